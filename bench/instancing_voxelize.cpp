// The voxeliser on a closed 200,000-triangle sphere at the 4,000,000-cell
// budget, beside a peer library's point-in-mesh test (exact predicates, one
// tree) over the same cell centres, its queries spread with OpenMP over the
// same number of threads. Both sides start from the mesh; the peer also
// runs with its tree built beforehand.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "instancing/voxelize/voxel_grid.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using PeerMesh = CGAL::Surface_mesh<Kernel::Point_3>;

constexpr uint32_t kRings = 201, kSegments = 500;  // 2 * 500 * 200 triangles
constexpr float kDensity = 490000.0f;              // 158^3 cells, just under the budget

struct Input {
  std::vector<Vec3> points;
  std::vector<uint32_t> tris;
  Geometry g;
  PeerMesh peer;
  float h = 0;
  uint32_t nx = 0, ny = 0, nz = 0;
  Vec3 origin{};
  Input() {
    const double pi = 3.14159265358979323846;
    points.push_back({0, 0, 1});
    for (uint32_t r = 1; r < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s) {
        const double t = pi * r / kRings, p = 2 * pi * s / kSegments;
        points.push_back({float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))});
      }
    points.push_back({0, 0, -1});
    const uint32_t south = static_cast<uint32_t>(points.size() - 1);
    const auto at = [](uint32_t r, uint32_t s) { return 1 + (r - 1) * kSegments + s % kSegments; };
    for (uint32_t s = 0; s < kSegments; ++s) tris.insert(tris.end(), {0, at(1, s), at(1, s + 1)});
    for (uint32_t r = 1; r + 1 < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s) {
        tris.insert(tris.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1)});
        tris.insert(tris.end(), {at(r, s), at(r + 1, s + 1), at(r, s + 1)});
      }
    for (uint32_t s = 0; s < kSegments; ++s) tris.insert(tris.end(), {at(kRings - 1, s), south, at(kRings - 1, s + 1)});
    Geometry_init(&g);
    for (Vec3 p : points) Geometry_add_point(&g, p);
    for (size_t t = 0; t < tris.size(); t += 3) Geometry_add_triangle(&g, tris[t], tris[t + 1], tris[t + 2]);
    std::vector<PeerMesh::Vertex_index> v;
    for (Vec3 p : points) v.push_back(peer.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
    for (size_t t = 0; t < tris.size(); t += 3) peer.add_face(v[tris[t]], v[tris[t + 1]], v[tris[t + 2]]);
    const Bounds b = Geometry_bounds(&g);
    VoxelGrid_dimensions(b, kDensity, 0, &h, &nx, &ny, &nz);
    origin = b.min;
  }
  Kernel::Point_3 centre(uint64_t k) const {
    const uint64_t x = k % nx, y = (k / nx) % ny, z = k / (uint64_t(nx) * ny);
    return Kernel::Point_3(origin.x + (x + 0.5f) * h, origin.y + (y + 0.5f) * h, origin.z + (z + 0.5f) * h);
  }
};

Input& Shared() {
  static Input in;
  return in;
}

void BM_Ours_voxel_grid(benchmark::State& state) {
  Input& in = Shared();
  const bool one = state.range(0) == 1;
  const int32_t was = Parallel_set_serial(one ? 1 : 0);
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  o.density = kDensity;
  uint32_t inside = 0;
  for (auto _ : state) {
    VoxelGrid grid{};
    VoxelGrid_build(&grid, &in.g, &o);
    inside = grid.inside_count;
    VoxelGrid_free(&grid);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["cells"] = static_cast<double>(uint64_t(in.nx) * in.ny * in.nz);
  state.counters["inside"] = inside;
  state.counters["triangles"] = static_cast<double>(in.tris.size() / 3);
}

uint64_t Peer_pass(const CGAL::Side_of_triangle_mesh<PeerMesh, Kernel>& side, const Input& in) {
  const int64_t cells = int64_t(in.nx) * in.ny * in.nz;
  uint64_t inside = 0;
#pragma omp parallel for schedule(static) reduction(+ : inside)
  for (int64_t k = 0; k < cells; ++k) inside += side(in.centre(uint64_t(k))) == CGAL::ON_BOUNDED_SIDE;
  return inside;
}

void BM_Peer_side_of_mesh(benchmark::State& state) {
  Input& in = Shared();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  uint64_t inside = 0;
  for (auto _ : state) {
    const CGAL::Side_of_triangle_mesh<PeerMesh, Kernel> side(in.peer);
    side(Kernel::Point_3(0, 0, 0));  // builds the one tree before the threads share it
    inside = Peer_pass(side, in);
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["inside"] = static_cast<double>(inside);
}

void BM_Peer_side_of_mesh_queries_only(benchmark::State& state) {
  Input& in = Shared();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const CGAL::Side_of_triangle_mesh<PeerMesh, Kernel> side(in.peer);
  side(Kernel::Point_3(0, 0, 0));
  uint64_t inside = 0;
  for (auto _ : state) inside = Peer_pass(side, in);
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["inside"] = static_cast<double>(inside);
}

}  // namespace

BENCHMARK(BM_Ours_voxel_grid)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Peer_side_of_mesh)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Peer_side_of_mesh_queries_only)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
