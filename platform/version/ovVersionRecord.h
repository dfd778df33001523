// The version record each of our programs carries in an ELF section of its
// own (".ov_version"), set at build time by the CMake function
// ov_embed_version() of platform/version/CMakeLists.txt, and its reader.
//
// The record stands in for a version resource: the file version as four
// 16-bit numbers, the file flags with their mask (8: private build), the
// product name and the legal notice. The reader looks the section up in the
// named file's section headers, so it works on any ELF file, running or not.
#pragma once

#include <cstdint>
#include <string>

// The section's layout, as the compiler lays it down in the program (native
// byte order; the reader follows the file's own byte order). Texts are UTF-8
// and NUL-terminated within their fields.
struct TVersionRecord {
  char Magic[8];  // "OVVERS1" and a NUL
  uint16_t Major;
  uint16_t Minor;
  uint16_t Release;
  uint16_t Build;
  uint32_t Flags;
  uint32_t FlagsMask;
  char ProductName[128];
  char LegalNotice[256];
};
static_assert(sizeof(TVersionRecord) == 408, "the record's layout is fixed");

inline constexpr char kVersionSectionName[] = ".ov_version";
inline constexpr char kVersionRecordMagic[8] = {'O', 'V', 'V', 'E', 'R', 'S', '1', '\0'};
inline constexpr uint32_t kVersionFlagPrivateBuild = 8;

// What the reader found, as values.
struct TEmbeddedVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  uint32_t Flags = 0;
  uint32_t FlagsMask = 0;
  std::string ProductName;
  std::string LegalNotice;
};

// Reads the record of the ELF file at `path` (32- or 64-bit, either byte
// order). False, with `version` reset to its defaults, when the file cannot
// be read, is not an ELF file, has no such section, or the section does not
// hold a whole record with the right magic. Never raises; thread-safe.
bool ReadEmbeddedVersion(const std::string& path, TEmbeddedVersion& version);
