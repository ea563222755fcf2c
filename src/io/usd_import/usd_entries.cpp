// Mesh entries of a USD import: one per part of each visible instance, the
// geometry of every part built once on the pool, compaction of entries that
// came out empty, and the point numberings the motion import needs.
#include <cstring>
#include <unordered_map>

#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Below this total of points plus corners the plans are built inline.
constexpr uint64_t kBuildMinTotalCost = 16384;
// A whole mesh with this many corners copies its points and faces in
// parallel chunks.
constexpr uint64_t kParallelCopyCorners = 1048576;
// Chunk sizes of the parallel copy loops. A whole mesh with no more points or faces than this runs
// that loop inline.
constexpr uint64_t kPointGrain = 32768;
constexpr uint64_t kFaceGrain = 16384;

// State of one part's copy, set up by UsdMeshPlan_build_part and only read by the copy loops.
// Chunks can share it without locks because every source point or face writes its own output
// slots.
struct CopyContext {
  const UsdMeshPlan* plan;
  const BrimUsdMeshRecord* mesh;
  const int32_t* remap;  // null in whole-mesh mode
  float scale, du, dv;
  // Set when the channel is stored per output point. UsdMeshPart_copy_points then fills it and
  // CopyCornerChannels skips it, so exactly one of the two loops writes each channel.
  bool uv_point, normal_point, colour_point;
  Geometry* out;
};

// The value of element e of a view (through its index list), or null.
const float* ValueOf(const UsdPrimvarView& v, uint64_t e) {
  if (v.indices) {
    // Both the position in the index list and the value it names are range checked; either one out
    // of range gives null, which the Put helpers turn into zeros.
    if (e >= v.index_count) return nullptr;
    e = v.indices[e];
  }
  return e < v.value_count ? v.values + e * v.components : nullptr;
}

void Put(VectorArray* a, uint64_t i, float x, float y, float z) {
  a->x.data[i] = x;
  a->y.data[i] = y;
  a->z.data[i] = z;
}

// The tile offset is added before V is flipped: with du -1 and dv 0, a source (1.25, 0.25) is
// stored as (0.25, 0.75). A missing value is stored as plain (0, 0), not flipped.
void PutUv(const CopyContext& c, uint64_t target, const float* value) {
  if (value)
    Put(&c.out->uvs, target, value[0] + c.du, 1.0f - (value[1] + c.dv), 0.0f);
  else
    Put(&c.out->uvs, target, 0.0f, 0.0f, 0.0f);
}

// Reads three floats, so the view behind `value` needs at least three components.
void PutVec(VectorArray* a, uint64_t target, const float* value) {
  if (value)
    Put(a, target, value[0], value[1], value[2]);
  else
    Put(a, target, 0.0f, 0.0f, 0.0f);
}

// Element of a channel stored per corner for source corner k of face f,
// whose source point is `point`: a per-point primvar lands here when the
// part has as many points as corners.
uint64_t CornerElement(const UsdPrimvarView& v, uint64_t k, uint64_t f, uint64_t point) {
  return v.domain == kUsdDomainFace ? f : v.domain == kUsdDomainPoint ? point : k;
}

// Writes the channels kept per corner. `source_corner`, `face` and `point` are source numbers that
// pick the value; `target` is the output corner.
void CopyCornerChannels(const CopyContext& c, uint64_t source_corner, uint64_t face, uint64_t point, uint64_t target) {
  const UsdMeshPlan& p = *c.plan;
  if (p.normals.domain != kUsdDomainNone && !c.normal_point)
    PutVec(&c.out->normals, target, ValueOf(p.normals, CornerElement(p.normals, source_corner, face, point)));
  if (p.uvs.domain != kUsdDomainNone && !c.uv_point)
    PutUv(c, target, ValueOf(p.uvs, CornerElement(p.uvs, source_corner, face, point)));
  if (p.colours.domain != kUsdDomainNone && !c.colour_point)
    PutVec(&c.out->colors, target, ValueOf(p.colours, CornerElement(p.colours, source_corner, face, point)));
}

}  // namespace

void UsdMeshPart_copy_points(void* context, uint32_t, uint64_t begin, uint64_t end) {
  const CopyContext& c = *static_cast<const CopyContext*>(context);
  const UsdMeshPlan& p = *c.plan;
  const float* points = c.mesh->points;
  for (uint64_t k = begin; k < end; ++k) {
    const int64_t target = c.remap ? c.remap[k] : int64_t(k);
    // No selected face uses this point, so the part has no slot for it.
    if (target < 0) continue;
    Put(&c.out->positions, uint64_t(target), points[3 * k] * c.scale, points[3 * k + 1] * c.scale,
        points[3 * k + 2] * c.scale);
    // The value is looked up by the source point k but stored at the renumbered target; swapping
    // the two would scramble a part's channels.
    if (c.normal_point) PutVec(&c.out->normals, uint64_t(target), ValueOf(p.normals, k));
    if (c.uv_point) PutUv(c, uint64_t(target), ValueOf(p.uvs, k));
    if (c.colour_point) PutVec(&c.out->colors, uint64_t(target), ValueOf(p.colours, k));
  }
}

void UsdMeshPart_copy_face(const void* context, uint64_t f, uint64_t o, uint64_t corner_offset) {
  const CopyContext& c = *static_cast<const CopyContext*>(context);
  const uint32_t first = c.plan->face_offsets[f];
  const uint32_t size = c.plan->face_offsets[f + 1] - first;
  // Only the start of the face is stored. The closing sum after the last face is written by
  // UsdMeshPlan_build_part.
  c.out->face_offsets.data[o] = int32_t(corner_offset);
  const bool left = c.mesh->left_handed != 0;
  // For a left-handed quad starting at corner 8 the source corners are read in the order 8, 11,
  // 10, 9.
  for (uint32_t i = 0; i < size; ++i) {
    // A left-handed face keeps its first corner and runs the rest backwards.
    const uint64_t k = left && i != 0 ? first + size - i : first + i;
    const int32_t point = c.mesh->face_vertex_indices[k];
    // The remap entry can't be -1 here: the counting pass in UsdMeshPlan_build_part has numbered
    // every point of every selected face.
    c.out->corner_points.data[corner_offset] = c.remap ? c.remap[point] : point;
    // Passing the source corner k rather than the output corner keeps normals, UVs and colours
    // attached to their points when the winding is reversed.
    CopyCornerChannels(c, k, f, uint64_t(uint32_t(point)), corner_offset);
    ++corner_offset;
  }
}

// Output face and corner numbers equal the source ones, which holds only when no face is dropped.
// That is what lets chunks run in any order without a running offset.
void UsdMeshPart_copy_faces(void* context, uint32_t, uint64_t begin, uint64_t end) {
  const CopyContext& c = *static_cast<const CopyContext*>(context);
  for (uint64_t f = begin; f < end; ++f) UsdMeshPart_copy_face(context, f, f, c.plan->face_offsets[f]);
}

// Works in two passes: the first validates and counts the selected faces, corners and points, the
// second copies into arrays sized from those counts. A failure before Geometry_init leaves `out`
// untouched; a later one leaves arrays the caller must free.
bool UsdMeshPlan_build_part(const UsdMeshPlan* plan, int32_t part, float scale, Geometry* out,
                            std::vector<int32_t>* remap) {
  const BrimUsdMeshRecord* mesh = plan ? plan->mesh : nullptr;
  if (!mesh || !out || plan->face_offsets.empty()) return false;
  const bool whole = part < 0;
  const uint64_t P = mesh->point_count, n = mesh->face_count;
  // Faces must stay inside the corner list and corners inside the points.
  if (plan->face_offsets[n] > mesh->face_vertex_index_count) return false;
  // Part mode reads one part number per face, so the list has to match the face count.
  if (!whole && plan->face_parts.size() != n) return false;
  float du = 0.0f, dv = 0.0f;
  if (!whole) {
    // The scratch still holds the numbering of the worker's previous part, so every point goes
    // back to -1, meaning not used yet.
    remap->assign(P, -1);
    du = plan->parts[size_t(part)].u_offset;
    dv = plan->parts[size_t(part)].v_offset;
  }
  // Selected faces, their corners, and the distinct points numbered so far.
  uint64_t F = 0, K = 0, numbered = 0;
  for (uint64_t f = 0; f < n; ++f) {
    const uint32_t a = plan->face_offsets[f], b = plan->face_offsets[f + 1];
    // Whole-mesh mode drops faces with fewer than three corners here. In part mode dropped faces
    // carry -1, which matches no part.
    const bool selected = whole ? b - a >= 3 : plan->face_parts[f] == part;
    if (!selected) continue;
    ++F;
    K += b - a;
    for (uint32_t k = a; k < b; ++k) {
      const int32_t point = mesh->face_vertex_indices[k];
      // One bad point index in a selected face fails the whole part; faces of other parts are not
      // looked at.
      if (point < 0 || uint64_t(point) >= P) return false;
      // Points are numbered by first use: faces (7, 3, 5) and (5, 3, 9) give 7 -> 0, 3 -> 1, 5 ->
      // 2, 9 -> 3. ObjectsIO_usd_motion_refs repeats this numbering, so a change here must be made
      // there too.
      if (!whole && (*remap)[size_t(point)] < 0) (*remap)[size_t(point)] = int32_t(numbered++);
    }
  }
  if (F == 0) return false;
  // A whole mesh keeps all its points, even those no face uses, so the numbering stays the
  // source's own.
  const uint64_t N = whole ? P : numbered;
  // Checked before anything is allocated, as the offsets and point numbers are stored as int32.
  if (N == 0 || N > kGeometryIndexMax || K > kGeometryIndexMax) return false;

  CopyContext c{};
  c.plan = plan;
  c.mesh = mesh;
  c.remap = whole ? nullptr : remap->data();
  c.scale = scale;
  c.du = du;
  c.dv = dv;
  // With as many points as corners a per-point channel would read as per
  // corner, so per-point primvars are then stored per corner.
  const bool counts_tie = N == K;
  // A closed cube has 8 points and 24 corners, so its per-point normals stay per point. A lone
  // quad has 4 of each, so its normals are spread over the corners through CornerElement.
  c.normal_point = plan->normals.domain == kUsdDomainPoint && !counts_tie;
  c.uv_point = plan->uvs.domain == kUsdDomainPoint && !counts_tie;
  c.colour_point = plan->colours.domain == kUsdDomainPoint && !counts_tie;
  c.out = out;

  Geometry_init(out);
  bool ok = VectorArray_resize(&out->positions, N) && IntArray_resize_zero(&out->corner_points, K) &&
            IntArray_resize_zero(&out->face_offsets, F + 1);
  // Each channel's size must follow the same flag as the copy loops, which write without bounds
  // checks.
  if (ok && plan->normals.domain != kUsdDomainNone) ok = VectorArray_resize(&out->normals, c.normal_point ? N : K);
  if (ok && plan->uvs.domain != kUsdDomainNone) ok = VectorArray_resize(&out->uvs, c.uv_point ? N : K);
  if (ok && plan->colours.domain != kUsdDomainNone) ok = VectorArray_resize(&out->colors, c.colour_point ? N : K);
  if (!ok) return false;
  out->has_normals = plan->normals.domain != kUsdDomainNone;
  out->has_uvs = plan->uvs.domain != kUsdDomainNone;
  out->has_colors = plan->colours.domain != kUsdDomainNone;

  // Parallel copying needs every output offset known in advance, which is true only when no face
  // is left out. Otherwise the serial branch carries the offsets along.
  if (whole && plan->degenerate_faces == 0 && K >= kParallelCopyCorners) {
    if (P > kPointGrain)
      Parallel_for(0, P, kPointGrain, UsdMeshPart_copy_points, &c);
    else
      UsdMeshPart_copy_points(&c, 0, 0, P);
    if (n > kFaceGrain)
      Parallel_for(0, n, kFaceGrain, UsdMeshPart_copy_faces, &c);
    else
      UsdMeshPart_copy_faces(&c, 0, 0, n);
  } else {
    UsdMeshPart_copy_points(&c, 0, 0, P);
    uint64_t o = 0, corner = 0;
    for (uint64_t f = 0; f < n; ++f) {
      const uint32_t a = plan->face_offsets[f], b = plan->face_offsets[f + 1];
      // Must stay the same test as in the counting pass, or the copy would write more faces and
      // corners than were allocated.
      const bool selected = whole ? b - a >= 3 : plan->face_parts[f] == part;
      if (!selected) continue;
      // With face sizes 4, 2, 3 in whole-mesh mode the second is skipped, and the third becomes
      // output face 1 starting at corner 4.
      UsdMeshPart_copy_face(&c, f, o++, corner);
      corner += b - a;
    }
  }
  // The closing sum, so that the last face's size can be read like any other's.
  out->face_offsets.data[F] = int32_t(K);
  Geometry_clear_corner_flags(out);
  return true;
}

void ObjectsIO_mesh_entries_clear(UsdMeshEntryList* list) {
  if (!list) return;
  for (ObjectsIOAssetMesh& e : list->entries) {
    Geometry_free(&e.geometry);
    Heap_free(e.name);
  }
  list->entries.clear();
  list->nodes.clear();
  list->sources.clear();
  list->keys.clear();
}

// Entries are made with empty geometry; ObjectsIO_usd_build_geometry fills those of each plan's
// first instance later, finding them through the plan's first_entry.
void ObjectsIO_usd_mesh_entries(const BrimUsdWorld* world, const brimusd::Stage* stage, std::vector<UsdMeshPlan>* plans,
                                const std::vector<ObjectsIOAssetMaterial>& materials,
                                const std::vector<std::string>& material_paths, UsdMeshEntryList* list) {
  const uint64_t instance_count = BrimUsdWorld_instance_count(world);
  const BrimUsdMeshInstance* instances = BrimUsdWorld_instances(world);
  const uint64_t node_count = BrimUsdWorld_node_count(world);
  const BrimUsdWorldNode* nodes = BrimUsdWorld_nodes(world);
  const uint64_t mesh_count = plans->size();
  std::unordered_map<std::string, uint64_t> counters;
  std::vector<std::string> mesh_paths(mesh_count);
  // A separate flag, since an empty path is also a possible cached result.
  std::vector<uint8_t> mesh_path_known(mesh_count, 0);
  for (uint64_t i = 0; i < instance_count; ++i) {
    const BrimUsdMeshInstance& inst = instances[i];
    // A skipped instance doesn't register its plan, so a mesh with no visible instance is never
    // built.
    if (inst.visible == 0 || inst.mesh >= mesh_count) continue;
    UsdMeshPlan& plan = (*plans)[inst.mesh];
    if (!plan.has_parts || plan.parts.empty()) continue;
    // Read before the flag is set below: it separates the instance that owns the geometry from
    // later placements.
    const bool was_registered = plan.registered != 0;
    if (!was_registered) {
      // The plan's parts are appended in one run, so part l sits at first_entry + l.
      plan.first_entry = list->entries.size();
      plan.registered = 1;
    }
    const BrimUsdMeshRecord& mesh = *plan.mesh;
    const char* display = mesh.name ? mesh.name : "";
    const bool node_in_range = inst.node >= 0 && uint64_t(inst.node) < node_count;
    if (inst.instancing_mode == 2 && node_in_range && nodes[inst.node].name) display = nodes[inst.node].name;

    std::string key = ObjectsIO_usd_node_path(world, inst.node);
    if (!mesh_path_known[inst.mesh]) {
      mesh_paths[inst.mesh] = ObjectsIO_usd_prim_path(stage, int32_t(mesh.prim));
      mesh_path_known[inst.mesh] = 1;
    }
    const std::string& mesh_path = mesh_paths[inst.mesh];
    // A node /A/Inst over a mesh /Proto/M gives "/A/Inst>/Proto/M"; a node at the mesh's own path
    // gives that path once.
    if (key.empty())
      key = mesh_path;
    else if (key != mesh_path)
      key += ">" + mesh_path;
    // Counted per instance on the bare key: the first use stays plain, the second gets "#1", the
    // third "#2".
    const uint64_t c = counters[key]++;
    if (c > 0) key += "#" + std::to_string(c);

    const bool part_mode = !plan.face_parts.empty();
    for (size_t l = 0; l < plan.parts.size(); ++l) {
      const UsdMeshPart& part = plan.parts[l];
      std::string entry_key = key;
      if (part_mode) {
        // The bar is added even without a material. A full key reads like
        // "/W/Car|/Mats/Red|udim=1002"; a whole mesh keeps the bare key.
        entry_key += "|";
        if (part.source_material >= 0 && size_t(part.source_material) < material_paths.size())
          entry_key += material_paths[size_t(part.source_material)];
        if (part.tile != 0) entry_key += "|udim=" + std::to_string(part.tile);
      }
      ObjectsIOAssetMesh e{};
      Geometry_init(&e.geometry);
      std::memcpy(e.world_matrix, inst.world_transform, sizeof e.world_matrix);
      // An index outside the list becomes -1, which keeps the name lookup below in range.
      e.material = part.material >= 0 && size_t(part.material) < materials.size() ? part.material : -1;
      // One-based, with 0 for an entry that owns its geometry. If the plan's first entry is 4,
      // part 1 of a later instance stores 6, meaning entry 5.
      e.prototype = was_registered ? int32_t(plan.first_entry + l + 1) : 0;
      e.source_flag = mesh.double_sided != 0 ? 1 : 0;
      std::string name = display;
      if (plan.parts.size() > 1 && e.material != -1 && materials[size_t(e.material)].name)
        name += std::string(" ") + materials[size_t(e.material)].name;
      e.name = ObjectsIO_string_dup(name);
      // The four lists grow together, so one index serves them all. The list's copy now owns the
      // name and geometry; e is not freed.
      list->entries.push_back(e);
      list->nodes.push_back(inst.node);
      list->sources.push_back(UsdEntrySource{inst.mesh, uint32_t(l)});
      list->keys.push_back(std::move(entry_key));
    }
  }
}

// Plans write to separate runs of entries and the list is not resized meanwhile, so workers need
// no lock.
void UsdMeshPlan_build_range(UsdMeshBuildContext* context, uint32_t worker, uint64_t begin, uint64_t end) {
  std::vector<int32_t>& scratch = worker < context->scratch.size() ? context->scratch[worker] : context->scratch[0];
  for (uint64_t i = begin; i < end; ++i) {
    // Once one worker has seen the cancel, the others stop at their next plan without asking the
    // callback.
    if (context->cancelled.load()) return;
    if (ObjectsIO_cancelled(context->options)) {
      context->cancelled.exchange(1);
      return;
    }
    const UsdMeshPlan& plan = (*context->plans)[i];
    // An unregistered plan has first_entry 0, which would point at another plan's entry.
    if (!plan.has_parts || !plan.registered) continue;
    const bool part_mode = !plan.face_parts.empty();
    for (size_t p = 0; p < plan.parts.size(); ++p) {
      Geometry* g = &context->list->entries[plan.first_entry + p].geometry;
      Geometry_free(g);  // the empty mesh the entry was made with; the build sets g up anew
      // A failed part ends as a valid empty geometry, which ObjectsIO_usd_compact_entries later
      // drops together with its placements.
      if (!UsdMeshPlan_build_part(&plan, part_mode ? int32_t(p) : -1, context->scale, g, &scratch)) {
        Geometry_free(g);
        Geometry_init(g);
      }
    }
  }
}

namespace {
void BuildRangeTrampoline(void* context, uint32_t worker, uint64_t begin, uint64_t end) {
  UsdMeshPlan_build_range(static_cast<UsdMeshBuildContext*>(context), worker, begin, end);
}
}  // namespace

int32_t ObjectsIO_usd_build_geometry(std::vector<UsdMeshPlan>* plans, UsdMeshEntryList* list, float scale,
                                     const ObjectsIOReadOptions* options) {
  UsdMeshBuildContext context;
  context.plans = plans;
  context.list = list;
  context.scale = scale;
  context.options = options;
  // Never empty, even for a thread count of 0, as the loop body falls back to scratch[0].
  context.scratch.resize(size_t(Parallel_thread_count()) + 1);
  const uint64_t count = plans->size();
  if (count == 0) return 0;
  std::vector<uint64_t> costs(count);
  for (uint64_t i = 0; i < count; ++i) {
    const BrimUsdMeshRecord* m = (*plans)[i].mesh;
    // Widened before adding so that two large 32-bit counts can't wrap.
    costs[i] = m ? uint64_t(m->point_count) + m->face_vertex_index_count : 0;
  }
  ParallelItemOptions item{};
  item.costs = costs.data();
  item.sort_by_cost = 1;
  item.min_total_cost = kBuildMinTotalCost;
  Parallel_for_each_weighted(count, &item, BuildRangeTrampoline, &context);
  return context.cancelled.load();
}

// Keeps the survivors in order. Plans are not updated, so first_entry no longer fits the list
// afterwards: the geometry has to be built before this runs.
void ObjectsIO_usd_compact_entries(UsdMeshEntryList* list) {
  const size_t count = list->entries.size();
  // Old entry index to new one, -1 for a dropped entry.
  std::vector<int32_t> map(count, -1);
  size_t k = 0;
  for (size_t l = 0; l < count; ++l) {
    ObjectsIOAssetMesh& e = list->entries[l];
    const int32_t p = e.prototype;
    // A prototype comes earlier and owns its geometry, so its survival is
    // already known (its slot may hold a moved entry by now).
    const bool survives = p >= 1 ? size_t(p) <= l && map[size_t(p) - 1] >= 0
                                 : Geometry_point_count(&e.geometry) > 0 && e.geometry.face_offsets.count > 1;
    if (!survives) {
      // A placement holds an empty geometry of its own: freed too.
      Geometry_free(&e.geometry);
      Heap_free(e.name);
      continue;
    }
    map[l] = int32_t(k);
    if (k != l) {
      // Slot k was already moved down or freed, so nothing is lost by overwriting it. The stale
      // copy left at l is overwritten later or cut off by the resize.
      list->entries[k] = e;
      list->nodes[k] = list->nodes[l];
      list->sources[k] = list->sources[l];
      list->keys[k] = std::move(list->keys[l]);
    }
    ++k;
  }
  list->entries.resize(k);
  list->nodes.resize(k);
  list->sources.resize(k);
  list->keys.resize(k);
  // Prototype numbers are still the old ones up to here. If entries 0 and 2 were dropped, the map
  // is -1, 0, -1, 1, and old entry 3 with prototype 2 now stores 1.
  for (ObjectsIOAssetMesh& e : list->entries)
    if (e.prototype >= 1) e.prototype = map[size_t(e.prototype) - 1] + 1;
}

void ObjectsIO_usd_motion_refs(const BrimUsdWorld* world, const std::vector<UsdMeshPlan>& plans,
                               const UsdMeshEntryList& list, std::vector<UsdMotionMeshRef>* refs,
                               std::vector<std::vector<int32_t>>* remaps) {
  const BrimUsdMeshRecord* meshes = BrimUsdWorld_meshes(world);
  const size_t count = list.entries.size();
  refs->assign(count, UsdMotionMeshRef{0, -1, nullptr});
  // Sized once before any pointer is taken, as the references keep raw pointers into these lists.
  remaps->assign(count, {});
  for (size_t l = 0; l < count; ++l) {
    const UsdEntrySource s = list.sources[l];
    const UsdMeshPlan& plan = plans[s.mesh];
    (*refs)[l].mesh_prim = meshes[s.mesh].prim;
    (*refs)[l].node = list.nodes[l];
    // A whole mesh keeps the source numbering, so its reference stays null.
    if (plan.face_parts.empty()) continue;
    const BrimUsdMeshRecord& m = meshes[s.mesh];
    std::vector<int32_t>& remap = (*remaps)[l];
    remap.assign(m.point_count, -1);
    int32_t next = 0;
    for (uint64_t f = 0; f < m.face_count; ++f) {
      // Faces and corners must be walked in the same order as in UsdMeshPlan_build_part, or skin
      // weights and shapes would land on the wrong points.
      if (plan.face_parts[f] != int32_t(s.part)) continue;
      for (uint32_t k = plan.face_offsets[f]; k < plan.face_offsets[f + 1]; ++k) {
        const int32_t point = m.face_vertex_indices[k];
        if (point >= 0 && uint64_t(point) < m.point_count && remap[size_t(point)] < 0) remap[size_t(point)] = next++;
      }
    }
    (*refs)[l].point_remap = remap.data();
  }
}

}  // namespace brim
