// Text of a paragraph in DejaVu Sans: built cold (every glyph flattened and
// triangulated: each iteration asks for a flatness no call used before, so
// the glyph cache misses) against the same text served by the cache.
#include <benchmark/benchmark.h>

#include "meshops/text/text.h"

namespace {

const char* kParagraph =
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen\n"
    "liquor jugs! How vexingly quick daft zebras jump; Sphinx of black quartz,\n"
    "judge my vow. 0123456789 (brackets) [squares] {braces} @#%&*";

struct Fonts {
  brim::FontList* list = brim::Font_list_new();
  Fonts() { brim::Font_list_load(list, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }
  ~Fonts() { brim::Font_list_free(list); }
};

void BM_TextCold(benchmark::State& state) {
  Fonts f;
  brim::TextOptions o = brim::Text_defaults();
  static int fresh = 0;
  for (auto _ : state) {
    o.flatness = 0.5f + 0.001f * static_cast<float>(++fresh % 100000);
    brim::Geometry g;
    brim::Text_create(&g, kParagraph, f.list, &o);
    benchmark::DoNotOptimize(g.corner_points.data);
    brim::Geometry_free(&g);
  }
}

void BM_TextCached(benchmark::State& state) {
  Fonts f;
  brim::Geometry g;
  brim::Text_create(&g, kParagraph, f.list, nullptr);  // fills the cache
  brim::Geometry_free(&g);
  for (auto _ : state) {
    brim::Text_create(&g, kParagraph, f.list, nullptr);
    benchmark::DoNotOptimize(g.corner_points.data);
    brim::Geometry_free(&g);
  }
}

// The layout alone (font lookups, metrics and kerning).
void BM_TextLayout(benchmark::State& state) {
  Fonts f;
  for (auto _ : state) {
    brim::TextLayout l{};
    brim::Text_layout(kParagraph, f.list, nullptr, &l);
    benchmark::DoNotOptimize(l.glyphs);
    brim::Text_layout_free(&l);
  }
}

BENCHMARK(BM_TextLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
