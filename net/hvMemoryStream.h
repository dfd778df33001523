// An owning, growable in-memory byte stream: the receive buffer of the packet
// client, the framed body of an outgoing packet and the attached data streams
// of a packet. Readable through the byte reader interface; writes go at the
// position and extend the stream as needed.
//
// Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/hvReaders.h"

class TMemoryStream : public AReaderEx {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view bytes) : Bytes_(bytes) {}

  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(Bytes_.data()); }
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(Bytes_.data()); }
  int64_t Size() const { return static_cast<int64_t>(Bytes_.size()); }
  std::string& Bytes() { return Bytes_; }
  const std::string& Bytes() const { return Bytes_; }

  int64_t GetPosition() override { return Position_; }
  // Any position from 0 to Size; else EReader "Seek error".
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return Size(); }
  int64_t Read(void* buffer, int64_t count) override;
  bool Eof() override { return Position_ >= Size(); }

  // Writes count bytes at the position (overwriting, then extending) and
  // advances past them; gives count.
  int64_t Write(const void* data, int64_t count);
  // Cuts or extends (with zero bytes) to size; the position stays within it.
  void SetSize(int64_t size);
  // Empties the stream and rewinds it; keeps the allocation.
  void Clear();
  // Removes the first count bytes (the consumed part of a buffer) and moves
  // the position back by as many.
  void Discard(int64_t count);

 private:
  std::string Bytes_;
  int64_t Position_ = 0;
};
