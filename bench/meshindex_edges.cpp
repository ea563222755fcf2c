// The edge list of a 10M-corner quad mesh (a 2000 x 1250 grid): meshindex's
// cache_edge_data beside a std::sort and std::unique of the same packed
// edge keys, and beside OpenMesh 9 building a PolyMesh from the same faces
// (its edges come with the build). One thread on every side.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <algorithm>
#include <vector>

#include "meshindex.h"
#include "ratio_report.h"

namespace {

using meshindex::IndexMesh;
using meshindex::Row3f;

// Builds one quad grid in memory and times three ways of getting its edges: meshindex's edge
// cache, sorting and deduplicating packed keys, and a full OpenMesh build. grid() creates the mesh
// and the keys on first use, and all three cases share them. Each case reports its edge count, so
// the results can be checked against each other; this grid has 2000 * 1251 + 2001 * 1250 =
// 5,003,250 edges.
constexpr int kW = 2000, kH = 1250;

struct Grid {
  IndexMesh<float> mesh;
  std::vector<uint64_t> keys;  // the corner walk's packed keys, in walk order
  Grid() {
    for (int y = 0; y <= kH; ++y)
      for (int x = 0; x <= kW; ++x) mesh.positions.push_back(Row3f(float(x), float(y), 0));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Vertices run row by row, kW + 1 to a row. The cell x = 1, y = 1 has v = 2002 and corners
        // 2002, 2003, 4004, 4003, in order around the quad.
        const int v = y * (kW + 1) + x;
        mesh.face_sizes.push_back(4);
        for (int c : {v, v + 1, v + kW + 2, v + kW + 1}) mesh.corners.push_back(c);
      }
    const auto& cs = mesh.corners.cget();
    keys.reserve(cs.size());
    for (uint64_t f = 0; f < mesh.face_sizes.size(); ++f) {
      const int* c = cs.data() + 4 * f;
      for (int k = 0; k < 4; ++k) {
        // Pairs each corner with the one before it; adding 3 modulo 4 wraps corner 0 back to
        // corner 3.
        const uint32_t a = uint32_t(c[(k + 3) % 4]), b = uint32_t(c[k]);
        // The larger index goes in the high half, so both directions of an edge give one key: 5 to
        // 9 and 9 to 5 both become 9 << 32 | 5.
        keys.push_back(uint64_t(std::max(a, b)) << 32 | std::min(a, b));
      }
    }
  }
};

Grid& grid() {
  static Grid g;
  return g;
}

void BM_Edges_meshindex(benchmark::State& state) {
  Grid& g = grid();
  for (auto _ : state) {
    g.mesh.cache_edge_data();
    benchmark::DoNotOptimize(g.mesh.edges->edge_pairs.data());
  }
  state.counters["threads"] = 1;
  state.counters["edges"] = double(g.mesh.edges->edge_pairs.size() / 2);
}
BENCHMARK(BM_Edges_meshindex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Edges_sort_unique(benchmark::State& state) {
  Grid& g = grid();
  std::vector<uint64_t> work;
  size_t edges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each iteration needs the keys in walk order again. The copy is
    // made while timing is paused.
    work = g.keys;
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
    // unique drops only neighbouring repeats, hence the sort first. An interior edge occurs twice
    // in the keys and a rim edge once.
    edges = size_t(std::unique(work.begin(), work.end()) - work.begin());
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["threads"] = 1;
  state.counters["edges"] = double(edges);
}
BENCHMARK(BM_Edges_sort_unique)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Edges_openmesh(benchmark::State& state) {
  Grid& g = grid();
  using OM = OpenMesh::PolyMesh_ArrayKernelT<>;
  const auto& cs = g.mesh.corners.cget();
  const auto& pos = g.mesh.positions.cget();
  size_t edges = 0;
  for (auto _ : state) {
    // A new mesh each time; its destruction at the end of the body is timed too.
    OM om;
    om.reserve(pos.size(), cs.size() / 2, g.mesh.face_sizes.size());
    std::vector<OM::VertexHandle> vh(pos.size());
    for (uint64_t v = 0; v < pos.size(); ++v) vh[v] = om.add_vertex(OM::Point(pos[v].x(), pos[v].y(), pos[v].z()));
    std::vector<OM::VertexHandle> face(4);
    for (uint64_t f = 0; f < g.mesh.face_sizes.size(); ++f) {
      for (int k = 0; k < 4; ++k) face[size_t(k)] = vh[size_t(cs[4 * f + uint64_t(k)])];
      om.add_face(face);
    }
    edges = om.n_edges();
    benchmark::DoNotOptimize(&om);
  }
  state.counters["threads"] = 1;
  state.counters["edges"] = double(edges);
}
BENCHMARK(BM_Edges_openmesh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(argc, argv,
                                {{"edges: sort+unique / meshindex", "BM_Edges_meshindex/real_time",
                                  "BM_Edges_sort_unique/real_time", false},
                                 {"edges: OpenMesh build / meshindex", "BM_Edges_meshindex/real_time",
                                  "BM_Edges_openmesh/real_time", false}});
}
