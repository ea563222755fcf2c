// Catalogs: the built-in tables, words against the Python versions of the
// rules, and the ranked search cases on small catalogs over a synthetic
// model whose rows hold every vocabulary word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ml/search_catalog/search_catalog.h"
#include "ml/search_catalog/vocabulary_tables.h"
#include "ml/vec/vec.h"
#include "search_fixtures.h"

using namespace brim;
using search_test::CatalogOwner;
using search_test::ModelOwner;

namespace {

// One catalog row, in the argument order of SearchML_catalog_add after the catalog itself. Empty
// tags or an empty kind are valid input; several tags go in one string with spaces between them.
struct Entry {
  int32_t id;
  const char* name;
  const char* tags;
  const char* kind;
};

// Returns the hit ids in rank order, so one comparison checks the choice, the order and the count
// together. The slots start at -7, an id no test adds, so a hit that was counted but not written
// shows up as -7. Resizing to the return value needs that value to lie in 0 to k.
std::vector<int32_t> Search(SearchMLCatalog* c, const char* query, int32_t k = 10) {
  std::vector<int32_t> ids(static_cast<size_t>(k), -7);
  ids.resize(static_cast<size_t>(SearchML_catalog_search(c, query, ids.data(), nullptr, k)));
  return ids;
}

// Members are destroyed in reverse order of declaration, so owners_ frees the catalogs before the
// model they were created on goes away. Keep model declared ahead of owners_.
class catalog : public ::testing::Test {
 protected:
  ModelOwner model{"catalog.brmset"};
  // The returned pointer belongs to owners_ and lives until the test ends, so a test can hold
  // several catalogs at once. An add that fails is reported with its name, and the remaining
  // entries are still added.
  SearchMLCatalog* Make(const std::vector<Entry>& entries) {
    owners_.emplace_back(new CatalogOwner(model.m));
    SearchMLCatalog* c = owners_.back()->c;
    for (const Entry& e : entries) EXPECT_EQ(SearchML_catalog_add(c, e.id, e.name, e.tags, e.kind), 1) << e.name;
    return c;
  }
  // Gives -1 for a word the vocabulary does not store, so the result can index word_table only for
  // a word known to be there.
  int32_t WordIndex(const SearchMLCatalog* c, const char* w) {
    return SearchML_find_word(c, w, static_cast<int32_t>(std::strlen(w)));
  }

 private:
  std::vector<std::unique_ptr<CatalogOwner>> owners_;
};

// Takes the length from the array's type, so it compiles for the tables declared as arrays and
// rejects a plain pointer.
template <class T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

}  // namespace

// These counts are pinned by hand: adding or removing a table row means changing the number here
// too.
TEST_F(catalog, TablesHoldTheirCounts) {
  EXPECT_EQ(Count(kSearchStopWords), 14u);
  EXPECT_EQ(Count(kSearchNamePrefixes), 16u);
  EXPECT_EQ(Count(kSearchIrregularForms), 52u);
  EXPECT_EQ(kSearchSynonymGroupCount, 98);
  EXPECT_EQ(kSearchColourGroupCount, 11);
  EXPECT_EQ(kSearchCategoryCount, 35);
  int kinded = 0;
  // Each comparison adds 0 or 1. The result of 12 out of 16 means four prefixes carry no kind.
  for (const SearchNamePrefix& p : kSearchNamePrefixes) kinded += p.kinds != 0;
  EXPECT_EQ(kinded, 12);
}

// No entries are added, so every word looked up here comes from the built-in vocabulary.
TEST_F(catalog, VocabularyMergesSynonymGroupsAndMarksBaseColours) {
  SearchMLCatalog* c = Make({});
  const int16_t wood = c->word_table[WordIndex(c, "wood")].synonym_group;
  // A group index of 0 or more means wood has a group. Without this check, three words that all
  // lacked a group could share a negative value and pass the comparisons below.
  EXPECT_GE(wood, 0);
  EXPECT_EQ(c->word_table[WordIndex(c, "timber")].synonym_group, wood);
  EXPECT_EQ(c->word_table[WordIndex(c, "lumber")].synonym_group, wood);
  // golden is gold, in yellow's group but not its base.
  const SearchMLWordEntry& gold = c->word_table[WordIndex(c, "gold")];
  EXPECT_EQ(gold.colour_group, c->word_table[WordIndex(c, "yellow")].colour_group);
  EXPECT_EQ(gold.base_colour, 0);
  EXPECT_EQ(WordIndex(c, "golden"), -1);
  const SearchMLWordEntry& gray = c->word_table[WordIndex(c, "gray")];
  EXPECT_EQ(gray.base_colour, 1);
  EXPECT_EQ(gray.synonym_group, c->word_table[WordIndex(c, "grey")].synonym_group);
  EXPECT_EQ(c->link_count, 289);  // every member of the 35 keys
}

// Oracle columns are the word, its singular with the model and its singular without one. The two
// results are kept apart because the model can change the answer.
TEST_F(catalog, SingularFormsMatchThePythonRules) {
  for (const auto& r : search_test::Oracle("singular")) {
    const std::string w = search_test::Unhex(r[0]);
    char out[kSearchNameWordMax + 1];
    int32_t n = SearchML_singularize(model.m, w.data(), static_cast<int32_t>(w.size()), out);
    // The string is built from the returned length, so this checks the length as well as the
    // characters.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), search_test::Unhex(r[1])) << w;
    n = SearchML_singularize(nullptr, w.data(), static_cast<int32_t>(w.size()), out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), search_test::Unhex(r[2])) << w << " without a model";
  }
}

TEST_F(catalog, NameSplittingMatchesThePythonRules) {
  const auto rows = search_test::Oracle("split");
  // Oracle gives no rows when its file cannot be read, and the loop below would then pass without
  // checking anything.
  ASSERT_GT(rows.size(), 200u);
  for (const auto& r : rows) {
    const std::string text = search_test::Unhex(r[0]);
    SearchMLWord words[160];
    const int32_t n = SearchML_split_name(text.c_str(), words, 160);
    std::vector<std::string> got, want;
    for (int32_t i = 0; i < n; ++i) got.emplace_back(words[i].text, static_cast<size_t>(words[i].length));
    // The expected words are hex, separated by spaces. A text that yields no words may have no
    // second column, which stands for an empty list.
    for (const std::string& h : search_test::Split(r.size() > 1 ? r[1] : "", ' ')) {
      if (!h.empty()) want.push_back(search_test::Unhex(h));
    }
    EXPECT_EQ(got, want) << text;
  }
  SearchMLWord words[8];
  // The underscore, the inner capital and the start of the digits each split: sm, oak, tree, 02.
  // Digits keep their leading zero.
  ASSERT_EQ(SearchML_split_name("SM_OakTree02", words, 8), 4);
  EXPECT_STREQ(words[3].text, "02");
  // A digit followed by a letter stays one word when it is the whole name, but Texture2D splits
  // into three, with d on its own at the end.
  ASSERT_EQ(SearchML_split_name("2D", words, 8), 1);
  EXPECT_STREQ(words[0].text, "2d");
  ASSERT_EQ(SearchML_split_name("Texture2D", words, 8), 3);
  EXPECT_STREQ(words[2].text, "d");
}

// Oracle columns are the two words, the bound and the expected distance.
TEST_F(catalog, EditDistanceMatchesThePythonVersion) {
  const auto rows = search_test::Oracle("osa");
  ASSERT_GT(rows.size(), 300u);
  for (const auto& r : rows) {
    const std::string a = search_test::Unhex(r[0]), b = search_test::Unhex(r[1]);
    EXPECT_EQ(SearchML_edit_distance(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                                     std::stoi(r[2])),
              std::stoi(r[3]))
        << a << " / " << b << " bound " << r[2];
  }
  // Swapping the neighbouring letters a and i counts as one edit, not as two substitutions.
  EXPECT_EQ(SearchML_edit_distance("chair", 5, "chiar", 5, 2), 1);
  // The words differ in all five positions, yet the answer is 2. Past the bound the function
  // returns bound + 1, which means "more than 1" and is not the real distance.
  EXPECT_EQ(SearchML_edit_distance("chair", 5, "stool", 5, 1), 2);
}

TEST_F(catalog, SpellingCorrectionsMatchThePythonVersion) {
  SearchMLCatalog* c = Make({});
  for (const auto& r : search_test::Oracle("spelling")) {
    const std::string w = search_test::Unhex(r[0]);
    const int32_t t = SearchML_correct_spelling(c, w.data(), static_cast<int32_t>(w.size()));
    // A bare "-" marks a word that gets no correction. It has to be tested before decoding,
    // because Unhex turns "-" into an empty string.
    if (r[1] == "-") {
      EXPECT_EQ(t, -1) << w;
    } else {
      // Stops the test here, because a negative term must not reach SearchML_term_text.
      ASSERT_GE(t, 0) << w;
      EXPECT_STREQ(SearchML_term_text(c, t), search_test::Unhex(r[1]).c_str()) << w;
    }
  }
  // One letter short of chair, and still left uncorrected.
  EXPECT_EQ(SearchML_correct_spelling(c, "chir", 4), -1);
}

// Name length counts words, not characters. Stone has one word and leads; Grunge Texture and Wood
// Floor have two each, so they tie and keep the order they were added in, although Wood Floor is
// shorter in letters. Asking for textures also lists surfaces, but asking for surfaces does not
// list textures. The case of the stored kind does not matter.
TEST_F(catalog, BrowsingByKindOrdersByNameLength) {
  SearchMLCatalog* c = Make({{1, "Grunge Texture", "", "textures"},
                             {2, "Wood Floor", "", "Surfaces"},
                             {3, "Stone", "", "surfaces"},
                             {4, "Barrel", "", "3D_Assets"}});
  EXPECT_EQ(Search(c, "texture"), (std::vector<int32_t>{3, 1, 2}));
  // Browsing ignores excluded words.
  EXPECT_EQ(Search(c, "texture -wood"), (std::vector<int32_t>{3, 1, 2}));
  // An excluded kind word alone does not start browsing, so nothing is listed.
  EXPECT_EQ(Search(c, "-texture"), (std::vector<int32_t>{}));
  // The query kind word for surfaces.
  EXPECT_EQ(Search(c, "surface"), (std::vector<int32_t>{3, 2}));
}

// With the plus sign the kind is a filter: Wood Crate is dropped although its name matches, and
// Metal has a fitting kind but no wood. Without the sign the kind only raises the score, so Wood
// Floor moves ahead and Wood Crate stays. With no kind word the two tie and keep the order they
// were added in.
TEST_F(catalog, RequiredAndPreferredKinds) {
  SearchMLCatalog* c = Make({{1, "Wood Crate", "", "3d_assets"}, {2, "Wood Floor", "", "surfaces"}, {3, "Metal", "", "textures"}});
  EXPECT_EQ(Search(c, "+texture wood"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Search(c, "texture wood"), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Search(c, "wood"), (std::vector<int32_t>{1, 2}));
}

// The prefix is not searched as a word. Both names count as exactly the query, so both get 1 +
// 0.08 + 0.05 = 1.13, and the 0.1 for the preferred kind is the whole difference.
TEST_F(catalog, NamePrefixSetsPreferredKinds) {
  SearchMLCatalog* c = Make({{1, "Barrel", "", "surfaces"}, {2, "SM_Barrel", "", "3d_assets"}});
  EXPECT_EQ(Search(c, "SM_Barrel"), (std::vector<int32_t>{2, 1}));
  std::vector<float> scores(2);
  std::vector<int32_t> ids(2);
  ASSERT_EQ(SearchML_catalog_search(c, "SM_Barrel", ids.data(), scores.data(), 2), 2);
  // 1 for the name, 0.08 + 0.05 for a name that is exactly the query, 0.1 for the kind.
  EXPECT_NEAR(scores[0], 1.23f, 1e-6f);
  EXPECT_NEAR(scores[1], 1.13f, 1e-6f);
}

// Garbage in a tag is enough to drop entry 3, so exclusion covers tags as well as names. Metal Bin
// stays, which shows that excluding trash does not take bin with it.
TEST_F(catalog, ExcludedWordsDropTheirWholeSynonymGroup) {
  SearchMLCatalog* c = Make({{1, "Trash Bin", "", "3d_assets"},
                             {2, "Metal Bin", "", "3d_assets"},
                             {3, "Bin", "garbage", "3d_assets"},
                             {4, "Bin", "junk waste", "3d_assets"}});
  EXPECT_EQ(Search(c, "bin -trash"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Search(c, "bin").size(), 4u);
}

// Chair has no colour and Red Table has no chair, so both are left out. The second score works out
// as (0.6375 + 1) / 2 + 0.04 = 0.85875, where 0.04 is half of the 0.08 name bonus because one of
// the two words in Wooden Chair matches.
TEST_F(catalog, ColourWordsAreRequiredAndReachTheirShades) {
  SearchMLCatalog* c = Make({{1, "Wooden Chair", "crimson", "3d_assets"},
                             {2, "Red Chair", "", "3d_assets"},
                             {3, "Chair", "", "3d_assets"},
                             {4, "Red Table", "", "3d_assets"}});
  EXPECT_EQ(Search(c, "red chair"), (std::vector<int32_t>{2, 1}));
  std::vector<float> scores(2);
  std::vector<int32_t> ids(2);
  ASSERT_EQ(SearchML_catalog_search(c, "red chair", ids.data(), scores.data(), 2), 2);
  // The name is the whole query: 1 + 0.08 + 0.05.
  EXPECT_NEAR(scores[0], 1.13f, 1e-6f);
  // crimson through red's colour group (0.85) in a tag (0.75), chair in the
  // name, both terms weighted ln 2; one of two name terms matches.
  EXPECT_NEAR(scores[1], (0.85f * 0.75f + 1.0f) / 2.0f + 0.04f, 1e-6f);
}

// Next to camping, gear is ignored, so Gear Box is absent from the first result; alone, gear is
// searched as a normal word. Tent, Lantern and Lamp contain no query word and come in through the
// expansion of camping, ranked below the entry that has the word itself. A query made of stop
// words finds nothing.
TEST_F(catalog, GenericWordsGiveWayAndCategoriesExpand) {
  SearchMLCatalog* c = Make({{1, "Tent", "", "3d_assets"},
                             {2, "Lantern", "", "3d_assets"},
                             {3, "Camping Chair", "", "3d_assets"},
                             {4, "Gear Box", "", "3d_assets"},
                             {5, "Lamp", "", "3d_assets"}});
  EXPECT_EQ(Search(c, "camping gear"), (std::vector<int32_t>{3, 1, 2, 5}));
  EXPECT_EQ(Search(c, "gear"), (std::vector<int32_t>{4}));
  EXPECT_EQ(Search(c, "the of and"), (std::vector<int32_t>{}));
}

// In the first catalog entries 1, 2 and 3 match two terms or more, so Barrel with its single match
// is cut. In the second only entry 1 reaches two, so the demand is dropped and Barrel returns. Old
// Rusty Crate matches old and rusty but is left out for lack of barrel, and so is Old Crate.
TEST_F(catalog, ThreeTermsNeedTwoUnlessFewerThanThreeEntriesReachThat) {
  SearchMLCatalog* c = Make({{1, "Old Rusty Barrel", "", "3d_assets"},
                             {2, "Rusty Barrel", "", "3d_assets"},
                             {3, "Old Barrel", "", "3d_assets"},
                             {4, "Barrel", "", "3d_assets"},
                             {5, "Old Rusty Crate", "", "3d_assets"}});
  EXPECT_EQ(Search(c, "old rusty barrel"), (std::vector<int32_t>{1, 2, 3}));
  SearchMLCatalog* few = Make({{1, "Old Rusty Barrel", "", "3d_assets"},
                               {4, "Barrel", "", "3d_assets"},
                               {5, "Old Crate", "", "3d_assets"}});
  EXPECT_EQ(Search(few, "old rusty barrel"), (std::vector<int32_t>{1, 4}));
}

// Stool's tags span three colour groups, so even green, which it is tagged with, does not find it.
// Bench has two and keeps them. Stool is still found by name, so the entry loses its colours and
// nothing else.
TEST_F(catalog, TagsOfMoreThanTwoColourGroupsLoseTheirColours) {
  SearchMLCatalog* c = Make({{1, "Stool", "red blue green", "3d_assets"}, {2, "Bench", "red blue", "3d_assets"}});
  EXPECT_EQ(Search(c, "red"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Search(c, "green"), (std::vector<int32_t>{}));
  EXPECT_EQ(Search(c, "stool"), (std::vector<int32_t>{1}));
}

// Each entry matches through the same tag and scores the same. Crate has one name term, Metal Box
// and Steel Box two each, in the order added, and Old Crate Box three.
TEST_F(catalog, EqualScoresPutFewerNameTermsThenEarlierEntriesFirst) {
  SearchMLCatalog* c = Make({{1, "Old Crate Box", "wood", "3d_assets"},
                             {2, "Metal Box", "wood", "3d_assets"},
                             {3, "Crate", "wood", "3d_assets"},
                             {4, "Steel Box", "wood", "3d_assets"}});
  EXPECT_EQ(Search(c, "wood"), (std::vector<int32_t>{3, 2, 4, 1}));
}

// The tag is indexed both as typed and as corrected. The query chiar is not corrected in turn,
// because the catalog holds that spelling; otherwise entry 1 would appear as well. For chair, the
// name match ranks above the tag match.
TEST_F(catalog, MisspelledTagsAnswerBothSpellings) {
  SearchMLCatalog* c = Make({{1, "Chair", "", "3d_assets"}, {2, "Old Crate", "chiar", "3d_assets"}});
  EXPECT_EQ(Search(c, "chair"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(c, "chiar"), (std::vector<int32_t>{2}));
}

TEST_F(catalog, FewerHitsThanKLeaveTheRestUnwritten) {
  SearchMLCatalog* c = Make({{1, "Wood Crate", "", "3d_assets"}, {2, "Wood Floor", "", "surfaces"}, {3, "Metal", "", ""}});
  std::vector<int32_t> ids(5, -7);
  std::vector<float> scores(5, -7.0f);
  EXPECT_EQ(SearchML_catalog_search(c, "wood", ids.data(), scores.data(), 5), 2);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(ids[i], -7);
    EXPECT_EQ(scores[i], -7.0f);
  }
  // A k of 0 is valid and returns 0, whatever the number of matches.
  EXPECT_EQ(SearchML_catalog_search(c, "wood", ids.data(), scores.data(), 0), 0);
}

TEST_F(catalog, ClearEmptiesAndAddingRebuildsThePostings) {
  SearchMLCatalog* c = Make({{1, "Wood Crate", "", "3d_assets"}});
  // Searching before the clear matters: the clear and the adds that follow then have to replace
  // postings that are already in use.
  EXPECT_EQ(Search(c, "wood"), (std::vector<int32_t>{1}));
  SearchML_catalog_clear(c);
  EXPECT_EQ(SearchML_catalog_count(c), 0);
  EXPECT_EQ(Search(c, "wood"), (std::vector<int32_t>{}));
  EXPECT_EQ(SearchML_catalog_add(c, 9, "Metal Crate", "wood", "3d_assets"), 1);
  EXPECT_EQ(SearchML_catalog_add(c, 8, "Wood Plank", "", "3d_assets"), 1);
  // Entry 8 was added last but leads, because wood is in its name and only in a tag of entry 9.
  EXPECT_EQ(Search(c, "wood"), (std::vector<int32_t>{8, 9}));
  EXPECT_EQ(SearchML_catalog_count(c), 2);
}

TEST_F(catalog, ManyEntriesGrowEveryBlock) {
  SearchMLCatalog* c = Make({});
  for (int i = 0; i < 3000; ++i) {
    // The three letters after q are the base-26 digits of i, lowest first, so each entry brings a
    // word of its own and the word storage has to grow. For i = 700 the name is "Crate700 qyab".
    const std::string name = "Crate" + std::to_string(i) + " q" + std::string(1, static_cast<char>('a' + i % 26)) +
                             std::string(1, static_cast<char>('a' + (i / 26) % 26)) + std::string(1, static_cast<char>('a' + i / 676));
    ASSERT_EQ(SearchML_catalog_add(c, i, name.c_str(), i % 7 == 0 ? "wood" : "metal", "3d_assets"), 1);
  }
  const std::vector<int32_t> hits = Search(c, "wood", 1000);
  // Multiples of 7 from 0 to 2996 make 429 entries, well under the k of 1000, so the list is not
  // cut.
  EXPECT_EQ(hits.size(), 429u);
  // Scores and name lengths are equal, so hits come in the order added. The strict comparison also
  // rules out an entry listed twice.
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LT(hits[i - 1], hits[i]);
}

TEST_F(catalog, FailedAllocationsAddNothingAndSearchesRecover) {
  SearchMLCatalog* c = Make({});
  int32_t r = 0;
  // Each round lets one more allocation through, so the failure moves one step further into the
  // add until an add succeeds.
  for (int64_t budget = 0; budget < 40 && r == 0; ++budget) {
    ml_scratch_fail_after(budget);
    r = SearchML_catalog_add(c, 2, "Brass Lantern Hook", "copper tent", "3d_assets");
    ml_scratch_fail_after(-1);
    // The count is 0 after a failed add and 1 after the one that succeeds, so a half-added entry
    // would show here.
    EXPECT_EQ(SearchML_catalog_count(c), r);
  }
  ASSERT_EQ(r, 1);
  ASSERT_EQ(SearchML_catalog_add(c, 1, "Wood Crate", "", "3d_assets"), 1);
  int32_t found = 0;
  for (int64_t budget = 0; budget < 20 && found == 0; ++budget) {
    ml_scratch_fail_after(budget);
    int32_t id = -1;
    // A failed search returns 0, the same as no match. Entry 2 is known to match, so here 0 can
    // only come from the allocation failure, and the next round must still work on the same
    // catalog.
    found = SearchML_catalog_search(c, "lantern", &id, nullptr, 1);
    ml_scratch_fail_after(-1);
    if (found) {
      EXPECT_EQ(id, 2);
    }
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Search(c, "wood"), (std::vector<int32_t>{1}));
  // Tent is a tag of the entry whose adds failed repeatedly. Finding it once shows that the failed
  // rounds left no duplicate behind.
  EXPECT_EQ(Search(c, "tent"), (std::vector<int32_t>{2}));
}
