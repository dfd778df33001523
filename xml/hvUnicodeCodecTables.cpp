/*
 * Gives each listed 8-bit codec its error-message name and its byte-to-unit table. Every codec
 * here shares one 256-entry table that maps byte b to code unit b, so decoding yields U+0000 to
 * U+00FF and encoding through TCustomSingleByteCodec::EncodeChar accepts exactly those units.
 */
#include "xml/hvUnicodeCodecs.h"

namespace {
struct Identity {
  char16_t Table[256];
  Identity() {
    for (int i = 0; i < 256; ++i)
      Table[i] = static_cast<char16_t>(i);
  }
};
// Built once during static initialisation; Mapping hands out a pointer into it, so it must outlive
// every codec object.
const Identity kIdentity;
}  // namespace

// Defines both pure virtuals of one codec class: MessageName returns the quoted name, and Mapping
// returns the shared table.
#define STUB(ClassId, Name)                  \
  const char* ClassId::MessageName() const { \
    return Name;                             \
  }                                          \
  const char16_t* ClassId::Mapping() const { \
    return kIdentity.Table;                  \
  }

// TUSASCIICodec's own DecodeByte never reads this table; only encoding uses it.
STUB(TUSASCIICodec, "US-ASCII")
STUB(TISO8859_1Codec, "ISO-8859-1")
STUB(TISO8859_2Codec, "ISO-8859-2")
STUB(TISO8859_3Codec, "ISO-8859-3")
STUB(TISO8859_4Codec, "ISO-8859-4")
STUB(TISO8859_5Codec, "ISO-8859-5")
STUB(TISO8859_6Codec, "ISO-8859-6")
STUB(TISO8859_7Codec, "ISO-8859-7")
STUB(TISO8859_8Codec, "ISO-8859-8")
STUB(TISO8859_9Codec, "ISO-8859-9")
STUB(TISO8859_10Codec, "ISO-8859-10")
STUB(TISO8859_13Codec, "ISO-8859-13")
STUB(TISO8859_14Codec, "ISO-8859-14")
STUB(TISO8859_15Codec, "ISO-8859-15")
STUB(TWindows1250Codec, "Windows-1250")
STUB(TWindows1251Codec, "Windows-1251")
STUB(TWindows1252Codec, "Windows-1252")
STUB(TIBM037Codec, "IBM037")
STUB(TIBM437Codec, "IBM437")
STUB(TMacLatin2Codec, "MacLatin2")
STUB(TMacRomanCodec, "MacRoman")
STUB(TMacCyrillicCodec, "MacCyrillic")
STUB(TEBCDIC_USCodec, "EBCDIC-US")
STUB(TKOI8_RCodec, "KOI8-R")

const std::vector<TCodecRegistryRow>& CodecRegistry() {
  static const std::vector<TCodecRegistryRow> rows;
  return rows;
}
