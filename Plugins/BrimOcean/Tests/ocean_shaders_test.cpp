// The sixteen shader declarations against their tables (data/shader_tables.tsv,
// transcribed member by member): source, entry point, one permutation, the
// parameter members, and the platforms that compile them.
#include "BrimOceanShaders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// One shader as the table describes it. Members stay in table order, which the comparison below
// relies on.
struct FExpectedShader {
  std::string Name, Path, Entry;
  std::vector<FShaderParameterMember> Members;
};

// The table's member type, in the words of the tables, to the kind the
// parameter macros record.
std::string KindOf(const std::string& TableType) {
  // A type that is missing here makes at() throw, so a misspelt or new table entry fails the test
  // instead of passing unchecked.
  static const std::map<std::string, std::string> Kinds = {
      {"`FRDGTexture` pointer", "RDGTexture"}, {"`FRDGTextureSRV` pointer", "RDGTextureSRV"},
      {"`FRDGTextureUAV` pointer", "RDGTextureUAV"}, {"float", "float"}, {"int32", "int32"},
      {"uint32", "uint32"}, {"2 floats (x, y)", "FVector2f"}, {"2 int32 (x, y)", "FIntPoint"}};
  return Kinds.at(TableType);
}

// Reads tab-separated rows. A row that starts with "shader" opens a new entry, and each other row
// adds a member to the latest one, so a shader row must come before its members. If the file
// cannot be opened the list stays empty and the count check in the caller fails.
std::vector<FExpectedShader> Expected() {
  std::ifstream In(std::string(BRIMOCEAN_TEST_DATA) + "/shader_tables.tsv");
  std::vector<FExpectedShader> Out;
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#') continue;
    std::vector<std::string> F;
    std::istringstream S(Line);
    std::string W;
    while (std::getline(S, W, '\t')) F.push_back(W);
    if (F[0] == "shader")
      Out.push_back({F[1], F[2], F[3], {}});
    else
      Out.back().Members.push_back({F[1], KindOf(F[2]), F[3]});
  }
  return Out;
}

// Returns a pointer into the registered list, or null when no type has that name; the caller must
// check before using it.
const FStandInShaderType* Find(const std::string& Name) {
  for (const FStandInShaderType& T : StandIn_shader_types())
    if (T.Name == Name) return &T;
  return nullptr;
}

TEST(OceanShaders, SixteenTypesAreRegisteredAsTheTablesDeclare) {
  const std::vector<FExpectedShader> Want = Expected();
  ASSERT_EQ(Want.size(), 16u);
  // The loop below only looks up names from the table. This count is what catches a registered
  // shader that the table does not list.
  EXPECT_EQ(StandIn_shader_types().size(), 16u);
  for (const FExpectedShader& E : Want) {
    const FStandInShaderType* T = Find(E.Name);
    ASSERT_NE(T, nullptr) << E.Name;
    EXPECT_EQ(T->SourcePath, E.Path) << E.Name;
    EXPECT_EQ(T->EntryPoint, E.Entry) << E.Name;
    EXPECT_EQ(T->Frequency, SF_Compute) << E.Name;
    EXPECT_EQ(T->PermutationCount, 1) << E.Name;
    EXPECT_EQ(T->StructName, "FParameters") << E.Name;
    const std::vector<FShaderParameterMember> Got = T->Members();
    // An assertion that ends the test, because the loop indexes both lists by the same position.
    ASSERT_EQ(Got.size(), E.Members.size()) << E.Name;
    for (size_t I = 0; I < Got.size(); ++I) {
      // Comparing by position makes the order of declaration count as well as the names. The
      // number printed starts at 1.
      EXPECT_EQ(Got[I].Name, E.Members[I].Name) << E.Name << " #" << I + 1;
      EXPECT_EQ(Got[I].Kind, E.Members[I].Kind) << E.Name << " " << E.Members[I].Name;
      EXPECT_EQ(Got[I].ShaderType, E.Members[I].ShaderType) << E.Name << " " << E.Members[I].Name;
    }
  }
}

// The table test sees only what the macros recorded. This one checks the C++ fields themselves,
// mostly at compile time, so a wrong type stops the build.
TEST(OceanShaders, MembersAreRealFieldsOfTheirTypes) {
  FBrimOceanInitCS::FParameters P;
  P.Seed = 7u;
  P.PatchSize = 300.0f;
  static_assert(std::is_same_v<decltype(P.Seed), uint32>);
  static_assert(std::is_same_v<decltype(P.OutH0), FRDGTextureUAV*>);
  static_assert(std::is_same_v<decltype(FBrimOceanDownsampleCS::FParameters::Src), FRDGTextureSRV*>);
  static_assert(std::is_same_v<decltype(FBrimOceanShoreBlurCS::FParameters::BlurAxis), FIntPoint>);
  static_assert(std::is_same_v<decltype(FBrimOceanShoreDepthCS::FParameters::Origin), FVector2f>);
  static_assert(std::is_same_v<decltype(FBrimOceanFFTCS::FParameters::bColumns), uint32>);
  // Nothing assigned this member, so the macro must have given it a null default.
  EXPECT_EQ(P.OutH0, nullptr);
  EXPECT_EQ(P.Seed, 7u);
}

// Each shader is tried on all six platforms. The SM5 and SM6 ones must compile it and the two
// ES3.1 mobile ones must not.
TEST(OceanShaders, OnlySm5AndAbovePlatformsCompileThem) {
  struct Case { EShaderPlatform Platform; bool Compiles; };
  const Case Cases[] = {{SP_PCD3D_SM5, true}, {SP_PCD3D_SM6, true}, {SP_VULKAN_SM5, true}, {SP_METAL_SM5, true},
                        {SP_VULKAN_ES3_1_ANDROID, false}, {SP_METAL_ES3_1_IOS, false}};
  for (const FStandInShaderType& T : StandIn_shader_types()) {
    for (const Case& C : Cases) {
      EXPECT_EQ(T.ShouldCompile({C.Platform, 0}), C.Compiles) << T.Name << " platform " << C.Platform;
      FShaderCompilerEnvironment Env;
      T.ModifyEnvironment({C.Platform, 0}, Env);
      // No shader adds defines of its own, on accepted and refused platforms alike.
      EXPECT_TRUE(Env.Defines.empty()) << T.Name;
    }
  }
}

TEST(OceanShadersDeathTest, AnInvalidPlatformTripsTheCheck) {
  // In this style the child process starts the test program afresh instead of only forking, which
  // is more reliable if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SP_NumPlatforms is the end marker of the enumeration and not a platform, so the call has to
  // stop at the check instead of returning an answer.
  EXPECT_DEATH(FBrimOceanInitCS::ShouldCompilePermutation({SP_NumPlatforms, 0}), "check failed");
}

}  // namespace
