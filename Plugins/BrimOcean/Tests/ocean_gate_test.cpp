// Processes that do not render: the step still counts nothing, enqueues
// nothing and captures no shore. The command line is read once per process,
// so its case runs in a fresh process of its own.
#include "ocean_support.h"

#include <gtest/gtest.h>

namespace {

bool TickRendersNothing() {
  UMaterial Material;
  ABrimOcean Ocean;
  Ocean.OceanMaterial = &Material;
  Ocean.OnConstruction(FTransform::Identity);
  Ocean.Tick(1.0f / 60.0f);
  Ocean.Tick(1.0f / 60.0f);
  StandIn_drain_render_commands();
  return Ocean.GetSimulationSteps() == 0 && StandIn_enqueued_commands().empty() &&
         Ocean.ShoreCapture->StandIn_deferred_captures == 0 && StandIn_graphs().empty();
}

TEST(OceanGate, NullRhiSwitchStopsEveryTick) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StandIn_reset();
        StandIn_set_command_line("-game -NullRHI -log");
        std::exit(TickRendersNothing() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OceanGate, CommandletWithoutRenderingStopsEveryTick) {
  StandIn_reset();
  GIsRunningCommandlet = true;
  EXPECT_TRUE(TickRendersNothing());
  StandIn_reset();
  GIsRunningCommandlet = true;
  GAllowCommandletRendering = true;
  EXPECT_FALSE(TickRendersNothing());
  StandIn_reset();
}

TEST(OceanGate, DedicatedServerStopsEveryTick) {
  StandIn_reset();
  StandIn_set_dedicated_server(true);
  EXPECT_TRUE(TickRendersNothing());
  StandIn_reset();
}

TEST(OceanGate, SwitchIsMatchedWhole) {
  EXPECT_TRUE(FParse::Param("-nullrhi", "nullrhi"));
  EXPECT_TRUE(FParse::Param("x -NULLRHI -y", "nullrhi"));
  EXPECT_FALSE(FParse::Param("-nullrhix", "nullrhi"));
  EXPECT_FALSE(FParse::Param("nullrhi", "nullrhi"));
}

}  // namespace
