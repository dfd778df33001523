// Helpers shared by the networking tests: a counter that test threads bump
// and the test body awaits with a bound, so that no test sleeps to
// synchronise.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/testsupport/ovTestSupport.h"

// Every wait in the tests is bounded by this.
inline constexpr std::chrono::milliseconds kTestWait{10000};

class TestCounter {
 public:
  // Notifies under the lock, so a waiter that returns and destroys the
  // counter never races the notification.
  void Bump() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cond_.notify_all();
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // True when the count reached `n` within `timeout`.
  bool WaitAtLeast(int n, std::chrono::milliseconds timeout = kTestWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
};

// A listening TCP socket on 127.0.0.1 with a port chosen by the system: the
// in-process peer of the socket tests.
class TestListener {
 public:
  explicit TestListener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, backlog);
    socklen_t len = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
  }
  ~TestListener() { Close(); }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  uint16_t Port() const { return port_; }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // The next connection, or -1 when none came within `timeout`.
  int Accept(std::chrono::milliseconds timeout = kTestWait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
      return -1;
    }
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Reads exactly n bytes from fd, waiting at most `timeout` in all; gives what
// came (shorter on time-out or end of stream).
inline std::string ReadBytes(int fd, size_t n, std::chrono::milliseconds timeout = kTestWait) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
      break;
    }
    char buffer[65536];
    const ssize_t rc = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (rc <= 0) {
      break;
    }
    out.append(buffer, static_cast<size_t>(rc));
  }
  return out;
}

// Writes all bytes to fd (blocking).
inline bool WriteBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t rc = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (rc <= 0) {
      return false;
    }
    done += static_cast<size_t>(rc);
  }
  return true;
}
