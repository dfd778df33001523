// ovServiceRunner: supervises one service of the local service manager.
//
//   ovServiceRunner --name <name> --unit <definition file> --runtime-dir <folder>
//
// Started by TLocalServiceControl with a pipe on descriptor 3. It detaches
// (forks away from the process its starter waits for), reports "<pid>
// <start time>" on descriptor 3, then waits for the starter to record it,
// starts the service's main process in a session of its own with a clean
// environment and no descriptor but standard input, output and error,
// follows READY=1 and STOPPING=1 from it on NOTIFY_SOCKET (Type=notify),
// stops it on SIGTERM (SIGTERM to its process group, SIGKILL after
// TimeoutStopSec=), gives up on a start after TimeoutStartSec=, and records
// every change in the service's state file under its lock. It ends when the
// main process has ended. The main process dies with the runner.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/ovLocalServiceState.h"
#include "platform/services/ovUnitFile.h"

namespace {

// Exit status recorded when the main process could not be started (the
// value systemd uses for a failed exec).
constexpr uint32_t ExecFailedCode = 203;

struct TOptions {
  std::string Name;
  std::string Unit;
  std::string RuntimeDir;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--name") {
      options.Name = argv[i + 1];
    } else if (key == "--unit") {
      options.Unit = argv[i + 1];
    } else if (key == "--runtime-dir") {
      options.RuntimeDir = argv[i + 1];
    } else {
      return false;
    }
  }
  return IsValidServiceName(options.Name) && !options.Unit.empty() && !options.RuntimeDir.empty();
}

void WriteText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

class TRunner {
 public:
  TRunner(const TOptions& options, const TUnitFile& unit)
      : options_(options), unit_(unit), paths_(options.RuntimeDir, options.Name) {
    self_ = ::getpid();
    selfStart_ = ProcessStartTime(self_);
  }

  int Run(int signalFd) {
    signalFd_ = signalFd;
    if (unit_.Type == TUnitServiceType::Notify && !OpenNotifySocket()) {
      std::fprintf(stderr, "%s: cannot create the notify socket: %s\n", options_.Name.c_str(),
                   std::strerror(errno));
      FinishWithoutStart();
      return 1;
    }
    if (!StartMain()) {
      return 1;
    }
    Loop();
    return 0;
  }

  // Records a start that could not even begin.
  void Fail() { FinishWithoutStart(); }

 private:
  // Applies `change` to the record under the lock, provided the record is
  // still ours.
  template <typename TChange>
  bool Update(TChange change) {
    TFileLock lock(paths_.Lock());
    TLocalServiceRecord record = ReadServiceRecord(paths_.State());
    if (record.RunnerPid != self_ || record.RunnerStart != selfStart_) {
      return false;
    }
    change(record);
    return WriteServiceRecord(paths_.State(), record);
  }

  // The notify socket has an abstract address that the kernel picks
  // (autobind): no file to name, so the runtime folder may be as deep as it
  // likes, and none that a runner could remove from under another one. Only
  // the main process is listened to (its credentials are checked).
  bool OpenNotifySocket() {
    notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (notifyFd_ < 0) {
      return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int on = 1;
    if (::bind(notifyFd_, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)) != 0 ||
        ::setsockopt(notifyFd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
      return false;
    }
    socklen_t length = sizeof address;
    if (::getsockname(notifyFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        length <= sizeof(sa_family_t) + 1 || address.sun_path[0] != '\0') {
      return false;
    }
    notifyAddress_ = "@" + std::string(address.sun_path + 1, length - sizeof(sa_family_t) - 1);
    return true;
  }

  void FinishWithoutStart() {
    bool ours = Update([this](TLocalServiceRecord& record) {
      CleanUp();
      record = TLocalServiceRecord{};
      record.Failed = true;
      record.ExitCode = ExecFailedCode;
      record.SinceMs = MonotonicMs();
    });
    if (!ours) {
      CloseNotifySocket();
    }
  }

  void CloseNotifySocket() {
    if (notifyFd_ >= 0) {
      ::close(notifyFd_);
      notifyFd_ = -1;
    }
  }

  // Removes this run's files; only while the record is ours (under the lock).
  void CleanUp() {
    CloseNotifySocket();
    ::unlink(paths_.Pid().c_str());
  }

  // Starts the main process once the starter has recorded this runner.
  bool StartMain() {
    TFileLock lock(paths_.Lock());
    TLocalServiceRecord record = ReadServiceRecord(paths_.State());
    if (record.RunnerPid != self_ || record.RunnerStart != selfStart_) {
      CloseNotifySocket();
      return false;  // the starter gave up on us
    }
    if (record.State != SERVICE_START_PENDING) {
      CleanUp();
      record = TLocalServiceRecord{};  // stopped before it started
      record.SinceMs = MonotonicMs();
      WriteServiceRecord(paths_.State(), record);
      return false;
    }
    int error = Spawn();
    if (error != 0) {
      std::fprintf(stderr, "%s: cannot start %s: %s\n", options_.Name.c_str(),
                   unit_.ExecStart.front().c_str(), std::strerror(error));
      CleanUp();
      record = TLocalServiceRecord{};
      record.Failed = true;
      record.ExitCode = ExecFailedCode;
      record.SinceMs = MonotonicMs();
      WriteServiceRecord(paths_.State(), record);
      return false;
    }
    record.MainPid = main_;
    record.MainStart = ProcessStartTime(main_);
    if (unit_.Type == TUnitServiceType::Simple) {
      record.State = SERVICE_RUNNING;
      record.SinceMs = MonotonicMs();
    } else if (unit_.TimeoutStartMs != 0) {
      startDeadline_ = MonotonicMs() + unit_.TimeoutStartMs;
    }
    WriteServiceRecord(paths_.State(), record);
    std::ofstream(paths_.Pid()) << main_ << "\n";
    return true;
  }

  // Forks and executes the main process; 0 or the errno of the failure.
  int Spawn() {
    std::vector<std::string> environment = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const std::string& entry : unit_.Environment) {
      std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      environment.push_back(entry);
    }
    if (notifyFd_ >= 0) {
      environment.push_back("NOTIFY_SOCKET=" + notifyAddress_);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = unit_.ExecStart;
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::string workDir = unit_.WorkingDirectory.empty() ? "/" : unit_.WorkingDirectory;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      return errno;
    }
    pid_t child = ::fork();
    if (child < 0) {
      int error = errno;
      ::close(report[0]);
      ::close(report[1]);
      return error;
    }
    if (child == 0) {
      ::close(report[0]);
      // Nothing of ours reaches the service; the report pipe goes at exec.
      ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != self_) {
        ::_exit(127);
      }
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int error = 0;
      if (::chdir(workDir.c_str()) != 0 && !(unit_.WorkingDirectoryOptional && ::chdir("/") == 0)) {
        error = errno;
      } else {
        ::execve(argv[0], argv.data(), envp.data());
        error = errno;
      }
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    main_ = child;
    if (n > 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
      main_ = 0;
      return error != 0 ? error : EIO;
    }
    return 0;
  }

  void BeginStop(bool startTimedOut) {
    if (stopping_) {
      return;
    }
    stopping_ = true;
    startFailed_ = startTimedOut;
    Update([](TLocalServiceRecord& record) {
      if (record.State != SERVICE_STOP_PENDING) {
        record.State = SERVICE_STOP_PENDING;
        record.SinceMs = MonotonicMs();
      }
    });
    ::kill(-main_, SIGTERM);
    ::kill(-main_, SIGCONT);
    killDeadline_ = unit_.TimeoutStopMs != 0 ? MonotonicMs() + unit_.TimeoutStopMs : 0;
  }

  void Finish(int waitStatus) {
    ::kill(-main_, SIGKILL);  // whatever the main process left in its group
    uint32_t code = WIFEXITED(waitStatus) ? static_cast<uint32_t>(WEXITSTATUS(waitStatus))
                                          : 128u + static_cast<uint32_t>(WTERMSIG(waitStatus));
    bool clean = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) == 0
                                       : stopping_ && WTERMSIG(waitStatus) == SIGTERM;
    bool failed = startFailed_ || killedAfterTimeout_ || !clean;
    // The files go before the stopped record is written: once it is, a new
    // runner may create its own.
    bool ours = Update([&](TLocalServiceRecord& record) {
      CleanUp();
      record = TLocalServiceRecord{};
      record.Failed = failed;
      record.ExitCode = failed ? code : 0;
      record.SinceMs = MonotonicMs();
    });
    if (!ours) {
      CloseNotifySocket();
    }
  }

  void ReadNotifications() {
    while (true) {
      char buffer[4096];
      iovec io{buffer, sizeof buffer - 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(notifyFd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return;
      }
      pid_t sender = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
          ucred credentials{};
          std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
          sender = credentials.pid;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
          int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
          for (int i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
          }
        }
      }
      if (sender != main_) {
        continue;  // only the main process may report its state
      }
      std::string_view text(buffer, static_cast<size_t>(n));
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        if (line == "READY=1" && !stopping_) {
          startDeadline_ = 0;
          Update([](TLocalServiceRecord& record) {
            if (record.State == SERVICE_START_PENDING) {
              record.State = SERVICE_RUNNING;
              record.SinceMs = MonotonicMs();
            }
          });
        } else if (line == "STOPPING=1") {
          Update([](TLocalServiceRecord& record) {
            if (record.State != SERVICE_STOP_PENDING) {
              record.State = SERVICE_STOP_PENDING;
              record.SinceMs = MonotonicMs();
            }
          });
        }
        if (end == std::string_view::npos) {
          break;
        }
        start = end + 1;
      }
    }
  }

  void Loop() {
    while (true) {
      uint64_t now = MonotonicMs();
      if (startDeadline_ != 0 && now >= startDeadline_) {
        startDeadline_ = 0;
        std::fprintf(stderr, "%s: start timed out\n", options_.Name.c_str());
        BeginStop(true);
      }
      if (killDeadline_ != 0 && now >= killDeadline_) {
        killDeadline_ = 0;
        killedAfterTimeout_ = true;
        std::fprintf(stderr, "%s: stop timed out, killing\n", options_.Name.c_str());
        ::kill(-main_, SIGKILL);
      }
      uint64_t next = 0;
      for (uint64_t deadline : {startDeadline_, killDeadline_}) {
        if (deadline != 0 && (next == 0 || deadline < next)) {
          next = deadline;
        }
      }
      int timeout = next == 0 ? -1 : static_cast<int>(next > now ? next - now : 0);
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {notifyFd_, POLLIN, 0}};
      int ready = ::poll(fds, notifyFd_ >= 0 ? 2 : 1, timeout);
      if (ready < 0 && errno != EINTR) {
        return;
      }
      if (ready <= 0) {
        continue;
      }
      if (notifyFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
        ReadNotifications();
      }
      if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          if (info.ssi_signo == SIGCHLD) {
            int status = 0;
            pid_t ended = ::waitpid(main_, &status, WNOHANG);
            if (ended == main_) {
              Finish(status);
              return;
            }
          } else {
            BeginStop(false);
          }
        }
      }
    }
  }

  TOptions options_;
  TUnitFile unit_;
  TLocalServicePaths paths_;
  pid_t self_ = 0;
  uint64_t selfStart_ = 0;
  pid_t main_ = 0;
  int signalFd_ = -1;
  int notifyFd_ = -1;
  std::string notifyAddress_;  // NOTIFY_SOCKET: "@" and the abstract name
  bool stopping_ = false;
  bool startFailed_ = false;
  bool killedAfterTimeout_ = false;
  uint64_t startDeadline_ = 0;
  uint64_t killDeadline_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
    sigaddset(&handled, signal);
  }
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);

  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: ovServiceRunner --name <name> --unit <file> --runtime-dir <folder>\n");
    return 2;
  }
  // Detach from the process our starter waits for.
  pid_t child = ::fork();
  if (child < 0) {
    return 1;
  }
  if (child > 0) {
    ::_exit(0);
  }
  pid_t self = ::getpid();
  WriteText(3, std::to_string(self) + " " + std::to_string(ProcessStartTime(self)) + "\n");
  ::close(3);

  std::string text;
  bool readable = false;
  {
    std::ifstream in(options.Unit, std::ios::binary);
    readable = static_cast<bool>(in);
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  TUnitFile unit;
  std::string error = "cannot read " + options.Unit;
  bool parsed = readable && ParseUnitFile(text, unit, error);
  int signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  TRunner runner(options, unit);
  if (!parsed || signalFd < 0) {
    std::fprintf(stderr, "%s: %s\n", options.Name.c_str(), parsed ? "no signalfd" : error.c_str());
    runner.Fail();
    return 1;
  }
  return runner.Run(signalFd);
}
