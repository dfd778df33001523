// ovTestService: a small service for the service-control tests. It runs in
// the foreground, reports READY=1 (and STOPPING=1 on the way out) on
// NOTIFY_SOCKET when that is set, and ends with code 0 on SIGTERM.
//
//   --ready-delay=MS   wait this long before reporting readiness
//   --fail-start       exit with code 1 instead of becoming ready
//   --ignore-term      ignore SIGTERM (only SIGKILL ends it)
//   --stop-delay=MS    after SIGTERM, take this long to stop
//   --fd-report=PATH   write the open descriptors at start, one per line
//   --pid-file=PATH    write the pid once ready
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

namespace {

struct TOptions {
  long ReadyDelayMs = 0;
  long StopDelayMs = 0;
  bool FailStart = false;
  bool IgnoreTerm = false;
  std::string FdReport;
  std::string PidFile;
};

bool Value(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) {
    return false;
  }
  value = std::string(arg.substr(name.size()));
  return true;
}

void Notify(const char* text) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) {
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) {
    return;
  }
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') {
    address.sun_path[0] = '\0';
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  ::sendto(fd, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
  ::close(fd);
}

void ReportDescriptors(const std::string& path) {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return;
  }
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
      continue;
    }
    list += std::string(entry->d_name) + "\n";
  }
  ::closedir(dir);
  std::ofstream(path) << list;
}

// Waits up to `ms` for SIGTERM or SIGINT (blocked); true when one came.
bool WaitForStop(const sigset_t& stops, long ms) {
  timespec limit{ms / 1000, (ms % 1000) * 1000000L};
  int signal;
  do {
    signal = ::sigtimedwait(&stops, nullptr, &limit);
  } while (signal < 0 && errno == EINTR);
  return signal > 0 && sigismember(&stops, signal) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string value;
    if (Value(arg, "--ready-delay=", value)) {
      options.ReadyDelayMs = std::atol(value.c_str());
    } else if (Value(arg, "--stop-delay=", value)) {
      options.StopDelayMs = std::atol(value.c_str());
    } else if (arg == "--fail-start") {
      options.FailStart = true;
    } else if (arg == "--ignore-term") {
      options.IgnoreTerm = true;
    } else if (Value(arg, "--fd-report=", value)) {
      options.FdReport = value;
    } else if (Value(arg, "--pid-file=", value)) {
      options.PidFile = value;
    } else {
      std::fprintf(stderr, "ovTestService: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!options.FdReport.empty()) {
    ReportDescriptors(options.FdReport);
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  if (options.IgnoreTerm) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    sigaddset(&stops, SIGTERM);
  }
  ::sigprocmask(SIG_BLOCK, &stops, nullptr);

  if (options.ReadyDelayMs > 0 && WaitForStop(stops, options.ReadyDelayMs)) {
    return 0;
  }
  if (options.FailStart) {
    std::fprintf(stderr, "ovTestService: failing at start as asked\n");
    return 1;
  }
  Notify("READY=1");
  if (!options.PidFile.empty()) {
    std::ofstream(options.PidFile) << ::getpid() << "\n";
  }
  std::printf("ovTestService: ready\n");
  std::fflush(stdout);
  if (options.IgnoreTerm) {
    while (true) {
      ::pause();  // only SIGKILL ends it
    }
  }
  while (!WaitForStop(stops, 3600000)) {
  }
  Notify("STOPPING=1");
  if (options.StopDelayMs > 0) {
    timespec rest{options.StopDelayMs / 1000, (options.StopDelayMs % 1000) * 1000000L};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }
  return 0;
}
