// Output slot decisions: constants, direct references to a source texture,
// baked maps; the roughness-metalness pairing, mean flags, and bakes
// evaluated in the common texture space of their inputs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "materialx/bake/bake_context.h"
#include "runtime/fileio/fileio.h"

namespace brim_mtlx {

namespace {

// Absolute slack on each coefficient, used for the identity test and for comparing the two
// channels of a normal-map strength.
constexpr float kIdentityTolerance = 1e-6f;
// Relative slack: Affine_check multiplies it by the magnitude of the expected value plus one.
constexpr float kAffineTolerance = 0.0001f;
constexpr float kSpaceMatchTolerance = 1e-5f;
// Smallest determinant magnitude that MtlxBake_detect_texture_space will divide by when it inverts
// the shared transform.
constexpr float kMinDeterminant = 1e-8f;
// A PNG opens with an 8-byte signature, 8 bytes of chunk length and type, 8 of width and height,
// then bit depth and colour type. The colour type is therefore byte 25, and 26 bytes are enough to
// read it.
constexpr int32_t kPngHeaderBytes = 26;

// Bounds-checked lookup: an unset (-1) or out-of-range id gives nullptr, so callers can test a
// graph edge and fetch it in one step. The pointer aims into the instruction vector and must not
// be kept while instructions are being added.
const ProgramInstr* Instr(const ProgramBuilder* b, int32_t v) {
  if (v < 0 || v >= static_cast<int32_t>(b->instrs.size())) return nullptr;
  return &b->instrs[v];
}

bool Is_op(const ProgramBuilder* b, int32_t v, ProgramOp op) {
  const ProgramInstr* in = Instr(b, v);
  return in && in->op == op;
}

// Channels past the last one repeat it, so a one-channel constant 0.5 reads as 0.5 for every k. A
// channel count of zero is treated as one, which keeps the index from going negative.
float Const_channel(const ProgramInstr& c, int32_t k) {
  const int32_t ch = c.channels > 0 ? c.channels : 1;
  return c.params[k < ch ? k : ch - 1];
}

// The channel a swizzle of an image picks (-1 for RGB), or false.
bool Swizzle_channel(const ProgramInstr& sw, int32_t* channel) {
  const uint8_t* z = sw.swizzle;
  if (sw.channels == 1) {
    if (z[0] > 3) return false;
    *channel = z[0];
    return true;
  }
  if (sw.channels != 3 && sw.channels != 4) return false;
  // A broadcast such as {1,1,1} counts as a pick of channel 1, while {0,1,2} below is plain RGB
  // and reports -1. A reordering such as {2,1,0} matches neither and is refused, because one
  // channel number can't express it.
  if (z[0] <= 3 && z[0] == z[1] && z[1] == z[2]) {
    *channel = z[0];
    return true;
  }
  if (z[0] == 0 && z[1] == 1 && z[2] == 2) {
    *channel = -1;
    return true;
  }
  return false;
}

// Compares the affine guess t with the real uv program at one point. The slack grows with the
// value: an expected U of 9 may differ by 0.001, one near 0 by about 0.0001.
bool Affine_check(const ProgramBuilder* b, int32_t uv, const float t[6], float x, float y) {
  float out[4];
  if (!Program_eval_at(b, uv, x, y, out)) return false;
  const float U = out[0], V = out[1];
  if (std::fabs(t[0] * x + t[1] * y + t[2] - U) > (std::fabs(U) + 1.0f) * kAffineTolerance) return false;
  if (std::fabs(t[3] * x + t[4] * y + t[5] - V) > (std::fabs(V) + 1.0f) * kAffineTolerance) return false;
  return true;
}


// The file that stands for an input when one file must be opened: the
// first tile's for a tiled input.
std::string First_file(const MtlxBakeContext* ctx, int32_t image) {
  const MtlxImageInput& in = ctx->builder.images[image];
  const int32_t tile = (in.tiled && !ctx->tiles.empty() && ctx->tiles[0] > 0) ? ctx->tiles[0] : 0;
  return MtlxBake_input_path(in, in.tiled ? tile : 0);
}

// Copies a finished match into the slot. Try_reference calls it only after its last test, so a
// refused reference leaves no half-written slot behind.
void Take_reference(BakeSlot* s, const TextureRef& r) {
  s->kind = SLOT_TEXTURE;
  s->image = r.image;
  s->channel = r.channel;
  std::memcpy(s->scale, r.scale, sizeof r.scale);
  std::memcpy(s->offset, r.offset, sizeof r.offset);
  std::memcpy(s->uv, r.uv, sizeof r.uv);
  s->normal_map = r.normal_map;
}

// Turns a reference back into a bake. The reference fields go back to their BakeSlot defaults so
// that no scale, uv or flip meant for the source file is applied to the baked map as well; the
// constant, mean flag and bake target are left alone.
void Make_baked(BakeSlot* s) {
  const BakeSlot fresh;
  s->kind = SLOT_BAKED;
  s->image = fresh.image;
  s->channel = fresh.channel;
  std::memcpy(s->scale, fresh.scale, sizeof fresh.scale);
  std::memcpy(s->offset, fresh.offset, sizeof fresh.offset);
  std::memcpy(s->uv, fresh.uv, sizeof fresh.uv);
  s->normal_map = 0;
  s->consumer_flips = 0;
}

// Step 3: a reference for a slot that would otherwise be baked.
void Try_reference(MtlxBakeContext* ctx, int32_t s, int32_t value) {
  const brim::MtlxBakeOptions& o = ctx->options;
  float def[3];
  const int32_t n = MtlxOutput_default(s, def);
  const bool direction = MtlxOutput_is_direction(s);
  // Only these two scalar slots may carry an offset, and only when the consumer applies
  // transforms; for the other slots a value of the form scale * image + offset has to be baked.
  const bool remap = o.consumer_transforms && (s == kSlotBaseMetalness || s == kSlotSpecularRoughness);
  TextureRef ref;
  // Every early return from here on leaves the slot as SLOT_BAKED, which MtlxBake_decide_slots
  // sets before the call.
  if (!MtlxBake_match_texture(&ctx->builder, value, n, direction, &ref, remap)) return;
  const MtlxImageInput& input = ctx->builder.images[ref.image];
  if (input.transfer != 0 && input.transfer != 1) return;
  // Direction slots accept transfer 0 only, and the colour slots below accept 1 only. The
  // remaining slots take either.
  if (direction && input.transfer != 0) return;
  // A tiled input can be referenced only with untouched coordinates; any scale, rotation or shift
  // sends the slot to a bake.
  if (input.tiled && !Mtlx_is_identity_uv(ref.uv)) return;
  if (!MtlxBake_input_exists(ctx, ref.image)) return;
  if (s == kSlotBaseColor || s == kSlotEmissionColor) {
    if (input.transfer != 1 || ref.channel != -1) return;
  } else if (ref.channel >= 0) {
    // Narrowing to channel 0 for grey files has to happen before the pairing step, which compares
    // channel numbers: roughness on channel 1 and metalness on channel 2 of one grey file both
    // become 0 and can stay references.
    ref.channel = MtlxBake_grey_channel(ctx, ref.image, ref.channel);
  }
  // With a normal mode set, the two normal slots must also pass MtlxBake_normal_reference; a
  // refusal leaves the slot baked.
  if ((s == kSlotNormal || s == kSlotCoatNormal) && o.normal_mode != 0) {
    if (!MtlxBake_normal_reference(ctx, s, ref)) return;
  }
  Take_reference(&ctx->slots[s], ref);
}

// Step 4: roughness and metalness as consumers that read them from one
// packed texture expect them.
void Pair_roughness_metalness(MtlxBakeContext* ctx) {
  BakeSlot& r = ctx->slots[kSlotSpecularRoughness];
  BakeSlot& m = ctx->slots[kSlotBaseMetalness];
  // If one of the pair is baked, the other must be too. MtlxBake_assign_jobs writes both into the
  // "orm" image and fills the channel of a slot that isn't baked with a constant, so a texture
  // left here would not reach that image.
  if (r.kind == SLOT_BAKED && m.kind == SLOT_TEXTURE) {
    Make_baked(&m);
    return;
  }
  if (m.kind == SLOT_BAKED && r.kind == SLOT_TEXTURE) {
    Make_baked(&r);
    return;
  }
  // Two references survive only with identity uv and one of two layouts: a single file with
  // roughness in channel 1 and metalness in channel 2, or both values in channel 0, whether or not
  // the files differ. Roughness in channel 2 of a shared file, for instance, makes both baked.
  if (r.kind == SLOT_TEXTURE && m.kind == SLOT_TEXTURE) {
    bool keep = Mtlx_is_identity_uv(r.uv) && Mtlx_is_identity_uv(m.uv);
    if (keep) {
      const bool same_file = ctx->builder.images[r.image].path == ctx->builder.images[m.image].path;
      const bool packed = same_file && r.channel == 1 && m.channel == 2;
      const bool both_red = r.channel == 0 && m.channel == 0;
      keep = packed || both_red;
    }
    if (!keep) {
      Make_baked(&r);
      Make_baked(&m);
    }
    return;
  }
  // Here at most one of the two is a texture and its partner is constant or unset. It stays a
  // reference only when it reads channel 0 with identity uv; two constants or two bakes pass
  // through unchanged.
  for (BakeSlot* t : {&r, &m}) {
    BakeSlot* other = t == &r ? &m : &r;
    if (t->kind != SLOT_TEXTURE) continue;
    if (other->kind != SLOT_CONSTANT && other->kind != SLOT_NONE) continue;
    if (!(t->channel == 0 && Mtlx_is_identity_uv(t->uv))) Make_baked(t);
  }
}

}  // namespace

bool Mtlx_is_identity_uv(const float uv[6]) {
  return std::fabs(uv[0] - 1.0f) < kIdentityTolerance && std::fabs(uv[1]) < kIdentityTolerance &&
         std::fabs(uv[2]) < kIdentityTolerance && std::fabs(uv[3]) < kIdentityTolerance &&
         std::fabs(uv[4] - 1.0f) < kIdentityTolerance && std::fabs(uv[5]) < kIdentityTolerance;
}

// Fits (t0 x + t1 y + t2, t3 x + t4 y + t5) to a uv program by evaluating it, not by analysing its
// graph. The origin gives the offsets, and the steps to (1,0) and (0,1) give the two columns: u *
// 2 + 0.25 yields 0.25 and 2.25, so t0 = 2 and t2 = 0.25. On failure out is not written.
bool Mtlx_uv_affine(const ProgramBuilder* b, int32_t uv, float out[6]) {
  if (Is_op(b, uv, OP_TEXCOORD)) {
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    std::memcpy(out, identity, sizeof identity);
    return true;
  }
  float p00[4], p10[4], p01[4];
  if (!Program_eval_at(b, uv, 0, 0, p00) || !Program_eval_at(b, uv, 1, 0, p10) || !Program_eval_at(b, uv, 0, 1, p01)) {
    return false;
  }
  float t[6] = {p10[0] - p00[0], p01[0] - p00[0], p00[0], p10[1] - p00[1], p01[1] - p00[1], p00[1]};
  // Three points always fit some affine map, so other points have to confirm it. For u * u the fit
  // predicts 0.37 at the first probe while the program gives about 0.137, and the match fails. The
  // negative and larger probes catch programs that wrap or clamp outside the unit square.
  if (!Affine_check(b, uv, t, 0.37f, 0.61f) || !Affine_check(b, uv, t, -1.7f, 2.3f) ||
      !Affine_check(b, uv, t, 3.25f, -0.5f)) {
    return false;
  }
  std::memcpy(out, t, sizeof t);
  return true;
}

// Peels the value from the outside in: first an optional remap, normal map or constant factor,
// then a swizzle or bare image, then the image's uv. The result is gathered in a local and copied
// to out only on success, so a caller may ignore out after false.
bool MtlxBake_match_texture(const ProgramBuilder* b, int32_t value, int32_t channels, bool direction, TextureRef* out,
                            bool allow_remap) {
  TextureRef ref;
  int32_t v = value;
  int32_t n = channels;
  const ProgramInstr* in = Instr(b, v);
  if (!in) return false;
  // The remap path reduces the value to scale * image + offset, then lets the swizzle test below
  // see what is left. There is no fallback to the plain path when that reduction fails.
  if (allow_remap && n == 1 && !direction) {
    const ProgramAffine a = Program_affine_image(b, v, 0);
    if (!a.found) return false;
    for (int32_t k = 0; k < 3; ++k) {
      ref.scale[k] = a.scale;
      ref.offset[k] = a.offset;
    }
    v = a.image;
  } else if (direction) {
    if (in->op != OP_NORMAL_MAP) return false;
    const ProgramInstr* k = Instr(b, in->src[1]);
    if (!k || k->op != OP_CONST) return false;
    // The reference holds a single strength for the normal map, so a two-channel strength
    // qualifies only if both parts agree.
    if (k->channels == 2 && std::fabs(k->params[0] - k->params[1]) > kIdentityTolerance) return false;
    ref.normal_map = 1;
    for (float& s : ref.scale) s = k->params[0];
    // A normal map is read as three channels whatever width the slot asked for, which lets the
    // bare image pass the n >= 3 test.
    n = 3;
    v = in->src[0];
  } else if (in->op == OP_MUL) {
    // The constant may stand on either side: image * 0.5 gives scale {0.5, 0.5, 0.5}. With no
    // constant operand, v stays on the multiply, which is neither swizzle nor image, and the match
    // fails below.
    int32_t other = -1;
    const ProgramInstr* k = nullptr;
    if (Is_op(b, in->src[0], OP_CONST)) {
      k = Instr(b, in->src[0]);
      other = in->src[1];
    } else if (Is_op(b, in->src[1], OP_CONST)) {
      k = Instr(b, in->src[1]);
      other = in->src[0];
    }
    if (k) {
      for (int32_t c = 0; c < 3; ++c) ref.scale[c] = Const_channel(*k, c);
      v = other;
    }
  }
  in = Instr(b, v);
  if (!in) return false;
  int32_t image_value = -1;
  if (in->op == OP_SWIZZLE && Is_op(b, in->src[0], OP_IMAGE)) {
    if (!Swizzle_channel(*in, &ref.channel)) return false;
    image_value = in->src[0];
  } else if (in->op == OP_IMAGE && n >= 3) {
    ref.channel = -1;
    image_value = v;
  } else {
    return false;
  }
  // A scalar slot must name one channel, and a normal map must use plain RGB.
  if (n == 1 && ref.channel < 0) return false;
  if (ref.normal_map && ref.channel != -1) return false;
  const ProgramInstr& image = b->instrs[image_value];
  if (image.image < 0 || image.image >= static_cast<int32_t>(b->images.size())) return false;
  if (!Mtlx_uv_affine(b, image.src[0], ref.uv)) return false;
  ref.image = image.image;
  *out = ref;
  return true;
}

// Maps channels 0 to 2 of a grey PNG to 0, since they hold the same value; alpha (3) and RGB (-1)
// pass through. For a tiled input one file is opened and stands for all its tiles.
int32_t MtlxBake_grey_channel(MtlxBakeContext* ctx, int32_t image, int32_t channel) {
  const std::string path = First_file(ctx, image);
  FILE* f = brim::BrimFileIO_fopen(path.c_str(), "rb");
  bool grey = true;  // a file that cannot be opened is read as grey
  if (f) {
    unsigned char head[kPngHeaderBytes];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const bool png = got >= 2 && head[0] == 0x89 && head[1] == 'P';
    // Colour type 0 is greyscale and 4 is greyscale with alpha. Another format or a file shorter
    // than the header counts as not grey, so its channel number is kept.
    grey = png && got >= kPngHeaderBytes && (head[25] == 0 || head[25] == 4);
  }
  return (grey && channel >= 0 && channel <= 2) ? 0 : channel;
}

// A tiled input exists only if the file for every planned tile does, so one gap turns the
// reference into a bake. It reads ctx->tiles, which MtlxBake_plan_tiles has to fill first.
bool MtlxBake_input_exists(MtlxBakeContext* ctx, int32_t image) {
  const MtlxImageInput& in = ctx->builder.images[image];
  if (!in.tiled) return brim::BrimPath_is_file(in.path.c_str()) != 0;
  for (int32_t t : ctx->tiles) {
    if (!brim::BrimPath_is_file(MtlxBake_input_path(in, t).c_str())) return false;
  }
  return true;
}

// Runs after MtlxBake_plan_tiles and before MtlxBake_assign_jobs, which reads the kinds set here.
// Outputs that are unset or have no valid value keep the freshly reset slot.
void MtlxBake_decide_slots(MtlxBakeContext* ctx) {
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    BakeSlot& slot = ctx->slots[s];
    slot = BakeSlot{};
    const MtlxOutputSlot& o = ctx->outputs.slots[s];
    const ProgramInstr* in = Instr(&ctx->builder, o.value);
    if (!in || !o.set) continue;
    if (in->op == OP_CONST) {
      slot.kind = SLOT_CONSTANT;
      for (int32_t k = 0; k < 4; ++k) slot.constant[k] = Const_channel(*in, k);
      continue;
    }
    // Baking is the starting assumption; Try_reference can only improve on it. The coat tangent is
    // never offered as a reference.
    slot.kind = SLOT_BAKED;
    if (ctx->options.allow_references && s != kSlotCoatTangent) Try_reference(ctx, s, o.value);
  }
  // The pairing rules serve consumers that can't transform textures themselves; with consumer
  // transforms each reference stands on its own.
  if (!ctx->options.consumer_transforms) Pair_roughness_metalness(ctx);
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    BakeSlot& slot = ctx->slots[s];
    const bool textured = slot.kind == SLOT_TEXTURE || slot.kind == SLOT_BAKED;
    slot.mean = (textured && !MtlxOutput_is_factor(s) && !MtlxOutput_is_direction(s)) ? 1 : 0;
  }
  // The means list also serves a plan without a bake: its texture-space
  // test walks the same values.
  ctx->means.clear();
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    if (ctx->slots[s].mean) ctx->means.push_back(s);
  }
}

// Looks for one non-identity uv transform shared by every image that the jobs and means read. Any
// obstacle returns early and leaves texture_space false, as MtlxBakeContext_init set it. It must
// follow job assignment, because the jobs are its starting points.
void MtlxBake_detect_texture_space(MtlxBakeContext* ctx) {
  if (!ctx->options.consumer_transforms || ctx->udim) return;
  const ProgramBuilder* b = &ctx->builder;
  std::vector<int32_t> stack;
  for (const BakeChannelJob& j : ctx->jobs) stack.push_back(j.value);
  for (int32_t s : ctx->means) stack.push_back(ctx->outputs.slots[s].value);
  // Values form a graph with shared nodes; the set makes each one count once.
  std::unordered_set<int32_t> seen;
  bool found = false;
  float t[6] = {1, 0, 0, 0, 1, 0};
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    const ProgramInstr* in = Instr(b, v);
    if (!in || !seen.insert(v).second) continue;
    // A coordinate reached here is used directly as data, so the result depends on the original uv
    // and can't move to another space. Coordinates that feed an image are not met, since the walk
    // stops at images.
    if (in->op == OP_TEXCOORD) return;
    if (in->op == OP_IMAGE) {
      if (in->image < 0 || in->image >= static_cast<int32_t>(b->images.size())) return;
      const MtlxImageInput& input = b->images[in->image];
      if (input.u_mode != 1 || input.v_mode != 1) return;
      float m[6];
      if (!Mtlx_uv_affine(b, in->src[0], m)) return;
      if (!found) {
        std::memcpy(t, m, sizeof m);
        found = true;
      } else {
        // Later images must match the first one's transform. A coefficient of 4 may differ by
        // 0.00005.
        for (int32_t k = 0; k < 6; ++k) {
          if (std::fabs(m[k] - t[k]) > (std::fabs(t[k]) + 1.0f) * kSpaceMatchTolerance) return;
        }
      }
      continue;
    }
    for (int32_t src : in->src) {
      if (src >= 0) stack.push_back(src);
    }
  }
  if (!found || Mtlx_is_identity_uv(t)) return;
  const float det = t[0] * t[4] - t[3] * t[1];
  // Negated on purpose: a NaN determinant fails the comparison and is refused along with the tiny
  // ones.
  if (!(std::fabs(det) >= kMinDeterminant)) return;
  ctx->texture_space = true;
  std::memcpy(ctx->texture_uv, t, sizeof t);
  const float a = t[0], bb = t[1], c = t[2], d = t[3], e = t[4], f = t[5];
  // Inverse of the 2x3 affine matrix. For {2, 0, 0.5, 0, 4, 0} the determinant is 8 and the
  // inverse is {0.5, 0, -0.25, 0, 0.25, 0}, which takes U = 2u + 0.5 back to u.
  const float inv[6] = {e / det, -bb / det, (bb * f - e * c) / det, -d / det, a / det, (d * c - a * f) / det};
  std::memcpy(ctx->texture_uv_inverse, inv, sizeof inv);
  char line[256];
  std::snprintf(line, sizeof line, "bakes evaluated in texture space: uv transform [%g %g %g; %g %g %g]", a, bb, c, d,
                e, f);
  Mtlx_bake_note(ctx, line);
}

}  // namespace brim_mtlx
