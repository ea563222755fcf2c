// Module start-up in a temporary plugin folder: the derived-data pak, the
// console command and the shader folder, each present or missing.
#include "ocean_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// One combination of what module start-up may find. The four are independent, so a test can tell
// which of them each start-up step depends on.
struct FPluginLayout {
  bool Pak, Command, Shaders, Plugin;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of a
// raw byte dump.
void PrintTo(const FPluginLayout& L, std::ostream* Os) {
  *Os << "pak " << L.Pak << ", command " << L.Command << ", shaders " << L.Shaders << ", plugin " << L.Plugin;
}

// Gives each layout its own plugin folder under the system's temporary directory. A test fills it
// according to its parameter, then calls Start and reads the recorded console calls, shader
// mappings and log lines.
class OceanModule : public ::testing::TestWithParam<FPluginLayout> {
protected:
  void SetUp() override {
    StandIn_reset();
    std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test contains a slash, as in "StartUp/PakCommandShadersPlugin".
    // Left in, it would make Root a nested path, and clean-up would leave the outer folder behind.
    std::replace(Name.begin(), Name.end(), '/', '_');
    Root = fs::temp_directory_path() / ("brimocean_module_" + Name);
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the test or skip the reset after it.
    std::error_code Ec;
    fs::remove_all(Root, Ec);
    StandIn_reset();
  }
  void Start() {
    // The factory hands over a raw pointer that the caller owns, hence the delete below.
    IModuleInterface* M = StandIn_module_factories().at("BrimOcean")();
    M->StartupModule();
    delete M;
  }
  fs::path Root;
};

// Paths are compared as text, so both sides need the same form: no "." or ".." parts and forward
// slashes only.
std::string Generic(const fs::path& P) { return P.lexically_normal().generic_string(); }

TEST_P(OceanModule, StartUp) {
  const FPluginLayout L = GetParam();
  if (L.Pak) {
    fs::create_directories(Root / "Resources/Startup");
    std::ofstream(Root / "Resources/Startup/Ocean.ddp") << "pak";
  }
  // Also creates the parent, and it is the parent "Shaders" that gets mapped, not "Private".
  if (L.Shaders) fs::create_directories(Root / "Shaders/Private");
  if (L.Command) IConsoleManager::Get().StandIn_add_command("DDC.MountPak");
  if (L.Plugin) IPluginManager::Get().StandIn_set_plugin("BrimOcean", FString(Generic(Root)));

  Start();

  const auto& Calls = IConsoleManager::Get().Calls;
  // Mounting needs the plugin folder, the pak and the command. The shader folder is not part of
  // the condition: the layout with pak and command but no shaders still expects the call.
  if (L.Plugin && L.Pak && L.Command) {
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Name, "DDC.MountPak");
    ASSERT_EQ(Calls[0].Args.size(), 1u);
    EXPECT_TRUE(fs::path(Calls[0].Args[0]).is_absolute());
    EXPECT_EQ(Calls[0].Args[0], Generic(fs::absolute(Root / "Resources/Startup/Ocean.ddp")));
    EXPECT_EQ(Calls[0].World, nullptr);
    EXPECT_EQ(Calls[0].Out, GLog);
  } else {
    EXPECT_TRUE(Calls.empty());
  }

  const auto& Maps = StandIn_shader_mappings();
  const auto& Log = StandIn_log_lines();
  // This branch does not depend on the pak or the command, so a failed mount must not keep the
  // shaders from being mapped.
  if (L.Plugin && L.Shaders) {
    ASSERT_EQ(Maps.size(), 1u);
    EXPECT_EQ(Maps[0].first, "/Plugin/BrimOcean");
    EXPECT_EQ(Maps[0].second, Generic(Root / "Shaders"));
    EXPECT_TRUE(Log.empty());  // a missing pak or command is silent
  } else {
    EXPECT_TRUE(Maps.empty());
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Category, "LogTemp");
    EXPECT_EQ(Log[0].Verbosity, ELogVerbosity::Error);
    // Without a plugin there is no base folder, so the message ends after the colon and space.
    const std::string Expected = L.Plugin ? Generic(Root / "Shaders") : "";
    EXPECT_EQ(Log[0].Text, "BrimOcean: shader folder not found: " + Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OceanModule,
                         ::testing::Values(FPluginLayout{true, true, true, true}, FPluginLayout{false, true, true, true},
                                           FPluginLayout{true, false, true, true}, FPluginLayout{false, false, true, true},
                                           FPluginLayout{true, true, false, true}, FPluginLayout{false, false, false, true},
                                           FPluginLayout{true, true, true, false}),
                         [](const ::testing::TestParamInfo<FPluginLayout>& I) {
                           // These names become part of the test names, where GoogleTest accepts
                           // only letters, digits and underscores. They must also differ from each
                           // other, since SetUp derives the folder name from them.
                           const FPluginLayout& L = I.param;
                           return std::string(L.Pak ? "Pak" : "NoPak") + (L.Command ? "Command" : "NoCommand") +
                                  (L.Shaders ? "Shaders" : "NoShaders") + (L.Plugin ? "Plugin" : "NoPlugin");
                         });

// Finding an object under the name is not enough, as the console keeps variables and commands in
// one namespace. A variable is passed over without a log line, and the shader folder is still
// mapped.
TEST(OceanModuleCommand, AConsoleVariableOfThatNameIsNotExecuted) {
  StandIn_reset();
  const fs::path Root = fs::temp_directory_path() / "brimocean_module_variable";
  fs::remove_all(Root);
  fs::create_directories(Root / "Resources/Startup");
  fs::create_directories(Root / "Shaders");
  std::ofstream(Root / "Resources/Startup/Ocean.ddp") << "pak";
  IConsoleManager::Get().StandIn_add_variable("DDC.MountPak");
  IPluginManager::Get().StandIn_set_plugin("BrimOcean", FString(Generic(Root)));
  // Does not use the fixture's Start, because the module has to stay alive for the three questions
  // after start-up.
  IModuleInterface* M = StandIn_module_factories().at("BrimOcean")();
  M->StartupModule();
  EXPECT_TRUE(M->SupportsDynamicReloading());
  EXPECT_TRUE(M->SupportsAutomaticShutdown());
  EXPECT_FALSE(M->IsGameModule());
  delete M;
  EXPECT_TRUE(IConsoleManager::Get().Calls.empty());
  EXPECT_TRUE(StandIn_log_lines().empty());
  EXPECT_EQ(StandIn_shader_mappings().size(), 1u);
  fs::remove_all(Root);
  StandIn_reset();
}

}  // namespace
