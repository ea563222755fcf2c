// Geometry records built in code, shared by the suites that work on the
// engine's mesh record.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"
#include "support/shapes.h"

namespace brim::test {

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
void Mesh_set(Geometry* g, const PolyMesh& m);
// Triangles only; the mesh's normals are not carried over.
void Mesh_set(Geometry* g, const TriMesh& m);

// Unit cube [0, 1]^3 (PolyMesh_cube): 8 points, 6 quads, 12 edges.
void Mesh_unit_cube(Geometry* g);
// Triangles (0, 1, 2) and (2, 1, 3) sharing the edge 1-2: 4 points, 5 edges.
void Mesh_two_triangles(Geometry* g);
// Grid of nx x ny unit cells on z = 0 (PolyMesh_grid): quads, or each quad
// split in two triangles.
void Mesh_grid(Geometry* g, uint32_t nx, uint32_t ny, bool triangles);

// The faces of a mesh, read back.
FaceList Mesh_faces(const Geometry* g);

// PolyMesh_uv_sphere with fans at the poles and quads between.
void Mesh_uv_sphere(Geometry* g, uint32_t rings, uint32_t segments, float radius);

}  // namespace brim::test
