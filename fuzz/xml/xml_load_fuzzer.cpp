// Loads arbitrary bytes as a document (as every received packet is loaded),
// walks the tree the way readers do, and writes it back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/hvXMLUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  TMemoryReader stream(data, static_cast<int32_t>(size));
  TXMLUnicode doc;
  doc.LoadFromMemoryStream(stream, -1);
  if (doc.GoToRoot()) {
    doc.ElementText(u"a").AsInteger(0);
    doc.AttributeOf(u"type").AsString(u"");
    doc.FindElement(u"b", true);
    while (doc.NextElement(u"c")) {
    }
  }
  std::string out;
  doc.SaveToStream(out);
  TXMLUnicode copy;
  copy.Assign(&doc);
  return 0;
}
