// The one-plane slice against the peer library: the clipped volume of
// PMP::clip and the two open sides of PMP::split.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut/slice/slice_fixture.h"

namespace brim::test {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Points go in by index, so v[p] is point p and the corner numbers of the geometry serve
// unchanged. Only the first three corners of a face are read, so g must be triangles: a quad would
// lose its fourth corner.
Surface SurfaceOf(const Geometry* g) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  for (uint64_t p = 0; p < Geometry_point_count(g); ++p) {
    const Vec3 q = VectorArray_get(&g->positions, p);
    v.push_back(s.add_vertex(Kernel::Point_3(q.x, q.y, q.z)));
  }
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t* c = g->corner_points.data + g->face_offsets.data[f];
    s.add_face(v[c[0]], v[c[1]], v[c[2]]);
  }
  return s;
}

// Fans each face from its first corner, which is exact for planar convex faces: corners 0 1 2 3
// give the triangles 0 1 2 and 0 2 3. A face with fewer than three corners adds nothing.
double Area(const Geometry* g) {
  double a = 0;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 p0 = VectorArray_get(&g->positions, g->corner_points.data[s]);
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      const Vec3 p1 = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const Vec3 p2 = VectorArray_get(&g->positions, g->corner_points.data[c + 1]);
      const double ux = double(p1.x) - p0.x, uy = double(p1.y) - p0.y, uz = double(p1.z) - p0.z;
      const double vx = double(p2.x) - p0.x, vy = double(p2.y) - p0.y, vz = double(p2.z) - p0.z;
      const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      a += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
  }
  return a;
}

struct Shape {
  const char* name;
  TriMesh mesh;
};

std::vector<Shape> Shapes() {
  return {{"sphere", TriMesh_uv_sphere(48, 64, 1.0)}, {"torus", TriMesh_torus(64, 24, 1.0f, 0.35f)}};
}

// The normal n need not have unit length. The position is a fraction of the mesh's extent along n,
// and keep = 1 keeps the side n points to. Keep must be 0 or 1, as the split test takes 1 - keep
// for the other side.
struct PlaneCase {
  Vec3 n;
  float position;
  int32_t keep;
};
const PlaneCase kPlanes[] = {{{1, 0, 0}, 0.5f, 1}, {{0, 1, 0.3f}, 0.3f, 0}, {{1, 1, 1}, 0.62f, 1}, {{0, 0, 1}, 0.8f, 0}};

// The plane the slice puts at the relative position, as the peer's
// a x + b y + c z + d = 0 with the kept side negative.
Kernel::Plane_3 PeerPlane(const Geometry* g, const PlaneCase& c) {
  const double len = std::sqrt(double(c.n.x) * c.n.x + double(c.n.y) * c.n.y + double(c.n.z) * c.n.z);
  const Vec3 n{float(c.n.x / len), float(c.n.y / len), float(c.n.z / len)};
  float lo = INFINITY, hi = -INFINITY;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const float d = Vec3_dot(n, VectorArray_get(&g->positions, i));
    lo = std::min(lo, d), hi = std::max(hi, d);
  }
  // With an extent of -1 to 1 along n, position 0.8 gives -1 + 2 x 0.8 = 0.6.
  const double offset = lo + (hi - lo) * c.position;
  // Negating the whole equation turns the kept side negative, the side PMP::clip leaves. For n =
  // (0, 0, 1) and offset 0.6, a point at z = 0.9 gives -0.9 + 0.6 = -0.3 and stays.
  if (c.keep) return Kernel::Plane_3(-n.x, -n.y, -n.z, offset);
  return Kernel::Plane_3(n.x, n.y, n.z, -offset);
}

TEST(SliceCgal, CappedVolumesMatchThePeerClip) {
  for (const Shape& shape : Shapes()) {
    Mesh g;
    Mesh_set(g.get(), shape.mesh);
    for (const PlaneCase& c : kPlanes) {
      // Across the torus's axis the rims nest (an annulus); every loop is
      // capped on its own, so the discs overlap there: not compared.
      if (std::string(shape.name) == "torus" && c.n.x == 0 && c.n.y == 0) continue;
      SliceOptions o = DefaultSlice();
      o.normal[0] = c.n.x, o.normal[1] = c.n.y, o.normal[2] = c.n.z;
      o.position = c.position;
      o.keep_positive = c.keep;
      Mesh ours;
      Geometry_free(ours.get());  // the slice overwrites its output record
      Slice_run(ours.get(), g.get(), &o);
      // Built anew for each plane, because the clip changes the surface in place.
      Surface peer = SurfaceOf(g.get());
      // With clip_volume the peer closes the cut as well; otherwise its result would be open and
      // have no volume to compare.
      PMP::clip(peer, PeerPlane(g.get(), c), CGAL::parameters::clip_volume(true));
      const double v_peer = CGAL::to_double(PMP::volume(peer));
      const double v_ours = SignedVolume(ours.get());
      SCOPED_TRACE(testing::Message() << shape.name << " n " << c.n.x << "," << c.n.y << "," << c.n.z);
      // A signed volume means something only for a closed surface, so this check backs the next
      // one.
      EXPECT_EQ(OpenEdges(ours.get()), 0u);
      // The tolerance is relative, and the signs are kept: a result turned inside out fails too.
      EXPECT_NEAR(v_ours, v_peer, 1e-4 * std::fabs(v_peer));
    }
  }
}

// No caps are made here, so the torus cut across its axis is compared as well.
TEST(SliceCgal, UncappedSidesMatchThePeerSplit) {
  for (const Shape& shape : Shapes()) {
    Mesh g;
    Mesh_set(g.get(), shape.mesh);
    for (const PlaneCase& c : kPlanes) {
      Surface peer = SurfaceOf(g.get());
      PMP::split(peer, PeerPlane(g.get(), c));
      // Both sides by connected component, sorted into the side each lies on.
      const Kernel::Plane_3 plane = PeerPlane(g.get(), c);
      double kept = 0, removed = 0;
      // After the split no face crosses the plane, so the centroid of a face tells its side. Only
      // the sign of the plane equation counts, not its scale.
      for (auto f : peer.faces()) {
        auto h = peer.halfedge(f);
        const auto p0 = peer.point(peer.source(h)), p1 = peer.point(peer.target(h)),
                   p2 = peer.point(peer.target(peer.next(h)));
        const double side = CGAL::to_double(plane.a() * (p0.x() + p1.x() + p2.x()) / 3 +
                                            plane.b() * (p0.y() + p1.y() + p2.y()) / 3 +
                                            plane.c() * (p0.z() + p1.z() + p2.z()) / 3 + plane.d());
        const double a = std::sqrt(CGAL::to_double(CGAL::squared_area(p0, p1, p2)));
        (side <= 0 ? kept : removed) += a;
      }
      // One split serves both runs: its negative side is the one c.keep asks for, and the other
      // value of keep must give the rest.
      for (int32_t keep : {c.keep, 1 - c.keep}) {
        SliceOptions o = DefaultSlice();
        o.normal[0] = c.n.x, o.normal[1] = c.n.y, o.normal[2] = c.n.z;
        o.position = c.position;
        o.keep_positive = keep;
        // A cap would add its own area, which the split surface does not have.
        o.cap = 0;
        Mesh ours;
        Geometry_free(ours.get());
        Slice_run(ours.get(), g.get(), &o);
        const double want = keep == c.keep ? kept : removed;
        SCOPED_TRACE(testing::Message() << shape.name << " keep " << keep);
        EXPECT_NEAR(Area(ours.get()), want, 1e-4 * want);
      }
    }
  }
}

}  // namespace
}  // namespace brim::test
