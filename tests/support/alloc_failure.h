// Walking an operation through every heap allocation it makes: round n
// refuses the n-th one, and the mesh afterwards must be either the
// operation's full result or exactly the input.
#pragma once

#include <cstdint>
#include <functional>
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

// What one call left for its caller: its answer (a status, or 1 for a new
// handle), whether it answered NULL, the mesh it made or changed, and the
// reason it gave (not compared: a refusal may word it differently).
struct CallOutcome {
  int32_t answer = 0;
  bool null = false;
  MeshState mesh;
  std::string message;
  bool operator==(const CallOutcome& o) const { return answer == o.answer && null == o.null && mesh == o.mesh; }
};
// run(n, &refused) makes the call's inputs afresh, makes the call with the
// n-th heap allocation of the call alone refused (HeapFailScope; n = 0: none)
// and tells whether the refusal happened.
using RefusalRun = std::function<CallOutcome(uint64_t n, bool* refused)>;
// Whether an outcome is the failure answer the call's contract gives.
using FailureAnswer = std::function<bool(const CallOutcome&)>;

// Refuses each allocation of a call in turn, n = 1, 2, ..., until a round
// asks for fewer than n. A refused round must give the unrefused outcome or
// the failure answer, and the same call made again unrefused right after it
// must give the unrefused outcome (nothing a refusal left behind, a cache
// or a pool, may change a later call). Stops after the first unsound round;
// returns the allocations of the unrefused call. With `most` set, a call of
// more allocations than that is sampled instead: its count is found by
// doubling and halving, and the first 12, the last 6 and `most` drawn with
// a fixed seed are refused.
uint64_t Refusal_sweep(const std::string& what, const RefusalRun& run, const FailureAnswer& is_failure,
                       uint64_t most = 0);

}  // namespace brim::test
