/*
 * Runs service start, stop and restart off the user-interface thread and hands the result text
 * back. Execute maps the outcome of each action to a message. TResultGate forwards that message to
 * the window's thread while it is open. TThreadServiceWorkers owns the threads, reaps finished
 * ones on each launch and joins the rest in JoinAll or its destructor.
 */
#include "admin/ovServiceActionThread.h"

#include <signal.h>

#include <utility>

#include "services/hvServices.h"

TResultGate::TResultGate(TPoster post, TShower show)
    : Post_(std::move(post)), Show_(std::move(show)) {}

// The gate is passed as a shared pointer so that the posted call keeps it alive. Posting under
// Lock_ means Close cannot fall between the check and the post.
void TResultGate::Deliver(const std::shared_ptr<TResultGate>& gate, std::u16string text) {
  std::lock_guard lock(gate->Lock_);
  if (!gate->Open_) {
    return;
  }
  // The posted call checks again: the window may close before it runs.
  gate->Post_([gate, text = std::move(text)] {
    if (gate->IsOpen()) {
      gate->Show_(text);
    }
  });
}

void TResultGate::Close() {
  std::lock_guard lock(Lock_);
  Open_ = false;
}

bool TResultGate::IsOpen() const {
  std::lock_guard lock(Lock_);
  return Open_;
}

std::u16string TServiceActionThread::Execute(IServiceControl& services) const {
  switch (Action) {
    case TServiceAction::Start:
      return StartServiceAndWait(services, "", kMonitorServiceName) ? kServiceStartedText
                                                                    : kServiceStartFailedText;
    case TServiceAction::Stop:
      return StopServiceAndWait(services, "", kMonitorServiceName) ? kServiceStoppedText
                                                                   : kServiceStopFailedText;
    case TServiceAction::Restart: {
      // The && skips the start when the stop fails. Either outcome is appended to the caller's
      // StatusText.
      const bool restarted = StopServiceAndWait(services, "", kMonitorServiceName) &&
                             StartServiceAndWait(services, "", kMonitorServiceName);
      return StatusText + (restarted ? kServiceRestartedText : kServiceRestartFailedText);
    }
  }
  return StatusText;
}

TThreadServiceWorkers::~TThreadServiceWorkers() {
  JoinAll();
}

void TThreadServiceWorkers::Launch(std::function<void()> job) {
  ReapFinished();
  std::lock_guard lock(Lock_);
  // List nodes never move, so the thread's reference to its own node stays valid while other nodes
  // are spliced out.
  TWorker& worker = Workers_.emplace_back();
  worker.Thread = std::thread([this, &worker, job = std::move(job)] {
    // Signals are for the user-interface thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    job();
    std::lock_guard done(Lock_);
    worker.Done = true;
  });
}

void TThreadServiceWorkers::ReapFinished() {
  std::list<TWorker> finished;
  {
    std::lock_guard lock(Lock_);
    for (auto it = Workers_.begin(); it != Workers_.end();) {
      auto next = std::next(it);
      if (it->Done) {
        // Finished threads are moved out under the lock and joined after it is released.
        finished.splice(finished.end(), Workers_, it);
      }
      it = next;
    }
  }
  for (TWorker& worker : finished) {
    worker.Thread.join();
  }
}

void TThreadServiceWorkers::JoinAll() {
  std::list<TWorker> all;
  {
    std::lock_guard lock(Lock_);
    all.splice(all.end(), Workers_);
  }
  // A worker sets Done on its node under Lock_; splicing keeps the node.
  for (TWorker& worker : all) {
    worker.Thread.join();
  }
}

size_t TThreadServiceWorkers::Running() const {
  std::lock_guard lock(Lock_);
  size_t running = 0;
  for (const TWorker& worker : Workers_) {
    running += worker.Done ? 0 : 1;
  }
  return running;
}
