#include "net/hvThreads.h"

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdlib>

#include "platform/text/ovText.h"

namespace {

// Linux keeps 15 bytes of a thread name plus the terminating zero.
constexpr size_t kThreadNameBytes = 15;

// Blocks the asynchronous signals on the calling thread for its lifetime, so
// that a thread created meanwhile inherits the mask; restores the old mask.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
      sigdelset(&set, sig);
    }
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

int32_t TickDiff(uint32_t now, uint32_t since) {
  return static_cast<int32_t>(now - since);
}

uint32_t TickDistance(uint32_t a, uint32_t b) {
  const uint32_t d = a - b;
  // The shorter way round: |signed difference| without overflowing on INT32_MIN.
  return d > 0x80000000u ? 0u - d : d;
}

void ThvEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cond_.notify_one();
}

void ThvEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

void ThvEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool ThvEvent::WaitFor(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

ThvThread::ThvThread(std::u16string name) : name_(std::move(name)) {}

ThvThread::~ThvThread() {
  WaitFor();
}

void ThvThread::Start() {
  {
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (started_) {
      return;
    }
    started_ = true;
    if (!free_on_terminate_) {
      AsyncSignalsBlocked blocked;
      thread_ = std::thread(&ThvThread::Run, this);
      return;
    }
  }
  // A self-freeing thread may delete this object as soon as it runs: hold
  // no member while it starts, and touch only the local handle afterwards.
  std::thread thread;
  {
    AsyncSignalsBlocked blocked;
    thread = std::thread(&ThvThread::Run, this);
  }
  thread.detach();
}

void ThvThread::WaitFor() {
  if (IsCurrentThread()) {
    return;
  }
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool ThvThread::IsCurrentThread() const {
  return id_.load() == std::this_thread::get_id();
}

std::string ThvThread::ThreadNameBytes(std::u16string_view name) {
  return std::string(Utf8Prefix(WideToUtf8(name), kThreadNameBytes));
}

void ThvThread::NameThread(pthread_t thread, std::u16string_view name) {
  pthread_setname_np(thread, ThreadNameBytes(name).c_str());
}

void ThvThread::Run() {
  id_.store(std::this_thread::get_id());
  NameThread(pthread_self(), name_);
  try {
    Execute();
  } catch (...) {
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  finished_.store(true);
  if (free_on_terminate_) {
    delete this;
  }
}

TSignalThread::TSignalThread(std::u16string name, bool start) : ThvThread(std::move(name)) {
  if (start) {
    Start();
  }
}

TSignalThread::~TSignalThread() {
  Stop();
  // Stop returns at once when another thread is stopping us; the body still
  // uses our members until it has been joined.
  WaitFor();
}

void TSignalThread::SetOnSignal(TSignalEvent callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  on_signal_ = std::move(callback);
}

void TSignalThread::Signal() {
  if (!Terminated()) {
    wake_.Set();
  }
}

void TSignalThread::Stop() {
  if (Terminated()) {
    return;
  }
  Terminate();
  wake_.Set();
  WaitFor();
}

void TSignalThread::Execute() {
  ThreadStarted();
  while (!Terminated()) {
    wake_.Wait();
    if (Terminated()) {
      continue;
    }
    TSignalEvent callback;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      callback = on_signal_;
    }
    if (!callback) {
      continue;
    }
    busy_.store(true);
    try {
      callback(*this);
    } catch (...) {
    }
    busy_.store(false);
  }
  ThreadStopping();
}
