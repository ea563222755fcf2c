// Material binding: the dynamic instance, the target and scalar parameters,
// the grid's slot and the two underwater blendables.
#include "ocean_support.h"

#include <gtest/gtest.h>

namespace {

// Both paths must match the actor's built-in defaults to the letter. The tests register materials
// under them, and a mismatch would leave the underwater slots empty.
constexpr const char* UnderwaterPath = "/Game/Zarnwell/Ocean/PP_BrimOcean_Underwater.PP_BrimOcean_Underwater";
constexpr const char* OverlayPath =
    "/Game/Zarnwell/Ocean/PP_BrimOcean_UnderwaterOverlay.PP_BrimOcean_UnderwaterOverlay";

// Prepares an ocean with a surface material, its render targets and both underwater assets, so
// that a test only has to call Apply and look at the result. The targets are made here because
// ApplyMaterial binds those that exist and creates none.
struct OceanMaterial : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    StandIn_set_asset(UnderwaterPath, &Underwater);
    StandIn_set_asset(OverlayPath, &Overlay);
    Ocean.OceanMaterial = &Surface;
    FBrimOceanTestAccess::EnsureTargets(Ocean);
  }
  void Apply() { FBrimOceanTestAccess::ApplyMaterial(Ocean); }
  // Returns the volume's live array, so each call shows the state after the latest Apply.
  const TArray<FWeightedBlendable>& Blendables() { return Ocean.UnderwaterVolume->Settings.WeightedBlendables.Array; }
  // Declared ahead of the ocean, which keeps pointers to them, and so destroyed after it.
  UMaterial Surface, Underwater, Overlay;
  ABrimOcean Ocean;
};

// ApplyMaterial may run many times on one actor. It has to reuse its instances and must not append
// the blendables again, which would give four entries after the second call.
TEST_F(OceanMaterial, TwoCallsKeepOneInstanceAndTwoBlendables) {
  Apply();
  UMaterialInstanceDynamic* First = Ocean.MaterialInstance;
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Parent, &Surface);
  EXPECT_EQ(First->GetOuter(), &Ocean);
  Apply();
  EXPECT_EQ(Ocean.MaterialInstance, First);
  ASSERT_EQ(Blendables().size(), 2u);
  EXPECT_EQ(Blendables()[0].Object, Ocean.UnderwaterInstance);
  EXPECT_EQ(Blendables()[1].Object, Ocean.UnderwaterOverlayInstance);
  EXPECT_EQ(Blendables()[0].Weight, 1.0f);
  EXPECT_EQ(Ocean.UnderwaterMaterial, &Underwater);
  EXPECT_EQ(Ocean.UnderwaterOverlayMaterial, &Overlay);
  // Loaded once each, quietly; the second call finds them in the properties.
  ASSERT_EQ(StandIn_load_requests().size(), 2u);
  EXPECT_EQ(StandIn_load_requests()[0].Flags, static_cast<uint32>(LOAD_NoWarn | LOAD_Quiet));
  // The grid's slot is set once, when it does not hold the instance yet.
  EXPECT_EQ(Ocean.OceanMesh->StandIn_set_material_calls, 1);
  EXPECT_EQ(Ocean.OceanMesh->GetMaterial(0), First);
}

TEST_F(OceanMaterial, TargetsAndScalarsBeforeTheFirstStep) {
  Apply();
  UMaterialInstanceDynamic* M = Ocean.MaterialInstance;
  const char* Kinds[4] = {"Disp", "DispPrev", "Deriv", "Mom"};
  std::vector<std::string> Order;
  // Writes keeps the order of the calls, which the two maps of textures and scalars cannot show.
  for (const auto& W : M->Writes) Order.push_back(W.Name);
  std::vector<std::string> Want;
  for (int C = 0; C < 3; ++C) {
    for (int K = 0; K < 4; ++K) {
      const std::string Name = std::string(Kinds[K]) + std::to_string(C);
      // The target of kind K in cascade C sits at 4 * C + K, so DispPrev1 is number 5.
      EXPECT_EQ(M->Textures.at(Name), Ocean.Targets[4 * C + K]) << Name;
      Want.push_back(Name);
    }
    Want.push_back("Cascade" + std::to_string(C));
  }
  Want.push_back("SimDriven");
  EXPECT_EQ(Order, Want);
  EXPECT_EQ(M->Scalars.at("Cascade0"), 257.0f);
  EXPECT_EQ(M->Scalars.at("Cascade1"), 41.0f);
  EXPECT_EQ(M->Scalars.at("Cascade2"), 7.3f);
  EXPECT_EQ(M->Textures.count("ShoreMap"), 0u);
  for (UMaterialInstanceDynamic* U : {Ocean.UnderwaterInstance, Ocean.UnderwaterOverlayInstance}) {
    ASSERT_NE(U, nullptr);
    // The underwater materials get fewer textures than the surface. The same index rule applies:
    // Disp2 is 4 * 2 + 0 = 8 and Deriv1 is 4 * 1 + 2 = 6.
    EXPECT_EQ(U->Textures.size(), 6u);
    EXPECT_EQ(U->Textures.at("Disp2"), Ocean.Targets[8]);
    EXPECT_EQ(U->Textures.at("Deriv1"), Ocean.Targets[6]);
  }
}

// Two things are compared to decide whether the instance can stay: the assigned material and the
// root material at the end of its parent chain. A change in between goes unnoticed until
// RefreshMaterial, which drops the instance without comparing.
TEST_F(OceanMaterial, AnotherRootMaterialMakesANewInstance) {
  UMaterial RootA, RootB;
  UMaterialInstanceConstant Middle, Top;
  Middle.Parent = &RootA;
  Top.Parent = &Middle;
  Ocean.OceanMaterial = &Top;
  Apply();
  UMaterialInstanceDynamic* First = Ocean.MaterialInstance;
  // The chain runs from Top through Middle to RootA, and it is the root that is remembered, not
  // the direct parent.
  EXPECT_EQ(FBrimOceanTestAccess::AppliedBaseMaterial(Ocean), &RootA);
  // A new intermediate parent over the same root keeps the instance...
  UMaterialInstanceConstant Middle2;
  Middle2.Parent = &RootA;
  Top.Parent = &Middle2;
  Apply();
  EXPECT_EQ(Ocean.MaterialInstance, First);
  // ...until the material is refreshed.
  Ocean.RefreshMaterial();
  UMaterialInstanceDynamic* Second = Ocean.MaterialInstance;
  EXPECT_NE(Second, First);
  // A new root beneath the instance is caught by the base-material check.
  Middle2.Parent = &RootB;
  Apply();
  EXPECT_NE(Ocean.MaterialInstance, Second);
  EXPECT_EQ(FBrimOceanTestAccess::AppliedBaseMaterial(Ocean), &RootB);
  // Another material altogether.
  UMaterialInstanceDynamic* Third = Ocean.MaterialInstance;
  Ocean.OceanMaterial = &Underwater;
  Apply();
  EXPECT_NE(Ocean.MaterialInstance, Third);
  EXPECT_EQ(Ocean.MaterialInstance->Parent, &Underwater);
}

TEST_F(OceanMaterial, ShoreMapIsBoundOnceItExists) {
  Apply();
  UTextureRenderTarget2D Map;
  Ocean.ShoreMap = &Map;
  Apply();
  EXPECT_EQ(Ocean.MaterialInstance->Textures.at("ShoreMap"), &Map);
  // A null map is skipped rather than written, so clearing the property does not unbind the
  // texture.
  Ocean.ShoreMap = nullptr;
  Apply();
  EXPECT_EQ(Ocean.MaterialInstance->Textures.at("ShoreMap"), &Map);  // keeps its last value
}

TEST_F(OceanMaterial, MissingDefaultAssetLeavesItsSlotEmptyAndBindsTheOther) {
  // Forgets both assets registered by SetUp; only the overlay is put back. The ocean keeps the
  // targets it already has.
  StandIn_reset();
  StandIn_set_asset(OverlayPath, &Overlay);
  Apply();
  EXPECT_EQ(Ocean.UnderwaterMaterial, nullptr);
  EXPECT_EQ(Ocean.UnderwaterInstance, nullptr);
  ASSERT_EQ(Blendables().size(), 1u);
  // The overlay moves up to index 0, so a blendable's position does not tell which of the two it
  // is.
  EXPECT_EQ(Blendables()[0].Object, Ocean.UnderwaterOverlayInstance);
  EXPECT_TRUE(StandIn_log_lines().empty());
}

// The surface material is checked before anything else. Without it the underwater assets are not
// even requested, although they are registered and would load.
TEST_F(OceanMaterial, WithoutOceanMaterialNothingIsTouched) {
  Ocean.OceanMaterial = nullptr;
  Apply();
  EXPECT_EQ(Ocean.MaterialInstance, nullptr);
  EXPECT_TRUE(Blendables().empty());
  EXPECT_TRUE(StandIn_load_requests().empty());
  EXPECT_EQ(Ocean.OceanMesh->StandIn_set_material_calls, 0);
}

// RefreshMaterial may come before OnConstruction. With no targets there are no textures to bind,
// but the instance is still created and SimDriven is still written.
TEST(OceanMaterialRefresh, BeforeConstructionBindsWhatExistsAndCreatesNoTargets) {
  StandIn_reset();
  UMaterial Surface;
  ABrimOcean Ocean;
  Ocean.OceanMaterial = &Surface;
  Ocean.RefreshMaterial();
  EXPECT_TRUE(Ocean.Targets.empty());
  ASSERT_NE(Ocean.MaterialInstance, nullptr);
  EXPECT_TRUE(Ocean.MaterialInstance->Textures.empty());
  EXPECT_EQ(Ocean.MaterialInstance->Scalars.at("SimDriven"), 1.0f);
}

}  // namespace
