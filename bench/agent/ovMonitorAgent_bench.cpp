// Costs of the monitoring agent: SetVariable with a changed value, from one
// thread and from four, and the end-to-end rate of distinct status messages
// from one agent into the stand-in service.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/ovMonitorAgent.h"
#include "agent/ovMonitorSettings.h"
#include "monitorsvc/ovSvcServer.h"
#include "platform/cmdline/ovCommandLine.h"

namespace {

// The application's side: a registered agent whose service is away (port 1
// refuses), so every change is queued and the sender trims at the bound.
void BM_SetVariableChanged(benchmark::State& state) {
  static TMonitorAgent* agent = nullptr;
  if (state.thread_index() == 0) {
    SetCommandLineArguments({"MONITORPORT:1", "MONITORHEARTBEAT:0"});
    agent = new TMonitorAgent();
    agent->Register("bench", 0, nullptr);
  }
  const std::u16string name = u"ovAppBench" + std::u16string(1, u'A' + state.thread_index());
  int32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(agent->SetIntegerVariable(name, ++value));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete agent;
    agent = nullptr;
  }
}
BENCHMARK(BM_SetVariableChanged)->Threads(1)->Threads(4)->UseRealTime();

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
