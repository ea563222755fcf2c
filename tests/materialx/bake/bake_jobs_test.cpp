// Bake images and channel jobs from slots decided over hand-built values.
#include <gtest/gtest.h>

#include <memory>

#include "materialx/bake/bake_context.h"

namespace brim_mtlx {
namespace {

// Puts hand-built values into the output slots of a bake context and checks which images and
// channel jobs the planner makes of them. The constructor initialises the context and emits one
// texture coordinate that the varying test values derive from. A test sets its slots first and
// then calls Plan once, because jobs are assigned from the decisions made about the slots. Two
// further tests call the image registry and the affine UV check directly, without planning.
struct JobsFixture {
  std::unique_ptr<MtlxBakeContext> ctx = std::make_unique<MtlxBakeContext>();
  brim::MtlxMaterial material;
  int32_t uv = -1;
  JobsFixture() {
    brim::MtlxBakeOptions o;
    brim::Mtlx_bake_options_init(&o);
    MtlxBakeContext_init(ctx.get(), &material, o);
    ProgramInstr in;
    in.op = OP_TEXCOORD;
    in.channels = 2;
    uv = ProgramBuilder_emit(&ctx->builder, in);
    ctx->tiles = {0};
  }
  // A varying scalar (the u coordinate plus k), baked since it reads no image.
  int32_t Varying(float k) {
    return ProgramBuilder_add(&ctx->builder, ProgramBuilder_swizzle(&ctx->builder, uv, "x"),
                              ProgramBuilder_scalar(&ctx->builder, k));
  }
  void Set(int32_t slot, int32_t value) { ctx->outputs.slots[slot] = {value, true}; }
  // The order matters: job assignment works on the slots as decided, so values set after this call
  // have no part in the plan.
  void Plan() {
    MtlxBake_decide_slots(ctx.get());
    MtlxBake_assign_jobs(ctx.get());
  }
  const BakeImage* Image(const std::string& name) const {
    for (const BakeImage& i : ctx->images)
      if (i.name == name) return &i;
    return nullptr;
  }
};

TEST(MtlxBakeJobs, BakedRoughnessWithConstantMetalnessFillsBlue) {
  JobsFixture f;
  f.Set(kSlotSpecularRoughness, f.Varying(0.1f));
  f.Set(kSlotBaseMetalness, ProgramBuilder_scalar(&f.ctx->builder, 0.75f));
  f.Plan();
  ASSERT_EQ(f.ctx->images.size(), 1u);
  EXPECT_EQ(f.ctx->images[0].name, "orm");
  EXPECT_EQ(f.ctx->images[0].encoding, kBakeLinear);
  ASSERT_EQ(f.ctx->jobs.size(), 2u);
  EXPECT_EQ(f.ctx->jobs[0].slot, kSlotSpecularRoughness);
  EXPECT_EQ(f.ctx->jobs[0].channel, 1);
  // Slot -1 marks a job that serves no slot and only writes a constant. The metalness of 0.75 goes
  // into channel 2 beside the baked roughness in channel 1.
  EXPECT_EQ(f.ctx->jobs[1].slot, -1);
  EXPECT_EQ(f.ctx->jobs[1].channel, 2);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.ctx->builder, f.ctx->jobs[1].value, 0.75f));
  EXPECT_EQ(f.ctx->slots[kSlotSpecularRoughness].bake_image, 0);
  EXPECT_EQ(f.ctx->slots[kSlotSpecularRoughness].bake_channel, 1);
  EXPECT_EQ(f.ctx->slots[kSlotBaseMetalness].bake_image, -1) << "a constant slot keeps no image";
}

TEST(MtlxBakeJobs, SixScalarsFillTwoScalarImages) {
  JobsFixture f;
  // Six one-channel slots outside the orm image, in slot order.
  const int32_t slots[] = {3, 4, 7, 9, 13, 20};
  for (int32_t s : slots) f.Set(s, f.Varying(0.01f * s));
  f.Plan();
  ASSERT_EQ(f.ctx->images.size(), 2u);
  EXPECT_EQ(f.ctx->images[0].name, "scalars0");
  EXPECT_EQ(f.ctx->images[1].name, "scalars1");
  ASSERT_EQ(f.ctx->jobs.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(f.ctx->jobs[k].slot, slots[k]);
    // Four scalars share an image, filled in slot order: k = 3 is channel 3 of scalars0, while k =
    // 5 is channel 1 of scalars1.
    EXPECT_EQ(f.ctx->jobs[k].image, k / 4);
    EXPECT_EQ(f.ctx->jobs[k].channel, k % 4);
    EXPECT_EQ(f.ctx->jobs[k].encoding, kBakeLinear);
  }
  // Every one of them is a mean slot.
  EXPECT_EQ(f.ctx->means, std::vector<int32_t>(std::begin(slots), std::end(slots)));
}

TEST(MtlxBakeJobs, ColourVectorAndUnboundedImages) {
  JobsFixture f;
  // One three-channel value serves several slots, yet each of those that is baked must still get
  // an image of its own, so images are not merged by value.
  const int32_t v3 = ProgramBuilder_widen(&f.ctx->builder, f.Varying(0.2f), 3);
  f.Set(kSlotBaseColor, v3);
  f.Set(kSlotGeometryOpacity, f.Varying(0.5f));
  f.Set(kSlotNormal, v3);
  f.Set(kSlotEmissionColor, v3);
  f.Set(5, v3);   // specular_color: a colour image of its own
  f.Set(19, v3);  // subsurface_radius_scale: unbounded, stored linear
  f.Set(8, f.Varying(1.0f));  // specular_ior: unbounded scalar
  f.Set(kSlotCoatTangent, v3);  // never gets a job
  f.Plan();
  // The list is compared by index, so it fixes the order of the images as well: base, normal and
  // emission come first although specular_color is slot 5, and scalars0 appears where slot 8 first
  // needs it, ahead of slot 19.
  const struct {
    const char* name;
    int32_t encoding;
  } expect[] = {{"base", kBakeSrgb}, {"normal", kBakeVector}, {"emission", kBakeSrgb},
                {"specular_color", kBakeSrgb}, {"scalars0", kBakeLinear}, {"subsurface_radius_scale", kBakeLinear}};
  ASSERT_EQ(f.ctx->images.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(f.ctx->images[k].name, expect[k].name);
    EXPECT_EQ(f.ctx->images[k].encoding, expect[k].encoding) << expect[k].name;
  }
  // Counting the jobs keeps the checks inside the branch from passing merely because no opacity
  // job exists. Opacity belongs in channel 3 of image 0, next to the base colour.
  int32_t opacity_jobs = 0;
  for (const BakeChannelJob& j : f.ctx->jobs) {
    EXPECT_NE(j.slot, kSlotCoatTangent);
    if (j.slot == kSlotGeometryOpacity) {
      ++opacity_jobs;
      EXPECT_EQ(j.channel, 3);
      EXPECT_EQ(j.image, 0);
    }
    // Only the unbounded slots ask for normalising. Emission is among them even though its image
    // is sRGB, so the flag does not follow from the encoding.
    const bool unbounded = j.slot == 8 || j.slot == 19 || j.slot == kSlotEmissionColor;
    EXPECT_EQ(j.normalise, unbounded ? 1 : 0) << j.slot;
    EXPECT_EQ(j.flip_green, 0) << "normal_mode 0 never flips";
  }
  EXPECT_EQ(opacity_jobs, 1);
}

TEST(MtlxBakeJobs, AddImageKeepsTheFirstEncoding) {
  JobsFixture f;
  EXPECT_EQ(MtlxBake_add_image(f.ctx.get(), "x", kBakeSrgb, 1), 0);
  EXPECT_EQ(MtlxBake_add_image(f.ctx.get(), "y", kBakeLinear, 0), 1);
  // Images are looked up by name: the repeated "x" returns index 0 again, and the new encoding is
  // ignored rather than applied.
  EXPECT_EQ(MtlxBake_add_image(f.ctx.get(), "x", kBakeVector, 0), 0);
  EXPECT_EQ(f.ctx->images[0].encoding, kBakeSrgb);
}

TEST(MtlxBakeJobs, UvAffineRecognisesOnlyAffineMaps) {
  JobsFixture f;
  ProgramBuilder* b = &f.ctx->builder;
  const int32_t u = ProgramBuilder_swizzle(b, f.uv, "x");
  const int32_t v = ProgramBuilder_swizzle(b, f.uv, "y");
  const int32_t two_u = ProgramBuilder_add(b, ProgramBuilder_mul(b, u, ProgramBuilder_scalar(b, 2.0f)),
                                           ProgramBuilder_scalar(b, 0.5f));
  float t[6];
  ASSERT_TRUE(Mtlx_uv_affine(b, ProgramBuilder_combine(b, two_u, v, -1, -1), t));
  // The result is two rows of three, as (u factor, v factor, offset). For (2u + 0.5, v) that makes
  // t[0] = 2, t[2] = 0.5 and t[4] = 1.
  EXPECT_NEAR(t[0], 2.0f, 1e-6f);
  EXPECT_NEAR(t[2], 0.5f, 1e-6f);
  EXPECT_NEAR(t[4], 1.0f, 1e-6f);
  // The square of u depends on the coordinate alone but is not linear in it, so no six numbers
  // describe it and the check must refuse.
  const int32_t u2 = ProgramBuilder_mul(b, u, u);
  EXPECT_FALSE(Mtlx_uv_affine(b, ProgramBuilder_combine(b, u2, v, -1, -1), t));
  ASSERT_TRUE(Mtlx_uv_affine(b, f.uv, t));
  EXPECT_TRUE(Mtlx_is_identity_uv(t));
}

}  // namespace
}  // namespace brim_mtlx
