// The service control manager: open a manager, open a service with the
// access an operation needs, read its status, ask it to start, send it the
// stop control, close (by destroying the handle: the service handle before
// the manager handle).
//
// Every operation reports by result and never throws. Handles are not shared
// between threads; separate handles may be used on separate threads at once.
//
// Two real backends exist: `systemd` (over D-Bus) and `local` (service
// definitions in unit-file syntax, state files in a runtime folder, for hosts
// without systemd). ServiceControl() picks one from OVMONITOR_SERVICE_MANAGER.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Current-state codes of a service.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// Access rights asked for when a service is opened.
constexpr uint32_t SERVICE_QUERY_STATUS = 0x0004;
constexpr uint32_t SERVICE_START = 0x0010;
constexpr uint32_t SERVICE_STOP = 0x0020;

// Values the backends put into the other fields of the status record.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1;
constexpr uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;

// The status a service last reported. CheckPoint rises with each progress
// report while a state is pending; WaitHint is the time in milliseconds until
// the next report is expected.
struct TServiceStatus {
  uint32_t ServiceType = 0;
  uint32_t CurrentState = 0;
  uint32_t ControlsAccepted = 0;
  uint32_t Win32ExitCode = 0;
  uint32_t ServiceSpecificExitCode = 0;
  uint32_t CheckPoint = 0;
  uint32_t WaitHint = 0;
};

// True for the states that are on their way to another one.
inline bool IsPendingServiceState(uint32_t state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// Whether a service name is safe to use: 1 to 200 characters from
// [A-Za-z0-9_.:@-], not starting with '.' or '-'. Anything else (a path
// separator, "..", spaces, non-ASCII text) names no service.
bool IsValidServiceName(std::string_view name);

// One opened service.
class IService {
 public:
  virtual ~IService() = default;

  // Reads the current status into `status`. False when it cannot be read;
  // `status` is then unchanged.
  virtual bool QueryStatus(TServiceStatus& status) = 0;

  // Asks the manager to start the service. True when the request was
  // accepted; false when it was refused (the service is not stopped, the
  // caller has no right, the definition is unusable).
  virtual bool Start() = 0;

  // Sends the stop control. True when the request was delivered, and then
  // `status` holds the status right after it. False when it was refused; when
  // the refusal is because the service is not running, `status` holds its
  // (stopped) status, otherwise `status` is unchanged.
  virtual bool ControlStop(TServiceStatus& status) = 0;

  // How long the manager itself lets a start or a stop take before it gives
  // up on the service, in milliseconds; 0 when unknown or unlimited.
  virtual uint32_t StartTimeoutMs() = 0;
  virtual uint32_t StopTimeoutMs() = 0;
};

// One connection to a service manager.
class IServiceManager {
 public:
  virtual ~IServiceManager() = default;

  // Opens the named service with the given access (SERVICE_* rights).
  // nullptr when the service is unknown, the name is invalid or the access
  // cannot be had.
  virtual std::unique_ptr<IService> OpenService(const std::string& serviceName,
                                                uint32_t access) = 0;
};

// A service-control platform: how to reach the manager, and the clock and
// pause that waits on services use.
class IServiceControl {
 public:
  virtual ~IServiceControl() = default;

  // Connects to the manager of the named machine; an empty name is the local
  // computer. nullptr on failure (no manager, unreachable, remote machines
  // where the backend has no remote access).
  virtual std::unique_ptr<IServiceManager> OpenManager(const std::string& machineName) = 0;

  // Blocks the calling thread for `ms` milliseconds.
  virtual void Sleep(uint32_t ms);

  // Milliseconds from a monotonic clock, wrapping at 2^32.
  virtual uint32_t TickCount();
};

// Whether a request that needs the user's authorisation may ask for it
// (systemd's polkit); the local backend never asks.
enum class TAuthorization { NonInteractive, Interactive };

// The backend this process uses, chosen once on first use and never
// destroyed: OVMONITOR_SERVICE_MANAGER=systemd|local; without it systemd when
// /run/systemd/system exists, else local. An unknown value gives a backend
// whose managers never open, so every operation fails.
IServiceControl& ServiceControl();

// Makes the backend named by `kind` ("systemd" or "local"; empty picks as
// ServiceControl() does), reading the local backend's folders from
// OVMONITOR_SERVICE_DIR and OVMONITOR_RUNTIME_DIR. nullptr for an unknown kind.
std::unique_ptr<IServiceControl> NewServiceControl(
    std::string_view kind, TAuthorization authorization = TAuthorization::NonInteractive);

// As ServiceControl(), for a program with a user at its desktop: requests
// may ask for authorisation interactively. Chosen once, never destroyed.
IServiceControl& InteractiveServiceControl();
