// Normals from a source mesh onto a target: by index when the points line
// up, else blended at the closest surface point or taken from the nearest
// source point.
#include <cmath>
#include <cstdint>

#include "geometry/normals/normals.h"
#include "meshops/transfer/transfer_internal.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Gives the target one normal per point, taken from the source by one of three routes. Normals
// does the work: it obtains the source normals, settles the mode, then copies by index, blends
// over the closest triangle or takes the nearest point. Results gather in a separate array and
// Install hands them over as the last step, so a failure on the way leaves the target's normals
// alone. The two public functions differ only in strictness and in whether the status is reported.
Vec3 Unit_or_zero(Vec3 v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 1e-30f)) return Vec3{0, 0, 0};
  const float inv = 1.0f / std::sqrt(l2);
  return Vec3{v.x * inv, v.y * inv, v.z * inv};
}

// Takes over the buffers of *result rather than copying them. Resetting *result afterwards
// matters: the caller's clean-up frees it again, and would otherwise free the arrays the target
// now owns.
void Install(Geometry* target, VectorArray* result) {
  VectorArray_free(&target->normals);
  target->normals = *result;
  VectorArray_init(result);
  target->has_normals = 1;
}


// `strict`: a source whose surface cannot be opened for lack of memory
// fails the transfer instead of falling back to the nearest point.
int Normals(Geometry* target, Geometry* source, const TransferOptions* options, bool strict) {
  using namespace transfer;
  if (!target || !source) return 1;
  const uint64_t nt = Geometry_point_count(target);
  const uint64_t ns = Geometry_point_count(source);
  // Null or empty meshes leave nothing to transfer, which counts as success.
  if (nt == 0 || ns == 0) return 1;
  VectorArray normals;
  VectorArray_init(&normals);
  // The source's own normals are used only if there is exactly one per point; otherwise they are
  // computed from the mesh.
  if (source->has_normals && VectorArray_length(&source->normals) == ns) {
    if (!VectorArray_copy(&source->normals, &normals)) return 0;
  } else {
    normals = MeshOps_vertex_normals(source);
  }
  VectorArray result, queries;
  VectorArray_init(&result);
  VectorArray_init(&queries);
  auto done = [&](int status) {
    VectorArray_free(&normals);
    VectorArray_free(&result);
    VectorArray_free(&queries);
    return status;
  };
  // Computing the normals reports no status, so a wrong length is what reveals that it failed.
  if (VectorArray_length(&normals) != ns) return done(0);

  const TransferOptions o = Resolve(options);
  int32_t mode = o.mode;
  const bool source_faces = Geometry_face_count(source) > 0;
  // Equal point counts choose the index route without comparing positions or topology: two
  // unrelated meshes of 8 points each are paired 0 to 0, 1 to 1 and so on.
  if (mode == kTransferAuto) mode = nt == ns ? kTransferByIndex : (source_faces ? kTransferSurface : kTransferNearest);
  if (mode == kTransferByIndex) {
    // Asking for the index route with unequal counts changes nothing and still returns 1.
    if (nt != ns) return done(1);
    if (!VectorArray_copy(&normals, &result)) return done(0);
    Install(target, &result);
    return done(1);
  }

  // With a limit some points may find nothing in reach. They keep their present normal if the
  // target has a full set, and get zero otherwise, so the result is filled with those values
  // before the lookup.
  const bool keep = o.max_distance > 0.0f && target->has_normals && VectorArray_length(&target->normals) == nt;
  if (keep ? !VectorArray_copy(&target->normals, &result) : !VectorArray_resize_fill(&result, nt, Vec3{0, 0, 0})) {
    return done(0);
  }
  const Alignment align = Alignment_of(target, source, o.match_bounds);
  const float limit = Distance_limit(align, o);
  if (!Query_positions(target, nt, 1, align, &queries)) return done(0);

  Surface surface;
  if (mode == kTransferSurface && source_faces && Surface_open(source, false, &surface)) {
    ClosestHits hits = Bvh_closest_points(surface.bvh, &queries, limit);
    // Fewer hits than queries means the lookup did not complete; installing would leave points
    // unanswered.
    if (hits.count < nt) {
      ClosestHits_free(&hits);
      Surface_close(&surface);
      return done(0);
    }
    const int32_t* ids = surface.vertex_ids->data;
    const uint64_t id_count = surface.vertex_ids->count;
    // Each index writes only its own result element and the rest is read only, so the ranges can
    // run in parallel.
    Parallel_for(0, hits.count, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        if (!Hit_usable(hits, i, id_count)) continue;
        const uint64_t t = 3 * uint64_t(hits.primitive.data[i]);
        const float w[3] = {hits.weight_a.data[i], hits.weight_b.data[i], hits.weight_c.data[i]};
        Vec3 sum{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
          const uint32_t p = static_cast<uint32_t>(ids[t + k]);
          const Vec3 v = p < ns ? VectorArray_get(&normals, p) : Vec3{0, 0, 0};
          sum = Vec3{sum.x + w[k] * v.x, sum.y + w[k] * v.y, sum.z + w[k] * v.z};
        }
        // Blending shortens vectors, hence the new normalisation: weights 0.5, 0.5, 0 on (1, 0, 0)
        // and (0, 1, 0) give (0.5, 0.5, 0), stored as about (0.707, 0.707, 0).
        VectorArray_set(&result, i, Unit_or_zero(sum));
      }
    });
    ClosestHits_free(&hits);
    Surface_close(&surface);
    Install(target, &result);
    return done(1);
  }
  // Reached only after Surface_open returned false, since the branch above always returns; the
  // same condition guarantees that the struct was initialised before it is closed.
  if (mode == kTransferSurface && source_faces) {
    Surface_close(&surface);
    // A source with triangles has a surface unless memory ran out.
    if (strict && Has_polygon(source)) return done(0);
  }

  // The nearest route also serves a surface request on a source without faces. The tree is stored
  // on the source, which is why the source is not const.
  if (!Geometry_ensure_point_kdtree(source)) return done(0);
  KdNeighbors near;
  KdNeighbors_init(&near);
  const bool limited = std::isfinite(limit);
  KdTree_nearest_each(source->point_kdtree, &queries, nullptr, limited, &near);
  if (near.indices.count < nt) {
    KdNeighbors_free(&near);
    return done(0);
  }
  for (uint64_t i = 0; i < near.indices.count; ++i) {
    const int32_t p = near.indices.data[i];
    if (p < 0 || uint64_t(p) >= ns) continue;
    // Written as a negated <= so that a NaN distance is rejected too. Distances are read only when
    // there is a limit.
    if (limited && !(near.distances.data[i] <= limit)) continue;
    VectorArray_set(&result, i, Unit_or_zero(VectorArray_get(&normals, uint64_t(p))));
  }
  KdNeighbors_free(&near);
  Install(target, &result);
  return done(1);
}

}  // namespace

// With strict set, a 0 tells the caller to retry or report, instead of silently getting
// nearest-point normals.
int Transfer_normals_checked(Geometry* target, Geometry* source, const TransferOptions* options) {
  return Normals(target, source, options, true);
}

void Transfer_normals(Geometry* target, Geometry* source, const TransferOptions* options) {
  (void)Normals(target, source, options, false);
}

}  // namespace brim
