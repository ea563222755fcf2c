// Shared helpers of the planar cut tests: a cut through the driver with
// the thread's selections captured, mesh measures worked out here, and
// closed meshes made degenerate (also for the slice's tests).
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cut/planar_cut/planar_cut.h"
#include "geometry/selections/op_selections.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim::test {

struct CutResult {
  Mesh mesh;
  PlanarCutStatus status = kPlanarCutDone;
  std::vector<int32_t> cap_faces;
  std::vector<int32_t> boundary;
  bool has_selections = false;
};

inline PlanarCutOptions CutOptions() {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  return o;
}

inline void RunCut(const Geometry* g, const PlanarCutOptions* o, CutResult* r, bool execute_only = false) {
  OpSelectionList list{};
  OpSelections_set_current(&list);
  Geometry out = execute_only ? PlanarCut_execute(g, o, &r->status) : PlanarCut_run(g, o, &r->status);
  Geometry_move(r->mesh.get(), &out);
  Geometry_free(&out);
  OpSelections_reset_current();
  for (uint64_t i = 0; i < list.count; ++i) {
    const OpSelection& s = list.items[i];
    std::vector<int32_t> v(s.indices.data, s.indices.data + s.indices.count);
    if (std::string(s.key) == "cap_faces") r->cap_faces = v, r->has_selections = true;
    if (std::string(s.key) == "boundary_loops") r->boundary = v;
  }
  OpSelections_free(&list);
}

// Signed volume by the divergence theorem over fan triangles, in double.
inline double SignedVolume(const Geometry* g) {
  double v = 0;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[s]);
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const Vec3 d = VectorArray_get(&g->positions, g->corner_points.data[c + 1]);
      v += (double(a.x) * (double(b.y) * d.z - double(b.z) * d.y) - double(a.y) * (double(b.x) * d.z - double(b.z) * d.x) +
            double(a.z) * (double(b.x) * d.y - double(b.y) * d.x)) /
           6.0;
    }
  }
  return v;
}

// Undirected edges used other than twice, counted by brute force.
inline uint64_t OpenEdges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < e ? c + 1 : s];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  uint64_t open = 0;
  for (const auto& [k, n] : uses) open += n != 2;
  return open;
}

// Directed edges that keep a mesh from being closed and oriented: each one
// used more than once or whose reverse no face uses. 0 for a closed,
// consistently wound mesh.
inline uint64_t OrientationFaults(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) ++uses[{g->corner_points.data[c], g->corner_points.data[c + 1 < e ? c + 1 : s]}];
  }
  uint64_t bad = 0;
  for (const auto& [k, n] : uses) bad += n != 1 || !uses.count({k.second, k.first});
  return bad;
}

// A closed solid of revolution about z: the polygon `profile` of (r, z)
// pairs swept round in `segments` steps, wound outward.
inline TriMesh TriMesh_revolve(const std::vector<std::pair<float, float>>& profile, uint32_t segments) {
  double area = 0;  // of the profile in (r, z); positive runs counter-clockwise
  const uint32_t k = static_cast<uint32_t>(profile.size());
  for (uint32_t j = 0; j < k; ++j) {
    const auto& a = profile[j];
    const auto& b = profile[(j + 1) % k];
    area += double(a.first) * b.second - double(b.first) * a.second;
  }
  TriMesh m;
  for (uint32_t i = 0; i < segments; ++i) {
    const double u = 2 * M_PI * i / segments;
    for (const auto& [r, z] : profile) m.add_point(Vec3{float(r * std::cos(u)), float(r * std::sin(u)), z});
  }
  for (uint32_t i = 0; i < segments; ++i) {
    for (uint32_t j = 0; j < k; ++j) {
      const uint32_t a = i * k + j, b = i * k + (j + 1) % k;
      const uint32_t c = ((i + 1) % segments) * k + (j + 1) % k, d = ((i + 1) % segments) * k + j;
      if (area > 0) {
        m.add_triangle(a, c, b), m.add_triangle(a, d, c);
      } else {
        m.add_triangle(a, b, c), m.add_triangle(a, c, d);
      }
    }
  }
  return m;
}

// Area of the faces from `first` on, by fans in double.
inline double FacesArea(const Geometry* g, uint64_t first) {
  double area = 0;
  for (uint64_t f = first; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[s]);
    double nx = 0, ny = 0, nz = 0;
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const Vec3 d = VectorArray_get(&g->positions, g->corner_points.data[c + 1]);
      const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
      const double vx = double(d.x) - a.x, vy = double(d.y) - a.y, vz = double(d.z) - a.z;
      nx += uy * vz - uz * vy, ny += uz * vx - ux * vz, nz += ux * vy - uy * vx;
    }
    area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
  }
  return area;
}

// Faces from `first` on that a ray along z through (x, y) meets.
inline int FacesOverPoint(const Geometry* g, uint64_t first, double x, double y) {
  int hits = 0;
  for (uint64_t f = first; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[s]);
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const Vec3 d = VectorArray_get(&g->positions, g->corner_points.data[c + 1]);
      const double w0 = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      const double w1 = (d.x - b.x) * (y - b.y) - (d.y - b.y) * (x - b.x);
      const double w2 = (a.x - d.x) * (y - d.y) - (a.y - d.y) * (x - d.x);
      if ((w0 > 0 && w1 > 0 && w2 > 0) || (w0 < 0 && w1 < 0 && w2 < 0)) ++hits;
    }
  }
  return hits;
}

// Closed solids whose section by z = 0 has one rim loop inside another, with
// the section's area worked out from its polygons and points (x, y) paired
// with the number of caps a ray along z through them meets.
struct NestedRimCase {
  const char* name;
  TriMesh mesh;
  double cap_area;
  std::vector<std::pair<std::pair<double, double>, int>> probes;
};

inline std::vector<NestedRimCase> NestedRimCases() {
  constexpr uint32_t kSegments = 48;
  const double ngon = 0.5 * kSegments * std::sin(2 * M_PI / kSegments);  // area of the unit-circumradius N-gon
  std::vector<NestedRimCase> cases;
  // A torus about z, tube radius 0.35 round the circle of radius 1; its
  // profile has points at z = 0 on both sides, so the rims are exact N-gons.
  std::vector<std::pair<float, float>> circle;
  for (int j = 0; j < 16; ++j) {
    const double v = 2 * M_PI * j / 16;
    circle.push_back({float(1.0 + 0.35 * std::cos(v)), j == 8 ? 0.0f : float(0.35 * std::sin(v))});
  }
  cases.push_back({"torus", TriMesh_revolve(circle, kSegments), ngon * (1.35 * 1.35 - 0.65 * 0.65),
                   {{{0.0013, 0.0021}, 0}, {{1.0007, 0.0123}, 1}, {{-0.0371, 1.2113}, 1}, {{1.5, 0.01}, 0}}});
  // A thick tube (radii 0.5 and 1, z in [-1, 1]) round a square rod: the
  // rod's rim lies in the tube's hole, two loops deep, and caps on its own.
  TriMesh tube = TriMesh_revolve({{0.5f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {0.5f, 1.0f}}, kSegments);
  tube.append(TriMesh_cube(-0.2f, 0.2f));
  cases.push_back({"tube_round_rod", tube, ngon * (1.0 - 0.25) + 0.16,
                   {{{0.0113, 0.0217}, 1}, {{0.3513, 0.0371}, 0}, {{0.7512, 0.0371}, 1}, {{1.2, 0.01}, 0}}});
  return cases;
}

// Undirected edges (by point index) used by exactly one face, by brute
// force.
inline uint64_t OnceUsedEdges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < e ? c + 1 : s];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  uint64_t once = 0;
  for (const auto& [k, n] : uses) once += n == 1;
  return once;
}

struct Drawn {
  std::vector<Vec3> points;
  FaceList faces;
};

inline Drawn FromTriMesh(const TriMesh& m) {
  Drawn d;
  d.points = m.points;
  for (size_t t = 0; t + 2 < m.corners.size(); t += 3) {
    d.faces.push_back({m.corners[t], m.corners[t + 1], m.corners[t + 2]});
  }
  return d;
}

inline Drawn FromPolyMesh(const PolyMesh& m) {
  Drawn d;
  d.points = m.points;
  d.faces = m.faces;
  return d;
}

// Degenerates a closed mesh without touching its faces' point lists:
// points moved onto a neighbour (coincident points, faces of no area),
// onto the middle of an opposite side or just off it (collinear corners,
// slivers), and onto the plane through y = level or about the cut's
// tolerance off it (points on the cut).
// kind 0 to 3 makes every move of that kind, 4 draws each move's kind.
inline void Degenerate(Drawn* d, Rng* rng, float level, uint32_t moves, uint32_t kind) {
  for (uint32_t k = 0; k < moves; ++k) {
    const std::vector<uint32_t>& face = d->faces[rng->below(uint32_t(d->faces.size()))];
    const uint32_t n = uint32_t(face.size()), i = rng->below(n);
    Vec3& p = d->points[face[i]];
    const Vec3 a = d->points[face[(i + 1) % n]], b = d->points[face[(i + 2) % n]];
    const uint32_t drawn = rng->below(4);
    switch (kind < 4 ? kind : drawn) {
      case 0:
        p = a;
        break;
      case 1:
        p = Vec3_scale(Vec3_add(a, b), 0.5f);
        break;
      case 2: {
        const float t = rng->uniform(0.0f, 1.0f);
        p = Vec3_add(Vec3_add(a, Vec3_scale(Vec3_sub(b, a), t)), Vec3{0, 1e-6f * rng->uniform(-1.0f, 1.0f), 0});
        break;
      }
      default: {
        // On the plane, or about the cut's tolerance (extent 2e-6) off it.
        const float offsets[5] = {0.0f, 1e-6f, -1e-6f, 4e-6f, -4e-6f};
        p.y = level + offsets[rng->below(5)];
        break;
      }
    }
  }
}

}  // namespace brim::test
