// BRIM_SCATTER_PROFILE: read on the first uniform scatter of the process;
// set (any value), every scatter prints one profile block; unset, none.
// ctest runs this suite with the switch set, and the whole binary without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "instancing/uniform_scatter/uniform_scatter.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ScatterStderr(const Geometry* g) {
  ScatterOptions o;
  ScatterOptions_init(&o);
  o.radius = 0.5f;
  Instancing inst;
  Instancing_init(&inst);
  ::testing::internal::CaptureStderr();
  const int ok = Instancing_uniform_scatter(g, nullptr, 0, &o, &inst);
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok, 1);
  Instancing_free(&inst);
  return text;
}

TEST(ScatterProfileSwitch, OneBlockPerScatterWhenSetAtStartAndLaterChangesDoNothing) {
  const bool on = std::getenv("BRIM_SCATTER_PROFILE") != nullptr;
  Mesh g;
  Mesh_grid(g.get(), 10, 10, false);
  for (int call = 0; call < 2; ++call) {
    const std::string text = ScatterStderr(g.get());
    EXPECT_EQ(Count(text, "[scatter_profile] faces=100 kept="), on ? 1u : 0u) << text;
    EXPECT_EQ(Count(text, "placements.frames"), on ? 1u : 0u) << text;
    if (on) {
      EXPECT_NE(text.find("  placements.allocate"), std::string::npos);
      EXPECT_NE(text.find("  placements.metadata"), std::string::npos);
    }
  }
  // Flipping the switch after the first scatter changes nothing.
  if (on)
    unsetenv("BRIM_SCATTER_PROFILE");
  else
    setenv("BRIM_SCATTER_PROFILE", "1", 1);
  const std::string text = ScatterStderr(g.get());
  EXPECT_EQ(Count(text, "[scatter_profile]"), on ? 1u : 0u);
}

}  // namespace
}  // namespace brim::test
