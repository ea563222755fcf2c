// Facing sheets simplified hard stay free of self-intersections, checked
// by CGAL's exact self-intersection test (Linux).
#include <gtest/gtest.h>

#include "remesh/decimate/engine/engine_fixtures.h"
#include "support/mesh_measure.h"

namespace brim {
namespace {

#if BRIM_TEST_CGAL
struct SheetCase {
  const char* name;
  uint32_t nx, ny;
  float ratio;
  float amplitude;
};

TEST(SimplifyEngineSheets, FacingSheetsComeOutFreeOfSelfIntersections) {
  // Needles (strips 12 times longer than wide) go through the condition
  // fans at 0.05; good triangles reach the stall relaxation at 0.005. The
  // good sheets wave less than their gap: before the stall no hierarchy
  // guards them, so deeper waves may already cross by then.
  const SheetCase cases[] = {{"needles at 0.05", 240, 20, 0.05f, 0.02f}, {"good triangles at 0.005", 60, 60, 0.005f, 0.005f}};
  for (const SheetCase& c : cases) {
    test::Mesh in;
    test::Mesh_set(in.get(), test::Facing_sheets(c.nx, c.ny, 0.005f * 1.4142f, c.amplitude));
    ASSERT_FALSE(test::Measure_self_intersects(test::MeasureMesh_of(in.get()))) << c.name;
    DecimateOptions o;
    DecimateOptions_init(&o);
    o.ratio = c.ratio;
    test::Mesh out;
    Geometry_free(out.get());  // the empty mesh Mesh() made
    out.g = Decimate_simplify(in.get(), &o);
    const test::MeasureMesh m = test::MeasureMesh_of(out.get());
    ASSERT_GT(m.triangles.size(), 0u) << c.name;
    EXPECT_LT(m.triangles.size() / 3, static_cast<size_t>(4 * c.nx * c.ny * c.ratio) + 64) << c.name;
    EXPECT_FALSE(test::Measure_self_intersects(m)) << c.name;
  }
}
#endif

}  // namespace
}  // namespace brim
