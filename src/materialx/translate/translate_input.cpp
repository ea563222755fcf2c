// Reading a node's inputs as program values: connections through the
// memoised upstream translation, literals parsed and colour-decoded, and
// the standard table's defaults where the node says nothing. Also the
// text readers and classifiers the node families share.
#include <algorithm>
#include <cmath>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

// Entries are matched against lower-cased text, so each must be written in lower case.
constexpr const char* kUvSetNames[] = {"st",     "uv",          "uvmap",  "map1",      "uv0",
                                       "st0",    "texcoord",    "uvw",    "primvars:st", "uvmap0",
                                       "texcoord0", "texcoord_0", "uvset0"};

}  // namespace

// The first input of that name wins. The pointer goes into node.inputs and lasts only as long as
// that vector is unchanged.
const brim::MtlxMaterialInput* Mtlx_find_input(const brim::MtlxMaterialNode& node, const std::string& name) {
  for (const brim::MtlxMaterialInput& in : node.inputs)
    if (in.name == name) return &in;
  return nullptr;
}

bool Mtlx_input_is_set(const brim::MtlxMaterialNode& node, const std::string& name) {
  const brim::MtlxMaterialInput* in = Mtlx_find_input(node, name);
  return in && (in->source >= 0 || !in->value.empty());
}

bool Mtlx_input_is_connected(const brim::MtlxMaterialNode& node, const std::string& name) {
  const brim::MtlxMaterialInput* in = Mtlx_find_input(node, name);
  return in && in->source >= 0;
}

// Tries a connection, then the node's literal, then the standard table's default, then zero. With
// channels at 0 the value keeps its own width, and an input found nowhere gives -1 rather than
// zero.
int32_t Mtlx_input_value(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name,
                         int32_t channels, int32_t uv) {
  ProgramBuilder* b = ctx->program;
  const brim::MtlxMaterialInput* in = Mtlx_find_input(node, name);
  std::string table_type;
  const char* table_default = brim::Mtlx_stdlib_default(node.category, name, &table_type);
  std::string type;
  if (in && !in->type.empty()) {
    type = in->type;
  } else if (table_default) {
    // The table writes "T" for an input that shares the node's own type, so node.type supplies the
    // real one.
    type = table_type == "T" ? node.type : table_type;
  }
  if (in && in->source >= 0) {
    int32_t v = Mtlx_translate_connection(ctx, in->source, in->source_output, uv);
    // A failed connection ends here; it does not fall back to the literal or the table.
    if (v < 0) return -1;
    if (channels > 0 && ProgramBuilder_channels(b, v) != channels) v = ProgramBuilder_widen(b, v, channels);
    return v;
  }
  if (in && !in->value.empty()) return Mtlx_constant_value(ctx, in->value, type, in->colorspace, channels);
  if (table_default && table_default[0] != '\0') return Mtlx_constant_value(ctx, table_default, type, "", channels);
  if (channels > 0) return ProgramBuilder_widen(b, ProgramBuilder_scalar(b, 0.0f), channels);
  return -1;
}

// Reads one channel as a plain number. An expression or a failed connection gives fallback, but an
// input known to neither node nor table has already become 0 in Mtlx_input_value.
float Mtlx_input_constant(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name,
                          float fallback) {
  const int32_t v = Mtlx_input_value(ctx, node, name, 1, ctx->uv);
  if (v < 0 || ctx->program->instrs[v].op != OP_CONST) return fallback;
  return ctx->program->instrs[v].params[0];
}

// A connected input has no usable text, so it reads as the table's default, or as an empty string
// if there is none.
std::string Mtlx_input_string(MtlxTranslateContext*, const brim::MtlxMaterialNode& node, const std::string& name) {
  const brim::MtlxMaterialInput* in = Mtlx_find_input(node, name);
  if (in && in->source < 0 && !in->value.empty()) return in->value;
  const char* d = brim::Mtlx_stdlib_default(node.category, name, nullptr);
  return d ? std::string(d) : std::string();
}

bool Mtlx_is_uv_set_name(const std::string& text) {
  const std::string lower = brim::Mtlx_to_lower(text);
  return std::any_of(std::begin(kUvSetNames), std::end(kUvSetNames), [&](const char* n) { return lower == n; });
}

// Codes are 0 for clamp, 2 for mirror and 3 for constant or black; any other text, an empty one
// included, gives 1.
int32_t Mtlx_address_mode(const std::string& text) {
  const std::string lower = brim::Mtlx_to_lower(text);
  if (lower == "clamp") return 0;
  if (lower == "mirror") return 2;
  if (lower == "constant" || lower == "black") return 3;
  return 1;
}

// Returned by value so that a caller may edit the copy's inputs without touching the material.
brim::MtlxMaterialNode Mtlx_node_copy(const brim::MtlxMaterialNode& node) { return node; }

// Held to 1 to 4 so that four-element arrays indexed by this count cannot overrun.
int32_t Mtlx_node_channels(const brim::MtlxMaterialNode& node) {
  return std::clamp(brim::Mtlx_type_channel_count(node.type), 1, 4);
}

int32_t Mtlx_translate_image(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, int32_t uv, bool tiled) {
  ProgramBuilder* b = ctx->program;
  const int32_t n = Mtlx_node_channels(node);
  const brim::MtlxMaterialInput* file = Mtlx_find_input(node, "file");
  const std::string path = file ? file->file : std::string();
  const int32_t d = Mtlx_input_value(ctx, node, "default", n, uv);
  // Only a constant default can be passed on as the image's fallback; a connected one leaves zeros
  // here and is used whole only when there is no file.
  float fallback[4] = {0, 0, 0, 0};
  if (d >= 0 && b->instrs[d].op == OP_CONST)
    for (int32_t c = 0; c < n; ++c) fallback[c] = b->instrs[d].params[c];
  // Past this return file is known to be non-null, since a missing input gives an empty path.
  if (path.empty()) return d >= 0 ? d : ProgramBuilder_widen(b, ProgramBuilder_scalar(b, 0.0f), n);
  int32_t t = Mtlx_texcoord_input(ctx, node, "texcoord", uv);
  if (tiled) {
    // Tiling, offset, image size and tile size apply in this order: a coordinate of 0.5 with
    // tiling 4, offset 0.25, image size 2 and tile size 1 gives (2 - 0.25) / 2 = 0.875.
    t = ProgramBuilder_mul(b, t, Mtlx_input_value(ctx, node, "uvtiling", 2, uv));
    t = ProgramBuilder_sub(b, t, Mtlx_input_value(ctx, node, "uvoffset", 2, uv));
    t = ProgramBuilder_div(b, t, Mtlx_input_value(ctx, node, "realworldimagesize", 2, uv));
    t = ProgramBuilder_mul(b, t, Mtlx_input_value(ctx, node, "realworldtilesize", 2, uv));
  }
  const int32_t closest = brim::Mtlx_to_lower(Mtlx_input_string(ctx, node, "filtertype")) == "closest" ? 1 : 0;
  const std::string& colorspace = !file->colorspace.empty() ? file->colorspace : node.colorspace;
  const int32_t u_mode = tiled ? 1 : Mtlx_address_mode(Mtlx_input_string(ctx, node, "uaddressmode"));
  const int32_t v_mode = tiled ? 1 : Mtlx_address_mode(Mtlx_input_string(ctx, node, "vaddressmode"));
  const int32_t v = Mtlx_image_input(ctx, path, node.type, t, fallback, u_mode, v_mode, closest, colorspace, false);
  return ProgramBuilder_widen(b, v, n);
}

}  // namespace brim_mtlx
