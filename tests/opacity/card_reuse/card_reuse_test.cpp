// Duplicate cards: a card that repeats its representative's UV layout takes
// over the representative's cut. The oracle is a fresh cut of the same card.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "opacity/card_reuse/card_reuse.h"
#include "opacity/cards/cards.h"

namespace brim {
namespace {

using test::AlphaPlane;
using test::GridSpec;
using test::MakeContours;
using test::Ring;

// Grids appended to one mesh; `mirror` reverses every triangle's corners.
struct Mesh {
  // Built by the constructor and released by the destructor, so anything read through source
  // should be used while this Mesh is alive.
  Geometry g{};
  Source source;
  // Carries only the image's width and height; no texels are set, since the alpha goes to the cut
  // separately through Stage or Fresh.
  OpacityCutImage sizes{};
  Mesh(const std::vector<std::pair<GridSpec, bool>>& grids, int64_t size) {
    Geometry_init(&g);
    for (auto [s, mirror] : grids) {
      s.size = double(size);
      // Taken before AddGrid appends, so the swaps below touch this grid's corners and leave
      // earlier grids as they were.
      const uint64_t first_corner = g.corner_points.count;
      test::AddGrid(&g, s);
      if (!mirror) continue;
      // Steps of three require triangle faces, so a mirrored spec must keep quads false. Corners
      // (a, b, c) become (a, c, b), and each UV moves with its point: the layout stays the same
      // and only the winding flips.
      for (uint64_t c = first_corner; c < g.corner_points.count; c += 3) {
        std::swap(g.corner_points.data[c + 1], g.corner_points.data[c + 2]);
        std::swap(g.uvs.x.data[c + 1], g.uvs.x.data[c + 2]);
        std::swap(g.uvs.y.data[c + 1], g.uvs.y.data[c + 2]);
      }
    }
    OpacityCutImage_init(&sizes);
    sizes.width = sizes.height = size;
    EXPECT_TRUE(Source_prepare(&g, &sizes, &source));
  }
  ~Mesh() { Geometry_free(&g); }
};

Ring Gon(double cx, double cy, double r, int n) {
  Ring ring;
  for (int k = 0; k < n; ++k) {
    ring.x.push_back(cx + r * std::cos(2 * 3.14159265358979 * (k + 0.3) / n));
    ring.y.push_back(cy + r * std::sin(2 * 3.14159265358979 * (k + 0.3) / n));
  }
  return ring;
}

// Runs the stage over every card of the mesh with one region and zero offsets, so only the UV
// layout can tell cards apart. Group j is card j, which lets the tests index results by card.
struct Stage {
  std::vector<OpacityCutCardResult> results;
  std::vector<uint32_t> representative;
  Stage(const Mesh& m, const Contours* contours, const OpacityCutImage* image) {
    std::vector<OpacityCutGroup> groups;
    for (uint32_t j = 0; j < m.source.card_count; ++j) groups.push_back({j, contours, 0, 0});
    const OpacityCutCardParams params = test::Params(&m.source, image);
    std::vector<uint32_t> region(m.source.card_count, 0), list;
    std::vector<double> zero(m.source.card_count, 0.0);
    OpacityCut_card_representatives(&m.source, region, zero, zero, &representative, &list);
    OpacityCut_cut_cards(groups, params, representative, list, &results);
  }
};

// Cuts one card directly, with the same parameters and zero offset as Stage but without any
// representative, so its result owes nothing to reuse.
OpacityCutCardResult Fresh(const Mesh& m, uint32_t card, const Contours* contours, const OpacityCutImage* image) {
  const OpacityCutGroup group{card, contours, 0, 0};
  const OpacityCutCardParams params = test::Params(&m.source, image);
  OpacityCutCardResult r;
  OpacityCut_cut_card(&group, &params, &r);
  return r;
}

// Exact comparison, floating-point fields included: a copied record has to match the computed one
// to the last bit.
bool SameRecord(const OpacityCutVertexRecord& a, const OpacityCutVertexRecord& b) {
  return a.kind == b.kind && a.index == b.index && a.u == b.u && a.v == b.v && a.source_triangle == b.source_triangle &&
         a.b == b.b && a.c == b.c;
}

// Faces as cyclic sequences of rounded UV positions, rotated to start at
// the smallest, sorted.
std::vector<std::vector<std::pair<long, long>>> FaceSet(const OpacityCutCardResult& r) {
  // Positions are rounded to thousandths of a pixel so that tiny arithmetic differences do not
  // matter.
  std::vector<std::vector<std::pair<long, long>>> out;
  size_t at = 0;
  for (uint8_t n : r.face_sizes) {
    std::vector<std::pair<long, long>> f;
    for (uint8_t k = 0; k < n; ++k) {
      const OpacityCutVertexRecord& v = r.vertex_records[r.face_corners[at + k]];
      f.push_back({std::lround(v.u * 1000), std::lround(v.v * 1000)});
    }
    // Rotating keeps the direction of travel: (2, 3, 1) becomes (1, 2, 3), while the reversed face
    // becomes (1, 3, 2) and still compares as different.
    std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
    out.push_back(f);
    at += n;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The grid covers the whole 64-pixel image and the polygon, spanning about 12 to 52, runs through
// its inner cells. The second card differs in height alone.
TEST(OpacityCutReuse, ADuplicateEqualsAFreshCutOfItselfBeyondItsFreePointSources) {
  AlphaPlane clear(64, 64, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  auto contours = MakeContours({Gon(32, 32, 20, 24)});
  GridSpec grid{4, 4, 0, 0, 16};
  GridSpec lifted = grid;
  lifted.z = 5;
  Mesh m({{grid, false}, {lifted, false}}, 64);
  ASSERT_EQ(m.source.card_count, 2u);
  Stage st(m, contours.get(), &img);
  // Without this the second card would have been cut on its own, and the comparisons below would
  // say nothing about reuse.
  ASSERT_EQ(st.representative[1], 0u);
  const OpacityCutCardResult& dup = st.results[1];
  const OpacityCutCardResult fresh = Fresh(m, 1, contours.get(), &img);
  ASSERT_GT(fresh.face_sizes.size(), 0u);
  EXPECT_EQ(dup.card_triangles, fresh.card_triangles);
  EXPECT_EQ(dup.triangle_class, fresh.triangle_class);
  EXPECT_EQ(dup.cut_flag, fresh.cut_flag);
  EXPECT_EQ(dup.edge_class, fresh.edge_class);
  EXPECT_EQ(dup.face_corners, fresh.face_corners);
  EXPECT_EQ(dup.face_sizes, fresh.face_sizes);
  EXPECT_EQ(dup.face_source, fresh.face_source);
  EXPECT_EQ(dup.edge_point_edges, fresh.edge_point_edges);
  EXPECT_EQ(dup.edge_point_parameters, fresh.edge_point_parameters);
  EXPECT_EQ(dup.free_point_u, fresh.free_point_u);
  EXPECT_EQ(dup.free_point_v, fresh.free_point_v);
  EXPECT_EQ(dup.cut_count, fresh.cut_count);
  ASSERT_EQ(dup.vertex_records.size(), fresh.vertex_records.size());
  for (size_t i = 0; i < dup.vertex_records.size(); ++i)
    EXPECT_TRUE(SameRecord(dup.vertex_records[i], fresh.vertex_records[i])) << i;
  // The one field where the two differ: a fresh cut fills it, a reused one leaves it empty.
  EXPECT_TRUE(dup.free_point_source.empty());
  EXPECT_FALSE(fresh.free_point_source.empty());
}

TEST(OpacityCutReuse, AMirroredDuplicateReversesItsFacesAfterTheFirstCorner) {
  AlphaPlane clear(64, 64, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  auto contours = MakeContours({Gon(32, 32, 20, 24)});
  GridSpec grid{4, 4, 0, 0, 16};
  Mesh m({{grid, false}, {grid, true}}, 64);
  ASSERT_EQ(m.source.card_count, 2u);
  Stage st(m, contours.get(), &img);
  ASSERT_EQ(st.representative[1], 0u) << "the mirrored card shares the layout";
  const OpacityCutCardResult &rep = st.results[0], &dup = st.results[1];
  ASSERT_EQ(dup.face_sizes, rep.face_sizes);
  size_t at = 0;
  for (uint8_t n : rep.face_sizes) {
    EXPECT_EQ(dup.face_corners[at], rep.face_corners[at]) << "first corner kept";
    // For a face of four, corners (p0, p1, p2, p3) must come out as (p0, p3, p2, p1).
    for (uint8_t k = 1; k < n; ++k) EXPECT_EQ(dup.face_corners[at + k], rep.face_corners[at + n - k]);
    at += n;
  }
  // The same faces as a fresh cut of the mirrored card, orientation included.
  EXPECT_EQ(FaceSet(dup), FaceSet(Fresh(m, 1, contours.get(), &img)));
  for (const OpacityCutVertexRecord& v : dup.vertex_records) {
    // A negative source_triangle names no triangle, so there are no weights to check.
    if (v.source_triangle < 0) continue;
    const uint32_t* k = &m.source.corner_vertex[3 * size_t(v.source_triangle)];
    // b and c weigh the second and third corners. Mirroring swaps those two, so weights (0.25,
    // 0.5) on the representative must read (0.5, 0.25) here to give the same u.
    const double w0 = 1.0 - v.b - v.c;
    EXPECT_NEAR(w0 * m.source.vertex_x[k[0]] + v.b * m.source.vertex_x[k[1]] + v.c * m.source.vertex_x[k[2]], v.u, 1e-4)
        << "weights permuted onto the duplicate's own corners";
  }
}

TEST(OpacityCutReuse, ALayoutThatDoesNotMatchIsRefusedAndLeftEmpty) {
  AlphaPlane clear(64, 64, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage img = clear.view();
  auto contours = MakeContours({Gon(32, 32, 20, 24)});
  // Cards a and b have 8 triangles each, c has 2. The corner of b at (16, 40) is about 17.9 from
  // the polygon's centre, inside its radius of 20, so the contour crosses b.
  GridSpec a{2, 2, 0, 0, 16}, b{2, 2, 0, 40, 8}, c{1, 1, 40, 0, 8};
  Mesh m({{a, false}, {b, false}, {c, false}}, 64);
  ASSERT_EQ(m.source.card_count, 3u);
  Stage st(m, contours.get(), &img);
  // Starts out holding a real cut, so the emptiness checks show that a refusal clears old content.
  OpacityCutCardResult out = Fresh(m, 1, contours.get(), &img);
  EXPECT_FALSE(OpacityCut_reuse_card(&m.source, &st.results[0], 1, &out)) << "same count, other positions";
  EXPECT_TRUE(out.card_triangles.empty());
  EXPECT_TRUE(out.vertex_records.empty());
  EXPECT_FALSE(OpacityCut_reuse_card(&m.source, &st.results[0], 2, &out)) << "another triangle count";
}

}  // namespace
}  // namespace brim
