// Service definitions in systemd unit-file syntax, the subset the local
// service manager understands: section [Service] with ExecStart=, Type=simple
// or notify, TimeoutStartSec=, TimeoutStopSec=, WorkingDirectory= and
// Environment=. Other sections and other keys are ignored, as systemd does
// with keys it does not know. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// systemd's own default for TimeoutStartSec= and TimeoutStopSec=.
constexpr uint32_t DefaultUnitTimeoutMs = 90000;

enum class TUnitServiceType { Simple, Notify };

struct TUnitFile {
  std::vector<std::string> ExecStart;  // program (absolute path) and arguments
  TUnitServiceType Type = TUnitServiceType::Simple;
  uint32_t TimeoutStartMs = DefaultUnitTimeoutMs;  // 0: no limit ("infinity")
  uint32_t TimeoutStopMs = DefaultUnitTimeoutMs;   // 0: no limit ("infinity")
  std::string WorkingDirectory;                    // empty: "/"
  bool WorkingDirectoryOptional = false;           // written with a leading '-'
  std::vector<std::string> Environment;            // "NAME=value", in order
};

// Parses a unit file. False, with a one-line reason in `error`, when the text
// is not a usable service definition (no ExecStart=, a relative program
// path, an unsupported Type= or prefix, a malformed value).
bool ParseUnitFile(std::string_view text, TUnitFile& unit, std::string& error);

// Parses a time span such as "5", "1.5s", "500ms", "1min 30s" or "infinity"
// into milliseconds (0 for infinity; values above 2^32-2 ms are clamped).
// Plain numbers are seconds.
bool ParseTimeSpanMs(std::string_view text, uint32_t& ms);

// Splits a command line into words: blanks separate words, "..." and '...'
// quote, a backslash escapes the next character (\n, \t, \\, \", \', \ ),
// and "%%" stands for '%'. False for an unterminated quote or another
// %-specifier.
bool SplitUnitWords(std::string_view text, std::vector<std::string>& words);
