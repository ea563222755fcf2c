// The segment front end: boxes of curve segments (end points widened by
// the segment's radius), then the build.
#include <algorithm>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

// Builds a tree over curve segments from parallel arrays of end point numbers, radii and curve
// ids. The entry point takes over the arrays it is given: each is moved into the tree or freed on
// every path, so the caller's handles must not be used as data afterwards. It then fills the nine
// per-primitive arrays on the pool and passes control to the shared node build, which reads them.
void FreeInputs(IntArray* starts, IntArray* ends, FloatArray* radii, IntArray* curve_ids) {
  if (starts) PodArray_free(AsPod(starts));
  if (ends) PodArray_free(AsPod(ends));
  if (radii) PodArray_free(AsPod(radii));
  if (curve_ids) PodArray_free(AsPod(curve_ids));
}

// Moves src into dst (whose storage is freed first) and leaves src empty.
template <typename Array>
void MoveInto(Array* dst, Array* src) {
  // The struct copy below overwrites only the handle, so the old storage would leak without this
  // free. Emptying src afterwards leaves a single owner.
  PodArray_free(AsPod(dst));
  *dst = *src;
  *src = Array{};
}

}  // namespace

void Bvh_build_segments(Bvh* tree, const Curves* curves, IntArray* starts, IntArray* ends, FloatArray* radii,
                        IntArray* curve_ids, const BvhBuildOptions* options) {
  if (!tree || !curves || !starts || !ends || starts->count != ends->count) {
    FreeInputs(starts, ends, radii, curve_ids);
    return;
  }
  Bvh_clear(tree);
  tree->kind = kBvhSegments;
  tree->curves = curves;
  MoveInto(&tree->segment_start, starts);
  MoveInto(&tree->segment_end, ends);
  const uint64_t n = tree->segment_start.count;
  if (n == 0 || n > 0x7FFFFFFFull) {
    // Starts and ends already belong to the tree here, so only the two optional arrays are left to
    // free.
    FreeInputs(nullptr, nullptr, radii, curve_ids);
    return;
  }
  if (radii && radii->count == n) {
    MoveInto(&tree->segment_radius, radii);
  } else {
    // A radius array of the wrong length is dropped as a whole, and all segments then get radius
    // 0.
    FreeInputs(nullptr, nullptr, radii, nullptr);
    if (!FloatArray_zeros(&tree->segment_radius, n)) {
      // The curve ids have not been moved yet, so this exit must still free them.
      FreeInputs(nullptr, nullptr, nullptr, curve_ids);
      return;
    }
  }
  if (curve_ids && curve_ids->count == n) {
    MoveInto(&tree->segment_curve, curve_ids);
  } else {
    FreeInputs(nullptr, nullptr, nullptr, curve_ids);
    if (!IntArray_zeros(&tree->segment_curve, n)) return;
  }
  FloatArray* prim[] = {&tree->prim_min_x,    &tree->prim_min_y,    &tree->prim_min_z,
                        &tree->prim_max_x,    &tree->prim_max_y,    &tree->prim_max_z,
                        &tree->prim_centre_x, &tree->prim_centre_y, &tree->prim_centre_z};
  for (FloatArray* a : prim) {
    if (!PodArray_resize(AsPod(a), n)) return;
  }
  // The curve set starts with its positions (see Curves in bvh.h).
  const VectorArray* positions = reinterpret_cast<const VectorArray*>(curves);
  const float* x = positions->x.data;
  const float* y = positions->y.data;
  const float* z = positions->z.data;
  Bvh* t = tree;
  Parallel_for(0, n, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) {
    FloatArray* lo_arr[3] = {&t->prim_min_x, &t->prim_min_y, &t->prim_min_z};
    FloatArray* hi_arr[3] = {&t->prim_max_x, &t->prim_max_y, &t->prim_max_z};
    FloatArray* mid_arr[3] = {&t->prim_centre_x, &t->prim_centre_y, &t->prim_centre_z};
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t a = static_cast<uint32_t>(t->segment_start.data[i]);
      const uint32_t b = static_cast<uint32_t>(t->segment_end.data[i]);
      // The argument order matters: std::max returns its first argument when the comparison fails,
      // so a NaN radius becomes 0, as a negative one does.
      const float r = std::max(0.0f, t->segment_radius.data[i]);
      const float pa[3] = {x[a], y[a], z[a]};
      const float pb[3] = {x[b], y[b], z[b]};
      for (int k = 0; k < 3; ++k) {
        lo_arr[k]->data[i] = std::min(pa[k], pb[k]) - r;
        hi_arr[k]->data[i] = std::max(pa[k], pb[k]) + r;
        // The radius cancels out of the centre: ends at 1 and 4 with radius 0.5 give the box 0.5
        // to 4.5 and the centre 2.5.
        mid_arr[k]->data[i] = (pa[k] + pb[k]) * 0.5f;
      }
    }
  });
  Bvh_build_nodes(tree, static_cast<uint32_t>(n), options, nullptr, nullptr);
}

}  // namespace brim
