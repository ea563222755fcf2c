// Curve sets with point ids and mesh checks for the tube tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "curves/tubes/tubes.h"
#include "geometry/curves/curves.h"

namespace brim::test {

// Builds curve sets with chosen point ids, sweeps them into tube meshes and measures the results.
// Test data starts as a list of TubeCurve, which OwnedSet turns into a library set; OwnedMesh then
// sweeps such a set and gives access to its faces and points. The free checks work on an OwnedMesh
// alone, testing that its surface is closed and what volume it encloses. Both owners free their
// data on destruction and cannot be copied.
inline Vec3 P(float x, float y = 0, float z = 0) { return Vec3{x, y, z}; }

struct TubeCurve {
  std::vector<Vec3> points;
  // Members are filled by position in the tests: points, closed flag, ids.
  int closed = 0;
  std::vector<uint32_t> ids;  // empty: the set gets no ids at all
};

// A set of the curves; ids when every curve gives them (next id = max + 1).
inline void BuildTubeCurves(Curves* c, const std::vector<TubeCurve>& curves) {
  // The set is initialised here, so pass one that owns nothing yet.
  Curves_init(c);
  bool ids = !curves.empty();
  uint32_t next = 0;
  for (const TubeCurve& t : curves) {
    VectorArray p;
    VectorArray_init(&p);
    for (const Vec3& v : t.points) VectorArray_push(&p, v);
    Curves_add_curve(c, &p, t.closed);
    VectorArray_free(&p);
    // One curve with a differing id count turns ids off for the whole set. A curve with no points
    // and no ids still counts as a match.
    ids &= t.ids.size() == t.points.size();
    // With ids {0, 1, 2} and {2, 3} this ends at 4, so every id given lies below next_point_id.
    for (uint32_t id : t.ids) next = id + 1 > next ? id + 1 : next;
  }
  if (!ids) return;
  // Ids are appended in the order the points were added, which keeps entry i belonging to point i.
  for (const TubeCurve& t : curves)
    for (uint32_t id : t.ids) IntArray_push(&c->point_ids, static_cast<int32_t>(id));
  c->next_point_id = next;
}

struct OwnedSet {
  Curves c;
  explicit OwnedSet(const std::vector<TubeCurve>& curves) { BuildTubeCurves(&c, curves); }
  ~OwnedSet() { Curves_free(&c); }
  // A copy would share the arrays, and both destructors would free them.
  OwnedSet(const OwnedSet&) = delete;
  OwnedSet& operator=(const OwnedSet&) = delete;
};

struct OwnedMesh {
  Geometry g;
  // The mesh has no separate init step; TubeMesh_build receives it as it is and sets it up.
  OwnedMesh(const Curves* c, const TubeMeshOptions& o) { TubeMesh_build(&g, c, &o); }
  ~OwnedMesh() { Geometry_free(&g); }
  OwnedMesh(const OwnedMesh&) = delete;
  OwnedMesh& operator=(const OwnedMesh&) = delete;
  uint64_t faces() const { return Geometry_face_count(&g); }
  uint64_t points() const { return Geometry_point_count(&g); }
  uint64_t corners() const { return g.corner_points.count; }
  Vec3 point(uint64_t i) const { return VectorArray_get(&g.positions, i); }
  std::vector<uint32_t> face(uint64_t f) const {
    std::vector<uint32_t> v;
    // The corners of face f run from its offset up to, but not including, the next one.
    for (int32_t k = g.face_offsets.data[f]; k < g.face_offsets.data[f + 1]; ++k)
      v.push_back(static_cast<uint32_t>(g.corner_points.data[k]));
    return v;
  }
  // Newell normal of a face, in double.
  std::array<double, 3> normal(uint64_t f) const {
    const std::vector<uint32_t> v = face(f);
    // The sum is left unnormalised, so its length is twice the face's area. A unit square wound
    // anticlockwise in the xy plane gives (0, 0, 2).
    std::array<double, 3> n{0, 0, 0};
    for (size_t i = 0; i < v.size(); ++i) {
      const Vec3 a = point(v[i]), b = point(v[(i + 1) % v.size()]);
      n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
      n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
      n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    return n;
  }
  std::array<double, 3> centroid(uint64_t f) const {
    const std::vector<uint32_t> v = face(f);
    std::array<double, 3> c{0, 0, 0};
    for (uint32_t i : v) {
      const Vec3 p = point(i);
      // This is the plain mean of the corners, not weighted by area.
      c[0] += p.x / double(v.size());
      c[1] += p.y / double(v.size());
      c[2] += p.z / double(v.size());
    }
    return c;
  }
};

inline TubeMeshOptions TubeOptions(int sides, bool caps = false) {
  TubeMeshOptions o;
  // Defaults come first, since only two of the options are set below.
  TubeMeshOptions_init(&o);
  o.sides = sides;
  o.caps = caps;
  return o;
}

// Points joined by position (rounded to 1e-4), then every directed edge
// counted: a closed, consistently wound surface uses each once and its
// reverse once.
inline void ExpectWatertight(const OwnedMesh& m) {
  std::map<std::tuple<long, long, long>, uint32_t> key;
  std::vector<uint32_t> weld(m.points());
  for (uint64_t i = 0; i < m.points(); ++i) {
    const Vec3 p = m.point(i);
    // Coordinates become whole multiples of 1e-4, so 0.5 and 0.50004 both give 5000. Test shapes
    // need details well above that size or separate points will merge.
    const auto k = std::make_tuple(std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4));
    // A new position takes the next free index, while a known one keeps the index it got first,
    // because emplace leaves existing entries alone.
    weld[i] = key.emplace(k, static_cast<uint32_t>(key.size())).first->second;
  }
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  for (uint64_t f = 0; f < m.faces(); ++f) {
    const std::vector<uint32_t> v = m.face(f);
    // Edges are counted between welded points, so a cap with its own copies of the rim points
    // still meets the tube's side.
    for (size_t i = 0; i < v.size(); ++i) ++directed[{weld[v[i]], weld[v[(i + 1) % v.size()]]}];
  }
  for (const auto& [e, k] : directed) {
    EXPECT_EQ(k, 1) << e.first << "->" << e.second << " at " << m.point(e.first).x << "," << m.point(e.first).y << ","
                    << m.point(e.first).z;
    // A missing reverse edge means a hole or a neighbour wound the wrong way.
    EXPECT_EQ(directed.count({e.second, e.first}), 1u) << e.first << "->" << e.second;
  }
}

// Signed volume by the divergence theorem, faces fanned from their first corner.
inline double SignedVolume(const OwnedMesh& m) {
  double vol = 0;
  for (uint64_t f = 0; f < m.faces(); ++f) {
    const std::vector<uint32_t> v = m.face(f);
    const Vec3 a = m.point(v[0]);
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      const Vec3 b = m.point(v[i]), c = m.point(v[i + 1]);
      // Each triangle adds the signed volume of the tetrahedron it forms with the origin. The face
      // (1, 0, 0), (0, 1, 0), (0, 0, 1) adds 1/6. Contributions cancel outside a closed surface,
      // and the total is positive when faces wind anticlockwise seen from outside.
      vol += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
              double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
             6.0;
    }
  }
  return vol;
}

inline std::vector<Vec3> Circle(uint32_t n, float radius) {
  std::vector<Vec3> v;
  for (uint32_t i = 0; i < n; ++i) {
    // The angle stops one step short of a full turn, so the first point is not repeated and the
    // curve needs its closed flag to form a loop. For n = 4 and radius 1 the points run +x, +z,
    // -x, -z.
    const double t = 2.0 * M_PI * i / n;
    v.push_back(Vec3{static_cast<float>(radius * std::cos(t)), 0.0f, static_cast<float>(radius * std::sin(t))});
  }
  return v;
}

}  // namespace brim::test
