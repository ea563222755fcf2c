// The operation-list runner's status codes and the weight files: exact
// bytes on disk, every way a file can be wrong, and a huge count in a tiny
// file refused before any allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ml/conv/conv.h"
#include "ml/elementwise/elementwise.h"
#include "ml/ml_oracles.h"
#include "ml/packs/packs.h"
#include "ml/pool/pool.h"
#include "ml/runner/runner.h"
#include "ml/vec/vec.h"

namespace brim::test {
namespace {

// The record starts zeroed, so Cout, the window, stride, padding and weight offset are 0 unless a
// caller sets them. Bias is the exception: 0 would be a real offset into the weights, and -1
// stands for no bias.
VevuvezMLOp Op(int32_t code, int32_t in, int32_t in2, int32_t out, int32_t N, int32_t C, int32_t H, int32_t W) {
  VevuvezMLOp op{};
  op.code = code, op.input = in, op.input2 = in2, op.output = out, op.N = N, op.C = C, op.H = H, op.W = W;
  op.bias_offset = -1;
  return op;
}

// One record with the weight count the runner is told and the status it must return: 0 for run, 1
// for refused. The name becomes part of the test name, so it has to be unique and use only
// letters, digits and underscores.
struct RunCase {
  const char* name;
  VevuvezMLOp op;
  int32_t nweights;
  int32_t status;
};

// Buffers: 0 and 1 hold 2 x 2 x 4 x 4 values, 2 is NULL, 3 is scratch.
class MlRunStatus : public ::testing::TestWithParam<RunCase> {};

TEST_P(MlRunStatus, Status) {
  const auto& c = GetParam();
  auto a = RandomVec(4 * 64, 61), b = RandomVec(4 * 64, 62), s = std::vector<float>(4 * 256, 0.0f);
  float* bufs[4] = {a.data(), b.data(), nullptr, s.data()};
  // The array always has 64 values, while the count passed on comes from the case. A limit of 16
  // or 18 is therefore tested by what the runner is told, not by the size of the array.
  const auto w = RandomVec(64, 63);
  EXPECT_EQ(ML_run(&c.op, 1, bufs, 4, w.data(), c.nweights), c.status);
}

// Two input and two output channels with a kernel of kh x 2, so kh = 2 needs 2 * 2 * 2 * 2 = 16
// weights from woff on, and a bias needs 2 more values from boff on.
VevuvezMLOp Conv(int32_t woff, int32_t boff, int32_t kh) {
  VevuvezMLOp op = Op(1, 0, 0, 3, 1, 2, 4, 4);
  op.Cout = 2, op.KH = kh, op.KW = 2, op.stride = 1, op.pad = 0, op.weight_offset = woff, op.bias_offset = boff;
  return op;
}

VevuvezMLOp Conv_padded(int32_t pad) {
  VevuvezMLOp op = Conv(0, -1, 2);
  op.pad = pad;
  return op;
}

// No weight array holds this kernel's weights, however they are counted.
VevuvezMLOp Conv_kernel(int32_t k) {
  VevuvezMLOp op = Conv(0, -1, 2);
  // The weight count would be 4 * (2^31 - 1)^2, just under 2^64 and so past the signed 64-bit
  // range.
  op.KH = op.KW = k;
  return op;
}

// The input is 2 x 2 x 4 x 4, so only window, stride and padding decide how large the output gets.
VevuvezMLOp Pool(int32_t k, int32_t stride, int32_t pad) {
  VevuvezMLOp op = Op(6, 0, 0, 3, 2, 2, 4, 4);
  op.KH = op.KW = k, op.stride = stride, op.pad = pad;
  return op;
}

VevuvezMLOp Concat_huge() {
  VevuvezMLOp op = Op(7, 0, 1, 3, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
  // For this code Cout is the channel count of the second input, so the sum of both channel counts
  // passes int32 before anything is multiplied.
  op.Cout = INT32_MAX;
  return op;
}

// Offsets count towards the weight limit: 1 + 16 = 17 is past 16, and a bias at 16 ends at 18
// while one at 17 ends at 19. The shape past int32 has 65536 * 65536 = 2^32 elements. A pool with
// padding 2^20 and stride 1 gives sides of 2^21 + 4 and is refused. With padding and stride both
// INT32_MAX the side is only (4 + 2 * INT32_MAX - 1) / INT32_MAX + 1 = 3, so that record runs. A
// second index matters only to codes that read it.
INSTANTIATE_TEST_SUITE_P(
    Ml, MlRunStatus,
    ::testing::Values(RunCase{"relu_in_place", Op(3, 0, -9, 0, 2, 2, 4, 4), 0, 0},
                      RunCase{"silu_ignores_its_second_index", Op(2, 0, 99, 1, 2, 2, 4, 4), 0, 0},
                      RunCase{"add_second_index_outside", Op(5, 0, 4, 1, 2, 2, 4, 4), 0, 1},
                      RunCase{"concat_second_buffer_null", Op(7, 0, 2, 3, 1, 1, 4, 4), 0, 1},
                      RunCase{"output_buffer_null", Op(3, 0, 0, 2, 2, 2, 4, 4), 0, 1},
                      RunCase{"input_index_negative", Op(3, -1, 0, 1, 2, 2, 4, 4), 0, 1},
                      RunCase{"code_zero", Op(0, 0, 0, 1, 2, 2, 4, 4), 0, 1},
                      RunCase{"code_ten", Op(10, 0, 0, 1, 2, 2, 4, 4), 0, 1},
                      RunCase{"zero_batch_runs_as_nothing", Op(3, 0, 0, 1, 0, 2, 4, 4), 0, 0},
                      RunCase{"negative_width", Op(9, 0, 0, 3, 1, 1, 4, -4), 0, 1},
                      RunCase{"negative_batch", Op(3, 0, 0, 1, -1, 2, 4, 4), 0, 1},
                      RunCase{"zero_height_beside_a_negative_width", Op(3, 0, 0, 1, 1, 2, 0, -4), 0, 1},
                      RunCase{"shape_past_int32", Op(2, 0, 0, 1, 65536, 65536, 1, 1), 0, 1},
                      RunCase{"space_to_depth_block_zero", Op(8, 0, 0, 3, 2, 2, 4, 4), 0, 0},
                      RunCase{"pool_rejected_shape_runs_as_nothing", Op(6, 0, 0, 3, 1, 1, 1, 1), 0, 0},
                      RunCase{"conv_weights_fit_exactly", Conv(0, -1, 2), 16, 0},
                      RunCase{"conv_one_weight_short", Conv(1, -1, 2), 16, 1},
                      RunCase{"conv_bias_fits", Conv(0, 16, 2), 18, 0},
                      RunCase{"conv_bias_short", Conv(0, 17, 2), 18, 1},
                      RunCase{"conv_negative_weight_offset", Conv(-1, -1, 2), 64, 1},
                      RunCase{"conv_zero_kernel", Conv(0, -1, 0), 64, 1},
                      // Shapes whose element counts overflow 64 bits on the
                      // way: refused, never wrapped into a small count.
                      RunCase{"conv_pad_int32_max", Conv_padded(INT32_MAX), 64, 1},
                      RunCase{"conv_kernel_int32_max", Conv_kernel(INT32_MAX), 64, 1},
                      RunCase{"relu_every_extent_int32_max",
                              Op(3, 0, 0, 1, 1, INT32_MAX, INT32_MAX, INT32_MAX), 0, 1},
                      RunCase{"concat_every_extent_int32_max", Concat_huge(), 0, 1},
                      // A pool's output is its input's size and more with
                      // padding: past int32 elements it is refused too.
                      RunCase{"pool_padded_fits", Pool(2, 1, 2), 0, 0},
                      RunCase{"pool_pad_past_int32_output", Pool(1, 1, 1 << 20), 0, 1},
                      RunCase{"pool_pad_int32_max", Pool(1, 1, INT32_MAX), 0, 1},
                      RunCase{"pool_pad_int32_max_stride_int32_max", Pool(1, INT32_MAX, INT32_MAX), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MlRun, ArgumentsAndOrder) {
  auto a = RandomVec(16, 64);
  float* bufs[1] = {a.data()};
  const VevuvezMLOp relu = Op(3, 0, 0, 0, 1, 1, 4, 4);
  // An empty list is an error, not a run with nothing to do.
  EXPECT_EQ(ML_run(&relu, 0, bufs, 1, nullptr, 0), 1);
  EXPECT_EQ(ML_run(nullptr, 1, bufs, 1, nullptr, 0), 1);
  EXPECT_EQ(ML_run(&relu, 1, nullptr, 1, nullptr, 0), 1);
  // With a buffer count of 0, index 0 is already outside.
  EXPECT_EQ(ML_run(&relu, 1, bufs, 0, nullptr, 0), 1);
  // Records before a bad one have run.
  const VevuvezMLOp ops[2] = {relu, Op(10, 0, 0, 0, 1, 1, 4, 4)};
  // The failure comes from the second record, but the ReLU has already changed the buffer in
  // place. A caller cannot take status 1 to mean that its buffers are unchanged.
  EXPECT_EQ(ML_run(ops, 2, bufs, 1, nullptr, 0), 1);
  for (float v : a) EXPECT_GE(v, 0.0f);
  // A conv without weights fails.
  VevuvezMLOp conv = Conv(0, -1, 2);
  // Output 0 keeps both indices inside the single buffer, so the null weight array is what refuses
  // the record, although the count claims 64 values.
  conv.output = 0;
  EXPECT_EQ(ML_run(&conv, 1, bufs, 1, nullptr, 64), 1);
}

// A record of every code whose tensor is empty (one or more of N, C, H, W,
// and Cout for codes 1 and 7, zero; the others drawn with a fixed seed up to
// INT32_MAX) writes nothing and counts as run: the ReLU record after it
// runs. Negative extents and element counts past int32 still refuse the
// record, and the ReLU after it never runs.
TEST(MlRun, EmptyTensorRecordsRunAsNothing) {
  Rng rng(171);
  enum Kind { kEmpty, kNegative, kPastInt32 };
  const float fill = 7.0f;
  const std::vector<float> src = {-1.0f, 2.0f, -3.0f, 4.0f};
  const std::vector<float> relu = {0.0f, 2.0f, 0.0f, 4.0f};
  const auto w = RandomVec(256, 172);
  for (int trial = 0; trial < 300; ++trial) {
    // The kinds take turns, so each gets 100 of the 300 trials.
    const Kind kind = static_cast<Kind>(trial % 3);
    const int32_t code = 1 + rng.uniform_int(0, 8);
    const bool conv = code == 1, has_cout = code == 1 || code == 7;
    // Extents: N, C, H, W, Cout. A convolution's C and Cout stay small so
    // its weights fit; its window is a valid one.
    int32_t e[5];
    for (int j = 0; j < 5; ++j) {
      const bool small = conv && (j == 1 || j == 4);
      // Drawing the exponent first and the value second spreads the extents over all magnitudes. A
      // plain draw up to 2^30 would almost never give a small one.
      e[j] = small ? rng.uniform_int(1, 4) : rng.chance(0.3) ? INT32_MAX : rng.uniform_int(1, 1 << rng.uniform_int(0, 30));
    }
    // Cout is a candidate for the zero or negative value only where the code reads it. Elsewhere a
    // zero there would not make the tensor empty, and the expected status would be wrong.
    const int fields = has_cout ? 5 : 4;
    if (kind == kEmpty) {
      e[rng.uniform_int(0, fields - 1)] = 0;
      if (rng.chance(0.3)) e[rng.uniform_int(0, fields - 1)] = 0;
    } else if (kind == kNegative) {
      if (rng.chance(0.3)) e[rng.uniform_int(0, fields - 1)] = 0;  // a zero beside it does not excuse it
      // The negative value is stored last, so it stays even when both draws pick the same field.
      e[rng.uniform_int(0, fields - 1)] = rng.chance(0.5) ? -1 : -rng.uniform_int(1, INT32_MAX);
    } else {
      // Four extents of at least 2^8 multiply to at least 2^32, whatever was drawn before.
      for (int j = 0; j < 4; ++j) e[j] = std::max(e[j], 1 << 8);  // at least 2^32 elements
    }
    // The tested record writes to buffer 1 and the ReLU to buffer 2, so the two outputs show
    // separately what each record did.
    VevuvezMLOp ops[2] = {Op(code, 0, 0, 1, e[0], e[1], e[2], e[3]), Op(3, 0, 0, 2, 1, 1, 2, 2)};
    // Codes that do not read Cout get a random value here, negative ones included, which must not
    // affect the status.
    ops[0].Cout = has_cout ? e[4] : rng.uniform_int(-5, 5);
    // Windows of zero or negative size are drawn for the other codes: with an empty tensor even a
    // pool with such a window counts as run. A convolution keeps a real kernel because its weights
    // are checked even when it is empty.
    ops[0].KH = conv ? rng.uniform_int(1, 3) : rng.uniform_int(-2, 3);
    ops[0].KW = conv ? rng.uniform_int(1, 3) : rng.uniform_int(-2, 3);
    ops[0].stride = rng.uniform_int(0, 2);
    ops[0].pad = rng.uniform_int(0, 1);
    ops[0].weight_offset = 0;
    // Both places fit in the 256 values: the kernel needs at most 4 * 4 * 3 * 3 = 144 from offset
    // 0, and the bias ends at 204 or earlier.
    ops[0].bias_offset = rng.chance(0.5) ? -1 : 200;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " code " << code << " N " << e[0] << " C " << e[1]
                                      << " H " << e[2] << " W " << e[3] << " Cout " << ops[0].Cout);
    auto in = src;
    // The buffers hold four floats however large the extents are, so a record that touched its
    // tensors would run past them.
    std::vector<float> out0(4, fill), out1(4, fill);
    float* bufs[3] = {in.data(), out0.data(), out1.data()};
    const int32_t status = ML_run(ops, 2, bufs, 3, w.data(), static_cast<int32_t>(w.size()));
    EXPECT_EQ(in, src);
    EXPECT_EQ(out0, std::vector<float>(4, fill));
    if (kind == kEmpty) {
      EXPECT_EQ(status, 0);
      // The ReLU result proves that the runner went on after the empty record instead of stopping
      // early with status 0.
      EXPECT_EQ(out1, relu);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out1, std::vector<float>(4, fill));
    }
  }
  // An empty convolution still needs weights that fit.
  VevuvezMLOp conv = Conv(0, -1, 2);
  // N = 0 leaves no output, so both table entries can share one array. The kernel still needs 16
  // weights, which is why 15 is refused.
  conv.N = 0, conv.output = 1;
  auto a = RandomVec(64, 173);
  float* bufs[2] = {a.data(), a.data()};
  EXPECT_EQ(ML_run(&conv, 1, bufs, 2, w.data(), 16), 0);
  EXPECT_EQ(ML_run(&conv, 1, bufs, 2, w.data(), 15), 1);
  EXPECT_EQ(ML_run(&conv, 1, bufs, 2, nullptr, 0), 1);
}

TEST(MlRun, SmallNetworkEqualsTheKernelsCalledByHand) {
  // conv 3x3 pad 1 (bias) -> SiLU -> max pool 2 -> conv 1x1 -> add -> concat -> upsample.
  const int N = 2, C = 3, H = 8, W = 8, C1 = 4;
  const auto x = RandomVec(size_t(N) * C * H * W, 65);
  // The layout is 4 * 3 * 9 = 108 weights for the first convolution, its 4 biases at 108, and 16
  // weights for the second from 112 on, 128 in all.
  const auto w = RandomVec(C1 * C * 9 + C1 + C1 * C1, 66);
  // Every buffer has the size of the largest tensor, the upsampled 2 x 8 x 16 x 16, so no record
  // can outgrow its output.
  std::vector<std::vector<float>> b(7, std::vector<float>(size_t(N) * 8 * 16 * 16, 0.0f));
  std::copy(x.begin(), x.end(), b[0].begin());
  std::vector<VevuvezMLOp> ops;
  VevuvezMLOp c1 = Op(1, 0, 0, 1, N, C, H, W);
  c1.Cout = C1, c1.KH = 3, c1.KW = 3, c1.stride = 1, c1.pad = 1, c1.weight_offset = 0, c1.bias_offset = C1 * C * 9;
  ops.push_back(c1);
  ops.push_back(Op(2, 1, 0, 2, N, C1, H, W));
  VevuvezMLOp mp = Op(6, 2, 0, 3, N, C1, H, W);
  // The padding stays 0 from Op, so 8 x 8 becomes 4 x 4, the size used by all the records that
  // follow.
  mp.KH = 2, mp.KW = 2, mp.stride = 2;
  ops.push_back(mp);
  VevuvezMLOp c2 = Op(1, 3, 0, 4, N, C1, 4, 4);
  // The bias offset stays -1, matching the null bias in the call by hand.
  c2.Cout = C1, c2.KH = 1, c2.KW = 1, c2.stride = 1, c2.weight_offset = C1 * C * 9 + C1;
  ops.push_back(c2);
  // The sum goes to buffer 4, which is also its second input. This works because each element
  // depends only on the two values at its own position, and the call by hand aliases the same way.
  ops.push_back(Op(5, 3, 4, 4, N, C1, 4, 4));
  VevuvezMLOp cat = Op(7, 3, 4, 5, N, C1, 4, 4);
  // C counts the channels of the first input and Cout those of the second, so the result has 2 *
  // C1 channels, as the next record expects.
  cat.Cout = C1;
  ops.push_back(cat);
  ops.push_back(Op(9, 5, 0, 6, N, 2 * C1, 4, 4));
  std::vector<float*> ptrs;
  for (auto& v : b) ptrs.push_back(v.data());
  ASSERT_EQ(ML_run(ops.data(), static_cast<int32_t>(ops.size()), ptrs.data(), 7, w.data(),
                   static_cast<int32_t>(w.size())),
            0);
  // By hand.
  std::vector<float> t1(size_t(N) * C1 * H * W), t3(size_t(N) * C1 * 16), t4(t3.size()), t5(t3.size() * 2),
      t6(t5.size() * 4);
  ML_conv2d(x.data(), w.data(), w.data() + C1 * C * 9, N, C, C1, H, W, 3, 3, 1, 1, t1.data());
  // Here SiLU works in place, while the list writes it to a new buffer. The results must still
  // agree bit for bit.
  ML_silu(t1.data(), static_cast<int32_t>(t1.size()));
  ML_max_pool2d(t1.data(), N, C1, H, W, 2, 2, 2, 0, t3.data());
  ML_conv2d(t3.data(), w.data() + C1 * C * 9 + C1, nullptr, N, C1, C1, 4, 4, 1, 1, 1, 0, t4.data());
  ML_add(t3.data(), t4.data(), t4.data(), static_cast<int32_t>(t4.size()));
  ML_concat_chan(t3.data(), C1, t4.data(), C1, N, 16, t5.data());
  // The upsample is not called by hand. Halving i and j finds the source value in the concatenated
  // tensor, so the last record is checked against its definition.
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < 2 * C1; ++c)
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
          ASSERT_TRUE(SameBits(b[6][((size_t(n) * 2 * C1 + c) * 8 + i) * 8 + j],
                               t5[((size_t(n) * 2 * C1 + c) * 4 + i / 2) * 4 + j / 2]));
}

// ------------------------------------------------------------ weight files

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("brim_ml_") + name)).string();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the platform from translating newline bytes. The temporary stream closes at
  // the end of the statement, so the bytes are in the file before a reader opens it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Eight magic bytes followed by the count with its lowest byte first, 12 bytes in all: a count of
// 3 is stored as 03 00 00 00.
std::string Header(uint32_t count) {
  std::string h = "BRMMLW01";
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(count >> (8 * i)));
  return h;
}

// Copies the floats in the byte order of the host.
std::string Floats(std::initializer_list<float> v) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), std::data(v), s.size());
  return s;
}

TEST(MlWeightFiles, ThreeValuesSaveToTwentyFourBytesAndLoadBack) {
  const std::string p = TempPath("three.bin");
  const float v[3] = {1.5f, -2.0f, 3.25f};
  ASSERT_EQ(ML_weights_save(p.c_str(), v, 3), 0);
  // 12 header bytes plus 3 * 4 bytes of values make the 24.
  EXPECT_EQ(ReadBytes(p), Header(3) + Floats({1.5f, -2.0f, 3.25f}));
  float buf[3] = {};
  int32_t count = 0;
  // The buffer has room for 2 of the 3 values. The load is refused rather than cut short, and the
  // count is left untouched.
  EXPECT_EQ(ML_weights_load(p.c_str(), buf, 2, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ML_weights_load(p.c_str(), buf, 3, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(buf[2], 3.25f);
  VevuvezMLPack* pack = nullptr;
  ASSERT_EQ(ML_pack_load(&pack, p.c_str()), 0);
  EXPECT_EQ(ML_pack_count(pack), 3);
  EXPECT_EQ(ML_pack_data(pack)[1], -2.0f);
  ML_pack_free(pack);
  // All three pack functions accept null, so a caller may clean up after a failed load without a
  // test of its own.
  EXPECT_EQ(ML_pack_count(nullptr), 0);
  EXPECT_EQ(ML_pack_data(nullptr), nullptr);
  ML_pack_free(nullptr);
  std::remove(p.c_str());
  const std::string none = TempPath("none.bin");
  // A file left by an earlier run would spoil the check below, so it is removed first.
  std::remove(none.c_str());
  // Saving zero values is refused before the file is created, in line with the loaders, which
  // reject a count of 0.
  EXPECT_EQ(ML_weights_save(none.c_str(), v, 0), 1);
  EXPECT_FALSE(std::filesystem::exists(none));
}

// The bytes of one file and the status each reader must return. The name serves as file name and
// as test name, so cases do not share a file.
struct BadFile {
  const char* name;
  std::string bytes;
  int weights_status, pack_status;
};

class MlWeightFileCases : public ::testing::TestWithParam<BadFile> {};

TEST_P(MlWeightFileCases, BothReaders) {
  const auto& c = GetParam();
  const std::string p = TempPath(c.name);
  WriteBytes(p, c.bytes);
  // Eight places are enough for every count in the table, so a refusal comes from the file and not
  // from the capacity.
  float buf[8] = {};
  EXPECT_EQ(ML_weights_load(p.c_str(), buf, 8, nullptr), c.weights_status);
  // The pointer starts as a non-null value that is never followed, so finding null afterwards
  // proves that the loader cleared it.
  VevuvezMLPack* pack = reinterpret_cast<VevuvezMLPack*>(&buf);  // must become NULL on failure
  const int status = ML_pack_load(&pack, p.c_str());
  EXPECT_EQ(status, c.pack_status);
  if (status) {
    EXPECT_EQ(pack, nullptr);
  }
  // On failure null is passed instead of pack: if the loader had not cleared it, this would free
  // the address of a local array.
  ML_pack_free(status ? nullptr : pack);
  std::remove(p.c_str());
}

// Bytes after the declared values are ignored, while too few are an error: the truncated file
// announces 3 values and holds 2. substr(8) cuts the count out of a full header so that only the
// magic differs. The short header gives its length of 10, because its literal contains a zero byte
// that would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Ml, MlWeightFileCases,
    ::testing::Values(BadFile{"good", Header(2) + Floats({1, 2}), 0, 0},
                      BadFile{"extra_bytes", Header(2) + Floats({1, 2}) + "tail", 0, 0},
                      BadFile{"truncated", Header(3) + Floats({1, 2}), 1, 1},
                      BadFile{"wrong_magic_first", "XRMMLW01" + Header(1).substr(8) + Floats({1}), 1, 1},
                      BadFile{"wrong_magic_last", "BRMMLW02" + Header(1).substr(8) + Floats({1}), 1, 1},
                      BadFile{"count_zero", Header(0), 1, 1},
                      BadFile{"short_header", std::string("BRMMLW01\x01\x00", 10), 1, 1},
                      BadFile{"empty", std::string(), 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MlWeightFiles, AHugeCountInATinyFileFailsWithoutAllocating) {
  const std::string p = TempPath("huge.bin");
  // The first two counts do not fit in int32. 0x7FFFFFFF does, but would need about 8 GiB, and 2
  // is only one float more than the file holds.
  for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 2u}) {
    WriteBytes(p, Header(count) + Floats({1.0f}));
    const uint64_t before = ml_scratch_attempts();
    VevuvezMLPack* pack = nullptr;
    EXPECT_EQ(ML_pack_load(&pack, p.c_str()), 1) << count;
    EXPECT_EQ(pack, nullptr);
    // An unchanged attempt counter shows that the count was checked against the file before any
    // memory was requested, not that a request was made and failed.
    EXPECT_EQ(ml_scratch_attempts(), before) << count;
  }
  std::remove(p.c_str());
}

TEST(MlWeightFiles, AllocationFailureLeavesNoPack) {
  const std::string p = TempPath("alloc.bin");
  const float v[2] = {1, 2};
  ASSERT_EQ(ML_weights_save(p.c_str(), v, 2), 0);
  for (int k : {0, 1}) {
    // 0 fails the first allocation, 1 lets it succeed and fails the second. In both cases the
    // caller must be left with null.
    ml_scratch_fail_after(k);  // the record, then the values
    VevuvezMLPack* pack = nullptr;
    EXPECT_EQ(ML_pack_load(&pack, p.c_str()), 1);
    EXPECT_EQ(pack, nullptr);
    // The checks above are EXPECT and not ASSERT, so this reset is reached even when one fails,
    // and the failure mode does not leak into later tests.
    ml_scratch_fail_after(-1);
  }
  std::remove(p.c_str());
}

}  // namespace
}  // namespace brim::test
