// Chains of bevelled edges and the spans they become.
// (Carve_build_chains itself is in bevel.h, where the driver calls it.)
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// One vertex of a chain of bevelled edges.
struct CarveChainNode {
  uint32_t point;
  uint32_t edge;       // record leaving along the chain (arriving, at an open chain's last node)
  uint32_t edge_from;  // the point of `edge` where the chain enters it
  uint32_t prev, next;  // kBevelNone at an open chain's ends
  double angle;         // turning angle; 1e30 where none is defined
  uint8_t active;
};
// Keeps evenly spaced nodes between the sharp turns and pinned points of
// a chain with spacing d (windows of at most 24 nodes and 4 d); relinks
// them. 0 on allocation failure.
int32_t Carve_even_chain(const BevelState* s, CarveChainNode* nodes, uint32_t count, int32_t closed, double d);
// 1 when the two nodes' cross-sections keep apart; *scale gets the width
// factor that would separate them (1 when none).
int32_t Carve_sections_clash(const BevelState* s, const CarveChainNode* a, const CarveChainNode* b, double* scale);
// The other active record at a pass-through vertex, or -1.
int32_t Carve_other_chain_edge(const BevelState* s, uint32_t vertex, uint32_t record);
// The normals of the two sectors beside a node's edge, ordered by the
// direction the chain enters it; 0 when one is missing.
int32_t Carve_side_normals(const BevelState* s, const CarveChainNode* node, Vec3d* a, Vec3d* b);
// An unbevelled crease ends at the point (or its edges cannot be read).
int32_t Carve_is_pinned_point(const BevelState* s, uint32_t point);
// Appends a span and names it in edge_span of its start record; 0 on
// allocation failure.
int32_t Carve_add_span(CarveState* carve, uint32_t start_edge, uint32_t start_from, uint32_t end_edge,
                       uint32_t end_from, uint32_t start_point, uint32_t end_point);

}  // namespace brim
