// The projector's segment and corner trees over the feature geometry.
#include "quad/quad_features/quad_features.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Collects a mesh's feature edges and corner vertices as segments in one shared curve set and
// builds a bounding volume tree over each group. Init must run before build, which appends to that
// set, and free releases both trees and then the set. A corner becomes a segment whose two ends
// are the same point, so both trees are built by the same call.
void QuadRemesh_init_projector(QuadRemeshProjector* p) {
  if (!p) return;
  Curves_init(&p->segments);
  Bvh_init(&p->edge_bvh);
  Bvh_init(&p->corner_bvh);
}

void QuadRemesh_free_projector(QuadRemeshProjector* p) {
  if (!p) return;
  Bvh_free(&p->edge_bvh);
  Bvh_free(&p->corner_bvh);
  Curves_free(&p->segments);
}

bool QuadRemesh_build_projector(QuadRemeshProjector* p, const QuadRemeshMesh* mesh,
                                const QuadRemeshFeatures* features) {
  if (!p || !mesh || !features) return false;
  BvhBuildOptions options;
  BvhBuildOptions_init(&options);
  IntArray es{}, ee{}, cs{}, ce{};
  auto release = [&] {
    PodArray_free(AsPod(&es));
    PodArray_free(AsPod(&ee));
    PodArray_free(AsPod(&cs));
    PodArray_free(AsPod(&ce));
  };
  VectorArray* pts = &p->segments.positions;
  auto append = [&](uint32_t v, IntArray* a, IntArray* b) {
    // The length before the push is the index of the new point.
    const int32_t id = static_cast<int32_t>(VectorArray_length(pts));
    if (!VectorArray_push(pts, VectorArray_get(&mesh->mesh.positions, v))) return false;
    return IntArray_push(a, id) && (!b || IntArray_push(b, id));
  };
  for (uint32_t h = 0; h < mesh->halfedge_count; ++h) {
    if (!features->edge_flags[h]) continue;
    const uint32_t t = mesh->halfedges[h].twin;
    // An edge is taken from the lower of its two half-edges: with h = 5 and twin 9 it is added at
    // 5 and skipped at 9. A half-edge without a twin is added directly.
    if (t != kQuadNone && t < h) continue;
    if (!append(mesh->halfedges[h].vertex, &es, nullptr) ||
        !append(mesh->halfedges[mesh->halfedges[h].next].vertex, &ee, nullptr)) {
      release();
      return false;
    }
  }
  for (uint32_t v = 0; v < mesh->vertex_count; ++v) {
    if (features->vertex_kind[v] < 2) continue;
    if (!append(v, &cs, &ce)) {
      release();
      return false;
    }
  }
  // The builds consume the index arrays.
  if (es.count > 0) Bvh_build_segments(&p->edge_bvh, &p->segments, &es, &ee, nullptr, nullptr, &options);
  if (cs.count > 0) Bvh_build_segments(&p->corner_bvh, &p->segments, &cs, &ce, nullptr, nullptr, &options);
  release();
  return true;
}

}  // namespace brim
