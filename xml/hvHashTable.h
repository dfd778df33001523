// A string-keyed hash table with chained buckets: keys are 8-bit strings
// compared byte by byte through a fold table (ASCII letters fold to upper
// case unless the table is case-sensitive), values are 32-bit integers.
//
// Not locked: fill a table from one thread; once filled, any number of
// threads may Find concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class THashBuckets;

// One entry.
class THashBucket {
 public:
  int32_t Value = 0;
  std::string Key;
  int32_t KeyLength = 0;
  THashBuckets* Owner = nullptr;  // the chain holding it; none for NotFound
};

// The chain of one slot, in insertion order.
class THashBuckets {
 public:
  std::vector<std::unique_ptr<THashBucket>> Entries;
  int32_t MaxLength = -1;  // longest key in the chain
  int32_t MinLength = -1;  // shortest key in the chain
};

class TCustomHashTable {
 public:
  // Called for every entry when the table is cleared.
  using TFreeEntryFunc = void (*)(void* context, THashBucket& entry);

  // At least 10 slots.
  explicit TCustomHashTable(int32_t slotCount);
  virtual ~TCustomHashTable();
  TCustomHashTable(const TCustomHashTable&) = delete;
  TCustomHashTable& operator=(const TCustomHashTable&) = delete;

  // Set before adding entries: entries already added are not moved.
  void SetCaseSensitive(bool caseSensitive);
  bool CaseSensitive() const { return CaseSensitive_; }

  // Slot index: h = 5381; h = h * 33 + fold[b] (mod 2^32); h mod slots.
  uint32_t Hash(const uint8_t* key, size_t length) const;
  // Appends a new entry with Value 0 (a second Add of a key adds a second
  // entry, which Find never reaches).
  THashBucket& Add(std::string_view key);
  THashBucket& AddValue(std::string_view key, int32_t value);
  // The first entry with that key, or NotFound() (empty key).
  const THashBucket& Find(const uint8_t* key, size_t length) const;
  const THashBucket& Find(std::string_view key) const {
    return Find(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  }
  const THashBucket& NotFound() const { return NotFound_; }
  // Calls OnFreeEntry for each entry, frees all chains; both counters 0.
  void Clear();

  int32_t BucketCount() const { return BucketCount_; }
  int32_t Collisions() const { return Collisions_; }
  int32_t EntryCount() const { return EntryCount_; }

  TFreeEntryFunc OnFreeEntry = nullptr;
  void* OnFreeEntryContext = nullptr;

 protected:
  // Byte b maps to itself when case-sensitive or not a lower-case ASCII
  // letter; otherwise to the upper-case letter.
  virtual void BuildFoldTable(uint8_t (&table)[256]);

 private:
  uint8_t FoldTable_[256];
  int32_t BucketCount_;
  std::vector<std::unique_ptr<THashBuckets>> Slots_;
  THashBucket NotFound_;
  int32_t Collisions_ = 0;
  int32_t EntryCount_ = 0;
  bool CaseSensitive_ = false;
};

class THashTable : public TCustomHashTable {
 public:
  using TCustomHashTable::TCustomHashTable;
};
