// Queries of an open stage: tokens, prims, paths, types, properties by
// bisection, attribute metadata and foreign references; out-of-range
// arguments get the neutral answers, and lookups add nothing to the tables.
#include <filesystem>

#include "usd/stage_api/stage_fixture.h"

namespace brim {
namespace {

// One layer is written and opened afresh for each fixture test, and the queries are asked about
// it; the last test opens a test asset instead. Texts become token ids and paths become prim
// indices, which many later queries take, with 0, -1 or null for nothing found. The expected
// numbers rest on the layer's shape: five meshes, two Xforms, a prim with fifteen properties and
// one with two. Adding, removing or moving a prim or property here can therefore change counts,
// order and the kind of search under test.
constexpr const char* kQueryLayer = R"(#usda 1.0
def Xform "World"
{
    def Mesh "Abcd"
    {
    }
    def Mesh "m2"
    {
    }
    def Xform "group"
    {
        def Mesh "m3"
        {
        }
        def Mesh "m4"
        {
        }
    }
    def Mesh "m5"
    {
    }
    def Scope "Props"
    {
        float a = 1
        float b = 2
        float c = 3
        float d = 4
        float e = 5
        float f = 6
        float g = 7
        float h = 8
        float i = 9
        float j = 10
        float k = 11
        float2[] primvars:st = [(0, 0)] (
            interpolation = "faceVarying"
            elementSize = 2
        )
        int[] primvars:st:indices = [0]
        color3f inputs:color = (1, 0, 0) (
            colorSpace = "lin_rec709"
        )
        float t.timeSamples = {
            1: 10,
            3: 30,
        }
    }
    def Scope "Few"
    {
        float x = 1
        rel y = </World>
    }
}
)";

// The order of the members matters: folder is initialised first because the initialiser of s
// writes the layer into it.
struct QueryStage : ::testing::Test {
  StageFolder folder{"queries"};
  OpenStage s{folder.put("queries.usda", kQueryLayer)};
};

TEST_F(QueryStage, TokensOfZeroAndPastTheTable) {
  ASSERT_EQ(s.result, 1);
  EXPECT_STREQ(BrimUsdStage_token_text(s.stage, 0), "");
  // Ids run from 0, so the count itself is the first id past the table and count - 1 the last
  // valid one.
  const uint32_t count = BrimUsdTokens_count(&s.stage->tables->tokens);
  EXPECT_STREQ(BrimUsdStage_token_text(s.stage, count), "");
  EXPECT_STREQ(BrimUsdStage_token_text(s.stage, 0xFFFFFFFFu), "");
  EXPECT_STREQ(BrimUsdStage_token_text(s.stage, count - 1), BrimUsdTokens_text(&s.stage->tables->tokens, count - 1, nullptr));
  EXPECT_EQ(BrimUsdStage_find_token(s.stage, ""), 0u);
  EXPECT_EQ(BrimUsdStage_find_token(s.stage, nullptr), 0u);
  // This name is pinned to a fixed id, so moving it in the table breaks the test.
  EXPECT_EQ(BrimUsdStage_find_token(s.stage, "xformOpOrder"), 33u);
  EXPECT_EQ(s.text(BrimUsdStage_find_token(s.stage, "group")), "group");
}

TEST_F(QueryStage, PrimPathTruncatesAndReportsTheFullLength) {
  ASSERT_EQ(s.result, 1);
  const int32_t p = s.prim("/World/Abcd");
  // Index 0 is the pseudo-root and -1 means not found, so a real prim is above 0.
  ASSERT_GT(p, 0);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // Room for five bytes holds four characters and the terminator, "/Wor". The return value is the
  // length of the full path "/World/Abcd" without a terminator, 6 + 5 = 11, and the byte after the
  // given room stays untouched.
  EXPECT_EQ(BrimUsdStage_prim_path(s.stage, p, buffer, 5), 11u);
  EXPECT_STREQ(buffer, "/Wor");
  EXPECT_EQ(buffer[5], '#');
  std::memset(buffer, '#', sizeof buffer);
  // With no room nothing is written, not even a terminator. That is why a null buffer works for
  // asking the length first.
  EXPECT_EQ(BrimUsdStage_prim_path(s.stage, p, buffer, 0), 11u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(BrimUsdStage_prim_path(s.stage, p, nullptr, 0), 11u);
  // An invalid prim returns 0 but still writes an empty string when there is room.
  EXPECT_EQ(BrimUsdStage_prim_path(s.stage, -1, buffer, 8), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(BrimUsdStage_prim_path(s.stage, int32_t(s.stage->prims.size()), buffer, 8), 0u);
  EXPECT_EQ(s.path_of(0), "/");
}

TEST_F(QueryStage, PrimsOfTypeCountsPastTheCapacity) {
  ASSERT_EQ(s.result, 1);
  // The filler value shows which slots were written.
  int32_t out[3] = {-7, -7, -7};
  // Two slots are filled in stage order and the return value is the full count, so a caller can
  // tell that the list was cut short.
  EXPECT_EQ(BrimUsdStage_prims_of_type(s.stage, s.token("Mesh"), out, 2), 5u);
  EXPECT_EQ(s.path_of(out[0]), "/World/Abcd");
  EXPECT_EQ(s.path_of(out[1]), "/World/m2");
  EXPECT_EQ(out[2], -7);
  // Without an output array the capacity is ignored and the prims are only counted.
  EXPECT_EQ(BrimUsdStage_prims_of_type(s.stage, s.token("Mesh"), nullptr, 99), 5u);
  EXPECT_EQ(BrimUsdStage_prims_of_type(s.stage, s.token("Xform"), out, 3), 2u);
  EXPECT_EQ(s.path_of(out[1]), "/World/group");
}

TEST_F(QueryStage, PrimAccessorsAndNeutralAnswers) {
  ASSERT_EQ(s.result, 1);
  const int32_t group = s.prim("/World/group");
  const int32_t world = s.prim("/World");
  ASSERT_GT(group, 0);
  BrimUsdPrimInfo info;
  ASSERT_EQ(BrimUsdStage_prim_info(s.stage, group, &info), 1);
  EXPECT_EQ(s.text(info.name), "group");
  EXPECT_EQ(s.text(info.type_name), "Xform");
  EXPECT_EQ(info.parent, world);
  EXPECT_EQ(info.child_count, 2u);
  // The subtree counts the prim itself: group, m3 and m4. Depth starts at 0 for the pseudo-root,
  // so World is 1 and group is 2.
  EXPECT_EQ(info.subtree_size, 3u);
  EXPECT_EQ(info.depth, 2u);
  EXPECT_EQ(s.path_of(info.first_child), "/World/group/m3");
  // The next sibling lies behind the prim's whole subtree, so m3 and m4 are passed over.
  EXPECT_EQ(s.path_of(info.next_sibling), "/World/m5");
  EXPECT_EQ(info.prototype, -1);
  EXPECT_EQ(BrimUsdStage_prim_parent(s.stage, group), world);
  EXPECT_EQ(BrimUsdStage_prim_parent(s.stage, 0), -1);
  EXPECT_EQ(s.text(BrimUsdStage_prim_name(s.stage, group)), "group");
  EXPECT_EQ(s.text(BrimUsdStage_prim_type(s.stage, group)), "Xform");
  EXPECT_NE(BrimUsdStage_prim_flags(s.stage, group) & kBrimUsdPrimDefined, 0u);
  // Negative indices and the first one past the end are tried.
  for (int32_t bad : {-1, -100, int32_t(s.stage->prims.size())}) {
    SCOPED_TRACE(bad);
    BrimUsdPrimInfo untouched;
    // The pattern must survive, which shows that a failed call leaves the record as it was. The
    // attribute query tested further down clears its record instead.
    std::memset(&untouched, 0x5a, sizeof untouched);
    EXPECT_EQ(BrimUsdStage_prim_info(s.stage, bad, &untouched), 0);
    EXPECT_EQ(untouched.name, 0x5a5a5a5au);
    EXPECT_EQ(BrimUsdStage_prim_name(s.stage, bad), 0u);
    EXPECT_EQ(BrimUsdStage_prim_type(s.stage, bad), 0u);
    EXPECT_EQ(BrimUsdStage_prim_flags(s.stage, bad), 0u);
    EXPECT_EQ(BrimUsdStage_prim_parent(s.stage, bad), -1);
    EXPECT_EQ(BrimUsdStage_property_count(s.stage, bad), 0u);
    EXPECT_EQ(BrimUsdStage_property_name(s.stage, bad, 0), 0u);
    EXPECT_EQ(BrimUsdStage_lookup_property(s.stage, bad, s.token("a")), nullptr);
  }
  EXPECT_EQ(BrimUsdStage_find_prim(s.stage, nullptr), -1);
  EXPECT_EQ(BrimUsdStage_find_prim(s.stage, "/World/none"), -1);
  EXPECT_EQ(BrimUsdStage_find_prim(s.stage, "/World/Props.a"), -1);  // a property path is no prim
  EXPECT_EQ(BrimUsdStage_find_prim(s.stage, "/"), 0);
  EXPECT_EQ(BrimUsdStage_prototype_prim(s.stage, 0), -1);
  EXPECT_EQ(BrimUsdStage_foreign_reference_count(s.stage), 0u);
  BrimUsdForeignRefInfo f;
  EXPECT_EQ(BrimUsdStage_foreign_reference(s.stage, 0, &f), 0);
}

// Thirteen and more properties are found by bisection over their texts:
// every one by its own token, none by a token the prim lacks.
TEST_F(QueryStage, BisectionFindsNamesThatDifferByANamespaceSuffix) {
  ASSERT_EQ(s.result, 1);
  const int32_t props = s.prim("/World/Props");
  const uint32_t n = BrimUsdStage_property_count(s.stage, props);
  // The layer authors fifteen properties here, enough for the bisection. With twelve or fewer this
  // test would no longer exercise it.
  ASSERT_GT(n, 12u);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t name = BrimUsdStage_property_name(s.stage, props, k);
    const BrimUsdProperty* p = BrimUsdStage_lookup_property(s.stage, props, name);
    ASSERT_NE(p, nullptr) << s.text(name);
    EXPECT_EQ(p->name, name);
  }
  // One name is the beginning of the other. A comparison that stopped at the shorter length could
  // not tell them apart.
  const BrimUsdProperty* st = BrimUsdStage_lookup_property(s.stage, props, s.token("primvars:st"));
  const BrimUsdProperty* idx = BrimUsdStage_lookup_property(s.stage, props, s.token("primvars:st:indices"));
  ASSERT_NE(st, nullptr);
  ASSERT_NE(idx, nullptr);
  EXPECT_NE(st, idx);
  // The token exists, since the prim Few authors it, so the miss comes from the property search
  // and not from an unknown text.
  EXPECT_EQ(BrimUsdStage_lookup_property(s.stage, props, s.token("x")), nullptr);  // on another prim
  EXPECT_EQ(BrimUsdStage_lookup_property(s.stage, props, s.token("World")), nullptr);
  EXPECT_EQ(BrimUsdStage_lookup_property(s.stage, props, 0), nullptr);
  // The index n is one past the last property.
  EXPECT_EQ(BrimUsdStage_property_name(s.stage, props, n), 0u);
  // The short list is searched by token.
  const int32_t few = s.prim("/World/Few");
  EXPECT_NE(BrimUsdStage_lookup_property(s.stage, few, s.token("y")), nullptr);
  EXPECT_EQ(BrimUsdStage_lookup_property(s.stage, few, s.token("a")), nullptr);
}

TEST_F(QueryStage, LookupByTextFindsWhatTheTokenFinds) {
  ASSERT_EQ(s.result, 1);
  for (const char* path : {"/World/Props", "/World/Few"}) {
    const int32_t prim = s.prim(path);
    const uint32_t n = BrimUsdStage_property_count(s.stage, prim);
    for (uint32_t k = 0; k < n; ++k) {
      const std::string name = s.text(BrimUsdStage_property_name(s.stage, prim, k));
      // The pointers are compared, so both ways must reach the same property record and not merely
      // one with an equal name.
      EXPECT_EQ(BrimUsdStage_lookup_property_text(s.stage, prim, name.data(), uint32_t(name.size())),
                BrimUsdStage_lookup_property(s.stage, prim, s.token(name.c_str())))
          << name;
      // Near misses on both sides of each name. For "primvars:st" the longer form is a real
      // property and must be found, while for "a" the shorter form is empty and finds nothing.
      const std::string longer = name + ":indices", shorter = name.substr(0, name.size() - 1);
      for (const std::string& other : {longer, shorter}) {
        const uint32_t token = s.token(other.c_str());
        // A text missing from the token table gives token 0, and the lookup by text must then
        // return null.
        EXPECT_EQ(BrimUsdStage_lookup_property_text(s.stage, prim, other.data(), uint32_t(other.size())),
                  token ? BrimUsdStage_lookup_property(s.stage, prim, token) : nullptr)
            << other;
      }
    }
  }
  EXPECT_EQ(BrimUsdStage_lookup_property_text(s.stage, s.prim("/World/Props"), "", 0), nullptr);
  EXPECT_EQ(BrimUsdStage_lookup_property_text(s.stage, -1, "x", 1), nullptr);
  EXPECT_EQ(BrimUsdStage_lookup_property_text(nullptr, 0, "x", 1), nullptr);
}

TEST_F(QueryStage, AttributeInfoReadsTheStrongestMetadata) {
  ASSERT_EQ(s.result, 1);
  const int32_t props = s.prim("/World/Props");
  BrimUsdAttributeInfo a;
  ASSERT_EQ(BrimUsdStage_attribute_info(s.stage, props, s.token("primvars:st"), &a), 1);
  // The type name keeps its brackets, while the value type names the element alone and is_array
  // carries the rest.
  EXPECT_EQ(s.text(a.type_name), "float2[]");
  EXPECT_EQ(a.value_type, uint32_t(kBrimUsdTypeVec2f));
  EXPECT_EQ(a.is_array, 1u);
  EXPECT_NE(a.flags & kBrimUsdPropAttribute, 0u);
  EXPECT_EQ(s.text(a.interpolation), "faceVarying");
  EXPECT_EQ(a.element_size, 2u);
  EXPECT_EQ(a.time_sample_count, 0u);
  EXPECT_EQ(a.color_space, 0u);
  ASSERT_EQ(BrimUsdStage_attribute_info(s.stage, props, s.token("inputs:color"), &a), 1);
  EXPECT_EQ(a.is_array, 0u);
  EXPECT_EQ(s.text(a.color_space), "lin_rec709");
  EXPECT_EQ(a.interpolation, 0u);
  // The element size is 1 when nothing is authored, whereas texts that are not authored have id 0.
  EXPECT_EQ(a.element_size, 1u);
  ASSERT_EQ(BrimUsdStage_attribute_info(s.stage, props, s.token("t"), &a), 1);
  EXPECT_EQ(a.time_sample_count, 2u);
  // Filled with a pattern so that the zeros below show the clearing. After a failure the element
  // size is 0 and not the usual 1.
  std::memset(&a, 0x5a, sizeof a);
  EXPECT_EQ(BrimUsdStage_attribute_info(s.stage, props, s.token("x"), &a), 0);
  EXPECT_EQ(a.name, 0u);  // cleared
  EXPECT_EQ(a.element_size, 0u);
}

TEST_F(QueryStage, LookupsInternNothing) {
  ASSERT_EQ(s.result, 1);
  // Both table sizes are taken before the lookups and compared at the end, so any text or path
  // added on the way would show.
  const uint32_t tokens = BrimUsdTokens_count(&s.stage->tables->tokens);
  const uint32_t paths = BrimUsdPaths_count(&s.stage->tables->paths);
  EXPECT_EQ(BrimUsdStage_find_token(s.stage, "never_seen_name"), 0u);
  EXPECT_EQ(BrimUsdStage_find_prim(s.stage, "/World/never_seen/deeper"), -1);
  EXPECT_EQ(BrimUsdStage_find_prim(s.stage, "/World/group/m3/none"), -1);
  BrimUsdPrimvar pv;
  EXPECT_EQ(BrimUsdStage_read_primvar(s.stage, s.prim("/World/Props"), s.token("a"), 0, 0, &pv), 1);  // "a:indices" looked up only
  double m[16];
  EXPECT_EQ(BrimUsdStage_eval_xform_op(s.stage, s.prim("/World"), "xformOp:translate:never", 0, 0, m), 0);
  // World authors no transform ops, so there is no local transform to report.
  int reset = 0;
  EXPECT_EQ(BrimUsdStage_local_transform(s.stage, s.prim("/World"), 0, 0, m, &reset), 0);
  EXPECT_EQ(BrimUsdTokens_count(&s.stage->tables->tokens), tokens);
  EXPECT_EQ(BrimUsdPaths_count(&s.stage->tables->paths), paths);
}

TEST(UsdStageQueries, RookReferencesItsMaterialXDocument) {
  const std::string path = stage_testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data";
  OpenStage s(path);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  // The reference to the MaterialX document is listed separately, with the prim that holds it.
  ASSERT_EQ(BrimUsdStage_foreign_reference_count(s.stage), 1u);
  BrimUsdForeignRefInfo f;
  ASSERT_EQ(BrimUsdStage_foreign_reference(s.stage, 0, &f), 1);
  EXPECT_EQ(s.path_of(f.prim), "/Rook/Materials");
  // The asset is the text as authored, while the resolved path is that file beside the layer, in
  // normalised form.
  EXPECT_STREQ(f.asset, "./Rook_mat.mtlx");
  EXPECT_EQ(std::string(f.resolved), BrimUsdPath_normalize(stage_testdata("full_assets/OpenChessSet/assets/Rook/Rook_mat.mtlx").c_str()));
  EXPECT_STREQ(f.target, "/MaterialX/Materials");
  EXPECT_EQ(f.is_payload, 0u);
  // Index 1 is past the single entry and gets 0.
  EXPECT_EQ(BrimUsdStage_foreign_reference(s.stage, 1, &f), 0);
}

}  // namespace
}  // namespace brim
