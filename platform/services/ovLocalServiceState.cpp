/*
 * Keeps a service's record in a small key=value file and decides whether it still holds. Changes
 * are made under TFileLock: the record is read with ReadServiceRecord, checked with
 * ValidatedServiceRecord and replaced with WriteServiceRecord. StatusFromRecord turns a checked
 * record into the reported status. ProcessStartTime ties each recorded pid to the very process
 * recorded, so a reused pid does not pass as the service.
 */
#include "platform/services/ovLocalServiceState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// Accepts only a whole decimal number of at most 20 characters that fits in 64 bits. The end check
// rejects trailing text such as "12x", and the '-' test is needed because strtoull would turn "-1"
// into 2^64-1. On false, `value` is untouched.
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || text[0] == '-') {
    return false;
  }
  value = parsed;
  return true;
}

// Loops because write() may take only part of the text. EINTR retries, while an error or a
// zero-byte write returns false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// On any failure fd_ stays -1, so Locked() is false and the destructor closes nothing.
TFileLock::TFileLock(const std::string& path, uint32_t timeoutMs) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  int rc;
  if (timeoutMs == 0) {
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
  } else {
    // flock() has no timed wait: try again after a growing pause until the
    // holder lets go or the time is up.
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    // Pauses double from 200 µs to a 10 ms cap (200, 400, … 6400 µs, then 10 ms each). Any errno
    // other than EWOULDBLOCK or EINTR ends the wait at once.
    long pauseUs = 200;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
           (errno == EWOULDBLOCK || errno == EINTR) && MonotonicMs() < deadline) {
      timespec pause{0, pauseUs * 1000L};
      ::nanosleep(&pause, nullptr);
      pauseUs = std::min(pauseUs * 2, 10000L);
    }
  }
  // rc is nonzero after a timeout and after a flock error alike; the descriptor is closed so no
  // lock is kept.
  if (rc != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing releases the lock
  }
}

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) {
    return 0;
  }
  // A missing process gives an empty text with no ')', hence 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  // The first token after ')' is the state (field 3); zombie and dead processes count as gone.
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") {
    return 0;
  }
  std::string field;
  // Counting from 4 makes the token read at index 22 the start time; a line that ends early gives
  // 0.
  for (int index = 4; index <= 22 && fields >> field; ++index) {
    if (index == 22) {
      uint64_t start = 0;
      return ParseNumber(field, start) ? start : 0;
    }
  }
  return 0;
}

// A missing file reads no lines and gives the default stopped record. A line without '=', a
// non-numeric value or a state outside 1..7 discards everything read. Unknown keys are skipped and
// absent ones keep their defaults.
TLocalServiceRecord ReadServiceRecord(const std::string& path) {
  TLocalServiceRecord record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      return {};
    }
    std::string key = line.substr(0, equals);
    uint64_t value = 0;
    if (!ParseNumber(line.substr(equals + 1), value)) {
      return {};
    }
    if (key == "state") {
      if (value < SERVICE_STOPPED || value > SERVICE_PAUSED) {
        return {};
      }
      record.State = static_cast<uint32_t>(value);
    } else if (key == "runner") {
      record.RunnerPid = static_cast<pid_t>(value);
    } else if (key == "runner-start") {
      record.RunnerStart = value;
    } else if (key == "main") {
      record.MainPid = static_cast<pid_t>(value);
    } else if (key == "main-start") {
      record.MainStart = value;
    } else if (key == "since") {
      record.SinceMs = value;
    } else if (key == "exit") {
      record.ExitCode = static_cast<uint32_t>(value);
    } else if (key == "failed") {
      record.Failed = value != 0;
    }
  }
  return record;
}

bool WriteServiceRecord(const std::string& path, const TLocalServiceRecord& record) {
  std::string text = "state=" + std::to_string(record.State) + "\n" +
                     "runner=" + std::to_string(record.RunnerPid) + "\n" +
                     "runner-start=" + std::to_string(record.RunnerStart) + "\n" +
                     "main=" + std::to_string(record.MainPid) + "\n" +
                     "main-start=" + std::to_string(record.MainStart) + "\n" +
                     "since=" + std::to_string(record.SinceMs) + "\n" +
                     "exit=" + std::to_string(record.ExitCode) + "\n" +
                     "failed=" + std::to_string(record.Failed ? 1 : 0) + "\n";
  // The pid suffix keeps different processes' temporary names apart. Data is written and fsynced
  // before the rename, so readers see the old record or the whole new one. A failed close also
  // fails, and the temporary file is then removed.
  std::string temporary = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// A stopped record is returned without looking at processes. MainPid 0 means there is no main
// process to check yet.
TLocalServiceRecord ValidatedServiceRecord(const TLocalServiceRecord& record) {
  if (record.State == SERVICE_STOPPED) {
    return record;
  }
  bool runnerAlive = record.RunnerPid > 0 && record.RunnerStart != 0 &&
                     ProcessStartTime(record.RunnerPid) == record.RunnerStart;
  bool mainAlive = record.MainPid == 0 ||
                   (record.MainStart != 0 && ProcessStartTime(record.MainPid) == record.MainStart);
  if (runnerAlive && mainAlive) {
    return record;
  }
  if (runnerAlive) {
    // The main process has ended and its runner is about to record how.
    TLocalServiceRecord ending = record;
    ending.State = SERVICE_STOP_PENDING;
    return ending;
  }
  // Without a live runner only SinceMs survives; pids, start times and ExitCode are reset.
  TLocalServiceRecord stopped;
  stopped.Failed = true;
  stopped.SinceMs = record.SinceMs;
  return stopped;
}

TServiceStatus StatusFromRecord(const TLocalServiceRecord& record, uint64_t nowMs) {
  TServiceStatus status;
  status.ServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.CurrentState = record.State;
  if (record.State == SERVICE_RUNNING) {
    status.ControlsAccepted = SERVICE_ACCEPT_STOP;
  }
  if (record.State == SERVICE_STOPPED && record.Failed) {
    status.Win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.ServiceSpecificExitCode = record.ExitCode;
  }
  if (IsPendingServiceState(record.State)) {
    // Guards against SinceMs lying after nowMs. With the 100 ms hint, 250 ms in the state gives
    // CheckPoint 1 + 2 = 3; on entry it is 1.
    uint64_t elapsed = nowMs > record.SinceMs ? nowMs - record.SinceMs : 0;
    status.CheckPoint = static_cast<uint32_t>(1 + elapsed / LocalServiceWaitHintMs);
    status.WaitHint = LocalServiceWaitHintMs;
  }
  return status;
}

// Searching from index 1 keeps the leading '/' from yielding an empty prefix: "/run/halvorn" makes
// "/run", then "/run/halvorn", accepting EEXIST at each step.
bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  // EEXIST also comes for an existing non-folder, so the final stat confirms a folder.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
