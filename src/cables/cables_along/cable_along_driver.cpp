// The cables laid along source cables, from the snapshot of the sources to
// the emitted layer: counts and near lists on the calling thread, the
// plans one pool task per source, then the parallel fill, the stacking of
// wound stretches, the collide and collider passes and the statistics line.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cables/along_route/cable_along_route.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/cables_along/cable_cables_along.h"
#include "cables/collide/cable_collide.h"
#include "cables/colliders/cable_colliders.h"
#include "cables/wound_stack/cable_wound_stack.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// -1 unread, else the switch as read once.
std::atomic<int32_t> g_stats{-1};

constexpr uint64_t kPointBlockBytes = 29;
constexpr uint64_t kInlineLiftPoints = 40000;
constexpr uint64_t kCollideThreePassPoints = 12000;

void lay_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  CableBuilder_lay_along_base_body(static_cast<const CableAlongContext*>(ctx), worker, lo, hi);
}
void stack_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  CableBuilder_stack_source_body(static_cast<const CableAlongContext*>(ctx), worker, lo, hi);
}
void lift_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  CableBuilder_apply_lift_body(static_cast<const CableAlongContext*>(ctx), worker, lo, hi);
}

// A block of `bytes` zeroed in slices on the pool, so that its first
// touches (and their page faults) are spread over the workers; null when
// memory runs out.
constexpr uint64_t kZeroSlice = uint64_t(1) << 18;
void zero_slices(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const auto* job = static_cast<const std::pair<char*, uint64_t>*>(ctx);
  for (uint64_t k = lo; k < hi; ++k) {
    const uint64_t a = k * kZeroSlice, b = a + kZeroSlice < job->second ? a + kZeroSlice : job->second;
    memset(job->first + a, 0, b - a);
  }
}
void* zeroed_block(uint64_t count, uint64_t size) {
  if (count != 0 && size > UINT64_MAX / count) return nullptr;
  const uint64_t bytes = count * size;
  char* p = static_cast<char*>(Heap_alloc_array(count, size));
  if (!p) return nullptr;
  std::pair<char*, uint64_t> job{p, bytes};
  Parallel_for(0, (bytes + kZeroSlice - 1) / kZeroSlice, 1, zero_slices, &job);
  return p;
}

// The point states the collide and collider passes read, per point.
struct StatesJob {
  const uint8_t* state;
  const float* pin;
  uint8_t* out;
  bool collide;
};
constexpr uint64_t kStatesGrain = uint64_t(1) << 16;
void states_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const StatesJob& j = *static_cast<const StatesJob*>(ctx);
  if (j.collide) {
    for (uint64_t q = lo; q < hi; ++q) {
      const uint8_t s = j.state[q];
      j.out[q] = s == 4 ? 2 : (s != 0 ? 1 : (j.pin[q] >= 0.5f ? 1 : 0));
    }
  } else {
    for (uint64_t q = lo; q < hi; ++q) j.out[q] = j.state[q] != 0 || j.pin[q] >= 0.5f ? 1 : 0;
  }
}

// The points each source's stacking task walks: its own and near cables'.
uint64_t* stack_costs(const CableAlongContext& ctx, uint64_t sources) {
  uint64_t* cost = static_cast<uint64_t*>(Heap_calloc_array(sources, sizeof(uint64_t)));
  if (!cost) return nullptr;
  for (uint64_t a = 0; a < sources; ++a) {
    for (uint32_t j = ctx.first_plan[a]; j < ctx.first_plan[a + 1]; ++j)
      cost[a] += ctx.batch->point_offsets[j + 1] - ctx.batch->point_offsets[j];
    for (uint32_t e = ctx.near_first[a]; e < ctx.near_first[a + 1]; ++e) {
      const uint32_t j = ctx.near_cables[e];
      cost[a] += ctx.batch->point_offsets[j + 1] - ctx.batch->point_offsets[j];
    }
    cost[a] += 1;
  }
  return cost;
}

// Everything one call allocates, freed on every path.
struct Owned {
  CableSources sources{};
  CableSourceGrid grid{};
  bool grid_built = false;
  CableBatch batch{};
  uint32_t* counts = nullptr;
  uint32_t* first_plan = nullptr;
  float* child_radius = nullptr;
  CablePlan* plans = nullptr;
  uint32_t* point_counts = nullptr;
  uint32_t* near_first = nullptr;
  uint32_t* near_cables = nullptr;
  void* point_block = nullptr;
  uint8_t* collide_states = nullptr;
  CableAlongContext ctx{};
  ~Owned() {
    CableBuilder_batch_free(&batch);
    Heap_free(point_block);
    Heap_free(plans);
    Heap_free(point_counts);
    Heap_free(counts);
    Heap_free(first_plan);
    Heap_free(child_radius);
    Heap_free(near_first);
    Heap_free(near_cables);
    Heap_free(collide_states);
    CableBuilder_free_wound_children(&ctx);
    if (grid_built) CableSourceGrid_free(&grid);
    CableBuilder_sources_free(&sources);
  }
};

}  // namespace

int32_t CableAlong_stats_on() {
  int32_t v = g_stats.load(std::memory_order_relaxed);
  if (v < 0) {
    v = Os_env_is_set("BRIM_CABLE_STATS") ? 1 : 0;
    g_stats.store(v, std::memory_order_relaxed);
  }
  return v;
}

void CableAlong_stats_forget() { g_stats.store(-1, std::memory_order_relaxed); }

int CableBuilder_lay_cables_along_sources(Curves* curves, const CablesSectionSettings* settings,
                                          const CableScene* scene) {
  if (!curves || !settings) return 0;
  // 1. Effective parameters, the clock and the up vector.
  const CablesSectionSettings set = CableAlong_effective_settings(*settings);
  const double t0 = Clock_wall_ms();
  float up[3] = {0.0f, 1.0f, 0.0f};
  if (scene) memcpy(up, scene->up, sizeof up);

  Owned o;
  // 2. The sources.
  if (!CableBuilder_sources_build(curves, set.on, up, &o.sources)) return 0;
  const uint64_t sc = o.sources.cable_count;
  if (sc == 0 || !(o.sources.total_length > 1e-6f)) return 1;
  CableAlongContext& ctx = o.ctx;
  // 3. The source grid, only for gathering or hopping over 2 or more sources.
  float gather = set.gather, hop = set.hop;
  if ((gather > 0.0f || hop > 0.0f) && sc >= 2) {
    o.grid_built = CableSourceGrid_build(&o.grid, &o.sources, set.reach) != 0;
    if (o.grid_built) ctx.grid = &o.grid;
  }
  if (!ctx.grid) gather = 0.0f, hop = 0.0f;
  // 4-5. Counts, first plans and child radii.
  o.counts = static_cast<uint32_t*>(Heap_calloc_array(sc + 1, sizeof(uint32_t)));
  o.first_plan = static_cast<uint32_t*>(Heap_calloc_array(sc + 2, sizeof(uint32_t)));
  if (!o.counts || !o.first_plan) return 0;
  o.child_radius = static_cast<float*>(Heap_calloc_array(sc + 1, sizeof(float)));
  if (o.child_radius) CableAlong_child_radius(curves, &o.sources, o.child_radius);
  // 6. How many cables each source gets.
  const uint32_t T = CableAlong_cable_counts(&o.sources, &set, o.counts);
  if (T == 0) return 1;
  // 7. Plans and the context.
  o.plans = static_cast<CablePlan*>(Heap_calloc_array(T, sizeof(CablePlan)));
  o.point_counts = static_cast<uint32_t*>(Heap_calloc_array(T, sizeof(uint32_t)));
  if (!o.plans || !o.point_counts) return 0;
  ctx.settings = &set;
  ctx.sources = &o.sources;
  ctx.scene = scene;
  ctx.batch = &o.batch;
  ctx.plans = o.plans;
  ctx.first_plan = o.first_plan;
  ctx.child_radius = o.child_radius;
  memcpy(ctx.up, up, sizeof up);
  ctx.radius_min = set.radius_range_min, ctx.radius_max = set.radius_range_max;
  ctx.grip_min = set.grip_range_min, ctx.grip_max = set.grip_range_max;
  ctx.slack_min = set.slack_range_min, ctx.slack_max = set.slack_range_max;
  ctx.gather = gather, ctx.hop = hop, ctx.reach = set.reach;
  // 8-9. Every plan in source order, then the near lists.
  CableAlong_plan_cables(&ctx, o.counts, o.plans, o.first_plan, o.point_counts);
  o.near_first = static_cast<uint32_t*>(Heap_calloc_array(sc + 2, sizeof(uint32_t)));
  if (!o.near_first) return 0;
  if (!CableAlong_near_lists(o.plans, T, uint32_t(sc), o.near_first, &o.near_cables)) return 0;
  ctx.near_first = o.near_first, ctx.near_cables = o.near_cables;
  // 10. The batch; without points straight to emission.
  if (!CableBuilder_batch_alloc(&o.batch, T, o.point_counts)) return 0;
  const uint64_t n = o.batch.point_count;
  if (n == 0) return CableBuilder_batch_emit(&o.batch, curves, uint64_t(CableBuilder_max_layer(curves)) + 1);
  // 11. The per-point block and the fill.
  o.point_block = zeroed_block(n, kPointBlockBytes);
  if (!o.point_block) return 0;
  float* f = static_cast<float*>(o.point_block);
  ctx.point_block = o.point_block;
  ctx.lift_x = f, ctx.lift_y = f + n, ctx.lift_z = f + 2 * n;
  ctx.wind_s = f + 3 * n, ctx.wind_angle = f + 4 * n, ctx.lift = f + 5 * n;
  ctx.wind_source = reinterpret_cast<uint32_t*>(f + 6 * n);
  ctx.point_state = reinterpret_cast<uint8_t*>(f + 7 * n);
  CableAttrView view;
  const bool attrs = CableBuilder_cable_attrs_get(curves, &view) != 0;
  Parallel_for(0, T, 8, lay_body, &ctx);
  // 12. Strand children only with collide on.
  if (set.collide && attrs) {
    ctx.curves = curves;
    ctx.attr_parent = view.parent, ctx.attr_flags = view.flags, ctx.attr_pin = view.pin;
  }
  const double t1 = Clock_wall_ms();
  // 13. Stacking.
  CableBuilder_collect_wound_children(&ctx);
  if (sc < 2) {
    CableBuilder_stack_source_body(&ctx, 0, 0, sc);
  } else {
    // One task per source, the costliest first so that no large source
    // starts last; each task writes only the lifts of its own runs.
    uint64_t* cost = stack_costs(ctx, sc);
    ParallelItemOptions items{};
    items.costs = cost;
    items.sort_by_cost = cost ? 1 : 0;
    Parallel_for_each_weighted(sc, &items, stack_body, &ctx);
    Heap_free(cost);
  }
  if (n <= kInlineLiftPoints)
    CableBuilder_apply_lift_body(&ctx, 0, 0, T);
  else
    Parallel_for(0, T, 64, lift_body, &ctx);
  const double t2 = Clock_wall_ms();
  // 14. Collide, then the colliders.
  o.collide_states = static_cast<uint8_t*>(Heap_alloc(n));
  if (!o.collide_states) return 0;
  uint8_t* st = o.collide_states;
  StatesJob states{ctx.point_state, o.batch.pin, st, set.collide != 0};
  Parallel_for(0, n, kStatesGrain, states_body, &states);
  if (set.collide) {
    uint64_t* group = nullptr;
    if (attrs) {
      group = static_cast<uint64_t*>(Heap_calloc_array(T, sizeof(uint64_t)));
      if (group) {
        for (uint32_t i = 0; i < T; ++i) {
          if (o.batch.point_offsets[i + 1] <= o.batch.point_offsets[i]) continue;
          group[i] = uint64_t(view.parent[o.sources.cables[o.plans[i].source].curve]);
        }
      }
    }
    // Resting points are guided along their lifts; the parent cable ids
    // keep a source's own cables from pushing each other apart.
    CableCollidePassInput req{};
    req.curves = curves;
    req.moving_count = o.batch.cable_count;
    req.moving_offsets = o.batch.point_offsets;
    req.x = o.batch.x, req.y = o.batch.y, req.z = o.batch.z, req.radius = o.batch.radius;
    req.kinds = st;
    req.guide_x = ctx.lift_x, req.guide_y = ctx.lift_y, req.guide_z = ctx.lift_z;
    req.partner_ids = group;
    req.scene = scene;
    req.margin = 0.0f;
    req.stiffness = 8.0f;
    req.passes = n <= kCollideThreePassPoints ? 3 : 2;
    req.meshes = 1;
    req.guide_flag = 1;
    const int collided = CableCollide_pass(&req);
    Heap_free(group);
    if (!collided) return 0;
  }
  if (!CableBuilder_batch_resolve_colliders(scene, &o.batch, st)) return 0;
  // 15. Statistics.
  if (CableAlong_stats_on())
    fprintf(stderr, "CABLE_RUN curves cables %u points %zu | plan+fill %.2f wound %.2f collide %.2f ms\n", T, size_t(n),
            t1 - t0, t2 - t1, Clock_wall_ms() - t2);
  // 16. Emission as the layer above the highest.
  return CableBuilder_batch_emit(&o.batch, curves, uint64_t(CableBuilder_max_layer(curves)) + 1);
}

}  // namespace brim
