// Helpers for tests that work with real files and processes: a temporary
// folder that cleans up after itself, forked children with bounded waits
// (pidfd + poll, no sleeping), and a bounded poll for states that no event
// announces.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

// True in a sanitizer build, where resident memory says little (freed
// memory is held in quarantine) and memory bounds are not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// A socket bound to a free loopback port (TCP, or UDP with SOCK_DGRAM),
// closed with the object. Bound but not listening, it refuses connections.
class TLoopbackSocket {
 public:
  explicit TLoopbackSocket(int type = SOCK_STREAM) {
    Fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length);
    Port_ = ntohs(address.sin_port);
  }
  ~TLoopbackSocket() { ::close(Fd_); }
  TLoopbackSocket(const TLoopbackSocket&) = delete;
  TLoopbackSocket& operator=(const TLoopbackSocket&) = delete;

  int Fd() const { return Fd_; }
  uint16_t Port() const { return Port_; }

 private:
  int Fd_ = -1;
  uint16_t Port_ = 0;
};

// Waits until pred() holds, checking every millisecond, at most `timeout`;
// only for states that no event announces. Gives pred()'s last value.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A fresh folder below $TMPDIR (or /tmp), removed with its contents when the
// object goes. Mode 0755, so that a child running as another user can enter.
class TTempFolder {
 public:
  TTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/ovtest.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      ::chmod(path_.c_str(), 0755);
    }
  }
  ~TTempFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives up root for the rest of a child process: user and group 65534
// (nobody). Without root it does nothing; the process is unprivileged anyway.
inline bool DropPrivileges() {
  if (::geteuid() != 0) {
    return true;
  }
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
         ::setresuid(65534, 65534, 65534) == 0;
}

// A forked child that runs one function and exits with its result.
class TTestChild {
 public:
  explicit TTestChild(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int code = 127;
      try {
        code = body();
      } catch (...) {
      }
      ::_exit(code);
    }
    if (pid_ > 0) {
      pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
  }
  ~TTestChild() {
    if (pid_ > 0 && !reaped_) {
      Kill();
    }
    if (pidfd_ >= 0) {
      ::close(pidfd_);
    }
  }
  TTestChild(const TTestChild&) = delete;
  TTestChild& operator=(const TTestChild&) = delete;

  bool Started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t Pid() const { return pid_; }

  // Waits at most `timeout` for the child to end. Gives its exit code, the
  // negated signal number when a signal ended it, or -1000 on time-out.
  int Wait(std::chrono::milliseconds timeout) {
    if (!Started()) {
      return -1000;
    }
    if (!reaped_) {
      pollfd p{pidfd_, POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0) {
        return -1000;
      }
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
  }

  // True while the child has not ended; does not wait.
  bool Running() {
    if (!Started() || reaped_) {
      return false;
    }
    pollfd p{pidfd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  // Ends the child with SIGKILL and reaps it.
  void Kill() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Runs `body` in a child and gives its exit code (see TTestChild::Wait).
inline int RunInChild(const std::function<int()>& body,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  TTestChild child(body);
  return child.Wait(timeout);
}
