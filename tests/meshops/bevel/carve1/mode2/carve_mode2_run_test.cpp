// Carve mode 2 through the driver on real meshes: every stage from the need
// to the split table runs, and since the carved faces have no emitters yet
// the run answers "not built" with the mesh exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../../offsets/offsets_fixture.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

struct Mode2Case {
  const char* name;
  uint32_t segments;
};

// The failure line of the run (BRIM_BEVEL_DEBUG set for the call only).
std::string Carve_message(Geometry* g, std::vector<int32_t> edges, uint32_t segments, int32_t* result) {
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(0.1f, segments);
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  *result = Bevel_run(g, &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, nullptr, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("BRIM_BEVEL_DEBUG");
  std::smatch m;
  if (std::regex_search(err, m, std::regex("bevel carve failed: ([^\\n]*) \\(face"))) return m[1];
  return "";
}

TEST(CarveMode2Run, TheStagesRunThroughAndTheMeshStaysAsItWas) {
  for (uint32_t segments : {1u, 3u}) {
    struct Shape {
      const char* name;
      std::vector<int32_t> (*edges)(Geometry*);
      void (*build)(Geometry*);
    };
    const Shape shapes[] = {
        {"cylinder rim",
         [](Geometry* g) {
           std::vector<int32_t> e;
           for (uint32_t i = 0; i < 24; ++i) e.push_back(test::Edge_of(g, 24 + i, 24 + (i + 1) % 24));
           return e;
         },
         [](Geometry* g) {
           std::vector<Vec3> pts;
           for (int z = 0; z < 2; ++z) {
             for (int i = 0; i < 24; ++i) {
               const double a = 2 * kTestPi * i / 24;
               pts.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), float(z)});
             }
           }
           test::FaceList faces;
           std::vector<uint32_t> bottom, top;
           for (uint32_t i = 0; i < 24; ++i) bottom.push_back(23 - i), top.push_back(24 + i);
           faces.push_back(bottom);
           faces.push_back(top);
           for (uint32_t i = 0; i < 24; ++i) faces.push_back({i, (i + 1) % 24, 24 + (i + 1) % 24, 24 + i});
           test::Mesh_set(g, pts, faces);
         }},
        {"cube edge", [](Geometry* g) { return std::vector<int32_t>{test::Edge_of(g, 0, 1)}; }, test::Mesh_unit_cube},
        {"cube corner",
         [](Geometry* g) {
           std::vector<int32_t> e;
           const EdgeTopology* t = Geometry_edge_topology(g);
           for (uint32_t k = 0; k < t->edge_count; ++k) {
             uint32_t a = 0, b = 0;
             EdgeTopology_edge_points(t, k, &a, &b);
             if (a == 0 || b == 0) e.push_back(int32_t(k));
           }
           return e;
         },
         test::Mesh_unit_cube},
    };
    for (const Shape& sh : shapes) {
      test::Mesh m;
      sh.build(m.get());
      const test::MeshState before = test::MeshState_of(m.get());
      int32_t result = -1;
      const std::string message = Carve_message(m.get(), sh.edges(m.get()), segments, &result);
      EXPECT_EQ(result, kBevelCarveFailed) << sh.name << " " << segments;
      EXPECT_EQ(message, "not built") << sh.name << " " << segments;
      EXPECT_EQ(test::MeshState_of(m.get()), before) << sh.name;
    }
  }
}

// A box thinner than the bevel is wide: the need stage asks for a narrower
// bevel (result 2 with a factor below 1); at that factor the run goes on.
TEST(CarveMode2Run, AThinBoxAsksForANarrowerBevel) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::PolyMesh_cube(0.0f, 1.0f));
  for (uint64_t p = 0; p < m->positions.z.count; ++p) m->positions.z.data[p] *= 0.05f;
  const test::MeshState before = test::MeshState_of(m.get());
  std::vector<int32_t> edges{0};
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(0.1f, 1);
  double factor = 1.0;
  ASSERT_EQ(Bevel_run(m.get(), &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, &factor, nullptr), kBevelNarrower);
  EXPECT_LT(factor, 1.0);
  EXPECT_GE(factor, 0.02);
  EXPECT_EQ(test::MeshState_of(m.get()), before);
  double again = 1.0;
  const int32_t r = Bevel_run(m.get(), &list, &o, nullptr, nullptr, kBevelModeCarve, factor, &again, nullptr);
  EXPECT_NE(r, kBevelNarrower) << again;
}

}  // namespace
}  // namespace brim
