/*
 * Fills a version record from uname(2) and splits the kernel release text into up to three
 * numbers.
 */
#include "platform/version/ovOSVersion.h"

#include <sys/utsname.h>

void ParseKernelRelease(std::string_view release, TOSVersionInfo& info) {
  uint32_t* fields[] = {&info.MajorVersion, &info.MinorVersion, &info.BuildNumber};
  for (uint32_t* field : fields) {
    *field = 0;
  }
  size_t at = 0;
  for (uint32_t* field : fields) {
    uint64_t value = 0;
    bool fits = true;
    while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
      value = value * 10 + static_cast<uint64_t>(release[at] - '0');
      fits = fits && value <= UINT32_MAX;
      // Past UINT32_MAX the value stays 0 while its remaining digits are consumed, so
      // "99999999999.2.3" gives 0, 2 and 3 without overflowing.
      value = fits ? value : 0;
      ++at;
    }
    *field = fits ? static_cast<uint32_t>(value) : 0;
    // Fields not reached keep the 0 set above: "6.8" leaves BuildNumber 0.
    if (at >= release.size() || release[at] != '.') {
      return;
    }
    ++at;
  }
}

bool ReadOSVersion(TOSVersionInfo& info) {
  info = {};
  utsname names{};
  if (::uname(&names) != 0) {
    return false;
  }
  info.SystemName = names.sysname;
  info.Release = names.release;
  info.Version = names.version;
  info.Machine = names.machine;
  info.ProductType = kOSProductWorkstation;
  ParseKernelRelease(info.Release, info);
  return true;
}
