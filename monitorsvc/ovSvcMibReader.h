// A reader of SMIv2 module text, enough for the tests to check what the
// service sends and serves against OVMONITOR-MIB: no tool here can load an
// enterprise MIB (Debian's main archive has no IETF base modules), so the
// tests read the file themselves.
//
// It knows the definitions this module uses: OBJECT IDENTIFIER assignments,
// MODULE-IDENTITY, OBJECT-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, the
// conformance macros and TEXTUAL-CONVENTION, and the imported names from
// SNMPv2-SMI and SNMPv2-TC that it needs (enterprises, DisplayString,
// DateAndTime, TimeStamp). Test support only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitorsvc/ovSvcMib.h"

struct TMibObject {
  std::string Name;
  std::string Macro;  // "OBJECT-TYPE", "NOTIFICATION-TYPE", "OBJECT IDENTIFIER", ...
  TSnmpOid Oid;
  std::optional<TSnmpType> Type;     // OBJECT-TYPE of a scalar or column: its base type
  std::string Syntax;                // OBJECT-TYPE: the syntax as written, first word
  std::string Access;                // OBJECT-TYPE: MAX-ACCESS
  std::vector<std::string> Objects;  // NOTIFICATION-TYPE: OBJECTS, in order
};

class TMibReader {
 public:
  // Reads one module; false with Error() set when a definition cannot be
  // parsed or an OID not resolved.
  bool Read(const std::string& text);
  const std::string& Error() const { return Error_; }

  const TMibObject* Find(const std::string& name) const;
  // The accessible object an instance belongs to (a scalar's .0 or a
  // column's row), or nullptr when the MIB declares none.
  const TMibObject* ObjectOfInstance(const TSnmpOid& instance) const;
  const std::map<std::string, TMibObject>& Objects() const { return Objects_; }

 private:
  std::map<std::string, TMibObject> Objects_;
  std::map<std::string, TSnmpType> Conventions_;  // textual conventions by name
  std::string Error_;
};

// The base type a snmpwalk or snmptrapd line shows ("STRING", "Gauge32",
// "Timeticks", ...; an empty string shows no type), or nullopt when unknown.
std::optional<TSnmpType> TypeOfNetSnmpText(const std::string& typeWord);
