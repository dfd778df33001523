// Arbitrary bytes from a peer through the service's frame reader and session,
// before a login (held packets, bounds) and, when the first byte is odd,
// after a successful one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/ovLoginDigest.h"
#include "monitorsvc/ovSvcSession.h"
#include "platform/text/ovText.h"

namespace {

class TNullOutput : public TSvcOutput {
 public:
  void Print(const std::string&) override {}
  void Event(TJsonLine) override {}
};

const std::string kSecret = "fuzzing!";

std::string UidOf(const std::string& greeting) {
  const auto begin = greeting.find("<uid>");
  const auto end = greeting.find("</uid>");
  if (begin == std::string::npos || end == std::string::npos) {
    return "";
  }
  return greeting.substr(begin + 5, end - begin - 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TNullOutput output;
  TSvcAppTable apps;
  TSvcLimits limits;
  limits.MaxHeldPackets = 64;
  limits.MaxHeldBytes = 4096;
  TSvcSession session(1, "fuzz", kSecret, u"fuzz", limits, apps, output);
  const std::string greeting = session.Greeting();
  std::string reply;
  if (size > 0 && (data[0] & 1) != 0) {
    const std::string xml = "<packet type=\"login\" subtype=\"" +
                            WideToUtf8(LoginDigest(kSecret, Utf8ToWide(UidOf(greeting)))) +
                            "\"><appname>fuzz(1)</appname></packet>";
    session.HandleFrame(TSvcFrame{xml, {}}, reply);
    if (session.LoginState() != TSvcLoginState::Accepted) {
      __builtin_trap();
    }
  }
  TSvcFrameReader reader(1 << 16);
  std::vector<TSvcFrame> frames;
  // Feed in uneven pieces, as a socket would deliver them.
  std::size_t pos = size > 0 ? 1 : 0;
  std::size_t piece = 1;
  while (pos < size) {
    const std::size_t n = std::min(piece, size - pos);
    frames.clear();
    const bool readable = reader.Feed(reinterpret_cast<const char*>(data) + pos, n, frames);
    for (const auto& frame : frames) {
      if (!session.HandleFrame(frame, reply)) {
        return 0;
      }
    }
    if (!readable) {
      return 0;
    }
    pos += n;
    piece = piece * 3 % 97 + 1;
  }
  session.Closed("end of input");
  return 0;
}
