/*
 * ThvList keeps raw pointers in a realloc'd array of capacity_ slots, count_ of them in use.
 * Insert grows it through Grow and SetCapacity, and Insert and RemoveAt shift the tail with
 * memmove. ThvFastList keeps the same slots sorted by its compare_ callback: it places items with
 * a lower-bound binary search and finds them with a plain one. Every bounds failure goes through
 * Error, which throws EListError.
 */
#include "net/hvLists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

ThvList::~ThvList() {
  // The qualified call frees only the array, so any items a subclass owns must already be gone.
  ThvList::Clear();
}

void* ThvList::Get(int32_t index) const {
  if (index < 0 || index >= count_) {
    Error("List index out of bounds (%d)", index);
  }
  return items_[index];
}

void ThvList::Insert(int32_t index, void* item) {
  if (index < 0 || index > count_) {
    Error("List index out of bounds (%d)", index);
  }
  if (count_ == capacity_) {
    Grow();
  }
  if (index < count_) {
    std::memmove(items_ + index + 1, items_ + index,
                 static_cast<size_t>(count_ - index) * sizeof(void*));
  }
  items_[index] = item;
  ++count_;
}

void ThvList::RemoveAt(int32_t index) {
  if (index < 0 || index >= count_) {
    Error("List index out of bounds (%d)", index);
  }
  // Decrementing first makes count_ - index the number of items after the removed one: with count
  // 5 and index 1, three pointers move down.
  --count_;
  if (index < count_) {
    std::memmove(items_ + index, items_ + index + 1,
                 static_cast<size_t>(count_ - index) * sizeof(void*));
  }
}

void ThvList::SetCapacity(int32_t n) {
  if (n < count_ || n > kMaxCapacity) {
    Error("List capacity out of bounds (%d)", n);
  }
  if (n == capacity_) {
    return;
  }
  if (n == 0) {
    std::free(items_);
    items_ = nullptr;
  } else {
    // On failure realloc keeps the old block, so throwing here leaves items_ and capacity_ as they
    // were.
    void* grown = std::realloc(items_, static_cast<size_t>(n) * sizeof(void*));
    if (grown == nullptr) {
      throw std::bad_alloc();
    }
    items_ = static_cast<void**>(grown);
  }
  capacity_ = n;
}

void ThvList::Grow() {
  int32_t delta = 4;
  if (capacity_ > 64) {
    delta = capacity_ / 4;
  } else if (capacity_ > 8) {
    delta = 16;
  }
  SetCapacity(capacity_ + delta);
}

void ThvList::Clear() {
  // Count must drop first, because SetCapacity rejects any size below Count.
  count_ = 0;
  SetCapacity(0);
}

void ThvList::Error(const char* message, int32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, message, static_cast<int>(value));
  throw EListError(text);
}

int32_t ThvFastList::Add(void* item) {
  int32_t lo = 0;
  int32_t hi = Count() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    // Only strictly smaller items move lo past mid. For [1,3,5], adding 3 ends at lo 1, in front
    // of the equal 3.
    if (compare_(context_, Items()[mid], item) < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  Insert(lo, item);
  return lo;
}

int32_t ThvFastList::IndexOf(const void* key) const {
  int32_t lo = 0;
  int32_t hi = Count() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int rc = compare_(context_, key, Items()[mid]);
    if (rc < 0) {
      hi = mid - 1;
    } else if (rc > 0) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}
