// The general path: decide the normals, split points where their corners
// differ, triangulate every face over the split vertices.
#include "geometry/normals/normals.h"
#include "geometry/optimize/optimize_internal.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Normals, and the point-to-corner lists the mixed-normal split built, for
// the length of one call.
struct NormalSources {
  VectorArray pn{};
  VectorArray cn{};
  // May point at pn in this same object, so a NormalSources must not be copied or moved.
  const VectorArray* pn_use = nullptr;  // the stored channel or pn
  const VectorArray* cn_use = nullptr;  // the stored channel or cn
  // Filled by MeshOps_split_corner_normals alone; null offsets mean there are no lists to hand on.
  VertexCorners lists{};
  // Releases what was computed here. A channel borrowed from the mesh through pn_use or cn_use is
  // left to its owner.
  ~NormalSources() {
    VectorArray_free(&pn);
    VectorArray_free(&cn);
    MeshOps_vertex_corners_clear(&lists);
  }
  void compute_pn(const Geometry* g) {
    // Makes the call harmless at each fallback point: stored or already computed normals are kept.
    // If the computation comes back empty, pn_use stays null.
    if (pn_use) return;
    pn = MeshOps_vertex_normals(g);
    if (!VectorArray_is_empty(&pn)) pn_use = &pn;
  }
};

// A quad by the product comparison (no fold test), each triangle then wound
// along the quad's Newell normal.
void Quad_triangles(const Geometry* g, const uint32_t* ids, uint32_t* out) {
  const uint64_t points = Geometry_point_count(g);
  bool usable = g->positions.x.data != nullptr;
  // One id past the points rules out reading positions, so the quad is then cut 0-2 as it stands.
  for (int k = 0; k < 4 && usable; ++k) usable = ids[k] < points;
  // The two ways to cut a quad, named by the diagonal. Both list corners in the quad's own order.
  static constexpr uint32_t k02[6] = {0, 1, 2, 0, 2, 3};
  static constexpr uint32_t k13[6] = {0, 1, 3, 1, 2, 3};
  if (!usable) {
    for (int i = 0; i < 6; ++i) out[i] = ids[k02[i]];
    return;
  }
  Vec3 p[4];
  for (int k = 0; k < 4; ++k) p[k] = VectorArray_get(&g->positions, ids[k]);
  Vec3 n{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    const Vec3 a = p[i], b = p[(i + 1) & 3];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const Vec3 c012 = Vec3_cross(Vec3_sub(p[1], p[0]), Vec3_sub(p[2], p[0]));
  const Vec3 c023 = Vec3_cross(Vec3_sub(p[2], p[0]), Vec3_sub(p[3], p[0]));
  const Vec3 c013 = Vec3_cross(Vec3_sub(p[1], p[0]), Vec3_sub(p[3], p[0]));
  const Vec3 c123 = Vec3_cross(Vec3_sub(p[2], p[1]), Vec3_sub(p[3], p[1]));
  // The diagonal whose two triangles agree more wins, and a tie keeps 0-2. For (0,4), (0,0),
  // (4,0), (1,1), dented at corner 3, cut 0-2 gives 16 x -8 = -128 and cut 1-3 gives 4 x 4 = 16,
  // so 1-3 is used.
  const uint32_t* local = Vec3_dot(c013, c123) > Vec3_dot(c012, c023) ? k13 : k02;
  for (int t = 0; t < 2; ++t) {
    const uint32_t a = local[3 * t], b = local[3 * t + 1], c = local[3 * t + 2];
    const Vec3 x = Vec3_cross(Vec3_sub(p[b], p[a]), Vec3_sub(p[c], p[a]));
    // A triangle at right angles to the normal, or without area, keeps its order.
    const bool keep = Vec3_dot(x, n) >= 0.0f;
    out[3 * t] = ids[a];
    out[3 * t + 1] = ids[keep ? b : c];
    out[3 * t + 2] = ids[keep ? c : b];
  }
}

// The largest face: 3 all triangles (or none), 4 triangles and quads and
// faces under 3 corners, 5 anything larger.
uint32_t Face_kind(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  uint32_t kind = 3;
  // Stops at the first face above 4 corners, as nothing can change the answer after that. Sizes 3,
  // 4, 3 give 4; sizes 3, 2 also give 4, because a short face has to be skipped and the corner
  // list cannot be copied whole.
  for (uint64_t f = 0; f < faces && kind < 5; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n > 4) kind = 5;
    if (n != 3 && kind == 3) kind = 4;
  }
  return kind;
}

// Unsplit: the points are the vertices.
bool Unsplit(const Geometry* g, const NormalSources& ns, OptimizedMesh* out) {
  const uint64_t points = Geometry_point_count(g);
  const uint32_t kind = Face_kind(g);
  if (kind == 3) {
    // With triangles alone the corner list already is the index list.
    if (!PodArray_copy(AsPod(&g->corner_points), AsPod(&out->indices))) return false;
  } else if (kind == 5) {
    out->indices = MeshOps_triangulate_faces(g, nullptr, 2, 0);
    if (out->indices.count == 0 && g->corner_points.count > 0) {
      // Empty can mean no face of 3+ corners, or no memory.
      bool any = false;
      for (uint64_t f = 0; f < Geometry_face_count(g) && !any; ++f) {
        uint32_t s = 0;
        any = MeshOps_face_corners(g, f, &s) >= 3;
      }
      if (any) return false;
    }
  } else {
    uint64_t entries = 0;
    const uint64_t faces = Geometry_face_count(g);
    for (uint64_t f = 0; f < faces; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      // Must match the writing loop below entry for entry. It is also 3 x (n - 2) for triangles
      // and quads, the layout MeshOps_flip_inverted_islands checks: two triangles and a quad make
      // 12.
      entries += n == 3 ? 3 : (n == 4 ? 6 : 0);
    }
    if (!PodArray_resize(AsPod(&out->indices), entries)) return false;
    const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out->indices.data);
    for (uint64_t f = 0; f < faces; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      if (n == 3) {
        dst[0] = cp[s], dst[1] = cp[s + 1], dst[2] = cp[s + 2];
        dst += 3;
      } else if (n == 4) {
        Quad_triangles(g, cp + s, dst);
        dst += 6;
      }
    }
    // Does nothing when pn_use is null, as there is then no normal to compare with.
    MeshOps_flip_inverted_islands(g, ns.pn_use, 0, &out->indices);
  }
  // From here a false return can leave some channels filled; the caller frees the whole record.
  if (!VectorArray_copy(&g->positions, &out->positions)) return false;
  if (ns.pn_use && !VectorArray_copy(ns.pn_use, &out->normals)) return false;
  // Zeros keep one normal per vertex when none could be had.
  if (!ns.pn_use && !VectorArray_zeros(&out->normals, points)) return false;
  // The channel's shape and data decide here, not has_uvs, whereas colours need their flag as
  // well.
  if (Channel_per_point(&g->uvs, points) && g->uvs.x.data) {
    if (!VectorArray_copy(&g->uvs, &out->uvs)) return false;
    out->has_uvs = 1;
  }
  if (g->has_colors && Channel_per_point(&g->colors, points) && g->colors.x.data) {
    if (!VectorArray_copy(&g->colors, &out->colors)) return false;
    out->has_colors = 1;
  }
  return true;
}

}  // namespace

void OptimizedMesh_init(OptimizedMesh* m) {
  VectorArray_init(&m->positions);
  VectorArray_init(&m->normals);
  VectorArray_init(&m->uvs);
  VectorArray_init(&m->colors);
  PodArray_init(AsPod(&m->indices));
  m->has_uvs = m->has_colors = 0;
}

void OptimizedMesh_free(OptimizedMesh* m) {
  if (!m) return;
  VectorArray_free(&m->positions);
  VectorArray_free(&m->normals);
  VectorArray_free(&m->uvs);
  VectorArray_free(&m->colors);
  PodArray_free(AsPod(&m->indices));
  // Leaves a valid empty record, so it can be freed again or returned.
  OptimizedMesh_init(m);
}

// Settles the normals first, because they help decide whether points must split. Then either
// Unsplit keeps the points or MeshOps_dedup_corners makes new vertices, and the optional reorder
// works on the finished record. Both routes fill the same OptimizedMesh, and a failure in either
// gives an empty one.
OptimizedMesh MeshOps_optimize_general(const Geometry* g, uint32_t mode) {
  OptimizedMesh out;
  OptimizedMesh_init(&out);
  // Later steps index positions by corner point without a test, so invalid corners end the call
  // here.
  if (!g || !g->corner_points.data || Geometry_point_count(g) == 0 || !Optimize_corners_valid(g)) return out;
  // The library matters only for the reorder; mode 0 works without it.
  if ((mode & kOptimizeReorder) && MeshOps_optimize_unavailable()) return out;
  const uint64_t points = Geometry_point_count(g), corners = g->corner_points.count;

  const bool stored_cn = g->has_normals && Channel_per_corner(&g->normals, points, corners);
  const bool corner_uvs = Channel_per_corner(&g->uvs, points, corners) && !VectorArray_is_empty(&g->uvs);
  const bool corner_colors = g->has_colors && Channel_per_corner(&g->colors, points, corners);
  // As used below, 3 gives every corner its face's normal, 2 splits normals at some corners, and 1
  // takes point normals.
  const uint32_t normal_mode = Geometry_corner_flags_summary(g);
  const bool adjacency = Os_env_is_set("BRIM_CORNER_NORMALS_ADJACENCY") != 0;

  NormalSources ns;
  if (g->has_normals && Channel_per_point(&g->normals, points) && g->normals.x.data) {
    ns.pn_use = &g->normals;
  } else if (!stored_cn && normal_mode != 3 && (normal_mode == 1 || adjacency)) {
    ns.compute_pn(g);
  }

  // Unflagged corner UVs lead to the split path too, although they are then left out of the
  // sources.
  const bool split = stored_cn || corner_uvs || corner_colors || normal_mode == 2 || normal_mode == 3;
  bool ok = true;
  if (!split) {
    ok = Unsplit(g, ns, &out);
  } else {
    if (stored_cn) {
      ns.cn_use = &g->normals;
    } else if (normal_mode == 3) {
      if (MeshOps_flat_corner_normals(g, &ns.cn)) ns.cn_use = &ns.cn;
    } else if (normal_mode == 2) {
      bool done = false;
      // The direct split needs one flag per corner; otherwise the adjacency method is used.
      if (!adjacency && g->corner_flags.count == corners) {
        done = MeshOps_split_corner_normals(g, ns.pn_use, &ns.cn, &ns.lists, nullptr) == 1;
      }
      if (!done) {
        // The adjacency method cannot start without point normals, so they are computed now if
        // still absent.
        ns.compute_pn(g);
        done = ns.pn_use && MeshOps_split_corner_normals_adjacency(g, ns.pn_use, &ns.cn) == 1;
      }
      if (done) ns.cn_use = &ns.cn;
    }
    // Covers every case where corner normals were not obtained, including a failed flat or split
    // computation.
    if (!ns.cn_use) ns.compute_pn(g);
    DedupSources sources{};
    sources.point_normals = ns.pn_use;
    sources.corner_normals = ns.cn_use;
    if (g->has_uvs && !VectorArray_is_empty(&g->uvs)) {
      sources.uvs = &g->uvs;
      sources.uvs_per_corner = corner_uvs ? 1 : 0;
    }
    if (g->has_colors && !VectorArray_is_empty(&g->colors)) {
      sources.colors = &g->colors;
      sources.colors_per_corner = corner_colors ? 1 : 0;
    }
    // Lists built by the normal split are handed on so that they need not be built twice. They
    // belong to ns, which outlives the call.
    const VertexCorners* lists = ns.lists.offsets ? &ns.lists : nullptr;
    ok = MeshOps_dedup_corners(g, sources, lists, DedupEngine::kAuto, &out) == 1;
  }
  if (!ok) {
    OptimizedMesh_free(&out);
    return out;
  }
  if (mode & kOptimizeReorder) {
    // Passed by address because the reorder can drop unused vertices and lower the count.
    uint64_t vertices = VectorArray_length(&out.positions);
    VectorArray* channels[4] = {&out.positions, &out.normals};
    int count = 2;
    // Each channel in use must join the list, or its entries would no longer line up with the
    // renumbered vertices.
    if (out.has_uvs) channels[count++] = &out.uvs;
    if (out.has_colors) channels[count++] = &out.colors;
    Optimize_reorder(reinterpret_cast<uint32_t*>(out.indices.data), out.indices.count, &vertices, channels, count);
  }
  return out;
}

}  // namespace brim
