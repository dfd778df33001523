// What the service's SNMP agent serves, read-only: the system group of
// SNMPv2-MIB, the scalars of OVMONITOR-MIB and its ovAppTable, in
// lexicographic order; and the answers to GET, GETNEXT and GETBULK over
// them (RFC 3416), without any SNMP library.
//
// Threads: one (the service's loop); it reads the rows and counters it was
// given at each call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitorsvc/ovSvcAppRows.h"
#include "monitorsvc/ovSvcMib.h"

struct TSvcSystemInfo {
  std::string Descr;  // sysDescr
  std::string Name;   // sysName
  std::string Contact;
  std::string Location;
};

// The counters of the MIB's scalars, read at each request.
struct TSvcTrapCounters {
  uint64_t Sent = 0;
  uint64_t Dropped = 0;
};

enum class TSnmpCommand { Get, GetNext, GetBulk };

struct TSnmpRequest {
  TSnmpCommand Command = TSnmpCommand::Get;
  int64_t NonRepeaters = 0;    // GetBulk only
  int64_t MaxRepetitions = 0;  // GetBulk only
  std::vector<TSnmpOid> Oids;
};

// Bounds on one GETBULK answer: a peer asking for a million repetitions gets
// what fits, and walks on with its next request.
inline constexpr std::size_t kMaxBulkVarBinds = 512;
inline constexpr std::size_t kMaxBulkBytes = 1400;

class TSvcMibView {
 public:
  // `nowMs` gives the current time of the rows' clock; `counters` the trap
  // counters. Both are called at each request.
  TSvcMibView(const TSvcAppRows& rows, TSvcSystemInfo system, std::function<uint64_t()> nowMs,
              std::function<TSvcTrapCounters()> counters);
  TSvcMibView(const TSvcMibView&) = delete;
  TSvcMibView& operator=(const TSvcMibView&) = delete;

  // The variable bindings of the answer, in request order (GETBULK: the
  // non-repeaters, then the repetitions row by row, cut to the bounds above).
  std::vector<TSnmpVarBind> Answer(const TSnmpRequest& request) const;

  // The value at exactly `oid`: noSuchObject or noSuchInstance when none.
  TSnmpValue Get(const TSnmpOid& oid) const;
  // The first object after `oid`, or nullopt at the end of the view.
  std::optional<TSnmpVarBind> Next(const TSnmpOid& oid) const;

 private:
  struct TScalar {
    TSnmpOid Object;  // without the instance .0
    std::function<TSnmpValue()> Value;
  };
  std::optional<TSnmpVarBind> NextInTable(const TSnmpOid& oid) const;
  TSnmpVarBind Cell(uint32_t column, uint32_t index, const TSvcAppRow& row) const;

  const TSvcAppRows& Rows_;
  std::vector<TScalar> Scalars_;  // in OID order
};

// Rough encoded size of a variable binding, for the GETBULK byte bound.
std::size_t EstimatedSize(const TSnmpVarBind& bind);
