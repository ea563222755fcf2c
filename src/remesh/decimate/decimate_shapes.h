// Shapes: smooth groups fitted to primitives and the closed round shape.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Up to 128 triangles spread evenly over a group, their vertices' centroid
// and the largest distance of one from it.
struct PrimitiveSample {
  double centroid[3];
  double scale;
  uint32_t count;
  uint32_t triangles[128];
};

// Smooth groups fitted to primitives: triangle_primitive, vertex_primitive,
// quality floors, cone apex locks, border flags. 0 when memory runs out.
int Decimate_detect_primitives(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count, const double* normals);
// Fits one group (triangle slots) and records an accepted primitive; 1 also
// when nothing fits, 0 when memory runs out.
int Decimate_fit_primitive(DecimateState* s, const uint32_t* list, uint32_t count, const double* normals);
void Decimate_assign_vertex_primitives(DecimateState* s);
// Each 1 with out filled when the group lies on that surface, 0 otherwise.
int Primitive_sample_group(const DecimateState* s, const uint32_t* list, uint32_t count, PrimitiveSample* out);
int Primitive_fit_sphere_or_cylinder(const DecimateState* s, const uint32_t* list, uint32_t count,
                                     const double* normals, DecimatePrimitive* out);
int Primitive_fit_cone(const DecimateState* s, const uint32_t* list, uint32_t count, const double* normals,
                       DecimatePrimitive* out);
int Primitive_fit_ellipsoid(const DecimateState* s, const uint32_t* list, uint32_t count, const double* normals,
                            DecimatePrimitive* out);
// Unit eigenvector of the smallest eigenvalue of a symmetric 3 x 3 matrix.
void Sym3_min_eigenvector(const double* m, double* out);
// Gauss-Jordan on augmented rows of 5 (up to 4 unknowns) or 10 (up to 9)
// doubles; the solution replaces the right-hand column. 0 on a pivot below
// 1e-10 or 1e-9.
int LinearSolve_small(double* augmented, int n);
int LinearSolve_large(double* augmented, int n);

// Sets closed_shape when the whole mesh is one closed sphere or ellipsoid.
void Decimate_detect_closed_shape(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count);
// The geodesic polyhedron of base (4, 8 or 20 faces) at a frequency: 1 with
// result replaced, 0 when unusable, -1 when too coarse for the tolerance.
int RoundShape_build_geodesic(DecimateState* s, Geometry* result, uint32_t base_faces, uint32_t frequency);

double Triangle_quality_on_primitive(const DecimatePrimitive* p, const double* p0, const double* p1, const double* p2);
// 1 when result now holds a geodesic polyhedron on the closed round shape.
int Decimate_replace_round_shape(DecimateState* s, Geometry* result);

}  // namespace brim
