// The quad remesher's own triangle simplifier: quadric half-edge collapse
// over an index list, with per-vertex locks, an optional border lock and
// an optional preference for even triangles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

inline constexpr uint32_t kQuadSimplifyLockBorder = 1;   // vertices on open edges stay
inline constexpr uint32_t kQuadSimplifyRegularize = 16;  // favours even triangles

// Writes at most index_count indices (a multiple of 3, triangles over the
// given vertices) to destination, which may be indices itself, and returns
// their count. positions holds vertex_count points of 3 floats, stride
// bytes apart (a multiple of 4, at least 12). A non-zero vertex_lock byte
// (the array may be null) keeps its vertex; open-edge vertices stay with
// kQuadSimplifyLockBorder and otherwise only slide along their boundary;
// non-manifold vertices stay. No collapse flips a triangle, breaks the
// link condition or doubles a triangle. It stops at target_index_count,
// when the next collapse would exceed target_error (relative to the
// largest side of the points' box; 3.4e38 means none) or when nothing may
// collapse. result_error (may be null) gets the largest relative error
// reached. Bad indices, counts or strides give 0. Serial and deterministic.
size_t QuadSimplify_run(uint32_t* destination, const uint32_t* indices, size_t index_count, const float* positions,
                        size_t vertex_count, size_t stride, const uint8_t* vertex_lock, size_t target_index_count,
                        float target_error, uint32_t options, float* result_error);

}  // namespace brim
