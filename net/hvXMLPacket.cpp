/*
 * Implements the packet protocol described in the header: little-endian framing, sending and
 * receiving. On receipt, TXMLClient::DoDataAvailable appends socket bytes to the TXMLFrameReader
 * buffer, and Process cuts them into packets. Each packet is queued on the TProcessThread, whose
 * Execute loop passes packets one by one to ProcessPacket and DoPacket. DoPacket either fills a
 * reply slot that a waiting SendPacket registered under reply_mutex_, or calls OnPacket and sends
 * back its reply. Sending goes through SendFrame while SendPacket holds the client lock.
 */
#include "net/hvXMLPacket.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/hvLog.h"
#include "platform/text/ovText.h"

namespace {

// The three int32 header fields FrameLen, XmlLen and StreamCount.
constexpr size_t kHeaderSize = 12;
// Consumed bytes at the front of the receive buffer are dropped once they
// reach this much, so a connection that never pauses between frames does not
// grow the buffer.
constexpr int64_t kCompactAt = 65536;

int32_t ReadInt32(const uint8_t* p) {
  uint32_t v = 0;
  // Starts at the highest byte so that byte 0 ends lowest (little-endian); bytes 01 00 00 00 give
  // 1, FF FF FF FF gives -1 after the cast.
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return static_cast<int32_t>(v);
}

int64_t ReadInt64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return static_cast<int64_t>(v);
}

void PutInt32(char* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    // Byte i carries bits 8*i to 8*i+7, so 1 is written as 01 00 00 00.
    p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

void PutInt64(char* p, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

int64_t Remaining(AReader& stream) {
  // Bytes from the current position to the end, which is what SendFrame sends of a stream.
  return stream.GetSize() - stream.GetPosition();
}

std::u16string Decimal(int64_t value) {
  return Utf8ToWide(std::to_string(value));
}

}  // namespace

// --- TXMLPacket ---

void TXMLPacket::AddStream(std::unique_ptr<TMemoryStream> stream, int64_t position) {
  // A negative position keeps the stream where it is.
  if (position >= 0) {
    stream->SetPosition(position);
  }
  Streams.push_back(std::move(stream));
}

void TXMLPacket::Assign(const TXMLPacket& source) {
  Type = source.Type;
  Subtype = source.Subtype;
  HasStream = source.HasStream;
  StreamSize = source.StreamSize;
  Xml.Assign(&source.Xml);
  RawStream = source.RawStream;
  Streams.clear();
  // Each stream's bytes go into a new stream at the source's position, so the copy sends the same
  // remainder; RawStream stays a shared, unowned reference.
  for (const auto& stream : source.Streams) {
    auto copy = std::make_unique<TMemoryStream>(stream->Bytes());
    copy->SetPosition(stream->GetPosition());
    Streams.push_back(std::move(copy));
  }
}

// --- TXMLFrameReader ---

void TXMLFrameReader::SetMaxFrameLength(int32_t length) {
  // Keeps the bound within 1 to kMaxFrameLength; 0 becomes 1 and 32 MiB becomes 16 MiB.
  max_frame_len_ = std::clamp(length, 1, kMaxFrameLength);
}

void TXMLFrameReader::SetNodeBudget(int64_t nodes) {
  // Zero or negative budgets become 1.
  node_budget_ = std::max<int64_t>(nodes, 1);
}

void TXMLFrameReader::Reset() {
  // Called on each reader start, so a partial frame or a pending raw skip from the last connection
  // is not read as part of the next one.
  buffer_.Clear();
  read_pos_ = 0;
  frame_len_ = 0;
  raw_to_skip_ = 0;
}

std::unique_ptr<TXMLPacket> TXMLFrameReader::DecodeFrame(const uint8_t* data, int32_t length,
                                                         int64_t nodeBudget) {
  // `data` starts after the length prefix; fewer than 8 bytes cannot hold XmlLen and StreamCount.
  if (length < 8) {
    return nullptr;
  }
  const int32_t xml_len = ReadInt32(data);
  const int32_t stream_count = ReadInt32(data + 4);
  // The body must fit after the two fields; with length 20, an xml_len of 13 needs 21 bytes and is
  // rejected.
  if (xml_len < 0 || xml_len > length - 8) {
    return nullptr;
  }
  auto packet = std::make_unique<TXMLPacket>();
  packet->FreeAfterSend = false;
  TXMLUnicode& xml = packet->Xml;
  // The budget is set before Parse, so a body exceeding it fails like one that does not parse.
  xml.SetNodeBudget(nodeBudget);
  try {
    xml.SetSource(std::make_unique<TMemoryReader>(data + 8, xml_len));
    const bool parsed = xml.Parse();
    xml.ReleaseSource();
    if (!parsed || !xml.GoToRoot()) {
      return nullptr;
    }
  } catch (...) {
    // An exception from parsing drops the frame just as a failed parse does.
    return nullptr;
  }
  packet->Type = xml.AttributeOf(u"type").AsString(u"");
  packet->Subtype = xml.AttributeOf(u"subtype").AsString(u"");
  const int32_t sc = xml.AttributeOf(u"sc").AsInteger(0);

  // 64-bit so that pos + size cannot overflow even when both are near the int32 limit.
  int64_t pos = 8 + static_cast<int64_t>(xml_len);
  for (int32_t i = 0; i < stream_count; ++i) {
    if (pos + 4 > length) {
      return nullptr;
    }
    const int32_t size = ReadInt32(data + pos);
    pos += 4;
    if (size < 0 || pos + size > length) {
      return nullptr;
    }
    packet->AddStream(std::make_unique<TMemoryStream>(std::string_view(
                          reinterpret_cast<const char*>(data + pos), static_cast<size_t>(size))),
                      0);
    pos += size;
  }
  // StreamCount -1 skips the loop above and still announces a raw stream; either case needs 8 more
  // bytes for its int64 length.
  packet->HasStream = sc > 0 || stream_count == -1;
  if (packet->HasStream) {
    if (pos + 8 > length) {
      return nullptr;
    }
    packet->StreamSize = ReadInt64(data + pos);
    if (packet->StreamSize < 0) {
      return nullptr;
    }
  }
  return packet;
}

bool TXMLFrameReader::Process(const TDeliver& deliver) {
  bool keep = true;
  // Three states: skipping raw bytes, awaiting a length prefix (frame_len_ 0), and awaiting a
  // whole frame. Each pass consumes what it can, and the loop stops when the current state lacks
  // bytes.
  for (;;) {
    const int64_t available = buffer_.Size() - read_pos_;
    // A raw stream is consumed without being delivered, and the skip may span several calls.
    if (raw_to_skip_ > 0) {
      const int64_t skip = std::min(raw_to_skip_, available);
      read_pos_ += skip;
      raw_to_skip_ -= skip;
      if (raw_to_skip_ > 0) {
        break;
      }
      continue;
    }
    if (frame_len_ == 0) {
      if (available < 4) {
        break;
      }
      const int32_t length = ReadInt32(buffer_.Data() + read_pos_);
      read_pos_ += 4;
      // The 4 bytes are consumed, and the next 4 are read as a new prefix.
      if (length < 0) {
        Log(u"Invalid socket size " + Decimal(length) + u" message received.");
        continue;
      }
      if (length > max_frame_len_) {
        Log(u"Invalid socket size " + Decimal(length) + u" message received, connection closed.");
        keep = false;
        // Bytes after this point stay unread; the caller closes the connection.
        break;
      }
      frame_len_ = length;  // a length of 0 stays 0: skipped
      continue;
    }
    // A frame is decoded only once all its bytes are present.
    if (available < frame_len_) {
      break;
    }
    const int32_t frame_len = frame_len_;
    auto packet = DecodeFrame(buffer_.Data() + read_pos_, frame_len, node_budget_);
    // The position advances even when decoding fails, so a bad frame is dropped whole and the next
    // prefix is read normally.
    read_pos_ += frame_len;
    frame_len_ = 0;
    if (packet) {
      packet->FrameLength = frame_len;
      if (packet->HasStream) {
        // Set before delivery, so the next pass skips the raw bytes that follow this frame.
        raw_to_skip_ = packet->StreamSize;
      }
      deliver(std::move(packet));
    }
  }
  // A fully consumed buffer is emptied cheaply. Otherwise bytes are moved only once 64 KiB are
  // consumed: with read_pos_ 70000 and 100 bytes left, Discard keeps those 100 at the front.
  if (read_pos_ == buffer_.Size()) {
    buffer_.Clear();
    read_pos_ = 0;
  } else if (read_pos_ >= kCompactAt) {
    buffer_.Discard(read_pos_);
    read_pos_ = 0;
  }
  return keep;
}

// --- TProcessThread ---

TProcessThread::TProcessThread(TXMLClient& client) : ThvThread(u"ProcessThread"), client_(client) {
  Start();
}

TProcessThread::~TProcessThread() {
  // The queue is flushed and cleared before Terminate; the wake_.Set then releases Execute from
  // wake_.Wait so it sees Terminated, and WaitFor joins it.
  Flush();
  ClearQueue();
  Terminate();
  wake_.Set();
  WaitFor();
}

bool TProcessThread::Enqueue(std::unique_ptr<TXMLPacket> packet, std::size_t maxPackets,
                             int64_t maxBytes) {
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // With maxBytes 100, 90 queued and a 20-byte frame, 110 exceeds the bound; the packet is freed
    // on return.
    if (queue_.size() >= maxPackets || queued_bytes_ + packet->FrameLength > maxBytes) {
      return false;
    }
    queued_bytes_ += packet->FrameLength;
    queue_.push_back(std::move(packet));
  }
  // Set after the lock is released; repeated Sets before the thread wakes coalesce, which is
  // harmless because Execute drains the whole queue per wake.
  wake_.Set();
  return true;
}

void TProcessThread::Flush() {
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // An empty queue needs no wait. Otherwise Execute sets flushed_ once it finds the queue empty.
    if (queue_.empty()) {
      return;
    }
    flush_wanted_ = true;
  }
  flushed_.WaitFor(kFlushTimeoutMs);
}

void TProcessThread::ClearQueue() {
  // Declared before the lock, so the dropped packets are destroyed after queue_lock_ is released.
  std::deque<std::unique_ptr<TXMLPacket>> dropped;
  std::lock_guard<std::mutex> lock(queue_lock_);
  dropped.swap(queue_);
  queued_bytes_ = 0;
}

void TProcessThread::Execute() {
  // Each wake drains the queue. The lock is held only to take one packet, so Enqueue is not
  // blocked while ProcessPacket runs.
  while (!Terminated()) {
    wake_.Wait();
    for (;;) {
      std::unique_ptr<TXMLPacket> packet;
      {
        std::lock_guard<std::mutex> lock(queue_lock_);
        // On termination, the remaining packets stay queued, and a pending Flush is still
        // released.
        if (queue_.empty() || Terminated()) {
          if (flush_wanted_) {
            flush_wanted_ = false;
            flushed_.Set();
          }
          break;
        }
        packet = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= packet->FrameLength;
      }
      client_.ProcessPacket(std::move(packet));
    }
  }
}

// --- TXMLClient ---

TXMLClient::TXMLClient() : process_thread_(std::make_unique<TProcessThread>(*this)) {}

TXMLClient::~TXMLClient() {
  // reply_event_.Set releases a sender still waiting for a reply. Resetting process_thread_ runs
  // its flush, clear and join.
  StopActivity();
  reply_event_.Set();
  process_thread_.reset();
}

std::unique_ptr<TXMLPacket> TXMLClient::NewPacket(std::u16string_view type,
                                                  std::u16string_view subtype) {
  auto packet = std::make_unique<TXMLPacket>();
  packet->Type = std::u16string(type);
  packet->Subtype = std::u16string(subtype);
  packet->Xml.OpenElement(u"packet");
  packet->Xml.SetAttribute(u"type", type);
  // An empty subtype is left out of the document, though Subtype is still set.
  if (!subtype.empty()) {
    packet->Xml.SetAttribute(u"subtype", subtype);
  }
  return packet;
}

std::string TXMLClient::LastError() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return last_error_;
}

bool TXMLClient::SendPacket(std::unique_ptr<TXMLPacket> packet, std::unique_ptr<TXMLPacket>* reply,
                            int32_t* frameLength, uint32_t replyTimeoutMs,
                            std::u16string_view replyType, uint32_t watchdogMs) {
  if (frameLength != nullptr) {
    *frameLength = 0;
  }
  // A null packet sends nothing; otherwise the packet is freed when this returns.
  if (!packet) {
    return false;
  }
  return SendPacket(*packet, reply, frameLength, replyTimeoutMs, replyType, watchdogMs);
}

// Writes the frame of `packet`: header and body leave in one send, attached
// streams follow, then the raw stream. False on the first failing step.
bool TXMLClient::SendFrame(TXMLPacket& packet, int32_t* frameLength, int64_t& expected) {
  TdsSocket& socket = Socket();
  const bool raw = packet.RawStream != nullptr;
  if (raw) {
    // sc=1 goes on the root before serialising, so the receiver sets HasStream.
    packet.Xml.GoToRoot();
    packet.Xml.SetAttributeInteger(u"sc", 1);
  }
  // 12 zero bytes are reserved for the header, and the body is saved after them; the header is
  // filled in once the lengths are known.
  send_buffer_.assign(kHeaderSize, '\0');
  if (!packet.Xml.SaveToStream(send_buffer_)) {
    return false;
  }
  const int64_t xml_len = static_cast<int64_t>(send_buffer_.size() - kHeaderSize);
  // The frame counts the two inner fields plus the body and each stream's 4-byte length and
  // remainder; a 100-byte body with one 50-byte stream gives 162, and the prefix says 170 with a
  // raw stream.
  int64_t frame_len = 8 + xml_len;
  for (const auto& stream : packet.Streams) {
    frame_len += 4 + Remaining(*stream);
  }
  const int64_t raw_len = raw ? Remaining(*packet.RawStream) : 0;
  if (frame_len + (raw ? 8 : 0) > std::numeric_limits<int32_t>::max()) {
    return false;  // cannot be framed
  }
  if (frameLength != nullptr) {
    *frameLength = static_cast<int32_t>(frame_len);
  }
  // Prefix, frame, and with a raw stream its 8-byte length and bytes: 4+162+8+1000 = 1174. This is
  // compared with BytesSent after the send.
  expected = 4 + frame_len + (raw ? 8 + raw_len : 0);
  socket.BytesSent = 0;

  // -1 is used only when there are no attached streams and a raw stream follows.
  const int32_t stream_count =
      packet.Streams.empty() && raw ? -1 : static_cast<int32_t>(packet.Streams.size());
  PutInt32(send_buffer_.data(), static_cast<int32_t>(frame_len + (raw ? 8 : 0)));
  PutInt32(send_buffer_.data() + 4, static_cast<int32_t>(xml_len));
  PutInt32(send_buffer_.data() + 8, stream_count);
  // True when further pieces follow, so the socket may hold the header back to join them.
  const bool more = !packet.Streams.empty() || raw;
  const int size = static_cast<int>(send_buffer_.size());
  if (socket.Send(send_buffer_.data(), size, more) != size) {
    return false;
  }

  for (size_t i = 0; i < packet.Streams.size(); ++i) {
    TMemoryStream& stream = *packet.Streams[i];
    const int64_t position = stream.GetPosition();
    const bool followed = raw || i + 1 < packet.Streams.size();
    char length[4];
    PutInt32(length, static_cast<int32_t>(stream.Size() - position));
    // The length of an empty last stream ends the frame: it must not be
    // held back waiting for more.
    if (socket.Send(length, 4, followed || stream.Size() > position) != 4) {
      return false;
    }
    const bool sent = socket.SendStream(stream, followed);
    // Restored even after a failed send, so the packet can be sent again from the same point.
    stream.SetPosition(position);
    if (!sent) {
      return false;
    }
  }

  if (raw) {
    AReader& stream = *packet.RawStream;
    packet.RawStream = nullptr;  // whatever happens from here on
    char length[8];
    PutInt64(length, raw_len);
    if (socket.Send(length, 8, raw_len > 0) != 8) {
      return false;
    }
    const int64_t position = stream.GetPosition();
    if (packet.OnSendProgress) {
      // The progress callback is installed only for the raw stream and removed right after it.
      socket.OnProgress = packet.OnSendProgress;
    }
    const bool sent = socket.SendStream(stream);
    socket.OnProgress = nullptr;
    stream.SetPosition(position);
    if (!sent) {
      return false;
    }
  }
  return true;
}

void TXMLClient::WithdrawReply() {
  // Under reply_mutex_, so DoPacket cannot store into the slot once this returns.
  std::lock_guard<std::mutex> lock(reply_mutex_);
  reply_slot_ = nullptr;
  reply_type_.clear();
}

bool TXMLClient::SendPacket(TXMLPacket& packet, std::unique_ptr<TXMLPacket>* reply,
                            int32_t* frameLength, uint32_t replyTimeoutMs,
                            std::u16string_view replyType, uint32_t watchdogMs) {
  if (frameLength != nullptr) {
    *frameLength = 0;
  }
  if (!Connected()) {
    return false;
  }
  // The client lock is held from here until Unlock, reply wait included. The watchdog covers the
  // whole span.
  Lock();
  BeginWork();
  ArmTimeout(watchdogMs);
  bool result = false;
  bool failed = true;
  int64_t expected = 0;
  try {
    // A new connection may have been opened since the check above.
    if (Connected()) {
      // The slot is registered before the frame leaves, so a fast reply arriving on the
      // ProcessThread finds it. Reset drops a wake left over from an earlier send.
      if (reply != nullptr) {
        reply->reset();
        std::lock_guard<std::mutex> reply_lock(reply_mutex_);
        reply_event_.Reset();
        reply_slot_ = reply;
        reply_type_ = std::u16string(replyType);
      }
      failed = !SendFrame(packet, frameLength, expected);
      if (!failed) {
        // True once the frame is out, whether or not a reply arrives.
        result = true;
        if (reply != nullptr) {
          reply_event_.WaitFor(replyTimeoutMs);
        }
        TouchActivity();
      }
    }
  } catch (...) {
    failed = true;
  }
  if (reply != nullptr) {
    // A reply stored before this point is the caller's; none can come later.
    WithdrawReply();
  }
  // The byte check runs only after a send that succeeded at every step.
  if (!failed && Socket().BytesSent != expected) {
    std::lock_guard<std::mutex> error_lock(error_mutex_);
    last_error_ = "****** Error send delta: " + std::to_string(expected) + ", " +
                  std::to_string(Socket().BytesSent);
  }
  ClearTimeout();
  Unlock();
  EndWork();
  return result;
}

void TXMLClient::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    // The event is set only while a sender is waiting on a slot.
    if (reply_slot_ != nullptr) {
      reply_event_.Set();
    }
  }
  TSocketClient::Disconnect();
}

std::unique_ptr<TXMLPacket> TXMLClient::DoPacket(TXMLPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    // The first packet matching the awaited type (or any type when none was given) goes to the
    // sender as a copy, because ProcessPacket frees the original after this returns.
    if (reply_slot_ != nullptr && (reply_type_.empty() || reply_type_ == packet.Type)) {
      auto copy = std::make_unique<TXMLPacket>();
      copy->Assign(packet);
      copy->FreeAfterSend = false;
      *reply_slot_ = std::move(copy);
      reply_slot_ = nullptr;  // one reply per request; later ones go to OnPacket
      reply_event_.Set();
      return nullptr;
    }
  }
  // Reached for unmatched packets; without OnPacket, the result is an empty reply.
  packet.Client = this;
  std::unique_ptr<TXMLPacket> reply;
  if (OnPacket) {
    OnPacket(*this, packet, reply);
  }
  return reply;
}

void TXMLClient::ProcessPacket(std::unique_ptr<TXMLPacket> packet) {
  try {
    auto reply = DoPacket(*packet);
    if (reply) {
      // Sent on the ProcessThread under the client lock, so a long send delays the dispatch of
      // later packets.
      SendPacket(std::move(reply));
    }
  } catch (...) {
  }
}

void TXMLClient::Fire(const TClientEvent& event) {
  // Unset callbacks are skipped, and exceptions from set ones are discarded.
  if (event) {
    try {
      event(*this);
    } catch (...) {
    }
  }
}

void TXMLClient::DoReaderStart() {
  frames_.Reset();
}

void TXMLClient::SetReceiveLimits(int32_t maxFrameLength, std::size_t maxPackets, int64_t maxBytes,
                                  int64_t maxNodes) {
  frames_.SetMaxFrameLength(maxFrameLength);
  frames_.SetNodeBudget(maxNodes);
  // Values below 1 become 1.
  max_queued_packets_ = std::max<std::size_t>(maxPackets, 1);
  max_queued_bytes_ = std::max<int64_t>(maxBytes, 1);
}

void TXMLClient::DoDataAvailable() {
  // Zero means nothing new arrived, so the buffer is not scanned.
  if (Socket().ReceiveToStream(frames_.Buffer()) == 0) {
    return;
  }
  bool overflow = false;
  bool keep = frames_.Process([&](std::unique_ptr<TXMLPacket> packet) {
    // After the first rejected packet, the rest of this batch is dropped unqueued.
    if (overflow) {
      return;
    }
    BeginWork();
    if (packet->HasStream) {
      stream_size_.store(packet->StreamSize);
    }
    overflow = !process_thread_->Enqueue(std::move(packet), max_queued_packets_, max_queued_bytes_);
    EndWork();
  });
  if (overflow) {
    Log(u"Too many received packets waiting for dispatch, connection closed.");
    // The whole queue is dropped along with the connection.
    process_thread_->ClearQueue();
    keep = false;
  }
  if (!keep) {
    Socket().Close();  // the reader ends the connection on its next test
  }
}

void TXMLClient::DoIdle() {
  SendPacket(NewPacket(u"noop"));
}

void TXMLClient::DoTimeout() {
  // OnTimeout fires before the socket closes; the state change and OnDisconnected follow.
  Fire(OnTimeout);
  Socket().Close();
  SetState(ClientState::Disconnected);
  DoDisconnected();
}

void TXMLClient::DoDisconnected() {
  Fire(OnDisconnected);
}
void TXMLClient::DoConnectFailed() {
  Fire(OnConnectFailed);
}
void TXMLClient::DoResolveFailed() {
  Fire(OnResolveFailed);
}
void TXMLClient::DoConnected() {
  Fire(OnConnected);
}
void TXMLClient::DoReconnect() {
  Fire(OnReconnect);
}
void TXMLClient::DoStateChange() {
  Fire(OnStateChange);
}
