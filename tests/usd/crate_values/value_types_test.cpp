/*
 * Checks the crate value type table row by row, and the bit fields of a 64-bit value
 * representation. The first test walks a list of names in id order and derives what a row's size
 * and flags should be from its id, then pins a few rows to literal numbers. The second packs
 * flags, a type and a payload into one word and reads them back through the accessors. The tests
 * share no state.
 */
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "usd/crate_values/crate_values.h"

namespace brim {
namespace {

// Order matters here: a name's position is the id it is checked against, from Invalid at 0 to
// AnimationBlock at 60.
constexpr const char* kNames =
    "Invalid Bool UChar Int UInt Int64 UInt64 Half Float Double String Token AssetPath Matrix2d Matrix3d "
    "Matrix4d Quatd Quatf Quath Vec2d Vec2f Vec2h Vec2i Vec3d Vec3f Vec3h Vec3i Vec4d Vec4f Vec4h Vec4i "
    "Dictionary TokenListOp StringListOp PathListOp ReferenceListOp IntListOp Int64ListOp UIntListOp "
    "UInt64ListOp PathVector TokenVector Specifier Permission Variability VariantSelectionMap TimeSamples "
    "Payload DoubleVector LayerOffsetVector StringVector ValueBlock Value UnregisteredValue "
    "UnregisteredValueListOp PayloadListOp TimeCode PathExpression Relocates Spline AnimationBlock";

// The table's rows checked against what its columns mean: the element size
// is the components times the scalar's width, and each flag marks its set.
TEST(UsdCrateValueTypes, SixtyOneRowsFollowTheirColumns) {
  // Indexed by scalar_kind, in bytes. Matrix3d has kind 9 and 9 components, so 9 * 8 = 72.
  static const uint32_t width[11] = {0, 1, 1, 4, 4, 8, 8, 2, 4, 8, 4};
  const std::set<uint32_t> compressible = {3, 4, 5, 6, 7, 8, 9};
  const std::set<uint32_t> not_linear = {16, 17, 18, 21};
  std::istringstream names(kNames);
  std::string name;
  uint32_t id = 0;
  for (; names >> name; ++id) {
    const BrimUsdCrateValueType& t = BrimUsdCrate_value_type(id);
    EXPECT_EQ(name, t.name) << id;
    const bool sized = (id >= 1 && id <= 30) || id == 56 || id == 57;
    EXPECT_EQ(t.flag_sized, sized ? 1 : 0) << name;
    EXPECT_EQ(t.element_bytes != 0, sized) << name;
    EXPECT_EQ(t.scalar_kind != 0, sized) << name;
    // Stops the test before a larger kind could index past the eleven widths.
    ASSERT_LE(t.scalar_kind, 10) << name;
    EXPECT_EQ(uint32_t(t.element_bytes), uint32_t(t.components) * width[t.scalar_kind]) << name;
    EXPECT_EQ(t.flag_compressible, compressible.count(id) ? 1 : 0) << name;
    EXPECT_EQ(t.flag_linear_algebra, (id >= 13 && id <= 30 && !not_linear.count(id)) ? 1 : 0) << name;
  }
  // After the loop id is the number of names read, so a table that grows without a new name fails
  // here.
  EXPECT_EQ(id, kBrimUsdCrateValueTypeCount);
  struct Spot {
    uint32_t id, kind, components, bytes;
  } spots[] = {{1, 1, 1, 1}, {12, 10, 1, 4}, {14, 9, 9, 72}, {15, 9, 16, 128}, {18, 7, 4, 8},
               {25, 7, 3, 6},  {26, 3, 3, 12}, {56, 9, 1, 8},  {57, 10, 1, 4}};
  for (const Spot& s : spots) {
    const BrimUsdCrateValueType& t = BrimUsdCrate_value_type(s.id);
    EXPECT_EQ(t.scalar_kind, s.kind) << s.id;
    EXPECT_EQ(t.components, s.components) << s.id;
    EXPECT_EQ(t.element_bytes, s.bytes) << s.id;
  }
  // 61 is the first id past the table; such ids get the Invalid row.
  EXPECT_STREQ(BrimUsdCrate_value_type(61).name, "Invalid");
  EXPECT_STREQ(BrimUsdCrate_value_type(255).name, "Invalid");
}

TEST(UsdCrateValueTypes, RepresentationFields) {
  // The type sits in bits 48-55 and the payload in the low 48, so neither may pick up the flags
  // above them.
  const uint64_t rep = kBrimUsdRepArray | kBrimUsdRepCompressed | uint64_t(24) << 48 | 0x123456789ABCull;
  EXPECT_TRUE(BrimUsdRep_is_array(rep));
  EXPECT_FALSE(BrimUsdRep_is_inlined(rep));
  EXPECT_TRUE(BrimUsdRep_is_compressed(rep));
  EXPECT_FALSE(BrimUsdRep_is_array_edit(rep));
  EXPECT_EQ(BrimUsdRep_type(rep), 24u);
  EXPECT_EQ(BrimUsdRep_payload(rep), 0x123456789ABCull);
  EXPECT_TRUE(BrimUsdRep_is_array_edit(uint64_t(1) << 60));
  EXPECT_EQ(BrimUsdRep_type(uint64_t(0x0F) << 56 | uint64_t(3) << 48), 3u);  // bits 56-59 are not the type
}

}  // namespace
}  // namespace brim
