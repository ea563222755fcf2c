// Material translation helpers: colour spaces by name and their decoding of
// literal colours, and the place2d texture-coordinate transform built into
// a shader program. The working space is linear Rec. 709; colour spaces
// are names only, and a name not known is linear.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "materialx/bake_options/bake_options.h"
#include "materialx/program/program.h"
#include "materialx/resolve/resolve.h"

namespace brim_mtlx {

enum MtlxTransfer : int32_t {
  kMtlxTransferLinear = 0,
  kMtlxTransferSrgb = 1,
  kMtlxTransferGamma22 = 2,
  kMtlxTransferGamma18 = 3,
};

struct MtlxColorSpace {
  int32_t transfer = kMtlxTransferLinear;
  const float* matrix = nullptr;  // nine floats, row-major, to linear Rec. 709; null for none
  bool known = true;
};

// By name regardless of case; the empty name is linear and known.
MtlxColorSpace Mtlx_colorspace_classify(const std::string& name);
// Decodes channels 0-2 of a literal colour in place: the transfer curve,
// then the matrix. Unknown names leave it as it is.
void Mtlx_colorspace_decode_literal(const std::string& name, float* rgb);
// One channel through a decode curve (the curve of literal colours).
float Mtlx_transfer_decode(int32_t transfer, float x);

// The decode curve of a texture whose colour space is decided from the
// file (UsdUVTexture): "srgb" and "raw" by name regardless of case; else
// the extension, sRGB for jpg, jpeg, png, webp, bmp and tga; a PNG read as
// deeper than 8 bits or grey (the first tile on disk for a UDIM path) is
// linear. A file that cannot be opened keeps its extension's curve.
int32_t Mtlx_image_auto_transfer(const std::string& path, const std::string& source_color_space);
// Index of the builder's image input with the same key, appending the
// record when there is none.
int32_t Mtlx_image_register(ProgramBuilder* b, const MtlxImageInput& input);

// R_a(v): (x cos r + y sin r, y cos r - x sin r), r = a degrees; v itself
// when a is the constant 0.
int32_t Mtlx_uv_rotate(ProgramBuilder* b, int32_t v, int32_t degrees);
// The place2d transform: p = uv - pivot; order 0: R(p / scale) - offset,
// otherwise R(p - offset) / scale; then + pivot. Two channels.
int32_t Mtlx_uv_transform(ProgramBuilder* b, int32_t uv, int32_t pivot, int32_t scale, int32_t rotate,
                          int32_t offset, int32_t order);

inline constexpr float kMtlxDegreesToRadians = 0.017453292f;

// ---- output slots: 0-41 are the MaterialParams slots in their order.

inline constexpr int32_t kMtlxOutputCount = 45;

struct MtlxOutputSlot {
  int32_t value = -1;  // program value, -1 for none
  bool set = false;    // carries something other than its default
};

// What a translation fills; created with every slot (-1, false), alpha
// mode -1, cutoff 0.5, no model, no notes.
struct MtlxSurfaceOutputs {
  MtlxOutputSlot slots[kMtlxOutputCount];
  int32_t alpha_mode = -1;  // -1 undecided, 0 opaque, 1 mask, 2 blend
  float alpha_cutoff = 0.5f;
  std::string model;
  std::vector<std::string> notes;  // first occurrence order, no duplicates
  int32_t unsupported_count = 0;
};

// Empty for a slot outside 0..44.
const char* MtlxOutput_name(int32_t slot);
// Writes the slot's default into out[0..2] and returns its channel count
// (1 or 3); 0 and zeros for a slot outside 0..44.
int32_t MtlxOutput_default(int32_t slot, float* out);
bool MtlxOutput_is_factor(int32_t slot);
bool MtlxOutput_is_direction(int32_t slot);
bool MtlxOutput_is_unbounded(int32_t slot);

// ---- closures: a BSDF graph flattened into weighted sums per lobe family.

// Whether every contribution to a parameter was the same constant.
struct UniformTrack {
  int32_t kind = 0;  // 0 none, 1 uniform, 2 varying
  float value[3] = {0, 0, 0};
};

inline constexpr int32_t kMtlxClosureValues = 33;
inline constexpr int32_t kMtlxClosureTracks = 13;

// Values (program values, -1 for none) by index: 0 albedo, 1-3 diffuse
// weight, colour, roughness, 4-7 metal weight, colour, energy, energy x
// roughness, 8-14 dielectric weight, roughness, ior, normal, tint, energy,
// energy x roughness, 15-16 base normal weight and sum, 17-21 coat weight,
// roughness, ior, normal, colour, 22 emission, 23-25 sheen, 26-27
// transmission weight and tint, 28-29 subsurface, 30-32 thin film weight,
// thickness, ior. Tracks: 0 diffuse roughness, 1-3 dielectric roughness,
// ior, tint, 4-6 coat roughness, ior, colour, 7-8 sheen colour, roughness,
// 9 transmission tint, 10 subsurface colour, 11-12 thin film thickness, ior.
struct MtlxClosure {
  int32_t values[kMtlxClosureValues];
  bool base_normal_set = false;
  bool dielectric_normal_set = false;
  bool coat_normal_set = false;
  UniformTrack tracks[kMtlxClosureTracks];
  MtlxClosure() {
    for (int32_t& v : values) v = -1;
  }
};

// One translation's state; lives on the entry's stack.
struct MtlxTranslateContext {
  const brim::MtlxMaterial* material = nullptr;
  const brim::MtlxBakeOptions* options = nullptr;
  ProgramBuilder* program = nullptr;
  MtlxSurfaceOutputs* outputs = nullptr;
  std::unordered_map<std::string, int32_t> node_memo;
  std::unordered_map<std::string, MtlxClosure> closure_memo;
  std::vector<int32_t> active_nodes;
  int32_t uv = -1;
  int32_t closure_depth = 0;
};

// Translates the material's surface (and displacement) shader into the
// output slots. Never fails: problems become notes and defaults; error is
// never written. Always true.
bool Mtlx_translate_material(const brim::MtlxMaterial* material, const brim::MtlxBakeOptions* options,
                             ProgramBuilder* program, MtlxSurfaceOutputs* outputs, char* error, uint64_t error_size);
// The shading-model dispatch of one translation, then the clean-up.
void Mtlx_translate_surface(MtlxTranslateContext* ctx);

// Nodes in translation at once before a further request is cut.
inline constexpr size_t kMtlxMaxActiveNodes = 400;

// One upstream node's output at one texture coordinate, memoised; a node
// met again while in translation, or past the nesting limit, notes
// "cycle or excessive depth at node '<name>'" and gives the scalar 0.
int32_t Mtlx_translate_connection(MtlxTranslateContext* ctx, int32_t node, const std::string& output, int32_t uv);
// The pattern-node translation of one node's output at uv: geometry,
// primvars, texture coordinates, textures, maths, logic, colour,
// procedural and utility nodes. Shader-typed nodes give -1 silently; any
// other category not handled notes "unsupported pattern node ..." (once per
// name), counts at every call and gives 0 of the node's width.
int32_t Mtlx_translate_node(MtlxTranslateContext* ctx, int32_t node, const std::string& output, int32_t uv);
// The same for a node record outside the material's list (a rewritten copy).
int32_t Mtlx_translate_node_record(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                                   const std::string& output, int32_t uv);

// ---- node inputs.

// The first input of that name (exact bytes), or null.
const brim::MtlxMaterialInput* Mtlx_find_input(const brim::MtlxMaterialNode& node, const std::string& name);
// True for an input that is present with a connection or a literal that is
// not empty.
bool Mtlx_input_is_set(const brim::MtlxMaterialNode& node, const std::string& name);
bool Mtlx_input_is_connected(const brim::MtlxMaterialNode& node, const std::string& name);
// An input as a program value: the upstream translation at uv, else the
// literal, else the standard table's default for the node's category, else
// zero of the requested channels; channels 0 keeps the natural count and
// gives -1 for nothing. A connection without a value gives -1.
int32_t Mtlx_input_value(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name,
                         int32_t channels, int32_t uv);
// The input's first channel when it is a constant, else fallback.
float Mtlx_input_constant(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name,
                          float fallback);
// The unconnected, non-empty literal, else the table default, else "".
std::string Mtlx_input_string(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name);
// One of the texture-coordinate set names, regardless of case.
bool Mtlx_is_uv_set_name(const std::string& text);
// 0 clamp, 2 mirror, 3 constant or black, 1 (periodic) for anything else.
int32_t Mtlx_address_mode(const std::string& text);
// A deep copy to rewrite before translating it.
brim::MtlxMaterialNode Mtlx_node_copy(const brim::MtlxMaterialNode& node);
// Channel count of the node's type, 1 to 4.
int32_t Mtlx_node_channels(const brim::MtlxMaterialNode& node);
// An image (tiled false) or tiledimage node: its default without a file,
// else the sample at its texture coordinate (tiledimage: scaled by its
// tiling and real-world sizes, always periodic), of the node's width.
int32_t Mtlx_translate_image(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, int32_t uv, bool tiled);
// A node's texture-coordinate input: the upstream value as 2 channels, a
// vector2 literal, or default_uv.
int32_t Mtlx_texcoord_input(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name,
                            int32_t default_uv);

// The sample of an image at uv (4 channels) in linear Rec. 709 primaries:
// registers the image input once per key with its decode curve (from the
// file with auto_srgb, else from the colour space of colour types), then
// applies the primaries matrix. An unknown colour space notes
// "unknown colorspace '<name>' treated as linear".
int32_t Mtlx_image_input(MtlxTranslateContext* ctx, const std::string& path, const std::string& type, int32_t uv,
                         const float fallback[4], int32_t u_mode, int32_t v_mode, int32_t closest,
                         const std::string& colorspace, bool auto_srgb);

// ---- shading-model maps: each writes the slots its model names.

void Mtlx_map_standard_surface(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);
void Mtlx_map_open_pbr_surface(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);
// Also decides the alpha mode (the integer part of alpha_mode, saturated)
// and cutoff.
void Mtlx_map_gltf_pbr(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);
void Mtlx_map_usd_preview_surface(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);
void Mtlx_map_disney_principled(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);
void Mtlx_map_surface_unlit(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);
// The material's displacement shader (slots 40 and 43; a vector's z).
void Mtlx_map_displacement(MtlxTranslateContext* ctx, int32_t node);
// The normalised connected direction into slot; a literal is never used.
void Mtlx_map_direction_input(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, int32_t slot,
                              const std::string& name);
// A UsdPreviewSurface normal: a UsdUVTexture with the usual [0, 1] to
// [-1, 1] scale and bias is decoded as a normal map of the raw texture;
// anything else is the normal input as it stands.
int32_t Mtlx_usd_preview_normal(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s);

// Nesting of closure translations past which the deeper part is empty.
inline constexpr int32_t kMtlxMaxClosureDepth = 200;

UniformTrack UniformTrack_of(const ProgramBuilder* b, int32_t value);
UniformTrack UniformTrack_merge(const UniformTrack& a, const UniformTrack& b);
// The closure of a node's output, memoised; older closure names are read
// as their current ones; unsupported closures note and count.
MtlxClosure Mtlx_translate_closure(MtlxTranslateContext* ctx, int32_t node, const std::string& output);
// The closure connected to the node's input, or the empty closure.
MtlxClosure Mtlx_closure_input(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name);
MtlxClosure Mtlx_closure_add(ProgramBuilder* b, const MtlxClosure& a, const MtlxClosure& x);
// A scalar weight scales every sum; a colour weight tints the colours and
// scales only the energies by its luminance.
MtlxClosure Mtlx_closure_scale(ProgramBuilder* b, const MtlxClosure& a, int32_t k);
// The dielectric reflection of a moved into the coat sums.
MtlxClosure Mtlx_closure_to_coat(ProgramBuilder* b, const MtlxClosure& a);
MtlxClosure Mtlx_closure_layer(ProgramBuilder* b, const MtlxClosure& top, const MtlxClosure& base);
void Mtlx_closure_add_dielectric(ProgramBuilder* b, MtlxClosure* r, int32_t w, int32_t tint, int32_t ior, int32_t rough,
                                 int32_t normal, bool normal_set, bool reflect, bool transmit);
// The connected normal, normalised, and true; else (0, 0, 1) and false.
int32_t Mtlx_closure_normal(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, bool* connected);
// sqrt(max(a, 0)), a pair averaged first.
int32_t Mtlx_alpha_to_roughness(ProgramBuilder* b, int32_t a);
int32_t Mtlx_weighted_mean(ProgramBuilder* b, int32_t sum, int32_t weight);
// The weighted means of the closure's families into the output slots.
void Mtlx_apply_closure(MtlxTranslateContext* ctx, const MtlxClosure& r);

// Appends the note unless an equal one is already there.
void Mtlx_add_note(MtlxTranslateContext* ctx, const std::string& text);
// The clean-up after translation: widening to the slot widths, values
// equal to the defaults, lobes without weight, an absent specular lobe,
// constant directions, and the alpha mode.
void Mtlx_finalize_outputs(MtlxTranslateContext* ctx);
// A constant from a literal: one number fills every channel, colours are
// decoded from the colour space (or the material's), widened to
// requested channels when that is > 0 and differs.
int32_t Mtlx_constant_value(MtlxTranslateContext* ctx, const std::string& literal, const std::string& type,
                            const std::string& colorspace, int32_t requested);

}  // namespace brim_mtlx
