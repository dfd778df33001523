#include "net/hvThreads.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>

#include "net/hvTestSupport.h"

namespace {

TEST(Ticks, DifferencesWrapAround) {
  struct Case {
    uint32_t now, since;
    int32_t diff;
    uint32_t distance;
  };
  const Case cases[] = {
      {1000, 400, 600, 600},     {400, 1000, -600, 600},
      {5, 0xFFFFFFFBu, 10, 10},  // now has wrapped past zero
      {0xFFFFFFFBu, 5, -10, 10}, {0x80000000u, 0, INT32_MIN, 0x80000000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TickDiff(c.now, c.since), c.diff) << c.now << " " << c.since;
    EXPECT_EQ(TickDistance(c.now, c.since), c.distance) << c.now << " " << c.since;
  }
}

TEST(ThvEvent, AutoResetsAfterOneWait) {
  ThvEvent event;
  EXPECT_FALSE(event.WaitFor(0));
  event.Set();
  event.Set();  // setting twice is still one wake-up
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(10));
}

TEST(ThreadName, CutsAtFifteenBytesOnCharacterBoundary) {
  struct Case {
    std::u16string name;
    std::string bytes;
  };
  const Case cases[] = {
      {u"ProcessThread", "ProcessThread"},
      {u"MonitorAgentSenderThread", "MonitorAgentSen"},
      // Seven two-byte letters and one more: 16 bytes, the 8th does not fit.
      {u"\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4",
       "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
      // 14 ASCII bytes and a three-byte sign: the sign is dropped whole.
      {u"abcdefghijklmn\u20AC", "abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThvThread::ThreadNameBytes(c.name), c.bytes);
  }
}

// Records, from inside its body, the name and signal mask it runs with.
class ProbeThread : public ThvThread {
 public:
  using ThvThread::ThvThread;
  ~ProbeThread() override { WaitFor(); }
  std::string name;
  sigset_t mask{};
  TestCounter ran;

 protected:
  void Execute() override {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    ran.Bump();
  }
};

TEST(ThvThread, IsNamedWhenStartedAndBlocksAsyncSignals) {
  ProbeThread thread(u"MonitorAgent");
  EXPECT_FALSE(thread.Finished());  // created suspended: nothing runs yet
  thread.Start();
  thread.WaitFor();
  ASSERT_EQ(thread.ran.Value(), 1);
  EXPECT_EQ(thread.name, "MonitorAgent");
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(sigismember(&thread.mask, SIGTERM), 1);
  EXPECT_EQ(sigismember(&thread.mask, SIGINT), 1);
  EXPECT_EQ(sigismember(&thread.mask, SIGPIPE), 1);
  EXPECT_EQ(sigismember(&thread.mask, SIGSEGV), 0);
}

class SelfFreeingThread : public ThvThread {
 public:
  SelfFreeingThread(TestCounter& gone) : ThvThread(u"SelfFreeing"), gone_(gone) {}
  ~SelfFreeingThread() override { gone_.Bump(); }

 protected:
  void Execute() override {}

 private:
  TestCounter& gone_;
};

TEST(ThvThread, FreeOnTerminateDeletesTheObject) {
  TestCounter gone;
  auto* thread = new SelfFreeingThread(gone);
  thread->SetFreeOnTerminate(true);
  thread->Start();
  EXPECT_TRUE(gone.WaitAtLeast(1));  // ASan reports a leak if it never happens
}

TEST(TSignalThread, BurstWhileBusyGivesOneMoreRun) {
  TSignalThread thread(u"Burst");
  TestCounter entered;
  ThvEvent gate;
  std::atomic<int> runs{0};
  thread.SetOnSignal([&](TSignalThread& sender) {
    EXPECT_TRUE(sender.Busy());
    if (++runs == 1) {
      entered.Bump();
      gate.Wait();
    }
    entered.Bump();
  });
  thread.Signal();
  ASSERT_TRUE(entered.WaitAtLeast(1));
  for (int i = 0; i < 10; ++i) {
    thread.Signal();
  }
  gate.Set();
  ASSERT_TRUE(entered.WaitAtLeast(3));  // end of run 1, run 2
  // No further run follows the burst.
  EXPECT_FALSE(entered.WaitAtLeast(4, std::chrono::milliseconds(300)));
  EXPECT_EQ(runs.load(), 2);
  thread.Stop();
  EXPECT_FALSE(thread.Busy());
}

TEST(TSignalThread, ExceptionInCallbackKeepsTheThreadAlive) {
  TSignalThread thread(u"Throwing");
  TestCounter runs;
  thread.SetOnSignal([&](TSignalThread&) {
    runs.Bump();
    throw std::runtime_error("callback failed");
  });
  thread.Signal();
  ASSERT_TRUE(runs.WaitAtLeast(1));
  thread.Signal();
  EXPECT_TRUE(runs.WaitAtLeast(2));
}

class HookedSignalThread : public TSignalThread {
 public:
  HookedSignalThread() : TSignalThread(u"Hooked", false) { Start(); }
  ~HookedSignalThread() override { Stop(); }
  std::string trace;  // written on the thread only; read after Stop
  TestCounter started;

 protected:
  void ThreadStarted() override {
    trace += "started;";
    started.Bump();
  }
  void ThreadStopping() override { trace += "stopping;"; }
};

TEST(TSignalThread, HooksRunAroundTheLoopAndStopIsIdempotent) {
  HookedSignalThread thread;
  ASSERT_TRUE(thread.started.WaitAtLeast(1));
  thread.Stop();
  EXPECT_EQ(thread.trace, "started;stopping;");
  thread.Stop();    // already stopped: returns at once
  thread.Signal();  // ignored after termination
  EXPECT_TRUE(thread.Finished());
}

TEST(TSignalThread, StopFromTheCallbackOnlyRequestsTermination) {
  auto thread = std::make_unique<TSignalThread>(u"SelfStop");
  TestCounter done;
  thread->SetOnSignal([&](TSignalThread& sender) {
    sender.Stop();  // must not deadlock joining itself
    done.Bump();
  });
  thread->Signal();
  ASSERT_TRUE(done.WaitAtLeast(1));
  thread.reset();  // joins the thread that is leaving its loop
}

}  // namespace
