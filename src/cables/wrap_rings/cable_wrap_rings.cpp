// Collecting the rings of existing wrap strands and testing points
// against them.
#include "cables/wrap_rings/cable_wrap_rings.h"

#include <cmath>
#include <cstring>

#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Cuts wrap strands into rings and answers whether a point lies inside one. Collecting derives a
// centre, radius, axis and half-width for each ring, then enters the ring in a spatial hash under
// the cells its bounding box touches. A query looks up the one bucket of its point and runs the
// exact test on the rings listed there, so both sides must share the cell and bucket formulas.
// Rings refer to their points by index, so queries need curves with the same point order as those
// collected.
constexpr int64_t kWrapStrandFlag = 32;
constexpr float kMinRingCell = 0.05f;
// Keeps the half-width above zero for a ring without neighbours and lets the slabs of adjacent
// rings overlap slightly.
constexpr float kRingHalfWidthPad = 0.0001f;
// Cell numbers of the ring hash stay in 32 bits.
constexpr double kRingCellLimit = 1073741824.0;  // 2^30
constexpr uint64_t kRingScanChunk = 65536;
constexpr uint64_t kRingCurveGrain = 16;

// Floor, not truncation, keeps cells equally wide around zero: with inv = 20, -0.03 falls in cell
// -1 and 0.03 in cell 0.
int32_t ring_cell(float v, float inv) {
  // The product is rounded to float first, as the cells are defined.
  double c = std::floor(double(v * inv));
  // The negated comparison also catches NaN, which goes to cell 0; converting NaN or an
  // out-of-range value to int32_t would be undefined.
  if (!(c >= -kRingCellLimit)) c = c != c ? 0.0 : -kRingCellLimit;
  if (c > kRingCellLimit) c = kRingCellLimit;
  return int32_t(c);
}

template <class T>
bool grow(T** p, uint64_t capacity) {
  T* n = static_cast<T*>(Heap_realloc(*p, capacity * sizeof(T)));
  if (!n) return false;
  *p = n;
  return true;
}

// Capacity doubles from 64, so a need of 200 gives 256. It is raised only after all the arrays
// have grown, so a failure partway leaves a capacity that each of them still covers.
bool reserve(CableWrapRings* r, uint32_t need) {
  if (need <= r->capacity) return true;
  uint64_t cap = r->capacity ? r->capacity : 64;
  while (cap < need) cap *= 2;
  if (cap > 0xffffffffull) return false;
  const uint32_t c = uint32_t(cap);
  if (!grow(&r->first, c) || !grow(&r->points, c) || !grow(&r->radius, c) || !grow(&r->half_width, c) ||
      !grow(&r->flag, c))
    return false;
  if (!grow(&r->centre, 3ull * c) || !grow(&r->axis, 3ull * c)) return false;
  r->capacity = c;
  return true;
}

}  // namespace

int32_t CableWrapRings_cell(float v, float inv) { return ring_cell(v, inv); }

// The products wrap in unsigned arithmetic, and mask must be a power of two minus one. Different
// cells can share a bucket, so a hit here is only a candidate for the exact test.
uint32_t CableWrapRings_bucket(int32_t x, int32_t y, int32_t z, uint32_t mask) {
  return ((uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(z) * 83492791u)) & mask;
}

void CableWrap_rings_free(CableWrapRings* r) {
  if (!r) return;
  Heap_free(r->first);
  Heap_free(r->points);
  Heap_free(r->centre);
  Heap_free(r->axis);
  Heap_free(r->radius);
  Heap_free(r->half_width);
  Heap_free(r->flag);
  Heap_free(r->bucket_starts);
  Heap_free(r->entries);
  // The zeroed struct is a valid empty set, for which CableWrapRings_contains returns false.
  memset(r, 0, sizeof(*r));
}

// Returns 1 also when there is nothing to collect, such as missing flags or no usable cable_ring
// attribute. 0 means a null `r`, too many rings or a failed allocation, after which `r` may own
// some arrays that CableWrap_rings_free releases.
int CableWrap_rings_collect(CableWrapRings* r, const Curves* c, const int64_t* flags) {
  if (!r) return 0;
  // Old pointers are overwritten, not freed, so a struct that already holds rings must be freed
  // before it is passed in.
  memset(r, 0, sizeof(*r));
  if (!c || !flags) return 1;
  const uint64_t curves = Curves_curve_count(c);
  const AttributeEntry* e = Curves_find_attribute(c, "cable_ring", kCurvesDomainCurve);
  if (!e || e->type != kAttributeInt64 || e->count < curves || (curves && !e->data)) return 1;
  const int64_t* ring = static_cast<const int64_t*>(e->data);
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  // Rings per curve (whole runs of cable_ring points), their firsts by a
  // scan, then each curve fills its own rings on the pool.
  uint64_t* firsts = static_cast<uint64_t*>(Heap_alloc((curves + 1) * sizeof(uint64_t)));
  if (!firsts) return 0;
  for (uint64_t i = 0; i < curves; ++i) {
    const int64_t per = ring[i];
    // Division drops an incomplete last run: 100 points at 8 per ring give 12 rings, and the last
    // 4 points belong to none.
    firsts[i] = per <= 2 || !(flags[i] & kWrapStrandFlag)
                    ? 0
                    : uint64_t(c->offsets.data[i + 1] - c->offsets.data[i]) / uint64_t(per);
  }
  // Counts of 3, 0, 2 become the starts 0, 3, 3 with a total of 5. The difference between
  // neighbouring starts gives each curve's count back inside the parallel loop.
  const uint64_t total = Parallel_exclusive_scan(firsts, curves, kRingScanChunk);
  if (total >= 0xffffffffull || !reserve(r, uint32_t(total))) {
    Heap_free(firsts);
    return 0;
  }
  r->count = uint32_t(total);
  // Each curve writes only to its own range of ring slots, so the workers need no locks.
  Parallel_for(0, curves, kRingCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t made0 = uint32_t(firsts[i]);
      const uint32_t n = uint32_t((i + 1 < curves ? firsts[i + 1] : total) - firsts[i]);
      if (!n) continue;
      const uint64_t begin = uint64_t(c->offsets.data[i]);
      const uint64_t k = uint64_t(ring[i]);
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t at = made0 + j;
        const uint64_t f = begin + uint64_t(j) * k;
        double sx = 0, sy = 0, sz = 0;
        for (uint64_t p = f; p < f + k; ++p) sx += x[p], sy += y[p], sz += z[p];
        const float cx = float(sx / double(k)), cy = float(sy / double(k)), cz = float(sz / double(k));
        float rad = 0.0f;
        for (uint64_t p = f; p < f + k; ++p) {
          const float dx = x[p] - cx, dy = y[p] - cy, dz = z[p] - cz;
          const float pr = p < c->radius.count ? c->radius.data[p] : 0.01f;
          // Adding the point's own radius makes the ring's radius reach the strand's outer
          // surface, not just its centre line.
          const float d = std::sqrt(dx * dx + dy * dy + dz * dz) + pr;
          if (d > rad) rad = d;
        }
        r->first[at] = uint32_t(f);
        r->points[at] = uint32_t(k);
        r->centre[3 * at] = cx, r->centre[3 * at + 1] = cy, r->centre[3 * at + 2] = cz;
        r->radius[at] = rad;
      }
      // A second loop is needed because an axis uses the centre of the next ring, which must
      // already be written.
      for (uint32_t j = 0; j < n; ++j) {
        // Inner rings span both neighbours, end rings only one: of three rings, the first uses 0
        // and 1, the middle 0 and 2, the last 1 and 2.
        const uint32_t a = made0 + (j ? j - 1 : 0), b = made0 + (j + 1 < n ? j + 1 : j);
        const float v[3] = {r->centre[3 * b] - r->centre[3 * a], r->centre[3 * b + 1] - r->centre[3 * a + 1],
                            r->centre[3 * b + 2] - r->centre[3 * a + 2]};
        const float l2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        const float l = std::sqrt(l2);
        float* axis = r->axis + 3 * uint64_t(made0 + j);
        // A lone ring, or neighbours with the same centre, gives no direction, so the axis falls
        // back to +z.
        if (l2 > 1e-20f)
          axis[0] = v[0] / l, axis[1] = v[1] / l, axis[2] = v[2] / l;
        else
          axis[0] = 0.0f, axis[1] = 0.0f, axis[2] = 1.0f;
        const float steps = float(b - a) > 0.0f ? float(b - a) : 1.0f;
        // Half the mean spacing: with centres 0.02 apart a middle ring has l = 0.04 over 2 steps,
        // which gives 0.0101.
        r->half_width[made0 + j] = l / steps * 0.5f + kRingHalfWidthPad;
        r->flag[made0 + j] = n > kCableWrapSleeveRings ? 1 : 0;
      }
    }
  });
  Heap_free(firsts);
  if (!r->count) return 1;

  // The cell is at least as large as the largest ring's half extent, which limits a ring's box to
  // about three cells along each axis.
  float cell = kMinRingCell;
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->half_width[i] + r->radius[i] > cell) cell = r->half_width[i] + r->radius[i];
  r->inv_cell = 1.0f / cell;
  // At least eight buckets per ring, rounded up to a power of two for the mask: 100 rings get
  // 1024.
  uint64_t table = 1;
  while (table < 8ull * r->count) table <<= 1;
  r->mask = uint32_t(table - 1);
  r->bucket_starts = static_cast<uint32_t*>(Heap_calloc(table + 1, sizeof(uint32_t)));
  if (!r->bucket_starts) return 0;
  // Count per bucket one place on, turn into starts, then write.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < r->count; ++i) {
      const float g = r->half_width[i] + r->radius[i];
      const float* ce = r->centre + 3 * uint64_t(i);
      int32_t lo[3], hi[3];
      // Both passes must visit exactly the same cells, or the writes would not match the counts. A
      // ring can enter one bucket twice when two of its cells collide, which costs only a repeated
      // test.
      for (int a = 0; a < 3; ++a) lo[a] = ring_cell(ce[a] - g, r->inv_cell), hi[a] = ring_cell(ce[a] + g, r->inv_cell);
      for (int64_t cx = lo[0]; cx <= hi[0]; ++cx)
        for (int64_t cy = lo[1]; cy <= hi[1]; ++cy)
          for (int64_t cz = lo[2]; cz <= hi[2]; ++cz) {
            const uint32_t b = CableWrapRings_bucket(int32_t(cx), int32_t(cy), int32_t(cz), r->mask);
            if (pass == 0)
              ++r->bucket_starts[b + 1];
            else
              r->entries[r->bucket_starts[b]++] = i;
          }
    }
    if (pass == 0) {
      // Counts of 2, 0, 3 held at places 1 to 3 become the starts 0, 2, 2, 5, the last being the
      // total number of entries.
      for (uint64_t b = 0; b < table; ++b) r->bucket_starts[b + 1] += r->bucket_starts[b];
      r->entries = static_cast<uint32_t*>(Heap_alloc((r->bucket_starts[table] ? r->bucket_starts[table] : 1) * sizeof(uint32_t)));
      if (!r->entries) return 0;
    }
  }
  // The write pass moved every start to the next bucket's.
  for (uint64_t b = table; b > 0; --b) r->bucket_starts[b] = r->bucket_starts[b - 1];
  r->bucket_starts[0] = 0;
  return 1;
}

bool CableWrapRings_contains_one(const CableWrapRings* r, const Curves* c, const float q[3], uint32_t i) {
  const float* ce = r->centre + 3 * uint64_t(i);
  const float* n = r->axis + 3 * uint64_t(i);
  const float d[3] = {q[0] - ce[0], q[1] - ce[1], q[2] - ce[2]};
  const float e = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  if (std::fabs(e) > r->half_width[i]) return false;
  const float rho = r->radius[i];
  // Since e is the part of d along the unit axis, this compares the distance across the axis with
  // rho without a square root.
  if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > rho * rho + e * e) return false;
  // The helper is x unless the axis leans strongly along x, then y. It is thus never parallel to
  // the axis, and the cross product gives a usable u.
  const float h[3] = {std::fabs(n[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(n[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
  float u[3] = {n[1] * h[2] - n[2] * h[1], n[2] * h[0] - n[0] * h[2], n[0] * h[1] - n[1] * h[0]};
  const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (ul > 0.0f) u[0] /= ul, u[1] /= ul, u[2] /= ul;
  const float w[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
  const uint32_t k = r->points[i];
  if (!k) return false;
  const float du = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  const float dw = d[0] * w[0] + d[1] * w[1] + d[2] * w[2];
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  // Ring points are flattened along the axis, so a ring need not be planar for the polygon test.
  auto coords = [&](uint32_t p, float* pu, float* pw) {
    const float o[3] = {x[p] - ce[0], y[p] - ce[1], z[p] - ce[2]};
    *pu = o[0] * u[0] + o[1] * u[1] + o[2] * u[2];
    *pw = o[0] * w[0] + o[1] * w[1] + o[2] * w[2];
  };
  bool inside = false;
  const uint32_t f = r->first[i];
  for (uint32_t a = 0; a < k; ++a) {
    float j0, k0, j1, k1;
    coords(f + a, &j0, &k0);
    // The modulo joins the last point to the first and closes the ring.
    coords(f + (a + 1) % k, &j1, &k1);
    if ((dw < k0) != (dw < k1)) {
      const float guard = k0 <= k1 ? 1e-30f : -1e-30f;
      if (du < j0 + (j1 - j0) * (dw - k0) / ((k1 - k0) + guard)) inside = !inside;
    }
  }
  return inside;
}

// Without a hash table each ring is tested in turn. With one, a ring that holds q is found through
// q's own cell, since its box was entered in the cells it touches.
bool CableWrapRings_contains(const CableWrapRings* r, const Curves* c, const float q[3]) {
  if (!r || !r->count) return false;
  if (!r->bucket_starts) {
    for (uint32_t i = 0; i < r->count; ++i)
      if (CableWrapRings_contains_one(r, c, q, i)) return true;
    return false;
  }
  const uint32_t b = CableWrapRings_bucket(ring_cell(q[0], r->inv_cell), ring_cell(q[1], r->inv_cell),
                                           ring_cell(q[2], r->inv_cell), r->mask);
  for (uint32_t e = r->bucket_starts[b]; e < r->bucket_starts[b + 1]; ++e)
    if (CableWrapRings_contains_one(r, c, q, r->entries[e])) return true;
  return false;
}

}  // namespace brim
