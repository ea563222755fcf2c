#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

namespace {

struct NullCase {
  const char* name;
  uint64_t (*call)();
};

const NullCase kNullCases[] = {
    {"Vevuvez_FloatArray_hash", [] { return Vevuvez_FloatArray_hash(nullptr); }},
    {"Vevuvez_IntArray_hash", [] { return Vevuvez_IntArray_hash(nullptr); }},
    {"Vevuvez_BitArray_hash", [] { return Vevuvez_BitArray_hash(nullptr); }},
};

TEST(NullSafetyHash, NullHandleGivesZero) {
  for (const NullCase& c : kNullCases) EXPECT_EQ(c.call(), 0u) << c.name;
}

TEST(ArrayHashExports, HashTheHandlesRecord) {
  float f[3] = {1.0f, -2.0f, 0.5f};
  brim::FloatArray fr{f, 3, 3};
  brim::IntArray ir{reinterpret_cast<int32_t*>(f), 3, 3};
  const uint64_t want = brim::PodArray_hash(brim::AsPod(&fr));
  EXPECT_EQ(Vevuvez_FloatArray_hash(reinterpret_cast<const FloatArray*>(&fr)), want);
  EXPECT_EQ(Vevuvez_IntArray_hash(reinterpret_cast<const IntArray*>(&ir)), want);
  brim::FloatArray empty{nullptr, 0, 0};
  EXPECT_EQ(Vevuvez_FloatArray_hash(reinterpret_cast<const FloatArray*>(&empty)), 0x07c7630f117e1e64ull);

  uint16_t words[2] = {0xbeef, 0x0001};
  brim::BitArray br{words, 17, 2};
  EXPECT_EQ(Vevuvez_BitArray_hash(reinterpret_cast<const BitArray*>(&br)), brim::BitArray_hash(&br));
}

}  // namespace
