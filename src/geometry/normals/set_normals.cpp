// Setting a mesh's shading: corner flags for the chosen mode, then the
// point normals that go with it.
#include <cmath>

#include "geometry/normals/normals_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Corners per chunk when the flags are filled in parallel.
constexpr uint64_t kFlagGrain = 32768;

void Negate(VectorArray* v) {
  const uint64_t n = VectorArray_length(v);
  for (uint64_t i = 0; i < n; ++i) {
    v->x.data[i] = -v->x.data[i];
    v->y.data[i] = -v->y.data[i];
    v->z.data[i] = -v->z.data[i];
  }
}

// Point normals into the channel, or from scratch via
// MeshOps_vertex_normals when the direct route cannot be had.
void Store_smooth(Geometry* g, uint64_t points, uint64_t faces) {
  if (!MeshOps_vertex_normals_into_channel(g, points, faces)) MeshOps_refresh_vertex_normals(g);
}

}  // namespace

// Sizes the normals channel for n points and marks it present. The values are not computed here:
// after a resize the caller has to write every normal, as MeshOps_set_normals_from_array does.
int MeshOps_ensure_point_normals(Geometry* g, uint64_t n) {
  if (!g || n == 0) return 1;
  if (g->has_normals && VectorArray_length(&g->normals) == n) return 1;
  // Cleared before the resize, so a failed allocation leaves the channel marked absent.
  g->has_normals = 0;
  if (VectorArray_length(&g->normals) != n) {
    VectorArray_free(&g->normals);
    if (!VectorArray_resize(&g->normals, n)) return 0;
  }
  g->has_normals = 1;
  return 1;
}

// Stores point normals from face normals and point-face lists the caller already has, so the
// by-angle mode computes neither twice. Storage of the right length is reused and overwritten.
bool Normals_store_point_normals(Geometry* g, uint64_t points, const float* fx, const float* fy, const float* fz,
                                 uint64_t faces, const uint32_t* offsets, const uint32_t* list) {
  if (!offsets || !list) return false;
  if (VectorArray_length(&g->normals) != points) {
    g->has_normals = 0;
    VectorArray_free(&g->normals);
    if (!VectorArray_resize(&g->normals, points)) return false;
  }
  VectorArray& n = g->normals;
  MeshOps_vertex_normals_run({points, fx, fy, fz, faces, offsets, list, n.x.data, n.y.data, n.z.data});
  g->has_normals = 1;
  return true;
}

// Both counts must match the geometry, because the scratch and the channel are sized from them. A
// return of 0 lets Store_smooth take the slower route.
int MeshOps_vertex_normals_into_channel(Geometry* g, uint64_t point_count, uint64_t face_count) {
  if (!g || point_count == 0 || point_count != VectorArray_length(&g->positions) ||
      face_count != Geometry_face_count(g)) {
    return 0;
  }
  // The scratch and the lists are obtained before the channel is touched, so a failure in either
  // keeps the old normals.
  if (!MeshOps_face_normal_scratch(face_count)) return 0;
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  if (!Normals_point_faces(g, point_count, &off, &list)) return 0;
  if (VectorArray_length(&g->normals) != point_count) {
    g->has_normals = 0;
    VectorArray_free(&g->normals);
    if (!VectorArray_resize(&g->normals, point_count)) return 0;
  }
  float** fn = MeshOps_thread_scratch()->face_floats;
  if (face_count > 0) {
    MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, fn[0], fn[1], fn[2], nullptr);
  }
  VectorArray& n = g->normals;
  MeshOps_vertex_normals_run({point_count, fn[0], fn[1], fn[2], face_count, off, list, n.x.data, n.y.data, n.z.data});
  g->has_normals = 1;
  return 1;
}

// The old normals are released before the new ones are computed, and the flag is set whatever
// length comes back. That is why MeshOps_set_normals tests Normals_usable afterwards.
void MeshOps_refresh_vertex_normals(Geometry* g) {
  if (!g) return;
  VectorArray_free(&g->normals);
  g->has_normals = 0;
  g->normals = MeshOps_vertex_normals(g);
  g->has_normals = 1;
}

// Unlike the refresh above, this computes first and swaps later: an empty result for a mesh that
// has points returns 0 with the old normals still in place.
int MeshOps_recompute_vertex_normals(Geometry* g) {
  VectorArray n = MeshOps_vertex_normals(g);
  const uint64_t count = VectorArray_length(&n);
  if (count == 0 && Geometry_point_count(g) != 0) {
    VectorArray_free(&n);
    return 0;
  }
  VectorArray_free(&g->normals);
  g->normals = n;
  g->has_normals = count == Geometry_point_count(g) ? 1u : 0u;
  return 1;
}

// Mode 1 is flat, 2 splits by angle in degrees, 3 is face weighted, and other values are smooth.
// Corner flags hold the hard edges, while the point normals are stored in every mode.
int MeshOps_set_normals(Geometry* g, int mode, float angle, int flip) {
  if (!g) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count;
  // With nothing to shade, the call succeeds with an empty channel marked present and no corner
  // flags.
  if (points == 0 || faces == 0 || corners == 0) {
    VectorArray_free(&g->normals);
    g->has_normals = 1;
    Geometry_clear_corner_flags(g);
    return 1;
  }
  if (mode == 3) {
    FaceWeightedNormalsOptions o;
    Normals_face_weighted_defaults(&o);
    o.flip = flip;
    return Normals_face_weighted_run(g, o);
  }

  // Mode 2 falls back at its ends: an angle of 0, below 0 or NaN is flat, 180 or more is smooth,
  // and only values between them, such as 30, compare faces.
  const bool flat = mode == 1 || (mode == 2 && !(angle > 0.0f));
  const bool by_angle = mode == 2 && angle > 0.0f && angle < 180.0f;
  if (flat) {
    if (!MeshOps_corner_flags_resize(g, corners)) return 0;
    int32_t* flags = g->corner_flags.data;
    Parallel_for_from(kMeshOpsSerialBelow, 0, corners, kFlagGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      // A nonzero flag marks the side from this corner to the next one in its face as hard, so
      // setting them all makes every edge hard.
      for (uint64_t c = lo; c < hi; ++c) flags[c] = 1;
    });
    Store_smooth(g, points, faces);
  } else if (by_angle) {
    // Degrees to radians, then the cosine, so that normals can be compared by dot product: 60
    // degrees gives about 0.5, and a larger angle gives a smaller limit.
    const float cos_limit = std::cos(angle * 0.017453292f);
    if (!MeshOps_face_normal_scratch(faces)) return 0;
    float** fn = MeshOps_thread_scratch()->face_floats;
    // These face normals in the thread's scratch serve both the flagging and the point normals
    // below, so nothing between may overwrite them.
    MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, fn[0], fn[1], fn[2], nullptr);
    if (!MeshOps_corner_flags_resize(g, corners)) return 0;
    const uint32_t* off = nullptr;
    const uint32_t* list = nullptr;
    if (!Normals_flag_hard_by_angle(g, cos_limit, fn[0], fn[1], fn[2], &off, &list)) return 0;
    if (!Normals_store_point_normals(g, points, fn[0], fn[1], fn[2], faces, off, list)) return 0;
  } else {
    Geometry_clear_corner_flags(g);
    Store_smooth(g, points, faces);
  }
  // The smooth store falls back to a channel that may come back empty.
  if (!Normals_usable(g)) return 0;
  // Only the point normals turn; the corner flags stay, since hardness does not depend on
  // direction. Mode 3 has returned by now and got flip through its options.
  if (flip) Negate(&g->normals);
  return 1;
}

// Replaces the point normals with a copy of the given ones and leaves the corner flags alone. All
// three planes are checked against the point count before the channel is changed, as the copies
// read that many floats from each.
int MeshOps_set_normals_from_array(Geometry* g, const VectorArray* normals, int normalise) {
  if (!g || !normals) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  if (points == 0 || VectorArray_length(normals) != points) return 0;
  if (!normals->y.data || !normals->z.data || normals->y.count != points || normals->z.count != points) return 0;
  if (!MeshOps_ensure_point_normals(g, points)) return 0;
  VectorArray& n = g->normals;
  if (!n.x.data || !n.y.data || !n.z.data) return 0;
  Parallel_memcpy(n.x.data, normals->x.data, points * sizeof(float));
  Parallel_memcpy(n.y.data, normals->y.data, points * sizeof(float));
  Parallel_memcpy(n.z.data, normals->z.data, points * sizeof(float));
  if (normalise) VectorArray_normalize(&n, 1e-20f, Vec3{0.0f, 0.0f, 1.0f});
  return 1;
}

}  // namespace brim
