#include "agent/ovMonitorQueue.h"

#include <algorithm>
#include <utility>

TMonitorMessage& TMonitorQueue::Append() {
  if (Size_ == Slots_.size()) {
    std::vector<TMonitorMessage> grown(std::max<std::size_t>(64, Slots_.size() * 2));
    for (std::size_t i = 0; i < Size_; ++i) {
      grown[i] = std::move(Slots_[Slot(i)]);
    }
    Slots_.swap(grown);
    Head_ = 0;
  }
  ++Size_;
  return Slots_[Slot(Size_ - 1)];
}

void TMonitorQueue::PushValue(uint32_t variable, std::u16string_view spelling,
                              std::u16string_view value) {
  TMonitorMessage& message = Append();
  message.Variable = variable;
  if (spelling.empty()) {
    message.Name.clear();  // the usual case, cheaper than an assignment
  } else {
    message.Name.assign(spelling);
  }
  message.Value.assign(value);
  if (variable >= Queued_.size()) {
    Queued_.resize(std::max<std::size_t>(variable + 1, Queued_.size() * 2), 0);
  }
  ++Queued_[variable];
}

void TMonitorQueue::PushAlert(std::u16string_view eventName) {
  TMonitorMessage& message = Append();
  message.Variable = TMonitorMessage::kAlert;
  message.Name.assign(eventName);
  message.Value.clear();
}

void TMonitorQueue::Release(TMonitorMessage& message) {
  if (message.Variable != TMonitorMessage::kAlert) {
    --Queued_[message.Variable];
  }
  // A rare long text does not pin its buffer in the ring for good.
  for (std::u16string* text : {&message.Name, &message.Value}) {
    if (text->capacity() > kKeptCapacity) {
      std::u16string().swap(*text);
    }
  }
}

void TMonitorQueue::PopFront(std::size_t count) {
  count = std::min(count, Size_);
  for (std::size_t i = 0; i < count; ++i) {
    Release(Slots_[Slot(i)]);
  }
  Head_ = Slot(count);
  Size_ -= count;
  if (Size_ == 0 && Slots_.size() > kKeptSlots) {
    std::vector<TMonitorMessage>().swap(Slots_);
    Head_ = 0;
  }
}

void TMonitorQueue::Trim(std::size_t bound) {
  if (Size_ <= bound) {
    return;
  }
  // Oldest first: mark what goes until the excess is gone. A variable's
  // count covers exactly its messages from the one looked at onwards, since
  // every earlier one has just been dropped.
  std::size_t excess = Size_ - bound;
  std::size_t end = 0;
  Dropped_.clear();
  for (; end < Size_ && excess > 0; ++end) {
    TMonitorMessage& message = Slots_[Slot(end)];
    const bool droppable =
        message.Variable == TMonitorMessage::kAlert || Queued_[message.Variable] > 1;
    Dropped_.push_back(droppable);
    if (droppable) {
      Release(message);
      --excess;
    }
  }
  // Close the gaps towards the newer end, so that only the stretch looked
  // at moves; the dropped slots end up before the new head, for reuse.
  std::size_t write = end;
  for (std::size_t read = end; read-- > 0;) {
    if (!Dropped_[read]) {
      --write;
      if (write != read) {
        std::swap(Slots_[Slot(write)], Slots_[Slot(read)]);
      }
    }
  }
  Head_ = Slot(write);
  Size_ -= write;
}

void TMonitorQueue::Clear() {
  std::vector<TMonitorMessage>().swap(Slots_);
  Head_ = 0;
  Size_ = 0;
  Queued_.clear();
}
