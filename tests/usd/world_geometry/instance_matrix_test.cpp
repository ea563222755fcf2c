// Instance matrices against scipy's rotations (oracle/trs_reference.py
// wrote the committed table), and the absent and zero-length arguments.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

// Mat4d_from_trs builds a 4 by 4 matrix from scale, rotation and position, and is compared with a
// table of 26 numbers per row: 3 + 4 + 3 inputs and 16 expected entries. A failed read leaves the
// stream failed, so one check after all the reads covers a short row, and the final row count
// keeps an empty table from passing.
TEST(UsdWorldInstanceMatrix, AgreesWithScipyRotations) {
  std::ifstream in(std::string(BRIM_USD_WORLD_GEO_ORACLE) + "/trs_reference.txt");
  ASSERT_TRUE(in) << "no reference table";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    float s[3], q[4], p[3];
    double want[16];
    for (float& v : s) fields >> v;
    for (float& v : q) fields >> v;
    for (float& v : p) fields >> v;
    for (double& v : want) fields >> v;
    ASSERT_TRUE(fields) << line;
    double got[16];
    Mat4d_from_trs(s, q, p, got);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << "row " << rows << " entry " << k;
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

TEST(UsdWorldInstanceMatrix, AbsentAndZeroArgumentsAreIdentities) {
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double m[16];
  Mat4d_from_trs(nullptr, nullptr, nullptr, m);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], identity[k]);
  const float zero[4] = {0, 0, 0, 0};
  // Not zero, but too short to normalise, so it must also give the identity exactly.
  const float tiny[4] = {1e-21f, 0, 0, 0};
  for (const float* q : {zero, tiny}) {
    Mat4d_from_trs(nullptr, q, nullptr, m);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], identity[k]);
  }
  const float scale[3] = {2, 3, 4}, position[3] = {5, 6, 7};
  Mat4d_from_trs(scale, nullptr, position, m);
  // Translation fills entries 12 to 14 and is not scaled: (1, 1, 1) goes to (7, 9, 11).
  const double want[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], want[k]);
}

}  // namespace
}  // namespace brim
