// The stand-in service as a process, driven by raw peers over real sockets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "agent/ovLoginDigest.h"
#include "monitorsvc/ovSvcTestSupport.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

using namespace std::chrono_literals;

// The secret the tests install; not the built-in one.
const std::string kSecret(
    "\x80\x81\x9F\xA0"
    "ABCD",
    8);
// The registry form of kSecret, one comma-separated hex byte per byte of it, as a REGEDIT4 hex:
// value takes it; the two constants must be changed together.
const char kSecretHex[] = "80,81,9f,a0,41,42,43,44";

// Empty when OV_SVC_PROGRAM is unset, which SetUp and RefusesBadOptions assert against before
// launching anything.
std::string Program() {
  const char* path = std::getenv("OV_SVC_PROGRAM");
  return path != nullptr ? path : "";
}

// Values go in verbatim, with no escaping, so callers can pass entities such as &#10; on purpose.
// For example, Packet("alert", "ovAppStatusEvent") ends in <packet type="alert"
// subtype="ovAppStatusEvent"/>, and with children the root is closed by </packet> instead.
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
  // A body that does not parse has no root, which gives "" rather than a lookup on an empty
  // document.
  if (!xml.GoToRoot()) {
    return "";
  }
  // The child is looked up under the root only; its wide text is turned into UTF-8 for comparison
  // with plain strings.
  return WideToUtf8(xml.ElementText(name).Value);
}

// The port the service reports in its output, or 0.
uint16_t PortFromOutput(const std::string& path) {
  // Used where the event file cannot be written, so the port cannot come from a listening event
  // and is read from the service's standard output instead.
  const std::string output = ReadTextFile(path);
  const std::string marker = "listening on 127.0.0.1:";
  const auto at = output.find(marker);
  // atoi stops at the first non-digit, so any text after the port number is ignored.
  return at == std::string::npos
             ? 0
             : static_cast<uint16_t>(std::atoi(output.c_str() + at + marker.size()));
}

// Each test gets its own temporary folder with an empty event file; Start then writes the
// registry, launches the program with its environment and waits for readiness, and TearDown kills
// whatever is still running.
class MonitorSvcProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Program().empty()) << "OV_SVC_PROGRAM not set";
    ASSERT_FALSE(Dir.Path().empty());
    EventsPath = Dir / "events.jsonl";
    // Created empty before the service starts, so the file exists before the follower opens it.
    WriteTextFile(EventsPath, "");
  }

  // Starts the service with the given extra arguments and waits until it is
  // ready; gives the port it listens on (0 on failure).
  uint16_t Start(std::vector<std::string> extra, const std::string& serverPort = "") {
    // The REGEDIT4 text named by OVMONITOR_REGISTRY: the test secret as a hex value, plus
    // ServerPort as a string value only when a port is given.
    std::string registry = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n";
    registry += std::string("\"LoginSecret\"=hex:") + kSecretHex + "\n";
    if (!serverPort.empty()) {
      registry += "\"ServerPort\"=\"" + serverPort + "\"\n";
    }
    WriteTextFile(Dir / "registry.reg", registry);
    // Made before the program, so NOTIFY_SOCKET already names a bound path when the service sends
    // its first notification.
    Notify = std::make_unique<TNotifySocket>(Dir / "notify");
    std::vector<std::string> args = {Program(), "--events", EventsPath, "--config",
                                     Dir / "ovMonitor.dat"};
    // Extra arguments come after the fixed ones, so a test's --port or --login-timeout follows
    // --config.
    args.insert(args.end(), extra.begin(), extra.end());
    Service = std::make_unique<TProgram>(
        args,
        std::vector<std::string>{"OVMONITOR_REGISTRY=" + (Dir / "registry.reg"),
                                 "NOTIFY_SOCKET=" + Notify->Path()},
        Dir / "stdout.txt");
    Events = std::make_unique<TEventFollower>(EventsPath);
    // Only the first notification is checked; if it is missing or lacks READY=1, the failure is
    // recorded with the service's output and 0 lets callers stop on ASSERT_NE(port, 0).
    const auto ready = Notify->Receive();
    if (!ready || ready->find("READY=1") == std::string::npos) {
      ADD_FAILURE() << "no READY=1; output:\n" << ReadTextFile(Dir / "stdout.txt");
      return 0;
    }
    const auto listening = Events->WaitForEvent("listening");
    // With --port 0 this is the port the system chose, taken from the listening event's port
    // field.
    return listening ? static_cast<uint16_t>(std::stoi(*JsonField(*listening, "port"))) : 0;
  }

  // Reads the greeting and gives the uid it carries.
  std::string Greeting(TRawPeer& peer) {
    // The first frame after connecting must be the serverinfo greeting; its uid is what
    // LoginPacket digests with the secret, and "" comes back when no frame arrives.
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
    // The digest of the secret and the greeting's uid travels as the packet's subtype; app is
    // inserted raw, like every Packet value.
    return Packet("login", WideToUtf8(LoginDigest(secret, Utf8ToWide(uid))),
                  "<appname>" + app + "</appname><apptype>3</apptype>");
  }

  void TearDown() override {
    // Tests that already waited for the exit leave nothing to kill.
    if (Service && Service->Running()) {
      Service->Kill();
    }
  }

  // Members are destroyed in reverse order, so the follower, the program and the socket go before
  // the folder that holds their files.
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
  // The greeting is read before waiting for the connect event, so the connection is fully set up
  // when SIGTERM arrives.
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
  // Exit status 0 is what a clean stop on SIGTERM must give.
  EXPECT_EQ(Service->Wait(), 0);
  EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(MonitorSvcProcess, ListensOnTheServerPortSetting) {
  const uint16_t chosen = FreePort();
  // No --port argument, so the port can come only from the registry's ServerPort value.
  const uint16_t port = Start({}, std::to_string(chosen));
  EXPECT_EQ(port, chosen);
  TRawPeer peer(chosen);
  ASSERT_TRUE(peer.Connected());
  // The uid is checked only for its length, 38 bytes.
  EXPECT_EQ(Greeting(peer).size(), 38u);
}

TEST_F(MonitorSvcProcess, BelievesOnlyLoggedInPeersAndAppliesHeldPackets) {
  const uint16_t port = Start({"--port", "0"});
  ASSERT_NE(port, 0);

  TRawPeer good(port);
  const std::string uid = Greeting(good);
  // Both packets are sent before the login, so the service must hold them until the login
  // succeeds.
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
  // Next rather than WaitForEvent: the held status and alert must be the very next events after
  // the login, in the order sent.
  auto status = Events->Next();
  ASSERT_TRUE(status);
  EXPECT_TRUE(IsEvent(*status, "status")) << *status;
  EXPECT_EQ(JsonField(*status, "app"), "good(1)");
  EXPECT_EQ(JsonField(*status, "value"), "1");
  auto alert = Events->Next();
  ASSERT_TRUE(alert);
  EXPECT_TRUE(IsEvent(*alert, "alert")) << *alert;

  {
    // Scoped so the wrong peer's connection closes at the end of the block, which is when its
    // refused packets are counted.
    TRawPeer wrong(port);
    const std::string otherUid = Greeting(wrong);
    EXPECT_NE(otherUid, uid);
    // The wrong secret has the same length as kSecret, so only its bytes differ.
    ASSERT_TRUE(wrong.SendXml(LoginPacket("8 bytes!", otherUid, "good(1)")));
    ASSERT_TRUE(wrong.SendXml(Packet("status", "", "<ovAppStatus>3</ovAppStatus>")));
    const auto refusal = wrong.ReadFrame();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(ChildText(*refusal, u"success"), "0");
    login = Events->WaitForEvent("login");
    ASSERT_TRUE(login);
    EXPECT_EQ(JsonField(*login, "success"), "false");
  }
  // What the refused peer sent is counted when its connection ends.
  const auto refused = Events->WaitForEvent("refused");
  ASSERT_TRUE(refused);
  // One packet: the status sent after the failed login; the login itself is answered, not counted.
  EXPECT_EQ(JsonField(*refused, "count"), "1");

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
  // &#10; parses to a line break inside the application name.
  ASSERT_TRUE(peer.SendXml(LoginPacket(kSecret, uid, "app&#10;state forged(1)")));
  ASSERT_TRUE(peer.SendXml(Packet("status", "", "<ovAppName>x&#10;state forged: y</ovAppName>")));
  // Waiting for the status event makes sure the variable is stored before the dump is asked for.
  ASSERT_TRUE(Events->WaitForEvent("status"));

  Service->Signal(SIGUSR1);
  ASSERT_TRUE(Events->WaitForEvent("state"));
  std::istringstream output(ReadTextFile(Dir / "stdout.txt"));
  int stateLines = 0;
  for (std::string line; std::getline(output, line);) {
    // No line of the output may start with the forged text, in the name's line or in the value's.
    EXPECT_NE(line.rfind("state forged", 0), 0u) << line;
    stateLines += line.rfind("state ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(stateLines, 2);  // the application's line and its variable's
}

TEST_F(MonitorSvcProcess, BadPeersCostTheirConnectionOnly) {
  // The case that sends nothing expects its connection closed, which here can rest only on the
  // --login-timeout given.
  const uint16_t port = Start({"--port", "0", "--login-timeout", "300"});
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case runs on a fresh connection after the greeting, so one bad peer cannot affect the
  // next.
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

// Peers without the secret cannot fill the output or the event file:
// connections that never log in, and a refused login kept open, flooding.
TEST_F(MonitorSvcProcess, PeersWithoutTheSecretCostLittleOutput) {
  // A long login timeout keeps the waiting peers open for the whole test.
  const uint16_t port = Start({"--port", "0", "--login-timeout", "60000"});
  ASSERT_NE(port, 0);
  std::string flood;
  // 2000 framed status packets in one buffer, sent as raw bytes so no reply is awaited.
  for (int i = 0; i < 2000; ++i) {
    flood += EncodeSvcFrame(
        Packet("status", "", "<ovAppCounter>" + std::to_string(i) + "</ovAppCounter>"));
  }
  std::vector<std::unique_ptr<TRawPeer>> waiting;
  // Eight peers that never log in, each with 2000 held packets: 16,000 in all.
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<TRawPeer>(port));
    Greeting(*waiting.back());
    ASSERT_TRUE(waiting.back()->SendBytes(flood));
  }
  // A wrong login, its refusal read, then ten floods: 10 × 2000 = 20,000 refused packets.
  auto refused = std::make_unique<TRawPeer>(port);
  const std::string uid = Greeting(*refused);
  ASSERT_TRUE(refused->SendXml(LoginPacket("8 bytes!", uid, "intruder(1)")));
  ASSERT_TRUE(refused->ReadFrame());
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(refused->SendBytes(flood));
  }
  // A well-behaved peer is still served meanwhile; its login marks the end.
  TRawPeer good(port);
  const std::string goodUid = Greeting(good);
  ASSERT_TRUE(good.SendXml(LoginPacket(kSecret, goodUid, "good(2)")));
  const auto answer = good.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ChildText(*answer, u"success"), "1");
  // Closing the waiting peers drops their held packets; closing the refused one emits its refused
  // count.
  waiting.clear();
  refused.reset();  // closed: the summaries follow
  const auto count = Events->WaitForEvent("refused");
  ASSERT_TRUE(count);
  // 10 × 2000 packets after the refusal; the login packet is not among them.
  EXPECT_EQ(JsonField(*count, "count"), "20000");

  const std::string output = ReadTextFile(Dir / "stdout.txt");
  // 16,000 held plus 20,000 refused make the 36,000 packets, which must leave only summary lines
  // behind.
  EXPECT_LT(output.size(), 100000u) << "36,000 packets without a login flooded the output";
  EXPECT_LT(ReadTextFile(EventsPath).size(), 20000u);
  EXPECT_NE(output.find("20000 packets refused without a valid login"), std::string::npos);
  // Each waiting peer's 2000 held packets are dropped with one line when it closes.
  EXPECT_NE(output.find("dropping 2000 packets held before a login"), std::string::npos);
}

// Hostile peers all at once: 330 connections that never log in (more than
// the service keeps open), some announcing a 16 MiB frame and sending nothing
// more, the rest sending and reading nothing.
// The service's memory stays bounded and a well-behaved agent is served.
TEST_F(MonitorSvcProcess, ServesAnAgentAmidHundredsOfHostileConnections) {
  const uint16_t port = Start({"--port", "0"});
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<TRawPeer>> hostile;
  // Every tenth peer (i = 0, 10, …, 320, so 33 of them) announces a frame and sends nothing more;
  // SendBytes results are not checked.
  for (int i = 0; i < 330; ++i) {
    hostile.push_back(std::make_unique<TRawPeer>(port));
    if (i % 10 == 0) {
      hostile.back()->SendBytes(std::string("\0\0\0\x01", 4));  // 16 MiB announced
    }
  }
  // Connected after all 330 hostile peers, yet it must still get its greeting and login answer.
  TRawPeer good(port);
  const std::string uid = Greeting(good);
  ASSERT_TRUE(good.SendXml(LoginPacket(kSecret, uid, "good(3)")));
  const auto answer = good.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ChildText(*answer, u"success"), "1");
  ASSERT_TRUE(good.SendXml(Packet("status", "", "<ovAppStatus>2</ovAppStatus>")));
  // Waits until this peer's status is applied before measuring memory.
  EXPECT_TRUE(Events->WaitFor([](const std::string& line) {
    return IsEvent(line, "status") && JsonField(line, "app") == "good(3)";
  }));
  std::istringstream status(ReadTextFile("/proc/" + std::to_string(Service->Pid()) + "/status"));
  long rss = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // VmRSS is given in kB; atol skips the spaces after the six-character "VmRSS:" label.
      rss = std::atol(line.c_str() + 6);
    }
  }
  EXPECT_GT(rss, 0);
  // 64 × 1024 KiB, a 64 MiB bound on resident memory.
  EXPECT_LT(rss, 64 * 1024) << "KiB resident";
  std::printf("service resident memory amid 330 hostile connections: %ld KiB\n", rss);
}

// The state dump tells connected applications from disconnected ones and
// says when each was last seen.
TEST_F(MonitorSvcProcess, StateDumpMarksDisconnectedApplications) {
  // gone(1) logs in and disconnects before the dump; here(2) is still connected when SIGUSR1
  // arrives.
  const uint16_t port = Start({"--port", "0"});
  ASSERT_NE(port, 0);
  for (const char* app : {"gone(1)", "here(2)"}) {
    auto peer = std::make_unique<TRawPeer>(port);
    const std::string uid = Greeting(*peer);
    ASSERT_TRUE(peer->SendXml(LoginPacket(kSecret, uid, app)));
    ASSERT_TRUE(peer->ReadFrame());
    if (std::string(app) == "gone(1)") {
      peer.reset();
      ASSERT_TRUE(Events->WaitForEvent("disconnect"));
    } else {
      Service->Signal(SIGUSR1);
      ASSERT_TRUE(Events->WaitForEvent("state"));
      // Two state events are awaited for the one signal before the output is read.
      ASSERT_TRUE(Events->WaitForEvent("state"));
    }
  }
  const std::string output = ReadTextFile(Dir / "stdout.txt");
  // Only "last seen 20" is matched, so any time stamp that begins with 20 passes.
  EXPECT_NE(output.find("state \"gone(1)\": disconnected, last seen 20"), std::string::npos)
      << output;
  EXPECT_NE(output.find("state \"here(2)\": connected, last seen 20"), std::string::npos) << output;
}

// Out of descriptors, the listening socket stays readable: the service must
// neither spin nor leave new peers hanging.
TEST_F(MonitorSvcProcess, OutOfDescriptorsRefusesNewPeersAtOnce) {
  // prlimit caps the service's open descriptors at 24, fewer than the 30 peers that follow.
  const std::string prlimit = "/usr/bin/prlimit";
  if (::access(prlimit.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no prlimit";
  }
  // The same registry as Start writes, repeated because Start cannot put prlimit in front of the
  // program.
  std::string registry = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n";
  registry += std::string("\"LoginSecret\"=hex:") + kSecretHex + "\n";
  WriteTextFile(Dir / "registry.reg", registry);
  Notify = std::make_unique<TNotifySocket>(Dir / "notify");
  Service = std::make_unique<TProgram>(
      std::vector<std::string>{prlimit, "--nofile=24", "--", Program(), "--events", EventsPath,
                               "--config", Dir / "ovMonitor.dat", "--port", "0", "--login-timeout",
                               "60000"},
      std::vector<std::string>{"OVMONITOR_REGISTRY=" + (Dir / "registry.reg"),
                               "NOTIFY_SOCKET=" + Notify->Path()},
      Dir / "stdout.txt");
  Events = std::make_unique<TEventFollower>(EventsPath);
  // Readiness is taken from the listening event here; the notify socket exists only so
  // NOTIFY_SOCKET is valid.
  const auto listening = Events->WaitForEvent("listening");
  ASSERT_TRUE(listening) << ReadTextFile(Dir / "stdout.txt");
  const auto port = static_cast<uint16_t>(std::stoi(*JsonField(*listening, "port")));

  std::vector<std::unique_ptr<TRawPeer>> peers;
  int greeted = 0;
  int closed = 0;
  // Each peer must be greeted within 2 s or see its connection closed within 100 ms; one that does
  // neither counts as hanging.
  for (int i = 0; i < 30; ++i) {
    peers.push_back(std::make_unique<TRawPeer>(port));
    if (peers.back()->ReadFrame(2s)) {
      ++greeted;
    } else if (peers.back()->WaitClosed(100ms)) {
      ++closed;
    }
  }
  EXPECT_GT(greeted, 0);
  EXPECT_GT(closed, 0);
  EXPECT_EQ(greeted + closed, 30) << "peers left hanging";

  // Idle with the descriptors used up: it waits instead of spinning.
  auto cpuTicks = [&] {
    std::istringstream stat(ReadTextFile("/proc/" + std::to_string(Service->Pid()) + "/stat"));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i >= 14) {
        ticks += std::stol(field);
      }
    }
    return ticks;
  };
  const long before = cpuTicks();
  ::poll(nullptr, 0, 1000);
  // Under half a second of CPU during that one-second sleep.
  EXPECT_LT(cpuTicks() - before, ::sysconf(_SC_CLK_TCK) / 2) << "the service spins";
  EXPECT_TRUE(Service->Running());
}

// A failed write to the event file is reported (standard error and the
// systemd status) and retried; SIGHUP reopens the file, so rotation works.
TEST_F(MonitorSvcProcess, EventFileFailureIsReportedAndHangupReopens) {
  const std::string link = Dir / "events-link.jsonl";
  // /dev/full makes every write through the link fail, while the service opens its event file by
  // the link's path.
  ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
  std::string registry = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n";
  registry += std::string("\"LoginSecret\"=hex:") + kSecretHex + "\n";
  WriteTextFile(Dir / "registry.reg", registry);
  Notify = std::make_unique<TNotifySocket>(Dir / "notify");
  Service = std::make_unique<TProgram>(
      std::vector<std::string>{Program(), "--events", link, "--config", Dir / "ovMonitor.dat",
                               "--port", "0"},
      std::vector<std::string>{"OVMONITOR_REGISTRY=" + (Dir / "registry.reg"),
                               "NOTIFY_SOCKET=" + Notify->Path()},
      Dir / "stdout.txt");
  std::string notes;
  // Notifications are gathered until READY=1, and the STATUS report must be among them.
  while (notes.find("READY=1") == std::string::npos) {
    const auto note = Notify->Receive();
    ASSERT_TRUE(note) << notes;
    notes += *note + "\n";
  }
  EXPECT_NE(notes.find("STATUS=cannot write the event file"), std::string::npos) << notes;

  // Rotated: the path now names a working file, and SIGHUP reopens it.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  WriteTextFile(link, "");
  Events = std::make_unique<TEventFollower>(link);
  Service->Signal(SIGHUP);
  std::optional<std::string> connect;
  // Up to 50 tries of 200 ms each; each loop opens a connection whose peer closes at the end of
  // the iteration, until a connect event shows up in the reopened file.
  for (int attempt = 0; attempt < 50 && !connect; ++attempt) {
    TRawPeer peer(PortFromOutput(Dir / "stdout.txt"));
    connect = Events->WaitForEvent("connect", 200ms);
  }
  EXPECT_TRUE(connect) << "no event after the reopen";
  EXPECT_TRUE(Service->Running());
  // Told right after the first line that went out again.
  EXPECT_TRUE(WaitUntil([&] {
    return ReadTextFile(Dir / "stdout.txt").find("is written again") != std::string::npos;
  }));
  const std::string output = ReadTextFile(Dir / "stdout.txt");
  std::size_t reports = 0;
  // Counts every occurrence; the failure must be reported once, not once per failed write.
  for (std::size_t at = output.find("cannot write the event file"); at != std::string::npos;
       at = output.find("cannot write the event file", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << output;
}

// Each bad option is given alone, followed by "x", and must make the program exit with status 2.
TEST(MonitorSvcOptions, RefusesBadOptions) {
  ASSERT_FALSE(Program().empty());
  TTempFolder dir;
  for (const char* bad : {"--port=1", "--port", "--bogus", "--login-timeout"}) {
    TProgram service({Program(), bad, "x"}, {}, dir / "out.txt");
    EXPECT_EQ(service.Wait(), 2) << bad;
  }
}

}  // namespace
