// Transforms: the local matrix from xformOpOrder and its ops, the world
// matrix up the prim tree, the matrix helpers, and the test data's
// transform stages against scipy's rotations (committed reference).
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "usd/stage_api/stage_fixture.h"

namespace brim {
namespace {

// Points are row vectors multiplied from the left, so the translation sits in m[12], m[13] and
// m[14]. The output must not be the input array: out[0] is written before p[0] is read for the
// next column.
void apply(const double m[16], const double p[3], double out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
}

// Indices 0, 5, 10 and 15 are the diagonal, hence i % 5. The comparison is exact, with no
// tolerance for rounding.
bool is_identity(const double m[16]) {
  for (int i = 0; i < 16; ++i) {
    if (m[i] != (i % 5 == 0 ? 1.0 : 0.0)) return false;
  }
  return true;
}

// Each root prim carries one case, and the tests address them by path. /I1 and /I2 are instances
// of the same /Src, which gives the stage a prototype, and their own translates differ from each
// other and from that of Inner. Changing a number here changes the expected values worked out in
// the tests.
constexpr const char* kXforms = R"(#usda 1.0
def Xform "TRS"
{
    double3 xformOp:translate = (1, 2, 3)
    float3 xformOp:rotateXYZ = (0, 0, 90)
    float3 xformOp:scale = (2, 2, 2)
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:rotateXYZ", "xformOp:scale"]

    def Xform "Reset"
    {
        double3 xformOp:translate = (5, 0, 0)
        uniform token[] xformOpOrder = ["!resetXformStack!", "xformOp:translate"]
    }
    def Xform "Child"
    {
        double3 xformOp:translate = (0, 0, 1)
        uniform token[] xformOpOrder = ["xformOp:translate"]
    }
}
def Xform "Pivot"
{
    double3 xformOp:translate:pivot = (0.1, 0.7, -3.3)
    uniform token[] xformOpOrder = ["xformOp:translate:pivot", "!invert!xformOp:translate:pivot"]
}
def Xform "Singular"
{
    float3 xformOp:scale = (0, 1, 1)
    uniform token[] xformOpOrder = ["!invert!xformOp:scale"]
}
def Xform "Missing"
{
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Xform "LateReset"
{
    double3 xformOp:translate = (5, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate", "!resetXformStack!"]
}
def Xform "Odd"
{
    double3 xformOp:translate = (5, 0, 0)
    double3 abcdefgh = (1, 1, 1)
    double3 xformOp:rotateXQZ = (1, 1, 1)
    double2 xformOp:scale = (3, 3)
    double3 yformOp:translate:odd = (0, 7, 0)
    double3 xformOp:translate:blocked = None
    uniform token[] xformOpOrder = ["xformOp:translate", "abcdefgh", "xformOp:rotateXQZ", "xformOp:scale", "yformOp:translate:odd", "xformOp:translate:blocked"]
}
def Xform "Orient"
{
    quatf xformOp:orient = (0.7071068, 0, 0, 0.7071068)
    uniform token[] xformOpOrder = ["xformOp:orient"]
}
def Xform "Animated"
{
    double3 xformOp:translate.timeSamples = {
        0: (0, 0, 0),
        10: (10, 20, 30),
    }
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Xform "Src"
{
    def Xform "Inner"
    {
        double3 xformOp:translate = (0, 0, 5)
        uniform token[] xformOpOrder = ["xformOp:translate"]
    }
}
def Xform "I1" (
    instanceable = true
    references = </Src>
)
{
    double3 xformOp:translate = (1, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Xform "I2" (
    instanceable = true
    references = </Src>
)
{
    double3 xformOp:translate = (2, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
)";

struct XformStage : ::testing::Test {
  // Must be declared before the stage: the initializer of the stage writes the file into this
  // folder, and members are initialized in the order of declaration.
  StageFolder folder{"xforms"};
  OpenStage s{folder.put("xforms.usda", kXforms)};
  // Returns what the stage call returns: 1 when at least one op counted, 0 when the matrix is just
  // the identity for want of a usable order. Samples are read, not defaults only.
  int local(const char* path, double m[16], int* reset = nullptr, double time = 0) {
    return BrimUsdStage_local_transform(s.stage, s.prim(path), time, 0, m, reset);
  }
};

TEST_F(XformStage, TranslateRotateScaleOrder) {
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  double m[16];
  // Starts at a value the call never reports, so the 0 below proves that it was written.
  int reset = 7;
  ASSERT_EQ(local("/TRS", m, &reset), 1);
  EXPECT_EQ(reset, 0);
  // The last op of the order acts on the point first: (1, 0, 0) is scaled to (2, 0, 0), turned 90
  // degrees about Z to (0, 2, 0) and moved by (1, 2, 3) to (1, 4, 3).
  const double p[3] = {1, 0, 0};
  double q[3];
  apply(m, p, q);
  EXPECT_NEAR(q[0], 1, 1e-12);
  EXPECT_NEAR(q[1], 4, 1e-12);
  EXPECT_NEAR(q[2], 3, 1e-12);
  // The child's world matrix: its own translate first, then the parent's.
  double w[16];
  BrimUsdStage_world_transform(s.stage, s.prim("/TRS/Child"), 0, 0, w);
  // The child moves the origin to (0, 0, 1), the parent's scale makes it (0, 0, 2), the turn about
  // Z leaves it, and the translate gives (1, 2, 5).
  const double origin[3] = {0, 0, 0};
  apply(w, origin, q);
  EXPECT_NEAR(q[0], 1, 1e-12);
  EXPECT_NEAR(q[1], 2, 1e-12);
  EXPECT_NEAR(q[2], 5, 1e-12);
}

TEST_F(XformStage, ResetStackAtTheStartAndLater) {
  ASSERT_EQ(s.result, 1);
  double m[16], w[16];
  int reset = 0;
  ASSERT_EQ(local("/TRS/Reset", m, &reset), 1);
  EXPECT_EQ(reset, 1);
  BrimUsdStage_world_transform(s.stage, s.prim("/TRS/Reset"), 0, 0, w);
  // With the reset at the start, the parent's matrix takes no part at all, so world and local are
  // the same bytes and not merely close.
  EXPECT_EQ(std::memcmp(m, w, sizeof m), 0);
  EXPECT_EQ(w[12], 5.0);
  reset = 7;
  // A reset that is not the first entry voids the whole order: even the valid translate before it
  // is dropped, and neither an op nor a reset is reported.
  EXPECT_EQ(local("/LateReset", m, &reset), 0);
  EXPECT_EQ(reset, 0);
  EXPECT_TRUE(is_identity(m));
}

TEST_F(XformStage, PivotInverseCancelsExactly) {
  ASSERT_EQ(s.result, 1);
  double m[16];
  ASSERT_EQ(local("/Pivot", m), 1);
  // Checked without tolerance: multiplying the pivot by its inverse could leave rounding residue
  // from values like 0.1 and -3.3, and none is accepted. The result is still 1, as the ops
  // counted.
  EXPECT_TRUE(is_identity(m));
}

TEST_F(XformStage, InvertedSingularScaleStaysAndCounts) {
  ASSERT_EQ(s.result, 1);
  double m[16];
  // A scale of (0, 1, 1) has no inverse. The op is then applied as it stands, which leaves 0, 1, 1
  // on the diagonal, and it still counts as an op.
  ASSERT_EQ(local("/Singular", m), 1);
  EXPECT_EQ(m[0], 0.0);
  EXPECT_EQ(m[5], 1.0);
  EXPECT_EQ(m[10], 1.0);
  // Evaluating the single op by its full name, prefix included, follows the same rule as the whole
  // order.
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, s.prim("/Singular"), "!invert!xformOp:scale", 0, 0, m), 1);
  EXPECT_EQ(m[0], 0.0);
}

TEST_F(XformStage, MissingAndMalformedOpsAreSkipped) {
  ASSERT_EQ(s.result, 1);
  double m[16];
  // The order names an op whose attribute does not exist. Nothing counts, yet the matrix is
  // written, so a caller may use it without looking at the result.
  EXPECT_EQ(local("/Missing", m), 0);
  EXPECT_TRUE(is_identity(m));
  EXPECT_EQ(local("/Src", m), 0);  // no xformOpOrder
  EXPECT_TRUE(is_identity(m));
  // Only the translate counts; the type is read after any eight characters,
  // so "yformOp:translate:odd" is a translate too; a blocked op is the identity.
  ASSERT_EQ(local("/Odd", m), 1);
  // The two translates add up to (5, 7, 0). The diagonal entry of 1 shows that the two-component
  // scale of (3, 3) was not applied.
  EXPECT_EQ(m[12], 5.0);
  EXPECT_EQ(m[13], 7.0);
  EXPECT_EQ(m[0], 1.0);
  const int32_t odd = s.prim("/Odd");
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, odd, "abcdefgh", 0, 0, m), 0);
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, odd, "xformOp:rotateXQZ", 0, 0, m), 0);
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, odd, "xformOp:scale", 0, 0, m), 0);
  // The matrix still held the translates from the call above, so the identity here shows that a
  // refused op overwrites it as well.
  EXPECT_TRUE(is_identity(m));
  // A blocked attribute exists and has a valid op type, so it counts with 1, unlike the malformed
  // ones, though both give the identity.
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, odd, "xformOp:translate:blocked", 0, 0, m), 1);
  EXPECT_TRUE(is_identity(m));
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, odd, "xformOpOrder", 0, 0, m), 0);  // a token array
  // A null name and a negative prim index are refused with 0 like any unusable op.
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, odd, nullptr, 0, 0, m), 0);
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, -1, "xformOp:translate", 0, 0, m), 0);
}

TEST_F(XformStage, OrientCases) {
  ASSERT_EQ(s.result, 1);
  double m[16];
  // The imaginary parts come first and the real part last. A real part of 1 or -1 alone stands for
  // the same rotation, none.
  BrimUsdMatrix_from_quat(0, 0, 0, 1, m);
  EXPECT_TRUE(is_identity(m));
  BrimUsdMatrix_from_quat(0, 0, 0, -1, m);
  EXPECT_TRUE(is_identity(m));
  // Half of 90 degrees is 45, whose sine and cosine are both about 0.7071068: a quarter turn about
  // Z that takes X to Y. The literals have seven digits, hence the wider tolerance.
  BrimUsdMatrix_from_quat(0, 0, 0.7071068, 0.7071068, m);
  const double x[3] = {1, 0, 0};
  double q[3];
  apply(m, x, q);
  EXPECT_NEAR(q[0], 0, 1e-7);
  EXPECT_NEAR(q[1], 1, 1e-7);
  EXPECT_NEAR(q[2], 0, 1e-7);
  // Not unit: the axis and the real part are kept, the length is not.
  double a[16], b[16];
  // A real part of 0 is a half turn, here about Z. Length 3 must give the same matrix as length 1.
  BrimUsdMatrix_from_quat(0, 0, 3, 0, a);
  BrimUsdMatrix_from_quat(0, 0, 1, 0, b);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-15);
  // In the usda text the real part stands first, so (0.7071068, 0, 0, 0.7071068) is the same
  // quarter turn about Z as above.
  ASSERT_EQ(local("/Orient", m), 1);
  apply(m, x, q);
  EXPECT_NEAR(q[0], 0, 1e-6);
  EXPECT_NEAR(q[1], 1, 1e-6);
}

TEST_F(XformStage, TimeSamplesReachTheOps) {
  ASSERT_EQ(s.result, 1);
  double m[16];
  // Time 5 lies halfway between the samples at 0 and 10, so linear interpolation gives half of
  // (10, 20, 30).
  ASSERT_EQ(local("/Animated", m, nullptr, 5), 1);
  EXPECT_EQ(m[12], 5.0);
  EXPECT_EQ(m[13], 10.0);
  EXPECT_EQ(m[14], 15.0);
  // Defaults only: the op has no value, which counts as the identity.
  ASSERT_EQ(BrimUsdStage_local_transform(s.stage, s.prim("/Animated"), 5, 1, m, nullptr), 1);
  EXPECT_TRUE(is_identity(m));
}

TEST_F(XformStage, PrototypesAreRelativeToTheirRoot) {
  ASSERT_EQ(s.result, 1);
  ASSERT_GE(s.stage->prototypes.size(), 1u);
  const int32_t root = BrimUsdStage_prototype_prim(s.stage, 0);
  ASSERT_GT(root, 0);
  // Prims of a prototype live in the same array as the stage tree, so the first child of its root
  // is the copy of Inner.
  const int32_t inner = s.stage->prims[root].first_child;
  ASSERT_GT(inner, root);
  double w[16];
  BrimUsdStage_world_transform(s.stage, inner, 0, 0, w);
  // Neither instance's translate shows up here: x is 0, not 1 or 2, and only Inner's own 5 along Z
  // remains. The walk up the parents ends at the prototype's root, which is the identity itself.
  EXPECT_EQ(w[12], 0.0);
  EXPECT_EQ(w[14], 5.0);
  BrimUsdStage_world_transform(s.stage, root, 0, 0, w);
  EXPECT_TRUE(is_identity(w));
  // An instance prim belongs to the stage tree and keeps its own translate.
  BrimUsdStage_world_transform(s.stage, s.prim("/I2"), 0, 0, w);
  EXPECT_EQ(w[12], 2.0);
  // An index that is no prim gives the identity, just as the stage root at index 0 does.
  BrimUsdStage_world_transform(s.stage, -1, 0, 0, w);
  EXPECT_TRUE(is_identity(w));
  BrimUsdStage_world_transform(s.stage, 0, 0, 0, w);
  EXPECT_TRUE(is_identity(w));
}

TEST(UsdStageMatrix, HelpersAliasAndInvert) {
  double a[16], b[16], c[16];
  BrimUsdMatrix_axis_rotation(0, 90, a);
  // Rotation about X turns Y toward Z.
  const double y[3] = {0, 1, 0};
  double q[3];
  apply(a, y, q);
  EXPECT_NEAR(q[2], 1, 1e-15);
  BrimUsdMatrix_axis_rotation(2, 30, b);
  BrimUsdMatrix_multiply(a, b, c);
  // The separate result has to be computed first, since this call replaces one of its own inputs.
  // Equal bytes mean that the aliased call read no entry it had already overwritten.
  BrimUsdMatrix_multiply(a, b, a);  // out aliases a
  EXPECT_EQ(std::memcmp(a, c, sizeof a), 0);
  double inv[16];
  ASSERT_EQ(BrimUsdMatrix_invert(c, inv), 1);
  double id[16];
  BrimUsdMatrix_multiply(c, inv, id);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(id[i], i % 5 == 0 ? 1 : 0, 1e-15);
  // The second row is twice the first, so the determinant is 0 and no inverse exists.
  double singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  double untouched[16];
  // The fill value shows that a failed inversion leaves the output alone, unlike the transform
  // calls, which write the identity.
  std::fill(untouched, untouched + 16, 42.0);
  EXPECT_EQ(BrimUsdMatrix_invert(singular, untouched), 0);
  EXPECT_EQ(untouched[0], 42.0);
}

// World matrices against the reference scipy computed from the same files.
void compare_with_reference(const std::string& reference, const std::string& folder) {
  std::ifstream in(reference);
  // A fatal assertion returns from this helper only, not from the test that called it.
  ASSERT_TRUE(in) << reference;
  std::string line;
  std::string open_file;
  std::unique_ptr<OpenStage> s;
  int compared = 0;
  // Each line holds a file name, a prim path and the 16 matrix entries in row order, split at
  // white space, so neither name may contain any.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file, path;
    fields >> file >> path;
    double expect[16];
    for (double& e : expect) fields >> e;
    // A stage stays open while consecutive lines name the same file. Lines grouped by file save
    // reopening; another order would still compare correctly.
    if (file != open_file) {
      s = std::make_unique<OpenStage>(folder + "/" + file);
      ASSERT_EQ(s->result, 1) << file << ": " << BrimUsdStage_error(s->stage);
      open_file = file;
    }
    SCOPED_TRACE(file + " " + path);
    const int32_t prim = s->prim(path.c_str());
    ASSERT_GT(prim, 0);
    double w[16];
    BrimUsdStage_world_transform(s->stage, prim, 0, 0, w);
    // The tolerance grows with the expected value above 1: an entry of 250 may differ by 2.5e-10,
    // one of 0.5 by 1e-12.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(w[i], expect[i], 1e-12 * std::max(1.0, std::fabs(expect[i]))) << i;
    ++compared;
  }
  // An empty or nearly empty reference would otherwise pass without having checked much.
  EXPECT_GT(compared, 3);
}

TEST(UsdStageTransforms, TestDataAgreesWithScipyRotations) {
  const std::string folder = stage_testdata("test_assets/schemaTests/usdGeom/transforms");
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no test data";
  // The stages come from the test data, but the reference lies in the oracle folder, so only the
  // former can be absent without failing.
  compare_with_reference(std::string(BRIM_USD_STAGE_ORACLE) + "/transforms.txt", folder);
}

TEST(UsdStageTransforms, RotationOrdersOrientsAndPivotsAgreeWithScipy) {
  // Here the stages lie beside their reference, so there is no skip: a reference that cannot be
  // read fails the test.
  compare_with_reference(std::string(BRIM_USD_STAGE_ORACLE) + "/xform_cases.txt", BRIM_USD_STAGE_ORACLE);
}

}  // namespace
}  // namespace brim
