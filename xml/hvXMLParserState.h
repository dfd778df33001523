// The tolerant parser's state inside a document (see hvXMLParser.cpp). Not
// for use outside the XML library.
#pragma once

#include <cstdint>
#include <string>

class TXMLElement;

// The state survives between parses until Clear: a text that ends inside a
// tag, comment or section leaves the document in that state.
struct TXMLParserState {
  enum class TMode : uint8_t {
    Text,         // character data, up to "<"
    TagStart,     // after "<": telling a comment, CDATA or DOCTYPE from a tag
    Tag,          // a start, end or empty-element tag
    Comment,      // up to "-->"; the content is dropped
    Instruction,  // the declaration or a processing instruction, up to "?>"; dropped
    CData,        // up to "]]>"
    DocType,      // up to the ">" that ends the declaration, internal subset included
  };
  TMode Mode = TMode::Text;
  // Units of the current construct that arrived in earlier runs.
  std::u16string Buffer;
  // Tag: the quote that opened the value being read, or 0.
  char16_t Quote = 0;
  // Comment and CData: how many of the terminator's two leading units ("--"
  // or "]]") end what was read so far; Instruction: 1 after a "?".
  int Pending = 0;
  // DocType: quote, bracket depth of the internal subset, progress through
  // "<!--" inside the subset, and whether a comment there is open.
  char16_t DocQuote = 0;
  int DocDepth = 0;
  int DocCommentOpen = 0;
  bool DocInComment = false;
  // The CDATA node that the section just finished made: a section that
  // starts right after it ("]]><![CDATA[") continues the same node, which
  // is how the writer splits content holding "]]>".
  TXMLElement* LastCData = nullptr;
  // Nodes made since the load began, against the document's budget.
  int64_t NodesMade = 0;
  bool BudgetExceeded = false;
};
