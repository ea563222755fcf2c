/*
 * Checks that the array hash exports return 0 for NULL, and that on a real array they give the
 * same hash as the runtime's own functions. The second test builds brim records on the stack and
 * casts their addresses to the exported handle types, so it depends on a handle being a pointer to
 * such a record.
 */
#include <gtest/gtest.h>

#include "api/null_safety.h"
#include "api/shapeforge.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

namespace {

// The 0 is particular to a NULL handle; an empty array has a non-zero hash, as the test below
// shows.
const NullSafetyRow kHashRows[] = {
    {"Vevuvez_FloatArray_hash", [] { return NullSafety_value(Vevuvez_FloatArray_hash(nullptr)); }, 0},
    {"Vevuvez_IntArray_hash", [] { return NullSafety_value(Vevuvez_IntArray_hash(nullptr)); }, 0},
    {"Vevuvez_BitArray_hash", [] { return NullSafety_value(Vevuvez_BitArray_hash(nullptr)); }, 0},
};
INSTANTIATE_TEST_SUITE_P(ArrayHash, NullSafety, ::testing::ValuesIn(kHashRows), NullSafetyName);

TEST(ArrayHashExports, HashTheHandlesRecord) {
  float f[3] = {1.0f, -2.0f, 0.5f};
  brim::FloatArray fr{f, 3, 3};
  // Views the same 12 bytes as integers, so 1.0f is read as 0x3f800000. Both exports must then
  // give the same hash, which ties it to the bytes and not to the element type.
  brim::IntArray ir{reinterpret_cast<int32_t*>(f), 3, 3};
  const uint64_t want = brim::PodArray_hash(brim::AsPod(&fr));
  EXPECT_EQ(Vevuvez_FloatArray_hash(reinterpret_cast<const FloatArray*>(&fr)), want);
  EXPECT_EQ(Vevuvez_IntArray_hash(reinterpret_cast<const IntArray*>(&ir)), want);
  // Valid record with no data and no elements; its fixed hash keeps an empty array distinct from a
  // NULL one.
  brim::FloatArray empty{nullptr, 0, 0};
  EXPECT_EQ(Vevuvez_FloatArray_hash(reinterpret_cast<const FloatArray*>(&empty)), 0x07c7630f117e1e64ull);

  uint16_t words[2] = {0xbeef, 0x0001};
  // 17 bits need two 16-bit words and fill only one of them, so the partly used last word is
  // covered too.
  brim::BitArray br{words, 17, 2};
  EXPECT_EQ(Vevuvez_BitArray_hash(reinterpret_cast<const BitArray*>(&br)), brim::BitArray_hash(&br));
}

}  // namespace
