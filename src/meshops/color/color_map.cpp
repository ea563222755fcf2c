// The per-point colour channel and the colour maps that fill it from
// scalars, directions or the existing colours.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Hands the storage of fresh over to the mesh. Re-initialising fresh afterwards keeps a later free
// of it from releasing colours the mesh now owns.
void Replace_colors(Geometry* g, VectorArray* fresh) {
  VectorArray_free(&g->colors);
  g->colors = *fresh;
  VectorArray_init(fresh);
  g->has_colors = 1;
}
}  // namespace

// Returns 1 with one colour per point in place, and 0 when memory runs out. A null mesh or n = 0
// also returns 1 without doing anything, so callers check those themselves. The per-point test
// comes first, so a count that fits both points and corners is read as per point.
int32_t MeshOps_ensure_point_colors(Geometry* g, uint64_t n) {
  if (!g || n == 0) return 1;
  const uint64_t have = g->colors.count;
  if (g->has_colors && have == n) return 1;
  const uint64_t k = Geometry_corner_count(g);
  VectorArray fresh;
  VectorArray_init(&fresh);
  // Per-corner colours become per-point ones by averaging: corners of 0.2 and 0.6 at one point
  // give 0.4. The old colours are replaced only at the end, so a failed allocation here leaves
  // them intact.
  if (g->has_colors && k != 0 && have == k) {
    FloatArray count{};
    if (!VectorArray_resize_fill(&fresh, n, Vec3{0, 0, 0}) || !FloatArray_zeros(&count, n)) {
      VectorArray_free(&fresh);
      PodArray_free(AsPod(&count));
      return 0;
    }
    const int32_t* cp = g->corner_points.data;
    for (uint64_t c = 0; c < k; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      if (p >= n) continue;
      fresh.x.data[p] += g->colors.x.data[c];
      fresh.y.data[p] += g->colors.y.data[c];
      fresh.z.data[p] += g->colors.z.data[c];
      count.data[p] += 1.0f;
    }
    for (uint64_t p = 0; p < n; ++p) {
      if (count.data[p] > 0.0f) {
        fresh.x.data[p] /= count.data[p];
        fresh.y.data[p] /= count.data[p];
        fresh.z.data[p] /= count.data[p];
      } else {
        // A point without corners has nothing to average and gets the white that a newly coloured
        // mesh starts with.
        fresh.x.data[p] = fresh.y.data[p] = fresh.z.data[p] = 1.0f;
      }
    }
    PodArray_free(AsPod(&count));
    Replace_colors(g, &fresh);
    return 1;
  }
  // Reached with no colours, or with a count that fits neither points nor corners. The old storage
  // goes first, so if the fill fails the mesh ends up without colours.
  VectorArray_free(&g->colors);
  g->has_colors = 0;
  if (!VectorArray_resize_fill(&fresh, n, Vec3{1, 1, 1})) {
    VectorArray_free(&fresh);
    return 0;
  }
  Replace_colors(g, &fresh);
  return 1;
}

// Clamps each scalar to the input range, rescales it to the output range and looks it up in the
// colour map. The scalar count must equal the point count, otherwise nothing happens.
void MeshOps_colorize_scalars(Geometry* g, const FloatArray* scalars, const ColorMapOptions* options,
                              const IntArray* selection) {
  static constexpr ColorMapOptions kDefault{0, 0, 0.0f, 1.0f, 0.0f, 1.0f, 1};
  if (!g || !scalars) return;
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || scalars->count != n) return;
  // Comes first because a selection writes straight into the channel, and the unselected points
  // need a valid colour to keep.
  if (!MeshOps_ensure_point_colors(g, n)) return;
  const ColorMapOptions& o = options ? *options : kDefault;
  FloatArray w{};
  if (!PodArray_resize(AsPod(&w), n)) return;
  const float g0 = o.in_min, g1 = o.in_max, span = g1 - g0;
  for (uint64_t i = 0; i < n; ++i) {
    float x = scalars->data[i];
    if (o.clamp) {
      if (x < g0) x = g0;
      else if (x > g1) x = g1;
    }
    // An input range of no width sends each value to out_min. Otherwise 3 in the range 2..6 has t
    // = 0.25, and an output range of 0.5..1 turns that into 0.625. Without clamp, t may leave
    // 0..1.
    const float t = std::fabs(span) < 1e-20f ? 0.0f : (x - g0) / span;
    w.data[i] = (o.out_max - o.out_min) * t + o.out_min;
  }
  VectorArray colors;
  VectorArray_init(&colors);
  const int ok = FloatArray_apply_colormap(&w, o.colormap, o.srgb_to_linear, &colors);
  PodArray_free(AsPod(&w));
  // A failed lookup leaves the mesh's colours as they were, though by now they are stored per
  // point.
  if (!ok || colors.count != n) {
    VectorArray_free(&colors);
    return;
  }
  if (!selection) {
    // Without a selection the new array becomes the channel itself, which saves a copy; ownership
    // leaves this function here.
    Replace_colors(g, &colors);
    return;
  }
  for (uint64_t s = 0; s < selection->count; ++s) {
    const uint32_t p = static_cast<uint32_t>(selection->data[s]);
    if (p >= n) continue;
    g->colors.x.data[p] = colors.x.data[p];
    g->colors.y.data[p] = colors.y.data[p];
    g->colors.z.data[p] = colors.z.data[p];
  }
  VectorArray_free(&colors);
}

void MeshOps_colorize_vectors(Geometry* g, const VectorArray* d, uint32_t mode, const IntArray* selection) {
  if (!g || !d) return;
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || d->count != n) return;
  if (!MeshOps_ensure_point_colors(g, n)) return;
  float* r = g->colors.x.data;
  float* gr = g->colors.y.data;
  float* b = g->colors.z.data;
  // Shared by both loops below. It normalises the vector and packs it into a colour: by default
  // -1..1 goes to 0..1, so (0, 0, 1) becomes (0.5, 0.5, 1). Mode 1 drops the sign, and mode 2
  // turns negative parts black.
  auto paint = [&](uint64_t i) {
    float x = d->x.data[i], y = d->y.data[i], z = d->z.data[i];
    const float l2 = x * x + y * y + z * z;
    if (l2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(l2);
      x *= inv, y *= inv, z *= inv;
    } else {
      // A vector too short to normalise, or one with NaN parts, is painted as +Y, which the
      // default mode shows as (0.5, 1, 0.5).
      x = 0.0f, y = 1.0f, z = 0.0f;
    }
    if (mode == 1) {
      r[i] = std::fabs(x), gr[i] = std::fabs(y), b[i] = std::fabs(z);
    } else if (mode == 2) {
      r[i] = Clamp01(x), gr[i] = Clamp01(y), b[i] = Clamp01(z);
    } else {
      r[i] = Clamp01(x * 0.5f + 0.5f), gr[i] = Clamp01(y * 0.5f + 0.5f), b[i] = Clamp01(z * 0.5f + 0.5f);
    }
  };
  if (selection) {
    // Stays serial because a list may repeat a point, and two workers must not write the same
    // entry.
    for (uint64_t s = 0; s < selection->count; ++s) {
      const uint32_t p = static_cast<uint32_t>(selection->data[s]);
      if (p < n) paint(p);
    }
    return;
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) paint(i);
  });
}

void MeshOps_apply_colormap(Geometry* g, int32_t colormap, int32_t srgb_to_linear, int32_t source, float in_min,
                            float in_max, float out_min, float out_max, int32_t clamp, const IntArray* selection) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !MeshOps_ensure_point_colors(g, n) || !g->colors.x.data) return;
  // The chosen channel is copied out first, because MeshOps_colorize_scalars overwrites or
  // replaces the colours it is read from.
  FloatArray s{};
  if (!PodArray_resize(AsPod(&s), n)) return;
  const float* r = g->colors.x.data;
  const float* gr = g->colors.y.data;
  const float* b = g->colors.z.data;
  for (uint64_t i = 0; i < n; ++i) {
    switch (source) {
      case 1: s.data[i] = r[i]; break;
      case 2: s.data[i] = gr[i]; break;
      case 3: s.data[i] = b[i]; break;
      // Any source other than 1 to 3 uses luminance, with the same weights as
      // MeshOps_adjust_saturation.
      default: s.data[i] = 0.2126f * r[i] + 0.7152f * gr[i] + 0.0722f * b[i]; break;
    }
  }
  const ColorMapOptions o{colormap, srgb_to_linear, in_min, in_max, out_min, out_max, clamp};
  MeshOps_colorize_scalars(g, &s, &o, selection);
  PodArray_free(AsPod(&s));
}

}  // namespace brim
