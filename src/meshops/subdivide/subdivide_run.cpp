// A run of whole-mesh passes: its size is known before the first pass, so a
// run that cannot fit is refused up front, and the passes work on a copy
// that replaces the caller's mesh only once the last one is done.
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint64_t kPositionBytes = 3 * sizeof(float);

uint64_t Channel_bytes(const VectorArray* ch, uint32_t has, uint64_t points, uint64_t corners, uint64_t new_points,
                       uint64_t new_corners) {
  const uint64_t n = VectorArray_length(ch);
  if (!has || n == 0) return 0;
  if (n == corners) return kPositionBytes * new_corners;
  if (n == points) return kPositionBytes * new_points;
  return 0;
}

}  // namespace

uint64_t Subdivide_mesh_bytes(const Geometry* g, uint64_t points, uint64_t faces, uint64_t corners, bool normals) {
  const uint64_t p0 = Geometry_point_count(g), c0 = Geometry_corner_count(g);
  uint64_t bytes = kPositionBytes * points + sizeof(int32_t) * (faces + 1) + sizeof(int32_t) * corners;
  if (normals) bytes += kPositionBytes * points;
  bytes += Channel_bytes(&g->uvs, g->has_uvs, p0, c0, points, corners);
  bytes += Channel_bytes(&g->colors, g->has_colors, p0, c0, points, corners);
  if (c0 != 0 && g->corner_flags.count == c0) bytes += sizeof(int32_t) * corners;
  return bytes;
}

int Subdivide_run_fits(const Geometry* g, int32_t passes, uint64_t memory_limit) {
  if (!g || passes < 1) return 1;
  uint64_t p = Geometry_point_count(g), f = Geometry_face_count(g), c = Geometry_corner_count(g);
  if (p == 0 || f == 0 || c == 0) return 1;
  // The input's edge count is only known once a pass hashes its sides;
  // taking 0 keeps every count at or below what the run gives, so nothing
  // that fits is refused. Each pass checks its own input again.
  uint64_t e = 0, last_p = p, last_f = f, last_c = c;
  for (int32_t i = 0; i < passes; ++i) {
    if (c > kSubdivMaxCorners || p > kSubdivMax32 || e > kSubdivMax32 || f > kSubdivMax32 || p + e + f > kSubdivMax32)
      return 0;
    last_p = p, last_f = f, last_c = c;
    const uint64_t np = p + e + f, ne = 2 * e + c, nf = c, nc = 4 * c;
    p = np, e = ne, f = nf, c = nc;
  }
  if (memory_limit == 0) return 1;
  // The last pass holds the mesh before it and the finished one at once;
  // only the input and the finished mesh carry normals.
  const bool normals = g->has_normals && g->normals.x.data;
  const uint64_t bytes = Subdivide_mesh_bytes(g, p, f, c, normals) +
                         Subdivide_mesh_bytes(g, last_p, last_f, last_c, normals && passes == 1);
  return bytes <= memory_limit;
}

int32_t Subdivide_run_limited(Geometry* g, uint32_t mode, int32_t passes, uint64_t memory_limit) {
  if (!g) return 0;
  if (passes < 1) return 1;
  if (mode >= 2) return 0;
  if (Geometry_point_count(g) == 0 || Geometry_face_count(g) == 0 || Geometry_corner_count(g) == 0) return 1;
  if (!Subdivide_run_fits(g, passes, memory_limit)) return 0;
  const bool had_normals = g->has_normals && g->normals.x.data;
  // One pass already leaves the mesh alone when it fails.
  if (passes == 1) return Subdivide_pass(g, static_cast<int32_t>(mode), had_normals);
  // The copy is the smallest mesh of the run, so it adds little to the
  // peak of the last pass.
  SubdivWorkingCopy work;
  if (!Geometry_copy(g, &work.g)) return 0;
  for (int32_t i = 0; i < passes; ++i)
    if (!Subdivide_pass(&work.g, static_cast<int32_t>(mode), had_normals && i + 1 == passes)) return 0;
  Geometry_move(g, &work.g);
  return 1;
}

int32_t Subdivide_run(Geometry* g, uint32_t mode, int32_t passes) {
  return Subdivide_run_limited(g, mode, passes, Os_memory_ceiling_bytes());
}

}  // namespace brim
