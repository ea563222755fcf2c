// Normals of a 1,000,000-corner mesh (a wavy 500 x 500 quad grid, one edge
// in seven sharp, custom pairs on two corners in three) on the pool against
// the same computation with the serial switch on, and Blender 3.4's
// calc_normals_split() of a mesh of that size and kind, timed inside Blender
// on all its threads (bench/blend_normals_peer_blender.py; `blender` on PATH).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "blend/normals/normals.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim_blend;

namespace {

// Builds a mesh in memory and times the computation of its normals with the pool on and off, next
// to a time that an external program measures itself. Fill() moves plain vectors into the mesh's
// array type, Input assembles the whole mesh from them, and input() keeps the one instance that
// both in-process runs read. Those runs go through Run(), which flips the serial switch and
// restores it. The external run is timed by the number it prints, not by the benchmark's clock.
template <class T, class U>
void Fill(DnaArray<T>* a, const std::vector<U>& v) {
  a->owned.resize(v.size());
  // Copies raw bytes, so the two element types may differ but U must be at least as large as T; a
  // smaller U would be read past its end.
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&a->owned[i], &v[i], sizeof(T));
  // Taken after the resize, since resizing can move the storage and leave an earlier pointer
  // dangling.
  a->data = a->owned.data();
  a->count = a->owned.size();
}

// mesh.file points at the sibling member, so a copied Input would still refer to the original's
// file.
struct Input {
  BlendFile file;
  BlendMesh mesh;
  Input() {
    const uint32_t n = 500, w = n + 1;
    file.version = 401;
    mesh.file = &file;
    std::vector<float> p;
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x)
        p.insert(p.end(), {float(x), float(y), 0.3f * std::sin(0.37f * x) * std::cos(0.21f * y)});
    // Starting with 0 gives face_count + 1 offsets, the last equal to the corner count.
    std::vector<uint32_t> offsets{0}, verts, corner_edges;
    std::map<uint64_t, uint32_t> edges;
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const uint32_t f[4] = {y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x};
        for (int i = 0; i < 4; ++i) {
          // Ordering the end points gives both faces of a shared edge the same key, whichever way
          // each one runs along it.
          const uint32_t a = std::min(f[i], f[(i + 1) % 4]), b = std::max(f[i], f[(i + 1) % 4]);
          // emplace keeps an existing entry, so edges are numbered in the order they are first
          // met. The first face, 0 1 502 501, creates edges 0 to 3; the second finds edge 1 again
          // for points 1 and 502 and adds 4, 5 and 6.
          auto it = edges.emplace((uint64_t{a} << 32) | b, static_cast<uint32_t>(edges.size())).first;
          verts.push_back(f[i]);
          corner_edges.push_back(it->second);
        }
        offsets.push_back(static_cast<uint32_t>(verts.size()));
      }
    mesh.vertex_count = w * w;
    mesh.face_count = n * n;
    mesh.corner_count = static_cast<uint32_t>(verts.size());
    mesh.edge_count = static_cast<uint32_t>(edges.size());
    Fill(&mesh.positions, p);
    Fill(&mesh.face_offsets, offsets);
    Fill(&mesh.corner_verts, verts);
    Fill(&mesh.corner_edges, corner_edges);
    // The fixed seed makes every run see the same sharp edges and normals.
    std::mt19937 rng(5);
    std::vector<uint8_t> sharp(mesh.edge_count);
    for (auto& s : sharp) s = rng() % 7 == 0;
    Fill(&mesh.sharp_edges, sharp);
    std::vector<int16_t> pairs(2 * uint64_t{mesh.corner_count});
    // The remainder is cast to a signed type before the subtraction, which would otherwise wrap.
    // Nonzero draws lie in -32767 to 32767, so -32768 never occurs.
    for (auto& v : pairs) v = rng() % 3 == 0 ? 0 : static_cast<int16_t>(static_cast<int32_t>(rng() % 65535) - 32767);
    Fill(&mesh.legacy_normals, pairs);
    mesh.ok = true;
  }
};

const Input& input() {
  static Input in;
  return in;
}

void Run(benchmark::State& state, bool parallel) {
  const Input& in = input();
  const int32_t was = brim::Parallel_set_serial(parallel ? 0 : 1);
  std::vector<float> out;
  int32_t domain = 0;
  for (auto _ : state) {
    BlendMeshNormals_compute(in.mesh, &out, &domain, true);
    benchmark::DoNotOptimize(out.data());
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = parallel ? brim::Parallel_thread_count() : 1;
}

void BM_ours_normals_serial(benchmark::State& state) { Run(state, false); }
void BM_ours_normals_pool(benchmark::State& state) { Run(state, true); }

// Blender's median of five calls, printed from inside it.
void BM_blender_normals(benchmark::State& state) {
  const std::string command = "blender -b --factory-startup --python " + std::string(BRIM_SOURCE_DIR) +
                              "/bench/blend_normals_peer_blender.py 2>/dev/null";
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    // A negative value stands for "no time seen" and is what the check after pclose() tests.
    double ms = -1;
    char line[512];
    while (p && std::fgets(line, sizeof(line), p))
      if (std::sscanf(line, "BLENDER_NORMALS_MS %lf", &ms) == 1) break;
    // Reads the rest of the output so the child can finish writing instead of hitting a closed
    // pipe; pclose() then waits for it.
    while (p && std::fgets(line, sizeof(line), p)) {
    }
    if (p) pclose(p);
    if (ms < 0) {
      state.SkipWithError("blender gave no time");
      break;
    }
    // The benchmark expects seconds, so 250 ms is passed as 0.25. With UseManualTime() only this
    // counts, which leaves the program's start-up and mesh building out.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["threads"] = std::thread::hardware_concurrency();
}

}  // namespace

// These settings form the names that main() looks up, including "manual_time" for the external
// run, so both places must change together.
BENCHMARK(BM_ours_normals_serial)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_normals_pool)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_blender_normals)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(argc, argv,
                                {{"normals, pool / one thread (goal >= 6)", "BM_ours_normals_pool/iterations:3/repeats:3/real_time",
                                  "BM_ours_normals_serial/iterations:3/repeats:3/real_time", false},
                                 {"normals, pool / Blender 3.4 (goal >= 1)", "BM_ours_normals_pool/iterations:3/repeats:3/real_time",
                                  "BM_blender_normals/iterations:1/repeats:3/manual_time", false}});
}
