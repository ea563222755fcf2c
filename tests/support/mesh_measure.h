// Measures of triangle meshes taken with a peer geometry library (Linux
// only: the cross build has no copy of it), for tests of operations that
// rebuild a surface: Hausdorff distance, closedness, self-intersection,
// orientation, volume, and that library's own quadric-error decimation as a
// reference result. Angles are computed here directly.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"

namespace brim::test {

// Points as x, y, z doubles and three point indices per triangle.
struct MeasureMesh {
  std::vector<double> points;
  std::vector<uint32_t> triangles;
};

// The faces of g, each polygon split as a fan from its first corner.
MeasureMesh MeasureMesh_of(const Geometry* g);

// Smallest interior angle over all triangles, in degrees (0 for none).
double Measure_min_angle_degrees(const MeasureMesh& m);

#if BRIM_TEST_CGAL
// The faces of g triangulated by the peer library, each in its own plane: a
// polygon whose corners include points on a straight side (a face split by
// inserted points) gives no zero-area triangles, which a fan would make and
// the self-intersection test would then report. Empty when a face cannot
// be added (a non-manifold edge or vertex).
MeasureMesh MeasureMesh_of_polygons(const Geometry* g);
// Symmetric Hausdorff distance within error_bound of the true value.
double Measure_hausdorff(const MeasureMesh& a, const MeasureMesh& b, double error_bound);
// Every edge has two faces (no border).
bool Measure_is_closed(const MeasureMesh& m);
bool Measure_self_intersects(const MeasureMesh& m);
// For a closed mesh: whether its faces point outward.
bool Measure_is_outward(const MeasureMesh& m);
double Measure_volume(const MeasureMesh& m);
// The peer's edge collapse with its plane-quadric policies, stopped at the
// ratio of remaining to initial edges.
MeasureMesh Measure_quadric_collapse(const MeasureMesh& m, double ratio);
#endif

}  // namespace brim::test
