/*
 * Answers read-only SNMP GET, GETNEXT and GETBULK over an ordered list of scalars and the
 * application table's rows. The constructor builds Scalars_ as pairs of an object OID and a
 * callback, so every request reads fresh uptime, row count and trap counters. Get matches a scalar
 * prefix first, then the table's column and index. Next takes the first scalar instance after the
 * OID, asks NextInTable for the first cell after it, and keeps the smaller of the two. Answer
 * dispatches on the command and, for GETBULK, advances one cursor per repeater through Next within
 * the binding and byte bounds.
 */
#include "monitorsvc/ovSvcMibView.h"

#include <algorithm>

namespace {

// A scalar's only instance is its object OID with one more arc, 0.
TSnmpOid Instance(const TSnmpOid& object) {
  return OidOf(object, {0});
}

// sysServices: application layer (64) and end-to-end (8).
constexpr int32_t kSysServicesValue = 72;

}  // namespace

// Keeps only a reference to `rows`, so the rows must outlive the view. Text values go through
// CutText once, here; everything else is produced by a callback at each request.
TSvcMibView::TSvcMibView(const TSvcAppRows& rows, TSvcSystemInfo system,
                         std::function<uint64_t()> nowMs,
                         std::function<TSvcTrapCounters()> counters)
    : Rows_(rows) {
  // The cut string is captured by value, so `system` is not needed after construction.
  const auto text = [](std::string value) {
    return [value = CutText(value)] { return TSnmpValue::Text(value); };
  };
  // Entries must stay in OID order: Next stops at the first instance that sorts after the request.
  // The counters are narrowed to 32 bits by static_cast, which keeps the low bits, so 2^32 + 5
  // reads as 5.
  Scalars_ = {
      {kSysDescr, text(system.Descr)},
      {kSysObjectId, [] { return TSnmpValue::Id(kOvProductId); }},
      {kSysUpTime, [this, nowMs] { return TSnmpValue::Ticks(Rows_.UpTime(nowMs())); }},
      {kSysContact, text(system.Contact)},
      {kSysName, text(system.Name)},
      {kSysLocation, text(system.Location)},
      {kSysServices, [] { return TSnmpValue::Integer(kSysServicesValue); }},
      {kOvAppCount,
       [this] { return TSnmpValue::Gauge(static_cast<uint32_t>(Rows_.Rows().size())); }},
      {kOvTrapsSent,
       [counters] { return TSnmpValue::Counter(static_cast<uint32_t>(counters().Sent)); }},
      {kOvTrapsDropped,
       [counters] { return TSnmpValue::Counter(static_cast<uint32_t>(counters().Dropped)); }},
  };
}

// Callers check that `column` lies in kOvFirstColumn..kOvLastColumn before the cast.
TSnmpVarBind TSvcMibView::Cell(uint32_t column, uint32_t index, const TSvcAppRow& row) const {
  const auto id = static_cast<TOvAppColumn>(column);
  return {AppColumnOid(id, index), Rows_.Value(row, id)};
}

// A scalar matches by prefix: only object.0 yields the value, while the bare object, object.1 or
// object.0.7 yield noSuchInstance. In the table, an unknown column is noSuchObject, and a known
// column with the wrong length or a missing row is noSuchInstance.
TSnmpValue TSvcMibView::Get(const TSnmpOid& oid) const {
  for (const TScalar& scalar : Scalars_) {
    if (OidStartsWith(oid, scalar.Object)) {
      return oid.size() == scalar.Object.size() + 1 && oid.back() == 0
                 ? scalar.Value()
                 : TSnmpValue::Exception(TSnmpType::NoSuchInstance);
    }
  }
  // The entry OID alone, with no column arc, names no object.
  if (!OidStartsWith(oid, kOvAppEntry) || oid.size() <= kOvAppEntry.size()) {
    return TSnmpValue::Exception(TSnmpType::NoSuchObject);
  }
  const uint32_t column = oid[kOvAppEntry.size()];
  if (column < kOvFirstColumn || column > kOvLastColumn) {
    return TSnmpValue::Exception(TSnmpType::NoSuchObject);
  }
  // Only entry.column.index names a cell; entry.column.3.1 has one arc too many and falls through
  // to noSuchInstance.
  if (oid.size() == kOvAppEntry.size() + 2) {
    const auto row = Rows_.Rows().find(oid.back());
    if (row != Rows_.Rows().end()) {
      return Cell(column, row->first, row->second).Value;
    }
  }
  return TSnmpValue::Exception(TSnmpType::NoSuchInstance);
}

// The table is walked column-major, with every row of column c before column c+1. An empty table
// has no cells at all. `first` gives a column's lowest row, or nullopt once the column is past the
// last one.
std::optional<TSnmpVarBind> TSvcMibView::NextInTable(const TSnmpOid& oid) const {
  const auto& rows = Rows_.Rows();
  if (rows.empty()) {
    return std::nullopt;
  }
  const auto first = [&](uint32_t column) -> std::optional<TSnmpVarBind> {
    if (column > kOvLastColumn) {
      return std::nullopt;
    }
    return Cell(column, rows.begin()->first, rows.begin()->second);
  };
  if (!OidStartsWith(oid, kOvAppEntry)) {
    // An OID outside the entry either sorts before the whole table, giving its first cell, or
    // after it, giving nothing.
    return oid < kOvAppEntry ? first(kOvFirstColumn) : std::nullopt;
  }
  if (oid.size() == kOvAppEntry.size()) {
    return first(kOvFirstColumn);
  }
  const uint32_t column = oid[kOvAppEntry.size()];
  // Columns below the first, such as the index column 1, lead to the first cell.
  if (column < kOvFirstColumn) {
    return first(kOvFirstColumn);
  }
  if (column > kOvLastColumn) {
    return std::nullopt;
  }
  // entry.c sorts before every entry.c.index, so the answer is column c's first row.
  if (oid.size() == kOvAppEntry.size() + 1) {
    return first(column);
  }
  // Rows after the index part: .c.i sorts after .c.j.<more> exactly when i > j.
  const auto row = rows.upper_bound(oid[kOvAppEntry.size() + 1]);
  if (row != rows.end()) {
    return Cell(column, row->first, row->second);
  }
  // With no higher row left in this column, the walk continues at the next column's first row, or
  // ends after the last column.
  return first(column + 1);
}

// Example: from the sysName object itself, sysName.0 is the first instance greater than it. Any
// table cell sorts after every scalar, so it is chosen only when no scalar qualifies.
std::optional<TSnmpVarBind> TSvcMibView::Next(const TSnmpOid& oid) const {
  std::optional<TSnmpVarBind> best;
  for (const TScalar& scalar : Scalars_) {
    TSnmpOid instance = Instance(scalar.Object);
    if (instance > oid) {
      best = TSnmpVarBind{std::move(instance), scalar.Value()};
      // Scalars_ is sorted, so the first instance greater than `oid` is the smallest such
      // instance.
      break;  // scalars are in order
    }
  }
  auto cell = NextInTable(oid);
  if (cell && (!best || cell->Oid < best->Oid)) {
    return cell;
  }
  return best;
}

// Example: a 10-arc name with a 4-byte text value gives 12 + 50 + 4 + 0 + 5 = 71.
std::size_t EstimatedSize(const TSnmpVarBind& bind) {
  // Tag and length bytes of the binding, the name and the value, plus up to
  // five bytes per arc.
  std::size_t size = 12 + bind.Oid.size() * 5;
  size += bind.Value.Bytes.size() + bind.Value.Oid.size() * 5 + 5;
  return size;
}

// GET and GETNEXT answer each OID in request order, placing exceptions in the value. GETBULK
// counts the non-repeaters against the byte bound too.
std::vector<TSnmpVarBind> TSvcMibView::Answer(const TSnmpRequest& request) const {
  std::vector<TSnmpVarBind> answer;
  // When nothing follows, the binding keeps the requested OID with endOfMibView, so a cursor that
  // has ended stays where it is.
  const auto next = [&](const TSnmpOid& oid) {
    auto found = Next(oid);
    return found ? std::move(*found)
                 : TSnmpVarBind{oid, TSnmpValue::Exception(TSnmpType::EndOfMibView)};
  };
  if (request.Command == TSnmpCommand::Get) {
    for (const TSnmpOid& oid : request.Oids) {
      answer.push_back({oid, Get(oid)});
    }
    return answer;
  }
  if (request.Command == TSnmpCommand::GetNext) {
    for (const TSnmpOid& oid : request.Oids) {
      answer.push_back(next(oid));
    }
    return answer;
  }
  // NonRepeaters is clamped to 0..count and MaxRepetitions is floored at 0. Example: 5
  // non-repeaters with 2 OIDs gives 2 non-repeaters and no cursors.
  const std::size_t count = request.Oids.size();
  const std::size_t nonRepeaters =
      static_cast<std::size_t>(std::clamp<int64_t>(request.NonRepeaters, 0, count));
  const int64_t repetitions = std::max<int64_t>(request.MaxRepetitions, 0);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < nonRepeaters; ++i) {
    answer.push_back(next(request.Oids[i]));
    bytes += EstimatedSize(answer.back());
  }
  std::vector<TSnmpOid> cursors(request.Oids.begin() + static_cast<std::ptrdiff_t>(nonRepeaters),
                                request.Oids.end());
  // Each repetition advances every cursor to the OID it just returned.
  for (int64_t r = 0; r < repetitions && !cursors.empty(); ++r) {
    std::vector<TSnmpVarBind> row;
    std::size_t rowBytes = 0;
    bool allEnded = true;
    for (TSnmpOid& cursor : cursors) {
      row.push_back(next(cursor));
      rowBytes += EstimatedSize(row.back());
      allEnded = allEnded && row.back().Value.Type == TSnmpType::EndOfMibView;
      cursor = row.back().Oid;
    }
    // The first repetition always goes in, so every request makes progress.
    if (r > 0 &&
        (answer.size() + row.size() > kMaxBulkVarBinds || bytes + rowBytes > kMaxBulkBytes)) {
      // A row that does not fit is dropped whole, never cut in part.
      break;
    }
    answer.insert(answer.end(), row.begin(), row.end());
    bytes += rowBytes;
    // The row in which every cursor ended is kept, so the answer ends with endOfMibView bindings.
    if (allEnded) {
      break;
    }
  }
  return answer;
}
