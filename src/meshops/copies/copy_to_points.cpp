// Stamping transformed copies of source meshes at points and merging them.
#include <cmath>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/copies/copies.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Places one transformed copy of a source mesh at each usable position and merges the copies into
// one mesh. A first pass picks each position's source and gives the copy its own range of points,
// corners and faces through running totals. The next settles which channels all the copies can
// supply in one layout. The ranges are then recorded as blocks in a Rebuild, a parallel loop
// writes positions, normals and face tables into them, and the commit produces the result. The
// loop needs no locks because the ranges do not overlap.
enum Layout : int { kAbsent, kPerPoint, kPerCorner };

// The point count is tested first, so a mesh with as many points as corners, such as a lone
// triangle with 3 of each, reads as per point. A length that fits neither count makes the channel
// absent.
Layout Channel_layout(const VectorArray* c, uint32_t on, uint64_t points, uint64_t corners) {
  if (!on) return kAbsent;
  const uint64_t n = VectorArray_length(c);
  return n == points ? kPerPoint : (n == corners ? kPerCorner : kAbsent);
}

// One placed copy: where its transform is read from, and where its elements start in the merged
// arrays.
struct Copy {
  const Geometry* src;
  uint64_t point;
  uint64_t first_point, first_corner, first_face;
  uint64_t source;  // index of src in the sources
};

Vec3 Lookup(const VectorArray* a, uint64_t i, Vec3 fallback) {
  // A single value serves every index, while a longer array that runs out gives the fallback: with
  // 2 scales and 5 points, points 2 to 4 get the fallback.
  const uint64_t n = a ? VectorArray_length(a) : 0;
  if (n == 0) return fallback;
  if (n == 1) return VectorArray_get(a, 0);
  return i < n ? VectorArray_get(a, i) : fallback;
}

// Rows of Ry(y)·Rx(x)·Rz(z), angles in degrees.
void Rotation(Vec3 deg, float r[9]) {
  const float x = deg.x * 0.017453292f, y = deg.y * 0.017453292f, z = deg.z * 0.017453292f;
  const float sx = std::sin(x), cx = std::cos(x), sy = std::sin(y), cy = std::cos(y), sz = std::sin(z),
              cz = std::cos(z);
  // The matrix is stored row by row and turns a vector about z first, then x, then y. With y = 90
  // and the others 0, r[2] is 1 and r[8] is 0, so (0, 0, 1) goes to (1, 0, 0).
  r[0] = cy * cz + sy * sx * sz, r[1] = sy * sx * cz - cy * sz, r[2] = sy * cx;
  r[3] = cx * sz, r[4] = cx * cz, r[5] = -sx;
  r[6] = cy * sx * sz - sy * cz, r[7] = cy * sx * cz + sy * sz, r[8] = cy * cx;
}

Vec3 Apply(const float r[9], Vec3 v) {
  return Vec3{r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
              r[6] * v.x + r[7] * v.y + r[8] * v.z};
}

// A source's edge count; false when counting them runs out of memory (a
// zero there would shift every later copy's edge values).
bool Edge_count(const Geometry* g, uint64_t* n) {
  if (const EdgeTopology* t = MeshOps_current_topology(g)) {
    *n = t->edge_count;
    return true;
  }
  EdgeTopology t;
  EdgeTopology_init(&t);
  const bool ok = EdgeTopology_build_with(g, &t, 0, 0) != 0;
  *n = ok ? t.edge_count : 0;
  EdgeTopology_free(&t);
  return ok;
}

}  // namespace

Geometry* MeshOps_copy_to_points(Geometry* result, const Geometry* const* sources, uint64_t source_count,
                                 const VectorArray* positions, const VectorArray* rotations,
                                 const VectorArray* scales, const IntArray* source_indices) {
  Geometry_init(result);
  const uint64_t n = positions ? VectorArray_length(positions) : 0;
  if (!sources || source_count == 0 || n == 0) return result;
  std::vector<Copy> copies;
  uint64_t tp = 0, tk = 0, tf = 0;
  const uint64_t idx_n = source_indices ? source_indices->count : 0;
  // Growing the vector can throw; the handler turns that into an empty result.
  try {
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t s;
      // Without indices the sources take turns, so point 5 of two sources gets source 1. One index
      // serves all points, and a longer list that ends early leaves the remaining points without a
      // copy. A negative index turns into a huge unsigned value and is skipped by the range check.
      if (idx_n == 0) s = source_count == 1 ? 0 : i % source_count;
      else if (idx_n == 1) s = static_cast<uint32_t>(source_indices->data[0]);
      else if (i < idx_n) s = static_cast<uint32_t>(source_indices->data[i]);
      else continue;
      if (s >= source_count || !sources[s]) continue;
      const Geometry* g = sources[s];
      const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g), F = Geometry_face_count(g);
      if (P == 0 || K == 0 || F == 0) continue;
      // The position index i is kept because skipped positions make the copy's place in the vector
      // differ from the row of its transform.
      copies.push_back(Copy{g, i, tp, tk, tf, s});
      tp += P, tk += K, tf += F;
    }
  } catch (...) {
    return result;
  }
  if (copies.empty() || tp == 0 || tk == 0 || tf == 0) return result;

  bool normals = true, flags = true;
  Layout uv = kPerPoint, col = kPerPoint;
  for (size_t c = 0; c < copies.size(); ++c) {
    const Geometry* g = copies[c].src;
    const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g);
    normals = normals && g->has_normals && VectorArray_length(&g->normals) == P;
    flags = flags && g->corner_flags.count != 0 && g->corner_flags.count == K;
    const Layout u = Channel_layout(&g->uvs, g->has_uvs, P, K), k = Channel_layout(&g->colors, g->has_colors, P, K);
    if (c == 0) uv = u, col = k;
    // One copy that differs drops the channel for the whole result. The drop is final: once the
    // layout is kAbsent, a later copy either differs from it or is absent too.
    if (u != uv) uv = kAbsent;
    if (k != col) col = kAbsent;
  }
  // The record lays the copies side by side: one run per copy and domain.
  // Positions and normals are transformed here; UVs, colours, flags and
  // attributes travel as block copies in the commit.
  Rebuild rb;
  rb.sources = sources;
  rb.source_count = source_count;
  const size_t nc = copies.size();
  bool any_attributes = false;
  for (const Copy& c : copies) any_attributes = any_attributes || c.src->attributes.count != 0;
  if (!Rebuild_reserve_blocks(&rb.point, nc) || !Rebuild_reserve_blocks(&rb.face, nc) ||
      !Rebuild_reserve_blocks(&rb.corner, nc) || (any_attributes && !Rebuild_reserve_blocks(&rb.edge, nc)))
    return result;
  {
    // Edge counts are worked out only when some source has attributes, once
    // per run of one source.
    uint64_t edge_offset = 0, edges = 0;
    const Geometry* last = nullptr;
    for (size_t c = 0; c < nc; ++c) {
      const Copy& cp = copies[c];
      const uint64_t s = cp.source;
      rb.point.blocks[c] = RebuildBlock{cp.first_point, 0, Geometry_point_count(cp.src), s};
      rb.face.blocks[c] = RebuildBlock{cp.first_face, 0, Geometry_face_count(cp.src), s};
      rb.corner.blocks[c] = RebuildBlock{cp.first_corner, 0, Geometry_corner_count(cp.src), s};
      if (any_attributes) {
        // A repeated source keeps the count from the previous copy; a change of source counts
        // again, even for one met earlier.
        if (cp.src != last && !Edge_count(cp.src, &edges)) return result;
        last = cp.src;
        rb.edge.blocks[c] = RebuildBlock{edge_offset, 0, edges, s};
        edge_offset += edges;
      }
    }
  }
  if (any_attributes) rb.edge_rule = RebuildRule::kBlocks;
  auto layout = [](Layout l) {
    return l == kPerPoint ? RebuildLayout::kPerPoint : l == kPerCorner ? RebuildLayout::kPerCorner : RebuildLayout::kOff;
  };
  rb.uvs.layout = layout(uv);
  rb.colors.layout = layout(col);
  rb.flags_rule = flags ? RebuildChannelRule::kCarry : RebuildChannelRule::kDrop;
  rb.normals.rule = normals ? RebuildChannelRule::kSupplied : RebuildChannelRule::kDrop;
  rb.normals.layout = RebuildLayout::kPerPoint;
  if (!Rebuild_begin(&rb, result, tp, tf, tk) || (normals && !VectorArray_resize(&rb.normals.values, tp)))
    return result;
  // The loop below writes only the end offset of each face, so the leading zero has to be set
  // here.
  rb.face_offsets.data[0] = 0;

  Parallel_for(0, copies.size(), 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const Copy& cp = copies[c];
      const Geometry* g = cp.src;
      const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g), F = Geometry_face_count(g);
      const Vec3 t = VectorArray_get(positions, cp.point);
      const Vec3 s = Lookup(scales, cp.point, Vec3{1, 1, 1});
      float r[9];
      Rotation(Lookup(rotations, cp.point, Vec3{0, 0, 0}), r);
      // Normals are divided by the scale so that they stay perpendicular to stretched surfaces:
      // under scale (2, 1, 1), (0.707, 0.707, 0) becomes (0.354, 0.707, 0), or (0.447, 0.894, 0)
      // at unit length. A scale near zero gives 0 in place of a huge or infinite factor.
      const Vec3 inv{std::fabs(s.x) > 1e-12f ? 1.0f / s.x : 0.0f, std::fabs(s.y) > 1e-12f ? 1.0f / s.y : 0.0f,
                     std::fabs(s.z) > 1e-12f ? 1.0f / s.z : 0.0f};
      for (uint64_t p = 0; p < P; ++p) {
        const Vec3 q = VectorArray_get(&g->positions, p);
        const Vec3 w = Apply(r, Vec3{q.x * s.x, q.y * s.y, q.z * s.z});
        VectorArray_set(&rb.positions, cp.first_point + p, Vec3{t.x + w.x, t.y + w.y, t.z + w.z});
        if (normals) {
          const Vec3 m = VectorArray_get(&g->normals, p);
          Vec3 u{m.x * inv.x, m.y * inv.y, m.z * inv.z};
          const float l2 = u.x * u.x + u.y * u.y + u.z * u.z;
          if (l2 > 1e-20f) {
            const float k = 1.0f / std::sqrt(l2);
            u = Vec3{u.x * k, u.y * k, u.z * k};
          } else {
            u = Vec3{0, 1, 0};
          }
          VectorArray_set(&rb.normals.values, cp.first_point + p, Apply(r, u));
        }
      }
      for (uint64_t k = 0; k < K; ++k)
        rb.corner_points.data[cp.first_corner + k] =
            static_cast<int32_t>(static_cast<uint32_t>(g->corner_points.data[k]) + cp.first_point);
      // Each copy's first offset is the last one its predecessor writes. With source offsets 0, 4,
      // 8 and first_corner 8, this writes 12 and 16, while the 8 comes from the copy before.
      for (uint64_t f = 0; f < F; ++f)
        rb.face_offsets.data[cp.first_face + f + 1] =
            static_cast<int32_t>(static_cast<uint32_t>(g->face_offsets.data[f + 1]) + cp.first_corner);
    }
  });

  // A failed commit leaves the result empty.
  if (!Rebuild_commit(&rb, result)) {
    Geometry_free(result);
    Geometry_init(result);
    return result;
  }
  Geometry_invalidate(result);
  return result;
}

}  // namespace brim
