// Colour channel, colour maps and the scalar fields behind the colour-by
// operations: per-point conversion, map normalisation, height, position,
// normal, slope, noise and proximity, and worker-count independence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Copies the values, because the tests reuse one FloatArray for several calls and each call
// replaces its contents.
std::vector<float> Values(const FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); }

std::vector<Vec3> Colors(const Geometry* g) {
  std::vector<Vec3> c;
  for (uint64_t i = 0; i < g->colors.count; ++i)
    c.push_back({g->colors.x.data[i], g->colors.y.data[i], g->colors.z.data[i]});
  return c;
}

// EXPECT_FLOAT_EQ allows 4 units in the last place, enough for rounding but not for a wrong
// average or map step. The label tells which check failed, as the helper's own line number is the
// same for all callers.
void Expect_same_color(Vec3 a, Vec3 b, const char* what) {
  EXPECT_FLOAT_EQ(a.x, b.x) << what;
  EXPECT_FLOAT_EQ(a.y, b.y) << what;
  EXPECT_FLOAT_EQ(a.z, b.z) << what;
}

// A line of three points with one triangle, so point colours are free.
void Three_points(Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

// The six corners use points 0, 1, 2, 2, 1, 3 in that order. Point 1 averages corner 1 (black) and
// corner 4 (green) to {0, 0.5, 0}; point 4 has no corner, so there is nothing to average and it
// must become white instead of a division by zero.
TEST(colorize_Channel, CornerColoursAverageAndUnusedPointsTurnWhite) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {2, 1, 3}});
  ASSERT_TRUE(VectorArray_resize(&m->colors, 6));
  const Vec3 corner[6] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  for (int c = 0; c < 6; ++c) VectorArray_set(&m->colors, c, corner[c]);
  m->has_colors = 1;
  ASSERT_EQ(MeshOps_ensure_point_colors(m.get(), 5), 1);
  const std::vector<Vec3> got = Colors(m.get());
  ASSERT_EQ(got.size(), 5u);
  Expect_same_color(got[0], {1, 0, 0}, "point 0");
  Expect_same_color(got[1], {0, 0.5f, 0}, "point 1: corners 1 and 4");
  Expect_same_color(got[2], {0, 0, 0.5f}, "point 2: corners 2 and 3");
  Expect_same_color(got[4], {1, 1, 1}, "unused point");
}

TEST(colorize_Map, NormalisesOverTheValuesAndReversesWithTheOutputRange) {
  // Paints a fresh mesh on each call, so no colour is carried from one case to the next.
  auto paint = [](std::vector<float> v, ColorMapOptions o) {
    Mesh m;
    Three_points(m.get());
    FloatArray s{};
    EXPECT_TRUE(PodArray_from_buffer(AsPod(&s), v.data(), v.size()));
    MeshOps_colorize_scalars(m.get(), &s, &o, nullptr);
    PodArray_free(AsPod(&s));
    return Colors(m.get());
  };
  const ColorMapOptions plain{5, 0, 0, 1, 0, 1, 0};
  const std::vector<Vec3> spread = paint({0.0f, 0.5f, 1.0f}, plain);
  // The middle value maps to (0.4 - 0.2) / (0.6 - 0.2) = 0.5, the same place as 0.5 in the first
  // set. The map therefore sees positions within the values' own span, not the raw values.
  const std::vector<Vec3> narrow = paint({0.2f, 0.4f, 0.6f}, plain);
  for (int i = 0; i < 3; ++i) Expect_same_color(spread[i], narrow[i], "normalised");
  ColorMapOptions reversed = plain;
  // With the output range swapped, the lowest value lands at 1 and the highest at 0, so the end
  // colours trade places with those of the plain run.
  reversed.out_min = 1, reversed.out_max = 0;
  const std::vector<Vec3> back = paint({0.0f, 0.5f, 1.0f}, reversed);
  Expect_same_color(back[0], spread[2], "reversed low");
  Expect_same_color(back[2], spread[0], "reversed high");
  // Input range (0, 0): every t is 0, so every point takes the same colour.
  ColorMapOptions flat = plain;
  flat.in_max = 0;
  const std::vector<Vec3> same = paint({0.0f, 0.5f, 1.0f}, flat);
  Expect_same_color(same[0], same[2], "flat input range");
}

TEST(colorize_Map, WrongLengthChangesNothingAndSelectionKeepsOthers) {
  Mesh m;
  Three_points(m.get());
  FloatArray s{};
  // Two values for three points: the call must reject the array before it creates a colour
  // channel, so has_colors stays 0.
  ASSERT_TRUE(FloatArray_zeros(&s, 2));
  MeshOps_colorize_scalars(m.get(), &s, nullptr, nullptr);
  EXPECT_EQ(m->has_colors, 0u);
  ASSERT_TRUE(FloatArray_zeros(&s, 3));
  s.data[1] = 1.0f;
  IntArray sel{};
  // Index 10 lies past the three points and must be skipped. Point 1 alone is painted, and the new
  // channel leaves the other two white.
  const int32_t ids[] = {1, 10};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&sel), ids, 2));
  MeshOps_colorize_scalars(m.get(), &s, nullptr, &sel);
  const std::vector<Vec3> got = Colors(m.get());
  ASSERT_EQ(got.size(), 3u);
  Expect_same_color(got[0], {1, 1, 1}, "unlisted stays white");
  Expect_same_color(got[2], {1, 1, 1}, "unlisted stays white");
  EXPECT_FALSE(got[1].x == 1 && got[1].y == 1 && got[1].z == 1);
  PodArray_free(AsPod(&s));
  PodArray_free(AsPod(&sel));
}

// A mesh without colours reads as white, so every point has the same luminance. A span of zero
// normalises to 0 rather than dividing by it, so the result must equal a map of all-zero scalars,
// which the reference mesh provides.
TEST(colorize_Map, WhiteMeshMapsToTheLowEnd) {
  Mesh m;
  Three_points(m.get());
  MeshOps_apply_colormap(m.get(), 5, 0, 0, 0, 1, 0, 1, 1, nullptr);
  const std::vector<Vec3> got = Colors(m.get());
  ASSERT_EQ(got.size(), 3u);
  Mesh ref;
  Three_points(ref.get());
  FloatArray zero{};
  ASSERT_TRUE(FloatArray_zeros(&zero, 3));
  const ColorMapOptions o{5, 0, 0, 1, 0, 1, 1};
  MeshOps_colorize_scalars(ref.get(), &zero, &o, nullptr);
  Expect_same_color(got[0], Colors(ref.get())[0], "constant luminance");
  Expect_same_color(got[0], got[2], "constant luminance");
  PodArray_free(AsPod(&zero));
}

// Mode 0 takes the unit vector to 0.5 x n + 0.5 and mode 1 takes absolute values. A zero vector
// has no direction and is read as +y, giving {0.5, 1, 0.5} in mode 0. The length 2 of the other
// vector shows the scaling to unit length: without it, blue would be -0.5 instead of 0.
TEST(colorize_Vectors, ZeroVectorReadsAsUp) {
  Mesh m;
  Three_points(m.get());
  VectorArray d;
  VectorArray_init(&d);
  ASSERT_TRUE(VectorArray_resize_fill(&d, 3, Vec3{0, 0, 0}));
  VectorArray_set(&d, 1, Vec3{0, 0, -2});
  MeshOps_colorize_vectors(m.get(), &d, 0, nullptr);
  Expect_same_color(Colors(m.get())[0], {0.5f, 1, 0.5f}, "mode 0");
  Expect_same_color(Colors(m.get())[1], {0.5f, 0.5f, 0}, "mode 0, -z");
  MeshOps_colorize_vectors(m.get(), &d, 1, nullptr);
  Expect_same_color(Colors(m.get())[0], {0, 1, 0}, "mode 1");
  Expect_same_color(Colors(m.get())[1], {0, 0, 1}, "mode 1, -z");
  VectorArray_free(&d);
}

// A tilted quad: points at heights 0..3 along y, normals +z.
TEST(colorize_Fields, HeightPositionNormalSlope) {
  // The y coordinates are 0, 1, 3, 2 in point order, which is why that sequence returns in the
  // expected values below.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 1, 0}, {2, 3, 0}, {0, 2, 0}}, {{0, 1, 2, 3}});
  FloatArray f{};
  // The options give a direction and then a flag that rescales the result to 0..1.
  struct HeightCase {
    HeightOptions o;
    std::vector<float> want;
  };
  // In the second row the heights 0, 1, 3, 2 are divided by their span of 3. In the last row all
  // heights are equal, so the span is zero and the result must be 0, not NaN.
  const HeightCase heights[] = {
      {{{0, 0, 0}, 0}, {0, 1, 3, 2}},  // zero direction measures along +y
      {{{0, 5, 0}, 1}, {0, 1.0f / 3, 1, 2.0f / 3}},
      {{{1, 0, 0}, 0}, {0, 2, 2, 0}},
      {{{0, 0, 1}, 1}, {0, 0, 0, 0}},  // flat along z normalises to 0
  };
  for (const HeightCase& c : heights) {
    MeshOps_height(&f, m.get(), &c.o);
    const std::vector<float> got = Values(f);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << i;
  }
  // The centre is point 1 itself, so its distance is 0, and point 2 at {2, 3, 0} is 2 away.
  const float centre[3] = {2, 1, 0};
  MeshOps_position_field(&f, m.get(), 1, 0, centre);
  EXPECT_NEAR(Values(f)[1], 0.0f, 1e-7f);
  EXPECT_NEAR(Values(f)[2], 2.0f, 1e-6f);
  // This mode returns the plain y coordinate: the centre is passed but must not shift the values.
  MeshOps_position_field(&f, m.get(), 0, 1, centre);
  EXPECT_EQ(Values(f), (std::vector<float>{0, 1, 3, 2}));
  const float up[3] = {0, 0, 3};
  MeshOps_normal_field(&f, m.get(), 0, 2, up);
  for (float v : Values(f)) EXPECT_NEAR(v, 1.0f, 1e-6f);
  // The length of this direction is the square root of 2, so a dot product with the +z normal that
  // skipped the scaling would give 1. Scaled, it gives 1 / sqrt(2), about 0.707, in both the
  // normal and the slope field.
  const float side[3] = {1, 0, 1};
  MeshOps_normal_field(&f, m.get(), 1, 0, side);
  for (float v : Values(f)) EXPECT_NEAR(v, std::sqrt(0.5f), 1e-6f);
  MeshOps_slope_field(&f, m.get(), side);
  for (float v : Values(f)) EXPECT_NEAR(v, std::sqrt(0.5f), 1e-6f);
  // A stored zero normal has slope 0.
  ASSERT_TRUE(VectorArray_resize_fill(&m->normals, 4, Vec3{0, 0, 1}));
  // Point 2 loses its normal while its neighbours keep +z, so the 0 in the result can come from
  // the zero normal and nothing else.
  VectorArray_set(&m->normals, 2, Vec3{0, 0, 0});
  m->has_normals = 1;
  MeshOps_slope_field(&f, m.get(), up);
  EXPECT_EQ(Values(f), (std::vector<float>{1, 1, 0, 1}));
  PodArray_free(AsPod(&f));
}

// The amplitude enters as a factor two times, so raising it from 1 to 2 multiplies each value by 2
// x 2 = 4. Code that tunes the amplitude has to expect this square.
TEST(colorize_Noise, AmplitudeAppliesTwice) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 8, 12, 1.5f);
  FloatArray one{}, two{};
  NoiseFieldOptions o{2, 7, 1.3f, 1.0f, 3, 0.0f, 0};
  MeshOps_noise_field(&one, m.get(), &o);
  o.amplitude = 2.0f;
  MeshOps_noise_field(&two, m.get(), &o);
  ASSERT_EQ(one.count, Geometry_point_count(m.get()));
  ASSERT_EQ(two.count, one.count);
  float largest = 0;
  for (uint64_t i = 0; i < one.count; ++i) {
    EXPECT_NEAR(two.data[i], 4.0f * one.data[i], 1e-5f) << i;
    largest = std::max(largest, std::fabs(one.data[i]));
  }
  // If the noise were 0 everywhere, the comparison 4 x 0 = 0 would pass without testing anything.
  EXPECT_GT(largest, 0.01f);
  PodArray_free(AsPod(&one));
  PodArray_free(AsPod(&two));
}

// Points lie 1 apart on a line and the radius is 2 with a linear falloff. The seed, point 3, reads
// 1; its neighbours read 1 - 1/2 = 0.5; points 2 away read 0. The second 3 must not add to the
// first, and 99 is outside the mesh.
TEST(colorize_Proximity, RepeatedAndOutOfRangeSeedsCountOnce) {
  Mesh m;
  std::vector<Vec3> pts;
  for (int i = 0; i < 10; ++i) pts.push_back({static_cast<float>(i), 0, 0});
  Mesh_set(m.get(), pts, {});
  IntArray seeds{};
  const int32_t ids[] = {3, 3, 99};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&seeds), ids, 3));
  FloatArray f{};
  const ProximityOptions o{2.0f, 0, 0.5f, 0, 0.0f};
  MeshOps_proximity(&f, m.get(), &seeds, &o);
  const std::vector<float> want = {0, 0, 0.5f, 1, 0.5f, 0, 0, 0, 0, 0};
  const std::vector<float> got = Values(f);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
  // With no seeds the field must still have one value per point, all 0. Changing the count alone
  // leaves the buffer in place for the free at the end.
  seeds.count = 0;
  MeshOps_proximity(&f, m.get(), &seeds, &o);
  EXPECT_EQ(Values(f), std::vector<float>(10, 0.0f));
  PodArray_free(AsPod(&f));
  PodArray_free(AsPod(&seeds));
}

// The first cube owns points 0 to 7 and the second points 8 to 15; the single seed is point 0. The
// radius of 10 covers both cubes, so the zeros on the second one come from the shell limit and not
// from distance.
TEST(colorize_Proximity, PerShellLeavesAnUnseededCubeAtZero) {
  TriMesh a = TriMesh_cube(0, 1);
  a.append(TriMesh_cube(1.5f, 2.5f));
  Mesh m;
  Mesh_set(m.get(), a);
  IntArray seeds{};
  const int32_t ids[] = {0};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&seeds), ids, 1));
  FloatArray f{};
  ProximityOptions o{10.0f, 0, 0.5f, 1, 0.0f};
  MeshOps_proximity(&f, m.get(), &seeds, &o);
  ASSERT_EQ(f.count, 16u);
  EXPECT_EQ(f.data[0], 1.0f);
  // No corner is farther than sqrt(3), about 1.73, from the seed, so linear falloff leaves at
  // least 0.82.
  for (int i = 1; i < 8; ++i) EXPECT_GT(f.data[i], 0.0f) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(f.data[i], 0.0f) << i;
  o.per_shell = 0;  // globally the near cube is reached too
  MeshOps_proximity(&f, m.get(), &seeds, &o);
  EXPECT_GT(f.data[8], 0.0f);
  PodArray_free(AsPod(&f));
  PodArray_free(AsPod(&seeds));
}

std::vector<float> Spots(Geometry* g, NoisepointsFieldOptions o) {
  FloatArray f{};
  MeshOps_noisepoints_field(&f, g, &o);
  std::vector<float> v = Values(f);
  PodArray_free(AsPod(&f));
  return v;
}

TEST(colorize_Spots, SpotsFallOffAroundSamplesAndRunSideBySide) {
  Mesh m;
  Mesh_grid(m.get(), 40, 40, true);
  const NoisepointsFieldOptions o{6.0f, 0.5f, 0, 3, 0, 0.5f, 0.0f, 0.0f};
  const std::vector<float> v = Spots(m.get(), o);
  ASSERT_EQ(v.size(), Geometry_point_count(m.get()));
  // The starting values are the opposite ends of 0..1, so the first value in that range replaces
  // them.
  float lo = 1, hi = 0;
  for (float x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  EXPECT_GE(lo, 0.0f);
  EXPECT_GT(hi, 0.6f);  // points close to a sample
  EXPECT_LT(lo, 0.3f);  // points between samples
  NoisepointsFieldOptions one = o;
  one.spot_scale = 1.0f;
  EXPECT_EQ(Spots(m.get(), one), v);  // spot scale 0 reads as 1
  // Two colourings at once share only the sampler's profile.
  std::vector<float> a, b;
  // Each thread writes its own vector, and both are joined before either is read. Equality with
  // the earlier single run shows that the two calls do not disturb each other's samples.
  std::thread t1([&] { a = Spots(m.get(), o); });
  std::thread t2([&] { b = Spots(m.get(), o); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, v);
  EXPECT_EQ(b, v);
}

// Every field at one worker and on the whole pool, bit for bit.
TEST(colorize_Fields, WorkerCountDoesNotChangeAnyField) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 90, 120, 2.0f);
  // Guards the size of the sphere: on a small mesh the work might not be split at all, and both
  // runs would take the same path.
  ASSERT_GT(Geometry_point_count(m.get()), 8192u);
  IntArray seeds{};
  const int32_t ids[] = {5, 900, 7000};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&seeds), ids, 3));
  // The order of the pushes is the key to a failure message, which prints the index k: 0 height, 1
  // slope, 2 noise, 3 and 4 proximity without and with the shell limit, 5 occlusion, 6 spots, 7
  // curvature, 8 and 9 thickness, 10 to 12 the x, y and z of the bent normals. Keep it in step
  // when adding a field.
  auto all = [&] {
    std::vector<std::vector<float>> r;
    FloatArray f{};
    const HeightOptions h{{0.3f, 1, 0.2f}, 1};
    MeshOps_height(&f, m.get(), &h);
    r.push_back(Values(f));
    const float d[3] = {0.2f, 0.9f, 0.1f};
    MeshOps_slope_field(&f, m.get(), d);
    r.push_back(Values(f));
    const NoiseFieldOptions nz{2, 3, 2.0f, 1.0f, 2, 0.1f, 0};
    MeshOps_noise_field(&f, m.get(), &nz);
    r.push_back(Values(f));
    for (int32_t shell : {0, 1}) {
      const ProximityOptions p{0.8f, 2, 0.3f, shell, 0.0f};
      MeshOps_proximity(&f, m.get(), &seeds, &p);
      r.push_back(Values(f));
    }
    const AmbientOcclusionOptions ao{16, 0.0f, 0.0f, 4, 0};
    MeshOps_ambient_occlusion(&f, m.get(), &ao);
    r.push_back(Values(f));
    const NoisepointsFieldOptions sp{0.3f, 0.5f, 0, 5, 1, 0.5f, 1.0f, 0.0f};
    MeshOps_noisepoints_field(&f, m.get(), &sp);
    r.push_back(Values(f));
    const CurvatureOptions cv{1.0f, 0, 0, 2, 3, 0.0f, 0.3f, 0};
    MeshOps_curvature(&f, m.get(), &cv);
    r.push_back(Values(f));
    const ThicknessOptions th{0.0f, 0.0f, 4, 20.0f, 2, 1.0f, 1, 0};
    MeshOps_thickness(&f, m.get(), &th);
    r.push_back(Values(f));
    // One sample and no cone angle, so straight rays are covered as well as the four-ray cone
    // above.
    const ThicknessOptions straight{0.0f, 0.0f, 1, 0.0f, 2, 1.0f, 1, 0};
    MeshOps_thickness(&f, m.get(), &straight);
    r.push_back(Values(f));
    VectorArray bent;
    VectorArray_init(&bent);
    const BentNormalOptions bo{12, 0.0f, 0.0f, 3};
    MeshOps_bent_normals(&bent, m.get(), &bo);
    // The vectors are stored as three separate arrays, so each component is compared as a field of
    // its own.
    for (const FloatArray* c : {&bent.x, &bent.y, &bent.z}) r.push_back(Values(*c));
    VectorArray_free(&bent);
    PodArray_free(AsPod(&f));
    return r;
  };
  const auto pool = all();
  // Serial mode is switched back before the ASSERT below, which could otherwise end the test and
  // leave it on for the tests that follow.
  const int32_t prev = Parallel_set_serial(1);
  const auto serial = all();
  Parallel_set_serial(prev);
  ASSERT_EQ(pool.size(), serial.size());
  for (size_t k = 0; k < pool.size(); ++k) {
    // An empty field would compare equal to anything over zero bytes, so it counts as a failure.
    EXPECT_FALSE(pool[k].empty()) << k;
    EXPECT_EQ(0, std::memcmp(pool[k].data(), serial[k].data(), pool[k].size() * 4)) << k;
  }
  PodArray_free(AsPod(&seeds));
}

}  // namespace
}  // namespace brim::test
