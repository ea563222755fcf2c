// The layer model: paths, properties in the order added, relationships
// merged by name, the array pool's views and their element readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "usd/crate_codec/crate_codec.h"
#include "usd/writer/writer_layer.h"

namespace brim_usdw {
namespace {

// Builds small layers in memory and checks the ids, lists and values they hold; no file is written
// or read. Prims and arrays sit in lists on the Layer, and the add calls return positions in those
// lists, which the tests use for lookup. Property and relationship helpers work on a PrimSpec,
// which can also stand alone. Array values come back through BrimUsdWriter_fetch_components for
// one element or BrimUsdWriter_copy_array_range for a range, and an array's axis transform is
// applied at that point.
TEST(LayerModel, PathsAndChildren) {
  Layer l;
  // A new layer already holds the root at index 0, so the first prim added gets index 1. The
  // root's parent is -1.
  ASSERT_EQ(l.prims.size(), 1u);
  EXPECT_EQ(l.prims[0].path, "/");
  EXPECT_EQ(l.prims[0].parent, -1);
  EXPECT_EQ(l.up_axis, "Y");
  EXPECT_EQ(l.meters_per_unit, 1.0);
  const int32_t world = l.add_prim_spec(0, "World", "Xform", 0);
  const int32_t mesh = l.add_prim_spec(world, "Mesh", "Mesh", 0);
  const int32_t other = l.add_prim_spec(0, "Other", nullptr, 1);
  const int32_t deep = l.add_prim_spec(mesh, "Sub", nullptr, 2);
  EXPECT_EQ(world, 1);
  EXPECT_EQ(mesh, 2);
  EXPECT_EQ(l.prims[world].path, "/World");
  EXPECT_EQ(l.prims[mesh].path, "/World/Mesh");
  EXPECT_EQ(l.prims[deep].path, "/World/Mesh/Sub");
  EXPECT_EQ(l.prims[other].path, "/Other");
  EXPECT_EQ(l.prims[other].type_name, "");
  EXPECT_EQ(l.prims[other].specifier, 1);
  // Children are listed by index in the order added, and only direct ones: Mesh and Sub do not
  // show up here.
  EXPECT_EQ(l.prims[0].children, (std::vector<int32_t>{world, other}));
  EXPECT_EQ(l.prims[world].children, (std::vector<int32_t>{mesh}));
  EXPECT_EQ(l.prims[mesh].parent, world);
  EXPECT_EQ(l.prims[world].instanceable, -1);
  EXPECT_EQ(l.prims[world].active, -1);
}

TEST(LayerModel, RepeatedPropertiesStayInOrder) {
  Layer l;
  PrimSpec& p = l.prims[l.add_prim_spec(0, "P", "Mesh", 0)];
  p.add_array_property("points", "point3f[]", 0, false);
  // The same name with another type neither replaces nor merges with the first entry, unlike
  // relationships, which are looked up by name.
  p.add_float_property("points", 2.5f, "float");
  ASSERT_EQ(p.properties.size(), 2u);
  EXPECT_EQ(p.properties[0].name, "points");
  EXPECT_EQ(p.properties[0].value.kind, ValueKind::Array);
  EXPECT_EQ(p.properties[1].name, "points");
  EXPECT_EQ(p.properties[1].value.kind, ValueKind::Float);
  EXPECT_EQ(p.properties[1].value.numbers[0], 2.5);
}

TEST(LayerModel, PropertyMakers) {
  PrimSpec p;
  const double m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  p.set_transform(m);
  // One call adds two properties: the matrix, and the order list that names it. USD applies a
  // transform op only if xformOpOrder lists it.
  ASSERT_EQ(p.properties.size(), 2u);
  EXPECT_EQ(p.properties[0].name, "xformOp:transform");
  EXPECT_STREQ(p.properties[0].type_name, "matrix4d");
  EXPECT_EQ(p.properties[0].value.tuple_type, 15);
  EXPECT_EQ(p.properties[0].value.tuple_count, 16);
  EXPECT_EQ(p.properties[0].value.numbers[15], 16.0);
  EXPECT_EQ(p.properties[1].name, "xformOpOrder");
  EXPECT_STREQ(p.properties[1].type_name, "token[]");
  EXPECT_EQ(p.properties[1].uniform, 1);
  EXPECT_EQ(p.properties[1].value.text_list, (std::vector<std::string>{"xformOp:transform"}));
  EXPECT_STREQ(p.add_bool_property("b", true, true).type_name, "bool");
  EXPECT_EQ(p.properties.back().value.numbers[0], 1.0);
  EXPECT_STREQ(p.add_int_property("i", -7).type_name, "int");
  EXPECT_STREQ(p.add_asset_property("a", "t.png").type_name, "asset");
  EXPECT_STREQ(p.add_string_property("s", "x").type_name, "string");
  EXPECT_STREQ(p.add_token_property("t", "x", false).type_name, "token");
  const Property& c = p.add_connection("inputs:a", "float", "/M/S.outputs:r");
  // A connected input has no value of its own, only the path it is connected to.
  EXPECT_EQ(c.value.kind, ValueKind::None);
  EXPECT_EQ(c.connections, (std::vector<std::string>{"/M/S.outputs:r"}));
  const float t3[3] = {0.1f, 0.2f, 0.3f};
  const Property& t = p.add_tuple_property("c", "color3f", 24, t3, 3);
  // Numbers are held as doubles, so the float is widened. 0.2f as a double is not the double 0.2,
  // and comparing with that literal would fail.
  EXPECT_EQ(t.value.numbers[1], static_cast<double>(0.2f));
  EXPECT_EQ(t.value.tuple_count, 3);
}

TEST(LayerModel, RelationshipsMergeByName) {
  PrimSpec p;
  p.add_relationship_target("material:binding", "");
  ASSERT_EQ(p.relationships.size(), 1u);
  EXPECT_TRUE(p.relationships[0].targets.empty());
  p.add_relationship_target("material:binding", "/Root/Materials/M");
  p.add_relationship_target("Material:binding", "/X");
  p.add_relationship_target("material:binding", "/Y");
  // Four calls give two relationships. Names are case sensitive, so "Material:binding" gets its
  // own entry, while "/Y" is appended to the first one after the call in between.
  ASSERT_EQ(p.relationships.size(), 2u);
  EXPECT_EQ(p.relationships[0].targets, (std::vector<std::string>{"/Root/Materials/M", "/Y"}));
  EXPECT_EQ(p.relationships[1].name, "Material:binding");
}

TEST(LayerModel, FloatArrayDropsTrailingFloats) {
  Layer l;
  std::vector<float> f(10);
  for (int i = 0; i < 10; ++i) f[i] = static_cast<float>(i);
  // Ten floats in groups of three make 3 elements of 12 bytes, and the tenth float is dropped.
  // Element 2 is therefore 6, 7, 8.
  const int32_t a = l.add_float_array(f, 3, 24);
  const ArraySource& s = l.arrays[a];
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.element_size, 12);
  float v[4];
  BrimUsdWriter_fetch_components(s, 2, v);
  EXPECT_EQ(v[0], 6.0f);
  EXPECT_EQ(v[2], 8.0f);
  EXPECT_EQ(l.add_int_array({1, 2, 3}), a + 1);
  EXPECT_EQ(l.arrays[a + 1].storage, ArrayStorage::Ints);
  EXPECT_EQ(l.arrays[a + 1].count, 3u);
}

TEST(LayerModel, TransformModes) {
  // Rotation by 90 degrees about X: (x, y, z) -> (x, -z, y).
  AxisTransform rot{{1, 0, 0, 0, 0, -1, 0, 1, 0}, 2.0f, 0};
  // The last member is 1 here and 0 in rot. With it set the values pass through untouched, so even
  // the scale of 3 is not applied.
  AxisTransform ident{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 3.0f, 1};
  const float xyz[3] = {1, 2, 3};
  // From (1, 2, 3), rot gives (1, -3, 2). Mode 0 leaves the input alone, mode 2 only rotates, and
  // modes 1 and 3 also scale by 2 to (2, -6, 4). Mode 4 rotates with the matrix entries made
  // positive and without scale, giving (1, 3, 2). A null transform or a two-component array
  // changes nothing.
  const struct {
    uint8_t mode;
    const AxisTransform* t;
    uint8_t components;
    float expect[3];
  } cases[] = {
      {0, &rot, 3, {1, 2, 3}},        {1, &rot, 3, {2, -6, 4}},  {3, &rot, 3, {2, -6, 4}},
      {2, &rot, 3, {1, -3, 2}},       {4, &rot, 3, {1, 3, 2}},   {1, &ident, 3, {1, 2, 3}},
      {4, &ident, 3, {1, 2, 3}},      {1, nullptr, 3, {1, 2, 3}}, {1, &rot, 2, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    ComponentView view;
    for (int k = 0; k < 3; ++k) {
      view.pointers[k] = &xyz[k];
      view.strides[k] = 12;
    }
    view.count = 1;
    view.components = c.components;
    Layer l;
    const ArraySource& a = l.arrays[l.add_component_array(view, 24, c.mode, c.t)];
    float v[4] = {0, 0, 0, 0};
    BrimUsdWriter_fetch_components(a, 0, v);
    for (int k = 0; k < c.components; ++k) EXPECT_EQ(v[k], c.expect[k]) << int(c.mode) << " " << k;
  }
}

TEST(LayerModel, CachedArrayCallsTheMakerOncePerKey) {
  Layer l;
  int calls = 0;
  // Each call makes an array with different contents, so a second call for key 42 would show up in
  // the count, the id and the number of arrays.
  auto make = [&] {
    ++calls;
    return l.add_int_array({calls});
  };
  const int32_t a = l.cached_array(42, make);
  const int32_t b = l.cached_array(42, make);
  const int32_t c = l.cached_array(43, make);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(l.arrays.size(), 2u);
}

TEST(LayerModel, QuathArrayRoundsToHalves) {
  Layer l;
  const std::vector<float> q = {0.1f, 0.2f, 0.3f, 0.9f, 1.0f, -2.0f, 65520.0f, 1e-9f, 7.0f};
  const ArraySource& a = l.arrays[l.add_quath_array(q)];
  // Four floats per quaternion: nine make 2 elements, and the last 7 is dropped. An element takes
  // 8 bytes, four halves of 2 bytes.
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(a.element_type, 18);
  EXPECT_EQ(a.storage, ArrayStorage::Packed);
  EXPECT_EQ(a.element_size, 8);
  uint16_t h[8];
  BrimUsdWriter_copy_array_range(a, 0, 2, h);
  // 0x2e66 is the half nearest 0.1; 65520 rounds to infinity.
  EXPECT_EQ(h[0], 0x2e66);
  EXPECT_EQ(h[4], 0x3c00);
  EXPECT_EQ(h[5], 0xc000);
  EXPECT_EQ(h[6], 0x7c00);
  // 1e-9 is far below the smallest half, about 6e-8, and becomes zero. The largest finite half is
  // 65504, and 65520 lies midway to the next step, where the tie goes up.
  EXPECT_EQ(h[7], 0x0000);
}

// Every path of the range copy gives what the element reader gives.
TEST(LayerModel, CopyRangeAgreesWithElementReader) {
  std::vector<float> inter(4 * 50), sep_x(50), sep_y(50), sep_z(50);
  for (int i = 0; i < 200; ++i) inter[i] = static_cast<float>(i) * 0.5f - 7;
  for (int i = 0; i < 50; ++i) {
    sep_x[i] = static_cast<float>(i);
    sep_y[i] = static_cast<float>(i * i);
    sep_z[i] = -static_cast<float>(i);
  }
  AxisTransform rot{{0, 1, 0, -1, 0, 0, 0, 0, 1}, 0.5f, 0};
  Layer l;
  std::vector<int32_t> ids;
  // The same 200 floats are read as triples and as quadruples, each with and without a transform.
  // Strides are in bytes, 12 or 16, and the counts are 66 and 50, so two floats stay unused for
  // triples.
  for (uint8_t comps : {3, 4}) {
    for (const AxisTransform* t : {static_cast<const AxisTransform*>(nullptr), static_cast<const AxisTransform*>(&rot)}) {
      ComponentView v;
      for (int k = 0; k < comps; ++k) {
        v.pointers[k] = inter.data() + k;
        v.strides[k] = comps * 4u;
      }
      v.count = 200 / comps;
      v.components = comps;
      ids.push_back(l.add_component_array(v, comps == 3 ? 24 : 28, 1, t));
    }
  }
  ComponentView sep;
  sep.pointers[0] = sep_x.data();
  sep.pointers[1] = sep_y.data();
  sep.pointers[2] = sep_z.data();
  // Here each component has its own tightly packed array, hence a stride of one float.
  sep.strides[0] = sep.strides[1] = sep.strides[2] = 4;
  sep.count = 50;
  sep.components = 3;
  ids.push_back(l.add_component_array(sep, 24, 0, nullptr));
  ids.push_back(l.add_component_array(sep, 24, 1, &rot));
  for (int32_t id : ids) {
    const ArraySource& a = l.arrays[id];
    // The end is exclusive, so 37 elements are copied. Starting at 3 instead of 0 catches a copy
    // that ignores the offset in its source.
    const uint64_t first = 3, last = 40;
    std::vector<float> got((last - first) * a.components);
    BrimUsdWriter_copy_array_range(a, first, last, got.data());
    for (uint64_t i = first; i < last; ++i) {
      float v[4];
      BrimUsdWriter_fetch_components(a, i, v);
      for (int k = 0; k < a.components; ++k) ASSERT_EQ(got[(i - first) * a.components + k], v[k]) << id;
    }
  }
  // Ints with a stride: every other value of a list.
  const std::vector<int32_t> ints = {0, 10, 1, 11, 2, 12, 3, 13};
  ArraySource s;
  s.element_type = 3;
  s.storage = ArrayStorage::Ints;
  s.element_size = 4;
  s.count = 4;
  // Starting at the second int with a stride of 8 bytes selects 10, 11, 12, 13. The range from 1
  // up to 4 then gives 11, 12, 13.
  s.pointers[0] = ints.data() + 1;
  s.strides[0] = 8;
  int32_t out[3];
  BrimUsdWriter_copy_array_range(s, 1, 4, out);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[2], 13);
}

}  // namespace
}  // namespace brim_usdw
