// New end points beyond the ends of open curves.
#include <algorithm>
#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/edit/curve_edit.h"
#include "curves/expand/curve_expand.h"

namespace brim {

namespace {

constexpr float kNoDistance = 1e-7f;
// Compared with squared lengths, so it stands for a length of 1e-7.
constexpr float kUsable2 = 1e-14f;

// Direction out of the curve at point e, whose neighbours inward are e1
// and e2 (e2 only used when the curve has a third point).
Vec3 EndDirection(const Curves* c, uint64_t e, uint64_t e1, uint64_t e2, bool third, float blend) {
  const Vec3 p = VectorArray_get(&c->positions, e);
  const Vec3 d1 = Vec3_normalize(Vec3_sub(p, VectorArray_get(&c->positions, e1)));
  if (!third || blend <= 0) return d1;
  const Vec3 d2 = Vec3_normalize(Vec3_sub(p, VectorArray_get(&c->positions, e2)));
  if (Vec3_length_sq(d2) <= kUsable2) return d1;
  // A blend of 0 follows the last segment and 1 the line from e2 to the end. With d1 = (1, 0, 0),
  // d2 = (0.707, 0.707, 0) and blend 0.5, the result is about (0.924, 0.383, 0).
  return Vec3_normalize(Vec3_add(d1, Vec3_scale(Vec3_sub(d2, d1), blend)));
}

}  // namespace

void Curves_expand(const Curves* source, float distance, float blend, uint32_t ends, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  // Written as a negated test so that a NaN distance also ends in a plain copy. A negative
  // distance passes and puts the new point on the inward side.
  if (!(std::fabs(distance) > kNoDistance)) {
    Curves_copy(source, out);
    return;
  }
  // NaN is tested first because clamp would hand it through.
  blend = std::isnan(blend) ? 0.0f : std::clamp(blend, 0.0f, 1.0f);
  ends = std::min(ends, 2u);
  const bool at_start = ends == 0 || ends == 2, at_end = ends == 1 || ends == 2;
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  // Where each result point and curve comes from, for the attributes.
  IntArray point_src, curve_src;
  PodArray_init(AsPod(&point_src));
  PodArray_init(AsPod(&curve_src));
  const uint64_t curves = Curves_curve_count(source);
  bool ok = true;
  // Adds one point beyond end point e. Coinciding points give no direction, so nothing is added
  // and that is no failure. The new point takes its channels and attributes from e but logs as
  // kind 0, so it does not inherit e's id. Three points extended at both ends give point_src {0,
  // 0, 1, 2, 2}.
  auto push_new = [&](uint64_t e, Vec3 dir) {
    if (Vec3_length_sq(dir) <= kUsable2) return true;
    const Vec3 p = Vec3_add(VectorArray_get(&source->positions, e), Vec3_scale(dir, distance));
    return Curves_push_point_at(out, source, e, p) && IntArray_push(&point_src, int32_t(e)) &&
           (ProvenanceLog_push(&log, {0, kProvenanceNone, kProvenanceNone, kProvenanceNone, 0.0f}), true);
  };
  for (uint64_t c = 0; c < curves && ok; ++c) {
    uint64_t first = 0, end = 0;
    Curves_point_range(source, c, &first, &end);
    const uint64_t k = end - first;
    const bool open = k >= 2 && !Curves_is_closed(source, c);
    // For a two-point curve first + 2 lies outside the curve; k > 2 is what keeps it from being
    // read.
    if (open && at_start) ok = push_new(first, EndDirection(source, first, first + 1, first + 2, k > 2, blend));
    for (uint64_t i = first; i < end && ok; ++i) {
      ok = Curves_push_point_copy(out, source, i) && IntArray_push(&point_src, int32_t(i));
      ProvenanceLog_push(&log, {1, uint32_t(i), uint32_t(i), kProvenanceNone, 0.0f});
    }
    if (ok && open && at_end) ok = push_new(end - 1, EndDirection(source, end - 1, end - 2, end - 3, k > 2, blend));
    // The limit is tested before the count is narrowed to int32. Each source curve yields one
    // result curve, even an empty one, so curve indices stay the same.
    ok = ok && Curves_point_count(out) <= kCurvesMaxPoints &&
         IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out))) &&
         IntArray_push(&out->closed, k ? (Curves_is_closed(source, c) ? 1 : 0) : 0) && IntArray_push(&curve_src, int32_t(c));
  }
  // Only attributes are carried here: the variant that also sets ids would read point_src and give
  // an added point the id of its end point.
  if (ok)
    Curves_carry_attributes(out, source, reinterpret_cast<const uint32_t*>(point_src.data),
                            reinterpret_cast<const uint32_t*>(curve_src.data));
  PodArray_free(AsPod(&point_src));
  PodArray_free(AsPod(&curve_src));
  if (!ok) {
    ProvenanceLog_free(&log);
    Curves_clear(out);
    return;
  }
  // If the ids cannot be made they are dropped altogether, and the expanded curves are still
  // returned.
  if (log.active && !Curves_ids_from_provenance(&log, out)) {
    PodArray_free(AsPod(&out->point_ids));
    out->next_point_id = 0;
  }
  ProvenanceLog_free(&log);
  Curves_sync_attributes(out);
}

}  // namespace brim
