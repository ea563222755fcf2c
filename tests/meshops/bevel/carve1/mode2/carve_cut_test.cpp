// Face splitting by chords (pieces, labels, start corners, the failures,
// random parallel chords across convex faces against polygon clipping) and
// the cut (cut-point order at equal parameters, edge chords, the flood and
// its conflict, blocks inline and pooled, worker counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../carve_fixture.h"
#include "meshops/bevel/carve1/carve1_cut.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::CarveMesh;

// A strip of nx unit quads on z = 0, counter-clockwise about +z: bottom
// points 0..nx, top points nx+1..2nx+1.
void Strip(Geometry* g, uint32_t nx) {
  std::vector<Vec3> pts;
  for (uint32_t j = 0; j < 2; ++j) {
    for (uint32_t i = 0; i <= nx; ++i) pts.push_back(Vec3{float(i), float(j), 0.0f});
  }
  test::FaceList faces;
  // With nx = 3, face 1 is 1, 2, 6, 5: forwards along the bottom, back along the top. Neighbouring
  // quads therefore run their shared edge in opposite directions, which the labels in the cut
  // tests depend on.
  for (uint32_t i = 0; i < nx; ++i) faces.push_back({i, i + 1, nx + 2 + i, nx + 1 + i});
  test::Mesh_set(g, pts, faces);
}

// Points made here are numbered after the mesh's own, so the mesh point count is subtracted to
// index new_points. Positions are stored as floats; a test that needs exact agreement must read
// the stored value back instead of reusing its double.
uint32_t New_point(CarveMesh& m, Vec3d at, uint32_t origin = kBevelNone) {
  const uint32_t p = Bevel_new_points(&m.s, 1, origin);
  m.s.new_points[p - m.s.mesh_point_count] = Vec3_of(at);
  return p;
}

// The parameter t runs from the edge's first topology point, which may be either end as seen from
// a face. Take it from Edge_t instead of writing it by hand.
struct CutPoint {
  uint32_t edge, point;
  double t;
};

// Fills the cut-point table of the carve record directly, and the face
// arrays the splitter writes.
void Set_cut_points(CarveMesh& m, std::vector<CutPoint> cuts) {
  std::vector<CarveSortRecord> r;
  for (const CutPoint& c : cuts) r.push_back(CarveSortRecord{c.edge, c.point, 0, c.t});
  // Sorting has to come before grouping: the offsets describe runs of equal edges, and the point
  // and parameter arrays below are filled in this same order, so an offset range indexes both of
  // them.
  Carve_sort_records(r.data(), uint32_t(r.size()));
  CarveState* c = m.c;
  ASSERT_TRUE(Carve_group_by_key(r.data(), uint32_t(r.size()), &c->edge_cut_keys, &c->edge_cut_offsets,
                                 &c->edge_cut_key_count));
  Heap_free(c->cut_point_points);
  Heap_free(c->cut_point_params);
  // The sizes are bytes per uint32_t and per double. The extra element keeps the request above
  // zero when a test passes no cuts.
  c->cut_point_points = static_cast<uint32_t*>(Heap_alloc(4 * (r.size() + 1)));
  c->cut_point_params = static_cast<double*>(Heap_alloc(8 * (r.size() + 1)));
  for (size_t i = 0; i < r.size(); ++i) c->cut_point_points[i] = r[i].a, c->cut_point_params[i] = r[i].order;
  const uint32_t F = m.s.mesh_face_count;
  Heap_free(c->face_first_piece);
  Heap_free(c->face_piece_count);
  c->face_first_piece = static_cast<uint32_t*>(Heap_alloc(4 * F));
  c->face_piece_count = static_cast<uint32_t*>(Heap_calloc(F, 4));
  // kBevelNone together with a count of zero marks a face that has not been split yet; the tests
  // read these two arrays to see whether a face was split.
  for (uint32_t f = 0; f < F; ++f) c->face_first_piece[f] = kBevelNone;
}

// The parameter of position x along edge e, from its first topology point.
double Edge_t(const CarveMesh& m, uint32_t e, Vec3d x) {
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(m.s.topology, e, &a, &b);
  // Projects x onto the edge and divides by its squared length. For x a quarter of the way from
  // point 0 to point 1 this gives 0.25 if the topology stores the edge as 0, 1 and 0.75 if it
  // stores 1, 0. The edge must have length, or the division is by zero.
  const Vec3d d = Vec3d_sub(m.at(b), m.at(a));
  return Vec3d_dot(Vec3d_sub(x, m.at(a)), d) / Vec3d_dot(d, d);
}

// A copy of one output piece that is easy to compare. Points and kinds run in parallel: kind 0 is
// a corner of the face, 1 a cut point on an edge, 2 a point inside the face. Label 0 means
// undecided, 1 kept, 2 band.
struct Piece {
  std::vector<uint32_t> points;
  std::vector<uint8_t> kinds;
  uint8_t label;
};

std::vector<Piece> Pieces(const CarveState* out) {
  std::vector<Piece> all;
  for (uint32_t p = 0; p < out->piece_count; ++p) {
    Piece q{{}, {}, out->piece_label[p]};
    // The corners of all pieces share one array; a piece is the run of piece_corner_count[p]
    // entries from piece_first_corner[p].
    for (uint32_t k = 0; k < out->piece_corner_count[p]; ++k) {
      q.points.push_back(out->piece_corners[out->piece_first_corner[p] + k].point);
      q.kinds.push_back(out->piece_corners[out->piece_first_corner[p] + k].kind);
    }
    all.push_back(q);
  }
  return all;
}

// Signed area about +z of a polygon of positions.
double Area_z(const std::vector<Vec3d>& poly) {
  // Shoelace sum, with the modulo closing the ring. The unit square counter-clockwise adds up to 2
  // and returns 1; the same ring clockwise returns -1, so the sign tells the winding.
  double a = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec3d& p = poly[i];
    const Vec3d& q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

// Splits with a fresh block record and scratch.
struct SplitRun {
  // Zero-initialised, so the splitter starts with empty arrays and no message. This record belongs
  // to the run and not to the CarveMesh, so the destructor frees the piece arrays itself.
  CarveState out{};
  CarveFaceScratch scratch{};
  int32_t result = 0;
  ~SplitRun() {
    CarveFaceScratch_free(&scratch);
    Heap_free(out.piece_first_corner);
    Heap_free(out.piece_corner_count);
    Heap_free(out.piece_label);
    Heap_free(out.piece_face);
    Heap_free(out.piece_corners);
  }
  void run(CarveMesh& m, uint32_t face, const std::vector<std::pair<uint32_t, uint32_t>>& chords) {
    std::vector<uint32_t> from, to;
    for (auto [a, b] : chords) from.push_back(a), to.push_back(b);
    // Two carve records take part: m.c supplies the cut points and receives the face's first piece
    // and piece count, while the pieces and the failure message go to out.
    result = CarveFace_split(&m.s, m.c, &out, &scratch, face, from.data(), to.data(), uint32_t(from.size()));
  }
  std::vector<Piece> pieces() const { return Pieces(&out); }
};

// One unit square with a new point in the middle of its bottom side and another in the middle of
// its top side. With both entered as cuts, the boundary cycle is 0, m0, 1, 3, m1, 2, and the
// expected rings in these tests are read off that cycle.
class CarveFaceSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    Strip(m.mesh.get(), 1);  // 0 (0,0) 1 (1,0) 2 (0,1) 3 (1,1); face 0 1 3 2
    ASSERT_TRUE(m.prepare());
    bottom = m.edge(0, 1), top = m.edge(3, 2), left = m.edge(2, 0), right = m.edge(1, 3);
    // This makes the points but does not put them on any edge. They become cut points when a test
    // calls cut_both, so a test can also start from an empty table.
    m0 = New_point(m, {0.5, 0, 0});
    m1 = New_point(m, {0.5, 1, 0});
  }
  void cut_both() {
    Set_cut_points(m, {{bottom, m0, Edge_t(m, bottom, {0.5, 0, 0})}, {top, m1, Edge_t(m, top, {0.5, 1, 0})}});
  }
  CarveMesh m;
  uint32_t bottom = 0, top = 0, left = 0, right = 0, m0 = 0, m1 = 0;
};

// The ring 0, m0, m1, 2 runs the chord from m0 to m1 as given and gets label 1. The ring m0, 1, 3,
// m1 closes from m1 back to m0, against the chord, and gets label 2. Pieces come in the order of
// their first corner in the boundary cycle, so the one with corner 0 leads.
TEST_F(CarveFaceSplit, OneChordGivesTwoPiecesLabelledBySideStartingAtTheFirstCorner) {
  cut_both();
  SplitRun r;
  r.run(m, 0, {{m0, m1}});
  ASSERT_EQ(r.result, 1) << (r.out.message ? r.out.message : "");
  const auto p = r.pieces();
  ASSERT_EQ(p.size(), 2u);
  // Left of the chord (its direction of travel runs along the boundary): kept.
  EXPECT_EQ(p[0].points, (std::vector<uint32_t>{0, m0, m1, 2}));
  EXPECT_EQ(p[0].label, 1);
  EXPECT_EQ(p[1].points, (std::vector<uint32_t>{m0, 1, 3, m1}));
  EXPECT_EQ(p[1].label, 2);
  EXPECT_EQ(m.c->face_first_piece[0], 0u);
  EXPECT_EQ(m.c->face_piece_count[0], 2u);
}

// Cut points enter the ring even where nothing is split, since the face across the edge may use
// them and both sides must list the same points.
TEST_F(CarveFaceSplit, CutPointsWithoutChordsGiveOneUnlabelledPiece) {
  cut_both();
  SplitRun r;
  r.run(m, 0, {});
  ASSERT_EQ(r.result, 1);
  const auto p = r.pieces();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].points, (std::vector<uint32_t>{0, m0, 1, 3, m1, 2}));
  EXPECT_EQ(p[0].kinds, (std::vector<uint8_t>{0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(p[0].label, 0);
}

TEST_F(CarveFaceSplit, ChordsBetweenNeighboursOrOnePointSplitNothingButNeighboursLabel) {
  cut_both();
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> chords;
    uint8_t label;
  };
  // In the cycle 0, m0, 1, 3, m1, 2 the points m0 and 1 are adjacent, so a chord between them cuts
  // off no area and the ring keeps its six points. Its direction still decides the label, just as
  // for a real split.
  const std::vector<Case> cases = {
      {{{m0, 1}}, 1},    // along the cycle: the face's own direction
      {{{1, m0}}, 2},    // against it
      {{{m0, m0}}, 0},   // one point: ignored
  };
  for (const Case& k : cases) {
    SplitRun r;
    r.run(m, 0, k.chords);
    ASSERT_EQ(r.result, 1);
    const auto p = r.pieces();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].points.size(), 6u);
    EXPECT_EQ(p[0].label, k.label);
  }
}

TEST_F(CarveFaceSplit, AChainThroughInsidePointsSplitsAlongAllOfThem) {
  cut_both();
  const uint32_t i1 = New_point(m, {0.6, 0.3, 0}), i2 = New_point(m, {0.4, 0.7, 0});
  SplitRun r;
  // The first piece follows the chain as given; the second returns along it, so its ring ends with
  // i2, i1. Both rings must hold the inside points, or the two pieces would not meet along the
  // same line.
  r.run(m, 0, {{m0, i1}, {i1, i2}, {i2, m1}});
  ASSERT_EQ(r.result, 1);
  const auto p = r.pieces();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].points, (std::vector<uint32_t>{0, m0, i1, i2, m1, 2}));
  EXPECT_EQ(p[0].kinds[2], 2);
  EXPECT_EQ(p[1].points, (std::vector<uint32_t>{m0, 1, 3, m1, i2, i1}));
}

TEST_F(CarveFaceSplit, AnInsidePointOwnedByACornerStartsItsPiece) {
  // A point made from corner point 1 sorts right after that corner.
  const uint32_t a = New_point(m, {0.9, 0.1, 0}, 1), b = New_point(m, {0.9, 0.2, 0}), c = New_point(m, {0.8, 0.2, 0});
  // The three points lie inside the face, so there are no edge cuts. The call is still needed
  // because it sets up the face arrays that the splitter writes.
  Set_cut_points(m, {});
  SplitRun r;
  // The loop a, b, c is counter-clockwise, so its inside lies to the left and is kept. The chords
  // are listed from b, yet the expected ring starts at a: a's origin is corner 1, and that decides
  // the start, not the order of the chords.
  r.run(m, 0, {{b, c}, {c, a}, {a, b}});
  ASSERT_EQ(r.result, 1);
  const auto p = r.pieces();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].points, (std::vector<uint32_t>{0, 1, 3, 2}));
  EXPECT_EQ(p[0].label, 2);  // the polygon around an island
  EXPECT_EQ(p[1].points, (std::vector<uint32_t>{a, b, c}));
  EXPECT_EQ(p[1].label, 1);
}

TEST_F(CarveFaceSplit, FailuresNameTheirReason) {
  cut_both();
  const uint32_t i1 = New_point(m, {0.5, 0.5, 0}), i2 = New_point(m, {0.7, 0.5, 0}), i3 = New_point(m, {0.7, 0.7, 0});
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> chords;
    std::string reason;
  };
  // The chord m0 to i1 stops inside the face, and i1, i2, i3 neither closes nor reaches the
  // boundary. In the last case the two opposite chords make both pieces run one chord forwards and
  // the other backwards, so neither piece can take a single label.
  const std::vector<Case> cases = {
      {{{m0, i1}}, "open chord"},
      {{{i1, i3}, {i3, i2}, {i2, i1}}, "hole in a face"},  // clockwise about +z
      {{{i1, i2}, {i2, i3}}, "open loop"},
      {{{m0, i1}, {i1, m0}}, "chord returns to its start"},
      {{{m0, m1}, {m1, m0}}, "piece on both sides"},
  };
  for (const Case& k : cases) {
    SplitRun r;
    r.run(m, 0, k.chords);
    EXPECT_EQ(r.result, 0) << k.reason;
    // Checked before the string is built, because constructing a std::string from a null pointer
    // is undefined.
    ASSERT_NE(r.out.message, nullptr) << k.reason;
    EXPECT_EQ(std::string(r.out.message), k.reason);
  }
}

// Sutherland-Hodgman clip of a convex polygon by the half-plane
// (p - o) . n >= 0, in the z = 0 plane.
std::vector<Vec3d> Clip(const std::vector<Vec3d>& poly, Vec3d o, Vec3d n) {
  std::vector<Vec3d> out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec3d p = poly[i], q = poly[(i + 1) % poly.size()];
    const double dp = Vec3d_dot(Vec3d_sub(p, o), n), dq = Vec3d_dot(Vec3d_sub(q, o), n);
    if (dp >= 0) out.push_back(p);
    // The crossing is added when exactly one end is inside. With dp = 0.3 and dq = -0.1 it lies at
    // 0.3 / 0.4 = 0.75 of the way from p to q. The signs differ, so the divisor cannot be zero,
    // and n need not have unit length because its scale cancels. A corner on the line counts as
    // inside.
    if ((dp >= 0) != (dq >= 0)) out.push_back(Vec3d_add(p, Vec3d_scale(Vec3d_sub(q, p), dp / (dp - dq))));
  }
  return out;
}

TEST(CarveFaceSplitRandom, ParallelChordsAcrossConvexFacesMatchClipping) {
  // The seed is fixed so that a failing trial number can be reproduced.
  std::mt19937 rng(137);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (int trial = 0; trial < 60; ++trial) {
    // Gives faces of 3 to 10 corners; the number of lines further down runs from 1 to 4.
    const uint32_t n = 3 + trial % 8;
    std::vector<Vec3> pts;
    std::vector<Vec3d> poly;
    std::vector<double> angles;
    for (uint32_t i = 0; i < n; ++i) angles.push_back(u01(rng));
    std::sort(angles.begin(), angles.end());
    for (uint32_t i = 0; i < n; ++i) {
      // The random values are sorted, so the angles increase and the corners stay in
      // counter-clockwise order on the circle, which makes the polygon convex. The factor 0.8
      // keeps the gap from the last corner round to the first above 0.2 of a step.
      const double a = 2 * M_PI * (i + 0.8 * angles[i]) / n;
      poly.push_back({std::cos(a), std::sin(a), 0});
      pts.push_back(Vec3_of(poly.back()));
      // Reads the rounded float position back, so the clipping below works on the same corners as
      // the mesh.
      poly.back() = Vec3d_of(pts.back());
    }
    std::vector<uint32_t> face;
    for (uint32_t i = 0; i < n; ++i) face.push_back(i);
    CarveMesh m;
    test::Mesh_set(m.mesh.get(), pts, {face});
    ASSERT_TRUE(m.prepare());
    // k parallel lines with alternating directions, so that strips alternate
    // kept and band.
    const double dir = 2 * M_PI * u01(rng);
    // The normal is d turned a quarter counter-clockwise, so it points to the left of a chord that
    // runs along d.
    const Vec3d d{std::cos(dir), std::sin(dir), 0}, nrm{-d.y, d.x, 0};
    double lo = 1e9, hi = -1e9;
    for (const Vec3d& p : poly) lo = std::min(lo, Vec3d_dot(p, nrm)), hi = std::max(hi, Vec3d_dot(p, nrm));
    const uint32_t k = 1 + trial % 4;
    std::vector<double> offs;
    // Each line lies between 10% and 90% of the face's extent across the lines, so it passes
    // through the interior. With lo = -1, hi = 1 and a draw of 0.5 the offset is 0.
    for (uint32_t i = 0; i < k; ++i) offs.push_back(lo + (hi - lo) * (0.1 + 0.8 * u01(rng)));
    std::sort(offs.begin(), offs.end());
    std::vector<CutPoint> cuts;
    std::vector<std::pair<uint32_t, uint32_t>> chords;
    for (uint32_t i = 0; i < k; ++i) {
      std::vector<std::pair<double, uint32_t>> hits;  // along d, point
      for (uint32_t e = 0; e < n; ++e) {
        const Vec3d p = poly[e], q = poly[(e + 1) % n];
        const double dp = Vec3d_dot(p, nrm) - offs[i], dq = Vec3d_dot(q, nrm) - offs[i];
        // An offset of exactly zero counts as the non-negative side, so a line through a corner is
        // not counted on both edges that meet there. That keeps the hits at two per line, as
        // asserted below.
        if ((dp < 0) == (dq < 0)) continue;
        const Vec3d x = Vec3d_add(p, Vec3d_scale(Vec3d_sub(q, p), dp / (dp - dq)));
        const uint32_t pt = New_point(m, x);
        const uint32_t edge = m.edge(e, (e + 1) % n);
        cuts.push_back({edge, pt, Edge_t(m, edge, Vec3d_of(m.s.new_points[pt - m.s.mesh_point_count]))});
        hits.push_back({Vec3d_dot(x, d), pt});
      }
      ASSERT_EQ(hits.size(), 2u);
      // Sorting by position along d puts the entry point first, so the chord's direction can be
      // chosen freely below.
      std::sort(hits.begin(), hits.end());
      if (i % 2 == 0) chords.push_back({hits[0].second, hits[1].second});
      else chords.push_back({hits[1].second, hits[0].second});
    }
    Set_cut_points(m, cuts);
    SplitRun r;
    r.run(m, 0, chords);
    ASSERT_EQ(r.result, 1) << trial << " " << (r.out.message ? r.out.message : "");
    const auto pieces = r.pieces();
    ASSERT_EQ(pieces.size(), k + 1) << trial;
    std::vector<double> got, want;
    double sum = 0;
    for (const Piece& p : pieces) {
      std::vector<Vec3d> ring;
      for (uint32_t q : p.points) ring.push_back(Bevel_point_position(&m.s, q));
      const double a = Area_z(ring);
      EXPECT_GT(a, 0.0) << trial;  // winds like its face
      got.push_back(a);
      sum += a;
    }
    // The total shows that the pieces neither overlap nor leave a gap, up to float rounding.
    EXPECT_NEAR(sum, Area_z(poly), 1e-5) << trial;
    // The strips between consecutive lines, clipped independently.
    for (uint32_t i = 0; i <= k; ++i) {
      std::vector<Vec3d> strip = poly;
      // Strip i lies between lines i - 1 and i; the first and last strips are cut on one side
      // only. The normal has unit length, so scaling it by the offset gives a point on the line.
      if (i > 0) strip = Clip(strip, Vec3d_scale(nrm, offs[i - 1]), nrm);
      if (i < k) strip = Clip(strip, Vec3d_scale(nrm, offs[i]), Vec3d_scale(nrm, -1));
      want.push_back(Area_z(strip));
    }
    // Pieces come in boundary order and strips in order across the lines, so both lists are sorted
    // before their areas are compared.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << trial;
  }
}

// ---------------------------------------------------------------- the cut

struct StopAt {
  // A stop in flat form: where it lies (kind, index, t), its point, and how the walk got there.
  // The via fields describe the step from the previous stop into this one, through a face or along
  // an edge, with -1 for neither, so the first stop of a segment has both at -1.
  int32_t kind;
  uint32_t index;
  double t;
  uint32_t point;
  int32_t via_face, via_edge;
};

// One segment per list of stops.
void Set_segments(CarveMesh& m, const std::vector<std::vector<StopAt>>& segs) {
  CarveState* c = m.c;
  size_t total = 0;
  for (const auto& s : segs) total += s.size();
  Heap_free(c->stops);
  Heap_free(c->segments);
  c->stops = static_cast<CarveStop*>(Heap_calloc(total + 1, sizeof(CarveStop)));
  c->segments = static_cast<CarveSegment*>(Heap_calloc(segs.size() + 1, sizeof(CarveSegment)));
  // Doubles as the write position below. first_stop is taken from it before a segment's stops are
  // appended, so each segment owns one consecutive run of the shared array.
  c->stop_count = 0;
  c->segment_count = uint32_t(segs.size());
  for (size_t g = 0; g < segs.size(); ++g) {
    c->segments[g].first_stop = c->stop_count;
    c->segments[g].stop_count = uint32_t(segs[g].size());
    for (const StopAt& w : segs[g]) {
      CarveStop& st = c->stops[c->stop_count++];
      st.location.kind = w.kind;
      st.location.index = w.index;
      st.location.t = w.t;
      st.location.position = Bevel_point_position(&m.s, w.point);
      st.point = w.point;
      st.via_face = w.via_face;
      st.via_edge = w.via_edge;
    }
  }
}

std::vector<uint32_t> Cut_points_of(const CarveState* c, uint32_t edge) {
  uint32_t lo = 0, hi = 0;
  std::vector<uint32_t> out;
  // The lookup returns false for an edge without cuts, which leaves the list empty; otherwise lo
  // to hi is a half-open range.
  if (CarveCut_edge_cut_points(c, edge, &lo, &hi)) {
    for (uint32_t k = lo; k < hi; ++k) out.push_back(c->cut_point_points[k]);
  }
  return out;
}

TEST(CarveCutPoints, EqualParametersKeepOnePointOnceInAFixedOrder) {
  CarveMesh m;
  Strip(m.mesh.get(), 1);
  ASSERT_TRUE(m.prepare());
  const uint32_t e = m.edge(0, 1);
  const uint32_t a = New_point(m, {0.5, 0, 0}), b = New_point(m, {0.5, 0, 0}), c = New_point(m, {0.25, 0, 0});
  const double t = Edge_t(m, e, {0.5, 0, 0});
  // Stops at one parameter with points a, b, a (and b, a, b): the repeated
  // point lands next to itself and counts once.
  for (const auto& order : {std::vector<uint32_t>{a, b, a}, std::vector<uint32_t>{b, a, b}}) {
    std::vector<StopAt> seg;
    // All the stops have both via fields at -1, so they add cut points and no chords.
    for (uint32_t p : order) seg.push_back({kCarveOnEdge, e, t, p, -1, -1});
    seg.push_back({kCarveOnEdge, e, Edge_t(m, e, {0.25, 0, 0}), c, -1, -1});
    Set_segments(m, {seg});
    ASSERT_EQ(CarveCut_run(&m.s, m.c), 1);
    // The edge's stored direction decides whether c, at x = 0.25, has parameter 0.25 or 0.75, and
    // so whether it comes before or after the pair at 0.5. The pair itself must be a, b in both
    // cases, although the second walk meets b first.
    const bool c_first = Edge_t(m, e, {0.25, 0, 0}) < t;
    const std::vector<uint32_t> want = c_first ? std::vector<uint32_t>{c, a, b} : std::vector<uint32_t>{a, b, c};
    EXPECT_EQ(Cut_points_of(m.c, e), want);
  }
}

// Two quads, 0-1-4-3 and 1-2-5-4, bevelled along their shared edge 1-4, with
// rails at x = 0.7 and x = 1.3 running in the directions that put the band
// between them; a third quad beyond is touched by nothing.
class CarveCutBand : public ::testing::Test {
 protected:
  void SetUp() override {
    Strip(m.mesh.get(), 3);  // bottom 0..3, top 4..7
    EdgeTopology* t = Geometry_edge_topology(m.mesh.get());
    ASSERT_NE(t, nullptr);
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(t, e, &a, &b);
      // The topology may store the edge either way round. It is looked up before prepare because
      // prepare takes the bevelled edges as its argument.
      if (std::min(a, b) == 1 && std::max(a, b) == 5) shared = e;
    }
    ASSERT_TRUE(m.prepare({int32_t(shared)}));
  }
  // The rail's stops across face f at x, upwards when `up`.
  std::vector<StopAt> rail(uint32_t f, double x, bool up) {
    // Rows are four points long in this three-quad strip, so the point above b0 is f + 4. For face
    // 1 the bottom is 1, 2 and the top 5, 6.
    const uint32_t b0 = f, b1 = f + 1, t0 = f + 4, t1 = f + 5;
    const uint32_t eb = m.edge(b0, b1), et = m.edge(t0, t1);
    const uint32_t pb = New_point(m, {x, 0, 0}), pt = New_point(m, {x, 1, 0});
    StopAt sb{kCarveOnEdge, eb, Edge_t(m, eb, {x, 0, 0}), pb, -1, -1};
    StopAt st{kCarveOnEdge, et, Edge_t(m, et, {x, 1, 0}), pt, -1, -1};
    if (up) {
      // The face belongs to the later stop, so it goes on the top stop when the rail runs up and
      // on the bottom stop when it runs down.
      st.via_face = int32_t(f);
      return {sb, st};
    }
    sb.via_face = int32_t(f);
    return {st, sb};
  }
  double piece_area(uint32_t p) const {
    std::vector<Vec3d> ring;
    for (uint32_t k = 0; k < m.c->piece_corner_count[p]; ++k) {
      ring.push_back(Bevel_point_position(&m.s, m.c->piece_corners[m.c->piece_first_corner[p] + k].point));
    }
    return Area_z(ring);
  }
  CarveMesh m;
  uint32_t shared = 0;
};

TEST_F(CarveCutBand, TheFloodLabelsTheBandBetweenTheRailsAndKeepsTheRest) {
  // The upward rail keeps its left, x < 0.7, and the downward rail keeps x > 1.3. The band is then
  // 0.3 of face 0 plus 0.3 of face 1, which is 0.6, and the kept pieces are 0.7 each, which is
  // 1.4.
  Set_segments(m, {rail(0, 0.7, true), rail(1, 1.3, false)});
  ASSERT_EQ(CarveCut_run(&m.s, m.c), 1) << (m.c->message ? m.c->message : "");
  ASSERT_EQ(m.c->piece_count, 4u);
  double band = 0, kept = 0;
  for (uint32_t p = 0; p < 4; ++p) (m.c->piece_label[p] == 2 ? band : kept) += piece_area(p);
  EXPECT_NEAR(band, 0.6, 1e-6);
  EXPECT_NEAR(kept, 1.4, 1e-6);
  EXPECT_EQ(m.c->face_first_piece[2], kBevelNone);
  // Only band labels seed the flood, so the kept side never spreads: the
  // untouched face is left unreached.
  EXPECT_EQ(m.c->face_label[2], 0);
  EXPECT_EQ(m.c->flood_node, kBevelNone);
}

TEST_F(CarveCutBand, ARailRunningTheWrongWayPutsARegionOnBothSides) {
  // With both rails upward, the part of face 0 right of 0.7 is band but the part of face 1 left of
  // 1.3 is kept. They touch along edge 1-5, where the flood carries the band label into a kept
  // piece.
  Set_segments(m, {rail(0, 0.7, true), rail(1, 1.3, true)});
  EXPECT_EQ(CarveCut_run(&m.s, m.c), 0);
  ASSERT_NE(m.c->message, nullptr);
  EXPECT_EQ(std::string(m.c->message), "region on both sides of the cut");
  // Either side of the clash may be reported, so the test does not fix which one.
  EXPECT_TRUE(m.c->failing_face == 0 || m.c->failing_face == 1);
}

TEST_F(CarveCutBand, AFaceWithOnlyCutPointsIsOnePieceKeptByDefault) {
  // A stop on the edge between faces 1 and 2 that no chord uses.
  const uint32_t e26 = m.edge(2, 6);
  const uint32_t q = New_point(m, {2, 0.5, 0});
  std::vector<StopAt> lone = {{kCarveOnEdge, e26, Edge_t(m, e26, {2, 0.5, 0}), q, -1, -1}};
  Set_segments(m, {rail(0, 0.7, true), rail(1, 1.3, false), lone});
  ASSERT_EQ(CarveCut_run(&m.s, m.c), 1);
  ASSERT_NE(m.c->face_first_piece[2], kBevelNone);
  EXPECT_EQ(m.c->face_piece_count[2], 1u);
  const uint32_t p2 = m.c->face_first_piece[2];
  // The four corners of the quad plus q. The piece next to it in face 1 is kept and does not
  // spread, so no label reaches this piece and it falls back to 1.
  EXPECT_EQ(m.c->piece_corner_count[p2], 5u);
  EXPECT_EQ(m.c->piece_label[p2], 1);
}

TEST_F(CarveCutBand, TheFloodNeverCrossesAnEdgeWithEdgeChords) {
  // A walk along edge 2-6 from 2 to 6: face 1's kept piece runs along it
  // forwards, face 2 backwards (band). Crossing the edge would clash.
  const uint32_t e26 = m.edge(2, 6);
  // At an input point the index is the point's own number and t is unused. The edge step is
  // recorded on the second stop, since that is the stop it leads to.
  std::vector<StopAt> along = {{kCarveAtPoint, 2, 0, 2, -1, -1}, {kCarveAtPoint, 6, 0, 6, -1, int32_t(e26)}};
  Set_segments(m, {rail(0, 0.7, true), rail(1, 1.3, false), along});
  ASSERT_EQ(CarveCut_run(&m.s, m.c), 1) << (m.c->message ? m.c->message : "");
  uint32_t lo = 0, hi = 0;
  ASSERT_TRUE(CarveCut_edge_chords(m.c, e26, &lo, &hi));
  ASSERT_EQ(hi - lo, 1u);
  // The array holds two points per chord, in the direction walked, hence the doubled index.
  EXPECT_EQ(m.c->edge_chord_pairs[2 * lo], 2u);
  EXPECT_EQ(m.c->edge_chord_pairs[2 * lo + 1], 6u);
  ASSERT_NE(m.c->face_first_piece[2], kBevelNone);
  EXPECT_EQ(m.c->piece_label[m.c->face_first_piece[2]], 2);
}

// A strip of nx quads with one rail along y = 0.5 through all of them.
struct LongRail {
  CarveMesh m;
  explicit LongRail(uint32_t nx) {
    Strip(m.mesh.get(), nx);
    EXPECT_TRUE(m.prepare());
    std::vector<StopAt> seg;
    for (uint32_t i = 0; i <= nx; ++i) {
      const uint32_t e = m.edge(i, nx + 1 + i);
      const uint32_t p = New_point(m, {double(i), 0.5, 0});
      // Stop i lies on the upright edge at x = i and is reached through face i - 1; stop 0 has no
      // step leading to it. Each face thus gets one chord, which splits it into an upper and a
      // lower half.
      seg.push_back({kCarveOnEdge, e, Edge_t(m, e, {double(i), 0.5, 0}), p, i ? int32_t(i - 1) : -1, -1});
    }
    Set_segments(m, {seg});
  }
  // Per face: its pieces as (label, corner positions and kinds).
  std::vector<std::tuple<uint32_t, uint8_t, std::vector<std::tuple<float, float, uint8_t>>>> summary(uint32_t faces) {
    std::vector<std::tuple<uint32_t, uint8_t, std::vector<std::tuple<float, float, uint8_t>>>> out;
    for (uint32_t f = 0; f < faces; ++f) {
      // A face's pieces are consecutive. A face without pieces has a count of zero, so the loop
      // body does not run even though its first piece is kBevelNone.
      for (uint32_t p = m.c->face_first_piece[f]; p < m.c->face_first_piece[f] + m.c->face_piece_count[f]; ++p) {
        std::vector<std::tuple<float, float, uint8_t>> corners;
        for (uint32_t k = 0; k < m.c->piece_corner_count[p]; ++k) {
          const CarveCorner& cc = m.c->piece_corners[m.c->piece_first_corner[p] + k];
          // Positions stand in for point numbers because the numbers depend on the strip's length:
          // the first top point is 513 for 512 quads and 514 for 513.
          const Vec3d x = Bevel_point_position(&m.s, cc.point);
          corners.push_back({float(x.x), float(x.y), cc.kind});
        }
        out.push_back({f, m.c->piece_label[p], corners});
      }
    }
    return out;
  }
};

TEST(CarveCutBlocks, InlineAndPooledBlocksGiveTheSamePieces) {
  LongRail inline_run(512), pooled(513);  // 4 blocks on the calling thread, 5 through the pool
  ASSERT_EQ(CarveCut_run(&inline_run.m.s, inline_run.m.c), 1);
  ASSERT_EQ(CarveCut_run(&pooled.m.s, pooled.m.c), 1);
  EXPECT_EQ(inline_run.m.c->piece_count, 1024u);
  EXPECT_EQ(pooled.m.c->piece_count, 1026u);
  // The longer strip has one more face, so the comparison stops at the 512 faces both have.
  EXPECT_EQ(inline_run.summary(512), pooled.summary(512));
}

TEST(CarveCutBlocks, WorkerCountGivesTheSameBytes) {
  LongRail pooled(3000), serial(3000);
  ASSERT_EQ(CarveCut_run(&pooled.m.s, pooled.m.c), 1);
  // The setter returns the previous setting, which is put back after the serial run so that later
  // tests are not affected.
  const int32_t before = Parallel_set_serial(1);
  ASSERT_EQ(CarveCut_run(&serial.m.s, serial.m.c), 1);
  Parallel_set_serial(before);
  const CarveState* a = pooled.m.c;
  const CarveState* b = serial.m.c;
  ASSERT_EQ(a->piece_count, b->piece_count);
  ASSERT_EQ(a->piece_corner_total, b->piece_corner_total);
  for (uint32_t k = 0; k < a->piece_corner_total; ++k) {
    const CarveCorner& x = a->piece_corners[k];
    const CarveCorner& y = b->piece_corners[k];
    // Compared field by field because any padding bytes inside a corner record need not match. The
    // label and first-piece arrays below hold plain integers, so they can be compared as bytes.
    ASSERT_EQ(std::make_tuple(x.point, x.face, x.corner, x.t, x.kind), std::make_tuple(y.point, y.face, y.corner, y.t, y.kind));
  }
  EXPECT_EQ(0, std::memcmp(a->piece_label, b->piece_label, a->piece_count));
  EXPECT_EQ(0, std::memcmp(a->face_first_piece, b->face_first_piece, 4 * pooled.m.s.mesh_face_count));
}

TEST(CarveCutBlocks, TheFirstFailingBlockInBlockOrderNamesTheFace) {
  LongRail r(1000);
  // Two faces far apart get an open chord each: the lower face is reported.
  CarveState* c = r.m.c;
  // Stop f + 1 is where the chord through face f ends. Moving it from the edge into the face
  // leaves that chord without an end on the boundary. The two faces fall in different blocks, so
  // the result must not depend on which block finishes first.
  for (uint32_t f : {900u, 300u}) {
    CarveStop& st = c->stops[f + 1];
    st.location.kind = kCarveInFace;
    st.location.index = f;
  }
  EXPECT_EQ(CarveCut_run(&r.m.s, c), 0);
  ASSERT_NE(c->message, nullptr);
  EXPECT_EQ(std::string(c->message), "open chord");
  EXPECT_EQ(c->failing_face, 300);
}

}  // namespace
}  // namespace brim
