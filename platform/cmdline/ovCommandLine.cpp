/*
 * Keeps one process-wide copy of the arguments after the program name, behind a mutex.
 * CaptureArguments fills it from the argc and argv that the .init_array entry receives. Where that
 * did not happen, the first CommandLineArguments call reads /proc/self/cmdline instead, and
 * SetCommandLineArguments overwrites either source. Known records that a list has been stored, so
 * the fallback runs at most once.
 */
#include "platform/cmdline/ovCommandLine.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace {

struct TCommandLine {
  std::mutex Lock;
  bool Known = false;                  // guarded by Lock
  std::vector<std::string> Arguments;  // guarded by Lock
};

// Never destroyed: code that runs during the process's exit may still ask.
TCommandLine& State() {
  static TCommandLine* const state = new TCommandLine;
  return *state;
}

std::vector<std::string> ReadProcCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    // Arguments are NUL-separated, so two NULs in a row yield an empty argument, while a trailing
    // NUL ends the loop without adding one.
    arguments.push_back(all.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  if (!arguments.empty()) {
    arguments.erase(arguments.begin());  // the program name
  }
  return arguments;
}

void CaptureArguments(int argc, char** argv, char** /*envp*/) {
  if (argc <= 0 || argv == nullptr) {
    return;
  }
  TCommandLine& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // With argc 1 this stores an empty list and still marks it known.
  state.Arguments.assign(argv + 1, argv + argc);
  state.Known = true;
}

// Runs with the other initialisers, before main().
__attribute__((section(".init_array"),
               used)) void (*const kCaptureArguments)(int, char**, char**) = &CaptureArguments;

}  // namespace

std::vector<std::string> CommandLineArguments() {
  TCommandLine& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!state.Known) {
    state.Arguments = ReadProcCmdline();
    state.Known = true;
  }
  return state.Arguments;
}

void SetCommandLineArguments(std::vector<std::string> arguments) {
  TCommandLine& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Arguments = std::move(arguments);
  state.Known = true;
}
