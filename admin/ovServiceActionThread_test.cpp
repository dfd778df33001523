/*
 * Tests the worker pool and the result gate together with a service control that always fails, and
 * checks that JoinAll really waits. The first test launches eight actions on threads of their own,
 * each delivering its text through the gate into a queue the test drains itself with RunAll, then
 * closes the gate to show that later results never reach the shown list. The second holds a worker
 * on a condition variable so that Running counts it before it is released and joined.
 */
#include "admin/ovServiceActionThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/services/ovServiceControl.h"

namespace {

// A manager that is never there: every action fails at once, from any thread.
class TNoManager : public IServiceControl {
 public:
  std::unique_ptr<IServiceManager> OpenManager(const std::string&) override { return nullptr; }
};

// The user-interface thread's queue, as the window's event loop would hold it.
class TUiQueue {
 public:
  void Post(std::function<void()> call) {
    std::lock_guard lock(lock_);
    calls_.push_back(std::move(call));
  }
  void RunAll() {
    // Swapping the queue out under the lock and running the calls after releasing it lets a call
    // post again without deadlocking; anything posted meanwhile waits for the next RunAll.
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(lock_);
      calls.swap(calls_);
    }
    for (auto& call : calls) {
      call();
    }
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> calls_;
};

TEST(ServiceWorkersTest, ConcurrentWorkersDeliverEveryResultUntilTheGateCloses) {
  TNoManager services;
  TUiQueue ui;
  std::vector<std::u16string> shown;
  // The poster only queues the call, so shown changes only when this thread runs RunAll.
  auto gate =
      std::make_shared<TResultGate>([&](std::function<void()> call) { ui.Post(call); },
                                    [&](const std::u16string& text) { shown.push_back(text); });
  {
    TThreadServiceWorkers workers;
    for (int i = 0; i < 8; ++i) {
      TServiceActionThread action;
      // i % 3 cycles Start, Stop, Restart: i = 0, 3, 6 start, 1, 4, 7 stop and 2, 5 restart,
      // giving the counts 3, 3 and 2 checked below.
      action.Action = static_cast<TServiceAction>(i % 3);
      action.StatusText = u"saved.";
      // The job captures its own copy of the action and of the shared gate, so it does not depend
      // on the loop's locals.
      workers.Launch(
          [action, &services, gate] { TResultGate::Deliver(gate, action.Execute(services)); });
    }
    // Every job has delivered, and so posted, before RunAll below runs.
    workers.JoinAll();
    EXPECT_EQ(workers.Running(), 0u);
  }
  ui.RunAll();
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), u"Failed to start service"), 3);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), u"Failed to stop service"), 3);
  // A restart appends its outcome, with its leading space, to StatusText.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), u"saved. Failed to restart service."), 2);

  // Posted before the window closed, run after: dropped. Delivered after: never posted.
  TResultGate::Deliver(gate, u"late");
  // "late" is already queued; closing before RunAll means its show step is skipped, so shown stays
  // at eight.
  gate->Close();
  TResultGate::Deliver(gate, u"later");
  ui.RunAll();
  EXPECT_EQ(shown.size(), 8u);
}

TEST(ServiceWorkersTest, JoinAllWaitsForAWorkerThatIsStillBusy) {
  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  bool finished = false;
  TThreadServiceWorkers workers;
  workers.Launch([&] {
    std::unique_lock guard(lock);
    released.wait(guard, [&] { return go; });
    finished = true;
  });
  EXPECT_EQ(workers.Running(), 1u);
  {
    std::lock_guard guard(lock);
    go = true;
  }
  released.notify_all();
  // JoinAll returns only after the worker set finished; reading it under the same lock keeps the
  // read race-free.
  workers.JoinAll();
  std::lock_guard guard(lock);
  EXPECT_TRUE(finished);
}

}  // namespace
