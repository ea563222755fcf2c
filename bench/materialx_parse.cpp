// MaterialX documents from memory, one thread each side: our XML reader
// building its element list beside libxml2's xmlReadMemory building its
// tree, over every test-data document both accept; then reading and
// resolving every material of the example documents.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "materialx/material/material.h"
#include "materialx/xml/xml.h"
#include "mtlx_corpus.h"
#include "ratio_report.h"

namespace {

// Loads the document texts once into a shared corpus, then times three passes over it: our XML
// reader and libxml2 on the in-memory texts, and a read-and-resolve pass that goes back to the
// example files by path. Documents() builds the corpus on its first call, ahead of the timing
// loop, so loading stays out of the measurements. main brackets the run with libxml2's set-up and
// clean-up and names the two parse timings to compare.
struct Corpus {
  std::vector<std::string> texts;
  std::vector<std::string> examples;  // paths
  size_t bytes = 0;
};

const Corpus& Documents() {
  static const Corpus corpus = [] {
    Corpus c;
    for (auto& [p, text] : Bench_mtlx_documents()) {
      // The size is taken before the move, because a moved-from string no longer has a dependable
      // length.
      c.bytes += text.size();
      c.texts.push_back(std::move(text));
      if (p.find("/resources/Materials/Examples/") != std::string::npos) c.examples.push_back(p);
    }
    return c;
  }();
  return corpus;
}

void Parse_ours(benchmark::State& state) {
  const Corpus& c = Documents();
  if (c.texts.empty()) return state.SkipWithError("no test data");
  std::vector<brim::MtlxXmlNode> nodes;
  size_t elements = 0;
  for (auto _ : state) {
    for (const std::string& t : c.texts) {
      if (!brim::MtlxXml_parse(t.data(), t.size(), nodes, nullptr)) return state.SkipWithError("parse failed");
      elements += nodes.size();
    }
  }
  benchmark::DoNotOptimize(elements);
  // One iteration parses the whole corpus, so 3 iterations over 2,000,000 bytes count as
  // 6,000,000. The libxml2 side uses the same formula, which keeps the two rates comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["threads"] = 1;
  state.counters["documents"] = static_cast<double>(c.texts.size());
}

void Parse_libxml2(benchmark::State& state) {
  const Corpus& c = Documents();
  if (c.texts.empty()) return state.SkipWithError("no test data");
  for (auto _ : state) {
    for (const std::string& t : c.texts) {
      xmlDocPtr doc = xmlReadMemory(t.data(), static_cast<int>(t.size()), nullptr, nullptr,
                                    XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      // Freeing sits inside the timed loop, so the cost of tearing down the tree is part of the
      // libxml2 figure.
      xmlFreeDoc(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["threads"] = 1;
}

// Reading every example document from disk and resolving each material.
void Resolve_examples(benchmark::State& state) {
  const Corpus& c = Documents();
  if (c.examples.empty()) return state.SkipWithError("no test data");
  size_t materials = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the materials of one pass and does not grow with
    // the iteration count.
    materials = 0;
    for (const std::string& p : c.examples) {
      brim::MtlxDocument* doc = brim::Mtlx_document_read(p.c_str(), nullptr, 0);
      if (!doc) return state.SkipWithError("read failed");
      for (const std::string& name : doc->materials) {
        brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, name.c_str(), nullptr, 0);
        materials += m != nullptr;
        brim::Mtlx_material_free(m);
      }
      brim::Mtlx_document_free(doc);
    }
  }
  state.counters["threads"] = 1;
  state.counters["materials"] = static_cast<double>(materials);
}

// UseRealTime adds "/real_time" to the reported name, and the rows in main look the results up in
// that form.
BENCHMARK(Parse_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Parse_libxml2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resolve_examples)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  std::vector<bench_ratio::Ratio> rows = {
      {"parse MB/s (ours vs libxml2 xmlReadMemory)", "Parse_ours/real_time", "Parse_libxml2/real_time", true}};
  const int rc = bench_ratio::RatioMain(argc, argv, rows);
  xmlCleanupParser();
  return rc;
}
