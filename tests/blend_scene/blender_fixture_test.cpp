// The Blender 3.4 scene of fixtures/world.blend against Blender's own dump of
// it (fixtures/make_scene_fixtures.py): placements against
// depsgraph.object_instances, world matrices, mesh counts and names, lights
// and the shared camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "blend/container/container.h"
#include "blend/data_blocks/data_blocks.h"
#include "blend/libraries/libraries.h"
#include "blend/scene/scene.h"

using namespace brim_blend;

namespace {

// Joins the fixture directory, a compile-time macro, with the name. On Windows the result is also
// made absolute and given forward slashes; elsewhere it is used as joined.
std::string scene_fixture(const char* name) {
  const std::string path = std::string(BRIM_BLEND_SCENE_FIXTURES) + "/" + name;
#if defined(_WIN32)
  return std::filesystem::absolute(path).generic_string();
#else
  return path;
#endif
}

// Sixteen floats in the order the importer uses, with the translation in m[12] to m[14], so near()
// can compare them element by element without transposing.
struct Matrix {
  std::string key;
  float m[16];
};

// V, E, F and K are compared with the vertex, edge, face and corner counts. The hash is a weighted
// sum of the positions, and uv and colors are comma-separated name lists in the form joined()
// gives.
struct MeshDump {
  uint32_t V, E, F, K;
  double hash;
  std::string uv, colors;
};

// Instances are a list because one object may be drawn several times under the same key; the other
// records are looked up by name. A light is stored as type and energy, a camera as lens and user
// count.
struct Dump {
  std::string scene, camera;
  std::vector<Matrix> instances;
  std::map<std::string, Matrix> objects;
  std::map<std::string, MeshDump> meshes;
  std::map<std::string, std::pair<uint32_t, float>> lights;
  std::map<std::string, std::pair<float, int>> cameras;
};

// Reads one record per line, with the first word choosing its kind; a line of another kind is
// skipped. A file that cannot be opened gives an empty Dump and no error, so the callers have to
// notice that themselves.
Dump read_dump() {
  Dump d;
  std::ifstream in(scene_fixture("world_dump.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "scene") {
      std::string word;
      // The middle word is a label between the two names and is read just to step over it.
      s >> d.scene >> word >> d.camera;
    } else if (kind == "instance" || kind == "object") {
      Matrix m;
      s >> m.key;
      for (float& x : m.m) s >> x;
      if (kind == "instance") d.instances.push_back(m);
      else d.objects[m.key] = m;
    } else if (kind == "mesh") {
      std::string key, uv, colors;
      MeshDump m;
      s >> key >> m.V >> m.E >> m.F >> m.K >> m.hash >> uv >> colors;
      // Cuts a three-character prefix here and a seven-character one on the next line. A field
      // that is nothing but its prefix becomes an empty string, which equals joined() of no names;
      // a shorter field makes substr throw.
      m.uv = uv.substr(3);
      m.colors = colors.substr(7);
      d.meshes[key] = m;
    } else if (kind == "light") {
      std::string name;
      uint32_t type;
      float energy;
      s >> name >> type >> energy;
      d.lights[name] = {type, energy};
    } else if (kind == "camera") {
      std::string name;
      float lens;
      int users;
      s >> name >> lens >> users;
      d.cameras[name] = {lens, users};
    }
  }
  return d;
}

// The tolerance is absolute and applies to each element separately, so a large translation gets no
// more slack than a rotation term.
bool near(const float* a, const float* b, float tol) {
  for (int k = 0; k < 16; ++k)
    if (std::fabs(a[k] - b[k]) > tol) return false;
  return true;
}

// The list is taken by value, so sorting leaves the caller's order alone. With sort, {"b", "a"}
// gives "a,b"; an empty list gives "".
std::string joined(std::vector<std::string> names, bool sort) {
  if (sort) std::sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
  return out;
}

// Opens and imports the fixture in its constructor and releases the file in its destructor. Mesh
// arrays may point into the file's bytes, so the scene is to be read while its World is alive.
struct World {
  BlendFile file;
  BlendLibrarySet libraries;
  BlendScene scene;
  std::string error;
  bool ok = false;
  explicit World(uint32_t parallel = 1) {
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    libraries.options = o;
    // The gtest ASSERT macros cannot be used in a constructor, so a failure is just recorded here
    // and the tests stop at their own check of ok.
    EXPECT_TRUE(BlendFile_open(&file, scene_fixture("world.blend").c_str(), o, &error)) << error;
    BlendImportOptions options;
    options.parallel = parallel;
    ok = BlendImport_run(&file, &libraries, options, &scene, &error);
  }
  ~World() { BlendFile_release(&file); }
};

}  // namespace

TEST(BlendSceneBlender, PlacementsMatchBlendersInstances) {
  const Dump dump = read_dump();
  // Stops at once when the dump was not read, instead of reporting a misleading size mismatch
  // further down.
  ASSERT_FALSE(dump.instances.empty());
  World w;
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.scene.scene_name, dump.scene);
  // The scene's camera is an index into objects, not into cameras. A negative value means none and
  // must be ruled out before the cast to size_t.
  ASSERT_GE(w.scene.camera, 0);
  EXPECT_EQ(w.scene.objects[static_cast<size_t>(w.scene.camera)].key, dump.camera);
  // Every occurrence Blender draws is one placement of that object at that
  // matrix, and nothing else is placed.
  ASSERT_EQ(w.scene.placements.size(), dump.instances.size());
  // Each placement may answer for one instance only. With equal sizes and every instance found,
  // this makes the match one to one: two instances with the same key and matrix need two
  // placements.
  std::vector<bool> used(w.scene.placements.size(), false);
  for (const Matrix& inst : dump.instances) {
    bool found = false;
    for (size_t p = 0; p < w.scene.placements.size() && !found; ++p) {
      const BlendPlacement& pl = w.scene.placements[p];
      if (used[p] || w.scene.objects[static_cast<size_t>(pl.object)].key != inst.key) continue;
      if (!near(pl.world, inst.m, 1e-5f)) continue;
      used[p] = true;
      found = true;
    }
    EXPECT_TRUE(found) << "no placement of " << inst.key << " at (" << inst.m[12] << ", " << inst.m[13] << ", "
                       << inst.m[14] << ")";
  }
  // Nested instances carry their instancer chain in the path.
  bool nested = false;
  // LeafB sits below two instancers, Instancer and Inner, hence depth 2 for a path of three names.
  for (const BlendPlacement& p : w.scene.placements)
    nested |= p.path == "Instancer/Inner/LeafB" && p.depth == 2;
  EXPECT_TRUE(nested);
}

TEST(BlendSceneBlender, WorldMatricesAndHiddenObjects) {
  const Dump dump = read_dump();
  World w;
  ASSERT_TRUE(w.ok) << w.error;
  std::map<std::string, int32_t> by_key;
  for (size_t i = 0; i < w.scene.objects.size(); ++i) by_key[w.scene.objects[i].key] = static_cast<int32_t>(i);
  for (const char* key : {"Hidden", "InExcluded", "InExChild"}) {
    ASSERT_TRUE(by_key.count(key)) << key;  // records, never placed
    for (const BlendPlacement& p : w.scene.placements) EXPECT_NE(p.object, by_key[key]);
  }
  int compared = 0;
  for (const auto& [key, m] : dump.objects) {
    // A missing object is passed over here, but it leaves compared short of the dump's size, so
    // the count after the loop still fails.
    if (!by_key.count(key)) continue;
    const BlendObjectRecord& o = w.scene.objects[static_cast<size_t>(by_key[key])];
    EXPECT_TRUE(near(o.world_matrix, m.m, 1e-5f)) << key;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(dump.objects.size()));
  // The matrices rebuilt from the channels, parents and parent inverses
  // (not the stored ones) agree with Blender's too.
  std::vector<std::array<float, 16>> rebuilt(w.scene.objects.size());
  // One pass is enough because a parent has a lower index than its children, so its rebuilt matrix
  // is ready when they need it. An object without a parent keeps its local matrix as its world
  // matrix.
  for (size_t i = 0; i < w.scene.objects.size(); ++i) {
    const BlendObjectRecord& o = w.scene.objects[i];
    float m[16];
    std::copy(o.local_matrix, o.local_matrix + 16, m);
    if (o.parent >= 0) {  // parents are listed first
      float pw[16];
      // The order matters: parent world, then parent inverse, then the object's own local matrix.
      // Swapping factors would give another placement as soon as rotation or scale is involved.
      Blend_mat4_mul(pw, rebuilt[static_cast<size_t>(o.parent)].data(), o.parent_inverse);
      Blend_mat4_mul(m, pw, o.local_matrix);
    }
    std::copy(m, m + 16, rebuilt[i].begin());
    if (dump.objects.count(o.key)) EXPECT_TRUE(near(m, dump.objects.at(o.key).m, 1e-5f)) << "rebuilt " << o.key;
  }
  // The child's parent inverse: its rebuilt matrix agrees with the stored one.
  const BlendObjectRecord& child = w.scene.objects[static_cast<size_t>(by_key.at("Child"))];
  EXPECT_EQ(child.parent, by_key.at("Parent"));
  EXPECT_TRUE(child.world_from_file);
}

TEST(BlendSceneBlender, MeshesLightsAndCamera) {
  const Dump dump = read_dump();
  World w;
  ASSERT_TRUE(w.ok) << w.error;
  int compared = 0;
  for (const BlendMesh& m : w.scene.meshes) {
    SCOPED_TRACE(m.key);
    // A mesh the dump does not know fails here; one the import left out shows in the count after
    // the loop.
    ASSERT_TRUE(dump.meshes.count(m.key));
    const MeshDump& d = dump.meshes.at(m.key);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.vertex_count, d.V);
    EXPECT_EQ(m.edge_count, d.E);
    EXPECT_EQ(m.face_count, d.F);
    EXPECT_EQ(m.corner_count, d.K);
    // Two vertex indices per edge, computed in 64 bits so that doubling the count cannot wrap.
    EXPECT_EQ(m.edge_verts.count, 2 * uint64_t{d.E});
    double hash = 0;
    const float* p = reinterpret_cast<const float*>(m.positions.data);
    // The factor i + 1 makes the sum depend on vertex order. Points (1,0,0) and (0,1,0) give 1*1 +
    // 2*2 = 5, while the same points swapped give 1*2 + 2*1 = 4.
    for (uint32_t i = 0; i < m.vertex_count; ++i) hash += (i + 1) * (double(p[3 * i]) + 2.0 * p[3 * i + 1] + 3.0 * p[3 * i + 2]);
    // Relative tolerance with a floor: a hash of 2000 may be off by 0.02, one below 1 by 0.00001.
    EXPECT_NEAR(hash, d.hash, 1e-5 * std::max(1.0, std::fabs(d.hash)));
    std::vector<std::string> uv, colors;
    for (const auto& u : m.uv_maps) uv.push_back(u.name);
    for (const auto& c : m.colors) colors.push_back(c.name);
    // UV maps must come in the dump's order, whereas colour names are sorted first and so compare
    // as a set.
    EXPECT_EQ(joined(uv, false), d.uv);
    EXPECT_EQ(joined(colors, true), d.colors);
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(dump.meshes.size()));
  ASSERT_EQ(w.scene.lights.size(), dump.lights.size());
  for (const BlendLight& l : w.scene.lights) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(dump.lights.count(l.name));
    EXPECT_EQ(l.type, dump.lights.at(l.name).first);
    EXPECT_FLOAT_EQ(l.energy, dump.lights.at(l.name).second);
    EXPECT_FLOAT_EQ(l.color[1], 0.5f);
  }
  ASSERT_EQ(w.scene.cameras.size(), 1u);  // two objects share it
  EXPECT_EQ(w.scene.cameras[0].name, "Lens");
  EXPECT_FLOAT_EQ(w.scene.cameras[0].lens, dump.cameras.at("Lens").first);
  EXPECT_EQ(dump.cameras.at("Lens").second, 2);
  // The message is evaluated on failure alone, so warnings[0] is not touched when the list is
  // empty.
  EXPECT_TRUE(w.scene.warnings.empty()) << w.scene.warnings[0];
}

// Imports the same file with parallel set to 0 and to 1. Records are compared by index, so their
// order has to agree as well as their content.
TEST(BlendSceneBlender, WorkerCountSerialAndPoolRecordsAgree) {
  World serial(0), pool(1);
  ASSERT_TRUE(serial.ok && pool.ok);
  ASSERT_EQ(serial.scene.meshes.size(), pool.scene.meshes.size());
  for (size_t i = 0; i < serial.scene.meshes.size(); ++i) {
    const BlendMesh& a = serial.scene.meshes[i];
    const BlendMesh& b = pool.scene.meshes[i];
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.ok, b.ok);
    ASSERT_EQ(a.positions.count, b.positions.count);
    // The counts were asserted equal just before, which keeps memcmp inside both arrays; each
    // element is four bytes.
    EXPECT_EQ(0, std::memcmp(a.positions.data, b.positions.data, a.positions.count * 4));
    ASSERT_EQ(a.corner_verts.count, b.corner_verts.count);
    EXPECT_EQ(0, std::memcmp(a.corner_verts.data, b.corner_verts.data, a.corner_verts.count * 4));
  }
  ASSERT_EQ(serial.scene.placements.size(), pool.scene.placements.size());
  for (size_t i = 0; i < serial.scene.placements.size(); ++i)
    EXPECT_EQ(serial.scene.placements[i].path, pool.scene.placements[i].path);
}
