/*
 * Parses SMIv2 module text into named objects with their OIDs, base types, access and notification
 * objects, for tests that check the service against its MIB. Tokens splits the text, skipping
 * comments and keeping quoted strings whole; Read then makes three passes: one collecting SEQUENCE
 * type names, one over definitions that records textual conventions and objects with their
 * unresolved { parent arcs } values, and a loop that resolves parents until nothing changes. Find
 * and ObjectOfInstance query the result.
 */
#include "monitorsvc/ovSvcMibReader.h"

#include <cctype>
#include <set>

namespace {

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const auto isWord = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      // A comment runs to the end of the line or to the next "--".
      const std::size_t end = std::min(text.find('\n', i + 2), text.find("--", i + 2));
      // end is the newline or the next --, whichever comes first; a closing -- is skipped with its
      // two characters, a newline with one, and no end at all ends the text.
      i = end == std::string::npos ? text.size() : end + (text[end] == '-' ? 2 : 1);
    } else if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
      tokens.push_back(text.substr(i, stop - i));
      i = stop;
    } else if (text.compare(i, 3, "::=") == 0) {
      tokens.emplace_back("::=");
      i += 3;
    } else if (text.compare(i, 2, "..") == 0) {
      tokens.emplace_back("..");
      i += 2;
    } else if (isWord(c)) {
      std::size_t end = i;
      // A word stops before --, so name--comment yields the word name and then a comment.
      while (end < text.size() && isWord(text[end]) && text.compare(end, 2, "--") != 0) {
        ++end;
      }
      tokens.push_back(text.substr(i, end - i));
      i = end;
    } else {
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  return tokens;
}

bool IsLower(const std::string& word) {
  return !word.empty() && std::islower(static_cast<unsigned char>(word[0])) != 0;
}

const std::set<std::string> kMacros = {"MODULE-IDENTITY",   "OBJECT-IDENTITY", "OBJECT-TYPE",
                                       "NOTIFICATION-TYPE", "OBJECT-GROUP",    "NOTIFICATION-GROUP",
                                       "MODULE-COMPLIANCE"};

// Words that start a clause of a macro and so end a SYNTAX.
const std::set<std::string> kClauses = {"MAX-ACCESS",   "STATUS",   "DESCRIPTION", "UNITS",
                                        "INDEX",        "AUGMENTS", "DEFVAL",      "REFERENCE",
                                        "DISPLAY-HINT", "::="};

}  // namespace

std::optional<TSnmpType> TypeOfNetSnmpText(const std::string& typeWord) {
  static const std::map<std::string, TSnmpType> kTypes = {
      {"STRING", TSnmpType::OctetString},  {"Hex-STRING", TSnmpType::OctetString},
      {"", TSnmpType::OctetString},        {"INTEGER", TSnmpType::Integer32},
      {"Gauge32", TSnmpType::Gauge32},     {"Counter32", TSnmpType::Counter32},
      {"Timeticks", TSnmpType::TimeTicks}, {"OID", TSnmpType::ObjectId},
  };
  const auto it = kTypes.find(typeWord);
  return it == kTypes.end() ? std::nullopt : std::optional<TSnmpType>(it->second);
}

bool TMibReader::Read(const std::string& text) {
  const std::vector<std::string> tokens = Tokens(text);
  // Each Read starts from the base types and the imports of SNMPv2-SMI and SNMPv2-TC; the module's
  // textual conventions are added as they are met, so a convention is known only to definitions
  // after it.
  Conventions_ = {
      {"Integer32", TSnmpType::Integer32},       {"INTEGER", TSnmpType::Integer32},
      {"Unsigned32", TSnmpType::Gauge32},        {"Gauge32", TSnmpType::Gauge32},
      {"Counter32", TSnmpType::Counter32},       {"TimeTicks", TSnmpType::TimeTicks},
      {"DisplayString", TSnmpType::OctetString}, {"DateAndTime", TSnmpType::OctetString},
      {"TimeStamp", TSnmpType::TimeTicks},
  };
  struct TPending {
    std::string Parent;
    std::vector<uint32_t> Arcs;
  };
  std::map<std::string, TPending> pending;
  // Lookahead past the end yields an empty token, so checks near the end of the text need no
  // bounds test.
  const auto at = [&](std::size_t i) { return i < tokens.size() ? tokens[i] : std::string(); };
  const auto syntaxAt = [&](std::size_t i, std::string& first) -> std::optional<TSnmpType> {
    first = at(i);
    if (first == "OCTET" && at(i + 1) == "STRING") {
      return TSnmpType::OctetString;
    }
    if (first == "OBJECT" && at(i + 1) == "IDENTIFIER") {
      return TSnmpType::ObjectId;
    }
    const auto it = Conventions_.find(first);
    return it == Conventions_.end() ? std::nullopt : std::optional<TSnmpType>(it->second);
  };

  std::set<std::string> sequences;  // the types of table entries
  // Entry types of the form Name ::= SEQUENCE are gathered first, so an entry object whose SYNTAX
  // names one is not an unknown syntax, even when the type is defined after it.
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i + 1] == "::=" && tokens[i + 2] == "SEQUENCE") {
      sequences.insert(tokens[i]);
    }
  }

  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string& name = tokens[i];
    if (at(i + 1) == "::=" && at(i + 2) == "TEXTUAL-CONVENTION") {
      std::size_t j = i + 3;
      while (j < tokens.size() && tokens[j] != "SYNTAX") {
        ++j;
      }
      std::string first;
      const auto type = syntaxAt(j + 1, first);
      if (!type) {
        Error_ = "textual convention " + name + " has an unknown syntax " + first;
        return false;
      }
      Conventions_[name] = *type;
      continue;
    }
    const bool assignment =
        at(i + 1) == "OBJECT" && at(i + 2) == "IDENTIFIER" && at(i + 3) == "::=";
    // Only a lower-case name followed by a known macro or by OBJECT IDENTIFIER ::= starts a
    // definition; every other token is passed over.
    if (!IsLower(name) || !(assignment || kMacros.count(at(i + 1)) != 0)) {
      continue;
    }
    TMibObject object;
    object.Name = name;
    object.Macro = assignment ? "OBJECT IDENTIFIER" : at(i + 1);
    std::size_t j = i + 2;
    for (; j < tokens.size() && tokens[j] != "::="; ++j) {
      if (tokens[j] == "SYNTAX" && object.Macro == "OBJECT-TYPE") {
        object.Type = syntaxAt(j + 1, object.Syntax);
        // Tables (SEQUENCE OF) and entries keep Type empty, which later keeps them out of
        // ObjectOfInstance.
        if (!object.Type && object.Syntax != "SEQUENCE" && sequences.count(object.Syntax) == 0) {
          Error_ = name + " has an unknown syntax " + object.Syntax;
          return false;
        }
      } else if (tokens[j] == "MAX-ACCESS") {
        object.Access = at(j + 1);
      } else if (tokens[j] == "OBJECTS" && at(j + 1) == "{") {
        for (j += 2; j < tokens.size() && tokens[j] != "}"; ++j) {
          if (tokens[j] != ",") {
            object.Objects.push_back(tokens[j]);
          }
        }
      }
    }
    // j stops at ::= or at the end; in both cases a missing { means the definition has no value.
    if (at(j + 1) != "{") {
      Error_ = name + " has no value";
      return false;
    }
    TPending value;
    value.Parent = at(j + 2);
    for (j += 3; j < tokens.size() && tokens[j] != "}"; ++j) {
      try {
        // Only numeric arcs are taken; a named arc written as name(number) throws in stoul and
        // fails the read.
        value.Arcs.push_back(static_cast<uint32_t>(std::stoul(tokens[j])));
      } catch (const std::exception&) {
        Error_ = name + " has a bad arc " + tokens[j];
        return false;
      }
    }
    pending[name] = value;
    Objects_[name] = std::move(object);
    i = j;
  }

  // Resolve parents; SNMPv2-SMI's enterprises is the only import needed.
  std::map<std::string, TSnmpOid> resolved = {{"enterprises", {1, 3, 6, 1, 4, 1}}};
  // pending iterates by name, so a child listed before its parent resolves on a later round; the
  // loop stops when a round resolves nothing, for example a { enterprises 9 } gives 1.3.6.1.4.1.9.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto& [name, value] : pending) {
      if (resolved.count(name) != 0) {
        continue;
      }
      const auto parent = resolved.find(value.Parent);
      if (parent != resolved.end()) {
        TSnmpOid oid = parent->second;
        oid.insert(oid.end(), value.Arcs.begin(), value.Arcs.end());
        resolved[name] = oid;
        Objects_[name].Oid = oid;
        progress = true;
      }
    }
  }
  for (const auto& [name, value] : pending) {
    if (resolved.count(name) == 0) {
      Error_ = name + " does not resolve (parent " + value.Parent + ")";
      return false;
    }
  }
  return true;
}

const TMibObject* TMibReader::Find(const std::string& name) const {
  const auto it = Objects_.find(name);
  return it == Objects_.end() ? nullptr : &it->second;
}

const TMibObject* TMibReader::ObjectOfInstance(const TSnmpOid& instance) const {
  for (const auto& [name, object] : Objects_) {
    // A candidate must be an accessible OBJECT-TYPE with a base type whose OID is a strict prefix
    // of the instance.
    if (object.Macro != "OBJECT-TYPE" || !object.Type || object.Access == "not-accessible" ||
        !OidStartsWith(instance, object.Oid) || instance.size() == object.Oid.size()) {
      continue;
    }
    TSnmpOid parentOid(object.Oid.begin(), object.Oid.end() - 1);
    bool column = false;
    for (const auto& [otherName, other] : Objects_) {
      // The object is a column when its parent OID is itself an OBJECT-TYPE, the table entry; then
      // any longer instance counts as a row of it.
      column = column || (other.Macro == "OBJECT-TYPE" && other.Oid == parentOid);
    }
    // A scalar instance has exactly one more arc, and it is 0: ovAppCount.0 matches, ovAppCount.1
    // does not.
    const bool scalarInstance = instance.size() == object.Oid.size() + 1 && instance.back() == 0;
    if (column || scalarInstance) {
      return &object;
    }
  }
  return nullptr;
}
