// Length-framed packets as the service reads and writes them.
//
// One frame on the wire (integers little-endian, signed 32-bit):
//   FrameLen | XmlLen | StreamCount | XML body | per stream: length, bytes
//   | 8-byte raw length when StreamCount is -1
// FrameLen counts every byte after itself. The reader keeps the rules of the
// agent's own client: a negative or zero FrameLen skips its four bytes, a
// frame whose inner lengths run past its end is dropped whole, and the frames
// after it are read normally. Unlike the client, the service refuses a frame
// above its size bound and one that announces a raw stream; the connection is
// then beyond repair and the caller closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TSvcFrame {
  std::string Xml;                   // the XML body bytes
  std::vector<std::string> Streams;  // attached streams, in order
};

class TSvcFrameReader {
 public:
  // maxFrame bounds FrameLen; larger announcements end the connection.
  explicit TSvcFrameReader(uint32_t maxFrame) : MaxFrame_(maxFrame) {}

  // Appends received bytes and moves every complete frame into `frames`.
  // False once the stream is beyond repair (Error() tells why); the reader
  // then accepts nothing more.
  bool Feed(const char* data, std::size_t size, std::vector<TSvcFrame>& frames);

  // Bytes of an incomplete frame held so far.
  std::size_t Buffered() const { return Buffer_.size() - ReadPos_; }
  // Frames dropped because their inner lengths did not add up.
  uint64_t Dropped() const { return Dropped_; }
  const std::string& Error() const { return Error_; }

 private:
  bool Fail(std::string text);

  uint32_t MaxFrame_;
  std::string Buffer_;
  std::size_t ReadPos_ = 0;
  int32_t FrameLen_ = 0;  // 0 while the next length prefix is awaited
  uint64_t Dropped_ = 0;
  std::string Error_;
};

// Frames an XML body with no attached streams: FrameLen = 8 + XmlLen.
std::string EncodeSvcFrame(std::string_view xml);
