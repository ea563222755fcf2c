// Construction of a solid from an indexed mesh: the status of the first
// defect of a record, runs and provenance, the context's cancel byte and
// progress, and round trips through the export.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "foundation/construction/construct_fixture.h"
#include "geometry/triangulate/triangulate.h"
#include "meshops/primitives/closed_shapes.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim_boolean {
namespace {

using test::Mesh_from;
using test::Tetra;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four vertices in twelve values and four triangles in twelve corners, so the valid indices are 0
// to 3 and 3T is 12; the edits below count on these numbers. Each call returns a new record, which
// a test may change freely.
SolidMesh TetraMesh() { return Mesh_from(Tetra()); }

// One row of the status table: `edit` damages a sound tetrahedron in place, and `status` is what
// building from the result has to report.
struct StatusCase {
  std::string name;
  std::function<void(SolidMesh&)> edit;
  int32_t status;
};

// Rows with two defects pin the order of the checks: too few triangles before the stride, the
// stride before the merge lengths, transform lengths before face ids, face ids before non-finite
// positions, positions before tangents, merge indices before corner indices. Moving a check in the
// constructor can change which status such a record gets.
TEST(SolidConstructStatus, FirstFailingCheckDecides) {
  const std::vector<StatusCase> cases = {
      {"tetrahedron", [](SolidMesh&) {}, kSolidOk},
      {"no vertices, no triangles", [](SolidMesh& m) { m = SolidMesh{}; }, kSolidOk},
      {"no vertices, some triangles", [](SolidMesh& m) { m.vertex_data.clear(); }, kSolidNotClosed},
      {"three vertices", [](SolidMesh& m) { m.vertex_data.resize(9); }, kSolidNotClosed},
      {"three triangles", [](SolidMesh& m) { m.triangles.resize(9); }, kSolidNotClosed},
      {"three triangles beat stride 1", [](SolidMesh& m) { m.stride = 1; m.triangles.resize(9); }, kSolidNotClosed},
      {"three vertices at stride 2", [](SolidMesh& m) { m.stride = 2; m.vertex_data.resize(6); }, kSolidNotClosed},
      {"open surface", [](SolidMesh& m) {
         // The tetrahedron is replaced because dropping one of its triangles would already fail as
         // too few. Here 33 corners leave eleven triangles, whose odd number of halfedges cannot
         // all find a partner.
         m = Mesh_from(test::Triangles_from(brim::test::TriMesh_cube()));
         m.triangles.resize(33);
       }, kSolidNotClosed},
      {"stride 0", [](SolidMesh& m) { m.stride = 0; }, kSolidStrideTooSmall},
      {"stride 0 with no vertex data", [](SolidMesh& m) { m.stride = 0; m.vertex_data.clear(); }, kSolidStrideTooSmall},
      {"stride 2", [](SolidMesh& m) { m.stride = 2; m.vertex_data.resize(8); }, kSolidStrideTooSmall},
      {"stride 2 beats a merge mismatch", [](SolidMesh& m) {
         m.stride = 2;
         // Eight values at stride 2 still make four vertices, so the record is not turned away for
         // having too few of them.
         m.vertex_data.resize(8);
         m.merge_from = {1};
       }, kSolidStrideTooSmall},
      {"merge lengths differ", [](SolidMesh& m) { m.merge_from = {1}; }, kSolidMergeLengthMismatch},
      {"merge mismatch beats a NaN", [](SolidMesh& m) { m.merge_from = {1}; m.vertex_data[0] = kNaN; },
       kSolidMergeLengthMismatch},
      {"transform length", [](SolidMesh& m) { m.run_source_ids = {4}; m.run_transforms.assign(11, 0.0); },
       kSolidTransformLengthMismatch},
      {"transforms without ids", [](SolidMesh& m) { m.run_transforms.assign(12, 1.0); },
       kSolidTransformLengthMismatch},
      {"transform length beats face ids", [](SolidMesh& m) {
         m.run_source_ids = {4};
         // One run takes 12 transform values, so 13 is one too many. The single face id is wrong
         // as well, against four triangles, but must not be the defect reported.
         m.run_transforms.assign(13, 0.0);
         m.face_ids = {1};
       }, kSolidTransformLengthMismatch},
      {"offsets length", [](SolidMesh& m) { m.run_source_ids = {4, 5}; m.run_offsets = {0, 3, 6, 9}; },
       kSolidRunOffsetsLengthMismatch},
      {"offsets not from 0", [](SolidMesh& m) { m.run_source_ids = {4}; m.run_offsets = {3, 12}; },
       kSolidRunOffsetsLengthMismatch},
      {"offsets decreasing", [](SolidMesh& m) { m.run_source_ids = {4, 5, 6}; m.run_offsets = {0, 9, 3, 12}; },
       kSolidRunOffsetsLengthMismatch},
      {"offsets past 3T", [](SolidMesh& m) { m.run_source_ids = {4, 5}; m.run_offsets = {0, 6, 15}; },
       kSolidRunOffsetsLengthMismatch},
      {"offsets short of 3T", [](SolidMesh& m) { m.run_source_ids = {4, 5}; m.run_offsets = {0, 3, 9}; },
       kSolidRunOffsetsLengthMismatch},
      {"offsets of three runs without ids", [](SolidMesh& m) { m.run_offsets = {0, 6, 12}; },
       kSolidRunOffsetsLengthMismatch},
      {"two ids without offsets", [](SolidMesh& m) { m.run_source_ids = {4, 5}; }, kSolidRunOffsetsLengthMismatch},
      {"bad offsets beat a bad corner", [](SolidMesh& m) {
         m.run_source_ids = {4};
         // Two entries are the right number for one run; the fault is the first one, which is not
         // 0. Corner value 4 below is one past the last vertex.
         m.run_offsets = {3, 12};
         m.triangles[5] = 4;
       }, kSolidRunOffsetsLengthMismatch},
      {"face ids length", [](SolidMesh& m) { m.face_ids = {1, 2, 3}; }, kSolidFaceIdsLengthMismatch},
      {"face ids beat a NaN", [](SolidMesh& m) { m.face_ids = {1}; m.vertex_data[4] = kNaN; },
       kSolidFaceIdsLengthMismatch},
      {"NaN position", [](SolidMesh& m) { m.vertex_data[4] = kNaN; }, kSolidNonFinite},
      {"infinite position beats a NaN tangent", [](SolidMesh& m) {
         m.vertex_data[4] = std::numeric_limits<double>::infinity();
         m.tangents.assign(48, kNaN);
       }, kSolidNonFinite},
      {"NaN property value", [](SolidMesh& m) {
         // Rebuilds the record at stride 4, each vertex being its position and one property value.
         // Only vertex 2 gets a NaN there, so all positions stay finite and the status has to come
         // from the property channel.
         SolidMesh w;
         w.stride = 4;
         for (uint64_t v = 0; v < 4; ++v) {
           w.vertex_data.insert(w.vertex_data.end(), m.vertex_data.begin() + 3 * v, m.vertex_data.begin() + 3 * v + 3);
           w.vertex_data.push_back(v == 2 ? kNaN : 0.5);
         }
         w.triangles = m.triangles;
         m = w;
       }, kSolidNonFinite},
      {"NaN transform", [](SolidMesh& m) {
         // The id and the 12 values agree in length, so the length check passes and the NaN itself
         // is what gets reported.
         m.run_source_ids = {4};
         m.run_transforms = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, kNaN, 0};
       }, kSolidNonFiniteRunData},
      {"NaN tangent", [](SolidMesh& m) { m.tangents.assign(48, 0.0); m.tangents[47] = kNaN; }, kSolidNonFiniteRunData},
      {"merge index V", [](SolidMesh& m) { m.merge_from = {4}; m.merge_to = {0}; }, kSolidMergeIndexOutOfRange},
      {"merge target V beats a bad corner", [](SolidMesh& m) {
         // One source and one target, so the lengths match and the range check is reached; target
         // 4 is out of range for four vertices.
         m.merge_from = {0};
         m.merge_to = {4};
         m.triangles[0] = 4;
       }, kSolidMergeIndexOutOfRange},
      {"corner index V", [](SolidMesh& m) { m.triangles[7] = 4; }, kSolidIndexOutOfRange},
      {"corner index 2^32 + 2 reads as 2", [](SolidMesh& m) { m.triangles[1] = (uint64_t{1} << 32) + 2; }, kSolidOk},
      {"merges collapse every triangle", [](SolidMesh& m) {
         // Every index is in range, but all vertices become vertex 0: the triangle 0, 2, 1 turns
         // into 0, 0, 0, and so do the other three.
         m.merge_from = {1, 2, 3};
         m.merge_to = {0, 0, 0};
       }, kSolidNonFinite},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so no edit carries over into the next.
    SolidMesh m = TetraMesh();
    c.edit(m);
    Solid::Impl s(m);
    EXPECT_EQ(s.status, c.status);
    // A rejected record must leave no partial solid behind: halfedges, positions and runs are all
    // empty, whichever check failed.
    if (c.status != kSolidOk) {
      EXPECT_EQ(s.halfedges.size(), 0u);
      EXPECT_EQ(s.positions.size(), 0u);
      EXPECT_TRUE(s.provenance.runs.empty());
    }
  }
}

TEST(SolidConstructStatus, CancelledContextLeavesProgressAlone) {
  ExecutionContext::Impl ctx;
  // Set before the build starts, so the constructor has to notice it without finishing any step
  // that counts as progress.
  ctx.cancel = 1;
  Solid::Impl s(TetraMesh(), &ctx);
  EXPECT_EQ(s.status, kSolidCancelled);
  EXPECT_EQ(s.halfedges.size(), 0u);
  EXPECT_EQ(ctx.progress.load(), 0);
}

TEST(SolidConstructStatus, CompletedBuildAddsSevenToProgress) {
  ExecutionContext::Impl ctx;
  // Starting from 5 tells adding from overwriting: 5 + 7 = 12, and a second build on the same
  // context gives 12 + 7 = 19.
  ctx.progress = 5;
  Solid::Impl s(TetraMesh(), &ctx);
  EXPECT_EQ(s.status, kSolidOk);
  EXPECT_EQ(ctx.progress.load(), 12);
  Solid::Impl again(TetraMesh(), &ctx);
  EXPECT_EQ(ctx.progress.load(), 19);
}

TEST(SolidConstruct, TetrahedronIsAccepted) {
  Solid::Impl s(TetraMesh());
  ASSERT_EQ(s.status, kSolidOk);
  EXPECT_EQ(s.triangle_count(), 4u);
  EXPECT_EQ(s.vertex_count(), 4u);
  EXPECT_TRUE(s.check_halfedges());
  // The solid as a whole has no source id of its own, even though its single run does have one.
  EXPECT_EQ(s.provenance.source_id, -1);
  EXPECT_EQ(s.tree.node_boxes.size() > 0, true);
  // Epsilon from the bounds, tolerance raised to it.
  EXPECT_DOUBLE_EQ(s.epsilon, 1e-12);
  EXPECT_DOUBLE_EQ(s.tolerance, 1e-12);
}

TEST(SolidConstruct, StrideThreeWithMergesSharesPropertyAndPositionVertices) {
  // The cube with four corners per face, tied together by merge pairs.
  const brim::test::TriMesh cube = brim::test::TriMesh_cube();
  SolidMesh m;
  std::map<std::tuple<double, double, double>, uint64_t> first;
  for (uint64_t f = 0; f < cube.corners.size(); ++f) {
    // Every corner becomes a vertex of its own: 36 vertices for 12 triangles, at 8 distinct
    // positions, which leaves 28 merge pairs.
    const brim::Vec3 p = cube.points[cube.corners[f]];
    m.vertex_data.insert(m.vertex_data.end(), {p.x, p.y, p.z});
    m.triangles.push_back(f);
    // `emplace` keeps the existing entry when the position is known, so `it->second` is the first
    // corner seen there. All pairs of one position thus point straight at the same vertex, with no
    // chains.
    auto [it, fresh] = first.emplace(std::make_tuple(p.x, p.y, p.z), f);
    if (!fresh) {
      m.merge_from.push_back(f);
      m.merge_to.push_back(it->second);
    }
  }
  Solid::Impl s(m);
  ASSERT_EQ(s.status, kSolidOk);
  EXPECT_EQ(s.triangle_count(), 12u);
  EXPECT_EQ(s.vertex_count(), 8u);
  EXPECT_EQ(s.prop_count, 0);
  EXPECT_TRUE(s.props.empty());
  // Without property channels there is nothing to keep apart at a merged corner, so both vertex
  // indices of a halfedge must be the same.
  for (uint64_t h = 0; h < s.halfedges.size(); ++h)
    EXPECT_EQ(s.halfedges.prop_vertex[h], s.halfedges.start_vertex[h]);
}

TEST(SolidConstruct, RunsAndTheirSources) {
  {
    SCOPED_TRACE("no ids, no offsets: one run whose source id is its mesh id");
    Solid::Impl s(TetraMesh());
    ASSERT_EQ(s.provenance.runs.size(), 1u);
    const auto& [id, run] = *s.provenance.runs.begin();
    EXPECT_EQ(run.source_id, static_cast<int32_t>(id));
    for (const TriSource& t : s.provenance.tri_sources) {
      EXPECT_EQ(t.mesh_id, id);
      EXPECT_EQ(t.source_id, static_cast<int32_t>(id));
    }
  }
  {
    SCOPED_TRACE("one offset entry gets 3T appended; flags without their data are ignored");
    SolidMesh m = TetraMesh();
    m.run_source_ids = {42};
    // Completed to {0, 12}, which makes the one run cover all four triangles.
    m.run_offsets = {0};
    // Both flag bits are set: 1 asks for reversed, 2 for normals. Neither may stick, since the
    // record has no transforms and stride 3 leaves no property channels.
    m.run_flags = {3};
    m.face_ids = {7, 8, 9, 10};
    Solid::Impl s(m);
    ASSERT_EQ(s.status, kSolidOk);
    ASSERT_EQ(s.provenance.runs.size(), 1u);
    const RunInfo& run = s.provenance.runs.begin()->second;
    EXPECT_EQ(run.source_id, 42);
    EXPECT_FALSE(run.reversed);     // no transforms
    EXPECT_FALSE(run.has_normals);  // fewer than 3 channels
    // Collected as a set, so the test holds whatever order the build puts the triangles in.
    std::set<int32_t> faces;
    for (const TriSource& t : s.provenance.tri_sources) {
      EXPECT_EQ(t.source_id, 42);
      faces.insert(t.face_id);
    }
    EXPECT_EQ(faces, (std::set<int32_t>{7, 8, 9, 10}));
  }
  {
    SCOPED_TRACE("two runs over two tetrahedra, flags kept with their data");
    test::Triangles both = Tetra();
    const test::Triangles far = Tetra({5, 0, 0});
    for (const auto& p : far.points) both.points.push_back(p);
    // The second tetrahedron's points follow the first four, so its corners move up by 4.
    for (int c : far.corners) both.corners.push_back(c + 4);
    SolidMesh m = Mesh_from(both);
    for (uint64_t v = 0; v < 8; ++v) {  // three property channels
      // The vertices before v are already six values wide, so 6v + 3 is the place just after the
      // position of v: for v = 1 that is index 9. Going through them in any other order would
      // break this.
      m.vertex_data.insert(m.vertex_data.begin() + static_cast<int64_t>(6 * v + 3), {0.0, 0.0, 1.0});
    }
    m.stride = 6;
    m.run_source_ids = {11, 12};
    // Offsets count corners, not triangles: twelve for each tetrahedron.
    m.run_offsets = {0, 12, 24};
    m.run_flags = {1, 2};
    m.run_transforms.assign(24, 0.0);
    // Ones at 0, 4, 8 and at 12, 16, 20 give each run an identity transform, so reversal can only
    // come from the flag.
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 3; ++i) m.run_transforms[static_cast<uint64_t>(12 * r + 4 * i)] = 1.0;
    Solid::Impl s(m);
    ASSERT_EQ(s.status, kSolidOk);
    ASSERT_EQ(s.provenance.runs.size(), 2u);
    auto it = s.provenance.runs.begin();
    const MeshId first = it->first;
    EXPECT_EQ(it->second.source_id, 11);
    EXPECT_TRUE(it->second.reversed);
    EXPECT_FALSE(it->second.has_normals);
    ++it;
    // The runs of one build get consecutive mesh ids, in the order of the record.
    EXPECT_EQ(it->first, first + 1);
    EXPECT_EQ(it->second.source_id, 12);
    EXPECT_FALSE(it->second.reversed);
    EXPECT_TRUE(it->second.has_normals);
    for (uint64_t t = 0; t < s.triangle_count(); ++t) {
      // Triangles may have been reordered, so position tells which run one came from: the first
      // tetrahedron spans x from 0 to 1, the second from 5 to 6.
      const double x = s.positions[static_cast<uint64_t>(s.halfedges.start_vertex[3 * t])].x;
      EXPECT_EQ(s.provenance.tri_sources[t].source_id, x < 2.5 ? 11 : 12);
    }
  }
}

TEST(SolidConstruct, TwoBuildsGetDisjointMeshIds) {
  SolidMesh m = TetraMesh();
  m.run_source_ids = {1, 2};
  m.run_offsets = {0, 6, 12};  // an open split of one closed surface is fine: runs do not pair
  Solid::Impl a(m), b(m);
  ASSERT_EQ(a.status, kSolidOk);
  ASSERT_EQ(b.status, kSolidOk);
  std::set<MeshId> ids;
  for (const auto& e : a.provenance.runs) ids.insert(e.first);
  for (const auto& e : b.provenance.runs) EXPECT_EQ(ids.count(e.first), 0u);
  // Guards the loop above, which would also pass if `a` had no runs.
  EXPECT_EQ(ids.size(), 2u);
}

TEST(SolidConstruct, MakeSharedBuildsWithoutContext) {
  const std::shared_ptr<Solid::Impl> s = Solid::Impl::make_shared(TetraMesh());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, kSolidOk);
  EXPECT_EQ(s->triangle_count(), 4u);
}

// ------------------------------------------------------------ round trips

void Expect_round_trip(const SolidMesh& in) {
  // Builds and exports, then compares triangles by position. Vertex numbering and triangle order
  // may change on the way; winding and the number of copies of a triangle may not.
  Solid::Impl s(in);
  ASSERT_EQ(s.status, kSolidOk);
  SolidMesh out;
  Solid::Impl::to_mesh(out, s, -1);
  EXPECT_EQ(out.stride, in.stride);
  EXPECT_EQ(test::Triangle_set(out), test::Triangle_set(in));
  EXPECT_TRUE(test::Closed(out));
  // Checks the input too, so that a shape that was open to begin with shows up as such.
  EXPECT_TRUE(test::Closed(in));
}

TEST(SolidConstructRoundTrip, SmallSolidsComeBackTriangleForTriangle) {
  {
    SCOPED_TRACE("tetrahedron");
    Expect_round_trip(TetraMesh());
  }
  {
    SCOPED_TRACE("cube");
    Expect_round_trip(Mesh_from(test::Triangles_from(brim::test::TriMesh_cube())));
  }
  {
    SCOPED_TRACE("uv sphere");
    Expect_round_trip(Mesh_from(test::Shuffled(test::Triangles_from(brim::test::TriMesh_uv_sphere(24, 32, 2.0)), 3)));
  }
}

class SolidConstructRoundTripPrimitive : public ::testing::TestWithParam<brim::test::ClosedShape> {};

TEST_P(SolidConstructRoundTripPrimitive, ComesBackTriangleForTriangle) {
  brim::Geometry g;
  GetParam().build(&g);
  // The record holds copies of the positions and indices, so the geometry can be freed before the
  // solid is built.
  const SolidMesh in = test::Record_of(g);
  brim::Geometry_free(&g);
  Expect_round_trip(in);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SolidConstructRoundTripPrimitive, ::testing::ValuesIn(brim::test::Closed_shapes()),
                         [](const auto& info) { return info.param.name; });

TEST(SolidConstructRoundTrip, PoolAndSerialBuildTheSameSolidWorkerCount) {
  brim::Geometry g;
  brim::Primitives_create_sphere(&g, 1, 1.0f, 1.0f, 200, 300);
  const SolidMesh in = test::Record_of(g);
  brim::Geometry_free(&g);
  // Keeps the mesh large, so that the comparison does not quietly shrink to a trivial one if the
  // primitive changes.
  ASSERT_GT(in.triangles.size() / 3, 100000u);
  Solid::Impl pool(in);
  const int32_t old = brim::Parallel_set_serial(1);
  Solid::Impl serial(in);
  // Restored before the first assertion on the solids; an early return from one would otherwise
  // leave later tests running serially.
  brim::Parallel_set_serial(old);
  ASSERT_EQ(pool.status, kSolidOk);
  // Compared element by element, not as sets: the worker count may not even change the numbering
  // of halfedges and vertices.
  EXPECT_EQ(test::Copy(pool.halfedges.start_vertex), test::Copy(serial.halfedges.start_vertex));
  EXPECT_EQ(test::Copy(pool.halfedges.opposite), test::Copy(serial.halfedges.opposite));
  EXPECT_EQ(test::Copy(pool.halfedges.prop_vertex), test::Copy(serial.halfedges.prop_vertex));
  ASSERT_EQ(pool.positions.size(), serial.positions.size());
  // Exact equality with no tolerance; the assertion stops at the first difference instead of
  // reporting thousands.
  for (uint64_t v = 0; v < pool.positions.size(); ++v) ASSERT_EQ(pool.positions[v], serial.positions[v]);
  SolidMesh a, b;
  Solid::Impl::to_mesh(a, pool, -1);
  Solid::Impl::to_mesh(b, serial, -1);
  EXPECT_EQ(a.triangles, b.triangles);
  EXPECT_EQ(a.merge_from, b.merge_from);
}

}  // namespace
}  // namespace brim_boolean
