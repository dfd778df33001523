// Start, Stop and the restart after Apply, on worker threads.
//
// A service start or stop waits as long as the service needs (up to the
// limits of services/hvServices.h), so the window runs each one on a worker
// of its own and keeps going. When a worker is done it hands its result text
// to the window's status pane through a TResultGate, which posts it to the
// user-interface thread; once the window has closed the gate, results are
// dropped. Several workers may run at once; each shows its text when it
// ends, in the order in which they end.
//
// Nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class IServiceControl;

// The service the window shows and acts on.
inline constexpr char kMonitorServiceName[] = "ovMonitorSvc";

enum class TServiceAction : uint8_t { Start = 0, Stop = 1, Restart = 2 };

// The texts a worker shows.
inline constexpr char16_t kServiceStartedText[] = u"Service started";
inline constexpr char16_t kServiceStartFailedText[] = u"Failed to start service";
inline constexpr char16_t kServiceStoppedText[] = u"Service stopped";
inline constexpr char16_t kServiceStopFailedText[] = u"Failed to stop service";
inline constexpr char16_t kServiceRestartedText[] = u" Service restarted successfully.";
inline constexpr char16_t kServiceRestartFailedText[] = u" Failed to restart service.";

// Hands worker results to the user-interface thread while the window lives.
class TResultGate {
 public:
  // Runs a function later on the user-interface thread; callable from any
  // thread while the gate is open.
  using TPoster = std::function<void(std::function<void()>)>;
  // Shows a result text; called on the user-interface thread only.
  using TShower = std::function<void(const std::u16string&)>;

  TResultGate(TPoster post, TShower show);

  // Any thread: shows `text` on the user-interface thread, unless the gate
  // is closed by then.
  static void Deliver(const std::shared_ptr<TResultGate>& gate, std::u16string text);
  // User-interface thread: no result is posted or shown from now on.
  void Close();
  bool IsOpen() const;

 private:
  mutable std::mutex Lock_;  // guards Open_ and the use of Post_
  bool Open_ = true;
  TPoster Post_;
  TShower Show_;  // user-interface thread only
};

// One Start, Stop or restart. StatusText is empty for a start or a stop and
// holds the save text for a restart; Execute appends the outcome to it.
class TServiceActionThread {
 public:
  TServiceAction Action = TServiceAction::Start;
  std::u16string StatusText;

  // Runs the action on the calling thread through `services` and gives the
  // text to show: "Service started" / "Failed to start service", "Service
  // stopped" / "Failed to stop service", or StatusText followed by " Service
  // restarted successfully." or " Failed to restart service." (a failed stop
  // is not followed by a start).
  std::u16string Execute(IServiceControl& services) const;
};

// Runs jobs on worker threads.
class IServiceWorkers {
 public:
  virtual ~IServiceWorkers() = default;
  virtual void Launch(std::function<void()> job) = 0;
};

// One thread per job. JoinAll (and the destructor) waits for every job that
// was launched; finished threads are reaped at the next Launch.
class TThreadServiceWorkers : public IServiceWorkers {
 public:
  TThreadServiceWorkers() = default;
  ~TThreadServiceWorkers() override;
  TThreadServiceWorkers(const TThreadServiceWorkers&) = delete;
  TThreadServiceWorkers& operator=(const TThreadServiceWorkers&) = delete;

  void Launch(std::function<void()> job) override;
  void JoinAll();
  // Jobs launched and not yet finished.
  size_t Running() const;

 private:
  struct TWorker {
    std::thread Thread;
    bool Done = false;  // guarded by Lock_
  };
  void ReapFinished();

  mutable std::mutex Lock_;
  std::list<TWorker> Workers_;  // guarded by Lock_; a list keeps addresses stable
};
