/*
 * Reads the service's length-framed packets from a byte stream that may arrive in any cuts, and
 * writes frames with no attached streams. Feed appends bytes to Buffer_ and alternates between
 * awaiting a four-byte prefix (FrameLen_ is 0) and awaiting FrameLen_ body bytes, which SplitFrame
 * cuts into XML and streams. ReadPos_ marks the consumed part of Buffer_, which is trimmed at the
 * end of each call; Fail leaves Error_ set, so every later Feed returns false.
 */
#include "monitorsvc/ovSvcFrames.h"

#include <cstring>

namespace {

// Little-endian: p[3] is shifted in first and ends as the most significant byte; the caller
// guarantees four readable bytes.
int32_t ReadInt32(const char* p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(p[i]);
  }
  return static_cast<int32_t>(value);
}

void AppendInt32(std::string& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
}

// Cuts one complete frame body (the FrameLen bytes after the prefix) into its
// parts; false when the inner lengths do not add up.
bool SplitFrame(const char* body, std::size_t size, TSvcFrame& frame) {
  if (size < 8) {
    return false;
  }
  const int32_t xmlLen = ReadInt32(body);
  const int32_t streamCount = ReadInt32(body + 4);
  std::size_t pos = 8;
  // XmlLen is compared with the bytes left rather than added to pos, so a huge value cannot
  // overflow the sum.
  if (xmlLen < 0 || static_cast<std::size_t>(xmlLen) > size - pos) {
    return false;
  }
  frame.Xml.assign(body + pos, static_cast<std::size_t>(xmlLen));
  pos += static_cast<std::size_t>(xmlLen);
  for (int32_t i = 0; i < streamCount; ++i) {
    if (size - pos < 4) {
      return false;
    }
    const int32_t length = ReadInt32(body + pos);
    pos += 4;
    if (length < 0 || static_cast<std::size_t>(length) > size - pos) {
      return false;
    }
    frame.Streams.emplace_back(body + pos, static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace

bool TSvcFrameReader::Fail(std::string text) {
  Error_ = std::move(text);
  Buffer_.clear();
  ReadPos_ = 0;
  return false;
}

bool TSvcFrameReader::Feed(const char* data, std::size_t size, std::vector<TSvcFrame>& frames) {
  if (!Error_.empty()) {
    return false;
  }
  Buffer_.append(data, size);
  for (;;) {
    const std::size_t available = Buffer_.size() - ReadPos_;
    if (FrameLen_ == 0) {
      if (available < 4) {
        break;
      }
      const int32_t length = ReadInt32(Buffer_.data() + ReadPos_);
      ReadPos_ += 4;
      if (length <= 0) {
        continue;  // skipped, as the agent's client does
      }
      // length is positive here, so the unsigned cast keeps its value; with a bound of 1024, a
      // prefix of 2000 fails at once.
      if (static_cast<uint32_t>(length) > MaxFrame_) {
        return Fail("frame of " + std::to_string(length) + " bytes exceeds the bound of " +
                    std::to_string(MaxFrame_));
      }
      FrameLen_ = length;
      continue;
    }
    const auto frameLen = static_cast<std::size_t>(FrameLen_);
    // StreamCount sits four bytes into the body, so a raw stream is refused as soon as eight body
    // bytes are held, before the rest of the frame arrives.
    if (available >= 8 && ReadInt32(Buffer_.data() + ReadPos_ + 4) == -1) {
      return Fail("raw streams are not accepted");
    }
    if (available < frameLen) {
      break;
    }
    TSvcFrame frame;
    if (SplitFrame(Buffer_.data() + ReadPos_, frameLen, frame)) {
      frames.push_back(std::move(frame));
    } else {
      ++Dropped_;
    }
    ReadPos_ += frameLen;
    FrameLen_ = 0;
  }
  if (ReadPos_ == Buffer_.size()) {
    Buffer_.clear();
    ReadPos_ = 0;
  } else if (ReadPos_ > 65536 && ReadPos_ * 2 > Buffer_.size()) {
    Buffer_.erase(0, ReadPos_);
    ReadPos_ = 0;
  }
  return true;
}

std::string EncodeSvcFrame(std::string_view xml) {
  std::string frame;
  frame.reserve(12 + xml.size());
  AppendInt32(frame, static_cast<int32_t>(8 + xml.size()));
  AppendInt32(frame, static_cast<int32_t>(xml.size()));
  AppendInt32(frame, 0);
  frame.append(xml);
  return frame;
}
