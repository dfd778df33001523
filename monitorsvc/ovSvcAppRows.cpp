/*
 * Keeps one table row per logged-in connection, filled from the variables its agent reports, and
 * turns alerts, connection ends and stopped heartbeats into notifications pushed onto the trap
 * queue. LoggedIn creates a row and maps the connection to a fresh index. Variable, Alert and
 * Closed look the row up through that map and do nothing for a connection that has none. Every
 * notification carries each column's value, from Value, as it is at the moment the notification is
 * raised. Silence is judged from the arrival times of the last two heartbeats, and the service
 * loop asks NextSilenceCheck when to call CheckSilence next.
 */
#include "monitorsvc/ovSvcAppRows.h"

#include <ctime>
#include <limits>

#include "platform/text/ovText.h"

namespace {

// A whole decimal number within [0, max], else nullopt.
std::optional<uint64_t> Decimal(std::string_view text, uint64_t max) {
  // Twenty digits is the most a 64-bit value can have, so longer text and empty text fail before
  // any arithmetic.
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    // A sign, a space or any other non-digit rejects the whole text, so "-1" gives nullopt.
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    // The check against max after every digit keeps value at most max, so for the maxima used here
    // the next value*10+9 stays far inside 64 bits.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) {
      return std::nullopt;
    }
  }
  return value;
}

uint32_t Unsigned32(std::string_view text) {
  // Unparsable or out-of-range text becomes 0; for example "4294967296" exceeds the 32-bit maximum
  // and yields 0.
  return static_cast<uint32_t>(Decimal(text, std::numeric_limits<uint32_t>::max()).value_or(0));
}

}  // namespace

std::string DateAndTimeOctets(std::chrono::system_clock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Only whole seconds go to gmtime_r; the millisecond remainder is kept in ms for the tenths
  // octet.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  const int year = parts.tm_year + 1900;
  // The layout is the year as two big-endian octets (2025 gives 7 and 233), then month 1..12, day,
  // hour, minute, second and tenths of a second, then '+' with a zero hour and minute offset
  // because the time is UTC.
  const char octets[11] = {static_cast<char>(year >> 8),
                           static_cast<char>(year & 0xFF),
                           static_cast<char>(parts.tm_mon + 1),
                           static_cast<char>(parts.tm_mday),
                           static_cast<char>(parts.tm_hour),
                           static_cast<char>(parts.tm_min),
                           static_cast<char>(parts.tm_sec),
                           static_cast<char>((ms % 1000) / 100),
                           '+',
                           0,
                           0};
  // The explicit length keeps the embedded zero octets, where a C-string constructor would stop at
  // the first one.
  return std::string(octets, sizeof octets);
}

uint32_t TSvcAppRows::UpTime(uint64_t nowMs) const {
  // This counts hundredths of a second since the table's start. For example, 2500 ms with StartMs_
  // 1000 gives 150. The cast drops the bits above 32, so the value wraps.
  return static_cast<uint32_t>((nowMs - StartMs_) / 10);
}

TSvcAppRow* TSvcAppRows::Find(int64_t connection, uint32_t* index) {
  const auto it = Indexes_.find(connection);
  if (it == Indexes_.end()) {
    return nullptr;
  }
  if (index != nullptr) {
    *index = it->second;
  }
  // The pointer points into Rows_ and stays valid until that row is erased. Indexes_ and Rows_ are
  // always changed together, so at() finds the index.
  return &Rows_.at(it->second);
}

void TSvcAppRows::LoggedIn(int64_t connection, const std::string& instance, uint64_t,
                           std::chrono::system_clock::time_point wallClock) {
  // A second login on the same connection keeps the existing row and its index unchanged.
  if (Indexes_.count(connection) != 0) {
    return;
  }
  // Skip 0 and numbers still in use after the counter wrapped.
  while (NextIndex_ == 0 || Rows_.count(NextIndex_) != 0) {
    ++NextIndex_;
  }
  // Indices only grow, so a number freed by Closed is not handed out again until the counter
  // wraps.
  const uint32_t index = NextIndex_++;
  TSvcAppRow row;
  row.InstanceName = CutText(instance);
  row.Connected = DateAndTimeOctets(wallClock);
  Rows_.emplace(index, std::move(row));
  Indexes_.emplace(connection, index);
}

void TSvcAppRows::Variable(int64_t connection, const std::string& name, const std::string& value,
                           uint64_t nowMs) {
  TSvcAppRow* row = Find(connection);
  if (row == nullptr) {
    return;
  }
  // Names compare without case, so "OVAPPSTATUS" updates Status.
  const auto is = [&](std::string_view variable) { return SameAsciiNoCase(name, variable); };
  if (is("ovAppName")) {
    row->Name = CutText(value);
  } else if (is("ovAppVersion")) {
    row->Version = CutText(value);
  } else if (is("ovAppFilename")) {
    row->Filename = CutText(value);
  } else if (is("ovAppProcessId")) {
    row->ProcessId = Unsigned32(value);
  } else if (is("ovAppSupplier")) {
    row->Supplier = CutText(value);
  } else if (is("ovAppStatus")) {
    // Only 0..255 is accepted; anything else, including empty text, sets Status to 0.
    row->Status = static_cast<int32_t>(Decimal(value, 255).value_or(0));
  } else if (is("ovAppLastException")) {
    row->LastException = CutText(value);
  } else if (is("ovAppHeartbeat")) {
    row->Heartbeat = Unsigned32(value);
    // Shifting the last arrival into PreviousHeartbeatMs gives SilentAt its observed period, and
    // clearing Silent lets the row be reported silent again later.
    row->PreviousHeartbeatMs = row->HeartbeatMs;
    row->HeartbeatMs = nowMs;
    row->Silent = false;
  }
}

void TSvcAppRows::Raise(const TSnmpOid& trap, uint32_t index, const TSvcAppRow& row,
                        uint64_t nowMs) {
  TSvcNotification notification;
  notification.Trap = trap;
  notification.UpTime = UpTime(nowMs);
  // Adds one object per column from the first to the last, in column order, each named by its
  // column and the row index.
  for (uint32_t column = kOvFirstColumn; column <= kOvLastColumn; ++column) {
    const auto id = static_cast<TOvAppColumn>(column);
    notification.Objects.push_back({AppColumnOid(id, index), Value(row, id)});
  }
  Queue_.Push(std::move(notification));
}

void TSvcAppRows::Alert(int64_t connection, const std::string& name, uint64_t nowMs) {
  uint32_t index = 0;
  const TSvcAppRow* row = Find(connection, &index);
  if (row == nullptr) {
    return;
  }
  // Any other alert name raises nothing.
  if (SameAsciiNoCase(name, "ovAppStatusEvent")) {
    Raise(kOvAppStatusChanged, index, *row, nowMs);
  } else if (SameAsciiNoCase(name, "ovAppExceptionEvent")) {
    Raise(kOvAppExceptionRaised, index, *row, nowMs);
  }
}

void TSvcAppRows::Closed(int64_t connection, uint64_t nowMs) {
  uint32_t index = 0;
  const TSvcAppRow* row = Find(connection, &index);
  if (row == nullptr) {
    return;
  }
  // Status 3 marks an application that left normal operation, so its end is not raised as a loss.
  if (row->Status != 3) {
    // Raised before the erase, because row points into Rows_.
    Raise(kOvAppLost, index, *row, nowMs);
  }
  Rows_.erase(index);
  Indexes_.erase(connection);
}

namespace {

// When a row counts as silent; nullopt while it has no observed period.
std::optional<uint64_t> SilentAt(const TSvcAppRow& row) {
  // A row has no due time while it is already reported silent or before its second heartbeat.
  if (row.Silent || row.PreviousHeartbeatMs == 0) {
    return std::nullopt;
  }
  const uint64_t period = row.HeartbeatMs - row.PreviousHeartbeatMs;
  // For example, heartbeats at 2000 and 4000 give a period of 2000. Three periods make 6000, which
  // is under the 15 s floor, so the row is due at 4000 + 15000 = 19000.
  return row.HeartbeatMs + std::max(kSilentPeriods * period, kMinSilentMs);
}

}  // namespace

void TSvcAppRows::CheckSilence(uint64_t nowMs) {
  for (auto& [index, row] : Rows_) {
    const auto due = SilentAt(row);
    if (due && *due <= nowMs) {
      // Silent is set before raising, so later calls raise nothing for this row until a heartbeat
      // clears it.
      row.Silent = true;
      Raise(kOvAppSilent, index, row, nowMs);
    }
  }
}

std::optional<uint64_t> TSvcAppRows::NextSilenceCheck() const {
  std::optional<uint64_t> next;
  for (const auto& [index, row] : Rows_) {
    const auto due = SilentAt(row);
    // Keeps the earliest due time across all rows; it may already be past when returned.
    if (due && (!next || *due < *next)) {
      next = due;
    }
  }
  return next;
}

TSnmpValue TSvcAppRows::Value(const TSvcAppRow& row, TOvAppColumn column) const {
  switch (column) {
    case TOvAppColumn::InstanceName:
      return TSnmpValue::Text(row.InstanceName);
    case TOvAppColumn::Name:
      return TSnmpValue::Text(row.Name);
    case TOvAppColumn::Version:
      return TSnmpValue::Text(row.Version);
    case TOvAppColumn::Filename:
      return TSnmpValue::Text(row.Filename);
    case TOvAppColumn::ProcessId:
      return TSnmpValue::Gauge(row.ProcessId);
    case TOvAppColumn::Supplier:
      return TSnmpValue::Text(row.Supplier);
    case TOvAppColumn::Status:
      return TSnmpValue::Integer(row.Status);
    case TOvAppColumn::Heartbeat:
      return TSnmpValue::Ticks(row.Heartbeat);
    case TOvAppColumn::LastException:
      return TSnmpValue::Text(row.LastException);
    case TOvAppColumn::Connected:
      return TSnmpValue::Text(row.Connected);
    case TOvAppColumn::HeartbeatTime:
      return TSnmpValue::Ticks(row.HeartbeatMs == 0 ? 0 : UpTime(row.HeartbeatMs));
  }
  // Reached only for a column value outside the enumerators handled above.
  return TSnmpValue::Exception(TSnmpType::NoSuchObject);
}
