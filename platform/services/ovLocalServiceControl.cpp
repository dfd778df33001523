/*
 * Implements the local manager. OpenService checks the name, the definition file and, for start or
 * stop rights, the runtime folder, and returns a TLocalService bound to the service's runtime
 * paths. Every status comes from the validated state record, so a query takes no lock. Start and
 * ControlStop take the service's lock file, re-read the record and change it only from the state
 * they allow. Start spawns the runner through SpawnRunner, whose pipe handshake yields the
 * runner's pid and start time, and the new record stores both.
 */
#include "platform/services/ovLocalServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/services/ovLocalServiceState.h"
#include "platform/services/ovUnitFile.h"

extern char** environ;

namespace {

// How long a start waits for the runner to report itself.
constexpr int RunnerHandshakeMs = 10000;

std::string ReadFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the runtime folder can be written, or made where it is missing.
bool RuntimeWritable(const std::string& dir) {
  // Walks up to the nearest existing ancestor and checks that one: for "/a/run/x" with only "/a"
  // present it stops at "/a", since the missing folders would be made inside it.
  std::string probe = dir;
  while (!probe.empty()) {
    struct stat info {};
    if (::stat(probe.c_str(), &info) == 0) {
      return S_ISDIR(info.st_mode) && ::access(probe.c_str(), W_OK | X_OK) == 0;
    }
    size_t slash = probe.rfind('/');
    probe = slash == 0 || slash == std::string::npos ? std::string("/") : probe.substr(0, slash);
    if (probe == "/") {
      return ::access("/", W_OK | X_OK) == 0;
    }
  }
  return false;
}

// Reads the runner's "<pid> <start>\n" line from `fd`, waiting at most
// RunnerHandshakeMs.
bool ReadRunnerHello(int fd, pid_t& pid, uint64_t& start) {
  std::string line;
  uint64_t deadline = MonotonicMs() + RunnerHandshakeMs;
  while (line.find('\n') == std::string::npos) {
    uint64_t now = MonotonicMs();
    if (now >= deadline) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    // The poll timeout is the time left, so retries after EINTR keep the one overall deadline.
    int ready = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // End of file before a newline means the runner closed the pipe without reporting.
    if (n <= 0) {
      return false;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  unsigned long long parsedPid = 0;
  unsigned long long parsedStart = 0;
  // Only the first two numbers of the line are parsed, and a zero pid is refused.
  if (std::sscanf(line.c_str(), "%llu %llu", &parsedPid, &parsedStart) != 2 || parsedPid == 0) {
    return false;
  }
  pid = static_cast<pid_t>(parsedPid);
  start = parsedStart;
  return true;
}

class TLocalService : public IService {
 public:
  TLocalService(std::string name, std::string unitPath, std::string runtimeDir)
      : name_(std::move(name)),
        unitPath_(std::move(unitPath)),
        paths_(std::move(runtimeDir), name_) {
    bool ok = false;
    std::string error;
    // The parse also runs on the empty text of an unreadable file; parsed_ needs both the read and
    // the parse to succeed.
    parsed_ = ParseUnitFile(ReadFile(unitPath_, ok), unit_, error) && ok;
  }

  bool QueryStatus(TServiceStatus& status) override {
    // The query never fails: a record the validation rejects reads as a stopped service.
    TLocalServiceRecord record = ValidatedServiceRecord(ReadServiceRecord(paths_.State()));
    status = StatusFromRecord(record, MonotonicMs());
    return true;
  }

  bool Start() override {
    if (!parsed_ || !MakeFolders(paths_.Dir())) {
      return false;
    }
    TFileLock lock(paths_.Lock(), LocalServiceLockWaitMs);
    if (!lock.Locked()) {
      return false;
    }
    // Read again under the lock, so two starters cannot both see the service stopped and spawn two
    // runners.
    TLocalServiceRecord record = ValidatedServiceRecord(ReadServiceRecord(paths_.State()));
    if (record.State != SERVICE_STOPPED) {
      return false;
    }
    pid_t runnerPid = 0;
    uint64_t runnerStart = 0;
    if (!SpawnRunner(runnerPid, runnerStart)) {
      return false;
    }
    TLocalServiceRecord starting;
    starting.State = SERVICE_START_PENDING;
    starting.RunnerPid = runnerPid;
    starting.RunnerStart = runnerStart;
    starting.SinceMs = MonotonicMs();
    // Without the record no process could find the runner, so it is killed rather than left
    // running.
    if (!WriteServiceRecord(paths_.State(), starting)) {
      ::kill(runnerPid, SIGKILL);
      return false;
    }
    return true;
  }

  bool ControlStop(TServiceStatus& status) override {
    // A service that never ran here has no runtime folder, hence no lock.
    TLocalServiceRecord record = ValidatedServiceRecord(ReadServiceRecord(paths_.State()));
    if (record.State == SERVICE_STOPPED) {
      status = StatusFromRecord(record, MonotonicMs());
      return false;
    }
    TFileLock lock(paths_.Lock(), LocalServiceLockWaitMs);
    if (!lock.Locked()) {
      return false;
    }
    // The record may have changed between the unlocked read and taking the lock.
    record = ValidatedServiceRecord(ReadServiceRecord(paths_.State()));
    if (record.State == SERVICE_STOPPED) {
      status = StatusFromRecord(record, MonotonicMs());
      return false;
    }
    // A stop that is already pending sends no second signal and only reports the status.
    if (record.State != SERVICE_STOP_PENDING) {
      // If the signal cannot be sent, the record stays as it was.
      if (::kill(record.RunnerPid, SIGTERM) != 0) {
        return false;
      }
      record.State = SERVICE_STOP_PENDING;
      record.SinceMs = MonotonicMs();
      if (!WriteServiceRecord(paths_.State(), record)) {
        return false;
      }
    }
    status = StatusFromRecord(record, MonotonicMs());
    return true;
  }

  uint32_t StartTimeoutMs() override { return parsed_ ? unit_.TimeoutStartMs : 0; }
  uint32_t StopTimeoutMs() override { return parsed_ ? unit_.TimeoutStopMs : 0; }

 private:
  // Starts the runner detached (it forks away from its first process, which
  // we reap here) and reads its pid and start time from a pipe.
  bool SpawnRunner(pid_t& runnerPid, uint64_t& runnerStart) {
    std::string runner = LocalServiceRunnerPath();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child gets /dev/null as stdin, the service log for stdout and stderr, and the pipe's
    // write end as descriptor 3; dup2 clears close-on-exec on 3, so only that copy of the pipe
    // survives the exec.
    posix_spawn_file_actions_addopen(&actions, 1, paths_.Log().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // An empty signal mask, default handling for every signal and a new session keep the runner
    // free of the caller's signal setup and terminal.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = {runner,    "--name",        name_,       "--unit",
                                     unitPath_, "--runtime-dir", paths_.Dir()};
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t first = 0;
    int rc = posix_spawn(&first, runner.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    // The parent's write end is closed first; otherwise the read would never see end of file when
    // the runner closes its copy.
    bool ok = rc == 0 && ReadRunnerHello(pipeFds[0], runnerPid, runnerStart);
    ::close(pipeFds[0]);
    if (rc == 0) {
      int status = 0;
      // Reaps the first process even when the handshake failed, so it does not stay a zombie.
      while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return ok && runnerStart != 0;
  }

  std::string name_;
  std::string unitPath_;
  TLocalServicePaths paths_;
  TUnitFile unit_;
  bool parsed_ = false;
};

class TLocalServiceManager : public IServiceManager {
 public:
  TLocalServiceManager(const std::string& serviceDir, const std::string& runtimeDir)
      : serviceDir_(serviceDir), runtimeDir_(runtimeDir) {}

  std::unique_ptr<IService> OpenService(const std::string& serviceName, uint32_t access) override {
    if (!IsValidServiceName(serviceName)) {
      return nullptr;
    }
    std::string unitPath = serviceDir_ + "/" + serviceName + ".service";
    if (!FileExists(unitPath) || ::access(unitPath.c_str(), R_OK) != 0) {
      return nullptr;
    }
    // Only start and stop rights need a writable runtime folder; a query-only handle opens without
    // one.
    if ((access & (SERVICE_START | SERVICE_STOP)) != 0 && !RuntimeWritable(runtimeDir_)) {
      return nullptr;
    }
    return std::make_unique<TLocalService>(serviceName, unitPath, runtimeDir_);
  }

 private:
  std::string serviceDir_;
  std::string runtimeDir_;
};

}  // namespace

TLocalServiceControl::TLocalServiceControl(std::string serviceDir, std::string runtimeDir)
    : serviceDir_(std::move(serviceDir)), runtimeDir_(std::move(runtimeDir)) {}

std::unique_ptr<IServiceManager> TLocalServiceControl::OpenManager(const std::string& machineName) {
  if (!machineName.empty() && machineName != "localhost") {
    return nullptr;
  }
  return std::make_unique<TLocalServiceManager>(serviceDir_, runtimeDir_);
}

std::string LocalServiceRunnerPath() {
  const char* configured = std::getenv("OVMONITOR_SERVICE_RUNNER");
  if (configured != nullptr && *configured != '\0') {
    return configured;
  }
  char self[4096];
  // readlink does not terminate the text, hence the use of the length n and the one byte kept
  // free.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    // Replaces the program's own file name with the runner's, keeping its folder.
    beside = beside.substr(0, beside.rfind('/') + 1) + "ovServiceRunner";
    if (::access(beside.c_str(), X_OK) == 0) {
      return beside;
    }
  }
  return "/usr/libexec/halvorn/ovServiceRunner";
}
