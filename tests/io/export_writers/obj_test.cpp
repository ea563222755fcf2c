// The OBJ and MTL writers: the statement tables (corner forms and bases
// across nodes, unique object names, curve lines, MTL numbers and map
// options), the MTL written first through the output's temporary, refusals,
// tinyobjloader's counts and texture-option parser, assimp's face count,
// and the same bytes serially.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "io/export/entry/entry.h"
#include "io/export/obj/obj.h"
#include "writers_test_support.h"

#if defined(BRIM_HAVE_TINYOBJ)
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
#endif

using namespace brim;
using export_test::Scratch;
using writers_test::Mesh_of;
using writers_test::Node_of;
using writers_test::Scene;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

ObjectsIOSceneMesh Triangle_with_channels() {
  ObjectsIOSceneMesh m = Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  m.uv_u = {0, 1, 0};
  m.uv_v = {0, 0, 1};
  m.normal_x = {0, 0, 0};
  m.normal_y = {0, 0, 0};
  m.normal_z = {1, 1, 1};
  return m;
}

ObjectsIOSceneMaterial Material(const char* name) {
  ObjectsIOSceneMaterial m{};
  m.name = name;
  m.base_color[0] = m.base_color[1] = m.base_color[2] = 0.8f;
  m.roughness = 0.5f;
  m.normal_scale = 1;
  m.opacity = 1;
  m.alpha_cutoff = -1;
  m.emissive_strength = 1;
  return m;
}

void Bind(MaterialParams* p, uint32_t slot, const char* path) {
  p->set_mask |= uint64_t{1} << slot;
  p->texture_mask |= uint64_t{1} << slot;
  MaterialSlot& s = p->slots[slot];
  s.texture_path = const_cast<char*>(path);
  s.texture_scale[0] = s.texture_scale[1] = 1;
  s.texture_strength = 1;
}

}  // namespace

TEST(obj, TriangleWithChannels) {
  Scene sc;
  sc.s.meshes.push_back(Triangle_with_channels());
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
  const std::string path = Scratch("tri.obj").string();
  ASSERT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatObj, nullptr), 1);
  const std::vector<std::string> want = {"# BrimFoundation ObjectsIO", "v 0 0 0", "v 1 0 0", "v 0 1 0",
                                         "vt 0 0", "vt 1 0", "vt 0 1", "vn 0 0 1", "vn 0 0 1", "vn 0 0 1",
                                         "f 1/1/1 2/2/2 3/3/3"};
  EXPECT_EQ(Lines(export_test::Read_file(path)), want);
  EXPECT_FALSE(std::filesystem::exists(Scratch("tri.mtl")));
}

TEST(obj, BasesNamesCurvesAndTransforms) {
  // Node "part": a quad of 4 vertices without channels, moved by (1, 0, 0);
  // node "part": the triangle with uvs and normals, turned a quarter about
  // z (normals turn with it); node "": the quad again with a material that
  // another, unused one shares a name with; then a closed curve.
  Scene sc;
  sc.s.meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}, {0, 1}}));
  sc.s.meshes.push_back(Triangle_with_channels());
  sc.s.meshes[1].normal_x = {1, 1, 1};
  sc.s.meshes[1].normal_z = {0, 0, 0};
  sc.s.nodes.push_back(Node_of(0, 1, 0, 0));
  sc.s.nodes.back().name = "part";
  sc.s.nodes.push_back(Node_of(1));
  sc.s.nodes.back().name = "part";
  float* t = sc.s.nodes.back().transform;
  t[0] = 0, t[1] = 1, t[4] = -1, t[5] = 0;
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
  sc.s.nodes.back().name = "";
  sc.s.nodes.back().material = 1;
  sc.s.materials.push_back(Material("paint"));
  sc.s.materials.push_back(Material("paint"));
  sc.s.curves.x = {5, 6, 7};
  sc.s.curves.y = {0, 0, 1};
  sc.s.curves.z = {0, 0, 0};
  sc.s.curves.offsets = {0, 3};
  sc.s.curves.closed = {1};
  const std::string path = Scratch("nodes.obj").string();
  ASSERT_EQ(ObjectsIO_write_obj(&sc.s, path.c_str(), kModelFormatObj, nullptr), 1);
  const std::vector<std::string> lines = Lines(export_test::Read_file(path));
  const std::vector<std::string> want = {
      "# BrimFoundation ObjectsIO", "mtllib nodes.mtl", "o part", "v 1 0 0", "v 2 0 0", "v 2 1 0", "v 1 1 0",
      "f 1 2 3 4", "o part_1", "v 0 0 0", "v 0 1 0", "v -1 0 0", "vt 0 0", "vt 1 0", "vt 0 1", "vn 0 1 0",
      "vn 0 1 0", "vn 0 1 0", "f 5/1/1 6/2/2 7/3/3", "o mesh", "v 0 0 0", "v 1 0 0", "v 1 1 0", "v 0 1 0",
      "usemtl paint_1", "f 8 9 10 11", "o curves", "v 5 0 0", "v 6 0 0", "v 7 1 0", "l 12 13 14 12"};
  EXPECT_EQ(lines, want);
  // Only the used material is in the library, under its unique name.
  const std::vector<std::string> mtl = Lines(export_test::Read_file(Scratch("nodes.mtl").string()));
  EXPECT_EQ(Starting(mtl, "newmtl"), std::vector<std::string>{"newmtl paint_1"});
}

TEST(obj, CurveAfterEightVertices) {
  Scene sc;
  sc.s.meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
                                {{0, 1, 2, 3}}));
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
  sc.s.curves.x = {0, 1, 2};
  sc.s.curves.y = {0, 0, 0};
  sc.s.curves.z = {0, 0, 0};
  sc.s.curves.offsets = {0, 3};
  sc.s.curves.closed = {1};
  const std::string path = Scratch("c.obj").string();
  ASSERT_EQ(ObjectsIO_write_obj(&sc.s, path.c_str(), 1, nullptr), 1);
  EXPECT_EQ(Starting(Lines(export_test::Read_file(path)), "l "), std::vector<std::string>{"l 9 10 11 9"});
}

TEST(obj, MtlNumbersAndMaps) {
  Scene sc;
  sc.s.meshes.push_back(Triangle_with_channels());
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
  sc.s.nodes.back().material = 0;
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
  sc.s.nodes.back().material = 1;
  ObjectsIOSceneMaterial plain = Material("plain");
  plain.metallic = 0.25f;
  plain.opacity = 1.5f;
  sc.s.materials.push_back(plain);
  // The second: a base texture scaled by 2, a roughness texture on the
  // green channel at half strength, a normal map of scale 0.5, a rotated
  // emission texture, displacement and a few lobes.
  // Textures in a folder beside the files, named by absolute paths.
  const std::filesystem::path dir = Scratch("m.obj").parent_path();
  const std::string base = (dir / "tex" / "base.png").string(), rough = (dir / "tex" / "rough.png").string(),
                    glow = (dir / "tex" / "glow.png").string(), disp = (dir / "tex" / "disp.png").string(),
                    normal = (dir / "tex" / "normal.png").string();
  MaterialParams p{};
  Bind(&p, 1, base.c_str());
  p.slots[1].texture_scale[0] = p.slots[1].texture_scale[1] = 2;
  Bind(&p, 6, rough.c_str());
  p.slots[6].channel = 1;
  p.slots[6].texture_strength = 0.5f;
  p.slots[6].value[0] = 0.7f;
  Bind(&p, 31, glow.c_str());
  p.slots[31].texture_scale[0] = 2;
  p.slots[31].texture_rotation = 10;
  Bind(&p, 40, disp.c_str());
  p.slots[40].value[0] = 2, p.slots[40].value[1] = 0.5f;
  p.set_mask |= (uint64_t{1} << 8) | (uint64_t{1} << 21) | (uint64_t{1} << 9) | (uint64_t{1} << 10);
  p.slots[8].value[0] = 1.45f;
  p.slots[21].value[0] = 0.5f;
  p.slots[9].value[0] = 0.5f;
  p.slots[10].value[0] = 1, p.slots[10].value[1] = 0.5f, p.slots[10].value[2] = 0.25f;
  ObjectsIOSceneMaterial mapped = Material("mapped");
  mapped.base_color_texture = base;
  mapped.roughness_texture = rough;
  mapped.normal_texture = normal;
  mapped.normal_scale = 0.5f;
  mapped.emissive_texture = glow;
  mapped.params = &p;
  sc.s.materials.push_back(mapped);
  const std::string path = (dir / "m.obj").string();
  ASSERT_EQ(ObjectsIO_write_obj(&sc.s, path.c_str(), 1, nullptr), 1);
  const std::string mtl_text = export_test::Read_file((dir / "m.mtl").string());
  const std::vector<std::string> mtl = Lines(mtl_text);
  const std::string sep(1, std::filesystem::path::preferred_separator);
  const std::vector<std::string> want = {
      "# BrimFoundation ObjectsIO", "", "newmtl plain", "Kd 0.8 0.8 0.8", "Ks 0.5 0.5 0.5", "Ke 0 0 0",
      "Ns 25", "Pr 0.5", "Pm 0.25", "d 1", "illum 2", "", "newmtl mapped", "Kd 0.8 0.8 0.8", "Ks 0.5 0.5 0.5",
      "Ke 0 0 0", "Ns 25", "Pr 0.7", "Pm 0", "d 1", "illum 2", "Ni 1.45", "Tf 0.5 0.25 0.125", "Pc 0.5", "Pcr 0",
      "map_Kd -o 0 -1 0 -s 2 2 1 tex" + sep + "base.png", "map_Bump -bm 0.5 tex" + sep + "normal.png",
      "map_Pr -imfchan g -mm 0 0.5 tex" + sep + "rough.png", "map_Ke tex" + sep + "glow.png",
      "disp -mm -1 2 tex" + sep + "disp.png"};
  EXPECT_EQ(mtl, want);
#if defined(BRIM_HAVE_TINYOBJ)
  // tinyobjloader's own option parser reads our map statements back.
  const std::vector<std::string> maps = Starting(mtl, "map_");
  auto option = [&](const std::string& line) {
    // Every field set, as the parser writes only the options it meets; the
    // brightness is one the "-mm 0 ..." option must overwrite.
    tinyobj::texture_option_t o{};
    o.brightness = -7.0f;
    std::string name;
    EXPECT_TRUE(tinyobj::ParseTextureNameAndOption(&name, &o, line.substr(line.find(' ') + 1).c_str())) << line;
    return std::make_pair(name, o);
  };
  auto [kd_name, kd] = option(maps[0]);
  EXPECT_EQ(kd_name, "tex" + sep + "base.png");
  EXPECT_EQ(kd.origin_offset[0], 0.0f);
  EXPECT_EQ(kd.origin_offset[1], -1.0f);
  EXPECT_EQ(kd.scale[0], 2.0f);
  EXPECT_EQ(kd.scale[1], 2.0f);
  auto [bump_name, bump] = option(maps[1]);
  EXPECT_EQ(bump.bump_multiplier, 0.5f);
  auto [pr_name, pr] = option(maps[2]);
  EXPECT_EQ(pr_name, "tex" + sep + "rough.png");
  EXPECT_EQ(pr.imfchan, 'g');
  EXPECT_EQ(pr.brightness, 0.0f);
  EXPECT_EQ(pr.contrast, 0.5f);
  // And the whole pair through its reader: counts and the material list.
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;
  tinyobj::ObjReader reader;
  ASSERT_TRUE(reader.ParseFromFile(path, config)) << reader.Error();
  EXPECT_EQ(reader.GetAttrib().vertices.size(), 18u);
  EXPECT_EQ(reader.GetAttrib().texcoords.size(), 12u);
  EXPECT_EQ(reader.GetAttrib().normals.size(), 18u);
  ASSERT_EQ(reader.GetMaterials().size(), 2u);
  EXPECT_EQ(reader.GetMaterials()[1].name, "mapped");
  EXPECT_FLOAT_EQ(reader.GetMaterials()[1].ior, 1.45f);
#endif
}

TEST(obj, MtlFirstAndRefusals) {
  Scene sc;
  sc.s.lights.resize(1);
  const std::string path = Scratch("l.obj").string();
  EXPECT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatObj, nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_obj: OBJ cannot store lights");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The MTL cannot be written (a folder stands in its place): no OBJ.
  sc.s.meshes.push_back(Triangle_with_channels());
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.back().material = 0;
  sc.s.materials.push_back(Material("m"));
  const std::filesystem::path dir = Scratch("x").parent_path();
  std::filesystem::create_directories(dir / "blocked.mtl");
  const std::string blocked = (dir / "blocked.obj").string();
  EXPECT_EQ(ObjectsIO_write_obj(&sc.s, blocked.c_str(), 1, nullptr), 0);
  // The MTL path joins the OBJ's directory and stem with '/' on every system.
  EXPECT_EQ(std::string(ObjectsIO_last_error()), "ObjectsIO_write_obj: cannot write " + dir.string() + "/blocked.mtl");
  EXPECT_FALSE(std::filesystem::exists(blocked));
  // An OBJ save that fails leaves the old MTL as it was: the pair is one
  // save.
  export_test::Write_file((dir / "kept.mtl").string(), "old");
  std::filesystem::create_directories(dir / "kept.obj");
  EXPECT_EQ(ObjectsIO_write_obj(&sc.s, (dir / "kept.obj").string().c_str(), 1, nullptr), 0);
  EXPECT_EQ(export_test::Read_file((dir / "kept.mtl").string()), "old");
}

TEST(obj, LargeMeshSameBytesSeriallyWorkerCount) {
  // 150,000 vertices and 100,000 faces: several jobs of every kind.
  Scene sc;
  ObjectsIOSceneMesh m;
  ObjectsIO_scene_mesh_init(&m);
  const uint32_t n = 150000;
  for (uint32_t i = 0; i < n; ++i) {
    m.position_x.push_back(static_cast<float>(i) * 0.001f);
    m.position_y.push_back(1.0f / static_cast<float>(i + 1));
    m.position_z.push_back(-static_cast<float>(i % 7));
    m.uv_u.push_back(static_cast<float>(i % 100) / 99.0f);
    m.uv_v.push_back(0.5f);
    m.normal_x.push_back(0), m.normal_y.push_back(1), m.normal_z.push_back(0);
    m.color_r.push_back(0.1f), m.color_g.push_back(0.2f), m.color_b.push_back(0.3f);
  }
  m.face_offsets.push_back(0);
  for (uint32_t f = 0; f < 100000; ++f) {
    for (uint32_t c = 0; c < 3 + f % 2; ++c) m.indices.push_back((f + c) % n);
    m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
  }
  sc.s.meshes.push_back(std::move(m));
  sc.s.nodes.push_back(Node_of(0, 1, 2, 3));
  const std::string pool = Scratch("pool.obj").string(), serial = Scratch("serial.obj").string();
  ASSERT_EQ(ObjectsIO_write_obj(&sc.s, pool.c_str(), 1, nullptr), 1);
  {
    export_test::Serial one;
    ASSERT_EQ(ObjectsIO_write_obj(&sc.s, serial.c_str(), 1, nullptr), 1);
  }
  const std::string bytes = export_test::Read_file(pool);
  EXPECT_EQ(bytes, export_test::Read_file(serial));
  const std::vector<std::string> lines = Lines(bytes);
  EXPECT_EQ(Starting(lines, "f ").size(), 100000u);
  EXPECT_EQ(Starting(lines, "vt ").size(), n);
#if defined(BRIM_ASSIMP_PROGRAM)
  const std::string out = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info " + pool + " -r 2>/dev/null");
  const size_t at = out.find("Faces:");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::stoul(out.substr(at + 6)), 100000u);
#endif
}
