// The stand-in service as a process, driven by raw peers over real sockets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "agent/ovLoginDigest.h"
#include "monitorsvc/ovSvcTestSupport.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

// The secret the tests install; not the built-in one.
const std::string kSecret(
    "\x80\x81\x9F\xA0"
    "ABCD",
    8);
const char kSecretHex[] = "80,81,9f,a0,41,42,43,44";

std::string Program() {
  const char* path = std::getenv("OV_SVC_PROGRAM");
  return path != nullptr ? path : "";
}

std::string Packet(const std::string& type, const std::string& subtype,
                   const std::string& children = "") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<packet type=\"" + type + "\"";
  if (!subtype.empty()) {
    xml += " subtype=\"" + subtype + "\"";
  }
  return xml + (children.empty() ? "/>" : ">" + children + "</packet>");
}

// Text of a child of a packet's root, or "" when the body does not parse.
std::string ChildText(const std::string& body, const std::u16string& name) {
  TXMLUnicode xml;
  xml.LoadFromMemory(body.data(), static_cast<int64_t>(body.size()));
  if (!xml.GoToRoot()) {
    return "";
  }
  return WideToUtf8(xml.ElementText(name).Value);
}

class MonitorSvcProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Program().empty()) << "OV_SVC_PROGRAM not set";
    ASSERT_FALSE(Dir.Path().empty());
    EventsPath = Dir / "events.jsonl";
    WriteTextFile(EventsPath, "");
  }

  // Starts the service with the given extra arguments and waits until it is
  // ready; gives the port it listens on (0 on failure).
  uint16_t Start(std::vector<std::string> extra, const std::string& serverPort = "") {
    std::string registry = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n";
    registry += std::string("\"LoginSecret\"=hex:") + kSecretHex + "\n";
    if (!serverPort.empty()) {
      registry += "\"ServerPort\"=\"" + serverPort + "\"\n";
    }
    WriteTextFile(Dir / "registry.reg", registry);
    Notify = std::make_unique<TNotifySocket>(Dir / "notify");
    std::vector<std::string> args = {Program(), "--events", EventsPath, "--config",
                                     Dir / "ovMonitor.dat"};
    args.insert(args.end(), extra.begin(), extra.end());
    Service = std::make_unique<TProgram>(
        args,
        std::vector<std::string>{"OVMONITOR_REGISTRY=" + (Dir / "registry.reg"),
                                 "NOTIFY_SOCKET=" + Notify->Path()},
        Dir / "stdout.txt");
    Events = std::make_unique<TEventFollower>(EventsPath);
    const auto ready = Notify->Receive();
    if (!ready || ready->find("READY=1") == std::string::npos) {
      ADD_FAILURE() << "no READY=1; output:\n" << ReadTextFile(Dir / "stdout.txt");
      return 0;
    }
    const auto listening = Events->WaitForEvent("listening");
    return listening ? static_cast<uint16_t>(std::stoi(*JsonField(*listening, "port"))) : 0;
  }

  // Reads the greeting and gives the uid it carries.
  std::string Greeting(TRawPeer& peer) {
    const auto info = peer.ReadFrame();
    EXPECT_TRUE(info.has_value());
    if (!info) {
      return "";
    }
    EXPECT_NE(info->find("type=\"serverinfo\""), std::string::npos) << *info;
    EXPECT_EQ(ChildText(*info, u"protocolversion"), "1");
    EXPECT_FALSE(ChildText(*info, u"version").empty());
    return ChildText(*info, u"uid");
  }

  std::string LoginPacket(const std::string& secret, const std::string& uid,
                          const std::string& app) {
    return Packet("login", WideToUtf8(LoginDigest(secret, Utf8ToWide(uid))),
                  "<appname>" + app + "</appname><apptype>3</apptype>");
  }

  void TearDown() override {
    if (Service && Service->Running()) {
      Service->Kill();
    }
  }

  TTempFolder Dir;
  std::string EventsPath;
  std::unique_ptr<TNotifySocket> Notify;
  std::unique_ptr<TProgram> Service;
  std::unique_ptr<TEventFollower> Events;
};

TEST_F(MonitorSvcProcess, ReadyOnListeningAndStopsCleanlyOnSigterm) {
  const uint16_t port = Start({"--port", "0"});
  ASSERT_NE(port, 0);
  TRawPeer peer(port);
  ASSERT_TRUE(peer.Connected());
  Greeting(peer);
  ASSERT_TRUE(Events->WaitForEvent("connect"));

  Service->Signal(SIGTERM);
  const auto stopping = Notify->Receive();
  ASSERT_TRUE(stopping);
  EXPECT_NE(stopping->find("STOPPING=1"), std::string::npos);
  const auto gone = Events->WaitForEvent("disconnect");
  ASSERT_TRUE(gone);
  EXPECT_EQ(JsonField(*gone, "reason"), "service stopping");
  EXPECT_TRUE(Events->WaitForEvent("stopped"));
  EXPECT_EQ(Service->Wait(), 0);
  EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(MonitorSvcProcess, ListensOnTheServerPortSetting) {
  const uint16_t chosen = FreePort();
  const uint16_t port = Start({}, std::to_string(chosen));
  EXPECT_EQ(port, chosen);
  TRawPeer peer(chosen);
  ASSERT_TRUE(peer.Connected());
  EXPECT_EQ(Greeting(peer).size(), 38u);
}

TEST_F(MonitorSvcProcess, BelievesOnlyLoggedInPeersAndAppliesHeldPackets) {
  const uint16_t port = Start({"--port", "0"});
  ASSERT_NE(port, 0);

  TRawPeer good(port);
  const std::string uid = Greeting(good);
  ASSERT_TRUE(good.SendXml(Packet("status", "", "<ovAppStatus>1</ovAppStatus>")));
  ASSERT_TRUE(good.SendXml(Packet("alert", "ovAppStatusEvent")));
  ASSERT_TRUE(good.SendXml(LoginPacket(kSecret, uid, "good(1)")));
  const auto answer = good.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("subtype=\"login\""), std::string::npos);
  EXPECT_EQ(ChildText(*answer, u"success"), "1");
  auto login = Events->WaitForEvent("login");
  ASSERT_TRUE(login);
  EXPECT_EQ(JsonField(*login, "success"), "true");
  auto status = Events->Next();
  ASSERT_TRUE(status);
  EXPECT_TRUE(IsEvent(*status, "status")) << *status;
  EXPECT_EQ(JsonField(*status, "app"), "good(1)");
  EXPECT_EQ(JsonField(*status, "value"), "1");
  auto alert = Events->Next();
  ASSERT_TRUE(alert);
  EXPECT_TRUE(IsEvent(*alert, "alert")) << *alert;

  TRawPeer wrong(port);
  const std::string otherUid = Greeting(wrong);
  EXPECT_NE(otherUid, uid);
  ASSERT_TRUE(wrong.SendXml(LoginPacket("8 bytes!", otherUid, "good(1)")));
  ASSERT_TRUE(wrong.SendXml(Packet("status", "", "<ovAppStatus>3</ovAppStatus>")));
  const auto refusal = wrong.ReadFrame();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(ChildText(*refusal, u"success"), "0");
  login = Events->WaitForEvent("login");
  ASSERT_TRUE(login);
  EXPECT_EQ(JsonField(*login, "success"), "false");
  const auto refused = Events->WaitForEvent("refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(JsonField(*refused, "value"), "3");

  // The refused peer did not change the application's state.
  Service->Signal(SIGUSR1);
  const auto state = Events->WaitForEvent("state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("\"ovAppStatus\":\"1\""), std::string::npos) << *state;
}

// The state dump prints what logged-in peers sent; a line break in a name or
// value must not let them write lines of their own.
TEST_F(MonitorSvcProcess, StateDumpKeepsEachVariableOnOneLine) {
  const uint16_t port = Start({"--port", "0"});
  ASSERT_NE(port, 0);
  TRawPeer peer(port);
  const std::string uid = Greeting(peer);
  ASSERT_TRUE(peer.SendXml(LoginPacket(kSecret, uid, "app&#10;state forged(1)")));
  ASSERT_TRUE(peer.SendXml(Packet("status", "", "<ovAppName>x&#10;state forged: y</ovAppName>")));
  ASSERT_TRUE(Events->WaitForEvent("status"));

  Service->Signal(SIGUSR1);
  ASSERT_TRUE(Events->WaitForEvent("state"));
  std::istringstream output(ReadTextFile(Dir / "stdout.txt"));
  int stateLines = 0;
  for (std::string line; std::getline(output, line);) {
    EXPECT_NE(line.rfind("state forged", 0), 0u) << line;
    stateLines += line.rfind("state ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(stateLines, 1);
}

TEST_F(MonitorSvcProcess, BadPeersCostTheirConnectionOnly) {
  const uint16_t port = Start({"--port", "0", "--login-timeout", "300"});
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"huge length", std::string("\xFF\xFF\xFF\x7F", 4)},
      {"raw stream", std::string("\x10\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 12)},
      {"nothing at all", ""},
      {"garbage that frames as nothing", std::string(64, '\xFF')},
  };
  for (const auto& c : cases) {
    TRawPeer peer(port);
    ASSERT_TRUE(peer.Connected()) << c.what;
    Greeting(peer);
    if (!c.bytes.empty()) {
      ASSERT_TRUE(peer.SendBytes(c.bytes)) << c.what;
    }
    EXPECT_TRUE(peer.WaitClosed()) << c.what;
  }
  // Still serving.
  TRawPeer after(port);
  const std::string uid = Greeting(after);
  ASSERT_TRUE(after.SendXml(LoginPacket(kSecret, uid, "after(2)")));
  const auto answer = after.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ChildText(*answer, u"success"), "1");
  EXPECT_TRUE(Service->Running());
}

TEST(MonitorSvcOptions, RefusesBadOptions) {
  ASSERT_FALSE(Program().empty());
  TTempFolder dir;
  for (const char* bad : {"--port=1", "--port", "--bogus", "--login-timeout"}) {
    TProgram service({Program(), bad, "x"}, {}, dir / "out.txt");
    EXPECT_EQ(service.Wait(), 2) << bad;
  }
}

}  // namespace
