// Geometry handles: the normal operations.
#include "api/api_geometry_frame.h"
#include "meshops/normal_ops/normal_ops.h"

using brim::Api_int;

namespace {

// Every normal export edits in place and answers 1 for a live handle.
template <class Op>
int32_t Normals_export(Geometry* g, Op op) {
  // What op does to the normals isn't reported: op returns nothing, and the value handed back is
  // the frame's alone.
  return brim::Api_geometry_in_place(g, op);
}

}  // namespace

// Shares Normals_compute_smooth with Vevuvez_Geometry_soften_normals and passes null where that
// one passes the caller's selection.
int32_t Vevuvez_Geometry_compute_normals(Geometry* g) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_compute_smooth(m, nullptr); });
}

int32_t Vevuvez_Geometry_soften_normals(Geometry* g, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_compute_smooth(m, Api_int(sel)); });
}

// Reset is the soften operation under a second name: it computes smooth normals again and doesn't
// bring back normals the mesh had earlier. A change to soften changes this export too.
int32_t Vevuvez_Geometry_reset_normals(Geometry* g, const IntArray* sel) { return Vevuvez_Geometry_soften_normals(g, sel); }

int32_t Vevuvez_Geometry_harden_normals(Geometry* g, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_harden(m, Api_int(sel)); });
}

int32_t Vevuvez_Geometry_set_normals_angle(Geometry* g, float angle, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_set_angle(m, angle, Api_int(sel)); });
}

int32_t Vevuvez_Geometry_face_weighted_normals(Geometry* g, float area_fraction, float angle, int32_t flip,
                                               const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) {
    // The braces fill the options by position, so area_fraction, angle and flip must keep the
    // order in which FaceWeightedNormalsOptions declares them. flip is passed on as given, without
    // being reduced to 0 or 1.
    const brim::FaceWeightedNormalsOptions o{area_fraction, angle, flip};
    brim::Normals_face_weighted(m, &o, Api_int(sel));
  });
}

int32_t Vevuvez_Geometry_bounded_normals(Geometry* g, int32_t max_points, float offset, float strength,
                                         const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) {
    brim::BoundedNormalsOptions o;
    // Defaults go in first, because the next line may leave the hull limit as it is.
    brim::Normals_bounded_defaults(&o);
    // 0 means "keep the default limit": max_points 0 leaves the value from
    // Normals_bounded_defaults, 32 stores 32, and a negative number is stored as well. offset and
    // strength have no such special value, so a 0 there replaces the default.
    if (max_points != 0) o.hull_vertex_limit = max_points;
    o.inflation = offset;
    o.strength = strength;
    brim::Normals_bounded(m, &o, Api_int(sel));
  });
}

// iterations comes before amount here, but after it in inflate and sharpen. Since int and float
// convert silently, a swapped call still compiles: passing 0.5f and then 3 would give 0 iterations
// with an amount of 3.
int32_t Vevuvez_Geometry_blur_normals(Geometry* g, int32_t iterations, float amount, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_blur(m, iterations, amount, Api_int(sel)); });
}

int32_t Vevuvez_Geometry_inflate_normals(Geometry* g, float amount, int32_t iterations, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_inflate(m, amount, iterations, Api_int(sel)); });
}

int32_t Vevuvez_Geometry_sharpen_normals(Geometry* g, float amount, int32_t iterations, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_sharpen(m, amount, iterations, Api_int(sel)); });
}

int32_t Vevuvez_Geometry_flip_normals(Geometry* g, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_flip(m, Api_int(sel)); });
}

// The direction is passed on as given; it is neither normalised nor tested for zero length here.
int32_t Vevuvez_Geometry_orient_normals(Geometry* g, float x, float y, float z, float strength, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_orient(m, {x, y, z}, strength, Api_int(sel)); });
}

int32_t Vevuvez_Geometry_planar_normals(Geometry* g, float x, float y, float z, float strength, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) { brim::Normals_planar(m, {x, y, z}, strength, Api_int(sel)); });
}

// cx, cy and cz are passed on even when use_bounds_centre is set; which of the two counts is
// settled in Normals_spherify.
int32_t Vevuvez_Geometry_spherify_normals(Geometry* g, float cx, float cy, float cz, int32_t use_bounds_centre,
                                          float strength, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) {
    brim::Normals_spherify(m, {cx, cy, cz}, use_bounds_centre, strength, Api_int(sel));
  });
}

// The a triple goes first and the c triple second. Both are three floats in braces, so take care
// to keep that order when editing the call.
int32_t Vevuvez_Geometry_cylindrify_normals(Geometry* g, float ax, float ay, float az, float cx, float cy, float cz,
                                            int32_t use_bounds_centre, float strength, const IntArray* sel) {
  return Normals_export(g, [&](brim::Geometry* m) {
    brim::Normals_cylindrify(m, {ax, ay, az}, {cx, cy, cz}, use_bounds_centre, strength, Api_int(sel));
  });
}
