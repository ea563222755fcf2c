// Colour edits: per-channel corrections of the per-point colours (set,
// brightness, contrast, saturation, clamp, interpolate, remap, blend) and
// the whole-channel operations (clear, set from an array, copy out).
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// NaN stays NaN: neither comparison holds.
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Runs edit(r, g, b) on each chosen point of the per-point channel. The
// edits are cheap and a list may name a point several times, so this stays
// one serial pass in list order.
template <class Edit>
void Edit_points(Geometry* g, const IntArray* points, Edit edit) {
  // Colours must be per point before the channel pointers are taken, since
  // MeshOps_ensure_point_colors may replace the storage. A mesh without colours is therefore
  // edited starting from white.
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !MeshOps_ensure_point_colors(g, n)) return;
  float* r = g->colors.x.data;
  float* gr = g->colors.y.data;
  float* b = g->colors.z.data;
  // A null list means the whole mesh, while an empty list changes no colour.
  if (!points) {
    for (uint64_t i = 0; i < n; ++i) edit(r[i], gr[i], b[i]);
    return;
  }
  for (uint64_t k = 0; k < points->count; ++k) {
    // A negative index turns into a huge unsigned one, so the single comparison rejects both ends:
    // -1 becomes 4294967295.
    const uint32_t p = static_cast<uint32_t>(points->data[k]);
    if (p < n) edit(r[p], gr[p], b[p]);
  }
}
}  // namespace

void MeshOps_set_colors(Geometry* g, Vec3 rgb, const IntArray* points) {
  const Vec3 c{Clamp01(rgb.x), Clamp01(rgb.y), Clamp01(rgb.z)};
  Edit_points(g, points, [c](float& r, float& gr, float& b) {
    r = c.x;
    gr = c.y;
    b = c.z;
  });
}

// A point listed twice is shifted twice, with a clamp after each step: 0.9 raised by 0.2 stops at
// 1, and lowering it again by 0.2 gives 0.8, not 0.9.
void MeshOps_adjust_brightness(Geometry* g, float amount, const IntArray* points) {
  Edit_points(g, points, [amount](float& r, float& gr, float& b) {
    for (float* c : {&r, &gr, &b}) *c = Clamp01(*c + amount);
  });
}

// Channels move away from or towards 0.5, which stays fixed: a factor of 2 turns 0.6 into 0.7 and
// 0.4 into 0.3, and a factor of 0 makes everything mid grey.
void MeshOps_adjust_contrast(Geometry* g, float factor, const IntArray* points) {
  Edit_points(g, points, [factor](float& r, float& gr, float& b) {
    for (float* c : {&r, &gr, &b}) *c = Clamp01((*c - 0.5f) * factor + 0.5f);
  });
}

void MeshOps_adjust_saturation(Geometry* g, float factor, const IntArray* points) {
  Edit_points(g, points, [factor](float& r, float& gr, float& b) {
    // Luminance is taken before any channel is overwritten. Its weights add up to 1, so greys keep
    // their value. With a factor of 0.5, pure red has l = 0.2126 and becomes about (0.606, 0.106,
    // 0.106).
    const float l = 0.2126f * r + 0.7152f * gr + 0.0722f * b;
    for (float* c : {&r, &gr, &b}) *c = Clamp01((*c - l) * factor + l);
  });
}

void MeshOps_clamp_colors(Geometry* g, Vec3 lo, Vec3 hi, const IntArray* points) {
  // The low bound is tested first, which also gives crossed bounds a defined result, something
  // std::clamp does not promise: for low 0.8 and high 0.2, 0.5 gives 0.8 and 0.9 gives 0.2. NaN
  // passes through.
  auto one = [](float c, float low, float high) { return c < low ? low : (high < c ? high : c); };
  Edit_points(g, points, [&](float& r, float& gr, float& b) {
    r = one(r, lo.x, hi.x);
    gr = one(gr, lo.y, hi.y);
    b = one(b, lo.z, hi.z);
  });
}

void MeshOps_interpolate_colors(Geometry* g, Vec3 low, Vec3 high, const IntArray* points) {
  Edit_points(g, points, [&](float& r, float& gr, float& b) {
    r = (high.x - low.x) * r + low.x;
    gr = (high.y - low.y) * gr + low.y;
    b = (high.z - low.z) * b + low.z;
  });
}

void MeshOps_remap_colors(Geometry* g, Vec3 in_low, Vec3 in_high, Vec3 out_low, Vec3 out_high,
                          const IntArray* points) {
  auto one = [](float c, float il, float ih, float ol, float oh) {
    const float span = ih - il;
    // A span near zero would divide by nothing, so such a channel goes to its low output. The
    // fraction itself is not clamped, just the result: 0.5 in the input range 0.2..0.6 is 0.75.
    const float t = std::fabs(span) < 1e-20f ? 0.0f : (c - il) / span;
    return Clamp01((oh - ol) * t + ol);
  };
  Edit_points(g, points, [&](float& r, float& gr, float& b) {
    r = one(r, in_low.x, in_high.x, out_low.x, out_high.x);
    gr = one(gr, in_low.y, in_high.y, out_low.y, out_high.y);
    b = one(b, in_low.z, in_high.z, out_low.z, out_high.z);
  });
}

void MeshOps_blend_colors(Geometry* g, Vec3 rgb, int32_t mode, float opacity, const IntArray* points) {
  // Modes are clamped to the 0..9 that MeshOps_blend_channel distinguishes. Here 12 acts as 9, the
  // maximum, whereas that function on its own would treat 12 as a plain replace.
  const int32_t m = mode < 0 ? 0 : (mode > 9 ? 9 : mode);
  Edit_points(g, points, [&](float& r, float& gr, float& b) {
    const Vec3 c = MeshOps_blend_color(Vec3{r, gr, b}, rgb, m, opacity);
    r = c.x;
    gr = c.y;
    b = c.z;
  });
}

void MeshOps_clear_colors(Geometry* g) {
  if (!g) return;
  VectorArray_free(&g->colors);
  g->has_colors = 0;
}

int32_t MeshOps_set_vertex_colors(Geometry* g, const VectorArray* colors) {
  if (!g || !colors) return 0;
  const uint64_t n = Geometry_point_count(g);
  // Each column is checked because the copy below reads n entries from x, y and z. A mismatch
  // returns before the mesh is touched.
  if (n == 0 || VectorArray_length(colors) != n || colors->y.count < n || colors->z.count < n) return 0;
  // Storage that already holds one colour per point is overwritten in place. Anything else, such
  // as per-corner colours, is dropped with the flag cleared first, so a failed resize leaves the
  // mesh marked as uncoloured.
  if (!g->has_colors || g->colors.count != n) {
    VectorArray_free(&g->colors);
    g->has_colors = 0;
    if (!VectorArray_resize(&g->colors, n)) return 0;
  }
  g->has_colors = 1;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      g->colors.x.data[i] = colors->x.data[i];
      g->colors.y.data[i] = colors->y.data[i];
      g->colors.z.data[i] = colors->z.data[i];
    }
  });
  return 1;
}

void MeshOps_copy_vertex_colors(VectorArray* out, const Geometry* g) {
  VectorArray_free(out);
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) return;
  // Per-corner colours are not averaged here: they read as black.
  const int ok = g->has_colors && g->colors.count == n ? VectorArray_copy(&g->colors, out)
                                                       : VectorArray_resize_fill(out, n, Vec3{0, 0, 0});
  if (!ok) VectorArray_free(out);
}

}  // namespace brim
