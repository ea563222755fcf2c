// Mesh prims: one row per distinct (prim, material, material subsets), read
// once however many places reach it; topology passes through as authored.
#include <atomic>
#include <cstring>
#include <string>

#include "runtime/parallel/parallel.h"
#include "usd/crate_values/crate_values.h"
#include "usd/world_geometry/world_geometry.h"
#include "usd/world_shading/world_shading.h"

namespace brim {

namespace {

// Below this many indices one thread does the check. At the threshold the work splits into 16
// grains of 65536.
constexpr uint64_t kParallelIndexCheck = 0x100000;
constexpr uint64_t kIndexCheckGrain = 65536;
constexpr const char kPrimvarsPrefix[] = "primvars:";
constexpr const char kIndicesSuffix[] = ":indices";

// The comma after each number keeps neighbours apart; without it 1 and 23 would give the same key
// as 12 and 3.
void append_key(std::string* key, int64_t v) {
  *key += std::to_string(v);
  *key += ',';
}

bool ends_with(const char* text, size_t length, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

// Recognises a UV set by its type, an array of two-component vectors, and not by its name.
// "primvars:st" passes, while "primvars:st:indices" and names with a further colon are skipped.
void read_uv_sets(const BrimUsdWorldContext* context, BrimUsdMeshWork* mesh, int32_t prim) {
  const uint32_t properties = BrimUsdStage_property_count(context->stage, prim);
  const size_t prefix = sizeof kPrimvarsPrefix - 1;
  for (uint32_t i = 0; i < properties; ++i) {
    const uint32_t name = BrimUsdStage_property_name(context->stage, prim, i);
    const char* text = name ? BrimUsdStage_token_text(context->stage, name) : nullptr;
    if (!text) continue;
    const size_t length = std::strlen(text);
    // The length test comes first, so the comparison stays inside the text and a bare "primvars:"
    // is refused.
    if (length <= prefix || std::memcmp(text, kPrimvarsPrefix, prefix) != 0) continue;
    if (ends_with(text, length, kIndicesSuffix)) continue;
    if (std::strchr(text + prefix, ':')) continue;
    BrimUsdAttributeInfo info{};
    if (BrimUsdStage_attribute_info(context->stage, prim, name, &info) != 1 || !info.is_array) continue;
    if (info.value_type != kBrimUsdTypeVec2d && info.value_type != kBrimUsdTypeVec2f &&
        info.value_type != kBrimUsdTypeVec2h)
      continue;
    // The slot is added first because the read fills it in place. A failed read takes it back, so
    // uv_values and uv_views keep matching positions.
    mesh->uv_values.emplace_back();
    BrimUsdPrimvarView view{};
    if (BrimUsdWorld_read_primvar(context, mesh, prim, name, kBrimUsdInterpConstant, &mesh->uv_values.back(), &view) &&
        view.component_count == 2) {
      mesh->uv_views.push_back(view);
    } else {
      mesh->uv_values.pop_back();
    }
  }
}

// Picks the set named by the material, then the first of the usual names, then set 0. The caller
// must make sure there is at least one set, or the final 0 would name nothing.
int32_t primary_uv_set(const BrimUsdWorldContext* context, const BrimUsdMeshRow& row, const BrimUsdMeshWork& mesh) {
  const auto& sets = mesh.uv_views;
  int32_t material = row.material;
  // A mesh bound solely through its subsets lets the first of them speak for the whole mesh.
  if (material < 0 && !row.subsets.empty()) material = row.subsets.front().second;
  const BrimUsdWorld* world = context->world;
  if (world && material >= 0 && size_t(material) < world->material_works.size()) {
    const std::string& wanted = world->material_works[size_t(material)].uv_set;
    if (!wanted.empty()) {
      for (size_t s = 0; s < sets.size(); ++s)
        if (wanted == sets[s].name) return int32_t(s);
    }
  }
  static constexpr const char* kUsualNames[] = {"st", "st0",  "UVMap",   "map1",     "uv",    "UV",
                                                "uv0", "UV0", "st_0", "texcoord0", "perfuv", "fxuv"};
  // Names form the outer loop, so their order outranks the order of the sets: with sets "UVMap"
  // and "st" the answer is 1.
  for (const char* usual : kUsualNames)
    for (size_t s = 0; s < sets.size(); ++s)
      if (std::strcmp(usual, sets[s].name) == 0) return int32_t(s);
  return 0;
}

}  // namespace

// True when each index names an existing point; an empty list passes. The cast to unsigned turns
// -1 into 4294967295, so one comparison catches negative indices as well as those that are too
// large.
bool BrimUsdWorld_indices_in_range(const int32_t* indices, uint64_t count, uint64_t point_count) {
  if (count < kParallelIndexCheck) {
    for (uint64_t i = 0; i < count; ++i)
      if (uint64_t(uint32_t(indices[i])) >= point_count) return false;
    return true;
  }
  std::atomic<uint8_t> bad{0};
  // A worker that finds a bad index leaves just its own range; the others carry on. The flag
  // carries no other data and changes only from 0 to 1, so relaxed stores are enough.
  Parallel_for(0, count, kIndexCheckGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (uint64_t(uint32_t(indices[i])) >= point_count) {
        bad.store(1, std::memory_order_relaxed);
        return;
      }
    }
  });
  return bad.load() == 0;
}

// Records one placement of a prim and shares the geometry row among placements with the same key.
// Prim 12 with material 3 and a subset 13 with material 4 has the key "12,3,13,4,". The inherited
// binding chain can change the materials, so one prim may need several rows.
void BrimUsdWorld_add_mesh_prim(BrimUsdWorldContext* context, int32_t prim, uint32_t type, const double world[16],
                                const BrimUsdWalkState* state) {
  const BrimUsdWorldTokens& tk = context->tokens;
  const int32_t material = BrimUsdWorld_bound_material(context, prim, state->chain);
  std::string key;
  append_key(&key, prim);
  append_key(&key, material);
  std::vector<std::pair<uint32_t, int32_t>> subsets;
  if (type == tk.Mesh && tk.GeomSubset != 0) {
    BrimUsdPrimInfo info{};
    int32_t child = BrimUsdStage_prim_info(context->stage, prim, &info) == 1 ? info.first_child : -1;
    while (child >= 0) {
      BrimUsdPrimInfo ci{};
      // A child that cannot be read ends the walk, since its next sibling is unknown; subsets
      // found so far are kept.
      if (BrimUsdStage_prim_info(context->stage, child, &ci) != 1) break;
      if (ci.type_name == tk.GeomSubset) {
        const uint32_t family = BrimUsdWorld_read_token(context, child, tk.familyName);
        const uint32_t element = BrimUsdWorld_read_token(context, child, tk.elementType);
        // An unauthored family or element type is accepted as a material binding on faces. Subsets
        // with another family or element type do not enter the key or the row.
        if ((family == 0 || family == tk.materialBind) && (element == 0 || element == tk.face)) {
          const int32_t m = BrimUsdWorld_bound_material(context, child, state->chain);
          subsets.emplace_back(uint32_t(child), m);
          append_key(&key, child);
          append_key(&key, m);
        }
      }
      child = ci.next_sibling;
    }
  }
  uint32_t row = 0;
  auto found = context->mesh_row_keys.find(key);
  if (found == context->mesh_row_keys.end()) {
    // The index is taken before the push, so it is the new row's position. It also selects the
    // work item when the mesh is read, so rows must keep their order.
    row = uint32_t(context->mesh_rows.size());
    context->mesh_rows.push_back(BrimUsdMeshRow{uint32_t(prim), type, material, std::move(subsets),
                                                uint8_t(material < 0 ? 1 : 0)});
    context->mesh_row_keys.emplace(std::move(key), row);
  } else {
    row = found->second;
  }
  BrimUsdMeshInstanceEntry entry{row, state->walk_node, state->visible, state->instancing_mode, {}};
  std::memcpy(entry.world, world, sizeof entry.world);
  // When the walk state has a collector, the placement goes there and not into the context's own
  // list.
  if (state->collector) state->collector->meshes.push_back(entry);
  else context->mesh_instance_entries.push_back(entry);
  if (state->walk_node >= 0) BrimUsdWorld_keep_walk_node(context, state->walk_node);
}

// Fills the work item at the same index as the row, so mesh_works must already be large enough.
// Each early return leaves valid at 0, possibly with a partly filled record, so valid has to be
// tested before the rest is used.
void BrimUsdWorld_read_mesh(BrimUsdWorldContext* context, uint32_t row_index) {
  const BrimUsdMeshRow& row = context->mesh_rows[row_index];
  BrimUsdMeshWork& mesh = context->world->mesh_works[row_index];
  const BrimUsdWorldTokens& tk = context->tokens;
  const int32_t prim = int32_t(row.prim);
  BrimUsdMeshRecord& head = mesh.head;
  head = BrimUsdMeshRecord{};
  mesh.valid = 0;
  mesh.uv_values.clear();
  mesh.uv_views.clear();
  mesh.index_arrays.clear();
  mesh.subsets.clear();
  head.prim = row.prim;
  const uint32_t name = BrimUsdStage_prim_name(context->stage, prim);
  const char* name_text = name ? BrimUsdStage_token_text(context->stage, name) : nullptr;
  head.name = name_text ? name_text : "";
  head.material = row.material;
  // Marks a mesh without UV sets, as 0 would name the first one.
  head.primary_uv_set = -1;
  // Without a Mesh token in the stage an untyped row would compare equal to it, so that case goes
  // to the tessellator too, which yields an empty mesh.
  if (row.type != tk.Mesh || tk.Mesh == 0) {
    BrimUsdWorld_tessellate_gprim(context, &mesh, prim, row.type);
    return;
  }

  BrimUsdValue value;
  if (!tk.points || !BrimUsdWorld_has_value(context, prim, tk.points, &value)) return;
  uint64_t points = 0;
  uint32_t components = 0;
  if (!BrimUsdWorld_read_float_array(&value, &mesh.points, &head.points, &points, &components) || components != 3)
    return;
  head.point_count = uint32_t(points);
  uint64_t faces = 0, index_count = 0;
  if (!tk.faceVertexCounts || !BrimUsdWorld_has_value(context, prim, tk.faceVertexCounts, &value) ||
      !BrimUsdWorld_read_int_array(&value, &mesh.face_vertex_counts, &head.face_vertex_counts, &faces))
    return;
  if (!tk.faceVertexIndices || !BrimUsdWorld_has_value(context, prim, tk.faceVertexIndices, &value) ||
      !BrimUsdWorld_read_int_array(&value, &mesh.face_vertex_indices, &head.face_vertex_indices, &index_count))
    return;
  head.face_count = uint32_t(faces);
  head.face_vertex_index_count = uint32_t(index_count);
  uint64_t holes = 0;
  // Holes are optional: a failed read clears the pointer, the count stays 0 from the reset, and
  // the mesh can still be valid.
  if (tk.holeIndices && BrimUsdWorld_has_value(context, prim, tk.holeIndices, &value) &&
      BrimUsdWorld_read_int_array(&value, &mesh.hole_indices, &head.hole_indices, &holes))
    head.hole_count = uint32_t(holes);
  else
    head.hole_indices = nullptr;
  const uint32_t orientation = BrimUsdWorld_read_token(context, prim, tk.orientation);
  head.left_handed = (tk.leftHanded != 0 && orientation == tk.leftHanded) ? 1 : 0;
  float double_sided = 0.0f;
  if (!BrimUsdWorld_read_float(context, prim, tk.doubleSided, &double_sided)) double_sided = 0.0f;
  head.double_sided = double_sided > 0.5f ? 1 : 0;
  const uint32_t scheme = BrimUsdWorld_read_token(context, prim, tk.subdivisionScheme);
  head.scheme_authored = scheme != 0 ? 1 : 0;
  // An unauthored scheme is treated as Catmull-Clark, and scheme_authored tells the two apart.
  // Testing for 0 here also keeps it from matching a later scheme token that is zero.
  if (scheme == 0 || scheme == tk.catmullClark) head.subdivision_scheme = 1;
  else if (scheme == tk.loop) head.subdivision_scheme = 2;
  else if (scheme == tk.bilinear) head.subdivision_scheme = 3;
  else head.subdivision_scheme = 0;

  // Topology, in order; the first failure leaves the record invalid.
  uint64_t sum = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    // Rejected before the cast, which would turn a negative count into a huge unsigned one.
    if (head.face_vertex_counts[f] < 0) return;
    sum += uint64_t(head.face_vertex_counts[f]);
  }
  // Counts of 4 and 3 need exactly 7 indices. With this equality, walking the faces by their
  // counts cannot run past the index array.
  if (sum != index_count) return;
  if (!BrimUsdWorld_indices_in_range(head.face_vertex_indices, index_count, points)) return;

  BrimUsdPrimvarView normals{};
  // The primvar takes precedence over the plain normals attribute. Both reads use the same buffer,
  // so the rejected view is dropped before the second one begins.
  if (!BrimUsdWorld_read_primvar(context, &mesh, prim, tk.primvars_normals, kBrimUsdInterpVertex, &mesh.normals,
                                 &normals) ||
      normals.component_count != 3) {
    normals = BrimUsdPrimvarView{};
    if (!BrimUsdWorld_read_primvar(context, &mesh, prim, tk.normals, kBrimUsdInterpVertex, &mesh.normals, &normals) ||
        normals.component_count != 3)
      normals = BrimUsdPrimvarView{};
  }
  head.normals = normals;

  read_uv_sets(context, &mesh, prim);
  if (!mesh.uv_views.empty()) head.primary_uv_set = primary_uv_set(context, row, mesh);

  BrimUsdPrimvarView color{};
  // A failed read needs no else here, because the record was reset at the start. A fourth
  // component is allowed.
  if (BrimUsdWorld_read_primvar(context, &mesh, prim, tk.primvars_displayColor, kBrimUsdInterpConstant,
                                &mesh.display_color, &color) &&
      color.component_count >= 3)
    head.display_color = color;
  BrimUsdPrimvarView opacity{};
  if (BrimUsdWorld_read_primvar(context, &mesh, prim, tk.primvars_displayOpacity, kBrimUsdInterpConstant,
                                &mesh.display_opacity, &opacity) &&
      opacity.component_count == 1)
    head.display_opacity = opacity;

  for (const auto& [subset_prim, material] : row.subsets) {
    if (!tk.indices || !BrimUsdWorld_has_value(context, int32_t(subset_prim), tk.indices, &value)) continue;
    // Each subset gets its own index array for the read to fill. A failed read removes the slot
    // and drops this subset alone.
    mesh.index_arrays.emplace_back();
    const int32_t* indices = nullptr;
    uint64_t count = 0;
    if (!BrimUsdWorld_read_int_array(&value, &mesh.index_arrays.back(), &indices, &count)) {
      mesh.index_arrays.pop_back();
      continue;
    }
    const uint32_t subset_name = BrimUsdStage_prim_name(context->stage, int32_t(subset_prim));
    const char* text = subset_name ? BrimUsdStage_token_text(context->stage, subset_name) : nullptr;
    mesh.subsets.push_back(BrimUsdMeshSubset{text ? text : "", indices, uint32_t(count), material});
  }
  // Taken once both lists are complete, since adding an entry could move their storage.
  head.uv_sets = mesh.uv_views.empty() ? nullptr : mesh.uv_views.data();
  head.uv_set_count = uint32_t(mesh.uv_views.size());
  head.subsets = mesh.subsets.empty() ? nullptr : mesh.subsets.data();
  head.subset_count = uint32_t(mesh.subsets.size());
  // Set last, after the topology checks have passed. A mesh with no faces can pass them all, so
  // emptiness is tested here.
  mesh.valid = (head.face_count != 0 && head.point_count != 0) ? 1 : 0;
}

}  // namespace brim
