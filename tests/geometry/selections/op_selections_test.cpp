// Operation selections: keys and labels cut at character boundaries, growth,
// moves and copies of entries, result counts and the per-thread current list.
#include "geometry/selections/op_selections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "geometry/edit/geometry_edit.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

// Drives operation selection lists through adding, clearing, copying, counting and use as a
// thread's current list. The wrapper here starts from a zeroed list and frees it at scope end, so
// a test that stops at a failed ASSERT still releases its entries. Adding an entry moves the
// caller's index array into the list, while copying a list duplicates the arrays. The current list
// is only a borrowed pointer, so it must be reset before the list it names goes out of scope.
struct List {
  OpSelectionList l{};
  ~List() { OpSelections_free(&l); }
  OpSelectionList* operator->() { return &l; }
  OpSelectionList* get() { return &l; }
};

struct CutCase {
  const char* name;
  std::string text;
  std::string key;  // as stored (31-byte field)
};

// "é" is 2 bytes (C3 A9), "€" 3 bytes (E2 82 AC), "😀" 4 bytes.
const CutCase kCuts[] = {
    {"short", "front_faces", "front_faces"},
    {"exactly_31", std::string(31, 'a'), std::string(31, 'a')},
    {"ascii_40", std::string(40, 'k'), std::string(31, 'k')},
    {"two_byte_on_bytes_31_32", std::string(30, 'a') + "\xC3\xA9" + "zz", std::string(30, 'a')},
    {"two_byte_ending_at_31", std::string(29, 'a') + "\xC3\xA9" + "zz", std::string(29, 'a') + "\xC3\xA9"},
    {"three_byte_across_the_cut", std::string(29, 'a') + "\xE2\x82\xAC", std::string(29, 'a')},
    {"four_byte_across_the_cut", std::string(28, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(28, 'a')},
    {"all_two_byte", [] {
       std::string s;
       for (int i = 0; i < 20; ++i) s += "\xC3\xA9";
       return s;
     }(),
     [] {
       std::string s;
       // The input is 40 bytes of 2-byte characters. The 16th would occupy bytes 31 and 32, so
       // only 15 characters, 30 bytes, fit the 31-byte limit.
       for (int i = 0; i < 15; ++i) s += "\xC3\xA9";
       return s;
     }()},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// contents of the struct.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class OpSelectionsCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(OpSelectionsCut, KeyIsCutBeforeASplitCharacter) {
  const CutCase& c = GetParam();
  List list;
  ASSERT_EQ(OpSelections_add(list.get(), c.text.c_str(), nullptr, kOpSelectionFaces, nullptr), 1);
  EXPECT_EQ(std::string(list->items[0].key), c.key);
  EXPECT_LE(std::strlen(list->items[0].key), 31u);
  // A NULL label is the key, cut to the label's 63 bytes.
  EXPECT_EQ(std::string(list->items[0].label), c.text.substr(0, 63));
}

// GoogleTest builds test names from these strings, so each case name must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Keys, OpSelectionsCut, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(OpSelections, LabelIsCutAt63Bytes) {
  List list;
  // The text is 65 bytes long. Only the first byte of the euro sign would fit in 63, so the whole
  // character is dropped and 62 bytes stay.
  const std::string label = std::string(62, 'L') + "\xE2\x82\xAC";  // the euro sign spans bytes 63..65
  ASSERT_EQ(OpSelections_add(list.get(), "front_faces", label.c_str(), kOpSelectionFaces, nullptr), 1);
  EXPECT_EQ(std::string(list->items[0].key), "front_faces");
  EXPECT_EQ(std::string(list->items[0].label), std::string(62, 'L'));
  ASSERT_EQ(OpSelections_add(list.get(), "k", "Front Faces", kOpSelectionFaces, nullptr), 1);
  EXPECT_EQ(std::string(list->items[1].label), "Front Faces");
}

TEST(OpSelections, AddMovesTheIndicesAndGrowsByDoubling) {
  List list;
  // A null list and a null key are both refused with 0, and the refused call leaves the list
  // empty.
  EXPECT_EQ(OpSelections_add(nullptr, "k", nullptr, 0, nullptr), 0);
  EXPECT_EQ(OpSelections_add(list.get(), nullptr, "label", 0, nullptr), 0);
  EXPECT_EQ(list->count, 0u);

  IntArray idx{};
  ASSERT_TRUE(IntArray_from_size(&idx, 5));
  // Remembered before the add, because the add empties idx. Finding the same pointer in the entry
  // shows that the buffer was moved, not copied, so the test has nothing to free.
  const int32_t* storage = idx.data;
  ASSERT_EQ(OpSelections_add(list.get(), "sel", nullptr, kOpSelectionPoints, &idx), 1);
  EXPECT_EQ(idx.data, nullptr);  // the caller's array is left empty
  EXPECT_EQ(idx.count, 0u);
  EXPECT_EQ(list->items[0].indices.data, storage);
  EXPECT_EQ(list->items[0].indices.count, 5u);
  EXPECT_EQ(list->items[0].values.count, 0u);
  EXPECT_EQ(list->items[0].positions.x.count, 0u);
  EXPECT_EQ(list->capacity, 4u);
  // Three more entries fill the first buffer of 4 exactly. The fifth entry below is the one that
  // forces growth to 8.
  for (int i = 1; i < 4; ++i) ASSERT_EQ(OpSelections_add(list.get(), "k", nullptr, 0, nullptr), 1);
  EXPECT_EQ(list->capacity, 4u);
  ASSERT_EQ(OpSelections_add(list.get(), "fifth", nullptr, 0, nullptr), 1);
  EXPECT_EQ(list->capacity, 8u);
  EXPECT_EQ(list->count, 5u);
  // Growing relocates the entries, and each must keep the arrays it owns.
  EXPECT_EQ(list->items[0].indices.count, 5u);  // survived the move of the buffer
  EXPECT_STREQ(list->items[4].key, "fifth");
}

TEST(OpSelections, ClearKeepsTheBufferFreeZeroesAll) {
  List list;
  IntArray idx{};
  ASSERT_TRUE(IntArray_from_size(&idx, 3));
  ASSERT_EQ(OpSelections_add(list.get(), "a", nullptr, kOpSelectionShells, &idx), 1);
  list->face_count = 6;
  list->shell_count = 1;
  OpSelections_clear(list.get());
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(list->capacity, 4u);
  EXPECT_NE(list->items, nullptr);
  EXPECT_EQ(list->face_count, 0u);
  EXPECT_EQ(list->shell_count, 0u);
  // The wrapper's destructor frees the list again, so a freed list must be left in a state that a
  // second free accepts.
  OpSelections_free(list.get());
  EXPECT_EQ(list->items, nullptr);
  EXPECT_EQ(list->capacity, 0u);
  OpSelections_clear(nullptr);
  OpSelections_free(nullptr);
}

TEST(OpSelections, CopyIsDeep) {
  List src, dst;
  IntArray idx{};
  ASSERT_TRUE(IntArray_from_size(&idx, 4));
  ASSERT_EQ(OpSelections_add(src.get(), "front_faces", "Front Faces", kOpSelectionFaces, &idx), 1);
  // Adding fills only the indices, so values and positions are set directly to have the copy cover
  // all three arrays. The second entry, without indices, covers the empty case.
  ASSERT_TRUE(IntArray_from_size(&src->items[0].values, 2));
  ASSERT_TRUE(VectorArray_ones(&src->items[0].positions, 3));
  ASSERT_EQ(OpSelections_add(src.get(), "b", nullptr, kOpSelectionPoints, nullptr), 1);
  src->face_count = 9;
  src->edge_count = 8;
  src->point_count = 7;
  src->shell_count = 6;
  // An entry already in the destination must be replaced, not added to: the count below is 2, not
  // 3.
  ASSERT_EQ(OpSelections_add(dst.get(), "old", nullptr, 0, nullptr), 1);

  ASSERT_EQ(OpSelections_copy(dst.get(), src.get()), 1);
  ASSERT_EQ(dst->count, 2u);
  EXPECT_EQ(dst->face_count, 9u);
  EXPECT_EQ(dst->shell_count, 6u);
  EXPECT_STREQ(dst->items[0].key, "front_faces");
  EXPECT_STREQ(dst->items[0].label, "Front Faces");
  EXPECT_EQ(dst->items[0].domain, kOpSelectionFaces);
  EXPECT_NE(dst->items[0].indices.data, src->items[0].indices.data);
  EXPECT_EQ(dst->items[0].indices.count, 4u);
  EXPECT_EQ(dst->items[0].values.count, 2u);
  EXPECT_EQ(dst->items[0].positions.x.count, 3u);
  // With the source gone, an array still shared with it would be freed memory when the next line
  // reads it.
  OpSelections_free(src.get());  // the copy owns its arrays
  EXPECT_EQ(dst->items[0].indices.data[3], 3);

  // A null source empties the destination and counts as success, while a null destination returns
  // 0.
  EXPECT_EQ(OpSelections_copy(dst.get(), nullptr), 1);
  EXPECT_EQ(dst->count, 0u);
  EXPECT_EQ(dst->face_count, 0u);
  EXPECT_EQ(OpSelections_copy(nullptr, dst.get()), 0);
}

TEST(OpSelections, SetCountsFromTheResultMesh) {
  test::Mesh cubes;
  test::Mesh_unit_cube(cubes.get());
  // Source and destination are the same mesh here, so the append reads from arrays that it is also
  // extending.
  Geometry_append(cubes.get(), cubes.get());  // two cubes, one on the other
  List list;
  ASSERT_EQ(OpSelections_add(list.get(), "faces", nullptr, kOpSelectionFaces, nullptr), 1);
  OpSelections_set_counts(list.get(), cubes.get());
  // Coinciding points are not merged, so the totals are twice those of one cube: 2 x 6 faces, 2 x
  // 12 edges and 2 x 8 points.
  EXPECT_EQ(list->face_count, 12u);
  EXPECT_EQ(list->edge_count, 24u);
  EXPECT_EQ(list->point_count, 16u);
  EXPECT_EQ(list->shell_count, 0u);  // no entry in the shell domain

  ASSERT_EQ(OpSelections_add(list.get(), "shells", nullptr, kOpSelectionShells, nullptr), 1);
  OpSelections_set_counts(list.get(), cubes.get());
  // The cubes coincide in space but share no point indices, hence no edges, so they count as two
  // shells.
  EXPECT_EQ(list->shell_count, 2u);

  // Without a mesh the counts fall to zero, but the two entries stay.
  OpSelections_set_counts(list.get(), nullptr);
  EXPECT_EQ(list->face_count, 0u);
  EXPECT_EQ(list->edge_count, 0u);
  EXPECT_EQ(list->point_count, 0u);
  EXPECT_EQ(list->shell_count, 0u);
  EXPECT_EQ(list->count, 2u);
  OpSelections_set_counts(nullptr, cubes.get());
}

TEST(OpSelections, CurrentListIsPerThreadAndBorrowed) {
  // A non-null marker, never dereferenced, so that reading null afterwards proves the thread
  // stored its answer.
  OpSelectionList* on_fresh_thread = reinterpret_cast<OpSelectionList*>(1);
  std::thread([&] { on_fresh_thread = OpSelections_current(nullptr); }).join();
  EXPECT_EQ(on_fresh_thread, nullptr);

  List list, other;
  ASSERT_EQ(OpSelections_add(list.get(), "stale", nullptr, 0, nullptr), 1);
  OpSelections_set_current(list.get());  // clears it
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(OpSelections_current(nullptr), list.get());
  // A list passed explicitly takes precedence over the thread's current one.
  EXPECT_EQ(OpSelections_current(other.get()), other.get());
  // The list set above belongs to this thread alone, so a new thread still starts with none.
  std::thread([&] { on_fresh_thread = OpSelections_current(nullptr); }).join();
  EXPECT_EQ(on_fresh_thread, nullptr);

  // The nesting pattern: save, reset, run, restore (which clears).
  OpSelectionList* saved = OpSelections_current(nullptr);
  OpSelections_reset_current();
  EXPECT_EQ(OpSelections_current(nullptr), nullptr);
  ASSERT_EQ(OpSelections_add(list.get(), "outer", nullptr, 0, nullptr), 1);
  // Restoring goes through the same call that clears, so the "outer" entry added meanwhile is
  // lost. Whatever must survive has to be read or copied before the restore.
  OpSelections_set_current(saved);
  EXPECT_EQ(OpSelections_current(nullptr), list.get());
  EXPECT_EQ(list->count, 0u);
  // The list is a local of this test. Leaving it current would give later tests on this thread a
  // dangling pointer.
  OpSelections_reset_current();
}

}  // namespace
}  // namespace brim
