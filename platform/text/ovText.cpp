/*
 * Converts between UTF-8 and UTF-16 and compares text without regard to case. Utf8ToWide decodes
 * each UTF-8 sequence to a code point and passes it to AppendCodePoint. WideToUtf8 joins surrogate
 * pairs and passes the code points to AppendUtf8. Both put U+FFFD in place of anything they cannot
 * decode. The wide comparisons fold each unit through FoldCase, whose only state is the constant
 * kFoldTable, while the 8-bit ones fold ASCII letters alone.
 */
#include "platform/text/ovText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

struct FoldPair {
  std::uint16_t upper;
  std::uint16_t lower;
};

// FoldCase searches this table with std::lower_bound on upper, so the entries must be in ascending
// order of upper for a lookup to find its pair.
constexpr FoldPair kFoldTable[] = {
#include "platform/text/ovCaseFoldTable.inc"
};

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // A supplementary code point loses 0x10000 and its 20 remaining bits split into two halves:
  // U+1F600 gives 0xF600, then 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes up to U+FFFF: U+20AC gives 0xE2, 0x82, 0xAC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    // Leads 0x80–0xC1 and 0xF5–0xFF leave length 0 and are invalid alone; minimum refuses overlong
    // forms such as 0xE0 0x80 0x80 that decode below their length's smallest value.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07u, minimum = 0x10000;
    }
    std::size_t used = 1;
    bool valid = length != 0;
    while (valid && used < length) {
      if (i + used >= n || (p[i + used] & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (p[i + used] & 0x3Fu);
      ++used;
    }
    // Checked only after the whole sequence is read, so an encoded surrogate such as 0xED 0xA0
    // 0x80 uses all its bytes for a single U+FFFD.
    if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      AppendCodePoint(out, cp);
      i += length;
    } else {
      // One replacement per maximal invalid prefix, then resynchronise.
      out.push_back(kReplacement);
      // used counts the lead plus the continuation bytes accepted, so the byte that broke the
      // sequence is decoded afresh: 0xE2 0x82 'x' gives U+FFFD and then 'x'.
      i += std::max<std::size_t>(used, 1);
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      const std::uint32_t low = text[i + 1];
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

char16_t FoldCase(char16_t unit) {
  if (unit < 0x80) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
  }
  const auto* end = std::end(kFoldTable);
  const auto* it =
      std::lower_bound(std::begin(kFoldTable), end, unit,
                       [](const FoldPair& pair, char16_t key) { return pair.upper < key; });
  return (it != end && it->upper == unit) ? static_cast<char16_t>(it->lower) : unit;
}

int CompareTextNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int fa = FoldCase(a[i]);
    const int fb = FoldCase(b[i]);
    if (fa != fb) {
      return fa - fb;
    }
  }
  // When all shared units are equal, the shorter text sorts first, so "ab" comes before "AB c".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameTextNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareTextNoCase(a, b) == 0;
}

int CompareAsciiNoCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return static_cast<int>(u >= 'A' && u <= 'Z' ? u + 32 : u);
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int fa = fold(a[i]);
    const int fb = fold(b[i]);
    if (fa != fb) {
      return fa - fb;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareAsciiNoCase(a, b) == 0;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return text;
  }
  std::size_t cut = maxBytes;
  // text[cut] is the first byte left out; step back while it continues a
  // character that started inside the kept part.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    // With "a" plus the three bytes of U+20AC and maxBytes 3, cut steps from 3 to 2 to 1 and keeps
    // "a". If only continuation bytes lie before maxBytes, cut stops at 0 and the view is empty.
    --cut;
  }
  return text.substr(0, cut);
}
