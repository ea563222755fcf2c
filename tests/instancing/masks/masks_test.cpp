// Masks, masked edits, deletion and appending, as tables of small cases.
#include <gtest/gtest.h>

#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/masks/instancing_masks.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::Bits;
using test::Disable;
using test::FakeGeometry;
using test::FakeId;
using test::Sources;
using test::TestSet;
using test::Xs;

// Runs disabling, deleting, mask combining, masked edits and appending on small sets and compares
// the outcome with tables. The small structs below turn vectors into the array types the calls
// expect; some borrow the vector's storage and others own a copy. In a fresh test set the x
// position of an instance equals its index, so the x values left after a call tell which instances
// survived and in what order. Where a call may refuse, the tests also check that the data stayed
// as it was.
struct Ints {
  std::vector<int32_t> v;
  IntArray a;
  // The vector is declared before the array and so is filled first; the array then borrows its
  // storage. Nothing here frees the array, and it is valid only as long as this object stays in
  // place, because a copy would still point at the first object's vector.
  explicit Ints(std::vector<int32_t> values) : v(std::move(values)), a{v.data(), v.size(), v.size()} {}
  IntArray* get() { return &a; }
};

// Owns its bits and frees them in the destructor, so pass it by pointer to b and don't copy it.
struct Mask {
  BitArray b{nullptr, 0, 0};
  explicit Mask(std::vector<int> bits) {
    EXPECT_TRUE(BitArray_init_fill(&b, bits.size(), 0));
    for (size_t i = 0; i < bits.size(); ++i) BitArray_set(&b, i, bits[i]);
  }
  ~Mask() { BitArray_free(&b); }
};

// Each value becomes the x of a vector with y and z at 0, which is enough because the tests
// compare x alone. It owns its storage, so it must not be copied.
struct Vectors {
  VectorArray v;
  explicit Vectors(std::vector<float> xs) {
    VectorArray_init(&v);
    EXPECT_TRUE(VectorArray_resize(&v, xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) VectorArray_set(&v, i, Vec3{xs[i], 0, 0});
  }
  ~Vectors() { VectorArray_free(&v); }
};

// ------------------------------------------------------------ disable / delete

struct SelectCase {
  const char* name;
  uint64_t count;
  // Indices switched off before the call under test.
  std::vector<uint64_t> disabled_before;
  std::vector<int32_t> selection;
  int32_t invert;
  // One expected bit per instance after disabling, 1 for enabled.
  std::vector<int> mask_after_disable;
  // Expected x positions after deletion, which are the original indices of the survivors in their
  // old order.
  std::vector<float> kept_after_delete;
};

class InstancingSelect : public ::testing::TestWithParam<SelectCase> {};

// Disabling only ever clears bits in these cases: what was off before stays off, even when an
// inverted selection names it.
TEST_P(InstancingSelect, DisableMasked) {
  const SelectCase& c = GetParam();
  TestSet s(c.count);
  Disable(s.get(), c.disabled_before);
  Ints sel(c.selection);
  const uint64_t mask_rev = s->points.mask_revision;
  ASSERT_TRUE(Instancing_disable_masked(s.get(), sel.get(), c.invert));
  EXPECT_EQ(Bits(s->points.enabled), c.mask_after_disable);
  // The revision must rise even if no bit changes, as in empty_selection.
  EXPECT_GT(s->points.mask_revision, mask_rev);
}

// Runs the same table through deletion. With 4 instances, number 2 already off and nothing
// selected, the survivors are 0, 1 and 3: the disabled one goes although the selection did not
// name it.
TEST_P(InstancingSelect, DeleteMaskedAlsoRemovesTheAlreadyDisabled) {
  const SelectCase& c = GetParam();
  TestSet s(c.count);
  Disable(s.get(), c.disabled_before);
  Ints sel(c.selection);
  ASSERT_TRUE(Instancing_delete_masked(s.get(), sel.get(), c.invert));
  EXPECT_EQ(Xs(s->points.positions), c.kept_after_delete);
  EXPECT_TRUE(Instancing_validate(s.get()));
}

// Trace of inverted_keeps_the_selected_state: instance 1 starts off and the selection is {1, 3,
// 3}. Inverting disables the others, 0, 2 and 4; 1 is spared but was off already, so only 3 stays
// on. Indices below 0 or past the end are skipped without failing the call, and repeats have no
// further effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstancingSelect,
    ::testing::Values(
        SelectCase{"empty_selection", 4, {2}, {}, 0, {1, 1, 0, 1}, {0, 1, 3}},
        SelectCase{"empty_selection_inverted", 4, {}, {}, 1, {0, 0, 0, 0}, {}},
        SelectCase{"out_of_range_skipped", 3, {}, {1, 99}, 0, {1, 0, 1}, {0, 2}},
        SelectCase{"negative_is_out_of_range", 3, {}, {-1, 0}, 0, {0, 1, 1}, {1, 2}},
        SelectCase{"inverted_keeps_the_selected_state", 5, {1}, {1, 3, 3}, 1, {0, 0, 0, 1, 0}, {3}},
        SelectCase{"duplicates", 3, {}, {2, 2, 2}, 0, {1, 1, 0}, {0, 1}},
        // More than a sixteenth of the set goes through the word-wise pass.
        SelectCase{"large_selection",
                   20,
                   {19},
                   {0, 2, 4, 6},
                   0,
                   {0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                   {1, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstancingMasks, WideDisableAgreesWithPerBitDisable) {
  // The two routes of disabling must agree: a selection of n / 16 entries
  // takes the per-bit route, one more takes the word-wise one.
  for (uint64_t extra : {0, 1}) {
    TestSet s(1000);
    std::vector<int32_t> sel;
    // 1000 / 16 is 62, so the two rounds select 62 and 63 entries. 37 shares no factor with 1000,
    // so the entries are all different and lie scattered over the mask instead of filling one
    // stretch.
    for (int32_t i = 0; i < static_cast<int32_t>(1000 / 16 + extra); ++i) sel.push_back((i * 37) % 1000);
    Ints ints(sel);
    ASSERT_TRUE(Instancing_disable_masked(s.get(), ints.get(), 0));
    // The expected mask is built one entry at a time from the selection, independent of either
    // route.
    std::vector<int> want(1000, 1);
    for (int32_t i : sel) want[i] = 0;
    EXPECT_EQ(Bits(s->points.enabled), want) << extra;
  }
}

struct CombineCase {
  const char* name;
  std::vector<int> current, mask;
  // 0 is and, 1 is or, and another value such as 7 acts as xor. A non-zero invert flips the mask
  // before it is combined, not the result.
  int32_t op, invert;
  std::vector<int> result;
};

class InstancingCombine : public ::testing::TestWithParam<CombineCase> {};

TEST_P(InstancingCombine, Bits) {
  const CombineCase& c = GetParam();
  TestSet s(c.current.size());
  // Writes the starting mask straight into the set, so the outcome does not depend on the
  // disabling calls.
  for (size_t i = 0; i < c.current.size(); ++i) BitArray_set(&s->points.enabled, i, c.current[i]);
  Mask m(c.mask);
  ASSERT_TRUE(Instancing_combine_masks(s.get(), &m.b, c.op, c.invert));
  EXPECT_EQ(Bits(s->points.enabled), c.result);
}

// In and_inverted the mask 1010 becomes 0101, and all ones and 0101 give 0101. In
// or_inverted_tail_clear 110 becomes 001, which or with 000 gives 001. The xor row with op 7 turns
// 1100 and 1010 into 0110.
INSTANTIATE_TEST_SUITE_P(Cases, InstancingCombine,
                         ::testing::Values(CombineCase{"and", {1, 1, 0, 0}, {1, 0, 1, 0}, 0, 0, {1, 0, 0, 0}},
                                           CombineCase{"or", {1, 1, 0, 0}, {1, 0, 1, 0}, 1, 0, {1, 1, 1, 0}},
                                           CombineCase{"xor_of_itself", {1, 0, 1, 1}, {1, 0, 1, 1}, 2, 0, {0, 0, 0, 0}},
                                           CombineCase{"other_op_is_xor", {1, 1, 0, 0}, {1, 0, 1, 0}, 7, 0, {0, 1, 1, 0}},
                                           CombineCase{"and_inverted", {1, 1, 1, 1}, {1, 0, 1, 0}, 0, 1, {0, 1, 0, 1}},
                                           CombineCase{"or_inverted_tail_clear", {0, 0, 0}, {1, 1, 0}, 1, 1, {0, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Combining needs a mask as long as the set and refuses otherwise. Setting a mask takes over its
// length instead: the set grows from 3 to 5 instances, and the new ones have no object, source -1.
TEST(InstancingMasks, SetMaskOfAnotherLengthResizesCombineFails) {
  TestSet s(3);
  Mask longer({0, 1, 0, 1, 1});
  EXPECT_EQ(Instancing_combine_masks(s.get(), &longer.b, 0, 0), 0);
  EXPECT_EQ(Bits(s->points.enabled), (std::vector<int>{1, 1, 1}));
  ASSERT_TRUE(Instancing_set_mask(s.get(), &longer.b));
  EXPECT_EQ(s->points.count, 5u);
  EXPECT_EQ(Bits(s->points.enabled), (std::vector<int>{0, 1, 0, 1, 1}));
  EXPECT_EQ(Sources(s.inst), (std::vector<int32_t>{-1, -1, -1, -1, -1}));
  EXPECT_TRUE(Instancing_validate(s.get()));
  // Bits 0 and 2 change in the next call, yet the revision is expected to stay. Unlike disabling,
  // setting a mask of the same length does not raise it.
  const uint64_t rev = s->points.mask_revision;
  Mask same({1, 1, 1, 1, 1});
  ASSERT_TRUE(Instancing_set_mask(s.get(), &same.b));
  EXPECT_EQ(s->points.mask_revision, rev);
}

// ------------------------------------------------------------ masked edits

struct MaskedCase {
  const char* name;
  // Either one value per selected entry, read in selection order, or one per instance, read at the
  // instance's own index.
  std::vector<float> values;
  // False passes a null selection, which means the whole set.
  bool with_selection;
  std::vector<int32_t> selection;
  int ok;
  // Expected x values; 10, 11 and 12 are the starting ones, so those mark entries that were not
  // written.
  std::vector<float> x_after;
};

class InstancingMaskedEdit : public ::testing::TestWithParam<MaskedCase> {};

// Positions and scales must follow the same rules, so each case runs once for each, on a fresh
// set.
TEST_P(InstancingMaskedEdit, PositionsAndScales) {
  const MaskedCase& c = GetParam();
  for (int field = 0; field < 2; ++field) {
    TestSet s(3);
    for (uint64_t i = 0; i < 3; ++i) {
      VectorArray_set(&s->points.positions, i, Vec3{10.0f + i, 0, 0});
      VectorArray_set(&s->points.scales, i, Vec3{10.0f + i, 0, 0});
    }
    Vectors v(c.values);
    Ints sel(c.selection);
    const IntArray* selection = c.with_selection ? sel.get() : nullptr;
    const uint64_t pos_rev = s->points.positions_revision;
    const int ok = field == 0 ? Instancing_set_positions_masked(s.get(), &v.v, selection)
                              : Instancing_set_scales_masked(s.get(), &v.v, selection);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Xs(field == 0 ? s->points.positions : s->points.scales), c.x_after);
    // Only a successful edit of positions may raise the positions revision; an edit of scales or a
    // refused call must not.
    EXPECT_EQ(s->points.positions_revision > pos_rev, ok == 1 && field == 0);
  }
}

// With the selection {2, 0}, the values {0, 1} go to instances 2 and 0 in that order and give {1,
// 11, 0}. The three values {0, 1, 2} count as one per instance, so instance 2 takes 2 and instance
// 0 takes 0, giving {0, 11, 2}. Four values for two selected entries in a set of three fit neither
// reading and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstancingMaskedEdit,
    ::testing::Values(MaskedCase{"per_selected", {0, 1}, true, {2, 0}, 1, {1, 11, 0}},
                      MaskedCase{"per_instance", {0, 1, 2}, true, {2, 0}, 1, {0, 11, 2}},
                      MaskedCase{"duplicates_last_wins", {5, 6}, true, {1, 1}, 1, {10, 6, 12}},
                      MaskedCase{"out_of_range_changes_nothing", {0, 1}, true, {1, 99}, 0, {10, 11, 12}},
                      MaskedCase{"wrong_value_count", {0, 1, 2, 3}, true, {1, 2}, 0, {10, 11, 12}},
                      MaskedCase{"whole_without_selection", {7, 8, 9}, false, {}, 1, {7, 8, 9}},
                      MaskedCase{"whole_needs_every_instance", {7, 8}, false, {}, 0, {10, 11, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstancingMaskedEdit, SourceIndex) {
  TestSet s(3);
  // The table now has one object, so -1 and 0 are the only source values the set accepts.
  ASSERT_NE(Instancing_find_or_add_object(s.get(), FakeId(1), FakeGeometry(1), 1), kInstancingNoObject);
  Ints sel({0, 2});
  ASSERT_TRUE(Instancing_set_source_index_masked(s.get(), 0, sel.get()));
  EXPECT_EQ(Sources(s.inst), (std::vector<int32_t>{0, -1, 0}));
  EXPECT_EQ(Instancing_set_source_index_masked(s.get(), 1, nullptr), 0);  // object_count
  Ints bad({5});
  EXPECT_EQ(Instancing_set_source_index_masked(s.get(), 0, bad.get()), 0);
  // -1 takes the object away, and the null selection applies that to every instance.
  ASSERT_TRUE(Instancing_set_source_index_masked(s.get(), -1, nullptr));
  EXPECT_EQ(Sources(s.inst), (std::vector<int32_t>{-1, -1, -1}));
}

// ------------------------------------------------------------ append

TEST(InstancingAppend, ToItselfDoublesWithTheObjectsUnchanged) {
  TestSet s(3);
  Instancing_find_or_add_object(s.get(), FakeId(1), FakeGeometry(1), 2);
  Instancing_find_or_add_object(s.get(), FakeId(2), FakeGeometry(2), 3);
  s->source_index.data[0] = 1;
  s->source_index.data[2] = 0;
  Disable(s.get(), {1});
  // Source and destination are the same set, which grows while it is being read. The result must
  // be exactly two runs of the old contents, including the disabled instance 1.
  ASSERT_TRUE(Instancing_append(s.get(), s.get()));
  EXPECT_EQ(s->points.count, 6u);
  EXPECT_EQ(s->object_count, 2u);
  // The objects match themselves, so no entry is added and the weight stays 3 and is not summed to
  // 6.
  EXPECT_EQ(s->objects[1].weight, 3.0f);
  EXPECT_EQ(Sources(s.inst), (std::vector<int32_t>{1, -1, 0, 1, -1, 0}));
  EXPECT_EQ(Xs(s->points.positions), (std::vector<float>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(Bits(s->points.enabled), (std::vector<int>{1, 0, 1, 1, 0, 1}));
  EXPECT_TRUE(Instancing_validate(s.get()));
}

// The destination has no instances but does have an object, id 9. That entry is replaced by the
// source's table and not merged with it, hence one object at the end.
TEST(InstancingAppend, IntoAnEmptySetCopiesTheTable) {
  TestSet dst, src(2);
  Instancing_find_or_add_object(dst.get(), FakeId(9), FakeGeometry(9), 1);
  Instancing_find_or_add_object(src.get(), FakeId(1), FakeGeometry(1), 4);
  ASSERT_TRUE(Instancing_append(dst.get(), src.get()));
  EXPECT_EQ(dst->object_count, 1u);
  EXPECT_EQ(dst->objects[0].id, FakeId(1));
  EXPECT_EQ(dst->objects[0].weight, 4.0f);
  EXPECT_EQ(dst->points.count, 2u);
}

// Objects are matched by id alone. The source's table is A, B and the destination's is B, so B
// maps from 1 to 0 and A is added as 1. The source indices {1, 0, -1} thus become {0, 1, -1}
// behind the destination's own 0.
TEST(InstancingAppend, ReusesMatchingEntriesAndAddsTheRest) {
  TestSet dst(1), src(3);
  Instancing_find_or_add_object(dst.get(), FakeId(2), FakeGeometry(2), 5);  // B
  dst->source_index.data[0] = 0;
  Instancing_find_or_add_object(src.get(), FakeId(1), FakeGeometry(1), 7);  // A
  Instancing_find_or_add_object(src.get(), FakeId(2), FakeGeometry(3), 1);  // B, other geometry
  src->source_index.data[0] = 1;
  src->source_index.data[1] = 0;
  ASSERT_TRUE(Points_ensure_placement_ids(&src->points));
  // Gives the last source instance an id that differs from its index, so a renumbering on append
  // would show.
  src->points.placement_ids.data[2] = 77;
  ASSERT_TRUE(Instancing_append(dst.get(), src.get()));
  ASSERT_EQ(dst->object_count, 2u);
  EXPECT_EQ(dst->objects[0].weight, 5.0f);  // B kept its weight and geometry
  EXPECT_EQ(dst->objects[0].geometry, FakeGeometry(2));
  EXPECT_EQ(dst->objects[1].id, FakeId(1));
  EXPECT_EQ(dst->objects[1].weight, 7.0f);
  EXPECT_EQ(Sources(dst.inst), (std::vector<int32_t>{0, 0, 1, -1}));
  EXPECT_EQ(Points_placement_id_at(&dst->points, 0), 0u);
  EXPECT_EQ(Points_placement_id_at(&dst->points, 3), 77u);
  // Ids are carried over as they are: the second source instance keeps its 1 although it now
  // stands at index 2.
  EXPECT_EQ(Points_placement_id_at(&dst->points, 2), 1u);
  EXPECT_TRUE(Instancing_validate(dst.get()));
}

TEST(InstancingAppend, AttributesOfTheSourceAreNotCarried) {
  TestSet dst(2), src(2);
  AttributeEntry* e = AttributeTable_add(&dst->points.attributes, "w", kAttributeFloat, kPointsDomain, 2, 1);
  static_cast<float*>(e->data)[1] = 3.0f;
  AttributeEntry* f = AttributeTable_add(&src->points.attributes, "w", kAttributeFloat, kPointsDomain, 2, 1);
  static_cast<float*>(f->data)[0] = 8.0f;
  ASSERT_TRUE(Instancing_append(dst.get(), src.get()));
  // Looked up again because the append enlarges the table's data, and the earlier pointer may no
  // longer be valid.
  e = AttributeTable_find(&dst->points.attributes, "w", kPointsDomain);
  const float* w = static_cast<const float*>(e->data);
  // The destination's own values 0 and 3 stay and the added instances read 0. The source's 8 does
  // not arrive, even though name and type match.
  EXPECT_EQ((std::vector<float>(w, w + e->count)), (std::vector<float>{0, 3, 0, 0}));
}

}  // namespace
}  // namespace brim
