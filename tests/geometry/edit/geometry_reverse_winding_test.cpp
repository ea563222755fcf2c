// Turning every face of a mesh around, and per-point channels made per
// corner, over seeded random polygon meshes. Oracles by brute force: each
// face's sides reversed with their hard flags, each corner's values still
// beside its point, and per-point values read back through the corners.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/edit/edit_fixture.h"
#include "geometry/edit/geometry_edit.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Faces of 3 to 6 distinct points out of `points` (at least 3).
FaceList Random_faces(Rng& rng, uint32_t points, uint32_t faces) {
  // The points of a face are distinct because each face is cut from a fresh shuffle of all of
  // them. A drawn size of 6 with only 4 points gives a face of 4.
  FaceList out;
  for (uint32_t f = 0; f < faces; ++f) {
    std::vector<uint32_t> all(points);
    for (uint32_t i = 0; i < points; ++i) all[i] = i;
    rng.shuffle(all.begin(), all.end());
    const uint32_t size = 3 + rng.below(4);
    all.resize(size < points ? size : points);
    out.push_back(all);
  }
  return out;
}

std::vector<Vec3> Random_points(Rng& rng, uint32_t n) {
  std::vector<Vec3> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back({rng.uniform(), rng.uniform(), rng.uniform()});
  return p;
}

V3 At(const VectorArray& v, uint64_t i) { return {v.x.data[i], v.y.data[i], v.z.data[i]}; }

// What a corner carries: its point, normal, UV, colour and attribute value.
using CornerRecord = std::tuple<int32_t, V3, V3, V3, float>;

TEST(GeometryReverseWinding, SidesReverseAndCornerValuesStayWithTheirPoints) {
  Rng rng(0x197a01u);
  for (int draw = 0; draw < 40; ++draw) {
    // 6 to 15 points, so a face of up to 6 corners is never cut short here.
    const uint32_t points = 6 + rng.below(10);
    Mesh m;
    Mesh_set(m.get(), Random_points(rng, points), Random_faces(rng, points, 1 + rng.below(12)));
    const uint64_t corners = Geometry_corner_count(&m.g);
    // Per-corner normals and colours, per-point UVs; a draw whose counts
    // tie would make the UVs read as per corner, and is left out.
    if (corners == points) continue;
    std::vector<V3> per_corner, colours, per_point;
    for (uint64_t c = 0; c < corners; ++c) per_corner.push_back({rng.uniform(), rng.uniform(), rng.uniform()});
    for (uint64_t c = 0; c < corners; ++c) colours.push_back({rng.uniform(), rng.uniform(), rng.uniform()});
    for (uint32_t p = 0; p < points; ++p) per_point.push_back({rng.uniform(), rng.uniform(), 0});
    Set_vectors(&m.g.normals, per_corner);
    Set_vectors(&m.g.colors, colours);
    Set_vectors(&m.g.uvs, per_point);
    m.g.has_normals = m.g.has_colors = m.g.has_uvs = 1;
    std::vector<int32_t> flags;
    for (uint64_t c = 0; c < corners; ++c) flags.push_back(static_cast<int32_t>(rng.below(2)));
    Set_ints(&m.g.corner_flags, flags);
    // The only attribute in the table, which is why records can read it as entries[0].
    AttributeEntry* a = AttributeTable_add(&m.g.attributes, "w", kAttributeFloat, kGeometryDomainCorner, corners, 1);
    ASSERT_NE(a, nullptr);
    for (uint64_t c = 0; c < corners; ++c) static_cast<float*>(a->data)[c] = rng.uniform();

    // Normals, colours and the attribute are read by corner, the uvs through the corner's point.
    // Two records are equal only if all the values moved together with the point.
    auto records = [&](const Geometry& g, uint64_t f) {
      std::vector<CornerRecord> r;
      const AttributeEntry& e = g.attributes.entries[0];
      for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c)
        r.emplace_back(g.corner_points.data[c], At(g.normals, c), At(g.colors, c), At(g.uvs, g.corner_points.data[c]),
                       static_cast<const float*>(e.data)[c]);
      return r;
    };
    // Each side of a face as (from, to) with its flag.
    auto sides = [](const Geometry& g, uint64_t f) {
      // The flag of corner c belongs to the side from c to the next corner, and the last corner's
      // side closes back to b. Distinct points within a face keep the keys from colliding.
      std::map<std::pair<int32_t, int32_t>, int32_t> s;
      const int32_t b = g.face_offsets.data[f], e = g.face_offsets.data[f + 1];
      for (int32_t c = b; c < e; ++c)
        s[{g.corner_points.data[c], g.corner_points.data[c + 1 < e ? c + 1 : b]}] = g.corner_flags.data[c];
      return s;
    };
    Mesh before;
    // The reversal works in place, so the state to compare with has to be copied first.
    ASSERT_TRUE(Geometry_copy(&m.g, &before.g));
    Geometry_reverse_winding(&m.g);

    // This must hold before going on, since records and sides use the same face number in both
    // meshes.
    ASSERT_EQ(Ints(m.g.face_offsets), Ints(before.g.face_offsets));
    EXPECT_EQ(Vectors(m.g.uvs), per_point) << "per-point channels do not move";
    for (uint64_t f = 0; f < Geometry_face_count(&m.g); ++f) {
      const std::vector<CornerRecord> was = records(before.g, f), now = records(m.g, f);
      ASSERT_EQ(now.size(), was.size());
      EXPECT_EQ(now[0], was[0]) << "draw " << draw << " face " << f << ": the first corner stays";
      // A face a b c d becomes a d c b: now[1] is was[3], now[2] is was[2] and now[3] is was[1].
      for (size_t i = 1; i < now.size(); ++i) EXPECT_EQ(now[i], was[now.size() - i]) << "draw " << draw << " face " << f;
      std::map<std::pair<int32_t, int32_t>, int32_t> turned;
      // Flags follow sides, not corners. In a b c d with flags 0 1 2 3, side a-b has flag 0 at
      // corner a. After the turn it runs from b to a and starts at the last corner, so the flags
      // read 3 2 1 0 beside a d c b.
      for (const auto& [side, flag] : sides(before.g, f)) turned[{side.second, side.first}] = flag;
      EXPECT_EQ(sides(m.g, f), turned) << "draw " << draw << " face " << f;
    }
    // A second reversal must undo the first exactly: a d c b goes back to a b c d, and the flags
    // return to their corners.
    Geometry_reverse_winding(&m.g);
    EXPECT_EQ(Ints(m.g.corner_points), Ints(before.g.corner_points));
    EXPECT_EQ(Ints(m.g.corner_flags), Ints(before.g.corner_flags));
    EXPECT_EQ(Vectors(m.g.normals), Vectors(before.g.normals));
  }
}

TEST(GeometryPointChannelsToCorners, EachCornerTakesItsPointsValue) {
  Rng rng(0x197a02u);
  for (int draw = 0; draw < 24; ++draw) {
    const uint32_t points = 3 + rng.below(12);
    Mesh m;
    Mesh_set(m.get(), Random_points(rng, points), Random_faces(rng, points, 1 + rng.below(8)));
    // These lists stay unchanged while the mesh's channels are rewritten, so they serve as the
    // expected values.
    std::vector<V3> n, t, c;
    for (uint32_t p = 0; p < points; ++p) {
      n.push_back({rng.uniform(), rng.uniform(), rng.uniform()});
      t.push_back({rng.uniform(), rng.uniform(), 0});
      c.push_back({rng.uniform(), rng.uniform(), rng.uniform()});
    }
    Set_vectors(&m.g.normals, n);
    Set_vectors(&m.g.uvs, t);
    Set_vectors(&m.g.colors, c);
    m.g.has_normals = m.g.has_uvs = m.g.has_colors = 1;
    // Even draws convert the colours as well. Odd draws leave them out, and the channel must then
    // keep its per-point length.
    const bool colours_too = draw % 2 == 0;
    ASSERT_EQ(Geometry_point_channels_to_corners(&m.g, true, true, colours_too), 1);
    const uint64_t corners = Geometry_corner_count(&m.g);
    // The lengths are asserted before the loop, which reads the channels at every corner index.
    ASSERT_EQ(VectorArray_length(&m.g.normals), corners);
    ASSERT_EQ(VectorArray_length(&m.g.uvs), corners);
    ASSERT_EQ(VectorArray_length(&m.g.colors), colours_too ? corners : points);
    for (uint64_t k = 0; k < corners; ++k) {
      const int32_t p = m.g.corner_points.data[k];
      EXPECT_EQ(At(m.g.normals, k), n[p]);
      EXPECT_EQ(At(m.g.uvs, k), t[p]);
      if (colours_too) {
        EXPECT_EQ(At(m.g.colors, k), c[p]);
      }
    }
  }
}

}  // namespace
}  // namespace brim::test
