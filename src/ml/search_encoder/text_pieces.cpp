// Folding, UTF-8 decoding, CJK segmentation, word pieces and the lookups by
// text: the tokenizer, SearchML_id, SearchML_lookup and SearchML_expand.
#include <cstring>

#include "ml/search_encoder/search_encoder.h"

namespace brim {

namespace {

// Eight characters of at most 4 bytes keep a segment within 32 bytes, well inside the 95-byte
// piece buffers.
constexpr int kCjkSegmentChars = 8;

bool IsAsciiAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// A continuation byte or an invalid lead counts as one byte, so a scan that steps by this result
// always moves forward.
int SequenceBytes(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Folds the piece in the way its kind needs, then looks it up. The 95-byte limit on pieces is what
// keeps the copy inside buf.
int32_t RowOfPiece(const SearchMLModel* m, const uint8_t* text, const SearchPiece& p) {
  char buf[kSearchWordMax + 1];
  int32_t n = p.length;
  const uint8_t* src = text + p.start;
  if (p.kind == SearchPieceKind::kAscii) {
    for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<char>(IsUpper(src[i]) ? src[i] + 32 : src[i]);
  } else if (p.kind == SearchPieceKind::kWord) {
    n = SearchML_fold_text(reinterpret_cast<const char*>(src), static_cast<uint64_t>(n), buf);
  } else {
    std::memcpy(buf, src, static_cast<size_t>(n));
  }
  return SearchML_find_row(m, buf, n, SearchML_hash(buf, static_cast<size_t>(n)));
}

}  // namespace

// Folding never lengthens the text, as each replaced sequence has the same number of bytes as
// before. A cut at the 95-byte limit can fall inside a multi-byte character.
int32_t SearchML_fold_text(const char* text, uint64_t length, char* out) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  int32_t w = 0;
  uint64_t i = 0;
  while (i < length && in[i] != 0 && w < kSearchWordMax) {
    const uint8_t c = in[i];
    if (IsUpper(c)) {
      out[w++] = static_cast<char>(c + 32);
      ++i;
      continue;
    }
    // Both bytes must fit below the limit and lie inside the input. U+00C9 is C3 89 and becomes C3
    // A9; the gap in the ranges leaves out 0x97, the multiplication sign.
    if (c == 0xC3 && w <= kSearchWordMax - 2 && i + 1 < length) {
      const uint8_t d = in[i + 1];
      if ((d >= 0x80 && d <= 0x96) || (d >= 0x98 && d <= 0x9E)) {
        out[w++] = static_cast<char>(0xC3);
        out[w++] = static_cast<char>(d + 0x20);
        i += 2;
        continue;
      }
    }
    out[w++] = static_cast<char>(c);
    ++i;
  }
  out[w] = 0;
  return w;
}

// Joins the lead's payload with six bits from each following byte: C3 A9 gives 3 << 6 | 0x29,
// which is U+00E9. A stray byte is returned as its own value, and a sequence cut off by the end
// returns its lead byte and ends at length.
uint32_t SearchML_decode_utf8(const uint8_t* t, int64_t length, int64_t pos, int64_t* end) {
  if (pos >= length) {
    *end = length;
    return 0;
  }
  const uint8_t c = t[pos];
  const int n = c < 0x80 ? 1 : SequenceBytes(c);
  if (n == 1) {
    *end = pos + 1;
    return c;
  }
  if (pos + n > length) {
    *end = length;
    return c;
  }
  *end = pos + n;
  uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (int k = 1; k < n; ++k) cp = cp << 6 | (t[pos + k] & 0x3F);
  return cp;
}

bool SearchML_is_cjk(uint32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Records where each of the first eight characters ends, then tries the longest stretch first. For
// a non-empty run the result lies past start, which lets the caller's scan advance.
int64_t SearchML_segment_cjk(const SearchMLModel* m, const uint8_t* t, int64_t run_end, int64_t start) {
  int64_t ends[kCjkSegmentChars];
  int count = 0;
  int64_t p = start;
  while (count < kCjkSegmentChars && p < run_end) {
    p += SequenceBytes(t[p]);
    // A sequence whose lead promises more bytes than the run holds is cut at the run's end.
    if (p > run_end) p = run_end;
    ends[count++] = p;
  }
  if (count == 0) return run_end;
  for (int i = count - 1; i >= 0; --i) {
    const int32_t n = static_cast<int32_t>(ends[i] - start);
    if (SearchML_find_row(m, t + start, n, SearchML_hash(t + start, static_cast<size_t>(n))) >= 0) return ends[i];
  }
  return ends[0];
}

// The first byte that is an ASCII letter or digit, or is not ASCII, decides the kind of piece.
// *pos moves past the whole word even when the piece is capped at 95 bytes, so the excess is
// dropped rather than returned as another piece.
bool SearchML_next_piece(const SearchMLModel* m, const uint8_t* t, int64_t length, int64_t* pos, SearchPiece* piece) {
  int64_t i = *pos;
  while (i < length) {
    const uint8_t c = t[i];
    if (IsAsciiAlnum(c)) {
      // A word breaks only where a capital directly follows a lower-case letter: "myFile" gives
      // "my" and "File", but "HTMLParser" stays whole. Starting at i + 1 keeps the look back at j
      // - 1 in range.
      int64_t j = i + 1;
      while (j < length && (IsAsciiAlnum(t[j]) || t[j] == '\'') && !(IsUpper(t[j]) && IsLower(t[j - 1]))) ++j;
      *piece = {SearchPieceKind::kAscii, i, static_cast<int32_t>(j - i > kSearchWordMax ? kSearchWordMax : j - i)};
      *pos = j;
      return true;
    }
    if (c >= 0x80) {
      int64_t end = 0;
      const uint32_t cp = SearchML_decode_utf8(t, length, i, &end);
      if (SearchML_is_cjk(cp)) {
        // The whole run is measured first, so that a dictionary match cannot reach into text of
        // another kind.
        int64_t run_end = end;
        while (run_end < length && t[run_end] >= 0x80) {
          int64_t e = 0;
          if (!SearchML_is_cjk(SearchML_decode_utf8(t, length, run_end, &e))) break;
          run_end = e;
        }
        const int64_t seg = SearchML_segment_cjk(m, t, run_end, i);
        *piece = {SearchPieceKind::kCjk, i, static_cast<int32_t>(seg - i)};
        *pos = seg;
        return true;
      }
      int64_t j = i;
      while (j < length) {
        const uint8_t d = t[j];
        if (IsAsciiAlnum(d) || d == '\'') {
          ++j;
        } else if (d >= 0x80) {
          j += SequenceBytes(d);
        } else {
          break;
        }
      }
      // A truncated last sequence can step past the end, so the position is pulled back before the
      // length is taken.
      if (j > length) j = length;
      *piece = {SearchPieceKind::kWord, i, static_cast<int32_t>(j - i > kSearchWordMax ? kSearchWordMax : j - i)};
      *pos = j;
      return true;
    }
    // Other ASCII bytes separate pieces, including an apostrophe that no word has started before.
    ++i;
  }
  *pos = length;
  return false;
}

// Looks up the whole text as a single surface, cut to 95 bytes by the folding. Null and empty text
// give -1.
int32_t SearchML_id(const SearchMLModel* m, const char* text) {
  if (!m || !text || text[0] == 0) return -1;
  char buf[kSearchWordMax + 1];
  const int32_t n = SearchML_fold_text(text, UINT64_MAX, buf);
  if (n == 0) return -1;
  return SearchML_find_row(m, buf, n, SearchML_hash(buf, static_cast<size_t>(n)));
}

// A miss is passed on as -1 cast to 4294967295, which is above any row count the loader accepts.
int32_t SearchML_lookup(const SearchMLModel* m, const char* text, float* out) {
  if (!out) return 0;
  return SearchML_vec(m, static_cast<uint32_t>(SearchML_id(m, text)), out);
}

// Copies the start of the row's neighbour list in stored order, without weights or filtering. The
// return value is the number copied, not the full length of the list.
int32_t SearchML_expand(const SearchMLModel* m, const char* text, int32_t* out, int32_t max) {
  if (!m || !out || max <= 0) return 0;
  const int32_t row = SearchML_id(m, text);
  if (row < 0) return 0;
  const uint32_t a = m->expansion_offsets[row], b = m->expansion_offsets[row + 1];
  const int32_t n = static_cast<int32_t>(b - a) < max ? static_cast<int32_t>(b - a) : max;
  if (n > 0) std::memcpy(out, m->expansion_entries + a, sizeof(int32_t) * static_cast<size_t>(n));
  return n;
}

int32_t SearchML_tokenize(const SearchMLModel* m, const char* text, int32_t* out, int32_t max) {
  if (!m || !text || !out || max <= 0 || text[0] == 0) return 0;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  const int64_t length = static_cast<int64_t>(std::strlen(text));
  int64_t pos = 0;
  // A piece without a row still takes a slot, with a negative value, so the output stays aligned
  // with the pieces of the text. A full buffer ends the loop before another piece is read.
  int32_t written = 0;
  SearchPiece p;
  while (written < max && SearchML_next_piece(m, t, length, &pos, &p)) out[written++] = RowOfPiece(m, t, p);
  return written;
}

}  // namespace brim
