// The service's network side: one thread, one poll loop.
//
// Listens on 127.0.0.1, accepts agents, reads frames, hands them to one
// TSvcSession per connection and writes the answers. A connection ends when
// the peer closes it, sends what cannot be framed (a length above
// MaxFrameBytes, a raw stream), sends too much before its login, has not
// logged in within LoginTimeoutMs, or does not read its answers (more than
// MaxPendingOutput bytes unsent). None of that touches other connections.
// With MaxConnections open, a new peer takes the place of the connection
// that has waited longest for its login; only when all have logged in is
// it refused.
//
// Run ends on SIGTERM or SIGINT (read through a signalfd; the caller blocks
// them first); SIGUSR1 reports every application (connected or not, when
// last seen) with its latest variables; SIGHUP reopens the output's files
// (log rotation). All sockets are non-blocking and close-on-exec; sends never
// raise SIGPIPE. Out of descriptors, a new connection is accepted with a
// spare descriptor kept for that and closed at once, so the loop never spins
// on a listening socket it cannot serve.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "monitorsvc/ovSvcPollSource.h"
#include "monitorsvc/ovSvcSession.h"

struct TSvcServerOptions {
  uint16_t Port = 9875;  // 0 picks a free port; Port() tells which
  std::string Secret;
  std::u16string Version;
  TSvcLimits Limits;
  uint32_t LoginTimeoutMs = 10000;
  uint32_t MaxFrameBytes = 1u << 20;
  std::size_t MaxConnections = 256;
  std::size_t MaxPendingOutput = 1u << 20;
  // Variables kept per application; applications disconnected for longer
  // than AppRetentionMs are forgotten.
  std::size_t MaxVariablesPerApp = 1024;
  uint32_t AppRetentionMs = 3600000;
};

class TSvcServer {
 public:
  TSvcServer(TSvcServerOptions options, TSvcOutput& output);
  ~TSvcServer();
  TSvcServer(const TSvcServer&) = delete;
  TSvcServer& operator=(const TSvcServer&) = delete;

  // Binds and listens; false with Error() set.
  bool Listen();
  uint16_t Port() const { return Port_; }
  const std::string& Error() const { return Error_; }

  // Adds a source of its own to the loop (nullptr: none); set before Run.
  void SetPollSource(TSvcPollSource* source) { Source_ = source; }

  // The signals Run handles; block them in every thread before Run.
  static sigset_t HandledSignals();
  // Serves until SIGTERM or SIGINT; closes every connection before it
  // returns. False when the loop could not be set up (Error()).
  bool Run();

  const TSvcAppTable& Apps() const { return Apps_; }

 private:
  struct TConnection;

  void Accept();
  void Read(TConnection& connection);
  void Flush(TConnection& connection);
  void Close(int fd, const std::string& reason);
  void ReportState();
  void Refuse(int fd, const std::string& why);
  bool EvictOldestWaiting();

  TSvcServerOptions Options_;
  TSvcOutput& Output_;
  TSvcAppTable Apps_;
  TSvcPollSource* Source_ = nullptr;
  int ListenFd_ = -1;
  int SpareFd_ = -1;  // given up to accept a connection when out of descriptors
  uint16_t Port_ = 0;
  uint64_t RefusedConnections_ = 0;  // not yet reported
  std::chrono::steady_clock::time_point RefusalReported_;
  int64_t NextId_ = 1;
  std::map<int, std::unique_ptr<TConnection>> Connections_;
  std::string Error_;
};

// Writes lines to standard output and events, stamped with the UTC time,
// to an optional event log; both are flushed per line.
class TSvcConsoleOutput : public TSvcOutput {
 public:
  explicit TSvcConsoleOutput(TSvcEventLog* events) : Events_(events) {}
  void Print(const std::string& line) override;
  void Event(TJsonLine event) override;
  void Reopen() override;

 private:
  TSvcEventLog* Events_;
};
