// The two whole-mesh extrusions: a closed surface offset in place, and an
// open one copied in whole layers with walls found from its open edges.
#include <cmath>
#include <utility>

#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Both extrusions here share one preparation: per-face centres, normals and areas are computed,
// then summed onto the points as a direction and, with an inset, a pull towards the centres. The
// closed variant weights faces equally and then moves the mesh's own points, so everything that
// can fail has to come before its loop. The open variant weights by area, collects the open sides
// first, and fills a rebuild record that reaches the mesh only in the final commit. Working arrays
// belong to a heap scope in the calling function.
struct FaceData {
  float *cx, *cy, *cz, *nx, *ny, *nz, *area;
};

// The arrays are taken from the caller's scope, so a failure halfway needs no clean-up here; both
// callers answer 0 with kExtrudeNoMemory.
int Face_data(HeapScope& scope, const Geometry* g, uint64_t F, FaceData* d) {
  float** all[] = {&d->cx, &d->cy, &d->cz, &d->nx, &d->ny, &d->nz, &d->area};
  for (float** p : all)
    if (!(*p = scope.alloc_array<float>(F))) return 0;
  MeshOps_face_centers_normals_areas(g, d->cx, d->cy, d->cz, d->nx, d->ny, d->nz, d->area);
  return 1;
}

Vec3 Unit_or(Vec3 v, Vec3 fallback) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as a negated comparison so that a NaN length also takes the fallback, as do vectors
  // shorter than about 1e-10.
  if (!(l2 > 1e-20f)) return fallback;
  const float s = 1.0f / std::sqrt(l2);
  return Vec3{v.x * s, v.y * s, v.z * s};
}

// Per-point direction sums (weighted by `area` when given) and inset pulls.
// 0 at a face that is too short, runs past the corners or names a missing point.
int Point_sums(const Geometry* g, const FaceData& d, bool by_area, bool inset_on, Vec3* dir, Vec3* pull,
               uint32_t* count) {
  const uint64_t F = Geometry_face_count(g), K = Geometry_corner_count(g), P = Geometry_point_count(g);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = 0; f < F; ++f) {
    const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
    // Besides faces with fewer than three corners this rejects offsets that run backwards, since e
    // is then below s + 3 as well.
    if (e < s + 3 || e > K) return 0;
    const float w = by_area ? d.area[f] : 1.0f;
    for (uint64_t k = s; k < e; ++k) {
      const uint32_t p = static_cast<uint32_t>(cp[k]);
      if (p >= P) return 0;
      dir[p].x += d.nx[f] * w, dir[p].y += d.ny[f] * w, dir[p].z += d.nz[f] * w;
      // pull and count are null when the inset is off, so they may be touched only under this
      // test. The sums can be partly filled when 0 is returned; callers discard them.
      if (inset_on) {
        const Vec3 q = VectorArray_get(&g->positions, p);
        pull[p].x += d.cx[f] - q.x, pull[p].y += d.cy[f] - q.y, pull[p].z += d.cz[f] - q.z;
        ++count[p];
      }
    }
  }
  return 1;
}

}  // namespace

int MeshOps_extrude_closed_offset(Geometry* g, float length, float inset) {
  const uint64_t F = Geometry_face_count(g), P = Geometry_point_count(g);
  if (!g || F == 0 || P == 0) return 0;
  const bool inset_on = std::fabs(inset) > 1e-12f;
  HeapScope scope;
  FaceData d;
  Vec3* dir = scope.calloc_array<Vec3>(P);
  Vec3* pull = inset_on ? scope.calloc_array<Vec3>(P) : nullptr;
  uint32_t* count = inset_on ? scope.calloc_array<uint32_t>(P) : nullptr;
  if (!dir || (inset_on && (!pull || !count)) || !Face_data(scope, g, F, &d)) return kExtrudeNoMemory;
  // Nothing of the mesh has changed up to here, nor by the resize below, which is what lets the
  // caller go on after a 0.
  if (!Point_sums(g, d, false, inset_on, dir, pull, count)) return 0;
  VectorArray normals;
  VectorArray_init(&normals);
  if (!VectorArray_resize(&normals, P)) return kExtrudeNoMemory;
  // Updating in place works because a point reads only its own position, and the centres and pulls
  // were taken before any point moved.
  Parallel_for_from(kMeshOpsSerialBelow, 0, P, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const Vec3 n = Unit_or(dir[p], Vec3{0, 0, 0});
      Vec3 q = VectorArray_get(&g->positions, p);
      q = Vec3{q.x + n.x * length, q.y + n.y * length, q.z + n.z * length};
      if (inset_on && count[p] > 0) {
        // Dividing by the count turns the summed pulls into a mean: an inset of 0.3 with 3 faces
        // scales the sum by 0.1.
        const float s = inset / static_cast<float>(count[p]);
        q = Vec3{q.x + pull[p].x * s, q.y + pull[p].y * s, q.z + pull[p].z * s};
      }
      VectorArray_set(&g->positions, p, q);
      VectorArray_set(&normals, p, n);
    }
  });
  std::swap(normals, g->normals);
  // After the swap this holds the mesh's former normals, so it is those that are freed.
  VectorArray_free(&normals);
  g->has_normals = 1;
  // Moved points make position-based caches stale; the faces are unchanged.
  Geometry_release_spatial_caches(g);
  return 1;
}

int MeshOps_extrude_all_faces(Geometry* g, float length, float inset, uint32_t n, const float* table) {
  const uint64_t F = Geometry_face_count(g), P = Geometry_point_count(g), K = Geometry_corner_count(g);
  if (!g || F == 0 || P == 0 || n == 0 || !table) return 0;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  HeapScope scope;
  // Open sides as (face, corner), at most one per corner.
  int32_t* bf = scope.alloc_array<int32_t>(K ? K : 1);
  int32_t* bc = scope.alloc_array<int32_t>(K ? K : 1);
  if (!bf || !bc) return kExtrudeNoMemory;
  uint64_t B = 0;
  OffsetEdgeTable sides{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (t) {
    // The loop below reads edge_face_offsets at edge + 1 and face_corner_offsets at f, so both
    // lengths are checked once up front, while corner and edge numbers are checked as they are
    // read.
    if (t->edge_face_offsets.count < uint64_t{t->edge_count} + 1 || t->face_corner_offsets.count < F + 1 ||
        t->corner_edges.count == 0)
      return 0;
    for (uint64_t f = 0; f < F; ++f) {
      const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
      if (e < s + 3 || e > K) return 0;
      for (uint64_t k = s; k < e; ++k) {
        const uint64_t ci = static_cast<uint32_t>(t->face_corner_offsets.data[f]) + (k - s);
        if (ci >= t->corner_edges.count) return 0;
        const uint32_t edge = static_cast<uint32_t>(t->corner_edges.data[ci]);
        if (edge >= t->edge_count) return 0;
        // Exactly one face on the edge means an open side. An edge with two or more faces gets no
        // wall.
        if (t->edge_face_offsets.data[edge + 1] - t->edge_face_offsets.data[edge] == 1)
          bf[B] = static_cast<int32_t>(f), bc[B++] = static_cast<int32_t>(k);
      }
    }
  } else {
    if (!OffsetEdgeTable_init(&sides, K, &scope)) return kExtrudeNoMemory;
    for (uint64_t f = 0; f < F; ++f) {
      const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
      if (e < s + 3 || e > K) return 0;
      for (uint64_t k = s; k < e; ++k)
        if (!OffsetEdgeTable_add(&sides, cp[k], cp[k + 1 == e ? s : k + 1], static_cast<uint32_t>(f),
                                 static_cast<uint32_t>(k)))
          return 0;
    }
    // With a count of 1 the face and corner kept in the slot are those of the side's only user.
    // The walls then follow slot order rather than face order.
    for (uint64_t i = 0; i < sides.size; ++i)
      if (sides.slots[i].count == 1)
        bf[B] = static_cast<int32_t>(sides.slots[i].face), bc[B++] = static_cast<int32_t>(sides.slots[i].corner);
  }
  // Told apart from 0 because the caller answers it with the closed offset.
  if (B == 0) return -1;

  const bool inset_on = std::fabs(inset) > 1e-12f;
  FaceData d;
  Vec3* dir = scope.calloc_array<Vec3>(P);
  Vec3* pull = inset_on ? scope.calloc_array<Vec3>(P) : nullptr;
  uint32_t* count = inset_on ? scope.calloc_array<uint32_t>(P) : nullptr;
  if (!dir || (inset_on && (!pull || !count)) || !Face_data(scope, g, F, &d)) return kExtrudeNoMemory;
  if (!Point_sums(g, d, true, inset_on, dir, pull, count)) return 0;
  // All points are repeated n more times, but only open sides add faces. A single quad in 2 layers
  // (P 4, K 4, F 1, B 4) becomes 12 points, 36 corners and 9 faces.
  const uint64_t NP = (uint64_t{n} + 1) * P, NK = K + 4 * B * n, NF = F + B * n;
  if (NP > 0xFFFFFFFFull || NK > 0xFFFFFFFFull || NF > 0xFFFFFFFFull) return 0;
  const bool colors = g->has_colors && VectorArray_length(&g->colors) == P;

  // Everything new is built in a rebuild record and committed at the end.
  // The mesh is plain (no UVs, flags or named attributes): what is not
  // rebuilt here stays as it is.
  Rebuild b;
  b.point.rule = b.face.rule = b.corner.rule = RebuildRule::kKeep;
  b.edge_rule = b.other_rule = RebuildRule::kKeep;
  b.keep_table = 1;
  b.uvs.rule = b.colors.rule = RebuildChannelRule::kKeep;
  b.flags_rule = RebuildChannelRule::kKeep;
  b.normals.rule = RebuildChannelRule::kSupplied;
  b.normals.layout = RebuildLayout::kPerPoint;
  if (colors) {
    b.colors.rule = RebuildChannelRule::kSupplied;
    b.colors.layout = RebuildLayout::kPerPoint;
  }
  if (!Rebuild_begin(&b, g, NP, NF, NK) || !VectorArray_resize(&b.normals.values, NP) ||
      (colors && !VectorArray_resize(&b.colors.values, NP)))
    return kExtrudeNoMemory;
  VectorArray &pos = b.positions, &nor = b.normals.values, &col = b.colors.values;
  IntArray &corners = b.corner_points, &offsets = b.face_offsets;
  for (uint64_t p = 0; p < P; ++p) {
    Vec3 nn{0, 1, 0};
    if (!(inset_on && count[p] == 0)) nn = Unit_or(dir[p], Vec3{0, 1, 0});
    else nn = Vec3{0, 0, 0};
    // From here on dir holds the final direction of travel instead of a sum, and the layer loop
    // uses it as it is.
    dir[p] = nn;
  }
  // Layer j fills the slots from j * P, and layer 0 keeps the original positions. The lift follows
  // the table, while the inset follows j / n.
  for (uint32_t j = 0; j <= n; ++j) {
    const float tj = table[j], frac = static_cast<float>(j) / static_cast<float>(n);
    for (uint64_t p = 0; p < P; ++p) {
      Vec3 q = VectorArray_get(&g->positions, p);
      if (j > 0) {
        q = Vec3{q.x + dir[p].x * length * tj, q.y + dir[p].y * length * tj, q.z + dir[p].z * length * tj};
        if (inset_on && count[p] > 0) {
          const float s = frac * inset / static_cast<float>(count[p]);
          q = Vec3{q.x + pull[p].x * s, q.y + pull[p].y * s, q.z + pull[p].z * s};
        }
      }
      VectorArray_set(&pos, j * P + p, q);
      VectorArray_set(&nor, j * P + p, Unit_or(dir[p], Vec3{0, 0, 0}));
      if (colors) VectorArray_set(&col, j * P + p, VectorArray_get(&g->colors, p));
    }
  }
  // The original faces become the caps by pointing at the last layer: with P = 4 and n = 2, corner
  // point 3 becomes 11. The limit on NP above keeps this product within 32 bits.
  const uint32_t shift = static_cast<uint32_t>(n * P);
  for (uint64_t k = 0; k < K; ++k) corners.data[k] = static_cast<int32_t>(static_cast<uint32_t>(cp[k]) + shift);
  for (uint64_t f = 0; f <= F; ++f) offsets.data[f] = off[f];
  // wk is the next free corner and wf the last face whose end is known. Every wall writes its four
  // corners first and then its end offset, so the first wall ends at K + 4 in offsets[F + 1].
  uint64_t wk = K, wf = F;
  for (uint64_t i = 0; i < B; ++i) {
    const uint64_t f = static_cast<uint32_t>(bf[i]), k = static_cast<uint32_t>(bc[i]);
    const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
    // This b is a point number and hides the rebuild record inside the loop; the record is filled
    // through the references corners and offsets.
    const uint32_t a = cp[k], b = cp[k + 1 == e ? s : k + 1];
    for (uint32_t z = 0; z < n; ++z) {
      const uint32_t lo = static_cast<uint32_t>(z * P), hi = static_cast<uint32_t>((z + 1) * P);
      // The lower edge runs the way the face did and the upper one runs back, against the cap's
      // side, which keeps neighbouring faces wound alike.
      corners.data[wk++] = static_cast<int32_t>(a + lo);
      corners.data[wk++] = static_cast<int32_t>(b + lo);
      corners.data[wk++] = static_cast<int32_t>(b + hi);
      corners.data[wk++] = static_cast<int32_t>(a + hi);
      offsets.data[++wf] = static_cast<int32_t>(wk);
    }
  }
  return Rebuild_commit(&b, g) ? 1 : kExtrudeNoMemory;
}

}  // namespace brim
