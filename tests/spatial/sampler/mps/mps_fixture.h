// Meshes in the core's input form, a runner that samples them and writes
// the output, and the oracles of the maximal Poisson-disk tests (a k-d tree
// over the samples for spacing and coverage, barycentric reconstruction for
// the sample records).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/sampler/mps/mps.h"
#include "spatial/sampler/mps/mps_internal.h"
#include "support/array_fixtures.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim {
namespace mpstest {

struct Mesh {
  std::string name;
  std::vector<float> x, y, z;
  std::vector<uint32_t> idx;

  uint32_t Add(double px, double py, double pz) {
    x.push_back(static_cast<float>(px));
    y.push_back(static_cast<float>(py));
    z.push_back(static_cast<float>(pz));
    return static_cast<uint32_t>(x.size() - 1);
  }
  void Tri(uint32_t a, uint32_t b, uint32_t c) { idx.insert(idx.end(), {a, b, c}); }
  uint32_t triangles() const { return static_cast<uint32_t>(idx.size() / 3); }
  double TriangleArea(uint32_t t) const {
    const uint32_t* c = &idx[3 * t];
    const double e1[3] = {x[c[1]] - x[c[0]], y[c[1]] - y[c[0]], z[c[1]] - z[c[0]]};
    const double e2[3] = {x[c[2]] - x[c[0]], y[c[2]] - y[c[0]], z[c[2]] - z[c[0]]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  double Area() const {
    double a = 0;
    for (uint32_t t = 0; t < triangles(); ++t) a += TriangleArea(t);
    return a;
  }
  MpsInput Input(float radius, uint32_t seed = 7, int32_t rounds = 0) const {
    MpsInput in{};
    in.x = x.data();
    in.y = y.data();
    in.z = z.data();
    in.vertex_count = x.size();
    in.indices = idx.data();
    in.triangle_count = triangles();
    for (int a = 0; a < 3; ++a) {
      const std::vector<float>& v = a == 0 ? x : (a == 1 ? y : z);
      in.bounds_min[a] = v.empty() ? 0.0f : *std::min_element(v.begin(), v.end());
      in.bounds_max[a] = v.empty() ? 0.0f : *std::max_element(v.begin(), v.end());
    }
    in.area = Area();
    in.radius = radius;
    in.seed = seed;
    in.rounds = rounds;
    return in;
  }
};

// The points and triangles of a shared shape, as the core reads them.
inline Mesh FromTriMesh(const std::string& name, const test::TriMesh& t) {
  Mesh m;
  m.name = name;
  for (const Vec3& p : t.points) {
    m.x.push_back(p.x);
    m.y.push_back(p.y);
    m.z.push_back(p.z);
  }
  m.idx = t.corners;
  return m;
}

// A square of side `size` in the plane z = 0 cut into n x n cells of two
// triangles, then turned by `tilt` radians about the x axis and moved.
inline Mesh Plane(uint32_t n, double size, double tilt = 0.0, double ox = 0, double oy = 0, double oz = 0) {
  test::GridFrame f;
  f.size_x = f.size_y = size;
  f.tilt = tilt;
  f.origin[0] = ox;
  f.origin[1] = oy;
  f.origin[2] = oz;
  return FromTriMesh("plane", test::TriMesh_grid(n, n, f));
}

// A UV sphere of radius `radius` around the origin.
inline Mesh Sphere(uint32_t rings, uint32_t segments, double radius) {
  return FromTriMesh("sphere", test::TriMesh_uv_sphere(rings, segments, radius, test::SpherePoles::kFansSouthFromRing));
}

// The surface of the box [0, size]^3, each face n x n cells with points of
// its own: for each axis the face at 0 then the one at `size`, the grid's
// x and y along the next two axes in turn.
inline Mesh Box(uint32_t n, double size) {
  test::GridFrame f;
  f.size_x = f.size_y = size;
  test::TriMesh face = test::TriMesh_grid(n, n, f);
  face.normals.clear();  // the faces turn; the core reads no normals
  test::TriMesh box;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      test::TriMesh t = face;
      for (Vec3& p : t.points) {
        float q[3];
        q[axis] = static_cast<float>(side * size);
        q[(axis + 1) % 3] = p.x;
        q[(axis + 2) % 3] = p.y;
        p = {q[0], q[1], q[2]};
      }
      box.append(t);
    }
  return FromTriMesh("box", box);
}

// One sample as written out.
struct Sample {
  float x, y, z;
  int32_t triangle;
  uint32_t index;
  float nx, ny, nz;
  bool operator==(const Sample& o) const { return std::memcmp(this, &o, sizeof(Sample)) == 0; }
};

// An owned state freed on scope exit.
struct State {
  MpsState* s = Mps_create();
  State() = default;
  ~State() { Mps_free(s); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

// Per-corner normals: the triangle's face normal at each corner.
inline std::vector<float> FaceNormalsPerCorner(const Mesh& m, int axis) {
  std::vector<float> out;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const uint32_t* c = &m.idx[3 * t];
    const double e1[3] = {m.x[c[1]] - m.x[c[0]], m.y[c[1]] - m.y[c[0]], m.z[c[1]] - m.z[c[0]]};
    const double e2[3] = {m.x[c[2]] - m.x[c[0]], m.y[c[2]] - m.y[c[0]], m.z[c[2]] - m.z[c[0]]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) out.push_back(len > 0 ? static_cast<float>(n[axis] / len) : 0.0f);
  }
  return out;
}

// Runs the core on a mesh and writes every output: positions, per-corner
// face normals, triangles and indices.
struct Result {
  int ok = 0;
  uint64_t count = 0;
  std::vector<Sample> samples;
  MpsStats stats{};
};

inline Result Sample_mesh(MpsState* s, const Mesh& m, const MpsInput& in) {
  Result r;
  r.ok = Mps_run(s, &in, &r.count);
  if (const MpsStats* st = Mps_stats(s)) r.stats = *st;
  if (!r.ok || r.count == 0) return r;
  std::vector<float> px(r.count), py(r.count), pz(r.count), nx(r.count), ny(r.count), nz(r.count);
  std::vector<int32_t> tri(r.count, -1);
  std::vector<uint32_t> ids(r.count, ~0u);
  const std::vector<float> sx = FaceNormalsPerCorner(m, 0), sy = FaceNormalsPerCorner(m, 1),
                           sz = FaceNormalsPerCorner(m, 2);
  MpsOutput out{};
  out.x = px.data();
  out.y = py.data();
  out.z = pz.data();
  out.nx = nx.data();
  out.ny = ny.data();
  out.nz = nz.data();
  out.source_nx = sx.data();
  out.source_ny = sy.data();
  out.source_nz = sz.data();
  out.triangles = tri.data();
  out.indices = ids.data();
  Mps_write(s, &out);
  for (uint64_t i = 0; i < r.count; ++i)
    r.samples.push_back(Sample{px[i], py[i], pz[i], tri[i], ids[i], nx[i], ny[i], nz[i]});
  return r;
}

inline Result Sample_mesh(const Mesh& m, float radius, uint32_t seed = 7, int32_t rounds = 0) {
  State st;
  return Sample_mesh(st.s, m, m.Input(radius, seed, rounds));
}

using Points = test::PointArray;

inline Points SamplePoints(const std::vector<Sample>& s) {
  return Points(s.size(), [&](size_t i) { return std::array<float, 3>{s[i].x, s[i].y, s[i].z}; });
}

// The smallest distance between two samples (k-d tree, two nearest of each).
inline double MinSpacing(const std::vector<Sample>& s) {
  if (s.size() < 2) return INFINITY;
  Points p = SamplePoints(s);
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, &p.v, 16);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_k_nearest_each(&tree, &p.v, 2, nullptr, 1, &nb);
  double best = INFINITY;
  for (size_t i = 0; i < s.size(); ++i) best = std::min(best, static_cast<double>(nb.distances.data[2 * i + 1]));
  KdNeighbors_free(&nb);
  KdTree_free(&tree);
  return best;
}

// The fraction of `n` random surface points (uniform by area) farther than
// `radius` from every sample: the holes a maximal set would not leave.
inline double UncoveredFraction(const Mesh& m, const std::vector<Sample>& s, float radius, uint32_t n) {
  std::vector<double> cdf;
  double acc = 0;
  for (uint32_t t = 0; t < m.triangles(); ++t) cdf.push_back(acc += m.TriangleArea(t));
  test::Rng rng(12345);
  std::vector<std::array<float, 3>> probes;
  for (uint32_t i = 0; i < n; ++i) {
    const double pick = rng.uniform_double() * acc;
    const uint32_t t = static_cast<uint32_t>(std::lower_bound(cdf.begin(), cdf.end(), pick) - cdf.begin());
    const uint32_t* c = &m.idx[3 * std::min(t, m.triangles() - 1)];
    double a = rng.uniform_double(), b = rng.uniform_double();
    if (a + b > 1) {
      a = 1 - a;
      b = 1 - b;
    }
    const double w0 = 1 - a - b;
    probes.push_back({static_cast<float>(w0 * m.x[c[0]] + a * m.x[c[1]] + b * m.x[c[2]]),
                      static_cast<float>(w0 * m.y[c[0]] + a * m.y[c[1]] + b * m.y[c[2]]),
                      static_cast<float>(w0 * m.z[c[0]] + a * m.z[c[1]] + b * m.z[c[2]])});
  }
  Points sp = SamplePoints(s);
  Points pp(probes.size(), [&](size_t i) { return probes[i]; });
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, &sp.v, 16);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_nearest_each(&tree, &pp.v, nullptr, 1, &nb);
  uint32_t far = 0;
  for (uint32_t i = 0; i < n; ++i) far += nb.distances.data[i] > radius;
  KdNeighbors_free(&nb);
  KdTree_free(&tree);
  return static_cast<double>(far) / n;
}

// An order-sensitive checksum of every bit of the output.
inline uint64_t Checksum(const std::vector<Sample>& s) {
  uint64_t h = 0x243f6a8885a308d3ull;
  for (const Sample& v : s) {
    uint32_t w[8];
    std::memcpy(w, &v, sizeof(w));
    for (uint32_t x : w) h = (h ^ x) * 0x100000001b3ull;
  }
  return h;
}

}  // namespace mpstest
}  // namespace brim
