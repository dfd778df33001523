// The local service manager with real child processes: the runner, the test
// service, and separate processes that query the same service.
#include "platform/services/ovLocalServiceControl.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/services/ovLocalServiceState.h"

namespace {

// Returns an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits at most `ms` for a process (not necessarily our child) to end.
bool WaitForExit(pid_t pid, int ms) {
  // A pidfd works for any process, not only a child; ESRCH means the process has already gone,
  // which counts as ended.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    return errno == ESRCH;
  }
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  // A pidfd becomes readable when its process ends; zero from poll means the time ran out.
  return ready > 0;
}

void WriteTextFileForTest(const std::string& path) {
  // Known contents let the stale-runner test see whether the file was rewritten.
  std::ofstream(path) << "successor\n";
}

class LocalServiceControlTest : public ::testing::Test {
 protected:
  // Points the runner lookup at the runner built with the tests, then makes a fresh temporary root
  // and a manager for the local computer.
  void SetUp() override {
    ::setenv("OVMONITOR_SERVICE_RUNNER", OV_SERVICE_RUNNER_PATH, 1);
    char pattern[] = "/tmp/ovlocal.XXXXXX";
    // mkdtemp makes an owner-only folder; the chmod after it lets the test that drops to another
    // user reach the definitions.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    services_ = root_ + "/services";
    // The runtime folder is not created here, so opening services has to cope with a folder that
    // does not exist yet.
    runtime_ = root_ + "/run/halvorn";
    std::filesystem::create_directories(services_);
    control_ = std::make_unique<TLocalServiceControl>(services_, runtime_);
    manager_ = control_->OpenManager("");
    ASSERT_NE(manager_, nullptr);
  }

  void TearDown() override {
    // Stop whatever a failed test left running, then remove the folders.
    for (const auto& name : started_) {
      TLocalServiceRecord record = ReadServiceRecord(runtime_ + "/" + name + ".state");
      // Only a pid whose start time still matches the record is killed, so a reused pid of some
      // other process is spared.
      if (record.RunnerPid > 0 && ProcessStartTime(record.RunnerPid) == record.RunnerStart) {
        ::kill(record.RunnerPid, SIGKILL);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void WriteUnit(const std::string& name, const std::string& service) {
    // A minimal definition: a description and the given [Service] lines.
    std::ofstream(services_ + "/" + name + ".service")
        << "[Unit]\nDescription=" << name << "\n\n[Service]\n"
        << service;
  }

  std::string TestService(const std::string& arguments) {
    return std::string("ExecStart=") + OV_TEST_SERVICE_PATH + " " + arguments + "\n";
  }

  std::unique_ptr<IService> Open(const std::string& name) {
    // The name is noted before opening, so TearDown also stops a service whose test failed later.
    started_.push_back(name);
    return manager_->OpenService(name, SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  }

  // Reads until the state is no longer pending, pausing for each wait hint,
  // for at most `limitMs`.
  TServiceStatus Settle(IService& service, uint32_t limitMs = 20000) {
    TServiceStatus status;
    uint32_t waited = 0;
    // Stops on a failed read, on a state that is no longer pending, or once the summed wait hints
    // reach the limit.
    while (service.QueryStatus(status) && IsPendingServiceState(status.CurrentState) &&
           waited < limitMs) {
      control_->Sleep(status.WaitHint);
      waited += status.WaitHint;
    }
    return status;
  }

  // The state another process reads for the service.
  uint32_t StateSeenByAnotherProcess(const std::string& name) {
    // The forked child has its own control object and shares only the files with this process, so
    // its answer shows what the runtime folder says.
    pid_t child = ::fork();
    if (child == 0) {
      TLocalServiceControl other(services_, runtime_);
      auto manager = other.OpenManager("");
      // The state comes back as the exit status, with 0 for a failed open or query.
      auto service = manager ? manager->OpenService(name, SERVICE_QUERY_STATUS) : nullptr;
      TServiceStatus status;
      ::_exit(service && service->QueryStatus(status) ? static_cast<int>(status.CurrentState) : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal also reads as 0.
    return WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0;
  }

  TLocalServiceRecord Record(const std::string& name) {
    // The raw record as stored, without the validation a query applies.
    return ReadServiceRecord(runtime_ + "/" + name + ".state");
  }

  std::string root_;
  std::string services_;
  std::string runtime_;
  std::vector<std::string> started_;
  std::unique_ptr<TLocalServiceControl> control_;
  std::unique_ptr<IServiceManager> manager_;
};

TEST_F(LocalServiceControlTest, NotifyServiceStartsStopsAndIsSeenByEveryProcess) {
  std::string pidFile = root_ + "/svc.pid";
  WriteUnit("ovtest", "Type=notify\n" + TestService("--ready-delay=1000 --pid-file=" + pidFile) +
                          "TimeoutStartSec=20\nTimeoutStopSec=7\n");
  std::unique_ptr<IService> service = Open("ovtest");
  ASSERT_NE(service, nullptr);
  // TimeoutStartSec=20 and TimeoutStopSec=7 come back as milliseconds.
  EXPECT_EQ(service->StartTimeoutMs(), 20000u);
  EXPECT_EQ(service->StopTimeoutMs(), 7000u);

  TServiceStatus status;
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);

  ASSERT_TRUE(service->Start());
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_START_PENDING);
  EXPECT_GE(status.CheckPoint, 1u);
  // Right after the start the record is pending, and a second process sees the same pending state.
  EXPECT_EQ(status.WaitHint, LocalServiceWaitHintMs);
  EXPECT_EQ(StateSeenByAnotherProcess("ovtest"), SERVICE_START_PENDING);
  uint32_t firstCheckPoint = status.CheckPoint;
  control_->Sleep(2 * LocalServiceWaitHintMs);
  ASSERT_TRUE(service->QueryStatus(status));
  // The checkpoint is compared only while the start is still pending, since the service may
  // already be running by now.
  if (status.CurrentState == SERVICE_START_PENDING) {
    EXPECT_GT(status.CheckPoint, firstCheckPoint);
  }

  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  EXPECT_EQ(StateSeenByAnotherProcess("ovtest"), SERVICE_RUNNING);
  EXPECT_FALSE(service->Start()) << "a running service is not started twice";

  pid_t servicePid = std::atoi(ReadFile(pidFile).c_str());
  ASSERT_GT(servicePid, 0);
  // The runner's pid file names the same process as the service's own.
  EXPECT_EQ(std::atoi(ReadFile(runtime_ + "/ovtest.pid").c_str()), servicePid);

  ASSERT_TRUE(service->ControlStop(status));
  EXPECT_EQ(status.CurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
  EXPECT_TRUE(WaitForExit(servicePid, 5000));
  EXPECT_EQ(StateSeenByAnotherProcess("ovtest"), SERVICE_STOPPED);
  // After a stop the runner's pid file is gone.
  EXPECT_FALSE(std::filesystem::exists(runtime_ + "/ovtest.pid"));

  TServiceStatus refused;
  // A stop of a stopped service is refused but still fills in the status, with no failure code.
  EXPECT_FALSE(service->ControlStop(refused));
  EXPECT_EQ(refused.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(refused.Win32ExitCode, 0u) << "a clean stop is no failure";

  ASSERT_TRUE(service->Start()) << "it starts again";
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(service->ControlStop(status));
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
}

// A runtime folder deep enough that no socket file in it could be named
// (a Unix socket path has at most 107 bytes): a notify service still starts.
TEST_F(LocalServiceControlTest, NotifyServiceStartsUnderALongRuntimeFolder) {
  // Two 60-byte components on top of the temporary root give more than 120 bytes, beyond the 107
  // that a socket path can hold.
  const std::string deep = root_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  ASSERT_GT(deep.size(), 120u);
  TLocalServiceControl control(services_, deep);
  auto manager = control.OpenManager("");
  ASSERT_NE(manager, nullptr);
  WriteUnit("ovdeep", "Type=notify\n" + TestService("--ready-delay=100") + "TimeoutStartSec=20\n");
  // Noted for TearDown by hand, since this service is opened through another manager.
  started_.push_back("ovdeep");
  auto service =
      manager->OpenService("ovdeep", SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  TServiceStatus status;
  ASSERT_TRUE(service->ControlStop(status));
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
}

// A runner whose starter gave up on it (its handshake timed out, a newer
// runner took over) must leave the newer runner's files alone.
TEST_F(LocalServiceControlTest, RunnerThatIsNoLongerOwnedTouchesNoFileOfItsSuccessor) {
  WriteUnit("ovstale", "Type=notify\n" + TestService("") + "TimeoutStartSec=20\n");
  std::filesystem::create_directories(runtime_);
  const TLocalServicePaths paths(runtime_, "ovstale");
  // What the newer runner has made: its record, and a file beside it.
  TLocalServiceRecord newer;
  newer.State = SERVICE_START_PENDING;
  // The record names this live test process, with its true start time, as the runner in charge.
  newer.RunnerPid = ::getpid();
  newer.RunnerStart = ProcessStartTime(::getpid());
  ASSERT_TRUE(WriteServiceRecord(paths.State(), newer));
  const std::string successorFile = runtime_ + "/ovstale.notify";
  WriteTextFileForTest(successorFile);
  struct stat before {};
  ASSERT_EQ(::stat(successorFile.c_str(), &before), 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t starter = ::fork();
  // The child puts the pipe's write end on descriptor 3, as SpawnRunner arranges, then runs the
  // runner directly; dup2 leaves 3 open across the exec while the O_CLOEXEC originals close.
  if (starter == 0) {
    ::dup2(pipeFds[1], 3);
    ::execl(OV_SERVICE_RUNNER_PATH, OV_SERVICE_RUNNER_PATH, "--name", "ovstale", "--unit",
            (services_ + "/ovstale.service").c_str(), "--runtime-dir", runtime_.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string hello;
  char buffer[64];
  ssize_t n;
  // Reads until end of file, which comes once every copy of the write end, the runner's included,
  // is closed.
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    hello.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  ::waitpid(starter, nullptr, 0);
  // The starter was reaped just above, since the runner forks away from it; atoi takes the pid
  // from the front of the "<pid> <start>" line.
  const pid_t runner = std::atoi(hello.c_str());
  ASSERT_GT(runner, 0);
  // Finding the record owned by another runner, the runner is expected to exit on its own.
  EXPECT_TRUE(WaitForExit(runner, 10000));

  struct stat after {};
  ASSERT_EQ(::stat(successorFile.c_str(), &after), 0) << "the successor's file was removed";
  // Same inode and same text: the file was neither removed and remade nor rewritten.
  EXPECT_TRUE(S_ISREG(after.st_mode) && after.st_ino == before.st_ino &&
              ReadFile(successorFile) == "successor\n")
      << "the successor's file was replaced";
  EXPECT_EQ(Record("ovstale").RunnerPid, ::getpid()) << "the record stays the successor's";
}

TEST_F(LocalServiceControlTest, SimpleServiceGetsItsEnvironmentAndFolder) {
  std::string work = root_ + "/work";
  std::filesystem::create_directories(work);
  ::setenv("OV_SHOULD_NOT_LEAK", "1", 1);
  // The shell writes its working folder and three variables, then execs sleep so that the service
  // keeps running until the stop; OV_SHOULD_NOT_LEAK is set only in the starter's environment.
  WriteUnit("ovshell",
            "ExecStart=/bin/sh -c 'echo \"$(pwd)|$GREETING|$OTHER|${OV_SHOULD_NOT_LEAK:-}\" > "
            "out.txt; exec sleep 60'\n"
            "WorkingDirectory=" +
                work + "\nEnvironment=\"GREETING=hello world\" OTHER=2\n");
  std::unique_ptr<IService> service = Open("ovshell");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  TServiceStatus status;
  ASSERT_TRUE(service->ControlStop(status));
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
  // The empty last field shows that the starter's variable did not reach the service.
  EXPECT_EQ(ReadFile(work + "/out.txt"), work + "|hello world|2|\n");
  ::unsetenv("OV_SHOULD_NOT_LEAK");
}

TEST_F(LocalServiceControlTest, ServiceInheritsNoDescriptorOfTheStarter) {
  // This descriptor and both pipe ends stay open across exec in this process, so they would reach
  // the service unless the runner closes them.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string report = root_ + "/fds.txt";
  WriteUnit("ovfds", "Type=notify\n" + TestService("--fd-report=" + report));
  std::unique_ptr<IService> service = Open("ovfds");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  TServiceStatus status;
  ASSERT_TRUE(service->ControlStop(status));
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
  ::close(leaked);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  // The service reports only its standard input, output and error as open.
  EXPECT_EQ(ReadFile(report), "0\n1\n2\n");
}

TEST_F(LocalServiceControlTest, FailedStartsSettleStoppedWithTheFailure) {
  struct TCase {
    const char* Name;
    std::string Service;
    uint32_t ExitCode;
  };
  // One start that fails before readiness with exit code 1, one that misses a 300 ms start
  // timeout, and one whose program cannot be executed, reported as 203.
  const TCase cases[] = {
      {"ovexits", "Type=notify\n" + TestService("--ready-delay=100 --fail-start"), 1},
      {"ovslow", "Type=notify\n" + TestService("--ready-delay=60000") + "TimeoutStartSec=300ms\n",
       0},  // it left cleanly on SIGTERM, but the start had failed
      {"ovnoexec", "Type=notify\nExecStart=/nonexistent/program\n", 203},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteUnit(c.Name, c.Service);
    std::unique_ptr<IService> service = Open(c.Name);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->Start());
    TServiceStatus status = Settle(*service);
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.Win32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(status.ServiceSpecificExitCode, c.ExitCode);
    // A stopped status carries checkpoint 0 whatever the cause.
    EXPECT_EQ(status.CheckPoint, 0u);
  }
}

TEST_F(LocalServiceControlTest, ServiceIgnoringTermIsKilledAfterItsTimeout) {
  std::string pidFile = root_ + "/stubborn.pid";
  // The service ignores SIGTERM, and its stop timeout is one second.
  WriteUnit("ovstubborn", "Type=notify\n" + TestService("--ignore-term --pid-file=" + pidFile) +
                              "TimeoutStopSec=1s\n");
  std::unique_ptr<IService> service = Open("ovstubborn");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  ASSERT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  pid_t servicePid = std::atoi(ReadFile(pidFile).c_str());
  TServiceStatus status;
  ASSERT_TRUE(service->ControlStop(status));
  ASSERT_TRUE(service->QueryStatus(status));
  // Checked right after the stop request, well within the one-second timeout.
  EXPECT_EQ(status.CurrentState, SERVICE_STOP_PENDING) << "SIGTERM alone does not end it";
  status = Settle(*service);
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.Win32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  // 128 plus the signal number, the way a shell reports a death by signal: 137 for SIGKILL on
  // Linux.
  EXPECT_EQ(status.ServiceSpecificExitCode, 128u + SIGKILL);
  EXPECT_TRUE(WaitForExit(servicePid, 5000));
}

TEST_F(LocalServiceControlTest, ServiceEndsWithItsRunner) {
  std::string pidFile = root_ + "/svc.pid";
  WriteUnit("ovorphan", "Type=notify\n" + TestService("--pid-file=" + pidFile));
  std::unique_ptr<IService> service = Open("ovorphan");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  ASSERT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  pid_t servicePid = std::atoi(ReadFile(pidFile).c_str());
  // Killing the runner outright, with no chance to stop the service, must still end the service.
  ASSERT_EQ(::kill(Record("ovorphan").RunnerPid, SIGKILL), 0);
  EXPECT_TRUE(WaitForExit(servicePid, 5000));
  TServiceStatus status;
  ASSERT_TRUE(service->QueryStatus(status));
  // The dead runner could not update its record, yet the query reads stopped.
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
  ASSERT_TRUE(service->Start()) << "a stale record does not block a new start";
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(service->ControlStop(status));
  EXPECT_EQ(Settle(*service).CurrentState, SERVICE_STOPPED);
}

TEST_F(LocalServiceControlTest, StaleRecordsNeverReadAsRunning) {
  // A child that has exited and been reaped leaves a pid that no longer names its process.
  pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  pid_t self = ::getpid();
  uint64_t selfStart = ProcessStartTime(self);
  ASSERT_NE(selfStart, 0u);
  struct TCase {
    const char* What;
    TLocalServiceRecord Record;
  };
  // A dead runner, a live pid with the wrong start time, and no runner pid at all must each read
  // as stopped and refuse a stop.
  const TCase cases[] = {
      {"runner died", {SERVICE_RUNNING, gone, 12345, 0, 0, 0, 0, false}},
      {"runner pid reused", {SERVICE_RUNNING, self, selfStart + 1, 0, 0, 0, 0, false}},
      {"no pid at all", {SERVICE_STOP_PENDING, 0, 0, 0, 0, 0, 0, false}},
  };
  WriteUnit("ovstale", "ExecStart=/bin/sleep 60\n");
  std::filesystem::create_directories(runtime_);
  std::unique_ptr<IService> service = Open("ovstale");
  ASSERT_NE(service, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(WriteServiceRecord(runtime_ + "/ovstale.state", c.Record));
    TServiceStatus status;
    ASSERT_TRUE(service->QueryStatus(status));
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    TServiceStatus refused;
    EXPECT_FALSE(service->ControlStop(refused));
    EXPECT_EQ(refused.CurrentState, SERVICE_STOPPED);
  }
  // A live runner whose main process has gone (or whose pid now names
  // another program) is on its way to stopped.
  for (const TLocalServiceRecord& record :
       {TLocalServiceRecord{SERVICE_RUNNING, self, selfStart, self, selfStart + 1, 0, 0, false},
        TLocalServiceRecord{SERVICE_START_PENDING, self, selfStart, gone, 777, 0, 0, false}}) {
    // Both records name a live runner, this process with its true start time, while the main
    // process they name is gone or has another start time; both read as stopping.
    ASSERT_TRUE(WriteServiceRecord(runtime_ + "/ovstale.state", record));
    TServiceStatus status;
    ASSERT_TRUE(service->QueryStatus(status));
    EXPECT_EQ(status.CurrentState, SERVICE_STOP_PENDING);
  }
  // The record of a live runner with the right start time is believed.
  ASSERT_TRUE(WriteServiceRecord(runtime_ + "/ovstale.state",
                                 {SERVICE_RUNNING, self, selfStart, self, selfStart, 0, 0, false}));
  TServiceStatus status;
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_RUNNING);
  std::filesystem::remove(runtime_ + "/ovstale.state");
  // A garbled record reads as stopped.
  std::ofstream(runtime_ + "/ovstale.state") << "state=4\nrunner=banana\n";
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
}

// A start or a stop gives up when another holder keeps the service's lock
// (a stuck runner, say) instead of waiting for ever, and changes nothing.
TEST_F(LocalServiceControlTest, StartAndStopGiveUpOnALockThatIsNotReleased) {
  WriteUnit("ovlocked", "ExecStart=/bin/sleep 60\n");
  std::filesystem::create_directories(runtime_);
  std::unique_ptr<IService> service = Open("ovlocked");
  ASSERT_NE(service, nullptr);
  // flock() locks belong to the open file, so this one excludes the
  // service's own even within this process.
  int held = ::open((runtime_ + "/ovlocked.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // Held until the descriptor is closed after the stop attempt below.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The start gives up after the lock wait and spawns nothing, so the state stays stopped.
  EXPECT_FALSE(service->Start());
  TServiceStatus status;
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);

  // A running record whose runner (a child that waits on a pipe) lives.
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  pid_t runner = ::fork();
  // The child closes its copy of the write end and lives until the parent closes the other; at
  // that end of file it exits with 0, whereas a SIGTERM would have killed it.
  if (runner == 0) {
    char byte;
    ::close(gate[1]);
    ::_exit(::read(gate[0], &byte, 1) < 0 ? 1 : 0);
  }
  ::close(gate[0]);
  TLocalServiceRecord record;
  record.State = SERVICE_RUNNING;
  record.RunnerPid = runner;
  record.RunnerStart = ProcessStartTime(runner);
  ASSERT_TRUE(WriteServiceRecord(runtime_ + "/ovlocked.state", record));
  TServiceStatus stopped;
  // The stop also gives up on the held lock, and the record stays running.
  EXPECT_FALSE(service->ControlStop(stopped));
  ASSERT_TRUE(service->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_RUNNING);
  ::close(held);

  ::close(gate[1]);
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(runner, &exitStatus, 0), runner);
  // A normal exit means the child ended through the closed pipe, not by a signal.
  EXPECT_TRUE(WIFEXITED(exitStatus)) << "the stop that gave up sent no signal";
}

TEST_F(LocalServiceControlTest, UnknownInvalidAndUnusableServices) {
  // A definition that opens but cannot be started.
  WriteUnit("ovbroken", "Type=forking\nExecStart=/bin/true\n");
  EXPECT_EQ(Open("ovnosuch"), nullptr);
  // Empty, path-like, spaced and hidden names are refused by the name check before any file is
  // looked at.
  for (const char* name : {"", "../services/ovbroken", "ov broken", "ov/broken", ".hidden"}) {
    EXPECT_EQ(Open(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(control_->OpenManager("otherhost"), nullptr);

  std::unique_ptr<IService> broken = Open("ovbroken");
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->Start()) << "a definition it cannot run is refused";
  TServiceStatus status;
  ASSERT_TRUE(broken->QueryStatus(status));
  EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
}

TEST_F(LocalServiceControlTest, StartAndStopNeedAWritableRuntimeFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  WriteUnit("ovtest", "ExecStart=/bin/sleep 60\n");
  std::filesystem::create_directories(runtime_);
  pid_t child = ::fork();
  if (child == 0) {
    // Supplementary groups and the group ids are dropped while still root, before the user id,
    // since a non-root process could no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(10);
    }
    TLocalServiceControl other(services_, runtime_);
    auto manager = other.OpenManager("");
    // The runtime folder was made by root, so only the query-only open is expected to succeed;
    // exit code 10 marks a failed switch of users, 11 a wrong answer from OpenService.
    bool queryOpens = manager && manager->OpenService("ovtest", SERVICE_QUERY_STATUS) != nullptr;
    bool startDenied = manager && manager->OpenService("ovtest", SERVICE_START) == nullptr;
    bool stopDenied = manager && manager->OpenService("ovtest", SERVICE_STOP) == nullptr;
    ::_exit(queryOpens && startDenied && stopDenied ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
