// An outgoing TCP connection with a life of its own. It connects on the
// caller's thread (Connect) or on a connect thread (ConnectAsync), runs a
// reader thread that waits for incoming data and drives two timers (keep-alive
// and send watchdog), notices when the connection drops, and hands itself to
// the reconnect pool when AutoReconnect is set. Everything it has to tell its
// owner goes through the virtual Do... hooks, which are empty here.
//
// Threads and hooks:
// - the caller of Connect (for ConnectAsync, the connect thread): state
//   changes to Resolving/Connecting/Connected/Disconnected, DoConnected,
//   DoResolveFailed, DoConnectFailed;
// - the reader thread: DoReaderStart, DoDataAvailable, DoIdle, DoTimeout,
//   DoDisconnected and the state change of a drop;
// - the reconnect pool thread: DoReconnect, with the pool's lock held.
// No hook is called with the client lock or the connect lock held. The drop
// of a connection is reported (state Disconnected, DoDisconnected) only after
// DoConnected of that connection has returned, even when the peer closes at
// once.
//
// Locks: ClientLock (Lock/Unlock) serialises whole sends and guards reconnect
// scheduling; it is taken before the pool's lock. ConnectLock guards the
// chain of connect threads. Neither may be held by a caller of Disconnect,
// Connect or the destructor.
//
// Sockets: the client owns one TdsSocket for its whole life and reopens it
// for each connection, so no thread ever meets a freed socket. Its descriptor
// is replaced only while no reader runs and no send is in progress.
//
// Lifetime: a subclass that overrides hooks calls StopActivity first thing in
// its destructor, so that no thread calls a hook while it is destroyed. When
// destruction ends, no reader, connect thread or pool entry refers to the
// client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/dsSocket.h"
#include "net/hvThreads.h"

class TReconnectPool;
class TConnectThread;

enum class ClientState : uint8_t { Connected = 0, Resolving = 1, Connecting = 2, Disconnected = 3 };

class TSocketClient {
 public:
  // Defaults: IdleInterval 10000, ReconnectInterval 2000, NoDelay on,
  // AutoReconnect off, state Disconnected. Takes a reference on the reconnect
  // pool.
  TSocketClient();
  virtual ~TSocketClient();
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;

  // Connects on the caller's thread and blocks until connected or failed
  // (kConnectTimeLimitMs at most). Disconnects first. True when connected and
  // the reader runs. A failure schedules a reconnect when AutoReconnect is
  // set. After destruction has begun, and on the reader thread (use
  // ConnectAsync there), it gives false at once.
  bool Connect(std::u16string_view host, uint16_t port);
  // Queues a connect on a connect thread of its own and returns at once.
  // Connect requests of one client run one after another in call order; each
  // waits for the one before it, then connects (disconnecting whatever
  // connection is up). Does nothing once destruction has begun.
  void ConnectAsync(std::u16string_view host, uint16_t port);
  // Stops the reader and shuts the connection down; no reconnect follows. A
  // connect in progress is aborted. Waits for the reader to end; called from
  // a hook on the reader thread it only asks the reader to end.
  virtual void Disconnect();
  // Calls Disconnect.
  virtual void Close() { Disconnect(); }

  ClientState State() const { return state_.load(); }
  std::u16string Host() const;
  uint16_t Port() const;

  bool NoDelay() const { return no_delay_.load(); }
  void SetNoDelay(bool value) { no_delay_.store(value); }
  uint32_t IdleInterval() const { return idle_interval_.load(); }
  void SetIdleInterval(uint32_t ms) { idle_interval_.store(ms); }
  uint32_t ReconnectInterval() const { return reconnect_interval_.load(); }
  // Accepts only a value that differs and is above 100.
  void SetReconnectInterval(uint32_t ms);
  bool AutoReconnect() const { return auto_reconnect_.load(); }
  void SetAutoReconnect(bool value) { auto_reconnect_.store(value); }
  bool ReconnectScheduled() const { return reconnect_scheduled_.load(); }
  uint32_t ReconnectDue() const { return reconnect_due_.load(); }
  // How long the reader waits for data before it checks its timers
  // (normally 5000 ms).
  uint32_t TimerPeriod() const { return timer_period_.load(); }
  void SetTimerPeriod(uint32_t ms) { timer_period_.store(ms); }

  // ClientLock.
  void Lock() { client_lock_.lock(); }
  void Unlock() { client_lock_.unlock(); }
  // BusyCount, above 0 while a send or the hand-over of a received packet
  // runs; the keep-alive stays quiet meanwhile.
  void BeginWork() { busy_count_.fetch_add(1); }
  void EndWork() { busy_count_.fetch_sub(1); }
  int32_t BusyCount() const { return busy_count_.load(); }
  void TouchActivity() { last_activity_.store(TickCount()); }
  uint32_t LastActivity() const { return last_activity_.load(); }
  // Arms the send watchdog for `ms` (0 leaves it off); ClearTimeout disarms.
  void ArmTimeout(uint32_t ms);
  void ClearTimeout() { timeout_.store(0); }
  // Stores the state and calls DoStateChange when it differs.
  void SetState(ClientState state);
  // With AutoReconnect set and no Disconnect requested: sets ReconnectDue to
  // now + ReconnectInterval and hands the client to the pool, once per drop.
  void ScheduleReconnect();
  // Takes the client out of the pool. On return the pool is not calling
  // DoReconnect on it.
  void CancelReconnect();

  // The socket of the current connection (the same object for the client's
  // whole life). Send on it only under ClientLock.
  TdsSocket& Socket() { return socket_; }

 protected:
  virtual void DoReaderStart() {}
  virtual void DoDisconnected() {}
  virtual void DoConnectFailed() {}
  virtual void DoResolveFailed() {}
  virtual void DoDataAvailable() {}
  virtual void DoConnected() {}
  virtual void DoIdle() {}
  virtual void DoReconnect() {}
  virtual void DoStateChange() {}
  virtual void DoTimeout() {}

  // Ends all activity: refuses further connects, disconnects, waits for the
  // connect threads and leaves the reconnect pool. Idempotent.
  void StopActivity();
  // True on the reader thread of the current connection.
  bool OnReaderThread();

 private:
  friend class TReader;
  friend class TConnectThread;
  friend class TReconnectPool;

  class TReader;
  void ReaderBody(TReader& reader);
  void CheckTimers();
  // Called by the pool, under its lock, when ReconnectDue has come.
  void ReconnectDueCame();
  void ConnectThreadDone(TConnectThread* thread);

  TdsSocket socket_;
  std::atomic<ClientState> state_{ClientState::Disconnected};
  mutable std::mutex host_mutex_;  // guards host_ and port_
  std::u16string host_;
  uint16_t port_ = 0;
  std::atomic<bool> no_delay_{true};
  std::atomic<uint32_t> last_activity_;
  std::atomic<uint32_t> idle_interval_{10000};
  std::atomic<uint32_t> timeout_start_{0};
  std::atomic<uint32_t> timeout_{0};
  std::atomic<uint32_t> timer_period_{5000};
  std::mutex client_lock_;  // ClientLock
  std::atomic<int32_t> busy_count_{0};

  // Serialises Connect and the reader's replacement; recursive because
  // Connect calls the (virtual) Disconnect.
  std::recursive_mutex connect_serial_;
  std::mutex reader_mutex_;  // guards reader_
  std::unique_ptr<TReader> reader_;

  std::mutex connect_lock_;  // ConnectLock: guards connect_thread_ and the chain
  std::condition_variable connect_done_;
  TConnectThread* connect_thread_ = nullptr;

  std::atomic<bool> destroying_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> auto_reconnect_{false};
  std::atomic<bool> reconnect_scheduled_{false};
  std::atomic<uint32_t> reconnect_interval_{2000};
  std::atomic<uint32_t> reconnect_due_{0};
  TReconnectPool* pool_;
};
