// The scene STL writer.
#include <cstring>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/export/output/output.h"
#include "io/export/stl/stl.h"
#include "io/export/stl_scene/stl_scene.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Writes a scene's meshes as STL in two passes. The first counts the triangles of each block of
// faces and gives its job a starting record; the second fills the jobs in parallel without locks,
// because their record ranges do not overlap. Both passes must agree on which faces give triangles
// and how many, or jobs would overwrite each other or leave records unfilled.
constexpr const char* kNothing = "ObjectsIO_write_stl: STL cannot store curves or lights";

// Points into the scene's meshes and nodes, which must stay in place until the fill is done.
struct FillJob {
  const ObjectsIOSceneMesh* mesh;
  const float* matrix;  // null: the stored positions
  uint64_t first_face, end_face;
  uint64_t first_record;
};

struct FillContext {
  const std::vector<FillJob>* jobs;
  char* records;
};

void Fill_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const FillContext* c = static_cast<const FillContext*>(ctx);
  for (uint64_t j = lo; j < hi; ++j) {
    const FillJob& job = (*c->jobs)[j];
    const ObjectsIOSceneMesh& m = *job.mesh;
    const uint32_t* off = m.face_offsets.data();
    char* out = c->records + kObjectsIOStlRecordBytes * job.first_record;
    auto vertex = [&](uint32_t corner, float v[3]) {
      const uint32_t p = m.indices[corner];
      float x = m.position_x[p], y = m.position_y[p], z = m.position_z[p];
      if (job.matrix) ObjectsIO_transform_points(&x, &y, &z, 0, 1, job.matrix);
      v[0] = x, v[1] = y, v[2] = z;
    };
    for (uint64_t f = job.first_face; f < job.end_face; ++f) {
      const uint32_t s = off[f], e = off[f + 1];
      // Matches the k >= 3 test of the counting pass. Written as an addition because e - s - 3
      // would wrap around for a short face.
      if (e < s + 3) continue;
      float a[3];
      vertex(s, a);
      // Corner s is placed once and reused: a pentagon gives (0,1,2), (0,2,3) and (0,3,4), counted
      // from s.
      for (uint32_t k = s + 1; k + 1 < e; ++k) {
        float record[12];
        std::memcpy(record + 3, a, sizeof(a));
        vertex(k, record + 6);
        vertex(k + 1, record + 9);
        ObjectsIO_stl_facet_normal(record + 3, record + 6, record + 9, record);
        std::memcpy(out, record, sizeof(record));
        out[48] = 0;
        out[49] = 0;
        out += kObjectsIOStlRecordBytes;
      }
    }
  }
}

}  // namespace

int ObjectsIO_write_stl_scene(const ObjectsIOScene* scene, const char* path) {
  if (scene->nodes.empty()) {
    ObjectsIO_set_error(kNothing);
    return 0;
  }
  std::vector<FillJob> jobs;
  uint64_t total = 0;
  // Nodes that share a mesh add jobs of their own, so the mesh is written once per node.
  for (const ObjectsIOSceneNode& node : scene->nodes) {
    const ObjectsIOSceneMesh& m = scene->meshes[node.mesh];
    if (m.face_offsets.size() < 2) continue;
    const uint64_t faces = m.face_offsets.size() - 1;
    ObjectsIO_for_spans(faces, kObjectsIOStlSceneBlock, [&](uint64_t first, uint64_t end) {
      uint64_t triangles = 0;
      for (uint64_t f = first; f < end; ++f) {
        const uint64_t k = m.face_offsets[f + 1] - m.face_offsets[f];
        if (k >= 3) triangles += k - 2;
      }
      // The job takes the total before its own triangles are added: after a block of one quad and
      // one pentagon, 2 + 3 records, the next job starts at record 5. A baked node passes null so
      // that its transform is not applied twice.
      jobs.push_back({&m, node.transform_baked ? nullptr : node.transform, first, end, total});
      total += triangles;
    });
  }
  if (total == 0) {
    ObjectsIO_set_error(kNothing);
    return 0;
  }
  if (total > kObjectsIOStlMaxTriangles) {
    ObjectsIO_set_error("ObjectsIO_write_stl: too many triangles");
    return 0;
  }
  uint64_t bytes = 0;
  char* buffer = ObjectsIO_stl_buffer_open(total, &bytes);
  if (!buffer) return 0;
  FillContext context{&jobs, buffer + kObjectsIOStlHeaderBytes + 4};
  Parallel_tasks(jobs.size(), &Fill_range, &context);
  return ObjectsIO_stl_buffer_save(buffer, bytes, path);
}

}  // namespace brim
