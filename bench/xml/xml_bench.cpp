// Parser and writer speed: our parser against libexpat building an
// equivalent element tree (names, attributes, text, children), on a
// generated configuration-like document of about 10 MB and on a packet of
// about 300 bytes; and the writer on the same documents.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xml/hvXMLUnicode.h"

namespace {

std::string MakeConfig() {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n";
  s += "<agentport>161</agentport>\r\n<alerts>\r\n";
  for (int i = 0; s.size() < 10'000'000; ++i) {
    std::string n = std::to_string(i);
    s += "<target id=\"" + n + "\" enabled=\"1\">\r\n<host>host-" + n +
         ".example.com</host>\r\n<port>" + std::to_string(162 + i % 1000) +
         "</port>\r\n<community>public &amp; private</community>\r\n"
         "<note>R\xC3\xBC" "ckfall f\xC3\xBC" "r Ger\xC3\xA4" "t " +
         n + "</note>\r\n</target>\r\n";
  }
  s += "</alerts>\r\n</config>";
  return s;
}

std::string MakePacket() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<packet type=\"status\" subtype=\"1\">\r\n"
         "<var name=\"ovAppName\">ovMonitorManager</var>\r\n"
         "<var name=\"ovAppStatus\">2</var>\r\n"
         "<var name=\"ovAppHeartbeat\">2026-12-15 04:30:00</var>\r\n"
         "<var name=\"ovAppVersion\">v6.7 build 3762</var>\r\n"
         "<var name=\"ovAppProcessId\">4242</var>\r\n</packet>";
}

const std::string& Config() {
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
  ExpatNode* Parent = nullptr;
};

struct ExpatTree {
  std::unique_ptr<ExpatNode> Root;
  ExpatNode* Current = nullptr;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* tree = static_cast<ExpatTree*>(data);
  auto node = std::make_unique<ExpatNode>();
  node->Name = name;
  for (int i = 0; attributes[i]; i += 2)
    node->Attributes.emplace_back(attributes[i], attributes[i + 1]);
  node->Parent = tree->Current;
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
  tree->Current = tree->Current->Parent;
}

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
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
    tree.Root.reset();
  }
  XML_ParserFree(parser);
  return std::move(tree.Root);
}

// --- benchmarks ---

void ParseOurs(benchmark::State& state, const std::string& text) {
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

void Write(benchmark::State& state, const std::string& text) {
  TXMLUnicode doc;
  doc.LoadFromMemory(text.data(), static_cast<int64_t>(text.size()));
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!doc.SaveToStream(out))
      state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_ParseConfig_Ours(benchmark::State& state) {
  ParseOurs(state, Config());
}
void BM_ParseConfig_Expat(benchmark::State& state) {
  ParseExpat(state, Config());
}
void BM_ParsePacket_Ours(benchmark::State& state) {
  ParseOurs(state, Packet());
}
void BM_ParsePacket_Expat(benchmark::State& state) {
  ParseExpat(state, Packet());
}
void BM_WriteConfig(benchmark::State& state) {
  Write(state, Config());
}
void BM_WritePacket(benchmark::State& state) {
  Write(state, Packet());
}

BENCHMARK(BM_ParseConfig_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConfig_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePacket_Ours);
BENCHMARK(BM_ParsePacket_Expat);
BENCHMARK(BM_WriteConfig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePacket);

}  // namespace

BENCHMARK_MAIN();
