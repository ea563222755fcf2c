// The one-entry context cache: one context reused across keys, reloaded by
// its caller whenever the key changes.
#include "spatial/sampler/sampler_internal.h"

namespace brim {

PoissonSamplerCache* PoissonSamplerCache_create() {
  // Zeroed memory is a valid empty cache: no context, key 0, not valid.
  return static_cast<PoissonSamplerCache*>(Heap_calloc(1, sizeof(PoissonSamplerCache)));
}

void PoissonSamplerCache_free(PoissonSamplerCache* cache) {
  if (!cache) return;
  PoissonSamplerContext_free(cache->context);
  Heap_free(cache);
}

// The cache keeps ownership of the returned context. A new key keeps the existing context object
// and just relabels it, so its old contents stay until the caller reloads it.
PoissonSamplerContext* PoissonSamplerCache_acquire(PoissonSamplerCache* cache, uint64_t key, uint32_t* hit_out) {
  if (hit_out) *hit_out = 0;
  if (!cache) return nullptr;
  if (cache->valid && cache->context && cache->key == key) return cache->context;
  cache->key = key;
  if (!cache->context) {
    cache->valid = 0;
    cache->context = PoissonSamplerContext_create();
    if (!cache->context) return nullptr;
  }
  cache->valid = 1;
  if (hit_out) *hit_out = 1;
  return cache->context;
}

// Drops the context but leaves the cache itself usable; the next acquire creates a fresh context.
void PoissonSamplerCache_forget(PoissonSamplerCache* cache) {
  if (!cache) return;
  PoissonSamplerContext_free(cache->context);
  cache->context = nullptr;
  cache->key = 0;
  cache->valid = 0;
}

uint64_t PoissonSamplerCache_key(const PoissonSamplerCache* cache) {
  // 0 also means that nothing is cached, so an entry stored under key 0 looks the same as an empty
  // cache.
  return cache && cache->valid && cache->context ? cache->key : 0;
}

const uint32_t* PoissonSamplerCache_sample_ids(const PoissonSamplerCache* cache, uint64_t count) {
  if (!cache || !cache->context) return nullptr;
  const PoissonSamplerContext* ctx = cache->context;
  // The ids are borrowed from the cached context and must not be used after it is freed. A count
  // that differs from the stored one gives null.
  return ctx->output_ids && ctx->output_id_count == count ? ctx->output_ids : nullptr;
}

}  // namespace brim
