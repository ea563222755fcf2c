// Gather and scatter through index lists.
#include "runtime/arrays/float_array_fixture.h"

namespace brim {
namespace {

using float_test::Floats;
using float_test::Indices;

// Checks gather, which reads elements through an index list into another array, and scatter, which
// writes values through an index list into a target. They treat a bad index differently: gather
// refuses the whole call and leaves the output alone, while scatter skips that pair and carries
// on. Scatter does refuse lists of different lengths.
TEST(FloatArrayGather, PicksElementsByIndex) {
  Floats src(std::vector<float>{10, 11, 12, 13}), out;
  Indices idx(std::vector<int32_t>{3, 0, 0, 2});
  ASSERT_EQ(PodArray_gather(AsPod(src.get()), idx.get(), AsPod(out.get())), 1);
  EXPECT_EQ(out.vec(), (std::vector<float>{13, 10, 10, 12}));
  Indices none;
  ASSERT_EQ(PodArray_gather(AsPod(src.get()), none.get(), AsPod(out.get())), 1);
  EXPECT_EQ(out.a.count, 0u);
}

TEST(FloatArrayGather, OneIndexOutOfRangeFailsBeforeWriting) {
  Floats src(std::vector<float>{10, 11, 12, 13});
  for (int32_t bad : {4, -1, 0x7FFFFFFF}) {
    Floats out(std::vector<float>{7, 7});
    // The bad index comes after two good ones, so checking while copying would already have
    // changed the output.
    Indices idx(std::vector<int32_t>{1, 2, bad, 0});
    EXPECT_EQ(PodArray_gather(AsPod(src.get()), idx.get(), AsPod(out.get())), 0) << bad;
    EXPECT_EQ(out.vec(), (std::vector<float>{7, 7})) << bad;
  }
  Floats empty, out;
  // With no elements in the source, even index 0 is out of range.
  Indices zero(std::vector<int32_t>{0});
  EXPECT_EQ(PodArray_gather(AsPod(empty.get()), zero.get(), AsPod(out.get())), 0);
}

TEST(FloatArrayGather, IntoItsOwnSource) {
  Floats a(std::vector<float>{1, 2, 3});
  Indices idx(std::vector<int32_t>{2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0});
  // The source is also the destination and has to grow from 3 to 18 elements. Writing directly
  // would put 3 in slot 0 before position 2 reads that slot, giving 3 there instead of 1.
  ASSERT_EQ(PodArray_gather(AsPod(a.get()), idx.get(), AsPod(a.get())), 1);
  EXPECT_EQ(a.vec(), (std::vector<float>{3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}));
}

TEST(FloatArrayScatter, WritesInOrderAndSkipsOutOfRange) {
  Floats target(std::vector<float>{0, 0, 0, 0});
  Indices idx(std::vector<int32_t>{1, -1, 3, 1, 4});
  Floats values(std::vector<float>{5, 6, 7, 8, 9});
  ASSERT_EQ(FloatArray_scatter(target.get(), idx.get(), values.get()), 1);
  // 5 goes to slot 1, -1 is skipped, 7 goes to slot 3, 8 replaces the 5, and index 4 is just past
  // the end.
  EXPECT_EQ(target.vec(), (std::vector<float>{0, 8, 0, 7}));  // later pairs win
}

TEST(FloatArrayScatter, MismatchedCountsLeaveTheTargetUnchanged) {
  Floats target(std::vector<float>{1, 2, 3});
  Indices idx(std::vector<int32_t>{0, 1});
  Floats values(std::vector<float>{9});
  EXPECT_EQ(FloatArray_scatter(target.get(), idx.get(), values.get()), 0);
  EXPECT_EQ(target.vec(), (std::vector<float>{1, 2, 3}));
  Indices none;
  Floats no_values;
  // Two empty lists have equal counts, so this is a success with nothing to write.
  EXPECT_EQ(FloatArray_scatter(target.get(), none.get(), no_values.get()), 1);
  EXPECT_EQ(FloatArray_scatter(nullptr, idx.get(), values.get()), 0);
  EXPECT_EQ(FloatArray_scatter(target.get(), nullptr, values.get()), 0);
}

}  // namespace
}  // namespace brim
