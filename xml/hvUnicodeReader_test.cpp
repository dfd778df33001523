/*
 * Tests encoding detection and the decoding reader. DetectCodecClass is fed byte strings, many
 * built as UTF-16 by Utf16, and each case checks both the chosen class and the mark length. The
 * reader tests wrap a TMemoryReader, which the reader decodes in place, and read unit by unit
 * until AtEnd. They check what is delivered, what happens to an input that ends mid-sequence, and
 * when decoding errors surface.
 */
#include "xml/hvUnicodeReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TDetectResult Detect(const std::string& bytes) {
  return DetectCodecClass(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Writes each code unit as two bytes, low byte first when lowFirst, modelling a file saved as
// UTF-16 without a mark.
std::string Utf16(const std::u16string& text, bool lowFirst) {
  std::string out;
  for (char16_t c : text) {
    char lo = static_cast<char>(c & 0xFF);
    char hi = static_cast<char>(c >> 8);
    out += lowFirst ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// Names are matched only without regard to case: "UTF-8 " with its blank finds nothing, because
// only DeclaredEncoding trims. The plain "utf-16" maps to the high-first class, whose byte order
// DetectCodecClass then settles.
TEST(CodecClassByName, ComparesWithoutRegardToCase) {
  EXPECT_EQ(CodecClassByName("LATIN1"), CodecClassOf<TISO8859_1Codec>());
  EXPECT_EQ(CodecClassByName("Macintosh"), CodecClassOf<TMacLatin2Codec>());
  EXPECT_EQ(CodecClassByName("utf-16"), CodecClassOf<TUTF16BECodec>());
  EXPECT_EQ(CodecClassByName("utf16LE"), CodecClassOf<TUTF16LECodec>());
  EXPECT_EQ(CodecClassByName("ibm037"), CodecClassOf<TIBM037Codec>());
  EXPECT_EQ(CodecClassByName("cp437"), CodecClassOf<TIBM437Codec>());
  EXPECT_EQ(CodecClassByName("UTF-8 "), nullptr);
  EXPECT_EQ(CodecClassByName(""), nullptr);
}

struct DetectCase {
  const char* name;
  std::string bytes;
  TUnicodeCodecClass expected;
  int markLength;
};

class Detection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detection, ChoosesTheCodec) {
  TDetectResult r = Detect(GetParam().bytes);
  // Prints the chosen class's name, or none when no class came back.
  EXPECT_EQ(r.CodecClass, GetParam().expected) << (r.CodecClass ? r.CodecClass->ClassName : "none");
  EXPECT_EQ(r.MarkLength, GetParam().markLength);
}

// This is not the writer's own UTF-8 declaration, so the early return is skipped and the name is
// read.
const std::string kDeclaredLatin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// encoding_first keeps UTF-8 because the blanks after "<?xml" are skipped before the scan, which
// looks for "encoding" only after a blank. unquoted_at_end has no blank or > after the name, so
// the value is empty. invalid_inside_sample ends the sample at \xE9, before the name.
// unknown_name_utf16_lead gives no class because the UTF-16 override needs a known name.
INSTANTIATE_TEST_SUITE_P(
    Marks, Detection,
    ::testing::Values(
        DetectCase{"plain", "<a/>", CodecClassOf<TUTF8Codec>(), 0},
        DetectCase{"utf8_mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>",
                   CodecClassOf<TUTF8Codec>(), 3},
        DetectCase{"low_first_lead", Utf16(u"<?xml version=\"1.0\"?>", true),
                   CodecClassOf<TUTF16LECodec>(), 0},
        DetectCase{"high_first_lead", Utf16(u"<a/>", false), CodecClassOf<TUTF16BECodec>(), 0},
        DetectCase{"low_first_mark", "\xFF\xFE" + Utf16(u"<a/>", true),
                   CodecClassOf<TUTF16LECodec>(), 2},
        DetectCase{"high_first_mark", "\xFE\xFF" + Utf16(u"<a/>", false),
                   CodecClassOf<TUTF16BECodec>(), 2},
        DetectCase{"declared", kDeclaredLatin1, CodecClassOf<TISO8859_1Codec>(), 0},
        DetectCase{"declaration_beats_utf8_mark", "\xEF\xBB\xBF" + kDeclaredLatin1,
                   CodecClassOf<TISO8859_1Codec>(), 3},
        DetectCase{"case_and_single_quotes", "<?XML version=\"1.0\" ENCODING='latin1'?>",
                   CodecClassOf<TISO8859_1Codec>(), 0},
        DetectCase{"trimmed_name", "<?xml version=\"1.0\" encoding=\" UTF-8 \"?>",
                   CodecClassOf<TUTF8Codec>(), 0},
        DetectCase{"blanks_around_equals", "<?xml version=\"1.0\" encoding = \"latin2\"?>",
                   CodecClassOf<TISO8859_2Codec>(), 0},
        DetectCase{"after_comment", "\r\n<!-- c --> " + kDeclaredLatin1,
                   CodecClassOf<TISO8859_1Codec>(), 0},
        DetectCase{"after_other_text", "x" + kDeclaredLatin1, CodecClassOf<TUTF8Codec>(), 0},
        DetectCase{"unknown_name", "<?xml version=\"1.0\" encoding=\"klingon\"?>", nullptr, 0},
        DetectCase{"too_short", "<?xml encoding=\"x\"", CodecClassOf<TUTF8Codec>(), 0},
        DetectCase{"encoding_first", "<?xml encoding=\"ISO-8859-1\"?><a/>",
                   CodecClassOf<TUTF8Codec>(), 0},
        DetectCase{"unquoted", "<?xml version=\"1.0\" encoding=latin2 ?>",
                   CodecClassOf<TISO8859_2Codec>(), 0},
        DetectCase{"unquoted_at_end", "<?xml version=\"1.0\" encoding=latin2",
                   CodecClassOf<TUTF8Codec>(), 0},
        // An accent in the sample before the declaration is known ends the
        // sample; it does not fail the detection.
        DetectCase{"invalid_after_declaration", kDeclaredLatin1 + "<a>caf\xE9</a>",
                   CodecClassOf<TISO8859_1Codec>(), 0},
        DetectCase{"invalid_inside_sample", "<?xml version=\"1.0\"\xE9 encoding=\"latin1\"?>",
                   CodecClassOf<TUTF8Codec>(), 0},
        // UTF-16 byte orders: an unordered name follows the mark (or the lead
        // bytes); a mark wins over the other order's name.
        DetectCase{"utf16_name_high_first_mark",
                   "\xFE\xFF" + Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", false),
                   CodecClassOf<TUTF16BECodec>(), 2},
        DetectCase{"utf16_name_low_first_lead",
                   Utf16(u"<?xml version=\"1.0\" encoding=\"utf16\"?>", true),
                   CodecClassOf<TUTF16LECodec>(), 0},
        DetectCase{"utf16_name_high_first_lead",
                   Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", false),
                   CodecClassOf<TUTF16BECodec>(), 0},
        DetectCase{"utf16le_name_high_first_mark",
                   "\xFE\xFF" + Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>", false),
                   CodecClassOf<TUTF16BECodec>(), 2},
        DetectCase{"utf16be_name_no_mark",
                   Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>", false),
                   CodecClassOf<TUTF16BECodec>(), 0},
        // Saved as UTF-16 by an editor that kept the declaration: the bytes
        // show UTF-16, so a single-byte or UTF-8 name cannot be right.
        DetectCase{"utf8_name_low_first_mark",
                   "\xFF\xFE" + Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true),
                   CodecClassOf<TUTF16LECodec>(), 2},
        DetectCase{"utf8_name_low_first_lead",
                   Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true),
                   CodecClassOf<TUTF16LECodec>(), 0},
        DetectCase{"latin1_name_high_first_mark",
                   "\xFE\xFF" + Utf16(u"<?xml version=\"1.0\" encoding=\"latin1\"?>", false),
                   CodecClassOf<TUTF16BECodec>(), 2},
        DetectCase{"unknown_name_utf16_lead",
                   Utf16(u"<?xml version=\"1.0\" encoding=\"klingon\"?>", true), nullptr, 0}),
    [](const ::testing::TestParamInfo<DetectCase>& p) { return std::string(p.param.name); });

TEST(UnicodeReader, DeliversTheMarkAndDropsAnIncompleteTail) {
  std::string bytes = "\xEF\xBB\xBFok\xE2\x82";
  auto* source = new TMemoryReader(bytes.data(), static_cast<int32_t>(bytes.size()));
  TUnicodeReader reader(source, true, new TUTF8Codec, true);
  std::u16string got;
  while (!reader.AtEnd())
    got.push_back(reader.ReadChar());
  // The mark is delivered as U+FEFF, since the reader does not skip it. The two-byte tail cannot
  // complete a sequence while room is left, so the block is moved to its end and AtEnd turns true
  // without an error.
  EXPECT_EQ(got, u"\uFEFFok");
  // Nothing waits and the source is at its end, so ReadChar raises the read error.
  EXPECT_THROW(reader.ReadChar(), EUnicodeReaderReadError);
}

TEST(UnicodeReader, DecodesAcrossChunkBoundaries) {
  // Multi-byte sequences straddle every 64 KiB block boundary.
  std::string bytes;
  std::u16string expected;
  // 70000 three-byte euro signs plus one four-byte sequence for every seventh i (10000 of them)
  // make 250000 bytes and 90000 units. Each decode step has room for at most 65536 units, so a
  // step stops mid-text and the next one resumes at the first byte not consumed.
  for (int i = 0; i < 70000; ++i) {
    bytes += "\xE2\x82\xAC";
    expected += u'\u20AC';
    if (i % 7 == 0) {
      bytes += "\xF0\x9F\x98\x80";
      expected += u"\U0001F600";
    }
  }
  auto* source = new TMemoryReader(bytes.data(), static_cast<int32_t>(bytes.size()));
  TUnicodeReader reader(source, true, new TUTF8Codec, true);
  std::u16string got;
  while (!reader.AtEnd())
    got.push_back(reader.ReadChar());
  EXPECT_EQ(got, expected);
}

TEST(UnicodeReader, WithoutACodecReadsLowByteFirstUnits) {
  // Five bytes with no codec give two low-byte-first units; since room remained, the block is
  // ended and the odd C is dropped.
  std::string bytes = std::string("A\0B\0C", 5);
  TMemoryReader source(bytes.data(), 5);
  TUnicodeReader reader(&source, false, nullptr, false);
  std::u16string got;
  while (!reader.AtEnd())
    got.push_back(reader.ReadChar());
  EXPECT_EQ(got, u"AB");
}

TEST(UnicodeReader, RaisesADecodingErrorAfterTheValidText) {
  std::string bytes = "ab\x80";
  TMemoryReader source(bytes.data(), 3);
  TUnicodeReader reader(&source, true, new TUTF8Codec, false);
  EXPECT_EQ(reader.ReadChar(), u'a');
  EXPECT_EQ(reader.ReadChar(), u'b');
  // The error waits in the reader, so AtEnd stays false even though the block is consumed.
  EXPECT_FALSE(reader.AtEnd());
  // Decoding raised at byte 2, so the reader re-decoded the two valid bytes and kept the
  // exception. Fill rethrows it after a and b are taken, as the codec's own type rather than the
  // read error.
  EXPECT_THROW(reader.ReadChar(), EUnicodeCodecException);
}

}  // namespace
