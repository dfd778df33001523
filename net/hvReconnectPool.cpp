/*
 * Keeps one reference-counted reconnect thread for the process. Clients join it with Add; the
 * thread sleeps until the earliest ReconnectDue, then, under pool_lock_, hands each due client its
 * reconnect and drops it from the list. When the list is empty it waits on wake_ until the next
 * Add. Because the due calls run under pool_lock_, Remove returns only after any pass over the
 * clients has ended.
 */
#include "net/hvReconnectPool.h"

#include <algorithm>

#include "net/hvSocketClient.h"

namespace {

// The shared pool and its reference count. Never destroyed, so that clients
// destroyed during static destruction still find them.
struct SharedPool {
  std::mutex mutex;
  TReconnectPool* pool = nullptr;
  int32_t references = 0;
};

SharedPool& Shared() {
  static SharedPool* shared = new SharedPool;
  return *shared;
}

}  // namespace

TReconnectPool::TReconnectPool() : ThvThread(u"ReconnectPool") {
  Start();
}

// Terminate goes first so both loops in Execute stop. Clearing the list stops any further calls
// into clients, and both events are set because the thread may be blocked on either one before
// WaitFor joins it.
TReconnectPool::~TReconnectPool() {
  Terminate();
  {
    std::lock_guard<std::mutex> lock(pool_lock_);
    clients_.clear();
  }
  wake_.Set();
  sleep_.Set();
  WaitFor();
}

void TReconnectPool::Add(TSocketClient* client) {
  {
    std::lock_guard<std::mutex> lock(pool_lock_);
    clients_.push_back(client);
  }
  wake_.Set();
}

void TReconnectPool::Remove(TSocketClient* client) {
  std::lock_guard<std::mutex> lock(pool_lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

int TReconnectPool::Count() {
  std::lock_guard<std::mutex> lock(pool_lock_);
  return static_cast<int>(clients_.size());
}

int64_t TReconnectPool::NextWait(uint32_t now) {
  std::lock_guard<std::mutex> lock(pool_lock_);
  int64_t wait = -1;
  for (TSocketClient* client : clients_) {
    // A client already due waits 0, not the time it is late by.
    const int64_t left = std::max<int32_t>(TickDiff(client->ReconnectDue(), now), 0);
    wait = wait < 0 ? left : std::min(wait, left);
  }
  return wait;
}

void TReconnectPool::Execute() {
  while (!Terminated()) {
    wake_.Wait();
    while (!Terminated()) {
      const int64_t wait = NextWait(TickCount());
      if (wait < 0) {
        break;  // no client waits: sleep on wake_ without limit
      }
      // Adding a client does not shorten this sleep; only shutdown does.
      sleeping_.store(true);
      // The extra millisecond lets the wake-up fall at or past the due tick, so the check below
      // finds the client due.
      sleep_.WaitFor(static_cast<uint32_t>(wait) + 1);
      sleeping_.store(false);
      if (Terminated()) {
        break;
      }
      const uint32_t now = TickCount();
      std::lock_guard<std::mutex> lock(pool_lock_);
      // Walking backwards lets erasing entry i leave the entries not yet visited at their indices.
      for (size_t i = clients_.size(); i-- > 0;) {
        TSocketClient* client = clients_[i];
        if (TickDiff(now, client->ReconnectDue()) >= 0) {
          client->ReconnectDueCame();
          clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }
}

TReconnectPool* AcquireReconnectPool() {
  SharedPool& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (++shared.references == 1) {
    shared.pool = new TReconnectPool;
  }
  return shared.pool;
}

void ReleaseReconnectPool() {
  SharedPool& shared = Shared();
  TReconnectPool* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The check on references keeps an unmatched release from driving the count below zero.
    if (shared.references > 0 && --shared.references == 0) {
      last = shared.pool;
      shared.pool = nullptr;
    }
  }
  // The pool is deleted outside the mutex because its destructor joins the thread, so Acquire and
  // Current are not blocked meanwhile.
  delete last;
}

TReconnectPool* CurrentReconnectPool() {
  SharedPool& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.pool;
}
