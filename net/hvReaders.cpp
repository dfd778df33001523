/*
 * AReaderEx builds string reads, peeks, prefix matches and forward searches from a concrete
 * reader's Read, GetPosition, SetPosition, GetSize and Eof. TMemoryReader reads a caller's buffer
 * in place, where a negative size means no bound short of INT32_MAX, and overrides the byte, match
 * and skip calls with direct access. TFileReader reads a POSIX descriptor it opens itself.
 * Searches put the position back through PositionGuard, and failures raise EReader or EFileReader.
 */
#include "net/hvReaders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Stack buffer size for Match, and read step for ReadToEnd on a stream of unknown size.
constexpr int64_t kChunk = 2048;

// Folds only ASCII A-Z; every other byte, including non-ASCII letters, compares as it is.
uint8_t FoldAscii(uint8_t b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b;
}

bool SameBytes(const uint8_t* a, const uint8_t* b, int64_t length, bool caseSensitive) {
  if (caseSensitive)
    return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
  for (int64_t i = 0; i < length; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i]))
      return false;
  }
  return true;
}

// Restores a reader's position when it goes out of scope.
class PositionGuard {
 public:
  explicit PositionGuard(AReader& reader) : Reader_(reader), Saved_(reader.GetPosition()) {}
  ~PositionGuard() {
    try {
      Reader_.SetPosition(Saved_);
    } catch (const EReader&) {
      // Going back to a position the reader held cannot fail in practice;
      // a destructor must not throw in any case.
    }
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  AReader& Reader_;
  int64_t Saved_;
};

}  // namespace

// ---------------------------------------------------------------------------
// AReaderEx

void AReaderEx::ReadString(int64_t count, std::string& out) {
  if (count <= 0) {
    out.clear();
    return;
  }
  out.resize(static_cast<size_t>(count));
  int64_t got = Read(out.data(), count);
  // A short read gives a shorter string, not an error.
  out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
}

void AReaderEx::ReadWideString(int64_t count, std::u16string& out) {
  out.clear();
  if (count <= 0)
    return;
  std::string bytes;
  ReadString(count * 2, bytes);
  // Each byte pair is one little-endian unit, so bytes 0x34, 0x12 give 0x1234; an odd trailing
  // byte is dropped.
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                   (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
}

void AReaderEx::ReadToEnd(std::string& out) {
  int64_t size = GetSize();
  // A negative size means the size is unknown; in that case the data is read in kChunk steps until
  // Eof.
  if (size >= 0) {
    ReadString(size - GetPosition(), out);
    return;
  }
  out.clear();
  size_t used = 0;
  while (!Eof()) {
    size_t needed = used + static_cast<size_t>(kChunk);
    if (out.size() < needed)
      out.resize(needed > 4096 ? needed * 2 : needed);
    int64_t got = Read(out.data() + used, kChunk);
    // A read that gives nothing before Eof raises, so the loop cannot spin.
    if (got <= 0)
      ReadError();
    used += static_cast<size_t>(got);
  }
  out.resize(used);
}

void AReaderEx::ReadAll(std::string& out) {
  SetPosition(0);
  ReadToEnd(out);
}

uint8_t AReaderEx::ReadByte() {
  uint8_t b;
  ReadExact(&b, 1);
  return b;
}

int64_t AReaderEx::Peek(void* buffer, int64_t count) {
  int64_t start = GetPosition();
  int64_t got = Read(buffer, count);
  // Moves back only when something was read; otherwise the position stays wherever Read left it.
  if (got > 0)
    SetPosition(start);
  return got;
}

void AReaderEx::PeekString(int64_t count, std::string& out) {
  if (count <= 0) {
    out.clear();
    return;
  }
  out.resize(static_cast<size_t>(count));
  int64_t got = Peek(out.data(), count);
  out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
}

uint8_t AReaderEx::PeekByte() {
  uint8_t b;
  PeekExact(&b, 1);
  return b;
}

int64_t AReaderEx::Match(const void* pattern, int64_t length, bool caseSensitive) {
  if (length <= 0)
    return -1;
  uint8_t stackBuffer[kChunk];
  std::unique_ptr<uint8_t[]> heapBuffer;
  uint8_t* buffer = stackBuffer;
  if (length > kChunk) {
    heapBuffer.reset(new uint8_t[static_cast<size_t>(length)]);
    buffer = heapBuffer.get();
  }
  // Compares only the bytes actually available, so a stream shorter than the pattern matches on
  // its prefix and returns fewer than length.
  int64_t got = Peek(buffer, length);
  if (got <= 0)
    return got;
  return SameBytes(buffer, static_cast<const uint8_t*>(pattern), got, caseSensitive) ? got : -1;
}

bool AReaderEx::MatchString(const std::string& text, bool caseSensitive) {
  if (text.empty())
    return false;
  auto length = static_cast<int64_t>(text.size());
  int64_t got = Match(text.data(), length, caseSensitive);
  // A match shorter than the text, or a peek that gave nothing, raises Read error rather than
  // returning false.
  if (got == -1)
    return false;
  if (got == length)
    return true;
  ReadError();
}

void AReaderEx::Skip(int64_t count) {
  if (count < 0)
    ReadError("Skip error");
  if (count == 0)
    return;
  // Whether a target past the end is accepted depends on the subclass's SetPosition.
  SetPosition(GetPosition() + count);
}

int64_t AReaderEx::IndexOfByte(uint8_t b, bool skipWhileEqual, int64_t limit) {
  TByteSet set;
  set.Include(b);
  // Stop at the first byte equal to b (its membership true, so inSet false)
  // or, when skipping, at the first byte different from it.
  return IndexOfSet(set, skipWhileEqual, limit);
}

int64_t AReaderEx::IndexOfSet(const TByteSet& set, bool inSet, int64_t limit) {
  PositionGuard guard(*this);
  // limit is inclusive: limit 0 examines one byte, and a negative limit runs to the end of data.
  // The offset is counted from the starting position.
  for (int64_t offset = 0; limit < 0 || offset <= limit; ++offset) {
    uint8_t b;
    if (Read(&b, 1) != 1)
      return -1;
    if (set.Contains(b) != inSet)
      return offset;
  }
  return -1;
}

int64_t AReaderEx::Find(const void* pattern, int64_t length, bool caseSensitive, int64_t limit) {
  if (length <= 0)
    return -1;
  PositionGuard guard(*this);
  int64_t start = GetPosition();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(length)]);
  for (int64_t offset = 0; limit < 0 || offset <= limit; ++offset) {
    // Reseeks for every offset, so each try rereads length bytes from start + offset.
    SetPosition(start + offset);
    if (Eof())
      return -1;
    int64_t got = Read(buffer.get(), length);
    // A short read at the end of data means the pattern no longer fits and gives -1; a short read
    // anywhere else raises Read error.
    if (got < length) {
      if (Eof())
        return -1;
      ReadError();
    }
    if (SameBytes(buffer.get(), static_cast<const uint8_t*>(pattern), length, caseSensitive)) {
      return offset;
    }
  }
  return -1;
}

int64_t AReaderEx::FindString(const std::string& text, int64_t limit, bool caseSensitive) {
  return Find(text.data(), static_cast<int64_t>(text.size()), caseSensitive, limit);
}

void AReaderEx::ReadError(const char* message) {
  // A null or empty message falls back to Read error.
  throw EReader(message && *message ? message : "Read error");
}

void AReaderEx::SeekError() {
  throw EReader("Seek error");
}

void AReaderEx::ReadExact(void* buffer, int64_t count) {
  if (count <= 0)
    return;
  if (Read(buffer, count) != count)
    ReadError();
}

void AReaderEx::PeekExact(void* buffer, int64_t count) {
  if (count <= 0)
    return;
  if (Peek(buffer, count) != count)
    ReadError();
}

// ---------------------------------------------------------------------------
// TMemoryReader

TMemoryReader::TMemoryReader(const void* data, int32_t size)
    : Data_(static_cast<const uint8_t*>(data)), Size_(size) {}

void TMemoryReader::SetPosition(int64_t position) {
  // A negative Size_ leaves the buffer unbounded, so only INT32_MAX caps the position.
  int64_t highest = Size_ < 0 ? INT32_MAX : Size_;
  if (position < 0 || position > highest)
    SeekError();
  Position_ = static_cast<int32_t>(position);
}

int64_t TMemoryReader::Read(void* buffer, int64_t count) {
  if (count <= 0 || Eof())
    return 0;
  int64_t n = count;
  if (Size_ >= 0)
    n = std::min<int64_t>(count, Size_ - Position_);
  // Keeps Position_ + n within int32 range when there is no size.
  if (Size_ < 0)
    n = std::min<int64_t>(n, INT32_MAX - Position_);
  std::memcpy(buffer, Data_ + Position_, static_cast<size_t>(n));
  Position_ += static_cast<int32_t>(n);
  return n;
}

uint8_t TMemoryReader::ReadByte() {
  if (Eof())
    ReadError();
  return Data_[Position_++];
}

uint8_t TMemoryReader::PeekByte() {
  if (Eof())
    ReadError();
  return Data_[Position_];
}

// Compares in place without moving the position. Unlike the base version, no remaining data gives
// -1 rather than 0.
int64_t TMemoryReader::Match(const void* pattern, int64_t length, bool caseSensitive) {
  if (length <= 0)
    return -1;
  int64_t n = length;
  if (Size_ >= 0)
    n = std::min<int64_t>(length, Size_ - Position_);
  if (n <= 0)
    return -1;
  return SameBytes(Data_ + Position_, static_cast<const uint8_t*>(pattern), n, caseSensitive) ? n
                                                                                              : -1;
}

void TMemoryReader::Skip(int64_t count) {
  // Non-positive counts are ignored here, whereas the base class raises Skip error for negative
  // ones.
  if (count <= 0)
    return;
  // Summed in 64 bits so a large count cannot wrap the int32 position before the check.
  int64_t target = int64_t{Position_} + count;
  if ((Size_ >= 0 && target > Size_) || target > INT32_MAX)
    SeekError();
  Position_ = static_cast<int32_t>(target);
}

// ---------------------------------------------------------------------------
// TFileReader

TFileReader::TFileReader(const std::string& fileName, bool denyWrite, int accessHint) {
  int fd;
  // open, like flock below, is retried when a signal interrupts it.
  do {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw EFileReader("File open error");
  struct stat info;
  // A directory opens read-only but is refused. Each failure closes fd itself, because a throwing
  // constructor runs no destructor.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw EFileReader("File open error");
  }
  if (denyWrite) {
    // Writers of our own take an exclusive lock while they write; a reader
    // that denies writing refuses to read a file being written.
    int rc;
    do {
      // Non-blocking: if another descriptor holds an exclusive lock, opening fails at once instead
      // of waiting.
      rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd);
      throw EFileReader("File open error");
    }
  }
  // These calls are hints only, and their result is ignored.
  if (accessHint == kAccessRandom)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (accessHint == kAccessSequential)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Handle_ = fd;
  OwnsHandle_ = true;
}

TFileReader::~TFileReader() {
  if (OwnsHandle_ && Handle_ >= 0)
    ::close(Handle_);
}

int64_t TFileReader::GetPosition() {
  off_t p = ::lseek(Handle_, 0, SEEK_CUR);
  if (p < 0)
    throw EFileReader("File error");
  return p;
}

void TFileReader::SetPosition(int64_t position) {
  // Negative positions are refused before lseek; lseek itself accepts positions past the end.
  if (position < 0 || ::lseek(Handle_, static_cast<off_t>(position), SEEK_SET) < 0) {
    throw EFileReader("File seek error");
  }
}

int64_t TFileReader::GetSize() {
  struct stat info;
  if (::fstat(Handle_, &info) != 0)
    throw EFileReader("File error");
  return info.st_size;
}

int64_t TFileReader::Read(void* buffer, int64_t count) {
  if (count <= 0)
    return 0;
  ssize_t got;
  do {
    got = ::read(Handle_, buffer, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  // End of file and read errors both come back as 0.
  return got > 0 ? got : 0;
}
