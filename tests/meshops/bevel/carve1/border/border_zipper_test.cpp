// The border zipper: its cell costs in closed form, its path cost against
// an enumeration of every monotone cell path, the faces it writes (areas
// against the strip's shoelace area), the table's band and its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "support/random.h"

namespace brim {
namespace {

using test::Rail_point;

double end_cost(const ZipWork& w, uint32_t na, uint32_t nb) {
  return w.cell_cost[w.row_start[na - 1] + (nb - 1 - w.band_lo[na - 1])];
}

// Sum of twice the signed areas of the written faces, positions by point.
double faces_area2(const CarveBorder& b, const std::map<uint32_t, Vec3d>& at) {
  double sum = 0;
  for (const auto& f : test::Border_faces(b)) {
    std::vector<Vec3d> p;
    for (const CarveCorner& c : f) p.push_back(at.at(c.point));
    sum += test::Shoelace2(p);
  }
  return sum;
}

TEST(CarveBorderCell, CostsInClosedForm) {
  const RailPoint a0 = Rail_point(0, 0, 0), a1 = Rail_point(1, 1, 0), b1 = Rail_point(2, 1, 1),
                  b0 = Rail_point(3, 0, 1);
  const RailPoint* square[4] = {&a0, &a1, &b1, &b0};
  // Unit square: every sine 1, cross edge a1-b1 of length 1.
  EXPECT_DOUBLE_EQ(CarveBorder_cell_cost(square, 4, &a1, &b1, 2.0, 0), 2.0);
  // Right isosceles triangle: smallest sine sin(45 deg) above 0.25, plus 0.3.
  const RailPoint* tri[3] = {&a0, &a1, &b0};
  EXPECT_DOUBLE_EQ(CarveBorder_cell_cost(tri, 3, &a1, &b0, 1.0, 0), 2.0 + 0.3);
  // A thin triangle: smallest sine s = sin(atan(0.1)) pays 12 (0.25 - s).
  const RailPoint t0 = Rail_point(0, 0, 0), t1 = Rail_point(1, 1, 0), t2 = Rail_point(2, 0.5, 0.05);
  const RailPoint* thin[3] = {&t0, &t1, &t2};
  const double s = std::sin(std::atan(0.1));
  EXPECT_NEAR(CarveBorder_cell_cost(thin, 3, &t1, &t2, 0.0, 0), 0.3 + 12 * (0.25 - s), 1e-12);
  // Clockwise and collinear cells are invalid; collapsed ones are free.
  const RailPoint* cw[3] = {&a0, &b0, &a1};
  EXPECT_EQ(CarveBorder_cell_cost(cw, 3, &a1, &b0, 1.0, 0), -1);
  const RailPoint c2 = Rail_point(5, 2, 0);
  const RailPoint* line[4] = {&a0, &a1, &c2, &b0};
  EXPECT_EQ(CarveBorder_cell_cost(line, 4, &a1, &c2, 1.0, 0), -1);
  const RailPoint* collapsed[3] = {&a0, &a1, &a0};
  EXPECT_EQ(CarveBorder_cell_cost(collapsed, 3, &a1, &a0, 1.0, 0), 0);
  // A cross edge joining one point index costs nothing for its length.
  const RailPoint same = Rail_point(1, 1, 0);
  const RailPoint* shared[3] = {&a0, &a1, &b0};
  EXPECT_DOUBLE_EQ(CarveBorder_cell_cost(shared, 3, &a1, &same, 5.0, 0), 0.3);
}

TEST(CarveBorderConvexity, SinesAndRefusals) {
  const double su[] = {0, 1, 1, 0}, sv[] = {0, 0, 1, 1};
  uint32_t strong = 0;
  EXPECT_DOUBLE_EQ(CarveBorder_convexity(su, sv, 4, 0, &strong), 1.0);
  EXPECT_EQ(strong, 4u);
  const double cu[] = {0, 0, 1, 1}, cv[] = {0, 1, 1, 0};
  EXPECT_EQ(CarveBorder_convexity(cu, cv, 4, 0, nullptr), -1);  // clockwise
  // A reflex corner of sine -5e-8 passes only the lenient test.
  const double e = 5e-8;
  const double ru[] = {0, 1, 2, 2, 0}, rv[] = {0, e, 0, 1, 1};
  EXPECT_EQ(CarveBorder_convexity(ru, rv, 5, 0, nullptr), -1);
  EXPECT_LT(CarveBorder_convexity(ru, rv, 5, 1, nullptr), 0.0);
  EXPECT_GT(CarveBorder_convexity(ru, rv, 5, 1, nullptr), -1e-7);
}

// Every monotone path of moves 1 (A), 2 (B), 3 (both) from (0, 0).
double enumerate(const std::vector<RailPoint>& A, const std::vector<RailPoint>& B, double weight) {
  const uint32_t na = A.size(), nb = B.size();
  std::function<double(uint32_t, uint32_t)> best = [&](uint32_t m, uint32_t t) -> double {
    if (m == 0 && t == 0) return 0;
    double r = 1e300;
    auto take = [&](double before, const RailPoint* const* cell, uint32_t k) {
      if (before >= 1e299) return;
      const double e = CarveBorder_cell_cost(cell, k, &A[m], &B[t], weight, 0);
      if (e >= 0) r = std::min(r, before + e);
    };
    if (m > 0) {
      const RailPoint* c[3] = {&A[m - 1], &A[m], &B[t]};
      take(best(m - 1, t), c, 3);
    }
    if (m > 0 && t > 0) {
      const RailPoint* c[4] = {&A[m - 1], &A[m], &B[t], &B[t - 1]};
      take(best(m - 1, t - 1), c, 4);
    }
    if (t > 0) {
      const RailPoint* c[3] = {&A[m], &B[t], &B[t - 1]};
      take(best(m, t - 1), c, 3);
    }
    return r;
  };
  return best(na - 1, nb - 1);
}

// Rail A along y = 0 (left to right), rail B along y ~ 1 above it, both
// from the same start point to the same end point: the strip's loop is A
// then B backwards, counter-clockwise.
struct Strip {
  std::vector<RailPoint> A, B;
  std::map<uint32_t, Vec3d> at;
  double area2() const {
    std::vector<Vec3d> loop;
    for (const auto& p : A) loop.push_back(p.position);
    for (size_t i = B.size() - 1; i-- > 1;) loop.push_back(B[i].position);
    return test::Shoelace2(loop);
  }
};

Strip random_strip(test::Rng& rng, uint32_t na, uint32_t nb) {
  Strip s;
  std::vector<double> xa{0}, xb;
  for (uint32_t i = 1; i + 1 < na; ++i) xa.push_back(rng.uniform_double(0.02, 0.98));
  xa.push_back(1);
  std::sort(xa.begin(), xa.end());
  for (uint32_t i = 0; i < nb - 2; ++i) xb.push_back(rng.uniform_double(0.02, 0.98));
  std::sort(xb.begin(), xb.end());
  uint32_t id = 0;
  for (double x : xa) s.A.push_back(Rail_point(id++, x, rng.uniform_double(-0.05, 0.05) * (x > 0 && x < 1)));
  s.B.push_back(s.A.front());
  for (double x : xb) s.B.push_back(Rail_point(id++, x, 0.6 + rng.uniform_double(0, 0.4)));
  s.B.push_back(s.A.back());
  for (const auto& p : s.A) s.at[p.point] = p.position;
  for (const auto& p : s.B) s.at[p.point] = p.position;
  return s;
}

TEST(CarveBorderZipper, PathCostIsTheMinimumOverEveryMonotonePath) {
  test::Rng rng(1390);
  for (int trial = 0; trial < 300; ++trial) {
    const uint32_t na = 2 + rng.below(6), nb = 2 + rng.below(6);
    Strip s = random_strip(rng, na, nb);
    const double weight = rng.uniform_double(0.5, 4);
    CarveBorder b{};
    ZipWork w{};
    const double oracle = enumerate(s.A, s.B, weight);
    const int32_t ok = CarveBorder_zipper(&b, &w, s.A.data(), na, s.B.data(), nb, 5, weight);
    if (oracle >= 1e299) {
      EXPECT_EQ(ok, 0) << trial;
    } else {
      ASSERT_EQ(ok, 1) << trial;
      EXPECT_NEAR(end_cost(w, na, nb), oracle, 1e-9 * (1 + oracle)) << trial;
      // The faces tile the strip: their areas sum to its shoelace area, and
      // every face runs counter-clockwise.
      EXPECT_NEAR(faces_area2(b, s.at), s.area2(), 1e-9) << trial;
      for (const auto& f : test::Border_faces(b)) {
        std::vector<Vec3d> p;
        for (const CarveCorner& c : f) p.push_back(s.at.at(c.point));
        EXPECT_GT(test::Shoelace2(p), 0) << trial;
      }
      for (uint32_t f = 0; f < b.out_face_count; ++f) EXPECT_EQ(b.out_face_sources[f], 5u);
    }
    CarveBorder_free(&b);
    ZipWork_free(&w);
  }
}

// The cell table filled literally: every cell, its three moves in their
// order with each cell cost asked for in full.
void reference_table(const std::vector<RailPoint>& A, const std::vector<RailPoint>& B, double weight, int32_t planar,
                     std::vector<double>* cost, std::vector<uint8_t>* choice) {
  const uint32_t na = A.size(), nb = B.size();
  cost->assign(size_t{na} * nb, 0);
  choice->assign(size_t{na} * nb, 0);
  for (uint32_t m = 0; m < na; ++m) {
    for (uint32_t t = 0; t < nb; ++t) {
      if (m == 0 && t == 0) continue;
      double best = 1e300;
      uint8_t how = 0;
      auto take = [&](double before, const RailPoint* const* cell, uint32_t k, uint8_t move, bool first) {
        if (!(before < 1e299)) return;
        const double e = CarveBorder_cell_cost(cell, k, &A[m], &B[t], weight, planar);
        if (e >= 0 && (first ? before + e < 1e300 : before + e < best)) best = before + e, how = move;
      };
      if (m > 0) {
        const RailPoint* c[3] = {&A[m - 1], &A[m], &B[t]};
        take((*cost)[(m - 1) * nb + t], c, 3, 1, true);
      }
      if (m > 0 && t > 0) {
        const RailPoint* c[4] = {&A[m - 1], &A[m], &B[t], &B[t - 1]};
        take((*cost)[(m - 1) * nb + t - 1], c, 4, 3, false);
      }
      if (t > 0) {
        const RailPoint* c[3] = {&A[m], &B[t], &B[t - 1]};
        take((*cost)[m * nb + t - 1], c, 3, 2, false);
      }
      (*cost)[m * nb + t] = best;
      (*choice)[m * nb + t] = how;
    }
  }
}

// Evenly spaced rails tie often; repeated points give collapsed cells;
// tilted normals take the per-cell projection. Every cell's cost must equal
// the literal fill bit for bit and its choice must be the same.
TEST(CarveBorderZipper, TableEqualsTheLiteralFillCellByCell) {
  test::Rng rng(4471);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t na = 2 + rng.below(9), nb = 2 + rng.below(9);
    Strip s;
    if (trial % 3 == 0) {
      uint32_t id = 0;
      for (uint32_t i = 0; i < na; ++i) s.A.push_back(Rail_point(id++, double(i) / (na - 1), 0));
      s.B.push_back(s.A.front());
      for (uint32_t j = 1; j + 1 < nb; ++j) s.B.push_back(Rail_point(id++, double(j) / (nb - 1), 1));
      s.B.push_back(s.A.back());
    } else {
      s = random_strip(rng, na, nb);
    }
    if (trial % 4 == 1 && na > 2) s.A[1 + rng.below(na - 2)].point = s.A[0].point;  // a repeated index
    if (trial % 5 == 2 && nb > 2) {
      const uint32_t j = 1 + rng.below(nb - 2);
      s.B[j].point = s.B[j - 1].point;
    }
    if (trial % 2 == 1) {
      for (auto* rail : {&s.A, &s.B}) {
        for (RailPoint& p : *rail) {
          p.position.z = rng.uniform_double(-0.05, 0.05);
          p.normal = Vec3d{rng.uniform_double(-0.1, 0.1), rng.uniform_double(-0.1, 0.1), 1};
        }
      }
    }
    const double weight = trial % 3 == 0 ? 1.0 : rng.uniform_double(0.5, 4);
    CarveBorder b{};
    ZipWork w{};
    CarveBorder_zipper(&b, &w, s.A.data(), na, s.B.data(), nb, 5, weight);
    ASSERT_EQ(w.zippers, 1u) << trial;
    int32_t planar = 1;
    for (const auto* rail : {&s.A, &s.B}) {
      for (const RailPoint& p : *rail) planar = planar && Vec3d_dot(p.normal, s.A[0].normal) > 0.999999;
    }
    std::vector<double> cost;
    std::vector<uint8_t> choice;
    reference_table(s.A, s.B, weight, planar, &cost, &choice);
    for (uint32_t c = 0; c < na * nb; ++c) {
      ASSERT_EQ(w.cell_cost[c], cost[c]) << trial << " cell " << c;
      ASSERT_EQ(w.cell_choice[c], choice[c]) << trial << " cell " << c;
    }
    CarveBorder_free(&b);
    ZipWork_free(&w);
  }
}

TEST(CarveBorderZipper, SharedEndsWithoutInteriorPointsGiveOnlyCollapsedCells) {
  std::vector<RailPoint> A = {Rail_point(0, 0, 0), Rail_point(1, 1, 0)};
  std::vector<RailPoint> B = A;
  CarveBorder b{};
  ZipWork w{};
  ASSERT_EQ(CarveBorder_zipper(&b, &w, A.data(), 2, B.data(), 2, 0, 1), 1);
  EXPECT_EQ(b.out_face_count, 0u);
  EXPECT_EQ(end_cost(w, 2, 2), 0.0);
  // Equal costs everywhere: the end cell prefers the rail A step.
  EXPECT_EQ(w.cell_choice[w.row_start[1] + 1], 1);
  CarveBorder_free(&b);
  ZipWork_free(&w);
}

TEST(CarveBorderZipper, AQuadWithThreeCollinearCornersBecomesTwoTriangles) {
  // The quad (A0, A1, B1, B0) has A1 on the line A0-B1.
  std::vector<RailPoint> A = {Rail_point(0, 0, 0), Rail_point(1, 1, 0)};
  std::vector<RailPoint> B = {Rail_point(2, 0, 1), Rail_point(3, 2, 0)};
  CarveBorder b{};
  ZipWork w{};
  ASSERT_EQ(CarveBorder_zipper(&b, &w, A.data(), 2, B.data(), 2, 0, 1), 1);
  const auto faces = test::Border_faces(b);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].size(), 3u);
  EXPECT_EQ(faces[1].size(), 3u);
  CarveBorder_free(&b);
  ZipWork_free(&w);
}

TEST(CarveBorderZipper, FansAroundOnePointGrowToAtMost23Points) {
  // Rail A: 80 points on a shallow arc bulging away from rail B's 2 points.
  Strip s;
  for (uint32_t i = 0; i < 80; ++i) {
    const double x = i / 79.0;
    s.A.push_back(Rail_point(i, x, -0.05 * std::sin(M_PI * x)));
  }
  s.B = {s.A.front(), Rail_point(100, 0.5, 0.3), s.A.back()};
  for (const auto& p : s.A) s.at[p.point] = p.position;
  s.at[100] = s.B[1].position;
  CarveBorder b{};
  ZipWork w{};
  ASSERT_EQ(CarveBorder_zipper(&b, &w, s.A.data(), 80, s.B.data(), 3, 0, 1), 1);
  size_t largest = 0;
  for (const auto& f : test::Border_faces(b)) largest = std::max(largest, f.size());
  EXPECT_EQ(largest, 23u);
  EXPECT_NEAR(faces_area2(b, s.at), s.area2(), 1e-12);
  // Corners of a rail A fan: the second to last and last take trail (face 9).
  const auto faces = test::Border_faces(b);
  const auto& f = *std::find_if(faces.begin(), faces.end(), [](const auto& g) { return g.size() == 23; });
  EXPECT_EQ(f[0].face, 7u);
  EXPECT_EQ(f[21].face, 9u);
  EXPECT_EQ(f[22].face, 9u);
  CarveBorder_free(&b);
  ZipWork_free(&w);
}

std::vector<RailPoint> line_rail(uint32_t n, uint32_t first_id, double y, uint32_t shared_start, uint32_t shared_end) {
  std::vector<RailPoint> r;
  for (uint32_t i = 0; i < n; ++i) r.push_back(Rail_point(first_id + i, double(i) / (n - 1), i == 0 || i + 1 == n ? 0 : y));
  r.front().point = shared_start;
  r.back().point = shared_end;
  return r;
}

TEST(CarveBorderZipper, FullTableUpTo4MillionCellsThenTheBand) {
  std::vector<RailPoint> A = line_rail(2000, 0, -0.001, 0, 1);
  for (const uint32_t nb : {2000u, 2001u}) {
    std::vector<RailPoint> B = line_rail(nb, 10000, 0.001, 0, 1);
    CarveBorder b{};
    ZipWork w{};
    ASSERT_EQ(CarveBorder_zipper(&b, &w, A.data(), 2000, B.data(), nb, 0, 1), 1) << nb;
    if (nb == 2000) {
      EXPECT_EQ(w.cells, 4000000u);
    } else {
      EXPECT_LT(w.cells, 2000u * 60);
      EXPECT_GT(w.cells, 2000u * 40);
    }
    EXPECT_EQ(w.zippers, 1u);
    CarveBorder_free(&b);
    ZipWork_free(&w);
  }
}

TEST(CarveBorderZipper, LoweredLimitsSwitchToTheBandAndRefuseLargeTables) {
  test::Rng rng(7);
  Strip s = random_strip(rng, 7, 7);
  const CarveZipLimits banded{10, 1000};
  const CarveZipLimits before = CarveBorder_set_zip_limits_for_test(&banded);
  EXPECT_EQ(before.full_table, 4000000u);
  EXPECT_EQ(before.max_cells, 40000000u);
  {
    CarveBorder b{};
    ZipWork w{};
    // 7 x 7 rails are within 24 of the merge everywhere: the band is the table.
    ASSERT_EQ(CarveBorder_zipper(&b, &w, s.A.data(), 7, s.B.data(), 7, 0, 1), 1);
    EXPECT_EQ(w.cells, 49u);
    CarveBorder_free(&b);
    ZipWork_free(&w);
  }
  const CarveZipLimits tiny{10, 48};
  CarveBorder_set_zip_limits_for_test(&tiny);
  {
    CarveBorder b{};
    ZipWork w{};
    EXPECT_EQ(CarveBorder_zipper(&b, &w, s.A.data(), 7, s.B.data(), 7, 0, 1), 0);
    EXPECT_EQ(b.out_face_count, 0u);
    EXPECT_EQ(w.zippers, 0u);
    CarveBorder_free(&b);
    ZipWork_free(&w);
  }
  CarveBorder_set_zip_limits_for_test(nullptr);
  EXPECT_EQ(CarveBorder_set_zip_limits_for_test(nullptr).max_cells, 40000000u);
}

TEST(CarveBorderZipper, ZeroLengthRailIsRefusedBeforeWriting) {
  std::vector<RailPoint> A = {Rail_point(0, 0, 0), Rail_point(1, 0, 0)};
  std::vector<RailPoint> B = {Rail_point(0, 0, 0), Rail_point(2, 0, 1), Rail_point(1, 0, 0)};
  CarveBorder b{};
  ZipWork w{};
  EXPECT_EQ(CarveBorder_zipper(&b, &w, A.data(), 2, B.data(), 3, 0, 1), 0);
  EXPECT_EQ(b.out_face_count, 0u);
  CarveBorder_free(&b);
  ZipWork_free(&w);
}

}  // namespace
}  // namespace brim
