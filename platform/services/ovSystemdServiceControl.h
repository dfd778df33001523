// The systemd backend: talks to systemd over D-Bus (sd-bus). Service "name"
// is unit "name.service". ActiveState maps to the state codes (active and
// reloading 4, activating 2, deactivating 3, inactive and failed 1); a queued
// start job on a unit that is not yet activating reads as start pending, a
// queued stop job on an active unit as stop pending. While a state is
// pending each status read raises the check point and reports a short wait
// hint; a settled state reports check point 0.
//
// As with the Windows manager, a start is refused unless the unit is stopped
// and the stop control is refused, with the status filled in, when it is
// stopped. By default requests are sent without interactive authorisation,
// so a caller without the right (polkit) is refused at once; every call on
// the bus is bounded by SystemdCallTimeoutMs. With interactive authorisation
// (a program with a user at its desktop) polkit may first ask the user
// through the desktop's authentication agent; a start or stop request is
// then bounded by SystemdInteractiveCallTimeoutMs, and a refusal is a
// failure as before.
#pragma once

#include <string>

#include "platform/services/ovServiceControl.h"

// The longest a single D-Bus call may take.
constexpr uint32_t SystemdCallTimeoutMs = 15000;
// The longest a start or stop request may take while polkit asks the user.
constexpr uint32_t SystemdInteractiveCallTimeoutMs = 120000;

class TSystemdServiceControl : public IServiceControl {
 public:
  // `busAddress` empty: the system bus (sd_bus_open_system, which honours
  // DBUS_SYSTEM_BUS_ADDRESS); otherwise a D-Bus address such as
  // "unix:path=/run/dbus/system_bus_socket".
  explicit TSystemdServiceControl(std::string busAddress = {},
                                  TAuthorization authorization = TAuthorization::NonInteractive);

  // Opens a bus connection for the local computer only ("" or "localhost").
  std::unique_ptr<IServiceManager> OpenManager(const std::string& machineName) override;

 private:
  std::string busAddress_;
  TAuthorization authorization_;
};
