// The opacity cut's first stretch: source preparation (cards), the status
// table, region assignment, and the source and contour caches.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/record/geometry.h"
#include "opacity/cut/cut.h"
#include "opacity/pipeline/pipeline.h"
#include "opacity/result_cache/result_cache.h"
#include "opacity/source/source.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

struct Quad {
  float u0, v0, u1, v1;
  bool flip = false;  // reversed UV winding
};

// One quad face per entry, its own four points, per-corner UVs.
Geometry Mesh(const std::vector<Quad>& quads) {
  Geometry g;
  Geometry_init(&g);
  for (const Quad& q : quads) {
    // The base is read before the four points are pushed, so the second quad's corners are 4 to 7.
    // No point is shared between quads.
    const int base = int(VectorArray_length(&g.positions));
    float uv[4][2] = {{q.u0, q.v0}, {q.u1, q.v0}, {q.u1, q.v1}, {q.u0, q.v1}};
    // Exchanging the second and fourth UV walks the same rectangle the other way round, which
    // flips the sign of its area and nothing else.
    if (q.flip) std::swap(uv[1], uv[3]);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(VectorArray_push(&g.positions, Vec3{float(i % 2), float(i / 2), 0}));
      EXPECT_TRUE(VectorArray_push(&g.uvs, Vec3{uv[i][0], uv[i][1], 0}));
      EXPECT_TRUE(IntArray_push(&g.corner_points, base + i));
    }
    EXPECT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
  }
  g.has_uvs = 1;
  return g;
}

// Owns its pixel arrays and frees them on destruction. A view made from it borrows the alpha
// pointer, so the object has to outlive the view.
struct Img {
  Image image{};
  explicit Img(uint32_t w, uint32_t h, float value = 0.0f) {
    image.width = w;
    image.height = h;
    const uint64_t n = uint64_t(w) * h;
    EXPECT_TRUE(VectorArray_zeros(&image.rgb, n));
    EXPECT_TRUE(PodArray_resize(AsPod(&image.alpha), n));
    for (uint64_t i = 0; i < n; ++i) image.alpha.data[i] = value;
  }
  ~Img() {
    VectorArray_free(&image.rgb);
    PodArray_free(AsPod(&image.alpha));
  }
  // Draws a ramp one pixel wide around the circle. With r = 20, alpha is 1 up to distance 19.5,
  // 0.5 at 20 and 0 from 20.5 on, so the 0.5 level lies on the circle itself.
  void disc(double cx, double cy, double r) {
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x)
        image.alpha.data[size_t(y) * image.width + x] = float(std::clamp(r - std::hypot(x - cx, y - cy) + 0.5, 0.0, 1.0));
  }
};

OpacityCutImage View(const Img& i) { return OpacityCutImage{i.image.alpha.data, i.image.width, i.image.height, 1, 1, 0, 0.5f}; }

TEST(OpacityPrepSource, CardsOfQuadsWindingsAndSlivers) {
  Img img(16, 16);
  const OpacityCutImage view = View(img);
  struct Case {
    const char* name;
    std::vector<Quad> quads;
    uint32_t cards;
  };
  const Case cases[] = {
      {"one quad", {{0, 0, 1, 1}}, 1},
      {"two separate quads", {{0, 0, 0.4f, 0.4f}, {0.5f, 0.5f, 0.9f, 0.9f}}, 2},
      {"collinear UVs: slivers", {{0, 0, 1, 0}}, 2},
  };
  for (const Case& c : cases) {
    Geometry g = Mesh(c.quads);
    Source s;
    ASSERT_TRUE(Source_prepare(&g, &view, &s)) << c.name;
    EXPECT_EQ(s.triangle_count, 2 * c.quads.size()) << c.name;
    EXPECT_EQ(s.card_count, c.cards) << c.name;
    EXPECT_EQ(s.card_start.back(), s.triangle_count);
    // card_start holds the running totals: card k owns the entries of card_triangles from
    // card_start[k] up to but not including card_start[k + 1], and triangle_card is the inverse of
    // that list.
    for (uint32_t k = 0; k + 1 < s.card_start.size(); ++k)
      for (uint32_t i = s.card_start[k]; i < s.card_start[k + 1]; ++i) EXPECT_EQ(s.triangle_card[s.card_triangles[i]], k);
    Geometry_free(&g);
  }
  // One quad: its UV vertices are in pixels, its diagonal shared.
  Geometry g = Mesh({{0, 0, 1, 1}});
  Source s;
  ASSERT_TRUE(Source_prepare(&g, &view, &s));
  EXPECT_EQ(s.vertex_x.size(), 4u);
  EXPECT_EQ(*std::max_element(s.vertex_x.begin(), s.vertex_x.end()), 16.0);
  EXPECT_EQ(s.edge_low.size(), 5u);
  // Areas are signed, so absolute values are summed: two halves of 128 give the 16 x 16 pixels.
  EXPECT_NEAR(std::fabs(s.triangle_area[0]) + std::fabs(s.triangle_area[1]), 256.0, 1e-9);
  Geometry_free(&g);
}

TEST(OpacityPrepSource, OppositeWindingAcrossAnEdgeSplitsIslands) {
  // Two triangles over one shared UV edge, the second folded back over the
  // first: opposite signs, so never one island.
  Geometry g;
  Geometry_init(&g);
  const float pos[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The first triangle's UV cross product is 0.8 * 0.8 = 0.64. The second, over points 1, 3 and 2,
  // gives -0.7 * 0.8 + 0.1 * 0.8 = -0.48, so it folds back across the edge between points 1 and 2.
  const float uv[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}, {0.2f, 0.2f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(VectorArray_push(&g.positions, Vec3{pos[i][0], pos[i][1], 0}));
    EXPECT_TRUE(VectorArray_push(&g.uvs, Vec3{uv[i][0], uv[i][1], 0}));
  }
  for (int c : {0, 1, 2, 1, 3, 2}) EXPECT_TRUE(IntArray_push(&g.corner_points, c));
  EXPECT_TRUE(IntArray_push(&g.face_offsets, 3));
  EXPECT_TRUE(IntArray_push(&g.face_offsets, 6));
  g.has_uvs = 1;
  Img img(32, 32);
  const OpacityCutImage view = View(img);
  Source s;
  ASSERT_TRUE(Source_prepare(&g, &view, &s));
  ASSERT_EQ(s.triangle_count, 2u);
  EXPECT_LT(s.triangle_area[0] * s.triangle_area[1], 0.0);
  EXPECT_EQ(s.card_count, 2u);
  Geometry_free(&g);
}

TEST(OpacityPrepSource, OverlapTestSeparatesTouchingTriangles) {
  auto tri = [](double x0, double y0, double x1, double y1, double x2, double y2) {
    SourceShrunk s{{x0, x1, x2}, {y0, y1, y2}, std::min({x0, x1, x2}), std::min({y0, y1, y2}),
                   std::max({x0, x1, x2}), std::max({y0, y1, y2})};
    return s;
  };
  EXPECT_TRUE(Source_triangles_overlap(tri(0, 0, 4, 0, 0, 4), tri(1, 1, 5, 1, 1, 5)));
  EXPECT_FALSE(Source_triangles_overlap(tri(0, 0, 4, 0, 0, 4), tri(4, 4, 4, 0, 0, 4))) << "sharing an edge";
  // The bounding boxes do overlap between 3 and 4, but every point of the first triangle has x + y
  // of at most 4 and every point of the second at least 6, so the slanted side separates them.
  EXPECT_FALSE(Source_triangles_overlap(tri(0, 0, 4, 0, 0, 4), tri(3, 3, 6, 3, 3, 6)));
}

TEST(OpacityPrepSource, FanClosingOnASeamSplitsAtTheSecondSeamVertex) {
  // Eight triangles around point 0; point 9 sits at point 1's UV but is
  // another point, so the last triangle would put a second vertex there.
  Geometry g;
  Geometry_init(&g);
  const int n = 8;
  ASSERT_TRUE(VectorArray_push(&g.positions, Vec3{0, 0, 0}));
  ASSERT_TRUE(VectorArray_push(&g.uvs, Vec3{0.5f, 0.5f, 0}));
  for (int i = 0; i <= n; ++i) {
    // The modulo gives the last rim point the angle 0 again and not a rounded full turn, so its UV
    // equals the first rim point's bit for bit. Its z of 1 keeps it apart in space.
    const double a = 2 * M_PI * (i % n) / n;
    ASSERT_TRUE(VectorArray_push(&g.positions, Vec3{float(std::cos(a)), float(std::sin(a)), float(i == n)}));
    ASSERT_TRUE(VectorArray_push(&g.uvs, Vec3{float(0.5 + 0.4 * std::cos(a)), float(0.5 + 0.4 * std::sin(a)), 0}));
  }
  for (int i = 1; i <= n; ++i) {
    for (int c : {0, i, i + 1}) ASSERT_TRUE(IntArray_push(&g.corner_points, c));
    ASSERT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
  }
  g.has_uvs = 1;
  Img img(64, 64);
  const OpacityCutImage view = View(img);
  Source s;
  ASSERT_TRUE(Source_prepare(&g, &view, &s));
  // Ten UVs match the ten points and not the 24 corners, so the UVs are read per point. Points 1
  // and 9 then stay two vertices although their UVs are equal.
  EXPECT_EQ(s.uv_per_corner, 0);
  EXPECT_EQ(s.vertex_x.size(), size_t(n + 2));
  ASSERT_EQ(s.card_count, 2u);
  // Card 0 takes triangles 0 to 6 and the closing triangle, number 7, forms card 1.
  EXPECT_EQ(s.card_start, (std::vector<uint32_t>{0, uint32_t(n - 1), uint32_t(n)}));
  EXPECT_EQ(s.triangle_card[n - 1], 1u);
  Geometry_free(&g);
}

TEST(OpacityPrepSource, SpiralStripSplitsWhereItComesBackOverItsStart) {
  // Fifteen quads round a ring of twelve whose radius grows a little each
  // turn: the last three lie over the first three with the same winding.
  // (At a constant radius the twelfth quad would already be refused, its
  // end vertices landing on the first quad's positions.)
  Geometry g;
  Geometry_init(&g);
  const int per_turn = 12, quads = 15;
  for (int i = 0; i <= quads; ++i) {
    // Each step turns 30 degrees, and fifteen steps make one turn and a quarter. Step i adds point
    // 2i on the inner and 2i + 1 on the outer radius, which the quads below rely on.
    const double a = 2 * M_PI * i / per_turn;
    for (double r : {0.2, 0.4}) {
      ASSERT_TRUE(VectorArray_push(&g.positions, Vec3{float(i), float(r), 0}));
      // After a full turn both radii have grown by 0.02: the ring from 0.2 to 0.4 is met again at
      // 0.22 to 0.42. That overlaps the start without hitting any of its vertices.
      const double grown = r + 0.02 * i / per_turn;
      ASSERT_TRUE(VectorArray_push(&g.uvs, Vec3{float(0.5 + grown * std::cos(a)), float(0.5 + grown * std::sin(a)), 0}));
    }
  }
  for (int i = 0; i < quads; ++i) {
    for (int c : {2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2}) ASSERT_TRUE(IntArray_push(&g.corner_points, c));
    ASSERT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
  }
  g.has_uvs = 1;
  Img img(256, 256);
  const OpacityCutImage view = View(img);
  Source s;
  ASSERT_TRUE(Source_prepare(&g, &view, &s));
  ASSERT_EQ(s.triangle_count, uint32_t(2 * quads));
  ASSERT_EQ(s.card_count, 2u);
  EXPECT_EQ(s.card_start, (std::vector<uint32_t>{0, uint32_t(2 * per_turn), uint32_t(2 * quads)}));
  Geometry_free(&g);
}

// Options come by value so that a test can pass a temporary. The mesh comes by reference, because
// the prepared source keeps its address and one test compares it.
int32_t Stretch(const Geometry& g, const Image& image, OpacityCutOptions o, OpacityCutResult* r, OpacityCutStretch* st) {
  return OpacityCut_first_stretch(&g, &image, &o, r, st);
}

// The hashes are the keys under which the caches file a mesh and a texture. The caches outlive a
// single run, so the cache tests use hashes of their own.
OpacityCutOptions Options(uint64_t geometry_hash = 0, uint64_t texture_hash = 0) {
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  o.geometry_hash = geometry_hash;
  o.texture_hash = texture_hash;
  return o;
}

int Cancel_now(uint64_t) { return 1; }

TEST(OpacityPrepPipeline, StatusTable) {
  Img img(16, 16, 1.0f);
  Geometry ok = Mesh({{0, 0, 1, 1}});
  Geometry no_uv = Mesh({{0, 0, 1, 1}});
  no_uv.has_uvs = 0;
  Geometry odd_uv = Mesh({{0, 0, 1, 1}});
  // Five UVs fit neither the four points nor the four corners.
  ASSERT_TRUE(VectorArray_push(&odd_uv.uvs, Vec3{0, 0, 0}));
  Geometry nan_uv = Mesh({{0, 0, 1, 1}});
  nan_uv.uvs.x.data[1] = std::nanf("");
  Img empty(0, 0);
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  EXPECT_EQ(Stretch(no_uv, img.image, Options(), &r, &st), 1);
  EXPECT_EQ(Stretch(odd_uv, img.image, Options(), &r, &st), 1);
  EXPECT_EQ(Stretch(nan_uv, img.image, Options(), &r, &st), 1);
  EXPECT_EQ(Stretch(ok, empty.image, Options(), &r, &st), 1);
  OpacityCutOptions cancel = Options();
  cancel.progress = Cancel_now;
  EXPECT_EQ(Stretch(ok, img.image, cancel, &r, &st), 3);
  EXPECT_EQ(Stretch(ok, img.image, Options(), &r, &st), -1) << "the card stage goes on";
  // The return value -1 says only that this stretch did not finish the job; the result itself
  // still holds 5 at this point.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(OpacityCut_pipeline(&ok, &img.image, nullptr, &r), 0);
  OpacityCutResult_free(&r);
  OpacityCutResult_init(&r);
  // One point with a UV and a corner but no face offset: the input is well formed and simply
  // yields no triangle.
  Geometry no_faces;
  Geometry_init(&no_faces);
  ASSERT_TRUE(VectorArray_push(&no_faces.positions, Vec3{0, 0, 0}));
  ASSERT_TRUE(VectorArray_push(&no_faces.uvs, Vec3{0, 0, 0}));
  ASSERT_TRUE(IntArray_push(&no_faces.corner_points, 0));
  no_faces.has_uvs = 1;
  EXPECT_EQ(Stretch(no_faces, img.image, Options(), &r, &st), 0) << "no triangle: an empty success";
  for (Geometry* g : {&ok, &no_uv, &odd_uv, &nan_uv, &no_faces}) Geometry_free(g);
  OpacityCutResult_free(&r);
}

TEST(OpacityPrepPipeline, CardsJoinRegionZeroOnTheirTileOrOpenTheirOwn) {
  Img img(20, 10);
  // (0, 0) tile; tile (2, 0); straddling u = 1 by far more than a quarter pixel.
  Geometry g = Mesh({{0.1f, 0.1f, 0.5f, 0.5f}, {2.2f, 0.2f, 2.6f, 0.6f}, {0.8f, 0.2f, 1.3f, 0.6f}});
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  ASSERT_EQ(Stretch(g, img.image, Options(), &r, &st), -1);
  ASSERT_EQ(st.source->card_count, 3u);
  ASSERT_EQ(st.regions.size(), 2u);
  EXPECT_EQ(st.card_region, (std::vector<uint32_t>{0, 0, 1}));
  // Tile 2 times the image width of 20 gives the 40 pixels between this card and region 0; the
  // straddling card has its own region and no offset.
  EXPECT_EQ(st.card_offset_u[1], 40.0);
  EXPECT_EQ(st.card_offset_u[2], 0.0);
  for (const auto& c : st.regions) EXPECT_NE(c, nullptr);
  Geometry_free(&g);
  OpacityCutResult_free(&r);
}

TEST(OpacityPrepPipeline, SecondMeshReusesRegionZeroContours) {
  Img img(64, 64);
  img.disc(32, 32, 20);
  Geometry a = Mesh({{0, 0, 1, 1}});
  Geometry b = Mesh({{0.1f, 0.1f, 0.9f, 0.9f}});
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  const uint64_t texture = 0x5eed0001;
  ASSERT_EQ(Stretch(a, img.image, Options(11, texture), &r, &st), -1);
  EXPECT_GT(r.cells_marched, 0u);
  const uint64_t points = r.contour_points;
  EXPECT_GT(points, 0u);
  ASSERT_EQ(Stretch(b, img.image, Options(12, texture), &r, &st), -1);
  EXPECT_EQ(r.cells_marched, 0u) << "region 0 came from the contour cache";
  EXPECT_EQ(r.contour_points, points);
  // A budget below the texel count keeps the whole texture out of the cache.
  OpacityCutOptions small = Options(13, texture);
  // The texture has 64 x 64 = 4096 texels, more than the 2000 allowed, so the same texture hash is
  // traced again.
  small.pixel_budget = 2000;
  ASSERT_EQ(Stretch(b, img.image, small, &r, &st), -1);
  EXPECT_GT(r.cells_marched, 0u);
  Geometry_free(&a);
  Geometry_free(&b);
  OpacityCutResult_free(&r);
}

TEST(OpacityPrepPipeline, ContourCacheKeepsTwentyFour) {
  Img img(16, 16);
  img.disc(8, 8, 4);
  Geometry g = Mesh({{0, 0, 1, 1}});
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  // The pixels are the same in all runs; only the hashes differ, so the cache counts these as 25
  // textures and drops the oldest.
  for (uint64_t t = 0; t < 25; ++t) ASSERT_EQ(Stretch(g, img.image, Options(100 + t, 0xc0ffee00 + t), &r, &st), -1);
  EXPECT_EQ(OpacityCutContourCache_entries(), 24u);
  const uint64_t sources = OpacityCutSourceCache_entries();
  OpacityCutCache_clear();
  EXPECT_EQ(OpacityCutContourCache_entries(), 24u) << "the result cache's clear leaves the contour cache";
  EXPECT_EQ(OpacityCutSourceCache_entries(), sources) << "and the source cache";
  // The first texture is the one gone: tracing it again marches.
  ASSERT_EQ(Stretch(g, img.image, Options(200, 0xc0ffee00), &r, &st), -1);
  EXPECT_GT(r.cells_marched, 0u);
  // Retracing the first texture may have pushed out one more entry, yet the newest of the 25 is
  // still there and needs no marching.
  ASSERT_EQ(Stretch(g, img.image, Options(201, 0xc0ffee00 + 24), &r, &st), -1);
  EXPECT_EQ(r.cells_marched, 0u);
  Geometry_free(&g);
  OpacityCutResult_free(&r);
}

TEST(OpacityPrepPipeline, SourceCacheHitOfAnotherShapeIsAMiss) {
  // Both meshes claim one geometry hash; the second has twice the corners.
  Img img(32, 32);
  Geometry one = Mesh({{0, 0, 0.4f, 0.4f}});
  Geometry two = Mesh({{0, 0, 0.4f, 0.4f}, {0.5f, 0.5f, 0.9f, 0.9f}});
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  ASSERT_EQ(Stretch(one, img.image, Options(0xabcdef, 0), &r, &st), -1);
  EXPECT_EQ(st.source->triangle_count, 2u);
  // Trusting the hash alone would bring back the two triangles of the first mesh. The checks below
  // want four, and corner slots inside this mesh's eight corners.
  ASSERT_EQ(Stretch(two, img.image, Options(0xabcdef, 0), &r, &st), -1);
  EXPECT_EQ(st.source->triangle_count, 4u);
  EXPECT_EQ(st.source->card_count, 2u);
  for (uint32_t slot : std::vector<uint32_t>(st.source->triangles.corners.data,
                                             st.source->triangles.corners.data + st.source->triangles.corners.count))
    EXPECT_LT(slot, two.corner_points.count);
  // The same shape again is a hit onto this mesh.
  ASSERT_EQ(Stretch(one, img.image, Options(0xabcdef, 0), &r, &st), -1);
  // A hit has to be bound to the mesh of the current call; the run before it was made with the
  // other mesh.
  EXPECT_EQ(st.source->geometry, &one);
  Geometry_free(&one);
  Geometry_free(&two);
  OpacityCutResult_free(&r);
}

TEST(OpacityPrepPipeline, RefusedAllocationsGiveOutOfMemoryOrTheFullRun) {
  Img img(48, 48);
  img.disc(24, 24, 14);
  Geometry g = Mesh({{0, 0, 1, 1}, {0.1f, 0.1f, 0.4f, 0.4f}});
  OpacityCutOptions o = Options();
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  // Refuses the first allocation, then the second, and so on. Once n exceeds the number of
  // allocations a run makes, nothing is refused and the loop ends.
  for (uint64_t n = 1;; ++n) {
    bool refused;
    int32_t status;
    {
      // The scope closes before the checks, so that allocations made by the test framework are not
      // refused.
      test::HeapFailScope scope(n);
      status = OpacityCut_run(&g, &img.image, &o, &r);
      refused = scope.refused();
    }
    EXPECT_TRUE(status == 2 || status == 5 || status == 0) << "refusal " << n << " status " << status;
    if (!refused) break;
    ASSERT_LT(n, 2000u);
  }
  Geometry_free(&g);
  OpacityCutResult_free(&r);
}

}  // namespace
}  // namespace brim
