// Results made of whole operands: the shortcuts of both kernel paths.
#include "foundation/geometry/boolean/exact/gbx_emit.h"
#include "foundation/geometry/boolean/frontend/frontend.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"

namespace brim {

namespace {

constexpr int32_t kWholeFirst = static_cast<int32_t>(gbx::kFaceWhole | gbx::kFaceFirstOperand);
constexpr int32_t kWholeLater = static_cast<int32_t>(gbx::kFaceWhole | gbx::kFaceLaterOperand);

// Touching boxes do not count as disjoint: x ranges 0 to 1 and 1 to 2 give no gap, while 0 to 1
// and 1.5 to 2 do.
bool strictly_disjoint(const Geometry* a, const Geometry* b) {
  const Bounds p = Geometry_bounds(a), q = Geometry_bounds(b);
  const float pmin[3] = {p.min.x, p.min.y, p.min.z}, pmax[3] = {p.max.x, p.max.y, p.max.z};
  const float qmin[3] = {q.min.x, q.min.y, q.min.z}, qmax[3] = {q.max.x, q.max.y, q.max.z};
  for (int k = 0; k < 3; ++k)
    if (pmin[k] > qmax[k] || qmin[k] > pmax[k]) return true;
  return false;
}

// Not the opposite of strictly_disjoint: boxes that merely touch fail both tests, and
// Boolean_solid_shortcuts handles that case separately.
bool overlap_with_volume(const Geometry* a, const Geometry* b) {
  const Bounds p = Geometry_bounds(a), q = Geometry_bounds(b);
  const float pmin[3] = {p.min.x, p.min.y, p.min.z}, pmax[3] = {p.max.x, p.max.y, p.max.z};
  const float qmin[3] = {q.min.x, q.min.y, q.min.z}, qmax[3] = {q.max.x, q.max.y, q.max.z};
  for (int k = 0; k < 3; ++k)
    if (!(pmin[k] < qmax[k] && qmin[k] < pmax[k])) return false;
  return true;
}

bool empty_operand(const Geometry* g) { return Geometry_face_count(g) == 0 || Geometry_point_count(g) == 0; }

}  // namespace

// Expects an initialised, empty result. With neither operand retained nothing is copied, and the
// empty mesh is the answer.
int32_t Boolean_trivial_result(BooleanResult* result, const Geometry* a, const Geometry* b,
                               const BooleanOptions* options, int32_t retain_a, int32_t retain_b) {
  Geometry& g = result->geometry;
  if (retain_a) {
    if (!Geometry_copy(a, &g)) return 0;
    if (retain_b) Geometry_append(&g, b);
  } else if (retain_b) {
    if (!Geometry_copy(b, &g)) return 0;
  }
  const uint64_t fa = retain_a ? Geometry_face_count(a) : 0, fb = retain_b ? Geometry_face_count(b) : 0;
  // Also catches an append that did not add all of b's faces, as its outcome is not looked at
  // above.
  if (Geometry_face_count(&g) != fa + fb) return 0;
  if (!options->transfer_attributes) {
    VectorArray_free(&g.uvs);
    VectorArray_free(&g.colors);
    g.has_uvs = g.has_colors = 0;
    PodArray_free(AsPod(&g.corner_flags));
    AttributeTable_free(&g.attributes);
    AttributeTable_init(&g.attributes);
  }
  if (options->face_provenance) {
    const uint64_t F = fa + fb;
    if (!PodArray_set_count(AsPod(&result->face_operand), F) || !PodArray_set_count(AsPod(&result->face_source), F) ||
        !PodArray_set_count(AsPod(&result->face_flags), F))
      return 0;
    for (uint64_t i = 0; i < F; ++i) {
      const bool first = i < fa;
      result->face_operand.data[i] = first ? 0 : 1;
      // Faces of b restart at 0: with 3 faces from a, result face 3 is operand 1, source 0.
      result->face_source.data[i] = static_cast<int32_t>(first ? i : i - fa);
      result->face_flags.data[i] = first ? kWholeFirst : kWholeLater;
    }
  }
  SolidBool_finish_normals(result, options);
  return 1;
}

// Exact path: answers A - A (and A u A, A n A with a solidity cache) and
// disjoint operands from whole operands; false when the kernel must run.
int32_t Boolean_exact_shortcuts(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                                const BooleanOptions* options) {
  const BooleanOptions& o = *options;
  if (Geometry_face_count(a) == 0 || Geometry_face_count(b) == 0 || o.min_face_area > 0.0f) return 0;
  int32_t retain_a, retain_b;
  if (a == b || Boolean_same_content(a, b)) {
    // For equal operands a union or intersection is a itself and a difference is empty. Retaining
    // b too would double every face.
    retain_a = operation != 1;
    retain_b = 0;
  } else if (strictly_disjoint(a, b)) {
    // Across a gap, a union keeps both, a difference keeps a, and an intersection keeps nothing.
    retain_a = operation != 2;
    retain_b = operation == 0;
  } else {
    return 0;
  }
  if (retain_a && !Boolean_operand_solid(a, o.cache_a, &o)) return 0;
  if (retain_b && !Boolean_operand_solid(b, o.cache_b, &o)) return 0;
  // An empty answer would hide an open operand. With repair disabled such input must reach the
  // kernel, whose return of 0 exact_path reports as an error.
  if (!retain_a && !retain_b && !o.repair_open_inputs &&
      !(Boolean_operand_closed(a, o.cache_a) && Boolean_operand_closed(b, o.cache_b)))
    return 0;
  // Failure counts as not answered, so the kernel still gets its turn.
  return Boolean_trivial_result(result, a, b, &o, retain_a, retain_b) == 1 ? 1 : 0;
}

int32_t Boolean_solid_shortcuts(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                                const BooleanOptions* options) {
  int32_t retain_a = 0, retain_b = 0;
  if (a == b || Boolean_same_content(a, b)) {
    retain_a = operation != 1;
  } else if (empty_operand(a) || empty_operand(b)) {
    // An empty operand adds nothing to a union and removes nothing from a; an intersection with it
    // leaves both flags at 0.
    if (operation == 0) {
      retain_a = !empty_operand(a);
      retain_b = !empty_operand(b);
    } else if (operation == 1) {
      retain_a = !empty_operand(a);
    }
  } else if (strictly_disjoint(a, b)) {
    retain_a = operation != 2;
    retain_b = operation == 0;
  } else {
    // Past this line the boxes touch without sharing volume. A union still needs the kernel, but a
    // difference is all of a and an intersection is empty, provided both operands are closed.
    if (operation == 0 || overlap_with_volume(a, b)) return 0;
    if (!Boolean_operand_closed(a, options->cache_a) || !Boolean_operand_closed(b, options->cache_b)) return 0;
    retain_a = operation == 1;
  }
  if (retain_a || retain_b) {
    // Whole operands are copied without an area filter, so a minimum face area sends the work to
    // the kernel.
    if (options->min_face_area > 0.0f) return 0;
    if (retain_a && !Boolean_operand_closed(a, options->cache_a)) return 0;
    if (retain_b && !Boolean_operand_closed(b, options->cache_b)) return 0;
  }
  // The -1 makes solid_path report a failure, where 0 would have started the kernel.
  return Boolean_trivial_result(result, a, b, options, retain_a, retain_b) ? 1 : -1;
}

}  // namespace brim
