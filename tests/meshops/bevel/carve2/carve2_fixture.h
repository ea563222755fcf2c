// Shared helpers of the carve2 suites: a state with its weld map freed on
// scope exit, meshes built from point and face lists, and option records.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_import.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "runtime/heap/heap.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

struct Carve2Scope {
  Carve2State s{};
  std::vector<uint32_t> weld;
  BevelOptions options{};
  Carve2Scope() {
    options.width = 0.1f;
    options.segments = 2;
    options.profile = 0.5f;
    options.crease_angle = 30.0f;
    s.options = &options;
  }
  ~Carve2Scope() { Carve2State_free(&s); }
  int32_t import(const Geometry* g) {
    weld.assign(VectorArray_length(&g->positions) + 1, kCarve2None);
    return Carve2_import(&s, g, weld.data());
  }
  int32_t import_and_hard_edges(const Geometry* g) {
    return import(g) && Carve2_collect_hard_edges(&s, g, weld.data());
  }
  int32_t import_and_clean(const Geometry* g) {
    weld.assign(VectorArray_length(&g->positions) + 1, kCarve2None);
    return Carve2_import_and_clean(&s, g, weld.data());
  }
  // Live faces of the working mesh as vertex lists, in index order.
  FaceList faces(uint8_t state = kCarve2Kept) const {
    FaceList out;
    for (uint32_t f = 0; f < s.mesh.face_count; ++f) {
      if (s.mesh.face_states[f] != state) continue;
      out.emplace_back(s.mesh.corner_vertices + s.mesh.face_offsets[f], s.mesh.corner_vertices + s.mesh.face_offsets[f + 1]);
    }
    return out;
  }
};

// Sets an environment switch for one scope, restoring what was there.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

inline void Carve2Fixture_add_vertices(Carve2Mesh* m, const std::vector<Vec3>& p) {
  for (const Vec3& q : p) ASSERT_NE(Carve2Mesh_add_vertex(m, q.x, q.y, q.z), kCarve2None);
}
inline uint32_t Carve2Fixture_add_face(Carve2Mesh* m, std::vector<uint32_t> v, uint8_t state = kCarve2Kept) {
  return Carve2Mesh_add_face(m, v.data(), static_cast<uint32_t>(v.size()), 0, nullptr, kCarve2None, state);
}

}  // namespace brim::test
