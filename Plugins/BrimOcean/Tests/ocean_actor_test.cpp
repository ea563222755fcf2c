// A new ocean actor: its reflected defaults, its components, its state, the
// pure getters, the clock setter and the focus component's bounds.
#include "ocean_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Pins what a new ocean looks like before anything has run, then feeds known values through its
// getters and bounds. Public fields are compared directly, and private state is reached through
// the FBrimOceanTestAccess friend. Expected numbers are either exact, because the value survives
// the conversion to float or double, or carry a tolerance where rounding enters. The last case
// checks the reflection tables filled at load, so adding a class or a reflected function to the
// plugin means updating its counts.
TEST(OceanActor, NewActorHasTheDocumentedDefaults) {
  ABrimOcean A;
  struct Case { const char* Name; double Got, Want; };
  // Values that binary cannot hold are written as float literals: 0.85f widens to the same double
  // as the field, while 0.85 would not compare equal. 300 or 0.5 is exact either way.
  const Case Floats[] = {
      {"Size", A.Size, 300}, {"WindSpeed", A.WindSpeed, 9}, {"WindDirection", A.WindDirection, 0},
      {"Fetch", A.Fetch, 300}, {"WaveScale", A.WaveScale, 1}, {"Choppiness", A.Choppiness, 1},
      {"Spread", A.Spread, 0.85f}, {"TimeScale", A.TimeScale, 1}, {"SimulationTime", A.SimulationTime, 0},
      {"LensPortDistance", A.LensPortDistance, 0.2f}, {"ShortWaveFade", A.ShortWaveFade, 0.03f},
      {"SwellHeight", A.SwellHeight, 0.8f}, {"SwellLength", A.SwellLength, 150},
      {"SwellDirection", A.SwellDirection, 30}, {"Whitecaps", A.Whitecaps, 0.5},
      {"FoamPersistence", A.FoamPersistence, 5}, {"SurfHeight", A.SurfHeight, 1},
      {"GroundCeiling", A.GroundCeiling, 1}, {"SurfPeriod", A.SurfPeriod, 9}, {"ShoreArea", A.ShoreArea, 768},
      {"ShoreSmoothing", A.ShoreSmoothing, 6}, {"FixedDeltaTime", A.FixedDeltaTime, 0},
      {"Seed", static_cast<double>(A.Seed), 1}, {"ShoreResolution", static_cast<double>(A.ShoreResolution), 512},
  };
  for (const Case& C : Floats) EXPECT_EQ(C.Got, C.Want) << C.Name;
  // The float nearest a thirtieth of a second.
  EXPECT_EQ(A.FoamStep, static_cast<float>(1.0 / 30.0));
  EXPECT_EQ(A.CascadeSizes, FVector(257.0, 41.0, 7.3));

  const bool Bools[] = {A.bInfinite, A.bUseSimulationTime, A.bShoreWaves};
  for (bool B : Bools) EXPECT_FALSE(B);
  EXPECT_TRUE(A.bLandClip);

  EXPECT_EQ(A.OceanMaterial, nullptr);
  EXPECT_EQ(A.UnderwaterMaterial, nullptr);
  EXPECT_EQ(A.UnderwaterInstance, nullptr);
  EXPECT_EQ(A.UnderwaterOverlayMaterial, nullptr);
  EXPECT_EQ(A.UnderwaterOverlayInstance, nullptr);
  EXPECT_EQ(A.MaterialInstance, nullptr);
  EXPECT_EQ(A.ShoreDepth, nullptr);
  EXPECT_EQ(A.ShoreMap, nullptr);
  // Private, hence read through the friend; with no material applied yet there is no base to
  // remember.
  EXPECT_EQ(FBrimOceanTestAccess::AppliedBaseMaterial(A), nullptr);
  EXPECT_TRUE(A.ShoreIgnore.empty());
  EXPECT_TRUE(A.Targets.empty());
}

TEST(OceanActor, NonReflectedStateStartsAsDocumented) {
  ABrimOcean A;
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreDirty(A));
  // The constructor already makes the render state, while the view extension is left for later.
  EXPECT_TRUE(FBrimOceanTestAccess::HasRenderState(A));
  EXPECT_FALSE(FBrimOceanTestAccess::HasViewExtension(A));
  EXPECT_EQ(FBrimOceanTestAccess::SpectrumHash(A), 0u);
  EXPECT_EQ(FBrimOceanTestAccess::LastShoreCaptureTime(A), -1e9);
  const FLinearColor R = FBrimOceanTestAccess::ShoreRegion(A);
  EXPECT_EQ(R.R, 0.0f);
  EXPECT_EQ(R.G, 0.0f);
  // The one channel that does not start at zero.
  EXPECT_EQ(R.B, 1.0f);
  EXPECT_EQ(R.A, 0.0f);
  EXPECT_TRUE(A.PrimaryActorTick.bCanEverTick);
  EXPECT_TRUE(A.PrimaryActorTick.bStartWithTickEnabled);
  EXPECT_TRUE(A.ShouldTickIfViewportsOnly());
}

TEST(OceanActor, ConstructorMakesTheFourComponentsInOrder) {
  ABrimOcean A;
  const auto& Subs = A.GetSubobjects();
  // Fatal on mismatch, because the lines below index four elements.
  ASSERT_EQ(Subs.size(), 4u);
  const char* Names[] = {"OceanMesh", "ShoreCapture", "UnderwaterVolume", "FocusBounds"};
  for (size_t I = 0; I < 4; ++I) EXPECT_EQ(Subs[I]->GetFName().ToString(), FString(Names[I])) << I;
  EXPECT_EQ(Subs[0], A.OceanMesh);
  EXPECT_EQ(Subs[1], A.ShoreCapture);
  EXPECT_EQ(Subs[2], A.UnderwaterVolume);
  EXPECT_EQ(Subs[3], A.FocusBounds);
  // The names alone would not notice a component created with the wrong class.
  EXPECT_NE(dynamic_cast<UStaticMeshComponent*>(Subs[0]), nullptr);
  EXPECT_NE(dynamic_cast<USceneCaptureComponent2D*>(Subs[1]), nullptr);
  EXPECT_NE(dynamic_cast<UPostProcessComponent*>(Subs[2]), nullptr);
  EXPECT_NE(dynamic_cast<UBrimOceanFocusComponent*>(Subs[3]), nullptr);

  EXPECT_EQ(A.GetRootComponent(), A.OceanMesh);
  EXPECT_EQ(A.OceanMesh->GetCollisionEnabled(), ECollisionEnabled::NoCollision);
  EXPECT_EQ(A.ShoreCapture->GetAttachParent(), A.OceanMesh);
  EXPECT_EQ(A.UnderwaterVolume->GetAttachParent(), A.OceanMesh);
  EXPECT_EQ(A.FocusBounds->GetAttachParent(), A.OceanMesh);
  // Checks both directions at once: the focus component must be editor-only and the other three
  // must not be.
  for (UObject* O : Subs) EXPECT_EQ(O->IsEditorOnly(), O == A.FocusBounds) << *O->GetFName().ToString();
}

TEST(OceanActor, ShoreCaptureRecordsDepthOrthographicallyOnDemand) {
  ABrimOcean A;
  const USceneCaptureComponent2D& C = *A.ShoreCapture;
  // The capture is attached to the mesh, and these three flags keep the parent's transform from
  // reaching it.
  EXPECT_TRUE(C.bAbsoluteLocation);
  EXPECT_TRUE(C.bAbsoluteRotation);
  EXPECT_TRUE(C.bAbsoluteScale);
  EXPECT_EQ(C.ProjectionType, ECameraProjectionMode::Orthographic);
  EXPECT_FALSE(C.bAutoCalculateOrthoPlanes);
  EXPECT_EQ(C.CaptureSource, SCS_SceneDepth);
  EXPECT_FALSE(C.bCaptureEveryFrame);
  EXPECT_FALSE(C.bCaptureOnMovement);
  EXPECT_FALSE(C.bAlwaysPersistRenderingState);
  // Without this check an empty set of flags would let the loop below pass with nothing tested.
  EXPECT_FALSE(C.ShowFlags.Flags.empty());
  for (const auto& F : C.ShowFlags.Flags) EXPECT_FALSE(F.second) << F.first;
}

TEST(OceanActor, UnderwaterVolumeStartsDisabledAndUnbound) {
  ABrimOcean A;
  // Unbound means the volume would affect every view, so it has to start disabled or a new ocean
  // would tint cameras above the water.
  EXPECT_TRUE(A.UnderwaterVolume->bUnbound);
  EXPECT_FALSE(A.UnderwaterVolume->bEnabled);
  EXPECT_EQ(A.UnderwaterVolume->Priority, 1000.0f);
  EXPECT_EQ(A.UnderwaterVolume->BlendWeight, 1.0f);
}

TEST(OceanActor, FocusComponentIsAbsentWithoutEditorData) {
  // The switch is global and read while the actor is constructed. It is put back before the
  // checks, so a failure here cannot leak into later tests.
  UObject::StandIn_set_editor_data(false);
  ABrimOcean A;
  UObject::StandIn_set_editor_data(true);
  EXPECT_EQ(A.FocusBounds, nullptr);
  EXPECT_EQ(A.GetSubobjects().size(), 3u);
}

TEST(OceanFocus, ComponentIsInertAndEditorOnly) {
  UBrimOceanFocusComponent F;
  EXPECT_FALSE(F.PrimaryComponentTick.bCanEverTick);
  EXPECT_TRUE(F.bIsEditorOnly);
  EXPECT_EQ(F.GetCollisionEnabled(), ECollisionEnabled::NoCollision);
  EXPECT_FALSE(F.GetGenerateOverlapEvents());
  EXPECT_EQ(F.Extent, FVector(10000.0, 10000.0, 200.0));
}

// Zero variance has to give a height of exactly 0, and the statistics must have three rows even
// with nothing simulated.
TEST(OceanActor, StatisticsGettersBeforeTheFirstStep) {
  ABrimOcean A;
  EXPECT_EQ(A.GetSignificantWaveHeight(), 0.0f);
  EXPECT_EQ(A.GetSimulationSteps(), 0);
  EXPECT_EQ(A.GetLastFoamStepCount(), 0);
  const TArray<FVector> S = A.GetCascadeStats();
  ASSERT_EQ(S.Num(), 3);
  for (const FVector& V : S) EXPECT_EQ(V, FVector(0, 0, 0));
}

TEST(OceanActor, StatisticsGettersReadTheCascadeState) {
  ABrimOcean A;
  // Nine different numbers, so a swapped column or cascade shows up. The first patch is 300, not
  // the default 257, which proves that the getter reads the state and not the setting.
  const float H[3] = {0.2f, 0.01f, 0.0003f}, Sl[3] = {0.002f, 0.005f, 0.004f}, P[3] = {300, 41, 7.3f};
  for (int C = 0; C < 3; ++C) {
    FBrimOceanTestAccess::HeightVariance(A)[C] = H[C];
    FBrimOceanTestAccess::SlopeVariance(A)[C] = Sl[C];
    FBrimOceanTestAccess::PatchSize(A)[C] = P[C];
  }
  const TArray<FVector> S = A.GetCascadeStats();
  ASSERT_EQ(S.Num(), 3);
  // Exact comparison holds because widening a float to double loses nothing.
  for (int C = 0; C < 3; ++C) EXPECT_EQ(S[C], FVector(P[C], H[C], Sl[C])) << C;
  // About 1.834 m. The tolerance covers float rounding, whose step near that value is about
  // 1.2e-7.
  EXPECT_NEAR(A.GetSignificantWaveHeight(), 4.0 * std::sqrt(0.2 + 0.01 + 0.0003), 1e-6);
}

TEST(OceanActor, SimulationTimeIsSetAtOnceAndReadNarrowed) {
  ABrimOcean A;
  // 12.5 is exact in binary, so float and double agree.
  A.SetSimulationTime(12.5f);
  EXPECT_EQ(A.GetSimulationTime(), 12.5f);
  EXPECT_EQ(FBrimOceanTestAccess::SimTime(A), 12.5);
  // Had the previous time stayed at 0, the jump would look like 12.5 s of elapsed motion.
  EXPECT_EQ(FBrimOceanTestAccess::PrevSimTime(A), 12.5);
  // The double clock comes back as the nearest float.
  FBrimOceanTestAccess::SimTime(A) = 16777218.75;
  // Floats are 2 apart in this range, so 16777218.75 falls between 16777218 and 16777220 and
  // rounds to the nearer one.
  EXPECT_EQ(A.GetSimulationTime(), 16777218.0f);
  FBrimOceanTestAccess::SimTime(A) = 0.1;
  EXPECT_EQ(A.GetSimulationTime(), 0.1f);
}

TEST(OceanFocus, BoundsAtIdentitySpanTheExtent) {
  UBrimOceanFocusComponent F;
  const FBoxSphereBounds B = F.CalcBounds(FTransform::Identity);
  EXPECT_EQ(B.Origin, FVector(0, 0, 0));
  EXPECT_EQ(B.BoxExtent, FVector(10000, 10000, 200));  // ±100 m, ±2 m in cm
  // The radius is the half diagonal of the box: 2 * 10000^2 + 200^2 under the root.
  EXPECT_DOUBLE_EQ(B.SphereRadius, std::sqrt(2.0 * 1e8 + 4e4));
}

TEST(OceanFocus, BoundsUnderATurnedScaledTransformMatchNumpy) {
  FReferenceLine Ref;
  for (const FReferenceLine& L : ReadReference())
    if (L.Tag == "focus") Ref = L;
  // If the reference has no line tagged focus, Ref stays empty and the test stops here before any
  // word is indexed.
  ASSERT_EQ(Ref.Words.size(), 7u);
  UBrimOceanFocusComponent F;
  // Unequal scales combined with a rotation make the result depend on their order, which a uniform
  // scale would hide.
  const FTransform T(FQuat(FVector(1, 2, 3), 0.7), FVector(100, -50, 25), FVector(2, 0.5, 3));
  const FBoxSphereBounds B = F.CalcBounds(T);
  const double Got[7] = {B.Origin.X, B.Origin.Y, B.Origin.Z, B.BoxExtent.X, B.BoxExtent.Y, B.BoxExtent.Z, B.SphereRadius};
  // Allows 5e-5 cm, a relative 1e-9 at a size of 5e4.
  for (int I = 0; I < 7; ++I) EXPECT_NEAR(Got[I], Ref.Number(I), 1e-9 * 5e4) << I;
}

TEST(OceanRegistration, ClassesAndNativesAreRegisteredAtLoad) {
  std::vector<std::string> Names;
  for (const auto& C : StandIn_registered_classes()) {
    EXPECT_EQ(C.Package, "/Script/BrimOcean");
    Names.push_back(C.Name);
  }
  // Comparing vectors also fixes the order of registration, which differs from the order of
  // declaration in the header.
  EXPECT_EQ(Names, (std::vector<std::string>{"ABrimOcean", "UBrimOceanFocusComponent", "UBrimOceanEditorLibrary"}));
  const auto& N = StandIn_registered_natives();
  // Has to pass before the at() calls below, which throw on a missing key.
  ASSERT_TRUE(N.count("ABrimOcean"));
  ASSERT_TRUE(N.count("UBrimOceanEditorLibrary"));
  EXPECT_EQ(N.at("ABrimOcean").size(), 11u);
  EXPECT_EQ(N.at("UBrimOceanEditorLibrary").size(), 5u);
  // The focus component declares no reflected functions, so it must have no entry at all, not an
  // empty one.
  EXPECT_EQ(N.count("UBrimOceanFocusComponent"), 0u);
  EXPECT_EQ(StandIn_module_factories().count("BrimOcean"), 1u);
}

}  // namespace
