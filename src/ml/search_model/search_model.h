// The search model: vocabulary rows with float vectors, the surfaces (texts)
// that name them, each row's expansion list and, in version 3 files, the
// character n-gram bucket vectors. Loaded from "BRMSET01" to "BRMSET03"
// files; read-only afterwards except for the score scratch.
#pragma once

#include <cstddef>
#include <cstdint>

// One heap record per loaded file; every array is its own block owned by the
// record and released by SearchML_free.
struct SearchMLModel {
  uint32_t kind;
  int32_t dim;
  int32_t rows;         // R
  int32_t surfaces;     // S
  int32_t buckets;      // G, 0 unless version 3
  int32_t expansion_total;  // E
  float* row_vectors;   // R x dim
  float* ngram_vectors; // G x dim, null when G = 0
  float* score_scratch; // R, written by SearchML_nearest
  int32_t* surface_rows;      // S
  uint32_t* surface_offsets;  // S + 1
  uint8_t* surface_text;      // B bytes, null when B = 0
  int32_t* display_surface;   // R, -1 when none
  uint32_t* expansion_offsets;  // R + 1
  int32_t* expansion_entries;   // E, null when E = 0
  uint64_t* hash_keys;          // N, 0 marks an empty slot
  int32_t* hash_values;         // N
  int32_t slot_count;           // N
  // Every surface followed by a zero byte, for SearchML_vevuvez: surface i
  // starts at surface_offsets[i] + i.
  char* surface_cstrings;
};

namespace brim {

// 64-bit FNV-1a over bytes with the engine's attribute-name basis.
uint64_t SearchML_hash(const void* bytes, size_t length);

// 0 with *out set to a new model, 1 on every failure (*out NULL).
int32_t SearchML_load(SearchMLModel** out, const char* path);
void SearchML_free(SearchMLModel* model);

// Accessors: 0 (or "") for NULL; SearchML_vevuvez answers "" for a row not
// below R or without a display surface; SearchML_vec copies dim floats and
// answers 1, or 0 without writing.
uint32_t SearchML_kind(const SearchMLModel* model);
int32_t SearchML_dim(const SearchMLModel* model);
int32_t SearchML_count(const SearchMLModel* model);
int32_t SearchML_vevuvez_count(const SearchMLModel* model);
int32_t SearchML_ngram_count(const SearchMLModel* model);
const char* SearchML_vevuvez(const SearchMLModel* model, uint32_t row);
int32_t SearchML_vec(const SearchMLModel* model, uint32_t row, float* out);

// Row of the surface whose text is exactly bytes[0, length), -1 when none.
// Of several surfaces with one text the lowest-index one with a row in
// [0, R) answers; surfaces whose row lies outside are never found.
int32_t SearchML_find_row(const SearchMLModel* model, const void* bytes, int32_t length, uint64_t hash);

// Decodes `count` packed 4-bit codes starting at code `first` of `packed`
// (code - 8) into out and scales the vector to unit length (all zeros at or
// below a squared length of 1e-20).
void SearchML_decode_nibbles(const uint8_t* packed, uint64_t first, int32_t count, float* out);

}  // namespace brim
