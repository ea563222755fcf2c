// Ray answers on long, thin triangles and at shared edges: rays that once
// went wrong, as a table, and a closed sliver tube whose first hits must
// match a double-precision brute force on the packed and the binary walks
// alike.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spatial/bvh_query/bvh_query_fixture.h"

namespace brim {
namespace {
using test::D3;
using test::Mesh;
using test::Tree;

// The same mesh twice: with its packed 8-wide layer and without it.
struct TwoTrees {
  Tree packed, binary;
  explicit TwoTrees(const Mesh& m) {
    Bvh_build_triangles(packed.get(), &m.points, &m.indices, nullptr);
    Bvh_build_triangles(binary.get(), &m.points, &m.indices, nullptr);
    EXPECT_EQ(Bvh_refit_triangles(binary.get(), &m.points, &m.indices, 0), 1);
    EXPECT_EQ(Bvh_has_wide_nodes(packed.get()), 1);
    EXPECT_EQ(Bvh_has_wide_nodes(binary.get()), 0);
  }
};

// Where the line o + t d meets triangle a, b, c, in double on the float
// corners: the plane's normal from exact differences, the meeting point's
// barycentric weights in the plane's best-facing projection (robust for
// slivers). margin: the smallest weight, negative outside.
struct Meet {
  double t = INFINITY;
  double margin = -1;
};
Meet MeetTriangle(D3 o, D3 d, D3 a, D3 b, D3 c) {
  Meet r;
  const D3 n = test::Cross(b - a, c - a);
  const double den = test::Dot(d, n);
  if (den == 0) return r;
  r.t = test::Dot(a - o, n) / den;
  const D3 p = o + d * r.t;
  // Drop the normal's largest axis.
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  auto uv = [&](D3 q, double* u, double* v) {
    if (az >= ax && az >= ay) {
      *u = q.x, *v = q.y;
    } else if (ay >= ax) {
      *u = q.z, *v = q.x;
    } else {
      *u = q.y, *v = q.z;
    }
  };
  double pu, pv, au, av, bu, bv, cu, cv;
  uv(p, &pu, &pv);
  uv(a, &au, &av);
  uv(b, &bu, &bv);
  uv(c, &cu, &cv);
  const double wa = (bu - pu) * (cv - pv) - (bv - pv) * (cu - pu);
  const double wb = (cu - pu) * (av - pv) - (cv - pv) * (au - pu);
  const double wc = (au - pu) * (bv - pv) - (av - pv) * (bu - pu);
  const double sum = wa + wb + wc;
  if (sum == 0) return r;
  r.margin = std::min(std::min(wa / sum, wb / sum), wc / sum);
  return r;
}

// Nearest hit with t >= tmin; infinity when none. *edge is set when some
// triangle the line meets at t >= tmin is met within 1e-7 of its edges (in
// barycentric terms), where a float test may go either way.
double BruteFirst(const Mesh& m, D3 o, D3 d, double tmin, bool* edge = nullptr) {
  double best = INFINITY;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const Meet h = MeetTriangle(o, d, test::Corner(m, t, 0), test::Corner(m, t, 1), test::Corner(m, t, 2));
    if (!(h.t >= tmin)) continue;
    if (edge && std::fabs(h.margin) < 1e-7) *edge = true;
    if (h.margin >= 0 && h.t < best) best = h.t;
  }
  return best;
}

struct ThinCase {
  const char* what;
  float tri[2][3][3];
  uint32_t tri_count;
  float o[3], d[3];
  float tmin;
  double want_t;  // the double-precision answer on the same floats
  uint32_t crossings;
};

// Float literals print the inputs to round-trip exactly.
const ThinCase kThinCases[] = {
    {"sliver hit close by",
     {{{-0.00361325801f, 0.00932439603f, 0.0f},
       {-0.00362755731f, 0.00931884255f, 0.0f},
       {-0.00362755731f, 0.00931884255f, 10.0f}}},
     1,
     {-0.00363580813f, 0.00934811775f, 7.03599644f},
     {0.320513427f, -1.02572489f, 2.38593435f},
     0.0f,
     2.82381198e-05,
     1},
    {"sliver hit from afar",
     {{{-0.00487550162f, 0.00873094983f, 0.0f},
       {-0.00488888891f, 0.00872346014f, 10.0f},
       {-0.00487550162f, 0.00873094983f, 10.0f}}},
     1,
     {-2.33822918f, -1.05151844f, 12.0492868f},
     {2.33335233f, 1.06024861f, -4.47880602f},
     0.0f,
     0.999999913,
     1},
    {"through the edge two slivers share",
     {{{0.008289041f, 0.00559390709f, 0.0f},
       {0.00828045048f, 0.00560661592f, 0.0f},
       {0.00828045048f, 0.00560661592f, 10.0f}},
      {{0.00828045048f, 0.00560661592f, 0.0f},
       {0.0082718404f, 0.00561931124f, 10.0f},
       {0.00828045048f, 0.00560661592f, 10.0f}}},
     2,
     {-0.00280431565f, -0.00276101823f, 0.831307948f},
     {0.7746341f, 0.58475345f, 0.24084304f},
     1e-5f,
     -1.0,  // taken from the brute force
     1},
    {"near-tangent ray",
     {{{0.0726259127f, -0.737383246f, 0.671558976f},
       {0.113424189f, -0.764643788f, 0.634393275f},
       {0.108720109f, -0.732931435f, 0.671558976f}}},
     1,
     {-1.08392644f, 0.494302452f, 2.30997086f},
     {1.19692469f, -1.25607491f, -1.6722126f},
     0.0f,
     0.999997879,
     1},
};

TEST(BvhRayThin, KnownRaysOnBothWalks) {
  for (const ThinCase& c : kThinCases) {
    SCOPED_TRACE(c.what);
    Mesh m;
    for (uint32_t k = 0; k < c.tri_count; ++k) {
      uint32_t v[3];
      for (int j = 0; j < 3; ++j) v[j] = m.add_point(c.tri[k][j][0], c.tri[k][j][1], c.tri[k][j][2]);
      m.add_triangle(v[0], v[1], v[2]);
    }
    const double brute = BruteFirst(m, test::P3(c.o), test::P3(c.d), c.tmin);
    ASSERT_TRUE(std::isfinite(brute));
    const double want = c.want_t > 0 ? c.want_t : brute;
    EXPECT_NEAR(brute, want, 1e-6 * want);
    TwoTrees trees(m);
    RayHit first[2];
    int k = 0;
    for (Bvh* t : {trees.packed.get(), trees.binary.get()}) {
      SCOPED_TRACE(k == 0 ? "packed" : "binary");
      RayHit& h = first[k++];
      Bvh_ray_first_hit(&h, t, c.o, c.d, c.tmin, 1e30f, 0, nullptr);
      ASSERT_EQ(h.hit, 1);
      EXPECT_NEAR(h.distance, want, 1e-5 * want);
      // Occlusion over a range that just holds the hit, and one that just
      // misses it.
      EXPECT_EQ(Bvh_ray_hit(t, c.o, c.d, c.tmin, static_cast<float>(1.001 * want)), 1);
      EXPECT_EQ(Bvh_ray_hit(t, c.o, c.d, c.tmin, static_cast<float>(0.999 * want)), 0);
      EXPECT_EQ(Bvh_ray_crossings(t, c.o, c.d, c.tmin, 1e30f), c.crossings);
    }
    EXPECT_EQ(first[0].primitive, first[1].primitive);
    EXPECT_EQ(first[0].distance, first[1].distance);
    // The shared-edge ray runs along the single-ray inside test's probe
    // direction: from half the band behind its start, the probe crosses the
    // pair once, so the point counts as inside.
    if (c.tmin > 0) {
      VectorArray p{};
      const float h = 0.5f * c.tmin;
      VectorArray_push(&p, Vec3{c.o[0] - h * c.d[0], c.o[1] - h * c.d[1], c.o[2] - h * c.d[2]});
      for (Bvh* t : {trees.packed.get(), trees.binary.get()}) {
        IntArray single = Bvh_points_inside_ex(t, &p, nullptr, INFINITY, c.tmin);
        ASSERT_EQ(single.count, 1u);
        EXPECT_EQ(single.data[0], 1);
        PodArray_free(AsPod(&single));
      }
      VectorArray_free(&p);
    }
  }
}

// A closed prism of `sides` long facets (width about 1.5e-5, length 10, so
// an aspect ratio near 6.7e5) around an axis off the origin, capped by fans.
void SliverTube(Mesh* m, uint32_t sides, float cx, float cy, float radius, float length) {
  std::vector<uint32_t> lo(sides), hi(sides);
  for (uint32_t s = 0; s < sides; ++s) {
    const double a = 2.0 * M_PI * s / sides;
    const float x = static_cast<float>(cx + radius * std::cos(a)), y = static_cast<float>(cy + radius * std::sin(a));
    lo[s] = m->add_point(x, y, 0.0f);
    hi[s] = m->add_point(x, y, length);
  }
  const uint32_t c0 = m->add_point(cx, cy, 0.0f), c1 = m->add_point(cx, cy, length);
  for (uint32_t s = 0; s < sides; ++s) {
    const uint32_t n = (s + 1) % sides;
    m->add_triangle(lo[s], lo[n], hi[n]);
    m->add_triangle(lo[s], hi[n], hi[s]);
    m->add_triangle(c0, lo[n], lo[s]);
    m->add_triangle(c1, hi[s], hi[n]);
  }
}

TEST(BvhRayThin, SliverTubeMatchesDoubleBruteForce) {
  Mesh m;
  const float cx = -0.0036f, cy = 0.0093f, radius = 1.5e-5f;
  SliverTube(&m, 6, cx, cy, radius, 10.0f);
  TwoTrees trees(m);
  test::Rng r(16);
  uint32_t checked = 0, grazing = 0;
  const uint32_t n = 50000;
  for (uint32_t i = 0; i < n; ++i) {
    // Aim at a random point of a random long facet from a random distance
    // (log-uniform between 3e-5 and 10 from the axis), some nearly along it.
    const uint32_t side = r.below(6);
    const double a0 = 2.0 * M_PI * side / 6, a1 = 2.0 * M_PI * (side + 1) / 6, u = r.uniform_double();
    const D3 p0{cx + radius * std::cos(a0), cy + radius * std::sin(a0), 0};
    const D3 p1{cx + radius * std::cos(a1), cy + radius * std::sin(a1), 0};
    const D3 aim = p0 + (p1 - p0) * u + D3{0, 0, r.uniform_double(0.01, 9.99)};
    const double dist = 3e-5 * std::pow(10.0 / 3e-5, r.uniform_double());
    const double phi = r.uniform_double(0, 2 * M_PI);
    const double dz = i % 4 == 0 ? r.uniform_double(-20, 20) * dist : r.uniform_double(-1, 1) * dist;
    const float o[3] = {static_cast<float>(cx + dist * std::cos(phi)), static_cast<float>(cy + dist * std::sin(phi)),
                        static_cast<float>(aim.z + dz)};
    const float d[3] = {static_cast<float>(aim.x - o[0]), static_cast<float>(aim.y - o[1]),
                        static_cast<float>(aim.z - o[2])};
    // The oracle must read the rounded floats back from memory: GCC 12's
    // vectorizer can otherwise hand it the doubles they were rounded from.
    asm volatile("" : : "r"(o), "r"(d) : "memory");
    bool edge = false;
    const double want = BruteFirst(m, test::P3(o), test::P3(d), 0.0, &edge);
    RayHit hp, hb;
    Bvh_ray_first_hit(&hp, trees.packed.get(), o, d, 0.0f, 1e30f, 0, nullptr);
    Bvh_ray_first_hit(&hb, trees.binary.get(), o, d, 0.0f, 1e30f, 0, nullptr);
    ASSERT_EQ(hp.hit, hb.hit) << "ray " << i;
    ASSERT_EQ(hp.primitive, hb.primitive) << "ray " << i;
    ASSERT_EQ(hp.distance, hb.distance) << "ray " << i;
    // Rays that pass within rounding of an edge may go either way.
    if (edge) continue;
    ++checked;
    // Rounding the aim can make a grazing ray pass the tube by.
    ASSERT_EQ(hp.hit, std::isfinite(want) ? 1 : 0) << "ray " << i;
    if (!hp.hit) continue;
    ASSERT_NEAR(hp.distance, want, 1e-5 * want) << "ray " << i;
    const D3 dd = test::P3(d);
    const double along = std::fabs(dd.z) / std::sqrt(test::Dot(dd, dd));
    grazing += along > 0.99 ? 1 : 0;  // within 8 degrees of the facets
    if (i % 8 == 0) {
      for (Bvh* t : {trees.packed.get(), trees.binary.get()}) {
        ASSERT_EQ(Bvh_ray_hit(t, o, d, 0.0f, static_cast<float>(1.001 * want)), 1) << "ray " << i;
        ASSERT_EQ(Bvh_ray_hit(t, o, d, 0.0f, static_cast<float>(0.999 * want)), 0) << "ray " << i;
      }
    }
  }
  EXPECT_GT(checked, n * 9 / 10);
  EXPECT_GT(grazing, 100u);
}

// Every ray from a point inside the closed tube crosses its surface exactly
// once, and every inside test says inside (with a band well below the
// tube's radius).
TEST(BvhRayThin, PointInsideSliverTube) {
  Mesh m;
  const float cx = -0.0036f, cy = 0.0093f, radius = 1.5e-5f;
  SliverTube(&m, 6, cx, cy, radius, 10.0f);
  TwoTrees trees(m);
  test::Rng r(61);
  VectorArray inside{};
  for (int i = 0; i < 200; ++i) {
    const float p[3] = {cx + r.uniform(-0.5f, 0.5f) * radius, cy + r.uniform(-0.5f, 0.5f) * radius,
                        r.uniform(0.001f, 9.999f)};
    VectorArray_push(&inside, Vec3{p[0], p[1], p[2]});
    for (int k = 0; k < 20; ++k) {
      const float d[3] = {r.uniform(-1, 1), r.uniform(-1, 1), r.uniform(-1, 1)};
      EXPECT_EQ(Bvh_ray_crossings(trees.packed.get(), p, d, 0.0f, 1e30f), 1u) << i << " " << k;
    }
    for (Bvh* t : {trees.packed.get(), trees.binary.get()}) EXPECT_EQ(Bvh_contains_point(t, p, 1e-7f), 1) << i;
  }
  for (Bvh* t : {trees.packed.get(), trees.binary.get()}) {
    IntArray vote = Bvh_points_inside(t, &inside, 1e-7f);
    IntArray single = Bvh_points_inside_ex(t, &inside, nullptr, INFINITY, 1e-7f);
    ASSERT_EQ(vote.count, inside.count);
    ASSERT_EQ(single.count, inside.count);
    for (uint64_t i = 0; i < inside.count; ++i) {
      EXPECT_EQ(vote.data[i], 1) << i;
      EXPECT_EQ(single.data[i], 1) << i;
    }
    PodArray_free(AsPod(&vote));
    PodArray_free(AsPod(&single));
  }
  VectorArray_free(&inside);
}

}  // namespace
}  // namespace brim
