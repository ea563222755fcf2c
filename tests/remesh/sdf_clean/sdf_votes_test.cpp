// Sign votes and brick distances of the field build, against brute force:
// every ray against every triangle in the interpreter, numpy distances to
// all triangles, closed-form boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clean_test_support.h"
#include "geometry/measure/geometry_measure.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::Accel;
using test::Field;
using test::Mesh;
using test::TriMesh;

SdfOptions Grid(uint32_t resolution) {
  SdfOptions o;
  SdfOptions_init(&o);
  o.min_resolution = o.max_resolution = resolution;
  return o;
}

// A built field with its acceleration record and the votes cast again
// over it (the build frees its own).
struct Built {
  Mesh mesh;
  Field field;
  Accel accel;
  std::vector<uint8_t> votes;
  uint64_t nx = 0, ny = 0, nz = 0;

  Built(const TriMesh& m, uint32_t resolution) {
    test::Mesh_set(mesh.get(), m);
    const SdfOptions o = Grid(resolution);
    built = SdfField_evaluate(field.get(), mesh.get(), &o, accel.get(), 0) == 1;
    if (!built) return;
    const SdfField& f = *field.get();
    nx = 8ull * f.bricks_x, ny = 8ull * f.bricks_y, nz = 8ull * f.bricks_z;
    votes.assign(nx * ny * nz, 0);
    SdfVotes_cast(votes.data(), field.get(), accel.get());
  }
  Vec3 Node(uint64_t x, uint64_t y, uint64_t z) const {
    const SdfField& f = field.f;
    return {SdfField_node_coordinate(f.origin_x, x, f.voxel_size), SdfField_node_coordinate(f.origin_y, y, f.voxel_size),
            SdfField_node_coordinate(f.origin_z, z, f.voxel_size)};
  }
  uint8_t Vote(uint64_t x, uint64_t y, uint64_t z) const { return votes[x + nx * (y + ny * z)]; }
  bool built = false;
};

// Signed distance to the box [lo, hi]^3, negative inside.
float Box_distance(Vec3 p, float lo, float hi) {
  const float c = 0.5f * (lo + hi), h = 0.5f * (hi - lo);
  const float q[3] = {std::fabs(p.x - c) - h, std::fabs(p.y - c) - h, std::fabs(p.z - c) - h};
  float out = 0.0f;
  for (float v : q) out += v > 0.0f ? v * v : 0.0f;
  const float inner = std::min(0.0f, std::max(q[0], std::max(q[1], q[2])));
  return std::sqrt(out) + inner;
}

#if BRIM_TEST_PYTHON_ORACLES
TEST(SdfRayCrossings, BlobMatchesBruteForceCaster) {
  const TriMesh blob = test::Blob();
  ASSERT_GE(blob.triangles(), 450u);
  ASSERT_LE(blob.triangles(), 550u);
  Built b(blob, 20);
  ASSERT_TRUE(b.built);
  const SdfField& f = *b.field.get();
  // Every grid line of every axis, with the offsets the passes use.
  const double j[3][2] = {{1.731e-4, 3.179e-4}, {2.417e-4, 1.093e-4}, {3.557e-4, 2.243e-4}};
  const uint64_t n[3] = {b.nx, b.ny, b.nz};
  const double origin[3] = {f.origin_x, f.origin_y, f.origin_z};
  std::vector<test::RayQuery> rays;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    const uint32_t pa = axis == 0 ? 1 : 0, pb = axis == 2 ? 1 : 2;
    for (uint64_t ib = 0; ib < n[pb]; ib += 2)
      for (uint64_t ia = 0; ia < n[pa]; ia += 2)
        rays.push_back({axis, origin[pa] + (double(ia) + j[axis][0]) * f.voxel_size,
                        origin[pb] + (double(ib) + j[axis][1]) * f.voxel_size});
  }
  const auto want = test::Ray_oracle(blob, rays);
  ASSERT_EQ(want.size(), rays.size());
  SdfCrossingBuffer buf;
  SdfCrossingBuffer_init(&buf);
  uint64_t total = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    bool unreliable = true;
    const uint32_t got = SdfField_ray_crossings(rays[i].axis, rays[i].u, rays[i].v, &b.accel.a.bvh, &b.accel.a.points,
                                                &b.accel.a.corners, &buf, &unreliable);
    EXPECT_FALSE(unreliable);
    std::vector<SdfCrossing> c(buf.data, buf.data + got);
    std::sort(c.begin(), c.end(), [](const SdfCrossing& x, const SdfCrossing& y) {
      return x.position < y.position || (x.position == y.position && x.sign < y.sign);
    });
    ASSERT_EQ(c.size(), want[i].crossings.size()) << "ray " << i;
    for (size_t k = 0; k < c.size(); ++k) {
      EXPECT_EQ(c[k].sign, want[i].crossings[k].sign) << "ray " << i;
      EXPECT_LE(std::fabs(c[k].position - want[i].crossings[k].position),
                std::nextafter(std::fabs(c[k].position), INFINITY) - std::fabs(c[k].position))
          << "ray " << i;
    }
    total += got;
  }
  SdfCrossingBuffer_free(&buf);
  EXPECT_GT(8 * total, rays.size());  // the blob is actually hit
}
#endif

// Closed boxes vote unanimously off the surface, whichever way they face.
TEST(SdfVotes, ClosedCubeAndItsReverseVoteUnanimously) {
  for (bool reversed : {false, true}) {
    TriMesh cube = test::TriMesh_cube(0.1f, 0.9f);
    if (reversed) cube = test::Reversed(cube);
    Built b(cube, 24);
    ASSERT_TRUE(b.built);
    const float voxel = b.field.f.voxel_size;
    uint64_t inside = 0, checked = 0;
    for (uint64_t z = 0; z < b.nz; ++z)
      for (uint64_t y = 0; y < b.ny; ++y)
        for (uint64_t x = 0; x < b.nx; ++x) {
          const float d = Box_distance(b.Node(x, y, z), 0.1f, 0.9f);
          if (std::fabs(d) <= 1e-3f * voxel) continue;
          ++checked;
          const uint8_t v = b.Vote(x, y, z);
          ASSERT_EQ(v, d < 0.0f ? kSdfVoteInside : kSdfVoteOutside) << x << " " << y << " " << z << " rev " << reversed;
          inside += v == kSdfVoteInside;
        }
    EXPECT_GT(inside, 1000u);
    EXPECT_GT(checked, inside);
  }
}

// Without its top the box is unclear exactly above its open square, where
// only the z rays still meet the bottom.
TEST(SdfVotes, OpenBoxIsUnclearOnlyThroughTheHole) {
  TriMesh cube = test::TriMesh_cube(0.1f, 0.9f);
  TriMesh open;
  open.points = cube.points;
  for (uint32_t t = 0; t < cube.triangles(); ++t) {
    float top = 0.0f;
    for (int c = 0; c < 3; ++c) top += cube.points[cube.corners[3 * t + c]].z;
    if (top > 2.6f) continue;  // the two triangles of z = 0.9
    open.add_triangle(cube.corners[3 * t], cube.corners[3 * t + 1], cube.corners[3 * t + 2]);
  }
  ASSERT_EQ(open.triangles(), 10u);
  Built b(open, 24);
  ASSERT_TRUE(b.built);
  const float voxel = b.field.f.voxel_size;
  uint64_t unclear = 0;
  for (uint64_t z = 0; z < b.nz; ++z)
    for (uint64_t y = 0; y < b.ny; ++y)
      for (uint64_t x = 0; x < b.nx; ++x) {
        const Vec3 p = b.Node(x, y, z);
        const float d = Box_distance(p, 0.1f, 0.9f);
        if (std::fabs(d) <= 1e-3f * voxel) continue;
        // Where the z ray of this node's line runs.
        const float rx = p.x + 3.557e-4f * voxel, ry = p.y + 2.243e-4f * voxel;
        const bool over_hole = rx > 0.1f && rx < 0.9f && ry > 0.1f && ry < 0.9f && p.z > 0.9f;
        const uint8_t v = b.Vote(x, y, z);
        if (over_hole) {
          EXPECT_NE(v, kSdfVoteInside);
          EXPECT_NE(v, kSdfVoteOutside);
          ++unclear;
        } else {
          ASSERT_EQ(v, d < 0.0f ? kSdfVoteInside : kSdfVoteOutside) << x << " " << y << " " << z;
        }
      }
  EXPECT_GT(unclear, 100u);
}

struct EdgeCase {
  const char* name;
  std::vector<Vec3> points;
  std::vector<uint32_t> corners;
  double u, v;
  uint32_t crossings;
};

// Rays exactly through shared edges and corners of a flat sheet at z = 0.5
// count it once, whichever way the sheet faces.
TEST(SdfRayCrossings, SharedEdgesAndCornersCountOnce) {
  const std::vector<EdgeCase> cases = {
      {"diagonal", {{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}}, {0, 1, 2, 0, 2, 3}, 0.5, 0.5, 1},
      {"axis edge",
       {{0, 0, 0.5f}, {0.5f, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}, {0.5f, 1, 0.5f}, {1, 1, 0.5f}},
       {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4},
       0.5,
       0.25,
       1},
      {"fan corner",
       {{0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}, {0.75f, 1, 0.5f}, {0.25f, 1, 0.5f}, {0, 0.5f, 0.5f}, {0.25f, 0, 0.5f},
        {0.75f, 0, 0.5f}},
       {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 1},
       0.5,
       0.5,
       1},
      {"outside corner", {{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}}, {0, 1, 2, 0, 2, 3}, 1.5, 0.5, 0},
  };
  for (const EdgeCase& c : cases)
    for (bool reversed : {false, true}) {
      TriMesh m;
      m.points = c.points;
      m.corners = c.corners;
      if (reversed) m = test::Reversed(m);
      Mesh g;
      test::Mesh_set(g.get(), m);
      Accel a;
      ASSERT_TRUE(SdfAccel_build(a.get(), g.get(), 0.0f, 0.0f, 0));
      SdfCrossingBuffer buf;
      SdfCrossingBuffer_init(&buf);
      bool unreliable = true;
      const uint32_t n = SdfField_ray_crossings(2, c.u, c.v, &a.a.bvh, &a.a.points, &a.a.corners, &buf, &unreliable);
      EXPECT_EQ(n, c.crossings) << c.name << " reversed " << reversed;
      EXPECT_FALSE(unreliable);
      if (n == 1) {
        EXPECT_EQ(buf.data[0].position, 0.5f);
        // +1 where the ray enters: the sheet faces +z unless reversed.
        EXPECT_EQ(buf.data[0].sign, reversed ? 1 : -1) << c.name;
      }
      SdfCrossingBuffer_free(&buf);
    }
}

// More crossings than the stack buffer holds move to the heap, in order.
TEST(SdfRayCrossings, ManyLayersGrowTheBuffer) {
  TriMesh m;
  const uint32_t layers = 600;
  for (uint32_t k = 0; k < layers; ++k) {
    const float z = 0.001f * float(k);
    const uint32_t a = m.add_point({0, 0, z}), b = m.add_point({1, 0, z}), c = m.add_point({0, 1, z});
    m.add_triangle(a, b, c);
  }
  Mesh g;
  test::Mesh_set(g.get(), m);
  Accel a;
  ASSERT_TRUE(SdfAccel_build(a.get(), g.get(), 0.0f, 0.0f, 0));
  SdfCrossingBuffer buf;
  SdfCrossingBuffer_init(&buf);
  bool unreliable = true;
  ASSERT_EQ(SdfField_ray_crossings(2, 0.25, 0.25, &a.a.bvh, &a.a.points, &a.a.corners, &buf, &unreliable), layers);
  EXPECT_FALSE(unreliable);
  EXPECT_NE(buf.data, buf.stack);
  std::vector<float> z;
  for (uint32_t i = 0; i < layers; ++i) z.push_back(buf.data[i].position);
  std::sort(z.begin(), z.end());
  for (uint32_t i = 0; i < layers; ++i) EXPECT_EQ(z[i], 0.001f * float(i));
  SdfCrossingBuffer_free(&buf);
  EXPECT_EQ(buf.data, buf.stack);
}

// A ray whose crossings cannot grow past the stack buffer is unreliable:
// its nodes get 64 added (so the winding number decides them), the others
// vote as before, and nothing fails.
TEST(SdfVotes, UnreliableRaysAdd64) {
  TriMesh m;
  for (uint32_t k = 0; k < 300; ++k) {
    const float z = 0.002f * float(k);
    m.add_triangle(m.add_point({0, 0, z}), m.add_point({1, 0, z}), m.add_point({0, 1, z}));
  }
  Built b(m, 8);
  ASSERT_TRUE(b.built);
  std::vector<uint8_t> votes(b.votes.size(), 0);
  {
    test::HeapFailScope fail(1);  // the first growth of a crossing buffer
    SdfVotes_cast(votes.data(), b.field.get(), b.accel.get());
    ASSERT_TRUE(fail.refused());
  }
  uint64_t marked = 0;
  for (uint64_t z = 0; z < b.nz; ++z)
    for (uint64_t y = 0; y < b.ny; ++y)
      for (uint64_t x = 0; x < b.nx; ++x) {
        const uint8_t v = votes[x + b.nx * (y + b.ny * z)], w = b.Vote(x, y, z);
        if (v == w) continue;
        ASSERT_EQ(v, w + 64) << x << " " << y << " " << z;
        ++marked;
      }
  // One z line at least ran out; each of its nodes is marked.
  EXPECT_GE(marked, b.nz);
}

// ------------------------------------------------------------ bricks

std::vector<int32_t> Allocated(const SdfField& f) {
  std::vector<int32_t> list(f.slot_count);
  for (uint64_t b = 0; b < f.brick_slot.count; ++b)
    if (f.brick_slot.data[b] >= 0) list[f.brick_slot.data[b]] = static_cast<int32_t>(b);
  return list;
}

#if BRIM_TEST_PYTHON_ORACLES
// Every sample is the distance to all triangles, capped at the band, with
// the sign of its node's vote (the winding number where that is unclear).
TEST(SdfBrickDistance, SamplesMatchNumpyDistancesWithTheVotesSign) {
  for (const TriMesh& m : {test::TriMesh_icosphere(2, 1.0f), test::TriMesh_cube(-0.7f, 0.8f)}) {
    Built b(m, 12);
    ASSERT_TRUE(b.built);
    const SdfField& f = *b.field.get();
    const std::vector<int32_t> list = Allocated(f);
    std::vector<Vec3> nodes;
    std::vector<float> samples;
    std::vector<bool> inside;
    for (uint32_t s = 0; s < f.slot_count; ++s) {
      const uint32_t brick = uint32_t(list[s]);
      const uint64_t bx = brick % f.bricks_x, by = brick / f.bricks_x % f.bricks_y, bz = brick / f.bricks_x / f.bricks_y;
      for (uint32_t z = 0; z < 8; ++z)
        for (uint32_t y = 0; y < 8; ++y)
          for (uint32_t x = 0; x < 8; ++x) {
            // Every seventh node keeps the brute force short.
            if ((512ull * s + 64 * z + 8 * y + x) % 7 != 0) continue;
            const Vec3 p = b.Node(8 * bx + x, 8 * by + y, 8 * bz + z);
            nodes.push_back(p);
            samples.push_back(f.samples.data[512ull * s + 64 * z + 8 * y + x]);
            const float q[3] = {p.x, p.y, p.z};
            inside.push_back(SdfVote_inside(b.accel.get(), b.Vote(8 * bx + x, 8 * by + y, 8 * bz + z), q, nullptr));
          }
    }
    const auto want = test::Surface_oracle(m, nodes);
    ASSERT_EQ(want.size(), nodes.size());
    const Bounds box = Geometry_bounds(b.mesh.get());
    const float extent = std::max(box.max.x - box.min.x, std::max(box.max.y - box.min.y, box.max.z - box.min.z));
    uint64_t near = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const double d = std::min<double>(want[i].distance, f.background);
      ASSERT_NEAR(std::fabs(samples[i]), d, 1e-6 * extent) << i;
      if (samples[i] != 0.0f) {
        ASSERT_EQ(samples[i] < 0.0f, bool(inside[i])) << i;
      }
      near += d < f.background;
    }
    EXPECT_GT(near, nodes.size() / 8);
  }
}

// A single large slanted triangle marks bricks whose centres lie far from
// it: the counters show exactly the blocks the oracle puts out of reach.
TEST(SdfBrickDistance, FarBlocksAreCulledBySignAlone) {
  TriMesh m;
  m.add_triangle(m.add_point({0, 0, 0}), m.add_point({1, 0, 1}), m.add_point({0, 1, 1}));
  Built b(m, 24);
  ASSERT_TRUE(b.built);
  const SdfField& f = *b.field.get();
  const float g = f.voxel_size, bg = f.background, s = 1.0f + 1.0f / 1024.0f;
  const std::vector<int32_t> list = Allocated(f);
  // Centres of every brick, 4-block and 2-block; their reaches.
  std::vector<Vec3> centres;
  for (uint32_t slot = 0; slot < f.slot_count; ++slot) {
    const uint32_t brick = uint32_t(list[slot]);
    const Vec3 o = b.Node(8ull * (brick % f.bricks_x), 8ull * (brick / f.bricks_x % f.bricks_y),
                          8ull * (brick / f.bricks_x / f.bricks_y));
    centres.push_back({o.x + 3.5f * g, o.y + 3.5f * g, o.z + 3.5f * g});
    for (int a = 0; a < 8; ++a)
      for (int c = 0; c < 8; ++c) {
        const float ax = float(4 * (a & 1)), ay = float(4 * (a >> 1 & 1)), az = float(4 * (a >> 2));
        if (c == 0) centres.push_back({o.x + (ax + 1.5f) * g, o.y + (ay + 1.5f) * g, o.z + (az + 1.5f) * g});
        centres.push_back({o.x + (ax + 2.0f * float(c & 1) + 0.5f) * g, o.y + (ay + 2.0f * float(c >> 1 & 1) + 0.5f) * g,
                           o.z + (az + 2.0f * float(c >> 2) + 0.5f) * g});
      }
  }
  const auto want = test::Surface_oracle(m, centres);
  ASSERT_EQ(want.size(), centres.size());
  setenv("BRIM_SDF_PROFILE", "1", 1);
  Field again;
  const SdfOptions o = Grid(24);
  ASSERT_TRUE(SdfField_evaluate(again.get(), b.mesh.get(), &o, nullptr, 0));
  unsetenv("BRIM_SDF_PROFILE");
  uint64_t culled = 0, far_bricks = 0;
  bool borderline = false;
  size_t at = 0;
  auto out_of_reach = [&](double d, float reach) {
    const double limit = (bg + reach * g) * s;
    if (std::fabs(d - limit) < 1e-4 * g) borderline = true;
    return d > limit;
  };
  for (uint32_t slot = 0; slot < f.slot_count; ++slot) {
    const bool far = out_of_reach(want[at++].distance, 6.0621777f);
    std::vector<bool> far4(8);
    for (int a = 0; a < 8; ++a) {
      const size_t a4 = at + 9 * a;
      far4[a] = out_of_reach(want[a4].distance, 2.598076f);
      for (int c = 0; c < 8; ++c)
        if (!far && !far4[a] && out_of_reach(want[a4 + 1 + c].distance, 0.8660254f)) culled += 8;
      if (!far && far4[a]) culled += 64;
    }
    at += 72;
    if (far) {
      culled += 512, ++far_bricks;
      for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(std::fabs(f.samples.data[512ull * slot + i]), bg);
    }
  }
  ASSERT_FALSE(borderline);
  EXPECT_GT(far_bricks, 0u);
  // The 4- and 2-block tables above use x-fastest offsets; the culled total
  // does not depend on the visiting order.
  EXPECT_EQ(SdfBrick_counters()[3].load(), culled);
  EXPECT_EQ(std::memcmp(again.f.samples.data, f.samples.data, 4 * f.samples.count), 0);
}
#endif

// Chained single queries give the very bytes of the packet queries.
TEST(SdfBrickDistance, SingleQueriesMatchPacketsByteForByte) {
  Built b(test::Blob(), 28);
  ASSERT_TRUE(b.built);
  SdfField& f = *b.field.get();
  Bvh& tree = b.accel.a.bvh;
  ASSERT_NE(tree.wide_nodes, nullptr);
  std::vector<float> packets(f.samples.data, f.samples.data + f.samples.count);
  IntArray list{};
  for (int32_t brick : Allocated(f)) ASSERT_TRUE(IntArray_push(&list, brick));
  BvhWideNode* wide = tree.wide_nodes;
  tree.wide_nodes = nullptr;  // no 8-wide form: the packet query declines
  float x[8] = {0}, y[8] = {0}, z[8] = {0}, d2[8];
  int32_t tri[8];
  EXPECT_EQ(SdfField_query_packet8(&tree, x, y, z, 10.0f, -1, d2, tri), 0);
  std::fill(f.samples.data, f.samples.data + f.samples.count, 0.0f);
  SdfBrickContext ctx{&f, &list, b.accel.get(), b.votes.data(), b.nx, b.ny, f.background, 0};
  for (uint64_t p = 0; p < list.count; ++p) SdfBrick_evaluate(&ctx, p);
  tree.wide_nodes = wide;
  uint64_t differ = 0;
  for (size_t i = 0; i < packets.size(); ++i)
    if (std::memcmp(&packets[i], &f.samples.data[i], 4) != 0 && differ++ < 5)
      ADD_FAILURE() << "sample " << i << ": packets " << packets[i] << " single " << f.samples.data[i];
  EXPECT_EQ(differ, 0u);
  PodArray_free(AsPod(&list));
}

TEST(SdfBrickDistance, CountersStayPutWithTheProfileOff) {
  std::atomic<uint32_t>* k = SdfBrick_counters();
  for (int i = 0; i < 4; ++i) k[i].store(1000u + i);
  unsetenv("BRIM_SDF_PROFILE");
  Built b(test::Blob(), 20);
  ASSERT_TRUE(b.built);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(k[i].load(), 1000u + i);
}

}  // namespace
}  // namespace brim
