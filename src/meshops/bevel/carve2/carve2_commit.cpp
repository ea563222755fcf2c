// The commit of the second carved bevel: the kept and generated faces of
// the working mesh become the caller's mesh, with UVs and colours sampled
// per corner from the input faces, sharp flags rebuilt from the recorded
// hard edges, normals recomputed and named attributes transferred.
//
// The caller's mesh is either the input or the whole result: everything
// that can fail runs before the swap or is undone from a copy taken first.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_commit.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_grid.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Compared with the squared area term d00 * d11 - d01 * d01 of a fan triangle, an absolute value
// that does not grow with the mesh. Legs of 1e-7 at a right angle give 1e-28 and are used, legs of
// 1e-8 give 1e-32 and are skipped.
constexpr double kGramDegenerate = 1e-30;
constexpr double kDiagonalTolerance = 1e-7;
constexpr double kOffsetTolerance = 0.001;
constexpr uint32_t kSampleLimit = 4096;

// The flag is set after Geometry_init has run on g, so that a return before that point does not
// free an unset mesh.
struct GeometryGuard {
  Geometry g;
  bool live = false;
  ~GeometryGuard() {
    if (live) Geometry_free(&g);
  }
};

struct GridGuard {
  Carve2SegmentGrid grid{};
  ~GridGuard() { Carve2SegmentGrid_free(&grid); }
};

// Samples every hard segment densely enough that each cell it crosses
// lists it.
int32_t BuildHardEdgeGrid(const Carve2State* s, double tolerance, Carve2SegmentGrid* grid) {
  // The mean segment length sets the cell size, with 8 tolerances as the floor. The count divides
  // the sum, so the caller must not come here without hard edges; its `sharp` flag sees to that.
  double total = 0;
  for (uint32_t i = 0; i < s->hard_edge_count; ++i) {
    const double* e = s->hard_edges + 6ull * i;
    total += std::sqrt((e[3] - e[0]) * (e[3] - e[0]) + (e[4] - e[1]) * (e[4] - e[1]) + (e[5] - e[2]) * (e[5] - e[2]));
  }
  grid->cell = std::fmax(total / s->hard_edge_count, 8 * tolerance);
  // Segments of length zero together with a tolerance of zero would leave a cell of 0, which the
  // sample count below divides by.
  if (!(grid->cell > 0)) grid->cell = 1;
  if (!Carve2KeyMap_init(&grid->map, 4ull * s->hard_edge_count + 16)) return 0;
  for (uint32_t i = 0; i < s->hard_edge_count; ++i) {
    const double* e = s->hard_edges + 6ull * i;
    const double length =
        std::sqrt((e[3] - e[0]) * (e[3] - e[0]) + (e[4] - e[1]) * (e[4] - e[1]) + (e[5] - e[2]) * (e[5] - e[2]));
    const double k = std::ceil(length / (grid->cell * 0.5));
    // Samples lie at most half a cell apart until the limit is reached: a segment three cells long
    // gets K = 6 and seven samples. A segment of length zero still gets K = 1, which keeps the
    // division by K valid.
    const uint32_t K = k < 1 ? 1 : (k > kSampleLimit ? kSampleLimit : static_cast<uint32_t>(k));
    uint64_t previous = kCarve2EmptyKey;
    for (uint32_t j = 0; j <= K; ++j) {
      const double t = static_cast<double>(j) / K;
      const int64_t cx = Carve2_cell_coordinate((e[0] + t * (e[3] - e[0])), grid->cell);
      const int64_t cy = Carve2_cell_coordinate((e[1] + t * (e[4] - e[1])), grid->cell);
      const int64_t cz = Carve2_cell_coordinate((e[2] + t * (e[5] - e[2])), grid->cell);
      const uint64_t key = Carve2_cell_key(cx, cy, cz);
      // A straight segment does not come back to a cell it has left, so comparing with the last
      // key is enough to list the segment once per cell.
      if (key == previous) continue;
      previous = key;
      if (!Carve2SegmentGrid_add(grid, key, i)) return 0;
    }
  }
  return 1;
}

// Tells the layout of a channel from its length alone. The point count is tested first, so a lone
// triangle with 3 points and 3 corners reads as per point. A channel of any other length is not
// carried, and per_point is then left unwritten.
bool Carried(const Geometry* g, const VectorArray* channel, uint32_t has, int32_t* per_point) {
  const uint64_t n = VectorArray_length(channel);
  if (!has || !n) return false;
  if (n == VectorArray_length(&g->positions)) {
    *per_point = 1;
    return true;
  }
  if (n == Geometry_corner_count(g)) {
    *per_point = 0;
    return true;
  }
  return false;
}

}  // namespace

// Reads a channel at point p of an input face. The face is taken as a fan from its first corner,
// and the fan triangle that holds p, or misses it by the least, supplies three weights. The
// weights are not clamped, so a point outside the face extrapolates. The face index must be valid,
// since the offsets are read before any test.
Vec3 Carve2_sample_channel(const Geometry* g, const VectorArray* ch, int32_t per_point, uint32_t face,
                           const double p[3]) {
  const int32_t begin = g->face_offsets.data[face], end = g->face_offsets.data[face + 1];
  auto value_index = [&](int32_t c) -> uint64_t {
    return per_point ? static_cast<uint64_t>(g->corner_points.data[c]) : static_cast<uint64_t>(c);
  };
  auto value = [&](int32_t c) -> Vec3 {
    const uint64_t i = value_index(c);
    return Vec3{ch->x.data[i], ch->y.data[i], ch->z.data[i]};
  };
  if (end - begin < 1) return Vec3{0, 0, 0};
  auto pos = [&](int32_t c, double out[3]) {
    const int32_t q = g->corner_points.data[c];
    out[0] = g->positions.x.data[q];
    out[1] = g->positions.y.data[q];
    out[2] = g->positions.z.data[q];
  };
  double best_penalty = 0, bw[3] = {0, 0, 0};
  int32_t best_k = -1;
  double a[3], b[3], c[3];
  pos(begin, a);
  for (int32_t k = begin + 2; k < end; ++k) {
    pos(k - 1, b);
    pos(k, c);
    const double e0[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double e1[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double v[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double d00 = e0[0] * e0[0] + e0[1] * e0[1] + e0[2] * e0[2];
    const double d01 = e0[0] * e1[0] + e0[1] * e1[1] + e0[2] * e1[2];
    const double d11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    const double d20 = v[0] * e0[0] + v[1] * e0[1] + v[2] * e0[2];
    const double d21 = v[0] * e1[0] + v[1] * e1[1] + v[2] * e1[2];
    const double det = d00 * d11 - d01 * d01;
    if (det <= kGramDegenerate) continue;
    // The weights solve a least squares fit, so a point off the plane is read at its foot. With a
    // = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.5,7) they come out as w1 = 0.25, w2 =
    // 0.5 and w0 = 0.25.
    const double w1 = (d11 * d20 - d01 * d21) / det;
    const double w2 = (d00 * d21 - d01 * d20) / det;
    const double w0 = 1 - w1 - w2;
    // The sum of the negative weights is 0 inside the triangle. For the unit square and p =
    // (0.25,0.75) the first fan triangle has w1 = -0.5 and a penalty of 0.5, the second has 0 and
    // wins.
    const double penalty = std::fmax(0, -w0) + std::fmax(0, -w1) + std::fmax(0, -w2);
    if (best_k < 0 || penalty < best_penalty) {
      best_k = k;
      best_penalty = penalty;
      bw[0] = w0;
      bw[1] = w1;
      bw[2] = w2;
    }
  }
  // Faces of one or two corners and faces whose fan triangles are all degenerate take the value of
  // their first corner.
  if (best_k < 0) return value(begin);
  const Vec3 v0 = value(begin), v1 = value(best_k - 1), v2 = value(best_k);
  return Vec3{static_cast<float>(bw[0] * v0.x + bw[1] * v1.x + bw[2] * v2.x),
              static_cast<float>(bw[0] * v0.y + bw[1] * v1.y + bw[2] * v2.y),
              static_cast<float>(bw[0] * v0.z + bw[1] * v1.z + bw[2] * v2.z)};
}

// Numbers the surviving vertices, fills a Rebuild while g is still the input to sample from, swaps
// it in, then carries attributes and normals over. Returns 0 on failure. The lists in `output` are
// filled before the swap, so after a 0 they may hold part of a result that g does not have.
int32_t Carve2_commit(Carve2State* s, Geometry* g, BevelOutput* output) {
  const Carve2Mesh* m = &s->mesh;
  int32_t reversed = 0;
  // The caller's winding stays unless asked otherwise: an inward mesh may
  // be wound that way on purpose.
  if (Os_getenv("BRIM_BEVEL_CARVE2_FLIP")) {
    // The presence of the variable counts, not its value.
    reversed = 1;
    if (Carve2_debug_enabled())
      std::fprintf(stderr, "carve2: the input is wound inside out; the result is wound outward\n");
  } else if (Carve2_debug_enabled()) {
    Carve2_input_inside_out(g);  // for its volume line only
  }
  int32_t uv_per_point = 0, color_per_point = 0;
  const bool uvs = Carried(g, &g->uvs, g->has_uvs, &uv_per_point);
  const bool colors = Carried(g, &g->colors, g->has_colors, &color_per_point);
  const bool normals = g->has_normals && VectorArray_length(&g->normals) != 0;
  const bool attributes = g->attributes.count != 0;

  // With a diagonal of 10 and a smallest offset of 0.1 the two terms are 1e-6 and 1e-4, so edges
  // within 1e-4 of a hard segment can be flagged.
  const double tolerance = std::fmax(s->diagonal * kDiagonalTolerance, s->min_offset * kOffsetTolerance);
  GridGuard grid;
  const bool sharp = s->hard_edge_count && !Os_getenv("BRIM_BEVEL_CARVE2_NOSHARP");
  if (sharp && !BuildHardEdgeGrid(s, tolerance, &grid.grid)) return 0;

  HeapScope scope;
  auto* number = scope.alloc_array<uint32_t>(m->vertex_count ? m->vertex_count : 1);
  if (!number) return 0;
  // Bytes of 0xFF make the entries equal to kCarve2None, the mark of a vertex that no surviving
  // face has used yet.
  std::memset(number, 0xFF, sizeof(uint32_t) * (m->vertex_count ? m->vertex_count : 1));
  uint64_t points = 0, faces = 0, corners = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    const uint8_t st = m->face_states[f];
    if (st != kCarve2Kept && st != kCarve2Generated) continue;
    ++faces;
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
      ++corners;
      uint32_t& n = number[m->corner_vertices[c]];
      // Points are numbered in the order the surviving corners first meet them: corners 7, 3, 7
      // give vertex 7 the number 0 and vertex 3 the number 1. A vertex used by dropped faces alone
      // gets no point.
      if (n == kCarve2None) n = static_cast<uint32_t>(points++);
    }
  }
  // Offsets and point numbers are stored as int32_t below. There are never more points than
  // corners, so this one test covers both.
  if (corners > kGeometryIndexMax) return 0;

  // The input as it was: the source of the attribute transfer and what the
  // mesh returns to when a step after the swap runs out of memory.
  GeometryGuard before;
  Geometry_init(&before.g);
  before.live = true;
  // The copy is made on the same condition under which a step after the swap can fail, so
  // restore() always has a filled mesh to move back.
  if ((attributes || normals) && !Geometry_copy(g, &before.g)) return 0;

  Rebuild b;
  b.point.rule = b.face.rule = b.corner.rule = RebuildRule::kZero;
  b.edge_rule = RebuildRule::kZero;
  b.other_rule = RebuildRule::kKeep;
  b.keep_table = 1;
  // The old normals go with the swap; `normals` above remembers that the mesh had some, and
  // Bevel_fresh_normals makes new ones at the end.
  b.normals.rule = RebuildChannelRule::kDrop;
  b.uvs.rule = uvs ? RebuildChannelRule::kSupplied : RebuildChannelRule::kKeep;
  b.colors.rule = colors ? RebuildChannelRule::kSupplied : RebuildChannelRule::kKeep;
  b.uvs.layout = b.colors.layout = RebuildLayout::kPerCorner;
  b.flags_rule = RebuildChannelRule::kSupplied;
  // The counts come from the first loop over the faces. The fill loop below must keep the same
  // test of the face state, or it would write past these sizes.
  if (!Rebuild_begin(&b, g, points, faces, corners)) return 0;
  if (!PodArray_resize(AsPod(&b.flags), corners)) return 0;
  const Vec3 zero{0, 0, 0};
  if (uvs && !VectorArray_resize_fill(&b.uvs.values, corners, zero)) return 0;
  if (colors && !VectorArray_resize_fill(&b.colors.values, corners, zero)) return 0;

  for (uint32_t v = 0; v < m->vertex_count; ++v) {
    if (number[v] == kCarve2None) continue;
    const double* p = m->positions + 3ull * v;
    VectorArray_set(&b.positions, number[v],
                    Vec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  }
  if (output) {
    output->new_faces.count = 0;
    output->new_face_corners.count = 0;
  }
  const uint64_t input_faces = Geometry_face_count(g);
  uint64_t of = 0, oc = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    const uint8_t st = m->face_states[f];
    if (st != kCarve2Kept && st != kCarve2Generated) continue;
    b.face_offsets.data[of] = static_cast<int32_t>(oc);
    if (st == kCarve2Generated && output && !IntArray_push(&output->new_faces, static_cast<int32_t>(of))) return 0;
    ++of;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1], n = end - begin;
    for (uint32_t i = 0; i < n; ++i) {
      // Walks the face backwards when reversed. With begin = 10 and four corners c runs 13, 12,
      // 11, 10 and the next corner cn runs 12, 11, 10, 13, so a flag still belongs to the edge
      // that leaves its corner in the new winding.
      const uint32_t c = reversed ? end - 1 - i : begin + i;
      const uint32_t cn = reversed ? (i + 1 < n ? end - 2 - i : end - 1) : (i + 1 < n ? c + 1 : begin);
      const uint32_t v = m->corner_vertices[c];
      b.corner_points.data[oc] = static_cast<int32_t>(number[v]);
      const int32_t src = m->corner_sources[c];
      // A missing or out of range source falls back to face 0; the sampling below is skipped when
      // the input has no faces at all.
      const uint32_t source = src >= 0 && static_cast<uint64_t>(src) < input_faces ? static_cast<uint32_t>(src) : 0;
      int32_t flag = 0;
      if (st == kCarve2Kept && sharp) {
        const double* pa = m->positions + 3ull * v;
        const double* pb = m->positions + 3ull * m->corner_vertices[cn];
        const double mid[3] = {(pa[0] + pb[0]) * 0.5, (pa[1] + pb[1]) * 0.5, (pa[2] + pb[2]) * 0.5};
        int32_t seg = -1;
        // The middle of the edge picks one segment, and both ends must then lie on that same
        // segment. For a hard edge from (0,0,0) to (4,0,0), an edge from (2,-1,0) to (2,1,0) has
        // its middle on it but its ends 1 away and stays smooth.
        const double d = Carve2SegmentGrid_nearest(&grid.grid, s->hard_edges, mid, &seg);
        if (seg >= 0 && d <= tolerance) {
          const double* e = s->hard_edges + 6ull * seg;
          flag = Carve2_point_segment_distance(pa, e, e + 3) <= tolerance &&
                 Carve2_point_segment_distance(pb, e, e + 3) <= tolerance;
        }
      }
      b.flags.data[oc] = flag;
      if ((uvs || colors) && input_faces) {
        // Vertices that have a recorded undisplaced position are sampled there, so that their
        // displacement does not shift the UVs and colours. Vertices past that count use their
        // current position.
        const double* sp = s->undisplaced_positions && v < s->undisplaced_count ? s->undisplaced_positions + 3ull * v
                                                                               : m->positions + 3ull * v;
        if (uvs) {
          const Vec3 u = Carve2_sample_channel(g, &g->uvs, uv_per_point, source, sp);
          VectorArray_set(&b.uvs.values, oc, u);
        }
        if (colors) {
          const Vec3 u = Carve2_sample_channel(g, &g->colors, color_per_point, source, sp);
          VectorArray_set(&b.colors.values, oc, u);
        }
      }
      if (st == kCarve2Generated && output && !IntArray_push(&output->new_face_corners, static_cast<int32_t>(oc)))
        return 0;
      ++oc;
    }
  }
  // The closing offset: a face reads its end from the next entry, so the last face needs one more.
  b.face_offsets.data[of] = static_cast<int32_t>(oc);
  if (!Rebuild_commit(&b, g)) return 0;

  auto restore = [&]() {
    Geometry_move(g, &before.g);  // leaves `before` an empty mesh for the guard to free
    return 0;
  };
  if (attributes) {
    if (!Bevel_carry_attributes(g, &before.g)) return restore();
    if (!Geometry_resize_attributes(g)) return restore();
    Geometry_invalidate(g);
  }
  // Runs after the attributes have been carried, and on failure undoes them too through the same
  // copy.
  if (normals && !Bevel_fresh_normals(g)) return restore();
  return 1;
}

}  // namespace brim
