// The scene PLY writer over the import side's record encoders.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/export/output/output.h"
#include "io/export/ply/ply.h"
#include "io/ply/ply.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

constexpr uint64_t kMaxCount = 4294967295ull;

// A vertex job and whether a float it wrote is NaN or infinite: our reader
// refuses such a file, so the save refuses the mesh instead.
struct VertexTask {
  PlyVertexJob job;
  uint8_t nonfinite;
};

// Any float of the records' first `floats` fields (positions, normals,
// texture coordinates; the colour bytes follow them) not finite.
bool Has_nonfinite(const char* rows, uint64_t bytes, uint64_t record, uint64_t floats) {
  for (uint64_t at = 0; at + record <= bytes; at += record) {
    for (uint64_t k = 0; k < floats; ++k) {
      float v;
      std::memcpy(&v, rows + at + 4 * k, 4);
      if (!std::isfinite(v)) return true;
    }
  }
  return false;
}

PlyMeshView View_of(const ObjectsIOSceneMesh& m) {
  PlyMeshView v{};
  v.points = m.position_x.size();
  v.x = m.position_x.data();
  v.y = m.position_y.data();
  v.z = m.position_z.data();
  if (!m.normal_x.empty()) v.nx = m.normal_x.data(), v.ny = m.normal_y.data(), v.nz = m.normal_z.data();
  if (!m.uv_u.empty()) v.u = m.uv_u.data(), v.v = m.uv_v.data();
  if (!m.color_r.empty()) v.r = m.color_r.data(), v.g = m.color_g.data(), v.b = m.color_b.data();
  v.faces = m.face_offsets.size() < 2 ? 0 : m.face_offsets.size() - 1;
  v.offsets = m.face_offsets.data();
  v.indices = m.indices.data();
  return v;
}

}  // namespace

std::string ObjectsIO_ply_header(uint64_t vertices, uint64_t faces, bool normals, bool uvs, bool colors) {
  std::string h =
      "ply\nformat binary_little_endian 1.0\ncomment Shapeforge polygon mesh\nelement vertex " +
      std::to_string(vertices) + "\nproperty float x\nproperty float y\nproperty float z\n";
  if (normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
  if (uvs) h += "property float s\nproperty float t\n";
  if (colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  h += "element face " + std::to_string(faces) + "\nproperty list uint uint vertex_indices\nend_header\n";
  return h;
}

int ObjectsIO_write_ply(const ObjectsIOScene* scene, const char* path, uint32_t, const ObjectsIOWriteOptions*) {
  if (scene->nodes.empty()) {
    ObjectsIO_set_error("ObjectsIO_write_ply: no mesh geometry");
    return 0;
  }
  uint64_t n = 0, m = 0;
  bool normals = false, uvs = false, colors = false;
  for (const ObjectsIOSceneNode& node : scene->nodes) {
    const ObjectsIOSceneMesh& mesh = scene->meshes[node.mesh];
    n += mesh.position_x.size();
    if (mesh.face_offsets.size() >= 2) m += mesh.face_offsets.size() - 1;
    normals = normals || !mesh.normal_x.empty();
    uvs = uvs || !mesh.uv_u.empty();
    colors = colors || !mesh.color_r.empty();
  }
  if (n > kMaxCount || m > kMaxCount) {
    ObjectsIO_set_error("ObjectsIO_write_ply: too many vertices or faces");
    return 0;
  }
  // The views and jobs live until the list has run; the jobs' formatters
  // hold pointers into them.
  std::vector<PlyMeshView> views;
  views.reserve(scene->nodes.size());
  std::vector<std::unique_ptr<VertexTask>> vertex_jobs;
  std::vector<std::unique_ptr<PlyFaceJob>> face_jobs;
  ObjectsIOJobList list;
  ObjectsIOJobList_add_text(&list, ObjectsIO_ply_header(n, m, normals, uvs, colors));
  for (const ObjectsIOSceneNode& node : scene->nodes) {
    views.push_back(View_of(scene->meshes[node.mesh]));
    const PlyMeshView* view = &views.back();
    PlyVertexJob base{};
    base.mesh = view;
    base.normals = normals;
    base.uvs = uvs;
    base.colors = colors;
    if (!node.transform_baked) {
      base.transform = 1;
      std::copy(node.transform, node.transform + 16, base.matrix);
      float rows[9];
      Mat3_normal_matrix(node.transform, rows);
      Mat3_from_row_major(rows, &base.normal_matrix);
    }
    const uint64_t record = PlyWriter_vertex_record_bytes(base);
    const uint64_t floats = 3 + (normals ? 3 : 0) + (uvs ? 2 : 0);
    ObjectsIO_for_spans(view->points, kObjectsIOPlyJobItems, [&](uint64_t first, uint64_t end) {
      auto task = std::make_unique<VertexTask>();
      task->job = base;
      task->nonfinite = 0;
      task->job.first = first;
      task->job.end = end;
      VertexTask* t = task.get();
      vertex_jobs.push_back(std::move(task));
      ObjectsIOJobList_add(&list, record * (t->job.end - t->job.first), [t, record, floats](char* dst) {
        const uint64_t n = PlyWriter_vertex_rows(t->job, reinterpret_cast<uint8_t*>(dst));
        t->nonfinite = Has_nonfinite(dst, n, record, floats) ? 1 : 0;
        return n;
      });
    });
  }
  uint64_t base_index = 0;
  for (size_t i = 0; i < scene->nodes.size(); ++i) {
    const PlyMeshView* view = &views[i];
    ObjectsIO_for_spans(view->faces, kObjectsIOPlyJobItems, [&](uint64_t first, uint64_t end) {
      auto job = std::make_unique<PlyFaceJob>();
      job->first = first;
      job->end = end;
      job->mesh = view;
      job->index_offset = static_cast<uint32_t>(base_index);
      const uint64_t corners = view->offsets[job->end] - view->offsets[job->first];
      const PlyFaceJob* j = job.get();
      face_jobs.push_back(std::move(job));
      ObjectsIOJobList_add(&list, 4 * ((j->end - j->first) + corners),
                           [j](char* dst) { return PlyWriter_face_rows(*j, reinterpret_cast<uint8_t*>(dst)); });
    });
    base_index += view->points;
  }
  // Written a batch at a time, so the save holds one batch rather than the
  // whole file; a float that is not finite abandons the file before its
  // batch is written, and the target stays as it was.
  const auto all_finite = [&vertex_jobs] {
    for (const std::unique_ptr<VertexTask>& t : vertex_jobs) {
      if (t->nonfinite) {
        ObjectsIO_set_error("ObjectsIO_write_ply: coordinate, normal or texture coordinate not finite");
        return false;
      }
    }
    return true;
  };
  const int ok = ObjectsIOJobList_save(&list, path, all_finite);
  ObjectsIOJobList_free(&list);
  return ok;
}

}  // namespace brim
