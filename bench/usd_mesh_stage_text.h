// The generated usda stage the USD benchmarks read: `meshes` triangle
// meshes of 12 faces over 24 points under /World, the points drawn
// uniformly from [-100, 100] with the given seed. `extra(s, draw)` appends
// a mesh's further properties (draw gives the next such number) before the
// mesh's closing brace.
#pragma once

#include <cstdio>
#include <random>
#include <string>

namespace usd_bench {

inline void append_number(std::string* out, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.7g", v);
  out->append(buf, size_t(n));
}

template <class Extra>
std::string mesh_stage_text(int meshes, unsigned seed, Extra extra) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-100.0, 100.0);
  auto draw = [&] { return u(rng); };
  std::string s = "#usda 1.0\n(\n    defaultPrim = \"World\"\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n\n";
  s += "def Xform \"World\"\n{\n";
  for (int m = 0; m < meshes; ++m) {
    s += "    def Mesh \"mesh_" + std::to_string(m) + "\"\n    {\n        int[] faceVertexCounts = [";
    for (int f = 0; f < 12; ++f) s += f ? ", 3" : "3";
    s += "]\n        int[] faceVertexIndices = [";
    for (int i = 0; i < 36; ++i) {
      if (i) s += ", ";
      s += std::to_string((i * 7 + m) % 24);
    }
    s += "]\n        point3f[] points = [";
    for (int p = 0; p < 24; ++p) {
      s += p ? ", (" : "(";
      for (int c = 0; c < 3; ++c) {
        if (c) s += ", ";
        append_number(&s, draw());
      }
      s += ")";
    }
    s += "]\n";
    extra(s, draw);
    s += "    }\n";
  }
  s += "}\n";
  return s;
}

}  // namespace usd_bench
