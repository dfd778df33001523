// Costs of the monitoring agent: SetVariable with a changed and with an
// unchanged value, from one thread and from four, beside a naive reference
// measured in the same run; and the end-to-end rate of distinct status
// messages from one agent into the stand-in service.
//
// "allocs_per_call" counts the heap allocations of the calling thread.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "agent/ovMonitorAgent.h"
#include "agent/ovMonitorSettings.h"
#include "monitorsvc/ovSvcServer.h"
#include "platform/cmdline/ovCommandLine.h"

namespace {

thread_local uint64_t tAllocations = 0;

}  // namespace

// Replaced, counting, on malloc. Kept out of line: inlined into a caller, the
// pairing of a replaced new with free misleads the compiler's new/delete check.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++tAllocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

// The naive design the agent is measured against: one mutex, a sorted map
// of the values, a queue of copies held to the same bound, and a sender
// that waits on a condition variable signalled on every change and trims.
class TNaiveAgent {
 public:
  static constexpr std::size_t kBound = TMonitorAgent::kQueueBound;

  TNaiveAgent() : Sender_([this] { Send(); }) {}
  ~TNaiveAgent() {
    {
      std::lock_guard<std::mutex> lock(Mutex_);
      Stop_ = true;
    }
    Wake_.notify_one();
    Sender_.join();
  }

  bool SetVariable(std::u16string_view name, std::u16string_view value) {
    {
      std::lock_guard<std::mutex> lock(Mutex_);
      auto [entry, added] = Variables_.try_emplace(std::u16string(name), value);
      if (!added) {
        if (entry->second == value) {
          return true;
        }
        entry->second = value;
      }
      Queue_.emplace_back(std::u16string(name), std::u16string(value));
      Pending_ = true;
    }
    Wake_.notify_one();
    return true;
  }
  bool SetIntegerVariable(std::u16string_view name, int32_t value) {
    const std::string text = std::to_string(value);
    return SetVariable(name, std::u16string(text.begin(), text.end()));
  }

 private:
  void Send() {
    std::unique_lock<std::mutex> lock(Mutex_);
    while (!Stop_) {
      Wake_.wait(lock, [this] { return Pending_ || Stop_; });
      Pending_ = false;
      while (Queue_.size() > kBound) {
        Queue_.pop_front();
      }
    }
  }

  std::mutex Mutex_;
  std::condition_variable Wake_;
  std::map<std::u16string, std::u16string> Variables_;
  std::deque<std::pair<std::u16string, std::u16string>> Queue_;
  bool Pending_ = false;
  bool Stop_ = false;
  std::thread Sender_;
};

// The application's side: a registered agent whose service is away (port 1
// refuses), so every change is queued and held to the bound.
struct TAgentUnderTest : TMonitorAgent {
  TAgentUnderTest() {
    SetCommandLineArguments({"MONITORPORT:1", "MONITORHEARTBEAT:0"});
    Register("bench", 0, nullptr);
  }
};

// One value per call: a new one (`changed`) or always the same. Thread 0
// makes the subject; the others see it once the timed loop has begun.
template <class TSubject>
void BM_SetVariable(benchmark::State& state, bool changed) {
  static TSubject* subject = nullptr;
  if (state.thread_index() == 0) {
    subject = new TSubject();
  }
  const std::u16string name = u"ovAppBench" + std::u16string(1, u'A' + state.thread_index());
  int32_t value = 0;
  const uint64_t allocationsBefore = tAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(subject->SetIntegerVariable(name, changed ? ++value : 7));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(tAllocations - allocationsBefore) /
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    delete subject;
    subject = nullptr;
  }
}

void BM_SetVariableChanged(benchmark::State& state) {
  BM_SetVariable<TAgentUnderTest>(state, true);
}
void BM_SetVariableChangedReference(benchmark::State& state) {
  BM_SetVariable<TNaiveAgent>(state, true);
}
void BM_SetVariableUnchanged(benchmark::State& state) {
  BM_SetVariable<TAgentUnderTest>(state, false);
}
void BM_SetVariableUnchangedReference(benchmark::State& state) {
  BM_SetVariable<TNaiveAgent>(state, false);
}
BENCHMARK(BM_SetVariableChanged)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SetVariableChangedReference)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SetVariableUnchanged)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SetVariableUnchangedReference)->Threads(1)->Threads(4)->UseRealTime();

// Counts the status packets the service applies.
class TCountingOutput : public TSvcOutput {
 public:
  void Print(const std::string&) override {}
  void Event(TJsonLine event) override {
    if (event.Text().rfind("{\"event\":\"status\"", 0) == 0) {
      std::lock_guard<std::mutex> lock(Mutex_);
      ++Count_;
      Changed_.notify_all();
    }
  }
  // Waits until `count` status packets have arrived; false after 30 s.
  bool WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(Mutex_);
    return Changed_.wait_for(lock, std::chrono::seconds(30), [&] { return Count_ >= count; });
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Count_;
  }

 private:
  std::mutex Mutex_;
  std::condition_variable Changed_;
  uint64_t Count_ = 0;
};

// Distinct values of one variable from one agent into the service, each sent
// as its own packet and applied by the service.
void BM_StatusMessagesEndToEnd(benchmark::State& state) {
  TCountingOutput output;
  TSvcServerOptions options;
  options.Port = 0;
  options.Secret = ReadLoginSecret();
  TSvcServer server(options, output);
  if (!server.Listen()) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  std::thread service([&] { server.Run(); });
  SetCommandLineArguments({"MONITORPORT:" + std::to_string(server.Port()), "MONITORHEARTBEAT:0"});
  {
    TMonitorAgent agent;
    agent.Register("bench", 0, nullptr);
    if (!output.WaitFor(6) || !agent.WaitForDrain(30000)) {
      state.SkipWithError("the agent did not log in");
    }
    const int64_t batch = state.range(0);
    int32_t value = 0;
    for (auto _ : state) {
      const uint64_t target = output.Count() + static_cast<uint64_t>(batch);
      for (int64_t i = 0; i < batch; ++i) {
        agent.SetIntegerVariable(u"ovAppBench", ++value);
      }
      if (!output.WaitFor(target)) {
        state.SkipWithError("messages did not arrive");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * batch);
  }
  ::kill(::getpid(), SIGTERM);  // ends server.Run through its signalfd
  service.join();
}
BENCHMARK(BM_StatusMessagesEndToEnd)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The service reads its signals through a signalfd: block them in every
  // thread, before any thread exists.
  const sigset_t signals = TSvcServer::HandledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A settings store of our own (missing: defaults), so both sides use the
  // built-in secret whatever the machine holds.
  ::setenv("OVMONITOR_REGISTRY", "/nonexistent/ovbench.reg", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
