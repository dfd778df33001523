/*
 * Computes MD5 in a single call with no state kept between calls. Md5 feeds each full 64-byte
 * block of the input to ProcessBlock. It then builds one or two padded final blocks in a local
 * buffer and feeds those too. Last, it reads the four state words out as 16 bytes, low byte first.
 */
#include "agent/ovMd5.h"

#include <cstring>

namespace {

// floor(|sin(i + 1)| * 2^32) for i = 0..63.
constexpr std::uint32_t kSine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Left rotations of each round's four steps.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The count must be 1 to 31 for both shifts to be defined; kShift holds only 4 to 23.
constexpr std::uint32_t RotateLeft(std::uint32_t value, unsigned count) {
  return (value << count) | (value >> (32 - count));
}

// Words are read little-endian whatever the host order: bytes 01 02 03 04 give 0x04030201.
std::uint32_t LoadLittleEndian(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void ProcessBlock(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    words[i] = LoadLittleEndian(block + 4 * i);
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // The 64 steps form four rounds of 16. i / 16 picks the round's mixing function, its word order
  // and its row of shifts.
  for (unsigned i = 0; i < 64; ++i) {
    std::uint32_t mixed = 0;
    unsigned word = 0;
    switch (i / 16) {
      case 0:
        mixed = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        mixed = (d & b) | (~d & c);
        // In round two, i = 16 reads word (81 % 16) = 1, and i = 17 reads word (86 % 16) = 6.
        word = (5 * i + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    // The registers rotate each step: d moves into a, c into d and b into c. Only b takes the new
    // value.
    const std::uint32_t next = d;
    d = c;
    c = b;
    b += RotateLeft(a + mixed + kSine[i] + words[word], kShift[i / 16][i % 4]);
    a = next;
  }
  // Adding to the state, rather than replacing it, chains each block onto the result of the blocks
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

TMd5Digest Md5(const void* data, std::size_t size) {
  std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t offset = 0;
  // Testing size - offset rather than offset + 64 cannot overflow, since offset never exceeds
  // size.
  for (; size - offset >= 64; offset += 64) {
    ProcessBlock(state, bytes + offset);
  }
  // The tail, the 0x80 marker, zeros up to 56 mod 64 and the length in bits
  // (little-endian, modulo 2^64) fill one or two last blocks.
  std::uint8_t tail[128] = {};
  const std::size_t rest = size - offset;
  // This guard keeps memcpy away from a null data pointer when size is 0.
  if (rest > 0) {
    std::memcpy(tail, bytes + offset, rest);
  }
  tail[rest] = 0x80;
  // Take rest = 55: the marker goes at byte 55 and the length at bytes 56 to 63, so one block
  // suffices. With rest = 56, the length moves to bytes 120 to 127 and two blocks are needed.
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) {
    tail[tailSize - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  for (std::size_t block = 0; block < tailSize; block += 64) {
    ProcessBlock(state, tail + block);
  }
  TMd5Digest digest;
  for (int i = 0; i < 16; ++i) {
    // Digest byte i is byte i % 4 of word i / 4, counted from the low end. For example, i = 5
    // takes bits 8 to 15 of state[1].
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
  }
  return digest;
}
