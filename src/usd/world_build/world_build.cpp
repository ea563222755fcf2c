// The build driver: units and axis, one walk over the prim tree, the kept
// nodes, the material and mesh passes (on the pool from 4 materials and 2
// meshes), display-colour materials, and the records of every collected
// entry. A cancelled build frees everything it made.
#include <cstring>

#include "runtime/parallel/parallel.h"
#include "usd/world_build/world_build.h"
#include "usd/world_geometry/world_geometry.h"
#include "usd/world_materials/world_materials.h"

namespace brim {

namespace {

// Turns a stage into a world in stages that depend on each other: the walk collects entries in the
// context, build_nodes numbers the kept nodes, and the material and mesh passes fill work records.
// The public records are then built from those works. Most records hold pointers into the works,
// so a work list must have its final size before its records are made. Entries refer to walk
// nodes, and node_of translates these to world node indices. Cancellation is polled between items,
// and the driver checks it again after each long pass before it uses the results.
constexpr uint64_t kParallelMaterialsFrom = 4;
constexpr uint64_t kParallelMeshesFrom = 2;
constexpr uint32_t kDomeLightKind = 5;

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row-major product in which, with points as rows, a acts first and b second. out must not overlap
// a or b, as it is written while they are still being read.
void mul4(const double a[16], const double b[16], double out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = s;
    }
}

const char* token_or_empty(const brimusd::Stage* stage, uint32_t token) {
  const char* text = token ? BrimUsdStage_token_text(stage, token) : nullptr;
  return text ? text : "";
}

// Gives -1 for a walk node that is absent, out of range or was not kept, which the records use for
// "no node".
int32_t mapped(const std::vector<int32_t>& node_of, int32_t walk_node) {
  return walk_node < 0 || size_t(walk_node) >= node_of.size() ? -1 : node_of[size_t(walk_node)];
}

void world_float(const BrimUsdWorldContext* context, const double m[16], float out[16]) {
  double w[16];
  BrimUsdWorld_to_world_space(context, m, w);
  Mat4d_to_float(w, out);
}

// Every material slot becomes one grey entry named after its prim.
void plain_materials(BrimUsdWorldContext* context) {
  for (BrimUsdMaterialWork& work : context->world->material_works) {
    // A material without a prim comes from a document and takes its name from there.
    work.name = work.prim == -1 ? work.document_material
                                : token_or_empty(context->stage, BrimUsdStage_prim_name(context->stage, work.prim));
    work.variant_keys = {0};
    work.variants.assign(1, ObjectsIOAssetMaterial{});
    BrimUsdWorld_fallback_entry(&work.variants[0], work.name);
  }
}

void read_materials(BrimUsdWorldContext* context) {
  BrimUsdWorld* world = context->world;
  // Sized before any reading starts, so the elements do not move while workers fill them, each by
  // its own index.
  world->material_works.resize(context->material_slots.size());
  for (size_t i = 0; i < context->material_slots.size(); ++i) {
    BrimUsdMaterialWork& work = world->material_works[i];
    BrimUsdMaterialWork_init(&work);
    const BrimUsdMaterialSlot& slot = context->material_slots[i];
    work.prim = slot.prim;
    work.document_path = slot.document;
    work.document_material = slot.material_name;
  }
  // Tested after the slots are copied, because plain_materials needs their prim and document name.
  if (context->options.flags & kBrimUsdWorldNoMaterials) {
    plain_materials(context);
    return;
  }
  const uint64_t n = world->material_works.size();
  if (n < kParallelMaterialsFrom) {
    for (uint64_t i = 0; i < n; ++i) {
      // Leaves the remaining works unread; the driver's own check after this pass then discards
      // the world.
      if (BrimUsdWorld_poll_cancel(context)) return;
      BrimUsdWorld_read_material(context, i, &context->mtlx_references);
    }
  } else {
    Parallel_for_each(0, n, BrimUsdWorld_read_material_range, context);
  }
}

// Handles the half-open range lo to hi. A cancel ends this range, and every other range notices it
// through its own poll.
void read_mesh_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  BrimUsdWorldContext* context = static_cast<BrimUsdWorldContext*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    if (BrimUsdWorld_poll_cancel(context)) return;
    BrimUsdWorld_read_mesh(context, uint32_t(i));
  }
}

void read_meshes(BrimUsdWorldContext* context) {
  const uint64_t n = context->mesh_rows.size();
  // Row i of mesh_rows fills mesh_works[i], the index that instance entries use as mesh_row.
  context->world->mesh_works.resize(size_t(n));
  if (n == 0) return;
  if (n < kParallelMeshesFrom) {
    // Reading row 0 alone is enough because kParallelMeshesFrom is 2, so n is 1 here. A higher
    // threshold would need a loop.
    if (!BrimUsdWorld_poll_cancel(context)) BrimUsdWorld_read_mesh(context, 0);
    return;
  }
  Parallel_for_each(0, n, read_mesh_range, context);
}

void build_nodes(BrimUsdWorldContext* context, std::vector<int32_t>* node_of) {
  BrimUsdWorld* world = context->world;
  brimusd::Stage* stage = context->stage;
  std::vector<BrimUsdWalkNode>& walk = context->walk_nodes;
  // Keeps the ancestors of every kept node. One backward pass is enough as long as parents come
  // before their children: if node 5 is kept with parent 2, whose parent is 0, step 5 marks 2 and
  // step 2 marks 0.
  for (size_t i = walk.size(); i-- > 0;)
    if (walk[i].keep && walk[i].parent >= 0) walk[size_t(walk[i].parent)].keep = 1;
  node_of->assign(walk.size(), -1);
  size_t kept = 0;
  for (const BrimUsdWalkNode& w : walk) kept += w.keep ? 1 : 0;
  world->nodes.reserve(kept);
  for (size_t i = 0; i < walk.size(); ++i) {
    const BrimUsdWalkNode& w = walk[i];
    if (!w.keep) continue;
    (*node_of)[i] = int32_t(world->nodes.size());
    BrimUsdPrimInfo info{};
    BrimUsdStage_prim_info(stage, int32_t(w.prim), &info);
    BrimUsdWorldNode node{};
    node.name = token_or_empty(stage, info.name);
    node.type_name = token_or_empty(stage, info.type_name);
    node.kind = token_or_empty(stage, info.kind);
    node.prim = w.prim;
    // The parent was kept by the pass above and already has its index, since it comes earlier in
    // the walk.
    node.parent = mapped(*node_of, w.parent);
    node.prim_kind = w.prim_kind;
    node.visible = w.visible;
    node.purpose = w.purpose;
    double world_m[16];
    BrimUsdWorld_to_world_space(context, w.world, world_m);
    Mat4d_to_float(world_m, node.world_transform);
    if (node.parent >= 0) {
      double parent_m[16], parent_inv[16], local[16];
      BrimUsdWorld_to_world_space(context, walk[size_t(w.parent)].world, parent_m);
      // A singular parent gives the identity here, so the local transform then equals the world
      // transform.
      Mat4d_inverse(parent_m, parent_inv);
      // Chosen so that local times parent gives world: a parent at x = 2 and a child at x = 5 give
      // a local x of 3. The work stays in doubles until the final conversion.
      mul4(world_m, parent_inv, local);
      Mat4d_to_float(local, node.local_transform);
      ++world->nodes[size_t(node.parent)].child_count;
    } else {
      // Without a parent the local and world transforms are the same.
      std::memcpy(node.local_transform, node.world_transform, sizeof node.local_transform);
    }
    world->nodes.push_back(node);
  }
}

void build_meshes(BrimUsdWorldContext* context) {
  BrimUsdWorld* world = context->world;
  world->meshes.reserve(world->mesh_works.size());
  for (BrimUsdMeshWork& work : world->mesh_works) {
    BrimUsdMeshRecord& head = work.head;
    // A mesh that failed to read keeps its place with zero counts. Dropping it would shift later
    // records away from the mesh_row that instances store.
    if (!work.valid) {
      head.face_count = 0;
      head.face_vertex_index_count = 0;
    }
    // These point into the work's own vectors, so mesh_works must stay unchanged for as long as
    // the records are used.
    head.uv_sets = work.uv_views.empty() ? nullptr : work.uv_views.data();
    head.subsets = work.subsets.empty() ? nullptr : work.subsets.data();
    world->meshes.push_back(head);
    if (work.valid && head.subdivision_scheme != 0) ++world->info.subdiv_cages;
    if (head.implicit) ++world->info.analytic;
  }
}

}  // namespace

int BrimUsdWorld_build(brimusd::Stage* stage, const BrimUsdWorldOptions* options, BrimUsdWorld** out) {
  if (!stage || !out) {
    BrimUsdWorld_set_last_error("BrimUsdWorld_build: null argument");
    return 0;
  }
  *out = nullptr;
  const double start = Clock_now_ms();
  BrimUsdWorld* world = new BrimUsdWorld();
  world->stage = stage;
  BrimUsdWorldContext context;
  BrimUsdWorld_context_init(&context, stage, world, options);
  std::vector<int32_t> node_of;

  // When this returns true the world and the context are already freed, so the caller must return
  // at once and not touch info, which refers into the world.
  auto cancelled = [&]() {
    if (!BrimUsdWorld_poll_cancel(&context)) return false;
    BrimUsdWorld_set_last_error("cancelled");
    BrimUsdWorld_destroy(world);
    BrimUsdWorld_context_free(&context);
    return true;
  };

  BrimUsdStageMetadata meta{};
  BrimUsdStage_metadata(stage, &meta);
  BrimUsdWorldInfo& info = world->info;
  info.z_up_converted = context.z_up;
  info.meters_per_unit = context.meters_per_unit;
  info.unit_scale = float(context.unit_scale);
  info.time_code = context.time_code;
  info.time_codes_per_second = meta.time_codes_per_second;
  {
    double root[16];
    BrimUsdWorld_to_world_space(&context, kIdentity, root);
    // Scales the three axis rows, which the call above leaves unscaled. With z up and unit_scale
    // 0.01, the stage point (0, 0, 100) then maps to (0, 1, 0).
    for (int i = 0; i < 12; ++i) root[i] *= context.unit_scale;
    Mat4d_to_float(root, info.root_transform);
  }
  BrimUsdWorld_read_mtlx_references(&context);

  BrimUsdWalkState state{};
  // Top-level prims have no walk node above them.
  state.walk_node = -1;
  state.chain = nullptr;
  state.instancing_mode = kBrimUsdInstancingNone;
  state.visible = 1;
  state.purpose = kBrimUsdPurposeDefault;
  state.record_walk_nodes = 1;
  state.collector = nullptr;
  state.include_undefined = 0;
  BrimUsdPrimInfo root_info{};
  BrimUsdStage_prim_info(stage, 0, &root_info);
  // Walks the children of prim 0 by their sibling links; a failed lookup ends the loop as a
  // missing sibling does.
  for (int32_t child = root_info.first_child; child >= 0;) {
    BrimUsdWorld_walk_prim(&context, child, kIdentity, &state);
    if (cancelled()) return 0;
    BrimUsdPrimInfo child_info{};
    child = BrimUsdStage_prim_info(stage, child, &child_info) == 1 ? child_info.next_sibling : -1;
  }
  // Covers a stage without top-level prims, where the loop never polls.
  if (cancelled()) return 0;
  // Counted from the start of the build, so it includes setup and the reading of document
  // references.
  info.walk_ms = Clock_now_ms() - start;

  // Must come after the whole walk: keep marks are read here, and one set later would have no
  // effect.
  build_nodes(&context, &node_of);

  const double materials_start = Clock_now_ms();
  read_materials(&context);
  info.materials_ms = Clock_now_ms() - materials_start;
  if (cancelled()) return 0;

  const double meshes_start = Clock_now_ms();
  read_meshes(&context);
  if (cancelled()) return 0;
  // Needs finished meshes for their colours and finished materials, because it appends to
  // material_works and hands out indices into it.
  BrimUsdWorld_display_color_materials(&context);
  info.meshes_ms = Clock_now_ms() - meshes_start;

  build_meshes(&context);
  std::vector<uint8_t> used(world->mesh_works.size(), 0);
  world->instances.reserve(context.mesh_instance_entries.size());
  for (const BrimUsdMeshInstanceEntry& e : context.mesh_instance_entries) {
    // Instances of meshes that failed to read are dropped, while the mesh records themselves
    // remain.
    if (e.mesh_row >= world->mesh_works.size() || !world->mesh_works[e.mesh_row].valid) continue;
    BrimUsdMeshInstance instance{};
    instance.mesh = e.mesh_row;
    instance.node = mapped(node_of, e.walk_node);
    instance.visible = e.visible;
    instance.instancing_mode = e.instancing_mode;
    world_float(&context, e.world, instance.world_transform);
    // The first placement of a mesh is not counted as reuse: three prototype entries of one mesh
    // add 2.
    if (e.instancing_mode == kBrimUsdInstancingPrototype && used[e.mesh_row]) ++info.native_inst;
    if (e.instancing_mode == kBrimUsdInstancingPointInstancer) ++info.pi_inst;
    used[e.mesh_row] = 1;
    world->instances.push_back(instance);
  }

  world->materials.reserve(world->material_works.size());
  for (const BrimUsdMaterialWork& work : world->material_works) {
    BrimUsdWorldMaterial m{};
    // Points into the work's string. A list that grew after this could move short strings and
    // leave the pointer dangling, so the display-colour pass has to be over.
    m.name = work.name.c_str();
    m.prim = work.prim;
    m.kind = work.kind;
    m.uv_set = work.uv_set.c_str();
    m.variant_count = uint32_t(work.variants.size());
    m.variant_keys = work.variant_keys.empty() ? nullptr : work.variant_keys.data();
    m.variants = work.variants.empty() ? nullptr : work.variants.data();
    m.bake_pending = work.bake_pending;
    m.note = work.note.c_str();
    info.need_bake += work.bake_pending;
    world->materials.push_back(m);
  }

  // Full size up front, so each work stays where it is while and after it is read.
  world->light_works.resize(context.light_entries.size());
  for (size_t i = 0; i < context.light_entries.size(); ++i) {
    // A copy, so that the walk index can be replaced while the context's entry keeps its own.
    BrimUsdLightEntry entry = context.light_entries[i];
    entry.walk_node = mapped(node_of, entry.walk_node);
    BrimUsdWorld_read_lights(&context, &entry, &world->light_works[i]);
    if (world->light_works[i].head.kind == kDomeLightKind) ++info.dome;
  }
  world->lights.reserve(world->light_works.size());
  for (BrimUsdLightWork& work : world->light_works) {
    // Set once the work is in its final place, as the string's buffer belongs to the work.
    work.head.texture_file = work.texture_file.c_str();
    world->lights.push_back(work.head);
  }

  world->curve_works.resize(context.curves_entries.size());
  for (size_t i = 0; i < context.curves_entries.size(); ++i) {
    BrimUsdCurvesEntry entry = context.curves_entries[i];
    entry.walk_node = mapped(node_of, entry.walk_node);
    BrimUsdWorld_read_curves(&context, &entry, &world->curve_works[i]);
  }
  for (BrimUsdCurveWork& work : world->curve_works) {
    // Sets that ended up without curves get no record, so curves_count may be lower than the
    // number of entries.
    if (work.head.curve_count == 0) continue;
    work.head.points = work.points.data();
    work.head.vertex_counts = work.vertex_counts.data();
    work.head.closed = work.closed.data();
    // A null here means the prim had no readable widths. It has to stay null, although the work's
    // vector holds a zero for each point.
    if (work.head.widths) work.head.widths = work.widths.data();
    world->curves.push_back(work.head);
  }

  world->cameras.reserve(context.camera_entries.size());
  for (const BrimUsdCameraEntry& e : context.camera_entries) {
    BrimUsdCameraEntry entry = e;
    entry.walk_node = mapped(node_of, e.walk_node);
    world->cameras.push_back(BrimUsdWorld_read_camera(&context, &entry));
  }

  info.node_count = uint32_t(world->nodes.size());
  info.mesh_count = uint32_t(world->meshes.size());
  info.instance_count = uint32_t(world->instances.size());
  info.material_count = uint32_t(world->materials.size());
  info.light_count = uint32_t(world->lights.size());
  info.curves_count = uint32_t(world->curves.size());
  info.camera_count = uint32_t(world->cameras.size());
  info.total_ms = Clock_now_ms() - start;
  BrimUsdWorld_context_free(&context);
  *out = world;
  return 1;
}

}  // namespace brim
