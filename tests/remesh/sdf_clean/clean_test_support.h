// Shared pieces of the SDF remesher's second-stage tests: the brute-force
// oracles run through the interpreter, a perturbed closed blob, and byte
// images of meshes.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "remesh/sdf/sdf_internal.h"
#include "remesh/sdf/sdf_test_support.h"

namespace brim::test {

struct RayQuery {
  uint32_t axis;
  double u, v;
};
struct RayCrossings {
  std::vector<SdfCrossing> crossings;  // sorted by position, then sign
};

// A closed sphere of about 500 triangles with its radius rippled, so that
// no ray meets it in a symmetric spot.
inline TriMesh Blob() {
  TriMesh m = TriMesh_uv_sphere(13, 21, 1.0);
  for (Vec3& p : m.points) {
    const float r = 1.0f + 0.15f * std::sin(3.0f * p.x + 1.0f) * std::cos(2.0f * p.y - 0.5f) + 0.1f * p.z * p.z;
    p = Vec3{p.x * r, p.y * r, p.z * r};
  }
  return m;
}

// All bytes of a mesh's points and faces.
inline std::string Bytes(const Geometry* g) {
  std::string s;
  auto add = [&](const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
  const uint64_t n = g->positions.count;
  add(g->positions.x.data, 4 * n), add(g->positions.y.data, 4 * n), add(g->positions.z.data, 4 * n);
  add(g->face_offsets.data, 4 * g->face_offsets.count);
  add(g->corner_points.data, 4 * g->corner_points.count);
  return s;
}

#if BRIM_TEST_PYTHON_ORACLES
inline std::filesystem::path Scratch_path(const char* tag) {
  return std::filesystem::temp_directory_path() / (std::string("brim_sdf_clean_") + tag + "_" + std::to_string(getpid()));
}

// Runs tests/remesh/sdf_clean/oracle/<script> on the input file and returns
// its output bytes (empty on failure); both files are removed.
inline std::string Run_oracle(const char* script, const std::filesystem::path& in) {
  const std::string cmd =
      std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR + "/tests/remesh/sdf_clean/oracle/" + script + " " + in.string();
  const int status = std::system(cmd.c_str());
  std::string out;
  const std::string result = in.string() + ".out";
  if (status == 0)
    if (FILE* r = std::fopen(result.c_str(), "rb")) {
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, r)) > 0) out.append(buf, n);
      std::fclose(r);
    }
  std::remove(in.c_str());
  std::remove(result.c_str());
  return out;
}

// Every ray against every triangle; empty when the interpreter fails.
inline std::vector<RayCrossings> Ray_oracle(const TriMesh& m, const std::vector<RayQuery>& rays) {
  const auto path = Scratch_path("rays");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const uint32_t head[3] = {static_cast<uint32_t>(m.points.size()), m.triangles(), static_cast<uint32_t>(rays.size())};
  std::fwrite(head, 4, 3, f);
  std::fwrite(m.points.data(), sizeof(Vec3), m.points.size(), f);
  std::fwrite(m.corners.data(), 4, m.corners.size(), f);
  for (const RayQuery& r : rays) {
    std::fwrite(&r.axis, 4, 1, f);
    std::fwrite(&r.u, 8, 1, f);
    std::fwrite(&r.v, 8, 1, f);
  }
  std::fclose(f);
  const std::string out = Run_oracle("rays.py", path);
  std::vector<RayCrossings> result;
  size_t at = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    uint32_t n = 0;
    if (at + 4 > out.size()) return {};
    std::memcpy(&n, out.data() + at, 4);
    at += 4;
    RayCrossings r;
    r.crossings.resize(n);
    if (at + 8 * n > out.size()) return {};
    if (n) std::memcpy(r.crossings.data(), out.data() + at, 8 * n);
    at += 8 * n;
    result.push_back(std::move(r));
  }
  return result;
}

// Shell number of every face by a union-find over shared edges.
inline std::vector<uint32_t> Shell_oracle(const FaceList& faces) {
  const auto path = Scratch_path("shells");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const uint32_t n = static_cast<uint32_t>(faces.size());
  std::fwrite(&n, 4, 1, f);
  for (const auto& face : faces) {
    const uint32_t k = static_cast<uint32_t>(face.size());
    std::fwrite(&k, 4, 1, f);
    std::fwrite(face.data(), 4, k, f);
  }
  std::fclose(f);
  const std::string out = Run_oracle("shells.py", path);
  if (out.size() != 4 * faces.size()) return {};
  std::vector<uint32_t> r(faces.size());
  std::memcpy(r.data(), out.data(), out.size());
  return r;
}
#endif

}  // namespace brim::test
