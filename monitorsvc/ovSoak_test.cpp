// Soak: the service killed and restarted again and again while four agents
// (ovAgentDemo processes) publish. Every agent must be back within 3 s of
// each restart, keep its memory flat, and at the end the service must hold
// the latest value of every variable of every agent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "monitorsvc/ovSvcTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int kAgents = 4;
constexpr int kRestarts = 50;

// Resident memory of a process in KiB, or -1.
long ResidentKiB(pid_t pid) {
  std::istringstream lines(ReadTextFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// The last exception text a demo says it handed over, or "".
std::string LastException(const std::string& output) {
  const std::string marker = "exception: ";
  const auto at = output.rfind(marker);
  if (at == std::string::npos) {
    return "";
  }
  const auto end = output.find('\n', at);
  return output.substr(at + marker.size(), end - at - marker.size());
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("OV_SVC_PROGRAM").empty());
    ASSERT_FALSE(Env("OV_AGENT_DEMO").empty());
    Port = FreePort();
    WriteTextFile(Dir / "registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n");
  }

  // Starts the service on Port with a fresh event file; true once it listens.
  bool StartService() {
    EventsPath = Dir / ("events" + std::to_string(++Starts) + ".jsonl");
    WriteTextFile(EventsPath, "");
    Events = std::make_unique<TEventFollower>(EventsPath);
    Service = std::make_unique<TProgram>(
        std::vector<std::string>{Env("OV_SVC_PROGRAM"), "--port", std::to_string(Port), "--events",
                                 EventsPath, "--config", Dir / "ovMonitor.dat"},
        ChildEnvironment(Dir / "registry.reg"), Dir / "service.out");
    return Events->WaitForEvent("listening").has_value();
  }

  // Waits until every agent has logged in to the current service, at most
  // until `deadline`.
  bool AllLoggedIn(TClock::time_point deadline) {
    std::map<std::string, bool> apps;
    while (static_cast<int>(apps.size()) < kAgents) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
      if (left.count() <= 0) {
        return false;
      }
      const auto login = Events->WaitForEvent("login", left);
      if (!login) {
        return false;
      }
      if (JsonField(*login, "success") == "true") {
        apps[JsonField(*login, "app").value_or("")] = true;
      }
    }
    return true;
  }

  TTempFolder Dir;
  uint16_t Port = 0;
  int Starts = 0;
  std::string EventsPath;  // of the current service
  std::unique_ptr<TProgram> Service;
  std::vector<std::unique_ptr<TProgram>> Agents;
  std::unique_ptr<TEventFollower> Events;
};

TEST_F(Soak, ServiceKilledAndRestartedWhileAgentsPublish) {
  ASSERT_TRUE(StartService());
  for (int i = 0; i < kAgents; ++i) {
    Agents.push_back(std::make_unique<TProgram>(
        std::vector<std::string>{Env("OV_AGENT_DEMO"), "MONITORPORT:" + std::to_string(Port),
                                 "MONITORHEARTBEAT:100"},
        ChildEnvironment(Dir / "registry.reg"), Dir / ("agent" + std::to_string(i) + ".out")));
  }
  ASSERT_TRUE(AllLoggedIn(TClock::now() + 10s)) << ReadTextFile(Dir / "service.out");

  long firstRss[kAgents] = {};
  std::chrono::milliseconds slowest{0};
  for (int restart = 1; restart <= kRestarts; ++restart) {
    for (auto& agent : Agents) {
      agent->Signal(SIGUSR1);  // a new exception text: one more variable change
    }
    Service->Kill();  // SIGKILL
    const auto restarted = TClock::now();
    ASSERT_TRUE(StartService()) << "restart " << restart << "\n"
                                << ReadTextFile(Dir / "service.out");
    ASSERT_TRUE(AllLoggedIn(restarted + 3s))
        << "an agent was not back within 3 s of restart " << restart;
    slowest = std::max(
        slowest, std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - restarted));
    if (restart == 1) {
      for (int i = 0; i < kAgents; ++i) {
        firstRss[i] = ResidentKiB(Agents[i]->Pid());
      }
    }
  }
  for (int i = 0; i < kAgents; ++i) {
    const long last = ResidentKiB(Agents[i]->Pid());
    std::printf("agent %d resident after the first restart %ld KiB, after the last %ld KiB\n", i,
                firstRss[i], last);
    if (!kUnderSanitizer) {
      EXPECT_LE(last, firstRss[i] + firstRss[i] / 5 + 1024)
          << "agent " << i << " grew from " << firstRss[i] << " KiB to " << last << " KiB";
    }
  }
  std::printf("slowest reconnect of all agents after a restart: %lld ms\n",
              static_cast<long long>(slowest.count()));

  // The last exception of each agent reaches the service (it is held back
  // for up to 500 ms), then the service's table holds each agent's latest.
  std::set<std::string> texts;
  for (int i = 0; i < kAgents; ++i) {
    const std::string out = Dir / ("agent" + std::to_string(i) + ".out");
    ASSERT_TRUE(WaitUntil([&] { return !LastException(ReadTextFile(out)).empty(); }));
    texts.insert(LastException(ReadTextFile(out)));
  }
  // Read from the start of the current service's events: what an agent sent
  // right after its login may precede the logins of the others.
  std::map<std::string, std::string> expected;  // app -> its last exception text
  const bool all = WaitUntil([&] {
    std::istringstream lines(ReadTextFile(EventsPath));
    for (std::string line; std::getline(lines, line);) {
      if (IsEvent(line, "status") && JsonField(line, "name") == "ovAppLastException" &&
          texts.count(JsonField(line, "value").value_or("")) != 0) {
        expected[JsonField(line, "app").value_or("")] = *JsonField(line, "value");
      }
    }
    return static_cast<int>(expected.size()) == kAgents;
  });
  ASSERT_TRUE(all) << "not every agent's last exception arrived";
  Service->Signal(SIGUSR1);
  for (int i = 0; i < kAgents; ++i) {
    const auto state = Events->WaitForEvent("state");
    ASSERT_TRUE(state);
    const std::string app = JsonField(*state, "app").value_or("");
    ASSERT_EQ(expected.count(app), 1u) << *state;
    EXPECT_NE(state->find("\"ovAppLastException\":\"" + expected[app] + "\""), std::string::npos)
        << *state;
    for (const char* name : {"ovAppName", "ovAppVersion", "ovAppFilename", "ovAppProcessId",
                             "ovAppSupplier", "ovAppStatus"}) {
      EXPECT_NE(state->find(std::string("\"") + name + "\":"), std::string::npos)
          << name << " missing: " << *state;
    }
    EXPECT_NE(state->find("\"ovAppStatus\":\"2\""), std::string::npos) << *state;
  }
  for (auto& agent : Agents) {
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);
  }
}

}  // namespace
