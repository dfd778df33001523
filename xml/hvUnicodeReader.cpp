#include "xml/hvUnicodeReader.h"

#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "platform/text/ovText.h"

namespace {

constexpr size_t kCharStep = 65536;
constexpr size_t kCompactWaiting = 4096;
constexpr size_t kCompactIndex = 262144;
constexpr size_t kSampleBytes = 4096;

template <class CharT>
bool IsBlank(CharT c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

bool IsWhiteOrControl(char16_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
    return true;
  return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x3000;
}

template <class CharT>
CharT LowerAscii(CharT c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<CharT>(c + 32) : c;
}

// True when text at pos starts with word (ASCII letters without regard to case).
template <class CharT>
bool StartsWithNoCase(std::basic_string_view<CharT> text, size_t pos, std::string_view word) {
  if (pos > text.size() || text.size() - pos < word.size())
    return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(text[pos + i]) != static_cast<CharT>(LowerAscii(word[i])))
      return false;
  }
  return true;
}

// Decodes the detection sample as far as it is valid.
std::u16string DecodeSample(TUnicodeCodecClass codecClass, const uint8_t* bytes, size_t count) {
  std::u16string sample(count, u'\0');
  auto codec = codecClass->Create();
  size_t produced = 0;
  try {
    produced = codec->Decode(bytes, count, sample.data(), sample.size()).Chars;
  } catch (const EUnicodeCodecException& error) {
    auto valid = static_cast<size_t>(error.Position);
    produced = codec->Decode(bytes, valid < count ? valid : 0, sample.data(), sample.size()).Chars;
  }
  sample.resize(produced);
  return sample;
}

// The encoding named in an XML declaration at the start of text (after blanks
// and comments); empty when there is none. Text is decoded UTF-16, or bytes
// that are all ASCII.
template <class CharT>
std::basic_string<CharT> DeclaredEncoding(std::basic_string_view<CharT> text) {
  using View = std::basic_string_view<CharT>;
  size_t pos = 0;
  size_t n = text.size();
  for (;;) {
    while (pos < n && IsBlank(text[pos]))
      ++pos;
    if (!StartsWithNoCase(text, pos, "<!--"))
      break;
    size_t end = pos + 4;
    while (end + 2 < n && !(text[end] == '-' && text[end + 1] == '-' && text[end + 2] == '>'))
      ++end;
    if (end + 2 >= n)
      end = View::npos;
    if (end == View::npos)
      break;
    pos = end + 3;
  }
  if (!StartsWithNoCase(text, pos, "<?xml") || pos + 5 >= n || !IsBlank(text[pos + 5]))
    return {};
  pos += 5;
  while (pos < n && IsBlank(text[pos]))
    ++pos;
  for (; pos < n && text[pos] != '>'; ++pos) {
    if (!IsBlank(text[pos]))
      continue;
    size_t p = pos + 1;
    if (!StartsWithNoCase(text, p, "encoding"))
      continue;
    p += 8;
    while (p < n && IsBlank(text[p]))
      ++p;
    if (p >= n || text[p] != '=')
      continue;
    ++p;
    while (p < n && IsBlank(text[p]))
      ++p;
    View value;
    bool quoted = false;
    if (p < n && (text[p] == '\'' || text[p] == '"')) {
      size_t close = text.find(text[p], p + 1);
      if (close != View::npos) {
        value = text.substr(p + 1, close - p - 1);
        quoted = true;
      }
    }
    if (!quoted) {
      size_t end = p;
      while (end < n && !IsBlank(text[end]) && text[end] != '>')
        ++end;
      if (end < n)
        value = text.substr(p, end - p);
    }
    size_t b = 0;
    size_t e = value.size();
    while (b < e && IsWhiteOrControl(value[b]))
      ++b;
    while (e > b && IsWhiteOrControl(value[e - 1]))
      --e;
    return std::basic_string<CharT>(value.substr(b, e - b));
  }
  return {};
}

// The declaration at the very start of bytes read as UTF-8, when it is all
// ASCII up to its ">" (then the bytes are the decoded text); else false.
bool AsciiDeclaration(const uint8_t* bytes, size_t count, std::string_view& declaration) {
  if (count < 6 || bytes[0] != '<' || bytes[1] != '?')
    return false;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] >= 0x80)
      return false;
    if (bytes[i] == '>') {
      declaration = std::string_view(reinterpret_cast<const char*>(bytes), i + 1);
      return true;
    }
  }
  return false;
}

std::string LowerAsciiText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return out;
}

// Room for a whole small source, at most one block.
size_t RawSizeFor(AReader* source) {
  int64_t size = source->GetSize();
  if (size < 0)
    return TUnicodeReader::kRawSize;
  int64_t remaining = size - source->GetPosition();
  if (remaining < 16)
    return 16;
  if (remaining > static_cast<int64_t>(TUnicodeReader::kRawSize))
    return TUnicodeReader::kRawSize;
  return static_cast<size_t>(remaining);
}

bool IsUtf16Class(TUnicodeCodecClass c) {
  return c == CodecClassOf<TUTF16BECodec>() || c == CodecClassOf<TUTF16LECodec>();
}

}  // namespace

// ---------------------------------------------------------------------------
// TUnicodeReader

TUnicodeReader::TUnicodeReader(AReader* source, bool ownsCodec, TCustomUnicodeCodec* codec,
                               bool ownsSource)
    : Source_(source),
      OwnsSource_(ownsSource),
      StartPosition_(source->GetPosition()),
      Codec_(codec),
      OwnsCodec_(ownsCodec),
      RawSize_(RawSizeFor(source)) {
  // Only the plain reader: a subclass may deliver its bytes differently.
  if (typeid(*source) == typeid(TMemoryReader)) {
    auto* block = static_cast<TMemoryReader*>(source);
    if (block->Size() >= 0)
      Block_ = block;
  }
  if (!Block_)
    Raw_.reset(new uint8_t[RawSize_]);
}

TUnicodeReader::~TUnicodeReader() {
  if (OwnsSource_)
    delete Source_;
  if (OwnsCodec_)
    delete Codec_;
}

size_t TUnicodeReader::Fill(size_t n) {
  size_t waiting = CharCount_ - ReadIndex_;
  if (waiting >= n)
    return waiting;
  if (PendingError_) {
    if (waiting > 0)
      return waiting;
    std::rethrow_exception(PendingError_);
  }
  if (waiting == 0) {
    ReadIndex_ = 0;
    CharCount_ = 0;
  } else if (waiting <= kCompactWaiting || ReadIndex_ >= kCompactIndex) {
    std::memmove(Chars_.Data.get(), Chars_.Data.get() + ReadIndex_, waiting * sizeof(char16_t));
    ReadIndex_ = 0;
    CharCount_ = waiting;
  }
  while (CharCount_ - ReadIndex_ < n && !PendingError_) {
    if (Block_) {
      if (!DecodeFromBlock())
        break;
      continue;
    }
    int64_t got = Source_->Read(Raw_.get() + RawCount_, static_cast<int64_t>(RawSize_ - RawCount_));
    if (got <= 0)
      break;
    RawCount_ += static_cast<size_t>(got);
    DecodeRaw();
  }
  return CharCount_ - ReadIndex_;
}

void TUnicodeReader::TUnitBuffer::Grow(size_t size, size_t keep) {
  if (size < 2 * Size)
    size = 2 * Size;  // geometric, so that many small steps stay linear
  auto grown = std::make_unique_for_overwrite<char16_t[]>(size);
  if (keep > 0)
    std::memcpy(grown.get(), Data.get(), keep * sizeof(char16_t));
  Data = std::move(grown);
  Size = size;
}

TUnicodeReader::TDecodeStep TUnicodeReader::DecodeInto(const uint8_t* bytes, size_t count) {
  // Every codec gives at most one unit per byte, so room for the bytes is
  // room enough; small documents stay small.
  // Room for two at least: a four-byte UTF-8 sequence gives a surrogate pair.
  size_t step = count < kCharStep ? count : kCharStep;
  if (step < 2)
    step = 2;
  if (Chars_.Size - CharCount_ < step)
    Chars_.Grow(CharCount_ + step, CharCount_);
  TDecodeStep done;
  done.Room = Chars_.Size - CharCount_;
  char16_t* dest = Chars_.Data.get() + CharCount_;
  if (!Codec_) {
    size_t units = count / 2 < done.Room ? count / 2 : done.Room;
    for (size_t k = 0; k < units; ++k)
      dest[k] = static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    done.Result = {units, units * 2};
  } else {
    try {
      done.Result = Codec_->Decode(bytes, count, dest, done.Room);
    } catch (const EUnicodeCodecException& error) {
      // Deliver what came before the invalid sequence, then the error.
      PendingError_ = std::current_exception();
      auto valid = static_cast<size_t>(error.Position);
      done.Result = Codec_->Decode(bytes, valid > count ? 0 : valid, dest, done.Room);
    }
  }
  CharCount_ += done.Result.Chars;
  return done;
}

void TUnicodeReader::DecodeRaw() {
  size_t consumed = 0;
  while (consumed < RawCount_) {
    TDecodeStep done = DecodeInto(Raw_.get() + consumed, RawCount_ - consumed);
    if (PendingError_) {
      RawCount_ = 0;
      return;
    }
    consumed += done.Result.Bytes;
    // Stop when the room was not filled: the rest is an incomplete sequence.
    if (done.Result.Bytes == 0 || done.Result.Chars < done.Room)
      break;
  }
  RawCount_ -= consumed;
  if (RawCount_ > 0)
    std::memmove(Raw_.get(), Raw_.get() + consumed, RawCount_);
}

bool TUnicodeReader::DecodeFromBlock() {
  auto position = static_cast<size_t>(Block_->GetPosition());
  auto size = static_cast<size_t>(Block_->Size());
  if (position >= size)
    return false;
  TDecodeStep done = DecodeInto(Block_->Data() + position, size - position);
  if (PendingError_ ||
      (position + done.Result.Bytes < size && done.Room - done.Result.Chars >= 2)) {
    // After an error, or not for want of room (only an incomplete sequence
    // is left, which is dropped): the block is done, so the reader reaches
    // its end with the data.
    Block_->SetPosition(static_cast<int64_t>(size));
    return done.Result.Chars > 0 || PendingError_;
  }
  Block_->SetPosition(static_cast<int64_t>(position + done.Result.Bytes));
  return true;
}

// ---------------------------------------------------------------------------
// Detection

TUnicodeCodecClass CodecClassByName(std::string_view name) {
  if (SameAsciiNoCase(name, "UTF-8"))
    return CodecClassOf<TUTF8Codec>();  // the common name, without a lookup
  // The registry's names folded to lower case; the first row with a name
  // wins, as a scan in registry order would find it.
  static const auto* byName = [] {
    auto* map = new std::unordered_map<std::string, TUnicodeCodecClass>();
    for (const TCodecRegistryRow& row : CodecRegistry()) {
      for (std::string_view candidate : row.Names) {
        map->emplace(LowerAsciiText(candidate), row.CodecClass);
      }
    }
    return map;
  }();
  auto hit = byName->find(LowerAsciiText(name));
  return hit == byName->end() ? nullptr : hit->second;
}

TDetectResult DetectCodecClass(const uint8_t* bytes, size_t count) {
  const TUnicodeCodecClass utf8 = CodecClassOf<TUTF8Codec>();
  const TUnicodeCodecClass utf16be = CodecClassOf<TUTF16BECodec>();
  const TUnicodeCodecClass utf16le = CodecClassOf<TUTF16LECodec>();

  TDetectResult result{utf8, 0};
  TUnicodeCodecClass markClass = nullptr;
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    markClass = utf16le;
    result.MarkLength = 2;
  } else if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    markClass = utf16be;
    result.MarkLength = 2;
  } else if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    markClass = utf8;
    result.MarkLength = 3;
  }
  if (markClass) {
    result.CodecClass = markClass;
  } else if (count >= 2) {
    uint8_t a = bytes[0];
    uint8_t b = bytes[1];
    auto leadChar = [](uint8_t c) {
      return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0x3C;
    };
    if (leadChar(a) && b == 0)
      result.CodecClass = utf16le;
    if (a == 0 && leadChar(b))
      result.CodecClass = utf16be;
  }

  const uint8_t* rest = bytes + result.MarkLength;
  size_t restCount = count - static_cast<size_t>(result.MarkLength);
  if (restCount <= 15)
    return result;
  size_t sampleCount = restCount < kSampleBytes ? restCount : kSampleBytes;
  // The declaration our own writer puts in front of every document and
  // packet, recognised at once.
  static constexpr std::string_view kOurs = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  if (result.CodecClass == utf8 && sampleCount >= kOurs.size() &&
      std::memcmp(rest, kOurs.data(), kOurs.size()) == 0)
    return result;
  std::string name;
  std::string_view ascii;
  if (result.CodecClass == utf8 && AsciiDeclaration(rest, sampleCount, ascii)) {
    // The common case, read without decoding a sample.
    name = DeclaredEncoding(ascii);
  } else {
    name =
        WideToUtf8(DeclaredEncoding<char16_t>(DecodeSample(result.CodecClass, rest, sampleCount)));
  }
  if (name.empty())
    return result;

  TUnicodeCodecClass named = CodecClassByName(name);
  if (named == utf16be && !SameAsciiNoCase(name, "UTF-16BE")) {
    // "UTF-16" without an order: the mark's order, else the order the lead
    // bytes showed, else low byte first.
    if (markClass && IsUtf16Class(markClass)) {
      named = markClass;
    } else if (IsUtf16Class(result.CodecClass)) {
      named = result.CodecClass;
    } else {
      named = utf16le;
    }
  } else if (IsUtf16Class(named) && markClass && IsUtf16Class(markClass)) {
    // A byte-order mark wins over a declaration of the other order.
    named = markClass;
  } else if (named && !IsUtf16Class(named) && IsUtf16Class(result.CodecClass)) {
    // The mark or the lead bytes show UTF-16 (the declaration was readable
    // only as such): an editor saved the file as UTF-16 and kept a
    // declaration naming a single-byte or UTF-8 encoding.
    named = result.CodecClass;
  }
  result.CodecClass = named;
  return result;
}
