// ovMonitorController as a real process against the local service manager.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ovControllerTestProcess.h"
#include "platform/services/ovLocalServiceControl.h"
#include "platform/services/ovLocalServiceState.h"
#include "services/hvServices.h"

namespace {

// Each message ends in a line break, because the terminal output adds one.
const std::string Started = "The Orvella Monitor was successfully started.\n";
const std::string Stopped = "The Orvella Monitor was successfully stopped.\n";
const std::string Restarted = "The Orvella Monitor was successfully restarted.\n";
const std::string StartFailed = "Failed starting the Orvella Monitor.\n";
const std::string StopFailed = "Failed stopping the Orvella Monitor.\n";
const std::string RestartFailed = "Failed restarting the Orvella Monitor.\n";

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("OVMONITOR_SERVICE_RUNNER", OV_SERVICE_RUNNER_PATH, 1);
    char pattern[] = "/tmp/ovcontroller.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    services_ = root_ + "/services";
    runtime_ = root_ + "/run";
    std::filesystem::create_directories(services_);
    control_ = std::make_unique<TLocalServiceControl>(services_, runtime_);
    // The default service reports ready after 200 ms.
    InstallService("--ready-delay=200");
  }

  void TearDown() override {
    TLocalServiceRecord record = ReadServiceRecord(runtime_ + "/ovMonitorSvc.state");
    // The runner is killed only when its recorded start time still matches, so a reused process ID
    // never kills an unrelated process.
    if (record.RunnerPid > 0 && ProcessStartTime(record.RunnerPid) == record.RunnerStart) {
      ::kill(record.RunnerPid, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void InstallService(const std::string& arguments) {
    // Overwrites the unit file, so a test can replace the default service.
    std::ofstream(services_ + "/ovMonitorSvc.service")
        << "[Service]\nType=notify\nExecStart=" << OV_TEST_SERVICE_PATH << " " << arguments
        << "\nTimeoutStopSec=5\n";
  }

  TProgramResult Run(const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnvironment = {}) {
    // The controller sees only these variables and no DISPLAY, so every message goes to the
    // terminal.
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "OVMONITOR_SERVICE_MANAGER=local",
        "OVMONITOR_SERVICE_DIR=" + services_, "OVMONITOR_RUNTIME_DIR=" + runtime_,
        std::string("OVMONITOR_SERVICE_RUNNER=") + OV_SERVICE_RUNNER_PATH};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return RunProgram(OV_CONTROLLER_PATH, args, environment);
  }

  uint32_t State() { return GetServiceState(*control_, "", "ovMonitorSvc"); }

  std::string root_;
  std::string services_;
  std::string runtime_;
  std::unique_ptr<TLocalServiceControl> control_;
};

struct TCase {
  const char* What;
  std::vector<std::string> Args;
  bool RunningBefore;
  int ExitCode;
  std::string Out;
  std::string Err;
  uint32_t StateAfter;
};

TEST_F(ControllerTest, SwitchesPrefixesCaseAndPrecedence) {
  // START on a running service and STOP on a stopped one still report success. START beats STOP
  // and STOP beats RESTART whatever the argument order. SILENT suppresses the text but the action
  // still runs.
  const TCase cases[] = {
      {"no arguments", {}, false, 0, "", "", SERVICE_STOPPED},
      {"word without prefix", {"START"}, false, 0, "", "", SERVICE_STOPPED},
      {"longer word", {"-STARTX"}, false, 0, "", "", SERVICE_STOPPED},
      {"empty and bare prefixes", {"", "-", "/"}, false, 0, "", "", SERVICE_STOPPED},
      {"SILENT alone", {"/SILENT"}, false, 0, "", "", SERVICE_STOPPED},
      {"slash, lower case", {"/start"}, false, 0, Started, "", SERVICE_RUNNING},
      {"dash, mixed case", {"-StArT"}, false, 0, Started, "", SERVICE_RUNNING},
      {"already running", {"-START"}, true, 0, Started, "", SERVICE_RUNNING},
      {"stop", {"ignored", "/Stop"}, true, 0, Stopped, "", SERVICE_STOPPED},
      {"stop and silent", {"-STOP", "/SILENT"}, true, 0, "", "", SERVICE_STOPPED},
      {"silent and stop", {"/silent", "-stop"}, true, 0, "", "", SERVICE_STOPPED},
      {"already stopped", {"-STOP"}, false, 0, Stopped, "", SERVICE_STOPPED},
      {"restart while stopped", {"-RESTART"}, false, 0, Restarted, "", SERVICE_RUNNING},
      {"restart while running", {"/restart"}, true, 0, Restarted, "", SERVICE_RUNNING},
      {"start wins over stop", {"-STOP", "-START"}, false, 0, Started, "", SERVICE_RUNNING},
      {"stop wins over restart", {"-RESTART", "-STOP"}, true, 0, Stopped, "", SERVICE_STOPPED},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The service is first brought to the case's starting state through the test's own control.
    if (c.RunningBefore) {
      ASSERT_TRUE(StartServiceAndWait(*control_, "", "ovMonitorSvc"));
    } else {
      ASSERT_TRUE(StopServiceAndWait(*control_, "", "ovMonitorSvc"));
    }
    TProgramResult result = Run(c.Args);
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    EXPECT_EQ(result.Out, c.Out);
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(State(), c.StateAfter);
  }
  // Leaves the service stopped before TearDown.
  ASSERT_TRUE(StopServiceAndWait(*control_, "", "ovMonitorSvc"));
}

TEST_F(ControllerTest, FailedActionsReportOnStandardErrorAndExitWithOne) {
  // From now on every start fails.
  InstallService("--ready-delay=100 --fail-start");
  // RESTART fails because its start decides the result; a silent failure prints nothing but still
  // exits with 1.
  const TCase cases[] = {
      {"start", {"-START"}, false, 1, "", StartFailed, SERVICE_STOPPED},
      {"restart", {"/RESTART"}, false, 1, "", RestartFailed, SERVICE_STOPPED},
      {"silent start", {"-START", "-SILENT"}, false, 1, "", "", SERVICE_STOPPED},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TProgramResult result = Run(c.Args);
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    EXPECT_EQ(result.Out, c.Out);
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(State(), c.StateAfter);
  }
  // Without the unit file there is no such service, so even STOP fails.
  std::filesystem::remove(services_ + "/ovMonitorSvc.service");
  TProgramResult result = Run({"-STOP"});
  EXPECT_EQ(result.ExitCode, 1) << "no such service";
  EXPECT_EQ(result.Err, StopFailed);
}

// In each of these environments the controller must fall back to the terminal and write to
// standard output.
TEST_F(ControllerTest, UnreachableOrUnusableDisplayFallsBackToTheTerminal) {
  const std::vector<std::vector<std::string>> environments = {
      {"DISPLAY=:987"},                             // no such X server
      {"DISPLAY=:987", "QT_QPA_PLATFORM=xcb"},      // the same, asked for by name
      {"DISPLAY=:0", "QT_QPA_PLATFORM=offscreen"},  // a box nobody would see
      {"WAYLAND_DISPLAY=wayland-ov-none"},          // no X display at all
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.front());
    TProgramResult result = Run({"-STOP"}, environment);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out, Stopped);
    EXPECT_EQ(result.Err, "");
  }
}

}  // namespace
