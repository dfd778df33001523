/*
 * Builds and compares object identifiers for the service's MIB, renders them as dotted text, and
 * cuts peer text to the column length limit.
 */
#include "monitorsvc/ovSvcMib.h"

#include <algorithm>

#include "platform/text/ovText.h"

TSnmpOid OidOf(const TSnmpOid& prefix, std::initializer_list<uint32_t> arcs) {
  TSnmpOid oid = prefix;
  oid.insert(oid.end(), arcs.begin(), arcs.end());
  return oid;
}

std::string OidText(const TSnmpOid& oid) {
  std::string text;
  for (const uint32_t arc : oid) {
    if (!text.empty()) {
      text += '.';
    }
    text += std::to_string(arc);
  }
  return text;
}

bool OidStartsWith(const TSnmpOid& oid, const TSnmpOid& prefix) {
  return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

// For example, column Name (3) of row 1 yields ovAppEntry.3.1.
TSnmpOid AppColumnOid(TOvAppColumn column, uint32_t index) {
  return OidOf(kOvAppEntry, {static_cast<uint32_t>(column), index});
}

std::string CutText(std::string_view text, std::size_t max) {
  return std::string(Utf8Prefix(text, max));
}
