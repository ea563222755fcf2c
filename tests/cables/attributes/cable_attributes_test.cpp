// Cable attributes on strand curves: the id hash against an independent
// Python port, ensure's repairs, the highest layer, the base curves'
// attributes and radii, and the count of source fittings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

struct Set {
  Curves c;
  // One curve per entry of `sizes`, closed where `closed` says.
  explicit Set(const std::vector<int>& sizes, const std::vector<int>& closed = {}) {
    Curves_init(&c);
    // Running point total: each curve pushes only its end, so the leading 0 has to be there from
    // Curves_init. Sizes {2, 3, 2} give offsets 0, 2, 5, 7.
    int n = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      for (int p = 0; p < sizes[i]; ++p) {
        EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{float(p), float(i), 0}));
        EXPECT_TRUE(FloatArray_push(&c.radius, 0.5f));
      }
      n += sizes[i];
      EXPECT_TRUE(IntArray_push(&c.offsets, n));
      // A `closed` list shorter than `sizes`, or left out, makes the remaining curves open.
      EXPECT_TRUE(IntArray_push(&c.closed, i < closed.size() ? closed[i] : 0));
    }
  }
  ~Set() { Curves_free(&c); }
  // Adds the column if it is missing. The pointer leads into the curves' own attribute storage, so
  // fetch it again after adding another column.
  int64_t* ints(const char* name) {
    AttributeEntry* e = Curves_get_or_add_attribute(&c, name, kAttributeInt64, kCurvesDomainCurve);
    return e ? static_cast<int64_t*>(e->data) : nullptr;
  }
};

TEST(CableAttributes, IdHashMatchesAnIndependentPort) {
  struct Case {
    uint64_t seed, index, id;
  };
  // The ids are written out as constants, so a change to the hash fails here even if every caller
  // changes with it.
  for (Case k : {Case{17, 0, 0x0ee54310a1217be1ull}, Case{17, 1, 0x3a4fe1f31d874dbfull},
                 Case{3, 0, 0x2b7fc61febd6b0c7ull}, Case{3, 2, 0x272772c477ed6fffull},
                 Case{12345, 678, 0x33a31aae63444f7bull}}) {
    EXPECT_EQ(CableBuilder_cable_id_hash(k.seed, k.index), k.id);
  }
  for (uint64_t i = 0; i < 1000; ++i) {
    uint64_t id = CableBuilder_cable_id_hash(i * 7919, i);
    // An odd id cannot be 0, the value that ensure takes for a missing id. Staying below 2^62
    // keeps it positive when stored as int64_t.
    EXPECT_EQ(id & 1u, 1u);
    EXPECT_LT(id, 1ull << 62);
  }
}

TEST(CableAttributes, EnsureReplacesFloatIdsAndFillsZeroIds) {
  Set s({2, 3, 2});
  // The column has the right name but the wrong type. The 5.0 in it must not survive: all three
  // ids below come from the hash with seed 17 and the curve index.
  AttributeEntry* f = Curves_get_or_add_attribute(&s.c, "cable_id", kAttributeFloat, kCurvesDomainCurve);
  ASSERT_NE(f, nullptr);
  static_cast<float*>(f->data)[1] = 5.0f;
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&s.c), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  for (uint64_t j = 0; j < 3; ++j) EXPECT_EQ(uint64_t(v.id[j]), CableBuilder_cable_id_hash(17, j));
  EXPECT_EQ(v.flat[2], 1.0f);
  // Int64 ids 0, 5, 0: only the zeros change; a second ensure changes nothing.
  v.id[0] = 0;
  // 5 is no hash value, but it is not zero, so it counts as set and is kept.
  v.id[1] = 5;
  v.id[2] = 0;
  v.flat[1] = 0.25f;
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&s.c), 1);
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  EXPECT_EQ(uint64_t(v.id[0]), CableBuilder_cable_id_hash(17, 0));
  EXPECT_EQ(v.id[1], 5);
  EXPECT_EQ(v.flat[1], 0.25f);
  // A copy by value, because v.id points into the column that the next ensure works on.
  std::vector<int64_t> before(v.id, v.id + 3);
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&s.c), 1);
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  EXPECT_EQ(std::vector<int64_t>(v.id, v.id + 3), before);
  EXPECT_EQ(CableBuilder_cable_attrs_ensure(nullptr), 0);
  // No curves is a success with nothing to fill, while null curves return 0.
  Set empty({});
  EXPECT_EQ(CableBuilder_cable_attrs_ensure(&empty.c), 1);
}

TEST(CableAttributes, MaxLayerSkipsCurvesOutOfTheCount) {
  Set s({2, 2, 2});
  EXPECT_EQ(CableBuilder_max_layer(&s.c), 0u);  // no cable_layer yet
  int64_t* layer = s.ints("cable_layer");
  layer[0] = 0;
  layer[1] = 2;
  layer[2] = 5;
  EXPECT_EQ(CableBuilder_max_layer(&s.c), 5u);  // no flags: nothing left out
  int64_t* flags = s.ints("cable_flags");
  // Leaves max(0, 2) = 2. The second bit shows that the no-layer flag is tested as a bit and not
  // by comparing the whole value.
  flags[2] = kCableFlagNoLayer | kCableFlagRigid;
  EXPECT_EQ(CableBuilder_max_layer(&s.c), 2u);
  // Layers are now 0, -3 and a skipped 5. A negative layer cannot pull the result below 0.
  layer[1] = -3;
  EXPECT_EQ(CableBuilder_max_layer(&s.c), 0u);
}

TEST(CableAttributes, BaseCurvesGetFlagsPinsAndRadii) {
  // Eight points in all: 0 to 2 are the open curve, 3 to 6 the closed one, 7 the single point.
  Set s({3, 4, 1}, {0, 1, 0});
  // A NaN radius falls back to 0.01 at every point.
  ASSERT_EQ(CableBuilder_prepare_base_curves(&s.c, NAN, 0, 1, 0, 2, 0), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v.flags[i], 3);
    EXPECT_EQ(v.style[i], 2);
    // Base curves hash with seed 3, where ensure fills with 17.
    EXPECT_EQ(uint64_t(v.id[i]), CableBuilder_cable_id_hash(3, uint64_t(i)));
  }
  // Open curve: ends pinned; closed curve: none; one-point curve: its point.
  EXPECT_EQ(std::vector<float>(v.pin, v.pin + 8), (std::vector<float>{1, 0, 1, 0, 0, 0, 0, 1}));
  for (uint64_t p = 0; p < 8; ++p) EXPECT_FLOAT_EQ(s.c.radius.data[p], 0.01f);
  // The radius is capped at 1e4. Flags go from 3 to 5 and not to 7, so they are rewritten and not
  // merged with the old ones.
  ASSERT_EQ(CableBuilder_prepare_base_curves(&s.c, 1e6f, 0, 0, 1, 0, 0), 1);
  // v is still the view from the first call, so this also needs the second call to write the
  // existing columns in place.
  EXPECT_EQ(v.flags[0], 5);
  EXPECT_EQ(s.c.radius.data[0], 1e4f);
  s.c.radius.data[1] = 0.0f;
  s.c.radius.data[2] = 3.0f;
  // With 1 as the third argument the stored radii win over 0.2: 3 stays, and 0 is raised to the
  // floor of 1e-5.
  ASSERT_EQ(CableBuilder_prepare_base_curves(&s.c, 0.2f, 1.0f, 0, 1, 0, 0), 1);
  EXPECT_EQ(s.c.radius.data[1], 1e-5f);
  EXPECT_EQ(s.c.radius.data[2], 3.0f);
  EXPECT_EQ(CableBuilder_prepare_base_curves(nullptr, 1, 0, 0, 0, 0, 0), 0);
}

TEST(CableAttributes, SourceFittingsNeedFlagSourceAndThreePoints) {
  Set s({2, 3, 3, 4});
  EXPECT_EQ(CableBuilder_count_source_fittings(&s.c), 0u);
  int64_t* flags = s.ints("cable_flags");
  int64_t* source = s.ints("cable_source");
  flags = s.ints("cable_flags");  // the table may have moved
  // The hidden bit does not keep a curve out: curve 1 carries it and is the one counted.
  for (int i = 0; i < 4; ++i) flags[i] = kCableFlagSourceFitting | kCableFlagHidden;
  source[0] = 7;  // two points: too few
  source[1] = 7;
  source[2] = 0;  // no source
  source[3] = -1;
  flags[3] = kCableFlagHidden;  // not a source fitting
  EXPECT_EQ(CableBuilder_count_source_fittings(&s.c), 1u);
}

}  // namespace
}  // namespace brim
