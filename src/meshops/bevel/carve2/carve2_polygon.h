// Faces of the carve v2 working mesh as polygons: ear clipping and area.
#pragma once

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"

namespace brim {

// Ear clipping of the polygon `vertices` (n corners, face normal `normal`,
// any length) into `triangles` (3 per triangle, positions in `vertices`,
// room for 3(n - 2)). The triangle count: n - 2, 1 for n = 3, 0 for n < 3
// or on memory.
uint32_t Carve2Mesh_triangulate_face(const Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n, Carve2Vec normal,
                                     uint32_t* triangles);
// Half the length of the polygon's Newell vector; 0 for n = 0.
double Carve2Mesh_polygon_area(const Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n);

// What became of a face offered to Carve2Mesh_replace_by_triangles.
enum class Carve2Replaced : uint8_t {
  kDone,         // deleted, its triangles added with its sheet and state
  kStays,        // the ear clipping left a part, or a diagonal is already an edge
  kNoScratch,    // no memory for the copy of its corners
  kNoTriangles,  // no memory for the ear clipping
  kNoRoom,       // no memory for the triangles or their edges; it stays
};
// Replaces polygon `face` by its ear-clipped triangles (face normal
// `normal`) unless a diagonal is already in `edges`; the diagonals and
// sides of the triangles join `edges`. Each caller says what a face that
// stays means to it.
Carve2Replaced Carve2Mesh_replace_by_triangles(Carve2Mesh* mesh, uint32_t face, Carve2Vec normal, Carve2KeyMap* edges);

}  // namespace brim
