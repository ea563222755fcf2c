// Small meshes built in code, shared by the geometry tests.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"

namespace brim::test {

using FaceList = std::vector<std::vector<uint32_t>>;

// An initialised Geometry freed on scope exit.
struct Mesh {
  Geometry g;
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  Geometry* operator->() { return &g; }
  Geometry* get() { return &g; }
};

// Replaces g's contents (g must be initialised) with these points and faces;
// point indices are stored as given, out-of-range ones included.
void Mesh_set(Geometry* g, const std::vector<Vec3>& points, const FaceList& faces);

// Unit cube [0, 1]^3: 8 points, 6 quads, 12 edges.
void Mesh_unit_cube(Geometry* g);
// Triangles (0, 1, 2) and (2, 1, 3) sharing the edge 1-2: 4 points, 5 edges.
void Mesh_two_triangles(Geometry* g);
// Grid of nx x ny cells on z = 0, (nx + 1) x (ny + 1) points, row by row;
// quads, or two triangles per cell.
void Mesh_grid(Geometry* g, uint32_t nx, uint32_t ny, bool triangles);

// The faces of a mesh, read back.
FaceList Mesh_faces(const Geometry* g);

// Closed sphere of the given radius about the origin: `rings` latitude bands
// (>= 2) and `segments` longitudes (>= 3); one point per pole with triangle
// fans, quads between; faces wound outward.
void Mesh_uv_sphere(Geometry* g, uint32_t rings, uint32_t segments, float radius);

}  // namespace brim::test
