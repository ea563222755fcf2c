// The operations that build their new mesh in the rebuild record give the
// same mesh, channels, flags and attributes on one worker and on the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets.h"
#include "meshops/repair/repair.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// A 160 x 120 grid, bumped, with per-point UVs, per-corner colours and
// flags, and float3 point, int64 face and float corner attributes; every
// 37th face repeats a corner, so the repair has a face list to rebuild.
void Dressed_grid(Geometry* g) {
  Mesh_grid(g, 160, 120, false);
  // 161 * 121 = 19481 points, 19200 faces and 76800 corners. The three counts differ, so a
  // channel's length tells which layout it has, and per-point and per-corner channels are both
  // carried through the operations.
  const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
  for (uint64_t p = 0; p < P; ++p) {
    Vec3 v = VectorArray_get(&g->positions, p);
    // Cycles through 13 heights from 0 to 0.6 without a random generator, so each call builds the
    // same mesh: p = 1 gives 7919 % 13 = 2 and z = 0.1.
    v.z = 0.05f * static_cast<float>((p * 7919) % 13);
    VectorArray_set(&g->positions, p, v);
  }
  ASSERT_TRUE(VectorArray_resize(&g->uvs, P) && VectorArray_resize(&g->colors, K) && IntArray_zeros(&g->corner_flags, K));
  for (uint64_t p = 0; p < P; ++p) VectorArray_set(&g->uvs, p, Vec3{0.01f * p, 1.0f / (p + 1), 0});
  for (uint64_t k = 0; k < K; ++k) {
    VectorArray_set(&g->colors, k, Vec3{0.001f * k, 0.5f, 1.0f / (k + 2)});
    g->corner_flags.data[k] = k % 5 == 0;
  }
  g->has_uvs = g->has_colors = 1;
  AttributeEntry* a = Geometry_ensure_attribute(g, "heat", kAttributeFloat3, kGeometryDomainPoint);
  AttributeEntry* b = Geometry_ensure_attribute(g, "id", kAttributeInt64, kGeometryDomainFace);
  AttributeEntry* c = Geometry_ensure_attribute(g, "w", kAttributeFloat, kGeometryDomainCorner);
  ASSERT_TRUE(a && b && c);
  // A float3 attribute stores three floats for each point, hence 3 * P values.
  for (uint64_t i = 0; i < 3 * P; ++i) static_cast<float*>(a->data)[i] = 0.5f * static_cast<float>(i % 97);
  for (uint64_t f = 0; f < F; ++f) static_cast<int64_t*>(b->data)[f] = static_cast<int64_t>(3 * f + 1);
  for (uint64_t k = 0; k < K; ++k) static_cast<float*>(c->data)[k] = 0.25f * static_cast<float>(k % 31);
}

// Flattens the mesh into one byte string, so equality means the same bits and not merely close
// values. The vector channels and attributes put their length first; without it, values moving
// from one channel to the next could go unnoticed. Attribute names are not included.
std::vector<uint8_t> Bytes(const Geometry* g) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, uint64_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n) out.insert(out.end(), b, b + n);
  };
  auto vec = [&](const VectorArray& v) {
    const uint64_t n = VectorArray_length(&v);
    put(&n, 8);
    put(v.x.data, 4 * n), put(v.y.data, 4 * n), put(v.z.data, 4 * n);
  };
  vec(g->positions), vec(g->normals), vec(g->uvs), vec(g->colors);
  put(g->face_offsets.data, 4 * g->face_offsets.count);
  put(g->corner_points.data, 4 * g->corner_points.count);
  put(g->corner_flags.data, 4 * g->corner_flags.count);
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    const AttributeEntry& e = g->attributes.entries[i];
    put(&e.count, 8);
    put(e.data, e.count * Attribute_element_size(e.type, e.components));
  }
  return out;
}

TEST(RebuildOps, OneWorkerAndThePoolAgreeWorkerCount) {
  const std::vector<std::pair<const char*, std::function<void(Geometry*, const IntArray*)>>> ops = {
      {"inset region", [](Geometry* g, const IntArray* f) { Offset_inset_faces(g, f, 0.2f, 0); }},
      {"inset individual", [](Geometry* g, const IntArray* f) { Offset_inset_faces(g, f, 0.2f, 1); }},
      {"poke", [](Geometry* g, const IntArray* f) { Offset_poke_faces_profile(g, f, 0.3f, 2, nullptr); }},
      {"shell", [](Geometry* g, const IntArray*) { Offset_shell(g, 0.2f, 0.0f, 0); }},
      {"extrude", [](Geometry* g, const IntArray* f) { MeshOps_extrude_faces_profile(g, f, 1.0f, 0, 0, 2, nullptr); }},
      {"repair", [](Geometry* g, const IntArray*) { (void)Repair_mesh(g, nullptr, nullptr); }},
      {"delete faces", [](Geometry* g, const IntArray* f) { MeshOps_delete_faces(g, f, 1, 0); }},
      {"collapse", [](Geometry* g, const IntArray*) {
         IntArray edges{};
         // Takes 6000 edges. The grid has 160 * 121 + 161 * 120 = 38680, so the indices up to
         // 29995 all exist.
         for (int32_t e = 0; e < 30000; e += 5) ASSERT_TRUE(IntArray_push(&edges, e));
         MeshOps_edges_collapse(g, &edges);
         PodArray_free(AsPod(&edges));
       }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> result[2];
    // The flag doubles as the index: result[1] comes from one worker, result[0] from the pool. The
    // operations change the mesh in place, so each run builds its own.
    for (int serial : {1, 0}) {
      Mesh m;
      Dressed_grid(m.get());
      // Every third face, and one repeated corner in every 37th face.
      IntArray faces{};
      for (int32_t f = 0; f < static_cast<int32_t>(Geometry_face_count(m.get())); f += 3) ASSERT_TRUE(IntArray_push(&faces, f));
      // Only the repair gets damaged faces. The grid is all quads, so face f starts at corner 4 *
      // f, and its second corner is made to repeat the first.
      if (std::string(name) == "repair")
        for (uint64_t f = 0; f < Geometry_face_count(m.get()); f += 37) m->corner_points.data[4 * f + 1] = m->corner_points.data[4 * f];
      // Taken after the damage, so that a difference found later can only come from the operation.
      const std::vector<uint8_t> before = Bytes(m.get());
      const int32_t was = Parallel_set_serial(serial);
      op(m.get(), &faces);
      Parallel_set_serial(was);
      result[serial] = Bytes(m.get());
      // Without this check, an operation that did nothing in both runs would pass as agreeing.
      EXPECT_FALSE(result[serial] == before) << "nothing happened";
      PodArray_free(AsPod(&faces));
    }
    EXPECT_TRUE(result[0] == result[1]);
  }
}

}  // namespace
}  // namespace brim::test
