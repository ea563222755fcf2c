// The opacity trace against outside answers: ImageMagick's connected
// components and OpenCV's convex hulls of the masks in data/
// (make_reference.py), a flood fill of noise masks, a brute-force hull check,
// and the same mesh with the serial switch and on the pool.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "image/texture/texture.h"
#include "opacity/trace/trace.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Grey pixels in row order, one byte each. A width and height of 0 mark a file that could not be
// read.
struct Pgm {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// Reads a binary PGM whose header is four fields split by whitespace. It does not skip comment
// lines, so the masks must have none.
Pgm Read_pgm(const std::string& name) {
  Pgm p;
  std::ifstream f(std::string(BRIM_TESTS_SOURCE_DIR) + "/opacity/trace/data/" + name, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> p.w >> p.h >> maxval;
  // Drops the single whitespace byte that ends the header. Left in, it would shift every pixel by
  // one and make the read below fall a byte short.
  f.get();
  p.px.resize(size_t(p.w) * p.h);
  f.read(reinterpret_cast<char*>(p.px.data()), std::streamsize(p.px.size()));
  // A short read sets the stream's fail state too, so a truncated file also comes back as 0 x 0.
  if (magic != "P5" || !f) p.w = p.h = 0;
  return p;
}

::Texture* Texture_of(const Pgm& p) {
  std::vector<uint8_t> rgba(p.px.size() * 4);
  // Alpha is 255 everywhere, so the mask is carried by the colour channels alone.
  for (size_t i = 0; i < p.px.size(); ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = p.px[i], rgba[4 * i + 3] = 255;
  return Vevuvez_Texture_from_rgba8(p.w, p.h, rgba.data());
}

using Box = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;  // area, w, h, x, y

// Each row of the file holds a connectivity, then area, width, height, x and y, so one file serves
// both 4 and 8. The result is empty if the file cannot be opened.
std::vector<Box> Reference(const std::string& name, int conn) {
  std::ifstream f(std::string(BRIM_TESTS_SOURCE_DIR) + "/opacity/trace/data/" + name + ".cc");
  std::vector<Box> out;
  int c;
  uint32_t a, w, h, x, y;
  while (f >> c >> a >> w >> h >> x >> y)
    if (c == conn) out.emplace_back(a, w, h, x, y);
  std::sort(out.begin(), out.end());
  return out;
}

const char* const kMasks[] = {"disks", "rings", "glyphs", "checker", "plasma"};

// OpenCV's hull of the mask's pixel corners, as a sorted point list.
std::vector<std::pair<int, int>> Reference_hull(const std::string& name) {
  std::ifstream f(std::string(BRIM_TESTS_SOURCE_DIR) + "/opacity/trace/data/" + name + ".hull");
  std::vector<std::pair<int, int>> out;
  // The loop ends at the first read that does not give a full pair, which is normally the end of
  // the file.
  for (int x, y; f >> x >> y;) out.emplace_back(x, y);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OpacityTraceOracle, IslandsMatchImageMagickConnectedComponents) {
  for (const char* name : kMasks) {
    const Pgm p = Read_pgm(std::string(name) + ".pgm");
    ASSERT_GT(p.w, 0u) << name;
    ::Texture* t = Texture_of(p);
    ASSERT_NE(t, nullptr);
    for (int conn : {4, 8}) {
      OpacityTraceOptions o;
      OpacityTraceOptions_init(&o);
      o.connectivity = conn;
      OpacityTraceLabels lab;
      // The public Texture pointer is a brim::Texture underneath, so the labelling can run on its
      // image directly, without building a mesh.
      OpacityTrace_label(&reinterpret_cast<brim::Texture*>(t)->image, &o, &lab);
      std::vector<Box> ours;
      // The maxima are inclusive, hence the + 1: an island from min_x 3 to max_x 7 is 5 pixels
      // wide.
      for (const OpacityTraceLabelStats& s : lab.stats)
        ours.emplace_back(s.pixels, s.max_x - s.min_x + 1, s.max_y - s.min_y + 1, s.min_x, s.min_y);
      // Both lists are sorted because the two tools number islands differently. The label order
      // itself is checked by the flood fill test below.
      std::sort(ours.begin(), ours.end());
      const std::vector<Box> ref = Reference(name, conn);
      ASSERT_FALSE(ref.empty()) << name;
      EXPECT_EQ(lab.island_count, ref.size()) << name << " connectivity " << conn;
      EXPECT_EQ(ours, ref) << name << " connectivity " << conn;
    }
    Vevuvez_release_texture(t);
  }
}

// Flood fill over noise masks whose rows cross band seams and whose widths
// are not whole words: labels numbered by each island's first pixel in row
// order, with its pixel count and box, and the label of every pixel as the
// runs give it.
TEST(OpacityTraceOracle, IslandsMatchAFloodFillAcrossBandSeams) {
  const uint32_t sizes[][2] = {{1, 150}, {150, 1}, {37, 200}, {130, 131}, {9, 129}, {257, 70}};
  uint64_t s = 99;
  // A generator with a fixed seed, so every run sees the same masks. The shift keeps the top 53
  // bits and the divisor is 2 to the 53rd, which gives values from 0 up to but not including 1.
  auto next = [&] { return double((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0; };
  for (const auto& size : sizes) {
    for (double density : {0.35, 0.6, 0.9}) {
      Pgm p;
      p.w = size[0];
      p.h = size[1];
      p.px.resize(size_t(p.w) * p.h);
      for (uint8_t& v : p.px) v = next() < density ? 255 : 0;
      ::Texture* t = Texture_of(p);
      ASSERT_NE(t, nullptr);
      for (int conn : {4, 8}) {
        // Here -1 stands for transparent as well as not yet reached. The fill looks at px to tell
        // the two apart, and transparent pixels keep -1 to the end.
        std::vector<int32_t> want(p.px.size(), -1);
        std::vector<OpacityTraceLabelStats> want_stats;
        std::vector<uint32_t> stack;
        // Scanning in row order gives the next free label to the island whose first pixel comes
        // next, which is the numbering expected of the trace.
        for (uint32_t i = 0; i < p.px.size(); ++i) {
          if (!p.px[i] || want[i] >= 0) continue;
          const int32_t l = int32_t(want_stats.size());
          // The minima start at the largest value and the maxima at 0, so the first pixel popped
          // sets all four: a lone pixel at 5, 2 gives the box 5, 2, 5, 2.
          OpacityTraceLabelStats st{0, UINT32_MAX, UINT32_MAX, 0, 0};
          // Pixels are labelled when pushed, not when popped. Otherwise a pixel with several
          // neighbours in the island could be pushed twice and counted twice.
          want[i] = l;
          stack.assign(1, i);
          while (!stack.empty()) {
            const uint32_t q = stack.back();
            stack.pop_back();
            const int qx = int(q % p.w), qy = int(q / p.w);
            ++st.pixels;
            st.min_x = std::min(st.min_x, uint32_t(qx));
            st.min_y = std::min(st.min_y, uint32_t(qy));
            st.max_x = std::max(st.max_x, uint32_t(qx));
            st.max_y = std::max(st.max_y, uint32_t(qy));
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
                // Signed, so that a step left from column 0 gives -1 and is caught by the test
                // below instead of wrapping round.
                const int x = qx + dx, y = qy + dy;
                if (x < 0 || y < 0 || x >= int(p.w) || y >= int(p.h)) continue;
                const uint32_t o = uint32_t(y) * p.w + uint32_t(x);
                if (p.px[o] && want[o] < 0) {
                  want[o] = l;
                  stack.push_back(o);
                }
              }
          }
          want_stats.push_back(st);
        }
        OpacityTraceOptions o;
        OpacityTraceOptions_init(&o);
        o.connectivity = conn;
        OpacityTraceLabels lab;
        OpacityTrace_label(&reinterpret_cast<brim::Texture*>(t)->image, &o, &lab);
        std::vector<int32_t> got(p.px.size(), -1);
        // Row y owns the runs from row_runs[y] up to row_runs[y + 1], and run k covers the columns
        // from run_x[2k] up to but not including run_x[2k + 1]. A run of 3, 6 therefore paints
        // columns 3, 4 and 5. Pixels in no run stay -1, as in want.
        for (uint32_t y = 0; y < p.h; ++y)
          for (uint32_t k = lab.row_runs[y]; k < lab.row_runs[y + 1]; ++k)
            for (uint32_t x = lab.run_x[2 * k]; x < lab.run_x[2 * k + 1]; ++x) got[size_t(y) * p.w + x] = lab.run_label[k];
        const std::string where = std::to_string(p.w) + "x" + std::to_string(p.h) + " density " +
                                  std::to_string(density) + " connectivity " + std::to_string(conn);
        EXPECT_EQ(got, want) << where;
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // label.
        ASSERT_EQ(lab.stats.size(), want_stats.size()) << where;
        EXPECT_EQ(lab.island_count, want_stats.size()) << where;
        for (size_t l = 0; l < want_stats.size(); ++l) {
          const OpacityTraceLabelStats &a = lab.stats[l], &b = want_stats[l];
          EXPECT_EQ(std::tie(a.pixels, a.min_x, a.min_y, a.max_x, a.max_y),
                    std::tie(b.pixels, b.min_x, b.min_y, b.max_x, b.max_y))
              << where << " label " << l;
        }
      }
      Vevuvez_release_texture(t);
    }
  }
}

// Brute force: the face is convex and counter-clockwise with no three
// points in a row, every point is a corner of an opaque pixel, and every
// corner of every opaque pixel lies inside or on it.
::testing::AssertionResult Is_pixel_hull(const std::vector<double>& xy, const Pgm& p) {
  const size_t n = xy.size() / 2;
  if (n < 3) return ::testing::AssertionFailure() << n << " points";
  // Positive when the point lies left of the line from a to b, zero when on it. With a at 0, 0, b
  // at 1, 0 and the point at 0, 1 it gives 1.
  auto cross = [&](size_t a, size_t b, double x, double y) {
    return (xy[2 * b] - xy[2 * a]) * (y - xy[2 * a + 1]) - (xy[2 * b + 1] - xy[2 * a + 1]) * (x - xy[2 * a]);
  };
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n, k = (i + 2) % n;
    // Written as a negated comparison so that a NaN coordinate fails as well.
    if (!(cross(i, j, xy[2 * k], xy[2 * k + 1]) > 0)) return ::testing::AssertionFailure() << "not strictly convex at " << j;
    const uint32_t cx = uint32_t(xy[2 * i]), cy = uint32_t(xy[2 * i + 1]);
    bool corner = false;
    // Corner cx, cy touches the pixels in columns cx - 1 and cx and rows cy - 1 and cy. The bounds
    // clip this to the image: corner 0, 0 touches one pixel, and a corner at x = w only column w -
    // 1.
    for (uint32_t y = cy ? cy - 1 : 0; y <= cy && y < p.h; ++y)
      for (uint32_t x = cx ? cx - 1 : 0; x <= cx && x < p.w; ++x) corner |= p.px[size_t(y) * p.w + x] != 0;
    if (!corner) return ::testing::AssertionFailure() << "point " << cx << ", " << cy << " is no opaque pixel's corner";
  }
  // Runs to h and w inclusive, since a grid has one more line of corners than pixels each way.
  for (uint32_t y = 0; y <= p.h; ++y)
    for (uint32_t x = 0; x <= p.w; ++x) {
      bool corner = false;
      for (uint32_t yy = y ? y - 1 : 0; yy <= y && yy < p.h; ++yy)
        for (uint32_t xx = x ? x - 1 : 0; xx <= x && xx < p.w; ++xx) corner |= p.px[size_t(yy) * p.w + xx] != 0;
      if (!corner) continue;
      // Zero is allowed here, because a pixel corner may lie on a hull edge without being a point
      // of the face.
      for (size_t i = 0; i < n; ++i)
        if (cross(i, (i + 1) % n, x, y) < 0) return ::testing::AssertionFailure() << "corner " << x << ", " << y << " outside";
    }
  return ::testing::AssertionSuccess();
}

TEST(OpacityTraceOracle, HullOfEachMaskIsTheConvexHullOfItsPixelCorners) {
  for (const char* name : kMasks) {
    const Pgm p = Read_pgm(std::string(name) + ".pgm");
    ::Texture* t = Texture_of(p);
    // Everything merges into one region: the hull of all opaque pixels.
    ::Geometry* g = Vevuvez_Texture_opacity_ngons(t, 0.5f, 1, 0, 1e6f, 1, 1, 1, 8, 0, 0);
    ASSERT_NE(g, nullptr);
    const Geometry& m = reinterpret_cast<GeometryHandle*>(g)->geometry;
    ASSERT_EQ(Geometry_face_count(&m), 1u) << name;
    std::vector<double> xy;
    // Corners of face 0 lie between its two offsets, and each one names a position through
    // corner_points. xy must keep this order, as the hull check depends on it.
    for (int32_t c = m.face_offsets.data[0]; c < m.face_offsets.data[1]; ++c) {
      const Vec3 v = VectorArray_get(&m.positions, uint64_t(m.corner_points.data[c]));
      xy.push_back(v.x);
      xy.push_back(v.y);
    }
    EXPECT_TRUE(Is_pixel_hull(xy, p)) << name;
    std::vector<std::pair<int, int>> ours;
    // Sorting a rounded copy drops the start point and the winding, so this compares only which
    // corners are used. The order was checked on xy above.
    for (size_t i = 0; i + 1 < xy.size(); i += 2) ours.emplace_back(int(std::lround(xy[i])), int(std::lround(xy[i + 1])));
    std::sort(ours.begin(), ours.end());
    const std::vector<std::pair<int, int>> ref = Reference_hull(name);
    ASSERT_FALSE(ref.empty()) << name;
    EXPECT_EQ(ours, ref) << name << ": the same corners as OpenCV's convexHull";
    Duvezaz_uravovu_didoradu(g);
    Vevuvez_release_texture(t);
  }
}

// Blobs over a 600 x 500 image: enough pixels and bands for the pool.
::Texture* Blobs() {
  const uint32_t w = 600, h = 500;
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
  uint64_t s = 12345;
  // Keeps the top 31 bits, so the remainders below fit an int.
  auto next = [&] { return (s = s * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int b = 0; b < 120; ++b) {
    const int cx = int(next() % w), cy = int(next() % h), r = 2 + int(next() % 30);
    for (int y = std::max(0, cy - r); y < std::min(int(h), cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(int(w), cx + r); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
          uint8_t* q = &rgba[(size_t(y) * w + x) * 4];
          // Each disc inverts what it covers, so a pixel ends white when an odd number of discs
          // cover it. Overlaps thus cut holes and split shapes, giving the trace more outlines to
          // follow.
          q[0] = q[1] = q[2] = uint8_t(255 - q[0]);
        }
  }
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return Vevuvez_Texture_from_rgba8(w, h, rgba.data());
}

// Flattens a mesh to the x and y of each position, followed by the face offsets, so that two
// meshes can be compared with one ==. z and corner_points are not included.
std::vector<float> Mesh_values(::Geometry* g) {
  std::vector<float> v;
  const Geometry& m = reinterpret_cast<GeometryHandle*>(g)->geometry;
  for (uint64_t i = 0; i < VectorArray_length(&m.positions); ++i) {
    const Vec3 p = VectorArray_get(&m.positions, i);
    v.insert(v.end(), {p.x, p.y});
  }
  for (uint64_t i = 0; i < m.face_offsets.count; ++i) v.push_back(float(m.face_offsets.data[i]));
  return v;
}

TEST(OpacityTraceWorkerCount, MeshesEqualSerialAndPooled) {
  ::Texture* t = Blobs();
  for (int32_t conn : {4, 8}) {
    for (int mode : {0, 1}) {
      auto run = [&] {
        ::Geometry* g = mode ? Vevuvez_Texture_trace_opacity(t, 0.5f, 1, 0.5f, 12, 2, 2, 16, conn, 1, 1)
                             : Vevuvez_Texture_opacity_ngons(t, 0.5f, 1, 0.5f, 12, 2, 2, 16, conn, 1, 1);
        // An ASSERT cannot be used in a lambda that returns a value, so a null mesh is reported
        // here and becomes an empty list below.
        EXPECT_NE(g, nullptr);
        std::vector<float> v = g ? Mesh_values(g) : std::vector<float>{};
        Duvezaz_uravovu_didoradu(g);
        return v;
      };
      const int32_t old = Parallel_set_serial(1);
      const std::vector<float> serial = run();
      // Puts back the earlier setting rather than a fixed 0, so the second run and later tests see
      // what was set before.
      Parallel_set_serial(old);
      const std::vector<float> pooled = run();
      // Guards the comparison below, which two empty meshes would also pass.
      EXPECT_GT(serial.size(), 100u);
      // Floats are compared exactly: splitting the work must not change a value or the order of
      // points.
      EXPECT_EQ(serial, pooled) << "connectivity " << conn << " mode " << mode;
    }
  }
  Vevuvez_release_texture(t);
}

}  // namespace
}  // namespace brim

#include "support/alloc_failure.h"

namespace brim {
namespace {

// Repeats the same call with n = 1, 2, 3 and so on as the refusal point, until a run finishes with
// nothing refused. Each mesh that does come back must equal the one built without refusals.
TEST(OpacityTraceHeap, EveryRefusedAllocationGivesNullOrTheFullMesh) {
  ::Texture* t = Blobs();
  for (int mode : {0, 1}) {
    auto run = [&] {
      return mode ? Vevuvez_Texture_trace_opacity(t, 0.5f, 1, 0.5f, 12, 2, 2, 16, 8, 1, 1)
                  : Vevuvez_Texture_opacity_ngons(t, 0.5f, 1, 0.5f, 12, 2, 2, 16, 8, 1, 1);
    };
    ::Geometry* full = run();
    ASSERT_NE(full, nullptr);
    const std::vector<float> want = Mesh_values(full);
    Duvezaz_uravovu_didoradu(full);
    for (uint64_t n = 1;; ++n) {
      bool refused;
      ::Geometry* g;
      {
        // The scope covers the call alone. It ends before Mesh_values, whose vectors also allocate
        // and must not meet a refusal.
        test::HeapFailScope scope(n);
        g = run();
        // Has to be read while the scope is still alive, hence the variable declared outside the
        // block.
        refused = scope.refused();
      }
      if (g) {
        EXPECT_EQ(Mesh_values(g), want) << "mode " << mode << " refusal " << n;
      }
      // Reached with a null g as well, after a run that gave no mesh, so this call has to accept
      // null.
      Duvezaz_uravovu_didoradu(g);
      if (!refused) break;
      // Bounds the loop: if refusal 500 still takes effect, the test fails instead of running on.
      ASSERT_LT(n, 500u);
    }
  }
  Vevuvez_release_texture(t);
}

}  // namespace
}  // namespace brim
