// ConvexHull_build: chooses how to start (bare tetrahedron, a seeded hull of
// extreme points with inner-ball culling, a pre-filtered copy of the input,
// or direction sampling) and expands faces by their farthest points up to
// the vertex cap.
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
inline void LiveFaces(const HullBuilder* b, uint32_t* out, uint32_t* count) {
  uint32_t k = 0;
  for (uint64_t f = 0; f < b->face_count; ++f) {
    if (b->faces[f].alive) out[k++] = static_cast<uint32_t>(f);
  }
  *count = k;
}

// Centroid of the live faces' corners and the largest ball about it inside
// every face plane, less the tolerance.
void InnerBall(HullBuilder* b) {
  double c[3] = {0, 0, 0};
  uint64_t corners = 0;
  for (uint64_t f = 0; f < b->face_count; ++f) {
    const HullFace& face = b->faces[f];
    if (!face.alive) continue;
    for (int k = 0; k < 3; ++k) {
      double x, y, z;
      HullBuilder_point(b, face.v[k], &x, &y, &z);
      c[0] += x;
      c[1] += y;
      c[2] += z;
      ++corners;
    }
  }
  for (double& v : c) v /= static_cast<double>(corners);
  double r = HUGE_VAL;
  for (uint64_t f = 0; f < b->face_count; ++f) {
    const HullFace& face = b->faces[f];
    if (!face.alive) continue;
    const double d = -HullFace_distance(face, c[0], c[1], c[2]);
    r = d < r ? d : r;
  }
  r -= b->eps_outside;
  std::memcpy(b->ball_centre, c, sizeof(c));
  b->ball_radius_sq = r > 0 ? r * r : 0;
}

// Keeps the points a seeded pass assigned to a face plus the candidates, in
// index order, and builds the hull of that smaller set instead.
int BuildFiltered(HullBuilder* b, const uint32_t* candidates, uint32_t candidate_count, uint32_t vertex_limit,
                  uint32_t flags, const SupportIndex* support, VectorArray* out_v, IntArray* out_t,
                  HullStatus* status) {
  for (uint32_t i = 0; i < candidate_count; ++i) b->assigned_face[candidates[i]] = 0;
  uint64_t kept = 0;
  for (uint32_t i = 0; i < b->n; ++i) kept += b->assigned_face[i] != kHullNone;
  VectorArray subset;
  VectorArray_init(&subset);
  if (!VectorArray_resize(&subset, kept)) return 0;
  uint64_t k = 0;
  for (uint32_t i = 0; i < b->n; ++i) {
    if (b->assigned_face[i] == kHullNone) continue;
    subset.x.data[k] = b->px[i];
    subset.y.data[k] = b->py[i];
    subset.z.data[k] = b->pz[i];
    ++k;
  }
  HullBuilder_free(b);
  const int ok = ConvexHull_build(&subset, vertex_limit, flags, support, out_v, out_t, status);
  VectorArray_free(&subset);
  return ok;
}

enum Outcome { kFail = 0, kDone = 1, kRecurse = 2, kSampled = 3 };

Outcome Run(HullBuilder* b, uint64_t cap, uint32_t vertex_limit, uint32_t flags, const SupportIndex* support,
            VectorArray* out_v, IntArray* out_t, HullStatus* status) {
  uint32_t cand[26];
  uint32_t cand_count = 0;
  if (!Hull_scan_extremes(b, cand, &cand_count) || !Hull_choose_tetrahedron(b, cand, cand_count)) {
    b->no_hull = 1;
    return kFail;
  }
  const bool approximate =
      (flags & HULL_ALLOW_APPROXIMATE) && cap <= 1024 && (b->n >= 32768 || (flags & HULL_FORCE_APPROXIMATE));
  const bool full_cull = cap >= 64 && !approximate;
  const bool seed = (flags & HULL_SEED_EXTREMES) && b->n >= 4096;
  if (!HullBuilder_make_tetrahedron(b)) return kFail;
  uint32_t faces[64];
  uint32_t face_count = 0;
  bool started = false;
  if (cand_count > 4 && (full_cull || seed)) {
    // The hull of the candidates first.
    HullPoint list[26];
    uint32_t list_count = 0;
    for (uint32_t i = 0; i < cand_count; ++i) {
      const uint32_t c = cand[i];
      if (c == b->tetra[0] || c == b->tetra[1] || c == b->tetra[2] || c == b->tetra[3]) continue;
      list[list_count++] = HullPoint{b->px[c], b->py[c], b->pz[c], c};
    }
    LiveFaces(b, faces, &face_count);
    if (!Hull_assign(b, list, list_count, faces, face_count)) return kFail;
    if (!Hull_expand_queue(b, UINT64_MAX)) return kFail;
    InnerBall(b);
    // A hull of at most 26 vertices has at most 48 faces.
    LiveFaces(b, faces, &face_count);
    if (full_cull) {
      if (!Hull_assign(b, nullptr, b->n, faces, face_count)) return kFail;
      started = true;
    } else {
      const uint64_t stride = b->n / 1024;
      uint64_t inside = 0;
      for (uint64_t k = 0; k < 1024; ++k) {
        double x, y, z;
        HullBuilder_point(b, static_cast<uint32_t>(k * stride), &x, &y, &z);
        const double dx = x - b->ball_centre[0], dy = y - b->ball_centre[1], dz = z - b->ball_centre[2];
        inside += b->ball_radius_sq > 0 && dx * dx + dy * dy + dz * dz < b->ball_radius_sq;
      }
      if (inside * 4 >= 1024) {
        uint64_t assigned = 0;
        if (!Hull_classify_all(b, faces, face_count, &assigned)) return kFail;
        const uint32_t next_flags = (flags & ~HULL_SEED_EXTREMES) | (approximate ? HULL_FORCE_APPROXIMATE : 0u);
        return BuildFiltered(b, cand, cand_count, vertex_limit, next_flags, support, out_v, out_t, status) ? kRecurse
                                                                                                            : kFail;
      }
    }
  }
  if (!started) {
    if (approximate) return kSampled;
    HullBuilder_reset_faces(b);
    if (!HullBuilder_make_tetrahedron(b)) return kFail;
    LiveFaces(b, faces, &face_count);
    if (!Hull_assign(b, nullptr, b->n, faces, face_count)) return kFail;
  }
  if (!Hull_expand_queue(b, cap)) return kFail;
  return Hull_finish(b, support, out_v, out_t) ? kDone : kFail;
}
}  // namespace

int ConvexHull_build(const VectorArray* points, uint32_t vertex_limit, uint32_t flags, const SupportIndex* support,
                     VectorArray* out_vertices, IntArray* out_triangles, HullStatus* status) {
  HullStatus own = kHullNoHull;
  if (!status) status = &own;
  *status = kHullNoHull;
  if (!out_vertices || !out_triangles) return 0;
  VectorArray_init(out_vertices);
  PodArray_init(AsPod(out_triangles));
  if (!points || !points->x.data || !points->y.data || !points->z.data) return 0;
  const uint64_t n = points->x.count;
  if (n < 4 || n > 4294967294ull || points->y.count < n || points->z.count < n) return 0;
  const uint64_t cap = vertex_limit == 0 || vertex_limit == kHullNoCap ? UINT64_MAX : vertex_limit;
  HullBuilder b;
  Outcome r = kFail;
  // The filtered and sampled paths build again and set the status themselves.
  *status = kHullOutOfMemory;
  if (HullBuilder_init(&b, points)) r = Run(&b, cap, vertex_limit, flags, support, out_vertices, out_triangles, status);
  if (r == kFail && b.no_hull) *status = kHullNoHull;
  HullBuilder_free(&b);  // the filtered path has freed it already; freeing twice is harmless
  if (r == kSampled) {
    r = Hull_build_sampled(points, vertex_limit, out_vertices, out_triangles, status) ? kDone : kFail;
  }
  if (r == kFail) {
    VectorArray_free(out_vertices);
    PodArray_free(AsPod(out_triangles));
    return 0;
  }
  *status = kHullBuilt;
  return 1;
}

}  // namespace brim
