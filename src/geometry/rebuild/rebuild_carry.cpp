// Carrying values through a rebuild's maps: one gather per element size,
// the weighted sums, and the named attributes built into a fresh table.
#include <cstring>
#include <type_traits>
#include <utility>

#include "geometry/rebuild/rebuild_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Builds new element values from old ones by following a RebuildMap, which gives each new element
// one old index, a run of old indices with or without weights, or a stencil. Rebuild_carry picks
// the loop by the map's rule, and the parallel loops write only the slots of their own range, so
// they need no locking. The int, vector and table entry points fill fresh storage and hand it to
// the output at the very end, so a failure leaves the output as it was. Rebuild_map_fits has to
// pass before a carry, because the loops index the per-element map arrays without checking their
// lengths.
constexpr uint64_t kGrain = 8192;

// `size` is a compile-time constant for the usual element sizes, so the
// copy of one element becomes a plain load and store.
template <class Size>
void Gather_sized(const uint8_t* in, uint64_t old_count, const int32_t* map, uint64_t n, Size size, uint8_t* out) {
  Parallel_for_from(kRebuildSerialBelow, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      // The unsigned cast folds the test for negative entries into the range test: -1 becomes
      // 4294967295, fails s < old_count and takes the zero branch.
      const uint32_t s = static_cast<uint32_t>(map[k]);
      if (s < old_count)
        std::memcpy(out + k * size, in + uint64_t{s} * size, size);
      else
        std::memset(out + k * size, 0, size);
    }
  });
}

// Carries the element size in its type. It converts to N implicitly, so k * size and the memcpy
// length in Gather_sized are constants.
template <uint64_t N>
using Bytes = std::integral_constant<uint64_t, N>;

void Gather_bytes(const uint8_t* in, uint64_t old_count, const int32_t* map, uint64_t n, uint64_t size,
                  uint8_t* out) {
  switch (size) {
    case 1: return Gather_sized(in, old_count, map, n, Bytes<1>{}, out);
    case 4: return Gather_sized(in, old_count, map, n, Bytes<4>{}, out);
    case 8: return Gather_sized(in, old_count, map, n, Bytes<8>{}, out);
    case 12: return Gather_sized(in, old_count, map, n, Bytes<12>{}, out);
    case 16: return Gather_sized(in, old_count, map, n, Bytes<16>{}, out);
    // Other sizes go through the same loop with a run-time size, so the result does not depend on
    // which case is taken.
    default: return Gather_sized(in, old_count, map, n, size, out);
  }
}

// The run of new element k, clipped to the stored pairs.
inline void Run_of(const RebuildMap& m, uint64_t k, uint64_t* lo, uint64_t* hi) {
  // A weighted run needs a source and a weight for each pair, so the shorter array is the limit. A
  // mean run is limited by its sources alone.
  uint64_t total = m.weight_sources.count;
  if (m.rule == RebuildRule::kWeighted && m.weights.count < total) total = m.weights.count;
  uint64_t a = static_cast<uint32_t>(m.weight_offsets.data[k]);
  // With run_lengths the runs may leave gaps or overlap; without them the run ends where the next
  // one starts, which is why n + 1 offsets are needed.
  uint64_t b = m.run_lengths.count ? a + static_cast<uint32_t>(m.run_lengths.data[k])
                                   : static_cast<uint32_t>(m.weight_offsets.data[k + 1]);
  // The end is clipped first and the start then clipped to it, so a <= b <= total holds for
  // whatever offsets are stored. With 10 pairs, offset 8 and length 5 give 8..10, and offset 12
  // gives the empty run 10..10.
  if (b > total) b = total;
  if (a > b) a = b;
  *lo = a;
  *hi = b;
}

// Float elements of `width` floats: the weighted sum of each run. The sum
// starts from the first product, so a single source of weight 1 copies its
// value exactly, the sign of a zero included, and two sources give the
// plain w0 a + w1 b.
// The width is a compile-time value so that the component loop unrolls.
template <uint32_t width>
void Weighted_floats_of(const float* in, uint64_t old_count, const RebuildMap& m, uint64_t n, float* out) {
  const uint32_t* src = reinterpret_cast<const uint32_t*>(m.weight_sources.data);
  const float* w = m.weights.data;
  Parallel_for_from(kRebuildSerialBelow, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      // Stays zero, and is written as such, when the run is empty or all its sources are out of
      // range.
      float acc[4] = {0, 0, 0, 0};
      bool first = true;
      uint64_t a, b;
      Run_of(m, k, &a, &b);
      for (uint64_t j = a; j < b; ++j) {
        // A skipped source takes its weight with it; the rest is not scaled up. Weights 0.25 and
        // 0.75 with the first source out of range give 0.75 b.
        if (src[j] >= old_count) continue;
        const float* v = in + uint64_t{src[j]} * width;
        for (uint32_t c = 0; c < width; ++c) acc[c] = first ? w[j] * v[c] : acc[c] + w[j] * v[c];
        first = false;
      }
      for (uint32_t c = 0; c < width; ++c) out[k * width + c] = acc[c];
    }
  });
}

// Float elements under the mean rule. The sum starts from the first value,
// so a run of one copies it and a run of two is the plain midpoint.
template <uint32_t width>
void Mean_floats_of(const float* in, uint64_t old_count, const RebuildMap& m, uint64_t n, float* out) {
  const uint32_t* src = reinterpret_cast<const uint32_t*>(m.weight_sources.data);
  Parallel_for_from(kRebuildSerialBelow, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      float acc[4] = {0, 0, 0, 0};
      uint64_t a, b;
      Run_of(m, k, &a, &b);
      bool first = true;
      for (uint64_t j = a; j < b; ++j) {
        if (src[j] >= old_count) continue;
        const float* v = in + uint64_t{src[j]} * width;
        for (uint32_t c = 0; c < width; ++c) acc[c] = first ? v[c] : acc[c] + v[c];
        first = false;
      }
      // The divisor is the length of the clipped run, skipped sources included: four sources with
      // one out of range give the sum of three values divided by 4.
      const float len = static_cast<float>(b - a);
      // The test on b > a keeps an empty run from dividing by zero; its element becomes 0.
      for (uint32_t c = 0; c < width; ++c) out[k * width + c] = b > a ? acc[c] / len : 0.0f;
    }
  });
}

// Turns the run-time width into a template argument. Width 0 must not get here, since the default
// case would treat it as four floats; Rebuild_carry sends such types to Weighted_first.
void Weighted_floats(const float* in, uint64_t old_count, const RebuildMap& m, uint64_t n, uint32_t width,
                     float* out) {
  switch (width) {
    case 1: return Weighted_floats_of<1>(in, old_count, m, n, out);
    case 2: return Weighted_floats_of<2>(in, old_count, m, n, out);
    case 3: return Weighted_floats_of<3>(in, old_count, m, n, out);
    default: return Weighted_floats_of<4>(in, old_count, m, n, out);
  }
}

void Mean_floats(const float* in, uint64_t old_count, const RebuildMap& m, uint64_t n, uint32_t width, float* out) {
  switch (width) {
    case 1: return Mean_floats_of<1>(in, old_count, m, n, out);
    case 2: return Mean_floats_of<2>(in, old_count, m, n, out);
    case 3: return Mean_floats_of<3>(in, old_count, m, n, out);
    default: return Mean_floats_of<4>(in, old_count, m, n, out);
  }
}

// Other types under the weighted and mean rules: the run's first source, or
// under kWeighted with largest_weight its first source of largest weight.
void Weighted_first(const uint8_t* in, uint64_t old_count, const RebuildMap& m, uint64_t n, uint64_t size,
                    uint8_t* out) {
  const uint32_t* src = reinterpret_cast<const uint32_t*>(m.weight_sources.data);
  // Weights are read only when this is set. Under the mean rule the weights array may be empty,
  // while under kWeighted Run_of has already clipped the run to it.
  const bool largest = m.rule == RebuildRule::kWeighted && m.largest_weight != 0;
  Parallel_for_from(kRebuildSerialBelow, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      uint64_t a, b;
      Run_of(m, k, &a, &b);
      if (largest && a < b) {
        uint64_t best = a;
        // The strict comparison keeps the earliest source on a tie: weights 0.4, 0.4, 0.2 choose
        // the first.
        for (uint64_t j = a + 1; j < b; ++j)
          if (m.weights.data[j] > m.weights.data[best]) best = j;
        a = best;
      }
      // Only the chosen source is tried. If it is out of range the element becomes zero, even when
      // another source of the run is valid.
      if (a < b && src[a] < old_count)
        std::memcpy(out + k * size, in + uint64_t{src[a]} * size, size);
      else
        std::memset(out + k * size, 0, size);
    }
  });
}

// A result of 0 marks a type whose elements are copied whole from one source instead of being
// blended component by component.
uint32_t Float_width(uint32_t type) {
  switch (type) {
    case kAttributeFloat: return 1;
    case kAttributeFloat2: return 2;
    case kAttributeFloat3: return 3;
    case kAttributeFloat4: return 4;
    default: return 0;
  }
}

}  // namespace

// Checks the lengths of the arrays that are indexed by new element. The indices stored in them are
// not looked at here; the loops test each one against the old count.
bool Rebuild_map_fits(const RebuildMap& m, uint64_t n) {
  switch (m.rule) {
    case RebuildRule::kGather: return m.source.count == n && (n == 0 || m.source.data);
    case RebuildRule::kWeighted:
    case RebuildRule::kMean:
      // For n = 3 four offsets are needed, and even n = 0 needs one. The lengths of weight_sources
      // and weights are not compared, because Run_of clips to them.
      return m.weight_offsets.count == n + 1 && m.weight_offsets.data &&
             (m.run_lengths.count == 0 || m.run_lengths.count == n);
    case RebuildRule::kStencil: return m.stencil != nullptr;
    default: return true;
  }
}

// Expects a map that fits n and room for n * size bytes in out. A nonzero float_width must agree
// with size, as the float loops step by float_width floats and ignore size.
void Rebuild_carry(const RebuildMap& m, const void* in, uint64_t old_count, uint64_t n, uint64_t size,
                   uint32_t float_width, void* out) {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (n == 0) return;
  // With no old values, a count of 0 makes the gather, run and copy paths write zeros without
  // reading the null pointer.
  if (!src) old_count = 0;
  switch (m.rule) {
    case RebuildRule::kGather:
      Gather_bytes(src, old_count, m.source.data, n, size, dst);
      return;
    case RebuildRule::kWeighted:
    case RebuildRule::kMean:
      if (float_width == 0)
        Weighted_first(src, old_count, m, n, size, dst);
      else if (m.rule == RebuildRule::kMean)
        Mean_floats(reinterpret_cast<const float*>(src), old_count, m, n, float_width, reinterpret_cast<float*>(dst));
      else
        Weighted_floats(reinterpret_cast<const float*>(src), old_count, m, n, float_width, reinterpret_cast<float*>(dst));
      return;
    case RebuildRule::kCopy: {
      // With 5 old and 8 new elements of 4 bytes, 20 bytes are copied and the last 12 are zeroed;
      // when the count shrinks, the tail is dropped.
      const uint64_t keep = old_count < n ? old_count : n;
      if (keep) Parallel_memcpy(dst, src, keep * size);
      if (keep < n) std::memset(dst + keep * size, 0, (n - keep) * size);
      return;
    }
    case RebuildRule::kStencil:
      Rebuild_stencil_carry(m, src, old_count, n, size, float_width, dst);
      return;
    default:
      std::memset(dst, 0, n * size);
      return;
  }
}

int Rebuild_carry_ints(const RebuildMap* map, const IntArray* in, uint64_t n, IntArray* out) {
  if (!map || !in || !out || in == out || !Rebuild_map_fits(*map, n)) return 0;
  IntArray fresh;
  PodArray_init(AsPod(&fresh));
  if (!PodArray_resize(AsPod(&fresh), n)) return 0;
  Rebuild_carry(*map, in->data, in->count, n, sizeof(int32_t), 0, fresh.data);
  // After the swap fresh holds the former contents of out, so the free below releases those and
  // not the new values.
  std::swap(fresh, *out);
  PodArray_free(AsPod(&fresh));
  return 1;
}

// Unlike the int version this accepts in == out, since everything is read into fresh before the
// swap.
int Rebuild_carry_vectors(const RebuildMap* map, const VectorArray* in, uint64_t n, VectorArray* out) {
  if (!map || !in || !out || !Rebuild_map_fits(*map, n)) return 0;
  const RebuildMap& m = *map;
  VectorArray fresh;
  VectorArray_init(&fresh);
  if (!VectorArray_resize(&fresh, n)) {
    // The components are separate arrays, so a failed resize may already have allocated some of
    // them.
    VectorArray_free(&fresh);
    return 0;
  }
  const uint64_t old_count = VectorArray_length(in);
  const float* const s[3] = {in->x.data, in->y.data, in->z.data};
  float* const d[3] = {fresh.x.data, fresh.y.data, fresh.z.data};
  if (n != 0 && m.rule == RebuildRule::kStencil) {
    Rebuild_stencil_vectors(m, in, &fresh);
  } else if (n != 0 && m.rule == RebuildRule::kGather) {
    // A plain gather gets a loop of its own: the run walk below costs a
    // serial carry several times the loads it does.
    const uint32_t* src = reinterpret_cast<const uint32_t*>(m.source.data);
    Parallel_for_from(kRebuildSerialBelow, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      // The component loop is on the outside so that each pass reads one input array and writes
      // one output array in order.
      for (int c = 0; c < 3; ++c) {
        const float* from = s[c];
        float* to = d[c];
        for (uint64_t k = lo; k < hi; ++k) {
          const uint32_t q = src[k];
          to[k] = q < old_count ? from[q] : 0.0f;
        }
      }
    });
  } else if (n != 0 && m.rule == RebuildRule::kMean) {
    // The three components in one walk over the map: each float comes out
    // as the one-component carry would give it.
    const uint32_t* src = reinterpret_cast<const uint32_t*>(m.weight_sources.data);
    Parallel_for_from(kRebuildSerialBelow, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) {
        float acc[3] = {0, 0, 0};
        uint64_t a = k, b = k + 1;
        Run_of(m, k, &a, &b);
        bool first = true;
        for (uint64_t j = a; j < b; ++j) {
          const uint32_t q = src[j];
          // As in Mean_floats_of, a skipped source still counts in b - a below. The two loops must
          // stay in step, or vectors and float attributes would average differently.
          if (q >= old_count) continue;
          for (int c = 0; c < 3; ++c) acc[c] = first ? s[c][q] : acc[c] + s[c][q];
          first = false;
        }
        if (b > a) {
          const float len = static_cast<float>(b - a);
          for (int c = 0; c < 3; ++c) acc[c] /= len;
        }
        for (int c = 0; c < 3; ++c) d[c][k] = acc[c];
      }
    });
  } else {
    // Takes the weighted rule and the rest, one component at a time as one-float elements. An n of
    // 0 also lands here, and Rebuild_carry returns at once.
    for (int c = 0; c < 3; ++c) Rebuild_carry(m, s[c], old_count, n, sizeof(float), 1, d[c]);
  }
  std::swap(fresh, *out);
  VectorArray_free(&fresh);
  return 1;
}

int Rebuild_carry_attributes(const Rebuild* b, const AttributeTable* old, uint64_t new_edges, AttributeTable* out) {
  if (!b || !old || !out) return 0;
  // The edge map requires a topology of the new mesh, so it is built only if an edge entry with a
  // nonzero name hash will use it.
  bool edge_entries = false;
  for (uint64_t i = 0; i < old->count; ++i)
    edge_entries |= old->entries[i].name_hash != 0 && old->entries[i].domain == kGeometryDomainEdge;
  if (b->edge_rule != RebuildRule::kGather || !edge_entries) return Rebuild_carry_table(b, old, new_edges, nullptr, out);
  RebuildMap edge_map{};
  edge_map.rule = RebuildRule::kGather;
  uint64_t edges = 0;
  // The edge count found with the map replaces new_edges, so that the map's length and the entry
  // count agree.
  const int ok = Rebuild_edge_map(b, &edge_map, &edges) && Rebuild_carry_table(b, old, edges, &edge_map, out);
  PodArray_free(AsPod(&edge_map.source));
  return ok;
}

int Rebuild_carry_table(const Rebuild* b, const AttributeTable* old, uint64_t new_edges, const RebuildMap* edge_map,
                        AttributeTable* out) {
  if (!b || !old || !out) return 0;
  RebuildFreshTable holder;
  AttributeTable& fresh = holder.t;
  // Reserved in full up front, because the loop writes entries by index without growing the table.
  if (old->count && !AttributeTable_reserve(&fresh, old->count)) return 0;
  for (uint64_t i = 0; i < old->count; ++i) {
    const AttributeEntry& e = old->entries[i];
    AttributeEntry& f = fresh.entries[i];
    // The struct copy brings over the old table's pointers as well. They are cleared before
    // fresh.count takes in the entry, so a return part way never leaves fresh owning the old
    // table's memory.
    f = e;
    f.data = nullptr;
    f.name = nullptr;
    f.owned = 1;
    f.count = 0;
    fresh.count = i + 1;
    if (e.name && !Attribute_set_name(&f, e.name, e.name_length)) return 0;
    f.name_length = e.name_length;
    // Such an entry keeps its slot with no data and a count of 0, so the entries after it keep
    // their indices.
    if (e.name_hash == 0) continue;
    const RebuildMap* map = nullptr;
    RebuildRule rule = b->other_rule;
    uint64_t n = e.count, old_count = e.count, domain_count = e.count;
    switch (e.domain) {
      case kGeometryDomainPoint: map = &b->point, n = b->new_points, domain_count = b->old_points; break;
      case kGeometryDomainFace: map = &b->face, n = b->new_faces, domain_count = b->old_faces; break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt:
        map = &b->corner, n = b->new_corners, domain_count = b->old_corners;
        // One named corner attribute can follow the side map instead of the corner map. Entries of
        // kGeometryDomainCornerAlt never do.
        if (b->sides_apart && b->side_name_hash && e.domain == kGeometryDomainCorner && e.name_hash == b->side_name_hash)
          map = &b->side;
        break;
      case kGeometryDomainEdge:
        rule = b->edge_rule;
        // Under the other edge rules n stays at the entry's own count, as no new edge count is
        // needed for them.
        if (rule == RebuildRule::kZero || rule == RebuildRule::kKeepIfSameCount || rule == RebuildRule::kGather)
          n = new_edges;
        if (rule == RebuildRule::kGather) {
          map = edge_map;
          if (!map) rule = RebuildRule::kZero;
        }
        break;
      default: break;
    }
    // A map's own rule wins over edge_rule and other_rule, which only decide for entries without a
    // map.
    if (map) rule = map->rule;
    if (map && b->keep_unfit && (e.count != domain_count || !e.data || e.owned != 1)) rule = RebuildRule::kKeep;
    // An old count of 0 makes every lookup miss, so the entry gets its new length filled with
    // zeros. Without strict_lengths, 90 values on 100 old points still carry for sources below 90.
    // Entries already set to kKeep are not affected.
    if (map && b->strict_lengths && e.count != domain_count) old_count = 0;
    const uint64_t size = Attribute_element_size(e.type, e.components);
    // Settled here, where both counts are known: 12 edges before and after keep their values, 12
    // becoming 14 gives 14 zeros.
    if (rule == RebuildRule::kKeepIfSameCount) rule = n == e.count ? RebuildRule::kKeep : RebuildRule::kZero;
    if (rule == RebuildRule::kKeep) {
      // Kept values are copied, not shared: the old table is freed with the
      // mesh it belonged to.
      f.count = e.count;
      if (e.count && e.data) {
        f.data = Heap_alloc_array(e.count, size);
        if (!f.data) return 0;
        Parallel_memcpy(f.data, e.data, e.count * size);
      } else {
        f.count = 0;
      }
      continue;
    }
    if (rule == RebuildRule::kEmpty) n = 0;
    // Kept entries left the loop above with their old version; entries that are emptied, zeroed or
    // recomputed get the next one.
    f.version = Attribute_version_next(e.version);
    f.count = n;
    if (n == 0) continue;
    if (map && !Rebuild_map_fits(*map, n)) return 0;
    f.data = Heap_alloc_array(n, size);
    if (!f.data) return 0;
    // Without a map there are no sources to follow, so an entry can only be copied or zeroed.
    RebuildMap plain{};
    plain.rule = rule == RebuildRule::kCopy ? RebuildRule::kCopy : RebuildRule::kZero;
    Rebuild_carry(map ? *map : plain, e.data, old_count, n, size, Float_width(e.type), f.data);
  }
  fresh.version = Attribute_version_next(old->version);
  holder.hand_to(out);
  return 1;
}

}  // namespace brim
