// The glTF and GLB writer: buffer layout and parallel fill, then the JSON
// text in document order and the output files.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/export/gltf/gltf.h"
#include "io/export/gltf/gltf_internal.h"
#include "io/export/output/output.h"
#include "io/export/support/support.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Chooses the branch taken in Fill_job. The two index kinds read a mesh through job.mesh, the
// other three read the float planes.
enum FillKind : int32_t { kTriples = 0, kPairs = 1, kIndices16 = 2, kIndices32 = 3, kNormals = 4 };

// Accessor numbers of one mesh, with -1 for an attribute that is not written. The rest of the
// writer tests position >= 0 to learn whether the mesh was written at all.
struct GltfMeshAccessors {
  int32_t position = -1, normal = -1, texcoord0 = -1, color0 = -1, indices = -1;
};

using Writer = GltfDocument;

std::string F(float x) {
  char b[kObjectsIOFloatTextBytes];
  return std::string(b, ObjectsIO_format_float(b, x));
}

std::string U(uint64_t v) { return std::to_string(v); }

// Appends one view to the JSON text and returns its number, which is its place in that text, so
// text and counter must change together. A target or stride of 0 is left out of the JSON.
int32_t Add_view(Writer* w, uint64_t offset, uint64_t length, uint32_t target, uint32_t stride = 0) {
  if (w->view_count) w->views += ',';
  w->views += "{\"buffer\":0,\"byteOffset\":" + U(offset) + ",\"byteLength\":" + U(length);
  if (stride) w->views += ",\"byteStride\":" + U(stride);
  if (target) w->views += ",\"target\":" + U(target);
  w->views += '}';
  return static_cast<int32_t>(w->view_count++);
}

// Bounds are written only when both pointers are given, and then with exactly three components, so
// passing them suits "VEC3" accessors and no shorter type.
int32_t Add_accessor(Writer* w, int32_t view, uint32_t component, uint64_t count, const char* type,
                     const float* min = nullptr, const float* max = nullptr) {
  return min && max ? ObjectsIO_gltf_add_accessor_bounds(w, view, component, count, type, min, max, 3)
                    : ObjectsIO_gltf_add_accessor(w, view, component, count, type);
}

char* Reserve(Writer* w, uint64_t length, uint64_t* offset) { return ObjectsIO_gltf_reserve(w, length, offset); }

// Cuts a block into pieces that can be filled in parallel, since each piece has its own element
// range and its own destination bytes. The last piece is shortened to end at count, and a count of
// 0 adds no job. The source planes are kept as pointers, so the scene's vectors must stay
// unchanged until the fill has run.
void Add_fill_jobs(Writer* w, int32_t kind, const float* a, const float* b, const float* c, uint64_t count,
                   uint64_t element, char* destination) {
  for (uint64_t first = 0; first < count; first += kGltfFillPiece) {
    GltfFillJob job{};
    job.kind = kind;
    job.planes[0] = a, job.planes[1] = b, job.planes[2] = c;
    job.first = first;
    job.end = first + kGltfFillPiece < count ? first + kGltfFillPiece : count;
    job.destination = destination + first * element;
    w->jobs.push_back(job);
  }
}

// True when the normal's length is within 1e-4 of 1 whatever the rounding of
// its square root: the band lies inside (1 -+ 1e-4)^2, so such a normal
// keeps its bits without the square root, as ObjectsIO_gltf_unit_normal
// would leave it. NaN falls outside.
inline bool Surely_unit(const float v[3]) {
  // (1 - 1e-4)^2 is 0.99980001 and (1 + 1e-4)^2 is 1.00020001, so both limits below sit about 1e-5
  // inside the band. A normal near the edge merely takes the slower path with the square root.
  const double q =
      static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2];
  return q >= 0.99981 && q <= 1.00019;
}

// Worker for the parallel fill: runs jobs lo to hi - 1 of the vector passed as ctx. It reads
// shared scene data and writes just the bytes of its own jobs, so workers need no lock. The memcpy
// calls put packed values into the char block without aliasing trouble.
void Fill_job(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const std::vector<GltfFillJob>& jobs = *static_cast<const std::vector<GltfFillJob>*>(ctx);
  for (uint64_t j = lo; j < hi; ++j) {
    const GltfFillJob& job = jobs[j];
    char* out = job.destination;
    const float *a = job.planes[0], *b = job.planes[1], *c = job.planes[2];
    if (job.kind == kPairs) {
      for (uint64_t i = job.first; i < job.end; ++i, out += 8) {
        const float v[2] = {a[i], b[i]};
        std::memcpy(out, v, 8);
      }
      continue;
    }
    if (job.kind == kTriples) {
      for (uint64_t i = job.first; i < job.end; ++i, out += 12) {
        const float v[3] = {a[i], b[i], c[i]};
        std::memcpy(out, v, 12);
      }
      continue;
    }
    if (job.kind == kNormals) {
      for (uint64_t i = job.first; i < job.end; ++i, out += 12) {
        float v[3] = {a[i], b[i], c[i]};
        if (!Surely_unit(v)) ObjectsIO_gltf_unit_normal(v);
        std::memcpy(out, v, 12);
      }
      continue;
    }
    const ObjectsIOSceneMesh& m = *job.mesh;
    for (uint64_t f = job.first; f < job.end; ++f) {
      const uint32_t s = m.face_offsets[f], e = m.face_offsets[f + 1];
      // The shortcut copies source indices as they stand, which works only for 32-bit output;
      // 16-bit output has to narrow each value below.
      if (e - s == 3 && job.kind == kIndices32) {  // a triangle is its own fan
        std::memcpy(out, &m.indices[s], 12);
        out += 12;
        continue;
      }
      // Splits a polygon into a fan around its first corner: a quad with corners 0, 1, 2, 3 gives
      // (0,1,2) and (0,2,3). Faces with fewer than three corners give nothing. This must yield
      // exactly the k - 2 triangles per face that Add_mesh counted, or the jobs would write past
      // their part of the block.
      for (uint32_t k = s + 2; k < e; ++k) {
        const uint32_t t[3] = {m.indices[s], m.indices[k - 1], m.indices[k]};
        if (job.kind == kIndices16) {
          for (uint32_t x : t) {
            // The value fits because Add_mesh picks 16-bit output only for meshes with fewer than
            // 65536 vertices, given indices below the vertex count.
            const uint16_t v = static_cast<uint16_t>(x);
            std::memcpy(out, &v, 2);
            out += 2;
          }
        } else {
          std::memcpy(out, t, 12);
          out += 12;
        }
      }
    }
  }
}

// Views, accessors and fill jobs of one used mesh; the record stays all -1
// for a mesh without a vertex or a triangle, which then gets no glTF mesh.
void Add_mesh(Writer* w, const ObjectsIOSceneMesh& m, GltfMeshAccessors* acc) {
  const uint64_t n = m.position_x.size();
  // face_offsets holds one entry more than there are faces, so face f spans entries f and f + 1.
  // Zero or one entry means no face.
  const uint64_t faces = m.face_offsets.size() < 2 ? 0 : m.face_offsets.size() - 1;
  uint64_t triangles = 0;
  std::vector<uint64_t> chunk_before;
  for (uint64_t f = 0; f < faces; ++f) {
    // Notes how many triangles precede each chunk of faces. Polygons differ in size, so a job
    // cannot work out from its first face alone where its output begins; this running count tells
    // it.
    if (f % kGltfIndexChunk == 0) chunk_before.push_back(triangles);
    const uint64_t k = m.face_offsets[f + 1] - m.face_offsets[f];
    if (k >= 3) triangles += k - 2;
  }
  // Leaves before anything is reserved, so a skipped mesh adds no bytes, views or accessors.
  if (n == 0 || triangles == 0) return;
  uint64_t offset = 0;
  // Writes one three-component attribute: reserve the bytes, queue the jobs, then describe the
  // block. Reserve sets the shared offset variable, so it has to run before Add_view reads it. On
  // a failed allocation the result is -1 and w->failed is set, which the checks after the calls
  // use to stop.
  auto triples = [&](const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& c,
                     int32_t kind, const float* min, const float* max) -> int32_t {
    char* block = Reserve(w, 12 * n, &offset);
    if (!block) return -1;
    Add_fill_jobs(w, kind, a.data(), b.data(), c.data(), n, 12, block);
    return Add_accessor(w, Add_view(w, offset, 12 * n, 34962), 5126, n, "VEC3", min, max);
  };
  acc->position = triples(m.position_x, m.position_y, m.position_z, kTriples, m.bounds_min, m.bounds_max);
  if (w->failed) return;
  if (!m.normal_x.empty()) acc->normal = triples(m.normal_x, m.normal_y, m.normal_z, kNormals, nullptr, nullptr);
  if (w->failed) return;
  if (!m.uv_u.empty()) {
    char* block = Reserve(w, 8 * n, &offset);
    if (!block) return;
    Add_fill_jobs(w, kPairs, m.uv_u.data(), m.uv_v.data(), nullptr, n, 8, block);
    acc->texcoord0 = Add_accessor(w, Add_view(w, offset, 8 * n, 34962), 5126, n, "VEC2");
  }
  if (!m.color_r.empty()) acc->color0 = triples(m.color_r, m.color_g, m.color_b, kTriples, nullptr, nullptr);
  if (w->failed) return;
  // With 65535 vertices the largest index is 65534, which fits two bytes. With 65536 it would be
  // 65535, a value glTF bars from 16-bit indices because it means primitive restart, so such a
  // mesh gets four bytes.
  const uint64_t size = n < 65536 ? 2 : 4;
  char* block = Reserve(w, size * 3 * triangles, &offset);
  if (!block) return;
  for (size_t c = 0; c < chunk_before.size(); ++c) {
    GltfFillJob job{};
    job.kind = size == 2 ? kIndices16 : kIndices32;
    job.mesh = &m;
    job.first = c * kGltfIndexChunk;
    job.end = job.first + kGltfIndexChunk < faces ? job.first + kGltfIndexChunk : faces;
    // If the first chunk yields 10 triangles with 2-byte indices, the second chunk starts at byte
    // 2 * 3 * 10 = 60. Neighbouring jobs therefore meet without a gap or an overlap.
    job.destination = block + size * 3 * chunk_before[c];
    w->jobs.push_back(job);
  }
  acc->indices = Add_accessor(w, Add_view(w, offset, size * 3 * triangles, 34963), size == 2 ? 5123 : 5125,
                              3 * triangles, "SCALAR");
}

void Write_matrix(std::string* t, const float m[16]) { ObjectsIO_gltf_write_matrix(t, m); }

struct LightNames {
  const char* type;
  const char* kind;
};

// KHR_lights_punctual knows directional, point and spot lights. Rectangle and disk lights
// therefore go out as points, and their own kind is kept in the second name, which Write_light
// puts into the extras.
LightNames Light_names(int32_t kind) {
  switch (kind) {
    case 0: return {"spot", "spot"};
    case 1: return {"point", "areaRect"};
    case 2: return {"point", "areaDisk"};
    case 3: return {"directional", "directional"};
    default: return {"point", "spot"};
  }
}

void Write_light(std::string* t, const ObjectsIOSceneLight& l) {
  const LightNames names = Light_names(l.kind);
  *t += "{\"name\":";
  ObjectsIO_gltf_json_string(t, l.name);
  *t += std::string(",\"type\":\"") + names.type + "\",\"color\":[" + F(l.color[0]) + "," + F(l.color[1]) + "," +
        F(l.color[2]) + "],\"intensity\":" + F(l.intensity);
  // A missing range means unlimited reach in glTF, so a value of zero or less is left out.
  // Directional lights take no range at all.
  if (l.kind != 3 && l.range > 0.0f) *t += ",\"range\":" + F(l.range);
  // glTF states cone angles in radians while the scene holds degrees: 45 becomes about 0.785.
  if (l.kind == 0) {
    *t += ",\"spot\":{\"innerConeAngle\":" + F(l.inner_cone_angle * kObjectsIODegreesToRadians) +
          ",\"outerConeAngle\":" + F(l.outer_cone_angle * kObjectsIODegreesToRadians) + "}";
  }
  *t += std::string(",\"extras\":{\"brimLightType\":\"") + names.kind + "\",\"width\":" + F(l.width) +
        ",\"height\":" + F(l.height) + ",\"sourceRadius\":" + F(l.source_radius) + ",\"cornerRadius\":" +
        F(l.corner_radius) + ",\"twoSided\":" + (l.two_sided ? "true" : "false") +
        ",\"castShadows\":" + (l.casts_shadows ? "true" : "false") + ",\"enabled\":" + (l.enabled ? "true" : "false") +
        "}}";
}

// The message goes through "%s", so a percent sign in it, for example from a channel name, is not
// read as a format. Returning 0 lets callers report and leave in one statement.
int Fail(const char* message) {
  ObjectsIO_set_error("%s", message);
  return 0;
}

}  // namespace

// Adds a block to the output buffer and returns it for filling, either at once or later by the
// fill jobs. The size is rounded up to a multiple of 4, at least 4, which keeps later offsets
// aligned: 5 bytes take 8, with the last 3 zeroed. The first length bytes are uninitialised, so
// the caller must write them. On a failed allocation it sets w->failed, returns null and leaves
// *offset alone.
char* ObjectsIO_gltf_reserve(GltfDocument* w, uint64_t length, uint64_t* offset) {
  uint64_t rounded = (length + 3) & ~uint64_t{3};
  if (rounded < 4) rounded = 4;
  char* block = static_cast<char*>(Heap_alloc(rounded));
  if (!block) {
    w->failed = true;
    return nullptr;
  }
  std::memset(block + length, 0, rounded - length);
  *offset = w->buffer.total;
  ObjectsIOOutput_add_buffer(&w->buffer, block, rounded);
  return block;
}

int32_t ObjectsIO_gltf_add_buffer_view(GltfDocument* doc, uint64_t offset, uint64_t length, uint32_t target) {
  return Add_view(doc, offset, length, target);
}

// Copies the data at once instead of queueing a job, so the caller may release it on return. Gives
// -1 if the allocation fails, with doc->failed set.
int32_t ObjectsIO_gltf_append_block(GltfDocument* doc, const void* data, uint64_t length, uint32_t target) {
  uint64_t offset = 0;
  char* block = ObjectsIO_gltf_reserve(doc, length, &offset);
  if (!block) return -1;
  if (length) std::memcpy(block, data, length);
  return Add_view(doc, offset, length, target);
}

// The returned number is the accessor's place in the JSON array. view must not be negative, since
// -1 would be cast and printed as a huge unsigned number.
int32_t ObjectsIO_gltf_add_accessor(GltfDocument* w, int32_t view, uint32_t component, uint64_t count,
                                    const char* type) {
  if (w->accessor_count) w->accessors += ',';
  w->accessors += "{\"bufferView\":" + U(static_cast<uint64_t>(view)) + ",\"componentType\":" + U(component) +
                  ",\"count\":" + U(count) + ",\"type\":\"" + type + "\"}";
  return static_cast<int32_t>(w->accessor_count++);
}

// n is the number of components to print, so min and max must each hold n floats and n must agree
// with type.
int32_t ObjectsIO_gltf_add_accessor_bounds(GltfDocument* w, int32_t view, uint32_t component, uint64_t count,
                                           const char* type, const float* min, const float* max, uint32_t n) {
  if (w->accessor_count) w->accessors += ',';
  w->accessors += "{\"bufferView\":" + U(static_cast<uint64_t>(view)) + ",\"componentType\":" + U(component) +
                  ",\"count\":" + U(count) + ",\"type\":\"" + type + "\",\"min\":[";
  for (uint32_t i = 0; i < n; ++i) w->accessors += (i ? "," : "") + F(min[i]);
  w->accessors += "],\"max\":[";
  for (uint32_t i = 0; i < n; ++i) w->accessors += (i ? "," : "") + F(max[i]);
  w->accessors += "]}";
  return static_cast<int32_t>(w->accessor_count++);
}

// The text begins with a comma, so it has to follow another member of the same JSON object. The
// values are written in storage order, which glTF reads as column after column.
void ObjectsIO_gltf_write_matrix(std::string* t, const float m[16]) {
  *t += ",\"matrix\":[";
  for (int i = 0; i < 16; ++i) {
    if (i) *t += ',';
    *t += F(m[i]);
  }
  *t += ']';
}

// Works in a fixed order: reject unusable scenes, reserve and describe the blocks, fill them in
// parallel, build the JSON, then save. The early steps settle the numbers that the JSON refers to,
// and the shared Writer collects views, accessors and bytes as they go. Returns nonzero on
// success. Once the buffer is in use, every exit frees it.
int ObjectsIO_write_gltf(const ObjectsIOScene* scene, const char* path, int glb, int embed_images) {
  const ObjectsIOSceneCurves& curves = scene->curves;
  const uint64_t curve_slots = curves.offsets.size() < 2 ? 0 : curves.offsets.size() - 1;
  // Curves without points are left out; the rest are numbered in order.
  std::vector<uint64_t> written_curves;
  for (uint64_t c = 0; c < curve_slots; ++c) {
    if (curves.offsets[c + 1] > curves.offsets[c]) written_curves.push_back(c);
  }
  if (scene->nodes.empty() && scene->lights.empty() && curve_slots == 0) return Fail("ObjectsIO_write_gltf: empty scene");
  // glTF allows no NaN or infinity in an accessor, and any finite stand-in
  // would be another mesh. Normals and skin weights are made valid on the
  // way (a unit normal, weights that sum to one); the channels copied as
  // they are must be finite already.
  constexpr uint32_t kCopied = kObjectsIONonfinitePoints | kObjectsIONonfiniteUvs | kObjectsIONonfiniteColours |
                               kObjectsIONonfiniteMorphs;
  if (const char* channel = ObjectsIO_scene_nonfinite_channel(scene, kCopied)) {
    return Fail((std::string("ObjectsIO_write_gltf: ") + channel + " not finite").c_str());
  }
  Writer w;
  ObjectsIOOutput_init(&w.buffer);
  GltfMaterialState materials;
  ObjectsIO_gltf_prepare_materials(scene, ObjectsIO_path_directory(path), embed_images, &materials);
  std::vector<uint8_t> used(scene->meshes.size(), 0);
  // Only meshes that a node refers to are written. node.mesh must be a valid index into
  // scene->meshes, both here and in the primitive loop below.
  for (const ObjectsIOSceneNode& node : scene->nodes) used[node.mesh] = 1;
  std::vector<GltfMeshAccessors> acc(scene->meshes.size());
  for (size_t s = 0; s < scene->meshes.size() && !w.failed; ++s) {
    if (used[s]) Add_mesh(&w, scene->meshes[s], &acc[s]);
  }
  SkeletonBinding binding;
  SkeletonBinding_init(&binding);
  SkeletonBinding_prepare(scene, &binding);
  // Releases the binding on each way out of the function, including the failure returns. It is
  // declared before rig, which holds a pointer to the binding, so rig is destroyed first.
  struct BindingRelease {
    SkeletonBinding* b;
    ~BindingRelease() { SkeletonBinding_free(b); }
  } binding_release{&binding};
  GltfRig rig;
  rig.binding = &binding;
  if (!w.failed) {
    // Meshes without positions get no glTF mesh, so no rig data either.
    std::vector<uint8_t> written(used);
    for (size_t s = 0; s < written.size(); ++s) written[s] = written[s] && acc[s].position >= 0;
    ObjectsIO_gltf_rig_buffers(&w, scene, written, &rig);
  }
  int32_t curve_view = -1;
  if (!w.failed && !written_curves.empty()) {
    // Stores the points of all curves as one block; each curve later picks out its part with a
    // byte offset.
    const uint64_t q = curves.x.size();
    uint64_t offset = 0;
    char* block = Reserve(&w, 12 * q, &offset);
    if (block) {
      Add_fill_jobs(&w, kTriples, curves.x.data(), curves.y.data(), curves.z.data(), q, 12, block);
      // Every curve's accessor reads this one view, which glTF allows for
      // vertex data only with a stated stride (the packed 12 bytes).
      curve_view = Add_view(&w, offset, 12 * q, 0, 12);
    }
  }
  if (!w.failed) {
    // The callback lets the material code add views without knowing the writer. This has to come
    // before the JSON is built, because an image entry needs either its view number or its uri by
    // then.
    ObjectsIO_gltf_embed_images(&materials, &w.buffer,
                                [&w](uint64_t offset, uint64_t length) { return Add_view(&w, offset, length, 0); });
  }
  // Stops before the fill, so no job runs after a failed allocation.
  if (w.failed) {
    ObjectsIOOutput_free(&w.buffer);
    return Fail("ObjectsIO_write_gltf: allocation failed");
  }
  {
    const double start = Clock_now_ms();
    std::vector<uint64_t> costs(w.jobs.size());
    for (size_t j = 0; j < w.jobs.size(); ++j) {
      const GltfFillJob& job = w.jobs[j];
      // A face counts three times as much as a vertex when the work is shared out: 1000 faces cost
      // 3000, 1000 positions cost 1000.
      costs[j] = (job.end - job.first) * (job.kind == kIndices16 || job.kind == kIndices32 ? 3 : 1);
    }
    ParallelItemOptions options{costs.data(), nullptr, 1, 0, 0};
    Parallel_for_each_weighted(w.jobs.size(), &options, &Fill_job, &w.jobs);
    ObjectsIO_write_profile_line("gltf fill", Clock_now_ms() - start, "");
  }
  // Primitive list: distinct (mesh, material) pairs of nodes whose mesh is
  // written, in first-use order.
  std::vector<std::pair<uint32_t, int32_t>> primitives;
  std::vector<int64_t> node_primitive(scene->nodes.size(), -1);
  for (size_t k = 0; k < scene->nodes.size(); ++k) {
    const ObjectsIOSceneNode& node = scene->nodes[k];
    if (acc[node.mesh].position < 0) continue;
    const std::pair<uint32_t, int32_t> pair{node.mesh, node.material};
    size_t p = 0;
    while (p < primitives.size() && primitives[p] != pair) ++p;
    if (p == primitives.size()) primitives.push_back(pair);
    node_primitive[k] = static_cast<int64_t>(p);
  }
  // These counts fix the node numbers: scene nodes from 0, curves from N, lights from N + K,
  // joints from N + K + L. With N = 3, K = 1 and L = 2 the joints start at 6. The loops below must
  // write nodes in this same order, or the scene roots and joint references would point at the
  // wrong ones.
  const uint64_t N = scene->nodes.size(), K = written_curves.size(), L = scene->lights.size();
  const uint64_t P = primitives.size();
  rig.joint_base = N + K + L;
  std::string t;
  t.reserve(w.accessors.size() + 160 * N + w.views.size() + 4096);
  t += "{\"asset\":{\"version\":\"2.0\",\"generator\":\"BrimFoundation.ObjectsIO\"}";
  // This list stands ahead of the materials in the text, so it relies on what
  // ObjectsIO_gltf_prepare_materials has already recorded.
  std::vector<std::string> extensions = ObjectsIO_gltf_material_extensions_used(&materials);
  if (L > 0) extensions.insert(extensions.begin(), "KHR_lights_punctual");
  if (!extensions.empty()) {
    t += ",\"extensionsUsed\":[";
    for (size_t i = 0; i < extensions.size(); ++i) t += (i ? ",\"" : "\"") + extensions[i] + "\"";
    t += ']';
  }
  t += ",\"scene\":0,\"scenes\":[{\"nodes\":[";
  bool first = true;
  // Only roots belong in the scene list, since glTF reaches a child through its parent. The first
  // flag is handed on to the rig call so that its entries get their commas right.
  for (uint64_t i = 0; i < N + K + L; ++i) {
    if (!ObjectsIO_gltf_rig_is_root(rig, i)) continue;
    if (!first) t += ',';
    first = false;
    t += U(i);
  }
  ObjectsIO_gltf_rig_scene_roots(rig, &t, &first);
  t += "]}],\"nodes\":[";
  first = true;
  auto comma = [&]() {
    if (!first) t += ',';
    first = false;
  };
  for (size_t k = 0; k < N; ++k) {
    const ObjectsIOSceneNode& node = scene->nodes[k];
    comma();
    t += "{\"name\":";
    ObjectsIO_gltf_json_string(&t, node.name);
    // A node whose mesh was not written is still kept, just without a mesh member, so the node
    // numbers do not shift.
    if (node_primitive[k] >= 0) t += ",\"mesh\":" + U(static_cast<uint64_t>(node_primitive[k]));
    ObjectsIO_gltf_rig_node(rig, scene, k, &t);
    t += '}';
  }
  for (uint64_t m = 0; m < K; ++m) {
    comma();
    // Curve meshes follow the P primitive meshes in the array below, so the curve at place m is
    // mesh P + m.
    t += std::string("{\"name\":\"") + (K == 1 ? std::string("curve") : "curve_" + U(m)) + "\",\"mesh\":" + U(P + m) +
         "}";
  }
  float rx[16];
  // A glTF light shines along its local -Z. With an angle of -90 degrees the third column of rx is
  // about (0, 1, 0), so rx turns -Z into -Y.
  Mat4_rotation_x(-kObjectsIOHalfPi, rx);
  for (uint64_t m = 0; m < L; ++m) {
    const ObjectsIOSceneLight& light = scene->lights[m];
    comma();
    t += "{\"name\":";
    ObjectsIO_gltf_json_string(&t, light.name);
    Mat4 a, b, out;
    std::memcpy(a.m, light.transform, sizeof(a.m));
    std::memcpy(b.m, rx, sizeof(b.m));
    Mat4_mul(a, b, &out);
    Write_matrix(&t, out.m);
    // The number m is the light's place in the lights array near the end of the document, which is
    // written in the same order.
    t += ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":" + U(m) + "}}}";
  }
  ObjectsIO_gltf_rig_joint_nodes(rig, scene, &t);
  t += ']';
  if (P > 0 || K > 0) {
    t += ",\"meshes\":[";
    first = true;
    for (size_t p = 0; p < primitives.size(); ++p) {
      const auto& [s, q] = primitives[p];
      const GltfMeshAccessors& a = acc[s];
      comma();
      t += "{\"name\":";
      ObjectsIO_gltf_json_string(&t, scene->meshes[s].name);
      t += ",\"primitives\":[{\"attributes\":{\"POSITION\":" + U(static_cast<uint64_t>(a.position));
      if (a.normal >= 0) t += ",\"NORMAL\":" + U(static_cast<uint64_t>(a.normal));
      if (a.texcoord0 >= 0) t += ",\"TEXCOORD_0\":" + U(static_cast<uint64_t>(a.texcoord0));
      if (a.color0 >= 0) t += ",\"COLOR_0\":" + U(static_cast<uint64_t>(a.color0));
      ObjectsIO_gltf_rig_attributes(rig, s, &t);
      t += "},\"indices\":" + U(static_cast<uint64_t>(a.indices)) + ",\"mode\":4";
      // A negative or out-of-range material number is left out, and glTF then applies its default
      // material.
      if (q >= 0 && static_cast<size_t>(q) < scene->materials.size()) t += ",\"material\":" + U(static_cast<uint64_t>(q));
      ObjectsIO_gltf_rig_targets(rig, s, &t);
      t += "}]";
      ObjectsIO_gltf_rig_mesh_weights(rig, scene, node_primitive, static_cast<int64_t>(p), s, &t);
      t += '}';
    }
    for (uint64_t c : written_curves) {
      const uint32_t s = curves.offsets[c], e = curves.offsets[c + 1];
      // POSITION accessors need min and max, so they are found here for each curve. The first
      // point seeds both; it exists because curves without points were dropped earlier.
      float lo[3] = {curves.x[s], curves.y[s], curves.z[s]}, hi[3] = {lo[0], lo[1], lo[2]};
      for (uint32_t i = s + 1; i < e; ++i) {
        const float v[3] = {curves.x[i], curves.y[i], curves.z[i]};
        for (int d = 0; d < 3; ++d) lo[d] = v[d] < lo[d] ? v[d] : lo[d], hi[d] = v[d] > hi[d] ? v[d] : hi[d];
      }
      if (w.accessor_count) w.accessors += ',';
      // Offsets count from the start of the shared view at 12 bytes a point: a curve whose first
      // point is number 10 starts at byte 120.
      w.accessors += "{\"bufferView\":" + U(static_cast<uint64_t>(curve_view)) + ",\"byteOffset\":" + U(12ull * s) +
                     ",\"componentType\":5126,\"count\":" + U(e - s) + ",\"type\":\"VEC3\",\"min\":[" + F(lo[0]) +
                     "," + F(lo[1]) + "," + F(lo[2]) + "],\"max\":[" + F(hi[0]) + "," + F(hi[1]) + "," + F(hi[2]) +
                     "]}";
      const uint32_t index = w.accessor_count++;
      // The closed list may be shorter than the number of curves, and a curve past its end counts
      // as open. Mode 2 is a line loop and mode 3 a line strip.
      const bool closed = c < curves.closed.size() && curves.closed[c];
      comma();
      t += "{\"name\":\"curve\",\"primitives\":[{\"attributes\":{\"POSITION\":" + U(index) + "},\"mode\":" +
           (closed ? "2" : "3") + "}]}";
    }
    t += ']';
  }
  ObjectsIO_gltf_write_materials(scene, &materials, &t);
  if (L > 0) {
    t += ",\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[";
    for (uint64_t m = 0; m < L; ++m) {
      if (m) t += ',';
      Write_light(&t, scene->lights[m]);
    }
    t += "]}}";
  }
  ObjectsIO_gltf_rig_skins(rig, scene, &t);
  // The animation call receives the writer itself, so failed is tested again afterwards, and the
  // buffer size and the view and accessor texts are read only from here on.
  ObjectsIO_gltf_rig_animations(&w, rig, scene, &t);
  if (w.failed) {
    ObjectsIOOutput_free(&w.buffer);
    return Fail("ObjectsIO_write_gltf: allocation failed");
  }
  const uint64_t B = w.buffer.total;
  const std::string buffer_path = ObjectsIO_gltf_buffer_path(path);
  // Views and accessors refer to buffer 0, so all three arrays are left out when there are no
  // bytes. In a GLB the buffer has no uri, which marks it as the binary chunk; otherwise the bare
  // file name is enough because the .bin file lies beside the document.
  if (B > 0) {
    t += ",\"bufferViews\":[" + w.views + "],\"accessors\":[" + w.accessors + "],\"buffers\":[{\"byteLength\":" + U(B);
    if (!glb) {
      t += ",\"uri\":";
      ObjectsIO_gltf_json_string(&t, ObjectsIO_gltf_uri_encode(ObjectsIO_path_file_name(buffer_path)));
    }
    t += "}]";
  }
  t += '}';
  int ok = 0;
  if (!glb) {
    // The buffer is written first and the document published last, so a
    // failed save leaves the old document with the buffer it names.
    ObjectsIOFileSet set;
    ok = B > 0 ? ObjectsIOFileSet_write(&set, &w.buffer, buffer_path.c_str()) : 1;
    if (ok) {
      const double start = Clock_now_ms();
      ObjectsIOOutput json;
      ObjectsIOOutput_init(&json);
      ObjectsIOOutput_push(&json, t.data(), t.size());
      ok = ObjectsIOFileSet_write(&set, &json, path);
      ObjectsIOOutput_free(&json);
      if (ok) ObjectsIO_write_profile_line("gltf json", Clock_now_ms() - start, path);
    }
    if (ok) ok = ObjectsIOFileSet_publish(&set);
    ObjectsIOFileSet_free(&set);
  } else {
    while (t.size() % 4) t += ' ';
    const uint64_t total = ObjectsIO_glb_total_length(t.size(), B);
    if (total == 0) {
      ObjectsIO_set_error("ObjectsIO_write_glb: output exceeds the 4 GiB GLB limit");
    } else {
      // Holds the file header (magic, version 2, total length) and then the JSON chunk's length
      // and type. The casts lose nothing, because a total above 32 bits was turned into 0 above.
      // The words are written as they lie in memory, so a little-endian machine is assumed.
      uint32_t head[5] = {0x46546C67u, 2u, static_cast<uint32_t>(total), static_cast<uint32_t>(t.size()), 0x4E4F534Au};
      uint32_t bin[2] = {static_cast<uint32_t>(B), 0x004E4942u};
      ObjectsIOOutput glb_output;
      ObjectsIOOutput_init(&glb_output);
      ObjectsIOOutput_push(&glb_output, head, sizeof(head));
      ObjectsIOOutput_push(&glb_output, t.data(), t.size());
      if (B > 0) {
        ObjectsIOOutput_push(&glb_output, bin, sizeof(bin));
        // Segments follow in the order they were added, which is what the view offsets were
        // counted from.
        for (const ObjectsIOSegment& s : w.buffer.segments) ObjectsIOOutput_push(&glb_output, s.data, s.length);
      }
      ok = ObjectsIOOutput_save(&glb_output, path);
      ObjectsIOOutput_free(&glb_output);
    }
  }
  ObjectsIOOutput_free(&w.buffer);
  return ok;
}

}  // namespace brim
