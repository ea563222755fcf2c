// Tensor kernels beside their peers, same inputs, same order, one binary:
// sgemm 2048^2 against OpenBLAS (its pthread build), the 3x3 convolution
// layers of a detector backbone after a 640x640 letterbox (N = 1 and 8)
// against oneDNN with plain nchw / oihw layouts, and the element-wise
// kernels and Adam against memcpy split over the pool. Every side runs at
// the pool's thread count (workers plus the caller); the "threads" counter
// of each run says how many. oneDNN runs on GNU OpenMP, whose threads spin
// at barriers by default; on a machine busy with other work that makes its
// times swing, and OMP_WAIT_POLICY=passive in the environment gives steadier
// ones (its N = 1 time drops several-fold).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <vector>

#include "ml/conv/conv.h"
#include "ml/elementwise/elementwise.h"
#include "ml/gemm/gemm.h"
#include "ml/optim/optim.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

// Times matrix multiply, convolution, element-wise and Adam kernels next to a library or memcpy
// baseline, then reports the pairs as ratios. Inputs come from a seeded generator and live in
// function-local statics, so they are built on first use, outside the timing loops, and shared by
// both sides of a pair. The peers have thread pools of their own, so each peer benchmark sets that
// pool to the size Threads() gives before it does any work. The run names registered at the end
// must agree with the strings in main.
extern "C" void openblas_set_num_threads(int);

namespace {

// The same seed and size give the same values in each run, which keeps two runs comparable.
std::vector<float> Filled(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly; scaling by 2^-24 and subtracting 0.5
    // gives values from -0.5 up to but not including 0.5.
    x = static_cast<float>(s >> 8) * (1.0f / 16777216.0f) - 0.5f;
  }
  return v;
}

int Threads() { return static_cast<int>(brim::Parallel_thread_count()); }

void SetThreads(benchmark::State& state) { state.counters["threads"] = Threads(); }

// ------------------------------------------------------------ sgemm

constexpr int kGemm = 2048;

// Both sgemm runs read the same a and b and write the same c, so cache and page placement do not
// differ between them.
struct GemmData {
  std::vector<float> a = Filled(size_t(kGemm) * kGemm, 1), b = Filled(size_t(kGemm) * kGemm, 2),
                     c = std::vector<float>(size_t(kGemm) * kGemm);
};
GemmData& Gemm() {
  static GemmData d;
  return d;
}

void BM_Sgemm_Ours(benchmark::State& state) {
  auto& d = Gemm();
  for (auto _ : state) {
    brim::ML_gemm(d.a.data(), kGemm, kGemm, d.b.data(), kGemm, d.c.data());
    benchmark::ClobberMemory();
  }
  SetThreads(state);
  // Each of the 2048^3 inner steps is one multiply and one add, about 17.2 billion operations per
  // iteration. kIsRate divides the total by the elapsed time, so an iteration of 0.1 s shows as
  // roughly 172 G.
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * kGemm * kGemm * kGemm * state.iterations(),
                                                benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_Sgemm_OpenBLAS(benchmark::State& state) {
  auto& d = Gemm();
  openblas_set_num_threads(Threads());
  for (auto _ : state) {
    // A beta of 0 makes this overwrite c instead of adding to it, so iterations do not build on
    // each other.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kGemm, kGemm, kGemm, 1.0f, d.a.data(), kGemm, d.b.data(),
                kGemm, 0.0f, d.c.data(), kGemm);
    benchmark::ClobberMemory();
  }
  SetThreads(state);
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * kGemm * kGemm * kGemm * state.iterations(),
                                                benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// ------------------------------------------------------------ convolutions

// 3x3 layers of a small detector backbone on a 640 x 640 letterboxed input.
struct Layer {
  int cin, cout, hw, stride;
};
// Each layer takes the channel count and image size the one before it puts out, but the layers are
// not chained when run: each has its own filled input.
constexpr Layer kLayers[] = {{3, 16, 640, 2},  {16, 32, 320, 2}, {32, 32, 160, 1},  {32, 64, 160, 2},
                             {64, 64, 80, 1},  {64, 128, 80, 2}, {128, 128, 40, 1}, {128, 256, 40, 2},
                             {256, 256, 20, 1}};

// Output side with one pixel of padding on each edge and a 3-wide kernel. With hw = 640 and stride
// 2 that is 639 / 2 + 1 = 320; with hw = 160 and stride 1 it stays 160.
int OutSize(const Layer& l) { return (l.hw + 2 - 3) / l.stride + 1; }

struct ConvData {
  std::vector<std::vector<float>> x, w, b, y;
  explicit ConvData(int n) {
    for (const Layer& l : kLayers) {
      const int o = OutSize(l);
      x.push_back(Filled(size_t(n) * l.cin * l.hw * l.hw, 3));
      // Nine weights, one 3x3 kernel, for each pair of output and input channels.
      w.push_back(Filled(size_t(l.cout) * l.cin * 9, 4));
      b.push_back(Filled(l.cout, 5));
      y.push_back(std::vector<float>(size_t(n) * l.cout * o * o));
    }
  }
};
ConvData& Convs(int n) {
  // Indexed directly by batch size, so n may not exceed 8; a larger Arg on the convolution
  // benchmarks needs a longer array. Each batch size is filled once and then kept.
  static std::unique_ptr<ConvData> d[9];
  if (!d[n]) d[n] = std::make_unique<ConvData>(n);
  return *d[n];
}

void BM_Conv_Ours(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto& d = Convs(n);
  for (auto _ : state) {
    for (size_t i = 0; i < std::size(kLayers); ++i) {
      const Layer& l = kLayers[i];
      brim::ML_conv2d(d.x[i].data(), d.w[i].data(), d.b[i].data(), n, l.cin, l.cout, l.hw, l.hw, 3, 3, l.stride, 1,
                      d.y[i].data());
    }
    benchmark::ClobberMemory();
  }
  SetThreads(state);
}

void BM_Conv_OneDNN(benchmark::State& state) {
  using namespace dnnl;
  const int n = static_cast<int>(state.range(0));
  auto& d = Convs(n);
  // Set before the primitives are created, so that creation and execution see the same thread
  // count.
  omp_set_num_threads(Threads());
  engine eng(engine::kind::cpu, 0);
  stream strm(eng);
  struct Prim {
    convolution_forward conv;
    std::unordered_map<int, memory> args;
  };
  std::vector<Prim> prims;
  for (size_t i = 0; i < std::size(kLayers); ++i) {
    const Layer& l = kLayers[i];
    const int o = OutSize(l);
    // Naming plain layouts here, instead of letting oneDNN choose its own, lets it work on the
    // very buffers our kernel uses, with no reorder step around the call.
    memory::desc src({n, l.cin, l.hw, l.hw}, memory::data_type::f32, memory::format_tag::nchw);
    memory::desc wei({l.cout, l.cin, 3, 3}, memory::data_type::f32, memory::format_tag::oihw);
    memory::desc bia({l.cout}, memory::data_type::f32, memory::format_tag::x);
    memory::desc dst({n, l.cout, o, o}, memory::data_type::f32, memory::format_tag::nchw);
    convolution_forward::desc cd(prop_kind::forward_inference, algorithm::convolution_direct, src, wei, bia, dst,
                                 {l.stride, l.stride}, {1, 1}, {1, 1});
    convolution_forward::primitive_desc pd(cd, eng);
    Prim p{convolution_forward(pd), {}};
    // These memory objects wrap the pointers without copying, so the vectors in ConvData must
    // outlive them and must not be resized.
    p.args[DNNL_ARG_SRC] = memory(src, eng, d.x[i].data());
    p.args[DNNL_ARG_WEIGHTS] = memory(wei, eng, d.w[i].data());
    p.args[DNNL_ARG_BIAS] = memory(bia, eng, d.b[i].data());
    p.args[DNNL_ARG_DST] = memory(dst, eng, d.y[i].data());
    prims.push_back(std::move(p));
  }
  for (auto _ : state) {
    for (auto& p : prims) p.conv.execute(strm, p.args);
    // Execution may be asynchronous as far as the stream is concerned; the wait keeps unfinished
    // work from slipping out of the timed iteration.
    strm.wait();
    benchmark::ClobberMemory();
  }
  SetThreads(state);
}

// ------------------------------------------------------------ element-wise

constexpr uint64_t kElems = uint64_t{1} << 25;  // 128 MiB per array

// Four arrays take 512 MiB together. Array a is the destination of every element-wise run, so its
// contents depend on which benchmarks ran before; b serves only as a source.
struct Streams {
  std::vector<float> a = Filled(kElems, 6), b = Filled(kElems, 7), c = Filled(kElems, 8), d = Filled(kElems, 9);
};
Streams& S() {
  static Streams s;
  return s;
}

// per_elem counts bytes read plus bytes written for one element, the same way for every kernel;
// otherwise the bandwidth ratios against memcpy would not compare. Add, with two reads and one
// write of 4 bytes, passes 12, which is 384 MiB per iteration.
void Bytes(benchmark::State& state, uint64_t per_elem) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kElems * per_elem));
  SetThreads(state);
}

void BM_Memcpy_Pool(benchmark::State& state) {
  auto& s = S();
  for (auto _ : state) {
    brim::Parallel_memcpy(s.a.data(), s.b.data(), kElems * sizeof(float));
    benchmark::ClobberMemory();
  }
  Bytes(state, 8);  // read 4, write 4
}

void BM_Add(benchmark::State& state) {
  auto& s = S();
  for (auto _ : state) {
    brim::ML_add(s.b.data(), s.c.data(), s.a.data(), static_cast<int32_t>(kElems));
    benchmark::ClobberMemory();
  }
  Bytes(state, 12);
}

void BM_Relu(benchmark::State& state) {
  auto& s = S();
  for (auto _ : state) {
    brim::ML_relu(s.a.data(), static_cast<int32_t>(kElems));
    benchmark::ClobberMemory();
  }
  Bytes(state, 8);
}

void BM_Silu(benchmark::State& state) {
  auto& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    // SiLU roughly halves small positive values, so applying it to its own output over and over
    // would drive them towards zero and denormals. The refill is left out of the time.
    std::memcpy(s.a.data(), s.b.data(), kElems * sizeof(float));  // keep the values in range
    state.ResumeTiming();
    brim::ML_silu(s.a.data(), static_cast<int32_t>(kElems));
    benchmark::ClobberMemory();
  }
  Bytes(state, 8);
}

void BM_Adam(benchmark::State& state) {
  auto& s = S();
  int step = 1;
  for (auto _ : state) {
    // The step number starts at 1 because Adam's bias correction divides by 1 - beta^step, which
    // is zero at step 0. Parameters and moments carry over from one iteration to the next.
    brim::ML_adam_step(s.a.data(), s.b.data(), s.c.data(), s.d.data(), static_cast<int32_t>(kElems), 1e-3f, 0.9f,
                       0.999f, 1e-8f, step++);
    benchmark::ClobberMemory();
  }
  Bytes(state, 28);  // read param, grad, m, v; write param, m, v
}

}  // namespace

// UseRealTime measures wall time, which matters when other threads do much of the work, and adds
// the /real_time suffix that main looks up. Arg adds its value too, as in
// BM_Conv_Ours/8/real_time.
BENCHMARK(BM_Sgemm_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sgemm_OpenBLAS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conv_Ours)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conv_OneDNN)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Pool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relu)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Silu)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adam)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  using bench_ratio::Ratio;
  // Our run comes first in each pair and the baseline second. The last field is true for just the
  // four bandwidth rows, whose runs all set their byte counts through Bytes().
  return bench_ratio::RatioMain(
      argc, argv,
      {
          Ratio{"sgemm 2048^2: ours vs OpenBLAS", "BM_Sgemm_Ours/real_time", "BM_Sgemm_OpenBLAS/real_time", false},
          Ratio{"3x3 conv layers N=1: ours vs oneDNN", "BM_Conv_Ours/1/real_time", "BM_Conv_OneDNN/1/real_time",
                false},
          Ratio{"3x3 conv layers N=8: ours vs oneDNN", "BM_Conv_Ours/8/real_time", "BM_Conv_OneDNN/8/real_time",
                false},
          Ratio{"add vs memcpy bandwidth", "BM_Add/real_time", "BM_Memcpy_Pool/real_time", true},
          Ratio{"relu vs memcpy bandwidth", "BM_Relu/real_time", "BM_Memcpy_Pool/real_time", true},
          Ratio{"silu vs memcpy bandwidth", "BM_Silu/real_time", "BM_Memcpy_Pool/real_time", true},
          Ratio{"adam vs memcpy bandwidth", "BM_Adam/real_time", "BM_Memcpy_Pool/real_time", true},
      });
}
