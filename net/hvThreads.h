// Worker threads of the class library: a named thread object, a thread that
// runs a callback each time it is signalled, an auto-reset event and the
// 32-bit millisecond tick count that the networking code measures time with.
//
// Every thread started here blocks the asynchronous signals (the host
// application handles those on its own threads) and carries a name of at most
// 15 bytes, which is what Linux keeps.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Milliseconds from a monotonic clock, wrapping around every 49.7 days.
uint32_t TickCount();

// Milliseconds from `since` to `now` across a wrap-around: the signed 32-bit
// difference now - since, as the tick arithmetic of the system defines it.
int32_t TickDiff(uint32_t now, uint32_t since);

// Absolute distance between two ticks (|signed difference|), never negative.
uint32_t TickDistance(uint32_t a, uint32_t b);

// An auto-reset event: Set wakes one waiter, or the next one to wait when
// nobody waits; a successful wait resets it. Thread-safe.
class ThvEvent {
 public:
  ThvEvent() = default;
  ThvEvent(const ThvEvent&) = delete;
  ThvEvent& operator=(const ThvEvent&) = delete;

  void Set();
  void Reset();
  // Waits without limit.
  void Wait();
  // Waits up to `ms` milliseconds; true when the event was set.
  bool WaitFor(uint32_t ms);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_ = false;
};

// A named thread. The object is created suspended; Start launches the body
// (`Execute`), which first gives the thread its name.
//
// Contract for subclasses: a class that overrides `Execute` (or a hook called
// from it) must end the thread (`Terminate` + `WaitFor`, or its own stop
// operation) in its own destructor, because the body must not run while the
// derived part is being destroyed. `~ThvThread` joins a thread that is still
// running as a last resort.
//
// With `FreeOnTerminate` set before `Start`, the thread deletes its object
// when the body has returned; the object must then have been made with `new`
// and nobody may touch it after `Start`.
class ThvThread {
 public:
  explicit ThvThread(std::u16string name);
  virtual ~ThvThread();
  ThvThread(const ThvThread&) = delete;
  ThvThread& operator=(const ThvThread&) = delete;

  // Launches the thread (once; later calls do nothing).
  void Start();
  // Sets the terminate request that the body polls. Any thread.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // Waits until the body has returned. Safe from several threads at once;
  // returns at once when the thread never started, has been joined already,
  // or when called from the thread itself.
  void WaitFor();
  // True once the body and DoTerminate have returned.
  bool Finished() const { return finished_.load(); }

  void SetFreeOnTerminate(bool value) { free_on_terminate_ = value; }
  const std::u16string& Name() const { return name_; }
  // True when called on this object's own thread.
  bool IsCurrentThread() const;

  // Gives a thread its name for debuggers and `ps`: the name as UTF-8, cut at
  // a character boundary to 15 bytes. Never fails visibly.
  static void NameThread(pthread_t thread, std::u16string_view name);
  // The bytes that NameThread hands to the system.
  static std::string ThreadNameBytes(std::u16string_view name);

 protected:
  // The thread's body.
  virtual void Execute() = 0;
  // Runs on the thread after Execute has returned (or raised).
  virtual void DoTerminate() {}

 private:
  void Run();

  std::u16string name_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool free_on_terminate_ = false;
  std::mutex join_mutex_;  // guards started_ and thread_ between Start, WaitFor and the destructor
  bool started_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
};

// A named thread that sleeps on an auto-reset event and runs `OnSignal` once
// per wake-up. The thread is running and waiting when the constructor
// returns (unless `start` is false: a subclass that overrides the hooks passes
// false and calls Start at the end of its own constructor, and calls Stop in
// its own destructor).
//
// Any number of Signal calls made while the callback runs, or before the
// thread wakes, lead to exactly one further run: the callback must process
// everything pending. OnSignal, ThreadStarted and ThreadStopping run only on
// the signal thread, never two at a time. The thread takes no lock around the
// callback; data shared with producers is guarded by the owner.
class TSignalThread : public ThvThread {
 public:
  using TSignalEvent = std::function<void(TSignalThread& sender)>;

  explicit TSignalThread(std::u16string name, bool start = true);
  ~TSignalThread() override;

  // Sets the callback; any thread, also while the thread runs. An exception
  // raised by the callback is caught and discarded.
  void SetOnSignal(TSignalEvent callback);
  // Wakes the thread unless it has been asked to terminate. Any thread.
  void Signal();
  // Requests termination and waits until the body has returned; returns at
  // once when termination was requested before. Must not be called from the
  // callback (it then only requests termination).
  void Stop();
  // True exactly while OnSignal runs.
  bool Busy() const { return busy_.load(); }

 protected:
  void Execute() override;
  // Run on the thread before the wait loop and after it.
  virtual void ThreadStarted() {}
  virtual void ThreadStopping() {}

 private:
  ThvEvent wake_;
  std::mutex callback_mutex_;
  TSignalEvent on_signal_;
  std::atomic<bool> busy_{false};
};
