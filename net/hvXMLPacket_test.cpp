/*
 * Tests a length-prefixed XML packet protocol in two layers: TXMLFrameReader, which decodes bytes
 * appended to its buffer whenever Process is called, and TXMLClient, which runs over a loopback
 * socket against a raw peer accepted from a TestListener. The helpers build frames by hand with
 * little-endian integers: a total length, then an XML length, a stream count and the body, then
 * each stream with its own length, then an optional tail. Deliveries feeds bytes to a reader and
 * collects packet types. Link pairs a client with its peer and records dispatched types under a
 * mutex. CapturingWriter collects log texts until ShutdownLog.
 */
#include "net/hvXMLPacket.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <thread>
#include <vector>

#include "net/hvLog.h"
#include "net/hvTestSupport.h"
#include "platform/text/ovText.h"

namespace {

// Every hand-built body starts with these 40 bytes, CRLF included, so they count in each expected
// length. For example, the noop body is 40 + 21 = 61 bytes.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Writes the value least significant byte first. Going through uint32_t makes -1 come out as four
// 0xFF bytes, and Int32(69) comes out as 0x45 0 0 0, the prefix expected in the noop test.
std::string Int32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  }
  return s;
}

std::string Int64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) {
    s[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  }
  return s;
}

// A frame written by hand: body, attached streams, optional raw length.
std::string Frame(const std::string& body, const std::vector<std::string>& streams = {},
                  int32_t stream_count = -2, const std::string& tail = "") {
  // stream_count -2 means "use streams.size()". Any other value is written as given, so tests can
  // announce counts that don't match, or -1, which announces an 8-byte raw length taken from the
  // tail.
  std::string rest =
      Int32(static_cast<int32_t>(body.size())) +
      Int32(stream_count == -2 ? static_cast<int32_t>(streams.size()) : stream_count) + body;
  for (const auto& s : streams) {
    rest += Int32(static_cast<int32_t>(s.size())) + s;
  }
  rest += tail;
  // The outer length counts everything after itself. For the noop body it is 4 + 4 + 61 = 69,
  // which makes a 73-byte frame.
  return Int32(static_cast<int32_t>(rest.size())) + rest;
}

// An empty payload gives a self-closing element, which is the form the client is expected to send
// for packets without content.
std::string Body(const std::string& type, const std::string& payload = "") {
  if (payload.empty()) {
    return kDeclaration + "<packet type=\"" + type + "\"/>";
  }
  return kDeclaration + "<packet type=\"" + type + "\">" + payload + "</packet>";
}

// Reads one whole frame (length prefix included) from the peer's side.
std::string ReadFrame(int fd) {
  // A prefix shorter than 4 bytes makes this return an empty string, which the tests read as "no
  // frame arrived".
  std::string prefix = ReadBytes(fd, 4);
  if (prefix.size() != 4) {
    return "";
  }
  const auto* p = reinterpret_cast<const uint8_t*>(prefix.data());
  // p[3] is widened before the shift, because uint8_t promotes to int and shifting a high byte
  // left by 24 would overflow it.
  const uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return prefix + ReadBytes(fd, length);
}

std::string TypeOf(const TXMLPacket& packet) {
  return WideToUtf8(packet.Type);
}

// Collects what the frame reader delivers.
std::vector<std::string> Deliveries(TXMLFrameReader& reader, const std::string& bytes,
                                    bool* keep = nullptr) {
  std::vector<std::string> types;
  // Moves to the end first, so the new bytes go after any partial frame a previous call left in
  // the buffer.
  reader.Buffer().SetPosition(reader.Buffer().Size());
  reader.Buffer().Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Process reports false when the connection should end, as with an overlong length. That result
  // goes to keep.
  const bool ok =
      reader.Process([&](std::unique_ptr<TXMLPacket> packet) { types.push_back(TypeOf(*packet)); });
  if (keep != nullptr) {
    *keep = ok;
  }
  return types;
}

// Remembers the texts passed to Log.
class CapturingWriter : public ThvLogWriter {
 public:
  explicit CapturingWriter(std::vector<std::u16string>& texts) : texts_(texts) {}
  // Copies the text and then releases the record through the reference, so nothing is left for the
  // caller to post again.
  bool Post(uint32_t, std::unique_ptr<TLogObject>& record) override {
    if (record) {
      texts_.push_back(record->Text);
    }
    record.reset();
    return true;
  }
  void WaitForEnd() override {}

 private:
  // Refers to the test's own vector, so each test calls ShutdownLog before reading it.
  std::vector<std::u16string>& texts_;
};

TEST(TXMLFrameReader, SplitFramesAreDeliveredOnceCompleteAndInOrder) {
  TXMLFrameReader reader;
  const std::string one = Frame(Body("one"));
  const std::string two = Frame(Body("two"));
  EXPECT_EQ(Deliveries(reader, one + two), (std::vector<std::string>{"one", "two"}));
  // Once all bytes are consumed the buffer is emptied instead of keeping spent bytes.
  EXPECT_EQ(reader.Buffer().Size(), 0);  // emptied once everything was consumed

  // One frame over three receives.
  EXPECT_TRUE(Deliveries(reader, one.substr(0, 2)).empty());
  // The first 2 bytes were half the length prefix. These 30 complete it and the header and add
  // part of the body, yet still nothing may be delivered.
  EXPECT_TRUE(Deliveries(reader, one.substr(2, 30)).empty());
  EXPECT_EQ(Deliveries(reader, one.substr(32)), (std::vector<std::string>{"one"}));
}

TEST(TXMLFrameReader, LengthsOfZeroAndBelowAreSkipped) {
  std::vector<std::u16string> logged;
  InstallLogWriter(std::make_unique<CapturingWriter>(logged));
  TXMLFrameReader reader;
  // The -1 and the 0 are each read as a 4-byte length and passed over. Only the negative one is
  // logged.
  EXPECT_EQ(Deliveries(reader, Int32(-1) + Int32(0) + Frame(Body("after"))),
            (std::vector<std::string>{"after"}));
  ShutdownLog();
  EXPECT_EQ(logged, (std::vector<std::u16string>{u"Invalid socket size -1 message received."}));
}

TEST(TXMLFrameReader, FramesThatDoNotAddUpAreDroppedWhole) {
  const std::string good = Frame(Body("good"));
  const std::string body = Body("bad");
  struct Case {
    const char* what;
    std::string frame;
  };
  // Each bad frame is followed by a good one. The good one must still be delivered, which shows
  // the bad frame was skipped by its outer length alone. For "xml length past the end", the outer
  // length 12 covers an XML length of 100 but only 4 body bytes.
  const Case cases[] = {
      {"too short for its header", Int32(5) + "abcde"},
      {"xml length past the end", Int32(8 + 4) + Int32(100) + Int32(0) + "abcd"},
      {"negative xml length", Int32(8) + Int32(-3) + Int32(0)},
      {"stream length past the end", Frame(body, {}, 1, Int32(50) + "short")},
      {"stream count beyond the frame", Frame(body, {"abc"}, 1000)},
      {"negative stream length", Frame(body, {}, 1, Int32(-1))},
      {"raw length missing", Frame(body, {}, -1)},
      {"negative raw length", Frame(body, {}, -1, Int64(-5))},
      {"end tag before any element", Frame(kDeclaration + "</packet>")},
      {"unknown declared encoding",
       Frame("<?xml version=\"1.0\" encoding=\"no-such-codec\"?><packet type=\"x\"/>")},
      {"no element at all", Frame("just text")},
  };
  for (const auto& c : cases) {
    TXMLFrameReader reader;
    EXPECT_EQ(Deliveries(reader, c.frame + good), (std::vector<std::string>{"good"})) << c.what;
    // FrameLen 0 means no half-read frame is left pending after the good one.
    EXPECT_EQ(reader.FrameLen(), 0) << c.what;
  }
}

TEST(TXMLFrameReader, DecodesStreamsAndSkipsAnnouncedRawBytes) {
  TXMLFrameReader reader;
  std::vector<std::unique_ptr<TXMLPacket>> packets;
  // The raw frame announces 6 raw bytes through its tail. "RAWRAW" then follows outside the
  // frame's own length, and the reader must skip those bytes before it can find the "next" frame.
  const std::string bytes = Frame(Body("files"), {"0123456789", ""}) +
                            Frame(Body("raw"), {}, -1, Int64(6)) + "RAWRAW" +
                            Frame(Body("next", "<value>42</value>"));
  reader.Buffer().Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(
      reader.Process([&](std::unique_ptr<TXMLPacket> p) { packets.push_back(std::move(p)); }));
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[0]->Streams.size(), 2u);
  EXPECT_EQ(packets[0]->Streams[0]->Bytes(), "0123456789");
  // Decoded streams come back rewound, so the receiver reads them from the start.
  EXPECT_EQ(packets[0]->Streams[0]->GetPosition(), 0);
  EXPECT_FALSE(packets[0]->HasStream);
  EXPECT_FALSE(packets[0]->FreeAfterSend);
  EXPECT_TRUE(packets[1]->HasStream);
  // A raw part is not read into the packet. It is only flagged with its announced size.
  EXPECT_EQ(packets[1]->StreamSize, 6);
  EXPECT_EQ(TypeOf(*packets[2]), "next");
  EXPECT_EQ(packets[2]->Xml.ElementText(u"value").AsInteger(0), 42);
}

TEST(TXMLFrameReader, RawBytesSplitOverReceivesAreSkippedToTheNextFrame) {
  TXMLFrameReader reader;
  EXPECT_EQ(Deliveries(reader, Frame(Body("raw"), {}, -1, Int64(10)) + "RAW"),
            (std::vector<std::string>{"raw"}));
  // 10 raw bytes were announced and 3 arrived, so 7 are still to skip.
  EXPECT_EQ(reader.RawToSkip(), 7);
  // Raw bytes that look like a frame are skipped all the same.
  EXPECT_TRUE(Deliveries(reader, Int32(4) + "ab").empty());
  EXPECT_EQ(reader.RawToSkip(), 1);
  EXPECT_EQ(Deliveries(reader, "c" + Frame(Body("after"))), (std::vector<std::string>{"after"}));
  EXPECT_EQ(reader.RawToSkip(), 0);
  EXPECT_EQ(reader.Buffer().Size(), 0);
}

TEST(TXMLFrameReader, OverlongLengthEndsTheConnectionWithoutAllocating) {
  std::vector<std::u16string> logged;
  InstallLogWriter(std::make_unique<CapturingWriter>(logged));
  TXMLFrameReader reader;
  bool keep = true;
  // The log must hold 16777217, which makes the limit here 16777216. The announced length is never
  // allocated, as the small buffer size below shows.
  EXPECT_TRUE(Deliveries(reader, Int32(kMaxFrameLength + 1) + "xx", &keep).empty());
  EXPECT_FALSE(keep);
  EXPECT_LT(reader.Buffer().Size(), 100);
  ShutdownLog();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(WideToUtf8(logged[0]).find("16777217"), std::string::npos);
}

// What a frame's body may cost is bounded by a node budget: a body with
// more nodes than the budget is dropped whole, and the next frame is read.
TEST(TXMLFrameReader, BodyBeyondTheNodeBudgetIsDropped) {
  TXMLFrameReader reader;
  // 200 <a/> nodes are over the budget of 100, while the two in "few" fit.
  reader.SetNodeBudget(100);
  std::string many;
  for (int i = 0; i < 200; ++i) {
    many += "<a/>";
  }
  EXPECT_EQ(Deliveries(reader, Frame(Body("many", many)) + Frame(Body("few", "<a/><a/>"))),
            (std::vector<std::string>{"few"}));
}

TEST(TXMLFrameReader, ConsumedBytesDoNotPileUpBehindAPartialFrame) {
  TXMLFrameReader reader;
  // This frame is 12 + 40 + 22 + 200 + 9 = 283 bytes. Receives of 1000 bytes never align with it,
  // since 1000 mod 283 is 151.
  const std::string frame = Frame(Body("status", std::string(200, ' ')));
  // Every receive ends in the middle of a frame, so the buffer never runs
  // empty; its size must stay bounded all the same.
  std::string stream;
  for (int i = 0; i < 2000; ++i) {
    stream += frame;
  }
  size_t delivered = 0;
  for (size_t at = 0; at < stream.size(); at += 1000) {
    delivered += Deliveries(reader, stream.substr(at, 1000)).size();
    // Across 566000 bytes, the bound only holds if consumed frames are dropped from the buffer
    // even while a partial frame stays behind.
    EXPECT_LT(reader.Buffer().Size(), 70000);
  }
  EXPECT_EQ(delivered, 2000u);
}

// A client and a raw peer connected to it.
struct Link {
  // Declared before the client, which calls back into them until it is gone.
  TestCounter packets, disconnects;
  std::mutex mutex;
  std::vector<std::string> types;
  TestListener listener;
  TXMLClient client;
  // Stays -1 until a peer is accepted. The destructor closes only a real descriptor, and a test
  // that closes the peer itself resets this to -1.
  int peer = -1;

  // Passing false lets a test set limits, timers or handlers on the client before it connects.
  explicit Link(bool connect = true) {
    client.OnPacket = [this](TXMLClient&, TXMLPacket& packet, std::unique_ptr<TXMLPacket>&) {
      {
        // Dispatch happens while the test thread waits on counters, and Types() reads the same
        // vector, so both sides take the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(TypeOf(packet));
      }
      packets.Bump();
    };
    client.OnDisconnected = [this](TXMLClient&) { disconnects.Bump(); };
    if (connect) {
      Connect();
    }
  }
  void Connect() {
    EXPECT_TRUE(client.Connect(u"127.0.0.1", listener.Port()));
    peer = listener.Accept();
    EXPECT_GE(peer, 0);
  }
  std::vector<std::string> Types() {
    std::lock_guard<std::mutex> lock(mutex);
    return types;
  }
  ~Link() {
    if (peer >= 0) {
      ::close(peer);
    }
  }
};

TEST(TXMLClient, NoopFrameIsExactly73Bytes) {
  Link link;
  int32_t frame_length = -1;
  EXPECT_TRUE(link.client.SendPacket(link.client.NewPacket(u"noop"), nullptr, &frame_length));
  // The reported length leaves out its own 4-byte prefix. In the expected bytes, 0x45 is 69, 0x3D
  // is the 61-byte XML length, and a zero stream count follows.
  EXPECT_EQ(frame_length, 69);
  const std::string expected =
      std::string("\x45\0\0\0\x3D\0\0\0\0\0\0\0", 12) + kDeclaration + "<packet type=\"noop\"/>";
  ASSERT_EQ(expected.size(), 73u);
  EXPECT_EQ(ReadFrame(link.peer), expected);
  // An empty LastError means the send recorded no failure.
  EXPECT_TRUE(link.client.LastError().empty());
}

TEST(TXMLClient, AttachedStreamIsFramedAfterTheBody) {
  Link link;
  auto packet = link.client.NewPacket(u"file", u"part");
  // Sending starts at position 2, so only "0123456789" goes out. That gives 4 + 10 = 14 bytes
  // after the body.
  packet->AddStream(std::make_unique<TMemoryStream>("xx0123456789"), 2);
  int32_t frame_length = 0;
  ASSERT_TRUE(link.client.SendPacket(std::move(packet), nullptr, &frame_length));
  const std::string body = kDeclaration + "<packet type=\"file\" subtype=\"part\"/>";
  const int32_t xml_len = static_cast<int32_t>(body.size());
  EXPECT_EQ(frame_length, 8 + xml_len + 14);
  EXPECT_EQ(ReadFrame(link.peer),
            Int32(8 + xml_len + 14) + Int32(xml_len) + Int32(1) + body + Int32(10) + "0123456789");
}

TEST(TXMLClient, FrameEndingInAnEmptyStreamLeavesAtOnce) {
  // Bytes the client's socket holds back unsent (corked), as the kernel
  // counts them.
  auto unsent = [](int fd) {
    // SIOCOUTQNSD counts bytes queued but not yet sent. If the ioctl fails, n stays -1 and the
    // check below fails.
    int n = -1;
    ::ioctl(fd, SIOCOUTQNSD, &n);
    return n;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> streams;  // bytes, position
  };
  // The last case has data, but its position is already at the end, so it sends zero bytes just
  // like an empty stream.
  const Case cases[] = {
      {"one empty stream", {{"", 0}}},
      {"an empty stream last", {{"data", 0}, {"", 0}}},
      {"a stream read to its end", {{"xy", 2}}},
  };
  for (const auto& c : cases) {
    Link link;
    auto packet = link.client.NewPacket(u"files");
    for (const auto& [bytes, position] : c.streams) {
      packet->AddStream(std::make_unique<TMemoryStream>(bytes), position);
    }
    ASSERT_TRUE(link.client.SendPacket(std::move(packet))) << c.what;
    // Nothing may wait for a later send: the peer has the whole frame now.
    EXPECT_EQ(unsent(link.client.Socket().Handle()), 0) << c.what;
    EXPECT_FALSE(ReadFrame(link.peer).empty()) << c.what;
  }
}

TEST(TXMLClient, RawStreamFollowsTheFrameWithItsLength) {
  Link link;
  TMemoryStream raw("RAW-BYTES");
  auto packet = link.client.NewPacket(u"upload");
  // The packet holds only a pointer, so raw must outlive the send.
  packet->RawStream = &raw;
  std::vector<int64_t> progress;
  packet->OnSendProgress = [&](AReader&, int64_t n) { progress.push_back(n); };
  int32_t frame_length = 0;
  ASSERT_TRUE(link.client.SendPacket(std::move(packet), nullptr, &frame_length));
  const std::string body = kDeclaration + "<packet type=\"upload\" sc=\"1\"/>";
  const int32_t xml_len = static_cast<int32_t>(body.size());
  // The reported length excludes the raw part. The length on the wire, however, covers the 8-byte
  // raw length placed after the body, and the 9 raw bytes come after the frame.
  EXPECT_EQ(frame_length, 8 + xml_len);  // without the raw part
  EXPECT_EQ(ReadFrame(link.peer),
            Int32(8 + xml_len + 8) + Int32(xml_len) + Int32(-1) + body + Int64(9));
  EXPECT_EQ(ReadBytes(link.peer, 9), "RAW-BYTES");
  // Progress is reported as 9 and then 0.
  EXPECT_EQ(progress, (std::vector<int64_t>{9, 0}));
  EXPECT_EQ(raw.GetPosition(), 0);  // restored
}

TEST(TXMLClient, PacketsInOneReceiveAreDispatchedInOrder) {
  Link link;
  ASSERT_TRUE(
      WriteBytes(link.peer, Frame(Body("first")) + Frame(Body("second")) + Frame(Body("third"))));
  ASSERT_TRUE(link.packets.WaitAtLeast(3));
  EXPECT_EQ(link.Types(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(TXMLClient, OnPacketReplyIsSentBack) {
  Link link;
  link.client.OnPacket = [](TXMLClient& client, TXMLPacket& packet,
                            std::unique_ptr<TXMLPacket>& reply) {
    EXPECT_EQ(packet.Client, &client);
    // The client sends the reply back. It is an "ack" whose subtype is the incoming type, and
    // substr(12) skips the three header integers to check it.
    reply = client.NewPacket(u"ack", packet.Type);
  };
  ASSERT_TRUE(WriteBytes(link.peer, Frame(Body("msg"))));
  EXPECT_EQ(ReadFrame(link.peer).substr(12),
            kDeclaration + "<packet type=\"ack\" subtype=\"msg\"/>");
}

TEST(TXMLClient, ReplyOfTheAwaitedTypeIsReturnedOthersGoToOnPacket) {
  Link link;
  std::unique_ptr<TXMLPacket> reply;
  bool sent = false;
  std::thread sender([&] {
    // Waits up to 10000 ms for a "msg" reply. Any other type that arrives meanwhile, such as
    // "status", goes to OnPacket.
    sent = link.client.SendPacket(link.client.NewPacket(u"login"), &reply, nullptr, 10000, u"msg");
  });
  ASSERT_FALSE(ReadFrame(link.peer).empty());
  ASSERT_TRUE(
      WriteBytes(link.peer, Frame(Body("status")) + Frame(Body("msg", "<text>welcome</text>"))));
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(TypeOf(*reply), "msg");
  EXPECT_EQ(WideToUtf8(reply->Xml.ElementText(u"text").AsString(u"")), "welcome");
  ASSERT_TRUE(link.packets.WaitAtLeast(1));
  EXPECT_EQ(link.Types(), (std::vector<std::string>{"status"}));
}

TEST(TXMLClient, TimedOutReplyIsWithdrawnAndALateOneGoesToOnPacket) {
  Link link;
  std::unique_ptr<TXMLPacket> reply;
  // The send itself succeeds, so this returns true even though no reply came within 50 ms.
  EXPECT_TRUE(link.client.SendPacket(link.client.NewPacket(u"login"), &reply, nullptr, 50));
  EXPECT_EQ(reply, nullptr);
  ASSERT_TRUE(WriteBytes(link.peer, Frame(Body("late"))));
  ASSERT_TRUE(link.packets.WaitAtLeast(1));
  EXPECT_EQ(link.Types(), (std::vector<std::string>{"late"}));
  // The late packet went to OnPacket and was never stored into reply.
  EXPECT_EQ(reply, nullptr);
}

TEST(TXMLClient, DisconnectDuringAReplyWaitReturnsAtOnce) {
  Link link;
  std::unique_ptr<TXMLPacket> reply;
  bool sent = false;
  TestCounter returned;
  // The reply wait outlasts the test's bound, so only the wake-up ends it early.
  const auto wait = static_cast<uint32_t>(2 * kTestWait.count());
  std::thread sender([&] {
    sent = link.client.SendPacket(link.client.NewPacket(u"login"), &reply, nullptr, wait);
    returned.Bump();
  });
  ASSERT_FALSE(ReadFrame(link.peer).empty());  // the sender now waits for its reply
  link.client.Disconnect();
  EXPECT_TRUE(returned.WaitAtLeast(1)) << "the sender kept waiting for its reply";
  sender.join();
  // The send succeeded before the disconnect, so the result is true with no reply.
  EXPECT_TRUE(sent);
  EXPECT_EQ(reply, nullptr);
  EXPECT_FALSE(link.client.Connected());
  EXPECT_FALSE(link.client.SendPacket(link.client.NewPacket(u"noop")));  // not connected
}

TEST(TXMLClient, KeepAliveSendsNoopAfterSilence) {
  Link link(false);
  // Both intervals are set before Connect. With 60 ms of silence and a 30 ms timer, a noop must
  // arrive within the peer's read.
  link.client.SetTimerPeriod(30);
  link.client.SetIdleInterval(60);
  link.Connect();
  EXPECT_EQ(ReadFrame(link.peer).substr(12), kDeclaration + "<packet type=\"noop\"/>");
}

TEST(TXMLClient, OverlongFrameEndsTheConnection) {
  Link link;
  // This length is above the frame limit, so the client drops the connection instead of waiting
  // for more bytes.
  ASSERT_TRUE(WriteBytes(link.peer, Int32(0x7FFFFFFF)));
  EXPECT_TRUE(link.disconnects.WaitAtLeast(1));
  EXPECT_FALSE(link.client.Connected());
}

// What a peer can make the client hold is bounded: a frame above the set
// length, or more packets (or bytes) waiting for a stuck OnPacket than the
// bound, ends the connection and drops what waits.
TEST(TXMLClient, ReceiveLimitsEndTheConnection) {
  struct Case {
    const char* what;
    int32_t max_frame;
    std::size_t max_packets;
    int64_t max_bytes;
    int frames;
    int frame_payload;
  };
  // In the first case, one frame with a 2000-byte payload exceeds a 1000-byte limit. In the
  // second, 50 frames wait behind a stuck handler with a bound of 10. In the third, 50 frames of
  // over 1000 bytes pass the 20000-byte bound.
  const Case cases[] = {
      {"frame above the bound", 1000, 100, 1 << 20, 1, 2000},
      {"too many packets", kMaxFrameLength, 10, 1 << 20, 50, 10},
      {"too many bytes", kMaxFrameLength, 1000, 20000, 50, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThvEvent gate;
    TestCounter entered;
    Link link(false);
    link.client.SetReceiveLimits(c.max_frame, c.max_packets, c.max_bytes);
    link.client.OnPacket = [&](TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&) {
      entered.Bump();
      gate.WaitFor(10000);  // stuck until the test lets go
    };
    link.Connect();
    std::string flood;
    for (int i = 0; i < c.frames; ++i) {
      flood += Frame(Body("flood", std::string(static_cast<size_t>(c.frame_payload), ' ')));
    }
    ASSERT_TRUE(WriteBytes(link.peer, flood));
    EXPECT_TRUE(link.disconnects.WaitAtLeast(1));
    gate.Set();
    // At most one packet is in the stuck handler and up to max_packets wait, so that is the most
    // that can be entered after the queue is dropped.
    EXPECT_LE(entered.Value(), static_cast<int>(c.max_packets) + 1);
  }
}

TEST(TXMLClient, ReceiveStateStartsEmptyOnANewConnection) {
  Link link;
  // Half a frame, then the connection drops.
  const std::string frame = Frame(Body("cut"));
  // 20 bytes cover the header and 8 bytes of body. The new connection must not try to finish this
  // frame.
  ASSERT_TRUE(WriteBytes(link.peer, frame.substr(0, 20)));
  ::close(link.peer);
  link.peer = -1;
  ASSERT_TRUE(link.disconnects.WaitAtLeast(1));
  link.Connect();
  ASSERT_TRUE(WriteBytes(link.peer, Frame(Body("fresh"))));
  ASSERT_TRUE(link.packets.WaitAtLeast(1));
  EXPECT_EQ(link.Types(), (std::vector<std::string>{"fresh"}));
}

TEST(TXMLClient, PeerThatStopsReadingIsDroppedAndReconnected) {
  TestCounter reconnects;  // outlives the client that bumps it
  Link link(false);
  link.client.OnReconnect = [&](TXMLClient&) { reconnects.Bump(); };
  link.client.SetAutoReconnect(true);
  link.client.SetReconnectInterval(150);
  // With 256 KiB per packet and a peer that never reads, a send eventually waits past 200 ms and
  // fails, ending the connection.
  link.client.Socket().SendTimeLimitMs = 200;
  link.Connect();
  // The peer reads nothing; sends fill the buffers until one runs out of time.
  bool sent = true;
  for (int i = 0; i < 200 && sent; ++i) {
    auto packet = link.client.NewPacket(u"status");
    packet->AddStream(std::make_unique<TMemoryStream>(std::string(1 << 18, 's')));
    sent = link.client.SendPacket(std::move(packet));
  }
  EXPECT_FALSE(sent);
  EXPECT_TRUE(link.disconnects.WaitAtLeast(1));
  EXPECT_TRUE(reconnects.WaitAtLeast(1));
}

TEST(TXMLClient, DestructionLetsQueuedPacketsBeDispatched) {
  TestCounter entered, dispatched;
  ThvEvent gate;
  TestListener listener;
  auto client = std::make_unique<TXMLClient>();
  client->OnPacket = [&](TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&) {
    entered.Bump();
    if (entered.Value() == 1) {
      gate.Wait();
    }
    dispatched.Bump();
  };
  ASSERT_TRUE(client->Connect(u"127.0.0.1", listener.Port()));
  const int peer = listener.Accept();
  ASSERT_TRUE(WriteBytes(peer, Frame(Body("a")) + Frame(Body("b")) + Frame(Body("c"))));
  ASSERT_TRUE(entered.WaitAtLeast(1));
  std::thread opener([&] {
    // Let destruction reach its flush, then release the handler.
    EXPECT_FALSE(dispatched.WaitAtLeast(1, std::chrono::milliseconds(200)));
    gate.Set();
  });
  client.reset();
  opener.join();
  // All three packets, including the two queued behind the blocked one, are dispatched before
  // reset returns.
  EXPECT_EQ(dispatched.Value(), 3);
  ::close(peer);
}

TEST(TXMLClient, SendersNeverMeetAFreedSocketWhileTheClientReconnects) {
  TestListener listener;
  TXMLClient client;
  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0};
  std::thread sender([&] {
    while (!stop.load()) {
      client.Connected();
      // The result is ignored: sends may fail while disconnected. The test passes if no call
      // crashes while 30 reconnects replace the socket.
      client.SendPacket(client.NewPacket(u"status"));
      ++attempts;
    }
  });
  std::thread acceptor([&] {
    for (int i = 0; i < 30; ++i) {
      const int fd = listener.Accept(std::chrono::milliseconds(2000));
      if (fd < 0) {
        // A negative descriptor means nothing connected within 2000 ms, so the acceptor stops.
        break;
      }
      ::close(fd);
    }
  });
  // The sender is under way before the reconnects begin.
  EXPECT_TRUE(WaitUntil([&] { return attempts.load() > 0; }));
  for (int i = 0; i < 30; ++i) {
    client.Connect(u"127.0.0.1", listener.Port());
  }
  client.Disconnect();
  stop.store(true);
  sender.join();
  acceptor.join();
  EXPECT_GT(attempts.load(), 0);
}

}  // namespace
