// Search model files: every version and encoding loads to the same model,
// display surfaces follow the flags, damaged files fail with 1, and the
// accessors stay inside the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ml/search_encoder/search_encoder.h"
#include "ml/search_model/search_model.h"
#include "ml/vec/vec.h"
#include "search_fixtures.h"
#include "support/temp_path.h"

using namespace brim;
using search_test::Fixture;
using search_test::ModelOwner;

namespace {

// Both sizes must match the lookup fixtures; the tests use them as array sizes and as the first
// row number outside the model.
constexpr int kDim = 10;
constexpr int kRows = 12;

// A row of -1 means the text must not be found.
struct Lookup {
  const char* text;
  int32_t row;
};
// Rows the writer gave the surfaces: the lower-index "tree" answers, the
// "ghost" with a row outside the model is skipped for the valid one, a
// negative row and an empty surface are never found.
const Lookup kLookups[] = {
    {"oak", 0},   {"tree", 1},  {"TREE", 1},      {"rgbcolor", 2},  {"rock's", 3},  {"caf", 4},
    {"é", 5},     {"élan", 6},  {"\xc3\x89lan", 6}, {"木材", 7},     {"make", 8},    {"wood", 9},
    {"ghost", 10}, {"stone", -1}, {"", -1},        {"𠀀", 11},      {"木", -1},      {"oaks", -1},
};

struct Display {
  uint32_t row;
  const char* text;
};
// Row 9 shows "tree" although looking up tree answers row 1, so the two directions need not agree.
// Row 11 is in the model and still shows an empty text; rows 12 and 40 lie outside it and give the
// same.
const Display kDisplays[] = {{0, "oak"}, {1, "tree"}, {3, "rock's"}, {9, "tree"}, {10, "ghost"}, {11, ""},
                             {12, ""},   {40, ""}};

// At least one slot is allocated, so the pointer stays valid when max is 0.
std::vector<int32_t> Expand(const SearchMLModel* m, const char* text, int32_t max) {
  std::vector<int32_t> out(static_cast<size_t>(max > 0 ? max : 1), -77);
  out.resize(static_cast<size_t>(SearchML_expand(m, text, out.data(), max)));
  return out;
}

std::string TempPath(const std::string& name) { return ::brim::test::Temp_path("search_model_") + name; }

// Binary mode keeps line-end bytes inside a model file from being translated on some platforms.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(model, AllVersionsAndEncodingsLoadToTheSameModel) {
  // The unencoded rows are the reference that every encoding is measured against further down.
  const std::vector<float> exact = search_test::ReadFloats("lookup_rows_e0.f32");
  ASSERT_EQ(exact.size(), size_t{kRows * kDim});
  for (int version = 1; version <= 3; ++version) {
    for (int enc : {0, 2, 3}) {
      const std::string name = "lookup_v" + std::to_string(version) + "_e" + std::to_string(enc) + ".brmset";
      SCOPED_TRACE(name);
      ModelOwner m(name);
      ASSERT_NE(m.m, nullptr);
      EXPECT_EQ(SearchML_kind(m.m), 7u);
      EXPECT_EQ(SearchML_dim(m.m), kDim);
      EXPECT_EQ(SearchML_count(m.m), kRows);
      EXPECT_EQ(SearchML_vevuvez_count(m.m), 16);
      // Versions 1 and 2 carry a bucket count in the header and ignore it.
      EXPECT_EQ(SearchML_ngram_count(m.m), version == 3 ? 7 : 0);
      for (const Lookup& l : kLookups) EXPECT_EQ(SearchML_id(m.m, l.text), l.row) << l.text;
      for (const Display& d : kDisplays) EXPECT_STREQ(SearchML_vevuvez(m.m, d.row), d.text) << d.row;
      // Neighbours come back in stored order, not sorted by row.
      EXPECT_EQ(Expand(m.m, "oak", 8), (std::vector<int32_t>{1, 8, 3}));
      EXPECT_EQ(Expand(m.m, "rock's", 8), (std::vector<int32_t>{50, -1}));  // as stored
      // Ten neighbours are stored for make: a max of 3 returns the first three, and a max of 100
      // returns just the ten.
      EXPECT_EQ(Expand(m.m, "make", 3), (std::vector<int32_t>{0, 1, 2}));
      EXPECT_EQ(Expand(m.m, "make", 100).size(), 10u);
      EXPECT_TRUE(Expand(m.m, "tree", 0).empty());
      EXPECT_TRUE(Expand(m.m, "élan", 4).empty());

      // Decoded values are compared twice: closely with the values expected for this encoding, and
      // within the encoding's rounding error with the float rows.
      const std::vector<float> want = search_test::ReadFloats("lookup_rows_e" + std::to_string(enc) + ".f32");
      float row[kDim];
      for (uint32_t r = 0; r < kRows; ++r) {
        ASSERT_EQ(SearchML_vec(m.m, r, row), 1);
        float peak = 0.0f;
        // The int8 scale belongs to a single row and comes from its largest absolute value. A peak
        // of 0.635 gives a step of 0.005, so a value may be off by 0.0025 plus the float
        // tolerance.
        for (int j = 0; j < kDim; ++j) peak = std::fmax(peak, std::fabs(exact[r * kDim + j]));
        for (int j = 0; j < kDim; ++j) {
          EXPECT_NEAR(row[j], want[r * kDim + j], 1e-6f) << "row " << r;
          // int8 rows are within half a step of the float rows; 4-bit codes
          // of unit rows decode exactly to them.
          const float step = enc == 2 ? peak / 127.0f : 0.0f;
          EXPECT_NEAR(row[j], exact[r * kDim + j], step / 2 + 1e-6f) << "row " << r;
        }
      }
    }
  }
}

// Code 8 is the middle of the 4-bit range and stands for 0. Each byte 0x88 holds two such codes,
// so four bytes give the eight zeros checked at the end.
TEST(model, FourBitRowOfEightsDecodesToZeros) {
  ModelOwner m("lookup_v3_e3.brmset");
  float row[kDim];
  ASSERT_EQ(SearchML_vec(m.m, 5, row), 1);
  for (float v : row) EXPECT_EQ(v, 0.0f);
  uint8_t packed[4] = {0x88, 0x88, 0x88, 0x88};
  float out[8];
  SearchML_decode_nibbles(packed, 0, 8, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(model, NgramVectorsDecodeToUnitRows) {
  ModelOwner m("lookup_v3_e0.brmset");
  const std::vector<float> want = search_test::ReadFloats("lookup_ngrams.f32");
  // Seven buckets of kDim floats each; the size is checked first because the loop runs over the
  // file's length and indexes the model with it.
  ASSERT_EQ(want.size(), size_t{7 * kDim});
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(m.m->ngram_vectors[i], want[i], 1e-6f);
}

TEST(model, FlaggedSurfacesChooseTheDisplayInVersionTwo) {
  ModelOwner v2("display_v2.brmset");
  EXPECT_STREQ(SearchML_vevuvez(v2.m, 0), "oaken");  // the higher flagged one
  EXPECT_STREQ(SearchML_vevuvez(v2.m, 1), "birch");  // none flagged: the lowest
  EXPECT_STREQ(SearchML_vevuvez(v2.m, 2), "pine");
  // Version 1 shows oak for row 0, where the version 2 file shows oaken.
  ModelOwner v1("display_v1.brmset");
  EXPECT_STREQ(SearchML_vevuvez(v1.m, 0), "oak");
  // The surface chosen for display still answers lookups as usual.
  EXPECT_EQ(SearchML_id(v2.m, "oaken"), 0);
}

TEST(model, DamagedFilesFailWithNoModel) {
  std::ifstream list(Fixture("corrupt/list.txt"));
  std::string name;
  int checked = 0;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    // The pointer starts as a made-up non-null value that is never dereferenced, so the null seen
    // afterwards must have been stored by the failed load.
    SearchMLModel* out = reinterpret_cast<SearchMLModel*>(uintptr_t{1});
    EXPECT_EQ(SearchML_load(&out, Fixture("corrupt/" + name).c_str()), 1) << name;
    EXPECT_EQ(out, nullptr) << name;
    ++checked;
  }
  // Fails if the list is missing or empty, since the loop would then check nothing.
  EXPECT_GT(checked, 0);
}

// Null arguments give the same result as a file that cannot be opened. In the last case the output
// pointer must also be reset to null.
TEST(model, LoadArgumentsAndMissingFiles) {
  SearchMLModel* out = nullptr;
  EXPECT_EQ(SearchML_load(nullptr, Fixture("lookup_v2_e0.brmset").c_str()), 1);
  EXPECT_EQ(SearchML_load(&out, nullptr), 1);
  out = reinterpret_cast<SearchMLModel*>(uintptr_t{1});
  EXPECT_EQ(SearchML_load(&out, Fixture("no_such_file.brmset").c_str()), 1);
  EXPECT_EQ(out, nullptr);
}

TEST(model, BytesAfterTheLastSectionAreIgnored) {
  const std::string path = TempPath("trailing.brmset");
  // Appends 100 extra bytes to a complete file. The load must end after the last section and not
  // take the longer file for a damaged one.
  WriteFile(path, ReadFile(Fixture("lookup_v3_e3.brmset")) + std::string(100, '\x7f'));
  SearchMLModel* m = nullptr;
  ASSERT_EQ(SearchML_load(&m, path.c_str()), 0);
  EXPECT_EQ(SearchML_id(m, "make"), 8);
  SearchML_free(m);
  std::remove(path.c_str());
}

TEST(model, EveryFailedAllocationFreesWhatTheLoadHeld) {
  // Each allocation of the load fails in turn; the sanitizer build reports
  // any block left behind.
  for (int64_t budget = 0; budget < 40; ++budget) {
    ml_scratch_fail_after(budget);
    SearchMLModel* m = nullptr;
    const int32_t r = SearchML_load(&m, Fixture("lookup_v3_e2.brmset").c_str());
    // Turned off before anything is checked, so the lookup and the free below run with normal
    // allocation.
    ml_scratch_fail_after(-1);
    if (r == 0) {
      EXPECT_EQ(SearchML_id(m, "tree"), 1);
      SearchML_free(m);
      // The first budget that lets the load succeed ends the test. It has to be above 10, which
      // means at least the budgets 0 to 10 each made the load fail and clean up.
      EXPECT_GT(budget, 10);
      return;
    }
    EXPECT_EQ(m, nullptr);
  }
  // Reached when 40 rounds were not enough; a load that makes more allocations needs a higher
  // limit in the loop.
  FAIL() << "the load never succeeded";
}

TEST(model, AccessorsStayInsideTheModel) {
  ModelOwner m("lookup_v2_e0.brmset");
  // The array is filled with 42, so any write by the refused calls shows up, including one just
  // past the end of a row.
  float row[kDim + 1];
  for (float& v : row) v = 42.0f;
  EXPECT_EQ(SearchML_vec(m.m, kRows, row), 0);
  // As an unsigned row this is 4294967295, which checks that the range test holds for the largest
  // value and not only for the first row past the end.
  EXPECT_EQ(SearchML_vec(m.m, static_cast<uint32_t>(-1), row), 0);
  EXPECT_EQ(SearchML_vec(m.m, 0, nullptr), 0);
  for (float v : row) EXPECT_EQ(v, 42.0f);
  EXPECT_STREQ(SearchML_vevuvez(m.m, static_cast<uint32_t>(-1)), "");
  // A length of 0 finds nothing, even with the right text and the hash of a stored word.
  EXPECT_EQ(SearchML_find_row(m.m, "oak", 0, SearchML_hash("oak", 3)), -1);
  EXPECT_EQ(SearchML_find_row(m.m, nullptr, 3, 0), -1);
  EXPECT_EQ(SearchML_find_row(nullptr, "oak", 3, SearchML_hash("oak", 3)), -1);
}

TEST(model, HashIsFnv1aWithTheAttributeBasis) {
  // With no bytes the hash is its starting value.
  EXPECT_EQ(SearchML_hash("", 0), 0x14650fb0739d0383ull);
  // The byte is XORed in before the multiplication, which is the FNV-1a order; the product wraps
  // at 64 bits.
  const uint64_t one = (0x14650fb0739d0383ull ^ 'a') * 0x100000001b3ull;
  EXPECT_EQ(SearchML_hash("a", 1), one);
  // Hashing "ab" continues from the hash of "a", so bytes are taken one at a time from left to
  // right.
  EXPECT_EQ(SearchML_hash("ab", 2), (one ^ 'b') * 0x100000001b3ull);
}
