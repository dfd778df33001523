#include "agent/ovMonitorMessages.h"

#include "net/hvXMLPacket.h"
#include "platform/text/ovText.h"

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

}  // namespace

bool IsValidXmlName(std::u16string_view name) {
  if (name.empty()) {
    return false;
  }
  bool first = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) {
        return false;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (first ? !IsNameStart(c) : !IsNameChar(c)) {
      return false;
    }
    first = false;
  }
  return true;
}

std::unique_ptr<TXMLPacket> TMonitorAlert::BuildPacket(TXMLClient& client) const {
  return client.NewPacket(u"alert", Utf8ToWide(EventName));
}

std::unique_ptr<TXMLPacket> TMonitorStatus::BuildPacket(TXMLClient& client) const {
  auto packet = client.NewPacket(u"status", u"");
  packet->Xml.WriteValue(Utf8ToWide(Name), Utf8ToWide(Value), 0);
  return packet;
}
