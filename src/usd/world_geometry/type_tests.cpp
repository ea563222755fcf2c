// Prim type tests by token id; 0 (a name the stage lacks) matches nothing.
#include "usd/world_geometry/world_geometry.h"

namespace brim {

// Compares a prim's type token with the tokens looked up for this stage. The two tests differ only
// in their lists, and the node walk uses them to choose a prim's kind. Both check for 0 first,
// because a name the stage lacks is stored as 0 and would otherwise match an untyped prim.
bool BrimUsdWorld_is_gprim_type(const BrimUsdWorldContext* context, uint32_t token) {
  const BrimUsdWorldTokens& tk = context->tokens;
  return token != 0 && (token == tk.Cube || token == tk.Sphere || token == tk.Cylinder || token == tk.Cylinder_1 ||
                        token == tk.Cone || token == tk.Capsule || token == tk.Capsule_1 || token == tk.Plane);
}

bool BrimUsdWorld_is_light_type(const BrimUsdWorldContext* context, uint32_t token) {
  const BrimUsdWorldTokens& tk = context->tokens;
  return token != 0 && (token == tk.DistantLight || token == tk.RectLight || token == tk.DiskLight ||
                        token == tk.SphereLight || token == tk.CylinderLight || token == tk.DomeLight ||
                        token == tk.DomeLight_1 || token == tk.PortalLight || token == tk.GeometryLight);
}

}  // namespace brim
