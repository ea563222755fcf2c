// Stand-in for the outside ray-casting library that ivy growth queries: an
// AccelScene over triangles answering closest-point and first-hit queries.
//
// Both queries return a PosNormal by value; id is the triangle's index, or
// -1 when nothing lies within the maximum distance. The scene is immutable
// after construction, so any number of threads may query it at once; each
// query keeps its working memory in the scratch vector it is handed (or on
// its own stack), buffers from the process's one mimalloc.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/vectors.h"

#if defined(RAYCASTLIB_BUILDING)
#define RAYCASTLIB_API __attribute__((visibility("default")))
#else
#define RAYCASTLIB_API
#endif

namespace raycastlib {

struct PosNormal {
  float position[3];
  float normal[3];  // unit geometric normal, right-handed over the corners
  int32_t id;       // triangle index; -1: nothing found
  float distance;   // from the query point to position
};
static_assert(sizeof(PosNormal) == 32);

class RAYCASTLIB_API AccelScene {
 public:
  // kHierarchy: a bounding-box hierarchy split at the median; kBruteForce:
  // every triangle tested, the reference for tests.
  enum class Mode { kHierarchy, kBruteForce };

  // Copies the triangles: xyz holds three floats per vertex, triangles three
  // vertex indices per triangle.
  AccelScene(const float* xyz, uint64_t vertex_count, const uint32_t* triangles, uint64_t triangle_count,
             Mode mode = Mode::kHierarchy);

  // Closest surface point within max_distance (inclusive). The flag is
  // accepted and has no effect.
  PosNormal getClosestPoint(const std::array<float, 3>& point, float max_distance, bool flag,
                            brim::small::PodVector<uint32_t>& scratch) const;
  // First point where the segment origin + t * direction, 0 <= t <=
  // max_distance, meets a triangle from either side; distance is t. The
  // flag is accepted and has no effect.
  PosNormal getClosestIntersection(const std::array<float, 3>& origin, const std::array<float, 3>& direction,
                                   float max_distance, bool flag,
                                   const brim::small::PodVector<uint32_t>& scratch) const;

  uint64_t triangle_count() const { return tris_.size(); }

  struct Triangle {
    float a[3], e1[3], e2[3];  // corner a and the edges to b and c
    int32_t id;
  };
  struct Node {
    float lo[3], hi[3];
    uint32_t first;  // a leaf's first triangle, or an inner node's first child
    uint32_t count;  // triangles of a leaf; 0 for an inner node
  };

 private:
  Mode mode_;
  std::vector<Triangle> tris_;  // in leaf order
  std::vector<Node> nodes_;
};

}  // namespace raycastlib
