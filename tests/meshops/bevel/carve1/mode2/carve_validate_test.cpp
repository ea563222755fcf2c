// Output validation (examined faces, zero-length edges, repeated
// half-edges, holes and their open-boundary excuses), the OBJ dump before
// and after the walks, and the point and corner attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../carve_fixture.h"
#include "meshops/bevel/carve1/carve1_attributes.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_validate.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using test::CarveMesh;

// The tests here build small meshes, put hand-written carve results into the state and check what
// validation, the OBJ dump and attribute interpolation make of them. The validation tests add
// points with New_point, choose the input faces to examine with Mark_cut, and let Validate flatten
// nested face lists into the arrays Carve_validate_output reads. The mesh has to be prepared
// before either helper is used, because both depend on counts held in the bevel state. The dump
// tests compare whole files or their header, and the attribute tests compare against a linear
// function whose exact value is known everywhere.
void Strip(Geometry* g, uint32_t nx) {
  std::vector<Vec3> pts;
  for (uint32_t j = 0; j < 2; ++j) {
    for (uint32_t i = 0; i <= nx; ++i) pts.push_back(Vec3{float(i), float(j), 0.0f});
  }
  test::FaceList faces;
  // A row holds nx + 1 points, so the upper neighbour of point i is nx + 1 + i. With nx = 1 the
  // single face is 0, 1, 3, 2, counter-clockwise seen from above.
  for (uint32_t i = 0; i < nx; ++i) faces.push_back({i, i + 1, nx + 2 + i, nx + 1 + i});
  test::Mesh_set(g, pts, faces);
}

uint32_t New_point(CarveMesh& m, Vec3d at, CarveLocation where) {
  const uint32_t p = Bevel_new_points(&m.s, 1, kBevelNone);
  m.s.new_points[p - m.s.mesh_point_count] = Vec3_of(at);
  // The location table has to be grown after the point is added and before its entry is written,
  // since both use the same index.
  EXPECT_TRUE(Carve_grow_locations(&m.s, m.c));
  where.position = at;
  m.c->point_locations[p - m.s.mesh_point_count] = where;
  return p;
}

// Output faces: per input face its own list, then generated faces.
struct Output {
  std::vector<uint32_t> offsets{0}, points, first_face;
  void face(const std::vector<uint32_t>& f) {
    points.insert(points.end(), f.begin(), f.end());
    offsets.push_back(uint32_t(points.size()));
  }
  uint32_t count() const { return uint32_t(offsets.size() - 1); }
};

// Entry i of first_face is the first output face of input face i, and one closing entry marks
// where the generated faces begin. If the cube's face 3 yields two faces, the entries are 0, 1, 2,
// 3, 5, 6, 7.
int32_t Validate(CarveMesh& m, const std::vector<std::vector<std::vector<uint32_t>>>& per_input,
                 const std::vector<std::vector<uint32_t>>& generated) {
  Output o;
  for (const auto& faces : per_input) {
    o.first_face.push_back(o.count());
    for (const auto& f : faces) o.face(f);
  }
  o.first_face.push_back(o.count());
  for (const auto& f : generated) o.face(f);
  return Carve_validate_output(&m.s, m.c, o.offsets.data(), o.points.data(), o.first_face.data(), o.count());
}

// Gives the listed faces a first piece and every other face kBevelNone, which leaves them whole.
// Each call replaces the previous marks, so a test can validate the same output under different
// cuts.
void Mark_cut(CarveMesh& m, std::vector<uint32_t> faces) {
  const uint32_t F = m.s.mesh_face_count;
  Heap_free(m.c->face_first_piece);
  m.c->face_first_piece = static_cast<uint32_t*>(Heap_alloc(4 * F));
  for (uint32_t f = 0; f < F; ++f) m.c->face_first_piece[f] = kBevelNone;
  for (uint32_t f : faces) m.c->face_first_piece[f] = 0;
}

std::string Message(const CarveState* c) { return c->message ? c->message : ""; }

class CarveValidateCube : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Mesh_unit_cube(m.mesh.get());
    ASSERT_TRUE(m.prepare());
    faces = test::Mesh_faces(m.mesh.get());
  }
  // Each input face yields just itself. Tests start from this closed output and alter single
  // entries.
  std::vector<std::vector<std::vector<uint32_t>>> as_is() const {
    std::vector<std::vector<std::vector<uint32_t>>> out;
    for (const auto& f : faces) out.push_back({f});
    return out;
  }
  CarveMesh m;
  test::FaceList faces;
};

TEST_F(CarveValidateCube, WholeFacesAreNotExaminedUnlessSplitsWereSnapped) {
  Mark_cut(m, {0});
  auto out = as_is();
  out[3] = {faces[3], faces[3]};  // a repeated face, not examined
  EXPECT_EQ(Validate(m, out, {}), 1) << Message(m.c);
  // One snapped split is enough to bring whole faces into the examination, and the copy of face 3
  // then repeats each of its half-edges.
  m.c->split_snap_count = 1;
  EXPECT_EQ(Validate(m, out, {}), 0);
  EXPECT_EQ(Message(m.c), "half-edge used twice");
  // The cube has only faces 0 to 5, so 7 stands out as a value the validation did not put there.
  m.c->failing_face = 7;
  m.c->split_snap_count = 0;
  EXPECT_EQ(Validate(m, as_is(), {}), 1);
  EXPECT_EQ(m.c->failing_face, 7);  // never written by the validation
}

TEST_F(CarveValidateCube, ANewPointOnTheCutWithoutATwinIsAHole) {
  // Face 0 gets a point on one of its edges that its uncut neighbour lacks.
  const uint32_t a = faces[0][0], b = faces[0][1];
  const uint32_t e = m.edge(a, b);
  const Vec3d mid = Vec3d_scale(Vec3d_add(m.at(a), m.at(b)), 0.5);
  const uint32_t q = New_point(m, mid, CarveLocation{kCarveOnEdge, e, 0.5, {}});
  Mark_cut(m, {0});
  auto out = as_is();
  // Face 0 now runs a to q to b while its neighbour still runs b to a in one step, so neither half
  // has a reverse.
  out[0] = {{a, q, faces[0][1], faces[0][2], faces[0][3]}};
  EXPECT_EQ(Validate(m, out, {}), 0);
  EXPECT_EQ(Message(m.c), "hole along the cut");
  // With the neighbour cut the same way and examined, every edge has its twin.
  uint32_t other = 0;
  // The neighbour across the edge runs it in the opposite direction, b then a. Face 0 is left out
  // of the search, so 0 can mean not found.
  for (uint32_t f = 1; f < faces.size(); ++f) {
    for (size_t k = 0; k < faces[f].size(); ++k) {
      if (faces[f][k] == b && faces[f][(k + 1) % faces[f].size()] == a) other = f;
    }
  }
  ASSERT_NE(other, 0u);
  std::vector<uint32_t> g;
  for (size_t k = 0; k < faces[other].size(); ++k) {
    g.push_back(faces[other][k]);
    // Putting q right after b yields b to q and q to a, the reverses of face 0's two halves.
    if (faces[other][k] == b) g.push_back(q);
  }
  out[other] = {g};
  Mark_cut(m, {0, other});
  EXPECT_EQ(Validate(m, out, {}), 1) << Message(m.c);
}

// The two corners have different ids, so positions must be compared to find this. Neither a to q
// nor q to b has a reverse here, yet the zero length is what gets reported.
TEST_F(CarveValidateCube, CornersAtOnePositionAreAZeroLengthEdge) {
  const uint32_t a = faces[0][0];
  const uint32_t q = New_point(m, m.at(a), CarveLocation{kCarveAtPoint, a, 0, {}});
  Mark_cut(m, {0});
  auto out = as_is();
  out[0] = {{a, q, faces[0][1], faces[0][2], faces[0][3]}};
  EXPECT_EQ(Validate(m, out, {}), 0);
  EXPECT_EQ(Message(m.c), "zero-length edge");
}

TEST(CarveValidateOpen, EdgesAlongTheOpenBoundaryNeedNoTwin) {
  CarveMesh m;
  Strip(m.mesh.get(), 1);  // 0 (0,0) 1 (1,0) 2 (0,1) 3 (1,1)
  ASSERT_TRUE(m.prepare());
  const uint32_t bottom = m.edge(0, 1), top = m.edge(2, 3);
  auto t_of = [&](uint32_t e, uint32_t from) {
    // The midpoint has parameter 0.5 from either end, so the edge's stored direction makes no
    // difference.
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(m.s.topology, e, &a, &b);
    return a == from ? 0.5 : 0.5;
  };
  const uint32_t m0 = New_point(m, {0.5, 0, 0}, CarveLocation{kCarveOnEdge, bottom, t_of(bottom, 0), {}});
  const uint32_t m1 = New_point(m, {0.5, 1, 0}, CarveLocation{kCarveOnEdge, top, t_of(top, 3), {}});
  Mark_cut(m, {0});
  // The cut from m0 to m1 is used once in each direction. The other six half-edges lie on the
  // strip's outer boundary and pass only through the excuse.
  const std::vector<std::vector<std::vector<uint32_t>>> out = {{{0, m0, m1, 2}, {m0, 1, 3, m1}}};
  EXPECT_EQ(Validate(m, out, {}), 1) << Message(m.c);
  // A point located inside the face is no excuse.
  m.c->point_locations[m0 - m.s.mesh_point_count] = CarveLocation{kCarveInFace, 0, 0, {0.5, 0, 0}};
  // The point still lies on the bottom edge by position, so for pieces of an input face the
  // recorded location decides and not the geometry.
  EXPECT_EQ(Validate(m, out, {}), 0);
  EXPECT_EQ(Message(m.c), "hole along the cut");
}

// One open vertex at point 1 whose first slot runs along the bottom
// boundary edge 0-1 and whose last slot along edge 1-3.
struct OpenVertex {
  CarveMesh m;
  OpenVertex() {
    Strip(m.mesh.get(), 1);
    EXPECT_TRUE(m.prepare());
    BevelState& s = m.s;
    s.vertices = static_cast<BevelVertex*>(Heap_calloc(1, sizeof(BevelVertex)));
    s.vertex_count = 1;
    s.vertices[0].point = 1;
    s.vertices[0].ne = 2;
    s.vertices[0].open = 1;
    // Two 4-byte entries, one for each edge at the vertex. In an open fan the first and last slots
    // are the boundary edges, and here they are the only ones.
    s.slot_edge = static_cast<uint32_t*>(Heap_alloc(8));
    s.slot_edge[0] = m.edge(0, 1);
    s.slot_edge[1] = m.edge(1, 3);
  }
};

// Both ends of the segment have to qualify: moving just the first end off the line, or just the
// second past the end of the edge, is enough to refuse it. The last case shows that the last slot
// is tried as well as the first.
TEST(CarveOpenBoundary, SegmentsOnTheOpenEdgeWithinTheirToleranceQualify) {
  OpenVertex v;
  struct Case {
    Vec3d a, b;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {{0.2, 0, 0}, {0.7, 0, 0}, 1},
      {{0.2, 5e-7, 0}, {1.0000005, 0, 0}, 1},  // within 1e-6 of the unit edge
      {{0.2, 2e-6, 0}, {0.7, 0, 0}, 0},        // off the edge
      {{0.2, 0, 0}, {1.00001, 0, 0}, 0},       // past its end
      {{1, 0.2, 0}, {1, 0.8, 0}, 1},           // the last slot's edge
  };
  for (const Case& c : cases) EXPECT_EQ(Carve_on_open_boundary(&v.m.s, c.a, c.b), c.want) << c.a.x << " " << c.a.y;
  // With the flag cleared the same slots no longer count as boundary, so a segment that qualified
  // above is refused.
  v.m.s.vertices[0].open = 0;
  EXPECT_EQ(Carve_on_open_boundary(&v.m.s, {0.2, 0, 0}, {0.7, 0, 0}), 0);
}

TEST(CarveOpenBoundary, AGeneratedFaceAlongTheOpenEdgeIsExcused) {
  OpenVertex v;
  // These points are recorded as inside the face on purpose, so the excuse based on edge locations
  // cannot apply and only the geometric one is tested.
  auto inside = [](double x, double y) { return CarveLocation{kCarveInFace, 0, 0, {x, y, 0}}; };
  const uint32_t q = New_point(v.m, {0.5, 0, 0}, inside(0.5, 0));
  const uint32_t r = New_point(v.m, {0.8, 0, 0}, inside(0.8, 0));
  const uint32_t u = New_point(v.m, {0.9, 0, 0}, inside(0.9, 0));
  const uint32_t w = New_point(v.m, {0.6, 0.3, 0}, inside(0.6, 0.3));
  // No input face is cut, so the generated face alone decides the result.
  Mark_cut(v.m, {});
  // A sliver lying on the open edge: none of its edges has a twin, all excused.
  EXPECT_EQ(Validate(v.m, {{{0, 1, 3, 2}}}, {{q, r, u}}), 1) << Message(v.m.c);
  // Off the edge the excuse ends.
  EXPECT_EQ(Validate(v.m, {{{0, 1, 3, 2}}}, {{q, r, w}}), 0);
  // The edge from q to r still lies on the boundary, but the two edges meeting at w leave it and
  // have no reverse.
  EXPECT_EQ(Message(v.m.c), "hole along the cut");
  // The excuse is for generated faces only.
  Mark_cut(v.m, {0});
  EXPECT_EQ(Validate(v.m, {{{q, r, u}}}, {}), 0);
  EXPECT_EQ(Message(v.m.c), "hole along the cut");
}

// ---------------------------------------------------------------- the dump

std::string Read(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing dump shows up as a failed
  // comparison.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct DumpRun {
  CarveMesh m;
  DumpRun() {
    Strip(m.mesh.get(), 1);
    EXPECT_TRUE(m.prepare());
    CarveState* c = m.c;
    c->segments = static_cast<CarveSegment*>(Heap_calloc(2, sizeof(CarveSegment)));
    c->segment_count = 2;
    // The dump names a segment with a span as a rail carrying that span's number, and one with
    // kBevelNone there as a run. Both segments are diagonals of the unit quad, which makes their
    // end points easy to tell apart.
    c->segments[0] = CarveSegment{0, 3, {0, 0, 1}, 0, 0, 5, 0};            // a rail of span 5
    c->segments[1] = CarveSegment{1, 2, {0, 0, 1}, 0, 1, kBevelNone, 0};  // a run
  }
};

TEST(CarveDump, BeforeTheWalksSegmentsAreTwoPointLines) {
  DumpRun d;
  d.m.c->message = "open chord";
  const std::string path = test::Temp_path("carve_dump_before.obj");
  ASSERT_EQ(Carve_dump_obj(&d.m.s, path.c_str()), 1);
  // The face number 4294967295 is the 32-bit pattern with all bits set, printed while no failing
  // face is recorded. OBJ vertex numbers start at 1 and run on across objects, so the second line
  // joins 3 and 4.
  EXPECT_EQ(Read(path),
            "# carve fail: open chord face 4294967295\n"
            "o seg0_rail5_a0_b3\nv 0 0 0\nv 1 1 0\nl 1 2\n"
            "o seg1_run0_a1_b2\nv 1 0 0\nv 0 1 0\nl 3 4\n");
  std::remove(path.c_str());
}

TEST(CarveDump, AfterTheWalksSegmentsFollowTheirStopsAndTheFailingFaceFollows) {
  DumpRun d;
  CarveState* c = d.m.c;
  // Only the positions matter to the dump, so the rest of each stop stays zero. Segment 1 is given
  // no stops and is expected as a two-point line even now.
  c->stops = static_cast<CarveStop*>(Heap_calloc(3, sizeof(CarveStop)));
  c->stop_count = 3;
  c->stops[0].location.position = {0, 0, 0};
  c->stops[1].location.position = {0.5, 0.25, 0};
  c->stops[2].location.position = {1, 1, 0};
  c->segments[0].first_stop = 0;
  c->segments[0].stop_count = 3;
  c->failing_face = 0;
  const std::string path = test::Temp_path("carve_dump_after.obj");
  ASSERT_EQ(Carve_dump_obj(&d.m.s, path.c_str()), 1);
  // Without a message the header says none. The three stops take vertices 1 to 3, the run 4 and 5,
  // and the failing face 6 to 9 in its own corner order.
  EXPECT_EQ(Read(path),
            "# carve fail: none face 0\n"
            "o seg0_rail5_a0_b3\nv 0 0 0\nv 0.5 0.25 0\nv 1 1 0\nl 1 2 3\n"
            "o seg1_run0_a1_b2\nv 1 0 0\nv 0 1 0\nl 4 5\n"
            "o failface0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 6 7 8 9\n");
  std::remove(path.c_str());
}

TEST(CarveDump, TheDriverWritesTheSwitchsPathRelativeToTheWorkingFolder) {
  // A border attempt fails (the zip, by its test hook) after the walks: the
  // driver dumps.
  const std::string name = "brim" + std::to_string(Os_process_id()) + "_carve_dump.obj";
  // A file left by an earlier run could satisfy the checks below without any dump being written.
  std::remove(name.c_str());
  setenv("BRIM_BEVEL_CARVE_DUMP", name.c_str(), 1);
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  std::vector<int32_t> edges{0};
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o{};
  o.width = 0.1f;
  o.segments = 1;
  o.profile = 0.5f;
  o.clamp = 1;
  o.boundary = 1;
  const int32_t before = CarveBorder_fail_zip_for_test(1);
  EXPECT_EQ(Bevel_run(mesh.get(), &list, &o, nullptr, nullptr, kBevelModeCarveBorder, 1.0, nullptr, nullptr),
            kBevelBorderFailed);
  // The hook and the environment variable are shared by the whole process, so both are put back
  // before any check, or later tests would fail their zips and write dumps too.
  CarveBorder_fail_zip_for_test(before);
  unsetenv("BRIM_BEVEL_CARVE_DUMP");
  const std::string text = Read(name);
  std::remove(name.c_str());
  // A reverse search limited to position 0 can only match at the start, so this requires the
  // header to be the first line.
  EXPECT_EQ(text.rfind("# carve fail: border: no valid zipper face 4294967295\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nl "), std::string::npos);
}

TEST(CarveDump, APathThatCannotBeOpenedIsIgnored) {
  DumpRun d;
  const std::string path = test::Temp_path("no_such_folder/x/carve.obj");
  EXPECT_EQ(Carve_dump_obj(&d.m.s, path.c_str()), 0);
}

// ---------------------------------------------------------------- attributes

// A 2 x 2 grid of unit quads with planar UVs (x, y, 0) per point.
struct Planar {
  CarveMesh m;
  VectorArray uv;
  Planar() {
    test::Mesh_grid(m.mesh.get(), 2, 2, false);
    EXPECT_TRUE(m.prepare());
    VectorArray_init(&uv);
    EXPECT_TRUE(VectorArray_resize_fill(&uv, m.s.mesh_point_count, Vec3{0, 0, 0}));
    for (uint32_t p = 0; p < m.s.mesh_point_count; ++p) {
      const Vec3d x = m.at(p);
      VectorArray_set(&uv, p, Vec3{float(3 * x.x + 1), float(-2 * x.y), float(x.x + x.y)});
    }
  }
  ~Planar() { VectorArray_free(&uv); }
  Vec3 want(Vec3d x) const { return Vec3{float(3 * x.x + 1), float(-2 * x.y), float(x.x + x.y)}; }
};

void Expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(CarveAttributes, NewPointsTakeThePointEdgeOrFaceValue) {
  Planar p;
  CarveMesh& m = p.m;
  const uint32_t e = m.edge(0, 1);
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(m.s.topology, e, &a, &b);
  const Vec3d mid = Vec3d_scale(Vec3d_add(m.at(a), m.at(b)), 0.5);
  const uint32_t on_point = New_point(m, m.at(4), CarveLocation{kCarveAtPoint, 4, 0, {}});
  const uint32_t on_edge = New_point(m, mid, CarveLocation{kCarveOnEdge, e, 0.5, {}});
  const Vec3d inside{0.3, 0.6, 0};
  // The point lies in the first cell, so the expected value is (1.9, -1.2, 0.9).
  const uint32_t in_face = New_point(m, inside, CarveLocation{kCarveInFace, 0, 0, {}});
  const Vec3 at4 = VectorArray_get(&p.uv, 4);
  const Vec3 got = Carve_point_attribute(&m.s, &p.uv, on_point);
  // A point located at a mesh point takes that point's value unchanged, so equality is exact. The
  // edge and face values are computed and get a tolerance.
  EXPECT_EQ(got.x, at4.x);
  EXPECT_EQ(got.y, at4.y);
  EXPECT_EQ(got.z, at4.z);
  const Vec3 va = VectorArray_get(&p.uv, a), vb = VectorArray_get(&p.uv, b);
  Expect_near(Carve_point_attribute(&m.s, &p.uv, on_edge),
              Vec3{(va.x + vb.x) / 2, (va.y + vb.y) / 2, (va.z + vb.z) / 2}, 1e-6f);
  Expect_near(Carve_point_attribute(&m.s, &p.uv, in_face), p.want(inside), 1e-5f);
}

TEST(CarveAttributes, APulledPointIsInterpolatedFromTheCornersBeforeThePull) {
  Planar p;
  CarveMesh& m = p.m;
  const uint32_t centre = 4;
  // The move has to be noted before the position is overwritten, since the interpolation needs the
  // corners as they were before the pull.
  ASSERT_EQ(CarveState_note_move(m.c, m.mesh.get(), centre), 1);
  const Vec3d moved{1.2, 0.9, 0};
  VectorArray_set(&m.mesh->positions, centre, Vec3_of(moved));
  // The value stored at the centre is (4, -2, 2), while the pulled place calls for (4.6, -1.8,
  // 2.1), so returning the stored value would fail.
  Expect_near(Carve_point_attribute(&m.s, &p.uv, centre), p.want(moved), 1e-5f);
  // In the frame of the moved point's own corner of each of its faces.
  for (uint32_t f = 0; f < m.s.mesh_face_count; ++f) {
    for (uint32_t k = m.s.face_offsets[f]; k < m.s.face_offsets[f + 1]; ++k) {
      if (m.s.corner_points[k] != centre) continue;
      // The centre belongs to all four quads, and because the data is linear each of them must
      // give the same answer, even where the moved place lies outside the quad.
      Expect_near(Carve_corner_attribute_at(&m.s, &p.uv, f, k, moved), p.want(moved), 1e-5f);
    }
  }
  Carve_restore_moved(m.c, m.mesh.get());
}

TEST(CarveAttributes, CollinearFirstCornersGiveTheFirstValue) {
  CarveMesh m;
  test::Mesh_set(m.mesh.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 3}});
  ASSERT_TRUE(m.prepare());
  VectorArray v;
  VectorArray_init(&v);
  ASSERT_TRUE(VectorArray_resize_fill(&v, 4, Vec3{0, 0, 0}));
  // Each corner gets its own number, so the result shows which corner supplied it. A collinear
  // frame spans no area and cannot be solved for weights, and the expected 2 is the value of
  // corner 1, where the frame starts.
  for (uint32_t i = 0; i < 4; ++i) VectorArray_set(&v, i, Vec3{float(i + 1), 0, 0});
  // Corner 1's frame is 1, 2 and 0: collinear.
  EXPECT_EQ(Carve_corner_attribute_at(&m.s, &v, 0, 1, {1.5, 0.2, 0}).x, 2.0f);
  VectorArray_free(&v);
}

}  // namespace
}  // namespace brim
