// Small helpers shared by the topology-edit suites.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/attributes/attributes.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

// Gives the tests index lists that free themselves, edge lookup by end points, and float
// attributes that go in and come out as vectors, so that expected values can be written inline.
struct Ints {
  IntArray a{};
  Ints() = default;
  Ints(std::initializer_list<int32_t> v) {
    for (int32_t x : v) IntArray_push(&a, x);
  }
  ~Ints() { PodArray_free(AsPod(&a)); }
  // A copy would hold the same buffer, and both destructors would free it.
  Ints(const Ints&) = delete;
  Ints& operator=(const Ints&) = delete;
  IntArray* get() { return &a; }
};

// The edge between two points in the mesh's current topology, or -1.
inline int32_t Edge_of(Geometry* g, uint32_t a, uint32_t b) {
  // The index is good only until an edit changes the topology.
  const EdgeTopology* t = Geometry_edge_topology(g);
  return t ? static_cast<int32_t>(EdgeTopology_find_edge(t, a, b)) : -1;
}

inline Vec3 Point(const Geometry* g, uint32_t i) { return VectorArray_get(&g->positions, i); }

// A float attribute with the given values.
inline AttributeEntry* Add_float(Geometry* g, const char* name, int domain, const std::vector<float>& values) {
  AttributeEntry* e = AttributeTable_add(&g->attributes, name, kAttributeFloat, domain, values.size(), 1);
  // A failed add returns null for the caller to assert on.
  if (e)
    for (size_t i = 0; i < values.size(); ++i) static_cast<float*>(e->data)[i] = values[i];
  return e;
}

inline std::vector<float> Floats(const AttributeEntry* e) {
  // A missing attribute reads as empty, so comparing it with expected values fails without a
  // crash.
  if (!e) return {};
  const float* d = static_cast<const float*>(e->data);
  return std::vector<float>(d, d + e->count);
}

}  // namespace brim::test
