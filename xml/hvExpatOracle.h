// For tests and fuzzing only: the tree that TXMLUnicode's model should hold
// for a well-formed document, as libexpat reads it, and a text form of both
// trees that compares them.
//
// The model: elements with their names and specified attributes in document
// order; the character data directly inside an element joined into its text;
// each CDATA section a "#CDATA" child whose text is the section's content
// with references decoded (adjacent sections, with nothing at all between
// them, form one node); comments, processing instructions, the document type
// and text outside every element dropped. Both sides are compared after
// XML's line-end normalisation (and, in attribute values, white space
// normalisation), which expat applies and the model does not.
//
// Documents outside that model are reported as not comparable: those expat
// rejects (not well-formed, or an encoding it lacks), and those whose
// document type could change what expat reports (general entity
// declarations, references to undeclared entities, attribute types other
// than CDATA).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TXMLElement;

struct TOracleNode {
  std::string Name;  // UTF-8
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;
  std::vector<TOracleNode> Children;
};

enum class TOracleVerdict {
  Comparable,     // Root holds the tree
  NotWellFormed,  // expat rejected the document
  OutsideModel,   // well-formed, but its document type changes what expat reports
};

// Parses bytes with expat into root.
TOracleVerdict ExpatTree(std::string_view bytes, TOracleNode& root);

// One text for a tree, in which equal trees give equal texts.
std::string DescribeTree(const TOracleNode& root);
std::string DescribeTree(const TXMLElement& root);
