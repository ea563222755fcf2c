// Collision culls and selections, and the relaxation, of instance sets.
#include "api/api_instancing_frame.h"
#include "instancing/collide/instancing_collide.h"
#include "instancing/relax/instancing_relax.h"

using brim::Api_int;
using brim::Api_select;
using brim::Api_set;
using brim::Api_set_edit;
using brim::Api_try;

int32_t Vevuvez_Instancing_cull_collisions(Instancing* inst, float diameter, int32_t invert, const IntArray* subset) {
  // The cull works on the set itself. Its hash is marked stale before the engine runs, so a cull
  // that fails halfway cannot leave an old hash in force.
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  return Api_try([&] { return brim::Instancing_cull_collisions(s, diameter, invert, Api_int(subset)); });
}

int32_t Vevuvez_Instancing_cull_collisions_aabb(Instancing* inst, float ex, float ey, float ez, int32_t invert,
                                                const IntArray* subset) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // The array lives on this stack frame and the lambda captures it by reference. That holds
  // because Api_try runs the lambda before returning.
  const float extents[3] = {ex, ey, ez};
  return Api_try([&] { return brim::Instancing_cull_collisions_aabb(s, extents, invert, Api_int(subset)); });
}

// The read-only counterpart of the cull: the set and its cached hash stay as they are, and the
// result is a new list the caller owns. Null means failure, so a successful run that picks nothing
// still gives a handle.
IntArray* Vevuvez_Instancing_select_collisions(const Instancing* inst, float diameter, int32_t invert,
                                               const IntArray* subset) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_collisions(s, diameter, invert, Api_int(subset), out);
  });
}

IntArray* Vevuvez_Instancing_select_collisions_aabb(const Instancing* inst, float ex, float ey, float ez,
                                                    int32_t invert, const IntArray* subset) {
  const float extents[3] = {ex, ey, ez};
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_collisions_aabb(s, extents, invert, Api_int(subset), out);
  });
}

int32_t Vevuvez_Instancing_relax(Instancing* inst, float radius, int32_t passes, float strength,
                                 const IntArray* indices) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // Api_try turns any nonzero engine result into 1, so the return value tells success, not a
  // number of passes or moves.
  return Api_try([&] { return brim::Instancing_relax(s, radius, passes, strength, Api_int(indices)); });
}

int32_t Vevuvez_Instancing_relax_on_vevuvez(Instancing* inst, float radius, int32_t passes, float strength,
                                            Geometry* surface, const IntArray* indices) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // A missing surface is no error at this level: the engine is called with null, and the set's
  // hash has already been dropped.
  brim::Geometry* g = surface ? brim::Api_mesh(surface) : nullptr;
  return Api_try(
      [&] { return brim::Instancing_relax_on_surface(s, radius, passes, strength, g, Api_int(indices)); });
}
