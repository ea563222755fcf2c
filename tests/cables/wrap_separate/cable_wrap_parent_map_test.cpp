// Parent lookup by cable id against a brute-force scan: the lowest curve
// with the parent's id, -1 for zero or unknown parents, and a refused sort
// buffer.
#include <gtest/gtest.h>

#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_separate/cable_wrap_separate.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

TEST(CableWrapParentMap, EqualsABruteForceScan) {
  WrapSet s;
  for (int i = 0; i < 12; ++i) s.line({0, float(i), 0}, 2, 0.1f, 0.01f);
  CableAttrView a = s.attrs();
  const int64_t ids[12] = {7, -3, 7, 5, 9, -3, 11, 12, 13, 14, 15, 16};
  const int64_t parents[12] = {0, 7, -3, 5, 99, 9, 0, 7, -3, 11, 0, 5};
  for (int i = 0; i < 12; ++i) {
    a.id[i] = ids[i];
    a.parent[i] = parents[i];
  }
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  std::vector<int32_t> map(12, 42);
  ASSERT_EQ(CableWrapCurves_parent_map(&v, map.data()), 1);
  for (int c = 0; c < 12; ++c) {
    int32_t want = -1;
    for (int k = 0; k < 12 && parents[c] != 0; ++k)
      if (ids[k] == parents[c]) {
        want = k;
        break;
      }
    EXPECT_EQ(map[c], want) << c;
  }
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableWrapCurves_parent_map(&v, map.data()), 0);
    EXPECT_TRUE(fail.refused());
  }
  for (int32_t m : map) EXPECT_EQ(m, -1);
  CableWrap_curves_free(&v);
}

}  // namespace
}  // namespace brim
