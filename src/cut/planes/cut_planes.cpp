/*
 * Reduces a planar cut's options to a unit normal and to the ranges of projection values that
 * survive along it. The interval builder asks the position and width helpers about each cut index,
 * lays out ranges according to the mode, drops those that miss the mesh or are too thin, and then
 * marks neighbours that touch. Randomness comes from hashing the cut index with a salt per
 * purpose, so no generator state is carried between calls and cuts can be evaluated in any order.
 * The tilt helper separately bends the shared normal for a single cut.
 */
#include "cut/planes/cut_planes.h"

#include <cfloat>
#include <cmath>

#include "cut/helpers/cut_helpers.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
constexpr uint64_t kCutStep = 0x9e3779b185ebca87ull;
constexpr uint64_t kGapStep = 0x94d049bb133111ebull;
constexpr uint64_t kJitterSalt = 0x45650389c2a3fce8ull;
constexpr uint64_t kGapSalt = 0xa24baed4963ee407ull;
constexpr uint64_t kAzimuthSalt = 0xf815d944f7f0ced5ull;
constexpr uint64_t kAngleSalt = 0x6fc59703e801d8c2ull;
constexpr float kDegToRad = 0.017453292f;
constexpr double kPi = 3.14159265358979323846;

bool Finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
}  // namespace

PlanarCutOptions* PlanarCutOptions_init(PlanarCutOptions* o) {
  if (!o) return o;
  *o = PlanarCutOptions{};
  o->normal[0] = 1.0f;
  o->gap = 0.05f;
  o->count = 1;
  o->spacing = 0.15f;
  o->mode = 2;
  o->cap = 1;
  o->cap_tolerance = 1e-5f;
  o->epsilon = 1e-6f;
  o->relative = 1;
  o->position = 0.5f;
  o->centered = 1;
  o->gap_min = 0.02f;
  o->gap_max = 0.08f;
  o->gap_seed = 1;
  o->fill_mode = -1;
  o->noise_kind = 3;
  o->noise_scale = 1.0f;
  o->noise_octaves = 3;
  o->noise_seed = 3;
  o->noise_axis_scale[0] = o->noise_axis_scale[1] = o->noise_axis_scale[2] = 1.0f;
  return o;
}

Vec3 PlanarCut_plane_normal(const PlanarCutOptions* o) {
  float n[3] = {o->normal[0], o->normal[1], o->normal[2]};
  if (!Finite3(n) || !(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1e-20f)) {
    n[0] = 1.0f;
    n[1] = n[2] = 0.0f;
  }
  const float* r = o->rotation_deg;
  // A zero rotation skips the trigonometry, so the normal passes through with its exact bits.
  if (Finite3(r) && r[0] * r[0] + r[1] * r[1] + r[2] * r[2] > 0.0f) {
    const float rx = r[0] * kDegToRad, ry = r[1] * kDegToRad, rz = r[2] * kDegToRad;
    const float sx = std::sin(rx), cx = std::cos(rx), sy = std::sin(ry), cy = std::cos(ry);
    const float sz = std::sin(rz), cz = std::cos(rz);
    // The matrix turns the normal about z first, then x, then y. With rotation (0, 0, 90), the
    // normal (1, 0, 0) becomes (0, 1, 0). A rotated result that is not finite or nearly zero is
    // discarded and the unrotated normal stays.
    const float x = (sy * sx * sz + cz * cy) * n[0] + (sy * sx * cz - sz * cy) * n[1] + sy * cx * n[2];
    const float y = cx * sz * n[0] + cx * cz * n[1] - sx * n[2];
    const float z = (cy * sx * sz - cz * sy) * n[0] + (cy * sx * cz + sz * sy) * n[1] + cy * cx * n[2];
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && x * x + y * y + z * z > 1e-20f) {
      n[0] = x;
      n[1] = y;
      n[2] = z;
    }
  }
  const float l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (l2 < 1e-12f) {
    // A short but usable direction: normalise it where float squares
    // would lose it, instead of collapsing the cut onto one projection.
    const double dx = n[0], dy = n[1], dz = n[2];
    const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(l > 0.0)) return Vec3{1.0f, 0.0f, 0.0f};
    return Vec3{static_cast<float>(dx / l), static_cast<float>(dy / l), static_cast<float>(dz / l)};
  }
  const float l = std::sqrt(l2);
  return Vec3{n[0] / l, n[1] / l, n[2] / l};
}

// Using j + 1 keeps cut 0 from multiplying the step by zero.
uint64_t PlanarCut_jitter_key(uint32_t j) { return static_cast<uint64_t>(j + 1u) * kCutStep ^ kJitterSalt; }

// The seed goes through uint32_t so that a negative seed wraps in a defined way instead of
// overflowing a signed addition.
uint64_t PlanarCut_gap_key(int32_t gap_seed, uint32_t j) {
  return static_cast<uint64_t>(static_cast<uint32_t>(gap_seed) + 1u) * kCutStep ^
         static_cast<uint64_t>(j + 1u) * kGapStep ^ kGapSalt;
}

// At full jitter a hash value between 0 and 1 moves the cut by at most half a spacing either way,
// so neighbours can meet but not swap places. With start 0, spacing 0.2, j = 2, jitter 1 and hash
// 0.75 the cut lands at 0.4 + 0.5 * 0.2 * 0.5 = 0.45.
float PlanarCut_cut_position(float start, float spacing, uint32_t j, float jitter) {
  const float u = Cut_hash01(PlanarCut_jitter_key(j));
  const float g = Cut_clamp01(jitter);
  return start + static_cast<float>(j) * spacing + (2.0f * u - 1.0f) * std::fabs(spacing) * 0.5f * g;
}

float PlanarCut_gap_width(const PlanarCutOptions* o, uint32_t j) {
  float w = o->gap;
  if (o->random_gap == 1) {
    float a = o->gap_min, b = o->gap_max;
    if (!std::isfinite(a) || a < 0.0f) a = 0.0f;
    if (!std::isfinite(b) || b < 0.0f) b = 0.0f;
    // Limits given in the wrong order still work: 0.08 and 0.02 with a hash of 0.5 give a width of
    // 0.05.
    const float lo = std::fmin(a, b), hi = std::fmax(a, b);
    w = lo + (hi - lo) * Cut_hash01(PlanarCut_gap_key(o->gap_seed, j));
  }
  return std::isfinite(w) && w >= 0.0f ? w : 0.0f;
}

uint64_t PlanarCut_build_intervals(const PlanarCutOptions* o, float start, float min, float max, float epsilon,
                                   CutInterval** out) {
  *out = nullptr;
  uint32_t n = o->count == 0 ? 1 : (o->count > kPlanarCutMaxCuts ? kPlanarCutMaxCuts : o->count);
  float s = std::isfinite(o->spacing) ? o->spacing : 0.0f;
  // Cuts no further apart than epsilon collapse into one.
  if (epsilon >= std::fabs(s)) n = 1;
  if (s < 0.0f) {
    // A negative spacing is turned into a positive one starting from the far end, because the
    // interval layout below needs ascending positions. Start 1, spacing -0.2 and three cuts become
    // 0.6, 0.8, 1.0.
    start += static_cast<float>(n - 1) * s;
    s = -s;
  }
  // Gaps and splits make n + 1 intervals, the largest number written here, so the block has room
  // for all of them.
  auto* list = static_cast<CutInterval*>(Heap_alloc_array(uint64_t{n} + 2, sizeof(CutInterval)));
  if (!list) return UINT64_MAX;
  const uint32_t records = o->mode == 1 ? 1 : n;
  uint64_t made = 0;
  auto add = [&](float lo, float hi, int cap_lo, int cap_hi) {
    list[made++] = CutInterval{lo, hi, static_cast<uint8_t>(cap_lo), static_cast<uint8_t>(cap_hi), 0};
  };
  if (o->mode == 1) {
    add(-FLT_MAX, PlanarCut_cut_position(start, s, 0, o->jitter), 0, 1);
  } else if (o->mode == 3) {
    for (uint32_t j = 0; j < records; ++j) {
      const float c = PlanarCut_cut_position(start, s, j, o->jitter);
      const float h = PlanarCut_gap_width(o, j) * 0.5f;
      // A slab of zero width has no volume and is not recorded.
      if (h > 0.0f) add(c - h, c + h, 1, 1);
    }
  } else if (o->mode == 2) {
    float prev = -FLT_MAX;
    int prev_cap = 0;
    for (uint32_t j = 0; j < records; ++j) {
      const float c = PlanarCut_cut_position(start, s, j, o->jitter);
      const float h = PlanarCut_gap_width(o, j) * 0.5f;
      // Cuts at 0.4 and 0.6 with gap 0.1 leave everything up to 0.35, then 0.45 to 0.55, then
      // everything from 0.65. A zero width leaves two touching pieces without caps on that cut.
      add(prev, c - h, prev_cap, h > 0.0f);
      prev = c + h;
      prev_cap = h > 0.0f;
    }
    add(prev, FLT_MAX, prev_cap, 0);
  } else {
    float prev = -FLT_MAX;
    for (uint32_t j = 0; j < records; ++j) {
      const float c = PlanarCut_cut_position(start, s, j, o->jitter);
      add(prev, c, 0, 0);
      prev = c;
    }
    add(prev, FLT_MAX, 0, 0);
  }
  const float low = min - epsilon, high = max + epsilon;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < made; ++i) {
    const CutInterval& v = list[i];
    const bool below = v.lo == -FLT_MAX, above = v.hi == FLT_MAX;
    bool keep;
    if (below && above) {
      keep = true;
    } else if (below) {
      keep = v.hi >= low;
    } else if (above) {
      keep = v.lo <= high;
    } else {
      // A bounded range must also be thicker than epsilon. This removes inverted ranges too, which
      // arise when gaps are wider than the distance between their cuts.
      keep = v.hi - v.lo > epsilon && v.hi >= low && v.lo <= high;
    }
    // Compaction in place is sound because kept never runs ahead of i.
    if (keep) list[kept++] = v;
  }
  // This has to follow the filter, since it compares neighbours in the final list. The first entry
  // keeps joined at 0.
  for (uint64_t i = 1; i < kept; ++i) list[i].joined = std::fabs(list[i].lo - list[i - 1].hi) <= epsilon;
  *out = list;
  return kept;
}

Vec3 PlanarCut_tilt_normal(Vec3 n, uint32_t j, float tilt) {
  if (!std::isfinite(tilt) || !(tilt > 0.0f)) return n;
  const float t = tilt < 1.0f ? tilt : 1.0f;
  // The helper axis must not be nearly parallel to n, or the cross product below would vanish.
  const Vec3 h = std::fabs(n.x) < 0.8f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  auto cross = [](Vec3 a, Vec3 b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  auto unit = [](Vec3 v) {
    const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    if (l2 < 1e-12f) return Vec3{0, 0, 0};
    const float l = std::sqrt(l2);
    return Vec3{v.x / l, v.y / l, v.z / l};
  };
  const Vec3 u = unit(cross(n, h));
  const uint64_t k = static_cast<uint64_t>(j + 1u) * kCutStep;
  const float phi = static_cast<float>(2.0 * kPi) * Cut_hash01(k ^ kAzimuthSalt);
  const Vec3 nu = cross(n, u);
  const float cp = std::cos(phi), sp = std::sin(phi);
  // u and nu span the plane perpendicular to n, so w is a tilt axis in that plane at azimuth phi.
  const Vec3 w{cp * u.x + sp * nu.x, cp * u.y + sp * nu.y, cp * u.z + sp * nu.z};
  // The angle is signed. With tilt 0.5 and hash 0.75 it is 0.5 * 90 * 0.5 = 22.5 degrees.
  const float theta = (2.0f * Cut_hash01(k ^ kAngleSalt) - 1.0f) * static_cast<float>(kPi / 2) * t;
  const Vec3 wn = cross(w, n);
  const float ct = std::cos(theta), st = std::sin(theta);
  // Since w is perpendicular to n, rotating about it needs only the cosine and sine terms; the
  // term along the axis is zero.
  return unit(Vec3{ct * n.x + st * wn.x, ct * n.y + st * wn.y, ct * n.z + st * wn.z});
}

}  // namespace brim
