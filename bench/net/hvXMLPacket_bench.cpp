// Packets per second of SendPacket with a one-child "status" packet to a
// local peer that parses every frame, and, in the same run, the raw loopback
// limit: the same frame bytes, each frame written whole by one send, read by
// the same kind of peer without parsing. The ratio is printed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "net/hvXMLPacket.h"

namespace {

// Longest either benchmark waits, after its timed loop, for the peer to count every frame sent; a
// peer still behind at that point turns the run into an error.
constexpr auto kDrainWait = std::chrono::seconds(30);

// Rates from the last run of each benchmark, read by main; a benchmark that returns before its
// timed loop leaves its rate at zero, and main then prints no ratio.
double g_packet_rate = 0;
double g_raw_rate = 0;

// Both benchmarks send these bytes: SendPacketStatus sends a packet built here on each iteration,
// and StatusFrameBytes serializes one built the same way for the raw send.
std::unique_ptr<TXMLPacket> StatusPacket(TXMLClient& client) {
  auto packet = client.NewPacket(u"status");
  packet->Xml.WriteInteger(u"ovAppHeartbeat", 42);
  return packet;
}

// Accepts one connection on 127.0.0.1 and reads it on a thread of its own,
// counting frames: parsed with the client's frame reader, or only counted
// by their bytes.
class Peer {
 public:
  // The zeroed address leaves port 0, so the kernel picks a free port and getsockname reads it
  // back; the thread starts last, after every field Run reads has been set.
  Peer(bool parse, size_t frame_size) : parse_(parse), frame_size_(frame_size) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 1);
    socklen_t len = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Run checks stop_ at least every 100 ms once connected, so join returns soon after; before a
  // connection arrives it can sit in its 10 s accept poll.
  ~Peer() {
    stop_.store(true);
    thread_.join();
    ::close(listen_fd_);
  }
  uint16_t Port() const { return port_; }
  // Waits until `frames` frames have arrived; false after kDrainWait.
  bool WaitFrames(int64_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the mutex, so frames counted before the wait starts are not
    // missed; on timeout the predicate's last value is returned.
    return cond_.wait_for(lock, kDrainWait, [&] { return frames_ >= frames; });
  }

 private:
  void Run() {
    pollfd p{listen_fd_, POLLIN, 0};
    // With no connection within 10 s the thread ends having counted nothing, and WaitFrames then
    // runs into kDrainWait.
    if (::poll(&p, 1, 10000) != 1) {
      return;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    TXMLFrameReader reader;
    // One recv may hold part of a frame or several frames, so both modes below carry partial
    // frames to the next read.
    std::string buffer(65536, '\0');
    int64_t bytes = 0;
    while (!stop_.load()) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 100) != 1) {
        continue;
      }
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      // Zero means the sender closed the connection, a negative value an error; either ends the
      // reading.
      if (n <= 0) {
        break;
      }
      int64_t complete = 0;
      if (parse_) {
        TMemoryStream& in = reader.Buffer();
        // Moving to the end first makes the new bytes append after whatever the reader still holds
        // in its buffer.
        in.SetPosition(in.Size());
        in.Write(buffer.data(), n);
        reader.Process([&](std::unique_ptr<TXMLPacket>) { ++complete; });
      } else {
        // Leftover bytes carry over: with 150-byte frames, reads of 400 and 200 bytes give 2
        // frames with 100 left, then 2 more with 0 left.
        bytes += n;
        complete = bytes / static_cast<int64_t>(frame_size_);
        bytes %= static_cast<int64_t>(frame_size_);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_ += complete;
      }
      // Notified after the lock is released; WaitFrames rechecks frames_ under the mutex.
      cond_.notify_all();
    }
    ::close(fd);
  }

  bool parse_;
  size_t frame_size_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because the destructor writes it on another thread while Run reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  // Guarded by mutex_; only Run adds to it.
  int64_t frames_ = 0;
};

// The bytes SendPacket puts on the wire for the status packet.
std::string StatusFrameBytes() {
  TXMLClient client;
  auto packet = StatusPacket(client);
  std::string body;
  packet->Xml.SaveToStream(body);
  // Header of three 32-bit words, least significant byte first: body size plus 8, body size, then
  // 0; for a 100-byte body that is 108, 100, 0.
  std::string frame(12, '\0');
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      frame[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  put(0, static_cast<uint32_t>(8 + body.size()));
  put(4, static_cast<uint32_t>(body.size()));
  put(8, 0);
  return frame + body;
}

void BM_SendPacketStatus(benchmark::State& state) {
  const std::string frame = StatusFrameBytes();
  Peer peer(true, frame.size());
  TXMLClient client;
  if (!client.Connect(u"127.0.0.1", peer.Port())) {
    state.SkipWithError("connect failed");
    return;
  }
  int64_t sent = 0;
  // Timing starts after connecting, and the end time is taken after WaitFrames, so the rate counts
  // frames the peer has received, not just handed to the socket.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Each iteration builds a fresh packet, so building it is part of the measured cost.
    if (!client.SendPacket(StatusPacket(client))) {
      state.SkipWithError("send failed");
      break;
    }
    ++sent;
  }
  // Count only what the peer has parsed.
  if (!peer.WaitFrames(sent)) {
    state.SkipWithError("peer did not receive every frame");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<int64_t>(frame.size()));
  g_packet_rate = static_cast<double>(sent) / seconds;
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

void BM_RawLoopbackFrames(benchmark::State& state) {
  const std::string frame = StatusFrameBytes();
  Peer peer(false, frame.size());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Disables Nagle's algorithm so each small frame leaves at once instead of being held back to
  // merge with the next one.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(peer.Port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    ::close(fd);
    return;
  }
  int64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // MSG_NOSIGNAL makes a closed connection an error return instead of SIGPIPE; a short write
    // also counts as failure.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
      state.SkipWithError("send failed");
      break;
    }
    ++sent;
  }
  if (!peer.WaitFrames(sent)) {
    state.SkipWithError("peer did not receive every frame");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<int64_t>(frame.size()));
  g_raw_rate = static_cast<double>(sent) / seconds;
  ::close(fd);
}

// Real time decides the iteration count, since the work of each run is split between two threads.
BENCHMARK(BM_RawLoopbackFrames)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SendPacketStatus)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed only when both runs set a rate; for example 50000 and 200000 per second give a ratio
  // of 0.25.
  if (g_packet_rate > 0 && g_raw_rate > 0) {
    std::printf("SendPacket %.0f packets/s, raw loopback %.0f frames/s, ratio %.2f\n",
                g_packet_rate, g_raw_rate, g_packet_rate / g_raw_rate);
  }
  return 0;
}
