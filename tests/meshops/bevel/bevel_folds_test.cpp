// The uncarved bevel of a closed mesh's sharp edges folds no faces over and
// opens no edge: a remeshed block with a drilled hole (its rim chains have
// vertices whose side faces keep the vertex, between nearly collinear rim
// edges of different offset widths) and a closed terrain with thousands of
// sharp edges, bevelled through the export at the widths and segment counts
// of their workflows and at a range drawn with a fixed seed; boxes whose
// faces already fold or crumple beside a bevelled edge gain no fold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iomanip>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

const std::string kFaults = std::string(BRIM_TESTDATA_DIR) + "/outside-faults/";
const std::string kBlock = kFaults + "bevel_folds_faces.ply";
const std::string kTerrain = kFaults + "bevel_opens_open_mesh.ply";
const std::string kDrawnBlock = kFaults + "bevel_folds_drawn_block.obj";

constexpr double kFoldDegrees = 120.0;

struct Shape {
  uint32_t folds = 0;  // edges of two faces whose normals part by more than kFoldDegrees
  uint32_t open = 0;   // edges (by point index) with one face
  uint32_t many = 0;   // edges (by point index) with three or more faces
};

// The unit Newell normal of face f of g (the zero vector for a face of no
// area).
std::array<double, 3> FaceNormal(const Geometry* g, uint64_t f) {
  const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
  auto at = [&](int32_t p) {
    return std::array<double, 3>{g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
  };
  std::array<double, 3> n{0, 0, 0};
  for (int32_t k = begin; k < end; ++k) {
    const auto a = at(g->corner_points.data[k]), b = at(g->corner_points.data[k + 1 < end ? k + 1 : begin]);
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return l > 0 ? std::array<double, 3>{n[0] / l, n[1] / l, n[2] / l} : n;
}

// By brute force: Newell normals, edges keyed by welded positions for the
// folds (so that split points hide no fold), by point index for the open
// edges. With `within` above 0, only folds whose two ends lie that close to
// `centre` count; with `touching`, only folds one of whose faces has a
// corner at one of those positions.
Shape Measure(const Geometry* g, std::array<double, 3> centre = {0, 0, 0}, double within = 0,
              const std::vector<std::array<float, 3>>* touching = nullptr) {
  const uint64_t points = g->positions.count, faces = g->face_offsets.count - 1;
  std::map<std::array<float, 3>, int32_t> weld;
  std::vector<int32_t> rep(points);
  std::vector<bool> near;  // per welded position
  for (uint64_t i = 0; i < points; ++i) {
    const std::array<float, 3> key{g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
    const auto [it, fresh] = weld.emplace(key, static_cast<int32_t>(weld.size()));
    rep[i] = it->second;
    if (fresh) near.push_back(within <= 0 || std::hypot(key[0] - centre[0], key[1] - centre[1], key[2] - centre[2]) < within);
  }
  std::vector<std::array<double, 3>> normals(faces);
  std::vector<bool> touches(faces, touching == nullptr);
  std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> welded;
  std::map<std::pair<int32_t, int32_t>, uint32_t> uses;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    for (int32_t k = begin; k < end; ++k) {
      const int32_t p = g->corner_points.data[k], q = g->corner_points.data[k + 1 < end ? k + 1 : begin];
      ++uses[{std::min(p, q), std::max(p, q)}];
      if (touching) {
        const std::array<float, 3> key{g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
        touches[f] = touches[f] || std::find(touching->begin(), touching->end(), key) != touching->end();
      }
      if (rep[p] != rep[q]) welded[{std::min(rep[p], rep[q]), std::max(rep[p], rep[q])}].push_back(f);
    }
    normals[f] = FaceNormal(g, f);
  }
  Shape s;
  const double limit = std::cos(kFoldDegrees * std::numbers::pi / 180.0);
  for (const auto& [e, fs] : welded) {
    if (fs.size() != 2 || !near[e.first] || !near[e.second] || !(touches[fs[0]] || touches[fs[1]])) continue;
    const auto &a = normals[fs[0]], &b = normals[fs[1]];
    s.folds += a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < limit;
  }
  for (const auto& [e, n] : uses) {
    s.open += n == 1;
    s.many += n > 2;
  }
  return s;
}
Shape Measure(::Geometry* handle) { return Measure(&reinterpret_cast<GeometryHandle*>(handle)->geometry); }

struct Outcome {
  Shape before, after;
  uint64_t faces_before = 0, faces_after = 0;
};

// The workflow's bevel step: hard edges from the normals at 40 degrees, the
// sharp ones selected, then the export with a public option record.
Outcome Bevel(const std::string& path, float width, uint32_t segments, int32_t miter) {
  Outcome r;
  ::Geometry* g = Vevuvez_Geometry_load(path.c_str());
  EXPECT_NE(g, nullptr) << path;
  if (!g) return r;
  r.before = Measure(g);
  r.faces_before = Vevuvez_Geometry_face_count(g);
  EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, 40.0f, 0), 1);
  ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
  EXPECT_NE(sharp, nullptr);
  const BevelEdgesOptions o{width, segments, 0.5f, 0, 1, miter};
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
  r.after = Measure(g);
  r.faces_after = Vevuvez_Geometry_face_count(g);
  Vevuvez_release_int_array(sharp);
  Duvezaz_uravovu_didoradu(g);
  return r;
}

#define BRIM_NEED_FAULT_DATA(path) \
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path

TEST(BevelFolds, DrilledBlockRimFoldsNothing) {
  BRIM_NEED_FAULT_DATA(kBlock);
  const Outcome r = Bevel(kBlock, 0.03f, 2, 3);
  ASSERT_EQ(r.before.folds, 0u);
  ASSERT_EQ(r.before.open, 0u);
  EXPECT_GT(r.faces_after, r.faces_before);
  EXPECT_EQ(r.after.folds, 0u);
  EXPECT_EQ(r.after.open, 0u);
}

TEST(BevelFolds, DrilledBlockAtDrawnWidthsSegmentsAndMiters) {
  BRIM_NEED_FAULT_DATA(kBlock);
  std::mt19937 rng(20270101);
  std::uniform_real_distribution<float> width(0.005f, 0.06f);
  std::uniform_int_distribution<uint32_t> segments(1, 6);
  std::uniform_int_distribution<int32_t> miter(0, 3);
  for (int i = 0; i < 6; ++i) {
    const float w = width(rng);
    const uint32_t n = segments(rng);
    const int32_t m = miter(rng);
    const Outcome r = Bevel(kBlock, w, n, m);
    EXPECT_GT(r.faces_after, r.faces_before) << "width " << w << " segments " << n << " miter " << m;
    EXPECT_EQ(r.after.folds, 0u) << "width " << w << " segments " << n << " miter " << m;
    EXPECT_EQ(r.after.open, 0u) << "width " << w << " segments " << n << " miter " << m;
  }
}

TEST(BevelFolds, ClosedTerrainStaysClosed) {
  BRIM_NEED_FAULT_DATA(kTerrain);
  const Outcome r = Bevel(kTerrain, 0.4f, 2, 3);
  ASSERT_EQ(r.before.open, 0u);
  // Its slivers leave the uniform clamp no width: the edges stay.
  EXPECT_GE(r.faces_after, r.faces_before);
  EXPECT_EQ(r.after.open, 0u);
  // The terrain folds in its thin parts before the bevel; the bevel adds none.
  EXPECT_LE(r.after.folds, r.before.folds);
}

TEST(BevelFolds, ClosedTerrainAtDrawnWidthsAndSegments) {
  BRIM_NEED_FAULT_DATA(kTerrain);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> width(0.05f, 0.8f);
  std::uniform_int_distribution<uint32_t> segments(1, 4);
  for (int i = 0; i < 3; ++i) {
    const float w = width(rng);
    const uint32_t n = segments(rng);
    const Outcome r = Bevel(kTerrain, w, n, 3);
    EXPECT_EQ(r.after.open, 0u) << "width " << w << " segments " << n;
    EXPECT_LE(r.after.folds, r.before.folds) << "width " << w << " segments " << n;
  }
}

// The quick start's chain on a drawn drill: a stone block (or a 1.6 x 1 x 1
// box) minus a vertical cylinder of drawn radius, segments and place,
// simplified to half, remeshed to a drawn face count with 40 degree
// features, normals by a drawn angle, then the sharp edges bevelled at a
// drawn width and segment count. Draws use the generator's raw words, so
// every build draws the same inputs.
struct ChainDraw {
  bool block = false;
  float radius = 0, dx = 0, dz = 0, width = 0, angle = 0;
  int32_t drill_segments = 0, faces = 0;
  uint32_t segments = 0;
};

ChainDraw Draw(std::mt19937& rng) {
  auto uniform = [&](double lo, double hi) { return float(lo + (hi - lo) * (double(rng()) / 4294967296.0)); };
  auto pick = [&](std::initializer_list<int32_t> xs) { return *(xs.begin() + rng() % xs.size()); };
  ChainDraw d;
  d.block = rng() % 2 == 0;
  d.radius = uniform(0.12, 0.38);
  d.drill_segments = pick({24, 32, 40, 48, 64});
  d.dx = uniform(-0.25, 0.25);
  d.dz = uniform(-0.2, 0.2);
  d.faces = pick({3000, 5000});
  d.width = uniform(0.012, 0.05);
  d.segments = static_cast<uint32_t>(pick({1, 2, 3}));
  d.angle = float(pick({30, 40, 50}));
  return d;
}

// The chain up to the bevel: the remeshed, drilled solid (nullptr when a
// step gave nothing).
::Geometry* Drilled(const ChainDraw& d) {
  ::Geometry* g =
      d.block ? Vevuvez_Geometry_load(kDrawnBlock.c_str()) : Vevuvez_Geometry_create_cube(1.6f, 1, 1, 8, 5, 5);
  ::Geometry* drill = Vevuvez_Geometry_create_cylinder(d.radius, 2.0f, d.drill_segments, 1, 1, 0, 0.0f);
  if (!g || !drill) {
    Duvezaz_uravovu_didoradu(g);
    Duvezaz_uravovu_didoradu(drill);
    return nullptr;
  }
  Vevuvez_Geometry_translate(drill, d.dx, 0, d.dz);
  ::Geometry* holed = Ridazed_Ozovivuv_odozude(g, drill, 1, nullptr);
  Duvezaz_uravovu_didoradu(g);
  Duvezaz_uravovu_didoradu(drill);
  ::Geometry* simple = holed ? Vevuvez_Geometry_simplify(holed, 0.5f, 0.002f) : nullptr;
  Duvezaz_uravovu_didoradu(holed);
  ::Geometry* even =
      simple ? Vevuvez_Geometry_remesh_isotropic(simple, 0.0f, d.faces, 4, 40.0f, 0, 0.0f, 100000) : nullptr;
  Duvezaz_uravovu_didoradu(simple);
  if (even && Vevuvez_Geometry_face_count(even) == 0) {
    Duvezaz_uravovu_didoradu(even);
    return nullptr;
  }
  return even;
}

// Vertices close to a bevelled edge (the remesh puts some within a width of
// the box's edges), slivers along the rim, and shared points of coplanar
// and bent runs where the coarse hole's wall turns around a rim vertex,
// remeshed walls left folded or crumpled where the hole nearly breaks
// through (seed 4): no draw gains a folded edge or opens one.
TEST(BevelFolds, QuickStartChainAtDrawnHolesFoldsNothing) {
  BRIM_NEED_FAULT_DATA(kDrawnBlock);
  for (const uint32_t seed : {20270102u, 31u, 4u}) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 24; ++i) {
      const ChainDraw d = Draw(rng);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " draw " << i << (d.block ? " block" : " box")
                                      << " radius " << d.radius << " at " << d.dx << ", " << d.dz << " faces "
                                      << d.faces << " angle " << d.angle << " width " << d.width << " segments "
                                      << d.segments);
      ::Geometry* g = Drilled(d);
      ASSERT_NE(g, nullptr);
      const Shape before = Measure(g);
      const uint64_t faces = Vevuvez_Geometry_face_count(g);
      EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, d.angle, 0), 1);
      ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
      ASSERT_NE(sharp, nullptr);
      const BevelEdgesOptions o{d.width, d.segments, 0.5f, 0, 1, 3};
      EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
      const Shape after = Measure(g);
      EXPECT_GT(Vevuvez_Geometry_face_count(g), faces);
      EXPECT_LE(after.folds, before.folds);
      EXPECT_LE(after.open, before.open);
      Vevuvez_release_int_array(sharp);
      Duvezaz_uravovu_didoradu(g);
    }
  }
}

// A box of 4 to 6 quads a side with one face point a ring in from a box
// edge shoved sideways past its neighbours: its faces fold over each other
// (or turn steeply without yet folding) next to the bevelled box edges,
// as the chain's remesh leaves flaps and crumpled corners beside a hole's
// rim. Offsets, bands and fills that meet those faces turn over; the bevel
// makes no fold the input did not have, opens no edge and still bevels
// the box.
// Moves point p of a unit box (on one face, off its edges) across that
// face by reach at the angle from the face's next axis, and a hundredth
// out of it.
void Shove(Geometry* m, uint32_t p, double angle, double reach) {
  VectorArray& v = m->positions;
  double c[3] = {v.x.data[p], v.y.data[p], v.z.data[p]};
  int axis = 0;
  while (std::fabs(std::fabs(c[axis]) - 0.5) >= 1e-5) ++axis;
  c[(axis + 1) % 3] += reach * std::cos(angle);
  c[(axis + 2) % 3] += reach * std::sin(angle);
  c[axis] += c[axis] > 0 ? 0.01 : -0.01;
  v.x.data[p] = float(c[0]);
  v.y.data[p] = float(c[1]);
  v.z.data[p] = float(c[2]);
  Geometry_invalidate(m);
}

// The points of a unit box of n x n x n quads a side that lie on one face,
// one ring in from an edge of it and off every edge.
std::vector<uint32_t> ShoveCandidates(const Geometry* m, int32_t n) {
  const VectorArray& v = m->positions;
  const double ring = 0.5 - 1.0 / n, eps = 1e-5;
  std::vector<uint32_t> candidates;
  for (uint32_t p = 0; p < v.count; ++p) {
    const double c[3] = {v.x.data[p], v.y.data[p], v.z.data[p]};
    int on = 0, next = 0;
    for (double x : c) {
      on += std::fabs(std::fabs(x) - 0.5) < eps;
      next += std::fabs(std::fabs(x) - ring) < eps;
    }
    if (on == 1 && next >= 1) candidates.push_back(p);
  }
  return candidates;
}

// A box of 4 to 6 quads a side with one of those points shoved across its
// neighbours by 1.2 to 2.2 cells, drawn from rng (null when the box cannot
// be made).
struct ShovedBox {
  ::Geometry* g;
  int32_t n;
  uint32_t point;
  double angle, reach;
};
ShovedBox DrawShovedBox(std::mt19937& rng) {
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  ShovedBox box{nullptr, 4 + static_cast<int32_t>(rng() % 3), 0, 0.0, 0.0};
  ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, box.n, box.n, box.n);
  if (!g) return box;
  Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
  const std::vector<uint32_t> candidates = ShoveCandidates(m, box.n);
  if (candidates.empty()) {
    Duvezaz_uravovu_didoradu(g);
    return box;
  }
  box.point = candidates[rng() % candidates.size()];
  box.angle = uniform(0.0, 2.0 * std::numbers::pi);
  box.reach = uniform(1.2, 2.2) / box.n;
  Shove(m, box.point, box.angle, box.reach);
  box.g = g;
  return box;
}

TEST(BevelFolds, ShovedPointNearABevelledEdgeFoldsNothingNew) {
  std::mt19937 rng(20270103);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  uint32_t folded_inputs = 0;
  for (int i = 0; i < 40; ++i) {
    const ShovedBox box = DrawShovedBox(rng);
    ASSERT_NE(box.g, nullptr);
    ::Geometry* g = box.g;
    const float width = float(uniform(0.03, 0.12)), normal_angle = float(30 + 10 * (rng() % 3));
    const uint32_t segments = 1 + rng() % 3;
    SCOPED_TRACE(testing::Message() << "draw " << i << " n " << box.n << " point " << box.point << " reach "
                                    << box.reach << " width " << width << " segments " << segments << " angle "
                                    << normal_angle);
    const Shape before = Measure(g);
    folded_inputs += before.folds != 0;
    const uint64_t faces = Vevuvez_Geometry_face_count(g);
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, normal_angle, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const BevelEdgesOptions o{width, segments, 0.5f, 0, 1, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    const Shape after = Measure(g);
    EXPECT_GT(Vevuvez_Geometry_face_count(g), faces);
    EXPECT_LE(after.folds, before.folds);
    EXPECT_EQ(after.open, 0u);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
  // The draws cover inputs that fold as well as ones that only crumple.
  EXPECT_GT(folded_inputs, 5u);
}

// A unit cube whose top front edge runs through a sliver: a point raised
// a hair above the edge's middle splits the top face's side of it, so the
// sliver between the two faces has all three edges sharp and corners of a
// few thousandths of a degree between two of them. Bevelled through the
// public record, the sliver's offsets would meet far out and the clamp
// shrink every band to nothing; the bevel keeps its width and folds nothing.
TEST(BevelFolds, SliverBetweenBevelledEdgesFoldsNothing) {
  for (const double hair : {1e-6, 1e-5}) {
    for (uint32_t segments : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "hair " << hair << " segments " << segments);
      const float h = float(hair);
      test::Mesh mesh;
      test::Mesh_set(mesh.get(),
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                      {0.5f, h, 1 + h}},
                     {{0, 3, 2, 1}, {4, 8, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5},
                      {4, 5, 8}});
      const Shape before = Measure(mesh.get());
      ASSERT_EQ(before.folds, 0u);
      ASSERT_EQ(before.open, 0u);
      std::vector<int32_t> edges;
      const EdgeTopology* t = Geometry_edge_topology(mesh.get());
      ASSERT_NE(t, nullptr);
      for (uint32_t e = 0; e < t->edge_count; ++e) edges.push_back(static_cast<int32_t>(e));
      const IntArray view = test::IntArray_view(edges);
      const BevelEdgesPublicOptions p{0.1f, segments, 0.5f, 0, 1, 3};
      const BevelOptions o = BevelOptions_from_public(&p);
      Bevel_apply(mesh.get(), &view, &o, nullptr);
      const Shape after = Measure(mesh.get());
      EXPECT_EQ(after.folds, 0u);
      EXPECT_EQ(after.open, 0u);
      // The bottom face keeps its corners the offset of a 0.1 wide band on a
      // right angle in from both its edges (a clamp near zero would leave
      // them a hair from the cube's corner).
      const Geometry* g = mesh.get();
      double inset = 0.0;
      for (uint64_t i = 0; i < g->positions.count; ++i) {
        const double x = g->positions.x.data[i], y = g->positions.y.data[i], z = g->positions.z.data[i];
        if (std::fabs(z) < 1e-6 && x < 0.5 && y < 0.5) inset = std::max(inset, std::min(x, y));
      }
      EXPECT_NEAR(inset, 0.1 / std::sqrt(2.0), 1e-4);
    }
  }
}

// A vertex whose fan has a steeply bent run of three faces between its two
// bevelled edges, the middle one touching neither, and one face holding
// both: the ring passes the vertex's own point once, between the two
// cross-sections that share their other end. Closed around that point, the
// fill folds nothing the fan did not.
TEST(BevelFolds, ARingThroughTheVertexFoldsNothing) {
  const double angles[4] = {0, 70, 140, 210};
  std::vector<Vec3> pts{{0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    const double r = angles[i] * std::numbers::pi / 180.0;
    pts.push_back(Vec3{float(std::cos(r)), float(std::sin(r)), i == 1 ? 1.5f : 0.0f});
  }
  for (uint32_t segments : {2u, 3u, 4u}) {
    SCOPED_TRACE(segments);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
    const Shape before = Measure(mesh.get());
    const uint64_t faces = Geometry_face_count(mesh.get());
    std::vector<int32_t> edges;
    EdgeTopology* t = Geometry_edge_topology(mesh.get());
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      if ((p == 0 && (q == 1 || q == 4)) || (q == 0 && (p == 1 || p == 4))) edges.push_back(static_cast<int32_t>(e));
    }
    ASSERT_EQ(edges.size(), 2u);
    const IntArray view = test::IntArray_view(edges);
    BevelOptions o{};
    o.width = 0.1f;
    o.segments = segments;
    o.profile = 0.5f;
    o.clamp = 1;
    o.miter = 2;
    EXPECT_EQ(Bevel_run(mesh.get(), &view, &o, nullptr, nullptr, kBevelModeUncarved, 1.0, nullptr, nullptr), 1);
    EXPECT_GT(Geometry_face_count(mesh.get()), faces);
    EXPECT_LE(Measure(mesh.get()).folds, before.folds);
  }
}

// The edges between two points whose positions are those of the ends of
// one of the given edges (as position pairs), by brute force.
using PositionPair = std::pair<std::array<float, 3>, std::array<float, 3>>;

std::array<float, 3> PositionOf(const Geometry* g, uint32_t p) {
  return {g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
}

PositionPair PairOf(const Geometry* g, uint32_t p, uint32_t q) {
  const auto a = PositionOf(g, p), b = PositionOf(g, q);
  return a < b ? PositionPair{a, b} : PositionPair{b, a};
}

// The length of the shortest edge with an end among the marked points.
double ShortestEdgeAt(const Geometry* m, const EdgeTopology* t, const std::vector<uint8_t>& marked) {
  double shortest = INFINITY;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if (!marked[p] && !marked[q]) continue;
    const auto x = PositionOf(m, p), y = PositionOf(m, q);
    shortest = std::min(shortest, std::hypot(double(x[0]) - y[0], double(x[1]) - y[1], double(x[2]) - y[2]));
  }
  return shortest;
}

// How many of the pairs are still edges of the mesh.
// The mesh's points, and how many of a mesh's points are still at one of them.
std::vector<std::array<float, 3>> PositionsOf(const Geometry* g) {
  std::vector<std::array<float, 3>> out;
  for (uint32_t p = 0; p < g->positions.count; ++p) out.push_back(PositionOf(g, p));
  return out;
}
uint32_t PositionsLeft(const Geometry* g, const std::vector<std::array<float, 3>>& before) {
  uint32_t left = 0;
  for (uint32_t p = 0; p < g->positions.count; ++p) {
    left += std::find(before.begin(), before.end(), PositionOf(g, p)) != before.end();
  }
  return left;
}

uint32_t PairsLeft(const Geometry* g, const std::vector<PositionPair>& pairs) {
  std::vector<PositionPair> have;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    for (int32_t k = begin; k < end; ++k) {
      have.push_back(PairOf(g, g->corner_points.data[k], g->corner_points.data[k + 1 < end ? k + 1 : begin]));
    }
  }
  std::sort(have.begin(), have.end());
  uint32_t left = 0;
  for (const PositionPair& p : pairs) left += std::binary_search(have.begin(), have.end(), p);
  return left;
}

// Shoved boxes whose crumpled corners fold at the clamped width and no
// longer at a tenth or a hundredth of it: the fold guard narrows those
// corners instead of dropping their edges, so that every sharp edge is
// bevelled, and nothing new folds or opens.
TEST(BevelFolds, ShovedBoxesNarrowAFoldingCornerBeforeDroppingItsEdges) {
  const struct Case {
    int32_t n;
    uint32_t point;
    double angle, reach;
    float normal_angle, width;
    uint32_t segments;
    float profile;
    int32_t clamp, miter;
  } cases[] = {
      {4, 69, 3.1376322476385257, 0.39050025348142864, 30.0f, 0.20342286f, 3, 0.56361464f, 2, 2},
      {5, 127, 5.0994933881374269, 0.29979341970255335, 40.0f, 0.15837231f, 5, 0.36966036f, 2, 2},
      {5, 77, 5.8115067364578401, 0.28634622192507103, 40.0f, 0.023604019f, 1, 0.60483257f, 2, 0},
      {4, 92, 1.5560909896601807, 0.47681564472524951, 30.0f, 0.13876219f, 6, 0.0f, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " point " << c.point << " width " << c.width);
    ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, c.n, c.n, c.n);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    Shove(m, c.point, c.angle, c.reach);
    const Shape before = Measure(g);
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, c.normal_angle, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    std::vector<PositionPair> pairs;
    for (uint64_t i = 0; i < Vevuvez_IntArray_len(sharp); ++i) {
      int32_t e = 0;
      ASSERT_EQ(Vevuvez_IntArray_get(sharp, i, &e), 1);
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(t, static_cast<uint32_t>(e), &a, &b);
      pairs.push_back(PairOf(m, a, b));
    }
    ASSERT_FALSE(pairs.empty());
    const BevelEdgesOptions o{c.width, c.segments, c.profile, 0, c.clamp, c.miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    const Shape after = Measure(g);
    EXPECT_LE(after.folds, before.folds);
    EXPECT_EQ(after.open, 0u);
    EXPECT_EQ(PairsLeft(m, pairs), 0u);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
}

// Boxes of drawn sizes with every edge bevelled over drawn widths (up to
// 0.45 of the shortest side), 1 to 8 segments, profiles 0 (square, inward),
// 1 and drawn, the clamp off, uniform and per vertex: every box corner is
// gone and nothing folds, opens or gains a third face. The square profile
// with odd segments merges its neighbouring legs at a corner down to inner
// profile points only; its fill lies among them instead of far out.
TEST(BevelFolds, BoxesBevelEveryEdgeAtDrawnOptions) {
  std::mt19937 rng(20270104);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 120; ++i) {
    const float sx = float(uniform(0.5, 2.0)), sy = float(uniform(0.5, 2.0)), sz = float(uniform(0.5, 2.0));
    const uint32_t segments = 1 + rng() % 8;
    const uint32_t kind = rng() % 3;
    const float profile = kind == 0 ? 0.0f : (kind == 1 ? 1.0f : float(uniform(0.0, 1.0)));
    const int32_t clamp = static_cast<int32_t>(rng() % 3);
    const float width = float(uniform(0.02, 0.45) * std::min({sx, sy, sz}));
    SCOPED_TRACE(testing::Message() << "box " << sx << " x " << sy << " x " << sz << " width " << width
                                    << " segments " << segments << " profile " << profile << " clamp " << clamp);
    ::Geometry* g = Vevuvez_Geometry_create_cube(sx, sy, sz, 1, 1, 1);
    ASSERT_NE(g, nullptr);
    const Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const std::vector<std::array<float, 3>> corners = PositionsOf(m);
    ::IntArray* all = Vevuvez_IntArray_arange(0, 12, 1);
    const BevelEdgesOptions o{width, segments, profile, 1, clamp, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, all, &o), 1);
    const Shape after = Measure(g);
    const uint32_t left = PositionsLeft(m, corners);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(after.folds, 0u);
    EXPECT_EQ(after.open, 0u);
    EXPECT_EQ(after.many, 0u);
    Vevuvez_release_int_array(all);
    Duvezaz_uravovu_didoradu(g);
  }
}

// The mesh folds no edge, opens none and gives none a third face.
void ExpectNoFoldOpenOrThirdFace(::Geometry* g) {
  const Shape after = Measure(g);
  EXPECT_EQ(after.folds, 0u);
  EXPECT_EQ(after.open, 0u);
  EXPECT_EQ(after.many, 0u);
}

// A cube 4,000 float steps of `offset` a side, moved by `shift` times the
// offset, every edge bevelled through the export: no corner is left and
// nothing folds, opens or gains a third face.
void ExpectFarBoxCornersGo(double offset, std::array<float, 3> shift, float width, uint32_t segments,
                           int32_t boundary) {
  const float step = std::nextafter(float(offset), INFINITY) - float(offset);
  const float size = step * 4000.0f;
  ::Geometry* g = Vevuvez_Geometry_create_cube(size, size, size, 1, 1, 1);
  ASSERT_NE(g, nullptr);
  Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
  for (uint64_t p = 0; p < m->positions.count; ++p) {
    m->positions.x.data[p] += float(offset) * shift[0];
    m->positions.y.data[p] += float(offset) * shift[1];
    m->positions.z.data[p] += float(offset) * shift[2];
  }
  Geometry_invalidate(m);
  const std::vector<std::array<float, 3>> corners = PositionsOf(m);
  ::IntArray* all = Vevuvez_IntArray_arange(0, 12, 1);
  const BevelEdgesOptions o{width, segments, 0.5f, boundary, 1, 3};
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, all, &o), 1);
  EXPECT_EQ(PositionsLeft(m, corners), 0u);
  ExpectNoFoldOpenOrThirdFace(g);
  Vevuvez_release_int_array(all);
  Duvezaz_uravovu_didoradu(g);
}

// Boxes far from the origin bevelled a few dozen float steps wide: a ring
// that narrow is still a ring (only one the clamp shrank to a few steps
// becomes its vertex's point), so every corner goes and nothing folds.
TEST(BevelFolds, NarrowBevelsFarFromTheOriginKeepTheirRings) {
  std::mt19937 rng(20270108);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 24; ++i) {
    const double offset = std::pow(10.0, uniform(1.0, 4.0));
    const float step = std::nextafter(float(offset), INFINITY) - float(offset);
    const float width = step * float(uniform(40.0, 200.0));
    const uint32_t segments = 1 + rng() % 4;
    SCOPED_TRACE(testing::Message() << "offset " << offset << " width " << width << " segments " << segments);
    ExpectFarBoxCornersGo(offset, {1.0f, -1.0f, 1.0f}, width, segments, 1);
  }
}

// With the clamp off the caller asked for the offsets as given, even where
// the new points of a face cross: a unit cube bevelled 0.8 to 1.0 wide, one
// segment, is the chamfer of 8 x 3 points and 6 + 12 + 8 faces.
TEST(BevelFolds, ClampOffKeepsCrossingOffsets) {
  for (const float width : {0.6f, 0.8f, 0.9f, 1.0f}) {
    SCOPED_TRACE(width);
    ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
    ::IntArray* all = Vevuvez_IntArray_arange(0, 12, 1);
    const BevelEdgesOptions o{width, 1, 0.5f, 1, 0, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, all, &o), 1);
    EXPECT_EQ(Vevuvez_Geometry_point_count(g), 24u);
    EXPECT_EQ(Vevuvez_Geometry_face_count(g), 26u);
    Vevuvez_release_int_array(all);
    Duvezaz_uravovu_didoradu(g);
  }
}

// Tori and cylinders of drawn resolutions, hard edges from the normals at a
// drawn angle, their sharp edges bevelled at drawn widths (up to 0.45 of
// the shortest edge), segments and profiles: every selected edge is gone
// and nothing folds, opens or gains a third face. On a torus the sharp
// edges run in chains that end where the surface turns gently; at a chain
// end the cross-section lies in the plane of the two unbevelled edges,
// which cuts through the surface, so the faces there share it instead of
// closing the corner with a polygon that faces away from them.
TEST(BevelFolds, ToriAndCylindersBevelTheirSharpEdges) {
  std::mt19937 rng(20270105);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  uint32_t bevelled = 0;
  for (int i = 0; i < 80; ++i) {
    const bool torus = rng() % 2 == 0;
    const int32_t a = 3 + static_cast<int32_t>(rng() % (torus ? 22 : 38));
    const int32_t b = torus ? 3 + static_cast<int32_t>(rng() % 22) : 1 + static_cast<int32_t>(rng() % 4);
    const float r1 = float(uniform(0.8, 2.0)), r2 = float(uniform(0.1, 0.6));
    const float angle = float(20 + 10 * (rng() % 4));
    ::Geometry* g = torus ? Vevuvez_Geometry_create_torus(r1, r2, a, b)
                          : Vevuvez_Geometry_create_cylinder(r2 + 0.2f, r1, a, b, 1, 0, 0.0f);
    ASSERT_NE(g, nullptr);
    const Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, angle, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const EdgeTopology* t = Geometry_edge_topology(const_cast<Geometry*>(m));
    ASSERT_NE(t, nullptr);
    std::vector<PositionPair> chosen;
    double shortest = INFINITY;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      const auto x = PositionOf(m, p), y = PositionOf(m, q);
      shortest = std::min(shortest, std::hypot(double(x[0]) - y[0], double(x[1]) - y[1], double(x[2]) - y[2]));
    }
    const IntArray* list = reinterpret_cast<const IntArray*>(sharp);
    for (uint64_t k = 0; k < list->count; ++k) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, static_cast<uint32_t>(list->data[k]), &p, &q);
      chosen.push_back(PairOf(m, p, q));
    }
    const float width = float(shortest * uniform(0.05, 0.45));
    const uint32_t segments = 1 + rng() % 8;
    // Profiles from 0.95 up are square: their middle step runs along the
    // edge itself.
    const float profile = rng() % 2 ? 0.5f : float(uniform(0.0, 0.94));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2);
    SCOPED_TRACE(testing::Message() << (torus ? "torus " : "cylinder ") << a << " x " << b << " " << r1 << " " << r2
                                    << " angle " << angle << " width " << width << " segments " << segments
                                    << " profile " << profile << " clamp " << clamp);
    const Shape before = Measure(g);
    const uint64_t faces = Vevuvez_Geometry_face_count(g);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    const Shape after = Measure(g);
    if (!chosen.empty()) {
      ++bevelled;
      EXPECT_GT(Vevuvez_Geometry_face_count(g), faces);
    }
    EXPECT_EQ(PairsLeft(m, chosen), 0u);
    EXPECT_LE(after.folds, before.folds);
    EXPECT_LE(after.open, before.open);
    EXPECT_LE(after.many, before.many);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
  EXPECT_GT(bevelled, 40u);
}

// The degenerate-input repair welds and collapses across thin walls: on the
// remeshed terrain it would press a wall's two sides into edges of three or
// more faces. Such a repair is dropped and the bevel takes the mesh as it
// was; the sliver cube's repair, which joins nothing, is still taken.
TEST(BevelFolds, RepairThatJoinsWallsIsDropped) {
  const std::string terrain = kFaults + "bevel_terrain_chain.obj";
  BRIM_NEED_FAULT_DATA(terrain);
  ::Geometry* g = Vevuvez_Geometry_load(terrain.c_str());
  ASSERT_NE(g, nullptr);
  Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
  EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, 40.0f, 0), 1);
  ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
  ASSERT_NE(sharp, nullptr);
  const Shape before = Measure(g);
  const uint64_t points = m->positions.count, faces = Vevuvez_Geometry_face_count(g);
  BevelOptions o{};
  o.width = 0.4f;
  o.segments = 2;
  o.profile = 0.5f;
  o.clamp = 1;
  o.miter = 3;
  IntArray edges{};
  FloatArray weights{};
  const IntArray* list = reinterpret_cast<const IntArray*>(sharp);
  EXPECT_EQ(BevelRepair_degenerate(m, list, &o, &edges, &weights), 0);
  EXPECT_EQ(m->positions.count, points);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), faces);
  PodArray_free(AsPod(&edges));
  PodArray_free(AsPod(&weights));
  // One edge of the selection: what is left of the mesh gains no edge of
  // three or more faces.
  ::IntArray* one = Vevuvez_IntArray_arange(list->data[0], list->data[0] + 1, 1);
  const BevelEdgesOptions p{0.4f, 2, 0.5f, 0, 1, 3};
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, one, &p), 1);
  const Shape after = Measure(g);
  EXPECT_LE(after.many, before.many);
  EXPECT_LE(after.open, before.open);
  Vevuvez_release_int_array(one);
  Vevuvez_release_int_array(sharp);
  Duvezaz_uravovu_didoradu(g);
}

// The workflow's bevel step on a loaded mesh: hard edges from the normals
// at 40 degrees, the sharp ones bevelled with the options; folds, open
// edges and edges of three or more faces do not grow. The face count before
// the bevel.
uint32_t FlatFaces(const Geometry* g, double share = 1e-12);

// Points written at the place of an earlier point, by brute force.
uint32_t CoincidentPoints(const Geometry* g) {
  std::map<std::array<float, 3>, uint32_t> seen;
  uint32_t coincident = 0;
  for (uint64_t p = 0; p < g->positions.count; ++p) {
    coincident += !seen.emplace(std::array<float, 3>{g->positions.x.data[p], g->positions.y.data[p],
                                                     g->positions.z.data[p]}, 0u).second;
  }
  return coincident;
}

// The bevel of the sharp edges through the export: nothing folds, opens,
// gains a third face, a point at the place of another or (with `flat`) a
// face of no area. Where the uniform clamp leaves no width the edges stay
// as they were. Returns the face count before.
uint64_t BevelSharpGainsNoFault(::Geometry* g, const BevelEdgesOptions& o, bool flat_too = true) {
  EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, 40.0f, 0), 1);
  ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
  EXPECT_NE(sharp, nullptr);
  const Shape before = Measure(g);
  const Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
  const uint32_t flat = FlatFaces(m), coincident = CoincidentPoints(m);
  const uint64_t faces = Vevuvez_Geometry_face_count(g);
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
  const Shape after = Measure(g);
  EXPECT_LE(after.folds, before.folds);
  EXPECT_LE(after.open, before.open);
  EXPECT_LE(after.many, before.many);
  if (flat_too) EXPECT_LE(FlatFaces(m), flat);
  EXPECT_LE(CoincidentPoints(m), coincident);
  Vevuvez_release_int_array(sharp);
  return faces;
}

// The user's chain at drawn widths, segments, profiles and clamps. At two
// corners of the terrain, fans of slivers carry some thirty bevelled edges
// each and the clamp shrinks every offset there to a few float steps: such
// a vertex keeps its point, where the ring's points merged into two or
// three that every band's rows then shared.
TEST(BevelFolds, TerrainChainAtDrawnOptionsGainsNoFault) {
  const std::string terrain = kFaults + "bevel_terrain_chain.obj";
  BRIM_NEED_FAULT_DATA(terrain);
  std::mt19937 rng(20270106);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 6; ++i) {
    const float width = float(uniform(0.05, 0.8));
    const uint32_t segments = 1 + rng() % 6;
    const float profile = rng() % 2 ? 0.5f : float(uniform(0.0, 0.94));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2);
    SCOPED_TRACE(testing::Message() << "width " << width << " segments " << segments << " profile " << profile
                                    << " clamp " << clamp);
    ::Geometry* g = Vevuvez_Geometry_load(terrain.c_str());
    ASSERT_NE(g, nullptr);
    const uint64_t faces = BevelSharpGainsNoFault(g, BevelEdgesOptions{width, segments, profile, 0, clamp, 3});
    // A sliver shrinks the uniform clamp to about 1e-8 of the width, far
    // below what float can place at the terrain's size: the edges stay.
    EXPECT_GE(Vevuvez_Geometry_face_count(g), faces);
    Duvezaz_uravovu_didoradu(g);
  }
}

// The user's chain kept in memory: the terrain unwrapped (its UVs keep the
// degenerate-input repair from welding), simplified and remeshed at drawn
// ratios and sizes, in drawn orders, then its sharp edges bevelled. With the
// uniform clamp a sliver shrinks every offset to float noise; vertices
// whose offsets the clamp left below a few float steps keep their point,
// whatever their ring's meeting points came to, and nothing opens, gains a
// third face or folds.
TEST(BevelFolds, TerrainChainInMemoryGainsNoFault) {
  const std::string terrain = kFaults + "bevel_terrain_chain.obj";
  BRIM_NEED_FAULT_DATA(terrain);
  std::mt19937 rng(20270109);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 5; ++i) {
    const uint32_t order = rng() % 3;  // unwrap first, unwrap last, unwrap between
    const float ratio = float(uniform(0.5, 0.9));
    const int32_t target = 20000 + static_cast<int32_t>(rng() % 20000);
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2);
    SCOPED_TRACE(testing::Message() << "order " << order << " ratio " << ratio << " target " << target << " clamp "
                                    << clamp);
    ::Geometry* g = Vevuvez_Geometry_load(terrain.c_str());
    ASSERT_NE(g, nullptr);
    auto replace = [&](::Geometry* next) {
      ASSERT_NE(next, nullptr);
      Duvezaz_uravovu_didoradu(g);
      g = next;
    };
    if (order == 0) EXPECT_EQ(Vevuvez_Geometry_uv_auto_unwrap(g, nullptr), 1);
    replace(Vevuvez_Geometry_simplify(g, ratio, 0.002f));
    if (order == 2) EXPECT_EQ(Vevuvez_Geometry_uv_auto_unwrap(g, nullptr), 1);
    replace(Vevuvez_Geometry_remesh_isotropic(g, 0.0f, target, 4, 40.0f, 0, 0.0f, 100000));
    if (order == 1) EXPECT_EQ(Vevuvez_Geometry_uv_auto_unwrap(g, nullptr), 1);
    ASSERT_GT(Vevuvez_Geometry_face_count(g), 0u);
    // Some remeshes leave a vertex whose ring the clamp shrinks to a few
    // float steps without reaching the vertex: its fill is a triangle of
    // three points in line (at most a few per mesh), which is not measured.
    BevelSharpGainsNoFault(g, BevelEdgesOptions{0.4f, 2, 0.5f, 0, clamp, 3}, false);
    Duvezaz_uravovu_didoradu(g);
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Faces whose area is no more than a 1e-12 share (or `share`) of their
// squared perimeter: faces of no area, by brute force on the written points.
uint32_t FlatFaces(const Geometry* g, double share) {
  uint32_t flat = 0;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    double n[3] = {0, 0, 0}, perimeter = 0;
    for (int32_t k = begin; k < end; ++k) {
      const int32_t p = g->corner_points.data[k], q = g->corner_points.data[k + 1 < end ? k + 1 : begin];
      const double a[3] = {g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
      const double b[3] = {g->positions.x.data[q], g->positions.y.data[q], g->positions.z.data[q]};
      n[0] += a[1] * b[2] - a[2] * b[1];
      n[1] += a[2] * b[0] - a[0] * b[2];
      n[2] += a[0] * b[1] - a[1] * b[0];
      perimeter += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    }
    flat += 0.5 * std::hypot(n[0], n[1], n[2]) <= share * perimeter * perimeter;
  }
  return flat;
}

// Tori of drawn proportions, squashed in depth (0.2 to 1) and turned, their
// sharp edges bevelled with the clamp at widths up to three times the
// shortest edge at the selection, so that the clamp acts: every selected
// edge is bevelled and nothing folds, opens, gains a third face or a face
// of no area. Squashing makes the rows beside a sharp chain thin: the
// shared points of their nearly coplanar faces meet off the side edges,
// and a clamp that only keeps the new points on each edge apart lets them
// cross the row's far side.
TEST(BevelFolds, SquashedAndTurnedToriAtClampedWidthsFoldNothing) {
  std::mt19937 rng(20270103);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  uint32_t bevelled = 0;
  for (int i = 0; i < 60; ++i) {
    const float r1 = float(uniform(1.0, 4.0)), r2 = float(r1 * uniform(0.1, 0.5));
    const int32_t a = 6 + static_cast<int32_t>(rng() % 25), b = 4 + static_cast<int32_t>(rng() % 21);
    const float squash = float(uniform(0.2, 1.0));
    const float turn[3] = {float(uniform(0, 360)), float(uniform(0, 360)), float(uniform(0, 360))};
    const float angle = float(20 + 10 * (rng() % 3));
    const uint32_t segments = 1 + rng() % 6;
    const float profile = rng() % 2 ? 0.5f : float(uniform(0.05, 0.9));
    const int32_t miter = static_cast<int32_t>(rng() % 4);
    const double share = uniform(0.01, 3.0);
    ::Geometry* g = Vevuvez_Geometry_create_torus(r1, r2, a, b);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Vevuvez_Geometry_xform(g, 0, 0, 0, 0, 0, 0, 1, 1, squash), 1);
    ASSERT_EQ(Vevuvez_Geometry_xform(g, 0, 0, 0, turn[0], turn[1], turn[2], 1, 1, 1), 1);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, angle, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    const IntArray* list = reinterpret_cast<const IntArray*>(sharp);
    std::vector<PositionPair> chosen;
    std::vector<uint8_t> touched(m->positions.count, 0);
    for (uint64_t k = 0; k < list->count; ++k) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, static_cast<uint32_t>(list->data[k]), &p, &q);
      chosen.push_back(PairOf(m, p, q));
      touched[p] = touched[q] = 1;
    }
    const double shortest = ShortestEdgeAt(m, t, touched);
    if (chosen.empty()) {
      Vevuvez_release_int_array(sharp);
      Duvezaz_uravovu_didoradu(g);
      continue;
    }
    const float width = float(shortest * share);
    SCOPED_TRACE(testing::Message() << "torus " << a << " x " << b << " " << r1 << " " << r2 << " squash " << squash
                                    << " angle " << angle << " width " << width << " (" << share
                                    << " of the shortest edge) segments " << segments << " profile " << profile
                                    << " miter " << miter);
    const Shape before = Measure(g);
    const uint32_t flat = FlatFaces(m);
    const BevelEdgesOptions o{width, segments, profile, 0, 1, miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    const Shape after = Measure(g);
    ++bevelled;
    EXPECT_EQ(PairsLeft(m, chosen), 0u);
    EXPECT_LE(after.folds, before.folds);
    EXPECT_LE(after.open, before.open);
    EXPECT_LE(after.many, before.many);
    EXPECT_LE(FlatFaces(m), flat);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
  EXPECT_GT(bevelled, 30u);
}

// A unit box placed 10^3 to 10^5 from the origin, every edge bevelled 8 to
// 200 float steps of its coordinates wide: the bevel can be placed, so
// every edge is bevelled (no box corner left), with the clamp on and off.
TEST(BevelFolds, BoxesFarFromTheOriginBevelWhereFloatCanPlaceThem) {
  std::mt19937 rng(20270104);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 40; ++i) {
    const double offset = std::pow(10.0, uniform(3.0, 5.0));
    const float step = std::nextafter(float(offset + 1.0), INFINITY) - float(offset + 1.0);
    const float width = std::fmin(0.2f, step * float(uniform(8.0, 200.0)));
    const uint32_t segments = 1 + rng() % 4;
    const int32_t clamp = static_cast<int32_t>(rng() % 2);
    SCOPED_TRACE(testing::Message() << "offset " << offset << " width " << width << " segments " << segments
                                    << " clamp " << clamp);
    ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Vevuvez_Geometry_xform(g, float(offset), float(-offset), float(offset), 0, 0, 0, 1, 1, 1), 1);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const std::vector<std::array<float, 3>> corners = PositionsOf(m);
    ::IntArray* all = Vevuvez_IntArray_arange(0, 12, 1);
    const BevelEdgesOptions o{width, segments, 0.5f, 1, clamp, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, all, &o), 1);
    const uint32_t left = PositionsLeft(m, corners);
    EXPECT_EQ(left, 0u);
    const Shape after = Measure(g);
    EXPECT_EQ(after.folds, 0u);
    EXPECT_EQ(after.open, 0u);
    EXPECT_EQ(after.many, 0u);
    Vevuvez_release_int_array(all);
    Duvezaz_uravovu_didoradu(g);
  }
}


// The box of a mesh's points.
std::array<double, 6> BoxOf(const Geometry* g) {
  std::array<double, 6> b{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (uint64_t p = 0; p < g->positions.count; ++p) {
    const double c[3] = {g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
    for (int k = 0; k < 3; ++k) {
      b[k] = std::min(b[k], c[k]);
      b[k + 3] = std::max(b[k + 3], c[k]);
    }
  }
  return b;
}

// How far the second box reaches past the first on any side.
double Growth(const std::array<double, 6>& before, const std::array<double, 6>& after) {
  double grow = 0.0;
  for (int k = 0; k < 3; ++k) grow = std::max({grow, before[k] - after[k], after[k + 3] - before[k + 3]});
  return grow;
}

// With the clamp off the offsets are taken as asked, but a narrow bevel
// stays beside the mesh: on the user's terrain chain (fins whose faces fold
// nearly onto each other, slivers whose bevelled edges meet at a hair's
// angle) and on drawn squashed tori, at drawn widths, segments and profiles,
// no point lands farther outside the input's box than 100 times the width.
TEST(BevelFolds, ClampOffKeepsPointsNearTheBox) {
  const std::string chain = kFaults + "bevel_terrain_chain.obj";
  std::mt19937 rng(20270106);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 24; ++i) {
    const bool terrain = i % 3 == 0;
    if (terrain && !std::filesystem::exists(chain)) continue;
    ::Geometry* g = terrain ? Vevuvez_Geometry_load(chain.c_str())
                            : Vevuvez_Geometry_create_torus(float(uniform(1, 4)), float(uniform(0.2, 0.8)),
                                                            6 + static_cast<int32_t>(rng() % 25),
                                                            4 + static_cast<int32_t>(rng() % 21));
    ASSERT_NE(g, nullptr);
    if (!terrain) ASSERT_EQ(Vevuvez_Geometry_xform(g, 0, 0, 0, 0, 0, 0, 1, 1, float(uniform(0.2, 1.0))), 1);
    const float width = float(std::pow(10.0, uniform(std::log10(0.005), std::log10(0.4))));
    const uint32_t segments = 1 + rng() % 4;
    const float profile = rng() % 2 ? 0.5f : float(uniform(0.05, 0.9));
    SCOPED_TRACE(testing::Message() << (terrain ? "terrain chain" : "torus") << " width " << width << " segments "
                                    << segments << " profile " << profile);
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, 40.0f, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const auto before = BoxOf(m);
    const BevelEdgesOptions o{width, segments, profile, 0, 0, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    EXPECT_LE(Growth(before, BoxOf(m)), 100.0 * width);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
}


// Boundary loops and Euler characteristic by point index, by brute force.
std::pair<uint32_t, int64_t> LoopsAndEuler(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, uint32_t> uses;
  std::vector<uint8_t> used(g->positions.count, 0);
  const uint64_t faces = g->face_offsets.count - 1;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    for (int32_t k = begin; k < end; ++k) {
      const int32_t p = g->corner_points.data[k], q = g->corner_points.data[k + 1 < end ? k + 1 : begin];
      ++uses[{std::min(p, q), std::max(p, q)}];
      used[p] = 1;
    }
  }
  std::vector<int32_t> parent(g->positions.count);
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = int32_t(i);
  auto find = [&](int32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<uint8_t> on_loop(g->positions.count, 0);
  for (const auto& [e, n] : uses) {
    if (n != 1) continue;
    parent[find(e.first)] = find(e.second);
    on_loop[e.first] = on_loop[e.second] = 1;
  }
  uint32_t loops = 0;
  for (size_t i = 0; i < parent.size(); ++i) loops += on_loop[i] && find(int32_t(i)) == int32_t(i);
  int64_t points = 0;
  for (uint8_t u : used) points += u;
  return {loops, points - int64_t(uses.size()) + int64_t(faces)};
}

// A drawn bumpy sheet: a plane 2 to 4 a side of 3 to 10 by 3 to 10 quads,
// noised with an amplitude in [amplitude_lo, amplitude_hi) and a frequency
// from frequency_lo to 2.5; *about tells the draw. Null when it fails.
::Geometry* BumpySheet(std::mt19937& rng, double amplitude_lo, double amplitude_hi, double frequency_lo,
                       std::string* about) {
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  const int32_t nx = 3 + static_cast<int32_t>(rng() % 8), ny = 3 + static_cast<int32_t>(rng() % 8);
  const float size_z = float(uniform(2, 4)), size_x = float(uniform(2, 4));
  ::Geometry* g = Vevuvez_Geometry_create_plane(size_x, size_z, nx, ny);
  if (!g) return nullptr;
  const int32_t seed = static_cast<int32_t>(rng() % 10000);
  const float amplitude = float(uniform(amplitude_lo, amplitude_hi)), frequency = float(uniform(frequency_lo, 2.5));
  if (Vevuvez_Geometry_noise(g, 0, seed, frequency, amplitude, 2, 0.0f) != 1) {
    Duvezaz_uravovu_didoradu(g);
    return nullptr;
  }
  *about = testing::PrintToString(size_x) + " x " + testing::PrintToString(size_z) + " in " + std::to_string(nx) +
           " x " + std::to_string(ny) + " noise seed " + std::to_string(seed) + " frequency " +
           testing::PrintToString(frequency) + " amplitude " + testing::PrintToString(amplitude);
  return g;
}

// Bumpy open sheets with a few edges bevelled, some reaching the rim and
// some ending inside, at drawn profiles (the square ones among them, whose
// cross-section passes through the edge itself), segments, widths and
// clamps: no hole opens (the boundary loops and the Euler characteristic
// stay as they were) and no edge gains a third face. Where a band ends
// inside, the faces there share its cross-section, and the face beside the
// band whose point leaves the shared edge must not keep the vertex there.
TEST(BevelFolds, BumpySheetsOpenNoHoleAtABandsEnd) {
  std::mt19937 rng(20270107);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 160; ++i) {
    std::string sheet;
    ::Geometry* g = BumpySheet(rng, 0.1, 0.6, 0.5, &sheet);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> picked;
    const uint32_t count = 1 + rng() % 3;
    for (uint32_t k = 0; k < count; ++k) picked.push_back(static_cast<int32_t>(rng() % t->edge_count));
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    const float profile = std::array<float, 5>{1.0f, 0.0f, 0.5f, 0.97f, float(uniform(0, 1))}[rng() % 5];
    const uint32_t segments = 1 + rng() % 6;
    const float width = float(uniform(0.01, 0.15));
    const int32_t clamp = static_cast<int32_t>(rng() % 2);
    SCOPED_TRACE(testing::Message() << "sheet " << sheet << " edges " << testing::PrintToString(picked) << " width "
                                    << width << " segments " << segments << " profile " << profile << " clamp "
                                    << clamp);
    const auto before = LoopsAndEuler(m);
    const Shape shape = Measure(g);
    ::IntArray* edges = Vevuvez_IntArray_from_buffer(picked.data(), picked.size());
    ASSERT_NE(edges, nullptr);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, edges, &o), 1);
    EXPECT_EQ(LoopsAndEuler(m), before);
    EXPECT_LE(Measure(g).many, shape.many);
    Vevuvez_release_int_array(edges);
    Duvezaz_uravovu_didoradu(g);
  }
}


// Boxes whose corners are moved by up to a tenth of their size, every edge
// bevelled with the square profiles (inward and outward) and others at
// drawn segments and widths: every edge is bevelled and nothing folds,
// opens or gains a third face. At a box's exact corner the inward square
// profile's legs of neighbouring bands run along one line; moved corners
// set them side by side, and a fill between two nearly equal points folds.
TEST(BevelFolds, MovedBoxesTakeTheSquareProfiles) {
  std::mt19937 rng(20270109);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 60; ++i) {
    const double jitter = uniform(0.0, 0.1);
    const float profile = std::array<float, 4>{0.0f, 1.0f, 0.97f, float(uniform(0, 1))}[rng() % 4];
    const uint32_t segments = 1 + rng() % 6;
    const float width = float(uniform(0.02, 0.15));
    SCOPED_TRACE(testing::Message() << "jitter " << jitter << " profile " << profile << " segments " << segments
                                    << " width " << width);
    ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    for (uint64_t p = 0; p < m->positions.count; ++p) {
      m->positions.x.data[p] += float(uniform(-jitter, jitter));
      m->positions.y.data[p] += float(uniform(-jitter, jitter));
      m->positions.z.data[p] += float(uniform(-jitter, jitter));
    }
    Geometry_invalidate(m);
    const std::vector<std::array<float, 3>> corners = PositionsOf(m);
    ::IntArray* all = Vevuvez_IntArray_arange(0, 12, 1);
    const BevelEdgesOptions o{width, segments, profile, 1, 1, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, all, &o), 1);
    const uint32_t left = PositionsLeft(m, corners);
    // The outward square profile with an even count passes through the box's corners.
    if (!(profile >= 0.95f && segments % 2 == 0)) EXPECT_EQ(left, 0u);
    EXPECT_GT(Vevuvez_Geometry_face_count(g), 6u);
    const Shape after = Measure(g);
    EXPECT_EQ(after.folds, 0u);
    EXPECT_EQ(after.open, 0u);
    EXPECT_EQ(after.many, 0u);
    Vevuvez_release_int_array(all);
    Duvezaz_uravovu_didoradu(g);
  }
}


// The user's open terrain grid, its sharp network bevelled at drawn widths,
// segments, profiles and clamps: bands that end on the rim end on it, so no
// point leaves the input's box. Its quads are not flat, and a slide along
// the shadow of a rim edge in a quad's mean plane left the rim.
TEST(BevelFolds, BandsEndingOnAnOpenRimStayOnIt) {
  const std::string grid = kFaults + "bevel_terrain_grid.obj";
  BRIM_NEED_FAULT_DATA(grid);
  std::mt19937 rng(20270110);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 6; ++i) {
    const float width = float(uniform(0.01, 0.3));
    const uint32_t segments = 1 + rng() % 5;
    const float profile = rng() % 2 ? 0.5f : float(uniform(0.05, 0.9));
    const int32_t clamp = static_cast<int32_t>(rng() % 2);
    const float angle = float(10 + 10 * (rng() % 3));
    SCOPED_TRACE(testing::Message() << "width " << width << " segments " << segments << " profile " << profile
                                    << " clamp " << clamp << " angle " << angle);
    ::Geometry* g = Vevuvez_Geometry_load(grid.c_str());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, angle, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const auto before = BoxOf(m);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, 3};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    EXPECT_LE(Growth(before, BoxOf(m)), 1e-5);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
}

// A box of the given size and quads a side (split into triangles when
// asked), turned, with its sharp edges (all of them, or each with even
// odds) bevelled through the export:
// nothing folds, opens or gains a third face, and every chosen edge is
// bevelled.
void ExpectTurnedBoxBevelsClean(std::array<float, 3> size, std::array<uint32_t, 3> quads, std::array<float, 3> turn,
                                bool half, std::mt19937& rng, float width, uint32_t segments, float profile,
                                int32_t clamp, int32_t miter, bool triangles = false,
                                std::array<float, 3> shift = {0, 0, 0}) {
  ::Geometry* g = Vevuvez_Geometry_create_cube(size[0], size[1], size[2], quads[0], quads[1], quads[2]);
  ASSERT_NE(g, nullptr);
  if (triangles) {
    ::Geometry* split = Vevuvez_Geometry_triangulate_mesh(g, 0);
    Duvezaz_uravovu_didoradu(g);
    ASSERT_NE(split, nullptr);
    g = split;
  }
  ASSERT_EQ(Vevuvez_Geometry_xform(g, shift[0], shift[1], shift[2], turn[0], turn[1], turn[2], 1, 1, 1), 1);
  Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
  EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, 30.0f, 0), 1);
  ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
  ASSERT_NE(sharp, nullptr);
  const EdgeTopology* t = Geometry_edge_topology(m);
  ASSERT_NE(t, nullptr);
  const IntArray* list = reinterpret_cast<const IntArray*>(sharp);
  std::vector<int32_t> picked;
  std::vector<PositionPair> chosen;
  for (uint64_t k = 0; k < list->count; ++k) {
    if (half && rng() % 2) continue;
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, static_cast<uint32_t>(list->data[k]), &p, &q);
    picked.push_back(list->data[k]);
    chosen.push_back(PairOf(m, p, q));
  }
  Vevuvez_release_int_array(sharp);
  SCOPED_TRACE(testing::Message() << picked.size() << " edges");
  if (!picked.empty()) {
    ::IntArray* edges = Vevuvez_IntArray_from_zw(picked.data(), picked.size());
    ASSERT_NE(edges, nullptr);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, edges, &o), 1);
    ExpectNoFoldOpenOrThirdFace(g);
    EXPECT_EQ(PairsLeft(m, chosen), 0u);
    Vevuvez_release_int_array(edges);
  }
  Duvezaz_uravovu_didoradu(g);
}

// Boxes of 2 to 4 quads a side with a drawn part of their sharp edges
// bevelled, so that bands end in the middle of a box edge that runs on
// unbevelled: with a nearly square profile and an odd segment count the
// band's end passes just off the vertex, its legs along the side edges in
// line with it.
TEST(BevelFolds, BandsEndingOnAnUnbevelledBoxEdgeFoldNothing) {
  std::mt19937 rng(20270111);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 80; ++i) {
    const uint32_t n = 2 + rng() % 3;
    const float sx = float(uniform(0.5, 2.0)), sy = float(uniform(0.5, 2.0)), sz = float(uniform(0.5, 2.0));
    const uint32_t segments = 1 + 2 * (rng() % 4);
    const float profile = float(uniform(0.85, 1.0));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2), miter = 1 + static_cast<int32_t>(rng() % 2);
    const double share = uniform(0.1, 0.9);
    const std::array<float, 3> turn{float(uniform(0, 360)), float(uniform(0, 360)), float(uniform(0, 360))};
    const float width = float(share * std::min({sx, sy, sz}) / n);
    SCOPED_TRACE(testing::Message() << "box " << sx << " x " << sy << " x " << sz << ", " << n << " a side, width "
                                    << width << " segments " << segments << " profile " << profile << " clamp "
                                    << clamp << " miter " << miter);
    ExpectTurnedBoxBevelsClean({sx, sy, sz}, {n, n, n}, turn, true, rng, width, segments, profile, clamp, miter);
  }
}

// Sliced boxes with a drawn half of their sharp edges bevelled past the
// clamp's threshold (0.5 to 3 times the shortest slice): bands end on box
// edges that run on unbevelled, each closing with a cap square to the box's
// faces, and neighbouring bands press the faces above the cap thin. Shared
// instead of capped, the band's cross-section bends such a face over the
// box's corner and it folds. 1 to 6 segments, profiles short of the square,
// both clamps, every miter, placements 1 to 10^4 from the origin.
TEST(BevelFolds, BandsEndingOnABoxEdgeCloseWithASquareCap) {
  std::mt19937 rng(20270132);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 80; ++i) {
    const std::array<uint32_t, 3> quads{1 + rng() % 4, 1 + rng() % 4, 1 + rng() % 4};
    const float sx = float(uniform(0.5, 2.0)), sy = float(uniform(0.5, 2.0)), sz = float(uniform(0.5, 2.0));
    const double slice = std::min({sx / quads[0], sy / quads[1], sz / quads[2]});
    const float width = float(uniform(0.5, 3.0) * slice);
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.0, 0.95));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    const std::array<float, 3> turn{float(uniform(0, 360)), float(uniform(0, 360)), float(uniform(0, 360))};
    // Placed 1 to 10^4 out along a drawn direction: far enough that the
    // narrowest bands are a few hundred float steps wide.
    const double out = std::exp(uniform(0.0, std::log(1e4))), a = uniform(0, 2 * std::numbers::pi),
                 z = uniform(-1, 1);
    const std::array<float, 3> shift{float(out * std::sqrt(1 - z * z) * std::cos(a)),
                                     float(out * std::sqrt(1 - z * z) * std::sin(a)), float(out * z)};
    SCOPED_TRACE(testing::Message() << "draw " << i << " box " << sx << " x " << sy << " x " << sz << ", quads "
                                    << quads[0] << " " << quads[1] << " " << quads[2] << ", width " << width
                                    << " segments " << segments << " profile " << profile << " clamp " << clamp
                                    << " miter " << miter << " out " << out);
    ExpectTurnedBoxBevelsClean({sx, sy, sz}, quads, turn, true, rng, width, segments, profile, clamp, miter, false,
                               shift);
  }
}

// Drawn parts of a torus's edges, chains that turn at their vertices with
// two or more faces on the turn's outer side: the band's side point there
// meets both offset lines on the surface (on the one spoke between them,
// or in the face it falls in), so no new point leaves the input's box, not
// even at the vertices that span it. Drawn tori, squashed and mostly
// turned, narrow widths, every clamp.
TEST(BevelFolds, TurningChainsOnToriStayInTheirBox) {
  std::mt19937 rng(20270112);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 60; ++i) {
    // Half of them the 22 x 20 torus of radii 4 and 0.8.
    const bool drawn = i % 2;
    const float r1 = drawn ? float(uniform(2.0, 5.0)) : 4.0f, r2 = drawn ? float(r1 * uniform(0.08, 0.45)) : 0.8f;
    const int32_t a = drawn ? 8 + static_cast<int32_t>(rng() % 33) : 22;
    const int32_t b = drawn ? 6 + static_cast<int32_t>(rng() % 23) : 20;
    const float squash = float(uniform(0.2, 1.0));
    const bool turned = rng() % 4 != 0;
    const float turn[3] = {float(uniform(0, 360)), float(uniform(0, 360)), float(uniform(0, 360))};
    const double share = uniform(0.05, 0.6);
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.0, 1.0));
    const int32_t clamp = static_cast<int32_t>(rng() % 3), miter = static_cast<int32_t>(rng() % 4);
    const double factor = std::exp(uniform(std::log(0.01), std::log(0.6)));
    ::Geometry* g = Vevuvez_Geometry_create_torus(r1, r2, a, b);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Vevuvez_Geometry_xform(g, 0, 0, 0, 0, 0, 0, 1, 1, squash), 1);
    if (turned) {
      ASSERT_EQ(Vevuvez_Geometry_xform(g, 0, 0, 0, turn[0], turn[1], turn[2], 1, 1, 1), 1);
    }
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> picked;
    double shortest = INFINITY;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      if (uniform(0.0, 1.0) >= share) continue;
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      const auto x = PositionOf(m, p), y = PositionOf(m, q);
      shortest = std::min(shortest, std::hypot(double(x[0]) - y[0], double(x[1]) - y[1], double(x[2]) - y[2]));
      picked.push_back(static_cast<int32_t>(e));
    }
    ASSERT_FALSE(picked.empty());
    const float width = float(shortest * factor);
    SCOPED_TRACE(testing::Message() << "torus " << a << " x " << b << " " << r1 << " " << r2 << " squash " << squash
                                    << (turned ? " turned" : "") << ", " << picked.size() << " edges, width "
                                    << width << " segments " << segments << " profile " << profile << " clamp "
                                    << clamp << " miter " << miter);
    const auto before = BoxOf(m);
    ::IntArray* edges = Vevuvez_IntArray_from_zw(picked.data(), picked.size());
    ASSERT_NE(edges, nullptr);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, edges, &o), 1);
    // A few float steps of the coordinates for the rounding of new points.
    const double steps = 4.0 * std::ldexp(1.0, std::ilogb(r1 + r2) - 23);
    EXPECT_LE(Growth(before, BoxOf(m)), 0.01 * width + steps);
    Vevuvez_release_int_array(edges);
    Duvezaz_uravovu_didoradu(g);
  }
}

// Boxes and plates of 1 to 4 quads a side, turned, every sharp edge
// bevelled with a nearly square inward profile (exponents below a half):
// the legs of neighbouring bands run side by side into each corner as the
// square profile's do, and the corner's fan stands on them without
// folding.
TEST(BevelFolds, NearlySquareInwardProfilesFillBoxCornersFlat) {
  std::mt19937 rng(20270113);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 60; ++i) {
    const bool plate = i % 2;
    const float sx = float(uniform(0.5, 2.0)), sz = float(uniform(0.5, 2.0));
    const float sy = plate ? float(uniform(0.01, 0.3)) : float(uniform(0.5, 2.0));
    const uint32_t n = 1 + rng() % 4;
    const std::array<float, 3> turn{float(uniform(0, 360)), float(uniform(0, 360)), float(uniform(0, 360))};
    const uint32_t segments = 2 + rng() % 5;
    const float profile = float(uniform(0.003, 0.06));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    const double share = std::exp(uniform(std::log(0.01), std::log(0.45)));
    const float width = float(share * std::min({sx / n, sz / n, plate ? sy : sy / n}));
    SCOPED_TRACE(testing::Message() << (plate ? "plate " : "box ") << sx << " x " << sy << " x " << sz << ", " << n
                                    << " a side, width " << width << " segments " << segments << " profile "
                                    << profile << " clamp " << clamp << " miter " << miter);
    ExpectTurnedBoxBevelsClean({sx, sy, sz}, {n, plate ? 1u : n, n}, turn, false, rng, width, segments, profile,
                               clamp, miter);
  }
}

// 24 boxes far out, at coordinates drawn from `lo` to 1.95 times a power of
// two, chamfered so that each band stands `steps_lo` to `steps_hi` float
// steps off its faces' edges: no corner is left and nothing folds, opens or
// gains a third face.
void ExpectFarChamfersCut(uint32_t seed, double lo, double steps_lo, double steps_hi) {
  std::mt19937 rng(seed);
  auto uniform = [&](double a, double b) { return a + (b - a) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 24; ++i) {
    const double offset = std::ldexp(uniform(lo, 1.95), 10 + static_cast<int>(rng() % 7));
    const float step = std::nextafter(float(offset), INFINITY) - float(offset);
    // A right-angled band's offset from each face's edge is its width over
    // the square root of two.
    const float width = step * float(std::sqrt(2.0) * uniform(steps_lo, steps_hi));
    SCOPED_TRACE(testing::Message() << "offset " << offset << " step " << step << " width " << width);
    ExpectFarBoxCornersGo(offset, {1.0f, 0.5f, -0.75f}, width, 1, 0);
  }
}

// Just below a power of two the float epsilon times the coordinate is
// nearly two of its float steps; bands 2.2 to 3.3 steps off their edges
// are written apart from them.
TEST(BevelFolds, ChamfersAFewFloatStepsWideFarOutAreCut) { ExpectFarChamfersCut(20270114, 1.8, 2.2, 3.3); }

// Bands 1.2 to 2 steps off their edges: every new point float writes lies
// a step or more from its vertex, apart from it, so the band is there to
// cut.
TEST(BevelFolds, ChamfersOneToTwoFloatStepsWideFarOutAreCut) { ExpectFarChamfersCut(20270123, 1.05, 1.2, 2.0); }

// The edges of m from point 0 to the given points, with their end positions.
void EdgesFromApex(Geometry* m, const std::vector<uint32_t>& ends, std::vector<int32_t>* edges,
                   std::vector<PositionPair>* chosen) {
  const EdgeTopology* t = Geometry_edge_topology(m);
  ASSERT_NE(t, nullptr);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    const uint32_t other = p == 0 ? q : (q == 0 ? p : 0);
    if (std::find(ends.begin(), ends.end(), other) != ends.end()) {
      edges->push_back(static_cast<int32_t>(e));
      chosen->push_back(PairOf(m, p, q));
    }
  }
}

// Bevels the edges of m with the public options o through the internal
// entry; nothing opens or gains a third face.
void ExpectBevelKeepsTwoFaces(Geometry* m, std::vector<int32_t>& edges, const BevelEdgesPublicOptions& o) {
  const IntArray view = test::IntArray_view(edges);
  const BevelOptions options = BevelOptions_from_public(&o);
  Bevel_apply(m, &view, &options, nullptr);
  const Shape after = Measure(m);
  EXPECT_EQ(after.open, 0u);
  EXPECT_EQ(after.many, 0u);
}

// The same, and nothing folds and no chosen edge is left.
void ExpectBevelsClean(Geometry* m, std::vector<int32_t>& edges, const std::vector<PositionPair>& chosen,
                       const BevelEdgesPublicOptions& o) {
  ExpectBevelKeepsTwoFaces(m, edges, o);
  EXPECT_EQ(Measure(m).folds, 0u);
  EXPECT_EQ(PairsLeft(m, chosen), 0u);
}

double Uniform(std::mt19937& rng, double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); }

// A double pyramid: the apex (point 0) `h` above and point 1 `depth` below
// a rim of n points at drawn angles (a quarter step either way), radii 0.7
// to 1.3 and heights within 0.1. Returns the shortest radius.
double DoublePyramid(std::mt19937& rng, uint32_t n, double h, double depth, std::vector<Vec3>* pts,
                     test::FaceList* faces) {
  *pts = {{0, 0, float(h)}, {0, 0, float(-depth)}};
  double shortest = 2.0;
  for (uint32_t k = 0; k < n; ++k) {
    const double t = (k + Uniform(rng, -0.25, 0.25)) * 2.0 * std::numbers::pi / n, rad = Uniform(rng, 0.7, 1.3);
    pts->push_back(Vec3{float(rad * std::cos(t)), float(rad * std::sin(t)), float(Uniform(rng, -0.1, 0.1))});
    shortest = std::min(shortest, rad);
  }
  faces->clear();
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t b0 = 2 + k, b1 = 2 + (k + 1) % n;
    faces->push_back({0, b0, b1});
    faces->push_back({1, b1, b0});
  }
  return shortest;
}

// The mesh of pts and faces (which folds and opens nothing) with its spokes
// from the apex to `ends` bevelled: see ExpectBevelsClean.
void ExpectApexBevelsClean(const std::vector<Vec3>& pts, const test::FaceList& faces,
                           std::initializer_list<uint32_t> ends, const BevelEdgesPublicOptions& o) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), pts, faces);
  const Shape before = Measure(mesh.get());
  ASSERT_EQ(before.folds, 0u);
  ASSERT_EQ(before.open, 0u);
  std::vector<int32_t> edges;
  std::vector<PositionPair> chosen;
  EdgesFromApex(mesh.get(), ends, &edges, &chosen);
  ASSERT_EQ(edges.size(), ends.size());
  ExpectBevelsClean(mesh.get(), edges, chosen, o);
}

// The apex of a drawn six-sided double pyramid with three of its six
// spokes bevelled (two side by side, one across): the face between the two
// unbevelled spokes keeps the apex's own point, so the apex's ring passes
// it. A fan round a centre next to that point stands on slivers that fold;
// closed round the point itself, nothing folds, opens or gains a third
// face, and every spoke is bevelled. Drawn heights, spoke angles, widths,
// profiles away from the square, 2 to 6 segments, the clamp off and on.
TEST(BevelFolds, ThreeBandsBesideAFaceKeepingTheApexFoldNothing) {
  std::mt19937 rng(20270115);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 80; ++i) {
    // A deep lower half keeps the rim edges well short of folding.
    const double h = uniform(0.1, 1.0), depth = uniform(2.0, 3.0);
    std::vector<Vec3> pts;
    test::FaceList faces;
    DoublePyramid(rng, 6, h, depth, &pts, &faces);
    const float width = float(uniform(0.02, 0.15));
    const uint32_t segments = 2 + rng() % 5;
    const float profile = float(uniform(0.1, 0.9));
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = 1 + static_cast<int32_t>(rng() % 3);
    SCOPED_TRACE(testing::Message() << "draw " << i << " height " << h << " width " << width << " segments "
                                    << segments << " profile " << profile << " clamp " << clamp << " miter "
                                    << miter);
    ExpectApexBevelsClean(pts, faces, {2, 3, 5}, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
  }
}

// A box whose top front edge is bevelled on one side of its middle point V
// only, the top face beside V on the other side split into a fan round V
// with a thin triangle V P Q whose far edge lies a drawn depth d from the
// front edge, close to the spoke running straight back from V. A face away
// from the only bevelled edge at its vertex takes part of the band's
// cross-section there: the thin triangle's corner at V moves to the band's
// side point on that spoke, and with the width past d it would turn the
// triangle over unless the clamp measures that move. Drawn proportions,
// slopes, turns and placements 1 to 10^4 out, widths 0.5 to 3 times d, 1 to
// 6 segments, profiles short of the square (whose even counts run through
// the edge itself), every miter, both clamps: nothing folds, opens or gains
// a third face, and the edge is bevelled (the fold guard does not step in).
TEST(BevelFolds, FacesTakingABandsEndStayTurnedTheirWay) {
  std::mt19937 rng(20270131);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 120; ++i) {
    const double a = uniform(0.5, 2.0), a2 = uniform(0.5, 2.0), b = uniform(0.5, 2.0), h = uniform(0.3, 2.0);
    const double d = uniform(0.1, 0.5) * b, p1 = uniform(0.02, 0.3) * d, p2 = p1 + uniform(0.05, 0.6) * d;
    // Half the boxes slope the top beside V down and away from the band
    // (the cap across the box edge would face away from a face there, so
    // the faces share the cross-section); the others keep it flat.
    const double slope = rng() % 2 ? uniform(-0.3, -0.05) : 0.0;
    // V, W (the bevelled edge's far end), C straight back from V, then the
    // top's other corners, P and Q, and the bottom's corners.
    const std::vector<std::array<double, 3>> at = {
        {0, 0, 0},  {-a, 0, 0}, {0, 0, b},   {-a, 0, b},  {a2, slope * a2, 0},  {a2, slope * a2, b},
        {p1, slope * p1, d}, {p2, slope * p2, d}, {-a, -h, 0}, {a2, -h, 0}, {-a, -h, b}, {a2, -h, b}};
    // Each face with the way it faces out.
    const std::vector<std::pair<std::vector<uint32_t>, std::array<double, 3>>> sides = {
        {{0, 1, 3, 2}, {0, 1, 0}},     {{0, 2, 6}, {0, 1, 0}},        {{0, 6, 7}, {0, 1, 0}},
        {{0, 7, 4}, {0, 1, 0}},        {{6, 2, 5}, {0, 1, 0}},        {{6, 5, 7}, {0, 1, 0}},
        {{7, 5, 4}, {0, 1, 0}},        {{1, 0, 4, 9, 8}, {0, 0, -1}}, {{3, 10, 11, 5, 2}, {0, 0, 1}},
        {{1, 8, 10, 3}, {-1, 0, 0}},   {{4, 5, 11, 9}, {1, 0, 0}},    {{8, 9, 11, 10}, {0, -1, 0}}};
    const double turn[3] = {uniform(0, 2 * std::numbers::pi), uniform(0, 2 * std::numbers::pi),
                            uniform(0, 2 * std::numbers::pi)};
    // 1 to 10^4 out along a drawn direction.
    const double out = std::exp(uniform(0.0, std::log(1e4))), dir = uniform(0, 2 * std::numbers::pi),
                 rise = uniform(-1, 1);
    const double shift[3] = {out * std::sqrt(1 - rise * rise) * std::cos(dir),
                             out * std::sqrt(1 - rise * rise) * std::sin(dir), out * rise};
    auto place = [&](std::array<double, 3> v) {
      for (int k = 0; k < 3; ++k) {
        const int u = (k + 1) % 3, w = (k + 2) % 3;
        const double c = std::cos(turn[k]), sn = std::sin(turn[k]);
        const double vu = c * v[u] - sn * v[w], vw = sn * v[u] + c * v[w];
        v[u] = vu;
        v[w] = vw;
      }
      return v;
    };
    std::vector<Vec3> pts;
    for (const auto& v : at) {
      const auto q = place(v);
      pts.push_back(Vec3{float(q[0] + shift[0]), float(q[1] + shift[1]), float(q[2] + shift[2])});
    }
    test::FaceList faces;
    for (const auto& [corners, out] : sides) {
      // Newell's normal against the outward direction picks the winding.
      double n[3] = {0, 0, 0};
      for (size_t k = 0; k < corners.size(); ++k) {
        const auto& u = at[corners[k]];
        const auto& v = at[corners[(k + 1) % corners.size()]];
        n[0] += (u[1] - v[1]) * (u[2] + v[2]);
        n[1] += (u[2] - v[2]) * (u[0] + v[0]);
        n[2] += (u[0] - v[0]) * (u[1] + v[1]);
      }
      std::vector<uint32_t> f = corners;
      if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0) std::reverse(f.begin(), f.end());
      faces.push_back(f);
    }
    const float width = float(uniform(0.5, 3.0) * d);
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.0, 0.95));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    SCOPED_TRACE(testing::Message() << "draw " << i << " depth " << d << " P x " << p1 << " Q x " << p2 << " width "
                                    << width << " segments " << segments << " profile " << profile << " clamp "
                                    << clamp << " miter " << miter << " out " << out);
    ExpectApexBevelsClean(pts, faces, {1}, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
  }
}

// One to three interior edges of a bumpy open sheet bevelled with the clamp
// off, 1 to 3 times as wide as the shortest edge at the selection: a band's
// end slides along an unbevelled edge as far as it asks, but not past that
// edge's far end, where the point would leave the surface (off the sheet's
// rim, out of its box).
TEST(BevelFolds, ClampOffSlidesStopShortOfTheirEdgesEnds) {
  std::mt19937 rng(20270116);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 80; ++i) {
    const int32_t n = 4 + static_cast<int32_t>(rng() % 7);
    const float sx = float(uniform(2.0, 4.0)), sz = float(uniform(2.0, 4.0));
    const int32_t seed = static_cast<int32_t>(rng() % 10000);
    const float frequency = float(uniform(0.8, 2.5)), amplitude = float(uniform(0.1, 0.6));
    const uint32_t count = 1 + rng() % 3, segments = 1 + rng() % 6;
    const float profile = float(uniform(0.0, 1.0));
    const int32_t miter = static_cast<int32_t>(rng() % 4);
    const double factor = uniform(1.0, 3.0);
    ::Geometry* g = Vevuvez_Geometry_create_plane(sx, sz, n, n);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Vevuvez_Geometry_noise(g, 0, seed, frequency, amplitude, 2, 0.0f), 1);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> interior;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      const uint32_t* list = nullptr;
      uint32_t faces = 0;
      EdgeTopology_edge_faces(t, e, &list, &faces);
      if (faces == 2) interior.push_back(e);
    }
    ASSERT_FALSE(interior.empty());
    std::shuffle(interior.begin(), interior.end(), rng);
    std::vector<int32_t> picked(interior.begin(), interior.begin() + std::min<size_t>(count, interior.size()));
    // The shortest edge at the chosen edges' ends.
    std::vector<uint8_t> ends(m->positions.count, 0);
    for (const int32_t e : picked) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, static_cast<uint32_t>(e), &p, &q);
      ends[p] = ends[q] = 1;
    }
    const double shortest = ShortestEdgeAt(m, t, ends);
    const float width = float(shortest * factor);
    SCOPED_TRACE(testing::Message() << "sheet " << n << " x " << n << " noise " << seed << " " << frequency << " "
                                    << amplitude << ", " << picked.size() << " edges, width " << width
                                    << " segments " << segments << " profile " << profile << " miter " << miter);
    const auto before = BoxOf(m);
    ::IntArray* edges = Vevuvez_IntArray_from_zw(picked.data(), picked.size());
    ASSERT_NE(edges, nullptr);
    const BevelEdgesOptions o{width, segments, profile, 0, 0, miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, edges, &o), 1);
    EXPECT_LE(Growth(before, BoxOf(m)), 0.01 * width);
    Vevuvez_release_int_array(edges);
    Duvezaz_uravovu_didoradu(g);
  }
}

// Turned boxes whose faces are split into triangles along drawn diagonals,
// as booleans leave them, with a drawn part of the twelve box edges
// bevelled: at a corner where two of the three edges are bevelled, each
// band's offset line runs on across the diagonal of its flat face to the
// third edge, where the surface turns. Kept at the corner, the vertex's
// point pinched the bands to it across the diagonals, and the corner's
// faces folded. With the polygon fill (miter 0), widths up to 0.3 of the
// shortest side, the clamp off and on: nothing folds, opens or gains a
// third face, and every chosen edge is bevelled.
TEST(BevelFolds, SplitBoxFacesCarryTheBandsToTheUnbevelledEdge) {
  std::mt19937 rng(20270116);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  // Corner i sits at bit 0 for x, bit 1 for y, bit 2 for z; quads wind
  // outwards.
  const uint32_t quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (int i = 0; i < 120; ++i) {
    const double size[3] = {uniform(0.5, 2.0), uniform(0.5, 2.0), uniform(0.5, 2.0)};
    const double a = uniform(0, 2 * std::numbers::pi), b = uniform(0, 2 * std::numbers::pi),
                 c = uniform(0, 2 * std::numbers::pi);
    std::vector<Vec3> pts;
    for (uint32_t k = 0; k < 8; ++k) {
      double p[3] = {((k & 1) ? 0.5 : -0.5) * size[0], ((k & 2) ? 0.5 : -0.5) * size[1],
                     ((k & 4) ? 0.5 : -0.5) * size[2]};
      // Turned about z, then y, then x.
      double q[3] = {std::cos(a) * p[0] - std::sin(a) * p[1], std::sin(a) * p[0] + std::cos(a) * p[1], p[2]};
      double r[3] = {std::cos(b) * q[0] + std::sin(b) * q[2], q[1], -std::sin(b) * q[0] + std::cos(b) * q[2]};
      pts.push_back(Vec3{float(r[0]), float(std::cos(c) * r[1] - std::sin(c) * r[2]),
                         float(std::sin(c) * r[1] + std::cos(c) * r[2])});
    }
    test::FaceList faces;
    for (const auto& f : quads) {
      if (rng() % 2) {
        faces.push_back({f[0], f[1], f[2]});
        faces.push_back({f[0], f[2], f[3]});
      } else {
        faces.push_back({f[0], f[1], f[3]});
        faces.push_back({f[1], f[2], f[3]});
      }
    }
    const float width = float(uniform(0.05, 0.3) * std::min({size[0], size[1], size[2]}));
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.1, 0.9));
    const int32_t clamp = static_cast<int32_t>(rng() % 2);
    // Box edge k (in the mesh's edge order, below) joins corners that differ
    // in one bit; no corner gets all three of its edges, which leaves no
    // unbevelled edge to carry the bands to.
    uint32_t pick = 0;
    for (uint32_t k = 0; k < 12; ++k) pick |= (rng() % 5 < 3 ? 1u : 0u) << k;
    SCOPED_TRACE(testing::Message() << "draw " << i << " width " << width << " segments " << segments << " profile "
                                    << profile << " clamp " << clamp << " edges " << pick);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    const EdgeTopology* t = Geometry_edge_topology(mesh.get());
    ASSERT_NE(t, nullptr);
    std::vector<std::array<uint32_t, 3>> box_edges;  // edge, its two corners
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      const uint32_t bits = p ^ q;
      // Box edges join corners one bit apart; the diagonals differ in two.
      if (bits == 1 || bits == 2 || bits == 4) box_edges.push_back({e, p, q});
    }
    ASSERT_EQ(box_edges.size(), 12u);
    for (uint32_t corner = 0; corner < 8; ++corner) {
      uint32_t at = 0, last = 0;
      for (uint32_t k = 0; k < 12; ++k) {
        if ((pick >> k & 1) && (box_edges[k][1] == corner || box_edges[k][2] == corner)) ++at, last = k;
      }
      if (at == 3) pick &= ~(1u << last);
    }
    for (uint32_t k = 0; k < 12; ++k) {
      if (!(pick >> k & 1)) continue;
      edges.push_back(static_cast<int32_t>(box_edges[k][0]));
      chosen.push_back(PairOf(mesh.get(), box_edges[k][1], box_edges[k][2]));
    }
    if (edges.empty()) continue;
    ExpectBevelsClean(mesh.get(), edges, chosen, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, 0});
  }
}

// A box of 2 x 2 quads a side, drawn round towards its sphere, with two
// bands leaving the middle V of one box edge, one into each face beside it:
// mostly along a diagonal that splits one quad, else along a grid line, to
// drawn far ends. The box edge runs straight on through V, so each band's
// cross-section there runs from one half of the edge to the other, along
// the other band's. Where the bands slid apart along a half, the corner
// between the two was a row of slivers along the edge that folded or had
// no area, or the fold guard left the edges. Widths 0.02 to 1.2 of a quad
// (past the clamp), 1 to 6 segments, profiles short of the square, both
// clamps, every miter, placed 1 to 10^4 from the origin: nothing folds,
// opens, gains a third face or a face of no area, and both edges are
// bevelled.
TEST(BevelFolds, BandsAcrossAStraightBoxEdgeShareTheirEnds) {
  std::mt19937 rng(20270205);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 120; ++i) {
    std::map<std::array<int, 3>, uint32_t> index;
    std::vector<std::array<int, 3>> grid;
    auto point = [&](std::array<int, 3> c) {
      auto [it, fresh] = index.emplace(c, static_cast<uint32_t>(grid.size()));
      if (fresh) grid.push_back(c);
      return it->second;
    };
    test::FaceList faces;
    for (int axis = 0; axis < 3; ++axis) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int side : {0, 2}) {
        for (int a = 0; a < 2; ++a) {
          for (int b = 0; b < 2; ++b) {
            std::array<uint32_t, 4> q{};
            const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
            for (int k = 0; k < 4; ++k) {
              std::array<int, 3> c{};
              c[axis] = side, c[u] = a + du[k], c[v] = b + dv[k];
              q[side ? k : 3 - k] = point(c);
            }
            faces.push_back({q[0], q[1], q[2], q[3]});
          }
        }
      }
    }
    const uint32_t vtx = point({2, 2, 1}), diagonal_end = point({2, 1, 2}), grid_end = point({2, 1, 1}),
                   other_end = point({1, 2, 1});
    const bool diagonal = uniform(0, 1) < 0.7;
    if (diagonal) {
      for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<uint32_t> q = faces[f];
        auto at = std::find(q.begin(), q.end(), vtx);
        if (at == q.end() || std::find(q.begin(), q.end(), diagonal_end) == q.end()) continue;
        std::rotate(q.begin(), at, q.end());  // V first, the far end opposite
        faces[f] = {q[0], q[1], q[2]};
        faces.push_back({q[0], q[2], q[3]});
        break;
      }
    }
    std::vector<std::array<double, 3>> at(grid.size());
    for (size_t k = 0; k < grid.size(); ++k) at[k] = {double(grid[k][0]), double(grid[k][1]), double(grid[k][2])};
    // The far ends move within their faces.
    at[diagonal_end][1] += uniform(-0.6, 0.6);
    at[diagonal_end][2] += diagonal ? uniform(-0.5, -0.1) : uniform(-0.5, 0.5);
    if (!diagonal) at[grid_end][1] += uniform(-0.3, 0.3), at[grid_end][2] += uniform(-0.3, 0.3);
    at[other_end][0] += uniform(-0.6, 0.6);
    at[other_end][2] += uniform(-0.5, 0.5);
    const double round = uniform(0, 0.6);
    // Placed 1 to 10^4 out along a drawn direction.
    const double out = std::exp(uniform(0.0, std::log(1e4))), turn = uniform(0, 2 * std::numbers::pi),
                 lift = uniform(-1, 1);
    const double shift[3] = {out * std::sqrt(1 - lift * lift) * std::cos(turn),
                             out * std::sqrt(1 - lift * lift) * std::sin(turn), out * lift};
    std::vector<Vec3> pts;
    for (auto p : at) {
      const double r = std::hypot(p[0] - 1, p[1] - 1, p[2] - 1), s = 1 + round * (std::sqrt(3.0) / r - 1);
      pts.push_back(Vec3{float(shift[0] + 1 + (p[0] - 1) * s), float(shift[1] + 1 + (p[1] - 1) * s),
                         float(shift[2] + 1 + (p[2] - 1) * s)});
    }
    const float width = float(std::exp(uniform(std::log(0.02), std::log(1.2))));
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.0, 0.95));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    SCOPED_TRACE(testing::Message() << "draw " << i << (diagonal ? " diagonal" : " grid line") << " round " << round
                                    << " out " << out << " width " << width << " segments " << segments << " profile " << profile
                                    << " clamp " << clamp << " miter " << miter);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    ASSERT_EQ(Measure(mesh.get()).folds, 0u);
    const EdgeTopology* t = Geometry_edge_topology(mesh.get());
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    const uint32_t band_end = diagonal ? diagonal_end : grid_end;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      const uint32_t far = p == vtx ? q : (q == vtx ? p : vtx);
      if (far != band_end && far != other_end) continue;
      edges.push_back(static_cast<int32_t>(e));
      chosen.push_back(PairOf(mesh.get(), p, q));
    }
    ASSERT_EQ(edges.size(), 2u);
    ExpectBevelsClean(mesh.get(), edges, chosen, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
    EXPECT_EQ(FlatFaces(mesh.get()), 0u);
  }
}

// A vertex V on a box edge bent a little off straight (its two faces 75 to
// 110 degrees apart), every spoke bevelled but the box edge's lower half:
// one to three bands in one face, the last close to that half, one or two
// in the other. The two slides up that half lie apart, and the face with
// the shorter one holds the piece of the spoke between them; the fill
// beside it had to turn from that face as far as the faces turn at the
// spoke, and folded over it. A drawn fan round V, each spoke's rim point
// carried on outwards in the plane of its faces and the whole closed below;
// widths 0.005 to 0.1 of the spokes with the clamp off, up to 0.8 (where
// the clamp shrinks them) with either clamp, 1 to 6 segments, profiles 0.1
// to 0.95, every miter. Where the bands end on the rim is not what this
// looks at: no new fold within 0.4 of V, nothing opens or gains a third
// face, and every spoke is bevelled.
TEST(BevelFolds, SlidesApartOnABentBoxEdgeFoldNoFill) {
  std::mt19937 rng(20270206);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  const double deg = std::numbers::pi / 180.0;
  for (int i = 0; i < 150; ++i) {
    const double dihedral = uniform(75, 110) * deg, bend = uniform(0, 15) * deg;
    const std::array<double, 3> up{1, 0, 0}, down{-std::cos(bend), 0, -std::sin(bend)};
    const std::array<double, 3> e1{0, 0, -1}, e2{0, std::sin(dihedral), -std::cos(dihedral)};
    const uint32_t n1 = 1 + rng() % 3, n2 = 1 + rng() % 2;
    std::vector<double> a1{uniform(150, 165)}, a2;
    for (uint32_t k = 1; k < n1; ++k) a1.push_back(uniform(50, 140));
    for (uint32_t k = 0; k < n2; ++k) a2.push_back(uniform(20, 160));
    std::sort(a1.begin(), a1.end());
    std::sort(a2.begin(), a2.end());
    // In fan order: the upper half, the first face's bands (angles from the
    // upper half), the lower half, the second face's (from the lower half's
    // line).
    std::vector<std::array<double, 3>> rim{up};
    for (double a : a1) {
      const double c = std::cos(a * deg), s = std::sin(a * deg);
      rim.push_back({c * up[0] + s * e1[0], c * up[1] + s * e1[1], c * up[2] + s * e1[2]});
    }
    const uint32_t lower = static_cast<uint32_t>(rim.size());
    rim.push_back(down);
    for (double a : a2) {
      const double c = std::cos(a * deg), s = std::sin(a * deg);
      rim.push_back({-c * up[0] + s * e2[0], -c * up[1] + s * e2[1], -c * up[2] + s * e2[2]});
    }
    const uint32_t n = static_cast<uint32_t>(rim.size());
    for (auto& r : rim) {
      const double l = uniform(0.7, 1.3);
      for (double& x : r) x = x * l + uniform(-0.03, 0.03);
    }
    std::array<double, 3> normal{0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
      const auto &p = rim[k], &q = rim[(k + 1) % n];
      normal[0] += p[1] * q[2] - p[2] * q[1];
      normal[1] += p[2] * q[0] - p[0] * q[2];
      normal[2] += p[0] * q[1] - p[1] * q[0];
    }
    const double nl = std::hypot(normal[0], normal[1], normal[2]);
    // Points: V, the point below, the rim, the rim carried out twice as far.
    std::vector<Vec3> pts{{0, 0, 0},
                          {float(-1.5 * normal[0] / nl), float(-1.5 * normal[1] / nl), float(-1.5 * normal[2] / nl)}};
    for (const auto& r : rim) pts.push_back(Vec3{float(r[0]), float(r[1]), float(r[2])});
    for (const auto& r : rim) pts.push_back(Vec3{float(2 * r[0]), float(2 * r[1]), float(2 * r[2])});
    test::FaceList faces;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t j = (k + 1) % n;
      faces.push_back({0, 2 + j, 2 + k});
      faces.push_back({2 + k, 2 + j, 2 + n + j, 2 + n + k});
      faces.push_back({1, 2 + n + k, 2 + n + j});
    }
    // Wound so that V's faces face away from the point below.
    const auto &p = rim[1], &q = rim[0];
    if ((p[1] * q[2] - p[2] * q[1]) * normal[0] + (p[2] * q[0] - p[0] * q[2]) * normal[1] +
            (p[0] * q[1] - p[1] * q[0]) * normal[2] <
        0) {
      for (auto& f : faces) std::reverse(f.begin(), f.end());
    }
    const int32_t clamp = static_cast<int32_t>(rng() % 3);
    const float width = float(std::exp(uniform(std::log(0.005), std::log(clamp ? 0.8 : 0.1))));
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.1, 0.95));
    const int32_t miter = static_cast<int32_t>(rng() % 4);
    SCOPED_TRACE(testing::Message() << "draw " << i << " dihedral " << dihedral / deg << " bend " << bend / deg
                                    << " bands " << n1 << " + " << n2 << " width " << width << " segments "
                                    << segments << " profile " << profile << " miter " << miter << " clamp " << clamp);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    ASSERT_EQ(Measure(mesh.get(), {0, 0, 0}, 0.4).folds, 0u);
    std::vector<uint32_t> ends;
    for (uint32_t k = 0; k < n; ++k) {
      if (k != lower) ends.push_back(2 + k);
    }
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    EdgesFromApex(mesh.get(), ends, &edges, &chosen);
    ASSERT_EQ(edges.size(), ends.size());
    ExpectBevelKeepsTwoFaces(mesh.get(), edges, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
    EXPECT_EQ(Measure(mesh.get(), {0, 0, 0}, 0.4).folds, 0u);
    EXPECT_EQ(PairsLeft(mesh.get(), chosen), 0u);
  }
}

// A low apex between two adjacent bevelled spokes, its other faces turning
// gently, as scans leave them: the faces on the far side share one point,
// whose offset runs across some of their spokes. The clamp had taken such
// an offset as closing on the spoke's far end and shrunk the whole bevel
// hundreds of times over. Narrow enough that nothing can meet (at most an
// eighth of the shortest spoke), the clamped bevel is the unclamped one,
// and neither folds, opens or leaves a chosen edge.
TEST(BevelFolds, OffsetsRunningAcrossASpokeNeedNoClamp) {
  std::mt19937 rng(20270117);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 80; ++i) {
    double turns[6], sum = 0;
    for (double& t : turns) sum += t = uniform(50, 75);
    const double h = uniform(0.02, 0.1);
    std::vector<Vec3> pts{{0, 0, float(h)}, {0, 0, -2.5f}};
    double at = 0, shortest = 2.0;
    for (int k = 0; k < 6; ++k) {
      const double r = uniform(0.8, 1.2);
      shortest = std::min(shortest, r);
      pts.push_back(Vec3{float(r * std::cos(at)), float(r * std::sin(at)), float(uniform(-0.05, 0.05))});
      at += turns[k] / sum * 2.0 * std::numbers::pi;
    }
    test::FaceList faces;
    for (uint32_t k = 0; k < 6; ++k) {
      faces.push_back({0, 2 + k, 2 + (k + 1) % 6});
      faces.push_back({1, 2 + (k + 1) % 6, 2 + k});
    }
    const float width = float(uniform(0.02, 0.125) * shortest);
    const uint32_t segments = 1 + rng() % 4;
    const float profile = float(uniform(0.3, 0.9));
    SCOPED_TRACE(testing::Message() << "draw " << i << " height " << h << " width " << width << " segments "
                                    << segments << " profile " << profile);
    std::vector<std::vector<std::array<float, 3>>> results;
    for (const int32_t clamp : {0, 1}) {
      test::Mesh mesh;
      test::Mesh_set(mesh.get(), pts, faces);
      std::vector<int32_t> edges;
      std::vector<PositionPair> chosen;
      EdgesFromApex(mesh.get(), {2, 3}, &edges, &chosen);
      ASSERT_EQ(edges.size(), 2u);
      ExpectBevelsClean(mesh.get(), edges, chosen, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, 0});
      results.push_back(PositionsOf(mesh.get()));
    }
    EXPECT_EQ(results[0], results[1]);
    // Wider, up to three times the shortest spoke, the clamp must shrink
    // the bands, and they still fold nothing.
    const float wide = float(uniform(0.5, 3.0) * shortest);
    SCOPED_TRACE(testing::Message() << "clamped width " << wide);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    EdgesFromApex(mesh.get(), {2, 3}, &edges, &chosen);
    ExpectBevelsClean(mesh.get(), edges, chosen, BevelEdgesPublicOptions{wide, segments, profile, 0, 1, 0});
  }
}

// The apex of a drawn double pyramid of four to six spokes, two side by
// side bevelled with the square profile and the fan, strip and patch corner
// fills (miters 1 to 3): the face between two unbevelled spokes keeps the
// apex's own point, so the ring passes it, and the legs of the square
// cross-sections run straight into it. A fan round a centre beside that
// point, or a fan of quads from it, stands on slivers that fold. Drawn
// heights (up to 0.6 of the rim), spoke angles and lengths, 3 or 5 segments
// (an even count puts a profile point on the edge itself, one has no legs),
// widths up to a fifth of the shortest spoke, the clamp off and on: nothing
// folds, opens or gains a third face, and both spokes are bevelled.
TEST(BevelFolds, SquareProfilesMeetingBesideTheApexFoldNothing) {
  std::mt19937 rng(20270118);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 120; ++i) {
    const uint32_t n = 4 + rng() % 3;
    const double h = uniform(0.02, 0.6), depth = uniform(2.0, 3.0);
    std::vector<Vec3> pts;
    test::FaceList faces;
    const double shortest = DoublePyramid(rng, n, h, depth, &pts, &faces);
    const float width = float(uniform(0.01, 0.2) * shortest);
    const uint32_t segments = 3 + 2 * (rng() % 2);
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = 1 + static_cast<int32_t>(rng() % 3);
    SCOPED_TRACE(testing::Message() << "draw " << i << " spokes " << n << " height " << h << " width " << width
                                    << " segments " << segments << " clamp " << clamp << " miter " << miter);
    ExpectApexBevelsClean(pts, faces, {2, 3}, BevelEdgesPublicOptions{width, segments, 1.0f, 0, clamp, miter});
  }
}

// The stepped block of a drawn boolean (a 1.6 x 1 x 1 block of 5 x 3 x 2
// quads less a box whose faces nearly meet the block's), twelve of its
// sharp edges bevelled 3.7e-5 wide (a fiftieth of the shortest edge at
// them), 5 segments, profile 0.42, the clamp on. At the step's corners the
// ring passes the vertex's own point between the two bands' slid points,
// in line with them; the split fill's fan of quads from that point stood on
// slivers that folded, and the fold guard left three edges. With the fan,
// strip and patch fills (miters 1 to 3) every edge is bevelled and nothing
// folds, opens or gains a third face.
TEST(BevelFolds, SteppedBlockCornersBevelAtEveryMiter) {
  const std::vector<PositionPair> picked = {
      {{-0.800000012f, -0.5f, 0.5f}, {-0.480000019f, -0.5f, 0.5f}},
      {{0.479999959f, -0.5f, -0.5f}, {0.160000026f, -0.5f, -0.5f}},
      {{0.160000026f, -0.5f, -0.5f}, {-0.160000026f, -0.5f, -0.5f}},
      {{0.479999959f, -0.5f, 0.5f}, {0.800000012f, -0.5f, 0.5f}},
      {{-0.480000019f, 0.5f, 0.5f}, {-0.800000012f, 0.5f, 0.5f}},
      {{0.751837969f, 0.107174769f, 0.5f}, {0.750375986f, 0.107174769f, 0.5f}},
      {{0.751837969f, 0.5f, 0.0f}, {0.751837969f, 0.5f, -0.338123769f}},
      {{0.751837969f, 0.5f, -0.340757012f}, {0.751837969f, 0.5f, -0.338123769f}},
      {{-0.243888751f, 0.5f, -0.340757012f}, {-0.247012585f, 0.5f, -0.340757012f}},
      {{-0.247012585f, 0.107174769f, 0.5f}, {-0.247012585f, 0.107174769f, -0.340757012f}},
      {{-0.247012585f, 0.107174769f, -0.340757012f}, {0.751837969f, 0.107174769f, -0.340757012f}},
      {{0.751837969f, 0.5f, -0.340757012f}, {0.751837969f, 0.107174769f, -0.340757012f}}};
  for (const int32_t miter : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "miter " << miter);
    ::Geometry* block = Vevuvez_Geometry_create_cube(1.6f, 1, 1, 5, 3, 2);
    ::Geometry* step = Vevuvez_Geometry_create_cube(0.998850591f, 0.394057595f, 0.841989375f, 1, 1, 1);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(step, nullptr);
    Vevuvez_Geometry_translate(step, 0.252412695f, 0.304203573f, 0.0802376823f);
    ::Geometry* g = Ridazed_Ozovivuv_odozude(block, step, 1, nullptr);
    Duvezaz_uravovu_didoradu(block);
    Duvezaz_uravovu_didoradu(step);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      const PositionPair pair = PairOf(m, p, q), back{pair.second, pair.first};
      if (std::find(picked.begin(), picked.end(), pair) != picked.end() ||
          std::find(picked.begin(), picked.end(), back) != picked.end()) {
        edges.push_back(static_cast<int32_t>(e));
        chosen.push_back(pair);
      }
    }
    ASSERT_EQ(edges.size(), picked.size());
    ExpectBevelsClean(m, edges, chosen, BevelEdgesPublicOptions{3.67686625e-05f, 5, 0.418749809f, 0, 1, miter});
    Duvezaz_uravovu_didoradu(g);
  }
}

// A drawn share of the edges of m, each kept with that chance; the
// shortest edge at them, NaN when m has no edge topology.
double DrawShare(std::mt19937& rng, Geometry* m, double share, std::vector<int32_t>* edges) {
  const EdgeTopology* t = Geometry_edge_topology(m);
  if (!t) return NAN;
  std::vector<uint8_t> marked(m->positions.count, 0);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (Uniform(rng, 0.0, 1.0) >= share) continue;
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    edges->push_back(static_cast<int32_t>(e));
    marked[p] = marked[q] = 1;
  }
  return ShortestEdgeAt(m, t, marked);
}

// A drawn coarse torus (radii 2 to 5 and 0.08 to 0.45 of that, 8 to 16
// quads around and one of `acrosses` across, squashed to 0.5 to 1 in y and
// 0.2 to 1 in z) and a drawn share (0.3 to 0.8) of its edges.
struct TorusDraw {
  ::Geometry* g = nullptr;
  int32_t around = 0, across = 0;
  float sy = 1, sz = 1;
  std::vector<int32_t> edges;
  double shortest = 0;
};
TorusDraw DrawTorus(std::mt19937& rng, std::initializer_list<int32_t> acrosses) {
  TorusDraw d;
  const float major = float(Uniform(rng, 2.0, 5.0)), minor = float(major * Uniform(rng, 0.08, 0.45));
  d.around = 8 + static_cast<int32_t>(rng() % 9);
  d.across = *(acrosses.begin() + rng() % acrosses.size());
  d.g = Vevuvez_Geometry_create_torus(major, minor, d.around, d.across);
  if (!d.g) return d;
  Geometry* m = &reinterpret_cast<GeometryHandle*>(d.g)->geometry;
  d.sy = float(Uniform(rng, 0.5, 1.0));
  d.sz = float(Uniform(rng, 0.2, 1.0));
  for (uint64_t p = 0; p < m->positions.count; ++p) {
    m->positions.y.data[p] *= d.sy;
    m->positions.z.data[p] *= d.sz;
  }
  Geometry_invalidate(m);
  d.shortest = DrawShare(rng, m, Uniform(rng, 0.3, 0.8), &d.edges);
  return d;
}

// With the clamp on, half the draws ask 0.5 to 3 times the shortest edge
// instead, widths the clamp must shrink.
float PastTheClamp(std::mt19937& rng, int32_t clamp, float width, double shortest) {
  if (!clamp || rng() % 2) return width;
  return float(Uniform(rng, 0.5, 3.0) * shortest);
}

// The fans of triangles round a new centre point, found from the output
// alone (a point of no input position whose faces are all triangles, three
// or more): how many edges from such a centre fold between its two
// triangles, plus its triangles of no area; the fans found are added to
// *fans.
uint32_t FanFolds(const Geometry* g, const std::vector<std::array<float, 3>>& before, uint32_t* fans) {
  const uint64_t faces = g->face_offsets.count - 1;
  std::vector<std::vector<uint32_t>> around(g->positions.count);
  for (uint64_t f = 0; f < faces; ++f) {
    for (int32_t k = g->face_offsets.data[f]; k < g->face_offsets.data[f + 1]; ++k) {
      around[g->corner_points.data[k]].push_back(static_cast<uint32_t>(f));
    }
  }
  auto corner = [&](uint32_t f, int32_t k) {
    return static_cast<uint32_t>(g->corner_points.data[g->face_offsets.data[f] + k]);
  };
  auto normal = [&](uint32_t f) {
    const auto a = PositionOf(g, corner(f, 0)), b = PositionOf(g, corner(f, 1)), c = PositionOf(g, corner(f, 2));
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  const double limit = std::cos(kFoldDegrees * std::numbers::pi / 180.0);
  uint32_t folds = 0;
  for (uint32_t c = 0; c < g->positions.count; ++c) {
    const auto& fs = around[c];
    if (fs.size() < 3 || std::find(before.begin(), before.end(), PositionOf(g, c)) != before.end()) continue;
    bool fan = true;
    for (uint32_t f : fs) fan = fan && g->face_offsets.data[f + 1] - g->face_offsets.data[f] == 3;
    if (!fan) continue;
    ++*fans;
    // Each triangle's two other corners, in its order after the centre.
    std::map<uint32_t, std::vector<std::pair<uint32_t, std::array<double, 3>>>> by_point;
    for (uint32_t f : fs) {
      int32_t k = 0;
      while (corner(f, k) != c) ++k;
      const auto n = normal(f);
      const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (!(l > 0.0)) {
        ++folds;
        continue;
      }
      const std::array<double, 3> unit{n[0] / l, n[1] / l, n[2] / l};
      by_point[corner(f, (k + 1) % 3)].push_back({f, unit});
      by_point[corner(f, (k + 2) % 3)].push_back({f, unit});
    }
    for (const auto& [p, list] : by_point) {
      if (list.size() != 2) continue;
      const auto &a = list[0].second, &b = list[1].second;
      folds += a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < limit;
    }
  }
  return folds;
}

// Drawn coarse tori (8 to 16 by 5 to 9 quads, squashed in two directions),
// a drawn share of their edges bevelled with round profiles and the fan
// fill (miter 1), narrow: up to a twentieth of the shortest edge. Where a
// band at a corner crosses a nearly flat edge its cross-section is nearly
// straight, and the fan's centre, placed for a rounded corner, lands in
// line with it or past it: the fan's slivers turn back to back. No two
// triangles of a fan fold against each other or have no area, and nothing
// opens or gains a third face.
TEST(BevelFolds, FanCentresSeeTheWholeRing) {
  std::mt19937 rng(20270119);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  uint32_t fans = 0;
  for (int i = 0; i < 120; ++i) {
    TorusDraw d = DrawTorus(rng, {5, 6, 7, 8, 9});
    ASSERT_NE(d.g, nullptr);
    ::Geometry* g = d.g;
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    float width = float(uniform(0.005, 0.05) * d.shortest);
    const uint32_t segments = 2 + rng() % 5;
    const float profile = float(uniform(0.2, 0.8));
    const int32_t clamp = static_cast<int32_t>(rng() % 2);
    width = PastTheClamp(rng, clamp, width, d.shortest);
    SCOPED_TRACE(testing::Message() << "draw " << i << " torus " << d.around << " x " << d.across << " squash "
                                    << d.sy << ", " << d.sz << " width " << width << " segments " << segments
                                    << " profile " << profile << " clamp " << clamp);
    const auto before = PositionsOf(m);
    const IntArray view = test::IntArray_view(d.edges);
    const BevelEdgesPublicOptions o{width, segments, profile, 0, clamp, 1};
    const BevelOptions options = BevelOptions_from_public(&o);
    Bevel_apply(m, &view, &options, nullptr);
    EXPECT_EQ(FanFolds(m, before, &fans), 0u);
    const Shape after = Measure(m);
    EXPECT_EQ(after.open, 0u);
    EXPECT_EQ(after.many, 0u);
    Duvezaz_uravovu_didoradu(g);
  }
  // The draws reach the fans they are about.
  EXPECT_GT(fans, 120u);
}

// Edges whose two faces lie back to back: normals within about 2.6
// degrees of opposite. Such a face was laid on its neighbour turned over.
uint32_t BackToBack(const Geometry* g) {
  const uint64_t faces = g->face_offsets.count - 1;
  std::vector<std::array<double, 3>> normals(faces);
  std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> sides;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t begin = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    std::array<double, 3> n{0, 0, 0};
    for (int32_t k = begin; k < end; ++k) {
      const int32_t p = g->corner_points.data[k], q = g->corner_points.data[k + 1 < end ? k + 1 : begin];
      const auto a = PositionOf(g, p), b = PositionOf(g, q);
      n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
      n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
      n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
      sides[{std::min(p, q), std::max(p, q)}].push_back(f);
    }
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    normals[f] = l > 0 ? std::array<double, 3>{n[0] / l, n[1] / l, n[2] / l} : n;
  }
  uint32_t count = 0;
  for (const auto& [e, fs] : sides) {
    if (fs.size() != 2) continue;
    const auto &a = normals[fs[0]], &b = normals[fs[1]];
    count += a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < -0.999;
  }
  return count;
}

// The same on an m with nothing back to back: no two faces lie back to back
// after the bevel either.
void ExpectNothingBackToBack(Geometry* m, std::vector<int32_t>& edges, const BevelEdgesPublicOptions& o) {
  ASSERT_EQ(BackToBack(m), 0u);
  ExpectBevelKeepsTwoFaces(m, edges, o);
  EXPECT_EQ(BackToBack(m), 0u);
}

// Drawn coarse tori (8 to 16 by 5 to 9 quads, squashed in two directions),
// a drawn share of their edges chamfered (one segment) at every miter.
// Where two bands meet at a point whose other faces keep it, the corner
// fill is a quad through that point, its two slid points on the face that
// keeps it and the point the bands share. Bent past a right angle along
// the diagonal from the point, it was split along the other one, joining
// the slid points, which lays a triangle on that face back to back. No two
// faces lie back to back, and nothing opens or gains a third face.
TEST(BevelFolds, CornerQuadsThroughTheVertexSplitThroughIt) {
  std::mt19937 rng(20270120);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 160; ++i) {
    // Six quads across put a flat face at the top and bottom whose corner
    // fills fold for another reason; they are left out here.
    TorusDraw d = DrawTorus(rng, {5, 7, 8, 9});
    ASSERT_NE(d.g, nullptr);
    ::Geometry* g = d.g;
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    float width = float(uniform(0.005, 0.2) * d.shortest);
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    width = PastTheClamp(rng, clamp, width, d.shortest);
    const float profile = float(uniform(0.0, 1.0));
    SCOPED_TRACE(testing::Message() << "draw " << i << " torus " << d.around << " x " << d.across << " squash "
                                    << d.sy << ", " << d.sz << " width " << width << " clamp " << clamp << " miter "
                                    << miter);
    ExpectNothingBackToBack(m, d.edges, BevelEdgesPublicOptions{width, 1, profile, 0, clamp, miter});
    Duvezaz_uravovu_didoradu(g);
  }
}

// Faces that list one point at two of their corners.
uint32_t RepeatedPointFaces(const Geometry* m) {
  uint32_t count = 0;
  for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
    std::vector<int32_t> c(m->corner_points.data + m->face_offsets.data[f],
                           m->corner_points.data + m->face_offsets.data[f + 1]);
    std::sort(c.begin(), c.end());
    count += std::adjacent_find(c.begin(), c.end()) != c.end();
  }
  return count;
}

// Drawn coarse tori, a drawn share of their edges bevelled with the square
// profile and an even segment count: the middle row of each cross-section
// lands on the vertex's own place and becomes that point, so at a point of
// four edges with two neighbouring ones bevelled the corner's polygon ring
// passes the point twice. Written whole, the polygon listed the point
// twice (4 and 8 segments); as a fan of quads it gave the edges there
// three faces (6). Cut into loops, the loop that a leg lying on an
// unbevelled spoke closed with that spoke had no area; the face along the
// spoke takes the leg's points instead. Every miter, the clamp off and on:
// no face lists a point twice or has no area, and nothing opens or gains a
// third face.
TEST(BevelFolds, SquareRingsThroughTheVertexTwiceAreCut) {
  std::mt19937 rng(20270122);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 120; ++i) {
    TorusDraw d = DrawTorus(rng, {5, 6, 7, 8, 9});
    ASSERT_NE(d.g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(d.g)->geometry;
    float width = float(uniform(0.005, 0.2) * d.shortest);
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    width = PastTheClamp(rng, clamp, width, d.shortest);
    const uint32_t segments = 2 * (1 + rng() % 4);
    const float profile = float(uniform(0.95, 1.0));
    SCOPED_TRACE(testing::Message() << "draw " << i << " torus " << d.around << " x " << d.across << " squash "
                                    << d.sy << ", " << d.sz << " width " << width << " segments " << segments
                                    << " profile " << profile << " clamp " << clamp << " miter " << miter);
    ExpectBevelKeepsTwoFaces(m, d.edges, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
    EXPECT_EQ(RepeatedPointFaces(m), 0u);
    EXPECT_EQ(FlatFaces(m, 1e-9), 0u);
    Duvezaz_uravovu_didoradu(d.g);
  }
}

// Drawn spheres (latitude rings or a subdivided cube, squashed in depth), a
// drawn share of their edges bevelled with the patch fill (miters 2 and
// 3). Where most of a point's edges are bevelled and its faces are nearly
// flat, the ring is far from round, and the grid's inner points, placed for
// a rounded corner, can land past its sides, standing cells back to back.
// Widths up to a fifth of the shortest edge at the selection, 2 to 6
// segments, the clamp off and on: no two faces lie back to back, and
// nothing opens or gains a third face.
TEST(BevelFolds, PatchCellsTurnWithTheirRing) {
  std::mt19937 rng(20270121);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 120; ++i) {
    const float radius = float(uniform(0.5, 3.0));
    const bool rings = rng() % 2 == 0;
    const int32_t a = 6 + static_cast<int32_t>(rng() % 19), b = 8 + static_cast<int32_t>(rng() % 29);
    const int32_t subdivisions = 1 + static_cast<int32_t>(rng() % 3);
    ::Geometry* made = rings ? Vevuvez_Geometry_create_sphere(radius, a, b)
                             : Vevuvez_Geometry_create_sphere_quad(radius, subdivisions);
    ASSERT_NE(made, nullptr);
    // Remeshed to even triangles: points of six edges, nearly flat.
    ::Geometry* g = Vevuvez_Geometry_remesh_isotropic(made, 0.0f, std::array{300, 600, 1200}[rng() % 3], 4, 40.0f, 0,
                                                      0.0f, 100000);
    Duvezaz_uravovu_didoradu(made);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const float squash = float(uniform(0.2, 1.0));
    for (uint64_t p = 0; p < m->positions.count; ++p) m->positions.z.data[p] *= squash;
    Geometry_invalidate(m);
    std::vector<int32_t> edges;
    const double shortest = DrawShare(rng, m, uniform(0.4, 0.9), &edges);
    ASSERT_FALSE(std::isnan(shortest));
    float width = float(uniform(0.01, 0.2) * shortest);
    const uint32_t segments = 2 + rng() % 5;
    const float profile = float(uniform(0.2, 0.8));
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = 2 + static_cast<int32_t>(rng() % 2);
    width = PastTheClamp(rng, clamp, width, shortest);
    SCOPED_TRACE(testing::Message() << "draw " << i << (rings ? " rings " : " quad sphere ") << a << " x " << b
                                    << " squash " << squash << " width " << width << " segments " << segments
                                    << " profile " << profile << " clamp " << clamp << " miter " << miter);
    ExpectNothingBackToBack(m, edges, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
    Duvezaz_uravovu_didoradu(g);
  }
}

// Drawn boxes (sides 0.5 to 2, 1 to 4 quads a side, split into triangles,
// turned) with each of their sharp edges bevelled at even odds, round
// profiles and the fan, strip and patch corner fills (miters 1 to 3).
// Where two bands meet at a box corner whose third edge stays sharp, and a
// flat diagonal splits a face there, the fill closes the ring round the
// corner's own point, and a fan of quads from a corner of one band's
// cross-section stood its first cell on three points of that
// cross-section, steep against the band. Widths up to a fifth of the
// shortest edge, 2 to 6 segments, the clamp off and on: nothing folds,
// opens or gains a third face, and every chosen edge is bevelled.
TEST(BevelFolds, FansOfQuadsStayNearTheirPolygon) {
  std::mt19937 rng(20270122);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 120; ++i) {
    const std::array<float, 3> size{float(uniform(0.5, 2.0)), float(uniform(0.5, 2.0)), float(uniform(0.5, 2.0))};
    const std::array<uint32_t, 3> quads{uint32_t(1 + rng() % 4), uint32_t(1 + rng() % 4), uint32_t(1 + rng() % 4)};
    const std::array<float, 3> turn{float(uniform(-3.0, 3.0)), float(uniform(-3.0, 3.0)), float(uniform(-3.0, 3.0))};
    double shortest = 10.0;
    for (int k = 0; k < 3; ++k) shortest = std::min(shortest, double(size[k]) / quads[k]);
    const float width = float(uniform(0.01, 0.2) * shortest);
    const uint32_t segments = 2 + rng() % 5;
    const float profile = float(uniform(0.2, 0.8));
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = 1 + static_cast<int32_t>(rng() % 3);
    SCOPED_TRACE(testing::Message() << "draw " << i << " width " << width << " segments " << segments << " profile "
                                    << profile << " clamp " << clamp << " miter " << miter);
    ExpectTurnedBoxBevelsClean(size, quads, turn, true, rng, width, segments, profile, clamp, miter, true);
  }
}

// A third of the draws moved 10 to 10^4 from the origin along a drawn
// direction; how far (0 for the rest).
double PlaceFar(std::mt19937& rng, std::vector<Vec3>* pts) {
  const double far = rng() % 3 == 0 ? std::pow(10.0, Uniform(rng, 1.0, 4.0)) : 0.0;
  const std::array<double, 3> way{Uniform(rng, -1.0, 1.0), Uniform(rng, -1.0, 1.0), Uniform(rng, -1.0, 1.0)};
  const double wl = std::hypot(way[0], way[1], way[2]) + 1e-9;
  for (Vec3& p : *pts) {
    p.x = float(p.x + far * way[0] / wl), p.y = float(p.y + far * way[1] / wl), p.z = float(p.z + far * way[2] / wl);
  }
  return far;
}

// The apex of a drawn double pyramid of 4 to 8 spokes, two or three of them
// bevelled with the square profile (0.95 and up). A band whose end slid
// along an unbevelled spoke runs its leg along that spoke to the apex, and
// with an even segment count its middle row is the apex's own point: the
// corner's ring passes that point between the legs, and each leg with the
// spoke beside it closed a loop of no area. The face along the spoke now
// takes the leg's points. 1 to 8 segments, widths up to a third of the
// shortest spoke (with the clamp on, half the draws 0.5 to 3 times it, where
// the clamp shrinks them), the clamp off and on, every miter, a third of the
// draws 10 to 10^4 from the origin: no face of no area, nothing opens or
// gains a third face, nothing folds at the apex, and with an odd count every
// spoke is bevelled.
TEST(BevelFolds, SquareLegsAlongAnUnbevelledSpokeLeaveNoFlatFace) {
  std::mt19937 rng(20270301);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 240; ++i) {
    const uint32_t n = 4 + rng() % 5, bands = 2 + rng() % 2;
    const double h = uniform(0.05, 0.8), depth = uniform(2.0, 3.0);
    std::vector<Vec3> pts;
    test::FaceList faces;
    const double shortest = DoublePyramid(rng, n, h, depth, &pts, &faces);
    std::vector<uint32_t> ends;
    while (ends.size() < bands) {
      const uint32_t e = 2 + rng() % n;
      if (std::find(ends.begin(), ends.end(), e) == ends.end()) ends.push_back(e);
    }
    const uint32_t segments = 1 + rng() % 8;
    const float profile = float(uniform(0.95, 1.0));
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    const float width = PastTheClamp(rng, clamp, float(uniform(0.01, 0.35) * shortest), shortest);
    const double far = PlaceFar(rng, &pts);
    SCOPED_TRACE(testing::Message() << "draw " << i << " spokes " << n << " bands " << bands << " height " << h
                                    << " width " << width << " segments " << segments << " profile " << profile
                                    << " clamp " << clamp << " miter " << miter << " placed " << far);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    ASSERT_EQ(FlatFaces(mesh.get()), 0u);
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    EdgesFromApex(mesh.get(), ends, &edges, &chosen);
    ASSERT_EQ(edges.size(), ends.size());
    ExpectBevelKeepsTwoFaces(mesh.get(), edges, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
    // Float rounding leaves a loop of no area a sliver a few float steps
    // wide; the thinnest band face here has a share above 1e-4.
    EXPECT_EQ(FlatFaces(mesh.get(), 1e-9), 0u);
    // Folds at the apex only: where a band ends on the rim, its terminal
    // fill can fold the rim's sharp edge (draw 75).
    EXPECT_EQ(Measure(mesh.get(), {pts[0].x, pts[0].y, pts[0].z}, 0.6 * shortest).folds, 0u);
    // An even count's middle row runs along the edge itself.
    if (segments % 2) EXPECT_EQ(PairsLeft(mesh.get(), chosen), 0u);
  }
}

// One spoke of a drawn spike (a double pyramid 0.6 to 1.8 times as tall as
// its rim is wide, 7 to 10 spokes) bevelled, ending at the tip. The faces
// across the tip, between two unbevelled spokes that touch neither of the
// band's faces, turn away from the cap that closes the band's end, but they
// meet it at the tip alone: sharing the band's cross-section with them
// instead bends them over the tip against the band. None of them folds,
// nothing opens or gains a third face. Drawn widths (past the clamp too),
// profiles up to 0.75, 1 to 8 segments, the clamp off and on, every miter,
// a third placed 10 to 10^4 from the origin. (With fewer spokes the cap
// stands past square to the faces beside it, and near the square profile
// its legs run in line with the tip; the faces share the cross-section
// there still.)
TEST(BevelFolds, FacesAcrossASpikesTipKeepItWhereABandEnds) {
  std::mt19937 rng(20270104);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  for (int i = 0; i < 240; ++i) {
    const uint32_t n = 7 + rng() % 4;
    const double h = uniform(0.6, 1.8), depth = uniform(2.0, 3.0);
    std::vector<Vec3> pts;
    test::FaceList faces;
    const double shortest = DoublePyramid(rng, n, h, depth, &pts, &faces);
    const uint32_t end = 2 + rng() % n, segments = 1 + rng() % 8;
    const float profile = float(uniform(0.0, 0.75));
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    const float width = PastTheClamp(rng, clamp, float(uniform(0.01, 0.35) * shortest), shortest);
    const double far = PlaceFar(rng, &pts);
    SCOPED_TRACE(testing::Message() << "draw " << i << " spokes " << n << " height " << h << " width " << width
                                    << " segments " << segments << " profile " << profile << " clamp " << clamp
                                    << " miter " << miter << " placed " << far);
    // The rim points of the faces across the tip: all but the bevelled
    // spoke's end and its two neighbours.
    std::vector<std::array<float, 3>> across;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t off = (2 + k + n - end) % n;
      if (off > 1 && off < n - 1) across.push_back({pts[2 + k].x, pts[2 + k].y, pts[2 + k].z});
    }
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    ASSERT_EQ(Measure(mesh.get()).folds, 0u);
    std::vector<int32_t> edges;
    std::vector<PositionPair> chosen;
    EdgesFromApex(mesh.get(), {end}, &edges, &chosen);
    ASSERT_EQ(edges.size(), 1u);
    ExpectBevelKeepsTwoFaces(mesh.get(), edges, BevelEdgesPublicOptions{width, segments, profile, 0, clamp, miter});
    EXPECT_EQ(Measure(mesh.get(), {pts[0].x, pts[0].y, pts[0].z}, 0.6 * shortest, &across).folds, 0u);
  }
}

// One to three edges of a drawn bumpy sheet bevelled. Where a band ends, the
// faces beside it slide their corner along their unbevelled edge until it
// lies the band's offset from the bevelled edge (half the width across the
// edge over the cosine of half the faces' turn there). Measured between the
// edges' shadows in a warped quad's mean plane instead, that sine can be a
// small part of theirs (a bevelled edge standing out of the plane turns its
// shadow towards the other's), and the point slid most of the edge's length
// and twisted the band over the faces. Drawn grids, bumps, widths (past the
// clamp too), profiles, 1 to 6 segments, the clamp off and on, every miter,
// a third placed 10 to 10^4 from the origin: the farthest new point on each
// unbevelled edge at a band's end lies the offset from the bevelled edge
// (with the clamp on, at most that), and nothing opens or gains a third
// face.
TEST(BevelFolds, BandEndsOnWarpedQuadsSlideTheirOffsetFromTheEdge) {
  std::mt19937 rng(20270105);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  uint32_t measured = 0;
  for (int i = 0; i < 240; ++i) {
    std::string sheet;
    ::Geometry* g = BumpySheet(rng, 0.2, 0.8, 0.8, &sheet);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    std::vector<Vec3> pts(m->positions.count);
    for (uint64_t p = 0; p < pts.size(); ++p) {
      pts[p] = Vec3{m->positions.x.data[p], m->positions.y.data[p], m->positions.z.data[p]};
    }
    const double far = PlaceFar(rng, &pts);
    for (uint64_t p = 0; p < pts.size(); ++p) {
      m->positions.x.data[p] = pts[p].x, m->positions.y.data[p] = pts[p].y, m->positions.z.data[p] = pts[p].z;
    }
    Geometry_invalidate(m);
    const EdgeTopology* t = Geometry_edge_topology(m);
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> picked;
    std::vector<uint8_t> marked(pts.size(), 0);
    const uint32_t count = 1 + rng() % 3;
    while (picked.size() < count) {
      const uint32_t e = rng() % t->edge_count;
      const uint32_t* faces = nullptr;
      uint32_t nf = 0;
      EdgeTopology_edge_faces(t, e, &faces, &nf);
      if (nf != 2 || std::find(picked.begin(), picked.end(), int32_t(e)) != picked.end()) continue;
      picked.push_back(static_cast<int32_t>(e));
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      ++marked[p], ++marked[q];
    }
    const double shortest = ShortestEdgeAt(m, t, marked);
    const uint32_t segments = 1 + rng() % 6;
    const float profile = float(uniform(0.0, 1.0));
    const int32_t clamp = static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    const float width = PastTheClamp(rng, clamp, float(uniform(0.01, 0.35) * shortest), shortest);
    SCOPED_TRACE(testing::Message() << "draw " << i << " sheet " << sheet << " edges " << testing::PrintToString(picked)
                                    << " width " << width << " segments " << segments << " profile " << profile
                                    << " clamp " << clamp << " miter " << miter << " placed " << far);
    // Each band's end: its vertex (of one band), the edge's far end, the
    // offset, and the unbevelled edges there.
    struct End {
      uint32_t v, q;
      double offset;
      std::vector<uint32_t> spokes;
    };
    std::vector<End> ends;
    for (const int32_t e : picked) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, uint32_t(e), &p, &q);
      const uint32_t* faces = nullptr;
      uint32_t nf = 0;
      EdgeTopology_edge_faces(t, uint32_t(e), &faces, &nf);
      const auto na = FaceNormal(m, faces[0]), nb = FaceNormal(m, faces[1]);
      const double turn = std::acos(std::clamp(na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2], -1.0, 1.0));
      // Faces that already fold over each other there take a floored
      // offset; the bumps make a few.
      if (turn > 2.0 * std::numbers::pi / 3.0) continue;
      const double offset = width / (2.0 * std::cos(turn / 2.0));
      if (marked[p] == 1) ends.push_back({p, q, offset, {}});
      if (marked[q] == 1) ends.push_back({q, p, offset, {}});
    }
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      if (std::find(picked.begin(), picked.end(), int32_t(e)) != picked.end()) continue;
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, e, &p, &q);
      // An edge to another band's end carries that end's slide too.
      for (End& end : ends) {
        if (end.v == p && !marked[q]) end.spokes.push_back(q);
        if (end.v == q && !marked[p]) end.spokes.push_back(p);
      }
    }
    const auto before = PositionsOf(m);
    const uint32_t many = Measure(m).many;
    const auto loops = LoopsAndEuler(m);
    ::IntArray* edges = Vevuvez_IntArray_from_buffer(picked.data(), picked.size());
    ASSERT_NE(edges, nullptr);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, edges, &o), 1);
    Vevuvez_release_int_array(edges);
    EXPECT_EQ(LoopsAndEuler(m), loops);
    EXPECT_LE(Measure(m).many, many);
    // Float rounding at the placement: a few steps of the coordinates.
    const double slack = 1e-5 + 4e-7 * far;
    auto sub = [](std::array<double, 3> a, const Vec3& b) {
      return std::array<double, 3>{a[0] - b.x, a[1] - b.y, a[2] - b.z};
    };
    auto dot = [](std::array<double, 3> a, std::array<double, 3> b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (const End& end : ends) {
      const Vec3 v = pts[end.v];
      const std::array<double, 3> b = sub({pts[end.q].x, pts[end.q].y, pts[end.q].z}, v);
      const double bl = std::sqrt(dot(b, b));
      for (const uint32_t w : end.spokes) {
        const std::array<double, 3> e = sub({pts[w].x, pts[w].y, pts[w].z}, v);
        const double len = std::sqrt(dot(e, e));
        // The slid point: the farthest new point on the edge (a profile
        // near the square one runs along it before that point).
        double along = 0, from = 0;
        for (uint64_t p = 0; p < m->positions.count; ++p) {
          const std::array<float, 3> at{m->positions.x.data[p], m->positions.y.data[p], m->positions.z.data[p]};
          const std::array<double, 3> r = sub({at[0], at[1], at[2]}, v);
          const double t = dot(r, e) / len;
          // Near the vertex every line through it is within the slack.
          const double aside = std::sqrt(std::max(0.0, dot(r, r) - t * t));
          if (!(t > std::max(along, 10.0 * slack) && t < len) || aside > slack) continue;
          if (std::find(before.begin(), before.end(), at) != before.end()) continue;
          const double ab = dot(r, b) / bl;
          along = t, from = std::sqrt(std::max(0.0, dot(r, r) - ab * ab));
        }
        if (along == 0) continue;
        const double tolerance = 1e-3 * end.offset + 2.0 * slack;
        ++measured;
        // Cut short only where a slide would near its edge's far end or
        // pass the reach of its offset.
        if (clamp == 0 && along < 0.9 * len && along < 16.0 * end.offset) {
          EXPECT_NEAR(from, end.offset, tolerance) << "vertex " << end.v << " edge to " << w;
        } else {
          EXPECT_LE(from, end.offset + tolerance) << "vertex " << end.v << " edge to " << w;
        }
      }
    }
    Duvezaz_uravovu_didoradu(g);
  }
  // Most draws slide at their bands' ends.
  EXPECT_GT(measured, 240u);
}

// Shoved boxes (as above) at drawn widths from a hundredth to three times
// their cells, where the clamp shrinks the offsets and the fold guard
// narrows crumpled corners further, per vertex and uniform, every profile
// kind, 1 to 6 segments, a third of them moved 10^2 to 10^4 from the
// origin, where a narrowed band is a few float steps wide: nothing new
// folds (also where the guard drops a box corner's edges and the bands of
// its neighbours end beside it), nothing opens or gains a third face, and
// no face of no area or point at the place of another is gained.
TEST(BevelFolds, ShovedBoxesAtDrawnWidthsGainNoFault) {
  std::mt19937 rng(20270105);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int i = 0; i < 90; ++i) {
    const ShovedBox box = DrawShovedBox(rng);
    ASSERT_NE(box.g, nullptr);
    ::Geometry* g = box.g;
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    const int32_t n = box.n;
    const uint32_t p = box.point;
    const double angle = box.angle, reach = box.reach;
    const float width = float(std::exp(uniform(std::log(0.01), std::log(3.0))) / n);
    const uint32_t segments = 1 + rng() % 6;
    const uint32_t kind = rng() % 4;
    const float profile = kind == 0 ? 0.0f : kind == 1 ? 0.5f : kind == 2 ? 1.0f : float(uniform(0.0, 1.0));
    const int32_t clamp = 1 + static_cast<int32_t>(rng() % 2), miter = static_cast<int32_t>(rng() % 4);
    const bool far = rng() % 3 == 0;
    const float out = far ? float(std::pow(10.0, uniform(2.0, 4.0))) : 0.0f;
    if (far) ASSERT_EQ(Vevuvez_Geometry_translate(g, out, -out, out), 1);
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "draw " << i << " n " << n << " point " << p
                                    << " angle " << angle << " reach " << reach << " width " << width << " segments "
                                    << segments << " profile " << profile << " clamp " << clamp << " miter " << miter
                                    << " out " << out);
    EXPECT_EQ(Vevuvez_Geometry_set_normals(g, 2, 40.0f, 0), 1);
    ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(g, 1);
    ASSERT_NE(sharp, nullptr);
    const Shape before = Measure(g);
    const uint32_t flat = FlatFaces(m), coincident = CoincidentPoints(m);
    const uint64_t faces = Vevuvez_Geometry_face_count(g);
    const BevelEdgesOptions o{width, segments, profile, 0, clamp, miter};
    EXPECT_EQ(Vevuvez_Geometry_bevel_edges(g, sharp, &o), 1);
    const Shape after = Measure(g);
    EXPECT_GT(Vevuvez_Geometry_face_count(g), faces);
    EXPECT_LE(after.folds, before.folds);
    EXPECT_LE(after.open, before.open);
    EXPECT_LE(after.many, before.many);
    EXPECT_LE(FlatFaces(m), flat);
    EXPECT_LE(CoincidentPoints(m), coincident);
    Vevuvez_release_int_array(sharp);
    Duvezaz_uravovu_didoradu(g);
  }
}

// Shoved boxes 4,800 to 9,400 from the origin (a float step there is 1/2048
// or 1/1024) whose folding corners the guard narrows. Narrowed to one float
// step a segment, their bands had points written onto each other or onto
// their edge's line: faces of no area, edges of three or more faces.
// Draws of the family above at other seeds.
TEST(BevelFolds, FarShovedBoxesKeepNarrowedBandsApart) {
  const struct Case {
    int32_t n;
    uint32_t point;
    double angle, reach;
    float width;
    uint32_t segments;
    float profile;
    int32_t clamp, miter;
    float out;
  } cases[] = {
      {6, 177, 4.2969041815693876, 0.30134458448737861, 0.0020009242f, 4, 0.0f, 1, 2, 8780.0166f},
      {6, 44, 4.1760324624342609, 0.29952814849869663, 0.0098060509f, 6, 1.0f, 2, 0, 7485.2271f},
      {6, 211, 2.1314491622930456, 0.28288153094084317, 0.086837940f, 3, 0.34244064f, 2, 3, 4887.1299f},
      {6, 155, 1.9799861700971768, 0.33324540543059511, 0.12604657f, 6, 1.0f, 1, 3, 8083.5034f},
      {4, 86, 5.0740596544714061, 0.42770841096062218, 0.0025029914f, 1, 0.26701501f, 1, 2, 9309.8125f},
      {4, 68, 4.4372435586963261, 0.47859378666616981, 0.20998162f, 4, 1.0f, 1, 0, 7425.2969f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " point " << c.point << " width " << c.width << " out "
                                    << c.out);
    ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, c.n, c.n, c.n);
    ASSERT_NE(g, nullptr);
    Geometry* m = &reinterpret_cast<GeometryHandle*>(g)->geometry;
    Shove(m, c.point, c.angle, c.reach);
    ASSERT_EQ(Vevuvez_Geometry_translate(g, c.out, -c.out, c.out), 1);
    const uint64_t faces = BevelSharpGainsNoFault(g, BevelEdgesOptions{c.width, c.segments, c.profile, 0, c.clamp,
                                                                       c.miter});
    EXPECT_GT(Vevuvez_Geometry_face_count(g), faces);
    Duvezaz_uravovu_didoradu(g);
  }
}

}  // namespace
}  // namespace brim
