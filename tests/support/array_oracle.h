// An outside script over raw arrays: the input is written to a scratch file,
// the script runs as `<python> <script> <mode> <in> <out>`, and the doubles
// it wrote are read back. Only on builds that can start the host's Python.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace brim::test {

// The doubles the script wrote; empty when it could not run or failed.
inline std::vector<double> RunArrayOracle(const std::string& python, const std::string& script, const std::string& mode,
                                          const std::string& src, const std::string& dst, const void* data,
                                          size_t bytes) {
  {
    std::ofstream f(src, std::ios::binary);
    f.write(static_cast<const char*>(data), std::streamsize(bytes));
  }
  const std::string cmd = python + " " + script + " " + mode + " " + src + " " + dst;
  std::vector<double> out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(dst, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(f.tellg());
    out.resize(size / sizeof(double));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(double)));
  }
  std::remove(src.c_str());
  std::remove(dst.c_str());
  return out;
}

}  // namespace brim::test
