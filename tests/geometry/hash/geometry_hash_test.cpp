// Content hashes of a Geometry: equal meshes hash equal, and each hash moves
// with exactly the inputs it covers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "geometry/hash/geometry_hash.h"
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Gives element i the vector (seed + i, seed * i, seed - i), so seed 0.5 at i = 3 yields (3.5,
// 1.5, -2.5). A failed ASSERT here returns from Fill alone and the caller runs on.
void Fill(VectorArray* v, uint64_t n, float seed) {
  ASSERT_TRUE(VectorArray_resize(v, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(v, i, Vec3{seed + i, seed * i, seed - i});
}

// Cube with normals stored per point but not flagged, uvs per corner,
// colours per point, one zero flag per corner and a point attribute.
void Base_mesh(Geometry* g) {
  // The cube has 8 points and 24 corners, so an array of 8 is per point and one of 24 is per
  // corner. Leaving has_normals at 0 lets the table below both edit stored but unflagged normals
  // and flag them without changing them.
  Mesh_unit_cube(g);
  Fill(&g->normals, 8, 0.5f);
  Fill(&g->uvs, 24, 0.25f);
  Fill(&g->colors, 8, 0.75f);
  g->has_uvs = 1;
  g->has_colors = 1;
  ASSERT_TRUE(IntArray_zeros(&g->corner_flags, 24));
  AttributeEntry* w = AttributeTable_add(&g->attributes, "weight", kAttributeFloat, kGeometryDomainPoint, 8, 1);
  ASSERT_NE(w, nullptr);
}

// select comes from the function that takes a mask of fields, all from the one that fills the
// struct in one pass. They are kept apart because their colour hashes cover different inputs.
struct AllHashes {
  uint64_t hash, shape;
  GeometryContentHashes select, all;
};

AllHashes Hashes_of(const Geometry* g) {
  AllHashes h{};
  h.hash = Geometry_hash(g);
  h.shape = Geometry_shape_hash(g);
  // 63 sets bits 0 to 5, one for each of the six fields.
  Geometry_content_hashes_select(g, &h.select, 63);
  Geometry_content_hashes(g, &h.all);
  return h;
}

// One row of the table below: apply changes the mesh in place, and true means the value must
// differ afterwards while false means it must stay equal. A hash that covers too much fails as
// surely as one that covers too little.
struct Edit {
  std::string name;
  std::function<void(Geometry*)> apply;
  // Which values must change: hash, shape, topology, points, normals, uvs,
  // colours (selective), colours (one pass).
  bool hash, shape, topology, points, normals, uvs, colors, colors_all;
};

class HashEdits : public ::testing::TestWithParam<Edit> {};

TEST_P(HashEdits, ChangeExactlyTheHashesThatCoverTheEdit) {
  const Edit& e = GetParam();
  Mesh base, edited;
  Base_mesh(base.get());
  Base_mesh(edited.get());
  const AllHashes a = Hashes_of(base.get());
  const AllHashes same = Hashes_of(edited.get());
  // Two separately built meshes must agree before the edit, otherwise a later difference would
  // prove nothing about it.
  ASSERT_EQ(a.hash, same.hash);
  e.apply(edited.get());
  const AllHashes b = Hashes_of(edited.get());
  EXPECT_EQ(a.hash != b.hash, e.hash) << "hash";
  EXPECT_EQ(a.shape != b.shape, e.shape) << "shape";
  for (const auto* pair : {&a.select, &a.all}) {
    const GeometryContentHashes& x = *pair;
    const GeometryContentHashes& y = pair == &a.select ? b.select : b.all;
    const char* which = pair == &a.select ? "select " : "one pass ";
    EXPECT_EQ(x.topology != y.topology, e.topology) << which << "topology";
    EXPECT_EQ(x.points != y.points, e.points) << which << "points";
    EXPECT_EQ(x.normals != y.normals, e.normals) << which << "normals";
    EXPECT_EQ(x.uvs != y.uvs, e.uvs) << which << "uvs";
    EXPECT_EQ(x.colors != y.colors, pair == &a.select ? e.colors : e.colors_all) << which << "colours";
    // For these meshes whole repeats topology, in both functions and after each edit. The null
    // mesh further down is different: its six expected values are distinct.
    EXPECT_EQ(y.whole, y.topology) << which;
  }
}

// Without has_normals the normals hash follows the geometry: moving a point, swapping two corners,
// changing the corner flags or adding a point moves it, while writing to the stored normals moves
// nothing. Setting has_normals makes the stored values count, so hash and shape change as well.
// The topology hash also moves when an unused ninth point is added.
INSTANTIATE_TEST_SUITE_P(
    Geometry, HashEdits,
    ::testing::Values(
        //   name, edit,                                                     hash shape topo pts  nrm  uvs  col  col1
        Edit{"move_a_point", [](Geometry* g) { g->positions.x.data[3] += 1; },
             true, true, false, true, true, false, false, false},
        Edit{"change_a_face", [](Geometry* g) { std::swap(g->corner_points.data[1], g->corner_points.data[2]); },
             true, true, true, false, true, false, false, false},
        Edit{"set_a_corner_flag", [](Geometry* g) { g->corner_flags.data[5] = 1; },
             true, true, true, false, true, false, false, false},
        Edit{"flags_not_one_per_corner", [](Geometry* g) { g->corner_flags.count = 23; },
             true, true, true, false, true, false, false, false},
        Edit{"change_an_attribute",
             [](Geometry* g) {
               static_cast<float*>(Geometry_find_attribute(g, "weight", kGeometryDomainPoint)->data)[3] = 0.25f;
             },
             true, false, false, false, false, false, false, false},
        Edit{"add_material_slots",
             [](Geometry* g) {
               // A new face attribute reaches the full hash and the one-pass colours but not the
               // selective colours, which is why the table has two colour columns.
               Geometry_ensure_attribute(g, "material_slot", kAttributeInt64, kGeometryDomainFace);
             },
             true, false, false, false, false, false, false, true},
        Edit{"flag_the_same_normals", [](Geometry* g) { g->has_normals = 1; },
             true, true, false, false, true, false, false, false},
        Edit{"change_unflagged_normals", [](Geometry* g) { g->normals.y.data[2] = 9.0f; },
             false, false, false, false, false, false, false, false},
        Edit{"change_a_uv", [](Geometry* g) { g->uvs.y.data[2] = 9.0f; },
             true, false, false, false, false, true, false, false},
        Edit{"unflag_uvs", [](Geometry* g) { g->has_uvs = 0; },
             true, false, false, false, false, true, false, false},
        Edit{"change_a_colour", [](Geometry* g) { g->colors.z.data[7] = 9.0f; },
             true, false, false, false, false, false, true, true},
        Edit{"add_an_unused_point", [](Geometry* g) { VectorArray_resize(&g->positions, 9); },
             true, true, true, true, true, false, false, false}),
    [](const ::testing::TestParamInfo<Edit>& info) { return info.param.name; });

TEST(GeometryHash, PerPointNormalsDoNotFollowThePoints) {
  Mesh a, b;
  Base_mesh(a.get());
  Base_mesh(b.get());
  // With the flag set the stored normals are hashed, so moving a point of b must leave the normals
  // hash alone, unlike the unflagged case in the table above.
  a->has_normals = b->has_normals = 1;
  b->positions.x.data[3] += 1;
  GeometryContentHashes ha{}, hb{};
  Geometry_content_hashes_select(a.get(), &ha, kGeometryHashNormals);
  Geometry_content_hashes_select(b.get(), &hb, kGeometryHashNormals);
  EXPECT_EQ(ha.normals, hb.normals);
  // The same values per corner are another form: another hash.
  Mesh c;
  Base_mesh(c.get());
  c->has_normals = 1;
  // Resizing to 24 makes the normals per corner. The first eight vectors equal those of a, since
  // Fill depends on the seed and index alone.
  Fill(&c->normals, 24, 0.5f);
  GeometryContentHashes hc{};
  Geometry_content_hashes_select(c.get(), &hc, kGeometryHashNormals);
  EXPECT_NE(hc.normals, ha.normals);
}

TEST(GeometryHash, CopiesAndEqualMeshesHashEqual) {
  Mesh a, b;
  Mesh_grid(a.get(), 7, 5, true);
  Mesh_grid(b.get(), 7, 5, true);
  const AllHashes ha = Hashes_of(a.get());
  const AllHashes hb = Hashes_of(b.get());
  EXPECT_EQ(ha.hash, hb.hash);
  EXPECT_EQ(ha.shape, hb.shape);
  EXPECT_EQ(std::memcmp(&ha.all, &hb.all, sizeof(ha.all)), 0);
  EXPECT_EQ(std::memcmp(&ha.select, &hb.select, sizeof(ha.select)), 0);
  // Cached derived data is not content.
  ASSERT_NE(Geometry_edge_topology(b.get()), nullptr);
  Geometry_face_kind(b.get());
  EXPECT_EQ(Geometry_hash(b.get()), ha.hash);
  Mesh c;
  // The copy is taken after b has built its derived data, so whatever Geometry_copy does with that
  // data must not show in the hashes.
  ASSERT_EQ(Geometry_copy(b.get(), c.get()), 1);
  EXPECT_EQ(Geometry_hash(c.get()), ha.hash);
  EXPECT_EQ(Geometry_shape_hash(c.get()), ha.shape);
}

TEST(GeometryHash, NullAndEmptyMeshes) {
  EXPECT_EQ(Geometry_hash(nullptr), kGeometryHashSeed);
  EXPECT_EQ(Geometry_shape_hash(nullptr), kGeometryHashSeed);
  Mesh empty;
  EXPECT_NE(Geometry_hash(empty.get()), kGeometryHashSeed);  // the face offsets {0} are hashed
  // Fixed values for a null mesh, in field order. Both functions must give them, so a change to
  // the hashing that alters them fails here.
  const GeometryContentHashes expected{0x8c5a580da49300acull, 0xca626d5fa1bc8dd9ull, 0x6a7ea1aa46191eull,
                                       0x5e7283f3b76f6257ull, 0x947a94c5b078ef89ull, 0xd382b817bd0278c2ull};
  GeometryContentHashes all{}, select{};
  Geometry_content_hashes(nullptr, &all);
  Geometry_content_hashes_select(nullptr, &select, 63);
  EXPECT_EQ(std::memcmp(&all, &expected, sizeof(all)), 0);
  EXPECT_EQ(std::memcmp(&select, &expected, sizeof(all)), 0);
  Geometry_content_hashes(empty.get(), nullptr);
  Geometry_content_hashes_select(empty.get(), nullptr, 63);
}

TEST(GeometryHash, SelectWritesOnlyTheAskedFields) {
  Mesh m;
  Base_mesh(m.get());
  GeometryContentHashes all{};
  Geometry_content_hashes_select(m.get(), &all, 63);
  for (uint32_t flags : {3u, 4u, 8u | 16u, 32u, 0u}) {
    GeometryContentHashes out{1, 2, 3, 4, 5, 6};
    Geometry_content_hashes_select(m.get(), &out, flags);
    // Reads the struct as an array from its first field, so bit i of the mask must belong to the
    // i-th 64-bit field in declaration order.
    const uint64_t* got = &out.topology;
    const uint64_t* full = &all.topology;
    for (uint32_t i = 0; i < 6; ++i) {
      // With flags 4, field 2 takes the full hash and the others must still hold their starting
      // values 1, 2, 4, 5 and 6.
      EXPECT_EQ(got[i], (flags >> i) & 1 ? full[i] : i + 1) << "flags " << flags << " field " << i;
    }
  }
}

TEST(GeometryHash, WorkerCountIndependentHashes) {
  Mesh m;
  Mesh_grid(m.get(), 400, 300, false);  // blocks over 256 KiB hash in parallel
  Fill(&m->colors, Geometry_point_count(m.get()), 0.1f);
  m->has_colors = 1;
  const AllHashes pooled = Hashes_of(m.get());
  const int32_t was = Parallel_set_serial(1);
  const AllHashes inline_run = Hashes_of(m.get());
  // The former setting is put back before the checks so that later tests run as they would have
  // without this one.
  Parallel_set_serial(was);
  EXPECT_EQ(pooled.hash, inline_run.hash);
  EXPECT_EQ(pooled.shape, inline_run.shape);
  EXPECT_EQ(std::memcmp(&pooled.all, &inline_run.all, sizeof(pooled.all)), 0);
  EXPECT_EQ(std::memcmp(&pooled.select, &inline_run.select, sizeof(pooled.select)), 0);
}

}  // namespace
}  // namespace brim::test
