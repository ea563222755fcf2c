// Scenes and outside readers shared by the FBX and USD scene writer tests.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../export_writers/writers_test_support.h"
#include "geometry/io_error/io_error.h"

namespace fbx_usd_test {

using export_test::Read_file;
using export_test::Run;
using export_test::Scratch;
using export_test::Serial;
using writers_test::Identity;
using writers_test::Mesh_of;
using writers_test::Node_of;
using writers_test::Scene;

// Builds small in-memory scenes and a texture file for the writer tests. Mixed_scene joins
// Full_mesh, Material_of and Light_of through list indices, so it expects a scene that starts
// empty. Callers then adjust fields or append more items before writing. Colours and coordinates
// are short binary fractions, which lets a test compare them exactly after a round trip.
inline brim::ObjectsIOSceneMaterial Material_of(const std::string& name) {
  brim::ObjectsIOSceneMaterial m{};
  m.name = name;
  m.base_color[0] = 0.5f, m.base_color[1] = 0.25f, m.base_color[2] = 1.0f;
  m.metallic = 0.0f;
  m.roughness = 0.5f;
  m.normal_scale = 1.0f;
  m.opacity = 1.0f;
  m.alpha_cutoff = -1.0f;
  m.emissive_strength = 1.0f;
  m.params = nullptr;
  return m;
}

// Identity leaves the light at the origin. Cone angles are not set here, so a caller that wants a
// spot light fills them in.
inline brim::ObjectsIOSceneLight Light_of(const std::string& name, int32_t kind) {
  brim::ObjectsIOSceneLight l{};
  l.name = name;
  l.kind = kind;
  l.enabled = 1;
  l.casts_shadows = 1;
  l.color[0] = l.color[1] = l.color[2] = 1.0f;
  l.intensity = 2.0f;
  l.width = l.height = 1.0f;
  Identity(l.transform);
  return l;
}

// A quad and a triangle with normals, UVs and colours.
inline brim::ObjectsIOSceneMesh Full_mesh() {
  // Five points and seven corners: points 1 and 2 are shared by both faces, so per-point and
  // per-corner data differ in length.
  brim::ObjectsIOSceneMesh m = Mesh_of({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0}, {{0, 1, 2, 3}, {1, 4, 2}});
  m.name = "part";
  for (size_t i = 0; i < m.position_x.size(); ++i) {
    m.normal_x.push_back(0), m.normal_y.push_back(0), m.normal_z.push_back(1);
    // U is half of x and V is y, so point 4 at (2, 0, 0) gets UV (1, 0).
    m.uv_u.push_back(m.position_x[i] * 0.5f), m.uv_v.push_back(m.position_y[i]);
    m.color_r.push_back(1), m.color_g.push_back(0.5f), m.color_b.push_back(0.25f);
  }
  brim::ObjectsIO_scene_mesh_update_bounds(&m);
  return m;
}

// Mesh + material + texture + light + curves: the scene the outside
// readers count.
inline void Mixed_scene(brim::ObjectsIOScene* s, const std::string& texture) {
  s->meshes.push_back(Full_mesh());
  s->nodes.push_back(Node_of(0, 1, 2, 3));
  s->nodes.back().name = "body";
  // Index into materials; the material pushed below becomes entry 0.
  s->nodes.back().material = 0;
  brim::ObjectsIOSceneMaterial m = Material_of("paint");
  m.base_color_texture = texture;
  s->materials.push_back(m);
  brim::ObjectsIOSceneLight l = Light_of("lamp", 0);
  // Entries 12 to 14 hold the translation, so this raises the lamp to y = 4.
  l.transform[13] = 4;
  l.outer_cone_angle = 30, l.inner_cone_angle = 15;
  s->lights.push_back(l);
  s->curves.x = {0, 1, 2, 3, 4};
  s->curves.y = {0, 0, 0, 1, 1};
  s->curves.z = {0, 0, 0, 0, 0};
  // Offsets have one entry more than there are curves: points 0 to 2 form the open curve, points 3
  // and 4 the closed one.
  s->curves.offsets = {0, 3, 5};
  s->curves.closed = {0, 1};
}

// A small PNG (1 x 1, grey) written where the test wants a texture.
inline void Write_png(const std::string& path) {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
      0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x77, 0xCD, 0x72,
      0xB6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end.
  export_test::Write_file(path, std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng)));
}

}  // namespace fbx_usd_test
