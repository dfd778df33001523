/*
 * Reads and writes one settings text file made of a header line, "[key path]" sections and
 * "name"=value lines. A value is a quoted string, a dword: hex number or a hex: byte list.
 * ParseText and FormatSettingsText convert between this text and TSettingsData, which matches key
 * and value names without regard to case. TSettingsKey opens a key below kLocalMachineHive, and
 * each of its reads loads the whole file again. Each write goes through UpdateStore, which holds
 * the TFileReplacer lock across load, change and atomic replacement, so concurrent writers never
 * drop each other's changes.
 */
#include "platform/settings/ovSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/settings/ovAtomicFile.h"
#include "platform/text/ovText.h"

namespace {

// The first non-blank line of a store must be exactly this text, with no comment before it.
constexpr std::string_view kHeader = "REGEDIT4";
// An optional mark at the very start of the text, removed before the header is looked for.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kDefaultStorePath = "/etc/halvorn/registry.reg";

// Byte-equal names match at once. Otherwise both names are widened from UTF-8 and compared without
// case, so "Name" and "NAME" are the same name.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) {
    return true;
  }
  return SameTextNoCase(Utf8ToWide(a), Utf8ToWide(b));
}

// Trims only spaces and tabs; SplitLines has already removed the carriage returns.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameAsciiNoCase(s.substr(0, prefix.size()), prefix);
}

// Gives -1 for any character that is not a hex digit, and every caller then rejects the line.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads a quoted text at the start of `s` ("..." with \\ and \" escapes) and
// removes it from `s`.
bool ParseQuoted(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty() || s.front() != '"') {
    return false;
  }
  size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        return false;
      }
      out.push_back(s[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  // The closing quote was never found.
  return false;
}

// At most eight hex digits, so the value fits in 32 bits without overflow. "ff" gives 255, while
// an empty value or a nine-digit value is refused.
bool ParseDWord(std::string_view s, uint32_t& number) {
  if (s.empty() || s.size() > 8) {
    return false;
  }
  number = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) {
      return false;
    }
    number = (number << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// Each comma-separated item is one or two hex digits, with optional blanks around it. "0a, ff"
// gives {10, 255}. An empty list means zero bytes, but an empty item, as after a trailing comma in
// "0a,", is refused.
bool ParseBytes(std::string_view s, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (s.empty()) {
    return true;
  }
  while (true) {
    const auto comma = s.find(',');
    const std::string_view item = Trim(s.substr(0, comma));
    if (item.empty() || item.size() > 2) {
      return false;
    }
    unsigned value = 0;
    for (char c : item) {
      const int d = HexDigit(c);
      if (d < 0) {
        return false;
      }
      value = (value << 4) | static_cast<unsigned>(d);
    }
    bytes.push_back(static_cast<uint8_t>(value));
    if (comma == std::string_view::npos) {
      return true;
    }
    s.remove_prefix(comma + 1);
  }
}

bool Writable(std::string_view s) {
  // The explicit length 3 keeps the NUL in the character set; the literal alone would end at the
  // NUL. Texts with a line break or NUL cannot be stored in one line.
  return s.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

// A final newline adds no empty extra line, because the loop stops once the text is empty. One
// trailing \r is dropped, so CRLF and LF files read alike.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ParseText(std::string_view text, TSettingsData& data) {
  if (text.size() > kMaxSettingsFileSize || text.find('\0') != std::string_view::npos) {
    return false;
  }
  // A carriage return may only end a line.
  for (auto cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    // A lone \r as the very last character is allowed; SplitLines then drops it.
    if (cr + 1 < text.size() && text[cr + 1] != '\n') {
      return false;
    }
  }
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  const std::vector<std::string_view> lines = SplitLines(text);
  bool seenHeader = false;
  TSettingsKeyData* key = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = Trim(lines[i]);
    if (line.empty()) {
      continue;
    }
    // Blank lines before the header are skipped, but a ';' comment there fails the parse.
    if (!seenHeader) {
      if (line != kHeader) {
        return false;
      }
      seenHeader = true;
      continue;
    }
    if (line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      // "[-path]" deletes a key in the full format; it has no place in a
      // stored file.
      if (line.size() < 3 || line.back() != ']' || line[1] == '-') {
        // A length below 3 rejects "[]" and a bare "[".
        return false;
      }
      // AddKey merges a repeated section into the earlier one with the same name.
      key = &data.AddKey(line.substr(1, line.size() - 2));
      continue;
    }
    std::string name;
    // A value line needs a section above it, a nonempty quoted name, and '=' directly after the
    // closing quote with no blank in between.
    if (key == nullptr || !ParseQuoted(line, name) || name.empty() || line.empty() ||
        line.front() != '=') {
      return false;
    }
    line.remove_prefix(1);
    if (line.empty()) {
      return false;
    }
    TSettingValue value;
    if (line.front() == '"') {
      value.Type = TSettingType::String;
      // Any text after the closing quote, even a comment, rejects the line.
      if (!ParseQuoted(line, value.Text) || !line.empty()) {
        return false;
      }
    } else if (StartsWithNoCase(line, "dword:")) {
      value.Type = TSettingType::DWord;
      // The prefix is matched without case, and the digits start after its six characters.
      if (!ParseDWord(line.substr(6), value.Number)) {
        return false;
      }
    } else if (StartsWithNoCase(line, "hex:")) {
      value.Type = TSettingType::Binary;
      std::string bytes(line.substr(4));
      // A long byte list continues on the next line after a backslash.
      while (!bytes.empty() && bytes.back() == '\\') {
        if (i + 1 >= lines.size()) {
          return false;
        }
        bytes.pop_back();
        // The trimmed next line is appended and i advances, so the outer loop does not parse that
        // line again. A backslash on the last line fails the parse.
        bytes += Trim(lines[++i]);
      }
      if (!ParseBytes(bytes, value.Bytes)) {
        return false;
      }
    } else {
      return false;
    }
    // A repeated name replaces the earlier value, and the value keeps its first position.
    TSettingsData::SetValue(*key, name, std::move(value));
  }
  return true;
}

// Missing means there is no file yet. Open and UpdateStore treat it as an empty store, but
// ReadValue fails on it.
enum class TStoreState { Ok, Missing, Unreadable, Malformed };

// Anything that is not a regular file, such as a folder, is Unreadable. Reading stops as soon as
// the text exceeds kMaxSettingsFileSize, so an oversized file is never read in full.
TStoreState LoadStore(const std::string& path, TSettingsData& data) {
  data = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? TStoreState::Missing : TStoreState::Unreadable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TStoreState::Unreadable;
  }
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      ::close(fd);
      return TStoreState::Unreadable;
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxSettingsFileSize) {
      ::close(fd);
      return TStoreState::Malformed;
    }
  }
  ::close(fd);
  return ParseSettingsText(text, data) ? TStoreState::Ok : TStoreState::Malformed;
}

// A key path is backslash-separated parts, none of them empty. "A\\B" passes, while "\\A", "A\\"
// and "A\\\\B" fail. For "A\\", start moves to 2, which equals the size, so the path is refused.
// ']' is refused because it would end the section line.
bool ValidKeyPath(std::string_view keyPath) {
  if (keyPath.empty() || !Writable(keyPath) || keyPath.find(']') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (true) {
    const auto end = keyPath.find('\\', start);
    if (end == start || start == keyPath.size()) {
      return false;  // an empty part
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

// Locked read-modify-write of the whole store.
template <typename Change>
bool UpdateStore(const std::string& path, Change change) {
  // The lock is taken before the load, so no other writer can change the file between this load
  // and Replace.
  TFileReplacer replacer(path);
  if (!replacer.Lock()) {
    return false;
  }
  TSettingsData data;
  // Loads through Target(), the path with links resolved, so the file read is the same file that
  // gets replaced.
  const TStoreState state = LoadStore(replacer.Target(), data);
  if (state != TStoreState::Ok && state != TStoreState::Missing) {
    return false;
  }
  change(data);
  std::string text;
  // When formatting fails, Replace is never called and the store stays as it was.
  return FormatSettingsText(data, text) && replacer.Replace(text);
}

}  // namespace

// Linear search that returns the first key whose path matches under SameName.
TSettingsKeyData* TSettingsData::FindKey(std::string_view path) {
  for (auto& key : Keys) {
    if (SameName(key.Path, path)) {
      return &key;
    }
  }
  return nullptr;
}

const TSettingsKeyData* TSettingsData::FindKey(std::string_view path) const {
  return const_cast<TSettingsData*>(this)->FindKey(path);
}

// Returns the existing key when the name matches one, so a store never holds two sections for the
// same key.
TSettingsKeyData& TSettingsData::AddKey(std::string_view path) {
  if (TSettingsKeyData* key = FindKey(path)) {
    return *key;
  }
  Keys.push_back(TSettingsKeyData{std::string(path), {}});
  return Keys.back();
}

// A new name is appended at the end, so values are written back in the order they were first set.
void TSettingsData::SetValue(TSettingsKeyData& key, std::string_view name, TSettingValue value) {
  for (auto& [existing, old] : key.Values) {
    if (SameName(existing, name)) {
      old = std::move(value);
      return;
    }
  }
  key.Values.emplace_back(std::string(name), std::move(value));
}

const TSettingValue* TSettingsData::FindValue(const TSettingsKeyData& key, std::string_view name) {
  for (const auto& [existing, value] : key.Values) {
    if (SameName(existing, name)) {
      return &value;
    }
  }
  return nullptr;
}

// The data is reset again after a failed parse, so a caller never sees a partly filled result.
bool ParseSettingsText(std::string_view text, TSettingsData& data) {
  data = {};
  if (ParseText(text, data)) {
    return true;
  }
  data = {};
  return false;
}

// Writes a blank line before each section and one line per value, with no continuation lines. A
// dword is always eight lowercase digits, so 255 becomes "dword:000000ff", and bytes come out as
// "hex:0a,ff". On any invalid name or text the output is cleared and the result is false.
bool FormatSettingsText(const TSettingsData& data, std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  text = std::string(kHeader) + "\n";
  for (const auto& key : data.Keys) {
    // A key path starting with '-' would read back as a delete marker, which the parser refuses.
    if (key.Path.empty() || !Writable(key.Path) || key.Path.front() == '-') {
      text.clear();
      return false;
    }
    text += "\n[" + key.Path + "]\n";
    for (const auto& [name, value] : key.Values) {
      if (name.empty() || !Writable(name)) {
        text.clear();
        return false;
      }
      AppendQuoted(text, name);
      text.push_back('=');
      switch (value.Type) {
        case TSettingType::String:
          if (!Writable(value.Text)) {
            text.clear();
            return false;
          }
          AppendQuoted(text, value.Text);
          break;
        case TSettingType::DWord:
          text += "dword:";
          for (int shift = 28; shift >= 0; shift -= 4) {
            text.push_back(kHex[(value.Number >> shift) & 0xF]);
          }
          break;
        case TSettingType::Binary:
          text += "hex:";
          for (size_t i = 0; i < value.Bytes.size(); ++i) {
            if (i > 0) {
              text.push_back(',');
            }
            text.push_back(kHex[value.Bytes[i] >> 4]);
            text.push_back(kHex[value.Bytes[i] & 0xF]);
          }
          break;
      }
      text.push_back('\n');
    }
  }
  return true;
}

std::string SettingsStorePath() {
  const char* path = std::getenv("OVMONITOR_REGISTRY");
  // The environment variable replaces the default path only when it is set and non-empty.
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(kDefaultStorePath);
}

bool TSettingsKey::Open(std::string_view keyPath, TSettingsAccess access, bool create) {
  Close();
  // Creating a key requires read-write access.
  if (!ValidKeyPath(keyPath) || (create && access != TSettingsAccess::ReadWrite)) {
    return false;
  }
  const std::string storePath = SettingsStorePath();
  const std::string fullPath = std::string(kLocalMachineHive) + "\\" + std::string(keyPath);
  // Checked before any load, so a read-write open fails on a store that cannot be written even
  // when the key already exists.
  if (access == TSettingsAccess::ReadWrite && !TFileReplacer(storePath).Writable()) {
    return false;
  }
  TSettingsData data;
  const TStoreState state = LoadStore(storePath, data);
  if (state == TStoreState::Unreadable || state == TStoreState::Malformed) {
    return false;
  }
  // The lookup uses an unlocked snapshot. A missing key is then added under the lock, and AddKey
  // adds nothing if another writer created the key in the meantime. A missing store opens only
  // when create is true.
  if (data.FindKey(fullPath) == nullptr &&
      (!create || !UpdateStore(storePath, [&](TSettingsData& d) { d.AddKey(fullPath); }))) {
    return false;
  }
  open_ = true;
  access_ = access;
  storePath_ = storePath;
  fullPath_ = fullPath;
  return true;
}

void TSettingsKey::Close() {
  open_ = false;
  storePath_.clear();
  fullPath_.clear();
}

// Every read reloads the whole file, so it sees other writers' changes. A missing or damaged store
// gives false.
bool TSettingsKey::ReadValue(std::string_view name, TSettingValue& value) const {
  if (!open_) {
    return false;
  }
  TSettingsData data;
  if (LoadStore(storePath_, data) != TStoreState::Ok) {
    return false;
  }
  const TSettingsKeyData* key = data.FindKey(fullPath_);
  const TSettingValue* found = key != nullptr ? TSettingsData::FindValue(*key, name) : nullptr;
  if (found == nullptr) {
    return false;
  }
  value = *found;
  return true;
}

bool TSettingsKey::WriteString(std::string_view name, std::string_view text) {
  // Names and texts the format could not hold are rejected before the file is touched.
  if (!open_ || access_ != TSettingsAccess::ReadWrite || name.empty() || !Writable(name) ||
      !Writable(text)) {
    return false;
  }
  return UpdateStore(storePath_, [&](TSettingsData& data) {
    TSettingValue value;
    value.Text = std::string(text);
    // AddKey re-creates the key if another writer removed it after Open.
    TSettingsData::SetValue(data.AddKey(fullPath_), name, std::move(value));
  });
}
