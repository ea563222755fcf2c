// The underwater switch with its copied parameters, and the lens-port near
// plane of the view extension. The projection is checked by where the new
// matrix sends the near and far planes (reversed depth: near 1, far 0).
#include "ocean_support.h"

#include <gtest/gtest.h>

namespace {

// A reversed-depth perspective matrix as the engine builds it: depth row
// terms A = P[2][2] and B = P[3][2], w = view depth (P[2][3] = 1).
FMatrix Perspective(double Near, double Far) {
  FMatrix P;
  P.M[0][0] = 1;
  P.M[1][1] = 1;
  P.M[2][3] = 1;
  if (Far > 0) {
    P.M[2][2] = Near / (Near - Far);
    P.M[3][2] = -Far * Near / (Near - Far);
  } else {
    P.M[3][2] = Near;
  }
  return P;
}
double DeviceDepth(const FMatrix& P, double Depth) { return (Depth * P.M[2][2] + P.M[3][2]) / Depth; }

struct OceanView : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    Ocean.World = &World;
    Ocean.UnderwaterMaterial = &Underwater;
    Ocean.OceanMesh->ComponentToWorld = FTransform(FQuat(), FVector(0, 0, 1000));
    Ocean.PostRegisterAllComponents();
    Extension = FBrimOceanTestAccess::ViewExtension(Ocean);
    Restore();
  }
  void Restore() {
    Ocean.LensPortDistance = 0.2f;
    Ocean.UnderwaterMaterial = &Underwater;
    Ocean.bInfinite = false;
    Ocean.bStandInBeingDestroyed = false;
    Family = FSceneViewFamily();
    View = FSceneView();
    View.ViewLocation = FVector(0, 0, 1000);
    View.NearClippingDistance = 10.0f;
    View.UpdateProjectionMatrix(Perspective(10.0, 0.0));
    View.StandIn_projection_updates = 0;
  }
  bool Changed() {
    Extension->SetupView(Family, View);
    return View.StandIn_projection_updates > 0;
  }
  UMaterial Underwater;
  UWorld World;
  ABrimOcean Ocean;
  FBrimOceanViewExtension* Extension = nullptr;
  FSceneViewFamily Family;
  FSceneView View;
};

TEST_F(OceanView, LensPortMovesANearerPlaneOnly) {
  ASSERT_NE(Extension, nullptr);
  EXPECT_TRUE(Changed());
  EXPECT_EQ(View.NearClippingDistance, 20.0f);
  EXPECT_NEAR(DeviceDepth(View.ProjectionMatrixUnadjustedForRHI, 20.0), 1.0, 1e-6);
  View.NearClippingDistance = 30.0f;
  View.UpdateProjectionMatrix(Perspective(30.0, 0.0));
  View.StandIn_projection_updates = 0;
  EXPECT_TRUE(Changed());
  EXPECT_EQ(View.NearClippingDistance, 30.0f);
  EXPECT_NEAR(DeviceDepth(View.ProjectionMatrixUnadjustedForRHI, 30.0), 1.0, 1e-12);
}

TEST_F(OceanView, FiniteFarPlaneKeepsItsDepth) {
  View.UpdateProjectionMatrix(Perspective(10.0, 50000.0));
  EXPECT_TRUE(Changed());
  const FMatrix& P = View.ProjectionMatrixUnadjustedForRHI;
  EXPECT_NEAR(DeviceDepth(P, 20.0), 1.0, 1e-6);
  EXPECT_NEAR(DeviceDepth(P, 50000.0), 0.0, 1e-12);
  Restore();
  // A lens port at or beyond the far plane leaves the view alone.
  View.UpdateProjectionMatrix(Perspective(10.0, 15.0));
  View.StandIn_projection_updates = 0;
  EXPECT_FALSE(Changed());
  EXPECT_EQ(View.NearClippingDistance, 10.0f);
}

TEST_F(OceanView, OnlyPerspectiveWaterlineViewsOfALiveOceanChange) {
  struct Case { const char* What; std::function<void(OceanView&)> Change; };
  const Case Cases[] = {
      {"orthographic", [](OceanView& T) { FMatrix P = Perspective(10, 0); P.M[3][3] = 1; P.M[2][3] = 0; T.View.UpdateProjectionMatrix(P); }},
      {"scene capture", [](OceanView& T) { T.View.bIsSceneCapture = true; }},
      {"no post-processing", [](OceanView& T) { T.Family.EngineShowFlags.PostProcessing = 0; }},
      {"no lens port", [](OceanView& T) { T.Ocean.LensPortDistance = 0; }},
      {"no underwater material", [](OceanView& T) { T.Ocean.UnderwaterMaterial = nullptr; }},
      {"ocean being destroyed", [](OceanView& T) { T.Ocean.bStandInBeingDestroyed = true; }},
      {"above the band", [](OceanView& T) { T.View.ViewLocation.Z = 1000 + 200.5; }},
      {"below the band", [](OceanView& T) { T.View.ViewLocation.Z = 1000 - 200.5; }},
      {"outside the finite ocean", [](OceanView& T) { T.View.ViewLocation.X = 15001; }},
  };
  for (const Case& C : Cases) {
    Restore();
    C.Change(*this);
    View.StandIn_projection_updates = 0;
    EXPECT_FALSE(Changed()) << C.What;
    EXPECT_EQ(View.NearClippingDistance, 10.0f) << C.What;
  }
  Restore();
  View.ViewLocation = FVector(14999, -14999, 1000 + 200);  // band edge and ocean edge count
  EXPECT_TRUE(Changed());
  Restore();
  Ocean.bInfinite = true;
  View.ViewLocation.X = 1e7;
  EXPECT_TRUE(Changed());
}

TEST_F(OceanView, TurnedFiniteOceanMeasuresAlongItsOwnAxes) {
  Ocean.OceanMesh->ComponentToWorld = FTransform(FQuat(FVector(0, 0, 1), M_PI / 4), FVector(0, 0, 1000));
  View.ViewLocation = FVector(14000, 14000, 1000);  // 198 m along the turned X axis
  EXPECT_FALSE(Changed());
  View.ViewLocation = FVector(10000, 10000, 1000);  // 141 m
  EXPECT_TRUE(Changed());
}

TEST_F(OceanView, DestroyedOceanLeavesItsExtensionInert) {
  auto Kept = std::make_shared<int>(0);
  std::shared_ptr<ISceneViewExtension> Held = FSceneViewExtensions::StandIn_registered()[0].lock();
  ASSERT_TRUE(Held);
  {
    UWorld W;
    auto* Doomed = new ABrimOcean();
    Doomed->World = &W;
    Doomed->UnderwaterMaterial = &Underwater;
    Doomed->PostRegisterAllComponents();
    Held = FSceneViewExtensions::StandIn_registered().back().lock();
    delete Doomed;
  }
  View.StandIn_projection_updates = 0;
  Held->SetupView(Family, View);
  EXPECT_EQ(View.StandIn_projection_updates, 0);
}

struct OceanUnderwater : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    StandIn_set_asset("/Game/Zarnwell/Ocean/PP_BrimOcean_Underwater.PP_BrimOcean_Underwater", &Underwater);
    StandIn_set_asset("/Game/Zarnwell/Ocean/PP_BrimOcean_UnderwaterOverlay.PP_BrimOcean_UnderwaterOverlay", &Overlay);
    Ocean.OceanMaterial = &Surface;
    Ocean.OceanMesh->ComponentToWorld = FTransform(FQuat(), FVector(100, 200, 300));
    Ocean.World = &World;
    Ocean.OnConstruction(FTransform::Identity);
  }
  bool Enabled(double CameraZ) {
    World.ViewLocationsRenderedLastFrame = {FVector(0, 0, 1e6), FVector(0, 0, CameraZ)};
    FBrimOceanTestAccess::UpdateUnderwater(Ocean);
    return Ocean.UnderwaterVolume->bEnabled;
  }
  UMaterial Surface, Underwater, Overlay;
  UWorld World;
  ABrimOcean Ocean;
};

TEST_F(OceanUnderwater, BandEdgeOfACalmSeaIsTwoMetres) {
  EXPECT_FALSE(Enabled(300 + 200));
  EXPECT_TRUE(Enabled(300 + 199.9));
  EXPECT_TRUE(Enabled(-5000));
}

TEST_F(OceanUnderwater, BandWidensWithTheWaveHeight) {
  FBrimOceanTestAccess::HeightVariance(Ocean)[0] = 1.0f;  // Hs = 4 m: 150 x 4 + 200 cm
  EXPECT_FALSE(Enabled(300 + 800));
  EXPECT_TRUE(Enabled(300 + 799.9));
}

TEST_F(OceanUnderwater, CopiesTheSurfaceParametersWhenNear) {
  UMaterialInstanceDynamic* M = Ocean.MaterialInstance;
  M->SetScalarParameterValue("Clarity", 0.25f);
  M->SetVectorParameterValue("WaterColor", FLinearColor(0.1f, 0.2f, 0.3f, 1.0f));
  Ocean.UnderwaterInstance->Writes.clear();
  Ocean.UnderwaterOverlayInstance->Writes.clear();
  ASSERT_TRUE(Enabled(0));
  for (UMaterialInstanceDynamic* U : {Ocean.UnderwaterInstance, Ocean.UnderwaterOverlayInstance}) {
    const auto& W = U->Writes;
    ASSERT_EQ(W.size(), 23u + 5u + 2u);
    EXPECT_EQ(W[0].Name, "Cascade0");
    EXPECT_EQ(W[22].Name, "SurfPeriod");
    EXPECT_EQ(W[27].Name, "ShoreRegion");
    EXPECT_EQ(U->Scalars.at("Clarity"), 0.25f);
    EXPECT_EQ(U->Vectors.at("WaterColor").B, 0.3f);
    EXPECT_EQ(U->Scalars.at("ShoreDamping"), 0.0f);  // absent on the surface: 0
    const FLinearColor O = U->Vectors.at("OceanOrigin");
    EXPECT_FLOAT_EQ(O.R, 1.0f);
    EXPECT_FLOAT_EQ(O.G, 2.0f);
    EXPECT_FLOAT_EQ(O.B, 3.0f);
    EXPECT_EQ(W.back().Kind, "Texture");
    EXPECT_EQ(W.back().Name, "ShoreMap");
  }
}

TEST_F(OceanUnderwater, FarCamerasKeepTheOldValues) {
  Ocean.UnderwaterInstance->Writes.clear();
  EXPECT_FALSE(Enabled(1e5));
  EXPECT_TRUE(Ocean.UnderwaterInstance->Writes.empty());
  Ocean.MaterialInstance = nullptr;
  Ocean.UnderwaterVolume->bEnabled = true;
  FBrimOceanTestAccess::UpdateUnderwater(Ocean);
  EXPECT_FALSE(Ocean.UnderwaterVolume->bEnabled);
}

}  // namespace
