// The default fracture (32 sites) of a closed 200k-triangle UV sphere:
// ours on one thread and on the pool's threads (same bytes), beside CGAL's
// Polygon_mesh_processing::clip of the sphere by each cell's bisector
// planes (libcgal-dev, EPICK, one thread, the same sites). Blender 3.4's
// Cell Fracture with the same sites runs from cut_fracture_peer_blender.py;
// BRIM_BENCH_FRACTURE_SITES=<file> writes the sites and the sphere's size
// for it.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cut/fracture/fracture.h"
#include "cut/fracture_shell/fracture_shell.h"
#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Runs our fracture on a generated sphere, serially and on the pool, and sets beside it the same
// cells cut one by one with CGAL. sphere() and sites() each build their data once and keep it for
// later calls; sites() goes through the fracture's own preparation on that sphere, so CGAL
// receives matching sites. BM_Fracture also compares a result hash with that of a serial run taken
// before timing.
constexpr uint32_t kRings = 317, kSegments = 317;  // 2 x 317 x 316 = 200,344 triangles

// Unit sphere, one point per pole with triangle fans, faces outward.
Geometry* sphere() {
  static Geometry* g = [] {
    Geometry* m = static_cast<Geometry*>(Heap_alloc(sizeof(Geometry)));
    Geometry_init(m);
    std::vector<Vec3> pts;
    pts.push_back({0, 0, 1});
    for (uint32_t r = 1; r < kRings; ++r) {
      const double th = M_PI * r / kRings;
      for (uint32_t s = 0; s < kSegments; ++s) {
        const double ph = 2 * M_PI * s / kSegments;
        pts.push_back({float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)), float(std::cos(th))});
      }
    }
    pts.push_back({0, 0, -1});
    std::vector<int32_t> c;
    // Index 0 is the north pole, hence the 1 +. The modulo closes the ring: ring(1, 317) is
    // ring(1, 0) = 1, and ring(2, 0) = 318.
    auto ring = [](uint32_t r, uint32_t s) { return int32_t(1 + (r - 1) * kSegments + s % kSegments); };
    for (uint32_t s = 0; s < kSegments; ++s) c.insert(c.end(), {0, ring(1, s), ring(1, s + 1)});
    for (uint32_t r = 1; r + 1 < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s) {
        c.insert(c.end(), {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
        c.insert(c.end(), {ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
      }
    const int32_t south = int32_t(pts.size() - 1);
    // s + 1 comes before s, the reverse of the north fan, so that these faces also point outward.
    for (uint32_t s = 0; s < kSegments; ++s) c.insert(c.end(), {south, ring(kRings - 1, s + 1), ring(kRings - 1, s)});
    (void)VectorArray_resize(&m->positions, pts.size());
    for (size_t i = 0; i < pts.size(); ++i) VectorArray_set(&m->positions, i, pts[i]);
    (void)PodArray_set_count(AsPod(&m->corner_points), c.size());
    std::memcpy(m->corner_points.data, c.data(), c.size() * 4);
    (void)PodArray_set_count(AsPod(&m->face_offsets), c.size() / 3 + 1);
    for (size_t f = 0; f <= c.size() / 3; ++f) m->face_offsets.data[f] = int32_t(3 * f);
    return m;
  }();
  return g;
}

// The sites the default run works with (the shell preparation's).
const std::vector<double>& sites() {
  static std::vector<double> s = [] {
    FractureContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.source = sphere();
    FractureOptions_normalize(&ctx.options, nullptr);
    ctx.stretch_factor = 1.0f;
    std::vector<double> out;
    if (Fracture_prepare_source(&ctx) == 1) {
      ctx.shells = static_cast<FractureShell*>(Heap_calloc_array(1, sizeof(FractureShell)));
      if (ctx.shells && FractureShell_prepare(&ctx, 0))
        out.assign(ctx.shells[0].sites, ctx.shells[0].sites + 3ull * ctx.shells[0].site_count);
    }
    // Comes after the sites are copied into out, since they belong to the shell held by ctx.
    FractureContext_release(&ctx);
    // Written once, on the first call of sites(), so a filter that leaves out the CGAL benchmark
    // writes no file.
    if (const char* path = std::getenv("BRIM_BENCH_FRACTURE_SITES")) {
      if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%u %u\n", kRings, kSegments);
        for (size_t i = 0; i < out.size(); i += 3) std::fprintf(f, "%.9g %.9g %.9g\n", out[i], out[i + 1], out[i + 2]);
        std::fclose(f);
      }
    }
    return out;
  }();
  return s;
}

// Reduces a run to one number, so runs can be compared without keeping the meshes. Only positions
// and corner points enter the hash, and a missing result gives 0. Hashing and freeing happen
// inside the caller's timed loop.
uint64_t run_hash(int serial) {
  const int32_t before = Parallel_set_serial(serial);
  FractureResult r;
  Fracture_run(&r, sphere(), nullptr, nullptr);
  Parallel_set_serial(before);
  uint64_t h = 0;
  if (r.geometry) {
    h = VectorArray_hash(&r.geometry->positions) ^ PodArray_hash(AsPod(&r.geometry->corner_points));
  }
  FractureResult_free(&r);
  return h;
}

// Arg 1: one thread (serial switch); arg 0: the pool.
void BM_Fracture(benchmark::State& state) {
  const int serial = static_cast<int>(state.range(0));
  // Also makes the first call to sphere() if nothing has yet, which keeps the mesh building out of
  // the time.
  const uint64_t expected = run_hash(1);
  uint64_t got = 0;
  for (auto _ : state) got = run_hash(serial);
  if (got != expected) state.SkipWithError("bytes differ from the one-thread run");
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
}
BENCHMARK(BM_Fracture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CgalClipCells(benchmark::State& state) {
  const std::vector<double>& p = sites();
  const size_t n = p.size() / 3;
  Surface base;
  {
    const Geometry* g = sphere();
    std::vector<Surface::Vertex_index> v;
    for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
      const Vec3 q = VectorArray_get(&g->positions, i);
      v.push_back(base.add_vertex(K::Point_3(q.x, q.y, q.z)));
    }
    // 3 * f stands in for face_offsets, as sphere() makes nothing but triangles.
    for (uint64_t f = 0; f < Geometry_face_count(g); ++f)
      base.add_face(v[g->corner_points.data[3 * f]], v[g->corner_points.data[3 * f + 1]],
                    v[g->corner_points.data[3 * f + 2]]);
  }
  double total = 0;
  for (auto _ : state) {
    total = 0;
    for (size_t c = 0; c < n; ++c) {
      const double* pi = &p[3 * c];
      std::vector<size_t> order;
      for (size_t j = 0; j < n; ++j)
        if (j != c) order.push_back(j);
      // Squared distance is enough for ordering. Taking near sites first tends to shrink the piece
      // early, which leaves fewer vertices for the later planes to scan.
      auto d2 = [&](size_t j) {
        const double* q = &p[3 * j];
        return (q[0] - pi[0]) * (q[0] - pi[0]) + (q[1] - pi[1]) * (q[1] - pi[1]) + (q[2] - pi[2]) * (q[2] - pi[2]);
      };
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d2(a) < d2(b); });
      // clip changes its mesh in place, so each cell starts from a fresh copy.
      Surface s = base;
      for (size_t j : order) {
        const double* q = &p[3 * j];
        // A point x is nearer to pi than to q when 2(q - pi).x < |q|^2 - |pi|^2, so the positive
        // side belongs to q and clip keeps the negative one. For pi = (0, 0, 0) and q = (1, 0, 0)
        // the plane is 2x - 1 = 0, halfway between.
        const double rhs = (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) - (pi[0] * pi[0] + pi[1] * pi[1] + pi[2] * pi[2]);
        const K::Plane_3 plane(2 * (q[0] - pi[0]), 2 * (q[1] - pi[1]), 2 * (q[2] - pi[2]), -rhs);
        // With no vertex on the positive side the plane cuts nothing off, and the costly clip can
        // be skipped.
        bool cuts = false;
        for (auto v : s.vertices())
          if (plane.oriented_side(s.point(v)) == CGAL::ON_POSITIVE_SIDE) {
            cuts = true;
            break;
          }
        // clip_volume closes the cut with a cap, so the mesh stays a solid for the next clip and
        // for volume.
        if (cuts) PMP::clip(s, plane, CGAL::parameters::clip_volume(true));
      }
      // The cells share out the sphere between them, so the total should land just under 4 pi / 3,
      // about 4.19.
      total += PMP::volume(s);
    }
  }
  state.counters["volume"] = total;
  state.counters["threads"] = 1;
}
// With 32 sites a single pass already tests 32 * 31 = 992 planes.
BENCHMARK(BM_CgalClipCells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
