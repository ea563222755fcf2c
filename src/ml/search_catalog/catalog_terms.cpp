// The term dictionary, the raw-word dictionary and spelling corrections of
// a catalog: open-addressing tables over texts kept in one text store.
#include <cstring>

#include "ml/search_catalog/search_catalog.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Looks up, stores and corrects words for a catalog. Both dictionaries work alike: a record holds
// an offset into the shared text store, and a hash table maps the text's key to the record's
// index, which serves as its id. Adding a word probes first, then grows the record array, the text
// store and the table, and only then writes, so a failed allocation adds no record. Noting a raw
// word also runs the spelling corrector, which can itself add a term and move the text store.
constexpr int32_t kFirstTableSlots = 64;
constexpr int32_t kFirstRecords = 256;
constexpr int32_t kFirstTextBytes = 4096;
// Rows of the model above which a word is rare enough to be corrected, and
// at or below which a candidate counts as a correction.
constexpr int32_t kCommonWordRow = 250000;
// A word whose row lies from 50000 to 250000 falls between the two limits: it is neither corrected
// nor accepted as a correction.
constexpr int32_t kCorrectionRowMax = 49999;
constexpr int32_t kCorrectMin = 5;
// One inserted letter makes a candidate of at most 47 bytes, which fits the buffers of kCorrectMax
// + 2.
constexpr int32_t kCorrectMax = 46;

uint64_t Key(const char* text, int32_t n) {
  // Zero marks an empty slot, so a hash of zero becomes 1. Sharing that key is harmless because
  // Probe also compares length and bytes.
  const uint64_t h = SearchML_hash(text, static_cast<size_t>(n));
  return h ? h : 1;
}

bool OnlyLower(const char* w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (w[i] < 'a' || w[i] > 'z') return false;
  }
  return true;
}

// Probe for text in a table whose values index records with a text offset
// and length; -1 when absent.
template <class Record>
int32_t Probe(const SearchMLCatalog* c, const uint64_t* keys, const int32_t* values, int32_t slots,
              const Record* records, const char* text, int32_t n) {
  if (slots <= 0) return -1;
  const uint64_t key = Key(text, n);
  const uint32_t mask = static_cast<uint32_t>(slots - 1);
  // Ends at an empty slot, which exists because FitTable keeps at least half the slots free. The
  // mask wraps correctly only when the slot count is a power of two.
  for (uint32_t s = static_cast<uint32_t>(key) & mask; keys[s] != 0; s = (s + 1) & mask) {
    if (keys[s] != key) continue;
    const Record& r = records[values[s]];
    if (r.length == n && std::memcmp(c->text_store + r.text_offset, text, static_cast<size_t>(n)) == 0)
      return values[s];
  }
  return -1;
}

// Checks neither for duplicates nor for a full table, so the text must be known to be absent and a
// free slot must exist.
void Insert(uint64_t* keys, int32_t* values, int32_t slots, uint64_t key, int32_t value) {
  const uint32_t mask = static_cast<uint32_t>(slots - 1);
  uint32_t s = static_cast<uint32_t>(key) & mask;
  while (keys[s] != 0) s = (s + 1) & mask;
  keys[s] = key;
  values[s] = value;
}

// Makes the table fit `count` keys at load factor at most one half,
// reinserting the records' keys; false (table unchanged) on failure.
template <class Record>
bool FitTable(const SearchMLCatalog* c, uint64_t** keys, int32_t** values, int32_t* slots, const Record* records,
              int32_t count) {
  // The count includes the record about to be added. With 31 records 64 slots are enough; the 32nd
  // asks for 66, so the table goes to 128.
  if (*slots >= 2 * count + 2) return true;
  int32_t n = kFirstTableSlots;
  while (n < 2 * count + 2) n *= 2;
  uint64_t* nk = static_cast<uint64_t*>(ml_scratch_calloc(static_cast<size_t>(n), sizeof(uint64_t)));
  int32_t* nv = static_cast<int32_t*>(ml_scratch_alloc(sizeof(int32_t) * static_cast<size_t>(n)));
  if (!nk || !nv) {
    ml_scratch_free(nk);
    ml_scratch_free(nv);
    return false;
  }
  // The last counted record is not written yet, hence count - 1. Keys are placed anew because
  // their slots depend on the table size.
  for (int32_t i = 0; i < count - 1; ++i) Insert(nk, nv, n, Key(c->text_store + records[i].text_offset, records[i].length), i);
  ml_scratch_free(*keys);
  ml_scratch_free(*values);
  *keys = nk;
  *values = nv;
  *slots = n;
  return true;
}

// Room for n more bytes and a zero in the text store; the offset they go to.
bool FitText(SearchMLCatalog* c, int32_t n) {
  // The sum is made in 64 bits, so a store beyond the int32_t range is refused by SearchML_grow
  // instead of wrapping.
  return SearchML_grow(reinterpret_cast<void**>(&c->text_store), &c->text_capacity,
                       static_cast<int64_t>(c->text_used) + n + 1, 1, kFirstTextBytes);
}

// Needs a preceding FitText for the same n. Records keep the returned offset rather than a pointer
// because growth moves the store.
uint32_t StoreText(SearchMLCatalog* c, const char* text, int32_t n) {
  const uint32_t at = static_cast<uint32_t>(c->text_used);
  std::memcpy(c->text_store + at, text, static_cast<size_t>(n));
  c->text_store[at + n] = 0;
  c->text_used += n + 1;
  return at;
}

}  // namespace

// Capacity counts elements of the given size, not bytes. On failure the block and capacity stay as
// they were; after growth, pointers into the old block are stale and the added part is not cleared
// here.
bool SearchML_grow(void** block, int32_t* capacity, int64_t need, size_t size, int32_t first) {
  if (need <= *capacity && *block) return true;
  int64_t cap = *capacity > 0 ? *capacity : first;
  while (cap < need) cap *= 2;
  if (cap > INT32_MAX) return false;
  void* p = ml_scratch_alloc(static_cast<size_t>(cap) * size);
  if (!p) return false;
  if (*block && *capacity > 0) std::memcpy(p, *block, static_cast<size_t>(*capacity) * size);
  ml_scratch_free(*block);
  *block = p;
  *capacity = static_cast<int32_t>(cap);
  return true;
}

const char* SearchML_term_text(const SearchMLCatalog* c, int32_t term) { return c->text_store + c->terms[term].text_offset; }

int32_t SearchML_find_term(const SearchMLCatalog* c, const char* text, int32_t n) {
  return Probe(c, c->term_keys, c->term_values, c->term_slots, c->terms, text, n);
}

int32_t SearchML_find_raw_word(const SearchMLCatalog* c, const char* word, int32_t n) {
  return Probe(c, c->raw_keys, c->raw_values, c->raw_slots, c->raw_words, word, n);
}

// Returns the existing id for a known text and -1 when room cannot be made. The text must not
// point into the text store, since FitText may free the old block before StoreText copies from it.
int32_t SearchML_intern_term(SearchMLCatalog* c, const char* text, int32_t n) {
  const int32_t found = SearchML_find_term(c, text, n);
  if (found >= 0) return found;
  if (!SearchML_grow(reinterpret_cast<void**>(&c->terms), &c->term_capacity, c->term_count + 1, sizeof(SearchMLTerm),
                     kFirstRecords) ||
      !FitText(c, n) || !FitTable(c, &c->term_keys, &c->term_values, &c->term_slots, c->terms, c->term_count + 1))
    return -1;
  const int32_t id = c->term_count++;
  SearchMLTerm& t = c->terms[id];
  t.text_offset = StoreText(c, text, n);
  t.length = n;
  t.model_row = SearchML_find_row(c->model, text, n, SearchML_hash(text, static_cast<size_t>(n)));
  t.entry_count = 0;
  Insert(c->term_keys, c->term_values, c->term_slots, Key(text, n), id);
  return id;
}

int32_t SearchML_note_raw_word(SearchMLCatalog* c, const char* word, int32_t n, int32_t term) {
  if (n <= 2 || !OnlyLower(word, n)) return -1;
  const int32_t found = SearchML_find_raw_word(c, word, n);
  if (found >= 0) return found;
  // Must come before room is reserved: the corrector may intern a term, which would use up the
  // bytes FitText had set aside for this word.
  const int32_t correction = SearchML_correct_spelling(c, word, n);
  if (!SearchML_grow(reinterpret_cast<void**>(&c->raw_words), &c->raw_capacity, c->raw_count + 1,
                     sizeof(SearchMLRawWord), kFirstRecords) ||
      !FitText(c, n) || !FitTable(c, &c->raw_keys, &c->raw_values, &c->raw_slots, c->raw_words, c->raw_count + 1))
    return -1;
  const int32_t id = c->raw_count++;
  SearchMLRawWord& r = c->raw_words[id];
  r.text_offset = StoreText(c, word, n);
  r.length = n;
  r.term = term;
  r.correction = correction;
  Insert(c->raw_keys, c->raw_values, c->raw_slots, Key(word, n), id);
  return id;
}

// Tries spellings one edit away that keep the first letter, and picks the one with the lowest
// model row. The result is the id of its singular as a term, interned if new, not a model row.
int32_t SearchML_correct_spelling(SearchMLCatalog* c, const char* word, int32_t n) {
  if (n < kCorrectMin || n > kCorrectMax || !OnlyLower(word, n) || !c->model) return -1;
  const SearchMLModel* m = c->model;
  const int32_t own = SearchML_find_row(m, word, n, SearchML_hash(word, static_cast<size_t>(n)));
  if (own >= 0 && own <= kCommonWordRow) return -1;
  char best[kCorrectMax + 2], cand[kCorrectMax + 2];
  int32_t best_row = -1, best_len = 0;
  auto consider = [&](int32_t len) {
    const int32_t row = SearchML_find_row(m, cand, len, SearchML_hash(cand, static_cast<size_t>(len)));
    if (row < 0 || row > kCorrectionRowMax || (best_row >= 0 && row >= best_row)) return;
    best_row = row;
    best_len = len;
    std::memcpy(best, cand, static_cast<size_t>(len));
  };
  for (int32_t i = 1; i < n; ++i) {
    // Only a doubled letter is dropped: "appple" at i = 2 joins "ap" and "ple" into "apple".
    if (word[i] == word[i - 1]) {
      std::memcpy(cand, word, static_cast<size_t>(i));
      std::memcpy(cand + i, word + i + 1, static_cast<size_t>(n - i - 1));
      consider(n - 1);
    }
    if (i + 1 < n) {
      std::memcpy(cand, word, static_cast<size_t>(n));
      cand[i] = word[i + 1];
      cand[i + 1] = word[i];
      consider(n);
    }
    // Restores the word after the swap above, so that each substitution differs from it in
    // position i alone.
    std::memcpy(cand, word, static_cast<size_t>(n));
    for (char l = 'a'; l <= 'z'; ++l) {
      if (l == word[i]) continue;
      cand[i] = l;
      consider(n);
    }
  }
  // At j = n the letter is appended, as in "castl" to "castle".
  for (int32_t j = 1; j <= n; ++j) {
    std::memcpy(cand, word, static_cast<size_t>(j));
    std::memcpy(cand + j + 1, word + j, static_cast<size_t>(n - j));
    for (char l = 'a'; l <= 'z'; ++l) {
      cand[j] = l;
      consider(n + 1);
    }
  }
  if (best_row < 0) return -1;
  char sing[kSearchNameWordMax + 1];
  const int32_t sn = SearchML_singularize(m, best, best_len, sing);
  return SearchML_intern_term(c, sing, sn);
}

}  // namespace brim
