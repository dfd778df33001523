/*
 * Checks the text functions against fixed inputs. The cases cover each UTF-8 length, invalid
 * sequences, surrogates in both directions, the fixed fold and the comparisons built on it, and
 * UTF-8 prefixes limited by bytes.
 */
#include "platform/text/ovText.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8ToWide, DecodesEveryLengthAndSupplementaryPlanes) {
  EXPECT_EQ(Utf8ToWide("A\xC3\xA9\xE2\x82\xAC"), u"A\u00E9\u20AC");
  // U+1F600 needs four UTF-8 bytes and comes back as one surrogate pair.
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
}

TEST(Utf8ToWide, ReplacesInvalidSequences) {
  struct Case {
    const char* bytes;
    std::u16string expected;
  };
  // Each case pins down how many U+FFFD one bad stretch yields. The overlong pair gives two,
  // because 0xC0 is never a lead byte and 0xAF is then a stray continuation.
  const Case cases[] = {
      {"\xE9t\xE9", u"\uFFFDt\uFFFD"},  // Latin-1 bytes
      {"\xC3", u"\uFFFD"},              // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},        // truncated before ASCII
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\x80z", u"\uFFFDz"},            // stray continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.expected) << c.bytes;
  }
}

TEST(WideToUtf8, EncodesPairsAsOneSequenceAndLoneSurrogatesAsReplacement) {
  EXPECT_EQ(WideToUtf8(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(WideToUtf8(std::u16string({0xD83D, 0xDE00})), "\xF0\x9F\x98\x80");
  // A high surrogate at the end has no partner to pair with.
  EXPECT_EQ(WideToUtf8(std::u16string({u'a', 0xD83D})), "a\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::u16string({0xDE00, u'b'})),
            "\xEF\xBF\xBD"
            "b");
}

TEST(CaseFold, FoldsBeyondAsciiWithoutLocaleRules) {
  EXPECT_EQ(FoldCase(u'Q'), u'q');
  EXPECT_EQ(FoldCase(u'\u00C9'), u'\u00E9');  // É
  EXPECT_EQ(FoldCase(u'\u0416'), u'\u0436');  // Cyrillic Zhe
  EXPECT_EQ(FoldCase(u'I'), u'i');
  EXPECT_EQ(FoldCase(u'\u0131'), u'\u0131');  // dotless i stays itself
  EXPECT_EQ(FoldCase(u'\u0130'), u'\u0130');  // dotted capital I has no one-to-one fold
  EXPECT_EQ(FoldCase(u'7'), u'7');
}

TEST(CaseFold, ComparesAndOrders) {
  EXPECT_TRUE(SameTextNoCase(u"ovAppStatus", u"OVAPPSTATUS"));
  EXPECT_FALSE(SameTextNoCase(u"abc", u"abcd"));
  EXPECT_LT(CompareTextNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareTextNoCase(u"b", u"A"), 0);
  EXPECT_LT(CompareTextNoCase(u"ab", u"AB c"), 0);
  EXPECT_TRUE(SameAsciiNoCase("Utf-8", "UTF-8"));
  // Non-ASCII bytes are compared as they are, so the UTF-8 for é and É differ.
  EXPECT_FALSE(SameAsciiNoCase("\xC3\xA9", "\xC3\x89"));
  EXPECT_LT(CompareAsciiNoCase("iso-8859-1", "ISO-8859-2"), 0);
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  };
  // Limits at, above and below the text size, and limits that fall inside a two-, three- or
  // four-byte character.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},      // é would be cut in half
      {"a\xE2\x82\xAC", 3, "a"},  // € needs three bytes
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Prefix(c.text, c.max), c.expected) << c.text << " " << c.max;
  }
}

}  // namespace
