// Output assembly: guide scaling of pieces, the keep filter, the output
// mesh with its carried channels and attributes, and the piece arrays.
#include <cmath>
#include <cstring>

#include "cut/fracture/fracture.h"
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Largest finite float, used as the "no distance" mark. Distances are compared with < kNoHit, so a
// piece without a usable hit stays out of the near and far range.
constexpr float kNoHit = 3.4028235e38f;
// Value in a shard's source_triangle for a cap triangle. It has no source corners, so it must be
// tested before the value is used as an index.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;
// Below four shards or 4096 output faces the shards are written on the calling thread; the pool is
// used when both limits are reached.
constexpr uint32_t kSerialShards = 4;
constexpr uint64_t kSerialFaces = 4096;
constexpr uint64_t kSerialPieces = 64;
constexpr uint64_t kPieceGrain = 16;

// How a source channel is indexed. kNone is zero, so the mode fields of Assembly also work as
// plain yes or no tests.
enum ChannelMode : int { kNone = 0, kPerPoint = 1, kPerCorner = 2 };

// Shared input of the write_shard calls. They read this record and write to separate vertex and
// face ranges of `out`, which is why they can run in parallel without a lock.
struct Assembly {
  const FractureContext* ctx;
  Geometry* out;
  const uint8_t* const* keep;  // per shard, or null
  int32_t* const* remap;       // per shard, or null
  // Running totals per shard. first_face applies in both modes, while first_vertex is used by
  // write_shard only when there is no remap, because remapped indices are already global.
  const uint64_t* first_vertex;
  const uint64_t* first_face;
  // The first four hold a ChannelMode, flags is 0 or 1. colors says how the source is read and
  // colors_out how the output is written; they differ when per-point colours have to be widened to
  // corners.
  int normals, uvs, colors, colors_out, flags;
  bool source_flags;
  FractureAttributeLink* links;
  uint64_t link_count;
};

struct PieceStats {
  const FractureResult* result;
};

inline void vget(const VectorArray* a, uint64_t i, float o[3]) {
  o[0] = a->x.data[i], o[1] = a->y.data[i], o[2] = a->z.data[i];
}
inline void vset(VectorArray* a, uint64_t i, const float o[3]) {
  a->x.data[i] = o[0], a->y.data[i] = o[1], a->z.data[i] = o[2];
}

// Measures pieces lo to hi from the finished output mesh: area, volume and centroid. It needs the
// positions, the corner points and the running face totals in piece_face_counts, so it runs after
// those are filled. It writes just the slots of its own pieces, so ranges can run side by side.
void piece_stats(FractureResult* r, uint64_t lo, uint64_t hi) {
  const Geometry* g = r->geometry;
  const int32_t* cp = g->corner_points.data;
  const VectorArray* P = &g->positions;
  for (uint64_t p = lo; p < hi; ++p) {
    const int32_t f0 = r->piece_face_counts.data[p], f1 = r->piece_face_counts.data[p + 1];
    // A piece without faces keeps the zeros its slots were filled with.
    if (f1 <= f0) continue;
    float of[3];
    vget(P, static_cast<uint64_t>(cp[3 * int64_t{f0}]), of);
    // Sums are taken relative to the piece's first corner. Far from the world origin the raw
    // coordinates would be large and nearly equal, and their products would lose the digits that
    // make up a small volume.
    const double o[3] = {of[0], of[1], of[2]};
    double area = 0, V = 0, Sv[3] = {0, 0, 0}, Sa[3] = {0, 0, 0};
    for (int32_t f = f0; f < f1; ++f) {
      double q[3][3];
      for (int k = 0; k < 3; ++k) {
        float t[3];
        vget(P, static_cast<uint64_t>(cp[3 * int64_t{f} + k]), t);
        for (int a = 0; a < 3; ++a) q[k][a] = t[a] - o[a];
      }
      const double ab[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
      const double ac[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
      const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
      const double at = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
      area += at;
      // Six times the signed volume of the tetrahedron between the local origin and the triangle.
      // Over a closed piece the signed parts outside the solid cancel, so convexity is not needed.
      const double v = q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) -
                       q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                       q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
      V += v;
      for (int a = 0; a < 3; ++a) {
        // The local origin is the tetrahedron's fourth corner and adds zero, so its centroid is s
        // / 4 and the triangle's own centroid is s / 3. The division by 4 is left to the end.
        const double s = q[0][a] + q[1][a] + q[2][a];
        Sv[a] += v * s;
        Sa[a] += at * s / 3;
      }
    }
    float c[3];
    double volume = 0;
    // A solid piece gets the volume-weighted centroid. The sign of V cancels in Sv / (4V), so
    // inward winding gives the same point. For a tetrahedron with unit legs along the axes,
    // measured from its right-angled corner, only the far face counts: v = 1 and s = (1, 1, 1), so
    // the volume is 1/6 and the centroid is 1/4 on each axis.
    if (std::fabs(V) > 1e-18) {
      volume = std::fabs(V / 6);
      for (int a = 0; a < 3; ++a) c[a] = static_cast<float>(o[a] + Sv[a] / (4 * V));
    } else {
      // With almost no volume the division by V would blow up, so the area-weighted centroid is
      // used. If the area is zero too, the first corner stands in.
      for (int a = 0; a < 3; ++a) c[a] = static_cast<float>(area > 0 ? o[a] + Sa[a] / area : o[a]);
    }
    r->piece_area.data[p] = static_cast<float>(area);
    r->piece_volume.data[p] = static_cast<float>(volume);
    vset(&r->piece_centroid, p, c);
  }
}

// Copies one shard into its reserved part of the output. The skips and the piece and triangle
// order must match the counting pass in Fracture_assemble, since the start indices and the piece
// arrays are derived from the same walk.
void write_shard(const Assembly* A, uint32_t b) {
  const FractureContext* ctx = A->ctx;
  const FractureShard* sh = &ctx->shards[b];
  if (!sh->ok || sh->triangle_count == 0) return;
  const Geometry* src = ctx->source;
  Geometry* out = A->out;
  const uint8_t* keep = A->keep ? A->keep[b] : nullptr;
  const int32_t* remap = A->remap ? A->remap[b] : nullptr;
  // Shard vertex to output vertex. With the keep filter on, a vertex that no kept piece uses maps
  // to -1 and its position is skipped below; the corners written later belong to kept pieces and
  // so have a real index.
  auto out_vertex = [&](uint32_t v) -> int64_t {
    return remap ? remap[v] : static_cast<int64_t>(A->first_vertex[b] + v);
  };
  for (uint32_t v = 0; v < sh->vertex_count; ++v) {
    const int64_t o = out_vertex(v);
    if (o >= 0) vset(&out->positions, static_cast<uint64_t>(o), sh->positions + 3ull * v);
  }
  const uint32_t* tc = static_cast<const uint32_t*>(ctx->triangle_corners.data);
  const int32_t* scp = src->corner_points.data;
  const int32_t* soff = src->face_offsets.data;
  // Advances over triangles of kept pieces only, so dropped pieces leave no gap in the output
  // faces.
  uint64_t face = A->first_face[b];
  for (uint32_t p = 0; p < sh->piece_count; ++p) {
    if (keep && !keep[p]) continue;
    for (uint32_t t = sh->piece_offsets[p]; t < sh->piece_offsets[p + 1]; ++t, ++face) {
      // Writes the end of this face; the leading zero is set by Fracture_assemble. Face 4 stores
      // 15 in slot 5. As the end slot is written and not the start, neighbouring shards do not
      // touch the same slot.
      out->face_offsets.data[face + 1] = static_cast<int32_t>(3 * (face + 1));
      const uint32_t T = sh->source_triangle[t];
      const bool cap = T == kNoSource;
      uint32_t sc[3] = {0, 0, 0};  // source corner slots
      if (!cap)
        for (int k = 0; k < 3; ++k) sc[k] = tc[3ull * T + k];
      // W[k][j] is the weight of source corner j at output corner k. The shard stores two weights
      // per corner and the first follows from their sum being one: u = 0.25 and v = 0.5 give 0.25,
      // 0.25, 0.5.
      float W[3][3];
      for (int k = 0; k < 3; ++k) {
        const float u = sh->barycentrics[6ull * t + 2 * k], v = sh->barycentrics[6ull * t + 2 * k + 1];
        W[k][0] = 1 - u - v;
        W[k][1] = u;
        W[k][2] = v;
      }
      for (int k = 0; k < 3; ++k) {
        const uint64_t corner = 3 * face + k;
        const int64_t point = out_vertex(sh->triangles[3ull * t + k]);
        out->corner_points.data[corner] = static_cast<int32_t>(point);
        if (A->normals) {
          float n[3];
          if (cap) {
            // Cap normals come ready from the shard, nine floats per triangle, and are copied
            // without blending.
            std::memcpy(n, sh->normals + 9ull * t + 3 * k, sizeof n);
          } else {
            double s[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j) {
              float q[3];
              // Per-corner normals are indexed by the corner slot, per-point normals by the point
              // which that slot names.
              vget(&src->normals, A->normals == kPerCorner ? sc[j] : static_cast<uint64_t>(scp[sc[j]]), q);
              for (int a = 0; a < 3; ++a) s[a] += W[k][j] * q[a];
            }
            // A blend of unit normals is shorter than one, so it is normalised again from length
            // 1e-6 upwards. Between 1e-10 and 1e-6 the direction is mostly rounding noise and
            // becomes zero, and anything shorter is stored as it is. A blend of (3e-6, 4e-6, 0)
            // has l2 = 2.5e-11 and still becomes (0.6, 0.8, 0).
            const double l2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
            for (int a = 0; a < 3; ++a) {
              if (l2 >= 1e-12)
                n[a] = static_cast<float>(s[a] / std::sqrt(l2));
              else if (l2 > 1e-20)
                n[a] = 0;
              else
                n[a] = static_cast<float>(s[a]);
            }
          }
          vset(&out->normals, corner, n);
        }
        if (A->uvs) {
          // Cap corners keep zero texture coordinates, as there is no source triangle to blend
          // from.
          float uv[3] = {0, 0, 0};
          if (!cap)
            for (int j = 0; j < 3; ++j) {
              float q[3];
              vget(&src->uvs, sc[j], q);
              for (int a = 0; a < 3; ++a) uv[a] += W[k][j] * q[a];
            }
          vset(&out->uvs, corner, uv);
        }
        if (A->colors) {
          // White is the colour of cap corners; surface corners start from zero instead so that
          // the blend can be summed.
          float c[3] = {1, 1, 1};
          if (!cap) {
            c[0] = c[1] = c[2] = 0;
            for (int j = 0; j < 3; ++j) {
              float q[3];
              vget(&src->colors, A->colors == kPerCorner ? sc[j] : static_cast<uint64_t>(scp[sc[j]]), q);
              for (int a = 0; a < 3; ++a) c[a] += W[k][j] * q[a];
            }
          }
          // Per-point output is chosen only when the mesh has no caps. Corners that share a vertex
          // write the same slot, and the last one stays.
          if (A->colors_out == kPerCorner)
            vset(&out->colors, corner, c);
          else if (!cap)
            vset(&out->colors, static_cast<uint64_t>(point), c);
        }
        if (A->flags) {
          // Flag k belongs to the edge from corner k to corner k + 1. A flag set by the shard
          // wins; otherwise a surface edge may take over the flag of the source edge it lies on.
          int32_t flag = sh->edge_flags[3ull * t + k] ? 1 : 0;
          if (!flag && !cap && A->source_flags) {
            const int k1 = (k + 1) % 3;
            for (int j = 0; j < 3; ++j) {
              const int opp = (j + 2) % 3;
              // The output edge lies on source edge j when the weight of the opposite corner is
              // exactly zero at both ends. For j = 0 that corner is 2, so both ends must have v =
              // 0.
              if (W[k][opp] != 0 || W[k1][opp] != 0) continue;
              const uint32_t a = sc[j], e = sc[(j + 1) % 3];
              const uint32_t f = ctx->corner_face[a];
              // Next corner around the source face, wrapping at its end: in a face with corners 4
              // to 7, corner 7 is followed by 4. If that is not the triangle's next corner, the
              // edge is a diagonal made by triangulation and the flag stays 0.
              const uint32_t next = static_cast<int32_t>(a) + 1 < soff[f + 1] ? a + 1 : static_cast<uint32_t>(soff[f]);
              if (next == e) flag = src->corner_flags.data[a];
              break;
            }
          }
          out->corner_flags.data[corner] = flag;
        }
        for (uint64_t l = 0; l < A->link_count; ++l) {
          const FractureAttributeLink& L = A->links[l];
          const uint32_t dom = L.source->domain;
          if (dom == kGeometryDomainPoint) {
            // Caps do not write point attributes. A vertex shared with surface triangles therefore
            // keeps their value, and one used by caps alone keeps what Attribute_zero left.
            if (cap) continue;
            const uint32_t idx[3] = {static_cast<uint32_t>(scp[sc[0]]), static_cast<uint32_t>(scp[sc[1]]),
                                     static_cast<uint32_t>(scp[sc[2]])};
            FractureAttribute_interpolate(&L, idx, W[k],
                                          static_cast<uint8_t*>(L.output->data) + L.element_size * uint64_t(point));
          } else if (dom == kGeometryDomainCorner || dom == kGeometryDomainCornerAlt) {
            uint8_t* dst = static_cast<uint8_t*>(L.output->data) + L.element_size * corner;
            if (cap)
              std::memset(dst, 0, L.element_size);
            else
              FractureAttribute_interpolate(&L, sc, W[k], dst);
          }
        }
      }
      // Face attributes are written once per triangle, outside the corner loop. They are copied
      // whole from the source face that owns the triangle's first corner.
      for (uint64_t l = 0; l < A->link_count; ++l) {
        const FractureAttributeLink& L = A->links[l];
        if (L.source->domain != kGeometryDomainFace) continue;
        uint8_t* dst = static_cast<uint8_t*>(L.output->data) + L.element_size * face;
        if (cap)
          std::memset(dst, 0, L.element_size);
        else
          std::memcpy(dst, static_cast<const uint8_t*>(L.source->data) + L.element_size * ctx->corner_face[sc[0]],
                      L.element_size);
      }
    }
  }
}

}  // namespace

void FractureAttribute_interpolate(const FractureAttributeLink* L, const uint32_t s[3], const float w[3], void* dst) {
  if (L->float_count > 0) {
    const float* a = static_cast<const float*>(L->source->data) + uint64_t{L->float_count} * s[0];
    const float* b = static_cast<const float*>(L->source->data) + uint64_t{L->float_count} * s[1];
    const float* c = static_cast<const float*>(L->source->data) + uint64_t{L->float_count} * s[2];
    float* o = static_cast<float*>(dst);
    // The weights are used as given and nothing is normalised afterwards, so a direction stored as
    // an attribute may come out shorter than its sources.
    for (uint32_t i = 0; i < L->float_count; ++i) o[i] = w[0] * a[i] + w[1] * b[i] + w[2] * c[i];
    return;
  }
  // Integers and other non-float data cannot be blended, so the corner with the largest weight
  // supplies the element. Ties go to the lower corner: weights 0.2, 0.4, 0.4 pick corner 1.
  int pick;
  if (w[1] > w[0])
    pick = w[1] < w[2] ? 2 : 1;
  else
    pick = w[0] < w[2] ? 2 : 0;
  std::memcpy(dst, static_cast<const uint8_t*>(L->source->data) + L->element_size * s[pick], L->element_size);
}

// Works in three steps: measure each piece's distance to a guide, turn it into a factor, then
// scale the shard positions in place about the piece centroids. It must run before
// Fracture_assemble copies those positions. The shards' piece_area is not updated, so the keep
// filter judges unscaled areas while piece_stats measures the scaled mesh.
int Fracture_scale_pieces_by_guides(FractureContext* c) {
  const FractureOptions& o = c->options;
  if (!o.guides || !o.guide_count) return 1;
  auto active = [&](const FractureGuide& g) {
    // A guide with both scales at 1 would change nothing and is left out. The negated comparisons
    // let NaN through, which is then read as 1 below.
    return g.scale_enabled != 0 && g.geometry && Geometry_face_count(g.geometry) > 0 &&
           (!(g.near_scale == 1.0f) || !(g.far_scale == 1.0f));
  };
  bool any = false;
  for (uint64_t i = 0; i < o.guide_count; ++i) any |= active(o.guides[i]);
  if (!any) return 1;
  uint64_t n = 0;
  for (uint32_t b = 0; b < c->shard_count; ++b) n += c->shards[b].piece_count;
  if (n == 0) return 1;
  HeapScope scope;
  double* factor = scope.alloc_array<double>(n);
  float* dist = scope.alloc_array<float>(n);
  if (!factor || !dist) return 0;
  for (uint64_t i = 0; i < n; ++i) factor[i] = 1;
  for (uint64_t gi = 0; gi < o.guide_count; ++gi) {
    const FractureGuide& g = o.guides[gi];
    if (!active(g)) continue;
    // A non-finite scale counts as 1 and a negative one as 0, which shrinks a piece to its
    // centroid.
    const double near = std::isfinite(g.near_scale) ? std::fmax(0.0f, g.near_scale) : 1.0;
    const double far = std::isfinite(g.far_scale) ? std::fmax(0.0f, g.far_scale) : 1.0;
    const Bvh* tree = Geometry_cached_bvh(g.geometry);
    if (!tree) {
      // The tree is a cache inside the guide's geometry, hence the const_cast. A guide whose tree
      // cannot be had is skipped and leaves the factors alone; it does not fail the run.
      if (!Geometry_ensure_triangle_bvh_corners_locked(const_cast<Geometry*>(g.geometry))) continue;
      tree = Geometry_cached_bvh(g.geometry);
      if (!tree) continue;
    }
    // The range starts inverted, so the first real distance sets both ends.
    float lo = kNoHit, hi = -kNoHit;
    uint64_t i = 0;
    for (uint32_t b = 0; b < c->shard_count; ++b) {
      const FractureShard& sh = c->shards[b];
      for (uint32_t p = 0; p < sh.piece_count; ++p, ++i) {
        const ClosestHit h = Bvh_closest_point(tree, sh.piece_centroid + 3ull * p, -1.0f);
        dist[i] = h.found && std::isfinite(h.distance2) ? std::sqrt(std::fmax(0.0f, h.distance2)) : kNoHit;
        if (dist[i] < kNoHit) {
          lo = std::fmin(lo, dist[i]);
          hi = std::fmax(hi, dist[i]);
        }
      }
    }
    for (uint64_t k = 0; k < n; ++k) {
      double t = 1;
      // t runs from 0 at the nearest piece to 1 at the farthest. With distances from 2 to 6, a
      // piece at 3 has t = 0.25, and near 0.5 with far 1 gives 0.625. Pieces without a hit take
      // the far scale. If the distances are practically equal, the division is avoided and those
      // pieces take the near scale.
      if (dist[k] < kNoHit) t = !(double{hi} - lo > 1e-12) ? 0.0 : (double{dist[k]} - lo) / (double{hi} - lo);
      // Factors of several guides multiply, so the order of the guides has no meaning beyond
      // rounding.
      factor[k] *= (far - near) * t + near;
    }
  }
  uint64_t i = 0;
  for (uint32_t b = 0; b < c->shard_count; ++b) {
    FractureShard& sh = c->shards[b];
    for (uint32_t p = 0; p < sh.piece_count; ++p, ++i) {
      if (factor[i] == 1.0) continue;
      // Finds the lowest and highest vertex the piece uses and scales that whole run, so a vertex
      // shared by several triangles moves once. This relies on a piece's vertices being
      // consecutive and not shared with other pieces. An empty piece leaves lo above hi and the
      // loop does not run.
      uint32_t lo = 0xFFFFFFFFu, hi = 0;
      for (uint64_t j = 3ull * sh.piece_offsets[p]; j < 3ull * sh.piece_offsets[p + 1]; ++j) {
        lo = sh.triangles[j] < lo ? sh.triangles[j] : lo;
        hi = sh.triangles[j] > hi ? sh.triangles[j] : hi;
      }
      const float* cen = sh.piece_centroid + 3ull * p;
      for (uint32_t v = lo; v <= hi && v < sh.vertex_count; ++v)
        for (int a = 0; a < 3; ++a)
          sh.positions[3ull * v + a] =
              static_cast<float>(cen[a] + (double{sh.positions[3ull * v + a]} - cen[a]) * factor[i]);
    }
  }
  return 1;
}

// Counts first, then allocates to the exact size, then fills, so that shards can be written
// independently. On 0 the result may be partly built; Fracture_run frees and resets it.
int Fracture_assemble(FractureContext* c, FractureResult* r) {
  const uint32_t S = c->shard_count;
  const float F = c->options.min_piece_fraction;
  HeapScope scope;
  uint8_t** keep = nullptr;
  int32_t** remap = nullptr;
  // Without a positive fraction keep and remap stay null, which means "keep everything" here and
  // in write_shard.
  if (F > 0) {
    keep = scope.calloc_array<uint8_t*>(S + 1);
    remap = scope.calloc_array<int32_t*>(S + 1);
    if (!keep || !remap) return 0;
    for (uint32_t b = 0; b < S; ++b) {
      keep[b] = scope.calloc_array<uint8_t>(uint64_t{c->shards[b].piece_count} + 1);
      remap[b] = scope.alloc_array<int32_t>(uint64_t{c->shards[b].vertex_count} + 1);
      if (!keep[b] || !remap[b]) return 0;
    }
    for (uint32_t s = 0; s < c->shell_count; ++s) {
      const FractureShell& sh = c->shells[s];
      // The yardstick is the largest piece of the whole shell, over all its shards, so a small
      // shell is not judged against a big one. With F = 0.1 and a largest area of 5, pieces above
      // 0.5 stay. F of 1 or more drops them all.
      float m = 0;
      for (uint32_t k = 0; k < sh.shard_count; ++k) {
        const FractureShard& d = c->shards[sh.first_shard + k];
        for (uint32_t p = 0; p < d.piece_count; ++p) m = std::fmax(m, d.piece_area[p]);
      }
      for (uint32_t k = 0; k < sh.shard_count; ++k) {
        const FractureShard& d = c->shards[sh.first_shard + k];
        for (uint32_t p = 0; p < d.piece_count; ++p)
          keep[sh.first_shard + k][p] = F < 1 && d.piece_area[p] > F * m ? 1 : 0;
      }
    }
  }
  uint64_t* first_vertex = scope.alloc_array<uint64_t>(S + 1);
  uint64_t* first_face = scope.alloc_array<uint64_t>(S + 1);
  uint64_t* first_piece = scope.alloc_array<uint64_t>(S + 1);
  if (!first_vertex || !first_face || !first_piece) return 0;
  uint64_t verts = 0, faces = 0, caps = 0, pieces = 0;
  for (uint32_t b = 0; b < S; ++b) {
    first_vertex[b] = verts;
    first_face[b] = faces;
    first_piece[b] = pieces;
    const FractureShard& d = c->shards[b];
    if (!d.ok || d.triangle_count == 0) continue;
    if (keep) {
      // Kept vertices are renumbered in the order the triangles first use them, and -1 means not
      // numbered yet. Corners 5, 2, 5, 9 met while verts is 40 give 5 the index 40, 2 the index 41
      // and 9 the index 42.
      for (uint32_t v = 0; v < d.vertex_count; ++v) remap[b][v] = -1;
      for (uint32_t p = 0; p < d.piece_count; ++p) {
        if (!keep[b][p]) continue;
        faces += d.piece_offsets[p + 1] - d.piece_offsets[p];
        caps += d.piece_caps[p];
        ++pieces;
        for (uint64_t j = 3ull * d.piece_offsets[p]; j < 3ull * d.piece_offsets[p + 1]; ++j)
          if (remap[b][d.triangles[j]] < 0) remap[b][d.triangles[j]] = static_cast<int32_t>(verts++);
      }
    } else {
      verts += d.vertex_count;
      faces += d.triangle_count;
      caps += d.cap_triangle_count;
      pieces += d.piece_count;
    }
  }
  first_vertex[S] = verts;
  first_face[S] = faces;
  first_piece[S] = pieces;
  // Point indices and face offsets are stored as 32-bit signed values, and the largest offset is 3
  // * faces, so both totals are held to the index limit before anything is allocated.
  if (verts > kGeometryIndexMax || 3 * faces > kGeometryIndexMax) return 0;

  Geometry* out = static_cast<Geometry*>(Heap_alloc(sizeof(Geometry)));
  if (!out) return 0;
  Geometry_init(out);
  // Attached to the result before it is filled, so the early returns below leave the geometry
  // where the caller's FractureResult_free can reach it.
  r->geometry = out;
  if (!VectorArray_resize(&out->positions, verts) || !PodArray_set_count(AsPod(&out->face_offsets), faces + 1) ||
      !PodArray_set_count(AsPod(&out->corner_points), 3 * faces))
    return 0;
  out->face_offsets.data[0] = 0;

  const Geometry* src = c->source;
  const uint64_t sc = Geometry_corner_count(src), sp = Geometry_point_count(src);
  Assembly A;
  std::memset(&A, 0, sizeof A);
  A.ctx = c;
  A.out = out;
  A.keep = keep;
  A.remap = remap;
  A.first_vertex = first_vertex;
  A.first_face = first_face;
  if (src->has_normals) {
    const uint64_t n = VectorArray_length(&src->normals);
    // The channel's length decides its mode, with corners tested first; a length that fits neither
    // count drops the channel.
    A.normals = n == sc ? kPerCorner : (n == sp ? kPerPoint : kNone);
  }
  if (A.normals) {
    // Output normals are per corner even when the source has them per point, so cap and surface
    // corners can differ at one place.
    if (!VectorArray_resize(&out->normals, 3 * faces)) return 0;
    out->has_normals = 1;
  }
  if (src->has_uvs && VectorArray_length(&src->uvs) == sc) {
    A.uvs = kPerCorner;
    if (!VectorArray_resize(&out->uvs, 3 * faces)) return 0;
    out->has_uvs = 1;
  }
  if (src->has_colors) {
    const uint64_t n = VectorArray_length(&src->colors);
    A.colors = n == sc ? kPerCorner : (n == sp ? kPerPoint : kNone);
    if (A.colors) {
      // Per-point colours are widened to corners as soon as there is one cap, because white cap
      // corners and coloured surface corners could not share a vertex slot.
      A.colors_out = A.colors == kPerCorner || caps > 0 ? kPerCorner : kPerPoint;
      if (!VectorArray_resize_fill(&out->colors, A.colors_out == kPerCorner ? 3 * faces : verts, Vec3{1, 1, 1}))
        return 0;
      out->has_colors = 1;
    }
  }
  // Source flags are used only when there is exactly one per corner, as write_shard indexes them
  // by corner slot.
  A.source_flags = src->corner_flags.count == sc && sc > 0;
  if (caps > 0 || A.source_flags) {
    A.flags = 1;
    if (!IntArray_resize_fill(&out->corner_flags, 3 * faces, 0)) return 0;
  }

  const AttributeTable* st = &src->attributes;
  FractureAttributeLink* links = scope.calloc_array<FractureAttributeLink>(st->count + 1);
  if (!links) return 0;
  uint64_t nl = 0;
  for (uint64_t i = 0; i < st->count; ++i) {
    const AttributeEntry* e = &st->entries[i];
    if (!e->name_hash || !e->data || !Attribute_type_is_valid(e->type)) continue;
    uint64_t want, have;
    if (e->domain == kGeometryDomainPoint) {
      want = verts;
      have = sp;
    } else if (e->domain == kGeometryDomainFace) {
      want = faces;
      have = Geometry_face_count(src);
    } else if (e->domain == kGeometryDomainCorner || e->domain == kGeometryDomainCornerAlt) {
      want = 3 * faces;
      have = sc;
    } else {
      continue;
    }
    // Entries whose length does not match their domain are left out, since write_shard indexes
    // them by source point, face or corner without a further check.
    if (e->count != have) continue;
    AttributeEntry* o = AttributeTable_add_by_hash(&out->attributes, e->name_hash, e->type, e->domain, want,
                                                   e->components);
    if (!o) return 0;
    if (e->name && !Attribute_set_name(o, e->name, e->name_length)) return 0;
    Attribute_zero(o);
    FractureAttributeLink& L = links[nl++];
    L.source = e;
    L.element_size = Attribute_element_size(e->type, e->components);
    // Number of floats per element, for example 3 for 12 bytes. Zero sends
    // FractureAttribute_interpolate down the copying path.
    L.float_count = e->type >= kAttributeFloat && e->type <= kAttributeFloat4 ? static_cast<uint32_t>(L.element_size / 4) : 0;
  }
  // Output entries are looked up after the last one has been added, so no pointer is held while
  // the table may still grow.
  for (uint64_t i = 0; i < nl; ++i) {
    links[i].output = AttributeTable_find_hash(&out->attributes, links[i].source->name_hash, links[i].source->domain);
    if (!links[i].output) return 0;
  }
  A.links = links;
  A.link_count = nl;

  if (S < kSerialShards || faces < kSerialFaces) {
    for (uint32_t b = 0; b < S; ++b) write_shard(&A, b);
  } else {
    Parallel_for(0, S, 1, [&A](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t b = lo; b < hi; ++b) write_shard(&A, static_cast<uint32_t>(b));
    });
  }

  // The two count arrays hold running totals with a leading zero, hence one slot more than pieces:
  // piece p owns the faces from entry p up to entry p + 1.
  if (!IntArray_resize_zero(&r->shard_first_piece, uint64_t{S} + 1) ||
      !IntArray_resize_zero(&r->piece_face_counts, pieces + 1) || !IntArray_resize_zero(&r->piece_faces, faces) ||
      !IntArray_resize_zero(&r->piece_cap_counts, pieces + 1) || !IntArray_resize_zero(&r->piece_cap_faces, caps))
    return 0;
  uint64_t piece = 0, face = 0, cap_at = 0;
  for (uint32_t b = 0; b < S; ++b) {
    r->shard_first_piece.data[b] = static_cast<int32_t>(piece);
    const FractureShard& d = c->shards[b];
    if (!d.ok || d.triangle_count == 0) continue;
    for (uint32_t p = 0; p < d.piece_count; ++p) {
      if (keep && !keep[b][p]) continue;
      const uint64_t nf = d.piece_offsets[p + 1] - d.piece_offsets[p];
      const uint64_t end = face + nf;
      // Relies on caps being the last triangles of their piece. A piece starting at face 10 with 8
      // faces, 3 of them caps, ends at 18 and lists 15, 16 and 17.
      for (uint64_t f = end - d.piece_caps[p]; f < end; ++f) r->piece_cap_faces.data[cap_at++] = static_cast<int32_t>(f);
      face = end;
      ++piece;
      r->piece_face_counts.data[piece] = static_cast<int32_t>(face);
      r->piece_cap_counts.data[piece] = static_cast<int32_t>(cap_at);
    }
  }
  r->shard_first_piece.data[S] = static_cast<int32_t>(piece);
  // Faces were written piece by piece, so the face list of the pieces is simply 0, 1, 2 and so on.
  for (uint64_t f = 0; f < faces; ++f) r->piece_faces.data[f] = static_cast<int32_t>(f);
  if (!FloatArray_resize_fill(&r->piece_area, pieces, 0.0f) || !FloatArray_resize_fill(&r->piece_volume, pieces, 0.0f) ||
      !VectorArray_resize_fill(&r->piece_centroid, pieces, Vec3{0, 0, 0}))
    return 0;
  // Must come after write_shard and the running totals above, because piece_stats reads both.
  if (pieces < kSerialPieces)
    piece_stats(r, 0, pieces);
  else
    Parallel_for(0, pieces, kPieceGrain, [r](uint32_t, uint64_t lo, uint64_t hi) { piece_stats(r, lo, hi); });

  if (A.flags) out->corner_flag_summary = 0;
  if (!Geometry_resize_attributes(out)) return 0;
  Geometry_invalidate(out);
  return 1;
}

}  // namespace brim
