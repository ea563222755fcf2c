// The profile lines, run by ctest with their switch set (planar_cut.profile_*);
// without it they skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cut/planar_cut/planar_cut_fixture.h"
#include "cut/prefill/cut_prefill.h"

namespace brim::test {
namespace {

TEST(PlanarCutProfile, CutPrintsOneLine) {
  if (!std::getenv("BRIM_PLANAR_CUT_PROFILE")) GTEST_SKIP() << "BRIM_PLANAR_CUT_PROFILE not set";
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(8, 12, 1.0));
  testing::internal::CaptureStderr();
  CutResult r;
  // Null options stand for the defaults here, and the final true sends the cut through
  // PlanarCut_execute instead of PlanarCut_run.
  RunCut(g.get(), nullptr, &r, true);
  // Capture ends before the ASSERT, which returns from the test on failure and would otherwise
  // leave stderr captured.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, kPlanarCutDone);
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(err.rfind("planar_cut profile ms: project=", 0), 0u) << err;
  EXPECT_NE(err.find(" intervals=2 tris_in="), std::string::npos) << err;
  // The newline pins the whole number: a count of 12 would not match a printed 123.
  EXPECT_NE(err.find(" faces_out=" + std::to_string(Geometry_face_count(r.mesh.get())) + "\n"), std::string::npos);
}

TEST(PlanarCutProfile, PrefillPrintsItsStage) {
  if (!std::getenv("BRIM_CUT_PREFILL_PROFILE")) GTEST_SKIP() << "BRIM_CUT_PREFILL_PROFILE not set";
  Mesh closed, open, sheet, out;
  Mesh_set(closed.get(), PolyMesh_cube());
  PolyMesh m = PolyMesh_cube();
  // Dropping one quad leaves its four edges used by a single face each, which makes one open loop.
  m.faces.erase(m.faces.begin() + 1);
  Mesh_set(open.get(), m);
  const struct {
    Geometry* g;
    const char* start;
  } cases[] = {{closed.get(), "cut prefill: closed check "}, {open.get(), "cut prefill: open "}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    (void)Cut_prefill(c.g, -1, out.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.start, 0), 0u) << err;
  }
  // 65 open cubes: skipped.
  PolyMesh all;
  for (int k = 0; k < 65; ++k) {
    // Taken before this copy's points go in, so copy k starts at k times the cube's point count.
    // Copies share no points, which keeps their 65 open loops separate.
    const uint32_t base = static_cast<uint32_t>(all.points.size());
    for (Vec3 p : m.points) all.points.push_back({p.x + 3.0f * k, p.y, p.z});
    // Each face is copied by value, so the shift by base never builds up in m.faces.
    for (auto f : m.faces) {
      for (auto& v : f) v += base;
      all.faces.push_back(f);
    }
  }
  Mesh_set(sheet.get(), all);
  testing::internal::CaptureStderr();
  (void)Cut_prefill(sheet.get(), -1, out.get());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("cut prefill: skipped ", 0), 0u) << err;
  EXPECT_NE(err.find("loops<=max=65\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace brim::test
