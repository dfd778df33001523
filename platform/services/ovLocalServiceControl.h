// The local service manager, for hosts without systemd: service definitions
// are files "<name>.service" in a definitions folder (the unit-file subset of
// ovUnitFile.h), and each started service is supervised by its own detached
// runner process (ovServiceRunner) that follows its readiness, stops it and
// records its state in the runtime folder (ovLocalServiceState.h), so every
// process sees the same state, pending states included.
//
// Start and stop requests are serialised across processes by the service's
// lock file. A start is accepted only when the service is stopped; the stop
// control only when it is not. The runner is found through
// OVMONITOR_SERVICE_RUNNER, else next to the running program, else in
// /usr/libexec/halvorn.
#pragma once

#include <string>

#include "platform/services/ovServiceControl.h"

class TLocalServiceControl : public IServiceControl {
 public:
  TLocalServiceControl(std::string serviceDir, std::string runtimeDir);

  // Opens a manager for the local computer only ("" or "localhost").
  std::unique_ptr<IServiceManager> OpenManager(const std::string& machineName) override;

  const std::string& ServiceDir() const { return serviceDir_; }
  const std::string& RuntimeDir() const { return runtimeDir_; }

 private:
  std::string serviceDir_;
  std::string runtimeDir_;
};

// The runner program the local manager starts services with.
std::string LocalServiceRunnerPath();
