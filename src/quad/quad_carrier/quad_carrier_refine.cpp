// Refinement of long carrier edges, bending smooth midpoints onto the
// cubic through the end normals so refinement follows the curvature.
#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"

namespace brim {
namespace {
// Halves carrier edges longer than max_length until none is left or kRefinePasses passes have run.
// Each pass takes fresh vertex normals, picks one midpoint per long edge, appends it to the
// positions and stores its id for both corners, then hands the table to QuadCarrier_refine, which
// rebuilds corners, flags and twins for the next pass.
constexpr uint32_t kRefinePasses = 16;
constexpr float kSmoothNormalCosine = 0.5f;
}  // namespace

void QuadBuilder_refine(QuadCarrier* c, float max_length) {
  const float l2 = max_length * max_length;
  std::vector<float> normals;
  std::vector<uint8_t> fixed;
  std::vector<int32_t> split;
  for (uint32_t pass = 0; pass < kRefinePasses; ++pass) {
    QuadCarrier_vertex_normals(c, &normals);
    const uint32_t nc = static_cast<uint32_t>(c->corners.size());
    fixed.assign(c->positions.size() / 3, 0);
    for (uint32_t k = 0; k < nc; ++k) {
      // Normals at feature and open edges mix faces across a bend or see only one side, so edges
      // ending at these vertices keep the straight midpoint.
      if (c->corner_flags[k] != 0 || c->twins[k] == -1) {
        fixed[c->corners[k]] = 1;
        fixed[c->corners[QuadCarrier_next_corner(k)]] = 1;
      }
    }
    split.assign(nc, -1);
    bool any = false;
    for (uint32_t k = 0; k < nc; ++k) {
      const int32_t tw = c->twins[k];
      if (tw != -1 && static_cast<uint32_t>(tw) < k) continue;
      const uint32_t a = c->corners[k], b = c->corners[QuadCarrier_next_corner(k)];
      // Copied rather than pointed to, since the insert below can reallocate the positions.
      const float pa[3] = {c->positions[3ull * a], c->positions[3ull * a + 1], c->positions[3ull * a + 2]};
      const float pb[3] = {c->positions[3ull * b], c->positions[3ull * b + 1], c->positions[3ull * b + 2]};
      const float e[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
      if (!(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] > l2)) continue;
      float m[3] = {(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2};
      const float* na = &normals[3ull * a];
      const float* nb = &normals[3ull * b];
      if (c->corner_flags[k] == 0 && !fixed[a] && !fixed[b] && na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2] > kSmoothNormalCosine) {
        // With ends (-0.28, 0.96, 0) and (0.28, 0.96, 0) that are also their own normals, da and
        // db are about -0.157 and 0.157, and the midpoint rises from 0.96 to about 0.998, close to
        // the unit circle through both ends.
        const float da = na[0] * e[0] + na[1] * e[1] + na[2] * e[2], db = nb[0] * e[0] + nb[1] * e[1] + nb[2] * e[2];
        for (int i = 0; i < 3; ++i) m[i] -= (da * na[i] - db * nb[i]) / 8;
      }
      const int32_t id = static_cast<int32_t>(c->positions.size() / 3);
      c->positions.insert(c->positions.end(), {m[0], m[1], m[2]});
      c->vertex_flags.push_back(0);
      split[k] = id;
      if (tw != -1) split[tw] = id;
      any = true;
    }
    if (!any) return;
    QuadCarrier_refine(c, split);
  }
}

}  // namespace brim
