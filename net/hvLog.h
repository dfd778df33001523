// The process-wide diagnostic call. `Log` hands each text, stamped with the
// time, to the installed log writer; with none installed (the normal case in
// this system) it returns at once and allocates nothing.
//
// Log may be called from any thread. The writer decides where records go; it
// receives them in the order of the Post calls, from whichever thread logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One log record.
struct TLogObject {
  // Local date and time: days since 30 December 1899, the fraction giving the
  // time of day.
  double Time = 0;
  std::u16string Text;
  // Optional payload owned by the record; never set by the system itself.
  std::shared_ptr<void> Attachment;
  uint8_t Level = 1;
};

// Message numbers of the writer's queue.
inline constexpr uint32_t kLogMessage = 1124;   // a record
inline constexpr uint32_t kLogShutdown = 1126;  // end of logging

// A log writer: normally a thread with a message queue of its own.
class ThvLogWriter {
 public:
  virtual ~ThvLogWriter() = default;
  // Queues `message` with `record` (null for kLogShutdown). On success the
  // writer takes the record out of `record`; when it refuses, it returns
  // false and leaves the record, which the caller frees. Called from any
  // thread, concurrently.
  virtual bool Post(uint32_t message, std::unique_ptr<TLogObject>& record) = 0;
  // Waits until the writer has handled kLogShutdown and its thread ended.
  virtual void WaitForEnd() = 0;
};

// Installs `writer` as the process's log writer (replacing and shutting down
// a previous one).
void InstallLogWriter(std::unique_ptr<ThvLogWriter> writer);

// Posts kLogShutdown to the installed writer, waits for its end and frees it.
// Log calls made meanwhile or afterwards do nothing.
void ShutdownLog();

// Logs `text` at level 1.
void Log(std::u16string_view text);

// The current local time in the record's day format.
double LogTimeNow();
