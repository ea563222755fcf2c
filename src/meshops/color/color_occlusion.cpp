// Ray-cast fields over a mesh's own triangle tree: ambient occlusion (the
// share of blocked cosine-weighted hemisphere rays) and thickness (the
// distance to the surface behind each point, optionally over a cone).
#include <algorithm>
#include <atomic>
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "meshops/color/color.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {
constexpr float kPi = 3.14159265358979323846f;

// Top 23 bits as a fraction in [0, 1), exactly as a float mantissa holds them.
inline float Unit23(uint64_t z) { return static_cast<float>(z >> 41) * (1.0f / 8388608.0f); }

// Bounds whose maximum lies below their minimum enclose nothing and give 0. The defaults derived
// from the diagonal then rest on their fixed floors.
float Scene_diagonal(const Geometry* g) {
  const Bounds b = Geometry_bounds(g);
  const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
  if (dx < 0 || dy < 0 || dz < 0) return 0.0f;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Either all three columns have n entries or all are released, so callers have nothing to undo on
// failure.
int Alloc3(uint32_t n, FloatArray* x, FloatArray* y, FloatArray* z) {
  if (PodArray_resize(AsPod(x), n) && PodArray_resize(AsPod(y), n) && PodArray_resize(AsPod(z), n)) return 1;
  PodArray_free(AsPod(x));
  PodArray_free(AsPod(y));
  PodArray_free(AsPod(z));
  return 0;
}

// Returns zero for a normal shorter than about 1e-6 and leaves the choice to the caller: ambient
// occlusion writes 0 for the point, while thickness and bent normals sample around +Z.
Vec3 Unit_normal(const VectorArray& nv, uint64_t i) {
  const float x = nv.x.data[i], y = nv.y.data[i], z = nv.z.data[i];
  const float l2 = x * x + y * y + z * z;
  if (l2 < 1e-12f) return {0, 0, 0};
  const float inv = 1.0f / std::sqrt(l2);
  return {x * inv, y * inv, z * inv};
}

// The mesh's tree, built under its cache lock when missing; null without one.
const Bvh* Mesh_tree(Geometry* g) { return Geometry_ensure_triangle_bvh(g, 0) ? g->tri_bvh : nullptr; }

// Rays per bent-normal batch: a chunk's batch stays in its worker's cache.
constexpr uint64_t kBentBatchRays = 4096;

// A thread's rays of one batch, kept at the largest size asked for so
// repeated colourings do not reallocate. Straight thickness fills the
// calling thread's over the pool (each worker its own points) and casts it;
// bent normals batch each chunk in its own worker's.
struct RayScratch {
  VectorArray origins, directions;
  FloatArray limits;
  uint64_t limits_set = 0;  // leading limits known to hold limits_value
  float limits_value = 0.0f;
  RayHitLayers hits{};  // the casts' hit and distance columns, reused
  RayScratch() {
    for (VectorArray* v : {&origins, &directions}) VectorArray_init(v);
    PodArray_init(AsPod(&limits));
  }
  ~RayScratch() {
    for (VectorArray* v : {&origins, &directions}) VectorArray_free(v);
    PodArray_free(AsPod(&limits));
    RayHitLayers_free(&hits);
  }
};

// The thread's scratch with room for n rays and every limit set to
// max_distance; null when it cannot grow.
RayScratch* Ray_scratch(uint64_t n, float max_distance) {
  // The object belongs to the calling thread, so no lock is needed. The next request on the same
  // thread reuses the same arrays and may reallocate them, so the pointer serves one batch at a
  // time.
  RayScratch* s = OsThreadObject<RayScratch>::get();
  // The ray arrays grow and never shrink, so they can be longer than the batch. The number of rays
  // to cast therefore travels in the RaySet, not in the array lengths.
  if (VectorArray_length(&s->origins) < n) {
    for (VectorArray* v : {&s->origins, &s->directions}) {
      if (!VectorArray_resize(v, n)) return nullptr;
    }
    if (!PodArray_resize(AsPod(&s->limits), n)) return nullptr;
  }
  // The limits are refilled only when the distance changes or more entries are needed: after 100
  // rays at distance 5, a batch of 50 at 5 skips the fill, while 200 rays or another distance
  // repeats it.
  if (s->limits_value != max_distance || s->limits_set < n) {
    std::fill_n(s->limits.data, n, max_distance);
    s->limits_value = max_distance;
    s->limits_set = n;
  }
  return s;
}

// The normals and sample directions one call owns, freed when it returns.
struct RayInputs {
  VectorArray normals;
  FloatArray dx{}, dy{}, dz{};
  explicit RayInputs(Geometry* g) : normals(MeshOps_copy_vertex_normals(g)) {}
  // A copy would share the same storage and the destructor would free it twice, so copying is
  // ruled out.
  RayInputs(const RayInputs&) = delete;
  RayInputs& operator=(const RayInputs&) = delete;
  ~RayInputs() {
    VectorArray_free(&normals);
    for (FloatArray* a : {&dx, &dy, &dz}) PodArray_free(AsPod(a));
  }
};

// Borrows the scratch's arrays, so the set is valid only while the scratch stays as it is. The
// count n must not exceed the size last asked of Ray_scratch.
RaySet Ray_batch(const RayScratch* s, uint64_t n) {
  return RaySet{&s->origins, &s->directions, &s->limits, 0.0f, 0, static_cast<uint32_t>(n)};
}
}  // namespace

// Builds one ray per point along the normal, or against it when outward is 0. The origin is moved
// by the bias in the ray's own direction so that the ray does not start on the surface it leaves:
// for a point at z = 1 with normal (0, 0, 1) and bias 0.01, the inward ray starts at z = 0.99 and
// runs to -z.
void MeshOps_thickness_rays_body(const ThicknessRaysContext& c, uint64_t lo, uint64_t hi) {
  const float side = c.outward ? 1.0f : -1.0f;
  for (uint64_t i = lo; i < hi; ++i) {
    Vec3 nn = Unit_normal(*c.normals, i);
    // A ray needs some direction even where the normal is unusable; +Z matches the choice of the
    // cone branch in MeshOps_thickness.
    if (nn.x == 0.0f && nn.y == 0.0f && nn.z == 0.0f) nn = {0, 0, 1};
    c.origins->x.data[i] = c.px[i] + side * nn.x * c.bias;
    c.origins->y.data[i] = c.py[i] + side * nn.y * c.bias;
    c.origins->z.data[i] = c.pz[i] + side * nn.z * c.bias;
    c.directions->x.data[i] = side * nn.x;
    c.directions->y.data[i] = side * nn.y;
    c.directions->z.data[i] = side * nn.z;
  }
}

// Fills the columns with unit directions around +Z, which the callers turn onto each normal.
// Points spread evenly over a unit disc are lifted onto the hemisphere, which makes directions
// near the normal more frequent in proportion to their cosine. Hits can then be counted with equal
// weight. The same seed and count give the same set.
int32_t MeshOps_hemisphere_directions(uint32_t n, uint32_t seed, FloatArray* x, FloatArray* y, FloatArray* z) {
  if (!Alloc3(n, x, y, z)) return 0;
  uint64_t s = seed == 0 ? 1 : seed;
  for (uint32_t i = 0; i < n; ++i) {
    const float ua = Unit23(SplitMix64_next(&s));
    const float ub = Unit23(SplitMix64_next(&s));
    // Each sample stays in its own slice of the turn, so the angles cannot bunch up: with n = 4,
    // sample 1 and ua = 0.5, phi is 2π * 1.5 / 4, or 135 degrees.
    const float phi = 2.0f * kPi * (ua + static_cast<float>(i)) / static_cast<float>(n);
    const float r = std::sqrt(ub);
    x->data[i] = std::cos(phi) * r;
    y->data[i] = std::sin(phi) * r;
    z->data[i] = std::sqrt(std::max(0.0f, 1.0f - ub));
  }
  return 1;
}

// Fills the columns with unit directions within the given angle of +Z. The angle is in degrees,
// measured from the axis, and limited to 0..89.9, so no ray runs sideways or backwards.
int32_t MeshOps_cone_directions(uint32_t n, uint32_t seed, float angle, FloatArray* x, FloatArray* y, FloatArray* z) {
  if (!Alloc3(n, x, y, z)) return 0;
  const float a = std::clamp(angle, 0.0f, 89.9f) * (kPi / 180.0f);
  // A cone this narrow is just its axis, so the random steps are skipped and each sample is (0, 0,
  // 1).
  if (a < 1e-5f) {
    std::fill_n(x->data, n, 0.0f);
    std::fill_n(y->data, n, 0.0f);
    std::fill_n(z->data, n, 1.0f);
    return 1;
  }
  const float cos_a = std::cos(a);
  uint64_t s = seed == 0 ? 1 : seed;
  for (uint32_t i = 0; i < n; ++i) {
    // Both numbers come from the same state, which then moves on by two steps. The first of them
    // uses the later step; swapping the two would change the pattern a seed gives.
    const float u1 = Unit23(SplitMix64_mix(s + 2 * kHashK2));
    const float u2 = Unit23(SplitMix64_mix(s + kHashK2));
    s += 2 * kHashK2;
    // Drawing the cosine evenly between cos_a and 1 spreads directions evenly over the cone's cap.
    // At 60 degrees cos_a is 0.5, so u1 = 0.5 gives ct = 0.75 and st of about 0.66.
    const float ct = 1.0f - u1 * (1.0f - cos_a);
    const float st = std::sqrt(std::max(0.0f, 1.0f - ct * ct));
    const float phi = 2.0f * kPi * (u2 + static_cast<float>(i)) / static_cast<float>(n);
    x->data[i] = std::cos(phi) * st;
    y->data[i] = std::sin(phi) * st;
    z->data[i] = ct;
  }
  return 1;
}

// Completes a unit normal to three perpendicular unit axes, so that a direction sampled around +Z
// can be turned onto it as x * t + y * b + z * n. For n = (1, 0, 0) it gives t = (0, 1, 0) and b =
// (0, 0, 1).
void MeshOps_tangent_frame(Vec3 n, Vec3* t, Vec3* b) {
  // The helper axis must not run along the normal, or their cross product vanishes. Z serves until
  // the normal comes close to it, then Y takes over.
  const Vec3 h = std::fabs(n.z) < 0.999f ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
  Vec3 tt{h.y * n.z - h.z * n.y, h.z * n.x - h.x * n.z, h.x * n.y - h.y * n.x};
  const float l2 = tt.x * tt.x + tt.y * tt.y + tt.z * tt.z;
  if (l2 < 1e-20f) {
    tt = {1, 0, 0};
  } else {
    const float inv = 1.0f / std::sqrt(l2);
    tt = {tt.x * inv, tt.y * inv, tt.z * inv};
  }
  *t = tt;
  *b = {n.y * tt.z - n.z * tt.y, n.z * tt.x - n.x * tt.z, n.x * tt.y - n.y * tt.x};
}

// Casts the same set of sample directions from each point, turned onto its normal, and stores the
// share that hits something. Missing normals or a cancelled run give an empty array; without a
// tree or directions the zeros from the start are returned, not inverted.
FloatArray* MeshOps_ambient_occlusion(FloatArray* out, Geometry* g, const AmbientOcclusionOptions* o) {
  const uint64_t n = Geometry_point_count(g);
  PodArray_free(AsPod(out));
  if (n == 0 || !FloatArray_zeros(out, n)) return out;
  VectorArray normals = MeshOps_copy_vertex_normals(g);
  if (normals.count != n) {
    VectorArray_free(&normals);
    PodArray_free(AsPod(out));
    return out;
  }
  const Bvh* tree = Mesh_tree(g);
  const float diag = Scene_diagonal(g);
  // Without a given distance, a tenth of the diagonal is searched: a mesh with diagonal 20 looks 2
  // units far and lifts its origins by 0.0002. The floors keep both above zero for a mesh without
  // extent.
  const float max_d = o->max_distance > 0.0f ? o->max_distance : std::max(1e-4f, 0.1f * diag);
  const float bias = o->bias > 0.0f ? o->bias : std::max(1e-5f, 1e-5f * diag);
  const uint32_t samples = static_cast<uint32_t>(std::clamp(o->samples, 1, 256));
  FloatArray dx{}, dy{}, dz{};
  if (tree && MeshOps_hemisphere_directions(samples, static_cast<uint32_t>(o->seed == 0 ? 1 : o->seed), &dx, &dy,
                                            &dz)) {
    const float* px = g->positions.x.data;
    const float* py = g->positions.y.data;
    const float* pz = g->positions.z.data;
    float* v = out->data;
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        if (Parallel_is_cancelled()) return;
        const Vec3 nn = Unit_normal(normals, i);
        // There is no hemisphere to sample without a normal. The value is 0 here even when invert
        // is set.
        if (nn.x * nn.x + nn.y * nn.y + nn.z * nn.z < 1e-20f) {
          v[i] = 0.0f;
          continue;
        }
        // Lifting the origin off the surface keeps the rays from hitting the faces around the
        // point itself.
        const float origin[3] = {px[i] + nn.x * bias, py[i] + nn.y * bias, pz[i] + nn.z * bias};
        Vec3 t, b;
        MeshOps_tangent_frame(nn, &t, &b);
        uint32_t hits = 0;
        for (uint32_t k = 0; k < samples; ++k) {
          const float x = dx.data[k], y = dy.data[k], z = dz.data[k];
          const float d[3] = {x * t.x + y * b.x + z * nn.x, x * t.y + y * b.y + z * nn.y, x * t.z + y * b.z + z * nn.z};
          hits += Bvh_ray_hit_padded(tree, origin, d, bias, max_d, 0.0f) ? 1 : 0;
        }
        // Each hit counts the same, however near it is: 16 hits out of 64 rays give 0.25, or 0.75
        // inverted.
        const float share = static_cast<float>(hits) / static_cast<float>(samples);
        v[i] = o->invert ? 1.0f - share : share;
      }
    });
    // Workers leave early on cancellation, so some points still hold the initial zero. A partial
    // field is dropped instead of being returned.
    if (Parallel_is_cancelled()) PodArray_free(AsPod(out));
  }
  PodArray_free(AsPod(&dx));
  PodArray_free(AsPod(&dy));
  PodArray_free(AsPod(&dz));
  VectorArray_free(&normals);
  return out;
}

// Finds a distance per point, either from one straight ray per side or as a mean over a cone, then
// turns it into a 0..1 share of the largest distance. Missing normals, failed memory or
// cancellation return an empty array.
FloatArray* MeshOps_thickness(FloatArray* out, Geometry* g, const ThicknessOptions* o) {
  const uint64_t n = Geometry_point_count(g);
  PodArray_free(AsPod(out));
  if (n == 0 || !FloatArray_zeros(out, n)) return out;
  RayInputs in(g);
  if (in.normals.count != n) {
    PodArray_free(AsPod(out));
    return out;
  }
  const Bvh* tree = Mesh_tree(g);
  // The zeros are handed back as they are, without the exponent or the inversion.
  if (!tree) return out;
  const float diag = Scene_diagonal(g);
  // The default reach is the whole diagonal, unlike the tenth used for ambient occlusion, because
  // the opposite side may lie right across the mesh.
  const float max_d = o->max_distance > 0.0f ? o->max_distance : std::max(1e-4f, diag);
  const float bias = o->bias > 0.0f ? o->bias : std::max(1e-5f, 1e-5f * diag);
  const int32_t samples = o->samples <= 0 ? 1 : o->samples;
  const float cone = o->cone_angle > 0.0f ? o->cone_angle : 0.0f;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  float* v = out->data;
  // Takes the batched path for a single sample without a cone. Several samples with no cone go the
  // other way, where MeshOps_cone_directions gives each of them the axis itself.
  if (samples <= 1 && cone <= 1e-4f) {
    // Straight in (and out): each chunk of points casts its rays as one
    // batch per side from its worker's scratch, reading back only the hit
    // flags and distances, in columns kept from the last batch.
    std::atomic<int> failed{0};
    const int32_t sides = o->both_sides ? 2 : 1;
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      RayScratch* scratch = Ray_scratch(hi - lo, max_d);
      if (!scratch) {
        // A worker cannot leave the outer function, so it raises a flag that is read once after
        // the loop. No other data depends on the flag, so relaxed order is enough.
        failed.store(1, std::memory_order_relaxed);
        return;
      }
      VectorArray& org = scratch->origins;
      VectorArray& dir = scratch->directions;
      RayHitLayers& hits = scratch->hits;
      const uint64_t m = hi - lo;
      for (int32_t outward = 0; outward < sides; ++outward) {
        // The chunk's normals as a borrowed view, so its rays are numbered
        // from lo in the scratch.
        VectorArray chunk_normals{m, FloatArray{in.normals.x.data + lo, m, 0}, FloatArray{in.normals.y.data + lo, m, 0},
                                  FloatArray{in.normals.z.data + lo, m, 0}};
        const ThicknessRaysContext rays{px + lo, py + lo, pz + lo, &chunk_normals, bias, outward, &org, &dir};
        // The body runs over 0..m, not lo..hi, because the position pointers and the normals view
        // already start at lo. Mixing the two numberings would read past the chunk.
        MeshOps_thickness_rays_body(rays, 0, m);
        const RaySet set = Ray_batch(scratch, m);
        // The columns are read only if the cast succeeded and has an entry for each ray. Otherwise
        // the chunk's points are treated as misses.
        const bool whole =
            Bvh_cast_rays_columns_here(&hits, tree, &set, 1, 0, bias, kRayColumnHit | kRayColumnDistance) &&
            hits.ray_count == m && hits.layer_count == 1 && hits.hit[0].count >= m && hits.distance[0].count >= m;
        for (uint64_t i = lo; i < hi; ++i) {
          // A miss counts as the full distance, so an open surface reads as thick as the limit
          // allows.
          float r = max_d;
          if (whole && hits.hit[0].data[i - lo]) {
            // The hit distance starts at the shifted origin, so the bias is added back to measure
            // from the point itself.
            const float t = hits.distance[0].data[i - lo] + bias;
            if (std::isfinite(t) && t >= 0.0f) r = std::min(max_d, t);
          }
          // The inward pass runs first and sets the value; the outward pass can only lower it. An
          // inward distance of 0.3 and an outward one of 0.1 leave 0.1.
          v[i] = outward ? std::min(v[i], r) : r;
        }
      }
    });
    if (failed.load()) {
      PodArray_free(AsPod(out));
      return out;
    }
  } else {
    if (!MeshOps_cone_directions(static_cast<uint32_t>(samples), static_cast<uint32_t>(o->seed), cone, &in.dx,
                                 &in.dy, &in.dz)) {
      PodArray_free(AsPod(out));
      return out;
    }
    const uint32_t count = static_cast<uint32_t>(in.dx.count);
    // Turns sample k from +Z onto the axis, casts it and returns the distance from the point. A
    // miss or an unusable distance gives max_d, so the result never exceeds it and can be summed
    // without checks.
    auto ray_value = [&](const float origin[3], Vec3 axis, uint32_t k) {
      Vec3 t1, t2;
      MeshOps_tangent_frame(axis, &t1, &t2);
      const float x = in.dx.data[k], y = in.dy.data[k], z = in.dz.data[k];
      const float d[3] = {x * t1.x + y * t2.x + z * axis.x, x * t1.y + y * t2.y + z * axis.y,
                          x * t1.z + y * t2.z + z * axis.z};
      const RayHit h = Bvh_cast_ray(tree, origin, d, 1, 0, 0.0f, max_d, 0, 0.0f, 0.0f);
      if (!h.hit) return max_d;
      const float s = h.distance + bias;
      return (std::isfinite(s) && s >= 0.0f) ? std::min(max_d, s) : max_d;
    };
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        if (Parallel_is_cancelled()) return;
        Vec3 nn = Unit_normal(in.normals, i);
        if (nn.x == 0.0f && nn.y == 0.0f && nn.z == 0.0f) nn = {0, 0, 1};
        // Each side starts from its own origin, shifted the way its rays go, so neither begins by
        // hitting the surface it leaves.
        const float in_o[3] = {px[i] - nn.x * bias, py[i] - nn.y * bias, pz[i] - nn.z * bias};
        const float out_o[3] = {px[i] + nn.x * bias, py[i] + nn.y * bias, pz[i] + nn.z * bias};
        float sum = 0.0f;
        for (uint32_t k = 0; k < count; ++k) {
          float r = ray_value(in_o, Vec3{-nn.x, -nn.y, -nn.z}, k);
          // The nearer side is chosen for each sample before averaging: inward 0.2 and 0.6 with
          // outward 0.8 and 0.4 keep 0.2 and 0.4, a mean of 0.3.
          if (o->both_sides) r = std::min(r, ray_value(out_o, nn, k));
          sum += r;
        }
        v[i] = count ? sum * (1.0f / static_cast<float>(count)) : 0.0f;
      }
    });
  }
  // Distances become shares of the limit, then the exponent applies, then the inversion: 0.5 with
  // a limit of 2 is 0.25, an exponent of 2 makes it 0.0625, and inverted it is 0.9375.
  const float scale = max_d > 1e-20f ? 1.0f / max_d : 0.0f;
  const float e = o->exponent > 1e-6f ? o->exponent : 1.0f;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      float w = std::clamp(v[i] * scale, 0.0f, 1.0f);
      if (e != 1.0f) w = std::pow(w, e);
      v[i] = o->invert ? 1.0f - w : w;
    }
  });
  if (Parallel_is_cancelled()) PodArray_free(AsPod(out));
  return out;
}

// Averages the unblocked sample directions of each point and normalises the sum, so the result
// leans away from nearby geometry. The sums are held in out until the last loop turns them into
// unit vectors. Missing normals or a failed batch return an empty array.
VectorArray* MeshOps_bent_normals(VectorArray* out, Geometry* g, const BentNormalOptions* o) {
  VectorArray_free(out);
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !VectorArray_resize_fill(out, n, Vec3{0, 0, 0})) return out;
  RayInputs in(g);
  const VectorArray& normals = in.normals;
  if (normals.count != n) {
    VectorArray_free(out);
    return out;
  }
  // Stands in where no open direction can be had: the point's own normal at unit length, or +Y if
  // it has none.
  auto fallback = [&](uint64_t i) {
    const float x = normals.x.data[i], y = normals.y.data[i], z = normals.z.data[i];
    const float l2 = x * x + y * y + z * z;
    if (!(l2 > 1e-20f)) return Vec3{0, 1, 0};
    const float inv = 1.0f / std::sqrt(l2);
    return Vec3{x * inv, y * inv, z * inv};
  };
  const Bvh* tree = Geometry_ensure_triangle_bvh(g, 1) ? g->tri_bvh : nullptr;
  if (!tree) {
    // With no tree nothing can be tested for blocking, so the plain normals are returned.
    for (uint64_t i = 0; i < n; ++i) VectorArray_set(out, i, fallback(i));
    return out;
  }
  const float diag = Scene_diagonal(g);
  const float max_d = o->max_distance > 0.0f ? o->max_distance : std::max(1e-4f, 0.1f * diag);
  const float bias = o->bias > 0.0f ? o->bias : std::max(1e-5f, 1e-5f * diag);
  const uint32_t samples = static_cast<uint32_t>(std::clamp(o->samples, 1, 256));
  // Each chunk of points batches its own rays, each point's rays side by
  // side, in its worker's scratch: small enough to stay in cache, and one
  // loop over the mesh instead of a fill, a cast and a sum per batch.
  if (!MeshOps_hemisphere_directions(samples, static_cast<uint32_t>(o->seed == 0 ? 1 : o->seed), &in.dx, &in.dy,
                                     &in.dz)) {
    VectorArray_free(out);
    return out;
  }
  // Whole points are batched, never part of one: 100 samples allow 40 points, or 4000 rays.
  // Samples stop at 256, so at least 16 points fit and a batch never exceeds kBentBatchRays.
  const uint64_t batch_points = std::max<uint64_t>(1, kBentBatchRays / samples);
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  std::atomic<int> failed{0};
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    RayScratch* scratch = Ray_scratch(std::min(hi - lo, batch_points) * samples, max_d);
    if (!scratch) {
      failed.store(1, std::memory_order_relaxed);
      return;
    }
    VectorArray& org = scratch->origins;
    VectorArray& dir = scratch->directions;
    // Holds one hit bit per ray in 16-bit words. The fixed size is enough only because a batch is
    // limited to kBentBatchRays rays; raising the batch size elsewhere would overrun it.
    uint16_t words[kBentBatchRays / 16];
    for (uint64_t p0 = lo; p0 < hi; p0 += batch_points) {
      const uint64_t p1 = std::min(hi, p0 + batch_points);
      for (uint64_t i = p0; i < p1; ++i) {
        Vec3 nn = Unit_normal(normals, i);
        // The frame and the origin shift use +Z for a missing normal, while the sampled directions
        // still use the zero normal as held, so they stay in the plane of t and b.
        if (nn.x * nn.x + nn.y * nn.y + nn.z * nn.z < 1e-20f) nn = {0, 0, 1};
        Vec3 t, b;
        MeshOps_tangent_frame(nn, &t, &b);
        const Vec3 origin{px[i] + nn.x * bias, py[i] + nn.y * bias, pz[i] + nn.z * bias};
        // The lift along the normal uses the normal as held, not the unit one.
        const Vec3 held{normals.x.data[i], normals.y.data[i], normals.z.data[i]};
        // Rays are numbered by point first and sample second, from the start of the batch: with 64
        // samples the third point's rays begin at 128. The summing loop below relies on the same
        // numbering.
        const uint64_t r0 = (i - p0) * samples;
        for (uint32_t k = 0; k < samples; ++k) {
          const float x = in.dx.data[k], y = in.dy.data[k], z = in.dz.data[k];
          VectorArray_set(&org, r0 + k, origin);
          VectorArray_set(&dir, r0 + k,
                          Vec3{x * t.x + y * b.x + z * held.x, x * t.y + y * b.y + z * held.y,
                               x * t.z + y * b.z + z * held.z});
        }
      }
      const uint64_t rays = (p1 - p0) * samples;
      const RaySet set = Ray_batch(scratch, rays);
      // A smaller count means some bits were not filled in, so the batch cannot be used and the
      // call as a whole fails.
      if (Bvh_rays_hit_words(tree, &set, bias, words) != rays) {
        failed.store(1, std::memory_order_relaxed);
        return;
      }
      // Each point adds its open directions in sample order, as casting its
      // rays one by one would.
      for (uint64_t i = p0; i < p1; ++i) {
        const uint64_t r0 = (i - p0) * samples;
        Vec3 sum{0, 0, 0};
        for (uint32_t k = 0; k < samples; ++k) {
          const uint64_t r = r0 + k;
          // A set bit marks a blocked ray, which adds nothing. Ray 37 is bit 5 of word 2.
          if ((words[r / 16] >> (r % 16)) & 1u) continue;
          sum = {sum.x + dir.x.data[r], sum.y + dir.y.data[r], sum.z + dir.z.data[r]};
        }
        VectorArray_set(out, i, sum);
      }
    }
  });
  // One failed chunk leaves its points at zero, which could not be told from fully blocked ones
  // later, so the result is dropped as a whole.
  if (failed.load()) {
    VectorArray_free(out);
    return out;
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 sum = VectorArray_get(out, i);
      const float l2 = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
      // The sum is near zero when each ray was blocked or the open directions cancel out. Such a
      // point takes its own normal instead of a division by almost nothing.
      if (l2 > 1e-20f) {
        const float inv = 1.0f / std::sqrt(l2);
        VectorArray_set(out, i, Vec3{sum.x * inv, sum.y * inv, sum.z * inv});
      } else {
        VectorArray_set(out, i, fallback(i));
      }
    }
  });
  return out;
}

}  // namespace brim
