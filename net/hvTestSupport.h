// Helpers shared by the networking tests: a counter that test threads bump
// and the test body awaits with a bound, so that no test sleeps to
// synchronise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Every wait in the tests is bounded by this.
inline constexpr std::chrono::milliseconds kTestWait{10000};

class TestCounter {
 public:
  void Bump() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    cond_.notify_all();
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // True when the count reached `n` within `timeout`.
  bool WaitAtLeast(int n, std::chrono::milliseconds timeout = kTestWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
};
