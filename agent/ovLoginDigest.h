// The login digest that proves an agent belongs to the suite.
//
// The service's "serverinfo" names a fresh uid; the agent answers with the MD5
// of the UTF-16LE bytes of (secret widened to wide text) + uid, written as 32
// upper-case hexadecimal digits. The 8 secret bytes are widened as Windows-1252
// does, so that every byte value has one fixed meaning and a service on
// Windows computes the same digest from the same secret. Both sides of the
// login (agent and stand-in service) use these functions.
//
// All functions are pure and thread-safe; none of them logs its input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// MD5 (RFC 1321) of `size` bytes at `data`: 32 hexadecimal digits, two per
// digest byte in digest order, letters A-F in upper case.
std::string DigestHex(const void* data, std::size_t size);

// Empty text gives empty text; otherwise DigestHex over the UTF-16
// little-endian bytes of `text` (no terminator, no byte-order mark).
std::u16string TextDigest(std::u16string_view text);

// Widens 8-bit text as Windows-1252: 0x00-0x7F and 0xA0-0xFF map to the same
// code point, 0x80-0x9F to the published Windows-1252 characters, and the five
// bytes that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the
// C1 control of the same value, as Windows itself converts them.
std::u16string WidenWindows1252(std::string_view bytes);

// The digest an agent sends as the subtype of its "login" packet and the
// service expects: TextDigest(WidenWindows1252(secret) + uid).
std::u16string LoginDigest(std::string_view secret, std::u16string_view uid);
