// One chunk of OBJ text into chunk-local lists: positions, texture
// coordinates, normals, corners and face sizes.
#include <fast_float/fast_float.h>

#include <cstring>

#include "io/obj/obj.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// A fixed-notation number of at most this many digits has no wrapped
// mantissa; above 2^53 or 10^22 the double quotient is no longer one
// rounding of the exact value.
constexpr int kFastDigits = 19;
constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
constexpr int kExactPow10 = 22;
// Index digits saturate here, far above any index a mesh can hold.
constexpr int64_t kIndexSaturate = int64_t{1} << 40;
constexpr int64_t kIndexDigits = 12;

constexpr double kPow10[kExactPow10 + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The double bits below a float's 24-bit significand; a double whose bits
// there read exactly one half lies on the midpoint of two floats.
constexpr uint64_t kBelowFloatMask = (uint64_t{1} << 29) - 1;
constexpr uint64_t kBelowFloatHalf = uint64_t{1} << 28;

inline bool Is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool Is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool Is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The length of a line join at p (a backslash before LF or CR LF, or as the
// text's last byte), else 0.
inline int Join_length(const char* p, const char* end) {
  if (*p != '\\') return 0;
  if (p + 1 == end) return 1;
  if (p[1] == '\n') return 2;
  if (p[1] == '\r' && p + 2 < end && p[2] == '\n') return 3;
  return 0;
}

// Blanks and line joins.
inline const char* Skip_blanks(const char* p, const char* end) {
  for (;;) {
    while (p < end && Is_blank(*p)) ++p;
    if (p == end) return p;
    const int join = Join_length(p, end);
    if (join == 0) return p;
    p += join;
  }
}

// Whether the line feed at lf ends a line that a backslash continues; the
// bytes before `from` are not looked at.
inline bool Joined(const char* from, const char* lf) {
  if (lf - from >= 1 && lf[-1] == '\\') return true;
  return lf - from >= 2 && lf[-1] == '\r' && lf[-2] == '\\';
}

// A number after blanks. Fixed notation whose digits fit a double exactly
// is one correctly rounded division in double; its rounding to float is
// then the correctly rounded float unless the quotient sits on a midpoint
// between two floats. Those, longer numbers, exponents, infinities and
// NaN take the general conversion. False when missing.
inline bool Read_number(const char*& cursor, const char* end, float* out) {
  const char* p = Skip_blanks(cursor, end);
  const char* token = p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  while (p < end && Is_digit(*p)) {
    mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    ++digits;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && Is_digit(*p)) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
      ++fraction;
      ++p;
    }
  }
  if (digits > 0 && digits <= kFastDigits && mantissa <= kExactMantissa && fraction <= kExactPow10 &&
      !(p < end && (*p == 'e' || *p == 'E'))) {
    const double d = static_cast<double>(mantissa) / kPow10[fraction];
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    if ((bits & kBelowFloatMask) != kBelowFloatHalf) {
      const float v = static_cast<float>(d);
      *out = negative ? -v : v;
      cursor = p;
      return true;
    }
  }
  // The general conversion takes no '+'; "+-1" stays unreadable.
  const char* from = token;
  if (from < end && *from == '+' && !(from + 1 < end && from[1] == '-')) ++from;
  const auto r = fast_float::from_chars(from, end, *out, fast_float::chars_format::general);
  if (r.ec != std::errc()) return false;
  cursor = r.ptr;
  return true;
}

// An optional sign and digits; false without a digit.
inline bool Read_index(const char*& p, const char* end, int64_t* out) {
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  if (!(p < end && Is_digit(*p))) return false;
  const char* first = p;
  uint64_t u = 0;  // unsigned: a long digit run wraps instead of overflowing
  while (p < end && Is_digit(*p)) {
    u = u * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  // More digits than any index needs: saturate.
  const int64_t v = (p - first > kIndexDigits) ? kIndexSaturate : static_cast<int64_t>(u);
  *out = negative ? -v : v;
  return true;
}

inline int32_t Clamp_i32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(v));
}

bool Grow_positions(float** x, float** y, float** z, uint64_t* capacity, uint64_t need) {
  if (need <= *capacity) return true;
  uint64_t cap = *capacity;
  uint64_t cy = cap, cz = cap;
  // Three arrays, one capacity: grow each from the same starting room.
  if (!Heap_reserve_doubling(x, &cap, need)) return false;
  if (!Heap_reserve_doubling(y, &cy, cap, cap)) return false;
  if (z && !Heap_reserve_doubling(z, &cz, cap, cap)) return false;
  *capacity = cap;
  return true;
}

bool Push_relative(ObjChunk* c, uint64_t corner, int64_t local, uint32_t kind) {
  if (!Heap_reserve_doubling(&c->relative, &c->r_capacity, c->r_count + 1)) return false;
  c->relative[c->r_count++] = ObjRelative{corner, local, kind};
  return true;
}

// The texture and normal index arrays, made on first use with zeros over
// the corners before. Later corners write both entries themselves, so the
// rest of the room stays untouched (and its pages unfaulted).
bool Ensure_side_indices(ObjChunk* c) {
  if (c->corner_t) return true;
  c->corner_t = static_cast<int32_t*>(Heap_alloc_array(c->c_capacity, sizeof(int32_t)));
  c->corner_n = static_cast<int32_t*>(Heap_alloc_array(c->c_capacity, sizeof(int32_t)));
  if (!c->corner_t || !c->corner_n) return false;
  std::memset(c->corner_t, 0, c->c_count * sizeof(int32_t));
  std::memset(c->corner_n, 0, c->c_count * sizeof(int32_t));
  return true;
}

bool Grow_corners(ObjChunk* c, uint64_t need) {
  if (need <= c->c_capacity) return true;
  const uint64_t old = c->c_capacity;
  uint64_t cap = old;
  if (!Heap_reserve_doubling(&c->corner_v, &cap, need)) return false;
  if (c->corner_t) {
    uint64_t ct = old, cn = old;
    if (!Heap_reserve_doubling(&c->corner_t, &ct, cap, cap) || !Heap_reserve_doubling(&c->corner_n, &cn, cap, cap)) {
      return false;
    }
  }
  c->c_capacity = cap;
  return true;
}

// One face line after "f": kObjFailNone, or why it fails the chunk
// (with the corner count in *value for too few corners).
uint32_t Parse_face(ObjChunk* c, const char*& p, const char* end, int64_t* value) {
  uint64_t corners = 0;
  for (;;) {
    for (;;) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
      const int join = p < end ? Join_length(p, end) : 0;
      if (join == 0) break;
      p += join;
    }
    if (p >= end || *p == '\n' || *p == '#') break;
    int64_t v = 0, t = 0, n = 0;
    if (!Read_index(p, end, &v)) return kObjFailCorner;
    if (v == 0) return kObjFailIndexZero;
    bool has_t = false, has_n = false;
    if (p < end && *p == '/') {
      ++p;
      if (p < end && *p != '/' && !Is_white(*p)) {
        if (!Read_index(p, end, &t)) t = 0;
        has_t = t != 0;
      }
      if (p < end && *p == '/') {
        ++p;
        if (p < end && !Is_white(*p)) {
          if (!Read_index(p, end, &n)) n = 0;
          has_n = n != 0;
        }
      }
    }
    const uint64_t k = c->c_count;
    if (!Grow_corners(c, k + 1)) return kObjFailMemory;
    if ((has_t || has_n) && !Ensure_side_indices(c)) return kObjFailMemory;
    if (v > 0) {
      c->corner_v[k] = Clamp_i32(v - 1);
    } else {
      c->corner_v[k] = 0;
      if (!Push_relative(c, k, static_cast<int64_t>(c->v_count) + v, 0)) return kObjFailMemory;
    }
    if (c->corner_t) {
      c->corner_t[k] = t > 0 ? Clamp_i32(t) : 0;
      c->corner_n[k] = n > 0 ? Clamp_i32(n) : 0;
      if (t < 0 && !Push_relative(c, k, static_cast<int64_t>(c->t_count) + t, 1)) return kObjFailMemory;
      if (n < 0 && !Push_relative(c, k, static_cast<int64_t>(c->n_count) + n, 2)) return kObjFailMemory;
    }
    c->c_count = k + 1;
    ++corners;
  }
  if (corners < 3) {
    *value = static_cast<int64_t>(corners);
    return kObjFailFewCorners;
  }
  if (corners > 3) c->all_triangles = 0;
  if (!Heap_reserve_doubling(&c->face_sizes, &c->f_capacity, c->f_count + 1)) return kObjFailMemory;
  c->face_sizes[c->f_count++] = static_cast<int32_t>(corners > INT32_MAX ? INT32_MAX : corners);
  return kObjFailNone;
}

// To the start of the next line, past the line feeds that a backslash
// joins when `joins` is set (statements; comments are never joined), then
// past further CR and LF bytes. `line` is where this line starts.
inline const char* Next_line(const char* line, const char* p, const char* end, bool joins) {
  for (;;) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!found) return end;
    const char* lf = static_cast<const char*>(found);
    p = lf + 1;
    if (!joins || !Joined(line, lf)) break;
  }
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

inline const char* Skip_line_start(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  return p;
}

}  // namespace

int ObjChunk_init(ObjChunk* c, uint64_t length) {
  std::memset(c, 0, sizeof(*c));
  c->all_triangles = 1;
  const uint64_t v_cap = length / 12 + 256;
  const uint64_t c_cap = length / 4 + 256;
  const uint64_t f_cap = length / 8 + 384;
  c->vx = static_cast<float*>(Heap_alloc_array(v_cap, sizeof(float)));
  c->vy = static_cast<float*>(Heap_alloc_array(v_cap, sizeof(float)));
  c->vz = static_cast<float*>(Heap_alloc_array(v_cap, sizeof(float)));
  c->corner_v = static_cast<int32_t*>(Heap_alloc_array(c_cap, sizeof(int32_t)));
  c->face_sizes = static_cast<int32_t*>(Heap_alloc_array(f_cap, sizeof(int32_t)));
  if (!c->vx || !c->vy || !c->vz || !c->corner_v || !c->face_sizes) return 0;
  c->v_capacity = v_cap;
  c->c_capacity = c_cap;
  c->f_capacity = f_cap;
  return 1;
}

void ObjChunk_free(ObjChunk* c) {
  for (void* p : {static_cast<void*>(c->vx), static_cast<void*>(c->vy), static_cast<void*>(c->vz),
                  static_cast<void*>(c->tu), static_cast<void*>(c->tv), static_cast<void*>(c->nx),
                  static_cast<void*>(c->ny), static_cast<void*>(c->nz), static_cast<void*>(c->corner_v),
                  static_cast<void*>(c->corner_t), static_cast<void*>(c->corner_n),
                  static_cast<void*>(c->face_sizes), static_cast<void*>(c->relative)}) {
    Heap_free(p);
  }
  std::memset(c, 0, sizeof(*c));
}

void ObjectsIO_obj_parse_text(ObjChunk* c, const char* p, const char* end) {
  const char* const text = p;
  // Texture and normal lists start no smaller than the positions' room.
  const uint64_t side_start = c->v_capacity > 64 ? c->v_capacity : 64;
  auto fail = [&](const char* line, uint32_t kind, int64_t value) {
    c->error = 1;
    c->error_kind = kind;
    c->error_offset = static_cast<uint64_t>(line - text);
    c->error_value = value;
  };
  while (p < end) {
    p = Skip_line_start(p, end);
    if (p >= end) break;
    const char* const line = p;
    const char c1 = *p;
    const char c2 = p + 1 < end ? p[1] : 0;
    const char c3 = p + 2 < end ? p[2] : 0;
    if (c1 == 'v' && Is_blank(c2)) {
      p += 1;
      float x, y, z;
      if (!Read_number(p, end, &x) || !Read_number(p, end, &y)) return fail(line, kObjFailPosition, 0);
      if (!Read_number(p, end, &z)) z = 0.0f;
      if (c->v_count == c->v_capacity && !Grow_positions(&c->vx, &c->vy, &c->vz, &c->v_capacity, c->v_count + 1)) {
        return fail(line, kObjFailMemory, 0);
      }
      c->vx[c->v_count] = x;
      c->vy[c->v_count] = y;
      c->vz[c->v_count] = z;
      ++c->v_count;
    } else if (c1 == 'v' && c2 == 'n' && Is_blank(c3)) {
      p += 2;
      float x, y, z;
      if (!Read_number(p, end, &x) || !Read_number(p, end, &y)) return fail(line, kObjFailNormal, 0);
      if (!Read_number(p, end, &z)) z = 0.0f;
      if (c->n_count == c->n_capacity) {
        const uint64_t need = c->n_capacity ? c->n_count + 1 : side_start;
        if (!Grow_positions(&c->nx, &c->ny, &c->nz, &c->n_capacity, need)) return fail(line, kObjFailMemory, 0);
      }
      c->nx[c->n_count] = x;
      c->ny[c->n_count] = y;
      c->nz[c->n_count] = z;
      ++c->n_count;
    } else if (c1 == 'v' && c2 == 't' && Is_blank(c3)) {
      p += 2;
      float u, v;
      if (!Read_number(p, end, &u)) return fail(line, kObjFailTexture, 0);
      if (!Read_number(p, end, &v)) v = 0.0f;
      if (c->t_count == c->t_capacity) {
        const uint64_t need = c->t_capacity ? c->t_count + 1 : side_start;
        if (!Grow_positions(&c->tu, &c->tv, nullptr, &c->t_capacity, need)) return fail(line, kObjFailMemory, 0);
      }
      c->tu[c->t_count] = u;
      c->tv[c->t_count] = v;
      ++c->t_count;
    } else if (c1 == 'f' && Is_blank(c2)) {
      p += 1;
      int64_t value = 0;
      const uint32_t kind = Parse_face(c, p, end, &value);
      if (kind != kObjFailNone) return fail(line, kind, value);
    }
    p = Next_line(line, p, end, c1 != '#');
  }
}

uint64_t ObjectsIO_obj_face_statement(const char* text, const char* end, uint64_t face) {
  // The same walk as the parse: a statement starts after the line-start
  // blanks, and lines step as the parse steps them.
  uint64_t seen = 0;
  for (const char* p = text; p < end;) {
    p = Skip_line_start(p, end);
    if (p >= end) break;
    const char* const line = p;
    if (p[0] == 'f' && p + 1 < end && Is_blank(p[1])) {
      if (seen == face) return static_cast<uint64_t>(line - text);
      ++seen;
    }
    p = Next_line(line, p + 1, end, *line != '#');
  }
  return static_cast<uint64_t>(end - text);
}

}  // namespace brim
