// Face paths on quad grids and rings: the straight loop, the path with the
// fewest faces and the straightest of those, checked against brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "meshops/face_paths/face_paths.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

using PathFn = IntArray (*)(Geometry*, int32_t, int32_t);

std::vector<int32_t> Take(IntArray a) {
  std::vector<int32_t> out(a.data, a.data + a.count);
  PodArray_free(AsPod(&a));
  return out;
}

std::vector<int32_t> Path(PathFn fn, Geometry* g, int32_t s, int32_t t) { return Take(fn(g, s, t)); }

// Cell (i, j) of an nx-wide grid.
int32_t Cell(int32_t i, int32_t j, int32_t nx = 10) { return j * nx + i; }

// Faces sharing an edge (two common points), by brute force.
bool Adjacent(const FaceList& faces, int32_t a, int32_t b) {
  int shared = 0;
  for (uint32_t p : faces[a])
    for (uint32_t q : faces[b]) shared += p == q;
  return shared >= 2;
}

void Expect_chain(const Geometry* g, const std::vector<int32_t>& path, int32_t s, int32_t t) {
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), s);
  EXPECT_EQ(path.back(), t);
  const FaceList faces = Mesh_faces(g);
  for (size_t i = 1; i < path.size(); ++i) EXPECT_TRUE(Adjacent(faces, path[i - 1], path[i])) << "step " << i;
}

// ------------------------------------------------------------ common rules

struct EndCase {
  const char* name;
  int32_t start, target;
  bool single;  // [start] rather than empty
};

class face_paths_Ends : public ::testing::TestWithParam<EndCase> {};

// The rules all three share: start == target is [start] (also for a
// triangle), out-of-range or negative faces and another shell give nothing.
TEST_P(face_paths_Ends, AllThreeAgree) {
  Mesh m;
  PolyMesh grid = PolyMesh_grid(10, 10);
  const uint32_t base = uint32_t(grid.points.size());
  grid.points.push_back({20, 0, 0});  // a lone quad: another shell
  grid.points.push_back({21, 0, 0});
  grid.points.push_back({21, 1, 0});
  grid.points.push_back({20, 1, 0});
  grid.faces.push_back({base, base + 1, base + 2, base + 3});
  grid.faces.push_back({base, base + 1, base + 2});  // a triangle on it
  Mesh_set(m.get(), grid);
  for (PathFn fn : {MeshOps_face_loop, MeshOps_face_shortest_path, MeshOps_face_straightest_path}) {
    const std::vector<int32_t> path = Path(fn, m.get(), GetParam().start, GetParam().target);
    if (GetParam().single)
      EXPECT_EQ(path, std::vector<int32_t>{GetParam().start});
    else
      EXPECT_TRUE(path.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, face_paths_Ends,
                         ::testing::Values(EndCase{"SameQuad", 33, 33, true}, EndCase{"SameTriangle", 101, 101, true},
                                           EndCase{"OtherShell", 0, 100, false},
                                           EndCase{"NegativeStart", -1, 5, false},
                                           EndCase{"NegativeTarget", 5, -1, false},
                                           EndCase{"TargetPastTheEnd", 5, 102, false},
                                           EndCase{"BothPastTheEnd", 102, 102, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(face_paths_Ends, NullMeshGivesNothing) {
  EXPECT_TRUE(Path(MeshOps_face_loop, nullptr, 0, 1).empty());
  EXPECT_TRUE(Path(MeshOps_face_shortest_path, nullptr, 0, 0).empty());
}

// ------------------------------------------------------------ loops

TEST(face_paths_Loop, RowOfTheGrid) {
  Mesh m;
  Mesh_grid(m.get(), 10, 10, false);
  std::vector<int32_t> row;
  for (int32_t i = 0; i <= 7; ++i) row.push_back(Cell(i, 2));
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), Cell(0, 2), Cell(7, 2)), row);
  std::vector<int32_t> column;
  for (int32_t j = 9; j >= 4; --j) column.push_back(Cell(3, j));
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), Cell(3, 9), Cell(3, 4)), column);
  EXPECT_TRUE(Path(MeshOps_face_loop, m.get(), Cell(0, 2), Cell(7, 3)).empty());
  // A triangle start is no loop.
  Mesh tris;
  Mesh_grid(tris.get(), 4, 4, true);
  EXPECT_TRUE(Path(MeshOps_face_loop, tris.get(), 0, 6).empty());
}

// A closed ring of `cells` quads (a band round the z axis); quad k joins
// points k, k + 1 at the bottom and their copies at the top. The quads in
// `split` are cut in two triangles, listed in place of the quad. Returns
// the face index of each quad (the first triangle's for split ones).
std::vector<int32_t> Ring(Geometry* g, uint32_t cells, const std::vector<uint32_t>& split) {
  PolyMesh ring;
  for (uint32_t z = 0; z < 2; ++z)
    for (uint32_t k = 0; k < cells; ++k) {
      const double a = 2 * 3.14159265358979 * k / cells;
      ring.points.push_back({float(std::cos(a)), float(std::sin(a)), float(z)});
    }
  std::vector<int32_t> index;
  for (uint32_t k = 0; k < cells; ++k) {
    const uint32_t a = k, b = (k + 1) % cells, c = b + cells, d = a + cells;
    index.push_back(int32_t(ring.faces.size()));
    bool cut = false;
    for (uint32_t s : split) cut = cut || s == k;
    if (cut) {
      ring.faces.push_back({a, b, c});
      ring.faces.push_back({a, c, d});
    } else {
      ring.faces.push_back({a, b, c, d});
    }
  }
  Mesh_set(g, ring);
  return index;
}

TEST(face_paths_Loop, RingTakesTheShorterWayRoundAndATriangleBlocksOneWay) {
  Mesh m;
  std::vector<int32_t> q = Ring(m.get(), 12, {});
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), q[0], q[3]), (std::vector<int32_t>{q[0], q[1], q[2], q[3]}));
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), q[0], q[10]), (std::vector<int32_t>{q[0], q[11], q[10]}));
  // Exactly opposite: both ways take seven faces and the start's first edge
  // in corner order (bottom, then the side towards quad 1) decides.
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), q[0], q[6]),
            (std::vector<int32_t>{q[0], q[1], q[2], q[3], q[4], q[5], q[6]}));

  q = Ring(m.get(), 12, {1});
  std::vector<int32_t> round = {q[0]};
  for (int k = 11; k >= 3; --k) round.push_back(q[k]);
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), q[0], q[3]), round);
  // The target itself need not be a quad.
  EXPECT_EQ(Path(MeshOps_face_loop, m.get(), q[3], q[1]), (std::vector<int32_t>{q[3], q[2], q[1]}));
}

// ------------------------------------------------------------ shortest and straightest

// Sum of squared distances of the faces' centres (the start's excluded)
// from the segment between the end faces' centres.
double Deviation(const Geometry* g, const std::vector<int32_t>& path) {
  auto centre = [&](int32_t f) { return MeshOps_face_center(g, uint32_t(f)); };
  const Vec3 a = centre(path.front()), b = centre(path.back());
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z, dd = dx * dx + dy * dy + dz * dz;
  double sum = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    const Vec3 c = centre(path[i]);
    const double px = c.x - a.x, py = c.y - a.y, pz = c.z - a.z;
    double k = dd > 0 ? (px * dx + py * dy + pz * dz) / dd : 0;
    k = std::fmin(1, std::fmax(0, k));
    const double qx = px - k * dx, qy = py - k * dy, qz = pz - k * dz;
    sum += qx * qx + qy * qy + qz * qz;
  }
  return sum;
}

// Every monotone staircase from cell (0, 0) to (w - 1, h - 1): the shortest
// paths of a grid between opposite corners. Returns the least deviation.
double Best_staircase(const Geometry* g, int32_t nx, int32_t w, int32_t h) {
  double best = std::numeric_limits<double>::infinity();
  std::vector<int32_t> path = {Cell(0, 0, nx)};
  std::function<void(int32_t, int32_t)> walk = [&](int32_t i, int32_t j) {
    if (i == w - 1 && j == h - 1) {
      best = std::fmin(best, Deviation(g, path));
      return;
    }
    for (auto [di, dj] : {std::pair{1, 0}, std::pair{0, 1}}) {
      if (i + di >= w || j + dj >= h) continue;
      path.push_back(Cell(i + di, j + dj, nx));
      walk(i + di, j + dj);
      path.pop_back();
    }
  };
  walk(0, 0);
  return best;
}

TEST(face_paths_Shortest, DiagonalCornersOfTheGrid) {
  Mesh m;
  Mesh_grid(m.get(), 10, 10, false);
  const std::vector<int32_t> shortest = Path(MeshOps_face_shortest_path, m.get(), Cell(0, 0), Cell(9, 9));
  const std::vector<int32_t> straight = Path(MeshOps_face_straightest_path, m.get(), Cell(0, 0), Cell(9, 9));
  EXPECT_EQ(shortest.size(), 10u + 10u - 1u);
  EXPECT_EQ(straight.size(), 10u + 10u - 1u);
  Expect_chain(m.get(), shortest, Cell(0, 0), Cell(9, 9));
  Expect_chain(m.get(), straight, Cell(0, 0), Cell(9, 9));
  // The staircase never strays more than one cell off the diagonal.
  for (int32_t f : straight) EXPECT_LE(std::abs(f % 10 - f / 10), 1) << f;
  EXPECT_GT(Deviation(m.get(), shortest), Deviation(m.get(), straight));
}

// Brute force over every staircase of small rectangles: the straightest
// path has the least deviation of them all.
TEST(face_paths_Straightest, LeastDeviationOfAllShortestPaths) {
  for (auto [w, h] : {std::pair{4, 4}, std::pair{6, 3}, std::pair{5, 7}, std::pair{2, 8}}) {
    Mesh m;
    Mesh_grid(m.get(), uint32_t(w), uint32_t(h), false);
    const std::vector<int32_t> path = Path(MeshOps_face_straightest_path, m.get(), 0, Cell(w - 1, h - 1, w));
    ASSERT_EQ(path.size(), size_t(w + h - 1)) << w << "x" << h;
    Expect_chain(m.get(), path, 0, Cell(w - 1, h - 1, w));
    EXPECT_NEAR(Deviation(m.get(), path), Best_staircase(m.get(), w, w, h), 1e-4) << w << "x" << h;
  }
}

TEST(face_paths_Straightest, RowOfTriangles) {
  Mesh m;
  Mesh_grid(m.get(), 6, 6, true);  // cell (i, j) is faces 2 (6 j + i) and + 1
  // The only shortest way along the bottom row zigzags through the
  // diagonals; both path kinds must find it.
  const std::vector<int32_t> row = {0, 3, 2, 5, 4, 7, 6, 9, 8, 11};
  EXPECT_EQ(Path(MeshOps_face_straightest_path, m.get(), 0, 11), row);
  EXPECT_EQ(Path(MeshOps_face_shortest_path, m.get(), 0, 11), row);
}

TEST(face_paths_WorkerCount, LargeGridPathsMatchTheSerialRun) {
  Mesh m;
  Mesh_grid(m.get(), 150, 150, false);  // past the parallel topology build
  const std::vector<int32_t> pooled = Path(MeshOps_face_straightest_path, m.get(), 5, 150 * 150 - 7);
  Geometry_invalidate(m.get());
  const int32_t old = Parallel_set_serial(1);
  const std::vector<int32_t> serial = Path(MeshOps_face_straightest_path, m.get(), 5, 150 * 150 - 7);
  Parallel_set_serial(old);
  EXPECT_EQ(pooled, serial);
  EXPECT_EQ(pooled.size(), size_t((143 - 5) + 149 + 1));  // to cell (143, 149)
}

}  // namespace
}  // namespace brim::test
