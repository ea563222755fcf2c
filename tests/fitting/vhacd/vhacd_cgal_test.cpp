// Coverage of the hulls, with CGAL as the judge: points sampled on the
// mesh surface by CGAL lie inside some hull (its point-in-mesh test) or
// within one voxel of the hulls' surface (its exact-distance tree).
#if defined(BRIM_TEST_CGAL)
#include <gtest/gtest.h>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/point_generators_3.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <numeric>
#include <vector>

#include "fitting/decompose/decompose.h"
#include "fitting/fitting_fixtures.h"
#include "geometry/measure/geometry_measure.h"

namespace brim {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using PeerMesh = CGAL::Surface_mesh<Point>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<PeerMesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// Vertices go in by point order, so v[i] stands for point i of the mesh. The boxes built below
// bring points of their own, so a box that touches or overlaps another still forms a closed
// surface by itself.
PeerMesh Peer_of(const test::TriMesh& m) {
  PeerMesh p;
  std::vector<PeerMesh::Vertex_index> v;
  for (const Vec3& q : m.points) v.push_back(p.add_vertex(Point(q.x, q.y, q.z)));
  for (size_t k = 0; k + 2 < m.corners.size(); k += 3)
    p.add_face(v[m.corners[k]], v[m.corners[k + 1]], v[m.corners[k + 2]]);
  return p;
}

// Each hull of a result as a mesh of its own (triangles joined through
// shared points), and all of them in one mesh.
void Hull_meshes(const Geometry* g, std::vector<PeerMesh>* hulls, PeerMesh* all) {
  const uint64_t n = Geometry_point_count(g);
  // A union-find over point indices: parent[a] == a marks the root of a group. Triangles (0,1,2)
  // and (2,3,4) end up in one group, because the second joins points 3 and 4 to the root of point
  // 2, which is 0.
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  // Shortens the path while climbing, so long chains of joined points stay cheap to look up.
  auto find = [&](uint32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  const uint64_t t = g->corner_points.count / 3;
  for (uint64_t k = 0; k < t; ++k)
    for (int c = 1; c < 3; ++c) parent[find(g->corner_points.data[3 * k + c])] = find(g->corner_points.data[3 * k]);
  // Hull number of each root, -1 until its first triangle is met. Hulls are therefore numbered in
  // the order of their first triangles, and points in no triangle make no hull.
  std::vector<int64_t> slot(n, -1);
  std::vector<std::vector<PeerMesh::Vertex_index>> local(n);
  std::vector<PeerMesh::Vertex_index> global(n);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 q = VectorArray_get(&g->positions, i);
    global[i] = all->add_vertex(Point(q.x, q.y, q.z));
  }
  // One array serves all the hulls, because a point belongs to exactly one group and so gets a
  // vertex in one hull mesh only.
  std::vector<PeerMesh::Vertex_index> own(n);
  std::vector<bool> added(n, false);
  for (uint64_t k = 0; k < t; ++k) {
    const uint32_t r = find(g->corner_points.data[3 * k]);
    // The size is read before the new mesh is appended, so it is the index of that mesh. Appending
    // may move the meshes, which is why the reference below is taken afresh for each triangle.
    if (slot[r] < 0) slot[r] = static_cast<int64_t>(hulls->size()), hulls->emplace_back();
    PeerMesh& h = (*hulls)[slot[r]];
    PeerMesh::Vertex_index v[3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t p = g->corner_points.data[3 * k + c];
      if (!added[p]) {
        const Vec3 q = VectorArray_get(&g->positions, p);
        own[p] = h.add_vertex(Point(q.x, q.y, q.z));
        added[p] = true;
      }
      v[c] = own[p];
    }
    h.add_face(v[0], v[1], v[2]);
    all->add_face(global[g->corner_points.data[3 * k]], global[g->corner_points.data[3 * k + 1]],
                  global[g->corner_points.data[3 * k + 2]]);
  }
}

struct Shape {
  const char* name;
  test::TriMesh mesh;
};

void Add_box(test::TriMesh* m, Vec3 lo, Vec3 hi) {
  const test::TriMesh box = test::TriMesh_cube(0.0f, 1.0f);
  // Taken before any point is added, so the corner indices of the unit cube shift past the points
  // already in the mesh.
  const uint32_t base = static_cast<uint32_t>(m->points.size());
  for (const Vec3& p : box.points)
    m->add_point(Vec3{lo.x + p.x * (hi.x - lo.x), lo.y + p.y * (hi.y - lo.y), lo.z + p.z * (hi.z - lo.z)});
  for (size_t k = 0; k + 2 < box.corners.size(); k += 3)
    m->add_triangle(base + box.corners[k], base + box.corners[k + 1], base + box.corners[k + 2]);
}

std::vector<Shape> Shapes() {
  std::vector<Shape> s;
  s.push_back({"torus", test::Torus(48, 24, 1.0, 0.35)});
  test::TriMesh l;
  Add_box(&l, Vec3{0, 0, 0}, Vec3{2, 0.5f, 1});
  Add_box(&l, Vec3{0, 0, 0}, Vec3{0.5f, 2, 1});
  s.push_back({"L block", l});
  test::TriMesh chair;
  Add_box(&chair, Vec3{0, 0, 0.9f}, Vec3{1, 1, 1.05f});  // seat
  Add_box(&chair, Vec3{0, 0.9f, 1.05f}, Vec3{1, 1, 2});  // back
  for (float x : {0.0f, 0.9f})
    for (float y : {0.0f, 0.9f}) Add_box(&chair, Vec3{x, y, 0}, Vec3{x + 0.1f, y + 0.1f, 0.9f});
  s.push_back({"chair", chair});
  return s;
}

// The default options (8 hulls at resolution 40) and the 32 hulls of the
// drop test.
TEST(VhacdCoverage, SurfaceSamplesLieInsideOrWithinAVoxelOfTheHulls) {
  for (const Shape& shape : Shapes())
    for (uint32_t max_hulls : {8u, 32u}) {
      test::Mesh m;
      test::Mesh_set(m.get(), shape.mesh);
      VhacdSettings s = VhacdOptions_clamp(nullptr);
      s.max_hulls = max_hulls;
      test::Mesh out;
      Vhacd_decompose(out.get(), m.get(), &s);
      std::vector<PeerMesh> hulls;
      PeerMesh all;
      Hull_meshes(out.get(), &hulls, &all);
      ASSERT_GE(hulls.size(), 1u) << shape.name;
      ASSERT_LE(hulls.size(), max_hulls) << shape.name;
      // Each test object refers to its hull mesh and does not copy it, so the hulls vector must
      // outlive this one and must not grow any more.
      std::vector<std::unique_ptr<CGAL::Side_of_triangle_mesh<PeerMesh, Kernel>>> sides;
      for (const PeerMesh& h : hulls) {
        // The point-in-mesh test needs a closed surface; on an open one, inside and outside have
        // no meaning.
        ASSERT_TRUE(CGAL::is_closed(h)) << shape.name;
        sides.push_back(std::make_unique<CGAL::Side_of_triangle_mesh<PeerMesh, Kernel>>(h));
      }
      Tree tree(faces(all).first, faces(all).second, all);
      tree.accelerate_distance_queries();

      const Bounds b = Geometry_bounds(m.get());
      const double extent = std::max({b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z});
      // The grid spans the longest side of the bounds. The L block is 2 long and resolution 40
      // gives 97 cells, so a voxel is about 0.0206.
      const double voxel = extent / Vhacd_grid_dim(s.resolution);
      const PeerMesh peer = Peer_of(shape.mesh);
      CGAL::Random random(17);
      CGAL::Random_points_in_triangle_mesh_3<PeerMesh> gen(peer, random);
      std::vector<Point> samples;
      std::copy_n(gen, 100000, std::back_inserter(samples));
      uint32_t covered = 0;
      for (const Point& p : samples) {
        // Squares are compared, which spares the root. The tree holds the faces of all hulls, so
        // one query covers them all, and the hulls are searched only for samples farther than a
        // voxel from every face.
        bool in = tree.squared_distance(p) <= voxel * voxel;
        // A sample exactly on a hull's boundary counts as inside; only the unbounded side is a
        // miss.
        for (size_t h = 0; !in && h < sides.size(); ++h) in = (*sides[h])(p) != CGAL::ON_UNBOUNDED_SIDE;
        covered += in;
      }
      EXPECT_GE(covered, 99000u) << shape.name << " " << max_hulls << " hulls (" << hulls.size() << ")";
    }
}

}  // namespace
}  // namespace brim
#endif
