// Feeds arbitrary text to the local service manager's unit file reader, as a
// service definition file anyone with write access to the services folder
// could hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/services/ovUnitFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TUnitFile unit;
  std::string error;
  volatile std::size_t total = 0;  // what the runner and the manager read
  if (ParseUnitFile(text, unit, error)) {
    total = total + unit.WorkingDirectory.size();
    for (const auto& argument : unit.ExecStart) {
      total = total + argument.size();
    }
    for (const auto& entry : unit.Environment) {
      total = total + entry.size();
    }
  }
  return 0;
}
