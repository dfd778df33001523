/*
 * Finds the monitor port and heartbeat period from command-line arguments and the settings store,
 * writes the stored port, and yields the login secret. ParseInt32 serves both ScanArguments and
 * ReadServerPort, so arguments and the stored text accept the same optional sign and digits.
 * GetMonitorPort reads the store only when no argument carries the keyword, even if that
 * argument's number failed to convert.
 */
#include "agent/ovMonitorSettings.h"

#include <array>
#include <string_view>
#include <vector>

#include "platform/cmdline/ovCommandLine.h"
#include "platform/settings/ovSettingsStore.h"
#include "platform/text/ovText.h"

namespace {

constexpr std::string_view kPortKeyword = "MONITORPORT:";
constexpr std::string_view kHeartbeatKeyword = "MONITORHEARTBEAT:";

// The built-in secret, kept masked so that it does not show as plain bytes
// in the program file.
constexpr std::array<uint8_t, kLoginSecretSize> kMaskedSecret = {0x1E, 0x4A, 0xD5, 0x2D,
                                                                 0x7B, 0xB2, 0xE7, 0x51};
constexpr uint8_t kSecretMask = 0x75;

// A signed 32-bit decimal number filling the whole text.
bool ParseInt32(std::string_view text, int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign or empty text is no number.
  if (text.empty()) {
    return false;
  }
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + (c - '0');
    // The limit admits INT32_MAX + 1 so that "-2147483648" converts. Stopping here keeps the int64
    // from overflowing on long texts such as "99999999999".
    if (number > int64_t{INT32_MAX} + 1) {
      return false;
    }
  }
  number = negative ? -number : number;
  // Rejects "2147483648", which passed the loop only for the negative case.
  if (number > INT32_MAX) {
    return false;
  }
  value = static_cast<int32_t>(number);
  return true;
}

// Applies every argument that starts with `keyword` (any case) in order; a
// number that does not convert keeps the value found so far.
bool ScanArguments(std::string_view keyword, int32_t& value) {
  bool seen = false;
  for (const std::string& argument : CommandLineArguments()) {
    if (argument.size() < keyword.size() ||
        !SameAsciiNoCase(std::string_view(argument).substr(0, keyword.size()), keyword)) {
      continue;
    }
    // Set before the number converts, so "MONITORPORT:abc" still keeps the store from being read.
    seen = true;
    int32_t number = 0;
    // The keyword ends in a colon, so rfind always finds one. "MONITORPORT:host:9000" gives 9000.
    if (ParseInt32(std::string_view(argument).substr(argument.rfind(':') + 1), number)) {
      value = number;
    }
  }
  return seen;
}

}  // namespace

bool ReadServerPort(int32_t& value) {
  TSettingsKey key;
  TSettingValue setting;
  if (!key.Open(kMonitorSettingsKey, TSettingsAccess::Read, false) ||
      !key.ReadValue(kServerPortValue, setting) || setting.Type != TSettingType::String) {
    return false;
  }
  return ParseInt32(setting.Text, value);
}

bool WriteServerPort(int32_t value) {
  TSettingsKey key;
  return key.Open(kMonitorSettingsKey, TSettingsAccess::ReadWrite, true) &&
         key.WriteString(kServerPortValue, std::to_string(value));
}

uint16_t GetMonitorPort() {
  int32_t port = kDefaultMonitorPort;
  if (!ScanArguments(kPortKeyword, port)) {
    int32_t stored = 0;
    if (ReadServerPort(stored)) {
      port = stored;
    }
  }
  // -1 becomes 0xFFFFFFFF & 0xFFFF = 65535, and 70000 becomes 70000 - 65536 = 4464.
  return static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFFu);
}

int32_t GetMonitorHeartbeat() {
  int32_t period = kDefaultMonitorHeartbeat;
  // The result is ignored: period keeps 5000 unless an argument converts.
  ScanArguments(kHeartbeatKeyword, period);
  return period;
}

std::string ReadLoginSecret() {
  TSettingsKey key;
  TSettingValue setting;
  if (key.Open(kMonitorSettingsKey, TSettingsAccess::Read, false) &&
      key.ReadValue(kLoginSecretValue, setting) && setting.Type == TSettingType::Binary &&
      setting.Bytes.size() == kLoginSecretSize) {
    return std::string(setting.Bytes.begin(), setting.Bytes.end());
  }
  std::string secret(kLoginSecretSize, '\0');
  for (size_t i = 0; i < kLoginSecretSize; ++i) {
    // Unmasks each byte in place. The result is never logged.
    secret[i] = static_cast<char>(kMaskedSecret[i] ^ kSecretMask);
  }
  return secret;
}
