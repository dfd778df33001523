// A real systemd for tests, booted as PID 1 of new PID, mount, UTS, IPC,
// network and cgroup namespaces. It shares this machine's file systems and
// kernel, so the boot is fenced in:
//   - /run, /tmp and /var/tmp are fresh tmpfs mounts inside (checked empty
//     before systemd starts; the boot stops if any mount fails);
//   - /proc/sys and /sys are read-only inside, so no kernel setting changes;
//   - systemd boots only a target of our own that pulls in dbus.socket and
//     dbus.service (both redefined without default dependencies); the
//     early-boot units and all generators are masked;
//   - its cgroups live below a cgroup of our own, removed afterwards;
//   - the stage folder (units, boot log, notify socket) lies next to the test
//     program unless set otherwise; when it lies below /tmp, /var/tmp or /run
//     (a checkout there), its top folder there is carried into the sandbox
//     at the same path, so the stage and the programs beside it stay
//     visible. The stage's depth does not matter.
// PID 1 is killed on every path: by Kill() and the destructor, and by the
// kernel (parent-death signal) when the test process dies. Every wait is
// bounded. Needs root, unshare(1), systemd and dbus-daemon.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TSystemdSandbox {
 public:
  TSystemdSandbox();
  ~TSystemdSandbox();
  TSystemdSandbox(const TSystemdSandbox&) = delete;
  TSystemdSandbox& operator=(const TSystemdSandbox&) = delete;

  // Empty when a sandbox can boot here, else why not (for skipping a test).
  static std::string Unavailable();

  // Makes the stage folder in `folder` instead of the test program's folder.
  void SetStageParent(std::string folder);

  // Adds a unit file (for example "x.service") to install before the boot.
  // Test units need DefaultDependencies=no.
  void AddUnit(const std::string& name, const std::string& text);

  // Boots and waits at most `timeoutMs` for systemd to finish starting its
  // target. False with a reason (and the tail of the boot log) on failure.
  bool Boot(std::string& error, int timeoutMs = 30000);

  // The D-Bus address of the sandbox's system bus, reachable from outside.
  std::string BusAddress() const;
  // The folder shared with the inside (for files that test services write).
  const std::string& StageDir() const { return stage_; }
  pid_t Pid1() const { return pid1_; }
  // The sandbox's cgroup on this machine: the process ids in its unit
  // cgroups (system.slice/<unit>/cgroup.procs) are this machine's.
  const std::string& CgroupDir() const { return cgroup_; }

  // Kills PID 1 (which ends the namespace and all in it), reaps, and removes
  // the cgroup. Safe to call more than once.
  void Kill();

 private:
  std::string BootLogTail() const;
  void RemoveCgroup();

  std::string stageParent_;
  std::string stage_;
  std::string cgroup_;
  std::vector<std::pair<std::string, std::string>> units_;
  pid_t unshare_ = -1;
  int unsharePidfd_ = -1;
  pid_t pid1_ = -1;
  int notifyFd_ = -1;
};
