// Hard edges through a save: meshes shaded flat or by angle are written to
// every format that carries normals and read back by outside readers
// (tinygltf for glTF, assimp for the others), and each corner's normal is
// checked against normals worked out here from the faces alone: unit face
// normals, the corners of a point grouped across its edges that are not
// hard, each group taking the normalised sum of its faces' normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/normals/normals.h"
#include "io/export/entry/entry.h"
#include "hard_edges_oracle.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"
#include "tinygltf_loader.h"
#include "writers_test_support.h"

using namespace brim;
using export_test::Scratch;

namespace {

using namespace hard_edges_oracle;

// A corner as a file gives it back: its position and its normal.
struct Corner {
  D3 p, n;
};
struct ReadBack {
  size_t vertices = 0;  // as the file stores them
  std::vector<std::vector<Corner>> faces;
};

// Corners whose normal is off the expected one, each read face matched to
// the mesh face holding all its points.
int Wrong_corners(const Expected& e, const ReadBack& r, std::string* first) {
  int wrong = 0;
  for (const auto& face : r.faces) {
    std::vector<uint32_t> ids;
    for (const Corner& c : face) {
      uint32_t best = 0;
      double d = 1e30;
      for (uint32_t p = 0; p < e.points.size(); ++p) {
        const D3 v = Sub(c.p, e.points[p]);
        if (Dot(v, v) < d) d = Dot(v, v), best = p;
      }
      ids.push_back(best);
    }
    int owner = -1;
    for (uint32_t f = 0; f < e.faces.size() && owner < 0; ++f) {
      bool all = true;
      for (uint32_t id : ids) all = all && std::find(e.faces[f].begin(), e.faces[f].end(), id) != e.faces[f].end();
      if (all) owner = static_cast<int>(f);
    }
    for (size_t i = 0; i < face.size(); ++i) {
      bool ok = owner >= 0;
      if (ok) {
        const auto& f = e.faces[static_cast<size_t>(owner)];
        const size_t at = static_cast<size_t>(std::find(f.begin(), f.end(), ids[i]) - f.begin());
        ok = Dot(Unit(face[i].n), e.normals[static_cast<size_t>(owner)][at]) > 0.9999;
      }
      if (!ok && wrong++ == 0 && first) {
        std::ostringstream s;
        s << "point " << ids[i] << " of face " << owner << " has normal (" << face[i].n[0] << ", " << face[i].n[1]
          << ", " << face[i].n[2] << ")";
        *first = s.str();
      }
    }
  }
  return wrong;
}

ReadBack Read_gltf(const std::string& path) {
  ReadBack r;
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  writers_test::Set_up_loader(&loader);
  std::string err, warn;
  EXPECT_TRUE(loader.LoadBinaryFromFile(&model, &err, &warn, path)) << err;
  auto floats = [&](int accessor, size_t i) {
    const tinygltf::Accessor& a = model.accessors[static_cast<size_t>(accessor)];
    const tinygltf::BufferView& v = model.bufferViews[static_cast<size_t>(a.bufferView)];
    const size_t stride = v.byteStride ? v.byteStride : 12;
    D3 out;
    float f[3];
    std::memcpy(f, model.buffers[static_cast<size_t>(v.buffer)].data.data() + v.byteOffset + a.byteOffset + stride * i,
                sizeof(f));
    for (int k = 0; k < 3; ++k) out[k] = f[k];
    return out;
  };
  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& prim : mesh.primitives) {
      const int pos = prim.attributes.at("POSITION");
      const auto nor = prim.attributes.find("NORMAL");
      if (nor == prim.attributes.end()) {
        ADD_FAILURE() << "no normals in " << path;
        return r;
      }
      r.vertices += model.accessors[static_cast<size_t>(pos)].count;
      const tinygltf::Accessor& ia = model.accessors[static_cast<size_t>(prim.indices)];
      const tinygltf::BufferView& iv = model.bufferViews[static_cast<size_t>(ia.bufferView)];
      const unsigned char* bytes = model.buffers[static_cast<size_t>(iv.buffer)].data.data() + iv.byteOffset + ia.byteOffset;
      for (size_t t = 0; t + 2 < ia.count; t += 3) {
        r.faces.emplace_back();
        for (size_t k = t; k < t + 3; ++k) {
          uint32_t index = 0;
          if (ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t s;
            std::memcpy(&s, bytes + 2 * k, 2);
            index = s;
          } else {
            std::memcpy(&index, bytes + 4 * k, 4);
          }
          r.faces.back().push_back({floats(pos, index), floats(nor->second, index)});
        }
      }
    }
  }
  return r;
}

// An OBJ file's faces: positions and the normals their corners name.
ReadBack Read_obj(const std::string& path) {
  ReadBack r;
  std::ifstream in(path);
  std::vector<D3> v, vn;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "v" || word == "vn") {
      D3 x{};
      s >> x[0] >> x[1] >> x[2];
      (word == "v" ? v : vn).push_back(x);
    } else if (word == "f") {
      r.faces.emplace_back();
      std::string c;
      while (s >> c) {
        const size_t a = c.find('/'), b = c.rfind('/');
        const long pi = std::stol(c.substr(0, a));
        const long ni = (a != std::string::npos && b > a && b + 1 < c.size()) ? std::stol(c.substr(b + 1)) : 0;
        if (ni <= 0) {
          ADD_FAILURE() << "a corner without a normal in " << path << ": " << line;
          return r;
        }
        r.faces.back().push_back({v[static_cast<size_t>(pi - 1)], vn[static_cast<size_t>(ni - 1)]});
      }
    }
  }
  r.vertices = v.size();
  return r;
}

// A cylinder about z of n sides, radius 1 and height 1.5: side quads and two
// n-gon caps, wound outward.
test::PolyMesh Cylinder(uint32_t n) {
  test::PolyMesh m;
  for (uint32_t ring = 0; ring < 2; ++ring) {
    for (uint32_t i = 0; i < n; ++i) {
      const double a = 2.0 * kPi * i / n;
      m.points.push_back(Vec3{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), ring ? 1.5f : 0.0f});
    }
  }
  for (uint32_t i = 0; i < n; ++i) m.faces.push_back({i, (i + 1) % n, n + (i + 1) % n, n + i});
  std::vector<uint32_t> top(n), bottom(n);
  for (uint32_t i = 0; i < n; ++i) top[i] = n + i, bottom[i] = n - 1 - i;
  m.faces.push_back(top);
  m.faces.push_back(bottom);
  return m;
}

// The same cylinder in triangles: each side quad split along a diagonal
// drawn by `diagonals` (bit i for quad i), each cap a fan round its centre.
test::PolyMesh Triangulated_cylinder(uint32_t n, uint64_t diagonals) {
  test::PolyMesh m = Cylinder(n);
  m.faces.clear();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = i, b = (i + 1) % n, c = n + (i + 1) % n, d = n + i;
    if (diagonals >> (i % 64) & 1) {
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    } else {
      m.faces.push_back({a, b, d});
      m.faces.push_back({b, c, d});
    }
  }
  const uint32_t top = static_cast<uint32_t>(m.points.size()), bottom = top + 1;
  m.points.push_back(Vec3{0.0f, 0.0f, 1.5f});
  m.points.push_back(Vec3{0.0f, 0.0f, 0.0f});
  for (uint32_t i = 0; i < n; ++i) {
    m.faces.push_back({top, n + i, n + (i + 1) % n});
    m.faces.push_back({bottom, (i + 1) % n, i});
  }
  return m;
}

int Save(const Geometry* g, const std::string& path) {
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  return ObjectsIO_write(g, path.c_str(), &o);
}

struct Shading {
  const char* name;
  int mode;
  float angle;
};
const Shading kFlat[] = {{"flat (mode 1)", 1, 0.0f}, {"by angle 30 (mode 2)", 2, 30.0f}};

}  // namespace

// The flat cube as glTF: one vertex per (point, face), each on its face's
// normal (turned inward when the normals were set flipped); smooth, one
// vertex per point.
TEST(hard_edges, FlatCubeGlbHas24VerticesOnTheirFaceNormals) {
  const test::PolyMesh cube = test::PolyMesh_cube(-0.5f, 0.5f);
  for (const Shading& s : kFlat) {
    test::Mesh m;
    test::Mesh_set(m.get(), cube);
    ASSERT_EQ(MeshOps_set_normals(m.get(), s.mode, s.angle, 0), 1);
    const std::string path = Scratch("cube.glb").string();
    ASSERT_EQ(Save(m.get(), path), 1) << ObjectsIO_last_error();
    const ReadBack r = Read_gltf(path);
    EXPECT_EQ(r.vertices, 24u) << s.name;
    std::string first;
    EXPECT_EQ(Wrong_corners(Expect(cube, true, 0), r, &first), 0) << s.name << ": " << first;
  }
  // Flipped flat normals stay flipped: each corner on its face's normal
  // turned inward.
  test::Mesh flipped;
  test::Mesh_set(flipped.get(), cube);
  ASSERT_EQ(MeshOps_set_normals(flipped.get(), 1, 0.0f, 1), 1);
  const std::string inward = Scratch("inward.glb").string();
  ASSERT_EQ(Save(flipped.get(), inward), 1);
  ReadBack in = Read_gltf(inward);
  EXPECT_EQ(in.vertices, 24u);
  for (auto& f : in.faces)
    for (Corner& c : f) c.n = {-c.n[0], -c.n[1], -c.n[2]};
  std::string first;
  EXPECT_EQ(Wrong_corners(Expect(cube, true, 0), in, &first), 0) << "flipped: " << first;
  test::Mesh smooth;
  test::Mesh_set(smooth.get(), cube);
  ASSERT_EQ(MeshOps_set_normals(smooth.get(), 0, 0.0f, 0), 1);
  const std::string path = Scratch("smooth.glb").string();
  ASSERT_EQ(Save(smooth.get(), path), 1);
  const ReadBack r = Read_gltf(path);
  EXPECT_EQ(r.vertices, 8u);
  EXPECT_EQ(Wrong_corners(Expect(cube, false, 180), r, nullptr), 0);
}

// Spheres whose every edge is soft keep one vertex per point, and a mesh
// whose flags mark no edge is saved byte for byte as one without flags.
TEST(hard_edges, SmoothSphereKeepsOneVertexPerPoint) {
  test::Mesh mode0, mode2;
  test::Mesh_uv_sphere(mode0.get(), 12, 24, 1.0f);
  test::Mesh_uv_sphere(mode2.get(), 12, 24, 1.0f);
  ASSERT_EQ(MeshOps_set_normals(mode0.get(), 0, 0.0f, 0), 1);
  ASSERT_EQ(MeshOps_set_normals(mode2.get(), 2, 30.0f, 0), 1);
  ASSERT_EQ(mode2.g.corner_flags.count, mode2.g.corner_points.count) << "angle mode keeps a flag per corner";
  for (const char* ext : {"glb", "obj", "ply", "fbx", "usda"}) {
    const std::string a = Scratch(std::string("mode0.") + ext).string(), b = Scratch(std::string("mode2.") + ext).string();
    ASSERT_EQ(Save(mode0.get(), a), 1) << ext;
    ASSERT_EQ(Save(mode2.get(), b), 1) << ext;
    EXPECT_TRUE(export_test::Read_file(a) == export_test::Read_file(b)) << ext;
  }
  const ReadBack r = Read_gltf(Scratch("mode2.glb").string());
  EXPECT_EQ(r.vertices, Geometry_point_count(mode2.get()));
}

// Cylinders of 5 to 40 sides at angles drawn with a fixed seed, as quads
// and n-gons or all in triangles (the save's path for triangle fans): caps
// always hard, the sides hard or soft by the angle; glTF and OBJ corners
// agree with the normals worked out here, and glTF has one vertex per
// (point, group).
TEST(hard_edges, CylindersAtDrawnAnglesMatchTheGroupedFaceNormals) {
  test::Rng rng(0x6a1d5e0c);
  for (int draw = 0; draw < 32; ++draw) {
    const uint32_t n = static_cast<uint32_t>(rng.uniform_int(5, 40));
    const double side = 360.0 / n;
    double angle = 0;
    do angle = rng.uniform_double(2.0, 88.0);
    while (std::fabs(angle - side) < 1.0);
    const test::PolyMesh cyl = draw % 2 ? Triangulated_cylinder(n, rng.next()) : Cylinder(n);
    test::Mesh m;
    test::Mesh_set(m.get(), cyl);
    ASSERT_EQ(MeshOps_set_normals(m.get(), 2, static_cast<float>(angle), 0), 1);
    const Expected e = Expect(cyl, false, angle);
    const std::string what = std::to_string(n) + " sides at " + std::to_string(angle) + " degrees" +
                             (draw % 2 ? " in triangles" : "");
    const std::string glb = Scratch("cyl.glb").string(), obj = Scratch("cyl.obj").string();
    ASSERT_EQ(Save(m.get(), glb), 1) << what;
    ASSERT_EQ(Save(m.get(), obj), 1) << what;
    const ReadBack g = Read_gltf(glb);
    EXPECT_EQ(g.vertices, e.groups) << what;
    std::string first;
    EXPECT_EQ(Wrong_corners(e, g, &first), 0) << what << ", glb: " << first;
    EXPECT_EQ(Wrong_corners(e, Read_obj(obj), &first), 0) << what << ", obj: " << first;
  }
}

#if defined(BRIM_ASSIMP_PROGRAM)
// The flat cube in every format assimp reads, as assimp gives it back
// (exported to OBJ): every corner on its face's normal. A smooth cube
// still reads back with its corners on the point normals.
TEST(hard_edges, AssimpReadsTheFlatCubeFlatInEveryFormat) {
  const test::PolyMesh cube = test::PolyMesh_cube(-0.5f, 0.5f);
  const Shading shadings[] = {kFlat[0], kFlat[1], {"smooth (mode 0)", 0, 0.0f}};
  for (const Shading& s : shadings) {
    test::Mesh m;
    test::Mesh_set(m.get(), cube);
    ASSERT_EQ(MeshOps_set_normals(m.get(), s.mode, s.angle, 0), 1);
    const Expected e = Expect(cube, s.mode != 0, s.mode == 0 ? 180.0 : 0.0);
    for (const char* ext : {"glb", "gltf", "obj", "ply", "fbx"}) {
      const std::string path = Scratch(std::string("cube.") + ext).string();
      const std::string out = Scratch(std::string("assimp_") + ext + ".obj").string();
      ASSERT_EQ(Save(m.get(), path), 1) << ext << ": " << ObjectsIO_last_error();
      std::filesystem::remove(out);
      const std::string log = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " export '" + path + "' '" + out + "' 2>&1");
      ASSERT_TRUE(std::filesystem::exists(out)) << ext << "\n" << log;
      const ReadBack r = Read_obj(out);
      EXPECT_EQ(r.faces.empty(), false) << ext;
      std::string first;
      EXPECT_EQ(Wrong_corners(e, r, &first), 0) << s.name << " " << ext << ": " << first;
    }
  }
}
#endif

#if defined(BRIM_NODE_PROGRAM)
// The split meshes as GLB and .gltf pass the Khronos validator without
// errors: the flat cube, a cylinder with hard caps and soft sides, and a
// cube with one pair of hard edges meeting at a corner.
TEST(hard_edges, ValidatorAcceptsTheSplitMeshes) {
  const std::string module = std::string(BRIM_GLTF_VALIDATOR_MODULES) + "/gltf-validator";
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "gltf-validator not installed under " << module;
  std::vector<std::string> files;
  auto write = [&](const Geometry* g, const std::string& stem) {
    for (const char* ext : {".glb", ".gltf"}) {
      files.push_back(Scratch(stem + ext).string());
      ASSERT_EQ(Save(g, files.back()), 1) << files.back() << ": " << ObjectsIO_last_error();
    }
  };
  test::Mesh cube, cylinder, crease;
  test::Mesh_set(cube.get(), test::PolyMesh_cube());
  ASSERT_EQ(MeshOps_set_normals(cube.get(), 1, 0.0f, 0), 1);
  write(cube.get(), "flat cube");
  test::Mesh_set(cylinder.get(), Cylinder(24));
  ASSERT_EQ(MeshOps_set_normals(cylinder.get(), 2, 30.0f, 0), 1);
  write(cylinder.get(), "cylinder");
  test::Mesh_set(crease.get(), test::PolyMesh_cube());
  ASSERT_EQ(MeshOps_set_normals(crease.get(), 0, 0.0f, 0), 1);
  std::vector<int32_t> flags(24, 0);
  flags[0] = flags[8] = 1;
  export_test::Fill(&crease.g.corner_flags, flags);
  write(crease.get(), "crease");
  export_test::Expect_gltf_files_valid(BRIM_NODE_PROGRAM, BRIM_GLTF_VALIDATOR_MODULES,
                                       std::string(BRIM_WRITERS_SCRIPTS) + "/gltf_validate.js", files);
}
#endif
