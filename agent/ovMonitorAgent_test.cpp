#include "agent/ovMonitorAgent.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "agent/ovLoginDigest.h"
#include "agent/ovMonitorMessages.h"
#include "agent/ovMonitorSettings.h"
#include "net/hvTestSupport.h"
#include "platform/cmdline/ovCommandLine.h"
#include "platform/testsupport/ovTestSupport.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

using namespace std::chrono_literals;
using TMsg = TMonitorAgent::TQueuedMessage;

class TRecordingHandler : public IAttachMonitorToExceptionHandler {
 public:
  void Attach() override { ++Attached; }
  void Detach() override { ++Detached; }
  std::atomic<int> Attached{0};
  std::atomic<int> Detached{0};
};

// Agents here report to a port where no service listens, so everything they
// queue stays queued (the sender only trims beyond the bound).
class MonitorAgentOffline : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCommandLineArguments({"MONITORPORT:" + std::to_string(Closed.Port()), "MONITORHEARTBEAT:0"});
  }
  void TearDown() override { SetCommandLineArguments({}); }

  TLoopbackSocket Closed;
};

TEST_F(MonitorAgentOffline, NothingHappensBeforeRegister) {
  TMonitorAgent agent;
  EXPECT_FALSE(agent.Registered());
  EXPECT_TRUE(agent.QueuedMessages().empty());
  EXPECT_FALSE(agent.IsConnected());
  EXPECT_FALSE(agent.WaitForDrain(0));
}

TEST_F(MonitorAgentOffline, RegisterQueuesIdentityThenStatusOne) {
  TMonitorAgent agent;
  agent.Register("Orvella Monitor Admin", 0, nullptr);
  const std::string pid = std::to_string(::getpid());
  const std::vector<TMsg> expected = {
      {false, "ovAppName", "Orvella Monitor Admin"},
      {false, "ovAppVersion", "v0.0 build 0"},  // this test carries no version record
      {false, "ovAppFilename", "ovMonitorAgent_test"},
      {false, "ovAppProcessId", pid},
      {false, "ovAppSupplier", "Halvorn"},
      {false, "ovAppStatus", "1"},
      {true, "ovAppStatusEvent", ""},
  };
  EXPECT_EQ(agent.QueuedMessages(), expected);
  EXPECT_EQ(agent.InstanceName(), "ovMonitorAgent_test(" + pid + ")");
}

TEST_F(MonitorAgentOffline, QueuesOnlyChangesButEveryAlert) {
  TMonitorAgent agent;
  agent.SetStatus(2);
  agent.SetStatus(2);
  EXPECT_TRUE(agent.SetVariable(u"ovAppCustom", u"on"));
  EXPECT_TRUE(agent.SetVariable(u"ovAppCustom", u"on"));
  EXPECT_TRUE(agent.SetVariable(u"ovAppCustom", u"ON"));
  // Another spelling of the name updates the same variable; the message
  // carries the spelling of the call, the store keeps the first one.
  EXPECT_TRUE(agent.SetVariable(u"OVAPPCUSTOM", u"ON"));
  EXPECT_TRUE(agent.SetIntegerVariable(u"OVAPPCUSTOM", -7));
  const std::vector<TMsg> expected = {
      {false, "ovAppStatus", "2"},  {true, "ovAppStatusEvent", ""}, {true, "ovAppStatusEvent", ""},
      {false, "ovAppCustom", "on"}, {false, "ovAppCustom", "ON"},   {false, "OVAPPCUSTOM", "-7"},
  };
  EXPECT_EQ(agent.QueuedMessages(), expected);
  agent.RequeueVariables();
  const auto requeued = agent.QueuedMessages();
  ASSERT_EQ(requeued.size(), expected.size() + 2);
  EXPECT_EQ(requeued[6], (TMsg{false, "ovAppCustom", "-7"}));
  EXPECT_EQ(requeued[7], (TMsg{false, "ovAppStatus", "2"}));
}

TEST_F(MonitorAgentOffline, IntegersTravelInDecimal) {
  TMonitorAgent agent;
  for (const int32_t value : {0, -1, 10, INT32_MIN, INT32_MAX}) {
    agent.SetIntegerVariable(u"ovAppNumber", value);
  }
  const std::vector<TMsg> expected = {
      {false, "ovAppNumber", "0"},          {false, "ovAppNumber", "-1"},
      {false, "ovAppNumber", "10"},         {false, "ovAppNumber", "-2147483648"},
      {false, "ovAppNumber", "2147483647"},
  };
  EXPECT_EQ(agent.QueuedMessages(), expected);
}

// A lone surrogate reaches the service as U+FFFD, as through 8-bit text, so
// the same text again, or its repaired form, is no change.
TEST_F(MonitorAgentOffline, ALoneSurrogateInAValueTravelsAsAReplacement) {
  TMonitorAgent agent;
  const std::u16string broken = u"a" + std::u16string(1, char16_t(0xD800)) + u"b";
  EXPECT_TRUE(agent.SetVariable(u"ovAppText", broken));
  EXPECT_TRUE(agent.SetVariable(u"ovAppText", broken));
  EXPECT_TRUE(agent.SetVariable(u"ovAppText", u"a\uFFFDb"));
  EXPECT_EQ(agent.QueuedMessages(), (std::vector<TMsg>{{false, "ovAppText",
                                                        "a\xEF\xBF\xBD"
                                                        "b"}}));
}

TEST_F(MonitorAgentOffline, RefusesNamesThatAreNoXmlNames) {
  TMonitorAgent agent;
  const std::u16string bad[] = {
      u"",     u" ",    u"a b", u"<x",     u"a&b",
      u"a/b",  u"1abc", u"-x",  u".x",     u"a>b",
      u"a\"b", u"a=b",  u"x\n", u"\u00D7", std::u16string(1, char16_t(0xD800))};
  for (const auto& name : bad) {
    EXPECT_FALSE(agent.SetVariable(name, u"v")) << "name of " << name.size() << " units";
  }
  EXPECT_TRUE(agent.QueuedMessages().empty());
  const std::u16string good[] = {u"x",           u"_x", u"a-b.c_d9", u"ns:name", u"\u00E9t\u00E9",
                                 u"\u4E2D\u6587"};
  for (const auto& name : good) {
    EXPECT_TRUE(agent.SetVariable(name, u"v"));
  }
  EXPECT_EQ(agent.QueueLength(), std::size(good));
}

TEST_F(MonitorAgentOffline, KeepsTheNewestMessagesWithinTheBound) {
  TMonitorAgent agent;
  agent.Register("bounded", 0, nullptr);
  for (int i = 0; i < 5000; ++i) {
    agent.SetIntegerVariable(u"ovAppCounter", i);
  }
  // Each change wakes the sender, whose pass trims while disconnected.
  ASSERT_TRUE(WaitUntil([&] { return agent.QueueLength() <= TMonitorAgent::kQueueBound; }));
  const auto queued = agent.QueuedMessages();
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back(), (TMsg{false, "ovAppCounter", "4999"}));
}

// Calls before Register queue messages while no sender exists yet; the
// sender made by Register must still be woken by what follows.
TEST_F(MonitorAgentOffline, CallsBeforeRegisterDoNotSilenceTheSender) {
  TMonitorAgent agent;
  agent.SetStatus(2);
  agent.Register("early caller", 0, nullptr);
  for (int i = 0; i < 5000; ++i) {
    agent.SetIntegerVariable(u"ovAppCounter", i);
  }
  ASSERT_TRUE(WaitUntil([&] { return agent.QueueLength() <= TMonitorAgent::kQueueBound; }));
  EXPECT_EQ(agent.QueuedMessages().back(), (TMsg{false, "ovAppCounter", "4999"}));
}

TEST_F(MonitorAgentOffline, HandlerIsAttachedAtRegisterAndDetachedAtShutdown) {
  auto handler = std::make_shared<TRecordingHandler>();
  {
    TMonitorAgent agent;
    agent.Register("with handler", 0x09, handler);
    EXPECT_EQ(handler->Attached, 1);
    EXPECT_EQ(handler->Detached, 0);
  }
  EXPECT_EQ(handler->Detached, 1);
  EXPECT_EQ(handler.use_count(), 1);  // the agent let go of it
}

TEST_F(MonitorAgentOffline, ReportsAHandedOverExceptionOnceDue) {
  TMonitorAgent agent;
  agent.Register("exceptions", 0, nullptr);
  const std::size_t before = agent.QueueLength();
  agent.HandOverException(u"first");
  agent.HandOverException(u"Access violation");  // replaces the pending one
  // Reported by a sender pass at least 500 ms after the agent's creation.
  ASSERT_TRUE(WaitUntil([&] {
    agent.QueueAlert(u"tick");  // a pass per alert
    for (const auto& m : agent.QueuedMessages()) {
      if (m.Name == "ovAppExceptionEvent") {
        return true;
      }
    }
    return false;
  }));
  int texts = 0;
  for (const auto& m : agent.QueuedMessages()) {
    if (m.Name == "ovAppLastException") {
      ++texts;
      EXPECT_EQ(m.Value, "Access violation");
    }
  }
  EXPECT_EQ(texts, 1);
  EXPECT_GT(agent.QueueLength(), before);

  // The same text reported again: only the alert.
  agent.ReportException(u"Access violation");
  const auto queued = agent.QueuedMessages();
  EXPECT_EQ(queued.back(), (TMsg{true, "ovAppExceptionEvent", ""}));
  EXPECT_NE(queued[queued.size() - 2].Name, "ovAppLastException");
}

// A hand-over within 500 ms of the previous report waits; nothing else
// happens afterwards (no heartbeat, no other call), so the agent itself must
// come back for it.
TEST_F(MonitorAgentOffline, DeferredExceptionIsReportedWithoutFurtherCalls) {
  TMonitorAgent agent;
  agent.Register("deferred", 0, nullptr);
  auto lastException = [&] {
    std::string value;
    for (const auto& m : agent.QueuedMessages()) {
      if (m.Name == "ovAppLastException") {
        value = m.Value;
      }
    }
    return value;
  };
  for (const char16_t* text : {u"first", u"second"}) {
    agent.HandOverException(text);
    EXPECT_TRUE(WaitUntil([&] { return lastException() == WideToUtf8(text); }, 3s))
        << WideToUtf8(text) << " was not reported";
  }
}

// While the service is away the queue is trimmed; every variable must still
// reach the service with its current value, also when the busy outage
// follows a drop (the re-queued variables are then the oldest messages).
TEST_F(MonitorAgentOffline, TrimKeepsTheCurrentValueOfEveryVariable) {
  for (const bool afterDrop : {false, true}) {
    SCOPED_TRACE(afterDrop ? "after a drop" : "service never seen");
    TestListener listener;
    if (afterDrop) {
      SetCommandLineArguments(
          {"MONITORPORT:" + std::to_string(listener.Port()), "MONITORHEARTBEAT:0"});
    }
    TMonitorAgent agent;
    agent.Register("busy outage", 0, nullptr);
    agent.SetVariable(u"ovAppCustom", u"kept");
    if (afterDrop) {
      const int peer = listener.Accept();
      ASSERT_GE(peer, 0);
      ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(); }));
      listener.Close();
      ::close(peer);
      ASSERT_TRUE(WaitUntil([&] { return !agent.IsConnected(); }));
    }
    for (int i = 0; i < 5000; ++i) {
      agent.SetIntegerVariable(u"ovAppCounter", i);
      agent.QueueAlert(u"ovAppTick");
    }
    ASSERT_TRUE(WaitUntil([&] { return agent.QueueLength() <= TMonitorAgent::kQueueBound; }));
    std::map<std::string, std::string> last;
    for (const auto& m : agent.QueuedMessages()) {
      if (!m.Alert) {
        last[m.Name] = m.Value;
      }
    }
    const std::string pid = std::to_string(::getpid());
    const std::map<std::string, std::string> expected = {
        {"ovAppName", "busy outage"},
        {"ovAppVersion", "v0.0 build 0"},
        {"ovAppFilename", "ovMonitorAgent_test"},
        {"ovAppProcessId", pid},
        {"ovAppSupplier", "Halvorn"},
        {"ovAppStatus", "1"},
        {"ovAppCustom", "kept"},
        {"ovAppCounter", "4999"},
    };
    EXPECT_EQ(last, expected);
    EXPECT_EQ(agent.QueuedMessages().back(), (TMsg{true, "ovAppTick", ""}));
    SetCommandLineArguments({"MONITORPORT:" + std::to_string(Closed.Port()), "MONITORHEARTBEAT:0"});
  }
}

TEST_F(MonitorAgentOffline, CallsAfterShutdownDoNothing) {
  auto handler = std::make_shared<TRecordingHandler>();
  TMonitorAgent agent;
  agent.Register("stopping", 0, handler);
  agent.Shutdown();
  agent.Shutdown();
  EXPECT_EQ(handler->Detached, 1);
  EXPECT_TRUE(agent.QueuedMessages().empty());
  agent.Register("again", 0, handler);
  agent.SetStatus(2);
  agent.QueueAlert(u"x");
  agent.HandOverException(u"late");
  EXPECT_FALSE(agent.SetVariable(u"late", u"1"));
  EXPECT_FALSE(agent.WaitForDrain(10));
  EXPECT_TRUE(agent.QueuedMessages().empty());
  EXPECT_EQ(handler->Attached, 1);
}

TEST_F(MonitorAgentOffline, ConcurrentCallersAndShutdownDoNotRace) {
  TMonitorAgent agent;
  agent.Register("busy", 0, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        agent.SetIntegerVariable(t % 2 ? u"ovAppA" : u"ovAppB", i);
        agent.QueueAlert(u"ovAppEvent");
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return agent.QueueLength() > 1000; }));
  agent.Shutdown();
  stop = true;
  for (auto& caller : callers) {
    caller.join();
  }
  EXPECT_TRUE(agent.QueuedMessages().empty());
}

int32_t LittleEndian32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return static_cast<int32_t>(value);
}

std::string Frame(TXMLUnicode& xml) {
  std::string body;
  xml.SaveToStream(body);
  std::string frame;
  for (uint32_t value :
       {static_cast<uint32_t>(8 + body.size()), static_cast<uint32_t>(body.size()), 0u}) {
    for (int i = 0; i < 4; ++i) {
      frame += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  }
  return frame + body;
}

std::string ServerInfoFrame(std::u16string_view type, int32_t protocol, std::u16string_view uid) {
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", type);
  xml.WriteString(u"version", u"9.9 build 1");
  xml.WriteInteger(u"protocolversion", protocol);
  xml.WriteString(u"uid", uid);
  return Frame(xml);
}

std::string LoginAcceptedFrame() {
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", u"msg");
  xml.SetAttribute(u"subtype", u"login");
  xml.WriteBoolean(u"success", true);
  return Frame(xml);
}

// The next packet the agent sends on `fd`, or nullptr when none came.
std::unique_ptr<TXMLUnicode> ReadPacket(int fd, std::chrono::milliseconds timeout = kTestWait) {
  const std::string length = ReadBytes(fd, 4, timeout);
  if (length.size() != 4) {
    return nullptr;
  }
  const int32_t frameLength = LittleEndian32(length.data());
  if (frameLength < 8 || frameLength > (1 << 20)) {
    return nullptr;
  }
  const std::string frame = ReadBytes(fd, static_cast<size_t>(frameLength));
  const int32_t xmlLength = LittleEndian32(frame.data());
  if (frame.size() != static_cast<size_t>(frameLength) || xmlLength < 0 ||
      xmlLength > frameLength - 8) {
    return nullptr;
  }
  auto xml = std::make_unique<TXMLUnicode>();
  if (!xml->LoadFromMemory(frame.data() + 8, xmlLength) || xml->Root() == nullptr) {
    return nullptr;
  }
  return xml;
}

// True when the agent ends the connection within `timeout`; what it sends
// meanwhile is read and dropped.
bool PeerSeesEnd(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
      return false;
    }
    char buffer[4096];
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
      return true;
    }
  }
}

// An agent pointed at a listener of the test's own, without heartbeats; the
// command line is reset however the test ends.
class AgentWithListener : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCommandLineArguments(
        {"MONITORPORT:" + std::to_string(listener_.Port()), "MONITORHEARTBEAT:0"});
  }
  void TearDown() override { SetCommandLineArguments({}); }

  TestListener listener_;
};
using MonitorAgentHandshake = AgentWithListener;
using MonitorAgentOrder = AgentWithListener;
using MonitorAgentHostilePeer = AgentWithListener;

// The service speaks first; the agent logs in only in answer to a
// "serverinfo" of exactly that type and of protocol 1, with the digest of
// that packet's uid, its instance name and its kinds in ascending order.
TEST_F(MonitorAgentHandshake, LogsInOnlyToAnExactServerInfoOfProtocolOne) {
  {
    TMonitorAgent agent;
    agent.Register("handshake", 0x09, nullptr);
    const int peer = listener_.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WriteBytes(peer, ServerInfoFrame(u"ServerInfo", 1, u"{other case}") +
                                     ServerInfoFrame(u"serverinfo", 2, u"{protocol 2}") +
                                     ServerInfoFrame(u"serverinfo", 0, u"{protocol 0}") +
                                     ServerInfoFrame(u"serverinfo", 1, u"{answered}")));
    std::unique_ptr<TXMLUnicode> login;
    while (!login) {
      auto packet = ReadPacket(peer);
      ASSERT_TRUE(packet) << "no login came";
      if (packet->Root()->AttributeOf(u"type").Value == u"login") {
        login = std::move(packet);
      }
    }
    EXPECT_EQ(login->Root()->AttributeOf(u"subtype").Value,
              LoginDigest(ReadLoginSecret(), u"{answered}"));
    std::vector<std::u16string> children;
    for (int32_t i = 0; i < login->Root()->ChildCount(); ++i) {
      const TXMLElement* child = login->Root()->Child(i);
      children.push_back(child->Name + u"=" + child->Text.Value);
    }
    const std::vector<std::u16string> expected = {u"appname=" + Utf8ToWide(agent.InstanceName()),
                                                  u"apptype=0", u"apptype=3"};
    EXPECT_EQ(children, expected);
    EXPECT_EQ(agent.ServerVersion(), u"9.9 build 1");
    ::close(peer);
  }
}

// What the service sees, message by message: "name=value" for a status,
// "!event" for an alert.
std::u16string Seen(TXMLUnicode& packet) {
  TXMLElement* root = packet.Root();
  if (root->AttributeOf(u"type").Value == u"alert") {
    return u"!" + root->AttributeOf(u"subtype").Value;
  }
  if (root->ChildCount() != 1) {
    return u"?";
  }
  return root->Child(0)->Name + u"=" + root->Child(0)->Text.Value;
}

// Every change and every alert reaches the service once, in the order of
// the calls: across the sender's batches, with another spelling of a name,
// and after a reconnection, which sends what waited and then the current
// value of every variable.
TEST_F(MonitorAgentOrder, TheServiceSeesTheCallsInOrder) {
  {
    TMonitorAgent agent;
    agent.Register("ordered", 0, nullptr);
    const std::u16string pid = Utf8ToWide(std::to_string(::getpid()));
    std::vector<std::u16string> expected = {u"ovAppName=ordered",
                                            u"ovAppVersion=v0.0 build 0",
                                            u"ovAppFilename=ovMonitorAgent_test",
                                            u"ovAppProcessId=" + pid,
                                            u"ovAppSupplier=Halvorn",
                                            u"ovAppStatus=1",
                                            u"!ovAppStatusEvent"};
    auto callAndExpect = [&](int first, int count) {
      for (int i = first; i < first + count; ++i) {
        const std::u16string name = i % 7 == 0 ? u"OVAPPCOUNTER" : u"ovAppCounter";
        const std::u16string value = Utf8ToWide(std::to_string(i));
        agent.SetVariable(name, value);
        agent.SetVariable(name, value);  // unchanged: nothing to send
        expected.push_back(name + u"=" + value);
        if (i % 3 == 0) {
          agent.QueueAlert(u"ovAppTick");
          expected.push_back(u"!ovAppTick");
        }
      }
    };
    auto seenMatchesExpected = [&](int peer) {
      std::vector<std::u16string> seen;
      bool answered = false;
      while (seen.size() < expected.size() || !answered) {
        auto packet = ReadPacket(peer);
        if (!packet) {
          break;
        }
        const std::u16string type = packet->Root()->AttributeOf(u"type").Value;
        if (type == u"status" || type == u"alert") {
          seen.push_back(Seen(*packet));
        } else if (type == u"login") {
          answered = WriteBytes(peer, LoginAcceptedFrame());
        }
      }
      EXPECT_EQ(seen, expected);
      expected.clear();
    };

    int peer = listener_.Accept();
    ASSERT_GE(peer, 0);
    callAndExpect(0, 150);  // while connecting
    ASSERT_TRUE(WriteBytes(peer, ServerInfoFrame(u"serverinfo", 1, u"{first}")));
    callAndExpect(150, 150);  // while the login is answered and the queue sent
    seenMatchesExpected(peer);
    ASSERT_TRUE(agent.WaitForDrain(5000));

    ::close(peer);
    ASSERT_TRUE(WaitUntil([&] { return agent.QueueLength() == 7; }));  // re-queued
    callAndExpect(300, 150);  // during the outage, after the re-queued variables
    // The re-queued variables come first, in name order without case.
    expected.insert(expected.begin(),
                    {u"OVAPPCOUNTER=299", u"ovAppFilename=ovMonitorAgent_test",
                     u"ovAppName=ordered", u"ovAppProcessId=" + pid, u"ovAppStatus=1",
                     u"ovAppSupplier=Halvorn", u"ovAppVersion=v0.0 build 0"});
    peer = listener_.Accept(10s);  // the reconnect pool retries every 2000 ms
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WriteBytes(peer, ServerInfoFrame(u"serverinfo", 1, u"{second}")));
    seenMatchesExpected(peer);
    ::close(peer);
  }
}

// A listener that accepts connections but never reads: the agent's sends
// fill the socket buffers and block.
TEST(MonitorAgentStalledService, ApplicationCallsStillReturn) {
  TestListener listener;  // never accepts
  SetCommandLineArguments({"MONITORPORT:" + std::to_string(listener.Port())});
  {
    TMonitorAgent agent;
    agent.Register("stalled", 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(); }));
    auto calls = std::async(std::launch::async, [&] {
      const std::u16string big(4000, u'x');
      for (int i = 0; i < 5000; ++i) {
        agent.SetVariable(u"ovAppBig", big + static_cast<char16_t>(u'a' + i % 26));
      }
      return true;
    });
    ASSERT_EQ(calls.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(calls.get());
  }  // destroying the agent while its sender is stuck ends too
  SetCommandLineArguments({});
}

// A peer that floods "serverinfo" gets one login per connection; the rest
// are read and dropped, so the agent never piles up login sends.
TEST_F(MonitorAgentHostilePeer, AnswersOneServerInfoPerConnection) {
  {
    TMonitorAgent agent;
    agent.Register("flooded", 0, nullptr);
    const int peer = listener_.Accept();
    ASSERT_GE(peer, 0);
    std::string flood;
    for (int i = 0; i < 100; ++i) {
      flood += ServerInfoFrame(u"serverinfo", 1, u"{uid " + Utf8ToWide(std::to_string(i)) + u"}");
    }
    ASSERT_TRUE(WriteBytes(peer, flood));
    // Everything the agent sends until it has been quiet for a while.
    int logins = 0;
    while (auto packet = ReadPacket(peer, 1500ms)) {
      logins += packet->Root()->AttributeOf(u"type").Value == u"login";
    }
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(agent.IsConnected());
    ::close(peer);
  }
}

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// A peer that floods "serverinfo" frames and never reads, for 3 s and over
// every reconnection: what the agent holds stays bounded.
TEST_F(MonitorAgentHostilePeer, FloodThatIsNeverReadKeepsMemoryBounded) {
  {
    TMonitorAgent agent;
    agent.Register("flooded", 0, nullptr);
    std::string burst;
    for (int i = 0; i < 200; ++i) {
      burst += ServerInfoFrame(u"serverinfo", 1, u"{flood}");
    }
    const long before = ResidentKiB();
    const auto end = std::chrono::steady_clock::now() + 3s;
    std::vector<int> peers;
    while (std::chrono::steady_clock::now() < end) {
      const int peer = listener_.Accept(100ms);
      if (peer >= 0) {
        peers.push_back(peer);
      }
      for (int fd : peers) {
        ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    const long grown = ResidentKiB() - before;
    if (!kUnderSanitizer) {
      EXPECT_LT(grown, 32 * 1024) << "KiB grown under the flood";
    }
    std::printf("agent memory growth under a 3 s serverinfo flood: %ld KiB\n", grown);
    for (int fd : peers) {
      ::close(fd);
    }
  }
}

// The agent only ever receives small packets: a longer frame ends the
// connection at once instead of being waited for and parsed.
TEST_F(MonitorAgentHostilePeer, LongFrameEndsTheConnection) {
  {
    TMonitorAgent agent;
    agent.Register("long frame", 0, nullptr);
    const int peer = listener_.Accept();
    ASSERT_GE(peer, 0);
    const int32_t announced = 1 << 20;
    std::string header;
    for (int i = 0; i < 4; ++i) {
      header += static_cast<char>((announced >> (8 * i)) & 0xFF);
    }
    ASSERT_TRUE(WriteBytes(peer, header + std::string(70000, ' ')));
    EXPECT_TRUE(PeerSeesEnd(peer, 5s));
    ::close(peer);
    // The usual reconnect follows.
    const int again = listener_.Accept(5s);
    EXPECT_GE(again, 0);
    ::close(again);
  }
}

// Within the frame bound, a body of many nodes is not parsed beyond the
// agent's small node budget: the frame is dropped and a good one still works.
TEST_F(MonitorAgentHostilePeer, BodyOfManyNodesIsDropped) {
  {
    TMonitorAgent agent;
    agent.Register("many nodes", 0, nullptr);
    const int peer = listener_.Accept();
    ASSERT_GE(peer, 0);
    // A "serverinfo" whose uid element follows 10,000 empty elements.
    TXMLUnicode xml;
    xml.OpenElement(u"packet");
    xml.SetAttribute(u"type", u"serverinfo");
    for (int i = 0; i < 10000; ++i) {
      xml.WriteString(u"a", u"");
    }
    xml.WriteInteger(u"protocolversion", 1);
    xml.WriteString(u"uid", u"{bulky}");
    std::string body;
    xml.SaveToStream(body);
    ASSERT_LT(body.size(), 64u * 1024u);
    std::string frame;
    for (uint32_t value :
         {static_cast<uint32_t>(8 + body.size()), static_cast<uint32_t>(body.size()), 0u}) {
      for (int i = 0; i < 4; ++i) {
        frame += static_cast<char>((value >> (8 * i)) & 0xFF);
      }
    }
    ASSERT_TRUE(WriteBytes(peer, frame + body + ServerInfoFrame(u"serverinfo", 1, u"{small}")));
    std::unique_ptr<TXMLUnicode> login;
    while (!login) {
      auto packet = ReadPacket(peer);
      ASSERT_TRUE(packet) << "no login came";
      if (packet->Root()->AttributeOf(u"type").Value == u"login") {
        login = std::move(packet);
      }
    }
    EXPECT_EQ(login->Root()->AttributeOf(u"subtype").Value,
              LoginDigest(ReadLoginSecret(), u"{small}"));
    ::close(peer);
  }
}

// A peer that accepts and closes at once: the drop may be seen before the
// connect has been reported; the agent must reconnect every time all the same.
TEST_F(MonitorAgentHostilePeer, ReconnectsToAPeerThatClosesAtOnce) {
  {
    TMonitorAgent agent;
    agent.Register("closed at once", 0, nullptr);
    for (int i = 0; i < 5; ++i) {
      const int peer =
          listener_.Accept(std::chrono::milliseconds(TMonitorAgent::kReconnectIntervalMs) + 3s);
      ASSERT_GE(peer, 0) << "no reconnect after " << i << " drops";
      ::close(peer);
    }
  }
}

// A child forked after Register has none of the agent's threads: the agent
// counts as stopped there, its calls do nothing, and exit does not wait for
// threads that only the parent has.
TEST(MonitorAgentProcess, ChildForkedAfterRegisterExits) {
  TLoopbackSocket closed;
  const std::string port = std::to_string(closed.Port());
  EXPECT_FALSE(MonitorAgent().Registered());
  const int result = RunInChild(
      [&] {
        SetCommandLineArguments({"MONITORPORT:" + port, "MONITORHEARTBEAT:0"});
        MonitorAgent().Register("forking parent", 0, nullptr);
        MonitorAgent().SetStatus(2);
        TTestChild child([] {
          MonitorAgent().SetStatus(3);
          MonitorAgent().QueueAlert(u"ovAppChild");
          const bool quiet =
              MonitorAgent().QueuedMessages().empty() && !MonitorAgent().WaitForDrain(10);
          std::exit(quiet ? 0 : 1);  // runs the exit handlers, the agent's included
          return 2;
        });
        const int code = child.Wait(10s);
        // The parent's agent works on.
        const bool parentWorks = MonitorAgent().SetVariable(u"ovAppAfterFork", u"1");
        MonitorAgent().Shutdown();
        return code == 0 && parentWorks ? 0 : (code == -1000 ? 3 : 4);
      },
      30s);
  EXPECT_EQ(result, 0) << "3: the child hung in exit";
}

// Daemons fork before they register: the process-wide agent, made before
// main, must work in the child, since its threads start only at Register.
TEST(MonitorAgentProcess, WorksInAChildForkedBeforeRegister) {
  TestListener listener;
  const std::string port = std::to_string(listener.Port());
  EXPECT_FALSE(MonitorAgent().Registered());

  TTestChild child([&] {
    SetCommandLineArguments({"MONITORPORT:" + port, "MONITORHEARTBEAT:0"});
    MonitorAgent().Register("forked", 0, nullptr);
    const bool named =
        MonitorAgent().InstanceName() == "ovMonitorAgent_test(" + std::to_string(::getpid()) + ")";
    const bool connected = WaitUntil([] { return MonitorAgent().IsConnected(); });
    MonitorAgent().Shutdown();
    return named && connected ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(20s), 0);
}

}  // namespace
