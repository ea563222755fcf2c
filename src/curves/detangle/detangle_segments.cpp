// The segment set of a curve set, and the shape stage that pulls lengths,
// bends and free curves' centroids back towards the input between pushes.
#include <cmath>
#include <cstring>

#include "curves/detangle/detangle_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// A closing point this close to the first one repeats it (callback mode).
constexpr float kRepeatedPointSq = 1e-16f;
// Segment count from which the set is filled on the pool, and its curves
// per chunk there.
constexpr uint64_t kPooledFrom = 4096;
constexpr uint64_t kCurveGrain = 32;

// Points past the end of the radius array count as radius zero, so a curve set without radii still
// builds.
float RadiusAt(const Curves* c, uint64_t p) { return p < c->radius.count ? c->radius.data[p] : 0.0f; }

float Distance(const Curves* c, uint64_t a, uint64_t b) {
  const float dx = c->positions.x.data[b] - c->positions.x.data[a];
  const float dy = c->positions.y.data[b] - c->positions.y.data[a];
  const float dz = c->positions.z.data[b] - c->positions.z.data[a];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Points of curve i as the segment set sees them.
uint64_t CurvePoints(const Curves* c, uint64_t i, int32_t callback_mode, int closed, uint64_t* first) {
  const int64_t a = c->offsets.data[i], b = c->offsets.data[i + 1];
  *first = a < 0 ? 0 : static_cast<uint64_t>(a);
  // Empty, reversed or negative ranges give no points; the offsets are checked before the unsigned
  // subtraction could wrap.
  if (b <= a || a < 0) return 0;
  uint64_t n = static_cast<uint64_t>(b - a);
  // A range running past the position array is cut to the points that exist, so later reads stay
  // in bounds.
  if (*first + n > c->positions.count) n = *first < c->positions.count ? c->positions.count - *first : 0;
  // A closed curve stored as five points with the last equal to the first counts as four, which
  // gives four segments instead of five with one of no length.
  if (callback_mode && closed && n > 2) {
    const uint64_t f = *first, l = f + n - 1;
    const float dx = c->positions.x.data[l] - c->positions.x.data[f];
    const float dy = c->positions.y.data[l] - c->positions.y.data[f];
    const float dz = c->positions.z.data[l] - c->positions.z.data[f];
    if (dx * dx + dy * dy + dz * dz <= kRepeatedPointSq) --n;
  }
  return n;
}

}  // namespace

// The final clear also resets the counts, so a freed record reads as an empty set. The failed
// exits of the build rely on this being usable on a partly filled record.
void DetangleSegments_free(DetangleSegments* s) {
  if (!s) return;
  Heap_free(s->segments);
  Heap_free(s->bends);
  Heap_free(s->curve_first_segment);
  Heap_free(s->curve_first_bend);
  Heap_free(s->closed);
  std::memset(s, 0, sizeof *s);
}

// Counts first, then allocates, then fills. Returns 0 on a failed allocation or when the counts
// don't fit 32 bits, and 1 with a segment count of zero when no curve has two points. The record
// is overwritten unread, so it must own nothing on entry.
int DetangleSegments_build(const Curves* c, int32_t callback_mode, DetangleSegments* s) {
  std::memset(s, 0, sizeof *s);
  const uint64_t curves = c && c->offsets.count > 0 ? c->offsets.count - 1 : 0;
  s->curve_count = curves;
  s->callback_mode = callback_mode;
  // One entry more than there are curves, so that curve i owns the range from entry i up to entry
  // i + 1, the last curve included.
  s->curve_first_segment = static_cast<uint32_t*>(Heap_calloc_array(curves + 1, sizeof(uint32_t)));
  s->curve_first_bend = static_cast<uint32_t*>(Heap_calloc_array(curves + 1, sizeof(uint32_t)));
  s->closed = static_cast<uint8_t*>(Heap_calloc_array(curves ? curves : 1, 1));
  if (!s->curve_first_segment || !s->curve_first_bend || !s->closed) {
    DetangleSegments_free(s);
    return 0;
  }
  uint64_t segments = 0, bends = 0;
  for (uint64_t i = 0; i < curves; ++i) {
    const int closed = Curves_is_closed(c, i) ? 1 : 0;
    uint64_t f;
    const uint64_t n = CurvePoints(c, i, callback_mode, closed, &f);
    s->closed[i] = static_cast<uint8_t>(closed);
    // Closed curves wrap around: four points give four segments and four bends, while an open
    // curve of four gives three and two. The offset loop and the fill below must use the same
    // rule, or curves would write into each other's entries.
    if (n > 1) segments += closed ? n : n - 1;
    if (n > 2) bends += closed ? n : n - 2;
  }
  // The narrowing is harmless when a total is too large, because the next test then discards the
  // whole record.
  s->curve_first_segment[curves] = static_cast<uint32_t>(segments);
  s->curve_first_bend[curves] = static_cast<uint32_t>(bends);
  if (segments == 0 || segments > 0xFFFFFFFFull || bends > 0xFFFFFFFFull) {
    if (segments == 0) return 1;
    DetangleSegments_free(s);
    return 0;
  }
  s->segments = static_cast<DetangleSegment*>(Heap_alloc_array(segments, sizeof(DetangleSegment)));
  s->bends = bends ? static_cast<DetangleBend*>(Heap_alloc_array(bends, sizeof(DetangleBend))) : nullptr;
  if (!s->segments || (bends && !s->bends)) {
    DetangleSegments_free(s);
    return 0;
  }
  // Each curve's first segment and bend pair from the counts, then the
  // curves filled independently (on the pool for large sets): a curve's
  // entries depend on its own points only, and the largest radius is a
  // maximum, so the record is the same on any number of workers.
  {
    uint64_t si = 0, bi = 0;
    for (uint64_t i = 0; i < curves; ++i) {
      uint64_t f;
      const int closed = s->closed[i];
      const uint64_t n = CurvePoints(c, i, callback_mode, closed, &f);
      s->curve_first_segment[i] = static_cast<uint32_t>(si);
      s->curve_first_bend[i] = static_cast<uint32_t>(bi);
      if (n > 1) si += closed ? n : n - 1;
      if (n > 2) bi += closed ? n : n - 2;
    }
  }
  auto fill = [c, s, callback_mode](uint32_t, uint64_t lo, uint64_t hi, float& max_radius) {
    for (uint64_t i = lo; i < hi; ++i) {
      uint64_t f;
      const int closed = s->closed[i];
      const uint64_t n = CurvePoints(c, i, callback_mode, closed, &f);
      uint64_t si = s->curve_first_segment[i], bi = s->curve_first_bend[i];
      if (n > 1) {
        float arc = 0.0f;
        const uint64_t count = closed ? n : n - 1;
        for (uint64_t k = 0; k < count; ++k) {
          // The last segment of a closed curve returns to its first point: with n = 4, k = 3 joins
          // f + 3 to f.
          const uint64_t a = f + k, b = k + 1 < n ? f + k + 1 : f;
          const float len = Distance(c, a, b);
          DetangleSegment& g = s->segments[si++];
          // The stored arc is the length before this segment, so lengths 1, 2 and 3 get arcs 0, 1
          // and 3.
          g = {static_cast<uint32_t>(a),
               static_cast<uint32_t>(b),
               static_cast<uint32_t>(i),
               static_cast<uint32_t>(k),
               len,
               arc,
               RadiusAt(c, a),
               RadiusAt(c, b)};
          arc += len;
          if (g.r0 > max_radius) max_radius = g.r0;
          if (g.r1 > max_radius) max_radius = g.r1;
        }
      }
      if (n > 2) {
        const uint64_t count = closed ? n : n - 2;
        for (uint64_t k = 0; k < count; ++k) {
          // The modulo acts on closed curves only: with n = 4, k = 3 pairs points 3 and 1. On an
          // open curve k + 2 is at most n - 1.
          const uint64_t a = f + k, b = f + (k + 2) % n;
          s->bends[bi++] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), Distance(c, a, b)};
        }
      }
    }
  };
  float max_radius = 0.0f;
  if (segments >= kPooledFrom) {
    max_radius = Parallel_reduce(0, curves, kCurveGrain, 0.0f, fill, [](float& into, const float& from) {
      if (from > into) into = from;
    });
  } else {
    fill(0, 0, curves, max_radius);
  }
  s->segment_count = segments;
  s->bend_count = bends;
  s->max_radius = max_radius;
  return 1;
}

// Moves both points along their joining line, each in proportion to its mobility. At distance 2
// with rest 1, full stiffness and both mobilities 1, e is 0.25 and each point moves 0.5. If one
// mobility is 0, the other point moves the whole 1.
void Detangle_distance_constraint(float* x, float* y, float* z, const float* mobility, uint32_t p, uint32_t q,
                                  float rest, float stiffness) {
  const float dx = x[q] - x[p], dy = y[q] - y[p], dz = z[q] - z[p];
  const float l2 = dx * dx + dy * dy + dz * dz;
  const float wp = mobility[p], wq = mobility[q];
  // Coincident points have no direction to move along, and two pinned points would divide by
  // almost zero.
  if (l2 <= 1e-12f || rest <= 0.0f || wp + wq <= 1e-8f) return;
  const float l = std::sqrt(l2);
  // The extra division by l normalises dx, dy and dz, which are not unit length.
  const float e = (l - rest) * stiffness / (l * (wp + wq));
  x[p] += e * wp * dx;
  y[p] += e * wp * dy;
  z[p] += e * wp * dz;
  x[q] -= e * wq * dx;
  y[q] -= e * wq * dy;
  z[q] -= e * wq * dz;
}

// Corrections are applied in place, so each constraint sees the results of the ones before it and
// the order within a curve affects the result.
void Detangle_shape_pass(const DetangleShapeJob* job, uint32_t, uint64_t first, uint64_t end) {
  const DetangleSegments* s = job->segments;
  float* x = job->working->positions.x.data;
  float* y = job->working->positions.y.data;
  float* z = job->working->positions.z.data;
  const float* w = job->mobility;
  for (uint64_t k = first; k < end; ++k) {
    const uint32_t curve = job->curves ? job->curves[k] : static_cast<uint32_t>(k);
    const uint32_t a = s->curve_first_segment[curve], b = s->curve_first_segment[curve + 1];
    for (uint32_t j = a; j < b; ++j) {
      const DetangleSegment& g = s->segments[j];
      Detangle_distance_constraint(x, y, z, w, g.p0, g.p1, g.length, job->length_stiffness);
    }
    // The backward sweep carries corrections from the curve's end to its start within the same
    // pass. Counting from b down to a and reading j - 1 keeps the unsigned index from wrapping
    // when a is 0.
    for (uint32_t j = b; j > a; --j) {
      const DetangleSegment& g = s->segments[j - 1];
      Detangle_distance_constraint(x, y, z, w, g.p0, g.p1, g.length, job->length_stiffness);
    }
    if (s->bends && job->bend_stiffness > 0.0f) {
      for (uint32_t j = s->curve_first_bend[curve]; j < s->curve_first_bend[curve + 1]; ++j) {
        const DetangleBend& g = s->bends[j];
        Detangle_distance_constraint(x, y, z, w, g.a, g.b, g.rest, job->bend_stiffness);
      }
    }
    if (job->centroid_pull <= 0.0f) continue;
    uint64_t f, e;
    if (!Curves_point_range(job->working, curve, &f, &e) || e <= f) continue;
    bool free_curve = true;
    // One pinned or partly pinned point excludes the curve, since the shift below moves all its
    // points equally and ignores mobility.
    for (uint64_t p = f; p < e && free_curve; ++p) free_curve = w[p] >= 0.9999f;
    if (!free_curve) continue;
    const float* rx = job->rest->positions.x.data;
    const float* ry = job->rest->positions.y.data;
    const float* rz = job->rest->positions.z.data;
    float mx = 0.0f, my = 0.0f, mz = 0.0f;
    for (uint64_t p = f; p < e; ++p) {
      mx += x[p] - rx[p];
      my += y[p] - ry[p];
      mz += z[p] - rz[p];
    }
    const float inv = 1.0f / static_cast<float>(e - f);
    // The shift undoes a share of the mean drift: a drift of 0.5 with a pull of 0.2 moves every
    // point by -0.1. Being uniform, it leaves lengths and bends as the sweeps set them, apart from
    // rounding.
    const float sx = -job->centroid_pull * mx * inv, sy = -job->centroid_pull * my * inv,
                sz = -job->centroid_pull * mz * inv;
    for (uint64_t p = f; p < e; ++p) {
      x[p] += sx;
      y[p] += sy;
      z[p] += sz;
    }
  }
}

}  // namespace brim
