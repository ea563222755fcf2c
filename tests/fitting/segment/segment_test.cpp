// Mesh segmentation: the seeding draws, the clustering's edge cases, the
// flow against a brute-force minimum cut, the expansion's energy, dual
// edges at non-manifold and badly wound edges, and the exports' outputs,
// colours, switches, stale hash and worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "fitting/fitting_fixtures.h"
#include "fitting/segment/segment.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/attributes/attributes.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/api_dressed.h"

namespace brim {
namespace {

// Each draw is a pure function of its index: the index times a fixed step is added to a fixed
// seed, wrapping at 32 bits, and then mixed. Draw 0 is therefore the mixed seed itself, which the
// literal pins for both the generator and Hash_fmix32.
TEST(SegmentGmm, DrawsComeFromTheFixedGenerator) {
  EXPECT_EQ(Segment_gmm_draw(0), 0x851CEBD1u);
  // MurmurHash3's fmix32 written out independently.
  auto fmix = [](uint32_t h) {
    h ^= h >> 16, h *= 0x85EBCA6Bu, h ^= h >> 13, h *= 0xC2B2AE35u, h ^= h >> 16;
    return h;
  };
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(Segment_gmm_draw(i), fmix(0xEE22BC0Fu + i * 0x9E3779B9u));
  EXPECT_EQ(Hash_fmix32(0xEE22BC0Fu), 0x851CEBD1u);
}

// The class count handed back in k may be smaller than the one asked for, so readers of prob must
// use k. Probabilities are stored class by class: value j of class c sits at c * count + j.
TEST(SegmentGmm, EqualValuesFewFacesAndTwoClumps) {
  std::vector<float> same(10, 0.3f), prob(64 * 10);
  uint32_t k = 0;
  // Five classes are asked of ten equal values; they collapse to one, with a probability of
  // exactly 1.
  ASSERT_EQ(Segment_gmm(same.data(), 10, 5, prob.data(), &k), 1);
  EXPECT_EQ(k, 1u);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(prob[j], 1.0f);
  const float three[3] = {0.0f, 0.5f, 1.0f};
  // Three values can fill at most three of the five classes asked for.
  ASSERT_EQ(Segment_gmm(three, 3, 5, prob.data(), &k), 1);
  EXPECT_EQ(k, 3u);
  // No values, no classes or a null input are refused with 0.
  EXPECT_EQ(Segment_gmm(three, 0, 5, prob.data(), &k), 0);
  EXPECT_EQ(Segment_gmm(three, 3, 0, prob.data(), &k), 0);
  EXPECT_EQ(Segment_gmm(nullptr, 3, 2, prob.data(), &k), 0);
  // Two clumps: the thin class is class 0 and the rows sum to one.
  std::vector<float> v;
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 0.01f);
  // Odd indices fall around 0.8 and even ones around 0.1; the clamp keeps the noise inside the 0
  // to 1 range.
  for (int i = 0; i < 200; ++i) v.push_back(std::clamp(i % 2 ? 0.8f + g(rng) : 0.1f + g(rng), 0.0f, 1.0f));
  std::vector<float> p2(2 * v.size()), again(2 * v.size());
  ASSERT_EQ(Segment_gmm(v.data(), 200, 2, p2.data(), &k), 1);
  ASSERT_EQ(k, 2u);
  for (int j = 0; j < 200; ++j) {
    EXPECT_NEAR(p2[j] + p2[200 + j], 1.0f, 1e-5f);
    // Even values must land in class 0, so this also pins the order of the classes, which the
    // segment ids depend on further down.
    EXPECT_GT(j % 2 ? p2[200 + j] : p2[j], 0.99f) << j;
  }
  // A second run must match to the last bit, hence the plain comparison of the float vectors.
  ASSERT_EQ(Segment_gmm(v.data(), 200, 2, again.data(), &k), 1);
  EXPECT_EQ(p2, again);
}

// Maximum flow of a random graph against the smallest cut over every
// partition of the inner nodes.
TEST(SegmentFlow, MaxFlowEqualsTheBruteForceMinimumCut) {
  // The fixed seed repeats the same graphs on each run, so a reported trial number can be
  // replayed.
  std::mt19937 rng(42);
  for (int trial = 0; trial < 300; ++trial) {
    // The source and sink are the last two nodes. FlowGraph_max_flow is not told which they are,
    // so this numbering has to match the graph's own. At most 10 inner nodes keeps the search
    // below to 1024 partitions.
    const int32_t inner = 1 + trial % 10, n = inner + 2, s = n - 2, t = n - 1;
    std::vector<std::vector<float>> cap(n, std::vector<float>(n, 0.0f));
    FlowGraph g;
    ASSERT_EQ(FlowGraph_init(&g, n, 4), 1);  // small, so the arcs must grow
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int32_t a = 0; a < n; ++a)
      for (int32_t b = 0; b < n; ++b) {
        // Leaves out self loops, arcs into the source and arcs out of the sink, then drops about
        // half of the rest. Arcs both ways between two inner nodes remain possible.
        if (a == b || b == s || a == t || u(rng) < 0.5f) continue;
        const float c = std::floor(u(rng) * 10.0f);  // whole numbers: exact sums
        // The matrix is the oracle's own copy of the capacities, independent of the graph under
        // test.
        cap[a][b] += c;
        ASSERT_EQ(FlowGraph_add_edge(&g, a, b, c), 1);
      }
    const float flow = FlowGraph_max_flow(&g);
    double best = 1e30;
    // The source has index inner, so no mask can move it to the sink side. With three inner nodes,
    // mask 5 puts nodes 0 and 2 with the sink and node 1 with the source.
    for (uint32_t mask = 0; mask < (1u << inner); ++mask) {
      // Bit i set: inner node i on the sink side.
      auto sink_side = [&](int32_t v) { return v == t || (v < inner && ((mask >> v) & 1)); };
      double c = 0;
      for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b)
          if (!sink_side(a) && sink_side(b)) c += cap[a][b];
      best = std::min(best, c);
    }
    // Exact equality between float and double holds because the capacities are small whole
    // numbers.
    EXPECT_EQ(flow, best) << "trial " << trial;
    std::vector<uint8_t> side(n);
    // Runs after the flow, whose result decides the sides. Several cuts may tie for the minimum,
    // so the checks compare the cost of the returned cut and not its membership.
    FlowGraph_sink_side(&g, side.data());
    double c = 0;
    for (int32_t a = 0; a < n; ++a)
      for (int32_t b = 0; b < n; ++b)
        if (!side[a] && side[b]) c += cap[a][b];
    EXPECT_EQ(side[s], 0);
    EXPECT_EQ(c, best) << "the sink side is a minimum cut, trial " << trial;
    FlowGraph_free(&g);
  }
}

// Three faces on one edge, and two faces that run their shared edge the
// same way: neither pair gets a dual edge.
TEST(SegmentDualEdges, NonManifoldAndInconsistentEdgesMakeNone) {
  // In fan the edge 0-1 carries three faces; in flipped both faces run it from 0 to 1; in flat the
  // second runs it from 1 to 0, as a consistently wound pair does, and is the one case that yields
  // a dual edge.
  test::Mesh fan, flipped, flat;
  test::Mesh_set(fan.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                 test::FaceList{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  test::Mesh_set(flipped.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
                 test::FaceList{{0, 1, 2}, {0, 1, 3}});
  test::Mesh_set(flat.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
                 test::FaceList{{0, 1, 2}, {1, 0, 3}});
  const std::pair<Geometry*, uint64_t> cases[] = {{fan.get(), 0}, {flipped.get(), 0}, {flat.get(), 1}};
  for (const auto& [mesh, want] : cases) {
    EdgeTopology* t = Geometry_edge_topology(mesh);
    ASSERT_NE(t, nullptr);
    SegmentDualEdge* e = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(Segment_dual_edges(mesh, t, 26.0f, &e, &n), 1);
    EXPECT_EQ(n, want);
    if (n == 1) {
      EXPECT_EQ(e[0].a, 0u);
      EXPECT_EQ(e[0].b, 1u);
      // A flat pair is the dearest to cut: b = 0 meets the 5e-6 floor.
      EXPECT_NEAR(e[0].weight, -std::log(5e-6f) * 26.0f, 1e-3f);
    }
    // The array belongs to the caller and is released for each mesh, with or without edges in it.
    Heap_free(e);
  }
}

TEST(SegmentDualEdges, DihedralSignsOnAnOutwardCube) {
  const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0};
  // The two opposite corners lie on either side of the edge p0-p1 in one plane, so the faces
  // continue each other and the angle is 180 rather than 0.
  const float flat_b[3] = {0, 1, 0}, flat_a[3] = {0, -1, 0};
  EXPECT_NEAR(Segment_dihedral_angle(p0, p1, flat_b, flat_a), 180.0f, 1e-3f);
  // A cube's edge: both faces turn away (convex), so the angle is negative.
  test::Mesh cube;
  test::Mesh_unit_cube(cube.get());
  EdgeTopology* t = Geometry_edge_topology(cube.get());
  SegmentDualEdge* e = nullptr;
  uint64_t n = 0;
  // A factor of 1 leaves the bare logarithm in the weight. The 12 dual edges are the cube's own 12
  // edges, each between two of its square faces.
  ASSERT_EQ(Segment_dual_edges(cube.get(), t, 1.0f, &e, &n), 1);
  ASSERT_EQ(n, 12u);
  // Convex right angles: b = (1 - 0.5) * 0.08, weight -ln(0.04).
  for (uint64_t i = 0; i < n; ++i) EXPECT_NEAR(e[i].weight, -std::log(0.04f), 1e-4f);
  Heap_free(e);
}

// Starts from random labels and random probabilities, so the expansion has real work to do and its
// result can be judged by the energy alone, without knowing the best labelling.
TEST(SegmentGraphCut, EnergyNeverRises) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::Torus(20, 10, 1.0, 0.3));
  EdgeTopology* t = Geometry_edge_topology(m.get());
  SegmentDualEdge* e = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(Segment_dual_edges(m.get(), t, 26.0f, &e, &n), 1);
  const uint32_t F = static_cast<uint32_t>(Geometry_face_count(m.get()));
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (uint32_t K : {2u, 3u, 5u}) {
    std::vector<float> prob(uint64_t{K} * F);
    for (uint32_t f = 0; f < F; ++f) {
      float sum = 0;
      // The inner assignment stores the draw at class c of face f, then adds it to the sum; the
      // next loop divides by that sum so the classes of a face add up to one.
      for (uint32_t c = 0; c < K; ++c) sum += prob[uint64_t{c} * F + f] = u(rng);
      for (uint32_t c = 0; c < K; ++c) prob[uint64_t{c} * F + f] /= sum;
    }
    std::vector<uint32_t> labels(F);
    for (uint32_t f = 0; f < F; ++f) labels[f] = static_cast<uint32_t>(rng() % K);
    const double before = Segment_energy(labels.data(), F, K, prob.data(), e, n);
    // Relabels in place, so the starting energy has to be taken first.
    ASSERT_EQ(Segment_alpha_expansion(labels.data(), F, K, prob.data(), e, n), 1);
    const double after = Segment_energy(labels.data(), F, K, prob.data(), e, n);
    EXPECT_LE(after, before + 1e-6);
    // No single face can lower the energy by switching (a local minimum of
    // every expansion move is one of every single-face move).
    for (uint32_t f = 0; f < F; f += 7)
      for (uint32_t c = 0; c < K; ++c) {
        // Changes one face of a fresh copy. Every seventh of the 400 faces is tried with each
        // class, its own included, which simply gives the same energy back. The slack of 1e-3
        // covers rounding.
        std::vector<uint32_t> moved = labels;
        moved[f] = c;
        EXPECT_GE(Segment_energy(moved.data(), F, K, prob.data(), e, n), after - 1e-3) << f << " " << c;
      }
  }
  Heap_free(e);
}

// A dumbbell: two spheres joined by a thin tube, as separate closed parts
// appended into one mesh; and one sphere.
test::TriMesh Sphere_at(Vec3 c, double r) {
  test::TriMesh s = test::TriMesh_uv_sphere(16, 24, r);
  for (Vec3& p : s.points) p = Vec3_add(p, c);
  return s;
}

// Owns one exported geometry handle and releases it on destruction. It must not be copied, as two
// owners would release the same pointer. Inside this namespace Geometry is the internal struct and
// ::Geometry the exported type, hence the casts.
struct Handle {
  ::Geometry* h = nullptr;
  explicit Handle(const test::TriMesh& m) {
    test::Mesh g;
    test::Mesh_set(g.get(), m);
    h = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(g.get()));
    // The handle has taken over the mesh's arrays, so the local is reset to empty before its own
    // destructor runs; otherwise both would hold the same memory.
    Geometry_init(g.get());
  }
  ~Handle() { Duvezaz_uravovu_didoradu(h); }
  Geometry* mesh() { return &reinterpret_cast<GeometryHandle*>(h)->geometry; }
  GeometryHandle* handle() { return reinterpret_cast<GeometryHandle*>(h); }
  // Returns a copy, so the ids stay valid after a later run rewrites the attribute. A missing
  // attribute gives an empty vector, which the callers' size checks catch.
  std::vector<int64_t> ids() {
    const AttributeEntry* e = AttributeTable_find(&mesh()->attributes, "segment_id", kGeometryDomainFace);
    if (!e) return {};
    const auto* d = static_cast<const int64_t*>(e->data);
    return std::vector<int64_t>(d, d + e->count);
  }
};

// Each export takes its own fields from the caller and fixes the rest; a
// NULL record gives the defaults with the export's fixed fields.
TEST(SegmentOptions, EachExportReadsItsOwnFields) {
  // The values differ from the defaults in each field, so a field that is carried over can be told
  // from one that is filled in.
  const SegmentOptions caller{33.0f, 7, 3, 0.5f, 1, 0, 1, 0, 777u};
  const SegmentOptions ids = SegmentOptions_for_ids(&caller);
  EXPECT_EQ(ids.cone_angle, 33.0f);
  EXPECT_EQ(ids.ray_count, 7);
  EXPECT_EQ(ids.cluster_count, 3);
  EXPECT_EQ(ids.smoothing_lambda, 0.5f);
  EXPECT_EQ(ids.output_cluster_ids, 1);
  // The id export keeps the caller's output switches, even a 0 for the ids themselves.
  EXPECT_EQ(ids.write_segment_id, 0);
  EXPECT_EQ(ids.write_segment_sdf, 1);
  EXPECT_EQ(ids.write_colors, 0);
  // The caller's 777 is dropped here, because this export writes no colours.
  EXPECT_EQ(ids.color_seed, 0xC0FFEEu);
  const SegmentOptions colors = SegmentOptions_for_colors(&caller);
  EXPECT_EQ(colors.cone_angle, 33.0f);
  EXPECT_EQ(colors.ray_count, 7);
  EXPECT_EQ(colors.cluster_count, 3);
  EXPECT_EQ(colors.smoothing_lambda, 0.5f);
  EXPECT_EQ(colors.output_cluster_ids, 1);
  // The colour export overrides all three output switches: ids go from 0 to 1, diameters from 1 to
  // 0 and colours from 0 to 1. It does read the seed.
  EXPECT_EQ(colors.write_segment_id, 1);
  EXPECT_EQ(colors.write_segment_sdf, 0);
  EXPECT_EQ(colors.write_colors, 1);
  EXPECT_EQ(colors.color_seed, 777u);
  const SegmentOptions none_ids = SegmentOptions_for_ids(nullptr);
  const SegmentOptions none_colors = SegmentOptions_for_colors(nullptr);
  for (const SegmentOptions* o : {&none_ids, &none_colors}) {
    EXPECT_EQ(o->cone_angle, 120.0f);
    EXPECT_EQ(o->ray_count, 25);
    EXPECT_EQ(o->cluster_count, 5);
    EXPECT_EQ(o->smoothing_lambda, 0.26f);
    EXPECT_EQ(o->output_cluster_ids, 0);
    EXPECT_EQ(o->write_segment_id, 1);
    EXPECT_EQ(o->write_segment_sdf, 0);
    EXPECT_EQ(o->color_seed, 0xC0FFEEu);
  }
  EXPECT_EQ(none_ids.write_colors, 0);
  EXPECT_EQ(none_colors.write_colors, 1);
}

// The spheres have radius 1 and centres 5 apart, so they share no edge. Being the same shape they
// have no reason to differ in diameter, and it is the lack of connection that must separate their
// ids.
TEST(SegmentRun, TwoCopiesGiveAtLeastTwoSegmentsAndLabelsRepeat) {
  test::TriMesh two = Sphere_at(Vec3{0, 0, 0}, 1.0);
  two.append(Sphere_at(Vec3{5, 0, 0}, 1.0));
  Handle a(two), b(two);
  ASSERT_EQ(Vevuvez_Geometry_segment(a.h, nullptr), 1);
  ASSERT_EQ(Vevuvez_Geometry_segment(b.h, nullptr), 1);
  const std::vector<int64_t> ia = a.ids();
  ASSERT_EQ(ia.size(), Geometry_face_count(a.mesh()));
  EXPECT_EQ(ia, b.ids());
  // Appending puts the second sphere's faces after the first's, and both have the same number, so
  // the middle of the array divides the two.
  const uint64_t half = ia.size() / 2;
  std::vector<int64_t> left(ia.begin(), ia.begin() + half), right(ia.begin() + half, ia.end());
  for (int64_t l : left)
    for (int64_t r : right) ASSERT_NE(l, r);
  // Diameters are written on request alone, and null options don't request them.
  EXPECT_EQ(AttributeTable_find(&a.mesh()->attributes, "segment_sdf", kGeometryDomainFace), nullptr);
}

TEST(SegmentRun, OutputsOnRequestAndTheStaleHash) {
  Handle h(test::Torus(24, 12, 1.0, 0.3));
  // The hash has to be computed first; the flag could not be seen to drop otherwise.
  GeometryHandle_hash(h.handle());
  ASSERT_EQ(h.handle()->hash_valid, 1);
  SegmentOptions o{120.0f, 25, 5, 0.26f, 0, 1, 1, 0, 12648430u};
  const uint64_t version = h.mesh()->attributes.version;
  // The internal and exported option structs are cast into each other, so their fields must keep
  // the same order and size.
  ASSERT_EQ(Vevuvez_Geometry_segment(h.h, reinterpret_cast<::SegmentOptions*>(&o)), 1);
  EXPECT_EQ(h.handle()->hash_valid, 0);
  EXPECT_GT(h.mesh()->attributes.version, version);
  const AttributeEntry* sdf = AttributeTable_find(&h.mesh()->attributes, "segment_sdf", kGeometryDomainFace);
  ASSERT_NE(sdf, nullptr);
  ASSERT_EQ(sdf->count, Geometry_face_count(h.mesh()));
  // The bounds start crossed over, at the far ends of the allowed range, so the first value inside
  // it sets both and one outside it breaks a check below.
  float lo = 1, hi = 0;
  for (uint64_t f = 0; f < sdf->count; ++f) {
    const float v = static_cast<const float*>(sdf->data)[f];
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  // The colour export clears the flag too.
  GeometryHandle_hash(h.handle());
  ASSERT_EQ(Vevuvez_Geometry_segment_colors(h.h, nullptr), 1);
  EXPECT_EQ(h.handle()->hash_valid, 0);
  EXPECT_EQ(h.mesh()->has_colors, 1u);
}

// A mesh without faces is a success that adds no attribute. A NaN cone angle is also a success:
// the diameters all come out as 0, and equal values form a single class, as in the clustering test
// above.
TEST(SegmentRun, NoFacesAndNanConeAngle) {
  Handle empty(test::TriMesh{});
  EXPECT_EQ(Vevuvez_Geometry_segment(empty.h, nullptr), 1);
  EXPECT_EQ(empty.mesh()->attributes.count, 0u);
  Handle h(test::Torus(24, 12, 1.0, 0.3));
  SegmentOptions o{std::nanf(""), 25, 5, 0.26f, 0, 1, 1, 0, 0};
  SegmentResult r;
  SegmentResult_init(&r);
  ASSERT_EQ(Segment_run(h.mesh(), &o, &r), 1);
  ASSERT_EQ(r.sdf.count, Geometry_face_count(h.mesh()));
  for (uint64_t f = 0; f < r.sdf.count; ++f) ASSERT_EQ(r.sdf.data[f], 0.0f);
  EXPECT_EQ(r.class_count, 1u);
  EXPECT_EQ(r.segment_count, 1u);  // one connected torus, one class
  SegmentResult_free(&r);
}

TEST(SegmentRun, BoundaryPointsTakeTheColourOfTheSmallestSegmentId) {
  test::TriMesh two = Sphere_at(Vec3{0, 0, 0}, 1.0);
  two.append(Sphere_at(Vec3{4, 0, 0}, 0.3));
  Handle h(two);
  SegmentOptions o{120.0f, 25, 5, 0.26f, 0, 1, 0, 0, 777u};
  // The colour export reads the seed; the id export ignores it.
  ASSERT_EQ(Vevuvez_Geometry_segment_colors(h.h, reinterpret_cast<::SegmentOptions*>(&o)), 1);
  const std::vector<int64_t> ids = h.ids();
  EdgeTopology* t = Geometry_edge_topology(h.mesh());
  ASSERT_NE(t, nullptr);
  // The colour hash written out separately, so a change to the library's own mixing shows up here.
  auto lowbias = [](uint32_t x) {
    x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
    return x;
  };
  for (uint32_t p = 0; p < Geometry_point_count(h.mesh()); ++p) {
    const uint32_t* faces;
    uint32_t n;
    ASSERT_EQ(EdgeTopology_vertex_faces(t, p, &faces, &n), 1);
    // Starts at the largest value so that any real id replaces it; the smallest id among the faces
    // round the point then decides its colour.
    int64_t id = INT64_MAX;
    for (uint32_t k = 0; k < n; ++k) id = std::min(id, ids[faces[k]]);
    const uint32_t hsh = lowbias(static_cast<uint32_t>(id) ^ 777u ^ 0x9E3779B9u);
    const Vec3 c = VectorArray_get(&h.mesh()->colors, p);
    // Each channel takes one byte of the hash, lowest byte first, and maps it to 0.2 to 1.0 so
    // that no colour is near black: 0 gives 0.2, 128 about 0.6 and 255 gives 1.0.
    EXPECT_FLOAT_EQ(c.x, (hsh & 0xFF) * 0.8f / 255.0f + 0.2f);
    EXPECT_FLOAT_EQ(c.y, ((hsh >> 8) & 0xFF) * 0.8f / 255.0f + 0.2f);
    EXPECT_FLOAT_EQ(c.z, ((hsh >> 16) & 0xFF) * 0.8f / 255.0f + 0.2f);
  }
  // The small, thin sphere gets the lower id.
  EXPECT_LT(ids.back(), ids.front());
}

TEST(SegmentRun, DebugLines) {
  Handle h(test::Torus(24, 12, 1.0, 0.3));
  // The variable is read again on each run, so one process can test it both on and off.
  setenv("BRIM_SEGMENT_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(Vevuvez_Geometry_segment(h.h, nullptr), 1);
  std::string err = testing::internal::GetCapturedStderr();
  // A match at position 0 means the output starts with this text. The torus has 24 * 12 quads of
  // two triangles, hence 576 faces.
  EXPECT_EQ(err.rfind("[segment-debug] faces=576 clusters=", 0), 0u) << err;
  EXPECT_NE(err.find("[segment-debug] hard-cluster occupancy:"), std::string::npos);
  EXPECT_NE(err.find("[segment-debug] segment sizes: count="), std::string::npos);
  EXPECT_NE(err.find("[segment-debug] connectivity: mesh_face_cc=1 "), std::string::npos);
  // A value that begins with 0 leaves the output off, whatever follows it.
  setenv("BRIM_SEGMENT_DEBUG", "0yes", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(Vevuvez_Geometry_segment(h.h, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Later tests in the same process would otherwise inherit the setting.
  unsetenv("BRIM_SEGMENT_DEBUG");
}

// The results must match exactly, so no value may depend on how the faces are divided among
// workers or on the order in which chunks finish.
TEST(SegmentRunWorkerCount, LabelsAndDiametersEqualOnOneWorkerAndThePool) {
  test::TriMesh m = test::Torus(96, 48, 1.0, 0.3);  // several face chunks
  m.append(Sphere_at(Vec3{4, 0, 0}, 0.8));
  std::vector<int32_t> ids[2];
  std::vector<float> sdf[2];
  for (int serial = 0; serial < 2; ++serial) {
    // Pass 0 uses the pool and pass 1 a single worker. The previous setting is kept and put back
    // at the end of the pass, after the result has been copied out and freed.
    const int32_t was = Parallel_set_serial(serial);
    Handle h(m);
    SegmentResult r;
    SegmentResult_init(&r);
    const SegmentOptions o = SegmentOptions_defaults();
    ASSERT_EQ(Segment_run(h.mesh(), &o, &r), 1);
    ids[serial].assign(r.segment_id.data, r.segment_id.data + r.segment_id.count);
    sdf[serial].assign(r.sdf.data, r.sdf.data + r.sdf.count);
    SegmentResult_free(&r);
    Parallel_set_serial(was);
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(sdf[0], sdf[1]);
}

// Memory refused in turn over drawn channel-rich meshes of two shells and
// each set of outputs: the segmentation answers 1 with its attributes and
// colours written, or 0 with the mesh exactly as it came, attributes
// included.
TEST(SegmentRun, RefusedAllocationsGiveTheResultOrTheMeshUnchanged) {
  test::Rng draw(5501);
  // Six draws pair each of the three output sets once with a bare attribute table and once with a
  // filled one.
  for (int d = 0; d < 6; ++d) {
    // The mesh is rebuilt from this seed for each attempt, so the attempts start from identical
    // input.
    const uint64_t seed = draw.next();
    // Ids and diameters, ids alone, ids with colours (the colour export).
    const int outputs = d % 3;
    const bool attributes = d >= 3;  // a table that already holds entries
    const ::SegmentOptions o{draw.uniform(90.0f, 150.0f), 4 + static_cast<int32_t>(draw.below(6)),
                             2 + static_cast<int32_t>(draw.below(4)), draw.uniform(0.1f, 0.4f), 0, 1,
                             outputs == 0 ? 1 : 0, 0, 1 + draw.below(1000)};
    // One attempt with the n-th refusal setting; n = 0 is the plain run and never counts as
    // refused. It builds its own mesh, as an earlier attempt may have changed the last one.
    auto run = [&](uint64_t n, bool* refused) {
      ::Geometry* g = test::Api_dressed_two_parts(seed, attributes);
      test::CallOutcome out;
      {
        // The scope closes before the mesh state is taken, so only the segmentation call meets
        // refused memory and not the bookkeeping after it.
        test::HeapFailScope fail(n);
        out.answer = outputs == 2 ? Vevuvez_Geometry_segment_colors(g, &o) : Vevuvez_Geometry_segment(g, &o);
        *refused = n != 0 && fail.refused();
      }
      out.mesh = test::MeshState_of(test::Api_mesh_of(g));
      Duvezaz_uravovu_didoradu(g);
      return out;
    };
    ::Geometry* input = test::Api_dressed_two_parts(seed, attributes);
    // The reference state comes from a twin built from the same seed, which is released before the
    // sweep starts.
    const test::MeshState before = test::MeshState_of(test::Api_mesh_of(input));
    Duvezaz_uravovu_didoradu(input);
    // The last argument judges a failed attempt: the answer must be 0 and the mesh equal to the
    // twin, so a partly written result is rejected.
    test::Refusal_sweep("draw " + std::to_string(d), run,
                        [&](const test::CallOutcome& c) { return c.answer == 0 && c.mesh == before; });
  }
}

}  // namespace
}  // namespace brim
