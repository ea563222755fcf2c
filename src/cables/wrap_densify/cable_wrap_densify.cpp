// Densifying the host cables.
#include "cables/wrap_densify/cable_wrap_densify.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Curves per share of the pool's loops.
constexpr uint64_t kCurveGrain = 64;

struct Vec {
  float x, y, z;
};

Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float len2(Vec a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
Vec scale(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Blocks prepared before anything in the curve set changes; freed unless
// handed over.
struct Prepared {
  std::vector<void*> blocks;
  // Every block is recorded at once, so an early return frees it through the destructor. Zero
  // bytes are raised to one, so null means failure only.
  void* take(uint64_t bytes) {
    void* p = Heap_alloc(bytes ? bytes : 1);
    if (p) blocks.push_back(p);
    return p;
  }
  ~Prepared() {
    for (void* p : blocks) Heap_free(p);
  }
};

// Replaces a float channel's storage by a prepared block of n values.
void hand_over(FloatArray* a, float* data, uint64_t n) {
  // The array owns the prepared block from here on; the caller must take it off the prepared list,
  // or it would be freed twice.
  Heap_free(a->data);
  a->data = data;
  a->count = n;
  a->capacity = n;
}

}  // namespace

// Counts the inserts per segment, checks that every channel can be carried, allocates all the new
// storage and only then fills it and swaps it in. That order is what leaves the curve set
// unchanged on a refusal or a failed block.
int CableWrap_densify(Curves* c, const float* arc, const CableWrapSpan* spans, const int32_t* heads,
                      const int32_t* next, uint32_t* map, int* changed) {
  if (changed) *changed = 0;
  if (!c || !arc || !map) return 0;
  const uint64_t n_old = Curves_point_count(c);
  if (!n_old || c->point_ids.count) return 0;
  const uint64_t curves = Curves_curve_count(c);
  const int32_t* off = c->offsets.data;

  // inserts[i] counts new points between i and i + 1. A curve's last point keeps zero, so later
  // code may read i + 1 wherever the count is not zero.
  std::vector<uint16_t> inserts;
  uint64_t added = 0;
  if (heads && spans && next) {
    inserts.assign(n_old, 0);
    Parallel_for(0, curves, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) {
        if (heads[k] < 0) continue;
        for (int32_t p = off[k] + 1; p < off[k + 1]; ++p) {
          // The finest spacing wins among the spans that overlap this segment; merely touching one
          // of its ends counts as overlap.
          float best = 0.0f;
          bool any = false;
          for (int32_t s = heads[k]; s >= 0; s = next[s])
            if (spans[s].lo <= arc[p] && spans[s].hi >= arc[p - 1] && (!any || spans[s].spacing < best))
              best = spans[s].spacing, any = true;
          // Spacing 0.3 on a segment of length 1.0 gives ceil(3.33) - 1 = 3 new points, hence four
          // parts of 0.25 each.
          const float delta = arc[p] - arc[p - 1];
          if (!any || !(best < delta)) continue;
          // Clamped while still a float: the quotient may be huge or NaN.
          float n = std::ceil(delta / best) - 1.0f;
          // Written as a negated test so that NaN, which fails every comparison, becomes zero as
          // well as negative values.
          if (!(n >= 0.0f)) n = 0.0f;
          if (n > float(kCableWrapDensifyMaxInsert)) n = float(kCableWrapDensifyMaxInsert);
          inserts[p - 1] = uint16_t(n);
        }
      }
    });
    for (uint64_t i = 0; i < n_old; ++i) added += inserts[i];
  }
  if (!added) {
    // The caller reads the map even when nothing was inserted, so it becomes the identity.
    for (uint64_t i = 0; i < n_old; ++i) map[i] = uint32_t(i);
    return 1;
  }
  const uint64_t n_new = n_old + added;
  // The cap also keeps every new index well inside the 32-bit map and offsets.
  if (n_new > kCableWrapDensifyMaxPoints) return 0;
  AttributeTable* table = &c->attributes;
  const uint64_t pin_hash = Attribute_name_hash("cable_pin");
  for (uint64_t e = 0; e < table->capacity; ++e) {
    const AttributeEntry& a = table->entries[e];
    if (a.name_hash == 0 || a.domain != kCurvesDomainPoint) continue;
    // Checked before any allocation. Attribute storage is freed and replaced at the end, so the
    // table must own it, and its count must match the old points for the copies to stay in range.
    if (a.owned != 1 || a.count != n_old || !Attribute_type_is_valid(a.type)) return 0;
  }

  // Tangents of the old points.
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  auto P = [&](uint64_t i) { return Vec{X[i], Y[i], Z[i]}; };
  std::vector<Vec> tangent(n_old);
  // Bytes rather than vector<bool>, whose packed bits would let workers on neighbouring points
  // write the same word.
  std::vector<uint8_t> has_prev(n_old, 0), has_next(n_old, 0);
  Parallel_for(0, curves, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      for (int32_t i = off[k]; i < off[k + 1]; ++i) {
        has_prev[i] = i > off[k];
        has_next[i] = i + 1 < off[k + 1];
        const Vec a = has_prev[i] ? sub(P(i), P(i - 1)) : Vec{0, 0, 0};
        const Vec b = has_next[i] ? sub(P(i + 1), P(i)) : Vec{0, 0, 0};
        const float la = std::sqrt(len2(a)), lb = std::sqrt(len2(b));
        Vec t;
        // Adding unit directions makes the tangent halve the angle whatever the segment lengths: a
        // turn from x to y gives about (0.707, 0.707, 0). A full fold back sums to zero and takes
        // the outgoing direction.
        if (la > 1e-12f && lb > 1e-12f) {
          const Vec s = add(scale(a, 1.0f / la), scale(b, 1.0f / lb));
          t = len2(s) > 1e-20f ? scale(s, 1.0f / std::sqrt(len2(s))) : scale(b, 1.0f / lb);
        } else {
          // With one side missing or of no length, the sum is just the other side. With both gone,
          // z stands in so that the tangent still has unit length.
          const Vec s = add(a, b);
          t = len2(s) > 1e-20f ? scale(s, 1.0f / std::sqrt(len2(s))) : Vec{0, 0, 1};
        }
        tangent[i] = t;
      }
  });

  // New indices.
  for (uint64_t k = 0, at = 0; k < curves; ++k)
    for (int32_t i = off[k]; i < off[k + 1]; ++i) {
      // Each old point moves up by the inserts before it: inserts 2, 0, 1, 0 give the map 0, 3, 4,
      // 6.
      map[i] = uint32_t(at);
      at += 1 + inserts[i];
    }

  Prepared prep;
  float* nx = static_cast<float*>(prep.take(n_new * 4));
  float* ny = static_cast<float*>(prep.take(n_new * 4));
  float* nz = static_cast<float*>(prep.take(n_new * 4));
  if (!nx || !ny || !nz) return 0;
  // Per-point float channels carried by linear interpolation.
  struct Channel {
    FloatArray* array;
    float* data;
  };
  std::vector<Channel> channels;
  FloatArray* linear[] = {&c->radius, &c->roll, &c->normals.x, &c->normals.y, &c->normals.z,
                          &c->colors.x, &c->colors.y, &c->colors.z};
  const bool normals_ok = c->normals.count == n_old && c->normals.x.count == n_old;
  const bool colours_ok = c->colors.count == n_old && c->colors.x.count == n_old;
  for (int k = 0; k < 8; ++k) {
    const bool ok = k == 0 ? c->radius.count == n_old : k == 1 ? c->roll.count == n_old : k < 5 ? normals_ok : colours_ok;
    // A channel whose count differs from the point count is not carried and stays as it is.
    if (!ok) continue;
    float* d = static_cast<float*>(prep.take(n_new * 4));
    if (!d) return 0;
    channels.push_back({linear[k], d});
  }
  struct AttrCopy {
    AttributeEntry* entry;
    uint8_t* data;
    uint64_t size;
    int mode;  // 0 copy nearer, 1 linear float, 2 smaller float
  };
  std::vector<AttrCopy> attrs;
  for (uint64_t e = 0; e < table->capacity; ++e) {
    AttributeEntry* a = &table->entries[e];
    if (a->name_hash == 0 || a->domain != kCurvesDomainPoint) continue;
    const uint64_t size = Attribute_element_size(a->type, a->components);
    auto* d = static_cast<uint8_t*>(prep.take(n_new * size));
    if (!d) return 0;
    // Pins take the smaller neighbour. Blending 1 and 0 would give points near the pinned end
    // values of 0.5 or more, which the sag code treats as pinned.
    const int mode = a->type == kAttributeFloat ? (a->name_hash == pin_hash ? 2 : 1) : 0;
    attrs.push_back({a, d, size, mode});
  }

  // Nothing can fail from here on. Each curve writes its own new points.
  Parallel_for(0, curves, kCurveGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      for (int32_t i = off[k]; i < off[k + 1]; ++i) {
        const uint32_t to = map[i];
        // Old points keep their exact positions; only the points between them are computed.
        nx[to] = X[i], ny[to] = Y[i], nz[to] = Z[i];
        for (Channel& ch : channels) ch.data[to] = ch.array->data[i];
        for (AttrCopy& a : attrs)
          memcpy(a.data + to * a.size, static_cast<uint8_t*>(a.entry->data) + i * a.size, a.size);
        const uint32_t n = inserts[i];
        if (!n) continue;
        const float L = arc[i + 1] - arc[i];
        // Tangents are scaled to the segment's length but to no more than three times the
        // neighbouring segment's. A segment of 10 beside one of 1 gets 3, so a long segment does
        // not swing wide next to a short one.
        float m0 = L, m1 = L;
        if (has_prev[i] && L > 3.0f * (arc[i] - arc[i - 1])) m0 = 3.0f * (arc[i] - arc[i - 1]);
        // has_next guards the read of arc[i + 2], which would otherwise belong to the next curve
        // or lie past the end.
        if (has_next[i + 1] && L > 3.0f * (arc[i + 2] - arc[i + 1])) m1 = 3.0f * (arc[i + 2] - arc[i + 1]);
        const Vec p0 = P(i), p1 = P(i + 1), t0 = scale(tangent[i], m0), t1 = scale(tangent[i + 1], m1);
        for (uint32_t h = 1; h <= n; ++h) {
          // Three inserts give 0.25, 0.5 and 0.75; the ends 0 and 1 are the old points themselves.
          const float t = float(h) / float(n + 1);
          const float t2 = t * t, t3 = t2 * t;
          // Cubic Hermite weights. At t = 0.5 they are 0.5, 0.125, 0.5 and -0.125, so the two
          // tangents bend the point away from the chord's middle.
          const float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
          const uint64_t q = to + h;
          nx[q] = h00 * p0.x + h10 * t0.x + h01 * p1.x + h11 * t1.x;
          ny[q] = h00 * p0.y + h10 * t0.y + h01 * p1.y + h11 * t1.y;
          nz[q] = h00 * p0.z + h10 * t0.z + h01 * p1.z + h11 * t1.z;
          for (Channel& ch : channels) ch.data[q] = ch.array->data[i] + t * (ch.array->data[i + 1] - ch.array->data[i]);
          for (AttrCopy& a : attrs) {
            const uint8_t* src = static_cast<const uint8_t*>(a.entry->data);
            // Types that cannot be blended copy the nearer old point; exactly halfway takes the
            // later one.
            if (a.mode == 0) {
              memcpy(a.data + q * a.size, src + (t < 0.5f ? i : i + 1) * a.size, a.size);
              continue;
            }
            const float* f = reinterpret_cast<const float*>(src);
            float* out = reinterpret_cast<float*>(a.data);
            out[q] = a.mode == 2 ? (f[i] < f[i + 1] ? f[i] : f[i + 1]) : f[i] + t * (f[i + 1] - f[i]);
          }
        }
      }
  });
  // From here X, Y, Z and P refer to freed storage and must not be used again.
  hand_over(&c->positions.x, nx, n_new);
  hand_over(&c->positions.y, ny, n_new);
  hand_over(&c->positions.z, nz, n_new);
  c->positions.count = n_new;
  for (Channel& ch : channels) hand_over(ch.array, ch.data, n_new);
  if (normals_ok) c->normals.count = n_new;
  if (colours_ok) c->colors.count = n_new;
  for (AttrCopy& a : attrs) {
    Heap_free(a.entry->data);
    a.entry->data = a.data;
    a.entry->count = n_new;
    ++a.entry->version;
  }
  // The blocks now belong to the curve set; without this the destructor would free them.
  prep.blocks.clear();
  // The frames are dropped, not interpolated.
  VectorArray_free(&c->frame_tangents);
  VectorArray_free(&c->frame_normals);
  VectorArray_free(&c->frame_binormals);
  // Each curve ends after the new index of its last point; an empty curve
  // where the one before it ends.
  int32_t* ends = c->offsets.data;
  // The offsets are rewritten in place, so the old start is carried in a variable. Old offsets 0,
  // 2, 4 with the map 0, 3, 4, 6 become 0, 4, 7.
  int32_t old_start = ends[0];
  for (uint64_t k = 0; k < curves; ++k) {
    const int32_t old_end = ends[k + 1];
    ends[k + 1] = old_end > old_start ? int32_t(map[old_end - 1] + 1) : ends[k];
    old_start = old_end;
  }
  Curves_free_caches(c);
  if (changed) *changed = 1;
  return 1;
}

float CableWrap_carry_arc(const float* old_arc, uint64_t first, uint64_t count, const uint32_t* map,
                          const float* new_arc, float v) {
  // Fewer than two points make no segment to measure along, so the value passes through.
  if (count < 2) return v;
  // The halving keeps v at or after old_arc[lo] unless v lies before the curve, and ends with hi =
  // lo + 1. old_arc must not decrease along the curve.
  uint64_t lo = first, hi = first + count - 1;
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (old_arc[mid] <= v)
      lo = mid;
    else
      hi = mid;
  }
  const float len = old_arc[lo + 1] - old_arc[lo];
  float t = len > 1e-12f ? (v - old_arc[lo]) / len : 0.0f;
  // A value outside the curve lands on its nearer end instead of being extrapolated.
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  // With old ends 2 and 4, v = 2.5 is the fraction 0.25; new ends 2 and 4.4 then give 2.6.
  const float a = new_arc[map[lo]], b = new_arc[map[lo + 1]];
  return a + t * (b - a);
}

}  // namespace brim
