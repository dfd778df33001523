// The service's machine-readable event log: one JSON object per line.
//
// Every line is written with a single write() to a file opened for appending,
// so a reader that follows the file (tests, `tail -f`, a log shipper) sees
// whole lines only and sees each as soon as the event happened. Strings are
// UTF-8; quotes, backslashes and control characters are escaped, so no peer
// input can break a line or forge a field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Builds one JSON object, fields in the order they are added.
class TJsonLine {
 public:
  TJsonLine& Add(std::string_view key, std::string_view value);
  TJsonLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  TJsonLine& Add(std::string_view key, int64_t value);
  TJsonLine& Add(std::string_view key, bool value);
  // Adds a value that is already JSON (an array built by the caller).
  TJsonLine& AddRaw(std::string_view key, std::string_view json);
  // The object without a line end.
  std::string Text() const { return Body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string Body_ = "{";
};

// Appends `text` to `out` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

class TSvcEventLog {
 public:
  TSvcEventLog() = default;
  ~TSvcEventLog();
  TSvcEventLog(const TSvcEventLog&) = delete;
  TSvcEventLog& operator=(const TSvcEventLog&) = delete;

  // Opens (creating with mode 0640, appending) the file; false with errno
  // left set when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const { return Fd_ >= 0; }
  // Writes the line and a line feed in one call; without an open file it
  // does nothing. A write error is remembered in Failed() and not retried.
  void Write(const TJsonLine& line) { WriteLine(line.Text()); }
  // The same for a line built elsewhere (no line end in `text`).
  void WriteLine(std::string_view text);
  bool Failed() const { return Failed_; }

 private:
  int Fd_ = -1;
  bool Failed_ = false;
};
