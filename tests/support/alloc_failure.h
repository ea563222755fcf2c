// Walking an operation through every heap allocation it makes: round n
// refuses the n-th one, and the mesh afterwards must be either the
// operation's full result or exactly the input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim::test {

// What callers can see of a mesh: points, faces, every channel that claims
// to be present, corner flags and the named attributes (by content:
// name, type, domain, count and data).
// Float channels are held as bit patterns.
struct MeshState {
  std::vector<uint32_t> positions;
  std::vector<int32_t> face_offsets;
  std::vector<int32_t> corner_points;
  uint32_t has_normals = 0, has_uvs = 0, has_colors = 0;
  std::vector<uint32_t> normals, uvs, colors;
  std::vector<int32_t> corner_flags;
  std::vector<uint64_t> attributes;  // each entry's content hash, sorted: the table's order is free
  bool operator==(const MeshState&) const = default;
};
MeshState MeshState_of(const Geometry* g);
// The parts in which a and b differ, each after a space ("nothing" when
// they are equal), for failure messages.
std::string MeshState_difference(const MeshState& a, const MeshState& b);

// Dresses a mesh that has its points and faces: per-point unit normals
// (two directions, alternating) and colours, per-corner UVs, a hard flag on every third corner and, with
// `attributes`, the named attributes "weight" (float per point), "tag"
// (int64 per face) and "seam" (float3 per corner). The values differ from
// element to element, so a wrong carry shows.
void Mesh_dress(Geometry* g, bool attributes);

// An IntArray over v's elements, for lists an operation only reads; it
// owns nothing, so a run under the hook allocates nothing for it.
inline IntArray IntArray_view(std::vector<int32_t>& v) { return IntArray{v.data(), v.size(), v.size()}; }

// Every cache g marks as current agrees with one built afresh from its
// faces: the edge topology, the face kind and the corner flag summary.
::testing::AssertionResult Mesh_caches_valid(Geometry* g);

// Refuses the n-th heap allocation of this thread while alive, with every
// loop kept on this thread so that the count is the operation's own.
class HeapFailScope {
 public:
  explicit HeapFailScope(uint64_t n);
  ~HeapFailScope();
  HeapFailScope(const HeapFailScope&) = delete;
  HeapFailScope& operator=(const HeapFailScope&) = delete;
  // Whether the refusal has happened yet.
  bool refused() const;

 private:
  int32_t serial_before_;
};

// One operation under test: `build` makes its input in an initialised
// mesh, `run` applies it and returns its status (1 success, 0 failure;
// operations without one return 1 and promise an unchanged mesh instead).
struct AllocFailureCase {
  const char* name;
  void (*build)(Geometry* g);
  int (*run)(Geometry* g);
  bool reports_failure;  // run's 0 is the operation's own failure report
};

// Runs the case once unhindered (it must succeed and change the mesh), then
// for n = 1, 2, ... with the n-th allocation refused until a round makes
// fewer than n allocations. A refused round must end in one of two ways:
// failure reported (when the operation reports) with the mesh exactly as
// built, or success with the unhindered result; the caches must be valid
// either way. Returns the allocations the unrefused run made.
uint64_t AllocFailure_sweep(const AllocFailureCase& c);

}  // namespace brim::test
