// The quad builder on an 80k-triangle icosphere (about 2k quads) and a
// 1.3M-triangle icosphere (about 50k quads): the pool against the serial
// switch in one run, with the quad count and an FNV-1a hash of the quads
// and positions beside each so equal results can be read off.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quad/quad_builder/quad_builder.h"
#include "runtime/parallel/parallel.h"

namespace {

// Flat arrays, three entries per vertex and three per triangle, which Run passes on as raw
// pointers.
struct Sphere {
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
};

// Unit icosphere with the given number of midpoint subdivisions.
Sphere Icosphere(uint32_t levels) {
  Sphere s;
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  const float base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (const auto& p : base) {
    // The raw corners lie about 1.902 from the origin; dividing by the length puts them on the
    // unit sphere.
    const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    s.positions.insert(s.positions.end(), {p[0] / l, p[1] / l, p[2] / l});
  }
  s.triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  // Each level turns a triangle into four: 20 * 4^6 = 81,920 at level 6 and 20 * 4^8 = 1,310,720
  // at level 8.
  for (uint32_t l = 0; l < levels; ++l) {
    // Maps an edge to its midpoint vertex. It starts empty at each level, as the split edges do
    // not occur in the next one.
    std::map<uint64_t, uint32_t> mid;
    const auto midpoint = [&](uint32_t a, uint32_t b) {
      // The smaller index goes in the high half, so edge (3, 5) and edge (5, 3) share a key and
      // the two triangles on that edge share one vertex rather than leave a crack.
      const uint64_t key = a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      float m[3];
      // The sum needs no halving, since normalising removes the scale.
      for (int k = 0; k < 3; ++k) m[k] = s.positions[3 * a + k] + s.positions[3 * b + k];
      const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      const uint32_t id = static_cast<uint32_t>(s.positions.size() / 3);
      s.positions.insert(s.positions.end(), {m[0] / len, m[1] / len, m[2] / len});
      mid.emplace(key, id);
      return id;
    };
    std::vector<uint32_t> next;
    for (size_t i = 0; i < s.triangles.size(); i += 3) {
      const uint32_t a = s.triangles[i], b = s.triangles[i + 1], c = s.triangles[i + 2];
      const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, all wound like the parent.
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    s.triangles.swap(next);
  }
  return s;
}

const Sphere& Input(uint32_t levels) {
  // Both spheres are built on the first call, which Run makes before its timed loop. Any level
  // other than 6 returns the large one.
  static const Sphere small = Icosphere(6), large = Icosphere(8);
  return levels == 6 ? small : large;
}

uint64_t Hash(const brim::QuadBuilderOutput& o) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  // Sizes are in bytes: 16 per quad and 12 per vertex. The hash depends on order, so the same
  // quads listed differently give another value.
  mix(o.quads, 16ull * o.quad_count);
  mix(o.positions, 12ull * o.vertex_count);
  return h;
}

void Run(benchmark::State& state, uint32_t levels, float h, bool parallel) {
  const Sphere& s = Input(levels);
  brim::QuadRemeshRunInput in{};
  in.positions = s.positions.data();
  in.vertex_count = static_cast<uint32_t>(s.positions.size() / 3);
  in.triangles = s.triangles.data();
  in.triangle_count = static_cast<uint32_t>(s.triangles.size() / 3);
  in.scale = h;
  in.curvature_weight = 1.0f;
  in.crease_angle = -1.0f;
  // The switch outlives this benchmark, so the old setting is kept and put back after the loop.
  const int32_t was = brim::Parallel_set_serial(parallel ? 0 : 1);
  brim::QuadBuilderOutput out{};
  uint32_t status = 0;
  for (auto _ : state) {
    // Releases the previous iteration's result, and on the first pass acts on the zeroed struct.
    // The last result survives the loop for the counters below; the freeing is part of the
    // measured time.
    brim::QuadBuilderOutput_free(&out);
    status = brim::QuadBuilder_execute(&in, &out);
    benchmark::DoNotOptimize(out.quads);
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = parallel ? brim::Parallel_thread_count() : 1;
  state.counters["status"] = status;
  state.counters["quads"] = out.quad_count;
  // Counters are doubles, which cannot hold every 64-bit value; the low 24 bits fit exactly.
  state.counters["hash_lo"] = static_cast<double>(Hash(out) & 0xFFFFFFu);
  for (int i = 0; i < 5; ++i) state.counters["stage" + std::to_string(i + 1) + "_ms"] = out.stage_ms[i];
  brim::QuadBuilderOutput_free(&out);
}

// Side of a square of which 2000 cover the unit sphere's area of 4 pi: about 0.079 here, and about
// 0.016 for 50,000 below.
const float kSmallH = std::sqrt(4.0f * 3.14159265f / 2000.0f);
const float kLargeH = std::sqrt(4.0f * 3.14159265f / 50000.0f);

// Serial and pool variants share mesh and scale, so their quads and hash_lo counters can be
// compared directly.
void BM_ours_ico80k_2k_serial(benchmark::State& s) { Run(s, 6, kSmallH, false); }
void BM_ours_ico80k_2k_pool(benchmark::State& s) { Run(s, 6, kSmallH, true); }
void BM_ours_ico1m_50k_serial(benchmark::State& s) { Run(s, 8, kLargeH, false); }
void BM_ours_ico1m_50k_pool(benchmark::State& s) { Run(s, 8, kLargeH, true); }

}  // namespace

// Wall time is used because the main thread's CPU time would leave out work done on pool threads.
BENCHMARK(BM_ours_ico80k_2k_serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ours_ico80k_2k_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed at two, so the library does not search for one on the large mesh; the
// counters describe the second run.
BENCHMARK(BM_ours_ico1m_50k_serial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ours_ico1m_50k_pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_MAIN();
