// Output order (blocks by key, cells along a Hilbert curve inside a block),
// the Hilbert table, the list-order fallback, and the written triangles,
// indices and interpolated normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "mps_fixture.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using namespace mpstest;

// Checks how Mps_write turns a finished engine state into output arrays. Sample_mesh or Mps_run
// fills the state and yields the sample count; tests that call Mps_write themselves size their
// arrays from that count. Order is judged by mapping written points back to block and cell with
// Locate, using the state's own block side, level and Hilbert table. Normals are judged by
// recovering the weights from the written position with Weights. A write can be repeated on the
// same state, which the tests use to try other outputs or a state without its table.
struct Placed {
  uint64_t key;
  uint32_t hilbert;
};

// The block key and in-block Hilbert index of a written sample.
Placed Locate(const MpsState* s, const Sample& v) {
  const float p[3] = {v.x, v.y, v.z};
  uint64_t block[3];
  uint32_t local[3];
  for (uint32_t a = 0; a < 3; ++a) {
    const int64_t c = Mps_cell_of(s, p[a], a);
    // Splits a cell coordinate into block and position inside it: with a block side of 8, cell 21
    // lies in block 2 at local position 5.
    block[a] = static_cast<uint64_t>(c) / s->block_side;
    local[a] = static_cast<uint32_t>(c % s->block_side);
  }
  const uint32_t l = s->level;
  // The table index packs `level` bits per axis, x highest. At level 3 the local cell (1, 2, 3)
  // becomes 1 * 64 + 2 * 8 + 3 = 83.
  return {Mps_key(block[0], block[1], block[2]), s->hilbert[(local[0] << (2 * l)) | (local[1] << l) | local[2]]};
}

TEST(MpsWrite, BlocksAscendByKeyAndCellsFollowTheHilbertCurve) {
  for (const Mesh& m : {Sphere(40, 80, 5.0), Box(6, 4.0), Plane(3, 10.0, 1.0)}) {
    SCOPED_TRACE(m.name);
    State st;
    const Result r = Sample_mesh(st.s, m, m.Input(0.06f, 2, 2));
    ASSERT_EQ(r.ok, 1);
    // Locate reads this table, so a null one has to end the test here.
    ASSERT_NE(st.s->hilbert, nullptr);
    uint64_t multi = 0;
    for (size_t i = 0; i < r.samples.size(); ++i) {
      EXPECT_EQ(r.samples[i].index, i);
      if (i == 0) continue;
      const Placed a = Locate(st.s, r.samples[i - 1]), b = Locate(st.s, r.samples[i]);
      // Equal keys are allowed because neighbouring samples often share a block; a smaller key
      // would mean that a block was split or out of order.
      ASSERT_LE(a.key, b.key) << i;
      if (a.key == b.key) {
        ++multi;
        ASSERT_LT(a.hilbert, b.hilbert) << "one sample per cell, in curve order, at " << i;
      }
    }
    // With mostly single-sample blocks the curve comparison above would hardly run, and the test
    // would pass without showing anything.
    EXPECT_GT(multi, r.samples.size() / 2) << "blocks hold many samples";
  }
}

// Every cell of a block once, consecutive indices in face-adjacent cells.
TEST(MpsWrite, HilbertTableIsAContinuousCurveAtEveryLevel) {
  for (uint32_t level = 2; level <= 5; ++level) {
    SCOPED_TRACE(level);
    State st;
    // The level is set by hand on a state that has had no run; the table needs no mesh.
    st.s->level = level;
    ASSERT_EQ(Mps_hilbert_table(st.s), 1);
    const uint32_t side = 1u << level, cells = side * side * side;
    // The inverse table, from curve index to cell, with -1 for an index not seen yet. As each
    // index is below `cells` and none occurs twice, the loop also proves that all of them occur.
    std::vector<int64_t> cell_of(cells, -1);
    for (uint32_t i = 0; i < cells; ++i) {
      const uint32_t h = st.s->hilbert[i];
      ASSERT_LT(h, cells);
      ASSERT_EQ(cell_of[h], -1) << "index " << h << " used twice";
      cell_of[h] = i;
    }
    auto coord = [&](int64_t i, int a) {
      // Undoes the packing with x in the highest bits: at level 3, cell 83 gives back 1, 2 and 3.
      return static_cast<int>(a == 0 ? i >> (2 * level) : a == 1 ? (i >> level) & (side - 1) : i & (side - 1));
    };
    for (uint32_t h = 1; h < cells; ++h) {
      int steps = 0;
      for (int a = 0; a < 3; ++a) steps += std::abs(coord(cell_of[h], a) - coord(cell_of[h - 1], a));
      // The steps are summed over the axes, so 1 means that the cells share a face; a diagonal
      // neighbour would give 2 or 3.
      ASSERT_EQ(steps, 1) << "between " << h - 1 << " and " << h;
    }
    EXPECT_EQ(cell_of[0], 0) << "the curve starts at the block's corner";
  }
}

TEST(MpsWrite, WithoutHilbertTableListOrderKeepsTheSampleSet) {
  const Mesh m = Box(6, 4.0);
  State st;
  const Result curve = Sample_mesh(st.s, m, m.Input(0.05f, 8, 2));
  ASSERT_EQ(curve.ok, 1);
  // As after a failed table allocation.
  Heap_free(st.s->hilbert);
  // Clearing the pointer is what selects list order; left as it was, the next write would read
  // freed memory.
  st.s->hilbert = nullptr;

  std::vector<float> x(curve.count), y(curve.count), z(curve.count);
  // Only the positions are set below. The normals, triangles and indices stay null, which is
  // allowed for outputs that are not wanted.
  MpsOutput out{};
  out.x = x.data();
  out.y = y.data();
  out.z = z.data();
  Mps_write(st.s, &out);
  // Multisets ignore the order but still count repeats, so a sample written twice in place of
  // another would be noticed.
  std::multiset<std::tuple<float, float, float>> a, b;
  bool differs = false;
  for (size_t i = 0; i < curve.count; ++i) {
    a.insert({curve.samples[i].x, curve.samples[i].y, curve.samples[i].z});
    b.insert({x[i], y[i], z[i]});
    differs |= x[i] != curve.samples[i].x;
  }
  EXPECT_EQ(a, b);
  EXPECT_TRUE(differs) << "list order is not curve order";
  // Each block keeps its output range.
  for (uint64_t bl = 0; bl < st.s->block_count; ++bl) {
    std::multiset<float> in_curve, in_list;
    // The offsets hold one entry more than there are blocks, and a block owns the range up to the
    // next offset. The fallback may reorder samples inside that range but not move them across it.
    for (uint64_t i = st.s->sample_offsets[bl]; i < st.s->sample_offsets[bl + 1]; ++i) {
      in_curve.insert(curve.samples[i].x);
      in_list.insert(x[i]);
    }
    ASSERT_EQ(in_curve, in_list) << bl;
  }
}

// Barycentric weights of p in triangle t, from the point's position.
std::array<double, 3> Weights(const Mesh& m, uint32_t t, const Sample& p) {
  const uint32_t* c = &m.idx[3 * t];
  const double a[3] = {m.x[c[0]], m.y[c[0]], m.z[c[0]]};
  const double e1[3] = {m.x[c[1]] - a[0], m.y[c[1]] - a[1], m.z[c[1]] - a[2]};
  const double e2[3] = {m.x[c[2]] - a[0], m.y[c[2]] - a[1], m.z[c[2]] - a[2]};
  const double d[3] = {p.x - a[0], p.y - a[1], p.z - a[2]};
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2), p1 = dot(d, e1), p2 = dot(d, e2);
  const double den = d11 * d22 - d12 * d12;
  // Solves d = w1 * e1 + w2 * e2 by least squares, so a small offset from the plane drops out.
  // With perpendicular unit edges and d = (0.25, 0.5, 0) the weights are 0.25, 0.25 and 0.5. A
  // triangle without area makes den zero and has no solution.
  const double w1 = (d22 * p1 - d12 * p2) / den, w2 = (d11 * p2 - d12 * p1) / den;
  return {1 - w1 - w2, w1, w2};
}

TEST(MpsWrite, PerPointNormalsAreInterpolatedThroughTheCornerIndices) {
  const Mesh m = Sphere(12, 24, 2.0);
  std::vector<float> nx(m.x.size()), ny(m.x.size()), nz(m.x.size());
  for (size_t i = 0; i < m.x.size(); ++i) {
    // Normals that differ a lot between corners: the position plus a twist.
    nx[i] = m.x[i] + 0.5f * m.y[i];
    ny[i] = m.y[i] - 0.3f * m.z[i];
    nz[i] = m.z[i] + 1.0f;
  }
  State st;
  MpsInput in = m.Input(0.1f, 6);
  uint64_t count = 0;
  ASSERT_EQ(Mps_run(st.s, &in, &count), 1);
  std::vector<float> px(count), py(count), pz(count), ox(count), oy(count), oz(count);
  std::vector<int32_t> tri(count);
  // Corner indices are passed here, so the source normals hold one entry per vertex and are looked
  // up through m.idx.
  MpsOutput out{px.data(), py.data(), pz.data(), ox.data(),    oy.data(),  oz.data(),
                nx.data(), ny.data(), nz.data(), m.idx.data(), tri.data(), nullptr};
  Mps_write(st.s, &out);
  for (uint64_t i = 0; i < count; ++i) {
    const Sample s{px[i], py[i], pz[i], tri[i], 0, 0, 0, 0};
    const std::array<double, 3> w = Weights(m, tri[i], s);
    const uint32_t* c = &m.idx[3 * tri[i]];
    double e[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      e[0] += w[k] * nx[c[k]];
      e[1] += w[k] * ny[c[k]];
      e[2] += w[k] * nz[c[k]];
    }
    // The source normals are not unit length, so the blend is normalised afterwards; normalising
    // the corners first would give another direction.
    const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    // The weights are recovered from a position rounded to float, hence a wider tolerance than for
    // constant face normals.
    EXPECT_NEAR(ox[i], e[0] / len, 1e-3) << i;
    EXPECT_NEAR(oy[i], e[1] / len, 1e-3) << i;
    EXPECT_NEAR(oz[i], e[2] / len, 1e-3) << i;
  }
}

TEST(MpsWrite, PerCornerFaceNormalsComeOutAsTheFaceNormal) {
  const Mesh m = Box(2, 3.0);
  const Result r = Sample_mesh(m, 0.2f, 4);
  ASSERT_GT(r.count, 10u);
  const std::vector<float> fx = FaceNormalsPerCorner(m, 0), fy = FaceNormalsPerCorner(m, 1),
                           fz = FaceNormalsPerCorner(m, 2);
  for (const Sample& s : r.samples) {
    // The three corners of a triangle carry the same face normal, so the first one can stand for
    // the blend.
    EXPECT_NEAR(s.nx, fx[3 * s.triangle], 1e-6);
    EXPECT_NEAR(s.ny, fy[3 * s.triangle], 1e-6);
    EXPECT_NEAR(s.nz, fz[3 * s.triangle], 1e-6);
  }
}

TEST(MpsWrite, ZeroInterpolatedNormalStaysZero) {
  const Mesh m = Plane(2, 2.0);
  State st;
  const MpsInput in = m.Input(0.2f);
  uint64_t count = 0;
  ASSERT_EQ(Mps_run(st.s, &in, &count), 1);
  ASSERT_GT(count, 0u);
  // Without corner indices the source is read per corner, which takes three entries per triangle.
  const std::vector<float> zero(3 * m.triangles(), 0.0f);
  // The normals start at 7, so a zero afterwards was really written. Dividing by the zero length
  // would give NaN, which fails the comparisons too.
  std::vector<float> px(count), py(count), pz(count), ox(count, 7), oy(count, 7), oz(count, 7);
  MpsOutput out{px.data(),   py.data(),   pz.data(),   ox.data(), oy.data(), oz.data(),
                zero.data(), zero.data(), zero.data(), nullptr,   nullptr,   nullptr};
  Mps_write(st.s, &out);
  for (uint64_t i = 0; i < count; ++i) {
    EXPECT_EQ(ox[i], 0.0f);
    EXPECT_EQ(oy[i], 0.0f);
    EXPECT_EQ(oz[i], 0.0f);
  }
}

TEST(MpsWrite, IncompleteOutputsWriteNothing) {
  const Mesh m = Plane(2, 2.0);
  State st;
  const MpsInput in = m.Input(0.2f);
  uint64_t count = 0;
  ASSERT_EQ(Mps_run(st.s, &in, &count), 1);
  const std::vector<float> src(3 * m.triangles(), 1.0f);
  // The value -1 marks entries that no write has touched.
  std::vector<float> px(count, -1), py(count, -1), pz(count, -1), nx(count, -1), ny(count, -1);
  MpsOutput full{};
  full.x = px.data();
  full.y = py.data();
  full.z = pz.data();
  full.nx = nx.data();
  full.ny = ny.data();
  full.nz = nx.data();
  full.source_nx = full.source_ny = full.source_nz = src.data();
  struct Case {
    const char* name;
    MpsOutput out;
  } cases[] = {{"no y", full}, {"normals without nz", full}, {"normals without a source", full}};
  cases[0].out.y = nullptr;
  cases[0].out.nx = nullptr;
  cases[1].out.nz = nullptr;
  cases[2].out.source_ny = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mps_write(st.s, &c.out);
    // The position is checked in the cases with faulty normals as well: an incomplete set of
    // normals has to stop the whole write, not just the normals.
    EXPECT_EQ(px[0], -1.0f);
    EXPECT_EQ(nx[0], -1.0f);
  }
}

TEST(MpsWrite, SingleSampleBlockIsWritten) {
  Mesh m;
  // The longest edge is about 0.024, below the distance of 0.05, so there is room for one sample
  // at most.
  m.Tri(m.Add(0.5, 0.5, 0.5), m.Add(0.52, 0.5, 0.5), m.Add(0.5, 0.51, 0.51));
  // Try seeds until the tiny triangle receives its sample.
  for (uint32_t seed = 0; seed < 64; ++seed) {
    const Result r = Sample_mesh(m, 0.05f, seed);
    if (r.count == 0) continue;
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.samples[0].triangle, 0);
    EXPECT_EQ(r.samples[0].index, 0u);
    // The x range of the triangle is 0.5 to 0.52, so the written point has to lie within it.
    EXPECT_GE(r.samples[0].x, 0.5f);
    EXPECT_LE(r.samples[0].x, 0.52f);
    return;
  }
  FAIL() << "no seed gave the triangle a sample";
}

}  // namespace
}  // namespace brim
