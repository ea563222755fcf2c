// The simulation step and its passes: the actor is ticked, the render queue
// drained and the recorded graph compared with what the frame must contain.
// Expected values come from the closed forms of the step (peak frequency,
// patch rule, foam plan) and from scipy for the foam thresholds.
#include "ocean_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// A tick works out the clock and the foam steps, writes the material scalars and then enqueues one
// command, whose graph treats the cascades one after another. Within a cascade the foam steps come
// first, each with its own evolve pass, and a last round with a foam time step of zero makes the
// displayed surface. Spectrum and foam outlive the graph, so tests of a running sea spend a first
// Frame() on initialisation and inspect the second. The mip chain tests need no actor and call the
// pass builder directly. This constant is the float 1/30 widened to double, because the expected
// step times depend on that rounding.
constexpr double FoamStepDefault = static_cast<double>(1.0f / 30.0f);

// The actor has no world unless a test assigns one. Without it the clock runs on the delta passed
// to Tick; with a game world it follows TimeSeconds.
struct OceanFrame : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    // The name is set because the warning about lost state prints it.
    Ocean.Name = FName("BrimOcean_1");
    Ocean.OceanMaterial = &Material;
    Ocean.OnConstruction(FTransform::Identity);
  }
  // One tick, then the render thread's turn; the simulation graphs it
  // executed (the shore map has graphs of its own).
  std::vector<FStandInGraphRecord> Frame(float DeltaSeconds = 1.0f / 60.0f) {
    StandIn_graphs().clear();
    Ocean.Tick(DeltaSeconds);
    // Tick only enqueues; no graph is recorded until the commands run here.
    StandIn_drain_render_commands();
    std::vector<FStandInGraphRecord> Simulation;
    for (const auto& G : StandIn_graphs())
      if (G.Name == "BrimOcean") Simulation.push_back(G);
    return Simulation;
  }
  // Counts over all frames since the list of enqueued names was last cleared, not just the latest
  // frame.
  int SimulateCommands() const {
    return static_cast<int>(std::count(StandIn_enqueued_commands().begin(), StandIn_enqueued_commands().end(),
                                       std::string("BrimOceanSimulate")));
  }
  UMaterial Material;
  ABrimOcean Ocean;
};

// The passes of one cascade when no foam step is planned. 256 texels have eight levels below the
// base, filled two per pass, hence four mip passes.
std::vector<std::string> DisplayOnlyCascade() {
  return {"BrimOcean.Evolve", "BrimOcean.IFFTRows", "BrimOcean.IFFTColumns", "BrimOcean.Assemble", "BrimOcean.Foam",
          "BrimOcean.Mips1-2", "BrimOcean.Mips3-4", "BrimOcean.Mips5-6", "BrimOcean.Mips7-8"};
}

std::vector<FStandInPassRecord> OfKind(const std::vector<FStandInPassRecord>& Passes, const std::string& Kind) {
  std::vector<FStandInPassRecord> Out;
  for (const auto& P : Passes)
    if (P.Kind == Kind) Out.push_back(P);
  return Out;
}

TEST_F(OceanFrame, FirstFrameInitialisesEveryCascadeAndClearsItsFoam) {
  const auto Graphs = Frame();
  ASSERT_EQ(Graphs.size(), 1u);
  EXPECT_EQ(Graphs[0].Name, "BrimOcean");
  EXPECT_EQ(SimulateCommands(), 1);
  const auto Cascades = PassesByCascade(Graphs[0]);
  ASSERT_EQ(Cascades.size(), 3u);
  for (int C = 0; C < 3; ++C) {
    const auto Init = Named(Cascades[C], "BrimOcean.InitSpectrum");
    ASSERT_EQ(Init.size(), 1u) << C;
    EXPECT_EQ(Init[0].Shader, "FBrimOceanInitCS");
    // 32 groups a side cover 256 texels at 8 per group.
    EXPECT_EQ(Init[0].Groups, (FIntVector{32, 32, 1}));
    EXPECT_EQ(Init[0].Param("OutH0"), "BrimOcean.H0@0");
    const auto Clears = OfKind(Cascades[C], "Clear");
    // Only FoamA is cleared, being the texture the first foam pass reads; FoamB is written before
    // it is read.
    ASSERT_EQ(Clears.size(), 1u) << C;
    EXPECT_EQ(Clears[0].Name, "BrimOcean.FoamA");
    EXPECT_EQ(Clears[0].Param("Value"), "0,0,0,0");
    const auto Extracted = NamesOf(Cascades[C], "Extract");
    // The spectrum and one foam texture are kept for the next frame. Which foam texture that is
    // depends on the number of foam passes, so only the first name is fixed here.
    ASSERT_EQ(Extracted.size(), 2u) << C;
    EXPECT_EQ(Extracted[0], "BrimOcean.H0");
  }
}

TEST_F(OceanFrame, DefaultSeaHasTheFullyDevelopedPeakAndTheSwellPatch) {
  const auto Cascades = PassesByCascade(Frame()[0]);
  // Fully developed peak 0.855 g / U wins over the fetch-limited value.
  const double OmegaP = 0.855 * 9.81 / 9.0;
  EXPECT_NEAR(OmegaP, 0.93195, 1e-5);
  // Deep water gives the wavelength as 2 pi g / w^2, about 71 m here, so 2.5 peak lengths are 177
  // m and lose to the swell's 300 m.
  EXPECT_NEAR(FBrimOceanTestAccess::PeakWavelength(Ocean), 2.0 * M_PI * 9.81 / (OmegaP * OmegaP), 1e-3);
  const double Patches[3] = {300.0, 41.0, 7.3};  // 2 x 150 m of swell beats 257 m and 2.5 peak lengths
  for (int C = 0; C < 3; ++C) {
    const auto Init = Named(Cascades[C], "BrimOcean.InitSpectrum")[0];
    EXPECT_NEAR(ParamNumber(Init, "PatchSize"), Patches[C], 1e-5) << C;
    // The bands meet without a gap: the upper limit of one cascade is the lower limit of the next,
    // 12 pi / 41 = 0.92 between the first two and 12 pi / 7.3 = 5.16 between the last two. A wave
    // number therefore belongs to one cascade only. The outermost limits are fixed numbers.
    const double KLow = C == 0 ? 1e-4 : 12.0 * M_PI / Patches[C];
    const double KHigh = C == 2 ? 1e5 : 12.0 * M_PI / Patches[C + 1];
    EXPECT_NEAR(ParamNumber(Init, "KLow"), KLow, KLow * 1e-6) << C;
    EXPECT_NEAR(ParamNumber(Init, "KHigh"), KHigh, KHigh * 1e-6) << C;
    // The swell peak is at least one grid step wide, or it could fall between the samples. The
    // grid step wins in all three cascades; in the first it is 2 pi / 300 = 0.021 against 0.0042.
    EXPECT_NEAR(ParamNumber(Init, "SwellWidth"), std::max(2.0 * M_PI / Patches[C], 0.1 * 2.0 * M_PI / 150.0), 1e-6);
    // The cascades get different seeds so that their waves are unrelated: 7919, 112648 and 217377
    // for seed 1.
    EXPECT_EQ(Init.Param("Seed"), std::to_string(1u * 7919u + static_cast<uint32_t>(C) * 104729u));
  }
  const TArray<FVector> Stats = Ocean.GetCascadeStats();
  EXPECT_NEAR(Stats[0].X, 300.0, 1e-4);
}

TEST_F(OceanFrame, WithoutSwellTheFirstPatchIsTheConfiguredOne) {
  Ocean.SwellHeight = 0.0f;
  const auto Init = Named(PassesByCascade(Frame()[0])[0], "BrimOcean.InitSpectrum")[0];
  EXPECT_NEAR(ParamNumber(Init, "PatchSize"), 257.0, 1e-4);
  EXPECT_EQ(ParamNumber(Init, "SwellNorm"), 0.0);
}

TEST_F(OceanFrame, SeedBindingWrapsInsteadOfOverflowing) {
  Ocean.Seed = 2147483647;
  const auto Cascades = PassesByCascade(Frame()[0]);
  for (int C = 0; C < 3; ++C) {
    // The product is formed in 64 bits and cut to the low 32, which is what unsigned wrapping
    // yields. Cascade 0 gives 2147475729; signed 32-bit arithmetic would overflow.
    const uint64_t Want = (2147483647ull * 7919ull + static_cast<uint64_t>(C) * 104729ull) & 0xffffffffull;
    EXPECT_EQ(Named(Cascades[C], "BrimOcean.InitSpectrum")[0].Param("Seed"), std::to_string(Want)) << C;
  }
}

TEST_F(OceanFrame, DisplayOnlyFrameRunsOneTransformPerCascade) {
  Ocean.Whitecaps = 0.0f;
  // The first frame takes the spectrum initialisation and the foam clear, which would otherwise
  // appear in the lists below.
  Frame();
  const auto Graphs = Frame();
  ASSERT_EQ(Graphs.size(), 1u);
  EXPECT_EQ(Ocean.GetLastFoamStepCount(), 0);
  const auto Cascades = PassesByCascade(Graphs[0]);
  ASSERT_EQ(Cascades.size(), 3u);
  for (int C = 0; C < 3; ++C) {
    EXPECT_EQ(NamesOf(Cascades[C]), DisplayOnlyCascade()) << C;
    const auto Copies = OfKind(Cascades[C], "Copy");
    ASSERT_EQ(Copies.size(), 1u);
    EXPECT_EQ(Copies[0].Name, "BrimOcean.Disp->BrimOcean.DispPrev");
    // All nine levels are copied, from 256 texels down to 1.
    EXPECT_EQ(Copies[0].Param("NumMips"), "9");
    EXPECT_TRUE(OfKind(Cascades[C], "Clear").empty());
    const auto Foam = Named(Cascades[C], "BrimOcean.Foam")[0];
    // A zero time step marks the displayed pass: it still reads FoamA and writes FoamB and the
    // moments, but no foam time goes by.
    EXPECT_EQ(Foam.Param("DeltaTime"), "0");
    EXPECT_EQ(Foam.Param("FoamIn"), "BrimOcean.FoamA");
    EXPECT_EQ(Foam.Param("FoamOut"), "BrimOcean.FoamB@0");
    EXPECT_EQ(Foam.Param("OutMom"), "BrimOcean.Mom@0");
    // This threshold stands in wherever a cascade makes no foam.
    EXPECT_EQ(Foam.Param("FoamThreshold"), "10000");
    const auto Rows = Named(Cascades[C], "BrimOcean.IFFTRows")[0];
    // One group handles one whole line of 256 texels, so the count is 256 by 1.
    EXPECT_EQ(Rows.Groups, (FIntVector{256, 1, 1}));
    EXPECT_EQ(Rows.Param("FFTIn0"), "BrimOcean.T0");
    // Rows go from T0 to T0B and columns come back from the B textures, so the result ends where
    // the evolve pass first put its data.
    EXPECT_EQ(Rows.Param("FFTOut0"), "BrimOcean.T0B@0");
    EXPECT_EQ(Rows.Param("bColumns"), "0");
    const auto Columns = Named(Cascades[C], "BrimOcean.IFFTColumns")[0];
    EXPECT_EQ(Columns.Param("FFTIn1"), "BrimOcean.T1B");
    EXPECT_EQ(Columns.Param("FFTOut1"), "BrimOcean.T1@0");
    EXPECT_EQ(Columns.Param("bColumns"), "1");
  }
  // The second frame starts from the spectrum and foam the first one kept.
  EXPECT_EQ(Graphs[0].CreatedTextures.end(),
            std::find(Graphs[0].CreatedTextures.begin(), Graphs[0].CreatedTextures.end(), "BrimOcean.H0"));
}

TEST_F(OceanFrame, DeterministicRestartRebuildsFourFoamLifetimes) {
  // A fixed step makes the clock deterministic, so the foam can be rebuilt from the past instead
  // of starting empty.
  Ocean.FixedDeltaTime = 1.0f / 60.0f;
  const auto Cascades = PassesByCascade(Frame()[0]);
  // Foam in the first cascade decays over 5 s; four lifetimes are 20 s, or 600 steps of 1/30 s.
  EXPECT_EQ(Ocean.GetLastFoamStepCount(), 600);
  // Each count includes the displayed pass. The second cascade decays over 2 s and needs only the
  // last 8 s, 240 steps, so it skips the first 360 entries. The third makes no foam and gets the
  // displayed pass alone.
  const size_t Want[3] = {601, 241, 1};  // cascade 1 from entry 360 = 0.6 x 600
  for (int C = 0; C < 3; ++C) {
    EXPECT_EQ(Named(Cascades[C], "BrimOcean.Evolve").size(), Want[C]) << C;
    EXPECT_EQ(Named(Cascades[C], "BrimOcean.Foam").size(), Want[C]) << C;
  }
  // n = 0 at 1/60 s, so entry j of the rebuild ends at (j - 600) foam steps.
  const double Step = FoamStepDefault;
  const auto Evolve1 = Named(Cascades[1], "BrimOcean.Evolve");
  // The first entry this cascade runs is number 361, which ends at -239 steps, about -7.97 s.
  EXPECT_NEAR(ParamNumber(Evolve1[0], "Time"), (361.0 - 600.0) * Step, 1e-5);
  const auto Foam0 = Named(Cascades[0], "BrimOcean.Foam");
  EXPECT_NEAR(ParamNumber(Foam0[0], "DeltaTime"), Step, 1e-7);
  EXPECT_NEAR(ParamNumber(Named(Cascades[0], "BrimOcean.Evolve")[0], "Time"), (1.0 - 600.0) * Step, 1e-5);
  EXPECT_EQ(Foam0.back().Param("DeltaTime"), "0");
  // The ping-pong ends on FoamB after an odd count, FoamA after an even one.
  EXPECT_EQ(NamesOf(Cascades[0], "Extract").back(), "BrimOcean.FoamB");
  EXPECT_EQ(NamesOf(Cascades[1], "Extract").back(), "BrimOcean.FoamB");
}

TEST_F(OceanFrame, GameWorldHitchPlansFourLongerFoamSteps) {
  UWorld World;
  World.bGame = true;
  Ocean.World = &World;
  World.TimeSeconds = 10.0;
  Frame();
  // Two seconds pass in the world while Tick still receives 1/60 s, so the foam plan must come
  // from the world clock.
  World.TimeSeconds = 12.0;
  const auto Cascades = PassesByCascade(Frame()[0]);
  EXPECT_EQ(Ocean.GetLastFoamStepCount(), 4);
  const auto Foam = Named(Cascades[0], "BrimOcean.Foam");
  const auto Evolve = Named(Cascades[0], "BrimOcean.Evolve");
  // Four foam steps and the displayed pass.
  ASSERT_EQ(Foam.size(), 5u);
  ASSERT_EQ(Evolve.size(), 5u);
  const double Step = FoamStepDefault;
  // The float 1/30 is slightly above the true value, so 10 / Step falls just short of 300 and the
  // floor is 299; likewise 12 s gives 359. The difference stays 60 steps, shared out as four times
  // 15.
  const double N0 = std::floor(10.0 / Step), N1 = std::floor(12.0 / Step);
  ASSERT_EQ(N1 - N0, 60.0);
  for (int J = 1; J <= 4; ++J) {
    EXPECT_NEAR(ParamNumber(Foam[J - 1], "DeltaTime"), 0.5, 1e-6) << J;
    // The steps end on the fixed foam grid, not on the frame time: the last ends at 359 steps,
    // about 11.97 s, and the displayed pass covers 12 s.
    EXPECT_NEAR(ParamNumber(Evolve[J - 1], "Time"), (N0 + J * 15.0) * Step, 1e-4) << J;
  }
  EXPECT_NEAR(Ocean.GetSimulationTime(), 12.0, 1e-6);
}

TEST_F(OceanFrame, EditorClockTakesAtMostATenthOfASecondPerTick) {
  Ocean.TimeScale = 2.0f;
  Frame(2.0f);
  // The cap applies before the time scale: 2 s is cut to 0.1 and then doubled.
  EXPECT_NEAR(Ocean.GetSimulationTime(), 0.2, 1e-6);
  Ocean.FixedDeltaTime = 0.05f;
  Frame(2.0f);
  // A fixed step replaces the tick's delta but is still scaled: 0.05 x 2 adds 0.1. The capped
  // delta would have added 0.2.
  EXPECT_NEAR(Ocean.GetSimulationTime(), 0.3, 1e-6);
}

TEST_F(OceanFrame, WhitecapThresholdsFollowTheNormalQuantile) {
  const auto Cascades = PassesByCascade(Frame()[0]);
  // scipy.stats.norm.ppf(1 - p) for p = k_c x 10^0 x 9^3.41.
  const double Want[2] = {3.153626514213471, 3.3300519405300046};
  for (int C = 0; C < 2; ++C) {
    const auto Foam = Named(Cascades[C], "BrimOcean.Foam");
    ASSERT_FALSE(Foam.empty());
    EXPECT_NEAR(ParamNumber(Foam.back(), "FoamThreshold"), Want[C], 2e-5) << C;
  }
  // The smallest cascade makes no whitecaps even in the default sea.
  EXPECT_EQ(Named(Cascades[2], "BrimOcean.Foam")[0].Param("FoamThreshold"), "10000");
  // The second cascade's foam lives 0.4 times as long as the first's, 2 s against 5 s.
  EXPECT_NEAR(ParamNumber(Named(Cascades[1], "BrimOcean.Foam")[0], "FoamDecay"), 5.0 * 0.4, 1e-6);
  EXPECT_NEAR(ParamNumber(Named(Cascades[0], "BrimOcean.Foam")[0], "FoamDecay"), 5.0, 1e-6);
  EXPECT_NEAR(ParamNumber(Named(Cascades[0], "BrimOcean.Foam")[0], "FoamTexelMeters"), 300.0 / 256.0, 1e-6);
  // Foam drifts at 2.5 percent of the 9 m/s wind, 0.225 m/s.
  EXPECT_NEAR(ParamNumber(Named(Cascades[0], "BrimOcean.Foam")[0], "FoamDrift"), 0.025 * 9.0, 1e-6);
}

TEST_F(OceanFrame, NoWhitecapsPlansNoFoamSteps) {
  Ocean.Whitecaps = 0.0f;
  const auto Cascades = PassesByCascade(Frame()[0]);
  EXPECT_EQ(Ocean.GetLastFoamStepCount(), 0);
  for (int C = 0; C < 3; ++C) {
    const auto Foam = Named(Cascades[C], "BrimOcean.Foam");
    ASSERT_EQ(Foam.size(), 1u);
    EXPECT_EQ(Foam[0].Param("FoamThreshold"), "10000");
  }
}

TEST_F(OceanFrame, FrozenSeaIsRenderedTwiceThenLeftAlone) {
  Ocean.TimeScale = 0.0f;
  EXPECT_EQ(Frame().size(), 1u);
  EXPECT_EQ(Frame().size(), 1u);  // the first repeat is still rendered
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(Frame().empty());
  // Four ticks gave two commands, while the step counter below counts the skipped ticks too.
  EXPECT_EQ(SimulateCommands(), 2);
  EXPECT_EQ(Ocean.GetSimulationSteps(), 4);
  // A changed parameter alone must wake the frozen sea, although its clock has not moved.
  Ocean.Choppiness = 1.5f;
  EXPECT_EQ(Frame().size(), 1u);
}

TEST_F(OceanFrame, MissingTargetResourceSkipsTheFrameAfterTheScalars) {
  Frame();
  Ocean.Targets[5]->Resource.reset();
  // Dropping the first frame's entry makes the zero below speak for the second frame only.
  StandIn_enqueued_commands().clear();
  EXPECT_TRUE(Frame().empty());
  EXPECT_EQ(SimulateCommands(), 0);
  EXPECT_EQ(Ocean.GetSimulationSteps(), 2);
  ASSERT_NE(Ocean.MaterialInstance, nullptr);
  // The time of both ticks is there, so the scalars are written before the missing resource ends
  // the frame.
  EXPECT_NEAR(Ocean.MaterialInstance->Scalars.at("SeaTime"), 2.0f / 60.0f, 1e-6);
}

TEST_F(OceanFrame, LostRenderStateIsRecreatedWithAWarning) {
  Frame();
  FBrimOceanTestAccess::ResetRenderState(Ocean);
  StandIn_log_lines().clear();
  const auto Graphs = Frame();
  ASSERT_EQ(Graphs.size(), 1u);
  // The rebuilt state holds no spectrum, so the second frame must initialise it like a first one.
  EXPECT_EQ(Named(PassesByCascade(Graphs[0])[0], "BrimOcean.InitSpectrum").size(), 1u);
  ASSERT_EQ(StandIn_log_lines().size(), 1u);
  EXPECT_EQ(StandIn_log_lines()[0].Text, "BrimOcean BrimOcean_1: simulation state was lost; recreated");
  EXPECT_EQ(StandIn_log_lines()[0].Verbosity, ELogVerbosity::Warning);
}

TEST_F(OceanFrame, SeaTimeWrapsEveryFourHours) {
  Ocean.bUseSimulationTime = true;
  struct Case { float Seconds; float Want; };
  for (const Case& C : {Case{14399.0f, 14399.0f}, Case{14400.5f, 0.5f}, Case{28801.0f, 1.0f}}) {
    Ocean.SimulationTime = C.Seconds;
    Frame();
    // Near 14400 neighbouring floats lie about 0.001 apart, which sets the tolerance.
    EXPECT_NEAR(Ocean.MaterialInstance->Scalars.at("SeaTime"), C.Want, 1e-3) << C.Seconds;
  }
}

TEST_F(OceanFrame, ExtremeClockAndPersistenceStayDefined) {
  Ocean.bUseSimulationTime = true;
  Ocean.SimulationTime = 3.0e38f;
  Ocean.FoamPersistence = INFINITY;
  Frame();
  // The quotient of about 9e39 steps does not fit in 64 bits, so the index stops at 4e18, below
  // the int64 limit of about 9.2e18. Converting without that bound would be undefined.
  EXPECT_EQ(FBrimOceanTestAccess::LastFoamStepIndex(Ocean), static_cast<int64>(4.0e18));
  Ocean.SimulationTime = NAN;
  Ocean.FoamPersistence = NAN;
  Frame();
  // NaN counts as time zero. The index then falls from 4e18 to 0, so the clock runs backwards and
  // the foam restarts.
  EXPECT_EQ(FBrimOceanTestAccess::LastFoamStepIndex(Ocean), 0);
  // A restart under a deterministic clock still rebuilds at most 600 steps.
  EXPECT_EQ(Ocean.GetLastFoamStepCount(), 600);
}

TEST_F(OceanFrame, MaterialScalarsOfTheFrame) {
  Frame();
  const auto& S = Ocean.MaterialInstance->Scalars;
  const TArray<FVector> Stats = Ocean.GetCascadeStats();
  EXPECT_EQ(S.at("Cascade0"), 300.0f);
  // Significant wave height is four times the root of the height variance summed over the
  // cascades; Y carries that variance and Z the slope variance.
  EXPECT_NEAR(S.at("SeaHs"), 4.0 * std::sqrt(Stats[0].Y + Stats[1].Y + Stats[2].Y), 1e-5);
  EXPECT_EQ(S.at("SeaFoamVersion"), 3.0f);
  EXPECT_EQ(S.at("SeaWindSpeed"), 9.0f);
  EXPECT_EQ(S.at("OceanSize"), 300.0f);
  EXPECT_EQ(S.at("SimDriven"), 1.0f);
  // The whole sea's slope variance at 9 m/s is 0.003 + 0.00512 x 9 = 0.04908. The material
  // receives what the grids leave unresolved, never less than zero.
  const double Tail = (0.003 + 0.00512 * 9.0) - (Stats[0].Z + Stats[1].Z + Stats[2].Z);
  EXPECT_NEAR(S.at("SeaTailSlopeVar"), std::max(Tail, 0.0), 1e-6);
}

// Mip chains for targets of 1, 2, 3 and 9 levels.
TEST(OceanMips, PassNamesFollowTheLevelCount) {
  struct Case { int Mips; std::vector<std::string> Names; };
  // Levels below the base are filled in pairs, one pass serving all three textures. A single level
  // left over takes one pass per texture, hence the name three times: four levels give one pair
  // and then level 3 alone.
  const Case Cases[] = {
      {1, {}},
      {2, {"BrimOcean.Mip1", "BrimOcean.Mip1", "BrimOcean.Mip1"}},
      {3, {"BrimOcean.Mips1-2"}},
      {9, {"BrimOcean.Mips1-2", "BrimOcean.Mips3-4", "BrimOcean.Mips5-6", "BrimOcean.Mips7-8"}},
      {4, {"BrimOcean.Mips1-2", "BrimOcean.Mip3", "BrimOcean.Mip3", "BrimOcean.Mip3"}},
  };
  for (const Case& C : Cases) {
    StandIn_reset();
    FRHICommandListImmediate CmdList;
    FRDGBuilder Graph(CmdList, RDG_EVENT_NAME("Mips"));
    FRDGTextureDesc Desc = FRDGTextureDesc::Create2D(FIntPoint{256, 256}, PF_FloatRGBA, FClearValueBinding::Black,
                                                     TexCreate_UAV, static_cast<uint8>(C.Mips));
    AddMipChainPasses(Graph, GetGlobalShaderMap(GMaxRHIFeatureLevel), Graph.CreateTexture(Desc, "Disp"),
                      Graph.CreateTexture(Desc, "Deriv"), Graph.CreateTexture(Desc, "Mom"));
    Graph.Execute();
    EXPECT_EQ(StandIn_graphs()[0].ComputeNames(), C.Names) << C.Mips;
  }
}

TEST(OceanMips, LevelSizesAndGroupsOfAFullChain) {
  StandIn_reset();
  FRHICommandListImmediate CmdList;
  FRDGBuilder Graph(CmdList, RDG_EVENT_NAME("Mips"));
  FRDGTextureDesc Desc =
      FRDGTextureDesc::Create2D(FIntPoint{256, 256}, PF_FloatRGBA, FClearValueBinding::Black, TexCreate_UAV, 9);
  AddMipChainPasses(Graph, GetGlobalShaderMap(GMaxRHIFeatureLevel), Graph.CreateTexture(Desc, "Disp"),
                    Graph.CreateTexture(Desc, "Deriv"), Graph.CreateTexture(Desc, "Mom"));
  Graph.Execute();
  const auto& P = StandIn_graphs()[0].Passes;
  ASSERT_EQ(P.size(), 4u);
  // Edge of the second level each pass writes, a quarter of its source: 256 to 64, 64 to 16, 16 to
  // 4, 4 to 1.
  const int Size2[4] = {64, 16, 4, 1};
  for (int I = 0; I < 4; ++I) {
    // Each pass reads the last level written by the one before, so the sources are 0, 2, 4 and 6
    // and the passes cannot be reordered.
    const int S = 2 * I;
    EXPECT_EQ(P[I].Param("SrcB"), "Deriv@" + std::to_string(S));
    EXPECT_EQ(P[I].Param("DstC1"), "Mom@" + std::to_string(S + 1));
    EXPECT_EQ(P[I].Param("DstA2"), "Disp@" + std::to_string(S + 2));
    EXPECT_EQ(P[I].Param("Dst2Size"), std::to_string(Size2[I]) + "," + std::to_string(Size2[I]));
    // The dispatch is sized by the smaller of the two levels and rounded up: 64 texels take 8
    // groups, 16 take 2, and 4 and 1 still take one.
    const int G = (Size2[I] + 7) / 8;
    EXPECT_EQ(P[I].Groups, (FIntVector{G, G, 1}));
  }
}

}  // namespace
