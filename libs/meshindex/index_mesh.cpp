// The mesh record: construction, copies that share the large arrays, the
// optional blocks and the face offsets.
#include "meshindex.h"

namespace brim::small {
// The header declares these four as extern templates, so this is where the members that other
// files link against are emitted.
template class CowVector<int>;
template class CowVector<float>;
template class CowVector<Row2f>;
template class CowVector<Row3f>;
}  // namespace brim::small

namespace meshindex {

IndexMesh<float>::IndexMesh() {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix.
  for (int i = 0; i < 16; ++i) transform[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

IndexMesh<float>::IndexMesh(const IndexMesh& o)
    : face_sizes(o.face_sizes),
      corners(o.corners),
      positions(o.positions),
      aux_ints(o.aux_ints),
      block_flags(o.block_flags),
      face_kind(o.face_kind) {
  for (int i = 0; i < 16; ++i) transform[i] = o.transform[i];
  for (int i = 0; i < 3; ++i) aux_triple[i] = o.aux_triple[i];
  // The block pointers are null here through their in-class initialisers, as copy_blocks_from
  // expects. spare_block is not copied and stays null.
  copy_blocks_from(o);
}

IndexMesh<float>& IndexMesh<float>::operator=(const IndexMesh& o) {
  if (this == &o) return *this;
  for (int i = 0; i < 16; ++i) transform[i] = o.transform[i];
  for (int i = 0; i < 3; ++i) aux_triple[i] = o.aux_triple[i];
  face_sizes = o.face_sizes;
  corners = o.corners;
  positions = o.positions;
  aux_ints = o.aux_ints;
  face_kind = o.face_kind;
  block_flags = o.block_flags;
  // The old blocks must go before the copy: copy_blocks_from overwrites offsets and edges without
  // freeing them, and it skips blocks the source lacks, which would otherwise survive from the old
  // mesh.
  release_blocks();
  copy_blocks_from(o);
  return *this;
}

IndexMesh<float>::~IndexMesh() {
  release_blocks();
  delete spare_block;
  spare_block = nullptr;
}

// Every pointer is nulled after its delete so that the get_ accessors build new blocks during an
// assignment. spare_block is left out because assignment keeps it; block_flags is not touched.
void IndexMesh<float>::release_blocks() {
  delete offsets;
  offsets = nullptr;
  delete edges;
  edges = nullptr;
  delete wireframe;
  wireframe = nullptr;
  delete uvs;
  uvs = nullptr;
  delete normals;
  normals = nullptr;
  delete colors;
  colors = nullptr;
}

void IndexMesh<float>::copy_blocks_from(const IndexMesh& o) {
  if (o.offsets) offsets = new PodVector<int>(*o.offsets);
  if (o.edges) edges = new IMEdgeData(*o.edges);
  if (o.uvs) {
    IMUVData* u = get_uvs();
    u->uv_corners = o.uvs->uv_corners;
    u->uv_face_sizes = o.uvs->uv_face_sizes;
    u->uv_coords = o.uvs->uv_coords;
    u->uv_flag = o.uvs->uv_flag;
  }
  if (o.wireframe) {
    get_wireframe()->wire_pairs = o.wireframe->wire_pairs;
    wireframe->wire_flag = o.wireframe->wire_flag;
  }
  if (o.normals) get_normals()->normals = o.normals->normals;
  if (o.colors) {
    IMColorData<float>* c = get_colors();
    c->colors = o.colors->colors;
    c->color_ids = o.colors->color_ids;
  }
}

PodVector<int>* IndexMesh<float>::get_offset() {
  if (!offsets) {
    offsets = new PodVector<int>();
    // offsets is already set at this point, so the get_offset call inside make_offset_array
    // returns at once and the mutual call ends.
    make_offset_array();
  }
  return offsets;
}

// The table is built only when missing. After a change to the corners it is stale until
// cache_edge_data is called again.
IMEdgeData* IndexMesh<float>::get_edges() {
  if (!edges) {
    edges = new IMEdgeData();
    cache_edge_data();
  }
  return edges;
}

IMUVData* IndexMesh<float>::get_uvs() {
  if (!uvs) {
    uvs = new IMUVData();
    block_flags |= kBlockUVs;
  }
  return uvs;
}

IMCachedNormals<float>* IndexMesh<float>::get_normals() {
  if (!normals) {
    normals = new IMCachedNormals<float>();
    block_flags |= kBlockNormals;
  }
  return normals;
}

IMColorData<float>* IndexMesh<float>::get_colors() {
  if (!colors) {
    colors = new IMColorData<float>();
    block_flags |= kBlockColors;
  }
  return colors;
}

IMWireframe* IndexMesh<float>::get_wireframe() {
  if (!wireframe) {
    wireframe = new IMWireframe();
    block_flags |= kBlockWireframe;
  }
  return wireframe;
}

int IndexMesh<float>::has_uvs() const {
  if (!uvs) return 0;
  // Fewer corners than coordinates also counts as no UVs: 8 coordinates need at least 8 corners.
  return !uvs->uv_coords.empty() && !uvs->uv_corners.empty() && !uvs->uv_face_sizes.empty() &&
         uvs->uv_corners.size() >= uvs->uv_coords.size();
}

int IndexMesh<float>::has_normals() const { return normals != nullptr; }

int IndexMesh<float>::has_colors() const {
  return colors && !colors->colors.empty() && !colors->color_ids.empty();
}

// Running sum of the face sizes: sizes 3, 4, 5 give 0, 3, 7. There is one entry per face and no
// closing total, so a mesh without faces gives an empty array.
void IndexMesh<float>::make_offset_array() {
  PodVector<int>& out = *get_offset();
  const PodVector<int>& sizes = face_sizes.get();
  out.clear();
  out.reserve(sizes.size());
  int running = 0;
  for (uint64_t f = 0; f < sizes.size(); ++f) {
    out.push_back(running);
    running += sizes[f];
  }
}

void IndexMesh<float>::clear_uvs() {
  IMUVData* u = get_uvs();
  u->uv_coords.clear();
  u->uv_corners.clear();
  u->uv_face_sizes.clear();
}

// The block itself remains, so has_normals still returns 1 afterwards.
void IndexMesh<float>::clear_normals() { get_normals()->normals.clear(); }

void IndexMesh<float>::clear_colors() {
  IMColorData<float>* c = get_colors();
  c->colors.clear();
  c->color_ids.clear();
}

}  // namespace meshindex
