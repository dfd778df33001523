#include "agent/ovMonitorAgent.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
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

// A loopback port that refuses connections: bound, never listening.
class TClosedPort {
 public:
  TClosedPort() {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
  }
  ~TClosedPort() { ::close(Fd_); }
  uint16_t Port = 0;

 private:
  int Fd_ = -1;
};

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
    SetCommandLineArguments({"MONITORPORT:" + std::to_string(Closed.Port), "MONITORHEARTBEAT:0"});
  }
  void TearDown() override { SetCommandLineArguments({}); }

  TClosedPort Closed;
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

std::string ServerInfoFrame(std::u16string_view type, int32_t protocol, std::u16string_view uid) {
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", type);
  xml.WriteString(u"version", u"9.9 build 1");
  xml.WriteInteger(u"protocolversion", protocol);
  xml.WriteString(u"uid", uid);
  std::string body;
  xml.SaveToStream(body);
  std::string frame;
  for (uint32_t value : {static_cast<uint32_t>(8 + body.size()),
                         static_cast<uint32_t>(body.size()), 0u}) {
    for (int i = 0; i < 4; ++i) {
      frame += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  }
  return frame + body;
}

// The next packet the agent sends on `fd`, or nullptr when none came.
std::unique_ptr<TXMLUnicode> ReadPacket(int fd) {
  const std::string length = ReadBytes(fd, 4);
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

// The service speaks first; the agent logs in only in answer to a
// "serverinfo" of exactly that type and of protocol 1, with the digest of
// that packet's uid, its instance name and its kinds in ascending order.
TEST(MonitorAgentHandshake, LogsInOnlyToAnExactServerInfoOfProtocolOne) {
  TestListener listener;
  SetCommandLineArguments({"MONITORPORT:" + std::to_string(listener.Port()), "MONITORHEARTBEAT:0"});
  {
    TMonitorAgent agent;
    agent.Register("handshake", 0x09, nullptr);
    const int peer = listener.Accept();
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
    const std::vector<std::u16string> expected = {
        u"appname=" + Utf8ToWide(agent.InstanceName()), u"apptype=0", u"apptype=3"};
    EXPECT_EQ(children, expected);
    EXPECT_EQ(agent.ServerVersion(), u"9.9 build 1");
    ::close(peer);
  }
  SetCommandLineArguments({});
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
