// Start-to-ready of ovMonitorManager (process start to the end of the
// deferred initialisation, which loads the settings into the window) and its
// resident memory at that moment, beside a bare Qt program that shows one
// empty window of the same size (and, for the floor that text adds, the same
// with one label). All run on the offscreen platform with the
// same environment; the service is not installed, so the state poll answers
// at once.
//
//   ovMonitorManager_bench [--benchmark_repetitions=5]
//
// Counters: rss_kB (resident memory at ready).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testsupport/ovTestSupport.h"

namespace {

long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

// Starts `program`, waits for its ready line; gives the seconds it took and
// the resident memory then, and ends the program.
bool StartToReady(const char* program, const char* argument, const TTempFolder& dir,
                  double& seconds, long& rssKb) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    return false;
  }
  const std::string registry = "OVMONITOR_REGISTRY=" + (dir / "registry.reg");
  const std::string services = "OVMONITOR_SERVICE_DIR=" + (dir / "services");
  const std::string runtime = "OVMONITOR_RUNTIME_DIR=" + (dir / "run");
  const std::string home = "HOME=" + dir.Path();
  const std::string readyFd = "OVMONITOR_ADMIN_READY_FD=" + std::to_string(ready[1]);
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::fcntl(ready[1], F_SETFD, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<const char*> env = {"QT_QPA_PLATFORM=offscreen",
                                    "OVMONITOR_SERVICE_MANAGER=local",
                                    registry.c_str(),
                                    services.c_str(),
                                    runtime.c_str(),
                                    home.c_str(),
                                    "XDG_RUNTIME_DIR=/tmp",
                                    readyFd.c_str(),
                                    nullptr};
    const char* argv[] = {program, argument, nullptr};
    ::execve(program, const_cast<char**>(argv), const_cast<char**>(env.data()));
    ::_exit(127);
  }
  ::close(ready[1]);
  char buffer[8] = {};
  pollfd p{ready[0], POLLIN, 0};
  const bool ok = pid > 0 && ::poll(&p, 1, 30000) == 1 && ::read(ready[0], buffer, 6) == 6;
  const auto end = std::chrono::steady_clock::now();
  seconds = std::chrono::duration<double>(end - begin).count();
  rssKb = ok ? ResidentKilobytes(pid) : 0;
  ::close(ready[0]);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return ok;
}

void Run(benchmark::State& state, const char* program, const char* argument = nullptr) {
  TTempFolder dir;
  long rssTotal = 0;
  for (auto _ : state) {
    double seconds = 0;
    long rss = 0;
    if (!StartToReady(program, argument, dir, seconds, rss)) {
      state.SkipWithError("the program did not get ready");
      return;
    }
    state.SetIterationTime(seconds);
    rssTotal += rss;
  }
  state.counters["rss_kB"] =
      benchmark::Counter(static_cast<double>(rssTotal) / static_cast<double>(state.iterations()));
}

void BM_BareQtWindow(benchmark::State& state) {
  Run(state, OV_BARE_WINDOW_PROGRAM);
}
// Not a goal: the floor that text on a window adds (font configuration, glyphs).
void BM_BareQtWindowWithText(benchmark::State& state) {
  Run(state, OV_BARE_WINDOW_PROGRAM, "--label");
}
void BM_MonitorManager(benchmark::State& state) {
  Run(state, OV_MANAGER_PROGRAM);
}

BENCHMARK(BM_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareQtWindowWithText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MonitorManager)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
