// The glTF reader entry: load, choose the scene, walk the nodes into
// primitive jobs, size the mesh once, and convert the jobs into their own
// ranges of it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "geometry/edit/geometry_edit.h"
#include "geometry/io_error/io_error.h"
#include "instancing/transforms/instancing_transforms.h"
#include "io/gltf/reader/reader.h"
#include "io/import/import.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kOffsetGrain = 4096;
constexpr uint64_t kParallelJobsFrom = 4;
constexpr uint64_t kParallelPointsFrom = 65536;
constexpr uint64_t kFirstCapacity = 16;
constexpr int kModeTriangles = 4;
constexpr int kModeStrip = 5;
constexpr int kModeFan = 6;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A growable engine-heap array of plain records.
template <typename T>
struct HeapList {
  T* data = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  ~HeapList() { Heap_free(data); }
  bool push(const T& item) {
    if (count == capacity) {
      const uint64_t next = capacity ? 2 * capacity : kFirstCapacity;
      void* grown = Heap_realloc(data, next * sizeof(T));
      if (!grown) return false;
      data = static_cast<T*>(grown);
      capacity = next;
    }
    data[count++] = item;
    return true;
  }
};

int Attribute(const tinygltf::Primitive& p, const char* name) {
  const auto it = p.attributes.find(name);
  return it == p.attributes.end() ? -1 : it->second;
}

// The inverse transpose 3x3 in place of world's linear part; the rest of world is
// kept, so an identity world still reads as no matrix.
void Normal_matrix(const float world[16], float out[16]) {
  double k[9];
  Mat4_normal_matrix(world, k);
  std::memcpy(out, world, sizeof(float) * 16);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[4 * c + r] = static_cast<float>(k[3 * r + c]);
  }
}

enum class WalkResult { kDone, kCycle, kTooLarge, kNoMemory };

struct WalkTotals {
  HeapList<GltfPrimJob> jobs;
  uint64_t points = 0;
  uint64_t corners = 0;
  uint32_t normals_wanted = 1, uvs_wanted = 1, colors_wanted = 1;
};

WalkResult Walk_nodes(const tinygltf::Model& model, const tinygltf::Scene& scene, float scale, WalkTotals* t) {
  const uint64_t node_count = model.nodes.size();
  uint8_t* on_chain = static_cast<uint8_t*>(Heap_calloc(node_count ? node_count : 1, 1));
  if (!on_chain) return WalkResult::kNoMemory;
  struct Chain {
    uint8_t* p;
    ~Chain() { Heap_free(p); }
  } chain{on_chain};
  HeapList<GltfNodeVisit> stack;
  GltfNodeVisit visit{};
  for (uint64_t r = scene.nodes.size(); r-- > 0;) {
    visit.node = scene.nodes[r];
    visit.leaving = 0;
    std::memcpy(visit.parent, kIdentity, sizeof(kIdentity));
    if (!stack.push(visit)) return WalkResult::kNoMemory;
  }
  uint64_t visits = 0;
  while (stack.count > 0) {
    const GltfNodeVisit top = stack.data[--stack.count];
    if (top.node < 0 || static_cast<uint64_t>(top.node) >= node_count) continue;
    if (top.leaving) {
      on_chain[top.node] = 0;
      continue;
    }
    if (on_chain[top.node]) return WalkResult::kCycle;
    if (++visits > kGltfMaxNodeVisits) return WalkResult::kTooLarge;
    const tinygltf::Node& node = model.nodes[top.node];
    // A leaf without a mesh places nothing.
    if (node.children.empty() && node.mesh < 0) continue;
    float local[16];
    ObjectsIO_gltf_node_local_matrix(node, local);
    local[12] *= scale;
    local[13] *= scale;
    local[14] *= scale;
    Mat4 parent, here, world;
    std::memcpy(parent.m, top.parent, sizeof(parent.m));
    std::memcpy(here.m, local, sizeof(here.m));
    Mat4_mul(parent, here, &world);
    if (node.mesh >= 0 && static_cast<uint64_t>(node.mesh) < model.meshes.size()) {
      for (const tinygltf::Primitive& prim : model.meshes[node.mesh].primitives) {
        uint64_t points = 0, corners = 0;
        if (!ObjectsIO_gltf_check_primitive(model, prim, &points, &corners)) continue;
        GltfPrimJob job{};
        std::memcpy(job.position_matrix, world.m, sizeof(job.position_matrix));
        if (scale != 1.0f) {
          for (int k = 0; k < 12; ++k) job.position_matrix[k] *= scale;
        }
        Normal_matrix(world.m, job.normal_matrix);
        job.first_point = t->points;
        job.point_count = points;
        job.first_corner = t->corners;
        job.corner_count = corners;
        job.position = Attribute(prim, "POSITION");
        job.normal = Attribute(prim, "NORMAL");
        job.texcoord = Attribute(prim, "TEXCOORD_0");
        job.color = Attribute(prim, "COLOR_0");
        job.indices = prim.indices;
        job.mode = prim.mode == -1 ? kModeTriangles : prim.mode;
        if (!t->jobs.push(job)) return WalkResult::kNoMemory;
        t->points += points;
        t->corners += corners;
        // A mesh past the index range cannot be sized: stop before the jobs
        // pile up.
        if (t->points > kGeometryIndexMax || t->corners > kGeometryIndexMax) return WalkResult::kNoMemory;
        if (job.normal < 0) t->normals_wanted = 0;
        if (job.texcoord < 0) t->uvs_wanted = 0;
        if (job.color < 0) t->colors_wanted = 0;
      }
    }
    // The leaving mark goes under the children, so the node stays on the
    // chain while its subtree is walked.
    GltfNodeVisit leave{};
    leave.node = top.node;
    leave.leaving = 1;
    if (!stack.push(leave)) return WalkResult::kNoMemory;
    on_chain[top.node] = 1;
    for (uint64_t c = node.children.size(); c-- > 0;) {
      GltfNodeVisit child{};
      child.node = node.children[c];
      std::memcpy(child.parent, world.m, sizeof(child.parent));
      if (!stack.push(child)) return WalkResult::kNoMemory;
    }
  }
  return WalkResult::kDone;
}

// A channel whose accessor does not hold one value per point of its job is
// dropped rather than written into a neighbour's points.
bool Channel_fits(const tinygltf::Model& model, int accessor, uint64_t points) {
  return accessor >= 0 && static_cast<uint64_t>(accessor) < model.accessors.size() &&
         model.accessors[accessor].count == points;
}

// A strip's or a fan's vertex sequence (its indices, or its points in
// order) as the job's triangles: a strip's odd triangles swap their last
// two vertices to keep one winding, a fan's triangles close on its first
// vertex. The n indices are read into the last n slots of the job's own
// 3 (n - 2) corners and expanded forward in place: triangle i reads
// entries i to i + 2 before it writes corners 3i to 3i + 2, which lie below
// every entry a later triangle reads.
bool Expand_strip_or_fan(GltfReadContext* context, const GltfPrimJob& p, IntArray* corners) {
  const uint64_t triangles = p.corner_count / 3;
  const uint64_t n = triangles + 2;
  const uint64_t tail = p.corner_count - n;
  const bool indexed = p.indices >= 0;
  if (indexed && !ObjectsIO_gltf_read_indices(context, p.indices, corners, p.first_corner + tail,
                                              static_cast<uint32_t>(p.first_point), n, p.point_count)) {
    return false;
  }
  int32_t* out = corners->data + p.first_corner;
  const int32_t* sequence = out + tail;
  const int32_t first = static_cast<int32_t>(p.first_point);
  auto vertex = [&](uint64_t k) { return indexed ? sequence[k] : first + static_cast<int32_t>(k); };
  const int32_t hub = vertex(0);
  const bool strip = p.mode == kModeStrip;
  for (uint64_t i = 0; i < triangles; ++i) {
    const uint64_t odd = i & 1;
    const int32_t a = strip ? vertex(i) : vertex(i + 1);
    const int32_t b = strip ? vertex(i + 1 + odd) : vertex(i + 2);
    const int32_t c = strip ? vertex(i + 2 - odd) : hub;
    out[3 * i] = a;
    out[3 * i + 1] = b;
    out[3 * i + 2] = c;
  }
  return true;
}

// The document library ends each of its messages with a line break and may
// give several; the model-IO message is one line.
std::string One_line(const std::string& text) {
  std::string out;
  bool line_break = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      line_break = !out.empty();
      continue;
    }
    if (line_break) out += "; ";
    line_break = false;
    out += c;
  }
  return out;
}

}  // namespace

void ObjectsIO_gltf_node_local_matrix(const tinygltf::Node& node, float out[16]) {
  if (node.matrix.size() == 16) {
    for (int k = 0; k < 16; ++k) out[k] = static_cast<float>(node.matrix[k]);
    return;
  }
  double tx = 0, ty = 0, tz = 0, sx = 1, sy = 1, sz = 1, x = 0, y = 0, z = 0, w = 1;
  if (node.translation.size() == 3) {
    tx = node.translation[0];
    ty = node.translation[1];
    tz = node.translation[2];
  }
  if (node.scale.size() == 3) {
    sx = node.scale[0];
    sy = node.scale[1];
    sz = node.scale[2];
  }
  if (node.rotation.size() == 4) {
    x = node.rotation[0];
    y = node.rotation[1];
    z = node.rotation[2];
    w = node.rotation[3];
  }
  const double r[16] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,
                        2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,
                        2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0,
                        0, 0, 0, 1};
  const double s[3] = {sx, sy, sz};
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 3; ++row) out[4 * c + row] = static_cast<float>(r[4 * c + row] * s[c]);
    out[4 * c + 3] = 0.0f;
  }
  out[12] = static_cast<float>(tx);
  out[13] = static_cast<float>(ty);
  out[14] = static_cast<float>(tz);
  out[15] = 1.0f;
}

bool ObjectsIO_gltf_check_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                    uint64_t* points, uint64_t* corners) {
  const bool list = primitive.mode == kModeTriangles || primitive.mode == -1;
  if (!list && primitive.mode != kModeStrip && primitive.mode != kModeFan) return false;
  const int position = Attribute(primitive, "POSITION");
  if (position < 0 || static_cast<uint64_t>(position) >= model.accessors.size()) return false;
  const uint64_t p = model.accessors[position].count;
  uint64_t n = p;
  if (primitive.indices >= 0) {
    if (static_cast<uint64_t>(primitive.indices) >= model.accessors.size()) return false;
    n = model.accessors[primitive.indices].count;
  }
  // A strip or a fan of n vertices holds n - 2 triangles. A count too large
  // for any mesh stays too large (rather than wrapping) so the walk refuses it.
  uint64_t c = n / 3 * 3;
  if (!list) c = n < 3 ? 0 : (n - 2 > kGeometryIndexMax ? kGeometryIndexMax + 1 : 3 * (n - 2));
  if (p == 0 || c < 3) return false;
  *points = p;
  *corners = c;
  return true;
}

void ObjectsIO_gltf_convert_primitives(void* control, uint32_t, uint64_t first, uint64_t last) {
  auto* job = static_cast<GltfConvertJob*>(control);
  GltfReadContext context = GltfReadContext_fork(*job->base);
  const tinygltf::Model& model = *context.model;
  Geometry* g = job->geometry;
  for (uint64_t j = first; j < last; ++j) {
    if (job->failed.load(std::memory_order_relaxed)) return;
    const GltfPrimJob& p = job->jobs[j];
    const float* position_matrix = Mat4_is_identity(p.position_matrix) ? nullptr : p.position_matrix;
    const float* normal_matrix = Mat4_is_identity(p.normal_matrix) ? nullptr : p.normal_matrix;
    // Memory running out in a read is no fault of the file: nothing is
    // dropped for it, the read fails.
    auto short_of_memory = [&] {
      if (!context.out_of_memory) return false;
      job->no_memory.store(1, std::memory_order_relaxed);
      job->failed.store(1, std::memory_order_relaxed);
      return true;
    };
    if (!ObjectsIO_gltf_read_vec3(&context, p.position, position_matrix, 0, &g->positions, p.first_point)) {
      short_of_memory();
      job->failed.store(1, std::memory_order_relaxed);
      return;
    }
    if (job->normals_wanted && !job->normals_failed.load(std::memory_order_relaxed)) {
      if (!Channel_fits(model, p.normal, p.point_count) ||
          !ObjectsIO_gltf_read_vec3(&context, p.normal, normal_matrix, 1, &g->normals, p.first_point)) {
        job->normals_failed.store(1, std::memory_order_relaxed);
      }
    }
    if (job->uvs_wanted && !job->uvs_failed.load(std::memory_order_relaxed)) {
      if (!Channel_fits(model, p.texcoord, p.point_count) ||
          !ObjectsIO_gltf_read_texcoords(&context, p.texcoord, job->flags, &g->uvs, p.first_point)) {
        job->uvs_failed.store(1, std::memory_order_relaxed);
      }
    }
    if (job->colors_wanted && !job->colors_failed.load(std::memory_order_relaxed)) {
      if (!Channel_fits(model, p.color, p.point_count) ||
          !ObjectsIO_gltf_read_vec3(&context, p.color, nullptr, 0, &g->colors, p.first_point)) {
        job->colors_failed.store(1, std::memory_order_relaxed);
      }
    }
    if (short_of_memory()) return;
    if (p.mode != kModeTriangles) {
      if (!Expand_strip_or_fan(&context, p, &g->corner_points)) {
        short_of_memory();
        job->failed.store(1, std::memory_order_relaxed);
        return;
      }
    } else if (p.indices < 0) {
      int32_t* corners = g->corner_points.data + p.first_corner;
      for (uint64_t i = 0; i < p.corner_count; ++i) corners[i] = static_cast<int32_t>(p.first_point + i);
    } else if (!ObjectsIO_gltf_read_indices(&context, p.indices, &g->corner_points, p.first_corner,
                                            static_cast<uint32_t>(p.first_point), p.corner_count, p.point_count)) {
      short_of_memory();
      job->failed.store(1, std::memory_order_relaxed);
      return;
    }
    // A mirroring node turns its triangles clockwise; swapping two corners
    // of each turns them back, so they face the side their normals show.
    if (Mat4_linear_determinant(p.position_matrix) < 0.0) {
      int32_t* t = g->corner_points.data + p.first_corner;
      for (uint64_t i = 0; i + 2 < p.corner_count; i += 3) std::swap(t[i + 1], t[i + 2]);
    }
  }
}

int ObjectsIO_read_gltf(const char* path, int binary, const ObjectsIOReadOptions* options, Geometry* out) {
  const bool profile = ObjectsIO_profile_enabled() != 0;
  const double t0 = profile ? ObjectsIO_now_ms() : 0.0;
  if (!path || !out) {
    ObjectsIO_set_error("ObjectsIO_read_gltf: null pointer");
    return 0;
  }
  const float scale = options ? options->scale : 1.0f;
  const uint32_t flags = options ? options->flags : 0u;

  tinygltf::Model model;
  GltfBufferTable views;
  const uint8_t* bin = nullptr;
  uint64_t bin_length = 0;
  std::string error;
  bool loaded = false;
  try {
    loaded = ObjectsIO_gltf_load_tinygltf(path, binary, &model, &views, &bin, &bin_length, &error);
  } catch (const std::exception&) {
    loaded = false;
    error = "out of memory";
  }
  if (!loaded) {
    ObjectsIO_set_error("ObjectsIO_read_gltf: %s", One_line(error).c_str());
    return 0;
  }
  const double load_ms = profile ? ObjectsIO_now_ms() - t0 : 0.0;

  const int scene_index = model.defaultScene < 0 ? 0 : model.defaultScene;
  if (static_cast<uint64_t>(scene_index) >= model.scenes.size()) {
    ObjectsIO_set_error("ObjectsIO_read_gltf: invalid scene");
    return 0;
  }
  WalkTotals totals;
  switch (Walk_nodes(model, model.scenes[scene_index], scale, &totals)) {
    case WalkResult::kDone: break;
    case WalkResult::kCycle: ObjectsIO_set_error("ObjectsIO_read_gltf: node graph has a cycle"); return 0;
    case WalkResult::kTooLarge: ObjectsIO_set_error("ObjectsIO_read_gltf: node graph too large"); return 0;
    case WalkResult::kNoMemory: ObjectsIO_set_error("ObjectsIO_read_gltf: out of memory"); return 0;
  }
  const uint64_t faces = totals.corners / 3;
  if (totals.jobs.count == 0 || totals.points == 0 || faces == 0) {
    ObjectsIO_set_error("ObjectsIO_read_gltf: no meshes found");
    return 0;
  }

  // The caller's mesh comes in initialised: its empty face list goes first.
  Geometry_free(out);
  Geometry_init(out);
  const bool fits = totals.points <= kGeometryIndexMax && totals.corners <= kGeometryIndexMax;
  if (!fits || !VectorArray_resize(&out->positions, totals.points) ||
      !PodArray_resize(AsPod(&out->corner_points), totals.corners) ||
      !PodArray_resize(AsPod(&out->face_offsets), faces + 1)) {
    Geometry_free(out);
    Geometry_init(out);
    ObjectsIO_set_error("ObjectsIO_read_gltf: out of memory");
    return 0;
  }
  struct Channel {
    uint32_t* wanted;
    VectorArray* array;
    uint32_t* flag;
  };
  const Channel channels[3] = {{&totals.normals_wanted, &out->normals, &out->has_normals},
                               {&totals.uvs_wanted, &out->uvs, &out->has_uvs},
                               {&totals.colors_wanted, &out->colors, &out->has_colors}};
  // A channel every primitive carries is part of the mesh: one that cannot
  // be sized fails the read rather than leaving the mesh without it.
  for (const Channel& ch : channels) {
    if (!*ch.wanted) continue;
    if (!VectorArray_resize(ch.array, totals.points)) {
      Geometry_free(out);
      Geometry_init(out);
      ObjectsIO_set_error("ObjectsIO_read_gltf: out of memory");
      return 0;
    }
    *ch.flag = 1;
  }
  Parallel_for(0, faces + 1, kOffsetGrain, &ObjectsIO_fill_triangle_offsets, out->face_offsets.data);

  const double t1 = profile ? ObjectsIO_now_ms() : 0.0;
  GltfReadContext base;
  base.model = &model;
  base.views = &views;
  base.bin = bin;
  base.bin_length = bin_length;
  GltfConvertJob control{&base, totals.jobs.data, out, flags, totals.uvs_wanted, totals.normals_wanted,
                         totals.colors_wanted, {0}, {0}, {0}, {0}, {0}};
  // Scratch the accessor reads take from the engine heap, on this thread or
  // on the pool's, counts here too.
  HeapRefusalWatch watch;
  if (totals.jobs.count < kParallelJobsFrom || totals.points < kParallelPointsFrom) {
    ObjectsIO_gltf_convert_primitives(&control, 0, 0, totals.jobs.count);
  } else {
    Parallel_for(0, totals.jobs.count, 1, &ObjectsIO_gltf_convert_primitives, &control);
  }
  const double convert_ms = profile ? ObjectsIO_now_ms() - t1 : 0.0;

  if (control.no_memory.load() || watch.refused()) {
    Geometry_free(out);
    Geometry_init(out);
    ObjectsIO_set_error("ObjectsIO_read_gltf: out of memory");
    return 0;
  }
  if (control.failed.load()) {
    Geometry_free(out);
    Geometry_init(out);
    ObjectsIO_set_error("ObjectsIO_read_gltf: primitive convert failed");
    return 0;
  }
  if (control.normals_failed.load()) {
    VectorArray_clear(&out->normals);
    out->has_normals = 0;
  }
  if (control.uvs_failed.load()) {
    VectorArray_clear(&out->uvs);
    out->has_uvs = 0;
  }
  if (control.colors_failed.load()) {
    VectorArray_clear(&out->colors);
    out->has_colors = 0;
  }
  // Every channel here is per point; with as many points as corners it
  // would read as per corner, so it is stored per corner instead.
  if (Geometry_point_count(out) == Geometry_corner_count(out) &&
      !Geometry_point_channels_to_corners(out, out->has_normals, out->has_uvs, out->has_colors)) {
    Geometry_free(out);
    Geometry_init(out);
    ObjectsIO_set_error("ObjectsIO_read_gltf: out of memory");
    return 0;
  }
  if (profile) {
    const double now = ObjectsIO_now_ms();
    std::fprintf(stderr,
                 "[gltf_profile] path=%s prims=%zu skip=0 load=%.2fms convert=%.2fms xform=0.00ms append=0.00ms "
                 "total=%.2fms verts=%zu faces=%zu\n",
                 path, static_cast<size_t>(totals.jobs.count), load_ms, convert_ms, now - t0,
                 static_cast<size_t>(Geometry_point_count(out)), static_cast<size_t>(Geometry_face_count(out)));
  }
  return 1;
}

}  // namespace brim
