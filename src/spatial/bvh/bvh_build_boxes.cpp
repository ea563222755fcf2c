// The box front end: free axis-aligned boxes copied in as the primitive
// bounds, their midpoints as centres, then the build.
#include <cstring>

#include "spatial/bvh/bvh_internal.h"

namespace brim {

void Bvh_build_boxes(Bvh* tree, const float* min_x, const float* min_y, const float* min_z, const float* max_x,
                     const float* max_y, const float* max_z, uint32_t count, const BvhBuildOptions* options) {
  // A null array returns before the clear, so the tree keeps its old contents; options is passed
  // on unchecked.
  if (!tree || !min_x || !min_y || !min_z || !max_x || !max_y || !max_z) return;
  Bvh_clear(tree);
  // By now the old tree has been cleared. Primitive numbers are later stored as int32_t, hence the
  // upper limit.
  if (count == 0 || count > 0x7FFFFFFFu) return;
  tree->kind = kBvhBoxes;
  const float* src[6] = {min_x, min_y, min_z, max_x, max_y, max_z};
  FloatArray* box[6] = {&tree->prim_min_x, &tree->prim_min_y, &tree->prim_min_z,
                        &tree->prim_max_x, &tree->prim_max_y, &tree->prim_max_z};
  FloatArray* mid[3] = {&tree->prim_centre_x, &tree->prim_centre_y, &tree->prim_centre_z};
  for (int k = 0; k < 6; ++k) {
    if (!PodArray_resize(AsPod(box[k]), count)) return;
    std::memcpy(box[k]->data, src[k], sizeof(float) * count);
  }
  for (int k = 0; k < 3; ++k) {
    if (!PodArray_resize(AsPod(mid[k]), count)) return;
    // src holds three minima, then three maxima, so k and k + 3 are the same axis: 2 and 6 give 4.
    for (uint32_t i = 0; i < count; ++i) mid[k]->data[i] = (src[k][i] + src[k + 3][i]) * 0.5f;
  }
  // Null refs make the build derive its records from the arrays just filled.
  Bvh_build_nodes(tree, count, options, nullptr, nullptr);
}

}  // namespace brim
