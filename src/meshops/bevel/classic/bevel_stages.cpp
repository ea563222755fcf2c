// The driver's stages from the fans to the edge profiles: vertex records
// and slots, the points stage with the clamp (the probe's answer), slot
// points and corner profiles, the carve checkpoints, and the band's
// cross-sections with their channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_run.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kRecordMinimum = 256;
constexpr uint64_t kSlotMinimum = 1024;
constexpr double kCoincident = 1e-24;
constexpr uint64_t kPointsGrain = 64;
constexpr uint64_t kInlineBelow = 256;
// What the fold guard leaves of a blamed vertex's offsets each round, and
// the narrowest band it leaves, in float steps a segment: at one or two,
// rounding writes a narrowed band's points onto each other or onto its
// edge's line, and far from the origin that leaves faces of no area and
// edges of three or more faces.
constexpr float kFoldNarrowing = 0.1f;
constexpr double kNarrowFloor = 8.0;

template <class T>
bool grow_to(T** data, uint64_t capacity, uint64_t cap) {
  uint64_t c = capacity;
  return Heap_reserve_doubling(data, &c, cap, kSlotMinimum) != 0;
}

// The fan-stage slot arrays grow together to one capacity.
bool reserve_slots(BevelState* s, uint64_t need) {
  if (need <= s->slot_capacity) return true;
  uint64_t cap = s->slot_capacity ? s->slot_capacity : kSlotMinimum;
  while (cap < need) cap *= 2;
  if (cap > UINT32_MAX) return false;
  const uint64_t old = s->slot_capacity;
  if (!grow_to(&s->slot_edge, old, cap) || !grow_to(&s->slot_face, old, cap) || !grow_to(&s->slot_corner, old, cap) ||
      !grow_to(&s->slot_face_last, old, cap) || !grow_to(&s->slot_corner_last, old, cap) ||
      !grow_to(&s->slot_dir, old, cap) || !grow_to(&s->slot_normal, old, cap)) {
    return false;
  }
  s->slot_capacity = static_cast<uint32_t>(cap);
  return true;
}

template <class T>
T* slot_array(uint64_t n, int fill) {
  T* a = static_cast<T*>(Heap_alloc_array(n ? n : 1, sizeof(T)));
  if (a) std::memset(a, fill, (n ? n : 1) * sizeof(T));
  return a;
}

struct FanBuffers {
  uint32_t capacity = 0;
  uint32_t* edges = nullptr;
  uint32_t* faces = nullptr;
  uint32_t* corners = nullptr;
  uint32_t* work = nullptr;
  uint32_t* kept = nullptr;
  uint8_t* marks = nullptr;
};

void free_fans(FanBuffers* b) {
  Heap_free(b->edges);
  Heap_free(b->faces);
  Heap_free(b->corners);
  Heap_free(b->work);
  Heap_free(b->kept);
  Heap_free(b->marks);
}

bool alloc_fans(BevelState* s, FanBuffers* b) {
  uint32_t largest = 0;
  for (uint32_t p = 0; p < s->mesh_point_count; ++p) {
    const uint32_t* list = nullptr;
    uint32_t n = 0;
    EdgeTopology_vertex_edges(s->topology, p, &list, &n);
    largest = n > largest ? n : largest;
  }
  b->capacity = largest + 2;
  b->edges = static_cast<uint32_t*>(Heap_alloc_array(b->capacity, sizeof(uint32_t)));
  b->faces = static_cast<uint32_t*>(Heap_alloc_array(b->capacity, sizeof(uint32_t)));
  b->corners = static_cast<uint32_t*>(Heap_alloc_array(b->capacity, sizeof(uint32_t)));
  b->work = static_cast<uint32_t*>(Heap_alloc_array(4 * uint64_t{b->capacity}, sizeof(uint32_t)));
  b->kept = static_cast<uint32_t*>(Heap_alloc_array(b->capacity, sizeof(uint32_t)));
  b->marks = static_cast<uint8_t*>(Heap_calloc(s->mesh_point_count, 1));
  return b->edges && b->faces && b->corners && b->work && b->kept && b->marks;
}

void mark_active(const BevelState* s, uint8_t* marks) {
  for (uint32_t i = 0; i < s->bevel_edge_count; ++i) {
    if (!BevelState_active(s, i)) continue;
    marks[s->bevel_edges[i].point_a] = 1;
    marks[s->bevel_edges[i].point_b] = 1;
  }
}

// Fan passes 1 and 2: refuse unorderable points, then one vertex record
// and its slots per point with an active bevel edge. 0 when memory ran out.
int32_t build_fans(BevelState* s, FanBuffers* b) {
  uint32_t ne = 0, nf = 0;
  uint8_t open = 0;
  std::memset(b->marks, 0, s->mesh_point_count);
  mark_active(s, b->marks);
  constexpr uint8_t kUnusable = 2;
  for (uint32_t p = 0; p < s->mesh_point_count; ++p) {
    if (b->marks[p] && !BevelFans_collect(s, p, b->edges, b->faces, b->corners, b->capacity, b->work, &ne, &nf,
                                          &open)) {
      b->marks[p] = kUnusable;
    }
  }
  for (uint32_t i = 0; i < s->bevel_edge_count; ++i) {
    if (!BevelState_active(s, i)) continue;
    const BevelEdgeRecord& r = s->bevel_edges[i];
    const bool refused = b->marks[r.point_a] == kUnusable || b->marks[r.point_b] == kUnusable;
    const Vec3d d = Vec3d_sub(Bevel_point_position(s, r.point_b), Bevel_point_position(s, r.point_a));
    if (refused || Vec3d_length_sq(d) <= kCoincident) s->edge_bevel[r.edge] = kBevelNone;
  }
  std::memset(b->marks, 0, s->mesh_point_count);
  mark_active(s, b->marks);
  for (uint32_t p = 0; p < s->mesh_point_count; ++p) {
    if (!b->marks[p]) continue;
    if (!BevelFans_collect(s, p, b->edges, b->faces, b->corners, b->capacity, b->work, &ne, &nf, &open)) continue;
    uint32_t nbev = 0;
    for (uint32_t k = 0; k < ne; ++k) nbev += s->edge_bevel[b->edges[k]] != kBevelNone;
    if (nbev == 0) continue;
    if (s->vertex_count == s->vertex_capacity) {
      uint64_t cap = s->vertex_capacity;
      if (!Heap_reserve_doubling(&s->vertices, &cap, uint64_t{s->vertex_count} + 1, kRecordMinimum) ||
          cap > UINT32_MAX) {
        return 0;
      }
      s->vertex_capacity = static_cast<uint32_t>(cap);
    }
    if (!reserve_slots(s, uint64_t{s->slot_count} + ne)) return 0;
    BevelVertex& vx = s->vertices[s->vertex_count];
    vx = BevelVertex{};
    vx.point = p;
    vx.first_slot = s->slot_count;
    vx.nbev = nbev;
    vx.open = open;
    vx.centre_point = kBevelNone;
    vx.clamp_scale = 1.0f;
    vx.need_scale = 1.0f;
    if (s->carve) {
      BevelSlots_select_carve(s, &vx, b->edges, b->faces, b->corners, ne, nf, open, b->kept);
    } else {
      for (uint32_t k = 0; k < ne; ++k) {
        const uint32_t q = vx.first_slot + k;
        const bool face = k < nf;
        s->slot_edge[q] = b->edges[k];
        s->slot_face[q] = s->slot_face_last[q] = face ? b->faces[k] : kBevelNone;
        s->slot_corner[q] = s->slot_corner_last[q] = face ? static_cast<int32_t>(b->corners[k]) : -1;
        s->slot_dir[q] = BevelEdge_direction(s, b->edges[k], p);
        s->slot_normal[q] = face ? s->face_normals[b->faces[k]] : Vec3d{0, 0, 0};
      }
      vx.ne = ne;
      vx.face_count = nf;
    }
    s->point_vertex[p] = s->vertex_count++;
    s->slot_count += vx.ne;
  }
  return 1;
}

int32_t alloc_point_arrays(BevelState* s) {
  const uint64_t n = s->slot_count;
  s->slot_offset_kind = slot_array<uint8_t>(n, 0);
  s->slot_reflex = slot_array<uint8_t>(n, 0);
  s->slot_profile_kind = slot_array<uint8_t>(n, 0);
  s->slot_end_b = slot_array<Vec3d>(n, 0);
  s->slot_control = slot_array<Vec3d>(n, 0);
  s->slot_offset = slot_array<Vec3d>(n, 0);
  s->slot_point_b = slot_array<uint32_t>(n, 0xFF);
  s->slot_point_control = slot_array<uint32_t>(n, 0xFF);
  s->slot_point_inner = slot_array<uint32_t>(n, 0xFF);
  s->slot_step_lo = slot_array<uint32_t>(n, 0);
  s->slot_step_hi = slot_array<uint32_t>(n, 0);
  s->slot_alias = slot_array<int32_t>(n, 0xFF);
  s->slot_point = slot_array<uint32_t>(n, 0xFF);
  return s->slot_offset_kind && s->slot_reflex && s->slot_profile_kind && s->slot_end_b && s->slot_control &&
         s->slot_offset && s->slot_point_b && s->slot_point_control && s->slot_point_inner && s->slot_step_lo &&
         s->slot_step_hi && s->slot_alias && s->slot_point;
}

uint32_t point_at(BevelState* s, uint32_t origin, Vec3d at) {
  const uint32_t p = Bevel_new_point(s, origin);
  if (p != kBevelNone) s->new_points[p - s->mesh_point_count] = Vec3_of(at);
  return p;
}

// Slot points, then corner profile ends, controls and inner points. 0 when
// a point could not be made.
int32_t make_slot_points(BevelState* s) {
  const uint32_t n = s->segments;
  Vec3d line[kBevelMaxSegments + 1];
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    BevelVertex& vx = s->vertices[i];
    const Vec3d v = Bevel_point_position(s, vx.point);
    const uint32_t base = vx.first_slot;
    for (uint32_t j = 0; j < vx.face_count; ++j) {
      const uint32_t q = base + j;
      if (s->slot_offset_kind[q] == kBevelOffsetNone) {
        s->slot_point[q] = vx.point;
        vx.keeps_point = 1;
      } else if (s->slot_alias[q] == -1) {
        if ((s->slot_point[q] = point_at(s, vx.point, Vec3d_add(v, s->slot_offset[q]))) == kBevelNone) return 0;
      }
    }
    for (uint32_t j = 0; j < vx.face_count; ++j) {
      const uint32_t q = base + j;
      if (s->slot_alias[q] != -1) s->slot_point[q] = s->slot_point[s->slot_alias[q]];
      if (s->slot_profile_kind[q] == 0 || s->slot_alias[q] != -1) continue;
      const Vec3d a = Vec3d_add(v, s->slot_offset[q]), k = Vec3d_add(v, s->slot_control[q]),
                  b = Vec3d_add(v, s->slot_end_b[q]);
      if ((s->slot_point_b[q] = point_at(s, vx.point, b)) == kBevelNone) return 0;
      const bool legs = s->slot_profile_kind[q] == kBevelCornerLegs;
      if (legs && (s->slot_point_control[q] = point_at(s, vx.point, k)) == kBevelNone) return 0;
      const uint32_t inner = Bevel_new_points(s, legs ? 2 * n - 2 : n - 1, vx.point);
      if (inner == kBevelNone) return 0;
      s->slot_point_inner[q] = inner;
      Vec3* at = s->new_points + (inner - s->mesh_point_count);
      if (legs) {
        for (uint32_t t = 1; t < n; ++t) {
          at[t - 1] = Vec3_of(Vec3d_add(a, Vec3d_scale(Vec3d_sub(k, a), double(t) / n)));
          at[n + t - 2] = Vec3_of(Vec3d_add(k, Vec3d_scale(Vec3d_sub(b, k), double(t) / n)));
        }
      } else {
        BevelProfile_place(s, a, k, b, 0, line);
        for (uint32_t t = 1; t < n; ++t) at[t - 1] = Vec3_of(line[t]);
      }
    }
    for (uint32_t j = 0; j < vx.face_count; ++j) {
      const uint32_t q = base + j;
      if (s->slot_alias[q] == -1) continue;
      const uint32_t r = static_cast<uint32_t>(s->slot_alias[q]);
      s->slot_point_b[q] = s->slot_point_b[r];
      s->slot_point_control[q] = s->slot_point_control[r];
      s->slot_point_inner[q] = s->slot_point_inner[r];
    }
  }
  return 1;
}

// The carve checkpoints' answer: 1 to go on, else the driver's result.
int32_t carve_scale_result(BevelState* s, double* scale_factor) {
  CarveState* c = s->carve_state;
  if (c->scale >= 1.0) return kBevelFinished;
  if (scale_factor) *scale_factor = c->scale;
  if (s->crease_marks && c->small_crease_count != 0) {
    for (uint32_t i = 0; i < c->small_crease_count; ++i) s->crease_marks[c->small_creases[i]] = 1;
    return kBevelCreasesMarked;
  }
  return kBevelNarrower;
}

// Carried per-corner channels: UVs (periodic), then colours.
int32_t setup_channels(BevelState* s) {
  const Geometry* g = s->geometry;
  s->channel_count = 0;
  if (g->has_uvs && g->uvs.count == s->mesh_corner_count) {
    s->channel_source[s->channel_count] = &g->uvs;
    s->channel_periodic[s->channel_count++] = 1;
  }
  if (g->has_colors && g->colors.count == s->mesh_corner_count) {
    s->channel_source[s->channel_count] = &g->colors;
    s->channel_periodic[s->channel_count++] = 0;
  }
  const uint64_t entries = 2 * uint64_t{s->bevel_edge_count} * (s->segments + 1);
  for (int32_t c = 0; c < s->channel_count; ++c) {
    float*& t = s->channel_values[kBevelChannelEdgeProfile][c];
    t = static_cast<float*>(Heap_calloc_array(3 * entries, sizeof(float)));
    if (!t) return 0;
  }
  return 1;
}

// Cross-section point indices of every active record's two ends, then
// their positions and channel values. 0 when memory ran out.
int32_t build_edge_profiles(BevelState* s, BevelPlan* plan) {
  const uint32_t n = s->segments;
  const uint64_t rows = 2 * uint64_t{s->bevel_edge_count};
  s->edge_profile_points = static_cast<uint32_t*>(Heap_alloc_array(rows * (n + 1), sizeof(uint32_t)));
  s->edge_profile_centres = static_cast<Vec3d*>(Heap_calloc_array(rows, sizeof(Vec3d)));
  if (!s->edge_profile_points || !s->edge_profile_centres) return 0;
  std::memset(s->edge_profile_points, 0xFF, rows * (n + 1) * sizeof(uint32_t));
  for (uint32_t r = 0; r < s->bevel_edge_count; ++r) {
    if (!BevelState_active(s, r)) continue;
    const BevelEdgeRecord& rec = s->bevel_edges[r];
    for (uint32_t end = 0; end < 2; ++end) {
      const uint32_t vp = end == 0 ? rec.point_a : rec.point_b;
      BevelVertex* vx = &s->vertices[s->point_vertex[vp]];
      int32_t first = -1, last = -1;
      BevelEdge_side_slots(s, vx, r, &first, &last);
      uint32_t* row = s->edge_profile_points + (2 * uint64_t{r} + end) * (n + 1);
      auto pick = [&](int32_t slot) {
        if (slot < 0) return vx->point;
        if (s->slot_profile_kind[slot] != 0 && s->slot_edge[slot] != rec.edge) return s->slot_point_b[slot];
        return s->slot_point[slot];
      };
      row[0] = pick(first);
      row[n] = pick(last);
      if (first < 0 || last < 0) vx->keeps_point = 1;
      if (n > 1) {
        const uint32_t inner = Bevel_new_points(s, n - 1, vp);
        if (inner == kBevelNone) return 0;
        for (uint32_t i = 1; i < n; ++i) row[i] = inner + i - 1;
      }
    }
  }
  BevelPlan_first_pass(s, plan);
  if (!setup_channels(s)) return 0;
  Parallel_for_from(kInlineBelow, 0, rows, kPointsGrain,
                    [s](uint32_t, uint64_t lo, uint64_t hi) { BevelEdgeProfile_worker(s, lo, hi); });
  return 1;
}

BevelCommitStep g_commit = BevelEmit_commit;

struct PlanGuard {
  BevelPlan plan{};
  ~PlanGuard() { BevelPlan_free(&plan); }
};

void print_vertices(const BevelState* s) {
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    const BevelVertex& vx = s->vertices[i];
    uint32_t splits = 0;
    for (uint32_t j = 0; j < vx.face_count; ++j) splits += s->slot_profile_kind[vx.first_slot + j] != 0;
    std::fprintf(stderr, "bevel vert %u: ne=%u nbev=%u open=%u fill=%u nloop=%u splits=%u zipped=%u\n", vx.point,
                 vx.ne, vx.nbev, unsigned{vx.open}, unsigned{vx.fill}, vx.nloop, splits, unsigned{vx.zipped});
  }
}

void print_profile(const BevelState* s) {
  const double end = Clock_wall_ms();
  const double* m = s->marks;
  std::fprintf(stderr,
               "bevel profile ms: select=%.3f fans=%.3f points=%.3f rings=%.3f vmesh=%.3f emit=%.3f commit=%.3f "
               "total=%.3f (bevel edges=%u verts=%u new verts=%u faces=%zu)\n",
               m[kBevelMarkSelect] - m[kBevelMarkStart], m[kBevelMarkFans] - m[kBevelMarkSelect],
               m[kBevelMarkPoints] - m[kBevelMarkFans], m[kBevelMarkRings] - m[kBevelMarkPoints],
               m[kBevelMarkVmesh] - m[kBevelMarkRings], m[kBevelMarkEmit] - m[kBevelMarkVmesh],
               end - m[kBevelMarkEmit], end - m[kBevelMarkStart], s->bevel_edge_count, s->vertex_count,
               s->new_point_count, static_cast<size_t>(Geometry_face_count(s->geometry)));
}

}  // namespace

BevelCommitStep BevelDriver_set_commit_for_test(BevelCommitStep step) {
  const BevelCommitStep before = g_commit;
  g_commit = step ? step : BevelEmit_commit;
  return before;
}

// The fold guard's earlier rounds: a vertex whose new edges folded takes a
// tenth of its clamped offsets for each time, or as little as leaves
// its narrowest band kNarrowFloor float steps of the bevel's coordinates
// wide for each segment; below that, float would write the band's points
// onto each other.
void narrow_folded(BevelState* s) {
  const double floor = kNarrowFloor * std::max(1u, s->segments) * Bevel_float_step(s);
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    BevelVertex& vx = s->vertices[i];
    const uint8_t times = s->fold_shrink[vx.point];
    if (times == 0) continue;
    double narrowest = HUGE_VAL;
    for (uint32_t j = 0; j < vx.ne; ++j) {
      const uint32_t record = s->edge_bevel[s->slot_edge[vx.first_slot + j]];
      if (record != kBevelNone) narrowest = std::fmin(narrowest, s->bevel_edges[record].width);
    }
    const double width = narrowest * vx.clamp_scale;
    double factor = std::pow(double(kFoldNarrowing), times);
    if (width * factor < floor) factor = floor / width;
    if (factor < 1.0) vx.clamp_scale = static_cast<float>(vx.clamp_scale * factor);
  }
}

int32_t BevelDriver_stages(BevelState* s, const BevelOptions*, const Vector2Array*, BevelOutput* output, int32_t mode,
                           double* scale_factor) {
  FanBuffers fans;
  const bool fans_ok = alloc_fans(s, &fans) && build_fans(s, &fans);
  free_fans(&fans);
  if (!fans_ok || s->vertex_count == 0) return kBevelFinished;
  if (!alloc_point_arrays(s)) return kBevelFinished;
  if (s->profiling) s->marks[kBevelMarkFans] = Clock_wall_ms();

  Parallel_for_from(kInlineBelow, 0, s->vertex_count, kPointsGrain,
                    [s](uint32_t, uint64_t lo, uint64_t hi) { BevelOffsets_vertex(s, lo, hi); });
  if (mode == kBevelModeProbe) {
    s->clamp = 1;
    Bevel_clamp(s);
    for (uint32_t i = 0; i < s->vertex_count; ++i) {
      if (s->vertices[i].clamp_scale < 1.0f) return kBevelNeedsCarving;
    }
  } else if (mode == kBevelModeUncarved) {
    Bevel_clamp(s);
    if (s->fold_shrink) narrow_folded(s);
  } else {
    for (uint32_t i = 0; i < s->vertex_count; ++i) s->vertices[i].clamp_scale = 1.0f;
  }
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    const BevelVertex& vx = s->vertices[i];
    if (!(vx.clamp_scale < 1.0f)) continue;
    for (uint32_t j = 0; j < vx.face_count; ++j) {
      const uint32_t q = vx.first_slot + j;
      s->slot_offset[q] = Vec3d_scale(s->slot_offset[q], vx.clamp_scale);
      s->slot_end_b[q] = Vec3d_scale(s->slot_end_b[q], vx.clamp_scale);
      s->slot_control[q] = Vec3d_scale(s->slot_control[q], vx.clamp_scale);
    }
  }
  if (!make_slot_points(s)) return kBevelFinished;

  if (s->carve) {
    if (!BevelState_carve(s)) return kBevelFinished;
    if (!Carve_need(s)) return kBevelCarveFailed;
    const int32_t r = carve_scale_result(s, scale_factor);
    if (r != kBevelFinished) return r;
  }
  if (s->profiling) s->marks[kBevelMarkPoints] = Clock_wall_ms();
  PlanGuard plan;
  if (!BevelPlan_init(s, &plan.plan)) return kBevelFinished;
  if (!build_edge_profiles(s, &plan.plan)) return kBevelFinished;
  if (s->carve) {
    if (!Carve_build_chains(s)) return kBevelCarveFailed;
    const int32_t r = carve_scale_result(s, scale_factor);
    if (r != kBevelFinished) return r;
  }
  if (s->profiling) s->marks[kBevelMarkRings] = Clock_wall_ms();
  if (!BevelPlan_second_pass(s, &plan.plan)) return kBevelFinished;
  // A patch whose worker had no scratch keeps -1 grid entries: nothing is emitted.
  if (!BevelVertexMesh_run(s, &plan.plan)) return kBevelFinished;
  if (!BevelPlan_ring_channels(s)) return kBevelFinished;
  if (!BevelPlan_weld_coincident(s)) return kBevelFinished;
  if (Os_env_is_set("BRIM_BEVEL_DEBUG")) print_vertices(s);
  if (s->carve) {
    if (!Carve_run(s)) return kBevelCarveFailed;
  }
  if (s->profiling) s->marks[kBevelMarkVmesh] = Clock_wall_ms();
  if (s->carve_state) s->carve_state->message = nullptr;
  if (!g_commit(s, &plan.plan, output)) {
    if (s->folded) return kBevelFolded;
    // A carve whose output failed its checks names the reason: it failed.
    return s->carve_state && s->carve_state->message ? kBevelCarveFailed : kBevelFinished;
  }
  if (s->profiling) print_profile(s);
  return kBevelFinished;
}

}  // namespace brim
