#include "services/hvServices.h"

#include <algorithm>
#include <memory>

namespace {

bool Settled(uint32_t state) {
  return state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED;
}

// Waits while `status` is not `target`. Ends on a failed read, a falling
// check point, a settled state other than the target, or when `limitMs` has
// passed since the wait began.
void WaitForState(IServiceControl& control, IService& service, TServiceStatus& status,
                  uint32_t target, uint32_t limitMs) {
  const uint32_t begin = control.TickCount();
  while (status.CurrentState != target) {
    if (Settled(status.CurrentState)) {
      break;
    }
    const uint32_t elapsed = control.TickCount() - begin;  // wraps safely
    if (elapsed >= limitMs) {
      break;
    }
    const uint32_t oldCheckPoint = status.CheckPoint;
    control.Sleep(std::min(status.WaitHint, limitMs - elapsed));
    if (!service.QueryStatus(status)) {
      break;
    }
    if (status.CheckPoint < oldCheckPoint) {
      break;
    }
  }
}

}  // namespace

uint32_t ServiceWaitLimitMs(uint32_t startTimeoutMs, uint32_t stopTimeoutMs) {
  if (startTimeoutMs == 0 || stopTimeoutMs == 0) {
    return DefaultServiceWaitLimitMs;
  }
  uint64_t limit = 2 * (uint64_t{startTimeoutMs} + stopTimeoutMs);
  return limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit);
}

uint32_t GetServiceState(IServiceControl& control, const std::string& machineName,
                         const std::string& serviceName) {
  std::unique_ptr<IServiceManager> manager = control.OpenManager(machineName);
  if (manager == nullptr) {
    return 0;
  }
  std::unique_ptr<IService> service = manager->OpenService(serviceName, SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    return 0;
  }
  TServiceStatus status;
  uint32_t state = service->QueryStatus(status) ? status.CurrentState : 0;
  service.reset();  // the service handle closes before the manager handle
  return state;
}

bool StartServiceAndWait(IServiceControl& control, const std::string& machineName,
                         const std::string& serviceName) {
  TServiceStatus status;  // current state 0 until a read succeeds
  std::unique_ptr<IServiceManager> manager = control.OpenManager(machineName);
  if (manager == nullptr) {
    return false;
  }
  std::unique_ptr<IService> service =
      manager->OpenService(serviceName, SERVICE_START | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    return false;
  }
  // A refused start leaves the state read before it as the answer, so a
  // service that already runs counts as started.
  if (service->QueryStatus(status) && service->Start() && service->QueryStatus(status)) {
    WaitForState(control, *service, status, SERVICE_RUNNING,
                 ServiceWaitLimitMs(service->StartTimeoutMs(), service->StopTimeoutMs()));
  }
  service.reset();
  return status.CurrentState == SERVICE_RUNNING;
}

bool StopServiceAndWait(IServiceControl& control, const std::string& machineName,
                        const std::string& serviceName) {
  TServiceStatus status;
  std::unique_ptr<IServiceManager> manager = control.OpenManager(machineName);
  if (manager == nullptr) {
    return false;
  }
  std::unique_ptr<IService> service =
      manager->OpenService(serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    return false;
  }
  // A stop refused because the service is not running fills in its status,
  // so a service already stopped counts as stopped.
  if (service->ControlStop(status) && service->QueryStatus(status)) {
    WaitForState(control, *service, status, SERVICE_STOPPED,
                 ServiceWaitLimitMs(service->StartTimeoutMs(), service->StopTimeoutMs()));
  }
  service.reset();
  return status.CurrentState == SERVICE_STOPPED;
}

uint32_t GetServiceState(const std::string& machineName, const std::string& serviceName) {
  return GetServiceState(ServiceControl(), machineName, serviceName);
}

bool StartServiceAndWait(const std::string& machineName, const std::string& serviceName) {
  return StartServiceAndWait(ServiceControl(), machineName, serviceName);
}

bool StopServiceAndWait(const std::string& machineName, const std::string& serviceName) {
  return StopServiceAndWait(ServiceControl(), machineName, serviceName);
}
