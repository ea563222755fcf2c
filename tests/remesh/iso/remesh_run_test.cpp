// Whole remeshes and the relocation, fold and sizing steps: the allocation
// walk, feature corners of a box, the parallel path on a large input, and
// the step-level behaviours of relocation, fold repair and adaptive sizing.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "remesh_iso_support.h"
#include "remesh_shapes.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::WorkingMesh;
using Tris = std::vector<std::array<uint32_t, 3>>;

Geometry Remesh_once(const Geometry& in, const RemeshOptions* o = nullptr) { return Remesh_isotropic_core(in, o); }

// The result is moved into the wrapper, and what remains in the by-value g is then freed, so
// callers can pass a returned geometry straight in.
void Take(Mesh* m, Geometry g) {
  Geometry_move(m->get(), &g);
  Geometry_free(&g);
}

TEST(RemeshRun, EveryRefusedAllocationGivesTheEmptyMeshOrTheWholeResult) {
  Mesh in;
  test::Bumpy_grid(in.get(), 15, 20);  // 600 triangles
  ASSERT_EQ(Geometry_face_count(in.get()), 600u);
  RemeshOptions o;
  RemeshOptions_init(o);
  o.geometry_only = 1;
  Mesh whole;
  {
    // The reference result is made with the serial setting on, and the earlier setting is put back
    // before the walk begins.
    const int32_t was = Parallel_set_serial(1);
    Take(&whole, Remesh_once(*in.get(), &o));
    Parallel_set_serial(was);
  }
  ASSERT_GT(Geometry_face_count(whole.get()), 0u);
  const test::MeshState want = test::MeshState_of(whole.get());
  uint32_t empty = 0, rounds = 0;
  // Each round moves the refusal one allocation further. The walk has no fixed end: it stops at
  // the first run in which nothing was refused, when n has passed the last allocation.
  for (uint64_t n = 1;; ++n) {
    Mesh out;
    bool refused = false;
    {
      // The scope closes before the result is examined, so the allocations made by the comparison
      // are not refused. Its refused state has to be read while it is still alive.
      test::HeapFailScope refuse(n);
      Take(&out, Remesh_once(*in.get(), &o));
      refused = refuse.refused();
    }
    if (!refused) break;
    ++rounds;
    // No points means the remesh gave up, and then no face may be left either. Any other result
    // must equal the undisturbed one, so a refusal may be absorbed but never leave a partial mesh.
    if (Geometry_point_count(out.get()) == 0) {
      EXPECT_EQ(Geometry_face_count(out.get()), 0u) << "allocation " << n;
      ++empty;
      continue;
    }
    const test::MeshState got = test::MeshState_of(out.get());
    EXPECT_EQ(got.positions, want.positions) << "allocation " << n;
    EXPECT_EQ(got.corner_points, want.corner_points) << "allocation " << n;
    EXPECT_EQ(got.face_offsets, want.face_offsets) << "allocation " << n;
  }
  // These two bounds keep the test from passing emptily, for instance if refusals stopped reaching
  // the remesher and the loop ended at once.
  EXPECT_GT(rounds, 50u);
  EXPECT_GT(empty, 50u);
}

TEST(RemeshRun, BoxKeepsItsCornersAndItsEdges) {
  Mesh box;
  test::Box_soup(box.get(), 4.0f, 2.0f, 1.0f, 8);
  RemeshOptions o;
  RemeshOptions_init(o);
  o.target_face_count = 5000;
  Mesh out;
  Take(&out, Remesh_once(*box.get(), &o));
  const uint64_t nf = Geometry_face_count(out.get());
  EXPECT_NEAR(static_cast<double>(nf), 5000.0, 500.0);
  // Lookups compare floats exactly, so a box corner that moved by a single bit would be missing. A
  // coordinate of -0.0 still matches 0.0.
  std::set<std::array<float, 3>> points;
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = VectorArray_get(&out->positions, i);
    points.insert({p.x, p.y, p.z});
  }
  for (float x : {0.0f, 4.0f})
    for (float y : {0.0f, 2.0f})
      for (float z : {0.0f, 1.0f}) EXPECT_TRUE(points.count({x, y, z})) << "corner " << x << " " << y << " " << z;
  // Every flagged edge lies on a box edge: two of its coordinates at a face.
  ASSERT_EQ(out->corner_flags.count, out->corner_points.count);
  uint32_t flagged = 0;
  auto on_box_edge = [](Vec3 p) {
    auto at = [](float v, float hi) { return std::fabs(v) < 1e-6f || std::fabs(v - hi) < 1e-6f; };
    // On the 4 x 2 x 1 box, (4, 0.7, 1) has x and z at a face and counts 2, so it is on an edge.
    // The point (4, 0.7, 0.5) counts 1 and is only on a side.
    return (at(p.x, 4.0f) ? 1 : 0) + (at(p.y, 2.0f) ? 1 : 0) + (at(p.z, 1.0f) ? 1 : 0) >= 2;
  };
  for (uint64_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k) {
      // Flag 3 * f + k belongs to the edge from corner k to the next corner, and the modulo takes
      // corner 2 back to corner 0.
      if (!out->corner_flags.data[3 * f + k]) continue;
      ++flagged;
      const Vec3 a = VectorArray_get(&out->positions, static_cast<uint64_t>(out->corner_points.data[3 * f + k]));
      const Vec3 b =
          VectorArray_get(&out->positions, static_cast<uint64_t>(out->corner_points.data[3 * f + (k + 1) % 3]));
      EXPECT_TRUE(on_box_edge(a) && on_box_edge(b)) << "flagged edge off the box edges";
    }
  // Without any flagged edges the loop above would check nothing, so a minimum number is required.
  EXPECT_GT(flagged, 100u);
}

TEST(RemeshRun, LargeInputTakesTheParallelPathCleanly) {
  Mesh in;
  test::Bumpy_grid(in.get(), 320, 320);  // 204,800 triangles
  // Both variables must be set before the run. They make it report its timings and its validation
  // findings on stderr, which is captured for the checks below.
  test::EnvScope profile("BRIM_REMESH_PROFILE", "1");
  test::EnvScope validate("BRIM_REMESH_VALIDATE", "1");
  Mesh out;
  ::testing::internal::CaptureStderr();
  // No options are passed, so the defaults apply; the face count is then expected within 10
  // percent of the input's 204,800.
  Take(&out, Remesh_once(*in.get()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("validation errors"), std::string::npos) << err.substr(0, 2000);
  EXPECT_EQ(err.find("] face "), std::string::npos);
  const size_t at = err.find("  split    cand ");
  ASSERT_NE(at, std::string::npos);
  double cand = 0, gather = 0, phase1 = 0;
  // A space in the format matches any run of blanks, so column padding does not matter. All three
  // numbers must be read, or phase1 would keep its initial 0 and the next check would blame the
  // wrong thing.
  ASSERT_EQ(std::sscanf(err.c_str() + at, "  split    cand %lf  gather %lf  phase1 %lf", &cand, &gather, &phase1), 3);
  EXPECT_GT(phase1, 0.0) << "phase-1 time recorded";
  EXPECT_NEAR(static_cast<double>(Geometry_face_count(out.get())), 204800.0, 0.1 * 204800.0);
}

// ------------------------------------------------------------ relocation

TEST(RemeshRelax, VertexOfMoreThan48FacesOnlyGetsANewNormal) {
  std::vector<Vec3> p = {{0.2f, 0.1f, 0}};
  Tris t;
  const uint32_t n = 50;
  for (uint32_t i = 0; i < n; ++i) {
    const float a = 6.2831853f * i / n;
    p.push_back(Vec3{std::cos(a), std::sin(a), 0});
  }
  // The modulo closes the fan: the last face, i = 49, is {0, 50, 1}. That puts all 50 faces around
  // vertex 0, two more than the 48 at which it would still be relocated.
  for (uint32_t i = 0; i < n; ++i) t.push_back({0, 1 + i, 1 + (i + 1) % n});
  WorkingMesh w;
  test::Working_mesh_build(w, p, t);
  RemeshMesh& m = w.m;
  test::Prepare(m, 0.2f);
  // A wrong normal is planted so that the later check on z can only pass if the normal was
  // recomputed. The fan runs counter-clockwise in the plane, which gives +z.
  m.normals[0] = Vec3{1, 0, 0};
  ASSERT_TRUE(Remesh_relax(m, 1.0f, 0, 0.0f));
  // Vertex 0 starts off the centre of the ring, so relocation at full weight would have a reason
  // to move it. Exact equality shows that it did not.
  EXPECT_EQ(m.positions[0].x, 0.2f);
  EXPECT_EQ(m.positions[0].y, 0.1f);
  EXPECT_NEAR(m.normals[0].z, 1.0f, 1e-6f);
}

// A flat 6 x 6 grid with a working source snapshot.
void Flat(WorkingMesh& w) {
  std::vector<Vec3> p;
  Tris t;
  test::Grid_points(6, 1.0f, &p, &t);
  // Only inner vertices shift, each by an amount that depends on its row. The outline stays square
  // and the grid stays flat, but the inner vertices are now off centre and have somewhere to move.
  for (Vec3& q : p)
    if (q.x > 0 && q.x < 6 && q.y > 0 && q.y < 6) q.x += 0.3f * std::sin(q.y * 1.7f);
  test::Working_mesh_build(w, p, t);
  RemeshMesh& m = w.m;
  test::Prepare(m, 1.0f);
  RemeshSource& s = m.source;
  s.vertex_count = m.vertex_count;
  s.face_count = m.face_count;
  s.positions = static_cast<Vec3*>(Heap_alloc_array(m.vertex_count, sizeof(Vec3)));
  s.vertex_halfedge = static_cast<uint32_t*>(Heap_alloc_array(m.vertex_count, 4));
  s.corner_vertex = static_cast<uint32_t*>(Heap_alloc_array(3ull * m.face_count, 4));
  s.opposite = static_cast<int32_t*>(Heap_alloc_array(3ull * m.face_count, 4));
  s.face_normals = static_cast<Vec3*>(Heap_alloc_array(m.face_count, sizeof(Vec3)));
  std::memcpy(s.positions, m.positions, m.vertex_count * sizeof(Vec3));
  std::memcpy(s.vertex_halfedge, m.vertex_halfedge, m.vertex_count * 4);
  // Twelve bytes per face are three corners of four bytes each.
  std::memcpy(s.corner_vertex, m.corner_vertex, 12ull * m.face_count);
  std::memcpy(s.opposite, m.opposite, 12ull * m.face_count);
  // The normals come after the copies, once the source's own positions and corners are filled in.
  Remesh_source_face_normals(m, 0, m.face_count);
  // The source is an exact copy, so face numbers agree between the two. Each vertex starts on the
  // face of its own half-edge: half-edge 14 belongs to face 14 / 3 = 4.
  for (uint32_t v = 0; v < m.vertex_count; ++v) m.source_face[v] = static_cast<int32_t>(m.vertex_halfedge[v] / 3);
}

TEST(RemeshRelax, CornersStayPlainVerticesMoveOnTheSurface) {
  WorkingMesh w;
  Flat(w);
  RemeshMesh& m = w.m;
  // The flags are added after the snapshot was taken, and only on the working mesh.
  m.vertex_flags[8] |= kRemeshVertexCorner | kRemeshVertexFeature;
  const Vec3 corner = m.positions[8];
  std::vector<Vec3> before(m.positions, m.positions + m.vertex_count);
  ASSERT_TRUE(Remesh_relax(m, 1.0f, 1, 0.0f));
  EXPECT_TRUE(m.positions[8].x == corner.x && m.positions[8].y == corner.y) << "a corner never moves";
  uint32_t moved = 0;
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    EXPECT_EQ(m.positions[v].z, 0.0f) << "projected back onto the plane";
    moved += m.positions[v].x != before[v].x || m.positions[v].y != before[v].y;
  }
  // Holding every vertex still would satisfy the checks above, so a minimum number of moves is
  // required as well.
  EXPECT_GT(moved, 10u);
}

TEST(RemeshRelax, JitterIsTheSameOnEveryRun) {
  WorkingMesh a, b;
  Flat(a);
  Flat(b);
  // With weight 0 the smoothing contributes nothing, which leaves the jitter as the source of
  // movement. The comparison is byte for byte, so even a difference in the last bit would fail.
  ASSERT_TRUE(Remesh_relax(a.m, 0.0f, 1, 0.3f));
  ASSERT_TRUE(Remesh_relax(b.m, 0.0f, 1, 0.3f));
  EXPECT_EQ(std::memcmp(a.m.positions, b.m.positions, a.m.vertex_count * sizeof(Vec3)), 0);
}

TEST(RemeshRelax, WeightZeroOnlyReprojects) {
  WorkingMesh w;
  Flat(w);
  RemeshMesh& m = w.m;
  std::vector<Vec3> before(m.positions, m.positions + m.vertex_count);
  ASSERT_TRUE(Remesh_relax(m, 0.0f, 1, 0.0f));
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    EXPECT_NEAR(m.positions[v].x, before[v].x, 1e-6f);
    EXPECT_NEAR(m.positions[v].y, before[v].y, 1e-6f);
  }
}

// ------------------------------------------------------------ folds

TEST(RemeshFolds, FoldTestAndRepair) {
  // Two faces over edge a(0)-b(1): c(2) fixed, d(3) placed per case.
  struct Case {
    const char* name;
    Vec3 d;
    bool folded;
  };
  // The angle is 130 degrees in radians. The second case places d at (0.5, -0.643, 0.766), so the
  // faces open by 130 degrees around the edge and d stays on the far side from c. The third case
  // puts d on c's side, almost flat against the first face.
  const float r = 130.0f * 3.14159265f / 180.0f;
  const Case cases[] = {
      {"flat", {0.5f, -1, 0}, false},
      {"130 degrees, not overlapping", {0.5f, -std::cos(3.14159265f - r), std::sin(3.14159265f - r)}, false},
      {"folded back over c", {0.5f, 0.6f, 0.1f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingMesh w;
    // The second face runs along the shared edge from 1 to 0, so the two windings agree and the
    // fold comes from the position of d alone.
    test::Working_mesh_build(w, {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, c.d}, Tris{{0, 1, 2}, {1, 0, 3}});
    test::Prepare(w.m, 1.0f);
    EXPECT_EQ(Remesh_edge_is_folded(w.m, test::Halfedge_of(w.m, 0, 1), nullptr), c.folded);
  }
  // A mesh without folds: nothing flipped.
  WorkingMesh flat;
  Flat(flat);
  EXPECT_EQ(Remesh_repair_folds(flat.m), 0);
}

TEST(RemeshFolds, FoldedFeatureEdgeIsNeverFlipped) {
  WorkingMesh w;
  test::Working_mesh_build(w, {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, 0.6f, 0.1f}}, Tris{{0, 1, 2}, {1, 0, 3}});
  test::Prepare(w.m, 1.0f);
  RemeshMesh& m = w.m;
  const uint32_t h = test::Halfedge_of(m, 0, 1);
  // A chain index on the edge makes it a feature, and both half-edges get it so that the two sides
  // agree. The shape is the folded case from the table above, so the chain is what prevents the
  // flip.
  m.halfedge_chain[h] = m.halfedge_chain[m.opposite[h]] = 0;
  const std::string before = test::Snapshot(m);
  EXPECT_EQ(Remesh_unfold_edge(m, h), 0);
  EXPECT_EQ(test::Snapshot(m), before);
}

// ------------------------------------------------------------ adaptive sizing

void Built_torus(RemeshMesh& m, uint32_t rings, uint32_t segments) {
  Mesh torus;
  test::Torus(torus.get(), 3.0f, 1.0f, rings, segments);
  RemeshOptions o;
  RemeshOptions_init(o);
  o.adaptivity = 1.0f;
  ASSERT_TRUE(Remesh_build_working_mesh(torus.g, &o, m));
  m.adaptivity = 1.0f;
}

TEST(RemeshSizing, AdaptiveRangeAndBudget) {
  RemeshMesh m;
  Remesh_mesh_init(m);
  Built_torus(m, 48, 96);
  const double budget = 6000.0;
  ASSERT_TRUE(Remesh_adapt_sizing(m, budget));
  // These starting values let the first live vertex set both ends of the range. Dead vertices are
  // skipped because their sizing no longer means anything.
  float lo = INFINITY, hi = 0.0f;
  std::vector<float> first(m.sizing, m.sizing + m.vertex_count);
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    lo = std::min(lo, m.sizing[v]);
    hi = std::max(hi, m.sizing[v]);
  }
  // The largest size may be eight times the smallest, with a small relative allowance for float
  // rounding.
  EXPECT_LE(hi / lo, 8.0f * 1.0001f);
  // With size_scale 1, the estimate after a rescale meets the budget.
  m.size_scale = 1.0f;
  Remesh_rescale_sizing(m, budget);
  EXPECT_NEAR(Remesh_estimate_face_count(m), budget, 1e-3 * budget);
  // Doubling the budget shrinks every size by sqrt 2.
  std::vector<float> at_budget(m.sizing, m.sizing + m.vertex_count);
  Remesh_rescale_sizing(m, 2.0 * budget);
  for (uint32_t v = 0; v < m.vertex_count; ++v)
    if (!(m.vertex_flags[v] & kRemeshVertexDead)) {
      // The number of faces grows with one over the size squared, so twice the faces need sizes
      // divided by the square root of 2, about 1.4142. The ratio has to hold at every live vertex,
      // which shows that the rescale is uniform.
      EXPECT_NEAR(at_budget[v] / m.sizing[v], std::sqrt(2.0f), 1e-4f);
    }
  Remesh_release(m);
}

TEST(RemeshSizing, FlatOrBarelyCurvedKeepsItsSizing) {
  // A flat grid has no curved vertex; a closed pyramid has five, too few
  // for a distribution: both keep their sizing, unscaled.
  Mesh flat;
  test::Mesh_grid(flat.get(), 20, 20, true);
  Mesh pyramid;
  test::Mesh_set(pyramid.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0.7f}},
                 {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
  for (const Geometry* g : {flat.get(), pyramid.get()}) {
    RemeshMesh m;
    Remesh_mesh_init(m);
    RemeshOptions o;
    RemeshOptions_init(o);
    // Angle features are turned off so that the pyramid's sharp edges are not treated as features.
    o.angle_features = 0;
    ASSERT_TRUE(Remesh_build_working_mesh(*g, &o, m));
    m.adaptivity = 1.0f;
    std::vector<float> before(m.sizing, m.sizing + m.vertex_count);
    ASSERT_TRUE(Remesh_adapt_sizing(m, 100.0));
    // The comparison is byte for byte: the budget of 100 must not cause even a uniform rescale
    // when there is no curvature distribution to work from.
    EXPECT_EQ(std::memcmp(before.data(), m.sizing, before.size() * sizeof(float)), 0);
    Remesh_release(m);
  }
}

}  // namespace
}  // namespace brim
