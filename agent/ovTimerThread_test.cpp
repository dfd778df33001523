#include "agent/ovTimerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Counts OnTimer calls and lets a test wait for a number of them.
class TTickCounter {
 public:
  void Tick() {
    std::lock_guard<std::mutex> lock(Mutex_);
    ++Count_;
    Changed_.notify_all();
  }
  bool WaitFor(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(Mutex_);
    return Changed_.wait_for(lock, limit, [&] { return Count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Count_;
  }

 private:
  std::mutex Mutex_;
  std::condition_variable Changed_;
  int Count_ = 0;
};

TEST(TimerThread, TicksEveryIntervalOnceStarted) {
  TTickCounter ticks;
  TTimerThread timer;
  timer.SetOnTimer([&](TTimerThread&) { ticks.Tick(); });
  timer.SetInterval(10, false);
  timer.Start();
  EXPECT_TRUE(ticks.WaitFor(3));
  timer.Shutdown();
  const int after = ticks.Count();
  timer.SetInterval(10, true);  // after Shutdown nothing runs any more
  EXPECT_EQ(ticks.Count(), after);
}

TEST(TimerThread, FireNowCallsOnceAndZeroOrNegativeIntervalsNeverTick) {
  for (int32_t interval : {0, -5}) {
    TTickCounter ticks;
    TTimerThread timer;
    timer.SetOnTimer([&](TTimerThread&) { ticks.Tick(); });
    timer.Start();
    timer.SetInterval(interval, true);
    EXPECT_EQ(timer.Interval(), 0);
    ASSERT_TRUE(ticks.WaitFor(1));
    // A second FireNow is the next call; no tick came in between.
    timer.SetInterval(interval, true);
    ASSERT_TRUE(ticks.WaitFor(2));
    timer.Shutdown();
    EXPECT_EQ(ticks.Count(), 2);
  }
}

TEST(TimerThread, SurvivesAHandlerThatThrows) {
  TTickCounter ticks;
  TTimerThread timer;
  timer.SetOnTimer([&](TTimerThread&) {
    ticks.Tick();
    throw std::runtime_error("handler failed");
  });
  timer.Start();
  timer.SetInterval(5, false);
  EXPECT_TRUE(ticks.WaitFor(3));
}

TEST(TimerThread, ShutdownIsPromptWhateverTheIntervalAndMayRepeat) {
  TTimerThread idle;  // never started
  idle.Shutdown();
  TTimerThread waiting;
  waiting.Start();
  waiting.SetInterval(60 * 60 * 1000, false);
  waiting.Shutdown();  // wakes the hour-long wait; a hang fails by the test time-out
  waiting.Shutdown();
  EXPECT_TRUE(waiting.Finished());
}

}  // namespace
