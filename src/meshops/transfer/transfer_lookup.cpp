// The pieces every transfer shares: options, the bounds alignment, the
// query positions, the corner average and the source's triangles for the
// surface lookup.
#include <cmath>
#include <cstdint>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/triangulate/triangulate.h"
#include "meshops/transfer/transfer_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

// Prepares the inputs that a transfer feeds to its lookups. Alignment_of builds one map from
// target space to source space; Query_positions applies it while copying, Align applies it in
// place, and Distance_limit scales the reach to match, so one lookup must use the same Alignment
// for all of them. Surface_open picks the triangles to search and Surface_close has to follow it,
// whatever it returned. No state is kept here between calls; what is cached lives in the source
// geometry.
TransferOptions TransferOptions_defaults() { return TransferOptions{kTransferAuto, 1, 0.0f}; }

// Exact comparison of face offsets and corner points, in order: the same faces listed in another
// order, or started at another corner, count as different. Positions are not looked at, and a null
// on either side gives 0.
int Geometry_same_topology(const Geometry* a, const Geometry* b) {
  if (!a || !b || Geometry_point_count(a) != Geometry_point_count(b)) return 0;
  auto same = [](const IntArray& x, const IntArray& y) {
    if (x.count != y.count) return false;
    for (uint64_t i = 0; i < x.count; ++i) {
      if (x.data[i] != y.data[i]) return false;
    }
    return true;
  };
  return same(a->face_offsets, b->face_offsets) && same(a->corner_points, b->corner_points);
}

namespace transfer {

TransferOptions Resolve(const TransferOptions* options) { return options ? *options : TransferOptions_defaults(); }

// Matches the centres of the two bounds and scales by the largest extent of each, one factor for
// all axes, so proportions survive. Example along one axis: target 0..2 and source 10..14 give
// centres 1 and 12 and scale 4 / 2 = 2, so target position 2 lands on (2 - 1) * 2 + 12 = 14.
Alignment Alignment_of(const Geometry* target, const Geometry* source, int32_t match_bounds) {
  Alignment a{1.0f, {0, 0, 0}, {0, 0, 0}};
  if (!target || !source || !match_bounds) return a;
  const Bounds bt = Geometry_bounds(target);
  const Bounds bs = Geometry_bounds(source);
  auto centre_extent = [](const Bounds& b, float c[3]) {
    c[0] = (b.min.x + b.max.x) * 0.5f;
    c[1] = (b.min.y + b.max.y) * 0.5f;
    c[2] = (b.min.z + b.max.z) * 0.5f;
    return std::fmax(std::fmax(b.max.x - b.min.x, b.max.y - b.min.y), b.max.z - b.min.z);
  };
  const float et = centre_extent(bt, a.target_center);
  const float es = centre_extent(bs, a.source_center);
  // A mesh shrunk to a point has no extent to divide by; the scale then stays 1 while the centres
  // are still matched, which leaves a pure shift.
  if (et > 1e-20f && es > 1e-20f) a.scale = es / et;
  return a;
}

float Distance_limit(const Alignment& a, const TransferOptions& o) {
  // The option is given in target units but hits are measured in source space: with scale 2, a
  // reach of 0.5 becomes 1. Zero, negative and NaN all fail the comparison and mean no limit.
  return o.max_distance > 0.0f ? std::fabs(a.scale) * o.max_distance : INFINITY;
}

void Align(VectorArray* p, const Alignment& a) {
  const uint64_t n = VectorArray_length(p);
  Parallel_for(0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      p->x.data[i] = (p->x.data[i] - a.target_center[0]) * a.scale + a.source_center[0];
      p->y.data[i] = (p->y.data[i] - a.target_center[1]) * a.scale + a.source_center[1];
      p->z.data[i] = (p->z.data[i] - a.target_center[2]) * a.scale + a.source_center[2];
    }
  });
}

bool Query_positions(const Geometry* target, uint64_t count, int layout, const Alignment& a, VectorArray* out) {
  if (!VectorArray_resize(out, count)) return false;
  const uint64_t n = Geometry_point_count(target);
  const int32_t* cp = target->corner_points.data;
  Parallel_for(0, count, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      // The cast to unsigned turns a negative corner into a value of at least 2^31, so the single
      // test p < n below covers negative and too large indices alike. An element past the last
      // corner is given n, which fails the same test.
      const uint64_t p = layout == 1 ? i : (i < target->corner_points.count ? uint32_t(cp[i]) : n);
      Vec3 v{0, 0, 0};
      if (p < n) {
        const Vec3 q = VectorArray_get(&target->positions, p);
        v = Vec3{(q.x - a.target_center[0]) * a.scale + a.source_center[0],
                 (q.y - a.target_center[1]) * a.scale + a.source_center[1],
                 (q.z - a.target_center[2]) * a.scale + a.source_center[2]};
      }
      VectorArray_set(out, i, v);
    }
  });
  return true;
}

VectorArray Domain_positions(const Geometry* g, int domain) {
  VectorArray out;
  VectorArray_init(&out);
  switch (domain) {
    case kGeometryDomainPoint:
      if (!VectorArray_resize(&out, Geometry_point_count(g))) return out;
      for (uint64_t i = 0; i < Geometry_point_count(g); ++i)
        VectorArray_set(&out, i, VectorArray_get(&g->positions, i));
      return out;
    case kGeometryDomainEdge:
      return MeshOps_domain_centers(g, 1);
    case kGeometryDomainFace:
      return MeshOps_domain_centers(g, 0);
    case kGeometryDomainCorner:
    case kGeometryDomainCornerAlt: {
      const Alignment identity{1.0f, {0, 0, 0}, {0, 0, 0}};
      // Layout 2 looks up the point behind each corner, and the identity map leaves its position
      // unmoved. Freeing on failure gives the caller the empty array that signals it.
      if (!Query_positions(g, Geometry_corner_count(g), 2, identity, &out)) VectorArray_free(&out);
      return out;
    }
    default:
      return out;
  }
}

// Sums the channel into the output first and divides by the use count afterwards, so the output
// doubles as the accumulator. Corner values 1, 2 and 6 on one point give 9 / 3 = 3. The mean is
// not normalised: averaged unit vectors can come out shorter than 1.
VectorArray Corner_average(const VectorArray* channel, const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t n = Geometry_point_count(g);
  const uint64_t k = Geometry_corner_count(g);
  if (!VectorArray_resize_fill(&out, n, Vec3{0, 0, 0})) return out;
  // At least one element is asked for, so that null can only mean a failed allocation and not an
  // empty mesh.
  auto* uses = static_cast<uint32_t*>(Heap_calloc(n ? n : 1, sizeof(uint32_t)));
  if (!uses) {
    VectorArray_free(&out);
    return out;
  }
  // Stops at the shorter of corner list and channel, so a channel of another length is never read
  // past its end.
  for (uint64_t c = 0; c < k && c < VectorArray_length(channel); ++c) {
    const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
    if (p >= n) continue;
    const Vec3 v = VectorArray_get(channel, c);
    const Vec3 s = VectorArray_get(&out, p);
    VectorArray_set(&out, p, Vec3{s.x + v.x, s.y + v.y, s.z + v.z});
    ++uses[p];
  }
  for (uint64_t p = 0; p < n; ++p) {
    if (uses[p] == 0) continue;
    const float inv = 1.0f / float(uses[p]);
    const Vec3 s = VectorArray_get(&out, p);
    VectorArray_set(&out, p, Vec3{s.x * inv, s.y * inv, s.z * inv});
  }
  Heap_free(uses);
  return out;
}

// On success with local triangles, the pointers in *s refer to members of *s itself, so the struct
// must stay where it is until it is closed; a copy would still point into the first one.
bool Surface_open(Geometry* source, bool need_corners, Surface* s) {
  *s = Surface{};
  Bvh_init(&s->local_bvh);
  if (Geometry_ensure_triangle_bvh_corners_locked(source)) {
    const Bvh* tree = Geometry_cached_bvh(source);
    const bool corners_ok = source->tri_corners.count == source->tri_points.count;
    // Cached triangles with incomplete corner ids are still taken when the caller did not ask for
    // corners; such a caller must check Surface_has_corners before it reads any.
    if (tree && source->tri_points.count >= 3 && (!need_corners || corners_ok)) {
      s->vertex_ids = &source->tri_points;
      s->corner_ids = &source->tri_corners;
      s->bvh = tree;
      s->cached = true;
      return true;
    }
  }
  s->local_vertex = MeshOps_triangle_vertex_indices(source, kPolygonMethod, nullptr);
  s->local_corner = MeshOps_triangle_corner_indices(source, kPolygonMethod, nullptr);
  s->vertex_ids = &s->local_vertex;
  s->corner_ids = &s->local_corner;
  if (s->local_vertex.count < 3 || (need_corners && s->local_corner.count != s->local_vertex.count)) return false;
  BvhBuildOptions options;
  BvhBuildOptions_init(&options);
  options.leaf_size = 16;
  Bvh_build_triangles(&s->local_bvh, &source->positions, &s->local_vertex, &options);
  // Set before the node count is tested, so that Surface_close also frees a tree that came out
  // empty.
  s->has_local_bvh = true;
  if (s->local_bvh.node_count == 0) return false;
  s->bvh = &s->local_bvh;
  return true;
}

// Face f spans the offsets f to f + 1, so the offsets hold one entry more than there are faces.
// Offsets 0, 2, 5 describe a face of two corners and one of three, which gives true.
bool Has_polygon(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f)
    if (g->face_offsets.data[f + 1] - g->face_offsets.data[f] >= 3) return true;
  return false;
}

// Releases only what was built locally; cached triangles and tree stay with the source. It also
// works after a failed open, because Surface_open resets the struct before anything else.
void Surface_close(Surface* s) {
  if (s->has_local_bvh) Bvh_free(&s->local_bvh);
  PodArray_free(AsPod(&s->local_vertex));
  PodArray_free(AsPod(&s->local_corner));
  s->bvh = nullptr;
}

}  // namespace transfer
}  // namespace brim
