// Parser and writer speed: our parser against libexpat (building an
// equivalent element tree in its callbacks: names, attributes, text,
// children) and pugixml (its own tree), on a configuration-like document of
// about 10 MB (CR LF line ends, a character reference in every host) and on
// a 114-byte status packet as the agent sends it; the writer on the same
// documents; and a NextElement loop over n siblings, which must stay linear.
// The speed ratios are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "xml/hvXMLUnicode.h"

namespace {

std::string MakeConfig() {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n";
  s += "<agentport>161</agentport>\r\n<alerts>\r\n";
  // The size is checked before each block, so the text ends up to one block past 10,000,000 bytes;
  // ports cycle through 162 to 1161.
  for (int i = 0; s.size() < 10'000'000; ++i) {
    std::string n = std::to_string(i);
    s += "<target>\r\n<host>mon&#45;" + n + ".example.com</host>\r\n<port>" +
         std::to_string(162 + i % 1000) + "</port>\r\n</target>\r\n";
  }
  s += "</alerts>\r\n</config>";
  return s;
}

// A "status" packet of one variable, as the agent writes it: 114 bytes.
std::string MakePacket() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<packet type=\"status\">\r\n"
         "<ovAppHeartbeat>123456</ovAppHeartbeat>\r\n"
         "</packet>";
}

const std::string& Config() {
  // Built once, on the first call, before any timed loop that uses it.
  static const std::string text = MakeConfig();
  return text;
}

const std::string& Packet() {
  static const std::string text = MakePacket();
  return text;
}

// --- expat, building a tree in its callbacks ---

struct ExpatNode {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;
  std::vector<std::unique_ptr<ExpatNode>> Children;
  // Non-owning link back up; the parent owns this node through Children, and the root's Parent
  // stays null.
  ExpatNode* Parent = nullptr;
};

struct ExpatTree {
  std::unique_ptr<ExpatNode> Root;
  // Element whose end tag has not been seen yet; null before the root opens and again after it
  // closes.
  ExpatNode* Current = nullptr;
};

// Expat passes attributes as a null-terminated array of alternating names and values; the first
// element becomes Root, every later one a child of Current.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* tree = static_cast<ExpatTree*>(data);
  auto node = std::make_unique<ExpatNode>();
  node->Name = name;
  for (int i = 0; attributes[i]; i += 2)
    node->Attributes.emplace_back(attributes[i], attributes[i + 1]);
  node->Parent = tree->Current;
  // Taken before the move, which leaves node empty.
  ExpatNode* raw = node.get();
  if (tree->Current) {
    tree->Current->Children.push_back(std::move(node));
  } else {
    tree->Root = std::move(node);
  }
  tree->Current = raw;
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* tree = static_cast<ExpatTree*>(data);
  // After the root's end tag this makes Current null again.
  tree->Current = tree->Current->Parent;
}

// Expat may split one text run into several calls, so pieces are appended; text outside any
// element is dropped.
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  auto* tree = static_cast<ExpatTree*>(data);
  if (tree->Current)
    tree->Current->Text.append(text, static_cast<size_t>(length));
}

std::unique_ptr<ExpatNode> ExpatParse(const std::string& text) {
  ExpatTree tree;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &tree);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  // One call with the final flag set parses the whole text; on any error the partial tree is freed
  // and null returned.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
    tree.Root.reset();
  }
  XML_ParserFree(parser);
  return std::move(tree.Root);
}

// --- benchmarks ---

void ParseOurs(benchmark::State& state, const std::string& text) {
  // A new document and reader each iteration, so building and freeing the tree are both timed.
  for (auto _ : state) {
    TXMLUnicode doc;
    TMemoryReader stream(text.data(), static_cast<int32_t>(text.size()));
    doc.LoadFromMemoryStream(stream, -1);
    if (!doc.Root())
      state.SkipWithError("no root");
    benchmark::DoNotOptimize(doc.Root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseExpat(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto root = ExpatParse(text);
    if (!root)
      state.SkipWithError("no root");
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParsePugixml(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result || !doc.document_element())
      state.SkipWithError("no root");
    benchmark::DoNotOptimize(doc.document_element().internal_object());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Write(benchmark::State& state, const std::string& text) {
  TXMLUnicode doc;
  // Parsed once, outside the loop; only SaveToStream is timed.
  doc.LoadFromMemory(text.data(), static_cast<int64_t>(text.size()));
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!doc.SaveToStream(out))
      state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Uses the size of the last output, each iteration writing the same document.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_ParseConfig_Ours(benchmark::State& state) {
  ParseOurs(state, Config());
}
void BM_ParseConfig_Expat(benchmark::State& state) {
  ParseExpat(state, Config());
}
void BM_ParseConfig_Pugixml(benchmark::State& state) {
  ParsePugixml(state, Config());
}
void BM_ParsePacket_Ours(benchmark::State& state) {
  ParseOurs(state, Packet());
}
void BM_ParsePacket_Expat(benchmark::State& state) {
  ParseExpat(state, Packet());
}
void BM_ParsePacket_Pugixml(benchmark::State& state) {
  ParsePugixml(state, Packet());
}
void BM_WriteConfig(benchmark::State& state) {
  Write(state, Config());
}
void BM_WritePacket(benchmark::State& state) {
  Write(state, Packet());
}

// The configuration loader's loop over repeated children.
void BM_NextElementLoop(benchmark::State& state) {
  TXMLUnicode doc;
  doc.OpenElement(u"alerts");
  // Builds an alerts element with range(0) target children.
  for (int64_t i = 0; i < state.range(0); ++i)
    doc.WriteString(u"target", u"x");
  for (auto _ : state) {
    // Back to the root each iteration, so every pass walks all siblings from the first.
    doc.GoToRoot();
    int64_t seen = 0;
    while (doc.NextElement(u"target"))
      ++seen;
    if (seen != state.range(0))
      state.SkipWithError("lost a sibling");
  }
  // With Complexity() the library fits the time against n; a loop that restarted its search for
  // each sibling would fit n squared instead of n.
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ParseConfig_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConfig_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConfig_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePacket_Ours);
BENCHMARK(BM_ParsePacket_Expat);
BENCHMARK(BM_ParsePacket_Pugixml);
BENCHMARK(BM_WriteConfig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePacket);
// Runs at 1024, 4096, 16384 and 65536 siblings.
BENCHMARK(BM_NextElementLoop)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// Keeps the processor time per iteration of every run, to print the ratios
// (the machine may be shared, so wall time is noisier).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only per-iteration runs are kept, not aggregates, as processor seconds per iteration keyed by
  // benchmark name; a later run of the same name replaces an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        Seconds[run.benchmark_name()] =
            run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Seconds;
};

void PrintRatios(const std::map<std::string, double>& seconds) {
  auto ratio = [&](const char* document, const char* other) {
    auto ours = seconds.find(std::string("BM_Parse") + document + "_Ours");
    auto theirs = seconds.find(std::string("BM_Parse") + document + "_" + other);
    // Skipped when a run is missing, as when a filter left it out, or when our time is zero.
    if (ours == seconds.end() || theirs == seconds.end() || ours->second <= 0)
      return;
    // Their time over ours: 100 ms for expat against 40 ms for ours prints 2.50, and above 1 means
    // ours is faster.
    std::printf("%s: our parse runs at %.2f times %s's speed\n", document,
                theirs->second / ours->second, other);
  };
  for (const char* document : {"Config", "Packet"}) {
    ratio(document, "Expat");
    ratio(document, "Pugixml");
  }
  auto packet = seconds.find("BM_ParsePacket_Ours");
  if (packet != seconds.end())
    std::printf("Packet: %.3f us per %zu-byte status packet\n", packet->second * 1e6,
                Packet().size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  // The reporter fills Seconds as runs finish, so the ratios can print after Shutdown.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatios(reporter.Seconds);
  return 0;
}
