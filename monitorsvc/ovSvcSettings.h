// What the stand-in service reads at start: "ovMonitor.dat" (the SNMP agent
// port and trap targets written by the admin program) and, from the settings
// store, "ServerPort" (else 9875) and the login secret.
#pragma once

#include <cstdint>
#include <string>

struct TSvcSettings {
  uint16_t Port = 9875;
  std::string Secret;      // the 8 bytes of the login secret; never print it
  std::string ConfigText;  // one line describing the configuration read
};

// "ovMonitor.dat" beside this program, where ovMonitorManager (installed in
// the same folder) writes it.
std::string DefaultSvcConfigPath();

// Reads the configuration file and the settings; missing or unreadable ones
// give their defaults, and ConfigText says so.
TSvcSettings ReadSvcSettings(const std::string& configPath);
