/*
 * Checks variable names against the XML 1.0 name rules and builds the status and alert packets
 * through the client. IsValidXmlName first tries a quick path for names made only of ASCII name
 * characters. Any other name goes through a full scan that joins surrogate pairs into code points
 * before testing them against the start and name ranges.
 */
#include "agent/ovMonitorMessages.h"

#include "net/hvXMLPacket.h"

namespace {

bool IsNameStart(char32_t c) {
  return c == U':' || (c >= U'A' && c <= U'Z') || c == U'_' || (c >= U'a' && c <= U'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsAsciiNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u':' || c == u'-' || c == u'.';
}

}  // namespace

bool IsValidXmlName(std::u16string_view name) {
  if (name.empty()) {
    return false;
  }
  // Most names are ASCII letters and digits: settle those without the
  // ranges below.
  std::size_t i = 0;
  if (IsNameStart(name[0]) && name[0] < 0x80) {
    for (i = 1; i < name.size() && IsAsciiNameChar(name[i]); ++i) {
    }
    if (i == name.size()) {
      return true;
    }
  }
  // i is still 0 only when the quick path was skipped, as with a leading '1' or a non-ASCII first
  // character. The first character is then tested as a name start.
  bool first = i == 0;
  for (; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) {
        return false;
      }
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which falls in the 0x10000 to
      // 0xEFFFF start range.
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A low surrogate with no high surrogate before it.
      return false;
    }
    if (first ? !IsNameStart(c) : !IsNameChar(c)) {
      return false;
    }
    first = false;
  }
  return true;
}

std::unique_ptr<TXMLPacket> BuildAlertPacket(TXMLClient& client, std::u16string_view eventName) {
  return client.NewPacket(u"alert", eventName);
}

std::unique_ptr<TXMLPacket> BuildStatusPacket(TXMLClient& client, std::u16string_view name,
                                              std::u16string_view value) {
  auto packet = client.NewPacket(u"status", u"");
  packet->Xml.WriteValue(name, value, 0);
  return packet;
}
