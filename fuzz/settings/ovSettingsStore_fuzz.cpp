// Fuzzes the settings store's reader: no input may crash it, whatever it
// accepts must be writable, and what is written must read back equal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/settings/ovSettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TSettingsData parsed;
  if (!ParseSettingsText(text, parsed)) {
    if (!parsed.Keys.empty()) {
      std::abort();  // a rejected file must read as empty
    }
    return 0;
  }
  std::string written;
  if (!FormatSettingsText(parsed, written)) {
    std::abort();
  }
  TSettingsData again;
  if (!ParseSettingsText(written, again) || !(again == parsed)) {
    std::abort();
  }
  return 0;
}
