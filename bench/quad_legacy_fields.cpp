// The field-aligned remesher's level-0 tables (directed edges, adjacency,
// crease normals, dual areas) of a 1,000,000-triangle torus at width 1,
// beside a peer mesh library building its half-edge mesh from the same
// triangles and updating its face and vertex normals, one thread each.
// Then the multilevel orientation and position solves (six sweeps per
// level, with prolongation) on a 1,000,000-vertex hierarchy at widths 8
// and 1 from equal start fields, and the hierarchy build itself.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cmath>
#include <set>
#include <vector>

#include "quad/quad_legacy_hierarchy/quad_legacy_hierarchy.h"
#include "ratio_report.h"

using namespace brim;

namespace {

// Each column of V is one vertex and each column of F one triangle, whose three entries are column
// numbers in V.
struct Torus {
  QuadFieldMatrixu F;
  QuadFieldMatrixf V;
};

// Fills nu * nv vertices and 2 * nu * nv triangles. The cast to Eigen::Index widens the products
// before the multiplication, so the sizes are not computed in 32 bits.
Torus MakeTorus(uint32_t nu, uint32_t nv) {
  Torus t;
  t.V.resize(3, static_cast<Eigen::Index>(nu) * nv);
  t.F.resize(3, 2 * static_cast<Eigen::Index>(nu) * nv);
  for (uint32_t i = 0; i < nu; ++i) {
    for (uint32_t j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
      // A ripple keeps the normals from being trivially regular.
      const double r = 0.4 + 0.02 * std::sin(7 * u) * std::cos(5 * v);
      // Vertex (i, j) goes to column i * nv + j, the same numbering that id uses for the triangles
      // below, so the two must change together.
      t.V.col(i * nv + j) << float((1 + r * std::cos(v)) * std::cos(u)), float((1 + r * std::cos(v)) * std::sin(u)),
          float(r * std::sin(v));
    }
  }
  // The modulo joins the last row and column back to the first, which closes the surface. With nu
  // = 1000 and nv = 500, id(1000, 3) is 3, the same vertex as id(0, 3).
  auto id = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + (j % nv); };
  Eigen::Index f = 0;
  for (uint32_t i = 0; i < nu; ++i) {
    for (uint32_t j = 0; j < nv; ++j) {
      const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      // Both triangles run the same way round the cell, so their shared diagonal is c to a in the
      // first and a to c in the second, as a consistently wound mesh needs.
      t.F.col(f++) << a, b, c;
      t.F.col(f++) << a, c, d;
    }
  }
  return t;
}

const Torus& Tables() {
  static const Torus t = MakeTorus(1000, 500);  // 1,000,000 triangles
  return t;
}

// The tables are declared inside the loop, so their allocation and release count towards the time,
// as building and destroying the peer's mesh does below.
void BM_OursTables(benchmark::State& state) {
  const Torus& m = Tables();
  quad_parallel::WidthScope width(1);
  for (auto _ : state) {
    QuadFieldVectoru first_edge, opposite;
    QuadFieldVectorb boundary, non_manifold;
    // Must come first: the four arrays it fills are inputs to the calls after it.
    QuadField_build_dedge(m.F, m.V, first_edge, opposite, boundary, non_manifold);
    QuadFieldAdjacency g = QuadField_build_adjacency(m.F, first_edge, opposite, non_manifold);
    QuadFieldMatrixf N;
    std::set<uint32_t> creases;
    QuadField_crease_normals(m.F, m.V, first_edge, opposite, boundary, non_manifold, 30.0f, N, creases);
    QuadFieldVectorf A;
    QuadField_dual_areas(m.F, m.V, first_edge, opposite, non_manifold, A);
    benchmark::DoNotOptimize(A.data());
    benchmark::DoNotOptimize(g.links.get());
  }
  state.counters["threads"] = 1;
}

void BM_PeerTables(benchmark::State& state) {
  using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;
  const Torus& m = Tables();
  for (auto _ : state) {
    PeerMesh peer;
    // OpenMesh's update_normals computes only the normals whose property has been requested, so
    // without these two requests the peer would skip that work.
    peer.request_face_normals();
    peer.request_vertex_normals();
    std::vector<PeerMesh::VertexHandle> vh(m.V.cols());
    for (Eigen::Index v = 0; v < m.V.cols(); ++v) vh[v] = peer.add_vertex(PeerMesh::Point(m.V(0, v), m.V(1, v), m.V(2, v)));
    for (Eigen::Index f = 0; f < m.F.cols(); ++f) peer.add_face(vh[m.F(0, f)], vh[m.F(1, f)], vh[m.F(2, f)]);
    peer.update_normals();
    benchmark::DoNotOptimize(peer.n_faces());
  }
  state.counters["threads"] = 1;
}

// Level 0 of graphs, V, N and A has to be in place before QuadFieldHierarchy_build runs. The
// normals come from QuadField_smooth_normals here, not from the crease routine timed above.
QuadFieldHierarchy BuildHierarchy(const Torus& m) {
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  QuadFieldVectoru first_edge, opposite;
  QuadFieldVectorb boundary, non_manifold;
  QuadField_build_dedge(m.F, m.V, first_edge, opposite, boundary, non_manifold);
  h.graphs.push_back(QuadField_build_adjacency(m.F, first_edge, opposite, non_manifold));
  QuadFieldMatrixf N;
  QuadField_smooth_normals(m.F, m.V, first_edge, opposite, non_manifold, N);
  QuadFieldVectorf A;
  QuadField_dual_areas(m.F, m.V, first_edge, opposite, non_manifold, A);
  h.F = m.F;
  h.opposite = opposite;
  h.V.push_back(m.V);
  h.N.push_back(N);
  h.A.push_back(A);
  QuadFieldHierarchy_build(h);
  QuadFieldHierarchy_clear_constraints(h);
  h.scale = 0.01f;
  return h;
}

const Torus& SweepMesh() {
  static const Torus t = MakeTorus(1000, 1000);  // 1,000,000 vertices
  return t;
}

// The hierarchy with its start fields, built once.
QuadFieldHierarchy& Hierarchy() {
  // Built on the first call, which BM_Sweeps makes before its timed loop. The reference handed out
  // is mutable, and the solves write through it.
  static QuadFieldHierarchy h = [] {
    QuadFieldHierarchy r = BuildHierarchy(SweepMesh());
    QuadFieldPcg32 rng;
    // One generator serves every level and draws once per vertex, so changing the order of these
    // loops changes the start fields.
    for (uint32_t l = 0; l < r.levels(); ++l) {
      const Eigen::Index n = r.V[l].cols();
      r.Q.emplace_back(3, n);
      // The position field starts at the vertices' own positions.
      r.O.emplace_back(r.V[l]);
      for (Eigen::Index v = 0; v < n; ++v) {
        QuadFieldVec3 s, t;
        QuadField_coordinate_frame({{r.N[l](0, v), r.N[l](1, v), r.N[l](2, v)}}, &s, &t);
        const float phi = 6.2831855f * QuadFieldPcg32_next_float(&rng);
        // Mixes the two frame vectors by a random angle phi: phi = 0 gives t, and a quarter turn
        // gives s.
        for (int c = 0; c < 3; ++c) r.Q[l](c, v) = std::cos(phi) * t[c] + std::sin(phi) * s[c];
      }
    }
    return r;
  }();
  return h;
}

void BM_HierarchyBuild(benchmark::State& state) {
  for (auto _ : state) {
    QuadFieldHierarchy h = BuildHierarchy(SweepMesh());
    state.counters["levels"] = h.levels();
  }
}

void BM_Sweeps(benchmark::State& state) {
  QuadFieldHierarchy& h = Hierarchy();
  const std::vector<QuadFieldMatrixf> Q0 = h.Q, O0 = h.O;
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // Copying the fields back is set-up, so it stays outside the measured time.
    state.PauseTiming();
    h.Q = Q0;
    h.O = O0;
    state.ResumeTiming();
    quad_parallel::WidthScope scope(width);
    QuadHierarchy_solve_fields(h, QuadFieldKind::kOrientation, 6);
    QuadHierarchy_solve_fields(h, QuadFieldKind::kPosition, 6);
  }
  state.counters["threads"] = width;
  state.counters["levels"] = h.levels();
}

BENCHMARK(BM_OursTables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerTables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HierarchyBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// The argument name, the iteration count and the real-time setting all become part of the reported
// name, such as BM_Sweeps/width:8/iterations:2/real_time. main looks results up by that text, so a
// change here needs the same change there.
BENCHMARK(BM_Sweeps)->ArgName("width")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // In each row the second name is the numerator of the ratio its label describes.
  // BM_HierarchyBuild has no row, so its time appears only in the ordinary report.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"level-0 tables: peer over ours, one thread each", "BM_OursTables/real_time", "BM_PeerTables/real_time", false},
       {"sweeps: width 1 over width 8", "BM_Sweeps/width:8/iterations:2/real_time",
        "BM_Sweeps/width:1/iterations:2/real_time", false}});
}
