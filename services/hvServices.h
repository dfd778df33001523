// Reading the state of a service, starting it and waiting until it runs,
// stopping it and waiting until it has stopped, through the service control
// manager of platform/services.
//
// The functions keep nothing between calls: each opens its own manager and
// service handles and closes them (service first) before it returns. They
// never throw and show nothing; every failure (no manager, unknown service,
// no access, refused request, failed read) shows up only in the result.
// They block the calling thread for as long as the wait lasts; calls on
// different threads may overlap.
//
// The wait follows the service's progress reports: it pauses for each wait
// hint (0 re-reads at once) and ends when the target state is reached, a
// read fails, the check point falls, the service settles in another state
// (nothing pending any more), or after a total limit (ServiceWaitLimitMs).
#pragma once

#include <cstdint>
#include <string>

#include "platform/services/ovServiceControl.h"

// The total wait when the manager does not know the service's own start and
// stop time-outs (or they are unlimited).
constexpr uint32_t DefaultServiceWaitLimitMs = 300000;

// The total wait for a service whose manager gives up on a start or a stop
// after these times (0: unknown): twice both together, well above the
// longest the manager itself lets a start (including the stop after a
// failed one) take.
uint32_t ServiceWaitLimitMs(uint32_t startTimeoutMs, uint32_t stopTimeoutMs);

// The service's current-state code (SERVICE_STOPPED ... SERVICE_PAUSED), or
// 0 when the manager or the service cannot be opened or the status cannot
// be read. An empty machine name is the local computer.
uint32_t GetServiceState(const std::string& machineName, const std::string& serviceName);

// Starts the service and waits until it runs. True when the last status
// read says running; a service that already runs counts as started.
bool StartServiceAndWait(const std::string& machineName, const std::string& serviceName);

// Sends the stop control and waits until the service has stopped. True when
// the last status read says stopped; a service already stopped counts as
// stopped.
bool StopServiceAndWait(const std::string& machineName, const std::string& serviceName);

// The same over a given service-control platform (the ones above use
// ServiceControl()).
uint32_t GetServiceState(IServiceControl& control, const std::string& machineName,
                         const std::string& serviceName);
bool StartServiceAndWait(IServiceControl& control, const std::string& machineName,
                         const std::string& serviceName);
bool StopServiceAndWait(IServiceControl& control, const std::string& machineName,
                        const std::string& serviceName);
