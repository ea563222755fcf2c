// The colour and UV channels from a source mesh onto a target, per point or
// per corner.
#include <cmath>
#include <cstdint>

#include "meshops/transfer/transfer_internal.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Runs a channel transfer from start to finish in Channel, which the four public functions call
// with a fixed kind, a strictness or both. Channel first settles how the source values are laid
// out, how the target's will be, and which lookup to use. It then fills a separate result array by
// index copy, surface lookup or nearest point, and install moves that array into the target as the
// last step. Because the target is written only there, every failure exit leaves its channel
// untouched.
enum Layout { kPerPoint = 1, kPerCorner = 2 };

// 0 when memory ran out on the way, the target's channel as it was. With
// `strict`, a source whose surface cannot be opened fails too, instead of
// falling back to the nearest point.
int Channel(Geometry* target, Geometry* source, const TransferOptions* options, int32_t kind, bool strict) {
  using namespace transfer;
  // Returns of 1 from here to the source layout test mean there was nothing to do, which counts as
  // success.
  if (!target || !source) return 1;
  const bool uvs = kind == 1;
  const uint64_t nt = Geometry_point_count(target), ns = Geometry_point_count(source);
  const uint64_t kt = Geometry_corner_count(target), ks = Geometry_corner_count(source);
  if (nt == 0 || ns == 0) return 1;
  const VectorArray* src = uvs ? &source->uvs : &source->colors;
  if (!(uvs ? source->has_uvs : source->has_colors)) return 1;
  const uint64_t src_len = VectorArray_length(src);
  // The corner count is tested first, so it wins a tie: a single quad has 4 points and 4 corners,
  // and a channel of length 4 is read as per corner.
  const int src_layout = ks > 0 && src_len == ks ? kPerCorner : (src_len == ns ? kPerPoint : 0);
  if (!src_layout) return 1;

  VectorArray* dst = uvs ? &target->uvs : &target->colors;
  uint32_t* dst_flag = uvs ? &target->has_uvs : &target->has_colors;
  int layout = kPerPoint;
  if (uvs) {
    layout = kt > 0 ? kPerCorner : kPerPoint;
  } else {
    layout = src_layout == kPerCorner && kt > 0 ? kPerCorner : kPerPoint;
    // Existing colours of a valid length override the layout taken from the source, again with
    // corners tested before points.
    const uint64_t own = VectorArray_length(dst);
    if (*dst_flag && kt > 0 && own == kt) {
      layout = kPerCorner;
    } else if (*dst_flag && own == nt) {
      layout = kPerPoint;
    }
  }
  const uint64_t count = layout == kPerCorner ? kt : nt;
  const bool same_topology = Geometry_same_topology(target, source) != 0;

  const TransferOptions o = Resolve(options);
  int32_t mode = o.mode;
  const bool source_faces = Geometry_face_count(source) > 0;
  if (mode == kTransferAuto) {
    // Per-point values need only equal point counts to be copied by index, even if the faces
    // differ. Per-corner values need identical topology, since equal corner counts alone would not
    // make corner i the same corner in both meshes.
    const bool by_index =
        layout == kPerPoint ? nt == ns && src_layout == kPerPoint : same_topology && src_layout == kPerCorner;
    mode = by_index ? kTransferByIndex : (source_faces ? kTransferSurface : kTransferNearest);
  }

  VectorArray result, queries, values;
  VectorArray_init(&result);
  VectorArray_init(&queries);
  VectorArray_init(&values);
  auto done = [&](int status) {
    VectorArray_free(&result);
    VectorArray_free(&queries);
    VectorArray_free(&values);
    return status;
  };
  auto install = [&] {
    VectorArray_free(dst);
    *dst = result;
    // The target now owns the storage, so result must be emptied before done frees it.
    VectorArray_init(&result);
    *dst_flag = 1;
    return done(1);
  };
  // Elements that get no value later keep what is placed here: the old values under a distance
  // limit, if their length fits the chosen layout, and zeros otherwise.
  const bool keep = o.max_distance > 0.0f && *dst_flag && VectorArray_length(dst) == count;
  if (keep ? !VectorArray_copy(dst, &result) : !VectorArray_resize_fill(&result, count, Vec3{0, 0, 0}))
    return done(0);

  if (mode == kTransferByIndex) {
    if (src_layout == layout && src_len == count && (layout == kPerPoint || same_topology)) {
      VectorArray_free(&result);
      if (!VectorArray_copy(src, &result)) return done(0);
    }
    return install();
  }

  // max_distance is in target units while the queries may be fitted to the source's bounds, so the
  // limit is derived from the alignment.
  const Alignment align = Alignment_of(target, source, o.match_bounds);
  const float limit = Distance_limit(align, o);
  auto store = [&](uint64_t i, Vec3 v) {
    if (uvs) v.z = 0.0f;
    VectorArray_set(&result, i, v);
  };

  Surface surface;
  const bool need_corners = src_layout == kPerCorner;
  const bool surface_mode = mode == kTransferSurface && source_faces;
  if (surface_mode && Surface_open(source, need_corners, &surface)) {
    // With the cached tree, one query per target point serves all its
    // corners; a local tree is queried per target element.
    const int query_layout = surface.cached ? kPerPoint : layout;
    // This can differ from count: a cube with per-corner UVs has 8 points and 24 corners, so a
    // cached tree answers 8 queries that fill 24 elements.
    const uint64_t queries_count = query_layout == kPerPoint ? nt : kt;
    if (!Query_positions(target, queries_count, query_layout, align, &queries)) {
      Surface_close(&surface);
      return done(0);
    }
    ClosestHits hits = Bvh_closest_points(surface.bvh, &queries, limit);
    // Fewer hits than queries is treated as a failure. The hits and the surface are released by
    // hand because done frees only the three arrays.
    if (hits.count < queries_count) {
      ClosestHits_free(&hits);
      Surface_close(&surface);
      return done(0);
    }
    const IntArray* ids = need_corners ? surface.corner_ids : surface.vertex_ids;
    const uint64_t id_count = surface.vertex_ids->count;
    // Blends the triangle's three values by the hit's weights: weights 0.5, 0.25, 0.25 on x values
    // 1, 0, 4 give 1.5. False leaves the prepared element as it is.
    auto value_of_hit = [&](uint64_t q, Vec3* out) {
      if (q >= hits.count || !Hit_usable(hits, q, id_count)) return false;
      const uint64_t t = 3 * uint64_t(hits.primitive.data[q]);
      const float w[3] = {hits.weight_a.data[q], hits.weight_b.data[q], hits.weight_c.data[q]};
      Vec3 sum{0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        const uint32_t id = static_cast<uint32_t>(ids->data[t + k]);
        if (id >= src_len) {  // an id outside the channel gives zero
          *out = Vec3{0, 0, 0};
          return true;
        }
        const Vec3 v = VectorArray_get(src, id);
        sum = Vec3{sum.x + w[k] * v.x, sum.y + w[k] * v.y, sum.z + w[k] * v.z};
      }
      *out = sum;
      return true;
    };
    Parallel_for(0, count, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        uint64_t q = i;
        if (query_layout == kPerPoint && layout == kPerCorner) {
          // The unsigned cast turns a negative point index into a huge one, so the range test
          // below rejects it too.
          q = static_cast<uint32_t>(target->corner_points.data[i]);
          if (q >= nt) continue;
        }
        Vec3 v;
        if (value_of_hit(q, &v)) store(i, v);
      }
    });
    ClosestHits_free(&hits);
    Surface_close(&surface);
    return install();
  }
  if (surface_mode) {
    Surface_close(&surface);
    // A source with triangles has a surface unless memory ran out.
    if (strict && Has_polygon(source)) return done(0);
  }

  // Nearest source point; a per-corner source is first averaged per point.
  const VectorArray* per_point = src;
  // Corners of one point that hold different values are merged here, whereas the surface lookup
  // reads them separately.
  if (src_layout == kPerCorner) {
    values = Corner_average(src, source);
    if (VectorArray_length(&values) != ns) return done(0);
    per_point = &values;
  }
  if (!Geometry_ensure_point_kdtree(source)) return done(0);
  if (!Query_positions(target, count, layout, align, &queries)) return done(0);
  KdNeighbors near;
  KdNeighbors_init(&near);
  const bool limited = std::isfinite(limit);
  KdTree_nearest_each(source->point_kdtree, &queries, nullptr, limited, &near);
  if (near.indices.count < count) {
    KdNeighbors_free(&near);
    return done(0);
  }
  for (uint64_t i = 0; i < near.indices.count && i < count; ++i) {
    const int32_t p = near.indices.data[i];
    if (p < 0 || uint64_t(p) >= VectorArray_length(per_point)) continue;
    // Written as a negated comparison so that a NaN distance is skipped as well.
    if (limited && !(near.distances.data[i] <= limit)) continue;
    store(i, VectorArray_get(per_point, uint64_t(p)));
  }
  KdNeighbors_free(&near);
  return install();
}

}  // namespace

// Drops the status, and with strict off a surface that cannot be opened leads to the nearest-point
// lookup.
void Transfer_channel(Geometry* target, Geometry* source, const TransferOptions* options, int32_t kind) {
  (void)Channel(target, source, options, kind, false);
}

int Transfer_channel_checked(Geometry* target, Geometry* source, const TransferOptions* options, int32_t kind) {
  return Channel(target, source, options, kind, true);
}

void Transfer_colors(Geometry* target, Geometry* source, const TransferOptions* options) {
  Transfer_channel(target, source, options, 0);
}

void Transfer_uvs(Geometry* target, Geometry* source, const TransferOptions* options) {
  Transfer_channel(target, source, options, 1);
}

}  // namespace brim
