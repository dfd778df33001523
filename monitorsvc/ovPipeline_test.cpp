// The monitoring pipeline end to end over real sockets: ovAgentDemo reporting
// to ovMonitorSvc, both as processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "monitorsvc/ovSvcTestSupport.h"

namespace {

// With an empty secretHex the key gets no LoginSecret value at all.
std::string Registry(const std::string& secretHex) {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n";
  if (!secretHex.empty()) {
    text += "\"LoginSecret\"=hex:" + secretHex + "\n";
  }
  return text;
}

// One status or alert event, as "name=value" or "!event".
std::string Item(const std::string& line) {
  // Alerts become "!" plus their name, and everything else becomes name=value; missing fields show
  // as "?".
  if (IsEvent(line, "alert") || JsonField(line, "type") == "alert") {
    return "!" + JsonField(line, "name").value_or("?");
  }
  return JsonField(line, "name").value_or("?") + "=" + JsonField(line, "value").value_or("?");
}

// Refused events count as items too, so NextItem stops at them instead of waiting past them.
bool IsItem(const std::string& line) {
  return IsEvent(line, "status") || IsEvent(line, "alert") || IsEvent(line, "refused");
}

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("OV_SVC_PROGRAM").empty());
    ASSERT_FALSE(Env("OV_AGENT_DEMO").empty());
    // The port is picked once per test, so a restarted service listens where the agent already
    // reports.
    Port = FreePort();
    WriteTextFile(Dir / "service.reg", Registry(""));
    WriteTextFile(Dir / "agent.reg", Registry(""));
  }
  void TearDown() override {
    for (auto* program : {Demo.get(), Service.get()}) {
      if (program != nullptr && program->Running()) {
        program->Kill();
      }
    }
  }

  // Starts (or restarts) the service on Port; true once it listens.
  bool StartService() {
    // Each start gets its own numbered event file (events1.jsonl, events2.jsonl, …) and a new
    // follower, so a restart's events are read from the beginning.
    const std::string events = Dir / ("events" + std::to_string(++Starts) + ".jsonl");
    WriteTextFile(events, "");
    Events = std::make_unique<TEventFollower>(events);
    Service = std::make_unique<TProgram>(
        std::vector<std::string>{Env("OV_SVC_PROGRAM"), "--port", std::to_string(Port), "--events",
                                 events, "--config", Dir / "ovMonitor.dat"},
        ChildEnvironment(Dir / "service.reg"), Dir / "service.out");
    return Events->WaitForEvent("listening").has_value();
  }

  void StartDemo() {
    // The demo is pointed at Port with a heartbeat setting of 200.
    Demo = std::make_unique<TProgram>(
        std::vector<std::string>{Env("OV_AGENT_DEMO"), "MONITORPORT:" + std::to_string(Port),
                                 "MONITORHEARTBEAT:200"},
        ChildEnvironment(Dir / "agent.reg"), Dir / "demo.out");
  }

  // The next status, alert or refused event.
  std::string NextItem() {
    // Other events such as login and connect are skipped; "(none)" on timeout makes a failed
    // comparison show why.
    const auto line = Events->WaitFor(IsItem);
    return line ? Item(*line) : "(none)";
  }

  // Both programs' output and the events seen so far, for failure messages.
  std::string Output() {
    return "service:\n" + ReadTextFile(Dir / "service.out") + "demo:\n" +
           ReadTextFile(Dir / "demo.out") + "events:\n" + Events->History();
  }

  TTempFolder Dir;
  uint16_t Port = 0;
  int Starts = 0;
  std::unique_ptr<TProgram> Service;
  std::unique_ptr<TProgram> Demo;
  std::unique_ptr<TEventFollower> Events;
};

TEST_F(Pipeline, DemoReportsItsLifeInOrder) {
  ASSERT_TRUE(StartService());
  StartDemo();
  const auto login = Events->WaitForEvent("login");
  ASSERT_TRUE(login) << Output();
  EXPECT_EQ(JsonField(*login, "success"), "true");
  const std::string app = JsonField(*login, "app").value_or("");
  // The application's name carries the demo's process id in parentheses.
  EXPECT_EQ(app, "ovAgentDemo(" + std::to_string(Demo->Pid()) + ")");

  const std::vector<std::string> start = {"ovAppName=Orvella Agent Demo",
                                          "ovAppVersion=v6.7 build 3762",
                                          "ovAppFilename=ovAgentDemo",
                                          "ovAppProcessId=" + std::to_string(Demo->Pid()),
                                          "ovAppSupplier=Halvorn",
                                          "ovAppStatus=1",
                                          "!ovAppStatusEvent",
                                          "ovAppStatus=2",
                                          "!ovAppStatusEvent"};
  for (const auto& expected : start) {
    ASSERT_EQ(NextItem(), expected) << Output();
  }
  // Heartbeats follow the start-up items; only their names are checked, since their values change.
  for (int beat = 0; beat < 2; ++beat) {
    EXPECT_EQ(NextItem().rfind("ovAppHeartbeat=", 0), 0u) << Output();
  }

  // SIGUSR1 makes the demo report an exception; heartbeats that arrive first are skipped.
  Demo->Signal(SIGUSR1);
  auto item = NextItem();
  while (item.rfind("ovAppHeartbeat=", 0) == 0) {
    item = NextItem();
  }
  EXPECT_EQ(item, "ovAppLastException=Demo exception 1") << Output();
  EXPECT_EQ(NextItem(), "!ovAppExceptionEvent") << Output();

  // SIGTERM makes the demo report status 3 with its alert, exit 0 and close the connection itself.
  Demo->Signal(SIGTERM);
  item = NextItem();
  while (item.rfind("ovAppHeartbeat=", 0) == 0) {
    item = NextItem();
  }
  EXPECT_EQ(item, "ovAppStatus=3") << Output();
  EXPECT_EQ(NextItem(), "!ovAppStatusEvent") << Output();
  EXPECT_EQ(Demo->Wait(), 0) << Output();
  const auto gone = Events->WaitForEvent("disconnect");
  ASSERT_TRUE(gone) << Output();
  EXPECT_EQ(JsonField(*gone, "reason"), "closed by peer");
}

TEST_F(Pipeline, AgentReconnectsToARestartedServiceWithEveryVariable) {
  ASSERT_TRUE(StartService());
  StartDemo();
  // The first heartbeat shows the agent logged in and sending before the service is killed.
  ASSERT_TRUE(Events->WaitFor([](const std::string& line) {
    return IsEvent(line, "status") && JsonField(line, "name") == "ovAppHeartbeat";
  })) << Output();
  Service->Kill();

  ASSERT_TRUE(StartService()) << Output();
  const auto login = Events->WaitForEvent("login");  // retries every 2 s
  ASSERT_TRUE(login) << Output();
  EXPECT_EQ(JsonField(*login, "success"), "true");
  // The re-queued variables arrive in the store's order, by name without
  // regard to case; "ovAppVersion" comes last.
  ASSERT_TRUE(Events->WaitFor([](const std::string& line) {
    return IsEvent(line, "status") && JsonField(line, "name") == "ovAppVersion";
  })) << Output();
  Service->Signal(SIGUSR1);
  const auto state = Events->WaitForEvent("state");
  ASSERT_TRUE(state) << Output();
  for (const char* expected :
       {"\"ovAppName\":\"Orvella Agent Demo\"", "\"ovAppVersion\":\"v6.7 build 3762\"",
        "\"ovAppFilename\":\"ovAgentDemo\"", "\"ovAppSupplier\":\"Halvorn\"",
        "\"ovAppStatus\":\"2\"", "\"ovAppHeartbeat\":", "\"ovAppProcessId\":"}) {
    EXPECT_NE(state->find(expected), std::string::npos) << expected << "\n" << *state;
  }
  Demo->Signal(SIGTERM);
  EXPECT_EQ(Demo->Wait(), 0) << Output();
}

TEST_F(Pipeline, WithoutAServiceTheDemoRunsAndEndsOnTime) {
  // A follower on the demo's output waits for "running" before the signals are sent.
  TEventFollower output(Dir / "demo.out");
  StartDemo();
  ASSERT_TRUE(output.WaitFor(
      [](const std::string& text) { return text.find("running") != std::string::npos; }));
  Demo->Signal(SIGUSR1);
  Demo->Signal(SIGTERM);
  // It waits a bounded time for a service that never comes, then ends.
  EXPECT_EQ(Demo->Wait(), 0);
  EXPECT_NE(ReadTextFile(Dir / "demo.out").find("did not take all"), std::string::npos);
}

TEST_F(Pipeline, WrongSecretIsRefusedWhileStatusStillFlows) {
  // The agent gets a secret while the service's registry has none, so their logins cannot match.
  WriteTextFile(Dir / "agent.reg", Registry("01,02,03,04,05,06,07,08"));
  ASSERT_TRUE(StartService());
  StartDemo();
  const auto login = Events->WaitForEvent("login");
  ASSERT_TRUE(login) << Output();
  EXPECT_EQ(JsonField(*login, "success"), "false");
  Demo->Signal(SIGTERM);
  EXPECT_EQ(Demo->Wait(), 0) << Output();
  // What the refused agent sent is counted when its connection ends.
  const auto refused = Events->WaitForEvent("refused");
  ASSERT_TRUE(refused) << Output();
  // At least one packet is counted; how many depends on what the agent sent before it stopped.
  EXPECT_GE(std::stoi(JsonField(*refused, "count").value_or("0")), 1) << *refused;
  Service->Signal(SIGUSR1);
  // A refused agent stored nothing, so no state event may appear within 500 ms of the dump
  // request.
  EXPECT_FALSE(Events->WaitForEvent("state", std::chrono::milliseconds(500)))
      << "a refused agent must leave no state";
}

}  // namespace
