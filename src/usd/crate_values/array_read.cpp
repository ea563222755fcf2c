/*
 * Gives callers a view of an array field, whether it already sits in memory or has to be read from
 * the crate bytes. Uncompressed numbers are viewed in place; compressed arrays and id arrays are
 * decoded into a heap buffer and cached under their rep. The cache is split into stripes, each a
 * hash table with its own mutex. The lock is not held during decoding, so two threads may decode
 * the same array and the later one drops its copy.
 */
#include <cstring>

#include "runtime/heap/heap.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"

namespace brim {

namespace {

constexpr uint32_t kVersionNoSkippedField = 0x500;
constexpr uint32_t kVersionWideCount = 0x700;
constexpr uint32_t kFirstStripeSlots = 8;
// Neither LZ4 nor the integer coding packs more than this many values into
// one byte, so a compressed count beyond it cannot be real.
constexpr uint64_t kMaxValuesPerByte = 1024;

// mask must be a power of two minus one, as the slot is taken from the low bits of the product's
// upper half.
inline uint32_t slot_of(uint64_t rep, uint32_t mask) { return uint32_t((rep * 0xBF58476D1CE4E5B9ull) >> 32) & mask; }

// Linear probing that ends at an empty slot, marked by rep 0. stripe_insert keeps at least half
// the slots free, so the loop terminates. The pointer is good only under the lock, since growth
// frees the slots.
BrimUsdCachedArray* stripe_find(BrimUsdArrayStripe* stripe, uint64_t rep) {
  if (!stripe->capacity) return nullptr;
  const uint32_t mask = stripe->capacity - 1;
  for (uint32_t s = slot_of(rep, mask);; s = (s + 1) & mask) {
    if (stripe->slots[s].rep == rep) return &stripe->slots[s];
    if (stripe->slots[s].rep == 0) return nullptr;
  }
}

// Adds an entry known to be absent; false when the slots cannot grow.
bool stripe_insert(BrimUsdArrayStripe* stripe, const BrimUsdCachedArray& entry) {
  // At most half the slots are used: capacity 8 takes four entries, and the fifth doubles it to
  // 16.
  if (2 * (uint64_t(stripe->count) + 1) > stripe->capacity) {
    const uint32_t capacity = stripe->capacity ? 2 * stripe->capacity : kFirstStripeSlots;
    auto* slots = static_cast<BrimUsdCachedArray*>(Heap_calloc_array(capacity, sizeof(BrimUsdCachedArray)));
    if (!slots) return false;
    for (uint32_t i = 0; i < stripe->capacity; ++i) {
      if (!stripe->slots[i].rep) continue;
      uint32_t s = slot_of(stripe->slots[i].rep, capacity - 1);
      while (slots[s].rep) s = (s + 1) & (capacity - 1);
      slots[s] = stripe->slots[i];
    }
    Heap_free(stripe->slots);
    stripe->slots = slots;
    stripe->capacity = capacity;
  }
  const uint32_t mask = stripe->capacity - 1;
  uint32_t s = slot_of(entry.rep, mask);
  while (stripe->slots[s].rep) s = (s + 1) & mask;
  stripe->slots[s] = entry;
  ++stripe->count;
  return true;
}

// Decodes a compressed or id array of count elements from bytes[c, size)
// into a fresh runtime-heap buffer; null on any failure.
void* decode_array(const BrimUsdLayer* layer, uint64_t rep, uint64_t c, uint64_t count) {
  const uint32_t type = BrimUsdRep_type(rep);
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(type);
  const uint64_t elem = row.element_bytes;
  const uint8_t* bytes = layer->crate_bytes;
  const uint64_t left = layer->crate_size - c;
  // Bounds count before it is multiplied; elem must not be zero, which the caller has checked.
  if (count > kBrimUsdMaxArrayBytes / elem) return nullptr;
  const uint64_t n = count * (row.components ? row.components : 1);
  const bool ids = row.scalar_kind == kBrimUsdScalarToken;
  if (BrimUsdRep_is_compressed(rep)) {
    if (row.scalar_kind < kBrimUsdScalarI32 || row.scalar_kind > kBrimUsdScalarF64) return nullptr;
    if (n / kMaxValuesPerByte > left) return nullptr;
  } else if (ids && count > left / 4) {
    return nullptr;
  }
  HeapScope scope;
  // An empty array still gets one element of storage, because null means failure to the caller.
  void* out = scope.alloc(count ? count * elem : elem);
  if (!out) return nullptr;
  bool ok = false;
  if (ids) {
    // Stored numbers are positions in a layer map, and the output takes the mapped value; an index
    // past the map fails the whole array.
    const bool tokens = type == kBrimUsdTypeToken || type == kBrimUsdTypeAssetPath;
    const std::vector<uint32_t>& map = tokens ? layer->crate_token_map : layer->crate_string_map;
    auto* ids_out = static_cast<uint32_t*>(out);
    ok = true;
    for (uint64_t i = 0; i < count && ok; ++i) {
      uint32_t index;
      std::memcpy(&index, bytes + c + 4 * i, 4);
      ok = index < map.size();
      if (ok) ids_out[i] = map[index];
    }
  } else {
    const uint8_t* end = bytes + layer->crate_size;
    switch (row.scalar_kind) {
      case kBrimUsdScalarI32:
      case kBrimUsdScalarU32:
      case kBrimUsdScalarI64:
      case kBrimUsdScalarU64: {
        uint64_t s;
        // A break before the decode leaves ok false. left is tested first so that left - 8 cannot
        // wrap.
        if (left < 8) break;
        std::memcpy(&s, bytes + c, 8);
        if (s > left - 8) break;
        ok = row.scalar_kind <= kBrimUsdScalarU32
                 ? BrimUsdCrate_decompress_ints32(bytes + c + 8, s, n, static_cast<int32_t*>(out), nullptr, 0)
                 : BrimUsdCrate_decompress_ints64(bytes + c + 8, s, n, static_cast<int64_t*>(out), nullptr, 0);
        break;
      }
      case kBrimUsdScalarHalf: ok = BrimUsdCrate_decode_halfs(bytes + c, end, n, static_cast<uint16_t*>(out)); break;
      case kBrimUsdScalarF32: ok = BrimUsdCrate_decode_floats(bytes + c, end, n, static_cast<float*>(out)); break;
      default: ok = BrimUsdCrate_decode_doubles(bytes + c, end, n, static_cast<double*>(out)); break;
    }
  }
  if (!ok) return nullptr;
  scope.keep(out);
  return out;
}

}  // namespace

bool BrimUsdLayer_read_crate_array(BrimUsdLayer* layer, const BrimUsdFieldValue* value, BrimUsdArrayView* view) {
  if (!layer || !value || !view || value->kind != kBrimUsdValueCrateArray) return false;
  const uint64_t rep = value->payload.bits;
  const uint32_t type = BrimUsdRep_type(rep);
  *view = BrimUsdArrayView{nullptr, 0, uint8_t(type), 0};
  const uint64_t at = BrimUsdRep_payload(rep);
  // A payload of 0 is an empty array: true, with null data and a count of 0.
  if (at == 0) return true;
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(type);
  const uint64_t size = layer->crate_size;
  if (row.element_bytes == 0 || at >= size || !layer->crate_bytes) return false;

  uint64_t c = at;
  if (layer->crate_version < kVersionNoSkippedField) {
    if (size - c < 4) return false;
    c += 4;
  }
  // Zeroed first because older files fill only the low four bytes.
  uint64_t count = 0;
  const uint64_t count_bytes = layer->crate_version < kVersionWideCount ? 4 : 8;
  if (size - c < count_bytes) return false;
  std::memcpy(&count, layer->crate_bytes + c, count_bytes);  // little-endian
  c += count_bytes;

  const bool ids = row.scalar_kind == kBrimUsdScalarToken;
  if (!BrimUsdRep_is_compressed(rep) && !ids) {
    // Compared with the bytes left by division: count * size may wrap.
    if (count > (size - c) / row.element_bytes) return false;
    // Alignment is judged by one component: a 12-byte element of three needs an address divisible
    // by 4, not 12.
    const uint64_t scalar = row.element_bytes / (row.components ? row.components : 1);
    view->data = layer->crate_bytes + c;
    view->count = count;
    view->misaligned = reinterpret_cast<uintptr_t>(view->data) % scalar != 0;
    return true;
  }

  BrimUsdArrayStripe& stripe = layer->stripes[BrimUsdLayer_stripe_of(rep)];
  {
    // The lock ends with this block, so a slow decode does not hold up other arrays in the stripe.
    std::lock_guard<std::mutex> lock(stripe.mutex);
    if (const BrimUsdCachedArray* hit = stripe_find(&stripe, rep)) {
      view->data = hit->data;
      view->count = hit->count;
      return true;
    }
  }
  void* data = decode_array(layer, rep, c, count);
  if (!data) return false;
  std::lock_guard<std::mutex> lock(stripe.mutex);
  // The second lookup is needed because stripe_insert expects an absent key and the lock was
  // released in between.
  if (const BrimUsdCachedArray* hit = stripe_find(&stripe, rep)) {
    Heap_free(data);  // another thread's copy came first
    view->data = hit->data;
    view->count = hit->count;
    return true;
  }
  // On success the stripe holds the buffer; if it cannot grow, the buffer is freed and the read
  // fails.
  if (!stripe_insert(&stripe, BrimUsdCachedArray{rep, data, count})) {
    Heap_free(data);
    return false;
  }
  view->data = data;
  view->count = count;
  return true;
}

// In-memory arrays are viewed directly and do not need a layer; a kind other than the two fails
// and leaves view unchanged.
bool BrimUsdLayer_array_view(BrimUsdLayer* layer, const BrimUsdFieldValue* value, BrimUsdArrayView* view) {
  if (!value || !view) return false;
  if (value->kind == kBrimUsdValueArray) {
    *view = BrimUsdArrayView{value->payload.pointer, value->count, value->value_type, 0};
    return true;
  }
  if (value->kind == kBrimUsdValueCrateArray) return BrimUsdLayer_read_crate_array(layer, value, view);
  return false;
}

}  // namespace brim
