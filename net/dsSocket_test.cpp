/*
 * Tests TdsSocket on real loopback connections. The Connection helper opens a socket, connects it
 * to a TestListener and keeps the accepted peer descriptor, which each test reads, writes or
 * closes directly to bring about its case. The cases are name resolution, sending and receiving, a
 * peer that closes or resets, refused connects and connects to the socket itself, descriptors
 * above 1024, a Close from another thread, chunked SendStream, and a send that runs out of time.
 */
#include "net/dsSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>
#include <vector>

#include "net/hvMemoryStream.h"
#include "net/hvTestSupport.h"

namespace {

constexpr in_addr_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

// A socket connected to a listener, and the peer's end of the connection.
struct Connection {
  TestListener listener;
  TdsSocket socket;
  int peer = -1;

  // NoDelay must be set before Open, because Open is where it is applied; the connect completes
  // through the listener's backlog before Accept runs.
  Connection() {
    socket.NoDelay = true;
    EXPECT_TRUE(socket.Open());
    EXPECT_TRUE(socket.Connect(kLoopback, listener.Port()));
    peer = listener.Accept();
    EXPECT_GE(peer, 0);
  }
  // Tests that close the peer themselves set it to -1, so it is not closed twice.
  ~Connection() {
    if (peer >= 0) {
      ::close(peer);
    }
  }
};

TEST(ResolveHost, DottedTextsNamesAndFailures) {
  in_addr_t address = 0;
  EXPECT_EQ(ResolveHost(u"127.0.0.1", address), 0);
  EXPECT_EQ(address, kLoopback);
  address = 0;
  EXPECT_EQ(ResolveHost(u"localhost", address), 0);
  EXPECT_EQ(address, kLoopback);
  // An empty name gives -1, not kErrHostNotFound.
  EXPECT_EQ(ResolveHost(u"", address), -1);
  // A label longer than 63 bytes fails inside the resolver, without a query.
  EXPECT_EQ(ResolveHost(std::u16string(70, u'a') + u".test", address), kErrHostNotFound);
}

TEST(TdsSocket, ConnectsSendsAndReceives) {
  Connection c;
  EXPECT_TRUE(c.socket.IsConnected());
  EXPECT_EQ(c.socket.RemoteAddress(), kLoopback);
  EXPECT_EQ(c.socket.RemotePort(), c.listener.Port());
  EXPECT_NE(fcntl(c.socket.Handle(), F_GETFD) & FD_CLOEXEC, 0);

  EXPECT_EQ(c.socket.Send("hello", 5), 5);
  // A zero-length send gives 0 and leaves BytesSent at 5.
  EXPECT_EQ(c.socket.Send("", 0), 0);
  EXPECT_EQ(c.socket.BytesSent, 5);
  EXPECT_EQ(ReadBytes(c.peer, 5), "hello");

  ASSERT_TRUE(WriteBytes(c.peer, "world"));
  ASSERT_EQ(c.socket.WaitReadable(5, 0), 1);
  // The stream already holds "ab", so the received bytes go after it.
  TMemoryStream received("ab");
  EXPECT_EQ(c.socket.ReceiveToStream(received), 5);
  EXPECT_EQ(received.Bytes(), "abworld");
  EXPECT_EQ(received.GetPosition(), 7);
}

TEST(TdsSocket, PeerCloseEndsTheConnectionWithReset) {
  Connection c;
  ::close(c.peer);
  c.peer = -1;
  ASSERT_EQ(c.socket.WaitReadable(-1, -1), 1);  // a hang-up counts as readable
  char buffer[16];
  // The 0 from recv sets Eof and kErrConnectionReset and closes the socket, so Handle() reports
  // -1.
  EXPECT_EQ(c.socket.Receive(buffer, sizeof buffer), 0);
  EXPECT_TRUE(c.socket.Eof());
  EXPECT_EQ(c.socket.ErrorCode(), kErrConnectionReset);
  EXPECT_FALSE(c.socket.IsConnected());
  EXPECT_EQ(c.socket.Handle(), -1);
  c.socket.Close();  // already closed: nothing but the flag
  EXPECT_EQ(c.socket.ErrorCode(), kErrConnectionReset);
}

TEST(TdsSocket, SendToResetPeerFailsWithoutSignal) {
  Connection c;
  // Lingering with a zero timeout makes close send a reset instead of an orderly end.
  linger hard{1, 0};  // close with a reset
  setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(c.peer);
  c.peer = -1;
  ASSERT_EQ(c.socket.WaitReadable(5, 0), 1);
  // SIGPIPE would end the test program here.
  int rc = 0;
  // The loop stops at the first failure; the reset may not be seen by the first send.
  for (int i = 0; i < 3 && rc >= 0; ++i) {
    rc = c.socket.Send("x", 1);
  }
  EXPECT_EQ(rc, -1);
  // ECONNRESET and EPIPE both come out as kErrConnectionReset.
  EXPECT_EQ(c.socket.ErrorCode(), kErrConnectionReset);
  EXPECT_FALSE(c.socket.IsConnected());
}

TEST(TdsSocket, RefusedConnectRecordsTheError) {
  uint16_t port;
  {
    // The listener is destroyed at the end of this block, leaving a port that nobody listens on.
    TestListener closed;
    port = closed.Port();
  }
  TdsSocket socket;
  ASSERT_TRUE(socket.Open());
  EXPECT_FALSE(socket.Connect(kLoopback, port));
  // A refusal is stored as the raw errno, because RecordErrno does not map ECONNREFUSED.
  EXPECT_EQ(socket.ErrorCode(), ECONNREFUSED);
  EXPECT_FALSE(socket.IsConnected());
  // The next Open starts clean.
  EXPECT_TRUE(socket.Open());
  EXPECT_EQ(socket.ErrorCode(), 0);
}

// With nobody listening, a loopback connect whose own port is the port it
// connects to reaches itself; that is no connection to a service.
TEST(TdsSocket, ConnectionToItselfIsRefused) {
  TdsSocket socket;
  ASSERT_TRUE(socket.Open());
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = kLoopback;
  // Binding to port 0 lets the system choose a port; getsockname reads it back, and connecting to
  // that port makes the socket reach itself.
  ASSERT_EQ(::bind(socket.Handle(), reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
  socklen_t length = sizeof own;
  ASSERT_EQ(::getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&own), &length), 0);
  EXPECT_FALSE(socket.Connect(kLoopback, ntohs(own.sin_port)));
  EXPECT_EQ(socket.ErrorCode(), ECONNREFUSED);
  EXPECT_FALSE(socket.IsConnected());
}

TEST(TdsSocket, WaitReadableTimesOutAndWorksAboveDescriptor1024) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 1200) {
    GTEST_SKIP() << "descriptor limit too low";
  }
  // Raises the soft limit to at least 1200, within the hard limit, so there is room for
  // descriptors above 1030.
  const rlimit raised{std::max<rlim_t>(limit.rlim_cur, 1200), limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  std::vector<int> filler;
  // New descriptors take the lowest free number, so once 0 through 1030 are taken, the listener
  // and socket are numbered above 1024.
  while (filler.empty() || filler.back() < 1030) {
    filler.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(filler.back(), 0);
  }
  {
    Connection c;
    ASSERT_GE(c.socket.Handle(), 1024);
    // 0 seconds and 50000 microseconds are 50 ms with no data, so the result is 0.
    EXPECT_EQ(c.socket.WaitReadable(0, 50000), 0);
    ASSERT_TRUE(WriteBytes(c.peer, "z"));
    EXPECT_EQ(c.socket.WaitReadable(5, 0), 1);
  }
  for (int fd : filler) {
    ::close(fd);
  }
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(TdsSocket, CloseFromAnotherThreadWakesTheReader) {
  Connection c;
  int result = -1;
  // Whether Close happens before or during the wait, the read side has been shut down, so the wait
  // returns 1.
  std::thread reader([&] { result = c.socket.WaitReadable(-1, -1); });
  c.socket.Close();
  reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(c.socket.IsConnected());
  // The closed flag makes Send fail without calling send.
  EXPECT_EQ(c.socket.Send("x", 1), -1);  // no send on a closed socket
}

TEST(TdsSocket, SendStreamSendsChunksFromThePosition) {
  struct Case {
    std::string bytes;
    int64_t start;
    std::vector<int64_t> progress;
  };
  // Chunks are min(BufferSize 1000, size): empty gives only the final 0; 2500 bytes give 1000,
  // 1000, 500; starting at 4 of 10 leaves a single chunk of 6.
  const Case cases[] = {
      {"", 0, {0}},
      {std::string(2500, 'q'), 0, {1000, 1000, 500, 0}},
      {"0123456789", 4, {6, 0}},
  };
  for (const auto& test : cases) {
    Connection c;
    c.socket.BufferSize = 1000;
    TMemoryStream stream(test.bytes);
    stream.SetPosition(test.start);
    std::vector<int64_t> progress;
    c.socket.OnProgress = [&](AReader&, int64_t n) { progress.push_back(n); };
    EXPECT_TRUE(c.socket.SendStream(stream));
    EXPECT_EQ(progress, test.progress);
    EXPECT_EQ(stream.GetPosition(), stream.Size());
    const auto expected = test.bytes.substr(static_cast<size_t>(test.start));
    // Only the bytes after the start position are sent and counted.
    EXPECT_EQ(c.socket.BytesSent, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ReadBytes(c.peer, expected.size()), expected);
  }
}

TEST(TdsSocket, SendStreamOfAReaderThatIsNotInMemory) {
  Connection c;
  // With 4-byte chunks the 19-byte text takes five reads, of 4, 4, 4, 4 and 3 bytes.
  c.socket.BufferSize = 4;
  const std::string text = "not a memory stream";
  TMemoryReader reader(text.data(), static_cast<int32_t>(text.size()));
  EXPECT_TRUE(c.socket.SendStream(reader));
  EXPECT_EQ(ReadBytes(c.peer, text.size()), text);
}

TEST(TdsSocket, SendToAPeerThatStopsReadingEndsWithinTheLimit) {
  Connection c;
  c.socket.SendTimeLimitMs = 200;
  const std::string block(1 << 20, 'b');
  int rc = 0;
  // The peer reads nothing: the buffers fill and a send runs out of time.
  for (int i = 0; i < 64 && rc >= 0; ++i) {
    rc = c.socket.Send(block.data(), static_cast<int>(block.size()));
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(c.socket.ErrorCode(), kErrTimedOut);
  // The timeout calls Shutdown, which leaves the connected flag set, so IsConnected is false only
  // because kErrTimedOut is recorded.
  EXPECT_FALSE(c.socket.IsConnected());
  // The connection was shut down, so a reader wakes at once.
  EXPECT_EQ(c.socket.WaitReadable(5, 0), 1);
}

}  // namespace
