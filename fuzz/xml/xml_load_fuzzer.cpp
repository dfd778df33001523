// Loads arbitrary bytes as a document (as every received packet is loaded),
// walks the tree the way readers do, and writes it back out. Checks:
// - the same bytes fed one at a time build the same tree (constructs whole
//   in a decoded block and those collected across blocks read alike);
// - for a document that expat accepts, our tree is the one expat reports;
// - writing settles after one round: a written document, read back and
//   written again, gives the same bytes every further round.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "xml/hvExpatOracle.h"
#include "xml/hvXMLUnicode.h"

namespace {

// Gives one byte per read; peeks in full so that detection sees the same
// sample.
class TrickleReader : public AReaderEx {
 public:
  TrickleReader(const uint8_t* data, int64_t size) : Data_(data), Size_(size) {}
  int64_t GetPosition() override { return Position_; }
  void SetPosition(int64_t position) override { Position_ = position; }
  int64_t GetSize() override { return Size_; }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || Position_ >= Size_)
      return 0;
    std::memcpy(buffer, Data_ + Position_, 1);
    ++Position_;
    return 1;
  }
  bool Eof() override { return Position_ >= Size_; }
  int64_t Peek(void* buffer, int64_t count) override {
    int64_t n = std::min(count, Size_ - Position_);
    if (n <= 0)
      return 0;
    std::memcpy(buffer, Data_ + Position_, static_cast<size_t>(n));
    return n;
  }

 private:
  const uint8_t* Data_;
  int64_t Size_;
  int64_t Position_ = 0;
};

std::string Written(TXMLUnicode& doc) {
  std::string out;
  doc.SaveToStream(out);
  return out;
}

// Our written form of bytes, read back into a fresh document.
std::string Rewritten(const std::string& bytes) {
  TXMLUnicode doc;
  TMemoryReader stream(bytes.data(), static_cast<int32_t>(bytes.size()));
  doc.LoadFromMemoryStream(stream, -1);
  return Written(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16))
    return 0;
  TMemoryReader stream(data, static_cast<int32_t>(size));
  TXMLUnicode doc;
  doc.LoadFromMemoryStream(stream, -1);

  TXMLUnicode trickled;
  bool parsed = false;
  try {
    trickled.SetSource(std::make_unique<TrickleReader>(data, static_cast<int64_t>(size)));
    parsed = true;
  } catch (const std::exception&) {
  }
  if (parsed)
    trickled.Parse();
  std::string written = Written(doc);
  if (written != Written(trickled) || doc.Depth() != trickled.Depth())
    __builtin_trap();

  TOracleNode expected;
  if (ExpatTree(std::string_view(reinterpret_cast<const char*>(data), size), expected) ==
      TOracleVerdict::Comparable) {
    if (!doc.Root() || DescribeTree(*doc.Root()) != DescribeTree(expected))
      __builtin_trap();
  }

  std::string second = Rewritten(written);
  if (Rewritten(second) != second)
    __builtin_trap();

  if (doc.GoToRoot()) {
    doc.ElementText(u"a").AsInteger(0);
    doc.AttributeOf(u"type").AsString(u"");
    doc.FindElement(u"b", true);
    while (doc.NextElement(u"c")) {
    }
  }
  TXMLUnicode copy;
  copy.Assign(&doc);
  return 0;
}
