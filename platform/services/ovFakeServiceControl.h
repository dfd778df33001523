// A scripted service manager for tests of code above the service-control
// layer. Each fake service answers status reads from a script (one entry per
// read; the last entry repeats), accepts or refuses start and stop requests
// as told, and may refuse to open or to open with certain rights. The clock
// is virtual: Sleep() only advances TickCount(). Every call is recorded in
// Calls() so that tests can check order, pauses and the closing of handles.
// Not thread-safe: one test thread drives it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/ovServiceControl.h"

// One scripted status read: a status, or a failed read.
struct TFakeStatusRead {
  bool Ok = true;
  TServiceStatus Status;
};

// A status record with only the fields the waits use.
TServiceStatus FakeStatus(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0);
TFakeStatusRead FailedRead();

struct TFakeService {
  uint32_t DeniedAccess = 0;           // rights that OpenService refuses
  std::vector<TFakeStatusRead> Reads;  // answered in order; the last repeats
  bool AcceptStart = true;
  bool AcceptStop = true;
  // When the stop is refused: the status the manager fills in, if any.
  std::optional<TServiceStatus> StopRefusalStatus;
  // When the stop is delivered: the status the manager fills in.
  TServiceStatus StopStatus = FakeStatus(SERVICE_STOP_PENDING, 1, 0);
  uint32_t StartTimeoutMs = 0;
  uint32_t StopTimeoutMs = 0;
};

class TFakeServiceControl : public IServiceControl {
 public:
  // Adds or replaces a service the fake manager knows.
  void AddService(const std::string& name, TFakeService service);
  // Makes OpenManager fail.
  void SetManagerAvailable(bool available) { managerAvailable_ = available; }

  std::unique_ptr<IServiceManager> OpenManager(const std::string& machineName) override;
  void Sleep(uint32_t ms) override;
  uint32_t TickCount() override { return tick_; }

  // "OpenManager", "OpenService <name> <access>", "Query", "Start", "Stop",
  // "Sleep <ms>", "CloseService", "CloseManager", in call order.
  const std::vector<std::string>& Calls() const { return calls_; }
  // The number of recorded calls that equal `call`.
  size_t Count(const std::string& call) const;
  // Whether every opened handle was closed, services before their manager.
  bool HandlesClosed() const {
    return openServices_ == 0 && openManagers_ == 0 && !closedOutOfOrder_;
  }

 private:
  friend class TFakeManager;
  friend class TFakeServiceHandle;

  std::map<std::string, TFakeService> services_;
  std::map<std::string, size_t> nextRead_;
  std::vector<std::string> calls_;
  bool managerAvailable_ = true;
  uint32_t tick_ = 1000;
  int openServices_ = 0;
  int openManagers_ = 0;
  bool closedOutOfOrder_ = false;
};
