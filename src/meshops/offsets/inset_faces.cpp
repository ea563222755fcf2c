// Inset: an inner copy of each selected face (or of each connected region
// of them) a fixed distance inside the old boundary, joined to it by quads.
#include <cmath>
#include <cstring>

#include "geometry/normals/normals.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct InsetPlan {
  IntArray taken;
  uint64_t sides = 0;
  uint64_t new_points = 0;
  uint32_t* number = nullptr;  // region mode: per old point, its new-point number or kNone
  OffsetEdgeTable table{};
};

}  // namespace

void Offset_inset_faces(Geometry* g, const IntArray* faces, float amount, int32_t individual) {
  if (!g || !faces || faces->count == 0 || !(std::fabs(amount) >= 1e-12f)) return;
  const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
  if (F == 0 || P == 0) return;
  HeapScope scope;
  InsetPlan plan;
  PodArray_init(AsPod(&plan.taken));
  struct Cleanup {
    InsetPlan& p;
    ~Cleanup() {
      PodArray_free(AsPod(&p.taken));
      OffsetEdgeTable_free(&p.table);
    }
  } cleanup{plan};
  if (!Offset_take_faces(g, faces, &plan.taken)) return;
  const uint64_t m = plan.taken.count;
  if (m == 0) return;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  auto fs = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f])}; };
  auto fe = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f + 1])}; };
  auto pos = [&](uint32_t p) { return VectorArray_get(&g->positions, p); };
  uint64_t u = 0;
  for (uint64_t i = 0; i < m; ++i) u += fe(plan.taken.data[i]) - fs(plan.taken.data[i]);

  UvFaceFrame* frames = Offset_uv_face_frames(g);
  struct FrameFree {
    UvFaceFrame* f;
    ~FrameFree() { Heap_free(f); }
  } frame_free{frames};

  // New points: their positions and sources, region or individual.
  Vec3* new_pos = nullptr;
  uint32_t* new_src = nullptr;
  uint64_t* first = scope.alloc_array<uint64_t>(m + 1);  // corner prefix of the taken faces
  if (!first) return;
  first[0] = 0;
  for (uint64_t i = 0; i < m; ++i) first[i + 1] = first[i] + fe(plan.taken.data[i]) - fs(plan.taken.data[i]);

  // Region mode: whether each taken corner's edge is on the region boundary,
  // worked out once and reused when the side quads are written.
  uint8_t* on_boundary = nullptr;
  if (individual == 0) {
    if (!OffsetEdgeTable_init(&plan.table, u)) return;
    on_boundary = scope.alloc_array<uint8_t>(u);
    if (!on_boundary) return;
    // Each corner keeps its edge's slot, so the boundary test below reads
    // the final count without probing again.
    OffsetEdgeSlot** slot_of = scope.alloc_array<OffsetEdgeSlot*>(u);
    if (!slot_of) return;
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
      for (uint64_t k = fs(f); k < fe(f); ++k) {
        const uint64_t kn = k + 1 == fe(f) ? fs(f) : k + 1;
        OffsetEdgeSlot* slot = OffsetEdgeTable_add(&plan.table, cp[k], cp[kn], 0, 0);
        if (!slot) return;
        slot_of[first[i] + (k - fs(f))] = slot;
      }
    }
    plan.number = scope.alloc_array<uint32_t>(P);
    uint32_t* next = scope.alloc_array<uint32_t>(P);
    uint32_t* prev = scope.alloc_array<uint32_t>(P);
    Vec3* nsum = scope.calloc_array<Vec3>(P);
    if (!plan.number || !next || !prev || !nsum) return;
    std::memset(plan.number, 0xFF, P * sizeof(uint32_t));
    std::memset(next, 0xFF, P * sizeof(uint32_t));
    std::memset(prev, 0xFF, P * sizeof(uint32_t));
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
      Vec3 fn{0, 0, 0};
      bool have_normal = false;
      for (uint64_t k = fs(f); k < fe(f); ++k) {
        const uint64_t kn = k + 1 == fe(f) ? fs(f) : k + 1;
        const uint32_t a = cp[k], b = cp[kn];
        const bool edge = slot_of[first[i] + (k - fs(f))]->count == 1;
        on_boundary[first[i] + (k - fs(f))] = edge ? 1 : 0;
        if (!edge) continue;
        ++plan.sides;
        if (plan.number[a] == kNone) plan.number[a] = static_cast<uint32_t>(plan.new_points++);
        if (next[a] == kNone) next[a] = b;
        if (prev[b] == kNone) prev[b] = a;
        if (!have_normal) fn = Offset_face_normal(g, fs(f), fe(f)), have_normal = true;
        nsum[a] = nsum[a] + fn;
      }
    }
    if (plan.sides == 0) return;
    new_pos = scope.alloc_array<Vec3>(plan.new_points);
    new_src = scope.alloc_array<uint32_t>(plan.new_points);
    if (!new_pos || !new_src) return;
    for (uint32_t a = 0; a < P; ++a) {
      if (plan.number[a] == kNone) continue;
      const Vec3 n = Offset_normalize(nsum[a]);
      Vec3 d;
      if (prev[a] == kNone) {
        d = Offset_normalize(Offset_cross(n, Offset_normalize(pos(next[a]) - pos(a)))) * amount;
      } else {
        d = Offset_miter_offset(pos(prev[a]), pos(a), pos(next[a]), n, amount);
      }
      new_pos[plan.number[a]] = pos(a) + d;
      new_src[plan.number[a]] = a;
    }
  } else {
    plan.sides = u;
    plan.new_points = u;
    new_pos = scope.alloc_array<Vec3>(u);
    new_src = scope.alloc_array<uint32_t>(u);
    if (!new_pos || !new_src) return;
    Parallel_for_from(4096, 0, m, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
        const uint64_t s = fs(f), e = fe(f), n = e - s;
        const Vec3 fn = Offset_face_normal(g, s, e);
        for (uint64_t j = 0; j < n; ++j) {
          const uint32_t p = cp[s + j], pp = cp[s + (j + n - 1) % n], pn = cp[s + (j + 1) % n];
          new_pos[first[i] + j] = pos(p) + Offset_miter_offset(pos(pp), pos(p), pos(pn), fn, amount);
          new_src[first[i] + j] = p;
        }
      }
    });
  }

  const uint64_t NF = F + plan.sides, NK = K + 4 * plan.sides, NP = P + plan.new_points;
  if (NF > 0xFFFFFFFFull || NK > 0xFFFFFFFFull || NP > 0xFFFFFFFFull) return;

  OffsetBuildScope build;
  OffsetBuild& b = build.b;
  if (!OffsetBuild_begin(&b, g) || !OffsetBuild_allocate(&b, NP, NF, NK)) return;
  IntArray front, side;
  PodArray_init(AsPod(&front));
  PodArray_init(AsPod(&side));
  struct ListFree {
    IntArray &a, &b;
    ~ListFree() {
      PodArray_free(AsPod(&a));
      PodArray_free(AsPod(&b));
    }
  } list_free{front, side};
  if (!PodArray_resize(AsPod(&front), m) || !PodArray_resize(AsPod(&side), plan.sides)) return;

  for (uint32_t p = 0; p < P; ++p) {
    VectorArray_set(&b.positions, p, pos(p));
    b.point_source.data[p] = static_cast<int32_t>(p);
  }
  for (uint64_t i = 0; i < plan.new_points; ++i) {
    VectorArray_set(&b.positions, P + i, new_pos[i]);
    b.point_source.data[P + i] = static_cast<int32_t>(new_src[i]);
  }

  // Faces: untaken ones first in order, then the front faces, then the sides.
  uint8_t* is_taken = scope.calloc_array<uint8_t>(F);
  if (!is_taken) return;
  for (uint64_t i = 0; i < m; ++i) is_taken[plan.taken.data[i]] = 1;
  const int32_t* flags = g->corner_flags.data;
  uint64_t wf = 0, wk = 0;
  auto put = [&](uint32_t point, uint64_t src_corner, int32_t flag) {
    b.corners.data[wk] = static_cast<int32_t>(point);
    b.corner_source.data[wk] = static_cast<int32_t>(src_corner);
    if (b.flags_on) b.flags.data[wk] = flag;
    ++wk;
  };
  auto open_face = [&](uint64_t src) {
    b.offsets.data[wf] = static_cast<int32_t>(wk);
    b.face_source.data[wf] = static_cast<int32_t>(src);
    return wf++;
  };
  auto flag_of = [&](uint64_t k) { return b.flags_on ? flags[k] : 0; };
  for (uint64_t f = 0; f < F; ++f) {
    if (is_taken[f]) continue;
    open_face(f);
    for (uint64_t k = fs(f); k < fe(f); ++k) put(cp[k], k, flag_of(k));
  }
  auto new_of = [&](uint64_t i, uint64_t k) -> uint32_t {
    if (individual != 0) return static_cast<uint32_t>(P + first[i] + (k - fs(plan.taken.data[i])));
    const uint32_t p = cp[k];
    return plan.number[p] == kNone ? p : static_cast<uint32_t>(P + plan.number[p]);
  };
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
    front.data[i] = static_cast<int32_t>(open_face(f));
    for (uint64_t k = fs(f); k < fe(f); ++k) put(new_of(i, k), k, flag_of(k));
  }
  uint64_t ws = 0;
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
    for (uint64_t k = fs(f); k < fe(f); ++k) {
      const uint64_t kn = k + 1 == fe(f) ? fs(f) : k + 1;
      const uint32_t a = cp[k], bb = cp[kn];
      if (individual == 0 && !on_boundary[first[i] + (k - fs(f))]) continue;
      side.data[ws++] = static_cast<int32_t>(open_face(f));
      put(a, k, flag_of(k));
      put(bb, kn, 0);
      put(new_of(i, kn), kn, flag_of(k));
      put(new_of(i, k), k, 0);
    }
  }
  b.offsets.data[wf] = static_cast<int32_t>(wk);
  if (wf != NF || wk != NK || ws != plan.sides) return;
  if (!OffsetBuild_channels(&b, g)) return;

  // Normals are settled before the commit so that nothing can fail after it.
  const bool grow_normals = g->has_normals && VectorArray_length(&g->normals) == P;
  VectorArray normals;
  VectorArray_init(&normals);
  if (grow_normals) {
    if (!VectorArray_resize(&normals, NP)) return;
    for (uint64_t p = 0; p < NP; ++p)
      VectorArray_set(&normals, p, VectorArray_get(&g->normals, static_cast<uint32_t>(b.point_source.data[p])));
  }
  OffsetBuild_commit(&b, g);
  if (grow_normals) {
    VectorArray_free(&g->normals);
    g->normals = normals;
  } else {
    VectorArray fresh = MeshOps_vertex_normals(g);
    VectorArray_free(&g->normals);
    g->normals = fresh;
    g->has_normals = VectorArray_length(&fresh) != 0;
  }
  if (!Offset_finish_uvs(g, frames, &b.face_source, &b.point_source, P, nullptr)) return;
  static const char* const keys[] = {"front_faces", "side_faces"};
  static const char* const labels[] = {"Front Faces", "Side Faces"};
  IntArray lists[2] = {front, side};
  PodArray_init(AsPod(&front));
  PodArray_init(AsPod(&side));
  Offset_publish(g, keys, labels, lists, 2);
  PodArray_free(AsPod(&lists[0]));
  PodArray_free(AsPod(&lists[1]));
}

}  // namespace brim
