// Geometry handles: colour maps over the existing colours, and colouring
// the points by a surface analysis.
#include <algorithm>

#include "api/api_geometry_frame.h"
#include "geometry/normals/normals.h"
#include "meshops/color/color.h"

using brim::Api_clamp;
using brim::Api_int;

namespace {
// Folds a C-style boolean to exactly 0 or 1: 5 and -1 both give 1. The option records below
// therefore hold just these two values in their flag fields.
inline int32_t Flag(int32_t v) { return v != 0 ? 1 : 0; }

// Computes a field with `make(FloatArray*, Geometry*)` and colours it.
template <class Make>
int32_t Color_by(Geometry* h, int32_t signed_range, const IntArray* selection, Make make) {
  return brim::Api_geometry_in_place(h, [&](brim::Geometry* m) {
    // Value-initialised, so make receives a zeroed record and not stray pointers or counts.
    brim::FloatArray field{};
    // Must come before the colouring, which reads what make wrote.
    make(&field, m);
    brim::MeshOps_color_by_field(m, &field, signed_range, Api_int(selection));
  });
}
}  // namespace

int32_t Vevuvez_Geometry_apply_colormap(Geometry* g, int32_t colormap, int32_t srgb_to_linear, int32_t source,
                                        float in_min, float in_max, float out_min, float out_max, int32_t clamp,
                                        const IntArray* points) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // Colormap is held to 0..5 and source to 0..3, so colormap 9 becomes 5 and -2 becomes 0. The
    // input and output ranges are passed as given, without ordering them.
    brim::MeshOps_apply_colormap(m, Api_clamp(colormap, 0, 5), Flag(srgb_to_linear), Api_clamp(source, 0, 3), in_min,
                                 in_max, out_min, out_max, Flag(clamp), Api_int(points));
  });
}

int32_t Vevuvez_Geometry_color_by_ambient_occlusion(Geometry* g, int32_t samples, float max_distance, float bias,
                                                    int32_t seed, int32_t invert, const IntArray* selection) {
  // Fields are filled by position, so this list must follow the order of the record's declaration.
  // Samples is raised to at least 1 and a negative seed becomes 0, which means seeds -7 and 0 give
  // the same options.
  const brim::AmbientOcclusionOptions o{std::max(samples, 1), max_distance, bias, std::max(seed, 0), Flag(invert)};
  return Color_by(g, 0, selection, [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_ambient_occlusion(f, m, &o); });
}

int32_t Vevuvez_Geometry_color_by_thickness(Geometry* g, float max_distance, float bias, int32_t samples,
                                            float cone_angle, int32_t seed, float exponent, int32_t both_sides,
                                            int32_t invert, const IntArray* selection) {
  // The order differs from the ambient occlusion record: the distances come before samples.
  // Samples may also be 0 here, where that one has a minimum of 1.
  const brim::ThicknessOptions o{max_distance, bias,     std::max(samples, 0), cone_angle, std::max(seed, 0),
                                 exponent,     Flag(both_sides), Flag(invert)};
  return Color_by(g, 0, selection, [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_thickness(f, m, &o); });
}

int32_t Vevuvez_Geometry_color_by_height(Geometry* g, float dx, float dy, float dz, int32_t normalize,
                                         const IntArray* selection) {
  const brim::HeightOptions o{{dx, dy, dz}, Flag(normalize)};
  return Color_by(g, 0, selection, [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_height(f, m, &o); });
}

int32_t Vevuvez_Geometry_color_by_position(Geometry* g, int32_t mode, int32_t axis, float cx, float cy, float cz,
                                           const IntArray* selection) {
  // The lambda captures this array by reference and passes it as a pointer, so it has to live in
  // the export's own frame until Color_by returns.
  const float c[3] = {cx, cy, cz};
  return Color_by(g, 0, selection, [&](brim::FloatArray* f, brim::Geometry* m) {
    brim::MeshOps_position_field(f, m, Api_clamp(mode, 0, 1), Api_clamp(axis, 0, 2), c);
  });
}

int32_t Vevuvez_Geometry_color_by_normal(Geometry* g, int32_t mode, int32_t axis, float dx, float dy, float dz,
                                         const IntArray* selection) {
  const float d[3] = {dx, dy, dz};
  // Passes 1 for signed_range, unlike the position export, although mode and axis are limited in
  // the same way.
  return Color_by(g, 1, selection, [&](brim::FloatArray* f, brim::Geometry* m) {
    brim::MeshOps_normal_field(f, m, Api_clamp(mode, 0, 1), Api_clamp(axis, 0, 2), d);
  });
}

int32_t Vevuvez_Geometry_color_by_normals_rgb(Geometry* g, int32_t mode, const IntArray* selection) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // The normals come back as an array owned by this lambda. It must stay alive through the
    // colouring and be freed after it.
    brim::VectorArray normals = brim::MeshOps_copy_vertex_normals(m);
    // Vectors are coloured directly here, without the scalar field of Color_by. The clamp has to
    // run before the cast: -1 becomes 0, while casting first would make it 4294967295.
    brim::MeshOps_colorize_vectors(m, &normals, static_cast<uint32_t>(Api_clamp(mode, 0, 2)), Api_int(selection));
    brim::VectorArray_free(&normals);
  });
}

int32_t Vevuvez_Geometry_color_by_slope(Geometry* g, float dx, float dy, float dz, const IntArray* selection) {
  const float d[3] = {dx, dy, dz};
  return Color_by(g, 1, selection, [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_slope_field(f, m, d); });
}

int32_t Vevuvez_Geometry_color_by_noise(Geometry* g, int32_t type, int32_t seed, float frequency, float amplitude,
                                        int32_t octaves, float warp, int32_t space, const IntArray* selection) {
  // The seed is kept as given, negative values included, so -7 and 0 stay distinct here. Octaves
  // is raised to at least 1 and space is held to 0..1.
  const brim::NoiseFieldOptions o{type, seed, frequency, amplitude, std::max(octaves, 1), warp, Api_clamp(space, 0, 1)};
  return Color_by(g, 1, selection, [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_noise_field(f, m, &o); });
}

int32_t Vevuvez_Geometry_color_by_proximity(Geometry* g, float radius, int32_t falloff, float shape,
                                            int32_t per_shell, const IntArray* seeds) {
  const brim::ProximityOptions o{radius, Api_clamp(falloff, 0, 4), shape, Flag(per_shell), 1e-4f};
  // The point array feeds the proximity computation as its seeds and does not limit which points
  // are coloured. That is why Color_by gets a null selection.
  return Color_by(g, 0, nullptr,
                  [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_proximity(f, m, Api_int(seeds), &o); });
}

int32_t Vevuvez_Geometry_color_by_curvature(Geometry* g, float scale, int32_t method, int32_t mapping,
                                            int32_t smooth_iterations, float threshold, float bias, int32_t absolute,
                                            int32_t invert, const IntArray* selection) {
  // Absolute sits second in the record but near the end of the parameter list, so the two orders
  // must not be confused when a field is added.
  const brim::CurvatureOptions o{scale,     Flag(absolute), Api_clamp(method, 0, 1), Api_clamp(mapping, 0, 2),
                                 std::max(smooth_iterations, 0), threshold, bias, Flag(invert)};
  return Color_by(g, 0, selection, [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_curvature(f, m, &o); });
}

namespace {
// Common body of the concavity and convexity exports, which differ only in the last argument: 1
// for concave, 0 for convex. It travels beside the options and is not part of the record.
int32_t Color_by_cavity(Geometry* g, float scale, int32_t method, int32_t smooth_iterations, float threshold,
                        float bias, int32_t invert, const IntArray* selection, int32_t concave) {
  const brim::CavityOptions o{scale, Api_clamp(method, 0, 1), std::max(smooth_iterations, 0), threshold, bias,
                              Flag(invert)};
  return Color_by(g, 0, selection,
                  [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_cavity(f, m, &o, concave); });
}
}  // namespace

int32_t Vevuvez_Geometry_color_by_concavity(Geometry* g, float scale, int32_t method, int32_t smooth_iterations,
                                            float threshold, float bias, int32_t invert, const IntArray* selection) {
  return Color_by_cavity(g, scale, method, smooth_iterations, threshold, bias, invert, selection, 1);
}

int32_t Vevuvez_Geometry_color_by_convexity(Geometry* g, float scale, int32_t method, int32_t smooth_iterations,
                                            float threshold, float bias, int32_t invert, const IntArray* selection) {
  return Color_by_cavity(g, scale, method, smooth_iterations, threshold, bias, invert, selection, 0);
}

int32_t Vevuvez_Geometry_color_by_bent_normals(Geometry* g, int32_t samples, float max_distance, float bias,
                                               int32_t seed, int32_t mode, const IntArray* selection) {
  // Samples and seed get the same lower limits as for ambient occlusion: 1 and 0.
  const brim::BentNormalOptions o{std::max(samples, 1), max_distance, bias, std::max(seed, 0)};
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::VectorArray bent;
    // The array has to be initialised before the engine fills it, and it is freed once the colours
    // are written.
    brim::VectorArray_init(&bent);
    brim::MeshOps_bent_normals(&bent, m, &o);
    brim::MeshOps_colorize_vectors(m, &bent, static_cast<uint32_t>(Api_clamp(mode, 0, 2)), Api_int(selection));
    brim::VectorArray_free(&bent);
  });
}

int32_t Vevuvez_Geometry_color_by_noisepoints(Geometry* g, float radius, float density, int32_t seed,
                                              int32_t falloff, float shape, float spot_scale,
                                              const IntArray* selection) {
  // The third field is fixed at 0 and the last at 1e-4f; callers of this export cannot set either
  // of them.
  const brim::NoisepointsFieldOptions o{radius, density, 0, std::max(seed, 0), Api_clamp(falloff, 0, 4), shape,
                                        spot_scale, 1e-4f};
  return Color_by(g, 0, selection,
                  [&](brim::FloatArray* f, brim::Geometry* m) { brim::MeshOps_noisepoints_field(f, m, &o); });
}
