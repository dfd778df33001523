// The service's SNMP side as a process, against Net-SNMP's own tools:
// snmptrapd receives its traps, snmpget and snmpwalk read its agent, and
// everything seen is checked against OVMONITOR-MIB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "monitorsvc/ovSvcMibReader.h"
#include "monitorsvc/ovSvcSnmp.h"
#include "monitorsvc/ovSvcSnmpTestSupport.h"

namespace {

// Runs the service binary named by OV_SVC_PROGRAM as a child process and checks its SNMP side with
// Net-SNMP's command-line tools, trap receivers and the OVMONITOR-MIB read in SetUp; a last test
// drives TSvcSnmp in-process to check its trap counters. Each fixture test calls WriteConfig
// before Start. Start writes the registry file, launches the child, waits for its readiness
// datagram and reads the TCP port from the "listening" event. Tests then act through TSvcTestApp
// and check the results through trap receivers, tool output and the event file. They end with
// Stop, which expects exit code 0 after SIGTERM, while TearDown kills any child still running
// after a failed assertion.
const std::string kSecret("S3cr3t!\x01", 8);
// A host name that never resolves and that the resolver refuses without
// asking any name server: its first label is longer than 63 characters.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";
// The registry's hex: form of LoginSecret; it has to list the same eight bytes as kSecret, because
// the test applications log in with kSecret.
const char kSecretHex[] = "53,33,63,72,33,74,21,01";

// Empty when the variable is unset, which makes SetUp fail before anything is started.
std::string Program() {
  return Env("OV_SVC_PROGRAM");
}

// Port is an int rather than uint16_t, so the config can hold out-of-range values such as 70000 to
// test how the service rejects them.
struct TTarget {
  std::string Host;
  int Port;
};

class SnmpService : public ::testing::Test {
 protected:
  void SetUp() override {
    // These assertions stop the test before any child or file is created, so a missing tool shows
    // up as one clear failure instead of time-outs later.
    ASSERT_FALSE(Program().empty()) << "OV_SVC_PROGRAM not set";
    for (const char* tool : {"snmptrapd", "snmpget", "snmpwalk", "snmpbulkwalk", "snmpset"}) {
      ASSERT_FALSE(SnmpToolPath(tool).empty()) << tool << " missing: run scripts/install-deps";
    }
    const char* mib = std::getenv("OV_MIB_FILE");
    ASSERT_NE(mib, nullptr) << "OV_MIB_FILE not set";
    // An unreadable or malformed MIB fails here, with the reader's error text, before
    // ExpectDeclared relies on it.
    ASSERT_TRUE(Mib.Read(ReadTextFile(mib))) << Mib.Error();
    EventsPath = Dir / "events.jsonl";
  }

  void TearDown() override {
    // A test that fails an assertion before calling Stop leaves the child alive; it is killed here
    // so it cannot outlive the test.
    if (Service && Service->Running()) {
      Service->Kill();
    }
  }

  void WriteConfig(int agentPort, const std::vector<TTarget>& targets) {
    // CRLF line ends and a declaration line make up the file the service reads. An empty target
    // list still writes an empty alerts element. Host names go in as written, without escaping.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n<agentport>" +
                      std::to_string(agentPort) + "</agentport>\r\n<alerts>";
    for (const auto& target : targets) {
      xml += "\r\n<target>\r\n<host>" + target.Host + "</host>\r\n<port>" +
             std::to_string(target.Port) + "</port>\r\n</target>";
    }
    WriteTextFile(Dir / "ovMonitor.dat", xml + "\r\n</alerts>\r\n</config>");
  }

  // Starts the service with the settings given (as "Name"="text" lines) and
  // waits for READY=1; gives its TCP port, 0 on failure. Status gets the
  // STATUS= text it reported.
  uint16_t Start(const std::string& settings = "") {
    // The registry file is rewritten on every Start, so settings from one case in a loop do not
    // carry over to the next. Extra "Name"="text" lines land under the same key as LoginSecret.
    WriteTextFile(Dir / "registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
                  "\"LoginSecret\"=hex:" +
                      std::string(kSecretHex) + "\n" + settings);
    // Each start gets its own socket path, numbered by Starts, because binding a Unix datagram
    // socket to a path left by the previous start would fail.
    Notify = std::make_unique<TNotifySocket>(Dir / ("notify" + std::to_string(++Starts)));
    auto env = ChildEnvironment(Dir / "registry.reg");
    env.push_back("NOTIFY_SOCKET=" + Notify->Path());
    // Port 0 lets the service pick its TCP port, which is read back from the "listening" event
    // below.
    Service = std::make_unique<TProgram>(
        std::vector<std::string>{Program(), "--events", EventsPath, "--config",
                                 Dir / "ovMonitor.dat", "--port", "0"},
        env, Dir / "stdout.txt");
    // The follower is created only once, so it keeps its read offset across restarts and skips
    // lines already consumed during an earlier run.
    if (!Events) {
      Events = std::make_unique<TEventFollower>(EventsPath);
    }
    const auto ready = Notify->Receive();
    // A time-out and a datagram without READY=1 both fail the test, and the child's output is
    // shown.
    if (!ready || ready->find("READY=1") == std::string::npos) {
      ADD_FAILURE() << "no READY=1; output:\n" << ReadTextFile(Dir / "stdout.txt");
      return 0;
    }
    // Keeps the text from STATUS= to the end of the datagram, including any fields that follow it.
    Status = ready->substr(ready->find("STATUS="));
    const auto listening = Events->WaitForEvent("listening");
    // The port field's text is converted with stoi; a run with no "listening" event within the
    // wait gives 0, which callers assert against.
    return listening ? static_cast<uint16_t>(std::stoi(*JsonField(*listening, "port"))) : 0;
  }

  void Stop() {
    // SIGTERM asks for an orderly shutdown, and exit code 0 from Wait confirms it finished within
    // the wait limit.
    Service->Signal(SIGTERM);
    EXPECT_EQ(Service->Wait(), 0);
  }

  // A tool run against the agent; `patient` allows for a retry, the others
  // expect no answer.
  TToolRun Tool(const std::string& tool, const std::string& community, uint16_t agentPort,
                std::vector<std::string> args, bool patient = true,
                const std::string& version = "2c") {
    // A patient run is -t 2 -r 1 (two tries of two seconds each). An impatient run is -t 1 -r 0
    // (one try of one second), so a probe that expects no answer costs about a second. The agent
    // is always addressed on 127.0.0.1.
    std::vector<std::string> all = {
        "-v" + version,      "-c", community,           "-t",
        patient ? "2" : "1", "-r", patient ? "1" : "0", "127.0.0.1:" + std::to_string(agentPort)};
    all.insert(all.end(), args.begin(), args.end());
    return RunSnmpTool(Dir.Path(), tool, all);
  }

  // Every binding is an object the MIB declares, with the type it was sent
  // with; the standard ones are SNMPv2-MIB's.
  void ExpectDeclared(const std::vector<TSnmpLine>& lines, const std::string& where) {
    // The SNMPv2-MIB system-group scalars and snmpTrapOID.0, which are not in OVMONITOR-MIB, are
    // checked against these fixed types instead.
    const std::map<std::string, std::string> standard = {
        {"1.3.6.1.2.1.1.1.0", "STRING"},    {"1.3.6.1.2.1.1.2.0", "OID"},
        {"1.3.6.1.2.1.1.3.0", "Timeticks"}, {"1.3.6.1.2.1.1.4.0", "STRING"},
        {"1.3.6.1.2.1.1.5.0", "STRING"},    {"1.3.6.1.2.1.1.6.0", "STRING"},
        {"1.3.6.1.2.1.1.7.0", "INTEGER"},   {"1.3.6.1.6.3.1.1.4.1.0", "OID"},
    };
    for (const auto& line : lines) {
      const auto known = standard.find(OidText(line.Oid));
      if (known != standard.end()) {
        // For the string scalars an empty type is accepted as well, since the parsed tool line can
        // carry no type label.
        EXPECT_TRUE(line.Type == known->second || (known->second == "STRING" && line.Type.empty()))
            << where << ": " << OidText(line.Oid) << " sent as " << line.Type;
        continue;
      }
      // Anything else has to be an instance of an object the MIB declares, and its Net-SNMP type
      // label must map to the declared type. An ASSERT here returns only from this helper, not
      // from the calling test.
      const TMibObject* object = Mib.ObjectOfInstance(line.Oid);
      ASSERT_NE(object, nullptr) << where << ": " << OidText(line.Oid) << " is not declared";
      const auto type = TypeOfNetSnmpText(line.Type);
      ASSERT_TRUE(type.has_value()) << where << ": unknown type " << line.Type;
      EXPECT_EQ(object->Type, *type) << where << ": " << object->Name << " sent as " << line.Type;
    }
  }

  // A temporary folder that holds every file of a run: config, registry, events, notify sockets
  // and output.
  TTempFolder Dir;
  TMibReader Mib;
  std::string EventsPath;
  std::unique_ptr<TNotifySocket> Notify;
  std::unique_ptr<TProgram> Service;
  std::unique_ptr<TEventFollower> Events;
  std::string Status;
  // Counts Start calls; it only numbers the notify socket paths.
  int Starts = 0;
};

// A column's OID under ovAppEntry, without a row index, as used to look up values in trap
// bindings.
TSnmpOid Column(TOvAppColumn column) {
  return OidOf(kOvAppEntry, {static_cast<uint32_t>(column)});
}

TEST_F(SnmpService, TrapsOfAnApplicationsLifeReachEveryTargetInOrder) {
  TTrapReceiver first(Dir.Path(), "first");
  TTrapReceiver second(Dir.Path(), "second");
  ASSERT_TRUE(first.Ready()) << first.History();
  ASSERT_TRUE(second.Ready()) << second.History();
  // Two working receivers with an unresolvable name, port 0 and port 70000 between them; the bad
  // targets must neither block nor reorder delivery to the good ones.
  WriteConfig(FreePort(SOCK_DGRAM), {{"localhost", first.Port()},
                                     {kUnresolvable, 162},
                                     {"127.0.0.1", 0},
                                     {"127.0.0.1", 70000},
                                     {"127.0.0.1", second.Port()}});
  const uint16_t port = Start("\"SnmpTrapCommunity\"=\"traps\"\n");
  ASSERT_NE(port, 0);

  auto app = std::make_unique<TSvcTestApp>(port, kSecret);
  ASSERT_TRUE(app->Login("demo(77)"));
  ASSERT_TRUE(app->Register("demo", "77"));
  // Each Set is followed by an Alert, which is what turns the new value into a trap.
  ASSERT_TRUE(app->Set("ovAppStatus", "2") && app->Alert("ovAppStatusEvent"));
  ASSERT_TRUE(app->Set("ovAppLastException", "EZeroDivide: Division by zero") &&
              app->Alert("ovAppExceptionEvent"));
  // Dropping the connection without first setting status 3 is what should produce ovAppLost as the
  // last trap.
  app.reset();  // the connection drops without status 3

  struct Expected {
    TSnmpOid trap;
    std::string status;
    std::string exception;
  };
  // Register produces the status-1 trap. Traps after the exception keep its text, and ovAppLost
  // still reports the last status, 2.
  const Expected expected[] = {
      {kOvMonitorStarted, "", ""},
      {kOvAppStatusChanged, "1", ""},
      {kOvAppStatusChanged, "2", ""},
      {kOvAppExceptionRaised, "2", "EZeroDivide: Division by zero"},
      {kOvAppLost, "2", "EZeroDivide: Division by zero"},
  };
  // Both receivers must get the whole sequence in the same order; a missing trap ends the test
  // with the receiver's history and the service output.
  for (TTrapReceiver* receiver : {&first, &second}) {
    for (const auto& e : expected) {
      const auto trap = receiver->Next();
      ASSERT_TRUE(trap) << "missing " << OidText(e.trap) << "\n"
                        << receiver->History() << ReadTextFile(Dir / "stdout.txt");
      const std::string where = "trap " + OidText(e.trap);
      EXPECT_EQ(trap->Security, "TRAP2, SNMP v2c, community traps") << where;
      // The first two bindings must be sysUpTime.0 and snmpTrapOID.0, as an SNMPv2 notification
      // requires.
      ASSERT_GE(trap->Binds.size(), 2u) << where;
      EXPECT_EQ(OidText(trap->Binds[0].Oid), "1.3.6.1.2.1.1.3.0") << where;
      EXPECT_EQ(OidText(trap->Binds[1].Oid), "1.3.6.1.6.3.1.1.4.1.0") << where;
      EXPECT_EQ(trap->TrapOid(), "." + OidText(e.trap)) << where;
      ExpectDeclared(trap->Binds, where);
      if (e.trap == kOvMonitorStarted) {
        EXPECT_EQ(trap->Binds.size(), 2u);
        continue;
      }
      // Application traps carry one binding per column after the two header bindings, for example
      // 2 + 11 = 13 with eleven columns.
      EXPECT_EQ(trap->Binds.size(), 2u + kOvLastColumn - kOvFirstColumn + 1) << where;
      EXPECT_EQ(trap->ValueOf(Column(TOvAppColumn::InstanceName)), "demo(77)") << where;
      EXPECT_EQ(trap->ValueOf(Column(TOvAppColumn::Name)), "demo") << where;
      EXPECT_EQ(trap->ValueOf(Column(TOvAppColumn::ProcessId)), "77") << where;
      EXPECT_EQ(trap->ValueOf(Column(TOvAppColumn::Status)), e.status) << where;
      EXPECT_EQ(trap->ValueOf(Column(TOvAppColumn::LastException)), e.exception) << where;
    }
  }

  // The targets that could not be used were logged, and only they.
  std::map<std::string, std::string> states;
  // Reads the event file directly rather than through the follower, so every line is seen; when a
  // target is reported more than once, its last state wins.
  std::ifstream events(EventsPath);
  for (std::string line; std::getline(events, line);) {
    if (IsEvent(line, "trap-target")) {
      states[*JsonField(line, "target")] = *JsonField(line, "state");
    }
  }
  // Targets are keyed as configured, host and port, so the name "localhost" stays unresolved in
  // the key.
  const std::map<std::string, std::string> expectedStates = {
      {"localhost:" + std::to_string(first.Port()), "ready"},
      {kUnresolvable + ":162", "unresolved"},
      {"127.0.0.1:0", "invalid"},
      {"127.0.0.1:70000", "invalid"},
      {"127.0.0.1:" + std::to_string(second.Port()), "ready"},
  };
  EXPECT_EQ(states, expectedStates);
  Stop();
}

TEST_F(SnmpService, AgentServesTheTableToTheReadCommunityOnly) {
  const uint16_t agentPort = FreePort(SOCK_DGRAM);
  WriteConfig(agentPort, {});
  const uint16_t port = Start("\"SnmpReadCommunity\"=\"letmein\"\n");
  ASSERT_NE(port, 0);
  // The status text must name the agent's address, loopback and the chosen UDP port.
  EXPECT_NE(Status.find("SNMP agent on udp:127.0.0.1:" + std::to_string(agentPort)),
            std::string::npos)
      << Status;

  // One application is held by pointer so that it can be disconnected mid-test to check that its
  // row goes away.
  auto one = std::make_unique<TSvcTestApp>(port, kSecret);
  TSvcTestApp two(port, kSecret);
  ASSERT_TRUE(one->Login("one(1)") && one->Register("one", "1"));
  ASSERT_TRUE(two.Login("two(2)") && two.Register("two", "2"));
  ASSERT_TRUE(two.Set("ovAppStatus", "2"));
  // Waits for the service to log status 2, because a walk sent before that could still read the
  // old value.
  ASSERT_TRUE(Events->WaitFor([](const std::string& line) {
    return IsEvent(line, "status") && JsonField(line, "value") == "2";
  }));

  const std::string enterprise = "." + OidText(kOvEnterprise);
  const auto walk = Tool("snmpwalk", "letmein", agentPort, {enterprise});
  ASSERT_EQ(walk.Exit, 0) << walk.Text;
  ExpectDeclared(walk.Lines, "snmpwalk");
  // 3 scalars, 11 columns of 2 rows.
  ASSERT_EQ(walk.Lines.size(), 3u + 2 * (kOvLastColumn - kOvFirstColumn + 1)) << walk.Text;
  // Maps each OID's text to its value so single instances can be checked regardless of walk order.
  std::map<std::string, std::string> values;
  for (const auto& line : walk.Lines) {
    values[OidText(line.Oid)] = line.Value;
  }
  // The row count is 2, and row indexes 1 and 2 follow the order of login.
  EXPECT_EQ(values[OidText(OidOf(kOvAppCount, {0}))], "2");
  EXPECT_EQ(values[OidText(AppColumnOid(TOvAppColumn::InstanceName, 1))], "one(1)");
  EXPECT_EQ(values[OidText(AppColumnOid(TOvAppColumn::InstanceName, 2))], "two(2)");
  EXPECT_EQ(values[OidText(AppColumnOid(TOvAppColumn::Status, 2))], "2");
  EXPECT_EQ(values[OidText(AppColumnOid(TOvAppColumn::Supplier, 1))], "Halvorn");

  // -Cr3 limits each GETBULK to three repetitions, so the table takes several requests; the result
  // must match the plain walk OID by OID.
  const auto bulk = Tool("snmpbulkwalk", "letmein", agentPort, {"-Cr3", enterprise});
  ASSERT_EQ(bulk.Exit, 0) << bulk.Text;
  ASSERT_EQ(bulk.Lines.size(), walk.Lines.size()) << bulk.Text;
  for (std::size_t i = 0; i < walk.Lines.size(); ++i) {
    EXPECT_EQ(bulk.Lines[i].Oid, walk.Lines[i].Oid);
    EXPECT_EQ(bulk.Lines[i].Value, walk.Lines[i].Value);
  }

  // sysObjectID is asked for first, so Lines[0] must be the product identifier OID.
  const auto system = Tool("snmpget", "letmein", agentPort,
                           {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.1.1.0"});
  ASSERT_EQ(system.Exit, 0) << system.Text;
  ASSERT_EQ(system.Lines.size(), 3u) << system.Text;
  EXPECT_EQ(system.Lines[0].Value, "." + OidText(kOvProductId));
  ExpectDeclared(system.Lines, "snmpget");

  // Read-only: a SET is refused.
  const auto set = Tool("snmpset", "letmein", agentPort, {".1.3.6.1.2.1.1.5.0", "s", "x"});
  EXPECT_NE(set.Exit, 0);
  EXPECT_NE(set.Text.find("noAccess"), std::string::npos) << set.Text;

  // Dropped without an answer: another community, SNMPv1, and datagrams
  // that are not SNMP at all or too large. The agent serves on.
  const auto wrong = Tool("snmpget", "public", agentPort, {".1.3.6.1.2.1.1.3.0"}, false);
  EXPECT_NE(wrong.Exit, 0);
  EXPECT_NE(wrong.Text.find("Timeout"), std::string::npos) << wrong.Text;
  const auto v1 = Tool("snmpget", "letmein", agentPort, {".1.3.6.1.2.1.1.3.0"}, false, "1");
  EXPECT_NE(v1.Text.find("Timeout"), std::string::npos) << v1.Text;
  {
    // Sends plain text, a malformed header, a 60000-byte datagram and an empty datagram straight
    // to the agent port, none of which should be answered.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(agentPort);
    for (const std::string& datagram :
         {std::string("garbage"), std::string("\x30\x84\xFF\xFF\xFF\xFF", 6),
          std::string(60000, '\x30'), std::string()}) {
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address);
    }
    ::close(fd);
  }
  // A normal request still succeeds after the junk, showing that the agent kept serving.
  EXPECT_EQ(Tool("snmpget", "letmein", agentPort, {".1.3.6.1.2.1.1.3.0"}).Exit, 0);

  // A connection that ends takes its row along.
  one.reset();
  // Waits for the disconnect event first, because until it is logged the row could still be
  // present.
  ASSERT_TRUE(Events->WaitForEvent("disconnect"));
  const auto after =
      Tool("snmpwalk", "letmein", agentPort, {"." + OidText(Column(TOvAppColumn::InstanceName))});
  ASSERT_EQ(after.Lines.size(), 1u) << after.Text;
  EXPECT_EQ(after.Lines[0].Value, "two(2)");
  // Checks that the service survived everything above before the clean shutdown.
  EXPECT_TRUE(Service->Running());
  Stop();
}

// The whole road: the real agent in ovAgentDemo, the service, a trap
// receiver. The demo registers (status 1, then 2), reports an exception,
// stops sending heartbeats while its connection stays open, and vanishes.
TEST_F(SnmpService, TheRealAgentsLifeArrivesAsTraps) {
  // The demo agent's path comes from OV_AGENT_DEMO; without it the test cannot run.
  ASSERT_FALSE(Env("OV_AGENT_DEMO").empty()) << "OV_AGENT_DEMO not set";
  TTrapReceiver receiver(Dir.Path(), "receiver");
  ASSERT_TRUE(receiver.Ready()) << receiver.History();
  WriteConfig(FreePort(SOCK_DGRAM), {{"localhost", receiver.Port()}});
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  // Consumes the service's own ovMonitorStarted trap, so later calls to Next see only the demo's
  // traps.
  ASSERT_TRUE(receiver.Next());  // ovMonitorStarted

  TProgram demo(
      {Env("OV_AGENT_DEMO"), "MONITORPORT:" + std::to_string(port), "MONITORHEARTBEAT:200"},
      ChildEnvironment(Dir / "registry.reg"), Dir / "demo.out");
  // The service names the instance after the demo's process id, so the expected text is built from
  // Pid.
  const std::string instance = "ovAgentDemo(" + std::to_string(demo.Pid()) + ")";
  // Waits up to 30 seconds per trap, because the silent trap arrives only after 15 seconds of
  // quiet. An ASSERT inside the lambda returns only from the lambda.
  const auto expect = [&](const TSnmpOid& trap, const std::string& status) {
    const auto got = receiver.Next(std::chrono::seconds(30));
    ASSERT_TRUE(got) << "no " << OidText(trap) << "\n"
                     << receiver.History() << ReadTextFile(Dir / "stdout.txt");
    EXPECT_EQ(got->TrapOid(), "." + OidText(trap));
    EXPECT_EQ(got->ValueOf(Column(TOvAppColumn::InstanceName)), instance);
    EXPECT_EQ(got->ValueOf(Column(TOvAppColumn::Name)), "Orvella Agent Demo");
    EXPECT_EQ(got->ValueOf(Column(TOvAppColumn::ProcessId)), std::to_string(demo.Pid()));
    EXPECT_EQ(got->ValueOf(Column(TOvAppColumn::Status)), status);
    ExpectDeclared(got->Binds, OidText(trap));
  };
  expect(kOvAppStatusChanged, "1");
  expect(kOvAppStatusChanged, "2");
  // Two heartbeats give the service its period.
  for (int beat = 0; beat < 2; ++beat) {
    // Each heartbeat appears as a status event named ovAppHeartbeat; two of them have to be logged
    // before the demo is stopped.
    ASSERT_TRUE(Events->WaitFor([](const std::string& line) {
      return IsEvent(line, "status") && JsonField(line, "name") == "ovAppHeartbeat";
    }));
  }
  // SIGUSR1 is expected to make the demo report an exception, which arrives as
  // ovAppExceptionRaised.
  demo.Signal(SIGUSR1);
  expect(kOvAppExceptionRaised, "2");
  // Stopped, it keeps its connection but sends nothing: silent after 15 s.
  demo.Signal(SIGSTOP);
  expect(kOvAppSilent, "2");
  demo.Signal(SIGCONT);
  demo.Kill();
  expect(kOvAppLost, "2");
  Stop();
}

TEST_F(SnmpService, RestartMovesTheAgentPortAndTheTrapTargets) {
  TTrapReceiver before(Dir.Path(), "before");
  TTrapReceiver after(Dir.Path(), "after");
  ASSERT_TRUE(before.Ready() && after.Ready());
  const uint16_t oldAgent = FreePort(SOCK_DGRAM);
  WriteConfig(oldAgent, {{"127.0.0.1", before.Port()}});
  ASSERT_NE(Start(), 0);
  ASSERT_TRUE(before.Next());
  // No SnmpReadCommunity is set in this test, and the agent is expected to answer the community
  // "public".
  EXPECT_EQ(Tool("snmpget", "public", oldAgent, {".1.3.6.1.2.1.1.3.0"}).Exit, 0);
  Stop();

  uint16_t newAgent = FreePort(SOCK_DGRAM);
  // FreePort can hand back the same port twice, so the loop ensures the new agent port really
  // differs from the old one.
  while (newAgent == oldAgent) {
    newAgent = FreePort(SOCK_DGRAM);
  }
  WriteConfig(newAgent, {{"127.0.0.1", after.Port()}});
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  const auto started = after.Next();
  ASSERT_TRUE(started) << after.History();
  EXPECT_EQ(started->TrapOid(), "." + OidText(kOvMonitorStarted));
  EXPECT_EQ(Tool("snmpget", "public", newAgent, {".1.3.6.1.2.1.1.3.0"}).Exit, 0);
  // The old port must now time out, which shows that the restarted service no longer binds it.
  EXPECT_NE(Tool("snmpget", "public", oldAgent, {".1.3.6.1.2.1.1.3.0"}, false).Exit, 0);

  // An application's trap goes to the new target only: by the time the new
  // one has it, the old one would have had it too.
  TSvcTestApp app(port, kSecret);
  // The Alert comes straight after Login, without Register, and the test expects a status trap for
  // it.
  ASSERT_TRUE(app.Login("moved(1)") && app.Alert("ovAppStatusEvent"));
  const auto trap = after.Next();
  ASSERT_TRUE(trap);
  EXPECT_EQ(trap->TrapOid(), "." + OidText(kOvAppStatusChanged));
  // Once the new target has the trap, half a second is enough to show that the old target gets
  // nothing.
  EXPECT_FALSE(before.Next(std::chrono::milliseconds(500))) << before.History();
  Stop();
}

// An agent port the service cannot have is reported; the service still
// serves the suite's applications.
TEST_F(SnmpService, UnavailableAgentPortIsReportedAndTheServiceGoesOn) {
  // Holds a loopback UDP port bound for the whole test, so the service's attempt to bind it must
  // fail.
  const TLoopbackSocket taken(SOCK_DGRAM);
  const int takenPort = taken.Port();

  struct Case {
    const char* what;
    int port;
    const char* settings;
  };
  std::vector<Case> cases = {
      {"port taken", takenPort, ""},
      {"port 0", 0, ""},
      {"port out of range", 65536, ""},
      {"address not on this host", FreePort(SOCK_DGRAM), "\"SnmpAgentAddress\"=\"192.0.2.1\"\n"},
  };
  const std::string unprivileged = ReadTextFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  // The privileged-port case is added only for a non-root user on a host where port 161 lies below
  // the unprivileged start, since otherwise the bind would succeed.
  if (::geteuid() != 0 && !unprivileged.empty() && std::stoi(unprivileged) > 161) {
    cases.push_back({"privileged port", 161, ""});
  }
  // Every case restarts the service. The service must come up, report the agent as unavailable,
  // still accept a login, and then stop cleanly.
  for (const auto& c : cases) {
    WriteConfig(c.port, {});
    const uint16_t port = Start(c.settings);
    ASSERT_NE(port, 0) << c.what;
    EXPECT_NE(Status.find("SNMP agent unavailable"), std::string::npos) << c.what << ": " << Status;
    TSvcTestApp app(port, kSecret);
    EXPECT_TRUE(app.Login("still(1)")) << c.what;
    Stop();
  }
}

// The trap counters, in the process: a full queue drops the oldest and
// counts each once per target; a target whose host did not resolve counts
// what it missed; pacing holds the rest back.
class TQuietOutput : public TSvcOutput {
 public:
  // Discards all output, because this test checks only the counters.
  void Print(const std::string&) override {}
  void Event(TJsonLine) override {}
};

TEST(SnmpInProcess, CountsWhatDidNotGoOutPerTarget) {
  const TLoopbackSocket probe(SOCK_DGRAM);

  TSvcSnmpOptions options;
  options.AgentPort = 0;  // no agent needed here
  options.Targets = {{"127.0.0.1", probe.Port()}, {kUnresolvable, 162}};
  // A queue of three traps and a pacer of one trap per second with a burst of one, so a second
  // send within the same second is held back.
  options.QueueBound = 3;
  options.TrapsPerSecond = 1;
  options.TrapBurst = 1;
  TQuietOutput output;
  TSvcSnmp snmp(options, output);
  snmp.Open();  // queues ovMonitorStarted
  EXPECT_FALSE(snmp.AgentAvailable());
  // The one burst token sends the start trap to the probe; the unresolvable target counts it as
  // dropped.
  snmp.HandlePoll(nullptr, 0);  // sends it: one trap out, one missed
  EXPECT_EQ(snmp.Counters().Sent, 1u);
  EXPECT_EQ(snmp.Counters().Dropped, 1u);

  snmp.Rows().LoggedIn(1, "app(1)", TSvcSnmp::NowMs(), std::chrono::system_clock::now());
  // Five status traps into a queue bounded at three force out the two oldest.
  for (int i = 0; i < 5; ++i) {
    snmp.Rows().Alert(1, "ovAppStatusEvent", TSvcSnmp::NowMs());
  }
  snmp.HandlePoll(nullptr, 0);  // paced: nothing more goes out within the second
  EXPECT_EQ(snmp.Counters().Sent, 1u);
  EXPECT_EQ(snmp.Counters().Dropped, 1u + 2 * 2);  // two oldest, for each of two targets

  std::vector<pollfd> polls;
  int timeout = -1;
  // With traps waiting on the pacer, PreparePoll must give a timeout until the next token rather
  // than block forever (-1) or spin (0).
  snmp.PreparePoll(polls, timeout);
  EXPECT_GT(timeout, 0);  // waits for the pacer, not busy
  EXPECT_LE(timeout, 1000);

  char buffer[65536];
  // The probe holds exactly one datagram: the first non-blocking receive returns data, and the
  // second fails because nothing else arrived.
  EXPECT_GT(::recv(probe.Fd(), buffer, sizeof buffer, MSG_DONTWAIT), 0);
  EXPECT_LT(::recv(probe.Fd(), buffer, sizeof buffer, MSG_DONTWAIT), 0);
}

}  // namespace
