// The conversion of the kit's meshes into the result: jobs write disjoint
// ranges of points, corners and faces, fixed before the loop.
#include "io/fbx/fbx.h"
#include "platform/fbx/fbx_kit.h"
#include "runtime/math/math.h"

namespace brim {

// Copies each part's vertices and faces into its own stretch of one shared Geometry. A job names a
// part, a range of its faces, a range of its vertices and the first result face and corner, and
// the loop body runs both conversions for it. Because the ranges are fixed beforehand, jobs take
// no locks and their order does not matter. Points go through scale and matrix, corners through
// winding, UV and normal handling, and a face outside the result raises a shared failure flag.
void ObjectsIO_fbx_convert_points(const FbxMeshPart& part, const FbxConvertJob& job, float scale, Geometry* out) {
  const FbxKitVec3* v = part.mesh->vertices;
  float* xs = out->positions.x.data;
  float* ys = out->positions.y.data;
  float* zs = out->positions.z.data;
  const float* m = part.matrix;
  for (uint64_t i = job.vertex_begin; i < job.vertex_end; ++i) {
    // The scale comes before the matrix, whose translation already carries it; scaling the result
    // instead would apply it to the translation twice.
    float px = scale * v[i].x, py = scale * v[i].y, pz = scale * v[i].z;
    if (!part.identity) {
      float qx = m[0] * px + m[4] * py + m[8] * pz + m[12];
      float qy = m[1] * px + m[5] * py + m[9] * pz + m[13];
      float qz = m[2] * px + m[6] * py + m[10] * pz + m[14];
      const float w = m[3] * px + m[7] * py + m[11] * pz + m[15];
      // An affine matrix gives w 1 and the division changes nothing; a zero w leaves the point
      // undivided.
      if (!(w == 0.0f)) {
        qx /= w;
        qy /= w;
        qz /= w;
      }
      px = qx;
      py = qy;
      pz = qz;
    }
    const uint64_t at = part.point_base + i;
    xs[at] = px;
    ys[at] = py;
    zs[at] = pz;
  }
}

namespace {

// The face loop with its two channel switches fixed, so the corner loop
// carries no per-corner test of them.
template <bool kUvs, bool kNormals>
int Convert_faces(const FbxMeshPart& part, const FbxConvertJob& job, Geometry* out) {
  const FbxKitMesh& mesh = *part.mesh;
  const uint64_t offsets = out->face_offsets.count;
  const uint64_t corners = out->corner_points.count;
  int32_t* face_offsets = out->face_offsets.data;
  int32_t* corner_points = out->corner_points.data;
  const uint32_t* vertex_of = mesh.vertex_indices;
  const int32_t base = int32_t(part.point_base);
  const FbxKitStreamVec2& uv = mesh.vertex_uv;
  const FbxKitStreamVec3& nr = mesh.vertex_normal;
  float *ux = nullptr, *uy = nullptr, *uz = nullptr, *nx = nullptr, *ny = nullptr, *nz = nullptr;
  if constexpr (kUvs) {
    ux = out->uvs.x.data;
    uy = out->uvs.y.data;
    uz = out->uvs.z.data;
  }
  if constexpr (kNormals) {
    nx = out->normals.x.data;
    ny = out->normals.y.data;
    nz = out->normals.z.data;
  }
  uint64_t face = job.first_face, corner = job.first_corner;
  for (uint64_t f = job.face_begin; f < job.face_end; ++f) {
    const FbxKitFace kf = mesh.faces[f];
    // Dropped faces advance neither cursor, so the job's first face and corner must have been
    // counted without them.
    if (kf.num_indices < 3) continue;
    // Subtracting on the right keeps the sum from wrapping: with 10 result corners, a face of 4
    // may start at corner 6 but not at 7.
    if (face >= offsets || kf.num_indices > corners || corner > corners - kf.num_indices) return 0;
    face_offsets[face] = int32_t(corner);
    const uint64_t first = kf.index_begin;
    const uint32_t size = kf.num_indices;
    // A mirrored quad is read in the corner order 0, 3, 2, 1, while the result cursor still runs
    // forwards.
    for (uint32_t k = 0; k < size; ++k, ++corner) {
      // A mirrored face keeps its first corner and runs the rest backwards;
      // its UVs and normals come along with their corners.
      const uint64_t index = first + (part.mirrors && k != 0 ? size - k : k);
      corner_points[corner] = base + int32_t(vertex_of[index]);
      if constexpr (kUvs) {
        const uint32_t t = uv.indices[index];
        float u = 0.0f, v = 0.0f;
        // A corner without a usable index gets (0, 0); a V that is found is turned over, so 0.25
        // becomes 0.75.
        if (t != kFbxKitNoIndex && t < uv.value_count) {
          u = uv.values[t].x;
          v = 1.0f - uv.values[t].y;
        }
        ux[corner] = u;
        uy[corner] = v;
        uz[corner] = 0.0f;
      }
      if constexpr (kNormals) {
        const uint32_t t = nr.indices[index];
        // This unit vector stays when the corner has no usable normal index.
        float n[3] = {0.0f, 1.0f, 0.0f};
        // An identity part carries the identity here, so the value is still made unit.
        if (t != kFbxKitNoIndex && t < nr.value_count) {
          Mat3d_turn_normal(part.normal_matrix, nr.values[t].x, nr.values[t].y, nr.values[t].z, n);
        }
        nx[corner] = n[0];
        ny[corner] = n[1];
        nz[corner] = n[2];
      }
    }
    ++face;
  }
  return 1;
}

}  // namespace

int ObjectsIO_fbx_convert_faces(const FbxMeshPart& part, const FbxConvertJob& job, uint32_t uvs, uint32_t normals,
                                Geometry* out) {
  if (uvs && normals) return Convert_faces<true, true>(part, job, out);
  if (uvs) return Convert_faces<true, false>(part, job, out);
  if (normals) return Convert_faces<false, true>(part, job, out);
  return Convert_faces<false, false>(part, job, out);
}

void ObjectsIO_fbx_convert_jobs(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  auto* c = static_cast<FbxConvertContext*>(context);
  for (uint64_t j = lo; j < hi; ++j) {
    const FbxConvertJob& job = c->jobs[j];
    const FbxMeshPart& part = c->parts[job.part];
    if (job.vertex_end > job.vertex_begin) ObjectsIO_fbx_convert_points(part, job, c->scale, c->out);
    if (job.face_end > job.face_begin &&
        !ObjectsIO_fbx_convert_faces(part, job, c->uvs && part.has_uvs, c->normals && part.has_normals, c->out)) {
      // The flag is only raised here, and the remaining jobs still run.
      c->failed.exchange(1);
    }
  }
}

}  // namespace brim
