// Connections: the memo keyed by coordinate, the cycle and depth guard,
// and texture-coordinate inputs.
#include <gtest/gtest.h>

#include <string>

#include "materialx/translate/translate.h"
#include "translate/translate_test_util.h"

using namespace brim_mtlx;

using Fixture = brim_test::TranslateFixture;

// Every real translation of the "mystery" node raises unsupported_count, so the counter shows
// whether a request was translated or answered from the memo.
TEST(MtlxTranslate, ConnectionsAreMemoisedPerCoordinate) {
  Fixture f;
  const int32_t n = f.Node("noise1", "mystery", "color3");
  const int32_t v = Mtlx_translate_connection(&f.ctx, n, "", f.ctx.uv);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, v), 3);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, v, 0.0f));
  EXPECT_EQ(f.o.unsupported_count, 1);
  EXPECT_EQ(Mtlx_translate_connection(&f.ctx, n, "", f.ctx.uv), v);
  EXPECT_EQ(f.o.unsupported_count, 1);  // the memo answered
  // Swapping u and v gives a new instruction index, so the same node and output are now asked for
  // at a different coordinate.
  const int32_t other_uv = ProgramBuilder_swizzle(&f.b, f.ctx.uv, "yx");
  Mtlx_translate_connection(&f.ctx, n, "", other_uv);
  EXPECT_EQ(f.o.unsupported_count, 2);  // translated again, one note
  ASSERT_EQ(f.o.notes.size(), 1u);
  EXPECT_EQ(f.o.notes[0], "unsupported pattern node 'mystery' (noise1) evaluates to its default");
  // Neither index names a node, since the graph holds just one here. Such a request yields -1, and
  // the count checked at the end stays at 2.
  EXPECT_EQ(Mtlx_translate_connection(&f.ctx, -1, "", f.ctx.uv), -1);
  EXPECT_EQ(Mtlx_translate_connection(&f.ctx, 99, "", f.ctx.uv), -1);
  // A surfaceshader node has no pattern value, so it also yields -1 without being counted as
  // unsupported.
  const int32_t shader = f.Node("sh", "standard_surface", "surfaceshader");
  EXPECT_EQ(Mtlx_translate_connection(&f.ctx, shader, "", f.ctx.uv), -1);
  EXPECT_EQ(f.o.unsupported_count, 2);
}

TEST(MtlxTranslate, CycleAndDepthGuard) {
  Fixture f;
  const int32_t a = f.Node("A", "mystery", "float");
  f.ctx.active_nodes.push_back(a);  // A is in translation
  const int32_t v = Mtlx_translate_connection(&f.ctx, a, "", f.ctx.uv);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, v, 0.0f));
  // The second cut request adds no second note, because equal texts are stored once.
  Mtlx_translate_connection(&f.ctx, a, "", f.ctx.uv);
  EXPECT_EQ(f.o.notes, (std::vector<std::string>{"cycle or excessive depth at node 'A'"}));
  EXPECT_EQ(f.o.unsupported_count, 0);
  EXPECT_TRUE(f.ctx.node_memo.empty());  // nothing stored for a cut request
  // 400 in progress admit one more; 401 do not.
  Fixture g;
  const int32_t b = g.Node("B", "mystery", "float");
  // The filler ids start at 1000 and never equal b, so the number in progress is what trips the
  // guard, not a cycle.
  for (int32_t k = 0; k < 400; ++k) g.ctx.active_nodes.push_back(1000 + k);
  Mtlx_translate_connection(&g.ctx, b, "", g.ctx.uv);
  EXPECT_EQ(g.o.unsupported_count, 1);
  g.ctx.active_nodes.push_back(2000);
  // Another output name keeps this from being a repeat of the request above, which the memo could
  // answer.
  Mtlx_translate_connection(&g.ctx, b, "out2", g.ctx.uv);
  EXPECT_EQ(g.o.unsupported_count, 1);
  EXPECT_EQ(g.o.notes.back(), "cycle or excessive depth at node 'B'");
}

TEST(MtlxTranslate, TexcoordInputs) {
  Fixture f;
  // Three channels upstream against a two-channel request: the result has to be cut down to (x,
  // y).
  const int32_t up = f.Node("up", "mystery", "vector3");
  brim::MtlxMaterialNode n;
  n.inputs.push_back({"texcoord", "vector2", "", up, "", "", ""});
  // The fourth field is the index of the connected node, and -1 marks a plain literal.
  n.inputs.push_back({"lit", "vector2", "0.25, 0.5", -1, "", "", ""});
  n.inputs.push_back({"empty", "vector2", "", -1, "", "", ""});
  const int32_t t = Mtlx_texcoord_input(&f.ctx, n, "texcoord", f.ctx.uv);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, t), 2);
  const int32_t lit = Mtlx_texcoord_input(&f.ctx, n, "lit", f.ctx.uv);
  EXPECT_EQ(f.b.instrs[lit].params[1], 0.5f);
  // Without a usable value the incoming coordinate comes back as the same index, so no instruction
  // is added.
  EXPECT_EQ(Mtlx_texcoord_input(&f.ctx, n, "empty", f.ctx.uv), f.ctx.uv);
  EXPECT_EQ(Mtlx_texcoord_input(&f.ctx, n, "absent", f.ctx.uv), f.ctx.uv);
}
