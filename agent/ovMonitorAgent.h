// The monitoring agent every suite application links.
//
// One agent per process, MonitorAgent(). It reports the application to the
// monitor service on this machine (127.0.0.1, port from MONITORPORT: or the
// ServerPort setting, else 9875): identity, status, a heartbeat and the last
// exception, as named status variables and alerts. An application calls
// Register once at start-up and SetStatus whenever its state changes:
//
//   int main() {
//     MonitorAgent().Register("My Application", 0, nullptr);
//     MonitorAgent().SetStatus(2);   // normal operation
//     ...
//     MonitorAgent().SetStatus(3);   // leaving normal operation
//     MonitorAgent().WaitForDrain(2000);
//   }
//
// Everything else (connecting, the login handshake, sending, reconnecting
// every 2000 ms after a drop, the heartbeat) runs on the agent's own threads,
// which start at the first Register, so a program that forks before it
// registers (a daemon) has a working agent in the child. In a child forked
// after Register the agent counts as shut down: its calls do nothing and the
// child's exit does not wait for the parent's threads.
//
// Calls never wait on the network: SetVariable, SetStatus, QueueAlert and
// HandOverException only record and queue under the agent's lock and return.
// An unchanged value costs a lookup; a changed one a copy into a reused queue
// slot; neither allocates for short names and values. The sender is woken
// only when it has something to do (connecting, sending, a due exception)
// and is not already woken.
//
// While the service is away, messages wait in a queue held to 4096: the
// oldest alerts and superseded variable messages go, 64 at a time as the
// queue passes the bound and down to it at each sender pass, but never the
// last message of a variable (so the queue may hold more when there are more
// variables); after every reconnection every variable is queued again.
// Messages still queued when the process ends are discarded; WaitForDrain
// lets an application give them a bounded chance first.
//
// Lifetime: MonitorAgent() exists before main and is never freed. At process
// exit (after main returns or exit is called) the agent stops its threads and
// closes its connection; every call after that does nothing. Never call the
// agent from an asynchronous signal handler.
//
// Threads and locks: every public operation may be called from any thread.
// The agent's lock (not re-entrant) guards the queue, the variables, the
// connection flags, the port, the pending exception and the sender's wake
// flag; the drain waiters wait on it. It is never held while a packet is
// written, and the sender is woken only after it is released. Register and
// Shutdown also hold the life lock, so that one runs at a time; a fork from
// the exception handler's Attach, which Register calls under it, deadlocks.
// Lock order: the fork guard's list of agents, then the life lock, then the
// agent's lock (a fork takes them all, so that no other thread holds one at
// that moment); the reconnect pool's lock before the agent's lock; the
// agent's lock before the packet client's connect lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ovMonitorExceptionHandlerIf.h"

class TMonitorQueue;
class TMonitorVariables;
struct TMonitorMessage;
class TSignalThread;
class TTimerThread;
class TXMLClient;
class TXMLPacket;

// Application kinds given to Register: bit n set means kind n (0 to 7). The
// agent gives the kinds no meaning; each one is sent in the login.
using TAppTypeSet = uint8_t;

class TMonitorAgent {
 public:
  // Most messages kept while the service is away.
  static constexpr std::size_t kQueueBound = 4096;
  // Time between connection attempts while the service is away.
  static constexpr uint32_t kReconnectIntervalMs = 2000;

  // A stopped agent: no thread runs and nothing is queued until Register.
  // Applications use MonitorAgent(); tests may make agents of their own.
  TMonitorAgent();
  // Shutdown, then frees everything.
  ~TMonitorAgent();
  TMonitorAgent(const TMonitorAgent&) = delete;
  TMonitorAgent& operator=(const TMonitorAgent&) = delete;

  // --- Application calls; any thread. ---

  // Announces the application: starts the agent's threads (first call only),
  // queues "ovAppName" (name, UTF-8), "ovAppVersion", "ovAppFilename",
  // "ovAppProcessId", "ovAppSupplier" and "ovAppStatus" 1 with its alert,
  // attaches the handler when one is given, and starts the heartbeat.
  void Register(std::string_view name, TAppTypeSet appType, TExceptionHandlerRef handler);
  // Publishes a status code: queues "ovAppStatus" when it changed and always
  // the alert "ovAppStatusEvent".
  void SetStatus(uint8_t status);
  // Records a variable and queues it when its value changed (letter case
  // counts). A name that is not a valid XML name (empty, blanks, markup
  // characters, a leading digit...) is refused: nothing is recorded or
  // queued, the refusal goes to Log, and the result is false.
  bool SetVariable(std::u16string_view name, std::u16string_view value);
  bool SetIntegerVariable(std::u16string_view name, int32_t value);
  // Queues an alert; alerts are never merged.
  void QueueAlert(std::u16string_view eventName);
  // Hands an exception text over from the application's exception handler:
  // it becomes pending (replacing a pending one) and is reported as
  // "ovAppLastException" with the alert "ovAppExceptionEvent" by the first
  // sender pass at least 500 ms after the previous report. Wakes the sender.
  void HandOverException(std::u16string_view text);
  // Publishes an exception text at once: "ovAppLastException", then the alert.
  void ReportException(std::u16string_view text);
  // Waits up to timeoutMs until the queue is empty on a connection whose
  // login has been answered, so that what is queued has reached the service.
  // True when that happened; false on time-out, before Register and after
  // Shutdown. Does not send anything itself.
  bool WaitForDrain(uint32_t timeoutMs);

  // Stops the agent for good: detaches the exception handler, stops the
  // heartbeat and the sender, closes the connection and discards what is
  // queued. Every call afterwards does nothing. Called at process exit for
  // MonitorAgent(); idempotent.
  void Shutdown();

  // --- State, for tests and diagnostics; any thread. ---
  struct TQueuedMessage {
    bool Alert = false;
    std::string Name;   // variable name or event name (UTF-8)
    std::string Value;  // variable value (UTF-8)
    bool operator==(const TQueuedMessage&) const = default;
  };
  std::vector<TQueuedMessage> QueuedMessages() const;
  std::size_t QueueLength() const;
  bool IsConnected() const;
  bool Registered() const;
  // The instance name sent in the login, e.g. "ovAgentDemo(1234)".
  std::string InstanceName() const;
  // The service's version text from its last "serverinfo".
  std::u16string ServerVersion() const;

  // --- The agent's own threads. ---
  void EnsureConnected();
  void RequeueVariables();
  void SendQueue();
  void Heartbeat();
  void FlushPendingException();
  void DispatchPacket(TXMLClient& client, TXMLPacket& packet);

 private:
  class TForkGuard;
  friend TMonitorAgent& MonitorAgent();

  // Messages handed to the sender in one go, so that it takes the lock
  // twice per batch rather than twice per message.
  static constexpr std::size_t kSendBatch = 64;
  // While the service is away, what goes at once when the queue passes its
  // bound, so that trimming costs little per message.
  static constexpr std::size_t kTrimBatch = 64;

  void Start();
  void StopInForkedChild();
  // The application calls; the agent itself uses them too.
  // `checkValue` false: the value is known to hold no surrogate (a number).
  bool DoSetVariable(std::u16string_view name, std::u16string_view value, bool checkValue = true);
  void DoSetStatus(uint8_t status);
  void DoQueueAlert(std::u16string_view eventName);
  void DoReportException(std::u16string_view text);
  enum class TRecorded { Refused, Unchanged, Queued };
  // Under Lock_: records a value and queues it when it changed. `hash` is
  // the name's TMonitorVariables::Hash.
  TRecorded RecordValue(std::u16string_view name, uint64_t hash, std::u16string_view value,
                        bool checkValue);
  void RequeueVariablesLocked();
  // Under Lock_, after a message was queued: trims while the service is
  // away, else returns the sender when it must be signalled.
  TSignalThread* AfterQueued();
  // Under Lock_: the sender, when it must be signalled (it exists and no
  // wake-up is on its way); marks the wake-up as on its way.
  TSignalThread* SenderToWake();
  bool SendBatch();
  void HandleServerInfo(TXMLClient& client, TXMLPacket& packet);
  void HandleLoginReply(TXMLPacket& packet);
  void HandleConnected();
  void HandleConnectFailed();
  void HandleDisconnected();
  void HandleReconnect(TXMLClient& client);
  void WakeSender();
  void NotifyDrainWaiters();

  // The agent's lock: a mutex that spins a little before it sleeps (glibc's
  // adaptive kind), since it is held for a few hundred nanoseconds by many
  // threads: a thread that finds it taken usually gets it without a system
  // call. Waits on it go through std::condition_variable_any.
  class TAgentLock {
   public:
    TAgentLock();
    ~TAgentLock() { pthread_mutex_destroy(&Mutex_); }
    TAgentLock(const TAgentLock&) = delete;
    TAgentLock& operator=(const TAgentLock&) = delete;
    void lock() { pthread_mutex_lock(&Mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&Mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&Mutex_); }

   private:
    pthread_mutex_t Mutex_;
  };

  // Register and Shutdown, one at a time; before Lock_.
  std::mutex LifeLock_;

  // Guards the fields below it, up to the marked end.
  mutable TAgentLock Lock_;
  std::condition_variable_any Drained_;  // waited on with Lock_
  std::string InstanceName_;
  TAppTypeSet AppType_ = 0;
  std::unique_ptr<TMonitorQueue> Queue_;          // made with the agent, never null
  std::unique_ptr<TMonitorVariables> Variables_;  // made with the agent, never null
  uint16_t Port_ = 0;
  bool ConnectWanted_ = false;
  bool LoginAnswered_ = false;
  bool LoginSent_ = false;  // on the current connection
  bool Started_ = false;
  bool Stopped_ = false;
  bool WakePending_ = false;      // a Signal is on its way to the sender
  bool SenderHoldsHead_ = false;  // the sender is sending copies of the oldest messages
  std::u16string ServerVersion_;
  TExceptionHandlerRef ExceptionHandler_;
  std::u16string PendingException_;
  uint32_t PendingExceptionTick_ = 0;
  // The connection, made at the first Register; the client's callbacks use
  // the client they are given, so they stay valid while Shutdown frees it.
  std::unique_ptr<TXMLClient> Client_;
  // Made at the first Register, stopped by Shutdown and freed only with the
  // agent, so that a caller that took the pointer under Lock_ may signal it
  // after releasing Lock_.
  std::unique_ptr<TSignalThread> Sender_;
  // End of the fields guarded by Lock_.

  uint32_t StartTick_ = 0;
  bool ShutDownAtExit_ = false;                   // set once, before any thread runs
  std::unique_ptr<TTimerThread> HeartbeatTimer_;  // touched by Register and Shutdown only
  // Wakes the sender when a held-back exception text becomes due; made by
  // Register, armed and paused by the sender, ended by Shutdown.
  std::unique_ptr<TTimerThread> ExceptionTimer_;
  bool ExceptionTimerArmed_ = false;      // sender thread only
  std::vector<TMonitorMessage> Batch_;    // sender thread only: copies being sent
  std::atomic<bool> ForkedChild_{false};  // stopped in a child forked after Register
};

// The process-wide agent: made before main, never freed, shut down at exit.
TMonitorAgent& MonitorAgent();
