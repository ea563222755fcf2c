// Slice_run and the one-plane slice.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cut/helpers/cut_helpers.h"
#include "cut/plane_cut/plane_cut.h"
#include "cut/prefill/cut_prefill.h"
#include "cut/slice/slice.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Slice_run fills in missing options, may swap the input for a prefilled copy when capping is on,
// and hands it to the multi-plane or the one-plane slice. Slice_one_plane turns the relative
// position into a plane offset by projecting the points onto the unit normal, then leaves the
// cutting to PlaneCut_run. Both write into out, which must be a different record from in because
// it is initialised before in is read.
constexpr float kSnapFraction = 1e-6f;
constexpr float kMinSnap = 1e-12f;

}  // namespace

Geometry* Slice_run(Geometry* out, const Geometry* in, const SliceOptions* options) {
  SliceOptions defaults;
  const SliceOptions* o = options ? options : SliceOptions_init(&defaults);
  // The prefill, the cap rebuild and the cap patches each fall back to a
  // plainer result when a step fails, also when it only lacked memory; a
  // refusal anywhere gives the empty mesh instead.
  HeapRefusalWatch watch;
  Geometry filled;
  Geometry_init(&filled);
  const Geometry* source = in;
  if (o->cap && in) {
    // A cap_detail below 0 defers to triangulate, so with triangulate 0 the prefill gets mode 0,
    // the polygon mode.
    const int32_t fill_mode = (o->cap_detail < 0 && o->triangulate == 0) ? 0 : o->cap_detail;
    if (Cut_prefill(in, fill_mode, &filled)) source = &filled;
  }
  if (o->multi_plane == 1) {
    Slice_multi_plane(out, source, o);
  } else {
    Slice_one_plane(out, source, o);
  }
  // source may point at filled, so it is freed only once the slice has returned.
  Geometry_free(&filled);
  if (watch.refused()) {
    Geometry_free(out);
    Geometry_init(out);
  }
  return out;
}

Geometry* Slice_one_plane(Geometry* out, const Geometry* in, const SliceOptions* options) {
  SliceOptions defaults;
  const SliceOptions* o = options ? options : SliceOptions_init(&defaults);
  float t = std::isfinite(o->position) ? o->position : 0.5f;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const bool profile = std::getenv("BRIM_SLICE_PROFILE") != nullptr;
  const double t0 = profile ? Cut_clock_ms() : 0.0;
  Geometry_init(out);
  if (!in || Geometry_face_count(in) == 0 || Geometry_point_count(in) == 0) return out;
  const Vec3 n = Slice_unit_normal(o->normal);
  float snap = (o->plane_epsilon > 0 && std::isfinite(o->plane_epsilon)) ? o->plane_epsilon
                                                                         : kSnapFraction * Cut_extent(in);
  // The negated test also catches a NaN extent, which a plain less-than would let through.
  if (!(snap >= kMinSnap)) snap = kMinSnap;
  const uint64_t points = Geometry_point_count(in);
  float lo = 0, hi = 0;
  for (uint64_t i = 0; i < points; ++i) {
    const float d = Vec3_dot(n, VectorArray_get(&in->positions, i));
    if (i == 0 || d < lo) lo = d;
    if (i == 0 || d > hi) hi = d;
  }
  // At t = 0 with the negative side kept, or t = 1 with the positive side kept, no volume remains.
  // A mesh no thicker than snap still goes to the cut.
  if (hi - lo > snap && ((t <= 0 && !o->keep_positive) || (t >= 1 && o->keep_positive))) {
    Slice_write_empty_selections(out);
    return out;
  }
  // With lo = -2, hi = 6 and t = 0.25 the offset is 0.
  const float offset = lo + (hi - lo) * t;
  // The kept side is n . p - d <= 0, so keeping the positive side negates both normal and offset:
  // x >= 3 becomes -x <= -3.
  const CutPlane plane = o->keep_positive ? CutPlane{{-n.x, -n.y, -n.z}, -offset} : CutPlane{{n.x, n.y, n.z}, offset};
  Geometry_free(out);  // PlaneCut_run starts it afresh
  PlaneCut_run(out, in, &plane, snap, o, nullptr, nullptr, 0, 0);
  if (profile) {
    std::fprintf(stderr, "slice indexed ms: total=%.3f faces_in=%zu faces_out=%zu\n", Cut_clock_ms() - t0,
                 static_cast<size_t>(Geometry_face_count(in)), static_cast<size_t>(Geometry_face_count(out)));
  }
  return out;
}

}  // namespace brim
