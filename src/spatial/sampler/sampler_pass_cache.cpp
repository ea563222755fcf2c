// What the sampling pass keeps between calls: the filters' working arrays,
// the filter cache (the last filtered result under its key), the retain set
// of the last output's dart ids, the filter key, and the clip compaction of
// the dart list.
#include <cstring>

#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

// ------------------------------------------------------------ working arrays

void PoissonFilterWork_free(PoissonFilterWork* w) {
  if (!w) return;
  // The work struct owns these buffers, and this table is the one place where they are released. A
  // buffer added to the struct must be added here too, or it leaks with the context's filter work.
  void* buffers[] = {
      w->cell_keys,    w->order_a,       w->order_b,      w->sort_keys,   w->dart_cells,   w->block_keys,
      w->block_first,  w->block_counts,  w->block_kept,   w->block_out,   w->block_slots,  w->block_masks,
      w->hash_keys,    w->hash_values,   w->chunk_counts, w->accepted,    w->scratch,      w->selection,
      w->keep,         w->priorities,    w->cell_starts,  w->cell_counts, w->records,      w->levels,
      w->cand_slots,   w->cand_priority, w->cand_next,    w->cand_cell,   w->cell_members, w->cell_offsets,
      w->cell_slot_of, w->cell_order,    w->table_keys,   w->table_heads, w->table_cells,  w->dense};
  for (void* p : buffers) Heap_free(p);
  for (int k = 0; k < 8; ++k) {
    Heap_free(w->class_blocks[k]);
    Heap_free(w->class_prefix[k]);
  }
  Heap_free(w);
}

PoissonFilterWork* PoissonSamplerContext_filter_work(PoissonSamplerContext* ctx) {
  if (!ctx) return nullptr;
  // Created on first use and zeroed, so every buffer pointer starts out null. If the allocation
  // fails the field stays null, the caller gets null, and the next call tries again.
  if (!ctx->filter_work) ctx->filter_work = static_cast<PoissonFilterWork*>(Heap_calloc(1, sizeof(PoissonFilterWork)));
  return ctx->filter_work;
}

void PoissonSamplerContext_release_filters(PoissonSamplerContext* ctx) {
  if (!ctx) return;
  PoissonFilterWork_free(ctx->filter_work);
  // With the pointer cleared, a second release does nothing and a later filter call gets a fresh
  // struct.
  ctx->filter_work = nullptr;
}

// ------------------------------------------------------------ filter cache

int PoissonSamplerContext_store_filter_cache(PoissonSamplerContext* ctx, const PoissonSamples* result, uint64_t key,
                                             int return_radius) {
  if (!ctx || !result) return 0;
  // Invalidated before the first copy: a copy that fails midway leaves arrays of two different
  // results side by side, and restore must refuse them until a later store runs to its end.
  ctx->cache_valid = 0;
  if (!VectorArray_copy(&result->positions, &ctx->cache_positions) ||
      !VectorArray_copy(&result->normals, &ctx->cache_normals) ||
      !PodArray_copy(AsPod(&result->triangles), AsPod(&ctx->cache_triangles))) {
    return 0;
  }
  // Records whether the cached result has radii. Restore turns down a request for radii when this
  // is 0.
  ctx->cache_radii_present = 0;
  if (return_radius) {
    if (!PodArray_copy(AsPod(&result->radii), AsPod(&ctx->cache_radii))) return 0;
    ctx->cache_radii_present = 1;
  }
  ctx->cache_id_count = 0;
  // Ids are cached only if there is one for each sample of this result. Otherwise the cached count
  // stays 0 and a restore hands back no ids.
  if (ctx->output_ids && ctx->output_id_count == result->count) {
    const uint64_t n = result->count;
    if (!Heap_reserve_doubling(&ctx->cache_ids, &ctx->cache_ids_capacity, n > 0 ? n : 1)) return 0;
    if (n) std::memcpy(ctx->cache_ids, ctx->output_ids, n * sizeof(uint32_t));
    ctx->cache_id_count = n;
  }
  ctx->cache_method = result->method;
  // Restore checks cache_valid but not this key, so comparing keys is left to its caller.
  ctx->filter_key = key;
  ctx->cache_valid = 1;
  return 1;
}

int PoissonSamplerContext_restore_filter_cache(PoissonSamplerContext* ctx, PoissonSamples* result, int return_radius) {
  if (!ctx || !result || !ctx->cache_valid) return 0;
  // Refused before `result` is touched, unlike the copy failures below, which free it.
  if (return_radius && !ctx->cache_radii_present) return 0;
  if (!VectorArray_copy(&ctx->cache_positions, &result->positions) ||
      !VectorArray_copy(&ctx->cache_normals, &result->normals) ||
      !PodArray_copy(AsPod(&ctx->cache_triangles), AsPod(&result->triangles))) {
    PoissonSamples_free(result);
    return 0;
  }
  if (return_radius) {
    if (!PodArray_copy(AsPod(&ctx->cache_radii), AsPod(&result->radii))) {
      PoissonSamples_free(result);
      return 0;
    }
  } else {
    // The result may still hold radii from earlier use. They are dropped even when the cache has
    // radii, because the caller asked for none.
    PodArray_free(AsPod(&result->radii));
  }
  result->count = static_cast<uint32_t>(VectorArray_length(&ctx->cache_positions));
  result->method = ctx->cache_method;
  // Zeroed first, so that if the reservation below fails the context shows no ids instead of those
  // of another output. The restore itself still succeeds.
  ctx->output_id_count = 0;
  const uint64_t n = ctx->cache_id_count;
  if (n && Heap_reserve_doubling(&ctx->output_ids, &ctx->output_ids_capacity, n)) {
    std::memcpy(ctx->output_ids, ctx->cache_ids, n * sizeof(uint32_t));
    ctx->output_id_count = n;
  }
  return 1;
}

// ------------------------------------------------------------ retain set

int PoissonSamplerContext_build_retain_set(PoissonSamplerContext* ctx, uint64_t key) {
  if (!ctx) return 0;
  ctx->retain_pending = 0;
  ctx->retain_consistent = 0;
  const uint64_t n = ctx->output_ids ? ctx->output_id_count : 0;
  if (n > (uint64_t{1} << 60)) {
    ctx->retain_count = 0;
    return 0;
  }
  if (n) {
    // The table size is a power of two, so probing can wrap with a mask, and at least 2 * n, so at
    // least half the slots stay empty and every probe ends. For example n = 5 gives 16 slots, and
    // n = 20 needs 40 and gives 64.
    uint64_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    // The allocation only grows. A smaller set uses just the first `slots` entries of it, which is
    // why the size in use is kept apart in retain_slot_count.
    if (ctx->retain_capacity < slots) {
      void* p = Heap_realloc(ctx->retain_slots, slots * sizeof(uint64_t));
      if (!p) {
        ctx->retain_count = 0;
        return 0;
      }
      ctx->retain_slots = static_cast<uint64_t*>(p);
      ctx->retain_capacity = slots;
    }
    // All bits set marks an empty slot. Ids have 32 bits and are widened to 64, so even the
    // largest id differs from the marker.
    std::memset(ctx->retain_slots, 0xFF, slots * sizeof(uint64_t));
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t id = ctx->output_ids[i];
      // Linear probing from the id's home slot: with 16 slots, a taken slot 15 leads on to (15 +
      // 1) & 15 = 0. A repeated id stops at its own entry and is stored once. Lookups must pass
      // the same slot count to reach the same home slot.
      uint64_t s = PoissonRetain_slot(id, slots);
      while (ctx->retain_slots[s] != ~0ull && ctx->retain_slots[s] != id) s = (s + 1) & (slots - 1);
      ctx->retain_slots[s] = id;
    }
    ctx->retain_slot_count = slots;
  }
  // For n = 0 the table and retain_slot_count keep their earlier contents, so the count of 0 is
  // what tells a reader that the set is empty.
  ctx->retain_count = n;
  ctx->retain_key = key;
  return 1;
}

// ------------------------------------------------------------ filter key

uint64_t PoissonSamplerContext_filter_key(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* o,
                                          uint32_t seed, uint32_t budget, float spacing, uint64_t weights_key,
                                          uint64_t candidate_count, int return_radius) {
  uint64_t h = 0;
  if (o) {
    h = Poisson_fold_combine(h, static_cast<uint32_t>(o->mode));
    h = Poisson_fold_combine(h, Poisson_float_bits(spacing));
    const float floats[] = {o->spacing_offset, o->density,   o->size_variation,     o->size_min,
                            o->size_max,       o->size_bias, o->size_spacing_offset};
    for (float f : floats) h = Poisson_fold_combine(h, Poisson_float_bits(f));
  } else {
    h = Poisson_fold_combine(h, Poisson_float_bits(spacing));
  }
  h = Poisson_fold_combine(h, candidate_count);
  h = Poisson_fold_combine(h, weights_key);
  // Ties the key to the state of the dart list, so a change of clip compaction or marking changes
  // the key even when the options stay the same.
  if (ctx) {
    h = Poisson_fold_combine(h, ctx->compacted_clip_key);
    h = Poisson_fold_combine(h, ctx->dart_marked_key);
  }
  h = Poisson_fold_combine(h, return_radius ? 1 : 0);
  if (o) {
    h = Poisson_fold_combine(h, o->trials_per_cell);
    h = Poisson_fold_combine(h, o->size_levels);
  }
  // Budget and seed occupy separate halves of one word: budget 2 with seed 5 folds in 0x200000005.
  h = Poisson_fold_combine(h, (uint64_t{budget} << 32) | seed);
  // A hash of 0 becomes 1, so 0 is never returned as a key.
  return h ? h : 1;
}

// ------------------------------------------------------------ compaction

uint64_t PoissonSamplerContext_compact_darts(PoissonSamplerContext* ctx, uint64_t count, const uint8_t* mask) {
  if (!ctx || !mask) return count;
  // Limits the loop to the darts present. The other position and record arrays are taken to be as
  // long as x, and the mask must cover the limited count.
  if (count > ctx->dart_positions.x.count) count = ctx->dart_positions.x.count;
  // Null entries are skipped in the loop. Scales take part only if there is one for each dart.
  float* arrays[7] = {ctx->dart_positions.x.data,
                      ctx->dart_positions.y.data,
                      ctx->dart_positions.z.data,
                      ctx->dart_records.x.data,
                      ctx->dart_records.y.data,
                      ctx->dart_records.z.data,
                      ctx->dart_scales.count >= count ? ctx->dart_scales.data : nullptr};
  uint32_t* ids = ctx->dart_ids;
  uint64_t kept = 0;
  // Compacts in place and keeps the order. Since kept never exceeds i, a write cannot hit a dart
  // still to be read. Mask 1, 0, 1, 1 moves dart 2 to 1 and dart 3 to 2, leaving kept = 3.
  for (uint64_t i = 0; i < count; ++i) {
    if (!mask[i]) continue;
    if (kept != i) {
      for (float* a : arrays) {
        if (a) a[kept] = a[i];
      }
      if (ids) ids[kept] = ids[i];
    }
    ++kept;
  }
  VectorArray_truncate(&ctx->dart_positions, kept);
  VectorArray_truncate(&ctx->dart_records, kept);
  PodArray_truncate(AsPod(&ctx->dart_scales), kept);
  // The ids are a bare pointer with no length to truncate, so this count is what bounds them.
  ctx->dart_count = kept;
  return kept;
}

}  // namespace brim
