// Pieces shared by the subdivision passes. Only this folder includes it.
#pragma once

#include <cstdint>

#include "meshops/subdivide/subdivide.h"

namespace brim {

// Loops of a pass run on the pool in chunks of this many elements.
inline constexpr uint64_t kSubdivGrain = 8192;

// The largest input a whole-mesh pass takes: its corners (four new corners
// each must stay 32-bit), and its points, edges, faces and new points.
inline constexpr uint64_t kSubdivMaxCorners = (uint64_t{1} << 30) - 1;
inline constexpr uint64_t kSubdivMax32 = 0xFFFFFFFFull;

// What the smooth rules read around points and edges, as offset/list
// pairs (engine heap): the corners on each point, the edges ending in each
// point, and the corners whose side is each edge, all ascending. The last
// pair is only built for a crowded table; otherwise an edge's face entries
// are its face0 and face1.
struct SubdivAdjacency {
  uint32_t* point_corner_offsets;  // p + 1
  uint32_t* point_corners;         // c
  uint32_t* point_edge_offsets;    // p + 1
  uint32_t* point_edges;           // 2 e
  uint32_t* edge_corner_offsets;   // e + 1
  uint32_t* edge_corners;          // c
};
void SubdivAdjacency_free(SubdivAdjacency* a);

// The old mesh as a pass reads it.
struct SubdivFrame {
  uint64_t points, faces, corners, edges;
  const uint32_t* offsets;       // faces + 1
  const uint32_t* corner_points;  // corners
  const SubdivEdge* edge_list;    // edges
  const uint32_t* corner_edges;   // corners
  const uint32_t* corner_face;    // corners
  const SubdivAdjacency* adjacency;  // smooth passes only
  uint32_t crowded;                  // the table's flag
};

// Builds the three lists for a validated mesh and its table. 0 on memory.
[[nodiscard]] int Subdivide_adjacency(const SubdivFrame& fr, SubdivAdjacency* out);

// Where a pass puts new elements. Whole-mesh passes leave the arrays null:
// edge point p + e, face point p + e + f, and old face f's first new face
// is its first corner. Selected passes give per edge the new point or -1
// (not split), per face its face point or -1 (kept whole) and its first new
// face, with new_offsets the new face offsets.
struct SubdivPassMaps {
  const int32_t* edge_point;
  const int32_t* face_point;
  const uint32_t* first_face;
  const uint32_t* new_offsets;
};
inline int64_t SubdivMaps_edge_point(const SubdivFrame& fr, const SubdivPassMaps& m, uint64_t e) {
  return m.edge_point ? m.edge_point[e] : static_cast<int64_t>(fr.points + e);
}
inline int64_t SubdivMaps_face_point(const SubdivFrame& fr, const SubdivPassMaps& m, uint64_t f) {
  return m.face_point ? m.face_point[f] : static_cast<int64_t>(fr.points + fr.edges + f);
}

// The pass's stencil for the rebuild record: the frame's arrays, the
// placement maps, and the smooth rules when mode is kSubdivSmooth and the
// frame has its adjacency. It borrows everything.
RebuildStencil Subdivide_stencil(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode);

// Point values (three float components, one array each) of the new mesh
// from the old ones: face points at face means, edge points and old points
// by the mode's rules (smooth needs the frame's adjacency and the
// whole-mesh layout). `out` arrays hold the new point count.
void Subdivide_channel(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode, const float* const in[3],
                       float* const out[3]);

// Corner sharp flags: the quad of old corner i takes (flag i, 0, 0, flag of
// the previous corner); kept faces keep theirs and an inserted corner
// copies the flag before it. Empty old flags give none; 0 when their
// length is not the corner count or memory runs out.
[[nodiscard]] int Subdivide_corner_flags(const SubdivFrame& fr, const SubdivPassMaps& maps,
                                         const IntArray* old_flags, uint64_t new_corners, IntArray* out);

// Every named attribute of `old_table` rebuilt into `out`'s table for the
// new mesh (whose faces and corners are final). `old_g` is the old mesh,
// for its edge count; smooth whole-mesh passes smooth float point values.
// 0 when an entry does not fit its domain or cannot be added.
[[nodiscard]] int Subdivide_attributes(const SubdivFrame& fr, const SubdivPassMaps& maps,
                                       int32_t smooth, Geometry* old_g, Geometry* out);

// The face of every corner of a validated mesh (engine heap, Heap_free);
// null on memory.
uint32_t* Subdivide_corner_faces(const Geometry* g);

// How a pass carries a UV or colour channel.
enum class SubdivChannel { kAbsent, kPerCorner, kPerPoint };

// Steps of a pass on its rebuild record `b`, whose maps are under the
// pass's stencil and whose new points and faces are filled: the channel
// `in` carried by its layout (kAbsent: the new mesh has none); the new
// mesh's smooth point normals when `compute`, none otherwise; and the check
// of the old corner flags and named attributes against their domains, with
// the sides that edge attributes follow. Each returns 0 on memory or, for
// the last, flags or an entry that do not fit their domain.
[[nodiscard]] int Subdivide_record_channel(Rebuild* b, const VectorArray* in, SubdivChannel layout,
                                           RebuildChannel* out);
[[nodiscard]] int Subdivide_record_normals(Rebuild* b, int32_t compute);
[[nodiscard]] int Subdivide_record_attributes(const SubdivFrame& fr, const SubdivPassMaps& maps, Geometry* g,
                                              Rebuild* b);

// Bytes of a mesh of these counts with g's positions, faces, corner flags
// and UV and colour channels in their layouts on g, and point normals when
// `normals`: what a pass's meshes hold at least.
uint64_t Subdivide_mesh_bytes(const Geometry* g, uint64_t points, uint64_t faces, uint64_t corners, bool normals);

// A mesh that several passes work on before it replaces the caller's;
// freed on every way out, throws included.
struct SubdivWorkingCopy {
  Geometry g;
  SubdivWorkingCopy() { Geometry_init(&g); }
  ~SubdivWorkingCopy() { Geometry_free(&g); }
  SubdivWorkingCopy(const SubdivWorkingCopy&) = delete;
  SubdivWorkingCopy& operator=(const SubdivWorkingCopy&) = delete;
};

// The corner entry named "uv_seam" follows the sides, as the flags do.
uint64_t Subdivide_seam_hash();

// Smooth point normals of the new mesh into its normal channel; 0 unless
// there is one per point.
[[nodiscard]] int Subdivide_normals(Geometry* out);

}  // namespace brim
