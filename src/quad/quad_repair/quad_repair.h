// Repair of the quad builder's extracted quads: invalid quads and small
// islands dropped, boundary loops walked, even holes filled, odd holes
// made even by splitting strips of quads, and doublets merged.
#pragma once

#include <cstdint>
#include <vector>

namespace brim {

struct QuadRepairLoop {
  std::vector<uint32_t> vertices;  // start vertex of each boundary half-edge, walk order
  std::vector<uint64_t> keys;      // (from << 32) | to, same order
  bool on_input_boundary = false;  // every vertex boundary-marked
  bool closed = true;
};

struct QuadRepairHalfedge {
  uint64_t key;
  uint32_t corner;
};

struct QuadRepairLoopHalfedge {
  uint64_t key;
  uint32_t loop;
};

// The vertex arrays and the quad list belong to the caller; they grow
// when vertices or quads are added.
struct QuadRepair {
  std::vector<uint32_t>* quads = nullptr;   // 4 per quad, cyclic
  std::vector<float>* positions = nullptr;  // 3 per vertex
  std::vector<float>* normals = nullptr;    // 3 per vertex, unit
  std::vector<uint8_t>* kinds = nullptr;    // non-zero: feature vertex
  std::vector<uint8_t>* boundary = nullptr;  // non-zero: on the input's open boundary
  uint32_t dropped = 0, filled = 0, strips = 0;
  std::vector<QuadRepairHalfedge> halfedges;  // one per quad side, by key then corner
  std::vector<QuadRepairLoop> loops;
  std::vector<QuadRepairLoopHalfedge> loop_halfedges;  // by key then loop
};

// A strip element: 4 x quad + entry side, and the side it leaves through.
struct QuadStripElement {
  uint32_t entry_corner;
  uint32_t exit_side;
};

// Quads with a repeated vertex, a directed side shared with a lower quad
// or an edge already used by two lower quads go; at most four passes.
void QuadRepair_drop_invalid(QuadRepair* r);
// With at least 4 x minimum quads, edge-connected islands under minimum
// quads go.
void QuadRepair_drop_small_components(QuadRepair* r, uint32_t minimum);
// Rebuilds the half-edge table, the boundary loops and their half-edges.
void QuadRepair_build_loops(QuadRepair* r);
// Corner of the first table record with the key, or -1.
int64_t QuadRepair_find_halfedge(const QuadRepair* r, uint64_t key);
// Appends a vertex (normal made unit, (0, 0, 1) when too short); returns its index.
uint32_t QuadRepair_add_vertex(QuadRepair* r, const float position[3], const float normal[3], uint8_t kind,
                               uint8_t boundary);

// Fills closed, even holes of 4 to 64 vertices off the input boundary;
// returns the quads added (also added to filled).
uint32_t QuadRepair_fill_holes(QuadRepair* r);
// A cycle of distinct vertices: one quad, two across the shortest free
// diagonal of a six-cycle, or a fan.
uint32_t QuadRepair_fill_loop(QuadRepair* r, const std::vector<uint32_t>& cycle);
// Quads around a new centre vertex at the cycle's mean.
uint32_t QuadRepair_fill_fan(QuadRepair* r, const std::vector<uint32_t>& cycle);
// Makes odd holes even by strips to another odd hole or the input
// boundary; at most 64 passes, each unreachable hole tried once.
void QuadRepair_fix_odd_holes(QuadRepair* r);
// Breadth-first strip of quads from loop a to a target loop, seed first.
bool QuadRepair_find_strip(const QuadRepair* r, uint32_t loop, std::vector<QuadStripElement>* strip);
// Splits every quad of the strip between its entry and exit sides.
void QuadRepair_split_strip(QuadRepair* r, const std::vector<QuadStripElement>& strip);

// Merges each pair of quads folded around an interior valence-2 vertex
// into the quad of their outer vertices; at most four passes. Returns the
// pairs merged.
uint32_t QuadBuilder_remove_doublets(QuadRepair* r);

}  // namespace brim
