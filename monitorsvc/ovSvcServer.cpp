/*
 * Runs the agents' TCP side on one thread around a single poll. Run rebuilds the poll set on every
 * pass from the signalfd, the listening socket, the optional source's descriptors and each
 * connection; it then serves signals, accepts, flushes and reads, closes the connections marked
 * Closing, and finally calls the source. Each connection owns a frame reader, a session and
 * pending output: Read feeds received bytes to the reader and each whole frame to the session,
 * whose answers leave through Flush. Errors only set Closing and CloseReason; Close tells the
 * session, closes the descriptor, erases the entry and purges the application table.
 * TSvcConsoleOutput prints lines and time-stamped JSON events.
 */
#include "monitorsvc/ovSvcServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

// Output holds the bytes not yet sent. Closing defers the close to Run, after its pass over the
// poll entries.
struct TSvcServer::TConnection {
  TConnection(int descriptor, uint32_t maxFrame) : Fd(descriptor), Reader(maxFrame) {}
  int Fd;
  TSvcFrameReader Reader;
  std::unique_ptr<TSvcSession> Session;
  std::string Output;
  std::chrono::steady_clock::time_point LoginDeadline;
  bool Closing = false;
  std::string CloseReason;
};

namespace {

// Whole seconds go to gmtime_r and the remainder becomes milliseconds; 1500 ms after the epoch
// gives 1970-01-01T00:00:01.500Z.
std::string UtcText(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms.count() % 1000));
  return text;
}

std::string UtcNow() {
  return UtcText(std::chrono::system_clock::now());
}

std::string PeerName(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Descriptors that were never opened are held as -1.
void CloseFd(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

void TSvcConsoleOutput::Print(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Without an event log, events are dropped. The stamp's closing brace is removed and the event's
// body is appended without its opening brace: {"event":"state"} becomes
// {"time":"...","event":"state"}. An empty body "{}" only closes the object.
void TSvcConsoleOutput::Event(TJsonLine event) {
  if (Events_ == nullptr) {
    return;
  }
  // Put the time stamp first: {"time":"...", then the event's own fields.
  const std::string body = event.Text();
  TJsonLine stamped;
  stamped.Add("time", UtcNow());
  std::string text = stamped.Text();
  text.pop_back();
  if (body.size() > 2) {
    text += "," + body.substr(1);
  } else {
    text += "}";
  }
  Events_->WriteLine(text);
}

void TSvcConsoleOutput::Reopen() {
  if (Events_ != nullptr) {
    Events_->Reopen();
  }
}

// Apps_ reads Options_ after the move, which works because Options_ is declared before Apps_.
TSvcServer::TSvcServer(TSvcServerOptions options, TSvcOutput& output)
    : Options_(std::move(options)),
      Output_(output),
      Apps_(Options_.MaxVariablesPerApp, std::chrono::milliseconds(Options_.AppRetentionMs)) {}

// Closes the raw descriptors without telling the sessions; when Run returns, it has already closed
// every connection through Close.
TSvcServer::~TSvcServer() {
  for (auto& [fd, connection] : Connections_) {
    CloseFd(fd);
  }
  CloseFd(ListenFd_);
  CloseFd(SpareFd_);
}

sigset_t TSvcServer::HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGHUP);
  return set;
}

// Binds to loopback only. getsockname reports the actual port when Options_.Port is 0. If
// /dev/null cannot be opened, SpareFd_ stays -1 and Accept does without the spare.
bool TSvcServer::Listen() {
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (ListenFd_ < 0) {
    Error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  ::setsockopt(ListenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(Options_.Port);
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ListenFd_, 64) != 0) {
    Error_ =
        "cannot listen on 127.0.0.1:" + std::to_string(Options_.Port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  Port_ = ntohs(address.sin_port);
  SpareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

// Refusals accumulate in RefusedConnections_ until a report is printed, then the count restarts at
// 0.
void TSvcServer::Refuse(int fd, const std::string& why) {
  ::close(fd);
  // Reported at most once a second, with a count, so that a flood of
  // connections cannot fill the output.
  ++RefusedConnections_;
  const auto now = std::chrono::steady_clock::now();
  if (now - RefusalReported_ >= std::chrono::seconds(1)) {
    Output_.Print(std::to_string(RefusedConnections_) + " connections refused: " + why);
    RefusedConnections_ = 0;
    RefusalReported_ = now;
  }
}

// Accepts until the backlog is empty, because the listening socket stays readable while
// connections are pending. EINTR and ECONNABORTED affect only one attempt.
void TSvcServer::Accept() {
  for (;;) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      if ((errno == EMFILE || errno == ENFILE) && SpareFd_ >= 0) {
        // The connection stays pending and the listening socket readable:
        // free the spare descriptor to take it and close it at once.
        ::close(SpareFd_);
        // No address is needed for a connection that is closed at once.
        const int refused = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) {
          Refuse(refused, "out of descriptors");  // closes it, so the spare fits again
        }
        SpareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A failed accept here ends the loop, like EAGAIN.
        if (refused >= 0) {
          continue;
        }
      }
      return;  // EAGAIN: try again at the next poll
    }
    // When full, a connection still waiting for its login is evicted; if every connection has
    // logged in, the new one is refused.
    if (Connections_.size() >= Options_.MaxConnections && !EvictOldestWaiting()) {
      Refuse(fd, "too many connections");
      continue;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<TConnection>(fd, Options_.MaxFrameBytes);
    connection->Session =
        std::make_unique<TSvcSession>(NextId_++, PeerName(address), Options_.Secret,
                                      Options_.Version, Options_.Limits, Apps_, Output_);
    // Run closes the connection once this deadline passes while its session is still Waiting.
    connection->LoginDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Options_.LoginTimeoutMs);
    connection->Output = connection->Session->Greeting();
    // The reference is taken before the unique_ptr moves into the map; the object itself stays
    // where it is.
    TConnection& ref = *connection;
    Connections_[fd] = std::move(connection);
    Flush(ref);
  }
}

// Age is judged by session Id, which Accept takes from NextId_ in increasing order, not by
// descriptor number, since descriptors are reused.
bool TSvcServer::EvictOldestWaiting() {
  // Peers that hold connections without logging in must not lock agents out:
  // the one that has waited longest makes room.
  int oldest = -1;
  int64_t oldestId = 0;
  for (const auto& [fd, connection] : Connections_) {
    if (connection->Session->LoginState() == TSvcLoginState::Waiting &&
        (oldest < 0 || connection->Session->Id() < oldestId)) {
      oldest = fd;
      oldestId = connection->Session->Id();
    }
  }
  if (oldest < 0) {
    return false;
  }
  Close(oldest, "too many connections; the oldest without a login makes room");
  return true;
}

// Sends until the output is empty, the socket would block, or an error marks the connection. A
// partial send erases only the bytes sent. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void TSvcServer::Flush(TConnection& connection) {
  while (!connection.Output.empty() && !connection.Closing) {
    const ssize_t sent = ::send(connection.Fd, connection.Output.data(), connection.Output.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        connection.Closing = true;
        connection.CloseReason = std::string("send failed: ") + std::strerror(errno);
      }
      break;
    }
    connection.Output.erase(0, static_cast<std::size_t>(sent));
  }
  // Checked after sending, so only output the peer leaves unread counts toward MaxPendingOutput.
  if (connection.Output.size() > Options_.MaxPendingOutput && !connection.Closing) {
    connection.Closing = true;
    connection.CloseReason = "peer does not read";
  }
}

// One recv per wake-up; a return of 0 is the peer's orderly close. Frames completed before a
// reader error are still handled, and the reader's error closes the connection only after them.
void TSvcServer::Read(TConnection& connection) {
  char buffer[65536];
  const ssize_t received = ::recv(connection.Fd, buffer, sizeof buffer, 0);
  if (received < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    }
    connection.Closing = true;
    connection.CloseReason = std::string("receive failed: ") + std::strerror(errno);
    return;
  }
  if (received == 0) {
    connection.Closing = true;
    connection.CloseReason = "closed by peer";
    return;
  }
  std::vector<TSvcFrame> frames;
  const uint64_t droppedBefore = connection.Reader.Dropped();
  const bool readable = connection.Reader.Feed(buffer, static_cast<std::size_t>(received), frames);
  if (connection.Reader.Dropped() != droppedBefore) {
    connection.Session->Print(std::to_string(connection.Reader.Dropped() - droppedBefore) +
                              " malformed frames dropped");
  }
  // Handling stops at the first frame the session rejects; the frames after it are discarded.
  for (const TSvcFrame& frame : frames) {
    if (!connection.Session->HandleFrame(frame, connection.Output)) {
      connection.Closing = true;
      connection.CloseReason = connection.Session->CloseReason();
      return;
    }
  }
  if (!readable) {
    connection.Closing = true;
    connection.CloseReason = connection.Reader.Error();
    return;
  }
  Flush(connection);
}

// An fd that is no longer in the map, for example one already evicted, is ignored.
void TSvcServer::Close(int fd, const std::string& reason) {
  auto it = Connections_.find(fd);
  if (it == Connections_.end()) {
    return;
  }
  it->second->Session->Closed(reason);
  ::close(fd);
  Connections_.erase(it);
  Apps_.Purge();
}

// For each application, prints a header line and one line per variable, then one JSON event whose
// variables object is built here from escaped strings.
void TSvcServer::ReportState() {
  Apps_.Purge();
  for (const auto& [app, entry] : Apps_.Apps()) {
    const auto& variables = entry.Variables;
    const bool connected = entry.Connections > 0;
    const std::string seen = UtcText(entry.LastSeenAt);
    std::string header = "state ";
    AppendJsonString(header, app);
    header += connected ? ": connected" : ": disconnected";
    header += ", last seen " + seen;
    Output_.Print(header);
    std::string json = "{";
    for (const auto& [name, value] : variables) {
      // json starts as "{", so a length above 1 means a pair is already there and needs a comma.
      if (json.size() > 1) {
        json += ',';
      }
      AppendJsonString(json, name);
      json += ':';
      AppendJsonString(json, value);
      // Names and values come from the peers: quoted and escaped, so that
      // each variable stays on one line of its own.
      std::string line = "state ";
      AppendJsonString(line, app);
      line += ": ";
      AppendJsonString(line, name);
      line += " = ";
      AppendJsonString(line, value);
      Output_.Print(line);
    }
    json += '}';
    Output_.Event(TJsonLine()
                      .Add("event", "state")
                      .Add("app", app)
                      .Add("connected", connected)
                      .Add("lastseen", seen)
                      .AddRaw("variables", json));
  }
}

// The signalfd receives these signals only if they were blocked beforehand, as HandledSignals'
// comment requires.
bool TSvcServer::Run() {
  const sigset_t signals = HandledSignals();
  const int signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) {
    Error_ = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  bool running = true;
  std::vector<pollfd> polls;
  while (running) {
    // Deadlines are checked on every pass. Expired connections are collected first and closed
    // afterwards, because Close erases from the map.
    const auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    std::vector<int> expired;
    for (auto& [fd, connection] : Connections_) {
      if (connection->Closing) {
        continue;
      }
      if (connection->Session->LoginState() == TSvcLoginState::Waiting) {
        if (connection->LoginDeadline <= now) {
          expired.push_back(fd);
          continue;
        }
        // Rounded up, so that 0.3 ms left waits 1 ms instead of 0, which would make poll return at
        // once and spin until the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(connection->LoginDeadline - now).count();
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
    }
    for (int fd : expired) {
      Close(fd, "no login in time");
    }

    // Fixed layout: index 0 is the signalfd, index 1 the listener, then the source's range, then
    // the connections.
    polls.clear();
    polls.push_back({signalFd, POLLIN, 0});
    polls.push_back({ListenFd_, POLLIN, 0});
    const std::size_t sourceBegin = polls.size();
    if (Source_ != nullptr) {
      Source_->PreparePoll(polls, timeout);
    }
    const std::size_t sourceEnd = polls.size();
    for (auto& [fd, connection] : Connections_) {
      // POLLOUT is requested only while output is pending; otherwise a writable socket would end
      // every poll at once.
      const short events = static_cast<short>(POLLIN | (connection->Output.empty() ? 0 : POLLOUT));
      polls.push_back({fd, events, 0});
    }
    // The timeout may have been lowered by the source's PreparePoll.
    const int ready = ::poll(polls.data(), polls.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      Error_ = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (polls[0].revents != 0) {
      signalfd_siginfo info{};
      // Reads until no signal is left. Anything other than SIGUSR1 or SIGHUP is SIGTERM or SIGINT
      // and ends the loop after this pass.
      while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
          ReportState();
        } else if (info.ssi_signo == SIGHUP) {
          Output_.Reopen();
        } else {
          running = false;
        }
      }
    }
    // Connections accepted here are not in this pass's poll set; they join on the next pass.
    if (polls[1].revents != 0) {
      Accept();
    }
    for (std::size_t i = sourceEnd; i < polls.size(); ++i) {
      // Looked up again by fd, because a connection may have been evicted during Accept.
      auto it = Connections_.find(polls[i].fd);
      if (it == Connections_.end() || polls[i].revents == 0) {
        continue;
      }
      TConnection& connection = *it->second;
      if (polls[i].revents & POLLOUT) {
        Flush(connection);
      }
      // POLLHUP, POLLERR and POLLNVAL also lead to recv, which then reports the close or error and
      // marks the connection.
      if (!connection.Closing && (polls[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        Read(connection);
      }
    }
    // Collected first, because Close erases from the map being iterated.
    std::vector<std::pair<int, std::string>> closing;
    for (auto& [fd, connection] : Connections_) {
      if (connection->Closing) {
        closing.emplace_back(fd, connection->CloseReason);
      }
    }
    for (auto& [fd, reason] : closing) {
      Close(fd, reason);
    }
    // The source runs last, after the connections, with only its own entries.
    if (Source_ != nullptr) {
      Source_->HandlePoll(polls.data() + sourceBegin, sourceEnd - sourceBegin);
    }
  }
  // The descriptors are copied first, because Close erases from the map.
  std::vector<int> open;
  for (auto& [fd, connection] : Connections_) {
    open.push_back(fd);
  }
  for (int fd : open) {
    Close(fd, "service stopping");
  }
  ::close(signalFd);
  // True unless an error was recorded, for example a failing poll.
  return Error_.empty();
}
