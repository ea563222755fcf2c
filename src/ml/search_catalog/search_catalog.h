// In-memory catalogs of assets over one search model: the built-in English
// vocabulary (stop words, name prefixes, irregular forms, synonym and colour
// groups, category links), singular forms confirmed against the model, name
// splitting, the term and raw-word dictionaries with spelling corrections,
// entries with name and tag terms, and ranked search. A catalog is changed by
// every add, clear and search: calls on one catalog must be serialised.
#pragma once

#include <cstdint>

#include "ml/search_model/search_model.h"

struct SearchMLCatalogEntry {
  uint32_t id;
  uint32_t kind_bits;
  uint32_t pool_start;
  uint16_t name_terms;
  uint16_t tag_terms;
};

struct SearchMLTerm {
  uint32_t text_offset;
  int32_t length;
  int32_t model_row;
  int32_t entry_count;
};

struct SearchMLRawWord {
  uint32_t text_offset;
  int32_t length;
  int32_t term;
  int32_t correction;
};

struct SearchMLWordEntry {
  char word[24];
  int16_t synonym_group;
  int16_t colour_group;
  uint8_t base_colour;
};

struct SearchMLCategoryLink {
  char key[24];
  char word[24];
};

constexpr int32_t kSearchWordTableSize = 1024;

// Every array is a block of the catalog's own; the model is not owned and
// must outlive the catalog.
struct SearchMLCatalog {
  const SearchMLModel* model;
  int32_t dim;
  int32_t entry_count, entry_capacity;
  SearchMLCatalogEntry* entries;
  int32_t* term_pool;
  int32_t pool_used, pool_capacity;
  SearchMLTerm* terms;
  int32_t term_count, term_capacity;
  char* text_store;
  int32_t text_used, text_capacity;
  uint64_t* term_keys;
  int32_t* term_values;
  int32_t term_slots;
  SearchMLRawWord* raw_words;
  int32_t raw_count, raw_capacity;
  uint64_t* raw_keys;
  int32_t* raw_values;
  int32_t raw_slots;
  int32_t changed;
  int32_t* name_starts;  // term_count + 1
  int32_t* tag_starts;   // term_count + 1
  int32_t* postings;
  int32_t postings_term_capacity, postings_capacity;
  float* term_vectors;   // term_count x dim
  int32_t cached_term_count, term_vector_capacity;
  SearchMLWordEntry word_table[kSearchWordTableSize];
  int32_t word_count;
  SearchMLCategoryLink* links;
  int32_t link_count, link_capacity;
  float* score_sums;
  float* term_best;
  uint16_t* matched_terms;
  uint8_t* matched_required;
  int32_t* touched;
  int32_t* term_hits;
  int32_t scratch_capacity;
};

namespace brim {

constexpr int32_t kSearchNameWordMax = 47;

// A word as split from a name: at most 47 bytes, lower-case, zero-terminated.
struct SearchMLWord {
  char text[kSearchNameWordMax + 1];
  int32_t length;
};

SearchMLCatalog* SearchML_catalog_create(const SearchMLModel* model);
void SearchML_catalog_free(SearchMLCatalog* catalog);
int32_t SearchML_catalog_add(SearchMLCatalog* catalog, int32_t id, const char* name, const char* tags, const char* kind);
void SearchML_catalog_clear(SearchMLCatalog* catalog);
int32_t SearchML_catalog_count(const SearchMLCatalog* catalog);
// Writes at most k caller ids (and scores) in rank order; the result count.
int32_t SearchML_catalog_search(SearchMLCatalog* catalog, const char* query, int32_t* out_ids, float* out_scores,
                                int32_t k);

// ---- words (catalog_words.cpp)
// Singular form of word[0, length) (length <= 47) into out[48]; candidates
// other than the irregular table count only when the model has a row for
// them. Returns the output length.
int32_t SearchML_singularize(const SearchMLModel* model, const char* word, int32_t length, char* out);
// Splits text into at most max word records; returns the number written.
int32_t SearchML_split_name(const char* text, SearchMLWord* records, int32_t max);
bool SearchML_is_content_word(const SearchMLWord& w);
// Optimal string alignment distance, or bound + 1 once it must exceed bound
// (also for words longer than 48 bytes or lengths further apart than bound).
int32_t SearchML_edit_distance(const char* a, int32_t n, const char* b, int32_t m, int32_t bound);

// ---- vocabulary (catalog_vocabulary.cpp)
int32_t SearchML_find_word(const SearchMLCatalog* c, const char* word, int32_t length);
// Kind bits of a name prefix, or -1 when the word is no name prefix.
int32_t SearchML_name_prefix_kinds(const char* word, int32_t length);
bool SearchML_is_stop_word(const char* word, int32_t length);

// ---- dictionaries (catalog_terms.cpp)
int32_t SearchML_find_term(const SearchMLCatalog* c, const char* text, int32_t length);
int32_t SearchML_intern_term(SearchMLCatalog* c, const char* text, int32_t length);
int32_t SearchML_find_raw_word(const SearchMLCatalog* c, const char* word, int32_t length);
int32_t SearchML_note_raw_word(SearchMLCatalog* c, const char* word, int32_t length, int32_t term);
int32_t SearchML_correct_spelling(SearchMLCatalog* c, const char* word, int32_t length);
const char* SearchML_term_text(const SearchMLCatalog* c, int32_t term);
// Grows *block (elements of `size` bytes, *capacity of them, starting at
// `first`) by doubling until it holds `need`; false (block unchanged) when
// an allocation fails.
bool SearchML_grow(void** block, int32_t* capacity, int64_t need, size_t size, int32_t first);

}  // namespace brim
