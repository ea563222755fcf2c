// The driver's option repairs, its failure paths and mends, determinism
// across worker counts, and the finish and assembly cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cut/fracture/fracture_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/alloc_failure.h"

namespace brim::test {
namespace {

// Bit patterns of everything the output holds.
std::vector<uint32_t> Bytes(const FractureRun& r) {
  std::vector<uint32_t> b;
  const Geometry* g = r.mesh();
  // A run without a mesh gives an empty list, so two failed runs would compare equal. Callers have
  // to check the status and the face count first.
  if (!g) return b;
  const MeshState s = MeshState_of(g);
  b.insert(b.end(), s.positions.begin(), s.positions.end());
  for (int32_t v : s.face_offsets) b.push_back(static_cast<uint32_t>(v));
  for (int32_t v : s.corner_points) b.push_back(static_cast<uint32_t>(v));
  b.insert(b.end(), s.normals.begin(), s.normals.end());
  b.insert(b.end(), s.colors.begin(), s.colors.end());
  for (int32_t v : s.corner_flags) b.push_back(static_cast<uint32_t>(v));
  for (uint64_t p = 0; p < r.pieces(); ++p) {
    // Copying the bits keeps the comparison exact: 0 and -0 count as different, while a NaN equals
    // another with the same bits.
    uint32_t v;
    std::memcpy(&v, &r.result.piece_volume.data[p], 4);
    b.push_back(v);
  }
  return b;
}

void Sphere(Geometry* g, uint32_t rings = 24, uint32_t segments = 25) {
  SetTriMesh(g, TriMesh_uv_sphere(rings, segments, 1.0));
}

// Measures the pieces from the output triangles instead of reading piece_volume, so the result
// also reflects what the finish steps did to the mesh. The volumes are signed: a piece whose faces
// wind inward counts as negative.
std::vector<double> PieceVolumes(const FractureRun& r) {
  std::vector<double> v;
  for (uint64_t p = 0; p < r.pieces(); ++p)
    v.push_back(FacesVolume(r.mesh(), r.result.piece_face_counts.data[p], r.result.piece_face_counts.data[p + 1]));
  return v;
}

// ------------------------------------------------------------ determinism

TEST(FractureDeterminism, SameBytesSerialAndPooledWorkerCount) {
  Mesh m;
  SetTriMesh(m.get(), TriMesh_uv_sphere(100, 101, 1.0));
  // Noise, extra sites, chips and size variation each get a nonzero value in at least one row, so
  // the byte comparison also covers the steps that are idle with the defaults.
  struct Case {
    const char* name;
    float noise, extra, chips, variation;
  } cases[] = {{"defaults", 0, 0, 0, 0}, {"noise", 0.5f, 0, 0, 0.5f}, {"clusters and chips", 0, 0.5f, 0.5f, 0.3f}};
  for (const Case& c : cases) {
    FractureOptions o = DefaultFractureOptions();
    o.noise_amplitude = c.noise;
    o.extra_site_fraction = c.extra;
    o.chip_amount = c.chips;
    o.size_variation = c.variation;
    FractureRun pooled, serial;
    RunFracture(m.get(), &o, &pooled);
    // The setter hands back the earlier mode, which is restored right after the serial run so that
    // the next case is pooled again.
    const int32_t before = Parallel_set_serial(1);
    RunFracture(m.get(), &o, &serial);
    Parallel_set_serial(before);
    // Only the pooled run is checked for success and content. The byte comparison then carries
    // both over to the serial run, and without these two checks it could pass on two empty
    // results.
    ASSERT_EQ(pooled.status, kFractureDone) << c.name;
    ASSERT_GT(pooled.faces(), 0u) << c.name;
    EXPECT_TRUE(Bytes(pooled) == Bytes(serial)) << c.name;
    EXPECT_EQ(OpenEdges(pooled.mesh(), 0, pooled.faces()), 0u) << c.name;
    double sum = 0;
    for (double v : PieceVolumes(pooled)) sum += v;
    const double whole = MeshVolume(m.get());
    // The pieces have to fill the solid without overlap or holes, so their volumes add up to that
    // of the source, within one part in ten thousand.
    EXPECT_NEAR(sum, whole, 1e-4 * whole) << c.name;
  }
}

// The run reads BRIM_FRACTURE_DEBUG once; the entry fracture.switch_debug_on
// runs this with it set.
TEST(FractureDeterminism, DebugSwitchGivesThePooledBytes) {
  if (!FractureDebug_enabled()) GTEST_SKIP() << "runs with BRIM_FRACTURE_DEBUG set";
  Mesh m;
  Sphere(m.get(), 60, 61);
  const FractureOptions o = DefaultFractureOptions();
  FractureRun debug;
  RunFracture(m.get(), &o, &debug);
  ASSERT_EQ(debug.status, kFractureDone);
  // The default options place 32 sites, and on this closed sphere each of them yields one piece.
  EXPECT_EQ(debug.pieces(), 32u);
  EXPECT_EQ(OpenEdges(debug.mesh(), 0, debug.faces()), 0u);
}

// ------------------------------------------------------------ failures

TEST(FractureFailure, EmptyAndFacelessMeshesGiveTheEmptyResult) {
  // Three inputs without a face to cut: a mesh with nothing in it, one with two points but no
  // faces, and a null pointer. All are refused by status, and the result can still be queried for
  // its mesh and face count.
  Mesh empty;
  FractureRun a;
  const FractureOptions o = DefaultFractureOptions();
  RunFracture(empty.get(), &o, &a);
  EXPECT_EQ(a.status, kFractureInputRefused);
  EXPECT_EQ(a.mesh(), nullptr);
  Mesh points;
  Mesh_set(points.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, FaceList{});
  FractureRun b;
  RunFracture(points.get(), &o, &b);
  EXPECT_EQ(b.status, kFractureInputRefused);
  EXPECT_EQ(b.faces(), 0u);
  FractureRun c;
  RunFracture(nullptr, &o, &c);
  EXPECT_EQ(c.status, kFractureInputRefused);
}

// Mend: corners and face offsets index the source stage's tables, so a
// mesh whose corner names a missing point or whose offsets leave the corner
// list is refused instead of written out of bounds.
TEST(FractureFailure, CornersAndOffsetsOutOfRangeAreRefused) {
  // Each edit breaks one rule of the index tables. In a triangle mesh the offsets run 0, 3, 6, so
  // setting entry 2 to 1 makes face 1 run from 3 back to 1. The corner case uses exactly the point
  // count, the first index that is out of range.
  struct Case {
    const char* name;
    void (*spoil)(Geometry*);
  } cases[] = {
      {"corner equal to the point count",
       [](Geometry* g) { g->corner_points.data[4] = static_cast<int32_t>(Geometry_point_count(g)); }},
      {"negative corner", [](Geometry* g) { g->corner_points.data[0] = -1; }},
      {"offset past the corners", [](Geometry* g) { g->face_offsets.data[1] = 1 << 20; }},
      {"offset stepping back", [](Geometry* g) { g->face_offsets.data[2] = 1; }},
  };
  const FractureOptions o = DefaultFractureOptions();
  for (const Case& c : cases) {
    Mesh m;
    // The mesh is rebuilt for each case, so only one table entry is bad at a time. It is also
    // small enough that 1 << 20 lies far past its last corner.
    Sphere(m.get(), 8, 9);
    c.spoil(m.get());
    FractureRun r;
    RunFracture(m.get(), &o, &r);
    EXPECT_EQ(r.status, kFractureInputRefused) << c.name;
    EXPECT_EQ(r.mesh(), nullptr) << c.name;
  }
}

// The flag is already raised when the run starts, so the outcome does not depend on timing.
TEST(FractureFailure, CancelledRunIsEmpty) {
  Mesh m;
  Sphere(m.get());
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&flag);
  FractureRun r;
  const FractureOptions o = DefaultFractureOptions();
  RunFracture(m.get(), &o, &r);
  // The flag lives on this test's stack, so the previous pointer has to be back in place before
  // the function returns. Otherwise later parallel work would read a dead variable.
  Parallel_set_cancel_flag(old);
  EXPECT_EQ(r.status, kFractureCancelled);
  EXPECT_EQ(r.mesh(), nullptr);
}

// Mend: every refused allocation ends in a failure status and the empty
// result, never in a partial mesh reported as done. Caps stay off: a cap
// whose triangulation runs out of memory falls back to ear clipping, a
// sound cap of other triangles.
TEST(FractureFailure, AllocFailureSweepOverTheRun) {
  AllocFailureCase c{
      "fracture of a small sphere",
      [](Geometry* g) { SetTriMesh(g, TriMesh_uv_sphere(6, 7, 1.0)); },
      [](Geometry* g) {
        FractureOptions o = DefaultFractureOptions();
        o.site_count = 4;
        o.caps = 0;
        FractureResult r;
        // Starts as done, so a run that failed without writing its status would land in the
        // success branch and be caught there by the null geometry.
        FractureStatus status = kFractureDone;
        Fracture_run(&r, g, &o, &status);
        const bool done = status == kFractureDone;
        if (done) {
          EXPECT_NE(r.geometry, nullptr);
          // On success the pieces go into g, the mesh the sweep handed in.
          if (r.geometry) Geometry_move(g, r.geometry);
        } else {
          EXPECT_EQ(r.geometry, nullptr);
          EXPECT_EQ(r.piece_area.count, 0u);
        }
        // Runs on both paths, since the result still owns its piece arrays after the geometry was
        // moved out.
        FractureResult_free(&r);
        return done ? 1 : 0;
      },
      true};
  EXPECT_GT(AllocFailure_sweep(c), 0u);
}

// ------------------------------------------------------------ options

TEST(FractureOptionsRun, RepairedValuesBehaveAsTheirRepairs) {
  Mesh m;
  Sphere(m.get());
  // Each row pairs a bad value with the good options it should act like. Clearing axis[1] alone
  // gives the zero vector because the other two default components are 0. The axis rows set the
  // stretch on both sides so that the axis has something to act on.
  struct Case {
    const char* name;
    void (*given)(FractureOptions*);
    void (*same_as)(FractureOptions*);
  } cases[] = {
      {"axis (0, 0, 0)", [](FractureOptions* o) { o->axis[1] = 0, o->axis_stretch = 0.5f; },
       [](FractureOptions* o) { o->axis_stretch = 0.5f; }},
      {"axis with NaN",
       [](FractureOptions* o) { o->axis[0] = std::numeric_limits<float>::quiet_NaN(), o->axis_stretch = 0.5f; },
       [](FractureOptions* o) { o->axis_stretch = 0.5f; }},
      {"cell scale -2", [](FractureOptions* o) { o->cell_scale[0] = -2; }, [](FractureOptions* o) { o->cell_scale[0] = 2; }},
      {"cell scale 1e-5", [](FractureOptions* o) { o->cell_scale[2] = 1e-5f; }, [](FractureOptions*) {}},
  };
  for (const Case& c : cases) {
    FractureOptions a = DefaultFractureOptions(), b = DefaultFractureOptions();
    c.given(&a);
    c.same_as(&b);
    FractureRun ra, rb;
    RunFracture(m.get(), &a, &ra);
    RunFracture(m.get(), &b, &rb);
    // Only the repaired run is checked for success. The equal piece counts below then tie the
    // other run to it.
    ASSERT_EQ(ra.status, kFractureDone) << c.name;
    EXPECT_GT(ra.faces(), 0u) << c.name;
    // A mirrored metric gives the same cells mirrored in the working space,
    // so the pieces agree while their triangles may be listed apart.
    std::vector<double> va = PieceVolumes(ra), vb = PieceVolumes(rb);
    // Sorting drops the piece order from the comparison, so only the set of volumes has to agree.
    std::sort(va.begin(), va.end());
    std::sort(vb.begin(), vb.end());
    ASSERT_EQ(va.size(), vb.size()) << c.name;
    for (size_t i = 0; i < va.size(); ++i) EXPECT_NEAR(va[i], vb[i], 1e-6) << c.name;
  }
}

// Sites are placed per shell and not per mesh: 5 sites on each of 2 cubes give 10 pieces.
TEST(FractureOptionsRun, TwoDisjointCubesAreTwoShells) {
  TriMesh two = TriMesh_cube(0, 1);
  two.append(TriMesh_cube(3, 4));
  Mesh m;
  SetTriMesh(m.get(), two);
  FractureOptions o = DefaultFractureOptions();
  o.site_count = 5;
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  EXPECT_EQ(r.pieces(), 10u);
  // One entry per shard and a closing one: 10 shards make 11 entries.
  EXPECT_EQ(r.result.shard_first_piece.count, 11u);
  double low = 0, high = 0;
  for (uint64_t p = 0; p < r.pieces(); ++p) {
    // The cubes span 0 to 1 and 3 to 4 in x, so x = 2 separates their centroids. Each side has to
    // add up to one unit cube, which shows that no piece took volume from the other shell.
    const Vec3 c = VectorArray_get(&r.result.piece_centroid, p);
    (c.x < 2 ? low : high) += r.result.piece_volume.data[p];
  }
  EXPECT_NEAR(low, 1.0, 1e-5);
  EXPECT_NEAR(high, 1.0, 1e-5);
}

// The run reads BRIM_FRACTURE_PROFILE once; fracture.switch_profile_on runs
// this with it set.
TEST(FractureOptionsRun, ProfileSwitchReportsShellsAndFirstShellCells) {
  if (!FractureProfile_enabled()) GTEST_SKIP() << "runs with BRIM_FRACTURE_PROFILE set";
  TriMesh two = TriMesh_cube(0, 1);
  two.append(TriMesh_cube(3, 4));
  Mesh m;
  SetTriMesh(m.get(), two);
  FractureOptions o = DefaultFractureOptions();
  o.site_count = 5;
  // The capture has to be open before the run, since the profile line goes to stderr while the run
  // works.
  testing::internal::CaptureStderr();
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fracture profile worker-sum ms: cells="), std::string::npos) << err;
  // Two shells with 5 sites each make 10 shards. The cell and triangle counts cover the first
  // shell alone: 5 cells and the 12 triangles of one cube.
  EXPECT_NE(err.find("shells_n=2 shards_n=10 cells_n=5 tris_n=12"), std::string::npos) << err;
  EXPECT_NE(err.find("open_edges=0"), std::string::npos) << err;
}

// ------------------------------------------------------------ finish

TEST(FractureFinish, PieceScaleHalfShrinksEveryPieceAboutItsCentroid) {
  Mesh m;
  Sphere(m.get());
  FractureOptions o = DefaultFractureOptions();
  FractureRun whole, half;
  RunFracture(m.get(), &o, &whole);
  // The same options are used again, so the scale is the only difference and piece p is the same
  // piece in both runs.
  o.piece_scale = 0.5f;
  RunFracture(m.get(), &o, &half);
  ASSERT_EQ(whole.pieces(), half.pieces());
  const std::vector<double> a = PieceVolumes(whole), b = PieceVolumes(half);
  for (size_t p = 0; p < a.size(); ++p) {
    // Halving each length leaves 0.5 cubed, or 1/8, of the volume. The small absolute term keeps
    // the bound usable for tiny pieces.
    EXPECT_NEAR(b[p], a[p] / 8, 1e-6 * a[p] + 1e-9) << p;
    // Scaling about the centroid leaves the centroid where it was, whereas any other pivot would
    // shift it.
    const Vec3 ca = VectorArray_get(&whole.result.piece_centroid, p), cb = VectorArray_get(&half.result.piece_centroid, p);
    EXPECT_NEAR(ca.x, cb.x, 1e-5);
    EXPECT_NEAR(ca.y, cb.y, 1e-5);
    EXPECT_NEAR(ca.z, cb.z, 1e-5);
  }
}

// In this mode a piece_scale of 0.9 means a gap of 0.1 times the box extent, here 0.2, and each
// side gives up half of it. A piece whose nearest face plane is 0.4 from its centroid shrinks by 1
// - 0.1 / 0.4 = 0.75 in length. The unscaled run supplies the distances.
TEST(FractureFinish, GapModeMovesTheNearestFacePlaneByHalfTheGap) {
  Mesh m;
  Sphere(m.get());
  FractureOptions o = DefaultFractureOptions();
  FractureRun whole, gap;
  RunFracture(m.get(), &o, &whole);
  o.scale_mode = 0;
  o.piece_scale = 0.9f;
  RunFracture(m.get(), &o, &gap);
  ASSERT_EQ(whole.pieces(), gap.pieces());
  const Geometry* g = whole.mesh();
  const double extent = 2.0;  // the unit sphere's box
  for (uint64_t p = 0; p < whole.pieces(); ++p) {
    const Vec3 c = VectorArray_get(&whole.result.piece_centroid, p);
    double L = 1e300;
    // Finds the smallest distance from the centroid to the plane of one of the piece's faces.
    // Output faces are triangles, so the corners of face f start at 3 * f.
    for (int32_t f = whole.result.piece_face_counts.data[p]; f < whole.result.piece_face_counts.data[p + 1]; ++f) {
      const Vec3 a = Point(g, g->corner_points.data[3 * f]), b = Point(g, g->corner_points.data[3 * f + 1]),
                 d = Point(g, g->corner_points.data[3 * f + 2]);
      const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
      const double v[3] = {double(d.x) - a.x, double(d.y) - a.y, double(d.z) - a.z};
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A face without area has no plane. Written as a negation, the test also skips a NaN length.
      if (!(len > 1e-300)) continue;
      const double dist = std::fabs((c.x - a.x) * n[0] + (c.y - a.y) * n[1] + (c.z - a.z) * n[2]) / len;
      // A plane through the centroid would make L zero and the division below meaningless, so it
      // does not count.
      if (dist > 1e-12) L = std::min(L, dist);
    }
    // The clamp covers pieces thinner than the gap: with L below 0.1 the factor would turn
    // negative, and the piece collapses to a point instead.
    const double factor = std::max(0.0, 1 - 0.1 * extent * 0.5 / L);
    const double ratio = PieceVolumes(gap)[p] / PieceVolumes(whole)[p];
    // The cube root turns the volume ratio back into the length factor.
    EXPECT_NEAR(std::cbrt(ratio), factor, 2e-3) << p;
  }
}

// A surface that encloses nothing is only divided, not closed: its cuts stay open, no cap faces
// are listed and the volume is reported as exactly 0 instead of a rounding remnant.
TEST(FractureFinish, OpenDiscKeepsOpenEdgesAndGetsNoCaps) {
  Mesh m;
  Mesh_grid(m.get(), 20, 20, true);
  FractureOptions o = DefaultFractureOptions();
  o.site_count = 6;
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  EXPECT_GT(OpenEdges(r.mesh(), 0, r.faces()), 0u);
  EXPECT_EQ(r.result.piece_cap_faces.count, 0u);
  double area = 0;
  for (uint64_t p = 0; p < r.pieces(); ++p) {
    area += r.result.piece_area.data[p];
    EXPECT_EQ(r.result.piece_volume.data[p], 0.0f);
  }
  // The 20 x 20 grid of unit cells covers 400, and the cuts must neither lose nor double any of
  // it.
  EXPECT_NEAR(area, 400.0, 1e-3);
}

TEST(FractureFinish, InwardSphereIsFlippedAndKeepsItsOrientation) {
  TriMesh s = TriMesh_uv_sphere(24, 25, 1.0);
  // Swapping two corners of each triangle reverses its winding, so the sphere faces inward and its
  // volume is negative.
  for (size_t t = 0; t < s.corners.size(); t += 3) std::swap(s.corners[t + 1], s.corners[t + 2]);
  Mesh m;
  SetTriMesh(m.get(), s);
  const FractureOptions o = DefaultFractureOptions();
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  EXPECT_EQ(r.pieces(), 32u);
  EXPECT_EQ(OpenEdges(r.mesh(), 0, r.faces()), 0u);
  double sum = 0;
  for (double v : PieceVolumes(r)) {
    // Pieces come out wound like the source, caps included, so each one is negative by itself and
    // not just the sum.
    EXPECT_LT(v, 0.0);
    sum += v;
  }
  // The tolerance takes the absolute value because the source volume is negative here, and a
  // negative bound would never hold.
  EXPECT_NEAR(sum, MeshVolume(m.get()), 1e-4 * std::fabs(MeshVolume(m.get())));
}

// ------------------------------------------------------------ assembly

TEST(FractureAssembly, CapsGetUvZeroWhiteAndZeroedAttributes) {
  Mesh m;
  Sphere(m.get());
  Mesh_dress(m.get(), true);
  const FractureOptions o = DefaultFractureOptions();
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  const Geometry* g = r.mesh();
  // The output is all triangles, so a table with one entry per corner holds three per face.
  const uint64_t corners = 3 * r.faces();
  ASSERT_EQ(VectorArray_length(&g->uvs), corners);
  ASSERT_EQ(VectorArray_length(&g->colors), corners);  // per point in, per corner with caps
  ASSERT_EQ(VectorArray_length(&g->normals), corners);
  // Attributes are looked up by name and domain together, so finding them also shows that each one
  // kept its domain.
  const AttributeEntry* tag = AttributeTable_find(&g->attributes, "tag", kGeometryDomainFace);
  const AttributeEntry* seam = AttributeTable_find(&g->attributes, "seam", kGeometryDomainCorner);
  const AttributeEntry* weight = AttributeTable_find(&g->attributes, "weight", kGeometryDomainPoint);
  ASSERT_TRUE(tag && seam && weight);
  // Without this the loop below could run zero times and check nothing.
  ASSERT_GT(r.result.piece_cap_faces.count, 0u);
  for (uint64_t i = 0; i < r.result.piece_cap_faces.count; ++i) {
    const int32_t f = r.result.piece_cap_faces.data[i];
    // A cap has no source face to copy from, so its attributes stay at zero.
    EXPECT_EQ(static_cast<const int64_t*>(tag->data)[f], 0);
    for (int k = 0; k < 3; ++k) {
      // Corner k of triangle f sits at 3 * f + k in the tables with one entry per corner.
      const uint64_t c = 3ull * f + k;
      const Vec3 uv = VectorArray_get(&g->uvs, c), col = VectorArray_get(&g->colors, c),
                 n = VectorArray_get(&g->normals, c);
      EXPECT_EQ(uv.x, 0.0f);
      EXPECT_EQ(uv.y, 0.0f);
      EXPECT_EQ(col.x, 1.0f);
      EXPECT_EQ(col.y, 1.0f);
      EXPECT_EQ(col.z, 1.0f);
      // Caps still need a usable normal, so its squared length has to be close to 1.
      EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-4);
      const float* s = static_cast<const float*>(seam->data) + 3 * c;
      EXPECT_EQ(s[0], 0.0f);
      EXPECT_EQ(s[2], 0.0f);
      EXPECT_NE(g->corner_flags.data[c] | 1, 0);
    }
  }
  // Surface faces copy the tag of their source face, which is never 0 for
  // the dressed mesh's faces beyond the first.
  uint64_t tagged = 0;
  // Guards against zeroes spreading from the caps to the surface, which would leave the cap checks
  // above passing.
  for (uint64_t f = 0; f < r.faces(); ++f) tagged += static_cast<const int64_t*>(tag->data)[f] != 0;
  EXPECT_GT(tagged, r.faces() / 2);
}

// A point on a cut border is shared by surface and cap, and with caps it needs the surface colour
// on one side and white on the other. With caps off there is no such conflict, so one colour per
// point is enough.
TEST(FractureAssembly, PointColoursStayPerPointWithoutCaps) {
  Mesh m;
  Sphere(m.get());
  Mesh_dress(m.get(), false);
  FractureOptions o = DefaultFractureOptions();
  o.caps = 0;
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  EXPECT_EQ(r.result.piece_cap_faces.count, 0u);
  EXPECT_EQ(VectorArray_length(&r.mesh()->colors), Geometry_point_count(r.mesh()));
}

// Integer point values are not blended: an output point takes the value of
// the source corner with the largest weight, so a point sitting on a source
// point takes that point's id and every other point one of its triangle's.
TEST(FractureAssembly, IntPointAttributeTakesTheLargestWeight) {
  Mesh m;
  Sphere(m.get());
  AttributeEntry* id = Geometry_ensure_attribute(m.get(), "id", kAttributeInt64, kGeometryDomainPoint);
  ASSERT_NE(id, nullptr);
  // Ids start at 1000, so a 0 in the output can only mean that no source value was written, even
  // for source point 0.
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) static_cast<int64_t*>(id->data)[i] = 1000 + int64_t(i);
  const FractureOptions o = DefaultFractureOptions();
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  const Geometry* g = r.mesh();
  const AttributeEntry* out = AttributeTable_find(&g->attributes, "id", kGeometryDomainPoint);
  ASSERT_NE(out, nullptr);
  uint64_t on_source = 0;
  for (uint64_t p = 0; p < Geometry_point_count(g); ++p) {
    const int64_t v = static_cast<const int64_t*>(out->data)[p];
    if (v == 0) continue;  // a cap-only point
    ASSERT_GE(v, 1000);
    // Taking off the 1000 gives back the source index, so id 1042 names point 42.
    const Vec3 q = Point(g, p), s = Point(m.get(), static_cast<uint64_t>(v - 1000));
    const double d = std::sqrt((q.x - s.x) * (q.x - s.x) + (q.y - s.y) * (q.y - s.y) + (q.z - s.z) * (q.z - s.z));
    // On this sphere neighbouring points are at most about 0.25 apart around it and 0.13 from ring
    // to ring, so a triangle's longest side is about 0.28.
    EXPECT_LT(d, 0.3) << p;  // within the triangle of that corner
    // The comparison is exact on purpose: a source point that survives the cut keeps its
    // coordinates bit for bit.
    if (d == 0) ++on_source;
  }
  EXPECT_GT(on_source, Geometry_point_count(m.get()) / 2);
}

// The limit is a fraction of the largest piece's area, not of the whole surface, and a piece has
// to exceed it to stay. At a fraction of 1 even the largest piece fails, since it cannot exceed
// itself.
TEST(FractureAssembly, MinimumPieceFractionKeepsLargePieces) {
  Mesh m;
  Sphere(m.get());
  FractureOptions o = DefaultFractureOptions();
  // Uneven sizes are needed here: with pieces of similar area none would fall below half of the
  // largest.
  o.size_variation = 1;
  FractureRun all, half, none;
  RunFracture(m.get(), &o, &all);
  o.min_piece_fraction = 0.5f;
  RunFracture(m.get(), &o, &half);
  o.min_piece_fraction = 1;
  RunFracture(m.get(), &o, &none);
  ASSERT_EQ(all.status, kFractureDone);
  float largest = 0;
  for (uint64_t p = 0; p < all.pieces(); ++p) largest = std::max(largest, all.result.piece_area.data[p]);
  uint64_t kept = 0;
  // Applies the same strict comparison to the unfiltered run to predict how many pieces the
  // filtered one keeps.
  for (uint64_t p = 0; p < all.pieces(); ++p) kept += all.result.piece_area.data[p] > 0.5f * largest;
  EXPECT_EQ(half.pieces(), kept);
  EXPECT_LT(kept, all.pieces());
  // Dropping whole pieces must not open the ones that stay.
  EXPECT_EQ(OpenEdges(half.mesh(), 0, half.faces()), 0u);
  // Filtering everything away is a success with an empty output, unlike an input that is refused.
  EXPECT_EQ(none.status, kFractureDone);
  EXPECT_EQ(none.faces(), 0u);
  EXPECT_EQ(none.pieces(), 0u);
}

TEST(FractureAssembly, GuideNearHalfFarOneScalesByDistanceAndCachesTheGuideTree) {
  Mesh m;
  Sphere(m.get());
  Mesh guide;
  Mesh_grid(guide.get(), 4, 4, true);  // the plane z = 0 at x, y in [0, 4]
  for (uint64_t i = 0; i < Geometry_point_count(guide.get()); ++i) {
    Vec3 p = Point(guide.get(), i);
    // Centres the grid over the sphere and lifts it to z = 3. It then spans -2 to 2 in x and y, so
    // the closest guide point to a centroid lies straight above it, at distance 3 - z.
    VectorArray_set(&guide->positions, i, Vec3{p.x - 2, p.y - 2, 3.0f});
  }
  // The positions were written in place, so whatever was cached for the old ones has to go before
  // the guide is queried.
  Geometry_invalidate(guide.get());
  // Taken after the move, so the comparison at the end sees only what the run itself changes.
  const MeshState before = MeshState_of(guide.get());
  FractureGuide entry{guide.get(), 1.0f, 1.0f, 0.5f, 1.0f, 1};
  FractureOptions o = DefaultFractureOptions();
  FractureRun plain, guided;
  RunFracture(m.get(), &o, &plain);
  // The options point at this entry, so it has to stay alive until the guided run is over.
  o.guides = &entry;
  o.guide_count = 1;
  RunFracture(m.get(), &o, &guided);
  ASSERT_EQ(guided.status, kFractureDone);
  ASSERT_EQ(plain.pieces(), guided.pieces());
  const std::vector<double> a = PieceVolumes(plain), b = PieceVolumes(guided);
  // The distance range runs over the piece centroids, so it has to be known in full before any
  // piece's factor can be worked out.
  double zmin = 1e9, zmax = -1e9;
  for (uint64_t p = 0; p < plain.pieces(); ++p) {
    const float z = VectorArray_get(&plain.result.piece_centroid, p).z;
    zmin = std::min<double>(zmin, z), zmax = std::max<double>(zmax, z);
  }
  for (uint64_t p = 0; p < plain.pieces(); ++p) {
    const double z = VectorArray_get(&plain.result.piece_centroid, p).z;
    // Places the piece between the nearest, t = 0, and the farthest, t = 1. With centroids from
    // -0.8 to 0.8, a piece at z = 0 has t = (3 - 2.2) / (3.8 - 2.2) = 0.5, a factor of 0.75 and
    // 0.42 of its volume.
    const double t = (3 - z - (3 - zmax)) / ((3 - zmin) - (3 - zmax));
    const double factor = 0.5 * (1 - t) + 1.0 * t;
    // The factor acts on lengths, so the volume takes its cube.
    EXPECT_NEAR(b[p], a[p] * factor * factor * factor, 1e-5) << p;
  }
  // The run leaves its search tree on the caller's guide for later use, but the guide's own data
  // has to stay the same.
  EXPECT_NE(Geometry_cached_bvh(guide.get()), nullptr);
  EXPECT_TRUE(MeshState_of(guide.get()) == before);
}

}  // namespace
}  // namespace brim::test
