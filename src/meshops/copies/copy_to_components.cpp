// Copies of one mesh placed on the points, edges, faces or corners of
// another, oriented by each component's frame or a fixed rotation, with
// seeded jitter, merged through the copies-to-points path.
#include <cstring>
#include <utility>

#include "geometry/components/components.h"
#include "geometry/frame/meshops_frame.h"
#include "meshops/copies/copies.h"

namespace brim {

namespace {

// Turns components of a target mesh into positions, rotations in degrees and scales, then passes
// those three arrays to MeshOps_copy_to_points with the mesh as the only source. The component
// list comes first, from the selection or the whole target. Plain requests take their arrays from
// whole-domain queries; the rest go through a loop that resolves one component at a time and adds
// jitter. The draws come from a running state that depends on the place in the list, not on the
// component id.
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// A uniform draw in [0, 1) from the SplitMix64 output mix of z.
float Uniform(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  // The top 23 bits become the mantissa under the exponent of 1.0, which gives a float in [1, 2)
  // before the subtraction. Top bits 0x400000 make 0x3FC00000, which is 1.5, so the draw is 0.5.
  const uint32_t bits = 0x3F800000u | static_cast<uint32_t>(z >> 41);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

struct Work {
  VectorArray pos, rot, scl;
  IntArray list;
  Work() {
    VectorArray_init(&pos), VectorArray_init(&rot), VectorArray_init(&scl);
    PodArray_init(AsPod(&list));
  }
  ~Work() {
    VectorArray_free(&pos), VectorArray_free(&rot), VectorArray_free(&scl);
    PodArray_free(AsPod(&list));
  }
};

}  // namespace

Geometry* MeshOps_copy_to_components(Geometry* result, const Geometry* mesh, Geometry* target, int32_t kind,
                                     int32_t fixed_rotation, Vec3 rotation, Vec3 scale, float rotation_jitter,
                                     float scale_jitter, uint32_t seed, const IntArray* selection) {
  Geometry_init(result);
  if (!mesh || !target) return result;
  if (kind < 0 || kind > 3) kind = 0;
  uint64_t count = 0;
  if (kind == 0) count = Geometry_point_count(target);
  else if (kind == 2) count = Geometry_face_count(target);
  else if (kind == 3) count = Geometry_corner_count(target);
  else {
    VectorArray mids = MeshOps_domain_centers(target, 1);
    count = VectorArray_length(&mids);
    VectorArray_free(&mids);
  }
  if (count == 0) return result;
  Work w;
  const bool selected = selection && selection->count != 0;
  if (selected) {
    // Ids are compared as unsigned, so -1 becomes 4294967295 and is dropped like any id past the
    // end. Order and duplicates survive: an id listed twice gets two copies.
    for (uint64_t i = 0; i < selection->count; ++i)
      if (static_cast<uint32_t>(selection->data[i]) < count && !IntArray_push(&w.list, selection->data[i]))
        return result;
  } else if (!IntArray_from_size(&w.list, count)) {
    return result;
  }
  const uint64_t n = w.list.count;
  if (n == 0) return result;

  uint64_t S = seed ^ kGolden, A = 0, B = 0;
  // Accessor kinds: 0 points, 1 edges, 2 faces; domain codes: 0 faces, 1 edges, 2 points.
  const uint32_t domain = kind == 2 ? 0 : (kind == 1 ? 1 : 2);
  bool done = false;
  // Whole-domain arrays serve only when no setting alters or picks out single components. If their
  // lengths differ from count, the loop below does the work instead.
  if (kind != 3 && fixed_rotation == 0 && rotation_jitter == 0.0f && scale_jitter == 0.0f && scale.x == 1.0f &&
      scale.y == 1.0f && scale.z == 1.0f && !selected) {
    VectorArray centers = MeshOps_domain_centers(target, domain);
    VectorArray frames = MeshOps_domain_frames(target, domain);
    if (VectorArray_length(&centers) == count && VectorArray_length(&frames) == count &&
        VectorArray_resize(&w.scl, count)) {
      for (uint64_t i = 0; i < count; ++i) VectorArray_set(&w.scl, i, scale);
      // The swap gives w the filled arrays and leaves its old ones in the locals, so the two frees
      // below do not touch the data just taken over.
      std::swap(w.pos, centers);
      std::swap(w.rot, frames);
      done = true;
    }
    VectorArray_free(&centers);
    VectorArray_free(&frames);
  }
  if (!done) {
    if (!VectorArray_resize(&w.pos, n) || !VectorArray_resize(&w.rot, n) || !VectorArray_resize(&w.scl, n))
      return result;
    const uint64_t F = Geometry_face_count(target), K = Geometry_corner_count(target);
    const uint64_t P = Geometry_point_count(target);
    for (uint64_t j = 0; j < n; ++j) {
      const uint32_t c = static_cast<uint32_t>(w.list.data[j]);
      Vec3 p{0, 0, 0}, r{0, 0, 0};
      if (kind == 3) {
        const uint32_t point = c < K ? static_cast<uint32_t>(target->corner_points.data[c]) : 0xFFFFFFFFu;
        if (point < P) p = VectorArray_get(&target->positions, point);
        // The face whose corner range holds c: last offset at or below c.
        uint64_t lo = 0, hi = F;
        while (lo < hi) {
          // With offsets 0, 4, 7 and c = 4, mid 1 finds 7 > 4 and sets hi = 1, then mid 0 finds 4
          // <= 4 and sets lo = 1: face 1, which owns corners 4 to 6.
          const uint64_t mid = (lo + hi) / 2;
          if (static_cast<uint32_t>(target->face_offsets.data[mid + 1]) <= c) lo = mid + 1;
          else hi = mid;
        }
        const bool in_face = lo < F && static_cast<uint32_t>(target->face_offsets.data[lo]) <= c &&
                             c < static_cast<uint32_t>(target->face_offsets.data[lo + 1]);
        if (in_face) {
          const uint32_t f = static_cast<uint32_t>(lo);
          r = Mat3_to_euler_degrees(
              MeshOps_frame_from_normal_tangent(MeshOps_face_tangent(target, f), MeshOps_face_normal(target, f)));
        } else {
          r = Mat3_to_euler_degrees(MeshOps_frame_from_normal(Geometry_point_normal(target, point)));
        }
      } else {
        const uint32_t accessor = static_cast<uint32_t>(kind);
        p = Geometry_component_position(target, accessor, c);
        r = Geometry_component_frame(target, accessor, c);
      }
      // The fixed rotation replaces the frame before jitter is added, so fixed copies are jittered
      // too.
      if (fixed_rotation != 0) r = rotation;
      if (rotation_jitter != 0.0f) {
        const float a = rotation_jitter < 0 ? -rotation_jitter : rotation_jitter;
        const uint64_t z1 = S + A + kGolden, z2 = z1 + kGolden, z3 = z2 + kGolden;
        r.x += Uniform(z1) * 2 * a - a;
        r.y += Uniform(z2) * 2 * a - a;
        r.z += Uniform(z3) * 2 * a - a;
        // S moves on only when draws are made, so turning rotation jitter on also changes the
        // scale draws for the same seed.
        S = z3;
      }
      Vec3 s = scale;
      if (scale_jitter != 0.0f) {
        const float a = scale_jitter < 0 ? -scale_jitter : scale_jitter;
        const uint64_t z1 = S + B + kGolden, z2 = z1 + kGolden, z3 = z2 + kGolden;
        s.x *= 1 + Uniform(z1) * 2 * a - a;
        s.y *= 1 + Uniform(z2) * 2 * a - a;
        s.z *= 1 + Uniform(z3) * 2 * a - a;
        S = z3;
      }
      VectorArray_set(&w.pos, j, p);
      VectorArray_set(&w.rot, j, r);
      VectorArray_set(&w.scl, j, s);
      A += 0xbf58476d1ce4e5b9ull;
      B += 0x94d049bb133111ebull;
    }
  }
  const Geometry* sources[1] = {mesh};
  // MeshOps_copy_to_points starts with Geometry_init on this same record, so what the record holds
  // is released first.
  Geometry_free(result);
  return MeshOps_copy_to_points(result, sources, 1, &w.pos, &w.rot, &w.scl, nullptr);
}

}  // namespace brim
