/*
 * Implements TdsSocket over POSIX sockets, with every failure turned into a stored code by
 * RecordErrno. The descriptor lives in handle_ and is changed only under handle_mutex_, which
 * Shutdown also holds, so a shutdown from another thread never reaches a number that Open or the
 * destructor has already closed. Close and Shutdown only shut the connection down; the number is
 * closed in ReleaseHandle, which Open and the destructor call. Connect and Send do not block in
 * the kernel: they poll towards a deadline on the millisecond tick, using Remaining and PollUntil
 * to restart the wait after a signal.
 */
#include "net/dsSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "net/hvMemoryStream.h"
#include "net/hvThreads.h"
#include "platform/text/ovText.h"

namespace {

// Size of each read in ReceiveToStream; the stream grows by this much before the read and is
// trimmed back afterwards.
constexpr int kReceiveChunk = 65536;

// A function-local static, so the counter is ready on first use; nothing else depends on it.
std::atomic<int>& StartupCount() {
  static std::atomic<int> count{0};
  return count;
}

// Milliseconds left until `deadline` (a tick), never negative.
int Remaining(uint32_t deadline) {
  // A deadline that has passed gives 0, so poll returns at once instead of getting a negative
  // timeout, which it would take as no limit.
  const int32_t left = TickDiff(deadline, TickCount());
  return left > 0 ? left : 0;
}

// poll on one descriptor until an event in `events` or the deadline;
// EINTR waits on with the time that is left. Gives poll's result.
int PollUntil(int fd, short events, uint32_t deadline, short& revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out again on each turn, so an EINTR restart does not wait the whole
    // limit again.
    const int rc = poll(&p, 1, Remaining(deadline));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    revents = p.revents;
    return rc;
  }
}

}  // namespace

int SocketsStartup() {
  StartupCount().fetch_add(1);
  return 0;
}

void SocketsCleanup() {
  int count = StartupCount().load();
  // The count never drops below zero: two startups and three cleanups leave 0. On failure
  // compare_exchange_weak reloads count, so the loop retries with the current value.
  while (count > 0 && !StartupCount().compare_exchange_weak(count, count - 1)) {
  }
}

int ResolveHost(std::u16string_view name, in_addr_t& address) {
  if (name.empty()) {
    return -1;
  }
  const std::string host = WideToUtf8(name);
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
    address = parsed.s_addr;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for stream sockets gives one answer per address rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) {
    return kErrHostNotFound;
  }
  // Only the first answer is used; its address is copied before freeaddrinfo releases the list.
  address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(answer);
  return 0;
}

TdsSocket::~TdsSocket() {
  // Close shuts the connection down first, waking any waiter, and only then is the number closed.
  Close();
  ReleaseHandle();
}

void TdsSocket::RecordErrno(int err) {
  // ECONNRESET, EPIPE and ENOTCONN all become kErrConnectionReset, so callers test one code for a
  // lost peer; any other errno is stored as it is.
  if (err == ECONNRESET || err == EPIPE || err == ENOTCONN) {
    error_.store(kErrConnectionReset);
  } else if (err == ETIMEDOUT) {
    error_.store(kErrTimedOut);
  } else {
    error_.store(err);
  }
}

void TdsSocket::ReleaseHandle() {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  // Exchanging under the mutex means Shutdown either runs before the close or sees -1, and never
  // shuts down a number that has been closed.
  const int fd = handle_.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
  }
  closed_.store(true);
}

bool TdsSocket::Open() {
  // Frees any previous descriptor before error and Eof are cleared, so a refused Connect followed
  // by Open starts again from 0.
  Close();
  ReleaseHandle();
  error_.store(0);
  eof_.store(false);
  // SOCK_CLOEXEC sets close-on-exec at creation, so no child process started with exec inherits
  // the socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    RecordErrno(errno);
    return false;
  }
  {
    // handle_ and closed_ change together under the lock, so Handle() and Shutdown see a matching
    // pair.
    std::lock_guard<std::mutex> lock(handle_mutex_);
    handle_.store(fd);
    closed_.store(false);
  }
  if (NoDelay) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The buffers get 65536 bytes whatever the value above 8192 is; with 8192 or less the system
  // defaults stay.
  if (BufferSize > 8192) {
    SetBufferSizes(65536);
  }
  // setsockopt results are not recorded, so only socket creation can make Open fail.
  return !HasError();
}

void TdsSocket::SetBufferSizes(int32_t n) {
  const int fd = Handle();
  if (fd < 0) {
    return;
  }
  // Sizes below 65536 are raised: 4096 becomes 65536, while 1048576 is kept.
  const int size = std::max(n, 65536);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

bool TdsSocket::Connect(in_addr_t address, uint16_t port) {
  // The target is stored before any check, so even a failed Connect reports where it tried to go.
  remote_address_ = address;
  remote_port_ = port;
  error_.store(0);
  const int fd = Handle();
  if (fd < 0) {
    error_.store(EBADF);
    connected_.store(false);
    return false;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);

  // Connect without blocking and wait with a bound; the socket is made
  // blocking again afterwards.
  const int flags = fcntl(fd, F_GETFL);
  // With O_NONBLOCK, connect gives EINPROGRESS instead of blocking, and the wait is bounded by the
  // poll below; the old flags are restored afterwards.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    err = errno;
    // An interrupted connect goes on in the background, so it is waited for like one in progress.
    if (err == EINPROGRESS || err == EINTR) {
      const uint32_t deadline = TickCount() + static_cast<uint32_t>(kConnectTimeLimitMs);
      short revents = 0;
      const int rc = PollUntil(fd, POLLOUT, deadline, revents);
      if (rc == 0) {
        err = ETIMEDOUT;
      } else if (rc < 0) {
        err = errno;
      } else {
        // Once the socket is writable, SO_ERROR holds the outcome of the connect, for example
        // ECONNREFUSED, or 0 when it succeeded.
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
          err = errno;
        }
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  // A Close from another thread can end the wait with no error on the socket; the closed flag
  // catches that case.
  if (err == 0 && closed_.load()) {
    err = ECONNABORTED;  // closed from another thread meanwhile
  }
  if (err == 0) {
    sockaddr_in name{};
    socklen_t len = sizeof name;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&name), &len) != 0) {
      // ENOTCONN here means the connection was never made, which is reported as ECONNABORTED.
      err = errno == ENOTCONN ? ECONNABORTED : errno;
    } else {
      // With nobody listening, a connect to a loopback port in the
      // ephemeral range can be given that very port as its own and connect
      // to itself. Such a connection must not count: it would also keep
      // the service from binding its port.
      sockaddr_in self{};
      socklen_t selfLen = sizeof self;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) == 0 &&
          self.sin_addr.s_addr == name.sin_addr.s_addr && self.sin_port == name.sin_port) {
        err = ECONNREFUSED;
      }
    }
  }
  if (err != 0) {
    RecordErrno(err);
  }
  // Taken from the stored code rather than err, so an error recorded by another thread meanwhile
  // also counts.
  connected_.store(!HasError());
  return connected_.load();
}

int TdsSocket::Receive(void* buffer, int size) {
  // Reads handle_ directly, not Handle(): after a Close the number is still reserved, so recv
  // returns 0 through the end-of-stream path instead of EBADF.
  const int fd = handle_.load();
  if (fd < 0) {
    error_.store(EBADF);
    return -1;
  }
  ssize_t rc;
  do {
    rc = ::recv(fd, buffer, static_cast<size_t>(size), 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    RecordErrno(errno);
    return -1;
  }
  // Zero bytes mean that the peer closed the connection or that it was shut down here; either way
  // the connection ends.
  if (rc == 0) {
    eof_.store(true);
    error_.store(kErrConnectionReset);
    Close();
  }
  return static_cast<int>(rc);
}

int TdsSocket::ReceiveToStream(TMemoryStream& stream) {
  // Receive straight into the stream's tail instead of a temporary buffer.
  const int64_t old_size = stream.Size();
  // Grows the stream by a full chunk so recv writes straight into it, then trims to what arrived;
  // a failure (-1) trims it back to old_size. Example: "ab" plus 5 bytes gives size 7 and position
  // 7.
  stream.SetSize(old_size + kReceiveChunk);
  const int n = Receive(stream.Data() + old_size, kReceiveChunk);
  stream.SetSize(old_size + std::max(n, 0));
  stream.SetPosition(stream.Size());
  return std::max(n, 0);
}

int TdsSocket::Send(const void* buffer, int length, bool more) {
  if (length <= 0) {
    return 0;
  }
  const int fd = handle_.load();
  // After Close the number stays reserved, so the closed flag is what makes the send fail, with
  // ENOTCONN recorded as kErrConnectionReset.
  if (fd < 0 || closed_.load()) {
    RecordErrno(ENOTCONN);
    return -1;
  }
  // MSG_NOSIGNAL keeps a lost peer from raising SIGPIPE; MSG_DONTWAIT makes each call return when
  // the buffer is full, so the waiting is done by poll with a deadline.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  const char* data = static_cast<const char*>(buffer);
  int sent = 0;
  uint32_t deadline = 0;
  bool waiting = false;
  while (sent < length) {
    const ssize_t rc = ::send(fd, data + sent, static_cast<size_t>(length - sent), flags);
    if (rc > 0) {
      sent += static_cast<int>(rc);
      // Counts bytes as the system takes them, so a send that fails part way has still added what
      // went out.
      BytesSent += rc;
      continue;
    }
    if (rc == 0) {
      error_.store(kErrConnectionReset);
      Close();
      return 0;
    }
    const int err = errno;
    if (err == EINTR) {
      continue;
    }
    if (err != EAGAIN && err != EWOULDBLOCK) {
      RecordErrno(err);
      return -1;
    }
    // The send buffer is full: wait for room, within the time limit.
    if (!waiting) {
      // The deadline is set at the first full buffer only, so the limit covers the whole call:
      // with 200 ms and a first wait at tick 1000, every later wait also ends at 1200.
      waiting = true;
      deadline = TickCount() + static_cast<uint32_t>(SendTimeLimitMs);
    }
    short revents = 0;
    const int rc_poll = PollUntil(fd, POLLOUT, deadline, revents);
    if (rc_poll == 0) {
      error_.store(kErrTimedOut);
      // Shutdown rather than Close: the reader wakes and ends the connection itself.
      Shutdown();  // the peer stopped reading: end the connection now
      return -1;
    }
    if (rc_poll < 0) {
      RecordErrno(errno);
      return -1;
    }
    // POLLERR/POLLHUP: the next send reports the error.
  }
  return sent;
}

bool TdsSocket::SendStream(AReader& stream, bool more) {
  const int64_t total = stream.GetSize();
  // Uses the stream's whole size, not what remains from its position. Example: BufferSize 1000 and
  // 2500 bytes give 1000-byte chunks; an empty stream gives 0, so next returns 0 at once.
  const int64_t chunk = std::max<int64_t>(std::min<int64_t>(BufferSize, total), 0);
  // A memory stream is sent straight from its own storage, without a copy.
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  std::vector<char> buffer;
  if (memory == nullptr) {
    buffer.resize(static_cast<size_t>(chunk));
  }
  // Reads the next chunk: in place for a memory stream, else into buffer.
  auto next = [&](const char*& data) -> int64_t {
    if (chunk <= 0) {
      return 0;
    }
    if (memory != nullptr) {
      const int64_t at = memory->GetPosition();
      // Limited to what follows the position: at position 4 of 10 with a chunk of 10, n is 6.
      const int64_t n = std::min(chunk, memory->Size() - at);
      if (n <= 0) {
        return 0;
      }
      data = reinterpret_cast<const char*>(memory->Data()) + at;
      // The position moves past the chunk before it is sent, so after a failed send it is already
      // beyond the bytes that were lost.
      memory->SetPosition(at + n);
      return n;
    }
    data = buffer.data();
    return stream.Read(buffer.data(), chunk);
  };
  const char* data = nullptr;
  int64_t n = next(data);
  // Called once even for an empty stream, with 0.
  if (OnProgress) {
    OnProgress(stream, n);
  }
  while (n > 0 && !HasError()) {
    // MSG_MORE on every chunk but the last, unless more follows the stream.
    const bool last = stream.GetPosition() >= total;
    // The result is not checked here; a failure stops the loop through HasError.
    Send(data, static_cast<int>(n), more || !last);
    n = next(data);
    if (OnProgress) {
      OnProgress(stream, n);
    }
  }
  return !HasError();
}

int TdsSocket::WaitReadable(int seconds, int microseconds) {
  const int fd = handle_.load();
  if (fd < 0) {
    return 2;
  }
  // Unlimited only when both are negative; a single negative value counts as 0. Example: (0,
  // 50000) gives 50 ms.
  const bool unlimited = seconds < 0 && microseconds < 0;
  const int64_t ms = unlimited ? -1
                               : static_cast<int64_t>(std::max(seconds, 0)) * 1000 +
                                     std::max(microseconds, 0) / 1000;
  const uint32_t deadline = TickCount() + static_cast<uint32_t>(ms);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // poll has no FD_SETSIZE limit, unlike select, so descriptors numbered 1024 and above work.
    const int rc = poll(&p, 1, unlimited ? -1 : Remaining(deadline));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc < 0) {
      return 2;
    }
    if (rc == 0) {
      return 0;
    }
    return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 2;
  }
}

void TdsSocket::Close() {
  Shutdown();
  closed_.store(true);
  connected_.store(false);
}

void TdsSocket::Shutdown() {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  const int fd = handle_.load();
  // The closed check skips a second shutdown after Close; holding the lock keeps ReleaseHandle
  // from closing the number between the load and the shutdown.
  if (fd >= 0 && !closed_.load()) {
    ::shutdown(fd, SHUT_RDWR);
  }
}
