// Whole cuts of ImageMagick's disks (anti-aliased and not) over one quad in
// every mode: the cut's UV area against the disk's closed form and against
// the area inside skimage's find_contours (data/, make_reference.py).
#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "output_fixture.h"

namespace brim {
namespace {

using test::Cut;
using test::Defaults;
using test::GridMesh;

constexpr double kPi = 3.14159265358979323846;

struct Pgm {
  uint32_t w = 0, h = 0;
  std::vector<float> values;  // 0..1
};

Pgm Read(const std::string& name) {
  std::ifstream f(std::string(BRIM_TESTS_SOURCE_DIR) + "/opacity/output/data/" + name);
  Pgm p;
  std::string magic;
  int max = 0;
  f >> magic >> p.w >> p.h >> max;
  EXPECT_EQ(magic, "P2");
  p.values.resize(size_t(p.w) * p.h);
  for (float& v : p.values) {
    int x = 0;
    f >> x;
    v = float(x) / float(max);
  }
  EXPECT_TRUE(bool(f)) << name;
  return p;
}

TEST(OpacityCutDisk, CutAreaMatchesTheDiskAndItsTracedContourInEveryMode) {
  std::ifstream list(std::string(BRIM_TESTS_SOURCE_DIR) + "/opacity/output/data/disks.txt");
  std::string name;
  double r = 0, contour_area = 0;
  int files = 0;
  while (list >> name >> r >> contour_area) {
    ++files;
    const Pgm pgm = Read(name);
    test::AlphaImage img(pgm.w, pgm.h, [&](int64_t x, int64_t y) { return pgm.values[size_t(y) * pgm.w + size_t(x)]; });
    GridMesh mesh({{1, 1, 0, 0, double(pgm.w), double(pgm.w), true}}, double(pgm.w));
    for (int mode = 1; mode <= 6; ++mode) {
      SCOPED_TRACE(name + " mode " + std::to_string(mode));
      OpacityCutOptions o = Defaults();
      OpacityCutOptions_set_mode(&o, mode);
      Cut cut(&mesh.g, &img.image, o);
      ASSERT_EQ(cut.r.status, 0);
      const double area = test::UvArea(&cut.r.mesh, pgm.w);
      const double perimeter = 2 * kPi * r;
      // The traced contour lies within the tolerance of the level set.
      EXPECT_NEAR(area, contour_area, perimeter * o.tolerance);
      // ImageMagick's disk covers up to half a pixel more than r.
      EXPECT_NEAR(area, kPi * r * r, perimeter * (o.tolerance + 0.5));
      // New faces are opaque at their centroid unless near the outline.
      const Geometry* m = &cut.r.mesh;
      for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
        double cu = 0, cv = 0;
        const int32_t a = m->face_offsets.data[f], b = m->face_offsets.data[f + 1];
        for (int32_t c = a; c < b; ++c) {
          double u, v;
          test::Uv(m, c, pgm.w, &u, &v);
          cu += u / (b - a), cv += v / (b - a);
        }
        if (std::fabs(std::hypot(cu - 64, cv - 64) - r) <= 1.5 * o.tolerance + 1) continue;
        EXPECT_GE(pgm.values[size_t(cv) * pgm.w + size_t(cu)], 0.5f) << "face " << f << " at " << cu << ", " << cv;
      }
    }
  }
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace brim
