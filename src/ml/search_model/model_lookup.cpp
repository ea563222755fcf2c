// The search hash, the surface table probe and the model's accessors.
#include <cstring>

#include "ml/search_model/search_model.h"

namespace brim {

// Finds vocabulary rows by their text and reads rows back. A text's hash picks the first slot of
// an open-addressed table, linear probing leads to a surface index, and the surface arrays turn
// that index into a row. The accessors go the other way, from a row to its display text or vector,
// and nothing here writes to the model.
uint64_t SearchML_hash(const void* bytes, size_t length) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint64_t h = 0x14650fb0739d0383ull;
  for (size_t i = 0; i < length; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

int32_t SearchML_find_row(const SearchMLModel* m, const void* bytes, int32_t length, uint64_t hash) {
  if (!m || !bytes || length <= 0 || !m->hash_keys || m->slot_count <= 0) return -1;
  // A stored 0 means an empty slot, so a text that hashes to 0 is looked up under key 1.
  const uint64_t key = hash ? hash : 1;
  // Masking equals a modulo only for a power-of-two slot_count: with 8 slots the mask is 7 and key
  // 13 starts at slot 5.
  const uint32_t mask = static_cast<uint32_t>(m->slot_count - 1);
  uint32_t slot = static_cast<uint32_t>(key) & mask;
  // The table always keeps an empty slot, so the walk ends.
  while (m->hash_keys[slot] != 0) {
    if (m->hash_keys[slot] == key) {
      const int32_t s = m->hash_values[slot];
      const uint32_t a = m->surface_offsets[s];
      const int32_t row = m->surface_rows[s];
      // Equal keys do not prove equal texts, so length and bytes are compared too; on a mismatch
      // the probe goes on.
      if (m->surface_offsets[s + 1] - a == static_cast<uint32_t>(length) && row >= 0 && row < m->rows &&
          std::memcmp(m->surface_text + a, bytes, static_cast<size_t>(length)) == 0)
        return row;
    }
    slot = (slot + 1) & mask;
  }
  return -1;
}

uint32_t SearchML_kind(const SearchMLModel* m) { return m ? m->kind : 0; }
int32_t SearchML_dim(const SearchMLModel* m) { return m ? m->dim : 0; }
int32_t SearchML_count(const SearchMLModel* m) { return m ? m->rows : 0; }
int32_t SearchML_vevuvez_count(const SearchMLModel* m) { return m ? m->surfaces : 0; }
int32_t SearchML_ngram_count(const SearchMLModel* m) { return m ? m->buckets : 0; }

const char* SearchML_vevuvez(const SearchMLModel* m, uint32_t row) {
  if (!m || row >= static_cast<uint32_t>(m->rows)) return "";
  const int32_t s = m->display_surface[row];
  if (s < 0) return "";
  // One zero byte follows each earlier surface, hence the extra s: with offsets 0, 3, 5 surface 1
  // starts at 3 + 1 = 4.
  return m->surface_cstrings + m->surface_offsets[s] + s;
}

int32_t SearchML_vec(const SearchMLModel* m, uint32_t row, float* out) {
  if (!m || !out || row >= static_cast<uint32_t>(m->rows)) return 0;
  std::memcpy(out, m->row_vectors + static_cast<size_t>(row) * m->dim, sizeof(float) * static_cast<size_t>(m->dim));
  return 1;
}

}  // namespace brim
