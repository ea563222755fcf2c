// The mesh STL writer.
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "instancing/transforms/instancing_transforms.h"
#include "io/export/output/output.h"
#include "io/export/stl/stl.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {

namespace {
// Writes a geometry as STL in stages: check the corner indices, list the triangles as corner
// slots, fill the records in parallel, then save. The triangle count is settled before the buffer
// is opened, so a record's place follows from its triangle number alone and workers write to
// separate bytes. The buffer helpers and the facet normal also serve the scene writer. Once
// filled, the buffer is handed to ObjectsIO_stl_buffer_save and must not be touched again.
constexpr uint64_t kFillGrain = 8192;
constexpr float kTinyNormalSquared = 1e-30f;
}  // namespace

char* ObjectsIO_stl_buffer_open(uint64_t triangles, uint64_t* bytes) {
  *bytes = kObjectsIOStlHeaderBytes + 4 + kObjectsIOStlRecordBytes * triangles;
  char* buffer = static_cast<char*>(Heap_alloc(*bytes));
  if (!buffer) {
    ObjectsIO_set_error("ObjectsIO_write_stl: allocation failed");
    return nullptr;
  }
  // Only the header is zeroed and the count set; the record area stays uninitialised, so the
  // filler has to write all 50 bytes of each record. Two triangles make 80 + 4 + 100 = 184 bytes.
  std::memset(buffer, 0, kObjectsIOStlHeaderBytes);
  std::memcpy(buffer, kObjectsIOStlHeader, sizeof(kObjectsIOStlHeader) - 1);
  const uint32_t count = static_cast<uint32_t>(triangles);
  std::memcpy(buffer + kObjectsIOStlHeaderBytes, &count, 4);
  return buffer;
}

int ObjectsIO_stl_buffer_save(char* buffer, uint64_t bytes, const char* path) {
  ObjectsIOOutput output;
  ObjectsIOOutput_init(&output);
  ObjectsIOOutput_add_buffer(&output, buffer, bytes);
  const int ok = ObjectsIOOutput_save(&output, path);
  // Runs after a failed save as well, which is why the result is held in ok first.
  ObjectsIOOutput_free(&output);
  return ok;
}

// The points (0,0,0), (1,0,0), (0,1,0) give (0,0,1), so swapping two corners turns the normal
// over. The inputs are read in full before out is written.
void ObjectsIO_stl_facet_normal(const float p[3], const float q[3], const float r[3], float out[3]) {
  const float a[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const float b[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
  float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // A triangle with almost no area keeps its tiny raw cross product, which avoids a division by
  // zero.
  if (len2 > kTinyNormalSquared) {
    const float len = std::sqrt(len2);
    n[0] /= len, n[1] /= len, n[2] /= len;
  }
  out[0] = n[0], out[1] = n[1], out[2] = n[2];
}

int ObjectsIO_write_stl(const Geometry* g, const char* path, const ObjectsIOWriteOptions* options) {
  const uint64_t P = VectorArray_length(&g->positions);
  const uint64_t F = Geometry_face_count(g);
  if (P == 0 || F == 0) {
    ObjectsIO_set_error("ObjectsIO_write: empty geometry");
    return 0;
  }
  const uint64_t K = g->corner_points.count;
  const int32_t* cp = g->corner_points.data;
  // Checked up front because the fill looks positions up by these indices without a test of its
  // own.
  for (uint64_t k = 0; k < K; ++k) {
    if (cp[k] < 0 || static_cast<uint64_t>(cp[k]) >= P) {
      ObjectsIO_set_error("ObjectsIO_write: corner index out of range");
      return 0;
    }
  }
  // The triangulation's own slot list is read in place; only the fan
  // fallback (faces the triangulation left no triangle of) builds one here.
  // The record lives until the fill is done. A triangulation that could
  // not get its memory fails the save: a fan from each face's first corner
  // would be another mesh, turning concave faces over.
  std::vector<uint32_t> fan;
  const int32_t* slots = nullptr;
  uint64_t slot_count = 0;
  MeshTriangles tris;
  MeshTriangles_init(&tris);
  if (!MeshTriangles_build(g, options ? options->triangulation : 2, &tris)) {
    ObjectsIO_set_error("ObjectsIO_write_stl: out of memory");
    return 0;
  }
  // Three slots make one triangle, so more than 2 means at least one was produced.
  if (tris.corners.count > 2) {
    slots = tris.corners.data;
    slot_count = tris.corners.count;
  } else {
    const int32_t* off = g->face_offsets.data;
    for (uint64_t f = 0; f < F; ++f) {
      const uint32_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
      // A face with slots 4 to 7 gives (4,5,6) and (4,6,7); a face with fewer than three corners
      // gives nothing.
      for (uint32_t j = s + 2; j < e; ++j) {
        fan.push_back(s);
        fan.push_back(j - 1);
        fan.push_back(j);
      }
    }
    slots = reinterpret_cast<const int32_t*>(fan.data());
    slot_count = fan.size();
  }
  const uint64_t N = slot_count / 3;
  // The upper limit has to be tested before the buffer is opened, where the count is narrowed to
  // 32 bits.
  if (N == 0 || N > kObjectsIOStlMaxTriangles) {
    MeshTriangles_free(&tris);
    ObjectsIO_set_error(N == 0 ? "ObjectsIO_write_stl: no triangles" : "ObjectsIO_write_stl: too many triangles");
    return 0;
  }
  uint64_t bytes = 0;
  char* buffer = ObjectsIO_stl_buffer_open(N, &bytes);
  if (!buffer) {
    MeshTriangles_free(&tris);
    return 0;
  }
  float root[16];
  ObjectsIO_root_transform(root, options, nullptr);
  // An identity root skips the transform, so positions reach the file with their bits unchanged.
  const bool transform = !Mat4_is_identity_bits(root);
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  char* records = buffer + kObjectsIOStlHeaderBytes + 4;
  Parallel_for(0, N, kFillGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      float v[3][3];
      for (int c = 0; c < 3; ++c) {
        // Two lookups: the slot names a corner, and the corner names the point.
        const uint64_t p = static_cast<uint64_t>(cp[slots[3 * t + c]]);
        float x = px[p], y = py[p], z = pz[p];
        if (transform) ObjectsIO_transform_points(&x, &y, &z, 0, 1, root);
        v[c][0] = x, v[c][1] = y, v[c][2] = z;
      }
      float record[12];
      ObjectsIO_stl_facet_normal(v[0], v[1], v[2], record);
      std::memcpy(record + 3, v, sizeof(v));
      char* out = records + kObjectsIOStlRecordBytes * t;
      // Copied as bytes because 50-byte records do not keep floats aligned: record 1 starts at
      // byte 84 + 50 = 134. The 12 floats fill bytes 0 to 47, the normal first, and the two bytes
      // after them are zero.
      std::memcpy(out, record, sizeof(record));
      out[48] = 0;
      out[49] = 0;
    }
  });
  // Freed only after the fill, since slots may point into this record.
  MeshTriangles_free(&tris);
  return ObjectsIO_stl_buffer_save(buffer, bytes, path);
}

}  // namespace brim
