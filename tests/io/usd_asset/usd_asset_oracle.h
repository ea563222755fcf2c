// Runs tests/io/usd_asset/usd_asset_oracle.py (numpy, scipy) on a file of
// number rows and hands back its output lines.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "io/usd_asset/usd_asset_fixture.h"

namespace brim {

// Writes each inner vector as one text line into a fresh scratch folder, runs the script through a
// shell pipe with the mode and the file's path, and returns what it prints, split into lines
// without their newlines. Without BRIM_TEST_PYTHON_ORACLES, or when the pipe cannot open, the
// result is empty, so callers check its size before indexing.
inline std::vector<std::string> UsdAssetOracle(const std::string& mode, const std::vector<std::vector<double>>& rows) {
  std::vector<std::string> lines;
#if defined(BRIM_TEST_PYTHON_ORACLES)
  UsdAssetFolder folder("oracle_" + mode);
  std::string text;
  char number[64];
  for (const auto& r : rows) {
    for (double v : r) {
      // Seventeen significant digits let a finite double be read back exactly.
      std::snprintf(number, sizeof number, "%.17g ", v);
      text += number;
    }
    text += "\n";
  }
  const std::string input = folder.put("rows.txt", text);
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_USD_ASSET_ORACLE + " " + mode + " " + input;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return lines;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  pclose(pipe);
#else
  (void)mode;
  (void)rows;
#endif
  return lines;
}

}  // namespace brim
