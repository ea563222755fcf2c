/*
 * Checks how the edits of a list op change a list, first on plain ids and then on references. The
 * table tests send strings of letters through both id functions, while the reference tests cover
 * which fields decide equality and which source tag an item ends up with. An op has one array per
 * kind of edit, at the indexes named in OpLists, and holds plain pointers to the items, so the
 * vectors behind them must outlive the call.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/compose/compose.h"

namespace brim {
namespace {

// Ids stand for letters so cases read as the lists they edit.
std::vector<uint32_t> ids(const std::string& letters) { return std::vector<uint32_t>(letters.begin(), letters.end()); }
// Reverses ids(), so a failure prints letters and not numbers.
std::string letters(const std::vector<uint32_t>& list) { return std::string(list.begin(), list.end()); }

struct OpLists {
  bool is_explicit = false;
  std::string lists[kBrimUsdListOpLists];  // explicit, added, prepended, appended, deleted, ordered
};

struct ListOpCase {
  const char* name;
  std::string current;
  OpLists op;
  std::string expect;
};

class ListOpTable : public testing::TestWithParam<ListOpCase> {};

TEST_P(ListOpTable, AppliesToTheCurrentList) {
  const ListOpCase& c = GetParam();
  // Owns the items that op.items points to, so it must stay alive and unchanged until both calls
  // are done.
  std::vector<uint32_t> storage[kBrimUsdListOpLists];
  BrimUsdListOp op{};
  op.is_explicit = c.op.is_explicit ? 1 : 0;
  op.item_kind = kBrimUsdItemToken;
  for (int i = 0; i < kBrimUsdListOpLists; ++i) {
    storage[i] = ids(c.op.lists[i]);
    op.counts[i] = uint32_t(storage[i].size());
    op.items[i] = storage[i].empty() ? nullptr : storage[i].data();
  }
  std::vector<uint32_t> list = ids(c.current);
  BrimUsdListOp_apply_ids(&op, &list);
  EXPECT_EQ(letters(list), c.expect);
  // The first call edited its list in place, so the second function starts from a fresh copy and
  // has to reach the same result.
  std::vector<uint32_t> again = ids(c.current);
  BrimUsdListOp_apply_ids_entry(&op, &again);
  EXPECT_EQ(letters(again), c.expect);
}

OpLists explicit_of(const char* items) {
  OpLists o;
  o.is_explicit = true;
  o.lists[0] = items;
  return o;
}
// The arguments fill lists 1 to 5 in index order, which is not the order in which edits take
// effect; is_explicit stays false.
OpLists edits(const char* added, const char* prepended, const char* appended, const char* deleted,
              const char* ordered) {
  OpLists o;
  o.lists[1] = added;
  o.lists[2] = prepended;
  o.lists[3] = appended;
  o.lists[4] = deleted;
  o.lists[5] = ordered;
  return o;
}

// In all_edits_in_order, ABCD loses C and gains E to give ABDE, prepending D gives DABE, and
// appending A gives DBEA. Ordering by AD then moves A to the front, and D brings its followers B
// and E along: ADBE. Among repeats, a prepend keeps the first and an append keeps the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListOpTable,
    testing::Values(ListOpCase{"delete_and_append", "ABE", edits("", "", "A", "B", ""), "EA"},
                    ListOpCase{"prepend_with_repeats", "AB", edits("", "EAE", "", "", ""), "EAB"},
                    ListOpCase{"add_with_repeats", "AB", edits("BDD", "", "", "", ""), "ABD"},
                    ListOpCase{"reorder_carries_followers", "AXBYE", edits("", "", "", "", "BA"), "BYEAX"},
                    ListOpCase{"reorder_leading_goes_last", "XAB", edits("", "", "", "", "BA"), "BAX"},
                    ListOpCase{"reorder_repeats_ignored", "AXBYE", edits("", "", "", "", "BAB"), "BYEAX"},
                    ListOpCase{"reorder_naming_nothing", "ABC", edits("", "", "", "", "XY"), "ABC"},
                    ListOpCase{"explicit_with_repeats", "XYZ", explicit_of("AAB"), "AB"},
                    ListOpCase{"explicit_empty", "XYZ", explicit_of(""), ""},
                    ListOpCase{"append_repeat_keeps_last", "AB", edits("", "", "CAC", "", ""), "BAC"},
                    ListOpCase{"all_edits_in_order", "ABCD", edits("E", "D", "A", "C", "AD"), "ADBE"}),
    [](const testing::TestParamInfo<ListOpCase>& info) { return std::string(info.param.name); });

// All items share one prim_path, so only the arguments can make two of them differ.
BrimUsdListOpItem reference(uint32_t asset, double offset, double scale, uint32_t source = 0) {
  BrimUsdListOpItem item{};
  item.reference.asset_path = asset;
  item.reference.prim_path = 7;
  item.reference.layer_offset = offset;
  item.reference.layer_scale = scale;
  item.source = source;
  return item;
}

// The op points into refs, so callers keep the vector in a named variable for as long as they use
// the op.
BrimUsdListOp reference_op(int which, const std::vector<BrimUsdReference>& refs) {
  BrimUsdListOp op{};
  op.item_kind = kBrimUsdItemReference;
  op.counts[which] = uint32_t(refs.size());
  op.items[which] = refs.data();
  return op;
}

// The listed item has source 3, the call passes 9 and the deleted item carries a dictionary, yet
// the two match and the item is removed.
TEST(ListOpReferences, CustomDataAndSourceTagDoNotTakePartInEquality) {
  std::vector<BrimUsdListOpItem> list{reference(5, 1.0, 2.0, 3)};
  std::vector<BrimUsdReference> del{reference(5, 1.0, 2.0).reference};
  del[0].custom_data.kind = kBrimUsdValueDictionary;
  const BrimUsdListOp op = reference_op(4, del);
  BrimUsdListOp_apply(&op, 9, &list);
  EXPECT_TRUE(list.empty());
}

TEST(ListOpReferences, ScaleTakesPartInEquality) {
  std::vector<BrimUsdListOpItem> list{reference(5, 1.0, 2.0)};
  const std::vector<BrimUsdReference> del{reference(5, 1.0, 3.0).reference};
  const BrimUsdListOp op = reference_op(4, del);
  BrimUsdListOp_apply(&op, 0, &list);
  EXPECT_EQ(list.size(), 1u);
}

// NaN compares unequal to itself, so an item with a NaN offset does not even match its own copy.
// Deleting leaves one item and adding makes two.
TEST(ListOpReferences, NanOffsetNeverMatchesSoDeletingRemovesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<BrimUsdListOpItem> list{reference(5, nan, 1.0)};
  const std::vector<BrimUsdReference> del{reference(5, nan, 1.0).reference};
  const BrimUsdListOp op = reference_op(4, del);
  BrimUsdListOp_apply(&op, 0, &list);
  EXPECT_EQ(list.size(), 1u);
  // Nor does adding an equal-looking one find it present.
  const BrimUsdListOp add = reference_op(1, del);
  BrimUsdListOp_apply(&add, 0, &list);
  EXPECT_EQ(list.size(), 2u);
}

TEST(ListOpReferences, NewItemsCarryTheCallersSourceTag) {
  std::vector<BrimUsdListOpItem> list{reference(1, 0, 1, 4)};
  // Item 1 is already listed with source 4. Prepending 2 and 1 under tag 6 drops the old entry, so
  // both items carry 6.
  const std::vector<BrimUsdReference> pre{reference(2, 0, 1).reference, reference(1, 0, 1).reference};
  const BrimUsdListOp op = reference_op(2, pre);
  BrimUsdListOp_apply(&op, 6, &list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].reference.asset_path, 2u);
  EXPECT_EQ(list[0].source, 6u);
  EXPECT_EQ(list[1].reference.asset_path, 1u);
  EXPECT_EQ(list[1].source, 6u);  // the prepended copy replaces the old one
}

// Reordering exists for ids and for full items, and the two must agree. The letter travels in
// asset_path, the one field that differs between the items.
TEST(ListOpReorder, IdsAndItemsAgree) {
  std::vector<uint32_t> plain = ids("AXBYE");
  BrimUsdListOp_reorder_ids(&plain, ids("BA"));
  EXPECT_EQ(letters(plain), "BYEAX");
  std::vector<BrimUsdListOpItem> items, order;
  for (char c : std::string("AXBYE")) items.push_back(reference(uint32_t(c), 0, 1));
  for (char c : std::string("BA")) order.push_back(reference(uint32_t(c), 0, 1));
  BrimUsdListOp_reorder(&items, order, kBrimUsdItemReference);
  std::string got;
  for (const auto& i : items) got.push_back(char(i.reference.asset_path));
  EXPECT_EQ(got, "BYEAX");
}

}  // namespace
}  // namespace brim
