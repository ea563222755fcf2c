// The profile switch of the tile pipeline: read once per process. ctest
// runs this test once as discovered (switch unset) and once as
// mtlx_bake.pipeline_profile with BRIM_MTLX_PROFILE=1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bake/bake_entry_test_util.h"

namespace brim_test {
namespace {

void Set_switch(bool on) {
#if defined(_WIN32)
  _putenv_s("BRIM_MTLX_PROFILE", on ? "1" : "");
#else
  if (on) setenv("BRIM_MTLX_PROFILE", "1", 1);
  else unsetenv("BRIM_MTLX_PROFILE");
#endif
}

TEST(MtlxBakeProfile, SwitchIsReadOnce) {
  const bool on = std::getenv("BRIM_MTLX_PROFILE") != nullptr;
  BakeDir dir;
  const std::string doc = Mtlx_doc("  <texcoord name=\"tc\" type=\"vector2\"/>\n"
                                   "  <extract name=\"u\" type=\"float\">\n"
                                   "    <input name=\"in\" type=\"vector2\" nodename=\"tc\"/>\n"
                                   "    <input name=\"index\" type=\"integer\" value=\"0\"/>\n  </extract>\n",
                                   "    <input name=\"diffuse_roughness\" type=\"float\" nodename=\"u\"/>\n");
  BakeMaterial m(dir, "m.mtlx", doc);
  brim::MtlxBakeOptions o = Plan_options(dir);
  o.bake = 1;
  o.force = 1;
  o.default_size = 8;
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    BakeRun run(m.material, &o);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(run.ok, 1) << run.error;
    for (const char* phase : {"[mtlx] tile 0 decode ", "[mtlx] tile 0 eval ", "[mtlx] tile 0 encode "}) {
      EXPECT_EQ(err.find(phase) != std::string::npos, on) << "round " << round << ": " << err;
    }
    if (on) EXPECT_NE(err.find("(8x8, "), std::string::npos) << err;
    // Turning the switch over changes nothing: it was read by the first bake.
    Set_switch(!on);
  }
  Set_switch(on);
}

}  // namespace
}  // namespace brim_test
