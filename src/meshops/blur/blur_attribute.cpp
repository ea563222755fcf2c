// Blurring a mesh's own channels: positions, normals, colours and UVs.
#include "geometry/frame/meshops_frame.h"
#include "meshops/blur/blur.h"
#include "meshops/color/color.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Picks the float channels of one mesh attribute, hands them to MeshOps_blur_channels and brings
// dependent data back in line afterwards. Positions, normals and per-point UVs are blurred in
// place, colours once they are per point, and corner UVs by way of temporary per-point means.
// Cache release, renormalizing and the write-back to corners run only when the blur reports
// success.
constexpr uint64_t kNormalizeGrain = 8192;
constexpr uint64_t kUvGrain = 4096;

// The channel pointers are read after MeshOps_ensure_point_colors because that call can replace a
// missing or per-corner channel, which would leave earlier pointers on old storage. The channel
// can therefore change even at strength 0.
int32_t Blur_colors_with(Geometry* g, const BlurOptions& o, const IntArray* points) {
  const uint64_t n = VectorArray_length(&g->positions);
  if (!MeshOps_ensure_point_colors(g, n)) return 0;
  float* ch[3] = {g->colors.x.data, g->colors.y.data, g->colors.z.data};
  return MeshOps_blur_channels(g, ch, 3, VectorArray_length(&g->colors), &o, points);
}

// Per-corner UVs: the mean per point, blurred, then handed back to every
// corner of the point.
int32_t Blur_corner_uvs(Geometry* g, const BlurOptions* options, const IntArray* points, uint64_t n) {
  VertexCorners vc;
  if (!MeshOps_vertex_corners_build(g, &vc)) return 0;
  HeapScope scope;
  float* u = scope.alloc_array<float>(n);
  float* v = scope.alloc_array<float>(n);
  if (!u || !v) {
    MeshOps_vertex_corners_clear(&vc);
    return 0;
  }
  float* cu = g->uvs.x.data;
  float* cv = g->uvs.y.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      // The corners of p run from offsets[p] up to but not including offsets[p + 1]. Two corners
      // with u 0.2 and 0.4 sum to 0.6 and give u[p] = 0.3.
      const uint32_t b = vc.offsets[p], e = vc.offsets[p + 1];
      float su = 0.0f, sv = 0.0f;
      for (uint32_t k = b; k < e; ++k) {
        su += cu[vc.corners[k]];
        sv += cv[vc.corners[k]];
      }
      const float count = static_cast<float>(e - b);
      u[p] = e > b ? su / count : 0.0f;
      v[p] = e > b ? sv / count : 0.0f;
    }
  });
  float* ch[2] = {u, v};
  const int32_t done = MeshOps_blur_channels(g, ch, 2, n, options, points);
  // The mesh's UVs are first written here, so a failed blur leaves them as they were. The loop
  // covers unlisted points too: the blur keeps their mean, and all their corners receive it.
  if (done) {
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t p = lo; p < hi; ++p) {
        for (uint32_t k = vc.offsets[p]; k < vc.offsets[p + 1]; ++k) {
          cu[vc.corners[k]] = u[p];
          cv[vc.corners[k]] = v[p];
        }
      }
    });
  }
  MeshOps_vertex_corners_clear(&vc);
  return done;
}

// Unit normals for the points whose byte is set, or for all of them.
void Normalize_normals(Geometry* g, const uint8_t* listed) {
  if (!g) return;
  const uint64_t n = VectorArray_length(&g->normals);
  if (n == 0 || n != VectorArray_length(&g->positions)) return;
  const RenormalizeBodyContext c{g->normals.x.data, g->normals.y.data, g->normals.z.data, n};
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kNormalizeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    if (!listed) {
      MeshOps_renormalize_body(c, lo, hi);
      return;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      if (listed[i]) MeshOps_renormalize_body(c, i, i + 1);
    }
  });
}

}  // namespace

void MeshOps_blur_colors(Geometry* g, int32_t iterations, float strength, const IntArray* points) {
  if (!g || VectorArray_length(&g->positions) == 0) return;
  // NaN fails the first comparison and becomes 0, which blurs nothing.
  const float s = strength > 0.0f ? (strength < 1.0f ? strength : 1.0f) : 0.0f;
  (void)Blur_colors_with(g, BlurOptions{iterations < 1 ? 1 : iterations, s, 1}, points);
}

int32_t MeshOps_blur_attribute(Geometry* g, int32_t attribute, const BlurOptions* options, const IntArray* points) {
  if (!g) return 0;
  const uint64_t n = VectorArray_length(&g->positions);
  if (n == 0) return 0;
  const BlurOptions o = options ? *options : kBlurDefaults;
  switch (attribute) {
    case kBlurPositions: {
      float* ch[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
      const int32_t done = MeshOps_blur_channels(g, ch, 3, n, &o, points);
      // Moved points outdate whatever was derived from them.
      if (done) Geometry_release_spatial_caches(g);
      return done;
    }
    case kBlurNormals: {
      if (!g->has_normals || VectorArray_length(&g->normals) != n) return 0;
      // With a point list only the listed normals are made unit again, so
      // the others stay exactly as they were.
      uint8_t* listed = nullptr;
      // Built before the blur, so running out of memory returns 0 with the normals still
      // untouched.
      if (points) {
        listed = static_cast<uint8_t*>(Heap_calloc(n, 1));
        if (!listed) return 0;
        for (uint64_t i = 0; i < points->count; ++i) {
          // A negative index becomes a huge unsigned one, -1 turning into 4294967295, which the p
          // < n test drops for any smaller point count. A repeated index sets the same byte again.
          const uint32_t p = static_cast<uint32_t>(points->data[i]);
          if (p < n) listed[p] = 1;
        }
      }
      float* ch[3] = {g->normals.x.data, g->normals.y.data, g->normals.z.data};
      const int32_t done = MeshOps_blur_channels(g, ch, 3, n, &o, points);
      if (done) Normalize_normals(g, listed);
      Heap_free(listed);
      return done;
    }
    case kBlurColors:
      // The caller's clamp setting is replaced by 1; only iterations and strength are passed on.
      return Blur_colors_with(g, BlurOptions{o.iterations, o.strength, 1}, points);
    case kBlurUvs:
      return MeshOps_blur_uvs(g, &o, points);
    default:
      return 0;
  }
}

int32_t MeshOps_blur_uvs(Geometry* g, const BlurOptions* options, const IntArray* points) {
  if (!g || !g->has_uvs) return 0;
  const uint64_t n = VectorArray_length(&g->positions);
  const uint64_t len = VectorArray_length(&g->uvs);
  if (n == 0 || len == 0) return 0;
  // Tested before the corner count, so when both counts agree, as for a lone triangle with 3
  // points and 3 corners, the UVs are taken as per point.
  if (len == n) {
    float* ch[2] = {g->uvs.x.data, g->uvs.y.data};
    return MeshOps_blur_channels(g, ch, 2, n, options, points);
  }
  if (len == g->corner_points.count) return Blur_corner_uvs(g, options, points, n);
  return 0;
}

void MeshOps_normalize_normals(Geometry* g) { Normalize_normals(g, nullptr); }

}  // namespace brim
