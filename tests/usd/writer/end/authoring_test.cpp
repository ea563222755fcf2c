// The add and set operations: what they keep, the names they give and the
// descriptors they refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "end_fixture.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {
namespace {

// Calls the writer's add and set functions and then looks straight into its records; no test ends
// a write. Each test builds its own Writer. A prim handle is an index into prims, where 0 is the
// root, and a mesh prim's payload is in turn an index into meshes, while material handles start at
// 1 so that 0 can mean none. Refusals are checked by the return value, mostly with the error text
// or the record counts as well, to show that nothing was half added. ReadView flattens a component
// view into x, y, z order, so differently stored points can be compared as plain lists.
std::vector<float> ReadView(const ComponentView& v) {
  std::vector<float> out;
  for (uint64_t i = 0; i < v.count; ++i)
    for (int c = 0; c < v.components; ++c) {
      float f;
      // The view's strides are in bytes, hence the byte pointer, and memcpy reads the float
      // without asking for alignment.
      std::memcpy(&f, static_cast<const uint8_t*>(v.pointers[c]) + i * v.strides[c], 4);
      out.push_back(f);
    }
  return out;
}

// Owns one writer for the length of a test, and frees it even when an ASSERT returns early. No
// options means the writer's defaults.
struct Writer {
  BrimUsdWriter* w;
  explicit Writer(const BrimUsdWriterOptions* o = nullptr) : w(BrimUsdWriter_begin("/tmp/x.usda", o)) {}
  ~Writer() { BrimUsdWriter_free(w); }
};

TEST(UsdwAuthoring, MissingSoaComponentFailsAndAddsNothing) {
  Writer t;
  const float xs[3] = {0, 1, 2}, zs[3] = {0, 0, 0};
  const int32_t counts[1] = {3}, idx[3] = {0, 1, 2};
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  // Component 1 is left null while 0 and 2 are set and data stays null, so the message has to name
  // the index of the gap and not just report a bad array.
  d.points.components[0] = xs;
  d.points.components[2] = zs;
  d.points.count = 3;
  d.face_vertex_counts = counts;
  d.face_vertex_indices = idx;
  EXPECT_EQ(BrimUsdWriter_add_mesh(t.w, 0, "M", &d, nullptr), 0u);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter: missing SoA component 1");
  // One prim is the root alone: the points are checked before a prim or a mesh record is made, so
  // a refused call leaves nothing to undo.
  EXPECT_EQ(t.w->prims.size(), 1u);
  EXPECT_TRUE(t.w->meshes.empty());
  EXPECT_TRUE(t.w->prims[0].children.empty());
}

TEST(UsdwAuthoring, StridesAndComponentArraysGiveTheSamePoints) {
  const float packed[6] = {1, 2, 3, 4, 5, 6};
  // The 99s are padding. If the stride were ignored or misread, one of them would turn up in the
  // result.
  const float padded[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  const float xs[2] = {1, 4}, ys[2] = {2, 5}, zs[2] = {3, 6};
  const std::vector<float> want = {1, 2, 3, 4, 5, 6};
  struct Case {
    const float* data;
    // Counted in floats, not bytes: 3 is the packed layout of a point and 0 stands for the same
    // thing. A stride of 4 skips one float after each point.
    uint32_t stride;
  } cases[] = {{packed, 0}, {packed, 3}, {padded, 4}, {nullptr, 0}};
  for (uint32_t copy : {0u, 1u}) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.copy_inputs = copy;
    Writer t(&o);
    for (const Case& c : cases) {
      BrimUsdArraySource s{};
      s.data = c.data;
      s.stride = c.stride;
      // The component arrays are set in each case, but only the last one, with null data, has to
      // rely on them.
      s.components[0] = xs;
      s.components[1] = ys;
      s.components[2] = zs;
      s.count = 2;
      ComponentView v;
      ASSERT_TRUE(BrimUsdWriter_read_components(t.w, s, 3, &v));
      EXPECT_EQ(ReadView(v), want) << "stride " << c.stride << " copy " << copy;
      // A copy is private: it does not point into the caller's arrays.
      EXPECT_EQ(v.owner != nullptr, copy == 1u);
    }
  }
}

TEST(UsdwAuthoring, MeshDescriptorChecks) {
  Writer t;
  QuadData q;
  // The descriptor is built again before each case so that only one field is wrong at a time; an
  // earlier change would otherwise hide which check refused the mesh.
  BrimUsdMeshDesc d = QuadDesc(q);
  d.face_vertex_count_count = 0;  // counts are not checked here
  EXPECT_NE(BrimUsdWriter_add_mesh(t.w, 0, "A", &d, nullptr), 0u);
  d = QuadDesc(q);
  d.face_vertex_indices = nullptr;
  EXPECT_EQ(BrimUsdWriter_add_mesh(t.w, 0, "B", &d, nullptr), 0u);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_add_mesh: mesh needs points, face counts and indices");
  d = QuadDesc(q);
  d.points.count = 0;
  EXPECT_EQ(BrimUsdWriter_add_mesh(t.w, 0, "C", &d, nullptr), 0u);
  // Only mesh A was kept; the refused B and C left no record.
  EXPECT_EQ(t.w->meshes.size(), 1u);
}

TEST(UsdwAuthoring, UvSetNames) {
  const float uv[4] = {0, 0, 1, 1};
  // An unnamed set is called after the option, or "st" by default, and from the second position on
  // its index is added. The index is that of the descriptor: in the third case the empty first set
  // is dropped, yet the others are still st1 and st2. An empty name counts as none, and given
  // names are turned into identifiers, "1st" becoming "_1st" and "a b" becoming "a_b".
  struct Case {
    const char* option;
    std::vector<std::pair<const char*, uint64_t>> sets;  // name, value count
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, {{nullptr, 2}, {nullptr, 2}}, {"st", "st1"}},
      {"uv map", {{nullptr, 2}, {nullptr, 2}}, {"uv_map", "uv_map1"}},
      {nullptr, {{nullptr, 0}, {nullptr, 2}, {nullptr, 2}}, {"st1", "st2"}},
      {nullptr, {{"1st", 2}, {"", 2}}, {"_1st", "st1"}},
      {nullptr, {{"a b", 2}}, {"a_b"}},
  };
  for (const Case& c : cases) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.uv_set_name = c.option;
    Writer t(&o);
    QuadData q;
    BrimUsdMeshDesc d = QuadDesc(q);
    std::vector<BrimUsdPrimvarDesc> sets(c.sets.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      sets[i] = BrimUsdPrimvarDesc{};
      sets[i].name = c.sets[i].first;
      // All sets share one array. Only the value count decides whether a set is kept.
      sets[i].values.data = uv;
      sets[i].values.count = c.sets[i].second;
    }
    d.uv_sets = sets.data();
    d.uv_set_count = static_cast<uint32_t>(sets.size());
    ASSERT_NE(BrimUsdWriter_add_mesh(t.w, 0, "M", &d, nullptr), 0u);
    std::vector<std::string> names;
    for (const PrimvarRecord& r : t.w->meshes[0]->uv_sets) names.push_back(r.name);
    EXPECT_EQ(names, c.names) << (c.option ? c.option : "(preset)");
  }
}

TEST(UsdwAuthoring, MaterialHandlesBeyondTheCountBecomeNone) {
  Writer t;
  BrimUsdMaterialDesc md;
  BrimUsdWriter_material_desc_init(&md);
  ASSERT_EQ(BrimUsdWriter_add_material(t.w, &md), 1u);
  ASSERT_EQ(BrimUsdWriter_add_material(t.w, &md), 2u);
  QuadData q;
  const int32_t f0[1] = {0};
  // Name, face list, face count, material. With two materials added, handle 3 is one past the end,
  // 2 is the last valid one and 0 is none.
  const BrimUsdSubsetDesc subsets[3] = {{"wood", f0, 1, 3}, {"wood", f0, 1, 2}, {nullptr, f0, 1, 0}};
  // The same two handles are tried on the mesh itself. An unknown material does not refuse the
  // mesh, it only leaves it without one.
  for (uint32_t material : {2u, 3u}) {
    BrimUsdMeshDesc d = QuadDesc(q);
    d.material = material;
    d.subsets = subsets;
    d.subset_count = 3;
    const uint32_t h = BrimUsdWriter_add_mesh(t.w, 0, "M", &d, nullptr);
    ASSERT_NE(h, 0u);
    // The prim's payload is the index of its mesh record, which differs from the handle because
    // the root and other prims take up handles too.
    const BrimUsdWriterMeshRecord& m = *t.w->meshes[static_cast<size_t>(t.w->prims[h].payload)];
    EXPECT_EQ(m.material, material == 2 ? 2u : 0u);
    ASSERT_EQ(m.subsets.size(), 3u);
    // Subset names are sanitised, not made unique here.
    EXPECT_EQ(m.subsets[0].name, "wood");
    EXPECT_EQ(m.subsets[1].name, "wood");
    // A null subset name falls back to "subset".
    EXPECT_EQ(m.subsets[2].name, "subset");
    EXPECT_EQ(m.subsets[0].material, 0u);
    EXPECT_EQ(m.subsets[1].material, 2u);
  }
}

TEST(UsdwAuthoring, CurvesChecksAndWidths) {
  Writer t;
  const float pts[6] = {0, 0, 0, 1, 1, 1};
  const int32_t counts[1] = {2};
  const float widths[2] = {0.5f, 0.25f};
  BrimUsdCurvesDesc d;
  BrimUsdWriter_curves_desc_init(&d);
  d.points.data = pts;
  d.points.count = 2;
  d.vertex_counts = counts;
  d.vertex_count_count = 0;
  EXPECT_EQ(BrimUsdWriter_add_curves(t.w, 0, "C", &d, nullptr), 0u);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_add_curves: curves need points and vertex counts");
  // The marker proves that the next call writes the message afresh. The descriptor still has no
  // vertex counts, and the call has to be refused without touching the null writer.
  BrimUsdWriter_set_error("x");
  EXPECT_EQ(BrimUsdWriter_add_curves(nullptr, 0, "C", &d, nullptr), 0u);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_add_curves: curves need points and vertex counts");
  d.vertex_count_count = 1;
  d.widths = widths;
  // A widths pointer with a count of 0 means no widths and is not an error.
  d.width_count = 0;
  ASSERT_NE(BrimUsdWriter_add_curves(t.w, 0, "C", &d, nullptr), 0u);
  EXPECT_TRUE(t.w->curves[0]->widths.empty());
  d.width_count = 2;
  ASSERT_NE(BrimUsdWriter_add_curves(t.w, 0, "C", &d, nullptr), 0u);
  EXPECT_EQ(t.w->curves[1]->widths, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_NE(t.w->curves[1]->widths.data(), widths);  // always a copy
  // The second accepted curves get the suffix _1 and not _2, so the refused calls before them used
  // up no name.
  EXPECT_EQ(t.w->prims.back().name, "C_1");
}

TEST(UsdwAuthoring, InstancesNeedPrototypesAndPrototypeNamesAreTheirOwn) {
  Writer t;
  QuadData q;
  BrimUsdMeshDesc d = QuadDesc(q);
  const uint32_t mesh = BrimUsdWriter_add_mesh(t.w, 0, "Chair", &d, nullptr);
  ASSERT_NE(mesh, 0u);
  // A valid handle of the wrong kind and, below, a handle that was never given out are refused
  // with the same message.
  EXPECT_EQ(BrimUsdWriter_add_instance(t.w, 0, "I", mesh, nullptr), 0u);
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()),
            "BrimUsdWriter_add_instance: " + std::to_string(mesh) + " is not a prototype");
  EXPECT_EQ(BrimUsdWriter_add_instance(t.w, 0, "I", 99, nullptr), 0u);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_add_instance: 99 is not a prototype");
  const uint32_t a = BrimUsdWriter_add_prototype(t.w, "Chair");
  // Prototype names are made unique only among prototypes: the mesh already called Chair does not
  // count, but the second prototype becomes Chair_1.
  const uint32_t b = BrimUsdWriter_add_prototype(t.w, "Chair");
  const uint32_t c = BrimUsdWriter_add_prototype(t.w, nullptr);
  EXPECT_EQ(t.w->prims[a].name, "Chair");
  EXPECT_EQ(t.w->prims[b].name, "Chair_1");
  EXPECT_EQ(t.w->prims[c].name, "Proto");
  EXPECT_EQ(t.w->prototypes, (std::vector<uint32_t>{a, b, c}));
  // Prototypes are outside the tree.
  EXPECT_EQ(t.w->prims[0].children, (std::vector<uint32_t>{mesh}));
  const uint32_t i = BrimUsdWriter_add_instance(t.w, 0, nullptr, b, nullptr);
  ASSERT_NE(i, 0u);
  // The instance refers to its prototype by handle, so equal requested names cannot lead it to the
  // wrong one.
  EXPECT_EQ(t.w->prims[i].prototype, b);
  EXPECT_EQ(t.w->prims[i].name, "Instance");
  // A prototype's own Materials scope name is reserved among its children.
  EXPECT_EQ(t.w->prims[BrimUsdWriter_add_prim(t.w, a, "Materials", "Scope", nullptr)].name, "Materials_1");
}

TEST(UsdwAuthoring, MaterialNamesAndParameterBlocks) {
  Writer t;
  BrimUsdMaterialDesc md;
  BrimUsdWriter_material_desc_init(&md);
  EXPECT_FLOAT_EQ(md.roughness, 0.5f);
  EXPECT_FLOAT_EQ(md.alpha_cutoff, -1.0f);
  EXPECT_EQ(md.metallic_channel, -1);
  BrimUsdMaterialParams block{};
  block.slots[1].texture = "wood.png";
  // The mask decides whether the block exists at all, so the texture already put in slot 1 is
  // ignored here.
  md.params = &block;  // set mask 0: no block
  md.name = "Wood";
  char texture[] = "base.png";
  md.base_color_texture = texture;
  EXPECT_EQ(BrimUsdWriter_add_material(t.w, &md), 1u);
  // The second material is therefore added with "Xase.png", while the first one must still say
  // "base.png".
  texture[0] = 'X';  // the writer keeps its own copy
  // Bit 1 stands for slot 1, the one that holds wood.png.
  block.set_mask = 2;
  EXPECT_EQ(BrimUsdWriter_add_material(t.w, &md), 2u);
  md.name = nullptr;
  EXPECT_EQ(BrimUsdWriter_add_material(t.w, &md), 3u);
  // The first material has handle 1 but index 0 in the vector: handles are one higher than
  // indices.
  EXPECT_EQ(t.w->materials[0]->name, "Wood");
  EXPECT_EQ(t.w->materials[1]->name, "Wood_1");
  EXPECT_EQ(t.w->materials[2]->name, "Material");
  EXPECT_EQ(t.w->materials[0]->has_params, 0);
  EXPECT_EQ(t.w->materials[0]->textures[0], "base.png");
  EXPECT_EQ(t.w->materials[1]->has_params, 1);
  EXPECT_EQ(t.w->materials[1]->param_textures[1], "wood.png");
  // The text was moved into param_textures and the pointer in the stored block cleared, so the
  // record does not keep pointing into the caller's memory.
  EXPECT_EQ(t.w->materials[1]->params.slots[1].texture, nullptr);
}

TEST(UsdwAuthoring, LightsTakeVisibilityAndCurvesTakeNoChildren) {
  Writer t;
  BrimUsdLightDesc ld;
  BrimUsdWriter_light_desc_init(&ld);
  EXPECT_FLOAT_EQ(ld.angle, 0.53f);
  EXPECT_EQ(ld.visible, 1u);
  ld.visible = 0;
  const uint32_t light = BrimUsdWriter_add_light(t.w, 0, nullptr, &ld, nullptr);
  ASSERT_NE(light, 0u);
  // Visibility is kept on the prim and not on the light record.
  EXPECT_EQ(t.w->prims[light].visible, 0);
  EXPECT_EQ(t.w->prims[light].name, "Light");
  const float pts[6] = {0, 0, 0, 1, 1, 1};
  const int32_t counts[1] = {2};
  BrimUsdCurvesDesc cd;
  BrimUsdWriter_curves_desc_init(&cd);
  cd.points.data = pts;
  cd.points.count = 2;
  cd.vertex_counts = counts;
  cd.vertex_count_count = 1;
  const uint32_t curves = BrimUsdWriter_add_curves(t.w, 0, nullptr, &cd, nullptr);
  ASSERT_NE(curves, 0u);
  // The handle is a real prim, but curves cannot be parents, so it is refused like an unknown one
  // and no light record is made.
  EXPECT_EQ(BrimUsdWriter_add_light(t.w, curves, "L", &ld, nullptr), 0u);
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()),
            "BrimUsdWriter: invalid parent handle " + std::to_string(curves));
  EXPECT_EQ(t.w->lights.size(), 1u);
}

// Everything not passed in starts at zero: not uniform and no interpolation. The data is only
// pointed to and has to live until the set call returns.
BrimUsdAttributeDesc Attr(const char* name, uint32_t type, const void* data, uint64_t count) {
  BrimUsdAttributeDesc a{};
  a.name = name;
  a.value_type = type;
  a.data = data;
  a.count = count;
  return a;
}

TEST(UsdwAuthoring, AttributeValueTypesAndRefusals) {
  Writer t;
  const uint32_t p = BrimUsdWriter_add_prim(t.w, 0, "Skel", "SkelRoot", nullptr);
  const float f[3] = {1, 2, 3};
  const int32_t ints[2] = {7, 8};
  // 0 and 10 lie just outside the type numbers used below, 1 to 9. The call fails, yet the name is
  // still declared on the prim.
  for (uint32_t bad : {0u, 10u}) {
    BrimUsdAttributeDesc a = Attr(bad ? "ten" : "zero", bad, f, 1);
    EXPECT_EQ(BrimUsdWriter_set_attribute(t.w, p, &a), 0) << bad;
  }
  ASSERT_EQ(t.w->prims[p].attributes.size(), 2u);
  EXPECT_EQ(t.w->prims[p].attributes[0]->has_default, 0);  // declared without a value
  BrimUsdAttributeDesc a = Attr("x", 2, nullptr, 1);
  EXPECT_EQ(BrimUsdWriter_set_attribute(t.w, p, &a), 0);  // null data with a count
  // For type 8, null data is refused even with a count of 0.
  a = Attr("m", 8, nullptr, 0);
  EXPECT_EQ(BrimUsdWriter_set_attribute(t.w, p, &a), 0);
  a = Attr("joints", 1, ints, 2);
  a.uniform = 1;
  a.interpolation = "vertex";
  ASSERT_EQ(BrimUsdWriter_set_attribute(t.w, p, &a), 1);
  // Another type later: refused, the first value and its type stay.
  const BrimUsdAttributeDesc other = Attr("joints", 3, f, 1);
  EXPECT_EQ(BrimUsdWriter_set_attribute(t.w, p, &other), 0);
  // The type is fixed by the first successful set, and samples are held to it in the same way as
  // defaults.
  EXPECT_EQ(BrimUsdWriter_set_attribute_sample(t.w, p, &other, 1.0), 0);
  BrimUsdWriterAttribute* j = BrimUsdWriter_find_attribute(&t.w->prims[p], "joints");
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->value_type, 1u);
  EXPECT_EQ(j->has_default, 1);
  EXPECT_EQ(j->default_value.ints, (std::vector<int32_t>{7, 8}));
  EXPECT_TRUE(j->samples.empty());
  EXPECT_STREQ(j->interpolation, "vertex");
  // The same type with new metadata changes only the value.
  BrimUsdAttributeDesc again = Attr("joints", 1, ints + 1, 1);
  again.interpolation = "bogus";
  ASSERT_EQ(BrimUsdWriter_set_attribute(t.w, p, &again), 1);
  EXPECT_EQ(j->default_value.ints, (std::vector<int32_t>{8}));
  EXPECT_STREQ(j->interpolation, "vertex");
  EXPECT_EQ(j->uniform, 1);
  // A null token is stored as an empty string and keeps its place, so the later tokens do not move
  // up.
  const char* tokens[3] = {"a", nullptr, "c"};
  a = Attr("names", 9, tokens, 3);
  ASSERT_EQ(BrimUsdWriter_set_attribute(t.w, p, &a), 1);
  EXPECT_EQ(BrimUsdWriter_find_attribute(&t.w->prims[p], "names")->default_value.tokens,
            (std::vector<std::string>{"a", "", "c"}));
  // Samples are stored in call order, neither sorted nor merged by time, so 2, 1, 1 stay three
  // entries. Whoever reads them later cannot rely on rising times.
  for (double time : {2.0, 1.0, 1.0}) {
    const float v = static_cast<float>(time);
    a = Attr("w", 2, &v, 1);
    ASSERT_EQ(BrimUsdWriter_set_attribute_sample(t.w, p, &a, time), 1);
  }
  const BrimUsdWriterAttribute* w = BrimUsdWriter_find_attribute(&t.w->prims[p], "w");
  ASSERT_EQ(w->samples.size(), 3u);
  EXPECT_EQ(w->samples[0].time, 2.0);
  EXPECT_EQ(w->samples[1].time, 1.0);
  EXPECT_EQ(w->samples[2].time, 1.0);
  // Samples alone give an attribute no default value.
  EXPECT_EQ(w->has_default, 0);
  EXPECT_EQ(BrimUsdWriter_set_attribute(t.w, 99, &a), 0);
}

TEST(UsdwAuthoring, RelationshipsSchemasAndSamples) {
  Writer t;
  const uint32_t p = BrimUsdWriter_add_prim(t.w, 0, "P", "Xform", nullptr);
  // An empty relationship is allowed, so null targets are accepted with a count of 0 and refused
  // with 2.
  EXPECT_EQ(BrimUsdWriter_add_relationship(t.w, p, "r", nullptr, 0), 1);
  EXPECT_EQ(BrimUsdWriter_add_relationship(t.w, p, "r", nullptr, 2), 0);
  // 400 is no prim of this writer. Targets are stored unchecked, so code that uses them has to
  // cope with unknown handles.
  const uint32_t targets[2] = {p, 400};
  EXPECT_EQ(BrimUsdWriter_add_relationship(t.w, p, "s", targets, 2), 1);
  EXPECT_EQ(BrimUsdWriter_add_relationship(t.w, p, nullptr, targets, 2), 0);
  EXPECT_EQ(t.w->prims[p].relationships.size(), 2u);
  EXPECT_EQ(t.w->prims[p].relationships[1].targets, (std::vector<uint32_t>{p, 400}));
  EXPECT_EQ(BrimUsdWriter_add_api_schema(t.w, p, "SkelBindingAPI"), 1);
  // The repeated schema is kept as a second entry: the list below has two.
  EXPECT_EQ(BrimUsdWriter_add_api_schema(t.w, p, "SkelBindingAPI"), 1);
  // The root accepts schemas; p + 1, the first handle not given out, does not.
  EXPECT_EQ(BrimUsdWriter_add_api_schema(t.w, 0, "X"), 1);
  EXPECT_EQ(BrimUsdWriter_add_api_schema(t.w, p + 1, "X"), 0);
  EXPECT_EQ(t.w->prims[p].api_schemas.size(), 2u);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  EXPECT_EQ(BrimUsdWriter_add_xform_sample(t.w, p, 3.0, m), 1);
  EXPECT_EQ(BrimUsdWriter_add_xform_sample(t.w, p, 3.0, nullptr), 0);
  // The null matrix was refused before a sample was added, so only the first call counts.
  EXPECT_EQ(t.w->prims[p].transform_samples.size(), 1u);
  // A null writer is ignored without a crash. The arguments are the rate, the start and the end.
  BrimUsdWriter_set_time_range(nullptr, 1, 2, 3);
  BrimUsdWriter_set_time_range(t.w, 60, 0, 120);
  EXPECT_EQ(t.w->time_codes_per_second, 60.0);
  EXPECT_EQ(t.w->end_time_code, 120.0);
}

}  // namespace
}  // namespace brim_usdw
