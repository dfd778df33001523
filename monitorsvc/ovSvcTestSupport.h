// Helpers for the tests that run the stand-in service as a process: follow
// its JSON-lines event file, start it and wait for its readiness, and talk to
// it as a raw peer. Every wait is bounded and waits on an event (inotify,
// poll on a socket or pidfd), never on a sleep.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitorsvc/ovSvcFrames.h"
#include "platform/testsupport/ovTestSupport.h"

inline constexpr std::chrono::milliseconds kSvcTestWait{15000};

// A loopback port that was free a moment ago (bound, read, released); TCP,
// or UDP with SOCK_DGRAM.
inline uint16_t FreePort(int type = SOCK_STREAM) {
  return TLoopbackSocket(type).Port();
}

// An environment variable's value, empty when it is not set.
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A child's environment: the settings store, and the sanitizer settings, so
// that a report in the child fails its exit code as it would fail a test.
inline std::vector<std::string> ChildEnvironment(const std::string& registry) {
  std::vector<std::string> env = {"OVMONITOR_REGISTRY=" + registry};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (!Env(name).empty()) {
      env.push_back(std::string(name) + "=" + Env(name));
    }
  }
  return env;
}

// The text of a string field ("key":"...") of one JSON line, unescaped; or
// the bare text of a number or boolean field; nullopt when absent.
inline std::optional<std::string> JsonField(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  std::size_t pos = line.find(marker);
  if (pos == std::string::npos) {
    return std::nullopt;
  }
  pos += marker.size();
  std::string value;
  if (pos < line.size() && line[pos] == '"') {
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
      if (line[pos] == '\\' && pos + 1 < line.size()) {
        const char c = line[++pos];
        if (c == 'n') {
          value += '\n';
        } else if (c == 'u' && pos + 4 < line.size()) {
          value += static_cast<char>(std::stoi(line.substr(pos + 1, 4), nullptr, 16));
          pos += 4;
        } else {
          value += c;
        }
      } else {
        value += line[pos];
      }
    }
    return value;
  }
  while (pos < line.size() && line[pos] != ',' && line[pos] != '}') {
    value += line[pos++];
  }
  return value;
}

inline bool IsEvent(const std::string& line, const std::string& event) {
  return JsonField(line, "event") == event;
}

// Reads an append-only file line by line as it grows.
class TEventFollower {
 public:
  // Creates the file when it does not exist yet, so that it can be watched.
  explicit TEventFollower(std::string path) : Path_(std::move(path)) {
    const int fd = ::open(Path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
    }
    Notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(Notify_, Path_.c_str(), IN_MODIFY);
  }
  ~TEventFollower() { ::close(Notify_); }
  TEventFollower(const TEventFollower&) = delete;
  TEventFollower& operator=(const TEventFollower&) = delete;

  // The next complete line, waiting at most `timeout` for it.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = kSvcTestWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Refill();
      const std::size_t end = Pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = Pending_.substr(0, end);
        Pending_.erase(0, end + 1);
        Seen_.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
      pollfd p{Notify_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
        char buffer[4096];
        while (::read(Notify_, buffer, sizeof buffer) > 0) {
        }
      }
    }
  }

  // Skips lines until one satisfies `match`; gives it, or nullopt when none
  // came within `timeout`.
  std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout = kSvcTestWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto line = Next(left.count() > 0 ? left : std::chrono::milliseconds(0));
      if (!line || match(*line)) {
        return line;
      }
    }
  }
  std::optional<std::string> WaitForEvent(const std::string& event,
                                          std::chrono::milliseconds timeout = kSvcTestWait) {
    return WaitFor([&](const std::string& line) { return IsEvent(line, event); }, timeout);
  }

  // Every line read so far, for failure messages.
  std::string History() const {
    std::string text;
    for (const auto& line : Seen_) {
      text += line + "\n";
    }
    return text;
  }

 private:
  // Reads what was appended since the last call (only that: a follower of a
  // long file, as the benchmarks have, stays linear).
  void Refill() {
    const int fd = ::open(Path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return;
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(Offset_));
      if (n <= 0) {
        break;
      }
      Pending_.append(buffer, static_cast<std::size_t>(n));
      Offset_ += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  std::string Path_;
  int Notify_ = -1;
  std::size_t Offset_ = 0;
  std::string Pending_;
  std::vector<std::string> Seen_;
};

// A program started with fork and execve, its output sent to a file.
class TProgram {
 public:
  TProgram(std::vector<std::string> args, std::vector<std::string> env, const std::string& output)
      : Child_([&] {
          std::vector<char*> argv;
          for (auto& a : args) {
            argv.push_back(a.data());
          }
          argv.push_back(nullptr);
          std::vector<char*> envp;
          for (auto& e : env) {
            envp.push_back(e.data());
          }
          envp.push_back(nullptr);
          const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
          if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
          }
          sigset_t none;
          sigemptyset(&none);
          ::sigprocmask(SIG_SETMASK, &none, nullptr);
          ::execve(argv[0], argv.data(), envp.data());
          return 127;
        }) {}

  pid_t Pid() const { return Child_.Pid(); }
  bool Running() { return Child_.Running(); }
  void Signal(int signal) { ::kill(Child_.Pid(), signal); }
  int Wait(std::chrono::milliseconds timeout = kSvcTestWait) { return Child_.Wait(timeout); }
  void Kill() { Child_.Kill(); }

 private:
  TTestChild Child_;
};

// A datagram socket in the role of systemd's notification socket.
class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path) : Path_(path) {
    Fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    Path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~TNotifySocket() { ::close(Fd_); }
  const std::string& Path() const { return Path_; }

  // The next datagram, or nullopt after `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = kSvcTestWait) {
    pollfd p{Fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
  }

 private:
  std::string Path_;
  int Fd_ = -1;
};

// A client socket that speaks frames by hand.
class TRawPeer {
 public:
  explicit TRawPeer(uint16_t port) {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    Connected_ = ::connect(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TRawPeer() { ::close(Fd_); }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  bool Connected() const { return Connected_; }
  bool SendBytes(const std::string& bytes) {
    return ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool SendXml(const std::string& xml) { return SendBytes(EncodeSvcFrame(xml)); }

  // The next frame's XML body, or nullopt on time-out or end of stream.
  std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = kSvcTestWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Frames_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{Fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return std::nullopt;
      }
      Reader_.Feed(buffer, static_cast<std::size_t>(n), Frames_);
    }
    std::string xml = Frames_.front().Xml;
    Frames_.erase(Frames_.begin());
    return xml;
  }

  // True when the service closes the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout = kSvcTestWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{Fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char buffer[4096];
      const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return true;
      }
    }
  }

 private:
  int Fd_ = -1;
  bool Connected_ = false;
  TSvcFrameReader Reader_{1 << 20};
  std::vector<TSvcFrame> Frames_;
};
