// The exact boolean's fixture table through the front end: solid pairs in
// every relation (overlapping, nested, disjoint, face to face both ways,
// touching along an edge or at a vertex, an operand with itself) under
// union, difference and intersection. Volumes are checked against closed
// forms for boxes and against a peer library's exact boolean for curved
// solids; edge counts come from the result mesh itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <functional>
#include <limits>

#include "foundation/exact/boolean_fixtures.h"
#ifdef BRIM_COREFINE_ORACLE
#include "foundation/exact/corefine_oracle.h"
#endif
#include "runtime/parallel/parallel.h"

namespace gbx::test {
namespace {

constexpr double kPeer = std::numeric_limits<double>::quiet_NaN();  // volume from the peer library
constexpr double kRelative = 1e-6;

struct Expect {
  double volume;  // closed form, or kPeer
  int nonmanifold;
};

struct BooleanCase {
  const char* name;
  std::function<PolyMesh()> a, b;
  Expect op[3];  // union, difference, intersection
};

const BooleanCase kCases[] = {
    {"CubesOverlapping", [] { return Box({0, 0, 0}, {2, 2, 2}); }, [] { return Box({1, 1, 1}, {3, 3, 3}); },
     {{15, 0}, {7, 0}, {1, 0}}},
    {"CubesNested", [] { return Box({0, 0, 0}, {3, 3, 3}); }, [] { return Box({1, 1, 1}, {2, 2, 2}); },
     {{27, 0}, {26, 0}, {1, 0}}},
    {"CubesDisjoint", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({2, 2, 2}, {3, 3, 3}); },
     {{2, 0}, {1, 0}, {0, 0}}},
    // Opposite orientations on the shared face: it cancels in a union.
    {"CubesFaceToFaceOpposite", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({1, 0, 0}, {2, 1, 1}); },
     {{2, 0}, {1, 0}, {0, 0}}},
    // The same orientation: B stands on A's floor inside A.
    {"CubesFaceToFaceSame", [] { return Box({0, 0, 0}, {2, 2, 2}); },
     [] { return Box({0.5f, 0.5f, 0}, {1.5f, 1.5f, 1}); }, {{8, 0}, {7, 0}, {1, 0}}},
    // The four sides on the shared edge pair up within each cube, so the
    // union is two closed shells with their own points on that edge.
    {"CubesTouchingAlongAnEdge", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({1, 1, 0}, {2, 2, 1}); },
     {{2, 0}, {1, 0}, {0, 0}}},
    {"CubesTouchingAtAVertex", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({1, 1, 1}, {2, 2, 2}); },
     {{2, 0}, {1, 0}, {0, 0}}},
    {"CubeWithItself", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({0, 0, 0}, {1, 1, 1}); },
     {{1, 0}, {0, 0}, {1, 0}}},
    {"SpheresOverlapping", [] { return TriBall({0, 0, 0}, 1.0); }, [] { return TriBall({0.7f, 0.3f, 0.2f}, 0.8); },
     {{kPeer, 0}, {kPeer, 0}, {kPeer, 0}}},
    {"SphereInsideCube", [] { return Box({-2, -2, -2}, {2, 2, 2}); }, [] { return TriBall({0.1f, 0, 0}, 1.0); },
     {{64, 0}, {kPeer, 0}, {kPeer, 0}}},
    {"TorusThroughCube", [] { return Torus({0, 0, 0}, 1.0, 0.3); }, [] { return Box({0.5f, -0.5f, -1}, {2, 0.5f, 1}); },
     {{kPeer, 0}, {kPeer, 0}, {kPeer, 0}}},
    {"CylinderThroughSphere", [] { return Cylinder({0, 0, -2}, 0.4, 4.0); }, [] { return TriBall({0, 0, 0}, 1.0); },
     {{kPeer, 0}, {kPeer, 0}, {kPeer, 0}}},
    {"CylindersCrossing", [] { return Cylinder({0, 0, -1}, 0.5, 2.0); },
     [] {
       PolyMesh m = Cylinder({0, 0, -1}, 0.5, 2.0, 20);
       for (Vec3& p : m.points) p = Vec3{p.z, p.y + 0.1f, p.x};  // along x, slightly off centre
       for (auto& f : m.faces) std::reverse(f.begin(), f.end());  // the swap of x and z mirrors it
       return m;
     },
     {{kPeer, 0}, {kPeer, 0}, {kPeer, 0}}},
};

double PeerVolume(const PolyMesh& a, const PolyMesh& b, int op, bool& ok) {
#ifdef BRIM_COREFINE_ORACLE
  std::vector<double> pa, pb;
  std::vector<uint32_t> ta, tb;
  Triangles(a, pa, ta);
  Triangles(b, pb, tb);
  const BooleanVolume v = Oracle_boolean_volume(pa, ta, pb, tb, op);
  ok = v.ok;
  return v.volume;
#else
  (void)a, (void)b, (void)op;
  ok = false;
  return 0;
#endif
}

class BooleanExactFixtures : public ::testing::TestWithParam<BooleanCase> {};

TEST_P(BooleanExactFixtures, ClosedResultsWithThePeersVolumes) {
  const BooleanCase& c = GetParam();
  const PolyMesh pa = c.a(), pb = c.b();
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), pa);
  brim::test::Mesh_set(b.get(), pb);
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(::testing::Message() << "operation " << op);
    Evaluated e(a.get(), b.get(), op);
    ASSERT_EQ(e.r.status, 0) << (e.r.message ? e.r.message : "");
    const EdgeCounts edges = CountEdges(e.g());
    EXPECT_EQ(edges.open, 0);
    EXPECT_EQ(edges.unmatched_direction, 0);
    EXPECT_EQ(edges.nonmanifold, c.op[op].nonmanifold);
    EXPECT_EQ(e.r.open_edge_count, 0);
    EXPECT_EQ(e.r.nonmanifold_edge_count, c.op[op].nonmanifold);
    const double got = MeshVolume(e.g());
    double want = c.op[op].volume;
    if (std::isnan(want)) {
      bool ok = false;
      want = PeerVolume(pa, pb, op, ok);
      if (!ok) GTEST_SKIP() << "no peer volume for this case";
    }
    EXPECT_NEAR(got, want, kRelative * std::max(1.0, std::fabs(want)));
  }
}

// Every patch of the table's arrangements finds a ray, and the windings
// of a closed operand are whole numbers.
TEST_P(BooleanExactFixtures, EveryPatchIsLabelled) {
  const BooleanCase& c = GetParam();
  Prepared prep({c.a(), c.b()}, false);
  ASSERT_TRUE(prep.ok);
  ASSERT_TRUE(prep.adapter.arrange_and_label());
  EXPECT_EQ(prep.adapter.label_stats.failed, 0u);
  EXPECT_GT(prep.adapter.label_stats.patches, 0u);
  EXPECT_GE(prep.adapter.label_stats.rays, prep.adapter.label_stats.patches);
  for (const double w : prep.adapter.windings) EXPECT_EQ(w, std::round(w));
}

INSTANTIATE_TEST_SUITE_P(Solids, BooleanExactFixtures, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- Blender

// The directory of the committed Blender run (this file's folder).
std::string BlenderDir() {
  return std::string(BRIM_TESTS_SOURCE_DIR "/foundation/exact/") + "blender/";
}

void WriteObj(const std::string& path, const PolyMesh& m) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  for (const Vec3& p : m.points) std::fprintf(f, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
  for (const auto& face : m.faces) {
    std::fprintf(f, "f");
    for (uint32_t c : face) std::fprintf(f, " %u", c + 1);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

// With BRIM_TEST_FIXTURE_DIR set: the fixture table's operands as OBJ files
// for tests/foundation/exact/blender/run_blender.sh.
TEST(BooleanExactBlender, WriteFixtures) {
  const char* dir = std::getenv("BRIM_TEST_FIXTURE_DIR");
  if (!dir) GTEST_SKIP() << "writes the Blender run's input only when BRIM_TEST_FIXTURE_DIR is set";
  for (const BooleanCase& c : kCases) {
    WriteObj(std::string(dir) + "/" + c.name + "_a.obj", c.a());
    WriteObj(std::string(dir) + "/" + c.name + "_b.obj", c.b());
  }
}

// Blender 3.4's Exact boolean on the same operands (its committed output:
// case, operation, volume, or "fail") agrees with ours within 1e-4.
TEST(BooleanExactBlender, VolumesAgreeWithTheCommittedRun) {
  FILE* f = std::fopen((BlenderDir() + "exact_volumes.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char name[128], value[64];
  int op, compared = 0;
  while (std::fscanf(f, "%127s %d %63s", name, &op, value) == 3) {
    const BooleanCase* c = nullptr;
    for (const BooleanCase& k : kCases)
      if (std::string(k.name) == name) c = &k;
    ASSERT_NE(c, nullptr) << name;
    if (std::string(value) == "fail") continue;
    // The peer drops one of two cubes that meet in a single point (union 1,
    // difference 0); the closed forms of the table hold ours to 2 and 1.
    if (std::string(name) == "CubesTouchingAtAVertex" && op != 2) continue;
    const double theirs = std::strtod(value, nullptr);
    brim::test::Mesh a, b;
    brim::test::Mesh_set(a.get(), c->a());
    brim::test::Mesh_set(b.get(), c->b());
    Evaluated e(a.get(), b.get(), op);
    ASSERT_EQ(e.r.status, 0);
    EXPECT_NEAR(MeshVolume(e.g()), theirs, 1e-4 * std::max(1.0, std::fabs(theirs))) << name << " operation " << op;
    ++compared;
  }
  std::fclose(f);
  EXPECT_GT(compared, 20);
}

// ------------------------------------------------------------- float rounding

// Rounding exact results to floats can leave faces of zero area or faces
// turned against their source. Nothing but min_face_area rejects them: the
// run reports success, and a positive min_face_area turns the same run
// into status 4. The counts are printed for the record.
TEST(BooleanExactRounding, DegenerateFacesOnlyMinFaceAreaRejects) {
  uint64_t zero_total = 0, flipped_total = 0;
  for (const BooleanCase& c : kCases) {
    brim::test::Mesh a, b;
    brim::test::Mesh_set(a.get(), c.a());
    brim::test::Mesh_set(b.get(), c.b());
    const brim::Geometry* operands[2] = {a.get(), b.get()};
    for (int op = 0; op < 3; ++op) {
      Evaluated e(a.get(), b.get(), op);
      ASSERT_EQ(e.r.status, 0);
      const brim::Geometry* g = e.g();
      uint64_t zero = 0, flipped = 0;
      for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f) {
        auto newell = [](const brim::Geometry* m, uint64_t face, double n[3]) {
          n[0] = n[1] = n[2] = 0;
          const int32_t lo = m->face_offsets.data[face], hi = m->face_offsets.data[face + 1];
          for (int32_t k = lo; k < hi; ++k) {
            const uint32_t p = uint32_t(m->corner_points.data[k]), q = uint32_t(m->corner_points.data[k + 1 == hi ? lo : k + 1]);
            const double px = m->positions.x.data[p], py = m->positions.y.data[p], pz = m->positions.z.data[p];
            const double qx = m->positions.x.data[q], qy = m->positions.y.data[q], qz = m->positions.z.data[q];
            n[0] += (py - qy) * (pz + qz);
            n[1] += (pz - qz) * (px + qx);
            n[2] += (px - qx) * (py + qy);
          }
        };
        double n[3], s[3];
        newell(g, f, n);
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
          ++zero;
          continue;
        }
        const int32_t operand = e.r.face_operand.data[f], source = e.r.face_source.data[f];
        if (source < 0) continue;
        newell(operands[operand], uint64_t(source), s);
        const double sign = (op == 1 && operand == 1) ? -1.0 : 1.0;
        if (sign * (n[0] * s[0] + n[1] * s[1] + n[2] * s[2]) < 0) {
          ++flipped;
          EXPECT_LT(0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-7) << c.name;  // slivers only
        }
      }
      zero_total += zero;
      flipped_total += flipped;
      if (zero + flipped == 0) continue;
      std::printf("degenerate faces %s operation %d: zero-area %llu flipped %llu\n", c.name, op,
                  static_cast<unsigned long long>(zero), static_cast<unsigned long long>(flipped));
      brim::BooleanOptions o;
      brim::Boolean_options_init(&o);
      o.min_face_area = 1e-30f;
      Evaluated rejected(a.get(), b.get(), op, &o);
      EXPECT_EQ(rejected.r.status, zero ? 4 : 0) << c.name << " operation " << op;
    }
  }
  std::printf("degenerate faces over the table: zero-area %llu flipped %llu\n",
              static_cast<unsigned long long>(zero_total), static_cast<unsigned long long>(flipped_total));
}

// The same results, point for point, on one worker and on the pool.
TEST(BooleanExactWorkerCount, ResultsDoNotDependOnTheWorkers) {
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), TriBall({0, 0, 0}, 1.0, 24, 32));
  brim::test::Mesh_set(b.get(), Torus({0.5f, 0, 0}, 0.8, 0.3, 48, 24));
  auto snapshot = [&](bool serial, int op) {
    SerialScope scope(serial);
    Evaluated e(a.get(), b.get(), op);
    std::vector<float> v;
    const brim::Geometry* g = e.g();
    for (uint64_t i = 0; i < g->positions.count; ++i)
      v.insert(v.end(), {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]});
    for (uint64_t i = 0; i < g->corner_points.count; ++i) v.push_back(float(g->corner_points.data[i]));
    for (uint64_t i = 0; i < g->face_offsets.count; ++i) v.push_back(float(g->face_offsets.data[i]));
    for (uint64_t i = 0; i < g->normals.count; ++i)
      v.insert(v.end(), {g->normals.x.data[i], g->normals.y.data[i], g->normals.z.data[i]});
    for (const int32_t f : e.flags()) v.push_back(float(f));
    return v;
  };
  for (int op = 0; op < 3; ++op) {
    const std::vector<float> one = snapshot(true, op), pool = snapshot(false, op);
    EXPECT_GT(one.size(), 100u);
    EXPECT_TRUE(one == pool) << "operation " << op;
  }
}

}  // namespace
}  // namespace gbx::test
