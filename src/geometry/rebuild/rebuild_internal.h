// The carry kernels the commit shares between channels and attributes.
#pragma once

#include "geometry/rebuild/rebuild.h"

namespace brim {

// An attribute table built aside: freed when the builder gives up, or
// handed to *out (whose old table is freed) once it stands.
struct RebuildFreshTable {
  AttributeTable t;
  RebuildFreshTable() { AttributeTable_init(&t); }
  ~RebuildFreshTable() { AttributeTable_free(&t); }
  RebuildFreshTable(const RebuildFreshTable&) = delete;
  RebuildFreshTable& operator=(const RebuildFreshTable&) = delete;
  void hand_to(AttributeTable* out) {
    AttributeTable_free(out);
    *out = t;
    AttributeTable_init(&t);
  }
};

// Whether a map holds what its rule needs for n new elements.
bool Rebuild_map_fits(const RebuildMap& m, uint64_t n);

// n elements of `size` bytes written to out from the old_count elements of
// in by the map's rule; float_width is the number of floats per element for
// float types (the weighted rule sums those), 0 for the others.
void Rebuild_carry(const RebuildMap& m, const void* in, uint64_t old_count, uint64_t n, uint64_t size,
                   uint32_t float_width, void* out);

// Rebuild_carry_attributes with the map that edges follow under kGather
// (one source per new edge; null gives zero).
[[nodiscard]] int Rebuild_carry_table(const Rebuild* b, const AttributeTable* old, uint64_t new_edges,
                                      const RebuildMap* edge_map, AttributeTable* out);

// What the stencil rule does in Rebuild_carry and in Rebuild_carry_vectors
// (out already holds the new count).
void Rebuild_stencil_carry(const RebuildMap& m, const void* in, uint64_t old_count, uint64_t n, uint64_t size,
                           uint32_t float_width, void* out);
void Rebuild_stencil_vectors(const RebuildMap& m, const VectorArray* in, VectorArray* out);

// Block maps (rebuild_blocks.cpp): whether a map's runs fit n new elements
// of `domain` and the record's sources; a channel of every source carried
// through a map into `out` (replaced on success); the corner flags; whether
// any source has attributes; and the merged table into `out` (replaced on
// success). The int ones return 0 on memory.
bool Rebuild_blocks_fit(const Rebuild* b, const RebuildMap& m, uint64_t n, int domain);
[[nodiscard]] int Rebuild_blocks_vectors(const Rebuild* b, const RebuildMap& m, VectorArray Geometry::*channel,
                                         uint64_t n, VectorArray* out);
[[nodiscard]] int Rebuild_blocks_flags(const Rebuild* b, IntArray* out);
bool Rebuild_blocks_have_attributes(const Rebuild* b);
[[nodiscard]] int Rebuild_blocks_table(const Rebuild* b, AttributeTable* out);

// The new edges' sources under an edge rule of kGather, from the record's
// new faces and its edge_sides; *edges gets the new edge count. 0 on memory
// or sides that are not one per new corner.
[[nodiscard]] int Rebuild_edge_map(const Rebuild* b, RebuildMap* map, uint64_t* edges);

}  // namespace brim
