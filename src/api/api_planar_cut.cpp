// Geometry handles: the planar cut into a new mesh.
#include "api/api_geometry_frame.h"
#include "cut/planar_cut/planar_cut.h"

// Packs flat scalar arguments into PlanarCutOptions, runs the cut on the mesh behind g and returns
// the outcome under a new handle. The source is reached through a const pointer, and a null g
// gives null before any work is done.
Geometry* Vevuvez_Geometry_planar_cut(Geometry* g, float origin_x, float origin_y, float origin_z, float rotation_x,
                                      float rotation_y, float rotation_z, float normal_x, float normal_y,
                                      float normal_z, float gap, int32_t count, float spacing, int32_t mode,
                                      int32_t cap, int32_t relative, float position, int32_t centered) {
  if (!g) return nullptr;
  brim::PlanarCutOptions o;
  // Defaults go in first, so an option that this signature doesn't offer still has a value.
  brim::PlanarCutOptions_init(&o);
  o.origin[0] = origin_x;
  o.origin[1] = origin_y;
  o.origin[2] = origin_z;
  o.rotation_deg[0] = rotation_x;
  o.rotation_deg[1] = rotation_y;
  o.rotation_deg[2] = rotation_z;
  o.normal[0] = normal_x;
  o.normal[1] = normal_y;
  o.normal[2] = normal_z;
  o.gap = gap;
  // A negative count reads as its unsigned value, which the cut clamps.
  o.count = static_cast<uint32_t>(count);
  o.spacing = spacing;
  o.mode = mode;
  o.cap = cap;
  o.relative = relative;
  o.position = position;
  o.centered = centered;
  const brim::Geometry* source = brim::Api_mesh(g);
  return brim::Api_geometry_result([&](brim::Geometry* built) {
    brim::Geometry cut = brim::PlanarCut_run(source, &o);
    // The cut comes back by value and is moved into the frame's mesh; the free that follows drops
    // what the move left in the local.
    brim::Geometry_move(built, &cut);
    brim::Geometry_free(&cut);
  });
}
