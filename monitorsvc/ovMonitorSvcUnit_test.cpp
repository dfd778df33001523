// The service's systemd unit: how much of the system it exposes, and that
// the service really runs under it, as a user of its own.
#include <grp.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/services/ovServiceControl.h"
#include "platform/services/ovSystemdSandbox.h"
#include "platform/services/ovSystemdServiceControl.h"
#include "platform/testsupport/ovTestSupport.h"

namespace {

// The unit as installed, for a program at `program` with `arguments`.
std::string Unit(const std::string& program, const std::string& arguments = "") {
  std::string text = ReadTextFile(OV_SVC_UNIT_TEMPLATE);
  const std::string marker = "@OV_SVC_PATH@";
  const auto at = text.find(marker);
  if (at != std::string::npos) {
    text.replace(at, marker.size(), program + arguments);
  }
  return text;
}

// What a command prints on standard output (and error), or "" when it
// cannot run.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return out;
}

TEST(MonitorSvcUnit, ExposesLittleOfTheSystem) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
    GTEST_SKIP() << "no systemd-analyze";
  }
  TTempFolder dir;
  const std::string unit = dir / "ovMonitorSvc.service";
  WriteTextFile(unit, Unit("/usr/bin/ovMonitorSvc"));
  const std::string report =
      CommandOutput("/usr/bin/systemd-analyze security --offline=yes --no-pager " + unit);
  const std::string marker = "Overall exposure level for ovMonitorSvc.service: ";
  const auto at = report.find(marker);
  ASSERT_NE(at, std::string::npos) << report;
  const double exposure = std::atof(report.c_str() + at + marker.size());
  EXPECT_LE(exposure, 2.0) << report;
  for (const char* setting :
       {"DynamicUser=yes", "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
        "NoNewPrivileges=yes", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"}) {
    EXPECT_NE(Unit("x").find(std::string("\n") + setting + "\n"), std::string::npos) << setting;
  }
}

// A field of /proc/<pid>/status, or "".
std::string StatusField(pid_t pid, const std::string& name) {
  std::istringstream lines(ReadTextFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      std::istringstream value(line.substr(name.size() + 1));
      std::string first;
      value >> first;
      return first;
    }
  }
  return "";
}

TEST(MonitorSvcUnit, ServiceRunsUnderItAsAUserOfItsOwn) {
  const std::string unavailable = TSystemdSandbox::Unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  std::string unit = Unit(OV_SVC_PROGRAM, " --port 0");
  // Inside the test sandbox only the early boot is missing, and the group
  // the package makes may not exist on this machine.
  unit.replace(unit.find("[Unit]\n"), 7, "[Unit]\nDefaultDependencies=no\n");
  // The test's program lies in the build tree, which may be below /tmp or a
  // home folder that the unit hides: that one folder is let in, read-only.
  const std::string program = OV_SVC_PROGRAM;
  unit.replace(unit.find("[Service]\n"), 10,
               "[Service]\nBindReadOnlyPaths=" + program.substr(0, program.rfind('/')) + "\n");
  const std::string group = "SupplementaryGroups=halvorn\n";
  if (::getgrnam("halvorn") == nullptr && unit.find(group) != std::string::npos) {
    unit.erase(unit.find(group), group.size());
  }
  TSystemdSandbox sandbox;
  sandbox.AddUnit("ovMonitorSvc.service", unit);
  std::string error;
  ASSERT_TRUE(sandbox.Boot(error)) << error;
  TSystemdServiceControl control(sandbox.BusAddress());
  auto manager = control.OpenManager("");
  ASSERT_NE(manager, nullptr);
  auto service = manager->OpenService("ovMonitorSvc", SERVICE_QUERY_STATUS | SERVICE_START);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->Start());
  TServiceStatus status;
  for (int i = 0;
       i < 300 && service->QueryStatus(status) && IsPendingServiceState(status.CurrentState); ++i) {
    control.Sleep(status.WaitHint);
  }
  ASSERT_EQ(status.CurrentState, SERVICE_RUNNING) << "it does not start under its unit";

  const std::string procs =
      ReadTextFile(sandbox.CgroupDir() + "/system.slice/ovMonitorSvc.service/cgroup.procs");
  const pid_t pid = std::atoi(procs.c_str());
  ASSERT_GT(pid, 0) << procs;
  EXPECT_NE(StatusField(pid, "Uid"), "0") << "runs as root";
  EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
  EXPECT_EQ(StatusField(pid, "Seccomp"), "2");
}

}  // namespace
