// The node translator's dispatch and its geometry, primvar,
// texture-coordinate, texture and pass-through families. What a texture
// bake cannot see (vertex colours, primvars, view and time) becomes a
// fixed value with a note.
#include <algorithm>
#include <cmath>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"
#include "materialx/translate/translate_nodes_internal.h"

namespace brim_mtlx {

namespace {

// Turns one material node into instructions on the program builder and hands back the index of the
// resulting value, or -1 when there is none. Mtlx_translate_node checks the index, then
// Mtlx_translate_node_record bundles the node, its coordinate and its channel count into a
// NodeCall and offers it to the families in turn. The first family that knows the category sets
// *out and ends the search. Inputs read through In are instruction indices, not numbers, while
// names, wrap modes and a few settings are read at once because they decide what gets emitted. A
// category no family claims becomes zero, with a note and a count.
struct NodeCall : NodeOps {
  const std::string& output;
  // Fits a fixed direction to the width the node declares, so that normal, tangent and the like
  // match what their consumers expect.
  int32_t Const3(float x, float y, float z) const {
    const float v[3] = {x, y, z};
    return ProgramBuilder_widen(b, ProgramBuilder_const(b, v, 3), n);
  }
  int32_t Scalar(float v) const { return ProgramBuilder_widen(b, ProgramBuilder_scalar(b, v), n); }
  int32_t Uv_position() const {
    return ProgramBuilder_combine(b, Pick(uv, 0), Pick(uv, 1), K(0.0f), -1);
  }
};

// Tests categories in sequence and leaves *out untouched when it returns false, so the next family
// starts from the same state.
bool Geometry_node(const NodeCall& c, int32_t* out) {
  const std::string& cat = c.node.category;
  ProgramBuilder* b = c.b;
  if (cat == "constant") {
    *out = c.In("value", c.n);
  } else if (cat == "texcoord") {
    *out = ProgramBuilder_widen(b, c.uv, std::max(2, c.n));
  } else if (cat == "geompropvalue" || cat == "geompropvalueuniform") {
    // The property name has to be known now: it decides whether the node becomes the bake
    // coordinate or its default.
    const std::string prop = Mtlx_input_string(c.ctx, c.node, "geomprop");
    // A one-channel property never maps to the coordinate, even if it is named like a UV set,
    // since a single float cannot carry both u and v.
    if (c.n > 1 && Mtlx_is_uv_set_name(prop)) {
      *out = ProgramBuilder_widen(b, c.uv, c.n);
    } else {
      Mtlx_add_note(c.ctx, "geompropvalue '" + prop + "' uses its default (no primvars while baking)");
      *out = c.In("default", c.n);
    }
  } else if (cat.rfind("UsdPrimvarReader", 0) == 0) {
    // The reader's width comes from the category suffix: _float2 gives 2, _float gives 1, and
    // every other reader uses the node's own channel count.
    const int32_t k = cat == "UsdPrimvarReader_float2" ? 2 : cat == "UsdPrimvarReader_float" ? 1 : c.n;
    const std::string var = Mtlx_input_string(c.ctx, c.node, "varname");
    // A float2 reader with no varname is also taken as the texture coordinate; only a name that is
    // not a UV set falls through to the fallback.
    if (k == 2 && (var.empty() || Mtlx_is_uv_set_name(var))) {
      *out = c.uv;
    } else {
      Mtlx_add_note(c.ctx, "UsdPrimvarReader '" + var + "' uses its fallback");
      *out = c.In("fallback", k);
    }
  } else if (cat == "geomcolor") {
    Mtlx_add_note(c.ctx, "geomcolor evaluates to 1 (vertex colours are not baked)");
    *out = c.Scalar(1.0f);
  } else if (cat == "normal") {
    *out = c.Const3(0, 0, 1);
  } else if (cat == "tangent") {
    *out = c.Const3(1, 0, 0);
  } else if (cat == "bitangent") {
    *out = c.Const3(0, 1, 0);
  } else if (cat == "position") {
    Mtlx_add_note(c.ctx, "position approximated as (u, v, 0) while baking");
    *out = ProgramBuilder_widen(b, c.Uv_position(), c.n);
  } else if (cat == "viewdirection") {
    Mtlx_add_note(c.ctx, "viewdirection fixed to the bake view direction");
    // Used when the context carries no options. When it does, each component is replaced
    // separately and a non-finite one becomes 0, so NaN or infinity never enters the program as a
    // constant.
    float d[3] = {0.0f, 0.0f, -1.0f};
    if (c.ctx->options)
      for (int32_t k = 0; k < 3; ++k)
        d[k] = std::isfinite(c.ctx->options->view_direction[k]) ? c.ctx->options->view_direction[k] : 0.0f;
    *out = c.Const3(d[0], d[1], d[2]);
  } else if (cat == "facingratio" || cat == "frame") {
    *out = ProgramBuilder_scalar(b, 1.0f);
  } else if (cat == "backfacing" || cat == "time") {
    *out = ProgramBuilder_scalar(b, 0.0f);
  } else {
    return false;
  }
  // Reports that the category was recognised. The dispatcher then returns *out as it stands and
  // tries no further family.
  return true;
}

// Turns v counter-clockwise by `degrees`, the way UsdTransform2d rotates;
// place2d rotates the other way.
int32_t Rotate_ccw(ProgramBuilder* b, int32_t v, float degrees) {
  // Builds the angle in radians as program values; the sine and cosine below are shared by both
  // result components. At 90 degrees (1, 0) becomes (0, 1).
  const int32_t r = ProgramBuilder_mul(b, ProgramBuilder_scalar(b, degrees), ProgramBuilder_scalar(b, kMtlxDegreesToRadians));
  const int32_t s = ProgramBuilder_unary(b, OP_SIN, r), co = ProgramBuilder_unary(b, OP_COS, r);
  const int32_t x = ProgramBuilder_swizzle(b, v, "x"), y = ProgramBuilder_swizzle(b, v, "y");
  return ProgramBuilder_combine(b, ProgramBuilder_sub(b, ProgramBuilder_mul(b, x, co), ProgramBuilder_mul(b, y, s)),
                                ProgramBuilder_add(b, ProgramBuilder_mul(b, x, s), ProgramBuilder_mul(b, y, co)), -1,
                                -1);
}

// place2d's transform of a node's own coordinate; gltf image nodes share it.
int32_t Place2d(const NodeCall& c, int32_t order) {
  // Passes the node's uv along with the texcoord input, so the transform applies to the coordinate
  // this node is evaluated at.
  const int32_t t = Mtlx_texcoord_input(c.ctx, c.node, "texcoord", c.uv);
  return Mtlx_uv_transform(c.b, t, c.In("pivot", 2), c.In("scale", 2), c.In("rotate", 1), c.In("offset", 2), order);
}

bool Texcoord_node(const NodeCall& c, int32_t* out) {
  const std::string& cat = c.node.category;
  ProgramBuilder* b = c.b;
  if (cat == "place2d") {
    *out = Place2d(c, Mtlx_saturate_i32(Mtlx_input_constant(c.ctx, c.node, "operationorder", 0.0f)));
  } else if (cat == "UsdTransform2d") {
    // The order is scale, then rotate, then translate. Moving the translation earlier would make
    // the rotation swing the offset around the origin too.
    int32_t v = ProgramBuilder_mul(b, c.In("in", 2), c.In("scale", 2));
    const float rotation = Mtlx_input_constant(c.ctx, c.node, "rotation", 0.0f);
    // A zero rotation emits no trigonometry at all, which keeps the common case down to one
    // multiply and one add.
    if (rotation != 0.0f) v = Rotate_ccw(b, v, rotation);
    *out = ProgramBuilder_add(b, v, c.In("translation", 2));
  } else if (cat == "rotate2d") {
    *out = Mtlx_uv_rotate(b, c.In("in", 2), c.In("amount", 1));
  } else if (cat == "rotate3d") {
    Mtlx_add_note(c.ctx, "rotate3d evaluated as identity");
    *out = c.In("in", 3);
  } else {
    return false;
  }
  return true;
}

// Samples the file, or uses the fallback when no file is named, then applies scale and bias to
// either one before picking the requested output.
int32_t Usd_uv_texture(const NodeCall& c) {
  ProgramBuilder* b = c.b;
  float fallback[4] = {0, 0, 0, 1};
  const int32_t f = c.In("fallback", 4);
  // Mtlx_image_input takes its fallback as plain floats, so only an input that became a constant
  // instruction can supply it. A computed fallback leaves the default of (0, 0, 0, 1). The index
  // is tested first because In may give a negative one.
  if (f >= 0 && b->instrs[f].op == OP_CONST)
    for (int32_t k = 0; k < 4; ++k) fallback[k] = b->instrs[f].params[k];
  const brim::MtlxMaterialInput* file = Mtlx_find_input(c.node, "file");
  int32_t sample;
  if (file && !file->file.empty()) {
    int32_t t = c.uv;
    // Only a connected st replaces the bake coordinate; it is brought to two channels before the
    // texture lookup uses it.
    if (const brim::MtlxMaterialInput* st = Mtlx_find_input(c.node, "st"); st && st->source >= 0)
      t = ProgramBuilder_widen(b, Mtlx_translate_connection(c.ctx, st->source, st->source_output, c.uv), 2);
    // Asks for four channels whatever the node's own type, because the a output needs the fourth
    // and all outputs share this path.
    sample = Mtlx_image_input(c.ctx, file->file, "color4", t, fallback,
                              Mtlx_address_mode(Mtlx_input_string(c.ctx, c.node, "wrapS")),
                              Mtlx_address_mode(Mtlx_input_string(c.ctx, c.node, "wrapT")), 0,
                              Mtlx_input_string(c.ctx, c.node, "sourceColorSpace"), true);
  } else {
    sample = ProgramBuilder_const(b, fallback, 4);
  }
  const int32_t v = ProgramBuilder_add(b, ProgramBuilder_mul(b, sample, c.In("scale", 4)), c.In("bias", 4));
  static constexpr const char* kPicks[] = {"r", "g", "b", "a"};
  for (const char* p : kPicks)
    if (c.output == p) return ProgramBuilder_swizzle(b, v, p);
  // Reached for every output other than r, g, b and a, which gives the three colour channels
  // together.
  return ProgramBuilder_swizzle(b, v, "xyz");
}

// Serves three categories that share the place2d coordinate and the file lookup, and differ in the
// type sampled and in what happens to the sample.
int32_t Gltf_image(const NodeCall& c) {
  ProgramBuilder* b = c.b;
  const std::string& cat = c.node.category;
  const int32_t t = Place2d(c, 0);
  // The category fixes the type for two of them: the colour image needs alpha for outa, and the
  // normal map needs a three-channel vector. Plain gltf_image keeps the type the node declares.
  const std::string type = cat == "gltf_colorimage" ? "color4" : cat == "gltf_normalmap" ? "vector3" : c.node.type;
  const brim::MtlxMaterialInput* file = Mtlx_find_input(c.node, "file");
  const float zero[4] = {0, 0, 0, 0};
  int32_t sample;
  if (file && !file->file.empty()) {
    sample = Mtlx_image_input(c.ctx, file->file, type, t, zero,
                              Mtlx_address_mode(Mtlx_input_string(c.ctx, c.node, "uaddressmode")),
                              Mtlx_address_mode(Mtlx_input_string(c.ctx, c.node, "vaddressmode")), 0,
                              file->colorspace, false);
  } else {
    sample = ProgramBuilder_const(b, zero, 4);
  }
  if (cat == "gltf_normalmap") {
    ProgramInstr in;
    in.op = OP_NORMAL_MAP;
    in.channels = 3;
    in.src[0] = ProgramBuilder_swizzle(b, sample, "xyz");
    in.src[1] = c.In("factor", 1);
    return ProgramBuilder_emit(b, in);
  }
  if (cat == "gltf_colorimage") {
    // Multiplies all four channels before the swizzle, so outa is also scaled by the alpha of
    // factor and color.
    const int32_t v = ProgramBuilder_mul(b, ProgramBuilder_mul(b, sample, c.In("factor", 4)), c.In("color", 4));
    return ProgramBuilder_swizzle(b, v, c.output == "outa" ? "w" : "xyz");
  }
  return ProgramBuilder_mul(b, ProgramBuilder_widen(b, sample, c.n), c.In("factor", c.n));
}

// Renames the first input called `from` and returns 1, or returns 0 and changes nothing. It edits
// the node in place, so callers pass a copy and leave the material's own node alone.
int32_t Rename_input(brim::MtlxMaterialNode* node, const char* from, const char* to) {
  for (brim::MtlxMaterialInput& in : node->inputs)
    if (in.name == from) {
      in.name = to;
      return 1;
    }
  return 0;
}

bool Texture_node(const NodeCall& c, int32_t* out) {
  const std::string& cat = c.node.category;
  ProgramBuilder* b = c.b;
  if (cat == "image" || cat == "tiledimage") {
    *out = Mtlx_translate_image(c.ctx, c.node, c.uv, cat == "tiledimage");
  } else if (cat == "triplanarprojection") {
    Mtlx_add_note(c.ctx, "triplanarprojection approximated with its X projection file");
    // The copy takes on the names and category of a plain image node, which lets the ordinary
    // image path translate it.
    brim::MtlxMaterialNode copy = Mtlx_node_copy(c.node);
    Rename_input(&copy, "filex", "file");
    copy.category = "image";
    *out = Mtlx_translate_image(c.ctx, copy, c.uv, false);
  } else if (cat == "hextiledimage" || cat == "hextilednormalmap") {
    Mtlx_add_note(c.ctx, cat + " approximated as a regular tiled image (no hex randomisation / blending)");
    brim::MtlxMaterialNode copy = Mtlx_node_copy(c.node);
    Rename_input(&copy, "tiling", "uvtiling");
    // Changes only the copy. `cat` still refers to the original node's category, so the test below
    // can tell the two hex variants apart.
    copy.category = "tiledimage";
    if (cat == "hextiledimage") {
      *out = Mtlx_translate_image(c.ctx, copy, c.uv, true);
    } else {
      // The texels are sampled as a vector here because OP_NORMAL_MAP consumes them as an encoded
      // normal.
      copy.type = "vector3";
      ProgramInstr in;
      in.op = OP_NORMAL_MAP;
      in.channels = 3;
      in.src[0] = Mtlx_translate_image(c.ctx, copy, c.uv, true);
      // The strength is read from the original node; when it is not set, a factor of 1 is supplied
      // explicitly.
      in.src[1] = Mtlx_input_is_set(c.node, "strength") ? c.In("strength", 1) : ProgramBuilder_scalar(b, 1.0f);
      *out = ProgramBuilder_emit(b, in);
    }
  } else if (cat == "UsdUVTexture") {
    *out = Usd_uv_texture(c);
  } else if (cat == "gltf_image" || cat == "gltf_colorimage" || cat == "gltf_normalmap") {
    *out = Gltf_image(c);
  } else if (cat == "dot" || cat == "blur" || cat == "transformpoint" || cat == "transformvector" ||
             cat == "transformnormal") {
    *out = c.In("in", c.n);
  } else if (cat == "colortransform_stub" || cat.rfind("ocio_", 0) == 0) {
    Mtlx_add_note(c.ctx, "custom colour transform '" + c.node.name + "' evaluated as identity (no OCIO config)");
    *out = c.In("in", c.n);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int32_t Mtlx_translate_node_record(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                                   const std::string& output, int32_t uv) {
  // The NodeCall holds references to node and output, so it must not outlive this call.
  const NodeCall c{{ctx, node, uv, ctx->program, Mtlx_node_channels(node)}, output};
  int32_t out = -1;
  // The || chain stops at the first family that returns true, so a category accepted by two
  // families would go to the earlier one.
  if (Geometry_node(c, &out) || Texcoord_node(c, &out) || Texture_node(c, &out) ||
      Mtlx_translate_math_node(ctx, node, output, uv, &out) || Mtlx_translate_pattern_node(ctx, node, output, uv, &out))
    return out;
  // A shader node has no pattern value, so it yields -1 without a note and without counting as
  // unsupported.
  if (brim::Mtlx_is_shader_type(node.type)) return -1;
  Mtlx_add_note(ctx, "unsupported pattern node '" + node.category + "' (" + node.name + ") evaluates to its default");
  ++ctx->outputs->unsupported_count;
  return c.Scalar(0.0f);
}

int32_t Mtlx_translate_node(MtlxTranslateContext* ctx, int32_t node, const std::string& output, int32_t uv) {
  // Connections may carry a negative or stale index; both give -1 here, before the node array is
  // touched.
  if (!ctx->material || node < 0 || node >= static_cast<int32_t>(ctx->material->nodes.size())) return -1;
  return Mtlx_translate_node_record(ctx, ctx->material->nodes[node], output, uv);
}

}  // namespace brim_mtlx
