// Translating every material of the outside documents into output slots:
// on one thread beside libxml2's xmlReadMemory of the same documents (one
// thread), and one material per task on the whole pool beside one thread.
// Materials are resolved once, before timing; each translation builds its
// own program.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "materialx/material/material.h"
#include "materialx/translate/translate.h"
#include "mtlx_corpus.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

// Resolves the materials of the readable documents once into a shared corpus, then times
// translating them in sequence, parsing the same texts with libxml2, and translating them as pool
// tasks. Materials() loads on its first call, and later calls return the same corpus. Translate
// gives each material its own program builder, so pool tasks read the shared corpus and write to
// separate result slots. main turns the three timings into two ratios.
struct Corpus {
  std::vector<std::string> texts;
  std::vector<brim::MtlxMaterial*> materials;
  size_t bytes = 0;
};

const Corpus& Materials() {
  static const Corpus corpus = [] {
    Corpus c;
    for (auto& [p, text] : Bench_mtlx_documents()) {
      brim::MtlxDocument* doc = brim::Mtlx_document_read(p.c_str(), nullptr, 0);
      // Skipping here, before the text is stored, keeps a document that we cannot read out of the
      // libxml2 side as well.
      if (!doc) continue;
      // Like with like: the documents both sides read, once each.
      c.bytes += text.size();
      c.texts.push_back(std::move(text));
      for (const std::string& name : doc->materials)
        if (brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, name.c_str(), nullptr, 0)) c.materials.push_back(m);
      // The document goes while its materials stay in the corpus, so a material has to remain
      // usable without the document it came from.
      brim::Mtlx_document_free(doc);
    }
    return c;
  }();
  return corpus;
}

size_t Translate(const brim::MtlxMaterial* m) {
  brim_mtlx::ProgramBuilder b;
  brim_mtlx::MtlxSurfaceOutputs o;
  brim_mtlx::Mtlx_translate_material(m, nullptr, &b, &o, nullptr, 0);
  // The instruction count gives callers a value that depends on the translation, which they pass
  // to DoNotOptimize.
  return b.instrs.size();
}

void Translate_one_thread(benchmark::State& state) {
  const Corpus& c = Materials();
  if (c.materials.empty()) return state.SkipWithError("no test data");
  size_t instrs = 0;
  for (auto _ : state)
    for (const brim::MtlxMaterial* m : c.materials) instrs += Translate(m);
  benchmark::DoNotOptimize(instrs);
  state.counters["threads"] = 1;
  state.counters["materials"] = static_cast<double>(c.materials.size());
}

void Parse_libxml2(benchmark::State& state) {
  const Corpus& c = Materials();
  if (c.texts.empty()) return state.SkipWithError("no test data");
  for (auto _ : state)
    for (const std::string& t : c.texts) {
      xmlDocPtr doc = xmlReadMemory(t.data(), static_cast<int>(t.size()), nullptr, nullptr,
                                    XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
  state.counters["threads"] = 1;
  state.counters["documents"] = static_cast<double>(c.texts.size());
}

void Translate_pool(benchmark::State& state) {
  const Corpus& c = Materials();
  if (c.materials.empty()) return state.SkipWithError("no test data");
  // One slot per material, sized before the loop, lets tasks store their counts without sharing a
  // counter or growing the vector.
  std::vector<size_t> instrs(c.materials.size());
  struct Job {
    const Corpus* c;
    size_t* out;
  } job{&c, instrs.data()};
  for (auto _ : state)
    brim::Parallel_tasks(
        c.materials.size(),
        [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
          // The lambda captures nothing and gets the corpus and the output slots through ctx. job
          // is a local, so it has to outlive the tasks that read it.
          const Job& j = *static_cast<const Job*>(ctx);
          // The range is half open: lo = 4 and hi = 6 translate materials 4 and 5.
          for (uint64_t i = lo; i < hi; ++i) j.out[i] = Translate(j.c->materials[i]);
        },
        &job);
  benchmark::DoNotOptimize(instrs.data());
  state.counters["threads"] = brim::Parallel_thread_count();
}

BENCHMARK(Translate_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Parse_libxml2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Translate_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  std::vector<bench_ratio::Ratio> rows = {
      {"translation vs libxml2 xmlReadMemory (time over time)", "Translate_one_thread/real_time",
       "Parse_libxml2/real_time", false},
      {"translation on the pool vs one thread", "Translate_pool/real_time", "Translate_one_thread/real_time", false}};
  const int rc = bench_ratio::RatioMain(argc, argv, rows);
  xmlCleanupParser();
  return rc;
}
