/*
 * Turns unit-file text into a TUnitFile. ParseUnitFile cuts the text into logical lines, joining
 * backslash continuations and skipping blank and comment lines, and tracks the current section. It
 * passes each Key=value of [Service] to ParseServiceKey, which fills the struct with help from
 * SplitUnitWords for command and environment words and ParseTimeSpanMs for timeouts. The haveExec
 * flag, shared across those calls, rejects a second ExecStart= unless an empty ExecStart= has
 * reset it in between. The struct is only meaningful when true is returned.
 */
#include "platform/services/ovUnitFile.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Strips spaces, tabs and carriage returns but not newlines; an all-blank input gives an empty
// view rather than a negative-length substring.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Milliseconds per unit of a time span suffix; 0 for an unknown suffix.
double UnitMs(std::string_view suffix) {
  struct TSuffix {
    std::string_view Name;
    double Ms;
  };
  static constexpr TSuffix suffixes[] = {
      {"us", 0.001},  {"usec", 0.001}, {"ms", 1},         {"msec", 1},
      {"s", 1000},    {"sec", 1000},   {"second", 1000},  {"seconds", 1000},
      {"m", 60000},   {"min", 60000},  {"minute", 60000}, {"minutes", 60000},
      {"h", 3600000}, {"hr", 3600000}, {"hour", 3600000}, {"hours", 3600000}};
  // A bare number counts as seconds, so "5" becomes 5 × 1000 = 5000 ms.
  if (suffix.empty()) {
    return 1000;
  }
  for (const TSuffix& s : suffixes) {
    if (s.Name == suffix) {
      return s.Ms;
    }
  }
  // No table entry is 0, so 0 is free to mean an unknown suffix, which the caller rejects.
  return 0;
}

// Clears the optional flag first, so a later WorkingDirectory= without '-' overrides an earlier
// one with it. For example, "-/var/lib/x" gives optional true and path "/var/lib/x", while "-"
// alone fails the absolute-path check.
bool ParseWorkingDirectory(std::string_view value, TUnitFile& unit, std::string& error) {
  unit.WorkingDirectoryOptional = false;
  if (!value.empty() && value.front() == '-') {
    unit.WorkingDirectoryOptional = true;
    value.remove_prefix(1);
  }
  if (value.empty() || value.front() != '/') {
    error = "WorkingDirectory= must be an absolute path";
    return false;
  }
  unit.WorkingDirectory = std::string(value);
  return true;
}

bool ParseServiceKey(std::string_view key, std::string_view value, TUnitFile& unit, bool& haveExec,
                     std::string& error) {
  if (key == "ExecStart") {
    // An empty ExecStart= empties the command and clears haveExec, so the next ExecStart= is
    // accepted rather than reported as a duplicate.
    if (value.empty()) {
      unit.ExecStart.clear();
      haveExec = false;
      return true;
    }
    if (haveExec) {
      error = "more than one ExecStart= for a service";
      return false;
    }
    std::vector<std::string> words;
    if (!SplitUnitWords(value, words) || words.empty()) {
      error = "ExecStart= is malformed";
      return false;
    }
    // Any prefix such as "-/bin/true" fails here, because its first word does not start with '/'.
    if (words.front().front() != '/') {
      error = "ExecStart= needs an absolute program path";
      return false;
    }
    unit.ExecStart = std::move(words);
    haveExec = true;
    return true;
  }
  if (key == "Type") {
    if (value == "simple") {
      unit.Type = TUnitServiceType::Simple;
    } else if (value == "notify") {
      unit.Type = TUnitServiceType::Notify;
    } else {
      error = "unsupported Type=" + std::string(value);
      return false;
    }
    return true;
  }
  // TimeoutSec= sets both fields, while each specific key skips the other field. "infinity" stores
  // 0 in the chosen fields.
  if (key == "TimeoutStartSec" || key == "TimeoutStopSec" || key == "TimeoutSec") {
    uint32_t ms = 0;
    if (!ParseTimeSpanMs(value, ms)) {
      error = std::string(key) + "= is malformed";
      return false;
    }
    if (key != "TimeoutStopSec") {
      unit.TimeoutStartMs = ms;
    }
    if (key != "TimeoutStartSec") {
      unit.TimeoutStopMs = ms;
    }
    return true;
  }
  if (key == "WorkingDirectory") {
    return ParseWorkingDirectory(value, unit, error);
  }
  // Lines accumulate in order, and an empty Environment= discards everything gathered so far. Each
  // word needs a non-empty name before its first '=', so "=x" and "NOVALUE" both fail.
  if (key == "Environment") {
    if (value.empty()) {
      unit.Environment.clear();
      return true;
    }
    std::vector<std::string> words;
    if (!SplitUnitWords(value, words)) {
      error = "Environment= is malformed";
      return false;
    }
    for (std::string& word : words) {
      size_t equals = word.find('=');
      if (equals == 0 || equals == std::string::npos) {
        error = "Environment= needs NAME=value";
        return false;
      }
      unit.Environment.push_back(std::move(word));
    }
    return true;
  }
  // Unknown keys in [Service] succeed without effect.
  return true;  // other keys are not ours to judge
}

}  // namespace

// Sums number-and-suffix pairs and rounds the total up. For example, "1min 30s" gives 60000 +
// 30000 = 90000, and "250us" gives 0.25, which ceil turns into 1. Blanks may separate the pairs
// and may also sit between a number and its suffix.
bool ParseTimeSpanMs(std::string_view text, uint32_t& ms) {
  text = Trim(text);
  // "infinity" must be the whole trimmed text. It shares 0 with a literal "0".
  if (text == "infinity") {
    ms = 0;
    return true;
  }
  if (text.empty()) {
    return false;
  }
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    if (i == text.size()) {
      break;
    }
    size_t numberStart = i;
    // Only digits and dots are taken, so "-5" fails at the next check. "1.2.3" passes this scan,
    // but strtod stops at the second dot and the end check below rejects it.
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) {
      ++i;
    }
    if (i == numberStart) {
      return false;
    }
    std::string number(text.substr(numberStart, i - numberStart));
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) {
      return false;
    }
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    size_t suffixStart = i;
    // Suffixes are lowercase letters only; a missing suffix reaches UnitMs as empty and means
    // seconds.
    while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') {
      ++i;
    }
    double unitMs = UnitMs(text.substr(suffixStart, i - suffixStart));
    if (unitMs == 0) {
      return false;
    }
    total += value * unitMs;
  }
  // Totals at or above this limit are clamped to it, so "99999999h" yields 4294967294.
  constexpr double limit = std::numeric_limits<uint32_t>::max() - 1.0;
  double rounded = std::ceil(total);
  ms = rounded >= limit ? static_cast<uint32_t>(limit) : static_cast<uint32_t>(rounded);
  return true;
}

// Clears `words` first. A false result can leave it partly filled.
bool SplitUnitWords(std::string_view text, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (true) {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    if (i == text.size()) {
      return true;
    }
    std::string word;
    // Quote characters are dropped and may open mid-word, so a"b c"d becomes the single word "ab
    // cd". The other quote kind is literal inside a quoted run.
    char quote = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (quote == 0 && IsBlank(c)) {
        break;
      }
      // The escape applies inside quotes too: \n and \t become control characters, and any other
      // character is kept literally. A trailing lone backslash fails.
      if (c == '\\') {
        if (++i == text.size()) {
          return false;
        }
        char e = text[i];
        word += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else if (c == '%') {
        if (i + 1 == text.size() || text[i + 1] != '%') {
          return false;
        }
        word += '%';
        ++i;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else {
        word += c;
      }
    }
    if (quote != 0) {
      return false;
    }
    // An empty quoted pair ("") still yields an empty word here.
    words.push_back(std::move(word));
  }
}

bool ParseUnitFile(std::string_view text, TUnitFile& unit, std::string& error) {
  // Resets to defaults so that keys missing from the text keep their default values.
  unit = TUnitFile{};
  error.clear();
  std::string section;
  bool haveExec = false;
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < text.size()) {
    // Join continuation lines (a trailing backslash) into one logical line.
    std::string line;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string_view piece =
          text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      // Counts physical lines, so an error in a continued line reports its last physical line.
      ++lineNumber;
      std::string_view trimmed = Trim(piece);
      // Blank and '#'/';' lines are skipped only between logical lines. Inside a continuation, a
      // blank line ends the logical line, and a comment line is appended as text.
      if (line.empty() && (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';')) {
        break;
      }
      if (!trimmed.empty() && trimmed.back() == '\\') {
        // The backslash becomes a space so that joined pieces stay separate words.
        line += std::string(trimmed.substr(0, trimmed.size() - 1)) + " ";
        continue;
      }
      line += std::string(trimmed);
      break;
    }
    std::string_view logical = Trim(line);
    if (logical.empty()) {
      continue;
    }
    if (logical.front() == '[') {
      if (logical.back() != ']') {
        error = "line " + std::to_string(lineNumber) + ": malformed section header";
        return false;
      }
      section = std::string(logical.substr(1, logical.size() - 2));
      continue;
    }
    size_t equals = logical.find('=');
    if (equals == std::string_view::npos) {
      error = "line " + std::to_string(lineNumber) + ": expected Key=value";
      return false;
    }
    // Syntax is checked in every section, but only [Service] keys are interpreted. A line without
    // '=' fails even under [Unit].
    if (section != "Service") {
      continue;
    }
    std::string_view key = Trim(logical.substr(0, equals));
    std::string_view value = Trim(logical.substr(equals + 1));
    if (!ParseServiceKey(key, value, unit, haveExec, error)) {
      error = "line " + std::to_string(lineNumber) + ": " + error;
      return false;
    }
  }
  // A file with no [Service] section, or whose last ExecStart= was empty, ends here.
  if (unit.ExecStart.empty()) {
    error = "no ExecStart= in [Service]";
    return false;
  }
  return true;
}
