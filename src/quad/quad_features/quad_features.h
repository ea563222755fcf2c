// Feature edges of the working mesh (sharp input edges, edges sharper than
// the crease angle, held open boundaries), the kinds of their vertices, and
// the projector that snaps points onto feature lines and corners.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "quad/quad_mesh/quad_mesh.h"
#include "spatial/bvh/bvh.h"

namespace brim {

inline constexpr float kQuadDefaultCrease = 30.0f;

// Arrays from the engine heap, owned by the record.
struct QuadRemeshFeatures {
  uint8_t* edge_flags;      // per half-edge: 1 on a feature edge (both halves)
  uint8_t* vertex_kind;     // 0 free, 1 on a line, 2 turning corner, 3 meeting corner
  uint8_t* vertex_valence;  // feature edges at the vertex, at most 255
  uint32_t edge_count;      // an interior edge counts once
  uint32_t corner_count;    // kinds 2 and 3
  uint32_t vertex_count, halfedge_count;
};

// Reads crease_angle (0 stands for 30 here only), detect_features and
// free_boundary. `input` and `budget` are not used. 0, 1 for a null
// argument, 10 out of memory (record zeroed).
uint32_t QuadRemesh_detect_features(const QuadRemeshMesh* mesh, const Geometry* input,
                                    const QuadRemeshOptions* options, QuadRemeshBudget* budget,
                                    QuadRemeshFeatures* features);
void QuadRemesh_free_features(QuadRemeshFeatures* features);
// Feature half-edges around `vertex` (outgoing, plus the incoming boundary
// one where the walk ends); the first `capacity` go to out.
uint32_t QuadRemesh_feature_halfedges_at(const QuadRemeshMesh* mesh, const uint8_t* edge_flags, uint32_t vertex,
                                         uint32_t* out, uint32_t capacity);

// One segment per feature edge and one point per feature corner, each set
// under its own tree. The trees read `segments.positions` (the points), so
// the record must not move once built. An empty tree means no such feature.
struct QuadRemeshProjector {
  Curves segments;  // only the positions are used
  Bvh edge_bvh;
  Bvh corner_bvh;
};

void QuadRemesh_init_projector(QuadRemeshProjector* projector);
// False when memory runs out.
bool QuadRemesh_build_projector(QuadRemeshProjector* projector, const QuadRemeshMesh* mesh,
                                const QuadRemeshFeatures* features);
// Releases everything; init again before reuse. Null is ignored.
void QuadRemesh_free_projector(QuadRemeshProjector* projector);

}  // namespace brim
