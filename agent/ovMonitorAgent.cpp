#include "agent/ovMonitorAgent.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <shared_mutex>
#include <unordered_set>

#include "agent/hvVersionInfo.h"
#include "agent/ovLoginDigest.h"
#include "agent/ovMonitorMessages.h"
#include "agent/ovMonitorSettings.h"
#include "agent/ovTimerThread.h"
#include "net/hvLists.h"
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

void TMonitorAgent::TAgentLock::RenewInChild() {
  Mutex_->unlock();
  Abandon(Mutex_.release());
  Mutex_ = std::make_unique<std::recursive_mutex>();
}

// Every live agent, so that a fork can leave each one consistent: the forking
// thread takes every agent's lock, so no other thread holds one at the fork,
// and in the child an agent that had started its threads is stopped, since
// the child has none of them. Made on first use and never freed, like the
// agent it serves.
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
      agent->Lock_.lock();
    }
  }
  static void Parent() {
    TForkGuard& guard = Instance();
    for (TMonitorAgent* agent : guard.Agents_) {
      agent->Lock_.unlock();
    }
    guard.Mutex_.unlock();
  }
  static void Child() {
    TForkGuard& guard = Instance();
    for (TMonitorAgent* agent : guard.Agents_) {
      agent->StopInForkedChild();
      agent->Lock_.RenewInChild();
    }
    guard.Mutex_.unlock();
  }

  std::mutex Mutex_;  // guards Agents_; taken before any agent's lock
  std::set<TMonitorAgent*> Agents_;
};

// Application calls hold this shared while they run; Shutdown takes it
// exclusively once, to mark the agent stopped, so that no application call is
// inside the agent while its threads and client are freed. Stopping turns new
// callers away first, so a stream of calls cannot starve Shutdown.
struct TMonitorAgent::TLife {
  std::atomic<bool> Stopping{false};
  std::shared_mutex Mutex;
  bool Stopped = false;  // guarded by Mutex
};

namespace {

// Holds the agent's life lock shared for one application call; false when
// the agent is shutting down or has shut down.
template <class TLifeState>
class TCallGuard {
 public:
  explicit TCallGuard(TLifeState& life) {
    if (life.Stopping.load(std::memory_order_acquire)) {
      return;
    }
    Lock_ = std::shared_lock<std::shared_mutex>(life.Mutex);
    Live_ = !life.Stopped;
  }
  explicit operator bool() const { return Live_; }

 private:
  std::shared_lock<std::shared_mutex> Lock_;
  bool Live_ = false;
};

}  // namespace

TMonitorAgent::TMonitorAgent()
    : Variables_(std::make_unique<TFastStringObjectList<TMonitorStatus>>()),
      Life_(std::make_unique<TLife>()) {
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
  Life_->Stopping.store(true, std::memory_order_release);
  Stopped_ = true;
  ExceptionHandler_ = nullptr;
  Abandon(Client_.release());
  Abandon(Sender_.release());
  Abandon(HeartbeatTimer_.release());
  Abandon(ExceptionTimer_.release());
  Queue_.clear();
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
  {
    std::lock_guard<std::mutex> senderLock(SenderLock_);
    Sender_ = std::make_unique<TSignalThread>(u"MonitorAgent");
    Sender_->SetOnSignal([this](TSignalThread&) { SendQueue(); });
    // A call before Register may have marked a wake-up that no sender took;
    // the sender starts with none pending, and Register's messages wake it.
    WakePending_.store(false, std::memory_order_release);
  }
  HeartbeatTimer_ = std::make_unique<TTimerThread>();
  HeartbeatTimer_->SetOnTimer([this](TTimerThread&) { Heartbeat(); });
  HeartbeatTimer_->Start();
  ExceptionTimer_ = std::make_unique<TTimerThread>();
  ExceptionTimer_->SetOnTimer([this](TTimerThread&) { WakeSender(); });
  ExceptionTimer_->Start();
  // Set up libcrypto here, not on the client's dispatch thread at the first
  // login, so its state belongs to this thread and its exit clean-up.
  PrepareDigests();
  if (ShutDownAtExit_) {
    // Registered after the client and libcrypto have made what they share
    // with the process (reconnect pool, log, digest state), so the agent
    // stops before those are torn down.
    std::atexit(ShutDownAtExit);
  }
}

void TMonitorAgent::Register(std::string_view name, TAppTypeSet appType,
                             TExceptionHandlerRef handler) {
  TCallGuard call(*Life_);
  if (!call) {
    return;
  }
  {
    std::lock_guard<TAgentLock> lock(Lock_);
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
  DoSetVariable(u"ovAppProcessId", Utf8ToWide(std::to_string(::getpid())));
  DoSetVariable(u"ovAppSupplier", u"Halvorn");
  DoSetStatus(1);
  if (handler) {
    handler->Attach();
  }
  HeartbeatTimer_->SetInterval(GetMonitorHeartbeat(), false);
}

void TMonitorAgent::SetStatus(uint8_t status) {
  TCallGuard call(*Life_);
  if (call) {
    DoSetStatus(status);
  }
}

void TMonitorAgent::DoSetStatus(uint8_t status) {
  DoSetVariable(u"ovAppStatus", Utf8ToWide(std::to_string(status)));
  DoQueueAlert(u"ovAppStatusEvent");
}

bool TMonitorAgent::SetVariable(std::u16string_view name, std::u16string_view value) {
  TCallGuard call(*Life_);
  return call && DoSetVariable(name, value);
}

bool TMonitorAgent::SetIntegerVariable(std::u16string_view name, int32_t value) {
  return SetVariable(name, Utf8ToWide(std::to_string(value)));
}

bool TMonitorAgent::DoSetVariable(std::u16string_view name, std::u16string_view value) {
  if (!IsValidXmlName(name)) {
    Log(u"Monitor variable refused, not a valid name: \"" + std::u16string(name) + u"\"");
    return false;
  }
  const std::string narrowName = WideToUtf8(name);
  const std::string narrowValue = WideToUtf8(value);
  bool changed = false;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    const int32_t index = Variables_->IndexOf(name);
    TMonitorStatus* stored = index >= 0 ? Variables_->Objects(index) : nullptr;
    if (stored == nullptr || stored->Value != narrowValue) {
      changed = true;
      auto message = std::make_unique<TMonitorStatus>(narrowName, narrowValue);
      if (stored == nullptr) {
        Variables_->AddObject(std::u16string(name), message->Clone());
      } else {
        stored->Value = narrowValue;
      }
      Queue_.push_back(std::move(message));
    }
  }
  if (changed) {
    WakeSender();
  }
  return true;
}

void TMonitorAgent::QueueAlert(std::u16string_view eventName) {
  TCallGuard call(*Life_);
  if (call) {
    DoQueueAlert(eventName);
  }
}

void TMonitorAgent::DoQueueAlert(std::u16string_view eventName) {
  auto message = std::make_unique<TMonitorAlert>(WideToUtf8(eventName));
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    Queue_.push_back(std::move(message));
  }
  WakeSender();
}

void TMonitorAgent::HandOverException(std::u16string_view text) {
  TCallGuard call(*Life_);
  if (!call) {
    return;
  }
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    PendingException_ = std::u16string(text);
  }
  WakeSender();
}

void TMonitorAgent::ReportException(std::u16string_view text) {
  TCallGuard call(*Life_);
  if (call) {
    DoReportException(text);
  }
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
  // A wake-up that is already pending covers this message too: the pass it
  // starts reads the queue after clearing the flag.
  if (WakePending_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  std::lock_guard<std::mutex> lock(SenderLock_);
  if (Sender_) {
    Sender_->Signal();
  }
}

void TMonitorAgent::RequeueVariables() {
  std::lock_guard<TAgentLock> lock(Lock_);
  for (int32_t i = 0; i < Variables_->Count(); ++i) {
    Queue_.push_back(Variables_->Objects(i)->Clone());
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
  WakePending_.store(false, std::memory_order_release);
  EnsureConnected();
  FlushPendingException();
  if (Client_->Connected()) {
    for (;;) {
      TMonitorMsgBase* head = nullptr;
      {
        std::lock_guard<TAgentLock> lock(Lock_);
        if (Queue_.empty()) {
          break;
        }
        head = Queue_.front().get();
      }
      // Only this thread removes messages, so the head stays valid.
      if (!Client_->SendPacket(head->BuildPacket(*Client_))) {
        break;
      }
      std::lock_guard<TAgentLock> lock(Lock_);
      Queue_.pop_front();
    }
    NotifyDrainWaiters();
    return;
  }
  std::lock_guard<TAgentLock> lock(Lock_);
  TrimQueue();
}

void TMonitorAgent::TrimQueue() {
  // Under Lock_, on the sender thread. Only messages the service can do
  // without go, oldest first: alerts, and variable messages that a later
  // message of the same variable supersedes. The last message of each
  // variable stays, so after the outage the service still learns the
  // current value of every variable.
  if (Queue_.size() <= kQueueBound) {
    return;
  }
  std::vector<bool> droppable(Queue_.size());
  std::unordered_set<std::u16string> later;
  for (std::size_t i = Queue_.size(); i-- > 0;) {
    const auto* status = dynamic_cast<const TMonitorStatus*>(Queue_[i].get());
    if (status == nullptr) {
      droppable[i] = true;
      continue;
    }
    std::u16string key = Utf8ToWide(status->Name);
    for (char16_t& unit : key) {
      unit = FoldCase(unit);
    }
    droppable[i] = !later.insert(std::move(key)).second;
  }
  std::size_t excess = Queue_.size() - kQueueBound;
  std::deque<std::unique_ptr<TMonitorMsgBase>> kept;
  for (std::size_t i = 0; i < Queue_.size(); ++i) {
    if (excess > 0 && droppable[i]) {
      --excess;
    } else {
      kept.push_back(std::move(Queue_[i]));
    }
  }
  Queue_.swap(kept);
}

void TMonitorAgent::NotifyDrainWaiters() {
  std::lock_guard<TAgentLock> lock(Lock_);
  Drained_.notify_all();
}

void TMonitorAgent::Heartbeat() {
  EnsureConnected();
  if (Client_->Connected()) {
    const uint32_t elapsed = (TickCount() - StartTick_) / 10;
    DoSetVariable(u"ovAppHeartbeat", Utf8ToWide(std::to_string(elapsed)));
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
    RequeueVariables();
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
           (Queue_.empty() && LoginAnswered_ && !ConnectWanted_ && Client_->Connected());
  }) && !Stopped_;
}

void TMonitorAgent::Shutdown() {
  if (ForkedChild_.load(std::memory_order_acquire)) {
    return;  // stopped at the fork; its locks may be held by threads the child lacks
  }
  std::lock_guard<std::mutex> once(ShutdownLock_);
  {
    Life_->Stopping.store(true, std::memory_order_release);
    std::unique_lock<std::shared_mutex> life(Life_->Mutex);
    if (Life_->Stopped) {
      return;
    }
    Life_->Stopped = true;
  }
  TExceptionHandlerRef handler;
  {
    std::lock_guard<TAgentLock> lock(Lock_);
    Stopped_ = true;
    handler = std::move(ExceptionHandler_);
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
  std::unique_ptr<TSignalThread> sender;
  {
    std::lock_guard<std::mutex> senderLock(SenderLock_);
    sender = std::move(Sender_);
  }
  if (sender) {
    sender->Stop();
  }
  HeartbeatTimer_.reset();
  sender.reset();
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
  Queue_.clear();
}

std::vector<TMonitorAgent::TQueuedMessage> TMonitorAgent::QueuedMessages() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  std::vector<TQueuedMessage> messages;
  for (const auto& message : Queue_) {
    if (auto* alert = dynamic_cast<const TMonitorAlert*>(message.get())) {
      messages.push_back({true, alert->EventName, {}});
    } else if (auto* status = dynamic_cast<const TMonitorStatus*>(message.get())) {
      messages.push_back({false, status->Name, status->Value});
    }
  }
  return messages;
}

std::size_t TMonitorAgent::QueueLength() const {
  std::lock_guard<TAgentLock> lock(Lock_);
  return Queue_.size();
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
