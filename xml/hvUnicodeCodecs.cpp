#include "xml/hvUnicodeCodecs.h"

#include <array>
#include <cstdio>
#include <mutex>

namespace {

std::string HexUpper(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

[[noreturn]] void InvalidUtf8(size_t position) {
  throw EUnicodeCodecException("Invalid UTF-8 encoding", static_cast<int64_t>(position));
}

}  // namespace

std::string TCustomUnicodeCodec::Encode(std::u16string_view text) {
  std::string out;
  Encode(text, out);
  return out;
}

// ---------------------------------------------------------------------------
// UTF-8

TDecodeResult TUTF8Codec::Decode(const uint8_t* source, size_t length, char16_t* dest,
                                 size_t capacity) {
  TDecodeResult result;
  if (!source || !dest)
    return result;
  size_t i = 0;
  size_t o = 0;
  while (i < length && o < capacity) {
    uint8_t lead = source[i];
    if (lead < 0x80) {
      dest[o++] = lead;
      ++i;
      continue;
    }
    size_t need;
    uint32_t value;
    if (lead >= 0xC0 && lead <= 0xDF) {
      need = 2;
      value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      need = 4;
      value = lead & 0x07u;
    } else {
      InvalidUtf8(i);
    }
    if (length - i < need) {
      // Check what is there, so that an invalid byte is reported now rather
      // than left pending for ever.
      for (size_t k = 1; k < length - i; ++k) {
        if ((source[i + k] & 0xC0) != 0x80)
          InvalidUtf8(i);
      }
      break;
    }
    for (size_t k = 1; k < need; ++k) {
      uint8_t next = source[i + k];
      if ((next & 0xC0) != 0x80)
        InvalidUtf8(i);
      value = (value << 6) | (next & 0x3Fu);
    }
    if (value <= 0xFFFF) {
      dest[o++] = static_cast<char16_t>(value);
    } else if (value <= 0x10FFFF) {
      if (capacity - o < 2)
        break;
      value -= 0x10000;
      dest[o++] = static_cast<char16_t>(0xD800 + (value >> 10));
      dest[o++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      dest[o++] = 0xFFFD;
    }
    i += need;
  }
  result.Chars = o;
  result.Bytes = i;
  return result;
}

size_t TUTF8Codec::Encode(std::u16string_view text, std::string& out) {
  size_t n = text.size();
  size_t start = out.size();
  out.resize(start + 3 * n);
  char* p = out.data() + start;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        ++i;
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        continue;
      }
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return n;
}

// ---------------------------------------------------------------------------
// UTF-16

TDecodeResult TUTF16BECodec::Decode(const uint8_t* source, size_t length, char16_t* dest,
                                    size_t capacity) {
  TDecodeResult result;
  if (!source || !dest)
    return result;
  size_t units = std::min(length / 2, capacity);
  for (size_t k = 0; k < units; ++k) {
    dest[k] = static_cast<char16_t>((source[2 * k] << 8) | source[2 * k + 1]);
  }
  result.Chars = units;
  result.Bytes = units * 2;
  return result;
}

size_t TUTF16BECodec::Encode(std::u16string_view text, std::string& out) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return text.size();
}

TDecodeResult TUTF16LECodec::Decode(const uint8_t* source, size_t length, char16_t* dest,
                                    size_t capacity) {
  TDecodeResult result;
  if (!source || !dest)
    return result;
  size_t units = std::min(length / 2, capacity);
  for (size_t k = 0; k < units; ++k) {
    dest[k] = static_cast<char16_t>(source[2 * k] | (source[2 * k + 1] << 8));
  }
  result.Chars = units;
  result.Bytes = units * 2;
  return result;
}

size_t TUTF16LECodec::Encode(std::u16string_view text, std::string& out) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return text.size();
}

// ---------------------------------------------------------------------------
// 8-bit codecs

TDecodeResult TCustomSingleByteCodec::Decode(const uint8_t* source, size_t length, char16_t* dest,
                                             size_t capacity) {
  TDecodeResult result;
  if (!source || !dest)
    return result;
  size_t n = std::min(length, capacity);
  for (size_t k = 0; k < n; ++k)
    dest[k] = DecodeByte(source[k]);
  result.Chars = n;
  result.Bytes = n;
  return result;
}

size_t TCustomSingleByteCodec::Encode(std::u16string_view text, std::string& out) {
  for (char16_t c : text)
    out.push_back(static_cast<char>(EncodeChar(c)));
  return text.size();
}

char16_t TCustomSingleByteCodec::DecodeByte(uint8_t b) {
  return Mapping()[b];
}

uint8_t TCustomSingleByteCodec::EncodeChar(char16_t c) {
  const char16_t* mapping = Mapping();
  if (c != 0xFFFF) {
    // The byte equal to the unit is the common hit; otherwise scan.
    if (c < 256 && mapping[c] == c)
      return static_cast<uint8_t>(c);
    for (int b = 0; b < 256; ++b) {
      if (mapping[b] == c)
        return static_cast<uint8_t>(b);
    }
  }
  throw EConvertError("Unicode code point $" + HexUpper(c) + " has no equivalent in " +
                      MessageName());
}

TDecodeResult TUSASCIICodec::Decode(const uint8_t* source, size_t length, char16_t* dest,
                                    size_t capacity) {
  TDecodeResult result;
  if (!source || !dest)
    return result;
  size_t n = std::min(length, capacity);
  for (size_t k = 0; k < n; ++k) {
    try {
      dest[k] = DecodeByte(source[k]);
    } catch (const EConvertError& error) {
      throw EUnicodeCodecException(error.what(), static_cast<int64_t>(k));
    }
  }
  result.Chars = n;
  result.Bytes = n;
  return result;
}

char16_t TUSASCIICodec::DecodeByte(uint8_t b) {
  if (b >= 0x80) {
    throw EConvertError("$" + HexUpper(b) + " is not a valid " + MessageName() + " code point");
  }
  return b;
}
