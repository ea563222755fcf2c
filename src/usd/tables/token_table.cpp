/*
 * Gives each distinct text a small integer id and turns ids back into text. The hash of a text
 * picks a shard, whose mutex guards its index of ids and the arena holding its texts, while
 * entries sit in chunks shared by the whole table and addressed by id. Interning probes the index
 * and, on a miss, claims the next id, fills its entry and only then puts it in the index. Init
 * must run first, since it places the well-known names at their fixed ids.
 */
#include <cstring>

#include "usd/tables/table_index.h"
#include "usd/tables/tables.h"

namespace brim {

using namespace usd_tables;

namespace {

// Position is id: "" is 0, "typeName" is 1 and "default" is 20. A repeated string would return its
// earlier id and make init fail, and too few strings would leave null pointers for strlen.
constexpr const char* kWellKnown[kBrimUsdWellKnownTokens] = {
    "",
    "typeName",
    "specifier",
    "primChildren",
    "properties",
    "references",
    "payload",
    "inheritPaths",
    "specializes",
    "variantSelection",
    "variantSetNames",
    "variantChildren",
    "variantSetChildren",
    "subLayers",
    "subLayerOffsets",
    "defaultPrim",
    "upAxis",
    "metersPerUnit",
    "kilogramsPerUnit",
    "timeSamples",
    "default",
    "connectionPaths",
    "targetPaths",
    "targetChildren",
    "connectionChildren",
    "active",
    "instanceable",
    "kind",
    "apiSchemas",
    "interpolation",
    "elementSize",
    "variability",
    "custom",
    "xformOpOrder",
    "timeCodesPerSecond",
    "framesPerSecond",
    "startTimeCode",
    "endTimeCode",
    "documentation",
    "comment",
    "customData",
    "assetInfo",
    "hidden",
    "permission",
    "colorSpace",
    "purpose",
    "visibility",
    "invisible",
    "inherited",
    "render",
    "proxy",
    "guide",
    "Y",
    "Z",
    "primOrder",
    "propertyOrder",
    "relocates",
    "clips",
    "clipSets",
    "displayName",
    "displayGroup",
    "expressionVariables",
    "layerRelocates",
    "owner",
    "sessionOwner",
    "startFrame",
    "endFrame",
    "doc",
};

// The shard's mutex must be held, because all texts of the shard share this arena. The added zero
// byte lets the result be used as a C string.
char* arena_copy(BrimUsdTokenShard* shard, const char* text, size_t length) {
  auto* out = static_cast<char*>(BrimUsdArena_alloc(&shard->arena, length + 1, 1));
  if (!out) return nullptr;
  if (length) std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

// r must be 1 to 31; with 0 the right shift would be by 32, which is undefined.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t lookup(const BrimUsdTokenTable* table, const char* text, size_t length, uint32_t hash) {
  auto* shard = const_cast<BrimUsdTokenShard*>(&table->shards[shard_of(hash)]);
  std::lock_guard<std::mutex> lock(shard->mutex);
  uint32_t free_slot;
  return probe(
      shard->index, shard->capacity, hash,
      [&](uint32_t id) {
        const BrimUsdTokenEntry* e = chunk_entry(table->chunks, id);
        return e->hash == hash && e->length == length && (length == 0 || std::memcmp(e->text, text, length) == 0);
      },
      &free_slot);
}

}  // namespace

// Mixes like 32-bit MurmurHash3, except that the length goes in at the start. A 7-byte text runs
// one 4-byte block, then enters the tail at case 3 with bytes 4 to 6.
uint32_t BrimUsdTokens_hash(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  uint32_t h = uint32_t(length) ^ 0x811C9DC5u;
  const size_t blocks = length / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, bytes + 4 * i, 4);  // the engine's targets are little-endian
    k *= 0xCC9E2D51u;
    k = rotl32(k, 15);
    k *= 0x1B873593u;
    h ^= k;
    h = rotl32(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  const uint8_t* tail = bytes + 4 * blocks;
  uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= 0xCC9E2D51u;
      k = rotl32(k, 15);
      k *= 0x1B873593u;
      h ^= k;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

int BrimUsdTokens_init(BrimUsdTokenTable* table) {
  for (auto& chunk : table->chunks) chunk.store(nullptr, std::memory_order_relaxed);
  table->next.store(0, std::memory_order_relaxed);
  // The table is still empty, so "" takes id 0 through the ordinary path.
  // Readers take the well-known ids as fixed numbers, so one that missed
  // its id (or later ones shifted by a failure) makes the table unusable.
  uint32_t expected = 0;
  for (const char* text : kWellKnown) {
    if (BrimUsdTokens_intern(table, text, std::strlen(text)) != expected) return 0;
    ++expected;
  }
  return 1;
}

// Pointers handed out by BrimUsdTokens_text die with the arenas here. The well-known ids are gone
// too, until init runs again.
void BrimUsdTokens_free(BrimUsdTokenTable* table) {
  for (auto& shard : table->shards) {
    Heap_free(shard.index);
    shard.index = nullptr;
    shard.capacity = shard.count = 0;
    BrimUsdArena_free(&shard.arena);
  }
  chunks_free(table->chunks);
  table->next.store(0, std::memory_order_relaxed);
}

uint32_t BrimUsdTokens_intern(BrimUsdTokenTable* table, const char* text, size_t length) {
  // The empty text skips hashing and locking once an id has been claimed; the first call, made by
  // init, goes on and creates it.
  if (length == 0 && table->next.load(std::memory_order_relaxed) != 0) return 0;
  if (length >= 0xFFFFFFFFu) return kBrimUsdTokenFailed;
  const uint32_t hash = BrimUsdTokens_hash(text, length);
  BrimUsdTokenShard& shard = table->shards[shard_of(hash)];
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto same = [&](uint32_t id) {
    const BrimUsdTokenEntry* e = chunk_entry(table->chunks, id);
    return e->hash == hash && e->length == length && (length == 0 || std::memcmp(e->text, text, length) == 0);
  };
  uint32_t slot;
  const uint32_t found = probe(shard.index, shard.capacity, hash, same, &slot);
  if (found != kBrimUsdTokenFailed) return found;
  auto hash_of = [&](uint32_t id) { return chunk_entry(table->chunks, id)->hash; };
  // Growing may replace the index, so the slot found above can be stale and is probed for again
  // before the store.
  if (!grow_if_needed(&shard.index, &shard.capacity, shard.count, hash_of)) return kBrimUsdTokenFailed;
  // An id claimed here is not handed back when a later step fails. It stays without text, and
  // BrimUsdTokens_text answers "" for it.
  const uint32_t id = claim_id(table->next);
  if (id == kBrimUsdTokenFailed) return kBrimUsdTokenFailed;
  BrimUsdTokenEntry* e = chunk_entry_create(table->chunks, table->chunk_mutex, id);
  if (!e) return kBrimUsdTokenFailed;
  const char* stored = arena_copy(&shard, text, length);
  if (!stored) return kBrimUsdTokenFailed;
  e->text = stored;
  e->length = uint32_t(length);
  e->hash = hash;
  probe(shard.index, shard.capacity, hash, [](uint32_t) { return false; }, &slot);
  // Stored one higher, so that id 0 differs from a zero slot.
  shard.index[slot] = id + 1;
  ++shard.count;
  return id;
}

uint32_t BrimUsdTokens_lookup(const BrimUsdTokenTable* table, const char* text, size_t length) {
  return lookup(table, text, length, BrimUsdTokens_hash(text, length));
}

// A result of 0 means either "" or not interned; BrimUsdTokens_lookup tells the two apart.
uint32_t BrimUsdTokens_find(const BrimUsdTokenTable* table, const char* text, size_t length) {
  if (length == 0) return 0;
  const uint32_t id = BrimUsdTokens_lookup(table, text, length);
  return id == kBrimUsdTokenFailed ? 0 : id;
}

const char* BrimUsdTokens_text(const BrimUsdTokenTable* table, uint32_t id, uint32_t* length) {
  const BrimUsdTokenEntry* e = id < kBrimUsdMaxIds ? chunk_entry(table->chunks, id) : nullptr;
  if (!e || !e->text) {
    if (length) *length = 0;
    return "";
  }
  if (length) *length = e->length;
  return e->text;
}

uint32_t BrimUsdTokens_count(const BrimUsdTokenTable* table) { return table->next.load(std::memory_order_relaxed); }

bool BrimUsdTokens_less(const BrimUsdTokenTable* table, uint32_t token_a, uint32_t position_a, uint32_t token_b,
                        uint32_t position_b) {
  if (token_a == token_b) return position_a < position_b;
  uint32_t la, lb;
  const char* a = BrimUsdTokens_text(table, token_a, &la);
  const char* b = BrimUsdTokens_text(table, token_b, &lb);
  const uint32_t shorter = la < lb ? la : lb;
  const int c = shorter ? std::memcmp(a, b, shorter) : 0;  // memcmp compares as unsigned bytes
  // When one text is a prefix of the other, the shorter comes first: "ab" and "abc" agree on 2
  // bytes, then 2 < 3 decides.
  return c != 0 ? c < 0 : la < lb;
}

}  // namespace brim
