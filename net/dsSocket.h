// A thin blocking IPv4 TCP socket over POSIX sockets. It keeps the last error
// instead of raising, counts the bytes it sends, sends whole streams in
// chunks and waits for readability with poll.
//
// Error codes: 0 is no error; kErrConnectionReset (10054) stands for a reset
// connection or a peer that closed it; kErrTimedOut for a send or connect
// that ran out of time; other values are the errno of the failing call.
//
// Threads: one socket is used by two threads at once, the reader (Receive,
// WaitReadable) and one sender at a time (Send, SendStream; the packet client
// serialises senders with its client lock). Close and Shutdown may come from
// any thread and wake both: they shut the connection down but keep the
// descriptor reserved, so that a thread still inside a call never meets a
// descriptor number reused by the host application. The descriptor itself is
// released by Open (the next connection) or the destructor, which the owner
// calls only when no reader or send is running. ErrorCode and the flags are
// atomic; either side may overwrite ErrorCode.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "net/hvReaders.h"

class TMemoryStream;

// Connection reset by the peer, or closed by it.
inline constexpr int32_t kErrConnectionReset = 10054;
// A host name that does not resolve.
inline constexpr int32_t kErrHostNotFound = 11001;
// A send or connect that did not finish within its time limit.
inline constexpr int32_t kErrTimedOut = 10060;

// Longest time one Send may wait for the peer to take its bytes. A peer that
// accepts connections but stops reading cannot block a sender for longer.
inline constexpr int kSendTimeLimitMs = 10000;
// Longest time a Connect may take.
inline constexpr int kConnectTimeLimitMs = 10000;

// Start-up and clean-up of the sockets library: counted, and otherwise
// without effect on Linux. SocketsStartup gives 0.
int SocketsStartup();
void SocketsCleanup();

// Resolves `name` (UTF-16, turned into UTF-8) to an IPv4 address in network
// byte order. A dotted IPv4 text is converted without a lookup; anything else
// is looked up (getaddrinfo, IPv4 only) and the first answer taken. Gives 0 on
// success, -1 for an empty name, kErrHostNotFound when the lookup fails.
int ResolveHost(std::u16string_view name, in_addr_t& address);

class TdsSocket {
 public:
  // Called by SendStream after each chunk read from the stream, with the
  // chunk's size (0 after the last one), on the sending thread.
  using TProgressEvent = std::function<void(AReader& stream, int64_t bytes)>;

  TdsSocket() = default;
  ~TdsSocket();
  TdsSocket(const TdsSocket&) = delete;
  TdsSocket& operator=(const TdsSocket&) = delete;

  // --- Settings and state. ---
  // Switch Nagle off (TCP_NODELAY) in Open. Set before Open.
  bool NoDelay = false;
  // Chunk size of SendStream; above 8192 Open sets the socket buffers.
  int32_t BufferSize = 65536;
  TProgressEvent OnProgress;
  // Bytes accepted by Send since the last reset; sender thread only.
  int64_t BytesSent = 0;
  // Time limit of one Send, in milliseconds.
  int SendTimeLimitMs = kSendTimeLimitMs;

  // The descriptor, or -1 while none is open or after Close.
  int Handle() const { return closed_.load() ? -1 : handle_.load(); }
  int32_t ErrorCode() const { return error_.load(); }
  // Address (network order) and port of the last Connect.
  in_addr_t RemoteAddress() const { return remote_address_; }
  uint16_t RemotePort() const { return remote_port_; }
  // Set when a receive returned 0 bytes.
  bool Eof() const { return eof_.load(); }
  bool HasError() const { return ErrorCode() != 0; }
  // Connected and no error recorded.
  bool IsConnected() const { return connected_.load() && !HasError(); }

  // --- Operations. None raises; failures land in ErrorCode. ---
  // Releases any previous descriptor (the owner guarantees no other thread
  // uses it), clears ErrorCode and Eof, creates a close-on-exec TCP socket,
  // applies NoDelay and the buffer sizes. True when no error was recorded.
  bool Open();
  // Sets the receive and send buffers to n, at least 65536.
  void SetBufferSizes(int32_t n);
  // Connects to address (network order) and port, waiting at most
  // kConnectTimeLimitMs; an interrupted connect is waited for, not repeated.
  // Close or Shutdown from another thread abort it. True when connected.
  bool Connect(in_addr_t address, uint16_t port);
  // One receive (EINTR retried). -1: error recorded. 0: Eof set, ErrorCode
  // kErrConnectionReset, and the socket is closed. Gives the call's result.
  int Receive(void* buffer, int size);
  // Appends up to 65536 received bytes at the end of `stream` (its position
  // moves to its end); gives the count, 0 when nothing came or on failure.
  int ReceiveToStream(TMemoryStream& stream);
  // Sends the bytes with MSG_NOSIGNAL (and MSG_MORE when `more`), taking
  // partial sends in turn until all are out or SendTimeLimitMs has passed.
  // Gives `length` on success. On failure records the error (kErrTimedOut
  // when the time ran out, which also shuts the connection down so that the
  // reader ends it at once) and gives -1. A send that transferred nothing
  // records kErrConnectionReset and closes the socket. BytesSent counts every
  // byte the system took.
  int Send(const void* buffer, int length, bool more = false);
  // Sends the stream from its position to its end in chunks of BufferSize,
  // calling OnProgress after each chunk read. The position is left after the
  // last byte read. True when ErrorCode is 0 at the end; an empty stream
  // sends nothing. With `more`, the last chunk is sent with MSG_MORE too.
  bool SendStream(AReader& stream, bool more = false);
  // Waits for readability: 1 readable (also on hang-up or error, so that the
  // next receive sees it), 0 timed out, 2 when poll failed or no socket is
  // open. Both values negative: no limit.
  int WaitReadable(int seconds, int microseconds);
  // Shuts the connection down in both directions (waking a reader blocked in
  // WaitReadable or Receive and failing pending sends) and clears the
  // connected flag. Any thread; the descriptor stays reserved (see above).
  void Close();
  // Shuts the connection down like Close, but leaves the connected flag to
  // the reader (used to wake the reader from another thread).
  void Shutdown();

 private:
  void RecordErrno(int err);
  void ReleaseHandle();

  std::mutex handle_mutex_;  // guards changes of handle_ against Shutdown/Close
  std::atomic<int> handle_{-1};
  std::atomic<bool> closed_{true};
  std::atomic<int32_t> error_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> eof_{false};
  in_addr_t remote_address_ = 0;
  uint16_t remote_port_ = 0;
};
