#include "xml/hvEntityCodec.h"

#include <algorithm>
#include <string>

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

namespace {

struct EntityEntry {
  const char* Name;
  int32_t CodePoint;
};

constexpr EntityEntry kEntities[] = {
#include "xml/hvEntityTable.inc"
};

void AppendCodePoint(uint32_t cp, std::u16string& out) {
  if (cp <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Resolves the reference name between "&" and ";"; false leaves it as it is.
bool ResolveReference(std::u16string_view name, std::u16string& out) {
  if (name.empty())
    return false;
  if (name[0] == u'#') {
    std::u16string number(name.substr(1));
    if (!number.empty() && number[0] == u'x')
      number[0] = u'$';
    int32_t value = 0;
    if (!TryTextToInt(number, value))
      return false;
    if (value < 1 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    AppendCodePoint(static_cast<uint32_t>(value), out);
    return true;
  }
  // Table names are ASCII; anything else misses.
  char key[32];
  if (name.size() > sizeof key)
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] >= 0x80)
      return false;
    key[i] = static_cast<char>(name[i]);
  }
  const THashBucket& hit = EntityTable().Find(std::string_view(key, name.size()));
  if (hit.Owner == nullptr)
    return false;
  AppendCodePoint(static_cast<uint32_t>(hit.Value), out);
  return true;
}

}  // namespace

const THashTable& EntityTable() {
  // Made on first use and never freed: parsers on any thread may still run
  // while static objects are being destroyed.
  static const THashTable* table = [] {
    auto* t = new THashTable(4797);
    t->SetCaseSensitive(true);
    for (const EntityEntry& entry : kEntities)
      t->AddValue(entry.Name, entry.CodePoint);
    return t;
  }();
  return *table;
}

std::u16string DecodeEntities(std::u16string_view text) {
  std::u16string out;
  DecodeEntitiesTo(text, out);
  return out;
}

void DecodeEntitiesTo(std::u16string_view text, std::u16string& out) {
  size_t n = text.size();
  size_t copied = 0;  // text before this index is in out
  size_t p = text.find(u'&');
  if (p == std::u16string_view::npos) {
    out.append(text);
    return;
  }
  // The result is never longer than the text: make room once, growing
  // geometrically so that repeated appends to one string stay linear.
  if (out.capacity() - out.size() < n)
    out.reserve(std::max(out.size() + n, 2 * out.capacity()));
  while (p != std::u16string_view::npos && p + 1 < n) {
    size_t q = p + 1;
    while (q < n && text[q] != u';' && text[q] != u'&')
      ++q;
    if (q >= n)
      break;  // no ";" before the end: the rest stays as it is
    if (text[q] == u'&') {
      p = q;  // the first "&" is copied with the text; the second starts anew
      continue;
    }
    out.append(text.substr(copied, p - copied));
    if (!ResolveReference(text.substr(p + 1, q - p - 1), out)) {
      out.append(text.substr(p, q - p + 1));
    }
    copied = q + 1;
    p = text.find(u'&', copied);
  }
  out.append(text.substr(copied));
}
