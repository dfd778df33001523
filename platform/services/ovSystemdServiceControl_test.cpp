// The systemd backend against a real systemd booted in namespaces of its own.
#include "platform/services/ovSystemdServiceControl.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/services/ovSystemdSandbox.h"

namespace {

// Path of the helper program run by every test unit, taken from OV_TEST_SERVICE_PATH.
std::string TestService() {
  return OV_TEST_SERVICE_PATH;
}

// `extra` is appended after ExecStart inside [Service], so it must hold whole lines ending in
// "\n". For example, ("--x", "A=1\n") gives "ExecStart=<path> --x\nA=1\n".
std::string NotifyUnit(const std::string& arguments, const std::string& extra = "") {
  return "[Unit]\nDefaultDependencies=no\n\n[Service]\nType=notify\nExecStart=" + TestService() +
         " " + arguments + "\n" + extra;
}

class SystemdServiceControlTest : public ::testing::Test {
 protected:
  // Boots one sandbox shared by the whole suite. A failed boot leaves sandbox_ null, so each test
  // then fails in SetUp and shows bootError_, rather than being skipped.
  static void SetUpTestSuite() {
    skipReason_ = TSystemdSandbox::Unavailable();
    if (!skipReason_.empty()) {
      return;
    }
    sandbox_ = std::make_unique<TSystemdSandbox>();
    // The 300 ms readiness delay makes a start observably pending. The 20 s and 7 s timeouts are
    // checked as 20000 and 7000 ms below, and ovstubborn's 1 s stop timeout bounds its stop.
    sandbox_->AddUnit("ovtest.service",
                      NotifyUnit("--ready-delay=300", "TimeoutStartSec=20\nTimeoutStopSec=7\n"));
    sandbox_->AddUnit("ovfailing.service", NotifyUnit("--ready-delay=200 --fail-start"));
    sandbox_->AddUnit("ovstubborn.service", NotifyUnit("--ignore-term", "TimeoutStopSec=1\n"));
    if (!sandbox_->Boot(bootError_)) {
      sandbox_.reset();
    }
  }
  static void TearDownTestSuite() { sandbox_.reset(); }

  // Each test gets a fresh connection to the sandbox's bus, so check points and state do not leak
  // between tests through shared service objects.
  void SetUp() override {
    if (!skipReason_.empty()) {
      GTEST_SKIP() << skipReason_;
    }
    ASSERT_NE(sandbox_, nullptr) << bootError_;
    control_ = std::make_unique<TSystemdServiceControl>(sandbox_->BusAddress());
    manager_ = control_->OpenManager("");
    ASSERT_NE(manager_, nullptr);
  }

  std::unique_ptr<IService> Open(const std::string& name) {
    return manager_->OpenService(name, SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  }

  // Reads the status until it settles (no longer pending), pausing for each
  // wait hint, for at most `limitMs`. Records every state seen.
  TServiceStatus Settle(IService& service, std::vector<uint32_t>* checkPoints = nullptr,
                        uint32_t limitMs = 30000) {
    // The loop ends on a failed read, a settled state, or once the summed wait hints reach
    // `limitMs`. At 100 ms hints, 30000 allows about 300 polls. Only pending reads are recorded.
    TServiceStatus status;
    uint32_t waited = 0;
    while (service.QueryStatus(status) && IsPendingServiceState(status.CurrentState) &&
           waited < limitMs) {
      if (checkPoints != nullptr) {
        checkPoints->push_back(status.CheckPoint);
      }
      control_->Sleep(status.WaitHint);
      waited += status.WaitHint;
    }
    return status;
  }

  static inline std::string skipReason_;
  static inline std::string bootError_;
  static inline std::unique_ptr<TSystemdSandbox> sandbox_;
  std::unique_ptr<TSystemdServiceControl> control_;
  std::unique_ptr<IServiceManager> manager_;
};

TEST_F(SystemdServiceControlTest, UnknownAndInvalidServicesDoNotOpen) {
  // These cover, in order, a unit that does not exist, a name that fails validation, an empty name
  // and a remote machine.
  EXPECT_EQ(Open("ovnosuch"), nullptr);
  EXPECT_EQ(Open("../ovtest"), nullptr);
  EXPECT_EQ(Open(""), nullptr);
  EXPECT_EQ(control_->OpenManager("otherhost"), nullptr);
}

TEST_F(SystemdServiceControlTest, StartsStopsAndRestartsWithRefusals) {
  std::unique_ptr<IService> service = Open("ovtest");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->StartTimeoutMs(), 20000u);
  EXPECT_EQ(service->StopTimeoutMs(), 7000u);

  TServiceStatus status;
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.CheckPoint, 0u);

  // The second round checks that a stopped service starts again and that its check points restart
  // from a settled 0.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "start" : "restart");
    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(service->QueryStatus(status));
    EXPECT_EQ(status.CurrentState, SERVICE_START_PENDING);  // readiness takes 300 ms
    EXPECT_GT(status.WaitHint, 0u);
    // The first pending read seeds the list and Settle adds the rest; each must exceed the one
    // before.
    std::vector<uint32_t> checkPoints{status.CheckPoint};
    status = Settle(*service, &checkPoints);
    EXPECT_EQ(status.CurrentState, SERVICE_RUNNING);
    EXPECT_EQ(status.CheckPoint, 0u);
    EXPECT_EQ(status.ControlsAccepted, SERVICE_ACCEPT_STOP);
    for (size_t i = 1; i < checkPoints.size(); ++i) {
      EXPECT_GT(checkPoints[i], checkPoints[i - 1]);
    }

    EXPECT_FALSE(service->Start()) << "starting a running service is refused";

    TServiceStatus stopStatus;
    ASSERT_TRUE(service->ControlStop(stopStatus));
    // The unit may already have stopped by the time of ControlStop's re-read, so both states are
    // accepted.
    EXPECT_TRUE(stopStatus.CurrentState == SERVICE_STOP_PENDING ||
                stopStatus.CurrentState == SERVICE_STOPPED)
        << "state " << stopStatus.CurrentState;
    EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
  }

  TServiceStatus refused;
  EXPECT_FALSE(service->ControlStop(refused)) << "stopping a stopped service is refused";
  EXPECT_EQ(refused.CurrentState, SERVICE_STOPPED) << "with the status filled in";
}

TEST_F(SystemdServiceControlTest, FailedStartSettlesStopped) {
  std::unique_ptr<IService> service = Open("ovfailing");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  TServiceStatus status = Settle(*service);
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
  // The failed unit reports stopped with the service-specific error. Because failed reads as
  // stopped, a second Start is accepted.
  EXPECT_EQ(status.Win32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_TRUE(service->Start()) << "a failed service may be started again";
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
}

TEST_F(SystemdServiceControlTest, ServiceIgnoringTermIsKilledAfterItsTimeout) {
  std::unique_ptr<IService> service = Open("ovstubborn");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  ASSERT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  TServiceStatus status;
  ASSERT_TRUE(service->ControlStop(status));
  // The helper ignores SIGTERM, so it is still deactivating at the re-read; it settles only after
  // its 1 s stop timeout.
  EXPECT_EQ(status.CurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
}

TEST_F(SystemdServiceControlTest, RequestsWithoutTheRightAreRefused) {
  std::unique_ptr<IService> running = Open("ovstubborn");
  ASSERT_NE(running, nullptr);
  // A running unit gives the unprivileged stop something to be refused on.
  ASSERT_TRUE(running->Start());
  ASSERT_EQ(Settle(*running).CurrentState, SERVICE_RUNNING);

  // An unprivileged client: it keeps the bus folder open, drops root, and
  // reaches the socket through its own descriptor.
  std::string folder = "/proc/" + std::to_string(sandbox_->Pid1()) + "/root/run/dbus";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The folder is opened while the child still runs as root. Exit codes 10 to 13 name the step
    // that failed, for the parent's check.
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY);
    if (dir < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(10);
    }
    // The socket is reached through the descriptor held open before the privileges were dropped.
    TSystemdServiceControl unprivileged("unix:path=/proc/self/fd/" + std::to_string(dir) +
                                        "/system_bus_socket");
    std::unique_ptr<IServiceManager> manager = unprivileged.OpenManager("");
    if (manager == nullptr) {
      ::_exit(11);
    }
    std::unique_ptr<IService> stopped =
        manager->OpenService("ovtest", SERVICE_START | SERVICE_QUERY_STATUS);
    std::unique_ptr<IService> stubborn =
        manager->OpenService("ovstubborn", SERVICE_STOP | SERVICE_QUERY_STATUS);
    TServiceStatus status;
    // Opening services and reading status must still work without privileges; only Start and
    // ControlStop are expected to be refused.
    if (stopped == nullptr || stubborn == nullptr || !stopped->QueryStatus(status)) {
      ::_exit(12);
    }
    TServiceStatus untouched;
    untouched.CurrentState = 99;  // must stay as it is on a denied stop
    // A refused stop must return false without writing the status, which holds the marker 99.
    bool stopRefused = !stubborn->ControlStop(untouched) && untouched.CurrentState == 99;
    ::_exit(!stopped->Start() && stopRefused ? 0 : 13);
  }
  int status = 0;
  // The child exits with 0 only if both the start and the stop were refused.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  TServiceStatus state;
  // The refused stop must have left the unit running; it is then stopped with the test's own
  // rights.
  ASSERT_TRUE(running->QueryStatus(state));
  EXPECT_EQ(state.CurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(running->ControlStop(state));
  EXPECT_EQ(Settle(*running).CurrentState, SERVICE_STOPPED);
}

}  // namespace

namespace {

// A checkout cloned under /tmp into a deep folder: the sandbox's fresh /tmp
// must not hide its stage, and the stage's depth must not matter.
TEST(SystemdSandbox, BootsWithItsStageInADeepFolderUnderTmp) {
  const std::string unavailable = TSystemdSandbox::Unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  // mkdtemp replaces the X's with a unique suffix and creates the folder.
  char pattern[] = "/tmp/ovsandbox.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string top = pattern;
  // Two 60-character folders make the stage path long, to show that its depth does not matter.
  const std::string deep = top + "/" + std::string(60, 'c') + "/" + std::string(60, 'd');
  std::filesystem::create_directories(deep);
  {
    TSystemdSandbox sandbox;
    sandbox.SetStageParent(deep);
    sandbox.AddUnit("ovtest.service", NotifyUnit("--ready-delay=100"));
    std::string error;
    ASSERT_TRUE(sandbox.Boot(error)) << error;
    TSystemdServiceControl control(sandbox.BusAddress());
    auto manager = control.OpenManager("");
    ASSERT_NE(manager, nullptr);
    auto service = manager->OpenService("ovtest", SERVICE_QUERY_STATUS | SERVICE_START);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->Start());
    TServiceStatus status;
    // Polls at most 200 times, about 20 s at 100 ms wait hints.
    for (int i = 0;
         i < 200 && service->QueryStatus(status) && IsPendingServiceState(status.CurrentState);
         ++i) {
      control.Sleep(status.WaitHint);
    }
    EXPECT_EQ(status.CurrentState, SERVICE_RUNNING);
  }
  // The sandbox was destroyed at the end of the block above, so PID 1 is gone before its folder is
  // removed. The error_code overload keeps a cleanup failure from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(top, ignored);
}

}  // namespace
