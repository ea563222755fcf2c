// Geometry handles: colour edits of the per-point colours, copying colours
// in and out, and random colours.
#include "api/api_geometry_frame.h"
#include "meshops/color/color.h"

using brim::Api_int;
using V3 = brim::Vec3;

// Packs the three floats into one Vec3 and runs the engine call inside Api_geometry_in_place,
// whose result goes straight back to the caller. The other edits of this kind take the same route,
// so what happens to a bad handle is decided in that one frame and not in each export.
int32_t Vevuvez_Geometry_set_colors(Geometry* g, float r, float gr, float b, const IntArray* points) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_set_colors(m, V3{r, gr, b}, Api_int(points));
  });
}

int32_t Vevuvez_Geometry_adjust_brightness(Geometry* g, float amount, const IntArray* points) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_adjust_brightness(m, amount, Api_int(points)); });
}

int32_t Vevuvez_Geometry_adjust_contrast(Geometry* g, float factor, const IntArray* points) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_adjust_contrast(m, factor, Api_int(points)); });
}

int32_t Vevuvez_Geometry_adjust_saturation(Geometry* g, float factor, const IntArray* points) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_adjust_saturation(m, factor, Api_int(points)); });
}

// The six floats form two corners, the lower one first. Both are Vec3, so swapping them would
// still compile. They are not sorted here: a min above its max reaches the engine as given.
int32_t Vevuvez_Geometry_clamp_colors(Geometry* g, float min_r, float min_g, float min_b, float max_r, float max_g,
                                      float max_b, const IntArray* points) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_clamp_colors(m, V3{min_r, min_g, min_b}, V3{max_r, max_g, max_b}, Api_int(points));
  });
}

int32_t Vevuvez_Geometry_interpolate_colors(Geometry* g, float low_r, float low_g, float low_b, float high_r,
                                            float high_g, float high_b, const IntArray* points) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_interpolate_colors(m, V3{low_r, low_g, low_b}, V3{high_r, high_g, high_b}, Api_int(points));
  });
}

// Twelve floats make four Vec3 corners in the order input low, input high, output low, output
// high. All four share a type, so only this order keeps the input range apart from the output
// range.
int32_t Vevuvez_Geometry_remap_colors(Geometry* g, float in_low_r, float in_low_g, float in_low_b, float in_high_r,
                                      float in_high_g, float in_high_b, float out_low_r, float out_low_g,
                                      float out_low_b, float out_high_r, float out_high_g, float out_high_b,
                                      const IntArray* points) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_remap_colors(m, V3{in_low_r, in_low_g, in_low_b}, V3{in_high_r, in_high_g, in_high_b},
                               V3{out_low_r, out_low_g, out_low_b}, V3{out_high_r, out_high_g, out_high_b},
                               Api_int(points));
  });
}

// The body holds the mode to 0..9 and the opacity to 0..1.
int32_t Vevuvez_Geometry_blend_colors(Geometry* g, float r, float gr, float b, int32_t mode, float opacity,
                                      const IntArray* points) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // Mode and opacity are handed on unchanged, since the engine call is the one that limits them.
    brim::MeshOps_blend_colors(m, V3{r, gr, b}, mode, opacity, Api_int(points));
  });
}

int32_t Vevuvez_Geometry_clear_colors(Geometry* g) {
  return brim::Api_geometry_in_place(g, [](brim::Geometry* m) { brim::MeshOps_clear_colors(m); });
}

int32_t Vevuvez_Geometry_set_vertex_colors(Geometry* g, const VectorArray* colors) {
  if (!colors) return 0;
  // Starts at 0 so that the export reports failure if the frame never gets to run the lambda.
  int32_t ok = 0;
  const int32_t r = brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { ok = brim::MeshOps_set_vertex_colors(m, brim::Api_vec3(colors)); });
  // Success needs both results: r from the frame and ok from the engine call. With r = 1 and ok =
  // 0 the answer is 0.
  return r ? ok : 0;
}

VectorArray* Vevuvez_Geometry_copy_vertex_colors(const Geometry* g) {
  if (!g) return nullptr;
  // A failed copy still hands out a handle, to an empty array.
  return brim::Api_make_result<brim::VectorArray>([&](brim::VectorArray* r) {
    brim::MeshOps_copy_vertex_colors(r, brim::Api_mesh(g));
    // Returns true whatever the copy did, which is why a failed copy cannot turn the result into
    // null.
    return true;
  });
}

int32_t Vevuvez_Geometry_random_hsv_colors(Geometry* g, uint32_t seed, const IntArray* points) {
  // The seed is widened from unsigned 32 bits, so the upper half is zero and 0xFFFFFFFF arrives as
  // 4294967295, not as a negative number.
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_random_hsv_colors(m, static_cast<uint64_t>(seed), Api_int(points)); });
}
