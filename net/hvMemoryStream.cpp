/*
 * Keeps the bytes in a std::string with a position that SetPosition, SetSize and Discard hold
 * within 0..Size. Read and Write can therefore rely on the position never lying past the data.
 */
#include "net/hvMemoryStream.h"

#include <algorithm>
#include <cstring>

void TMemoryStream::SetPosition(int64_t position) {
  if (position < 0 || position > Size()) {
    SeekError();
  }
  Position_ = position;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t n = std::min(count, Size() - Position_);
  if (n <= 0) {
    return 0;
  }
  std::memcpy(buffer, Bytes_.data() + Position_, static_cast<size_t>(n));
  Position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* data, int64_t count) {
  if (count <= 0) {
    return 0;
  }
  const auto at = static_cast<size_t>(Position_);
  const auto n = static_cast<size_t>(count);
  // At the end this is a plain append. Inside the data, the string is extended first when the
  // write runs past Size, then overwritten.
  if (at == Bytes_.size()) {
    Bytes_.append(static_cast<const char*>(data), n);
  } else {
    if (at + n > Bytes_.size()) {
      Bytes_.resize(at + n);
    }
    std::memcpy(Bytes_.data() + at, data, n);
  }
  Position_ += count;
  return count;
}

void TMemoryStream::SetSize(int64_t size) {
  Bytes_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  Position_ = std::min(Position_, Size());
}

void TMemoryStream::Clear() {
  Bytes_.clear();
  Position_ = 0;
}

void TMemoryStream::Discard(int64_t count) {
  count = std::clamp<int64_t>(count, 0, Size());
  Bytes_.erase(0, static_cast<size_t>(count));
  // Size 10, position 6 and Discard 4 leave size 6 and position 2; the position never goes below
  // 0.
  Position_ = std::max<int64_t>(Position_ - count, 0);
}
