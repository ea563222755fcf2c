// Ranked search of a catalog: the query's terms, signs and kind words, the
// expansion of each positive term into weighted catalog terms, scoring over
// the postings with inverse-document-frequency weights, the filters and the
// ordering of the hits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ml/search_catalog/catalog_internal.h"
#include "ml/search_catalog/search_catalog.h"
#include "ml/search_encoder/search_encoder.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Ranks entries against a text query. The query is split into signed words, which become kind
// bits, excluded terms or positives; each positive is widened into weighted catalog terms, and
// their postings add the entry's best match per query word to its score. The sums live in
// per-entry arrays owned by the catalog, which have to be all zero when a search starts. A search
// therefore writes to its catalog, also rebuilding postings and term vectors on demand, so two
// searches must not share one at the same time.
constexpr int32_t kQueryTermsMax = 24;
constexpr int32_t kTokenBytesMax = 255;
constexpr int32_t kTokenWordsMax = 16;
constexpr int32_t kExcludedMax = 384;
constexpr int32_t kExpansionsMax = 512;
constexpr int32_t kNearSpellingsMax = 64;

// The query's own term weighs 1, so every widened match counts for less. The two-step weights are
// products: 0.85 * 0.9 = 0.765 for a synonym of a category word and 0.8 * 0.9 = 0.72 for a synonym
// of a near spelling.
constexpr float kSynonymWeight = 0.9f;
constexpr float kCategoryWeight = 0.85f;
constexpr float kCategorySynonymWeight = 0.765f;
constexpr float kColourWeight = 0.85f;
constexpr float kNearSpellingWeight = 0.8f;
constexpr float kNearSpellingSynonymWeight = 0.72f;
// With a similarity of at least 0.8, vector matches weigh from 0.48 to about 0.6, below the other
// kinds of expansion.
constexpr float kSimilarVectorScale = 0.6f;
constexpr float kSimilarVectorMin = 0.8f;
constexpr int32_t kSimilarVectorDimMax = 512;
constexpr float kTagPostingWeight = 0.75f;
constexpr float kRequiredBoost = 1.5f;
// The three bonuses are added after the score has been divided by the total weight, so they do not
// depend on how rare the query words are.
constexpr float kPreferredKindBonus = 0.1f;
constexpr float kNameTermBonus = 0.08f;
constexpr float kExactNameBonus = 0.05f;
// Model rows that make a raw word common enough to skip near spellings.
constexpr int32_t kNearSpellingRowMin = 29999;
constexpr int32_t kRareTermRowMin = 100000;
constexpr int32_t kRareTermEntriesMax = 2;

// Bits follow the entry kinds: "texture" is 36 = 32 + 4 and so covers both textures and surfaces,
// and "3d" is 3 = 1 + 2.
constexpr SearchKindName kKindWords[] = {
    {"3d", 3},       {"mesh", 3},   {"model", 3}, {"prop", 1},     {"surface", 4},   {"material", 4}, {"texture", 36},
    {"hdri", 64},    {"hdr", 64},   {"decal", 8}, {"atlas", 16},   {"blueprint", 512}, {"ies", 128},  {"preset", 256},
};
constexpr const char* kGenericWords[] = {"gear", "stuff", "item", "thing", "equipment",
                                          "supply", "accessory", "asset", "piece"};

// The singular form is used to find terms, synonyms and kind words, the raw form for near
// spellings and as a second key into the model. The sign is '+', '-' or 0.
struct QueryTerm {
  char singular[kSearchNameWordMax + 1];
  char raw[kSearchNameWordMax + 1];
  int32_t singular_length, raw_length;
  char sign;
};

struct Expansion {
  int32_t term;
  float weight;
};

struct Positive {
  int32_t query_term;
  bool required;
  float weight;
};

// The name length is carried along as the tie-breaker between equal scores and is stored as at
// least 1.
struct Hit {
  int32_t entry;
  float score;
  int32_t name_terms;
};

bool Same(const char* a, int32_t n, const char* b) {
  return static_cast<int32_t>(std::strlen(b)) == n && std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

int32_t KindWordBits(const QueryTerm& q) { return SearchML_kind_lookup(kKindWords, q.singular, q.singular_length); }

bool IsGeneric(const QueryTerm& q) {
  for (const char* g : kGenericWords) {
    if (Same(q.singular, q.singular_length, g)) return true;
  }
  return false;
}

bool IsColourWord(const SearchMLCatalog* c, const char* w, int32_t n) {
  const int32_t at = SearchML_find_word(c, w, n);
  return at >= 0 && c->word_table[at].colour_group >= 0;
}

// A sign counts only directly before a letter, a digit or a non-ASCII byte, so a lone dash, or the
// first of two dashes, is left in the token as plain text.
bool SignStarts(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Splits at whitespace first and then by the name splitter, so a sign applies to every word its
// token yields. Words past the 24th are ignored.
int32_t ParseQuery(const SearchMLCatalog* c, const char* query, QueryTerm* out, uint32_t* preferred) {
  int32_t count = 0;
  bool first_token = true;
  const char* p = query;
  while (*p && count < kQueryTermsMax) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
    char sign = 0;
    const char* s = p;
    if ((*s == '+' || *s == '-') && s + 1 < end && SignStarts(static_cast<uint8_t>(s[1]))) sign = *s++;
    char token[kTokenBytesMax + 1];
    // Longer tokens are cut to 255 bytes, leaving room for the terminator.
    const int32_t tn = static_cast<int32_t>(end - s < kTokenBytesMax ? end - s : kTokenBytesMax);
    std::memcpy(token, s, static_cast<size_t>(tn));
    token[tn] = 0;
    SearchMLWord words[kTokenWordsMax];
    const int32_t wn = SearchML_split_name(token, words, kTokenWordsMax);
    int32_t i = 0;
    // A leading name prefix in the first token is treated as in entry names and does not become a
    // search word, but here its kind bits are preferred. It must be followed by another word of
    // the same token.
    if (first_token && wn >= 2) {
      const int32_t kinds = SearchML_name_prefix_kinds(words[0].text, words[0].length);
      if (kinds >= 0) {
        *preferred |= static_cast<uint32_t>(kinds);
        i = 1;
      }
    }
    first_token = false;
    for (; i < wn && count < kQueryTermsMax; ++i) {
      if (!SearchML_is_content_word(words[i])) continue;
      QueryTerm& q = out[count++];
      q.singular_length = SearchML_singularize(c->model, words[i].text, words[i].length, q.singular);
      // The extra byte copies the terminator along with the word.
      std::memcpy(q.raw, words[i].text, static_cast<size_t>(words[i].length) + 1);
      q.raw_length = words[i].length;
      q.sign = sign;
    }
    p = end;
  }
  return count;
}

// The weighted expansion list of one query term under construction.
struct ExpansionList {
  const SearchMLCatalog* c = nullptr;
  Expansion items[kExpansionsMax];
  int32_t count = 0;

  // Holds each term once with its heaviest weight, since a repeated term would count its entries
  // twice in the frequency sum. Terms that no entry uses are left out, as are negative ids from
  // failed lookups. When the list is full, new terms are dropped but held ones can still gain
  // weight.
  void add(int32_t term, float w) {
    if (term < 0 || c->terms[term].entry_count <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
      if (items[i].term == term) {
        if (w > items[i].weight) items[i].weight = w;
        return;
      }
    }
    if (count < kExpansionsMax) items[count++] = {term, w};
  }
  void add_text(const char* w, int32_t n, float weight) { add(SearchML_find_term(c, w, n), weight); }
  // Every other word of the word-table synonym group of w.
  void add_synonyms(const char* w, int32_t n, float weight) {
    const int32_t at = SearchML_find_word(c, w, n);
    if (at < 0 || c->word_table[at].synonym_group < 0) return;
    const int16_t g = c->word_table[at].synonym_group;
    for (int32_t i = 0; i < c->word_count; ++i) {
      // The word itself is skipped because callers add it separately with its own weight.
      if (i != at && c->word_table[i].synonym_group == g) {
        const char* o = c->word_table[i].word;
        add_text(o, static_cast<int32_t>(std::strlen(o)), weight);
      }
    }
  }
};

// Unit-length model vectors of every term, rebuilt when the term count
// changed; false when the cache cannot be allocated.
bool TermVectorsCurrent(SearchMLCatalog* c) {
  if (c->term_vectors && c->cached_term_count == c->term_count) return true;
  const int64_t need = static_cast<int64_t>(c->term_count) * c->dim;
  // The capacity is kept as an int32, so at dim = 256 the cache stops at 8388607 terms.
  if (need > INT32_MAX) return false;
  if (need > c->term_vector_capacity || !c->term_vectors) {
    // The new block is obtained before the old one is freed, so a failure leaves the old cache and
    // its capacity consistent. Nothing is copied over, as every row is rewritten below.
    float* v = static_cast<float*>(ml_scratch_alloc(sizeof(float) * static_cast<size_t>(need > 0 ? need : 1)));
    if (!v) return false;
    ml_scratch_free(c->term_vectors);
    c->term_vectors = v;
    c->term_vector_capacity = static_cast<int32_t>(need);
  }
  for (int32_t t = 0; t < c->term_count; ++t) {
    float* dst = c->term_vectors + static_cast<int64_t>(t) * c->dim;
    const int32_t row = c->terms[t].model_row;
    if (row >= 0) {
      std::memcpy(dst, c->model->row_vectors + static_cast<int64_t>(row) * c->dim, sizeof(float) * static_cast<size_t>(c->dim));
      // Unit length on both sides makes the later dot product a cosine.
      SearchML_normalize(dst, c->dim);
    } else {
      std::memset(dst, 0, sizeof(float) * static_cast<size_t>(c->dim));
    }
  }
  c->cached_term_count = c->term_count;
  return true;
}

int32_t ModelRow(const SearchMLCatalog* c, const char* w, int32_t n) {
  return SearchML_find_row(c->model, w, n, SearchML_hash(w, static_cast<size_t>(n)));
}

// Scans the raw words for the smallest edit distance within the bound and keeps only the words at
// that distance. They are then judged by how many entries their terms have.
void NearSpellings(SearchMLCatalog* c, const QueryTerm& q, int32_t term, ExpansionList& list) {
  // Up to 5 bytes allow one edit, longer words two.
  const int32_t bound = q.raw_length <= 5 ? 1 : 2;
  // When the query word is itself a term, a neighbour has to be five times as common to count: a
  // term in 2 entries asks for 10. An unknown word accepts a neighbour with a single entry.
  const int32_t min_entries = term >= 0 ? 5 * std::max(c->terms[term].entry_count, 1) : 1;
  int32_t kept[kNearSpellingsMax];
  // Starting one above the bound lets the first word within it become the best.
  int32_t kept_count = 0, best = bound + 1;
  for (int32_t r = 0; r < c->raw_count; ++r) {
    const SearchMLRawWord& w = c->raw_words[r];
    const char* text = c->text_store + w.text_offset;
    const int32_t diff = w.length > q.raw_length ? w.length - q.raw_length : q.raw_length - w.length;
    // The edit distance is at least the difference in length, so this cheap test rejects nothing
    // within the bound except words with another first byte.
    if (text[0] != q.raw[0] || diff > bound) continue;
    if (w.length == q.raw_length && std::memcmp(text, q.raw, static_cast<size_t>(w.length)) == 0) continue;
    const int32_t d = SearchML_edit_distance(q.raw, q.raw_length, text, w.length, bound);
    if (d > bound || d > best) continue;
    // A closer word makes the farther ones gathered so far irrelevant.
    if (d < best) {
      best = d;
      kept_count = 0;
    }
    if (kept_count < kNearSpellingsMax) kept[kept_count++] = r;
  }
  for (int32_t i = 0; i < kept_count; ++i) {
    const int32_t t = c->raw_words[kept[i]].term;
    if (t < 0) continue;
    const int32_t entries = c->terms[t].entry_count;
    // Two edits are weaker evidence, so such a term needs at least 3 entries whatever the minimum
    // above says.
    if (entries < min_entries || (best == 2 && entries < 3)) continue;
    list.add(t, kNearSpellingWeight);
    list.add_synonyms(SearchML_term_text(c, t), c->terms[t].length, kNearSpellingSynonymWeight);
  }
}

// Compares the query word's model vector with every term that has a model row. The raw form is
// tried as well when it differs from the singular, and the list keeps the better weight of the
// two.
void SimilarVectors(SearchMLCatalog* c, const QueryTerm& q, ExpansionList& list) {
  int32_t rows[2];
  int32_t n = 0;
  const int32_t a = ModelRow(c, q.singular, q.singular_length);
  if (a >= 0) rows[n++] = a;
  if (q.raw_length != q.singular_length || std::memcmp(q.raw, q.singular, static_cast<size_t>(q.raw_length)) != 0) {
    const int32_t b = ModelRow(c, q.raw, q.raw_length);
    if (b >= 0) rows[n++] = b;
  }
  if (n == 0 || !TermVectorsCurrent(c)) return;
  // A fixed buffer, so dim must not exceed 512; ExpandTerm checks this before calling.
  float query[kSimilarVectorDimMax];
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(query, c->model->row_vectors + static_cast<int64_t>(rows[i]) * c->dim, sizeof(float) * static_cast<size_t>(c->dim));
    SearchML_normalize(query, c->dim);
    for (int32_t t = 0; t < c->term_count; ++t) {
      if (c->terms[t].model_row < 0) continue;
      const float d = MLVec_dot(c->term_vectors + static_cast<int64_t>(t) * c->dim, query, c->dim);
      // A cosine of 0.9 gives a weight of 0.54.
      if (d >= kSimilarVectorMin) list.add(t, kSimilarVectorScale * d);
    }
  }
}

// Gathers the exact term, synonyms, category words and colour words first, as these are plain
// table lookups. The costlier scans over raw words and vectors run only under the conditions at
// the end.
void ExpandTerm(SearchMLCatalog* c, const QueryTerm& q, ExpansionList& list) {
  const char* s = q.singular;
  const int32_t sn = q.singular_length;
  const int32_t term = SearchML_find_term(c, s, sn);
  list.add(term, 1.0f);
  list.add_synonyms(s, sn, kSynonymWeight);
  for (int32_t i = 0; i < c->link_count; ++i) {
    const SearchMLCategoryLink& l = c->links[i];
    // A key may have several links, so the loop goes on after a match.
    if (!Same(s, sn, l.key)) continue;
    const int32_t wn = static_cast<int32_t>(std::strlen(l.word));
    list.add_text(l.word, wn, kCategoryWeight);
    list.add_synonyms(l.word, wn, kCategorySynonymWeight);
  }
  const int32_t at = SearchML_find_word(c, s, sn);
  // A base colour brings in all words of its group, while any other colour word does not widen
  // this way. Words already added as synonyms keep their higher 0.9.
  if (at >= 0 && c->word_table[at].base_colour) {
    const int16_t g = c->word_table[at].colour_group;
    for (int32_t i = 0; i < c->word_count; ++i) {
      if (c->word_table[i].colour_group == g) {
        const char* o = c->word_table[i].word;
        list.add_text(o, static_cast<int32_t>(std::strlen(o)), kColourWeight);
      }
    }
  }
  const int32_t raw_row = ModelRow(c, q.raw, q.raw_length);
  const bool raw_uncommon = raw_row < 0 || raw_row > kNearSpellingRowMin;
  const bool raw_rare = raw_row < 0 || raw_row > kRareTermRowMin;
  // Near spellings are tried for words of at least 4 bytes that the model lacks or lists far down.
  // If the word is a term already, it must also be rare in both the catalog and the model, so that
  // correctly spelled words are not widened.
  if (q.raw_length >= 4 && raw_uncommon &&
      (term < 0 || (c->terms[term].entry_count <= kRareTermEntriesMax && raw_rare)))
    NearSpellings(c, q, term, list);
  // Vectors are the last resort, used when nothing above found a term with entries. Colour words
  // are left out, so a colour the catalog lacks matches nothing rather than a similar colour.
  if (list.count == 0 && c->dim <= kSimilarVectorDimMax && !IsColourWord(c, s, sn)) SimilarVectors(c, q, list);
}

// Fresh blocks come zeroed, but blocks that are already large enough are returned as they are, so
// each search has to zero the cells it used.
bool FitScratch(SearchMLCatalog* c) {
  if (c->scratch_capacity >= c->entry_count) return true;
  void** blocks[] = {reinterpret_cast<void**>(&c->score_sums), reinterpret_cast<void**>(&c->term_best),
                     reinterpret_cast<void**>(&c->matched_terms), reinterpret_cast<void**>(&c->matched_required),
                     reinterpret_cast<void**>(&c->touched), reinterpret_cast<void**>(&c->term_hits)};
  const size_t sizes[] = {sizeof(float), sizeof(float), sizeof(uint16_t), sizeof(uint8_t), sizeof(int32_t), sizeof(int32_t)};
  const size_t n = static_cast<size_t>(c->entry_count);
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    ml_scratch_free(*blocks[i]);
    *blocks[i] = ml_scratch_calloc(n, sizes[i]);
    ok = ok && *blocks[i];
  }
  // After a partial failure the capacity is 0, so the next search replaces all six blocks instead
  // of using a mixed set.
  c->scratch_capacity = ok ? c->entry_count : 0;
  return ok;
}

bool CompareHits(const Hit& a, const Hit& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.name_terms != b.name_terms) return a.name_terms < b.name_terms;
  // Entry indices are unique, so no two hits compare equal and the result order is the same on
  // every run.
  return a.entry < b.entry;
}

// Name and tag ids lie next to each other in the pool, so one loop covers both.
bool EntryHoldsAny(const SearchMLCatalog* c, const SearchMLCatalogEntry& e, const int32_t* ids, int32_t n) {
  const int32_t* p = c->term_pool + e.pool_start;
  for (int32_t i = 0; i < e.name_terms + e.tag_terms; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      if (p[i] == ids[j]) return true;
    }
  }
  return false;
}

// Counts query ids, not name terms: a word given twice in the query is counted twice.
int32_t CountInNames(const SearchMLCatalog* c, const SearchMLCatalogEntry& e, const int32_t* ids, int32_t n) {
  const int32_t* p = c->term_pool + e.pool_start;
  int32_t f = 0;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < e.name_terms; ++i) {
      if (p[i] == ids[j]) {
        ++f;
        break;
      }
    }
  }
  return f;
}

// Hits block freed on every way out.
struct HitBlock {
  Hit* h;
  explicit HitBlock(int32_t n) : h(static_cast<Hit*>(ml_scratch_alloc(sizeof(Hit) * static_cast<size_t>(n)))) {}
  ~HitBlock() { ml_scratch_free(h); }
};

}  // namespace

// Returns the number of hits written, at most k; later slots stay untouched. Bad arguments, an
// empty catalog and failed allocations all give 0.
int32_t SearchML_catalog_search(SearchMLCatalog* c, const char* query, int32_t* out_ids, float* out_scores, int32_t k) {
  if (!c || !c->model || !query || !out_ids || k <= 0 || c->entry_count <= 0) return 0;
  QueryTerm terms[kQueryTermsMax];
  uint32_t preferred = 0, required_kinds = 0, excluded_kinds = 0;
  const int32_t qn = ParseQuery(c, query, terms, &preferred);

  int32_t excluded[kExcludedMax];
  int32_t excluded_count = 0;
  Positive pos[kQueryTermsMax];
  int32_t pn = 0;
  auto exclude = [&](int32_t term) {
    if (term >= 0 && excluded_count < kExcludedMax) excluded[excluded_count++] = term;
  };
  for (int32_t i = 0; i < qn; ++i) {
    const QueryTerm& q = terms[i];
    const int32_t kinds = KindWordBits(q);
    // Kind words are taken out of the text match. Unsigned ones only add a bonus, unless the query
    // has no other positive word.
    if (kinds >= 0) {
      uint32_t& into = q.sign == '+' ? required_kinds : q.sign == '-' ? excluded_kinds : preferred;
      into |= static_cast<uint32_t>(kinds);
      continue;
    }
    if (q.sign == '-') {
      exclude(SearchML_find_term(c, q.singular, q.singular_length));
      const int32_t at = SearchML_find_word(c, q.singular, q.singular_length);
      // Excluding a word also excludes its whole synonym group. The word itself comes round again
      // here, which only repeats an id.
      if (at >= 0 && c->word_table[at].synonym_group >= 0) {
        for (int32_t w = 0; w < c->word_count; ++w) {
          if (c->word_table[w].synonym_group != c->word_table[at].synonym_group) continue;
          const char* o = c->word_table[w].word;
          exclude(SearchML_find_term(c, o, static_cast<int32_t>(std::strlen(o))));
        }
      }
      continue;
    }
    // Colour words are required even without a plus sign.
    pos[pn++] = {i, q.sign == '+' || IsColourWord(c, q.singular, q.singular_length), 0.0f};
  }

  // Generic words are dropped when something more specific remains: "oak thing" searches for
  // "oak", while "stuff thing" keeps both. A generic word with a plus sign is required, so it
  // stays and lets the unsigned ones go.
  if (pn >= 2) {
    bool anchor = false, optional_generic = false;
    for (int32_t i = 0; i < pn; ++i) {
      const bool generic = IsGeneric(terms[pos[i].query_term]);
      if (pos[i].required || !generic) anchor = true;
      if (!pos[i].required && generic) optional_generic = true;
    }
    if (anchor && optional_generic) {
      int32_t kept = 0;
      for (int32_t i = 0; i < pn; ++i) {
        if (pos[i].required || !IsGeneric(terms[pos[i].query_term])) pos[kept++] = pos[i];
      }
      pn = kept;
    }
  }
  // A query of exclusions alone finds nothing.
  if (pn == 0 && required_kinds == 0 && preferred == 0) return 0;

  // Both steps must come before scoring, which indexes the postings by term and the scratch arrays
  // by entry.
  if (c->changed && !SearchML_build_postings(c)) return 0;
  if (!FitScratch(c)) return 0;
  HitBlock hits(c->entry_count);
  if (!hits.h) return 0;
  int32_t hit_count = 0;

  if (pn == 0) {
    // With kind words alone, the preferred kinds become a filter if none are required. All hits
    // score 1, so shorter names come first.
    const uint32_t filter = required_kinds ? required_kinds : preferred;
    for (int32_t e = 0; e < c->entry_count; ++e) {
      const uint32_t kb = c->entries[e].kind_bits;
      if ((kb & filter) && !(kb & excluded_kinds))
        hits.h[hit_count++] = {e, 1.0f, std::max<int32_t>(c->entries[e].name_terms, 1)};
    }
  } else {
    bool any_plus = false;
    for (int32_t i = 0; i < pn; ++i) any_plus = any_plus || terms[pos[i].query_term].sign == '+';
    // Without a plus sign the last word must match, so "old oak chair" returns only entries that
    // match "chair" or one of its expansions.
    if (pn >= 2 && !any_plus) pos[pn - 1].required = true;
    int32_t required = 0;
    for (int32_t i = 0; i < pn; ++i) required += pos[i].required ? 1 : 0;

    int32_t positive_ids[kQueryTermsMax];
    int32_t positive_id_count = 0;
    int32_t touched = 0;
    float total_weight = 0.0f;
    ExpansionList list;
    list.c = c;
    for (int32_t i = 0; i < pn; ++i) {
      const QueryTerm& q = terms[pos[i].query_term];
      // The list is reused between words, so it has to be emptied here.
      list.count = 0;
      ExpandTerm(c, q, list);
      const int32_t own = SearchML_find_term(c, q.singular, q.singular_length);
      if (own >= 0 && positive_id_count < kQueryTermsMax) positive_ids[positive_id_count++] = own;
      // An entry holding several expansions is counted once for each, so docs can exceed the
      // number of entries. The added 1.0 keeps the logarithm positive even then: with 100 entries,
      // 9 docs give ln 11 = 2.40 and 99 give ln 2 = 0.69.
      int64_t docs = 0;
      for (int32_t x = 0; x < list.count; ++x) docs += c->terms[list.items[x].term].entry_count;
      const float idf = static_cast<float>(std::log(static_cast<double>(c->entry_count) / static_cast<double>(docs + 1) + 1.0));
      const float w = idf * (q.sign == '+' ? kRequiredBoost : 1.0f);
      pos[i].weight = w;
      // Words that match nothing still add their weight here, which lowers the scores of entries
      // that miss them.
      total_weight += w;
      int32_t term_hits = 0;
      for (int32_t x = 0; x < list.count; ++x) {
        const int32_t t = list.items[x].term;
        const float s = list.items[x].weight;
        // A term's name and tag postings form one run, with b marking where the tags begin.
        const int32_t a = c->name_starts[t], b = c->tag_starts[t], end = c->name_starts[t + 1];
        for (int32_t p = a; p < end; ++p) {
          const int32_t e = c->postings[p];
          const float v = p < b ? s : s * kTagPostingWeight;
          // Zero means this query word has not reached the entry yet, which works because every
          // expansion weight is above zero.
          if (c->term_best[e] == 0.0f) c->term_hits[term_hits++] = e;
          // The best match counts, not the sum, so an entry with many synonyms of one word gains
          // no advantage.
          if (v > c->term_best[e]) c->term_best[e] = v;
        }
      }
      for (int32_t h = 0; h < term_hits; ++h) {
        const int32_t e = c->term_hits[h];
        // Each entry is listed once, on its first match, so that the final loop visits and clears
        // it once.
        if (c->score_sums[e] == 0.0f && c->matched_terms[e] == 0 && c->matched_required[e] == 0) c->touched[touched++] = e;
        c->score_sums[e] += w * c->term_best[e];
        c->matched_terms[e] = static_cast<uint16_t>(c->matched_terms[e] + 1);
        if (pos[i].required) c->matched_required[e] = static_cast<uint8_t>(c->matched_required[e] + 1);
        // Cleared here because the next query word uses the same array.
        c->term_best[e] = 0.0f;
      }
    }
    // One or two words must all match; from three on, one may be missing.
    int32_t min_match = pn <= 2 ? pn : pn - 1;
    int32_t reaching = 0;
    for (int32_t i = 0; i < touched; ++i) {
      const int32_t e = c->touched[i];
      if (c->matched_terms[e] >= min_match && c->matched_required[e] >= required) ++reaching;
    }
    // With fewer than 3 entries reaching the minimum, it drops by one: 4 words ask for 3 matches,
    // then 2. Required words are not relaxed.
    if (reaching < 3 && min_match > 1) --min_match;
    // Dividing by the total weight gives about 1 to an entry whose name holds every query word,
    // before bonuses.
    const float divisor = total_weight > 0.0f ? total_weight : 1.0f;
    for (int32_t i = 0; i < touched; ++i) {
      const int32_t e = c->touched[i];
      const SearchMLCatalogEntry& en = c->entries[e];
      const bool pass = c->matched_terms[e] >= min_match && c->matched_required[e] >= required &&
                        (required_kinds == 0 || (en.kind_bits & required_kinds)) && !(en.kind_bits & excluded_kinds) &&
                        !EntryHoldsAny(c, en, excluded, excluded_count);
      if (pass) {
        float score = c->score_sums[e] / divisor;
        if (preferred & en.kind_bits) score += kPreferredKindBonus;
        if (positive_id_count > 0 && en.name_terms > 0) {
          const int32_t f = CountInNames(c, en, positive_ids, positive_id_count);
          // Two query terms in a name of four add 0.08 * 2 / 4 = 0.04. A name made of exactly the
          // query terms gets 0.08 + 0.05 = 0.13.
          score += kNameTermBonus * static_cast<float>(f) / static_cast<float>(en.name_terms);
          if (f == positive_id_count && en.name_terms == positive_id_count) score += kExactNameBonus;
        }
        hits.h[hit_count++] = {e, score, std::max<int32_t>(en.name_terms, 1)};
      }
      // Rejected entries are cleared too, since the next search expects zeros throughout.
      c->score_sums[e] = 0.0f;
      c->term_best[e] = 0.0f;
      c->matched_terms[e] = 0;
      c->matched_required[e] = 0;
    }
  }
  // The order is total, so sorting only the first k gives the same ones.
  const int32_t n = hit_count < k ? hit_count : k;
  std::partial_sort(hits.h, hits.h + n, hits.h + hit_count, CompareHits);
  for (int32_t i = 0; i < n; ++i) {
    out_ids[i] = static_cast<int32_t>(c->entries[hits.h[i].entry].id);
    if (out_scores) out_scores[i] = hits.h[i].score;
  }
  return n;
}

}  // namespace brim
