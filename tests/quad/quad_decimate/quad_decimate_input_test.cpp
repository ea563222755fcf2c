// The quad remesh of a mesh whose faulty cut and bevel left edges shared by
// three and four faces: the remesh succeeds near its target, and the carrier
// decimation it runs (about 152,000 triangles to 28,000) adds no open and
// no non-manifold edge to the carrier it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/shapeforge.h"
#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad_run_capture.h"

namespace brim {
namespace {

const std::string kInput = std::string(BRIM_QUAD_FIXTURES) + "/quad_remesh_slow_decimate.ply";

// Edges by their two vertex ids, counted over every triangle side: those
// of one triangle (open) and of three or more (non-manifold), and the
// points at their ends.
struct EdgeCensus {
  size_t open = 0, nonmanifold = 0;
  std::set<std::array<float, 3>> ends;
};
EdgeCensus CountEdges(const QuadCarrier& c) {
  std::vector<std::pair<uint32_t, uint32_t>> sides;
  sides.reserve(c.corners.size());
  for (size_t t = 0; t + 2 < c.corners.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = c.corners[t + k], b = c.corners[t + (k + 1) % 3];
      sides.emplace_back(std::min(a, b), std::max(a, b));
    }
  std::sort(sides.begin(), sides.end());
  EdgeCensus out;
  for (size_t i = 0, j = 0; i < sides.size(); i = j) {
    while (j < sides.size() && sides[j] == sides[i]) ++j;
    if (j - i == 2) continue;
    (j - i == 1 ? out.open : out.nonmanifold) += 1;
    for (uint32_t v : {sides[i].first, sides[i].second})
      out.ends.insert({c.positions[3ull * v], c.positions[3ull * v + 1], c.positions[3ull * v + 2]});
  }
  return out;
}

class QuadDecimateInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::Geometry* in = Vevuvez_Geometry_load(kInput.c_str());
    ASSERT_NE(in, nullptr) << kInput;
    ::QuadRemeshApiOptions o{};
    o.target_faces = 3000;
    o.crease_angle = 30.0f;
    o.detect_features = 1;
    o.keep_boundary = 1;
    o.smooth_iterations = 4;
    {
      QuadRunCaptureScope capture;
      ::Geometry* out = Vevuvez_Geometry_remesh_quads(in, &o);
      quads_ = out ? Vevuvez_Geometry_face_count(out) : 0;
      if (out) Duvezaz_uravovu_didoradu(out);
    }
    Duvezaz_uravovu_didoradu(in);
  }
  static uint64_t quads_;
};
uint64_t QuadDecimateInput::quads_ = 0;

TEST_F(QuadDecimateInput, RemeshLandsNearTheTarget) {
  ASSERT_TRUE(QuadRunCapture_slot().taken) << "the builder never ran";
  EXPECT_GE(quads_, 2250u);  // within a quarter of the 3,000 asked
  EXPECT_LE(quads_, 3750u);
}

TEST_F(QuadDecimateInput, DecimationAddsNoOpenOrNonManifoldEdge) {
  ASSERT_TRUE(QuadRunCapture_slot().taken);
  QuadCarrier carrier;
  const uint64_t target = QuadBuilder_build_carrier(&QuadRunCapture_slot().input, &carrier, nullptr);
  ASSERT_GT(QuadCarrier_triangle_count(&carrier), 1.3 * static_cast<double>(target)) << "the pipeline would not decimate";
  const EdgeCensus before = CountEdges(carrier);
  // The carrier the decimation is given is not manifold: the census has
  // something to keep.
  EXPECT_GT(before.nonmanifold, 0u);
  QuadBuilder_decimate(&carrier, target);
  const uint32_t kept = QuadCarrier_triangle_count(&carrier);
  EXPECT_LE(kept, 1.1 * static_cast<double>(target));
  EXPECT_GE(kept, 0.8 * static_cast<double>(target));
  const EdgeCensus after = CountEdges(carrier);
  // Doubled triangles the carrier brought along go in pairs, which may leave
  // a third triangle of their edge alone: a non-manifold edge can become an
  // open one, but no edge becomes a new fault.
  EXPECT_LE(after.nonmanifold, before.nonmanifold);
  EXPECT_LE(after.open + after.nonmanifold, before.open + before.nonmanifold)
      << "open " << before.open << " -> " << after.open << ", non-manifold " << before.nonmanifold << " -> "
      << after.nonmanifold;
  // Every faulty edge left ends at points of faulty edges the carrier had.
  size_t elsewhere = 0;
  for (const auto& p : after.ends) elsewhere += before.ends.count(p) == 0;
  EXPECT_EQ(elsewhere, 0u) << "of " << after.ends.size() << " end points";
}

}  // namespace
}  // namespace brim
