// The decoding reader: turns the bytes of a byte reader into UTF-16 code
// units through a codec, and the encoding detection that chooses the codec
// from a byte-order mark, the first two bytes and the XML declaration.
//
// A reader reads forward only and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/hvReaders.h"
#include "xml/hvUnicodeCodecs.h"

class EUnicode : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EUnicodeReader : public EUnicode {
 public:
  using EUnicode::EUnicode;
};
class EUnicodeReaderReadError : public EUnicodeReader {
 public:
  using EUnicodeReader::EUnicodeReader;
};

class TUnicodeReader {
 public:
  static constexpr size_t kRawSize = 65536;

  // Reads from source (freed with the reader when ownsSource) through codec
  // (freed when ownsCodec; with none, bytes are UTF-16 code units with the
  // low byte first).
  TUnicodeReader(AReader* source, bool ownsCodec, TCustomUnicodeCodec* codec, bool ownsSource);
  ~TUnicodeReader();
  TUnicodeReader(const TUnicodeReader&) = delete;
  TUnicodeReader& operator=(const TUnicodeReader&) = delete;

  // True when no decoded unit waits and the source reports its end.
  bool AtEnd() { return ReadIndex_ >= CharCount_ && !PendingError_ && Source_->Eof(); }
  // The next code unit; raises EUnicodeReaderReadError "Read error" when none
  // can be had, and passes on the codec's decoding errors.
  char16_t ReadChar() {
    if (ReadIndex_ >= CharCount_) {
      Fill(1);
      if (ReadIndex_ >= CharCount_)
        throw EUnicodeReaderReadError("Read error");
    }
    return Chars_.Data[ReadIndex_++];
  }
  // Makes at least n units wait when the source can give them; returns the
  // number waiting. Used by the parser to scan runs of text. A decoding
  // error is raised only once the units decoded before it are delivered.
  size_t Fill(size_t n);
  // The waiting units; Consume(k) delivers the first k of them.
  const char16_t* Waiting() const { return Chars_.Data.get() + ReadIndex_; }
  size_t WaitingCount() const { return CharCount_ - ReadIndex_; }
  void Consume(size_t k) { ReadIndex_ += k; }

  int64_t StartPosition() const { return StartPosition_; }

 private:
  struct TDecodeStep {
    TDecodeResult Result;
    size_t Room = 0;  // units there was room for
  };
  // Decodes from the start of bytes into the free part of Chars_, made
  // large enough first. On invalid input the units before it are kept and
  // the error waits in PendingError_.
  TDecodeStep DecodeInto(const uint8_t* bytes, size_t count);
  // Decodes the pending bytes of Raw_.
  void DecodeRaw();
  // Decodes the next part of a memory block in place; false at its end.
  bool DecodeFromBlock();

  AReader* Source_;
  bool OwnsSource_;
  int64_t StartPosition_;
  TCustomUnicodeCodec* Codec_;
  bool OwnsCodec_;
  // Decoded units; grown without filling, since decoding writes them.
  struct TUnitBuffer {
    std::unique_ptr<char16_t[]> Data;
    size_t Size = 0;
    // Makes it at least size units long, keeping the first keep units.
    void Grow(size_t size, size_t keep);
  };
  TUnitBuffer Chars_;
  size_t ReadIndex_ = 0;
  size_t CharCount_ = 0;
  // A plain memory block is decoded where it lies, without Raw_.
  TMemoryReader* Block_ = nullptr;
  size_t RawSize_;
  std::unique_ptr<uint8_t[]> Raw_;
  size_t RawCount_ = 0;
  std::exception_ptr PendingError_;
};

struct TDetectResult {
  TUnicodeCodecClass CodecClass = nullptr;  // none: the declared name is unknown
  int32_t MarkLength = 0;                   // 0, 2 or 3
};

// Chooses the codec class for a document starting with bytes[0..count).
// Errors decoding the sample end the sample; they are not raised.
TDetectResult DetectCodecClass(const uint8_t* bytes, size_t count);

// The registry's class for an encoding name (ASCII letters compared without
// regard to case), or nullptr.
TUnicodeCodecClass CodecClassByName(std::string_view name);
