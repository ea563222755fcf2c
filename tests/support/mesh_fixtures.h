// Geometry records built in code, shared by the suites that work on the
// engine's mesh record.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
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
// PolyMesh_height_grid set into g.
void Mesh_height_grid(Geometry* g, uint32_t nx, uint32_t ny, float x0, float x1, float y0, float y1,
                      const std::function<float(float, float)>& h);

// The faces of a mesh, read back.
FaceList Mesh_faces(const Geometry* g);

// PolyMesh_uv_sphere with fans at the poles and quads between.
void Mesh_uv_sphere(Geometry* g, uint32_t rings, uint32_t segments, float radius);

// Moller-Trumbore in double: the ray o + t d against face f of g, read as
// a triangle. False when the ray runs parallel to its plane; otherwise the
// barycentric u, v and the ray parameter t, for the caller to accept.
inline bool Fixture_ray_face(const Geometry* g, uint64_t f, Vec3 o, Vec3 d, double* u, double* v, double* t) {
  const int32_t* c = g->corner_points.data + g->face_offsets.data[f];
  double p[3][3];
  for (int k = 0; k < 3; ++k) {
    const Vec3 q = VectorArray_get(&g->positions, static_cast<uint64_t>(c[k]));
    p[k][0] = q.x, p[k][1] = q.y, p[k][2] = q.z;
  }
  const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  const double dd[3] = {d.x, d.y, d.z};
  const double h[3] = {dd[1] * e2[2] - dd[2] * e2[1], dd[2] * e2[0] - dd[0] * e2[2], dd[0] * e2[1] - dd[1] * e2[0]};
  const double a = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
  if (std::fabs(a) < 1e-15) return false;
  const double s[3] = {o.x - p[0][0], o.y - p[0][1], o.z - p[0][2]};
  const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  *u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / a;
  *v = (dd[0] * q[0] + dd[1] * q[1] + dd[2] * q[2]) / a;
  *t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / a;
  return true;
}

}  // namespace brim::test
