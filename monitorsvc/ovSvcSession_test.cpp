/*
 * Drives TSvcSession the way an agent would: it builds login, status and alert frames, feeds them
 * to HandleFrame and parses the frames the session sends back. TCapture keeps every line, event
 * and monitor report in order so tests can compare them exactly. The SvcSession fixture gives a
 * session with id 7 a table and a capture of its own, and Greet must run before any login because
 * the digest is computed over the uid it returns. The tests cover holding before login, refused
 * logins, escaping of peer text, the holding bounds, garbage frames, rate limiting and the table's
 * retention.
 */
#include "monitorsvc/ovSvcSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/ovLoginDigest.h"
#include "platform/text/ovText.h"
#include "xml/hvXMLUnicode.h"

namespace {

// The 8-byte shared secret that every session in these tests is built with.
const std::string kSecret("\x11\x92\x33\xA4\x55\x06\x77\xE8", 8);

class TCapture : public TSvcOutput {
 public:
  void Print(const std::string& line) override { Lines.push_back(line); }
  // Keeps each event's rendered JSON text, so expectations are plain strings.
  void Event(TJsonLine event) override { Events.push_back(event.Text()); }
  void AppLoggedIn(int64_t connection, const std::string& app) override {
    Reports.push_back("login " + std::to_string(connection) + " " + app);
  }
  void AppVariable(int64_t connection, const std::string& name, const std::string& value) override {
    Reports.push_back("variable " + std::to_string(connection) + " " + name + "=" + value);
  }
  void AppAlert(int64_t connection, const std::string& name) override {
    Reports.push_back("alert " + std::to_string(connection) + " " + name);
  }
  void AppClosed(int64_t connection) override {
    Reports.push_back("closed " + std::to_string(connection));
  }
  std::vector<std::string> Lines;
  std::vector<std::string> Events;
  std::vector<std::string> Reports;  // what monitors of the applications hear
};

// Parses the frames of `wire` (as the agent would read them).
std::vector<std::unique_ptr<TXMLUnicode>> Packets(const std::string& wire) {
  // A reader with a 1 MiB limit; each frame it yields is loaded into its own document.
  TSvcFrameReader reader(1 << 20);
  std::vector<TSvcFrame> frames;
  EXPECT_TRUE(reader.Feed(wire.data(), wire.size(), frames));
  std::vector<std::unique_ptr<TXMLUnicode>> packets;
  for (const auto& frame : frames) {
    auto xml = std::make_unique<TXMLUnicode>();
    xml->LoadFromMemory(frame.Xml.data(), static_cast<int64_t>(frame.Xml.size()));
    packets.push_back(std::move(xml));
  }
  return packets;
}

TSvcFrame Frame(TXMLUnicode& xml) {
  std::string body;
  xml.SaveToStream(body);
  // The frame's second field is left empty; only the XML body matters here.
  return TSvcFrame{body, {}};
}

TSvcFrame Status(const std::u16string& name, const std::u16string& value) {
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", u"status");
  // One child element per status frame, named by the variable, with the value as its text.
  xml.WriteString(name, value);
  return Frame(xml);
}

TSvcFrame Alert(const std::u16string& event) {
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", u"alert");
  // The event name goes in the subtype attribute, where HandleFrame reads it.
  xml.SetAttribute(u"subtype", event);
  return Frame(xml);
}

TSvcFrame Login(const std::u16string& digest, const std::u16string& app,
                std::vector<int> types = {}) {
  TXMLUnicode xml;
  xml.OpenElement(u"packet");
  xml.SetAttribute(u"type", u"login");
  xml.SetAttribute(u"subtype", digest);
  xml.WriteString(u"appname", app);
  for (int type : types) {
    xml.WriteInteger(u"apptype", type);
  }
  return Frame(xml);
}

class SvcSession : public ::testing::Test {
 protected:
  // Default TSvcLimits, so the burst of 200 lines and the rate of 50 a second apply.
  SvcSession() : Session(7, "127.0.0.1:5000", kSecret, u"6.7 build 1", {}, Apps, Out) {}

  // Sends the greeting and gives the uid it carried.
  std::u16string Greet() {
    auto packets = Packets(Session.Greeting());
    EXPECT_EQ(packets.size(), 1u);
    TXMLUnicode& info = *packets[0];
    EXPECT_EQ(info.Root()->AttributeOf(u"type").Value, u"serverinfo");
    info.GoToRoot();
    EXPECT_EQ(info.ElementText(u"version").AsString(u""), u"6.7 build 1");
    EXPECT_EQ(info.ElementText(u"protocolversion").AsInteger(0), 1);
    return info.ElementText(u"uid").AsString(u"");
  }

  // Handles a frame that must not end the connection; gives the answers.
  std::string Handle(const TSvcFrame& frame) {
    std::string reply;
    // On failure the close reason is shown with the expectation.
    EXPECT_TRUE(Session.HandleFrame(frame, reply)) << Session.CloseReason();
    return reply;
  }

  // Expects exactly one msg/login frame and gives its success flag.
  bool LoginSucceeded(const std::string& reply) {
    auto packets = Packets(reply);
    EXPECT_EQ(packets.size(), 1u);
    if (packets.empty()) {
      return false;
    }
    TXMLUnicode& msg = *packets[0];
    EXPECT_EQ(msg.Root()->AttributeOf(u"type").Value, u"msg");
    EXPECT_EQ(msg.Root()->AttributeOf(u"subtype").Value, u"login");
    msg.GoToRoot();
    return msg.ElementText(u"success").AsBoolean(false);
  }

  // Apps and Out are declared before Session, so they are constructed before the session that
  // holds references to them.
  TSvcAppTable Apps;
  TCapture Out;
  TSvcSession Session;
};

TEST_F(SvcSession, GreetsWithAFreshUidPerConnection) {
  const std::u16string uid = Greet();
  // 38 = 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(uid.size(), 38u);
  TSvcSession other(8, "peer", kSecret, u"v", {}, Apps, Out);
  EXPECT_NE(Packets(other.Greeting()).size(), 0u);
  EXPECT_NE(NewSvcUid(), uid);
  ASSERT_FALSE(Out.Events.empty());
  EXPECT_EQ(Out.Events[0], "{\"event\":\"connect\",\"conn\":7,\"peer\":\"127.0.0.1:5000\"}");
}

TEST_F(SvcSession, HoldsPacketsUntilTheLoginAndAppliesThemInOrder) {
  const std::u16string uid = Greet();
  EXPECT_TRUE(Handle(Status(u"ovAppName", u"Demo")).empty());
  Handle(Alert(u"ovAppStatusEvent"));
  Handle(Status(u"ovAppStatus", u"1"));
  // Three packets are held, and the table has no entry for the application before its login.
  EXPECT_EQ(Session.HeldPackets(), 3u);
  EXPECT_EQ(Apps.Find("demo(42)"), nullptr);

  // Apptypes 0 and 3 must appear in the login event as [0,3].
  const std::string reply = Handle(Login(LoginDigest(kSecret, uid), u"demo(42)", {0, 3}));
  EXPECT_TRUE(LoginSucceeded(reply));
  EXPECT_EQ(Session.LoginState(), TSvcLoginState::Accepted);
  EXPECT_EQ(Session.HeldPackets(), 0u);
  // Differs from ovAppStatus only in case, so it updates that variable and the count stays at 2.
  Handle(Status(u"OVAPPSTATUS", u"2"));

  const auto* vars = Apps.Find("demo(42)");
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(vars->size(), 2u);
  EXPECT_EQ(vars->at("ovAppName"), "Demo");
  // The order ignores case, and N sorts before S.
  EXPECT_EQ(vars->begin()->first, "ovAppName");
  EXPECT_EQ(vars->at("ovAppStatus"), "2");
  // The key keeps its first spelling even though the last status event carried OVAPPSTATUS.
  EXPECT_EQ(vars->find("ovAppStatus")->first, "ovAppStatus");  // first spelling kept

  // Held packets produce no events until the login, and then appear after the login event in
  // arrival order.
  const std::vector<std::string> expected = {
      "{\"event\":\"connect\",\"conn\":7,\"peer\":\"127.0.0.1:5000\"}",
      "{\"event\":\"login\",\"conn\":7,\"app\":\"demo(42)\",\"success\":true,\"apptypes\":[0,3]}",
      "{\"event\":\"status\",\"conn\":7,\"app\":\"demo(42)\",\"type\":\"status\","
      "\"name\":\"ovAppName\",\"value\":\"Demo\"}",
      "{\"event\":\"alert\",\"conn\":7,\"app\":\"demo(42)\",\"type\":\"alert\","
      "\"name\":\"ovAppStatusEvent\"}",
      "{\"event\":\"status\",\"conn\":7,\"app\":\"demo(42)\",\"type\":\"status\","
      "\"name\":\"ovAppStatus\",\"value\":\"1\"}",
      "{\"event\":\"status\",\"conn\":7,\"app\":\"demo(42)\",\"type\":\"status\","
      "\"name\":\"OVAPPSTATUS\",\"value\":\"2\"}",
  };
  EXPECT_EQ(Out.Events, expected);
}

// Monitors (the SNMP table) hear of logged-in applications only, in the
// order their packets arrived, held ones included.
TEST_F(SvcSession, ReportsLoggedInApplicationsToMonitors) {
  const std::u16string uid = Greet();
  Handle(Status(u"ovAppStatus", u"1"));
  Handle(Alert(u"ovAppStatusEvent"));
  EXPECT_TRUE(Out.Reports.empty());
  Handle(Login(LoginDigest(kSecret, uid), u"demo(42)"));
  Handle(Alert(u"ovAppExceptionEvent"));
  Session.Closed("closed by peer");
  const std::vector<std::string> expected = {"login 7 demo(42)", "variable 7 ovAppStatus=1",
                                             "alert 7 ovAppStatusEvent",
                                             "alert 7 ovAppExceptionEvent", "closed 7"};
  EXPECT_EQ(Out.Reports, expected);

  // A separate capture, so the refused session's reports are checked alone.
  TCapture refusedOut;
  TSvcSession refused(8, "peer", kSecret, u"v", {}, Apps, refusedOut);
  refused.Greeting();
  std::string reply;
  // The digest does not match, so the login is refused.
  ASSERT_TRUE(refused.HandleFrame(Login(u"0000", u"intruder(1)"), reply));
  ASSERT_TRUE(refused.HandleFrame(Alert(u"ovAppStatusEvent"), reply));
  refused.Closed("closed by peer");
  EXPECT_TRUE(refusedOut.Reports.empty());
}

TEST(SvcSessionLogin, WrongDigestIsAnsweredWithFailureAndNothingBecomesState) {
  struct Case {
    const char* what;
    std::u16string (*digest)(const std::u16string& uid);
  };
  const Case cases[] = {
      {"other secret", [](const std::u16string& uid) { return LoginDigest("12345678", uid); }},
      {"digest of another uid",
       [](const std::u16string&) {
         // A fixed uid other than the one this session greeted with.
         return LoginDigest(kSecret, u"{00000000-0000-0000-0000-000000000000}");
       }},
      {"no digest", [](const std::u16string&) { return std::u16string(); }},
  };
  // Each case gets a fresh table and capture, so nothing carries over from one case to the next.
  for (const auto& c : cases) {
    TSvcAppTable apps;
    TCapture out;
    TSvcSession session(9, "peer", kSecret, u"v", {}, apps, out);
    auto greeting = Packets(session.Greeting());
    greeting[0]->GoToRoot();
    const std::u16string uid = greeting[0]->ElementText(u"uid").AsString(u"");
    std::string reply;
    ASSERT_TRUE(session.HandleFrame(Status(u"ovAppStatus", u"1"), reply));
    ASSERT_TRUE(session.HandleFrame(Login(c.digest(uid), u"intruder(1)"), reply));
    ASSERT_TRUE(session.HandleFrame(Alert(u"ovAppStatusEvent"), reply));

    auto answer = Packets(reply);
    ASSERT_EQ(answer.size(), 1u) << c.what;
    answer[0]->GoToRoot();
    EXPECT_EQ(answer[0]->ElementText(u"success").Value, u"0") << c.what;
    EXPECT_EQ(session.LoginState(), TSvcLoginState::Refused) << c.what;
    EXPECT_TRUE(apps.Apps().empty()) << c.what;
    // A refused peer's packets are counted, not recorded one by one.
    ASSERT_EQ(out.Events.size(), 2u) << c.what;
    EXPECT_NE(out.Events[1].find("\"success\":false"), std::string::npos) << c.what;
    session.Closed("gone");
    // Closed adds the refused count and the disconnect event.
    ASSERT_EQ(out.Events.size(), 4u) << c.what;
    // Count 2 is the status held before the login plus the alert received after it.
    EXPECT_EQ(out.Events[2],
              "{\"event\":\"refused\",\"conn\":9,\"app\":\"intruder(1)\",\"count\":2}")
        << c.what;
    EXPECT_TRUE(apps.Apps().empty()) << c.what;
    // Whatever digest was sent, the expected one must never appear in a readable line.
    const std::string expected = WideToUtf8(LoginDigest(kSecret, uid));
    for (const auto& line : out.Lines) {
      EXPECT_EQ(line.find(expected), std::string::npos) << line;
    }
  }
}

TEST_F(SvcSession, AcceptsTheDigestInEitherLetterCaseAndOnlyTheFirstLogin) {
  const std::u16string uid = Greet();
  std::u16string lower;
  for (char16_t c : LoginDigest(kSecret, uid)) {
    lower += FoldCase(c);
  }
  // Accepted because the digest comparison ignores case; the second login gets no reply and does
  // not rename the application.
  EXPECT_TRUE(LoginSucceeded(Handle(Login(lower, u"app(1)"))));
  EXPECT_TRUE(Handle(Login(u"0000", u"other(2)")).empty());
  EXPECT_EQ(Session.LoginState(), TSvcLoginState::Accepted);
  EXPECT_EQ(Session.App(), "app(1)");
}

// The instance name comes from the peer before its digest is checked; it
// must not be able to forge lines of the readable output.
TEST_F(SvcSession, PrintsThePeersInstanceNameOnOneLine) {
  Greet();
  // The login is refused, but the name is still taken from it, with its newline, carriage return
  // and escape character.
  Handle(Login(u"0000", u"x(1): login accepted\nconn 7 ovAgentDemo(2)\r\x1B[2K"));
  Handle(Status(u"ovAppStatus", u"1"));
  Session.Closed("gone");
  ASSERT_GE(Out.Lines.size(), 3u);
  for (const auto& line : Out.Lines) {
    EXPECT_EQ(line.find_first_of("\n\r\x1B"), std::string::npos) << line;
  }
  // The disconnect line shows the newline in escaped form.
  EXPECT_NE(Out.Lines.back().find("x(1): login accepted\\nconn 7"), std::string::npos)
      << Out.Lines.back();
  EXPECT_NE(Session.App().find('\n'), std::string::npos);  // kept as sent elsewhere
}

TEST_F(SvcSession, BoundsWhatAPeerMayPileUpBeforeItsLogin) {
  TSvcLimits limits;
  limits.MaxHeldPackets = 3;
  limits.MaxHeldBytes = 40;
  TSvcSession counted(1, "peer", kSecret, u"v", limits, Apps, Out);
  counted.Greeting();
  std::string reply;
  for (int i = 0; i < 3; ++i) {
    // Each alert holds 1 byte of name, far below 40, so only the packet count triggers: the fourth
    // alert fails.
    ASSERT_TRUE(counted.HandleFrame(Alert(u"e"), reply));
  }
  EXPECT_FALSE(counted.HandleFrame(Alert(u"e"), reply));
  EXPECT_FALSE(counted.CloseReason().empty());

  TSvcSession sized(2, "peer", kSecret, u"v", limits, Apps, Out);
  sized.Greeting();
  // 3 bytes of name plus 64 of value give 67, which exceeds 40 on the first packet.
  EXPECT_FALSE(sized.HandleFrame(Status(u"big", std::u16string(64, u'x')), reply));
}

TEST_F(SvcSession, ToleratesGarbageAndIgnoresUnknownTypes) {
  Greet();
  const TSvcFrame garbage[] = {
      {"", {}},
      {"\xFF\xFE\x00garbage<<<", {}},
      {"<notpacket type=\"status\"><x>1</x></notpacket>", {}},
      {"<packet type=\"Status\"><x>1</x></packet>", {}},
      {"<packet type=\"noop\"/>", {}},
  };
  for (const auto& frame : garbage) {
    EXPECT_TRUE(Handle(frame).empty());
  }
  // A body of more nodes than any packet has is not parsed to its end.
  std::string many = "<packet type=\"status\">";
  // 5000 children exceed the session's node budget of 4096, so the packet is unreadable and
  // nothing is held.
  for (int i = 0; i < 5000; ++i) {
    many += "<v" + std::to_string(i) + ">1</v" + std::to_string(i) + ">";
  }
  EXPECT_TRUE(Handle({many + "</packet>", {}}).empty());
  EXPECT_EQ(Session.HeldPackets(), 0u);
  std::string reply;
  // A positive sc attribute ends the connection.
  EXPECT_FALSE(Session.HandleFrame({"<packet type=\"status\" sc=\"1\"/>", {}}, reply));
}

// Held packets are summarised, and a logged-in peer's lines are limited to
// a burst and a rate, with a count of what was left out.
TEST_F(SvcSession, OutputOfAConnectionIsSummarisedAndRateLimited) {
  const auto start = std::chrono::steady_clock::now();
  const std::u16string uid = Greet();
  for (int i = 0; i < 1000; ++i) {
    Handle(Status(u"ovAppCounter", Utf8ToWide(std::to_string(i))));
  }
  // Only the connect line and the single "holding packets" line are printed before the login.
  EXPECT_LE(Out.Lines.size(), 3u) << "held packets printed one by one";
  Handle(Login(LoginDigest(kSecret, uid), u"busy(1)"));
  // The session already allows up to 200 lines in a burst, so the alerts go well past that.
  for (int i = 0; i < 5000; ++i) {
    Handle(Alert(u"ovAppTick"));
  }
  const TSvcLimits defaults;
  // The burst, plus what the rate allowed while the test ran, each line
  // after a gap with its count of suppressed lines before it.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The burst, plus what the rate allowed during the test doubled for a suppressed-count line
  // before each, plus 5 fixed lines.
  EXPECT_LE(Out.Lines.size(), defaults.LineBurst + 5 + 2 * seconds * defaults.LinesPerSecond);
  EXPECT_LT(Out.Lines.size(), 3000u) << "nearly every line printed";
  // Connect, login, 1000 statuses and 5000 alerts: events are never rate-limited.
  EXPECT_EQ(Out.Events.size(), 2u + 1000u + 5000u) << "a logged-in peer's events are all kept";
  Session.Closed("gone");
  bool counted = false;
  for (const auto& line : Out.Lines) {
    counted = counted || line.find(" lines suppressed") != std::string::npos;
  }
  EXPECT_TRUE(counted);
  // The held values are applied in order, so the last one, 999, wins.
  EXPECT_EQ(Apps.Find("busy(1)")->at("ovAppCounter"), "999");
}

// Applications are marked disconnected when their connection ends and are
// forgotten after the retention time; each holds a bounded number of
// variables.
TEST(SvcAppTable, DisconnectedApplicationsAreForgottenAndVariablesBounded) {
  // A bound of 3 variables and a retention time of 1000 ms.
  TSvcAppTable apps(3, std::chrono::milliseconds(1000));
  TCapture out;
  TSvcSession session(3, "peer", kSecret, u"v", {}, apps, out);
  auto greeting = Packets(session.Greeting());
  greeting[0]->GoToRoot();
  const std::u16string uid = greeting[0]->ElementText(u"uid").AsString(u"");
  std::string reply;
  ASSERT_TRUE(session.HandleFrame(Login(LoginDigest(kSecret, uid), u"app(1)"), reply));
  // a, b and c are stored, d and e are refused, and A updates a. That leaves 3 variables and the
  // "2 variables refused" line at Closed.
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"A"}) {
    ASSERT_TRUE(session.HandleFrame(Status(name, u"1"), reply));
  }
  ASSERT_NE(apps.Find("app(1)"), nullptr);
  EXPECT_EQ(apps.Find("app(1)")->size(), 3u);
  EXPECT_EQ(apps.Apps().at("app(1)").Connections, 1);

  const auto now = TSvcAppTable::TClock::now();
  // Kept even two hours later, because a connection is still open.
  apps.Purge(now + std::chrono::hours(2));
  EXPECT_NE(apps.Find("app(1)"), nullptr) << "a connected application is kept";
  session.Closed("gone");
  EXPECT_EQ(apps.Apps().at("app(1)").Connections, 0);
  apps.Purge(TSvcAppTable::TClock::now());
  EXPECT_NE(apps.Find("app(1)"), nullptr) << "kept for the retention time";
  // Closed refreshed LastSeen through Disconnected, so 1001 ms after now exceeds the 1000 ms
  // retention.
  apps.Purge(TSvcAppTable::TClock::now() + std::chrono::milliseconds(1001));
  EXPECT_EQ(apps.Find("app(1)"), nullptr);
  bool reported = false;
  for (const auto& line : out.Lines) {
    reported = reported || line.find("2 variables refused") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

TEST_F(SvcSession, ReportsDroppedHeldPacketsAtDisconnect) {
  Greet();
  Handle(Status(u"ovAppStatus", u"1"));
  // Held packets are only dropped and summarised; no refused event appears, so disconnect is the
  // last event.
  Session.Closed("no login in time");
  EXPECT_EQ(Out.Events.back(),
            "{\"event\":\"disconnect\",\"conn\":7,\"reason\":\"no login in time\"}");
  EXPECT_EQ(Session.HeldPackets(), 0u);
}

}  // namespace
