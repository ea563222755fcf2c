// What the catalog's entry and search files share beyond the contract.
#pragma once

#include <cstring>

#include "ml/search_catalog/search_catalog.h"

namespace brim {

// Name and tag terms of one entry, and word records of one text.
constexpr int32_t kSearchMaxEntryTerms = 160;

// A kind name of entries or queries and its kind bits.
struct SearchKindName {
  const char* name;
  uint32_t bits;
};
// Bits of the name equal to text[0, length), or -1.
template <size_t N>
int32_t SearchML_kind_lookup(const SearchKindName (&table)[N], const char* text, int32_t length) {
  for (const SearchKindName& k : table) {
    if (static_cast<int32_t>(std::strlen(k.name)) == length && std::memcmp(k.name, text, static_cast<size_t>(length)) == 0)
      return static_cast<int32_t>(k.bits);
  }
  return -1;
}

// Terms of a name or of tags (skipping a leading name prefix of a name):
// content words singularised and interned, each followed by its spelling
// correction, none repeated or among `exclude`.
int32_t SearchML_collect_terms(SearchMLCatalog* c, const char* text, bool as_name, const int32_t* exclude,
                               int32_t excluded, int32_t* out, int32_t capacity);
// Postings by term: names in [name_starts[t], tag_starts[t]), tags in
// [tag_starts[t], name_starts[t + 1]); false on allocation failure.
bool SearchML_build_postings(SearchMLCatalog* c);

}  // namespace brim
