// Optimise for rendering: the path choice, the result's form, the split
// engines against each other, winding and island re-winding, and the
// vertex-cache order against the library's own analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "geometry/normals/normals.h"
#include "geometry/optimize/optimize.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

#if BRIM_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace brim::test {
namespace {

#define SKIP_WITHOUT_OPTIMISER()                                                   \
  do {                                                                             \
    if (const char* why = MeshOps_optimize_unavailable()) GTEST_SKIP() << why;     \
  } while (0)

// Owns an optimised mesh.
struct Result {
  Geometry g;
  explicit Result(Geometry v) : g(v) {}
  ~Result() { Geometry_free(&g); }
  Geometry* operator->() { return &g; }
};

struct Record {
  OptimizedMesh m;
  explicit Record(OptimizedMesh v) : m(v) {}
  Record() { OptimizedMesh_init(&m); }
  ~Record() { OptimizedMesh_free(&m); }
};

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A vertex as the bits of everything it carries.
std::vector<uint32_t> Vertex_bits(const VectorArray* p, const VectorArray* n, const VectorArray* uv,
                                  const VectorArray* col, uint32_t v) {
  std::vector<uint32_t> b;
  for (const VectorArray* a : {p, n, uv, col}) {
    if (!a || VectorArray_length(a) == 0) continue;
    const Vec3 x = VectorArray_get(a, v);
    b.insert(b.end(), {Bits(x.x), Bits(x.y), Bits(x.z)});
  }
  return b;
}

// The triangles in order, each corner spelled out as its vertex's bits, so
// two results compare equal exactly when they differ only in numbering.
std::vector<std::vector<uint32_t>> Spelled(const OptimizedMesh& m) {
  std::vector<std::vector<uint32_t>> out;
  for (uint64_t i = 0; i < m.indices.count; ++i) {
    out.push_back(Vertex_bits(&m.positions, &m.normals, m.has_uvs ? &m.uvs : nullptr,
                              m.has_colors ? &m.colors : nullptr, uint32_t(m.indices.data[i])));
  }
  return out;
}

void Set_channel(VectorArray* c, uint32_t* on, const std::vector<Vec3>& values) {
  ASSERT_TRUE(VectorArray_resize(c, values.size()));
  for (size_t i = 0; i < values.size(); ++i) VectorArray_set(c, i, values[i]);
  *on = 1;
}

// Per-corner UVs of a grid: each corner's (x, y), with the cell's column
// shifted so that neighbouring cells disagree at their shared points.
std::vector<Vec3> Seamed_uvs(const Geometry* g) {
  std::vector<Vec3> uv;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&g->positions, uint32_t(g->corner_points.data[c]));
      uv.push_back({p.x + float(f % 3), p.y, 0});
    }
  }
  return uv;
}

bool All_triangles(const Geometry* g) {
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    if (g->face_offsets.data[f + 1] - g->face_offsets.data[f] != 3) return false;
  }
  return true;
}

struct PathCase {
  std::string name;
  std::function<void(Geometry*)> build;
  bool triangle_path;
  uint64_t faces;  // of the result
};

TEST(Optimize, PathTable) {
  SKIP_WITHOUT_OPTIMISER();
  const std::vector<PathCase> cases = {
      {"point_uvs", [](Geometry* g) {
         Mesh_grid(g, 3, 2, true);
         std::vector<Vec3> uv;
         for (uint64_t i = 0; i < Geometry_point_count(g); ++i) uv.push_back(VectorArray_get(&g->positions, i));
         Set_channel(&g->uvs, &g->has_uvs, uv);
       }, true, 12},
      {"corner_uvs", [](Geometry* g) {
         Mesh_grid(g, 3, 2, true);
         Set_channel(&g->uvs, &g->has_uvs, Seamed_uvs(g));
       }, false, 12},
      {"flags_clear", [](Geometry* g) {
         Mesh_grid(g, 3, 2, true);
         Geometry_ensure_corner_flags(g);
       }, true, 12},
      {"one_flag", [](Geometry* g) {
         Mesh_grid(g, 3, 2, true);
         Geometry_ensure_corner_flags(g);
         g->corner_flags.data[4] = 1;
       }, false, 12},
      {"quads", [](Geometry* g) { Mesh_grid(g, 3, 2, false); }, false, 12},
      {"attributes", [](Geometry* g) {
         Mesh_grid(g, 3, 2, true);
         ASSERT_NE(Geometry_ensure_attribute(g, "weight", kAttributeFloat, kGeometryDomainPoint), nullptr);
       }, true, 12},
      {"quad_attributes", [](Geometry* g) {
         Mesh_grid(g, 3, 2, false);
         ASSERT_NE(Geometry_ensure_attribute(g, "weight", kAttributeFloat, kGeometryDomainFace), nullptr);
       }, false, 12},
      {"corner_normals_no_flags", [](Geometry* g) {
         Mesh_grid(g, 3, 2, true);
         ASSERT_TRUE(MeshOps_flat_corner_normals(g, &g->normals));
         g->has_normals = 1;
       }, false, 12},
      {"empty", [](Geometry*) {}, false, 0},
      {"points_only", [](Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}); }, false, 0},
  };
  for (const PathCase& c : cases) {
    Mesh m;
    c.build(m.get());
    EXPECT_EQ(MeshOps_optimize_all_triangle_path(m.get()), c.triangle_path) << c.name;
    const uint64_t before = Geometry_hash(m.get());
    Result r(MeshOps_optimize(m.get()));
    EXPECT_EQ(Geometry_hash(m.get()), before) << c.name << ": the input changed";
    EXPECT_EQ(Geometry_face_count(&r.g), c.faces) << c.name;
    EXPECT_TRUE(All_triangles(&r.g)) << c.name;
    EXPECT_EQ(r->attributes.count == 0 || r->attributes.entries == nullptr, true) << c.name;
    const uint64_t points = Geometry_point_count(&r.g);
    if (c.faces == 0) {
      EXPECT_EQ(points, 0u) << c.name;
      continue;
    }
    // Everything per point, and every corner on a point.
    EXPECT_TRUE(r->has_normals) << c.name;
    EXPECT_EQ(VectorArray_length(&r->normals), points) << c.name;
    if (r->has_uvs) {
      EXPECT_EQ(VectorArray_length(&r->uvs), points) << c.name;
    }
    for (uint64_t k = 0; k < r->corner_points.count; ++k) ASSERT_LT(uint64_t(r->corner_points.data[k]), points);
  }
}

TEST(Optimize, StoredCornerNormalsKeepTheirHardEdges) {
  SKIP_WITHOUT_OPTIMISER();
  // A triangulated cube with flat corner normals and no flags: every
  // result vertex keeps its face's normal, so each cube corner becomes
  // three vertices.
  Mesh m;
  Mesh_set(m.get(), TriMesh_cube());
  ASSERT_TRUE(MeshOps_flat_corner_normals(m.get(), &m->normals));
  m->has_normals = 1;
  // The two triangles of a side must carry the same bits (a -0 against a
  // +0 would rightly make two vertices), so the axis normals are made exact.
  for (uint64_t c = 0; c < m->corner_points.count; ++c) {
    const Vec3 n = VectorArray_get(&m->normals, c);
    VectorArray_set(&m->normals, c, Vec3{std::nearbyint(n.x) + 0.0f, std::nearbyint(n.y) + 0.0f,
                                         std::nearbyint(n.z) + 0.0f});
  }
  Result r(MeshOps_optimize(m.get()));
  EXPECT_EQ(Geometry_point_count(&r.g), 24u);
  EXPECT_EQ(Geometry_face_count(&r.g), 12u);
  for (uint64_t f = 0; f < 12; ++f) {
    const Vec3 face = MeshOps_face_normal(&r.g, uint32_t(f));
    for (int k = 0; k < 3; ++k) {
      const Vec3 n = VectorArray_get(&r->normals, uint32_t(r->corner_points.data[3 * f + k]));
      EXPECT_NEAR(Vec3_dot(n, face), 1.0f, 1e-6f) << f;
    }
  }
}

#if BRIM_HAVE_MESHOPT
float Acmr(const Geometry* g) {
  return meshopt_analyzeVertexCache(reinterpret_cast<const unsigned int*>(g->corner_points.data),
                                    g->corner_points.count, Geometry_point_count(g), 16, 0, 0)
      .acmr;
}
float Acmr(const OptimizedMesh& m) {
  return meshopt_analyzeVertexCache(reinterpret_cast<const unsigned int*>(m.indices.data), m.indices.count,
                                    VectorArray_length(&m.positions), 16, 0, 0)
      .acmr;
}
#endif

TEST(Optimize, FlatCubeGives24VerticesAnd12TrianglesWithoutLosingCacheHits) {
  SKIP_WITHOUT_OPTIMISER();
#if BRIM_HAVE_MESHOPT
  // Each side its own four points with the side's normal: plain triangles,
  // so the all-triangle path reorders them.
  Mesh split;
  {
    const PolyMesh cube = PolyMesh_cube();
    std::vector<Vec3> points, normals;
    FaceList faces;
    for (const auto& q : cube.faces) {
      const uint32_t base = uint32_t(points.size());
      const Vec3 a = cube.points[q[0]], b = cube.points[q[1]], c = cube.points[q[2]];
      const Vec3 n = Vec3_normalize(Vec3_cross(Vec3_sub(b, a), Vec3_sub(c, a)));
      for (uint32_t p : q) points.push_back(cube.points[p]), normals.push_back(n);
      // Split the other way round from the fan, to give the cache order
      // something to do.
      faces.push_back({base + 1, base + 2, base + 3});
      faces.push_back({base + 0, base + 1, base + 3});
    }
    Mesh_set(split.get(), points, faces);
    Set_channel(&split->normals, &split->has_normals, normals);
  }
  ASSERT_TRUE(MeshOps_optimize_all_triangle_path(split.get()));
  Result r(MeshOps_optimize(split.get()));
  EXPECT_EQ(Geometry_point_count(&r.g), 24u);
  EXPECT_EQ(Geometry_face_count(&r.g), 12u);
  EXPECT_LE(Acmr(&r.g), Acmr(split.get()));

  // The eight-point quad cube, flat-shaded by its corner flags: the
  // general path splits every point in three.
  Mesh quads;
  Mesh_unit_cube(quads.get());
  MeshOps_set_normals(quads.get(), 1, 0.0f, 0);
  ASSERT_FALSE(MeshOps_optimize_all_triangle_path(quads.get()));
  Result q(MeshOps_optimize(quads.get()));
  EXPECT_EQ(Geometry_point_count(&q.g), 24u);
  EXPECT_EQ(Geometry_face_count(&q.g), 12u);
  // With the reorder bit the same triangles come back in cache order.
  Record plain(MeshOps_optimize_general(quads.get(), 0));
  Record ordered(MeshOps_optimize_general(quads.get(), kOptimizeReorder));
  ASSERT_EQ(VectorArray_length(&ordered.m.positions), 24u);
  EXPECT_LE(Acmr(ordered.m), Acmr(plain.m));
  auto a = Spelled(plain.m), b = Spelled(ordered.m);
  std::vector<std::vector<std::vector<uint32_t>>> ta, tb;
  for (size_t t = 0; t < a.size(); t += 3) ta.push_back({a[t], a[t + 1], a[t + 2]});
  for (size_t t = 0; t < b.size(); t += 3) tb.push_back({b[t], b[t + 1], b[t + 2]});
  // Rotations of a triangle keep its winding; compare the smallest rotation.
  for (auto* list : {&ta, &tb}) {
    for (auto& t : *list) {
      while (!(t[0] <= t[1] && t[0] <= t[2])) std::rotate(t.begin(), t.begin() + 1, t.end());
    }
    std::sort(list->begin(), list->end());
  }
  EXPECT_EQ(ta, tb);
#endif
}

TEST(Optimize, TrianglePathIsTheLibrarysCacheAndFetchOrder) {
  SKIP_WITHOUT_OPTIMISER();
#if BRIM_HAVE_MESHOPT
  // The library's own calls on the same triangles are the oracle: same
  // index list, same positions in the same order.
  Mesh m;
  Mesh_set(m.get(), TriMesh_icosphere(3));
  Result r(MeshOps_optimize(m.get()));
  const uint64_t n = Geometry_point_count(m.get()), count = m->corner_points.count;
  std::vector<unsigned int> indices(m->corner_points.data, m->corner_points.data + count);
  meshopt_optimizeVertexCache(indices.data(), indices.data(), count, n);
  std::vector<unsigned int> remap(n);
  const size_t kept = meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), count, n);
  meshopt_remapIndexBuffer(indices.data(), indices.data(), count, remap.data());
  std::vector<float> x(kept);
  meshopt_remapVertexBuffer(x.data(), m->positions.x.data, n, sizeof(float), remap.data());
  EXPECT_EQ(std::vector<unsigned int>(r->corner_points.data, r->corner_points.data + r->corner_points.count),
            indices);
  ASSERT_EQ(Geometry_point_count(&r.g), kept);
  EXPECT_EQ(std::vector<float>(r->positions.x.data, r->positions.x.data + kept), x);
#endif
}

TEST(Optimize, TrianglePathDropsUnusedPointsAndTheUnsplitPathKeepsThem) {
  SKIP_WITHOUT_OPTIMISER();
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 4}});
  Result tri(MeshOps_optimize(m.get()));
  EXPECT_EQ(Geometry_point_count(&tri.g), 4u);
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {1, 1, 0}}, {{0, 1, 4, 2}});
  Result quad(MeshOps_optimize(m.get()));
  EXPECT_EQ(Geometry_point_count(&quad.g), 5u);
  EXPECT_EQ(Geometry_face_count(&quad.g), 2u);
}

TEST(Optimize, MixedShadingSplitsEachPointOncePerDistinctCornerNormal) {
  SKIP_WITHOUT_OPTIMISER();
  // Hard edges along the rings only: each point's corners fall into two
  // smooth groups. The result has one vertex per distinct (point, corner
  // normal) of the shading the normals module gives the mesh.
  Mesh m;
  Mesh_uv_sphere(m.get(), 12, 16, 1.0f);
  MeshOps_set_normals(m.get(), 2, 13.0f, 0);
  ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
  VectorArray cn = MeshOps_corner_normals_default(m.get());
  ASSERT_EQ(VectorArray_length(&cn), m->corner_points.count);
  std::set<std::vector<uint32_t>> distinct;
  for (uint64_t c = 0; c < cn.x.count; ++c) {
    const Vec3 n = VectorArray_get(&cn, c);
    distinct.insert({uint32_t(m->corner_points.data[c]), Bits(n.x), Bits(n.y), Bits(n.z)});
  }
  VectorArray_free(&cn);
  Result r(MeshOps_optimize(m.get()));
  EXPECT_EQ(Geometry_point_count(&r.g), distinct.size());
  EXPECT_GT(distinct.size(), Geometry_point_count(m.get()));
  EXPECT_LT(distinct.size(), m->corner_points.count);
}

// ---- the split engines

// A mesh and the sources the general path would hand the split stage.
struct SplitInput {
  Mesh m;
  VectorArray pn{}, cn{};
  DedupSources sources{};
  ~SplitInput() {
    VectorArray_free(&pn);
    VectorArray_free(&cn);
  }
};

void Flat_triangle_sphere(SplitInput* in, uint32_t rings, uint32_t segments) {
  Mesh_set(in->m.get(), TriMesh_uv_sphere(rings, segments, 1.0));
  ASSERT_TRUE(MeshOps_flat_corner_normals(in->m.get(), &in->cn));
  in->sources.corner_normals = &in->cn;
}

void Seamed_quad_sphere(SplitInput* in, uint32_t rings, uint32_t segments) {
  Mesh_uv_sphere(in->m.get(), rings, segments, 1.0f);
  Set_channel(&in->m->uvs, &in->m->has_uvs, Seamed_uvs(in->m.get()));
  in->pn = MeshOps_vertex_normals(in->m.get());
  in->sources.point_normals = &in->pn;
  in->sources.uvs = &in->m->uvs;
  in->sources.uvs_per_corner = 1;
}

TEST(SplitEngines, AgreeUpToNumbering) {
  {
    SplitInput in;
    Flat_triangle_sphere(&in, 12, 16);
    Record serial, parallel, fast;
    DedupEngine used{};
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kSerial, &serial.m, &used));
    EXPECT_EQ(used, DedupEngine::kSerial);
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kParallel, &parallel.m, &used));
    EXPECT_EQ(used, DedupEngine::kParallel);
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kFast, &fast.m, &used));
    EXPECT_EQ(used, DedupEngine::kFast);
    EXPECT_EQ(VectorArray_length(&serial.m.positions), VectorArray_length(&fast.m.positions));
    EXPECT_EQ(VectorArray_length(&serial.m.positions), VectorArray_length(&parallel.m.positions));
    EXPECT_EQ(Spelled(serial.m), Spelled(parallel.m));
    EXPECT_EQ(Spelled(serial.m), Spelled(fast.m));
    // The serial and fast engines both number by first use.
    EXPECT_EQ(std::vector<int32_t>(serial.m.indices.data, serial.m.indices.data + serial.m.indices.count),
              std::vector<int32_t>(fast.m.indices.data, fast.m.indices.data + fast.m.indices.count));
  }
  {
    SplitInput in;
    Seamed_quad_sphere(&in, 10, 14);
    Record serial, parallel;
    DedupEngine used{};
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kSerial, &serial.m, &used));
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kParallel, &parallel.m, &used));
    EXPECT_EQ(used, DedupEngine::kParallel);
    EXPECT_EQ(VectorArray_length(&serial.m.positions), VectorArray_length(&parallel.m.positions));
    EXPECT_GT(VectorArray_length(&serial.m.positions), Geometry_point_count(in.m.get()));
    EXPECT_EQ(Spelled(serial.m), Spelled(parallel.m));
    // The fast engine does not apply (UVs), so asking for it falls through.
    Record fallback;
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kFast, &fallback.m, &used));
    EXPECT_EQ(used, DedupEngine::kParallel);
  }
}

TEST(SplitEngines, SignedZerosAreDifferentVertices) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  VectorArray cn{};
  ASSERT_TRUE(VectorArray_fill(&cn, 6, Vec3{0, 0, 1}));
  cn.x.data[2] = -0.0f;  // point 2 in the first triangle
  DedupSources s{};
  s.corner_normals = &cn;
  for (DedupEngine e : {DedupEngine::kSerial, DedupEngine::kParallel, DedupEngine::kFast}) {
    Record r;
    ASSERT_TRUE(MeshOps_dedup_corners(m.get(), s, nullptr, e, &r.m));
    EXPECT_EQ(VectorArray_length(&r.m.positions), 5u) << int(e);
  }
  VectorArray_free(&cn);
}

TEST(SplitEngines, ConvexPentagonIsFannedAndReflexOneTriangulated) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}}, {{0, 1, 2, 3, 4}, {0, 1, 2}});
  VectorArray pn = MeshOps_vertex_normals(m.get());
  DedupSources s{};
  s.point_normals = &pn;
  Record r;
  ASSERT_TRUE(MeshOps_dedup_corners(m.get(), s, nullptr, DedupEngine::kSerial, &r.m));
  // Vertices by first use: the pentagon's corners in order.
  EXPECT_EQ(std::vector<int32_t>(r.m.indices.data, r.m.indices.data + 9),
            (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  // A pentagon with corner 0 pushed in is no longer fanned from corner 0.
  Mesh_set(m.get(), {{1, 1, 0}, {0, 3, 0}, {0, 0, 0}, {3, 0, 0}, {3, 3, 0}}, {{0, 1, 2, 3, 4}, {0, 1, 2}});
  uint32_t buffer[186];
  uint32_t* tris = nullptr;
  const Vec3 n{0, 0, 18};
  EXPECT_EQ(MeshOps_face_triangles(m.get(), 0, 5, n, buffer, &tris), 3u);
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}}, {{0, 1, 2, 3, 4}});
  EXPECT_EQ(MeshOps_face_triangles(m.get(), 0, 5, n, buffer, &tris), 0u);
  VectorArray_free(&pn);
}

TEST(SplitEngines, SizeChoosesTheEngineWorkerCount) {
  struct Case {
    std::function<void(SplitInput*)> build;
    DedupEngine expect;
  } cases[] = {
      // 245,760 corners of flat triangles, at most six at a point: the
      // fast engine.
      {[](SplitInput* in) {
         Mesh_set(in->m.get(), TriMesh_icosphere(6));
         ASSERT_TRUE(MeshOps_flat_corner_normals(in->m.get(), &in->cn));
         in->sources.corner_normals = &in->cn;
       },
       DedupEngine::kFast},
      // The same kind of mesh, but the poles gather 200 corners, more than
      // the fast engine keeps per point: the parallel engine takes over.
      {[](SplitInput* in) { Flat_triangle_sphere(in, 120, 200); }, DedupEngine::kParallel},
      // About 47,000 seamed quad corners: the parallel engine.
      {[](SplitInput* in) { Seamed_quad_sphere(in, 100, 120); }, DedupEngine::kParallel},
      // Small meshes stay serial.
      {[](SplitInput* in) { Seamed_quad_sphere(in, 10, 12); }, DedupEngine::kSerial},
  };
  for (const Case& c : cases) {
    SplitInput in;
    c.build(&in);
    Record pooled, serial;
    DedupEngine used{}, used_serial{};
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kAuto, &pooled.m, &used));
    const int32_t was = Parallel_set_serial(1);
    ASSERT_TRUE(MeshOps_dedup_corners(in.m.get(), in.sources, nullptr, DedupEngine::kAuto, &serial.m, &used_serial));
    Parallel_set_serial(was);
    EXPECT_EQ(used, c.expect);
    EXPECT_EQ(used_serial, c.expect);
    EXPECT_EQ(std::vector<int32_t>(pooled.m.indices.data, pooled.m.indices.data + pooled.m.indices.count),
              std::vector<int32_t>(serial.m.indices.data, serial.m.indices.data + serial.m.indices.count));
    EXPECT_EQ(Spelled(pooled.m), Spelled(serial.m));
  }
}

// ---- winding

TEST(Optimize, QuadsAreWoundAlongTheirNormalAndInsideOutShellsReWound) {
  SKIP_WITHOUT_OPTIMISER();
  // The quad cube with stored point normals pointing inward: every face
  // disagrees with its normals and no face agrees, so the whole shell is
  // turned inside out to match them.
  Mesh m;
  Mesh_unit_cube(m.get());
  std::vector<Vec3> inward;
  for (uint64_t i = 0; i < 8; ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    inward.push_back(Vec3_normalize(Vec3{0.5f - p.x, 0.5f - p.y, 0.5f - p.z}));
  }
  Set_channel(&m->normals, &m->has_normals, inward);
  Result r(MeshOps_optimize(m.get()));
  ASSERT_EQ(Geometry_face_count(&r.g), 12u);
  for (uint64_t f = 0; f < 12; ++f) {
    const Vec3 n = MeshOps_face_normal(&r.g, uint32_t(f));
    const Vec3 c = MeshOps_face_center(&r.g, uint32_t(f));
    EXPECT_LT(Vec3_dot(n, Vec3_sub(c, Vec3{0.5f, 0.5f, 0.5f})), 0.0f) << f;
  }
  // The same cube with outward normals keeps its outward winding.
  for (Vec3& v : inward) v = Vec3{-v.x, -v.y, -v.z};
  Set_channel(&m->normals, &m->has_normals, inward);
  Result out(MeshOps_optimize(m.get()));
  for (uint64_t f = 0; f < 12; ++f) {
    const Vec3 n = MeshOps_face_normal(&out.g, uint32_t(f));
    const Vec3 c = MeshOps_face_center(&out.g, uint32_t(f));
    EXPECT_GT(Vec3_dot(n, Vec3_sub(c, Vec3{0.5f, 0.5f, 0.5f})), 0.0f) << f;
  }
}

TEST(Optimize, AnInwardPatchInsideAnOutwardSurfaceIsLeftAlone) {
  SKIP_WITHOUT_OPTIMISER();
  // A quad grid facing +z whose middle points claim -z: the faces around
  // them disagree, but they border faces that agree, so nothing turns.
  Mesh m;
  Mesh_grid(m.get(), 6, 6, false);
  std::vector<Vec3> normals(Geometry_point_count(m.get()), Vec3{0, 0, 1});
  for (uint32_t y = 2; y <= 4; ++y) {
    for (uint32_t x = 2; x <= 4; ++x) normals[y * 7 + x] = Vec3{0, 0, -1};
  }
  Set_channel(&m->normals, &m->has_normals, normals);
  Result r(MeshOps_optimize(m.get()));
  ASSERT_EQ(Geometry_face_count(&r.g), 72u);
  for (uint64_t f = 0; f < 72; ++f) EXPECT_GT(MeshOps_face_normal(&r.g, uint32_t(f)).z, 0.0f) << f;
}

// ---- workers

TEST(Optimize, LargeMeshesWorkerCount) {
  SKIP_WITHOUT_OPTIMISER();
  // Big enough for the fast engine (flat triangles), the parallel engine
  // (seamed quads) and the all-triangle path.
  std::vector<std::function<void(Geometry*)>> builds = {
      [](Geometry* g) {
        Mesh_set(g, TriMesh_icosphere(6));
        MeshOps_set_normals(g, 1, 0.0f, 0);
      },
      [](Geometry* g) {
        Mesh_uv_sphere(g, 100, 120, 1.0f);
        Set_channel(&g->uvs, &g->has_uvs, Seamed_uvs(g));
      },
      [](Geometry* g) {
        Mesh_uv_sphere(g, 100, 120, 1.0f);
        // Edges along the rings turn by 3 degrees, across them by 1.8:
        // some corners hard, some not.
        MeshOps_set_normals(g, 2, 2.5f, 0);
      },
      [](Geometry* g) { Mesh_set(g, TriMesh_icosphere(5)); },
  };
  for (size_t i = 0; i < builds.size(); ++i) {
    Mesh m;
    builds[i](m.get());
    Result a(MeshOps_optimize(m.get()));
    const int32_t was = Parallel_set_serial(1);
    Result b(MeshOps_optimize(m.get()));
    Parallel_set_serial(was);
    ASSERT_GT(Geometry_face_count(&a.g), 0u) << i;
    EXPECT_EQ(Geometry_hash(&a.g), Geometry_hash(&b.g)) << i;
  }
}

}  // namespace
}  // namespace brim::test
