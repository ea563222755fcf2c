// Per-corner normals by the corner-flag summary: a stored corner channel,
// flat, split at hard edges, or smooth.
#include <atomic>

#include "geometry/normals/normals_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Builds one normal per face corner and returns them in an array the caller frees. Stored normals
// that match the corner count are copied out at once. Otherwise a per-point reference is chosen,
// and the corner-flag summary selects the flat, split or smooth routine. A routine that fails
// leaves the result empty.
constexpr uint64_t kCornerGrain = 8192;

// Smooth shading: corner c copies the reference normal of its point; false
// as soon as a corner's point does not exist.
bool Smooth(const Geometry* g, const VectorArray* ref, VectorArray* out) {
  const uint64_t corners = g->corner_points.count;
  if (!VectorArray_resize(out, corners)) return false;
  // Read as unsigned, a negative index becomes huge (-1 is 4294967295), so the single upper-bound
  // test below rejects it too.
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const uint64_t points = VectorArray_length(ref);
  std::atomic<uint32_t> failed{0};
  Parallel_for_from(kMeshOpsSerialBelow, 0, corners, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = cp[c];
      if (p >= points) {
        failed.store(1, std::memory_order_relaxed);
        // Ends this block only; other blocks may still run, so out can be partly filled when false
        // is returned.
        return;
      }
      VectorArray_set(out, c, VectorArray_get(ref, p));
    }
  });
  return failed.load() == 0;
}

}  // namespace

VectorArray MeshOps_corner_normals(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t points = VectorArray_length(g ? &g->positions : nullptr);
  const uint64_t corners = Geometry_corner_count(g);
  if (points == 0 || corners == 0) return out;
  if (g->has_normals && VectorArray_length(&g->normals) == corners) {
    VectorArray_copy(&g->normals, &out);
    return out;
  }

  VectorArray computed;
  VectorArray_init(&computed);
  // Borrowed from the caller, the mesh or computed, so computed must not be freed until the switch
  // is done.
  const VectorArray* ref = nullptr;
  // A caller's array of another length is passed over without an error, and the next source is
  // tried.
  if (point_normals && VectorArray_length(point_normals) == points) {
    ref = point_normals;
  } else if (g->has_normals && VectorArray_length(&g->normals) == points) {
    ref = &g->normals;
  } else {
    computed = MeshOps_vertex_normals(g);
    if (VectorArray_length(&computed) != points) {
      VectorArray_free(&computed);
      return out;
    }
    ref = &computed;
  }

  bool ok = false;
  // With 24 corners, 24 set flags give 3, 5 give 2 and none gives 1; missing or mis-sized flags
  // also count as 1, smooth.
  switch (Geometry_corner_flags_summary(g)) {
    case 3:
      ok = MeshOps_flat_corner_normals(g, &out) == 1;
      break;
    case 2:
      // A cached summary is returned without comparing counts again, so the flag count is checked
      // here; a mismatch leaves ok false and the result empty.
      if (Geometry_face_count(g) == 0 || g->corner_flags.count != corners) break;
      // Read on every call, so a test or a session can switch variants.
      if (Os_env_is_set("BRIM_CORNER_NORMALS_ADJACENCY")) {
        ok = MeshOps_split_corner_normals_adjacency(g, ref, &out) == 1;
      } else {
        // The adjacency variant runs only if the first one does not return 1.
        ok = MeshOps_split_corner_normals(g, ref, &out, nullptr, vc) == 1 ||
             MeshOps_split_corner_normals_adjacency(g, ref, &out) == 1;
      }
      break;
    default:
      ok = Smooth(g, ref, &out);
      break;
  }
  VectorArray_free(&computed);
  // Drops partial output, so callers can detect failure by the empty length.
  if (!ok) VectorArray_free(&out);
  return out;
}

VectorArray MeshOps_corner_normals_default(const Geometry* g) { return MeshOps_corner_normals(g, nullptr, nullptr); }

VectorArray MeshOps_corner_normals_with(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc) {
  return MeshOps_corner_normals(g, point_normals, vc);
}

}  // namespace brim
