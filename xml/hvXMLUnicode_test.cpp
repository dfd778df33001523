/*
 * Tests the XML document class through its public calls: value readers on text and attribute
 * holders, building and moving with the cursor, the writer's exact bytes and escaping, the parser
 * on odd, truncated and deeply nested input, and loading from memory, streams and files with
 * encoding detection, node budgets, memory and threads. The helpers Save, Parse and Dump turn a
 * document into bytes, bytes into a document and a tree into a short string. Most tests compare
 * saved bytes or Dump output with a literal. The readers and sinks defined here change how bytes
 * arrive or leave, which plain memory buffers cannot do.
 */
#include "xml/hvXMLUnicode.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text/ovText.h"

namespace {

// The declaration the writer puts first by default, ending in CR LF; it is 40 bytes long, which
// the noop layout check counts into its 61.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Writes the whole document into a string sink and records a test failure if the save reports
// false; the bytes are returned either way so the caller can still compare them.
std::string Save(TXMLUnicode& doc) {
  std::string out;
  EXPECT_TRUE(doc.SaveToStream(out));
  return out;
}

// Parses text (UTF-8 bytes) into a fresh document.
std::unique_ptr<TXMLUnicode> Parse(const std::string& bytes) {
  // The document is built on the heap so it can be returned by pointer; a failed load is flagged
  // by EXPECT, but the partly built document is still returned.
  auto doc = std::make_unique<TXMLUnicode>();
  EXPECT_TRUE(doc->LoadFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())));
  return doc;
}

std::string Utf8(std::u16string_view text) {
  return WideToUtf8(text);
}

// A sink that takes only so many bytes.
class LimitedSink : public TByteSink {
 public:
  // Room_ is the total number of bytes the sink will ever accept, summed over all writes.
  explicit LimitedSink(int64_t room) : Room_(room) {}
  int64_t Write(const void* data, int64_t count) override {
    // Takes at most what room is left and reports the number taken; a short count is how the sink
    // refuses. With room 10, a 40-byte write returns 10 and every later write returns 0.
    int64_t n = std::min(count, Room_);
    Room_ -= n;
    Bytes.append(static_cast<const char*>(data), static_cast<size_t>(n));
    return n;
  }
  // Every accepted byte, in order, so a test can see what reached the sink before it filled.
  std::string Bytes;

 private:
  int64_t Room_;
};

// Puts test files in gtest's temporary directory under a common prefix.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "hvXML_" + name;
}

// Opens the file in binary mode so CR LF pairs come back unchanged for exact comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// name[attr=value,...]{text}(children)
std::string Dump(const TXMLElement& e) {
  // Each attribute is followed by a comma and each child by a space, so expected strings carry
  // those trailing separators, e.g. a[x=1,](b ). The bracket part appears whenever the attribute
  // list exists, the text and child parts only when non-empty, and children are rendered by
  // recursion.
  std::string s = Utf8(e.Name);
  if (e.Attributes) {
    s += "[";
    for (auto& a : e.Attributes->Items)
      s += Utf8(a->Name) + "=" + Utf8(a->Value) + ",";
    s += "]";
  }
  if (!e.Text.Value.empty())
    s += "{" + Utf8(e.Text.Value) + "}";
  if (!e.Children.empty()) {
    s += "(";
    for (auto* c : e.Children)
      s += Dump(*c) + " ";
    s += ")";
  }
  return s;
}

// ---------------------------------------------------------------------------
// Text holders

TEST(XMLText, AsIntegerReadsDecimalHexAndFallsBack) {
  // The expected values show the order of attempts: trim, read as decimal, else read as hex with
  // or without a 0x or $ prefix, else return the default. For example 12abc is not decimal but
  // reads as hex 0x12ABC = 65536 + 2*4096 + 10*256 + 11*16 + 12 = 76476. 2147483648 overflows
  // int32 as decimal and, as ten hex digits, overflows too, so it gives 7. Inner blanks, a bare 0x
  // and non-ASCII digits also give the default.
  struct Case {
    std::u16string text;
    int32_t expected;
  } cases[] = {
      {u" 12 ", 12},
      {u"0x1F", 31},
      {u"$1F", 31},
      {u"1F", 31},
      {u"12abc", 76476},
      {u"abcz", 7},
      {u"-5", -5},
      {u"+5", 5},
      {u"", 7},
      {u"$FFFFFFFF", -1},
      {u"ff", 255},
      {u"2147483647", 2147483647},
      {u"2147483648", 7},
      {u"-2147483648", INT32_MIN},
      {u"\t\r\n42\n", 42},
      {u"1 2", 7},
      {u"$123456789", 7},
      {u"0x", 7},
      {u"\u0661", 7},
  };
  // Each case gets a fresh holder because reading changes the stored value, as the check after the
  // loop shows.
  for (const Case& c : cases) {
    TXMLText text;
    text.Value = c.text;
    EXPECT_EQ(text.AsInteger(7), c.expected) << Utf8(c.text);
  }
  // AsInteger trims the stored Value in place, not just a copy of it.
  TXMLText stored;
  stored.Value = u" 12 ";
  stored.AsInteger(0);
  EXPECT_EQ(stored.Value, u"12");
}

// AsString gives the default only for an all-white-space value and otherwise keeps the blanks.
// AsBoolean reads exactly 1 as true; any other non-empty value, even yes, true or one with a
// leading blank, reads as false, and only an empty value gives the default.
TEST(XMLText, AsStringAndAsBooleanDoNotTrim) {
  TXMLText t;
  t.Value = u"  a  ";
  EXPECT_EQ(t.AsString(u"d"), u"  a  ");
  t.Value = u" \t\r\n";
  EXPECT_EQ(t.AsString(u"d"), u"d");
  struct {
    std::u16string text;
    bool def;
    bool expected;
  } cases[] = {{u"1", false, true},  {u"0", true, false},    {u"yes", true, false},
               {u" 1", true, false}, {u"true", true, false}, {u"", true, true},
               {u"", false, false}};
  for (const auto& c : cases) {
    t.Value = c.text;
    EXPECT_EQ(t.AsBoolean(c.def), c.expected) << Utf8(c.text);
  }
}

// Attributes are not trimmed the way text is, so 12 with a trailing blank fails both decimal and
// hex and returns the default, while 1F still reads as hex 31. A single blank counts as a value
// for AsString.
TEST(XMLAttribute, ReadsUntrimmedValues) {
  TXMLAttribute a;
  EXPECT_EQ(a.AsString(u"d"), u"d");
  EXPECT_EQ(a.AsInteger(9), 9);
  a.Value = u"12 ";
  EXPECT_EQ(a.AsInteger(9), 9);
  a.Value = u"1F";
  EXPECT_EQ(a.AsInteger(9), 31);
  a.Value.assign(1, u' ');  // one blank
  EXPECT_EQ(a.AsString(u"d"), u" ");
}

// ---------------------------------------------------------------------------
// Document and cursor

TEST(XMLDocument, MissingChildrenAndAttributesGiveDefaults) {
  // With no current element, and for any missing child or attribute, lookups return the document's
  // shared empty holders. So the caller's default comes back, and the holder can be identified by
  // its address.
  TXMLUnicode doc;
  EXPECT_EQ(doc.ElementText(u"x").AsString(u"x"), u"x");  // no current element
  doc.OpenElement(u"root");
  TXMLText& missing = doc.ElementText(u"nothing");
  EXPECT_EQ(missing.AsString(u"x"), u"x");
  EXPECT_EQ(missing.AsInteger(7), 7);
  EXPECT_TRUE(missing.AsBoolean(true));
  EXPECT_EQ(&missing, &doc.EmptyText());
  EXPECT_EQ(missing.Value, u"");
  EXPECT_EQ(doc.AttributeOf(u"nothing").AsInteger(3), 3);
  EXPECT_EQ(&doc.AttributeOf(u"nothing"), &doc.EmptyAttribute());
}

TEST(XMLDocument, BuildsWithTheCursorAndKeepsRootFirst) {
  TXMLUnicode doc;
  // CloseElement returns the document so calls can be chained; at depth 0 it changes nothing.
  EXPECT_EQ(&doc.CloseElement(), &doc);  // Depth 0: nothing
  EXPECT_EQ(doc.Depth(), 0);
  TXMLElement* root = doc.OpenElement(u"config");
  // Each Write call adds a child to the current element without moving the cursor, so depth is
  // still 1 after five of them.
  doc.WriteInteger(u"agentport", 161);
  doc.WriteBoolean(u"flag", true);
  doc.WriteCardinal(u"big", 4294967295u);
  doc.WriteInt64(u"huge", INT64_MIN);
  doc.WriteWord(u"word", 65535);
  EXPECT_EQ(doc.Depth(), 1);
  EXPECT_EQ(doc.Current(), root);
  EXPECT_EQ(root->ChildCount(), 5);
  // Kind records how a child was written: 1 for the integer writer and 2 for the boolean writer,
  // which stores 1 for true.
  EXPECT_EQ(root->Child(0)->Kind, 1);
  EXPECT_EQ(root->Child(1)->Kind, 2);
  EXPECT_EQ(root->Child(1)->Text.Value, u"1");
  // The unsigned and 64-bit writers keep their full ranges: 4294967295 does not turn negative and
  // INT64_MIN is written in full.
  EXPECT_EQ(root->Child(2)->Text.Value, u"4294967295");
  EXPECT_EQ(root->Child(3)->Text.Value, u"-9223372036854775808");
  doc.CloseElement();
  EXPECT_EQ(doc.Current(), nullptr);
  EXPECT_EQ(doc.Depth(), 0);
  // A second top-level element is kept but never written.
  doc.OpenElement(u"other");
  EXPECT_EQ(doc.Root(), root);
  // The count of 7 is config, its five children and other. The element list keeps every node,
  // while Root stays the first top-level element and only that one is written.
  EXPECT_EQ(doc.Elements().Count(), 7);
  EXPECT_EQ(Save(doc).find("other"), std::string::npos);
  // GoToRoot moves the cursor back to the first top-level element, even with other open.
  EXPECT_TRUE(doc.GoToRoot());
  EXPECT_EQ(doc.Current(), root);
}

TEST(XMLDocument, FindElementSearchesDirectOrDepthFirst) {
  // The tree puts a deep b inside a before the direct child b, so the two search modes give
  // different answers.
  auto doc = Parse("<r><a><b>deep</b></a><c/><b>direct</b></r>");
  doc->GoToRoot();
  // Each search moves the cursor, so the start is pushed before each search and restored after it.
  doc->PushPosition();
  // With false only the current element's direct children are searched, finding the b that reads
  // direct.
  EXPECT_TRUE(doc->FindElement(u"b", false));
  EXPECT_EQ(doc->Current()->Text.Value, u"direct");
  doc->PopPosition();
  doc->PushPosition();
  // With true the search is depth-first, so the b nested in a is found first.
  EXPECT_TRUE(doc->FindElement(u"b", true));
  EXPECT_EQ(doc->Current()->Text.Value, u"deep");
  doc->PopPosition();
  TXMLElement* before = doc->Current();
  EXPECT_FALSE(doc->FindElement(u"zz", true));
  EXPECT_EQ(doc->Current(), before);
  // Both pushes were already popped, so this pop finds an empty stack.
  doc->PopPosition();  // empty stack: nothing
  EXPECT_EQ(doc->Current(), before);
}

TEST(XMLDocument, NextElementWalksRepeatedChildren) {
  auto doc = Parse("<r><list><target>1</target><other/><target>3</target></list></r>");
  ASSERT_TRUE(doc->FindElement(u"list", false));
  // From list, the first call goes down into its children and takes the first target; later calls
  // take the next sibling named target and skip other.
  EXPECT_TRUE(doc->NextElement(u"target"));
  EXPECT_EQ(doc->Current()->Text.Value, u"1");
  EXPECT_TRUE(doc->NextElement(u"target"));
  EXPECT_EQ(doc->Current()->Text.Value, u"3");
  // Past the last match the call fails and the cursor stays on that match, which lets a while loop
  // over NextElement end cleanly.
  EXPECT_FALSE(doc->NextElement(u"target"));
  EXPECT_EQ(doc->Current()->Text.Value, u"3");

  auto single = Parse("<target/>");
  EXPECT_FALSE(single->NextElement(u"target"));  // the root has no siblings
}

TEST(XMLDocument, NextElementWalksManySiblingsInOrder) {
  // The 3000 targets alternate with another element, so each step skips a sibling; a parse leaves
  // the cursor on r, so the first call enters r's children.
  std::string text = "<r>";
  for (int i = 0; i < 3000; ++i)
    text += "<t>" + std::to_string(i) + "</t><o/>";
  text += "</r>";
  auto doc = Parse(text);
  int seen = 0;
  while (doc->NextElement(u"t")) {
    ASSERT_EQ(doc->Current()->Text.AsInteger(-1), seen);
    ++seen;
  }
  EXPECT_EQ(seen, 3000);
}

TEST(XMLDocument, AttributesKeepDuplicatesAndNamesStayExact) {
  TXMLUnicode doc;
  doc.OpenElement(u"e");
  // Setting a name twice adds a second attribute instead of replacing the first. Lookup returns
  // the first one and compares names case-sensitively, and the writer emits both.
  doc.SetAttribute(u"a", u"1");
  doc.SetAttribute(u"a", u"2");
  doc.SetAttributeInteger(u"n", -3);
  EXPECT_EQ(doc.AttributeOf(u"a").Value, u"1");
  EXPECT_EQ(doc.AttributeOf(u"A").Value, u"");
  EXPECT_EQ(Save(doc), kDecl + "<e a=\"1\" a=\"2\" n=\"-3\"/>");
  // A lone surrogate cannot pass through 8-bit text in an element name; it
  // stays as it is in an attribute name.
  std::u16string odd = u"x";
  odd.push_back(char16_t(0xD800));
  TXMLElement* e = doc.OpenElement(odd);
  EXPECT_EQ(e->Name, u"x\uFFFD");
  doc.SetAttribute(odd, u"v");
  EXPECT_EQ(e->Attributes->Item(0).Name, odd);
}

TEST(XMLDocument, ElementListGrowsInLargeSteps) {
  // The element list starts with room for 500. After 1001 elements (the root plus 1000) the
  // capacity is 1500, and after 1501 it is 2250, half as much again.
  TXMLUnicode doc;
  doc.OpenElement(u"r");
  EXPECT_EQ(doc.Elements().Capacity(), 500u);
  for (int i = 0; i < 1000; ++i)
    doc.WriteString(u"v", u"");
  EXPECT_EQ(doc.Elements().Capacity(), 1500u);
  for (int i = 0; i < 500; ++i)
    doc.WriteString(u"v", u"");
  EXPECT_EQ(doc.Elements().Capacity(), 2250u);
}

TEST(XMLDocument, ClearResetsTreeAndDeclarationButKeepsSettings) {
  TXMLUnicode doc;
  // Clear drops the tree and resets Encoding to UTF-8, but WriteDeclaration, a caller setting,
  // survives.
  doc.WriteDeclaration = false;
  doc.Encoding = "ISO-8859-1";
  doc.OpenElement(u"a");
  doc.Clear();
  EXPECT_EQ(doc.Root(), nullptr);
  EXPECT_EQ(doc.Current(), nullptr);
  EXPECT_EQ(doc.Elements().Count(), 0);
  EXPECT_EQ(doc.Encoding, "UTF-8");
  EXPECT_FALSE(doc.WriteDeclaration);
}

TEST(XMLDocument, ClearEmptiesThePositionStack) {
  TXMLUnicode doc;
  doc.OpenElement(u"gone");
  // Two positions are pushed, so two pops are needed to show the whole stack went, not just one
  // entry.
  doc.PushPosition();
  doc.OpenElement(u"also gone");
  doc.PushPosition();
  doc.Clear();
  // The pushed positions named freed nodes; popping must not hand them back.
  TXMLElement* fresh = doc.OpenElement(u"fresh");
  doc.PopPosition();
  EXPECT_EQ(doc.Current(), fresh);
  doc.PopPosition();
  EXPECT_EQ(doc.Current(), fresh);
}

// Whether Emit can be called from outside the document and its elements.
template <class D>
constexpr bool kCanEmit = requires(D& d, TByteSink& sink) {
  d.Emit(sink, u"");
};
template <class E>
constexpr bool kCanWriteText = requires(E& e, TByteSink& sink) {
  e.WriteTextContent(sink);
};
template <class E>
constexpr bool kCanWriteLeaf = requires(E& e, TByteSink& sink) {
  e.WriteLeafBody(sink);
};

TEST(XMLDocument, WriterPrimitivesAreNotPartOfThePublicInterface) {
  // They write with the codec that exists only while a save runs.
  EXPECT_FALSE(kCanEmit<TXMLUnicode>);
  EXPECT_FALSE(kCanWriteText<TXMLElement>);
  EXPECT_FALSE(kCanWriteLeaf<TXMLElement>);
  EXPECT_FALSE(kCanWriteText<TCDATAElement>);
  EXPECT_FALSE(kCanWriteLeaf<TCDATAElement>);
}

TEST(XMLDocument, AssignCopiesThroughTheWrittenForm) {
  TXMLUnicode source;
  // Assign goes through the written form. The copy's root text is the three line breaks the writer
  // put around packet's two children, and the integer child comes back with Kind 0 instead of the
  // 1 the integer writer gave it.
  source.OpenElement(u"packet");
  source.SetAttribute(u"type", u"status");
  source.WriteInteger(u"value", 42);
  source.OpenElement(u"unwritten");
  TXMLUnicode copy;
  // The copy already holds a tree; Assign replaces it and leaves the cursor on the new root.
  copy.OpenElement(u"old");
  copy.Assign(&source);
  ASSERT_NE(copy.Root(), nullptr);
  EXPECT_EQ(copy.Root()->Name, u"packet");
  EXPECT_EQ(copy.Current(), copy.Root());
  EXPECT_EQ(copy.Root()->Text.Value, u"\r\n\r\n\r\n");  // the writer's line breaks
  EXPECT_EQ(copy.Root()->Child(0)->Kind, 0);
  EXPECT_EQ(copy.AttributeOf(u"type").Value, u"status");
  // Assigning from null clears the copy.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Root(), nullptr);
}

// ---------------------------------------------------------------------------
// Writer

TEST(XMLWriter, WritesTheDocumentedLayouts) {
  TXMLUnicode packet;
  // An element with children but no text gets CR LF after its start tag and after each child. In
  // the next case the element has text, so children are written inline, followed by the text, and
  // no line breaks are added.
  packet.OpenElement(u"packet");
  packet.SetAttribute(u"type", u"status");
  packet.WriteInteger(u"value", 42);
  packet.CloseElement();
  EXPECT_EQ(Save(packet), kDecl + "<packet type=\"status\">\r\n<value>42</value>\r\n</packet>");

  TXMLUnicode withText;
  // OpenElement's second argument becomes the element's text.
  withText.OpenElement(u"packet", u"x");
  withText.SetAttribute(u"type", u"status");
  withText.WriteInteger(u"value", 42);
  EXPECT_EQ(Save(withText), kDecl + "<packet type=\"status\"><value>42</value>x</packet>");

  TXMLUnicode noop;
  noop.OpenElement(u"packet");
  noop.SetAttribute(u"type", u"noop");
  std::string body = Save(noop);
  EXPECT_EQ(body, kDecl + "<packet type=\"noop\"/>");
  // 61 bytes are the 40 of the declaration plus the 21 of the empty-element tag with its
  // attribute.
  EXPECT_EQ(body.size(), 61u);

  TXMLUnicode empty;
  // An empty document still gets the declaration, unless WriteDeclaration is off.
  EXPECT_EQ(Save(empty), kDecl);
  empty.WriteDeclaration = false;
  EXPECT_EQ(Save(empty), "");

  TXMLUnicode prefixed;
  // With WritePrefix on, the Prefix bytes go out before the declaration; DeclarationName and
  // Version replace the parts of the declaration they name.
  prefixed.WritePrefix = true;
  prefixed.Prefix = "\xEF\xBB\xBF";
  prefixed.DeclarationName = "xml";
  prefixed.Version = "1.1";
  prefixed.OpenElement(u"a", u"t");
  EXPECT_EQ(Save(prefixed), "\xEF\xBB\xBF<?xml version=\"1.1\" encoding=\"UTF-8\"?>\r\n<a>t</a>");
}

TEST(XMLWriter, WritesTheConfigurationFileByteForByte) {
  // Each element that holds children opens and closes on its own line, while leaf elements stay on
  // one line, even when nested three deep.
  TXMLUnicode doc;
  doc.OpenElement(u"config");
  doc.WriteInteger(u"agentport", 161);
  doc.OpenElement(u"alerts");
  doc.OpenElement(u"target");
  doc.WriteString(u"host", u"localhost");
  doc.WriteInteger(u"port", 162);
  doc.CloseElement();
  doc.CloseElement();
  doc.CloseElement();
  EXPECT_EQ(Save(doc), kDecl +
                           "<config>\r\n<agentport>161</agentport>\r\n<alerts>\r\n<target>\r\n"
                           "<host>localhost</host>\r\n<port>162</port>\r\n</target>\r\n"
                           "</alerts>\r\n</config>");
}

TEST(XMLWriter, EscapesTextAndValuesButNotNames) {
  // Element names go out as given. Text escapes <, >, & and the apostrophe, attribute values
  // escape the double quote, and an existing &amp; in text is escaped again. Tabs and CR LF in
  // text pass through unchanged.
  TXMLUnicode doc;
  doc.WriteDeclaration = false;
  doc.OpenElement(u"r");
  doc.SetAttribute(u"v", u"x\"y");
  doc.WriteString(u"t", u"a<b & 'c'");
  doc.WriteString(u"u", u"&amp;");
  doc.WriteString(u"w", u"tab\there\r\n>");
  EXPECT_EQ(Save(doc),
            "<r v=\"x&quot;y\">\r\n<t>a&lt;b &amp; &apos;c&apos;</t>\r\n<u>&amp;amp;</u>\r\n"
            "<w>tab\there\r\n&gt;</w>\r\n</r>");
}

TEST(XMLWriter, WhitespaceTextKeepsChildrenOnOneLine) {
  // The parser keeps the blank runs as a's text, so the writer treats a as an element with text: b
  // goes inline, then the text gathered from both runs, and no CR LF is added.
  auto doc = Parse("<a>\n <b/>\n</a>");
  doc->WriteDeclaration = false;
  EXPECT_EQ(Save(*doc), "<a><b/>\n \n</a>");  // white space counts as text
}

TEST(XMLWriter, WritesCDataNodesUnescapedOnTheirOwnLine) {
  auto doc = Parse("<a><![CDATA[a&lt;b]]></a>");  // entities decode inside sections
  doc->WriteDeclaration = false;
  // The decoded content goes out raw inside a section, with CR LF before and after it, even though
  // the parent has no other children.
  EXPECT_EQ(Save(*doc), "<a>\r\n<![CDATA[a<b]]>\r\n</a>");
}

TEST(XMLWriter, SplitsSectionsSoThatTheyReadBackUnchanged) {
  // Content holding the section's terminator, or an "&" that would start a
  // reference on reading, goes out as adjacent sections that read back as
  // one node. (References inside sections are decoded, so the inputs can
  // make such content.)
  const std::pair<std::string, std::u16string> cases[] = {
      {"x]]&gt;y", u"x]]>y"},         {"]]]&gt;", u"]]]>"},
      {"]]&gt;]]&gt;", u"]]>]]>"},    {"a&amp;amp;b&amp;#65;&amp;", u"a&amp;b&#65;&"},
      {"&amp;lt;]]&gt;", u"&lt;]]>"},
  };
  for (const auto& [section, content] : cases) {
    // Each case parses to one CDATA child, then is saved and parsed again; however the writer
    // split the section, the reread tree must still hold exactly one CDATA child with the same
    // content.
    auto doc = Parse("<a><![CDATA[" + section + "]]></a>");
    ASSERT_EQ(doc->Root()->ChildCount(), 1) << section;
    ASSERT_EQ(doc->Root()->Child(0)->Text.Value, content) << section;
    auto reread = Parse(Save(*doc));
    ASSERT_EQ(reread->Root()->ChildCount(), 1) << section;
    EXPECT_TRUE(reread->Root()->Child(0)->IsCData()) << section;
    EXPECT_EQ(reread->Root()->Child(0)->Text.Value, content) << section;
  }

  // Separate sections next to each other stay separate.
  auto doc = Parse("<a>t<![CDATA[x]]><!----><![CDATA[y]]></a>");
  doc->WriteDeclaration = false;
  // Comments are dropped on reading, so the empty comment in the output comes from the writer. It
  // keeps the two sections apart, so the reread tree has two CDATA nodes, not one merged node.
  EXPECT_EQ(Save(*doc), "<a><![CDATA[x]]><!----><![CDATA[y]]>t</a>");
  EXPECT_EQ(Dump(*Parse(Save(*doc))->Root()), "a{t}(#CDATA{x} #CDATA{y} )");
}

TEST(XMLWriter, EncodesCharactersBeyondTheBasicPlaneAsOneSequence) {
  TXMLUnicode doc;
  doc.WriteDeclaration = false;
  doc.OpenElement(u"a", u"\U0001F600");
  // A character outside the basic plane is held as a surrogate pair and must come out as a single
  // four-byte UTF-8 sequence.
  EXPECT_EQ(Save(doc), "<a>\xF0\x9F\x98\x80</a>");
}

TEST(XMLWriter, ReportsASinkThatRefusesBytes) {
  TXMLUnicode doc;
  doc.OpenElement(u"a", u"text");
  // Ten bytes of room cut the declaration short. The save fails and sets LastError, and the bytes
  // already written are not taken back.
  LimitedSink sink(10);
  EXPECT_FALSE(doc.SaveToStream(sink));
  EXPECT_EQ(doc.LastError, "Cannot write to file, disk full?");
  EXPECT_EQ(sink.Bytes, "<?xml vers");  // what was written stays
  // A later success keeps the message.
  std::string out;
  EXPECT_TRUE(doc.SaveToStream(out));
  EXPECT_EQ(doc.LastError, "Cannot write to file, disk full?");
}

TEST(XMLWriter, StopsOnACharacterTheCodecCannotEncode) {
  TXMLUnicode doc;
  // With the Latin-1 codec and a matching Encoding, e-acute fits in one byte. The euro sign added
  // next has no Latin-1 form, so that save fails and LastError names the code point in $-prefixed
  // hex.
  doc.CodecClass = CodecClassOf<TISO8859_1Codec>();
  doc.Encoding = "ISO-8859-1";
  doc.OpenElement(u"a", u"\u00E9");
  std::string out;
  EXPECT_TRUE(doc.SaveToStream(out));
  EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>\xE9</a>");
  doc.WriteString(u"b", u"\u20AC");
  out.clear();
  EXPECT_FALSE(doc.SaveToStream(out));
  EXPECT_EQ(doc.LastError, "Unicode code point $20AC has no equivalent in ISO-8859-1");
}

// ---------------------------------------------------------------------------
// Parser

TEST(XMLParser, ReadsElementsTextAndAttributes) {
  // Entity references in attribute values are decoded. After a parse, Depth is back to 0 and the
  // cursor is on the root, so ElementText can look up children at once.
  auto doc = Parse("<a b=\"1\" c=\"x&amp;y\"/>");
  TXMLElement* a = doc->Root();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name, u"a");
  ASSERT_EQ(a->AttributeCount(), 2);
  EXPECT_EQ(a->AttributeOf(u"b").Value, u"1");
  EXPECT_EQ(a->AttributeOf(u"c").Value, u"x&y");
  EXPECT_EQ(doc->Depth(), 0);

  auto config = Parse("<config>\r\n<agentport>161</agentport>\r\n</config>");
  EXPECT_EQ(config->Current(), config->Root());
  // The line breaks between children are kept as the root's text.
  EXPECT_EQ(config->Root()->Text.Value, u"\r\n\r\n");
  EXPECT_EQ(config->ElementText(u"agentport").AsInteger(0), 161);
}

// name becomes the suffix of each test's name through the name generator given to the
// instantiation.
struct ParseCase {
  const char* name;
  std::string input;
  std::string tree;  // the tree as Dump writes it
};

class XMLParserCases : public ::testing::TestWithParam<ParseCase> {};

// Gives one byte per read, so that no tag lies whole in a decoded block and
// the parser goes character by character.
class TrickleReader : public TMemoryReader {
 public:
  using TMemoryReader::TMemoryReader;
  int64_t Read(void* buffer, int64_t count) override {
    // Hands out one byte per call, whatever count is asked for.
    return TMemoryReader::Read(buffer, count > 1 ? 1 : count);
  }
  int64_t Peek(void* buffer, int64_t count) override {
    // Peek reads ahead in full and then moves back by the number of bytes it got, so peeking
    // leaves the position unchanged; only Read is limited.
    int64_t got = TMemoryReader::Read(buffer, count);
    if (got > 0)
      SetPosition(GetPosition() - got);
    return got;
  }
};

TEST_P(XMLParserCases, BuildsTheTree) {
  // Each case is parsed twice, from a whole memory buffer and through TrickleReader, and both
  // trees must Dump the same, so the result must not depend on how the input is split.
  auto doc = Parse(GetParam().input);
  ASSERT_NE(doc->Root(), nullptr);
  EXPECT_EQ(Dump(*doc->Root()), GetParam().tree);

  const std::string& input = GetParam().input;
  TXMLUnicode trickled;
  trickled.SetSource(
      std::make_unique<TrickleReader>(input.data(), static_cast<int32_t>(input.size())));
  EXPECT_TRUE(trickled.Parse());
  ASSERT_NE(trickled.Root(), nullptr);
  EXPECT_EQ(Dump(*trickled.Root()), GetParam().tree);
}

// Inputs the parser accepts instead of rejecting. The expected trees show what is dropped
// (comments, processing instructions, DOCTYPE with its internal subset, text outside the root, and
// every attribute of a tag holding x with no =). They also show how odd tags fall back, that a
// markup declaration becomes an element named !ELEMENT, and that numeric references decode while
// &#0; and unknown names stay literal.
INSTANTIATE_TEST_SUITE_P(
    Tolerance, XMLParserCases,
    ::testing::Values(
        ParseCase{"single_quotes", "<a b='1' c='x\"y' d=\"it's\">", "a[b=1,c=x\"y,d=it's,]"},
        ParseCase{"gt_in_quotes", "<a b=\"x>y\">t</a>", "a[b=x>y,]{t}"},
        ParseCase{"gt_in_single_quotes", "<a b='x>y' c='&lt;'>t</a>", "a[b=x>y,c=<,]{t}"},
        ParseCase{"comment_dropped", "<a>x<!-- note -->y</a>", "a{xy}"},
        ParseCase{"comment_after_number", "<c><p>161<!-- SNMP --></p></c>", "c(p{161} )"},
        ParseCase{"cdata", "<a><![CDATA[1 &amp; <2>]]></a>", "a(#CDATA{1 & <2>} )"},
        ParseCase{"cdata_extra_bracket", "<a><![CDATA[x]]]></a>", "a(#CDATA{x]} )"},
        ParseCase{"cdata_many_brackets", "<a><![CDATA[]]]]>t</a>", "a{t}(#CDATA{]]} )"},
        ParseCase{"cdata_broken_terminator", "<a><![CDATA[]]x]>]]></a>", "a(#CDATA{]]x]>} )"},
        ParseCase{"comment_extra_dash", "<a>x<!-- a --->y</a>", "a{xy}"},
        ParseCase{"comment_dashes", "<a><!------>t</a>", "a{t}"},
        ParseCase{"comment_with_markup", "<a><!-- <b x='1'> ]]> --><c/></a>", "a(c )"},
        ParseCase{"declaration_and_pi", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><?pi x?></a>",
                  "a"},
        ParseCase{"doctype", "<!DOCTYPE config><config/>", "config"},
        ParseCase{"doctype_external_id",
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" 'x.dtd'><html/>", "html"},
        ParseCase{"doctype_internal_subset",
                  "<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ATTLIST r a CDATA \"x>y]\">\n"
                  "<!-- it's ] > -->\n<!ENTITY e '<v>'>\n]>\n<r a=\"1\"><b/></r>",
                  "r[a=1,](b )"},
        ParseCase{"mismatched_end", "<a></b><c/>", "a(c )"},
        ParseCase{"tab_after_name", "<a\tb=\"1\">", "a[b=1,]"},
        ParseCase{"line_break_after_name", "<svg\r\nviewBox=\"0 0 1 1\"/>",
                  "svg[viewBox=0 0 1 1,]"},
        ParseCase{"blanks_around_equals", "<a x = \"1\"\r\n\ty\t=\t'2'\n/>", "a[x=1,y=2,]"},
        ParseCase{"blanks_in_end_tags", "<a\n><b\t/></a\r\n>", "a(b )"},
        ParseCase{"newline_between_attributes", "<a x=\"1\"\n y=\"2\"/>", "a[x=1,y=2,]"},
        ParseCase{"instruction_holding_markup", "<a><?pi x='>' <b>?>t<?pi ?\?>u</a>", "a{tu}"},
        ParseCase{"markup_after_blanks_is_no_name", "<a>< !--x/>< ?y/><b/></a>", "a(b )"},
        ParseCase{"question_mark_in_name", "<a? b=\"1\">t</a?>", "a?[b=1,]{t}"},
        ParseCase{"quote_ends_a_name", "<a\"b c\"/><d'e'>t</d>", "a(d{t} )"},
        ParseCase{"slash_ends_a_name", "<a/\r\nb>t</a/>", "a{t}"},
        ParseCase{"duplicate_attributes", "<a x=\"1\" x=\"2\"/>", "a[x=1,x=2,]"},
        ParseCase{"short_attribute_dropped", "<a x\"\" y=\"2\"/>", "a"},
        ParseCase{"markup_declaration", "<a><!ELEMENT a ANY><b/></a>", "a(!ELEMENT(b ) )"},
        ParseCase{"text_before_root_dropped", "junk<a>t</a>tail", "a{t}"},
        ParseCase{"text_after_root_dropped", "<a>t</a>\r\nu<!---->\r\n<?pi?>", "a{t}"},
        ParseCase{"cdata_split_by_the_writer", "<a><![CDATA[x]]]]><![CDATA[>y]]></a>",
                  "a(#CDATA{x]]>y} )"},
        ParseCase{"cdata_sections_apart", "<a><![CDATA[x]]><!----><![CDATA[y]]>t<![CDATA[z]]></a>",
                  "a{t}(#CDATA{x} #CDATA{y} #CDATA{z} )"},
        ParseCase{"references", "<a v=\"&#65;&lt;\">&#x1F600;&#0;&bogus;</a>",
                  "a[v=A<,]{\xF0\x9F\x98\x80&#0;&bogus;}"}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

TEST(XMLParser, ExtraEndTagsStayAtTheRoot) {
  // Each extra end tag lowers Depth below zero, so two extras give -2, but the cursor never climbs
  // past the root.
  auto doc = Parse("<a><b/></a></a></a>");
  EXPECT_EQ(doc->Depth(), -2);
  EXPECT_EQ(doc->Current(), doc->Root());

  auto blanks = Parse("<a><b><   ></x>");
  // "<   >" raised Depth without an element; "</x>" then left "b".
  EXPECT_EQ(blanks->Current()->Name, u"a");
  // Depth is 2 for a and b, rises to 3 at the blank tag and drops back to 2 at </x>; only a and b
  // became elements.
  EXPECT_EQ(blanks->Depth(), 2);
  EXPECT_EQ(blanks->Elements().Count(), 2);
}

TEST(XMLParser, AnEndTagBeforeAnyElementFails) {
  // An end tag with nothing open fails the parse and builds no root, even though a valid element
  // follows it.
  TXMLUnicode doc;
  std::string text = "</a><b/>";
  doc.SetSource(std::make_unique<TMemoryReader>(text.data(), static_cast<int32_t>(text.size())));
  EXPECT_FALSE(doc.Parse());
  EXPECT_EQ(doc.Root(), nullptr);
}

TEST(XMLParser, StateSurvivesATruncatedText) {
  TXMLUnicode doc;
  std::string part1 = "<a><b x=\"1";
  std::string part2 = "\">t</b></a>";
  // The first load stops inside an attribute value. The parser keeps its state, so the second load
  // carries on with the same tag and finishes the tree.
  EXPECT_TRUE(doc.LoadFromMemory(part1.data(), static_cast<int64_t>(part1.size())));
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_EQ(doc.Root()->ChildCount(), 0);  // the open tag was not processed
  EXPECT_TRUE(doc.LoadFromMemory(part2.data(), static_cast<int64_t>(part2.size())));
  EXPECT_EQ(Dump(*doc.Root()), "a(b[x=1,]{t} )");
}

TEST(XMLParser, DecodingErrorsKeepWhatWasBuilt) {
  TXMLUnicode doc;
  // An undecodable byte after b ends the parse with false, but a and its child b, read before that
  // byte, stay in the tree.
  std::string text = "<a><b/>\xFF</a>";
  doc.SetSource(std::make_unique<TMemoryReader>(text.data(), static_cast<int32_t>(text.size())));
  EXPECT_FALSE(doc.Parse());
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_EQ(doc.Root()->ChildCount(), 1);
}

TEST(XMLParser, DropsAnIncompleteSequenceAtTheEnd) {
  // A single byte too (once read forever, waiting for room).
  for (std::string text :
       {std::string("\xEF\x99"), std::string("<a>x</a><b>\xE2\x82"), std::string("\xC3")}) {
    // Each input ends partway through a multi-byte sequence; the leftover bytes are dropped and
    // the parse still reports success.
    TXMLUnicode doc;
    doc.SetSource(std::make_unique<TMemoryReader>(text.data(), static_cast<int32_t>(text.size())));
    EXPECT_TRUE(doc.Parse()) << text;
  }
}

TEST(XMLParser, ReadsLargeDocumentsAcrossBufferBoundaries) {
  std::string text = "<r>";
  // 20000 items, each with two-byte characters, make the input long enough that some tags and
  // characters fall across the reader's buffer edges.
  for (int i = 0; i < 20000; ++i) {
    text +=
        "<item n=\"" + std::to_string(i) + "\">\xC3\xA9t\xC3\xA9 " + std::to_string(i) + "</item>";
  }
  text += "</r>";
  auto doc = Parse(text);
  ASSERT_EQ(doc->Root()->ChildCount(), 20000);
  EXPECT_EQ(doc->Root()->Child(19999)->Text.Value, u"\u00E9t\u00E9 19999");
  EXPECT_EQ(doc->Root()->Child(12345)->AttributeOf(u"n").Value, u"12345");
}

TEST(XMLParser, HandlesNestingDeeperThanTheCallStack) {
  // With 200000 levels, parsing, the depth-first search, saving and Assign each have to walk the
  // tree without one call frame per level.
  const int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += "<a>";
  text += "<b/>";
  for (int i = 0; i < depth; ++i)
    text += "</a>";
  auto doc = Parse(text);
  EXPECT_EQ(doc->Depth(), 0);
  EXPECT_TRUE(doc->FindElement(u"b", true));
  doc->WriteDeclaration = false;
  std::string out = Save(*doc);
  // Each a holds a child and no text, so the writer adds CR LF after its start tag and after its
  // child: 4 bytes per level more than the input has.
  EXPECT_EQ(out.size(), text.size() + 4 * static_cast<size_t>(depth));  // two line breaks each
  TXMLUnicode copy;
  copy.Assign(doc.get());
  // depth + 1 is every a plus b.
  EXPECT_EQ(copy.Elements().Count(), depth + 1);
}

// ---------------------------------------------------------------------------
// Loading

TEST(XMLLoad, DetectsTheDeclaredEncoding) {
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>";
  // The declared ISO-8859-1 makes the byte after caf read as e-acute.
  auto doc = Parse(latin1);
  EXPECT_EQ(doc->Root()->Text.Value, u"caf\u00E9");

  std::string unknown = "<?xml version=\"1.0\" encoding=\"klingon\"?><a/>";
  TXMLUnicode failing;
  TMemoryReader reader(unknown.data(), static_cast<int32_t>(unknown.size()));
  // An unknown encoding name makes LoadFromStream fail and leaves no root, while LoadFromMemory
  // throws for the same bytes.
  EXPECT_FALSE(failing.LoadFromStream(reader));
  EXPECT_EQ(failing.Root(), nullptr);
  EXPECT_THROW(failing.LoadFromMemory(unknown.data(), static_cast<int64_t>(unknown.size())),
               std::exception);

  // A fixed codec skips the detection.
  TXMLUnicode fixed;
  // The preset codec reads the text directly, so no declaration is needed.
  fixed.CodecClass = CodecClassOf<TISO8859_1Codec>();
  std::string plain = "<a>\xE9</a>";
  fixed.LoadFromMemory(plain.data(), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(fixed.Root()->Text.Value, u"\u00E9");
}

TEST(XMLLoad, ReadsUtf16InBothByteOrders) {
  // Also when the declaration still names the encoding the file had before
  // an editor saved it as UTF-16.
  for (std::u16string_view declared : {u"UTF-16", u"UTF-8", u"windows-1252"}) {
    // Whatever encoding the declaration names, the input is real UTF-16. It is built in both byte
    // orders, with and without the matching order mark.
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"";
    text.append(declared);
    text.append(u"\"?>\r\n<config>\r\n<agentport>\u20AC</agentport>\r\n</config>");
    for (bool lowFirst : {true, false}) {
      for (bool mark : {true, false}) {
        std::string bytes;
        if (mark)
          bytes = lowFirst ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
          // Each code unit is split into its low and high byte, written low first when lowFirst is
          // true and high first otherwise.
          char lo = static_cast<char>(c & 0xFF);
          char hi = static_cast<char>(c >> 8);
          bytes += lowFirst ? std::string{lo, hi} : std::string{hi, lo};
        }
        TXMLUnicode doc;
        TMemoryReader stream(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_TRUE(doc.LoadFromStream(stream)) << Utf8(declared) << lowFirst << mark;
        ASSERT_NE(doc.Root(), nullptr) << Utf8(declared) << lowFirst << mark;
        EXPECT_EQ(doc.Root()->Name, u"config");
        EXPECT_EQ(doc.ElementText(u"agentport").Value, u"\u20AC")
            << Utf8(declared) << lowFirst << mark;
      }
    }
  }
}

TEST(XMLLoad, MemoryStreamParsesInPlaceAndAdvances) {
  // The frame holds two 8-byte documents. A size of 8 parses the first in place and moves the
  // stream past it, and -1 means the rest of the stream.
  std::string frame = "<a>1</a><b>2</b>";
  TMemoryReader stream(frame.data(), static_cast<int32_t>(frame.size()));
  TXMLUnicode first;
  EXPECT_TRUE(first.LoadFromMemoryStream(stream, 8));
  EXPECT_EQ(stream.GetPosition(), 8);
  EXPECT_EQ(first.Root()->Text.Value, u"1");
  TXMLUnicode second;
  EXPECT_TRUE(second.LoadFromMemoryStream(stream, -1));
  EXPECT_EQ(stream.GetPosition(), 16);
  EXPECT_EQ(second.Root()->Name, u"b");
  // A size beyond the block is cut to the block.
  stream.SetPosition(8);
  TXMLUnicode third;
  EXPECT_TRUE(third.LoadFromMemoryStream(stream, 1000));
  EXPECT_EQ(stream.GetPosition(), 16);
  // Nothing to parse is still a success.
  TXMLUnicode none;
  // The stream is already at its end, so nothing is read and no root is built, yet the load
  // succeeds.
  EXPECT_TRUE(none.LoadFromStream(stream, -1));
  EXPECT_EQ(none.Root(), nullptr);
}

TEST(XMLLoad, StreamCopiesTheRequestedBytes) {
  // Loading starts at the stream's position: skipping the two junk bytes and asking for 8 takes
  // exactly <a>t</a>, which leaves the position at 10, before <b/>.
  std::string text = "xx<a>t</a><b/>";
  TMemoryReader stream(text.data(), static_cast<int32_t>(text.size()));
  stream.SetPosition(2);
  TXMLUnicode doc;
  EXPECT_TRUE(doc.LoadFromStream(stream, 8));
  EXPECT_EQ(stream.GetPosition(), 10);
  EXPECT_EQ(Dump(*doc.Root()), "a{t}");
}

// A stream that does not know its size, as a pipe.
class UnsizedReader : public AReader {
 public:
  explicit UnsizedReader(std::string text) : Text_(std::move(text)) {}
  int64_t GetPosition() override { return Position_; }
  void SetPosition(int64_t position) override { Position_ = position; }
  // -1 reports an unknown size, so a load from this reader can only stop when Read returns 0 or
  // the asked count is reached.
  int64_t GetSize() override { return -1; }
  int64_t Read(void* buffer, int64_t count) override {
    // Copies what remains after Position_, returning 0 at or past the end.
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(Text_.size()) - Position_);
    if (n <= 0)
      return 0;
    std::memcpy(buffer, Text_.data() + Position_, static_cast<size_t>(n));
    Position_ += n;
    return n;
  }
  bool Eof() override { return Position_ >= static_cast<int64_t>(Text_.size()); }

 private:
  std::string Text_;
  int64_t Position_ = 0;
};

TEST(XMLLoad, StreamReadsNoMoreThanItHoldsWhateverSizeIsAsked) {
  // Asking for far more than the stream holds reads what is there; nothing
  // of the asked size is allocated up front.
  const int64_t huge = int64_t{1} << 50;
  std::string text = "<a>t</a>";
  TMemoryReader sized(text.data(), static_cast<int32_t>(text.size()));
  TXMLUnicode fromSized;
  EXPECT_TRUE(fromSized.LoadFromStream(sized, huge));
  ASSERT_NE(fromSized.Root(), nullptr);
  EXPECT_EQ(Dump(*fromSized.Root()), "a{t}");

  UnsizedReader unsized("xx" + text);
  unsized.SetPosition(2);
  TXMLUnicode fromUnsized;
  EXPECT_TRUE(fromUnsized.LoadFromStream(unsized, huge));
  ASSERT_NE(fromUnsized.Root(), nullptr);
  EXPECT_EQ(Dump(*fromUnsized.Root()), "a{t}");

  UnsizedReader part(text + "<b/>");
  TXMLUnicode fromPart;
  // With an exact size, the unsized stream stops right after <a>t</a> and leaves <b/> unread.
  EXPECT_TRUE(fromPart.LoadFromStream(part, static_cast<int64_t>(text.size())));
  EXPECT_EQ(part.GetPosition(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(Dump(*fromPart.Root()), "a{t}");
}

TEST(XMLLoad, TheNodeBudgetStopsALoadAndReportsFailure) {
  // Elements, CDATA sections and attributes count one each: six here.
  const std::string text = "<a x=\"1\"><b/><![CDATA[c]]><d y=\"2\"/></a>";
  TXMLUnicode enough;
  // A budget of exactly six loads the whole tree.
  enough.SetNodeBudget(6);
  EXPECT_TRUE(enough.LoadFromMemory(text.data(), static_cast<int64_t>(text.size())));
  EXPECT_FALSE(enough.NodeBudgetExceeded());
  EXPECT_EQ(Dump(*enough.Root()), "a[x=1,](b #CDATA{c} d[y=2,] )");

  // Every smaller budget fails, and NodeBudgetExceeded reports the reason.
  for (int64_t budget = 1; budget < 6; ++budget) {
    TXMLUnicode doc;
    doc.SetNodeBudget(budget);
    EXPECT_FALSE(doc.LoadFromMemory(text.data(), static_cast<int64_t>(text.size()))) << budget;
    EXPECT_TRUE(doc.NodeBudgetExceeded()) << budget;
    // Every load operation reports it, and a memory stream stays where it was.
    TMemoryReader stream(text.data(), static_cast<int32_t>(text.size()));
    TXMLUnicode viaStream;
    viaStream.SetNodeBudget(budget);
    EXPECT_FALSE(viaStream.LoadFromStream(stream)) << budget;
    stream.SetPosition(0);
    TXMLUnicode inPlace;
    inPlace.SetNodeBudget(budget);
    EXPECT_FALSE(inPlace.LoadFromMemoryStream(stream)) << budget;
    EXPECT_EQ(stream.GetPosition(), 0);
  }

  // The count starts anew with each load; building is not counted.
  TXMLUnicode reused;
  reused.SetNodeBudget(6);
  reused.OpenElement(u"built");
  reused.SetAttribute(u"a", u"1");
  reused.Clear();
  EXPECT_TRUE(reused.LoadFromMemory(text.data(), static_cast<int64_t>(text.size())));
  reused.Clear();
  EXPECT_TRUE(reused.LoadFromMemory(text.data(), static_cast<int64_t>(text.size())));
  // Clear keeps the budget setting.
  EXPECT_EQ(reused.NodeBudget(), 6);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainHeap = false;  // the sanitizer's allocator keeps no such count
#else
constexpr bool kPlainHeap = true;
#endif

// Bytes the process heap holds now.
size_t HeapInUse() {
  // glibc's mallinfo2: uordblks counts bytes in allocated chunks and hblkhd bytes in mmapped
  // blocks, so the sum covers both small and large allocations.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What a loaded document of these bytes holds on the heap.
size_t HeapOfLoaded(const std::string& text, TXMLUnicode& doc) {
  // Measures how much the heap grew over one in-place load; a shrink, caused by frees elsewhere,
  // counts as 0.
  size_t before = HeapInUse();
  TMemoryReader stream(text.data(), static_cast<int32_t>(text.size()));
  EXPECT_TRUE(doc.LoadFromMemoryStream(stream));
  size_t after = HeapInUse();
  return after > before ? after - before : 0;
}

TEST(XMLLoad, NodesAndTextCostABoundedAmountOfMemory) {
  if (!kPlainHeap)
    GTEST_SKIP() << "needs the plain heap's count";
  // The smallest nodes a peer can send: each costs a fixed amount, so the
  // node budget bounds what a document can make its reader hold.
  const int nodes = 200000;
  std::string nested;
  std::string flat = "<r>";
  for (int i = 0; i < nodes; ++i) {
    nested += "<a>";
    flat += "<a/>";
  }
  flat += "</r>";
  for (const std::string& text : {nested, flat}) {
    TXMLUnicode doc;
    size_t held = HeapOfLoaded(text, doc);
    EXPECT_GE(doc.Elements().Count(), nodes);
    EXPECT_LE(held / static_cast<size_t>(nodes), 192u) << text.substr(0, 8);
  }
  // Text costs a small multiple of its bytes: two per character, and room
  // to grow.
  std::string text = "<a>" + std::string(1 << 20, 'x') + "&amp;</a>";
  TXMLUnicode doc;
  size_t held = HeapOfLoaded(text, doc);
  EXPECT_LE(held, 4 * text.size() + 4096);
}

TEST(XMLLoad, DocumentsLoadOnManyThreadsAtOnce) {
  // Loads share the UTF-8 codec, the codec registry and the entity table.
  const std::string text = kDecl + "<packet type=\"status\">\r\n<v>&lt;1&gt;</v>\r\n</packet>";
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><packet><v>caf\xE9</v></packet>";
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (Dump(*Parse(text)->Root()) != "packet[type=status,]{\r\n\r\n}(v{<1>} )" ||
            Dump(*Parse(latin1)->Root()) != "packet(v{caf\xC3\xA9} )")
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(XMLFile, LoadFromFileReportsTheNodeBudget) {
  // The file holds three elements, so a budget of 2 fails and a budget of 3 loads it.
  std::string path = TempPath("budget.xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << "<a><b/><c/></a>";
  }
  TXMLUnicode doc;
  doc.SetNodeBudget(2);
  EXPECT_FALSE(doc.LoadFromFile(path, false));
  EXPECT_TRUE(doc.NodeBudgetExceeded());
  doc.Clear();
  doc.SetNodeBudget(3);
  EXPECT_TRUE(doc.LoadFromFile(path, false));
  std::remove(path.c_str());
}

TEST(XMLFile, SavesAndLoadsAFile) {
  std::string path = TempPath("roundtrip.xml");
  TXMLUnicode doc;
  doc.OpenElement(u"config");
  // Text that needs escaping, plus characters of two and four UTF-8 bytes, checks that a file
  // round trip gives back the exact string.
  doc.WriteString(u"host", u"R&D <lab> \u00E9\U0001F600");
  ASSERT_TRUE(doc.SaveToFile(path));
  // A shorter document replaces the file entirely.
  TXMLUnicode small;
  small.OpenElement(u"config");
  small.WriteString(u"host", u"x");
  // The second, shorter save must cut the file to the new length, not just overwrite its start;
  // ReadFile sees only the new bytes.
  ASSERT_TRUE(small.SaveToFile(path));
  EXPECT_EQ(ReadFile(path), kDecl + "<config>\r\n<host>x</host>\r\n</config>");
  ASSERT_TRUE(doc.SaveToFile(path));

  TXMLUnicode loaded;
  EXPECT_TRUE(loaded.LoadFromFile(path, true));
  EXPECT_EQ(loaded.ElementText(u"host").AsString(u""), u"R&D <lab> \u00E9\U0001F600");
  std::remove(path.c_str());
  TXMLUnicode missing;
  // The file was removed, so loading it fails.
  EXPECT_FALSE(missing.LoadFromFile(path, true));
}

// A reader that denies writing keeps the writer out and the file intact; one
// that allows writing does not.
TEST(XMLFile, AReaderThatDeniesWritingRefusesTheWriter) {
  std::string path = TempPath("shared.xml");
  TXMLUnicode first;
  first.OpenElement(u"a", u"1");
  ASSERT_TRUE(first.SaveToFile(path));
  TXMLUnicode second;
  second.OpenElement(u"a", u"2");
  {
    // While this reader is open with true, the save fails with Cannot create file and the old
    // content stays.
    TFileReader reader(path, true);
    EXPECT_FALSE(second.SaveToFile(path));
    EXPECT_NE(second.LastError.find("Cannot create file"), std::string::npos);
    EXPECT_EQ(ReadFile(path), kDecl + "<a>1</a>");
  }
  {
    // With false, the writer can replace the file while the reader is still open.
    TFileReader reader(path, false);
    EXPECT_TRUE(second.SaveToFile(path));
    EXPECT_EQ(ReadFile(path), kDecl + "<a>2</a>");
  }
  std::remove(path.c_str());
}

TEST(XMLFile, LoadsALatin1FileWithAnAccentNearTheStart) {
  std::string path = TempPath("latin1.xml");
  // The Latin-1 byte comes right after the declaration, and the expected u-umlaut shows it was
  // decoded with the declared encoding.
  std::ofstream(path, std::ios::binary)
      << "<?xml version=\"1.0\" "
         "encoding=\"ISO-8859-1\"?>\r\n<config><host>Z\xFCrich</host></config>";
  TXMLUnicode doc;
  ASSERT_TRUE(doc.LoadFromFile(path, false));
  EXPECT_EQ(doc.ElementText(u"host").AsString(u""), u"Z\u00FCrich");
  std::remove(path.c_str());
}

TEST(XMLFile, ReportsAFileThatCannotBeCreatedOrRead) {
  TXMLUnicode doc;
  doc.OpenElement(u"a");
  // A missing folder makes file creation fail with Cannot create file in LastError, and loading a
  // folder path fails too.
  EXPECT_FALSE(doc.SaveToFile(TempPath("no-such-folder/x.xml")));
  EXPECT_NE(doc.LastError.find("Cannot create file"), std::string::npos);
  EXPECT_FALSE(doc.LoadFromFile(::testing::TempDir(), false));  // a folder
}

}  // namespace
