// The mesh record: defaults, the declared face kind, blocks on request,
// copies that share the large arrays until one side writes, and offsets.
#include <gtest/gtest.h>

#include "mesh_fixtures.h"

namespace {

using meshindex::IndexMesh;
using meshindex::Row2f;
using meshindex::Row3f;
using meshindex::testing::make_mesh;
using meshindex::testing::to_std;

// The first half reads only fields and flags, because the non-const accessor at the end creates a
// block and so changes the state under test.
TEST(IndexMesh, DefaultMeshIsEmptyGeneralAndHasNoBlocks) {
  IndexMesh<float> m;
  EXPECT_EQ(m.face_sizes.size(), 0u);
  EXPECT_EQ(m.positions.size(), 0u);
  // Row equals column at indices 0, 5, 10 and 15, so this expects a 4 x 4 identity stored flat.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.transform[i], (i / 4 == i % 4) ? 1.0f : 0.0f) << i;
  EXPECT_EQ(m.block_flags, 0u);
  EXPECT_EQ(m.aux_triple[0] | m.aux_triple[1] | m.aux_triple[2], 0u);
  EXPECT_EQ(m.is_polymesh(), 1);
  EXPECT_EQ(m.is_trimesh(), 0);
  EXPECT_EQ(m.is_quadmesh(), 0);
  EXPECT_EQ(m.has_uvs(), 0);
  EXPECT_EQ(m.has_normals(), 0);
  EXPECT_EQ(m.has_colors(), 0);
  // This check must come before the non-const get_offset() below, which creates the empty array
  // and would make the null expectation fail.
  const IndexMesh<float>& cm = m;
  EXPECT_EQ(cm.get_offset(), nullptr);  // the read-only accessor creates nothing
  ASSERT_NE(m.get_offset(), nullptr);
  EXPECT_TRUE(m.get_offset()->empty());
}

TEST(IndexMesh, FaceKindIsOnlyTheCallersDeclaration) {
  IndexMesh<float> m = make_mesh({4}, {0, 1, 2, 3}, 4);
  m.set_trimesh(true);  // a quad declared as triangles: nothing checks it
  EXPECT_EQ(m.is_trimesh(), 1);
  // Clearing the general kind names no replacement, so the triangle declaration stays.
  m.set_polymesh(false);
  EXPECT_EQ(m.is_trimesh(), 1);
  // Clearing the quad kind falls back to general even though the mesh was declared as triangles.
  m.set_quadmesh(false);
  EXPECT_EQ(m.is_polymesh(), 1);
  m.set_quadmesh(true);
  EXPECT_EQ(m.is_quadmesh(), 1);
  m.set_polymesh(true);
  EXPECT_EQ(m.is_polymesh(), 1);
}

// The blocks answer by different rules: has_normals() follows the request alone, while has_uvs()
// and has_colors() also look at what the arrays hold.
TEST(IndexMesh, BlocksAppearOnRequestAndSetTheirFlag) {
  IndexMesh<float> m;
  m.get_normals();
  EXPECT_EQ(m.has_normals(), 1);  // before any normal is computed
  EXPECT_EQ(m.block_flags, meshindex::kBlockNormals);
  // Clearing leaves the block in place, so has_normals() still answers 1.
  m.clear_normals();
  EXPECT_EQ(m.has_normals(), 1);

  m.get_uvs();
  EXPECT_EQ(m.has_uvs(), 0);
  m.uvs->uv_coords.push_back(Row2f(0, 0));
  m.uvs->uv_corners.push_back(0);
  EXPECT_EQ(m.has_uvs(), 0);  // all three arrays must be filled
  m.uvs->uv_face_sizes.push_back(1);
  EXPECT_EQ(m.has_uvs(), 1);
  m.uvs->uv_coords.push_back(Row2f(1, 0));
  EXPECT_EQ(m.has_uvs(), 0);  // fewer UV corners than coordinates

  m.get_colors()->colors.push_back(Row3f(1, 0, 0));
  EXPECT_EQ(m.has_colors(), 0);
  // Both colour arrays now hold an entry, which is enough: the value 7 is not checked against the
  // single colour stored.
  m.colors->color_ids.push_back(7);
  EXPECT_EQ(m.has_colors(), 1);
  m.clear_colors();
  EXPECT_EQ(m.has_colors(), 0);
  // Four blocks have been requested by now, giving 1 + 2 + 4 + 8 = 15. The earlier clears of
  // normals and colours did not take their bits away.
  m.get_wireframe();
  EXPECT_EQ(m.block_flags, 15u);
}

TEST(IndexMesh, CopySharesArraysUntilOneSideWrites) {
  IndexMesh<float> a = make_mesh({3, 3}, {0, 1, 2, 2, 1, 3}, 4);
  IndexMesh<float> b(a);
  // cget() reads without detaching, so comparing its pointers does not itself end the sharing.
  EXPECT_EQ(a.positions.cget().data(), b.positions.cget().data());
  EXPECT_EQ(a.positions.share_count(), 2);
  // Writing through the non-const operator[] gives b its own array first; a then remains the sole
  // owner of the old one.
  b.positions[1] = Row3f(9, 9, 9);
  // make_mesh places vertex 1 at (1, 1 % 3, 0.5 * (1 % 5)), which is (1, 1, 0.5).
  EXPECT_EQ(a.positions.cget()[1], Row3f(1, 1, 0.5f));
  EXPECT_EQ(b.positions.cget()[1], Row3f(9, 9, 9));
  EXPECT_EQ(a.positions.share_count(), 1);
  EXPECT_EQ(a.corners.share_count(), 2);  // untouched arrays stay shared

  // Assignment must follow the same rule as the copy constructor: a write to c leaves corner 0 of
  // a at its old value.
  IndexMesh<float> c;
  c = a;
  c.corners[0] = 3;
  EXPECT_EQ(a.corners.cget()[0], 0);
}

TEST(IndexMesh, CopiesCarryEveryBlockDeepOrShared) {
  IndexMesh<float> a = make_mesh({4}, {0, 1, 2, 3}, 4);
  a.aux_ints.push_back(5);
  a.aux_triple[1] = 7;
  a.transform[3] = 2.0f;
  a.set_quadmesh(true);
  a.make_offset_array();
  a.cache_edge_data();
  a.get_uvs()->uv_coords.push_back(Row2f(0.25f, 0.5f));
  a.uvs->uv_flag = 3;
  a.set_smooth_normals();
  a.generate_wireframe();
  a.wireframe->wire_flag = 4;
  a.get_colors()->colors.push_back(Row3f(1, 2, 3));

  // The copy is const, so the reads below can only go through const members.
  const IndexMesh<float> b(a);
  EXPECT_EQ(b.aux_ints[0], 5);
  EXPECT_EQ(b.aux_triple[1], 7u);
  EXPECT_EQ(b.transform[3], 2.0f);
  EXPECT_EQ(b.is_quadmesh(), 1);
  EXPECT_EQ(b.block_flags, a.block_flags);
  // The offsets are a deep copy: another pointer with equal contents. The UV coordinates and
  // normals further down share their storage instead.
  EXPECT_NE(b.offsets, a.offsets);
  EXPECT_EQ(to_std(*b.offsets), to_std(*a.offsets));
  EXPECT_EQ(to_std(b.edges->edge_pairs), to_std(a.edges->edge_pairs));
  EXPECT_EQ(b.uvs->uv_coords.cget().data(), a.uvs->uv_coords.cget().data());  // shared
  EXPECT_EQ(b.uvs->uv_flag, 3);
  EXPECT_EQ(b.normals->normals.cget().data(), a.normals->normals.cget().data());  // shared
  EXPECT_EQ(to_std(b.wireframe->wire_pairs), to_std(a.wireframe->wire_pairs));
  EXPECT_EQ(b.wireframe->wire_flag, 4);
  EXPECT_EQ(b.colors->colors[0], Row3f(1, 2, 3));
}

// Assignment replaces the whole set of blocks rather than merging: normals and colours exist only
// in the target and go, UVs exist only in the source and arrive.
TEST(IndexMesh, AssigningFromAMeshWithoutNormalsDropsTheBlock) {
  IndexMesh<float> target = make_mesh({3}, {0, 1, 2}, 3);
  target.set_smooth_normals();
  target.get_colors();
  ASSERT_EQ(target.block_flags, meshindex::kBlockNormals | meshindex::kBlockColors);
  IndexMesh<float> source = make_mesh({3}, {0, 2, 1}, 3);
  source.get_uvs();
  // The extra bit shows that assignment copies the flag word as it stands instead of rebuilding it
  // from the blocks present.
  source.block_flags |= 64;  // a bit only the caller knows
  target = source;
  EXPECT_EQ(target.normals, nullptr);
  EXPECT_EQ(target.has_normals(), 0);
  EXPECT_EQ(target.colors, nullptr);
  EXPECT_NE(target.uvs, nullptr);
  EXPECT_EQ(target.block_flags, source.block_flags);
  // An assignment that released the target's blocks before reading the source would lose the UVs
  // here.
  target = target;  // self-assignment keeps everything
  EXPECT_NE(target.uvs, nullptr);
  EXPECT_EQ(target.corners.cget()[1], 2);
}

// Entry f is the sum of the sizes before face f, so sizes 3, 4, 5 give 0, 3, 7. The total, 12, is
// not stored.
TEST(IndexMesh, OffsetsAreRunningCornerSums) {
  IndexMesh<float> m = make_mesh({3, 4, 5}, std::vector<int>(12, 0), 1);
  m.make_offset_array();
  EXPECT_EQ(to_std(*m.offsets), (std::vector<int>{0, 3, 7}));
  // Only the sizes grow, not the corners; the former total 12 now appears as the start of the
  // fourth face.
  m.face_sizes.push_back(2);
  m.make_offset_array();  // rebuilt, not appended
  EXPECT_EQ(to_std(*m.get_offset()), (std::vector<int>{0, 3, 7, 12}));
}

}  // namespace
