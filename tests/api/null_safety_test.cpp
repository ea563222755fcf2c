// The single check behind every family's NULL-safety rows.
#include "api/null_safety.h"

TEST_P(NullSafety, NeutralResult) {
  const NullSafetyRow& row = GetParam();
  EXPECT_EQ(row.call(), row.neutral) << row.name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NullSafety);
