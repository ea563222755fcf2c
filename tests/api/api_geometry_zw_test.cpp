// The flat mesh exchange through the exports: reading a descriptor, refusing
// bad ones, the two-call write, and the kept uv layout and alpha.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace {

const brim::GeometryHandle* Rec(const Geometry* g) { return reinterpret_cast<const brim::GeometryHandle*>(g); }

// The caller's side of a mesh: owned buffers and a descriptor pointing at
// them (pointers of empty channels stay NULL).
struct Buffers {
  std::vector<float> px, py, pz, nx, ny, nz, u, v, w, r, g, b, alpha, cnx, cny, cnz;
  std::vector<int32_t> sizes, corners, uv_idx, uv_sizes, flags;
  uint64_t uv_count = 0;

  ZwMesh Desc() {
    ZwMesh m{};
    m.point_count = px.size();
    m.face_count = sizes.size();
    m.corner_count = corners.size();
    m.uv_count = uv_count;
    auto f = [](std::vector<float>& x) { return x.empty() ? nullptr : x.data(); };
    auto i = [](std::vector<int32_t>& x) { return x.empty() ? nullptr : x.data(); };
    m.positions_x = f(px), m.positions_y = f(py), m.positions_z = f(pz);
    m.face_sizes = i(sizes), m.corner_indices = i(corners);
    m.normals_x = f(nx), m.normals_y = f(ny), m.normals_z = f(nz);
    m.uv_u = f(u), m.uv_v = f(v), m.uv_w = f(w);
    m.uv_indices = i(uv_idx), m.uv_face_sizes = i(uv_sizes);
    m.colors_r = f(r), m.colors_g = f(g), m.colors_b = f(b);
    m.alpha = f(alpha), m.corner_flags = i(flags);
    m.corner_normals_x = f(cnx), m.corner_normals_y = f(cny), m.corner_normals_z = f(cnz);
    return m;
  }

  // Sized from the counts a first call reported; every channel asked for.
  void SizeFor(const ZwMesh& m) {
    for (auto* x : {&px, &py, &pz, &nx, &ny, &nz, &r, &g, &b, &alpha}) x->assign(m.point_count, -7.0f);
    for (auto* x : {&u, &v, &w}) x->assign(m.uv_count, -7.0f);
    for (auto* x : {&cnx, &cny, &cnz}) x->assign(m.corner_count, -7.0f);
    sizes.assign(m.face_count, -7);
    uv_sizes.assign(m.face_count, -7);
    corners.assign(m.corner_count, -7);
    uv_idx.assign(m.corner_count, -7);
    flags.assign(m.corner_count, -7);
    uv_count = m.uv_count;
  }
};

// Two quads sharing an edge, points 0..5; an indexed uv layout with a seam
// (7 uvs), per-point alpha.
Buffers TwoQuads() {
  Buffers b;
  b.px = {0, 1, 2, 0, 1, 2};
  b.py = {0, 0, 0, 1, 1, 1};
  b.pz = {0, 0, 0, 0, 0, 0};
  b.sizes = {4, 4};
  b.corners = {0, 1, 4, 3, 1, 2, 5, 4};
  b.u = {0, .5f, .5f, 0, .6f, 1, 1};
  b.v = {0, 0, 1, 1, 0, 0, 1};
  b.w = {0, 0, 0, 0, 0, 0, 0};
  b.uv_count = 7;
  b.uv_idx = {0, 1, 2, 3, 4, 5, 6, 2};
  b.uv_sizes = {4, 4};
  b.alpha = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  return b;
}

// The two-call protocol: counts first, then every buffer.
Buffers ReadBack(const Geometry* g, ZwMesh* counts = nullptr) {
  ZwMesh first{};
  EXPECT_EQ(Vevuvez_Geometry_to_zw(g, &first), 1);
  Buffers out;
  out.SizeFor(first);
  ZwMesh second = out.Desc();
  EXPECT_EQ(Vevuvez_Geometry_to_zw(g, &second), 1);
  EXPECT_EQ(second.point_count, first.point_count);
  EXPECT_EQ(second.uv_count, first.uv_count);
  if (counts) *counts = second;
  return out;
}

// ------------------------------------------------------------ reading

TEST(ApiGeometryZw, ReadsPointsFacesAndChannels) {
  Buffers b = TwoQuads();
  b.nx = {0, 0, 0, 0, 0, 0};
  b.ny = {0, 0, 0, 0, 0, 0};
  b.nz = {1, 1, 1, 1, 1, 1};
  b.r = {1, 0, 0, 1, 0, 0};
  b.g = {0, 1, 0, 0, 1, 0};
  b.b = {0, 0, 1, 0, 0, 1};
  b.flags = {0, 1, 0, 0, 0, 0, 1, 0};
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), 6u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), 2u);
  EXPECT_EQ(Vevuvez_Geometry_corner_count(g), 8u);
  EXPECT_NEAR(Vevuvez_Geometry_area(g), 2.0f, 1e-6);
  EXPECT_EQ(Rec(g)->hash_valid, 0);

  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.has_point_normals, 1u);
  EXPECT_EQ(counts.has_corner_normals, 0u);
  EXPECT_EQ(counts.has_colors, 1u);
  EXPECT_EQ(counts.has_corner_flags, 1u);
  EXPECT_EQ(out.px, b.px);
  EXPECT_EQ(out.py, b.py);
  EXPECT_EQ(out.sizes, b.sizes);
  EXPECT_EQ(out.corners, b.corners);
  EXPECT_EQ(out.nz, b.nz);
  EXPECT_EQ(out.g, b.g);
  EXPECT_EQ(out.flags, b.flags);
  Duvezaz_uravovu_didoradu(g);
}

TEST(ApiGeometryZw, PointsWithoutFacesAreDropped) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  m.face_count = 0;
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), 0u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), 0u);
  Duvezaz_uravovu_didoradu(g);
}

struct BadInput {
  const char* name;
  void (*spoil)(Buffers&, ZwMesh&);
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class ApiGeometryZwRefuses : public ::testing::TestWithParam<BadInput> {};

// Each of these would leave a mesh that later operations read out of bounds,
// or is plainly inconsistent: NULL, nothing leaks.
TEST_P(ApiGeometryZwRefuses, GivesNull) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  GetParam().spoil(b, m);
  EXPECT_EQ(Vevuvez_Geometry_from_zw(&m), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ApiGeometryZwRefuses,
    ::testing::Values(
        BadInput{"corner_count_below_sum", [](Buffers&, ZwMesh& m) { m.corner_count = 7; }},
        BadInput{"corner_count_above_sum",
                 [](Buffers& b, ZwMesh& m) {
                   b.corners.push_back(0);
                   m = b.Desc();
                 }},
        BadInput{"negative_face_size",
                 [](Buffers& b, ZwMesh&) {
                   b.sizes[0] = -1;
                   b.sizes[1] = 9;
                 }},
        // 2^31 - 1 + 2^31 - 1 + 2 wraps to 0 in 32 bits.
        BadInput{"face_sizes_wrapping_32_bits",
                 [](Buffers& b, ZwMesh& m) {
                   b.sizes = {INT32_MAX, INT32_MAX, 2};
                   b.uv_sizes.clear();
                   m = b.Desc();
                   m.corner_count = 0;
                 }},
        BadInput{"corner_index_equal_to_point_count", [](Buffers& b, ZwMesh&) { b.corners[5] = 6; }},
        BadInput{"negative_corner_index", [](Buffers& b, ZwMesh&) { b.corners[0] = -1; }},
        BadInput{"uv_index_equal_to_uv_count", [](Buffers& b, ZwMesh&) { b.uv_idx[3] = 7; }},
        // Other uv face sizes make the reader ignore the uvs, but a bad index
        // is refused all the same (it used to be kept and handed back).
        BadInput{"uv_index_out_of_range_with_other_uv_face_sizes",
                 [](Buffers& b, ZwMesh&) {
                   b.uv_sizes[0] = 5;
                   b.uv_idx[3] = 7;
                 }},
        BadInput{"negative_uv_index_with_other_uv_face_sizes",
                 [](Buffers& b, ZwMesh&) {
                   b.uv_sizes = {3, 5};
                   b.uv_idx[0] = -1;
                 }},
        BadInput{"missing_positions", [](Buffers&, ZwMesh& m) { m.positions_y = nullptr; }},
        BadInput{"missing_face_sizes", [](Buffers&, ZwMesh& m) { m.face_sizes = nullptr; }},
        BadInput{"missing_corner_indices", [](Buffers&, ZwMesh& m) { m.corner_indices = nullptr; }}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ uvs

TEST(ApiGeometryZw, UnindexedUvsArePerPointOnlyWhenOnePerPoint) {
  Buffers b = TwoQuads();
  b.uv_idx.clear();
  b.uv_sizes.clear();
  b.u = {0, 1, 2, 3, 4, 5};
  b.v = b.w = {0, 0, 0, 0, 0, 0};
  b.uv_count = 6;
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Rec(g)->geometry.uvs.x.count, 6u);
  EXPECT_EQ(Rec(g)->zw_uvs_cached, 0);  // nothing indexed to keep
  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.has_uvs, 1u);
  EXPECT_EQ(out.u, b.u);
  EXPECT_EQ(out.uv_idx, b.corners);  // per point: indexed by the corners
  Duvezaz_uravovu_didoradu(g);

  m.uv_count = 5;  // fits nothing: no uvs, still a mesh
  g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Rec(g)->geometry.has_uvs, 0u);
  Duvezaz_uravovu_didoradu(g);
}

TEST(ApiGeometryZw, UvIndicesLikeTheCornersArePerPointOthersPerCorner) {
  Buffers b = TwoQuads();
  b.uv_idx = b.corners;
  b.u = {0, 1, 2, 3, 4, 5};
  b.v = b.w = {0, 0, 0, 0, 0, 0};
  b.uv_count = 6;
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Rec(g)->geometry.uvs.x.count, 6u);
  Duvezaz_uravovu_didoradu(g);

  Buffers seam = TwoQuads();
  m = seam.Desc();
  g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  const brim::VectorArray& uvs = Rec(g)->geometry.uvs;
  ASSERT_EQ(uvs.x.count, 8u);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(uvs.x.data[c], seam.u[seam.uv_idx[c]]) << c;
  Duvezaz_uravovu_didoradu(g);
}

// The two-call write hands back the caller's own 7 uvs, layout and alpha.
void Expect_callers_layout_back(const Geometry* g, const Buffers& b) {
  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.uv_count, 7u);
  EXPECT_EQ(counts.has_uvs, 1u);
  EXPECT_EQ(out.u, b.u);
  EXPECT_EQ(out.v, b.v);
  EXPECT_EQ(out.uv_idx, b.uv_idx);
  EXPECT_EQ(out.uv_sizes, b.uv_sizes);
  EXPECT_EQ(out.alpha, b.alpha);
}

TEST(ApiGeometryZw, UnchangedMeshHandsBackTheCallersUvLayoutAndAlpha) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  Expect_callers_layout_back(g, b);

  // Moving points keeps the kept layout trusted.
  Vevuvez_Geometry_translate(g, 1, 2, 3);
  Buffers out = ReadBack(g);
  EXPECT_EQ(out.uv_idx, b.uv_idx);
  EXPECT_EQ(out.alpha, b.alpha);

  // So does a copy, which owns its caches.
  Geometry* c = Vevuvez_Geometry_copy(g);
  Duvezaz_uravovu_didoradu(g);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Rec(c)->zw_uvs_cached, 1);
  EXPECT_EQ(Rec(c)->zw_alpha_cached, 1);
  Expect_callers_layout_back(c, b);
  Duvezaz_uravovu_didoradu(c);
}

TEST(ApiGeometryZw, AfterATopologyEditUvsComeBackExpandedAndAlphaIsOne) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Vevuvez_Geometry_add_tri(g, 0, 1, 3), 1);
  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.corner_count, 11u);
  ASSERT_EQ(counts.uv_count, 11u);  // one per corner
  std::vector<int32_t> identity(11);
  for (int i = 0; i < 11; ++i) identity[i] = i;
  EXPECT_EQ(out.uv_idx, identity);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out.u[c], b.u[b.uv_idx[c]]) << c;
  EXPECT_EQ(out.uv_sizes, (std::vector<int32_t>{4, 4, 3}));
  EXPECT_EQ(out.alpha, std::vector<float>(6, 1.0f));
  Duvezaz_uravovu_didoradu(g);
}

// Uv face sizes other than the face sizes leave the mesh without uvs, yet
// the caller's layout is kept and handed back as it was, whether or not the
// sizes add up to the corner count: it is copied back within the counts the
// first call reports (one index per corner, one size per face).
TEST(ApiGeometryZw, OtherUvFaceSizesLeaveTheMeshWithoutUvsButTheLayoutKept) {
  const std::vector<std::vector<int32_t>> sizes = {
      {3, 5}, {5, 4}, {0, 0}, {-1, 9}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 4}};
  for (const auto& uv_sizes : sizes) {
    SCOPED_TRACE(::testing::PrintToString(uv_sizes));
    Buffers b = TwoQuads();
    b.uv_sizes = uv_sizes;
    ZwMesh m = b.Desc();
    Geometry* g = Vevuvez_Geometry_from_zw(&m);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Rec(g)->geometry.has_uvs, 0u);
    Expect_callers_layout_back(g, b);
    Duvezaz_uravovu_didoradu(g);
  }
}

// The first byte after a readable and writable page: touching it faults.
char* PageBeforeAGuard() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  if (!base || !VirtualProtect(base + page, page, PAGE_NOACCESS, &old)) return nullptr;
#else
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* base = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED || mprotect(base + page, page, PROT_NONE) != 0) return nullptr;
#endif
  return base + page;
}

// A descriptor whose mesh comes out empty keeps no uv layout or alpha: the
// second call, with buffers sized from the counts of the first, writes
// nothing. Each buffer ends against an inaccessible page, so a write past
// its reported size stops the child process.
void WriteEmptyMeshAgainstAGuard(int which) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  if (which == 0) m.face_count = 0;
  else m.point_count = 0;
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  if (!g) std::_Exit(10);
  ZwMesh first{};
  if (Vevuvez_Geometry_to_zw(g, &first) != 1) std::_Exit(11);
  if (first.point_count || first.face_count || first.corner_count || first.has_uvs || first.uv_count) std::_Exit(12);
  char* guard = PageBeforeAGuard();
  if (!guard) std::_Exit(13);
  float* fend = reinterpret_cast<float*>(guard);  // zero floats before the guard
  int32_t* iend = reinterpret_cast<int32_t*>(guard);
  ZwMesh second{};
  second.positions_x = second.positions_y = second.positions_z = fend;
  second.normals_x = second.normals_y = second.normals_z = fend;
  second.uv_u = second.uv_v = second.uv_w = fend;
  second.colors_r = second.colors_g = second.colors_b = second.alpha = fend;
  second.corner_normals_x = second.corner_normals_y = second.corner_normals_z = fend;
  second.face_sizes = second.corner_indices = second.uv_indices = second.uv_face_sizes = iend;
  second.corner_flags = iend;
  if (Vevuvez_Geometry_to_zw(g, &second) != 1) std::_Exit(14);
  Duvezaz_uravovu_didoradu(g);
  std::_Exit(0);
}

TEST(ApiGeometryZw, EmptyMeshWritesNothingBeyondItsCounts) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "no faces" : "no points");
    EXPECT_EXIT(WriteEmptyMeshAgainstAGuard(which), ::testing::ExitedWithCode(0), "")
        << "the second call wrote past the counts it reported";
  }
}

TEST(ApiGeometryZw, UvIndicesWithoutUvFaceSizesAreUsedButNotKept) {
  Buffers b = TwoQuads();
  b.uv_sizes.clear();
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Rec(g)->zw_uvs_cached, 0);
  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.uv_count, 8u);  // expanded per corner
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out.u[c], b.u[b.uv_idx[c]]) << c;
  EXPECT_EQ(out.alpha, b.alpha);  // alpha is kept on its own
  Duvezaz_uravovu_didoradu(g);
}

TEST(ApiGeometryZw, FirstCallWritesOnlyCountsFlagsAndTrustedAlpha) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  std::vector<float> alpha(6, -7.0f), u(7, -7.0f);
  std::vector<int32_t> sizes(2, -7);
  ZwMesh first{};
  first.alpha = alpha.data();
  first.uv_u = u.data();
  first.face_sizes = sizes.data();
  EXPECT_EQ(Vevuvez_Geometry_to_zw(g, &first), 1);
  EXPECT_EQ(first.point_count, 6u);
  EXPECT_EQ(first.face_count, 2u);
  EXPECT_EQ(first.corner_count, 8u);
  EXPECT_EQ(first.uv_count, 7u);
  EXPECT_EQ(alpha, b.alpha);
  EXPECT_EQ(u, std::vector<float>(7, -7.0f));
  EXPECT_EQ(sizes, std::vector<int32_t>(2, -7));
  EXPECT_EQ(first.alpha, alpha.data());  // the caller's pointers are left as given
  EXPECT_EQ(first.uv_u, u.data());

  // A mesh that never went through the exchange leaves alpha alone here.
  Geometry* plain = Vevuvez_Geometry_create();
  Vevuvez_Geometry_add_point(plain, 0, 0, 0);
  ZwMesh plain_first{};
  std::vector<float> plain_alpha(1, -7.0f);
  plain_first.alpha = plain_alpha.data();
  EXPECT_EQ(Vevuvez_Geometry_to_zw(plain, &plain_first), 1);
  EXPECT_EQ(plain_alpha[0], -7.0f);
  Duvezaz_uravovu_didoradu(plain);
  Duvezaz_uravovu_didoradu(g);
}

// ------------------------------------------------------------ normals

TEST(ApiGeometryZw, PerPointNormalsWinOverPerCornerNormals) {
  Buffers b = TwoQuads();
  b.nx = b.ny = {0, 0, 0, 0, 0, 0};
  b.nz = {1, 1, 1, 1, 1, 1};
  b.cnx = b.cny = std::vector<float>(8, 0.0f);
  b.cnz = std::vector<float>(8, -1.0f);
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.has_point_normals, 1u);
  EXPECT_EQ(counts.has_corner_normals, 0u);
  EXPECT_EQ(out.nz, b.nz);
  Duvezaz_uravovu_didoradu(g);
}

TEST(ApiGeometryZw, CornerNormalsComeBackPerCornerUnlessCornersArePoints) {
  Buffers b = TwoQuads();
  b.cnx = b.cny = std::vector<float>(8, 0.0f);
  b.cnz = {1, 1, 1, 1, -1, -1, -1, -1};
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  ZwMesh counts{};
  Buffers out = ReadBack(g, &counts);
  EXPECT_EQ(counts.has_point_normals, 0u);
  EXPECT_EQ(counts.has_corner_normals, 1u);
  EXPECT_EQ(out.cnz, b.cnz);
  Duvezaz_uravovu_didoradu(g);

  // One triangle whose corners are points 0, 1, 2 in order.
  Buffers tri;
  tri.px = {0, 1, 0};
  tri.py = {0, 0, 1};
  tri.pz = {0, 0, 0};
  tri.sizes = {3};
  tri.corners = {0, 1, 2};
  tri.cnx = tri.cny = {0, 0, 0};
  tri.cnz = {1, 1, 1};
  m = tri.Desc();
  g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  out = ReadBack(g, &counts);
  EXPECT_EQ(counts.has_point_normals, 1u);
  EXPECT_EQ(counts.has_corner_normals, 0u);
  EXPECT_EQ(out.nz, tri.cnz);
  Duvezaz_uravovu_didoradu(g);
}

TEST(ApiGeometryZw, SecondCallNeedsTheWholeTopology) {
  Buffers b = TwoQuads();
  ZwMesh m = b.Desc();
  Geometry* g = Vevuvez_Geometry_from_zw(&m);
  ASSERT_NE(g, nullptr);
  Buffers out;
  ZwMesh first{};
  ASSERT_EQ(Vevuvez_Geometry_to_zw(g, &first), 1);
  out.SizeFor(first);
  ZwMesh second = out.Desc();
  second.corner_indices = nullptr;
  EXPECT_EQ(Vevuvez_Geometry_to_zw(g, &second), 0);
  EXPECT_EQ(second.point_count, 6u);  // counts are written first
  Duvezaz_uravovu_didoradu(g);
}

}  // namespace
