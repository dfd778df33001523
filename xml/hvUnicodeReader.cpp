#include "xml/hvUnicodeReader.h"

TUnicodeReader::TUnicodeReader(AReader* source, bool ownsCodec, TCustomUnicodeCodec* codec,
                               bool ownsSource)
    : Source_(source),
      OwnsSource_(ownsSource),
      StartPosition_(source->GetPosition()),
      Codec_(codec),
      OwnsCodec_(ownsCodec),
      Raw_(new uint8_t[kRawSize]) {}

TUnicodeReader::~TUnicodeReader() {
  if (OwnsSource_)
    delete Source_;
  if (OwnsCodec_)
    delete Codec_;
}

size_t TUnicodeReader::Fill(size_t n) {
  (void)n;
  return CharCount_ - ReadIndex_;
}

TDetectResult DetectCodecClass(const uint8_t* bytes, size_t count) {
  (void)bytes;
  (void)count;
  return TDetectResult{CodecClassOf<TUTF8Codec>(), 0};
}

TUnicodeCodecClass CodecClassByName(std::string_view name) {
  (void)name;
  return nullptr;
}
