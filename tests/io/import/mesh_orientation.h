// Outside measures of a loaded mesh for the reader tests: its signed
// volume, whether each face's winding agrees with the normals stored on
// its corners, a channel's value at a corner by the mesh record's length
// rule, and small files built in memory (a cube, GLB and USDA text).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "import_test_support.h"

namespace import_test {

using V3 = std::array<double, 3>;

inline V3 Sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 Cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
inline double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 Unit(V3 a) {
  const double l = std::sqrt(Dot(a, a));
  return l > 0 ? V3{a[0] / l, a[1] / l, a[2] / l} : a;
}

inline V3 Get(const brim::VectorArray& a, uint64_t i) { return {a.x.data[i], a.y.data[i], a.z.data[i]}; }
inline V3 Point_of_corner(const brim::Geometry& g, uint64_t c) {
  return Get(g.positions, static_cast<uint32_t>(g.corner_points.data[c]));
}

// A channel's value at corner c as the record defines it: one value per
// corner when it is as long as the corner list (also when that equals the
// point count), else one per point. False when it is neither.
inline bool Corner_value(const brim::Geometry& g, const brim::VectorArray& channel, uint64_t c, V3* out) {
  const uint64_t n = brim::VectorArray_length(&channel);
  if (n == brim::Geometry_corner_count(&g)) {
    *out = Get(channel, c);
    return true;
  }
  if (n == brim::Geometry_point_count(&g)) {
    *out = Get(channel, static_cast<uint32_t>(g.corner_points.data[c]));
    return true;
  }
  return false;
}

// The volume a closed mesh encloses, by the divergence theorem over fans:
// positive when its faces wind counter-clockwise seen from outside.
inline double Signed_volume(const brim::Geometry& g) {
  double v = 0.0;
  const uint64_t faces = brim::Geometry_face_count(&g);
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t s = g.face_offsets.data[f], e = g.face_offsets.data[f + 1];
    for (uint32_t k = s + 1; k + 1 < e; ++k)
      v += Dot(Point_of_corner(g, s), Cross(Point_of_corner(g, k), Point_of_corner(g, k + 1))) / 6.0;
  }
  return v;
}

// The share of fan triangles whose winding normal points the way of the
// normals on their three corners (summed); -1 without normals.
inline double Normals_agree(const brim::Geometry& g) {
  if (!g.has_normals) return -1.0;
  uint64_t agree = 0, all = 0;
  const uint64_t faces = brim::Geometry_face_count(&g);
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t s = g.face_offsets.data[f], e = g.face_offsets.data[f + 1];
    for (uint32_t k = s + 1; k + 1 < e; ++k) {
      const uint64_t c[3] = {s, k, k + 1u};
      V3 sum{0, 0, 0};
      for (uint64_t q : c) {
        V3 n;
        if (!Corner_value(g, g.normals, q, &n)) return -1.0;
        sum = {sum[0] + n[0], sum[1] + n[1], sum[2] + n[2]};
      }
      const V3 a = Point_of_corner(g, c[0]);
      const V3 w = Cross(Sub(Point_of_corner(g, c[1]), a), Sub(Point_of_corner(g, c[2]), a));
      agree += Dot(w, sum) > 0 ? 1 : 0;
      ++all;
    }
  }
  return all ? static_cast<double>(agree) / static_cast<double>(all) : -1.0;
}

// A unit cube on [0, 1]^3: 8 shared points, 12 triangles wound outwards,
// each point's normal pointing away from the centre.
struct Cube {
  std::vector<V3> points;
  std::vector<V3> normals;
  std::vector<uint32_t> triangles;
};
inline Cube Unit_cube() {
  Cube c;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) c.points.push_back({double(x), double(y), double(z)});
  for (const V3& p : c.points) c.normals.push_back(Unit(Sub(p, {0.5, 0.5, 0.5})));
  const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) c.triangles.insert(c.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  return c;
}

// A GLB of one mesh on one node: float positions and, when given, float
// normals and UVs per point, u32 indices; `node` is the node's JSON
// members (a matrix, TRS, or nothing) and may name child nodes, listed
// after it in `more_nodes` (each such node's own members).
inline std::string Glb(const std::vector<V3>& points, const std::vector<V3>& normals,
                       const std::vector<std::array<double, 2>>& uvs, const std::vector<uint32_t>& indices,
                       const std::string& node, const std::vector<std::string>& more_nodes = {}) {
  std::string bin;
  auto put_f = [&](double v) {
    const float f = static_cast<float>(v);
    bin.append(reinterpret_cast<const char*>(&f), 4);
  };
  const size_t n = points.size();
  for (const V3& p : points) put_f(p[0]), put_f(p[1]), put_f(p[2]);
  const size_t normals_at = bin.size();
  for (const V3& p : normals) put_f(p[0]), put_f(p[1]), put_f(p[2]);
  const size_t uvs_at = bin.size();
  for (const auto& t : uvs) put_f(t[0]), put_f(t[1]);
  const size_t indices_at = bin.size();
  for (uint32_t i : indices) bin.append(reinterpret_cast<const char*>(&i), 4);
  while (bin.size() % 4) bin.push_back('\0');
  // The bounds of the stored floats, as the format asks.
  V3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
  for (const V3& p : points) {
    for (int k = 0; k < 3; ++k) {
      const double f = static_cast<float>(p[k]);
      lo[k] = std::min(lo[k], f);
      hi[k] = std::max(hi[k], f);
    }
  }
  std::ostringstream j;
  j.precision(9);
  j << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{" << node
    << (node.empty() ? "" : ",") << "\"mesh\":0}";
  for (const std::string& m : more_nodes) j << ",{" << m << "}";
  j << "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0";
  int next = 1;
  const int normal_accessor = normals.empty() ? -1 : next++;
  const int uv_accessor = uvs.empty() ? -1 : next++;
  const int index_accessor = next++;
  if (normal_accessor >= 0) j << ",\"NORMAL\":" << normal_accessor;
  if (uv_accessor >= 0) j << ",\"TEXCOORD_0\":" << uv_accessor;
  j << "},\"indices\":" << index_accessor << "}]}],\"accessors\":[";
  j << "{\"bufferView\":0,\"componentType\":5126,\"count\":" << n << ",\"type\":\"VEC3\",\"min\":[" << lo[0] << ","
    << lo[1] << "," << lo[2] << "],\"max\":[" << hi[0] << "," << hi[1] << "," << hi[2] << "]}";
  int view = 1;
  if (normal_accessor >= 0) j << ",{\"bufferView\":" << view++ << ",\"componentType\":5126,\"count\":" << n << ",\"type\":\"VEC3\"}";
  if (uv_accessor >= 0) j << ",{\"bufferView\":" << view++ << ",\"componentType\":5126,\"count\":" << n << ",\"type\":\"VEC2\"}";
  j << ",{\"bufferView\":" << view << ",\"componentType\":5125,\"count\":" << indices.size() << ",\"type\":\"SCALAR\"}]";
  j << ",\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" << normals_at << "}";
  if (normal_accessor >= 0) j << ",{\"buffer\":0,\"byteOffset\":" << normals_at << ",\"byteLength\":" << uvs_at - normals_at << "}";
  if (uv_accessor >= 0) j << ",{\"buffer\":0,\"byteOffset\":" << uvs_at << ",\"byteLength\":" << indices_at - uvs_at << "}";
  j << ",{\"buffer\":0,\"byteOffset\":" << indices_at << ",\"byteLength\":" << indices.size() * 4 << "}]";
  j << ",\"buffers\":[{\"byteLength\":" << bin.size() << "}]}";
  std::string json = j.str();
  while (json.size() % 4) json.push_back(' ');
  return import_test::Glb_of(json, bin);
}

inline std::string Usd_tuples(const std::vector<V3>& v) {
  std::ostringstream s;
  s.precision(9);
  for (size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << "(" << v[i][0] << ", " << v[i][1] << ", " << v[i][2] << ")";
  return s.str();
}

// A USD mesh prim's body: faces, points and, when given, normals and st
// declared per point ("vertex").
inline std::string Usd_mesh(const std::string& name, const std::vector<int>& face_sizes, const std::vector<uint32_t>& corners,
                            const std::vector<V3>& points, const std::vector<V3>& normals,
                            const std::vector<std::array<double, 2>>& uvs) {
  std::ostringstream s;
  s.precision(9);
  s << "def Mesh \"" << name << "\"\n{\n    int[] faceVertexCounts = [";
  for (size_t i = 0; i < face_sizes.size(); ++i) s << (i ? ", " : "") << face_sizes[i];
  s << "]\n    int[] faceVertexIndices = [";
  for (size_t i = 0; i < corners.size(); ++i) s << (i ? ", " : "") << corners[i];
  s << "]\n    point3f[] points = [" << Usd_tuples(points) << "]\n";
  if (!normals.empty()) s << "    normal3f[] normals = [" << Usd_tuples(normals) << "] (\n        interpolation = \"vertex\"\n    )\n";
  if (!uvs.empty()) {
    s << "    texCoord2f[] primvars:st = [";
    for (size_t i = 0; i < uvs.size(); ++i) s << (i ? ", " : "") << "(" << uvs[i][0] << ", " << uvs[i][1] << ")";
    s << "] (\n        interpolation = \"vertex\"\n    )\n";
  }
  s << "}\n";
  return s.str();
}

inline std::string Usd_layer(const std::string& body) {
  return "#usda 1.0\n(\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n" + body;
}

}  // namespace import_test
