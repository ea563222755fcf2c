// One directed pass: contacts, region, walk, then weights and targets per
// contact point, smoothed over the region, and finally the rotation of every
// output normal toward its target.
#include <cmath>
#include <cstring>
#include <utility>

#include "geometry/normals/normals.h"
#include "meshops/blend_normals/blend_normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Kept as float, because angles in this file are computed in single precision.
constexpr float kPi = 3.14159265358979323846f;
// With the default limit of 160 degrees the cosine is about -0.94, so blending starts just above
// that and reaches full strength at -0.79, about 142 degrees apart.
constexpr float kAngleRamp = 0.15f;  // in cosine, above the angle limit

// NaN fails the first comparison and comes out as 0, so a bad factor switches blending off instead
// of spreading into the normals.
float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

float Smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }

float Falloff(int32_t mode, float x) {
  if (mode == 2) return x;
  if (mode == 1) return x * x * (3.0f - 2.0f * x);
  return x * x * x * (x * (6.0f * x - 15.0f) + 10.0f);
}

// Everything a pass allocates over the region; freed as a whole.
struct PassArrays {
  // The smoothing stages draw their scratch buffers from this scope too, so those live until the
  // pass ends.
  HeapScope scope;
  float* walk = nullptr;
  float* weight = nullptr;
  float* tx = nullptr;
  float* ty = nullptr;
  float* tz = nullptr;
  // Indexed by point, unlike the other arrays here, which are indexed by region id. Null means
  // there is no selection and every point may change.
  uint8_t* mask = nullptr;
};

// Borrowed pointers and settled numbers shared by the stages of one pass. Nothing here is owned,
// so the locals of BlendNormals_pass must outlive it.
struct Pass {
  Geometry* a;
  const BlendNormalsOptions* o;
  const BlendPassParams* params;
  const VectorArray* base;  // point normals N
  bool two_mesh;
  const BlendContacts* contacts;
  const BlendRegion* region;
  PassArrays* arr;
  float d;
  // Share times strength, the largest fraction of the turn a point can get. With share 0.5 and
  // strength 1, a point on the contact turns halfway.
  float w;
  float cos_limit;
};

// Fills targets and weights for region ids lo..hi. Each id writes only its own slots, so chunks
// can run side by side. The weight is a product of factors in 0..1, hence any single zero keeps
// the point unchanged.
void Weights(const Pass& p, uint64_t lo, uint64_t hi) {
  const BlendContacts& c = *p.contacts;
  const float d = p.d;
  const FloatArray* user = p.params->weights;
  for (uint64_t r = lo; r < hi; ++r) {
    const uint32_t v = p.region->region_to_point[r];
    const Vec3 target{c.tx[v], c.ty[v], c.tz[v]};
    // The target is stored before the skip below, so that the smoothing copies and reads defined
    // values even for points that end up without weight.
    p.arr->tx[r] = target.x;
    p.arr->ty[r] = target.y;
    p.arr->tz[r] = target.z;
    const float walk = p.arr->walk[r];
    // Written as a negated comparison so that points the walk never reached (infinity) are skipped
    // as well. Their weight stays at the zero it was allocated with.
    if (!(walk < 3.0f * d) || (p.arr->mask && !p.arr->mask[v])) continue;
    // With d = 0.1 and a contact 0.05 away, the falloff gets 0.5 and m starts at 0.5.
    float m = Falloff(p.o->falloff, Clamp01(1.0f - c.distance[v] / d));
    // Full weight up to 2d along the surface, then a smooth fade to nothing at 3d, where the walk
    // is cut off. For d = 0.1 a walk of 0.25 is halfway through the fade and halves m.
    if (walk > 2.0f * d) m *= 1.0f - Smoothstep01(Clamp01((walk - 2.0f * d) / (3.0f * d - 2.0f * d)));
    Vec3 base = VectorArray_get(p.base, v);
    // The base normals are still unnormalised between two meshes, whereas shell mode made them
    // unit before looking for contacts. The cosine below needs unit length.
    if (p.two_mesh) base = BlendNormals_unit_or_up(base);
    const float e = target.x * base.x + target.y * base.y + target.z * base.z;
    float angle = 0.0f;
    if (e >= p.cos_limit + kAngleRamp) {
      angle = 1.0f;
    } else if (e > p.cos_limit) {
      angle = Smoothstep01((e - p.cos_limit) / kAngleRamp);
    }
    m *= angle;
    // Points past the end of a short weight array keep the factor 1.
    if (user && user->data && v < user->count) m *= Clamp01(user->data[v]);
    p.arr->weight[r] = m * p.w;
  }
}

// Each weighted target becomes the normalised sum of itself and its
// weighted neighbours' targets, `iterations` times.
bool Smooth_targets(const Pass& p, int32_t iterations) {
  const uint64_t count = p.region->count;
  if (iterations <= 0 || count == 0) return true;
  // One extra set of buffers is enough: each iteration reads one set and writes the other, so the
  // result does not depend on the order in which points are visited.
  float* sx = p.arr->scope.alloc_array<float>(count);
  float* sy = p.arr->scope.alloc_array<float>(count);
  float* sz = p.arr->scope.alloc_array<float>(count);
  if (!sx || !sy || !sz) return false;
  float *ix = p.arr->tx, *iy = p.arr->ty, *iz = p.arr->tz;
  float *ox = sx, *oy = sy, *oz = sz;
  const float* weight = p.arr->weight;
  const BlendRegion& g = *p.region;
  for (int32_t it = 0; it < iterations; ++it) {
    Parallel_for_from(kBlendParallelFrom, 0, count, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t r = lo; r < hi; ++r) {
        // Copied first, so a point that is skipped or whose sum cancels out still carries its
        // target into the buffer that the next iteration reads.
        ox[r] = ix[r];
        oy[r] = iy[r];
        oz[r] = iz[r];
        if (!(weight[r] > 0.0f)) continue;
        float x = ix[r], y = iy[r], z = iz[r];
        for (uint32_t k = g.ring_offsets[r]; k < g.ring_offsets[r + 1]; ++k) {
          const uint32_t u = g.ring_items[k];
          if (u == kBlendNone || !(weight[u] > 0.0f)) continue;
          x += ix[u];
          y += iy[u];
          z += iz[u];
        }
        const float l2 = x * x + y * y + z * z;
        if (!(l2 > 1e-20f)) continue;
        const float inv = 1.0f / std::sqrt(l2);
        ox[r] = x * inv;
        oy[r] = y * inv;
        oz[r] = z * inv;
      }
    });
    std::swap(ix, ox);
    std::swap(iy, oy);
    std::swap(iz, oz);
  }
  // After an odd number of iterations the result sits in the scratch buffers. Apply reads the
  // arrays in PassArrays, so it has to be copied back.
  if (ix != p.arr->tx) {
    std::memcpy(p.arr->tx, ix, count * sizeof(float));
    std::memcpy(p.arr->ty, iy, count * sizeof(float));
    std::memcpy(p.arr->tz, iz, count * sizeof(float));
  }
  return true;
}

// Weights away from the contact (0.2 d and beyond) average with their
// ring; neighbours outside the region count as zeros.
bool Smooth_weights(const Pass& p, int32_t iterations) {
  const uint64_t count = p.region->count;
  if (iterations <= 0 || count == 0) return true;
  float* scratch = p.arr->scope.alloc_array<float>(count);
  if (!scratch) return false;
  float* in = p.arr->weight;
  float* out = scratch;
  const BlendRegion& g = *p.region;
  const float near = 0.2f * p.d;
  for (int32_t it = 0; it < iterations; ++it) {
    Parallel_for_from(kBlendParallelFrom, 0, count, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t r = lo; r < hi; ++r) {
        const uint32_t first = g.ring_offsets[r], last = g.ring_offsets[r + 1];
        const uint32_t v = g.region_to_point[r];
        // A zero weight stays zero, so smoothing cannot leak the blend into points outside the
        // selection. Points close to the contact keep their weight, which holds the seam at full
        // blend.
        if (!(in[r] > 0.0f) || !(p.contacts->distance[v] >= near) || first == last) {
          out[r] = in[r];
          continue;
        }
        float sum = in[r];
        for (uint32_t k = first; k < last; ++k) {
          const uint32_t u = g.ring_items[k];
          if (u != kBlendNone) sum += in[u];
        }
        // Divides by the whole ring plus the point itself, including outside neighbours that added
        // nothing, which makes the weight sink at the region's rim. A weight of 0.6 with two
        // inside neighbours at 0.6 and two outside becomes 1.8 / 5 = 0.36.
        out[r] = sum / static_cast<float>(last - first + 1);
      }
    });
    std::swap(in, out);
  }
  if (in != p.arr->weight) std::memcpy(p.arr->weight, in, count * sizeof(float));
  return true;
}

// n and c are the point and corner counts. Stored normals of length c count as per corner only if
// c differs from n, since equal counts cannot be told apart by length. Otherwise one non-zero
// corner flag is enough.
bool Per_corner_output(const Geometry* a, uint64_t n, uint64_t c) {
  if (c == 0) return false;
  if (a->has_normals && VectorArray_length(&a->normals) == c && c != n) return true;
  if (a->corner_flags.count != c || !a->corner_flags.data) return false;
  for (uint64_t i = 0; i < c; ++i) {
    if (a->corner_flags.data[i] != 0) return true;
  }
  return false;
}

// Rotates every output item whose point has weight toward its target. A
// corner whose point and input normal match the last one seen at its cache
// slot reuses that answer.
void Apply(const Pass& p, bool per_corner, VectorArray* out) {
  const uint64_t items = VectorArray_length(out);
  const uint64_t n = Geometry_point_count(p.a);
  // Read as unsigned, so a negative index becomes a huge one and falls to the range check in the
  // loop.
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(p.a->corner_points.data);
  Parallel_for_from(kBlendParallelFrom, 0, items, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    struct Slot {
      uint32_t vertex;
      uint32_t in[3];
      Vec3 result;
    };
    // Lives on the stack of one chunk, so workers share nothing. It has one entry per slot: points
    // 5 and 261 both map to slot 5 and simply evict each other, costing a recomputation but not a
    // wrong answer.
    Slot cache[256];
    if (per_corner) {
      // Only the point id needs a starting value, because the stored input is not compared until
      // the id matches.
      for (Slot& s : cache) s.vertex = kBlendNone;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t v = per_corner ? cp[i] : static_cast<uint32_t>(i);
      if (v >= n) continue;
      const uint32_t r = p.region->point_to_region[v];
      if (r == kBlendNone || !(p.arr->weight[r] > 0.0f)) continue;
      const Vec3 input = VectorArray_get(out, i);
      uint32_t bits[3];
      // Compared as raw bits, so reuse needs exactly the same input and gives exactly the result a
      // fresh rotation would.
      std::memcpy(bits, &input, sizeof(bits));
      Slot* slot = per_corner ? &cache[v & 255] : nullptr;
      if (slot && slot->vertex == v && std::memcmp(slot->in, bits, sizeof(bits)) == 0) {
        VectorArray_set(out, i, slot->result);
        continue;
      }
      const Vec3 target{p.arr->tx[r], p.arr->ty[r], p.arr->tz[r]};
      const Vec3 result = BlendNormals_slerp(BlendNormals_unit_or_up(input), target, p.arr->weight[r]);
      VectorArray_set(out, i, result);
      if (slot) {
        slot->vertex = v;
        std::memcpy(slot->in, bits, sizeof(bits));
        slot->result = result;
      }
    }
  });
}

}  // namespace

// Expects unit vectors. The result is unit, or a itself when the blend nearly vanishes.
Vec3 BlendNormals_slerp(Vec3 a, Vec3 b, float t) {
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  float c = a.x * b.x + a.y * b.y + a.z * b.z;
  // Rounding can push the dot product of unit vectors slightly above 1. Values below -1 need no
  // clamp, as they take the last branch and never reach acos.
  if (c > 1.0f) c = 1.0f;
  Vec3 v;
  // Nearly parallel vectors would divide by a sine close to zero, so they are mixed linearly and
  // the final normalisation restores the length.
  if (c > 0.9995f) {
    v = Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  } else if (c >= -0.9995f) {
    const float theta = std::acos(c);
    const float s = std::sin(theta);
    // For a = +X, b = +Y and t = 0.5 both factors are sin 45 degrees and s is 1, giving (0.707,
    // 0.707, 0).
    const float wa = std::sin((1.0f - t) * theta), wb = std::sin(t * theta);
    v = Vec3{(wa * a.x + wb * b.x) / s, (wa * a.y + wb * b.y) / s, (wa * a.z + wb * b.z) / s};
  } else {
    // Opposite: turn about an axis perpendicular to a.
    const Vec3 k = std::fabs(a.x) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
    // The cross product of a with an axis it is not close to, so it cannot vanish for a unit a.
    // For a = +Z this gives q = +Y, and t = 0.5 ends exactly on q.
    Vec3 q{a.y * k.z - a.z * k.y, a.z * k.x - a.x * k.z, a.x * k.y - a.y * k.x};
    const float q2 = q.x * q.x + q.y * q.y + q.z * q.z;
    if (q2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(q2);
      q = Vec3{q.x * inv, q.y * inv, q.z * inv};
    } else {
      q = Vec3{0.0f, 0.0f, 1.0f};
    }
    const float sp = std::sin(kPi * t), cp = std::cos(kPi * t);
    v = Vec3{sp * q.x + cp * a.x, sp * q.y + cp * a.y, sp * q.z + cp * a.z};
  }
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 1e-20f)) return a;
  const float inv = 1.0f / std::sqrt(l2);
  return Vec3{v.x * inv, v.y * inv, v.z * inv};
}

void BlendPassOutput_free(BlendPassOutput* out) {
  if (!out) return;
  VectorArray_free(&out->normals);
  out->per_corner = 0;
  out->valid = 0;
}

void BlendNormals_pass(Geometry* a, Geometry* b, const BlendNormalsOptions* o, const BlendPassParams* params,
                       BlendPassOutput* out) {
  // Clearing the output first means that each early return below leaves valid at 0, which the
  // driver takes as "keep the channel".
  BlendPassOutput_free(out);
  const uint64_t n = Geometry_point_count(a);
  const uint64_t c = Geometry_corner_count(a);
  const float max_angle = o->max_angle > 0.0f ? (o->max_angle < 180.0f ? o->max_angle : 180.0f) : 0.0f;
  const float cos_limit = std::cos(max_angle * kPi / 180.0f);
  const float w = Clamp01(params->share) * Clamp01(params->strength);
  const float d = o->distance;
  if (n == 0 || !(w > 0.0f) || !(d > 0.0f) || (params->selection && params->selection->count == 0)) return;
  const bool two_mesh = b != nullptr;

  VectorArray base;
  VectorArray_init(&base);
  BlendContacts contacts{};
  BlendRegion region{};
  VectorArray result;
  VectorArray_init(&result);
  // Frees the four locals at every return. An array that is handed on must be re-initialised in
  // its old variable, or it would be freed here as well.
  struct Cleanup {
    VectorArray* base;
    BlendContacts* contacts;
    BlendRegion* region;
    VectorArray* result;
    ~Cleanup() {
      VectorArray_free(base);
      BlendContacts_free(contacts);
      BlendRegion_free(region);
      VectorArray_free(result);
    }
  } cleanup{&base, &contacts, &region, &result};

  if (!BlendNormals_base_normals(a, &base)) return;
  if (!BlendContacts_alloc(&contacts, n)) return;
  if (two_mesh) {
    if (!BlendNormals_contacts_other(a, b, d, &contacts)) return;
  } else {
    // The shell search requires unit normals. Between two meshes base stays as stored and is
    // normalised where needed.
    BlendNormals_normalize_all(&base);
    if (!BlendNormals_contacts_shells(a, &base, d, &contacts)) return;
  }
  if (!BlendNormals_region(a, &contacts, &region)) return;

  PassArrays arr;
  const uint64_t count = region.count;
  arr.walk = arr.scope.alloc_array<float>(count);
  arr.weight = arr.scope.calloc_array<float>(count);
  arr.tx = arr.scope.alloc_array<float>(count);
  arr.ty = arr.scope.alloc_array<float>(count);
  arr.tz = arr.scope.alloc_array<float>(count);
  if (!arr.walk || !arr.weight || !arr.tx || !arr.ty || !arr.tz) return;
  if (!BlendNormals_walk(&region, &contacts, d, arr.walk)) return;
  if (params->selection) {
    arr.mask = arr.scope.calloc_array<uint8_t>(n);
    if (!arr.mask) return;
    const IntArray* sel = params->selection;
    for (uint64_t i = 0; i < sel->count; ++i) {
      // Negative and out-of-range ids fail the check below, and duplicates just set the same byte
      // again.
      const uint32_t id = static_cast<uint32_t>(sel->data[i]);
      if (id < n) arr.mask[id] = 1;
    }
  }

  const Pass p{a, o, params, &base, two_mesh, &contacts, &region, &arr, d, w, cos_limit};
  Parallel_for_from(kBlendParallelFrom, 0, count, kBlendGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { Weights(p, lo, hi); });
  const bool any = Parallel_reduce_ordered(
      0, count, 0, false,
      [&](uint64_t lo, uint64_t hi) {
        for (uint64_t r = lo; r < hi; ++r) {
          if (arr.weight[r] > 0.0f) return true;
        }
        return false;
      },
      [](bool x, bool y) { return x || y; });
  // With no weight anywhere the mesh must keep its channel untouched, so the pass ends without a
  // valid output.
  if (!any) return;
  // Clamped here too, because the pass can be called without going through BlendNormals_run.
  const int32_t iterations = o->smooth_iterations < 0 ? 0 : (o->smooth_iterations > 64 ? 64 : o->smooth_iterations);
  if (!Smooth_targets(p, iterations)) return;
  if (!Smooth_weights(p, iterations)) return;

  const bool per_corner = Per_corner_output(a, n, c);
  if (per_corner) {
    // The region's corner table is passed along for reuse. A result of any length other than c is
    // rejected, since Apply indexes corner_points by output item.
    result = MeshOps_corner_normals_with(a, two_mesh ? &base : nullptr, region.corners);
    if (VectorArray_length(&result) != c) return;
  } else {
    if (two_mesh) BlendNormals_normalize_all(&base);
    // Hands the array over and empties base so that Cleanup does not free it twice. From here
    // p.base points to an empty array, so later steps must not read it; Apply does not.
    result = base;
    VectorArray_init(&base);
  }
  Apply(p, per_corner, &result);
  out->normals = result;
  // Ownership is now with the caller, and the emptied local leaves Cleanup nothing to free.
  VectorArray_init(&result);
  out->per_corner = per_corner ? 1 : 0;
  out->valid = 1;
}

}  // namespace brim
