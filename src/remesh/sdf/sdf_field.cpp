// The sparse field: grid placement around the source, the bricks the
// surface's band touches, region signs of the others and the samples of
// the touched ones.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/measure/geometry_measure.h"
#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint32_t kBrickSide = 8;
constexpr uint32_t kMinBand = 3;
constexpr uint32_t kMaxBand = 64;
constexpr uint64_t kGridLimitFactor = 64;
constexpr uint64_t kSliceBudget = 16777216;
// Node coordinates stay below 2^32 once rounded up to whole bricks.
constexpr double kMaxAxisNodes = 4294967288.0;
constexpr float kMarginVoxels = 1e-4f;

uint64_t Sat_mul(uint64_t a, uint64_t b) {
  if (a && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}
uint64_t Sat_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Everything a build holds besides the field; released on every exit.
struct BuildScratch {
  SdfAccel accel;
  IntArray counters{};
  IntArray list{};
  uint8_t* votes = nullptr;
  BuildScratch() {
    std::memset(static_cast<void*>(&accel), 0, sizeof(accel));
    Bvh_init(&accel.bvh);
    VectorArray_init(&accel.points);
  }
  ~BuildScratch() {
    Heap_free(votes);
    PodArray_free(AsPod(&counters));
    PodArray_free(AsPod(&list));
    SdfAccel_free(&accel);
  }
};

float Node_coord(float origin, uint64_t i, float voxel) { return origin + static_cast<float>(i) * voxel; }

}  // namespace

void SdfOptions_init(SdfOptions* o) {
  if (!o) return;
  o->voxel_size = 0.0f;
  o->detail = 0.5f;
  o->min_resolution = 96;
  o->max_resolution = 768;
  o->band_voxels = 6;
  o->winding_far_factor = 2.3f;
  o->inside_threshold = 0.5f;
  o->max_bricks = 1048576;
  o->cache_tag = 2;
}

void SdfField_init(SdfField* f) {
  if (!f) return;
  std::memset(static_cast<void*>(f), 0, sizeof(*f));
  f->voxel_size = 1.0f;
  f->background = 1.0f;
}

void SdfField_free(SdfField* f) {
  if (!f) return;
  PodArray_free(AsPod(&f->brick_slot));
  PodArray_free(AsPod(&f->brick_inside));
  PodArray_free(AsPod(&f->samples));
  SdfField_init(f);
}

int SdfField_copy(const SdfField* s, SdfField* t) {
  if (!s || !t) return 0;
  if (s == t) return 1;
  IntArray slot{}, inside{};
  FloatArray samples{};
  if (!PodArray_copy(AsPod(&s->brick_slot), AsPod(&slot)) || !PodArray_copy(AsPod(&s->brick_inside), AsPod(&inside)) ||
      !PodArray_copy(AsPod(&s->samples), AsPod(&samples))) {
    PodArray_free(AsPod(&slot));
    PodArray_free(AsPod(&inside));
    PodArray_free(AsPod(&samples));
    return 0;
  }
  SdfField_free(t);
  *t = *s;
  t->brick_slot = slot;
  t->brick_inside = inside;
  t->samples = samples;
  return 1;
}

uint32_t SdfField_resolution(uint32_t min, uint32_t max, float t) {
  const float c = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
  float r = static_cast<float>(min) + (static_cast<float>(max) - static_cast<float>(min)) * c;
  if (!(r >= 1.0f)) r = 1.0f;
  const long long v = std::llroundf(r);
  return v > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
}

uint64_t SdfField_estimate_bytes(uint64_t bricks, uint32_t workers, uint32_t max_bricks) {
  const uint64_t slots = bricks < max_bricks ? bricks : max_bricks;
  uint64_t bytes = Sat_mul(bricks, 8);                                  // slot and inside entries
  bytes = Sat_add(bytes, Sat_mul(Sat_mul(bricks, workers ? workers : 1), 4));  // counters
  bytes = Sat_add(bytes, Sat_mul(bricks, kSdfBrickNodes));               // votes
  bytes = Sat_add(bytes, Sat_mul(slots, kSdfBrickNodes * 4 + 4));        // samples and list
  return bytes;
}

int SdfField_build(SdfField* field, const Geometry* mesh, const SdfOptions* options, SdfAccel* accel) {
  const int ok = SdfField_evaluate(field, mesh, options, accel, 1);
  if (!ok && accel) {
    std::memset(static_cast<void*>(accel), 0, sizeof(*accel));
    Bvh_init(&accel->bvh);
    VectorArray_init(&accel->points);
  }
  return ok;
}

int SdfField_evaluate(SdfField* field, const Geometry* mesh, const SdfOptions* options, SdfAccel* accel,
                      int allow_cache) {
  return SdfField_evaluate_limited(field, mesh, options, accel, allow_cache, Os_physical_memory_bytes());
}

int SdfField_evaluate_limited(SdfField* field, const Geometry* mesh, const SdfOptions* options, SdfAccel* accel_out,
                              int allow_cache, uint64_t memory_limit) {
  if (!field) return 0;
  SdfOptions o;
  SdfOptions_init(&o);
  if (options) o = *options;
  const bool profile = Os_env_is_set("BRIM_SDF_PROFILE") != 0;
  double t0 = Clock_wall_ms();
  SdfField_free(field);
  if (!mesh) return 0;

  BuildScratch w;
  auto fail = [&]() {
    SdfField_free(field);
    return 0;
  };
  if (!SdfAccel_build(&w.accel, mesh, o.winding_far_factor, o.inside_threshold, allow_cache)) return fail();
  const SdfAccel* accel = &w.accel;
  if (SdfFieldCache_find(accel, &o, field)) {
    if (profile) std::fprintf(stderr, "sdf_profile cached_field %.3f ms\n", Clock_wall_ms() - t0);
    if (accel_out) SdfAccel_move(accel_out, &w.accel);
    return 1;
  }
  if (profile) std::fprintf(stderr, "sdf_profile evaluator %.3f ms\n", Clock_wall_ms() - t0);
  t0 = Clock_wall_ms();

  // Grid placement.
  const Bounds b = Geometry_bounds(mesh);
  const float ext[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
  float e = ext[0];
  if (ext[1] > e) e = ext[1];
  if (ext[2] > e) e = ext[2];
  if (!(e > 0.0f) || !std::isfinite(e)) return fail();
  const float d = o.detail > 0.0f ? (o.detail < 1.0f ? o.detail : 1.0f) : 0.0f;
  uint32_t r = SdfField_resolution(o.min_resolution, o.max_resolution, d * d);
  if (r < 2) r = 2;
  const float voxel = o.voxel_size > 0.0f ? o.voxel_size : e / static_cast<float>(r);
  if (!(voxel > 0.0f) || !std::isfinite(voxel)) return fail();
  const uint32_t band = o.band_voxels < kMinBand ? kMinBand : (o.band_voxels > kMaxBand ? kMaxBand : o.band_voxels);
  const float background = static_cast<float>(band) * voxel;
  const float pad = static_cast<float>(band + 2) * voxel;
  const float k = static_cast<float>(kBrickSide) * voxel;
  const float lo[3] = {b.min.x, b.min.y, b.min.z};
  const float hi[3] = {b.max.x, b.max.y, b.max.z};
  float origin[3];
  uint32_t bricks[3];
  for (int a = 0; a < 3; ++a) {
    origin[a] = std::floor((lo[a] - pad) / k) * k;
    const float span = (hi[a] + pad - origin[a]) / voxel;
    const double n = std::ceil(static_cast<double>(span));
    if (!std::isfinite(origin[a]) || !(n >= 0.0 && n < kMaxAxisNodes)) return fail();
    bricks[a] = static_cast<uint32_t>(static_cast<uint64_t>(n) / kBrickSide + 1);
  }
  const uint64_t total = Sat_mul(Sat_mul(bricks[0], bricks[1]), bricks[2]);
  // Brick indices travel in 32-bit lists.
  if (total > kGridLimitFactor * o.max_bricks || total > static_cast<uint64_t>(INT32_MAX)) return fail();
  uint32_t workers = Parallel_thread_count();
  if (workers == 0) workers = 1;
  if (total > kSliceBudget / workers) workers = 1;
  if (memory_limit && SdfField_estimate_bytes(total, workers, o.max_bricks) > memory_limit) return fail();
  if (!IntArray_fill(&field->brick_slot, total, -1) || !IntArray_zeros(&field->brick_inside, total)) return fail();

  // Brick marking.
  if (!IntArray_zeros(&w.counters, total * workers)) return fail();
  const float margin = background + kMarginVoxels * voxel;
  const uint64_t triangles = accel->corners.count / 3;
  int32_t* counters = w.counters.data;
  Parallel_for(0, triangles, 4096, [&](uint32_t worker, uint64_t t_lo, uint64_t t_hi) {
    int32_t* slice = counters + (workers > 1 ? uint64_t{worker} * total : 0);
    for (uint64_t t = t_lo; t < t_hi; ++t) {
      float mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
      bool finite = true;
      for (int c = 0; c < 3; ++c) {
        const Vec3 p = VectorArray_get(&accel->points, static_cast<uint64_t>(accel->corners.data[3 * t + c]));
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
          if (!std::isfinite(v[a])) finite = false;
          if (v[a] < mn[a]) mn[a] = v[a];
          if (v[a] > mx[a]) mx[a] = v[a];
        }
      }
      if (!finite) continue;
      uint32_t r0[3], r1[3];
      for (int a = 0; a < 3; ++a) {
        const float top = static_cast<float>(bricks[a] - 1);
        float l = std::floor((mn[a] - margin - origin[a]) / k);
        float h = std::floor((mx[a] + margin - origin[a]) / k);
        l = l < 0.0f ? 0.0f : (l > top ? top : l);
        h = h < 0.0f ? 0.0f : (h > top ? top : h);
        r0[a] = static_cast<uint32_t>(l);
        r1[a] = static_cast<uint32_t>(h);
      }
      for (uint32_t z = r0[2]; z <= r1[2]; ++z)
        for (uint32_t y = r0[1]; y <= r1[1]; ++y)
          for (uint32_t x = r0[0]; x <= r1[0]; ++x) {
            const uint64_t i = x + uint64_t{bricks[0]} * (y + uint64_t{bricks[1]} * z);
            if (workers == 1)
              std::atomic_ref<int32_t>(slice[i]).fetch_add(1, std::memory_order_relaxed);
            else
              ++slice[i];
          }
    }
  });
  if (workers > 1)
    Parallel_for(0, total, 65536, [&](uint32_t, uint64_t i_lo, uint64_t i_hi) {
      for (uint64_t i = i_lo; i < i_hi; ++i)
        for (uint32_t s = 1; s < workers; ++s) counters[i] += counters[uint64_t{s} * total + i];
    });
  if (profile) std::fprintf(stderr, "sdf_profile brick_marking %.3f ms\n", Clock_wall_ms() - t0);
  t0 = Clock_wall_ms();
  uint64_t pairs = 0;
  for (uint64_t i = 0; i < total; ++i) pairs += static_cast<uint32_t>(counters[i]);
  if (pairs == 0) return fail();
  if (profile) std::fprintf(stderr, "sdf_profile brick_pairs=%zu\n", static_cast<size_t>(pairs));

  // Slot assignment.
  uint32_t slots = 0;
  for (uint64_t i = 0; i < total; ++i) {
    if (!counters[i]) continue;
    if (slots == o.max_bricks) return fail();
    if (!IntArray_push(&w.list, static_cast<int32_t>(i))) return fail();
    field->brick_slot.data[i] = static_cast<int32_t>(slots++);
  }
  field->slot_count = slots;
  if (!FloatArray_fill(&field->samples, uint64_t{slots} * kSdfBrickNodes, background)) return fail();
  field->origin_x = origin[0], field->origin_y = origin[1], field->origin_z = origin[2];
  field->voxel_size = voxel;
  field->background = background;
  field->bricks_x = bricks[0], field->bricks_y = bricks[1], field->bricks_z = bricks[2];

  // Votes.
  const uint64_t nx = uint64_t{kBrickSide} * bricks[0], ny = uint64_t{kBrickSide} * bricks[1];
  w.votes = static_cast<uint8_t*>(Heap_calloc(total * kSdfBrickNodes, 1));
  if (!w.votes) return fail();
  SdfVotes_cast(w.votes, field, accel);
  if (profile) std::fprintf(stderr, "sdf_profile parity_votes %.3f ms\n", Clock_wall_ms() - t0);
  t0 = Clock_wall_ms();

  // Region sign of every brick from its centre node.
  const uint8_t* votes = w.votes;
  Parallel_for(0, total, 64, [&](uint32_t, uint64_t i_lo, uint64_t i_hi) {
    for (uint64_t i = i_lo; i < i_hi; ++i) {
      const uint64_t bx = i % bricks[0], by = (i / bricks[0]) % bricks[1], bz = i / bricks[0] / bricks[1];
      const uint64_t gx = 8 * bx + 4, gy = 8 * by + 4, gz = 8 * bz + 4;
      const float p[3] = {Node_coord(origin[0], gx, voxel), Node_coord(origin[1], gy, voxel),
                          Node_coord(origin[2], gz, voxel)};
      field->brick_inside.data[i] = SdfVote_inside(accel, votes[gx + nx * (gy + ny * gz)], p, nullptr) ? 1 : 0;
    }
  });
  if (profile) std::fprintf(stderr, "sdf_profile region_sign %.3f ms\n", Clock_wall_ms() - t0);
  t0 = Clock_wall_ms();

  // Brick distances.
  int64_t grain = Os_env_int("BRIM_SDF_GRAIN", 1);
  if (grain <= 0) grain = 1;
  SdfBrickContext ctx{field, &w.list, accel, votes, nx, ny, background, profile ? 1 : 0};
  std::atomic<uint32_t>* stats = SdfBrick_counters();
  if (profile)
    for (int i = 0; i < 4; ++i) stats[i].store(0);
  // The serial switch is process-wide: put back whatever it was.
  const bool serial = Os_env_is_set("BRIM_SDF_SERIAL") != 0;
  const int32_t was_serial = serial ? Parallel_set_serial(1) : 0;
  Parallel_for(0, slots, static_cast<uint64_t>(grain), [&](uint32_t, uint64_t s_lo, uint64_t s_hi) {
    for (uint64_t s = s_lo; s < s_hi; ++s) SdfBrick_evaluate(&ctx, s);
  });
  if (serial) Parallel_set_serial(was_serial);
  if (profile)
    std::fprintf(stderr,
                 "sdf_profile signed_distance %.3f ms (bricks=%zu queries=%u misses=%u winding=%u culled_voxels=%u)\n",
                 Clock_wall_ms() - t0, static_cast<size_t>(slots), stats[0].load(), stats[1].load(), stats[2].load(),
                 stats[3].load());

  for (uint32_t s = 0; s < slots; ++s) {
    const float centre = field->samples.data[uint64_t{s} * kSdfBrickNodes + 64 * 4 + 8 * 4 + 4];
    field->brick_inside.data[w.list.data[s]] = centre < 0.0f ? 1 : 0;
  }
  SdfFieldCache_store(accel, &o, field);
  if (accel_out) SdfAccel_move(accel_out, &w.accel);
  return 1;
}

}  // namespace brim
