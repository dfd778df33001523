/*
 * Exercises the codecs through their shared Decode and Encode calls and through the registry. It
 * covers UTF-8 sequences of every length, partial and invalid UTF-8 input, decoding into every
 * room size, both UTF-16 byte orders, the single-byte tables and their round trip, conversion
 * errors, and the registry's rows and order. Decode reports both the units it wrote and the bytes
 * it consumed, so most checks compare both numbers. Errors are checked by their message and by the
 * byte position that the exception carries.
 */
#include "xml/hvUnicodeCodecs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Gives one unit of room per byte plus one, which is enough here because a four-byte sequence
// yields only two units. It then trims the string to the units written and reports the bytes
// consumed through used when that pointer is given.
std::u16string DecodeAll(TCustomUnicodeCodec& codec, const std::string& bytes, size_t* used) {
  std::u16string out(bytes.size() + 1, u'\0');
  TDecodeResult r = codec.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 out.data(), out.size());
  out.resize(r.Chars);
  if (used)
    *used = r.Bytes;
  return out;
}

// Each case must decode to its text and consume every byte; a value above U+10FFFF becomes U+FFFD,
// while U+10FFFF itself still decodes.
TEST(UTF8Codec, DecodesSequencesOfEveryLength) {
  struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"A", u"A"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},          // a surrogate pair, no longer a space
      {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},  // as older versions wrote it
      {"\xC0\x80", std::u16string(1, u'\0')},       // overlong forms are not rejected
      {"\xF7\xBF\xBF\xBF", u"\uFFFD"},              // beyond U+10FFFF
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    TUTF8Codec codec;
    size_t used = 0;
    EXPECT_EQ(DecodeAll(codec, c.bytes, &used), c.text);
    EXPECT_EQ(used, c.bytes.size());
  }
}

TEST(UTF8Codec, LeavesIncompleteSequencesAndRejectsInvalidOnes) {
  TUTF8Codec codec;
  // Starts at 9 so that the check below proves the call wrote the count.
  size_t used = 9;
  // The trailing lead byte without its continuation is left unconsumed rather than rejected: two
  // units, two bytes.
  EXPECT_EQ(DecodeAll(codec, "ab\xC3", &used), u"ab");
  EXPECT_EQ(used, 2u);
  // A pair needs two units of room: with one left it waits.
  char16_t one[2];
  const std::string emoji = "x\xF0\x9F\x98\x80";
  // With room 2, the x takes one unit and the pair cannot fit in the one left, so one unit and one
  // byte.
  TDecodeResult r =
      codec.Decode(reinterpret_cast<const uint8_t*>(emoji.data()), emoji.size(), one, 2);
  EXPECT_EQ(r.Chars, 1u);
  EXPECT_EQ(r.Bytes, 1u);
  for (std::string bad : {"\x80", "a\xE2\x28\xA1", "\xF8\x80", "ok\xC3("}) {
    try {
      DecodeAll(codec, bad, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const EUnicodeCodecException& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8 encoding");
      // The position is the first byte of the bad sequence: in "a\xE2\x28\xA1" the lead byte at 1
      // is reported, not the ( after it, and in "ok\xC3(" the position is 2.
      EXPECT_EQ(e.Position, static_cast<int64_t>(bad.find_first_of("\x80\xE2\xF8\xC3")));
    }
  }
  // A null input yields no units even with a nonzero count.
  EXPECT_EQ(codec.Decode(nullptr, 3, one, 2).Chars, 0u);
}

// Runs of single-byte characters of every length around multi-byte
// sequences, decoded into every room size: the units and bytes must be the
// same prefix whatever the room, and an invalid byte after a long run is
// reported at its own position.
TEST(UTF8Codec, DecodesAsciiRunsOfEveryLengthIntoAnyRoom) {
  TUTF8Codec codec;
  for (size_t before = 0; before < 20; ++before) {
    for (size_t after = 0; after < 20; ++after) {
      std::string bytes = std::string(before, 'a') + "\xC3\xA9" + std::string(after, 'b') +
                          "\xF0\x9F\x98\x80" + "z";
      std::u16string text =
          std::u16string(before, u'a') + u"\u00E9" + std::u16string(after, u'b') + u"\U0001F600z";
      EXPECT_EQ(DecodeAll(codec, bytes, nullptr), text);
      for (size_t room = 1; room <= text.size(); ++room) {
        std::u16string out(room, u'\0');
        TDecodeResult r = codec.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       out.data(), room);
        // Before the pair come before + after + 1 units, so this room leaves a single unit for a
        // pair that needs two; for example, with before 0 and after 0 the units are é, the two
        // halves and z, and room 2 holds only é.
        size_t expected = room;
        if (room == before + after + 2)  // only half of the pair would fit
          expected = room - 1;
        ASSERT_EQ(r.Chars, expected) << before << " " << after << " " << room;
        EXPECT_EQ(out.substr(0, r.Chars), text.substr(0, r.Chars));
        // Re-encoding the delivered units must take exactly the bytes reported, so the byte count
        // never covers half of a pair.
        EXPECT_EQ(codec.Encode(std::u16string_view(out.data(), r.Chars)).size(), r.Bytes);
      }
      std::string bad = std::string(before, 'a') + "\x80" + std::string(after, 'b');
      try {
        DecodeAll(codec, bad, nullptr);
        ADD_FAILURE() << "accepted";
      } catch (const EUnicodeCodecException& e) {
        // The error points at the 0x80 itself, which sits after before single-byte characters.
        EXPECT_EQ(e.Position, static_cast<int64_t>(before));
      }
    }
  }
}

TEST(UTF8Codec, EncodesPairsAsOneSequence) {
  TUTF8Codec codec;
  EXPECT_EQ(codec.Encode(u"\u00E9\u20AC"), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(codec.Encode(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A high surrogate with no partner is encoded on its own as a three-byte sequence ahead of the
  // x.
  std::u16string lone = {char16_t(0xD83D), u'x'};
  EXPECT_EQ(codec.Encode(lone), "\xED\xA0\xBDx");
  EXPECT_EQ(codec.Encode(u""), "");
}

TEST(UTF16Codecs, UseTheByteOrderTheirNamesSay) {
  TUTF16BECodec be;
  TUTF16LECodec le;
  // The odd third byte cannot form a unit and is left over, so only < is decoded.
  EXPECT_EQ(DecodeAll(be, std::string("\x00\x3C\x20", 3), nullptr), u"<");
  EXPECT_EQ(DecodeAll(le, std::string("\x3C\x00", 2), nullptr), u"<");
  EXPECT_EQ(be.Encode(u"\u20AC"), "\x20\xAC");
  EXPECT_EQ(le.Encode(u"\u20AC"), "\xAC\x20");
}

// One codec class with the unit expected for each listed byte; 0xFFFF marks a byte that has no
// character, as the round-trip test treats it.
struct KnownBytes {
  TUnicodeCodecClass codecClass;
  std::map<uint8_t, char16_t> bytes;
};

TEST(SingleByteCodecs, DecodeKnownBytes) {
  const KnownBytes cases[] = {
      {CodecClassOf<TISO8859_1Codec>(), {{0xE9, 0xE9}, {0x80, 0x80}}},
      {CodecClassOf<TISO8859_2Codec>(), {{0xA1, 0x0104}, {0xFF, 0x02D9}}},
      {CodecClassOf<TISO8859_3Codec>(), {{0xA5, 0xFFFF}, {0xA1, 0x0126}}},
      {CodecClassOf<TISO8859_4Codec>(), {{0xA1, 0x0104}, {0xA2, 0x0138}}},
      {CodecClassOf<TISO8859_5Codec>(), {{0xB0, 0x0410}, {0xF0, 0x2116}}},
      {CodecClassOf<TISO8859_6Codec>(), {{0xC7, 0x0627}, {0xA1, 0xFFFF}}},
      {CodecClassOf<TISO8859_7Codec>(), {{0xC1, 0x0391}, {0xA4, 0x20AC}, {0xFF, 0xFFFF}}},
      {CodecClassOf<TISO8859_8Codec>(), {{0xE0, 0x05D0}, {0xAF, 0x203E}, {0xFD, 0xFFFF}}},
      {CodecClassOf<TISO8859_9Codec>(), {{0xD0, 0x011E}, {0xFD, 0x0131}}},
      {CodecClassOf<TISO8859_10Codec>(), {{0xA1, 0x0104}, {0xFF, 0x0138}}},
      {CodecClassOf<TISO8859_13Codec>(), {{0xA1, 0x201D}, {0xFF, 0x2019}}},
      {CodecClassOf<TISO8859_14Codec>(), {{0xA1, 0x1E02}, {0xFF, 0x00FF}}},
      {CodecClassOf<TISO8859_15Codec>(), {{0xA4, 0x20AC}, {0xBD, 0x0153}}},
      {CodecClassOf<TWindows1250Codec>(), {{0x8A, 0x0160}, {0x81, 0x0081}, {0x98, 0x0098}}},
      {CodecClassOf<TWindows1251Codec>(), {{0xC0, 0x0410}, {0x98, 0x0098}, {0x88, 0x20AC}}},
      {CodecClassOf<TWindows1252Codec>(), {{0x80, 0x20AC}, {0x81, 0x0081}, {0x9D, 0x009D}}},
      {CodecClassOf<TIBM037Codec>(), {{0xC1, u'A'}, {0x40, u' '}, {0x5F, 0x00AC}}},
      {CodecClassOf<TIBM437Codec>(), {{0x82, 0x00E9}, {0xDB, 0x2588}}},
      {CodecClassOf<TMacLatin2Codec>(), {{0x80, 0x00C4}, {0x81, 0x0100}}},
      {CodecClassOf<TMacRomanCodec>(), {{0xDB, 0x00A4}, {0xBD, 0x2126}, {0xF0, 0xFFFF}}},
      {CodecClassOf<TMacCyrillicCodec>(),
       {{0xA2, 0x00A2}, {0xB6, 0x2202}, {0xFF, 0x00A4}, {0x80, 0x0410}}},
      {CodecClassOf<TEBCDIC_USCodec>(), {{0xC1, u'A'}, {0x0D, 0xFFFF}, {0x5F, 0x00AC}}},
      {CodecClassOf<TKOI8_RCodec>(), {{0xC1, 0x0430}, {0xE1, 0x0410}, {0x9A, 0x00A0}}},
  };
  for (const KnownBytes& c : cases) {
    auto codec = c.codecClass->Create();
    // A reference cast, so a class that is not single-byte throws std::bad_cast and fails the
    // test.
    auto& single = dynamic_cast<TCustomSingleByteCodec&>(*codec);
    for (auto [b, unit] : c.bytes) {
      EXPECT_EQ(single.DecodeByte(b), unit) << c.codecClass->ClassName << " byte " << int(b);
    }
  }
}

// Every byte that has a character encodes back to itself.
TEST(SingleByteCodecs, RoundTripEveryAssignedByte) {
  for (const TCodecRegistryRow& row : CodecRegistry()) {
    auto codec = row.CodecClass->Create();
    auto* single = dynamic_cast<TCustomSingleByteCodec*>(codec.get());
    if (!single)
      continue;
    int assigned = 0;
    for (int b = 0; b < 256; ++b) {
      // US-ASCII bytes from 0x80 up are left out; decoding such a byte raises, as
      // ReportConversionErrors shows.
      if ((b >= 0x80 && row.CodecClass == CodecClassOf<TUSASCIICodec>()))
        continue;
      char16_t unit = single->DecodeByte(static_cast<uint8_t>(b));
      if (unit == 0xFFFF)
        continue;
      ++assigned;
      // Encoding each unit must give back its own byte, so no two assigned bytes of one table can
      // share a unit.
      EXPECT_EQ(single->EncodeChar(unit), b) << row.CodecClass->ClassName;
    }
    // EBCDIC-US has the fewest.
    EXPECT_GE(assigned, 95) << row.CodecClass->ClassName;
  }
}

TEST(SingleByteCodecs, ReportConversionErrors) {
  TISO8859_1Codec latin1;
  try {
    latin1.Encode(u"a\u20AC");
    FAIL() << "encoded";
  } catch (const EConvertError& e) {
    // The message names the unit in hex with a $ prefix, followed by the encoding name.
    EXPECT_STREQ(e.what(), "Unicode code point $20AC has no equivalent in ISO-8859-1");
  }
  TISO8859_3Codec latin3;
  // The unassigned marker itself never encodes.
  EXPECT_THROW(latin3.EncodeChar(0xFFFF), EConvertError);
  TUSASCIICodec ascii;
  try {
    DecodeAll(ascii, "ab\xE9", nullptr);
    FAIL() << "decoded";
  } catch (const EUnicodeCodecException& e) {
    EXPECT_STREQ(e.what(), "$E9 is not a valid US-ASCII code point");
    EXPECT_EQ(e.Position, 2);
  }
  EXPECT_EQ(ascii.Encode(u"ok"), "ok");
  TWindows1252Codec cp1252;
  // 0x81 maps to U+0081 in both directions, matching the decode case in the table above.
  EXPECT_EQ(cp1252.EncodeChar(0x0081), 0x81);
}

TEST(CodecRegistry, HasAllRowsWithUniqueClasses) {
  const auto& rows = CodecRegistry();
  EXPECT_EQ(rows.size(), 27u);
  std::map<TUnicodeCodecClass, int> seen;
  for (const auto& row : rows) {
    EXPECT_FALSE(row.Names.empty());
    // Each class may appear in one row only; a second row would make the count 2.
    EXPECT_EQ(++seen[row.CodecClass], 1) << row.CodecClass->ClassName;
  }
  // Row order matters because CodecClassByName keeps the first row that has a given name.
  EXPECT_EQ(std::string(rows[23].CodecClass->ClassName), "TUTF8Codec");
}

}  // namespace
