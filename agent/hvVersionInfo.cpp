/*
 * Reads an embedded version record into TVERSION_INFO and formats its numbers as text, and keeps
 * process-wide copies of the running program's and the system's versions. ReadVersionInfo does the
 * reading; VersionText and PrefixedVersionText only format.
 */
#include "agent/hvVersionInfo.h"

#include "platform/text/ovText.h"
#include "platform/version/ovVersionRecord.h"

namespace {

std::u16string Number(unsigned value) {
  return Utf8ToWide(std::to_string(value));
}

}  // namespace

bool ReadVersionInfo(std::u16string_view fileName, TVERSION_INFO& info) {
  // Clearing first means a failed read leaves every field at its default, not the caller's old
  // values.
  info = {};
  TEmbeddedVersion record;
  if (!ReadEmbeddedVersion(WideToUtf8(fileName), record)) {
    return false;
  }
  info.Major = record.Major;
  info.Minor = record.Minor;
  info.Release = record.Release;
  info.Build = record.Build;
  // The private-build bit counts only when it is set in both the flags and the mask.
  info.PrivateBuild = (record.Flags & record.FlagsMask & kVersionFlagPrivateBuild) != 0;
  info.LegalNotice = record.LegalNotice;
  info.ProductName = record.ProductName;
  // For example 6 and 7 give "6.7"; on failure this line is never reached and the text stays
  // empty.
  info.ShortVersion = std::to_string(info.Major) + "." + std::to_string(info.Minor);
  info.Valid = true;
  return true;
}

std::u16string VersionText(const TVERSION_INFO& info) {
  return Number(info.Major) + u"." + Number(info.Minor) + u" build " + Number(info.Build);
}

std::u16string PrefixedVersionText(std::string_view prefix) {
  return Utf8ToWide(prefix) + VersionText(VersionInfo());
}

// Both records are deliberately never destroyed (see the header).
const TVERSION_INFO& VersionInfo() {
  static const TVERSION_INFO* const info = [] {
    auto* read = new TVERSION_INFO;
    // The result is ignored: on failure the record stays cleared and reads as 0.0 build 0. The
    // static is initialised once even when several threads make the first call at the same time.
    ReadVersionInfo(u"/proc/self/exe", *read);
    return read;
  }();
  return *info;
}

const TOSVersionInfo& OSVersion() {
  static const TOSVersionInfo* const info = [] {
    auto* read = new TOSVersionInfo;
    ReadOSVersion(*read);
    return read;
  }();
  return *info;
}
