/*
 * Sets up and tears down the layer record and lends its arenas to pool tasks. Closing releases
 * what the record owns and ends in the init routine, so a closed record can be filled again. Init
 * overwrites raw pointers without freeing them, so running it on a record that still owns memory
 * would leak it. Borrow and return share one mutex and two lists: one owns the arenas, the other
 * holds those not lent out.
 */
#include <new>

#include "runtime/heap/heap.h"
#include "usd/layer/layer.h"

namespace brim {

namespace {

// Frees the arrays but not the slot table, which close releases later. An untouched stripe has
// capacity 0, so its null table is not read.
void free_stripe_buffers(BrimUsdArrayStripe* stripe) {
  for (uint32_t i = 0; i < stripe->capacity; ++i) {
    if (stripe->slots[i].rep) Heap_free(stripe->slots[i].data);
  }
}

}  // namespace

void BrimUsdLayer_init(BrimUsdLayer* layer) {
  layer->identifier.clear();
  layer->directory.clear();
  layer->package_path.clear();
  layer->keeps_mapping = 0;
  layer->index = -1;
  layer->serial_read = 0;
  layer->recs.clear();
  layer->field_indexes.clear();
  layer->fields.clear();
  layer->children.clear();
  layer->pseudo_root = 0xFFFFFFFFu;
  layer->arena = BrimUsdArena{};
  layer->pool_all.clear();
  layer->pool_free.clear();
  layer->mapping = BrimFileMap{};
  layer->crate_bytes = nullptr;
  layer->crate_size = 0;
  layer->crate_version = 0;
  layer->crate_token_map.clear();
  layer->crate_string_map.clear();
  layer->crate_path_map.clear();
  for (BrimUsdArrayStripe& stripe : layer->stripes) {
    stripe.slots = nullptr;
    stripe.capacity = 0;
    stripe.count = 0;
  }
  layer->spec_slots.clear();
  layer->spec_mask = 0;
  layer->tables = nullptr;
}

void BrimUsdLayer_close(BrimUsdLayer* layer) {
  // Decoded arrays first, then the mapping the file-backed views point into.
  for (BrimUsdArrayStripe& stripe : layer->stripes) free_stripe_buffers(&stripe);
  if (layer->mapping.data || layer->mapping.mapped) BrimFileIO_unmap(&layer->mapping);
  for (BrimUsdArrayStripe& stripe : layer->stripes) Heap_free(stripe.slots);
  // pool_all includes arenas still lent out, so each borrower must have finished by now.
  for (BrimUsdArena* arena : layer->pool_all) {
    BrimUsdArena_free(arena);
    Heap_free(arena);
  }
  BrimUsdArena_free(&layer->arena);
  // Swapping with an empty temporary gives the capacity back; clear alone may keep it.
  std::vector<BrimUsdSpec>().swap(layer->recs);
  std::vector<uint32_t>().swap(layer->field_indexes);
  std::vector<BrimUsdField>().swap(layer->fields);
  std::vector<uint32_t>().swap(layer->children);
  std::vector<uint32_t>().swap(layer->crate_token_map);
  std::vector<uint32_t>().swap(layer->crate_string_map);
  std::vector<uint32_t>().swap(layer->crate_path_map);
  std::vector<uint32_t>().swap(layer->spec_slots);
  std::vector<BrimUsdArena*>().swap(layer->pool_all);
  std::vector<BrimUsdArena*>().swap(layer->pool_free);
  std::string().swap(layer->identifier);
  std::string().swap(layer->directory);
  std::string().swap(layer->package_path);
  BrimUsdLayer_init(layer);
}

BrimUsdArena* BrimUsdLayer_borrow_arena(BrimUsdLayer* layer) {
  std::lock_guard<std::mutex> lock(layer->pool_mutex);
  if (!layer->pool_free.empty()) {
    BrimUsdArena* arena = layer->pool_free.back();
    layer->pool_free.pop_back();
    return arena;
  }
  void* block = Heap_alloc(sizeof(BrimUsdArena));
  if (!block) return nullptr;
  auto* arena = new (block) BrimUsdArena{};
  try {
    layer->pool_all.push_back(arena);
    // Room for its return now, so giving it back cannot fail.
    layer->pool_free.reserve(layer->pool_all.size());
  } catch (const std::bad_alloc&) {
    // The push may have worked and the reserve failed; the list would then still name the block
    // freed next.
    if (!layer->pool_all.empty() && layer->pool_all.back() == arena) layer->pool_all.pop_back();
    Heap_free(block);
    return nullptr;
  }
  return arena;
}

void BrimUsdLayer_return_arena(BrimUsdLayer* layer, BrimUsdArena* arena) {
  if (!arena) return;
  std::lock_guard<std::mutex> lock(layer->pool_mutex);
  // Nothing is reset: what the task stored stays in the arena, and the next borrower gets it as it
  // stands.
  layer->pool_free.push_back(arena);
}

}  // namespace brim
