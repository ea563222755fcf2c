// The glTF reader over the small fixtures of make_gltf_fixtures.py (each
// checked by the glTF validator in import_gltf.validator): values by closed
// form, failures by their texts, and the mends of the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/gltf/accessors/accessors.h"
#include "io/gltf/document/document.h"
#include "io/gltf/reader/reader.h"
#include "../import/import_test_support.h"

namespace {

using import_test::Read;

std::string Gltf(const std::string& name) { return import_test::Fixture("gltf/" + name); }

using import_test::Glb_of;

struct P3 {
  float x, y, z;
};
P3 At(const brim::VectorArray& a, uint64_t i) { return {a.x.data[i], a.y.data[i], a.z.data[i]}; }

brim::ObjectsIOReadOptions Options(float scale, uint32_t flags) {
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.scale = scale;
  o.flags = flags;
  return o;
}

TEST(gltf, FailureTable) {
  struct Case {
    const char* file;
    const char* message;
  };
  const std::string short_bin = Gltf("channels_short.bin");
  const std::string gone_bin = Gltf("channels_gone.bin");
  const Case cases[] = {
      {"scene_out_of_range.glb", "ObjectsIO_read_gltf: invalid scene"},
      {"lines_only.glb", "ObjectsIO_read_gltf: no meshes found"},
      {"indices_short.glb", "ObjectsIO_read_gltf: primitive convert failed"},
      {"index_eq_count.glb", "ObjectsIO_read_gltf: primitive convert failed"},
      {"sparse_index_eq_count.glb", "ObjectsIO_read_gltf: primitive convert failed"},
      {"sparse_index_short.glb", "ObjectsIO_read_gltf: primitive convert failed"},
      {"meshopt_oct12.glb", "ObjectsIO_read_gltf: primitive convert failed"},
      {"meshopt_length.glb", "ObjectsIO_read_gltf: primitive convert failed"},
      {"cycle.glb", "ObjectsIO_read_gltf: node graph has a cycle"},
      {"shared_children.glb", "ObjectsIO_read_gltf: node graph too large"},
      {"channels_short.gltf", nullptr},
      {"channels_missing.gltf", nullptr},
  };
  for (const Case& c : cases) {
    Read r(Gltf(c.file));
    EXPECT_EQ(r.ok, 0) << c.file;
    EXPECT_EQ(r.points(), 0u) << c.file;
    EXPECT_EQ(r.corners(), 0u) << c.file;
    if (c.message) {
      EXPECT_EQ(r.error, r.named(c.message)) << c.file;
    }
  }
  // The buffer named is not the file loaded, which follows.
  EXPECT_EQ(Read(Gltf("channels_short.gltf")).error, "ObjectsIO_read_gltf: Truncated glTF buffer: " +
                                                         import_test::Fixture("gltf") + "/channels_short.bin (" +
                                                         Gltf("channels_short.gltf") + ")");
  EXPECT_EQ(Read(Gltf("channels_missing.gltf")).error, "ObjectsIO_read_gltf: Cannot map glTF buffer: " +
                                                           import_test::Fixture("gltf") + "/channels_gone.bin (" +
                                                           Gltf("channels_missing.gltf") + ")");
  brim::Geometry g;
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read_gltf(nullptr, 1, nullptr, &g), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read_gltf: null pointer");
  EXPECT_EQ(brim::ObjectsIO_read_gltf(Gltf("channels.glb").c_str(), 1, nullptr, nullptr), 0);
  brim::Geometry_free(&g);
}

// Every form of the same document gives the same mesh: the fast reader
// (GLB), the library over a data uri and over a mapped buffer file.
TEST(gltf, ChannelsAndTheirForms) {
  Read glb(Gltf("channels.glb"));
  ASSERT_EQ(glb.ok, 1) << glb.error;
  EXPECT_EQ(glb.points(), 3u);
  EXPECT_EQ(glb.faces(), 1u);
  EXPECT_EQ(import_test::Ints(glb.g.face_offsets), (std::vector<int32_t>{0, 3}));
  ASSERT_EQ(glb.g.has_normals, 1u);
  ASSERT_EQ(glb.g.has_uvs, 1u);
  ASSERT_EQ(glb.g.has_colors, 1u);
  // Tight float normals under no transform are stored as read.
  EXPECT_EQ(At(glb.g.normals, 0).z, 2.0f);
  EXPECT_EQ(At(glb.g.normals, 2).z, 0.5f);
  // Flags 0: v as read.
  EXPECT_EQ(At(glb.g.uvs, 1).y, 0.75f);
  EXPECT_EQ(At(glb.g.uvs, 1).z, 0.0f);
  // Normalised bytes: 255 -> 1, 128 -> 128 * float(1/255); alpha dropped.
  EXPECT_EQ(At(glb.g.colors, 0).x, 1.0f);
  EXPECT_EQ(At(glb.g.colors, 0).y, 128.0f * (1.0f / 255.0f));
  EXPECT_EQ(At(glb.g.colors, 0).z, 0.0f);
  for (const char* other : {"channels_data.gltf", "channels_file.gltf"}) {
    Read r(Gltf(other));
    ASSERT_EQ(r.ok, 1) << other << ": " << r.error;
    import_test::Expect_same_mesh(glb.g, r.g);
  }
  Read raw(Gltf("colour_raw.glb"));
  ASSERT_EQ(raw.ok, 1);
  EXPECT_EQ(At(raw.g.colors, 0).x, 255.0f);
  EXPECT_EQ(At(raw.g.colors, 0).y, 128.0f);
}

TEST(gltf, VSwitchAndScale) {
  const brim::ObjectsIOReadOptions flip = Options(1.0f, 4);
  Read r(Gltf("channels.glb"), &flip);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(At(r.g.uvs, 1).y, 1.0f - 0.75f);
  const brim::ObjectsIOReadOptions flip_short = Options(1.0f, 1);
  Read s(Gltf("uv_ushort.glb"), &flip_short);
  ASSERT_EQ(s.ok, 1);
  EXPECT_EQ(At(s.g.uvs, 0).x, 0.0f);
  EXPECT_EQ(At(s.g.uvs, 0).y, 0.0f);  // 1 - 65535/65535
  EXPECT_EQ(At(s.g.uvs, 1).y, 1.0f);
  EXPECT_EQ(At(s.g.uvs, 2).x, 32768.0f * (1.0f / 65535.0f));
  // Scale 2 on a root translated by (1, 0, 0): the origin lands at (2, 0, 0)
  // and the normal stays as it was.
  const brim::ObjectsIOReadOptions twice = Options(2.0f, 0);
  Read t(Gltf("translated.glb"), &twice);
  ASSERT_EQ(t.ok, 1);
  EXPECT_EQ(At(t.g.positions, 0).x, 2.0f);
  EXPECT_EQ(At(t.g.positions, 1).x, 4.0f);
  EXPECT_EQ(At(t.g.normals, 0).y, 1.0f);
  EXPECT_EQ(At(t.g.normals, 0).x, 0.0f);
}

TEST(gltf, CornersAndScenes) {
  Read seven(Gltf("seven_indices.glb"));
  ASSERT_EQ(seven.ok, 1);
  EXPECT_EQ(seven.faces(), 2u);
  EXPECT_EQ(import_test::Ints(seven.g.corner_points), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  Read five(Gltf("five_points.glb"));
  ASSERT_EQ(five.ok, 1);
  EXPECT_EQ(five.points(), 5u);
  EXPECT_EQ(import_test::Ints(five.g.corner_points), (std::vector<int32_t>{0, 1, 2}));
  Read bytes(Gltf("indices_byte.glb"));
  EXPECT_EQ(bytes.ok, 1);
  Read last(Gltf("index_last.glb"));
  EXPECT_EQ(last.ok, 1);
  Read scene(Gltf("no_default_scene.glb"));
  EXPECT_EQ(scene.ok, 1);
  // One mesh under three nodes: parent, its child, then the sibling.
  Read order(Gltf("two_nodes_order.glb"));
  ASSERT_EQ(order.ok, 1);
  ASSERT_EQ(order.points(), 9u);
  EXPECT_EQ(At(order.g.positions, 0).x, 1.0f);
  EXPECT_EQ(At(order.g.positions, 3).x, 1.0f);
  EXPECT_EQ(At(order.g.positions, 3).y, 10.0f);
  EXPECT_EQ(At(order.g.positions, 6).x, 2.0f);
  EXPECT_EQ(import_test::Ints(order.g.corner_points), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // A 16-number matrix wins over the translation; 15 numbers do not count.
  Read matrix(Gltf("matrix_and_trs.glb"));
  ASSERT_EQ(matrix.ok, 1);
  EXPECT_EQ(At(matrix.g.positions, 0).x, 5.0f);
  // A matrix of 15 numbers is no matrix: the node's translation (1, 0, 0)
  // applies, in the binary container and in the text form alike.
  for (const char* name : {"matrix_15.glb", "matrix_15.gltf"}) {
    Read fifteen(Gltf(name));
    ASSERT_EQ(fifteen.ok, 1) << name << ": " << fifteen.error;
    EXPECT_EQ(At(fifteen.g.positions, 0).x, 1.0f) << name;
    EXPECT_EQ(At(fifteen.g.positions, 1).x, 2.0f) << name;
  }
}

TEST(gltf, ChannelsKeptOnlyWhenEveryPrimitiveHasThem) {
  struct Case {
    const char* file;
    uint32_t normals;
  };
  for (const Case& c : {Case{"normals_on_one.glb", 0}, Case{"normal_vec2.glb", 0},
                        Case{"normal_count_mismatch.glb", 0}, Case{"translated.glb", 1}}) {
    Read r(Gltf(c.file));
    ASSERT_EQ(r.ok, 1) << c.file << ": " << r.error;
    EXPECT_EQ(r.g.has_normals, c.normals) << c.file;
    EXPECT_EQ(r.g.normals.x.count, c.normals ? r.points() : 0u) << c.file;
  }
}

TEST(gltf, ComponentConversions) {
  // -128 normalised is -1, not below.
  Read b(Gltf("byte_positions.glb"));
  ASSERT_EQ(b.ok, 1);
  EXPECT_EQ(At(b.g.positions, 0).x, -1.0f);
  EXPECT_EQ(At(b.g.positions, 1).x, 127.0f * (1.0f / 127.0f));
  // Interleaved and short normals are made unit.
  for (const char* file : {"normal_stride24.glb", "normal_short.glb"}) {
    Read r(Gltf(file));
    ASSERT_EQ(r.ok, 1) << file;
    EXPECT_FLOAT_EQ(At(r.g.normals, 0).z, 1.0f) << file;
  }
  Read z(Gltf("zero_normal_rotated.glb"));
  ASSERT_EQ(z.ok, 1);
  EXPECT_EQ(At(z.g.normals, 0).x, 0.0f);
  EXPECT_EQ(At(z.g.normals, 0).y, 0.0f);
  EXPECT_EQ(At(z.g.normals, 0).z, 0.0f);
  // (0, 0, 1) turned a quarter about x: (0, -1, 0).
  EXPECT_NEAR(At(z.g.normals, 1).y, -1.0f, 1e-6);
  // w = 2 divides, w = 0 leaves the point.
  Read w2(Gltf("w_two.glb"));
  ASSERT_EQ(w2.ok, 1);
  EXPECT_EQ(At(w2.g.positions, 0).x, 0.5f);
  EXPECT_EQ(At(w2.g.positions, 0).z, 1.5f);
  Read w0(Gltf("w_zero.glb"));
  ASSERT_EQ(w0.ok, 1);
  EXPECT_EQ(At(w0.g.positions, 0).y, 2.0f);
  Read c4(Gltf("colour_vec4.glb"));
  ASSERT_EQ(c4.ok, 1);
  EXPECT_EQ(At(c4.g.colors, 0).x, 1.0f);
  EXPECT_EQ(At(c4.g.colors, 0).z, 0.25f);
}

TEST(gltf, SparseAccessors) {
  Read none(Gltf("sparse_no_view.glb"));
  ASSERT_EQ(none.ok, 1) << none.error;
  EXPECT_EQ(At(none.g.positions, 0).x, 0.0f);
  EXPECT_EQ(At(none.g.positions, 1).x, 5.0f);
  EXPECT_EQ(At(none.g.positions, 1).z, 7.0f);
  EXPECT_EQ(At(none.g.positions, 2).y, 0.0f);
  Read over(Gltf("sparse_over_view.glb"));
  ASSERT_EQ(over.ok, 1) << over.error;
  EXPECT_EQ(At(over.g.positions, 1).y, 6.0f);
  EXPECT_EQ(At(over.g.positions, 2).y, 1.0f);  // from the view
}

TEST(gltf, GlbContainers) {
  Read pad(Gltf("json_zero_pad.glb"));
  EXPECT_EQ(pad.ok, 1) << pad.error;
  Read zeros(Gltf("json_zeros.glb"));
  EXPECT_EQ(zeros.ok, 0);
  Read no_buffers(Gltf("no_buffers.glb"));
  ASSERT_EQ(no_buffers.ok, 1) << no_buffers.error;
  EXPECT_EQ(At(no_buffers.g.positions, 1).x, 1.0f);
  Read two(Gltf("two_bins.glb"));
  ASSERT_EQ(two.ok, 1) << two.error;
  EXPECT_EQ(At(two.g.positions, 1).x, 1.0f);  // the second chunk, not the 9s
  Read external(Gltf("glb_external.glb"));
  ASSERT_EQ(external.ok, 1) << external.error;
  // The buffer file's indices, not the BIN chunk's.
  EXPECT_EQ(import_test::Ints(external.g.corner_points), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(At(external.g.positions, 2).y, 5.0f);
  Read data(Gltf("data_uri.glb"));
  ASSERT_EQ(data.ok, 1) << data.error;
  EXPECT_EQ(At(data.g.positions, 0).x, 3.0f);
  EXPECT_EQ(At(data.g.positions, 2).y, 5.0f);
}

// A unit sphere with unit normals under scale (1, 4, 1): an ellipsoid whose
// normal at (x, y, z) is (x, y / 16, z) made unit, in terms of the
// ellipsoid's own points (x, 4 y0, z) -> gradient (x, y / 16, z).
TEST(gltf, NormalsUnderNonUniformScale) {
  Read r(Gltf("sphere_scaled.glb"));
  ASSERT_EQ(r.ok, 1) << r.error;
  ASSERT_EQ(r.g.has_normals, 1u);
  double worst = 0;
  for (uint64_t i = 0; i < r.points(); ++i) {
    const P3 p = At(r.g.positions, i);
    const double gx = p.x, gy = p.y / 16.0, gz = p.z;
    const double len = std::sqrt(gx * gx + gy * gy + gz * gz);
    const P3 n = At(r.g.normals, i);
    worst = std::fmax(worst, std::fabs(n.x - gx / len));
    worst = std::fmax(worst, std::fabs(n.y - gy / len));
    worst = std::fmax(worst, std::fabs(n.z - gz / len));
  }
  EXPECT_LT(worst, 1e-5);
}

TEST(gltf, NodeLocalMatrixClosedForm) {
  tinygltf::Node n;
  const double s = std::sqrt(0.5);
  n.rotation = {0, 0, s, s};  // a quarter turn about z
  n.scale = {2, 3, 4};
  n.translation = {7, 8, 9};
  float m[16];
  brim::ObjectsIO_gltf_node_local_matrix(n, m);
  // Column 0 is R (2, 0, 0) = (0, 2, 0); column 1 is R (0, 3, 0) = (-3, 0, 0).
  const float want[16] = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 7, 8, 9, 1};
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], want[k], 1e-6) << k;
  // A matrix of other than 16 numbers is no matrix: T R S applies.
  n.matrix.assign(15, 0.0);
  float again[16];
  brim::ObjectsIO_gltf_node_local_matrix(n, again);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(again[k], m[k]) << k;
  n.matrix.assign(16, 0.5);
  brim::ObjectsIO_gltf_node_local_matrix(n, again);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(again[k], 0.5f) << k;
}

TEST(gltf, BaseDirAndBufferPaths) {
  EXPECT_EQ(brim::ObjectsIO_gltf_base_dir(nullptr), ".");
  EXPECT_EQ(brim::ObjectsIO_gltf_base_dir("a.gltf"), ".");
  EXPECT_EQ(brim::ObjectsIO_gltf_base_dir("/a.gltf"), "");
  EXPECT_EQ(brim::ObjectsIO_gltf_base_dir("x/y\\a.gltf"), "x/y");
  EXPECT_EQ(brim::ObjectsIO_gltf_buffer_path("d", "b.bin"), "d/b.bin");
  EXPECT_EQ(brim::ObjectsIO_gltf_buffer_path("d", "/abs/b.bin"), "/abs/b.bin");
  EXPECT_EQ(brim::ObjectsIO_gltf_buffer_path("d", "\\b.bin"), "\\b.bin");
  EXPECT_EQ(brim::ObjectsIO_gltf_buffer_path("d", "C:b.bin"), "C:b.bin");
  EXPECT_EQ(brim::ObjectsIO_gltf_decode_uri("a%20b+c"), "a b c");
}

// A generated file of 64 primitives and 1M points: the pool and the serial
// switch give the same bits.
TEST(gltf, ReadWorkerCountGivesTheSameArrays) {
  const uint32_t prims = 64, per = 16384;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  std::string bin;
  auto put = [&](const void* p, size_t n) { bin.append(static_cast<const char*>(p), n); };
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
  std::string nodes, meshes, accessors, views;
  for (uint32_t k = 0; k < prims; ++k) {
    json += (k ? "," : "") + std::to_string(k);
    const double t = 0.1 * k;
    nodes += std::string(k ? "," : "") + "{\"mesh\":" + std::to_string(k) + ",\"translation\":[" +
             std::to_string(t) + ",0,0],\"scale\":[1," + std::to_string(1 + t) + ",2]}";
    const uint64_t base_view = 4 * k;
    const uint64_t offset = bin.size();
    for (uint32_t i = 0; i < 3 * per; ++i) {
      const float v = u(rng);
      put(&v, 4);
    }
    for (uint32_t i = 0; i < per; ++i) {
      const float n[3] = {u(rng), u(rng), u(rng)};
      put(n, 12);
    }
    for (uint32_t i = 0; i < per; ++i) {
      const float uv[2] = {u(rng), u(rng)};
      put(uv, 8);
    }
    for (uint32_t i = 0; i < 3 * per; ++i) {
      const uint32_t idx = static_cast<uint32_t>(rng() % per);
      put(&idx, 4);
    }
    const uint64_t sizes[4] = {12ull * per, 12ull * per, 8ull * per, 12ull * per};
    uint64_t at = offset;
    for (int v = 0; v < 4; ++v) {
      views += std::string(views.empty() ? "" : ",") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
               ",\"byteLength\":" + std::to_string(sizes[v]) + "}";
      at += sizes[v];
    }
    const char* types[4] = {"VEC3", "VEC3", "VEC2", "SCALAR"};
    for (int v = 0; v < 4; ++v) {
      accessors += std::string(accessors.empty() ? "" : ",") + "{\"bufferView\":" + std::to_string(base_view + v) +
                   ",\"componentType\":" + (v == 3 ? "5125" : "5126") +
                   ",\"count\":" + std::to_string(v == 3 ? 3 * per : per) + ",\"type\":\"" + types[v] + "\"}";
    }
    meshes += std::string(k ? "," : "") + "{\"primitives\":[{\"attributes\":{\"POSITION\":" +
              std::to_string(base_view) + ",\"NORMAL\":" + std::to_string(base_view + 1) +
              ",\"TEXCOORD_0\":" + std::to_string(base_view + 2) + "},\"indices\":" + std::to_string(base_view + 3) +
              "}]}";
  }
  json += "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes + "],\"accessors\":[" + accessors +
          "],\"bufferViews\":[" + views + "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]}";
  while (json.size() % 4) json += ' ';
  const std::string glb = Glb_of(json, bin);
  const std::string path = import_test::Write("big.glb", glb);
  const brim::ObjectsIOReadOptions o = Options(0.5f, 1);
  Read threaded(path, &o);
  ASSERT_EQ(threaded.ok, 1) << threaded.error;
  EXPECT_EQ(threaded.points(), uint64_t{prims} * per);
  EXPECT_EQ(threaded.faces(), uint64_t{prims} * per);
  EXPECT_EQ(threaded.g.has_normals, 1u);
  // The last primitive's first corner names its own first point onwards.
  EXPECT_GE(threaded.g.corner_points.data[threaded.corners() - 3], static_cast<int32_t>((prims - 1) * per));
  import_test::Serial serial;
  Read alone(path, &o);
  import_test::Expect_same_mesh(threaded.g, alone.g);
}

}  // namespace

namespace {

// The largest distance from a point of `a` to its nearest point of `b`, by
// brute force.
double Farthest_nearest(const brim::Geometry& a, const brim::Geometry& b) {
  double worst = 0;
  for (uint64_t i = 0; i < brim::Geometry_point_count(&a); ++i) {
    const P3 p = At(a.positions, i);
    double best = 1e300;
    for (uint64_t j = 0; j < brim::Geometry_point_count(&b); ++j) {
      const P3 q = At(b.positions, j);
      const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
      best = std::fmin(best, dx * dx + dy * dy + dz * dz);
    }
    worst = std::fmax(worst, std::sqrt(best));
  }
  return worst;
}

// Faces whose three corners sit at three different places.
uint64_t Proper_faces(const brim::Geometry& g) {
  uint64_t n = 0;
  for (uint64_t f = 0; f < brim::Geometry_face_count(&g); ++f) {
    const int32_t* c = g.corner_points.data + 3 * f;
    const P3 a = At(g.positions, c[0]), b = At(g.positions, c[1]), d = At(g.positions, c[2]);
    auto same = [](P3 u, P3 v) { return u.x == v.x && u.y == v.y && u.z == v.z; };
    if (!same(a, b) && !same(b, d) && !same(a, d)) ++n;
  }
  return n;
}

// Faces whose three corners name three different points.
uint64_t Distinct_corner_faces(const brim::Geometry& g) {
  uint64_t n = 0;
  for (uint64_t f = 0; f < brim::Geometry_face_count(&g); ++f) {
    const int32_t* c = g.corner_points.data + 3 * f;
    if (c[0] != c[1] && c[1] != c[2] && c[0] != c[2]) ++n;
  }
  return n;
}

// gltfpack's forms (meshopt over quantised data with filters, and over
// floats): the same point set within one quantisation step both ways, and
// the same faces (the packer drops degenerate ones).
TEST(gltf, MeshoptFormsMatchTheirSources) {
  for (const char* stem : {"sphere_scaled", "two_nodes_order", "channels"}) {
    Read source(Gltf(std::string(stem) + ".glb"));
    ASSERT_EQ(source.ok, 1) << stem;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint64_t i = 0; i < source.points(); ++i) {
      const P3 p = At(source.g.positions, i);
      const float v[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmin(lo[k], v[k]);
        hi[k] = std::fmax(hi[k], v[k]);
      }
    }
    const double extent = std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2]));
    // 14-bit positions over the largest extent.
    const double step = extent / 16383.0;
    struct Form {
      const char* suffix;
      double tolerance;
    };
    for (const Form& form : {Form{"_cc", step}, Form{"_noq", 1e-6 * extent}}) {
      const std::string name = std::string(stem) + form.suffix + ".glb";
      Read packed(Gltf(name));
      ASSERT_EQ(packed.ok, 1) << name << ": " << packed.error;
      EXPECT_LE(Farthest_nearest(source.g, packed.g), form.tolerance) << name;
      EXPECT_LE(Farthest_nearest(packed.g, source.g), form.tolerance) << name;
      EXPECT_EQ(packed.faces(), Proper_faces(source.g)) << name;
    }
  }
}

}  // namespace

namespace {

// Blender 3.4's exports of one scene (hierarchy, rotations, non-uniform
// scale, smooth normals, UVs, colours): the world box equals Blender's own
// (turned to Y-up), and the GLB and the .gltf with its .bin give the same
// bits.
TEST(gltf, BlenderExportsGiveBlendersBox) {
  const std::string folder = import_test::Fixture("gltf_blender");
  std::ifstream box_file(folder + "/blender_gltf_box.txt");
  float want[6];
  for (float& w : want) ASSERT_TRUE(box_file >> w);
  Read glb(folder + "/blender_gltf.glb");
  ASSERT_EQ(glb.ok, 1) << glb.error;
  const brim::FloatArray* axes[3] = {&glb.g.positions.x, &glb.g.positions.y, &glb.g.positions.z};
  for (int a = 0; a < 3; ++a) {
    float lo = INFINITY, hi = -INFINITY;
    for (uint64_t i = 0; i < axes[a]->count; ++i) {
      lo = std::fmin(lo, axes[a]->data[i]);
      hi = std::fmax(hi, axes[a]->data[i]);
    }
    EXPECT_NEAR(lo, want[a], 1e-5) << "axis " << a;
    EXPECT_NEAR(hi, want[3 + a], 1e-5) << "axis " << a;
  }
  EXPECT_EQ(glb.g.has_normals, 1u);
  EXPECT_EQ(glb.g.has_uvs, 1u);
  EXPECT_EQ(glb.g.has_colors, 1u);
  Read text(folder + "/blender_gltf.gltf");
  ASSERT_EQ(text.ok, 1) << text.error;
  import_test::Expect_same_mesh(glb.g, text.g);
}

}  // namespace

#if defined(BRIM_ASSIMP_PROGRAM)
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#endif

namespace {

#if defined(BRIM_ASSIMP_PROGRAM)
// assimp's triangle count of a file's scene: each triangle mesh's faces
// times the nodes that name it (`assimp info -r`: the mesh table and the
// node graph); -1 when assimp refuses the file.
int64_t Assimp_scene_triangles(const std::string& path) {
  int status = 0;
  const std::string text =
      import_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info '" + path + "' -r 2>/dev/null", &status);
  if (status != 0 || text.find("Node graph") == std::string::npos) return -1;
  std::map<int, int64_t> faces;
  const std::regex mesh_row(R"(^\s+(\d+) \(.*\): \[\d+ / \d+ / (\d+) \| (\w+)\]$)");
  const std::regex node_row(R"(\(mesh ([\d, ]+)\)\s*$)");
  std::istringstream lines(text);
  std::string line;
  bool graph = false;
  int64_t total = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.find("Node graph") != std::string::npos) graph = true;
    if (!graph && std::regex_match(line, m, mesh_row)) {
      faces[std::stoi(m[1])] = m[3] == "triangle" ? std::stoll(m[2]) : 0;
    } else if (graph && std::regex_search(line, m, node_row)) {
      std::istringstream ids(m[1].str());
      std::string id;
      while (std::getline(ids, id, ',')) total += faces[std::stoi(id)];
    }
  }
  return total;
}
#endif

// Every glTF2 model of assimp-testmodels either loads with assimp's
// triangle count or fails with a reason of its own.
TEST(gltf, AssimpTestModels) {
#if !defined(BRIM_ASSIMP_PROGRAM)
  GTEST_SKIP() << "assimp (assimp-utils) is Linux only";
#else
  const std::filesystem::path dir = std::filesystem::path(BRIM_ASSIMP_MODELS) / "glTF2";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no assimp-testmodels in " << dir;
  int files = 0, loaded = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".gltf" && ext != ".glb") continue;
    ++files;
    const std::string path = entry.path().string();
    Read r(path);
    if (!r.ok) {
      EXPECT_EQ(r.error.rfind("ObjectsIO_read_gltf: ", 0), 0u) << path;
      EXPECT_GT(r.error.size(), std::strlen("ObjectsIO_read_gltf: ")) << path;
      std::printf("refused %s: %s\n", entry.path().lexically_relative(dir).string().c_str(), r.error.c_str());
      continue;
    }
    ++loaded;
    // Strips and fans count too: both make triangles of them.
    const int64_t want = Assimp_scene_triangles(path);
    if (want < 0) continue;
    EXPECT_EQ(static_cast<int64_t>(r.faces()), want) << path;
  }
  EXPECT_GT(files, 30);
  EXPECT_GT(loaded, 10);
#endif
}

}  // namespace

#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"

namespace {

// Every engine-heap allocation of a read fails in turn: the read gives the
// whole mesh, every channel the file holds included, or fails with an
// empty mesh.
TEST(gltf, AllocationFailuresNeverGiveAShortMesh) {
  import_test::Serial serial;
  for (const char* file : {"channels.glb", "channels_cc.glb", "two_nodes_order.glb", "sparse_over_view.glb"}) {
    const brim::test::MeshState full = [&] {
      Read r(Gltf(file));
      EXPECT_EQ(r.ok, 1) << file;
      return brim::test::MeshState_of(&r.g);
    }();
    bool read = false;
    for (uint64_t n = 1; n < 200 && !read; ++n) {
      brim::Geometry g;
      brim::Geometry_init(&g);
      brim::ObjectsIO_set_error(nullptr);
      brim::Heap_fail_nth(n);
      const int ok = brim::ObjectsIO_read(Gltf(file).c_str(), nullptr, &g);
      brim::Heap_fail_nth(0);
      const brim::test::MeshState got = brim::test::MeshState_of(&g);
      if (ok) {
        EXPECT_TRUE(got == full) << file << " " << n << ": the read differs in"
                                 << brim::test::MeshState_difference(got, full);
        read = got == full;
      } else {
        EXPECT_EQ(brim::Geometry_point_count(&g), 0u) << file << " " << n;
        EXPECT_EQ(brim::Geometry_corner_count(&g), 0u) << file << " " << n;
        EXPECT_EQ(std::string(brim::ObjectsIO_last_error()).rfind("ObjectsIO_read_gltf: ", 0), 0u) << n;
      }
      brim::Geometry_free(&g);
    }
    EXPECT_TRUE(read) << file;
  }
}

}  // namespace

#if defined(BRIM_ASSIMP_PROGRAM)
#include <unordered_map>
#endif

namespace {

#if defined(BRIM_ASSIMP_PROGRAM)
// Whether every point a corner of `a` names has a point of `b` within
// `tolerance`: a grid of `tolerance` cells, the 27 around each point.
bool Corners_near(const brim::Geometry& a, const brim::Geometry& b, double tolerance, double* worst) {
  // Cells far out (or not finite, as in BoxWithInfinites) share one key.
  auto cell = [&](double v) -> uint64_t {
    const double c = std::floor(v / tolerance);
    return std::isfinite(c) && std::fabs(c) < 1e15 ? static_cast<uint64_t>(static_cast<int64_t>(c)) : ~0ull;
  };
  auto key = [&](double x, double y, double z) {
    return (cell(x) * 73856093ull) ^ (cell(y) * 19349663ull) ^ (cell(z) * 83492791ull);
  };
  std::unordered_multimap<uint64_t, uint64_t> cells;
  for (uint64_t c = 0; c < brim::Geometry_corner_count(&b); ++c) {
    const P3 q = At(b.positions, static_cast<uint64_t>(b.corner_points.data[c]));
    cells.emplace(key(q.x, q.y, q.z), static_cast<uint64_t>(b.corner_points.data[c]));
  }
  bool all = true;
  for (uint64_t c = 0; c < brim::Geometry_corner_count(&a); ++c) {
    const P3 p = At(a.positions, static_cast<uint64_t>(a.corner_points.data[c]));
    double best = 1e300;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto range = cells.equal_range(key(p.x + dx * tolerance, p.y + dy * tolerance, p.z + dz * tolerance));
          for (auto it = range.first; it != range.second; ++it) {
            const P3 q = At(b.positions, it->second);
            const double d = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                                       (p.z - q.z) * (p.z - q.z));
            best = std::fmin(best, d);
          }
        }
    *worst = std::fmax(*worst, best);
    all &= best <= tolerance;
  }
  return all;
}
#endif

// gltfpack's two forms of every assimp-testmodels glTF2 file this reader
// loads: the corners' points within one 14-bit quantisation step of the
// scene's extent both ways, and the faces between those the source has at
// three places and those with three distinct corner points.
TEST(gltf, AssimpTestModelsPackedForms) {
#if !defined(BRIM_ASSIMP_PROGRAM)
  GTEST_SKIP() << "gltfpack and the test models are used on Linux only";
#else
  int status = 0;
  import_test::Run("gltfpack -h >/dev/null 2>&1", &status);
  if (status != 0 && status != 256) GTEST_SKIP() << "no gltfpack on the path (npm install -g gltfpack)";
  const std::filesystem::path dir = std::filesystem::path(BRIM_ASSIMP_MODELS) / "glTF2";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no assimp-testmodels in " << dir;
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".gltf" && ext != ".glb") continue;
    const std::string path = entry.path().string();
    Read source(path);
    if (!source.ok) continue;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint64_t c = 0; c < source.corners(); ++c) {
      const P3 p = At(source.g.positions, static_cast<uint64_t>(source.g.corner_points.data[c]));
      const float v[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmin(lo[k], v[k]);
        hi[k] = std::fmax(hi[k], v[k]);
      }
    }
    const double extent = std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2]));
    const std::string stem = entry.path().lexically_relative(dir).string();
    std::string flat = stem;
    for (char& ch : flat) ch = ch == '/' ? '_' : ch;
    struct Form {
      const char* suffix;
      const char* flags;
      double tolerance;
    };
    for (const Form& form : {Form{"_cc.glb", "-cc", extent / 16383.0}, Form{"_noq.glb", "-c -noq", 1e-5 * extent}}) {
      const std::string out = import_test::Scratch(flat + form.suffix).string();
      int rc = 0;
      const std::string log =
          import_test::Run("gltfpack -i '" + path + "' -o '" + out + "' " + form.flags + " 2>&1", &rc);
      if (rc != 0) {
        std::printf("gltfpack refused %s: %s\n", stem.c_str(), log.c_str());
        continue;
      }
      Read packed(out);
      ASSERT_EQ(packed.ok, 1) << stem << form.suffix << ": " << packed.error;
      double worst_a = 0, worst_b = 0;
      EXPECT_TRUE(Corners_near(source.g, packed.g, form.tolerance, &worst_a))
          << stem << form.suffix << " source to packed " << worst_a << " > " << form.tolerance;
      EXPECT_TRUE(Corners_near(packed.g, source.g, form.tolerance, &worst_b))
          << stem << form.suffix << " packed to source " << worst_b << " > " << form.tolerance;
      // The packer drops a triangle once its corners share a welded vertex:
      // at least the faces with three places, at most those with three
      // distinct corner points.
      EXPECT_GE(packed.faces(), Proper_faces(source.g)) << stem << form.suffix;
      EXPECT_LE(packed.faces(), Distinct_corner_faces(source.g)) << stem << form.suffix;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10);
#endif
}

}  // namespace

#include <algorithm>
#include <array>
#include <tuple>

namespace {

// One primitive of a generated document: its mode, its own points and, when
// indexed, its index list with the component type it is stored as.
struct GenPrim {
  int mode;
  std::vector<std::array<float, 3>> points;
  std::vector<uint32_t> indices;  // empty: not indexed
  int component;
};

using Tri = std::array<std::array<float, 3>, 3>;

// A triangle turned so that its least corner comes first: the same
// triangle with the same winding compares equal however it starts.
Tri Turned(Tri t) {
  const size_t k = static_cast<size_t>(std::min_element(t.begin(), t.end()) - t.begin());
  std::rotate(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(k), t.end());
  return t;
}

// The triangles glTF defines for a primitive, written out from the format's
// own rules: a list takes whole threes; strip triangle i is
// (v_i, v_{i+1+i%2}, v_{i+2-i%2}); fan triangle i is (v_{i+1}, v_{i+2}, v_0).
std::vector<Tri> Format_triangles(const GenPrim& p) {
  std::vector<uint32_t> s = p.indices;
  if (s.empty()) {
    for (uint32_t k = 0; k < p.points.size(); ++k) s.push_back(k);
  }
  std::vector<Tri> out;
  auto tri = [&](uint32_t a, uint32_t b, uint32_t c) { out.push_back({p.points[a], p.points[b], p.points[c]}); };
  const size_t n = s.size();
  if (p.mode == 4) {
    for (size_t i = 0; i + 3 <= n; i += 3) tri(s[i], s[i + 1], s[i + 2]);
  } else if (p.mode == 5) {
    for (size_t i = 0; i + 2 < n; ++i) tri(s[i], s[i + 1 + i % 2], s[i + 2 - i % 2]);
  } else if (p.mode == 6) {
    for (size_t i = 0; i + 2 < n; ++i) tri(s[i + 1], s[i + 2], s[0]);
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// The primitives as one mesh of one node, written as a GLB (the fast
// reader's path) and as a .gltf whose buffer is a data uri (the library's).
// Returns the two paths.
std::pair<std::string, std::string> Write_generated(const std::string& stem, const std::vector<GenPrim>& prims) {
  std::string bin, views, accessors, primitives;
  auto view = [&](const std::string& bytes) {
    while (bin.size() % 4) bin += '\0';
    views += std::string(views.empty() ? "" : ",") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
             ",\"byteLength\":" + std::to_string(bytes.size()) + "}";
    bin += bytes;
  };
  int next_accessor = 0;
  for (const GenPrim& p : prims) {
    std::string bytes;
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const auto& q : p.points) {
      bytes.append(reinterpret_cast<const char*>(q.data()), 12);
      for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], q[c]), hi[c] = std::max(hi[c], q[c]);
    }
    view(bytes);
    auto three = [](const std::array<float, 3>& v) {
      return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "]";
    };
    accessors += std::string(accessors.empty() ? "" : ",") + "{\"bufferView\":" + std::to_string(next_accessor) +
                 ",\"componentType\":5126,\"count\":" + std::to_string(p.points.size()) +
                 ",\"type\":\"VEC3\",\"min\":" + three(lo) + ",\"max\":" + three(hi) + "}";
    const int position = next_accessor++;
    std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(position) + "}";
    if (!p.indices.empty()) {
      bytes.clear();
      for (uint32_t i : p.indices) {
        const int size = p.component == 5121 ? 1 : p.component == 5123 ? 2 : 4;
        bytes.append(reinterpret_cast<const char*>(&i), static_cast<size_t>(size));
      }
      view(bytes);
      accessors += ",{\"bufferView\":" + std::to_string(next_accessor) +
                   ",\"componentType\":" + std::to_string(p.component) +
                   ",\"count\":" + std::to_string(p.indices.size()) + ",\"type\":\"SCALAR\"}";
      prim += ",\"indices\":" + std::to_string(next_accessor++);
    }
    prim += ",\"mode\":" + std::to_string(p.mode) + "}";
    primitives += (primitives.empty() ? "" : ",") + prim;
  }
  while (bin.size() % 4) bin += '\0';
  const std::string head = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                           "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + primitives +
                           "]}],\"accessors\":[" + accessors + "],\"bufferViews\":[" + views + "],";
  const std::string length = std::to_string(bin.size());
  std::string json = head + "\"buffers\":[{\"byteLength\":" + length + "}]}";
  while (json.size() % 4) json += ' ';
  const std::string glb = Glb_of(json, bin);
  const std::string text = head + "\"buffers\":[{\"byteLength\":" + length +
                           ",\"uri\":\"data:application/octet-stream;base64," + Base64(bin) + "\"}]}";
  return {import_test::Write(stem + ".glb", glb), import_test::Write(stem + ".gltf", text)};
}

std::vector<Tri> Mesh_triangles(const brim::Geometry& g) {
  std::vector<Tri> out;
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t a = g.face_offsets.data[f];
    EXPECT_EQ(g.face_offsets.data[f + 1] - a, 3);
    Tri t;
    for (int c = 0; c < 3; ++c) {
      const P3 q = At(g.positions, static_cast<uint64_t>(g.corner_points.data[a + c]));
      t[c] = {q.x, q.y, q.z};
    }
    out.push_back(t);
  }
  return out;
}

// A random primitive: positions on a coarse grid (exact in any text form),
// distinct within the primitive; when indexed, an index list whose every
// triangle has three different points, so no triangle is degenerate.
GenPrim Draw_primitive(std::mt19937* rng, int mode, bool indexed, uint32_t length) {
  GenPrim p{mode, {}, {}, 5125};
  const uint32_t points = indexed ? 4 + (*rng)() % 40 : length;
  for (uint32_t k = 0; k < points; ++k) {
    p.points.push_back({static_cast<float>(k), static_cast<float>((*rng)() % 64) * 0.25f,
                        static_cast<float>((*rng)() % 64) * 0.5f});
  }
  if (!indexed) return p;
  const int components[3] = {5121, 5123, 5125};
  p.component = components[(*rng)() % 3];
  const std::vector<uint32_t>& s = p.indices;
  // Whether index v at place i would repeat a point of a triangle it joins.
  auto repeats = [&](uint64_t i, uint32_t v) {
    switch (mode) {
      case 4: return (i % 3 >= 1 && v == s[i - 1]) || (i % 3 == 2 && v == s[i - 2]);
      case 5: return (i >= 1 && v == s[i - 1]) || (i >= 2 && v == s[i - 2]);
      case 6: return (i >= 1 && v == s[0]) || (i >= 2 && v == s[i - 1]);
      default: return false;
    }
  };
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t v;
    do {
      v = static_cast<uint32_t>((*rng)() % points);
    } while (repeats(i, v));
    p.indices.push_back(v);
  }
  return p;
}

// Strips and fans, indexed (8-, 16- and 32-bit) and not, of lengths drawn
// with a fixed seed, mixed with lists and with point and line primitives
// (which give no triangles), read through both parsers: the mesh holds
// glTF's triangles of every primitive in order, each primitive's points
// kept, and assimp's import of the same file (when it is here) gives the
// same triangles.
TEST(gltf, StripsAndFansGiveTheirTriangles) {
  std::mt19937 rng(20270101);
  for (int round = 0; round < 6; ++round) {
    std::vector<GenPrim> prims;
    const int count = 3 + static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k) {
      const int modes[6] = {5, 6, 5, 6, 4, static_cast<int>(rng() % 4)};  // the last: points or lines
      const int mode = modes[rng() % 6];
      uint32_t length = 3 + static_cast<uint32_t>(rng() % 60);
      if (mode == 4) length -= length % 3;
      prims.push_back(Draw_primitive(&rng, mode, rng() % 2 == 0, length));
    }
    std::vector<Tri> want;
    uint64_t points = 0;
    for (const GenPrim& p : prims) {
      const std::vector<Tri> t = Format_triangles(p);
      want.insert(want.end(), t.begin(), t.end());
      if (!t.empty()) points += p.points.size();
    }
    for (Tri& t : want) t = Turned(t);
    const auto [glb, gltf] = Write_generated("strips_" + std::to_string(round), prims);
    for (const std::string& path : {glb, gltf}) {
      Read r(path);
      if (want.empty()) {
        EXPECT_EQ(r.error, "ObjectsIO_read_gltf: no meshes found") << path;
        continue;
      }
      ASSERT_EQ(r.ok, 1) << path << ": " << r.error;
      EXPECT_EQ(r.points(), points) << path;
      std::vector<Tri> got = Mesh_triangles(r.g);
      for (Tri& t : got) t = Turned(t);
      EXPECT_EQ(got, want) << path;
    }
#if defined(BRIM_ASSIMP_PROGRAM)
    if (want.empty()) continue;
    // assimp's own reading, through its OBJ export: every face of it as a
    // triangle of positions (its meshes may come in another order).
    const std::string obj = import_test::Scratch("assimp_" + std::to_string(round) + ".obj").string();
    int status = 0;
    import_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " export '" + gltf + "' '" + obj + "' >/dev/null 2>&1",
                     &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(obj);
    std::vector<std::array<float, 3>> v;
    std::vector<Tri> theirs;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string tag;
      s >> tag;
      if (tag == "v") {
        std::array<float, 3> q{};
        s >> q[0] >> q[1] >> q[2];
        v.push_back(q);
      } else if (tag == "f") {
        Tri t;
        std::string corner;
        int c = 0;
        while (s >> corner && c < 3) t[c++] = v[static_cast<size_t>(std::stoi(corner) - 1)];
        theirs.push_back(Turned(t));
      }
    }
    std::vector<Tri> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, sorted) << "assimp, round " << round;
#endif
  }
}

// A strip of 600,000 32-bit indices, past the index reader's parallel
// threshold, and a fan of as many points without indices: the in-place
// expansion of the long index run gives the format's triangles.
TEST(gltf, LongStripAndFan) {
  std::mt19937 rng(7);
  GenPrim strip = Draw_primitive(&rng, 5, true, 600000);
  strip.component = 5125;
  GenPrim fan = Draw_primitive(&rng, 6, false, 600000);
  std::vector<Tri> want = Format_triangles(strip);
  const std::vector<Tri> fan_triangles = Format_triangles(fan);
  want.insert(want.end(), fan_triangles.begin(), fan_triangles.end());
  const auto paths = Write_generated("long_strip", {strip, fan});
  Read r(paths.first);
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(r.faces(), 2u * 599998u);
  EXPECT_TRUE(Mesh_triangles(r.g) == want);
}

// Strips and fans too short for a triangle, beside points and lines, give
// no mesh.
TEST(gltf, ShortStripsAndFansGiveNoMesh) {
  std::mt19937 rng(3);
  const std::vector<GenPrim> prims = {Draw_primitive(&rng, 5, false, 2), Draw_primitive(&rng, 6, true, 2),
                                      Draw_primitive(&rng, 1, true, 6), Draw_primitive(&rng, 0, false, 3)};
  const auto [glb, gltf] = Write_generated("short_strips", prims);
  for (const std::string& path : {glb, gltf}) {
    EXPECT_EQ(Read(path).error, "ObjectsIO_read_gltf: no meshes found (" + path + ")") << path;
  }
}

}  // namespace

#include <filesystem>

namespace {

// A document that cannot be had or parsed is refused in one line, with the
// reason after its last colon; a missing, folder or empty file names the
// file it could not read.
TEST(gltf, RefusedDocumentsSayWhyInOneLine) {
  const std::filesystem::path dir = import_test::Scratch("unreadable");
  std::filesystem::create_directories(dir / "folder.glb");
  std::filesystem::create_directories(dir / "folder.gltf");
  const std::string empty_glb = import_test::Write("empty.glb", "");
  const std::string empty_gltf = import_test::Write("empty.gltf", "");
  const std::string broken_gltf = import_test::Write("broken.gltf", "{\"asset\":");
  const std::string broken_glb = import_test::Write("broken.glb", std::string("glTF\x01\0\0\0", 8) + "xxxxxxxx");
  struct Case {
    std::string path;
    bool names_file;
    const char* reason;  // null: any
  };
  const Case cases[] = {
      {(dir / "missing.glb").string(), true, nullptr},  {(dir / "missing.gltf").string(), true, nullptr},
      {(dir / "folder.glb").string(), true, nullptr},   {(dir / "folder.gltf").string(), true, nullptr},
      {empty_glb, true, "the file is empty"},           {empty_gltf, true, "the file is empty"},
      {broken_gltf, false, nullptr},                    {broken_glb, false, nullptr},
  };
  for (const Case& c : cases) {
    Read r(c.path);
    EXPECT_EQ(r.ok, 0) << c.path;
    EXPECT_EQ(r.error.find_first_of("\r\n"), std::string::npos) << c.path << ": " << r.error;
    const std::string prefix =
        c.names_file ? "ObjectsIO_read_gltf: Failed to read file: " + c.path + ": " : "ObjectsIO_read_gltf: ";
    ASSERT_EQ(r.error.rfind(prefix, 0), 0u) << r.error;
    const size_t colon = r.error.rfind(':');
    const std::string reason = r.error.substr(colon + 1);
    EXPECT_NE(reason.find_first_not_of(' '), std::string::npos) << c.path << ": " << r.error;
    if (c.reason) {
      EXPECT_EQ(r.error.substr(prefix.size()), c.reason) << c.path;
    }
  }
}

}  // namespace

#include "support/random.h"

namespace {

// Three float positions, (0 0 0) (1 0 0) (0 1 0), as a data uri.
constexpr const char* kTriangleUri =
    "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";

// Those positions as the bytes of a GLB's BIN chunk.
std::string Triangle_bin() {
  const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  return std::string(reinterpret_cast<const char*>(p), sizeof p);
}

// The JSON of a GLB whose buffer 0 is its BIN chunk: the data uri taken out.
std::string Glb_json(std::string json) {
  const std::string uri = std::string(",\"uri\":\"") + kTriangleUri + "\"";
  json.erase(json.find(uri), uri.size());
  while (json.size() % 4) json += ' ';
  return json;
}

// One node over one mesh of one triangle, under the given asset text.
std::string Triangle_gltf(const std::string& asset) {
  return "{" + asset +
         "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
         "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,0]}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
         "\"buffers\":[{\"byteLength\":36,\"uri\":\"" +
         kTriangleUri + "\"}]}";
}

// A document of another glTF version is refused with that version as the
// JSON wrote it (a string quoted, a number as a number); 2.x strings load.
// Versions drawn from a fixed seed.
TEST(gltf, OtherVersionsAreRefusedByTheirVersion) {
  brim::test::Rng rng(1970);
  const int majors[] = {0, 1, 3, 4, 9, 10, 20};
  for (int round = 0; round < 40; ++round) {
    const int major = majors[rng.below(7)];
    const int minor = static_cast<int>(rng.below(10));
    std::string written;
    switch (rng.below(3)) {
      case 0: written = "\"" + std::to_string(major) + "." + std::to_string(minor) + "\""; break;
      case 1: written = std::to_string(major); break;
      default: written = std::to_string(major) + "." + std::to_string(minor == 0 ? 5 : minor); break;
    }
    Read r(import_test::Write("v.gltf", Triangle_gltf("\"asset\":{\"version\":" + written + "},")));
    EXPECT_EQ(r.ok, 0) << written;
    EXPECT_EQ(r.error, r.named("ObjectsIO_read_gltf: unsupported glTF version " + written + " (glTF 2.x is read)"));
  }
  for (int round = 0; round < 10; ++round) {
    const std::string written = "\"2." + std::to_string(rng.below(100)) + "\"";
    Read r(import_test::Write("v2.gltf", Triangle_gltf("\"asset\":{\"version\":" + written + "},")));
    EXPECT_EQ(r.ok, 1) << written << ": " << r.error;
    EXPECT_EQ(r.faces(), 1u) << written;
  }
  // Each ends with the path: the library's words and the reader's own name
  // no file.
  const struct {
    const char* asset;
    const char* message;
  } others[] = {
      {"\"asset\":{\"version\":2},", "ObjectsIO_read_gltf: glTF asset version 2 is not a string"},
      {"\"asset\":{\"generator\":\"x\"},", "ObjectsIO_read_gltf: glTF asset has no version"},
      {"", "ObjectsIO_read_gltf: \"asset\" object not found in .gltf or not an object type"},
  };
  for (const auto& o : others) {
    const std::string path = import_test::Write("o.gltf", Triangle_gltf(o.asset));
    Read r(path);
    EXPECT_EQ(r.ok, 0) << o.asset;
    EXPECT_EQ(r.error, std::string(o.message) + " (" + path + ")");
  }
}

// A GLB container of another version has another layout: it is refused
// with its version. Versions drawn from a fixed seed, 0, 1 and 3 always.
TEST(gltf, GlbContainerVersionIsNamed) {
  const std::string good = Glb_of(Glb_json(Triangle_gltf("\"asset\":{\"version\":\"2.0\"},")), Triangle_bin());
  ASSERT_EQ(Read(import_test::Write("good.glb", good)).ok, 1);
  brim::test::Rng rng(2019);
  std::vector<uint32_t> versions = {0, 1, 3};
  while (versions.size() < 20) {
    const auto v = static_cast<uint32_t>(rng.next());
    if (v != 2) versions.push_back(v);
  }
  for (const uint32_t v : versions) {
    std::string glb = good;
    std::memcpy(&glb[4], &v, 4);
    Read r(import_test::Write("other.glb", glb));
    EXPECT_EQ(r.ok, 0) << v;
    EXPECT_EQ(r.error, r.named("ObjectsIO_read_gltf: unsupported glTF binary container version " + std::to_string(v) +
                               " (glTF 2.x is read)"));
  }
}

// Meshes whose primitives all draw the triangle of accessor 0, one of them
// (mesh m, primitive p) carrying the Draco extension. Its POSITION or its
// indices name an accessor without a buffer view when `compressed_only`;
// otherwise it keeps plain accessors beside the stream.
std::string Draco_gltf(const std::vector<int>& primitives, int m, int p, bool compressed_only, bool via_indices) {
  std::string meshes, nodes;
  for (size_t i = 0; i < primitives.size(); ++i) {
    meshes += i ? ",{\"primitives\":[" : "{\"primitives\":[";
    for (int k = 0; k < primitives[i]; ++k) {
      const bool draco = static_cast<int>(i) == m && k == p;
      const bool position_gone = draco && compressed_only && !via_indices;
      meshes += k ? "," : "";
      meshes += std::string("{\"attributes\":{\"POSITION\":") + (position_gone ? "1" : "0") + "}";
      if (draco && compressed_only && via_indices) meshes += ",\"indices\":2";
      if (draco) {
        meshes += ",\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0,\"attributes\":{\"POSITION\":0}}}";
      }
      meshes += "}";
    }
    meshes += "]}";
    nodes += (i ? "," : "") + std::string("{\"mesh\":") + std::to_string(i) + "}";
  }
  std::string roots;
  for (size_t i = 0; i < primitives.size(); ++i) roots += (i ? "," : "") + std::to_string(i);
  return "{\"asset\":{\"version\":\"2.0\"},\"extensionsUsed\":[\"KHR_draco_mesh_compression\"]," +
         std::string(compressed_only ? "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"]," : "") +
         "\"scene\":0,\"scenes\":[{\"nodes\":[" + roots + "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes +
         "],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,0]},{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,0]},{\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}],"
         "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"buffers\":[{\"byteLength\":36,\"uri\":\"" +
         kTriangleUri + "\"}]}";
}

// A primitive held only in a Draco stream is refused naming the extension
// and where the primitive is, in a .gltf and in a .glb alike; one that also
// keeps plain accessors is read from them. Layouts drawn from a fixed seed.
TEST(gltf, DracoOnlyPrimitivesNameTheExtension) {
  brim::test::Rng rng(1197);
  for (int round = 0; round < 16; ++round) {
    std::vector<int> primitives(1 + rng.below(4));
    int total = 0;
    for (int& n : primitives) total += n = 1 + static_cast<int>(rng.below(3));
    const int m = static_cast<int>(rng.below(static_cast<uint32_t>(primitives.size())));
    const int p = static_cast<int>(rng.below(static_cast<uint32_t>(primitives[m])));
    const bool via_indices = rng.below(2) == 1;
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (binary ? " glb" : " gltf"));
      auto file = [&](bool compressed_only) {
        const std::string json = Draco_gltf(primitives, m, p, compressed_only, via_indices);
        if (!binary) return import_test::Write("d.gltf", json);
        return import_test::Write("d.glb", Glb_of(Glb_json(json), Triangle_bin()));
      };
      Read refused(file(true));
      EXPECT_EQ(refused.ok, 0);
      EXPECT_EQ(refused.error, refused.named("ObjectsIO_read_gltf: KHR_draco_mesh_compression is not supported: mesh " +
                                             std::to_string(m) + " primitive " + std::to_string(p) +
                                             " holds its data only in that compressed form"));
      Read plain(file(false));
      EXPECT_EQ(plain.ok, 1) << plain.error;
      EXPECT_EQ(plain.faces(), static_cast<uint64_t>(total));
    }
  }
}

// The test models of glTF 1.0 are refused by their version, the
// Draco-compressed engine by its extension.
TEST(gltf, AssimpVersionOneAndDracoModelsSayWhy) {
#if !defined(BRIM_ASSIMP_PROGRAM)
  GTEST_SKIP() << "the assimp test models are used on Linux only";
#else
  const std::filesystem::path root(BRIM_ASSIMP_MODELS);
  if (!std::filesystem::is_directory(root / "glTF")) GTEST_SKIP() << "no assimp-testmodels in " << root;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "glTF")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".gltf" && ext != ".glb") continue;
    ++files;
    Read r(entry.path().string());
    EXPECT_EQ(r.ok, 0) << entry.path();
    EXPECT_EQ(r.error.rfind("ObjectsIO_read_gltf: unsupported glTF ", 0), 0u) << entry.path() << ": " << r.error;
    const bool one = r.error.find("version 1") != std::string::npos || r.error.find("version \"1.") != std::string::npos;
    EXPECT_TRUE(one) << entry.path() << ": " << r.error;
  }
  EXPECT_GE(files, 6);
  const std::filesystem::path draco = root / "glTF2" / "draco" / "2CylinderEngine.gltf";
  if (std::filesystem::exists(draco)) {
    Read r(draco.string());
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error.rfind("ObjectsIO_read_gltf: KHR_draco_mesh_compression is not supported: mesh ", 0), 0u)
        << r.error;
  }
#endif
}

}  // namespace
