// The editor library: startup content copied from the plugin's manifest into
// the project, material checks, batched parameter edits, failing the running
// automation test.
#include "ocean_files_support.h"
#include "ocean_support.h"

#include "Interfaces/IPluginManager.h"

#include "Misc/AutomationTest.h"
#include "Misc/EngineVersion.h"
#include "AssetRegistry/AssetRegistryModule.h"

#include <gtest/gtest.h>

namespace {

// Gives each test two temporary folders and registers one as the plugin's base directory and the
// other as the project's content directory. A test writes a manifest and asset files under the
// first, calls Run, and then looks at the returned package paths, the files in the second and the
// logged warnings. The StandIn_ state is global to the process, so it is reset on both sides of a
// test.
struct OceanStartup : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    IPluginManager::Get().StandIn_set_plugin("BrimOcean", FString(Plugin.Str()));
    StandIn_set_project_content_dir(FString(Project.Str()));
  }
  void TearDown() override { StandIn_reset(); }
  // Without a name the path ends in a slash. The library's warnings print the folder without it,
  // which is why the tests below cut the last character off.
  std::string Startup(const std::string& Name = "") const { return Plugin / ("Resources/Startup/" + Name); }
  std::string Dest(const std::string& Name) const { return Project / ("Zarnwell/Ocean/" + Name); }
  // Keeps only LogTemp lines of Warning verbosity, so an empty result does not rule out errors or
  // lines of another category.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> W;
    for (const auto& L : StandIn_log_lines())
      if (L.Category == "LogTemp" && L.Verbosity == ELogVerbosity::Warning) W.push_back(L.Text);
    return W;
  }
  std::vector<std::string> Run() {
    std::vector<std::string> Out;
    for (const FString& S : UBrimOceanEditorLibrary::EnsureStartupContent()) Out.push_back(S.Std());
    return Out;
  }
  // Constructed with the fixture, hence before SetUp reads their paths, and destroyed after
  // TearDown.
  FTempFolder Plugin{"plugin"}, Project{"project"};
};

TEST_F(OceanStartup, CopiesEachMissingAssetOnceAndScansThem) {
  // The patch number differs from the other manifests and there is a key the library does not use;
  // neither may stop the copy.
  WriteText(Startup("manifest.json"),
            R"({"engine": "5.6.1", "other": 3, "assets": [{"file": "M_Ocean.uasset"}, {"file": "Sub/T_Foam.uasset"}]})");
  WriteText(Startup("M_Ocean.uasset"), "ocean bytes");
  WriteText(Startup("Sub/T_Foam.uasset"), "foam bytes");
  // The paths come back in manifest order.
  EXPECT_EQ(Run(), (std::vector<std::string>{"/Game/Zarnwell/Ocean/M_Ocean", "/Game/Zarnwell/Ocean/T_Foam"}));
  EXPECT_EQ(ReadText(Dest("M_Ocean.uasset")), "ocean bytes");
  EXPECT_EQ(ReadText(Dest("Sub/T_Foam.uasset")), "foam bytes");
  // A reference, not a copy, so the size check after the second Run sees scans added by that run.
  const auto& Scans = StandIn_asset_registry().Registry.StandIn_scans;
  // Both new files go into one registry scan rather than one scan per file.
  ASSERT_EQ(Scans.size(), 1u);
  EXPECT_TRUE(Scans[0].second);
  EXPECT_EQ(Scans[0].first.size(), 2u);
  EXPECT_EQ(FModuleManager::StandIn_loaded_modules(), std::vector<std::string>{"AssetRegistry"});
  EXPECT_TRUE(Warnings().empty());

  // The project's own copy is never overwritten; nothing to scan again.
  WriteText(Dest("M_Ocean.uasset"), "edited in the project");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(Scans.size(), 1u);
  // The text differs from the plugin's "ocean bytes", so a copy over the project's file would show
  // here.
  EXPECT_EQ(ReadText(Dest("M_Ocean.uasset")), "edited in the project");
}

TEST_F(OceanStartup, EngineVersionPrefix) {
  // Accepted follows from a prefix that includes the second dot. On a 5.6 engine the prefix is
  // "5.6.", which "5.6.0" has, while "5.6" lacks the dot and "5.60.1" has a zero in its place. On
  // 5.60 the prefix "5.60." does not fit "5.6.0" either.
  struct Case { const char* Engine; uint16 Major, Minor; bool Accepted; const char* Shown; };
  const Case Cases[] = {
      {"5.6.0", 5, 6, true, "5.6"}, {"5.6.0", 5, 5, false, "5.5"}, {"5.6.0", 5, 60, false, "5.60"},
      {"5.6", 5, 6, false, "5.6"},  {"5.60.1", 5, 6, false, "5.6"},
  };
  WriteText(Startup("A.uasset"), "a");
  for (const Case& C : Cases) {
    // The first case leaves a copy of A.uasset behind. If it stayed, a later case accepted by
    // mistake would also return an empty list, because nothing would be missing.
    std::filesystem::remove_all(Project.Path);
    // The log grows across runs; clearing it makes the count of one below belong to this case
    // alone.
    StandIn_log_lines().clear();
    StandIn_set_engine_version(C.Major, C.Minor);
    WriteText(Startup("manifest.json"), std::string(R"({"engine": ")") + C.Engine + R"(", "assets": [{"file": "A.uasset"}]})");
    EXPECT_EQ(Run().size(), C.Accepted ? 1u : 0u) << C.Engine << " on " << C.Major << "." << C.Minor;
    if (!C.Accepted) {
      ASSERT_EQ(Warnings().size(), 1u);
      EXPECT_EQ(Warnings()[0], "BrimOcean: startup content at " + Startup().substr(0, Startup().size() - 1) +
                                   " was built for '" + C.Engine + "', not a " + C.Shown + ".x engine; not used");
    }
  }
}

TEST_F(OceanStartup, BrokenManifestsStopWithOneWarning) {
  const std::string Manifest = Startup("manifest.json");
  // A null Text stands for no manifest file at all, not for an empty one.
  struct Case { const char* Text; std::string Warning; };
  // The cases follow the order of the checks: file present, text parses to an object, engine fits,
  // assets is an array. "[1, 2]" is valid JSON but not an object, so it counts as a parse failure.
  // The manifest with an empty asset list but no engine gets the engine warning, with '' as the
  // version it was built for.
  const Case Cases[] = {
      {nullptr, "BrimOcean: startup manifest not found at " + Manifest},
      {"{\"engine\": \"5.6.0\", ", "BrimOcean: could not parse " + Manifest},
      {"[1, 2]", "BrimOcean: could not parse " + Manifest},
      {"{\"assets\": []}", "BrimOcean: startup content at " + Startup().substr(0, Startup().size() - 1) +
                              " was built for '', not a 5.6.x engine; not used"},
      {"{\"engine\": \"5.6.2\"}", "BrimOcean: " + Manifest + " has no 'assets' list"},
      {"{\"engine\": \"5.6.2\", \"assets\": {\"file\": \"A\"}}", "BrimOcean: " + Manifest + " has no 'assets' list"},
  };
  for (const Case& C : Cases) {
    StandIn_log_lines().clear();
    // Takes away the previous case's manifest; removing a file that does not exist is no error
    // here.
    std::filesystem::remove(Manifest);
    if (C.Text) WriteText(Manifest, C.Text);
    EXPECT_TRUE(Run().empty());
    // Compares the whole list, so a second warning for the same manifest would fail as well.
    EXPECT_EQ(Warnings(), std::vector<std::string>{C.Warning}) << (C.Text ? C.Text : "(none)");
  }
  StandIn_log_lines().clear();
  // With no plugin registered there is no base directory to build a path from. The library then
  // warns once, and the directory getter returns an empty string.
  IPluginManager::Get().StandIn_clear();
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(Warnings(), std::vector<std::string>{"BrimOcean: startup content directory is unavailable"});
  EXPECT_EQ(UBrimOceanEditorLibrary::GetStartupContentDirectory(), FString());
}

// The first four entries are a bare string, an object without "file", an empty name and a number.
// The number must not be turned into the name "7": that file does not exist, and an unreadable
// asset does log a warning. The fifth entry shows that the loop carries on past them.
TEST_F(OceanStartup, EntriesWithoutAFileAreSkippedSilently) {
  WriteText(Startup("manifest.json"),
            R"({"engine": "5.6.0", "assets": ["A.uasset", {"name": "x"}, {"file": ""}, {"file": 7}, {"file": "A.uasset"}]})");
  WriteText(Startup("A.uasset"), "a");
  EXPECT_EQ(Run(), std::vector<std::string>{"/Game/Zarnwell/Ocean/A"});
  EXPECT_TRUE(Warnings().empty());
}

// Four forms are refused: a leading "..", a ".." that climbs out after entering a folder, an
// absolute path, and a backslash after "..". The last is doubled in the manifest because JSON
// escapes it. Two dots inside a file name, as in "ok..name", are not a parent step and pass.
TEST_F(OceanStartup, PathsLeavingTheStartupFolderAreRefused) {
  // The generic form uses forward slashes, so the path can go into the JSON text below without
  // escaping.
  const std::string Outside = (Plugin.Path / "outside.uasset").generic_string();
  WriteText(Outside, "secret");
  WriteText(Startup("manifest.json"), std::string(R"({"engine": "5.6.0", "assets": [)") +
                                          R"({"file": "../../outside.uasset"}, {"file": "a/../../b.uasset"}, )" +
                                          R"({"file": ")" + Outside + R"("}, {"file": "..\\x.uasset"}, )" +
                                          R"({"file": "ok..name.uasset"}]})");
  WriteText(Startup("ok..name.uasset"), "fine");
  EXPECT_EQ(Run(), std::vector<std::string>{"/Game/Zarnwell/Ocean/ok..name"});
  const auto W = Warnings();
  // One warning per refused entry, in manifest order, so index 2 is the absolute path.
  ASSERT_EQ(W.size(), 4u);
  EXPECT_EQ(W[0], "BrimOcean: startup asset path ../../outside.uasset leaves the startup folder; skipped");
  EXPECT_EQ(W[2], "BrimOcean: startup asset path " + Outside + " leaves the startup folder; skipped");
  EXPECT_FALSE(std::filesystem::exists(Project.Path.parent_path() / "outside.uasset"));
  EXPECT_EQ(ReadText(Outside), "secret");
}

// Unlike a broken manifest, which ends the run, a listed file that cannot be read costs only its
// own entry.
TEST_F(OceanStartup, UnreadableAssetWarnsAndTheRestGoOn) {
  WriteText(Startup("manifest.json"), R"({"engine": "5.6.0", "assets": [{"file": "Gone.uasset"}, {"file": "B.uasset"}]})");
  WriteText(Startup("B.uasset"), "b");
  EXPECT_EQ(Run(), std::vector<std::string>{"/Game/Zarnwell/Ocean/B"});
  EXPECT_EQ(Warnings(), std::vector<std::string>{"BrimOcean: could not read startup asset " + Startup("Gone.uasset")});
}

TEST(OceanLibrary, WorldPositionOffsetIsConnectedOrNot) {
  UMaterial M;
  EXPECT_FALSE(UBrimOceanEditorLibrary::MaterialHasWorldPositionOffset(nullptr));
  EXPECT_FALSE(UBrimOceanEditorLibrary::MaterialHasWorldPositionOffset(&M));
  UMaterialExpression E;
  M.WorldPositionOffset.Expression = &E;
  EXPECT_TRUE(UBrimOceanEditorLibrary::MaterialHasWorldPositionOffset(&M));
  // The expression is still connected at this point, so the false result comes from the flag
  // alone.
  M.bStandInHasWorldPositionOffsetInput = false;
  EXPECT_FALSE(UBrimOceanEditorLibrary::MaterialHasWorldPositionOffset(&M));
}

// The two maps are kept and extended through the test, so each later call also passes the values
// that are already on the instance and must skip them.
TEST(OceanLibrary, SetMaterialParametersWritesOnlyWhatChanged) {
  UMaterialInstanceConstant I;
  I.Scalars["Roughness"] = 0.5f;
  I.Vectors["Tint"] = FLinearColor(1, 0, 0, 1);
  TMap<FName, float> Scalars;
  TMap<FName, FLinearColor> Vectors;
  EXPECT_FALSE(UBrimOceanEditorLibrary::SetMaterialParameters(nullptr, Scalars, Vectors));

  // Differs from the stored 0.5 by about 5e-7, which is a different float but close enough to
  // count as unchanged.
  Scalars[FName("Roughness")] = 0.5000005f;
  Vectors[FName("Tint")] = FLinearColor(1, 0, 0, 1);
  EXPECT_FALSE(UBrimOceanEditorLibrary::SetMaterialParameters(&I, Scalars, Vectors));
  // With nothing to write not even Modify is called, so the instance is not marked as edited.
  EXPECT_TRUE(I.StandIn_edits.empty());

  Scalars[FName("Foam")] = 2.0f;             // not on the instance yet: changed
  Scalars[FName("Broken")] = NAN;            // dropped
  Vectors[FName("Deep")] = FLinearColor(0, 0, NAN, 1);  // dropped, other parts notwithstanding
  EXPECT_TRUE(UBrimOceanEditorLibrary::SetMaterialParameters(&I, Scalars, Vectors));
  // One set of notifications encloses the whole batch, however many parameters change.
  EXPECT_EQ(I.StandIn_edits, (std::vector<std::string>{"Modify", "PreEditChange", "PostEditChange"}));
  ASSERT_EQ(I.Writes.size(), 1u);
  EXPECT_EQ(I.Writes[0].Name, "Foam");
  EXPECT_EQ(I.StandIn_package_dirty, 1);
  EXPECT_EQ(I.Vectors.count("Deep"), 0u);

  // Alpha alone moves, by 0.01, and that is enough to count as a change. Foam was written by the
  // previous call and now matches, so the vector is the only write.
  Vectors[FName("Tint")] = FLinearColor(1, 0, 0, 0.99f);
  I.Writes.clear();
  EXPECT_TRUE(UBrimOceanEditorLibrary::SetMaterialParameters(&I, Scalars, Vectors));
  ASSERT_EQ(I.Writes.size(), 1u);
  EXPECT_EQ(I.Writes[0].Kind, "Vector");
}

TEST(OceanLibrary, FailCurrentAutomationTestReachesTheRunningTest) {
  StandIn_reset();
  // No test is current after the reset, so this call has nowhere to report to and must simply
  // return.
  UBrimOceanEditorLibrary::FailCurrentAutomationTest("nothing runs");
  FAutomationTestBase Test;
  FAutomationTestFramework::Get().Current = &Test;
  UBrimOceanEditorLibrary::FailCurrentAutomationTest("wave too high");
  ASSERT_EQ(Test.Errors.size(), 1u);
  EXPECT_EQ(Test.Errors[0].first, "wave too high");
  EXPECT_EQ(Test.Errors[0].second, 0);
  // The framework still holds the address of the local Test, so the reset has to come before Test
  // goes out of scope.
  StandIn_reset();
}

}  // namespace
