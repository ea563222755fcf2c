/*
 * Finds the value a property has at a given time and hands it out as a BrimUsdValue. Opinions are
 * tried from strongest to weakest; the chosen field is decoded, interpolated between two samples,
 * or built by applying array edits over a weaker base. Data too large for the value's inline bytes
 * lies in layer memory, in blocks the stage holds through value_cache and owned_buffers, or in a
 * per-thread ring whose buffers are reused. Callers therefore borrow it, and cache_mutex guards
 * both stage containers.
 */
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

enum : uint32_t {
  kFieldTimeSamples = 19,
  kFieldDefault = 20,
};

// Key spaces of the stage's value cache.
constexpr uint64_t kKeyTimeCodes = uint64_t(2) << 60;
constexpr uint64_t kKeyArrayEdit = uint64_t(5) << 60;
// Marks keys made from addresses. With the top four bits of addresses and property indices at
// zero, those four bits read 2 for time codes, 5 for array edits, 4 for resolved asset arrays and
// 8 for dictionaries, so the key spaces stay apart in one map.
constexpr uint64_t kBit62 = uint64_t(1) << 62;
constexpr uint64_t kBit63 = uint64_t(1) << 63;

// Quaternions closer than this (1 - |dot|) blend linearly: sin(theta) is too
// small to divide by.
constexpr double kSlerpLinearBelow = 1e-5;

// Longest primvar name that still gets its ":indices" companion looked up.
constexpr size_t kMaxPrimvarName = 502;

// Four growable buffers per thread for interpolated arrays, reused in turn.
struct InterpolationRing {
  // Advanced before use, so an interpolated array stays intact until the fourth array
  // interpolation after it on the same thread. Callers that need it longer must copy it.
  uint64_t counter = 0;
  uint8_t* buffers[4] = {};
  uint64_t capacity[4] = {};
  // Frees the buffers along with the ring, so a value that points into one must not outlive the
  // ring.
  ~InterpolationRing() {
    for (uint8_t* b : buffers) Heap_free(b);
  }
};

uint64_t property_index(const brimusd::Stage* stage, const BrimUsdProperty* p) {
  return uint64_t(p - stage->properties.data());
}

// A field that is present but of kind None counts as absent, which lets the search go on to weaker
// opinions.
const BrimUsdFieldValue* opinion_field(const brimusd::Stage* stage, const BrimUsdOpinion& o, uint32_t field) {
  const BrimUsdFieldValue* v = BrimUsdLayer_find_field(stage->layer(o.layer), o.record, field);
  return v && v->kind != kBrimUsdValueNone ? v : nullptr;
}

// An empty sample list counts as no samples, so the same opinion's default is still considered.
const BrimUsdFieldValue* samples_of(const brimusd::Stage* stage, const BrimUsdOpinion& o) {
  const BrimUsdFieldValue* v = opinion_field(stage, o, kFieldTimeSamples);
  return v && v->kind == kBrimUsdValueTimeSamples && v->count > 0 && v->payload.pointer ? v : nullptr;
}

// A cached block under key, or null.
void* cache_find(brimusd::Stage* stage, uint64_t key) {
  std::lock_guard<std::mutex> lock(stage->cache_mutex);
  auto it = stage->value_cache.find(key);
  return it == stage->value_cache.end() ? nullptr : it->second;
}

// Inserts block unless another thread was first: the stored block, ours
// freed in that case.
void* cache_insert_first(brimusd::Stage* stage, uint64_t key, void* block) {
  std::lock_guard<std::mutex> lock(stage->cache_mutex);
  auto [it, inserted] = stage->value_cache.emplace(key, block);
  if (!inserted) {
    Heap_free(block);
    return it->second;
  }
  stage->owned_buffers.push_back(block);
  return block;
}

// Kinds other than half and float are read as double here and in store_component, so integer kinds
// have to be rejected beforehand, as BrimUsdValue_lerp does.
double load_component(uint32_t kind, const uint8_t* data, uint64_t i) {
  switch (kind) {
    case kBrimUsdScalarHalf: {
      uint16_t h;
      std::memcpy(&h, data + 2 * i, 2);
      return double(BrimUsdCrate_half_to_float(h));
    }
    case kBrimUsdScalarF32: {
      float f;
      std::memcpy(&f, data + 4 * i, 4);
      return double(f);
    }
    default: {
      double d;
      std::memcpy(&d, data + 8 * i, 8);
      return d;
    }
  }
}

void store_component(uint32_t kind, uint8_t* data, uint64_t i, double v) {
  switch (kind) {
    case kBrimUsdScalarHalf: {
      const uint16_t h = BrimUsdCrate_float_to_half(float(v));
      std::memcpy(data + 2 * i, &h, 2);
      break;
    }
    case kBrimUsdScalarF32: {
      const float f = float(v);
      std::memcpy(data + 4 * i, &f, 4);
      break;
    }
    default: std::memcpy(data + 8 * i, &v, 8); break;
  }
}

template <class T>
void slerp_in(const double p[4], const double q[4], double u, double out[4]) {
  T d = 0;
  for (int k = 0; k < 4; ++k) d += T(p[k]) * T(q[k]);
  // A quaternion and its negation are the same rotation, so the size of the dot product gives the
  // angle of the shorter arc, and the sign goes back into wq below. For q = -p at u = 0.5 the
  // weights become 0.5 and -0.5 and the result is p; without the sign change the two would cancel
  // to zero.
  const T w = std::fabs(d);
  T wp, wq;
  // Rounding can lift w slightly above 1. The difference is then negative and the linear branch is
  // taken, so acos gets no argument above 1.
  if (T(1) - w > T(kSlerpLinearBelow)) {
    const T theta = std::acos(w);
    const T s = std::sin(theta);
    wp = std::sin(theta * (T(1) - T(u))) / s;
    wq = std::sin(theta * T(u)) / s;
  } else {
    wp = T(1) - T(u);
    wq = T(u);
  }
  if (d < 0) wq = -wq;
  for (int k = 0; k < 4; ++k) out[k] = double(wp * T(p[k]) + wq * T(q[k]));
}

}  // namespace

// Copies the inline bytes and moves pointers that refer to them. If o.data or o.aux points inside
// o's inline storage, the copy points to the same offset in its own; otherwise it shares the
// outside memory. A plain copy would leave the pointer in o, which dangles once a local o goes out
// of scope.
BrimUsdValue& BrimUsdValue::operator=(const BrimUsdValue& o) {
  if (this == &o) return *this;
  value_type = o.value_type;
  flags = o.flags;
  count = o.count;
  std::memcpy(inline_data, o.inline_data, sizeof inline_data);
  const uint8_t* begin = o.inline_data;
  const uint8_t* end = o.inline_data + sizeof o.inline_data;
  const uint8_t* d = static_cast<const uint8_t*>(o.data);
  data = d >= begin && d < end ? inline_data + (d - begin) : o.data;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(uintptr_t(o.aux));
  aux = a >= begin && a < end ? uint64_t(uintptr_t(inline_data + (a - begin))) : o.aux;
  return *this;
}

void BrimUsdQuat_slerp(const double p[4], const double q[4], double u, double out[4], int single_precision) {
  if (single_precision) slerp_in<float>(p, q, u, out);
  else slerp_in<double>(p, q, u, out);
}

// Blends two values of the same type, shape and count into out. Returns 0 for whatever cannot be
// blended, such as integers, tokens, blocked values or arrays of different length, and
// BrimUsdStage_sample_time then holds the earlier sample.
int BrimUsdValue_lerp(const BrimUsdValue* a, const BrimUsdValue* b, double u, BrimUsdValue* out) {
  if (a->value_type != b->value_type) return 0;
  if ((a->flags | b->flags) & kBrimUsdValueFlagBlocked) return 0;
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(a->value_type);
  const uint32_t kind = row.scalar_kind;
  if (kind != kBrimUsdScalarHalf && kind != kBrimUsdScalarF32 && kind != kBrimUsdScalarF64) return 0;
  if (a->count != b->count) return 0;
  const bool array = (a->flags & kBrimUsdValueFlagArray) != 0;
  if (array != ((b->flags & kBrimUsdValueFlagArray) != 0)) return 0;
  if (!a->data || !b->data || row.element_bytes == 0) return 0;
  const uint64_t elem = row.element_bytes;
  uint8_t* storage;
  if (!array) {
    if (a->count != 1 || elem > sizeof out->inline_data) return 0;
    storage = out->inline_data;
  } else {
    // Tested before multiplying, so that neither the product nor the added 16 can wrap around.
    if (a->count > (UINT64_MAX - 16) / elem) return 0;
    // The extra 16 bytes also keep the request above zero, so an empty array still gets a non-null
    // buffer.
    const uint64_t need = a->count * elem + 16;
    InterpolationRing* ring = OsThreadObject<InterpolationRing>::get();
    const uint32_t slot = uint32_t(++ring->counter % 4);
    if (ring->capacity[slot] < need) {
      // The ring's pointer and capacity change only once the new buffer is in hand; on failure the
      // slot keeps its old entries.
      void* grown = need <= SIZE_MAX ? Heap_realloc(ring->buffers[slot], size_t(need)) : nullptr;
      if (!grown) return 0;
      ring->buffers[slot] = static_cast<uint8_t*>(grown);
      ring->capacity[slot] = need;
    }
    storage = ring->buffers[slot];
  }
  const uint8_t* pa = static_cast<const uint8_t*>(a->data);
  const uint8_t* pb = static_cast<const uint8_t*>(b->data);
  const uint32_t id = a->value_type;
  if (id == kBrimUsdTypeQuatd || id == kBrimUsdTypeQuatf || id == kBrimUsdTypeQuath) {
    // Each element on its own: a scalar output may be a's own buffer.
    for (uint64_t e = 0; e < a->count; ++e) {
      double p[4], q[4], r[4];
      for (int k = 0; k < 4; ++k) {
        p[k] = load_component(kind, pa, 4 * e + k);
        q[k] = load_component(kind, pb, 4 * e + k);
      }
      // Half and float quaternions are blended in float arithmetic, and only the double type uses
      // double.
      BrimUsdQuat_slerp(p, q, u, r, id != kBrimUsdTypeQuatd);
      for (int k = 0; k < 4; ++k) store_component(kind, storage, 4 * e + k, r[k]);
    }
  } else {
    // Other types, matrices included, are blended number by number: 2 and 6 at u = 0.25 give 2 + 4
    // * 0.25 = 3.
    const uint64_t n = a->count * row.components;
    for (uint64_t i = 0; i < n; ++i) {
      const double x = load_component(kind, pa, i);
      const double y = load_component(kind, pb, i);
      store_component(kind, storage, i, x + (y - x) * u);
    }
  }
  // Read before the header of out is written, since out may be the same object as a.
  const uint64_t count = a->count;
  out->value_type = id;
  out->flags = (array ? kBrimUsdValueFlagArray : 0) | kBrimUsdValueFlagSampled | kBrimUsdValueFlagInterpolated;
  out->count = count;
  out->data = storage;
  out->aux = 0;
  return 1;
}

// Decodes the entries once and caches the array by its payload, so repeated calls return the same
// pointer. An empty dictionary gives null, just like a failure, and callers have to tell them
// apart by value->count. The mutex is not held while entries are decoded, because a nested
// dictionary comes back here and locks it again.
const BrimUsdDictValue* BrimUsdStage_decode_dictionary(brimusd::Stage* stage, uint32_t layer,
                                                       const BrimUsdFieldValue* value) {
  if (!value || value->kind != kBrimUsdValueDictionary || value->count == 0 || !value->payload.pointer) return nullptr;
  const uint64_t key = (value->payload.bits | kBit63) & ~kBit62;
  if (void* hit = cache_find(stage, key)) return static_cast<const BrimUsdDictValue*>(hit);
  const BrimUsdDictEntry* entries = static_cast<const BrimUsdDictEntry*>(value->payload.pointer);
  void* block = Heap_alloc_array(value->count, sizeof(BrimUsdDictValue));
  if (!block) return nullptr;
  BrimUsdDictValue* out = static_cast<BrimUsdDictValue*>(block);
  for (uint32_t i = 0; i < value->count; ++i) {
    // The heap block is raw memory, so each entry is constructed in place before it is assigned
    // to.
    new (&out[i]) BrimUsdDictValue();
    out[i].key = entries[i].key;
    BrimUsdValue decoded;
    // The assignment moves inline pointers into the cached entry, which decoded itself would not
    // outlive. An entry that cannot be decoded keeps its key and a default value.
    if (BrimUsdStage_decode_field(stage, layer, &entries[i].value, &decoded)) out[i].value = decoded;
  }
  return static_cast<const BrimUsdDictValue*>(cache_insert_first(stage, key, block));
}

int BrimUsdStage_decode_field(brimusd::Stage* stage, uint32_t layer_index, const BrimUsdFieldValue* value,
                              BrimUsdValue* out) {
  if (!value || !out) return 0;
  // Starts as a single inline value; the cases below override what differs. On a return of 0, out
  // may be partly written and must not be used.
  out->value_type = value->value_type;
  out->flags = 0;
  out->count = 1;
  out->data = out->inline_data;
  out->aux = 0;
  BrimUsdLayer* layer = stage->layer(layer_index);
  switch (value->kind) {
    case kBrimUsdValueBlock:
      // A block counts as a successful decode, so the search stops here and weaker opinions do not
      // show through.
      out->flags = kBrimUsdValueFlagBlocked | (value->array_flag ? kBrimUsdValueFlagArray : 0);
      out->count = 0;
      out->data = nullptr;
      return 1;
    case kBrimUsdValueInline: {
      std::memset(out->inline_data, 0, 16);
      uint64_t bits = value->payload.bits;
      // Any nonzero payload becomes 1, so later readers of the bool find just 0 or 1.
      if (value->value_type == kBrimUsdTypeBool) bits = bits != 0 ? 1 : 0;
      if (value->value_type == kBrimUsdTypeAssetPath) {
        // Holds two ids side by side: the resolved one at offset 0, where data points, and the
        // authored one at offset 4, where aux points.
        const uint32_t authored = uint32_t(bits);
        const uint32_t resolved = BrimUsdStage_resolve_asset_path(stage, layer_index, authored);
        std::memcpy(out->inline_data, &resolved, 4);
        std::memcpy(out->inline_data + 4, &authored, 4);
        out->aux = uint64_t(uintptr_t(out->inline_data + 4));
        return 1;
      }
      std::memcpy(out->inline_data, &bits, 8);
      return 1;
    }
    case kBrimUsdValueArenaScalar: {
      const uint32_t bytes = BrimUsdCrate_value_type(value->value_type).element_bytes;
      // The size test keeps an unknown type or one larger than the inline storage from being
      // copied.
      if (!value->payload.pointer || bytes == 0 || bytes > sizeof out->inline_data) return 0;
      std::memcpy(out->inline_data, value->payload.pointer, bytes);
      return 1;
    }
    case kBrimUsdValueArray:
    case kBrimUsdValueCrateArray: {
      BrimUsdArrayView view;
      if (!layer || !BrimUsdLayer_array_view(layer, value, &view)) return 0;
      out->value_type = view.value_type;
      out->flags = kBrimUsdValueFlagArray | (view.misaligned ? kBrimUsdValueFlagUnaligned : 0);
      out->count = view.count;
      out->data = view.data;
      if (view.value_type == kBrimUsdTypeAssetPath && view.count > 0 && view.data) {
        // Keyed by the address of the authored ids, so a path array is resolved once and later
        // reads share the block.
        const uint64_t key = uint64_t(uintptr_t(view.data)) ^ kBit62;
        void* resolved = cache_find(stage, key);
        if (!resolved) {
          void* block = Heap_alloc_array(view.count, sizeof(uint32_t));
          if (!block) return 0;
          uint32_t* ids = static_cast<uint32_t*>(block);
          const uint8_t* authored = static_cast<const uint8_t*>(view.data);
          for (uint64_t i = 0; i < view.count; ++i) {
            uint32_t a;
            std::memcpy(&a, authored + 4 * i, 4);
            ids[i] = BrimUsdStage_resolve_asset_path(stage, layer_index, a);
          }
          resolved = cache_insert_first(stage, key, block);
        }
        out->data = resolved;
        // The authored ids stay reachable in layer memory, parallel to the resolved ones in data.
        out->aux = uint64_t(uintptr_t(view.data));
      }
      return 1;
    }
    case kBrimUsdValueDictionary:
      out->value_type = kBrimUsdTypeDictionary;
      out->count = value->count;
      out->data = BrimUsdStage_decode_dictionary(stage, layer_index, value);
      // Null data is an error only when there are entries; an empty dictionary decodes
      // successfully.
      if (value->count > 0 && !out->data) return 0;
      return 1;
    default: return 0;
  }
}

// Here x is in the layer's own time, already mapped by the caller, and the samples must be sorted
// by rising time. Times before the first or after the last sample take that end sample, without
// extrapolation.
int BrimUsdStage_sample_time(brimusd::Stage* stage, uint32_t layer, const BrimUsdFieldValue* samples_value,
                             double x, BrimUsdValue* out) {
  if (!samples_value || samples_value->kind != kBrimUsdValueTimeSamples || samples_value->count == 0 ||
      !samples_value->payload.pointer)
    return 0;
  const BrimUsdTimeSample* s = static_cast<const BrimUsdTimeSample*>(samples_value->payload.pointer);
  const uint32_t n = samples_value->count;
  uint32_t lo = 0, hi = 0;
  bool single = true;
  if (x <= s[0].time) {
    lo = 0;
  } else if (x >= s[n - 1].time) {
    lo = n - 1;
  } else {
    lo = 0;
    hi = n - 1;
    // Keeps s[lo].time <= x < s[hi].time. For times 0, 10, 20, 30 and x = 12, lo moves to 1 and
    // then hi to 2, which gives u = (12 - 10) / 10 = 0.2 below.
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (x < s[mid].time) hi = mid;
      else lo = mid;
    }
    // An exact hit is decoded directly, which spares the second decode and the blend.
    single = s[lo].time == x;
  }
  if (single) {
    if (!BrimUsdStage_decode_field(stage, layer, &s[lo].value, out)) return 0;
    out->flags |= kBrimUsdValueFlagSampled;
    return 1;
  }
  BrimUsdValue a, b;
  if (!BrimUsdStage_decode_field(stage, layer, &s[lo].value, &a)) return 0;
  // A later sample that cannot be decoded fails the whole call, and BrimUsdStage_resolve_value
  // goes on to the default.
  if (!BrimUsdStage_decode_field(stage, layer, &s[hi].value, &b)) return 0;
  const double u = (x - s[lo].time) / (s[hi].time - s[lo].time);
  if (BrimUsdValue_lerp(&a, &b, u, out)) return 1;
  // Not interpolated: the earlier sample holds until the next one.
  *out = a;
  out->flags |= kBrimUsdValueFlagSampled;
  return 1;
}

// Builds the array that results from edit lists stacked over a weaker plain default, starting at
// the given opinion. The result is cached per property and opinion is not part of the key, so
// callers must pass the same one each time. Time samples of the weaker opinions are not
// considered.
int BrimUsdStage_resolve_array_edits(brimusd::Stage* stage, const BrimUsdProperty* property, uint32_t opinion,
                                     BrimUsdValue* out) {
  const uint64_t key = property_index(stage, property) | kKeyArrayEdit;
  // A cached block starts with two 32-bit numbers, the value type and the element count, and the
  // elements follow at byte 8.
  const auto hand_out = [out](const void* block) {
    uint32_t header[2];
    std::memcpy(header, block, 8);
    out->value_type = header[0];
    out->flags = kBrimUsdValueFlagArray;
    out->count = header[1];
    out->data = static_cast<const uint8_t*>(block) + 8;
    out->aux = 0;
    return 1;
  };
  if (const void* hit = cache_find(stage, key)) return hand_out(hit);
  std::vector<const BrimUsdArrayEditList*> lists;  // strongest first
  uint32_t type = 0;
  const BrimUsdFieldValue* base = nullptr;
  uint32_t base_layer = 0;
  for (uint32_t k = opinion; k < property->opinion_count; ++k) {
    const BrimUsdOpinion& o = stage->property_opinions[property->first_opinion + k];
    const BrimUsdFieldValue* v = opinion_field(stage, o, kFieldDefault);
    if (!v) continue;
    if (v->kind == kBrimUsdValueArrayEdits) {
      if (v->payload.pointer) lists.push_back(static_cast<const BrimUsdArrayEditList*>(v->payload.pointer));
      type = v->value_type;
      continue;
    }
    // The first default that is not an edit list ends the search, whether or not it proves usable
    // as a base. Without a usable base the edits start from an empty array.
    base = v;
    base_layer = o.layer;
    break;
  }
  const uint32_t elem = BrimUsdCrate_value_type(type).element_bytes;
  // Catches types with no element size, which would also divide by zero when the elements are
  // counted.
  if (elem == 0) return 0;
  std::vector<uint8_t> bytes;
  BrimUsdArrayView view;
  BrimUsdLayer* layer = base ? stage->layer(base_layer) : nullptr;
  // A base of another element size cannot be edited as this type: no base.
  if (layer && BrimUsdLayer_array_view(layer, base, &view) && view.data &&
      BrimUsdCrate_value_type(view.value_type).element_bytes == elem) {
    try {
      bytes.resize(size_t(view.count) * elem);
    } catch (const std::bad_alloc&) {
      // A count too large for memory becomes an ordinary failure instead of an exception that
      // leaves the function.
      return 0;
    }
    std::memcpy(bytes.data(), view.data, bytes.size());
  }
  // The lists were gathered strongest first, so this runs backwards: weaker edits come first and
  // stronger ones work on their result.
  for (size_t i = lists.size(); i-- > 0;) {
    if (!BrimUsdArrayEdit_apply(lists[i], elem, &bytes)) return 0;
  }
  const uint64_t count = bytes.size() / elem;
  // The header has just 32 bits for the count.
  if (count > UINT32_MAX) return 0;
  uint8_t* block = static_cast<uint8_t*>(Heap_alloc(8 + bytes.size()));
  if (!block) return 0;
  const uint32_t header[2] = {type, uint32_t(count)};
  std::memcpy(block, header, 8);
  if (!bytes.empty()) std::memcpy(block + 8, bytes.data(), bytes.size());
  {
    // A racing result for the same key is replaced; both stay owned.
    std::lock_guard<std::mutex> lock(stage->cache_mutex);
    // Another thread may already have handed out the earlier block, so it is not freed here.
    stage->value_cache[key] = block;
    stage->owned_buffers.push_back(block);
  }
  return hand_out(block);
}

// Returns 1 for the first opinion that yields a value, and that value may be a block, so callers
// must test the flag. With flags at 0 an opinion's samples come before its default; otherwise
// samples are skipped. A stronger default still wins over weaker samples, because each opinion is
// finished before the next one.
int BrimUsdStage_resolve_value(brimusd::Stage* stage, const BrimUsdProperty* property, double t, int flags,
                               BrimUsdValue* out) {
  if (!property || !out) return 0;
  for (uint32_t k = 0; k < property->opinion_count; ++k) {
    const BrimUsdOpinion& o = stage->property_opinions[property->first_opinion + k];
    if (flags == 0) {
      if (const BrimUsdFieldValue* samples = samples_of(stage, o)) {
        // Maps stage time to layer time: with offset 10 and scale 2, t = 30 reads the sample at
        // 10. A zero scale cannot be divided by, so t is used as it is.
        const double x = o.scale != 0 ? (t - o.offset) / o.scale : t;
        if (BrimUsdStage_sample_time(stage, o.layer, samples, x, out)) return 1;
      }
    }
    const BrimUsdFieldValue* v = opinion_field(stage, o, kFieldDefault);
    if (!v) continue;
    if (v->kind == kBrimUsdValueArrayEdits) return BrimUsdStage_resolve_array_edits(stage, property, k, out);
    if (BrimUsdStage_decode_field(stage, o.layer, v, out)) {
      // An empty array or dictionary may decode with null data; pointing it at the inline bytes
      // lets callers take null as blocked.
      if (!(out->flags & kBrimUsdValueFlagBlocked) && !out->data) out->data = out->inline_data;
      return 1;
    }
  }
  return 0;
}

int BrimUsdStage_read_attribute(brimusd::Stage* stage, int32_t prim, uint32_t name, double time, int flags,
                                BrimUsdValue* out) {
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, name);
  if (!p || !(p->flags & kBrimUsdPropAttribute)) return 0;
  return BrimUsdStage_resolve_value(stage, p, time, flags, out);
}

// The strongest opinion that has the field decides. If its value cannot be decoded the result is
// 0, with no fallback to weaker ones as in BrimUsdStage_resolve_value.
int BrimUsdStage_read_property_field(brimusd::Stage* stage, int32_t prim, uint32_t name, uint32_t field_id,
                                     BrimUsdValue* out) {
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, name);
  if (!p) return 0;
  for (uint32_t k = 0; k < p->opinion_count; ++k) {
    const BrimUsdOpinion& o = stage->property_opinions[p->first_opinion + k];
    if (const BrimUsdFieldValue* v = opinion_field(stage, o, field_id))
      return BrimUsdStage_decode_field(stage, o.layer, v, out);
  }
  return 0;
}

// Gives the sample times of the strongest opinion that has samples. The array belongs to the
// stage, and out is not written when 0 is returned.
uint32_t BrimUsdStage_time_samples(brimusd::Stage* stage, int32_t prim, uint32_t name, const double** out) {
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, name);
  if (!p) return 0;
  for (uint32_t k = 0; k < p->opinion_count; ++k) {
    const BrimUsdOpinion& o = stage->property_opinions[p->first_opinion + k];
    const BrimUsdFieldValue* samples = samples_of(stage, o);
    if (!samples) continue;
    const uint64_t key = property_index(stage, p) | kKeyTimeCodes;
    // Held while the array is built, so one thread fills it and the others find it finished.
    std::lock_guard<std::mutex> lock(stage->cache_mutex);
    auto it = stage->value_cache.find(key);
    if (it == stage->value_cache.end()) {
      double* times = static_cast<double*>(Heap_alloc_array(samples->count, sizeof(double)));
      if (!times) return 0;
      const BrimUsdTimeSample* s = static_cast<const BrimUsdTimeSample*>(samples->payload.pointer);
      // The reverse of the mapping in BrimUsdStage_resolve_value: layer time 10 with scale 2 and
      // offset 10 becomes stage time 30.
      for (uint32_t i = 0; i < samples->count; ++i) times[i] = s[i].time * o.scale + o.offset;
      it = stage->value_cache.emplace(key, times).first;
      stage->owned_buffers.push_back(times);
    }
    if (out) *out = static_cast<const double*>(it->second);
    return samples->count;
  }
  return 0;
}

// Reads a primvar together with its optional index array. Missing indices are no failure: the call
// still returns 1, with indices at its default value.
int BrimUsdStage_read_primvar(brimusd::Stage* stage, int32_t prim, uint32_t name, double time, int flags,
                              BrimUsdPrimvar* out) {
  if (!out) return 0;
  out->value = BrimUsdValue();
  out->indices = BrimUsdValue();
  out->interpolation = 0;
  out->element_size = 1;
  out->type_name = 0;
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, name);
  if (!p || !BrimUsdStage_resolve_value(stage, p, time, flags, &out->value)) return 0;
  // Needed for time samples, which BrimUsdStage_resolve_value returns without replacing null data.
  if (!(out->value.flags & kBrimUsdValueFlagBlocked) && !out->value.data) out->value.data = out->value.inline_data;
  uint32_t element_size = 1;
  BrimUsdStage_property_interpolation(stage, *p, &out->interpolation, &element_size);
  out->element_size = int32_t(element_size);
  out->type_name = p->type_name;
  uint32_t length = 0;
  const char* text = BrimUsdTokens_text(&stage->tables->tokens, name, &length);
  if (length <= kMaxPrimvarName) {
    static constexpr char kIndices[] = ":indices";
    // At most 502 + 9 = 511 bytes. The text gets no terminator, because its length is passed
    // along: the 11 characters of primvars:st give a name of 19.
    char indices[kMaxPrimvarName + sizeof kIndices];
    std::memcpy(indices, text, length);
    std::memcpy(indices + length, kIndices, sizeof kIndices - 1);
    // Looked up among the prim's own names: many threads reading primvars
    // of one name would otherwise queue on one shard of the token table.
    const BrimUsdProperty* q =
        BrimUsdStage_lookup_property_text(stage, prim, indices, uint32_t(length + sizeof kIndices - 1));
    if (q && BrimUsdStage_resolve_value(stage, q, time, flags, &out->indices)) {
      // Blocked indices are treated like absent ones, so callers need no separate test for them.
      if (out->indices.flags & kBrimUsdValueFlagBlocked) out->indices = BrimUsdValue();
    } else {
      // A failed resolve may have written part of indices, so it is put back to the default.
      out->indices = BrimUsdValue();
    }
  }
  return 1;
}

}  // namespace brim
