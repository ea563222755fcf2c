// A triangle mesh held the way the _noisepoints module holds one: three
// coordinate arrays, one normal per corner, and the Eytzinger area tables,
// plus the records the sampler takes.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "area_table.h"
#include "noisepoints.h"
#include "support/shapes.h"

namespace noisepoints::test {

// Owns the storage that record() points into, so it must outlive the record and not be resized
// while one is in use. After a change to positions or indices call prepare() again; weights and
// normals can change without it, as prepare() reads neither.
struct SamplerMesh {
  std::vector<float> x, y, z;
  std::vector<float> nx, ny, nz;
  IntVector indices;
  FloatVector weights;
  AreaTableVector area_table;
  IntVector slot_triangle;
  float total_area = 0.0f;
  float lo[3], hi[3];

  uint32_t triangles() const { return static_cast<uint32_t>(indices.size() / 3); }

  // Positions and indices taken; normals per corner from the mesh's point
  // normals, or the face normal when it carries none.
  static SamplerMesh from(const brim::test::TriMesh& m) {
    SamplerMesh s;
    for (const auto& p : m.points) {
      s.x.push_back(p.x);
      s.y.push_back(p.y);
      s.z.push_back(p.z);
    }
    for (const uint32_t c : m.corners) s.indices.push_back(static_cast<int32_t>(c));
    for (uint32_t t = 0; t < m.triangles(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t c = m.corners[3 * t + k];
        // Used as it stands when the mesh has neither point normals nor exactly one normal per
        // corner.
        brim::Vec3 n{0.0f, 0.0f, 1.0f};
        // Point normals are looked up by vertex and repeated for each corner that uses them,
        // giving the 3t + k layout the sampler reads.
        if (m.vertex_normals) n = m.normals[c];
        else if (m.normals.size() == m.corners.size()) n = m.normals[3 * t + k];
        s.nx.push_back(n.x);
        s.ny.push_back(n.y);
        s.nz.push_back(n.z);
      }
    }
    // Comes last, because areas and bounds are computed from the copied positions and indices.
    s.prepare();
    return s;
  }

  void prepare() {
    // Areas come first, since the table is built from their running sums, and total_area is the
    // last of those sums.
    const int64_t T = static_cast<int64_t>(indices.size() / 3);
    std::vector<float> areas(static_cast<size_t>(T));
    triangle_areas(x.data(), y.data(), z.data(), indices.data(), T, areas.data());
    total_area = build_area_table(areas.data(), T, area_table, slot_triangle);
    for (int a = 0; a < 3; ++a) {
      const std::vector<float>& c = a == 0 ? x : (a == 1 ? y : z);
      // Starts inverted at the largest finite floats, so the first vertex sets both ends; with no
      // vertices lo stays above hi.
      lo[a] = 3.4028235e38f;
      hi[a] = -3.4028235e38f;
      for (const float v : c) {
        lo[a] = std::fmin(lo[a], v);
        hi[a] = std::fmax(hi[a], v);
      }
    }
  }

  TriangleData record() const {
    TriangleData d{};
    d.x = x.data();
    d.y = y.data();
    d.z = z.data();
    d.nx = nx.data();
    d.ny = ny.data();
    d.nz = nz.data();
    d.vertex_count = static_cast<int64_t>(x.size());
    // Never null: an empty vector is what selects the plain path, so a test turns weighting on by
    // filling weights.
    d.weights = &weights;
    d.indices = &indices;
    for (int a = 0; a < 3; ++a) {
      d.bounds_min[a] = lo[a];
      d.bounds_max[a] = hi[a];
    }
    d.triangle_count = static_cast<int32_t>(triangles());
    d.total_area = total_area;
    d.area_table = &area_table;
    d.slot_triangle = &slot_triangle;
    return d;
  }
};

// max_radius and threshold matter just for weighted meshes. use_gpu and return_radius start false,
// so a test that wants radii on the plain path sets return_radius itself.
inline QueryData query(float radius, uint64_t limit = 1000000, int32_t max_trials = 1, int32_t seed = 0) {
  QueryData q{};
  q.limit = limit;
  q.radius = radius;
  q.max_radius = 1.0f;
  q.threshold = 1e-6f;
  q.max_trials = max_trials;
  q.seed = seed;
  return q;
}

// The flat square [0, size]^2 at z = 0 in n x n cells.
inline SamplerMesh flat_square(uint32_t n, float size = 1.0f) {
  // The cell side is size / n, so n = 20 at size 1 gives cells of 0.05.
  return SamplerMesh::from(brim::test::TriMesh_grid(n, n, size / static_cast<float>(n)));
}

// Squared distance: compare it with r * r, not r.
inline float dist2(const Vec3f& a, const Vec3f& b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Compares bits, not values: 0.0 and -0.0 differ, while identical not-a-number patterns match.
// Order counts too, so the same points in another sequence are unequal.
inline bool same_samples(const FinalSamples& a, const FinalSamples& b) {
  if (a.positions.size() != b.positions.size() || a.radii.size() != b.radii.size()) return false;
  for (uint64_t i = 0; i < a.positions.size(); ++i)
    for (int c = 0; c < 3; ++c)
      if (std::memcmp(&a.positions[i][c], &b.positions[i][c], 4) || std::memcmp(&a.normals[i][c], &b.normals[i][c], 4))
        return false;
  // A loop of its own, because radii may be empty while positions are not.
  for (uint64_t i = 0; i < a.radii.size(); ++i)
    if (std::memcmp(&a.radii[i], &b.radii[i], 4)) return false;
  return true;
}

}  // namespace noisepoints::test
