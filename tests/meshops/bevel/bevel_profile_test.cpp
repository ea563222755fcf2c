// The unit profile: exponents, equal-chord samples against a committed
// brentq reference (fixtures/make_profile_reference.py), the corner
// polylines and the user table lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct ExponentCase {
  float p;
  float e;  // exact
};

TEST(BevelProfile, ExponentSnapsToItsNamedValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ExponentCase cases[] = {
      {0.5f, 2.0f}, {0.25f, 1.0f}, {0.0f, 0.0f}, {1e-5f, 0.0f}, {1e-4f, 0.0f}, {-0.3f, 0.0f},
      {0.96f, 10000.0f}, {0.95f, 10000.0f}, {1.0f, 10000.0f}, {7.0f, 10000.0f}, {nan, 2.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(BevelProfile_exponent(c.p), c.e) << "p " << c.p;
  // Between the snaps: the exponent whose curve passes through (sqrt p, sqrt p).
  for (float p : {0.1f, 0.3f, 0.7f, 0.9f}) {
    const double e = BevelProfile_exponent(p);
    const double q = std::sqrt(static_cast<double>(p));
    EXPECT_NEAR(2.0 * std::pow(q, e), 1.0, 1e-5) << "p " << p;
  }
}

std::vector<double> chords(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> c;
  for (size_t i = 1; i < x.size(); ++i) c.push_back(std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]));
  return c;
}

void sample(int32_t n, float e, std::vector<double>* x, std::vector<double>* y) {
  x->assign(n + 1, -7.0);
  y->assign(n + 1, -7.0);
  BevelProfile_sample(n, e, x->data(), y->data());
}

TEST(BevelProfile, CircleHasEqualAnglesOnTheUnitCircle) {
  for (int32_t n : {1, 2, 3, 8, 128}) {
    std::vector<double> x, y;
    sample(n, 2.0f, &x, &y);
    for (int32_t i = 0; i <= n; ++i) {
      EXPECT_NEAR(std::hypot(x[i], y[i]), 1.0, 1e-15);
      EXPECT_NEAR(std::atan2(x[i], y[i]), i * kPi / (2.0 * n), 1e-14);
    }
  }
}

TEST(BevelProfile, OneSegmentGivesTheTwoEnds) {
  for (float e : {0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 10000.0f}) {
    std::vector<double> x, y;
    sample(1, e, &x, &y);
    EXPECT_NEAR(x[0], 0.0, 1e-15) << e;
    EXPECT_NEAR(y[0], 1.0, 1e-15) << e;
    EXPECT_NEAR(x[1], 1.0, 1e-15) << e;
    EXPECT_NEAR(y[1], 0.0, 1e-15) << e;
  }
}

TEST(BevelProfile, ChamferIsAStraightLine) {
  std::vector<double> x, y;
  sample(5, 1.0f, &x, &y);
  for (int32_t i = 0; i <= 5; ++i) {
    EXPECT_DOUBLE_EQ(x[i], i / 5.0);
    EXPECT_DOUBLE_EQ(x[i] + y[i], 1.0);
  }
}

// The corners: every segment of the polyline through (0, 0) (or (1, 1))
// equally long, the odd count's diagonal cut included.
TEST(BevelProfile, SquareCornersHaveEqualSegments) {
  for (float e : {0.0f, 10000.0f}) {
    for (int32_t n : {2, 3, 4, 5, 9, 128}) {
      std::vector<double> x, y;
      sample(n, e, &x, &y);
      const std::vector<double> c = chords(x, y);
      for (double len : c) EXPECT_NEAR(len, c[0], 1e-12) << "e " << e << " n " << n;
      const double corner = e == 0.0f ? 0.0 : 1.0;
      // The polyline's ends and its corner (or the diagonal cut around it).
      EXPECT_NEAR(x[0], 0.0, 1e-15);
      EXPECT_NEAR(y[n], 0.0, 1e-15);
      if (n % 2 == 0) {
        EXPECT_NEAR(x[n / 2], corner, 1e-12);
        EXPECT_NEAR(y[n / 2], corner, 1e-12);
      } else {
        // Points m and m + 1 sit on the two legs, mirror images.
        const int32_t m = n / 2;
        EXPECT_NEAR(x[m], y[m + 1], 1e-12);
        EXPECT_NEAR(e == 0.0f ? x[m] : y[m], corner, 1e-12);
      }
    }
  }
}

struct Reference {
  double e;
  int32_t n;
  std::vector<double> x, y;
};

std::vector<Reference> load_reference() {
  std::ifstream in(std::string(BRIM_TESTS_SOURCE_DIR) + "/meshops/bevel/fixtures/profile_reference.txt");
  std::vector<Reference> out;
  Reference r;
  while (in >> r.e >> r.n) {
    r.x.resize(r.n + 1);
    r.y.resize(r.n + 1);
    for (int32_t i = 0; i <= r.n; ++i) in >> r.x[i] >> r.y[i];
    out.push_back(r);
  }
  return out;
}

TEST(BevelProfile, SuperellipseMatchesTheBrentqReference) {
  const std::vector<Reference> refs = load_reference();
  ASSERT_EQ(refs.size(), 48u) << "fixtures/profile_reference.txt";
  for (const Reference& r : refs) {
    std::vector<double> x, y;
    sample(r.n, static_cast<float>(r.e), &x, &y);
    const double e = static_cast<float>(r.e);
    for (int32_t i = 0; i <= r.n; ++i) {
      EXPECT_NEAR(std::pow(x[i], e) + std::pow(y[i], e), 1.0, 1e-9) << "e " << r.e << " n " << r.n << " i " << i;
    }
    const std::vector<double> ours = chords(x, y), theirs = chords(r.x, r.y);
    // The sampler stops once its half chords agree with their mean target to
    // 1e-7 each; what is left over lands on the chords at the diagonal, up to
    // 1e-7 per half chord.
    const int32_t half = (r.n + 1) / 2;
    for (int32_t i = 0; i < static_cast<int32_t>(ours.size()); ++i) {
      const bool at_diagonal = i == r.n / 2 || i == (r.n - 1) / 2;
      const double tolerance = at_diagonal ? 1e-6 + half * 1e-7 : 1e-6;
      EXPECT_NEAR(ours[i], theirs[i], tolerance) << "e " << r.e << " n " << r.n << " chord " << i;
    }
  }
}

Vector2Array table(std::vector<float>& xs, std::vector<float>& ys, uint64_t rows) {
  Vector2Array t{};
  t.count = rows;
  t.x = FloatArray{xs.data(), xs.size(), xs.size()};
  t.y = FloatArray{ys.data(), ys.size(), ys.size()};
  return t;
}

TEST(BevelProfile, EvaluateReadsTheTable) {
  std::vector<float> ix{0.0f, 1.0f}, iy{0.0f, 1.0f};
  const Vector2Array identity = table(ix, iy, 2);
  for (float s : {0.0f, 0.125f, 0.5f, 0.9f, 1.0f}) EXPECT_FLOAT_EQ(BevelProfile_evaluate(&identity, s), s);

  std::vector<float> x{0.2f, 0.5f, 0.5f, 0.8f}, y{0.1f, 0.4f, 0.9f, 1.0f};
  const Vector2Array steps = table(x, y, 4);
  struct Case {
    float s, want;
  } cases[] = {
      {-1.0f, 0.1f},  // clamped to 0, below the first x
      {0.1f, 0.1f},   {0.2f, 0.1f},
      {0.35f, 0.25f},  // halfway between rows 0 and 1
      {0.5f, 0.4f},    // first row whose x is not below s
      {0.65f, 0.95f},  // rows 2 and 3
      {0.9f, 1.0f},    {2.0f, 1.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(BevelProfile_evaluate(&steps, c.s), c.want, 1e-6) << "s " << c.s;

  // Unusable tables hand s back.
  EXPECT_FLOAT_EQ(BevelProfile_evaluate(nullptr, 0.3f), 0.3f);
  const Vector2Array empty = table(x, y, 0);
  EXPECT_FLOAT_EQ(BevelProfile_evaluate(&empty, 0.3f), 0.3f);
  std::vector<float> short_y{0.5f};
  const Vector2Array lacking = table(x, short_y, 4);
  EXPECT_FLOAT_EQ(BevelProfile_evaluate(&lacking, 0.3f), 0.3f);
  EXPECT_FLOAT_EQ(BevelProfile_evaluate(&lacking, 1.7f), 1.7f);
}

}  // namespace
}  // namespace brim
