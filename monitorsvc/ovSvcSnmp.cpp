/*
 * Runs the service's SNMP side on Net-SNMP's single-session API, all on the loop thread. Open
 * starts the agent's UDP session and one session per trap target, and queues the start
 * notification. PreparePoll adds the agent socket and picks a timeout from the next silence check,
 * pending or due lookups, and the pacer's wait. HandlePoll reads agent requests, advances
 * background lookups, checks silence and sends queued traps. Requests flow from OnAgentMessage to
 * HandleRequest and the MIB view; notifications flow from the queue through the pacer to Send,
 * which clones one PDU per target.
 */
#include "monitorsvc/ovSvcSnmp.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Net-SNMP's process-wide set-up, without configuration files, MIB files or
// persistent state: the service needs none of them, and must not write
// under /var/lib/snmp.
void InitNetSnmp() {
  // Set-up runs once per process, on the first TSvcSnmp constructed.
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  // The library's own first-use set-up (transport domains among it) runs
  // inside snmp_sess_init; a second explicit set-up would leak the first.
  netsnmp_session unused;
  snmp_sess_init(&unused);
}

// Every descriptor of the service is close-on-exec; Net-SNMP opens its
// sockets without the flag. Trap sockets are also made non-blocking.
void SetFlags(int fd, bool nonBlocking) {
  // SessionFd gives -1 for a session without a transport; that is ignored here.
  if (fd < 0) {
    return;
  }
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  if (nonBlocking) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

// Finds the socket through the single-session handle; -1 when there is no session or transport,
// which the poll code and SetFlags treat as no descriptor.
int SessionFd(void* session) {
  netsnmp_transport* transport = session != nullptr ? snmp_sess_transport(session) : nullptr;
  return transport != nullptr ? transport->sock : -1;
}

std::vector<oid> ToNetSnmp(const TSnmpOid& id) {
  return std::vector<oid>(id.begin(), id.end());
}

TSnmpOid FromNetSnmp(const oid* name, size_t length) {
  TSnmpOid id;
  id.reserve(length);
  // Each arc is cast to uint32_t, the element type of TSnmpOid.
  for (size_t i = 0; i < length; ++i) {
    id.push_back(static_cast<uint32_t>(name[i]));
  }
  return id;
}

// The BER tag Net-SNMP uses for a value kind.
u_char TagOf(TSnmpType type) {
  switch (type) {
    case TSnmpType::Integer32:
      return ASN_INTEGER;
    case TSnmpType::OctetString:
      return ASN_OCTET_STR;
    case TSnmpType::ObjectId:
      return ASN_OBJECT_ID;
    case TSnmpType::Counter32:
      return ASN_COUNTER;
    case TSnmpType::Gauge32:
      return ASN_GAUGE;
    case TSnmpType::TimeTicks:
      return ASN_TIMETICKS;
    case TSnmpType::NoSuchObject:
      return SNMP_NOSUCHOBJECT;
    case TSnmpType::NoSuchInstance:
      return SNMP_NOSUCHINSTANCE;
    case TSnmpType::EndOfMibView:
      return SNMP_ENDOFMIBVIEW;
  }
  // Only a value outside the enum reaches here; it is sent as noSuchObject.
  return SNMP_NOSUCHOBJECT;
}

void AddVarBind(netsnmp_pdu* pdu, const TSnmpVarBind& bind) {
  const std::vector<oid> name = ToNetSnmp(bind.Oid);
  const TSnmpValue& value = bind.Value;
  const u_char tag = TagOf(value.Type);
  switch (value.Type) {
    case TSnmpType::Integer32:
    case TSnmpType::Counter32:
    case TSnmpType::Gauge32:
    case TSnmpType::TimeTicks: {
      // All four numeric kinds travel as a long of sizeof(long) bytes.
      const long number = static_cast<long>(value.Number);
      snmp_pdu_add_variable(pdu, name.data(), name.size(), tag, &number, sizeof number);
      return;
    }
    case TSnmpType::OctetString:
      snmp_pdu_add_variable(pdu, name.data(), name.size(), tag, value.Bytes.data(),
                            value.Bytes.size());
      return;
    case TSnmpType::ObjectId: {
      const std::vector<oid> target = ToNetSnmp(value.Oid);
      // The length is in bytes: the arc count times sizeof(oid).
      snmp_pdu_add_variable(pdu, name.data(), name.size(), tag, target.data(),
                            target.size() * sizeof(oid));
      return;
    }
    default:  // the exceptions carry no value
      // noSuchObject, noSuchInstance and endOfMibView are sent with an empty value; the tag alone
      // carries the meaning.
      snmp_pdu_add_variable(pdu, name.data(), name.size(), tag, nullptr, 0);
      return;
  }
}

// A reply to `request`: same version, community, request id and peer.
netsnmp_pdu* ReplyTo(netsnmp_pdu* request, long status, long index) {
  // The clone keeps version, community, request id and transport data so the reply reaches the
  // asker; its bindings are freed and emptied for the caller to add answers.
  netsnmp_pdu* reply = snmp_clone_pdu(request);
  if (reply == nullptr) {
    return nullptr;
  }
  reply->command = SNMP_MSG_RESPONSE;
  reply->errstat = status;
  reply->errindex = index;
  snmp_free_varbind(reply->variables);
  reply->variables = nullptr;
  return reply;
}

// The dotted IPv4 address of a resolver result.
std::string AddressText(const addrinfo* found) {
  // Only the first resolver result is used; the hints ask for AF_INET, so treating it as
  // sockaddr_in holds.
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, address,
            sizeof address);
  return address;
}

}  // namespace

// One trap target: its Net-SNMP session once its host resolved, and a
// background resolution while it has none.
struct TSvcSnmp::TTarget {
  // A running getaddrinfo_a request; owns what the resolver writes into.
  struct TResolve {
    // Request.ar_name points into this copy for the whole life of the request.
    std::string Host;
    addrinfo Hints{};
    gaicb Request{};
  };

  TSvcTrapTarget Config;
  std::string Name;  // host:port, for the log
  // Null while unresolved, after a failed open, or after a hard send failure; such a target is
  // skipped and each notification counts as a failed send.
  void* Session = nullptr;
  std::unique_ptr<TResolve> Resolve;
  // Earliest NowMs at which StartResolve may begin another lookup; 0 means at the next wake.
  uint64_t NextResolveMs = 0;
  std::string LastError;

  ~TTarget() {
    if (Session != nullptr) {
      snmp_sess_close(Session);
    }
    if (Resolve && gai_cancel(&Resolve->Request) == EAI_NOTCANCELED) {
      // The resolver's thread still writes into the request: leave it to it.
      (void)Resolve.release();
    }
    // A lookup that finished but was never checked still holds its result list, which is freed
    // here; after release() Resolve is empty and this is skipped.
    if (Resolve && Resolve->Request.ar_result != nullptr) {
      freeaddrinfo(Resolve->Request.ar_result);
    }
  }
};

// steady_clock, so pacing, retries and sysUpTime do not jump when the wall clock is changed.
uint64_t TSvcSnmp::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Members are built in declaration order, Queue_, Pacer_, Rows_, View_, which the initialisers
// rely on: Rows_ takes Queue_, and View_ takes Rows_ and a callback to Counters.
TSvcSnmp::TSvcSnmp(TSvcSnmpOptions options, TSvcOutput& output)
    : Options_(std::move(options)),
      Output_(output),
      Queue_(Options_.QueueBound),
      Pacer_(Options_.TrapsPerSecond, Options_.TrapBurst, NowMs()),
      Rows_(Queue_, NowMs()),
      View_(Rows_, Options_.System, &TSvcSnmp::NowMs, [this] { return Counters(); }) {
  InitNetSnmp();
}

TSvcSnmp::~TSvcSnmp() {
  // Targets go first; each destructor closes its session and cancels or abandons a pending lookup.
  Targets_.clear();
  if (Agent_ != nullptr) {
    snmp_sess_close(Agent_);
  }
}

void TSvcSnmp::Log(const std::string& line) {
  Output_.Print("snmp: " + line);
}

TSvcTrapCounters TSvcSnmp::Counters() const {
  // A dropped notification would have gone to every target, so it counts once per target: 3 drops
  // with 2 targets add 6 failures.
  return {Sent_, Queue_.Dropped() * Targets_.size() + FailedSends_};
}

void TSvcSnmp::Open() {
  OpenAgent();
  const uint64_t now = NowMs();
  for (const TSvcTrapTarget& config : Options_.Targets) {
    AddTarget(config, now);
  }
  // Queued after the targets exist, so the start notification reaches every target that resolved
  // at Open; it is sent from HandlePoll, not here.
  Queue_.Push({kOvMonitorStarted, Rows_.UpTime(now), {}});
}

void TSvcSnmp::ReportTarget(const std::string& name, const char* state, const std::string& text) {
  Log("trap target " + name + " " + text);
  Output_.Event(TJsonLine().Add("event", "trap-target").Add("target", name).Add("state", state));
}

void TSvcSnmp::AddTarget(const TSvcTrapTarget& config, uint64_t nowMs) {
  const std::string name = config.Host + ":" + std::to_string(config.Port);
  // Invalid targets are never added, so they neither get traps nor count in the failures.
  if (config.Host.empty()) {
    ReportTarget(name, "invalid", "skipped: no host");
    return;
  }
  if (config.Port < 1 || config.Port > 65535) {
    ReportTarget(name, "invalid",
                 "skipped: port " + std::to_string(config.Port) + " is not a port");
    return;
  }
  auto target = std::make_unique<TTarget>();
  target->Config = config;
  target->Name = name;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // This first lookup blocks the caller; later ones run in the background through StartResolve.
  const int error = getaddrinfo(config.Host.c_str(), nullptr, &hints, &found);
  if (error == 0 && found != nullptr) {
    const std::string address = AddressText(found);
    freeaddrinfo(found);
    OpenTarget(*target, address);
  } else {
    target->LastError = gai_strerror(error);
    // The unresolved target stays in Targets_ without a session and is retried after
    // kResolveRetryMs.
    target->NextResolveMs = nowMs + kResolveRetryMs;
    ReportTarget(name, "unresolved", "skipped for now: cannot resolve: " + target->LastError);
  }
  Targets_.push_back(std::move(target));
}

void TSvcSnmp::OpenAgent() {
  const std::string& address = Options_.AgentAddress;
  // Any colon marks IPv6, which the spec needs in brackets: "::1" with port 161 gives
  // udp6:[::1]:161.
  const bool ipv6 = address.find(':') != std::string::npos;
  const std::string spec = (ipv6 ? "udp6:[" + address + "]" : "udp:" + address) + ":" +
                           std::to_string(Options_.AgentPort);
  if (Options_.AgentPort < 1 || Options_.AgentPort > 65535) {
    AgentText_ =
        "SNMP agent unavailable: port " + std::to_string(Options_.AgentPort) + " is not a port";
  } else {
    // Cleared so that an errno left by an earlier call is not reported as the reason.
    errno = 0;
    netsnmp_transport* transport = netsnmp_transport_open_server("ovMonitorSvc", spec.c_str());
    const int error = errno;
    if (transport == nullptr) {
      AgentText_ = "SNMP agent unavailable: cannot listen on " + spec +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
    } else {
      netsnmp_session settings;
      snmp_sess_init(&settings);
      settings.version = SNMP_VERSION_2c;
      settings.callback = &TSvcSnmp::OnAgentMessage;
      settings.callback_magic = this;
      // snmp_sess_add takes the transport over, also when it fails.
      Agent_ = snmp_sess_add(&settings, transport, nullptr, nullptr);
      if (Agent_ == nullptr) {
        AgentText_ = "SNMP agent unavailable: cannot start a session on " + spec;
      } else {
        // Only the agent's descriptor is polled; trap sessions are only written to.
        AgentFd_ = SessionFd(Agent_);
        SetFlags(AgentFd_, true);
        AgentText_ = "SNMP agent on " + spec;
      }
    }
  }
  Log(AgentText_);
  TJsonLine event;
  event.Add("event", "snmp-agent").Add("available", Agent_ != nullptr);
  event.Add("address", address).Add("port", int64_t{Options_.AgentPort});
  Output_.Event(std::move(event));
}

void TSvcSnmp::OpenTarget(TTarget& target, const std::string& address) {
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_2c;
  // The spec uses the resolved dotted address, so Net-SNMP does no lookup of its own.
  std::string peer = "udp:" + address + ":" + std::to_string(target.Config.Port);
  std::string community = Options_.TrapCommunity;
  // peer and community are locals; they only need to live until snmp_sess_open returns.
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  // Asks the library not to probe the peer while opening the session.
  settings.flags |= SNMP_FLAGS_DONT_PROBE;
  target.Session = snmp_sess_open(&settings);  // copies what it keeps
  if (target.Session == nullptr) {
    target.LastError = "cannot open a session to " + peer;
    ReportTarget(target.Name, "failed", "skipped: " + target.LastError);
    return;
  }
  SetFlags(SessionFd(target.Session), true);
  target.LastError.clear();
  ReportTarget(target.Name, "ready", "at " + address);
}

void TSvcSnmp::StartResolve(TTarget& target, uint64_t nowMs) {
  // Does nothing while a lookup runs, once a session exists, or before the retry time.
  if (target.Resolve || target.Session != nullptr || nowMs < target.NextResolveMs) {
    return;
  }
  auto resolve = std::make_unique<TTarget::TResolve>();
  resolve->Host = target.Config.Host;
  resolve->Hints.ai_family = AF_INET;
  resolve->Hints.ai_socktype = SOCK_DGRAM;
  resolve->Request.ar_name = resolve->Host.c_str();
  resolve->Request.ar_request = &resolve->Hints;
  gaicb* list[] = {&resolve->Request};
  // With SIGEV_NONE, completion is found only by CheckResolve polling gai_error.
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, &none) == 0) {
    target.Resolve = std::move(resolve);
  } else {
    // A request that cannot even start is retried after kResolveRetryMs.
    target.NextResolveMs = nowMs + kResolveRetryMs;
  }
}

void TSvcSnmp::CheckResolve(TTarget& target, uint64_t nowMs) {
  if (!target.Resolve) {
    return;
  }
  const int error = gai_error(&target.Resolve->Request);
  // Still running: the check repeats on a later wake.
  if (error == EAI_INPROGRESS) {
    return;
  }
  addrinfo* found = target.Resolve->Request.ar_result;
  // Detached so the list is freed once, below, and not again by ~TTarget.
  target.Resolve->Request.ar_result = nullptr;
  target.Resolve.reset();
  // Set before the branches so that a failed lookup waits kResolveRetryMs before StartResolve
  // tries again.
  target.NextResolveMs = nowMs + kResolveRetryMs;
  if (error == 0 && found != nullptr) {
    const std::string address = AddressText(found);
    freeaddrinfo(found);
    OpenTarget(target, address);
    return;
  }
  if (found != nullptr) {
    freeaddrinfo(found);
  }
  const std::string text = gai_strerror(error);
  // Repeats of the same error are logged once, not on every retry.
  if (text != target.LastError) {
    target.LastError = text;
    Log("trap target " + target.Name + " still skipped: cannot resolve: " + text);
  }
}

void TSvcSnmp::PreparePoll(std::vector<pollfd>& polls, int& timeoutMs) {
  if (AgentFd_ >= 0) {
    polls.push_back({AgentFd_, POLLIN, 0});
  }
  const uint64_t now = NowMs();
  // due starts at the table's next silence check and is lowered by each earlier reason to wake.
  std::optional<uint64_t> due = Rows_.NextSilenceCheck();
  for (const auto& target : Targets_) {
    if (target->Resolve) {
      // The resolver tells nobody when it is done: look again soon.
      due = std::min(due.value_or(now + 250), now + 250);
    } else if (target->Session == nullptr) {
      // An idle unresolved target wakes the loop at its NextResolveMs; 0 means at once.
      due = std::min(due.value_or(target->NextResolveMs), target->NextResolveMs);
    }
  }
  if (!Queue_.Empty()) {
    // With traps queued, the loop wakes when the pacer next allows one.
    const uint64_t send = now + Pacer_.WaitMs(now);
    due = std::min(due.value_or(send), send);
  }
  if (due) {
    // A due 1,500 ms ahead gives 1500, a past one gives 0, and anything over a minute is capped at
    // 60000.
    const uint64_t wait = *due > now ? *due - now : 0;
    const int limit = static_cast<int>(std::min<uint64_t>(wait, 60000));
    // A negative timeoutMs means no limit from other sources and is replaced; otherwise the
    // smaller wins.
    timeoutMs = timeoutMs < 0 ? limit : std::min(timeoutMs, limit);
  }
}

void TSvcSnmp::HandlePoll(const pollfd* polls, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (polls[i].fd == AgentFd_ && polls[i].revents != 0 && Agent_ != nullptr) {
      netsnmp_large_fd_set readable;
      // snmp_sess_read2 reads the descriptors set here, only the agent's, and calls OnAgentMessage
      // for each PDU it parses.
      netsnmp_large_fd_set_init(&readable, AgentFd_ + 1);
      NETSNMP_LARGE_FD_SET(AgentFd_, &readable);
      snmp_sess_read2(Agent_, &readable);
      netsnmp_large_fd_set_cleanup(&readable);
    }
  }
  const uint64_t now = NowMs();
  for (const auto& target : Targets_) {
    // Checking first lets a lookup that just failed set its retry time before StartResolve
    // compares it.
    CheckResolve(*target, now);
    StartResolve(*target, now);
  }
  // Runs before SendQueued, so anything it queues can go out in this same wake.
  Rows_.CheckSilence(now);
  SendQueued();
}

void TSvcSnmp::SendQueued() {
  const uint64_t now = NowMs();
  // Stops after kTrapsPerWake, on an empty queue, or when the pacer refuses; what remains waits
  // for the wake PreparePoll schedules.
  for (std::size_t i = 0; i < kTrapsPerWake && !Queue_.Empty() && Pacer_.TryTake(now); ++i) {
    Send(Queue_.Pop());
  }
}

void TSvcSnmp::Send(const TSvcNotification& notification) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
  // Every SNMPv2 trap begins with sysUpTime.0 and snmpTrapOID.0, followed by the notification's
  // own objects.
  AddVarBind(pdu, {OidOf(kSysUpTime, {0}), TSnmpValue::Ticks(notification.UpTime)});
  AddVarBind(pdu, {OidOf(kSnmpTrapOid, {0}), TSnmpValue::Id(notification.Trap)});
  for (const TSnmpVarBind& bind : notification.Objects) {
    AddVarBind(pdu, bind);
  }
  for (const auto& target : Targets_) {
    if (target->Session == nullptr) {
      ++FailedSends_;
      continue;
    }
    // Each target gets its own clone because an accepted send takes the PDU over; the original is
    // freed at the end.
    netsnmp_pdu* copy = snmp_clone_pdu(pdu);
    if (copy != nullptr && snmp_sess_send(target->Session, copy) != 0) {
      ++Sent_;
      continue;
    }
    ++FailedSends_;
    // A refused copy is still owned here.
    if (copy != nullptr) {
      snmp_free_pdu(copy);
    }
    const int error = snmp_sess_session(target->Session)->s_errno;
    // Socket-full errors keep the session, and the trap is only counted as failed.
    if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) {
      // The address may have gone stale: resolve the host again.
      Log("trap to " + target->Name + " failed: " + std::strerror(error) + "; resolving it again");
      snmp_sess_close(target->Session);
      target->Session = nullptr;
      // NextResolveMs 0 lets StartResolve look the host up again on the next wake.
      target->NextResolveMs = 0;
    }
  }
  snmp_free_pdu(pdu);
}

int TSvcSnmp::OnAgentMessage(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* self) {
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr) {
    static_cast<TSvcSnmp*>(self)->HandleRequest(pdu);
  }
  // Returns 1, handled, for every operation.
  return 1;
}

void TSvcSnmp::HandleRequest(netsnmp_pdu* pdu) {
  const std::string& community = Options_.ReadCommunity;
  // The community must match in length and bytes, so "public" does not accept "publicx"; any
  // mismatch gets no reply.
  if (pdu->version != SNMP_VERSION_2c || pdu->community == nullptr ||
      pdu->community_len != community.size() ||
      std::memcmp(pdu->community, community.data(), community.size()) != 0) {
    return;
  }
  TSnmpRequest request;
  switch (pdu->command) {
    case SNMP_MSG_GET:
      request.Command = TSnmpCommand::Get;
      break;
    case SNMP_MSG_GETNEXT:
      request.Command = TSnmpCommand::GetNext;
      break;
    case SNMP_MSG_GETBULK:
      request.Command = TSnmpCommand::GetBulk;
      request.NonRepeaters = pdu->non_repeaters;
      request.MaxRepetitions = pdu->max_repetitions;
      break;
    case SNMP_MSG_SET: {
      // Read-only: refuse at the first binding, as an agent without write
      // access does.
      netsnmp_pdu* reply = snmp_clone_pdu(pdu);
      if (reply != nullptr) {
        reply->command = SNMP_MSG_RESPONSE;
        reply->errstat = SNMP_ERR_NOACCESS;
        reply->errindex = 1;
        // A refused reply stays owned here and is freed.
        if (snmp_sess_send(Agent_, reply) == 0) {
          snmp_free_pdu(reply);
        }
      }
      return;
    }
    default:
      return;
  }
  // Only the names of the request's bindings are passed on; their values are ignored.
  for (netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable) {
    request.Oids.push_back(FromNetSnmp(v->name, v->name_length));
  }
  netsnmp_pdu* reply = ReplyTo(pdu, SNMP_ERR_NOERROR, 0);
  if (reply == nullptr) {
    return;
  }
  for (const TSnmpVarBind& bind : View_.Answer(request)) {
    AddVarBind(reply, bind);
  }
  // An accepted send takes the reply over; a refused one falls through, is freed, and a bare
  // tooBig is sent instead.
  if (snmp_sess_send(Agent_, reply) != 0) {
    return;
  }
  snmp_free_pdu(reply);
  // Too big for one message: tooBig without bindings (RFC 3416, 4.2.1).
  netsnmp_pdu* tooBig = ReplyTo(pdu, SNMP_ERR_TOOBIG, 0);
  if (tooBig != nullptr && snmp_sess_send(Agent_, tooBig) == 0) {
    snmp_free_pdu(tooBig);
  }
}

// Each report goes to the inner output first, then to the SNMP table stamped with NowMs; a login
// also carries the wall-clock time.
void TSvcSnmpOutput::AppLoggedIn(int64_t connection, const std::string& app) {
  Inner_.AppLoggedIn(connection, app);
  Snmp_.Rows().LoggedIn(connection, app, TSvcSnmp::NowMs(), std::chrono::system_clock::now());
}

void TSvcSnmpOutput::AppVariable(int64_t connection, const std::string& name,
                                 const std::string& value) {
  Inner_.AppVariable(connection, name, value);
  Snmp_.Rows().Variable(connection, name, value, TSvcSnmp::NowMs());
}

void TSvcSnmpOutput::AppAlert(int64_t connection, const std::string& name) {
  Inner_.AppAlert(connection, name);
  Snmp_.Rows().Alert(connection, name, TSvcSnmp::NowMs());
}

void TSvcSnmpOutput::AppClosed(int64_t connection) {
  Inner_.AppClosed(connection);
  Snmp_.Rows().Closed(connection, TSvcSnmp::NowMs());
}
