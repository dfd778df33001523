#include "agent/ovMonitorVariables.h"

#include <algorithm>
#include <cstring>

#include "platform/text/ovText.h"

namespace {

char16_t Fold(char16_t unit) {
  if (unit < 0x80) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
  }
  return FoldCase(unit);
}

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (SameUnits(a, b)) {
    return true;  // the usual case: the name as it was first set
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

constexpr uint64_t kNonAscii = 0xFF80FF80FF80FF80ull;
constexpr uint64_t kLanes = 0x0001000100010001ull;

// Up to four units in one word, the first in the low bits.
uint64_t Word(const char16_t* units, std::size_t count) {
  if (count == 4) {
    uint64_t word;
    std::memcpy(&word, units, sizeof word);
    return word;
  }
  uint64_t word = 0;
  for (std::size_t i = count; i-- > 0;) {
    word = (word << 16) | units[i];
  }
  return word;
}

[[gnu::noinline]] uint64_t FoldedOneByOne(uint64_t word) {
  uint64_t folded = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    folded = (folded << 16) | Fold(static_cast<char16_t>(word >> shift));
  }
  return folded;
}

// The word of four units, folded.
inline uint64_t Folded(uint64_t word) {
  if ((word & kNonAscii) != 0) {
    return FoldedOneByOne(word);
  }
  // Four ASCII units at once: a lane from 'A' to 'Z' gains 0x20. Below 0x80
  // a lane never carries into the next one.
  const uint64_t fromA = word + kLanes * (0x80 - u'A');
  const uint64_t pastZ = word + kLanes * (0x80 - u'Z' - 1);
  return word | (((fromA & ~pastZ) & kLanes * 0x80) >> 2);
}

uint64_t Mix(uint64_t value) {
  value *= 0x9E3779B97F4A7C15ull;
  return value ^ (value >> 32);
}

}  // namespace

uint64_t TMonitorVariables::Hash(std::u16string_view name) {
  // Four units per step, so that a name costs a few multiplications.
  uint64_t hash = Mix(name.size() + 1);
  std::size_t i = 0;
  for (; i + 4 <= name.size(); i += 4) {
    hash = Mix(hash ^ Folded(Word(name.data() + i, 4)));
  }
  if (i < name.size()) {
    hash = Mix(hash ^ Folded(Word(name.data() + i, name.size() - i)));
  }
  return Mix(hash ^ (hash >> 29));
}

uint32_t TMonitorVariables::Find(std::u16string_view name, uint64_t hash) const {
  if (Slots_.empty()) {
    return kNone;
  }
  const std::size_t mask = Slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = Slots_[i];
    if (slot == 0) {
      return kNone;
    }
    const TEntry& entry = Entries_[slot - 1];
    if (entry.Hash == hash && SameNoCase(entry.Name, name)) {
      return slot - 1;
    }
  }
}

uint32_t TMonitorVariables::Add(std::u16string_view name, uint64_t hash,
                                std::u16string_view value) {
  // At most half the slots in use, so that probes stay short.
  if ((Entries_.size() + 1) * 2 > Slots_.size()) {
    Rehash(std::max<std::size_t>(16, Slots_.size() * 2));
  }
  const auto index = static_cast<uint32_t>(Entries_.size());
  Entries_.push_back({std::u16string(name), std::u16string(value), hash});
  const std::size_t mask = Slots_.size() - 1;
  std::size_t i = hash & mask;
  while (Slots_[i] != 0) {
    i = (i + 1) & mask;
  }
  Slots_[i] = index + 1;
  return index;
}

void TMonitorVariables::Rehash(std::size_t slots) {
  Slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (uint32_t index = 0; index < Entries_.size(); ++index) {
    std::size_t i = Entries_[index].Hash & mask;
    while (Slots_[i] != 0) {
      i = (i + 1) & mask;
    }
    Slots_[i] = index + 1;
  }
}

std::vector<uint32_t> TMonitorVariables::InNameOrder() const {
  std::vector<uint32_t> order(Entries_.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return CompareTextNoCase(Entries_[a].Name, Entries_[b].Name) < 0;
  });
  return order;
}

void TMonitorVariables::Clear() {
  Entries_.clear();
  Slots_.clear();
}
