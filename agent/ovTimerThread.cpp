/*
 * Runs the timer loop on its own thread: the setters store atomics and set Wake_, and Execute
 * rereads them after every wake, firing once per FireNow request.
 */
#include "agent/ovTimerThread.h"

TTimerThread::TTimerThread() : ThvThread(u"") {}

TTimerThread::~TTimerThread() {
  Shutdown();
}

void TTimerThread::SetInterval(int32_t ms, bool fireNow) {
  Interval_.store(ms > 0 ? ms : 0);
  if (fireNow) {
    FireNow_.store(true);
  }
  Wake_.Set();
}

void TTimerThread::Pause() {
  Interval_.store(0);
  Wake_.Set();
}

void TTimerThread::Shutdown() {
  // A repeated Shutdown only waits for the thread.
  if (ShutdownRequested_.exchange(true)) {
    WaitFor();
    return;
  }
  Terminate();
  Pause();
  WaitFor();
}

void TTimerThread::Fire() {
  if (!OnTimer_) {
    return;
  }
  try {
    OnTimer_(*this);
  } catch (...) {
  }
}

void TTimerThread::Execute() {
  while (!Terminated()) {
    if (FireNow_.exchange(false)) {
      Fire();
    }
    const int32_t interval = Interval_.load();
    if (interval <= 0) {
      Wake_.Wait();
      continue;
    }
    if (!Wake_.WaitFor(static_cast<uint32_t>(interval)) && !Terminated()) {
      Fire();
    }
  }
}
