// Noise displacement: reads the parameters once into the call's settings,
// picks the normals and the points to move, builds the lattice tables and
// runs the point loop on the pool.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "geometry/normals/normals.h"
#include "meshops/noise/noise_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Chunks stay multiples of eight, so every chunk's blocks start where a
// serial run's blocks start and the results do not depend on the split.
constexpr uint64_t kGrainCheap = 4096;
// Used for warped noise and for kinds other than 0, 2 and 3. It makes 64 blocks of eight per
// chunk, against 512 for the cheap grain.
constexpr uint64_t kGrain = 512;

// Kinds 0, 2 and 3 are the ones Noise_basis8_slot sends to the cell memo. Octaves past
// kNoiseSlotOctaves get no slot in Channel8, so a record with more of them does not take a copy.
inline bool MemoWorthIt(const NoiseDisplaceSettings& s) {
  return (s.kind == 0 || s.kind == 2 || s.kind == 3) && !s.warp_on && s.octaves <= kNoiseSlotOctaves;
}

// A chunk's own copy whose slots serve as cell memos; the shared record
// stays read-only.
struct MemoCopy {
  NoiseDisplaceSettings s;
  explicit MemoCopy(const NoiseDisplaceSettings& from) : s(from) {
    // The copied array headers still refer to the shared record's storage. They are reinitialised,
    // not freed, because that storage belongs to the shared record; an empty table is also what
    // steers Noise_basis8_slot to the memo.
    for (NoiseLatticeSlot& slot : s.slots) {
      PodArray_init(AsPod(&slot.values));
      slot.memo_state = 0;
      slot.memo_misses = 0;
    }
    // The copied pointer would be null or lead to the shared slots. It has to point at this copy's
    // own slots, or workers would write memos into one another's state.
    s.lattice = s.slots;
  }
};

// Moves the points start to end - 1 of an unselected run. Kinds without a lane form go through the
// one-point reference instead.
void DisplaceRange(const NoiseDisplaceSettings& shared, uint64_t start, uint64_t end) {
  if (end > shared.count) end = shared.count;
  if (start >= end) return;
  if (!Noise_kind_has_lanes(shared.kind)) {
    Noise_displace_points(shared, start, end);
    return;
  }
  MemoCopy* copy = nullptr;
  // Raw stack storage, so the large record is copied only when memos are wanted. No destructor
  // call is needed: the copy owns no heap storage, and its memos are plain arrays inside the
  // slots.
  alignas(MemoCopy) unsigned char storage[sizeof(MemoCopy)];
  if (MemoWorthIt(shared)) copy = new (storage) MemoCopy(shared);
  // Without memos nothing writes to the record: tables are only read.
  NoiseDisplaceSettings& s = copy ? copy->s : const_cast<NoiseDisplaceSettings&>(shared);
  uint64_t i = start;
  // A range of 20 points starting at 0 gives full blocks at 0 and 8 and a last one at 16 with 4
  // points.
  for (; i + 8 <= end; i += 8) Noise_displace_block8(s, i, 8);
  if (i < end) Noise_displace_block8(s, i, static_cast<uint32_t>(end - i));
}

// Here start and end are positions in the selection list, not point indices. The list holds
// distinct indices, so two chunks do not write the same point.
void DisplaceSelected(const NoiseDisplaceSettings& shared, uint64_t start, uint64_t end) {
  if (end > shared.selection_count) end = shared.selection_count;
  if (start >= end) return;
  const uint32_t* list = shared.selection;
  if (!Noise_kind_has_lanes(shared.kind)) {
    for (uint64_t i = start; i < end; ++i) Noise_displace_point(shared, list[i]);
    return;
  }
  MemoCopy* copy = nullptr;
  alignas(MemoCopy) unsigned char storage[sizeof(MemoCopy)];
  if (MemoWorthIt(shared)) copy = new (storage) MemoCopy(shared);
  NoiseDisplaceSettings& s = copy ? copy->s : const_cast<NoiseDisplaceSettings&>(shared);
  uint64_t i = start;
  for (; i + 8 <= end; i += 8) Noise_displace_gather8(s, list + i);
  if (i < end) {
    // The last indices fill the block; their repeats write the same values.
    uint32_t block[8];
    // A tail of 5, 9, 12 becomes 5, 9, 12, 12, 12, 12, 12, 12. The padding has to be valid indices
    // because Noise_displace_gather8 reads and writes through all eight.
    for (int l = 0; l < 8; ++l) block[l] = list[i + l < end ? i + l : end - 1];
    Noise_displace_gather8(s, block);
  }
}

}  // namespace

void NoiseApplyParams_init(NoiseApplyParams* p) {
  if (!p) return;
  // Zero bytes already give the null pointers and the switched-off options, so only the defaults
  // that are not zero are set below.
  std::memset(p, 0, sizeof *p);
  p->frequency = 1.0f;
  p->amplitude = 1.0f;
  p->octaves = 1;
  p->scale_x = p->scale_y = p->scale_z = 1.0f;
}

int Noise_prepare_selection(const IntArray* selection, uint64_t n, IntArray* out) {
  if (!selection) return 0;
  if (selection->count == 0 || !selection->data) return -1;
  // Decided by length alone, without reading the entries: with n = 3, the list 0, 0, 0 also
  // selects every point.
  if (selection->count == n) return 0;
  // Failed memory is reported as nothing to move, so the caller leaves the points as they are.
  if (!PodArray_resize(AsPod(out), selection->count)) return -1;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < selection->count; ++i) {
    // Through the unsigned cast a negative entry becomes huge, -1 turning into 4294967295, so the
    // single comparison below drops both kinds of out-of-range entry.
    const uint32_t v = static_cast<uint32_t>(selection->data[i]);
    if (v < n) out->data[kept++] = static_cast<int32_t>(v);
  }
  PodArray_truncate(AsPod(out), kept);
  if (kept == 0) return -1;
  // Indices below 2^31 sort as signed ints in their unsigned order; larger
  // point counts are not something a Geometry holds.
  IntArray_sort_unique(out);
  // A longer list can still name every point: for n = 3, the entries 2, 0, 1, 1 reduce to 0, 1, 2.
  // Reporting that as all points lets the caller use the contiguous loop.
  if (out->count == n) {
    PodArray_free(AsPod(out));
    return 0;
  }
  return 1;
}

void Noise_apply(Geometry* owner, VectorArray* target, const NoiseApplyParams& p) {
  if (!target) return;
  const uint64_t n = VectorArray_length(target);
  // The negated comparison also turns away a NaN amplitude. Returning here leaves the owner's
  // normals and caches in place, since no point has moved.
  if (n == 0 || !(std::fabs(p.amplitude) > 1e-12f)) return;
  if (!target->x.data || !target->y.data || !target->z.data || target->y.count < n || target->z.count < n) return;
  IntArray list;
  PodArray_init(AsPod(&list));
  const int status = Noise_prepare_selection(p.selection, n, &list);
  if (status < 0) {
    PodArray_free(AsPod(&list));
    return;
  }

  // The record is large (its slots); it lives on the heap for the call.
  NoiseDisplaceSettings* sp = static_cast<NoiseDisplaceSettings*>(Heap_calloc_array(1, sizeof(NoiseDisplaceSettings)));
  if (!sp) {
    PodArray_free(AsPod(&list));
    return;
  }
  // The record starts zeroed, so pointers not set below (weights, sizes, selection, normals,
  // lattice) stay null, which the loops read as unused.
  NoiseDisplaceSettings& s = *sp;
  s.kind = p.kind < 0 ? 0 : (p.kind > kNoiseKindCount - 1 ? kNoiseKindCount - 1 : p.kind);
  s.seed = static_cast<uint32_t>(p.seed);
  s.warp_seed[0] = s.seed ^ 0x68BC21EBu;
  s.warp_seed[1] = s.seed ^ 0x02E5BE93u;
  s.warp_seed[2] = s.seed ^ 0xA24BAED4u;
  // A NaN frequency fails the comparison and becomes 0 as well.
  s.frequency = p.frequency > 0.0f ? p.frequency : 0.0f;
  s.amplitude = p.amplitude;
  const float scales[3] = {p.scale_x, p.scale_y, p.scale_z};
  // A scale of -2 gives 0.5 and a scale of 0 gives about 1e6. fmax returns the other operand for a
  // NaN, so a NaN scale acts like 0.
  for (int a = 0; a < 3; ++a) s.inverse_scale[a] = 1.0f / std::fmax(std::fabs(scales[a]), 1e-6f);
  s.limit = std::fabs(p.limit);
  s.softness = p.softness;
  s.threshold_mode = p.shaping_mode == 1 ? 1u : 0u;
  s.shaping_on = s.limit > 1e-12f ? 1u : 0u;
  s.octaves = p.octaves < 1 ? 1 : p.octaves;
  s.warp = p.warp;
  s.warp_on = std::fabs(p.warp) > 1e-12f ? 1u : 0u;
  s.drop_axis = p.drop_axis >= 1 && p.drop_axis <= 3 ? p.drop_axis : 0;
  s.count = n;
  s.positions[0] = target->x.data;
  s.positions[1] = target->y.data;
  s.positions[2] = target->z.data;
  if (p.weights && p.weights->data && p.weights->count == n) s.weights = p.weights->data;
  if (p.sizes && p.sizes->data && p.sizes->count == n) s.sizes = p.sizes->data;
  if (status == 1) {
    // The entries lie in 0 to n - 1, so reading them as unsigned changes no value. The storage is
    // still owned by list, which must outlive the loop.
    s.selection = reinterpret_cast<const uint32_t*>(list.data);
    s.selection_count = list.count;
  }

  VectorArray computed;
  // Initialised even when no normals are computed, because it is freed at the end on every path
  // from here.
  VectorArray_init(&computed);
  s.along_normals = p.along_normals != 0 && owner ? 1u : 0u;
  if (s.along_normals) {
    const VectorArray* normals = nullptr;
    if (owner->has_normals && VectorArray_length(&owner->normals) == n) {
      normals = &owner->normals;
    } else {
      computed = MeshOps_vertex_normals(owner);
      normals = &computed;
    }
    // Stored or computed, the normals are used only with one per point and all three components
    // present. Otherwise the flag is cleared and the call uses three channels.
    if (VectorArray_length(normals) == n && normals->x.data && normals->y.data && normals->z.data) {
      s.normals[0] = normals->x.data;
      s.normals[1] = normals->y.data;
      s.normals[2] = normals->z.data;
    } else {
      s.along_normals = 0;
    }
  }

  const bool profile = Os_env_is_set("BRIM_NOISE_PROFILE") != 0;
  double t0 = profile ? Clock_wall_ms() : 0.0;
  const uint64_t values = Noise_build_lattice(s, target);
  // With no tables built the pointer stays null, and the shared record then evaluates the basis by
  // hashing. Memo copies set their own pointer.
  if (s.lattice_built) s.lattice = s.slots;
  if (profile) {
    const double t1 = Clock_wall_ms();
    std::fprintf(stderr, "noise_profile lattice %.3f ms, %zu values field=%s owner=%d mask=%d\n", t1 - t0,
                 static_cast<size_t>(values), "off", 0, status);
    t0 = t1;
  }

  const uint64_t grain = (s.kind == 0 || s.kind == 2 || s.kind == 3) && !s.warp_on ? kGrainCheap : kGrain;
  const NoiseDisplaceSettings& shared = s;
  if (s.selection)
    Parallel_for(0, s.selection_count, grain,
                 [&](uint32_t, uint64_t lo, uint64_t hi) { DisplaceSelected(shared, lo, hi); });
  else
    Parallel_for(0, s.count, grain, [&](uint32_t, uint64_t lo, uint64_t hi) { DisplaceRange(shared, lo, hi); });
  if (profile) std::fprintf(stderr, "noise_profile apply %.3f ms\n", Clock_wall_ms() - t0);

  // Cleanup waits for the loop: s holds pointers into list, into computed and into its own tables.
  // The tables are released before the record that holds their slots.
  Noise_free_lattice(s);
  Heap_free(sp);
  PodArray_free(AsPod(&list));
  VectorArray_free(&computed);
  // Comes after the loop because s.normals may point straight into the owner's stored normals.
  if (owner) {
    // The points moved: stored normals and position-keyed indexes are stale.
    VectorArray_free(&owner->normals);
    owner->has_normals = 0;
    Geometry_release_spatial_caches(owner);
  }
}

void Noise_geometry(Geometry* g, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                    float warp) {
  if (!g) return;
  NoiseApplyParams p;
  // Leaves the fields not assigned below at their defaults: three channels, unit scale, no shaping
  // and no selection.
  NoiseApplyParams_init(&p);
  p.kind = kind;
  p.seed = seed;
  p.frequency = frequency;
  p.amplitude = amplitude;
  p.octaves = octaves;
  p.warp = warp;
  Noise_apply(g, &g->positions, p);
}

void Noise_apply_curves(Curves* curves, int32_t kind, int32_t seed, float frequency, float amplitude,
                        int32_t octaves, float warp, int32_t drop_axis, float scale_x, float scale_y, float scale_z,
                        float limit, float softness, int32_t shaping_mode, const FloatArray* weights,
                        const FloatArray* sizes, const IntArray* selection) {
  if (!curves) return;
  // The values follow the field order of NoiseApplyParams, so reordering its fields means changing
  // this list and the one in Noise_apply_owned. The literal 0 is along_normals.
  const NoiseApplyParams p{kind,    seed,    frequency, amplitude, octaves,      warp,    drop_axis, 0,
                           scale_x, scale_y, scale_z,   limit,     softness,     shaping_mode, weights, sizes,
                           selection};
  Noise_apply(nullptr, &curves->positions, p);
}

void Noise_apply_owned(Geometry* g, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                       float warp, int32_t drop_axis, int32_t along_normals, float scale_x, float scale_y,
                       float scale_z, float limit, float softness, int32_t shaping_mode, const FloatArray* weights,
                       const FloatArray* sizes, const IntArray* selection) {
  if (!g) return;
  const NoiseApplyParams p{kind,    seed,    frequency, amplitude, octaves,  warp,         drop_axis, along_normals,
                           scale_x, scale_y, scale_z,   limit,     softness, shaping_mode, weights,   sizes,
                           selection};
  Noise_apply(g, &g->positions, p);
}

}  // namespace brim
