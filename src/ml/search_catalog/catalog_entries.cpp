// Adding entries (name and tag terms, the colour filter, kinds), clearing,
// and the postings built lazily before a search.
#include <cstring>

#include "ml/search_catalog/search_catalog.h"
#include "ml/search_catalog/catalog_internal.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Fills the catalog and prepares it for searching. Adding an entry turns its name and tags into
// interned term ids, appends them to one shared pool and marks the catalog as changed;
// SearchML_build_postings later inverts that pool into entry lists per term and clears the mark.
// Postings match the entries only while the mark is clear, so code that alters entries or terms
// has to set it.
constexpr int32_t kFirstEntries = 64;
constexpr int32_t kFirstPoolIds = 1024;
constexpr int32_t kKindTextMax = 47;
// Tags naming more colour groups than this lose their colour terms.
constexpr int32_t kColourGroupsKept = 2;

// Three names share bit 4, so a search by kind cannot tell those entries apart.
constexpr SearchKindName kEntryKinds[] = {
    {"3d_assets", 1}, {"3d_plants", 2}, {"surfaces", 4},  {"zwsurfaces", 4}, {"zwsurfaces_fps", 4},
    {"decals", 8},    {"textures", 32}, {"hdris", 64},    {"atlas2d", 16},   {"iesprofile", 128},
    {"toolpresets", 256}, {"blueprint", 512},
};

// A null list is allowed when n is 0, as happens when a name is collected with nothing to exclude.
bool Holds(const int32_t* list, int32_t n, int32_t v) {
  for (int32_t i = 0; i < n; ++i) {
    if (list[i] == v) return true;
  }
  return false;
}

// Letters are lowercased and everything but letters, digits and underscores is dropped before the
// lookup, so "3D_Plants!" gives 2. "3D Plants" becomes "3dplants", matches nothing and gives 0,
// like a null or unknown kind.
uint32_t KindBits(const char* kind) {
  if (!kind) return 0;
  char buf[kKindTextMax + 1];
  int32_t n = 0;
  for (const char* p = kind; *p && n < kKindTextMax; ++p) {
    char ch = *p;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_') buf[n++] = ch;
  }
  buf[n] = 0;
  const int32_t bits = SearchML_kind_lookup(kEntryKinds, buf, n);
  return bits < 0 ? 0 : static_cast<uint32_t>(bits);
}

int32_t ColourGroup(const SearchMLCatalog* c, int32_t term) {
  const int32_t w = SearchML_find_word(c, SearchML_term_text(c, term), c->terms[term].length);
  return w >= 0 ? c->word_table[w].colour_group : -1;
}

// Drops the colour words among tags that name more than two colour groups.
int32_t FilterColours(const SearchMLCatalog* c, int32_t* tags, int32_t n) {
  int32_t groups[kSearchMaxEntryTerms];
  int32_t distinct = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t g = ColourGroup(c, tags[i]);
    if (g >= 0 && !Holds(groups, distinct, g)) groups[distinct++] = g;
  }
  if (distinct <= kColourGroupsKept) return n;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Past the limit every colour term goes, not just those of the third group. The list is
    // compacted in place, which works because kept never runs ahead of i.
    if (ColourGroup(c, tags[i]) < 0) tags[kept++] = tags[i];
  }
  return kept;
}

}  // namespace

// Works word by word: singularise, intern, record the original spelling, then append the term and
// its correction. Words are interned before the exclusion test, so an excluded word still gets its
// term and raw record.
int32_t SearchML_collect_terms(SearchMLCatalog* c, const char* text, bool as_name, const int32_t* exclude,
                               int32_t excluded, int32_t* out, int32_t capacity) {
  if (!text) return 0;
  SearchMLWord words[kSearchMaxEntryTerms];
  const int32_t n = SearchML_split_name(text, words, kSearchMaxEntryTerms);
  int32_t first = 0;
  // The prefix is skipped only when another word follows, so a name made of the prefix alone keeps
  // its one term.
  if (as_name && n >= 2 && SearchML_name_prefix_kinds(words[0].text, words[0].length) >= 0) first = 1;
  int32_t count = 0;
  auto append = [&](int32_t term) {
    if (count < capacity && !Holds(out, count, term) && !Holds(exclude, excluded, term)) out[count++] = term;
  };
  char sing[kSearchNameWordMax + 1];
  for (int32_t i = first; i < n && count < capacity; ++i) {
    if (!SearchML_is_content_word(words[i])) continue;
    const int32_t sn = SearchML_singularize(c->model, words[i].text, words[i].length, sing);
    const int32_t term = SearchML_intern_term(c, sing, sn);
    if (term < 0) continue;
    // The original spelling is kept beside its term because the near-spelling step of a search
    // compares against raw words, not singular forms.
    const int32_t raw = SearchML_note_raw_word(c, words[i].text, words[i].length, term);
    const int32_t correction = raw >= 0 ? c->raw_words[raw].correction : -1;
    append(term);
    if (correction >= 0) append(correction);
  }
  return count;
}

// Returns 1 when the entry was stored and 0 otherwise. Both blocks are grown before entry_count
// moves, so a failed growth leaves no half-written entry, though terms interned on the way remain.
int32_t SearchML_catalog_add(SearchMLCatalog* c, int32_t id, const char* name, const char* tags, const char* kind) {
  if (!c || !c->model) return 0;
  if (!SearchML_grow(reinterpret_cast<void**>(&c->entries), &c->entry_capacity, c->entry_count + 1,
                     sizeof(SearchMLCatalogEntry), kFirstEntries))
    return 0;
  int32_t name_terms[kSearchMaxEntryTerms], tag_terms[kSearchMaxEntryTerms];
  const int32_t nn = SearchML_collect_terms(c, name, true, nullptr, 0, name_terms, kSearchMaxEntryTerms);
  // Name terms are excluded from the tags, so a term stands at most once per entry and counts as a
  // name match where both hold it.
  int32_t tn = SearchML_collect_terms(c, tags, false, name_terms, nn, tag_terms, kSearchMaxEntryTerms);
  tn = FilterColours(c, tag_terms, tn);
  if (!SearchML_grow(reinterpret_cast<void**>(&c->term_pool), &c->pool_capacity,
                     static_cast<int64_t>(c->pool_used) + nn + tn, sizeof(int32_t), kFirstPoolIds))
    return 0;
  SearchMLCatalogEntry& e = c->entries[c->entry_count++];
  e.id = static_cast<uint32_t>(id);
  e.kind_bits = KindBits(kind);
  e.pool_start = static_cast<uint32_t>(c->pool_used);
  e.name_terms = static_cast<uint16_t>(nn);
  e.tag_terms = static_cast<uint16_t>(tn);
  // Name ids come before tag ids, and readers find the tags at pool_start + name_terms.
  for (int32_t i = 0; i < nn; ++i) c->term_pool[c->pool_used++] = name_terms[i];
  for (int32_t i = 0; i < tn; ++i) c->term_pool[c->pool_used++] = tag_terms[i];
  // As no id repeats within an entry, this counts entries rather than occurrences, which the
  // search's frequency weights rely on.
  for (int32_t i = 0; i < nn; ++i) ++c->terms[name_terms[i]].entry_count;
  for (int32_t i = 0; i < tn; ++i) ++c->terms[tag_terms[i]].entry_count;
  c->changed = 1;
  return 1;
}

// Only the counters are reset; the blocks stay allocated for the next filling.
void SearchML_catalog_clear(SearchMLCatalog* c) {
  if (!c) return;
  c->entry_count = 0;
  c->pool_used = 0;
  c->term_count = 0;
  c->text_used = 0;
  c->raw_count = 0;
  // Term ids restart at 0, so keys left in the hash tables would lead to ids that no longer stand
  // for the same words.
  if (c->term_keys) std::memset(c->term_keys, 0, sizeof(uint64_t) * static_cast<size_t>(c->term_slots));
  if (c->raw_keys) std::memset(c->raw_keys, 0, sizeof(uint64_t) * static_cast<size_t>(c->raw_slots));
  // The vector cache is checked by term count alone. Without this reset, a refilled catalog that
  // reached the old count would use the old terms' vectors.
  c->cached_term_count = 0;
  c->changed = 1;
}

int32_t SearchML_catalog_count(const SearchMLCatalog* c) { return c ? c->entry_count : 0; }

// A counting sort: one pass over the pool counts, the next places. The new blocks replace the old
// ones only once filled, and a failure leaves the changed mark as it was.
bool SearchML_build_postings(SearchMLCatalog* c) {
  const int32_t terms = c->term_count;
  if (!SearchML_grow(reinterpret_cast<void**>(&c->name_starts), &c->postings_term_capacity, terms + 1,
                     sizeof(int32_t), 256))
    return false;
  // Read after the growth above, so tag_starts gets the same length as name_starts.
  int32_t tag_cap = c->postings_term_capacity;
  int32_t* tags = static_cast<int32_t*>(ml_scratch_alloc(sizeof(int32_t) * static_cast<size_t>(tag_cap)));
  int32_t* post = c->pool_used ? static_cast<int32_t*>(ml_scratch_alloc(sizeof(int32_t) * static_cast<size_t>(c->pool_used)))
                               : nullptr;
  // Cell 2t serves the names of term t and cell 2t + 1 its tags. The extra cell keeps the size
  // above zero when there are no terms.
  int32_t* fill = static_cast<int32_t*>(ml_scratch_alloc(sizeof(int32_t) * static_cast<size_t>(2 * terms + 1)));
  if (!tags || (c->pool_used && !post) || !fill) {
    ml_scratch_free(tags);
    ml_scratch_free(post);
    ml_scratch_free(fill);
    return false;
  }
  // Name and tag counts per term first, then running starts.
  std::memset(fill, 0, sizeof(int32_t) * static_cast<size_t>(2 * terms + 1));
  for (int32_t e = 0; e < c->entry_count; ++e) {
    const SearchMLCatalogEntry& en = c->entries[e];
    const int32_t* p = c->term_pool + en.pool_start;
    for (int32_t i = 0; i < en.name_terms; ++i) ++fill[2 * p[i]];
    for (int32_t i = 0; i < en.tag_terms; ++i) ++fill[2 * p[en.name_terms + i] + 1];
  }
  // If term 0 has 2 name and 1 tag uses and term 1 has 1 name use, name_starts becomes 0, 3, 4 and
  // tag_starts 2, 4, 4. The closing element lets the last term read its end at t + 1.
  int32_t total = 0;
  for (int32_t t = 0; t < terms; ++t) {
    c->name_starts[t] = total;
    tags[t] = total + fill[2 * t];
    total = tags[t] + fill[2 * t + 1];
    // The counts have been used by now, so their cells become the write positions for the placing
    // pass.
    fill[2 * t] = c->name_starts[t];
    fill[2 * t + 1] = tags[t];
  }
  c->name_starts[terms] = total;
  tags[terms] = total;
  // Entries are visited in order, so the entry indices within each name or tag run ascend.
  for (int32_t e = 0; e < c->entry_count; ++e) {
    const SearchMLCatalogEntry& en = c->entries[e];
    const int32_t* p = c->term_pool + en.pool_start;
    for (int32_t i = 0; i < en.name_terms; ++i) post[fill[2 * p[i]]++] = e;
    for (int32_t i = 0; i < en.tag_terms; ++i) post[fill[2 * p[en.name_terms + i] + 1]++] = e;
  }
  ml_scratch_free(fill);
  ml_scratch_free(c->tag_starts);
  ml_scratch_free(c->postings);
  c->tag_starts = tags;
  c->postings = post;
  c->postings_capacity = c->pool_used;
  c->changed = 0;
  return true;
}

}  // namespace brim
