// Grid runs: every texel of a run equals the single-point evaluation at its
// centre, spans cut at 256, rows top down, UV transforms, image reads, and
// the same texels with one worker and with all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "image/record/image.h"
#include "materialx/bake/bake_grid.h"
#include "runtime/parallel/parallel.h"

using namespace brim_mtlx;

namespace {

// Builds small node programs, runs them over a texel grid with Program_run_grid, and compares the
// delivered texels with single-point evaluation or with values worked out by hand. Run_grid
// compiles a Graph's root, points a ProgramRun at the result and at the graph's instruction list,
// and copies each delivered span into a Texels. Those are borrowed pointers, so graph and program
// must outlive the run. The two image tests fill a ProgramRun themselves because they also need an
// image table.
struct Graph {
  ProgramBuilder b;
  int32_t uv = -1;
  int32_t root = -1;
};

// sin(7u) * v + (u, v, u v) mixed with constants: three channels.
Graph Wavy() {
  Graph g;
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  g.uv = ProgramBuilder_emit(&g.b, tc);
  const int32_t u = ProgramBuilder_swizzle(&g.b, g.uv, "x");
  const int32_t v = ProgramBuilder_swizzle(&g.b, g.uv, "y");
  const int32_t s = ProgramBuilder_unary(&g.b, OP_SIN, ProgramBuilder_mul(&g.b, u, ProgramBuilder_scalar(&g.b, 7)));
  const int32_t a = ProgramBuilder_mul(&g.b, s, v);
  const float c[3] = {0.25f, -0.5f, 2.0f};
  const int32_t k = ProgramBuilder_const(&g.b, c, 3);
  // The -1 leaves the fourth input of the combine empty, so the result has three channels: sin(7u)
  // * v + 0.25, v - 0.5 and u * v + 2. Channel 1 depends on v alone, which lets a test read the
  // row direction straight from it.
  g.root = ProgramBuilder_add(&g.b, ProgramBuilder_combine(&g.b, a, v, ProgramBuilder_mul(&g.b, u, v), -1), k);
  return g;
}

struct Texels {
  uint32_t w, h;
  std::vector<float> rgb;
  std::vector<int32_t> spans;  // counts seen
  // Guards spans only. The texel array needs no lock because its size is fixed before the run and
  // each span writes its own texels.
  std::mutex m;
};

void Run_grid(const Graph& g, uint32_t w, uint32_t h, Texels* t, const float* xform, float off_u = 0, float off_v = 0) {
  const Program p = Program_compile(&g.b, &g.root, 1);
  t->w = w;
  t->h = h;
  // No expected texel comes near -99, so one that is never delivered shows up as a mismatch
  // against the point evaluation.
  t->rgb.assign(size_t{w} * h * 3, -99.0f);
  ProgramRun run;
  run.instrs = &g.b.instrs;
  run.program = &p;
  run.width = w;
  run.height = h;
  run.offset_u = off_u;
  run.offset_v = off_v;
  // A null xform leaves the run's transform settings at their defaults. Otherwise xform must hold
  // as many floats as run.uv_transform, since the copy takes its size from there.
  if (xform) {
    run.has_uv_transform = true;
    std::memcpy(run.uv_transform, xform, sizeof(run.uv_transform));
  }
  run.output = [t](int32_t slot, const Program& prog, const float* regs, uint32_t x0, uint32_t y, int32_t count) {
    EXPECT_GE(slot, 0);
    EXPECT_LT(slot, Program_grid_slot_count());
    // Registers are planar: channel k of texel i sits at k * kGridSpan + i, whatever the span's
    // count. The destination is interleaved, so with w = 600, y = 2, x0 = 256, i = 3 and k = 1 the
    // value lands at (1200 + 256 + 3) * 3 + 1 = 4378.
    const float* r = regs + size_t(prog.output_registers[0]) * kGridRegisterFloats;
    for (int32_t i = 0; i < count; ++i)
      for (int k = 0; k < 3; ++k) t->rgb[(size_t{y} * t->w + x0 + i) * 3 + k] = r[k * kGridSpan + i];
    std::lock_guard<std::mutex> lock(t->m);
    t->spans.push_back(count);
  };
  Program_run_grid(run);
}

}  // namespace

TEST(MtlxBakeGrid, TexelsMatchPointEvaluationAtTheirCentres) {
  const Graph g = Wavy();
  const float xform[6] = {0.5f, 0.25f, 0.1f, -0.3f, 2.0f, -0.2f};
  // Width 300 needs a second, short span, 256 fills exactly one, and 1 and 17 stay below one. The
  // last case combines offset and transform, so it also fixes their order.
  struct Case {
    uint32_t w, h;
    const float* m;
    float ou, ov;
  } cases[] = {{300, 5, nullptr, 0, 0}, {1, 3, nullptr, 1, 2}, {256, 2, xform, 0, 0}, {17, 9, xform, 2, 1}};
  for (const Case& c : cases) {
    Texels t;
    Run_grid(g, c.w, c.h, &t, c.m, c.ou, c.ov);
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        // The offset is added to the texel centre, and v counts upwards while y counts downwards.
        // With h = 5 and no offset, row 0 has v = 1 - 0.1 = 0.9.
        float u = c.ou + (x + 0.5f) / c.w, v = c.ov + 1.0f - (y + 0.5f) / c.h;
        if (c.m) {
          // The six floats are two rows of three, applied after the offset. For u = v = 0.5 they
          // give tu = 0.25 + 0.125 + 0.1 = 0.475 and tv = -0.15 + 1 - 0.2 = 0.65.
          const float tu = c.m[0] * u + c.m[1] * v + c.m[2], tv = c.m[3] * u + c.m[4] * v + c.m[5];
          u = tu;
          v = tv;
        }
        float want[4];
        ASSERT_TRUE(Program_eval_at(&g.b, g.root, u, v, want));
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(t.rgb[(size_t{y} * c.w + x) * 3 + k], want[k], 1e-5) << c.w << " " << x << " " << y << " " << k;
      }
    }
  }
}

TEST(MtlxBakeGrid, SpansEndShortAndRowsRunTopDown) {
  const Graph g = Wavy();
  Texels t;
  Run_grid(g, 600, 3, &t, nullptr);
  // Spans may arrive in any order when several workers run, so only the collection of counts is
  // compared. Each of the three rows splits as 600 = 256 + 256 + 88.
  std::multiset<int32_t> spans(t.spans.begin(), t.spans.end());
  EXPECT_EQ(spans, (std::multiset<int32_t>{88, 88, 88, 256, 256, 256, 256, 256, 256}));
  Texels one;
  Run_grid(g, 1, 4, &one, nullptr);
  EXPECT_EQ(one.spans, (std::vector<int32_t>{1, 1, 1, 1}));
  // Channel 1 is v: row 0 reads 1 - 0.5 / H, the last row 0.5 / H (plus -0.5).
  EXPECT_FLOAT_EQ(one.rgb[1], 1.0f - 0.5f / 4 - 0.5f);
  EXPECT_FLOAT_EQ(one.rgb[3 * 3 + 1], 0.5f / 4 - 0.5f);
}

// No texcoord register: the image read takes its UV from a constant.
TEST(MtlxBakeGrid, ProgramWithoutTexcoordRunsWithoutUvFill) {
  Graph g;
  MtlxImageInput in;
  in.closest = 1;
  // The image node below refers to its input by index 0, and the table entry later keeps a pointer
  // into this vector, so nothing may be appended after that pointer is taken.
  g.b.images.push_back(in);
  const float at[2] = {0.75f, 0.25f};
  g.root = ProgramBuilder_widen(&g.b, ProgramBuilder_image(&g.b, 0, ProgramBuilder_const(&g.b, at, 2)), 3);
  auto d = std::make_shared<ImgData>();
  d->width = d->height = 2;
  d->pixel_type = kImgPixelF32;
  const float px[16] = {1, 1, 1, 1, 2, 2, 2, 1, 3, 3, 3, 1, 4, 4, 4, 1};
  d->pixels = brim::Image_malloc(sizeof(px));
  std::memcpy(d->pixels, px, sizeof(px));
  d->ok = 1;
  std::vector<ImgTableEntry> table(1);
  table[0].input = &g.b.images[0];
  table[0].shared = d;
  const Program p = Program_compile(&g.b, &g.root, 1);
  EXPECT_EQ(p.texcoord_register, -1);
  ASSERT_FALSE(p.steps.empty());
  std::vector<float> got(6, 0);
  ProgramRun run;
  run.instrs = &g.b.instrs;
  run.program = &p;
  run.images = &table;
  run.width = 3;
  run.height = 2;
  run.output = [&](int32_t, const Program& prog, const float* regs, uint32_t x0, uint32_t y, int32_t count) {
    const float* r = regs + size_t(prog.output_registers[0]) * kGridRegisterFloats;
    for (int32_t i = 0; i < count; ++i) got[y * 3 + x0 + i] = r[i];
  };
  Program_run_grid(run);
  // The constant UV (0.75, 0.25) falls in the right column and, as v runs upwards, in the lower
  // row of the 2 x 2 image. Every texel therefore reads the fourth pixel, 4, and the initial zeros
  // cannot pass for it.
  EXPECT_EQ(got, std::vector<float>(6, 4.0f));
}

// An image read through the runner uses the span sampler with the run's
// UVs: a 2 x 2 nearest texture over a 4 x 4 grid.
TEST(MtlxBakeGrid, ImageReadsGoThroughTheTable) {
  Graph g;
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  g.uv = ProgramBuilder_emit(&g.b, tc);
  MtlxImageInput in;
  in.closest = 1;
  g.b.images.push_back(in);
  g.root = ProgramBuilder_widen(&g.b, ProgramBuilder_image(&g.b, 0, g.uv), 3);
  auto d = std::make_shared<ImgData>();
  d->width = d->height = 2;
  d->pixel_type = kImgPixelF32;
  const float px[16] = {1, 1, 1, 1, 2, 2, 2, 1, 3, 3, 3, 1, 4, 4, 4, 1};
  d->pixels = brim::Image_malloc(sizeof(px));
  std::memcpy(d->pixels, px, sizeof(px));
  d->ok = 1;
  std::vector<ImgTableEntry> table(1);
  table[0].input = &g.b.images[0];
  table[0].shared = d;
  const Program p = Program_compile(&g.b, &g.root, 1);
  std::vector<float> got(16, 0);
  ProgramRun run;
  run.instrs = &g.b.instrs;
  run.program = &p;
  run.images = &table;
  run.width = run.height = 4;
  run.footprint = 1;
  run.output = [&](int32_t, const Program& prog, const float* regs, uint32_t x0, uint32_t y, int32_t count) {
    const float* r = regs + size_t(prog.output_registers[0]) * kGridRegisterFloats;
    for (int32_t i = 0; i < count; ++i) got[y * 4 + x0 + i] = r[i];
  };
  Program_run_grid(run);
  // Each source pixel covers a 2 x 2 block. Grid column 1 has u = 0.375, still in the left half,
  // and grid row 1 has v = 0.625, still in the upper half, so that texel reads 1.
  EXPECT_EQ(got, (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST(MtlxBakeGrid, OneWorkerAndAllWorkersAgreeWorkerCount) {
  const Graph g = Wavy();
  Texels all, one;
  // Each row splits as 513 = 256 + 256 + 1, which gives 201 spans over 67 rows to share out and
  // includes the one-texel tail.
  Run_grid(g, 513, 67, &all, nullptr);
  const int32_t old = brim::Parallel_set_serial(1);
  Run_grid(g, 513, 67, &one, nullptr);
  // The earlier setting is restored before the check, so later tests run as they would have
  // without this one. The texels must be equal bit for bit in value, with no tolerance; span order
  // is left out because it may differ.
  brim::Parallel_set_serial(old);
  EXPECT_EQ(all.rgb, one.rgb);
}
