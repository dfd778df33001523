#include "net/hvSocketClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/hvReconnectPool.h"
#include "net/hvTestSupport.h"

namespace {

// A host name that fails inside the resolver, without a network query.
const std::u16string kUnresolvable = std::u16string(70, u'a') + u".test";

const char* StateName(ClientState state) {
  switch (state) {
    case ClientState::Connected:
      return "Connected";
    case ClientState::Resolving:
      return "Resolving";
    case ClientState::Connecting:
      return "Connecting";
    case ClientState::Disconnected:
      return "Disconnected";
  }
  return "?";
}

// Records every hook with the thread it ran on.
class RecordingClient : public TSocketClient {
 public:
  ~RecordingClient() override { StopActivity(); }

  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trace_;
  }
  int CountOf(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(trace_.begin(), trace_.end(), entry));
  }
  std::vector<uint16_t> ConnectedPorts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_ports_;
  }

  TestCounter connecting, connected, disconnected, failed, idle, timeouts, reconnects,
      reader_started, data;
  std::atomic<uint32_t> reconnect_tick{0};

 protected:
  void DoReaderStart() override {
    Record("readerstart");
    reader_started.Bump();
  }
  void DoConnected() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ports_.push_back(Port());
    }
    Record("connected");
    connected.Bump();
  }
  void DoDisconnected() override {
    Record("disconnected");
    disconnected.Bump();
  }
  void DoConnectFailed() override {
    Record("connectfailed");
    failed.Bump();
  }
  void DoResolveFailed() override { Record("resolvefailed"); }
  void DoDataAvailable() override {
    char buffer[256];
    Socket().Receive(buffer, sizeof buffer);
    data.Bump();
  }
  void DoIdle() override {
    TouchActivity();
    idle.Bump();
  }
  void DoTimeout() override {
    ClearTimeout();
    timeouts.Bump();
  }
  void DoReconnect() override {
    reconnect_tick.store(TickCount());
    Record("reconnect");
    reconnects.Bump();
  }
  void DoStateChange() override {
    const ClientState state = State();
    Record(std::string("state:") + StateName(state));
    if (state == ClientState::Connecting) {
      connecting.Bump();
    }
  }

 private:
  void Record(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_.push_back(std::move(entry));
  }

  std::mutex mutex_;
  std::vector<std::string> trace_;
  std::vector<uint16_t> connected_ports_;
};

TEST(TSocketClient, SuccessfulConnectShowsStatesThenConnected) {
  TestListener listener;
  RecordingClient client;
  ASSERT_TRUE(client.Connect(u"127.0.0.1", listener.Port()));
  ASSERT_TRUE(client.reader_started.WaitAtLeast(1));
  // DoReaderStart runs on the reader thread, in parallel with DoConnected.
  auto trace = client.Trace();
  trace.erase(std::remove(trace.begin(), trace.end(), "readerstart"), trace.end());
  EXPECT_EQ(trace, (std::vector<std::string>{"state:Resolving", "state:Connecting",
                                             "state:Connected", "connected"}));
  EXPECT_EQ(client.State(), ClientState::Connected);
  EXPECT_EQ(client.Host(), u"127.0.0.1");
  EXPECT_EQ(client.Port(), listener.Port());
  EXPECT_TRUE(client.Socket().IsConnected());
  EXPECT_NE(fcntl(client.Socket().Handle(), F_GETFD) & FD_CLOEXEC, 0);

  // Incoming data reaches DoDataAvailable on the reader.
  const int peer = listener.Accept();
  ASSERT_TRUE(WriteBytes(peer, "ping"));
  EXPECT_TRUE(client.data.WaitAtLeast(1));
  ::close(peer);
}

TEST(TSocketClient, FailuresReportAndScheduleOnlyWithAutoReconnect) {
  uint16_t refused_port;
  {
    TestListener closed;
    refused_port = closed.Port();
  }
  struct Case {
    std::u16string host;
    uint16_t port;
    bool auto_reconnect;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {kUnresolvable,
       9,
       false,
       {"state:Resolving", "state:Disconnected", "resolvefailed", "connectfailed"}},
      {u"127.0.0.1",
       refused_port,
       true,
       {"state:Resolving", "state:Connecting", "state:Disconnected", "connectfailed"}},
  };
  for (const auto& c : cases) {
    RecordingClient client;
    client.SetAutoReconnect(c.auto_reconnect);
    client.SetReconnectInterval(60000);  // stays in the pool during the test
    EXPECT_FALSE(client.Connect(c.host, c.port));
    EXPECT_EQ(client.Trace(), c.trace);
    EXPECT_EQ(client.State(), ClientState::Disconnected);
    EXPECT_EQ(client.ReconnectScheduled(), c.auto_reconnect);
    EXPECT_EQ(CurrentReconnectPool()->Count(), c.auto_reconnect ? 1 : 0);
  }
  // Destruction took the scheduled client out of the pool.
  EXPECT_EQ(CurrentReconnectPool(), nullptr);
}

TEST(TSocketClient, WantedDisconnectSchedulesNoReconnect) {
  TestListener listener;
  RecordingClient client;
  client.SetAutoReconnect(true);
  ASSERT_TRUE(client.Connect(u"localhost", listener.Port()));
  client.Disconnect();
  EXPECT_EQ(client.State(), ClientState::Disconnected);
  EXPECT_EQ(client.CountOf("disconnected"), 1);  // the reader's end ran before Disconnect returned
  EXPECT_FALSE(client.ReconnectScheduled());
  EXPECT_FALSE(client.Socket().IsConnected());
}

TEST(TSocketClient, PeerCloseDropsOnceAndIsOfferedOneReconnect) {
  TestListener listener;
  RecordingClient client;
  client.SetAutoReconnect(true);
  client.SetReconnectInterval(300);
  ASSERT_TRUE(client.Connect(u"127.0.0.1", listener.Port()));
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  const uint32_t dropped = TickCount();
  ::close(peer);
  ASSERT_TRUE(client.disconnected.WaitAtLeast(1));
  ASSERT_TRUE(client.reconnects.WaitAtLeast(1));
  EXPECT_GE(TickDiff(client.reconnect_tick.load(), dropped), 300 - 20);
  EXPECT_EQ(client.State(), ClientState::Disconnected);
  // Nobody reconnects in DoReconnect here, so nothing more follows.
  EXPECT_FALSE(client.reconnects.WaitAtLeast(2, std::chrono::milliseconds(700)));
  EXPECT_EQ(client.CountOf("disconnected"), 1);
}

// A client whose connect report takes a while, as on a loaded machine.
class SlowToReportConnectClient : public RecordingClient {
 public:
  ~SlowToReportConnectClient() override { StopActivity(); }

 protected:
  void DoConnected() override {
    // Gives a drop that the reader has already seen every chance to be
    // reported first.
    disconnected.WaitAtLeast(1, std::chrono::milliseconds(500));
    RecordingClient::DoConnected();
  }
};

// A peer that accepts and closes at once: the drop is reported after the
// connect, never before, so an owner that clears a flag on connect and sets
// it on a drop ends with it set.
TEST(TSocketClient, DropOfAFreshConnectionIsReportedAfterTheConnect) {
  TestListener listener;
  SlowToReportConnectClient client;
  std::thread peer([&] {
    const int fd = listener.Accept();
    if (fd >= 0) {
      ::close(fd);
    }
  });
  EXPECT_TRUE(client.Connect(u"127.0.0.1", listener.Port()));
  peer.join();
  ASSERT_TRUE(client.disconnected.WaitAtLeast(1));
  auto trace = client.Trace();
  trace.erase(std::remove_if(trace.begin(), trace.end(),
                             [](const std::string& entry) { return entry.starts_with("state:"); }),
              trace.end());
  EXPECT_EQ(trace, (std::vector<std::string>{"readerstart", "connected", "disconnected"}));
}

TEST(TSocketClient, IdleRunsAfterSilenceButNotWhileBusy) {
  TestListener listener;
  RecordingClient client;
  client.SetTimerPeriod(30);
  client.SetIdleInterval(60);
  client.BeginWork();
  ASSERT_TRUE(client.Connect(u"127.0.0.1", listener.Port()));
  EXPECT_FALSE(client.idle.WaitAtLeast(1, std::chrono::milliseconds(300)));
  client.EndWork();
  EXPECT_TRUE(client.idle.WaitAtLeast(1));
}

TEST(TSocketClient, WatchdogFiresWhenArmedAndStaysQuietWhenCleared) {
  TestListener listener;
  RecordingClient client;
  client.SetTimerPeriod(30);
  ASSERT_TRUE(client.Connect(u"127.0.0.1", listener.Port()));
  client.ArmTimeout(0);  // 0 keeps the watchdog off
  EXPECT_FALSE(client.timeouts.WaitAtLeast(1, std::chrono::milliseconds(200)));
  client.ArmTimeout(50);
  EXPECT_TRUE(client.timeouts.WaitAtLeast(1));
}

TEST(TSocketClient, ReconnectIntervalAcceptsOnlyNewValuesAbove100) {
  RecordingClient client;
  struct Case {
    uint32_t value;
    uint32_t expected;
  };
  for (const Case& c :
       {Case{100, 2000}, Case{50, 2000}, Case{2000, 2000}, Case{101, 101}, Case{5000, 5000}}) {
    client.SetReconnectInterval(c.value);
    EXPECT_EQ(client.ReconnectInterval(), c.expected) << c.value;
  }
}

TEST(TSocketClient, QuickAsyncConnectsRunInCallOrder) {
  TestListener first, second, third;
  RecordingClient client;
  for (const TestListener* l : {&first, &second, &third}) {
    client.ConnectAsync(u"127.0.0.1", l->Port());
  }
  ASSERT_TRUE(client.connected.WaitAtLeast(3));
  EXPECT_EQ(client.ConnectedPorts(),
            (std::vector<uint16_t>{first.Port(), second.Port(), third.Port()}));
  // Each connect disconnected the one before.
  EXPECT_TRUE(client.disconnected.WaitAtLeast(2));
  EXPECT_EQ(client.Port(), third.Port());
}

TEST(TSocketClient, DestructionWaitsForPendingConnectThreads) {
  // A listener whose accept queue is full drops new handshakes, so a connect
  // to it hangs until it is aborted.
  TestListener listener(0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  TestCounter gone;
  {
    RecordingClient client;
    client.ConnectAsync(u"127.0.0.1", listener.Port());
    client.ConnectAsync(u"127.0.0.1", listener.Port());  // waits for the first
    // The first request is inside its connect once the state says so.
    ASSERT_TRUE(client.connecting.WaitAtLeast(1));
    EXPECT_FALSE(client.connected.WaitAtLeast(1, std::chrono::milliseconds(100)))
        << "the connect did not hang";
  }
  // Destruction aborted the first connect; the second never started. ASan
  // reports a use after free if a connect thread outlived the client.
  for (int fd : fillers) {
    ::close(fd);
  }
}

TEST(TReconnectPool, CancelBeforeDueRemovesTheClient) {
  RecordingClient client;
  client.SetAutoReconnect(true);
  client.SetReconnectInterval(200);
  client.ScheduleReconnect();
  client.ScheduleReconnect();  // already scheduled: no second entry
  EXPECT_EQ(CurrentReconnectPool()->Count(), 1);
  client.CancelReconnect();
  EXPECT_EQ(CurrentReconnectPool()->Count(), 0);
  EXPECT_FALSE(client.reconnects.WaitAtLeast(1, std::chrono::milliseconds(500)));
}

TEST(TReconnectPool, ClientAddedDuringASleepWaitsForItsEnd) {
  RecordingClient slow, quick;
  for (RecordingClient* c : {&slow, &quick}) {
    c->SetAutoReconnect(true);
  }
  slow.SetReconnectInterval(800);
  quick.SetReconnectInterval(150);
  const uint32_t start = TickCount();
  slow.ScheduleReconnect();
  // Let the pool pick up the slow client and go to sleep for it.
  ASSERT_TRUE(WaitUntil([] { return CurrentReconnectPool()->Sleeping(); }));
  quick.ScheduleReconnect();
  ASSERT_TRUE(quick.reconnects.WaitAtLeast(1));
  ASSERT_TRUE(slow.reconnects.WaitAtLeast(1));
  // The quick client was served when the slow client's sleep ended.
  EXPECT_GE(TickDiff(quick.reconnect_tick.load(), start), 800 - 20);
}

TEST(TReconnectPool, LastClientTakesThePoolAlong) {
  {
    RecordingClient client;
    EXPECT_NE(CurrentReconnectPool(), nullptr);
  }
  EXPECT_EQ(CurrentReconnectPool(), nullptr);
  RecordingClient again;
  ASSERT_NE(CurrentReconnectPool(), nullptr);
  again.SetAutoReconnect(true);
  again.SetReconnectInterval(120);
  again.ScheduleReconnect();
  EXPECT_TRUE(again.reconnects.WaitAtLeast(1));  // the new pool works
}

}  // namespace
