// OVMONITOR-MIB (monitorsvc/OVMONITOR-MIB.txt) as the service's code sees
// it: the object identifiers it serves and sends, and SNMP values without
// any SNMP library, so that the table, the notifications and the agent's
// request logic test on their own.
//
// The enterprise arc 1.3.6.1.4.1.32473 is the one set aside for
// documentation; a deployment that registers its own number changes
// kOvEnterprise here and in the MIB file, nothing else.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using TSnmpOid = std::vector<uint32_t>;

// The SNMPv2c value kinds the service uses, plus the three exceptions of a
// response. The names follow the SMIv2 base types.
enum class TSnmpType {
  Integer32,
  OctetString,
  ObjectId,
  Counter32,
  Gauge32,  // also Unsigned32: same encoding
  TimeTicks,
  NoSuchObject,
  NoSuchInstance,
  EndOfMibView,
};

struct TSnmpValue {
  TSnmpType Type = TSnmpType::NoSuchObject;
  int64_t Number = 0;  // Integer32, Counter32, Gauge32, TimeTicks
  std::string Bytes;   // OctetString
  TSnmpOid Oid;        // ObjectId

  static TSnmpValue Integer(int32_t value) { return {TSnmpType::Integer32, value, {}, {}}; }
  static TSnmpValue Gauge(uint32_t value) { return {TSnmpType::Gauge32, value, {}, {}}; }
  static TSnmpValue Counter(uint32_t value) { return {TSnmpType::Counter32, value, {}, {}}; }
  static TSnmpValue Ticks(uint32_t value) { return {TSnmpType::TimeTicks, value, {}, {}}; }
  static TSnmpValue Text(std::string value) {
    return {TSnmpType::OctetString, 0, std::move(value), {}};
  }
  static TSnmpValue Id(TSnmpOid value) { return {TSnmpType::ObjectId, 0, {}, std::move(value)}; }
  static TSnmpValue Exception(TSnmpType type) { return {type, 0, {}, {}}; }

  bool operator==(const TSnmpValue&) const = default;
};

struct TSnmpVarBind {
  TSnmpOid Oid;
  TSnmpValue Value;
  bool operator==(const TSnmpVarBind&) const = default;
};

// `prefix` followed by `arcs`.
TSnmpOid OidOf(const TSnmpOid& prefix, std::initializer_list<uint32_t> arcs);
// Dotted text without a leading dot: "1.3.6.1".
std::string OidText(const TSnmpOid& oid);
// True when `oid` starts with `prefix` (or equals it).
bool OidStartsWith(const TSnmpOid& oid, const TSnmpOid& prefix);

// --- Standard objects (SNMPv2-MIB) the service serves or sends. ---
inline const TSnmpOid kSystemGroup = {1, 3, 6, 1, 2, 1, 1};
inline const TSnmpOid kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1};
inline const TSnmpOid kSysObjectId = {1, 3, 6, 1, 2, 1, 1, 2};
inline const TSnmpOid kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3};
inline const TSnmpOid kSysContact = {1, 3, 6, 1, 2, 1, 1, 4};
inline const TSnmpOid kSysName = {1, 3, 6, 1, 2, 1, 1, 5};
inline const TSnmpOid kSysLocation = {1, 3, 6, 1, 2, 1, 1, 6};
inline const TSnmpOid kSysServices = {1, 3, 6, 1, 2, 1, 1, 7};
inline const TSnmpOid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1};

// --- OVMONITOR-MIB. ---
inline const TSnmpOid kOvEnterprise = {1, 3, 6, 1, 4, 1, 32473};
inline const TSnmpOid kOvMonitorMib = OidOf(kOvEnterprise, {1});
inline const TSnmpOid kOvNotifications = OidOf(kOvMonitorMib, {0});
inline const TSnmpOid kOvObjects = OidOf(kOvMonitorMib, {1});
inline const TSnmpOid kOvProductId = OidOf(kOvMonitorMib, {3, 1});  // sysObjectID

inline const TSnmpOid kOvAppCount = OidOf(kOvObjects, {1});
inline const TSnmpOid kOvTrapsSent = OidOf(kOvObjects, {2});
inline const TSnmpOid kOvTrapsDropped = OidOf(kOvObjects, {3});
inline const TSnmpOid kOvAppEntry = OidOf(kOvObjects, {4, 1});

// Columns of ovAppEntry; the row index is ovAppIndex (not accessible).
enum class TOvAppColumn : uint32_t {
  InstanceName = 2,
  Name = 3,
  Version = 4,
  Filename = 5,
  ProcessId = 6,
  Supplier = 7,
  Status = 8,
  Heartbeat = 9,
  LastException = 10,
  Connected = 11,
  HeartbeatTime = 12,
};
inline constexpr uint32_t kOvFirstColumn = 2;
inline constexpr uint32_t kOvLastColumn = 12;

// ovAppEntry.<column>.<index>
TSnmpOid AppColumnOid(TOvAppColumn column, uint32_t index);

inline const TSnmpOid kOvAppStatusChanged = OidOf(kOvNotifications, {1});
inline const TSnmpOid kOvAppExceptionRaised = OidOf(kOvNotifications, {2});
inline const TSnmpOid kOvAppLost = OidOf(kOvNotifications, {3});
inline const TSnmpOid kOvAppSilent = OidOf(kOvNotifications, {4});
inline const TSnmpOid kOvMonitorStarted = OidOf(kOvNotifications, {5});

// Longest text the table holds in a column; longer peer texts are cut at a
// UTF-8 character boundary, so a peer cannot make a trap overflow a datagram.
inline constexpr std::size_t kOvMaxText = 255;
std::string CutText(std::string_view text, std::size_t max = kOvMaxText);
