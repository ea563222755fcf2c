// A Geometry turned into one export-scene mesh: channel selection, corner
// slots (triangulated on request), per-point copy or the weld of
// per-corner channels, named attributes and the baked root transform.
#include <bit>
#include <cstdio>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/frame/point_lists.h"
#include "geometry/io_error/io_error.h"
#include "geometry/normals/normals.h"
#include "instancing/transforms/instancing_transforms.h"
#include "io/export/scene/scene_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {

namespace {

constexpr uint64_t kWeldGrain = 4096;
constexpr uint64_t kCheckGrain = 65536;
constexpr uint32_t kKeyLanes = 8;  // 3 normal, 2 UV and 3 colour components
constexpr uint64_t kTransformGrain = 8192;
constexpr uint32_t kExtraUvSets = 7;
constexpr uint32_t kDefaultTriangulation = 2;

// One channel of the geometry as the conversion reads it.
struct Channel {
  const VectorArray* array;
  bool on;
  bool per_corner;
};

Channel Select(const VectorArray* array, uint32_t has, uint32_t wanted, uint64_t P, uint64_t K) {
  Channel c{array, false, false};
  if (!has || !wanted) return c;
  const int domain = ObjectsIO_channel_domain(VectorArray_length(array), P, K);
  if (domain < 0) return c;
  c.on = true;
  c.per_corner = domain == 1;
  return c;
}

// Slot list: slot number to geometry corner number; *own is set when every
// slot is its own corner, and the list is then left empty. False when the triangulation could not get its
// memory: a fan from each face's first corner would be another mesh (it
// turns concave faces over), so the save fails instead.
bool Build_slots(const Geometry* g, bool triangulate, uint32_t method, std::vector<uint32_t>* slots,
                 std::vector<uint32_t>* offsets, bool* own) {
  const int32_t* off = g->face_offsets.data;
  const uint64_t F = Geometry_face_count(g);
  slots->clear();
  offsets->clear();
  *own = false;
  // A mesh of triangles alone triangulates to its own corners, one slot each.
  if (!triangulate || MeshOps_implicit_face_size(g) == 3) {
    offsets->resize(F + 1);
    for (uint64_t f = 0; f <= F; ++f) (*offsets)[f] = static_cast<uint32_t>(off[f]);
    *own = true;
    return true;
  }
  MeshTriangles tris;
  MeshTriangles_init(&tris);
  if (!MeshTriangles_build(g, method, &tris)) return false;
  if (tris.corners.count > 2) {
    slots->assign(tris.corners.data, tris.corners.data + tris.corners.count);
  } else {
    for (uint64_t f = 0; f < F; ++f) {
      const uint32_t a = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
      for (uint32_t j = a + 2; j < e; ++j) {
        slots->push_back(a);
        slots->push_back(j - 1);
        slots->push_back(j);
      }
    }
  }
  MeshTriangles_free(&tris);
  const uint64_t T = slots->size() / 3;
  offsets->resize(T + 1);
  for (uint64_t t = 0; t <= T; ++t) (*offsets)[t] = static_cast<uint32_t>(3 * t);
  return true;
}

// Reads component k (0 x, 1 y, 2 z) of a channel at a corner or point.
inline float At(const Channel& c, int k, uint64_t corner, uint64_t point) {
  const FloatArray& plane = k == 0 ? c.array->x : k == 1 ? c.array->y : c.array->z;
  return plane.data[c.per_corner ? corner : point];
}

// The per-corner planes of the channels a weld compares: two corners of
// one point share their per-point values, so only these can tell them
// apart, bit for bit.
struct CornerPlanes {
  const float* plane[kKeyLanes];
  uint32_t count = 0;
  void add(const Channel& c, int components) {
    if (!c.on || !c.per_corner) return;
    const FloatArray* planes[3] = {&c.array->x, &c.array->y, &c.array->z};
    for (int k = 0; k < components; ++k) plane[count++] = planes[k]->data;
  }
  bool same(uint64_t a, uint64_t b) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (std::bit_cast<uint32_t>(plane[i][a]) != std::bit_cast<uint32_t>(plane[i][b])) return false;
    }
    return true;
  }
};

// The slots of each point in ascending slot order: the mesh's own
// point-corner lists when every slot is its corner, otherwise listed here.
// Owns what it builds.
struct PointSlots {
  VertexCorners corners{};
  const uint32_t* start = nullptr;  // P + 1
  const uint32_t* slot = nullptr;
  HeapScope scope;
  PointSlots() = default;
  ~PointSlots() { MeshOps_vertex_corners_clear(&corners); }
  PointSlots(const PointSlots&) = delete;
  PointSlots& operator=(const PointSlots&) = delete;
  // The corner lists of the mesh, when its slots are its corners.
  bool build_corners(const Geometry* g) {
    if (!MeshOps_vertex_corners_build(g, &corners) || corners.error) return false;
    start = corners.offsets;
    slot = corners.corners;
    return true;
  }
  bool build_slots(const int32_t* corner_points, const std::vector<uint32_t>& slots, uint64_t P) {
    const uint64_t S = slots.size();
    uint32_t* off = scope.alloc_array<uint32_t>(P + 1);
    uint32_t* list = scope.alloc_array<uint32_t>(S);
    uint64_t* pairs = scope.alloc_array<uint64_t>(S);
    if (!off || !list || !pairs) return false;
    auto visit = [&](uint64_t lo, uint64_t hi, auto&& emit) {
      for (uint64_t s = lo; s < hi; ++s) emit(static_cast<uint32_t>(corner_points[slots[s]]), static_cast<uint32_t>(s));
    };
    if (!PointLists_build_bucketed(S, P, pairs, off, list, visit)) return false;
    scope.free(pairs);
    start = off;
    slot = list;
    return true;
  }
};

// Point normals alone would smooth over the mesh's hard edges: when corner
// flags mark any, the exported normals are the corner normals those flags
// give (the same ones mesh optimisation splits by), so the weld below
// splits points along the hard edges only. Without usable corner normals
// the point normals stay, as before.
struct HardCornerNormals {
  VectorArray normals{};
  HardCornerNormals() { VectorArray_init(&normals); }
  ~HardCornerNormals() { VectorArray_free(&normals); }
  HardCornerNormals(const HardCornerNormals&) = delete;
  HardCornerNormals& operator=(const HardCornerNormals&) = delete;
  static bool wanted(const Geometry* g, const Channel& channel) {
    return channel.on && !channel.per_corner && Geometry_corner_flags_summary(g) >= 2;
  }
  // Whether the split can weld in its own pass: mixed flags and point
  // normals to turn by, the case the list-based split takes.
  static bool weldable(const Geometry* g, uint64_t P, uint64_t K, const Channel& channel) {
    return wanted(g, channel) && Geometry_corner_flags_summary(g) == 2 && VectorArray_length(channel.array) == P &&
           !(g->has_normals && VectorArray_length(&g->normals) == K) &&
           !Os_env_is_set("BRIM_CORNER_NORMALS_ADJACENCY");
  }
  // The split and the weld by the normals and `keys` in one pass, as
  // MeshOps_split_corner_vertices gives them: the channel then holds the
  // vertex normals at each point's place, not one normal a corner. False
  // leaves the channel for apply().
  bool apply_welded(const Geometry* g, Channel* channel, const VertexCorners* vc, const CornerPlanes& keys,
                    uint32_t* vertex, uint64_t* counts, uint32_t* place) {
    if (!MeshOps_split_corner_vertices(g, channel->array, vc, keys.plane, keys.count, &normals, vertex, counts,
                                       place)) {
      return false;
    }
    *channel = Channel{&normals, true, true};
    return true;
  }
  // `vc`, when given, holds the mesh's point-corner lists. False when the
  // corner normals could not be had: the point normals would smooth over
  // the hard edges, another mesh than the one asked to be saved.
  bool apply(const Geometry* g, uint64_t K, Channel* channel, const VertexCorners* vc) {
    if (!wanted(g, *channel)) return true;
    normals = MeshOps_corner_normals(g, channel->array, vc);
    if (VectorArray_length(&normals) != K) return false;
    // Flat corners take their faces' side; stored normals that were
    // flipped keep the file on their side. The mixed split has already
    // been turned by these same point normals.
    if (Geometry_corner_flags_summary(g) == 3) {
      MeshOps_orient_corner_normals(g, channel->array, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &normals);
    }
    *channel = Channel{&normals, true, true};
    return true;
  }
};

}  // namespace

void ObjectsIO_transform_mesh_range(void* context, uint32_t, uint64_t first, uint64_t end) {
  auto* ctx = static_cast<ObjectsIOTransformContext*>(context);
  ObjectsIOSceneMesh* m = ctx->mesh;
  ObjectsIO_transform_points(m->position_x.data(), m->position_y.data(), m->position_z.data(), first, end,
                             ctx->matrix);
  if (m->normal_x.empty()) return;
  for (uint64_t i = first; i < end; ++i) {
    float out[3];
    Mat3_transform_direction(ctx->normal_matrix, m->normal_x[i], m->normal_y[i], m->normal_z[i], out);
    m->normal_x[i] = out[0];
    m->normal_y[i] = out[1];
    m->normal_z[i] = out[2];
  }
}

int ObjectsIO_scene_add_geometry(const Geometry* g, const char* name, const float* root,
                                 const ObjectsIOSceneBuildParams* params, ObjectsIOSceneMesh* mesh,
                                 const char** error) {
  const ObjectsIOWriteOptions* options = params ? params->options : nullptr;
  const bool flip_v = params && params->flip_v;
  const uint64_t P = VectorArray_length(&g->positions);
  const uint64_t K = g->corner_points.count;
  const uint64_t F = Geometry_face_count(g);
  if (P == 0 || F == 0 || K == 0 || g->face_offsets.count != F + 1) {
    *error = "empty geometry";
    return 0;
  }
  Channel normals = Select(&g->normals, g->has_normals, options ? options->write_normals : 1, P, K);
  const Channel uvs = Select(&g->uvs, g->has_uvs, options ? options->write_uvs : 1, P, K);
  const Channel colors = Select(&g->colors, g->has_colors, options ? options->write_colors : 1, P, K);
  mesh->name = name ? name : "mesh";
  const int32_t* corner_points = g->corner_points.data;
  const bool in_range = Parallel_reduce(
      0, K, kCheckGrain, uint32_t{1},
      [&](uint32_t, uint64_t lo, uint64_t hi, uint32_t& ok) {
        for (uint64_t k = lo; k < hi; ++k) {
          if (static_cast<uint64_t>(static_cast<uint32_t>(corner_points[k])) >= P || corner_points[k] < 0) ok = 0;
        }
      },
      [](uint32_t& into, const uint32_t& from) { into &= from; });
  if (!in_range) {
    *error = "corner index out of range";
    return 0;
  }
  const bool triangulate = (params && params->gltf) || (options && options->triangulate);
  std::vector<uint32_t> slots;
  bool own_corners = false;
  if (!Build_slots(g, triangulate, options ? options->triangulation : kDefaultTriangulation, &slots,
                   &mesh->face_offsets, &own_corners)) {
    *error = "out of memory";
    return 0;
  }
  const uint64_t S = own_corners ? K : slots.size();
  if (S <= 2) {
    *error = "empty geometry";
    return 0;
  }
  // Slots that are the corners themselves share the point-corner lists
  // with the hard-edge split, which needs the same lists.
  PointSlots buckets;
  if (own_corners && HardCornerNormals::wanted(g, normals) && !buckets.build_corners(g)) {
    *error = "out of memory";
    return 0;
  }
  // The weld's vertex numbers (in bucket order) and per-point counts (at
  // first[p + 1]); the hard-edge split fills them when it welds too, and
  // then gives each point's place among its vertex normals.
  HeapScope scratch;
  uint32_t* local = nullptr;
  uint64_t* first = nullptr;
  uint32_t* place = nullptr;
  HardCornerNormals hard;
  if (buckets.start && HardCornerNormals::weldable(g, P, K, normals)) {
    local = scratch.alloc_array<uint32_t>(S);
    first = scratch.alloc_array<uint64_t>(P + 1);
    place = scratch.alloc_array<uint32_t>(P);
    if (!local || !first || !place) {
      *error = "out of memory";
      return 0;
    }
    CornerPlanes keys;
    keys.add(uvs, 2);
    keys.add(colors, 3);
    if (!hard.apply_welded(g, &normals, &buckets.corners, keys, local, first + 1, place)) place = nullptr;
  }
  if (!place && !hard.apply(g, K, &normals, buckets.start ? &buckets.corners : nullptr)) {
    *error = "out of memory";
    return 0;
  }
  const bool skin_or_morphs = ObjectsIO_point_attribute(g, "skin_joints_0", 4) != nullptr ||
                              ObjectsIO_point_attribute(g, "morph_position_0", 3) != nullptr;
  std::vector<const float*> uv_sets;
  for (uint32_t k = 1; k <= kExtraUvSets; ++k) {
    char attr[8];
    std::snprintf(attr, sizeof(attr), "uv%u", k);
    const float* set = ObjectsIO_point_attribute(g, attr, 2);
    if (!set) break;
    uv_sets.push_back(set);
  }
  const bool need_map = skin_or_morphs || !uv_sets.empty();
  std::vector<uint32_t> vertex_point;
  mesh->indices.resize(S);

  const bool weld = (normals.on && normals.per_corner) || (uvs.on && uvs.per_corner) ||
                    (colors.on && colors.per_corner);
  if (!weld) {
    ObjectsIO_scene_mesh_resize(mesh, P, normals.on, uvs.on, colors.on);
    std::memcpy(mesh->position_x.data(), g->positions.x.data, P * sizeof(float));
    std::memcpy(mesh->position_y.data(), g->positions.y.data, P * sizeof(float));
    std::memcpy(mesh->position_z.data(), g->positions.z.data, P * sizeof(float));
    for (uint64_t i = 0; i < P; ++i) {
      if (normals.on) {
        mesh->normal_x[i] = normals.array->x.data[i];
        mesh->normal_y[i] = normals.array->y.data[i];
        mesh->normal_z[i] = normals.array->z.data[i];
      }
      if (uvs.on) {
        mesh->uv_u[i] = uvs.array->x.data[i];
        const float v = uvs.array->y.data[i];
        mesh->uv_v[i] = flip_v ? 1.0f - v : v;
      }
      if (colors.on) {
        mesh->color_r[i] = colors.array->x.data[i];
        mesh->color_g[i] = colors.array->y.data[i];
        mesh->color_b[i] = colors.array->z.data[i];
      }
    }
    for (uint64_t s = 0; s < S; ++s) {
      mesh->indices[s] = static_cast<uint32_t>(corner_points[own_corners ? s : slots[s]]);
    }
    if (need_map) {
      vertex_point.resize(P);
      for (uint64_t i = 0; i < P; ++i) vertex_point[i] = static_cast<uint32_t>(i);
    }
  } else {
    if (!buckets.start && !(own_corners ? buckets.build_corners(g) : buckets.build_slots(corner_points, slots, P))) {
      *error = "out of memory";
      return 0;
    }
    const uint32_t* start = buckets.start;
    const uint32_t* bucket = buckets.slot;
    // Each slot's vertex among its point's distinct keys, numbered by first
    // appearance, kept in bucket order; the point's count goes to first[p + 1].
    if (!local) local = scratch.alloc_array<uint32_t>(S);
    if (!first) first = scratch.alloc_array<uint64_t>(P + 1);
    if (!local || !first) {
      *error = "out of memory";
      return 0;
    }
    first[0] = 0;
    // Slots that are their corners need no look-up in the slot list.
    const uint32_t* slot_corner = own_corners ? nullptr : slots.data();
    CornerPlanes planes;
    planes.add(normals, 3);
    planes.add(uvs, 2);
    planes.add(colors, 3);
    if (!place) Parallel_for(0, P, kWeldGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      std::vector<uint32_t> made;  // this task's first corner of each distinct key of one point
      for (uint64_t p = lo; p < hi; ++p) {
        made.clear();
        for (uint64_t b = start[p]; b < start[p + 1]; ++b) {
          const uint32_t c = slot_corner ? slot_corner[bucket[b]] : bucket[b];
          uint32_t found = 0;
          const uint32_t distinct = static_cast<uint32_t>(made.size());
          while (found < distinct && !planes.same(made[found], c)) ++found;
          if (found == distinct) made.push_back(c);
          local[b] = found;
        }
        first[p + 1] = made.size();  // a count until the scan below
      }
    });
    for (uint64_t p = 0; p < P; ++p) first[p + 1] += first[p];
    const uint64_t V = first[P];
    ObjectsIO_scene_mesh_resize(mesh, V, normals.on, uvs.on, colors.on);
    // Kept on the mesh too: the writers whose formats index positions apart
    // from the other channels write each point once from it.
    vertex_point.resize(V);
    Parallel_for(0, P, kWeldGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t p = lo; p < hi; ++p) {
        uint64_t made = 0;  // a slot whose key is new to the point makes its vertex
        for (uint64_t b = start[p]; b < start[p + 1]; ++b) {
          const uint32_t s = bucket[b];
          const uint64_t v = first[p] + local[b];
          mesh->indices[s] = static_cast<uint32_t>(v);
          if (local[b] != made) continue;
          ++made;
          const uint64_t c = slot_corner ? slot_corner[s] : s;
          vertex_point[v] = static_cast<uint32_t>(p);
          mesh->position_x[v] = g->positions.x.data[p];
          mesh->position_y[v] = g->positions.y.data[p];
          mesh->position_z[v] = g->positions.z.data[p];
          if (normals.on) {
            // Welded by the split, the normals are the vertices' own.
            const uint64_t n = place ? place[p] + local[b] : c;
            mesh->normal_x[v] = At(normals, 0, n, p);
            mesh->normal_y[v] = At(normals, 1, n, p);
            mesh->normal_z[v] = At(normals, 2, n, p);
          }
          if (uvs.on) {
            mesh->uv_u[v] = At(uvs, 0, c, p);
            const float t = At(uvs, 1, c, p);
            mesh->uv_v[v] = flip_v ? 1.0f - t : t;
          }
          if (colors.on) {
            mesh->color_r[v] = At(colors, 0, c, p);
            mesh->color_g[v] = At(colors, 1, c, p);
            mesh->color_b[v] = At(colors, 2, c, p);
          }
        }
      }
    });
  }

  if (skin_or_morphs) ObjectsIO_scene_mesh_add_skin_and_morphs(g, root, options, vertex_point, mesh);
  if (!uv_sets.empty()) ObjectsIO_scene_mesh_add_uv_sets(uv_sets, flip_v, vertex_point, mesh);
  if (weld) mesh->vertex_point = std::move(vertex_point);

  if (root) {
    std::memcpy(mesh->baked_transform, root, sizeof(mesh->baked_transform));
    const uint64_t V = mesh->position_x.size();
    if (V > 0 && !Mat4_is_identity_bits(root)) {
      float normal_matrix[9];
      Mat3_normal_matrix(root, normal_matrix);
      ObjectsIOTransformContext ctx{mesh, root, normal_matrix};
      Parallel_for(0, V, kTransformGrain, ObjectsIO_transform_mesh_range, &ctx);
    }
  }
  ObjectsIO_scene_mesh_update_bounds(mesh);
  return 1;
}

int ObjectsIO_geometry_to_scene(const Geometry* geometry, const ObjectsIOSceneBuildParams* params,
                                ObjectsIOScene* scene) {
  ObjectsIO_root_transform(scene->root_transform, params ? params->options : nullptr, nullptr);
  scene->meshes.clear();
  scene->meshes.emplace_back();
  ObjectsIO_scene_mesh_init(&scene->meshes[0]);
  const char* error = nullptr;
  if (!ObjectsIO_scene_add_geometry(geometry, "mesh", scene->root_transform, params, &scene->meshes[0], &error)) {
    ObjectsIO_set_error("ObjectsIO_write: %s", error ? error : "invalid geometry");
    return 0;
  }
  ObjectsIOSceneNode node;
  node.name = "mesh";
  node.mesh = 0;
  node.motion_binding = -1;
  node.material = -1;
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(node.transform, kIdentity, sizeof(kIdentity));
  node.transform_baked = 1;
  scene->nodes.push_back(std::move(node));
  return 1;
}

}  // namespace brim
