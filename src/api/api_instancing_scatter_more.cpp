// The UV, component and planar-grid scatters, random placement, jitter and the
// terrain deposit.
#include "api/api_geometry_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/component_scatter/component_scatter.h"
#include "instancing/planar_grid/planar_grid.h"
#include "instancing/random_placement/random_placement.h"
#include "instancing/terrain_deposit/terrain_deposit.h"
#include "instancing/uv_scatter/uv_scatter.h"

// Each options type in this file is read through a cast, so a field added to the public struct has
// to be added at the same place in the engine's. The size check catches a one-sided addition that
// makes the struct larger.
static_assert(sizeof(::ComponentScatterOptions) == sizeof(brim::ComponentScatterOptions));
// Pins one field inside the struct, since a reordering can leave the size unchanged.
static_assert(offsetof(::ComponentScatterOptions, by_length) == offsetof(brim::ComponentScatterOptions, by_length));
static_assert(sizeof(::PlanarGridOptions) == sizeof(brim::PlanarGridOptions));
static_assert(offsetof(::PlanarGridOptions, up) == offsetof(brim::PlanarGridOptions, up));
static_assert(sizeof(::InstancingRandomOptions) == sizeof(brim::InstancingRandomOptions));
// Checks the position of randomize_mask only; other fields could still trade places unnoticed if
// their widths match.
static_assert(offsetof(::InstancingRandomOptions, randomize_mask) ==
              offsetof(brim::InstancingRandomOptions, randomize_mask));
static_assert(sizeof(::TerrainDepositOptions) == sizeof(brim::TerrainDepositOptions));
static_assert(offsetof(::TerrainDepositOptions, orient_mode) == offsetof(brim::TerrainDepositOptions, orient_mode));

Instancing* Vevuvez_Instancing_uv_scatter(const Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                          const ScatterOptions* options) {
  // Uses the same ScatterOptions as the uniform scatter. The layout checks for that type stand in
  // api_instancing_scatter.cpp, not among those above.
  const auto* o = reinterpret_cast<const brim::ScatterOptions*>(options);
  return brim::Api_new_scatter(surface, objects, object_count,
                    [&](const brim::Geometry* g, const brim::ObjectPair* p, brim::Instancing* r) {
                      return brim::Instancing_uv_scatter(g, p, object_count, o, r);
                    });
}

Instancing* Vevuvez_Instancing_component_scatter(Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                                 const ComponentScatterOptions* options) {
  const auto* o = reinterpret_cast<const brim::ComponentScatterOptions*>(options);
  // surface arrives non-const and the lambda takes a mutable Geometry, so the engine may write to
  // the caller's mesh during the scatter. The UV scatter above takes its surface as const.
  return brim::Api_new_scatter(surface, objects, object_count, [&](brim::Geometry* g, const brim::ObjectPair* p, brim::Instancing* r) {
    return brim::Instancing_component_scatter(g, p, object_count, o, r);
  });
}

Instancing* Vevuvez_Instancing_planar_grid_scatter(Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                                   const PlanarGridOptions* options) {
  const auto* o = reinterpret_cast<const brim::PlanarGridOptions*>(options);
  // Takes the mesh as mutable too, for the same reason as the component scatter; making surface
  // const here would no longer match the lambda.
  return brim::Api_new_scatter(surface, objects, object_count, [&](brim::Geometry* g, const brim::ObjectPair* p, brim::Instancing* r) {
    return brim::Instancing_planar_grid_scatter(g, p, object_count, o, r);
  });
}

int32_t Vevuvez_Instancing_random(Instancing* inst, const InstancingRandomOptions* options) {
  brim::Instancing* s = brim::Api_set_edit(inst);
  if (!s) return 0;
  // The cast changes only the type, so a null options pointer stays null and is passed on to the
  // engine.
  const auto* o = reinterpret_cast<const brim::InstancingRandomOptions*>(options);
  return brim::Api_try([&] { return brim::Instancing_random(s, o); });
}

int32_t Vevuvez_Instancing_jitter_positions(Instancing* inst, float ax, float ay, float az, int32_t seed) {
  brim::Instancing* s = brim::Api_set_edit(inst);
  if (!s) return 0;
  // Packs the three amounts in x, y, z order. The array lives on this stack frame, which is enough
  // because the result of the call is needed before returning.
  const float amplitude[3] = {ax, ay, az};
  return brim::Api_try([&] { return brim::Instancing_jitter_positions(s, amplitude, seed); });
}

int32_t Vevuvez_Instancing_terrain_deposit(Instancing* inst, Geometry* terrain, const TerrainDepositOptions* options,
                                           const IntArray* selection) {
  brim::Geometry* g = brim::Api_mesh(terrain);
  // Tested before Api_set_edit, so a call without a terrain returns 0 with the cached hash still
  // valid. This is why the mesh is converted ahead of the set.
  if (!inst || !g) return 0;
  brim::Instancing* s = brim::Api_set_edit(inst);
  const auto* o = reinterpret_cast<const brim::TerrainDepositOptions*>(options);
  // The selection is not part of the test above: a null one does not stop the deposit here.
  const brim::IntArray* sel = brim::Api_int(selection);
  return brim::Api_try([&] { return brim::Instancing_terrain_deposit(s, g, o, sel); });
}
