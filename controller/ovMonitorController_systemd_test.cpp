// ovMonitorController as a real process against a real systemd booted in
// namespaces of its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ovControllerTestProcess.h"
#include "platform/services/ovSystemdSandbox.h"
#include "platform/services/ovSystemdServiceControl.h"
#include "services/hvServices.h"

namespace {

// Skipped with the sandbox's reason when a systemd sandbox cannot be started here.
TEST(ControllerSystemdTest, StartsRestartsAndStopsTheService) {
  std::string reason = TSystemdSandbox::Unavailable();
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  TSystemdSandbox sandbox;
  // A notify-type unit with no default dependencies, whose service reports ready after a 200 ms
  // delay.
  sandbox.AddUnit("ovMonitorSvc.service",
                  std::string("[Unit]\nDefaultDependencies=no\n\n[Service]\nType=notify\n"
                              "ExecStart=") +
                      OV_TEST_SERVICE_PATH + " --ready-delay=200\n");
  std::string error;
  ASSERT_TRUE(sandbox.Boot(error)) << error;
  TSystemdServiceControl control(sandbox.BusAddress());
  // The controller gets only these variables, which point it at the sandbox's bus; without a
  // DISPLAY it writes its message to standard output.
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                                "OVMONITOR_SERVICE_MANAGER=systemd",
                                                "DBUS_SYSTEM_BUS_ADDRESS=" + sandbox.BusAddress()};

  struct TStep {
    const char* Switch;
    std::string Out;
    uint32_t State;
  };
  // The switches mix both prefixes and letter cases, and the order runs each restart once from
  // running and once from stopped.
  const TStep steps[] = {
      {"-START", "The Orvella Monitor was successfully started.\n", SERVICE_RUNNING},
      {"/restart", "The Orvella Monitor was successfully restarted.\n", SERVICE_RUNNING},
      {"-Stop", "The Orvella Monitor was successfully stopped.\n", SERVICE_STOPPED},
      {"/RESTART", "The Orvella Monitor was successfully restarted.\n", SERVICE_RUNNING},
      {"-STOP", "The Orvella Monitor was successfully stopped.\n", SERVICE_STOPPED},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Switch);
    TProgramResult result = RunProgram(OV_CONTROLLER_PATH, {step.Switch}, environment);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out, step.Out);
    EXPECT_EQ(result.Err, "");
    // The state is read through the test's own control, not taken from the controller's output.
    EXPECT_EQ(GetServiceState(control, "", "ovMonitorSvc"), step.State);
  }
}

}  // namespace
