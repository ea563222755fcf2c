// Folding, word pieces, the tokenizer and the encoders, against the Python
// versions of the rules (oracle.txt) and closed-form sums of model rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ml/search_encoder/search_encoder.h"
#include "search_fixtures.h"

using namespace brim;
using search_test::ModelOwner;

namespace {

// Must equal the dimension of the fixture models, because the helpers below use it to step through
// row_vectors.
constexpr int kDim = 10;

// Pieces without a row stay in the list as -1, so the result shows their position too. A text with
// more than max pieces is cut at max.
std::vector<int32_t> Tokens(const SearchMLModel* m, const std::string& text, int32_t max = 64) {
  std::vector<int32_t> out(static_cast<size_t>(max));
  out.resize(static_cast<size_t>(SearchML_tokenize(m, text.c_str(), out.data(), max)));
  return out;
}

// Reads the model's memory directly at row x kDim, with no range check, so the row must be inside
// the model.
std::vector<double> Row(const SearchMLModel* m, int32_t row) {
  std::vector<double> v(kDim);
  for (int j = 0; j < kDim; ++j) v[j] = m->row_vectors[row * kDim + j];
  return v;
}

// sum of weight x row, scaled to unit length (float64).
std::vector<double> UnitSum(const SearchMLModel* m, const std::vector<std::pair<int32_t, double>>& parts) {
  std::vector<double> v(kDim, 0.0);
  for (const auto& [row, w] : parts) {
    const std::vector<double> r = Row(m, row);
    for (int j = 0; j < kDim; ++j) v[j] += w * r[j];
  }
  double s = 0;
  for (double x : v) s += x * x;
  // The sum of squares is complete before the first division, so every component is divided by the
  // same length. The weighted rows must not add up to zero.
  for (double& x : v) x /= std::sqrt(s);
  return v;
}

void ExpectVector(const float* got, const std::vector<double>& want, float tol = 2e-6f) {
  for (int j = 0; j < kDim; ++j) EXPECT_NEAR(got[j], want[j], tol) << "component " << j;
}

// Computes the expected weight in double precision, apart from the library. Lower rows count as
// more frequent and weigh less: with 12 rows, row 0 gives a share of about 0.318 and a weight of
// 0.0031, and row 11 a share of 0.0265 and a weight of 0.036.
double FrequencyWeight(int32_t row, int32_t rows) {
  const double zipf = 1.0 / ((std::log(rows + 1.0) + 0.5772156649) * (row + 1.0));
  return 0.001 / (zipf + 0.001);
}

}  // namespace

TEST(encoder, TokenizerMatchesThePythonRules) {
  ModelOwner m("lookup_v2_e0.brmset");
  const auto rows = search_test::Oracle("tokenize");
  ASSERT_GT(rows.size(), 200u);
  for (const auto& r : rows) {
    const std::string text = search_test::Unhex(r[0]);
    std::vector<int32_t> want;
    // The expected ids are decimal and include -1 for pieces without a row. A text with no pieces
    // may lack the column.
    for (const std::string& s : search_test::Split(r.size() > 1 ? r[1] : "", ' ')) {
      if (!s.empty()) want.push_back(std::stoi(s));
    }
    // The limit is raised to 256 so that long oracle texts are not cut at the default 64. The
    // message shows the text in hex, as it stands in the oracle.
    EXPECT_EQ(Tokens(m.m, text, 256), want) << r[0];
  }
}

TEST(encoder, FoldingMatchesThePythonRules) {
  for (const auto& r : search_test::Oracle("fold")) {
    const std::string text = search_test::Unhex(r[0]);
    char out[kSearchWordMax + 1];
    // UINT64_MAX takes the length limit out of play, so the terminating zero ends the text.
    const int32_t n = SearchML_fold_text(text.c_str(), UINT64_MAX, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), search_test::Unhex(r[1])) << r[0];
  }
  char out[kSearchWordMax + 1];
  // Latin-1 capitals fold; the multiplication sign stays.
  EXPECT_EQ(SearchML_fold_text("\xc3\x80\xc3\x96\xc3\x97\xc3\x98\xc3\x9e\xc3\x9fX", UINT64_MAX, out), 13);
  // Six two-byte characters and one letter make the 13 bytes. A capital folds by adding 0x20 to
  // its second byte, 0x80 to 0xa0 for the first one, so the length does not change. The sharp s is
  // already lower case.
  EXPECT_STREQ(out, "\xc3\xa0\xc3\xb6\xc3\x97\xc3\xb8\xc3\xbe\xc3\x9fx");
}

TEST(encoder, PiecesOfTheTokenizerCases) {
  ModelOwner m("lookup_v1_e0.brmset");
  struct Case {
    const char* text;
    std::vector<int32_t> ids;
  };
  // An inner capital splits oakTree into rows 0 and 1, while RGBColor stays whole as row 2. The é
  // in café becomes a piece of its own after caf, but at the start of Élan it stays with the
  // letters after it. An apostrophe is kept inside rock's and dropped in front of oak.
  const Case cases[] = {
      {"oakTree", {0, 1}},
      {"RGBColor", {2}},
      {"rock's", {3}},
      {"café", {4, 5}},
      {"Élan", {6}},
      {"木材", {7}},
      {"木材林木", {7, -1, -1}},   // the word, then single characters
      {"林木", {-1, -1}},          // no dictionary word: one per character
      {"木材𠀀", {7, 11}},          // a character above U+FFFF joins the run
      {"😀oak", {-1}},            // an emoji starts a non-ASCII word
      {"...,;", {}},
      {"'oak", {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(m.m, c.text), c.ids) << c.text;
  // The third word has a row too, but max stops the list after two.
  EXPECT_EQ(Tokens(m.m, "oak tree make", 2), (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(Tokens(m.m, "").empty());
}

TEST(encoder, LongTextsLookUpTheirFirst95FoldedBytes) {
  ModelOwner m("lookup_v2_e0.brmset");
  EXPECT_EQ(SearchML_id(m.m, std::string(96, 'A').c_str()), -1);
  // A piece longer than 95 bytes is cut, and the rest makes no new piece.
  EXPECT_EQ(Tokens(m.m, std::string(200, 'q') + " oak"), (std::vector<int32_t>{-1, 0}));
}

// The version 2 model has no n-gram buckets, so there a word without a row can be rescued by its
// affixes alone. The return value counts the words found, and missing counts the others.
TEST(encoder, FallbacksStripAffixesAndUseNgrams) {
  ModelOwner v2("lookup_v2_e0.brmset");
  ModelOwner v3("lookup_v3_e0.brmset");
  float out[kDim];
  int32_t missing = -1;
  struct Case {
    const char* word;
    int32_t row;
  };
  for (const Case& c : {Case{"making", 8}, Case{"remake", 8}, Case{"trees", 1}, Case{"unmake", 8}}) {
    EXPECT_EQ(SearchML_encode_text_ex(v2.m, c.word, out, kSearchFallbacks, &missing), 1) << c.word;
    EXPECT_EQ(missing, 0);
    ExpectVector(out, UnitSum(v2.m, {{c.row, 1.0}}));
    // The same word without the flag misses, which shows that the hit above came from the fallback
    // and not from a row of its own.
    EXPECT_EQ(SearchML_encode_text_ex(v2.m, c.word, out, 0, &missing), 0) << c.word;
    EXPECT_EQ(missing, 1);
  }
  // No row, no affix, no buckets: a miss.
  EXPECT_EQ(SearchML_encode_text_ex(v2.m, "zebra", out, kSearchFallbacks, &missing), 0);
  EXPECT_EQ(missing, 1);
  // Version 3 has buckets, so the same word now counts as found and gets a vector built from its
  // n-grams.
  EXPECT_EQ(SearchML_encode_text_ex(v3.m, "zebra", out, kSearchFallbacks, &missing), 1);
  const std::vector<float> want = search_test::ReadFloats("ngram_zebra.f32");
  ASSERT_EQ(want.size(), size_t{kDim});
  for (int j = 0; j < kDim; ++j) EXPECT_NEAR(out[j], want[j], 2e-6f);
}

TEST(encoder, NeighboursAreAddedOncePerCall) {
  ModelOwner m("lookup_v2_e0.brmset");
  float out[kDim];
  // oak: its row, then neighbours tree, make, rock's at 0.2; tree is added
  // again as the later word; tree's neighbour oak is not repeated.
  EXPECT_EQ(SearchML_encode_text_ex(m.m, "oak tree", out, kSearchExpandNeighbours, nullptr), 2);
  ExpectVector(out, UnitSum(m.m, {{0, 1.0}, {1, 0.2}, {8, 0.2}, {3, 0.2}, {1, 1.0}}));
  // In this order oak comes in twice, at 0.2 as tree's neighbour and at 1.0 as a word. Of oak's
  // neighbours tree, make and rock's, the first was already used as a word, so only rows 8 and 3
  // are added.
  EXPECT_EQ(SearchML_encode_text_ex(m.m, "tree oak", out, kSearchExpandNeighbours, nullptr), 2);
  ExpectVector(out, UnitSum(m.m, {{1, 1.0}, {0, 0.2}, {0, 1.0}, {8, 0.2}, {3, 0.2}}));
  // Stored neighbours outside [0, R) are skipped.
  EXPECT_EQ(SearchML_encode_text_ex(m.m, "rock's", out, kSearchExpandNeighbours, nullptr), 1);
  // The stored neighbours of rock's are 50 and -1, both outside the 12 rows, so the word's own row
  // is all that is left.
  ExpectVector(out, UnitSum(m.m, {{3, 1.0}}));
}

TEST(encoder, FrequencyWeightsFollowTheZipfEstimate) {
  ModelOwner m("lookup_v2_e0.brmset");
  for (int32_t row : {0, 1, 7, 11}) EXPECT_NEAR(SearchML_frequency_weight(row, 12), FrequencyWeight(row, 12), 1e-6);
  // A row or a row count that makes no sense gives the neutral weight 1.
  EXPECT_EQ(SearchML_frequency_weight(-1, 12), 1.0f);
  EXPECT_EQ(SearchML_frequency_weight(3, 0), 1.0f);
  float out[kDim];
  EXPECT_EQ(SearchML_encode_text_ex(m.m, "oak make 木材", out, kSearchFrequencyWeight, nullptr), 3);
  ExpectVector(out, UnitSum(m.m, {{0, FrequencyWeight(0, 12)}, {8, FrequencyWeight(8, 12)}, {7, FrequencyWeight(7, 12)}}));
}

TEST(encoder, ListsOfTextsCountHitsAndMisses) {
  ModelOwner m("lookup_v2_e0.brmset");
  float out[kDim];
  int32_t missing = -1;
  // Each text is looked up whole after folding: Tree finds row 1 and Élan row 6, but "oak tree" is
  // not split into words.
  const char* texts[] = {"oak", nullptr, "Tree", "oak tree", "Élan"};
  EXPECT_EQ(SearchML_encode_ex(m.m, texts, 5, out, 0, &missing), 3);
  EXPECT_EQ(missing, 2);  // the NULL text and the phrase, which is one entry
  ExpectVector(out, UnitSum(m.m, {{0, 1.0}, {1, 1.0}, {6, 1.0}}));
  // The output still holds the previous result, so the zeros checked below must be written by this
  // call, even for an empty list.
  EXPECT_EQ(SearchML_encode_ex(m.m, texts, 0, out, 0, &missing), 0);
  EXPECT_EQ(missing, 0);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(encoder, PunctuationOnlyGivesZeros) {
  ModelOwner m("lookup_v2_e0.brmset");
  float out[kDim];
  // Starting from 3 shows that the call itself writes the zeros. Punctuation gives no pieces, so
  // there is nothing to count as missing either.
  for (float& v : out) v = 3.0f;
  int32_t missing = -1;
  EXPECT_EQ(SearchML_encode_text_ex(m.m, " ,.;-- !", out, 7, &missing), 0);
  EXPECT_EQ(missing, 0);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // With no model the output is left alone. The initializer sets only the first component to 5, so
  // that is the one to check.
  float untouched[kDim] = {5.0f};
  EXPECT_EQ(SearchML_encode_text_ex(nullptr, "oak", untouched, 0, &missing), 0);
  EXPECT_EQ(untouched[0], 5.0f);
}

TEST(encoder, NormalizeLeavesAZeroVector) {
  float zero[3] = {0, 0, 0};
  SearchML_normalize(zero, 3);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  float tiny[2] = {1e-30f, 0.0f};
  SearchML_normalize(tiny, 2);
  EXPECT_EQ(tiny[0], 1e-30f);  // sum of squares underflows to 0: unchanged
  // The length of (3, 0, 4) is 5, which gives 0.6 and 0.8.
  float v[3] = {3, 0, 4};
  SearchML_normalize(v, 3);
  EXPECT_NEAR(v[0], 0.6f, 1e-7f);
  EXPECT_NEAR(v[2], 0.8f, 1e-7f);
}
