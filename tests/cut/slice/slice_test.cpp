// The one-plane and the multi-plane slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cut/slice/slice_fixture.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim::test {
namespace {

struct Sliced {
  Mesh out;
  Selections sel;
};

void RunSlice(const Geometry* g, const SliceOptions* o, Sliced* s) {
  s->sel = WithSelections([&] {
    Geometry_free(s->out.get());
    Slice_run(s->out.get(), g, o);
  });
}

// An off-centre box [0, 2] x [0, 1] x [0, 1] of quads.
void Box(Geometry* g) {
  PolyMesh m = PolyMesh_cube(0, 1);
  for (Vec3& p : m.points) p.x *= 2;
  Mesh_set(g, m);
}

TEST(Slice, DefaultsKeepThePositiveHalfCapped) {
  Mesh g;
  Box(g.get());
  Sliced s;
  RunSlice(g.get(), nullptr, &s);
  EXPECT_EQ(OpenEdges(s.out.get()), 0u);
  EXPECT_NEAR(SignedVolume(s.out.get()), 1.0, 1e-6);
  Vec3 mn, mx;
  VectorArray_bounds(&s.out->positions, &mn, &mx);
  EXPECT_FLOAT_EQ(mn.x, 1.0f);
  EXPECT_FLOAT_EQ(mx.x, 2.0f);
  EXPECT_FALSE(s.sel.sets.at("hole_faces").empty());
  // A cap of two triangles (square rim, fanned from its centroid: four).
  for (int32_t f : s.sel.sets.at("hole_faces")) {
    EXPECT_EQ(s.out->face_offsets.data[f + 1] - s.out->face_offsets.data[f], 3);
  }
}

TEST(Slice, PositionAndSideEdges) {
  Mesh g;
  Box(g.get());
  struct Case {
    float position;
    int32_t keep_positive;
    double volume;  // of the kept part; -1: empty
  } cases[] = {{0, 0, -1}, {1, 1, -1}, {0, 1, 2}, {1, 0, 2}, {0.25f, 0, 0.5}, {0.25f, 1, 1.5},
               {std::numeric_limits<float>::quiet_NaN(), 1, 1}, {-3, 0, -1}, {7, 1, -1}, {7, 0, 2}};
  for (const Case& c : cases) {
    SliceOptions o = DefaultSlice();
    o.position = c.position;
    o.keep_positive = c.keep_positive;
    Sliced s;
    RunSlice(g.get(), &o, &s);
    SCOPED_TRACE(testing::Message() << "position " << c.position << " keep " << c.keep_positive);
    if (c.volume < 0) {
      EXPECT_EQ(Geometry_face_count(s.out.get()), 0u);
      EXPECT_EQ(Geometry_point_count(s.out.get()), 0u);
      ASSERT_TRUE(s.sel.sets.count("hole_faces"));
      EXPECT_TRUE(s.sel.sets.at("hole_faces").empty());
      EXPECT_TRUE(s.sel.sets.at("boundary_loops").empty());
    } else {
      EXPECT_NEAR(SignedVolume(s.out.get()), c.volume, 1e-5);
      EXPECT_EQ(OpenEdges(s.out.get()), 0u);
    }
  }
}

TEST(Slice, NormalsFallBackOrKeepTheirDirection) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(12, 16, 1.0));
  // Reference cuts along +x and along (0, 1, 1).
  SliceOptions ox = DefaultSlice();
  ox.position = 0.3f;
  SliceOptions oyz = ox;
  oyz.normal[0] = 0, oyz.normal[1] = 1, oyz.normal[2] = 1;
  Sliced ref_x, ref_yz;
  RunSlice(g.get(), &ox, &ref_x);
  RunSlice(g.get(), &oyz, &ref_yz);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Vec3 n;
    bool like_yz;
  } cases[] = {{{0, 0, 0}, false},   {{nan, 0, 0}, false},         {{1e-11f, 0, 0}, false},
               {{1e-7f, 0, 0}, false}, {{0, 3e-7f, 3e-7f}, true}, {{5, 0, 0}, false}};
  for (const Case& c : cases) {
    SliceOptions o = ox;
    o.normal[0] = c.n.x, o.normal[1] = c.n.y, o.normal[2] = c.n.z;
    Sliced s;
    RunSlice(g.get(), &o, &s);
    Sliced& ref = c.like_yz ? ref_yz : ref_x;
    SCOPED_TRACE(testing::Message() << c.n.x << "," << c.n.y << "," << c.n.z);
    EXPECT_EQ(SortedTriangles(s.out.get()), SortedTriangles(ref.out.get()));
    EXPECT_EQ(s.sel.sets.at("hole_faces"), ref.sel.sets.at("hole_faces"));
  }
}

TEST(Slice, FlatMeshInThePlaneIsKept) {
  Mesh g;
  Mesh_grid(g.get(), 3, 2, true);  // z = 0
  for (float position : {0.0f, 1.0f, 0.5f}) {
    for (int32_t keep : {0, 1}) {
      SliceOptions o = DefaultSlice();
      o.normal[0] = 0, o.normal[2] = 1;
      o.position = position;
      o.keep_positive = keep;
      Sliced s;
      RunSlice(g.get(), &o, &s);
      EXPECT_GE(Geometry_face_count(s.out.get()), Geometry_face_count(g.get())) << position << " " << keep;
      // Every point kept (the cap's centre may come on top).
      EXPECT_GE(Geometry_point_count(s.out.get()), Geometry_point_count(g.get()));
    }
  }
}

TEST(Slice, WithoutCapsTheOpeningStaysOpenAndIsListed) {
  Mesh g;
  Box(g.get());
  SliceOptions o = DefaultSlice();
  o.cap = 0;
  Sliced s;
  RunSlice(g.get(), &o, &s);
  // The square rim, also split where the side quads' diagonals were cut.
  const uint64_t open = BoundaryEdges(s.out.get());
  EXPECT_GE(open, 4u);
  EXPECT_LE(open, 8u);
  EXPECT_TRUE(s.sel.sets.at("hole_faces").empty());
  EXPECT_EQ(s.sel.sets.at("boundary_loops").size(), open);
  Vec3 mn, mx;
  VectorArray_bounds(&s.out->positions, &mn, &mx);
  EXPECT_FLOAT_EQ(mn.x, 1.0f);
}

TEST(Slice, OpenInputsArePrefilledWhenCapping) {
  // A sphere with one pole fan removed: the slice through the far half
  // still comes out closed, since the prefill closes the small hole.
  Mesh g;
  TriMesh m = TriMesh_uv_sphere(12, 16, 1.0);
  m.corners.erase(m.corners.begin(), m.corners.begin() + 3);
  Mesh_set(g.get(), m);
  ASSERT_GT(BoundaryEdges(g.get()), 0u);
  SliceOptions o = DefaultSlice();
  o.normal[0] = 0, o.normal[1] = 0, o.normal[2] = 1;
  Sliced s;
  RunSlice(g.get(), &o, &s);
  Sliced top;
  o.keep_positive = 0;
  RunSlice(g.get(), &o, &top);
  EXPECT_EQ(OpenEdges(s.out.get()) + OpenEdges(top.out.get()), 0u);
}

// ------------------------------------------------------------ multi-plane

TEST(SliceMultiPlane, PlanesAreReproducibleAndClamped) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(12, 16, 1.0));
  auto planes = [&](const SliceOptions& o) {
    CutPlane p[kSliceMaxPlanes];
    const uint32_t n = Slice_build_planes(g.get(), &o, 1e-6f, p);
    std::vector<std::vector<float>> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back({p[i].n[0], p[i].n[1], p[i].n[2], p[i].d});
    return v;
  };
  const SliceOptions d = DefaultSlice();
  const auto base = planes(d);
  EXPECT_GE(base.size(), 8u);
  EXPECT_LE(base.size(), 14u);
  EXPECT_EQ(planes(d), base);
  SliceOptions other = d;
  other.seed = 1338;
  EXPECT_NE(planes(other), base);
  SliceOptions swapped = d;
  swapped.offset_min = 0.9f, swapped.offset_max = 0.55f;
  EXPECT_EQ(planes(swapped), base);
  SliceOptions range = d;
  range.plane_count_min = 20, range.plane_count_max = 3;
  SliceOptions range2 = d;
  range2.plane_count_min = 3, range2.plane_count_max = 20;
  EXPECT_EQ(planes(range), planes(range2));
  SliceOptions one = d;
  one.plane_count_min = 0, one.plane_count_max = -5;
  EXPECT_EQ(planes(one).size(), 1u);
  SliceOptions many = d;
  many.plane_count_min = many.plane_count_max = 100;
  const auto all = planes(many);
  EXPECT_LE(all.size(), 64u);
  EXPECT_GE(all.size(), 60u);
  // Unit normals in opposite pairs, offsets between 1 % and 90 % of the reach.
  uint32_t opposite = 0;
  for (const auto& p : base) {
    EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0, 1e-5);
    EXPECT_GT(p[3], 0.0f);
    EXPECT_LT(p[3], 0.91f);
    for (const auto& q : base) opposite += std::fabs(p[0] + q[0]) + std::fabs(p[1] + q[1]) + std::fabs(p[2] + q[2]) < 1e-6f;
  }
  EXPECT_GE(opposite, base.size() - 1);
}

TEST(SliceMultiPlane, UnitDrawsAreTheTop23Bits) {
  // splitmix64 from seed 0 (its first output, as the reference generator gives it).
  uint64_t state = 0;
  const float u = Slice_unit_draw(&state);
  EXPECT_EQ(u, static_cast<float>(0xe220a8397b1dcdafull >> 41) / 8388608.0f);
}

TEST(SliceMultiPlane, WorkerCountSeed1337GivesOneResult) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(24, 32, 1.0));
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  Sliced a, b;
  RunSlice(g.get(), &o, &a);
  RunSlice(g.get(), &o, &b);
  EXPECT_EQ(SortedTriangles(a.out.get()), SortedTriangles(b.out.get()));
  EXPECT_EQ(a.sel.sets.at("hole_faces"), b.sel.sets.at("hole_faces"));
  EXPECT_EQ(OpenEdges(a.out.get()), 0u);
  const double v = SignedVolume(a.out.get());
  EXPECT_GT(v, 0.3);
  EXPECT_LT(v, SignedVolume(g.get()));
  EXPECT_GE(a.sel.sets.at("hole_faces").size(), 8u);
  const int32_t was = Parallel_set_serial(1);
  Sliced c;
  RunSlice(g.get(), &o, &c);
  Parallel_set_serial(was);
  EXPECT_EQ(SortedTriangles(c.out.get()), SortedTriangles(a.out.get()));
}

TEST(SliceMultiPlane, PolygonsOutsideThePlanesStayWhole) {
  // One plane 55 % or more of the way out cannot cross all six quads.
  Mesh g;
  PolyMesh cube = PolyMesh_cube(0, 1);
  Mesh_set(g.get(), cube);
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  o.plane_count_min = o.plane_count_max = 1;
  Sliced s;
  RunSlice(g.get(), &o, &s);
  ASSERT_GT(Geometry_face_count(s.out.get()), 0u);
  EXPECT_EQ(OpenEdges(s.out.get()), 0u);
  uint64_t quads = 0;
  for (uint64_t f = 0; f < Geometry_face_count(s.out.get()); ++f) {
    quads += s.out->face_offsets.data[f + 1] - s.out->face_offsets.data[f] == 4;
  }
  EXPECT_GE(quads, 1u);
}

TEST(SliceMultiPlane, CapDetailsAllClose) {
  struct Case {
    int32_t detail, triangulate;
  } cases[] = {{-1, 1}, {0, 1}, {2, 1}, {-1, 0}};
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(16, 24, 1.0));
  for (const Case& c : cases) {
    SliceOptions o = DefaultSlice();
    o.multi_plane = 1;
    o.cap_detail = c.detail;
    o.triangulate = c.triangulate;
    Sliced s;
    RunSlice(g.get(), &o, &s);
    SCOPED_TRACE(testing::Message() << "detail " << c.detail << " triangulate " << c.triangulate);
    ASSERT_GT(Geometry_face_count(s.out.get()), 0u);
    EXPECT_EQ(OpenEdges(s.out.get()), 0u);
    EXPECT_FALSE(s.sel.sets.at("hole_faces").empty());
    EXPECT_TRUE(s.sel.sets.at("boundary_loops").empty());
    if (c.detail == 0) {
      // Polygon caps: some hole face has more than three corners.
      bool polygon = false;
      for (int32_t f : s.sel.sets.at("hole_faces")) {
        polygon |= s.out->face_offsets.data[f + 1] - s.out->face_offsets.data[f] > 3;
      }
      EXPECT_TRUE(polygon);
    }
  }
}

// Channels that are linear in the position, so that every corner the cut
// makes or keeps has a value known from its point alone: uvs (x, z) per
// corner, colours (y, x, z) per point.
void LinearChannels(Geometry* g, bool uvs, bool colors) {
  const uint64_t corners = Geometry_corner_count(g), points = Geometry_point_count(g);
  if (uvs) {
    ASSERT_EQ(VectorArray_resize(&g->uvs, corners), 1);
    for (uint64_t c = 0; c < corners; ++c) {
      const Vec3 p = VectorArray_get(&g->positions, g->corner_points.data[c]);
      VectorArray_set(&g->uvs, c, Vec3{p.x, p.z, 0});
    }
    g->has_uvs = 1;
  }
  if (colors) {
    ASSERT_EQ(VectorArray_resize(&g->colors, points), 1);
    for (uint64_t i = 0; i < points; ++i) {
      const Vec3 p = VectorArray_get(&g->positions, i);
      VectorArray_set(&g->colors, i, Vec3{p.y, p.x, p.z});
    }
    g->has_colors = 1;
  }
}

// The multi-plane slice of meshes with uvs and colours, at every cap detail
// and with planes drawn from a range of seeds: each channel holds one value
// per corner (or per point) of the result, the corners off the caps keep
// the values of their points, and the caps' corners take 0.
TEST(SliceMultiPlane, ChannelsFitTheResultAtEveryCapDetail) {
  struct Input {
    const char* name;
    bool uvs, colors;
  };
  const Input inputs[] = {{"triangle torus, uvs and colours", true, true},
                          {"polygon sphere, uvs", true, false},
                          {"polygon box, colours", false, true},
                          {"triangle sphere, colours", false, true}};
  Rng rng(0x51ce209);
  for (int k = 0; k < 4; ++k) {
    const Input& in = inputs[k];
    Mesh g;
    if (k == 0) Mesh_set(g.get(), TriMesh_torus(16, 8, 1.0f, 0.35f));
    if (k == 1) Mesh_set(g.get(), PolyMesh_uv_sphere(8, 12, 0.75));
    if (k == 2) Box(g.get());
    if (k == 3) Mesh_set(g.get(), TriMesh_uv_sphere(10, 14, 1.0));
    LinearChannels(g.get(), in.uvs, in.colors);
    for (const int32_t detail : {-1, 0, 1, 2}) {
      for (const int32_t triangulate : {1, 0}) {
        for (int draw = 0; draw < 6; ++draw) {
          SliceOptions o = DefaultSlice();
          o.multi_plane = 1;
          o.cap_detail = detail;
          o.triangulate = triangulate;
          o.seed = static_cast<uint32_t>(rng.next());
          o.plane_count_min = 2 + int32_t(rng.below(4));
          o.plane_count_max = o.plane_count_min + int32_t(rng.below(8));
          // Offsets that keep some of the torus's ring (the planes stand
          // about the centre of its hole).
          o.offset_min = rng.uniform(0.55f, 0.7f);
          o.offset_max = rng.uniform(0.7f, 0.95f);
          Sliced s;
          RunSlice(g.get(), &o, &s);
          SCOPED_TRACE(testing::Message() << in.name << " detail " << detail << " triangulate " << triangulate
                                          << " seed " << o.seed);
          const Geometry* m = s.out.get();
          ASSERT_GT(Geometry_face_count(m), 0u);
          const uint64_t corners = Geometry_corner_count(m), points = Geometry_point_count(m);
          ASSERT_EQ(m->has_uvs != 0, in.uvs);
          ASSERT_EQ(m->has_colors != 0, in.colors);
          if (in.uvs) ASSERT_EQ(m->uvs.count, corners);
          if (in.colors) ASSERT_TRUE(m->colors.count == corners || m->colors.count == points) << m->colors.count;
          if (m->has_normals) ASSERT_TRUE(m->normals.count == corners || m->normals.count == points);
          std::vector<uint8_t> cap(Geometry_face_count(m), 0);
          for (const int32_t f : s.sel.sets.at("hole_faces")) cap[static_cast<uint64_t>(f)] = 1;
          for (uint64_t f = 0; f < Geometry_face_count(m); ++f) {
            for (int32_t c = m->face_offsets.data[f]; c < m->face_offsets.data[f + 1]; ++c) {
              const uint32_t q = static_cast<uint32_t>(m->corner_points.data[c]);
              const Vec3 p = VectorArray_get(&m->positions, q);
              const Vec3 uv0 = cap[f] ? Vec3{0, 0, 0} : Vec3{p.x, p.z, 0};
              const Vec3 col0 = cap[f] ? Vec3{0, 0, 0} : Vec3{p.y, p.x, p.z};
              if (in.uvs) {
                const Vec3 uv = VectorArray_get(&m->uvs, uint64_t(c));
                ASSERT_NEAR(uv.x, uv0.x, 1e-4) << "face " << f << (cap[f] ? " (cap)" : "");
                ASSERT_NEAR(uv.y, uv0.y, 1e-4) << "face " << f << (cap[f] ? " (cap)" : "");
              }
              if (in.colors && m->colors.count == corners && !cap[f]) {
                const Vec3 col = VectorArray_get(&m->colors, uint64_t(c));
                ASSERT_NEAR(col.x, col0.x, 1e-4) << "face " << f;
                ASSERT_NEAR(col.y, col0.y, 1e-4) << "face " << f;
                ASSERT_NEAR(col.z, col0.z, 1e-4) << "face " << f;
              }
            }
          }
        }
      }
    }
  }
}

// The multi-plane slice of closed meshes holding coincident points, faces
// of no area and slivers (drawn with a fixed seed), at every cap detail:
// the in-place cuts keep the faces of no area that close their neighbours,
// so every result is closed. (Triangulated cuts: the polygon cut of the
// last plane welds points by place, which these inputs defeat.)
TEST(SliceMultiPlane, DegenerateClosedMeshesStayClosed) {
  Rng rng(0xdead5eed);
  for (int trial = 0; trial < 80; ++trial) {
    Drawn d = trial % 2 ? FromTriMesh(TriMesh_uv_sphere(10, 16, 1.0)) : FromTriMesh(TriMesh_torus(16, 8, 1.0f, 0.35f));
    const uint32_t moves = 1 + rng.below(40), kind = uint32_t(trial % 4) == 3 ? 4 : uint32_t(trial % 4);
    Degenerate(&d, &rng, 0.0f, moves, kind);
    Mesh g;
    Mesh_set(g.get(), d.points, d.faces);
    ASSERT_EQ(OnceUsedEdges(g.get()), 0u);
    SliceOptions o = DefaultSlice();
    o.multi_plane = 1;
    o.seed = static_cast<uint32_t>(rng.next());
    o.cap_detail = int32_t(rng.below(4)) - 1;
    Sliced s;
    RunSlice(g.get(), &o, &s);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " moves " << moves << " of kind " << kind << " seed "
                                    << o.seed << " detail " << o.cap_detail);
    ASSERT_GT(Geometry_face_count(s.out.get()), 0u);
    EXPECT_EQ(OnceUsedEdges(s.out.get()), 0u);
  }
}

TEST(SliceMultiPlane, EdgeAttributesSurviveAlongUncutEdges) {
  Mesh g;
  Mesh_set(g.get(), PolyMesh_cube(0, 1));
  const EdgeTopology* t = Geometry_edge_topology(g.get());
  ASSERT_NE(t, nullptr);
  AttributeEntry* e = AttributeTable_add(&g->attributes, "w", kAttributeFloat, kGeometryDomainEdge, t->edge_count, 1);
  ASSERT_NE(e, nullptr);
  for (uint64_t k = 0; k < e->count; ++k) static_cast<float*>(e->data)[k] = 1.0f;
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  o.plane_count_min = o.plane_count_max = 1;
  Sliced s;
  RunSlice(g.get(), &o, &s);
  const AttributeEntry* r = Geometry_find_attribute(s.out.get(), "w", kGeometryDomainEdge);
  ASSERT_NE(r, nullptr);
  const EdgeTopology* to = Geometry_edge_topology(s.out.get());
  ASSERT_EQ(r->count, to->edge_count);
  // Edges along the cube's edges keep 1; the cut's new edges are 0.
  uint64_t ones = 0, zeros = 0;
  for (uint64_t k = 0; k < r->count; ++k) {
    const float v = static_cast<const float*>(r->data)[k];
    ones += v == 1.0f;
    zeros += v == 0.0f;
  }
  EXPECT_GE(ones, 9u);
  EXPECT_GT(zeros, 0u);
  EXPECT_EQ(ones + zeros, r->count);
}

TEST(SliceMultiPlane, ScheduledCutMatchesThePlaneByPlaneCut) {
  // The same planes, once scheduled (attribute-free triangles) and once
  // plane by plane (an edge attribute forces the general cut).
  for (uint32_t seed : {1337u, 7u, 99u}) {
    Mesh g, h;
    Mesh_set(g.get(), TriMesh_uv_sphere(24, 32, 1.0));
    Mesh_set(h.get(), TriMesh_uv_sphere(24, 32, 1.0));
    const EdgeTopology* t = Geometry_edge_topology(h.get());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(AttributeTable_add(&h->attributes, "w", kAttributeFloat, kGeometryDomainEdge, t->edge_count, 1), nullptr);
    SliceOptions o = DefaultSlice();
    o.multi_plane = 1;
    o.seed = seed;
    Sliced a, b;
    RunSlice(g.get(), &o, &a);
    RunSlice(h.get(), &o, &b);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ASSERT_GT(Geometry_face_count(a.out.get()), 0u);
    EXPECT_EQ(OpenEdges(a.out.get()), 0u);
    EXPECT_EQ(OpenEdges(b.out.get()), 0u);
    EXPECT_NEAR(SignedVolume(a.out.get()), SignedVolume(b.out.get()), 1e-5);
    // No point is left unused.
    std::vector<bool> used(Geometry_point_count(a.out.get()));
    for (uint64_t c = 0; c < Geometry_corner_count(a.out.get()); ++c) used[a.out->corner_points.data[c]] = true;
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
    // Every hole face lies on one of the planes, and there are some.
    EXPECT_FALSE(a.sel.sets.at("hole_faces").empty());
    EXPECT_TRUE(a.sel.sets.at("boundary_loops").empty());
  }
}

TEST(SliceMultiPlane, WorkerCountRefinedCapsAreTheSameBytes) {
  // Enough planes for more than four cap loops: the patches are built on
  // the pool and appended in job order.
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(24, 32, 1.0));
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  o.cap_detail = 2;
  auto bytes = [](const Geometry* r) {
    std::vector<float> v;
    for (uint64_t i = 0; i < Geometry_point_count(r); ++i) {
      const Vec3 p = VectorArray_get(&r->positions, i);
      v.insert(v.end(), {p.x, p.y, p.z});
    }
    for (uint64_t c = 0; c < Geometry_corner_count(r); ++c) v.push_back(float(r->corner_points.data[c]));
    return v;
  };
  Sliced pool;
  RunSlice(g.get(), &o, &pool);
  const int32_t was = Parallel_set_serial(1);
  Sliced serial;
  RunSlice(g.get(), &o, &serial);
  Parallel_set_serial(was);
  ASSERT_GT(pool.sel.sets.at("hole_faces").size(), 8u);
  EXPECT_EQ(bytes(pool.out.get()), bytes(serial.out.get()));
  EXPECT_EQ(OpenEdges(pool.out.get()), 0u);
  // Refined: more cap faces than the triangulated caps of the same planes.
  SliceOptions t = o;
  t.cap_detail = -1;
  Sliced plain;
  RunSlice(g.get(), &t, &plain);
  EXPECT_GT(pool.sel.sets.at("hole_faces").size(), plain.sel.sets.at("hole_faces").size());
  EXPECT_NEAR(SignedVolume(pool.out.get()), SignedVolume(plain.out.get()), 1e-3);
}

TEST(SliceMultiPlane, ScheduledAttributesFollowBarycentricWeights) {
  // A point float equal to x and a corner float equal to y on a sphere:
  // linear fields, so every kept point and corner carries its own x and y
  // (up to the flat triangles' chord error); caps get zeros.
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(16, 24, 1.0));
  const uint64_t np = Geometry_point_count(g.get()), nc = Geometry_corner_count(g.get());
  AttributeEntry* px = AttributeTable_add(&g->attributes, "px", kAttributeFloat, kGeometryDomainPoint, np, 1);
  AttributeEntry* cy = AttributeTable_add(&g->attributes, "cy", kAttributeFloat, kGeometryDomainCorner, nc, 1);
  AttributeEntry* fi = AttributeTable_add(&g->attributes, "fi", kAttributeInt64, kGeometryDomainFace,
                                          Geometry_face_count(g.get()), 1);
  ASSERT_TRUE(px && cy && fi);
  for (uint64_t i = 0; i < np; ++i) static_cast<float*>(px->data)[i] = VectorArray_get(&g->positions, i).x;
  for (uint64_t c = 0; c < nc; ++c) {
    static_cast<float*>(cy->data)[c] = VectorArray_get(&g->positions, g->corner_points.data[c]).y;
  }
  for (uint64_t f = 0; f < fi->count; ++f) static_cast<int64_t*>(fi->data)[f] = int64_t(f) + 1;
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  Sliced s;
  RunSlice(g.get(), &o, &s);
  const Geometry* r = s.out.get();
  ASSERT_GT(Geometry_face_count(r), 0u);
  EXPECT_EQ(OpenEdges(r), 0u);
  const AttributeEntry* rx = Geometry_find_attribute(r, "px", kGeometryDomainPoint);
  const AttributeEntry* ry = Geometry_find_attribute(r, "cy", kGeometryDomainCorner);
  const AttributeEntry* rf = Geometry_find_attribute(r, "fi", kGeometryDomainFace);
  ASSERT_TRUE(rx && ry && rf);
  const auto& holes = s.sel.sets.at("hole_faces");
  std::vector<bool> cap(Geometry_face_count(r));
  for (int32_t f : holes) cap[f] = true;
  for (uint64_t f = 0; f < Geometry_face_count(r); ++f) {
    const int64_t v = static_cast<const int64_t*>(rf->data)[f];
    if (cap[f]) {
      EXPECT_EQ(v, 0);
      continue;
    }
    EXPECT_GE(v, 1);
    for (int32_t c = r->face_offsets.data[f]; c < r->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&r->positions, r->corner_points.data[c]);
      EXPECT_NEAR(static_cast<const float*>(ry->data)[c], p.y, 1e-4);
      EXPECT_NEAR(static_cast<const float*>(rx->data)[r->corner_points.data[c]], p.x, 1e-4);
    }
  }
}

TEST(SliceMultiPlane, BarycentricWeightsOfTriangles) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  struct Case {
    uint64_t t;
    Vec3 p;
    double w[3];
  } cases[] = {{0, {1, 0, 0}, {0.5, 0.5, 0}}, {0, {0.5, 0.5, 3}, {0.5, 0.25, 0.25}}, {0, {-1, -1, 0}, {1, 0, 0}},
               {0, {2, 2, 0}, {0, 0.5, 0.5}}, {1, {5, 5, 5}, {1, 0, 0}}};
  for (const Case& c : cases) {
    double w[3];
    Triangle_barycentric(g.get(), c.t, c.p, w);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], c.w[k], 1e-12) << c.p.x << "," << c.p.y << " k " << k;
  }
}

TEST(SliceMultiPlane, PolygonRecapGivesOnePolygonPerPlane) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(16, 24, 1.0));
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  o.triangulate = 0;
  Sliced s;
  RunSlice(g.get(), &o, &s);
  ASSERT_GT(Geometry_face_count(s.out.get()), 0u);
  EXPECT_EQ(OpenEdges(s.out.get()), 0u);
  const auto& holes = s.sel.sets.at("hole_faces");
  ASSERT_FALSE(holes.empty());
  CutPlane planes[kSliceMaxPlanes];
  const uint32_t count = Slice_build_planes(g.get(), &o, 1e-6f * Cut_extent(g.get()), planes);
  EXPECT_LE(holes.size(), count);  // one polygon per applied plane
  for (int32_t f : holes) EXPECT_GT(s.out->face_offsets.data[f + 1] - s.out->face_offsets.data[f], 3);
  SliceOptions t = o;
  t.triangulate = 1;
  Sliced tri;
  RunSlice(g.get(), &t, &tri);
  EXPECT_NEAR(SignedVolume(s.out.get()), SignedVolume(tri.out.get()), 1e-4);
}

TEST(SliceMultiPlane, TriangulatedPolygonsMatchThePlaneByPlaneCut) {
  // A grid-sided box of quads: scheduled on its triangulation and merged
  // back, against the same planes cut one by one (edge attribute).
  PolyMesh box = PolyMesh_cube(-1, 1);
  for (uint32_t seed : {1337u, 5u}) {
    Mesh g, h;
    Mesh_set(g.get(), box);
    Mesh_set(h.get(), box);
    const EdgeTopology* t = Geometry_edge_topology(h.get());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(AttributeTable_add(&h->attributes, "w", kAttributeFloat, kGeometryDomainEdge, t->edge_count, 1), nullptr);
    SliceOptions o = DefaultSlice();
    o.multi_plane = 1;
    o.seed = seed;
    Sliced a, b;
    RunSlice(g.get(), &o, &a);
    RunSlice(h.get(), &o, &b);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ASSERT_GT(Geometry_face_count(a.out.get()), 0u);
    EXPECT_EQ(OpenEdges(a.out.get()), 0u);
    EXPECT_NEAR(SignedVolume(a.out.get()), SignedVolume(b.out.get()), 1e-5);
    // Hole faces are the caps, which lie on the planes; the rest are
    // re-merged polygons, fewer faces than triangles.
    EXPECT_FALSE(a.sel.sets.at("hole_faces").empty());
    uint64_t polygons = 0;
    for (uint64_t f = 0; f < Geometry_face_count(a.out.get()); ++f) {
      polygons += a.out->face_offsets.data[f + 1] - a.out->face_offsets.data[f] > 3;
    }
    EXPECT_GT(polygons, 0u);
  }
}

uint64_t g_fail_at = 0;
void FailThirdPlane(uint32_t plane) {
  if (plane == 2) Heap_fail_nth(g_fail_at);
}

TEST(SliceMultiPlane, AFailedCutEmptiesTheResult) {
  // An edge attribute sends every plane through the general cut.
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(12, 16, 1.0));
  const EdgeTopology* t = Geometry_edge_topology(g.get());
  ASSERT_NE(t, nullptr);
  ASSERT_NE(AttributeTable_add(&g->attributes, "w", kAttributeFloat, kGeometryDomainEdge, t->edge_count, 1), nullptr);
  SliceOptions o = DefaultSlice();
  o.multi_plane = 1;
  o.plane_count_min = o.plane_count_max = 6;
  o.offset_min = o.offset_max = 0.5f;  // every plane cuts
  Sliced ok;
  RunSlice(g.get(), &o, &ok);
  ASSERT_GT(Geometry_face_count(ok.out.get()), 0u);
  const int32_t was = Parallel_set_serial(1);
  Slice_set_plane_hook_for_test(&FailThirdPlane);
  // The first few allocations of the third plane's cut, one refused at a time.
  for (g_fail_at = 2; g_fail_at <= 6; ++g_fail_at) {
    Sliced s;
    RunSlice(g.get(), &o, &s);
    EXPECT_EQ(Heap_fail_pending(), 0);
    Heap_fail_nth(0);
    EXPECT_EQ(Geometry_face_count(s.out.get()), 0u) << g_fail_at;
    EXPECT_EQ(Geometry_point_count(s.out.get()), 0u) << g_fail_at;
    EXPECT_TRUE(s.sel.sets.at("hole_faces").empty());
  }
  Slice_set_plane_hook_for_test(nullptr);
  Parallel_set_serial(was);
}

TEST(SliceCaps, RimsInsideRimsAreHolesOfTheirCaps) {
  // Every cap form: triangles, one polygon per loop, hole filler patches.
  struct Form {
    int32_t cap_detail, triangulate;
  };
  const Form forms[] = {{-1, 1}, {-1, 0}, {0, 1}, {2, 1}};
  for (const NestedRimCase& c : NestedRimCases()) {
    for (const Form& f : forms) {
      SCOPED_TRACE(testing::Message() << c.name << " cap_detail " << f.cap_detail << " triangulate " << f.triangulate);
      Mesh g;
      Mesh_set(g.get(), c.mesh);
      const double volume = SignedVolume(g.get());
      SliceOptions o = DefaultSlice();
      o.normal[0] = 0, o.normal[2] = 1;
      o.keep_positive = 0;
      o.cap_detail = f.cap_detail;
      o.triangulate = f.triangulate;
      Sliced s;
      RunSlice(g.get(), &o, &s);
      const std::vector<int32_t>& caps = s.sel.sets["hole_faces"];
      ASSERT_FALSE(caps.empty());
      EXPECT_EQ(OrientationFaults(s.out.get()), 0u);
      EXPECT_NEAR(SignedVolume(s.out.get()), volume / 2, 1e-4);
      const uint64_t first = static_cast<uint64_t>(caps.front());
      EXPECT_NEAR(FacesArea(s.out.get(), first), c.cap_area, 1e-4);
      for (const auto& [xy, hits] : c.probes) {
        EXPECT_EQ(FacesOverPoint(s.out.get(), first, xy.first, xy.second), hits) << xy.first << ", " << xy.second;
      }
    }
  }
}

TEST(SliceCaps, LargestCapDetailActsLikeAnyPatchDetail) {
  // cap_detail + 1 must not wrap round: the largest detail gives the same
  // patches as any other detail past the last patch style.
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(12, 16, 1.0));
  SliceOptions o = DefaultSlice();
  o.cap_detail = 1000;
  Sliced reference;
  RunSlice(g.get(), &o, &reference);
  o.cap_detail = std::numeric_limits<int32_t>::max();
  Sliced s;
  RunSlice(g.get(), &o, &s);
  ASSERT_GT(Geometry_face_count(s.out.get()), 0u);
  EXPECT_EQ(OpenEdges(s.out.get()), 0u);
  EXPECT_EQ(SortedTriangles(s.out.get()), SortedTriangles(reference.out.get()));
  EXPECT_EQ(s.sel.sets["hole_faces"], reference.sel.sets["hole_faces"]);
}

}  // namespace
}  // namespace brim::test
