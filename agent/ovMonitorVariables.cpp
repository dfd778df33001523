#include "agent/ovMonitorVariables.h"

#include <algorithm>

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
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t TMonitorVariables::Hash(std::u16string_view name) {
  // FNV-1a over the folded units.
  uint64_t hash = 14695981039346656037ull;
  for (const char16_t unit : name) {
    hash = (hash ^ Fold(unit)) * 1099511628211ull;
  }
  return hash;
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
