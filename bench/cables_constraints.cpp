// The cable constraints, ours beside the serial switch and beside CGAL:
//   Ours_cable_drape/serial:1|0: CableBuilder_drape (relaxation on) of
//     100,000 cables of 64 points sagging through a 1,000,000-triangle
//     terrain (a 708 x 707 grid of split quads, y = 0.6 sin x cos z), one
//     task per 16 cables; the pooled run checks its bytes against a serial one
//     (same_bytes 1);
//   Ours_cable_push_out: CableBuilder_push_out_of_meshes of 1,000,000 points
//     within 2 r of a closed 998,000-triangle bumpy sphere (radius 50,
//     r 0.05), one thread;
//   Cgal_cable_push_out: the same points through CGAL's AABB tree with
//     accelerated distance queries (closest point and primitive) and the same
//     push arithmetic, one thread.
// Tree builds are outside the timed loops on both sides.
#include <benchmark/benchmark.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cable_terrain.h"
#include "cables/builder/cable_builder.h"
#include "cables/drape/cable_drape.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/run/cable_run.h"
#include "cables/scene/cable_scene.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace {

using namespace brim;

// Two inputs, each built on first use and kept for the life of the process, feed three benchmarks:
// draped cables over a terrain, and points near a bumpy sphere for both push-outs. The code under
// test writes its points in place, so every timed pass starts by copying the untouched input, and
// that copy counts in each measured time. Checks and counters are worked out after the timed loop.
// The drape benchmark flips a process-wide serial switch and clears it again before it returns.
constexpr uint32_t kCables = 100000, kCablePoints = 64;
constexpr uint32_t kPushPoints = 1000000;
constexpr float kPushRadius = 0.05f;

// A linear congruential step modulo 2^64. The shift keeps the upper 53 bits, as many as a double
// holds exactly, which is why Uniform divides by 2^53. A fixed seed therefore gives the same scene
// on every run.
uint64_t Next(uint64_t* s) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return *s >> 11;
}
// The quotient is below 1 as a double, but narrowing to float can round it up to 1, so hi itself
// is a possible result.
float Uniform(uint64_t* s, float lo, float hi) { return lo + (hi - lo) * float(double(Next(s)) / 9007199254740992.0); }

using cable_bench::MeshScene;
using cable_bench::TriangleFaces;

struct Terrain {
  Geometry g;
  MeshScene* scene;
  std::vector<float> x, y, z;  // the cables, end to end
  Terrain() {
    cable_bench::WavyTerrain(&g, 1.0f);
    scene = new MeshScene(&g);
    uint64_t seed = 154;
    x.resize(uint64_t(kCables) * kCablePoints), y.resize(x.size()), z.resize(x.size());
    for (uint32_t c = 0; c < kCables; ++c) {
      // Each declarator is a full expression evaluated in order, so the draws always come as x0,
      // z0, ang, then len, h, sag. Passing them as arguments of one call would leave that order
      // open and change the scene between compilers.
      const float x0 = Uniform(&seed, 5, 695), z0 = Uniform(&seed, 5, 695), ang = Uniform(&seed, 0, 6.2831853f);
      const float len = Uniform(&seed, 3, 8), h = Uniform(&seed, 0.8f, 2.0f), sag = Uniform(&seed, 1.0f, 3.0f);
      for (uint32_t k = 0; k < kCablePoints; ++k) {
        // u runs from -1 to 1, so a cable spans 2 * len across its centre. The ends sit at h and
        // the middle falls by sag: with h = 1 and sag = 2, y goes from 1 at the ends to nearly -1
        // in the middle.
        const float t = float(k) / float(kCablePoints - 1), u = 2 * t - 1;
        const uint64_t i = uint64_t(c) * kCablePoints + k;
        x[i] = x0 + std::cos(ang) * len * u;
        z[i] = z0 + std::sin(ang) * len * u;
        y[i] = h - sag * (1 - u * u);
      }
    }
  }
};

Terrain* The_terrain() {
  static Terrain* t = new Terrain;
  return t;
}

// The assignments reuse the vectors' capacity, so later passes copy without allocating. Cable c
// owns slots c * 64 to c * 64 + 63 and no other, so tasks write disjoint ranges and need no lock.
void Drape_all(const Terrain* t, std::vector<float>& x, std::vector<float>& y, std::vector<float>& z) {
  x = t->x, y = t->y, z = t->z;
  Parallel_for(0, kCables, 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint64_t o = c * kCablePoints;
      (void)CableBuilder_drape(&t->scene->scene, t->scene->scene.up, 0.02f, x.data() + o, y.data() + o, z.data() + o,
                               kCablePoints, 0, nullptr, 1);
    }
  });
}

void Ours_cable_drape(benchmark::State& state) {
  Terrain* t = The_terrain();
  Parallel_set_serial(int32_t(state.range(0)));
  std::vector<float> x, y, z;
  for (auto _ : state) Drape_all(t, x, y, z);
  // Only the pooled run pays for this extra serial pass, made after timing has ended. The vectors
  // compare by float value, so a NaN on either side would count as a difference.
  if (state.range(0) == 0) {
    Parallel_set_serial(1);
    std::vector<float> sx, sy, sz;
    Drape_all(t, sx, sy, sz);
    state.counters["same_bytes"] = (sx == x && sy == y && sz == z) ? 1 : 0;
  }
  state.counters["threads"] = state.range(0) ? 1 : Parallel_thread_count();
  state.counters["triangles"] = double(t->scene->scene.mesh->triangle_count);
  Parallel_set_serial(0);
}
// Wall time is used because the calling thread's CPU time would miss work done on pool threads.
BENCHMARK(Ours_cable_drape)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

using CgalKernel = CGAL::Simple_cartesian<double>;
using CgalTriangles = std::vector<CgalKernel::Triangle_3>;
using CgalPrimitive = CGAL::AABB_triangle_primitive<CgalKernel, CgalTriangles::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<CgalKernel, CgalPrimitive>>;

struct Sphere {
  Geometry g;
  MeshScene* scene;
  std::vector<float> x, y, z;
  // The tree's primitives hold iterators into this vector, so it must be full before the insert
  // and must not grow afterwards.
  CgalTriangles triangles;
  CgalTree cgal;
  Sphere() {
    Geometry_init(&g);
    const uint32_t rings = 500, segments = 1000;
    // The radius swings between 47.5 and 52.5. Whole multiples of th close the seam at 2 pi, and
    // sin(5 * phi) vanishes at both poles, so each pole is one point whatever th is.
    auto at = [](double phi, double th) {
      const double rad = 50.0 * (1.0 + 0.05 * std::sin(7 * th) * std::sin(5 * phi));
      return Vec3{float(rad * std::sin(phi) * std::cos(th)), float(rad * std::cos(phi)),
                  float(rad * std::sin(phi) * std::sin(th))};
    };
    (void)VectorArray_push(&g.positions, at(0, 0));
    for (uint32_t r = 1; r < rings; ++r)
      for (uint32_t s = 0; s < segments; ++s) (void)VectorArray_push(&g.positions, at(M_PI * r / rings, 2 * M_PI * s / segments));
    (void)VectorArray_push(&g.positions, at(M_PI, 0));
    const int32_t south = int32_t(g.positions.count - 1);
    std::vector<int32_t> tris;
    // Vertex 0 is the north pole and rings count from 1; s wraps, so ring(1, 1000) is vertex 1
    // again and ring(2, 5) is 1006.
    auto ring = [&](uint32_t r, uint32_t s) { return int32_t(1 + (r - 1) * segments + s % segments); };
    for (uint32_t s = 0; s < segments; ++s) {
      // Both fans and the quads below wind so that the cross product of their edges points
      // outward. The CGAL loop takes its inside test from that sign, so a flipped triangle would
      // push points inward.
      for (int32_t v : {0, ring(1, s + 1), ring(1, s)}) tris.push_back(v);
      for (int32_t v : {south, ring(rings - 1, s), ring(rings - 1, s + 1)}) tris.push_back(v);
    }
    for (uint32_t r = 1; r + 1 < rings; ++r)
      for (uint32_t s = 0; s < segments; ++s) {
        const int32_t a = ring(r, s), b = ring(r, s + 1), c = ring(r + 1, s + 1), d = ring(r + 1, s);
        for (int32_t v : {a, b, c, a, c, d}) tris.push_back(v);
      }
    TriangleFaces(&g, tris);
    scene = new MeshScene(&g);
    const VectorArray& p = g.positions;
    auto corner = [&](int32_t i) { return CgalKernel::Point_3(p.x.data[i], p.y.data[i], p.z.data[i]); };
    for (uint64_t t = 0; t + 2 < tris.size(); t += 3)
      triangles.emplace_back(corner(tris[t]), corner(tris[t + 1]), corner(tris[t + 2]));
    cgal.insert(triangles.begin(), triangles.end());
    // CGAL would otherwise build lazily at the first query, which would put the build inside the
    // timed loop.
    cgal.build();
    cgal.accelerate_distance_queries();
    // Points within 2 r of the surface either way, found from random
    // directions through our own closest point.
    uint64_t seed = 11;
    x.resize(kPushPoints), y.resize(kPushPoints), z.resize(kPushPoints);
    for (uint32_t i = 0; i < kPushPoints; ++i) {
      float v[3], len2;
      // Rejecting samples outside the unit ball keeps directions even over the sphere instead of
      // crowding towards the cube's corners. The lower bound avoids dividing by a length near
      // zero.
      do {
        for (float& c : v) c = Uniform(&seed, -1, 1);
        len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      } while (len2 > 1.0f || len2 < 1e-4f);
      const float k = 50.0f / std::sqrt(len2);
      const float q[3] = {v[0] * k, v[1] * k, v[2] * k};
      const ClosestHit h = Bvh_closest_point_hint(scene->scene.mesh->bvh, q, -1.0f, 0xFFFFFFFFu);
      const float off = Uniform(&seed, -2.0f, 2.0f) * kPushRadius;
      x[i] = h.point[0] + off * h.direction[0];
      y[i] = h.point[1] + off * h.direction[1];
      z[i] = h.point[2] + off * h.direction[2];
    }
  }
};

Sphere* The_sphere() {
  static Sphere* s = new Sphere;
  return s;
}

void Ours_cable_push_out(benchmark::State& state) {
  Sphere* s = The_sphere();
  std::vector<float> x, y, z;
  CableUpFrame frame;
  uint64_t moved = 0;
  for (auto _ : state) {
    x = s->x, y = s->y, z = s->z;
    CableBuilder_up_frame_init(&frame, &s->scene->scene, s->scene->scene.up);
    CableBuilder_push_out_of_meshes(&s->scene->scene, &frame, kPushRadius, -1.0f, x.data(), y.data(), z.data(),
                                    kPushPoints);
  }
  // Compares the last pass with the input; a point counts once if any coordinate changed at all.
  for (uint32_t i = 0; i < kPushPoints; ++i) moved += x[i] != s->x[i] || y[i] != s->y[i] || z[i] != s->z[i];
  state.counters["threads"] = 1;
  state.counters["moved"] = double(moved);
  state.SetItemsProcessed(int64_t(kPushPoints) * state.iterations());
}
BENCHMARK(Ours_cable_push_out)->Unit(benchmark::kMillisecond)->UseRealTime();

void Cgal_cable_push_out(benchmark::State& state) {
  Sphere* s = The_sphere();
  std::vector<float> x, y, z;
  // The target clearance, 1.05 * 0.05 = 0.0525.
  const double c = 1.05 * kPushRadius;
  uint64_t moved = 0;
  for (auto _ : state) {
    x = s->x, y = s->y, z = s->z;
    for (uint32_t i = 0; i < kPushPoints; ++i) {
      const CgalKernel::Point_3 p(x[i], y[i], z[i]);
      const auto hit = s->cgal.closest_point_and_primitive(p);
      const CgalKernel::Triangle_3& t = *hit.second;
      CgalKernel::Vector_3 n = CGAL::cross_product(t.vertex(1) - t.vertex(0), t.vertex(2) - t.vertex(0));
      const double nl = std::sqrt(n.squared_length());
      // A triangle without area has no normal, so its point stays where it is; the negated test
      // also catches NaN.
      if (!(nl > 0)) continue;
      n = n / nl;
      const CgalKernel::Vector_3 pq = p - hit.first;
      const double sd = pq * n, d = std::sqrt(pq.squared_length());
      CgalKernel::Point_3 out;
      // A point behind the face goes to distance c along the normal. In front, one at c or farther
      // stays, and a nearer one is stretched along its own offset: d = 0.02 scales pq by 2.625. At
      // 1e-7 or less that offset gives no dependable direction, so the normal is used.
      if (sd < 0)
        out = hit.first + c * n;
      else if (!(d < c))
        continue;
      else if (d > 1e-7)
        out = hit.first + pq * (c / d);
      else
        out = hit.first + c * n;
      x[i] = float(out.x()), y[i] = float(out.y()), z[i] = float(out.z());
    }
  }
  for (uint32_t i = 0; i < kPushPoints; ++i) moved += x[i] != s->x[i] || y[i] != s->y[i] || z[i] != s->z[i];
  state.counters["threads"] = 1;
  state.counters["moved"] = double(moved);
  state.SetItemsProcessed(int64_t(kPushPoints) * state.iterations());
}
BENCHMARK(Cgal_cable_push_out)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
