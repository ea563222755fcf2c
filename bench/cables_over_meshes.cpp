// Cables over meshes and on the ground, on the pool beside the serial
// switch (no outside program lays cables):
//   Ours_cables_crawl/serial:1|0: one cables line of 20,000 crawling
//     cables (on 3, cling) over a 1,000,000-triangle terrain (a 708 x 707
//     grid of split quads, y = 0.6 sin x cos z), surface stacking included;
//   Ours_cables_pile/serial:1|0: 20,000 walkers heaped on the ground (on 4,
//     area 3), ground stacking included.
// The pooled runs check their strand bytes against a serial run
// (same_bytes 1). The scene is built outside the timed loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cable_terrain.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/builder/cable_builder.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/run/cable_run.h"
#include "cables/scene/cable_scene.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int32_t kCables = 20000;

using Terrain = cable_bench::GroundTerrain;

Terrain* The_terrain() {
  static Terrain* t = new Terrain;
  return t;
}

CablesSectionSettings Line(int32_t on) {
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  s.on = on;
  s.count = kCables;
  s.max_count = kCables;
  s.area = 3.0f;
  return s;
}

std::vector<float> Lay(const CablesSectionSettings& s, const CableScene* scene) {
  Curves c;
  Curves_init(&c);
  (void)CableBuilder_cable_attrs_ensure(&c);
  (void)CableBuilder_lay_cables_on_surfaces(&c, &s, scene);
  std::vector<float> out(c.positions.x.data, c.positions.x.data + c.positions.count);
  out.insert(out.end(), c.positions.y.data, c.positions.y.data + c.positions.count);
  out.insert(out.end(), c.positions.z.data, c.positions.z.data + c.positions.count);
  Curves_free(&c);
  return out;
}

void Run(benchmark::State& state, int32_t on) {
  Terrain* t = The_terrain();
  const CablesSectionSettings s = Line(on);
  const CableScene* scene = on == 3 ? &t->scene : nullptr;
  Parallel_set_serial(int32_t(state.range(0)));
  std::vector<float> out;
  for (auto _ : state) out = Lay(s, scene);
  if (state.range(0) == 0) {
    Parallel_set_serial(1);
    state.counters["same_bytes"] = Lay(s, scene) == out ? 1 : 0;
  }
  Parallel_set_serial(0);
  state.counters["threads"] = state.range(0) ? 1 : Parallel_thread_count();
  state.counters["points"] = double(out.size() / 3);
}

void Ours_cables_crawl(benchmark::State& state) { Run(state, 3); }
void Ours_cables_pile(benchmark::State& state) { Run(state, 4); }
BENCHMARK(Ours_cables_crawl)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ours_cables_pile)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
