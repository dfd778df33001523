#include "xml/hvXMLUnicode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "platform/text/ovText.h"
#include "xml/hvEntityCodec.h"
#include "xml/hvUnicodeReader.h"

namespace {

bool IsBlankOrControl(char16_t c) {
  return c <= u' ';
}

bool HasPrintable(std::u16string_view text) {
  for (char16_t c : text) {
    if (!IsBlankOrControl(c))
      return true;
  }
  return false;
}

std::u16string_view TrimControls(std::u16string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsBlankOrControl(text[b]))
    ++b;
  while (e > b && IsBlankOrControl(text[e - 1]))
    --e;
  return text.substr(b, e - b);
}

// Reads text as an integer, then as hexadecimal digits with "$" in front.
bool ReadIntegerOrHex(std::u16string_view text, int32_t& value) {
  if (text.empty())
    return false;
  if (TryTextToInt(text, value))
    return true;
  std::u16string withDollar;
  withDollar.reserve(text.size() + 1);
  withDollar.push_back(u'$');
  withDollar.append(text);
  return TryTextToInt(withDollar, value);
}

bool HasSurrogate(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0xD800 && c <= 0xDFFF)
      return true;
  }
  return false;
}

// Element names pass through the 8-bit text (UTF-8): only lone surrogates
// change (to U+FFFD), so the round trip is skipped for names without any.
std::u16string NameThrough8Bit(std::u16string_view name) {
  if (!HasSurrogate(name))
    return std::u16string(name);
  return Utf8ToWide(WideToUtf8(name));
}

std::u16string DecimalText(int64_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

std::u16string DecimalText(uint64_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

constexpr const char* kDiskFull = "Cannot write to file, disk full?";

}  // namespace

// ---------------------------------------------------------------------------
// Sinks and holders

int64_t TStringSink::Write(const void* data, int64_t count) {
  if (count <= 0)
    return 0;
  Target_.append(static_cast<const char*>(data), static_cast<size_t>(count));
  return count;
}

std::u16string TXMLText::AsString(std::u16string_view def) const {
  return HasPrintable(Value) ? Value : std::u16string(def);
}

int32_t TXMLText::AsInteger(int32_t def) {
  std::u16string_view trimmed = TrimControls(Value);
  if (trimmed.size() != Value.size())
    Value = std::u16string(trimmed);
  int32_t result = def;
  if (!ReadIntegerOrHex(Value, result))
    return def;
  return result;
}

bool TXMLText::AsBoolean(bool def) const {
  if (Value.empty())
    return def;
  return Value == u"1";
}

std::u16string TXMLAttribute::AsString(std::u16string_view def) const {
  return Value.empty() ? std::u16string(def) : Value;
}

int32_t TXMLAttribute::AsInteger(int32_t def) const {
  int32_t result = def;
  if (!ReadIntegerOrHex(Value, result))
    return def;
  return result;
}

int32_t TXMLAttributes::Add(std::u16string_view name, std::u16string_view value) {
  if (Items.capacity() == 0)
    Items.reserve(4);
  auto attribute = std::make_unique<TXMLAttribute>();
  attribute->Name = name;
  attribute->Value = value;
  Items.push_back(std::move(attribute));
  return Count() - 1;
}

TXMLAttribute* TXMLAttributes::Find(std::u16string_view name) {
  for (auto& item : Items) {
    if (item->Name == name)
      return item.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Elements

TXMLElement::TXMLElement(TXMLUnicode* document, std::string_view name, TXMLElement* parent)
    : Parent(parent), Document(document) {
  Name = Utf8ToWide(name);
  if (parent)
    parent->AddChild(this);
}

TXMLElement::TXMLElement(TXMLUnicode* document, std::u16string_view name, TXMLElement* parent)
    : Parent(parent), Document(document) {
  Name = NameThrough8Bit(name);
  if (parent)
    parent->AddChild(this);
}

TXMLElement::TXMLElement(TXMLUnicode* document, TXMLElement* parent, CDataTag)
    : Parent(parent), Document(document) {
  Name = u"#CDATA";
  if (parent)
    parent->AddChild(this);
}

TXMLElement::~TXMLElement() = default;

void TXMLElement::AddAttribute(std::u16string_view name, std::u16string_view value) {
  if (!Attributes)
    Attributes = std::make_unique<TXMLAttributes>();
  Attributes->Add(name, value);
}

TXMLAttribute& TXMLElement::AttributeOf(std::u16string_view name) {
  if (Attributes) {
    if (TXMLAttribute* found = Attributes->Find(name))
      return *found;
  }
  return Document->EmptyAttribute();
}

TXMLElement* TXMLElement::FindChild(std::u16string_view name, bool recursive) const {
  // Depth first and pre-order, with a stack of its own: documents may nest
  // deeper than the call stack allows.
  struct Frame {
    const std::vector<TXMLElement*>* List;
    size_t Index;
  };
  std::vector<Frame> stack{{&Children, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.Index >= frame.List->size()) {
      stack.pop_back();
      continue;
    }
    TXMLElement* child = (*frame.List)[frame.Index++];
    if (child->Name == name)
      return child;
    if (recursive && !child->Children.empty())
      stack.push_back(Frame{&child->Children, 0});
  }
  return nullptr;
}

bool TXMLElement::WriteTextContent(TByteSink& stream) {
  if (Text.Value.empty())
    return false;
  Document->WriteEscaped(stream, Text.Value);
  return true;
}

bool TXMLElement::WriteLeafBody(TByteSink& stream) {
  if (Text.Value.empty()) {
    Document->Emit(stream, u"/>");
    return true;
  }
  Document->Emit(stream, u">");
  Document->WriteEscaped(stream, Text.Value);
  std::u16string end = u"</";
  end += Name;
  end += u'>';
  Document->Emit(stream, end);
  return true;
}

TCDATAElement::TCDATAElement(TXMLUnicode* document, TXMLElement* parent)
    : TXMLElement(document, parent, CDataTag{}) {}

bool TCDATAElement::WriteTextContent(TByteSink& stream) {
  std::u16string section = u"<![CDATA[";
  section += Text.Value;
  section += u"]]>";
  Document->Emit(stream, section);
  return true;
}

bool TCDATAElement::WriteLeafBody(TByteSink& stream) {
  return WriteTextContent(stream);
}

namespace {
constexpr size_t kBlockSize = 64 * 1024;
}  // namespace

void TElementList::Append(TXMLElement* element) {
  size_t capacity = Items_.capacity();
  if (Items_.size() == capacity) {
    Items_.reserve(capacity <= 1000 ? capacity + 500 : capacity + capacity / 2);
  }
  Items_.push_back(element);
}

void* TElementList::Allocate(size_t size, size_t alignment) {
  size_t offset = (BlockUsed_ + alignment - 1) & ~(alignment - 1);
  if (Blocks_.empty() || offset + size > kBlockSize) {
    Blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[kBlockSize]));
    offset = 0;
  }
  BlockUsed_ = offset + size;
  return Blocks_.back().get() + offset;
}

void TElementList::Clear() {
  // Child links do not own, so each node is destroyed once, in one pass.
  for (TXMLElement* element : Items_)
    element->~TXMLElement();
  Items_.clear();
  Blocks_.clear();
  BlockUsed_ = 0;
}

// ---------------------------------------------------------------------------
// Document: building and navigating

TXMLUnicode::TXMLUnicode() {
  Clear();
}

TXMLUnicode::~TXMLUnicode() {
  Clear();
  ReleaseSource();
}

void TXMLUnicode::Clear() {
  Elements_.Clear();
  Root_ = nullptr;
  Current_ = nullptr;
  Depth_ = 0;
  DeclarationName = "xml";
  Version = "1.0";
  Encoding = "UTF-8";
  ResetParser();
}

template <class T, class... Args>
T* TXMLUnicode::MakeNode(Args&&... args) {
  T* element = Elements_.Emplace<T>(std::forward<Args>(args)...);
  if (!Root_)
    Root_ = element;
  return element;
}

TXMLElement* TXMLUnicode::OpenElement(std::u16string_view name, std::u16string_view text) {
  TXMLElement* element = MakeNode<TXMLElement>(this, name, Current_);
  element->Text.Value = text;
  Current_ = element;
  ++Depth_;
  return Current_;
}

TXMLUnicode& TXMLUnicode::CloseElement() {
  if (Depth_ > 0) {
    Current_ = Current_ ? Current_->Parent : nullptr;
    --Depth_;
  }
  return *this;
}

void TXMLUnicode::WriteValue(std::u16string_view name, std::u16string_view text, uint8_t kind) {
  TXMLElement* element = MakeNode<TXMLElement>(this, name, Current_);
  element->Text.Value = text;
  element->Kind = kind;
}

void TXMLUnicode::WriteString(std::u16string_view name, std::u16string_view text) {
  WriteValue(name, text, 0);
}

void TXMLUnicode::WriteInteger(std::u16string_view name, int32_t value) {
  WriteValue(name, DecimalText(int64_t{value}), 1);
}

void TXMLUnicode::WriteInt64(std::u16string_view name, int64_t value) {
  WriteValue(name, DecimalText(value), 1);
}

void TXMLUnicode::WriteCardinal(std::u16string_view name, uint32_t value) {
  WriteValue(name, DecimalText(uint64_t{value}), 1);
}

void TXMLUnicode::WriteBoolean(std::u16string_view name, bool value) {
  WriteValue(name, value ? u"1" : u"0", 2);
}

void TXMLUnicode::WriteWord(std::u16string_view name, uint16_t value) {
  WriteValue(name, DecimalText(uint64_t{value}), 1);
}

void TXMLUnicode::SetAttribute(std::u16string_view name, std::u16string_view value) {
  if (Current_)
    Current_->AddAttribute(name, value);
}

void TXMLUnicode::SetAttributeInteger(std::u16string_view name, int32_t value) {
  SetAttribute(name, DecimalText(int64_t{value}));
}

bool TXMLUnicode::GoToRoot() {
  Current_ = Root_;
  return Root_ != nullptr;
}

bool TXMLUnicode::FindElement(std::u16string_view name, bool recursive) {
  if (!Current_)
    return false;
  TXMLElement* found = Current_->FindChild(name, recursive);
  if (!found)
    return false;
  Current_ = found;
  return true;
}

bool TXMLUnicode::NextElement(std::u16string_view name) {
  if (!Current_)
    return false;
  const std::vector<TXMLElement*>* children;
  bool accepting;
  if (Current_->Name == name) {
    if (!Current_->Parent)
      return false;
    children = &Current_->Parent->Children;
    accepting = false;
  } else {
    children = &Current_->Children;
    accepting = true;
  }
  for (TXMLElement* child : *children) {
    if (accepting && child->Name == name) {
      Current_ = child;
      return true;
    }
    if (child == Current_)
      accepting = true;
  }
  return false;
}

TXMLText& TXMLUnicode::ElementText(std::u16string_view name) {
  if (Current_) {
    for (TXMLElement* child : Current_->Children) {
      if (child->Name == name)
        return child->Text;
    }
  }
  return EmptyText_;
}

TXMLAttribute& TXMLUnicode::AttributeOf(std::u16string_view name) {
  if (!Current_)
    return EmptyAttribute_;
  return Current_->AttributeOf(name);
}

void TXMLUnicode::PushPosition() {
  Positions_.push_back(Current_);
}

void TXMLUnicode::PopPosition() {
  if (Positions_.empty())
    return;
  Current_ = Positions_.back();
  Positions_.pop_back();
}

void TXMLUnicode::Assign(const TXMLUnicode* other) {
  Clear();
  if (!other)
    return;
  // Saving does not change the other document's tree; only its writer state
  // and LastError, which a copy through its written form may touch.
  std::string bytes;
  if (!const_cast<TXMLUnicode*>(other)->SaveToStream(bytes))
    return;
  TMemoryReader reader(bytes.data(), static_cast<int32_t>(bytes.size()));
  LoadFromStream(reader, -1);
}

// ---------------------------------------------------------------------------
// Writer

void TXMLUnicode::Emit(TByteSink& stream, std::u16string_view text) {
  WriteBuffer_.clear();
  WriteCodec_->Encode(text, WriteBuffer_);
  if (WriteBuffer_.empty())
    return;
  int64_t size = static_cast<int64_t>(WriteBuffer_.size());
  if (stream.Write(WriteBuffer_.data(), size) < size)
    throw std::runtime_error(kDiskFull);
}

void TXMLUnicode::WriteEscaped(TByteSink& stream, std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size() + 16);
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        escaped += u"&amp;";
        break;
      case u'>':
        escaped += u"&gt;";
        break;
      case u'<':
        escaped += u"&lt;";
        break;
      case u'"':
        escaped += u"&quot;";
        break;
      case u'\'':
        escaped += u"&apos;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  Emit(stream, escaped);
}

bool TXMLUnicode::WriteStartTag(TByteSink& stream, TXMLElement& element) {
  if (element.IsCData()) {
    element.WriteTextContent(stream);
    return false;
  }
  std::u16string head = u"<";
  head += element.Name;
  Emit(stream, head);
  if (element.Attributes) {
    for (auto& attribute : element.Attributes->Items) {
      std::u16string start = u" ";
      start += attribute->Name;
      start += u"=\"";
      Emit(stream, start);
      WriteEscaped(stream, attribute->Value);
      Emit(stream, u"\"");
    }
  }
  if (element.Children.empty()) {
    element.WriteLeafBody(stream);
    return false;
  }
  Emit(stream, u">");
  return true;
}

void TXMLUnicode::WriteElement(TByteSink& stream, TXMLElement& element) {
  // With a stack of its own: documents may nest deeper than the call stack
  // allows.
  struct Frame {
    TXMLElement* Element;
    size_t Next;
    bool BreakLines;  // a container without text puts each child on a line
  };
  std::vector<Frame> stack;
  auto open = [&](TXMLElement& e) {
    if (WriteStartTag(stream, e)) {
      ++WriteNesting_;
      stack.push_back(Frame{&e, 0, e.Text.Value.empty()});
    }
  };
  open(element);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.Next < frame.Element->Children.size()) {
      TXMLElement* child = frame.Element->Children[frame.Next++];
      if (frame.BreakLines)
        Emit(stream, u"\r\n");
      open(*child);
      continue;
    }
    if (frame.BreakLines)
      Emit(stream, u"\r\n");
    TXMLElement* done = frame.Element;
    stack.pop_back();
    --WriteNesting_;
    done->WriteTextContent(stream);
    std::u16string end = u"</";
    end += done->Name;
    end += u'>';
    Emit(stream, end);
  }
}

bool TXMLUnicode::SaveToStream(TByteSink& stream) {
  WriteCodec_ = CodecClass ? CodecClass->Create() : std::make_unique<TUTF8Codec>();
  WriteNesting_ = 0;
  bool ok = true;
  try {
    if (WritePrefix && !Prefix.empty()) {
      int64_t size = static_cast<int64_t>(Prefix.size());
      if (stream.Write(Prefix.data(), size) < size)
        throw std::runtime_error(kDiskFull);
    }
    if (WriteDeclaration) {
      std::string line = "<?" + DeclarationName + " version=\"" + Version + "\" encoding=\"" +
                         Encoding + "\"?>\r\n";
      Emit(stream, Utf8ToWide(line));
    }
    if (Root_)
      WriteElement(stream, *Root_);
  } catch (const std::exception& error) {
    LastError = error.what();
    ok = false;
  }
  WriteCodec_.reset();
  return ok;
}

bool TXMLUnicode::SaveToStream(std::string& out) {
  TStringSink sink(out);
  return SaveToStream(sink);
}

namespace {

// Writes to a descriptor; a failed write ends the count.
class FileSink : public TByteSink {
 public:
  explicit FileSink(int fd) : Fd_(fd) {}
  int64_t Write(const void* data, int64_t count) override {
    const char* p = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::write(Fd_, p + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += n;
    }
    return done;
  }

 private:
  int Fd_;
};

}  // namespace

bool TXMLUnicode::SaveToFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    LastError = "Cannot create file \"" + path + "\". " + std::strerror(errno);
    return false;
  }
  // No sharing while the file is written: readers that deny writing, and
  // other writers, are kept out by the exclusive lock. The old content is
  // dropped only once the lock is held.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || ::ftruncate(fd, 0) != 0) {
    LastError = "Cannot create file \"" + path + "\". " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  FileSink sink(fd);
  bool ok = SaveToStream(sink);
  if (::close(fd) != 0 && ok) {
    LastError = kDiskFull;
    ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Loading and parsing

// The tolerant parser's state machine. It survives between parses until
// Clear: a text that ends inside a tag, comment or section leaves the
// document in that state.
struct TXMLUnicode::ParserState {
  std::u16string Buffer;  // characters since the last markup boundary
  bool InTag = false;
  bool InQuote = false;
  bool InComment = false;
  bool InCData = false;
  bool InDocType = false;
  // Start markers matched at the start of a tag: count of characters matched
  // so far, or -1 once the marker can no longer match in this tag. Inside a
  // section or comment, TerminatorMatch counts the characters of "]]>" or
  // "-->" matched so far.
  int CDataMatch = -1;
  int CommentMatch = -1;
  int DocTypeMatch = -1;
  int TerminatorMatch = 0;
  // Nodes made since the load began, against the document's budget.
  int64_t NodesMade = 0;
  bool BudgetExceeded = false;

  // Feeds one character of a CDATA section or comment. Matches the
  // terminator (two equal characters, then ">") properly: in "]]]>" the
  // first "]" is content and the rest ends the section. True at the end.
  bool MatchTerminator(char16_t c, char16_t repeated) {
    if (TerminatorMatch == 2) {
      if (c == u'>') {
        TerminatorMatch = 0;
        return true;
      }
      if (c == repeated) {
        Buffer.push_back(repeated);  // still two pending
        return false;
      }
      Buffer.push_back(repeated);
      Buffer.push_back(repeated);
      TerminatorMatch = 0;
    } else if (TerminatorMatch == 1) {
      if (c == repeated) {
        TerminatorMatch = 2;
        return false;
      }
      Buffer.push_back(repeated);
      TerminatorMatch = 0;
    }
    if (c == repeated) {
      TerminatorMatch = 1;
    } else {
      Buffer.push_back(c);
    }
    return false;
  }

  static bool Advance(int& match, char16_t c, std::u16string_view marker) {
    if (match < 0)
      return false;
    if (c != marker[static_cast<size_t>(match)]) {
      match = -1;
      return false;
    }
    ++match;
    return static_cast<size_t>(match) == marker.size();
  }

  // Feeds one character inside a tag (not a ">", not quoted).
  void TagChar(char16_t c) {
    Buffer.push_back(c);
    if (c == u'"')
      InQuote = true;
    if (Advance(CDataMatch, c, u"![CDATA[")) {
      InTag = false;
      InCData = true;
      TerminatorMatch = 0;
      Buffer.clear();
    }
    if (Advance(CommentMatch, c, u"!--")) {
      InTag = false;
      InComment = true;
      TerminatorMatch = 0;
      Buffer.clear();
    }
    if (Advance(DocTypeMatch, c, u"!DOCTYPE")) {
      InDocType = true;
      DocTypeMatch = 0;
      Buffer.clear();
    }
  }
};

namespace {

bool IsParserBlank(char16_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// Unwinds a parse that reached the node budget.
struct TNodeBudgetReached {};

}  // namespace

bool TXMLUnicode::NodeBudgetExceeded() const {
  return Parser_->BudgetExceeded;
}

void TXMLUnicode::CountParsedNode() {
  ParserState& st = *Parser_;
  if (NodeBudget_ > 0 && st.NodesMade >= NodeBudget_) {
    st.BudgetExceeded = true;
    throw TNodeBudgetReached{};
  }
  ++st.NodesMade;
}

void TXMLUnicode::ResetParser() {
  Parser_ = std::make_unique<ParserState>();
}

void TXMLUnicode::ReleaseSource() {
  Reader_.reset();
  Source_.reset();
}

void TXMLUnicode::SetSource(std::unique_ptr<AReaderEx> source) {
  ReleaseSource();
  Parser_->NodesMade = 0;
  Parser_->BudgetExceeded = false;
  Source_ = std::move(source);
  TUnicodeCodecClass codecClass = CodecClass;
  if (!codecClass) {
    uint8_t sample[1024];
    int64_t got = Source_->Peek(sample, sizeof sample);
    TDetectResult detected = DetectCodecClass(sample, got > 0 ? static_cast<size_t>(got) : 0);
    if (!detected.CodecClass)
      throw EUnicode("Unknown encoding");
    codecClass = detected.CodecClass;
  }
  Reader_ =
      std::make_unique<TUnicodeReader>(Source_.get(), true, codecClass->Create().release(), false);
}

void TXMLUnicode::ParsedOpen(std::u16string_view content) {
  size_t start = 0;
  while (start < content.size() && content[start] == u' ')
    ++start;
  content.remove_prefix(start);
  size_t space = content.find(u' ');
  std::u16string_view name = content.substr(0, space);
  std::u16string_view attributes;
  if (space != std::u16string_view::npos)
    attributes = content.substr(space + 1);
  if (!name.empty()) {
    CountParsedNode();
    Current_ = MakeNode<TXMLElement>(this, name, Current_);
  }
  attributes = TrimControls(attributes);
  if (!attributes.empty() && Current_)
    ParseAttributes(attributes);
  ++Depth_;
}

void TXMLUnicode::ParseAttributes(std::u16string_view text) {
  std::u16string value;
  while (!text.empty()) {
    size_t first = text.find(u'"');
    size_t second = first == std::u16string_view::npos ? first : text.find(u'"', first + 1);
    if (second == std::u16string_view::npos || second < 3)
      return;
    std::u16string_view token = text.substr(0, second + 1);
    text.remove_prefix(second + 1);
    while (!token.empty() && token[0] == u' ')
      token.remove_prefix(1);
    size_t equals = token.find(u'=');
    std::u16string_view name = token.substr(0, equals);
    std::u16string_view valuePart;
    if (equals != std::u16string_view::npos)
      valuePart = token.substr(equals + 1);
    name = TrimControls(name);
    if (name.empty())
      continue;
    size_t open = valuePart.find(u'"');
    if (open == std::u16string_view::npos)
      continue;
    size_t close = valuePart.find(u'"', open + 1);
    if (close == std::u16string_view::npos)
      continue;
    value.clear();
    DecodeEntitiesTo(valuePart.substr(open + 1, close - open - 1), value);
    CountParsedNode();
    Current_->AddAttribute(name, value);
  }
}

bool TXMLUnicode::ParsedClose() {
  ParserState& st = *Parser_;
  --Depth_;
  st.Buffer.clear();
  if (!Current_)
    return false;
  Current_ = Current_->Parent ? Current_->Parent : Root_;
  return true;
}

bool TXMLUnicode::ParsedTagEnd(std::u16string_view content) {
  ParserState& st = *Parser_;
  if (st.InDocType) {
    st.InDocType = false;
    st.Buffer.clear();
    return true;
  }
  size_t first = 0;
  while (first < content.size() && IsParserBlank(content[first]))
    ++first;
  size_t last = content.size();
  while (last > 0 && IsParserBlank(content[last - 1]))
    --last;
  if (first < content.size() && content[first] == u'/')
    return ParsedClose();
  if (last > 0 && content[last - 1] == u'/') {
    ParsedOpen(content.substr(0, content.rfind(u'/')));
    return ParsedClose();
  }
  if (last > 0 && content[last - 1] == u'?') {
    st.Buffer.clear();
    return true;
  }
  ParsedOpen(content);
  st.Buffer.clear();
  return true;
}

bool TXMLUnicode::Parse() {
  if (!Reader_)
    return false;
  ParserState& st = *Parser_;
  try {
    while (!Reader_->AtEnd()) {
      size_t count = Reader_->Fill(1);
      if (count == 0) {
        // Only an incomplete sequence was left at the end: it is dropped.
        if (Reader_->AtEnd())
          break;
        throw EUnicodeReaderReadError("Read error");
      }
      const char16_t* chars = Reader_->Waiting();
      size_t i = 0;
      while (i < count) {
        char16_t c = chars[i];
        if (st.InCData || st.InComment) {
          ++i;
          if (!st.MatchTerminator(c, st.InCData ? u']' : u'-'))
            continue;
          if (st.InComment) {
            st.InComment = false;  // its content joins the character data
            continue;
          }
          st.InCData = false;
          CountParsedNode();
          auto* section = MakeNode<TCDATAElement>(this, Current_);
          DecodeEntitiesTo(st.Buffer, section->Text.Value);
          st.Buffer.clear();
        } else if (st.InQuote) {
          size_t end = i;
          while (end < count && chars[end] != u'"')
            ++end;
          if (end < count) {
            ++end;
            st.InQuote = false;
          }
          st.Buffer.append(chars + i, end - i);
          i = end;
        } else if (st.InTag) {
          if (c == u'>') {
            ++i;
            st.InTag = false;
            if (!st.Buffer.empty()) {
              if (!ParsedTagEnd(st.Buffer)) {
                Reader_->Consume(i);
                return false;
              }
            } else {
              st.InDocType = false;
            }
          } else if (st.CDataMatch < 0 && st.CommentMatch < 0 && st.DocTypeMatch < 0) {
            size_t end = i;
            while (end < count && chars[end] != u'>' && chars[end] != u'"')
              ++end;
            if (end < count && chars[end] == u'"') {
              ++end;
              st.InQuote = true;
            }
            st.Buffer.append(chars + i, end - i);
            i = end;
          } else {
            st.TagChar(c);
            ++i;
          }
        } else {
          size_t end = i;
          while (end < count && chars[end] != u'<')
            ++end;
          if (end == count) {
            st.Buffer.append(chars + i, end - i);
            i = end;
            continue;
          }
          // Character data ends at "<": it joins the current element's text.
          if (Current_) {
            if (st.Buffer.empty()) {
              DecodeEntitiesTo(std::u16string_view(chars + i, end - i), Current_->Text.Value);
            } else {
              st.Buffer.append(chars + i, end - i);
              DecodeEntitiesTo(st.Buffer, Current_->Text.Value);
            }
          }
          st.Buffer.clear();
          i = end + 1;
          // A plain tag (not "<!...") whose ">" is at hand is handled in
          // place, as the character-by-character rules would handle it.
          if (i < count && chars[i] != u'!' && !st.InDocType) {
            size_t close = i;
            bool quoted = false;
            while (close < count && (quoted || chars[close] != u'>')) {
              if (chars[close] == u'"')
                quoted = !quoted;
              ++close;
            }
            if (close < count) {
              if (close > i && !ParsedTagEnd(std::u16string_view(chars + i, close - i))) {
                Reader_->Consume(close + 1);
                return false;
              }
              i = close + 1;
              continue;
            }
          }
          st.InTag = true;
          st.CDataMatch = 0;
          st.CommentMatch = 0;
          st.DocTypeMatch = 0;
        }
      }
      Reader_->Consume(count);
    }
  } catch (const std::exception&) {
    return false;
  } catch (const TNodeBudgetReached&) {
    return false;
  }
  return true;
}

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
  SetSource(std::make_unique<TMemoryReader>(data, length));
  return Parse() || !NodeBudgetExceeded();
}

bool TXMLUnicode::LoadFromStream(AReader& stream, int64_t size) {
  try {
    std::string block;
    if (size < 0) {
      int64_t total = stream.GetSize();
      if (total >= 0) {
        size = total - stream.GetPosition();
      }
    }
    if (size >= 0) {
      block.resize(static_cast<size_t>(size));
      int64_t got = 0;
      while (got < size) {
        int64_t n = stream.Read(block.data() + got, size - got);
        if (n <= 0)
          break;
        got += n;
      }
      block.resize(static_cast<size_t>(got));
    } else {
      char chunk[4096];
      for (;;) {
        int64_t n = stream.Read(chunk, sizeof chunk);
        if (n <= 0)
          break;
        block.append(chunk, static_cast<size_t>(n));
      }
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
