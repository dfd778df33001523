/*
 * Builds the service's start-up settings. The server port and login secret come from
 * settings-store helpers, and the SNMP strings and trap rate come from the monitor key. The agent
 * port and trap targets come from the configuration file, together with a one-line summary of what
 * that file gave. DefaultSvcConfigPath supplies the usual file path.
 */
#include "monitorsvc/ovSvcSettings.h"

#include <filesystem>

#include "agent/ovMonitorSettings.h"
#include "config/ovMonitorConfig.h"
#include "platform/settings/ovSettingsStore.h"
#include "platform/text/ovText.h"

namespace {

// Leaves value untouched unless the setting exists, is a string and is non-empty, so the caller's
// defaults survive missing, mistyped or empty entries.
void ReadString(const TSettingsKey& key, const char* name, std::string& value) {
  TSettingValue setting;
  if (key.ReadValue(name, setting) && setting.Type == TSettingType::String &&
      !setting.Text.empty()) {
    value = setting.Text;
  }
}

}  // namespace

std::string DefaultSvcConfigPath() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // If /proc/self/exe cannot be read, the current folder is used; if that fails too, the folder is
  // empty and the result is the bare file name.
  const auto folder = error ? std::filesystem::current_path(error) : program.parent_path();
  return (folder / "ovMonitor.dat").string();
}

TSvcSettings ReadSvcSettings(const std::string& configPath) {
  TSvcSettings settings;
  int32_t port = 0;
  if (ReadServerPort(port)) {
    // Only the low 16 bits are kept: 70000 becomes 4464.
    settings.Port = static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFF);
  }
  settings.Secret = ReadLoginSecret();
  TSettingsKey key;
  if (key.Open(kMonitorSettingsKey, TSettingsAccess::Read, false)) {
    ReadString(key, kSnmpReadCommunityValue, settings.ReadCommunity);
    ReadString(key, kSnmpTrapCommunityValue, settings.TrapCommunity);
    ReadString(key, kSnmpAgentAddressValue, settings.AgentAddress);
    std::string rate;
    ReadString(key, kSnmpTrapRateValue, rate);
    // Nine digits always fit below 2^32, so stoul can neither throw nor overflow; a sign, space or
    // any other character keeps the default rate.
    if (!rate.empty() && rate.size() <= 9 &&
        rate.find_first_not_of("0123456789") == std::string::npos) {
      settings.TrapRate = static_cast<uint32_t>(std::stoul(rate));
    }
  }

  TMonitorConfig config;
  std::string text = "configuration " + configPath;
  if (config.Load(Utf8ToWide(configPath))) {
    text += ": SNMP agent port " + std::to_string(config.AgentPort) + ", trap targets";
    if (config.Targets.empty()) {
      text += " none";
    }
    for (const auto& target : config.Targets) {
      text += " " + target->Host + ":" + std::to_string(target->Port);
    }
  } else {
    text += " not read; using defaults";
  }
  // Copied whether or not Load succeeded, so a failed load yields whatever TMonitorConfig holds
  // without a file.
  settings.AgentPort = config.AgentPort;
  for (const auto& target : config.Targets) {
    settings.Targets.push_back({target->Host, target->Port});
  }
  settings.ConfigText = text;
  return settings;
}
