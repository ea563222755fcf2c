// Blurring float channels, colours, positions, normals and UVs over the
// point neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "meshops/blur/blur.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Blurs are checked against a slow reference worked out in double precision. Neighbours builds the
// adjacency from the faces and Oracle_round applies one averaging round to it. The results are
// compared with MeshOps_blur_channels, mostly called through Blur1, or with
// MeshOps_blur_attribute. The blurs write in place, so a test copies its start values before the
// call. Where two engine runs should do the same arithmetic, the comparison is exact; against the
// reference it uses a small tolerance. Ints owns a point list for the length of its scope.
struct Ints {
  IntArray a{};
  explicit Ints(const std::vector<int32_t>& v) {
    PodArray_init(AsPod(&a));
    EXPECT_TRUE(PodArray_resize(AsPod(&a), v.size()));
    for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
  }
  ~Ints() { PodArray_free(AsPod(&a)); }
  const IntArray* get() const { return &a; }
};

// Neighbours from the faces, independently of the engine's topology.
std::vector<std::vector<uint32_t>> Neighbours(const Geometry* g) {
  // One list per point, including points that no face uses; those keep an empty list, which
  // Oracle_round relies on to leave them alone.
  std::vector<std::vector<uint32_t>> nb(g->positions.x.count);
  for (const auto& f : Mesh_faces(g)) {
    for (size_t i = 0; i < f.size(); ++i) {
      // The modulo closes the polygon: in a quad, i = 3 pairs f[3] with f[0].
      const uint32_t a = f[i], b = f[(i + 1) % f.size()];
      if (a == b) continue;
      // An edge shared by two faces is met twice. The search keeps each neighbour once, as a
      // duplicate would count double in the mean.
      if (std::find(nb[a].begin(), nb[a].end(), b) == nb[a].end()) nb[a].push_back(b);
      if (std::find(nb[b].begin(), nb[b].end(), a) == nb[b].end()) nb[b].push_back(a);
    }
  }
  return nb;
}

// One round of the blur in double, for the listed points (all when empty).
std::vector<double> Oracle_round(const std::vector<double>& v, const std::vector<std::vector<uint32_t>>& nb,
                                 double s, const std::vector<int32_t>& listed) {
  // Sums read v and results go to out, so each point sees its neighbours as they were before the
  // round. Starting from a copy also lets the skipped points keep their values.
  std::vector<double> out = v;
  for (size_t p = 0; p < v.size(); ++p) {
    // An empty list stands for all points here, the part a null list plays in the calls under
    // test.
    if (!listed.empty() && std::find(listed.begin(), listed.end(), int32_t(p)) == listed.end()) continue;
    // Without neighbours the mean would be 0 / 0.
    if (nb[p].empty()) continue;
    double sum = 0;
    for (uint32_t q : nb[p]) sum += v[q];
    // Moves the value a fraction s of the way to the mean: value 1, mean 3 and s 0.5 give (3 - 1)
    // * 0.5 + 1 = 2.
    out[p] = (sum / nb[p].size() - v[p]) * s + v[p];
  }
  return out;
}

std::vector<float> Random_values(uint64_t n, uint64_t seed) {
  Rng rng(seed);
  std::vector<float> v(n);
  // The range reaches past both ends of 0..1, which gives the clamp something to cut. The same
  // seed and count repeat the same values.
  for (float& x : v) x = rng.uniform(-2.0f, 2.0f);
  return v;
}

// A grid of 4 x 3 quads with one point of its own at the end (no edges).
void Grid_with_loner(Geometry* g) {
  // The 4 x 3 quads share 5 x 4 = 20 points, so the added one is point 20, the last. Tests reach
  // it as back() or by stopping one short of the end.
  PolyMesh grid = PolyMesh_grid(4, 3, 1.0f);
  grid.points.push_back({9, 9, 9});
  Mesh_set(g, grid);
}

// Blurs v in place as a single channel and returns the call's result, 1 on success. v needs one
// value per mesh point, since a differing count is refused. The options read as rounds, strength,
// clamp flag.
int32_t Blur1(Geometry* g, std::vector<float>& v, BlurOptions o, const IntArray* points = nullptr) {
  float* ch[1] = {v.data()};
  return MeshOps_blur_channels(g, ch, 1, v.size(), &o, points);
}

// ------------------------------------------------------------ channels

TEST(blur_Channels, OneRoundAtStrengthOneIsTheNeighboursMean) {
  Mesh m;
  Grid_with_loner(m.get());
  const auto nb = Neighbours(m.get());
  const std::vector<float> start = Random_values(nb.size(), 1);
  struct Case {
    float strength;
    double applied;
  };
  // Strength 4 is expected to act as 1; applied as given, it would throw values far past the mean.
  for (const Case c : {Case{1.0f, 1.0}, Case{0.5f, 0.5}, Case{4.0f, 1.0}}) {
    std::vector<float> v = start;
    ASSERT_EQ(Blur1(m.get(), v, {1, c.strength, 0}), 1);
    const std::vector<double> want = Oracle_round(std::vector<double>(start.begin(), start.end()), nb, c.applied, {});
    for (size_t p = 0; p < v.size(); ++p) EXPECT_NEAR(v[p], want[p], 1e-6) << c.strength << " point " << p;
    EXPECT_EQ(v.back(), start.back()) << "the loner keeps its value";
  }
}

TEST(blur_Channels, ZeroOrNegativeStrengthChangesNothing) {
  Mesh m;
  Grid_with_loner(m.get());
  const std::vector<float> start = Random_values(m->positions.x.count, 2);
  // NaN compares false with everything, so a plain test for s <= 0 would let it through and spread
  // it over the channel.
  for (float s : {0.0f, -0.5f, std::nanf("")}) {
    // The clamp flag is on and the start values leave 0..1, so exact equality also shows that no
    // clamping happens at these strengths. The call still reports success.
    std::vector<float> v = start;
    EXPECT_EQ(Blur1(m.get(), v, {3, s, 1}), 1) << s;
    EXPECT_EQ(v, start) << s;
  }
}

TEST(blur_Channels, TwoRoundsEqualOneRoundTwice) {
  // The odd count ends in the scratch and is copied back; the even one not.
  Mesh m;
  Grid_with_loner(m.get());
  const std::vector<float> start = Random_values(m->positions.x.count, 3);
  for (int32_t rounds : {2, 3}) {
    std::vector<float> at_once = start, stepwise = start;
    ASSERT_EQ(Blur1(m.get(), at_once, {rounds, 0.7f, 0}), 1);
    // Each call goes on from the float results of the one before, just as a round inside a single
    // call does, hence the exact comparison below.
    for (int32_t i = 0; i < rounds; ++i) ASSERT_EQ(Blur1(m.get(), stepwise, {1, 0.7f, 0}), 1);
    EXPECT_EQ(at_once, stepwise) << rounds;
  }
  // Below one round counts as one.
  std::vector<float> zero = start, one = start;
  ASSERT_EQ(Blur1(m.get(), zero, {0, 0.7f, 0}), 1);
  ASSERT_EQ(Blur1(m.get(), one, {1, 0.7f, 0}), 1);
  EXPECT_EQ(zero, one);
}

TEST(blur_Channels, UnlistedPointsKeepTheirValuesButFeedTheirNeighbours) {
  Mesh m;
  Grid_with_loner(m.get());
  const auto nb = Neighbours(m.get());
  const std::vector<float> start = Random_values(nb.size(), 4);
  // Point 12 is listed twice, and -1 and 500 are no points of this mesh. The reference gets the
  // plain list 6, 7, 12, so a repeat must not blur a point twice and bad indices must be skipped.
  const std::vector<int32_t> listed = {6, 7, 12, 12, -1, 500};
  const Ints points(listed);
  std::vector<float> v = start;
  ASSERT_EQ(Blur1(m.get(), v, {2, 1.0f, 0}, points.get()), 1);
  std::vector<double> want(start.begin(), start.end());
  // In the second round a listed point reads first-round values from listed neighbours and start
  // values from the others.
  for (int r = 0; r < 2; ++r) want = Oracle_round(want, nb, 1.0, {6, 7, 12});
  for (size_t p = 0; p < v.size(); ++p) {
    EXPECT_NEAR(v[p], want[p], 1e-6) << p;
    if (p != 6 && p != 7 && p != 12) {
      // Exact, not near: an unlisted point may not pick up even a rounding error.
      EXPECT_EQ(v[p], start[p]) << p;
    }
  }
  // Guards against a blur that does nothing at all.
  EXPECT_NE(v[6], start[6]);
}

TEST(blur_Channels, ClampHoldsResultsInTheUnitRange) {
  Mesh m;
  Grid_with_loner(m.get());
  std::vector<float> v = Random_values(m->positions.x.count, 5);
  ASSERT_EQ(Blur1(m.get(), v, {1, 0.2f, 1}), 1);
  // Stops before the loner, which has no neighbours to blur with; nothing is claimed here about
  // its range.
  for (size_t p = 0; p + 1 < v.size(); ++p) {
    EXPECT_GE(v[p], 0.0f) << p;
    EXPECT_LE(v[p], 1.0f) << p;
  }
}

TEST(blur_Channels, ChannelCountsBlurEachChannelAlike) {
  // Four channels at once equal four blurs of one channel.
  Mesh m;
  Grid_with_loner(m.get());
  const uint64_t n = m->positions.x.count;
  std::vector<std::vector<float>> four, single;
  // A different seed per channel makes swapped or mixed channels show up.
  for (uint64_t c = 0; c < 4; ++c) four.push_back(Random_values(n, 10 + c));
  single = four;
  float* ch[4] = {four[0].data(), four[1].data(), four[2].data(), four[3].data()};
  const BlurOptions o{3, 0.6f, 0};
  ASSERT_EQ(MeshOps_blur_channels(m.get(), ch, 4, n, &o, nullptr), 1);
  for (uint64_t c = 0; c < 4; ++c) {
    ASSERT_EQ(Blur1(m.get(), single[c], o), 1);
    EXPECT_EQ(four[c], single[c]) << c;
  }
}

TEST(blur_Channels, BadInputsFail) {
  Mesh m;
  Grid_with_loner(m.get());
  std::vector<float> v(m->positions.x.count, 1.0f);
  // The null second entry matters only when two channels are asked for; calls with a count of 1
  // see just the valid first one.
  float* ch[2] = {v.data(), nullptr};
  const BlurOptions o{1, 1, 0};
  EXPECT_EQ(MeshOps_blur_channels(nullptr, ch, 1, v.size(), &o, nullptr), 0);
  EXPECT_EQ(MeshOps_blur_channels(m.get(), nullptr, 1, v.size(), &o, nullptr), 0);
  EXPECT_EQ(MeshOps_blur_channels(m.get(), ch, 0, v.size(), &o, nullptr), 0);
  // Five is over the limit of four channels. The count has to be refused before the pointers are
  // read, as ch holds only two.
  EXPECT_EQ(MeshOps_blur_channels(m.get(), ch, 5, v.size(), &o, nullptr), 0);
  EXPECT_EQ(MeshOps_blur_channels(m.get(), ch, 2, v.size(), &o, nullptr), 0);
  EXPECT_EQ(MeshOps_blur_channels(m.get(), ch, 1, 0, &o, nullptr), 0);
  // The value count must equal the point count, so one too few is refused rather than blurred in
  // part.
  EXPECT_EQ(MeshOps_blur_channels(m.get(), ch, 1, v.size() - 1, &o, nullptr), 0);
  // Null options: one round at half strength.
  std::vector<float> a = Random_values(v.size(), 6), b = a;
  float* cha[1] = {a.data()};
  ASSERT_EQ(MeshOps_blur_channels(m.get(), cha, 1, a.size(), nullptr, nullptr), 1);
  ASSERT_EQ(Blur1(m.get(), b, {1, 0.5f, 0}), 1);
  EXPECT_EQ(a, b);
}

TEST(blur_Channels, LargeMeshDoesNotDependOnWorkerCount) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_uv_sphere(200, 300, 1.0));
  const std::vector<float> start = Random_values(m->positions.x.count, 7);
  std::vector<int32_t> listed;
  // With every third point listed, blurred points lie among points that hold their values.
  for (int32_t i = 0; i < int32_t(start.size()); i += 3) listed.push_back(i);
  const Ints points(listed);
  std::vector<float> a = start, b = start;
  ASSERT_EQ(Blur1(m.get(), a, {5, 0.8f, 0}, points.get()), 1);
  // The call returns the earlier setting, which is put back after the serial run so that later
  // tests in the process are not left serial.
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(Blur1(m.get(), b, {5, 0.8f, 0}, points.get()), 1);
  Parallel_set_serial(was);
  // A point's new value depends only on the round before, so splitting the points among workers
  // differently must not change a bit.
  EXPECT_EQ(a, b);
}

TEST(blur_Scratch, ReusedWhileBigEnoughAndLimitedToFourChannels) {
  float* a[4];
  float* b[4];
  ASSERT_EQ(MeshOps_blur_scratch(1000, 3, a), 1);
  EXPECT_EQ(a[3], nullptr);
  EXPECT_EQ(a[1] - a[0], 1000);
  ASSERT_EQ(MeshOps_blur_scratch(500, 2, b), 1);
  // A smaller request gets the same memory back. Pointers from an earlier call therefore alias
  // those of a later one, and their contents last only until the next user writes.
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);  // the stride stays
  EXPECT_EQ(b[2], nullptr);
  ASSERT_EQ(MeshOps_blur_scratch(2000, 4, b), 1);
  EXPECT_EQ(b[1] - b[0], 2000);
  EXPECT_EQ(MeshOps_blur_scratch(10, 0, b), 0);
  EXPECT_EQ(MeshOps_blur_scratch(10, 5, b), 0);
}

// ------------------------------------------------------------ attributes

TEST(blur_Attribute, PositionsMoveTowardsTheirNeighbours) {
  Mesh m;
  Grid_with_loner(m.get());
  const auto nb = Neighbours(m.get());
  // The reference needs x from before the blur, which overwrites the positions.
  std::vector<double> x(m->positions.x.data, m->positions.x.data + m->positions.x.count);
  const BlurOptions o{1, 1.0f, 0};
  ASSERT_EQ(MeshOps_blur_attribute(m.get(), kBlurPositions, &o, nullptr), 1);
  const std::vector<double> want = Oracle_round(x, nb, 1.0, {});
  for (size_t p = 0; p < want.size(); ++p) EXPECT_NEAR(m->positions.x.data[p], want[p], 1e-5) << p;
}

TEST(blur_Attribute, NormalsMustBePerPointAndComeOutUnit) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_uv_sphere(8, 12, 1.0));
  const uint64_t n = m->positions.x.count;
  const BlurOptions o{2, 0.5f, 0};
  // No normals, or normals per corner: nothing to blur.
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurNormals, &o, nullptr), 0);
  // On this sphere the corner count differs from the point count, so the array's length alone
  // marks these normals as per corner.
  ASSERT_TRUE(VectorArray_fill(&m->normals, m->corner_points.count, {0, 0, 2}));
  m->has_normals = 1;
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurNormals, &o, nullptr), 0);
  // The refused call must not have rescaled anything: z is still 2.
  EXPECT_EQ(VectorArray_get(&m->normals, 0).z, 2.0f);
  // Per point with a list: only the listed normals are touched, also by the
  // rescaling.
  ASSERT_TRUE(VectorArray_fill(&m->normals, n, {0, 0, 2}));
  const Ints one({5});
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurNormals, &o, one.get()), 1);
  // All normals are equal, so averaging leaves them at length 2 and only the rescaling can bring z
  // to 1. Thus z tells which normals were touched.
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(VectorArray_get(&m->normals, i).z, i == 5 ? 1.0f : 2.0f) << i;
  // Per point: unit afterwards, even at strength 0.
  ASSERT_TRUE(VectorArray_fill(&m->normals, n, {0, 0, 2}));
  // A strength of 0 skips the averaging but not the rescaling.
  const BlurOptions still{1, 0.0f, 0};
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurNormals, &still, nullptr), 1);
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(VectorArray_get(&m->normals, i).z, 1.0f) << i;
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurNormals, &o, nullptr), 1);
}

TEST(blur_Attribute, PerCornerUvsComeOutSharedPerPoint) {
  Mesh m;
  Mesh_grid(m.get(), 3, 3, false);
  const uint64_t n = m->positions.x.count, corners = m->corner_points.count;
  ASSERT_TRUE(VectorArray_resize(&m->uvs, corners));
  m->has_uvs = 1;
  Rng rng(8);
  for (uint64_t c = 0; c < corners; ++c) {
    m->uvs.x.data[c] = rng.uniform();
    m->uvs.y.data[c] = rng.uniform();
    // Storing the corner's own index makes any averaging or overwriting of z visible.
    m->uvs.z.data[c] = float(c);
  }
  // The oracle: per-point means of the corners, blurred once.
  std::vector<double> u(n, 0), v(n, 0), count(n, 0);
  for (uint64_t c = 0; c < corners; ++c) {
    const uint32_t p = uint32_t(m->corner_points.data[c]);
    u[p] += m->uvs.x.data[c];
    v[p] += m->uvs.y.data[c];
    count[p] += 1;
  }
  for (uint64_t p = 0; p < n; ++p) {
    // Each grid point belongs to a face, so count is at least 1. Two corners with u 0.2 and 0.6
    // would give their point 0.4.
    u[p] /= count[p];
    v[p] /= count[p];
  }
  const auto nb = Neighbours(m.get());
  const std::vector<double> wu = Oracle_round(u, nb, 0.5, {}), wv = Oracle_round(v, nb, 0.5, {});
  const BlurOptions o{1, 0.5f, 0};
  ASSERT_EQ(MeshOps_blur_attribute(m.get(), kBlurUvs, &o, nullptr), 1);
  // The array keeps one entry per corner; corners on the same point now carry equal u and v.
  ASSERT_EQ(VectorArray_length(&m->uvs), corners);
  for (uint64_t c = 0; c < corners; ++c) {
    const uint32_t p = uint32_t(m->corner_points.data[c]);
    EXPECT_NEAR(m->uvs.x.data[c], wu[p], 1e-6) << c;
    EXPECT_NEAR(m->uvs.y.data[c], wv[p], 1e-6) << c;
    EXPECT_EQ(m->uvs.z.data[c], float(c)) << "w is left alone";
  }
}

TEST(blur_Attribute, PerPointUvsAndMissingUvs) {
  Mesh m;
  Mesh_grid(m.get(), 3, 3, false);
  const BlurOptions o{1, 1.0f, 0};
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurUvs, &o, nullptr), 0);
  const uint64_t n = m->positions.x.count;
  ASSERT_TRUE(VectorArray_resize(&m->uvs, n));
  m->has_uvs = 1;
  for (uint64_t p = 0; p < n; ++p) {
    // u follows x, so point 5 has u = 1. Its side neighbours at 0 and 2 balance out and the mean
    // stays 1, even at full strength.
    m->uvs.x.data[p] = m->positions.x.data[p];
    m->uvs.y.data[p] = 0.0f;
    m->uvs.z.data[p] = 7.0f;
  }
  ASSERT_EQ(MeshOps_blur_attribute(m.get(), kBlurUvs, &o, nullptr), 1);
  // Inner points of an evenly spaced grid keep their u.
  EXPECT_FLOAT_EQ(m->uvs.x.data[5], 1.0f);
  EXPECT_EQ(m->uvs.z.data[5], 7.0f);
  // UVs of neither length.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, n + 1));
  EXPECT_EQ(MeshOps_blur_attribute(m.get(), kBlurUvs, &o, nullptr), 0);
}

TEST(blur_Colors, PerCornerColoursBecomePerPointAndStayInRange) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  const uint64_t n = m->positions.x.count, corners = m->corner_points.count;
  ASSERT_TRUE(VectorArray_fill(&m->colors, corners, {0.25f, 0.5f, 1.0f}));
  m->has_colors = 1;
  // Equal colours survive any weight, since (0.25 - 0.25) * s + 0.25 = 0.25. What shows is the
  // change from one colour per corner to one per point.
  MeshOps_blur_colors(m.get(), 0, 5.0f, nullptr);
  ASSERT_EQ(VectorArray_length(&m->colors), n);
  for (uint64_t p = 0; p < n; ++p) {
    EXPECT_FLOAT_EQ(m->colors.x.data[p], 0.25f);
    EXPECT_FLOAT_EQ(m->colors.z.data[p], 1.0f);
  }
  // The attribute form forces the clamp.
  m->colors.x.data[4] = 4.0f;
  // The flag asks for no clamp. Point 4 would move from 4 towards its neighbours' 0.25 and reach
  // (0.25 - 4) * 0.1 + 4 = 3.625, yet 1 is expected.
  const BlurOptions o{1, 0.1f, 0};
  ASSERT_EQ(MeshOps_blur_attribute(m.get(), kBlurColors, &o, nullptr), 1);
  EXPECT_EQ(m->colors.x.data[4], 1.0f);
  // No points: nothing.
  Mesh empty;
  // This form returns nothing, so the test is only that it comes back from a mesh without points;
  // the attribute form reports 0.
  MeshOps_blur_colors(empty.get(), 1, 1.0f, nullptr);
  EXPECT_EQ(MeshOps_blur_attribute(empty.get(), kBlurColors, &o, nullptr), 0);
  EXPECT_EQ(MeshOps_blur_attribute(nullptr, kBlurColors, &o, nullptr), 0);
}

}  // namespace
}  // namespace brim::test
