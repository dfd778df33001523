// The agent's heartbeat timer: a thread that calls OnTimer every Interval
// milliseconds.
//
// The period is measured from the end of the previous wait, so ticks drift by
// the time the handler takes. A change of the settings (SetInterval, Pause)
// wakes the thread and restarts the period without a tick; FireNow asks for
// one extra call at that wake-up. An exception raised by OnTimer is caught and
// dropped. The thread carries no name of its own and, like every library
// thread, blocks the asynchronous signals.
//
// Threads: SetInterval, Pause and Shutdown may be called from any thread
// except the timer thread itself (Shutdown waits for it). OnTimer runs only on
// the timer thread; set it before Start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "net/hvThreads.h"

class TTimerThread : public ThvThread {
 public:
  using TTimerEvent = std::function<void(TTimerThread& sender)>;

  // Created suspended, Interval 0 (not ticking), FireNow false; the owner
  // assigns OnTimer, then calls Start.
  TTimerThread();
  // Shutdown, then the thread's own destruction.
  ~TTimerThread() override;

  void SetOnTimer(TTimerEvent callback) { OnTimer_ = std::move(callback); }

  // Interval becomes ms, or 0 when ms is 0 or negative; fireNow asks for one
  // call at the wake-up; then wakes the thread.
  void SetInterval(int32_t ms, bool fireNow);
  // Interval becomes 0 (waiting without limit); wakes the thread.
  void Pause();
  // Unless already requested: requests termination, Pause, and waits until
  // the thread has ended.
  void Shutdown();

  int32_t Interval() const { return Interval_.load(); }

 protected:
  void Execute() override;

 private:
  void Fire();

  std::atomic<int32_t> Interval_{0};
  std::atomic<bool> FireNow_{false};
  std::atomic<bool> ShutdownRequested_{false};
  ThvEvent Wake_;
  TTimerEvent OnTimer_;
};
