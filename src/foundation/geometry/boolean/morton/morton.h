// Morton keys of points in a box, and the stable radix sort of an index
// permutation by such keys.
//
// A key is 30 bits, 10 per axis interleaved with x highest in every bit
// triple; 0xFFFFFFFF marks a removed element and sorts after every code.
#pragma once

#include <cstdint>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/box_tree/box_tree.h"

namespace brim_boolean {

constexpr uint32_t kMortonRemoved = 0xFFFFFFFFu;

// The point's cell among 1024 per axis of box, clamped to the box. A NaN x
// gives kMortonRemoved; a NaN in y or z, or 0/0 on a flat axis, gives cell 0.
uint32_t morton_code(const linalg::double3& point, const AxisBox& box);

// Reorders perm so that keys[perm[i]] ascend, keeping equal keys in their
// input order; keys are indexed by element, not by position. Passes whose
// byte no two keys differ in are skipped. Parallel from 131,072 elements,
// where it may throw operation_cancelled, leaving perm in no useful order.
void radix_sort_by_key(Vec<int>& perm, const Vec<uint32_t>& keys);

// Tasks the sort splits n elements into.
uint64_t radix_sort_by_key_tasks(uint64_t n);

}  // namespace brim_boolean
