// The agent's queue of messages waiting to be sent, oldest first: variable
// values and alerts.
//
// Messages live in a ring of slots whose text buffers are reused, so that
// once the queue has run a while, queueing a message with small texts
// allocates nothing. What stays allocated is bounded: a slot gives a buffer
// of more than kKeptCapacity units back when its message leaves, and a ring
// of more than kKeptSlots slots goes when it empties (after a long stall). The queue counts the
// messages of every variable, so that trimming knows in constant time whether a later message of
// the same variable supersedes one.
//
// Not thread-safe; the agent guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TMonitorMessage {
  static constexpr uint32_t kAlert = UINT32_MAX;
  // The variable's index in the agent's store, or kAlert.
  uint32_t Variable = kAlert;
  // An alert's event name; for a variable, the spelling of the name used by
  // the call when it differs from the stored one, else empty.
  std::u16string Name;
  std::u16string Value;  // a variable's value; empty for an alert
};

class TMonitorQueue {
 public:
  static constexpr std::size_t kKeptCapacity = 64;
  static constexpr std::size_t kKeptSlots = 16384;

  bool Empty() const { return Size_ == 0; }
  std::size_t Size() const { return Size_; }
  // The message at `index`, 0 being the oldest.
  const TMonitorMessage& At(std::size_t index) const { return Slots_[Slot(index)]; }

  void PushValue(uint32_t variable, std::u16string_view spelling, std::u16string_view value);
  void PushAlert(std::u16string_view eventName);
  // Removes the `count` oldest messages.
  void PopFront(std::size_t count);
  // Drops the oldest messages the service can do without, alerts and
  // variable messages that a later message of the same variable supersedes,
  // until at most `bound` remain. The last message of every variable stays,
  // so more may remain. Costs the number of messages dropped plus those kept
  // in between.
  void Trim(std::size_t bound);
  void Clear();

 private:
  std::size_t Slot(std::size_t index) const { return (Head_ + index) & (Slots_.size() - 1); }
  TMonitorMessage& Append();
  void Release(TMonitorMessage& message);

  std::vector<TMonitorMessage> Slots_;  // a power of two of them, or none
  std::size_t Head_ = 0;
  std::size_t Size_ = 0;
  std::vector<uint32_t> Queued_;  // messages queued per variable
  std::vector<bool> Dropped_;     // Trim's scratch, kept for its capacity
};
