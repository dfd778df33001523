// The process-wide reconnect pool: one thread that waits on behalf of every
// socket client whose connection dropped or failed while AutoReconnect was
// set, and calls the client's DoReconnect when its ReconnectDue has come. The
// pool never connects itself; the owner decides in DoReconnect (OnReconnect of
// the packet client) whether and where to connect.
//
// Lifetime: every TSocketClient holds a reference (AcquireReconnectPool in its
// constructor, ReleaseReconnectPool in its destructor); the first reference
// creates the pool and its thread, the last destroys them.
//
// Locks: DoReconnect runs on the pool thread while PoolLock is held; it must
// return quickly and wait for nothing that can wait for PoolLock (start a
// ConnectAsync, never a blocking Connect). Lock order: a client's ClientLock
// before PoolLock (ScheduleReconnect); the pool never takes a client's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/hvThreads.h"

class TSocketClient;

class TReconnectPool : public ThvThread {
 public:
  TReconnectPool();
  ~TReconnectPool() override;

  // Appends the client (its ReconnectDue already set) and wakes the thread.
  void Add(TSocketClient* client);
  // Removes the client when present. On return the pool is not calling into
  // the client and will not do so again unless it is added anew.
  void Remove(TSocketClient* client);
  // Number of waiting clients.
  int Count();
  // True while the thread sleeps until a client is due.
  bool Sleeping() const { return sleeping_.load(); }

 protected:
  void Execute() override;

 private:
  // Sleep before the next due client, or -1 when no client waits.
  int64_t NextWait(uint32_t now);

  std::mutex pool_lock_;  // PoolLock: guards clients_
  std::vector<TSocketClient*> clients_;
  ThvEvent wake_;
  ThvEvent sleep_;
  std::atomic<bool> sleeping_{false};
};

// Takes a reference on the shared pool, creating it on the first; gives it.
TReconnectPool* AcquireReconnectPool();
// Drops a reference; the last one destroys the pool and joins its thread.
void ReleaseReconnectPool();
// The shared pool, or null when no client exists (for tests).
TReconnectPool* CurrentReconnectPool();
