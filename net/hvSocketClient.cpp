#include "net/hvSocketClient.h"

#include "net/hvReconnectPool.h"

// The reader thread of one connection.
class TSocketClient::TReader : public ThvThread {
 public:
  explicit TReader(TSocketClient& client) : ThvThread(u"SocketReader"), client_(client) {}
  ~TReader() override {
    Terminate();
    Announce();
    WaitFor();
  }

  // The connect that started this reader has been reported (or is being
  // abandoned): the reader may now report the drop.
  void Announce() {
    std::lock_guard<std::mutex> lock(announce_mutex_);
    announced_ = true;
    announce_cond_.notify_all();
  }
  void AwaitAnnounce() {
    std::unique_lock<std::mutex> lock(announce_mutex_);
    announce_cond_.wait(lock, [this] { return announced_; });
  }

 protected:
  void Execute() override { client_.ReaderBody(*this); }

 private:
  TSocketClient& client_;
  std::mutex announce_mutex_;
  std::condition_variable announce_cond_;
  bool announced_ = false;
};

// One queued connect request. Requests of a client form a chain (Prev/Next)
// so that they run one after another; each frees itself when it ends.
class TConnectThread : public ThvThread {
 public:
  TConnectThread(TSocketClient& client, std::u16string host, uint16_t port, TConnectThread* prev)
      : ThvThread(u"SocketConnect"), client_(client), host_(std::move(host)), port_(port) {
    prev_ = prev;
    if (prev_ != nullptr) {
      prev_->next_ = this;
    }
    SetFreeOnTerminate(true);
  }

  // Both guarded by the client's ConnectLock.
  TConnectThread* prev_ = nullptr;
  TConnectThread* next_ = nullptr;

 protected:
  void Execute() override {
    try {
      // Wait for the previous request of this client; Connect then
      // disconnects whatever connection that one made.
      {
        std::unique_lock<std::mutex> lock(client_.connect_lock_);
        client_.connect_done_.wait(lock, [this] { return prev_ == nullptr; });
      }
      if (!client_.destroying_.load()) {
        client_.Connect(host_, port_);
      }
    } catch (...) {
    }
    // From here on the client may be destroyed as soon as the lock is left.
    client_.ConnectThreadDone(this);
  }

 private:
  TSocketClient& client_;
  std::u16string host_;
  uint16_t port_;
};

TSocketClient::TSocketClient() : last_activity_(TickCount()), pool_(AcquireReconnectPool()) {}

TSocketClient::~TSocketClient() {
  StopActivity();
  ReleaseReconnectPool();
}

std::u16string TSocketClient::Host() const {
  std::lock_guard<std::mutex> lock(host_mutex_);
  return host_;
}

uint16_t TSocketClient::Port() const {
  std::lock_guard<std::mutex> lock(host_mutex_);
  return port_;
}

void TSocketClient::SetReconnectInterval(uint32_t ms) {
  if (ms != reconnect_interval_.load() && ms > 100) {
    reconnect_interval_.store(ms);
  }
}

void TSocketClient::ArmTimeout(uint32_t ms) {
  timeout_start_.store(TickCount());
  timeout_.store(ms);
}

void TSocketClient::SetState(ClientState state) {
  if (state_.exchange(state) != state) {
    DoStateChange();
  }
}

bool TSocketClient::Connect(std::u16string_view host, uint16_t port) {
  if (OnReaderThread()) {
    return false;  // the reader cannot replace itself; use ConnectAsync
  }
  std::lock_guard<std::recursive_mutex> serial(connect_serial_);
  if (destroying_.load()) {
    return false;
  }
  Disconnect();
  closing_.store(false);
  {
    std::lock_guard<std::mutex> lock(host_mutex_);
    host_ = std::u16string(host);
    port_ = port;
  }
  SetState(ClientState::Resolving);
  in_addr_t address = 0;
  if (ResolveHost(host, address) != 0) {
    SetState(ClientState::Disconnected);
    DoResolveFailed();
    DoConnectFailed();
    ScheduleReconnect();
    return false;
  }
  {
    // No reader runs (Disconnect joined it); the client lock keeps senders
    // off the descriptor while it is replaced.
    std::lock_guard<std::mutex> lock(client_lock_);
    socket_.NoDelay = no_delay_.load();
    socket_.Open();  // a failed open makes the connect fail
  }
  SetState(ClientState::Connecting);
  if (!socket_.Connect(address, port)) {
    SetState(ClientState::Disconnected);
    DoConnectFailed();
    ScheduleReconnect();
    return false;
  }
  SetState(ClientState::Connected);
  TReader* reader;
  {
    std::lock_guard<std::mutex> lock(reader_mutex_);
    reader_ = std::make_unique<TReader>(*this);
    reader = reader_.get();
    reader_->Start();
  }
  // The reader receives at once, but reports a drop only after DoConnected
  // has returned: a peer that closes at once must not have its drop reported
  // before the connect. The guard also releases it when DoConnected raises.
  struct TAnnounce {
    TSocketClient& client;
    TReader* reader;
    ~TAnnounce() {
      std::lock_guard<std::mutex> lock(client.reader_mutex_);
      if (client.reader_.get() == reader) {
        reader->Announce();
      }
    }
  } announce{*this, reader};
  DoConnected();
  return true;
}

void TSocketClient::ConnectAsync(std::u16string_view host, uint16_t port) {
  std::lock_guard<std::mutex> lock(connect_lock_);
  if (destroying_.load()) {
    return;
  }
  auto* thread = new TConnectThread(*this, std::u16string(host), port, connect_thread_);
  connect_thread_ = thread;
  thread->Start();  // frees itself when done
}

void TSocketClient::ConnectThreadDone(TConnectThread* thread) {
  std::lock_guard<std::mutex> lock(connect_lock_);
  if (thread->next_ != nullptr) {
    thread->next_->prev_ = nullptr;
  } else {
    connect_thread_ = nullptr;
  }
  // Notified under the lock: a destructor waiting for the chain cannot run
  // before this thread has left the client.
  connect_done_.notify_all();
}

void TSocketClient::Disconnect() {
  closing_.store(true);
  // Abort a connect in progress, wake the reader and fail a pending send.
  socket_.Close();
  {
    std::lock_guard<std::mutex> lock(reader_mutex_);
    if (reader_ && reader_->IsCurrentThread()) {
      // Called from a hook on the reader itself, which cannot wait for its
      // own end: the reader leaves its loop and the next Connect or
      // Disconnect frees it.
      reader_->Terminate();
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> serial(connect_serial_);
  closing_.store(true);  // a Connect that ran meanwhile cleared it
  std::unique_ptr<TReader> reader;
  {
    std::lock_guard<std::mutex> lock(reader_mutex_);
    reader = std::move(reader_);
  }
  if (reader) {
    reader->Terminate();
    reader->Announce();  // also when called from DoConnected
    socket_.Close();
    reader->WaitFor();
    reader.reset();
  }
  SetState(ClientState::Disconnected);
}

bool TSocketClient::OnReaderThread() {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_ && reader_->IsCurrentThread();
}

void TSocketClient::ReaderBody(TReader& reader) {
  DoReaderStart();
  try {
    for (;;) {
      const uint32_t period = timer_period_.load();
      const int ready = socket_.WaitReadable(static_cast<int>(period / 1000),
                                             static_cast<int>(period % 1000) * 1000);
      if (!reader.Terminated()) {
        if (ready == 0) {
          CheckTimers();
        } else if (ready == 1) {
          try {
            TouchActivity();
            DoDataAvailable();
          } catch (...) {
          }
        }
      }
      if (reader.Terminated() || !socket_.IsConnected()) {
        break;
      }
    }
  } catch (...) {
  }
  socket_.Close();
  reader.AwaitAnnounce();
  SetState(ClientState::Disconnected);
  try {
    DoDisconnected();
  } catch (...) {
  }
  ScheduleReconnect();
}

void TSocketClient::CheckTimers() {
  const uint32_t now = TickCount();
  if (busy_count_.load() <= 0 && TickDistance(now, last_activity_.load()) > idle_interval_.load()) {
    DoIdle();
  }
  const uint32_t timeout = timeout_.load();
  if (timeout != 0 && TickDistance(now, timeout_start_.load()) > timeout) {
    try {
      DoTimeout();
    } catch (...) {
    }
  }
}

void TSocketClient::ScheduleReconnect() {
  if (!auto_reconnect_.load() || closing_.load() || destroying_.load()) {
    return;
  }
  std::lock_guard<std::mutex> lock(client_lock_);
  if (closing_.load() || reconnect_scheduled_.load()) {
    return;
  }
  reconnect_due_.store(TickCount() + reconnect_interval_.load());
  reconnect_scheduled_.store(true);  // before the pool can take it out again
  pool_->Add(this);
}

void TSocketClient::CancelReconnect() {
  // Always through the pool's lock: a pass that is calling DoReconnect on
  // this client right now is waited for.
  pool_->Remove(this);
  reconnect_scheduled_.store(false);
}

void TSocketClient::ReconnectDueCame() {
  reconnect_scheduled_.store(false);
  try {
    DoReconnect();
  } catch (...) {
  }
}

void TSocketClient::StopActivity() {
  {
    std::lock_guard<std::mutex> lock(connect_lock_);
    destroying_.store(true);
  }
  Disconnect();
  {
    std::unique_lock<std::mutex> lock(connect_lock_);
    connect_done_.wait(lock, [this] { return connect_thread_ == nullptr; });
  }
  CancelReconnect();
  Disconnect();
}
