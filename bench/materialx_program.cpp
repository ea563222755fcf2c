// Shader programs over a 4096 x 4096 texel grid in 256-texel spans, one
// thread: a 60-op colour expression against the same expression in numpy
// float32 (one thread, run as a child process), the expression with its
// constant parts folded against the same parts read from the texture
// coordinate, and OP_NOISE3D against libnoise's one-octave Perlin module.
#include <benchmark/benchmark.h>
#include <noise.h>

#include <cstdio>
#include <string>
#include <vector>

#include "materialx/program/program.h"
#include "materialx/translate/translate.h"

using namespace brim_mtlx;

namespace {

// Builds one colour expression as a shader program, compiles it and evaluates it span by span over
// a square grid, beside a numpy child process; 3D noise is timed separately against libnoise.
// Build_expression emits instructions, Program_compile turns them into steps and register numbers,
// and Run_grid executes the steps on one register file that it reuses for every span. The fold
// flag travels through Program_grid to Build_expression and is what separates the two program
// cases.
constexpr int32_t kSide = 4096;
// Has to divide kSide evenly, since spans are evaluated at full width: 4096 / 256 gives 16 spans a
// row.
constexpr int32_t kSpan = 256;

// The colour expression; constant parts come from constants (folded) or
// from the texture coordinate times zero (nothing folds).
int32_t Build_expression(ProgramBuilder* b, bool fold) {
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  const int32_t uv = ProgramBuilder_emit(b, tc);
  const int32_t u = ProgramBuilder_swizzle(b, uv, "x"), v = ProgramBuilder_swizzle(b, uv, "y");
  const int32_t zero = ProgramBuilder_binary(b, OP_MUL, u, ProgramBuilder_scalar(b, 0.0f));
  const auto k = [&](float x) {
    const int32_t c = ProgramBuilder_scalar(b, x);
    // Both forms have the same value: k(0.25f) is either the bare constant or 0 + 0.25, where the
    // 0 is computed from u and so ties the result to the texel.
    return fold ? c : ProgramBuilder_binary(b, OP_ADD, zero, c);
  };
  // The start colour is (u, v, u * v), with -1 in place of a fourth input.
  int32_t c = ProgramBuilder_combine(b, u, v, ProgramBuilder_mul(b, u, v), -1);
  const float m[9] = {0.9f, 0.05f, 0.05f, 0.1f, 0.8f, 0.1f, 0.02f, 0.08f, 0.9f};
  // Six calls a round work on the colour (multiply, add, matrix, luminance, mix, clamp), which
  // makes 60 over ten rounds. The arithmetic behind k1, k2 and k3 comes on top when it is not
  // folded.
  for (int32_t i = 0; i < 10; ++i) {
    const float fi = static_cast<float>(i);
    // The gain is 1 + 0.25 sin(i), so it stays between 0.75 and 1.25.
    const int32_t k1 = ProgramBuilder_add(b, ProgramBuilder_mul(b, ProgramBuilder_unary(b, OP_SIN, k(fi)), k(0.25f)), k(1.0f));
    const int32_t k2 = ProgramBuilder_mul(b, ProgramBuilder_unary(b, OP_COS, k(fi)), k(0.1f));
    // The mix amount grows with the round, from 0.1 at i = 0 to 0.55 at i = 9.
    const int32_t k3 = ProgramBuilder_add(b, ProgramBuilder_mul(b, k(fi), k(0.05f)), k(0.1f));
    c = ProgramBuilder_binary(b, OP_MUL, c, k1);
    c = ProgramBuilder_binary(b, OP_ADD, c, k2);
    c = ProgramBuilder_matrix3(b, c, m);
    const int32_t lum = ProgramBuilder_luminance(b, c);
    c = ProgramBuilder_mix(b, c, lum, k3);
    // Clamping brings the colour back to 0..1, so each later round starts from a bounded value.
    c = ProgramBuilder_clamp(b, c, k(0.0f), k(1.0f));
  }
  return c;
}

// A one-thread grid run: constants broadcast once, the texture coordinate
// per span, then the steps; returns a checksum of the root.
double Run_grid(const ProgramBuilder& b, const Program& p) {
  // Each register holds four channels of kSpan floats, one channel after another. Channel c of
  // register r starts at (r * 4 + c) * 256, so channel 1 of register 2 starts at float 2304.
  std::vector<float> regs(static_cast<size_t>(p.register_count) * 4 * kSpan, 0.0f);
  const auto reg = [&](int32_t r) { return regs.data() + static_cast<size_t>(r) * 4 * kSpan; };
  // const_values holds instruction indices and const_registers the matching registers. The fill
  // happens once for the whole grid, so it relies on no step writing to a constant's register.
  for (size_t k = 0; k < p.const_values.size(); ++k)
    for (int32_t c = 0; c < 4; ++c)
      std::fill(reg(p.const_registers[k]) + c * kSpan, reg(p.const_registers[k]) + (c + 1) * kSpan,
                b.instrs[p.const_values[k]].params[c]);
  double sum = 0.0;
  const int32_t root = p.output_registers[0];
  for (int32_t row = 0; row < kSide; ++row) {
    for (int32_t x0 = 0; x0 < kSide; x0 += kSpan) {
      // A negative register means there is no texture coordinate to fill in.
      if (p.texcoord_register >= 0) {
        float* t = reg(p.texcoord_register);
        for (int32_t i = 0; i < kSpan; ++i) {
          // Coordinates are taken at texel centres: the first is 0.5 / 4096 and the last 4095.5 /
          // 4096, so neither 0 nor 1 is reached.
          t[i] = (static_cast<float>(x0 + i) + 0.5f) / kSide;
          t[kSpan + i] = (static_cast<float>(row) + 0.5f) / kSide;
        }
      }
      // The stored order matters, because a step can read registers that earlier steps have
      // written.
      for (const ProgramStep& s : p.steps) {
        const float* src[4];
        // A negative source marks an absent operand, which is passed on as null.
        for (int32_t k = 0; k < 4; ++k) src[k] = s.src[k] >= 0 ? reg(s.src[k]) : nullptr;
        Program_eval_instr(b.instrs[s.value], kSpan, reg(s.out), src[0], s.src_channels[0], src[1], s.src_channels[1],
                           src[2], s.src_channels[2], src[3], s.src_channels[3], kSpan);
      }
      // Only the first texel of each span enters the checksum, three channels for each of the
      // 65,536 spans. That makes the result depend on the run at little extra cost.
      sum += reg(root)[0] + reg(root)[kSpan] + reg(root)[2 * kSpan];
    }
  }
  return sum;
}

void Program_grid(benchmark::State& state, bool fold) {
  ProgramBuilder b;
  const int32_t root = Build_expression(&b, fold);
  // Building and compiling happen before the loop, so only execution is timed.
  const Program p = Program_compile(&b, &root, 1);
  for (auto _ : state) benchmark::DoNotOptimize(Run_grid(b, p));
  state.counters["steps"] = static_cast<double>(p.steps.size());
  // The value given is the work of one iteration, 16,777,216 texels; the counter flag scales it by
  // the iteration count and divides by the time.
  state.counters["texels/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_program_folded_1thread(benchmark::State& state) { Program_grid(state, true); }
void BM_program_unfolded_1thread(benchmark::State& state) { Program_grid(state, false); }

void BM_numpy_float32_1thread(benchmark::State& state) {
  const std::string cmd = std::string("OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 ") + BRIM_BENCH_DIR +
                          "/materialx_program_peer.py";
  for (auto _ : state) {
    double seconds = 0.0, total = 0.0;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      // The child prints its own seconds first, and that figure becomes the iteration time, so the
      // cost of launching the process as seen from here is not used. The second number only has to
      // be present.
      if (std::fscanf(f, "%lf %lf", &seconds, &total) != 2) seconds = 0.0;
      pclose(f);
    }
    // seconds is still zero if the pipe did not open or the output did not parse, so this one test
    // covers both failures.
    if (seconds <= 0.0) {
      state.SkipWithError("numpy peer did not run");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["texels/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
}

// 16M positions on a slanted lattice, made the same way for both sides.
inline void Position(int64_t i, float* x, float* y, float* z) {
  *x = static_cast<float>(i % kSide) * 0.013f;
  *y = static_cast<float>(i / kSide) * 0.017f;
  *z = static_cast<float>(i % 97) * 0.11f;
}

void BM_noise3d_ours_1thread(benchmark::State& state) {
  ProgramInstr in;
  in.op = OP_NOISE3D;
  in.channels = 1;
  // Positions are stored by axis: 256 x values, then 256 y, then 256 z.
  std::vector<float> pos(3 * kSpan), out(kSpan);
  for (auto _ : state) {
    double sum = 0.0;
    for (int64_t i0 = 0; i0 < int64_t{kSide} * kSide; i0 += kSpan) {
      for (int32_t i = 0; i < kSpan; ++i) Position(i0 + i, &pos[i], &pos[kSpan + i], &pos[2 * kSpan + i]);
      Program_eval_instr(in, kSpan, out.data(), pos.data(), 3, nullptr, 1, nullptr, 1, nullptr, 1, kSpan);
      sum += out[0] + out[kSpan - 1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_noise3d_libnoise_perlin_1octave_1thread(benchmark::State& state) {
  noise::module::Perlin perlin;
  // One octave means one layer of noise per point, to set against the single OP_NOISE3D
  // instruction.
  perlin.SetOctaveCount(1);
  std::vector<float> pos(3 * kSpan);
  for (auto _ : state) {
    double sum = 0.0;
    for (int64_t i0 = 0; i0 < int64_t{kSide} * kSide; i0 += kSpan) {
      for (int32_t i = 0; i < kSpan; ++i) Position(i0 + i, &pos[i], &pos[kSpan + i], &pos[2 * kSpan + i]);
      for (int32_t i = 0; i < kSpan; ++i) sum += perlin.GetValue(pos[i], pos[kSpan + i], pos[2 * kSpan + i]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_program_folded_1thread)->Unit(benchmark::kMillisecond)->Iterations(3);
// UseManualTime makes the benchmark take the time passed to SetIterationTime. Each iteration
// starts a Python process.
BENCHMARK(BM_numpy_float32_1thread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_program_unfolded_1thread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_noise3d_ours_1thread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_noise3d_libnoise_perlin_1octave_1thread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
