// The solid kernel's adapter: property columns, operand conversion and its
// repairs, the conversion caches, the result's face records and attribute
// values, and whole booleans through SolidBool_run with their volumes and
// failures.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "meshops/primitives/primitives.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using brim_boolean::SolidMesh;
using test::Mesh;

// Starts from the library's defaults and sets just the transfer switch. Tests adjust other fields,
// such as face_provenance or recompute_normals, on the returned copy.
BooleanOptions Options(bool carry) {
  BooleanOptions o;
  Boolean_options_init(&o);
  o.transfer_attributes = carry ? 1 : 0;
  return o;
}

void Box(Geometry* g, float lo, float hi) {
  test::Mesh_set(g, test::TriMesh_cube(lo, hi));
}

// Moves the points in place and leaves faces, channels and attributes alone. The cache test relies
// on a similar in-place edit being noticed.
void Shift(Geometry* g, float dx, float dy, float dz) {
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    g->positions.x.data[i] += dx;
    g->positions.y.data[i] += dy;
    g->positions.z.data[i] += dz;
  }
}

// The unit box and a copy moved by (0.5, 0.25, 0.125): no two faces share
// a plane, and the overlap is 0.5 x 0.75 x 0.875.
void Boxes_in_general_position(Geometry* a, Geometry* b) {
  Box(a, 0, 1);
  Box(b, 0, 1);
  Shift(b, 0.5f, 0.25f, 0.125f);
}

// Signed volume of a Geometry's faces, fanned from each face's first corner.
double Volume(const Geometry* g) {
  double v = 0;
  const auto p = [&](int32_t c) {
    const uint64_t i = static_cast<uint64_t>(g->corner_points.data[c]);
    return std::array<double, 3>{g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
  };
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t a = g->face_offsets.data[f];
    for (int32_t c = a + 1; c + 1 < g->face_offsets.data[f + 1]; ++c) {
      const auto x = p(a), y = p(c), z = p(c + 1);
      // One sixth of a determinant is the signed volume of the tetrahedron from the origin to the
      // triangle: corners (1,0,0), (0,1,0), (0,0,1) give 1/6. Triangles facing the origin count
      // negative, so on a closed, outward-wound surface the parts outside the solid cancel,
      // wherever the origin lies.
      v += (x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0])) / 6;
    }
  }
  return v;
}

// Element i gets value + i, so a value read back tells which element it came from: with a start of
// 10, source face 3 carries 13.
void Add_float_attribute(Geometry* g, const char* name, uint32_t domain, uint64_t count, float value) {
  AttributeEntry* e = AttributeTable_add(&g->attributes, name, kAttributeFloat, domain, count, 1);
  ASSERT_NE(e, nullptr);
  for (uint64_t i = 0; i < count; ++i) static_cast<float*>(e->data)[i] = value + static_cast<float>(i);
}

// The element count decides whether the channel is per point or per corner. The matching has_ flag
// is not set here; the caller has to do that for the channel to count as present.
void Set_channel(VectorArray* channel, uint64_t n, Vec3 v) {
  ASSERT_TRUE(VectorArray_resize(channel, n));
  for (uint64_t i = 0; i < n; ++i) {
    channel->x.data[i] = v.x;
    channel->y.data[i] = v.y;
    channel->z.data[i] = v.z;
  }
}

TEST(SolidAdapterLayout, ColumnsFollowTheCarriedChannelsAndAttributes) {
  Mesh a, b;
  Box(a.get(), 0, 1);
  Box(b.get(), 0.5f, 1.5f);
  // A: per-point normals and a point attribute; B: per-corner normals, a
  // colour, the attribute with another type, and a face attribute.
  Set_channel(&a->normals, Geometry_point_count(a.get()), {0, 0, 1});
  a->has_normals = 1;
  Set_channel(&b->normals, Geometry_corner_count(b.get()), {0, 1, 0});
  b->has_normals = 1;
  Set_channel(&b->colors, Geometry_point_count(b.get()), {0.2f, 0.3f, 0.4f});
  b->has_colors = 1;
  Add_float_attribute(a.get(), "w", kGeometryDomainPoint, Geometry_point_count(a.get()), 2);
  // The same name and domain as on A, but another type. A's definition has to win the slot, and
  // B's values are then treated as absent.
  ASSERT_NE(AttributeTable_add(&b->attributes, "w", kAttributeInt64, kGeometryDomainPoint, Geometry_point_count(b.get()), 1),
            nullptr);
  Add_float_attribute(b.get(), "tag", kGeometryDomainFace, Geometry_face_count(b.get()), 7);

  const BooleanOptions off = Options(false);
  const SolidPropertyLayout none = SolidBool_property_layout(a.get(), b.get(), &off);
  EXPECT_EQ(none.flags, 0u);
  // With nothing carried, a vertex is its three coordinates. Vertices can then be shared between
  // faces, one for each point, and no merge pairs are needed.
  EXPECT_EQ(none.stride, 3u);
  EXPECT_EQ(none.hash, 0u);
  SolidMesh plain;
  ASSERT_TRUE(SolidBool_to_solid_mesh(a.get(), 5, none, plain));
  EXPECT_EQ(plain.vertex_data.size(), 3 * Geometry_point_count(a.get()));
  EXPECT_TRUE(plain.merge_from.empty());

  BooleanOptions on = Options(true);
  on.recompute_normals = 0;
  // The columns are position 0 to 2, normal 3 to 5, colour 6 to 8 and "w" at 9, which makes a
  // stride of 10. The face attribute "tag" gets a slot but no column, so its offset stays 0 and
  // the stride does not grow.
  const SolidPropertyLayout layout = SolidBool_property_layout(a.get(), b.get(), &on);
  EXPECT_EQ(layout.flags, kSolidLayoutNormals | kSolidLayoutColors | kSolidLayoutAttributes);
  EXPECT_EQ(layout.normal_offset, 3);
  EXPECT_EQ(layout.color_offset, 6);
  ASSERT_EQ(layout.attributes.size(), 2u);
  EXPECT_EQ(layout.attributes[0].type, kAttributeFloat);  // A's slot stays
  EXPECT_EQ(layout.attributes[0].offset, 9u);
  EXPECT_EQ(layout.attributes[1].domain, static_cast<uint32_t>(kGeometryDomainFace));
  EXPECT_EQ(layout.attributes[1].offset, 0u);
  EXPECT_EQ(layout.stride, 10u);

  SolidMesh ma, mb;
  ASSERT_TRUE(SolidBool_to_solid_mesh(a.get(), 1, layout, ma));
  ASSERT_TRUE(SolidBool_to_solid_mesh(b.get(), 2, layout, mb));
  const uint64_t corners = Geometry_corner_count(a.get());
  // Carried channels may differ between corners of the same point, so the mesh now has a vertex
  // for each corner. The merge pairs tie these copies together again, one pair for each corner
  // beyond the number of points; without them the surface would fall apart into loose triangles.
  ASSERT_EQ(ma.vertex_data.size(), corners * 10);
  EXPECT_EQ(ma.merge_from.size(), corners - Geometry_point_count(a.get()));
  EXPECT_EQ(ma.run_source_ids, std::vector<uint32_t>{1});
  for (uint64_t v = 0; v < corners; ++v) {
    // Vertex v is corner v here, and its row starts at 10 * v.
    const double* ra = &ma.vertex_data[10 * v];
    const double* rb = &mb.vertex_data[10 * v];
    EXPECT_EQ(ra[5], 1.0);  // A's per-point normal
    EXPECT_EQ(rb[4], 1.0);  // B's per-corner normal
    EXPECT_EQ(ra[6], 1.0);  // no colour on A: white
    EXPECT_FLOAT_EQ(static_cast<float>(rb[7]), 0.3f);
    // "w" lives on points, so the expected value goes from the corner to its point: a corner on
    // point 5 must read 2 + 5 = 7.
    const uint64_t p = static_cast<uint64_t>(a->corner_points.data[v]);
    EXPECT_EQ(ra[9], 2.0 + static_cast<double>(p));
    EXPECT_EQ(rb[9], 0.0);  // the clashing type reads as missing
  }
}

TEST(SolidAdapterConversion, BadFacesIndicesAndPointsFail) {
  const SolidPropertyLayout layout;
  struct Case {
    const char* name;
    void (*spoil)(Geometry*);
  };
  // Each entry spoils a good cube in one way. The index case uses the point count itself, the
  // first value out of range. Both entry points must refuse, and the operand conversion must do so
  // even with repair switched on.
  const Case cases[] = {
      {"a face of two corners", [](Geometry* g) { test::Mesh_set(g, test::Cube_points(0, 1), {{0, 1, 2}, {0, 1}}); }},
      {"a corner past the points", [](Geometry* g) { g->corner_points.data[4] = static_cast<int32_t>(Geometry_point_count(g)); }},
      {"a NaN point", [](Geometry* g) { g->positions.y.data[3] = std::nanf(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh g;
    Box(g.get(), 0, 1);
    c.spoil(g.get());
    SolidMesh m;
    EXPECT_FALSE(SolidBool_to_solid_mesh(g.get(), 1, layout, m));
    SolidOperand op;
    EXPECT_FALSE(SolidBool_operand_to_solid(g.get(), 1, layout, true, op));
  }
}

TEST(SolidAdapterConversion, HolesFillOnlyWithRepairAndFinsAreDropped) {
  const SolidPropertyLayout layout;
  Mesh open;
  test::TriMesh cube = test::TriMesh_cube(0, 1);
  // Eleven triangles stay. Without repair the open cube is refused; with it the hole is closed by
  // one more triangle, making 12.
  cube.corners.resize(cube.corners.size() - 3);  // one triangle less: a hole
  test::Mesh_set(open.get(), cube);
  SolidOperand op;
  EXPECT_FALSE(SolidBool_operand_to_solid(open.get(), 3, layout, false, op));
  ASSERT_TRUE(SolidBool_operand_to_solid(open.get(), 3, layout, true, op));
  // The face count is that of the source mesh and leaves the patch out. This difference lets the
  // face records tell a patch triangle from a source face.
  EXPECT_EQ(op.face_count, 11u);
  EXPECT_EQ(op.mesh_id, 3);
  EXPECT_EQ(op.solid.impl().triangle_count(), 12u);

  // A closed cube with a triangle hanging on one of its edges.
  test::TriMesh fin = test::TriMesh_cube(0, 1);
  const uint32_t tip = fin.add_point({0.5f, -1.0f, 0.5f});
  // The chosen edge now has three triangles. The fin cannot bound a volume, so it must be gone
  // from the solid mesh as well as from the solid, leaving 12 triangles or 36 indices.
  fin.add_triangle(fin.corners[0], fin.corners[1], tip);
  Mesh g;
  test::Mesh_set(g.get(), fin);
  SolidMesh m;
  ASSERT_TRUE(SolidBool_to_solid_mesh(g.get(), 4, layout, m));
  brim_boolean::Solid s;
  ASSERT_TRUE(SolidBool_make_solid(m, s));
  EXPECT_EQ(m.triangles.size(), 36u);
  EXPECT_EQ(s.impl().triangle_count(), 12u);
}

TEST(SolidAdapterCache, HitsMissesAndTheLeastRecentlyUsed) {
  const SolidPropertyLayout layout;
  Mesh g;
  Box(g.get(), 0, 1);
  SolidOperand first, again;
  ASSERT_TRUE(SolidBool_cached_operand(g.get(), layout, nullptr, true, first));
  ASSERT_TRUE(SolidBool_cached_operand(g.get(), layout, nullptr, true, again));
  // An equal mesh id and the same implementation object show that the second lookup shared the
  // stored solid and did not convert again.
  EXPECT_EQ(again.mesh_id, first.mesh_id);
  EXPECT_EQ(&again.solid.impl(), &first.solid.impl());
  SolidOperand switched;
  // The repair switch is part of what identifies an entry, since an open mesh converts with it and
  // fails without it.
  ASSERT_TRUE(SolidBool_cached_operand(g.get(), layout, nullptr, false, switched));
  EXPECT_NE(switched.mesh_id, first.mesh_id);
  // The Geometry stays at the same address and keeps its counts. Just one coordinate changes, and
  // that must already be a miss, or a boolean would run on the old shape.
  g->positions.x.data[0] -= 0.25f;
  SolidOperand moved;
  ASSERT_TRUE(SolidBool_cached_operand(g.get(), layout, nullptr, true, moved));
  EXPECT_NE(moved.mesh_id, first.mesh_id);

  // Nine operands: the cache keeps eight and drops the least recently used.
  std::vector<Mesh> boxes(9);
  std::vector<int32_t> ids;
  for (uint64_t i = 0; i < boxes.size(); ++i) {
    // The boxes have different sizes, from 1 to 9, so no two of them can share an entry. Entries
    // stored earlier in this test are older and leave the cache before them.
    Box(boxes[i].get(), 0, 1 + static_cast<float>(i));
    SolidOperand op;
    ASSERT_TRUE(SolidBool_cached_operand(boxes[i].get(), layout, nullptr, true, op));
    ids.push_back(op.mesh_id);
  }
  uint64_t entries = 0, triangles = 0;
  SolidBool_cache_stats(&entries, &triangles);
  EXPECT_EQ(entries, 8u);
  EXPECT_EQ(triangles, 8u * 12u);
  SolidOperand op;
  ASSERT_TRUE(SolidBool_cached_operand(boxes[8].get(), layout, nullptr, true, op));
  EXPECT_EQ(op.mesh_id, ids[8]);
  ASSERT_TRUE(SolidBool_cached_operand(boxes[0].get(), layout, nullptr, true, op));
  EXPECT_NE(op.mesh_id, ids[0]);  // evicted, converted again

  // A persistent slot holds its own entry.
  void* slot = nullptr;
  SolidOperand s1, s2;
  ASSERT_TRUE(SolidBool_cached_operand(g.get(), layout, &slot, true, s1));
  ASSERT_TRUE(SolidBool_cached_operand(g.get(), layout, &slot, true, s2));
  EXPECT_EQ(s1.mesh_id, s2.mesh_id);
  SolidBool_slot_free(&slot);
  EXPECT_EQ(slot, nullptr);
}

TEST(SolidAdapterRecords, FacesStartAtTheirSmallestPointAndSortByPoints) {
  SolidMesh m;
  m.vertex_data.assign(3 * 8, 0.0);
  // Each triangle is rotated to begin at its smallest point, which keeps its winding, and the
  // records are then sorted by points. (7, 3, 5) becomes (3, 5, 7) with rotation 1, (1, 2, 0)
  // becomes (0, 1, 2) with rotation 2, and (4, 6, 2) becomes (2, 4, 6). The input order 0, 1, 2
  // thus comes out as 1, 2, 0.
  m.triangles = {7, 3, 5, 1, 2, 0, 4, 6, 2};
  m.run_offsets = {0, 9};
  m.run_source_ids = {11};
  m.run_flags = {1};
  m.face_ids = {0, 1, 9};
  // Vertices and points coincide here, so the expected indices can be read straight from the
  // triangle list. The coordinates are all zero because the records depend on indices alone.
  std::vector<uint32_t> point_of = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<SolidOperandEntry> ops(1);
  ops[0].operand.mesh_id = 11;
  ops[0].operand.face_count = 2;
  std::vector<SolidFaceRecord> r;
  ASSERT_TRUE(SolidBool_build_face_records(m, point_of, ops, nullptr, r));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>{r[0].va, r[0].vb, r[0].vc}), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(r[0].rotation, 2);
  EXPECT_EQ((std::vector<uint32_t>{r[1].va, r[1].vb, r[1].vc}), (std::vector<uint32_t>{2, 4, 6}));
  EXPECT_EQ(r[1].source_face, 0xFFFFFFFFu);  // face 9 is past the operand's faces
  EXPECT_EQ((std::vector<uint32_t>{r[2].va, r[2].vb, r[2].vc}), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_EQ(r[2].rotation, 1);
  EXPECT_EQ(r[2].reversed, 1);
  // The run still names source 11, which no operand has now, so its faces cannot be assigned and
  // the whole build fails.
  ops[0].operand.mesh_id = 12;
  EXPECT_FALSE(SolidBool_build_face_records(m, point_of, ops, nullptr, r));
}

TEST(SolidAdapterRecords, AttributeValuesRoundAsTheirTypesSay) {
  struct Case {
    uint32_t type;
    double column;
    int64_t want;
  };
  // Integers round to the nearest, halves away from zero: 2.5 to 3 and -2.5 to -3. Values beyond
  // the 64-bit range stop at its ends, as a plain cast of them would be undefined in C++, and NaN
  // becomes 0. A bool is true from 0.5 upwards.
  const Case cases[] = {
      {kAttributeInt64, 2.5, 3},   {kAttributeInt64, -2.5, -3},      {kAttributeInt64, 1e30, INT64_MAX},
      {kAttributeInt64, -1e30, INT64_MIN}, {kAttributeInt64, NAN, 0}, {kAttributeBool, 0.5, 1},
      {kAttributeBool, 0.49, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    SolidMesh m;
    m.stride = 4;
    // One vertex with four columns: a position and the value under test in column 3, where the
    // slot points.
    m.vertex_data = {0, 0, 0, c.column};
    AttributeTable t;
    AttributeTable_init(&t);
    AttributeEntry* e = AttributeTable_add(&t, "a", c.type, kGeometryDomainPoint, 1, 1);
    ASSERT_NE(e, nullptr);
    SolidAttributeSlot slot;
    slot.type = c.type;
    slot.offset = 3;
    slot.width = 1;
    ASSERT_TRUE(SolidBool_write_attribute_value(e, 0, m, 0, slot));
    // A bool is stored in one byte, so it has to be read through a byte pointer.
    const int64_t got = c.type == kAttributeBool ? *static_cast<uint8_t*>(e->data) : *static_cast<int64_t*>(e->data);
    EXPECT_EQ(got, c.want);
    // The table holds one element and the mesh one vertex, so index 1 is out of range for either,
    // and both writes must be refused.
    EXPECT_FALSE(SolidBool_write_attribute_value(e, 1, m, 0, slot));
    EXPECT_FALSE(SolidBool_write_attribute_value(e, 0, m, 1, slot));
    AttributeTable_free(&t);
  }
}

// Boxes in general position, so the volumes are closed forms.
TEST(SolidAdapterRun, BoxBooleansHaveTheirClosedFormVolumes) {
  Mesh a, b;
  Boxes_in_general_position(a.get(), b.get());
  const double meet = 0.5 * 0.75 * 0.875;
  // Operation 0 is the union, 1 is A minus B and 2 is the intersection. The overlap is 0.328125,
  // so the volumes are 1.671875, 0.671875 and 0.328125.
  const double want[3] = {2 - meet, 1 - meet, meet};
  for (int32_t op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    BooleanOptions o = Options(false);
    o.face_provenance = 1;
    BooleanResult r;
    Boolean_result_init(&r);
    ASSERT_EQ(SolidBool_run(&r, a.get(), b.get(), op, &o), 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(Volume(&r.geometry), want[op], 1e-6);
    ASSERT_EQ(r.face_operand.count, Geometry_face_count(&r.geometry));
    bool from_a = false, from_b = false;
    for (uint64_t f = 0; f < r.face_operand.count; ++f) {
      from_a = from_a || r.face_operand.data[f] == 0;
      from_b = from_b || r.face_operand.data[f] == 1;
      const int32_t flags = r.face_flags.data[f];
      // Apart from the bit 16, which marks a reversed face, the flags are 5 for a face from A and
      // 6 for one from B. In a difference B's faces bound the cavity from the other side, so they
      // are turned over and read 22.
      EXPECT_EQ(flags & ~16, 4 + (r.face_operand.data[f] == 0 ? 1 : 2));
      EXPECT_EQ((flags & 16) != 0, op == 1 && r.face_operand.data[f] == 1);
      EXPECT_GE(r.face_source.data[f], 0);
      // A cut face names the input triangle it came from, and each box has 12 of them.
      EXPECT_LT(r.face_source.data[f], 12);
    }
    EXPECT_TRUE(from_a);
    EXPECT_TRUE(from_b);
    Boolean_result_free(&r);
  }
  // A null result is turned down with 0, and null options are accepted as an argument beside it.
  EXPECT_EQ(SolidBool_run(nullptr, a.get(), b.get(), 0, nullptr), 0);
}

TEST(SolidAdapterRun, AnOperandWithItselfIsOneSurface) {
  Mesh a;
  Box(a.get(), 0, 1);
  BooleanOptions o = Options(false);
  o.face_provenance = 1;
  // Covers the union and the intersection, which both give the box back; the difference would be
  // empty. The two surfaces coincide, and their faces must be credited to operand 0 alone, with no
  // doubled surface.
  for (int32_t op = 0; op < 3; op += 2) {
    BooleanResult r;
    Boolean_result_init(&r);
    ASSERT_EQ(SolidBool_run(&r, a.get(), a.get(), op, &o), 1);
    EXPECT_NEAR(Volume(&r.geometry), 1.0, 1e-9);
    for (uint64_t f = 0; f < r.face_operand.count; ++f) EXPECT_EQ(r.face_operand.data[f], 0);
    Boolean_result_free(&r);
  }
}

TEST(SolidAdapterRun, CarriedUvsAndAttributesComeThrough) {
  Mesh a, b;
  Boxes_in_general_position(a.get(), b.get());
  // The uv is constant over A, so corners created by the cut must interpolate to the same pair. B
  // has no uvs and A has no "heat", and both gaps must read as zero in the result.
  Set_channel(&a->uvs, Geometry_corner_count(a.get()), {0.25f, 0.75f, 0});
  a->has_uvs = 1;
  Add_float_attribute(b.get(), "heat", kGeometryDomainFace, Geometry_face_count(b.get()), 10);
  BooleanOptions o = Options(true);
  o.recompute_normals = 0;
  BooleanResult r;
  Boolean_result_init(&r);
  o.face_provenance = 1;
  ASSERT_EQ(SolidBool_run(&r, a.get(), b.get(), 0, &o), 1);
  const Geometry* g = &r.geometry;
  ASSERT_TRUE(g->has_uvs);
  ASSERT_EQ(g->uvs.count, Geometry_corner_count(g));
  const AttributeEntry* heat = AttributeTable_find(&g->attributes, "heat", kGeometryDomainFace);
  ASSERT_NE(heat, nullptr);
  ASSERT_EQ(heat->count, Geometry_face_count(g));
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const float h = static_cast<const float*>(heat->data)[f];
    if (r.face_operand.data[f] == 0) {
      EXPECT_EQ(h, 0.0f);
      for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
        EXPECT_FLOAT_EQ(g->uvs.x.data[c], 0.25f);
        EXPECT_FLOAT_EQ(g->uvs.y.data[c], 0.75f);
      }
    } else {
      // A face attribute is taken over from the source face without interpolation: pieces of B's
      // face 4 read 10 + 4 = 14 however they were cut.
      EXPECT_EQ(h, 10.0f + static_cast<float>(r.face_source.data[f]));
      for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) EXPECT_EQ(g->uvs.x.data[c], 0.0f);
    }
  }
  Boolean_result_free(&r);
}

TEST(SolidAdapterRun, ExceptionsBecomeStatusFive) {
  Mesh a, b;
  Boxes_in_general_position(a.get(), b.get());
  BooleanOptions o = Options(false);
  {
    std::atomic<uint32_t> cancel{1};
    // The flag is already set when the run starts, so the first check stops it. The former pointer
    // is put back before this block ends, because the flag is a local that goes out of scope here.
    const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&cancel);
    // Large enough operands that the kernel's loops reach the pool's check.
    Mesh s1, s2;
    test::Mesh_uv_sphere(s1.get(), 200, 200, 1.0f);
    test::Mesh_uv_sphere(s2.get(), 200, 200, 1.0f);
    Shift(s2.get(), 0.3f, 0.2f, 0.1f);
    BooleanResult r;
    Boolean_result_init(&r);
    EXPECT_EQ(SolidBool_run(&r, s1.get(), s2.get(), 0, &o), -1);
    EXPECT_EQ(r.status, 5);
    EXPECT_STREQ(r.message, "robust boolean backend exception");
    Boolean_result_free(&r);
    Parallel_set_cancel_flag(old);
  }
  bool saw_allocation = false;
  // Repeats the same boolean with the failure placed later and later, until a run gets through
  // with nothing refused; that run must succeed and ends the loop. A run may also absorb a
  // refusal, so the status is checked only when the result is negative.
  for (uint64_t n = 1;; ++n) {
    BooleanResult r;
    Boolean_result_init(&r);
    int32_t got;
    bool refused;
    {
      // The scope covers nothing but the run and the query, so that checking and freeing the
      // result work with normal allocation again.
      test::HeapFailScope fail(n);
      got = SolidBool_run(&r, a.get(), b.get(), 0, &o);
      refused = fail.refused();
    }
    if (got < 0) {
      EXPECT_EQ(r.status, 5) << n;
      saw_allocation = saw_allocation || std::strcmp(r.message, "robust boolean allocation failed") == 0;
    }
    Boolean_result_free(&r);
    if (!refused) {
      EXPECT_EQ(got, 1);
      break;
    }
  }
  EXPECT_TRUE(saw_allocation);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// An octahedron whose top vertex is split into two that coincide in
// float: the two triangles on the split edge have no area.
brim_boolean::SolidMesh Split_octahedron() {
  brim_boolean::SolidMesh m;
  // X, Y, -X, -Y, -Z, z1, z2
  m.vertex_data = {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1};
  const uint64_t X = 0, Y = 1, mX = 2, mY = 3, mZ = 4, z1 = 5, z2 = 6;
  // Four upper faces, the two flat triangles (X, z1, z2) and (mX, z2, z1), then four lower faces.
  // The flat pair is what keeps the surface closed between z1 and z2, so the triangles cannot
  // simply be dropped: their corners must be joined too.
  m.triangles = {z1, X,  Y,  z1, Y,  mX, z2, mX, mY, z2, mY, X,  X,  z1, z2, mX, z2, z1,
                 mZ, Y,  X,  mZ, mX, Y,  mZ, mY, mX, mZ, X,  mY};
  m.run_offsets = {0, m.triangles.size()};
  return m;
}

TEST(SolidAdapterRepair, CoincidentCornersCollapseLocally) {
  const brim_boolean::SolidMesh m = Split_octahedron();
  EXPECT_EQ(SolidBool_count_float_degenerate(m, 1e-18), 2u);
  FloatCollapse collapse;
  ASSERT_TRUE(SolidBool_local_collapse(m, 1e-18, 2, collapse));
  EXPECT_EQ(collapse.removed_count, 2u);
  ASSERT_EQ(collapse.joins.size(), 1u);
  // The caller passes the number of degenerate triangles it has counted, and a collapse that would
  // remove another number is rejected.
  EXPECT_FALSE(SolidBool_local_collapse(m, 1e-18, 3, collapse));  // not the count expected
  // Written out, the pair is one point and the two triangles are gone.
  std::vector<SolidOperandEntry> ops(1);
  BooleanResult r;
  Boolean_result_init(&r);
  // Filled again because the failed call above was given the same output object. Joining z1 and z2
  // takes 7 points to 6 and 10 triangles to 8, a plain octahedron.
  ASSERT_TRUE(SolidBool_local_collapse(m, 1e-18, 2, collapse));
  ASSERT_TRUE(SolidBool_mesh_to_geometry(&r, ops, m, SolidPropertyLayout{}, false, &collapse));
  EXPECT_EQ(Geometry_point_count(&r.geometry), 6u);
  EXPECT_EQ(Geometry_face_count(&r.geometry), 8u);
  Boolean_result_free(&r);
  // Distinct corners on a flat triangle cannot be joined.
  brim_boolean::SolidMesh flat = m;
  // z2 moves to (0.5, 0, 0.5), on the line from z1 (0, 0, 1) to X (1, 0, 0). The triangle of these
  // three has no area although its corners differ.
  flat.vertex_data[3 * 6] = 0.5;  // z2 halfway along the edge from z1 to X
  flat.vertex_data[3 * 6 + 2] = 0.5;
  // The counted number is passed on, so the refusal below comes from the shape and not from a
  // mismatch in the count.
  const uint64_t flat_count = SolidBool_count_float_degenerate(flat, 1e-18);
  ASSERT_GT(flat_count, 0u);
  EXPECT_FALSE(SolidBool_local_collapse(flat, 1e-18, flat_count, collapse));
}

TEST(SolidAdapterRepair, FacesBelowTheMinimumAreaGiveStatusFour) {
  Mesh a, b;
  Box(a.get(), 0, 1);
  Box(b.get(), 0, 1);
  Shift(b.get(), 0.5f, 0.25f, 0.999f);  // a sliver of overlap 0.001 high
  BooleanOptions o = Options(false);
  // A triangle confined to the strip is too small even at full length: half of 1 x 0.001 is
  // 0.0005, below this minimum.
  o.min_face_area = 0.001f;
  BooleanResult r;
  Boolean_result_init(&r);
  EXPECT_EQ(SolidBool_run(&r, a.get(), b.get(), 0, &o), -1);
  EXPECT_EQ(r.status, 4);
  EXPECT_STREQ(r.message, "boolean result cannot be represented with nondegenerate float faces");
  Boolean_result_free(&r);
  // The same inputs succeed without a minimum, which shows that the area limit alone caused status
  // 4.
  o.min_face_area = 0;
  Boolean_result_init(&r);
  EXPECT_EQ(SolidBool_run(&r, a.get(), b.get(), 0, &o), 1);
  Boolean_result_free(&r);
}

TEST(SolidAdapterCache, LargeOperandsBypassTheCache) {
  Mesh big;
  test::Mesh_uv_sphere(big.get(), 260, 300, 1.0f);  // about 155k triangles once split
  const SolidPropertyLayout layout;
  uint64_t before = 0, after = 0, tris = 0;
  SolidBool_cache_stats(&before, &tris);
  SolidOperand op, again;
  // A cached operand would come back with its old mesh id. Here both lookups must convert afresh,
  // giving two ids, and the number of entries must not move.
  ASSERT_TRUE(SolidBool_cached_operand(big.get(), layout, nullptr, true, op));
  ASSERT_TRUE(SolidBool_cached_operand(big.get(), layout, nullptr, true, again));
  SolidBool_cache_stats(&after, nullptr);
  EXPECT_EQ(after, before);
  EXPECT_NE(op.mesh_id, again.mesh_id);
}


// Four operands of 79,600 triangles: the fourth makes room by evicting the
// oldest, so the cache stays within 300,000 triangles.
TEST(SolidAdapterCache, TheTriangleBudgetEvictsTheOldest) {
  const SolidPropertyLayout layout;
  std::vector<Mesh> spheres(4);
  for (uint64_t i = 0; i < spheres.size(); ++i) {
    // The radii differ, so the four spheres cannot match one another's entries. Three of them hold
    // 238,800 triangles and fit; a fourth would make 318,400.
    test::Mesh_set(spheres[i].get(), test::TriMesh_uv_sphere(200, 200, 1.0 + 0.1 * static_cast<double>(i)));
    ASSERT_EQ(Geometry_face_count(spheres[i].get()), 79600u);
  }
  std::vector<int32_t> ids;
  for (Mesh& m : spheres) {
    SolidOperand op;
    ASSERT_TRUE(SolidBool_cached_operand(m.get(), layout, nullptr, true, op));
    ids.push_back(op.mesh_id);
  }
  uint64_t entries = 0, triangles = 0;
  SolidBool_cache_stats(&entries, &triangles);
  EXPECT_LE(triangles, kSolidCacheTriangles);
  SolidOperand op;
  // The survivors are looked up first. Asking for sphere 0 converts and stores it again, which
  // makes room by evicting another entry and would disturb the later checks.
  ASSERT_TRUE(SolidBool_cached_operand(spheres[3].get(), layout, nullptr, true, op));
  EXPECT_EQ(op.mesh_id, ids[3]);
  ASSERT_TRUE(SolidBool_cached_operand(spheres[1].get(), layout, nullptr, true, op));
  EXPECT_EQ(op.mesh_id, ids[1]);
  ASSERT_TRUE(SolidBool_cached_operand(spheres[0].get(), layout, nullptr, true, op));
  EXPECT_NE(op.mesh_id, ids[0]);
}

// Faces that hole filling added to an operand map back to no source face.
TEST(SolidAdapterRun, PatchFacesOfARepairedOperandHaveNoSource) {
  Mesh a, b;
  test::TriMesh cube = test::TriMesh_cube(0, 1);
  // Two triangles go and faces 0 to 9 remain. A valid source index is thus below 10, and triangles
  // of the patch must report -1, not an index past the end.
  cube.corners.resize(cube.corners.size() - 6);  // one side missing
  test::Mesh_set(a.get(), cube);
  Box(b.get(), 0, 1);
  Shift(b.get(), 0.5f, 0.25f, 0.125f);
  BooleanOptions o = Options(false);
  o.face_provenance = 1;
  o.repair_open_inputs = 1;
  BooleanResult r;
  Boolean_result_init(&r);
  ASSERT_EQ(SolidBool_run(&r, a.get(), b.get(), 0, &o), 1);
  // The volume is that of two whole boxes, so the patch must have closed the side flat.
  EXPECT_NEAR(Volume(&r.geometry), 2 - 0.5 * 0.75 * 0.875, 1e-6);
  bool patched = false;
  for (uint64_t f = 0; f < r.face_source.count; ++f) {
    if (r.face_operand.data[f] != 0) continue;
    EXPECT_LT(r.face_source.data[f], 10);
    patched = patched || r.face_source.data[f] == -1;
  }
  EXPECT_TRUE(patched);
  Boolean_result_free(&r);
  o.repair_open_inputs = 0;
  Boolean_result_init(&r);
  // Without repair the open operand is refused with 0, unlike the -1 of a run that breaks off with
  // an error status.
  EXPECT_EQ(SolidBool_run(&r, a.get(), b.get(), 0, &o), 0);
  Boolean_result_free(&r);
}


// The profile and edge switches are read on every call: a clean run prints
// the inputs, evaluate, conversion and extract lines, and the edge line of
// a closed result counts nothing open.
TEST(SolidAdapterRun, ProfileAndEdgeLinesOnRequest) {
  Mesh a, b;
  Boxes_in_general_position(a.get(), b.get());
  const char* profile = std::getenv("BRIM_GEOM_BOOL_PROFILE");
  // The value is copied because the pointer from getenv may no longer hold it once setenv has
  // changed the variable.
  const std::string kept = profile ? profile : "";
  setenv("BRIM_GEOM_BOOL_PROFILE", "1", 1);
  setenv("BRIM_GEOM_BOOL_PROFILE_EDGES", "1", 1);
  BooleanResult r;
  Boolean_result_init(&r);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SolidBool_run(&r, a.get(), b.get(), 0, nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_GEOM_BOOL_PROFILE_EDGES");
  if (profile) setenv("BRIM_GEOM_BOOL_PROFILE", kept.c_str(), 1);
  else unsetenv("BRIM_GEOM_BOOL_PROFILE");
  Boolean_result_free(&r);
  std::vector<std::string> kinds;
  // The marker is 17 characters long with its space, and the word after it, up to a space or an
  // equals sign, names the line. For example, a line that goes on with "mesh" and a space yields
  // "mesh".
  for (size_t at = 0; (at = err.find("GB_SOLID_PROFILE ", at)) != std::string::npos; at += 17) {
    const size_t end = err.find_first_of(" =", at + 17);
    kinds.push_back(err.substr(at + 17, end - at - 17));
  }
  // The order matters as well as the set. "union" occurs twice because two of the lines begin with
  // the name of the operation.
  EXPECT_EQ(kinds, (std::vector<std::string>{"inputs", "union", "mesh", "convert-detail", "union"}));
  EXPECT_NE(err.find("boundary=0 nonman=0 repeated=0"), std::string::npos) << err;
  EXPECT_EQ(err.find("repair-"), std::string::npos) << err;
}


// Unit normal of face f from its first three corners.
std::array<double, 3> Face_normal(const Geometry* g, uint64_t f) {
  std::array<double, 3> p[3];
  for (int k = 0; k < 3; ++k) {
    const uint64_t i = static_cast<uint64_t>(g->corner_points.data[g->face_offsets.data[f] + k]);
    p[k] = {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
  }
  const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  // Cross product of the two edges leaving the first corner, so it points to the side from which
  // the corners run counterclockwise. The division below needs a face whose first three corners
  // are not on one line.
  std::array<double, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& x : n) x /= len;
  return n;
}

// Carried normals follow the faces: B's faces in a difference come out
// reversed, and so do their normals.
TEST(SolidAdapterRun, CarriedNormalsTurnWithReversedFaces) {
  Mesh a, b;
  Boxes_in_general_position(a.get(), b.get());
  for (Geometry* g : {a.get(), b.get()}) {
    // One normal for each corner, flat over the face, so that a carried normal can be compared
    // directly with the plane of the result face it ends up on.
    ASSERT_TRUE(VectorArray_resize(&g->normals, Geometry_corner_count(g)));
    for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
      const std::array<double, 3> n = Face_normal(g, f);
      for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
        g->normals.x.data[c] = static_cast<float>(n[0]);
        g->normals.y.data[c] = static_cast<float>(n[1]);
        g->normals.z.data[c] = static_cast<float>(n[2]);
      }
    }
    g->has_normals = 1;
  }
  BooleanOptions o = Options(true);
  o.recompute_normals = 0;
  o.face_provenance = 1;
  BooleanResult r;
  Boolean_result_init(&r);
  ASSERT_EQ(SolidBool_run(&r, a.get(), b.get(), 1, &o), 1);
  const Geometry* g = &r.geometry;
  ASSERT_TRUE(g->has_normals);
  bool reversed = false;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    // 22 is 16 + 4 + 2, a reversed face of B. The test must meet at least one, or the comparison
    // below would say nothing about turning normals. A normal left unturned would give a product
    // near -1 there.
    reversed = reversed || r.face_flags.data[f] == 22;
    const std::array<double, 3> n = Face_normal(g, f);
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c)
      EXPECT_GT(n[0] * g->normals.x.data[c] + n[1] * g->normals.y.data[c] + n[2] * g->normals.z.data[c], 0.999) << f;
  }
  EXPECT_TRUE(reversed);
  Boolean_result_free(&r);
}


// A strip of overlap about 1e-7 high leaves real faces with distinct
// corners below the minimum area: no local collapse, no clean re-import,
// so the solid is simplified at the run's tolerance t, then 4t and 16t;
// the strip's faces stay, and the run reports status 4.
TEST(SolidAdapterRepair, SliversGoThroughSimplifyAtGrowingTolerances) {
  Mesh a, b;
  Box(a.get(), 0, 1);
  Box(b.get(), 0, 1);
  // In float the shift becomes 1 - 2^-23, so the strip is about 1.19e-7 high. A triangle confined
  // to it with a base of 1 covers about 0.6e-7, under the minimum of 1e-7 set below.
  Shift(b.get(), 0.5f, 0.25f, 1 - 1e-7f);
  BooleanOptions o = Options(false);
  o.min_face_area = 1e-7f;
  const char* profile = std::getenv("BRIM_GEOM_BOOL_PROFILE");
  const std::string kept = profile ? profile : "";
  // The repair steps leave no trace in the result, so the test follows them through the profile
  // lines on stderr.
  setenv("BRIM_GEOM_BOOL_PROFILE", "1", 1);
  BooleanResult r;
  Boolean_result_init(&r);
  testing::internal::CaptureStderr();
  const int32_t got = SolidBool_run(&r, a.get(), b.get(), 0, &o);
  const std::string err = testing::internal::GetCapturedStderr();
  if (profile) setenv("BRIM_GEOM_BOOL_PROFILE", kept.c_str(), 1);
  else unsetenv("BRIM_GEOM_BOOL_PROFILE");
  EXPECT_EQ(got, -1);
  EXPECT_EQ(r.status, 4);
  Boolean_result_free(&r);
  EXPECT_EQ(err.find("repair-local-collapse"), std::string::npos) << err;
  EXPECT_NE(err.find("repair-direct-reimport success=0"), std::string::npos) << err;
  std::vector<double> tolerances;
  // Each attempt prints its tolerance after the attempt number. The search for "tolerance=" starts
  // at the attempt found, and the number begins 10 characters further on.
  for (size_t at = 0; (at = err.find("repair-attempt=", at)) != std::string::npos; ++at) {
    const size_t t = err.find("tolerance=", at);
    tolerances.push_back(std::strtod(err.c_str() + t + 10, nullptr));
  }
  // Computed from the same operands and options as the run, so it is the base tolerance that the
  // first attempt must have used. The comparisons allow one part in a million, since the numbers
  // have passed through printed text.
  const float t = SolidBool_common_tolerance(a.get(), b.get(), &o);
  ASSERT_EQ(tolerances.size(), 3u) << err;
  EXPECT_NEAR(tolerances[0], t, 1e-6 * t);
  EXPECT_NEAR(tolerances[1], 4 * double{t}, 4e-6 * t);
  EXPECT_NEAR(tolerances[2], 16 * double{t}, 16e-6 * t);
}

}  // namespace
}  // namespace brim
