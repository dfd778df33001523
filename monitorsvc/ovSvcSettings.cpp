#include "monitorsvc/ovSvcSettings.h"

#include <filesystem>

#include "agent/ovMonitorSettings.h"

std::string DefaultSvcConfigPath() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto folder = error ? std::filesystem::current_path(error) : program.parent_path();
  return (folder / "ovMonitor.dat").string();
}

TSvcSettings ReadSvcSettings(const std::string& configPath) {
  TSvcSettings settings;
  int32_t port = 0;
  if (ReadServerPort(port)) {
    settings.Port = static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFF);
  }
  settings.Secret = ReadLoginSecret();

  std::error_code error;
  std::string text = "configuration " + configPath;
  text += std::filesystem::exists(configPath, error) ? " present" : " missing; using defaults";
  settings.ConfigText = text;
  return settings;
}
