// The result cache's slots, counters and key folds.
#include "opacity/result_cache/result_cache.h"

#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint64_t kFloatSeed = 0x243f6a8885a308d3ull;
constexpr uint64_t kChannelSalt = 0xba081331fae974c6ull;

enum SlotState : int32_t { kFree = 0, kBusy = 1, kReady = 2 };

struct Slot {
  uint64_t key;
  uint64_t last_use;
  uint64_t size;
  int32_t state;
  Geometry mesh;  // initialised while ready
};

// Zero memory is a valid lock, condition variable and set of free slots.
struct Cache {
  OsMutex lock;
  OsCondVar changed;
  Slot slots[kOpacityCutCacheSlots];
  uint64_t hits, misses, stores, evictions, too_large, entries, bytes, waits, computes;
  uint64_t tick;
  double last_timings[8];
};

Cache& The_cache() {
  static Cache cache{};
  return cache;
}

uint64_t Float_hash(float v) { return Hash_bytes(&v, sizeof v, kFloatSeed); }

void Free_slot(Slot* s) {
  if (s->state == kReady) Geometry_free(&s->mesh);
  s->key = s->last_use = s->size = 0;
  s->state = kFree;
}

// The ready slot with the smallest last use, other than `skip`; -1 for none.
int32_t Oldest_ready(const Cache& c, int32_t skip) {
  int32_t best = -1;
  for (uint32_t i = 0; i < kOpacityCutCacheSlots; ++i) {
    if (int32_t(i) == skip || c.slots[i].state != kReady) continue;
    if (best < 0 || c.slots[i].last_use < c.slots[best].last_use) best = int32_t(i);
  }
  return best;
}

void Evict(Cache& c, uint32_t i) {
  c.entries -= 1;
  c.evictions += 1;
  c.bytes -= c.slots[i].size;
  Free_slot(&c.slots[i]);
}

}  // namespace

uint64_t Texture_channel_hash(Texture* texture, uint32_t channel) {
  if (!texture) return kFloatSeed;
  const uint32_t index = channel < 3 ? channel : 3;
  const uint8_t bit = uint8_t(1u << index);
  if (__atomic_load_n(&texture->hash_valid, __ATOMIC_ACQUIRE) & bit)
    return __atomic_load_n(&texture->channel_hash[index], __ATOMIC_RELAXED);
  Image view;
  Texture_image_view(texture, &view);
  const FloatArray* plane = index == 0 ? &view.rgb.x : index == 1 ? &view.rgb.y : index == 2 ? &view.rgb.z : &view.alpha;
  uint64_t s = Hash_fold(uint64_t(view.width) ^ kHashK1, kChannelSalt) ^ kHashK2;
  s = Hash_fold(uint64_t(view.height) ^ kHashK1, s);
  uint64_t x = Hash_fold(PodArray_hash(AsPod(plane)) ^ kHashK1, s ^ kHashK2);
  x ^= plane->count;
  const uint64_t h = Hash_fold(x, kHashK1);
  __atomic_store_n(&texture->channel_hash[index], h, __ATOMIC_RELAXED);
  __atomic_fetch_or(&texture->hash_valid, bit, __ATOMIC_RELEASE);
  return h;
}

uint64_t OpacityCut_cache_key(GeometryHandle* geometry, Texture* texture, int32_t alpha_source,
                              const OpacityCutOptions* o) {
  const uint64_t g = geometry ? GeometryHandle_hash(geometry) : 0;
  const uint64_t t = Texture_channel_hash(texture, alpha_source < 0 ? 0u : uint32_t(alpha_source));
  Image view;
  Texture_image_view(texture, &view);
  const uint64_t values[] = {t,
                             Float_hash(o->threshold),
                             Float_hash(o->tolerance),
                             uint64_t(int64_t(alpha_source)),
                             uint64_t(int64_t(int32_t(o->sampler.filter))),
                             uint64_t(int64_t(int32_t(o->sampler.wrap_u))),
                             uint64_t(int64_t(int32_t(o->sampler.wrap_v))),
                             uint64_t(int64_t(o->sampler.flip)),
                             uint64_t(o->pixel_budget),
                             Float_hash(o->min_angle),
                             Float_hash(o->margin),
                             uint64_t(int64_t(o->emit_quads)),
                             uint64_t(int64_t(o->normals)),
                             uint64_t(int64_t(o->colours)),
                             uint64_t(int64_t(o->attributes))};
  uint64_t s = g ^ kHashK2;
  uint64_t folded = 0;
  constexpr size_t n = sizeof values / sizeof values[0];
  for (size_t i = 0; i < n; ++i) {
    folded = Hash_fold(values[i] ^ kHashK1, s);
    if (i + 1 < n) s = folded ^ kHashK2;
  }
  const Geometry* m = geometry ? &geometry->geometry : nullptr;
  const uint64_t corners = m ? m->corner_points.count : 0;
  const uint64_t points = m ? VectorArray_length(&m->positions) : 0;
  const uint64_t x = folded ^ (uint64_t(view.width) * view.height + corners + points);
  return Hash_fold(x, kHashK1);
}

uint64_t OpacityCutCache_estimate(const Geometry* m) {
  return 1104 + 160 * VectorArray_length(&m->positions) + 32 * uint64_t(Geometry_face_count(m)) +
         24 * m->corner_points.count;
}

int32_t OpacityCutCache_lookup(uint64_t key, Geometry* copy, uint32_t* slot) {
  Cache& c = The_cache();
  OsLockGuard guard(&c.lock);
  for (;;) {
    c.tick += 1;
    bool waited = false;
    for (uint32_t i = 0; i < kOpacityCutCacheSlots; ++i) {
      Slot& s = c.slots[i];
      if (s.key != key || (s.state != kReady && s.state != kBusy)) continue;
      if (s.state == kReady) {
        if (!Geometry_copy(&s.mesh, copy)) return -1;
        c.hits += 1;
        s.last_use = c.tick;
        return 0;
      }
      c.waits += 1;
      OsCondVar_wait(&c.changed, &c.lock);
      waited = true;
      break;
    }
    if (waited) continue;
    c.misses += 1;
    int32_t claim = -1;
    for (uint32_t i = 0; i < kOpacityCutCacheSlots && claim < 0; ++i)
      if (c.slots[i].state == kFree) claim = int32_t(i);
    if (claim < 0) {
      claim = Oldest_ready(c, -1);
      if (claim < 0) {
        OsCondVar_wait(&c.changed, &c.lock);
        continue;
      }
      Evict(c, uint32_t(claim));
    }
    c.computes += 1;
    c.slots[claim].key = key;
    c.slots[claim].state = kBusy;
    *slot = uint32_t(claim);
    return 1;
  }
}

void OpacityCutCache_store(uint32_t slot, const Geometry* mesh, const double timings[7], double total_ms) {
  Cache& c = The_cache();
  const uint64_t estimate = OpacityCutCache_estimate(mesh);
  Geometry copy;
  Geometry_init(&copy);
  bool copied = false;
  if (estimate <= kOpacityCutCacheMaxEntry) copied = Geometry_copy(mesh, &copy) != 0;
  OsLockGuard guard(&c.lock);
  for (int i = 0; i < 7; ++i) c.last_timings[i] = timings[i];
  c.last_timings[7] = total_ms;
  Slot& s = c.slots[slot];
  if (estimate > kOpacityCutCacheMaxEntry) {
    c.too_large += 1;
    Free_slot(&s);
  } else {
    while (estimate + c.bytes > kOpacityCutCacheMaxBytes && c.entries != 0) {
      const int32_t old = Oldest_ready(c, int32_t(slot));
      if (old < 0) break;
      Evict(c, uint32_t(old));
    }
    if (copied) {
      Geometry_init(&s.mesh);
      Geometry_move(&s.mesh, &copy);
      c.tick += 1;
      s.last_use = c.tick;
      c.entries += 1;
      c.bytes += estimate;
      c.stores += 1;
      s.state = kReady;
      s.size = estimate;
    } else {
      Free_slot(&s);
    }
  }
  Geometry_free(&copy);
  OsCondVar_notify_all(&c.changed);
}

void OpacityCutCache_release(uint32_t slot) {
  Cache& c = The_cache();
  OsLockGuard guard(&c.lock);
  Free_slot(&c.slots[slot]);
  OsCondVar_notify_all(&c.changed);
}

void OpacityCutCache_stats(uint64_t out[9]) {
  if (!out) return;
  Cache& c = The_cache();
  OsLockGuard guard(&c.lock);
  const uint64_t v[9] = {c.hits, c.misses,
                         c.stores, c.evictions, c.too_large, c.entries, c.bytes, c.waits, c.computes};
  std::memcpy(out, v, sizeof v);
}

void OpacityCutCache_last_timings(double out[8]) {
  if (!out) return;
  Cache& c = The_cache();
  OsLockGuard guard(&c.lock);
  std::memcpy(out, c.last_timings, sizeof c.last_timings);
}

void OpacityCutCache_clear() {
  Cache& c = The_cache();
  OsLockGuard guard(&c.lock);
  for (;;) {
    bool busy = false;
    for (const Slot& s : c.slots) busy |= s.state == kBusy;
    if (!busy) break;
    OsCondVar_wait(&c.changed, &c.lock);
  }
  for (Slot& s : c.slots) Free_slot(&s);
  c.hits = c.misses = c.stores = c.evictions = c.too_large = c.entries = c.bytes = c.waits = c.computes = 0;
  c.tick = 0;
}

}  // namespace brim
