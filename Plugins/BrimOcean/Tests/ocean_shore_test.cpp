// The shore map: target sizes, the capture region in its two modes, the
// recapture rules, the warm start and the pass chain of one capture.
#include "ocean_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct OceanShore : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    Ocean.OceanMaterial = &Surface;
    Ocean.OnConstruction(FTransform::Identity);
    Ocean.World = &World;
  }
  // Two updates: the capture, then its processing; the shore graphs made.
  std::vector<FStandInGraphRecord> Capture() {
    FBrimOceanTestAccess::UpdateShore(Ocean);
    FBrimOceanTestAccess::UpdateShore(Ocean);
    return Drain();
  }
  std::vector<FStandInGraphRecord> Drain() {
    // Clearing first leaves only the graphs this drain executes. Commands queued by earlier
    // updates and not yet drained still run here, so the list can hold more than the newest
    // capture.
    StandIn_graphs().clear();
    StandIn_drain_render_commands();
    return StandIn_graphs();
  }
  UMaterial Surface;
  UWorld World;
  ABrimOcean Ocean;
};

// Expected flood passes: the step starts at half the edge and halves down to 1, then one more pass
// of step 1 follows. An edge of 64 gives K = 6, so 32, 16, 8, 4, 2, 1 and the extra 1, seven
// names. The edge must be at least 2.
std::vector<std::string> JumpFloods(int Edge) {
  std::vector<std::string> Names;
  int K = 0;
  while ((1 << K) < Edge) ++K;
  for (int S = 1 << (K - 1); S >= 1; S /= 2) Names.push_back("BrimOcean.ShoreJumpFlood " + std::to_string(S));
  Names.push_back("BrimOcean.ShoreJumpFlood 1");
  return Names;
}

TEST(OceanShoreSize, PowerOfTwoWithinLimits) {
  struct Case { int Resolution, Edge; };
  // The size goes up to the next power of two and is held within 64 and 2048. 65 becoming 128
  // tells rounding up from rounding to the nearest, which would give 64.
  for (const Case& C : {Case{512, 512}, Case{300, 512}, Case{10, 64}, Case{5000, 2048}, Case{64, 64}, Case{65, 128}})
    EXPECT_EQ(BrimOceanShoreTargetSize(C.Resolution), C.Edge) << C.Resolution;
}

TEST_F(OceanShore, ChainAt512) {
  // Surf adds the ShoreTau passes; with land clipping alone they are absent.
  Ocean.bShoreWaves = true;
  const auto Graphs = Capture();
  ASSERT_EQ(Graphs.size(), 1u);
  EXPECT_EQ(Graphs[0].Name, "BrimOceanShore");
  ASSERT_NE(Ocean.ShoreMap, nullptr);
  EXPECT_EQ(Ocean.ShoreMap->SizeX, 512);
  EXPECT_EQ(Ocean.ShoreDepth->RenderTargetFormat, RTF_R32f);
  EXPECT_FALSE(Ocean.ShoreDepth->bCanCreateUAV);
  EXPECT_EQ(Ocean.ShoreMap->AddressX, TA_Clamp);

  std::vector<std::string> Want = {"BrimOcean.ShoreDepth", "BrimOcean.ShoreDepthAA", "BrimOcean.ShoreDepthAA",
                                   "BrimOcean.ShoreSeed"};
  const auto Floods = JumpFloods(512);
  ASSERT_EQ(Floods.size(), 10u);
  EXPECT_EQ(Floods.front(), "BrimOcean.ShoreJumpFlood 256");
  Want.insert(Want.end(), Floods.begin(), Floods.end());
  Want.push_back("BrimOcean.ShoreDistance");
  for (int I = 0; I < 4; ++I) Want.push_back("BrimOcean.ShoreBlur");
  for (int I = 0; I < 2; ++I) Want.push_back("BrimOcean.ShoreDepthBlur");
  Want.push_back("BrimOcean.ShoreTauInit");
  // 512 texels take 256 steps, while 64 take 64 and 2048 take 512, so the count is neither fixed
  // nor one ratio of the edge.
  for (int I = 0; I < 256; ++I) Want.push_back("BrimOcean.ShoreTauStep");
  Want.push_back("BrimOcean.ShoreAssemble");
  // Comparing the whole list pins the order as well as the counts, since later passes read what
  // earlier ones wrote.
  EXPECT_EQ(Graphs[0].ComputeNames(), Want);

  const auto& P = Graphs[0].Passes;
  EXPECT_EQ(P[0].Groups, (FIntVector{64, 64, 1}));
  EXPECT_EQ(P[0].Param("CaptureDepth"), "BrimOcean.ShoreCapture");
  EXPECT_EQ(P[0].Param("Size"), "512");
  // 768 m over 512 texels; the default region is fixed on the actor at the origin.
  const double Edge = 300.0 * 1.08;
  EXPECT_NEAR(ParamNumber(P[0], "Texel"), Edge / 512.0, 1e-6);
  char Origin[64];
  // The parameter is compared as text, so the expected numbers must be rounded to float and
  // printed with nine digits just as recorded. Half of 324 gives -162 on both axes.
  std::snprintf(Origin, sizeof Origin, "%.9g,%.9g", static_cast<double>(static_cast<float>(-Edge / 2)),
                static_cast<double>(static_cast<float>(-Edge / 2)));
  EXPECT_EQ(P[0].Param("Origin"), Origin);
  EXPECT_NEAR(ParamNumber(P[0], "CaptureZ"), 1.0, 1e-6);  // one ground ceiling above the sea
  const auto Blur = Named(P, "BrimOcean.ShoreBlur");
  // A blur width of 6 m becomes texels: 6 / 0.6328 = 9.48, inside the limits of 1 and 24. On a
  // very fine or coarse map the limits decide instead.
  EXPECT_NEAR(ParamNumber(Blur[0], "BlurSigma"), std::clamp(6.0 / (Edge / 512.0), 1.0, 24.0), 1e-4);
  EXPECT_EQ(Blur[0].Param("KeepExact"), "1");
  EXPECT_EQ(Blur[3].Param("OutField"), "BrimOcean.ShoreDistA@0");
  const auto DepthBlur = Named(P, "BrimOcean.ShoreDepthBlur");
  EXPECT_NEAR(ParamNumber(DepthBlur[0], "BlurSigma"), std::clamp(4.0 / (Edge / 512.0), 1.0, 16.0), 1e-4);
  EXPECT_EQ(DepthBlur[1].Param("OutField"), "BrimOcean.ShoreBlurDepthB@0");
  const auto Tau = Named(P, "BrimOcean.ShoreTauStep");
  EXPECT_NEAR(ParamNumber(Tau[0], "Omega"), 2.0 * M_PI / 9.0, 1e-6);
  // The steps alternate between two textures. Step 0 reads A, step 1 reads B, and after the even
  // count of 256 the result is back in A, which is why the assembly reads A and the extraction
  // keeps A. An odd count would end in B.
  EXPECT_EQ(Tau[0].Param("InTau"), "BrimOcean.ShoreTauA");
  EXPECT_EQ(Tau[1].Param("InTau"), "BrimOcean.ShoreTauB");
  EXPECT_EQ(Named(P, "BrimOcean.ShoreAssemble")[0].Param("OutShore"), "BrimOcean.ShoreMap@0");
  EXPECT_EQ(Named(P, "BrimOcean.ShoreAssemble")[0].Param("InTau"), "BrimOcean.ShoreTauA");
  EXPECT_EQ(NamesOf(P, "Extract"), std::vector<std::string>{"BrimOcean.ShoreTauA"});
  EXPECT_EQ(NamesOf(P, "AccessFinal"), std::vector<std::string>{"BrimOcean.ShoreMap"});

  EXPECT_TRUE(FBrimOceanTestAccess::ShoreValid(Ocean));
  EXPECT_EQ(Ocean.MaterialInstance->Scalars.at("ShoreValid"), 1.0f);
  EXPECT_EQ(Ocean.MaterialInstance->Scalars.at("SurfHeight"), 1.0f);
  EXPECT_EQ(Ocean.MaterialInstance->Textures.at("ShoreMap"), Ocean.ShoreMap);
  // R is the region's western edge in metres, B its width, and A is 1 while the map may be used
  // and 0 once it is switched off.
  const FLinearColor R = FBrimOceanTestAccess::ShoreRegion(Ocean);
  EXPECT_NEAR(R.R, -Edge / 2, 1e-3);
  EXPECT_NEAR(R.B, Edge, 1e-3);
  EXPECT_EQ(R.A, 1.0f);
}

TEST_F(OceanShore, ChainLengthFollowsTheMapSize) {
  struct Case { int Resolution; size_t Floods; size_t Steps; };
  // The floods number log2 of the edge plus one: 6 + 1 for 64 texels and 11 + 1 for 2048.
  for (const Case& C : {Case{64, 7, 64}, Case{2048, 12, 512}}) {
    // Each case resets the recorder and builds its own actor, so index 0 below is that case's
    // graph and no history from the last size is carried over.
    StandIn_reset();
    UMaterial M;
    ABrimOcean O;
    O.OceanMaterial = &M;
    O.OnConstruction(FTransform::Identity);
    O.bShoreWaves = true;
    O.ShoreResolution = C.Resolution;
    FBrimOceanTestAccess::UpdateShore(O);
    FBrimOceanTestAccess::UpdateShore(O);
    StandIn_drain_render_commands();
    ASSERT_EQ(StandIn_graphs().size(), 1u);
    const auto& P = StandIn_graphs()[0].Passes;
    size_t Floods = 0;
    // The step size is part of the pass name, so the test matches the prefix; rfind from position
    // 0 can only succeed at the start.
    for (const auto& Pass : P) Floods += Pass.Name.rfind("BrimOcean.ShoreJumpFlood", 0) == 0;
    EXPECT_EQ(Floods, C.Floods) << C.Resolution;
    EXPECT_EQ(Named(P, "BrimOcean.ShoreTauStep").size(), C.Steps) << C.Resolution;
  }
}

// Land clipping is on by default and surf is off, so the untouched actor still needs the map but
// must report a surf height of zero.
TEST_F(OceanShore, LandClipAloneBuildsAMapWithoutSurf) {
  const auto Graphs = Capture();
  ASSERT_EQ(Graphs.size(), 1u);
  EXPECT_TRUE(Named(Graphs[0].Passes, "BrimOcean.ShoreTauStep").empty());
  EXPECT_EQ(Ocean.MaterialInstance->Scalars.at("SurfHeight"), 0.0f);
  EXPECT_EQ(Ocean.MaterialInstance->Scalars.at("ShoreValid"), 1.0f);
}

TEST_F(OceanShore, NotNeededSwitchesTheMapOff) {
  Capture();
  // Surf is already off, so this removes the last reason for a map.
  Ocean.bLandClip = false;
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_FALSE(FBrimOceanTestAccess::ShoreValid(Ocean));
  EXPECT_FALSE(FBrimOceanTestAccess::ShoreCapturePending(Ocean));
  EXPECT_EQ(FBrimOceanTestAccess::ShoreRegion(Ocean).A, 0.0f);
  EXPECT_EQ(Ocean.MaterialInstance->Scalars.at("ShoreValid"), 0.0f);
  // Damping in the material asks for the map again.
  Ocean.MaterialInstance->SetScalarParameterValue("ShoreDamping", 0.5f);
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreCapturePending(Ocean));
}

TEST_F(OceanShore, FixedRegionFitsTheTurnedSquare) {
  // Edge is the expected region in centimetres. Unturned, 300 m gives 32400; at 45 degrees the
  // enclosing square grows by the root of 2 to about 45821; 10 m would give 10.8 m and is raised
  // to 32 m.
  struct Case { double Yaw; float Size; bool Fixed; double Edge; };
  const Case Cases[] = {
      {0, 300, true, 300 * 1.08 * 100},
      {45, 300, true, 300 * std::sqrt(2.0) * 1.08 * 100},
      {0, 1000, false, 768 * 100},  // 1080 m is more than 1.25 x 768 m
      {0, 10, true, 32 * 100},
  };
  for (const Case& C : Cases) {
    Ocean.Size = C.Size;
    // The same actor serves every case, so each update must replace the region of the one before.
    // Mesh and camera stand far apart to show which of them supplies the centre.
    Ocean.OceanMesh->ComponentToWorld =
        FTransform(FQuat(FVector(0, 0, 1), C.Yaw * M_PI / 180.0), FVector(5000, 7000, 100));
    World.ViewLocationsRenderedLastFrame = {FVector(1000, -3000, 500)};
    FBrimOceanTestAccess::UpdateShore(Ocean);
    EXPECT_NEAR(FBrimOceanTestAccess::ShoreCaptureSize(Ocean), C.Edge, 1e-6 * C.Edge) << C.Yaw << " " << C.Size;
    const FVector2D Center = FBrimOceanTestAccess::ShoreCaptureCenter(Ocean);
    if (C.Fixed) {
      EXPECT_EQ(Center.X, 5000.0);
      EXPECT_EQ(Center.Y, 7000.0);
    } else {
      // Camera snapped to 1/16 of the edge: 4800 cm.
      EXPECT_EQ(Center.X, 0.0);
      // -3000 / 4800 is -0.625 and lands on step -1, while 1000 / 4800 is 0.21 and lands on step
      // 0.
      EXPECT_EQ(Center.Y, -4800.0);
    }
    EXPECT_EQ(Ocean.ShoreCapture->OrthoWidth, static_cast<float>(C.Edge));
    EXPECT_EQ(Ocean.ShoreCapture->TextureTarget, Ocean.ShoreDepth);
    // The mesh lies at 100 cm and the camera hangs one metre above it, the same metre that the
    // depth pass receives as CaptureZ.
    EXPECT_NEAR(Ocean.ShoreCapture->GetComponentLocation().Z, 200.0, 1e-9);
    EXPECT_NEAR(Ocean.ShoreCapture->GetComponentRotation().Pitch, -90.0, 1e-6);
  }
}

TEST_F(OceanShore, RecaptureRules) {
  // An infinite ocean makes the region follow the camera, with an edge of 76800 cm; a fifth of
  // that is 15360 cm, and the move below is 14592 cm.
  Ocean.bInfinite = true;
  World.ViewLocationsRenderedLastFrame = {FVector(0, 0, 0)};
  StandIn_set_seconds(100.0);
  Capture();
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 1);
  // Less than a fifth of the area: no capture, however often asked.
  World.ViewLocationsRenderedLastFrame = {FVector(0.19 * 76800, 0, 0)};
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 1);
  // A request waits a tenth of a second after the last capture.
  Ocean.RecaptureShore();
  // Only 0.05 s have passed, so the request is held back, not dropped: it is served at 100.2
  // without being asked again.
  StandIn_set_seconds(100.05);
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 1);
  StandIn_set_seconds(100.2);
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 2);
  EXPECT_FALSE(FBrimOceanTestAccess::ShoreDirty(Ocean));
  // Thirty seconds refresh it anyway.
  FBrimOceanTestAccess::UpdateShore(Ocean);
  // The last capture was at 100.2, so this is 30.1 s later.
  StandIn_set_seconds(130.3);
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 3);
}

TEST_F(OceanShore, FixedModeRecapturesOnAnyMoveOverACentimetre) {
  Capture();
  Ocean.OceanMesh->ComponentToWorld = FTransform(FQuat(), FVector(0.9, 0, 0));
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 1);
  // The move counts from the last captured centre, not from the last update: 0.9 to 1.1 is only
  // 0.2 cm, yet 1.1 cm from the origin triggers a capture.
  Ocean.OceanMesh->ComponentToWorld = FTransform(FQuat(), FVector(1.1, 0, 0));
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->StandIn_deferred_captures, 2);
}

TEST_F(OceanShore, HiddenActorsAreTheOceanAndTheIgnoredOnesThatResolve) {
  AActor Pier, Gone;
  Gone.bStandInBeingDestroyed = true;
  // The null entry and the actor being destroyed are both skipped. The comparison is ordered: the
  // ocean comes first, then the survivors in list order.
  Ocean.ShoreIgnore = {&Pier, nullptr, &Gone};
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_EQ(Ocean.ShoreCapture->HiddenActors, (TArray<AActor*>{&Ocean, &Pier}));
}

TEST_F(OceanShore, WarmStartsInPlaceAndShifted) {
  Ocean.bInfinite = true;
  Ocean.bShoreWaves = true;
  World.ViewLocationsRenderedLastFrame = {FVector(0, 0, 0)};
  StandIn_set_seconds(10.0);
  auto First = Capture();
  EXPECT_TRUE(Named(First[0].Passes, "BrimOcean.ShoreTauStart").empty());  // nothing to start from

  Ocean.RecaptureShore();
  StandIn_set_seconds(10.5);
  auto InPlace = Capture();
  ASSERT_EQ(InPlace.size(), 1u);
  auto Start = Named(InPlace[0].Passes, "BrimOcean.ShoreTauStart");
  ASSERT_EQ(Start.size(), 1u);
  EXPECT_EQ(Start[0].Param("Shift"), "0,0");
  EXPECT_EQ(Start[0].Param("InTau"), "BrimOcean.ShoreHistory");
  // With a warm start the first step reads B, where a cold chain begins with A, so the start pass
  // takes one turn of the alternation.
  EXPECT_EQ(Named(InPlace[0].Passes, "BrimOcean.ShoreTauStep")[0].Param("InTau"), "BrimOcean.ShoreTauB");

  // A quarter of the area east: 192 m at 1.5 m per texel.
  World.ViewLocationsRenderedLastFrame = {FVector(19200, 0, 0)};
  // 19200 cm is a quarter of the edge, past the fifth that triggers a capture, and a whole number
  // of 4800 cm snaps, so the shift is exactly 19200 / 150 = 128 texels.
  auto Moved = Capture();
  Start = Named(Moved[0].Passes, "BrimOcean.ShoreTauStart");
  ASSERT_EQ(Start.size(), 1u);
  EXPECT_EQ(Start[0].Param("Shift"), "128,0");

  // A whole map away: no warm start.
  World.ViewLocationsRenderedLastFrame = {FVector(19200 + 76800, 0, 0)};
  // The shift would be 512 texels, the full width, so no texel of the old map overlaps the new
  // one.
  auto Far = Capture();
  EXPECT_TRUE(Named(Far[0].Passes, "BrimOcean.ShoreTauStart").empty());

  // Another map size drops the history too.
  Ocean.ShoreResolution = 1024;
  FBrimOceanTestAccess::UpdateShore(Ocean);  // new targets: the map is captured again
  auto Resized = Capture();
  ASSERT_FALSE(Resized.empty());
  // The update before Capture may have left a graph of its own in the queue, so the newest is
  // taken from the back.
  EXPECT_TRUE(Named(Resized.back().Passes, "BrimOcean.ShoreTauStart").empty());
}

TEST_F(OceanShore, CaptureWithoutResourcesIsDroppedSilently) {
  FBrimOceanTestAccess::UpdateShore(Ocean);
  // The resource disappears between the capture and its processing, so the second update has
  // nothing to write to.
  Ocean.ShoreMap->Resource.reset();
  FBrimOceanTestAccess::UpdateShore(Ocean);
  EXPECT_TRUE(StandIn_enqueued_commands().end() ==
              std::find(StandIn_enqueued_commands().begin(), StandIn_enqueued_commands().end(), "BrimOceanShore"));
  EXPECT_FALSE(FBrimOceanTestAccess::ShoreValid(Ocean));
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreCapturePending(Ocean));  // asked for again at once
  EXPECT_TRUE(StandIn_log_lines().empty());
}

}  // namespace
