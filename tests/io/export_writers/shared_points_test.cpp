// Saves keep the mesh's points: OBJ, FBX and USD index positions apart from
// normals and UVs, so a mesh split by hard edges, UV seams or colours is
// written with each point once and loads back with its points, faces and
// open edges, each corner keeping its normal and UV. The checks work from
// the input alone: its points and faces (open edges counted here), the
// per-corner values the test gave it, or the normals worked out from its
// faces. GLB and PLY, one normal and UV per vertex, still split, and the
// merge of coincident points rejoins what they split.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/weld/weld.h"
#include "hard_edges_oracle.h"
#include "io/export/entry/entry.h"
#include "io/import/import.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"
#include "writers_test_support.h"

using namespace brim;
using export_test::Scratch;
using hard_edges_oracle::D3;
using hard_edges_oracle::Dot;
using hard_edges_oracle::Unit;

namespace {

using D2 = std::array<double, 2>;
constexpr double kTwoPi = 6.283185307179586;
const char* const kSharedFormats[] = {"obj", "fbx", "usda", "usdc"};

// What the test gives a mesh beyond its points and faces: one normal and
// one UV per corner (either may be empty) and one colour per point (may be
// empty).
struct Channels {
  std::vector<D3> normals;
  std::vector<D2> uvs;
  std::vector<D3> colors;
};

void Put_planes(VectorArray* a, const std::vector<D3>& v) {
  std::vector<float> xyz;
  for (const D3& e : v) xyz.insert(xyz.end(), {float(e[0]), float(e[1]), float(e[2])});
  export_test::Fill3(a, xyz);
}

void Build(Geometry* g, const test::PolyMesh& m, const Channels& c) {
  test::Mesh_set(g, m);
  if (!c.normals.empty()) {
    Put_planes(&g->normals, c.normals);
    g->has_normals = 1;
  }
  if (!c.uvs.empty()) {
    std::vector<D3> uvw;
    for (const D2& t : c.uvs) uvw.push_back({t[0], t[1], 0.0});
    Put_planes(&g->uvs, uvw);
    g->has_uvs = 1;
  }
  if (!c.colors.empty()) {
    Put_planes(&g->colors, c.colors);
    g->has_colors = 1;
  }
}

D3 At(const VectorArray& a, uint64_t i) { return {a.x.data[i], a.y.data[i], a.z.data[i]}; }

// A channel of a loaded mesh per corner, from either domain; empty when the
// mesh lacks it.
std::vector<D3> Per_corner(const Geometry* g, const VectorArray& a, uint32_t has) {
  std::vector<D3> out;
  const uint64_t K = g->corner_points.count, P = VectorArray_length(&g->positions);
  const uint64_t n = VectorArray_length(&a);
  if (!has || (n != K && n != P)) return out;
  for (uint64_t k = 0; k < K; ++k) out.push_back(At(a, n == K ? k : uint64_t(g->corner_points.data[k])));
  return out;
}

// Edges used by one face only, each undirected edge counted over all faces.
uint64_t Open_edges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  const uint64_t F = Geometry_face_count(g);
  for (uint64_t f = 0; f < F; ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t k = s; k < e; ++k) {
      const int32_t a = g->corner_points.data[k], b = g->corner_points.data[k + 1 < e ? k + 1 : s];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  uint64_t open = 0;
  for (const auto& [edge, n] : uses) open += n == 1 ? 1 : 0;
  return open;
}

int Save(const Geometry* g, const std::string& path) {
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  return ObjectsIO_write(g, path.c_str(), &o);
}

int Load(const std::string& path, Geometry* out) {
  ObjectsIOReadOptions o;
  ObjectsIOReadOptions_init(&o);
  return ObjectsIO_read(path.c_str(), &o, out);
}

// Saves `g` to every format that indexes positions on their own and loads
// it back: the same points (corner k names the image of the input's point,
// one image per point and one point per image), the same faces, as many
// open edges as the input, and per corner the normal and UV `want` gives
// (and its point's colour where the reader brings colours).
void Expect_points_kept(const std::string& what, const Geometry* g, const Channels& want) {
  const uint64_t P = VectorArray_length(&g->positions), K = g->corner_points.count, F = Geometry_face_count(g);
  const uint64_t open = Open_edges(g);
  for (const char* ext : kSharedFormats) {
    const std::string label = what + " as ." + ext;
    const std::string path = Scratch(std::string("mesh.") + ext).string();
    ASSERT_EQ(Save(g, path), 1) << label << ": " << ObjectsIO_last_error();
    test::Mesh back;
    ASSERT_EQ(Load(path, back.get()), 1) << label << ": " << ObjectsIO_last_error();
    const Geometry* h = back.get();
    EXPECT_EQ(VectorArray_length(&h->positions), P) << label;
    ASSERT_EQ(Geometry_face_count(h), F) << label;
    ASSERT_EQ(h->corner_points.count, K) << label;
    EXPECT_EQ(Open_edges(h), open) << label;
    std::vector<int64_t> image(P, -1), source(VectorArray_length(&h->positions), -1);
    int moved = 0, wrong_points = 0, wrong_normals = 0, wrong_uvs = 0, wrong_colors = 0, wrong_sizes = 0;
    for (uint64_t f = 0; f < F; ++f) {
      wrong_sizes += (h->face_offsets.data[f + 1] - h->face_offsets.data[f]) !=
                     (g->face_offsets.data[f + 1] - g->face_offsets.data[f]);
    }
    for (uint64_t k = 0; k < K && wrong_sizes == 0; ++k) {
      const int32_t p = g->corner_points.data[k], q = h->corner_points.data[k];
      if (image[p] < 0) image[p] = q;
      if (source[q] < 0) source[q] = p;
      wrong_points += image[p] != q || source[q] != p;
      const D3 a = At(g->positions, p), b = At(h->positions, q);
      moved += std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) > 1e-4;
    }
    EXPECT_EQ(wrong_sizes, 0) << label;
    EXPECT_EQ(wrong_points, 0) << label << ": corners that name another point than the input's";
    EXPECT_EQ(moved, 0) << label;
    const std::vector<D3> normals = Per_corner(h, h->normals, h->has_normals);
    const std::vector<D3> uvs = Per_corner(h, h->uvs, h->has_uvs);
    const std::vector<D3> colors = Per_corner(h, h->colors, h->has_colors);
    ASSERT_EQ(normals.size(), want.normals.empty() ? normals.size() : K) << label << ": normals";
    ASSERT_EQ(uvs.size(), want.uvs.empty() ? uvs.size() : K) << label << ": UVs";
    // Of these readers only the USD one brings colours.
    const bool usd = std::string(ext).rfind("usd", 0) == 0;
    ASSERT_EQ(colors.size(), want.colors.empty() || !usd ? colors.size() : K) << label << ": colours";
    std::string first;
    for (uint64_t k = 0; k < K; ++k) {
      if (!want.normals.empty() && !(Dot(Unit(normals[k]), Unit(want.normals[k])) > 0.9999)) {
        if (wrong_normals++ == 0) {
          std::ostringstream s;
          s << "corner " << k << " normal (" << normals[k][0] << ", " << normals[k][1] << ", " << normals[k][2]
            << ") for (" << want.normals[k][0] << ", " << want.normals[k][1] << ", " << want.normals[k][2] << ")";
          first = s.str();
        }
      }
      if (!want.uvs.empty()) {
        wrong_uvs += std::fabs(uvs[k][0] - want.uvs[k][0]) > 1e-5 || std::fabs(uvs[k][1] - want.uvs[k][1]) > 1e-5;
      }
      if (!want.colors.empty() && colors.size() == K) {
        const D3& c = want.colors[uint64_t(g->corner_points.data[k])];
        wrong_colors += std::fabs(colors[k][0] - c[0]) + std::fabs(colors[k][1] - c[1]) +
                            std::fabs(colors[k][2] - c[2]) > 1e-4;
      }
    }
    EXPECT_EQ(wrong_normals, 0) << label << ": " << first;
    EXPECT_EQ(wrong_uvs, 0) << label;
    EXPECT_EQ(wrong_colors, 0) << label;
  }
}

// A torus of M by m quads about y, its points at (i, j) = i * m + j; quads
// chosen by `split` become two triangles on a drawn diagonal. The UVs of
// each corner come from its unwrapped grid place, so the grid's first
// row and column are seams.
struct Torus {
  test::PolyMesh mesh;
  std::vector<D2> uvs;
};
Torus Make_torus(uint32_t M, uint32_t m, double R, double r, test::Rng* rng, double jitter, double split) {
  Torus t;
  for (uint32_t i = 0; i < M; ++i) {
    for (uint32_t j = 0; j < m; ++j) {
      const double a = kTwoPi * i / M, b = kTwoPi * j / m;
      double x = (R + r * std::cos(b)) * std::cos(a), y = r * std::sin(b), z = (R + r * std::cos(b)) * std::sin(a);
      if (rng && jitter > 0) {
        x += rng->uniform_double(-jitter, jitter);
        y += rng->uniform_double(-jitter, jitter);
        z += rng->uniform_double(-jitter, jitter);
      }
      t.mesh.points.push_back(Vec3{float(x), float(y), float(z)});
    }
  }
  for (uint32_t i = 0; i < M; ++i) {
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t grid[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      uint32_t id[4];
      D2 uv[4];
      for (int c = 0; c < 4; ++c) {
        id[c] = (grid[c][0] % M) * m + grid[c][1] % m;
        uv[c] = {double(grid[c][0]) / M, double(grid[c][1]) / m};
      }
      // A quad as given, or its two triangles on one diagonal.
      std::vector<std::vector<int>> parts = {{0, 1, 2, 3}};
      if (rng && split > 0 && rng->uniform_double() < split) {
        parts = rng->below(2) ? std::vector<std::vector<int>>{{0, 1, 2}, {0, 2, 3}}
                              : std::vector<std::vector<int>>{{0, 1, 3}, {1, 2, 3}};
      }
      for (const auto& part : parts) {
        std::vector<uint32_t> face;
        for (int c : part) {
          face.push_back(id[c]);
          t.uvs.push_back(uv[c]);
        }
        t.mesh.faces.push_back(face);
      }
    }
  }
  return t;
}

// The cube [lo, hi]^3 with each face its own UV square.
Torus Make_cube(float lo, float hi) {
  Torus t;
  t.mesh = test::PolyMesh_cube(lo, hi);
  for (size_t f = 0; f < t.mesh.faces.size(); ++f) {
    const double u0 = double(f % 3) / 3, v0 = double(f / 3) / 2;
    const D2 square[4] = {{u0, v0}, {u0 + 0.3, v0}, {u0 + 0.3, v0 + 0.45}, {u0, v0 + 0.45}};
    for (size_t c = 0; c < t.mesh.faces[f].size(); ++c) t.uvs.push_back(square[c % 4]);
  }
  return t;
}

std::vector<D3> Flatten(const hard_edges_oracle::Expected& e) {
  std::vector<D3> out;
  for (const auto& face : e.normals) out.insert(out.end(), face.begin(), face.end());
  return out;
}

D3 Random_unit(test::Rng* rng) {
  for (;;) {
    const D3 v{rng->uniform_double(-1, 1), rng->uniform_double(-1, 1), rng->uniform_double(-1, 1)};
    const double l = Dot(v, v);
    if (l > 0.01 && l <= 1.0) return Unit(v);
  }
}

// Per-corner normals of drawn hard edges: each edge hard with chance
// `hard`, the corners of a point grouped across its soft edges, each group
// one drawn unit vector.
std::vector<D3> Drawn_hard_normals(const test::PolyMesh& m, double hard, test::Rng* rng) {
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, uint32_t>>> edge_corners;  // (face, slot)
  std::vector<uint64_t> start;
  uint64_t K = 0;
  for (const auto& f : m.faces) start.push_back(K), K += f.size();
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    const auto& c = m.faces[f];
    for (uint32_t i = 0; i < c.size(); ++i) {
      const uint32_t a = c[i], b = c[(i + 1) % c.size()];
      edge_corners[{std::min(a, b), std::max(a, b)}].push_back({f, i});
    }
  }
  std::vector<uint64_t> parent(K);
  for (uint64_t k = 0; k < K; ++k) parent[k] = k;
  const auto find = [&](uint64_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  for (const auto& [edge, uses] : edge_corners) {
    if (uses.size() != 2 || rng->uniform_double() < hard) continue;
    // Across a soft edge the two faces' corners at each end are one group.
    for (uint32_t end : {edge.first, edge.second}) {
      uint64_t at[2];
      for (int s = 0; s < 2; ++s) {
        const auto [f, i] = uses[s];
        const auto& c = m.faces[f];
        at[s] = start[f] + (c[i] == end ? i : (i + 1) % c.size());
      }
      parent[find(at[0])] = find(at[1]);
    }
  }
  std::map<uint64_t, D3> group;
  std::vector<D3> out(K);
  for (uint64_t k = 0; k < K; ++k) {
    auto it = group.find(find(k));
    if (it == group.end()) it = group.emplace(find(k), Random_unit(rng)).first;
    out[k] = it->second;
  }
  return out;
}

}  // namespace

// The two meshes: a flat cube with a UV square per face, and a
// torus of 48 by 8 quads, hard at 30 degrees across its minor rings, with
// grid UVs and their seams. Every corner keeps the normal of its side of
// the hard edges.
TEST(shared_points, FlatCubeAndHardTorusKeepTheirPoints) {
  struct Case {
    const char* name;
    Torus shape;
    int mode;
    float angle;
  };
  const Case cases[] = {{"flat cube", Make_cube(-0.5f, 0.5f), 1, 0.0f},
                        {"torus hard at 30", Make_torus(48, 8, 1.0, 0.35, nullptr, 0, 0), 2, 30.0f}};
  for (const Case& c : cases) {
    test::Mesh m;
    Build(m.get(), c.shape.mesh, Channels{{}, c.shape.uvs, {}});
    ASSERT_EQ(MeshOps_set_normals(m.get(), c.mode, c.angle, 0), 1);
    const std::vector<D3> normals = Flatten(hard_edges_oracle::Expect(c.shape.mesh, c.mode == 1, c.angle));
    Expect_points_kept(c.name, m.get(), Channels{normals, c.shape.uvs, {}});
  }
}

// Drawn closed meshes (jittered tori with some quads split, spheres with
// fans at the poles), each with drawn hard edges and normals per corner,
// grid UVs with seams or one UV island per face, and colours per point in
// half the draws.
TEST(shared_points, DrawnClosedMeshesKeepTheirPointsAndCornerValues) {
  test::Rng rng(0x5ea11ed);
  for (int draw = 0; draw < 14; ++draw) {
    Torus shape;
    std::string what;
    if (draw % 2 == 0) {
      const uint32_t M = uint32_t(rng.uniform_int(3, 30)), n = uint32_t(rng.uniform_int(3, 12));
      const double R = rng.uniform_double(1.0, 2.0), r = rng.uniform_double(0.2, 0.6);
      shape = Make_torus(M, n, R, r, &rng, 0.1 * r * std::sin(kTwoPi / (2 * std::max(M, n))), 0.3);
      what = "torus " + std::to_string(M) + "x" + std::to_string(n);
    } else {
      const uint32_t rings = uint32_t(rng.uniform_int(3, 16)), segments = uint32_t(rng.uniform_int(3, 24));
      shape.mesh = test::PolyMesh_uv_sphere(rings, segments, rng.uniform_double(0.5, 3.0));
      for (const auto& f : shape.mesh.faces)
        for (uint32_t p : f) shape.uvs.push_back({shape.mesh.points[p].x * 0.1 + 0.5, shape.mesh.points[p].z * 0.1 + 0.5});
      what = "sphere " + std::to_string(rings) + "x" + std::to_string(segments);
    }
    Channels c;
    c.normals = Drawn_hard_normals(shape.mesh, rng.uniform_double(0.0, 0.6), &rng);
    c.uvs = shape.uvs;
    if (rng.below(3) == 0) {
      // One island per face: every point is split by its UVs.
      uint64_t k = 0;
      for (const auto& f : shape.mesh.faces) {
        const double u0 = rng.uniform_double(), v0 = rng.uniform_double();
        for (size_t i = 0; i < f.size(); ++i, ++k) c.uvs[k] = {u0 + 0.01 * double(i), v0 + 0.02 * double(i % 2)};
      }
      what += ", a UV island per face";
    }
    if (draw % 4 < 2) {
      for (size_t p = 0; p < shape.mesh.points.size(); ++p)
        c.colors.push_back({rng.uniform_double(), rng.uniform_double(), rng.uniform_double()});
      what += ", colours";
    }
    test::Mesh m;
    Build(m.get(), shape.mesh, c);
    ASSERT_EQ(Open_edges(m.get()), 0u) << what;
    Expect_points_kept("draw " + std::to_string(draw) + " (" + what + ")", m.get(), c);
  }
}

// Points are shared as the mesh shares them, not by place: two flat cubes
// touching at one corner stay 16 points, and one cube whose every point is
// doubled at its own place (each face on its own 4 points) stays 24.
TEST(shared_points, PointsAtOnePlaceStayApart) {
  test::PolyMesh two = test::PolyMesh_cube(-0.5f, 0.5f);
  const test::PolyMesh other = test::PolyMesh_cube(0.5f, 1.5f);
  for (const Vec3& p : other.points) two.points.push_back(p);
  for (auto f : other.faces) {
    for (uint32_t& p : f) p += 8;
    two.faces.push_back(f);
  }
  test::PolyMesh loose;
  const test::PolyMesh cube = test::PolyMesh_cube(-0.5f, 0.5f);
  for (const auto& f : cube.faces) {
    std::vector<uint32_t> face;
    for (uint32_t p : f) {
      face.push_back(uint32_t(loose.points.size()));
      loose.points.push_back(cube.points[p]);
    }
    loose.faces.push_back(face);
  }
  for (const auto& [name, mesh] : {std::pair{"two cubes at a corner", two}, std::pair{"loose faces", loose}}) {
    test::Mesh m;
    Build(m.get(), mesh, Channels{});
    ASSERT_EQ(MeshOps_set_normals(m.get(), 1, 0.0f, 0), 1);
    Expect_points_kept(name, m.get(), Channels{Flatten(hard_edges_oracle::Expect(mesh, true, 0)), {}, {}});
  }
}

// GLB and PLY give each vertex one normal: the flat cube loads back as 24
// points in 6 loose faces, and merging coincident points makes it 8 points
// and closed again, every corner still on its face's normal.
TEST(shared_points, PerVertexFormatsSplitAndTheMergeRejoins) {
  const Torus cube = Make_cube(-0.5f, 0.5f);
  for (const char* ext : {"glb", "ply"}) {
    test::Mesh m;
    Build(m.get(), cube.mesh, Channels{{}, cube.uvs, {}});
    ASSERT_EQ(MeshOps_set_normals(m.get(), 1, 0.0f, 0), 1);
    const std::string path = Scratch(std::string("cube.") + ext).string();
    ASSERT_EQ(Save(m.get(), path), 1) << ext;
    test::Mesh back;
    ASSERT_EQ(Load(path, back.get()), 1) << ext << ": " << ObjectsIO_last_error();
    EXPECT_EQ(VectorArray_length(&back->positions), 24u) << ext;
    EXPECT_EQ(Open_edges(back.get()), 24u) << ext;
    Weld_merge_vertices(back.get(), 1e-6f, 0, nullptr);
    EXPECT_EQ(VectorArray_length(&back->positions), 8u) << ext;
    EXPECT_EQ(Open_edges(back.get()), 0u) << ext;
    const std::vector<D3> normals = Per_corner(back.get(), back->normals, back->has_normals);
    ASSERT_EQ(normals.size(), back->corner_points.count) << ext;
    // Each corner on the normal of its face, as the face's points give it.
    int wrong = 0;
    for (uint64_t f = 0; f < Geometry_face_count(back.get()); ++f) {
      const int32_t s = back->face_offsets.data[f], e = back->face_offsets.data[f + 1];
      D3 n{0, 0, 0};
      for (int32_t k = s; k < e; ++k) {
        const D3 c = hard_edges_oracle::Cross(At(back->positions, uint64_t(back->corner_points.data[k])),
                                              At(back->positions, uint64_t(back->corner_points.data[k + 1 < e ? k + 1 : s])));
        for (int i = 0; i < 3; ++i) n[i] += c[i];
      }
      for (int32_t k = s; k < e; ++k) wrong += !(Dot(Unit(normals[uint64_t(k)]), Unit(n)) > 0.9999);
    }
    EXPECT_EQ(wrong, 0) << ext;
  }
}

// OBJ colours go with positions: a point whose corners agree in colour is
// one "v" line, one whose corners differ is one line per colour, each
// corner naming a line of its own colour.
TEST(shared_points, ObjSplitsPointsOnlyByDifferingColours) {
  const test::PolyMesh cube = test::PolyMesh_cube(-0.5f, 0.5f);
  const D3 face_colors[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
  struct Case {
    const char* name;
    bool per_face;
    size_t lines;
  };
  for (const Case& c : {Case{"colour per point", false, 8}, Case{"colour per face", true, 24}}) {
    test::Mesh m;
    Build(m.get(), cube, Channels{});
    std::vector<D3> colors;
    if (c.per_face) {
      for (size_t f = 0; f < 6; ++f)
        for (size_t i = 0; i < 4; ++i) colors.push_back(face_colors[f]);
    } else {
      for (size_t p = 0; p < 8; ++p) colors.push_back({p & 1 ? 1.0 : 0.0, p & 2 ? 1.0 : 0.0, p & 4 ? 1.0 : 0.0});
    }
    Put_planes(&m->colors, colors);
    m->has_colors = 1;
    ASSERT_EQ(MeshOps_set_normals(m.get(), 1, 0.0f, 0), 1);
    const std::string path = Scratch("cube.obj").string();
    ASSERT_EQ(Save(m.get(), path), 1);
    std::ifstream in(path);
    std::vector<D3> v_colors;
    std::vector<std::vector<long>> faces;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string word;
      s >> word;
      if (word == "v") {
        double x, y, z;
        D3 rgb;
        s >> x >> y >> z >> rgb[0] >> rgb[1] >> rgb[2];
        v_colors.push_back(rgb);
      } else if (word == "f") {
        faces.emplace_back();
        std::string corner;
        while (s >> corner) faces.back().push_back(std::stol(corner.substr(0, corner.find('/'))));
      }
    }
    EXPECT_EQ(v_colors.size(), c.lines) << c.name;
    ASSERT_EQ(faces.size(), 6u) << c.name;
    int wrong = 0;
    for (size_t f = 0; f < 6; ++f) {
      for (size_t i = 0; i < faces[f].size(); ++i) {
        const D3& want = c.per_face ? face_colors[f] : colors[cube.faces[f][i]];
        const D3& got = v_colors[size_t(faces[f][i] - 1)];
        wrong += std::fabs(got[0] - want[0]) + std::fabs(got[1] - want[1]) + std::fabs(got[2] - want[2]) > 1e-6;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

#if defined(BRIM_BLENDER_PROGRAM)
// Blender 3.4's importers read our OBJ and FBX files of the flat cube and
// the hard torus whole: the mesh's points, its faces, no open edge.
TEST(shared_points, BlenderImportsTheSavedMeshesWhole) {
  struct Case {
    const char* name;
    Torus shape;
    int mode;
    float angle;
  };
  const Case cases[] = {{"cube", Make_cube(-0.5f, 0.5f), 1, 0.0f},
                        {"torus", Make_torus(48, 8, 1.0, 0.35, nullptr, 0, 0), 2, 30.0f}};
  std::vector<std::string> paths;
  std::vector<const Case*> of_path;
  for (const Case& c : cases) {
    test::Mesh m;
    Build(m.get(), c.shape.mesh, Channels{{}, c.shape.uvs, {}});
    ASSERT_EQ(MeshOps_set_normals(m.get(), c.mode, c.angle, 0), 1);
    for (const char* ext : {"obj", "fbx"}) {
      paths.push_back(Scratch(std::string(c.name) + "." + ext).string());
      of_path.push_back(&c);
      ASSERT_EQ(Save(m.get(), paths.back()), 1) << paths.back() << ": " << ObjectsIO_last_error();
    }
  }
  std::string command = std::string(BRIM_BLENDER_PROGRAM) + " -b --factory-startup --python " +
                        BRIM_WRITERS_SCRIPTS + "/blender_scene_counts.py --";
  for (const std::string& p : paths) command += " '" + p + "'";
  const std::string out = export_test::Run(command + " 2>/dev/null");
  for (size_t i = 0; i < paths.size(); ++i) {
    const size_t at = out.find(paths[i] + " vertices ");
    ASSERT_NE(at, std::string::npos) << paths[i] << "\n" << out;
    std::istringstream line(out.substr(at + paths[i].size()));
    std::string word;
    uint64_t v = 0, p = 0, open = 1;
    line >> word >> v >> word >> p >> word >> open;
    EXPECT_EQ(v, of_path[i]->shape.mesh.points.size()) << paths[i];
    EXPECT_EQ(p, of_path[i]->shape.mesh.faces.size()) << paths[i];
    EXPECT_EQ(open, 0u) << paths[i];
  }
}
#endif
