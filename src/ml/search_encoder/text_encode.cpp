// The word encoder with its fallbacks (affix stripping, character n-grams)
// and the two sum-of-words encoders over lists of texts and free text.
#include <cmath>
#include <cstring>

#include "ml/search_encoder/search_encoder.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Cap on the listed neighbours of one word; entries past the first 32 of a row's list are not
// read.
constexpr int32_t kNeighbourMax = 32;
constexpr float kNeighbourWeight = 0.2f;
constexpr int32_t kNgramWordMax = 95;
// A used-list entry for a word encoded by n-grams.
constexpr int32_t kUsedNgram = -2;

// Exact lookup of n bytes, which need no terminator. The caller must already have lower-cased or
// folded them, since nothing here changes case.
int32_t Find(const SearchMLModel* m, const char* w, int32_t n) {
  return SearchML_find_row(m, w, n, SearchML_hash(w, static_cast<size_t>(n)));
}

void AddRow(const SearchMLModel* m, const float* v, float x, float* out) { MLVec_axpy(out, v, x, m->dim); }

const float* RowVector(const SearchMLModel* m, int32_t row) {
  return m->row_vectors + static_cast<int64_t>(row) * m->dim;
}

// Once the list holds 256 entries, further rows are silently not recorded. Encoding carries on;
// only the check against neighbours then misses those rows.
void NoteUsed(int32_t* used, int32_t* used_count, int32_t row) {
  if (*used_count < kSearchUsedRows) used[(*used_count)++] = row;
}

// The kUsedNgram entries can never match, because the caller tests that the row is not negative
// first.
bool IsUsed(const int32_t* used, int32_t used_count, int32_t row) {
  for (int32_t i = 0; i < used_count; ++i) {
    if (used[i] == row) return true;
  }
  return false;
}

bool AsciiOnly(const char* t) {
  for (; *t; ++t) {
    if (static_cast<uint8_t>(*t) >= 0x80) return false;
  }
  return true;
}

// dst needs n + 1 bytes for the terminator. Bytes from 0x80 up pass through unchanged, whether
// char is signed or not.
int32_t LowerAscii(const char* src, int32_t n, char* dst) {
  for (int32_t i = 0; i < n; ++i) {
    const char c = src[i];
    dst[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  dst[n] = 0;
  return n;
}

// Short path for pure ASCII text with no flags set. It needs no used list, since that list is read
// only while neighbours are being added.
int32_t AddRowPlain(const SearchMLModel* m, const char* word, int32_t length, float* out) {
  char buf[kSearchWordMax + 1];
  const int32_t n = LowerAscii(word, length < kSearchWordMax ? length : kSearchWordMax, buf);
  const int32_t row = n > 0 ? Find(m, buf, n) : -1;
  if (row < 0) return 0;
  AddRow(m, RowVector(m, row), 1.0f, out);
  return 1;
}

// Sums the bucket vectors of all 3 to 6 byte n-grams of the word set between '<' and '>', so that
// n-grams at its ends differ from those inside. "cat" becomes "<cat>", 5 bytes, giving one 5-gram,
// two 4-grams and three 3-grams, six vectors in all. An empty word has only two bytes, fits no
// n-gram and returns false. The n-grams count bytes, not characters.
bool AddNgrams(const SearchMLModel* m, const char* word, int32_t length, float* out) {
  if (m->buckets <= 0 || length > kNgramWordMax) return false;
  char wrapped[kNgramWordMax + 3];
  wrapped[0] = '<';
  std::memcpy(wrapped + 1, word, static_cast<size_t>(length));
  wrapped[length + 1] = '>';
  const int32_t total = length + 2;
  bool added = false;
  for (int32_t n = 6; n >= 3; --n) {
    for (int32_t p = 0; p + n <= total; ++p) {
      // The remainder keeps the bucket below the number of rows in ngram_vectors. Different
      // n-grams may share a bucket, and the index is multiplied in 64 bits.
      const uint64_t bucket = SearchML_hash(wrapped + p, static_cast<size_t>(n)) % static_cast<uint64_t>(m->buckets);
      AddRow(m, m->ngram_vectors + bucket * static_cast<uint64_t>(m->dim), 1.0f, out);
      added = true;
    }
  }
  return added;
}

// Hits and misses of one encoding call over a zeroed output.
struct Tally {
  int32_t hits = 0, misses = 0;
  // hit must be 0 or 1, as any other value would upset the count of misses.
  void add(int32_t hit) {
    hits += hit;
    misses += 1 - hit;
  }
  // Without a hit the output stays the zero vector it was set to at the start. The misses are
  // stored in either case.
  int32_t finish(const SearchMLModel* m, float* out, int32_t* missing) const {
    if (hits) SearchML_normalize(out, m->dim);
    if (missing) *missing = misses;
    return hits;
  }
};

// The checks every encoder starts with; true when out was zeroed.
bool StartEncoding(const SearchMLModel* m, float* out, int32_t* missing) {
  // The miss count is cleared before the checks, so a caller reads 0 even when the model or output
  // is rejected.
  if (missing) *missing = 0;
  if (!m || !out || m->dim <= 0) return false;
  std::memset(out, 0, sizeof(float) * static_cast<size_t>(m->dim));
  return true;
}

}  // namespace

// Treats the row number as a frequency rank under Zipf's law, with the logarithm plus Euler's
// constant standing in for the harmonic sum. Low rows weigh least: with 9999 rows, row 0 has a
// share of about 0.102 and a weight near 0.0097, while the last row weighs about 0.99.
float SearchML_frequency_weight(int32_t row, int32_t rows) {
  if (row < 0 || rows <= 0) return 1.0f;
  const float zipf = 1.0f / ((std::log(static_cast<float>(rows) + 1.0f) + 0.5772157f) * (static_cast<float>(row) + 1.0f));
  return 0.001f / (zipf + 0.001f);
}

// A zero vector is left as it is, which avoids dividing by zero.
void SearchML_normalize(float* v, int32_t length) {
  if (!v || length <= 0) return;
  const float s = MLVec_dot(v, v, length);
  if (s > 0.0f) MLVec_scale_range(v, 1.0f / std::sqrt(s), 0, static_cast<uint64_t>(length));
}

// Tries every prefix before any suffix and returns the first remainder that has a row, so table
// order decides between several matches. At least three bytes must remain. "making" fails as "mak"
// and is then tried as "make"; "cities" fails as "cit" and is then tried as "city".
int32_t SearchML_strip_affixes(const SearchMLModel* m, const char* w, int32_t n) {
  static const char* const kPrefixes[] = {"un", "re", "pre", "non", "dis", "over", "under"};
  // A longer ending must stand before one that it ends with, as "ies" before "es" before "s";
  // otherwise the shorter cut would be tried first.
  static const char* const kSuffixes[] = {"ation", "ment", "ness", "ible", "able", "tion", "ing", "est", "ers",
                                          "ies",   "ied",  "ly",   "er",   "ed",   "es",   "al",  "s"};
  for (const char* p : kPrefixes) {
    const int32_t pl = static_cast<int32_t>(std::strlen(p));
    // The length test comes first and keeps the comparison inside the word.
    if (n - pl >= 3 && std::memcmp(w, p, static_cast<size_t>(pl)) == 0) {
      const int32_t row = Find(m, w + pl, n - pl);
      if (row >= 0) return row;
    }
  }
  char stem[kSearchWordMax + 2];
  for (const char* s : kSuffixes) {
    const int32_t sl = static_cast<int32_t>(std::strlen(s));
    const int32_t st = n - sl;
    if (st < 3 || std::memcmp(w + st, s, static_cast<size_t>(sl)) != 0) continue;
    int32_t row = Find(m, w, st);
    if (row >= 0) return row;
    // The repaired stem is one byte longer than the cut one and must still fit the word limit.
    if (st + 1 > kSearchWordMax) continue;
    char extra = 0;
    if (!std::strcmp(s, "er") || !std::strcmp(s, "ed") || !std::strcmp(s, "es") || !std::strcmp(s, "ing")) extra = 'e';
    if (!std::strcmp(s, "ies")) extra = 'y';
    if (!extra) continue;
    std::memcpy(stem, w, static_cast<size_t>(st));
    stem[st] = extra;
    row = Find(m, stem, st + 1);
    if (row >= 0) return row;
  }
  return -1;
}

// Tries the exact row, then a stripped form, then n-grams; the last two only with
// kSearchFallbacks. The word must be folded already, and used must have room for kSearchUsedRows
// entries.
int32_t SearchML_encode_word(const SearchMLModel* m, const char* word, int32_t length, float* out, uint32_t flags,
                             int32_t* used, int32_t* used_count) {
  int32_t row = length > 0 ? Find(m, word, length) : -1;
  if (row < 0) {
    if (!(flags & kSearchFallbacks)) return 0;
    row = SearchML_strip_affixes(m, word, length);
    if (row < 0) {
      if (!AddNgrams(m, word, length, out)) return 0;
      // A word built from n-grams counts as a hit but has no row, so it gets neither a frequency
      // weight nor neighbours.
      NoteUsed(used, used_count, kUsedNgram);
      return 1;
    }
  }
  const float x = flags & kSearchFrequencyWeight ? SearchML_frequency_weight(row, m->rows) : 1.0f;
  AddRow(m, RowVector(m, row), x, out);
  // Recorded before the neighbours are read, so that a row listed as its own neighbour is not
  // added twice. Neighbours themselves are not recorded, so two words can both add the same one.
  NoteUsed(used, used_count, row);
  if (flags & kSearchExpandNeighbours) {
    const uint32_t a = m->expansion_offsets[row], b = m->expansion_offsets[row + 1];
    const uint32_t n = b - a < static_cast<uint32_t>(kNeighbourMax) ? b - a : kNeighbourMax;
    for (uint32_t i = 0; i < n; ++i) {
      // An entry outside the model's rows is skipped before it can be used as an index. The
      // neighbour's weight follows from the word that lists it, not from its own row.
      const int32_t d = m->expansion_entries[a + i];
      if (d >= 0 && d < m->rows && !IsUsed(used, *used_count, d)) AddRow(m, RowVector(m, d), kNeighbourWeight * x, out);
    }
  }
  return 1;
}

// Each text is looked up whole, as one surface, and is not split at spaces. A null text counts as
// a miss. The used list spans the call, so neighbours that match an earlier text's row are
// skipped.
int32_t SearchML_encode_ex(const SearchMLModel* m, const char* const* texts, int32_t count, float* out, uint32_t flags,
                           int32_t* missing) {
  if (!StartEncoding(m, out, missing)) return 0;
  if (!texts || count <= 0) return 0;
  int32_t used[kSearchUsedRows];
  int32_t used_count = 0;
  Tally tally;
  for (int32_t i = 0; i < count; ++i) {
    const char* t = texts[i];
    int32_t hit = 0;
    if (t && flags == 0 && AsciiOnly(t)) {
      const size_t len = std::strlen(t);
      // The length is clamped before the cast, so a very long text cannot overflow int32_t.
      hit = AddRowPlain(m, t, len < kSearchWordMax ? static_cast<int32_t>(len) : kSearchWordMax, out);
    } else if (t) {
      char buf[kSearchWordMax + 1];
      const int32_t n = SearchML_fold_text(t, UINT64_MAX, buf);
      hit = SearchML_encode_word(m, buf, n, out, flags, used, &used_count);
    }
    tally.add(hit);
  }
  return tally.finish(m, out, missing);
}

// Splits the text into pieces and counts hits and misses per piece, so text without any piece
// gives 0 for both.
int32_t SearchML_encode_text_ex(const SearchMLModel* m, const char* text, float* out, uint32_t flags,
                                int32_t* missing) {
  if (!StartEncoding(m, out, missing)) return 0;
  if (!text) return 0;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  const int64_t length = static_cast<int64_t>(std::strlen(text));
  int32_t used[kSearchUsedRows];
  int32_t used_count = 0;
  Tally tally;
  int64_t pos = 0;
  SearchPiece p;
  while (SearchML_next_piece(m, t, length, &pos, &p)) {
    const char* src = text + p.start;
    char buf[kSearchWordMax + 1];
    int32_t hit = 0;
    // These segments were already cut by dictionary lookup, so only the exact row is tried. They
    // take the frequency weight but no fallbacks or neighbours, and are not put on the used list.
    if (p.kind == SearchPieceKind::kCjk) {
      const int32_t row = Find(m, src, p.length);
      if (row >= 0) {
        const float x = flags & kSearchFrequencyWeight ? SearchML_frequency_weight(row, m->rows) : 1.0f;
        AddRow(m, RowVector(m, row), x, out);
        hit = 1;
      }
    } else {
      const int32_t n = p.kind == SearchPieceKind::kAscii
                            ? LowerAscii(src, p.length, buf)
                            : SearchML_fold_text(src, static_cast<uint64_t>(p.length), buf);
      hit = SearchML_encode_word(m, buf, n, out, flags, used, &used_count);
    }
    tally.add(hit);
  }
  return tally.finish(m, out, missing);
}

}  // namespace brim
