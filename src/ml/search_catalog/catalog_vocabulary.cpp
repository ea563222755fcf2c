// The built-in English vocabulary as constant tables, the word table and
// category links built from them at creation, and the catalog's lifetime.
#include <cstring>

#include "ml/search_catalog/search_catalog.h"
#include "ml/search_catalog/vocabulary_tables.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Builds a catalog's word table and category links once, at creation, from constant word lists.
// Each listed word is singularized before it is stored, so lookups match the singular form the
// model confirmed. Words that appear in several synonym lists join those lists into one group. The
// lookups are linear scans that compare whole words, and freeing the catalog releases its blocks
// but not the model.
constexpr int32_t kWordTableWordMax = 23;

bool Equal(const char* a, int32_t an, const char* b) {
  return static_cast<int32_t>(std::strlen(b)) == an && std::memcmp(a, b, static_cast<size_t>(an)) == 0;
}

// Calls f(word, length) for each space-separated word, in 47-byte pieces.
template <class F>
void ForEachWord(const char* list, F&& f) {
  const char* p = list;
  while (*p) {
    while (*p == ' ') ++p;
    const char* q = p;
    while (*q && *q != ' ') ++q;
    // A word of 100 bytes is passed on as pieces of 47, 47 and 6. Trailing spaces yield no call.
    for (const char* s = p; s < q; s += kSearchNameWordMax) {
      const int32_t n = static_cast<int32_t>(q - s < kSearchNameWordMax ? q - s : kSearchNameWordMax);
      f(s, n);
    }
    p = q;
  }
}

// Returns the word's index, or -1 when it is longer than 23 bytes or the table is full. Callers
// skip such a word and carry on.
int32_t FindOrAppend(SearchMLCatalog* c, const char* w, int32_t n) {
  const int32_t at = SearchML_find_word(c, w, n);
  if (at >= 0) return at;
  if (c->word_count >= kSearchWordTableSize || n > kWordTableWordMax) return -1;
  SearchMLWordEntry& e = c->word_table[c->word_count];
  // The zeroed entry supplies the terminator that Equal's strlen relies on. Group 0 is a real
  // group, so "no group" has to be -1.
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.word, w, static_cast<size_t>(n));
  e.synonym_group = -1;
  e.colour_group = -1;
  return c->word_count++;
}

void InitVocabulary(SearchMLCatalog* c) {
  char sing[kSearchNameWordMax + 1];
  for (int32_t g = 0; g < kSearchSynonymGroupCount; ++g) {
    int16_t current = static_cast<int16_t>(g);
    ForEachWord(kSearchSynonymGroups[g], [&](const char* w, int32_t n) {
      const int32_t sn = SearchML_singularize(c->model, w, n, sing);
      const int32_t at = FindOrAppend(c, sing, sn);
      if (at < 0) return;
      SearchMLWordEntry& e = c->word_table[at];
      if (e.synonym_group == -1) {
        e.synonym_group = current;
      } else if (e.synonym_group != current) {
        // The word already belongs to an earlier group, so the words given the current number move
        // there, and the rest of the list follows. If list 0 holds "a b" and list 1 holds "c b d",
        // c first gets 1, b switches it to 0, and d gets 0 directly.
        const int16_t merged = e.synonym_group;
        for (int32_t i = 0; i < c->word_count; ++i) {
          if (c->word_table[i].synonym_group == current) c->word_table[i].synonym_group = merged;
        }
        current = merged;
      }
    });
  }
  for (int32_t g = 0; g < kSearchColourGroupCount; ++g) {
    bool first = true;
    ForEachWord(kSearchColourGroups[g], [&](const char* w, int32_t n) {
      const int32_t sn = SearchML_singularize(c->model, w, n, sing);
      const int32_t at = FindOrAppend(c, sing, sn);
      // A word listed under several colours keeps the last group, unlike synonyms, which merge.
      if (at >= 0) c->word_table[at].colour_group = static_cast<int16_t>(g);
      // The first word of a list names the base colour. The flag is cleared even if that word
      // could not be stored, so no later word takes its place.
      if (first) {
        first = false;
        const int32_t base = SearchML_find_word(c, sing, sn);
        if (base >= 0) c->word_table[base].base_colour = 1;
      }
    });
  }
  char key[kSearchNameWordMax + 1];
  for (int32_t k = 0; k < kSearchCategoryCount; ++k) {
    const char* kw = kSearchCategories[k].key;
    const int32_t kn = SearchML_singularize(c->model, kw, static_cast<int32_t>(std::strlen(kw)), key);
    // An overlong key drops the whole category, while an overlong member below drops only its own
    // link.
    if (kn > kWordTableWordMax) continue;
    ForEachWord(kSearchCategories[k].members, [&](const char* w, int32_t n) {
      const int32_t sn = SearchML_singularize(c->model, w, n, sing);
      if (sn > kWordTableWordMax) return;
      // If the array cannot grow, this link is left out and creation still succeeds.
      if (!SearchML_grow(reinterpret_cast<void**>(&c->links), &c->link_capacity, c->link_count + 1,
                         sizeof(SearchMLCategoryLink), 64))
        return;
      SearchMLCategoryLink& l = c->links[c->link_count++];
      std::memset(&l, 0, sizeof l);
      std::memcpy(l.key, key, static_cast<size_t>(kn));
      std::memcpy(l.word, sing, static_cast<size_t>(sn));
    });
  }
}

}  // namespace

int32_t SearchML_find_word(const SearchMLCatalog* c, const char* w, int32_t n) {
  if (n > kWordTableWordMax) return -1;
  for (int32_t i = 0; i < c->word_count; ++i) {
    if (Equal(w, n, c->word_table[i].word)) return i;
  }
  return -1;
}

// Compares the whole word with each prefix, not just its beginning; -1 means it is not listed.
int32_t SearchML_name_prefix_kinds(const char* w, int32_t n) {
  for (const SearchNamePrefix& p : kSearchNamePrefixes) {
    if (Equal(w, n, p.prefix)) return static_cast<int32_t>(p.kinds);
  }
  return -1;
}

bool SearchML_is_stop_word(const char* w, int32_t n) {
  for (const char* s : kSearchStopWords) {
    if (Equal(w, n, s)) return true;
  }
  return false;
}

// The catalog keeps the model pointer without owning it, so the model must outlive the catalog.
// Zeroed memory gives the null blocks and zero counts that growth and probing take as empty.
SearchMLCatalog* SearchML_catalog_create(const SearchMLModel* model) {
  if (!model || model->dim <= 0) return nullptr;
  SearchMLCatalog* c = static_cast<SearchMLCatalog*>(ml_scratch_calloc(1, sizeof(SearchMLCatalog)));
  if (!c) return nullptr;
  c->model = model;
  c->dim = model->dim;
  c->changed = 1;
  // Needs c->model to be set already, because singular forms are confirmed against it.
  InitVocabulary(c);
  return c;
}

void SearchML_catalog_free(SearchMLCatalog* c) {
  if (!c) return;
  // A newly added block that the catalog owns must be listed here, or it leaks.
  void* blocks[] = {c->entries,    c->term_pool,   c->terms,         c->text_store,    c->term_keys,
                    c->term_values, c->raw_words,  c->raw_keys,      c->raw_values,    c->name_starts,
                    c->tag_starts, c->postings,    c->term_vectors,  c->links,         c->score_sums,
                    c->term_best,  c->matched_terms, c->matched_required, c->touched, c->term_hits};
  for (void* p : blocks) ml_scratch_free(p);
  ml_scratch_free(c);
}

}  // namespace brim
