// Type normalisation and the graph hash of a resolved material.
#include <string_view>

#include "materialx/material/material.h"
#include "materialx/stdlib/stdlib.h"

namespace brim {

namespace {

// Completes a resolved material in two passes: the first settles the types of nodes and inputs,
// the second hashes the graph. The order matters because the hash covers those types, so a node
// that arrives untyped can hash like one whose type was spelled out. Node types come first within
// the first pass, since an input's default may refer to its node's type. Types that no source
// supplies stay empty.
struct CategoryType {
  std::string_view category, type;
};

// Output types of categories whose nodes often arrive untyped.
constexpr CategoryType kCategoryTypes[] = {
    {"standard_surface", "surfaceshader"},  {"open_pbr_surface", "surfaceshader"},
    {"gltf_pbr", "surfaceshader"},          {"UsdPreviewSurface", "surfaceshader"},
    {"disney_principled", "surfaceshader"}, {"surface", "surfaceshader"},
    {"surface_unlit", "surfaceshader"},     {"surfacematerial", "material"},
    {"texcoord", "vector2"},                {"UsdPrimvarReader_float2", "vector2"},
    {"UsdPrimvarReader_float", "float"},    {"UsdPrimvarReader_float3", "vector3"},
    {"UsdPrimvarReader_float4", "vector4"}, {"UsdPrimvarReader_normal", "vector3"},
    {"UsdPrimvarReader_point", "vector3"},  {"UsdPrimvarReader_vector", "vector3"},
    {"UsdPrimvarReader_int", "integer"},    {"UsdUVTexture", "vector4"},
    {"UsdTransform2d", "vector2"},          {"place2d", "vector2"},
    {"normalmap", "vector3"},               {"artistic_ior", "multioutput"},
    {"layer", "BSDF"},                      {"oren_nayar_diffuse_bsdf", "BSDF"},
    {"burley_diffuse_bsdf", "BSDF"},        {"dielectric_bsdf", "BSDF"},
    {"conductor_bsdf", "BSDF"},             {"generalized_schlick_bsdf", "BSDF"},
    {"sheen_bsdf", "BSDF"},                 {"subsurface_bsdf", "BSDF"},
    {"translucent_bsdf", "BSDF"},           {"uniform_edf", "EDF"},
    {"roughness_anisotropy", "vector2"},    {"roughness_dual", "vector2"},
    {"dotproduct", "float"},                {"magnitude", "float"},
    {"luminance", "color3"},                {"heighttonormal", "vector3"},
};

// Written ahead of each text so that neighbours cannot run together: "ab", "c" and "a", "bc" would
// otherwise feed the hash the same bytes.
constexpr char kFieldMark = 0x1F;

struct GraphHash {
  uint64_t h = kMtlxGraphHashStart;
  void bytes(const void* p, size_t n) { h = Mtlx_fnv1a(p, n, h); }
  void field(const std::string& s) {
    bytes(&kFieldMark, 1);
    bytes(s.data(), s.size());
  }
  // Bytes go in lowest first whatever the host's byte order, so 258 is hashed as 02 01 00 00 and
  // -1 as four FF bytes.
  void word(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    bytes(b, 4);
  }
};

}  // namespace

void Mtlx_material_finish(MtlxMaterial* m) {
  if (!m) return;
  for (MtlxMaterialNode& n : m->nodes) {
    n.type = Mtlx_normalize_type(n.type);
    // The node's own type wins, then the one in its nodedef name, then the category table.
    if (n.type.empty() && !n.nodedef.empty()) Mtlx_parse_nodedef_name(n.nodedef, nullptr, &n.type);
    if (n.type.empty()) {
      for (const CategoryType& c : kCategoryTypes) {
        if (c.category == n.category) {
          n.type = std::string(c.type);
          break;
        }
      }
    }
    for (MtlxMaterialInput& in : n.inputs) {
      in.type = Mtlx_normalize_type(in.type);
      if (!in.type.empty()) continue;
      std::string row_type;
      // A row type of "T" stands for the node's own type: on a color3 node such an input becomes
      // color3.
      if (Mtlx_stdlib_default(n.category, in.name, &row_type)) in.type = row_type == "T" ? n.type : row_type;
    }
  }
  GraphHash g;
  static constexpr char kTag[] = "brimmtlx-graph-v1";
  // The tag's closing NUL is left out of the hash.
  g.bytes(kTag, sizeof kTag - 1);
  g.field(m->colorspace);
  for (const MtlxMaterialNode& n : m->nodes) {
    g.field(n.category);
    g.field(n.type);
    g.field(n.colorspace);
    for (const MtlxMaterialInput& in : n.inputs) {
      g.field(in.name);
      g.field(in.type);
      g.field(in.value);
      g.field(in.colorspace);
      g.field(in.file);
      // Sources are hashed as node indices, so the order in which nodes were added is part of the
      // result, while node names are not.
      g.word(in.source);
      g.field(in.source_output);
    }
  }
  g.word(m->surface);
  m->graph_hash = g.h;
}

}  // namespace brim
