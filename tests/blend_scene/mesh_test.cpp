// Mesh import from both layouts and the topology checks, over written files
// and hand-made records whose expected values follow from what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "blend/mesh/mesh.h"
#include "runtime/parallel/parallel.h"
#include "scene_build.h"

using namespace brim_blend;
using namespace scene_test;

namespace {

// Raw blocks are not described by a struct, so the byte order has to be applied here, taken from
// the writer, to match the rest of the file.
Bytes words_bytes(const Writer& w, const std::vector<uint32_t>& v) {
  Bytes b;
  blend_test::Endian e{w.big};
  for (uint32_t x : v) e.put32(&b, x);
  return b;
}
// Copies the float bits into integers and lets words_bytes order them; converting the values
// instead would lose the fractions.
Bytes floats_bytes(const Writer& w, const std::vector<float>& v) {
  std::vector<uint32_t> u(v.size());
  std::memcpy(u.data(), v.data(), v.size() * 4);
  return words_bytes(w, u);
}
// Same as words_bytes for two-byte elements, which have to be swapped as pairs, not as halves of a
// word.
Bytes shorts_bytes(const Writer& w, const std::vector<uint16_t>& v) {
  Bytes b;
  blend_test::Endian e{w.big};
  for (uint16_t x : v) e.put16(&b, x);
  return b;
}

// One entry of an AttributeStorage.
struct Attr {
  std::string name;
  int data_type;
  // What the values belong to, as current_mesh pairs them: 0 vertices, 1 edges, 2 faces, 3
  // corners.
  int domain;
  Bytes data;
  // One stored value stands for the whole domain, written through AttributeSingle instead of
  // AttributeArray.
  bool single = false;
};

// Writes from the inside out: the raw data, the struct that points to it, then the array of
// attributes. A pointer can be filled in only once its target has an address.
void storage(Writer& w, Value* mesh, const std::vector<Attr>& attrs) {
  std::vector<Value> list;
  for (const Attr& a : attrs) {
    Value at = w.make("Attribute");
    at.ptr("name", w.put_text(a.name)).set("data_type", a.data_type).set("domain", a.domain);
    const uint64_t raw = w.put_raw(a.data);
    if (a.single) {
      at.set("storage_type", 1).ptr("data", w.put_array({w.make("AttributeSingle").ptr("data", raw)}));
    } else {
      at.ptr("data", w.put_array({w.make("AttributeArray").ptr("data", raw).set("size", 1)}));
    }
    list.push_back(at);
  }
  // With no attributes the mesh keeps its null pointer and zero count, instead of pointing at an
  // empty block.
  if (list.empty()) return;
  mesh->ptr("attribute_storage.dna_attributes", w.put_array(list));
  mesh->set("attribute_storage.dna_attributes_num", static_cast<double>(list.size()));
}

// One CustomData layer.
struct Layer {
  int cd_type;
  std::string name;
  Bytes data;
  int active = 0, active_rnd = 0;
};

// The member is a name such as "corner_data"; the layer pointer and the count are reached by
// appending to it, so one helper serves each CustomData of the mesh.
void customdata(Writer& w, Value* mesh, const std::string& member, const std::vector<Layer>& layers) {
  std::vector<Value> list;
  for (const Layer& l : layers) {
    Value v = w.make("CustomDataLayer");
    v.set("type", l.cd_type).text("name", l.name).set("active", l.active).set("active_rnd", l.active_rnd);
    v.ptr("data", w.put_raw(l.data));
    list.push_back(v);
  }
  mesh->ptr(member + ".layers", w.put_array(list)).set(member + ".totlayer", static_cast<double>(list.size()));
}

// Imports a scene holding one object with this mesh; the mesh record.
struct MeshImport {
  // Keeps the parsed file and the scene alive, since the mesh pointer below leads into them.
  std::unique_ptr<Imported> im;
  // Stays null unless the import gave exactly one mesh, so tests assert on it before reading
  // through it.
  const BlendMesh* mesh = nullptr;
  // Writes the object, collection and view layer around the mesh and then finishes the builder, so
  // anything the mesh refers to must be written before, and a builder serves one import.
  MeshImport(SceneBuild& b, const Value& mesh_value, BlendImportOptions options = {}) {
    Value o = b.object("O", 1);
    o.ptr("data", b.put("ME", mesh_value));
    const uint64_t ob = b.put("OB", o);
    const uint64_t c = b.collection("Main", {ob});
    b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
    b.view_layer("V", 1, {b.layer_collection(c)});
    im = std::make_unique<Imported>(b.finish(), options);
    EXPECT_TRUE(im->ok) << im->error;
    if (im->scene.meshes.size() == 1) mesh = &im->scene.meshes[0];
  }
};

// Copies the array into a vector, so borrowed and owned arrays compare alike and gtest can print
// them.
template <class T>
std::vector<T> values(const DnaArray<T>& a) {
  return std::vector<T>(a.data, a.data + a.count);
}

// Float data is held as 32-bit words, so the bits are copied back rather than converted. The check
// on count keeps a null pointer of an empty array away from memcpy.
std::vector<float> float_values(const DnaWords& a) {
  std::vector<float> f(a.count);
  if (a.count) std::memcpy(f.data(), a.data, a.count * 4);
  return f;
}

// A quad and a triangle over five points, in the current layout.
Value current_mesh(SceneBuild& b, bool with_extras) {
  Writer& w = b.w;
  Value m = b.id("Mesh", "MEMesh");
  m.set("verts_num", 5).set("edges_num", 6).set("faces_num", 2).set("corners_num", 7);
  // One entry more than there are faces: face 0 owns corners 0 to 3, face 1 owns 4 to 6, and the
  // last entry equals the corner count of 7.
  m.ptr("face_offset_indices", w.put_words({0, 4, 7}));
  // The faces are 0,1,2,3 and 1,4,2. They share edge 1, between points 1 and 2, which is why that
  // edge closes the triangle as well and appears twice in .corner_edge.
  std::vector<Attr> attrs = {
      {"position", 7, 0, floats_bytes(w, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0})},
      {".edge_verts", 8, 1, words_bytes(w, {0, 1, 1, 2, 2, 3, 3, 0, 1, 4, 4, 2})},
      {".corner_vert", 3, 3, words_bytes(w, {0, 1, 2, 3, 1, 4, 2})},
      {".corner_edge", 3, 3, words_bytes(w, {0, 1, 2, 3, 4, 5, 1})},
      {"material_index", 3, 2, words_bytes(w, {1, 0})},
      {"sharp_face", 0, 2, Bytes{1, 0}},
  };
  // A mix of what is taken and what is passed over: two UV sets, a dot-named attribute, a colour
  // on faces, a colour on corners and a single value. Lengths follow the domain, so 14 floats are
  // 7 corners of two and 28 bytes are 7 corners of four.
  if (with_extras) {
    attrs.push_back({"A", 6, 3, floats_bytes(w, std::vector<float>(14, 0.25f))});
    attrs.push_back({"B", 6, 3, floats_bytes(w, std::vector<float>(14, 0.75f))});
    attrs.push_back({".hidden", 5, 0, floats_bytes(w, std::vector<float>(5, 1))});
    attrs.push_back({"weight", 5, 0, floats_bytes(w, std::vector<float>(5, 2))});
    attrs.push_back({"FaceCol", 10, 2, floats_bytes(w, std::vector<float>(8, 1))});
    attrs.push_back({"Col", 9, 3, Bytes(28, 200)});
    attrs.push_back({"constant", 5, 0, floats_bytes(w, {3}), true});
    // The default UV map is given by name, not by number. "B" is the second set, so the import
    // must come up with index 1.
    m.ptr("default_uv_map_attribute", w.put_text("B"));
  }
  storage(w, &m, attrs);
  return m;
}

}  // namespace

TEST(BlendMeshImport, CurrentLayoutInBothByteOrders) {
  // Kept outside the loop so that the two byte orders can be compared with each other at the end.
  std::vector<float> positions[2];
  for (int big = 0; big < 2; ++big) {
    SCOPED_TRACE(big ? "big-endian, 4-byte pointers" : "little-endian");
    // The big-endian round also uses 4-byte pointers, so struct sizes and member offsets change
    // along with the byte order.
    SceneBuild b(current_catalogue(big ? 4 : 8), big != 0);
    MeshImport mi(b, current_mesh(b, true));
    ASSERT_NE(mi.mesh, nullptr);
    const BlendMesh& m = *mi.mesh;
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.vertex_count, 5u);
    EXPECT_EQ(m.corner_count, 7u);
    EXPECT_EQ(values(m.face_offsets), (std::vector<uint32_t>{0, 4, 7}));
    EXPECT_EQ(values(m.corner_verts), (std::vector<uint32_t>{0, 1, 2, 3, 1, 4, 2}));
    EXPECT_EQ(values(m.corner_edges), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1}));
    EXPECT_EQ(values(m.edge_verts).size(), 12u);
    EXPECT_EQ(values(m.material_indices), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(values(m.sharp_faces), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(m.positions.borrowed(), !big);  // in place unless bytes had to be swapped
    positions[big] = float_values(m.positions);
    ASSERT_EQ(m.uv_maps.size(), 2u);
    EXPECT_EQ(m.default_uv, 1);
    EXPECT_EQ(m.active_uv, 1);
    // Element 3 is the second coordinate of corner 1; 0.75 shows that this is "B", as "A" holds
    // 0.25.
    EXPECT_EQ(float_values(m.uv_maps[1].uv)[3], 0.75f);
    // Colours: the corner one only; the face one is an attribute.
    ASSERT_EQ(m.colors.size(), 1u);
    EXPECT_EQ(m.colors[0].name, "Col");
    EXPECT_EQ(m.colors[0].is_byte, 1u);
    // The listing keeps the written order and leaves out the dot-named attribute, the single value
    // and the built-in arrays such as position and material_index.
    std::vector<std::string> listed;
    for (const auto& a : m.attributes) listed.push_back(a.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "B", "weight", "FaceCol", "Col"}));
  }
  EXPECT_EQ(positions[0], positions[1]);
  // Index 12 is the x of point 4, since 4 * 3 = 12.
  EXPECT_EQ(positions[0][12], 2.0f);
}

TEST(BlendMeshImport, MisalignedArraysAreCopied) {
  for (bool pad : {true, false}) {
    SCOPED_TRACE(pad ? "aligned" : "misaligned");
    SceneBuild b;
    // Has to be set before the first block is written, as the odd byte below shifts just what
    // follows it.
    b.w.pad = pad;
    b.w.put_raw(Bytes{7});  // shifts every later block by one byte when not padded
    MeshImport mi(b, current_mesh(b, false));
    ASSERT_NE(mi.mesh, nullptr);
    ASSERT_TRUE(mi.mesh->ok) << mi.mesh->error;
    // An aligned array is used in place, a misaligned one has to be copied to be read as words;
    // the values must be the same either way.
    EXPECT_EQ(mi.mesh->positions.borrowed(), pad);
    EXPECT_EQ(float_values(mi.mesh->positions)[12], 2.0f);
    EXPECT_EQ(values(mi.mesh->corner_verts), (std::vector<uint32_t>{0, 1, 2, 3, 1, 4, 2}));
  }
}

TEST(BlendMeshImport, LegacyCornersReorderedWithTheirLayers) {
  for (bool contiguous : {false, true}) {
    SCOPED_TRACE(contiguous ? "contiguous" : "loopstarts 4, 0");
    SceneBuild b;
    Writer& w = b.w;
    w.version = 300;
    Value m = b.id("Mesh", "MELegacy");
    m.set("verts_num", 5).set("faces_num", 2).set("corners_num", 7);
    std::vector<Value> verts;
    for (int i = 0; i < 5; ++i) verts.push_back(w.make("MVert").floats("co", {double(i), 0.5 * i, -1.0 * i}));
    m.ptr("mvert", w.put_array(verts));
    // In the first round face 0 takes corners 4 to 6 and face 1 takes 0 to 3, so the corners lie
    // in the opposite order to the faces. In the second round they follow on: 0 to 2, then 3 to 6.
    const int start0 = contiguous ? 0 : 4, start1 = contiguous ? 3 : 0;
    const int count0 = 3, count1 = 4;
    // The flag is set on the second face alone. The import reports the face without it as sharp,
    // hence {1, 0} below.
    m.ptr("mpoly", w.put_array({w.make("MPoly").set("loopstart", start0).set("totloop", count0).set("mat_nr", 2),
                                w.make("MPoly").set("loopstart", start1).set("totloop", count1).set("flag", 1)}));
    std::vector<Value> loops;
    const int corner_vert[7] = {0, 1, 2, 3, 4, 0, 2};
    for (int i = 0; i < 7; ++i) loops.push_back(w.make("MLoop").set("v", corner_vert[i]).set("e", 0));
    m.ptr("mloop", w.put_array(loops));
    std::vector<Value> uvs;
    // The first coordinate is the corner's old index, so after the import each UV tells which
    // corner it came from.
    for (int i = 0; i < 7; ++i) uvs.push_back(w.make("MLoopUV").floats("uv", {double(i), 10.0 + i}));
    const uint64_t uv_at = w.put_array(uvs);
    Value uv_layer = w.make("CustomDataLayer");
    uv_layer.set("type", 16).text("name", "UVMap").ptr("data", uv_at);
    Value normals = w.make("CustomDataLayer");
    // Two shorts per corner, 14 for the seven corners.
    normals.set("type", 41).text("name", "").ptr("data", w.put_raw(shorts_bytes(w, std::vector<uint16_t>(14, 7))));
    m.ptr("corner_data.layers", w.put_array({uv_layer, normals})).set("corner_data.totlayer", 2);
    MeshImport mi(b, m);
    ASSERT_NE(mi.mesh, nullptr);
    const BlendMesh& r = *mi.mesh;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(values(r.face_offsets), (std::vector<uint32_t>{0, 3, 7}));
    // Where each new corner comes from. Offsets must rise from 0, so faces stored out of order
    // need their corners moved: face 0 brings 4, 5, 6 to the front, and the vertex list becomes 4,
    // 0, 2, 0, 1, 2, 3.
    const std::vector<uint32_t> order = contiguous ? std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}
                                                   : std::vector<uint32_t>{4, 5, 6, 0, 1, 2, 3};
    std::vector<uint32_t> want_cv, want_uv_u;
    for (uint32_t n : order) want_cv.push_back(static_cast<uint32_t>(corner_vert[n]));
    EXPECT_EQ(values(r.corner_verts), want_cv);
    ASSERT_EQ(r.uv_maps.size(), 1u);
    const std::vector<float> uv = float_values(r.uv_maps[0].uv);
    for (size_t n = 0; n < order.size(); ++n) {
      EXPECT_EQ(uv[n * 2], float(order[n]));
      EXPECT_EQ(uv[n * 2 + 1], 10.0f + order[n]);
    }
    // These normals survive only if the corners kept their places; once the corners are reordered
    // they are dropped, while UVs move along.
    EXPECT_EQ(r.legacy_normals.empty(), !contiguous);
    EXPECT_EQ(values(r.material_indices), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(values(r.sharp_faces), (std::vector<uint8_t>{1, 0}));
    // The y of point 4, written as 0.5 * 4.
    EXPECT_EQ(float_values(r.positions)[3 * 4 + 1], 2.0f);
    EXPECT_EQ(r.default_uv, 0);
  }
}

TEST(BlendMeshImport, FailuresAndWhatStaysOptional) {
  struct Case {
    const char* what;
    // Changes the good mesh just before it is imported, so a case differs from "complete" in what
    // its function does and nothing else.
    std::function<void(SceneBuild&, Value&)> bend;
    const char* error;  // "" for ok
  };
  // Clears the face offsets so that the import turns to the polygon structs, and sets the counts
  // to match. Vertices and corners stay in the current layout, which leaves the polygon ranges as
  // the thing tested.
  auto legacy_polys = [](SceneBuild& b, Value& m, std::vector<std::pair<int64_t, int64_t>> polys, int corners) {
    m.ptr("face_offset_indices", 0);
    std::vector<Value> p;
    for (auto [s, n] : polys) p.push_back(b.w.make("MPoly").set("loopstart", double(s)).set("totloop", double(n)));
    m.ptr("mpoly", b.w.put_array(p)).set("faces_num", double(polys.size())).set("corners_num", corners);
  };
  // Edges are optional, the rest is not: claiming 60 edges with 6 stored loses the edge list but
  // keeps the mesh, while claiming 9 corners with 7 stored, or 9 points with 5, refuses it.
  const std::vector<Case> cases = {
      {"complete", [](SceneBuild&, Value&) {}, ""},
      {"negative count", [](SceneBuild&, Value& m) { m.set("edges_num", -1); }, "invalid element counts"},
      {"no faces and no corners", [](SceneBuild&, Value& m) { m.set("faces_num", 0).set("corners_num", 0); }, ""},
      {"short edge list", [](SceneBuild&, Value& m) { m.set("edges_num", 60); }, ""},
      {"no offsets", [](SceneBuild&, Value& m) { m.ptr("face_offset_indices", 0); }, "face array missing"},
      {"corner list short", [](SceneBuild&, Value& m) { m.set("corners_num", 9); }, "corner array truncated"},
      {"positions short", [](SceneBuild&, Value& m) { m.set("verts_num", 9); }, "position array truncated"},
      {"legacy: negative loopstart",
       [&](SceneBuild& b, Value& m) { legacy_polys(b, m, {{3, 4}, {-3, 3}}, 7); }, "polygon corner range out of bounds"},
      {"legacy: range beyond the corners",
       [&](SceneBuild& b, Value& m) { legacy_polys(b, m, {{3, 4}, {0, 2147483647}}, 7); },
       "polygon corner range out of bounds"},
      {"legacy: ranges overlapping past the corner count",
       [&](SceneBuild& b, Value& m) { legacy_polys(b, m, {{3, 4}, {0, 7}, {0, 7}}, 7); },
       "polygon corner range out of bounds"},
      {"legacy: reordered", [&](SceneBuild& b, Value& m) { legacy_polys(b, m, {{4, 3}, {0, 4}}, 7); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuild b;
    Value m = current_mesh(b, false);
    c.bend(b, m);
    MeshImport mi(b, m);
    ASSERT_NE(mi.mesh, nullptr);
    EXPECT_EQ(mi.mesh->error, c.error);
    EXPECT_EQ(mi.mesh->ok, std::string(c.error).empty());
    // The mesh passes, but a list too short for its count is dropped whole rather than kept in
    // part.
    if (std::string(c.what) == "short edge list") {
      EXPECT_TRUE(mi.mesh->edge_verts.empty());
    }
  }
  // Legacy arrays that are missing.
  for (const char* which : {"vertex", "corner"}) {
    SceneBuild b;
    Value m = b.id("Mesh", "MEM");
    m.set("verts_num", 3).set("faces_num", 1).set("corners_num", 3);
    m.ptr("face_offset_indices", b.w.put_words({0, 3}));
    // Vertices are checked before corners, so this case supplies them to get as far as the corner
    // check. Without them the vertex array is what gets reported.
    if (std::string(which) == "corner") {
      std::vector<Value> v(3, b.w.make("MVert"));
      m.ptr("mvert", b.w.put_array(v));
    }
    MeshImport mi(b, m);
    ASSERT_NE(mi.mesh, nullptr);
    EXPECT_EQ(mi.mesh->error, std::string(which) + " array missing");
  }
}

// The flag counts in version 400 and is ignored from the 401 file on, even though both write it.
// Where the angle member is missing, the default of 0.523599 radians, 30 degrees, is used.
TEST(BlendMeshImport, LegacyAutoSmoothByVersion) {
  for (int version : {400, 401}) {
    for (bool has_field : {false, true}) {
      Catalogue c = current_catalogue();
      if (!has_field) c.drop_member("Mesh", "smoothresh_legacy");
      SceneBuild b(c);
      b.w.version = version;
      Value m = current_mesh(b, false);
      m.set("flag", 0x20).set("smoothresh_legacy", 0.25);
      MeshImport mi(b, m);
      ASSERT_NE(mi.mesh, nullptr);
      EXPECT_EQ(mi.mesh->auto_smooth, version == 400 ? 1u : 0u);
      if (version == 400) {
        EXPECT_FLOAT_EQ(mi.mesh->auto_smooth_angle, has_field ? 0.25f : 0.523599f);
      }
    }
  }
}

// Files before 2.63 store faces only as tessellated faces, which are not
// read: a mesh there with points but no polygons is refused with that
// reason instead of coming in as loose points; from 2.63 on such a mesh is
// a point cloud or a wire and stays usable (it adds nothing later).
TEST(BlendMeshImport, NoPolygonsInFilesBefore263AreRefused) {
  // The seed is fixed and mt19937 is fully specified, so a failing round comes back on the next
  // run.
  std::mt19937 rng(263);
  for (int round = 0; round < 48; ++round) {
    const int version = 200 + static_cast<int>(rng() % 206);  // 2.00 to 4.05
    // About a third of the rounds have no points at all; the others have 1 to 50.
    const int points = static_cast<int>(rng() % 3 == 0 ? 0 : 1 + rng() % 50);
    // The polygon uses points 0, 1 and 2, so it needs at least three of them.
    const bool polygons = rng() % 3 == 0 && points >= 3;
    SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(points) + " points" +
                 (polygons ? ", one polygon" : ""));
    SceneBuild b;
    Writer& w = b.w;
    w.version = version;
    Value m = b.id("Mesh", "MEOld");
    m.set("verts_num", points);
    std::vector<Value> verts;
    for (int i = 0; i < points; ++i) verts.push_back(w.make("MVert").floats("co", {double(i), 1.0, 0.0}));
    // Without points the pointer stays null; such a mesh must still pass, whatever the version.
    if (!verts.empty()) m.ptr("mvert", w.put_array(verts));
    if (polygons) {
      m.set("faces_num", 1).set("corners_num", 3);
      m.ptr("mpoly", w.put_array({w.make("MPoly").set("loopstart", 0).set("totloop", 3)}));
      m.ptr("mloop", w.put_array({w.make("MLoop").set("v", 0), w.make("MLoop").set("v", 1), w.make("MLoop").set("v", 2)}));
    }
    MeshImport mi(b, m);
    ASSERT_NE(mi.mesh, nullptr);
    // All three conditions have to hold. Version 262 with 10 points and no polygon is refused; the
    // same mesh at 263, or with a polygon, or without points, is accepted.
    const bool refused = version < 263 && points > 0 && !polygons;
    EXPECT_EQ(mi.mesh->ok, !refused) << mi.mesh->error;
    EXPECT_EQ(mi.mesh->error, refused ? std::string(kTessellatedFacesOnly) : std::string());
    if (mi.mesh->ok) {
      EXPECT_EQ(mi.mesh->vertex_count, static_cast<uint32_t>(points));
      EXPECT_EQ(mi.mesh->face_count, polygons ? 1u : 0u);
    }
  }
}

TEST(BlendMeshImport, CustomDataUvActiveLayers) {
  SceneBuild b;
  Value m = current_mesh(b, false);
  // The mesh has no UV attributes of its own, so both maps come from these layers. Neither names
  // another layer as active, so the first one is active and default.
  customdata(b.w, &m, "corner_data",
             {{49, "A", floats_bytes(b.w, std::vector<float>(14, 1)), 0, 0},
              {49, "B", floats_bytes(b.w, std::vector<float>(14, 2)), 0, 0}});
  MeshImport mi(b, m);
  ASSERT_NE(mi.mesh, nullptr);
  ASSERT_EQ(mi.mesh->uv_maps.size(), 2u);
  EXPECT_EQ(mi.mesh->active_uv, 0);
  EXPECT_EQ(mi.mesh->default_uv, 0);
}

// Calls the validation directly on records filled by hand. Broken faces or corners refuse the
// mesh, whereas broken edge data is optional and is cleared while the mesh stays usable.
TEST(BlendMeshValidate, TopologyTable) {
  struct Case {
    const char* what;
    uint32_t V, E, F, K;
    std::vector<uint32_t> offsets, corner_verts, corner_edges, edge_verts;
    const char* error;
    // Whether the optional arrays are still there afterwards; compared only when the mesh passes.
    bool edges_kept, corner_edges_kept;
  };
  // Each case breaks one thing and keeps the rest right. "Not monotonic" starts at 0 and ends at 6
  // as it should, so just the step from 3 to 2 can be caught. Index cases use the first value
  // outside the range, such as vertex 4 of 4.
  const std::vector<Case> cases = {
      {"good", 4, 4, 1, 4, {0, 4}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 1, 2, 2, 3, 3, 0}, "", true, true},
      {"offsets short", 4, 0, 2, 4, {0, 4}, {0, 1, 2, 3}, {}, {}, "topology arrays truncated", false, false},
      {"corners short", 4, 0, 1, 4, {0, 4}, {0, 1, 2}, {}, {}, "topology arrays truncated", false, false},
      {"first offset", 4, 0, 1, 4, {1, 4}, {0, 1, 2, 3}, {}, {}, "face offsets inconsistent", false, false},
      {"last offset", 4, 0, 1, 4, {0, 3}, {0, 1, 2, 3}, {}, {}, "face offsets inconsistent", false, false},
      {"not monotonic", 4, 0, 3, 6, {0, 3, 2, 6}, {0, 1, 2, 3, 0, 1}, {}, {}, "face offsets not monotonic", false,
       false},
      {"corner vertex", 4, 0, 1, 4, {0, 4}, {0, 1, 4, 3}, {}, {}, "corner vertex index out of range", false, false},
      {"no faces, corners past the span", 4, 0, 0, 5, {}, {0, 1}, {}, {}, "", false, false},
      {"no faces, bad corner", 4, 0, 0, 2, {}, {0, 9}, {}, {}, "corner vertex index out of range", false, false},
      {"edge names vertex V", 4, 4, 1, 4, {0, 4}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 1, 2, 2, 3, 3, 4}, "", false,
       false},
      {"corner edges short", 4, 4, 1, 4, {0, 4}, {0, 1, 2, 3}, {0, 1, 2}, {0, 1, 1, 2, 2, 3, 3, 0}, "", true, false},
      {"corner edge past E", 4, 4, 1, 4, {0, 4}, {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 1, 2, 2, 3, 3, 0}, "", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlendMesh m;
    m.vertex_count = c.V;
    m.edge_count = c.E;
    m.face_count = c.F;
    m.corner_count = c.K;
    DnaArray_adopt(&m.positions, std::vector<uint32_t>(3 * c.V, 0));
    // An empty list in the table leaves the array as it was constructed, which stands for data
    // absent from the file.
    if (!c.offsets.empty()) DnaArray_adopt(&m.face_offsets, std::vector<uint32_t>(c.offsets));
    // Exactly as long as written, so a read past the end shows under ASan.
    if (!c.corner_verts.empty()) DnaArray_adopt(&m.corner_verts, std::vector<uint32_t>(c.corner_verts));
    if (!c.corner_edges.empty()) DnaArray_adopt(&m.corner_edges, std::vector<uint32_t>(c.corner_edges));
    if (!c.edge_verts.empty()) {
      DnaArray_adopt(&m.edge_verts, std::vector<uint32_t>(c.edge_verts));
      // Sharp flags are numbered by edge, so they must go when the edge list goes; the check below
      // ties both to the same expectation.
      DnaArray_adopt(&m.sharp_edges, std::vector<uint8_t>(c.E, 1));
    }
    const bool ok = BlendMesh_validate(nullptr, &m);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(m.error, c.error);
    if (ok) {
      EXPECT_EQ(!m.edge_verts.empty(), c.edges_kept);
      EXPECT_EQ(!m.sharp_edges.empty(), c.edges_kept);
      EXPECT_EQ(!m.corner_edges.empty(), c.corner_edges_kept);
    }
  }
  BlendMesh short_positions;
  short_positions.vertex_count = 2;
  // Two vertices need six words and five are given.
  DnaArray_adopt(&short_positions.positions, std::vector<uint32_t>(5, 0));
  EXPECT_FALSE(BlendMesh_validate(nullptr, &short_positions));
  EXPECT_EQ(short_positions.error, "position array truncated");
}

TEST(BlendMeshJobs, WorkerCountSerialAndPoolAgree) {
  // Many meshes, one of them large enough for the chunked corner check, and
  // one whose bad corner lies in the last chunk.
  auto build = [](SceneBuild& b) {
    std::vector<uint64_t> obs;
    for (int k = 0; k < 24; ++k) {
      // The first two meshes have 100000 faces, the other 22 between 12 and 33, so large and small
      // jobs run side by side.
      const uint32_t faces = k == 0 || k == 1 ? 100000 : 10 + k;
      // Face f uses points f, f + 1 and f + 2, so the last face reaches point faces + 1 and V - 1
      // is the highest valid index.
      const uint32_t V = faces + 2;
      std::vector<float> pos(3 * V);
      // Values vary by position and by mesh, so data that ended up in the wrong place or the wrong
      // mesh would show.
      for (uint32_t i = 0; i < pos.size(); ++i) pos[i] = float(i % 97) * 0.5f + float(k);
      std::vector<uint32_t> off(faces + 1), cv(faces * 3);
      for (uint32_t f = 0; f <= faces; ++f) off[f] = 3 * f;
      for (uint32_t f = 0; f < faces; ++f) cv[3 * f] = f, cv[3 * f + 1] = f + 1, cv[3 * f + 2] = f + 2;
      if (k == 1) cv.back() = V;  // out of range in the last chunk
      Value m = b.id("Mesh", "MEM" + std::to_string(k));
      m.set("verts_num", V).set("faces_num", faces).set("corners_num", faces * 3);
      m.ptr("face_offset_indices", b.w.put_words(off));
      storage(b.w, &m,
              {{"position", 7, 0, floats_bytes(b.w, pos)}, {".corner_vert", 3, 3, words_bytes(b.w, cv)},
               {"UVMap", 6, 3, floats_bytes(b.w, std::vector<float>(faces * 6, 0.5f))}});
      Value o = b.object("O" + std::to_string(k), 1);
      o.ptr("data", b.put("ME", m));
      obs.push_back(b.put("OB", o));
    }
    // A large legacy mesh: triangles over a strip of points, struct arrays
    // read element by element.
    const uint32_t faces = 70000, V = faces + 2;
    std::vector<Value> verts, edges, polys, loops, uvs;
    for (uint32_t i = 0; i < V; ++i) verts.push_back(b.w.make("MVert").floats("co", {double(i), 0.25 * (i % 7), 1.0}));
    // A chain of V - 1 edges in which each fifth one, starting with edge 0, carries the flag that
    // the import reports as sharp.
    for (uint32_t i = 0; i + 1 < V; ++i) edges.push_back(b.w.make("MEdge").set("v1", i).set("v2", i + 1).set("flag", i % 5 ? 0 : 0x200));
    for (uint32_t f = 0; f < faces; ++f) {
      // Material, UV and corner values are computed from the face number, so the checks at the end
      // can work out any element by hand.
      polys.push_back(b.w.make("MPoly").set("loopstart", 3 * f).set("totloop", 3).set("mat_nr", f % 3));
      for (uint32_t j = 0; j < 3; ++j) {
        loops.push_back(b.w.make("MLoop").set("v", f + j).set("e", f));
        uvs.push_back(b.w.make("MLoopUV").floats("uv", {double(f), double(j)}));
      }
    }
    Value m = b.id("Mesh", "MELegacy");
    m.set("verts_num", V).set("edges_num", V - 1).set("faces_num", faces).set("corners_num", 3 * faces);
    m.ptr("mvert", b.w.put_array(verts)).ptr("medge", b.w.put_array(edges)).ptr("mpoly", b.w.put_array(polys));
    m.ptr("mloop", b.w.put_array(loops));
    Value uv_layer = b.w.make("CustomDataLayer");
    uv_layer.set("type", 16).text("name", "UVMap").ptr("data", b.w.put_array(uvs));
    m.ptr("corner_data.layers", b.w.put_array({uv_layer})).set("corner_data.totlayer", 1);
    Value o = b.object("Legacy", 1);
    o.ptr("data", b.put("ME", m));
    // Added last, which is why the checks find this mesh at the back of the list.
    obs.push_back(b.put("OB", o));
    const uint64_t c = b.collection("Main", obs);
    b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
    b.view_layer("V", 1, {b.layer_collection(c)});
  };
  // The same content is written twice, so that each import finishes and reads a builder of its
  // own.
  SceneBuild serial_build, pool_build;
  build(serial_build);
  build(pool_build);
  BlendImportOptions serial_options;
  serial_options.parallel = 0;
  // Serial mode is set process-wide and must cover the import, which runs in the constructor of
  // serial. The earlier value is put back straight after, so the second import and later tests run
  // as before.
  const int32_t was = brim::Parallel_set_serial(1);
  Imported serial(serial_build.finish(), serial_options);
  brim::Parallel_set_serial(was);
  Imported pool(pool_build.finish());
  ASSERT_TRUE(serial.ok);
  ASSERT_TRUE(pool.ok);
  ASSERT_EQ(serial.scene.meshes.size(), pool.scene.meshes.size());
  for (size_t i = 0; i < serial.scene.meshes.size(); ++i) {
    const BlendMesh& a = serial.scene.meshes[i];
    const BlendMesh& c = pool.scene.meshes[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.ok, c.ok);
    // A refused mesh must give the same message from both runs, whichever chunk found the fault.
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(values(a.positions), values(c.positions));
    EXPECT_EQ(values(a.corner_verts), values(c.corner_verts));
    EXPECT_EQ(values(a.face_offsets), values(c.face_offsets));
    EXPECT_EQ(values(a.edge_verts), values(c.edge_verts));
    EXPECT_EQ(values(a.sharp_edges), values(c.sharp_edges));
    EXPECT_EQ(values(a.material_indices), values(c.material_indices));
    ASSERT_EQ(a.uv_maps.size(), c.uv_maps.size());
    for (size_t u = 0; u < a.uv_maps.size(); ++u) EXPECT_EQ(values(a.uv_maps[u].uv), values(c.uv_maps[u].uv));
  }
  EXPECT_TRUE(serial.scene.meshes[0].ok) << serial.scene.meshes[0].error;
  EXPECT_EQ(serial.scene.meshes[1].error, "corner vertex index out of range");
  const BlendMesh& legacy = pool.scene.meshes.back();
  ASSERT_TRUE(legacy.ok) << legacy.error;
  // Spot checks near the end of the arrays: 70000 faces of three corners end at 210000, and the
  // last corner of face 69999 is point 69999 + 2 = 70001.
  EXPECT_EQ(legacy.face_offsets.data[70000], 210000u);
  EXPECT_EQ(legacy.corner_verts.data[3 * 69999 + 2], 70001u);
  EXPECT_EQ(float_values(legacy.positions)[3 * 70001], 70001.0f);
  // The first coordinate at corner 2 of face 4321, which was written as the face number.
  EXPECT_EQ(float_values(legacy.uv_maps.at(0).uv)[2 * (3 * 4321 + 2)], 4321.0f);
  // Edge 5 is divisible by five and flagged, edge 6 is not.
  EXPECT_EQ(legacy.sharp_edges.data[5], 1);
  EXPECT_EQ(legacy.sharp_edges.data[6], 0);
  // Face 5 was given material 5 % 3 = 2.
  EXPECT_EQ(legacy.material_indices.data[5], 2u);
}

TEST(BlendMeshImport, AccessLogStaysOffUnlessAsked) {
  for (int big = 0; big < 2; ++big) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    SceneBuild b(current_catalogue(), big != 0);
    Value o = b.object("O", 1);
    o.ptr("data", b.put("ME", current_mesh(b, false)));
    const uint64_t ob = b.put("OB", o);
    const uint64_t c = b.collection("Main", {ob});
    b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
    b.view_layer("V", 1, {b.layer_collection(c)});
    Parsed parsed(b.finish());
    ASSERT_TRUE(parsed.ok);
    BlendScene scene;
    std::string error;
    ASSERT_TRUE(BlendImport_run(&parsed.file, nullptr, BlendImportOptions{}, &scene, &error));
    EXPECT_TRUE(parsed.file.access_log.empty());  // off by default
    // One entry per block switches the log on. The sizing has to follow the parsing, when the
    // number of blocks is known.
    parsed.file.access_log.assign(parsed.file.blocks.size(), 0);
    ASSERT_TRUE(BlendImport_run(&parsed.file, nullptr, BlendImportOptions{}, &scene, &error));
    ASSERT_TRUE(scene.meshes.at(0).ok);
    // Counts blocks by the element width noted for them, from 0 for not lent out up to 4 bytes.
    std::vector<int> widths(5, 0);
    for (uint8_t w : parsed.file.access_log) ++widths[w];
    if (big) {
      EXPECT_EQ(widths[0], static_cast<int>(parsed.file.blocks.size()));  // swapped copies are not lent out
    } else {
      EXPECT_EQ(widths[4], 6);  // positions, edges, face offsets, corner vertices and edges, material indices
      EXPECT_EQ(widths[1], 1);  // sharp faces
    }
    // Neither call names a block of a file, and both must simply return.
    BlendFile_note_access(&parsed.file, kBlendNoBlock, 4);
    BlendFile_note_access(nullptr, 0, 4);
  }
}
