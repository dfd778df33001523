// The service functions against a real systemd booted in namespaces of its
// own, with the monitor service's unit name.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/services/ovSystemdSandbox.h"
#include "platform/services/ovSystemdServiceControl.h"
#include "services/hvServices.h"

namespace {

// Builds a notify-type unit with no default dependencies, so the sandboxed systemd starts it
// without pulling in other units. The binary path comes from the OV_TEST_SERVICE_PATH build
// definition, and the unit gets a five-second stop time-out.
std::string NotifyUnit(const std::string& arguments) {
  return "[Unit]\nDefaultDependencies=no\n\n[Service]\nType=notify\nExecStart=" +
         std::string(OV_TEST_SERVICE_PATH) + " " + arguments + "\nTimeoutStopSec=5\n";
}

class ServicesSystemdTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The sandbox is booted only when Unavailable gives an empty
  // reason. A failed boot leaves sandbox_ null with its message in bootError_, so each test then
  // fails in SetUp instead of being skipped.
  static void SetUpTestSuite() {
    skipReason_ = TSystemdSandbox::Unavailable();
    if (!skipReason_.empty()) {
      return;
    }
    sandbox_ = std::make_unique<TSystemdSandbox>();
    // The monitor unit reports ready after a delay and takes a while to stop, so both waits have
    // pending states to follow; the second unit fails its start.
    sandbox_->AddUnit("ovMonitorSvc.service", NotifyUnit("--ready-delay=300 --stop-delay=200"));
    sandbox_->AddUnit("ovfailing.service", NotifyUnit("--ready-delay=300 --fail-start"));
    if (!sandbox_->Boot(bootError_)) {
      sandbox_.reset();
    }
  }
  static void TearDownTestSuite() {
    sandbox_.reset();
  }
  void SetUp() override {
    if (!skipReason_.empty()) {
      GTEST_SKIP() << skipReason_;
    }
    ASSERT_NE(sandbox_, nullptr) << bootError_;
    // Each test gets its own control on the sandbox's bus, while the booted systemd and its units
    // are shared by all tests.
    control_ = std::make_unique<TSystemdServiceControl>(sandbox_->BusAddress());
  }

  static inline std::string skipReason_;
  static inline std::string bootError_;
  static inline std::unique_ptr<TSystemdSandbox> sandbox_;
  std::unique_ptr<TSystemdServiceControl> control_;
};

// The tests share one systemd, so this test ends with the service stopped, as it was at the start.
TEST_F(ServicesSystemdTest, StartStopAndRestartTheMonitorService) {
  const std::string name = "ovMonitorSvc";
  EXPECT_EQ(GetServiceState(*control_, "", name), SERVICE_STOPPED);
  EXPECT_TRUE(StopServiceAndWait(*control_, "", name)) << "already stopped counts as stopped";

  EXPECT_TRUE(StartServiceAndWait(*control_, "", name));
  EXPECT_EQ(GetServiceState(*control_, "", name), SERVICE_RUNNING);
  EXPECT_TRUE(StartServiceAndWait(*control_, "", name)) << "already running counts as started";

  EXPECT_TRUE(StopServiceAndWait(*control_, "", name));
  EXPECT_EQ(GetServiceState(*control_, "", name), SERVICE_STOPPED);

  // A restart as the admin program does it: stop, then start.
  EXPECT_TRUE(StartServiceAndWait(*control_, "", name));
  EXPECT_TRUE(StopServiceAndWait(*control_, "", name));
  EXPECT_TRUE(StartServiceAndWait(*control_, "", name));
  EXPECT_EQ(GetServiceState(*control_, "", name), SERVICE_RUNNING);
  EXPECT_TRUE(StopServiceAndWait(*control_, "", name));
}

TEST_F(ServicesSystemdTest, AFailingStartEndsTheWaitWithFalse) {
  EXPECT_FALSE(StartServiceAndWait(*control_, "", "ovfailing"));
  EXPECT_EQ(GetServiceState(*control_, "", "ovfailing"), SERVICE_STOPPED);
}

TEST_F(ServicesSystemdTest, UnknownServiceAndRemoteMachine) {
  // 0 is what GetServiceState gives when the service or the machine cannot be opened; a remote
  // name cannot be reached through the sandbox bus.
  EXPECT_EQ(GetServiceState(*control_, "", "ovnosuch"), 0u);
  EXPECT_FALSE(StartServiceAndWait(*control_, "", "ovnosuch"));
  EXPECT_FALSE(StopServiceAndWait(*control_, "", "ovnosuch"));
  EXPECT_EQ(GetServiceState(*control_, "otherhost", "ovMonitorSvc"), 0u);
}

}  // namespace
