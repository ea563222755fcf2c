// One chunk of OBJ text into chunk-local lists: positions, texture
// coordinates, normals, corners and face sizes.
#include <fast_float/fast_float.h>

#include <cstring>

#include "io/obj/obj.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr int kFastDigits = 18;
// Index digits saturate here, far above any index a mesh can hold.
constexpr int64_t kIndexSaturate = int64_t{1} << 40;
constexpr int64_t kIndexDigits = 12;

// The f32 nearest to 10^-k, k = 0..38.
constexpr float kNegPow10[39] = {
    1e0f,  1e-1f,  1e-2f,  1e-3f,  1e-4f,  1e-5f,  1e-6f,  1e-7f,  1e-8f,  1e-9f,  1e-10f, 1e-11f, 1e-12f,
    1e-13f, 1e-14f, 1e-15f, 1e-16f, 1e-17f, 1e-18f, 1e-19f, 1e-20f, 1e-21f, 1e-22f, 1e-23f, 1e-24f, 1e-25f,
    1e-26f, 1e-27f, 1e-28f, 1e-29f, 1e-30f, 1e-31f, 1e-32f, 1e-33f, 1e-34f, 1e-35f, 1e-36f, 1e-37f, 1e-38f,
};

inline bool Is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool Is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool Is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// A number after blanks: up to 18 digits without exponent as an integer
// times the f32 power of ten (two roundings, not correctly rounded), else
// the general conversion from the token's start. False when missing.
inline bool Read_number(const char*& cursor, const char* end, float* out) {
  const char* p = cursor;
  while (p < end && Is_blank(*p)) ++p;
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
  if (digits > 0 && digits <= kFastDigits && !(p < end && (*p == 'e' || *p == 'E'))) {
    float v = static_cast<float>(mantissa);
    if (fraction > 0) v *= kNegPow10[fraction];
    *out = negative ? -v : v;
    cursor = p;
    return true;
  }
  const auto r = fast_float::from_chars(token, end, *out, fast_float::chars_format::general);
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

// One face line after "f": false fails the chunk.
bool Parse_face(ObjChunk* c, const char*& p, const char* end) {
  uint64_t corners = 0;
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p >= end || *p == '\n' || *p == '#') break;
    int64_t v = 0, t = 0, n = 0;
    if (!Read_index(p, end, &v) || v == 0) return false;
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
    if (!Grow_corners(c, k + 1)) return false;
    if ((has_t || has_n) && !Ensure_side_indices(c)) return false;
    if (v > 0) {
      c->corner_v[k] = Clamp_i32(v - 1);
    } else {
      c->corner_v[k] = 0;
      if (!Push_relative(c, k, static_cast<int64_t>(c->v_count) + v, 0)) return false;
    }
    if (c->corner_t) {
      c->corner_t[k] = t > 0 ? Clamp_i32(t) : 0;
      c->corner_n[k] = n > 0 ? Clamp_i32(n) : 0;
      if (t < 0 && !Push_relative(c, k, static_cast<int64_t>(c->t_count) + t, 1)) return false;
      if (n < 0 && !Push_relative(c, k, static_cast<int64_t>(c->n_count) + n, 2)) return false;
    }
    c->c_count = k + 1;
    ++corners;
  }
  if (corners < 3) return false;
  if (corners > 3) c->all_triangles = 0;
  if (!Heap_reserve_doubling(&c->face_sizes, &c->f_capacity, c->f_count + 1)) return false;
  c->face_sizes[c->f_count++] = static_cast<int32_t>(corners > INT32_MAX ? INT32_MAX : corners);
  return true;
}

inline const char* Next_line(const char* p, const char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  p = lf ? static_cast<const char*>(lf) + 1 : end;
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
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
  // Texture and normal lists start no smaller than the positions' room.
  const uint64_t side_start = c->v_capacity > 64 ? c->v_capacity : 64;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p >= end) break;
    const char c1 = *p;
    const char c2 = p + 1 < end ? p[1] : 0;
    const char c3 = p + 2 < end ? p[2] : 0;
    if (c1 == 'v' && Is_blank(c2)) {
      p += 1;
      float x, y, z;
      if (!Read_number(p, end, &x) || !Read_number(p, end, &y)) {
        c->error = 1;
        return;
      }
      if (!Read_number(p, end, &z)) z = 0.0f;
      if (c->v_count == c->v_capacity && !Grow_positions(&c->vx, &c->vy, &c->vz, &c->v_capacity, c->v_count + 1)) {
        c->error = 1;
        return;
      }
      c->vx[c->v_count] = x;
      c->vy[c->v_count] = y;
      c->vz[c->v_count] = z;
      ++c->v_count;
    } else if (c1 == 'v' && c2 == 'n' && Is_blank(c3)) {
      p += 2;
      float x, y, z;
      if (!Read_number(p, end, &x) || !Read_number(p, end, &y)) {
        c->error = 1;
        return;
      }
      if (!Read_number(p, end, &z)) z = 0.0f;
      if (c->n_count == c->n_capacity) {
        const uint64_t need = c->n_capacity ? c->n_count + 1 : side_start;
        if (!Grow_positions(&c->nx, &c->ny, &c->nz, &c->n_capacity, need)) {
          c->error = 1;
          return;
        }
      }
      c->nx[c->n_count] = x;
      c->ny[c->n_count] = y;
      c->nz[c->n_count] = z;
      ++c->n_count;
    } else if (c1 == 'v' && c2 == 't' && Is_blank(c3)) {
      p += 2;
      float u, v;
      if (!Read_number(p, end, &u)) {
        c->error = 1;
        return;
      }
      if (!Read_number(p, end, &v)) v = 0.0f;
      if (c->t_count == c->t_capacity) {
        const uint64_t need = c->t_capacity ? c->t_count + 1 : side_start;
        if (!Grow_positions(&c->tu, &c->tv, nullptr, &c->t_capacity, need)) {
          c->error = 1;
          return;
        }
      }
      c->tu[c->t_count] = u;
      c->tv[c->t_count] = v;
      ++c->t_count;
    } else if (c1 == 'f' && Is_blank(c2)) {
      p += 1;
      if (!Parse_face(c, p, end)) {
        c->error = 1;
        return;
      }
    }
    p = Next_line(p, end);
  }
}

}  // namespace brim
