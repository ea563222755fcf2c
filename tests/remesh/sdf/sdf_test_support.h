// Shared pieces of the SDF remesher's tests: owned records, shapes read
// into meshes, and the numpy oracle of exact winding numbers and distances.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "remesh/sdf/sdf.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

#if BRIM_TEST_PYTHON_ORACLES
#include <unistd.h>
#endif

namespace brim::test {

struct Accel {
  SdfAccel a;
  Accel() {
    std::memset(static_cast<void*>(&a), 0, sizeof(a));
    Bvh_init(&a.bvh);
    VectorArray_init(&a.points);
  }
  ~Accel() { SdfAccel_free(&a); }
  SdfAccel* get() { return &a; }
};

struct Field {
  SdfField f;
  Field() { SdfField_init(&f); }
  ~Field() { SdfField_free(&f); }
  SdfField* get() { return &f; }
};

// A record for results that the remesher initialises itself: it starts
// zeroed (Geometry_init would allocate) and is freed on scope exit.
struct Output {
  Geometry g;
  Output() { std::memset(static_cast<void*>(&g), 0, sizeof(g)); }
  ~Output() { Geometry_free(&g); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  Geometry* operator->() { return &g; }
  Geometry* get() { return &g; }
};

inline TriMesh Reversed(TriMesh m) {
  for (size_t t = 0; t + 2 < m.corners.size(); t += 3) std::swap(m.corners[t + 1], m.corners[t + 2]);
  return m;
}

struct OracleAnswer {
  double winding;
  double distance;
};

#if BRIM_TEST_PYTHON_ORACLES
// Float64 winding numbers and distances of the queries against the mesh's
// triangles; empty when the interpreter fails.
inline std::vector<OracleAnswer> Surface_oracle(const TriMesh& m, const std::vector<Vec3>& queries) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("brim_sdf_oracle_" + std::to_string(getpid()));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const uint32_t head[3] = {static_cast<uint32_t>(m.points.size()), m.triangles(),
                            static_cast<uint32_t>(queries.size())};
  std::fwrite(head, 4, 3, f);
  std::fwrite(m.points.data(), sizeof(Vec3), m.points.size(), f);
  std::fwrite(m.corners.data(), 4, m.corners.size(), f);
  std::fwrite(queries.data(), sizeof(Vec3), queries.size(), f);
  std::fclose(f);
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR + "/tests/remesh/sdf/oracle/surface.py " +
                          path.string();
  const int status = std::system(cmd.c_str());
  std::vector<OracleAnswer> out;
  const std::string result = path.string() + ".out";
  if (status == 0) {
    if (FILE* r = std::fopen(result.c_str(), "rb")) {
      out.resize(queries.size());
      if (std::fread(out.data(), sizeof(OracleAnswer), out.size(), r) != out.size()) out.clear();
      std::fclose(r);
    }
  }
  std::remove(path.c_str());
  std::remove(result.c_str());
  return out;
}
#endif

}  // namespace brim::test
