// The proximity selections against curves, mesh borders and vertex
// colours.
#include "api/api_curves_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/proximity_sources/proximity_sources.h"

using brim::Api_curves;
using brim::Api_mesh;
using brim::Api_select;

// curves is declared non-const, unlike the meshes below, so a caller holding a const handle cannot
// pass it directly.
IntArray* Vevuvez_Instancing_select_by_curve_proximity(const Instancing* inst, Curves* curves, float distance,
                                                       float extra, int32_t invert, int32_t use_points) {
  if (!curves) return nullptr;
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // The engine takes out before use_points, while the other selections in this file end with
    // out.
    return brim::Instancing_select_by_curve_proximity(s, Api_curves(curves), distance, extra, invert, out,
                                                      use_points);
  });
}

IntArray* Vevuvez_Instancing_select_by_edge_distance(const Instancing* inst, const Geometry* mesh, float distance,
                                                     float jitter, int32_t seed, int32_t invert) {
  // The mesh is tested here because Api_select is only given inst and knows nothing of the second
  // handle.
  if (!mesh) return nullptr;
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_by_edge_distance(s, Api_mesh(mesh), distance, jitter, seed, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_by_vertex_color(const Instancing* inst, const Geometry* mesh, int32_t use_red,
                                                    int32_t use_green, int32_t use_blue, float threshold,
                                                    float radius, int32_t invert) {
  if (!mesh) return nullptr;
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // The three colour switches share one type and sit side by side, so a swapped pair would still
    // compile. Keep them in red, green, blue order on both sides.
    return brim::Instancing_select_by_vertex_color(s, Api_mesh(mesh), use_red, use_green, use_blue, threshold, radius,
                                                   invert, out);
  });
}
