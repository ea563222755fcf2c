// meshindex: an indexed polygon mesh with copy-on-write arrays, and the
// tables derived from it (edges, borders, adjacency, triangles, the split
// along UV seams, smooth normals, the wireframe).
//
// The outside caller reads and fills the arrays and blocks through the
// class layout, so the order and size of every field below is part of the
// interface; the static_asserts at the end pin them. Nothing validates
// sizes or indices: a mesh whose corners do not add up to its face sizes,
// or whose indices leave the arrays, is the caller's fault.
//
// Orders of the listed results (all our own, fixed here):
//  - edges (cache_edge_data) and border edges (border_edges): in order of
//    first appearance along the corner walk, which visits faces in order and,
//    within a face of n corners, the edges from corner n-1 to corner 0, then
//    0 to 1, ..., n-2 to n-1;
//  - faces around a face (face_face_table): ascending;
//  - faces around a vertex (make_vf_table): ascending, a face repeated once
//    per corner it has on the vertex;
//  - vertices around a vertex (make_vv_table, make_vv_table_uv): ascending.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vectors.h"

#if defined(MESHINDEX_BUILDING)
#define MESHINDEX_API __attribute__((visibility("default")))
#else
#define MESHINDEX_API
#endif

// The caller links these instances, member interface and all; declared
// before any use so the exported instantiation is the one everybody binds.
namespace brim::small {
extern template class MESHINDEX_API CowVector<int>;
extern template class MESHINDEX_API CowVector<float>;
extern template class MESHINDEX_API CowVector<Row2f>;
extern template class MESHINDEX_API CowVector<Row3f>;
}  // namespace brim::small

namespace meshindex {

using brim::small::CowVector;
using brim::small::PodVector;
using brim::small::Row2f;
using brim::small::Row3f;

struct IMUVData {
  CowVector<int> uv_corners;     // UV index of every corner
  CowVector<int> uv_face_sizes;  // corner count of every UV face
  CowVector<Row2f> uv_coords;
  uint8_t uv_flag = 0;           // carried, not read
};

template <class T>
struct IMCachedNormals;
template <>
struct IMCachedNormals<float> {
  CowVector<Row3f> normals;  // one per vertex once computed
};

template <class T>
struct IMColorData;
template <>
struct IMColorData<float> {
  PodVector<Row3f> colors;  // one per vertex
  PodVector<int> color_ids;  // one per vertex
};

struct IMEdgeData {
  PodVector<int> edge_pairs;  // smaller vertex, larger vertex, per edge
};

struct IMWireframe {
  PodVector<int> wire_pairs;  // two vertex indices per face edge
  uint8_t wire_flag = 0;      // carried, not read
};

// Carried for the caller; freed with the mesh, never created or copied.
struct IMSpareBlock {
  PodVector<int> values;
};

// counts: run length per element; items: the runs in element order;
// offsets: start of each run in items.
struct IMFaceFaceAdjacency {
  PodVector<int> counts, items, offsets;
};
struct IMVertFaceAdjacency {
  PodVector<int> counts, items, offsets;
};
struct IMVertVertAdjacency {
  PodVector<int> counts, items, offsets;
};

// A border edge as its one face walks it.
struct edge_extra_data {
  int32_t from_vertex;
  int32_t to_vertex;
  int32_t face;
};

// block_flags bits: which optional blocks were ever created on this mesh.
inline constexpr uint32_t kBlockUVs = 1;
inline constexpr uint32_t kBlockNormals = 2;
inline constexpr uint32_t kBlockColors = 4;
inline constexpr uint32_t kBlockWireframe = 8;

// face_kind values: the caller's declaration, checked by nothing.
inline constexpr uint8_t kFacesGeneral = 0;
inline constexpr uint8_t kFacesTriangles = 3;
inline constexpr uint8_t kFacesQuads = 4;

template <class T>
class IndexMesh;

template <>
class MESHINDEX_API IndexMesh<float> {
 public:
  // One value per UV coordinate: the vertex's position and colour there.
  struct SplitData {
    PodVector<Row3f> positions;
    PodVector<Row3f> color_values;  // empty without colours
    PodVector<int> color_ids;       // empty without colours
  };

  float transform[16];  // identity at first; carried, not read
  CowVector<int> face_sizes;
  CowVector<int> corners;
  CowVector<Row3f> positions;
  PodVector<int> aux_ints;  // carried
  PodVector<int>* offsets = nullptr;  // first corner of every face; a cache
  IMEdgeData* edges = nullptr;        // a cache
  IMWireframe* wireframe = nullptr;   // a cache
  IMUVData* uvs = nullptr;
  IMSpareBlock* spare_block = nullptr;
  IMCachedNormals<float>* normals = nullptr;  // a cache
  IMColorData<float>* colors = nullptr;
  uint32_t block_flags = 0;
  uint8_t face_kind = kFacesGeneral;
  uint32_t aux_triple[3] = {0, 0, 0};  // carried

  IndexMesh();
  // Shares the three main arrays and the UV and normals vectors; copies
  // every other block the source has.
  IndexMesh(const IndexMesh& o);
  // Afterwards the target holds exactly the source's blocks; spare_block
  // stays as it was.
  IndexMesh& operator=(const IndexMesh& o);
  ~IndexMesh();

  // The writable accessors create a missing block (offsets and edges
  // filled at once); the read-only ones return the stored pointer.
  PodVector<int>* get_offset();
  const PodVector<int>* get_offset() const { return offsets; }
  IMEdgeData* get_edges();
  const IMEdgeData* get_edges() const { return edges; }
  IMUVData* get_uvs();
  const IMUVData* get_uvs() const { return uvs; }
  IMCachedNormals<float>* get_normals();
  const IMCachedNormals<float>* get_normals() const { return normals; }
  IMColorData<float>* get_colors();
  const IMColorData<float>* get_colors() const { return colors; }
  IMWireframe* get_wireframe();
  const IMWireframe* get_wireframe() const { return wireframe; }

  int has_uvs() const;
  int has_normals() const;  // the block exists, whatever it holds
  int has_colors() const;
  int is_trimesh() const { return face_kind == kFacesTriangles; }
  int is_quadmesh() const { return face_kind == kFacesQuads; }
  int is_polymesh() const { return face_kind == kFacesGeneral; }
  void set_trimesh(bool on) { face_kind = on ? kFacesTriangles : kFacesGeneral; }
  void set_quadmesh(bool on) { face_kind = on ? kFacesQuads : kFacesGeneral; }
  void set_polymesh(bool on) {
    if (on) face_kind = kFacesGeneral;
  }

  void make_offset_array();
  // Each creates its block when missing, then empties it in place.
  void clear_uvs();
  void clear_normals();
  void clear_colors();

  // Every unique edge once, as (smaller, larger) vertex pairs.
  void cache_edge_data();
  IMVertFaceAdjacency make_vf_table() const;
  // Faces sharing at least one vertex with each face.
  IMFaceFaceAdjacency face_face_table() const;
  // Vertices joined to each vertex by a face edge. OpenMP inside.
  IMVertVertAdjacency make_vv_table() const;
  // The same over the UV topology; empty without a UV block.
  IMVertVertAdjacency make_vv_table_uv() const;

  // Three corner values per triangle: quads as (0,1,2)(2,3,0), larger
  // faces as fans from their first corner, faces under three corners none.
  PodVector<int> triangulate() const;
  // Appends the UV topology's triangles and one face size per triangle (3),
  // or a single 0 for a face of two corners or fewer. A mesh declared as
  // quads takes every UV face as four corners (OpenMP inside).
  void triangulate_uvs(PodVector<int>& triangles, PodVector<int>& tri_face_sizes) const;
  SplitData split_by_uvs() const;
  // Unweighted mean of the faces' first-three-corner normals per vertex.
  void set_smooth_normals();
  // Every face edge as a pair, in face order, closing edge last.
  void generate_wireframe();

 private:
  void release_blocks();
  void copy_blocks_from(const IndexMesh& o);
};

// Edges used by exactly one face, oriented as that face walks them.
template <class T>
PodVector<edge_extra_data> border_edges(const IndexMesh<T>& mesh);
template <>
MESHINDEX_API PodVector<edge_extra_data> border_edges<float>(const IndexMesh<float>& mesh);

// mask gets one byte per vertex: 1 on a border edge, else 0.
template <class T>
void border_verts(const IndexMesh<T>& mesh, PodVector<char>& mask);
template <>
MESHINDEX_API void border_verts<float>(const IndexMesh<float>& mesh, PodVector<char>& mask);

// The layout the outside caller compiles against.
static_assert(sizeof(CowVector<int>) == 8 && sizeof(PodVector<int>) == 24);
static_assert(sizeof(Row3f) == 12 && sizeof(Row2f) == 8);
static_assert(sizeof(CowVector<int>::Data) == 32 && offsetof(CowVector<int>::Data, count) == 24);
static_assert(offsetof(IndexMesh<float>, transform) == 0);
static_assert(offsetof(IndexMesh<float>, face_sizes) == 64);
static_assert(offsetof(IndexMesh<float>, corners) == 72);
static_assert(offsetof(IndexMesh<float>, positions) == 80);
static_assert(offsetof(IndexMesh<float>, aux_ints) == 88);
static_assert(offsetof(IndexMesh<float>, offsets) == 112);
static_assert(offsetof(IndexMesh<float>, edges) == 120);
static_assert(offsetof(IndexMesh<float>, wireframe) == 128);
static_assert(offsetof(IndexMesh<float>, uvs) == 136);
static_assert(offsetof(IndexMesh<float>, spare_block) == 144);
static_assert(offsetof(IndexMesh<float>, normals) == 152);
static_assert(offsetof(IndexMesh<float>, colors) == 160);
static_assert(offsetof(IndexMesh<float>, block_flags) == 168);
static_assert(offsetof(IndexMesh<float>, face_kind) == 172);
static_assert(offsetof(IndexMesh<float>, aux_triple) == 176);
static_assert(sizeof(IndexMesh<float>) == 192);
static_assert(offsetof(IMUVData, uv_corners) == 0 && offsetof(IMUVData, uv_face_sizes) == 8 &&
              offsetof(IMUVData, uv_coords) == 16 && offsetof(IMUVData, uv_flag) == 24 && sizeof(IMUVData) == 32);
static_assert(sizeof(IMCachedNormals<float>) == 8);
static_assert(offsetof(IMColorData<float>, color_ids) == 24 && sizeof(IMColorData<float>) == 48);
static_assert(sizeof(IMEdgeData) == 24);
static_assert(offsetof(IMWireframe, wire_flag) == 24 && sizeof(IMWireframe) == 32);
static_assert(offsetof(IMVertVertAdjacency, items) == 24 && offsetof(IMVertVertAdjacency, offsets) == 48);
static_assert(sizeof(edge_extra_data) == 12 && offsetof(edge_extra_data, face) == 8);
static_assert(offsetof(IndexMesh<float>::SplitData, color_values) == 24 &&
              offsetof(IndexMesh<float>::SplitData, color_ids) == 48);

}  // namespace meshindex
