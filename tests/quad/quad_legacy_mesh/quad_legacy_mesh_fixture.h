// Meshes for the field-aligned remesher's tables, as Eigen matrices.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "quad/quad_legacy_mesh/quad_legacy_mesh.h"
#include "support/shapes.h"

namespace brim::test {

// F holds one face per column as vertex indices, V one point per column as x, y, z. The builders
// here fill three rows of F; a quad mesh uses four.
struct QuadTestMesh {
  QuadFieldMatrixu F;
  QuadFieldMatrixf V;
};

inline QuadTestMesh QuadTestMesh_from(const TriMesh& m) {
  QuadTestMesh r;
  r.V.resize(3, static_cast<Eigen::Index>(m.points.size()));
  for (size_t i = 0; i < m.points.size(); ++i) r.V.col(i) << m.points[i].x, m.points[i].y, m.points[i].z;
  r.F.resize(3, m.triangles());
  for (uint32_t t = 0; t < m.triangles(); ++t) r.F.col(t) << m.corners[3 * t], m.corners[3 * t + 1], m.corners[3 * t + 2];
  return r;
}

// Both lists are flat and their lengths must be multiples of three, as the column count is the
// length divided by three. An empty tri gives a mesh without faces.
inline QuadTestMesh QuadTestMesh_make(const std::vector<float>& xyz, const std::vector<uint32_t>& tri) {
  QuadTestMesh r;
  r.V.resize(3, static_cast<Eigen::Index>(xyz.size() / 3));
  for (size_t i = 0; i < xyz.size(); ++i) r.V(i % 3, i / 3) = xyz[i];
  r.F.resize(3, static_cast<Eigen::Index>(tri.size() / 3));
  for (size_t i = 0; i < tri.size(); ++i) r.F(i % 3, i / 3) = tri[i];
  return r;
}

// A torus of nu x nv quads, each cut along one diagonal, wound outward.
inline QuadTestMesh QuadTestMesh_torus(uint32_t nu, uint32_t nv, float R = 1.0f, float r = 0.4f) {
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
  for (uint32_t i = 0; i < nu; ++i) {
    for (uint32_t j = 0; j < nv; ++j) {
      // Angles are computed in double and narrowed to float only when stored.
      const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
      xyz.push_back(static_cast<float>((R + r * std::cos(v)) * std::cos(u)));
      xyz.push_back(static_cast<float>((R + r * std::cos(v)) * std::sin(u)));
      xyz.push_back(static_cast<float>(r * std::sin(v)));
    }
  }
  // Must match the push order above, where point (i, j) has index i * nv + j. The modulo joins the
  // last ring to the first both ways, so the torus has no boundary: with 12 x 7, id(12, 3) is 3.
  auto id = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + (j % nv); };
  for (uint32_t i = 0; i < nu; ++i) {
    for (uint32_t j = 0; j < nv; ++j) {
      const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      tri.insert(tri.end(), {a, b, c, a, c, d});
    }
  }
  return QuadTestMesh_make(xyz, tri);
}

// The unit cube with an n x n grid on each side, welded, wound outward.
inline QuadTestMesh QuadTestMesh_cube_grid(uint32_t n) {
  // Keyed by integer grid coordinates, so points on shared cube edges and corners merge exactly,
  // without a float tolerance.
  std::map<std::tuple<int, int, int>, uint32_t> ids;
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
  auto point = [&](int x, int y, int z) {
    // The size is read before the insertion, so a new point gets the next free index, matching its
    // place in xyz. A known point keeps its old index.
    auto [it, fresh] = ids.emplace(std::make_tuple(x, y, z), static_cast<uint32_t>(ids.size()));
    if (fresh) xyz.insert(xyz.end(), {float(x) / n, float(y) / n, float(z) / n});
    return it->second;
  };
  const int N = static_cast<int>(n);
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
          auto at = [&](int a, int b) {
            int c[3];
            c[axis] = side * N;
            // The cyclic axis order makes the quad's winding face +axis.
            c[(axis + 1) % 3] = a;
            c[(axis + 2) % 3] = b;
            return point(c[0], c[1], c[2]);
          };
          uint32_t q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
          // On the low side outward is -axis, so swapping two opposite corners reverses the
          // winding.
          if (side == 0) std::swap(q[1], q[3]);
          tri.insert(tri.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        }
      }
    }
  }
  return QuadTestMesh_make(xyz, tri);
}

// first_edge and the two flags have one entry per vertex, opposite one per directed edge, numbered
// by face and then corner. kQuadFieldInvalid marks a missing edge.
struct QuadTestTables {
  QuadFieldVectoru first_edge, opposite;
  QuadFieldVectorb is_boundary, is_non_manifold;
};
// Throws std::runtime_error if a face refers to a vertex beyond V.
inline QuadTestTables QuadTestTables_build(const QuadTestMesh& m) {
  QuadTestTables t;
  QuadField_build_dedge(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold);
  return t;
}

}  // namespace brim::test
