// The collide line over the strands and the collide pass driver: which
// cables move, their order by thickness and the point budgets, the combined
// planes, the samples, then the grid, the passes, the ease and the mesh fix.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cables/attributes/cable_attributes.h"
#include "cables/collide/cable_collide.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint32_t kScratchSlots = 7;
constexpr uint64_t kMaxCombinedPoints = (uint64_t{1} << 30) - 16;
constexpr uint64_t kMaxSamples = (uint64_t{1} << 28) - 1;
constexpr uint64_t kSerialBelow = 600;

// The thread's seven reusable blocks; freed when the thread ends.
struct CollideScratch {
  void* block[kScratchSlots] = {};
  size_t capacity[kScratchSlots] = {};
  ~CollideScratch() {
    for (uint32_t s = 0; s < kScratchSlots; ++s) Heap_free(block[s]);
  }
};

const AttributeEntry* int64_attr(const Curves* c, const char* name, uint64_t need) {
  const AttributeEntry* e = Curves_find_attribute(c, name, kCurvesDomainCurve);
  return (e && e->type == kAttributeInt64 && e->data && e->count >= need) ? e : nullptr;
}

bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

void stats_line(const CableCollideState& s, uint64_t all_moving, uint64_t samples, const double t[8]) {
  uint64_t contacts = 0;
  for (uint64_t k = 0; k < samples * 4; ++k) contacts += s.slots[k] != -1;
  char line[1024];
  int n = snprintf(line, sizeof line,
                   "CABLE_COLLIDE moving %zu of %zu fixed %zu samples %zu contacts %zu | setup %.2f grid %.2f find "
                   "%.2f passes %.2f ease %.2f last %.2f meshes %.2f ms |",
                   size_t(s.moving_points), size_t(all_moving), size_t(s.fixed_points), size_t(samples),
                   size_t(contacts), t[1] - t[0], t[2] - t[1], t[3] - t[2], t[4] - t[3], t[5] - t[4], t[6] - t[5],
                   t[7] - t[6]);
  for (uint32_t l = 0; l < kCableCollideLevels && n > 0 && size_t(n) < sizeof line; ++l)
    if (s.levels[l].count)
      n += snprintf(line + n, sizeof line - size_t(n), " L%u cell %.3f n %u", l, double(s.levels[l].cell),
                    s.levels[l].count);
  fprintf(stderr, "%s\n", line);
}

// Frees the private scratch blocks of one pass on every path.
struct PrivateBlocks {
  void* block[3] = {};
  int32_t must_free[3] = {};
  ~PrivateBlocks() {
    for (int k = 0; k < 3; ++k)
      if (must_free[k]) Heap_free(block[k]);
  }
};

}  // namespace

void CableCollide_options_init(CableCollideOptions* o) {
  if (!o) return;
  o->on = 2;
  o->passes = 3;
  o->margin = 0.0f;
  o->stiffness = 8.0f;
  o->meshes = 1;
}

void* CableCollide_scratch(uint32_t slot, size_t bytes, int32_t* must_free) {
  if (must_free) *must_free = 0;
  if (slot >= kScratchSlots) return nullptr;
  if (bytes == 0) bytes = 16;
  if (bytes > kCableCollideScratchLimit) {
    void* p = Heap_alloc(bytes);
    if (p && must_free) *must_free = 1;
    return p;
  }
  CollideScratch* s = OsThreadObject<CollideScratch>::get();
  if (s->capacity[slot] < bytes) {
    const size_t grown = bytes + bytes / 4;
    void* p = Heap_alloc(grown);
    if (!p) return nullptr;
    Heap_free(s->block[slot]);
    s->block[slot] = p;
    s->capacity[slot] = grown;
  }
  return s->block[slot];
}

int CableCollide_order_compare(const CableCollideOrder* a, const CableCollideOrder* b) {
  if (a->radius > 1.02f * b->radius) return -1;
  if (b->radius > 1.02f * a->radius) return 1;
  return a->index < b->index ? -1 : (a->index > b->index ? 1 : 0);
}

int32_t CableCollide_stats_enabled() {
  static const int32_t on = getenv("BRIM_CABLE_STATS") != nullptr ? 1 : 0;
  return on;
}

int CableCollide_run_section(Curves* curves, const CableCollideOptions* options, const CableScene* scene) {
  if (!curves) return 0;
  CableCollideOptions defaults;
  CableCollide_options_init(&defaults);
  const CableCollideOptions& o = options ? *options : defaults;
  CableScene empty;
  CableScene_init(&empty);
  if (!scene) scene = &empty;
  if (!CableBuilder_cable_attrs_ensure(curves)) return 0;
  const uint64_t n = Curves_curve_count(curves), p = Curves_point_count(curves);
  if (n == 0 || p < 2 || curves->radius.count != p) return 1;
  CableAttrView view;
  if (!CableBuilder_cable_attrs_get(curves, &view)) return 0;
  const int64_t top = int64_t(CableBuilder_max_layer(curves));
  HeapScope heap;
  uint8_t* fixed = heap.alloc_array<uint8_t>(n);
  uint32_t* offsets = heap.alloc_array<uint32_t>(n + 1);
  uint32_t* curve_of = heap.alloc_array<uint32_t>(n);
  if (!fixed || !offsets || !curve_of) return 0;
  const int32_t* off = curves->offsets.data;
  uint64_t moving = 0, points = 0;
  offsets[0] = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const bool candidate = o.on >= 2 || (o.on == 1 ? view.layer[i] == top
                                                    : ((view.flags[i] & kCableFlagBase) != 0 || view.layer[i] == 0));
    const uint64_t count = uint64_t(off[i + 1] - off[i]);
    const bool moves = candidate && count >= 2 &&
                       (view.flags[i] & (kCableFlagHidden | kCableFlagRigid | kCableFlagNoLayer)) == 0;
    fixed[i] = moves ? 0 : 1;
    if (!moves) continue;
    curve_of[moving] = uint32_t(i);
    points += count;
    offsets[++moving] = uint32_t(points);
  }
  if (moving == 0) return 1;
  float* planes = heap.alloc_array<float>(points * 4);
  uint8_t* kinds = heap.alloc_array<uint8_t>(points);
  if (!planes || !kinds) return 0;
  float *x = planes, *y = planes + points, *z = planes + 2 * points, *r = planes + 3 * points;
  for (uint64_t m = 0; m < moving; ++m) {
    const uint64_t c = curve_of[m], from = uint64_t(off[c]);
    for (uint64_t k = offsets[m]; k < offsets[m + 1]; ++k) {
      const uint64_t q = from + (k - offsets[m]);
      x[k] = curves->positions.x.data[q];
      y[k] = curves->positions.y.data[q];
      z[k] = curves->positions.z.data[q];
      r[k] = curves->radius.data[q];
      kinds[k] = view.pin[q] >= 0.5f ? kCableCollideHeld : kCableCollideFree;
    }
  }
  CableCollidePassInput in{};
  in.curves = curves;
  in.fixed = fixed;
  in.moving_count = moving;
  in.moving_offsets = offsets;
  in.x = x;
  in.y = y;
  in.z = z;
  in.radius = r;
  in.kinds = kinds;
  in.scene = scene;
  in.margin = o.margin;
  in.stiffness = o.stiffness;
  in.passes = o.passes;
  in.meshes = o.meshes;
  if (!CableCollide_pass(&in)) return 0;
  for (uint64_t m = 0; m < moving; ++m) {
    const uint64_t c = curve_of[m], from = uint64_t(off[c]);
    for (uint64_t k = offsets[m]; k < offsets[m + 1]; ++k) {
      const uint64_t q = from + (k - offsets[m]);
      curves->positions.x.data[q] = x[k];
      curves->positions.y.data[q] = y[k];
      curves->positions.z.data[q] = z[k];
    }
  }
  Curves_free_caches(curves);
  return 1;
}

namespace {

// What the set-up hands the passes.
struct SetUp {
  uint64_t taking = 0, samples = 0, all_moving = 0;
  uint64_t* input_cable = nullptr;  // per taking cable: its moving index
  uint32_t* fixed_list = nullptr;   // per fixed cable: its curve
};

// Frees the grid's private blocks on every path.
struct GridRelease {
  CableCollideState* state;
  ~GridRelease() {
    Heap_free(state->grid_private[0]);
    Heap_free(state->grid_private[1]);
  }
};

// Everything a pass needs before its grid: the fixed cables, the moving
// ones in thickness order within the budgets, the combined planes and the
// samples. 0 on failure, 1 when nothing moves, 2 when ready.
int set_up(const CableCollidePassInput* in, CableCollideState& s, HeapScope& heap, PrivateBlocks& priv, SetUp& out) {
  s.scene = in->scene;
  s.margin = std::isfinite(in->margin) ? std::clamp(in->margin, 0.0f, 4.0f) : 0.0f;
  s.stiffness = std::isfinite(in->stiffness) ? std::clamp(in->stiffness, 0.5f, 400.0f) : 8.0f;
  s.guided = (in->guide_x && in->guide_y && in->guide_z) ? 1 : 0;
  const uint64_t mc = in->moving_count;
  const uint32_t* mo = in->moving_offsets;
  const uint64_t all_moving = mo[mc];

  // Fixed cables.
  const Curves* curves = in->curves;
  const uint64_t nc = curves ? Curves_curve_count(curves) : 0;
  const AttributeEntry* flags_attr = nc ? int64_attr(curves, "cable_flags", nc) : nullptr;
  const AttributeEntry* id_attr = nc ? int64_attr(curves, "cable_id", nc) : nullptr;
  const int64_t* cflags = flags_attr ? static_cast<const int64_t*>(flags_attr->data) : nullptr;
  const int64_t* cids = id_attr ? static_cast<const int64_t*>(id_attr->data) : nullptr;
  uint32_t* fixed_list = nullptr;
  uint64_t fixed_cables = 0, fixed_points = 0;
  if (nc && curves->radius.count == Curves_point_count(curves)) {
    fixed_list = heap.alloc_array<uint32_t>(nc);
    if (!fixed_list) return 0;
    const int32_t* off = curves->offsets.data;
    for (uint64_t i = 0; i < nc; ++i) {
      const int64_t count = int64_t(off[i + 1]) - off[i];
      if (count < 2) continue;
      if (cflags && (cflags[i] & (kCableFlagHidden | kCableFlagNoLayer))) continue;
      if (in->fixed && !in->fixed[i]) continue;
      fixed_list[fixed_cables++] = uint32_t(i);
      fixed_points += uint64_t(count);
    }
  }

  // Moving cables: finite positive radii, largest radius, segment radii.
  CableCollideOrder* orders = heap.alloc_array<CableCollideOrder>(mc);
  uint32_t* order_of = heap.alloc_array<uint32_t>(mc);
  if (!orders || !order_of) return 0;
  for (uint64_t c = 0; c < mc; ++c) {
    float big = 0.0f;
    for (uint32_t k = mo[c]; k < mo[c + 1]; ++k) {
      const float r = in->radius[k];
      if (!(std::isfinite(r) && r > 0.0f)) return 1;
      big = std::max(big, r);
      if (k + 1 < mo[c + 1]) {
        s.segment_radius_sum += double(std::max(r, in->radius[k + 1]));
        ++s.segment_count;
      }
    }
    orders[c] = {big, uint32_t(c)};
  }
  std::stable_sort(orders, orders + mc, [](const CableCollideOrder& a, const CableCollideOrder& b) {
    return CableCollide_order_compare(&a, &b) < 0;
  });
  s.limit_a = s.limit_b = 1;
  uint64_t running = 0;
  for (uint64_t j = 0; j < mc; ++j) {
    const uint32_t c = orders[j].index;
    order_of[c] = uint32_t(j + 1);
    running += mo[c + 1] - mo[c];
    if (running <= kCableCollideBudgetA) s.limit_a = uint32_t(j + 1);
    if (running <= kCableCollideBudgetB) s.limit_b = uint32_t(j + 1);
  }
  uint64_t taking = 0, taking_points = 0;
  for (uint64_t c = 0; c < mc; ++c)
    if (order_of[c] <= s.limit_b) ++taking, taking_points += mo[c + 1] - mo[c];
  const uint64_t total = fixed_points + taking_points;
  if (total > kMaxCombinedPoints) return 0;
  if (taking_points == 0) return 1;
  s.fixed_points = fixed_points;
  s.fixed_cables = fixed_cables;
  s.moving_points = taking_points;
  s.moving_cables = taking;
  s.total_points = total;
  s.cables = fixed_cables + taking;

  // State arrays; the planes from the thread's slot 4.
  const size_t per_moving = s.guided ? 24 : 12;
  const size_t plane_bytes = size_t(total) * 28 + size_t(taking_points) * per_moving;
  float* planes = static_cast<float*>(CableCollide_scratch(4, plane_bytes, &priv.must_free[0]));
  priv.block[0] = planes;
  s.cable_offsets = heap.alloc_array<uint32_t>(s.cables + 1);
  s.order = heap.alloc_array<uint32_t>(s.cables);
  s.partner = heap.alloc_array<int32_t>(taking);
  s.changed = heap.calloc_array<uint8_t>(taking);
  s.kind = heap.alloc_array<uint8_t>(total);
  s.first_sample = heap.alloc_array<uint32_t>(taking_points + 1);
  s.point_cable = heap.alloc_array<uint32_t>(taking_points);
  s.has_contact = heap.calloc_array<uint8_t>(taking_points);
  uint64_t* input_cable = heap.alloc_array<uint64_t>(taking);
  if (!planes || !s.cable_offsets || !s.order || !s.partner || !s.changed || !s.kind || !s.first_sample ||
      !s.point_cable || !s.has_contact || !input_cable)
    return 0;
  s.x = planes;
  s.y = s.x + total;
  s.z = s.y + total;
  s.nx = s.z + total;
  s.ny = s.nx + total;
  s.nz = s.ny + total;
  s.r = s.nz + total;
  s.x0 = s.r + total;
  s.y0 = s.x0 + taking_points;
  s.z0 = s.y0 + taking_points;
  if (s.guided) {
    s.gx = s.z0 + taking_points;
    s.gy = s.gx + taking_points;
    s.gz = s.gy + taking_points;
  }

  // Combined planes: fixed cables, then the taking-part moving cables.
  uint64_t q = 0, cable = 0;
  s.cable_offsets[0] = 0;
  for (uint64_t f = 0; f < fixed_cables; ++f) {
    const uint64_t i = fixed_list[f];
    q += uint64_t(curves->offsets.data[i + 1] - curves->offsets.data[i]);
    s.order[cable] = 0;
    s.cable_offsets[++cable] = uint32_t(q);
  }
  // Each fixed cable's points copy into their own slots.
  Parallel_for(0, fixed_cables, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    const int32_t* off = curves->offsets.data;
    for (uint64_t f = lo; f < hi; ++f) {
      uint64_t at = s.cable_offsets[f];
      for (int64_t k = off[fixed_list[f]]; k < off[fixed_list[f] + 1]; ++k, ++at) {
        s.x[at] = curves->positions.x.data[k];
        s.y[at] = curves->positions.y.data[k];
        s.z[at] = curves->positions.z.data[k];
        s.r[at] = curves->radius.data[k];
        s.kind[at] = kCableCollideHeld;
      }
    }
  });
  uint64_t j = 0;
  for (uint64_t c = 0; c < mc; ++c) {
    if (order_of[c] > s.limit_b) continue;
    input_cable[j] = c;
    s.partner[j] = -1;
    if (in->partner_ids && in->partner_ids[c] != 0 && cids) {
      for (uint64_t f = 0; f < fixed_cables; ++f)
        if (uint64_t(cids[fixed_list[f]]) == in->partner_ids[c]) {
          s.partner[j] = int32_t(f);
          break;
        }
    }
    for (uint32_t k = mo[c]; k < mo[c + 1]; ++k, ++q) {
      const uint64_t m = q - fixed_points;
      s.x[q] = s.x0[m] = in->x[k];
      s.y[q] = s.y0[m] = in->y[k];
      s.z[q] = s.z0[m] = in->z[k];
      s.r[q] = in->radius[k];
      uint8_t kind = in->kinds ? in->kinds[k] : kCableCollideFree;
      if (kind > kCableCollideGuided) kind = kCableCollideFree;
      if (!s.guided && kind == kCableCollideGuided) kind = kCableCollideHeld;
      s.kind[q] = kind;
      if (s.guided) {
        s.gx[m] = in->guide_x[k];
        s.gy[m] = in->guide_y[k];
        s.gz[m] = in->guide_z[k];
      }
      s.point_cable[m] = uint32_t(cable);
    }
    s.order[cable] = order_of[c];
    s.cable_offsets[++cable] = uint32_t(q);
    ++j;
  }
  Parallel_memcpy(s.nx, s.x, size_t(total) * 4);
  Parallel_memcpy(s.ny, s.y, size_t(total) * 4);
  Parallel_memcpy(s.nz, s.z, size_t(total) * 4);

  if (s.guided && in->guide_flag && s.scene && s.scene->mesh && s.scene->mesh->bvh &&
      s.scene->mesh->triangle_count > 0) {
    if (taking_points >= 4096)
      Parallel_for(0, taking_points, 256, CableCollide_guide_dirs, &s);
    else
      CableCollide_guide_dirs(&s, 0, 0, taking_points);
  }
  // Any non-finite position or radius not above 0 leaves everything alone.
  std::atomic<uint32_t> bad{0};
  Parallel_for(0, total, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      if (!finite3(s.x[k], s.y[k], s.z[k]) || !(std::isfinite(s.r[k]) && s.r[k] > 0.0f)) {
        bad.store(1, std::memory_order_relaxed);
        return;
      }
  });
  if (bad.load(std::memory_order_relaxed)) return 1;

  // Samples along the moving segments: counts on the pool, then the
  // running sum in point order.
  Parallel_for(0, taking_points, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t m = lo; m < hi; ++m) {
      const uint64_t k = fixed_points + m;
      const uint32_t c = s.point_cable[m];
      uint32_t g = 0;
      if (k + 1 < s.cable_offsets[c + 1]) {
        if (!(s.kind[k] == kCableCollideHeld && s.kind[k + 1] == kCableCollideHeld)) {
          const float dx = s.x[k + 1] - s.x[k], dy = s.y[k + 1] - s.y[k], dz = s.z[k + 1] - s.z[k];
          const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
          const float f = s.order[c] > s.limit_a ? 5.0f : 3.5f;
          const float v = len / ((s.r[k] + s.r[k + 1]) * 0.5f * f) + 0.999f;
          g = uint32_t(std::clamp(std::trunc(v), 1.0f, 6.0f));
        }
      } else {
        g = s.kind[k] == kCableCollideHeld ? 0 : 1;
      }
      s.first_sample[m] = g;
    }
  });
  uint64_t samples = 0;
  for (uint64_t m = 0; m < taking_points; ++m) {
    const uint32_t g = s.first_sample[m];
    s.first_sample[m] = uint32_t(std::min<uint64_t>(samples, UINT32_MAX));
    samples += g;
  }
  if (samples == 0) return 1;
  if (samples > kMaxSamples) return 0;
  s.first_sample[taking_points] = uint32_t(samples);
  s.slots = static_cast<int32_t*>(CableCollide_scratch(5, size_t(samples) * 16, &priv.must_free[1]));
  priv.block[1] = s.slots;
  s.corrections = static_cast<float*>(CableCollide_scratch(6, size_t(samples) * 12, &priv.must_free[2]));
  priv.block[2] = s.corrections;
  if (!s.slots || !s.corrections) return 0;

  s.serial = taking_points < kSerialBelow ? 1 : 0;
  out.taking = taking;
  out.samples = samples;
  out.all_moving = all_moving;
  out.input_cable = input_cable;
  out.fixed_list = fixed_list;
  return 2;
}

}  // namespace

int CableCollide_pass(const CableCollidePassInput* in) {
  double t[8];
  t[0] = Clock_wall_ms();
  if (!in || in->moving_count == 0 || !in->moving_offsets || in->moving_offsets[in->moving_count] == 0) return 1;
  if (!in->x || !in->y || !in->z || !in->radius) return 1;
  CableCollideState s{};
  GridRelease grid_release{&s};
  uint32_t passes = uint32_t(in->passes);
  if (passes == 0) passes = 1;
  if (passes > 8) passes = 8;
  HeapScope heap;
  PrivateBlocks priv;
  SetUp up;
  const int ready = set_up(in, s, heap, priv, up);
  if (ready != 2) return ready;
  const uint32_t* mo = in->moving_offsets;
  const uint64_t taking = up.taking, taking_points = s.moving_points, fixed_cables = s.fixed_cables;
  const uint64_t* input_cable = up.input_cable;
  t[1] = Clock_wall_ms();
  if (!CableCollide_build_grid(&s)) return 0;
  t[2] = Clock_wall_ms();
  t[3] = Clock_wall_ms();
  for (uint32_t pass = 0; pass < passes; ++pass) {
    s.first_pass = pass == 0 ? 1 : 0;
    if (s.serial)
      CableCollide_pass_body(&s, 0, 0, taking_points);
    else
      Parallel_for(0, taking_points, 128, CableCollide_pass_body, &s);
    std::swap(s.x, s.nx);
    std::swap(s.y, s.ny);
    std::swap(s.z, s.nz);
  }
  t[4] = Clock_wall_ms();
  bool any_changed = false;
  for (uint64_t c = 0; c < taking; ++c) any_changed = any_changed || s.changed[c];
  if (any_changed) {
    if (s.serial)
      CableCollide_ease(&s, 0, 0, taking);
    else
      Parallel_for_each(0, taking, CableCollide_ease, &s);
  }
  t[5] = Clock_wall_ms();
  t[6] = Clock_wall_ms();
  const CableScene* sc = s.scene;
  if (in->meshes && sc && ((sc->mesh && sc->mesh->bvh && sc->mesh->triangle_count > 0) || sc->ground_on)) {
    if (s.serial)
      CableCollide_mesh_fix(&s, 0, 0, taking);
    else
      Parallel_for(0, taking, 8, CableCollide_mesh_fix, &s);
  }
  for (uint64_t jc = 0; jc < taking; ++jc) {
    if (!s.changed[jc]) continue;
    const uint64_t c = input_cable[jc], comb = fixed_cables + jc;
    const uint64_t from = s.cable_offsets[comb];
    for (uint32_t k = mo[c]; k < mo[c + 1]; ++k) {
      const uint64_t p = from + (k - mo[c]);
      in->x[k] = s.x[p];
      in->y[k] = s.y[p];
      in->z[k] = s.z[p];
    }
  }
  if (CableCollide_stats_enabled()) {
    t[7] = Clock_wall_ms();
    stats_line(s, up.all_moving, up.samples, t);
  }
  return 1;
}

int CableCollide_first_contacts(const CableCollidePassInput* in, CableCollideContact** contacts, uint64_t* count) {
  if (!contacts || !count) return 0;
  *contacts = nullptr;
  *count = 0;
  if (!in || in->moving_count == 0 || !in->moving_offsets || in->moving_offsets[in->moving_count] == 0) return 1;
  if (!in->x || !in->y || !in->z || !in->radius) return 1;
  CableCollideState s{};
  GridRelease grid_release{&s};
  HeapScope heap;
  PrivateBlocks priv;
  SetUp up;
  const int ready = set_up(in, s, heap, priv, up);
  if (ready != 2) return ready;
  if (!CableCollide_build_grid(&s)) return 0;
  const uint64_t taking_points = s.moving_points;
  Parallel_for(0, taking_points, 128, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t m = lo; m < hi; ++m) CableCollide_find_contacts(&s, m, s.slots + 4 * uint64_t(s.first_sample[m]));
  });
  // Combined points back to the caller's numbering.
  const uint32_t* mo = in->moving_offsets;
  auto input_point = [&](uint64_t q, uint32_t* moving) {
    if (q < s.fixed_points) {
      const uint64_t f = uint64_t(std::upper_bound(s.cable_offsets, s.cable_offsets + s.fixed_cables + 1, uint32_t(q)) -
                                  s.cable_offsets) -
                         1;
      *moving = 0;
      return uint32_t(uint64_t(in->curves->offsets.data[up.fixed_list[f]]) + (q - s.cable_offsets[f]));
    }
    const uint64_t comb = s.point_cable[q - s.fixed_points];
    *moving = 1;
    return uint32_t(mo[up.input_cable[comb - s.fixed_cables]] + (q - s.cable_offsets[comb]));
  };
  uint64_t found = 0;
  for (uint64_t i = 0; i < 4 * uint64_t(up.samples); ++i) found += s.slots[i] >= 0;
  CableCollideContact* out =
      found ? static_cast<CableCollideContact*>(Heap_alloc(found * sizeof(CableCollideContact))) : nullptr;
  if (found && !out) return 0;
  uint64_t n = 0;
  for (uint64_t m = 0; m < taking_points; ++m) {
    const uint64_t k = s.fixed_points + m;
    const uint32_t c = s.point_cable[m];
    // A cable's last point samples the end of its last segment.
    const uint64_t segment = (k + 1 >= s.cable_offsets[c + 1] && k > s.cable_offsets[c]) ? k - 1 : k;
    uint32_t unused = 0;
    const uint32_t from = input_point(segment, &unused);
    for (uint32_t i = 4 * s.first_sample[m]; i < 4 * s.first_sample[m + 1]; ++i) {
      if (s.slots[i] < 0) continue;
      CableCollideContact& e = out[n++];
      e.moving = from;
      e.obstacle = input_point(uint64_t(s.slots[i]), &e.obstacle_moving);
    }
  }
  std::sort(out, out + n, [](const CableCollideContact& a, const CableCollideContact& b) {
    return a.moving != b.moving ? a.moving < b.moving
                                : (a.obstacle_moving != b.obstacle_moving ? a.obstacle_moving < b.obstacle_moving
                                                                          : a.obstacle < b.obstacle);
  });
  n = uint64_t(std::unique(out, out + n,
                           [](const CableCollideContact& a, const CableCollideContact& b) {
                             return a.moving == b.moving && a.obstacle == b.obstacle &&
                                    a.obstacle_moving == b.obstacle_moving;
                           }) -
               out);
  *contacts = out;
  *count = n;
  return 1;
}

}  // namespace brim
