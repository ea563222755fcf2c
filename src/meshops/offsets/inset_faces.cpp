// Inset: an inner copy of each selected face (or of each connected region
// of them) a fixed distance inside the old boundary, joined to it by quads.
#include <atomic>
#include <cmath>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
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
};

// The region's outer ring: per taken corner whether its edge is on the
// boundary (used by no other taken face), per old point its new-point number
// (kNone off the ring), and the new points in first-use order.
struct RegionRing {
  uint8_t* on_boundary;  // u
  uint32_t* number;      // P
  Vec3* new_pos;
  uint32_t* new_src;
  uint64_t sides, new_points;
};

inline uint64_t Face_begin(const Geometry* g, uint64_t f) { return static_cast<uint32_t>(g->face_offsets.data[f]); }
inline uint64_t Face_end(const Geometry* g, uint64_t f) { return static_cast<uint32_t>(g->face_offsets.data[f + 1]); }

// The ring point's new position: a miter along its two boundary edges, or a
// plain sideways step where the ring has no edge coming in.
inline Vec3 Ring_point(const Geometry* g, uint32_t a, uint32_t prev, uint32_t next, Vec3 nsum, float amount) {
  auto pos = [&](uint32_t p) { return VectorArray_get(&g->positions, p); };
  const Vec3 n = Offset_normalize(nsum);
  Vec3 d;
  if (prev == kNone) {
    d = Offset_normalize(Offset_cross(n, Offset_normalize(pos(next) - pos(a)))) * amount;
  } else {
    d = Offset_miter_offset(pos(prev), pos(a), pos(next), n, amount);
  }
  return pos(a) + d;
}

// One pass in taken-corner order with an edge hash; the reference the
// parallel version must match bit for bit.
bool Region_ring_serial(const Geometry* g, const IntArray* taken, const uint64_t* first, float amount,
                        HeapScope* scope, RegionRing* r) {
  const uint64_t P = Geometry_point_count(g), m = taken->count, u = first[m];
  const int32_t* cp = g->corner_points.data;
  OffsetEdgeTable table{};
  if (!OffsetEdgeTable_init(&table, u, scope)) return false;
  OffsetEdgeSlot** slot_of = scope->alloc_array<OffsetEdgeSlot*>(u);
  if (!slot_of) return false;
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken->data[i]), s = Face_begin(g, f), e = Face_end(g, f);
    for (uint64_t k = s; k < e; ++k) {
      OffsetEdgeSlot* slot = OffsetEdgeTable_add(&table, cp[k], cp[k + 1 == e ? s : k + 1], 0, 0);
      if (!slot) return false;
      slot_of[first[i] + (k - s)] = slot;
    }
  }
  uint32_t* next = scope->alloc_array<uint32_t>(P);
  uint32_t* prev = scope->alloc_array<uint32_t>(P);
  Vec3* nsum = scope->calloc_array<Vec3>(P);
  if (!next || !prev || !nsum) return false;
  std::memset(r->number, 0xFF, P * sizeof(uint32_t));
  std::memset(next, 0xFF, P * sizeof(uint32_t));
  std::memset(prev, 0xFF, P * sizeof(uint32_t));
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken->data[i]), s = Face_begin(g, f), e = Face_end(g, f);
    Vec3 fn{0, 0, 0};
    bool have_normal = false;
    for (uint64_t k = s; k < e; ++k) {
      const uint32_t a = cp[k], b = cp[k + 1 == e ? s : k + 1];
      const bool edge = slot_of[first[i] + (k - s)]->count == 1;
      r->on_boundary[first[i] + (k - s)] = edge ? 1 : 0;
      if (!edge) continue;
      ++r->sides;
      if (r->number[a] == kNone) r->number[a] = static_cast<uint32_t>(r->new_points++);
      if (next[a] == kNone) next[a] = b;
      if (prev[b] == kNone) prev[b] = a;
      if (!have_normal) fn = Offset_face_normal(g, s, e), have_normal = true;
      nsum[a] = nsum[a] + fn;
    }
  }
  if (r->sides == 0) return true;
  r->new_pos = scope->alloc_array<Vec3>(r->new_points);
  r->new_src = scope->alloc_array<uint32_t>(r->new_points);
  if (!r->new_pos || !r->new_src) return false;
  for (uint32_t a = 0; a < P; ++a) {
    if (r->number[a] == kNone) continue;
    r->new_pos[r->number[a]] = Ring_point(g, a, prev[a], next[a], nsum[a], amount);
    r->new_src[r->number[a]] = a;
  }
  return true;
}

// The same ring on the pool. Each point lists its outgoing taken corners in
// corner order; an edge's use count is read from the lists of its two ends,
// and every first-come choice of the serial pass becomes a smallest corner
// index, so the result does not depend on the worker count.
bool Region_ring_parallel(const Geometry* g, const IntArray* taken, const uint64_t* first, float amount,
                          HeapScope* scope, RegionRing* r) {
  const uint64_t P = Geometry_point_count(g), m = taken->count, u = first[m];
  const int32_t* cp = g->corner_points.data;
  if (u >= kNone) return false;
  uint32_t* src = scope->alloc_array<uint32_t>(u);
  uint32_t* dst = scope->alloc_array<uint32_t>(u);
  uint32_t* face_of = scope->alloc_array<uint32_t>(u);
  uint32_t* list = scope->alloc_array<uint32_t>(u);
  uint32_t* flag = scope->calloc_array<uint32_t>(u);
  uint64_t* start = scope->calloc_array<uint64_t>(P + 1);
  uint64_t* cursor = scope->alloc_array<uint64_t>(P);
  uint32_t* first_out = scope->alloc_array<uint32_t>(P);  // smallest boundary corner leaving the point
  uint32_t* first_in = scope->alloc_array<uint32_t>(P);   // smallest boundary corner arriving at it
  Vec3* fn = scope->alloc_array<Vec3>(m);
  if (!src || !dst || !face_of || !list || !flag || !start || !cursor || !first_out || !first_in || !fn) return false;
  Parallel_for(0, m, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t f = static_cast<uint32_t>(taken->data[i]), s = Face_begin(g, f), e = Face_end(g, f);
      for (uint64_t k = s; k < e; ++k) {
        const uint64_t c = first[i] + (k - s);
        src[c] = static_cast<uint32_t>(cp[k]);
        dst[c] = static_cast<uint32_t>(cp[k + 1 == e ? s : k + 1]);
        face_of[c] = static_cast<uint32_t>(i);
      }
    }
  });
  Parallel_for(0, u, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) std::atomic_ref<uint64_t>(start[src[c]]).fetch_add(1, std::memory_order_relaxed);
  });
  start[P] = Parallel_exclusive_scan(start, P, 0);
  std::memcpy(cursor, start, P * sizeof(uint64_t));
  std::memset(first_out, 0xFF, P * sizeof(uint32_t));
  std::memset(first_in, 0xFF, P * sizeof(uint32_t));
  Parallel_for(0, u, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c)
      list[std::atomic_ref<uint64_t>(cursor[src[c]]).fetch_add(1, std::memory_order_relaxed)] = static_cast<uint32_t>(c);
  });
  // Lists are short (a point's valence): insertion sort back into corner order.
  Parallel_for(0, P, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      for (uint64_t j = start[a] + 1; j < start[a + 1]; ++j) {
        const uint32_t v = list[j];
        uint64_t t = j;
        for (; t > start[a] && list[t - 1] > v; --t) list[t] = list[t - 1];
        list[t] = v;
      }
    }
  });
  Parallel_for(0, m, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t f = static_cast<uint32_t>(taken->data[i]);
      fn[i] = Offset_face_normal(g, Face_begin(g, f), Face_end(g, f));
    }
  });
  auto uses_from = [&](uint32_t a, uint32_t b) {
    uint32_t n = 0;
    for (uint64_t j = start[a]; j < start[a + 1]; ++j) n += dst[list[j]] == b;
    return n;
  };
  const uint64_t sides = Parallel_reduce_ordered(0, u, 8192, uint64_t{0}, [&](uint64_t lo, uint64_t hi) {
    uint64_t n = 0;
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t a = src[c], b = dst[c];
      const bool edge = uses_from(a, b) + (a == b ? 0 : uses_from(b, a)) == 1;
      r->on_boundary[c] = edge ? 1 : 0;
      if (!edge) continue;
      ++n;
      std::atomic_ref<uint32_t> in(first_in[b]);
      uint32_t seen = in.load(std::memory_order_relaxed);
      while (c < seen && !in.compare_exchange_weak(seen, static_cast<uint32_t>(c), std::memory_order_relaxed)) {
      }
    }
    return n;
  }, [](uint64_t x, uint64_t y) { return x + y; });
  r->sides = sides;
  if (sides == 0) return true;
  // Per point: the first boundary corner out, and the normal sum in corner order.
  Vec3* nsum = scope->alloc_array<Vec3>(P);
  if (!nsum) return false;
  Parallel_for(0, P, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      Vec3 s{0, 0, 0};
      for (uint64_t j = start[a]; j < start[a + 1]; ++j) {
        const uint32_t c = list[j];
        if (!r->on_boundary[c]) continue;
        if (first_out[a] == kNone) first_out[a] = c, flag[c] = 1;
        s = s + fn[face_of[c]];
      }
      nsum[a] = s;
    }
  });
  r->new_points = Parallel_exclusive_scan(flag, u, 0);
  r->new_pos = scope->alloc_array<Vec3>(r->new_points);
  r->new_src = scope->alloc_array<uint32_t>(r->new_points);
  if (!r->new_pos || !r->new_src) return false;
  Parallel_for(0, P, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      const uint32_t c = first_out[a];
      if (c == kNone) {
        r->number[a] = kNone;
        continue;
      }
      const uint32_t n = flag[c];
      const uint32_t prev = first_in[a] == kNone ? kNone : src[first_in[a]];
      r->number[a] = n;
      r->new_pos[n] = Ring_point(g, static_cast<uint32_t>(a), prev, dst[c], nsum[a], amount);
      r->new_src[n] = static_cast<uint32_t>(a);
    }
  });
  return true;
}

std::atomic<int32_t> g_serial_region{0};

}  // namespace

int32_t Offset_set_inset_serial_region(int32_t on) { return g_serial_region.exchange(on ? 1 : 0); }
int32_t Offset_inset_serial_region() { return g_serial_region.load(std::memory_order_relaxed); }

void Offset_inset_faces(Geometry* g, const IntArray* faces, float amount, int32_t individual) {
  if (!g || !faces || faces->count == 0 || !(std::fabs(amount) >= 1e-12f)) return;
  const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
  if (F == 0 || P == 0) return;
  HeapScope scope;
  InsetPlan plan;
  if (!Offset_take_faces(g, faces, &scope, &plan.taken)) return;
  const uint64_t m = plan.taken.count;
  if (m == 0) return;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  auto fs = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f])}; };
  auto fe = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f + 1])}; };
  auto pos = [&](uint32_t p) { return VectorArray_get(&g->positions, p); };
  uint64_t u = 0;
  for (uint64_t i = 0; i < m; ++i) u += fe(plan.taken.data[i]) - fs(plan.taken.data[i]);

  // The front faces' new points take their UVs from these frames; without
  // them (memory) the inset would be another result, so it stops here.
  UvFaceFrame* frames = Offset_uv_face_frames(g, &scope);
  if (!frames && Offset_uvs_usable(g)) return;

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
    on_boundary = scope.alloc_array<uint8_t>(u);
    plan.number = scope.alloc_array<uint32_t>(P);
    if (!on_boundary || !plan.number) return;
    RegionRing ring{on_boundary, plan.number, nullptr, nullptr, 0, 0};
    const bool ok = Offset_inset_serial_region() ? Region_ring_serial(g, &plan.taken, first, amount, &scope, &ring)
                                                 : Region_ring_parallel(g, &plan.taken, first, amount, &scope, &ring);
    if (!ok) return;
    plan.sides = ring.sides;
    plan.new_points = ring.new_points;
    if (plan.sides == 0) return;
    new_pos = ring.new_pos;
    new_src = ring.new_src;
  } else {
    plan.sides = u;
    plan.new_points = u;
    new_pos = scope.alloc_array<Vec3>(u);
    new_src = scope.alloc_array<uint32_t>(u);
    if (!new_pos || !new_src) return;
    Parallel_for_from(kMeshOpsSerialBelow, 0, m, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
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

  Rebuild b;
  if (!Offset_rebuild_begin(&b, g, NP, NF, NK)) return;
  // Point normals follow their source points; any others are recomputed.
  const bool grow_normals = g->has_normals && VectorArray_length(&g->normals) == P;
  if (grow_normals) b.normals.rule = RebuildChannelRule::kCarry;
  const bool flags_on = Offset_flags_on(b);
  IntArray& front = b.lists[0].items;
  IntArray& side = b.lists[1].items;
  if (!PodArray_resize(AsPod(&front), m) || !PodArray_resize(AsPod(&side), plan.sides)) return;

  for (uint32_t p = 0; p < P; ++p) {
    VectorArray_set(&b.positions, p, pos(p));
    b.point.source.data[p] = static_cast<int32_t>(p);
  }
  for (uint64_t i = 0; i < plan.new_points; ++i) {
    VectorArray_set(&b.positions, P + i, new_pos[i]);
    b.point.source.data[P + i] = static_cast<int32_t>(new_src[i]);
  }

  // Faces: untaken ones first in order, then the front faces, then the sides.
  uint8_t* is_taken = scope.calloc_array<uint8_t>(F);
  if (!is_taken) return;
  for (uint64_t i = 0; i < m; ++i) is_taken[plan.taken.data[i]] = 1;
  const int32_t* flags = g->corner_flags.data;
  OffsetFaceWriter writer{&b, flags_on};
  auto flag_of = [&](uint64_t k) { return flags_on ? flags[k] : 0; };
  writer.keep_untaken(g, is_taken);
  auto new_of = [&](uint64_t i, uint64_t k) -> uint32_t {
    if (individual != 0) return static_cast<uint32_t>(P + first[i] + (k - fs(plan.taken.data[i])));
    const uint32_t p = cp[k];
    return plan.number[p] == kNone ? p : static_cast<uint32_t>(P + plan.number[p]);
  };
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
    front.data[i] = static_cast<int32_t>(writer.open_face(f));
    for (uint64_t k = fs(f); k < fe(f); ++k) writer.put(new_of(i, k), k, flag_of(k));
  }
  uint64_t ws = 0;
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(plan.taken.data[i]);
    for (uint64_t k = fs(f); k < fe(f); ++k) {
      const uint64_t kn = k + 1 == fe(f) ? fs(f) : k + 1;
      const uint32_t a = cp[k], bb = cp[kn];
      if (individual == 0 && !on_boundary[first[i] + (k - fs(f))]) continue;
      side.data[ws++] = static_cast<int32_t>(writer.open_face(f));
      writer.put(a, k, flag_of(k));
      writer.put(bb, kn, 0);
      writer.put(new_of(i, kn), kn, flag_of(k));
      writer.put(new_of(i, k), k, 0);
    }
  }
  writer.close();
  if (writer.faces != NF || writer.corners != NK || ws != plan.sides) return;
  // Fresh normals and the finished UVs come with the commit, so running out
  // of memory for either leaves the mesh as it was.
  if (!grow_normals && !Offset_record_normals(&b)) return;
  if (!Offset_record_uvs(&b, g, frames, true, nullptr)) return;
  if (!Offset_commit(&b, g)) return;
  static const char* const keys[] = {"front_faces", "side_faces"};
  static const char* const labels[] = {"Front Faces", "Side Faces"};
  Offset_name_lists(&b, keys, labels, 2);
  Rebuild_publish(&b, g);
}

}  // namespace brim
