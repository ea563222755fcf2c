// Exports of the asset search: search models, text encoding, vector scoring
// and catalogs. Each checks the processor once per process and forwards to
// the engine; the engine functions check their own arguments.
#include "api/shapeforge.h"
#include "ml/search_catalog/search_catalog.h"
#include "ml/search_encoder/search_encoder.h"
#include "ml/search_model/search_model.h"
#include "ml/search_scoring/search_scoring.h"
#include "ml/vec/vec.h"

extern "C" {

// C entry points that hand their arguments to the engine functions in brim and return the engine's
// answer as it comes. A model from SearchML_load serves lookups, encoding and nearest search; a
// catalog is created from a model, filled by id and then searched with text. Load, encode, score,
// nearest, catalog creation and catalog search call ML_require_cpu before the engine, while the
// remaining calls go straight through. No pointer, count or index is tested at this level, so a
// change to the argument rules belongs in the engine functions.
int32_t SearchML_load(SearchMLModel** out, const char* path) {
  brim::ML_require_cpu();
  return brim::SearchML_load(out, path);
}

// The brim:: prefix is needed: the exports share their names with the engine functions, and an
// unqualified call would name the export itself.
void SearchML_free(SearchMLModel* model) { brim::SearchML_free(model); }
uint32_t SearchML_kind(const SearchMLModel* model) { return brim::SearchML_kind(model); }
int32_t SearchML_dim(const SearchMLModel* model) { return brim::SearchML_dim(model); }
int32_t SearchML_count(const SearchMLModel* model) { return brim::SearchML_count(model); }
int32_t SearchML_vevuvez_count(const SearchMLModel* model) { return brim::SearchML_vevuvez_count(model); }
int32_t SearchML_ngram_count(const SearchMLModel* model) { return brim::SearchML_ngram_count(model); }
const char* SearchML_vevuvez(const SearchMLModel* model, uint32_t row) { return brim::SearchML_vevuvez(model, row); }
int32_t SearchML_vec(const SearchMLModel* model, uint32_t row, float* out) { return brim::SearchML_vec(model, row, out); }

int32_t SearchML_id(const SearchMLModel* model, const char* text) { return brim::SearchML_id(model, text); }

int32_t SearchML_lookup(const SearchMLModel* model, const char* text, float* out) {
  return brim::SearchML_lookup(model, text, out);
}

int32_t SearchML_expand(const SearchMLModel* model, const char* text, int32_t* out, int32_t max) {
  return brim::SearchML_expand(model, text, out, max);
}

int32_t SearchML_tokenize(const SearchMLModel* model, const char* text, int32_t* out, int32_t max) {
  return brim::SearchML_tokenize(model, text, out, max);
}

// Short form of SearchML_encode_ex with flags 0 and a null missing pointer. Both forms run the
// same engine function, so they can't drift apart.
int32_t SearchML_encode(const SearchMLModel* model, const char* const* texts, int32_t count, float* out) {
  brim::ML_require_cpu();
  return brim::SearchML_encode_ex(model, texts, count, out, 0, nullptr);
}

int32_t SearchML_encode_ex(const SearchMLModel* model, const char* const* texts, int32_t count, float* out,
                           uint32_t flags, int32_t* missing) {
  brim::ML_require_cpu();
  return brim::SearchML_encode_ex(model, texts, count, out, flags, missing);
}

// Goes to the engine's _ex function with no flags and no missing output, as SearchML_encode does
// for a list of texts.
int32_t SearchML_encode_text(const SearchMLModel* model, const char* text, float* out) {
  brim::ML_require_cpu();
  return brim::SearchML_encode_text_ex(model, text, out, 0, nullptr);
}

int32_t SearchML_encode_text_ex(const SearchMLModel* model, const char* text, float* out, uint32_t flags,
                                int32_t* missing) {
  brim::ML_require_cpu();
  return brim::SearchML_encode_text_ex(model, text, out, flags, missing);
}

// No buffer sizes are passed and nothing is returned, so the extents of query, matrix and out have
// to follow from rows and dim alone.
void SearchML_score(const float* query, const float* matrix, int32_t rows, int32_t dim, float* out) {
  brim::ML_require_cpu();
  brim::SearchML_score(query, matrix, rows, dim, out);
}

// Works on plain scores, such as those SearchML_score writes to out, and makes no processor check
// of its own.
void SearchML_topk(const float* scores, int32_t count, int32_t k, int32_t* out_ids, float* out_scores) {
  brim::SearchML_topk(scores, count, k, out_ids, out_scores);
}

// The model is taken non-const here, while lookup and encoding take it const, so don't assume that
// this call leaves it untouched.
int32_t SearchML_nearest(SearchMLModel* model, const float* query, int32_t k, int32_t* out_ids, float* out_scores) {
  brim::ML_require_cpu();
  return brim::SearchML_nearest(model, query, k, out_ids, out_scores);
}

// The model is named only at this point: add and search take just the catalog, so a catalog stays
// tied to the model it was created with.
SearchMLCatalog* SearchML_catalog_create(const SearchMLModel* model) {
  brim::ML_require_cpu();
  return brim::SearchML_catalog_create(model);
}

void SearchML_catalog_free(SearchMLCatalog* catalog) { brim::SearchML_catalog_free(catalog); }

int32_t SearchML_catalog_add(SearchMLCatalog* catalog, int32_t id, const char* name, const char* tags,
                             const char* kind) {
  return brim::SearchML_catalog_add(catalog, id, name, tags, kind);
}

void SearchML_catalog_clear(SearchMLCatalog* catalog) { brim::SearchML_catalog_clear(catalog); }
int32_t SearchML_catalog_count(const SearchMLCatalog* catalog) { return brim::SearchML_catalog_count(catalog); }

// k comes last here, but before the output arrays in SearchML_topk and SearchML_nearest.
int32_t SearchML_catalog_search(SearchMLCatalog* catalog, const char* query, int32_t* out_ids, float* out_scores,
                                int32_t k) {
  brim::ML_require_cpu();
  return brim::SearchML_catalog_search(catalog, query, out_ids, out_scores, k);
}

}  // extern "C"
