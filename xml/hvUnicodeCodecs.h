// Character codecs: conversion between bytes in a named encoding and UTF-16
// code units, and the registry that maps encoding names (as an XML
// declaration gives them) to codec classes.
//
// A codec object holds no state between calls: Decode leaves an incomplete
// multi-byte sequence unconsumed for the caller to present again with more
// bytes. Codec objects are used by one thread at a time; codec classes and
// the registry are immutable and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Decoding failed at byte Position of the buffer given to Decode.
class EUnicodeCodecException : public std::runtime_error {
 public:
  EUnicodeCodecException(const std::string& message, int64_t position)
      : std::runtime_error(message), Position(position) {}
  int64_t Position;
};

// A single character could not be converted (8-bit codecs).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDecodeResult {
  size_t Chars = 0;  // code units written
  size_t Bytes = 0;  // bytes consumed
};

class TCustomUnicodeCodec {
 public:
  virtual ~TCustomUnicodeCodec() = default;

  // Converts complete sequences from the start of source into at most
  // capacity code units at dest. An incomplete sequence at the end stays
  // unconsumed. With no source, no destination, length 0 or capacity 0 both
  // results are 0. Raises EUnicodeCodecException on invalid input.
  virtual TDecodeResult Decode(const uint8_t* source, size_t length, char16_t* dest,
                               size_t capacity) = 0;
  // Appends the encoded bytes of text to out; gives the number of code units
  // encoded. 8-bit codecs raise EConvertError for a unit without a byte.
  virtual size_t Encode(std::u16string_view text, std::string& out) = 0;

  // Convenience: the encoded bytes of text.
  std::string Encode(std::u16string_view text);
};

// A codec class: a name and a factory. Handled by pointer (TUnicodeCodecClass);
// each concrete codec has exactly one, given by CodecClassOf<T>().
struct TUnicodeCodecClassInfo {
  const char* ClassName;
  std::unique_ptr<TCustomUnicodeCodec> (*Create)();
};
using TUnicodeCodecClass = const TUnicodeCodecClassInfo*;

template <class T>
TUnicodeCodecClass CodecClassOf() {
  static const TUnicodeCodecClassInfo info{
      T::kClassName,
      []() -> std::unique_ptr<TCustomUnicodeCodec> { return std::make_unique<T>(); }};
  return &info;
}

// UTF-8. Decoding: four-byte sequences become surrogate pairs, values above
// U+10FFFF become U+FFFD; three-byte surrogates (as older writers stored
// characters outside the Basic Multilingual Plane) are accepted; overlong
// forms are not rejected. Invalid lead or continuation bytes raise "Invalid
// UTF-8 encoding". Encoding: a surrogate pair becomes one four-byte
// sequence; a lone surrogate is written in three bytes. Never fails.
class TUTF8Codec : public TCustomUnicodeCodec {
 public:
  static constexpr const char* kClassName = "TUTF8Codec";
  TDecodeResult Decode(const uint8_t* source, size_t length, char16_t* dest,
                       size_t capacity) override;
  size_t Encode(std::u16string_view text, std::string& out) override;
  using TCustomUnicodeCodec::Encode;
};

// UTF-16 with the high byte first. Never fails; an odd last byte stays.
class TUTF16BECodec : public TCustomUnicodeCodec {
 public:
  static constexpr const char* kClassName = "TUTF16BECodec";
  TDecodeResult Decode(const uint8_t* source, size_t length, char16_t* dest,
                       size_t capacity) override;
  size_t Encode(std::u16string_view text, std::string& out) override;
  using TCustomUnicodeCodec::Encode;
};

// UTF-16 with the low byte first. Never fails; an odd last byte stays.
class TUTF16LECodec : public TCustomUnicodeCodec {
 public:
  static constexpr const char* kClassName = "TUTF16LECodec";
  TDecodeResult Decode(const uint8_t* source, size_t length, char16_t* dest,
                       size_t capacity) override;
  size_t Encode(std::u16string_view text, std::string& out) override;
  using TCustomUnicodeCodec::Encode;
};

// Base of the 8-bit codecs: one byte per code unit through a 256-entry
// mapping. A byte without a character decodes to U+FFFF (or as the codec
// documents); U+FFFF and units no byte decodes to cannot be encoded.
class TCustomSingleByteCodec : public TCustomUnicodeCodec {
 public:
  TDecodeResult Decode(const uint8_t* source, size_t length, char16_t* dest,
                       size_t capacity) override;
  size_t Encode(std::u16string_view text, std::string& out) override;
  using TCustomUnicodeCodec::Encode;

  // The code unit of byte b.
  virtual char16_t DecodeByte(uint8_t b);
  // The byte of unit c; raises EConvertError "Unicode code point $%X has no
  // equivalent in <name>" when there is none.
  virtual uint8_t EncodeChar(char16_t c);

  // Name used in error messages ("ISO-8859-2", "Windows-1252", ...).
  virtual const char* MessageName() const = 0;

 protected:
  // The codec's byte-to-unit table (256 entries).
  virtual const char16_t* Mapping() const = 0;
};

#define HV_SINGLE_BYTE_CODEC(ClassId)                   \
  class ClassId : public TCustomSingleByteCodec {       \
   public:                                              \
    static constexpr const char* kClassName = #ClassId; \
    const char* MessageName() const override;           \
                                                        \
   protected:                                           \
    const char16_t* Mapping() const override;           \
  };

HV_SINGLE_BYTE_CODEC(TISO8859_1Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_2Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_3Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_4Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_5Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_6Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_7Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_8Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_9Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_10Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_13Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_14Codec)
HV_SINGLE_BYTE_CODEC(TISO8859_15Codec)
HV_SINGLE_BYTE_CODEC(TWindows1250Codec)
HV_SINGLE_BYTE_CODEC(TWindows1251Codec)
HV_SINGLE_BYTE_CODEC(TWindows1252Codec)
HV_SINGLE_BYTE_CODEC(TIBM037Codec)
HV_SINGLE_BYTE_CODEC(TIBM437Codec)
HV_SINGLE_BYTE_CODEC(TMacLatin2Codec)
HV_SINGLE_BYTE_CODEC(TMacRomanCodec)
HV_SINGLE_BYTE_CODEC(TMacCyrillicCodec)
HV_SINGLE_BYTE_CODEC(TEBCDIC_USCodec)
HV_SINGLE_BYTE_CODEC(TKOI8_RCodec)

#undef HV_SINGLE_BYTE_CODEC

// US-ASCII: decoding a byte 80 to FF raises "Invalid" through Decode
// (EUnicodeCodecException "$%X is not a valid US-ASCII code point").
class TUSASCIICodec : public TCustomSingleByteCodec {
 public:
  static constexpr const char* kClassName = "TUSASCIICodec";
  TDecodeResult Decode(const uint8_t* source, size_t length, char16_t* dest,
                       size_t capacity) override;
  char16_t DecodeByte(uint8_t b) override;
  const char* MessageName() const override;

 protected:
  const char16_t* Mapping() const override;
};

// One row of the registry: a codec class and the names that select it.
struct TCodecRegistryRow {
  TUnicodeCodecClass CodecClass;
  std::vector<std::string_view> Names;
};

// The registry rows in lookup order.
const std::vector<TCodecRegistryRow>& CodecRegistry();
