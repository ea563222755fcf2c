// NULL pointers to the asset search: every export gives its neutral result
// (1 for loading, -1 for a row, "" for a text, 0 or nothing otherwise) and
// does not crash. Sizes are positive so that only the pointers can stop the
// call.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the asset search exports with NULL handles and arrays and compares each result with the
// row's neutral value. Where an export returns nothing, the lambda gives a literal 0, so the row
// only shows that the call comes back. The SearchML_vevuvez row reads character 0 of the returned
// text: it must be the terminator, so the export has to give an empty string and not a NULL
// pointer. The test at the end checks that real output arrays keep their contents.
const NullSafetyRow kSearchRows[] = {
    {"SearchML_load", [] { return NullSafety_value(SearchML_load(nullptr, "model.brmset")); }, 1},
    {"SearchML_free", [] {
       SearchML_free(nullptr);
       return int64_t{0};
     }, 0},
    {"SearchML_kind", [] { return NullSafety_value(SearchML_kind(nullptr)); }, 0},
    {"SearchML_dim", [] { return NullSafety_value(SearchML_dim(nullptr)); }, 0},
    {"SearchML_count", [] { return NullSafety_value(SearchML_count(nullptr)); }, 0},
    {"SearchML_vevuvez_count", [] { return NullSafety_value(SearchML_vevuvez_count(nullptr)); }, 0},
    {"SearchML_ngram_count", [] { return NullSafety_value(SearchML_ngram_count(nullptr)); }, 0},
    {"SearchML_vevuvez", [] { return NullSafety_value(static_cast<int32_t>(SearchML_vevuvez(nullptr, 0)[0])); }, 0},
    {"SearchML_vec", [] { return NullSafety_value(SearchML_vec(nullptr, 0, nullptr)); }, 0},
    {"SearchML_id", [] { return NullSafety_value(SearchML_id(nullptr, "oak")); }, -1},
    {"SearchML_lookup", [] { return NullSafety_value(SearchML_lookup(nullptr, "oak", nullptr)); }, 0},
    {"SearchML_expand", [] { return NullSafety_value(SearchML_expand(nullptr, "oak", nullptr, 4)); }, 0},
    {"SearchML_tokenize", [] { return NullSafety_value(SearchML_tokenize(nullptr, "oak", nullptr, 4)); }, 0},
    {"SearchML_encode", [] { return NullSafety_value(SearchML_encode(nullptr, nullptr, 1, nullptr)); }, 0},
    {"SearchML_encode_ex", [] {
       return NullSafety_value(SearchML_encode_ex(nullptr, nullptr, 1, nullptr, 7, nullptr));
     }, 0},
    {"SearchML_encode_text", [] { return NullSafety_value(SearchML_encode_text(nullptr, "oak", nullptr)); }, 0},
    {"SearchML_encode_text_ex", [] {
       return NullSafety_value(SearchML_encode_text_ex(nullptr, nullptr, nullptr, 7, nullptr));
     }, 0},
    {"SearchML_score", [] {
       SearchML_score(nullptr, nullptr, 4, 4, nullptr);
       return int64_t{0};
     }, 0},
    {"SearchML_topk", [] {
       SearchML_topk(nullptr, 4, 2, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"SearchML_nearest", [] { return NullSafety_value(SearchML_nearest(nullptr, nullptr, 4, nullptr, nullptr)); }, 0},
    {"SearchML_catalog_create", [] { return NullSafety_value(SearchML_catalog_create(nullptr)); }, 0},
    {"SearchML_catalog_free", [] {
       SearchML_catalog_free(nullptr);
       return int64_t{0};
     }, 0},
    {"SearchML_catalog_add", [] {
       // The number and the texts are real, so only the NULL catalog can make this return 0.
       return NullSafety_value(SearchML_catalog_add(nullptr, 1, "SM_Oak", "tree", "3d_assets"));
     }, 0},
    {"SearchML_catalog_clear", [] {
       SearchML_catalog_clear(nullptr);
       return int64_t{0};
     }, 0},
    {"SearchML_catalog_count", [] { return NullSafety_value(SearchML_catalog_count(nullptr)); }, 0},
    {"SearchML_catalog_search", [] {
       return NullSafety_value(SearchML_catalog_search(nullptr, "oak", nullptr, nullptr, 4));
     }, 0},
};

INSTANTIATE_TEST_SUITE_P(search, NullSafety, ::testing::ValuesIn(kSearchRows), NullSafetyName);

// With real outputs and a NULL model, nothing is written.
TEST(search_NullInputs, OutputsStayUntouched) {
  float out[8];
  for (float& v : out) v = 42.0f;
  // The markers 9 and 42 differ from 0 and -1, so a result that was cleared or filled with a
  // failure value would be noticed.
  int32_t ids[4] = {9, 9, 9, 9};
  // Starts at 5 so that the 0 expected below can only come from a write by the call.
  int32_t missing = 5;
  EXPECT_EQ(SearchML_vec(nullptr, 0, out), 0);
  EXPECT_EQ(SearchML_lookup(nullptr, "oak", out), 0);
  EXPECT_EQ(SearchML_encode_text_ex(nullptr, "oak", out, 0, &missing), 0);
  // This counter is the exception to the rule that nothing is written: it goes from 5 to 0
  // although the call fails, so a caller never reads a stale count.
  EXPECT_EQ(missing, 0);
  // The array is both input and output here. The sizes 2 and 4 multiply to 8, its full length, and
  // a score stored in it would replace a 42.
  SearchML_score(nullptr, out, 2, 4, out);
  EXPECT_EQ(SearchML_nearest(nullptr, out, 4, ids, out), 0);
  EXPECT_EQ(SearchML_expand(nullptr, "oak", ids, 4), 0);
  EXPECT_EQ(SearchML_catalog_search(nullptr, "oak", ids, out, 4), 0);
  // Checked once after all the calls, so a failure shows that one of them wrote, but not which.
  for (float v : out) EXPECT_EQ(v, 42.0f);
  for (int32_t v : ids) EXPECT_EQ(v, 9);
}

}  // namespace
