// Shader programs: small instructions over float vectors of one to four
// channels, built node by node by the MaterialX translators, folded and
// deduplicated as they are added, evaluated over planar spans of texels and
// compiled into register programs for grid runs. A builder and everything
// compiled from it belong to one translation; once built, the instruction
// list is only read, by any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace brim_mtlx {

enum ProgramOp : uint8_t {
  OP_CONST = 0,
  OP_TEXCOORD,
  OP_IMAGE,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_MIN,
  OP_MAX,
  OP_ATAN2,
  OP_ABS,
  OP_FLOOR,
  OP_CEIL,
  OP_ROUND,
  OP_SIGN,
  OP_SIN,
  OP_COS,
  OP_TAN,
  OP_ASIN,
  OP_ACOS,
  OP_SQRT,
  OP_EXP,
  OP_LN,
  OP_FRACT,
  OP_CLAMP,
  OP_MIX,
  OP_SMOOTHSTEP,
  OP_DOT,
  OP_LENGTH,
  OP_NORMALIZE,
  OP_CROSS,
  OP_SWIZZLE,
  OP_COMBINE,
  OP_IF_GREATER,
  OP_IF_GREATER_EQ,
  OP_IF_EQUAL,
  OP_SRGB_TO_LINEAR,
  OP_LINEAR_TO_SRGB,
  OP_MATRIX3,
  OP_RGB_TO_HSV,
  OP_HSV_TO_RGB,
  OP_NORMAL_MAP,
  OP_NOISE2D,
  OP_NOISE3D,
  OP_FRACTAL3D,
  OP_CELLNOISE2D,
  OP_CELLNOISE3D,
  OP_WORLEY2D,
};
inline constexpr int32_t kProgramOpCount = 50;

// Swizzle codes beyond the four source channels.
inline constexpr uint8_t kSwizzleZero = 4;
inline constexpr uint8_t kSwizzleOne = 5;

// One instruction. Operands are values (indices of earlier instructions),
// -1 where the op takes fewer.
struct ProgramInstr {
  uint8_t op = OP_CONST;
  uint8_t channels = 1;
  int32_t src[4] = {-1, -1, -1, -1};
  int32_t image = -1;
  uint8_t swizzle[4] = {0, 1, 2, 3};
  float params[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// One distinct image use; OP_IMAGE refers to it by index.
struct MtlxImageInput {
  std::string path;
  bool tiled = false;
  int32_t u_mode = 0;  // 0 clamp, 1 periodic, 2 mirror, 3 constant border
  int32_t v_mode = 0;
  int32_t closest = 0;
  int32_t transfer = 0;  // 0 linear, 1 sRGB, 2 gamma 2.2, 3 gamma 1.8
  float fallback[4] = {0, 0, 0, 0};
  bool color_output = false;
};

// Owns its instructions and image inputs; values stay valid while it lives.
struct ProgramBuilder {
  std::vector<ProgramInstr> instrs;
  std::vector<MtlxImageInput> images;
  std::unordered_multimap<uint64_t, int32_t> index;  // content hash -> value
};

// ---- builder. Every operation returns a value (-1: none) and never fails.

// Adds one instruction: constants are normalised, instructions whose
// operands are all constants are evaluated now (one texel, the evaluator
// below) and become a constant, and equal instructions share one value.
int32_t ProgramBuilder_emit(ProgramBuilder* b, const ProgramInstr& instr);
// A constant of n channels (n clamped to 1..4); NaN and infinities store 0.
int32_t ProgramBuilder_const(ProgramBuilder* b, const float* values, int32_t n);
int32_t ProgramBuilder_scalar(ProgramBuilder* b, float v);
// True when value is a constant whose every channel equals v.
bool ProgramBuilder_is_const_value(const ProgramBuilder* b, int32_t value, float v);
// Channel count of a value, 0 for -1.
int32_t ProgramBuilder_channels(const ProgramBuilder* b, int32_t value);

int32_t ProgramBuilder_unary(ProgramBuilder* b, ProgramOp op, int32_t a);
int32_t ProgramBuilder_binary(ProgramBuilder* b, ProgramOp op, int32_t a, int32_t x);
// Arithmetic with the algebraic identities of the translators: a missing
// or neutral side returns the other side widened; mul puts a constant
// second; div (a, a) gives 1 even where OP_DIV would give 0 (a = 0).
int32_t ProgramBuilder_add(ProgramBuilder* b, int32_t a, int32_t x);
int32_t ProgramBuilder_sub(ProgramBuilder* b, int32_t a, int32_t x);
int32_t ProgramBuilder_mul(ProgramBuilder* b, int32_t a, int32_t x);
int32_t ProgramBuilder_div(ProgramBuilder* b, int32_t a, int32_t x);
int32_t ProgramBuilder_mix(ProgramBuilder* b, int32_t from, int32_t to, int32_t weight);
int32_t ProgramBuilder_clamp(ProgramBuilder* b, int32_t x, int32_t low, int32_t high);
int32_t ProgramBuilder_combine(ProgramBuilder* b, int32_t x, int32_t y, int32_t z, int32_t w);
int32_t ProgramBuilder_dot(ProgramBuilder* b, int32_t a, int32_t x);
// Rec. 709 luminance of channels 0-2 (scalars pass through).
int32_t ProgramBuilder_luminance(ProgramBuilder* b, int32_t a);
int32_t ProgramBuilder_matrix3(ProgramBuilder* b, int32_t a, const float m[9]);
int32_t ProgramBuilder_max_component(ProgramBuilder* b, int32_t a);
// Drops positive scalar factors, which cannot change a direction.
int32_t ProgramBuilder_normalize(ProgramBuilder* b, int32_t a);
// op is OP_IF_GREATER, OP_IF_GREATER_EQ or OP_IF_EQUAL; constant
// conditions are decided here and emit nothing.
int32_t ProgramBuilder_select(ProgramBuilder* b, ProgramOp op, int32_t value1, int32_t value2, int32_t in1,
                              int32_t in2);
// To n channels: scalars broadcast, missing colour channels read 0 and a
// missing alpha reads 1, extra channels are cut.
int32_t ProgramBuilder_widen(ProgramBuilder* b, int32_t a, int32_t n);
// MaterialX channel text ("rgb", "xxy", "01", ...), composed with an inner
// swizzle and looked through a combine where that is exact.
int32_t ProgramBuilder_swizzle(ProgramBuilder* b, int32_t a, const char* text);
int32_t ProgramBuilder_image(ProgramBuilder* b, int32_t image_index, int32_t uv);

// The text that identifies an image input: its path, then
// "|%d%d%d%d%d%d|%.6g,%.6g,%.6g,%.6g" of its fields.
std::string MtlxImageInput_key(const MtlxImageInput& input);

// ---- evaluator.

// Computes instr.channels planes of out for texels 0 .. n-1 from planar
// sources (channel k of a source at src + k * stride; null for a missing
// operand). out never overlaps a source. OP_TEXCOORD and OP_IMAGE are
// filled by the caller. Keeps no state; safe on separate registers from
// any number of threads.
void Program_eval_instr(const ProgramInstr& instr, int32_t n, float* out, const float* src0, int32_t ch0,
                        const float* src1, int32_t ch1, const float* src2, int32_t ch2, const float* src3,
                        int32_t ch3, int32_t stride);

uint32_t Mtlx_hash32(uint32_t v);
// Gradient noise of one channel (the channel seeds the lattice).
float Mtlx_noise_gradient(float x, float y, float z, int32_t channel);
// Value of one lattice corner (bit 0: dx, bit 1: dy, bit 2: dz) of the cell
// (ix, iy, izc) seen from the fractional position (fx, fy, fz).
float Mtlx_noise_corner(uint32_t ix, uint32_t iy, uint32_t izc, float fx, float fy, float fz, int32_t corner);
float Mtlx_noise_worley2d(float x, float y, float jitter);
// Cell noise in [0, 1] of one channel; z is ignored when three_d is false.
float Mtlx_noise_cell(float x, float y, float z, bool three_d, int32_t channel);
// Float to int32 for the lattice hashes: NaN gives 0, out-of-range values
// the nearest end; in-range values truncate as a cast does.
int32_t Mtlx_saturate_i32(float x);

// ---- single points.

// Values already evaluated in one point evaluation, by value index.
using ProgramPointMemo = std::unordered_map<int32_t, std::array<float, 4>>;
inline constexpr int32_t kProgramPointDepth = 256;

// The value at (u, v) into out[0..3] (channels past its count read 0).
// Fails for -1, for a walk deeper than 256 operands, and for a value that
// depends on an image sample or a noise op. memo holds one point's values.
bool Program_eval_point(const ProgramBuilder* b, int32_t value, float u, float v, float out[4],
                        ProgramPointMemo* memo, int32_t depth);
// Program_eval_point with a fresh memo at depth 0.
bool Program_eval_at(const ProgramBuilder* b, int32_t value, float u, float v, float out[4]);

// ---- compiler and queries.

struct ProgramStep {
  int32_t value = -1;
  int32_t out = -1;
  int32_t src[4] = {-1, -1, -1, -1};
  uint8_t src_channels[4] = {1, 1, 1, 1};
};

// Register numbers are 32-bit: every constant has a register of its own,
// so a large document can need more than 32,767 of them.
struct Program {
  std::vector<ProgramStep> steps;
  std::vector<int32_t> const_values;
  std::vector<int32_t> const_registers;
  int32_t texcoord_register = -1;
  int32_t register_count = 0;
  std::vector<int32_t> output_registers;  // -1 for a root of -1
  std::vector<uint8_t> output_channels;   // 0 for a root of -1
};

// Orders what the roots need (operands first) over registers reused as
// soon as a value is dead; roots survive to the end.
Program Program_compile(const ProgramBuilder* b, const int32_t* roots, int32_t root_count);
// Adds the image index of every OP_IMAGE reachable from root and not yet
// marked in visited (one byte per instruction, shared between calls).
void Program_collect_images(const ProgramBuilder* b, int32_t root, std::vector<uint8_t>* visited,
                            std::vector<int32_t>* images);
// Structural FNV-1a hash (names no instruction index), memoised in memo.
uint64_t Program_node_hash(const ProgramBuilder* b, int32_t value, std::unordered_map<int32_t, uint64_t>* memo);

struct ProgramAffine {
  bool found = false;
  int32_t image = -1;  // the OP_IMAGE value, or a swizzle of one
  float scale = 1.0f;
  float offset = 0.0f;
};
// Recognises value = image * scale + offset (constants read channel 0).
ProgramAffine Program_affine_image(const ProgramBuilder* b, int32_t value, int32_t depth);

inline constexpr uint64_t kProgramHashStart = 0x14650fb0739d0383ull;
inline constexpr uint64_t kProgramHashMissing = 0x9e3779b97f4a7c15ull;
inline constexpr int32_t kProgramAffineDepth = 32;

}  // namespace brim_mtlx
