// The engine-side world of a composed stage: the records model import reads
// (nodes, meshes, mesh instances, materials, lights, curve sets, cameras and
// an info block), the options a build is asked with, the build context that
// every reader of the build receives, the working records the readers pass
// between them, the world's flat interface, texture files and cache
// folders, and the attribute value readers.
//
// Ownership: the world owns its lists and the texts of its work records;
// node names, type names and kinds, and arrays that mesh records read in
// place, belong to the stage, so the stage stays open until the world is
// freed. A bake job belongs to whoever took it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/material/material_params.h"
#include "materialx/graph_desc/graph_desc.h"
#include "materialx/material/material.h"
#include "runtime/os/os.h"
#include "usd/open/open.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

// --- options and public records ----------------------------------------------------

using BrimUsdCancelFn = int (*)(void* user_data);

inline constexpr uint32_t kBrimUsdWorldOptionsBytes = 56;

inline constexpr uint32_t kBrimUsdWorldNoMaterials = 1u << 0;
inline constexpr uint32_t kBrimUsdWorldDistill = 1u << 1;
inline constexpr uint32_t kBrimUsdWorldKeepInvisible = 1u << 2;
inline constexpr uint32_t kBrimUsdWorldStageUnits = 1u << 3;
inline constexpr uint32_t kBrimUsdWorldCurvesFlag = 1u << 4;
inline constexpr uint32_t kBrimUsdWorldLightsFlag = 1u << 5;

// Caller-owned and size-prefixed: only the first `size` bytes are read.
struct BrimUsdWorldOptions {
  uint32_t size;
  uint32_t flags;
  float scale;
  uint32_t curve_samples;
  BrimUsdCancelFn cancel;
  void* user_data;
  const char* texture_folder;
  const char* mtlx_cache_folder;
  uint8_t reserved[8];
};
static_assert(sizeof(BrimUsdWorldOptions) == kBrimUsdWorldOptionsBytes);

struct BrimUsdWorldInfo {
  uint32_t z_up_converted;
  double meters_per_unit;
  float unit_scale;
  float root_transform[16];
  double time_code;
  double time_codes_per_second;
  uint32_t node_count;
  uint32_t mesh_count;
  uint32_t instance_count;
  uint32_t material_count;
  uint32_t light_count;
  uint32_t curves_count;
  uint32_t camera_count;
  uint32_t native_inst;
  uint32_t pi_inst;
  uint32_t subdiv_cages;
  uint32_t skipped_purpose;
  uint32_t skipped_invisible;
  uint32_t analytic;
  uint32_t dome;
  uint32_t need_bake;
  double walk_ms;
  double meshes_ms;
  double materials_ms;
  double total_ms;
};

enum BrimUsdPrimKind : uint32_t {
  kBrimUsdPrimKindOther = 0,
  kBrimUsdPrimKindMesh = 1,
  kBrimUsdPrimKindInstance = 2,
  kBrimUsdPrimKindPointInstancer = 3,
  kBrimUsdPrimKindLight = 4,
  kBrimUsdPrimKindCurves = 5,
  kBrimUsdPrimKindCamera = 6,
};

enum BrimUsdInstancingMode : uint32_t {
  kBrimUsdInstancingNone = 0,
  kBrimUsdInstancingPrototype = 1,
  kBrimUsdInstancingPointInstancer = 2,
};

enum BrimUsdMaterialKind : int32_t {
  kBrimUsdMaterialSurface = 1,
  kBrimUsdMaterialMtlxSurface = 2,
  kBrimUsdMaterialMtlxDocument = 3,
  kBrimUsdMaterialArnold = 4,
  kBrimUsdMaterialMdl = 5,
  kBrimUsdMaterialFallback = 6,
};

inline constexpr uint32_t kBrimUsdPurposeDefault = 1;
inline constexpr uint32_t kBrimUsdPurposeRender = 2;
inline constexpr uint32_t kBrimUsdPurposeProxy = 4;

struct BrimUsdWorldNode {
  const char* name;
  const char* type_name;
  const char* kind;
  uint32_t prim;
  int32_t parent;
  uint32_t prim_kind;
  uint32_t child_count;
  uint32_t visible;
  uint32_t purpose;
  float local_transform[16];
  float world_transform[16];
};

struct BrimUsdMeshInstance {
  uint32_t mesh;
  int32_t node;
  uint32_t visible;
  uint32_t instancing_mode;
  float world_transform[16];
};

struct BrimUsdWorldMaterial {
  const char* name;
  int32_t prim;
  int32_t kind;
  const char* uv_set;
  uint32_t variant_count;
  const int32_t* variant_keys;
  const ObjectsIOAssetMaterial* variants;
  uint32_t bake_pending;
  const char* note;
};

struct BrimUsdWorldCamera {
  const char* name;
  int32_t node;
  float world_transform[16];
  uint32_t orthographic;
  float focal_length;
  float horizontal_aperture;
  float vertical_aperture;
  float near_clip;
  float far_clip;
  float f_stop;
  float focus_distance;
};

// Owned by the caller once taken; BrimUsdBakeJob_free releases all of it.
struct BrimUsdBakeJob {
  MtlxMaterial* material;
  char* material_name;
  char* cache_folder;
  int32_t* variant_keys;
  uint64_t variant_key_count;
  float scale;
};

inline constexpr uint32_t kBrimUsdInterpConstant = 1;
inline constexpr uint32_t kBrimUsdInterpUniform = 2;
inline constexpr uint32_t kBrimUsdInterpVertex = 3;
inline constexpr uint32_t kBrimUsdInterpFaceVarying = 4;

// All zero means absent.
struct BrimUsdPrimvarView {
  const char* name;
  const float* values;
  uint32_t element_count;
  uint32_t component_count;
  const int32_t* indices;
  uint32_t index_count;
  uint32_t interpolation;
};

struct BrimUsdMeshSubset {
  const char* name;
  const int32_t* indices;
  uint32_t index_count;
  int32_t material;
};

struct BrimUsdMeshRecord {
  const char* name;
  uint32_t prim;
  const float* points;
  uint32_t point_count;
  const int32_t* face_vertex_counts;
  uint32_t face_count;
  const int32_t* face_vertex_indices;
  uint32_t face_vertex_index_count;
  const int32_t* hole_indices;
  uint32_t hole_count;
  uint32_t left_handed;
  uint32_t double_sided;
  uint32_t subdivision_scheme;
  uint32_t scheme_authored;
  uint32_t implicit;
  BrimUsdPrimvarView normals;
  const BrimUsdPrimvarView* uv_sets;
  uint32_t uv_set_count;
  int32_t primary_uv_set;
  BrimUsdPrimvarView display_color;
  BrimUsdPrimvarView display_opacity;
  int32_t material;
  const BrimUsdMeshSubset* subsets;
  uint32_t subset_count;
};

struct BrimUsdCurveSet {
  const char* name;
  int32_t node;
  uint32_t visible;
  const float* points;
  uint32_t point_count;
  const uint32_t* vertex_counts;
  uint32_t curve_count;
  const uint8_t* closed;
  const float* widths;
  uint32_t basis;
};

struct BrimUsdLightRecord {
  const char* name;
  int32_t node;
  uint32_t kind;
  uint32_t visible;
  float transform[16];
  float color[3];
  float intensity;
  float exposure;
  float width;
  float height;
  float radius;
  float length;
  float angle;
  float cone_angle;
  float cone_softness;
  float focus;
  uint32_t normalize;
  uint32_t treat_as_point;
  uint32_t shadow;
  uint32_t cone;
  const char* texture_file;
  const char* texture_format;
  const char* pole_axis;
};

// Null-safe; writes the defaults (size 56, scale 1, 8 curve samples).
void BrimUsdWorldOptions_init(BrimUsdWorldOptions* options);
// The defaults overlaid with min(size, 56) leading bytes of the caller's
// record (size 0 counts as 56), and a scale that is not a finite positive
// number replaced by 1.
BrimUsdWorldOptions BrimUsdWorldOptions_resolve(const BrimUsdWorldOptions* options);

// --- working records -----------------------------------------------------------------

#define BRIM_USD_WORLD_TOKENS(TK)                                                                             \
  TK(Mesh, "Mesh") TK(Xform, "Xform") TK(Scope, "Scope") TK(PointInstancer, "PointInstancer")                    \
  TK(GeomSubset, "GeomSubset") TK(Material, "Material") TK(Shader, "Shader") TK(NodeGraph, "NodeGraph")           \
  TK(BasisCurves, "BasisCurves") TK(NurbsCurves, "NurbsCurves") TK(Camera, "Camera")                            \
  TK(DistantLight, "DistantLight") TK(RectLight, "RectLight") TK(DiskLight, "DiskLight")                        \
  TK(SphereLight, "SphereLight") TK(CylinderLight, "CylinderLight") TK(DomeLight, "DomeLight")                  \
  TK(DomeLight_1, "DomeLight_1") TK(PortalLight, "PortalLight") TK(GeometryLight, "GeometryLight")              \
  TK(Cube, "Cube") TK(Sphere, "Sphere") TK(Cylinder, "Cylinder") TK(Cylinder_1, "Cylinder_1") TK(Cone, "Cone")    \
  TK(Capsule, "Capsule") TK(Capsule_1, "Capsule_1") TK(Plane, "Plane") TK(SkelRoot, "SkelRoot")                  \
  TK(points, "points") TK(faceVertexCounts, "faceVertexCounts") TK(faceVertexIndices, "faceVertexIndices")      \
  TK(holeIndices, "holeIndices") TK(orientation, "orientation") TK(leftHanded, "leftHanded")                    \
  TK(subdivisionScheme, "subdivisionScheme") TK(none, "none") TK(catmullClark, "catmullClark") TK(loop, "loop")  \
  TK(bilinear, "bilinear") TK(doubleSided, "doubleSided") TK(normals, "normals")                                \
  TK(primvars_normals, "primvars:normals") TK(primvars_displayColor, "primvars:displayColor")                  \
  TK(primvars_displayOpacity, "primvars:displayOpacity") TK(familyName, "familyName")                          \
  TK(materialBind, "materialBind") TK(elementType, "elementType") TK(face, "face") TK(indices, "indices")        \
  TK(visibility, "visibility") TK(invisible, "invisible") TK(purpose, "purpose") TK(render, "render")            \
  TK(proxy, "proxy") TK(guide, "guide") TK(material_binding, "material:binding")                                \
  TK(material_binding_full, "material:binding:full") TK(material_binding_preview, "material:binding:preview")  \
  TK(bindMaterialAs, "bindMaterialAs") TK(strongerThanDescendants, "strongerThanDescendants")                  \
  TK(info_id, "info:id") TK(info_implementationSource, "info:implementationSource")                            \
  TK(sourceAsset, "sourceAsset") TK(info_mdl_sourceAsset, "info:mdl:sourceAsset")                              \
  TK(info_mdl_sourceAsset_subIdentifier, "info:mdl:sourceAsset:subIdentifier")                                \
  TK(outputs_surface, "outputs:surface") TK(outputs_mtlx_surface, "outputs:mtlx:surface")                      \
  TK(outputs_arnold_surface, "outputs:arnold:surface") TK(outputs_mdl_surface, "outputs:mdl:surface")          \
  TK(outputs_displacement, "outputs:displacement") TK(outputs_mtlx_displacement, "outputs:mtlx:displacement")  \
  TK(prototypes, "prototypes") TK(protoIndices, "protoIndices") TK(positions, "positions")                      \
  TK(orientations, "orientations") TK(orientationsf, "orientationsf") TK(scales, "scales")                      \
  TK(invisibleIds, "invisibleIds") TK(ids, "ids") TK(curveVertexCounts, "curveVertexCounts")                    \
  TK(widths, "widths") TK(type, "type") TK(basis, "basis") TK(wrap, "wrap") TK(linear, "linear")                  \
  TK(cubic, "cubic") TK(bezier, "bezier") TK(bspline, "bspline") TK(catmullRom, "catmullRom")                    \
  TK(periodic, "periodic") TK(pinned, "pinned") TK(order, "order") TK(knots, "knots")                            \
  TK(pointWeights, "pointWeights") TK(ranges, "ranges") TK(projection, "projection")                            \
  TK(orthographic, "orthographic") TK(focalLength, "focalLength") TK(horizontalAperture, "horizontalAperture")  \
  TK(verticalAperture, "verticalAperture") TK(clippingRange, "clippingRange") TK(fStop, "fStop")                 \
  TK(focusDistance, "focusDistance") TK(size, "size") TK(radius, "radius") TK(height, "height") TK(axis, "axis")  \
  TK(X, "X") TK(Y, "Y") TK(Z, "Z") TK(width, "width") TK(length, "length") TK(constant, "constant")                \
  TK(uniform, "uniform") TK(vertex, "vertex") TK(varying, "varying") TK(faceVarying, "faceVarying")

// The stage's token ids of the names the build compares with; 0 when the
// stage holds no such token, and 0 never matches.
struct BrimUsdWorldTokens {
#define BRIM_USD_WORLD_TOKEN_FIELD(field, text) uint32_t field;
  BRIM_USD_WORLD_TOKENS(BRIM_USD_WORLD_TOKEN_FIELD)
#undef BRIM_USD_WORLD_TOKEN_FIELD
};
inline constexpr uint32_t kBrimUsdWorldTokenCount = sizeof(BrimUsdWorldTokens) / sizeof(uint32_t);
static_assert(kBrimUsdWorldTokenCount == 118);

struct BrimUsdInstanceChain {
  int32_t prim;  // the instancing prim
  const BrimUsdInstanceChain* next;
};

struct BrimUsdPrototypeCollector;

struct BrimUsdWalkState {
  int32_t walk_node;
  const BrimUsdInstanceChain* chain;
  uint32_t instancing_mode;
  uint32_t visible;
  uint32_t purpose;
  uint8_t record_walk_nodes;
  BrimUsdPrototypeCollector* collector;
  uint8_t include_undefined;
};

struct BrimUsdWalkNode {
  uint32_t prim;
  int32_t parent;
  uint32_t prim_kind;
  uint32_t visible;
  uint32_t purpose;
  double world[16];
  uint8_t keep;
};

struct BrimUsdLightEntry {
  uint32_t prim;
  int32_t walk_node;
  uint32_t visible;
  double world[16];
};
using BrimUsdCurvesEntry = BrimUsdLightEntry;

struct BrimUsdCameraEntry {
  uint32_t prim;
  int32_t walk_node;
  double world[16];
};

struct BrimUsdMeshInstanceEntry {
  uint32_t mesh_row;
  int32_t walk_node;
  uint32_t visible;
  uint32_t instancing_mode;
  double world[16];
};

struct BrimUsdPrototypeCollector {
  std::vector<BrimUsdMeshInstanceEntry> meshes;
  std::vector<BrimUsdLightEntry> lights;
  std::vector<BrimUsdCurvesEntry> curves;
};

struct BrimUsdMeshRow {
  uint32_t prim;
  uint32_t type;
  int32_t material;
  std::vector<std::pair<uint32_t, int32_t>> subsets;
  uint8_t unbound;
};

// The head plus the storage its pointers lead into. Lists of arrays are
// deques so that adding one never moves the others.
struct BrimUsdMeshWork {
  BrimUsdMeshRecord head{};
  std::vector<float> points, normals, display_color, display_opacity;
  std::deque<std::vector<float>> uv_values;
  std::vector<int32_t> face_vertex_counts, face_vertex_indices, hole_indices;
  std::deque<std::vector<int32_t>> index_arrays;
  std::vector<BrimUsdPrimvarView> uv_views;
  std::vector<BrimUsdMeshSubset> subsets;
  uint8_t valid = 0;
};

// FNV-1a 64 over the path bytes.
struct BrimUsdPathHash {
  size_t operator()(const std::string& text) const {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return size_t(h);
  }
};

struct BrimUsdMaterialSlot {
  int32_t prim;
  std::string document;
  std::string material_name;
};

struct BrimUsdMtlxReference {
  std::string document;  // resolved path
  std::string target;    // referenced prim path text
};

struct BrimUsdMaterialWork {
  int32_t prim = -1;
  std::string name;
  int32_t kind = 0;
  std::string uv_set;
  std::vector<int32_t> variant_keys;
  std::vector<ObjectsIOAssetMaterial> variants;
  uint32_t bake_pending = 0;
  float scale = 1.0f;
  std::string note;
  MtlxMaterial* mtlx = nullptr;  // owned, kept only while a bake is pending
  std::string cache_folder;
  std::string document_path;
  std::string document_material;
};

struct BrimUsdCurveWork {
  BrimUsdCurveSet head{};
  std::vector<float> points, widths;
  std::vector<uint32_t> vertex_counts;
  std::vector<uint8_t> closed;
};

struct BrimUsdLightWork {
  BrimUsdLightRecord head{};
  std::string texture_file;
};

// The texts and float arrays a graph description points to, kept at fixed
// addresses for the network's life.
struct BrimUsdShaderNetwork {
  std::deque<std::string> strings;
  std::deque<std::vector<float>> values;
  std::vector<BrimMtlxNodeDesc> nodes;
  std::deque<std::vector<BrimMtlxInputDesc>> inputs;
  std::deque<std::vector<BrimMtlxOutputDesc>> outputs;
  std::unordered_map<int32_t, uint64_t> prim_nodes;
  uint8_t source_asset = 0;
  std::unordered_map<std::string, int32_t> node_kinds;  // 1 texture read as rgb, 2 pass-through
};

inline constexpr int32_t kBrimUsdNodeKindTexture = 1;
inline constexpr int32_t kBrimUsdNodeKindPassThrough = 2;

struct BrimUsdWorld {
  brimusd::Stage* stage = nullptr;  // borrowed
  BrimUsdWorldInfo info{};
  std::vector<BrimUsdWorldNode> nodes;
  std::vector<BrimUsdMeshWork> mesh_works;
  std::vector<BrimUsdMeshRecord> meshes;
  std::vector<BrimUsdMeshInstance> instances;
  std::vector<BrimUsdMaterialWork> material_works;
  std::vector<BrimUsdWorldMaterial> materials;
  std::vector<BrimUsdLightWork> light_works;
  std::vector<BrimUsdLightRecord> lights;
  std::vector<BrimUsdCurveWork> curve_works;
  std::vector<BrimUsdCurveSet> curves;
  std::vector<BrimUsdWorldCamera> cameras;
  std::vector<MtlxDocument*> documents;  // owned
};

// What a collection's relationships and attributes say, read once per build.
struct BrimUsdCollectionRule {
  std::vector<std::string> includes, excludes;
  // The same paths as sets: a path's score is decided by itself and its
  // ancestors, so a lookup per ancestor replaces a pass over every pattern.
  std::unordered_set<std::string> include_set, exclude_set;
  // Which pattern lengths occur (1 at index n: some pattern has n bytes), so
  // only ancestors of such a length are looked up.
  std::vector<uint8_t> include_lengths, exclude_lengths;
  uint8_t explicit_only = 0;
  uint8_t include_root = 0;
};

// A collection binding authored on a prim: the collection, the material and
// whether the binding claims strength over descendants.
struct BrimUsdCollectionBindingEntry {
  int32_t collection_prim;
  uint32_t collection;  // property token, "collection:<name>"
  BrimUsdTarget material;
  uint8_t stronger;
};

// The bindings one prim authors for one purpose, read once per build.
struct BrimUsdBindingSite {
  std::vector<BrimUsdCollectionBindingEntry> collections;
  uint8_t has_direct = 0;
  uint8_t direct_stronger = 0;
  BrimUsdTarget direct{};
};

// One per build, on the builder's stack.
struct BrimUsdWorldContext {
  brimusd::Stage* stage = nullptr;
  BrimUsdWorld* world = nullptr;
  BrimUsdWorldOptions options{};
  BrimUsdWorldTokens tokens{};
  double time_code = 0.0;
  double meters_per_unit = 0.01;
  double unit_scale = 1.0;
  uint8_t z_up = 0;
  std::string root_folder;
  std::string texture_folder;
  std::string root_path;
  std::vector<BrimUsdWalkNode> walk_nodes;
  std::vector<BrimUsdMeshRow> mesh_rows;
  std::unordered_map<std::string, uint32_t> mesh_row_keys;
  std::vector<BrimUsdMeshInstanceEntry> mesh_instance_entries;
  std::vector<BrimUsdLightEntry> light_entries;
  std::vector<BrimUsdCurvesEntry> curves_entries;
  std::vector<BrimUsdCameraEntry> camera_entries;
  // Material slots: a slot's position is its material index.
  std::vector<BrimUsdMaterialSlot> material_slots;
  std::unordered_map<uint32_t, int32_t> binding_cache;  // target path id -> index, -1 too
  std::unordered_map<int32_t, int32_t> material_prims;  // material prim -> index
  std::unordered_map<std::string, int32_t> material_documents;  // "document|material" -> index
  std::unordered_map<int32_t, BrimUsdMtlxReference> mtlx_references;  // prim -> its MaterialX reference
  std::unordered_map<int32_t, uint8_t> proxy_cache;
  // Point instancers whose expansion is under way; one reached again
  // inside its own expansion emits nothing.
  std::vector<int32_t> expanding_instancers;
  // Set by any worker of a parallel pass; every worker stops at its next item.
  std::atomic<uint8_t> cancelled{0};
  // Workers poll together; the caller's callback is entered by one at a time.
  OsMutex cancel_mutex{};
  uint8_t collection_bindings = 1;
  // MaterialX documents read so far by path (null remembers a failed read);
  // a document is read under the mutex, so at most once per build.
  OsMutex document_mutex{};
  std::unordered_map<std::string, MtlxDocument*, BrimUsdPathHash> mtlx_documents;
  // Cache folders, chosen once per context.
  OsOnce cache_once{};
  std::string cache_folder;
  std::string mtlx_cache_folder;
  // Package members unpacked so far ("" remembers a failure), under the
  // texture mutex with the writes themselves.
  OsMutex texture_mutex{};
  std::unordered_map<std::string, std::string> unpacked_textures;
  // The binding search's reads of the stage, kept for the build (the stage
  // does not change under it): per (prim, purpose) and per (prim, collection).
  std::unordered_map<uint64_t, BrimUsdBindingSite> binding_sites;
  std::unordered_map<uint64_t, BrimUsdCollectionRule> collection_rules;
};

// --- context and helpers ---------------------------------------------------------------

// Lists and maps empty; options resolved; tokens, time code, units, axis,
// root folder, root path and texture folder taken from the stage. A null
// stage leaves the numeric defaults (time 0, 0.01 m per unit, scale 1).
void BrimUsdWorld_context_init(BrimUsdWorldContext* context, brimusd::Stage* stage, BrimUsdWorld* world,
                               const BrimUsdWorldOptions* options);
// Releases every list, map and text of the context; the world is not touched.
void BrimUsdWorld_context_free(BrimUsdWorldContext* context);

void BrimUsdWorld_intern_tokens(const brimusd::Stage* stage, BrimUsdWorldTokens* tokens);

// Stage space to world space: the translation row scaled by the unit scale,
// then, for z-up stages, (x, y, z) -> (x, z, -y) applied on the right.
void BrimUsdWorld_to_world_space(const BrimUsdWorldContext* context, const double m[16], double out[16]);

// Cofactor inverse; the identity and false below a determinant of 1e-300.
bool Mat4d_inverse(const double m[16], double out[16]);
void Mat4d_to_float(const double m[16], float out[16]);

std::string BrimUsdText_to_lower(const std::string& text);
uint64_t BrimUsdText_name_hash(const char* text);
// relative when base is empty; the file layer's join, else base + "/" + relative.
std::string BrimUsdPath_join_strings(const std::string& base, const std::string& relative);

void BrimUsdMaterialWork_init(BrimUsdMaterialWork* record);
// An engine-heap copy (length + 1 bytes, "" included); null when memory runs out.
char* BrimUsdWorld_heap_string(const std::string& text);
void BrimUsdWorld_keep_walk_node(BrimUsdWorldContext* context, int32_t walk_node);

void BrimUsdShaderNetwork_init(BrimUsdShaderNetwork* network);
// Copies at fixed addresses for the network's life.
const char* BrimUsdStringPool_add(BrimUsdShaderNetwork* network, const std::string& text);
const float* BrimUsdValuePool_add(BrimUsdShaderNetwork* network, std::vector<float> values);

// --- the world interface ---------------------------------------------------------------

void BrimUsdWorld_free(BrimUsdWorld* world);
// Releases what the world owns: material entries, MaterialX materials and
// documents, then the lists and the world. The stage is not touched.
void BrimUsdWorld_destroy(BrimUsdWorld* world);
void BrimUsdWorld_info(const BrimUsdWorld* world, BrimUsdWorldInfo* out);
// The calling thread's last build error; never null.
const char* BrimUsdWorld_last_error();
void BrimUsdWorld_set_last_error(const char* text);
uint64_t BrimUsdWorld_node_count(const BrimUsdWorld* world);
const BrimUsdWorldNode* BrimUsdWorld_nodes(const BrimUsdWorld* world);
uint64_t BrimUsdWorld_mesh_count(const BrimUsdWorld* world);
const BrimUsdMeshRecord* BrimUsdWorld_meshes(const BrimUsdWorld* world);
uint64_t BrimUsdWorld_instance_count(const BrimUsdWorld* world);
const BrimUsdMeshInstance* BrimUsdWorld_instances(const BrimUsdWorld* world);
uint64_t BrimUsdWorld_material_count(const BrimUsdWorld* world);
const BrimUsdWorldMaterial* BrimUsdWorld_materials(const BrimUsdWorld* world);
uint64_t BrimUsdWorld_light_count(const BrimUsdWorld* world);
const BrimUsdLightRecord* BrimUsdWorld_lights(const BrimUsdWorld* world);
uint64_t BrimUsdWorld_curves_count(const BrimUsdWorld* world);
const BrimUsdCurveSet* BrimUsdWorld_curves(const BrimUsdWorld* world);
// The node's prim path, truncated into the buffer; its full length, 0 for a
// null world or an index beyond the nodes.
uint64_t BrimUsdWorld_node_path(const BrimUsdWorld* world, uint64_t node, char* buffer, uint64_t capacity);
// Moves a pending material's MaterialX material out into a new job; null
// when there is none (also the second time: the record keeps reporting the
// pending bake).
BrimUsdBakeJob* BrimUsdWorld_take_bake_job(BrimUsdWorld* world, uint64_t material);
void BrimUsdBakeJob_free(BrimUsdBakeJob* job);

// --- texture files and cache folders -------------------------------------------------

// The cache folder, chosen on the first call for the context (callers on
// other threads wait for it). It is not made here: whoever writes the first
// file into it makes it, so a build that caches nothing adds no folder.
const std::string& BrimUsdWorld_cache_folder(BrimUsdWorldContext* context);
void BrimUsdWorld_prepare_cache_dirs(BrimUsdWorldContext* context);
// An openable path for an asset value's resolved and authored texts, or "":
// package members unpacked under the texture folder (once per build).
std::string BrimUsdWorld_texture_file(BrimUsdWorldContext* context, const char* resolved, const char* authored);

// --- value readers ---------------------------------------------------------------------

bool BrimUsdWorld_has_value(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, BrimUsdValue* value);
bool BrimUsdWorld_read_float(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, float* out);
bool BrimUsdWorld_read_floats(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, float* out, uint32_t n);
uint32_t BrimUsdWorld_read_token(const BrimUsdWorldContext* context, int32_t prim, uint32_t name);
// Borrows aligned float-typed arrays from the stage; converts anything else,
// and arrays that live in the thread's interpolation ring, into scratch.
bool BrimUsdWorld_read_float_array(const BrimUsdValue* value, std::vector<float>* scratch, const float** out,
                                   uint64_t* element_count, uint32_t* component_count);
bool BrimUsdWorld_read_int_array(const BrimUsdValue* value, std::vector<int32_t>* scratch, const int32_t** out,
                                 uint64_t* element_count);
// Values, optional indices (kept in the record's index arrays) and the
// interpolation, inferred from the record's counts when the file names none.
bool BrimUsdWorld_read_primvar(const BrimUsdWorldContext* context, BrimUsdMeshWork* mesh, int32_t prim,
                               uint32_t name, uint32_t default_interpolation, std::vector<float>* scratch,
                               BrimUsdPrimvarView* out);

}  // namespace brim
