// Geometry_shape_hash: positions, normals, corner flags and faces.
#include "geometry/hash/geometry_hash_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int32_t kMaxStreams = 14;

struct ShapeJob {
  const void* data[kMaxStreams];
  uint64_t bytes[kMaxStreams];
};

// Stream i is seeded with its own number; an empty one gives 0.
void Geometry_shape_hash_body(void* ctx, int32_t slot, uint64_t* out) {
  const ShapeJob* job = static_cast<const ShapeJob*>(ctx);
  const void* data = job->data[slot];
  const uint64_t bytes = job->bytes[slot];
  *out = data && bytes ? Hash_bytes(data, bytes, static_cast<uint64_t>(slot)) : 0;
}

void Add(ShapeJob* job, int32_t* n, const void* data, uint64_t elements) {
  job->data[*n] = data;
  job->bytes[*n] = data ? elements * 4 : 0;
  ++*n;
}

void Add(ShapeJob* job, int32_t* n, const FloatArray& a) { Add(job, n, a.data, a.count); }
void Add(ShapeJob* job, int32_t* n, const IntArray& a) { Add(job, n, a.data, a.count); }

}  // namespace

uint64_t Geometry_shape_hash(const Geometry* g) {
  if (!g) return kGeometryHashSeed;
  const uint64_t a = Geometry_point_count(g);
  const uint64_t c = Geometry_corner_count(g);
  const uint64_t f = g->face_offsets.count;

  ShapeJob job{};
  int32_t n = 0;
  Add(&job, &n, g->positions.x);
  Add(&job, &n, g->positions.y);
  Add(&job, &n, g->positions.z);
  if (g->has_normals) {
    Add(&job, &n, g->normals.x);
    Add(&job, &n, g->normals.y);
    Add(&job, &n, g->normals.z);
  }
  Add(&job, &n, g->corner_flags);
  Add(&job, &n, g->face_offsets);
  // The corner list, the largest array, in four quarters for four tasks.
  const int32_t* corners = g->corner_points.data;
  const uint64_t cuts[5] = {0, c / 4, c / 2, 3 * c / 4, c};
  for (int q = 0; q < 4; ++q) Add(&job, &n, corners ? corners + cuts[q] : nullptr, cuts[q + 1] - cuts[q]);

  uint64_t values[kMaxStreams];
  Parallel_map_u64(values, n, Geometry_shape_hash_body, &job);

  const uint64_t v = Hash_fold(a ^ kGeometryK2, kGeometryK3) ^ kGeometryK1;
  const uint64_t u = Hash_fold(c ^ kGeometryK2, v) ^ kGeometryK1;
  const uint64_t t = Hash_fold(f ^ kGeometryK2, u);
  const uint64_t w = g->has_normals ? g->normals.x.count + 1 : 0;
  uint64_t h = Hash_fold(w ^ kGeometryK2, t ^ kGeometryK1);
  for (int32_t i = 0; i < n; ++i) h = Geometry_hash_combine(h, values[i]);
  return h;
}

}  // namespace brim
