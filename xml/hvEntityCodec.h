// Decoding of character and entity references in XML text. The named
// entities come from one process-wide, read-only table (253 names: "apos"
// and the character entities of HTML 4.01), made on first use and never
// freed, so any thread may decode at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/hvHashTable.h"

// Replaces "&#65;", "&#x41;" and named references ("&amp;", "&eacute;") by
// their characters and leaves whatever it cannot resolve as it stands. A
// numeric reference resolves when its value is 1 to U+10FFFF and not a
// surrogate (values above U+FFFF become surrogate pairs).
std::u16string DecodeEntities(std::u16string_view text);
// Appends the decoded text to out.
void DecodeEntitiesTo(std::u16string_view text, std::u16string& out);

// The process-wide entity table.
const THashTable& EntityTable();

// The integer conversion shared by entity decoding and the text readers:
// optional leading U+0020 blanks, an optional "-" or "+", then decimal digits
// (failing outside the signed 32-bit range) or hexadecimal digits after "$",
// "x", "X", "0x" or "0X" (a 32-bit pattern, so "$FFFFFFFF" is -1). Anything
// else fails. Gives false on failure and leaves value alone.
bool TryTextToInt(std::u16string_view text, int32_t& value);
