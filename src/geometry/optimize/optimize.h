// Meshes made ready for drawing: indexed triangles over vertices that each
// hold a position and a normal, plus a UV and a colour where the mesh has
// them.
//
// Two paths. A mesh that is already plain triangles with nothing that
// differs between the corners of one point keeps its faces and has its
// triangles and points reordered for the vertex cache and vertex fetch. Any
// other mesh has its points split into as many vertices as their corners
// need (by normal, UV and colour bits), every face triangulated over those
// vertices with the winding of its face, and islands of faces whose stored
// normals point against them re-wound.
//
// The vertex-cache and vertex-fetch reordering comes from the mesh
// optimiser library, reached only through meshopt_seam.cpp. A build without
// that library (BRIM_HAVE_MESHOPT 0) still compiles, and every optimise
// entry point then gives an empty result; MeshOps_optimize_unavailable()
// says why.
//
// Inputs are only read (their cached summaries and topology may be filled
// in). Results are new records owned by the caller.
#pragma once

#include <cstdint>

#include "geometry/frame/meshops_frame.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ results

// An indexed triangle list, one entry per vertex in each channel: positions
// and normals always, UVs and colours when their flag is 1 (else empty).
// Owns all five arrays.
struct OptimizedMesh {
  VectorArray positions;
  VectorArray normals;
  VectorArray uvs;
  VectorArray colors;
  IntArray indices;  // three vertex numbers per triangle
  uint32_t has_uvs;
  uint32_t has_colors;
};

void OptimizedMesh_init(OptimizedMesh* m);
void OptimizedMesh_free(OptimizedMesh* m);

// Mode bits of MeshOps_optimize_general. With kOptimizeReorder the finished
// list is reordered for the vertex cache and vertex fetch exactly as the
// all-triangle path reorders its mesh (vertices no triangle uses are
// dropped). MeshOps_optimize passes 0; an exporter that feeds a renderer
// directly may pass it.
inline constexpr uint32_t kOptimizeReorder = 1;

// ------------------------------------------------------------ entry points

// The render-ready copy of g: the all-triangle path when g has faces, every
// face a triangle, corner count a positive multiple of 3, points, UVs that
// are not per corner (whatever their flag), colours that are off or not per
// corner, no corner flag set, and normals that are not stored per corner;
// the general path (mode 0) otherwise. Never carries named attributes; its
// channels are per point. Empty for null, for corners naming missing
// points, and on any failure.
Geometry MeshOps_optimize(const Geometry* g);

// The choice MeshOps_optimize makes: true for the all-triangle path.
bool MeshOps_optimize_all_triangle_path(const Geometry* g);

// All-triangle path: a copy of g's points, faces, flags and flagged
// channels (no attributes), with smooth point normals replacing normals
// that are missing or not per point, triangles reordered for the vertex
// cache and points renumbered in order of first use (unused points
// dropped), every per-point channel following. If the renumbering table
// cannot be had the mesh stays cache-ordered with all its points. Empty
// for null, bad corner indices or a failed copy.
Geometry MeshOps_optimize_triangles(const Geometry* g);

// General path: points split by their corners' (normal, UV, colour) bits,
// every face of 3+ corners triangulated over the split vertices. Normals:
// stored per-corner ones as they are; flat meshes get face normals,
// meshes with some hard corners get normals split at those corners
// (through the edge topology when BRIM_CORNER_NORMALS_ADJACENCY is set,
// checked on each call), smooth ones point normals. UVs count when the
// channel is non-empty (and flagged, once points are split), colours when
// flagged. A mesh with none of these differences keeps its points as the
// vertices, unused ones included. Empty record for null or failure.
OptimizedMesh MeshOps_optimize_general(const Geometry* g, uint32_t mode);

// Null when the optimiser library is built in; otherwise a sentence
// saying it is not.
const char* MeshOps_optimize_unavailable();

// ------------------------------------------------------------ split stage

// What the split stage reads: corner points, positions, point normals PN
// and corner normals CN (either may be absent), and the UV and colour
// channels with their layout. Normals are taken from CN when it is given,
// else from PN.
struct DedupSources {
  const VectorArray* point_normals;   // one per point, or null
  const VectorArray* corner_normals;  // one per corner, or null
  const VectorArray* uvs;             // null when UVs do not count
  int uvs_per_corner;
  const VectorArray* colors;          // null when colours do not count
  int colors_per_corner;
};

// Which engine numbered the vertices (tests pin one down).
enum class DedupEngine : uint32_t { kAuto = 0, kSerial = 1, kParallel = 2, kFast = 3 };

// Turns g's corners into vertices (two corners of one point share a vertex
// exactly when their normal, UV and colour are bit-identical, so +0 and -0
// differ) and triangulates every face of 3+ corners over them, n - 2
// triangles per face in face order, each wound along its face's Newell
// normal. Faces with an inverted normal island are then re-wound, except
// after the fast engine. `lists` may hand over g's point-to-corner lists.
// kAuto picks the engine by size; a forced engine that does not apply
// falls through to the next (fast, parallel, serial). Vertices are
// numbered by first use (serial, fast) or point by point (parallel).
// Every corner must name a point. 0 with *out freed on failure.
[[nodiscard]] int MeshOps_dedup_corners(const Geometry* g, const DedupSources& sources, const VertexCorners* lists,
                                        DedupEngine engine, OptimizedMesh* out, DedupEngine* used = nullptr);

// The local triangles of one face for the split stage: faces under 5
// corners and faces without a reflex corner (against the face normal n)
// get none, which means the caller fans them; others go through the float
// triangulator. Returns how many triangles are in *tris (n - 2 or 0);
// `buffer` holds 3 x 62 entries and *tris points into it or into a heap
// block the caller frees with Heap_free when it differs from buffer.
uint32_t MeshOps_face_triangles(const Geometry* g, uint32_t start, uint32_t n, Vec3 normal, uint32_t* buffer,
                                uint32_t** tris);

// Re-winds islands of faces whose normals (CN per corner when per_corner,
// else per point) point against their Newell normal: such faces joined
// through edges walked in opposite directions form an island, and an
// island none of whose faces borders a face that agrees with its normals
// has the last two entries of each of its triangles swapped. `triangles`
// holds g's faces of 3+ corners in face order, n - 2 triangles each. Never
// fails: without memory the triangles stay as they are.
void MeshOps_flip_inverted_islands(const Geometry* g, const VectorArray* normals, int per_corner, IntArray* triangles);

// ------------------------------------------------------------ library seam

// Reorders a triangle list (index_count entries naming vertex_count
// vertices) for the post-transform vertex cache, in place.
void Meshopt_optimize_vertex_cache(uint32_t* indices, uint64_t index_count, uint64_t vertex_count);
// Numbers the vertices in order of first use by the list; unused ones get
// ~0u. Returns how many were numbered.
uint64_t Meshopt_fetch_remap(uint32_t* remap, const uint32_t* indices, uint64_t index_count, uint64_t vertex_count);
// indices[i] = remap[indices[i]].
void Meshopt_remap_indices(uint32_t* indices, uint64_t index_count, const uint32_t* remap);
// dst[remap[i]] = src[i] for every numbered vertex i < count.
void Meshopt_remap_floats(float* dst, const float* src, uint64_t count, const uint32_t* remap);

// Decoders of the library's compressed vertex and index streams, 0 on
// success; -1 when this build has no library. The vertex buffer decodes
// `count` elements of `size` bytes, the index buffer `count` triangle
// corners (a multiple of 3) and the index sequence `count` indices, each of
// `index_size` bytes (2 or 4).
int Meshopt_decode_vertex_buffer(void* dst, uint64_t count, uint64_t size, const uint8_t* src, uint64_t src_size);
int Meshopt_decode_index_buffer(void* dst, uint64_t count, uint64_t index_size, const uint8_t* src,
                                uint64_t src_size);
int Meshopt_decode_index_sequence(void* dst, uint64_t count, uint64_t index_size, const uint8_t* src,
                                  uint64_t src_size);
// In-place filters over `count` elements of `stride` bytes (octahedral 4 or
// 8, quaternion 8, exponential a multiple of 4); no-ops without the library.
void Meshopt_decode_filter_oct(void* data, uint64_t count, uint64_t stride);
void Meshopt_decode_filter_quat(void* data, uint64_t count, uint64_t stride);
void Meshopt_decode_filter_exp(void* data, uint64_t count, uint64_t stride);

}  // namespace brim
