/*
 * Tests the frame reader and encoder: the exact bytes of an encoded frame, reading across every
 * possible split of the input, the skipping and dropping rules, and the permanent failure after an
 * oversized or raw-stream frame.
 */
#include "monitorsvc/ovSvcFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Same little-endian layout as the encoder, so tests can build frames by hand, malformed ones
// included.
std::string Int32(int32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  }
  return out;
}

const std::string kNoopBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<packet type=\"noop\"/>";

TEST(SvcFrames, EncodesTheKeepAliveFrameByteForByte) {
  const std::string frame = EncodeSvcFrame(kNoopBody);
  // Twelve bytes of FrameLen, XmlLen and StreamCount precede the body.
  ASSERT_EQ(frame.size(), 73u);
  EXPECT_EQ(frame.substr(0, 12), std::string("\x45\0\0\0\x3D\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(frame.substr(12), kNoopBody);
}

TEST(SvcFrames, ReadsFramesWhateverTheCutsOfTheByteStream) {
  const std::string wire = EncodeSvcFrame("<a/>") + EncodeSvcFrame(kNoopBody);
  // Every split point of the two frames, including one byte at a time.
  for (std::size_t step = 1; step <= wire.size(); ++step) {
    TSvcFrameReader reader(1024);
    std::vector<TSvcFrame> frames;
    for (std::size_t pos = 0; pos < wire.size(); pos += step) {
      ASSERT_TRUE(reader.Feed(wire.data() + pos, std::min(step, wire.size() - pos), frames));
    }
    // Each step must yield both frames, however the bytes were cut, and nothing may stay buffered.
    ASSERT_EQ(frames.size(), 2u) << "step " << step;
    EXPECT_EQ(frames[0].Xml, "<a/>");
    EXPECT_EQ(frames[1].Xml, kNoopBody);
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(SvcFrames, SkipsNonPositiveLengthsAndDropsFramesThatDoNotAddUp) {
  const std::string xml = "<b/>";
  // Inner XmlLen runs past the frame's end.
  const std::string bad = Int32(12) + Int32(100) + Int32(0) + "abcd";
  // One attached stream whose length runs past the end.
  const std::string badStream = Int32(16) + Int32(4) + Int32(1) + xml + Int32(50);
  // A well-formed frame with one attached stream of 3 bytes.
  const std::string withStream = Int32(8 + 4 + 7) + Int32(4) + Int32(1) + xml + Int32(3) + "xyz";
  // The prefixes -1 and 0 are skipped; bad fails on its XmlLen of 100 in a 12-byte body, badStream
  // on a stream length of 50 with only 4 bytes left, and the two well-formed frames survive.
  const std::string wire =
      Int32(-1) + Int32(0) + bad + badStream + withStream + EncodeSvcFrame(xml);
  TSvcFrameReader reader(1024);
  std::vector<TSvcFrame> frames;
  ASSERT_TRUE(reader.Feed(wire.data(), wire.size(), frames));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Xml, xml);
  ASSERT_EQ(frames[0].Streams.size(), 1u);
  EXPECT_EQ(frames[0].Streams[0], "xyz");
  EXPECT_EQ(frames[1].Xml, xml);
  EXPECT_EQ(reader.Dropped(), 2u);
}

TEST(SvcFrames, RefusesOversizedFramesAndRawStreamsForGood) {
  struct Case {
    const char* what;
    std::string wire;
  };
  const Case cases[] = {
      {"length above bound", Int32(2000)},
      {"largest length", Int32(0x7FFFFFFF)},
      {"raw stream", Int32(16) + Int32(0) + Int32(-1)},
  };
  for (const auto& c : cases) {
    TSvcFrameReader reader(1024);
    std::vector<TSvcFrame> frames;
    EXPECT_FALSE(reader.Feed(c.wire.data(), c.wire.size(), frames)) << c.what;
    EXPECT_FALSE(reader.Error().empty()) << c.what;
    EXPECT_EQ(reader.Buffered(), 0u) << c.what;
    const std::string next = EncodeSvcFrame("<a/>");
    // After a failure even a well-formed frame is refused and nothing is added to frames.
    EXPECT_FALSE(reader.Feed(next.data(), next.size(), frames)) << c.what;
    EXPECT_TRUE(frames.empty()) << c.what;
  }
}

}  // namespace
