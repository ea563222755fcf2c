// Domain sizes and centres, the checked gather, face masks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Domain 0 counts faces, 1 edges and 2 points. The edge count is asked for twice, before and after
// the topology is installed on the mesh, and both ways must give 12.
TEST(Domains, SizesOfTheCube) {
  Mesh m;
  Mesh_unit_cube(m.get());
  EXPECT_EQ(MeshOps_domain_size(m.get(), 0), 6u);
  // This query has to stay ahead of Geometry_edge_topology. Once that call has run, the count no
  // longer comes from a topology built only for the query.
  EXPECT_EQ(MeshOps_domain_size(m.get(), 1), 12u);  // private topology
  EXPECT_EQ(m->topology_valid, 0u);                 // ... not installed
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  EXPECT_EQ(MeshOps_domain_size(m.get(), 1), 12u);  // cached topology
  EXPECT_EQ(MeshOps_domain_size(m.get(), 2), 8u);
  // A domain code other than the ones above is treated as points, so 77 gives 8 rather than 0 or
  // an error.
  EXPECT_EQ(MeshOps_domain_size(m.get(), 77), 8u);
  EXPECT_EQ(MeshOps_domain_size(nullptr, 0), 0u);
}

// Each cube edge runs along one axis, so its midpoint has 0.5 on that axis and keeps the shared 0
// or 1 on the other two. The edge from (0,0,0) to (1,0,0) gives (0.5,0,0). These values are exact
// in binary, which allows the plain == below.
TEST(Domains, EdgeMidpointsOfTheCubeAreHalfIntegerPoints) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // The uncached pass must come first, because nothing here removes the topology after the second
  // pass has installed it.
  for (bool cached : {false, true}) {
    if (cached) {
      ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
    }
    VectorArray c = MeshOps_domain_centers(m.get(), 1);
    ASSERT_EQ(VectorArray_length(&c), 12u);
    for (uint64_t e = 0; e < 12; ++e) {
      const Vec3 v = VectorArray_get(&c, e);
      // Exactly one coordinate is 0.5, the others 0 or 1.
      int halves = 0;
      for (float x : {v.x, v.y, v.z}) {
        halves += x == 0.5f;
        EXPECT_TRUE(x == 0.0f || x == 0.5f || x == 1.0f) << x;
      }
      EXPECT_EQ(halves, 1) << e;
    }
    VectorArray_free(&c);
  }
}

TEST(Domains, FaceCentresAndPointCopies) {
  Mesh m;
  Mesh_unit_cube(m.get());
  VectorArray f = MeshOps_domain_centers(m.get(), 0);
  ASSERT_EQ(VectorArray_length(&f), 6u);
  EXPECT_FLOAT_EQ(VectorArray_get(&f, 1).z, 1.0f);
  EXPECT_FLOAT_EQ(VectorArray_get(&f, 1).x, 0.5f);
  VectorArray p = MeshOps_domain_centers(m.get(), 2);
  ASSERT_EQ(VectorArray_length(&p), 8u);
  EXPECT_FLOAT_EQ(VectorArray_get(&p, 6).y, 1.0f);
  // The point domain has to return its own storage. If it handed out the mesh's array, freeing p
  // below would release the positions the mesh still holds.
  EXPECT_NE(p.x.data, m->positions.x.data);
  VectorArray_free(&f);
  VectorArray_free(&p);
  Mesh empty;
  VectorArray e = MeshOps_domain_centers(empty.get(), 1);
  EXPECT_EQ(VectorArray_length(&e), 0u);
}

// The two ends are not treated alike. A first end that is out of range counts as the origin, and a
// second end that is out of range takes the value of the first.
TEST(Domains, EdgeMidpointsTreatOutOfRangeEnds) {
  Mesh m;
  Mesh_set(m.get(), {{2, 0, 0}, {4, 2, 0}}, {});
  const uint32_t pairs[] = {0, 1, 9, 1, 0, 9, 9, 9};
  VectorArray mid = MeshOps_edge_midpoints(m.get(), pairs, 4);
  ASSERT_EQ(VectorArray_length(&mid), 4u);
  // Pair (0,1) gives the true midpoint (3,1,0). Pair (9,1) averages the origin with (4,2,0) to
  // (2,1,0). Pair (0,9) averages (2,0,0) with itself, and (9,9) collapses to the origin.
  const Vec3 want[] = {{3, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}};
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(VectorArray_get(&mid, e).x, want[e].x) << e;
    EXPECT_EQ(VectorArray_get(&mid, e).y, want[e].y) << e;
  }
  VectorArray_free(&mid);
}

// An edge vector runs from the first stored end to the second, so its sign depends on the order in
// the topology's pair list.
TEST(Domains, EdgeVector) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const Vec3 v = MeshOps_edge_vector(&m->positions, t, e);
    // Ends are stored in interleaved pairs, so edge e occupies entries 2e and 2e + 1.
    const Vec3 a = VectorArray_get(&m->positions, uint32_t(t->edges.data[2 * e]));
    const Vec3 b = VectorArray_get(&m->positions, uint32_t(t->edges.data[2 * e + 1]));
    EXPECT_EQ(v.x, b.x - a.x);
    EXPECT_EQ(v.y, b.y - a.y);
    EXPECT_EQ(v.z, b.z - a.z);
    EXPECT_FLOAT_EQ(Vec3_length(v), 1.0f);
  }
  // Valid edges are 0 to 11, so 12 is the first bad one. Bad input yields a vector with x = 1
  // rather than a zero vector, unlike the face normal routines.
  EXPECT_EQ(MeshOps_edge_vector(&m->positions, t, 12).x, 1.0f);
  EXPECT_EQ(MeshOps_edge_vector(nullptr, t, 0).x, 1.0f);
  EXPECT_EQ(MeshOps_edge_vector(&m->positions, nullptr, 0).x, 1.0f);
}

struct GatherCase {
  // This becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  uint64_t n;
  int64_t bad_at;  // -1: every index in range
  bool integers;
};

class CheckedGather : public ::testing::TestWithParam<GatherCase> {};

TEST_P(CheckedGather, CopiesOrRaisesTheFailureFlagWorkerCount) {
  const GatherCase& c = GetParam();
  const uint64_t src_n = 1000;
  std::vector<float> sx(src_n), sy(src_n), sz(src_n);
  std::vector<uint32_t> su(src_n);
  // Every array gets a different function of i, so a gather that mixed up two components would be
  // noticed. All the float values are exact at this size, so the copies can be compared with
  // ASSERT_EQ.
  for (uint64_t i = 0; i < src_n; ++i) sx[i] = float(i), sy[i] = -float(i), sz[i] = 0.5f * i, su[i] = uint32_t(i * 3);
  std::vector<uint32_t> index(c.n);
  // 7919 shares no factor with 1000, so each run of 1000 indices visits every source element once
  // in scattered order: 0, 919, 838 and so on.
  for (uint64_t i = 0; i < c.n; ++i) index[i] = uint32_t((i * 7919) % src_n);
  // 1000 is the smallest index out of range, so a bound written as <= instead of < would let it
  // through.
  if (c.bad_at >= 0) index[c.bad_at] = uint32_t(src_n);
  std::vector<float> dx(c.n), dy(c.n), dz(c.n);
  std::vector<uint32_t> du(c.n);
  // Value initialisation leaves the pointers of the unused element kind null and starts the error
  // flag at 0.
  MeshOpsGather job{};
  job.index = index.data();
  job.source_count = src_n;
  if (c.integers) {
    job.src_u32 = su.data();
    job.dst_u32 = du.data();
  } else {
    job.src_x = sx.data(), job.src_y = sy.data(), job.src_z = sz.data();
    job.dst_x = dx.data(), job.dst_y = dy.data(), job.dst_z = dz.data();
  }
  const int ok = MeshOps_parallel_checked(&job, c.n);
  EXPECT_EQ(ok, c.bad_at < 0 ? 1 : 0);
  EXPECT_EQ(job.error, c.bad_at < 0 ? 0u : 1u);
  // After a failure only the return value and the flag are checked. The destination may be partly
  // filled, so callers should not rely on it.
  if (c.bad_at >= 0) return;
  for (uint64_t i = 0; i < c.n; ++i) {
    if (c.integers) {
      ASSERT_EQ(du[i], su[index[i]]) << i;
    } else {
      ASSERT_EQ(dx[i], sx[index[i]]) << i;
      ASSERT_EQ(dy[i], sy[index[i]]) << i;
      ASSERT_EQ(dz[i], sz[index[i]]) << i;
    }
  }
}

// The bad index sits near the start in one large case and on the very last element in another.
// However the range is divided, the flag must reach the caller from either place.
INSTANTIATE_TEST_SUITE_P(MeshOps, CheckedGather,
                         ::testing::Values(GatherCase{"small", 100, -1, false}, GatherCase{"small_bad", 100, 57, false},
                                           GatherCase{"large", 200000, -1, false},
                                           GatherCase{"large_bad_late", 200000, 199999, false},
                                           GatherCase{"large_bad_early", 200000, 3, true},
                                           GatherCase{"large_integers", 200000, -1, true}),
                         [](const auto& info) { return info.param.name; });

TEST(CheckedGather, NothingToGatherSucceedsAndMissingArraysFail) {
  MeshOpsGather job{};
  // A count of zero succeeds even though no array is set, so the empty case must be settled before
  // the pointers are checked.
  EXPECT_EQ(MeshOps_parallel_checked(&job, 0), 1);
  EXPECT_EQ(MeshOps_parallel_checked(&job, 5), 0);
  EXPECT_EQ(MeshOps_parallel_checked(nullptr, 5), 0);
}

TEST(FaceMask, IgnoresIndicesOutOfRange) {
  IntArray sel{nullptr, 0, 0};
  // The values -1 and 5 lie just outside the five faces on either side. The repeated 2 must leave
  // its byte at 1, since the mask marks faces and does not count them.
  for (int32_t v : {2, -1, 5, 2, 4}) IntArray_push(&sel, v);
  uint8_t* mask = MeshOps_face_mask(5, &sel);
  ASSERT_NE(mask, nullptr);
  // The bytes are copied out so the mask can be released whatever the comparison finds. The caller
  // owns the mask and returns it with Heap_free.
  const std::vector<uint8_t> got(mask, mask + 5);
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 1, 0, 1}));
  Heap_free(mask);
  IntArray none{nullptr, 0, 0};
  // An empty selection still yields an allocated mask of zeros, while a null selection yields
  // null. Callers can tell "nothing selected" from "no selection".
  mask = MeshOps_face_mask(3, &none);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask[0] + mask[1] + mask[2], 0);
  Heap_free(mask);
  EXPECT_EQ(MeshOps_face_mask(3, nullptr), nullptr);
  PodArray_free(AsPod(&sel));
}

TEST(Compare, SortsUnsignedAscending) {
  // 0xFFFFFFFF would sort first if the values were compared as signed numbers, and a comparison by
  // subtraction would wrap.
  std::vector<uint32_t> a = {5, 0xFFFFFFFFu, 0, 7, 5};
  std::qsort(a.data(), a.size(), sizeof(uint32_t), MeshOps_compare_u32);
  EXPECT_EQ(a, (std::vector<uint32_t>{0, 5, 5, 7, 0xFFFFFFFFu}));
  // The low 32 bits of 1 << 40 are zero, so a comparison that narrowed its operands would tie it
  // with 0.
  std::vector<uint64_t> b = {1ull << 40, 3, ~0ull, 0};
  std::qsort(b.data(), b.size(), sizeof(uint64_t), MeshOps_compare_u64);
  EXPECT_EQ(b, (std::vector<uint64_t>{0, 3, 1ull << 40, ~0ull}));
}

}  // namespace
}  // namespace brim::test
