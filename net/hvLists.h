// Lists of the class library: a lean growable array of pointers (ThvList), a
// list kept in the order of a caller-supplied comparison with binary search
// (ThvFastList), and a sorted, case-insensitive map from wide text to owned
// objects (TFastStringObjectList).
//
// None of the lists locks: the owner serialises access (the agent guards its
// variable store with its own mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/ovText.h"

// Raised by the lists for a capacity or an index out of bounds.
class EListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Growable array of untyped pointers. Does not own what the pointers point to.
// Growth: capacity 0, 4, 8, 12, 28, 44, 60, 76, 95, ... (steps of 4 up to 8,
// 16 up to 64, then a quarter).
class ThvList {
 public:
  static constexpr int32_t kMaxCapacity = 134217727;  // 0x7FFFFFF

  ThvList() = default;
  // Frees the array only. A subclass that owns its items clears them in its
  // own destructor (a base destructor cannot reach the subclass's Clear).
  virtual ~ThvList();
  ThvList(const ThvList&) = delete;
  ThvList& operator=(const ThvList&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }

  // The item at `index`; EListError "List index out of bounds (%d)" outside
  // 0..Count-1.
  void* Get(int32_t index) const;
  // Inserts at `index` (0..Count, else EListError), moving later items up.
  void Insert(int32_t index, void* item);
  // Reallocates to exactly `n` slots. `n` below Count or above kMaxCapacity
  // raises EListError "List capacity out of bounds (%d)"; out of memory raises
  // std::bad_alloc. The list is unchanged in both cases.
  void SetCapacity(int32_t n);
  // Sets Count to 0 and frees the array.
  virtual void Clear();

 protected:
  virtual void Grow();
  // Raises EListError with `message` formatted with `value` (one %d).
  [[noreturn]] static void Error(const char* message, int32_t value);
  // Removes the item at `index` (in range), moving later items down.
  void RemoveAt(int32_t index);
  void** Items() const { return items_; }

 private:
  void** items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// A list kept in `Compare` order: Add inserts in front of all equal items,
// IndexOf finds one equal item by binary search.
class ThvFastList : public ThvList {
 public:
  // Negative when a orders before b, 0 when equal, positive after.
  using TCompare = int (*)(void* context, const void* a, const void* b);

  ThvFastList(TCompare compare, void* context) : compare_(compare), context_(context) {}

  // Inserts `item` at the first position whose item is not less than it and
  // returns that position.
  int32_t Add(void* item);
  // Index of an item that compares equal to `key` (the first one probed), or
  // -1. An empty list calls no comparison.
  int32_t IndexOf(const void* key) const;

 private:
  TCompare compare_;
  void* context_;
};

// One entry of a TFastStringObjectList.
template <class T>
struct TStrObjectItem {
  std::u16string Text;
  std::unique_ptr<T> Object;
};

// Sorted map from wide text to owned objects of type T, compared without case
// under the system's fixed case fold (the same order in every process state).
// Several entries may share a text; a new one goes in front of its equals.
template <class T>
class TFastStringObjectList : public ThvFastList {
 public:
  TFastStringObjectList() : ThvFastList(&CompareItems, this) {}
  ~TFastStringObjectList() override { Clear(); }

  // Adds an entry and takes ownership of `object`; returns its index.
  int32_t AddObject(std::u16string text, std::unique_ptr<T> object) {
    auto item = std::make_unique<TStrObjectItem<T>>();
    item->Text = std::move(text);
    item->Object = std::move(object);
    const int32_t index = Add(item.get());
    item.release();  // now owned by the list
    return index;
  }
  // Index of an entry whose text equals `text` without case, or -1.
  int32_t IndexOf(std::u16string_view text) const {
    TStrObjectItem<T> key;
    key.Text = std::u16string(text);
    return ThvFastList::IndexOf(&key);
  }
  // The object of the entry at `index` (EListError outside 0..Count-1); the
  // list keeps ownership.
  T* Objects(int32_t index) const { return Item(index).Object.get(); }
  const std::u16string& Strings(int32_t index) const { return Item(index).Text; }
  // Removes the entry at `index` and frees its object.
  void Delete(int32_t index) {
    delete &Item(index);
    RemoveAt(index);
  }
  // Frees every entry and its object, in index order, then the array.
  void Clear() override {
    for (int32_t i = 0; i < Count(); ++i) {
      auto* item = static_cast<TStrObjectItem<T>*>(Items()[i]);
      item->Object.reset();
      delete item;
    }
    ThvList::Clear();
  }

 private:
  TStrObjectItem<T>& Item(int32_t index) const {
    return *static_cast<TStrObjectItem<T>*>(Get(index));
  }
  static int CompareItems(void*, const void* a, const void* b) {
    const int rc = CompareTextNoCase(static_cast<const TStrObjectItem<T>*>(a)->Text,
                                     static_cast<const TStrObjectItem<T>*>(b)->Text);
    return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
  }
};
