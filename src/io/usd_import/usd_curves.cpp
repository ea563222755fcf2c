// Curves of a USD import: the world's visible curve sets copied into the
// asset's one curve set, one record per source set.
#include <cmath>
#include <cstring>

#include "io/usd_import/usd_import.h"

namespace brim {

// Two world bases, 2 and 4, share the NURBS kind, so the mapping cannot be reversed. Unlisted
// values are treated as linear.
int32_t ObjectsIO_usd_curve_basis(uint32_t world_basis) {
  switch (world_basis) {
    case 1:
      return kObjectsIOCurveBezier;
    case 2:
    case 4:
      return kObjectsIOCurveNurbs;
    case 3:
      return kObjectsIOCurveCatmullRom;
    default:
      return kObjectsIOCurveLinear;
  }
}

// A first pass totals the points and looks for widths; a second copies the visible sets. A false
// return leaves the asset's curves partly filled, and the caller frees the asset.
bool ObjectsIO_usd_curves(const BrimUsdWorld* world, ObjectsIOAsset* asset, UsdCurveList* list) {
  const uint64_t count = BrimUsdWorld_curves_count(world);
  const BrimUsdCurveSet* sets = BrimUsdWorld_curves(world);
  const uint64_t node_count = BrimUsdWorld_node_count(world);
  const BrimUsdWorldNode* nodes = BrimUsdWorld_nodes(world);
  Curves& curves = asset->curves;
  uint64_t total = 0;
  bool any_widths = false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!sets[i].visible) continue;
    total += sets[i].point_count;
    any_widths = any_widths || sets[i].widths != nullptr;
  }
  std::vector<float> widths;
  if (any_widths && total > 0) widths.reserve(total);
  if (total > 0 && !VectorArray_reserve(&curves.positions, curves.positions.count + total)) return false;

  for (uint64_t i = 0; i < count; ++i) {
    const BrimUsdCurveSet& set = sets[i];
    if (!set.visible) continue;
    if (set.curve_count > 0) {
      ObjectsIOAssetCurve rec{};
      rec.material = -1;
      // A set whose node is out of range gets the identity matrix: k % 5 is 0 at elements 0, 5, 10
      // and 15, the diagonal.
      const bool in_range = set.node >= 0 && uint64_t(set.node) < node_count;
      if (in_range) {
        std::memcpy(rec.world_matrix, nodes[set.node].world_transform, sizeof rec.world_matrix);
      } else {
        for (int k = 0; k < 16; ++k) rec.world_matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
      }
      // Read before the set's own curves are pushed, so it is the number of its first curve.
      rec.first_curve = int32_t(Curves_curve_count(&curves));
      rec.curve_count = int32_t(set.curve_count);
      rec.kind = ObjectsIO_usd_curve_basis(set.basis);
      rec.resolution = rec.kind != kObjectsIOCurveLinear ? 8 : 0;
      rec.has_radius = set.widths ? 1 : 0;
      list->records.push_back(rec);
      list->nodes.push_back(set.node);
      list->names.push_back(set.name ? set.name : "Curves");
      list->paths.push_back(ObjectsIO_usd_node_path(world, set.node));
    }
    uint64_t point = 0;
    for (uint32_t c = 0; c < set.curve_count; ++c) {
      // The point limit covers the whole set: with 5 points and counts 3 and 4, the second curve
      // gets 2 points.
      for (uint32_t k = 0; k < set.vertex_counts[c] && point < set.point_count; ++k, ++point) {
        const float* p = set.points + 3 * point;
        if (!VectorArray_push(&curves.positions, Vec3{p[0], p[1], p[2]})) return false;
        // Once one visible set has widths, sets without them add 1.0 per point, so widths stay
        // parallel to the positions. Zero, negative and non-finite widths also become 1.0.
        if (any_widths) {
          float w = set.widths ? set.widths[point] : 1.0f;
          if (!std::isfinite(w) || !(w > 0.0f)) w = 1.0f;
          widths.push_back(w);
        }
      }
      // The running position total marks where this curve ends and the next one starts.
      if (!IntArray_push(&curves.offsets, int32_t(curves.positions.count))) return false;
      if (!IntArray_push(&curves.closed, set.closed && set.closed[c] ? 1 : 0)) return false;
    }
  }

  const uint64_t P = curves.positions.count;
  if (P > 0) {
    (void)FloatArray_resize_fill(&curves.radius, P, 1.0f);
    // Copied only when both lists have exactly one value per position; otherwise the copy could
    // overrun or shift widths onto other points.
    if (widths.size() == P && curves.radius.count == P) std::memcpy(curves.radius.data, widths.data(), P * sizeof(float));
    (void)FloatArray_resize_fill(&curves.roll, P, 0.0f);
    (void)VectorArray_resize_fill(&curves.normals, P, Vec3{0.0f, 0.0f, 0.0f});
    (void)VectorArray_resize_fill(&curves.colors, P, Vec3{1.0f, 1.0f, 1.0f});
    (void)Curves_sync_attributes(&curves);
  }
  return true;
}

}  // namespace brim
