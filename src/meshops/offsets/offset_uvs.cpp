// UVs through a face rebuild: each old face's linear UV map, and the pass
// that turns the rebuilt mesh's UVs per corner, moving new points along
// their source face's map and laying side quads out as rectangles.
#include <cmath>
#include <utility>

#include "geometry/frame/meshops_frame.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Ties UVs to geometry before a rebuild and applies that tie afterwards. The frames are measured
// while the mesh still has its old faces, one slot per old face; the finishing pass runs on the
// rebuilt mesh and finds a new face's frame through face_source. It first settles a value per
// corner, in parallel over the faces, then takes the side quads one by one and overwrites what the
// first step gave their corners. It measures displacements on the rebuilt positions, so these must
// be filled in beforehand.
UvFaceFrame* Offset_uv_face_frames(const Geometry* g, HeapScope* scope) {
  if (!g || !g->has_uvs) return nullptr;
  const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g), F = Geometry_face_count(g);
  const uint64_t n = VectorArray_length(&g->uvs);
  const bool per_point = n == P;
  if (!per_point && n != K) return nullptr;
  // Zeroed storage matters: a face skipped below keeps an all-zero frame, which later adds nothing
  // to a UV. One slot is requested even for zero faces, so a null result still means failure.
  auto* frames = scope->calloc_array<UvFaceFrame>(F ? F : 1);
  if (!frames) return nullptr;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  auto uv_of = [&](uint64_t k) { return VectorArray_get(&g->uvs, per_point ? static_cast<uint32_t>(cp[k]) : k); };
  for (uint64_t f = 0; f < F; ++f) {
    const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
    if (e < s + 3 || e > K) continue;
    const Vec3 p0 = VectorArray_get(&g->positions, static_cast<uint32_t>(cp[s]));
    // Walks the fan around the first corner and stops at the first triangle with enough area, so
    // collinear leading corners do not spoil the frame.
    for (uint64_t i = s + 1; i + 1 < e; ++i) {
      const Vec3 e1 = VectorArray_get(&g->positions, static_cast<uint32_t>(cp[i])) - p0;
      const Vec3 e2 = VectorArray_get(&g->positions, static_cast<uint32_t>(cp[i + 1])) - p0;
      const float g11 = Offset_dot(e1, e1), g22 = Offset_dot(e2, e2), g12 = Offset_dot(e1, e2);
      const float G = g11 * g22 - g12 * g12;
      // G is the squared length of e1 x e2, that is four times the squared triangle area. The
      // negated test also turns away NaN positions.
      if (!(G > 1e-16f)) continue;
      // b1 and b2 are the dual basis of e1 and e2: b1·e1 = 1 and b1·e2 = 0, and the reverse for
      // b2. With e1 = (2,0,0) and e2 = (0,4,0), G is 64, b1 is (0.5,0,0) and b2 is (0,0.25,0).
      const Vec3 b1 = (e1 * g22 - e2 * g12) * (1.0f / G);
      const Vec3 b2 = (e2 * g11 - e1 * g12) * (1.0f / G);
      const Vec3 uv0 = uv_of(s), d1 = uv_of(i) - uv0, d2 = uv_of(i + 1) - uv0;
      UvFaceFrame& fr = frames[f];
      fr.b1[0] = b1.x, fr.b1[1] = b1.y, fr.b1[2] = b1.z;
      fr.b2[0] = b2.x, fr.b2[1] = b2.y, fr.b2[2] = b2.z;
      fr.duv1[0] = d1.x, fr.duv1[1] = d1.y, fr.duv1[2] = d1.z;
      fr.duv2[0] = d2.x, fr.duv2[1] = d2.y, fr.duv2[2] = d2.z;
      break;
    }
  }
  return frames;
}

// Distance of q from the line through o along the unit direction t.
static float Line_distance(Vec3 q, Vec3 o, Vec3 t) {
  const Vec3 d = q - o;
  const Vec3 perp = d - t * Offset_dot(d, t);
  return std::sqrt(Offset_dot(perp, perp));
}

int Offset_finish_uvs(Geometry* g, const UvFaceFrame* frames, const IntArray* face_source,
                      const IntArray* point_source, uint64_t old_point_count, const IntArray* side_faces) {
  if (!g || !g->has_uvs) return 1;
  const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g), F = Geometry_face_count(g);
  const uint64_t n = VectorArray_length(&g->uvs);
  const bool per_point = n == P;
  if (!per_point && n != K) return 1;
  VectorArray out;
  VectorArray_init(&out);
  // Corners sharing a point need separate values, so per-point UVs expand into a second array
  // while g->uvs is still being read. Per-corner UVs are edited in place.
  if (per_point && !VectorArray_resize(&out, K)) return 0;
  VectorArray* uv = per_point ? &out : &g->uvs;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const bool moves = frames && face_source && point_source;
  if (per_point || frames) {
    Parallel_for_from(kMeshOpsSerialBelow, 0, F, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        const UvFaceFrame* fr = nullptr;
        if (moves) {
          const uint32_t sf = static_cast<uint32_t>(face_source->data[f]);
          fr = &frames[sf];
        }
        for (uint64_t k = static_cast<uint32_t>(off[f]); k < static_cast<uint32_t>(off[f + 1]); ++k) {
          const uint32_t p = static_cast<uint32_t>(cp[k]);
          Vec3 v = per_point ? VectorArray_get(&g->uvs, p) : VectorArray_get(uv, k);
          if (fr && p >= old_point_count) {
            const uint32_t s = static_cast<uint32_t>(point_source->data[p]);
            if (s < old_point_count) {
              // The source's position is read from the rebuilt mesh, so old points must keep their
              // index and place there. Any part of d along the face normal drops out, because b1
              // and b2 lie in the face's plane.
              const Vec3 d = VectorArray_get(&g->positions, p) - VectorArray_get(&g->positions, s);
              const float a = fr->b1[0] * d.x + fr->b1[1] * d.y + fr->b1[2] * d.z;
              const float b = fr->b2[0] * d.x + fr->b2[1] * d.y + fr->b2[2] * d.z;
              // With b1 = (0.5,0,0) and d = (1,0,0), a is 0.5 and the UV moves by half of duv1.
              v.x += a * fr->duv1[0] + b * fr->duv2[0];
              v.y += a * fr->duv1[1] + b * fr->duv2[1];
              v.z += a * fr->duv1[2] + b * fr->duv2[2];
            }
          }
          VectorArray_set(uv, k, v);
        }
      }
    });
  }
  if (side_faces) {
    for (uint64_t i = 0; i < side_faces->count; ++i) {
      const uint32_t f = static_cast<uint32_t>(side_faces->data[i]);
      if (f >= F) continue;
      const uint64_t c0 = static_cast<uint32_t>(off[f]);
      if (static_cast<uint32_t>(off[f + 1]) != c0 + 4) continue;
      const uint32_t q0 = static_cast<uint32_t>(cp[c0]);
      const Vec3 p0 = VectorArray_get(&g->positions, q0), p1 = VectorArray_get(&g->positions, cp[c0 + 1]);
      const Vec3 p2 = VectorArray_get(&g->positions, cp[c0 + 2]), p3 = VectorArray_get(&g->positions, cp[c0 + 3]);
      Vec3 uv0 = VectorArray_get(uv, c0), uv1 = VectorArray_get(uv, c0 + 1);
      const float a = std::sqrt(Offset_dot(p1 - p0, p1 - p0));
      if (a < 1e-12f) continue;
      float du = uv1.x - uv0.x, dv = uv1.y - uv0.y;
      // Both ends of the base edge share a UV, so there is no direction to build on. The edge is
      // laid along u at one UV unit per unit of length.
      if (std::sqrt(du * du + dv * dv) < 1e-12f) {
        uv1 = Vec3{uv0.x + a, uv0.y, uv0.z};
        du = a;
        dv = 0;
      }
      const Vec3 t = (p1 - p0) * (1.0f / a);
      const float h3 = Line_distance(p3, p0, t), h2 = Line_distance(p2, p1, t);
      // The UV edge turned a quarter and divided by the 3D length, so heights get the same scale
      // as the base. With a = 2 and (du, dv) = (1, 0), w is (0, 0.5) and a height of 3 becomes 1.5
      // in v.
      const Vec3 w{-dv / a, du / a, 0};
      if (point_source && q0 >= old_point_count && q0 < point_source->count) {
        const uint32_t s = static_cast<uint32_t>(point_source->data[q0]);
        if (s < old_point_count) {
          // Both ends shift by the one gap measured at the first point, so the base keeps its UV
          // length and direction.
          const float gd = Line_distance(p0, VectorArray_get(&g->positions, s), t);
          uv0 = uv0 + w * gd;
          uv1 = uv1 + w * gd;
        }
      }
      VectorArray_set(uv, c0, uv0);
      VectorArray_set(uv, c0 + 1, uv1);
      // Corners 2 and 3 stand straight out from corners 1 and 0, each by its own distance from the
      // base line.
      VectorArray_set(uv, c0 + 2, uv1 + w * h2);
      VectorArray_set(uv, c0 + 3, uv0 + w * h3);
    }
  }
  // After the swap, out holds the old per-point values and the free below releases those; for
  // per-corner input it frees the array that was never filled.
  if (per_point) std::swap(out, g->uvs);
  VectorArray_free(&out);
  g->has_uvs = 1;
  return 1;
}

}  // namespace brim
