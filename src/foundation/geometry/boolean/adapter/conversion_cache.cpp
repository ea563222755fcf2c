// Converted operands kept for reuse: a small cache per thread, keyed by the
// operand's address and content, and the persistent slot a caller's cache
// record may hold; and the conversion of both operands of one boolean.
#include <algorithm>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/parallel/parallel.h"
#include "geometry/hash/geometry_hash.h"
#include "runtime/os/os.h"

namespace brim {

namespace {
constexpr uint64_t kAttributeHashSeed = 0x6174747269627574ull;
// Both operands convert side by side from this many triangles in all, or
// from the lower count when each has a persistent slot of its own.
constexpr uint64_t kParallelConversion = 200000;
constexpr uint64_t kParallelConversionSlots = 80000;

// Everything besides the address that decides whether a held conversion may be reused. The layout
// fields fix which columns the solid carries, the hashes fix their content, and repair takes part
// because an open mesh can fail without hole filling and convert with it.
struct CacheKey {
  GeometryContentHashes hashes{};
  uint32_t layout_flags = 0;
  uint64_t layout_hash = 0;
  uint64_t attribute_hash = 0;
  uint8_t repair = 0;
};

// The identity pointer is only compared, never followed. A different geometry placed at the same
// address is still told apart by the content hashes in the key.
struct CacheEntry {
  const Geometry* identity = nullptr;
  CacheKey key;
  SolidOperand operand;
  uint64_t triangles = 0;
  uint64_t stamp = 0;
};

// The triangles member is the running sum over the entries, so insertion and eviction must both
// adjust it. The uses counter grows with each hit or insertion and supplies the stamps that order
// entries by last use.
struct ConversionCache {
  std::vector<CacheEntry> entries;
  uint64_t uses = 0;
  uint64_t triangles = 0;
};

// Per thread; holds vectors, so it lives in an OS slot rather than a
// thread_local (the Windows toolchain frees those before their destructor).
ConversionCache& thread_cache() { return *brim::OsThreadObject<ConversionCache>::get(); }

// Hashes topology and points plus just the channels the layout carries, so a change to the colours
// does not cost a reconversion when colours do not travel.
CacheKey key_of(const Geometry* g, const SolidPropertyLayout& layout, bool repair) {
  CacheKey k;
  uint32_t select = kGeometryHashTopology | kGeometryHashPoints;
  if (layout.flags & kSolidLayoutNormals) select |= kGeometryHashNormals;
  if (layout.flags & kSolidLayoutUvs) select |= kGeometryHashUvs;
  if (layout.flags & kSolidLayoutColors) select |= kGeometryHashColors;
  Geometry_content_hashes_select(g, &k.hashes, select);
  k.layout_flags = layout.flags;
  k.layout_hash = layout.hash;
  k.attribute_hash = SolidBool_attribute_hash(g, layout);
  k.repair = repair ? 1 : 0;
  return k;
}

// The optional channels are compared last: once the flags are known to be equal, testing a's flags
// is enough, and a channel that was not selected for hashing is never looked at.
bool keys_match(const CacheKey& a, const CacheKey& b) {
  if (a.layout_flags != b.layout_flags || a.layout_hash != b.layout_hash || a.attribute_hash != b.attribute_hash ||
      a.repair != b.repair || a.hashes.topology != b.hashes.topology || a.hashes.points != b.hashes.points)
    return false;
  if ((a.layout_flags & kSolidLayoutNormals) && a.hashes.normals != b.hashes.normals) return false;
  if ((a.layout_flags & kSolidLayoutUvs) && a.hashes.uvs != b.hashes.uvs) return false;
  if ((a.layout_flags & kSolidLayoutColors) && a.hashes.colors != b.hashes.colors) return false;
  return true;
}

// What a caller's persistent slot points at.
struct SlotEntry {
  CacheKey key;
  SolidOperand operand;
};

// Reserves a new mesh id for each conversion; a cache hit instead returns the operand with the id
// it was first converted under.
bool convert(const Geometry* g, const SolidPropertyLayout& layout, bool repair, SolidOperand& out) {
  return SolidBool_operand_to_solid(g, brim_boolean::Solid::reserve_ids(1), layout, repair, out);
}

// Triangles of g's faces; UINT64_MAX when a face has fewer than 3 corners.
uint64_t triangle_count(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  uint64_t t = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t n = g->face_offsets.data[f + 1] - g->face_offsets.data[f];
    // The sentinel lies above kSolidCacheBypass, so such an operand skips the cache and goes
    // straight to the conversion, which rejects the short face.
    if (n < 3) return UINT64_MAX;
    t += static_cast<uint64_t>(n - 2);
  }
  return t;
}

// The same sum in closed form: n - 2 triangles per face add up to corners - 2 * faces, so a box of
// 6 quads gives 24 - 12 = 12. Inconsistent counts give 0 instead of wrapping around.
uint64_t operand_size(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g), corners = Geometry_corner_count(g);
  return faces == 0 || corners < 2 * faces ? 0 : corners - 2 * faces;
}
}  // namespace

// A slot that g lacks still mixes in its name and domain with a value hash of 0. Face slots are
// skipped because they own no columns and so do not affect the solid.
uint64_t SolidBool_attribute_hash(const Geometry* g, const SolidPropertyLayout& layout) {
  uint64_t h = kAttributeHashSeed;
  for (const SolidAttributeSlot& s : layout.attributes) {
    if (s.domain == kGeometryDomainFace) continue;
    const AttributeEntry* e = SolidBool_find_attribute(g, s);
    h = SolidBool_hash_combine(h, s.name_hash);
    h = SolidBool_hash_combine(h, s.domain);
    h = SolidBool_hash_combine(h, e ? Attribute_hash(e) : 0);
  }
  return h;
}

void SolidBool_cache_evict(uint64_t triangles) {
  ConversionCache& cache = thread_cache();
  // Drops the least recently used entry until both limits allow one more. With 250000 triangles
  // held and 60000 asked for, entries go until at most 240000 remain. The test for empty ends the
  // loop even when the request alone exceeds the limit.
  while (!cache.entries.empty() &&
         (cache.entries.size() >= kSolidCacheEntries || cache.triangles + triangles > kSolidCacheTriangles)) {
    auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                   [](const CacheEntry& a, const CacheEntry& b) { return a.stamp < b.stamp; });
    cache.triangles -= oldest->triangles;
    cache.entries.erase(oldest);
  }
}

void SolidBool_cache_stats(uint64_t* entries, uint64_t* triangles) {
  const ConversionCache& cache = thread_cache();
  if (entries) *entries = cache.entries.size();
  if (triangles) *triangles = cache.triangles;
}

void SolidBool_slot_free(void** slot) {
  if (!slot) return;
  delete static_cast<SlotEntry*>(*slot);
  *slot = nullptr;
}

bool SolidBool_cached_operand(const Geometry* g, const SolidPropertyLayout& layout, void** slot, bool repair,
                              SolidOperand& out) {
  // A persistent slot holds one entry, matched by content without regard to address or size, and
  // this path leaves the thread's cache alone.
  if (slot) {
    const CacheKey key = key_of(g, layout, repair);
    auto* held = static_cast<SlotEntry*>(*slot);
    if (held && keys_match(held->key, key)) {
      out = held->operand;
      return true;
    }
    SolidOperand fresh;
    // On failure the slot keeps its earlier entry, which is still valid for its own key.
    if (!convert(g, layout, repair, fresh)) return false;
    // Allocated before the held entry is deleted, so an exception here leaves the slot pointing at
    // a live entry.
    auto* entry = new SlotEntry{key, fresh};
    delete held;
    *slot = entry;
    out = fresh;
    return true;
  }
  const uint64_t tris = triangle_count(g);
  // Tested before the key is built, so a large operand costs no hashing and pushes nothing out.
  if (tris > kSolidCacheBypass) return convert(g, layout, repair, out);
  const CacheKey key = key_of(g, layout, repair);
  ConversionCache& cache = thread_cache();
  for (CacheEntry& e : cache.entries)
    if (e.identity == g && keys_match(e.key, key)) {
      // Renewing the stamp on a hit is what makes eviction go by last use instead of by age.
      e.stamp = ++cache.uses;
      out = e.operand;
      return true;
    }
  SolidOperand fresh;
  if (!convert(g, layout, repair, fresh)) return false;
  // Room is made only after the conversion succeeded and before the entry is added, so both limits
  // hold afterwards: tris is at most 100000 here, well under the total of 300000.
  SolidBool_cache_evict(tris);
  cache.entries.push_back(CacheEntry{g, key, fresh, tris, ++cache.uses});
  cache.triangles += tris;
  out = fresh;
  return true;
}

bool SolidBool_convert_operands(const Geometry* a, const Geometry* b, const SolidPropertyLayout& layout,
                                const BooleanOptions* options, SolidOperand& out_a, SolidOperand& out_b) {
  const bool repair = options ? options->repair_open_inputs != 0 : true;
  void** slot_a = options && options->cache_a ? &options->cache_a->solid_conversion : nullptr;
  void** slot_b = options && options->cache_b ? &options->cache_b->solid_conversion : nullptr;
  const uint64_t n = operand_size(a) + operand_size(b);
  // Two distinct slots lower the threshold: 120000 triangles in all convert side by side with them
  // and serially without.
  const bool own_slots = slot_a && slot_b && slot_a != slot_b;
  // A shared slot forces the serial path, since two concurrent calls would both replace and delete
  // its one entry.
  const bool serial = n < kParallelConversionSlots || (n < kParallelConversion && !own_slots) ||
                      (slot_a && slot_a == slot_b);
  if (serial)
    return SolidBool_cached_operand(a, layout, slot_a, repair, out_a) &&
           SolidBool_cached_operand(b, layout, slot_b, repair, out_b);
  bool ok_a = false, ok_b = false;
  // Both conversions run even if one fails, unlike the serial path, which stops after a. Each
  // writes its own flag and output, and without a slot it uses the cache of whichever thread runs
  // it.
  brim_parallel::invoke([&] { ok_a = SolidBool_cached_operand(a, layout, slot_a, repair, out_a); },
                        [&] { ok_b = SolidBool_cached_operand(b, layout, slot_b, repair, out_b); });
  return ok_a && ok_b;
}

}  // namespace brim
