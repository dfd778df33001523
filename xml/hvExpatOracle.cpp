/*
 * Parses bytes with expat into a plain TOracleNode tree, and prints that tree or a TXMLElement
 * tree in one shared text form so the two can be compared. ExpatTree hooks expat's callbacks to a
 * TBuilder: elements are built under a stack of open nodes, and text goes to the innermost open
 * element. CDATA sections become "#CDATA" children whose text has its references decoded. Declared
 * general entities, skipped entities and attribute types other than CDATA mark the document as
 * outside the model instead of failing it. Describe walks either tree with an explicit stack,
 * through an access object that gives names, attributes, text and children.
 */
#include "xml/hvExpatOracle.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/text/ovText.h"
#include "xml/hvEntityCodec.h"
#include "xml/hvXMLUnicode.h"

namespace {

// Parse state shared by all callbacks through expat's user data. The pointers in Open stay valid
// because children are added only to the innermost open node, whose earlier children are already
// closed.
struct TBuilder {
  XML_Parser Parser = nullptr;
  TOracleNode* Root = nullptr;
  bool HaveRoot = false;
  std::vector<TOracleNode*> Open;
  // The section being read, and whether the last thing read was the end of
  // a section (so that one starting now continues its node).
  bool InCData = false;
  bool AfterCData = false;
  std::string Section;
  // Set by the declaration callbacks when the document uses something the node tree cannot stand
  // for.
  bool OutsideModel = false;
};

TBuilder& BuilderOf(void* data) {
  return *static_cast<TBuilder*>(data);
}

// The first element fills the caller's root; every later one is appended to the innermost open
// element and becomes the new innermost.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  TBuilder& b = BuilderOf(data);
  b.AfterCData = false;
  TOracleNode* node;
  if (b.Open.empty()) {
    node = b.Root;
    b.HaveRoot = true;
  } else {
    b.Open.back()->Children.emplace_back();
    node = &b.Open.back()->Children.back();
  }
  node->Name = name;
  // Defaults from the document type are not the document's own attributes.
  int specified = XML_GetSpecifiedAttributeCount(b.Parser);
  for (int i = 0; i < specified && attributes[i]; i += 2)
    node->Attributes.emplace_back(attributes[i], attributes[i + 1]);
  b.Open.push_back(node);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  TBuilder& b = BuilderOf(data);
  b.AfterCData = false;
  b.Open.pop_back();
}

// Text inside a section is gathered in Section until the section ends; text outside any element,
// such as white space around the root, is dropped.
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  TBuilder& b = BuilderOf(data);
  if (b.InCData) {
    b.Section.append(text, static_cast<size_t>(length));
    return;
  }
  b.AfterCData = false;
  if (!b.Open.empty())
    b.Open.back()->Text.append(text, static_cast<size_t>(length));
}

void XMLCALL OnStartCData(void* data) {
  TBuilder& b = BuilderOf(data);
  b.InCData = true;
  b.Section.clear();
}

// Sections with nothing between them join one "#CDATA" child. An element, text, comment or
// processing instruction in between clears AfterCData, so the next section starts a new child. For
// example, "<a><![CDATA[x]]><![CDATA[y]]></a>" gives one child with text "xy".
void XMLCALL OnEndCData(void* data) {
  TBuilder& b = BuilderOf(data);
  b.InCData = false;
  if (b.Open.empty())
    return;
  TOracleNode& parent = *b.Open.back();
  if (!b.AfterCData || parent.Children.empty() || parent.Children.back().Name != "#CDATA") {
    parent.Children.emplace_back();
    parent.Children.back().Name = "#CDATA";
  }
  // References inside a section are decoded, one section at a time.
  parent.Children.back().Text += WideToUtf8(DecodeEntities(Utf8ToWide(b.Section)));
  b.AfterCData = true;
}

void XMLCALL OnComment(void* data, const XML_Char*) {
  BuilderOf(data).AfterCData = false;
}

void XMLCALL OnProcessingInstruction(void* data, const XML_Char*, const XML_Char*) {
  BuilderOf(data).AfterCData = false;
}

// Only general entity declarations count; parameter entities leave the document comparable.
void XMLCALL OnEntityDecl(void* data, const XML_Char*, int isParameterEntity, const XML_Char*, int,
                          const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  if (!isParameterEntity)
    BuilderOf(data).OutsideModel = true;
}

void XMLCALL OnSkippedEntity(void* data, const XML_Char*, int) {
  BuilderOf(data).OutsideModel = true;
}

// Values of non-CDATA attributes get further white-space normalisation under XML, which Normalised
// does not do, so such documents are not compared.
void XMLCALL OnAttlistDecl(void* data, const XML_Char*, const XML_Char*, const XML_Char* type,
                           const XML_Char*, int) {
  if (std::strcmp(type, "CDATA") != 0)
    BuilderOf(data).OutsideModel = true;
}

// XML's line-end normalisation; in attribute values also white space.
std::string Normalised(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      c = '\n';
    }
    if (attribute && (c == '\n' || c == '\t'))
      c = ' ';
    out.push_back(c);
  }
  return out;
}

// Bytes below 0x20 become "\x" and two lowercase hex digits, so a newline prints as "\x0a"; bytes
// of 0x80 and above pass unchanged.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Text form shared by both trees: name, attributes, text, then children.
template <class Node, class Access>
std::string Describe(const Node& root, const Access& access) {
  std::string out;
  struct Frame {
    const Node* Item;
    size_t Next;
  };
  std::vector<Frame> stack{{&root, 0}};
  auto open = [&](const Node& node) {
    out += "(";
    AppendQuoted(out, access.Name(node));
    for (const auto& [name, value] : access.Attributes(node)) {
      out += " ";
      AppendQuoted(out, name);
      out += "=";
      AppendQuoted(out, Normalised(value, true));
    }
    std::string text = access.Text(node);
    if (!text.empty()) {
      out += " text=";
      AppendQuoted(out, Normalised(text, false));
    }
  };
  open(root);
  while (!stack.empty()) {
    // The frame reference is not used after the push below, since continue takes back() anew.
    Frame& frame = stack.back();
    if (frame.Next < access.ChildCount(*frame.Item)) {
      const Node& child = access.Child(*frame.Item, frame.Next++);
      out += "\n";
      open(child);
      stack.push_back(Frame{&child, 0});
      continue;
    }
    out += ")";
    stack.pop_back();
  }
  return out;
}

struct TOracleAccess {
  const std::string& Name(const TOracleNode& n) const { return n.Name; }
  const std::vector<std::pair<std::string, std::string>>& Attributes(const TOracleNode& n) const {
    return n.Attributes;
  }
  const std::string& Text(const TOracleNode& n) const { return n.Text; }
  size_t ChildCount(const TOracleNode& n) const { return n.Children.size(); }
  const TOracleNode& Child(const TOracleNode& n, size_t i) const { return n.Children[i]; }
};

// Attributes are converted to UTF-8 pairs, and a null attribute list gives none.
struct TElementAccess {
  std::string Name(const TXMLElement& e) const { return WideToUtf8(e.Name); }
  std::vector<std::pair<std::string, std::string>> Attributes(const TXMLElement& e) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (e.Attributes) {
      for (const auto& a : e.Attributes->Items)
        out.emplace_back(WideToUtf8(a->Name), WideToUtf8(a->Value));
    }
    return out;
  }
  std::string Text(const TXMLElement& e) const { return WideToUtf8(e.Text.Value); }
  size_t ChildCount(const TXMLElement& e) const { return e.Children.size(); }
  const TXMLElement& Child(const TXMLElement& e, size_t i) const { return *e.Children[i]; }
};

}  // namespace

// The caller's root is cleared first and filled as expat reports, so after a NotWellFormed result
// it may hold what was built before the error. Input longer than INT32_MAX bytes is not parsed,
// because XML_Parse takes an int length.
TOracleVerdict ExpatTree(std::string_view bytes, TOracleNode& root) {
  root = TOracleNode{};
  TBuilder builder;
  builder.Root = &root;
  XML_Parser parser = XML_ParserCreate(nullptr);
  builder.Parser = parser;
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetCdataSectionHandler(parser, OnStartCData, OnEndCData);
  XML_SetCommentHandler(parser, OnComment);
  XML_SetProcessingInstructionHandler(parser, OnProcessingInstruction);
  XML_SetEntityDeclHandler(parser, OnEntityDecl);
  XML_SetSkippedEntityHandler(parser, OnSkippedEntity);
  XML_SetAttlistDeclHandler(parser, OnAttlistDecl);
  bool ok = bytes.size() <= static_cast<size_t>(INT32_MAX) &&
            XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  // A parse that reported no element also counts as not well formed; Comparable is given only when
  // no callback marked the document outside the model.
  if (!ok || !builder.HaveRoot)
    return TOracleVerdict::NotWellFormed;
  return builder.OutsideModel ? TOracleVerdict::OutsideModel : TOracleVerdict::Comparable;
}

std::string DescribeTree(const TOracleNode& root) {
  return Describe(root, TOracleAccess{});
}

std::string DescribeTree(const TXMLElement& root) {
  return Describe(root, TElementAccess{});
}
