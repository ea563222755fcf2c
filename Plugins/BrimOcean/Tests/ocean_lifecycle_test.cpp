// The actor between construction and destruction: focus bounds, the editor
// notifications that ask for a new shore map, registration and teardown.
#include "ocean_support.h"

#include <gtest/gtest.h>

namespace {

// Size is in metres and the extent is a half size in centimetres, divided by the absolute value of
// the mesh scale on each axis so that the scaled box keeps its intended size.
TEST(OceanFocus, ExtentFollowsSizeAndScale) {
  struct Case { bool Infinite; float Size; FVector Scale; FVector Want; };
  // Third case: 300 m is 30000 cm, half is 15000, and the Y scale of -2 gives 7500. An infinite
  // ocean ignores Size and uses 10000 by 10000 by 200 before the division, so a scale of 2, 2, 0.5
  // gives 5000, 5000, 400. A scale of zero is taken as 0.001, which keeps the division finite.
  const Case Cases[] = {
      {true, 300.0f, {2, 2, 0.5}, {5000, 5000, 400}},
      {false, 0.2f, {1, 1, 1}, {50, 50, 200}},  // a 1 m square at least
      {false, 300.0f, {1, -2, 1}, {15000, 7500, 200}},
      {false, 10.0f, {0, 1, 0}, {500 / 0.001, 500, 200 / 0.001}},
  };
  for (const Case& C : Cases) {
    StandIn_reset();
    ABrimOcean Ocean;
    Ocean.bInfinite = C.Infinite;
    Ocean.Size = C.Size;
    Ocean.OceanMesh->ComponentToWorld = FTransform(FQuat(), FVector(), C.Scale);
    Ocean.RefreshSettings(false);
    const FVector E = Ocean.FocusBounds->Extent;
    // The tolerance is relative because the expected values run from 50 to 500000.
    EXPECT_NEAR(E.X, C.Want.X, 1e-6 * C.Want.X) << C.Size;
    EXPECT_NEAR(E.Y, C.Want.Y, 1e-6 * C.Want.Y) << C.Size;
    EXPECT_NEAR(E.Z, C.Want.Z, 1e-6 * C.Want.Z) << C.Size;
    EXPECT_EQ(Ocean.FocusBounds->StandIn_bounds_updates, 1);
  }
}

// The argument can only add a request. False leaves the flag as it was, whether set or clear, and
// true sets it. A new actor starts with the flag set, so its first capture needs no outside event.
TEST(OceanFocus, RefreshSettingsKeepsAPendingShoreRequest) {
  StandIn_reset();
  ABrimOcean Ocean;
  Ocean.RefreshSettings(false);
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreDirty(Ocean));
  FBrimOceanTestAccess::ClearShoreDirty(Ocean);
  Ocean.RefreshSettings(false);
  EXPECT_FALSE(FBrimOceanTestAccess::ShoreDirty(Ocean));
  Ocean.RefreshSettings(true);
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreDirty(Ocean));
  // One for each of the three RefreshSettings calls, whatever their argument.
  EXPECT_EQ(Ocean.StandIn_package_dirty, 3);
  EXPECT_TRUE(Ocean.Targets.empty());  // no targets, no material
}

// An ocean and two other actors in one world, with the ocean registered and its shore area known.
// Tests send the editor's notifications through the global delegates and read the ocean's shore
// flag and its count of tracked actors.
struct OceanScene : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    StandIn_set_engine(true);
    Ocean.World = &World;
    Rock.World = &World;
    Other.World = &World;
    // Registration binds to delegates that live on GEngine and depends on the actor's world, so
    // both are set up first.
    Ocean.PostRegisterAllComponents();
    // The last capture: 100 m square around the origin; sea level at 0.
    FBrimOceanTestAccess::SetShoreCapture(Ocean, FVector2D(0, 0), 10000.0);
    FBrimOceanTestAccess::ClearShoreDirty(Ocean);
  }
  void TearDown() override { StandIn_reset(); }
  // Clears the flag just before the broadcast, so the result speaks for this one move and not for
  // an earlier one.
  bool Moved(AActor& A, FBox Box) {
    A.StandIn_bounds = Box;
    FBrimOceanTestAccess::ClearShoreDirty(Ocean);
    GEngine->OnActorMoved().Broadcast(&A);
    return FBrimOceanTestAccess::ShoreDirty(Ocean);
  }
  // Declared before the actors that point to it, so it is destroyed after them.
  UWorld World;
  ABrimOcean Ocean;
  AActor Rock, Other;
};

// An actor is tracked while its bounds touch the captured area. Entering, moving inside and
// leaving each change the ground there, so each asks for a capture. A move that starts and ends
// outside does not.
TEST_F(OceanScene, RockMovingInAndOutAsksForACaptureEachTime) {
  EXPECT_TRUE(Moved(Rock, FBox({-100, -100, -300}, {100, 100, 50})));
  EXPECT_EQ(FBrimOceanTestAccess::ShoreActorCount(Ocean), 1);
  EXPECT_TRUE(Moved(Rock, FBox({-100, -100, -300}, {100, 100, 50})));  // still inside: asks again
  EXPECT_EQ(FBrimOceanTestAccess::ShoreActorCount(Ocean), 1);
  // The capture reaches 5000 cm from the origin, so 9000 is outside. The request still comes
  // because the old map shows the rock where it no longer is.
  EXPECT_TRUE(Moved(Rock, FBox({9000, 9000, -300}, {9100, 9100, 50})));
  EXPECT_EQ(FBrimOceanTestAccess::ShoreActorCount(Ocean), 0);
  EXPECT_FALSE(Moved(Other, FBox({20000, 0, 0}, {20100, 100, 100})));
  // The same box as in the leaving move, but the rock is no longer tracked, so this time nothing
  // is asked.
  EXPECT_FALSE(Moved(Rock, FBox({9000, 9000, -300}, {9100, 9100, 50})));
}

TEST_F(OceanScene, GroundCeilingAndDepthLimitWhatCounts) {
  // GroundCeiling is in metres and the box heights are in centimetres. With a ceiling of 1 the
  // limit is 100, so a bottom at 75 counts and one at 150 does not.
  struct Case { float Ceiling; double MinZ, MaxZ; bool Counts; };
  const Case Cases[] = {
      {1.0f, 150, 400, false},   // 1.5 m above the water, ceiling 1 m
      {1.0f, 75, 400, true},
      {0.2f, 75, 400, false},    // a ceiling below 0.5 m is 0.5 m
      {0.2f, 45, 400, true},
      {1.0f, -9000, -5001, false},  // top more than 50 m down
      {1.0f, -9000, -4999, true},
  };
  for (const Case& C : Cases) {
    Ocean.GroundCeiling = C.Ceiling;
    // A default box is not valid, so the notification below drops the rock from the tracked
    // actors. Without this step a rock left over from a counting case would make the next case
    // report true merely for leaving.
    Rock.StandIn_bounds = FBox();
    FBrimOceanTestAccess::OnSceneActorChanged(Ocean, &Rock);  // forget it
    EXPECT_EQ(Moved(Rock, FBox({-10, -10, C.MinZ}, {10, 10, C.MaxZ})), C.Counts) << C.MinZ << " " << C.MaxZ;
  }
}

// The changed object is a component, so the handler has to go to its owner and judge that actor's
// bounds.
TEST_F(OceanScene, ComponentEditOfAnotherActorCountsAsThatActor) {
  UStaticMeshComponent Part;
  Part.Owner = &Rock;
  Rock.StandIn_bounds = FBox({-10, -10, -10}, {10, 10, 10});
  FPropertyChangedEvent Event;
  FCoreUObjectDelegates::OnObjectPropertyChanged.Broadcast(&Part, Event);
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreDirty(Ocean));
  // The ocean's own edits and orphan components are not scene changes.
  FBrimOceanTestAccess::ClearShoreDirty(Ocean);
  // Puts the ocean inside its own capture area, so that it is ignored for being the ocean and not
  // for lying elsewhere.
  Ocean.StandIn_bounds = FBox({-10, -10, -10}, {10, 10, 10});
  FCoreUObjectDelegates::OnObjectPropertyChanged.Broadcast(Ocean.OceanMesh, Event);
  UStaticMeshComponent Orphan;
  FCoreUObjectDelegates::OnObjectPropertyChanged.Broadcast(&Orphan, Event);
  FCoreUObjectDelegates::OnObjectPropertyChanged.Broadcast(nullptr, Event);
  EXPECT_FALSE(FBrimOceanTestAccess::ShoreDirty(Ocean));
}

// The box lies within the captured area, so the world is the only thing that can turn the answer
// to false.
TEST_F(OceanScene, ActorOfAnotherWorldIsIgnored) {
  UWorld Elsewhere;
  Other.World = &Elsewhere;
  EXPECT_FALSE(Moved(Other, FBox({-10, -10, -10}, {10, 10, 10})));
}

TEST_F(OceanScene, RegisteringTwiceBindsOnceAndEndPlayUnbinds) {
  // SetUp has registered once already. A second binding would run each handler twice and raise the
  // counts below to 2.
  Ocean.PostRegisterAllComponents();
  EXPECT_EQ(GEngine->OnActorMoved().StandIn_count(), 1);
  EXPECT_EQ(GEngine->OnLevelActorAdded().StandIn_count(), 1);
  EXPECT_EQ(GEngine->OnLevelActorDeleted().StandIn_count(), 1);
  EXPECT_EQ(FCoreUObjectDelegates::OnObjectPropertyChanged.StandIn_count(), 1);
  EXPECT_EQ(FSceneViewExtensions::StandIn_registered().size(), 1u);
  EXPECT_TRUE(FBrimOceanTestAccess::HasViewExtension(Ocean));
  Ocean.EndPlay(EEndPlayReason::Destroyed);
  EXPECT_EQ(GEngine->OnActorMoved().StandIn_count(), 0);
  EXPECT_EQ(FCoreUObjectDelegates::OnObjectPropertyChanged.StandIn_count(), 0);
  EXPECT_FALSE(FBrimOceanTestAccess::HasViewExtension(Ocean));
  Ocean.PostRegisterAllComponents();  // binds afresh
  EXPECT_EQ(GEngine->OnLevelActorAdded().StandIn_count(), 1);
  // This time EndPlay has not run since the last registration, so BeginDestroy must unbind by
  // itself. Otherwise the global delegates would keep a handler of a destroyed actor.
  Ocean.BeginDestroy();
  EXPECT_EQ(GEngine->OnLevelActorAdded().StandIn_count(), 0);
  EXPECT_EQ(FCoreUObjectDelegates::OnObjectPropertyChanged.StandIn_count(), 0);
  EXPECT_FALSE(FBrimOceanTestAccess::HasRenderState(Ocean));
}

TEST(OceanRegistration, TemplatesBindNothing) {
  StandIn_reset();
  StandIn_set_engine(true);
  UWorld World;
  ABrimOcean Default;
  // The flag has to be set before registration, which is where it is checked. World and engine are
  // both present, so the flag is what keeps the actor from binding.
  Default.Flags = RF_ClassDefaultObject;
  Default.World = &World;
  Default.PostRegisterAllComponents();
  EXPECT_EQ(GEngine->OnActorMoved().StandIn_count(), 0);
  EXPECT_FALSE(FBrimOceanTestAccess::HasViewExtension(Default));
  StandIn_reset();
}

// The mesh function is looked up by name, so its parameters are checked before the call: there
// must be a bool, and the parameter block must fit in 16 bytes. A block of 16 with the bool in
// byte 15 is the largest accepted, and 17 is refused even with the bool at 0.
TEST(OceanRegistration, FocusOptOutIsCalledOnlyWithAUsableSignature) {
  struct Case { uint16 Size; std::vector<uint16> Bools; bool Called; };
  const Case Cases[] = {{4, {2}, true}, {0, {}, false}, {8, {}, false}, {17, {0}, false}, {16, {15}, true}};
  for (const Case& C : Cases) {
    StandIn_reset();
    ABrimOcean Ocean;
    auto F = std::make_unique<UFunction>();
    F->Name = "SetIgnoreBoundsForEditorFocus";
    F->ParmsSize = C.Size;
    F->BoolParameterOffsets = C.Bools;
    Ocean.OceanMesh->StandIn_functions.push_back(std::move(F));
    Ocean.PostRegisterAllComponents();
    ASSERT_EQ(Ocean.OceanMesh->StandIn_events.size(), C.Called ? 1u : 0u) << C.Size;
    if (C.Called) {
      // The block passed on is all zero except for the bool. For size 4 and offset 2 that is 0, 0,
      // 1, 0.
      std::vector<uint8> Want(C.Size, 0);
      Want[C.Bools[0]] = 1;
      EXPECT_EQ(Ocean.OceanMesh->StandIn_events[0].second, Want);
    }
  }
}

TEST(OceanLifecycle, ResetSimulationRestartsSpectrumAndClock) {
  StandIn_reset();
  UMaterial Surface;
  ABrimOcean Ocean;
  Ocean.OceanMaterial = &Surface;
  Ocean.OnConstruction(FTransform::Identity);
  // Three cascades with four targets each.
  EXPECT_EQ(Ocean.Targets.size(), 12u);
  EXPECT_NE(Ocean.MaterialInstance, nullptr);
  Ocean.Tick(0.05f);
  Ocean.Tick(0.05f);
  Ocean.ResetSimulation();
  EXPECT_EQ(Ocean.GetSimulationTime(), 0.0f);
  // Work queued by the earlier ticks must run before the graph list is cleared; otherwise its
  // passes would be counted with those of the next tick.
  StandIn_drain_render_commands();
  StandIn_graphs().clear();
  Ocean.Tick(0.05f);
  StandIn_drain_render_commands();
  int Inits = 0;
  for (const auto& G : StandIn_graphs())
    for (const auto& P : G.Passes) Inits += P.Name == "BrimOcean.InitSpectrum";
  // One pass per cascade, in the first step after the reset.
  EXPECT_EQ(Inits, 3);
  StandIn_reset();
}

TEST(OceanLifecycle, EditedPropertyRebuildsAndAsksForAShore) {
  StandIn_reset();
  UMaterial Surface;
  ABrimOcean Ocean;
  Ocean.OceanMaterial = &Surface;
  FBrimOceanTestAccess::ClearShoreDirty(Ocean);
  // A list of the wrong length, which the edit has to replace with the full set of twelve.
  Ocean.Targets.SetNum(3);
  FPropertyChangedEvent Event{FName("WindSpeed")};
  Ocean.PostEditChangeProperty(Event);
  EXPECT_EQ(Ocean.Targets.size(), 12u);
  EXPECT_NE(Ocean.MaterialInstance, nullptr);
  EXPECT_TRUE(FBrimOceanTestAccess::ShoreDirty(Ocean));
  // Targets are stored by cascade, four in a row: index 4 is the first kind of cascade 1 and index
  // 11 the last kind of cascade 2.
  EXPECT_EQ(Ocean.Targets[4]->GetFName().ToString(), FString("BrimOcean_Disp1"));
  EXPECT_EQ(Ocean.Targets[11]->GetFName().ToString(), FString("BrimOcean_Mom2"));
  // Transient objects are not saved with the level; the actor makes them again.
  EXPECT_TRUE(Ocean.Targets[0]->HasAnyFlags(RF_Transient));
  EXPECT_EQ(Ocean.Targets[0]->GetNumMips(), 9);
  EXPECT_EQ(Ocean.Targets[0]->RenderTargetFormat, RTF_RGBA16f);
  StandIn_reset();
}

}  // namespace
