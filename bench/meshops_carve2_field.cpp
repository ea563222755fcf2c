// The second carved bevel's stages from the selection to the clamp, and its
// field alone against Boost Graph's Dijkstra from the same seeds.
//
// Input: 1,300 boxes of side 2 whose faces are 8 x 8 quads (499,200 quads,
// about 1M triangles), 10,000 of their 15,600 box edges selected (80,000
// mesh edges), width 0.2, 3 segments, clamp on.
//
// Ours (BM_Carve2_SelectToClamp): select, micro merge, seam seeds, chains,
// sheets, field and clamp passes on a state whose import and clean-up ran
// outside the timing. Peer: Blender 3.4's whole bmesh.ops.bevel of the same
// edges (offset_type 'WIDTH', 3 segments), run by
// bench/meshops_carve2_field_peers.sh on the mesh this binary dumps.
// Field (BM_Carve2_Field): Carve2_build_field on the built chains and sheets
// against boost::dijkstra_shortest_paths over the same corners (every pair
// of corners of a face, Euclidean lengths) from the selected edges' ends,
// stopped by a visitor beyond 2.5 offsets. Every side runs on one thread.
//
//   bench_meshops_carve2_field --dump=DIR   writes DIR/boxes.obj and DIR/edges.txt
#include <benchmark/benchmark.h>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_clamp.h"
#include "meshops/bevel/carve2/carve2_field.h"
#include "meshops/bevel/carve2/carve2_micro.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "carve2_box_grid.h"

using namespace brim;

namespace {

using carve2_bench::Boxes;
using carve2_bench::Input;

struct State {
  Carve2State s{};
  std::vector<uint32_t> weld;
  ~State() { Carve2State_free(&s); }
  void front(Input& in) {
    Carve2State_free(&s);
    Carve2_setup(&s, &in.options, nullptr);
    weld.assign(in.g.positions.x.count, 0);
    if (!Carve2_import_and_clean(&s, &in.g, weld.data())) std::abort();
  }
};

// The stages from the selection to the clamp, as the run orders them.
bool SelectToClamp(State* st, Input& in) {
  Carve2State* s = &st->s;
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  if (!Carve2_select_edges(s, &in.g, &sel, st->weld.data()) || !s->selected_count) return false;
  if (Carve2_merge_micro_edges(s)) {
    Carve2EdgeTable_free(&s->edges);
    if (!Carve2EdgeTable_build(&s->edges, &s->mesh) || !Carve2_revalidate_selection(s)) return false;
    Carve2_extend_revealed_creases(s);
  }
  Carve2_drop_seam_seeds(s);
  if (!Carve2_build_chains(s) || !Carve2_build_sheets(s) || !Carve2_build_field(s)) return false;
  for (int round = 0; round < 3; ++round)
    if (!Carve2_clamp_offsets(s) || !Carve2_build_field(s)) break;
  return true;
}

void BM_Carve2_SelectToClamp(benchmark::State& state) {
  Input& in = Boxes();
  State st;
  for (auto _ : state) {
    state.PauseTiming();
    st.front(in);
    state.ResumeTiming();
    if (!SelectToClamp(&st, in)) state.SkipWithError("a stage failed");
  }
  state.counters["selected"] = st.s.selected_count;
  state.counters["nodes"] = st.s.node_count;
  state.counters["chains"] = st.s.chain_count;
}
BENCHMARK(BM_Carve2_SelectToClamp)->Unit(benchmark::kMillisecond)->UseRealTime();

// One state with chains and sheets built, shared by both field runs.
State& Fielded() {
  static State st;
  static bool ready = false;
  if (!ready) {
    Input& in = Boxes();
    st.front(in);
    IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
    if (!Carve2_select_edges(&st.s, &in.g, &sel, st.weld.data()) || !Carve2_build_chains(&st.s) ||
        !Carve2_build_sheets(&st.s))
      std::abort();
    ready = true;
  }
  return st;
}

void BM_Carve2_Field(benchmark::State& state) {
  State& st = Fielded();
  for (auto _ : state)
    if (!Carve2_build_field(&st.s)) state.SkipWithError("field failed");
  uint32_t reached = 0;
  for (uint32_t k = 0; k < st.s.node_count; ++k) reached += st.s.nodes[k].best < 1e300;
  state.counters["nodes"] = st.s.node_count;
  state.counters["reached"] = reached;
}
BENCHMARK(BM_Carve2_Field)->Unit(benchmark::kMillisecond)->UseRealTime();

using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
                                                 boost::property<boost::edge_weight_t, double>>;
struct Beyond {};
struct StopBeyond : boost::default_dijkstra_visitor {
  const double* distance;
  double radius;
  template <class V, class G>
  void examine_vertex(V u, const G&) const {
    if (distance[u] > radius) throw Beyond{};
  }
};

void BM_Carve2_Field_BoostDijkstra(benchmark::State& state) {
  State& st = Fielded();
  const Carve2Mesh& m = st.s.mesh;
  // Vertices, then one source joined to every selected edge's ends at 0.
  const uint32_t source = m.vertex_count;
  std::vector<std::pair<uint32_t, uint32_t>> arcs;
  std::vector<double> weights;
  for (uint32_t f = 0; f < m.face_count; ++f) {
    if (!Carve2_face_live(m.face_states[f])) continue;
    for (uint32_t a = m.face_offsets[f]; a < m.face_offsets[f + 1]; ++a)
      for (uint32_t b = m.face_offsets[f]; b < m.face_offsets[f + 1]; ++b) {
        if (a == b) continue;
        const double* p = m.positions + 3ull * m.corner_vertices[a];
        const double* q = m.positions + 3ull * m.corner_vertices[b];
        arcs.push_back({m.corner_vertices[a], m.corner_vertices[b]});
        weights.push_back(std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2])));
      }
  }
  for (uint32_t i = 0; i < st.s.selected_count; ++i)
    for (uint32_t v : {st.s.selected_lo[i], st.s.selected_hi[i]}) {
      arcs.push_back({source, v});
      weights.push_back(0);
    }
  Graph g(boost::edges_are_unsorted_multi_pass, arcs.begin(), arcs.end(), weights.begin(), m.vertex_count + 1);
  std::vector<double> distance(m.vertex_count + 1);
  std::vector<uint32_t> predecessor(m.vertex_count + 1);
  StopBeyond stop;
  stop.distance = distance.data();
  stop.radius = 2.5 * st.s.max_offset;
  uint64_t reached = 0;
  for (auto _ : state) {
    try {
      boost::dijkstra_shortest_paths(
          g, source,
          boost::weight_map(boost::get(boost::edge_weight, g))
              .distance_map(boost::make_iterator_property_map(distance.begin(), boost::get(boost::vertex_index, g)))
              .predecessor_map(boost::make_iterator_property_map(predecessor.begin(), boost::get(boost::vertex_index, g)))
              .visitor(stop));
    } catch (const Beyond&) {
    }
  }
  for (double d : distance) reached += d < 1e300;
  state.counters["arcs"] = static_cast<double>(arcs.size());
  state.counters["reached"] = static_cast<double>(reached);
}
BENCHMARK(BM_Carve2_Field_BoostDijkstra)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      Boxes().dump(argv[i] + 7);
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
