// Mesh parts of a .blend import on hand-built scenes: instance names and
// prototypes, slots and dropped faces, UDIM tiles, per-point against
// per-corner data, compaction, cancellation and the object warnings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/blend/mesh_parts.h"
#include "runtime/arrays/arrays.h"
#include "support/callback_overlap.h"

using namespace brim;
using namespace brim_blend;

namespace {

// Copies the bytes of the float into a word instead of converting the value: 1.0f gives
// 0x3F800000, not 1. The word arrays hold floats and integers alike, so a float has to pass
// through here first.
uint32_t Bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// Fills w with a copy of v that it owns. data is taken after the assignment to owned, because
// assigning can allocate a new buffer and an earlier pointer would dangle. count is in words, not
// in points or faces.
void Words(DnaWords* w, const std::vector<uint32_t>& v) {
  w->owned = v;
  w->data = w->owned.data();
  w->count = v.size();
}

// A usable mesh of the points (x, y, 0) and the faces; uvs per corner when given.
BlendMesh Mesh(const std::string& name, const std::vector<std::pair<float, float>>& points,
               const std::vector<std::vector<uint32_t>>& faces, const std::vector<int32_t>& material_indices = {},
               size_t slots = 0, const std::vector<std::pair<float, float>>& uvs = {}) {
  BlendMesh m;
  m.name = name;
  m.key = name;
  // The offsets start with a 0, so n faces give n + 1 of them: kTwoQuads gives {0, 4, 8}. Face k
  // owns the corners from off[k] up to, but not including, off[k + 1].
  std::vector<uint32_t> pos, off{0}, cv, mi;
  for (const auto& p : points) pos.insert(pos.end(), {Bits(p.first), Bits(p.second), Bits(0)});
  for (const auto& f : faces) {
    cv.insert(cv.end(), f.begin(), f.end());
    off.push_back(static_cast<uint32_t>(cv.size()));
  }
  // The cast keeps the bits of a negative index: -1 is stored as 0xFFFFFFFF and reads as -1 again
  // once taken as signed.
  for (const int32_t i : material_indices) mi.push_back(static_cast<uint32_t>(i));
  Words(&m.positions, pos);
  Words(&m.face_offsets, off);
  Words(&m.corner_verts, cv);
  if (!mi.empty()) Words(&m.material_indices, mi);
  m.vertex_count = static_cast<uint32_t>(points.size());
  m.face_count = static_cast<uint32_t>(faces.size());
  m.corner_count = static_cast<uint32_t>(cv.size());
  m.material_slots.assign(slots, -1);
  if (!uvs.empty()) {
    BlendUvMap map;
    map.name = "UVMap";
    std::vector<uint32_t> w;
    for (const auto& uv : uvs) w.insert(w.end(), {Bits(uv.first), Bits(uv.second)});
    Words(&map.uv, w);
    m.uv_maps.push_back(std::move(map));
    m.default_uv = 0;
  }
  m.ok = true;
  return m;
}

// Adds one object and one placement of it, and returns the object's index. A call makes a new
// object even under a name already used, so two calls with the same mesh give two objects sharing
// it. To place one object twice, copy its placement.
int32_t PlaceMesh(BlendScene* s, const std::string& object, int32_t mesh, const std::string& path,
                  std::vector<int32_t> slots = {}) {
  BlendObjectRecord o;
  o.name = object;
  o.key = object;
  o.type = 1;
  o.data = mesh;
  o.material_slots = std::move(slots);
  s->objects.push_back(o);
  BlendPlacement p;
  p.object = static_cast<int32_t>(s->objects.size() - 1);
  for (int i = 0; i < 16; ++i) p.world[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  p.path = path;
  s->placements.push_back(p);
  return p.object;
}

void AddMaterial(BlendScene* s, const std::string& name) {
  BlendMaterialRecord m;
  m.name = name;
  m.key = "MA" + name;
  s->materials.push_back(m);
}

// Runs the import steps on a scene in order and keeps the results for the checks. The queue names
// the meshes to prepare, the preparation fills work at the mesh's own index, and the last step
// builds the parts from scene and work. The queue and the last step append to the same warnings.
struct PartsRun {
  std::vector<BlendMeshWork> work;
  BlendMeshParts parts;
  std::vector<std::string> warnings;
  int result = 0;
  PartsRun(const BlendScene& s, const BlendPartMaterials& mats, const ObjectsIOReadOptions* options = nullptr,
      float scale = 1) {
    work.resize(s.meshes.size());
    for (const int32_t m : BlendImport_mesh_queue(s, &warnings)) BlendMesh_prepare(s.meshes[m], &work[m]);
    result = BlendImport_mesh_parts(s, work, mats, scale, options, &parts, &warnings);
  }
  ~PartsRun() { BlendMeshParts_release(&parts); }
  const Geometry& geometry(size_t k) const {
    // prototype counts from 1, so that 0 can mean the entry has a geometry of its own. An entry
    // with prototype 1 reads entries[0]; one with 0 reads itself.
    const ObjectsIOAssetMesh& e = parts.entries[k];
    return parts.entries[e.prototype ? e.prototype - 1 : k].geometry;
  }
};

// The three tables are indexed by scene material, so materials must be added to the scene before
// this call. A test then overwrites the row it needs; -1 stands for no output material.
BlendPartMaterials NoMaterials(const BlendScene& s) {
  BlendPartMaterials m;
  m.first.assign(s.materials.size(), -1);
  m.tiles.assign(s.materials.size(), {});
  m.uv_maps.assign(s.materials.size(), {});
  return m;
}

// Three columns by two rows of points. The two quads share the edge between points 1 and 4, so 6
// points stand against 8 corners, and a length of 6 or 8 tells whether data is kept per point or
// per corner.
const std::vector<std::pair<float, float>> kGrid = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
const std::vector<std::vector<uint32_t>> kTwoQuads = {{0, 1, 4, 3}, {1, 2, 5, 4}};

TEST(BlendAssetMeshParts, InstancesShareOneGeometry) {
  BlendScene s;
  s.meshes.push_back(Mesh("Plane", kGrid, kTwoQuads));
  // Three objects with one name, one path and one mesh. Keys must differ, so repeats get #1 and
  // #2; the entry names stay equal.
  for (int i = 0; i < 3; ++i) PlaceMesh(&s, "Cube", 0, "Cube");
  PartsRun r(s, NoMaterials(s), nullptr, 2.0f);
  ASSERT_EQ(r.result, 1);
  ASSERT_EQ(r.parts.entries.size(), 3u);
  EXPECT_EQ(r.parts.jobs.size(), 1u);
  EXPECT_EQ(r.parts.keys, (std::vector<std::string>{"Cube", "Cube#1", "Cube#2"}));
  EXPECT_EQ(r.parts.entries[0].prototype, 0);
  EXPECT_EQ(r.parts.entries[1].prototype, 1);
  EXPECT_EQ(r.parts.entries[2].prototype, 1);
  EXPECT_STREQ(r.parts.entries[2].name, "Cube");
  const Geometry& g = r.parts.entries[0].geometry;
  ASSERT_EQ(Geometry_point_count(&g), 6u);
  EXPECT_EQ(Geometry_face_count(&g), 2u);
  EXPECT_FLOAT_EQ(g.positions.x.data[5], 4.0f);  // scaled by 2
  // y is 1 * 2, still the source's second axis: points are scaled but not turned. The turn to Y up
  // is in the world matrix alone; doing it in both places would turn the mesh twice.
  EXPECT_FLOAT_EQ(g.positions.y.data[5], 2.0f);
  // A flat smooth plane: every corner of a point agrees, so normals are per point.
  ASSERT_EQ(g.has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&g.normals), 6u);
  EXPECT_FLOAT_EQ(g.normals.z.data[0], 1.0f);
  // World matrix: the identity turned to Y up, (x, y, z) -> (x, z, -y).
  // Column y (0, 1, 0) becomes (0, 0, -1), column z (0, 0, 1) becomes (0, 1, 0).
  EXPECT_EQ(r.parts.entries[0].world_matrix[2 + 4 * 1], -1.0f);
  EXPECT_EQ(r.parts.entries[0].world_matrix[1 + 4 * 2], 1.0f);
}

TEST(BlendAssetMeshParts, SlotsAndDroppedFaces) {
  BlendScene s;
  // Triangle, quad, a two-corner face; material indices 7 and -1 and 1 on 2 slots.
  s.meshes.push_back(Mesh("M", kGrid, {{0, 1, 4}, {1, 2, 5, 4}, {3, 4}}, {7, -1, 1}, 2));
  PlaceMesh(&s, "Obj", 0, "Obj");
  PartsRun r(s, NoMaterials(s));
  ASSERT_EQ(r.result, 1);
  const BlendMeshWork& w = r.work[0];
  EXPECT_FALSE(w.single_slot);
  EXPECT_FALSE(w.normals.empty()) << "normals of a multi-part mesh are computed in the preparation";
  ASSERT_EQ(w.slot_faces.size(), 2u);
  // Index -1 goes to slot 0 and index 7 to the last slot, 1. The third face also asks for slot 1
  // but has only two corners, so it is in neither list.
  EXPECT_EQ(w.slot_faces[0], std::vector<int32_t>{1});
  EXPECT_EQ(w.slot_faces[1], std::vector<int32_t>{0});
  // Two non-empty slots without materials: keys carry the slot, names do not.
  ASSERT_EQ(r.parts.entries.size(), 2u);
  EXPECT_EQ(r.parts.keys, (std::vector<std::string>{"Obj|0:", "Obj|1:"}));
  EXPECT_STREQ(r.parts.entries[1].name, "Obj");
  // Slot 0 holds the quad alone: its four points renumbered in first use.
  const Geometry& q = r.parts.entries[0].geometry;
  ASSERT_EQ(Geometry_point_count(&q), 4u);
  ASSERT_EQ(Geometry_face_count(&q), 1u);
  EXPECT_EQ(std::vector<int32_t>(q.corner_points.data, q.corner_points.data + 4), (std::vector<int32_t>{0, 1, 2, 3}));
  // The quad reads source vertices 1, 2, 5, 4, which become points 0, 1, 2, 3 in that order.
  // Vertices 0 and 3 are not used by it and are left out.
  EXPECT_FLOAT_EQ(q.positions.x.data[0], 1.0f);  // source vertex 1
  EXPECT_FLOAT_EQ(q.positions.x.data[1], 2.0f);  // source vertex 2
}

TEST(BlendAssetMeshParts, UdimTiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> uvs;  // per corner of the two quads
    std::vector<int32_t> tiles;                // expected entry tiles in order
  };
  auto quad = [](float u, float v) {
    return std::vector<std::pair<float, float>>{{u - 0.1f, v - 0.1f}, {u + 0.1f, v - 0.1f}, {u + 0.1f, v + 0.1f},
                                                {u - 0.1f, v + 0.1f}};
  };
  auto both = [&](float u0, float v0, float u1, float v1) {
    auto a = quad(u0, v0), b = quad(u1, v1);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The tile is 1001 + column + 10 * row, from the mean UV of a face. (1.5, 0.2) is column 1, row
  // 0: 1002. (0.5, 1.5) is column 0, row 1: 1011. A mean u of exactly -1.0 belongs to the tile on
  // its left, so column -2 gives 1001 - 2 = 999.
  const Case cases[] = {
      {"(0.5, 0.5) and (1.5, 0.2)", both(0.5f, 0.5f, 1.5f, 0.2f), {1001, 1002}},
      {"a mean u of exactly -1.0 is tile column -2",
       {{-1.0f, 0.5f}, {-1.0f, 0.5f}, {-1.0f, 0.5f}, {-1.0f, 0.5f}, {0.5f, 1.5f}, {0.5f, 1.5f}, {0.5f, 1.5f}, {0.5f, 1.5f}},
       {999, 1011}},
  };
  for (const Case& c : cases) {
    BlendScene s;
    AddMaterial(&s, "Tiled");
    s.meshes.push_back(Mesh("M", kGrid, kTwoQuads, {}, 1, c.uvs));
    PlaceMesh(&s, "Obj", 0, "Obj", {0});
    BlendPartMaterials mats = NoMaterials(s);
    // Scene material 0 starts at output material 0 and takes one output material per listed tile:
    // 0 for 1001 and 1 for 1002. Tiles 999 and 1011 of the second case are not listed and fall
    // back to 0.
    mats.first[0] = 0;
    mats.tiles[0] = {1001, 1002};
    PartsRun r(s, mats);
    ASSERT_EQ(r.result, 1) << c.what;
    ASSERT_EQ(r.parts.entries.size(), 2u) << c.what;
    for (size_t k = 0; k < 2; ++k) {
      const std::string t = std::to_string(c.tiles[k]);
      EXPECT_EQ(r.parts.keys[k], "Obj|0:MATiled|udim=" + t) << c.what;
      EXPECT_EQ(std::string(r.parts.entries[k].name), "Obj " + t) << c.what;
      // The entry of tile 1002 is material 0 + its position in the tile list.
      const int32_t expect_material = c.tiles[k] == 1002 ? 1 : 0;
      EXPECT_EQ(r.parts.entries[k].material, expect_material) << c.what;
    }
  }
  // The second tile's UVs are moved into the unit square: u - 1, then 1 - v.
  BlendScene s;
  AddMaterial(&s, "Tiled");
  s.meshes.push_back(Mesh("M", kGrid, kTwoQuads, {}, 1, cases[0].uvs));
  PlaceMesh(&s, "Obj", 0, "Obj", {0});
  BlendPartMaterials mats = NoMaterials(s);
  mats.first[0] = 0;
  mats.tiles[0] = {1001, 1002};
  PartsRun r(s, mats);
  ASSERT_EQ(r.parts.jobs.size(), 2u);
  EXPECT_EQ(r.parts.jobs[1].u_offset, -1.0f);
  EXPECT_EQ(r.parts.jobs[1].v_offset, 0.0f);
  const Geometry& g = r.parts.entries[1].geometry;
  ASSERT_EQ(g.has_uvs, 1u);
  // The first corner of the second quad is (1.5 - 0.1, 0.2 - 0.1) = (1.4, 0.1), which ends as
  // (0.4, 0.9). Float sums are rounded, hence the tolerance.
  EXPECT_NEAR(g.uvs.x.data[0], 1.4f - 1.0f, 1e-6);
  EXPECT_NEAR(g.uvs.y.data[0], 1.0f - 0.1f, 1e-6);
}

TEST(BlendAssetMeshParts, PerPointAgainstPerCornerUvs) {
  // Corners in face order: quad 0 uses points 0 1 4 3, quad 1 uses 1 2 5 4.
  auto uv_of = [](uint32_t p) { return std::pair<float, float>{0.5f * static_cast<float>(p % 3), 0.5f * static_cast<float>(p / 3)}; };
  // uv_of gives a point the same UV wherever it is used: point 5 is column 2, row 1, so (1.0,
  // 0.5). Eight corner UVs can then be stored as six point UVs.
  std::vector<std::pair<float, float>> shared;
  for (const auto& f : kTwoQuads)
    for (const uint32_t p : f) shared.push_back(uv_of(p));
  std::vector<std::pair<float, float>> seam = shared;
  // Corner 4 is the first of quad 1. Its u goes from 0.5 to 0.75 while corner 1, the same point in
  // quad 0, keeps 0.5. This one difference moves the whole map to per corner.
  seam[4].first += 0.25f;  // point 1 in quad 1 gets another u: a seam
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> uvs;
    uint64_t expected;
  };
  const Case cases[] = {{"shared", shared, 6u}, {"one seam", seam, 8u}};
  for (const Case& c : cases) {
    BlendScene s;
    s.meshes.push_back(Mesh("M", kGrid, kTwoQuads, {}, 0, c.uvs));
    PlaceMesh(&s, "Obj", 0, "Obj");
    PartsRun r(s, NoMaterials(s));
    ASSERT_EQ(r.parts.entries.size(), 1u);
    const Geometry& g = r.parts.entries[0].geometry;
    ASSERT_EQ(g.has_uvs, 1u) << c.what;
    EXPECT_EQ(VectorArray_length(&g.uvs), c.expected) << c.what;
    // Either way the UVs of corner 5 (point 2) read (1.0, 1 - 0).
    const uint64_t i = c.expected == 6 ? 2 : 5;
    EXPECT_FLOAT_EQ(g.uvs.x.data[i], 1.0f) << c.what;
    EXPECT_FLOAT_EQ(g.uvs.y.data[i], 1.0f) << c.what;
  }
}

TEST(BlendAssetMeshParts, EmptyGeometryIsDroppedWithItsInstances) {
  BlendScene s;
  // This mesh has points but no faces, so it is usable and still yields no geometry. Its entry and
  // the instance both have to go, or the instance would refer to a missing prototype.
  s.meshes.push_back(Mesh("NoFaces", {{0, 0}, {1, 0}, {0, 1}}, {}));
  s.meshes.push_back(Mesh("Plane", kGrid, kTwoQuads));
  PlaceMesh(&s, "A", 0, "A");
  PlaceMesh(&s, "B", 1, "B");
  PlaceMesh(&s, "A", 0, "A");
  PlaceMesh(&s, "B", 1, "B");
  PartsRun r(s, NoMaterials(s));
  ASSERT_EQ(r.result, 1);
  ASSERT_EQ(r.parts.entries.size(), 2u);
  EXPECT_EQ(r.parts.keys, (std::vector<std::string>{"B", "B#1"}));
  EXPECT_EQ(r.parts.sources, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(r.parts.entries[0].prototype, 0);
  EXPECT_EQ(r.parts.entries[1].prototype, 1) << "renumbered after the compaction";
}

// A point cloud or a wire as the reader leaves it: points (and edges) but
// no face offsets at all, not even the leading 0.
BlendMesh FacelessMesh(const std::string& name, uint32_t points, bool wire) {
  BlendMesh m;
  m.name = name;
  m.key = name;
  std::vector<uint32_t> pos, ev;
  for (uint32_t i = 0; i < points; ++i) pos.insert(pos.end(), {Bits(float(i)), Bits(0.5f * float(i)), Bits(1)});
  if (wire)
    for (uint32_t i = 0; i + 1 < points; ++i) ev.insert(ev.end(), {i, i + 1});
  Words(&m.positions, pos);
  if (!ev.empty()) Words(&m.edge_verts, ev);
  m.vertex_count = points;
  m.edge_count = static_cast<uint32_t>(ev.size() / 2);
  m.ok = true;
  return m;
}

TEST(BlendAssetMeshParts, FacelessMeshesAddNothingBesideOthers) {
  std::mt19937 rng(197);
  auto draw = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    BlendScene s;
    const int faceless = 1 + static_cast<int>(draw(4));
    // Rounds 0, 4, 8 and so on have no plane. Then want stays empty, and the import must still
    // succeed with no entries.
    const bool with_plane = round % 4 != 0;
    const int plane_at = with_plane ? static_cast<int>(draw(static_cast<uint32_t>(faceless) + 1)) : -1;
    std::vector<std::string> want;
    for (int k = 0; k <= faceless; ++k) {
      const std::string n = "O" + std::to_string(k);
      if (k == plane_at) {
        // Two slots without material indices still make one part, as no face is in slot 1, so the
        // key stays the bare object name.
        s.meshes.push_back(Mesh("Plane", kGrid, kTwoQuads, {}, draw(2) ? 2 : 0));
        want.push_back(n);
      } else if (k < faceless || with_plane) {
        // Up to 3 material slots: a faceless mesh is a single part either way.
        s.meshes.push_back(FacelessMesh("F" + std::to_string(k), 1 + draw(300), draw(2) == 0));
        s.meshes.back().material_slots.assign(draw(4), -1);
      } else {
        continue;
      }
      PlaceMesh(&s, n, static_cast<int32_t>(s.meshes.size() - 1), n);
    }
    PartsRun r(s, NoMaterials(s));
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.parts.keys, want);
    for (size_t k = 0; k < r.parts.entries.size(); ++k) {
      EXPECT_EQ(Geometry_point_count(&r.geometry(k)), 6u);
      EXPECT_EQ(Geometry_face_count(&r.geometry(k)), 2u);
    }
  }
}

TEST(BlendAssetMeshParts, FillOfAFacelessPartBuildsNothing) {
  for (const bool wire : {false, true}) {
    for (const uint32_t points : {1u, 3u, 70000u}) {
      SCOPED_TRACE(std::string(wire ? "wire" : "points") + " " + std::to_string(points));
      const BlendMesh m = FacelessMesh("F", points, wire);
      BlendMeshWork w;
      BlendMesh_prepare(m, &w);
      BlendPartJob job;
      job.mesh = 0;
      job.all_faces = w.single_slot;
      Geometry g;
      // Starts as true so that the check below proves the call clears it. The return value alone
      // does not say why nothing was built; this flag rules out a lack of memory.
      bool no_memory = true;
      EXPECT_FALSE(BlendMeshPart_fill(m, w, job, 1.0f, &g, &no_memory));
      EXPECT_FALSE(no_memory);
      EXPECT_EQ(Geometry_point_count(&g), 0u);
      EXPECT_EQ(Geometry_face_count(&g), 0u);
      Geometry_free(&g);
    }
  }
}

TEST(BlendAssetMeshParts, UvMapNamedByTheMaterial) {
  struct Case {
    const char* what;
    std::string material_map;
    int32_t default_uv;
    int32_t expected;
  };
  // The choice goes by the material's name, then the mesh's default, then map 0. An unknown name
  // is no error and is treated like an empty one.
  const Case cases[] = {{"named map", "Second", 0, 1},
                        {"unknown name: the default", "Nowhere", 1, 1},
                        {"no name: the default", "", 1, 1},
                        {"no default: the first", "", -1, 0}};
  for (const Case& c : cases) {
    BlendScene s;
    AddMaterial(&s, "Mat");
    std::vector<std::pair<float, float>> uvs(8, {0.25f, 0.25f});
    s.meshes.push_back(Mesh("M", kGrid, kTwoQuads, {}, 1, uvs));
    BlendUvMap second;
    second.name = "Second";
    std::vector<uint32_t> w(16, Bits(0.5f));
    Words(&second.uv, w);
    s.meshes[0].uv_maps.push_back(std::move(second));
    s.meshes[0].default_uv = c.default_uv;
    PlaceMesh(&s, "Obj", 0, "Obj", {0});
    BlendPartMaterials mats = NoMaterials(s);
    mats.first[0] = 0;
    mats.uv_maps[0] = c.material_map;
    PartsRun r(s, mats);
    ASSERT_EQ(r.parts.jobs.size(), 1u) << c.what;
    EXPECT_EQ(r.parts.jobs[0].uv_map, c.expected) << c.what;
    EXPECT_FLOAT_EQ(r.parts.entries[0].geometry.uvs.x.data[0], c.expected == 1 ? 0.5f : 0.25f) << c.what;
  }
}

int CancelAtOnce(void*) { return 1; }

TEST(BlendAssetMeshParts, CancelDuringJobsFailsAndLeavesNothing) {
  BlendScene s;
  s.meshes.push_back(Mesh("Plane", kGrid, kTwoQuads));
  PlaceMesh(&s, "A", 0, "A");
  ObjectsIOReadOptions o;
  ObjectsIOReadOptions_init(&o);
  o.cancel = CancelAtOnce;
  PartsRun r(s, NoMaterials(s), &o);
  EXPECT_EQ(r.result, 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_blend_asset_ex: cancelled");
  EXPECT_TRUE(r.parts.entries.empty());
}

// Jobs run side by side on the pool; a callback that is not thread-safe
// must still be entered by one job at a time.
TEST(BlendAssetMeshParts, CancelCallbackIsNeverEnteredTwiceAtOnce) {
  BlendScene s;
  // Each object gets its own mesh; on a shared one all 64 would be instances of a single job, and
  // no two jobs could overlap.
  for (int i = 0; i < 64; ++i) {
    s.meshes.push_back(Mesh("Plane" + std::to_string(i), kGrid, kTwoQuads));
    PlaceMesh(&s, "O" + std::to_string(i), i, "O" + std::to_string(i));
  }
  test::CallbackOverlap flight;
  ObjectsIOReadOptions o;
  ObjectsIOReadOptions_init(&o);
  o.cancel = test::NeverCancelRecordingOverlap;
  o.user_data = &flight;
  PartsRun r(s, NoMaterials(s), &o);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.parts.entries.size(), 64u);
  EXPECT_GE(flight.calls.load(), 64);
  EXPECT_EQ(flight.most.load(), 1);
}

TEST(BlendAssetMeshParts, ObjectWarningsOncePerObject) {
  BlendScene s;
  s.meshes.push_back(Mesh("Plane", kGrid, kTwoQuads));
  // ok is not set here, unlike in Mesh, so the mesh is skipped and error supplies the text in
  // brackets.
  BlendMesh bad;
  bad.name = "Broken";
  bad.error = "bad faces";
  s.meshes.push_back(std::move(bad));
  const int32_t k = PlaceMesh(&s, "K", 0, "K");
  s.objects[k].constraint_count = 2;
  BlendModifier on, off;
  on.type_name = "Subdivision";
  on.name = "Subsurf";
  off.type_name = "Mirror";
  off.name = "M";
  off.enabled = false;
  s.objects[k].modifiers = {on, on, off};
  // Two placements of one object: both make an entry, but the warnings about K come once. With F
  // that makes the 3 entries counted at the end.
  s.placements.push_back(s.placements.back());  // K placed again
  const int32_t f = PlaceMesh(&s, "F", 0, "F");
  s.objects[f].constraint_count = 3;
  // With this flag set, the 3 constraints of F raise no warning.
  s.objects[f].world_from_file = true;
  PlaceMesh(&s, "X", 1, "X");
  PlaceMesh(&s, "Y", 1, "Y");
  PartsRun r(s, NoMaterials(s));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "object 'X': mesh 'Broken' skipped (bad faces)",
                            "object 'K': modifiers not evaluated (base mesh imported): Subdivision 'Subsurf', "
                            "Subdivision 'Subsurf'",
                            "object 'K': 2 constraint(s) not evaluated",
                        }));
  EXPECT_EQ(r.parts.entries.size(), 3u);
}

}  // namespace
