/*
 * Stores string keys with integer values in a fixed number of slots, each holding a chain that is
 * created on first use. Hash picks the slot by passing each byte through FoldTable_, and Find
 * compares keys through the same table, so changing case sensitivity after adding entries
 * separates them from their slots.
 */
#include "xml/hvHashTable.h"

TCustomHashTable::TCustomHashTable(int32_t slotCount)
    : BucketCount_(slotCount < 10 ? 10 : slotCount) {
  Slots_.resize(static_cast<size_t>(BucketCount_));
  // A virtual call made from a constructor runs this class's BuildFoldTable, not an override;
  // CaseSensitive_ is already false here, so letters fold.
  BuildFoldTable(FoldTable_);
}

TCustomHashTable::~TCustomHashTable() {
  // OnFreeEntry also runs for every entry when the table is destroyed.
  Clear();
}

void TCustomHashTable::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == CaseSensitive_)
    return;
  CaseSensitive_ = caseSensitive;
  BuildFoldTable(FoldTable_);
}

void TCustomHashTable::BuildFoldTable(uint8_t (&table)[256]) {
  for (int b = 0; b < 256; ++b) {
    bool lower = b >= 'a' && b <= 'z';
    table[b] = static_cast<uint8_t>(!CaseSensitive_ && lower ? b - 32 : b);
  }
}

uint32_t TCustomHashTable::Hash(const uint8_t* key, size_t length) const {
  uint32_t h = 5381;
  for (size_t i = 0; i < length; ++i)
    h = h * 33u + FoldTable_[key[i]];
  return h % static_cast<uint32_t>(BucketCount_);
}

THashBucket& TCustomHashTable::Add(std::string_view key) {
  auto& slot = Slots_[Hash(reinterpret_cast<const uint8_t*>(key.data()), key.size())];
  if (!slot) {
    slot = std::make_unique<THashBuckets>();
  } else {
    // Counts every Add into an occupied slot, repeated keys included.
    ++Collisions_;
  }
  auto entry = std::make_unique<THashBucket>();
  entry->Key = std::string(key);
  entry->KeyLength = static_cast<int32_t>(key.size());
  entry->Owner = slot.get();
  if (slot->MinLength < 0 || entry->KeyLength < slot->MinLength)
    slot->MinLength = entry->KeyLength;
  if (entry->KeyLength > slot->MaxLength)
    slot->MaxLength = entry->KeyLength;
  slot->Entries.push_back(std::move(entry));
  ++EntryCount_;
  return *slot->Entries.back();
}

THashBucket& TCustomHashTable::AddValue(std::string_view key, int32_t value) {
  THashBucket& entry = Add(key);
  entry.Value = value;
  return entry;
}

const THashBucket& TCustomHashTable::Find(const uint8_t* key, size_t length) const {
  const auto& slot = Slots_[Hash(key, length)];
  if (!slot)
    return NotFound_;
  auto len = static_cast<int64_t>(length);
  // A length outside the chain's shortest and longest key skips the scan entirely.
  if (len < slot->MinLength || len > slot->MaxLength)
    return NotFound_;
  for (const auto& entry : slot->Entries) {
    if (static_cast<size_t>(entry->KeyLength) != length)
      continue;
    const auto* stored = reinterpret_cast<const uint8_t*>(entry->Key.data());
    size_t i = 0;
    while (i < length && FoldTable_[stored[i]] == FoldTable_[key[i]])
      ++i;
    if (i == length)
      return *entry;
  }
  return NotFound_;
}

void TCustomHashTable::Clear() {
  for (auto& slot : Slots_) {
    if (!slot)
      continue;
    if (OnFreeEntry) {
      for (auto& entry : slot->Entries)
        OnFreeEntry(OnFreeEntryContext, *entry);
    }
    slot.reset();
  }
  Collisions_ = 0;
  EntryCount_ = 0;
}
