// The applications table of OVMONITOR-MIB (ovAppTable) and the
// notifications its changes raise.
//
// One row per logged-in connection, numbered from 1 in login order
// (ovAppIndex), holding the latest values its agent reported; the row goes
// when the connection ends. Raised into a TSvcTrapQueue, each with the row's
// values as its objects:
//   ovAppStatusChanged    on the alert "ovAppStatusEvent"
//   ovAppExceptionRaised  on the alert "ovAppExceptionEvent"
//   ovAppLost             when the connection ends and the last status was
//                         not 3 (left normal operation)
//   ovAppSilent           when an application that sent heartbeats sends none
//                         for three of its observed periods (the time between
//                         its last two heartbeats), and at least 15 s; once,
//                         until a heartbeat comes again
//
// Times are milliseconds of a monotonic clock, passed in by the caller, so
// that tests drive them; sysUpTime counts from `startMs`.
//
// Threads: one (the service's loop); no locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "monitorsvc/ovSvcMib.h"
#include "monitorsvc/ovSvcTrapQueue.h"

inline constexpr uint64_t kSilentPeriods = 3;
inline constexpr uint64_t kMinSilentMs = 15000;

struct TSvcAppRow {
  std::string InstanceName;  // from the login, e.g. "ovAgentDemo(1234)"
  std::string Name;
  std::string Version;
  std::string Filename;
  uint32_t ProcessId = 0;
  std::string Supplier;
  int32_t Status = 0;      // 0 until a status code 0..255 arrived
  uint32_t Heartbeat = 0;  // the application's own up time, hundredths of a second
  std::string LastException;
  std::string Connected;     // DateAndTime octets (UTC)
  uint64_t HeartbeatMs = 0;  // when the last heartbeat arrived; 0: none yet
  uint64_t PreviousHeartbeatMs = 0;
  bool Silent = false;
};

class TSvcAppRows {
 public:
  TSvcAppRows(TSvcTrapQueue& queue, uint64_t startMs) : Queue_(queue), StartMs_(startMs) {}

  // A connection logged in as `instance`; `wallClock` is when, for
  // ovAppConnected.
  void LoggedIn(int64_t connection, const std::string& instance, uint64_t nowMs,
                std::chrono::system_clock::time_point wallClock);
  // A variable of a logged-in connection; unknown variables are ignored.
  void Variable(int64_t connection, const std::string& name, const std::string& value,
                uint64_t nowMs);
  void Alert(int64_t connection, const std::string& name, uint64_t nowMs);
  void Closed(int64_t connection, uint64_t nowMs);

  // Raises ovAppSilent for every row whose heartbeats stopped by `nowMs`.
  void CheckSilence(uint64_t nowMs);
  // When the next CheckSilence can raise something; nullopt: nothing pending.
  std::optional<uint64_t> NextSilenceCheck() const;

  // sysUpTime at `nowMs`, in hundredths of a second (wraps like TimeTicks).
  uint32_t UpTime(uint64_t nowMs) const;
  // Rows by ovAppIndex.
  const std::map<uint32_t, TSvcAppRow>& Rows() const { return Rows_; }
  // The value of one column of a row.
  TSnmpValue Value(const TSvcAppRow& row, TOvAppColumn column) const;

 private:
  TSvcAppRow* Find(int64_t connection, uint32_t* index = nullptr);
  void Raise(const TSnmpOid& trap, uint32_t index, const TSvcAppRow& row, uint64_t nowMs);

  TSvcTrapQueue& Queue_;
  uint64_t StartMs_;
  uint32_t NextIndex_ = 1;
  std::map<int64_t, uint32_t> Indexes_;  // connection → ovAppIndex
  std::map<uint32_t, TSvcAppRow> Rows_;
};

// DateAndTime (SNMPv2-TC) of a time, in UTC: 11 octets.
std::string DateAndTimeOctets(std::chrono::system_clock::time_point time);
