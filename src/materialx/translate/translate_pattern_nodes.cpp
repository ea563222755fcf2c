// Pattern nodes (ramps, splits, checkerboard, noise) and shading helpers
// (normal maps, height to normal, blackbody, artistic IOR, roughness
// conversions): emitted as program ops, or folded now when constant.
#include <algorithm>
#include <cmath>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate_nodes_internal.h"

namespace brim_mtlx {

namespace {

// Central differences a 256-texel texture's footprint apart.
constexpr float kHeightStep = 1.0f / 1024.0f;
// Gain on the height difference in Height_to_normal. With scale 1, a difference of 0.5 across the
// two samples tilts the normal by 45 degrees.
constexpr float kHeightSlope = 2.0f;
// Blackbody clamps to this range, outside which its polynomial fits do not hold. The lower end
// also keeps the divisions by t away from zero.
constexpr float kKelvinLow = 1667.0f, kKelvinHigh = 25000.0f;
// Staying below 1 keeps both denominators in Artistic_ior, 1 - r and 1 - sqrt(r), above zero. At
// the limit the upper index is about 398.
constexpr float kReflectivityMax = 0.99f;
// Keeps sqrt(1 - anisotropy) at about 0.141 or more, so the division in Roughness_anisotropy stays
// finite.
constexpr float kAnisotropyMax = 0.98f;
// Applies to the squared roughness, so it corresponds to an input roughness of 0.001.
constexpr float kRoughnessFloor = 1e-6f;

struct Pattern : NodeOps {
  int32_t Clamp01(int32_t x) const { return ProgramBuilder_clamp(b, x, K(0.0f), K(1.0f)); }
  int32_t X(int32_t v) const { return Pick(v, 0); }
  int32_t Y(int32_t v) const { return Pick(v, 1); }
  int32_t T() const { return Mtlx_texcoord_input(ctx, node, "texcoord", uv); }
  // Emits an operation with two sources. Parameters keep the defaults of ProgramInstr, so
  // operations that need them, such as noise, fill in their own instruction.
  int32_t Emit(ProgramOp op, int32_t channels, int32_t a, int32_t x) const {
    ProgramInstr in;
    in.op = op;
    in.channels = static_cast<uint8_t>(channels);
    in.src[0] = a;
    in.src[1] = x;
    return ProgramBuilder_emit(b, in);
  }
};

// The ramps clamp their weight, so a coordinate outside 0..1 holds the end value: u = 1.3 gives
// valuer unchanged. The splits compare the unclamped coordinate with center instead.
bool Ramp_node(const Pattern& p, const std::string& cat, int32_t* out) {
  ProgramBuilder* b = p.b;
  if (cat == "ramplr") {
    *out = ProgramBuilder_mix(b, p.In("valuel", p.n), p.In("valuer", p.n), p.Clamp01(p.X(p.T())));
  } else if (cat == "ramptb") {
    *out = ProgramBuilder_mix(b, p.In("valueb", p.n), p.In("valuet", p.n), p.Clamp01(p.Y(p.T())));
  } else if (cat == "ramp4") {
    // Read once and used for both axes, so the two weights come from the same coordinate.
    const int32_t t = p.T();
    const int32_t s = p.Clamp01(p.X(t)), u = p.Clamp01(p.Y(t));
    // Blends along u on the bottom and top edges first, then along v between the two results.
    const int32_t bottom = ProgramBuilder_mix(b, p.In("valuebl", p.n), p.In("valuebr", p.n), s);
    const int32_t top = ProgramBuilder_mix(b, p.In("valuetl", p.n), p.In("valuetr", p.n), s);
    *out = ProgramBuilder_mix(b, bottom, top, u);
  } else if (cat == "splitlr") {
    *out = ProgramBuilder_select(b, OP_IF_GREATER, p.X(p.T()), p.In("center", 1), p.In("valuer", p.n),
                                 p.In("valuel", p.n));
  } else if (cat == "splittb") {
    *out = ProgramBuilder_select(b, OP_IF_GREATER, p.Y(p.T()), p.In("center", 1), p.In("valuet", p.n),
                                 p.In("valueb", p.n));
  } else if (cat == "checkerboard") {
    // Tiling is applied before the offset, so the offset counts in tiles. With tiling 8 and no
    // offset, uv (0.3, 0.6) becomes (2.4, 4.8).
    const int32_t q = p.Sub(p.Mul(p.T(), p.In("uvtiling", 2)), p.In("uvoffset", 2));
    const int32_t f = ProgramBuilder_unary(b, OP_FLOOR, q);
    // The parity of the summed cell indices picks the colour: cell (2, 4) sums to 6, remainder 0,
    // color1; cell (1, 4) sums to 5, remainder 1, color2. Comparing with 0.5 avoids an exact float
    // test.
    const int32_t c = ProgramBuilder_binary(b, OP_MOD, p.Add(p.X(f), p.Y(f)), p.K(2.0f));
    *out = ProgramBuilder_select(b, OP_IF_GREATER_EQ, c, p.K(0.5f), p.In("color2", 3), p.In("color1", 3));
  } else {
    return false;
  }
  return true;
}

bool Noise_node(const Pattern& p, const std::string& cat, int32_t* out) {
  struct Row {
    const char* category;
    ProgramOp op;
  };
  static constexpr Row kRows[] = {{"noise2d", OP_NOISE2D},         {"noise3d", OP_NOISE3D},
                                  {"fractal3d", OP_FRACTAL3D},     {"cellnoise2d", OP_CELLNOISE2D},
                                  {"cellnoise3d", OP_CELLNOISE3D}, {"worleynoise2d", OP_WORLEY2D},
                                  {"worleynoise3d", OP_WORLEY2D}};
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (cat == r.category) row = &r;
  // Returns before the note is added, so categories outside the table leave no trace in the notes.
  if (!row) return false;
  ProgramBuilder* b = p.b;
  Mtlx_add_note(p.ctx, cat + " evaluated with BrimUSD's gradient/cell noise (pattern differs from MaterialX reference)");
  int32_t position;
  if (cat.find("2d") != std::string::npos) {
    position = p.T();
  } else if (Mtlx_input_is_connected(p.node, "position")) {
    position = p.In("position", 3);
  } else {
    position = ProgramBuilder_combine(b, p.X(p.uv), p.Y(p.uv), p.K(0.0f), -1);
  }
  ProgramInstr in;
  in.op = row->op;
  in.channels = static_cast<uint8_t>(p.n);
  in.src[0] = position;
  if (row->op == OP_FRACTAL3D) {
    // Instruction parameters are plain floats, so these settings are read as constants now rather
    // than emitted as program values. Slot 0 is left for the jitter of the Worley operation.
    in.params[1] = Mtlx_input_constant(p.ctx, p.node, "octaves", 3.0f);
    in.params[2] = Mtlx_input_constant(p.ctx, p.node, "lacunarity", 2.0f);
    in.params[3] = Mtlx_input_constant(p.ctx, p.node, "diminish", 0.5f);
  } else if (row->op == OP_WORLEY2D) {
    in.params[0] = Mtlx_input_constant(p.ctx, p.node, "jitter", 1.0f);
  }
  const int32_t noise = ProgramBuilder_emit(b, in);
  // Only gradient and fractal noise are scaled by amplitude; cell and Worley noise are returned as
  // emitted.
  if (row->op == OP_NOISE2D || row->op == OP_NOISE3D || row->op == OP_FRACTAL3D) {
    const int32_t pivot = row->op == OP_FRACTAL3D ? -1 : p.In("pivot", 1);
    *out = p.Add(p.Mul(noise, p.In("amplitude", p.n)), pivot);
  } else {
    *out = noise;
  }
  return true;
}

// Uses the built-in operation when the node has no connected frame, and otherwise spells out the
// tangent-frame sum itself.
int32_t Normal_map(const Pattern& p) {
  ProgramBuilder* b = p.b;
  const int32_t v = p.In("in", 3);
  const brim::MtlxMaterialInput* scale_in = Mtlx_find_input(p.node, "scale");
  // A vector2 scale keeps separate x and y strengths; any other type is read as one strength for
  // both.
  const int32_t scale = p.In("scale", scale_in && scale_in->type == "vector2" ? 2 : 1);
  if (brim::Mtlx_to_lower(Mtlx_input_string(p.ctx, p.node, "space")) == "object")
    Mtlx_add_note(p.ctx, "object-space normalmap treated as tangent space");
  const bool has_n = Mtlx_input_is_connected(p.node, "normal"), has_t = Mtlx_input_is_connected(p.node, "tangent");
  const bool has_b = Mtlx_input_is_connected(p.node, "bitangent");
  // One connected frame vector is enough to leave this short path; whichever of the others are
  // unconnected get defaults below.
  if (!has_n && !has_t && !has_b) return p.Emit(OP_NORMAL_MAP, 3, v, scale);
  const float z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  const int32_t nn = has_n ? p.In("normal", 3) : ProgramBuilder_const(b, z, 3);
  const int32_t t = has_t ? p.In("tangent", 3) : ProgramBuilder_const(b, x, 3);
  // With the default normal and tangent the cross product gives (0, 1, 0). It is normalised
  // because connected vectors need not be unit length or perpendicular.
  const int32_t bt = has_b ? p.In("bitangent", 3) : ProgramBuilder_normalize(b, p.Emit(OP_CROSS, 3, nn, t));
  // Decodes texels from 0..1 to -1..1, so 0.5 means no tilt on that axis.
  const int32_t e = p.Sub(p.Mul(v, p.K(2.0f)), p.K(1.0f));
  const int32_t s = ProgramBuilder_widen(b, scale, 2);
  // Scale multiplies only x and y; z is left alone, so a larger scale tilts the normal further
  // once the sum is normalised.
  const int32_t sum = p.Add(p.Add(p.Mul(t, p.Mul(p.X(e), p.X(s))), p.Mul(bt, p.Mul(p.Y(e), p.Y(s)))),
                            p.Mul(nn, ProgramBuilder_swizzle(b, e, "z")));
  return ProgramBuilder_normalize(b, sum);
}

int32_t Height_to_normal(const Pattern& p) {
  ProgramBuilder* b = p.b;
  const brim::MtlxMaterialInput* in = Mtlx_find_input(p.node, "in");
  const float up[3] = {0, 0, 1};
  // A height that is not connected cannot vary over the surface, so the result is the flat normal.
  if (!in || in->source < 0) return ProgramBuilder_const(b, up, 3);
  const float dx3[3] = {kHeightStep, 0, 0}, dy3[3] = {0, kHeightStep, 0};
  const int32_t dx = ProgramBuilder_swizzle(b, ProgramBuilder_const(b, dx3, 3), "xy");
  const int32_t dy = ProgramBuilder_swizzle(b, ProgramBuilder_const(b, dy3, 3), "xy");
  // Translates the upstream connection again at a shifted coordinate. The four calls below
  // therefore translate that branch four times, which adds up when such nodes are chained.
  auto h = [&](int32_t at) {
    return ProgramBuilder_widen(b, Mtlx_translate_connection(p.ctx, in->source, in->source_output, at), 1);
  };
  const int32_t hx = p.Sub(h(p.Add(p.uv, dx)), h(p.Sub(p.uv, dx)));
  const int32_t hy = p.Sub(h(p.Add(p.uv, dy)), h(p.Sub(p.uv, dy)));
  const int32_t k = p.Mul(p.In("scale", 1), p.K(kHeightSlope));
  // The slope is negated because the normal leans away from rising height. For hx = 0.5, hy = 0
  // and k = 2 this is (-1, 0, 1), which normalises to about (-0.71, 0, 0.71).
  const int32_t c = ProgramBuilder_combine(b, p.Mul(p.Mul(hx, k), p.K(-1.0f)), p.Mul(p.Mul(hy, k), p.K(-1.0f)),
                                           p.K(1.0f), -1);
  Mtlx_add_note(p.ctx, "heighttonormal uses central differences (scale normalised to a 256-texel footprint)");
  return ProgramBuilder_normalize(b, c);
}

// Computed entirely at translation time from a constant temperature, so the program receives one
// finished colour.
int32_t Blackbody(const Pattern& p) {
  float t = Mtlx_input_constant(p.ctx, p.node, "temperature", 5000.0f);
  t = std::max(std::min(t, kKelvinHigh), kKelvinLow);
  const float t2 = t * t, t3 = t2 * t;
  const float x = t <= 4000.0f ? -0.2661239e9f / t3 - 0.2343589e6f / t2 + 0.8776956e3f / t + 0.179910f
                               : -3.0258469e9f / t3 + 2.1070379e6f / t2 + 0.2226347e3f / t + 0.240390f;
  const float x2 = x * x, x3 = x2 * x;
  float y;
  if (t <= 2222.0f) {
    y = -1.1063814f * x3 - 1.34811020f * x2 + 2.18555832f * x - 0.20219683f;
  } else if (t <= 4000.0f) {
    y = -0.9549476f * x3 - 1.37418593f * x2 + 2.09137015f * x - 0.16748867f;
  } else {
    y = 3.0817580f * x3 - 5.87338670f * x2 + 3.75112997f * x - 0.37001483f;
  }
  // Converts chromaticity to XYZ with Y fixed at 1, which is why the middle term of each matrix
  // row below is a bare constant.
  const float X = x / y, Z = (1.0f - x - y) / y;
  float rgb[3] = {3.2406f * X - 1.5372f - 0.4986f * Z, -0.9689f * X + 1.8758f + 0.0415f * Z,
                  0.0557f * X - 0.2040f + 1.0570f * Z};
  // Dividing by the largest channel keeps the hue and drops brightness. With Y = 1 at least one
  // channel is positive, so the divisor is too.
  const float top = std::max(rgb[0], std::max(rgb[1], rgb[2]));
  for (float& c : rgb) {
    c = c / top;
    // Clips channels outside the gamut. The negated comparison also catches NaN, so a NaN
    // temperature ends as black.
    if (!(c > 0.0f)) c = 0.0f;
  }
  return ProgramBuilder_const(p.b, rgb, 3);
}

int32_t Artistic_ior(const Pattern& p, const std::string& output) {
  ProgramBuilder* b = p.b;
  const int32_t r = ProgramBuilder_clamp(b, p.In("reflectivity", 3), p.K(0.0f), p.K(kReflectivityMax));
  const int32_t g = p.In("edge_color", 3);
  const int32_t sr = ProgramBuilder_unary(b, OP_SQRT, r);
  const int32_t one = p.K(1.0f);
  // The two ends of the index range for a given reflectivity: r = 0.04 gives n_min of about 0.92
  // and n_max = 1.5. An edge_color of 0 selects n_max, and 1 selects n_min.
  const int32_t n_min = p.Div(p.Sub(one, r), p.Add(one, r));
  const int32_t n_max = p.Div(p.Add(one, sr), p.Sub(one, sr));
  const int32_t ior = ProgramBuilder_mix(b, n_max, n_min, g);
  if (output != "extinction") return ior;
  const int32_t ip = p.Add(ior, one), im = p.Sub(ior, one);
  // Solves for the squared extinction that restores reflectivity r at the chosen index. At r =
  // 0.04 and index 1.5 it is 6.25 * 0.04 - 0.25 = 0, so rounding can dip below zero, hence the
  // maximum before the root.
  const int32_t k2 = p.Div(p.Sub(p.Mul(p.Mul(ip, ip), r), p.Mul(im, im)), p.Sub(one, r));
  return ProgramBuilder_unary(b, OP_SQRT, ProgramBuilder_binary(b, OP_MAX, k2, p.K(0.0f)));
}

int32_t Roughness_anisotropy(const Pattern& p) {
  ProgramBuilder* b = p.b;
  const int32_t rough = p.In("roughness", 1);
  const int32_t a = ProgramBuilder_clamp(b, p.Mul(rough, rough), p.K(kRoughnessFloor), p.K(1.0f));
  // Returns equal roughness on both axes only when anisotropy is neither positive nor connected,
  // since a connected value is not known until the program runs.
  if (!(Mtlx_input_constant(p.ctx, p.node, "anisotropy", 0.0f) > 0.0f) &&
      !Mtlx_input_is_connected(p.node, "anisotropy"))
    return ProgramBuilder_combine(b, a, a, -1, -1);
  const int32_t aniso = ProgramBuilder_clamp(b, p.In("anisotropy", 1), p.K(0.0f), p.K(kAnisotropyMax));
  const int32_t k = ProgramBuilder_unary(b, OP_SQRT, p.Sub(p.K(1.0f), aniso));
  // Roughness 0.5 and anisotropy 0.75 give a = 0.25 and k = 0.5, hence (0.5, 0.125). Only the
  // first axis is capped, because dividing by k can push it past 1.
  return ProgramBuilder_combine(b, ProgramBuilder_binary(b, OP_MIN, p.Div(a, k), p.K(1.0f)), p.Mul(a, k), -1, -1);
}

}  // namespace

bool Mtlx_translate_pattern_node(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                                 const std::string& output, int32_t uv, int32_t* out) {
  const Pattern p{{ctx, node, uv, ctx->program, Mtlx_node_channels(node)}};
  const std::string& cat = node.category;
  if (Ramp_node(p, cat, out) || Noise_node(p, cat, out)) return true;
  if (cat == "normalmap") {
    *out = Normal_map(p);
  } else if (cat == "heighttonormal") {
    *out = Height_to_normal(p);
  } else if (cat == "blackbody") {
    *out = Blackbody(p);
  } else if (cat == "artistic_ior") {
    *out = Artistic_ior(p, output);
  } else if (cat == "roughness_anisotropy") {
    *out = Roughness_anisotropy(p);
  } else if (cat == "roughness_dual") {
    // Squares each axis on its own, so (0.5, 0.2) becomes (0.25, 0.04), with the same floor and
    // ceiling as the anisotropic version.
    const int32_t r = p.In("roughness", 2);
    *out = ProgramBuilder_clamp(p.b, p.Mul(r, r), p.K(kRoughnessFloor), p.K(1.0f));
  } else {
    return false;
  }
  return true;
}

}  // namespace brim_mtlx
