// Clipping of triangles against the keep intervals.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cut/clip/cut_clip.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// 0 means that no limit has been set, and kGeometryIndexMax applies.
std::atomic<uint64_t> g_corner_limit{0};

// Tag of a point cut at `value` between two corners. An uncut corner p carries the pair (p, p).
// Corners 7 and 3 give (3, 7) in either order, so both triangles at an edge produce the same tag.
// Cutting again between corner 7 and a point tagged (3, 7) keeps (3, 7), so a second bound on the
// same edge differs only in the value.
CutPointTag Combine(CutPointTag a, CutPointTag b, float value) {
  CutPointTag t{0, 0, value};
  if (a.low == b.low && a.high == b.high) {
    t.low = a.low;
    t.high = a.high;
  } else if (a.low == a.high && a.low >= b.low && a.low <= b.high) {
    t.low = b.low;
    t.high = b.high;
  } else if (b.low == b.high && b.low >= a.low && b.low <= a.high) {
    t.low = a.low;
    t.high = a.high;
  } else if (a.low == a.high && b.low == b.high) {
    t.low = a.low < b.low ? a.low : b.low;
    t.high = a.low < b.low ? b.low : a.low;
  } else {
    t.low = a.low < b.low ? a.low : b.low;
    t.high = a.high > b.high ? a.high : b.high;
  }
  return t;
}

// Capacities count elements, not bytes. The pointer is replaced only on success, so on failure the
// buffer keeps the one it had. A capacity of 0 forces the reallocation.
template <class T>
int Grow(T** data, uint64_t capacity, uint64_t new_capacity) {
  if (*data && capacity >= new_capacity) return 1;
  void* p = Heap_realloc(*data, new_capacity * sizeof(T));
  if (!p) return 0;
  *data = static_cast<T*>(p);
  return 1;
}

// Doubles from the present capacity, or from 16 when there is none: capacity 0 with need 40 gives
// 64.
uint64_t Doubled(uint64_t capacity, uint64_t need) {
  uint64_t c = capacity ? capacity : 16;
  while (c < need) c *= 2;
  return c;
}

}  // namespace

uint64_t PlanarCut_corner_limit() {
  const uint64_t v = g_corner_limit.load(std::memory_order_relaxed);
  return v ? v : kGeometryIndexMax;
}

// Returns the limit that was in force, which is kGeometryIndexMax when none was set. Passing 0
// removes the limit.
uint64_t PlanarCut_set_corner_limit_for_test(uint64_t limit) {
  const uint64_t old = PlanarCut_corner_limit();
  g_corner_limit.store(limit, std::memory_order_relaxed);
  return old;
}

// Zeroes the struct without releasing anything, so it must not be used on a buffer that still owns
// arrays.
void ClipBuffer_init(ClipBuffer* b) { std::memset(b, 0, sizeof *b); }

void ClipBuffer_free(ClipBuffer* b) {
  if (!b) return;
  Heap_free(b->triangles);
  Heap_free(b->keys);
  Heap_free(b->new_positions);
  Heap_free(b->new_tags);
  Heap_free(b->new_normals);
  Heap_free(b->corner_normals);
  Heap_free(b->chunks);
  ClipBuffer_init(b);
}

// Makes room for that many triangles and points beyond the present counts. The optional arrays are
// grown only together with the triangles or points they belong to, so a buffer must be given the
// same flags on every call; a flag turned on later could find no array behind it.
int ClipBuffer_reserve(ClipBuffer* b, uint64_t triangles, uint64_t points, int with_point_normals,
                       int with_corner_normals, int with_keys) {
  const uint64_t tneed = b->triangle_count + triangles;
  if (tneed > b->triangle_capacity || !b->triangles) {
    const uint64_t cap = Doubled(b->triangle_capacity, tneed);
    // The widest entry per triangle is nine floats, 36 bytes, so below this bound the byte sizes
    // cannot wrap.
    if (cap > UINT64_MAX / 64) return 0;
    if (!Grow(&b->triangles, 0, cap * 3)) return 0;
    if (with_keys && !Grow(&b->keys, 0, cap)) return 0;
    if (with_corner_normals && !Grow(&b->corner_normals, 0, cap * 9)) return 0;
    // Set after every array has grown. If one fails midway, the old capacity still holds for all
    // of them.
    b->triangle_capacity = cap;
    b->corner_normal_capacity = with_corner_normals ? cap : 0;
  }
  const uint64_t pneed = b->new_point_count + points;
  if (pneed > b->new_point_capacity || !b->new_positions) {
    const uint64_t cap = Doubled(b->new_point_capacity, pneed);
    if (cap > UINT64_MAX / 64) return 0;
    if (!Grow(&b->new_positions, 0, cap * 3)) return 0;
    if (!Grow(&b->new_tags, 0, cap)) return 0;
    if (with_point_normals && !Grow(&b->new_normals, 0, cap * 3)) return 0;
    b->new_point_capacity = cap;
  }
  return 1;
}

// Clips a convex polygon against one bound by walking its edges: an inside corner is kept, and an
// edge that changes sides adds a corner on the bound. The result keeps the winding. `out` must not
// be `in`, since the last edge reads in[0] again after out has been written. Returns the corner
// count, at most kClipMaxCorners.
uint32_t PlanarCut_clip_polygon(const ClipCorner* in, uint32_t n, float b, int lower, int strict, float epsilon,
                                int with_normals, ClipCorner* out) {
  uint32_t m = 0;
  auto depth = [&](const ClipCorner& c) { return lower ? c.d - b : b - c.d; };
  for (uint32_t j = 0; j < n && m < kClipMaxCorners; ++j) {
    const ClipCorner& cj = in[j];
    const ClipCorner& ck = in[(j + 1) % n];
    const float sj = depth(cj), sk = depth(ck);
    const bool ij = Clip_inside(cj.d, b, lower, strict, epsilon), ik = Clip_inside(ck.d, b, lower, strict, epsilon);
    if (ij) out[m++] = cj;
    if (ij == ik || m >= kClipMaxCorners) continue;
    const bool onj = std::fabs(cj.d - b) <= epsilon;
    const bool onk = std::fabs(ck.d - b) <= epsilon;
    // The edge leaves through a corner that lies on the bound and was just written, so there is no
    // further point to add.
    if (ij && onj) continue;
    // A corner within epsilon of the bound serves as the cut itself and keeps its source index,
    // which avoids a new point almost on top of it. When ck is used this way and also counts as
    // inside, the next step writes it again, so the output can list a corner twice.
    if (onj) {
      out[m++] = cj;
    } else if (onk) {
      out[m++] = ck;
    } else {
      // Depths of opposite sign give the fraction along the edge. For d = 2 and 6 with a lower
      // bound of 3 the depths are -1 and 3, so t = -1 / -4 = 0.25. The clamp keeps the point on
      // the edge when rounding or the epsilon in the side test would push t outside 0 to 1.
      float t = std::fabs(sj - sk) <= 1e-20f ? 0.0f : sj / (sj - sk);
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      ClipCorner c;
      for (int a = 0; a < 3; ++a) {
        c.p[a] = cj.p[a] + (ck.p[a] - cj.p[a]) * t;
        c.n[a] = with_normals ? cj.n[a] + (ck.n[a] - cj.n[a]) * t : 0.0f;
      }
      // Set to the bound itself rather than interpolated, so a following clip sees no rounding
      // error here.
      c.d = b;
      c.src = -1;
      // Neighbouring triangles may walk this edge in opposite directions and round the position
      // differently. The tag comes out the same for both, and the points are welded by it.
      c.tag = Combine(cj.tag, ck.tag, b);
      out[m++] = c;
    }
  }
  return m;
}

// Appends the parts of triangle t that lie in the keep intervals, fanning each clipped polygon.
// Returns 0 only when the buffer cannot grow; a triangle that is skipped or entirely cut away
// returns 1.
int PlanarCut_clip_triangle(const ClipContext* c, uint64_t t, ClipBuffer* b) {
  const int32_t* tri = c->triangles + 3 * t;
  ClipCorner v[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t p = static_cast<uint32_t>(tri[k]);
    if (p >= c->point_count) return 1;
    ClipCorner& q = v[k];
    q.p[0] = c->x[p];
    q.p[1] = c->y[p];
    q.p[2] = c->z[p];
    q.d = c->projection[p];
    q.src = static_cast<int32_t>(p);
    q.tag = CutPointTag{p, p, 0.0f};
    uint64_t ni = p;
    if (c->normal_mode == kCutNormalsPerCorner) ni = c->corner_slots ? static_cast<uint32_t>(c->corner_slots[3 * t + k]) : 3 * t + k;
    // A corner without a matching normal gets zero, so later interpolation reads defined values.
    if (c->normal_mode != kCutNormalsNone && ni < c->normals->count) {
      q.n[0] = c->normals->x.data[ni];
      q.n[1] = c->normals->y.data[ni];
      q.n[2] = c->normals->z.data[ni];
    } else {
      q.n[0] = q.n[1] = q.n[2] = 0.0f;
    }
  }
  // A triangle naming a point twice carries no edge another face needs. One
  // of no area between distinct points does: its edges close its
  // neighbours, so it is clipped like any other.
  if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) return 1;
  const uint64_t ic = c->interval_count;
  const int point_normals = c->normal_mode == kCutNormalsPerPoint;
  const int corner_normals = c->normal_mode == kCutNormalsPerCorner;
  const int keys = c->source_faces != nullptr;
  // A triangle between two parallel bounds has at most five distinct corners, thus three fan
  // triangles per interval. emit and the point writes below do not check capacity, so the room for
  // all intervals is taken here.
  if (!ClipBuffer_reserve(b, 3 * ic + 1, 5 * ic + 3, point_normals, corner_normals, keys)) return 0;
  const float eps = c->epsilon;
  const CutInterval* iv = c->intervals;
  // Source face in the upper 32 bits, interval index in the lower: face 2 in interval 1 gives 2 *
  // 2^32 + 1 = 8589934593. Sorting by key therefore groups by face first.
  const uint64_t face_key = keys ? static_cast<uint64_t>(static_cast<uint32_t>(c->source_faces[t])) << 32 : 0;

  // Appends a triangle of three corners; a corner that came from a cut is
  // referenced through its new point index in `refs`.
  auto emit = [&](const ClipCorner* a, const ClipCorner* bb, const ClipCorner* cc, const int32_t* refs, uint64_t k) {
    int32_t* out = b->triangles + 3 * b->triangle_count;
    const ClipCorner* cs[3] = {a, bb, cc};
    for (int i = 0; i < 3; ++i) out[i] = refs[i];
    if (keys) b->keys[b->triangle_count] = face_key + k;
    if (corner_normals) {
      float* cn = b->corner_normals + 9 * b->triangle_count;
      for (int i = 0; i < 3; ++i) std::memcpy(cn + 3 * i, cs[i]->n, 3 * sizeof(float));
    }
    ++b->triangle_count;
  };
  // Refers to the input points directly and so adds no new ones.
  auto whole = [&](uint64_t k) {
    const int32_t refs[3] = {v[0].src, v[1].src, v[2].src};
    emit(&v[0], &v[1], &v[2], refs, k);
  };

  const float d0 = v[0].d, d1 = v[1].d, d2 = v[2].d;
  const float lo_t = std::fmin(d0, std::fmin(d1, d2));
  const float hi_t = std::fmax(d0, std::fmax(d1, d2));
  // A triangle this flat along the cut direction has no well-defined crossing, so it is kept or
  // dropped as a whole by its mean projection.
  if (hi_t - lo_t <= eps) {
    const float mid = (d0 + d1 + d2) * 0.33333334f;
    for (uint64_t k = 0; k < ic; ++k) {
      // A joined interval starts eps above its lower bound instead of eps below. With eps 0.01 and
      // a joined bound at 1, a mean of 1.005 is refused by the upper interval and accepted by one
      // that ends at 1.
      const float from = iv[k].joined ? iv[k].lo + eps : iv[k].lo - eps;
      if (mid >= from && mid <= iv[k].hi + eps) {
        whole(k);
        // Stopping at the first match keeps a triangle lying on a shared bound from being emitted
        // twice.
        break;
      }
    }
    return 1;
  }
  uint64_t first = 0, last = ic;
  // Binary search for the first interval that ends at or above the triangle's lowest corner, less
  // eps. It relies on the intervals being sorted; the loop below likewise stops at the first one
  // starting above the triangle.
  while (first < last) {
    const uint64_t mid = (first + last) / 2;
    if (iv[mid].hi >= lo_t - eps) {
      last = mid;
    } else {
      first = mid + 1;
    }
  }
  for (uint64_t k = first; k < ic && !(iv[k].lo > hi_t + eps); ++k) {
    const CutInterval& I = iv[k];
    const bool unbounded_lo = I.lo == -FLT_MAX, unbounded_hi = I.hi == FLT_MAX;
    // Whole exactly when the clip would keep every corner: a triangle taken
    // whole by a rounding of its own while its neighbour is clipped at the
    // shared edge would leave the two apart.
    bool inside = true;
    for (int i = 0; i < 3 && inside; ++i) {
      inside = (unbounded_lo || Clip_inside(v[i].d, I.lo, 1, I.joined, eps)) &&
               (unbounded_hi || Clip_inside(v[i].d, I.hi, 0, 0, eps));
    }
    // The shortcut also asks that the triangle stay more than eps away from both neighbouring
    // intervals. Near a shared bound it goes through the clip instead, as the neighbour's part
    // does.
    if (inside && (k + 1 == ic || hi_t < iv[k + 1].lo - eps) && (k == 0 || lo_t > iv[k - 1].hi + eps)) {
      whole(k);
      continue;
    }
    ClipCorner a[kClipMaxCorners], bb[kClipMaxCorners];
    uint32_t m;
    const ClipCorner* poly;
    if (unbounded_lo && unbounded_hi) {
      whole(k);
      continue;
    } else if (unbounded_lo) {
      m = PlanarCut_clip_polygon(v, 3, I.hi, 0, 0, eps, c->normal_mode != kCutNormalsNone, a);
      poly = a;
    } else if (unbounded_hi) {
      m = PlanarCut_clip_polygon(v, 3, I.lo, 1, I.joined, eps, c->normal_mode != kCutNormalsNone, a);
      poly = a;
    } else {
      m = PlanarCut_clip_polygon(v, 3, I.lo, 1, I.joined, eps, c->normal_mode != kCutNormalsNone, a);
      // The upper bound clips what the lower one left. If that was already fewer than three
      // corners, bb stays unwritten, and the test on m below skips it.
      if (m >= 3) m = PlanarCut_clip_polygon(a, m, I.hi, 0, 0, eps, c->normal_mode != kCutNormalsNone, bb);
      poly = bb;
    }
    if (m < 3) continue;
    int32_t refs[kClipMaxCorners];
    for (uint32_t i = 0; i < m; ++i) {
      if (poly[i].src >= 0) {
        refs[i] = poly[i].src;
        continue;
      }
      // Each cut corner gets a point of its own, even if another interval or triangle made the
      // same one. Such copies carry equal tags and are merged when the mesh is assembled.
      const uint64_t q = b->new_point_count++;
      std::memcpy(b->new_positions + 3 * q, poly[i].p, 3 * sizeof(float));
      b->new_tags[q] = poly[i].tag;
      if (point_normals) std::memcpy(b->new_normals + 3 * q, poly[i].n, 3 * sizeof(float));
      refs[i] = static_cast<int32_t>(c->base + q);
    }
    // A corner the clip lists twice (a bound through a vertex) closes no gap.
    for (uint32_t i = 2; i < m; ++i) {
      // The fan starts at corner 0: five corners give (0, 1, 2), (0, 2, 3), (0, 3, 4). Corners are
      // compared by index, so two new points at one position still count as different here.
      if (refs[0] == refs[i - 1] || refs[i - 1] == refs[i] || refs[0] == refs[i]) continue;
      const int32_t r[3] = {refs[0], refs[i - 1], refs[i]};
      emit(&poly[0], &poly[i - 1], &poly[i], r, k);
    }
  }
  return 1;
}

// Clips the input triangles first .. end - 1 into the participant's buffer and records them as one
// chunk for the merge. A chunk stopped by failure or by the limit is not recorded, though its
// partial output stays in the buffer; such a run is marked by `failed` or `over_limit`.
void PlanarCut_clip_body(void* context, uint32_t participant, uint64_t first, uint64_t end) {
  auto* c = static_cast<const ClipContext*>(context);
  const uint32_t slot = participant < c->buffer_count ? participant : 0;
  ClipBuffer* b = &c->buffers[slot];
  if (b->failed) return;
  // The buffer may hold earlier chunks, so this chunk's output is measured from these counts.
  const uint64_t out0 = b->triangle_count, pts0 = b->new_point_count;
  // A triangle has three corners: a corner limit of 10 allows 3 triangles.
  const uint64_t tri_limit = c->corner_limit / 3;
  for (uint64_t t = first; t < end; ++t) {
    if (c->over_limit->load(std::memory_order_relaxed)) return;
    if (!PlanarCut_clip_triangle(c, t, b)) {
      b->failed = 1;
      return;
    }
    // Lower bounds of the true totals: this chunk's own output plus what
    // other chunks have committed, so a stop never refuses a result that fits.
    const uint64_t tris = b->triangle_count - out0 + c->committed_triangles->load(std::memory_order_relaxed);
    const uint64_t pts = b->new_point_count - pts0 + c->committed_points->load(std::memory_order_relaxed);
    if (tris > tri_limit || c->point_count + pts > c->corner_limit) {
      c->over_limit->store(1, std::memory_order_relaxed);
      return;
    }
  }
  if (!Heap_reserve_doubling(&b->chunks, &b->chunk_capacity, b->chunk_count + 1)) {
    b->failed = 1;
    return;
  }
  b->chunks[b->chunk_count++] = ClipChunk{first, out0, b->triangle_count - out0, pts0, b->new_point_count - pts0,
                                          static_cast<int32_t>(slot)};
  // Committed only once the chunk is finished. The check in the loop adds the chunk's own output
  // to these totals, so committing earlier would count it twice. Relaxed order is enough because
  // the counters publish no other data.
  c->committed_triangles->fetch_add(b->triangle_count - out0, std::memory_order_relaxed);
  c->committed_points->fetch_add(b->new_point_count - pts0, std::memory_order_relaxed);
}

}  // namespace brim
