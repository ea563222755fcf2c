// Halfedge construction of the solid mesh model against a peer library's
// halfedge mesh built from the same arrays (CGAL's Surface_mesh: every
// vertex, then every face). Ours copies the positions and pairs the
// halfedges, on one thread (the pool's serial switch) and on the pool.
// Building and tearing down happen outside the timed region.
#include <benchmark/benchmark.h>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/solid/solid.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

// A closed latitude-longitude sphere of about two million triangles:
// 1000 bands of 1000 segments with a fan at each pole.
struct Input {
  std::vector<double> points;  // x, y, z per vertex
  std::vector<int> corners;    // three per triangle
  uint64_t vertices() const { return points.size() / 3; }
  uint64_t triangles() const { return corners.size() / 3; }
};

const Input& Sphere() {
  static const Input in = [] {
    const int rings = 1000, segs = 1000;
    Input s;
    auto add = [&](double th, double ph) {
      s.points.insert(s.points.end(), {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)});
    };
    add(0, 0);  // north pole: vertex 0
    for (int r = 1; r < rings; ++r)
      for (int k = 0; k < segs; ++k) add(M_PI * r / rings, 2 * M_PI * k / segs);
    add(M_PI, 0);  // south pole: the last vertex
    const int south = static_cast<int>(s.vertices()) - 1;
    auto at = [&](int r, int k) { return 1 + (r - 1) * segs + (k % segs); };  // ring r in 1 .. rings - 1
    for (int k = 0; k < segs; ++k) s.corners.insert(s.corners.end(), {0, at(1, k), at(1, k + 1)});
    for (int r = 1; r + 1 < rings; ++r) {
      for (int k = 0; k < segs; ++k) {
        const int a = at(r, k), b = at(r, k + 1), c = at(r + 1, k + 1), d = at(r + 1, k);
        s.corners.insert(s.corners.end(), {a, d, c, a, c, b});
      }
    }
    for (int k = 0; k < segs; ++k) s.corners.insert(s.corners.end(), {south, at(rings - 1, k + 1), at(rings - 1, k)});
    return s;
  }();
  return in;
}

int Threads() { return static_cast<int>(brim::Parallel_thread_count()); }

void Ours(benchmark::State& state, bool serial) {
  const Input& in = Sphere();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  bool closed = true;
  for (auto _ : state) {
    auto s = std::make_unique<brim_boolean::Solid::Impl>();
    s->positions = brim_boolean::Vec<linalg::double3>(in.vertices());
    linalg::double3* pos = s->positions.data();
    brim_parallel::for_range(brim_parallel::IndexRange{0, in.vertices(), 1}, [&](brim_parallel::IndexRange r) {
      for (uint64_t v = r.begin; v < r.end; ++v) pos[v] = {in.points[3 * v], in.points[3 * v + 1], in.points[3 * v + 2]};
    });
    s->build_halfedges({in.corners.data(), in.corners.size()}, {});
    state.PauseTiming();
    closed = closed && s->check_halfedges();
    s.reset();
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(old);
  if (!closed) state.SkipWithError("the sphere did not pair closed");
  state.counters["threads"] = serial ? 1 : Threads();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.triangles()));
}

void BM_Halfedges_Ours_Serial(benchmark::State& state) { Ours(state, true); }
void BM_Halfedges_Ours_Pool(benchmark::State& state) { Ours(state, false); }

void BM_Halfedges_Cgal(benchmark::State& state) {
  const Input& in = Sphere();
  bool closed = true;
  for (auto _ : state) {
    auto m = std::make_unique<Mesh>();
    m->reserve(in.vertices(), 3 * in.triangles() / 2, in.triangles());
    for (uint64_t v = 0; v < in.vertices(); ++v)
      m->add_vertex(Kernel::Point_3(in.points[3 * v], in.points[3 * v + 1], in.points[3 * v + 2]));
    for (uint64_t f = 0; f < in.triangles(); ++f) {
      m->add_face(Mesh::Vertex_index(static_cast<uint32_t>(in.corners[3 * f])),
                  Mesh::Vertex_index(static_cast<uint32_t>(in.corners[3 * f + 1])),
                  Mesh::Vertex_index(static_cast<uint32_t>(in.corners[3 * f + 2])));
    }
    state.PauseTiming();
    closed = closed && m->number_of_faces() == in.triangles() && CGAL::is_closed(*m);
    m.reset();
    state.ResumeTiming();
  }
  if (!closed) state.SkipWithError("the peer did not build the closed sphere");
  state.counters["threads"] = 1;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.triangles()));
}

BENCHMARK(BM_Halfedges_Ours_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halfedges_Ours_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halfedges_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::vector<bench_ratio::Ratio> rows = {
      {"cgal over ours, one thread", "BM_Halfedges_Ours_Serial/real_time", "BM_Halfedges_Cgal/real_time", false},
      {"ours serial over ours on the pool", "BM_Halfedges_Ours_Pool/real_time", "BM_Halfedges_Ours_Serial/real_time",
       false},
      {"cgal over ours on the pool", "BM_Halfedges_Ours_Pool/real_time", "BM_Halfedges_Cgal/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
