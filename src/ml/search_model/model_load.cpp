// Loading a search model file. Every section is checked against the file's
// length before its block is allocated, and the offsets and listed rows are
// checked before anything indexes with them, so a damaged file fails with 1
// instead of driving an allocation or a read out of bounds.
#include <cstdio>
#include <cstring>

#include "ml/norms/norms.h"
#include "ml/search_model/search_model.h"
#include "ml/vec/vec.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint64_t kHeaderBytes = 64;
// Above this many surfaces the surface table could fill up completely.
constexpr uint64_t kMaxSurfaces = uint64_t{1} << 26;
// The smallest table size. Sizes grow from it by doubling and so stay powers of two, which the
// mask in BuildTable needs.
constexpr int32_t kFirstSlots = 16;

// Header fields are put together byte by byte, so neither alignment nor host byte order matters
// for them. The array sections are read straight into memory and so take a little-endian host.
uint32_t Le32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The stream and every block of a model under construction; a load that
// does not reach keep() frees all of it.
struct LoadScope {
  FILE* f = nullptr;
  SearchMLModel* m = nullptr;
  void* temp[2] = {nullptr, nullptr};
  // Runs on every return, after success too, when only the temporary blocks are left to free. The
  // model can be half built here, since its unset pointers are null.
  ~LoadScope() {
    if (f) Os_stdio_close(f);
    for (void* p : temp) ml_scratch_free(p);
    SearchML_free(m);
  }
  // Hands the model over to the caller; clearing m stops the destructor from freeing it.
  SearchMLModel* keep() {
    SearchMLModel* r = m;
    m = nullptr;
    return r;
  }
};

// Zero bytes succeed without touching dst, which may then be null, as for a model with no surface
// text.
bool Read(FILE* f, void* dst, uint64_t bytes) {
  return bytes == 0 || Os_stdio_read(f, dst, static_cast<size_t>(bytes)) == bytes;
}

// Null can mean a count of 0 as well as a failed allocation, so a caller with a count that may be
// 0 has to test the count too.
template <class T>
T* Alloc(uint64_t count, bool zeroed = false) {
  if (count == 0) return nullptr;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  void* p = zeroed ? ml_scratch_calloc(static_cast<size_t>(count), sizeof(T))
                   : ml_scratch_alloc(static_cast<size_t>(count) * sizeof(T));
  return static_cast<T*>(p);
}

// Must agree with what ReadVectors consumes. For 3 rows of 5 values, encoding 0 takes 60 bytes,
// encoding 2 takes 15 codes plus 3 float scales, 27 bytes, and the packed form takes 8.
uint64_t VectorBytes(uint32_t encoding, uint64_t rows, uint64_t dim) {
  const uint64_t n = rows * dim;
  if (encoding == 0) return n * 4;
  if (encoding == 2) return n + rows * 4;
  return (n + 1) / 2;
}

// Rows in the file's encoding into float rows; the file position is at the
// section's start and the section is known to fit in the file.
bool ReadVectors(FILE* f, uint32_t encoding, uint64_t rows, int32_t dim, float* out) {
  const uint64_t n = rows * static_cast<uint64_t>(dim);
  if (encoding == 0) return Read(f, out, n * 4);
  if (encoding == 2) {
    // All codes come first in the section, then one scale per row. Both blocks are freed on every
    // path out of this branch.
    int8_t* codes = Alloc<int8_t>(n);
    float* scales = Alloc<float>(rows);
    bool ok = codes && scales && Read(f, codes, n) && Read(f, scales, rows * 4);
    if (ok) {
      for (uint64_t r = 0; r < rows; ++r) {
        const float s = scales[r];
        for (int32_t j = 0; j < dim; ++j) out[r * dim + j] = static_cast<float>(codes[r * dim + j]) * s;
      }
    }
    ml_scratch_free(codes);
    ml_scratch_free(scales);
    return ok;
  }
  // Packed values run on across rows with no padding, so with an odd dim a row can start in the
  // upper half of a byte. With dim 5, row 1 starts at value 5, the upper half of byte 2. This
  // encoding yields unit-length rows; the other two keep the lengths that were stored.
  const uint64_t bytes = (n + 1) / 2;
  uint8_t* packed = Alloc<uint8_t>(bytes);
  const bool ok = packed && Read(f, packed, bytes);
  if (ok) {
    for (uint64_t r = 0; r < rows; ++r) SearchML_decode_nibbles(packed, r * dim, dim, out + r * dim);
  }
  ml_scratch_free(packed);
  return ok;
}

// count must be at least 1. As the offsets never fall, checking the last one against the limit
// covers all of them. The first need not be 0.
bool OffsetsAscendWithin(const uint32_t* offsets, uint64_t count, uint64_t limit) {
  for (uint64_t i = 1; i < count; ++i) {
    if (offsets[i] < offsets[i - 1]) return false;
  }
  return offsets[count - 1] <= limit;
}

// Fills an open-addressing table with linear probing. The loader sizes it to at least twice the
// number of surfaces, so the probe always finds an empty slot. Surfaces go in by ascending index,
// so of two with equal keys the lower one comes first in probe order.
void BuildTable(SearchMLModel* m, const uint64_t* stored_hashes) {
  const int32_t mask = m->slot_count - 1;
  for (int32_t s = 0; s < m->surfaces; ++s) {
    uint64_t key = stored_hashes ? stored_hashes[s]
                                 : SearchML_hash(m->surface_text + m->surface_offsets[s],
                                                 m->surface_offsets[s + 1] - m->surface_offsets[s]);
    // Key 0 marks an empty slot, so a hash of 0 is stored as 1; a lookup has to make the same
    // change to find it.
    if (key == 0) key = 1;
    int32_t slot = static_cast<int32_t>(key & static_cast<uint64_t>(mask));
    while (m->hash_keys[slot] != 0) slot = (slot + 1) & mask;
    m->hash_keys[slot] = key;
    m->hash_values[slot] = s;
  }
}

bool RowValid(const SearchMLModel* m, int32_t row) { return row >= 0 && row < m->rows; }

// Picks one surface to show for each row. A flagged surface takes precedence, the last one if a
// row has several; otherwise the row's first surface is used. A row with no surface keeps -1.
void FillDisplay(SearchMLModel* m, const uint8_t* flags) {
  for (int32_t r = 0; r < m->rows; ++r) m->display_surface[r] = -1;
  if (flags) {
    for (int32_t s = 0; s < m->surfaces; ++s) {
      const int32_t row = m->surface_rows[s];
      // Flags are packed eight to a byte from the lowest bit, so surface 10 is bit 2 of byte 1.
      // The row number comes straight from the file and is checked before it is used as an index.
      if ((flags[s / 8] >> (s % 8) & 1) && RowValid(m, row)) m->display_surface[row] = s;
    }
  }
  for (int32_t s = 0; s < m->surfaces; ++s) {
    const int32_t row = m->surface_rows[s];
    if (RowValid(m, row) && m->display_surface[row] < 0) m->display_surface[row] = s;
  }
}

// Each string gains one terminator, so string s starts s bytes later than in surface_text. "cat"
// and "dog", with offsets 0, 3 and 6, start at 0 and 4 and fill 8 bytes, which is the text size
// plus the number of surfaces.
void FillCStrings(SearchMLModel* m) {
  for (int32_t s = 0; s < m->surfaces; ++s) {
    const uint32_t a = m->surface_offsets[s], b = m->surface_offsets[s + 1];
    char* dst = m->surface_cstrings + a + s;
    // Skipping empty surfaces also keeps memcpy away from a null surface_text when the file has no
    // text.
    if (b > a) std::memcpy(dst, m->surface_text + a, b - a);
    dst[b - a] = 0;
  }
}

}  // namespace

// Returns 0 on success and 1 on any failure, with *out then null if both arguments were given. The
// sections are read in sequence without seeking, so the order of the reads is the file's layout
// and must not change.
int32_t SearchML_load(SearchMLModel** out, const char* path) {
  if (!out || !path) return 1;
  *out = nullptr;
  LoadScope scope;
  scope.f = Os_stdio_open(path, "rb");
  if (!scope.f) return 1;
  FILE* f = scope.f;
  if (!Os_stdio_seek(f, 0, SEEK_END)) return 1;
  const int64_t told = Os_stdio_tell(f);
  if (told < 0 || !Os_stdio_seek(f, 0, SEEK_SET)) return 1;
  const uint64_t length = static_cast<uint64_t>(told);

  uint8_t head[kHeaderBytes];
  if (!Read(f, head, kHeaderBytes)) return 1;
  const uint32_t word = Le32(head + 8);
  int version = 0;
  for (int v = 1; v <= 3; ++v) {
    const char magic[9] = {'B', 'R', 'M', 'S', 'E', 'T', '0', static_cast<char>('0' + v), 0};
    // The digit in the magic and the version word at offset 8 have to agree, or the file is
    // rejected.
    if (std::memcmp(head, magic, 8) == 0 && word == static_cast<uint32_t>(v)) version = v;
  }
  if (version == 0) return 1;
  // The counts are widened to 64 bits so that the size sums below are not done in 32-bit
  // arithmetic.
  const uint64_t dim = Le32(head + 16), rows = Le32(head + 24), surfaces = Le32(head + 28);
  const uint32_t encoding = Le32(head + 20);
  const uint64_t entries = Le32(head + 32), text_bytes = Le32(head + 36);
  // Only version 3 has n-gram buckets; in the older versions this header field is ignored.
  const uint64_t buckets = version == 3 ? Le32(head + 40) : 0;
  if (dim == 0 || rows == 0 || surfaces == 0) return 1;
  if (encoding != 0 && encoding != 2 && encoding != 3) return 1;
  // Rows stop one short of INT32_MAX so that rows + 1, the number of expansion offsets, still fits
  // an int32_t.
  if (dim > INT32_MAX || rows > INT32_MAX - 1 || surfaces > kMaxSurfaces || entries > INT32_MAX ||
      buckets > INT32_MAX)
    return 1;

  // Every section up to the listed-row count (versions 2 and 3) or to the
  // end (version 1); all terms are below 2^36 so the sums cannot wrap.
  uint64_t need = kHeaderBytes + VectorBytes(encoding, rows, dim) + surfaces * 4 + (surfaces + 1) * 4 + text_bytes;
  // Version 1 stores a hash for each surface and an offset for every row. The later versions store
  // one flag bit per surface, rounded up to whole bytes, and a 4-byte count of listed rows.
  if (version == 1) {
    need += surfaces * 8 + (rows + 1) * 4 + entries * 4;
  } else {
    need += (surfaces + 7) / 8 + 4;
  }
  if (need > length) return 1;

  // Zeroed, so that SearchML_free meets null for each block not yet allocated if a later step
  // fails.
  SearchMLModel* m = static_cast<SearchMLModel*>(ml_scratch_calloc(1, sizeof(SearchMLModel)));
  if (!m) return 1;
  scope.m = m;
  m->kind = Le32(head + 12);
  m->dim = static_cast<int32_t>(dim);
  m->rows = static_cast<int32_t>(rows);
  m->surfaces = static_cast<int32_t>(surfaces);
  m->expansion_total = static_cast<int32_t>(entries);
  // Doubles until there are at least two slots per surface: 100 surfaces get 256. The limit on
  // surfaces keeps the result at 2^27 or less.
  int32_t slots = kFirstSlots;
  while (static_cast<uint64_t>(slots) < 2 * surfaces && slots <= (1 << 26)) slots *= 2;
  m->slot_count = slots;

  m->row_vectors = Alloc<float>(rows * dim);
  m->score_scratch = Alloc<float>(rows);
  m->surface_rows = Alloc<int32_t>(surfaces);
  m->surface_offsets = Alloc<uint32_t>(surfaces + 1);
  m->surface_text = Alloc<uint8_t>(text_bytes);
  m->surface_cstrings = Alloc<char>(text_bytes + surfaces);
  m->display_surface = Alloc<int32_t>(rows);
  // Starts as zeros because a later-version file with no listed rows never writes it; every row
  // then has an empty neighbour list.
  m->expansion_offsets = Alloc<uint32_t>(rows + 1, true);
  m->expansion_entries = Alloc<int32_t>(entries);
  // Zeroed because BuildTable takes a zero key for a free slot.
  m->hash_keys = Alloc<uint64_t>(static_cast<uint64_t>(slots), true);
  m->hash_values = Alloc<int32_t>(static_cast<uint64_t>(slots));
  if (!m->row_vectors || !m->score_scratch || !m->surface_rows || !m->surface_offsets ||
      (text_bytes && !m->surface_text) || !m->surface_cstrings || !m->display_surface || !m->expansion_offsets ||
      (entries && !m->expansion_entries) || !m->hash_keys || !m->hash_values)
    return 1;
  if (!ReadVectors(f, encoding, rows, m->dim, m->row_vectors)) return 1;

  uint64_t* hashes = nullptr;
  if (version == 1) {
    hashes = Alloc<uint64_t>(surfaces);
    // Handed to the scope before it is checked or read, so every later return frees it.
    scope.temp[0] = hashes;
    if (!hashes || !Read(f, hashes, surfaces * 8)) return 1;
  }
  if (!Read(f, m->surface_rows, surfaces * 4) || !Read(f, m->surface_offsets, (surfaces + 1) * 4) ||
      !Read(f, m->surface_text, text_bytes))
    return 1;
  // BuildTable and FillCStrings cut the text by these offsets without further checks, so this has
  // to pass first.
  if (!OffsetsAscendWithin(m->surface_offsets, surfaces + 1, text_bytes)) return 1;

  uint8_t* flags = nullptr;
  if (version == 1) {
    if (!Read(f, m->expansion_offsets, (rows + 1) * 4) || !Read(f, m->expansion_entries, entries * 4)) return 1;
    if (!OffsetsAscendWithin(m->expansion_offsets, rows + 1, entries)) return 1;
  } else {
    flags = Alloc<uint8_t>((surfaces + 7) / 8);
    scope.temp[1] = flags;
    uint8_t lb[4];
    if (!flags || !Read(f, flags, (surfaces + 7) / 8) || !Read(f, lb, 4)) return 1;
    const uint64_t listed = Le32(lb);
    // Neighbour entries that belong to no row are rejected.
    if (listed == 0 && entries != 0) return 1;
    // A valid file lists each row at most once.
    if (listed > rows) return 1;
    // The sizes of the remaining sections depend on the listed count just read, so they are added
    // up and checked against the file length in this second step.
    const uint64_t ngram_bytes = (buckets * dim + 1) / 2;
    uint64_t rest = buckets ? ngram_bytes : 0;
    if (listed) rest += listed * 4 + (listed + 1) * 4 + entries * 4;
    if (need + rest > length) return 1;
    if (listed) {
      int32_t* lrows = Alloc<int32_t>(listed);
      uint32_t* loffs = Alloc<uint32_t>(listed + 1);
      bool ok = lrows && loffs && Read(f, lrows, listed * 4) && Read(f, loffs, (listed + 1) * 4) &&
                Read(f, m->expansion_entries, entries * 4);
      for (uint64_t i = 0; ok && i < listed; ++i) {
        // Strictly rising rows rule out duplicates and let the loop below expand the list in a
        // single forward pass.
        if (lrows[i] < 0 || static_cast<uint64_t>(lrows[i]) >= rows || (i && lrows[i] <= lrows[i - 1])) ok = false;
      }
      // These offsets may start above 0, since only their differences are used; the span from
      // first to last must equal the number of entries.
      if (ok) ok = OffsetsAscendWithin(loffs, listed + 1, UINT32_MAX) && loffs[listed] - loffs[0] == entries;
      if (ok) {
        uint32_t s = 0;
        uint64_t i = 0;
        // Spreads the listed rows' offsets over all rows, leaving unlisted rows empty. With 4
        // rows, listed rows 1 and 3 and offsets 0, 2, 5, the result is 0, 0, 2, 2, 5.
        for (uint64_t j = 0; j < rows; ++j) {
          m->expansion_offsets[j] = s;
          if (i < listed && static_cast<uint64_t>(lrows[i]) == j) {
            s += loffs[i + 1] - loffs[i];
            ++i;
          }
        }
        m->expansion_offsets[rows] = s;
      }
      // These two blocks are not held by the scope, so they are freed before the failure return.
      ml_scratch_free(lrows);
      ml_scratch_free(loffs);
      if (!ok) return 1;
    }
    if (buckets) {
      m->buckets = static_cast<int32_t>(buckets);
      m->ngram_vectors = Alloc<float>(buckets * dim);
      uint8_t* packed = Alloc<uint8_t>(ngram_bytes);
      const bool ok = m->ngram_vectors && packed && Read(f, packed, ngram_bytes);
      if (ok) {
        // Each bucket is decoded as a row of its own and so ends up with unit length, packed
        // without padding like the rows above.
        for (uint64_t g = 0; g < buckets; ++g) SearchML_decode_nibbles(packed, g * dim, m->dim, m->ngram_vectors + g * dim);
      }
      ml_scratch_free(packed);
      if (!ok) return 1;
    }
  }
  Os_stdio_close(scope.f);
  // Cleared so that the destructor does not close the stream a second time.
  scope.f = nullptr;
  // The three fill steps run once all sections are read and the surface offsets checked. hashes is
  // null for the later versions, which makes BuildTable compute the keys; flags is null for
  // version 1, which leaves FillDisplay to use first surfaces.
  BuildTable(m, hashes);
  FillDisplay(m, flags);
  FillCStrings(m);
  *out = scope.keep();
  return 0;
}

// first counts values, not bytes. An even index takes the lower half of its byte and an odd one
// the upper half, and codes 0 to 15 become -8 to 7. Byte 0x9C gives 4, then 1. The decoded row is
// then scaled to unit length, so count must span a whole row.
void SearchML_decode_nibbles(const uint8_t* packed, uint64_t first, int32_t count, float* out) {
  for (int32_t j = 0; j < count; ++j) {
    const uint64_t k = first + static_cast<uint64_t>(j);
    const int code = k & 1 ? packed[k / 2] >> 4 : packed[k / 2] & 15;
    out[j] = static_cast<float>(code - 8);
  }
  ML_l2_normalize(out, 1, count);
}

// Accepts null and a partly loaded model. The struct itself goes last, because the block pointers
// are read from it.
void SearchML_free(SearchMLModel* m) {
  if (!m) return;
  void* blocks[] = {m->row_vectors,       m->ngram_vectors,     m->score_scratch,     m->surface_rows,
                    m->surface_offsets,   m->surface_text,      m->display_surface,   m->expansion_offsets,
                    m->expansion_entries, m->hash_keys,         m->hash_values,       m->surface_cstrings};
  for (void* p : blocks) ml_scratch_free(p);
  ml_scratch_free(m);
}

}  // namespace brim
