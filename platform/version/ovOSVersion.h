// The operating system's version, from uname(2), in the shape of the
// extended version record the rest of the system reads: major, minor and
// build numbers and a product type, plus the kernel's own texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Product types of the record: a Linux system is a workstation in this sense,
// never a server edition.
inline constexpr uint8_t kOSProductWorkstation = 1;
inline constexpr uint8_t kOSProductServer = 3;

struct TOSVersionInfo {
  uint32_t MajorVersion = 0;  // leading numbers of the kernel release, "6.1.0-18-amd64"
  uint32_t MinorVersion = 0;  // gives 6, 1 and 0
  uint32_t BuildNumber = 0;
  uint8_t ProductType = 0;
  std::string SystemName;  // "Linux"
  std::string Release;     // "6.1.0-18-amd64"
  std::string Version;     // the kernel's build text
  std::string Machine;     // "x86_64"
};

// Reads the up to three leading dot-separated numbers of a kernel release
// text; a number that is missing or does not fit 32 bits gives 0, and the
// reading stops at the first character that is neither digit nor dot.
void ParseKernelRelease(std::string_view release, TOSVersionInfo& info);

// Fills the record from uname(2), with ProductType kOSProductWorkstation.
// False, with the record reset, when uname fails. Thread-safe.
bool ReadOSVersion(TOSVersionInfo& info);
