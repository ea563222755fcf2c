// The glTF and GLB writer: the triangle's byte layout through
// nlohmann-json, index widths at 65,535 and 65,536 vertices, read-back by
// tinygltf with bit-equal data, the mended cases (meshes without triangles,
// empty curves, non-unit normals, uris with spaces and '%'), curves and
// lights, GLB chunks and the 4 GiB limit, buffer file names, and the same
// bytes serially.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "io/export/entry/entry.h"
#include "io/export/gltf/gltf.h"
#include "io/import/import.h"
#include "tinygltf_loader.h"
#include "writers_test_support.h"

using namespace brim;
using export_test::Scratch;
using json = nlohmann::json;
using writers_test::Mesh_of;
using writers_test::Node_of;
using writers_test::Scene;

namespace {

// Three vertices with positions and unit normals but no uvs or colours, so the writer has exactly
// three arrays to store: positions, normals and indices.
ObjectsIOSceneMesh Triangle() {
  ObjectsIOSceneMesh m = Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  m.normal_x = {0, 0, 0};
  m.normal_y = {0, 0, 0};
  m.normal_z = {1, 1, 1};
  ObjectsIO_scene_mesh_update_bounds(&m);
  return m;
}

// A grid of w x h vertices as quads, with normals, uvs and colours.
ObjectsIOSceneMesh Grid(uint32_t w, uint32_t h) {
  ObjectsIOSceneMesh m;
  ObjectsIO_scene_mesh_init(&m);
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      m.position_x.push_back(static_cast<float>(i) * 0.1f);
      m.position_y.push_back(std::sin(static_cast<float>(i + j)));
      m.position_z.push_back(static_cast<float>(j) * 0.1f);
      // The length is 1 (0.36 + 0.64), within the writer's tolerance, so the normals are stored as
      // given and can be compared bit for bit after reading.
      m.normal_x.push_back(0.6f), m.normal_y.push_back(0.8f), m.normal_z.push_back(0);
      m.uv_u.push_back(static_cast<float>(i) / static_cast<float>(w)), m.uv_v.push_back(0.3f);
      m.color_r.push_back(0.5f), m.color_g.push_back(0.25f), m.color_b.push_back(1);
    }
  }
  // Face f owns the indices from face_offsets[f] up to face_offsets[f + 1], so the list starts
  // with 0 and has one entry more than there are faces.
  m.face_offsets.push_back(0);
  // Written as j + 1 < h because h is unsigned: h - 1 would wrap around for a height of 0.
  for (uint32_t j = 0; j + 1 < h; ++j) {
    for (uint32_t i = 0; i + 1 < w; ++i) {
      const uint32_t a = j * w + i;
      // Walks around the quad's edge. With w = 4 the first face is 0, 1, 5, 4; swapping the last
      // two would make the outline cross itself.
      for (uint32_t v : {a, a + 1, a + w + 1, a + w}) m.indices.push_back(v);
      m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
    }
  }
  ObjectsIO_scene_mesh_update_bounds(&m);
  return m;
}

// Returns the JSON part of either container. In a GLB the 12-byte header is followed by the JSON
// chunk's length at byte 12, its type at 16 and its text at 20; spaces that pad the text are
// accepted by the parser.
json Document(const std::string& path, bool glb) {
  const std::string bytes = export_test::Read_file(path);
  if (!glb) return json::parse(bytes);
  uint32_t j = 0;
  std::memcpy(&j, bytes.data() + 12, 4);
  return json::parse(bytes.substr(20, j));
}

bool Load_tinygltf(const std::string& path, bool glb, tinygltf::Model* model) {
  tinygltf::TinyGLTF loader;
  writers_test::Set_up_loader(&loader);
  std::string err, warn;
  const bool ok = glb ? loader.LoadBinaryFromFile(model, &err, &warn, path)
                      : loader.LoadASCIIFromFile(model, &err, &warn, path);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. Callers therefore
  // assert the returned flag before they look into the model.
  EXPECT_TRUE(ok) << err;
  return ok;
}

// The bytes an accessor covers in a tinygltf model.
const unsigned char* Accessor_bytes(const tinygltf::Model& model, int accessor) {
  const tinygltf::Accessor& a = model.accessors[static_cast<size_t>(accessor)];
  const tinygltf::BufferView& v = model.bufferViews[static_cast<size_t>(a.bufferView)];
  // Both offsets count: accessors sharing a view differ in their own byteOffset. The pointer goes
  // into the model's buffer and is valid while the model lives unchanged. The view's stride is not
  // applied, so callers index the data as tightly packed.
  return model.buffers[static_cast<size_t>(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
}

}  // namespace

TEST(gltf, TriangleLayout) {
  Scene sc;
  sc.s.meshes.push_back(Triangle());
  sc.s.meshes.back().name = "tri";
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
  // The same expectations run for .gltf and GLB; of the checks below, the buffer's uri alone
  // differs between them.
  for (int glb : {0, 1}) {
    const std::string path = Scratch(glb ? "t.glb" : "t.gltf").string();
    ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), glb, 1), 1);
    const json d = Document(path, glb);
    EXPECT_EQ(d["asset"]["generator"], "BrimFoundation.ObjectsIO");
    const json& views = d["bufferViews"];
    ASSERT_EQ(views.size(), 3u);
    // Each row is offset, length and target. Three vertices of three floats take 36 bytes, three
    // 16-bit indices take 6. Target 34962 is a vertex buffer and 34963 an index buffer.
    const int want[3][3] = {{0, 36, 34962}, {36, 36, 34962}, {72, 6, 34963}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(views[i]["byteOffset"], want[i][0]);
      EXPECT_EQ(views[i]["byteLength"], want[i][1]);
      EXPECT_EQ(views[i]["target"], want[i][2]);
    }
    // The views end at 72 + 6 = 78, and the buffer is padded to the next multiple of 4.
    EXPECT_EQ(d["buffers"][0]["byteLength"], 80);
    // glTF requires bounds on the position accessor. The normals need none, and the check below
    // wants them left out.
    EXPECT_EQ(d["accessors"][0]["min"], json::array({0, 0, 0}));
    EXPECT_EQ(d["accessors"][0]["max"], json::array({1, 1, 0}));
    EXPECT_FALSE(d["accessors"][1].contains("min"));
    EXPECT_EQ(d["accessors"][2]["componentType"], 5123);
    EXPECT_EQ(d["accessors"][2]["count"], 3);
    const json& prim = d["meshes"][0]["primitives"][0];
    // Comparing the whole object also proves that no uv or colour attribute is written for a mesh
    // without them.
    EXPECT_EQ(prim["attributes"], json({{"POSITION", 0}, {"NORMAL", 1}}));
    EXPECT_EQ(prim["indices"], 2);
    EXPECT_EQ(prim["mode"], 4);
    EXPECT_FALSE(d["nodes"][0].contains("matrix"));
    EXPECT_EQ(d["nodes"][0]["mesh"], 0);
    // Top-level keys in document order.
    const std::string raw = export_test::Read_file(path);
    size_t last = 0;
    // The quotes are part of each search text, so "scene" cannot match inside "scenes".
    for (const char* key : {"\"asset\"", "\"scene\"", "\"scenes\"", "\"nodes\"", "\"meshes\"",
                            "\"bufferViews\"", "\"accessors\"", "\"buffers\""}) {
      const size_t at = raw.find(key);
      ASSERT_NE(at, std::string::npos) << key;
      EXPECT_GT(at + 1, last) << key;
      last = at;
    }
    if (!glb) {
      // A .gltf names its buffer file; a GLB's buffer has no uri because its bytes are in the
      // file's own binary chunk.
      EXPECT_EQ(d["buffers"][0]["uri"], "t.bin");
      EXPECT_TRUE(std::filesystem::exists(Scratch("t.bin")));
    } else {
      EXPECT_FALSE(d["buffers"][0].contains("uri"));
    }
    tinygltf::Model model;
    ASSERT_TRUE(Load_tinygltf(path, glb, &model));
    // Accessor 2 holds the indices, and its component type 5123, checked above, makes them 16-bit.
    const uint16_t* idx = reinterpret_cast<const uint16_t*>(Accessor_bytes(model, 2));
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(idx[2], 2);
  }
}

TEST(gltf, IndexWidthsAndReadBackWorkerCount) {
  // 65,535 vertices (5123) and 65,536 (5125) in one scene; a 100k-vertex
  // grid with every channel, read back bit for bit; pool and serial bytes.
  Scene sc;
  // With 65,535 vertices the highest index is 65,534. One vertex more would need index 65,535,
  // which fits 16 bits but which glTF reserves as the primitive restart value, so the writer has
  // to widen there.
  sc.s.meshes.push_back(Grid(255, 257));  // 65,535
  sc.s.meshes.push_back(Grid(256, 256));  // 65,536
  sc.s.meshes.push_back(Grid(400, 250));  // 100,000
  for (uint32_t s = 0; s < 3; ++s) sc.s.nodes.push_back(Node_of(s, 0, 0, static_cast<float>(s)));
  const std::string pool = Scratch("g.glb").string(), serial = Scratch("s.glb").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, pool.c_str(), 1, 1), 1);
  {
    // The inner block limits Serial to this one write; the export above ran without it.
    export_test::Serial one;
    ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, serial.c_str(), 1, 1), 1);
  }
  // GLB suits this comparison: document and data are in one file, and no buffer name derived from
  // the path differs between the two.
  EXPECT_EQ(export_test::Read_file(pool), export_test::Read_file(serial));
  tinygltf::Model model;
  ASSERT_TRUE(Load_tinygltf(pool, true, &model));
  ASSERT_EQ(model.meshes.size(), 3u);
  const int want_type[3] = {5123, 5125, 5125};
  for (int s = 0; s < 3; ++s) {
    const ObjectsIOSceneMesh& m = sc.s.meshes[static_cast<size_t>(s)];
    const tinygltf::Primitive& p = model.meshes[static_cast<size_t>(s)].primitives[0];
    const tinygltf::Accessor& ia = model.accessors[static_cast<size_t>(p.indices)];
    EXPECT_EQ(ia.componentType, want_type[s]);
    // Sum over faces of (k - 2) triangles.
    EXPECT_EQ(ia.count, 3 * 2 * (m.face_offsets.size() - 1));
    const float* pos = reinterpret_cast<const float*>(Accessor_bytes(model, p.attributes.at("POSITION")));
    const float* nor = reinterpret_cast<const float*>(Accessor_bytes(model, p.attributes.at("NORMAL")));
    const float* uv = reinterpret_cast<const float*>(Accessor_bytes(model, p.attributes.at("TEXCOORD_0")));
    // Mismatches are counted and checked once per mesh, so a broken channel gives one failure
    // instead of up to a hundred thousand.
    size_t bad = 0;
    for (size_t i = 0; i < m.position_x.size(); ++i) {
      // memcmp compares bits, so even a change from 0 to -0 counts. Positions and normals advance
      // by three floats per vertex, uvs by two.
      bad += std::memcmp(&pos[3 * i], &m.position_x[i], 4) != 0 || std::memcmp(&pos[3 * i + 2], &m.position_z[i], 4) != 0;
      bad += std::memcmp(&nor[3 * i + 1], &m.normal_y[i], 4) != 0;
      bad += std::memcmp(&uv[2 * i], &m.uv_u[i], 4) != 0;
    }
    EXPECT_EQ(bad, 0u) << s;
    // The first quad's fan (a, a+1, a+w+1), (a, a+w+1, a+w).
    const unsigned char* ib = Accessor_bytes(model, p.indices);
    auto index = [&](size_t k) -> uint32_t {
      if (ia.componentType == 5123) return reinterpret_cast<const uint16_t*>(ib)[k];
      return reinterpret_cast<const uint32_t*>(ib)[k];
    };
    // Positions 3 to 5 are the quad's second triangle, made of its corners 0, 2 and 3. In the
    // first grid the quad is 0, 1, 256, 255, so the values are 0, 256, 255.
    EXPECT_EQ(index(3), m.indices[0]);
    EXPECT_EQ(index(4), m.indices[2]);
    EXPECT_EQ(index(5), m.indices[3]);
  }
}

TEST(gltf, MendedCases) {
  // A mesh of two-corner faces and a mesh without vertices: no views,
  // accessors or glTF mesh, their nodes no "mesh"; an empty curve is left
  // out and the rest numbered; normals of length 2 and 0 become unit,
  // unit ones keep their bits.
  Scene sc;
  // A face with k corners gives k - 2 triangles, so two corners give none and the mesh has nothing
  // to draw.
  sc.s.meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0}, {{0, 1}}));
  sc.s.meshes.push_back(Mesh_of({}, {}));
  ObjectsIOSceneMesh tri = Triangle();
  // Read down the three lists: vertex 0 has (0, 0, 2), vertex 1 has (0, 0, 0) and vertex 2 has
  // (0.6, 0.8, 0).
  tri.normal_x = {0, 0, 0.6f};
  tri.normal_y = {0, 0, 0.8f};
  tri.normal_z = {2, 0, 0};
  sc.s.meshes.push_back(tri);
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.push_back(Node_of(1));
  sc.s.nodes.push_back(Node_of(2, 0, 0, 0, true));
  sc.s.curves.x = {0, 1, 2};
  sc.s.curves.y = {0, 0, 0};
  sc.s.curves.z = {0, 1, 0};
  // Curve 0 runs from point 0 to 0 and is empty; curve 1 has points 0 to 2 and is closed.
  sc.s.curves.offsets = {0, 0, 3};
  sc.s.curves.closed = {0, 1};
  const std::string path = Scratch("my tex%.gltf").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), 0, 1), 1);
  const json d = Document(path, false);
  EXPECT_FALSE(d["nodes"][0].contains("mesh"));
  EXPECT_FALSE(d["nodes"][1].contains("mesh"));
  // Left-out meshes take no number: scene mesh 2 becomes glTF mesh 0, and the curve, whose node
  // follows the three scene nodes, gets mesh 1.
  EXPECT_EQ(d["nodes"][2]["mesh"], 0);
  ASSERT_EQ(d["nodes"].size(), 4u);
  // With one curve left the name has no number; two curves give "curve_0" and "curve_1", as
  // CurvesAndLights expects.
  EXPECT_EQ(d["nodes"][3]["name"], "curve");
  EXPECT_EQ(d["nodes"][3]["mesh"], 1);
  ASSERT_EQ(d["meshes"].size(), 2u);
  EXPECT_EQ(d["meshes"][1]["primitives"][0]["mode"], 2);
  EXPECT_EQ(d["bufferViews"].size(), 4u);  // positions, normals, indices, curve points
  // glTF does not allow a view of zero bytes, so an empty mesh or curve must not leave one behind.
  for (const json& v : d["bufferViews"]) EXPECT_GT(v["byteLength"].get<int>(), 0);
  // Encoding applies to the uri alone; the file on disk keeps the space and the '%'.
  EXPECT_EQ(d["buffers"][0]["uri"], "my%20tex%25.bin");
  EXPECT_TRUE(std::filesystem::exists(Scratch("my tex%.bin")));
  tinygltf::Model model;
  ASSERT_TRUE(Load_tinygltf(path, false, &model));
  // Accessor 1 holds the triangle's normals, three floats per vertex. Elements 2 to 5 show (0, 0,
  // 2) scaled to length 1 and the zero normal replaced by (0, 1, 0).
  const float* n = reinterpret_cast<const float*>(Accessor_bytes(model, 1));
  EXPECT_EQ(n[2], 1.0f);
  EXPECT_EQ(n[3], 0.0f);
  EXPECT_EQ(n[4], 1.0f);
  EXPECT_EQ(n[5], 0.0f);
  // As floats, 0.6 and 0.8 do not give a length of exactly 1, so dividing by it could change the
  // last bits.
  const float unit[3] = {0.6f, 0.8f, 0.0f};
  EXPECT_EQ(std::memcmp(n + 6, unit, 12), 0) << "a unit normal keeps its bits";
  // Our own reader opens the encoded buffer uri too, with the positions
  // and the one triangle.
  export_test::Mesh back;
  ASSERT_EQ(ObjectsIO_read(path.c_str(), nullptr, back.get()), 1) << ObjectsIO_last_error();
  // One face and three positions: neither the two-corner mesh nor the curve's points may show up
  // in the geometry read back.
  EXPECT_EQ(Geometry_face_count(back.get()), 1u);
  ASSERT_EQ(VectorArray_length(&back.get()->positions), 3u);
  EXPECT_EQ(back.get()->positions.x.data[1], 1.0f);
  EXPECT_EQ(back.get()->positions.y.data[2], 1.0f);
}

TEST(gltf, NormalsNearTheUnitBoundary) {
  // Lengths on both sides of 1 -+ 1e-4, close to it, where a shortcut for
  // unit normals could misjudge; the expected value is the normal as given
  // within 1e-4 of unit length, else divided by its length, and (0, 1, 0)
  // for zero and non-finite ones.
  const double lengths[] = {1.0,         1 + 0.5e-4,  1 - 0.5e-4, 1 + 0.95e-4, 1 - 0.95e-4, 1 + 0.99e-4, 1 - 0.99e-4,
                            1 + 1.01e-4, 1 - 1.01e-4, 1 + 1.2e-4, 1 - 1.2e-4,  2.0,         1e-20,       0.0};
  std::vector<float> raw;
  for (double len : lengths) {
    // The direction has length 1: 0.2304 + 0.4096 + 0.36 = 1.
    for (double d : {0.48, 0.64, 0.6}) raw.push_back(static_cast<float>(d * len));  // a unit direction
  }
  for (float v : {NAN, INFINITY}) raw.insert(raw.end(), {v, 0.0f, 0.0f});
  const size_t count = raw.size() / 3;
  std::vector<float> positions;
  // The sixteen positions zigzag, so vertices 0, 1 and 2 form a proper triangle. The other
  // thirteen belong to no face, and the comparison below relies on the writer keeping them.
  for (size_t i = 0; i < count; ++i) positions.insert(positions.end(), {static_cast<float>(i), i % 2 ? 1.0f : 0.0f, 0});
  Scene sc;
  sc.s.meshes.push_back(Mesh_of(positions, {{0, 1, 2}}));
  // This reference points into the vector, so no mesh may be added while it is in use.
  ObjectsIOSceneMesh& m = sc.s.meshes[0];
  for (size_t i = 0; i < count; ++i) {
    m.normal_x.push_back(raw[3 * i]), m.normal_y.push_back(raw[3 * i + 1]), m.normal_z.push_back(raw[3 * i + 2]);
  }
  sc.s.nodes.push_back(Node_of(0));
  const std::string path = Scratch("normals_boundary.glb").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), 1, 0), 1);
  tinygltf::Model model;
  ASSERT_TRUE(Load_tinygltf(path, true, &model));
  auto& attributes = model.meshes[0].primitives[0].attributes;
  // Checked first because operator[] on the map would insert a missing "NORMAL" as accessor 0, and
  // positions would then be compared as normals.
  ASSERT_EQ(attributes.count("NORMAL"), 1u);
  const float* n = reinterpret_cast<const float*>(Accessor_bytes(model, attributes["NORMAL"]));
  for (size_t i = 0; i < count; ++i) {
    const float* in = &raw[3 * i];
    float want[3] = {in[0], in[1], in[2]};
    // The length is taken from the rounded floats, not from the table above, because those are
    // what the writer is given. Doubles keep the squares of 1e-20 from losing precision.
    const double len = std::sqrt(static_cast<double>(in[0]) * in[0] + static_cast<double>(in[1]) * in[1] +
                                 static_cast<double>(in[2]) * in[2]);
    if (!std::isfinite(len) || len == 0) {
      want[0] = 0, want[1] = 1, want[2] = 0;
    } else if (std::fabs(len - 1.0) > 1e-4) {
      // Divides in double and rounds to float once. The comparison below is exact, so the writer
      // has to round the same way.
      for (float& w : want) w = static_cast<float>(w / len);
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(n[3 * i + c], want[c]) << "normal " << i << " component " << c;
  }
}

TEST(gltf, UriEncodingAndBufferNames) {
  EXPECT_EQ(ObjectsIO_gltf_uri_encode("my tex%.png"), "my%20tex%25.png");
  // Letters, digits, '-', '_', '.', '~' and the folder separator '/' pass unchanged.
  EXPECT_EQ(ObjectsIO_gltf_uri_encode("dir/plain-name_1.~x.png"), "dir/plain-name_1.~x.png");
  // Each byte of a UTF-8 character is encoded on its own, with capital hex digits. '#' and '?' are
  // encoded too, as they would otherwise start a fragment or a query.
  EXPECT_EQ(ObjectsIO_gltf_uri_encode("\xc3\xa9#?"), "%C3%A9%23%3F");
  EXPECT_EQ(ObjectsIO_gltf_buffer_path("model.gltf"), "model.bin");
  // A dot counts as an extension only after the last separator, so the one in "export.old" is not
  // cut. The next case shows that a backslash is a separator too.
  EXPECT_EQ(ObjectsIO_gltf_buffer_path("export.old/model"), "export.old/model.bin");
  EXPECT_EQ(ObjectsIO_gltf_buffer_path("a\\b.c\\m.gltf"), "a\\b.c\\m.bin");
  std::string s;
  ObjectsIO_gltf_json_string(&s, "a\tb\"c\\d\xc3\xa9");
  EXPECT_EQ(s, "\"a\\u0009b\\\"c\\\\d\xc3\xa9\"");
}

TEST(gltf, BufferFileBesideTheDocument) {
  // A path without an extension in a folder with a dot: ".bin" is appended
  // to the whole path, and the uri names the file beside the document.
  Scene sc;
  sc.s.meshes.push_back(Triangle());
  sc.s.nodes.push_back(Node_of(0));
  const std::filesystem::path dir = Scratch("x").parent_path() / "export.old";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "model").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), 0, 1), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "model.bin"));
  // The uri is resolved from the document's folder, so it must not repeat "export.old".
  EXPECT_EQ(Document(path, false)["buffers"][0]["uri"], "model.bin");
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  writers_test::Set_up_loader(&loader);
  std::string err, warn;
  EXPECT_TRUE(loader.LoadASCIIFromFile(&model, &err, &warn, path)) << err;
}

TEST(gltf, CurvesAndLights) {
  Scene sc;
  sc.s.curves.x = {0, 1, 2, 5};
  sc.s.curves.y = {0, -1, 0, 5};
  sc.s.curves.z = {0, 0, 3, 5};
  // The first curve owns points 0 to 2 and is closed; the second is the single point (5, 5, 5) and
  // is open.
  sc.s.curves.offsets = {0, 3, 4};
  sc.s.curves.closed = {1, 0};
  // Kind 7 is outside the known range 0 to 3. The tables below expect it to be written as a point
  // light labelled "spot".
  for (int32_t kind : {0, 1, 2, 3, 7}) {
    ObjectsIOSceneLight l{};
    l.name = "light" + std::to_string(kind);
    l.kind = kind;
    l.enabled = 1;
    l.color[0] = l.color[1] = l.color[2] = 1;
    l.intensity = 800;
    l.range = 5;
    l.inner_cone_angle = 10;
    l.outer_cone_angle = 30;
    writers_test::Identity(l.transform);
    // The x translation repeats the kind, so each light's node can be recognised by its matrix.
    l.transform[12] = static_cast<float>(kind);
    sc.s.lights.push_back(l);
  }
  const std::string path = Scratch("cl.glb").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), 1, 1), 1);
  const json d = Document(path, true);
  EXPECT_EQ(d["extensionsUsed"], json::array({"KHR_lights_punctual"}));
  // Two curve nodes come first, then five light nodes, so light i is at node i + 2.
  ASSERT_EQ(d["nodes"].size(), 7u);
  EXPECT_EQ(d["nodes"][0]["name"], "curve_0");
  EXPECT_EQ(d["nodes"][1]["name"], "curve_1");
  // Mode 2 is a line loop for the closed curve, mode 3 a line strip for the open one.
  EXPECT_EQ(d["meshes"][0]["primitives"][0]["mode"], 2);
  EXPECT_EQ(d["meshes"][1]["primitives"][0]["mode"], 3);
  const json& a0 = d["accessors"][0];
  // The bounds cover the first curve's own points; including (5, 5, 5) would raise every maximum
  // to 5.
  EXPECT_EQ(a0["min"], json::array({0, -1, 0}));
  EXPECT_EQ(a0["max"], json::array({2, 0, 3}));
  // The second curve starts after three points of 12 bytes. glTF requires a stride once two vertex
  // accessors share a view, even for packed data.
  EXPECT_EQ(d["accessors"][1]["byteOffset"], 36);
  EXPECT_EQ(d["bufferViews"][0]["byteStride"], 12) << "two accessors share the curve view";
  const json& lights = d["extensions"]["KHR_lights_punctual"]["lights"];
  const char* types[5] = {"spot", "point", "point", "directional", "point"};
  // glTF has no area lights, so both kinds become points and the extras keep what they were.
  const char* kinds[5] = {"spot", "areaRect", "areaDisk", "directional", "spot"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lights[i]["type"], types[i]);
    EXPECT_EQ(lights[i]["extras"]["brimLightType"], kinds[i]);
    EXPECT_EQ(lights[i]["intensity"], 800);
    // Entry 3 is the directional light, for which a range has no meaning.
    EXPECT_EQ(lights[i].contains("range"), i != 3);
  }
  // The scene gives cone angles in degrees, glTF wants radians: 30 becomes about 0.5236.
  EXPECT_NEAR(lights[0]["spot"]["outerConeAngle"].get<double>(), 30 * M_PI / 180, 1e-6);
  // transform x Rx(-pi/2): +y goes to -z; the translation stays.
  const json& m = d["nodes"][2]["matrix"];
  // The matrix is stored by columns: elements 4 to 6 are where +y goes, 8 to 10 where +z goes. A
  // glTF light shines along its -z, which this rotation turns to the scene light's own -y.
  EXPECT_NEAR(m[5].get<double>(), 0, 1e-6);
  EXPECT_NEAR(m[6].get<double>(), -1, 1e-6);
  EXPECT_NEAR(m[9].get<double>(), 1, 1e-6);
  EXPECT_EQ(d["nodes"][3]["matrix"][12], 1);
  EXPECT_EQ(d["nodes"][2]["extensions"]["KHR_lights_punctual"]["light"], 0);
  tinygltf::Model model;
  ASSERT_TRUE(Load_tinygltf(path, true, &model));
  EXPECT_EQ(model.lights.size(), 5u);
}

TEST(gltf, GlbChunksAndLimit) {
  // Lights only: no buffer, the GLB is 20 + J bytes; J a multiple of 4.
  Scene sc;
  ObjectsIOSceneLight l{};
  l.name = "sun";
  l.kind = 3;
  writers_test::Identity(l.transform);
  sc.s.lights.push_back(l);
  const std::string path = Scratch("l.glb").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), 1, 1), 1);
  const std::string bytes = export_test::Read_file(path);
  // The five words are the magic number, the version, the total length, the JSON chunk's length
  // and that chunk's type.
  uint32_t head[5];
  std::memcpy(head, bytes.data(), 20);
  EXPECT_EQ(head[0], 0x46546C67u);
  EXPECT_EQ(head[1], 2u);
  EXPECT_EQ(head[2], bytes.size());
  EXPECT_EQ(head[3] % 4, 0u);
  // No room is left over for a binary chunk, whose header alone would add 8 bytes.
  EXPECT_EQ(bytes.size(), 20u + head[3]);
  EXPECT_EQ(head[4], 0x4E4F534Au);
  const json d = Document(path, true);
  EXPECT_FALSE(d.contains("buffers"));
  EXPECT_FALSE(d.contains("meshes"));
  const std::string gltf = Scratch("l.gltf").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, gltf.c_str(), 0, 1), 1);
  // With no data to store, the .gltf export must not leave an empty buffer file either.
  EXPECT_FALSE(std::filesystem::exists(Scratch("l.bin")));
  // JSON padding: 1001 -> 1004.
  EXPECT_EQ(ObjectsIO_glb_total_length(1001, 0), 20u + 1004u);
  // A binary chunk adds its 8-byte header and its data: 1,112 bytes in all.
  EXPECT_EQ(ObjectsIO_glb_total_length(1001, 80), 20u + 1004u + 8u + 80u);
  // The limit, through the length hook: exactly 2^32 - 1 is written, one
  // more is refused.
  // Padded blocks keep a real total a multiple of 4, so the odd limit is
  // reached through the bias: 20 + 4 + 8 + 4 = 36 bytes before it.
  ObjectsIO_glb_set_length_bias(4294967295ull - 36);
  EXPECT_EQ(ObjectsIO_glb_total_length(4, 4), 4294967295ull);
  // One byte more makes the total 2^32, which the header's 32-bit length cannot hold; the function
  // reports that as 0.
  ObjectsIO_glb_set_length_bias(4294967295ull - 35);
  EXPECT_EQ(ObjectsIO_glb_total_length(4, 4), 0u);
  // This bias is over the limit by itself, so even the small lights-only scene is refused without
  // gigabytes of data.
  ObjectsIO_glb_set_length_bias(4294967296ull);
  const std::string big = Scratch("big.glb").string();
  // EXPECT rather than ASSERT, so that a failure here still reaches the line that resets the bias.
  EXPECT_EQ(ObjectsIO_write_gltf(&sc.s, big.c_str(), 1, 1), 0);
  ObjectsIO_glb_set_length_bias(0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_glb: output exceeds the 4 GiB GLB limit");
  EXPECT_FALSE(std::filesystem::exists(big));
  // The empty scene.
  Scene empty;
  EXPECT_EQ(ObjectsIO_write_gltf(&empty.s, big.c_str(), 1, 1), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_gltf: empty scene");
}

TEST(gltf, MaterialsCoreBlock) {
  // Two nodes sharing a mesh under two materials: two glTF meshes over the
  // same accessors; alpha modes.
  Scene sc;
  sc.s.meshes.push_back(Triangle());
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.back().material = 0;
  sc.s.nodes.push_back(Node_of(0, 1, 0, 0));
  sc.s.nodes.back().material = 1;
  // Both materials have opacity 0.5 and differ in the cutoff: -1 gives "BLEND", while 0.3 gives
  // "MASK" in spite of the partial opacity.
  ObjectsIOSceneMaterial a{}, b{};
  a.name = "blend";
  a.opacity = 0.5f;
  a.alpha_cutoff = -1;
  b.name = "mask";
  b.opacity = 0.5f;
  b.alpha_cutoff = 0.3f;
  b.double_sided = 1;
  sc.s.materials = {a, b};
  const std::string path = Scratch("m.gltf").string();
  ASSERT_EQ(ObjectsIO_write_gltf(&sc.s, path.c_str(), 0, 1), 1);
  const json d = Document(path, false);
  ASSERT_EQ(d["meshes"].size(), 2u);
  // Equal attributes mean equal accessor numbers: the second mesh refers to the same vertex data
  // instead of storing it again.
  EXPECT_EQ(d["meshes"][0]["primitives"][0]["attributes"], d["meshes"][1]["primitives"][0]["attributes"]);
  EXPECT_EQ(d["meshes"][1]["primitives"][0]["material"], 1);
  EXPECT_EQ(d["materials"][0]["alphaMode"], "BLEND");
  EXPECT_EQ(d["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"][3], 0.5);
  EXPECT_EQ(d["materials"][1]["alphaMode"], "MASK");
  // 0.3 has no exact float form, hence the tolerance; the 0.5 above is exact and can be compared
  // directly.
  EXPECT_NEAR(d["materials"][1]["alphaCutoff"].get<double>(), 0.3, 1e-7);
  EXPECT_EQ(d["materials"][1]["doubleSided"], true);
  EXPECT_EQ(d["nodes"][1]["matrix"][12], 1);
}

#if defined(BRIM_NODE_PROGRAM)
TEST(gltf, ValidatorReportsNoErrors) {
  const std::string module = std::string(BRIM_GLTF_VALIDATOR_MODULES) + "/gltf-validator";
  // A missing validator skips the test instead of failing it, and the message names the folder
  // that was searched.
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "gltf-validator not installed under " << module;
  // The scenes of the other tests, as GLB and as .gltf: the triangle, index
  // widths with every channel, curves and lights, the mended cases, two
  // materials on one mesh.
  std::vector<std::string> files;
  // Writes one scene in both forms and records each path. ASSERT returns from the lambda alone, so
  // after a failed write the test carries on with the files recorded so far.
  auto write = [&](const ObjectsIOScene* scene, const std::string& stem) {
    for (int glb : {0, 1}) {
      const std::string path = Scratch(stem + (glb ? ".glb" : ".gltf")).string();
      ASSERT_EQ(ObjectsIO_write_gltf(scene, path.c_str(), glb, 1), 1) << path;
      files.push_back(path);
    }
  };
  {
    Scene sc;
    sc.s.meshes.push_back(Triangle());
    sc.s.nodes.push_back(Node_of(0, 0, 0, 0, true));
    write(&sc.s, "a triangle");
  }
  {
    Scene sc;
    sc.s.meshes.push_back(Grid(400, 250));
    sc.s.meshes.push_back(Grid(255, 257));
    sc.s.meshes.push_back(Grid(256, 256));
    for (uint32_t s = 0; s < 3; ++s) sc.s.nodes.push_back(Node_of(s, 0, 0, static_cast<float>(s)));
    write(&sc.s, "b grids");
  }
  {
    Scene sc;
    sc.s.meshes.push_back(Triangle());
    sc.s.nodes.push_back(Node_of(0));
    sc.s.nodes.back().material = 0;
    sc.s.nodes.push_back(Node_of(0, 1, 0, 0));
    sc.s.nodes.back().material = 1;
    ObjectsIOSceneMaterial a{}, b{};
    a.name = "blend";
    a.opacity = 0.5f;
    a.alpha_cutoff = -1;
    a.emissive_color[0] = 1;
    b.name = "mask";
    b.opacity = 1;
    b.alpha_cutoff = 0.3f;
    sc.s.materials = {a, b};
    write(&sc.s, "c materials");
  }
  {
    Scene sc;
    sc.s.curves.x = {0, 1, 2, 5};
    sc.s.curves.y = {0, -1, 0, 5};
    sc.s.curves.z = {0, 0, 3, 5};
    // The middle curve is empty (3 to 3) and the last has a single point, so a skipped curve lies
    // between two written ones.
    sc.s.curves.offsets = {0, 3, 3, 4};
    sc.s.curves.closed = {1, 0, 0};
    for (int32_t kind : {0, 1, 2, 3, 9}) {
      ObjectsIOSceneLight l{};
      l.name = "light";
      l.kind = kind;
      l.color[0] = l.color[1] = l.color[2] = 1;
      l.intensity = 10;
      // glTF requires a range greater than zero, so kind 2 tests that a 0 does not reach the file.
      l.range = kind == 2 ? 0.0f : 4.0f;
      l.inner_cone_angle = 10;
      l.outer_cone_angle = 40;
      writers_test::Identity(l.transform);
      sc.s.lights.push_back(l);
    }
    write(&sc.s, "d curves lights");
  }
  {
    Scene sc;
    sc.s.meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0}, {{0, 1}}));
    sc.s.meshes.push_back(Mesh_of({}, {}));
    ObjectsIOSceneMesh tri = Triangle();
    // The normals have lengths 2, 0 and 1; written as given, the first two would break glTF's rule
    // of unit normals.
    tri.normal_z = {2, 0, 1};
    sc.s.meshes.push_back(tri);
    sc.s.nodes.push_back(Node_of(0));
    sc.s.nodes.push_back(Node_of(1));
    sc.s.nodes.push_back(Node_of(2));
    // The stem has spaces and a '%', so the validator must follow the encoded uri to the buffer of
    // the .gltf file.
    write(&sc.s, "e my tex%");
  }
  // One call checks the files of all five scenes, so it comes after the last write.
  const std::string out = export_test::Expect_gltf_files_valid(
      BRIM_NODE_PROGRAM, BRIM_GLTF_VALIDATOR_MODULES, std::string(BRIM_WRITERS_SCRIPTS) + "/gltf_validate.js", files);
  std::cout << out;
}
#endif
