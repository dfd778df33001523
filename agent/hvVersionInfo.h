// Version information of the running program and of the operating system.
//
// Each of our programs carries a version record (platform/version, set in
// CMake by ov_embed_version); this module reads it as numbers and texts. The
// agent publishes PrefixedVersionText("v") as "ovAppVersion" and the admin
// window shows it in its caption: "v6.7 build 3762" for file version
// 6.7.0.3762. A program without a record reads as 0.0 build 0.
//
// Nothing here raises. The process-wide records are made on first use and
// live until the process ends, so they may be read from any thread and during
// the destruction of other process-wide objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/version/ovOSVersion.h"

struct TVERSION_INFO {
  bool Valid = false;  // the record was read
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  bool PrivateBuild = false;  // flag 8 set in both the flags and their mask
  std::string LegalNotice;
  std::string ProductName;
  std::string ShortVersion;  // Major "." Minor, e.g. "6.7"; empty when not Valid
};

// Fills `info` from the version record of the named file. False, with `info`
// cleared (numbers 0, flags false, texts empty), when the file has none or
// cannot be read.
bool ReadVersionInfo(std::u16string_view fileName, TVERSION_INFO& info);

// Major "." Minor " build " Build, e.g. "6.7 build 3762"; Release is not shown.
std::u16string VersionText(const TVERSION_INFO& info);

// `prefix` (UTF-8) followed by VersionText(VersionInfo()).
std::u16string PrefixedVersionText(std::string_view prefix);

// The running program's own version record (read from /proc/self/exe, which
// names the running image even when its file has been replaced since).
const TVERSION_INFO& VersionInfo();

// The operating system's version (platform/version/ovOSVersion.h); all zero
// when uname fails.
const TOSVersionInfo& OSVersion();
