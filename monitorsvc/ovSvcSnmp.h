// The service's SNMP side, on Net-SNMP's library: a read-only SNMPv2c agent
// serving TSvcMibView on UDP, and SNMPv2c traps of the applications table's
// notifications to every trap target, in order.
//
//   TSvcSnmp snmp(options, output);
//   snmp.Open();                       // logs what is unavailable; never fails
//   TSvcSnmpOutput tee(output, snmp);  // sessions report through it
//   server.SetPollSource(&snmp);       // runs inside the server's loop
//
// Traps are paced (TrapsPerSecond, TrapBurst): a burst waits in the queue
// rather than overflowing the receivers' sockets, where lost traps would go
// uncounted.
//
// Threads: Net-SNMP's library is not thread-safe, so everything here runs on
// the service's loop thread: the sessions' reports land in the table and its
// bounded queue (TSvcTrapQueue) as they are handled, and the loop drains the
// queue and serves the agent's socket through TSvcPollSource. Trap sockets
// are non-blocking, so sending never stalls the loop; a send that would
// block counts as dropped.
//
// Agent: answers GET, GETNEXT and GETBULK of SNMPv2c requests that carry the
// read community; SET gets noAccess. Requests of other versions, with
// another community, or that do not parse are dropped unanswered, as
// Net-SNMP's own agent drops them.
//
// Targets: an empty host or a port outside 1..65535 is logged and skipped.
// Host names are resolved once at Open (IPv4, as everything here) and, for a
// target that did not resolve or whose send failed, again in the background
// at most every kResolveRetryMs; until then it is skipped and the others
// still get their traps.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitorsvc/ovSvcAppRows.h"
#include "monitorsvc/ovSvcMibView.h"
#include "monitorsvc/ovSvcPollSource.h"
#include "monitorsvc/ovSvcSession.h"
#include "monitorsvc/ovSvcSettings.h"
#include "monitorsvc/ovSvcTrapPacer.h"
#include "monitorsvc/ovSvcTrapQueue.h"

struct TSvcSnmpOptions {
  std::string AgentAddress = "127.0.0.1";
  int32_t AgentPort = 161;
  std::string ReadCommunity = "public";
  std::string TrapCommunity = "public";
  std::vector<TSvcTrapTarget> Targets;
  TSvcSystemInfo System;
  // Notifications waiting to be sent: a burst of 10,000 alerts fits.
  std::size_t QueueBound = 10000;
  // Notifications sent per second (to every target), 0: no limit; and how
  // many may go at once. See TSvcTrapPacer.
  uint32_t TrapsPerSecond = 1000;
  uint32_t TrapBurst = 50;
};

inline constexpr uint64_t kResolveRetryMs = 30000;
// Traps sent per loop wake-up before the loop serves connections again.
inline constexpr std::size_t kTrapsPerWake = 256;

class TSvcSnmp : public TSvcPollSource {
 public:
  TSvcSnmp(TSvcSnmpOptions options, TSvcOutput& output);
  ~TSvcSnmp() override;
  TSvcSnmp(const TSvcSnmp&) = delete;
  TSvcSnmp& operator=(const TSvcSnmp&) = delete;

  // Opens the agent and the trap targets and queues ovMonitorStarted. What
  // cannot be opened is logged and left out; the service goes on without it.
  void Open();
  bool AgentAvailable() const { return Agent_ != nullptr; }
  // "SNMP agent on udp:127.0.0.1:161" or "SNMP agent unavailable: <why>".
  const std::string& AgentText() const { return AgentText_; }

  TSvcAppRows& Rows() { return Rows_; }
  TSvcTrapCounters Counters() const;
  // Milliseconds of the monotonic clock that the table and sysUpTime use.
  static uint64_t NowMs();

  void PreparePoll(std::vector<pollfd>& polls, int& timeoutMs) override;
  void HandlePoll(const pollfd* polls, std::size_t count) override;

 private:
  struct TTarget;

  // Net-SNMP's callback for the agent's session.
  static int OnAgentMessage(int operation, struct snmp_session* session, int requestId,
                            struct snmp_pdu* pdu, void* self);
  void HandleRequest(struct snmp_pdu* pdu);

  void OpenAgent();
  void AddTarget(const TSvcTrapTarget& config, uint64_t nowMs);
  void OpenTarget(TTarget& target, const std::string& address);
  // Logs `text` about a target and reports its state as an event.
  void ReportTarget(const std::string& name, const char* state, const std::string& text);
  void StartResolve(TTarget& target, uint64_t nowMs);
  void CheckResolve(TTarget& target, uint64_t nowMs);
  void SendQueued();
  void Send(const TSvcNotification& notification);
  void Log(const std::string& line);

  TSvcSnmpOptions Options_;
  TSvcOutput& Output_;
  TSvcTrapQueue Queue_;
  TSvcTrapPacer Pacer_;
  TSvcAppRows Rows_;
  TSvcMibView View_;
  void* Agent_ = nullptr;  // Net-SNMP single-session handle
  int AgentFd_ = -1;
  std::string AgentText_;
  std::vector<std::unique_ptr<TTarget>> Targets_;
  uint64_t Sent_ = 0;
  uint64_t FailedSends_ = 0;
};

// Passes everything to `inner` and the applications' reports also to the
// SNMP table.
class TSvcSnmpOutput : public TSvcOutput {
 public:
  TSvcSnmpOutput(TSvcOutput& inner, TSvcSnmp& snmp) : Inner_(inner), Snmp_(snmp) {}
  void Print(const std::string& line) override { Inner_.Print(line); }
  void Event(TJsonLine event) override { Inner_.Event(std::move(event)); }
  void Reopen() override { Inner_.Reopen(); }
  void AppLoggedIn(int64_t connection, const std::string& app) override;
  void AppVariable(int64_t connection, const std::string& name, const std::string& value) override;
  void AppAlert(int64_t connection, const std::string& name) override;
  void AppClosed(int64_t connection) override;

 private:
  TSvcOutput& Inner_;
  TSvcSnmp& Snmp_;
};
