// Notifications waiting to be sent as traps, oldest first, held to a bound:
// when a burst of alerts outruns the sender, the oldest are dropped and
// counted, so memory stays bounded and the newest state reaches the
// receivers.
//
// Threads: one (the service's loop); no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "monitorsvc/ovSvcMib.h"

struct TSvcNotification {
  TSnmpOid Trap;                      // snmpTrapOID.0
  uint32_t UpTime = 0;                // sysUpTime.0 when it was raised
  std::vector<TSnmpVarBind> Objects;  // the notification's OBJECTS
};

class TSvcTrapQueue {
 public:
  explicit TSvcTrapQueue(std::size_t bound) : Bound_(bound > 0 ? bound : 1) {}

  void Push(TSvcNotification notification) {
    if (Items_.size() >= Bound_) {
      Items_.pop_front();
      ++Dropped_;
    }
    Items_.push_back(std::move(notification));
  }
  bool Empty() const { return Items_.empty(); }
  std::size_t Size() const { return Items_.size(); }
  // Removes and gives the oldest; the queue must not be empty.
  TSvcNotification Pop() {
    TSvcNotification front = std::move(Items_.front());
    Items_.pop_front();
    return front;
  }
  // Notifications dropped because the queue was full, since it was made.
  uint64_t Dropped() const { return Dropped_; }

 private:
  std::size_t Bound_;
  std::deque<TSvcNotification> Items_;
  uint64_t Dropped_ = 0;
};
