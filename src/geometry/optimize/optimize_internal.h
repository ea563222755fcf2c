// Helpers the files of the optimise module share; nothing outside includes it.
#pragma once

#include <cstdint>

#include "geometry/optimize/optimize.h"

namespace brim {

// Where a channel lives is read off its length: the point count means per
// point; the corner count (when that differs from the point count) per corner.
inline bool Channel_per_point(const VectorArray* c, uint64_t points) { return VectorArray_length(c) == points; }
inline bool Channel_per_corner(const VectorArray* c, uint64_t points, uint64_t corners) {
  const uint64_t n = VectorArray_length(c);
  return n == corners && n != points;
}

// True when every corner names an existing point.
bool Optimize_corners_valid(const Geometry* g);

// Reorders an indexed triangle list for the vertex cache, then numbers the
// vertices in order of first use and moves every channel (each with
// vertex_count entries) to the new numbering, dropping unused vertices.
// When the tables for the second step cannot be had, the list stays
// cache-ordered over the old vertices and *vertex_count is unchanged.
void Optimize_reorder(uint32_t* indices, uint64_t index_count, uint64_t* vertex_count, VectorArray* const* channels,
                      int channel_count);

// Local triangle room of one face before the heap is needed.
inline constexpr uint32_t kFaceLocalTriangles = 62;

// One face of the split stage as local triangles: its triangulation (or
// the fan when MeshOps_face_triangles gives none) in `order`, and the same
// triangles wound along the face's Newell normal in `wound`. Reused face
// after face; large faces take heap blocks kept for the next large face.
class FaceWork {
 public:
  FaceWork() = default;
  ~FaceWork();
  FaceWork(const FaceWork&) = delete;
  FaceWork& operator=(const FaceWork&) = delete;

  // Face (start, n), n >= 3, every corner naming a point. False when a
  // large face's memory cannot be had.
  [[nodiscard]] bool run(const Geometry* g, uint32_t start, uint32_t n);
  const uint32_t* order() const { return order_; }
  const uint32_t* wound() const { return wound_; }
  uint32_t count() const { return count_; }
  bool fanned() const { return fanned_; }

 private:
  uint32_t small_order_[3 * kFaceLocalTriangles];
  uint32_t small_wound_[3 * kFaceLocalTriangles];
  uint32_t* order_ = small_order_;
  uint32_t* wound_ = small_wound_;
  uint32_t* block_ = nullptr;  // order and wound of a large face, back to back
  uint64_t block_triangles_ = 0;
  uint32_t count_ = 0;
  bool fanned_ = false;
};

// ------------------------------------------------------------ split stage

// A corner's vertex identity: its point and the bits of its normal, UV and
// colour (zeros for a channel that does not count).
struct VertexKey {
  uint32_t v[10];
};
inline bool operator==(const VertexKey& a, const VertexKey& b) {
  for (int i = 0; i < 10; ++i) {
    if (a.v[i] != b.v[i]) return false;
  }
  return true;
}

// One run of the split stage: the mesh, where each channel is read from,
// and the vertex arrays being written.
struct DedupContext {
  const Geometry* g;
  const uint32_t* corner_points;
  uint64_t points;
  uint64_t corners;
  uint64_t faces;
  uint64_t face_corners;  // corners of faces with 3+ corners
  const float* pn[3];  // point normals or null
  const float* cn[3];  // corner normals or null
  const float* uv[3];  // null when UVs do not count
  int uv_per_corner;
  const float* col[3];  // null when colours do not count
  int col_per_corner;
  OptimizedMesh* out;
};

VertexKey Dedup_key(const DedupContext& c, uint64_t corner);
// Writes vertex `vertex` from the corner: its point's position, its normal,
// UV and colour as the key reads them.
void Dedup_emit(const DedupContext& c, uint64_t vertex, uint64_t corner);
// Triangles of every face of 3+ corners: output start per face (faces + 1
// entries, in triangle-list entries). False on overflow past 2^31 entries.
bool Dedup_face_starts(const DedupContext& c, uint64_t* starts);

// The point-to-corner lists an engine walks: the caller's when they fit the
// mesh, otherwise built here and freed with this record.
struct DedupCornerLists {
  VertexCorners built{};
  const VertexCorners* lists = nullptr;
  DedupCornerLists() = default;
  DedupCornerLists(const DedupCornerLists&) = delete;
  DedupCornerLists& operator=(const DedupCornerLists&) = delete;
  ~DedupCornerLists() { MeshOps_vertex_corners_clear(&built); }
  // False when the lists had to be built and memory ran out.
  [[nodiscard]] bool take(const DedupContext& c, const VertexCorners* given) {
    if (given && given->point_count == c.points && given->corner_count == c.corners) {
      lists = given;
      return true;
    }
    if (!MeshOps_vertex_corners_build(c.g, &built)) return false;
    lists = &built;
    return true;
  }
};

// The engines. Each fills c.out (its arrays already sized for the upper
// bound) and returns the vertex count through *vertices: 1 done, 0 not
// applicable, -1 out of memory. `forced` skips the size thresholds.
int Dedup_parallel(const DedupContext& c, const VertexCorners* lists, bool forced, uint64_t* vertices);
int Dedup_fast(const DedupContext& c, const VertexCorners* lists, bool forced, uint64_t* vertices);

// The face's Newell normal, unnormalised, in float; zero for triangles,
// whose winding is never questioned.
Vec3 Face_newell(const Geometry* g, uint32_t start, uint32_t n);

}  // namespace brim
