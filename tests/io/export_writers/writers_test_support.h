// Export scenes built in code for the scene writers' tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "../export/export_test_support.h"
#include "io/export/scene/scene.h"

namespace writers_test {

// A mesh from x, y, z triples and faces as vertex lists.
inline brim::ObjectsIOSceneMesh Mesh_of(const std::vector<float>& xyz, const std::vector<std::vector<uint32_t>>& faces) {
  brim::ObjectsIOSceneMesh m;
  brim::ObjectsIO_scene_mesh_init(&m);
  for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
    m.position_x.push_back(xyz[i]);
    m.position_y.push_back(xyz[i + 1]);
    m.position_z.push_back(xyz[i + 2]);
  }
  m.face_offsets.push_back(0);
  for (const auto& f : faces) {
    m.indices.insert(m.indices.end(), f.begin(), f.end());
    m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
  }
  return m;
}

inline void Identity(float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A node on mesh `mesh`, its transform the identity moved by t, baked or not.
inline brim::ObjectsIOSceneNode Node_of(uint32_t mesh, float tx = 0, float ty = 0, float tz = 0, bool baked = false) {
  brim::ObjectsIOSceneNode n;
  n.name = "node";
  n.mesh = mesh;
  n.motion_binding = -1;
  n.material = -1;
  Identity(n.transform);
  n.transform[12] = tx, n.transform[13] = ty, n.transform[14] = tz;
  n.transform_baked = baked ? 1 : 0;
  return n;
}

// Owns a scene and frees it.
struct Scene {
  brim::ObjectsIOScene s;
  Scene() { brim::ObjectsIO_scene_init(&s); }
  ~Scene() { brim::ObjectsIO_scene_free(&s); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
};

}  // namespace writers_test
