// Positioned byte sources: the abstract reader, the extended reader with
// peeking, exact reads, string reads and forward searches, and the memory and
// file readers the XML library reads documents through.
//
// Errors are exceptions: EReader ("Read error", "Seek error", "Skip error")
// and EFileReader ("File open error", "File error", "File seek error"). Read
// itself never raises for a short read; it returns fewer bytes or 0.
//
// A reader is used by one thread at a time. Depends on nothing but the
// standard library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EReader : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EFileReader : public EReader {
 public:
  using EReader::EReader;
};

// The five operations every byte source provides.
class AReader {
 public:
  virtual ~AReader() = default;

  // Current position in bytes from the start.
  virtual int64_t GetPosition() = 0;
  // Moves to an absolute position; raises EReader/EFileReader when refused.
  virtual void SetPosition(int64_t position) = 0;
  // Total size in bytes; negative when the source has no known end.
  virtual int64_t GetSize() = 0;
  // Copies up to count bytes into buffer and advances; gives the number
  // copied (0 at the end or for count <= 0). Never raises for a short read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // True when no byte is left to read.
  virtual bool Eof() = 0;
};

// 256-bit byte set for IndexOfSet: bit b set when byte b is a member.
struct TByteSet {
  uint64_t Bits[4] = {0, 0, 0, 0};
  void Include(uint8_t b) { Bits[b >> 6] |= uint64_t{1} << (b & 63); }
  bool Contains(uint8_t b) const { return (Bits[b >> 6] >> (b & 63)) & 1; }
};

// Peeking, exact reads, string reads, skipping and searching built on the
// five abstract operations. "Restores the position" means the position after
// the call equals the position before it.
class AReaderEx : public AReader {
 public:
  // Up to count bytes into out (shortened to what came); empty for count <= 0.
  virtual void ReadString(int64_t count, std::string& out);
  // Up to count two-byte units (low byte first); a trailing odd byte is dropped.
  virtual void ReadWideString(int64_t count, std::u16string& out);
  // Everything from the position to the end. With no known end, reads
  // 2048-byte chunks until Eof; a 0-byte chunk before the end is "Read error".
  virtual void ReadToEnd(std::string& out);
  // SetPosition(0), then ReadToEnd.
  virtual void ReadAll(std::string& out);
  // Exactly one byte; "Read error" when none is left.
  virtual uint8_t ReadByte();
  // Read, then restores the position when anything was read.
  virtual int64_t Peek(void* buffer, int64_t count);
  // ReadString through Peek.
  virtual void PeekString(int64_t count, std::string& out);
  // Exactly one byte without moving; "Read error" when none is left.
  virtual uint8_t PeekByte();
  // Compares the next length bytes with pattern without moving: -1 when
  // length <= 0 or the bytes differ, the peek's result when it is <= 0,
  // otherwise the number of bytes that came and matched (may be < length).
  // Case-insensitive comparison folds ASCII A-Z only.
  virtual int64_t Match(const void* pattern, int64_t length, bool caseSensitive);
  // True when the whole text matches; false on a mismatch or an empty text;
  // "Read error" when only part of it could be peeked.
  virtual bool MatchString(const std::string& text, bool caseSensitive);
  // Moves forward by count; negative counts raise "Skip error".
  virtual void Skip(int64_t count);
  // Offset from the position of the first byte equal to b (skipWhileEqual
  // false) or different from b (true), looking at most limit + 1 bytes
  // (negative limit: no limit); -1 at the end or past the limit. Restores
  // the position.
  virtual int64_t IndexOfByte(uint8_t b, bool skipWhileEqual, int64_t limit);
  // As IndexOfByte, stopping at the first byte whose membership in set
  // differs from inSet.
  virtual int64_t IndexOfSet(const TByteSet& set, bool inSet, int64_t limit);
  // Offset of the first occurrence of pattern at or after the position, -1
  // when none before the end or past limit (negative: no limit); a short
  // read before the end raises "Read error". Restores the position.
  virtual int64_t Find(const void* pattern, int64_t length, bool caseSensitive, int64_t limit);
  virtual int64_t FindString(const std::string& text, int64_t limit, bool caseSensitive);

  // Raises EReader with message, or "Read error" when it is empty.
  [[noreturn]] void ReadError(const char* message = nullptr);
  // Raises EReader "Seek error".
  [[noreturn]] void SeekError();
  // "Read error" unless count <= 0 or exactly count bytes came.
  void ReadExact(void* buffer, int64_t count);
  void PeekExact(void* buffer, int64_t count);
};

// Reads a memory block it does not own. A negative size means the block has
// no known end: reads are never cut and Eof is never reached, so the caller
// must guarantee the bytes it asks for exist.
class TMemoryReader : public AReaderEx {
 public:
  TMemoryReader(const void* data, int32_t size);

  const uint8_t* Data() const { return Data_; }
  int32_t Size() const { return Size_; }

  int64_t GetPosition() override { return Position_; }
  // Accepted for 0 <= p and (negative size or p <= Size); else "Seek error".
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return Size_; }
  int64_t Read(void* buffer, int64_t count) override;
  bool Eof() override { return Size_ >= 0 && Position_ >= Size_; }

  uint8_t ReadByte() override;
  uint8_t PeekByte() override;
  // Compares in place; -1 when nothing remains, so MatchString at the end
  // gives false.
  int64_t Match(const void* pattern, int64_t length, bool caseSensitive) override;
  // Ignores counts <= 0; "Seek error" when the new position passes Size.
  void Skip(int64_t count) override;

 private:
  const uint8_t* Data_;
  int32_t Size_;
  int32_t Position_ = 0;
};

// Reads an existing file through a descriptor it opened (close-on-exec) and
// closes on destruction.
class TFileReader : public AReaderEx {
 public:
  // Access hints for the kernel's read-ahead.
  static constexpr int kAccessRandom = 1;
  static constexpr int kAccessSequential = 2;

  // Opens fileName (UTF-8) for reading. With denyWrite, takes a shared lock
  // without waiting: cooperating writers, which lock exclusively without
  // waiting, are refused meanwhile, and a file such a writer holds cannot be
  // opened. POSIX has no mandatory sharing modes. Raises EFileReader "File
  // open error" when the file cannot be opened.
  TFileReader(const std::string& fileName, bool denyWrite, int accessHint = 0);
  ~TFileReader() override;
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  int FileHandle() const { return Handle_; }

  int64_t GetPosition() override;               // "File error" on failure
  void SetPosition(int64_t position) override;  // "File seek error" on failure
  int64_t GetSize() override;                   // "File error" on failure
  int64_t Read(void* buffer, int64_t count) override;
  bool Eof() override { return GetPosition() >= GetSize(); }

 private:
  int Handle_ = -1;
  bool OwnsHandle_ = false;
};
