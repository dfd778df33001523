// Where the monitoring agent finds its monitor service, and the secret of
// its login.
//
// The service listens on "localhost" at a TCP port that comes from the
// reporting process's command line ("MONITORPORT:<n>"), else from the
// machine-wide setting "ServerPort" (a decimal string under the key
// Software\Halvorn\ovMonitor of the settings store, platform/settings), else
// 9875. The heartbeat period comes from the command line
// ("MONITORHEARTBEAT:<ms>"), else 5000 ms. The command line is the one of
// platform/cmdline, which tests may replace.
//
// Settings are only read with read access, so a process that may not write
// the store still finds the port; writing needs write access. Nothing here
// raises, keeps state or logs; all functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kMonitorSettingsKey[] = "Software\\Halvorn\\ovMonitor";
inline constexpr char kServerPortValue[] = "ServerPort";
inline constexpr char kLoginSecretValue[] = "LoginSecret";
inline constexpr int32_t kDefaultMonitorPort = 9875;
inline constexpr int32_t kDefaultMonitorHeartbeat = 5000;
inline constexpr size_t kLoginSecretSize = 8;

// Reads "ServerPort". True only when the value exists as a string whose whole
// text is a signed 32-bit decimal number (an optional sign, then digits);
// `value` is set only then.
bool ReadServerPort(int32_t& value);

// Writes "ServerPort" as the decimal text of `value`, creating the key when
// it is missing. No range check. False when the store cannot be written.
bool WriteServerPort(int32_t value);

// The port the agent connects to: the last "MONITORPORT:" argument (keyword
// in any case, at the very start of the argument; the number is the text
// after the argument's last colon, and a text that is no number keeps the
// port found so far), else ReadServerPort, else 9875; cut to its low 16 bits
// (70000 gives 4464, -1 gives 65535).
uint16_t GetMonitorPort();

// The heartbeat period in milliseconds: the last "MONITORHEARTBEAT:"
// argument by the same rules, else 5000. Zero or less means no heartbeat.
int32_t GetMonitorHeartbeat();

// The 8 bytes of the agent's login secret: the setting "LoginSecret" (hex)
// when it holds exactly 8 bytes, else the built-in secret. The agent and the
// monitor service read it the same way. Never log or show the result.
std::string ReadLoginSecret();
