#include "agent/ovMonitorAgent.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "agent/hvVersionInfo.h"
#include "agent/ovLoginDigest.h"
#include "agent/ovMonitorMessages.h"
#include "agent/ovMonitorQueue.h"
#include "agent/ovMonitorSettings.h"
#include "agent/ovMonitorVariables.h"
#include "agent/ovTimerThread.h"
#include "net/hvLog.h"
#include "net/hvThreads.h"
#include "net/hvXMLPacket.h"
#include "platform/text/ovText.h"

namespace {

constexpr uint32_t kExceptionHoldMs = 500;
// What the service may make the agent hold: it only ever sends
// "serverinfo", the login answer and keep-alives, all far below these.
constexpr int32_t kMaxReceivedFrame = 64 * 1024;
constexpr int64_t kMaxReceivedNodes = 256;
constexpr std::size_t kMaxWaitingPackets = 256;
constexpr int64_t kMaxWaitingBytes = 1024 * 1024;

// The decimal text of a number, made without allocating.
class TDecimalText {
 public:
  explicit TDecimalText(int64_t value) {
    // Digits from the end of the buffer; the magnitude as unsigned, so that
    // the most negative number has one too.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      Units_[--Start_] = static_cast<char16_t>(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
      Units_[--Start_] = u'-';
    }
  }
  std::u16string_view View() const {
    return {Units_ + Start_, sizeof Units_ / sizeof *Units_ - Start_};
  }

 private:
  char16_t Units_[24];
  std::size_t Start_ = sizeof Units_ / sizeof *Units_;
};

bool HasSurrogate(std::u16string_view text) {
  bool found = false;  // no early exit: values are short, and the loop stays simple
  for (const char16_t unit : text) {
    found |= (unit & 0xF800) == 0xD800;
  }
  return found;
}

void ShutDownAtExit() {
  MonitorAgent().Shutdown();
}

// The running program's file name without its folder. The agent may sit in a
// shared library; the name is always the executable's.
std::string ProgramFileName() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return "unknown";
  }
  return path.filename().string();
}

}  // namespace

namespace {

// What a forked child lets go of because threads it does not have may still
// hold or use it: kept reachable, never freed.
void Abandon(void* object) {
  static auto* const abandoned = new std::vector<void*>;
  abandoned->push_back(object);
}

}  // namespace

// Every live agent, so that a fork can leave each one consistent: the forking
// thread takes every agent's locks, so no other thread holds one at the fork,
// and in the child an agent that had started its threads is stopped, since
// the child has none of them. The forking thread is the child's only thread,
// so it releases the locks it took there. Made on first use and never freed,
// like the agent it serves.
class TMonitorAgent::TForkGuard {
 public:
  static TForkGuard& Instance() {
    static TForkGuard* const guard = new TForkGuard;
    return *guard;
  }
  void Add(TMonitorAgent* agent) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Agents_.insert(agent);
  }
  void Remove(TMonitorAgent* agent) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Agents_.erase(agent);
  }

 private:
  TForkGuard() { ::pthread_atfork(&Prepare, &Parent, &Child); }

  static void Prepare() {
    TForkGuard& guard = Instance();
    guard.Mutex_.lock();
    for (TMonitorAgent* agent : guard.Agents_) {
      agent->LifeLock_.lock();
      agent->Lock_.lock();
    }
  }
  static void Parent() {
    TForkGuard& guard = Instance();
    for (TMonitorAgent* agent : guard.Agents_) {
      agent->Lock_.unlock();
      agent->LifeLock_.unlock();
    }
    guard.Mutex_.unlock();
  }
  static void Child() {
    TForkGuard& guard = Instance();
    for (TMonitorAgent* agent : guard.Agents_) {
      agent->StopInForkedChild();
      agent->Lock_.unlock();
      agent->LifeLock_.unlock();
    }
    guard.Mutex_.unlock();
  }

  std::mutex Mutex_;  // guards Agents_; taken before any agent's locks
  std::set<TMonitorAgent*> Agents_;
};

TMonitorAgent::TAgentLock::TAgentLock() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&Mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

TMonitorAgent::TMonitorAgent()
    : Queue_(std::make_unique<TMonitorQueue>()), Variables_(std::make_unique<TMonitorVariables>()) {
  StartTick_ = TickCount();
  PendingExceptionTick_ = StartTick_;
  TForkGuard::Instance().Add(this);
}

TMonitorAgent::~TMonitorAgent() {
  Shutdown();
  TForkGuard::Instance().Remove(this);
}

void TMonitorAgent::StopInForkedChild() {
  // In the child of a fork, the only thread, with Lock_ held. An agent that
  // never started has no threads and stays usable (a daemon forks before it
  // registers). Otherwise its threads exist only in the parent: the objects
  // that would wait for them are let go without being destroyed, and the
  // agent counts as shut down, so that exit does not wait for them.
  if (!Started_) {
    return;
  }
  ForkedChild_.store(true, std::memory_order_release);
  Stopped_ = true;
  ExceptionHandler_ = nullptr;
  Abandon(Client_.release());
  Abandon(Sender_.release());
  Abandon(HeartbeatTimer_.release());
  Abandon(ExceptionTimer_.release());
  Queue_->Clear();
  Variables_->Clear();
}

void TMonitorAgent::Start() {
  // Under Lock_, on the first Register.
  Started_ = true;
  InstanceName_ = ProgramFileName() + "(" + std::to_string(::getpid()) + ")";
  Client_ = std::make_unique<TXMLClient>();
  Client_->OnPacket = [this](TXMLClient& client, TXMLPacket& packet, std::unique_ptr<TXMLPacket>&) {
    DispatchPacket(client, packet);
  };
  Client_->OnConnected = [this](TXMLClient&) { HandleConnected(); };
  Client_->OnConnectFailed = [this](TXMLClient&) { HandleConnectFailed(); };
  Client_->OnDisconnected = [this](TXMLClient&) { HandleDisconnected(); };
  Client_->OnReconnect = [this](TXMLClient& client) { HandleReconnect(client); };
  Client_->SetAutoReconnect(true);
  Client_->SetReconnectInterval(kReconnectIntervalMs);
  Client_->SetReceiveLimits(kMaxReceivedFrame, kMaxWaitingPackets, kMaxWaitingBytes,
                            kMaxReceivedNodes);
  Sender_ = std::make_unique<TSignalThread>(u"MonitorAgent");
  Sender_->SetOnSignal([this](TSignalThread&) { SendQueue(); });
  HeartbeatTimer_ = std::make_unique<TTimerThread>();
  HeartbeatTimer_->SetOnTimer([this](TTimerThread&) { Heartbeat(); });
  HeartbeatTimer_->Start();
  ExceptionTimer_ = std::make_unique<TTimerThread>();
  ExceptionTimer_->SetOnTimer([this](TTimerThread&) { WakeSender(); });
  ExceptionTimer_->Start();
  if (ShutDownAtExit_) {
    // Registered after the client has made what it shares with the process
    // (reconnect pool, log), so the agent stops before those are torn down.
    std::atexit(ShutDownAtExit);
  }
}

void TMonitorAgent::Register(std::string_view name, TAppTypeSet appType,
                             TExceptionHandlerRef handler) {
  std::lock_guard<std::mutex> life(LifeLock_);
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    if (Stopped_) {
      return;
    }
    if (!Started_) {
      Start();
    }
    ExceptionHandler_ = handler;
    AppType_ = appType;
  }
  const std::string file = ProgramFileName();
  DoSetVariable(u"ovAppName", Utf8ToWide(name));
  DoSetVariable(u"ovAppVersion", PrefixedVersionText("v"));
  DoSetVariable(u"ovAppFilename", Utf8ToWide(file));
  DoSetVariable(u"ovAppProcessId", TDecimalText(::getpid()).View(), false);
  DoSetVariable(u"ovAppSupplier", u"Halvorn");
  DoSetStatus(1);
  if (handler) {
    handler->Attach();
  }
  HeartbeatTimer_->SetInterval(GetMonitorHeartbeat(), false);
}

void TMonitorAgent::SetStatus(uint8_t status) {
  DoSetStatus(status);
}

void TMonitorAgent::DoSetStatus(uint8_t status) {
  DoSetVariable(u"ovAppStatus", TDecimalText(status).View(), false);
  DoQueueAlert(u"ovAppStatusEvent");
}

bool TMonitorAgent::SetVariable(std::u16string_view name, std::u16string_view value) {
  return DoSetVariable(name, value);
}

bool TMonitorAgent::SetIntegerVariable(std::u16string_view name, int32_t value) {
  return DoSetVariable(name, TDecimalText(value).View(), false);
}

bool TMonitorAgent::DoSetVariable(std::u16string_view name, std::u16string_view value,
                                  bool checkValue) {
  const uint64_t hash = TMonitorVariables::Hash(name);
  TRecorded recorded;
  TSignalThread* sender = nullptr;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    if (Stopped_) {
      return false;
    }
    recorded = RecordValue(name, hash, value, checkValue);
    if (recorded == TRecorded::Queued) {
      sender = AfterQueued();
    }
  }
  if (sender != nullptr) {
    sender->Signal();
  }
  if (recorded == TRecorded::Refused) {
    Log(u"Monitor variable refused, not a valid name: \"" + std::u16string(name) + u"\"");
    return false;
  }
  return true;
}

TMonitorAgent::TRecorded TMonitorAgent::RecordValue(std::u16string_view name, uint64_t hash,
                                                    std::u16string_view value, bool checkValue) {
  uint32_t index = Variables_->Find(name, hash);
  // The spelling a variable was added with is known to be valid; any other
  // is checked (the usual case costs no check).
  const bool storedSpelling =
      index != TMonitorVariables::kNone && SameUnits(Variables_->Name(index), name);
  if (!storedSpelling && !IsValidXmlName(name)) {
    return TRecorded::Refused;
  }
  if (index != TMonitorVariables::kNone && SameUnits(Variables_->Value(index), value)) {
    return TRecorded::Unchanged;
  }
  // A lone surrogate reaches the service as U+FFFD, as through 8-bit text;
  // the stored value is in that form, so it is compared in that form.
  std::u16string repaired;
  if (checkValue && HasSurrogate(value)) {
    repaired = Utf8ToWide(WideToUtf8(value));
    value = repaired;
    if (index != TMonitorVariables::kNone && SameUnits(Variables_->Value(index), value)) {
      return TRecorded::Unchanged;
    }
  }
  const bool added = index == TMonitorVariables::kNone;
  if (added) {
    index = Variables_->Add(name, hash, value);
  } else {
    Variables_->SetValue(index, value);
  }
  // The message carries the call's spelling; the store keeps the first.
  Queue_->PushValue(index, storedSpelling || added ? std::u16string_view() : name, value);
  return TRecorded::Queued;
}

TSignalThread* TMonitorAgent::AfterQueued() {
  // While a connection attempt is under way the sender has nothing to send
  // (the reconnect pool retries, and the login answer wakes it): the queue
  // is held to its bound here instead, without waking anyone. The sender's
  // copies of the oldest messages must stay where they are.
  if (ConnectWanted_) {
    if (Queue_->Size() > kQueueBound && !SenderHoldsHead_) {
      Queue_->Trim(kQueueBound - kTrimBatch);
    }
    return nullptr;
  }
  return SenderToWake();
}

TSignalThread* TMonitorAgent::SenderToWake() {
  if (WakePending_ || !Sender_) {
    return nullptr;
  }
  WakePending_ = true;
  return Sender_.get();
}

void TMonitorAgent::QueueAlert(std::u16string_view eventName) {
  DoQueueAlert(eventName);
}

void TMonitorAgent::DoQueueAlert(std::u16string_view eventName) {
  TSignalThread* sender = nullptr;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    if (Stopped_) {
      return;
    }
    Queue_->PushAlert(eventName);
    sender = AfterQueued();
  }
  if (sender != nullptr) {
    sender->Signal();
  }
}

void TMonitorAgent::HandOverException(std::u16string_view text) {
  TSignalThread* sender = nullptr;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    if (Stopped_) {
      return;
    }
    PendingException_ = std::u16string(text);
    sender = SenderToWake();
  }
  if (sender != nullptr) {
    sender->Signal();
  }
}

void TMonitorAgent::ReportException(std::u16string_view text) {
  DoReportException(text);
}

void TMonitorAgent::DoReportException(std::u16string_view text) {
  DoSetVariable(u"ovAppLastException", text);
  DoQueueAlert(u"ovAppExceptionEvent");
}

void TMonitorAgent::FlushPendingException() {
  const uint32_t now = TickCount();
  std::u16string text;
  uint32_t dueInMs = 0;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    if (!PendingException_.empty()) {
      const uint32_t held = now - PendingExceptionTick_;
      if (held > kExceptionHoldMs) {
        text.swap(PendingException_);
        PendingExceptionTick_ = now;
      } else {
        dueInMs = kExceptionHoldMs - held + 1;
      }
    }
  }
  // A text that is not due yet brings the sender back when it is, since no
  // other traffic may come; the timer rests while nothing waits.
  if (ExceptionTimer_ && (dueInMs > 0) != ExceptionTimerArmed_) {
    ExceptionTimerArmed_ = dueInMs > 0;
    if (ExceptionTimerArmed_) {
      ExceptionTimer_->SetInterval(static_cast<int32_t>(dueInMs), false);
    } else {
      ExceptionTimer_->Pause();
    }
  }
  if (!text.empty()) {
    DoReportException(text);
  }
}

void TMonitorAgent::WakeSender() {
  TSignalThread* sender = nullptr;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    sender = SenderToWake();
  }
  if (sender != nullptr) {
    sender->Signal();
  }
}

void TMonitorAgent::RequeueVariables() {
  std::lock_guard<TAgentLock> lock(Lock_);
  RequeueVariablesLocked();
}

void TMonitorAgent::RequeueVariablesLocked() {
  for (const uint32_t index : Variables_->InNameOrder()) {
    Queue_->PushValue(index, {}, Variables_->Value(index));
  }
}

void TMonitorAgent::EnsureConnected() {
  std::lock_guard<TAgentLock> lock(Lock_);
  if (ConnectWanted_ || !Client_ || Client_->Connected()) {
    return;
  }
  ConnectWanted_ = true;
  if (Port_ == 0) {
    Port_ = GetMonitorPort();
  }
  Client_->ConnectAsync(u"localhost", Port_);
}

void TMonitorAgent::SendQueue() {
  {
    // A wake-up from now on starts another pass, which reads the queue
    // afresh; one that came before is covered by this pass.
    std::lock_guard<TAgentLock> lock(Lock_);
    WakePending_ = false;
  }
  EnsureConnected();
  FlushPendingException();
  if (Client_->Connected()) {
    while (SendBatch()) {
    }
    NotifyDrainWaiters();
    return;
  }
  std::lock_guard<TAgentLock> lock(Lock_);
  Queue_->Trim(kQueueBound);
}

bool TMonitorAgent::SendBatch() {
  // Copies of the oldest messages are sent outside the lock; the messages
  // leave the queue once sent. Only this thread removes messages, and
  // producers leave the head alone while the sender holds it, so the
  // copies stay the oldest messages meanwhile.
  std::size_t count = 0;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    count = std::min(Queue_->Size(), kSendBatch);
    if (count == 0) {
      return false;
    }
    if (Batch_.size() < count) {
      Batch_.resize(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const TMonitorMessage& message = Queue_->At(i);
      TMonitorMessage& copy = Batch_[i];
      copy.Variable = message.Variable;
      const bool storedSpelling =
          message.Variable != TMonitorMessage::kAlert && message.Name.empty();
      copy.Name.assign(storedSpelling ? Variables_->Name(message.Variable) : message.Name);
      copy.Value.assign(message.Value);
    }
    SenderHoldsHead_ = true;
  }
  std::size_t sent = 0;
  for (; sent < count; ++sent) {
    const TMonitorMessage& copy = Batch_[sent];
    auto packet = copy.Variable == TMonitorMessage::kAlert
                      ? BuildAlertPacket(*Client_, copy.Name)
                      : BuildStatusPacket(*Client_, copy.Name, copy.Value);
    if (!Client_->SendPacket(std::move(packet))) {
      break;
    }
  }
  std::lock_guard<TAgentLock> lock(Lock_);
  Queue_->PopFront(sent);
  SenderHoldsHead_ = false;
  return sent == count;
}

void TMonitorAgent::NotifyDrainWaiters() {
  std::lock_guard<TAgentLock> lock(Lock_);
  Drained_.notify_all();
}

void TMonitorAgent::Heartbeat() {
  EnsureConnected();
  if (Client_->Connected()) {
    const uint32_t elapsed = (TickCount() - StartTick_) / 10;
    DoSetVariable(u"ovAppHeartbeat", TDecimalText(elapsed).View(), false);
  }
}

void TMonitorAgent::HandleConnected() {
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    // LoginAnswered_ stays: the reader runs before this handler, so the
    // login answer of this connection may already have been handled. The
    // drop of the previous connection cleared it.
    ConnectWanted_ = false;
  }
  Log(u"Connected to Monitor Service");
}

void TMonitorAgent::HandleConnectFailed() {}

void TMonitorAgent::HandleDisconnected() {
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    ConnectWanted_ = true;
    LoginAnswered_ = false;
    LoginSent_ = false;
    RequeueVariablesLocked();
  }
  Log(u"Disconnected from Monitor Service");
}

void TMonitorAgent::HandleReconnect(TXMLClient& client) {
  std::lock_guard<TAgentLock> lock(Lock_);
  if (ConnectWanted_ && !client.Connected()) {
    client.ConnectAsync(u"localhost", Port_);
  }
}

void TMonitorAgent::DispatchPacket(TXMLClient& client, TXMLPacket& packet) {
  if (packet.Type == u"serverinfo") {
    HandleServerInfo(client, packet);
  } else if (packet.Type == u"msg") {
    HandleLoginReply(packet);
  }
}

void TMonitorAgent::HandleServerInfo(TXMLClient& client, TXMLPacket& packet) {
  TXMLUnicode& xml = packet.Xml;
  xml.GoToRoot();
  const std::u16string version = xml.ElementText(u"version").AsString(u"");
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    ServerVersion_ = version;
  }
  const int32_t protocol = xml.ElementText(u"protocolversion").AsInteger(0);
  const std::u16string uid = xml.ElementText(u"uid").AsString(u"");
  if (protocol != 1) {
    Log(u"Monitoring protocol mismatch for monitor service version: " + version);
    return;
  }
  std::string instance;
  TAppTypeSet types;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    // One login per connection: a peer that repeats "serverinfo" must not
    // make the agent pile up sends.
    if (LoginSent_) {
      return;
    }
    LoginSent_ = true;
    instance = InstanceName_;
    types = AppType_;
  }
  auto login = client.NewPacket(u"login", LoginDigest(ReadLoginSecret(), uid));
  login->Xml.WriteString(u"appname", Utf8ToWide(instance));
  for (int32_t kind = 0; kind < 8; ++kind) {
    if (types & (1u << kind)) {
      login->Xml.WriteInteger(u"apptype", kind);
    }
  }
  client.SendPacket(std::move(login));
}

void TMonitorAgent::HandleLoginReply(TXMLPacket& packet) {
  if (packet.Subtype != u"login") {
    return;
  }
  packet.Xml.GoToRoot();
  const bool success = packet.Xml.ElementText(u"success").AsBoolean(false);
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    LoginAnswered_ = true;
  }
  if (success) {
    Log(u"Connection with Monitor Service validated");
  } else {
    Log(u"Failed to handshake with Monitor Service");
  }
  // Also after a refusal: a drain waiter learns that the answer came.
  WakeSender();
}

bool TMonitorAgent::WaitForDrain(uint32_t timeoutMs) {
  std::unique_lock<TAgentLock> lock(Lock_);
  if (!Started_ || Stopped_) {
    return false;
  }
  return Drained_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return Stopped_ ||
           (Queue_->Empty() && LoginAnswered_ && !ConnectWanted_ && Client_->Connected());
  }) && !Stopped_;
}

void TMonitorAgent::Shutdown() {
  if (ForkedChild_.load(std::memory_order_acquire)) {
    return;  // stopped at the fork; its locks may be held by threads the child lacks
  }
  std::lock_guard<std::mutex> life(LifeLock_);
  TExceptionHandlerRef handler;
  TSignalThread* sender = nullptr;
  {
    // From here on every application call returns at once; one that saw
    // the agent running may still signal the sender, which lives on.
    std::lock_guard<TAgentLock> lock(Lock_);
    if (Stopped_) {
      return;
    }
    Stopped_ = true;
    handler = std::move(ExceptionHandler_);
    sender = Sender_.get();
    Drained_.notify_all();
  }
  if (handler) {
    handler->Detach();
    handler.reset();
  }
  if (HeartbeatTimer_) {
    HeartbeatTimer_->Shutdown();
  }
  if (ExceptionTimer_) {
    ExceptionTimer_->Shutdown();
  }
  if (sender != nullptr) {
    sender->Stop();
  }
  HeartbeatTimer_.reset();
  ExceptionTimer_.reset();  // the sender, which arms it, has ended
  // Freeing the client ends the connection and may run HandleDisconnected,
  // which fills the queue; the queue and variables go only after it.
  std::unique_ptr<TXMLClient> client;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    client = std::move(Client_);
  }
  client.reset();
  std::lock_guard<TAgentLock> lock(Lock_);
  Variables_->Clear();
  Queue_->Clear();
}

std::vector<TMonitorAgent::TQueuedMessage> TMonitorAgent::QueuedMessages() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  std::vector<TQueuedMessage> messages;
  for (std::size_t i = 0; i < Queue_->Size(); ++i) {
    const TMonitorMessage& message = Queue_->At(i);
    if (message.Variable == TMonitorMessage::kAlert) {
      messages.push_back({true, WideToUtf8(message.Name), {}});
    } else {
      const std::u16string& name =
          message.Name.empty() ? Variables_->Name(message.Variable) : message.Name;
      messages.push_back({false, WideToUtf8(name), WideToUtf8(message.Value)});
    }
  }
  return messages;
}

std::size_t TMonitorAgent::QueueLength() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  return Queue_->Size();
}

bool TMonitorAgent::IsConnected() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  return Client_ && Client_->Connected();
}

bool TMonitorAgent::Registered() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  return Started_;
}

std::string TMonitorAgent::InstanceName() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  return InstanceName_;
}

std::u16string TMonitorAgent::ServerVersion() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  return ServerVersion_;
}

// --- The process-wide agent. ---

TMonitorAgent& MonitorAgent() {
  // Never freed: calls made during or after process exit find a stopped
  // agent, never freed memory.
  static TMonitorAgent* const agent = [] {
    auto* made = new TMonitorAgent();
    made->ShutDownAtExit_ = true;
    return made;
  }();
  return *agent;
}

namespace {

// Makes the agent before main, as applications expect.
[[maybe_unused]] const bool kMadeBeforeMain = (MonitorAgent(), true);

}  // namespace
