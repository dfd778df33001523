/*
 * Builds the login digest by passing data through four functions in turn. LoginDigest widens the
 * secret one byte per UTF-16 unit and appends the uid. TextDigest splits every unit into a low
 * byte then a high byte. DigestHex hashes those bytes with Md5 and spells the 16-byte result in
 * hexadecimal.
 */
#include "agent/ovLoginDigest.h"

#include "agent/ovMd5.h"

#include <array>
#include <vector>

namespace {

// Windows-1252 at 0x80-0x9F; undefined positions hold their own value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

// Each digest byte gives two digits, high nibble first: 0xD4 gives "D4". The 16-byte digest
// therefore always yields 32 characters.
std::string DigestHex(const void* data, std::size_t size) {
  const TMd5Digest digest = Md5(data, size);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

std::u16string TextDigest(std::u16string_view text) {
  if (text.empty()) {
    return {};
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first gives the little-endian layout: u'a' (0x0061) becomes 61 00.
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  const std::string hex = DigestHex(bytes.data(), bytes.size());
  // The hex digits are all ASCII, so each char widens to the char16_t of the same value.
  return std::u16string(hex.begin(), hex.end());
}

std::u16string WidenWindows1252(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Only this range goes through the table: 0x80 reads index 0, 0x9F reads index 31, and 0xA0
    // falls through unchanged as 0x00A0.
    if (byte >= 0x80 && byte <= 0x9F) {
      wide += kHighControls[byte - 0x80];
    } else {
      wide += static_cast<char16_t>(byte);
    }
  }
  return wide;
}

std::u16string LoginDigest(std::string_view secret, std::u16string_view uid) {
  // The secret comes first and the uid after it; an empty uid leaves a digest of the widened
  // secret alone.
  std::u16string text = WidenWindows1252(secret);
  text += uid;
  return TextDigest(text);
}
