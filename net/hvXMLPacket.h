// The XML packet protocol: XML messages over one TCP connection.
//
// Frame on the wire (integers little-endian, two's complement):
//   FrameLen    int32  bytes of the frame after this field
//   XmlLen      int32  length of the XML body
//   StreamCount int32  attached streams; -1 when none and a raw stream follows
//   body        XmlLen bytes, the document in UTF-8 with its declaration
//   per attached stream: int32 length L, then L bytes
//   when a raw stream follows: int64 length R (the R bytes follow the frame)
// The root element is "packet" with the attributes "type", "subtype" (when
// not empty) and "sc" ("1" when a raw stream follows).
//
// TXMLClient frames and sends packets (SendPacket, on any thread, one at a
// time under the client lock), cuts the incoming bytes back into packets on
// the reader thread, and dispatches them in arrival order on its
// "ProcessThread": a packet awaited as a reply is handed to the waiting
// sender, any other goes to OnPacket, whose reply packet is sent back.
//
// Callbacks are assigned before the first connect and not changed while the
// client runs. They are called with no lock of the client held:
//   OnConnected, OnConnectFailed, OnResolveFailed, OnStateChange (connects):
//       on the thread that connects (ConnectAsync: the connect thread);
//   OnDisconnected, OnTimeout, OnStateChange (drops): on the reader thread;
//   OnPacket: on the ProcessThread, never two at a time;
//   OnReconnect: on the reconnect pool's thread with the pool's lock held, so
//       it must only start a ConnectAsync (see hvReconnectPool.h).
// Exceptions raised by callbacks are caught and discarded.
//
// Peers are not trusted: a length prefix above the client's frame bound
// (kMaxFrameLength unless set lower) is logged and ends the connection; a
// negative one is logged and skipped; a frame whose body does not parse or
// whose inner lengths run past its end is dropped whole and the frames after
// it are read normally. A raw stream announced by a received frame is skipped
// by the reader (its length is in StreamSize); the receive state starts empty
// on every connection. Received packets waiting for the ProcessThread are
// bounded in number and bytes: a peer that sends faster than OnPacket takes
// them loses its connection, and the waiting packets are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/hvMemoryStream.h"
#include "net/hvSocketClient.h"
#include "net/hvThreads.h"
#include "xml/hvXMLUnicode.h"

class TXMLClient;

// Longest frame a peer may announce by default; far above any real packet.
inline constexpr int32_t kMaxFrameLength = 16 * 1024 * 1024;
// Most nodes (elements, attributes, CDATA sections) one received body may
// make by default: far above any real packet, and a bound on what parsing a
// hostile frame can cost (each node well under 200 bytes).
inline constexpr int64_t kMaxFrameNodes = 256 * 1024;
// Default bounds of the packets received and not yet dispatched.
inline constexpr std::size_t kMaxQueuedPackets = 4096;
inline constexpr int64_t kMaxQueuedBytes = 64 * 1024 * 1024;
// Default wait for a reply and the keep-alive's and automatic replies' value.
inline constexpr uint32_t kDefaultReplyTimeoutMs = 10000;
// How long destruction lets queued packets be dispatched.
inline constexpr uint32_t kFlushTimeoutMs = 15000;

// One message: an XML document with optional attached streams.
class TXMLPacket {
 public:
  using TProgressEvent = TdsSocket::TProgressEvent;

  TXMLPacket() = default;
  TXMLPacket(const TXMLPacket&) = delete;
  TXMLPacket& operator=(const TXMLPacket&) = delete;

  // The client that received the packet; set just before OnPacket.
  TXMLClient* Client = nullptr;
  // True for packets made by NewPacket, false for received ones. Ownership
  // itself is expressed by std::unique_ptr.
  bool FreeAfterSend = true;
  // Mirrors of the root attributes "type" and "subtype".
  std::u16string Type;
  std::u16string Subtype;
  // The document.
  TXMLUnicode Xml;
  // Attached streams, sent inside the frame after the body in list order,
  // each from its position to its end.
  std::vector<std::unique_ptr<TMemoryStream>> Streams;
  // Optional stream sent unframed after the frame, from its position; not
  // owned; cleared by SendPacket.
  AReader* RawStream = nullptr;
  // Called while RawStream is sent, on the sending thread.
  TProgressEvent OnSendProgress;
  // On a received packet: a raw stream of StreamSize bytes followed the frame.
  bool HasStream = false;
  int64_t StreamSize = 0;
  // On a received packet: the length of its frame, as the peer sent it.
  int32_t FrameLength = 0;

  // Sets the stream's position when `position` is not negative and appends
  // it; the packet takes ownership.
  void AddStream(std::unique_ptr<TMemoryStream> stream, int64_t position = -1);
  // Copies type, subtype, stream flags, the document (through its written
  // form), the RawStream reference, and each attached stream into a new
  // memory stream positioned where its source was.
  void Assign(const TXMLPacket& source);
};

// Cuts a received byte stream into packets. Used by the client's reader
// thread (one instance per client, reset on every connection); has no lock.
class TXMLFrameReader {
 public:
  using TDeliver = std::function<void(std::unique_ptr<TXMLPacket>)>;

  // Received bytes not yet consumed start at ReadPos().
  TMemoryStream& Buffer() { return buffer_; }
  int64_t ReadPos() const { return read_pos_; }
  // Length of the frame being received, 0 while a length prefix is awaited.
  int32_t FrameLen() const { return frame_len_; }
  // Bytes of an announced raw stream still to be skipped.
  int64_t RawToSkip() const { return raw_to_skip_; }
  // Longest frame accepted (1 to kMaxFrameLength); set before data comes.
  int32_t MaxFrameLength() const { return max_frame_len_; }
  void SetMaxFrameLength(int32_t length);
  // Most nodes a body may make (see TXMLUnicode::SetNodeBudget); a body that
  // would make more is dropped like one that does not parse. Above 0.
  int64_t NodeBudget() const { return node_budget_; }
  void SetNodeBudget(int64_t nodes);

  // Hands every complete frame in the buffer to `deliver`, in order, and
  // drops consumed bytes. False when a length prefix exceeds MaxFrameLength:
  // the connection must end (the text has been logged).
  bool Process(const TDeliver& deliver);
  // Forgets all buffered bytes and any partial frame.
  void Reset();
  // Decodes one frame (the bytes after its length prefix), its body making
  // at most `nodeBudget` nodes; null when it does not add up.
  static std::unique_ptr<TXMLPacket> DecodeFrame(const uint8_t* data, int32_t length,
                                                 int64_t nodeBudget = kMaxFrameNodes);

 private:
  TMemoryStream buffer_;
  int64_t read_pos_ = 0;
  int32_t frame_len_ = 0;
  int64_t raw_to_skip_ = 0;
  int32_t max_frame_len_ = kMaxFrameLength;
  int64_t node_budget_ = kMaxFrameNodes;
};

class TXMLClient;

// The dispatch thread "ProcessThread" of a client.
class TProcessThread : public ThvThread {
 public:
  explicit TProcessThread(TXMLClient& client);
  // Flush, ClearQueue, then ends the thread.
  ~TProcessThread() override;

  // Appends a packet and wakes the thread, unless that would take the queue
  // past `maxPackets` packets or `maxBytes` frame bytes: then the packet is
  // dropped and the result is false. Any thread.
  bool Enqueue(std::unique_ptr<TXMLPacket> packet, std::size_t maxPackets = kMaxQueuedPackets,
               int64_t maxBytes = kMaxQueuedBytes);
  // Waits up to kFlushTimeoutMs until the queue has run empty.
  void Flush();
  // Frees every queued packet undispatched.
  void ClearQueue();

 protected:
  void Execute() override;

 private:
  TXMLClient& client_;
  std::mutex queue_lock_;  // QueueLock: guards queue_, queued_bytes_ and flush_wanted_
  std::deque<std::unique_ptr<TXMLPacket>> queue_;
  int64_t queued_bytes_ = 0;
  bool flush_wanted_ = false;
  ThvEvent wake_;
  ThvEvent flushed_;
};

class TXMLClient : public TSocketClient {
 public:
  using TClientEvent = std::function<void(TXMLClient& client)>;
  // reply starts empty; a packet put there is sent back and freed.
  using TPacketEvent = std::function<void(TXMLClient& client, TXMLPacket& packet,
                                          std::unique_ptr<TXMLPacket>& reply)>;

  TXMLClient();
  // Disconnects, wakes a sender waiting for a reply, lets queued packets be
  // dispatched for up to kFlushTimeoutMs and frees the rest.
  ~TXMLClient() override;

  TClientEvent OnConnected, OnDisconnected, OnConnectFailed, OnResolveFailed, OnReconnect,
      OnStateChange, OnTimeout;
  TPacketEvent OnPacket;

  // A packet with root "packet", attribute "type" and, when not empty,
  // "subtype"; the cursor stays on the root for the caller's payload.
  std::unique_ptr<TXMLPacket> NewPacket(std::u16string_view type, std::u16string_view subtype = {});

  // Frames and sends the packet, then frees it. With `reply`, waits up to
  // `replyTimeoutMs` for a packet (of `replyType` when not empty) and stores
  // a copy there; the result does not depend on whether one came. With
  // `frameLength`, stores the frame length (without the raw part). A
  // `watchdogMs` above 0 arms the send watchdog (DoTimeout) for the send.
  // True when every step of the send succeeded; false when not connected or
  // a socket error (a send that ran out of time included) ended it: the
  // reader then ends the connection. A byte count that does not add up after
  // an otherwise complete send is reported through LastError.
  // Holds the client lock for the whole send, reply wait included.
  bool SendPacket(std::unique_ptr<TXMLPacket> packet, std::unique_ptr<TXMLPacket>* reply = nullptr,
                  int32_t* frameLength = nullptr, uint32_t replyTimeoutMs = kDefaultReplyTimeoutMs,
                  std::u16string_view replyType = {}, uint32_t watchdogMs = 0);
  // The same for a packet the caller keeps.
  bool SendPacket(TXMLPacket& packet, std::unique_ptr<TXMLPacket>* reply = nullptr,
                  int32_t* frameLength = nullptr, uint32_t replyTimeoutMs = kDefaultReplyTimeoutMs,
                  std::u16string_view replyType = {}, uint32_t watchdogMs = 0);

  // The connection is up and has no error.
  bool Connected() { return Socket().IsConnected(); }
  // "****** Error send delta: <expected>, <sent>" after a send whose byte
  // count did not add up; empty before.
  std::string LastError() const;
  // Length of the raw stream announced by the last received packet.
  int64_t StreamSize() const { return stream_size_.load(); }

  // Bounds on what a peer can make the client hold; set before the first
  // connect. A frame longer than `maxFrameLength` (1 to kMaxFrameLength),
  // or a received packet that would take the packets waiting for dispatch
  // past `maxPackets` or `maxBytes` frame bytes, ends the connection (and
  // drops the waiting packets); the usual reconnect follows. A body that
  // would make more than `maxNodes` nodes is dropped.
  void SetReceiveLimits(int32_t maxFrameLength, std::size_t maxPackets, int64_t maxBytes,
                        int64_t maxNodes = kMaxFrameNodes);

  // Wakes a sender waiting for a reply (it returns with none), then
  // disconnects.
  void Disconnect() override;

 protected:
  void DoReaderStart() override;
  void DoDisconnected() override;
  void DoConnectFailed() override;
  void DoResolveFailed() override;
  void DoDataAvailable() override;
  void DoConnected() override;
  // Keep-alive: sends a "noop" packet.
  void DoIdle() override;
  void DoReconnect() override;
  void DoStateChange() override;
  // Watchdog: OnTimeout, shuts the connection down, reports the drop.
  void DoTimeout() override;
  // On the ProcessThread: stores an awaited reply, or calls OnPacket and
  // gives the reply it set.
  virtual std::unique_ptr<TXMLPacket> DoPacket(TXMLPacket& packet);

 private:
  friend class TProcessThread;
  void ProcessPacket(std::unique_ptr<TXMLPacket> packet);
  void Fire(const TClientEvent& event);
  bool SendFrame(TXMLPacket& packet, int32_t* frameLength, int64_t& expected);
  void WithdrawReply();

  TXMLFrameReader frames_;  // reader thread only
  std::size_t max_queued_packets_ = kMaxQueuedPackets;
  int64_t max_queued_bytes_ = kMaxQueuedBytes;
  std::atomic<int64_t> stream_size_{0};
  std::string send_buffer_;  // header and body of the packet being sent; under the client lock

  std::mutex reply_mutex_;  // guards reply_slot_ and reply_type_
  std::unique_ptr<TXMLPacket>* reply_slot_ = nullptr;
  std::u16string reply_type_;
  ThvEvent reply_event_;

  mutable std::mutex error_mutex_;
  std::string last_error_;

  std::unique_ptr<TProcessThread> process_thread_;
};
