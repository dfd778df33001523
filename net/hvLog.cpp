#include "net/hvLog.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

// The writer and its guard live for the whole process (never destroyed), so
// that Log stays usable from other objects' destructors at exit.
struct LogState {
  std::atomic<bool> installed{false};
  std::shared_mutex mutex;  // shared by Log, exclusive while (un)installing
  std::unique_ptr<ThvLogWriter> writer;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

std::unique_ptr<ThvLogWriter> TakeWriter() {
  LogState& state = State();
  std::unique_lock<std::shared_mutex> lock(state.mutex);
  state.installed.store(false);
  return std::move(state.writer);
}

void EndWriter(std::unique_ptr<ThvLogWriter> writer) {
  if (!writer) {
    return;
  }
  std::unique_ptr<TLogObject> none;
  if (writer->Post(kLogShutdown, none)) {
    writer->WaitForEnd();
  }
}

}  // namespace

double LogTimeNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  const double seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                         static_cast<double>(ts.tv_nsec) / 1e9;
  return kUnixEpochDays + seconds / 86400.0;
}

void InstallLogWriter(std::unique_ptr<ThvLogWriter> writer) {
  EndWriter(TakeWriter());
  LogState& state = State();
  std::unique_lock<std::shared_mutex> lock(state.mutex);
  state.writer = std::move(writer);
  state.installed.store(state.writer != nullptr);
}

void ShutdownLog() {
  EndWriter(TakeWriter());
}

void Log(std::u16string_view text) {
  LogState& state = State();
  if (!state.installed.load(std::memory_order_acquire)) {
    return;
  }
  std::shared_lock<std::shared_mutex> lock(state.mutex);
  if (!state.writer) {
    return;
  }
  auto record = std::make_unique<TLogObject>();
  record->Time = LogTimeNow();
  record->Text = std::u16string(text);
  record->Level = 1;
  // A refused post leaves the record with us; it is freed on return.
  state.writer->Post(kLogMessage, record);
}
