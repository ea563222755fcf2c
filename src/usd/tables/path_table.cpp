/*
 * Interns scene paths as a tree of fixed-size nodes, so that equal paths share one id. Nodes sit
 * in chunks addressed by id, and a sharded hash index leads from parent, kind, name and extra back
 * to the id. Prefix replacement and variant stripping walk up the parent links, then rebuild the
 * result through BrimUsdPaths_append. Lookups take no lock, which rests on writing a node before
 * publishing its slot. Init must come before other use, and init and free need the table to
 * themselves.
 */
#include <cstring>
#include <vector>

#include "usd/tables/table_index.h"
#include "usd/tables/tables.h"

namespace brim {

using namespace usd_tables;

namespace {

// The low six bits choose the shard and the bits above them the starting slot. The index stores no
// hashes, so growth recomputes them from the node; the inputs must stay exactly the fields kept
// there.
uint32_t node_hash(uint32_t parent, uint8_t kind, uint32_t name, uint32_t extra) {
  uint64_t x = uint64_t(name) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(extra) * 0x165667B19E3779F9ull ^
               (uint64_t(kind) << 56) ^ uint64_t(parent) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return uint32_t(x >> 32) ^ uint32_t(x);
}

const BrimUsdPathNode* node_of(const BrimUsdPathTable* table, uint32_t id) {
  // kBrimUsdNoPath is above any value next can reach, so it gives null here too.
  if (id >= table->next.load(std::memory_order_acquire)) return nullptr;
  return chunk_entry(table->chunks, id);
}

uint32_t index_capacity(const uint32_t* block) { return block[2]; }
uint32_t* index_slots(uint32_t* block) { return block + kBrimUsdPathIndexHeader; }
uint32_t* retired_of(const uint32_t* block) {
  uint32_t* r;
  std::memcpy(&r, block, sizeof r);
  return r;
}

// The child's id, or -1; with the lock or without (each slot is published
// once, after its node is written). *free_slot: the first empty slot seen.
uint32_t find_in_shard(const BrimUsdPathTable* table, const BrimUsdPathShard& shard, uint32_t hash,
                       uint32_t parent, uint8_t kind, uint32_t name, uint32_t extra, uint32_t* free_slot) {
  uint32_t* block = shard.index.load(std::memory_order_acquire);
  *free_slot = 0;
  if (!block) return kBrimUsdNoPath;
  const uint32_t capacity = index_capacity(block);
  uint32_t* slots = index_slots(block);
  // The shift drops the six bits that are equal throughout a shard. The mask needs a power of two,
  // which 256 and its doublings are, and the loop ends because growth keeps more than a quarter of
  // the slots empty.
  for (uint32_t slot = (hash >> 6) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
    // Acquire pairs with the release store in append, making the node's fields visible. A reader
    // on an older block can miss a newer entry, so append searches again under the lock.
    const uint32_t v = __atomic_load_n(&slots[slot], __ATOMIC_ACQUIRE);
    if (v == 0) {
      *free_slot = slot;
      return kBrimUsdNoPath;
    }
    const BrimUsdPathNode* n = chunk_entry(table->chunks, v - 1);
    if (n->parent == parent && n->kind == kind && n->name == name && n->extra == extra) return v - 1;
  }
}

// Under the shard lock: room for one more entry past three quarters full.
bool grow_locked(const BrimUsdPathTable* table, BrimUsdPathShard* shard) {
  uint32_t* old = shard->index.load(std::memory_order_relaxed);
  const uint32_t capacity = old ? index_capacity(old) : 0;
  // With 256 slots the 191st entry still fits, as 191 * 4 = 764 is below 768; the 192nd doubles
  // the block to 512.
  if (uint64_t(shard->count + 1) * 4 < uint64_t(capacity) * 3) return true;
  const uint32_t grown = capacity == 0 ? 256 : capacity * 2;
  auto* block = static_cast<uint32_t*>(Heap_calloc(uint64_t(grown) + kBrimUsdPathIndexHeader, sizeof(uint32_t)));
  if (!block) return false;
  // Links the old block, which lock-free readers may still be probing, so that BrimUsdPaths_free
  // can reach it.
  std::memcpy(block, &old, sizeof old);
  block[2] = grown;
  uint32_t* slots = index_slots(block);
  for (uint32_t i = 0; old && i < capacity; ++i) {
    const uint32_t v = index_slots(old)[i];
    if (v == 0) continue;
    const BrimUsdPathNode* n = chunk_entry(table->chunks, v - 1);
    uint32_t slot = (node_hash(n->parent, n->kind, n->name, n->extra) >> 6) & (grown - 1);
    while (slots[slot] != 0) slot = (slot + 1) & (grown - 1);
    slots[slot] = v;
  }
  shard->index.store(block, std::memory_order_release);
  return true;
}

// A path's chain from itself up to, not including, the root.
void chain_of(const BrimUsdPathTable* table, uint32_t path, std::vector<uint32_t>* chain) {
  chain->clear();
  for (uint32_t p = path; p != 0 && p != kBrimUsdNoPath;) {
    const BrimUsdPathNode* n = node_of(table, p);
    if (!n) break;
    chain->push_back(p);
    p = n->parent;
  }
}

}  // namespace

int BrimUsdPaths_init(BrimUsdPathTable* table) {
  // Pointers are overwritten, not freed, so a used table must go through BrimUsdPaths_free first.
  for (auto& chunk : table->chunks) chunk.store(nullptr, std::memory_order_relaxed);
  table->next.store(0, std::memory_order_relaxed);
  // The counter was just reset, so the root gets id 0, the value the parser and the walks test
  // for.
  const uint32_t root = claim_id(table->next);
  BrimUsdPathNode* n = chunk_entry_create(table->chunks, table->chunk_mutex, root);
  if (!n) return 0;
  *n = BrimUsdPathNode{kBrimUsdNoPath, 0, 0, kBrimUsdPathRoot, 0, 0};
  // The root is never looked up as a child, so it takes no index slot.
  return 1;
}

void BrimUsdPaths_free(BrimUsdPathTable* table) {
  for (auto& shard : table->shards) {
    for (uint32_t* block = shard.index.exchange(nullptr, std::memory_order_relaxed); block;) {
      uint32_t* retired = retired_of(block);
      Heap_free(block);
      block = retired;
    }
    shard.count = 0;
  }
  chunks_free(table->chunks);
  table->next.store(0, std::memory_order_relaxed);
}

const BrimUsdPathNode* BrimUsdPaths_node(BrimUsdPathTable* table, uint32_t id) {
  // Keeps the chunk number inside the directory. A smaller id that was not handed out is not
  // rejected here, unlike in node_of.
  if (id >= kBrimUsdMaxIds) return nullptr;
  return chunk_entry_create(table->chunks, table->chunk_mutex, id);
}

uint32_t BrimUsdPaths_count(const BrimUsdPathTable* table) { return table->next.load(std::memory_order_relaxed); }

uint32_t BrimUsdPaths_append(BrimUsdPathTable* table, uint32_t parent, BrimUsdPathKind kind, uint32_t name,
                             uint32_t extra) {
  const BrimUsdPathNode* up = node_of(table, parent);
  // One level below depth 65,535 would not fit the 16-bit field.
  if (!up || up->depth >= kBrimUsdMaxPathDepth) return kBrimUsdNoPath;
  uint32_t nesting = up->target_nesting;
  if (kind == kBrimUsdPathTarget) {
    const BrimUsdPathNode* target = node_of(table, extra);
    if (!target) return kBrimUsdNoPath;
    // Takes the larger of the parent's nesting and the target's plus one: /a.r[/b] gets 1, a
    // property below it inherits 1, and a target naming that path gets 2.
    if (target->target_nesting + 1u > nesting) nesting = target->target_nesting + 1u;
    if (nesting > kBrimUsdMaxTargetNesting) return kBrimUsdNoPath;
  }
  const uint32_t hash = node_hash(parent, kind, name, extra);
  BrimUsdPathShard& shard = table->shards[shard_of(hash)];
  uint32_t slot;
  // Most appends name a path that exists: those take no lock.
  uint32_t found = find_in_shard(table, shard, hash, parent, kind, name, extra, &slot);
  if (found != kBrimUsdNoPath) return found;
  std::lock_guard<std::mutex> lock(shard.mutex);
  // Another thread may have added this child before the lock was taken; without a second search
  // one path could get two ids.
  found = find_in_shard(table, shard, hash, parent, kind, name, extra, &slot);
  if (found != kBrimUsdNoPath) return found;
  // Growing before claiming means a failed index allocation uses up no id.
  if (!grow_locked(table, &shard)) return kBrimUsdNoPath;
  const uint32_t id = claim_id(table->next);
  if (id == kBrimUsdTokenFailed) return kBrimUsdNoPath;
  BrimUsdPathNode* n = chunk_entry_create(table->chunks, table->chunk_mutex, id);
  if (!n) return kBrimUsdNoPath;
  *n = BrimUsdPathNode{parent, name, extra, kind, uint8_t(nesting), uint16_t(up->depth + 1)};
  // The slot is found again: growth may have moved the index.
  find_in_shard(table, shard, hash, parent, kind, name, extra, &slot);
  // Published last, since a reader that sees the slot goes straight to the node. Storing id + 1
  // keeps 0 free to mean empty.
  __atomic_store_n(&index_slots(shard.index.load(std::memory_order_relaxed))[slot], id + 1, __ATOMIC_RELEASE);
  ++shard.count;
  return id;
}

uint32_t BrimUsdPaths_find_child(const BrimUsdPathTable* table, uint32_t parent, BrimUsdPathKind kind,
                                 uint32_t name, uint32_t extra) {
  if (parent == kBrimUsdNoPath) return kBrimUsdNoPath;
  const uint32_t hash = node_hash(parent, kind, name, extra);
  uint32_t slot;
  return find_in_shard(table, table->shards[shard_of(hash)], hash, parent, kind, name, extra, &slot);
}

bool BrimUsdPaths_has_prefix(const BrimUsdPathTable* table, uint32_t path, uint32_t prefix) {
  const BrimUsdPathNode* top = node_of(table, prefix);
  const BrimUsdPathNode* n = node_of(table, path);
  if (!top || !n) return false;
  // Climbs to the prefix's depth, where equal paths have equal ids: /a/b/c climbs twice to meet
  // /a. A shallower path does not climb and fails the comparison.
  while (n->depth > top->depth) {
    path = n->parent;
    n = node_of(table, path);
    if (!n) return false;
  }
  return path == prefix;
}

uint32_t BrimUsdPaths_replace_prefix(BrimUsdPathTable* table, uint32_t path, uint32_t old_prefix,
                                     uint32_t new_prefix) {
  if (path == old_prefix) return new_prefix;
  const BrimUsdPathNode* top = node_of(table, old_prefix);
  const BrimUsdPathNode* n = node_of(table, path);
  if (!top || !n || path == 0) return kBrimUsdNoPath;
  // Walk up to old_prefix's depth, then rebuild the walked nodes under the
  // new prefix outermost first: a loop, since paths may be 65,535 deep.
  std::vector<uint32_t> below;
  // For /a/b.c with /a replaced by /x/y, below holds /a/b.c, then /a/b; read backwards, it yields
  // /x/y/b, then /x/y/b.c.
  uint32_t p = path;
  while (n->depth > top->depth) {
    below.push_back(p);
    p = n->parent;
    n = node_of(table, p);
    if (!n) return kBrimUsdNoPath;
  }
  if (p != old_prefix) return kBrimUsdNoPath;
  uint32_t r = new_prefix;
  for (size_t i = below.size(); i-- > 0 && r != kBrimUsdNoPath;) {
    const BrimUsdPathNode* b = node_of(table, below[i]);
    // Extra is carried over as it is, so replacing /a by /x turns /a.r[/a/b] into /x.r[/a/b].
    r = BrimUsdPaths_append(table, r, BrimUsdPathKind(b->kind), b->name, b->extra);
  }
  return r;
}

uint32_t BrimUsdPaths_strip_variants(BrimUsdPathTable* table, uint32_t path) {
  std::vector<uint32_t> chain;
  chain_of(table, path, &chain);
  bool any = false;
  for (uint32_t id : chain) any |= node_of(table, id)->kind == kBrimUsdPathVariantSelection;
  // The root and kBrimUsdNoPath also leave here, as their chains are empty.
  if (!any) return path;
  uint32_t r = 0;
  for (size_t i = chain.size(); i-- > 0 && r != kBrimUsdNoPath;) {
    const BrimUsdPathNode* b = node_of(table, chain[i]);
    // In /a{v=x}b the selection is skipped while r stays at /a, so b is appended there and gives
    // /a/b.
    if (b->kind == kBrimUsdPathVariantSelection) continue;
    r = BrimUsdPaths_append(table, r, BrimUsdPathKind(b->kind), b->name, b->extra);
  }
  return r;
}

void BrimUsdPaths_to_text(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens, uint32_t path,
                          std::string* out) {
  if (path == kBrimUsdNoPath || !node_of(table, path)) {
    out->append("<invalid>");
    return;
  }
  if (path == 0) {
    out->push_back('/');
    return;
  }
  // Innermost first, at most the printed limit; targets recurse, but their
  // nesting is bounded when the node is appended.
  uint32_t chain[kBrimUsdMaxPrintedComponents];
  uint32_t count = 0;
  for (uint32_t p = path; p != 0 && p != kBrimUsdNoPath && count < kBrimUsdMaxPrintedComponents;) {
    const BrimUsdPathNode* n = node_of(table, p);
    if (!n) break;
    chain[count++] = p;
    p = n->parent;
  }
  uint8_t previous = kBrimUsdPathRoot;
  auto name = [&](uint32_t token) {
    uint32_t length;
    const char* text = BrimUsdTokens_text(tokens, token, &length);
    out->append(text, length);
  };
  while (count-- > 0) {
    const BrimUsdPathNode* n = node_of(table, chain[count]);
    switch (n->kind) {
      case kBrimUsdPathPrim:
        // A prim directly after a selection takes no slash, as in /a{v=x}b.
        if (previous != kBrimUsdPathVariantSelection) out->push_back('/');
        name(n->name);
        break;
      case kBrimUsdPathProperty:
        out->push_back('.');
        name(n->name);
        break;
      case kBrimUsdPathVariantSelection:
        out->push_back('{');
        name(n->name);
        out->push_back('=');
        name(n->extra);
        out->push_back('}');
        break;
      case kBrimUsdPathTarget:
        out->push_back('[');
        // A target's nesting is lower than that of the node holding it, so the recursion goes at
        // most 64 levels down, each with its own chain array on the stack.
        BrimUsdPaths_to_text(table, tokens, n->extra, out);
        out->push_back(']');
        break;
      default: break;
    }
    previous = n->kind;
  }
}

std::string BrimUsdPaths_to_string(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens, uint32_t path) {
  std::string out;
  BrimUsdPaths_to_text(table, tokens, path, &out);
  return out;
}

}  // namespace brim
