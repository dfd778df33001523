// ovAgentDemo: the smallest suite application, and the example of linking
// the monitoring agent.
//
// It registers, reports status 2 (normal operation) and runs until SIGTERM or
// SIGINT; each SIGUSR1 makes its exception handler hand an exception text to
// the agent. At the end it reports status 3 and gives the agent a bounded
// time to send what is queued before the process exits.
//
// Signals are taken with sigwaitinfo on the main thread, never in a signal
// handler: the agent must not be called from one. The agent's command-line
// arguments apply: MONITORPORT:<port>, MONITORHEARTBEAT:<ms>.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/ovMonitorAgent.h"
#include "platform/text/ovText.h"

namespace {

// How long the demo waits at exit for its last messages to reach the service.
constexpr uint32_t kDrainTimeoutMs = 3000;

void Say(const std::string& text) {
  std::printf("ovAgentDemo(%d): %s\n", static_cast<int>(::getpid()), text.c_str());
  std::fflush(stdout);
}

// An application's exception handler, reduced to what the agent needs: once
// attached, it hands every exception text to the agent.
class TDemoExceptionHandler : public IAttachMonitorToExceptionHandler {
 public:
  void Attach() override {
    Attached_ = true;
    Say("exception handler attached");
  }
  void Detach() override { Attached_ = false; }

  void HandleException(const std::string& text) {
    Say("exception: " + text);
    if (Attached_) {
      MonitorAgent().HandOverException(Utf8ToWide(text));
    }
  }

 private:
  std::atomic<bool> Attached_{false};
};

}  // namespace

int main() {
  // Block the signals we wait for before any thread exists, so that every
  // thread inherits the mask and only sigwaitinfo below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto handler = std::make_shared<TDemoExceptionHandler>();
  MonitorAgent().Register("Orvella Agent Demo", 0, handler);
  Say("registered as " + MonitorAgent().InstanceName());
  MonitorAgent().SetStatus(2);
  Say("running; SIGUSR1 reports an exception, SIGTERM ends");

  int exceptions = 0;
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&signals, &info);
    if (signal == SIGUSR1) {
      handler->HandleException("Demo exception " + std::to_string(++exceptions));
    } else if (signal == SIGTERM || signal == SIGINT) {
      break;
    }
  }

  MonitorAgent().SetStatus(3);
  const bool drained = MonitorAgent().WaitForDrain(kDrainTimeoutMs);
  Say(drained ? "stopped; everything sent" : "stopped; the monitor service did not take all");
  return 0;
}
