// Appending one mesh to another: points, faces, channels in every pairing of
// forms, corner flags and attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geometry/edit/edit_fixture.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/record/record_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim::test {
namespace {

// Two triangles on z = 0 and a second copy moved up: both have 4 points and
// 6 corners, and every computed vertex normal is (0, 0, 1).
void Destination(Geometry* g) { Mesh_two_triangles(g); }
// The corner list is the same as Destination's, so after an append the source's points 0 to 3
// become 4 to 7 and its faces {4, 5, 6} and {6, 5, 7}.
void Source(Geometry* g) {
  Mesh_set(g, {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 5}}, {{0, 1, 2}, {2, 1, 3}});
}

// The form is not stored in the mesh beyond the has_ flag. It shows in the channel's length, 4
// values for per point and 6 for per corner, so the meshes used with it must have different point
// and corner counts.
enum Form { kNone, kPoint, kCorner };
const char* Form_name(Form f) { return f == kNone ? "None" : f == kPoint ? "Point" : "Corner"; }

// A channel of the form with every value v.
void Give(VectorArray* channel, uint32_t* flag, Form f, V3 v) {
  *flag = f != kNone;
  // With kNone only the flag is cleared and the array stays as it was.
  if (f != kNone) Set_vectors(channel, Repeat(v, f == kPoint ? 4 : 6));
}

// From face {0, 1, 2}: (1, 0, 0) x (0, 1, 0) = (0, 0, 1). The second face turns the same way, so
// averaging at the shared points changes nothing.
constexpr V3 kUp = {0, 0, 1};  // the computed vertex normal of both meshes
// The stored normals differ from kUp and from each other, so each value in a result tells whether
// it came from d, from s or from the faces.
constexpr V3 kDN = {1, 0, 0};  // stored normals of d
constexpr V3 kSN = {0, 1, 0};  // stored normals of s
constexpr V3 kDV = {0.5f, 0.5f, 0};
constexpr V3 kSV = {0.25f, 0.75f, 0};

struct ChannelCase {
  Form d, s;
};

// Gives names such as DPointSCorner. gtest needs them unique within the suite and free of spaces
// and punctuation.
std::string Case_name(const ::testing::TestParamInfo<ChannelCase>& info) {
  return std::string("D") + Form_name(info.param.d) + "S" + Form_name(info.param.s);
}

class GeometryAppendChannels : public ::testing::TestWithParam<ChannelCase> {};

// Uvs and colours: same forms append, a missing side is filled (zeros for
// uvs, white for colours) in the other's form, differing forms drop.
TEST_P(GeometryAppendChannels, UvsAndColoursReconcile) {
  const ChannelCase c = GetParam();
  // Both meshes are built anew in each pass, so the colour pass starts without the uvs of the pass
  // before.
  for (bool colours : {false, true}) {
    SCOPED_TRACE(colours ? "colours" : "uvs");
    Mesh d, s;
    Destination(d.get());
    Source(s.get());
    const V3 fill = colours ? V3{1, 1, 1} : V3{0, 0, 0};
    Give(colours ? &d->colors : &d->uvs, colours ? &d->has_colors : &d->has_uvs, c.d, kDV);
    Give(colours ? &s->colors : &s->uvs, colours ? &s->has_colors : &s->has_uvs, c.s, kSV);
    Geometry_append(d.get(), s.get());
    const VectorArray& out = colours ? d->colors : d->uvs;
    const uint32_t flag = colours ? d->has_colors : d->has_uvs;

    std::vector<V3> want;
    bool has = true;
    // The expected result is worked out from the two forms alone: nothing on either side, or two
    // differing forms, leaves the flag at 0.
    if (c.d == kNone && c.s == kNone) {
      has = false;
    } else if (c.d != kNone && c.s != kNone && c.d != c.s) {
      has = false;
    } else {
      // For d None and s Point the form is Point and per is 4, so want is four fill values
      // followed by four kSV. Where both sides have the channel the forms are equal here, and
      // either one would do.
      const Form f = c.d != kNone ? c.d : c.s;
      const size_t per = f == kPoint ? 4 : 6;
      want = Concat(Repeat(c.d != kNone ? kDV : fill, per), Repeat(c.s != kNone ? kSV : fill, per));
    }
    EXPECT_EQ(flag, has ? 1u : 0u);
    // For a dropped channel only the flag is checked. What its array holds is left open.
    if (has) {
      EXPECT_EQ(Vectors(out), want);
    }
  }
}

// Normals: same forms append; otherwise both sides become per-point normals,
// stored where they are per point and computed from the faces where not.
TEST_P(GeometryAppendChannels, NormalsReconcile) {
  const ChannelCase c = GetParam();
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  Give(&d->normals, &d->has_normals, c.d, kDN);
  Give(&s->normals, &s->has_normals, c.s, kSN);
  Geometry_append(d.get(), s.get());
  // Normals are not computed when neither side stores them. One side with normals is enough to
  // make the append compute the other's.
  if (c.d == kNone && c.s == kNone) {
    EXPECT_EQ(d->has_normals, 0u);
    return;
  }
  ASSERT_EQ(d->has_normals, 1u);
  std::vector<V3> want;
  if (c.d == c.s) {
    const size_t per = c.d == kPoint ? 4 : 6;
    want = Concat(Repeat(kDN, per), Repeat(kSN, per));
  } else {
    // Per-corner normals are not averaged to points when the forms differ; they give way to
    // computed ones. D Corner with S Point gives four kUp then four kSN, and D Corner with S None
    // gives eight kUp.
    want = Concat(Repeat(c.d == kPoint ? kDN : kUp, 4), Repeat(c.s == kPoint ? kSN : kUp, 4));
  }
  EXPECT_EQ(Vectors(d->normals), want);
}

// All nine pairs of the three forms. A new Form value needs its pairs added here by hand.
INSTANTIATE_TEST_SUITE_P(Forms, GeometryAppendChannels,
                         ::testing::Values(ChannelCase{kNone, kNone}, ChannelCase{kNone, kPoint},
                                           ChannelCase{kNone, kCorner}, ChannelCase{kPoint, kNone},
                                           ChannelCase{kPoint, kPoint}, ChannelCase{kPoint, kCorner},
                                           ChannelCase{kCorner, kNone}, ChannelCase{kCorner, kPoint},
                                           ChannelCase{kCorner, kCorner}),
                         Case_name);

TEST(GeometryAppend, ChannelOfNeitherFormIsDropped) {
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  d->has_uvs = 1;
  // The flag alone does not make a channel usable, as its length must match one of the two counts.
  // The source has no uvs, so the drop comes from d's length.
  Set_vectors(&d->uvs, Repeat(kDV, 5));  // neither 4 points nor 6 corners
  Geometry_append(d.get(), s.get());
  EXPECT_EQ(d->has_uvs, 0u);
}

TEST(GeometryAppend, ToAnEmptyMeshCopiesTheSourcesChannelsInTheirOwnForm) {
  Mesh d, s;
  Source(s.get());
  // The forms are mixed on purpose, corner, point, corner, so that an append bringing all channels
  // to one form would fail the length of at least one comparison.
  Give(&s->normals, &s->has_normals, kCorner, kSN);
  Give(&s->uvs, &s->has_uvs, kPoint, kSV);
  Give(&s->colors, &s->has_colors, kCorner, kSV);
  Set_ints(&s->corner_flags, {1, 0, 1, 0, 1, 0});
  Geometry_append(d.get(), s.get());
  EXPECT_EQ(Vectors(d->positions), Vectors(s->positions));
  EXPECT_EQ(Mesh_faces(d.get()), Mesh_faces(s.get()));
  EXPECT_EQ(Vectors(d->normals), Repeat(kSN, 6));
  EXPECT_EQ(Vectors(d->uvs), Repeat(kSV, 4));
  EXPECT_EQ(Vectors(d->colors), Repeat(kSV, 6));
  // With flags of 0 or 1, a sum of 3 means that all three are set.
  EXPECT_EQ(d->has_normals + d->has_uvs + d->has_colors, 3u);
  EXPECT_EQ(Ints(d->corner_flags), Ints(s->corner_flags));
}

// The merge export: an empty mesh with both operands appended in turn.
TEST(GeometryAppend, MergeOfTwoMeshesMatchesTheirConcatenation) {
  Mesh a, b, merged;
  Mesh_unit_cube(a.get());
  Mesh_grid(b.get(), 2, 3, true);
  Geometry_append(merged.get(), a.get());
  Geometry_append(merged.get(), b.get());

  std::vector<V3> points = Concat(Vectors(a->positions), Vectors(b->positions));
  FaceList faces = Mesh_faces(a.get());
  // f is a copy, so the shift by 8, the cube's point count, touches neither b nor a list taken
  // from it later.
  for (auto f : Mesh_faces(b.get())) {
    for (auto& p : f) p += 8;
    faces.push_back(f);
  }
  EXPECT_EQ(Vectors(merged->positions), points);
  EXPECT_EQ(Mesh_faces(merged.get()), faces);
  EXPECT_EQ(Geometry_point_count(a.get()), 8u);  // operands unchanged
  EXPECT_EQ(Geometry_face_count(b.get()), 12u);
}

TEST(GeometryAppend, SourceIndexOutsideItsPointsNeverLandsOnAPoint) {
  Mesh d, s;
  Destination(d.get());
  // 3 points; corners name 7 and -1: on offsetting they would reach points
  // of d (-1 + 4 = 3) or of the later points.
  Mesh_set(s.get(), {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}, {0, 7, 0xFFFFFFFFu}});
  Geometry_append(d.get(), s.get());
  // The first six entries are d's own corners. The source's 0, 1, 2 and 0 move up by 4 to 4, 5, 6
  // and 4, while 7 and -1 are outside its 3 points and both become -1 without an offset.
  EXPECT_EQ(Ints(d->corner_points), (std::vector<int32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 4, -1, -1}));
}

// The face-by-face path: offsets that do not start at 0, run backwards or
// leave the corner list.
TEST(GeometryAppend, IrregularSourceOffsetsGiveEmptyFacesNotStrayReads) {
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  // corners {0, 1, 2, 2, 1, 3}; faces [0,3) [3,2) [2,6) [6,9)
  Set_ints(&s->face_offsets, {0, 3, 2, 6, 9});
  Geometry_append(d.get(), s.get());
  // [0,3) gives {4, 5, 6}. [3,2) runs backwards and is empty. [2,6) reads corners 2, 2, 1, 3 and
  // gives {6, 6, 5, 7}. [6,9) ends past the 6 corners and is empty too. A bad range still takes
  // its place as a face, so later faces keep their numbers.
  EXPECT_EQ(Mesh_faces(d.get()), (FaceList{{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {}, {6, 6, 5, 7}, {}}));
  // The last offset must equal the corner count, or the final face would end in the wrong place.
  // Here it is 6 + 3 + 0 + 4 + 0 = 13.
  EXPECT_EQ(d->face_offsets.data[d->face_offsets.count - 1], int32_t(d->corner_points.count));
}

TEST(GeometryAppend, EmptyFaceOffsetsInTheSourceChangeNothing) {
  Mesh d, s;
  Destination(d.get());
  Geometry_free(s.get());
  // The source now has a point but no face offsets at all, and the point is not taken over. In
  // PointCloudSourceAddsPointsOnly the source is not freed first, and its points are added.
  Set_vectors(&s->positions, {{9, 9, 9}});
  Geometry_append(d.get(), s.get());
  EXPECT_EQ(Geometry_point_count(d.get()), 4u);
  EXPECT_EQ(Geometry_face_count(d.get()), 2u);
  // A null on either side must return without touching the other mesh.
  Geometry_append(nullptr, s.get());
  Geometry_append(d.get(), nullptr);
  EXPECT_EQ(Geometry_point_count(d.get()), 4u);
}

TEST(GeometryAppend, PointCloudSourceAddsPointsOnly) {
  Mesh d, s;
  Destination(d.get());
  Set_vectors(&s->positions, {{7, 7, 7}, {8, 8, 8}});
  Geometry_append(d.get(), s.get());
  EXPECT_EQ(Geometry_point_count(d.get()), 6u);
  EXPECT_EQ(Mesh_faces(d.get()), (FaceList{{0, 1, 2}, {2, 1, 3}}));
}

TEST(GeometryAppend, AppendingAMeshToItselfDoublesIt) {
  Mesh d;
  Destination(d.get());
  Give(&d->uvs, &d->has_uvs, kCorner, kDV);
  // Source and destination are one object, so the counts that bound the copy must be those from
  // before the arrays grew. The second copy then names points 4 to 7 and the uvs go from 6 to 12.
  Geometry_append(d.get(), d.get());
  EXPECT_EQ(Mesh_faces(d.get()), (FaceList{{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {6, 5, 7}}));
  EXPECT_EQ(Vectors(d->uvs), Repeat(kDV, 12));
}

TEST(GeometryAppend, DropsTheDestinationsCaches) {
  Mesh d, s;
  Mesh_with_caches(d.get());
  Source(s.get());
  Geometry_append(d.get(), s.get());
  EXPECT_FALSE(d->topology_valid);
  EXPECT_EQ(d->tri_bvh, nullptr);
  EXPECT_EQ(d->point_kdtree, nullptr);
  EXPECT_EQ(d->hull, nullptr);
  EXPECT_EQ(d->shells_valid + d->tri_valid + d->kdtree_valid, 0u);
  // Asking for the topology after the append must build it for the joined mesh. The source brings
  // 5 edges, 6 triangle sides less the shared one, and no edge links the two parts.
  const EdgeTopology* t = Geometry_edge_topology(d.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->edge_count, 12u + 5u);
}

// Above 65,535 corners the offsets are written by parallel loops.
TEST(GeometryAppend, LargeSourceMatchesFaceByFaceWorkerCount) {
  Mesh d, s;
  Destination(d.get());
  Mesh_grid(s.get(), 130, 130, false);  // 67,600 corners
  ASSERT_GT(s->corner_points.count, 65535u);
  Geometry_append(d.get(), s.get());
  // The first two faces are d's and are taken from the result itself, so this comparison tests the
  // source's faces, each shifted by d's 4 points, and the total number of faces.
  FaceList want = Mesh_faces(d.get());
  want.resize(2);
  for (auto f : Mesh_faces(s.get())) {
    for (auto& p : f) p += 4;
    want.push_back(f);
  }
  EXPECT_EQ(Mesh_faces(d.get()), want);
}

// An empty list stands for a side without flags.
struct FlagCase {
  const char* name;
  std::vector<int32_t> d, s, want;
};

class GeometryAppendFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(GeometryAppendFlags, AreOnePerCornerWithZerosWhereASideHadNone) {
  const FlagCase& c = GetParam();
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  Set_ints(&d->corner_flags, c.d);
  Set_ints(&s->corner_flags, c.s);
  // A nonzero value, so that the reset to 0 by the append can be seen.
  d->corner_flag_summary = 2;
  Geometry_append(d.get(), s.get());
  EXPECT_EQ(Ints(d->corner_flags), c.want);
  EXPECT_EQ(d->corner_flag_summary, 0u);
}

// In WrongCounts the sides have 2 and 7 flags for 6 corners. Neither fits, so both count as having
// none, yet the result is 12 zeros and not an empty list, unlike two sides that had no flags to
// begin with.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryAppendFlags,
    ::testing::Values(FlagCase{"Both", {1, 0, 0, 0, 0, 1}, {0, 1, 1, 1, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0}},
                      FlagCase{"DestinationOnly", {1, 1, 1, 1, 1, 1}, {}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
                      FlagCase{"SourceOnly", {}, {1, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0}},
                      FlagCase{"WrongCounts", {1, 1}, {1, 1, 1, 1, 1, 1, 1}, std::vector<int32_t>(12, 0)}),
    [](const auto& info) { return info.param.name; });

TEST(GeometryAppend, NoFlagsOnEitherSideStayNone) {
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  Geometry_append(d.get(), s.get());
  EXPECT_EQ(d->corner_flags.count, 0u);
}

// ------------------------------------------------------------ attributes

float Float_at(const AttributeEntry* a, uint64_t i) { return static_cast<const float*>(a->data)[i]; }

// Element i holds first + i, small whole numbers that a float stores exactly, so the tests can
// compare with equality. EXPECT_NE does not stop the function, hence the check of a in the loop.
AttributeEntry* Add_float(Geometry* g, const char* name, int domain, uint64_t n, float first) {
  AttributeEntry* a = AttributeTable_add(&g->attributes, name, kAttributeFloat, uint32_t(domain), n, 1);
  EXPECT_NE(a, nullptr);
  for (uint64_t i = 0; a && i < n; ++i) static_cast<float*>(a->data)[i] = first + float(i);
  return a;
}

struct AttributeCase {
  const char* name;
  int domain;
  // The counts must fit the two triangles: 4 points, 5 edges, 2 faces and 6 corners.
  uint64_t d_count, s_count;  // elements of that domain in d and s
};

class GeometryAppendAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(GeometryAppendAttributes, FollowTheirDomain) {
  const AttributeCase& c = GetParam();
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  // The starting values are 100 apart, more than any element count here, so a value shows which
  // table and attribute it came from.
  Add_float(d.get(), "both", c.domain, c.d_count, 100);
  Add_float(s.get(), "both", c.domain, c.s_count, 200);
  Add_float(d.get(), "d_only", c.domain, c.d_count, 300);
  Add_float(s.get(), "s_only", c.domain, c.s_count, 400);
  Add_float(d.get(), "typed", c.domain, c.d_count, 500);
  // Same name and domain but another type: d's float type must win, and the source's part is
  // filled with zeros, not converted.
  ASSERT_NE(AttributeTable_add(&s->attributes, "typed", kAttributeInt64, uint32_t(c.domain), c.s_count, 1), nullptr);
  Geometry_append(d.get(), s.get());

  const uint64_t total = c.d_count + c.s_count;
  for (const char* name : {"both", "d_only", "s_only", "typed"}) {
    SCOPED_TRACE(name);
    const AttributeEntry* a = Geometry_find_attribute(d.get(), name, c.domain);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->count, total);
    EXPECT_EQ(a->type, uint32_t(kAttributeFloat));
    const bool d_values = std::strcmp(name, "s_only") != 0;
    const float d_first = std::strcmp(name, "both") == 0 ? 100 : std::strcmp(name, "d_only") == 0 ? 300 : 500;
    for (uint64_t i = 0; i < c.d_count; ++i) EXPECT_EQ(Float_at(a, i), d_values ? d_first + i : 0.0f) << i;
    // The source's values follow where it has an attribute of that name,
    // domain and type; zeros where it has none.
    const bool s_values = std::strcmp(name, "both") == 0 || std::strcmp(name, "s_only") == 0;
    const float s_first = std::strcmp(name, "both") == 0 ? 200 : 400;
    for (uint64_t i = 0; i < c.s_count; ++i) {
      EXPECT_EQ(Float_at(a, c.d_count + i), s_values ? s_first + i : 0.0f) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Domains, GeometryAppendAttributes,
                         ::testing::Values(AttributeCase{"Point", kGeometryDomainPoint, 4, 4},
                                           AttributeCase{"Edge", kGeometryDomainEdge, 5, 5},
                                           AttributeCase{"Face", kGeometryDomainFace, 2, 2},
                                           AttributeCase{"Corner", kGeometryDomainCorner, 6, 6},
                                           AttributeCase{"CornerAlt", kGeometryDomainCornerAlt, 6, 6}),
                         [](const auto& info) { return info.param.name; });

TEST(GeometryAppend, AttributesOfOtherDomainsAreLeftAlone) {
  Mesh d, s;
  Destination(d.get());
  Source(s.get());
  // Domain 7 is none of the five in the cases above. The entry keeps its 3 elements although the
  // mesh grew, and the source's entry is not brought over.
  Add_float(d.get(), "odd", 7, 3, 1);
  Add_float(s.get(), "odd_s", 7, 2, 1);
  Geometry_append(d.get(), s.get());
  ASSERT_NE(Geometry_find_attribute(d.get(), "odd", 7), nullptr);
  EXPECT_EQ(Geometry_find_attribute(d.get(), "odd", 7)->count, 3u);
  EXPECT_EQ(Geometry_find_attribute(d.get(), "odd_s", 7), nullptr);
}

// Every allocation of an append refused in turn, over drawn grids in every
// pairing of channel forms and attribute tables: an append that reports 1
// gave the whole join; one short of memory reports 0.
TEST(GeometryAppend, ReportsAnAppendThatMemoryCutShort) {
  Rng draw(9120);
  struct Pairing {
    bool d_dressed, s_dressed, d_corner_normals, s_attributes;
  };
  const Pairing pairings[] = {{true, true, false, true},   {true, true, true, false}, {false, true, false, true},
                              {true, false, false, false}, {true, true, true, true}};
  for (const Pairing& p : pairings) {
    const uint32_t dx = 2 + draw.below(5), dy = 2 + draw.below(5), sx = 2 + draw.below(5), sy = 2 + draw.below(5);
    // The grid sizes are drawn outside the lambda, so every call for one pairing builds the same
    // two meshes and the results can be compared.
    auto build = [&](Geometry* d, Geometry* s) {
      Mesh_set(d, TriMesh_grid(dx, dy));
      Mesh_set(s, PolyMesh_grid(sx, sy, 0.5f));
      if (p.d_dressed) Mesh_dress(d, true);
      if (p.s_dressed) Mesh_dress(s, p.s_attributes);
      // Comes after Mesh_dress so that the per-corner normals are the ones that stay.
      if (p.d_corner_normals) {
        ASSERT_TRUE(VectorArray_fill(&d->normals, d->corner_points.count, Vec3{0.0f, 0.6f, 0.8f}));
        d->has_normals = 1;
      }
    };
    Mesh d0, s0;
    build(d0.get(), s0.get());
    ASSERT_EQ(Geometry_append(d0.get(), s0.get()), 1);
    const MeshState full = MeshState_of(d0.get());
    bool reached = true;
    // n is the number of the allocation to refuse. The loop ends after the first pass in which the
    // append finished before reaching it.
    for (uint64_t n = 1; reached; ++n) {
      Mesh d, s;
      build(d.get(), s.get());
      int status;
      {
        // The scope closes before MeshState_of runs, so only allocations of the append are
        // refused. refused() has to be read while the scope is still alive.
        HeapFailScope fail(n);
        status = Geometry_append(d.get(), s.get());
        reached = fail.refused();
      }
      const MeshState got = MeshState_of(d.get());
      // With status 0 nothing is asked of the mesh's contents. Only a reported success must equal
      // the full join.
      if (status == 1) {
        EXPECT_TRUE(got == full) << "allocation " << n << " refused, 1 reported, the join differs in"
                                 << MeshState_difference(got, full);
      }
      // Nothing was refused in this last pass, so a failure here would have another cause than
      // memory.
      if (!reached) {
        EXPECT_EQ(status, 1) << n;
      }
    }
  }
}

}  // namespace
}  // namespace brim::test
