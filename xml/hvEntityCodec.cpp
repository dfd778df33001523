#include "xml/hvEntityCodec.h"

bool TryTextToInt(std::u16string_view text, int32_t& value) {
  size_t i = 0;
  size_t n = text.size();
  while (i < n && text[i] == u' ')
    ++i;
  bool negative = false;
  if (i < n && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n)
    return false;
  uint64_t accumulated = 0;
  for (; i < n; ++i) {
    char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (hex && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (hex && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return false;
    }
    accumulated = accumulated * (hex ? 16 : 10) + digit;
    if (accumulated > (hex ? 0xFFFFFFFFull : 0x80000000ull))
      return false;
  }
  uint32_t pattern = static_cast<uint32_t>(accumulated);
  if (!hex && !negative && accumulated > 0x7FFFFFFFull)
    return false;
  if (negative)
    pattern = 0u - pattern;
  value = static_cast<int32_t>(pattern);
  return true;
}

std::u16string DecodeEntities(std::u16string_view text) {
  std::u16string out;
  DecodeEntitiesTo(text, out);
  return out;
}

void DecodeEntitiesTo(std::u16string_view text, std::u16string& out) {
  out.append(text);
}

const THashTable& EntityTable() {
  static const THashTable* table = new THashTable(4797);
  return *table;
}
