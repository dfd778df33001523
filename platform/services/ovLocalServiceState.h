// What the local service manager keeps in its runtime folder, shared by every
// process that starts, stops or queries a service and by the runner that
// supervises it:
//   <name>.state   the service's record (key=value lines, replaced atomically)
//   <name>.pid     the main process id, while it runs
//   <name>.lock    taken (flock) around every change of the record
//   <name>.log     standard output and error of the service
// A record is trusted only while the processes it names still run with the
// start times it recorded, so a stale record never reads as running.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/services/ovServiceControl.h"

// The wait hint reported in pending states; the check point rises once per
// hint for as long as the state lasts.
constexpr uint32_t LocalServiceWaitHintMs = 100;

struct TLocalServiceRecord {
  uint32_t State = SERVICE_STOPPED;
  pid_t RunnerPid = 0;
  uint64_t RunnerStart = 0;  // start time of the runner (clock ticks since boot)
  pid_t MainPid = 0;
  uint64_t MainStart = 0;
  uint64_t SinceMs = 0;   // monotonic milliseconds when State was entered
  uint32_t ExitCode = 0;  // the main process's exit status after a failure
  bool Failed = false;    // the last run ended in failure
};

class TLocalServicePaths {
 public:
  TLocalServicePaths(std::string runtimeDir, std::string name)
      : dir_(std::move(runtimeDir)), name_(std::move(name)) {}
  const std::string& Dir() const { return dir_; }
  std::string State() const { return dir_ + "/" + name_ + ".state"; }
  std::string Pid() const { return dir_ + "/" + name_ + ".pid"; }
  std::string Lock() const { return dir_ + "/" + name_ + ".lock"; }
  std::string Log() const { return dir_ + "/" + name_ + ".log"; }

 private:
  std::string dir_;
  std::string name_;
};

// How long a start or a stop waits for another holder of a service's lock
// before it gives up.
constexpr uint32_t LocalServiceLockWaitMs = 10000;

// An exclusive flock on a file, created when missing; released on
// destruction. Waits at most `timeoutMs` for another holder (0: as long as
// it takes). Locked() is false when the file could not be opened or the lock
// could not be had in time.
class TFileLock {
 public:
  explicit TFileLock(const std::string& path, uint32_t timeoutMs = 0);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Monotonic milliseconds, the same clock in every process of the machine.
uint64_t MonotonicMs();

// The start time of a live process (field 22 of /proc/<pid>/stat), or 0 when
// there is no such process or it has already ended (a zombie).
uint64_t ProcessStartTime(pid_t pid);

// Reads a record; a missing or malformed file gives the stopped record.
TLocalServiceRecord ReadServiceRecord(const std::string& path);

// Replaces the record atomically (temporary file, fsync, rename).
bool WriteServiceRecord(const std::string& path, const TLocalServiceRecord& record);

// The record as it really stands: a pending or running record whose runner
// has gone (or whose pid now belongs to another program) is stopped; one
// whose main process has gone while its runner lives is stop pending (the
// runner is about to record the end).
TLocalServiceRecord ValidatedServiceRecord(const TLocalServiceRecord& record);

// The status to report for a validated record at monotonic time `nowMs`.
TServiceStatus StatusFromRecord(const TLocalServiceRecord& record, uint64_t nowMs);

// Creates a folder and its missing parents (mode 0755).
bool MakeFolders(const std::string& path);
