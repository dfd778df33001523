// The machine-wide settings store: keys and typed values kept in one text
// file in the Registry Editor 4 format, in place of the registry's
// HKEY_LOCAL_MACHINE hive.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Halvorn\ovMonitor]
//   "ServerPort"="9875"
//   "Retries"=dword:0000000a
//   "LoginSecret"=hex:01,02,ff
//
// The file lives at $OVMONITOR_REGISTRY, by default /etc/halvorn/registry.reg.
// A missing file is an empty store. A file that cannot be read, or that is
// not in the format above, reads as empty, and every write to it fails, so a
// store is never overwritten with less than it held. Writes are locked
// read-modify-write cycles that replace the whole file atomically
// (platform/settings/ovAtomicFile.h): concurrent writers in any number of
// processes lose nothing, and a crash leaves the old file whole.
//
// Key paths and value names compare case-insensitively under the fixed fold
// of platform/text. Texts are UTF-8. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class TSettingType { String, DWord, Binary };

struct TSettingValue {
  TSettingType Type = TSettingType::String;
  std::string Text;            // String
  uint32_t Number = 0;         // DWord
  std::vector<uint8_t> Bytes;  // Binary

  bool operator==(const TSettingValue&) const = default;
};

// The store's contents in file order. Duplicate keys in a file are merged
// into the first; a value given twice keeps its first position and its last
// content.
struct TSettingsKeyData {
  std::string Path;  // with the hive, e.g. "HKEY_LOCAL_MACHINE\Software\Halvorn"
  std::vector<std::pair<std::string, TSettingValue>> Values;

  bool operator==(const TSettingsKeyData&) const = default;
};

struct TSettingsData {
  std::vector<TSettingsKeyData> Keys;

  bool operator==(const TSettingsData&) const = default;

  TSettingsKeyData* FindKey(std::string_view path);
  const TSettingsKeyData* FindKey(std::string_view path) const;
  // Finds or appends the key.
  TSettingsKeyData& AddKey(std::string_view path);
  // Sets a value of the key, replacing one of the same name in place.
  static void SetValue(TSettingsKeyData& key, std::string_view name, TSettingValue value);
  static const TSettingValue* FindValue(const TSettingsKeyData& key, std::string_view name);
};

// Largest store file that is read; a longer one counts as malformed.
inline constexpr size_t kMaxSettingsFileSize = 1 << 20;

// Parses a store file. False when the text is not in the format: then `data`
// is empty. Text that is empty or only blank is a valid, empty store.
bool ParseSettingsText(std::string_view text, TSettingsData& data);

// Writes the data in the format ParseSettingsText reads back to equal data.
// False (and an empty text) when some name or string cannot be written: an
// empty name, or a line break or NUL byte in a path, name or string.
bool FormatSettingsText(const TSettingsData& data, std::string& text);

// $OVMONITOR_REGISTRY when set and not empty, else /etc/halvorn/registry.reg.
std::string SettingsStorePath();

// The hive every key path of TSettingsKey lies under.
inline constexpr std::string_view kLocalMachineHive = "HKEY_LOCAL_MACHINE";

enum class TSettingsAccess { Read, ReadWrite };

// An open key of the store, like a registry key handle: open, read or write
// values, close. Each call reads the file afresh, so a value written by
// another process is seen at once. One instance belongs to one thread.
class TSettingsKey {
 public:
  TSettingsKey() = default;
  TSettingsKey(const TSettingsKey&) = delete;
  TSettingsKey& operator=(const TSettingsKey&) = delete;

  // Opens the key `keyPath` below HKEY_LOCAL_MACHINE ("Software\Halvorn\x";
  // empty parts are not allowed) in the store at SettingsStorePath().
  // Without `create` the key must exist. Read access needs a readable store;
  // ReadWrite access also needs a writable one (see TFileReplacer::Writable).
  // With `create` a missing key is added to the file at once, which needs
  // ReadWrite access. False on any failure; the key is then closed.
  bool Open(std::string_view keyPath, TSettingsAccess access, bool create);
  bool IsOpen() const { return open_; }
  void Close();

  // Reads a value of the open key. False when the key is not open, the store
  // cannot be read or is malformed, or the key or value is missing.
  bool ReadValue(std::string_view name, TSettingValue& value) const;

  // Writes a string value, replacing a value of any type with that name.
  // Needs the key opened with ReadWrite access; false when the store cannot
  // be read, is malformed or cannot be replaced, or the text cannot be kept
  // in the file (a line break or NUL byte).
  bool WriteString(std::string_view name, std::string_view text);

 private:
  bool open_ = false;
  TSettingsAccess access_ = TSettingsAccess::Read;
  std::string storePath_;
  std::string fullPath_;  // with the hive
};
