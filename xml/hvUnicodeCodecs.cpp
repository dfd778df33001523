/*
 * Converts between bytes and UTF-16 code units for UTF-8, UTF-16 in both byte orders, table-driven
 * 8-bit encodings and US-ASCII, and lists which encoding names select which codec class. Each
 * Decode fills a caller-supplied buffer and reports the units written and the bytes consumed,
 * stopping before an incomplete sequence or when the buffer is full, so the caller resubmits the
 * unconsumed bytes. Malformed input raises EUnicodeCodecException with a byte position, while the
 * 8-bit per-character helpers raise EConvertError, which US-ASCII decoding rewraps with a
 * position.
 */
#include "xml/hvUnicodeCodecs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A 32-bit value needs at most 8 hex digits, which fits the buffer with its terminator.
std::string HexUpper(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

// Marked noreturn so that the UTF-8 decoder's need and value count as set on every path that
// continues past the lead-byte check.
[[noreturn]] void InvalidUtf8(size_t position) {
  throw EUnicodeCodecException("Invalid UTF-8 encoding", static_cast<int64_t>(position));
}

}  // namespace

// Starts from an empty string and appends through the virtual two-argument Encode.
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
  // A null pointer gives 0 units and 0 bytes, the same result as an empty call.
  if (!source || !dest)
    return result;
  size_t i = 0;
  size_t o = 0;
  while (i < length && o < capacity) {
    uint8_t lead = source[i];
    if (lead < 0x80) {
      // A run of single-byte characters, eight bytes at a time while no byte
      // has its high bit set.
      size_t run = std::min(length - i, capacity - o);
      // Because run is bounded by both remaining input and remaining room, none of the loops below
      // writes past capacity.
      size_t k = 0;
#if defined(__SSE2__)
      // Sixteen at a time, widened with zeros, while none has its high bit.
      while (k + 16 <= run) {
        // movemask collects the high bit of each of the 16 bytes, so a nonzero result means a
        // non-ASCII byte is somewhere in the block.
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + k));
        if (_mm_movemask_epi8(bytes) != 0)
          break;
        __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + o + k), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + o + k + 8),
                         _mm_unpackhi_epi8(bytes, zero));
        k += 16;
      }
#endif
      while (k + 8 <= run) {
        uint64_t word;
        std::memcpy(&word, source + i + k, sizeof word);
        if (word & 0x8080808080808080ull)
          break;
        for (size_t j = 0; j < 8; ++j)
          dest[o + k + j] = source[i + k + j];
        k += 8;
      }
      // Finishes the ASCII run one byte at a time, stopping at the first byte of 0x80 or above,
      // which the outer loop then treats as a lead byte.
      while (k < run && source[i + k] < 0x80) {
        dest[o + k] = source[i + k];
        ++k;
      }
      i += k;
      o += k;
      continue;
    }
    size_t need;
    uint32_t value;
    // Bytes 0x80 to 0xBF (continuations) and 0xF8 to 0xFF cannot start a sequence and fall to the
    // error below.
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
        // The error position is the lead byte i, not the bad continuation byte.
        if ((source[i + k] & 0xC0) != 0x80)
          InvalidUtf8(i);
      }
      // Leaves i at the lead byte, so Bytes excludes the partial sequence and the caller presents
      // it again.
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
      // Too little room for both halves of a pair: the sequence stays unconsumed rather than being
      // split.
      if (capacity - o < 2)
        break;
      // Example: U+1F600 leaves 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF =
      // 0x200 gives 0xDE00.
      value -= 0x10000;
      dest[o++] = static_cast<char16_t>(0xD800 + (value >> 10));
      dest[o++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      // Only lead bytes 0xF5 to 0xF7, or 0xF4 followed by a continuation above 0x8F, can reach
      // this branch.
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
  // Three bytes per unit is an upper bound: a unit alone needs at most 3, and a surrogate pair
  // needs 4 for two units. The string is trimmed to the bytes actually written at the end.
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
      // Example: U+20AC is not a surrogate and becomes E2 82 AC below. D83D followed by DE00
      // combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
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
  // Every unit of text is consumed, so this is always text.size(), including the second half of
  // each pair.
  return n;
}

// ---------------------------------------------------------------------------
// UTF-16

TDecodeResult TUTF16BECodec::Decode(const uint8_t* source, size_t length, char16_t* dest,
                                    size_t capacity) {
  TDecodeResult result;
  if (!source || !dest)
    return result;
  // length / 2 drops an odd final byte, which stays unconsumed. Example: 00 41 decodes to U+0041.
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
    // The first byte of each pair is the low byte: 41 00 decodes to U+0041.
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
  // One byte per unit, so Chars and Bytes are always equal.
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
  // Bytes without a character decode to U+FFFF, so excluding it keeps the scan from encoding
  // U+FFFF as one of those bytes.
  if (c != 0xFFFF) {
    // The byte equal to the unit is the common hit; otherwise scan.
    if (c < 256 && mapping[c] == c)
      return static_cast<uint8_t>(c);
    // Returns the lowest byte that maps to c when more than one does.
    for (int b = 0; b < 256; ++b) {
      if (mapping[b] == c)
        return static_cast<uint8_t>(b);
    }
  }
  // Example: U+20AC through ISO-8859-1 raises "Unicode code point $20AC has no equivalent in
  // ISO-8859-1".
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
    // Units before position k are already in dest when the exception leaves; no result is returned
    // for them.
    try {
      dest[k] = DecodeByte(source[k]);
    } catch (const EConvertError& error) {
      // Keeps the message and adds the index of the failing byte within this call's source, as
      // Decode's callers expect.
      throw EUnicodeCodecException(error.what(), static_cast<int64_t>(k));
    }
  }
  result.Chars = n;
  result.Bytes = n;
  return result;
}

char16_t TUSASCIICodec::DecodeByte(uint8_t b) {
  if (b >= 0x80) {
    // Example: byte 0x80 gives "$80 is not a valid US-ASCII code point".
    throw EConvertError("$" + HexUpper(b) + " is not a valid " + MessageName() + " code point");
  }
  return b;
}

// ---------------------------------------------------------------------------
// Registry

const std::vector<TCodecRegistryRow>& CodecRegistry() {
  // Built on first call; a function-local static is initialised once even when several threads
  // call at the same time. A bare "UTF-16" with no byte-order suffix selects the big-endian codec.
  static const std::vector<TCodecRegistryRow> rows = {
      {CodecClassOf<TUSASCIICodec>(),
       {"ASCII", "US-ASCII", "us", "ANSI_X3.4-1968", "ANSI_X3.4-1986", "iso-ir-6",
        "ISO_646.irv:1991", "ISO_646.irv", "ISO_646", "ISO-646", "ISO646", "ISO646-US", "IBM367",
        "cp367", "csASCII", "IBM891", "IBM903"}},
      {CodecClassOf<TISO8859_1Codec>(),
       {"ISO-8859-1", "ISO_8859-1:1987", "ISO_8859-1", "iso-ir-100", "latin1", "l1", "IBM819",
        "cp819"}},
      {CodecClassOf<TISO8859_2Codec>(),
       {"ISO-8859-2", "ISO_8859-2:1987", "ISO_8859-2", "iso-ir-101", "latin2", "l2"}},
      {CodecClassOf<TISO8859_3Codec>(),
       {"ISO-8859-3", "ISO_8859-3:1988", "ISO_8859-3", "iso-ir-109", "latin3", "l3"}},
      {CodecClassOf<TISO8859_4Codec>(),
       {"ISO-8859-4", "ISO_8859-4:1988", "ISO_8859-4", "iso-ir-110", "latin4", "l4"}},
      {CodecClassOf<TISO8859_5Codec>(),
       {"ISO-8859-5", "ISO_8859-5:1988", "ISO_8859-5", "iso-ir-144", "cyrillic"}},
      {CodecClassOf<TISO8859_6Codec>(),
       {"ISO-8859-6", "ISO_8859-6:1987", "ISO_8859-6", "iso-ir-127", "ECMA-114", "ASMO-708",
        "arabic"}},
      {CodecClassOf<TISO8859_7Codec>(),
       {"ISO-8859-7", "ISO_8859-7:1987", "ISO_8859-7", "iso-ir-126", "ELOT_928", "ECMA-118",
        "greek", "greek8"}},
      {CodecClassOf<TISO8859_8Codec>(),
       {"ISO-8859-8", "ISO_8859-8:1988", "ISO_8859-8", "iso-ir-138", "hebrew"}},
      {CodecClassOf<TISO8859_9Codec>(),
       {"ISO-8859-9", "ISO_8859-9:1989", "ISO_8859-9", "iso-ir-148", "latin5", "l5"}},
      {CodecClassOf<TISO8859_10Codec>(),
       {"ISO-8859-10", "ISO_8859-10:1992", "ISO_8859-10", "iso-ir-157", "latin6", "l6"}},
      {CodecClassOf<TISO8859_13Codec>(), {"ISO-8859-13", "ISO_8859-13", "latin7", "l7"}},
      {CodecClassOf<TISO8859_14Codec>(),
       {"ISO-8859-14", "ISO_8859-14:1998", "ISO_8859-14", "iso-ir-199", "latin8", "l8",
        "iso-celtic"}},
      {CodecClassOf<TISO8859_15Codec>(),
       {"ISO-8859-15", "ISO_8859-15", "latin9", "l9", "latin0", "l0"}},
      {CodecClassOf<TKOI8_RCodec>(), {"KOI8-R"}},
      {CodecClassOf<TMacLatin2Codec>(), {"MacLatin2", "Mac", "Macintosh"}},
      {CodecClassOf<TMacRomanCodec>(), {"MacRoman"}},
      {CodecClassOf<TMacCyrillicCodec>(), {"MacCyrillic"}},
      // EBCDIC code page 037 answers to its own names; the DOS code page 437
      // names select a codec of that code page (last row).
      {CodecClassOf<TIBM037Codec>(), {"IBM037", "cp037", "ebcdic-cp-us", "csIBM037"}},
      {CodecClassOf<TWindows1250Codec>(), {"windows-1250", "cp1250", "WinLatin2"}},
      {CodecClassOf<TWindows1251Codec>(), {"windows-1251", "cp1251", "WinCyrillic"}},
      {CodecClassOf<TWindows1252Codec>(), {"windows-1252", "cp1252", "WinLatin1"}},
      {CodecClassOf<TEBCDIC_USCodec>(), {"ebcdic-us", "ebcdic"}},
      {CodecClassOf<TUTF8Codec>(), {"UTF-8", "utf8"}},
      {CodecClassOf<TUTF16BECodec>(), {"UTF-16BE", "UTF-16", "utf16"}},
      {CodecClassOf<TUTF16LECodec>(), {"UTF-16LE", "utf16le"}},
      {CodecClassOf<TIBM437Codec>(), {"IBM437", "cp437", "DOSLatinUS", "437", "csPC8CodePage437"}},
  };
  return rows;
}
