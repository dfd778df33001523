// The service's machine-readable event log: one JSON object per line.
//
// Every line is written with a single write() to a file opened for appending,
// so a reader that follows the file (tests, `tail -f`, a log shipper) sees
// whole lines only and sees each as soon as the event happened. Strings are
// UTF-8; quotes, backslashes and control characters are escaped, so no peer
// input can break a line or forge a field.
#pragma once

#include <cstdint>
#include <functional>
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

  // Told, once each, when writing starts failing and when it works again
  // (with how many lines were lost), and when a reopen fails. Set before use.
  std::function<void(const std::string& problem)> OnProblem;

  // Opens (creating with mode 0640, appending) the file; false with errno
  // left set when it cannot be opened.
  bool Open(const std::string& path);
  // Opens the same path again, for log rotation without copytruncate; the
  // old file stays in use when that fails. False when it failed.
  bool Reopen();
  bool IsOpen() const { return Fd_ >= 0; }
  // Writes the line and a line feed in one call; without an open file it
  // does nothing. A failed write loses that line and is reported; every
  // later line is tried again, and a line cut short by a failure is ended
  // before the next one, so no line is ever joined to another.
  void Write(const TJsonLine& line) { WriteLine(line.Text()); }
  // The same for a line built elsewhere (no line end in `text`).
  void WriteLine(std::string_view text);
  // True from a failed write until a write succeeds again.
  bool Failed() const { return Failed_; }

 private:
  void Report(const std::string& problem);

  std::string Path_;
  int Fd_ = -1;
  bool Failed_ = false;
  bool Torn_ = false;  // the last failed write left part of its line
  uint64_t Lost_ = 0;  // lines lost since writing started failing
};
