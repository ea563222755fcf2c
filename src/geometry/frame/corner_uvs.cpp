// UVs per corner, and making or clearing the UV channel.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Produces one uv per corner from a channel stored either per corner or per point, and manages the
// channel itself. MeshOps_corner_uvs picks the route by comparing lengths: a straight copy, a
// gather through the corner points, or zeros. Both the copy and the gather run inline below
// kMeshOpsSerialBelow and are split into ranges above it, each range writing only its own corners.
constexpr uint64_t kCornerGrain = 8192;

struct UvGatherJob {
  float* du;
  float* dv;
  float* dw;
  const float* su;
  const float* sv;
  const float* sw;
  const uint32_t* cp;
  uint64_t points;
};

void Gather_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const UvGatherJob& j = *static_cast<const UvGatherJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    const uint32_t p = j.cp[c];
    // The indices were signed, so -1 arrives here as 4294967295 and fails the same test as one
    // that is too large. The source is read only when the test passes, which lets the arrays be
    // null when points is 0.
    const bool ok = p < j.points;
    j.du[c] = ok ? j.su[p] : 0.0f;
    j.dv[c] = ok ? j.sv[p] : 0.0f;
    j.dw[c] = ok ? j.sw[p] : 0.0f;
  }
}

struct CopyJob {
  const VectorArray* src;
  VectorArray* dst;
};

void Copy_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const CopyJob& j = *static_cast<const CopyJob*>(ctx);
  const size_t bytes = (hi - lo) * sizeof(float);
  std::memcpy(j.dst->x.data + lo, j.src->x.data + lo, bytes);
  std::memcpy(j.dst->y.data + lo, j.src->y.data + lo, bytes);
  std::memcpy(j.dst->z.data + lo, j.src->z.data + lo, bytes);
}

}  // namespace

void MeshOps_uv_gather_corners(float* du, float* dv, float* dw, const float* su, const float* sv, const float* sw,
                               const int32_t* corner_points, uint64_t corner_count, uint64_t point_count) {
  if (!du || !dv || !dw || !corner_points || corner_count == 0) return;
  // Without a source every corner is out of range.
  if (!su || !sv || !sw) point_count = 0;
  UvGatherJob j{du, dv, dw, su, sv, sw, reinterpret_cast<const uint32_t*>(corner_points), point_count};
  if (corner_count < kMeshOpsSerialBelow) {
    Gather_body(&j, 0, 0, corner_count);
  } else {
    Parallel_for(0, corner_count, kCornerGrain, Gather_body, &j);
  }
}

VectorArray MeshOps_corner_uvs(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t corners = Geometry_corner_count(g);
  if (corners == 0) return out;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t uvs = g->has_uvs ? VectorArray_length(&g->uvs) : 0;
  // The per-corner reading is tried first, so it wins when the mesh has as many points as corners.
  if (uvs == corners) {
    if (!VectorArray_resize(&out, corners)) return out;
    CopyJob j{&g->uvs, &out};
    if (corners < kMeshOpsSerialBelow) {
      Copy_body(&j, 0, 0, corners);
    } else {
      Parallel_for(0, corners, kCornerGrain, Copy_body, &j);
    }
  } else if (uvs == points && uvs > 0) {
    if (!VectorArray_resize(&out, corners)) return out;
    MeshOps_uv_gather_corners(out.x.data, out.y.data, out.z.data, g->uvs.x.data, g->uvs.y.data, g->uvs.z.data,
                              g->corner_points.data, corners, points);
  } else {
    // A missing channel, or one whose length fits neither corners nor points, gives zeros rather
    // than an error.
    VectorArray_zeros(&out, corners);
  }
  return out;
}

void MeshOps_clear_uvs(Geometry* g) {
  if (!g) return;
  VectorArray_free(&g->uvs);
  g->has_uvs = 1;
}

// Values are kept when the length already matches; new entries are not given a value here. The
// flag is raised only once the storage exists, so a failed resize leaves it unchanged.
int MeshOps_ensure_uvs(Geometry* g, uint64_t n) {
  if (!g) return 0;
  if (VectorArray_length(&g->uvs) != n && !VectorArray_resize(&g->uvs, n)) return 0;
  g->has_uvs = 1;
  return 1;
}

}  // namespace brim
