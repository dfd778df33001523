// One agent connection as the stand-in service sees it, apart from sockets.
//
// The service speaks first with "serverinfo" (version, protocolversion 1, a
// fresh uid), checks the "login" digest against the shared secret and answers
// with "msg"/"login" and "success" 1 or 0. Only a logged-in peer is believed:
// "status" and "alert" packets that arrive before the login are held (within
// TSvcLimits) and applied, in arrival order, once the login succeeds; after a
// refused login they, and everything after, are only counted: they never
// become an application's state and are reported once, as a count, when the
// connection ends. "noop" is accepted silently apart from its line.
//
// What a logged-in peer sends is reported through TSvcOutput: one readable
// line per packet and one JSON event per connect, login, status, alert and
// disconnect. Held packets are summarised, not printed one by one. The
// readable lines of one connection are rate-limited (a burst of
// TSvcLimits::LineBurst, then LinesPerSecond); what was suppressed is
// counted and the count printed. The secret and the expected digest are
// never reported.
//
// Threads: a session, its table and its output are used by one thread (the
// service's event loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "monitorsvc/ovSvcEventLog.h"
#include "monitorsvc/ovSvcFrames.h"

// Where a session's reports go.
class TSvcOutput {
 public:
  virtual ~TSvcOutput() = default;
  // One human-readable line, without a line end.
  virtual void Print(const std::string& line) = 0;
  // One machine-readable event.
  virtual void Event(TJsonLine event) = 0;

  // What logged-in applications report, for monitors that keep a view of
  // their own; ignored by default. `connection` is the session's Id().
  virtual void AppLoggedIn(int64_t /*connection*/, const std::string& /*app*/) {}
  virtual void AppVariable(int64_t /*connection*/, const std::string& /*name*/,
                           const std::string& /*value*/) {}
  virtual void AppAlert(int64_t /*connection*/, const std::string& /*name*/) {}
  virtual void AppClosed(int64_t /*connection*/) {}
  // Reopens the files the output writes to (after log rotation).
  virtual void Reopen() {}
};

// The latest variables of every application that logged in, by the instance
// name of its login ("ovAgentDemo(1234)"). Variable names compare without
// regard to case; the spelling first seen is kept, as the agent keeps it.
// An application counts as connected while one of its logins' connections
// is open; one that has been disconnected for longer than the retention time
// is dropped by Purge. Each application holds at most MaxVariables.
class TSvcAppTable {
 public:
  struct TNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using TVariables = std::map<std::string, std::string, TNoCase>;
  using TClock = std::chrono::steady_clock;
  struct TApp {
    TVariables Variables;
    int Connections = 0;                               // open connections logged in as it
    TClock::time_point LastSeen;                       // for the retention
    std::chrono::system_clock::time_point LastSeenAt;  // for people
  };

  explicit TSvcAppTable(std::size_t maxVariables = 1024,
                        std::chrono::milliseconds retention = std::chrono::hours(1))
      : MaxVariables_(maxVariables), Retention_(retention) {}

  // A connection logged in as `app` / ended.
  void Connected(const std::string& app);
  void Disconnected(const std::string& app);
  // Records a variable; false (nothing recorded) when it is new and the
  // application already holds MaxVariables.
  bool Apply(const std::string& app, const std::string& name, const std::string& value);
  // Drops the applications disconnected for longer than the retention time.
  void Purge(TClock::time_point now = TClock::now());
  // The application's variables, or nullptr when it is not in the table.
  const TVariables* Find(const std::string& app) const;
  const std::map<std::string, TApp>& Apps() const { return Apps_; }
  std::size_t MaxVariables() const { return MaxVariables_; }

 private:
  TApp& Seen(const std::string& app);

  std::size_t MaxVariables_;
  std::chrono::milliseconds Retention_;
  std::map<std::string, TApp> Apps_;
};

struct TSvcLimits {
  // Packets and payload bytes held on one connection until its login. Above
  // the agent's own queue bound, so a reconnecting agent loses nothing.
  std::size_t MaxHeldPackets = 16384;
  std::size_t MaxHeldBytes = 4u << 20;
  // Readable lines of one connection: a burst, then this many a second.
  uint32_t LineBurst = 200;
  uint32_t LinesPerSecond = 50;
};

enum class TSvcLoginState { Waiting, Accepted, Refused };

class TSvcSession {
 public:
  // secret: the 8 shared bytes; version: the text sent in "serverinfo".
  TSvcSession(int64_t id, std::string peer, std::string secret, std::u16string version,
              TSvcLimits limits, TSvcAppTable& apps, TSvcOutput& output);

  // Reports the connection and gives the "serverinfo" frame to send first.
  std::string Greeting();
  // Handles one received frame and appends any answer frame to `reply`.
  // False when the connection must end (CloseReason() says why).
  bool HandleFrame(const TSvcFrame& frame, std::string& reply);
  // Reports the end of the connection with its reason.
  void Closed(std::string_view reason);
  // Prints one readable line of this connection, within its rate limit.
  void Print(std::string_view text);

  TSvcLoginState LoginState() const { return State_; }
  const std::string& App() const { return App_; }
  const std::string& CloseReason() const { return CloseReason_; }
  std::size_t HeldPackets() const { return Held_.size(); }
  int64_t Id() const { return Id_; }

 private:
  struct TItem {
    bool Alert = false;
    std::string Name;   // variable or event name
    std::string Value;  // variable value
  };

  bool HandleLogin(class TXMLUnicode& xml, const std::u16string& digest, std::string& reply);
  bool Receive(TItem item);
  void Apply(const TItem& item);
  void PrintUnlimited(std::string_view text);
  TJsonLine Event(const char* name) const;
  bool Fail(std::string reason);

  int64_t Id_;
  std::string Peer_;
  std::string Secret_;
  std::u16string Version_;
  TSvcLimits Limits_;
  TSvcAppTable& Apps_;
  TSvcOutput& Output_;

  std::u16string Uid_;
  TSvcLoginState State_ = TSvcLoginState::Waiting;
  bool LoginSeen_ = false;
  std::string App_;
  std::vector<TItem> Held_;
  std::size_t HeldBytes_ = 0;
  uint64_t Refused_ = 0;           // items of a peer whose login was refused
  uint64_t RefusedVariables_ = 0;  // new variables beyond the application's bound
  double LineTokens_;
  std::chrono::steady_clock::time_point LineClock_;
  uint64_t Suppressed_ = 0;  // lines not printed since the last printed one
  std::string CloseReason_;
};

// A fresh random identifier in the registry form {XXXXXXXX-XXXX-...}.
std::u16string NewSvcUid();
