// Text conversions and the case fold shared by the whole system.
//
// Wide text is UTF-16 (std::u16string); 8-bit text is UTF-8 whatever the
// process locale says. Conversions never fail: an invalid or truncated UTF-8
// sequence, and a lone surrogate in UTF-16, become U+FFFD.
//
// Case-insensitive comparison uses one fixed fold (one-to-one lower-case
// mappings of the Basic Multilingual Plane) that does not depend on the
// process locale, so a list sorted in one process state is searched correctly
// in any other. 'I' folds to 'i' and nothing else does: no dotless-i rules.
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16. Code points above U+FFFF become surrogate pairs.
std::u16string Utf8ToWide(std::string_view text);

// UTF-16 to UTF-8. A valid surrogate pair becomes one four-byte sequence.
std::string WideToUtf8(std::u16string_view text);

// The lower-case partner of a UTF-16 code unit under the fixed fold, or the
// unit itself.
char16_t FoldCase(char16_t unit);

// Case-insensitive three-way comparison of wide texts under the fixed fold,
// code unit by code unit: negative, 0 or positive.
int CompareTextNoCase(std::u16string_view a, std::u16string_view b);
bool SameTextNoCase(std::u16string_view a, std::u16string_view b);

// The longest prefix of UTF-8 text that has at most `maxBytes` bytes and does
// not end inside a multi-byte character.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

// The same for 8-bit text, folding ASCII letters only (codec names, switches).
int CompareAsciiNoCase(std::string_view a, std::string_view b);
bool SameAsciiNoCase(std::string_view a, std::string_view b);
