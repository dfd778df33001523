// The parser against libexpat as the oracle: for well-formed documents,
// generated and shipped with the machine's packages, our tree equals the
// tree expat reports (see hvExpatOracle.h for how the two are compared).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/text/ovText.h"
#include "xml/hvExpatOracle.h"
#include "xml/hvXMLUnicode.h"

namespace {

// Ours, or why there is no tree: a load that raised, or no root.
std::string OurTree(const std::string& bytes) {
  // A false result or an exception becomes a marker string, so the comparison with expat's
  // description fails and the message carries the reason.
  TXMLUnicode doc;
  try {
    if (!doc.LoadFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())))
      return "<load failed>";
  } catch (const std::exception& error) {
    return std::string("<load raised: ") + error.what() + ">";
  }
  if (!doc.Root())
    return "<no root>";
  return DescribeTree(*doc.Root());
}

// Where two descriptions part, with a little context.
std::string FirstDifference(const std::string& ours, const std::string& expat) {
  // After the loop, i is the length of the common prefix; when one description is a prefix of the
  // other, it equals the shorter length.
  size_t i = 0;
  while (i < ours.size() && i < expat.size() && ours[i] == expat[i])
    ++i;
  // The window starts up to 60 characters before the first difference and shows 160, so about 100
  // after it. For a difference at 200 it shows characters 140 to 299 of each side. Because from is
  // at most i, substr never starts past either end.
  size_t from = i > 60 ? i - 60 : 0;
  return "ours:  ..." + ours.substr(from, 160) + "\nexpat: ..." + expat.substr(from, 160);
}

// Random well-formed documents with the constructs people write by hand.
class DocumentGenerator {
 public:
  // A fixed seed gives the same document each run, so a failing seed reported by the test
  // reproduces.
  explicit DocumentGenerator(uint32_t seed) : Random_(seed) {}

  std::string Document() {
    std::string s;
    // UTF-16 is chosen first: the byte order mark for UTF-8 is only added otherwise, because the
    // conversion writes its own mark, and a UTF-16 document always gets a declaration naming its
    // encoding.
    bool utf16 = Chance(8);
    if (Chance(15) && !utf16)
      s += "\xEF\xBB\xBF";
    if (utf16 || Chance(70)) {
      char q = Quote();
      s += std::string("<?xml version=") + q + "1.0" + q;
      if (utf16)
        s += std::string(" encoding=") + q + "UTF-16" + q;
      else if (Chance(60))
        s += std::string(Blanks(1)) + "encoding" + Blanks(0) + "=" + Blanks(0) + q + "UTF-8" + q;
      s += Blanks(0) + "?>";
    }
    s += Misc();
    if (Chance(40))
      s += DocType();
    s += Misc();
    s += Element(0);
    s += Misc();
    // The whole document is built in UTF-8 and converted at the end; lowFirst picks little- or
    // big-endian with equal odds.
    return utf16 ? Utf16(s, Chance(50)) : s;
  }

 private:
  // Uniform over 0 to n - 1, so n must be at least one; Chance(p) is true for p of the 100
  // outcomes.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Random_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  char Quote() { return Chance(50) ? '"' : '\''; }

  std::string Blanks(int least) {
    static const char* const kBlanks[] = {" ", "\t", "\r\n", "\n", "  "};
    std::string s;
    // Between least and least + 2 pieces; with least 0 the result may be empty.
    int n = least + Pick(3);
    for (int i = 0; i < n; ++i)
      s += kBlanks[Pick(5)];
    return s;
  }

  // Names start with a letter or "_", some outside ASCII; digits, "-", "." and ":" appear only
  // after the first piece, where a name may hold them.
  std::string Name() {
    static const char* const kStarts[] = {
        "a", "Z", "_", "x", "host", "t", "\xC3\xA9", "\xCE\xA9", "\xE4\xB8\xAD", "port"};
    static const char* const kRest[] = {"a", "b", "9", "-", ".", "_", ":", "\xC3\xBC", "Q"};
    std::string s = kStarts[Pick(10)];
    int n = Pick(6);
    for (int i = 0; i < n; ++i)
      s += kRest[Pick(9)];
    return s;
  }

  // References, characters beyond the Basic Multilingual Plane among them.
  // In attribute values no "&#13;": the comparison normalises white space
  // after references are decoded, so one followed by a line break would
  // read as one blank on our side and two on expat's.
  std::string Reference(bool inAttribute = false) {
    static const char* const kReferences[] = {
        "&amp;",     "&lt;",      "&gt;",       "&quot;", "&apos;", "&#233;", "&#xE9;",
        "&#x1F600;", "&#128512;", "&#x10FFFF;", "&#13;",  "&#10;",  "&#9;"};
    std::string reference = kReferences[Pick(13)];
    return inAttribute && reference == "&#13;" ? "&#10;" : reference;
  }

  std::string Word() {
    static const char* const kWords[] = {"161",
                                         "localhost",
                                         "Gr\xC3\xBC\xC3\x9F"
                                         "e",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "R",
                                         "x y",
                                         "-",
                                         "]",
                                         "?",
                                         "=",
                                         "/"};
    // The split literal is one entry, so the 12 picks cover every word.
    return kWords[Pick(12)];
  }

  // A value may hold the other quote mark, a raw ">" and blanks, but never a raw "<" or "&", so it
  // stays well-formed.
  std::string Value(char quote) {
    std::string s;
    int n = Pick(5);
    for (int i = 0; i < n; ++i) {
      switch (Pick(6)) {
        case 0:
          s += Reference(true);
          break;
        case 1:
          // The quote that does not delimit the value, so the parser must look for the matching
          // quote rather than any quote.
          s += quote == '"' ? "'" : "\"";
          break;
        case 2:
          s += ">";
          break;
        case 3:
          s += Blanks(1);
          break;
        default:
          s += Word();
      }
    }
    return s;
  }

  std::string Attributes() {
    std::string s;
    int n = Pick(4);
    std::vector<std::string> used;
    for (int i = 0; i < n; ++i) {
      // The index suffix keeps attribute names of one element distinct, as well-formedness
      // requires.
      std::string name = Name() + std::to_string(i);  // distinct names
      char q = Quote();
      s += Blanks(1) + name + Blanks(0) + "=" + Blanks(0) + q + Value(q) + q;
    }
    return s;
  }

  // At least one piece; " > " puts a raw ">" into character data, which is allowed there.
  std::string Text() {
    std::string s;
    int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) {
      switch (Pick(5)) {
        case 0:
          s += Reference();
          break;
        case 1:
          s += Blanks(1);
          break;
        case 2:
          s += " > ";
          break;
        default:
          s += Word();
      }
    }
    return s;
  }

  std::string Comment() {
    static const char* const kParts[] = {" note ", "-", "<b x='1'>", "]]>", "\"", "'", "\r\n", "&"};
    std::string s = "<!--";
    int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      s += kParts[Pick(8)];
      // The space after each part keeps a "-" part from touching another "-" or the closing "-->".
      s += " ";  // never "--", never a "-" before the end
    }
    return s + "-->";
  }

  std::string CData() {
    static const char* const kParts[] = {"<a>", "]",   "] ]>", ">", "&amp;",
                                         "R&D", "\"'", "\r\n", "x"};
    std::string s = "<![CDATA[";
    int n = Pick(5);
    for (int i = 0; i < n; ++i) {
      s += kParts[Pick(9)];
      // The space also keeps "]" and "] ]>" from running into a "]]>" with the next part or the
      // end.
      s += " ";  // never "]]>"
      if (Chance(10))
        s += "]]><![CDATA[";  // the next section continues the node
    }
    return s + "]]>";
  }

  std::string ProcessingInstruction() {
    return "<?pi" + std::to_string(Pick(9)) + (Chance(50) ? " data=\"x\" y" : "") + "?>";
  }

  std::string Misc() {
    std::string s;
    int n = Pick(3);
    for (int i = 0; i < n; ++i) {
      switch (Pick(3)) {
        case 0:
          s += Comment();
          break;
        case 1:
          s += ProcessingInstruction();
          break;
        default:
          s += Blanks(1);
      }
    }
    return s;
  }

  // The literals and subset put ">", "]" and quotes where they must not end the document type:
  // inside quoted literals and inside a comment.
  std::string DocType() {
    std::string s = "<!DOCTYPE" + Blanks(1) + "root";
    if (Chance(30))
      s += " PUBLIC \"-//Example//DTD Config 1.0//EN\" 'config.dtd'";
    if (Chance(70)) {
      s += Blanks(0) + "[" + Blanks(0);
      int n = 1 + Pick(4);
      for (int i = 0; i < n; ++i) {
        switch (Pick(4)) {
          case 0:
            s += "<!ELEMENT " + Name() + " ANY>";
            break;
          case 1:
            // Default values holding ">" and "]" inside quotes, and a lone double quote inside
            // single quotes.
            s += "<!ATTLIST root note CDATA \"x>y ]\" other CDATA '\"'>";
            break;
          case 2:
            // The apostrophe, "]" and ">" lie inside a comment, so none of them may start a
            // literal or close the subset.
            s += "<!-- it's ] > -->";
            break;
          default:
            s += "<?pi in the subset?>";
        }
        s += Blanks(1);
      }
      s += "]";
    }
    return s + Blanks(0) + ">";
  }

  std::string Element(int depth) {
    std::string name = Name();
    std::string s = "<" + name + Attributes() + Blanks(0);
    if (Chance(25))
      return s + "/>";
    s += ">";
    // Below depth 4 an element has up to five children; deeper ones get at most one, which bounds
    // the document's size.
    int n = depth > 4 ? Pick(2) : Pick(6);
    for (int i = 0; i < n; ++i) {
      switch (Pick(6)) {
        case 0:
          s += Comment();
          break;
        case 1:
          s += CData();
          break;
        case 2:
          s += ProcessingInstruction();
          break;
        case 3:
          s += Text();
          break;
        default:
          s += Element(depth + 1);
      }
    }
    // The end tag repeats the start tag's name, with optional blanks before ">".
    return s + "</" + name + Blanks(0) + ">";
  }

  // Writes a byte order mark (FF FE for little-endian, FE FF for big-endian), then every UTF-16
  // unit, each half of a surrogate pair included, as two bytes in that order.
  static std::string Utf16(const std::string& utf8, bool lowFirst) {
    std::u16string wide = Utf8ToWide(utf8);
    std::string s = lowFirst ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : wide) {
      char lo = static_cast<char>(c & 0xFF);
      char hi = static_cast<char>(c >> 8);
      s.push_back(lowFirst ? lo : hi);
      s.push_back(lowFirst ? hi : lo);
    }
    return s;
  }

  std::mt19937 Random_;
};

TEST(XMLParserAgainstExpat, GeneratedDocumentsGiveTheSameTree) {
  int compared = 0;
  // Seeds 1 to 3000, each a deterministic document, so a failure names a reproducible seed.
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    std::string bytes = DocumentGenerator(seed).Document();
    TOracleNode expected;
    TOracleVerdict verdict = ExpatTree(bytes, expected);
    // The generator writes only well-formed documents inside the model.
    ASSERT_EQ(verdict, TOracleVerdict::Comparable) << "seed " << seed << ":\n" << bytes;
    std::string expat = DescribeTree(expected);
    std::string ours = OurTree(bytes);
    ASSERT_EQ(ours, expat) << "seed " << seed << ":\n"
                           << bytes << "\n"
                           << FirstDifference(ours, expat);
    ++compared;
  }
  EXPECT_EQ(compared, 3000);
}

// Only these extensions are read; other files under the tree are not tried.
bool LooksLikeXmlFile(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  return extension == ".xml" || extension == ".svg" || extension == ".xsl" ||
         extension == ".policy";
}

TEST(XMLParserAgainstExpat, ShippedFilesGiveTheSameTree) {
  // Files come from the machine's installed packages, so the set varies by machine; an unreadable
  // root skips the test.
  const std::filesystem::path root = "/usr/share";
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(
      root, std::filesystem::directory_options::skip_permission_denied, error);
  if (error)
    GTEST_SKIP() << "cannot read " << root;
  int compared = 0;
  int rejected = 0;
  int outside = 0;
  std::vector<std::string> mismatches;
  // increment(error) reports failures through error instead of throwing, and the loop stops at the
  // first one.
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error)
      break;
    const auto& entry = *it;
    if (!entry.is_regular_file(error) || !LooksLikeXmlFile(entry.path()))
      continue;
    // Files over 16 MiB (16,777,216 bytes) are skipped; when the size cannot be read, file_size
    // gives its largest value, so those are skipped too.
    if (entry.file_size(error) > (16u << 20) || error)
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string bytes = content.str();
    TOracleNode expected;
    // Only documents expat accepts and can describe are compared; the rest are only counted for
    // the summary line.
    switch (ExpatTree(bytes, expected)) {
      case TOracleVerdict::NotWellFormed:
        ++rejected;
        continue;
      case TOracleVerdict::OutsideModel:
        ++outside;
        continue;
      case TOracleVerdict::Comparable:
        break;
    }
    ++compared;
    std::string expat = DescribeTree(expected);
    std::string ours = OurTree(bytes);
    if (ours != expat)
      mismatches.push_back(entry.path().string() + "\n" + FirstDifference(ours, expat));
  }
  if (compared == 0)
    GTEST_SKIP() << "no well-formed XML files under " << root;
  std::cout << "compared " << compared << " files; expat rejected " << rejected << ", " << outside
            << " use document type features outside the model\n";
  // At most ten mismatches are reported in full to keep the output bounded; the final check gives
  // the total count.
  for (size_t i = 0; i < mismatches.size() && i < 10; ++i)
    ADD_FAILURE() << mismatches[i];
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << compared << " differ";
}

}  // namespace
