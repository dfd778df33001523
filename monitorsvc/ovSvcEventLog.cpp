/*
 * Builds JSON objects field by field and appends each as one line to the event file. TJsonLine
 * collects escaped fields after an opening brace, and Text closes the object. TSvcEventLog writes
 * that text with a line feed, retrying interrupted calls and partial writes. When a write fails
 * partway, the next line starts with a line feed so the broken one is ended. The first failure and
 * the later recovery are each reported once through OnProblem.
 */
#include "monitorsvc/ovSvcEventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void TJsonLine::Key(std::string_view key) {
  // Body_ holds only "{" until the first field, so a comma goes before every later key.
  if (Body_.size() > 1) {
    Body_ += ',';
  }
  AppendJsonString(Body_, key);
  Body_ += ':';
}

TJsonLine& TJsonLine::Add(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(Body_, value);
  return *this;
}

TJsonLine& TJsonLine::Add(std::string_view key, int64_t value) {
  Key(key);
  Body_ += std::to_string(value);
  return *this;
}

TJsonLine& TJsonLine::Add(std::string_view key, bool value) {
  Key(key);
  Body_ += value ? "true" : "false";
  return *this;
}

TJsonLine& TJsonLine::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  // The value goes in without escaping, so the caller must pass valid JSON.
  Body_ += json;
  return *this;
}

TSvcEventLog::~TSvcEventLog() {
  if (Fd_ >= 0) {
    ::close(Fd_);
  }
}

bool TSvcEventLog::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return false;
  }
  // The new file is opened before the old descriptor is closed, so a failed open keeps the old
  // file in use.
  if (Fd_ >= 0) {
    ::close(Fd_);
  }
  Fd_ = fd;
  Path_ = path;
  Torn_ = false;  // a fresh file, or the end of one we append to
  return true;
}

bool TSvcEventLog::Reopen() {
  if (Path_.empty()) {
    return false;
  }
  if (!Open(Path_)) {
    Report("cannot reopen the event file " + Path_ + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

void TSvcEventLog::Report(const std::string& problem) {
  if (OnProblem) {
    OnProblem(problem);
  }
}

void TSvcEventLog::WriteLine(std::string_view line) {
  if (Fd_ < 0) {
    return;
  }
  // The leading line feed ends a line that an earlier failure cut short.
  const std::string text = (Torn_ ? "\n" : "") + std::string(line) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(Fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes also counts as a failure and ends the loop.
    if (n <= 0) {
      const std::string error = n < 0 ? std::strerror(errno) : "nothing written";
      // Part of this line went out, or the line feed that ends an earlier
      // part did not.
      const std::size_t lead = Torn_ ? 1 : 0;
      // Take a pending leading line feed as an example. If done is 0, Torn_ stays set because the
      // feed never went out. If done is 1, it clears because only the feed went out. If done is 5,
      // it is set because part of this line went out.
      Torn_ = done > lead || (Torn_ && done == 0);
      ++Lost_;
      // Only the first failure in a run of failures is reported.
      if (!Failed_) {
        Failed_ = true;
        Report("cannot write the event file " + Path_ + ": " + error);
      }
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  Torn_ = false;
  if (Failed_) {
    Failed_ = false;
    Report("the event file " + Path_ + " is written again; " + std::to_string(Lost_) +
           " lines were lost");
    Lost_ = 0;
  }
}
