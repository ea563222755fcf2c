// Words of names and queries: singular forms confirmed against the model,
// the splitting of asset names into words, and the bounded edit distance.
#include <cstring>

#include "ml/search_catalog/search_catalog.h"
#include "ml/search_catalog/vocabulary_tables.h"

namespace brim {

namespace {

// Turns raw names into lower-case words, reduces words to singular forms and measures how far two
// words differ. The functions keep no state and write into buffers the caller provides. Splitting
// does not singularize; that is a separate step for the caller. Lengths and distances count bytes,
// so a non-ASCII character counts as several.
constexpr int32_t kEditDistanceMax = 48;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
// Bytes from 0x80 up belong to UTF-8 sequences; counting them as word bytes keeps accented letters
// inside their word.
bool InRun(uint8_t c) { return IsDigit(c) || IsUpper(c) || IsLower(c) || c >= 0x80; }
bool EndsWith(const char* w, int32_t n, const char* s) {
  const int32_t k = static_cast<int32_t>(std::strlen(s));
  return n >= k && std::memcmp(w + n - k, s, static_cast<size_t>(k)) == 0;
}

bool HasRow(const SearchMLModel* m, const char* w, int32_t n) {
  // Without a model no form is confirmed, so singularizing then changes irregular words only.
  return m && SearchML_find_row(m, w, n, SearchML_hash(w, static_cast<size_t>(n))) >= 0;
}

int32_t Emit(const char* w, int32_t n, char* out) {
  // memmove allows out to be the same buffer as w.
  std::memmove(out, w, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

}  // namespace

int32_t SearchML_singularize(const SearchMLModel* m, const char* w, int32_t n, char* out) {
  if (n > kSearchNameWordMax) n = kSearchNameWordMax;
  // Irregular forms come first and need no model row, so they also cover words too short for the
  // suffix rules.
  for (const SearchIrregularForm& f : kSearchIrregularForms) {
    if (static_cast<int32_t>(std::strlen(f.form)) == n && std::memcmp(w, f.form, static_cast<size_t>(n)) == 0)
      return Emit(f.base, static_cast<int32_t>(std::strlen(f.base)), out);
  }
  if (n <= 3) return Emit(w, n, out);
  char cand[kSearchNameWordMax + 1];
  if (n >= 5 && (EndsWith(w, n, "ies") || EndsWith(w, n, "ves"))) {
    std::memcpy(cand, w, static_cast<size_t>(n - 3));
    // "berries" gives "berry" and "wolves" gives "wolf", both n - 2 long. A form the model lacks
    // falls through to the rules below.
    cand[n - 3] = w[n - 3] == 'i' ? 'y' : 'f';
    if (HasRow(m, cand, n - 2)) return Emit(cand, n - 2, out);
  }
  if (EndsWith(w, n, "es")) {
    const char t = w[n - 3];
    // "boxes" gives "box" and "dishes" gives "dish". For "houses", if "hous" has no row, the next
    // rule tries "house". The length is at least 4 here, so w[n - 4] exists.
    const bool sibilant = t == 'o' || t == 's' || t == 'x' || t == 'z' || (t == 'h' && (w[n - 4] == 'c' || w[n - 4] == 's'));
    if (sibilant && HasRow(m, w, n - 2)) return Emit(w, n - 2, out);
  }
  if (w[n - 1] == 's') {
    const char t = w[n - 2];
    // Endings in "is", "ss" and "us" are kept, as in "glass" or "cactus".
    if (t != 'i' && t != 's' && t != 'u' && HasRow(m, w, n - 1)) return Emit(w, n - 1, out);
  }
  return Emit(w, n, out);
}

int32_t SearchML_split_name(const char* text, SearchMLWord* records, int32_t max) {
  if (!text || max <= 0) return 0;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  int32_t count = 0;
  auto emit = [&](int64_t a, int64_t b) {
    SearchMLWord& r = records[count++];
    // Bytes past the limit are dropped, not carried into another word.
    const int32_t n = static_cast<int32_t>(b - a < kSearchNameWordMax ? b - a : kSearchNameWordMax);
    for (int32_t i = 0; i < n; ++i) r.text[i] = static_cast<char>(IsUpper(t[a + i]) ? t[a + i] + 32 : t[a + i]);
    r.text[n] = 0;
    r.length = n;
  };
  int64_t i = 0;
  while (t[i] && count < max) {
    if (!InRun(t[i])) {
      ++i;
      continue;
    }
    int64_t end = i;
    while (t[end] && InRun(t[end])) ++end;
    // Applies only when the whole run is "2d" or "3d": "3D_tree" gives "3d" and "tree", but
    // "tree3D" gives "tree", "3" and "d".
    if (end - i == 2 && (t[i] == '2' || t[i] == '3') && (t[i + 1] == 'd' || t[i + 1] == 'D')) {
      SearchMLWord& r = records[count++];
      r.text[0] = static_cast<char>(t[i]);
      r.text[1] = 'd';
      r.text[2] = 0;
      r.length = 2;
      i = end;
      continue;
    }
    int64_t p = i;
    while (p < end && count < max) {
      int64_t q = p + 1;
      if (IsDigit(t[p])) {
        while (q < end && IsDigit(t[q])) ++q;
      } else if (IsUpper(t[p]) && q < end && IsUpper(t[q])) {
        while (q < end && IsUpper(t[q])) ++q;
        // The last capital starts the next word: "OldTVSet03" gives "old", "tv", "set" and "03".
        // At least two capitals were taken, so the word cannot become empty.
        if (q < end && (IsLower(t[q]) || t[q] >= 0x80)) --q;
      } else {
        while (q < end && (IsLower(t[q]) || t[q] >= 0x80)) ++q;
      }
      emit(p, q);
      p = q;
    }
    i = end;
  }
  return count;
}

// Rejects single bytes, stop words and pure numbers: "03" fails, while "3d" passes this digit
// check.
bool SearchML_is_content_word(const SearchMLWord& w) {
  if (w.length < 2 || SearchML_is_stop_word(w.text, w.length)) return false;
  for (int32_t i = 0; i < w.length; ++i) {
    if (!IsDigit(static_cast<uint8_t>(w.text[i]))) return true;
  }
  return false;
}

// Counts insertions, deletions, substitutions and swaps of neighbours as one each, so "ab" to "ba"
// is 1. A result above bound means only "too far" and may exceed bound + 1.
int32_t SearchML_edit_distance(const char* a, int32_t n, const char* b, int32_t m, int32_t bound) {
  const int32_t diff = n > m ? n - m : m - n;
  // Each byte of length difference costs one edit. Words over 48 bytes would overrun the table and
  // count as too far, even when equal.
  if (n > kEditDistanceMax || m > kEditDistanceMax || diff > bound) return bound + 1;
  int32_t d[kEditDistanceMax + 1][kEditDistanceMax + 1];
  for (int32_t j = 0; j <= m; ++j) d[0][j] = j;
  for (int32_t i = 1; i <= n; ++i) {
    d[i][0] = i;
    int32_t low = i;
    for (int32_t j = 1; j <= m; ++j) {
      int32_t v = d[i - 1][j] + 1;
      if (d[i][j - 1] + 1 < v) v = d[i][j - 1] + 1;
      const int32_t sub = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      if (sub < v) v = sub;
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && d[i - 2][j - 2] + 1 < v) v = d[i - 2][j - 2] + 1;
      d[i][j] = v;
      if (v < low) low = v;
    }
    // Values in the previous row are then at least bound, so even a swap, which reaches back two
    // rows, cannot bring the result within it.
    if (low > bound) return bound + 1;
  }
  return d[n][m];
}

}  // namespace brim
