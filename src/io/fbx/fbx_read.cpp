// The reader entry: load, collect the usable parts of visible nodes, size
// the result, cut the parts into jobs and convert them in parallel.
#include <cinttypes>
#include <cstdio>
#include <new>

#include "geometry/io_error/io_error.h"
#include "instancing/transforms/instancing_transforms.h"
#include "io/fbx/fbx.h"
#include "platform/fbx/fbx_kit.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// A growing engine-heap array of plain records.
template <class T>
struct HeapList {
  // The list owns this block and frees it in the destructor, so copying a HeapList would free the
  // same block twice. Pass it by pointer, as Add_jobs does.
  T* data = nullptr;
  uint64_t count = 0, capacity = 0;
  ~HeapList() { Heap_free(data); }
  // Growth goes 16, 32, 64 and so on. It may move the block, so a pointer to an element does not
  // survive a push. On failure data, count and capacity keep their values, and the destructor
  // still frees what was collected.
  bool push(const T& v) {
    if (count == capacity) {
      const uint64_t next = capacity ? 2 * capacity : 16;
      void* grown = Heap_realloc(data, next * sizeof(T));
      if (!grown) return false;
      data = static_cast<T*>(grown);
      capacity = next;
    }
    data[count++] = v;
    return true;
  }
};

// Such faces are dropped from the result, so a mesh that has them no longer maps source corner
// positions straight onto output positions.
bool Has_faces_below_three(const FbxKitMesh& m) {
  return m.num_empty_faces != 0 || m.num_point_faces != 0 || m.num_line_faces != 0;
}

// The jobs of one part; false when memory runs out.
bool Add_jobs(const FbxMeshPart& part, uint64_t index, HeapList<FbxConvertJob>* jobs) {
  const FbxKitMesh& m = *part.mesh;
  // With dropped faces, output positions depend on the faces before them, so the mesh stays in one
  // job that covers every face and vertex. Small parts are not worth cutting.
  if (Has_faces_below_three(m) || part.corner_count <= kFbxJobCorners) {
    return jobs->push({index, 0, m.num_faces, part.corner_base, part.face_base, 0, m.num_vertices});
  }
  uint64_t f = 0;
  // Jobs end on whole faces. The last face taken may carry a job past kFbxJobCorners, and the next
  // job starts at the face after it.
  while (f < m.num_faces) {
    const uint64_t first = f;
    uint64_t corners = 0;
    while (f < m.num_faces && corners < kFbxJobCorners) corners += m.faces[f++].num_indices;
    // No face is dropped on this path, so index_begin added to the part's corner base is the
    // output position. The vertex range is left empty because the loop below deals with vertices.
    if (!jobs->push({index, first, f, part.corner_base + m.faces[first].index_begin, part.face_base + first, 0, 0}))
      return false;
  }
  for (uint64_t v = 0; v < m.num_vertices; v += kFbxJobVertices) {
    const uint64_t end = v + kFbxJobVertices < m.num_vertices ? v + kFbxJobVertices : m.num_vertices;
    if (!jobs->push({index, 0, 0, 0, 0, v, end})) return false;
  }
  return true;
}

// Leaves the caller with an empty, initialised Geometry instead of a half-filled one. Whatever it
// held before is gone, even when the load itself failed.
int Fail(const char* message, Geometry* out) {
  Geometry_free(out);
  Geometry_init(out);
  ObjectsIO_set_error("ObjectsIO_read_fbx_ex: %s", message);
  return 0;
}

}  // namespace

int ObjectsIO_read_fbx_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out) {
  const bool profile = ObjectsIO_profile_enabled() != 0;
  const double start = profile ? ObjectsIO_now_ms() : 0.0;
  if (!path || !out) {
    ObjectsIO_set_error("ObjectsIO_read_fbx_ex: null pointer");
    return 0;
  }
  const float scale = options ? options->scale : 1.0f;
  FbxKitLoadOpts opts{};
  opts.ignore_animation = true;
  opts.ignore_embedded = true;
  opts.skip_skin_vertices = true;
  opts.target_right = kFbxKitAxisPosX;
  opts.target_up = kFbxKitAxisPosY;
  opts.target_front = kFbxKitAxisPosZ;
  opts.target_unit_meters = 1.0;
  // The callback is installed only when there is something to cancel. The options are passed to it
  // by pointer, not copied.
  if (options && options->cancel) {
    opts.progress_fn = &ObjectsIO_fbx_progress;
    opts.progress_user = const_cast<ObjectsIOReadOptions*>(options);
  }
  FbxKitError error{};
  FbxKitScene* scene = ObjectsIO_fbx_load(path, &opts, &error);
  if (!scene) return Fail(error.description[0] ? error.description : "unknown error", out);
  const double loaded = profile ? ObjectsIO_now_ms() : 0.0;

  HeapList<FbxMeshPart> parts;
  uint64_t points = 0, corners = 0, faces = 0;
  bool all_uvs = true, all_normals = true, out_of_memory = false;
  // One part is made per node, not per mesh. A mesh used by two visible nodes is written twice,
  // each time with its own matrix and output range.
  for (uint64_t n = 0; n < scene->node_count; ++n) {
    const FbxKitNode& node = scene->nodes[n];
    if (!node.mesh || !node.visible) continue;
    const FbxKitMesh& m = *node.mesh;
    FbxMeshPart part{};
    part.mesh = &m;
    part.corner_count = m.num_indices;
    part.face_count = m.num_faces;
    // The mesh totals include the faces to be dropped, so count again: faces of 4, 2 and 3 corners
    // give 7 corners and 2 faces, not 9 and 3.
    if (Has_faces_below_three(m)) {
      part.corner_count = part.face_count = 0;
      for (uint64_t f = 0; f < m.num_faces; ++f) {
        if (m.faces[f].num_indices < 3) continue;
        part.corner_count += m.faces[f].num_indices;
        ++part.face_count;
      }
    }
    // Skipping comes before the channel tests below, so an empty mesh without uvs does not cost
    // the others theirs.
    if (m.num_vertices == 0 || part.corner_count == 0 || part.face_count == 0) continue;
    part.point_count = m.num_vertices;
    part.has_uvs = m.vertex_uv.exists && m.vertex_uv.indices && m.vertex_uv.values;
    part.has_normals = m.vertex_normal.exists && m.vertex_normal.indices && m.vertex_normal.values;
    const FbxKitMatrix& g = node.geometry_to_world;
    for (int c = 0; c < 3; ++c) {
      part.matrix[4 * c] = g.cols[c].x;
      part.matrix[4 * c + 1] = g.cols[c].y;
      part.matrix[4 * c + 2] = g.cols[c].z;
      part.matrix[4 * c + 3] = 0.0f;
    }
    // Only the translation takes the scale here: an x of 3 with scale 2 is stored as 6. The linear
    // part stays unscaled, and the scale travels separately in the convert context.
    part.matrix[12] = g.cols[3].x * scale;
    part.matrix[13] = g.cols[3].y * scale;
    part.matrix[14] = g.cols[3].z * scale;
    part.matrix[15] = 1.0f;
    part.identity = Mat4_is_identity(part.matrix) ? 1u : 0u;
    Mat4_normal_matrix(part.matrix, part.normal_matrix);
    // A negative determinant means the transform reflects the mesh, which reverses the winding of
    // its faces.
    part.mirrors = Mat4_linear_determinant(part.matrix) < 0.0 ? 1u : 0u;
    // Bases are the totals before this part is added. Parts of 8 and 4 points get bases 0 and 8,
    // so their output ranges never overlap.
    part.point_base = points;
    part.corner_base = corners;
    part.face_base = faces;
    points += part.point_count;
    corners += part.corner_count;
    faces += part.face_count;
    all_uvs = all_uvs && part.has_uvs;
    all_normals = all_normals && part.has_normals;
    if (!parts.push(part)) {
      out_of_memory = true;
      break;
    }
  }
  if (out_of_memory) {
    ObjectsIO_fbx_release_scene(scene);
    return Fail("geometry reservation failed", out);
  }
  if (parts.count == 0 || points == 0 || faces == 0) {
    ObjectsIO_fbx_release_scene(scene);
    return Fail("no meshes found", out);
  }
  // The result's indices are 32-bit.
  Geometry_free(out);
  Geometry_init(out);
  // The offsets array holds one entry more than there are faces, hence the strict limit on faces.
  if (points > kGeometryIndexMax || corners > kGeometryIndexMax || faces >= kGeometryIndexMax ||
      !VectorArray_resize(&out->positions, points) || !PodArray_resize(AsPod(&out->corner_points), corners) ||
      !PodArray_resize(AsPod(&out->face_offsets), faces + 1)) {
    ObjectsIO_fbx_release_scene(scene);
    return Fail("geometry reservation failed", out);
  }
  // Channels every part carries belong to the mesh: one that cannot be sized
  // fails the read rather than leaving the mesh without it.
  if ((all_uvs && !VectorArray_resize(&out->uvs, corners)) ||
      (all_normals && !VectorArray_resize(&out->normals, corners))) {
    ObjectsIO_fbx_release_scene(scene);
    return Fail("geometry reservation failed", out);
  }
  // Set these before the convert context is built, since it takes its channel flags from them.
  out->has_uvs = all_uvs ? 1 : 0;
  out->has_normals = all_normals ? 1 : 0;

  const double convert_start = profile ? ObjectsIO_now_ms() : 0.0;
  HeapList<FbxConvertJob> jobs;
  bool jobs_ok = true;
  for (uint64_t p = 0; p < parts.count && jobs_ok; ++p) jobs_ok = Add_jobs(parts.data[p], p, &jobs);
  FbxConvertContext context{parts.data, jobs.data, out, scale, out->has_uvs, out->has_normals, {0}};
  if (jobs_ok) Parallel_for(0, jobs.count, 1, &ObjectsIO_fbx_convert_jobs, &context);
  const double convert_end = profile ? ObjectsIO_now_ms() : 0.0;
  if (!jobs_ok || context.failed.load() != 0) {
    ObjectsIO_fbx_release_scene(scene);
    return Fail("mesh conversion failed", out);
  }
  // The closing offset ends the last face: faces of 4 and 3 corners need offsets 0, 4, 7.
  out->face_offsets.data[faces] = int32_t(corners);
  Geometry_clear_corner_flags(out);
  // The parts point at meshes inside the scene, so it has to stay loaded until conversion has
  // finished.
  ObjectsIO_fbx_release_scene(scene);
  if (profile) {
    const double now = ObjectsIO_now_ms();
    std::fprintf(stderr,
                 "[fbx_profile] path=%s meshes=%zu load=%.2fms convert=%.2fms total=%.2fms verts=%zu faces=%zu\n",
                 path, size_t(parts.count), loaded - start, convert_end - convert_start, now - start, size_t(points),
                 size_t(faces));
  }
  return 1;
}

}  // namespace brim
