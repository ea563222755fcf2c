// The geometry core's parallel passes on one irregular mesh of about 70,000
// corners (quads with triangle fans at the poles): the bucketed edge build,
// the bucketed point-face lists and the normal passes that read them give
// the same result on the pool as with every loop inline.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<uint32_t> Words(const IntArray& a) {
  const auto* p = reinterpret_cast<const uint32_t*>(a.data);
  return std::vector<uint32_t>(p, p + a.count);
}

std::vector<float> Floats(const VectorArray& v) {
  std::vector<float> out;
  for (const FloatArray* c : {&v.x, &v.y, &v.z}) out.insert(out.end(), c->data, c->data + c->count);
  return out;
}

// Everything the passes produce on one mesh, with the pool or without.
struct PassResults {
  std::vector<std::vector<uint32_t>> topology;
  uint32_t edge_count = 0;
  std::vector<uint32_t> point_face_offsets, point_faces;
  std::vector<float> point_normals, corner_normals, corner_normals_adjacency;
  std::vector<int32_t> flags;
};

PassResults Run_passes(bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  PassResults r;
  Mesh m;
  Mesh_uv_sphere(m.get(), 120, 148, 1.0f);
  for (uint64_t i = 0; i < m->positions.x.count; i += 7) m->positions.x.data[i] *= 1.05f;
  EXPECT_GE(m->corner_points.count, 70000u);
  EXPECT_LT(m->corner_points.count, 72000u);
  const uint64_t points = m->positions.x.count;

  EdgeTopology t;
  EdgeTopology_init(&t);
  EXPECT_EQ(EdgeTopology_build(m.get(), &t), 1);
  r.edge_count = t.edge_count;
  for (const IntArray* a : {&t.edges, &t.face_corner_offsets, &t.corner_edges, &t.edge_face_offsets, &t.edge_faces,
                            &t.point_face_offsets, &t.point_faces, &t.lookup_keys_a, &t.lookup_values}) {
    r.topology.push_back(Words(*a));
  }
  EdgeTopology_free(&t);

  const uint32_t* off = nullptr;
  const uint32_t* faces = nullptr;
  EXPECT_EQ(MeshOps_vertex_faces(m.get(), points, &off, &faces), 1);
  r.point_face_offsets.assign(off, off + points + 1);
  r.point_faces.assign(faces, faces + off[points]);

  // By angle through the vertex-face route, then corner normals both ways.
  MeshOps_set_normals(m.get(), 2, 3.0f, 0);
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
  r.flags.assign(m->corner_flags.data, m->corner_flags.data + m->corner_flags.count);
  r.point_normals = Floats(m->normals);
  VectorArray split, adjacency;
  VectorArray_init(&split);
  VectorArray_init(&adjacency);
  EXPECT_EQ(MeshOps_split_corner_normals(m.get(), &m->normals, &split, nullptr, nullptr), 1);
  EXPECT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &m->normals, &adjacency), 1);
  r.corner_normals = Floats(split);
  r.corner_normals_adjacency = Floats(adjacency);
  VectorArray_free(&split);
  VectorArray_free(&adjacency);
  Parallel_set_serial(was);
  return r;
}

TEST(CorePasses, SeventyThousandCornersGiveTheSameResultsWorkerCount) {
  const PassResults pooled = Run_passes(false), inline_run = Run_passes(true);
  EXPECT_EQ(pooled.edge_count, inline_run.edge_count);
  ASSERT_EQ(pooled.topology.size(), inline_run.topology.size());
  for (size_t i = 0; i < pooled.topology.size(); ++i) EXPECT_EQ(pooled.topology[i], inline_run.topology[i]) << i;
  EXPECT_EQ(pooled.point_face_offsets, inline_run.point_face_offsets);
  EXPECT_EQ(pooled.point_faces, inline_run.point_faces);
  EXPECT_EQ(pooled.flags, inline_run.flags);
  EXPECT_EQ(pooled.point_normals, inline_run.point_normals);
  EXPECT_EQ(pooled.corner_normals, inline_run.corner_normals);
  EXPECT_EQ(pooled.corner_normals_adjacency, inline_run.corner_normals_adjacency);
  EXPECT_EQ(pooled.corner_normals, pooled.corner_normals_adjacency);
}

}  // namespace
}  // namespace brim::test
