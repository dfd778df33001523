// The tolerant parser of TXMLUnicode and the load operations around it.
//
// It never rejects markup; malformed input gives whatever tree these rules
// build. Start tags make elements under the current one; attributes are
// name = 'value' or name = "value" with any XML white space around and
// between them; an end tag closes the current element whatever its name.
// Character data inside elements is joined into the element's text, with
// references decoded; text outside every element is dropped. Comments,
// processing instructions (to "?>") and the document type (with its
// internal subset) are dropped. A CDATA section becomes a "#CDATA" child;
// one that follows another directly continues it.
//
// The parser is a state machine over the decoded UTF-16 units. Each state
// has one scanner that takes a run of the waiting units and gives how many
// it used: a construct that lies whole in the run is handled in place, one
// that continues past it is collected in Buffer until its end arrives, so a
// document fed one unit at a time builds the same tree as one fed whole.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml/hvEntityCodec.h"
#include "xml/hvUnicodeReader.h"
#include "xml/hvXMLUnicode.h"

namespace {

bool IsBlank(char16_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// Index of the first unit of in equal to c, or in.size(). Eight at a time
// where the machine allows: runs of text and tags are long.
size_t FindUnit(std::u16string_view in, char16_t c) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= in.size(); i += 8) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted));
    if (hits != 0)
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
  }
#endif
  for (; i < in.size(); ++i) {
    if (in[i] == c)
      break;
  }
  return i;
}

// Index of the first unit of in at or below limit, or in.size().
size_t SkipAbove(std::u16string_view in, char16_t limit) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i bound = _mm_set1_epi16(static_cast<short>(limit));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= in.size(); i += 8) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    // Units at or below the bound saturate to zero.
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(units, bound), zero));
    if (hits != 0)
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
  }
#endif
  for (; i < in.size(); ++i) {
    if (in[i] <= limit)
      break;
  }
  return i;
}

// Unwinds a parse that reached the node budget.
struct TNodeBudgetReached {};
// Unwinds a parse that met an end tag before any element.
struct TEndTagWithoutElement {};

constexpr std::u16string_view kCommentMarker = u"!--";
constexpr std::u16string_view kCDataMarker = u"![CDATA[";
constexpr std::u16string_view kDocTypeMarker = u"!DOCTYPE";

bool StartsWith(std::u16string_view marker, std::u16string_view prefix) {
  return prefix.size() <= marker.size() && marker.substr(0, prefix.size()) == prefix;
}

// A name that, written right after "<", would start a comment, section,
// document type or instruction instead of a tag.
bool WouldReadAsOtherMarkup(std::u16string_view name) {
  return (!name.empty() && name[0] == u'?') || name.substr(0, 3) == kCommentMarker ||
         name.substr(0, 8) == kCDataMarker || name.substr(0, 8) == kDocTypeMarker;
}

}  // namespace

bool TXMLUnicode::NodeBudgetExceeded() const {
  return Parser_.BudgetExceeded;
}

void TXMLUnicode::CountParsedNode() {
  TXMLParserState& st = Parser_;
  if (NodeBudget_ > 0 && st.NodesMade >= NodeBudget_) {
    st.BudgetExceeded = true;
    throw TNodeBudgetReached{};
  }
  ++st.NodesMade;
}

void TXMLUnicode::ResetParser() {
  Parser_ = TXMLParserState();
}

void TXMLUnicode::ReleaseSource() {
  Reader_.reset();
  Source_.reset();
  MemorySource_.reset();
}

void TXMLUnicode::SetSource(std::unique_ptr<AReaderEx> source) {
  ReleaseSource();
  Source_ = std::move(source);
  AttachSource(*Source_, nullptr);
}

void TXMLUnicode::AttachSource(AReaderEx& source, TMemoryReader* block) {
  Parser_.NodesMade = 0;
  Parser_.BudgetExceeded = false;
  TUnicodeCodecClass codecClass = CodecClass;
  if (!codecClass) {
    // The first up to 1024 bytes, looked at without consuming them.
    uint8_t sample[1024];
    const uint8_t* bytes = sample;
    size_t count;
    if (block) {
      bytes = block->Data() + block->GetPosition();
      auto left = static_cast<size_t>(block->Size() - block->GetPosition());
      count = left < sizeof sample ? left : sizeof sample;
    } else {
      int64_t got = source.Peek(sample, sizeof sample);
      count = got > 0 ? static_cast<size_t>(got) : 0;
    }
    TDetectResult detected = DetectCodecClass(bytes, count);
    if (!detected.CodecClass)
      throw EUnicode("Unknown encoding");
    codecClass = detected.CodecClass;
  }
  // The UTF-8 codec holds no state: one shared instance serves every reader.
  static TUTF8Codec* const sharedUtf8 = new TUTF8Codec();
  if (codecClass == CodecClassOf<TUTF8Codec>())
    Reader_.emplace(&source, false, sharedUtf8, false);
  else
    Reader_.emplace(&source, true, codecClass->Create().release(), false);
}

// ---------------------------------------------------------------------------
// Tags

void TXMLUnicode::ParsedOpen(std::u16string_view content) {
  size_t start = 0;
  while (start < content.size() && IsBlank(content[start]))
    ++start;
  content.remove_prefix(start);
  // The name ends at a blank, a quote or a "/": a name never holds one, so
  // that whatever name is made reads back as the same name once written.
  size_t end = 0;
  while (end < content.size() && !IsBlank(content[end]) && content[end] != u'"' &&
         content[end] != u'\'' && content[end] != u'/')
    ++end;
  std::u16string_view name = content.substr(0, end);
  if (WouldReadAsOtherMarkup(name))
    name = {};  // after blanks, as in "< !--x>": written back it would not be a tag
  if (!name.empty()) {
    CountParsedNode();
    Current_ = MakeNode<TXMLElement>(this, name, Current_);
  }
  if (end < content.size() && Current_)
    ParseAttributes(content.substr(end));
  ++Depth_;
}

void TXMLUnicode::ParseAttributes(std::u16string_view text) {
  // name = 'value' or name = "value", separated by any blanks. Reading stops
  // at the first thing that is not an attribute, keeping those before it.
  size_t i = 0;
  size_t n = text.size();
  std::u16string value;
  for (;;) {
    while (i < n && IsBlank(text[i]))
      ++i;
    size_t nameStart = i;
    while (i < n && !IsBlank(text[i]) && text[i] != u'=' && text[i] != u'"' && text[i] != u'\'')
      ++i;
    if (i == nameStart)
      return;
    std::u16string_view name = text.substr(nameStart, i - nameStart);
    while (i < n && IsBlank(text[i]))
      ++i;
    if (i == n || text[i] != u'=')
      return;
    ++i;
    while (i < n && IsBlank(text[i]))
      ++i;
    if (i == n || (text[i] != u'"' && text[i] != u'\''))
      return;
    size_t close = text.find(text[i], i + 1);
    if (close == std::u16string_view::npos)
      return;
    value.clear();
    DecodeEntitiesTo(text.substr(i + 1, close - i - 1), value);
    CountParsedNode();
    Current_->AddAttribute(name, value);
    i = close + 1;
  }
}

void TXMLUnicode::ParsedClose() {
  --Depth_;
  if (!Current_)
    throw TEndTagWithoutElement{};
  Current_ = Current_->Parent ? Current_->Parent : Root_;
}

void TXMLUnicode::ParsedTagEnd(std::u16string_view content) {
  size_t first = 0;
  while (first < content.size() && IsBlank(content[first]))
    ++first;
  size_t last = content.size();
  while (last > first && IsBlank(content[last - 1]))
    --last;
  if (first == last) {
    // "<>" is nothing; "<   >" counts as an element without one.
    if (!content.empty())
      ParsedOpen(content);
    return;
  }
  if (content[first] == u'/') {
    ParsedClose();
  } else if (content[last - 1] == u'/') {
    ParsedOpen(content.substr(0, content.rfind(u'/')));
    ParsedClose();
  } else {
    ParsedOpen(content);
  }
}

// ---------------------------------------------------------------------------
// Scanners, one per state. Each takes the waiting units (at least one) and
// gives how many it used.

size_t TXMLUnicode::ScanText(std::u16string_view in) {
  TXMLParserState& st = Parser_;
  // Character data belongs to the open element; outside every element
  // (before the root, after its end tag) it is dropped.
  bool wanted = Current_ && Depth_ > 0;
  size_t at = FindUnit(in, u'<');
  if (at == in.size()) {
    if (wanted)
      st.Buffer.append(in);
    st.LastCData = nullptr;
    return in.size();
  }
  if (at > 0 || !st.Buffer.empty()) {
    st.LastCData = nullptr;
    if (wanted) {
      if (st.Buffer.empty()) {
        DecodeEntitiesTo(in.substr(0, at), Current_->Text.Value);
      } else {
        st.Buffer.append(in.substr(0, at));
        DecodeEntitiesTo(st.Buffer, Current_->Text.Value);
      }
    }
    st.Buffer.clear();
  }
  st.Mode = TXMLParserState::TMode::TagStart;
  return at + 1;
}

size_t TXMLUnicode::ScanTagStart(std::u16string_view in) {
  TXMLParserState& st = Parser_;
  // Buffer holds the units after "<" seen so far, all of them a prefix of
  // one of the three markers.
  if (st.Buffer.empty() && in[0] != u'!') {
    st.LastCData = nullptr;
    st.Pending = 0;
    st.Quote = 0;
    if (in[0] == u'?') {
      st.Mode = TXMLParserState::TMode::Instruction;
      return 1;
    }
    st.Mode = TXMLParserState::TMode::Tag;  // the usual case: a start or end tag
    return 0;
  }
  size_t i = 0;
  while (i < in.size()) {
    st.Buffer.push_back(in[i]);
    std::u16string_view seen = st.Buffer;
    if (seen == kCommentMarker || seen == kDocTypeMarker) {
      st.Buffer.clear();
      st.LastCData = nullptr;
      st.Pending = 0;
      st.Mode = seen.size() == kCommentMarker.size() ? TXMLParserState::TMode::Comment
                                                     : TXMLParserState::TMode::DocType;
      return i + 1;
    }
    if (seen == kCDataMarker) {
      st.Buffer.clear();
      st.Pending = 0;
      st.Mode = TXMLParserState::TMode::CData;
      return i + 1;
    }
    if (!StartsWith(kCommentMarker, seen) && !StartsWith(kCDataMarker, seen) &&
        !StartsWith(kDocTypeMarker, seen)) {
      // An ordinary tag: the unit that broke the match is read by the tag
      // scanner; the prefix before it (no quotes, no ">") stays in Buffer.
      st.Buffer.pop_back();
      st.LastCData = nullptr;
      st.Quote = 0;
      st.Mode = TXMLParserState::TMode::Tag;
      return i;
    }
    ++i;
  }
  return i;
}

size_t TXMLUnicode::ScanTag(std::u16string_view in) {
  TXMLParserState& st = Parser_;
  char16_t quote = st.Quote;
  size_t i = 0;
  size_t n = in.size();
  for (; i < n; ++i) {
    // Letters and most name characters need nothing.
    i += SkipAbove(in.substr(i), u'>');
    if (i == n)
      break;
    char16_t c = in[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == u'>') {
      break;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    }
  }
  st.Quote = quote;
  if (i == n) {
    st.Buffer.append(in);
    return n;
  }
  st.Mode = TXMLParserState::TMode::Text;
  if (st.Buffer.empty()) {
    ParsedTagEnd(in.substr(0, i));
  } else {
    st.Buffer.append(in.substr(0, i));
    ParsedTagEnd(st.Buffer);
    st.Buffer.clear();
  }
  return i + 1;
}

size_t TXMLUnicode::ScanComment(std::u16string_view in) {
  TXMLParserState& st = Parser_;
  int dashes = st.Pending;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c == u'-') {
      if (dashes < 2)
        ++dashes;
    } else if (c == u'>' && dashes == 2) {
      st.Pending = 0;
      st.Mode = TXMLParserState::TMode::Text;
      return i + 1;
    } else {
      dashes = 0;
    }
  }
  st.Pending = dashes;
  return in.size();
}

size_t TXMLUnicode::ScanInstruction(std::u16string_view in) {
  TXMLParserState& st = Parser_;
  // Each ">" ends it when a "?" comes right before (in an earlier run,
  // when the ">" is the first unit of this one).
  size_t from = 0;
  for (;;) {
    size_t gt = from + FindUnit(in.substr(from), u'>');
    if (gt == in.size())
      break;
    if (gt > 0 ? in[gt - 1] == u'?' : st.Pending != 0) {
      st.Pending = 0;
      st.Mode = TXMLParserState::TMode::Text;
      return gt + 1;
    }
    from = gt + 1;
  }
  st.Pending = in.back() == u'?' ? 1 : 0;
  return in.size();
}

size_t TXMLUnicode::ScanCData(std::u16string_view in) {
  TXMLParserState& st = Parser_;
  int brackets = st.Pending;
  size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t c = in[i];
    if (c == u']') {
      if (brackets < 2)
        ++brackets;
      continue;
    }
    if (c != u'>' || brackets < 2) {
      brackets = 0;
      continue;
    }
    // The section's content is everything before the final "]]".
    std::u16string_view content;
    if (st.Buffer.empty()) {
      content = in.substr(0, i - 2);
    } else {
      st.Buffer.append(in.substr(0, i));
      st.Buffer.resize(st.Buffer.size() - 2);
      content = st.Buffer;
    }
    TXMLElement* section = st.LastCData;
    if (!section) {
      CountParsedNode();
      section = MakeNode<TCDATAElement>(this, Current_);
    }
    DecodeEntitiesTo(content, section->Text.Value);
    st.Buffer.clear();
    st.Pending = 0;
    st.LastCData = section;
    st.Mode = TXMLParserState::TMode::Text;
    return i + 1;
  }
  st.Buffer.append(in);
  st.Pending = brackets;
  return n;
}

size_t TXMLUnicode::ScanDocType(std::u16string_view in) {
  // Skipped whole: quoted literals, the bracketed internal subset and the
  // comments inside it may hold ">" and quotes of their own. Declarations
  // in the subset are not expanded.
  TXMLParserState& st = Parser_;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (st.DocInComment) {
      if (c == u'-') {
        if (st.Pending < 2)
          ++st.Pending;
      } else {
        if (c == u'>' && st.Pending == 2)
          st.DocInComment = false;
        st.Pending = 0;
      }
      continue;
    }
    if (st.DocQuote) {
      if (c == st.DocQuote)
        st.DocQuote = 0;
      continue;
    }
    if (st.DocDepth > 0) {
      if (c == u"<!--"[st.DocCommentOpen]) {
        if (++st.DocCommentOpen == 4) {
          st.DocCommentOpen = 0;
          st.DocInComment = true;
          st.Pending = 0;
        }
        continue;
      }
      st.DocCommentOpen = c == u'<' ? 1 : 0;
    }
    if (c == u'"' || c == u'\'') {
      st.DocQuote = c;
    } else if (c == u'[') {
      ++st.DocDepth;
    } else if (c == u']') {
      if (st.DocDepth > 0)
        --st.DocDepth;
    } else if (c == u'>' && st.DocDepth == 0) {
      st.DocCommentOpen = 0;
      st.Mode = TXMLParserState::TMode::Text;
      return i + 1;
    }
  }
  return in.size();
}

size_t TXMLUnicode::ScanStep(std::u16string_view in) {
  switch (Parser_.Mode) {
    case TXMLParserState::TMode::Text:
      return ScanText(in);
    case TXMLParserState::TMode::TagStart:
      return ScanTagStart(in);
    case TXMLParserState::TMode::Tag:
      return ScanTag(in);
    case TXMLParserState::TMode::Comment:
      return ScanComment(in);
    case TXMLParserState::TMode::Instruction:
      return ScanInstruction(in);
    case TXMLParserState::TMode::CData:
      return ScanCData(in);
    case TXMLParserState::TMode::DocType:
      return ScanDocType(in);
  }
  return in.size();
}

bool TXMLUnicode::Parse() {
  if (!Reader_)
    return false;
  bool ok = ParseWaitingUnits();
  // A long run collected across blocks leaves a large buffer behind; the
  // document should hold no more than its tree.
  Parser_.Buffer.shrink_to_fit();
  return ok;
}

bool TXMLUnicode::ParseWaitingUnits() {
  try {
    while (!Reader_->AtEnd()) {
      size_t count = Reader_->Fill(1);
      if (count == 0) {
        // Only an incomplete sequence was left at the end: it is dropped.
        if (Reader_->AtEnd())
          break;
        throw EUnicodeReaderReadError("Read error");
      }
      std::u16string_view waiting(Reader_->Waiting(), count);
      size_t used = 0;
      while (used < count)
        used += ScanStep(waiting.substr(used));
      Reader_->Consume(count);
    }
  } catch (const std::exception&) {
    return false;
  } catch (const TNodeBudgetReached&) {
    return false;
  } catch (const TEndTagWithoutElement&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Loading

bool TXMLUnicode::LoadFromFile(const std::string& path, bool denyWrite) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return false;
  try {
    SetSource(std::make_unique<TFileReader>(path, denyWrite, TFileReader::kAccessSequential));
  } catch (const std::exception&) {
    ReleaseSource();
    return false;
  }
  bool result = Parse();
  ReleaseSource();
  return result;
}

bool TXMLUnicode::LoadFromMemory(const void* data, int64_t size) {
  if (size > INT32_MAX)
    throw EReader("Read error");
  // A negative size would make a reader without an end; take it as nothing.
  auto length = static_cast<int32_t>(size < 0 ? 0 : size);
  ReleaseSource();
  MemorySource_.emplace(data, length);
  AttachSource(*MemorySource_, &*MemorySource_);
  return Parse() || !NodeBudgetExceeded();
}

bool TXMLUnicode::LoadFromStream(AReader& stream, int64_t size) {
  try {
    // Never more than the stream holds: a size that a peer or a caller got
    // wrong must not allocate before anything is read.
    int64_t total = stream.GetSize();
    int64_t available = total >= 0 ? total - stream.GetPosition() : -1;
    if (available >= 0 && (size < 0 || size > available))
      size = available;
    std::string block;
    if (available >= 0)
      block.reserve(static_cast<size_t>(size));
    char chunk[16384];
    while (size < 0 || static_cast<int64_t>(block.size()) < size) {
      int64_t want = static_cast<int64_t>(sizeof chunk);
      if (size >= 0 && size - static_cast<int64_t>(block.size()) < want)
        want = size - static_cast<int64_t>(block.size());
      int64_t n = stream.Read(chunk, want);
      if (n <= 0)
        break;
      block.append(chunk, static_cast<size_t>(n));
    }
    if (block.empty())
      return true;
    bool ok = LoadFromMemory(block.data(), static_cast<int64_t>(block.size()));
    ReleaseSource();  // the block goes away with this call
    return ok;
  } catch (const std::exception&) {
    ReleaseSource();
    return false;
  }
}

bool TXMLUnicode::LoadFromMemoryStream(TMemoryReader& stream, int64_t size) {
  int64_t position = stream.GetPosition();
  if (stream.Size() < 0 && size < 0)
    return false;  // no end to parse up to
  int64_t available = stream.Size() < 0 ? size : stream.Size() - position;
  int64_t length = size < 0 || size > available ? available : size;
  try {
    bool ok = LoadFromMemory(stream.Data() + position, length);
    ReleaseSource();  // the stream's block belongs to the caller
    if (ok)
      stream.SetPosition(position + length);
    return ok;
  } catch (const std::exception&) {
    ReleaseSource();
    return false;
  }
}
