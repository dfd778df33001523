// The agent's status variables: the current value of each, found by name
// without regard to letter case (one fixed case fold, independent of the
// process locale). A variable keeps the spelling of its name from its first
// setting; variables are never removed, so an index stays valid until Clear.
//
// Lookups allocate nothing: the caller hashes the name once (Hash) and the
// table compares names in place. Not thread-safe; the agent guards it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Exact equality of two texts, unit by unit, as one block comparison.
inline bool SameUnits(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

class TMonitorVariables {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The hash that Find and Add expect: equal for names that differ in
  // letter case only.
  static uint64_t Hash(std::u16string_view name);

  // Index of the variable whose name equals `name` without regard to case,
  // or kNone.
  uint32_t Find(std::u16string_view name, uint64_t hash) const;
  // Adds a variable that Find did not find; returns its index.
  uint32_t Add(std::u16string_view name, uint64_t hash, std::u16string_view value);

  uint32_t Count() const { return static_cast<uint32_t>(Entries_.size()); }
  const std::u16string& Name(uint32_t index) const { return Entries_[index].Name; }
  const std::u16string& Value(uint32_t index) const { return Entries_[index].Value; }
  void SetValue(uint32_t index, std::u16string_view value) { Entries_[index].Value.assign(value); }

  // Every index, ordered by name without regard to case.
  std::vector<uint32_t> InNameOrder() const;
  void Clear();

 private:
  struct TEntry {
    std::u16string Name;
    std::u16string Value;
    uint64_t Hash = 0;
  };
  void Rehash(std::size_t slots);

  std::vector<TEntry> Entries_;
  // Open addressing with linear probing: index + 1 of an entry, 0 when free.
  std::vector<uint32_t> Slots_;
};
