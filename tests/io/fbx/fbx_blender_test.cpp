// Blender 3.4 exports of one scene in axis and unit variants: the result's
// box, each mesh's box and the polygon and corner counts equal what
// Blender's own importer makes of the same file (blender/boxes.txt, made by
// blender/make_blender_fbx.py), mapped to +Y up and metres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/import/import_test_support.h"
#include "platform/fbx/fbx_kit.h"

namespace {

// Parses the dump into face and corner totals and named boxes, then checks each listed file in two
// ways. The import entry's result is tested as one merged mesh: total box, counts and channel
// flags. The kit then loads the same path again with target axes and unit set, and each mesh
// node's box is looked up by node name. Boxes start inverted, so the first point added sets both
// ends.
struct Box {
  double lo[3] = {1e300, 1e300, 1e300};
  double hi[3] = {-1e300, -1e300, -1e300};
  void add(const double p[3]) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  // Both corners go in as points, so b must already hold a point: an empty box would push 1e300
  // into hi and -1e300 into lo.
  void add(const Box& b) {
    add(b.lo);
    add(b.hi);
  }
};

struct BlenderFile {
  std::string name;
  uint64_t faces = 0, corners = 0;
  std::map<std::string, Box> meshes;
};

std::vector<BlenderFile> Blender_dump() {
  std::ifstream f(std::string(BRIM_FBX_BLENDER) + "/boxes.txt");
  std::vector<BlenderFile> out;
  std::string word;
  while (f >> word) {
    BlenderFile file;
    size_t meshes = 0;
    f >> file.name >> meshes >> file.faces >> file.corners;
    for (size_t m = 0; m < meshes; ++m) {
      std::string name;
      Box b;
      f >> name >> b.lo[0] >> b.lo[1] >> b.lo[2] >> b.hi[0] >> b.hi[1] >> b.hi[2];
      file.meshes[name] = b;
    }
    out.push_back(file);
  }
  return out;
}

// The tolerance is 1e-4 absolute up to a size of 1 and relative above it: a bound of 0.3 may be
// off by 0.0001, one of 250 by 0.025.
void Expect_box(const Box& got, const Box& want, const std::string& what) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got.lo[k], want.lo[k], 1e-4 * std::max(1.0, std::fabs(want.lo[k]))) << what << " low " << k;
    EXPECT_NEAR(got.hi[k], want.hi[k], 1e-4 * std::max(1.0, std::fabs(want.hi[k]))) << what << " high " << k;
  }
}

TEST(fbx_blender, EveryVariantGivesBlendersBoxes) {
  const std::vector<BlenderFile> files = Blender_dump();
  // A missing dump parses to an empty list, and without this check the loop would then pass
  // untested.
  ASSERT_GE(files.size(), 28u);
  for (const BlenderFile& file : files) {
    const std::string path = std::string(BRIM_FBX_BLENDER) + "/" + file.name;
    import_test::Read r(path);
    ASSERT_EQ(r.ok, 1) << file.name << ": " << r.error;
    Box world, want;
    for (uint64_t i = 0; i < r.points(); ++i) {
      const double p[3] = {r.g.positions.x.data[i], r.g.positions.y.data[i], r.g.positions.z.data[i]};
      world.add(p);
    }
    for (const auto& [name, box] : file.meshes) want.add(box);
    Expect_box(world, want, file.name);
    EXPECT_EQ(r.faces(), file.faces) << file.name;
    EXPECT_EQ(r.corners(), file.corners) << file.name;
    EXPECT_EQ(r.g.has_uvs, 1u) << file.name;
    EXPECT_EQ(r.g.has_normals, 1u) << file.name;

    // Each mesh's box, through the kit with the reader's options.
    brim::FbxKitLoadOpts opts{};
    opts.target_right = brim::kFbxKitAxisPosX;
    opts.target_up = brim::kFbxKitAxisPosY;
    opts.target_front = brim::kFbxKitAxisPosZ;
    opts.target_unit_meters = 1.0;
    brim::FbxKitError error{};
    brim::FbxKitScene* scene = brim::FbxKit_load_file(path.c_str(), &opts, &error);
    ASSERT_NE(scene, nullptr) << error.description;
    size_t seen = 0;
    for (uint64_t n = 0; n < scene->node_count; ++n) {
      const brim::FbxKitNode& node = scene->nodes[n];
      if (!node.mesh) continue;
      ++seen;
      const auto it = file.meshes.find(node.name);
      ASSERT_NE(it, file.meshes.end()) << file.name << " " << node.name;
      // Vertices are local to their mesh. Columns 0 to 2 carry the axes and column 3 the offset,
      // so q = (1, 0, 0) lands on cols[0] + cols[3].
      const brim::FbxKitMatrix& m = node.geometry_to_world;
      Box b;
      for (uint64_t v = 0; v < node.mesh->num_vertices; ++v) {
        const brim::FbxKitVec3 q = node.mesh->vertices[v];
        const double p[3] = {
            double(m.cols[0].x) * q.x + double(m.cols[1].x) * q.y + double(m.cols[2].x) * q.z + m.cols[3].x,
            double(m.cols[0].y) * q.x + double(m.cols[1].y) * q.y + double(m.cols[2].y) * q.z + m.cols[3].y,
            double(m.cols[0].z) * q.x + double(m.cols[1].z) * q.y + double(m.cols[2].z) * q.z + m.cols[3].z};
        b.add(p);
      }
      Expect_box(b, it->second, file.name + " " + node.name);
    }
    // The lookup above catches a node the dump lacks; this count catches a listed mesh that has no
    // node.
    EXPECT_EQ(seen, file.meshes.size()) << file.name;
    brim::FbxKit_free_scene(scene);
  }
}

}  // namespace
