// The XML document with a cursor: a simple tree store through which callers
// build a document top-down (open an element, write leaf values, close it),
// read one (find a child, step to the next sibling of a name, read a child's
// text or an attribute), write it out as bytes and parse bytes into it.
//
// Not a general object model: no namespaces, no document type, no comments or
// processing instructions in the tree, no removal of single nodes. Each
// element holds its character data as one string; mixed content is joined.
//
// Text: names, texts and values are UTF-16 (std::u16string); 8-bit text
// (paths, the declaration's fields, LastError) is UTF-8. Names compare as
// exact, case-sensitive sequences of code units.
//
// Streams: input comes from the byte readers of net/hvReaders.h (AReader for
// LoadFromStream, TMemoryReader for the in-place LoadFromMemoryStream); output
// goes to a TByteSink (TStringSink appends to a std::string; SaveToStream
// also takes a std::string directly).
//
// Failures: the load, save and assign operations never raise; they report
// through their results (and LastError for saving). Missing children and
// attributes never fail: the lookups give shared empty holders whose readers
// give the caller's default. LoadFromMemory alone lets an error of setting up
// the reader pass, as documented below.
//
// Threads: a document has no lock; use each document from one thread at a
// time. Documents share only the read-only entity table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/hvReaders.h"
#include "xml/hvUnicodeCodecs.h"
#include "xml/hvUnicodeReader.h"
#include "xml/hvXMLParserState.h"

class TXMLUnicode;
class TXMLElement;

// Where the writer puts its bytes.
class TByteSink {
 public:
  virtual ~TByteSink() = default;
  // Writes count bytes; gives the number accepted (fewer means the sink is
  // full or failed).
  virtual int64_t Write(const void* data, int64_t count) = 0;
};

// Appends everything to a string it does not own; never refuses.
class TStringSink : public TByteSink {
 public:
  explicit TStringSink(std::string& target) : Target_(target) {}
  int64_t Write(const void* data, int64_t count) override;

 private:
  std::string& Target_;
};

// The character data of one element, stored unescaped.
class TXMLText {
 public:
  std::u16string Value;

  // Appends to Value (used by the parser).
  void Append(std::u16string_view text) { Value.append(text); }
  // Value, untrimmed, when it holds anything above U+0020; else def.
  std::u16string AsString(std::u16string_view def) const;
  // Stores Value trimmed of units <= U+0020 at both ends, then reads it as a
  // signed 32-bit integer: decimal, or up to eight hex digits after "$", "x",
  // "X", "0x" or "0X" (a 32-bit pattern); failing that, as hex digits alone
  // ("1F" is 31, "12abc" is 76476); failing that, or empty, gives def.
  // An empty holder stays empty.
  int32_t AsInteger(int32_t def);
  // When Value is not empty: true exactly when it is "1" (no trimming).
  // When empty: def.
  bool AsBoolean(bool def) const;
};

// Common base of attributes and elements.
class TXMLNamedObject {
 public:
  virtual ~TXMLNamedObject() = default;
  std::u16string Name;
  // Kind recorded by WriteValue: 0 string, 1 integer, 2 boolean; 0 otherwise.
  // Recorded only; it never reaches the output.
  uint8_t Kind = 0;
};

class TXMLAttribute : public TXMLNamedObject {
 public:
  std::u16string Value;  // stored unescaped

  // Value when not empty (no trimming), else def.
  std::u16string AsString(std::u16string_view def) const;
  // def when Value is empty; otherwise Value (untrimmed) read as in
  // TXMLText::AsInteger, then as hex digits alone, then def.
  int32_t AsInteger(int32_t def) const;
};

// The attributes of one element, in insertion order; duplicates allowed.
class TElementList;

// Ends an object made in a document's node blocks: it is only destroyed,
// the blocks go with the document.
struct TInBlockDeleter {
  template <class T>
  void operator()(T* object) const {
    object->~T();
  }
};

class TXMLAttributes {
 public:
  // Attributes are made in the blocks of a document's node list when one is
  // given (as an element's are), else on the heap.
  explicit TXMLAttributes(TElementList* blocks = nullptr) : Blocks_(blocks) {}
  ~TXMLAttributes();
  TXMLAttributes(const TXMLAttributes&) = delete;
  TXMLAttributes& operator=(const TXMLAttributes&) = delete;
  // Gives the index of the new attribute.
  int32_t Add(std::u16string_view name, std::u16string_view value);
  // The first attribute of that name, or nullptr.
  TXMLAttribute* Find(std::u16string_view name);
  TXMLAttribute& Item(int32_t index) { return *Items[static_cast<size_t>(index)]; }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }

  // Owned: freed with the list.
  std::vector<TXMLAttribute*> Items;

 private:
  TElementList* Blocks_;
};

// One element node. Nodes are owned by their document (Elements); parent and
// child links do not own.
class TXMLElement : public TXMLNamedObject {
  // Position in the parent's Children, so that stepping to the next sibling
  // does not search the list. First, so that it fills the base's padding.
  int32_t SiblingIndex_ = -1;

 public:
  // Sets Name from an 8-bit (UTF-8) name, Parent, Document, an empty Text,
  // and appends itself to the parent's children when a parent is given.
  TXMLElement(TXMLUnicode* document, std::string_view name, TXMLElement* parent);
  // The same with a wide name, which passes through the 8-bit conversion
  // (a lone surrogate becomes U+FFFD).
  TXMLElement(TXMLUnicode* document, std::u16string_view name, TXMLElement* parent);
  ~TXMLElement() override;
  TXMLElement(const TXMLElement&) = delete;
  TXMLElement& operator=(const TXMLElement&) = delete;

  TXMLElement* Parent = nullptr;
  TXMLUnicode* Document = nullptr;
  TXMLText Text;
  // Made on the first AddAttribute.
  std::unique_ptr<TXMLAttributes, TInBlockDeleter> Attributes;
  // In document order; not owned.
  std::vector<TXMLElement*> Children;

  // Adds without looking for an existing attribute of that name.
  void AddAttribute(std::u16string_view name, std::u16string_view value);
  int32_t AttributeCount() const { return Attributes ? Attributes->Count() : 0; }
  // The first attribute of that name, else the document's EmptyAttribute.
  TXMLAttribute& AttributeOf(std::u16string_view name);

  void AddChild(TXMLElement* element) {
    element->SiblingIndex_ = static_cast<int32_t>(Children.size());
    Children.push_back(element);
  }
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TXMLElement* Child(int32_t index) const { return Children[static_cast<size_t>(index)]; }
  // The first child of that name; with recursive, depth first and pre-order
  // (each child is checked before its own descendants). nullptr on a miss.
  TXMLElement* FindChild(std::u16string_view name, bool recursive) const;

  // True for CDATA nodes.
  virtual bool IsCData() const { return false; }

 protected:
  friend class TXMLUnicode;
  // The writer's hooks, called only while the document saves: they write
  // with the document's writer codec, which exists only then.
  // Writes the element's text after its children; true when it wrote
  // something.
  virtual bool WriteTextContent(TByteSink& stream);
  // Writes the body of a childless element: ">text</name>" or "/>".
  virtual bool WriteLeafBody(TByteSink& stream);

  struct CDataTag {};
  TXMLElement(TXMLUnicode* document, TXMLElement* parent, CDataTag);
};

// A CDATA section held as a child node; Name is "#CDATA", Text.Value its
// content, written as "<![CDATA[" + content + "]]>" unescaped. Content that
// would end the section early or change on reading ("]]>", and "&" before a
// reference) is written as adjacent sections, which the parser joins again.
class TCDATAElement : public TXMLElement {
 public:
  TCDATAElement(TXMLUnicode* document, TXMLElement* parent);
  bool IsCData() const override { return true; }

 protected:
  bool WriteTextContent(TByteSink& stream) override;
  bool WriteLeafBody(TByteSink& stream) override;
};

// Every node of one document, in creation order, owned. Grows by 500 entries
// while the capacity is at most 1000, by half beyond.
class TElementList {
 public:
  TElementList() = default;
  ~TElementList() { Clear(); }
  TElementList(const TElementList&) = delete;
  TElementList& operator=(const TElementList&) = delete;

  // Makes a node in the list's own blocks (far fewer allocations for large
  // documents than one per node).
  template <class T, class... Args>
  T* Emplace(Args&&... args) {
    void* place = Allocate(sizeof(T), alignof(T));
    T* element = new (place) T(std::forward<Args>(args)...);
    Append(element);
    return element;
  }
  // Makes an object that belongs to a node (its attributes) in the same
  // blocks; the node's destruction destroys it.
  template <class T, class... Args>
  T* MakeInBlock(Args&&... args) {
    void* place = Allocate(sizeof(T), alignof(T));
    return new (place) T(std::forward<Args>(args)...);
  }
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  TXMLElement* Item(int32_t index) const { return Items_[static_cast<size_t>(index)]; }
  size_t Capacity() const { return Items_.capacity(); }
  // Frees all nodes (child links do not own, so none is freed twice).
  void Clear();

 private:
  void Append(TXMLElement* element);
  void* Allocate(size_t size, size_t alignment);

  std::vector<TXMLElement*> Items_;
  // Nodes live in blocks: the first inside the list itself (a packet's few
  // nodes need no allocation of their own), then blocks from the heap that
  // double in size up to a bound.
  static constexpr size_t kInlineBlock = 640;
  alignas(std::max_align_t) std::byte Inline_[kInlineBlock];
  std::vector<std::unique_ptr<std::byte[]>> Blocks_;
  std::byte* Block_ = Inline_;
  size_t BlockSize_ = kInlineBlock;
  size_t BlockUsed_ = 0;
};

class TXMLUnicode {
 public:
  TXMLUnicode();
  virtual ~TXMLUnicode();
  TXMLUnicode(const TXMLUnicode&) = delete;
  TXMLUnicode& operator=(const TXMLUnicode&) = delete;

  // --- Settings, kept by Clear. ---
  // Write the XML declaration in front of the root.
  bool WriteDeclaration = true;
  // Used for both reading and writing when set; when null, the reader detects
  // the encoding and the writer uses UTF-8.
  TUnicodeCodecClass CodecClass = nullptr;
  // Write Prefix's bytes, unencoded, in front of everything else.
  bool WritePrefix = false;
  std::string Prefix;
  // Message of the last error caught by SaveToStream or SaveToFile; a
  // successful save does not clear it.
  std::string LastError;
  // Declaration fields, reset by Clear to "xml", "1.0", "UTF-8". Encoding is
  // written as stored, not derived from the codec.
  std::string DeclarationName = "xml";
  std::string Version = "1.0";
  std::string Encoding = "UTF-8";

  // --- Bound for hostile input. ---
  // Most nodes one load may make: every element, CDATA section and attribute
  // that the parser makes counts one. 0, the default, means no bound. A load
  // that would make one more stops there and reports failure: Parse,
  // LoadFromFile, LoadFromStream, LoadFromMemoryStream and LoadFromMemory all
  // give false, and NodeBudgetExceeded() is true until the next load or
  // Clear. What was made up to the bound stays in the document; drop it.
  // Building with OpenElement, WriteValue and SetAttribute is not counted.
  // Each node costs a bounded amount of memory besides its name and text
  // (under 200 bytes on 64-bit systems), and text about twice its bytes, so
  // the budget bounds what a document can make its reader hold. Kept by
  // Clear.
  void SetNodeBudget(int64_t budget) { NodeBudget_ = budget < 0 ? 0 : budget; }
  int64_t NodeBudget() const { return NodeBudget_; }
  bool NodeBudgetExceeded() const;

  // --- Tree state. ---
  // The first element made; the only top-level element that is written.
  TXMLElement* Root() const { return Root_; }
  // The cursor; nullptr when there is none.
  TXMLElement* Current() const { return Current_; }
  // Open elements (OpenElement calls or parsed start tags) not yet closed;
  // may fall below 0 on extra end tags.
  int32_t Depth() const { return Depth_; }
  // Every node made in this document, in creation order.
  const TElementList& Elements() const { return Elements_; }
  // Shared holders given on a miss; callers only read them.
  TXMLText& EmptyText() { return EmptyText_; }
  TXMLAttribute& EmptyAttribute() { return EmptyAttribute_; }

  // Frees every node, resets the cursor, Depth, the declaration fields, the
  // position stack (it could only name freed nodes) and the parser state;
  // keeps the settings and LastError.
  void Clear();

  // --- Building. ---
  // Makes an element under Current (top-level without one) with that text,
  // makes it Current (and Root when there is none); Depth + 1.
  TXMLElement* OpenElement(std::u16string_view name, std::u16string_view text = {});
  // When Depth > 0: Current becomes its parent (nullptr for a top-level
  // element) and Depth - 1; otherwise nothing.
  TXMLUnicode& CloseElement();
  // Makes a leaf under Current with that text and kind (Root when there is
  // none); Current and Depth do not change.
  virtual void WriteValue(std::u16string_view name, std::u16string_view text, uint8_t kind);
  void WriteString(std::u16string_view name, std::u16string_view text);
  virtual void WriteInteger(std::u16string_view name, int32_t value);
  virtual void WriteInt64(std::u16string_view name, int64_t value);
  virtual void WriteCardinal(std::u16string_view name, uint32_t value);
  // "1" or "0".
  virtual void WriteBoolean(std::u16string_view name, bool value);
  virtual void WriteWord(std::u16string_view name, uint16_t value);
  // Adds an attribute to Current (a second call with the same name adds a
  // second one). Needs a current element; does nothing without one.
  void SetAttribute(std::u16string_view name, std::u16string_view value);
  void SetAttributeInteger(std::u16string_view name, int32_t value);

  // --- Navigating and reading. ---
  // Current becomes Root; true when there is a root.
  bool GoToRoot();
  // FindChild on Current; on a hit it becomes Current and the result is
  // true; otherwise nothing changes. Depth does not change.
  bool FindElement(std::u16string_view name, bool recursive);
  // Steps to the first child of that name of Current, or, when Current has
  // that name itself, to its next sibling of that name. On a hit it becomes
  // Current and the result is true; otherwise nothing changes.
  bool NextElement(std::u16string_view name);
  // Text of the first direct child of Current with that name; EmptyText on a
  // miss or without a current element.
  TXMLText& ElementText(std::u16string_view name);
  // First attribute of Current with that name; EmptyAttribute on a miss.
  TXMLAttribute& AttributeOf(std::u16string_view name);
  // Pushes Current (possibly nullptr) on the position stack; Clear empties
  // the stack.
  void PushPosition();
  // Pops into Current; nothing on an empty stack.
  void PopPosition();

  // --- Loading. None of them clears the document first: parsed elements go
  // under Current, or start a new top-level element. Load into a new or
  // cleared document. ---
  // False at once when no file exists; otherwise opens it (denyWrite: a
  // shared lock keeps cooperating writers out meanwhile), parses it, releases
  // it and gives the parser's result. Any error opening or setting up gives
  // false.
  virtual bool LoadFromFile(const std::string& path, bool denyWrite);
  // Copies size bytes from the stream's position (the rest when negative)
  // and parses them. False only when an error escaped (an unknown declared
  // encoding, a stream that raised while read) or the node budget stopped
  // the parse; another failure inside the parse still gives true.
  virtual bool LoadFromStream(AReader& stream, int64_t size = -1);
  // Parses size bytes (the rest when negative) in place from the memory
  // reader's block at its position, then advances the position by that many
  // bytes. Results as LoadFromStream; on false the position stays.
  bool LoadFromMemoryStream(TMemoryReader& stream, int64_t size = -1);
  // Parses size bytes at data; gives true whatever the parse gave, except
  // when the node budget stopped it (false). An error
  // while setting up the reader (an unknown declared encoding, a size above
  // 2 GiB) passes to the caller. A negative size parses nothing: the block's
  // end must be known. The block must stay valid until the next load,
  // ReleaseSource or the document's end.
  bool LoadFromMemory(const void* data, int64_t size);

  // --- Saving. ---
  // Writes the prefix, the declaration line and the root's subtree. True when
  // everything was written; false with LastError set when the sink refused
  // bytes ("Cannot write to file, disk full?") or a codec could not encode.
  bool SaveToStream(TByteSink& stream);
  // Appends the document to out.
  bool SaveToStream(std::string& out);
  // Creates (or replaces) the file and writes the document; false with
  // LastError set when the file cannot be created or written.
  bool SaveToFile(const std::string& path);

  // Clear; then, with another document, copies it through its written form
  // (so the copy holds what the writer produced and the parser read back).
  void Assign(const TXMLUnicode* other);

  // --- Parser and writer primitives. ---
  // Takes the byte source, chooses the codec (CodecClass, or detection over
  // the first up to 1024 bytes, not consumed) and makes the decoding reader.
  // Raises when the declared encoding is unknown (an invalid byte in the
  // sample only ends the sample).
  virtual void SetSource(std::unique_ptr<AReaderEx> source);
  // Frees the byte source and the decoding reader.
  void ReleaseSource();
  // Runs the tolerant parser until the reader's data ends. False without a
  // reader, when reading or decoding raised, on an end tag before any
  // element, or when the node budget is exhausted; true otherwise, whatever
  // the markup.
  bool Parse();

 protected:
  // The writer's one output primitive, called only while SaveToStream runs:
  // encodes text with the writer's codec and writes it; raises
  // std::runtime_error "Cannot write to file, disk full?" on a short write.
  virtual void Emit(TByteSink& stream, std::u16string_view text);

 private:
  friend class TXMLElement;
  friend class TCDATAElement;

  // Makes a node in Elements; the first node made becomes Root.
  template <class T, class... Args>
  T* MakeNode(Args&&... args) {
    T* element = Elements_.Emplace<T>(std::forward<Args>(args)...);
    if (!Root_)
      Root_ = element;
    return element;
  }
  void WriteElement(TByteSink& stream, TXMLElement& element);
  // Writes the start tag; true when children follow (otherwise the element
  // is complete).
  bool WriteStartTag(TByteSink& stream, TXMLElement& element);
  void WriteEscaped(TByteSink& stream, std::u16string_view text);
  void ResetParser();
  // Chooses the codec and makes the decoding reader over source; block is
  // the same source when it is a memory block, which is looked at in place.
  void AttachSource(AReaderEx& source, TMemoryReader* block);
  // Counts one node made by the parser; unwinds the parse at the budget.
  void CountParsedNode();
  void ParsedOpen(std::u16string_view content);
  void ParseAttributes(std::u16string_view text);
  void ParsedClose();
  void ParsedTagEnd(std::u16string_view content);
  // The parser's scanners, one per state; each gives the units it used.
  bool ParseWaitingUnits();
  size_t ScanStep(std::u16string_view in);
  size_t ScanText(std::u16string_view in);
  size_t ScanTagStart(std::u16string_view in);
  size_t ScanTag(std::u16string_view in);
  size_t ScanComment(std::u16string_view in);
  size_t ScanInstruction(std::u16string_view in);
  size_t ScanCData(std::u16string_view in);
  size_t ScanDocType(std::u16string_view in);

  TXMLElement* Root_ = nullptr;
  TXMLElement* Current_ = nullptr;
  int32_t Depth_ = 0;
  int64_t NodeBudget_ = 0;
  TElementList Elements_;
  std::vector<TXMLElement*> Positions_;
  TXMLText EmptyText_;
  TXMLAttribute EmptyAttribute_;

  // Writer state, alive during SaveToStream.
  std::unique_ptr<TCustomUnicodeCodec> WriteCodec_;
  std::string WriteBuffer_;
  int32_t WriteNesting_ = 0;

  // Parser state and source.
  TXMLParserState Parser_;
  std::unique_ptr<AReaderEx> Source_;
  // LoadFromMemory's reader, held in place.
  std::optional<TMemoryReader> MemorySource_;
  std::optional<TUnicodeReader> Reader_;
};
