// The first half of a solid boolean between operands A and B: where the
// edges of each pass through the triangles of the other, and how often each
// vertex lies inside the other operand. The record is all that the result
// assembly reads of that computation.
//
// The functions below are grouped by the module folder that implements
// them; the predicates they stand on are in crossing_predicates/.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/crossing_predicates/crossing_predicates.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// One entry per crossing, three arrays of equal length. pairs[k][0] names
// an element of A and pairs[k][1] one of B: (A's halfedge, B's triangle)
// for A's edges, (A's triangle, B's halfedge) for B's edges. signs are +1
// or -1 as edge_face_crossing gives them. Copies and moves take all three.
struct Intersections {
  Vec<std::array<int, 2>> pairs;
  Vec<int> signs;
  Vec<linalg::double3> points;

  uint64_t size() const { return pairs.size(); }
  void push_back(std::array<int, 2> pair, int sign, const linalg::double3& point) {
    pairs.push_back(pair);
    signs.push_back(sign);
    points.push_back(point);
  }
};

// Crossing tables and winding numbers of operands a and b, which it
// borrows; they must stay unchanged while the record lives.
//
// After construction: both tables are sorted by edge, then triangle, with
// no pair twice, in the same order whatever the worker count; every
// halfedge in them starts below its end; winding_a has one entry per vertex
// of A and winding_b per vertex of B, except when valid is false on the
// serial path or a cancel through exec stopped the build (then they may be
// empty). valid is false when a table outgrows 2^31 - 1 entries.
class SolidBooleanCore {
 public:
  // op: 0 union, 1 difference, 2 intersection; it decides only A's
  // perturbation sign. Throws operation_cancelled and std::bad_alloc.
  SolidBooleanCore(const Solid::Impl& a, const Solid::Impl& b, uint8_t op, ExecutionContext::Impl* exec = nullptr);
  SolidBooleanCore(const SolidBooleanCore&) = delete;
  SolidBooleanCore& operator=(const SolidBooleanCore&) = delete;

  // The result mesh of operation op (only its low byte is read): status
  // 12 when the record is not valid, 13 when the crossing data do not add
  // up, 14 when exec's cancel byte stops it; with exec, a run that is not
  // cancelled advances its progress by exactly 11. The record is not
  // changed. Throws operation_cancelled and std::bad_alloc.
  Solid::Impl result(int op) const;

  const Solid::Impl* a;
  const Solid::Impl* b;
  bool perturb_a_outward;  // A's sign +1 (union) or -1
  Intersections crossings_ab;
  Intersections crossings_ba;
  Vec<int> winding_a;
  Vec<int> winding_b;
  bool valid = true;
  ExecutionContext::Impl* exec;
};

// From this many triangles in both operands the two directions run at once.
constexpr uint64_t kCoreConcurrentTriangles = 80000;

// ---- crossing_search/
// Every crossing of an edge of p with a triangle of q, sorted by edge and
// then triangle. kAOnB: p is A, q is B; kBOnA: p is B, q is A. A set cancel
// byte in exec gives an empty table.
template <Form kForm, int kSignA>
Intersections find_crossings(const Solid::Impl& p, const Solid::Impl& q, const ExecutionContext::Impl* exec);

// ---- winding_numbers/
// The winding number of every vertex of p with respect to q's surface (1
// inside a closed outward q, 0 outside), counted once per group of
// vertices joined by edges of p that cross nothing and copied to the rest.
// pairs: the crossing table of p's edges against q's triangles. Empty when
// exec's cancel byte is found set.
template <Form kForm, int kSignA>
Vec<int> winding_numbers(const Solid::Impl& p, const Solid::Impl& q, const Vec<std::array<int, 2>>& pairs,
                         const ExecutionContext::Impl* exec);

}  // namespace brim_boolean
