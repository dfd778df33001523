/*
 * Implements the cursor-driven XML document: text and attribute holders that read values with
 * caller defaults, element and CDATA nodes placed in the document's block arena, the builder and
 * navigation calls that move Current_ and Depth_, and the writer. Every node is made through
 * MakeNode into Elements_, whose Clear destroys all nodes in one pass; Clear then resets the root,
 * cursor and position stack, which would otherwise point into freed blocks. Saving creates the
 * writer codec for the length of SaveToStream and walks the root's subtree with an explicit stack.
 * Every encoded byte goes through Emit, which throws on a short write, and SaveToStream turns that
 * into LastError. Assign copies another document by saving it to a string and loading that back.
 */
#include "xml/hvXMLUnicode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "platform/text/ovText.h"
#include "xml/hvEntityCodec.h"
#include "xml/hvUnicodeReader.h"

namespace {

// Space, tab, CR, LF and every other C0 control unit count as blank.
bool IsBlankOrControl(char16_t c) {
  return c <= u' ';
}

// Stops at the first unit above U+0020; an empty view gives false.
bool HasPrintable(std::u16string_view text) {
  for (char16_t c : text) {
    if (!IsBlankOrControl(c))
      return true;
  }
  return false;
}

// Moves two indices inward, so u"\t 42\r\n" gives "42" (b ends at 2, e at 4); an all-blank view
// gives an empty view because b meets e.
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
  // Failing here keeps the hex retry from ever reading a lone "$".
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

// Covers high and low halves alike, so a name holding a valid pair also takes the round trip.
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
  // Without surrogates the UTF-8 round trip would return the same units, so a plain copy is
  // enough.
  if (!HasSurrogate(name))
    return std::u16string(name);
  return Utf8ToWide(WideToUtf8(name));
}

// std::to_string yields only ASCII digits and "-", so widening each char to char16_t is exact.
std::u16string DecimalText(int64_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

// A separate unsigned overload, so WriteCardinal and WriteWord widen without a sign change.
std::u16string DecimalText(uint64_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

// Shared by Emit, SaveToStream's prefix write and SaveToFile's close check.
constexpr const char* kDiskFull = "Cannot write to file, disk full?";

}  // namespace

// ---------------------------------------------------------------------------
// Sinks and holders

int64_t TStringSink::Write(const void* data, int64_t count) {
  // Zero or negative counts append nothing; every other count is fully accepted, so the writer's
  // short-write check never fires on a string.
  if (count <= 0)
    return 0;
  Target_.append(static_cast<const char*>(data), static_cast<size_t>(count));
  return count;
}

std::u16string TXMLText::AsString(std::u16string_view def) const {
  // def is given only for empty or all-blank text; a non-blank Value comes back with its blanks.
  return HasPrintable(Value) ? Value : std::u16string(def);
}

int32_t TXMLText::AsInteger(int32_t def) {
  // The trimmed form is written back only when trimming removed something, so the holder keeps it
  // after the call.
  std::u16string_view trimmed = TrimControls(Value);
  if (trimmed.size() != Value.size())
    Value = std::u16string(trimmed);
  int32_t result = def;
  // On a failed read def is given explicitly, whatever the read left in result.
  if (!ReadIntegerOrHex(Value, result))
    return def;
  return result;
}

bool TXMLText::AsBoolean(bool def) const {
  // Once non-empty, only an exact "1" is true: " 1", "01" and "true" all read false.
  if (Value.empty())
    return def;
  return Value == u"1";
}

std::u16string TXMLAttribute::AsString(std::u16string_view def) const {
  return Value.empty() ? std::u16string(def) : Value;
}

// An empty Value fails inside ReadIntegerOrHex and so gives def.
int32_t TXMLAttribute::AsInteger(int32_t def) const {
  int32_t result = def;
  if (!ReadIntegerOrHex(Value, result))
    return def;
  return result;
}

int32_t TXMLAttributes::Add(std::u16string_view name, std::u16string_view value) {
  // Room first, so that the new attribute is never left without an owner.
  if (Items.size() == Items.capacity())
    Items.reserve(Items.empty() ? 4 : 2 * Items.size());
  // With Blocks_ the attribute lives in the document's node blocks and is later only destroyed;
  // without it, it is a heap object.
  TXMLAttribute* attribute = Blocks_ ? Blocks_->MakeInBlock<TXMLAttribute>() : new TXMLAttribute();
  Items.push_back(attribute);
  attribute->Name = name;
  attribute->Value = value;
  // The new attribute always takes the last slot, so the first Add gives 0.
  return Count() - 1;
}

// Mirrors Add's two allocation paths: in-block attributes are only destroyed, their memory going
// with the blocks; heap ones are deleted.
TXMLAttributes::~TXMLAttributes() {
  for (TXMLAttribute* attribute : Items) {
    if (Blocks_)
      attribute->~TXMLAttribute();
    else
      delete attribute;
  }
}

// A linear scan in insertion order, so with duplicate names the earliest attribute wins.
TXMLAttribute* TXMLAttributes::Find(std::u16string_view name) {
  for (auto& item : Items) {
    if (item->Name == name)
      return item;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Elements

TXMLElement::TXMLElement(TXMLUnicode* document, std::string_view name, TXMLElement* parent)
    : Parent(parent), Document(document) {
  Name = Utf8ToWide(name);
  // AddChild also records SiblingIndex_, which NextElement uses to skip a search.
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
  // A CDATA node is matched by this fixed name in FindChild, ElementText and NextElement like any
  // element.
  Name = u"#CDATA";
  if (parent)
    parent->AddChild(this);
}

TXMLElement::~TXMLElement() = default;

void TXMLElement::AddAttribute(std::u16string_view name, std::u16string_view value) {
  // The list is made lazily in the document's blocks and given Elements_ as its own block source,
  // so its attributes live there too; TInBlockDeleter only destroys it.
  if (!Attributes)
    Attributes.reset(Document->Elements_.MakeInBlock<TXMLAttributes>(&Document->Elements_));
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
  // Starts from this node's children, so the node itself is never a match.
  std::vector<Frame> stack{{&Children, 0}};
  while (!stack.empty()) {
    // Re-taken each round because push_back may move the frames.
    Frame& frame = stack.back();
    if (frame.Index >= frame.List->size()) {
      stack.pop_back();
      continue;
    }
    // Index advances before descending, so returning to this frame resumes at the next sibling;
    // for children A (holding B) and C, a recursive search checks A, B, C.
    TXMLElement* child = (*frame.List)[frame.Index++];
    if (child->Name == name)
      return child;
    if (recursive && !child->Children.empty())
      stack.push_back(Frame{&child->Children, 0});
  }
  return nullptr;
}

bool TXMLElement::WriteTextContent(TByteSink& stream) {
  // An empty text writes nothing and reports false.
  if (Text.Value.empty())
    return false;
  Document->WriteEscaped(stream, Text.Value);
  return true;
}

bool TXMLElement::WriteLeafBody(TByteSink& stream) {
  // For name "n" and text "a<b" this writes ">a&lt;b</n>".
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
  std::u16string_view text = Text.Value;
  std::u16string section = u"<![CDATA[";
  section.reserve(text.size() + 12);
  // For content "x]]>y" the output is "<![CDATA[x]]]]><![CDATA[>y]]>"; for "&amp;" it is
  // "<![CDATA[&]]><![CDATA[amp;]]>". A trailing "&" is copied plainly because nothing follows it.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, u"]]>") == 0) {
      // "]]" ends this section, ">" starts the next.
      section += u"]]]]><![CDATA[>";
      // With the loop's own increment this skips all three units of "]]>".
      i += 2;
    } else if (text[i] == u'&' && i + 1 < text.size()) {
      // The parser decodes references in sections; one that ends with
      // the "&" keeps it, and the rest follows in the next.
      section += u"&]]><![CDATA[";
    } else {
      section.push_back(text[i]);
    }
  }
  // An empty text still gives the whole section "<![CDATA[]]>".
  section += u"]]>";
  Document->Emit(stream, section);
  return true;
}

bool TCDATAElement::WriteLeafBody(TByteSink& stream) {
  // A CDATA node has no tag, so its whole body is the section.
  return WriteTextContent(stream);
}

namespace {
// The upper bound for heap blocks; a single larger object still gets a block of its own size.
constexpr size_t kBlockSize = 64 * 1024;
}  // namespace

void TElementList::Append(TXMLElement* element) {
  size_t capacity = Items_.capacity();
  if (Items_.size() == capacity) {
    // From an empty list the capacity goes 500, 1000, 1500, 2250.
    Items_.reserve(capacity <= 1000 ? capacity + 500 : capacity + capacity / 2);
  }
  Items_.push_back(element);
}

void* TElementList::Allocate(size_t size, size_t alignment) {
  // Rounds the used size up to the alignment, a power of two: 13 bytes used with alignment 8 gives
  // offset 16.
  size_t offset = (BlockUsed_ + alignment - 1) & ~(alignment - 1);
  if (offset + size > BlockSize_) {
    // From the 640-byte inline block, new blocks are 1280, 2560 and so on up to 40960, then 65536.
    // The old block's unused tail is abandoned, but it stays in Blocks_, so objects in it remain
    // valid.
    size_t next = std::max(std::min(2 * BlockSize_, kBlockSize), size);
    Blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[next]));
    Block_ = Blocks_.back().get();
    BlockSize_ = next;
    offset = 0;
  }
  BlockUsed_ = offset + size;
  return Block_ + offset;
}

void TElementList::Clear() {
  // Child links do not own, so each node is destroyed once, in one pass.
  for (TXMLElement* element : Items_)
    element->~TXMLElement();
  // Blocks are freed only after every node in them has been destroyed; allocation then restarts in
  // the inline block.
  Items_.clear();
  Blocks_.clear();
  Block_ = Inline_;
  BlockSize_ = kInlineBlock;
  BlockUsed_ = 0;
}

// ---------------------------------------------------------------------------
// Document: building and navigating

// Every member starts as Clear leaves it.
TXMLUnicode::TXMLUnicode() = default;

TXMLUnicode::~TXMLUnicode() {
  // Nodes are destroyed before the byte source and reader are released.
  Clear();
  ReleaseSource();
}

void TXMLUnicode::Clear() {
  // Root_, Current_ and Positions_ are reset afterwards because they would point into the freed
  // blocks.
  Elements_.Clear();
  Root_ = nullptr;
  Current_ = nullptr;
  Depth_ = 0;
  Positions_.clear();
  DeclarationName = "xml";
  Version = "1.0";
  Encoding = "UTF-8";
  ResetParser();
}

TXMLElement* TXMLUnicode::OpenElement(std::u16string_view name, std::u16string_view text) {
  // With no Current_ the element is top-level and unlinked; MakeNode makes it Root only when no
  // node exists yet.
  TXMLElement* element = MakeNode<TXMLElement>(this, name, Current_);
  element->Text.Value = text;
  Current_ = element;
  ++Depth_;
  return Current_;
}

TXMLUnicode& TXMLUnicode::CloseElement() {
  if (Depth_ > 0) {
    // A Depth_ above zero with a null cursor only lowers the count.
    Current_ = Current_ ? Current_->Parent : nullptr;
    --Depth_;
  }
  return *this;
}

void TXMLUnicode::WriteValue(std::u16string_view name, std::u16string_view text, uint8_t kind) {
  // Current_ and Depth_ stay as they are, so successive calls make siblings under the same
  // element.
  TXMLElement* element = MakeNode<TXMLElement>(this, name, Current_);
  element->Text.Value = text;
  element->Kind = kind;
}

void TXMLUnicode::WriteString(std::u16string_view name, std::u16string_view text) {
  WriteValue(name, text, 0);
}

void TXMLUnicode::WriteInteger(std::u16string_view name, int32_t value) {
  // Widened to int64_t to select the signed DecimalText; the kind 1 marks an integer.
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
  // Without a current element the attribute is dropped silently.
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
  size_t from = 0;
  // With children a1, b, a2 of one parent, NextElement("a") on the parent gives a1, and called
  // again on a1 gives a2.
  if (Current_->Name == name) {
    // A top-level element has no sibling list to search.
    if (!Current_->Parent)
      return false;
    children = &Current_->Parent->Children;
    // Only siblings after Current count; its place in the list is known.
    auto index = static_cast<size_t>(Current_->SiblingIndex_);
    // The recorded index is trusted only when the list really holds Current_ at that slot.
    if (index >= children->size() || (*children)[index] != Current_) {
      // Added to more than one list by hand: find it.
      auto at = std::find(children->begin(), children->end(), Current_);
      if (at == children->end())
        return false;
      index = static_cast<size_t>(at - children->begin());
    }
    from = index + 1;
  } else {
    children = &Current_->Children;
  }
  for (size_t i = from; i < children->size(); ++i) {
    TXMLElement* child = (*children)[i];
    if (child->Name == name) {
      Current_ = child;
      return true;
    }
  }
  return false;
}

TXMLText& TXMLUnicode::ElementText(std::u16string_view name) {
  if (Current_) {
    // Only direct children are searched, and the first match wins.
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
  // May push nullptr; PopPosition then restores a null cursor.
  Positions_.push_back(Current_);
}

void TXMLUnicode::PopPosition() {
  if (Positions_.empty())
    return;
  Current_ = Positions_.back();
  Positions_.pop_back();
}

void TXMLUnicode::Assign(const TXMLUnicode* other) {
  // Clearing first leaves this document empty when other is null or its save fails.
  Clear();
  if (!other)
    return;
  // Saving does not change the other document's tree; only its writer state
  // and LastError, which a copy through its written form may touch.
  std::string bytes;
  // SaveToStream sets the other document's writer state and LastError, hence the const_cast.
  if (!const_cast<TXMLUnicode*>(other)->SaveToStream(bytes))
    return;
  TMemoryReader reader(bytes.data(), static_cast<int32_t>(bytes.size()));
  // The load's result is not checked; -1 reads to the end of the bytes.
  LoadFromStream(reader, -1);
}

// ---------------------------------------------------------------------------
// Writer

void TXMLUnicode::Emit(TByteSink& stream, std::u16string_view text) {
  // The buffer is reused across calls, so clearing it keeps earlier output from being written
  // again.
  WriteBuffer_.clear();
  WriteCodec_->Encode(text, WriteBuffer_);
  if (WriteBuffer_.empty())
    return;
  int64_t size = static_cast<int64_t>(WriteBuffer_.size());
  // The exception unwinds to SaveToStream, which stores it in LastError.
  if (stream.Write(WriteBuffer_.data(), size) < size)
    throw std::runtime_error(kDiskFull);
}

// All five characters are escaped for both text and attribute values; the double quote must be,
// since values are written inside double quotes: a"b becomes a&quot;b.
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
  // A CDATA node writes its section in place of a tag and gets no frame.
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
  // A childless element is completed here, so the caller pushes no frame for it.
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
  // A frame is pushed only for elements with children, and lines break only when the element has
  // no text of its own.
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
      const std::vector<TXMLElement*>& children = frame.Element->Children;
      TXMLElement* child = children[frame.Next++];
      // For an element a, without text, holding leaves b and c, the output is
      // "<a>\r\n<b/>\r\n<c/>\r\n</a>". Next has already advanced, so children[Next - 2] is the
      // previous child.
      if (frame.BreakLines) {
        Emit(stream, u"\r\n");
      } else if (child->IsCData() && frame.Next >= 2 && children[frame.Next - 2]->IsCData()) {
        // Adjacent sections would read back as one node.
        Emit(stream, u"<!---->");
      }
      open(*child);
      continue;
    }
    if (frame.BreakLines)
      Emit(stream, u"\r\n");
    TXMLElement* done = frame.Element;
    stack.pop_back();
    --WriteNesting_;
    // The element's text comes after all its children, just before the end tag.
    done->WriteTextContent(stream);
    std::u16string end = u"</";
    end += done->Name;
    end += u'>';
    Emit(stream, end);
  }
}

bool TXMLUnicode::SaveToStream(TByteSink& stream) {
  // A fresh codec for each save; without CodecClass the output is UTF-8.
  WriteCodec_ = CodecClass ? CodecClass->Create() : std::make_unique<TUTF8Codec>();
  WriteNesting_ = 0;
  bool ok = true;
  try {
    // The prefix bytes bypass Emit and the codec.
    if (WritePrefix && !Prefix.empty()) {
      int64_t size = static_cast<int64_t>(Prefix.size());
      if (stream.Write(Prefix.data(), size) < size)
        throw std::runtime_error(kDiskFull);
    }
    if (WriteDeclaration) {
      // With the default fields this yields <?xml version="1.0" encoding="UTF-8"?> and CRLF,
      // encoded like the rest of the output.
      std::string line = "<?" + DeclarationName + " version=\"" + Version + "\" encoding=\"" +
                         Encoding + "\"?>\r\n";
      Emit(stream, Utf8ToWide(line));
    }
    // Only Root_'s subtree is written; other top-level elements never reach the output.
    if (Root_)
      WriteElement(stream, *Root_);
  } catch (const std::exception& error) {
    // Any std::exception ends the save, including encoding failures raised by the codec.
    LastError = error.what();
    ok = false;
  }
  // Freed on both paths, so Emit has a codec only while a save runs.
  WriteCodec_.reset();
  return ok;
}

bool TXMLUnicode::SaveToStream(std::string& out) {
  // Appends to out without clearing it first.
  TStringSink sink(out);
  return SaveToStream(sink);
}

namespace {

// Writes to a descriptor; a failed write ends the count.
class FileSink : public TByteSink {
 public:
  explicit FileSink(int fd) : Fd_(fd) {}
  // Retries after EINTR and continues after partial writes, but stops at an error or zero bytes,
  // so the count falls short and Emit throws.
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
    // No O_TRUNC, so an existing file keeps its content until the lock is held.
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
    // LOCK_NB makes a save fail at once, rather than wait, when another process holds a lock.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || ::ftruncate(fd, 0) != 0) {
    LastError = "Cannot create file \"" + path + "\". " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  FileSink sink(fd);
  bool ok = SaveToStream(sink);
  // A close failure after a successful save is reported as a full disk; after a failed save the
  // earlier LastError stays.
  if (::close(fd) != 0 && ok) {
    LastError = kDiskFull;
    ok = false;
  }
  return ok;
}
