/*
 * Checks each layer of the login digest against fixed expected hex strings. DigestHex is checked
 * on MD5 vectors and on lengths at the padding boundaries, and TextDigest on its UTF-16 byte
 * layout. WidenWindows1252 is checked byte by byte, and LoginDigest end to end.
 */
#include "agent/ovLoginDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DigestHex, MatchesPublishedMd5Vectors) {
  struct Case {
    std::string input;
    const char* md5;
  };
  // The case with an embedded zero byte is built with an explicit length of 3, so the string keeps
  // the byte after the null.
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {std::string("a\0b", 3), "70350F6027BCE3713F6B76473084309B"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
  };
  for (const auto& c : cases) {
    // Streaming the input into the failure message shows which case failed.
    EXPECT_EQ(DigestHex(c.input.data(), c.input.size()), c.md5) << c.input;
  }
}

// Lengths around the padding's edges: the length field fits after 55 bytes of
// tail but not after 56, and 64 fills a block exactly.
TEST(DigestHex, PadsEveryTailLength) {
  struct Case {
    std::size_t length;
    const char* md5;
  };
  const Case cases[] = {
      {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},   {56, "46C9907FC908EE68B1E7B8E71286A518"},
      {63, "A62F6D59E837867693F042F5B8F5A236"},   {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},
      {65, "70BD662E7AEFBDA85A0F7244167B7897"},   {1000, "10046F077F2082AC19676B8079F1CB1A"},
  };
  for (const auto& c : cases) {
    std::string input;
    for (std::size_t i = 0; i < c.length; ++i) {
      // The input is the fixed pattern (i * 7 + 3) mod 256 (3, 10, 17, ...), so the expected
      // digests depend on this exact formula.
      input += static_cast<char>((i * 7 + 3) & 0xFF);
    }
    EXPECT_EQ(DigestHex(input.data(), input.size()), c.md5) << c.length << " bytes";
  }
}

TEST(TextDigest, HashesUtf16LittleEndianBytesAndKeepsEmptyTextEmpty) {
  // MD5 of 61 00 62 00 63 00.
  EXPECT_EQ(TextDigest(u"abc"), u"CE1473CF80C6B3FDA8E3DFC006ADC315");
  // Empty text gives empty text, not the hex of MD5 over zero bytes.
  EXPECT_EQ(TextDigest(u""), u"");
}

TEST(WidenWindows1252, GivesEveryByteOneFixedCharacter) {
  struct Case {
    unsigned char byte;
    char16_t expected;
  };
  // The cases cover the range edges 0x7F, 0x80, 0x9F and 0xA0, and every one of the five undefined
  // bytes.
  const Case cases[] = {
      {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
      {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x99, 0x2122},
      {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(WidenWindows1252(byte), std::u16string(1, c.expected)) << int(c.byte);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  // This sweep checks only the length: each of the 256 byte values yields exactly one unit.
  EXPECT_EQ(WidenWindows1252(all).size(), 256u);
}

TEST(LoginDigest, CoversWidenedSecretFollowedByUid) {
  // The secret is given an explicit length of 8 because it holds a zero byte. Its bytes come from
  // each range the widening treats differently.
  const std::string secret("\x80\x81\x9F\xA0\xFF\x41\x00\x7F", 8);
  const std::u16string uid = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  // Computed independently over the Windows-1252 reading of the secret; a
  // Latin-1 reading would give 33EE8ADA9346B1D4A045E6C89673B049.
  EXPECT_EQ(LoginDigest(secret, uid), u"24FD45173899B1B0FBB13A63890E5A42");
  // A different uid must change the digest.
  EXPECT_NE(LoginDigest(secret, uid), LoginDigest(secret, u"another uid"));
  // Without a uid the digest covers the secret alone.
  EXPECT_EQ(LoginDigest("secret!!", u""), TextDigest(u"secret!!"));
}

}  // namespace
