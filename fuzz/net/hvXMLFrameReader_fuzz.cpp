// Feeds arbitrary bytes, as a peer would send them, through the packet
// client's frame reader: in receive-sized pieces chosen by the input, with
// every delivered packet read the way a handler reads it.
#include <cstddef>
#include <cstdint>

#include "net/hvXMLPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the piece size, so frames split at every offset.
  const size_t piece = static_cast<size_t>(data[0]) * 4 + 1;
  ++data;
  --size;
  TXMLFrameReader reader;
  size_t delivered = 0;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    TMemoryStream& buffer = reader.Buffer();
    buffer.SetPosition(buffer.Size());
    buffer.Write(data + at, static_cast<int64_t>(n));
    const bool keep = reader.Process([&](std::unique_ptr<TXMLPacket> packet) {
      ++delivered;
      packet->Xml.GoToRoot();
      packet->Xml.ElementText(u"value").AsInteger(0);
      for (auto& stream : packet->Streams) {
        stream->GetSize();
      }
    });
    if (!keep) {
      break;  // the client ends the connection here
    }
  }
  return 0;
}
