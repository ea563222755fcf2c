// The final sweep's verdict on every face, and the order-free key that lets
// duplicates be found whatever corner they start at and whichever way they
// wind.
#include "meshops/repair/repair_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace repair {

// Reduces a face to one walk that does not depend on its first corner or winding: start at the
// smallest point and go towards the smaller neighbour. Face_hash digests that walk, so rotated or
// reversed copies of a face hash alike. Repair_classify_faces gives each face a class in parallel
// and, when asked, hashes the ones worth keeping.
CanonicalOrder Canonical_order(const int32_t* points, uint32_t count) {
  CanonicalOrder o{0, true};
  if (count == 0) return o;
  for (uint32_t i = 1; i < count; ++i)
    if (static_cast<uint32_t>(points[i]) < static_cast<uint32_t>(points[o.start])) o.start = i;
  // Compares both directions step by step until they differ. For 7 3 9 5 the start is 3, with 9
  // ahead and 7 behind, so the walk runs backwards as 3 7 5 9. If no step differs, both directions
  // read the same and forward stands.
  for (uint32_t k = 1; k <= count / 2; ++k) {
    const uint32_t fwd = static_cast<uint32_t>(points[(o.start + k) % count]);
    const uint32_t back = static_cast<uint32_t>(points[(o.start + count - k) % count]);
    if (fwd != back) {
      o.forward = fwd < back;
      break;
    }
  }
  return o;
}

uint64_t Face_hash(const int32_t* points, uint32_t count) {
  uint64_t h = uint64_t{count} ^ 0x14650fb0739d0383ull;
  if (count == 3) {
    // The canonical walk of a triangle without the divisions: from its
    // smallest point towards the smaller of the other two (the first on
    // a tie, as the general walk breaks none).
    const uint32_t p[3] = {static_cast<uint32_t>(points[0]), static_cast<uint32_t>(points[1]),
                           static_cast<uint32_t>(points[2])};
    // For 8 2 5 this picks index 1, and the walk is 2 5 8; the reversed face 5 2 8 gives the same
    // walk.
    const uint32_t s = p[1] < p[0] ? (p[2] < p[1] ? 2 : 1) : (p[2] < p[0] ? 2 : 0);
    const uint32_t next = p[s == 2 ? 0 : s + 1], prev = p[s == 0 ? 2 : s - 1];
    const bool forward = next == prev || next < prev;
    const uint32_t walk[3] = {p[s], forward ? next : prev, forward ? prev : next};
    for (const uint32_t q : walk) h = (h ^ q) * 0x100000001b3ull;
    return SplitMix64_mix(h);
  }
  const CanonicalOrder o = Canonical_order(points, count);
  for (uint32_t i = 0; i < count; ++i) h = (h ^ Canonical_at(points, count, o, i)) * 0x100000001b3ull;
  return SplitMix64_mix(h);
}

}  // namespace repair

// Works out the canonical order afresh on each call, so the cost of one corner grows with the size
// of the face.
uint32_t Repair_canonical_corner(const Geometry* g, uint32_t first, uint32_t count, uint32_t i) {
  const int32_t* points = g->corner_points.data + first;
  return repair::Canonical_at(points, count, repair::Canonical_order(points, count), i);
}

namespace {

uint8_t Classify_triangle(const Geometry* g, const int32_t* cp, float tolerance) {
  const uint64_t np = Geometry_point_count(g);
  const uint32_t a = static_cast<uint32_t>(cp[0]), b = static_cast<uint32_t>(cp[1]), c = static_cast<uint32_t>(cp[2]);
  if (a >= np || b >= np || c >= np) return kRepairFaceInvalid;
  // Tested before finiteness, so a triangle with a repeated point counts as degenerate even if a
  // coordinate is not finite.
  if (a == b || b == c || a == c) return kRepairFaceDegenerate;
  if (!repair::Point_finite(g, a) || !repair::Point_finite(g, b) || !repair::Point_finite(g, c))
    return kRepairFaceInvalid;
  return Repair_triangle_passes(VectorArray_get(&g->positions, a), VectorArray_get(&g->positions, b),
                                VectorArray_get(&g->positions, c), tolerance)
             ? kRepairFaceKeep
             : kRepairFaceDegenerate;
}

}  // namespace

void Repair_classify_faces(const Geometry* g, float tolerance, uint8_t* classes, uint64_t* hashes) {
  const uint64_t nf = Geometry_face_count(g), nc = Geometry_corner_count(g);
  if (nf == 0 || !classes) return;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  Parallel_for(0, nf, 2048, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t start = off[f], end = off[f + 1];
      uint8_t cls;
      // Must come first: with end below start, the unsigned difference in the later tests would
      // wrap to a huge count.
      if (end < start || end > nc) {
        cls = kRepairFaceBadRange;
      } else if (end - start <= 2) {
        cls = kRepairFaceShort;
      } else if (end - start == 3) {
        cls = Classify_triangle(g, g->corner_points.data + start, tolerance);
      } else {
        int invalid = 0;
        // The measure is 0 for unusable points as well as for flat faces, so the flag is what
        // tells the two apart.
        const double m = Repair_face_measure(g, start, end, &invalid);
        cls = invalid ? kRepairFaceInvalid : m > tolerance ? kRepairFaceKeep : kRepairFaceDegenerate;
      }
      classes[f] = cls;
      // The 0 stored for a rejected face is only a filler and can equal a real hash, so read the
      // class before the hash.
      if (hashes) hashes[f] = cls == kRepairFaceKeep ? repair::Face_hash(g->corner_points.data + start, end - start) : 0;
    }
  });
}

}  // namespace brim
