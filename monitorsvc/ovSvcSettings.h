// What the stand-in service reads at start: "ovMonitor.dat" (the SNMP agent
// port and trap targets written by the admin program) and, from the settings
// store under the service's key (Software\Halvorn\ovMonitor), "ServerPort"
// (else 9875), the login secret and the SNMP settings below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// SNMP settings of the store: strings under the service's key.
inline constexpr char kSnmpReadCommunityValue[] = "SnmpReadCommunity";  // default "public"
inline constexpr char kSnmpTrapCommunityValue[] = "SnmpTrapCommunity";  // default "public"
// The address the SNMP agent listens on; default 127.0.0.1, as Debian's own
// agent. "0.0.0.0" listens on every IPv4 address, "::1" or "::" on IPv6.
inline constexpr char kSnmpAgentAddressValue[] = "SnmpAgentAddress";
// Traps sent per second to each target, in decimal; default 1000, "0" for
// no limit. Above it, traps wait in the service's queue.
inline constexpr char kSnmpTrapRateValue[] = "SnmpTrapRate";

struct TSvcTrapTarget {
  std::string Host;
  int32_t Port = 162;  // as read: not range-checked here
};

struct TSvcSettings {
  uint16_t Port = 9875;
  std::string Secret;      // the 8 bytes of the login secret; never print it
  std::string ConfigText;  // one line describing the configuration read

  int32_t AgentPort = 161;  // "agentport", as read: not range-checked here
  std::vector<TSvcTrapTarget> Targets;
  std::string ReadCommunity = "public";
  std::string TrapCommunity = "public";
  std::string AgentAddress = "127.0.0.1";
  uint32_t TrapRate = 1000;
};

// "ovMonitor.dat" beside this program, where ovMonitorManager (installed in
// the same folder) writes it.
std::string DefaultSvcConfigPath();

// Reads the configuration file and the settings; missing or unreadable ones
// give their defaults (the configuration's: agent port 161, one target
// localhost:162), and ConfigText says so. An empty string setting counts as
// missing.
TSvcSettings ReadSvcSettings(const std::string& configPath);
