// The array layout: one serial pass over the lattice numbers into a
// private record, trimmed and moved into the output at the end.
#include <cmath>

#include "instancing/arrays/instancing_arrays.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

// Turns clamped options into instances by visiting each lattice number once. Three counters run
// side by side: i is the visit and drives steps, easing and thinning; wn is the lattice number and
// keys the random draws and the placement id; k is the next free output slot. Thinning comes first
// in the loop, then position, scale and rotation. Trimming, centring and object choice follow,
// since they need the final k, and out is touched only after the last step that can fail.
constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kKeepStream = 0xA0761D6478BD642Full;
constexpr uint64_t kJitterStream = 0xE7037ED1A0B428DBull;
constexpr uint64_t kObjectStream = 0xD1B54A32D192ED03ull;
// Absorbs rounding in t, so instances exactly on a range end stay in.
constexpr float kRangeSlack = 1e-7f;
constexpr float kFullCircle = 359.999f;
// The golden angle in radians: successive sphere points turn by it.
constexpr float kGoldenAngle = 2.3999631f;
constexpr float kDegenerate = 1e-20f;

// The options as the layout reads them: switches out of range act as 0,
// counts and ranges clamped.
ArrayOptions Normalised(const ArrayOptions& in) {
  ArrayOptions o = in;
  // The enum fields may hold any number from the caller, so each is checked before the layout
  // branches on it.
  if (o.layout > kArraySphere) o.layout = kArrayLattice;
  if (o.order > 2) o.order = 0;
  if (o.easing > 3) o.easing = 0;
  if (o.align > 3) o.align = 0;
  if (o.object_order > 2) o.object_order = 0;
  o.dimensions = o.dimensions < 1 ? 1 : o.dimensions > 3 ? 3 : o.dimensions;
  if (o.count_x < 1) o.count_x = 1;
  // An axis beyond dimensions counts as 1 whatever its count says, which also keeps the later
  // divisions by cy and cz away from zero.
  if (!(o.dimensions >= 2 && o.count_y > 0)) o.count_y = 1;
  if (!(o.dimensions == 3 && o.count_z > 0)) o.count_z = 1;
  if (o.layout == kArraySpiral || o.layout == kArraySphere) o.count_y = o.count_z = 1;
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  const float a = clamp01(o.range_start), b = clamp01(o.range_end);
  // A range given backwards is swapped, so 0.8 to 0.2 selects the same instances as 0.2 to 0.8.
  o.range_start = a < b ? a : b;
  o.range_end = a < b ? b : a;
  o.keep_probability = clamp01(o.keep_probability);
  // every_nth is a divisor in the thinning test, so it must be at least 1.
  if (o.every_nth < 1) o.every_nth = 1;
  if (o.skip_first < 0) o.skip_first = 0;
  if (o.object_offset < 0) o.object_offset = 0;
  return o;
}

float Ease(uint32_t easing, float t) {
  switch (easing) {
    case 1:
      return t * t;
    case 2:
      return 1.0f - (1.0f - t) * (1.0f - t);
    // Two parabolas that meet at 0.5, where both give 0.5; t = 0.25 gives 0.125.
    case 3:
      return t < 0.5f ? 2.0f * t * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
    default:
      return t;
  }
}

uint64_t FullMix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Vec3 Madd(Vec3 a, Vec3 b, float s) { return Vec3_add(a, Vec3_scale(b, s)); }
Vec3 Ipow3(Vec3 v, uint32_t n) { return {Float_ipow(v.x, n), Float_ipow(v.y, n), Float_ipow(v.z, n)}; }

// Picks a table index below m, which must not be 0. The random order is keyed by the placement id
// and so survives thinning; the other two count kept instances by k and shift when one drops out.
int32_t ObjectFor(const ArrayOptions& o, uint64_t k, uint64_t id, uint64_t m) {
  if (o.object_order == 1) {
    const uint64_t v = FullMix(((uint64_t{o.seed} * 2) ^ id ^ kObjectStream) + kGamma);
    return static_cast<int32_t>(v % m);
  }
  const uint64_t c = uint64_t(o.object_offset) + k;
  if (o.object_order == 2) {
    // With a single object the period below would be 0, and the remainder would divide by it.
    if (m <= 1) return 0;
    const uint64_t p = c % (2 * m - 2);
    // Three objects have a period of 4 and run 0, 1, 2, 1, so the end objects are not doubled.
    return static_cast<int32_t>(p < m ? p : 2 * m - 2 - p);
  }
  return static_cast<int32_t>(c % m);
}

}  // namespace

// Builds into the local w, so each failure frees w and leaves out alone. out must already be
// initialised, because success frees its old content.
int Instancing_array(const ObjectPair* objects, uint64_t object_count, const ArrayOptions* options, Instancing* out) {
  if (!options || !out || (object_count > 0 && !objects)) return 0;
  const ArrayOptions o = Normalised(*options);
  const uint64_t cx = uint64_t(o.count_x), cy = uint64_t(o.count_y), cz = uint64_t(o.count_z);
  // Dividing the limit avoids forming a product that is too large: with 30000 by 30000, 30000
  // exceeds 500000000 / 30000 = 16666 and is refused.
  if (cx > kInstancingMaxCount / cy || cx * cy > kInstancingMaxCount / cz) return 0;
  const uint64_t n = cx * cy * cz;

  Instancing w;
  Instancing_init(&w);
  auto fail = [&w]() {
    Instancing_free(&w);
    return 0;
  };
  // Sized for the case where nothing is thinned out; the surplus is cut off after the loop.
  if (!Instancing_resize(&w, n) || !Points_ensure_placement_ids(&w.points)) return fail();

  const Vec3 U = Vec3_normalize_or(o.axis_y, Vec3{0, 1, 0});
  // R is axis_x with its part along U removed, so the frame stays square when the caller's axes
  // are not.
  const Vec3 R = Vec3_normalize_or(Vec3_sub(o.axis_x, Vec3_scale(U, Vec3_dot(U, o.axis_x))), Vec3{1, 0, 0});
  Vec3 F = Vec3_normalize(Vec3_cross(R, U));
  // The cross product vanishes when R fell back to x while U is x as well.
  if (Vec3_length_sq(F) < kDegenerate) F = {0, 0, 1};
  const Vec3 lattice_tangent = Vec3_normalize_or(o.axis_x, Vec3{1, 0, 0});

  PointsRecord& p = w.points;
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Only the pairing of visit and lattice number is reversed, so each lattice number keeps its
    // random values.
    const uint64_t wn = o.order == 2 ? n - 1 - i : i;
    uint64_t column = wn % cx, row = (wn / cx) % cy;
    const uint64_t layer = wn / (cx * cy);
    // A single instance has t = 0, which avoids 0 / 0.
    const float t = n <= 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
    const float eased = Ease(o.easing, t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t);
    const uint64_t h = ((wn + 1) * kGamma) ^ (uint64_t{o.seed} << 32);
    uint64_t jitter = h ^ kJitterStream;

    // Tests the lattice number, so in reversed order it is the last visit that drops out.
    if (o.include_first == 0 && wn == 0) continue;
    if (o.range_start > t + kRangeSlack || t - kRangeSlack > o.range_end) continue;
    const int32_t si = static_cast<int32_t>(i);
    // With skip_first 1 and every_nth 3, visits 1, 4 and 7 stay.
    if (si < o.skip_first || (si - o.skip_first) % o.every_nth != 0) continue;
    if (o.keep_probability < 1.0f && Scatter_unit(FullMix((h ^ kKeepStream) + kGamma)) > o.keep_probability) continue;

    if (o.order == 1) {
      // Odd rows run backwards: with three columns, numbers 3, 4 and 5 land in columns 2, 1 and 0.
      // This reads the row before the next line mirrors it on odd layers, so the two steps cannot
      // be swapped.
      if (row & 1) column = cx - 1 - column;
      if (layer & 1) row = cy - 1 - row;
    }
    const float fc = float(column), fr = float(row), fl = float(layer);
    Vec3 P, D, T;
    if (o.layout == kArrayLattice) {
      // The lattice uses the axes as given, not normalised, so an axis of length 2 doubles the
      // spacing.
      P = Vec3_scale(o.axis_x, fc * o.spacing.x);
      P = Madd(P, o.axis_y, fr * o.spacing.y);
      P = Madd(P, o.axis_z, fl * o.spacing.z);
      P = Madd(Madd(P, o.row_offset, fr), o.layer_offset, fl);
      D = P;
      T = lattice_tangent;
    } else {
      float theta, r, f = 0.0f;
      if (o.layout == kArrayRings) {
        // A full circle divides by the count, so the last copy does not land on the first: four
        // copies stand at 0, 90, 180 and 270 degrees. An open arc includes both ends: four over
        // 180 degrees stand at 0, 60, 120 and 180.
        const float ring = std::fabs(o.sweep_angle) >= kFullCircle ? float(cx) : float(cx > 1 ? cx - 1 : 1);
        f = fc / ring;
        theta = (o.sweep_angle * f + o.start_angle) * kDegToRad;
        r = o.radius + fr * o.radius_step;
      } else if (o.layout == kArraySpiral) {
        theta = (o.turns * o.sweep_angle * t + o.start_angle) * kDegToRad;
        r = o.radius + float(i) * o.radius_step;
      } else {
        theta = o.start_angle * kDegToRad + float(i) * kGoldenAngle;
        r = 0.0f;
      }
      const float c = std::cos(theta), s = std::sin(theta);
      if (o.layout == kArraySphere) {
        // Heights are the middles of n equal slices, which cover equal areas on a unit sphere: n =
        // 4 gives 0.75, 0.25, -0.25 and -0.75.
        const float z = 1.0f - 2.0f * (float(i) + 0.5f) / float(n);
        const float q = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
        D = Vec3_add(Vec3_add(Vec3_scale(R, c * q * o.sphere_radii.x), Vec3_scale(U, z * o.sphere_radii.y)),
                     Vec3_scale(F, s * q * o.sphere_radii.z));
        P = D;
      } else {
        // D stays purely radial; rise and offsets go into P alone, so they do not tilt the
        // normals.
        D = Vec3_scale(Vec3_add(Vec3_scale(R, c), Vec3_scale(F, s)), r);
        if (o.layout == kArrayRings)
          P = Madd(Madd(Madd(D, U, (fl + f) * o.rise), o.row_offset, fr), o.layer_offset, fl);
        else
          P = Madd(D, U, t * o.rise);
      }
      // The direction in which theta grows, perpendicular to the radial one.
      T = Vec3_normalize(Vec3_sub(Vec3_scale(F, c), Vec3_scale(R, s)));
    }

    const float fi = float(i);
    const Vec3 E = Madd(Madd(Vec3_scale(o.row_rotation, fr), o.layer_rotation, fl), o.rotation_step,
                        o.rotation_step_mode == 1 ? eased : fi);
    Vec3 offset = P;
    // Turns the layout offset about the lattice's own zero, before origin and position_step are
    // added.
    if (o.rotate_positions) {
      const Mat4 M = Mat4_euler(E.x * kDegToRad, E.y * kDegToRad, E.z * kDegToRad);
      offset = Mat4_transform_direction(M, P);
    }
    const Vec3 position = Vec3_add(Vec3_add(Vec3_add(Vec3_scale(o.position_step, o.position_step_mode == 1 ? eased : fi),
                                                     offset),
                                            o.origin),
                                   SplitMix_jitter3(&jitter, o.position_jitter));

    const uint32_t ui = static_cast<uint32_t>(i);
    // Mode 1 goes linearly from 1 to scale_step, so a step of 3 at eased 0.5 gives 2. Otherwise
    // the step compounds: 0.5 at visit 3 gives 0.125.
    const Vec3 base = o.scale_step_mode == 1
                          ? Vec3{(o.scale_step.x - 1) * eased + 1, (o.scale_step.y - 1) * eased + 1,
                                 (o.scale_step.z - 1) * eased + 1}
                          : Ipow3(o.scale_step, ui);
    // Position, scale and rotation draw from one running state in this order; moving a draw
    // changes the ones after it.
    const Vec3 j = SplitMix_jitter3(&jitter, o.scale_jitter);
    Vec3 scale = Vec3_mul(Vec3_mul(Vec3_mul(Ipow3(o.row_scale, uint32_t(row)), base), Ipow3(o.layer_scale, uint32_t(layer))),
                          Vec3{1 + j.x, 1 + j.y, 1 + j.z});
    if ((i & 1) && o.mirror_alternate >= 1 && o.mirror_alternate <= 3) {
      float* c = o.mirror_alternate == 1 ? &scale.x : o.mirror_alternate == 2 ? &scale.y : &scale.z;
      *c = -*c;
    }

    // The lattice's zero point has no direction from the centre and takes the tangent instead.
    const Vec3 normal = Vec3_length_sq(D) > kDegenerate ? Vec3_normalize(D) : Vec3_normalize_or(T, R);
    Vec3 rotation = E;
    if (o.orient && o.align != 0) {
      Vec3 dir = o.align == 1 ? normal : o.align == 2 ? Vec3_scale(normal, -1.0f) : T;
      if (o.layout != kArraySphere) {
        // Outside the sphere layout the facing is flattened against U, so instances stay upright;
        // a facing along U leaves nothing and the tangent steps in.
        dir = Vec3_normalize(Vec3_sub(dir, Vec3_scale(U, Vec3_dot(U, dir))));
        if (!(Vec3_length_sq(dir) > kDegenerate)) dir = Vec3_normalize_or(T, R);
      }
      // The stepped turn is added angle by angle to the look-at angles, not composed as a
      // rotation.
      rotation = Vec3_add(Euler_from_look_at(position, Vec3_add(position, dir), U), E);
    }
    const Vec3 rj = SplitMix_jitter3(&jitter, o.rotation_jitter);
    rotation = o.orient ? Vec3_add(Vec3_add(rotation, o.rotation_offset), rj) : Vec3{0, 0, 0};

    VectorArray_set(&p.positions, k, position);
    VectorArray_set(&p.rotations, k, rotation);
    VectorArray_set(&p.scales, k, scale);
    VectorArray_set(&p.normals, k, normal);
    BitArray_set(&p.enabled, k, 1);
    p.placement_ids.data[k] = wn + 1;
    ++k;
  }

  if (!Instancing_resize(&w, k)) return fail();
  if (o.center && k > 0) {
    Vec3 lo = VectorArray_get(&p.positions, 0), hi = lo;
    for (uint64_t q = 1; q < k; ++q) {
      lo = Vec3_min(lo, VectorArray_get(&p.positions, q));
      hi = Vec3_max(hi, VectorArray_get(&p.positions, q));
    }
    // Uses positions only, not object sizes: kept x from 0 to 2.2 with origin 5 shifts by 3.9. The
    // shift also cancels the origin added earlier.
    const Vec3 shift = Vec3_sub(o.origin, Vec3_scale(Vec3_add(lo, hi), 0.5f));
    for (uint64_t q = 0; q < k; ++q) VectorArray_set(&p.positions, q, Vec3_add(VectorArray_get(&p.positions, q), shift));
  }
  if (object_count > 0) {
    if (!Instancing_set_object_table(&w, objects, object_count)) return fail();
    for (uint64_t q = 0; q < k; ++q)
      w.source_index.data[q] = ObjectFor(o, q, Points_placement_id_at(&p, q), object_count);
  }
  Points_touch_positions(&p);
  w.objects_revision = Revision_next(w.objects_revision);
  Instancing_free(out);
  *out = w;
  return 1;
}

int Instancing_array_into(const ObjectPair* objects, uint64_t object_count, const ArrayOptions* options,
                          Instancing* out) {
  return Instancing_array(objects, object_count, options, out);
}

}  // namespace brim
