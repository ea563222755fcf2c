// The 28 OpenPBR input defaults against the MaterialX surface's own node
// definition, read by Python's xml.etree (openpbr_nodedef.py).
#include <filesystem>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "blend/shader_surface/shader_surface.h"

namespace brim_blend {
namespace {

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Runs the Python script on the MaterialX definition, parses its output into a map from input name
// to type and values, and compares each row of the built-in default table with it. The test exists
// only in builds with the Python oracles enabled and is skipped when the definition file is
// absent. The comparison goes from the table to the definition, so an input found only in the
// definition is not reported.
TEST(BlendOpenPbrDefaults, AgreeWithTheNodeDefinition) {
  const std::string def = std::string(BRIM_TESTDATA_DIR) + "/materialx/libraries/bxdf/open_pbr_surface.mtlx";
  if (!std::filesystem::exists(def)) GTEST_SKIP() << "MaterialX test data not found at " << def;
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_OPENPBR_NODEDEF_SCRIPT + " " + BRIM_TESTDATA_DIR +
                          "/materialx/libraries/bxdf/open_pbr_surface.mtlx";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Closed only after reading to the end of the pipe, so the script can finish writing. A nonzero
  // exit status fails the test before partial output is parsed.
  ASSERT_EQ(pclose(p), 0);
  std::map<std::string, std::pair<std::string, std::vector<float>>> defs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name, type;
    // Each line holds a name, a type and then the numbers; reading stops at the first token that
    // is not a number.
    f >> name >> type;
    std::vector<float> v;
    float x;
    while (f >> x) v.push_back(x);
    defs[name] = {type, v};
  }
  ASSERT_FALSE(defs.empty());
  for (const OpenPbrInputRow& row : OpenPbrInputDefaults) {
    // Checked before the lookup below, since operator[] would insert an empty entry for a missing
    // name.
    ASSERT_EQ(defs.count(row.name), 1u) << row.name;
    const auto& [type, values] = defs[row.name];
    EXPECT_EQ(type, row.channels == 1 ? "float" : "color3") << row.name;
    ASSERT_EQ(values.size(), static_cast<size_t>(row.channels)) << row.name;
    for (int32_t i = 0; i < row.channels; ++i) EXPECT_FLOAT_EQ(values[i], row.value[i]) << row.name;
  }
}
#endif

}  // namespace
}  // namespace brim_blend
