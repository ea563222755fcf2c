// The working record: the shape measure every stage shares, the rejection
// table, the refit of the thin-part hierarchy and the one release.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_change_grid.h"
#include "remesh/decimate/decimate_collision.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Scores triangles by shape and manages storage hung on DecimateState: it makes or clears the
// rejection table, recomputes the hierarchy's boxes after triangles move or die, and frees what
// the record owns. The score is twice the area over the longest squared edge: about 0.866 for an
// equilateral triangle, 0.5 for a right triangle with equal legs, 0 for a collapsed or non-finite
// one. ThinBvh_refit reads the boxes stored per leaf slot, so these must be current before it
// runs. Decimate_release_state comes last and leaves a zeroed record.
double Triangle_shape_quality(const double* a, const double* b, const double* c) {
  const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double e3[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const double l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
  const double l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
  const double l3 = e3[0] * e3[0] + e3[1] * e3[1] + e3[2] * e3[2];
  double longest = l1 > l2 ? l1 : l2;
  if (l3 > longest) longest = l3;
  // NaN edges fall through the comparisons above and fail this one.
  if (!(longest > DBL_MIN) || !std::isfinite(longest)) return 0.0;
  const double x = e1[1] * e2[2] - e1[2] * e2[1];
  const double y = e1[2] * e2[0] - e1[0] * e2[2];
  const double z = e1[0] * e2[1] - e1[1] * e2[0];
  const double cross_sq = x * x + y * y + z * z;
  if (!std::isfinite(cross_sq)) return 0.0;
  return std::sqrt(cross_sq) / longest;
}

// A second call reuses the existing table at its old size and just clears it; vertex_versions is
// zeroed when first allocated and keeps its counts afterwards. On 0 whatever was allocated stays
// in the record for Decimate_release_state.
int Decimate_create_rejection_table(DecimateState* s) {
  const uint64_t slots = Decimate_table_slots(2 * s->live_count + 1);
  if (!s->rejected_pairs) {
    s->rejected_pairs = static_cast<RejectedPair*>(Heap_alloc_array(slots, sizeof(RejectedPair)));
    if (!s->rejected_pairs) return 0;
    s->rejected_pair_slots = slots;
  }
  std::memset(s->rejected_pairs, 0xFF, s->rejected_pair_slots * sizeof(RejectedPair));
  if (!s->vertex_versions) {
    s->vertex_versions = static_cast<int32_t*>(Heap_calloc_array(s->vertex_count ? s->vertex_count : 1, sizeof(int32_t)));
    if (!s->vertex_versions) return 0;
  }
  s->versions_present = 1;
  return 1;
}

namespace {

constexpr float kEmptyMin = FLT_MAX;
constexpr float kEmptyMax = -FLT_MAX;

// The inverted box is neutral for Box_join: the first finite box joined replaces all six bounds. A
// leaf whose triangles are all dead keeps it, and its parent's box is then unaffected by that
// leaf.
void Box_empty(float* b) {
  b[0] = b[1] = b[2] = kEmptyMin;
  b[3] = b[4] = b[5] = kEmptyMax;
}

void Box_join(float* into, const float* b) {
  for (int k = 0; k < 3; ++k) {
    if (b[k] < into[k]) into[k] = b[k];
    if (b[k + 3] > into[k + 3]) into[k + 3] = b[k + 3];
  }
}

}  // namespace

void ThinBvh_refit(DecimateState* s, uint32_t node) {
  ThinBvh* h = s->thin_bvh;
  if (!h || !h->nodes || node >= h->node_count) return;
  // Post-order on an explicit stack: a node is finished when it is seen
  // the second time, after its left and then its right subtree. The stack
  // holds node << 1 | seen; depth is bounded by the node count.
  uint32_t local[64];
  // The 64-entry fallback serves a hierarchy that has no stack of its own.
  uint32_t* stack = h->stack ? h->stack : local;
  const uint64_t cap = h->stack ? h->node_count : 64;
  uint64_t top = 0;
  stack[top++] = node << 1;
  while (top) {
    const uint32_t entry = stack[--top];
    const uint32_t k = entry >> 1;
    ThinBvhNode& n = h->nodes[k];
    if (n.first < 0) {
      const uint32_t first = static_cast<uint32_t>(n.first) & 0x7FFFFFFFu;
      Box_empty(n.bounds);
      for (uint32_t i = 0; i < n.second; ++i) {
        const uint32_t slot = first + i;
        // Boxes are stored by slot in the leaf order, not by triangle index, so the slot addresses
        // the box and the triangle index is needed just for the alive test.
        const uint32_t t = static_cast<uint32_t>(h->order.data[slot]);
        if (t < s->triangle_count && s->triangles[t].alive) Box_join(n.bounds, h->boxes + 6 * uint64_t{slot});
      }
      Decimate_wide_lane(h, k, h->nodes[k].bounds);
      continue;
    }
    if (entry & 1) {
      Box_empty(n.bounds);
      Box_join(n.bounds, h->nodes[n.first].bounds);
      Box_join(n.bounds, h->nodes[n.second].bounds);
      Decimate_wide_lane(h, k, h->nodes[k].bounds);
      continue;
    }
    // An inner node leaves two entries waiting per level, so at depth i the top is at most 2i
    // before three more are pushed. Such a path needs at least 2i + 3 nodes, which is why
    // node_count entries suffice: a root with two leaves uses exactly 3.
    if (top + 3 > cap) return;  // a tree deeper than its node count is broken
    stack[top++] = entry | 1;
    stack[top++] = n.second << 1;  // popped after the left one
    stack[top++] = static_cast<uint32_t>(n.first) << 1;
  }
}

// Also takes a half-built record: the build allocates it zeroed, so arrays it never reached are
// null here.
void ThinBvh_release(ThinBvh* h) {
  if (!h) return;
  Heap_free(h->nodes);
  Heap_free(h->parents);
  Heap_free(h->leaf_of_triangle);
  Heap_free(h->stack);
  Heap_free(h->boxes);
  Heap_free(h->slot_of_triangle);
  Heap_free(h->wide_nodes);
  Heap_free(h->wide_slot);
  PodArray_free(AsPod(&h->order));
  Heap_free(h);
}

// Frees the arrays but neither the record itself nor s->input.
void Decimate_release_state(DecimateState* s) {
  if (!s) return;
  Heap_free(s->primitives);
  Heap_free(s->triangle_primitive);
  Heap_free(s->vertex_primitive);
  ThinBvh_release(s->thin_bvh);
  ChangeGrid_free(s);
  EvalScratch_release_collision(&s->serial_eval);
  Heap_free(s->vertices);
  Heap_free(s->quadrics);
  Heap_free(s->point_attributes);
  Heap_free(s->region_ids);
  Heap_free(s->reference_normals);
  Heap_free(s->rejected_pairs);
  Heap_free(s->vertex_versions);
  Heap_free(s->vertex_origin);
  Heap_free(s->triangles);
  Heap_free(s->live_list);
  Heap_free(s->wedges);
  Heap_free(s->corner_next);
  Heap_free(s->vertex_stamps);
  Heap_free(s->pass_marks);
  Heap_free(s->dirty_vertices);
  Heap_free(s->candidates);
  Heap_free(s->edge_set);
  Heap_free(s->sort_scratch);
  Heap_free(s->claim_stamps);
  Heap_free(s->curvature);
  Heap_free(s->vertex_normals);
  // Zeroing drops the freed pointers, so a repeated release finds nulls and the record holds no
  // stale counts.
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
}

}  // namespace brim
