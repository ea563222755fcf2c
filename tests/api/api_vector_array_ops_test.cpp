// The VectorArray, Vector2Array and Vector4Array exports, called as a C
// caller would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "api/shapeforge.h"

namespace {

// Exercises the float vector array exports through their C signatures, from creation and buffer
// conversion to reductions, element-wise maths, gather and scatter. The release structs let
// unique_ptr own the opaque handles, so a test that stops early still frees them. Make and
// MakeInts turn literals into arrays, and ReadXyz, ReadFloats and ReadInts copy results back for
// comparison. Much of the checking is about edges: empty arrays are live handles, while mismatched
// lengths or missing data give null or 0.
struct Vec3Release {
  void operator()(VectorArray* a) const { Vevuvez_release_vector_array(a); }
};
struct Vec2Release {
  void operator()(Vector2Array* a) const { Vevuvez_release_vector2_array(a); }
};
struct Vec4Release {
  void operator()(Vector4Array* a) const { Vevuvez_release_vector4_array(a); }
};
struct FloatRelease {
  void operator()(FloatArray* a) const { Vevuvez_release_float_array(a); }
};
struct IntRelease {
  void operator()(IntArray* a) const { Vevuvez_release_int_array(a); }
};
using V3 = std::unique_ptr<VectorArray, Vec3Release>;
using V2 = std::unique_ptr<Vector2Array, Vec2Release>;
using V4 = std::unique_ptr<Vector4Array, Vec4Release>;
using F = std::unique_ptr<FloatArray, FloatRelease>;
using I = std::unique_ptr<IntArray, IntRelease>;

// Three floats make one element, so the length of the list should be a multiple of three; a
// remainder would be cut off by the division.
V3 Make(const std::vector<float>& xyz) {
  V3 h(Vevuvez_VectorArray_from_xyz(xyz.data(), xyz.size() / 3));
  EXPECT_NE(h, nullptr);
  return h;
}

I MakeInts(const std::vector<int32_t>& v) { return I(Vevuvez_IntArray_from_buffer(v.data(), v.size())); }

// The buffer is sized in floats but the export takes its capacity in elements, hence the division
// by 3. An empty array is returned without calling the export.
std::vector<float> ReadXyz(const VectorArray* h) {
  std::vector<float> v(3 * Vevuvez_VectorArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_VectorArray_write_xyz(h, v.data(), v.size() / 3), 1);
  }
  return v;
}

// Here one element is one float, so the buffer size is passed as it is.
std::vector<float> ReadFloats(const FloatArray* h) {
  std::vector<float> v(Vevuvez_FloatArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_FloatArray_to_zw(h, v.data(), v.size()), 1);
  }
  return v;
}

std::vector<int32_t> ReadInts(const IntArray* h) {
  std::vector<int32_t> v(Vevuvez_IntArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_IntArray_to_zw(h, v.data(), v.size()), 1);
  }
  return v;
}

TEST(VectorArrayExports, CreationAndElementAccess) {
  // Length 0 is a valid array with a live handle, and its component pointer is null.
  V3 z(Vevuvez_VectorArray_zeros(0));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_len(z.get()), 0u);
  EXPECT_EQ(Vevuvez_VectorArray_data_x(z.get()), nullptr);
  V3 f(Vevuvez_VectorArray_fill(1, 2, 3, 4));
  EXPECT_EQ(ReadXyz(f.get()), (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(Vevuvez_VectorArray_count(f.get()), 4u);
  V3 o(Vevuvez_VectorArray_ones(2));
  EXPECT_EQ(ReadXyz(o.get()), std::vector<float>(6, 1.0f));

  // Marker values: a failed get has to leave them in place, and so does an output that is passed
  // as null.
  float x = -1, y = -1, z_out = -1;
  // Index 4 is one past the last of four elements, so both set and get return 0.
  EXPECT_EQ(Vevuvez_VectorArray_set(f.get(), 4, 9, 9, 9), 0);
  EXPECT_EQ(Vevuvez_VectorArray_get(f.get(), 4, &x, &y, &z_out), 0);
  EXPECT_EQ(x, -1.0f);
  ASSERT_EQ(Vevuvez_VectorArray_set(f.get(), 3, 7, 8, 9), 1);
  // The y output is null and skipped, so y still holds its marker -1 while x and z are filled.
  ASSERT_EQ(Vevuvez_VectorArray_get(f.get(), 3, &x, nullptr, &z_out), 1);
  EXPECT_EQ(x, 7.0f);
  EXPECT_EQ(y, -1.0f);
  EXPECT_EQ(z_out, 9.0f);
  // The component pointers see the same elements.
  Vevuvez_VectorArray_data_y_mut(f.get())[0] = 42;
  EXPECT_EQ(Vevuvez_VectorArray_data_y(f.get())[0], 42.0f);
  EXPECT_EQ(Vevuvez_VectorArray_data_z(f.get())[3], 9.0f);
  // The writable and the read-only pointer name the same storage, which is why the write through y
  // above shows at once.
  EXPECT_EQ(Vevuvez_VectorArray_data_x_mut(f.get()), Vevuvez_VectorArray_data_x(f.get()));
}

TEST(VectorArrayExports, BufferConversions) {
  const std::vector<float> xyz = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  V3 a(Vevuvez_VectorArray_from_xyz(xyz.data(), 5)), b(Vevuvez_VectorArray_from_xyz_fast(xyz.data(), 5));
  EXPECT_EQ(ReadXyz(a.get()), xyz);
  // Equal hashes show that the fast conversion stores the same elements as the plain one.
  EXPECT_EQ(Vevuvez_VectorArray_hash(a.get()), Vevuvez_VectorArray_hash(b.get()));
  // Null with a count of 1 is refused, while null with a count of 0 below gives an empty array.
  EXPECT_EQ(Vevuvez_VectorArray_from_xyz(nullptr, 1), nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_from_xyz_fast(nullptr, 1), nullptr);
  V3 e(Vevuvez_VectorArray_from_xyz(nullptr, 0)), e2(Vevuvez_VectorArray_from_xyz_fast(nullptr, 0));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_len(e.get()), 0u);

  float bx[5], by[5], bz[5];
  // The capacity is 4 for five elements: the copy is refused whole and not cut short.
  EXPECT_EQ(Vevuvez_VectorArray_to_zw_soa(a.get(), bx, by, bz, 4), 0);
  ASSERT_EQ(Vevuvez_VectorArray_to_zw_soa(a.get(), bx, by, bz, 5), 1);
  // The fifth element is 13, 14, 15, so its y is 14.
  EXPECT_EQ(by[4], 14.0f);
  EXPECT_EQ(Vevuvez_VectorArray_to_zw_soa(e.get(), nullptr, nullptr, nullptr, 0), 1);
  V3 c(Vevuvez_VectorArray_from_zw_soa(bx, by, bz, 5));
  EXPECT_EQ(ReadXyz(c.get()), xyz);
  V3 d(Vevuvez_VectorArray_from_zw_soa(nullptr, nullptr, nullptr, 0));
  ASSERT_NE(d, nullptr);
  float small[3];
  EXPECT_EQ(Vevuvez_VectorArray_write_xyz(a.get(), small, 1), 0);

  V3 copy(Vevuvez_VectorArray_copy(a.get()));
  EXPECT_EQ(ReadXyz(copy.get()), xyz);
  // Writes to the copy and then rereads the source, so shared storage would show as a changed
  // source.
  Vevuvez_VectorArray_set(copy.get(), 0, 0, 0, 0);
  EXPECT_EQ(ReadXyz(a.get()), xyz);
  EXPECT_NE(Vevuvez_VectorArray_hash(copy.get()), Vevuvez_VectorArray_hash(a.get()));
}

TEST(VectorArrayExports, ReductionsWriteOnlyWhenThereIsData) {
  V3 a = Make({1, -2, 3, -4, 5, 0});
  float mn[3] = {9, 9, 9}, mx[3] = {9, 9, 9};
  // The elements are (1, -2, 3) and (-4, 5, 0), so the minimum is (-4, -2, 0) and the maximum (1,
  // 5, 3). The two null outputs leave their array slots at the marker 9.
  ASSERT_EQ(Vevuvez_VectorArray_bounds(a.get(), &mn[0], &mn[1], nullptr, &mx[0], nullptr, &mx[2]), 1);
  EXPECT_EQ(mn[0], -4.0f);
  EXPECT_EQ(mn[1], -2.0f);
  EXPECT_EQ(mn[2], 9.0f);
  EXPECT_EQ(mx[0], 1.0f);
  EXPECT_EQ(mx[1], 9.0f);
  EXPECT_EQ(mx[2], 3.0f);
  float x = 9, y = 9, z = 9;
  ASSERT_EQ(Vevuvez_VectorArray_mean(a.get(), &x, &y, &z), 1);
  // Per component: (1 - 4) / 2 = -1.5, (-2 + 5) / 2 = 1.5 and (3 + 0) / 2 = 1.5.
  EXPECT_EQ(x, -1.5f);
  EXPECT_EQ(y, 1.5f);
  EXPECT_EQ(z, 1.5f);
  ASSERT_EQ(Vevuvez_VectorArray_min(a.get(), &x, nullptr, &z), 1);
  EXPECT_EQ(z, 0.0f);
  ASSERT_EQ(Vevuvez_VectorArray_max(a.get(), nullptr, &y, nullptr), 1);
  EXPECT_EQ(y, 5.0f);

  V3 e(Vevuvez_VectorArray_zeros(0));
  x = y = z = 9;
  // The same variables stand in for both ends because nothing may be written: an empty array has
  // no bounds, and the markers are checked after all four calls.
  EXPECT_EQ(Vevuvez_VectorArray_bounds(e.get(), &x, &y, &z, &x, &y, &z), 0);
  EXPECT_EQ(Vevuvez_VectorArray_min(e.get(), &x, &y, &z), 0);
  EXPECT_EQ(Vevuvez_VectorArray_max(e.get(), &x, &y, &z), 0);
  EXPECT_EQ(Vevuvez_VectorArray_mean(e.get(), &x, &y, &z), 0);
  EXPECT_EQ(x, 9.0f);
  EXPECT_EQ(z, 9.0f);
}

TEST(VectorArrayExports, ElementWise) {
  V3 a = Make({0, 0, 0, 1e-11f, 0, 0, 3, 0, 4});
  V3 n(Vevuvez_VectorArray_normalize(a.get()));
  const std::vector<float> got = ReadXyz(n.get());
  // A zero vector, and one as short as 1e-11, become the up vector (0, 1, 0) and not a division by
  // almost nothing. The third has length 5, giving 3 / 5 and 4 / 5.
  const std::vector<float> want = {0, 1, 0, 0, 1, 0, 0.6f, 0, 0.8f};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;

  V3 b = Make({1, 0, 0, 0, 1, 0, 0, 0, 1});
  V3 c = Make({0, 1, 0, 0, 0, 1, 1, 0, 0});
  V3 cr(Vevuvez_VectorArray_cross(b.get(), c.get()));
  // The axis pairs in turn: x cross y is z, y cross z is x, z cross x is y. Swapped operands would
  // flip the signs.
  EXPECT_EQ(ReadXyz(cr.get()), (std::vector<float>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
  F dot(Vevuvez_VectorArray_dot(b.get(), c.get()));
  EXPECT_EQ(ReadFloats(dot.get()), (std::vector<float>{0, 0, 0}));
  F dist(Vevuvez_VectorArray_distance_arr(a.get(), b.get()));
  // The third pair is (3, 0, 4) and (0, 0, 1), which differ by (3, 0, 3).
  EXPECT_NEAR(ReadFloats(dist.get())[2], std::sqrt(9.0f + 9.0f), 1e-6f);
  F len(Vevuvez_VectorArray_length_arr(a.get()));
  EXPECT_EQ(ReadFloats(len.get())[2], 5.0f);

  V3 four = Make({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1});
  // Three elements against four: the pairwise operations return null and do not stop at the
  // shorter length.
  EXPECT_EQ(Vevuvez_VectorArray_cross(a.get(), four.get()), nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_dot(a.get(), four.get()), nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_distance_arr(four.get(), a.get()), nullptr);
  // Two empty arrays do have equal lengths, so the result is an empty array and not null.
  V3 e1(Vevuvez_VectorArray_zeros(0)), e2(Vevuvez_VectorArray_zeros(0));
  V3 ecr(Vevuvez_VectorArray_cross(e1.get(), e2.get()));
  ASSERT_NE(ecr, nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_len(ecr.get()), 0u);

  V3 m = Make({-5, 0.5f, 9});
  // The lower bounds are (-1, 0, 2) and the upper ones (1, 1, 1). In z the lower bound exceeds the
  // upper, and 9 comes out as 1, so the upper bound is applied last.
  V3 ab(Vevuvez_VectorArray_abs(m.get())), cl(Vevuvez_VectorArray_clamp(m.get(), -1, 0, 2, 1, 1, 1));
  EXPECT_EQ(ReadXyz(ab.get()), (std::vector<float>{5, 0.5f, 9}));
  EXPECT_EQ(ReadXyz(cl.get()), (std::vector<float>{-1, 0.5f, 1}));
}

TEST(VectorArrayExports, FilterGatherScatter) {
  V3 line = Make({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0});
  // The distances from the origin are 0, 1, 2 and 3. Both ends of the range count, so 1 to 2
  // selects indices 1 and 2, and the next call shows that swapped bounds mean the same range.
  I f12(Vevuvez_VectorArray_distance_filter(line.get(), 0, 0, 0, 1, 2));
  I f21(Vevuvez_VectorArray_distance_filter(line.get(), 0, 0, 0, 2, 1));
  EXPECT_EQ(ReadInts(f12.get()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ReadInts(f21.get()), ReadInts(f12.get()));
  // No distance is negative, so nothing matches; the result is still a live, empty array.
  I none(Vevuvez_VectorArray_distance_filter(line.get(), 0, 0, 0, -2, -1));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Vevuvez_IntArray_len(none.get()), 0u);

  I idx = MakeInts({3, 0});
  // The output follows the order of the indices, not of the source: element 3 first, then element
  // 0.
  V3 g(Vevuvez_VectorArray_gather(line.get(), idx.get()));
  EXPECT_EQ(ReadXyz(g.get()), (std::vector<float>{3, 0, 0, 0, 0, 0}));
  I past = MakeInts({4});
  // One index past the end makes the whole gather fail.
  EXPECT_EQ(Vevuvez_VectorArray_gather(line.get(), past.get()), nullptr);

  V3 src = Make({7, 7, 7, 8, 8, 8, 9, 9, 9});
  I sidx = MakeInts({-1, 4, 2});
  // Unlike gather, scatter skips indices out of range and still returns 1. Of -1, 4 and 2 only the
  // last is valid, so element 2 takes the third source value.
  ASSERT_EQ(Vevuvez_VectorArray_scatter(line.get(), sidx.get(), src.get()), 1);
  EXPECT_EQ(ReadXyz(line.get()), (std::vector<float>{0, 0, 0, 1, 0, 0, 9, 9, 9, 3, 0, 0}));
  // Two indices for three source elements: the lengths must match, or nothing is scattered and the
  // call returns 0.
  EXPECT_EQ(Vevuvez_VectorArray_scatter(line.get(), idx.get(), src.get()), 0);
}

TEST(VectorArrayExports, RandomAndNoise) {
  // The three arrays share seed 5 and the ranges of their common components, so element i must
  // agree in x and y across all of them, and in z between the 3- and 4-component ones.
  V3 r(Vevuvez_VectorArray_random(100, -1, -2, -3, 1, 2, 3, 5));
  V4 r4(Vevuvez_Vector4Array_random(100, -1, -2, -3, 0, 1, 2, 3, 1, 5));
  V2 r2(Vevuvez_Vector2Array_random(100, -1, -2, 1, 2, 5));
  for (uint64_t i = 0; i < 100; ++i) {
    float x, y, z, w, x2, y2, x4, y4, z4;
    ASSERT_EQ(Vevuvez_VectorArray_get(r.get(), i, &x, &y, &z), 1);
    ASSERT_EQ(Vevuvez_Vector4Array_get(r4.get(), i, &x4, &y4, &z4, &w), 1);
    ASSERT_EQ(Vevuvez_Vector2Array_get(r2.get(), i, &x2, &y2), 1);
    // The ranges are half open: the lower bound may occur, the upper one may not.
    EXPECT_TRUE(x >= -1 && x < 1 && y >= -2 && y < 2 && z >= -3 && z < 3);
    EXPECT_EQ(x, x4);
    EXPECT_EQ(y, y4);
    EXPECT_EQ(z, z4);
    EXPECT_EQ(x, x2);
    EXPECT_EQ(y, y2);
  }
  V3 n1(Vevuvez_VectorArray_noise(r.get(), 4, 1, 1.0f, 2.0f, 2, 0.0f));
  V3 n2(Vevuvez_VectorArray_noise(r.get(), 4, 1, 1.0f, 2.0f, 2, 0.0f));
  ASSERT_NE(n1, nullptr);
  EXPECT_EQ(Vevuvez_VectorArray_len(n1.get()), 100u);
  // Noise depends only on its inputs and parameters, so two identical calls have to match exactly.
  EXPECT_EQ(ReadXyz(n1.get()), ReadXyz(n2.get()));
}

TEST(Vector24Exports, CreationAccessAndBuffers) {
  V2 z2(Vevuvez_Vector2Array_zeros(3)), o2(Vevuvez_Vector2Array_ones(2)), f2(Vevuvez_Vector2Array_fill(4, 5, 2));
  V4 z4(Vevuvez_Vector4Array_zeros(3)), o4(Vevuvez_Vector4Array_ones(2)), f4(Vevuvez_Vector4Array_fill(1, 2, 3, 4, 2));
  EXPECT_EQ(Vevuvez_Vector2Array_len(z2.get()), 3u);
  EXPECT_EQ(Vevuvez_Vector4Array_len(o4.get()), 2u);
  float x = 0, y = 0, z = 0, w = 0;
  ASSERT_EQ(Vevuvez_Vector4Array_get(f4.get(), 1, &x, &y, &z, &w), 1);
  EXPECT_EQ(w, 4.0f);
  ASSERT_EQ(Vevuvez_Vector2Array_get(o2.get(), 1, &x, &y), 1);
  EXPECT_EQ(y, 1.0f);
  // Both filled arrays hold two elements, so index 2 is the first invalid one for the get and for
  // the set below.
  EXPECT_EQ(Vevuvez_Vector2Array_get(f2.get(), 2, &x, &y), 0);
  EXPECT_EQ(Vevuvez_Vector4Array_set(f4.get(), 2, 0, 0, 0, 0), 0);
  ASSERT_EQ(Vevuvez_Vector2Array_set(f2.get(), 1, -1, -2), 1);
  ASSERT_EQ(Vevuvez_Vector2Array_get(f2.get(), 1, nullptr, &y), 1);
  EXPECT_EQ(y, -2.0f);

  const float xyzw[] = {1, 2, 3, 4, 5, 6, 7, 8};
  V4 a(Vevuvez_Vector4Array_from_xyzw(xyzw, 2));
  ASSERT_EQ(Vevuvez_Vector4Array_get(a.get(), 1, &x, &y, &z, &w), 1);
  EXPECT_EQ(x, 5.0f);
  EXPECT_EQ(w, 8.0f);
  EXPECT_EQ(Vevuvez_Vector4Array_from_xyzw(nullptr, 2), nullptr);
  V4 e4(Vevuvez_Vector4Array_from_xyzw(nullptr, 0));
  ASSERT_NE(e4, nullptr);
  EXPECT_EQ(Vevuvez_Vector4Array_len(e4.get()), 0u);
  V2 e2(Vevuvez_Vector2Array_from_xy(nullptr, 0));
  EXPECT_EQ(Vevuvez_Vector2Array_to_zw_soa(e2.get(), nullptr, nullptr, 0), 1);
  EXPECT_EQ(Vevuvez_Vector4Array_to_zw_soa(e4.get(), nullptr, nullptr, nullptr, nullptr, 0), 1);

  float bx[2], by[2], bz[2], bw[2];
  EXPECT_EQ(Vevuvez_Vector4Array_to_zw_soa(a.get(), bx, by, bz, bw, 1), 0);
  ASSERT_EQ(Vevuvez_Vector4Array_to_zw_soa(a.get(), bx, by, bz, bw, 2), 1);
  V4 b(Vevuvez_Vector4Array_from_zw_soa(bx, by, bz, bw, 2));
  // Going through separate component buffers and back must keep each value, which equal hashes
  // show without reading the elements one by one.
  EXPECT_EQ(Vevuvez_Vector4Array_hash(a.get()), Vevuvez_Vector4Array_hash(b.get()));
  const float xy[] = {1, 2, 3, 4};
  V2 p(Vevuvez_Vector2Array_from_xy(xy, 2));
  ASSERT_EQ(Vevuvez_Vector2Array_to_zw_soa(p.get(), bx, by, 2), 1);
  V2 q(Vevuvez_Vector2Array_from_zw_soa(bx, by, 2));
  EXPECT_EQ(Vevuvez_Vector2Array_hash(p.get()), Vevuvez_Vector2Array_hash(q.get()));
  EXPECT_NE(Vevuvez_Vector2Array_hash(p.get()), Vevuvez_Vector2Array_hash(f2.get()));
}

// The 2- and 4-component bounds follow the 3-component ones: each
// component's least and greatest value that is not NaN (an infinity
// counts), +-inf where it holds no number. Brute force over elements drawn
// with a fixed seed, components mixed or of NaN alone (or NaN and one
// infinity), at sizes that take the serial and the pooled scans.
TEST(Vector24Exports, BoundsSkipNaNAndGiveInfinitiesWhereNoNumberIs) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // A fixed seed makes the same values on each run, so a failing size and draw can be repeated.
  std::mt19937 rng(20270103);
  for (const uint64_t n : {1ull, 5ull, 1000ull, 50001ull}) {
    for (int draw = 0; draw < 6; ++draw) {
      SCOPED_TRACE(::testing::Message() << n << " elements, draw " << draw);
      std::vector<float> v(4 * n);
      float want_lo[4], want_hi[4];
      for (int k = 0; k < 4; ++k) {
        const uint32_t kind = rng() % 4;  // mixed, NaN, NaN and +inf, NaN and -inf
        // Starting values that the first number replaces. If the component holds only NaN they
        // stay, and are then exactly the expected result of +inf and -inf.
        float lo = inf, hi = -inf;
        for (uint64_t i = 0; i < n; ++i) {
          const uint32_t r = rng() % 8;
          float x = nan;
          // Numbers are quarters from -100 to 100, which floats hold exactly, so the results can
          // be compared for equality. NaN and either infinity come up one time in eight each.
          if (kind == 0) x = r == 0 ? nan : r == 1 ? inf : r == 2 ? -inf : float(int(rng() % 801) - 400) / 4;
          if (kind == 2 && r < 2) x = inf;
          if (kind == 3 && r < 2) x = -inf;
          v[4 * i + k] = x;
          // Skipped before the comparisons, since NaN compares false with everything and std::min
          // and std::max would depend on argument order.
          if (std::isnan(x)) continue;
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
        want_lo[k] = lo, want_hi[k] = hi;
      }
      V4 quads(Vevuvez_Vector4Array_from_xyzw(v.data(), n));
      float lo[4], hi[4];
      ASSERT_EQ(Vevuvez_Vector4Array_bounds(quads.get(), &lo[0], &lo[1], &lo[2], &lo[3], &hi[0], &hi[1], &hi[2], &hi[3]),
                1);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lo[k], want_lo[k]) << "component " << k;
        EXPECT_EQ(hi[k], want_hi[k]) << "component " << k;
      }
      // The pairs: the first two components of the same draw.
      std::vector<float> xy(2 * n);
      // Takes x and y out of each group of four, so the expected bounds of components 0 and 1
      // serve the pairs too.
      for (uint64_t i = 0; i < n; ++i) xy[2 * i] = v[4 * i], xy[2 * i + 1] = v[4 * i + 1];
      V2 pairs(Vevuvez_Vector2Array_from_xy(xy.data(), n));
      ASSERT_EQ(Vevuvez_Vector2Array_bounds(pairs.get(), &lo[0], &lo[1], &hi[0], &hi[1]), 1);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(lo[k], want_lo[k]) << "pair component " << k;
        EXPECT_EQ(hi[k], want_hi[k]) << "pair component " << k;
      }
    }
  }
}

TEST(Vector24Exports, Measures) {
  const float one[] = {2, -1};
  V2 s(Vevuvez_Vector2Array_from_xy(one, 1));
  float a = 0, b = 0, c = 0, d = 0;
  // With a single element the minimum and the maximum are that same element.
  ASSERT_EQ(Vevuvez_Vector2Array_bounds(s.get(), &a, &b, &c, &d), 1);
  EXPECT_EQ(a, 2.0f);
  EXPECT_EQ(b, -1.0f);
  EXPECT_EQ(c, 2.0f);
  EXPECT_EQ(d, -1.0f);
  V2 e(Vevuvez_Vector2Array_zeros(0));
  // Marks a again, because the call above has overwritten it; both failing calls must leave it at
  // 9.
  a = 9;
  EXPECT_EQ(Vevuvez_Vector2Array_bounds(e.get(), &a, &b, &c, &d), 0);
  EXPECT_EQ(Vevuvez_Vector2Array_mean(e.get(), &a, &b), 0);
  EXPECT_EQ(a, 9.0f);

  const float quad[] = {1, -2, 3, -4, 3, 2, 1, 0};
  V4 q(Vevuvez_Vector4Array_from_xyzw(quad, 2));
  float m[4], lo[4], hi[4];
  ASSERT_EQ(Vevuvez_Vector4Array_mean(q.get(), &m[0], &m[1], &m[2], &m[3]), 1);
  // The means of the first and last component: (1 + 3) / 2 = 2 and (-4 + 0) / 2 = -2.
  EXPECT_EQ(m[0], 2.0f);
  EXPECT_EQ(m[3], -2.0f);
  ASSERT_EQ(Vevuvez_Vector4Array_bounds(q.get(), &lo[0], &lo[1], &lo[2], &lo[3], &hi[0], &hi[1], &hi[2], &hi[3]), 1);
  EXPECT_EQ(lo[1], -2.0f);
  EXPECT_EQ(hi[1], 2.0f);
  EXPECT_EQ(hi[3], 0.0f);

  V4 ab(Vevuvez_Vector4Array_abs(q.get()));
  ASSERT_EQ(Vevuvez_Vector4Array_get(ab.get(), 0, &a, &b, &c, &d), 1);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(d, 4.0f);

  const float v2[] = {0, 0, 3, 4};
  // The temporary owner lives until the end of the full expression, so its pointer stays valid
  // during the call and the input is released right after it.
  V2 n2(Vevuvez_Vector2Array_normalize(V2(Vevuvez_Vector2Array_from_xy(v2, 2)).get()));
  ASSERT_EQ(Vevuvez_Vector2Array_get(n2.get(), 0, &a, &b), 1);
  // A zero pair also falls back to the y axis, here (0, 1).
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 1.0f);
  ASSERT_EQ(Vevuvez_Vector2Array_get(n2.get(), 1, &a, &b), 1);
  EXPECT_NEAR(a, 0.6f, 1e-6f);
  EXPECT_NEAR(b, 0.8f, 1e-6f);
  const float v4[] = {0, 0, 0, 0, 1, 1, 1, 1};
  V4 n4(Vevuvez_Vector4Array_normalize(V4(Vevuvez_Vector4Array_from_xyzw(v4, 2)).get()));
  ASSERT_EQ(Vevuvez_Vector4Array_get(n4.get(), 0, &a, &b, &c, &d), 1);
  EXPECT_EQ(b, 1.0f);
  // With b at 1 the other three must be 0, so the zero vector became (0, 1, 0, 0).
  EXPECT_EQ(a + c + d, 0.0f);
  ASSERT_EQ(Vevuvez_Vector4Array_get(n4.get(), 1, &a, &b, &c, &d), 1);
  // Four ones have length 2, so each component becomes 0.5.
  EXPECT_NEAR(d, 0.5f, 1e-6f);
}

TEST(Vector24Exports, GatherScatter) {
  const float quad[] = {1, 2, 3, 4, 5, 6, 7, 8};
  V4 q(Vevuvez_Vector4Array_from_xyzw(quad, 2));
  I neg = MakeInts({-1});
  // A negative index is refused like one past the end.
  EXPECT_EQ(Vevuvez_Vector4Array_gather(q.get(), neg.get()), nullptr);
  // Repeated indices are allowed in a gather, so three elements come out of an array of two.
  I one = MakeInts({1, 1, 0});
  V4 g(Vevuvez_Vector4Array_gather(q.get(), one.get()));
  EXPECT_EQ(Vevuvez_Vector4Array_len(g.get()), 3u);
  const float src[] = {9, 9, 9, 9};
  V4 s(Vevuvez_Vector4Array_from_xyzw(src, 1));
  // The only index is out of range, so the call succeeds without writing; the hash is compared
  // with a fresh array of the original values.
  ASSERT_EQ(Vevuvez_Vector4Array_scatter(q.get(), neg.get(), s.get()), 1);
  EXPECT_EQ(Vevuvez_Vector4Array_hash(q.get()),
            Vevuvez_Vector4Array_hash(V4(Vevuvez_Vector4Array_from_xyzw(quad, 2)).get()));
  // Three indices against one source element fail on length, even though all the indices are
  // valid.
  EXPECT_EQ(Vevuvez_Vector4Array_scatter(q.get(), one.get(), s.get()), 0);

  const float xy[] = {1, 2, 3, 4};
  V2 p(Vevuvez_Vector2Array_from_xy(xy, 2));
  V2 g2(Vevuvez_Vector2Array_gather(p.get(), one.get()));
  float a, b;
  ASSERT_EQ(Vevuvez_Vector2Array_get(g2.get(), 2, &a, &b), 1);
  // The third index is 0, so the last gathered pair is the first source pair (1, 2).
  EXPECT_EQ(a, 1.0f);
  const float one_xy[] = {5, 6};
  V2 s2(Vevuvez_Vector2Array_from_xy(one_xy, 1));
  I zero = MakeInts({0});
  // Index 0 is in range, so the pair (1, 2) is replaced by (5, 6).
  ASSERT_EQ(Vevuvez_Vector2Array_scatter(p.get(), zero.get(), s2.get()), 1);
  ASSERT_EQ(Vevuvez_Vector2Array_get(p.get(), 0, &a, &b), 1);
  EXPECT_EQ(b, 6.0f);
}

}  // namespace
