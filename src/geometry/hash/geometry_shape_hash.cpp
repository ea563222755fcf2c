// Geometry_shape_hash: the shape-defining arrays as byte streams, the
// corner list split in four so it does not hold up the others.
#include "geometry/hash/geometry_hash_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int32_t kMaxStreams = 14;

// The byte ranges hashed, one per task.
struct ShapeStreams {
  const void* data[kMaxStreams];
  uint64_t bytes[kMaxStreams];
  int32_t count;
};

// Stream i is seeded with its own number; an empty one gives 0.
uint64_t Geometry_shape_hash_body(const ShapeStreams& streams, int32_t i) {
  const void* data = streams.data[i];
  const uint64_t bytes = streams.bytes[i];
  return data && bytes ? Hash_bytes(data, bytes, static_cast<uint64_t>(i)) : 0;
}

void Add(ShapeStreams* streams, const void* data, uint64_t elements) {
  streams->data[streams->count] = data;
  streams->bytes[streams->count] = data ? elements * 4 : 0;
  ++streams->count;
}

void Add(ShapeStreams* streams, const FloatArray& a) { Add(streams, a.data, a.count); }
void Add(ShapeStreams* streams, const IntArray& a) { Add(streams, a.data, a.count); }

}  // namespace

uint64_t Geometry_shape_hash(const Geometry* g) {
  if (!g) return kGeometryHashSeed;
  const uint64_t a = Geometry_point_count(g);
  const uint64_t c = Geometry_corner_count(g);
  const uint64_t f = g->face_offsets.count;

  ShapeStreams streams{};
  Add(&streams, g->positions.x);
  Add(&streams, g->positions.y);
  Add(&streams, g->positions.z);
  if (g->has_normals) {
    Add(&streams, g->normals.x);
    Add(&streams, g->normals.y);
    Add(&streams, g->normals.z);
  }
  Add(&streams, g->corner_flags);
  Add(&streams, g->face_offsets);
  // The corner list, the largest array, in four quarters for four tasks.
  const int32_t* corners = g->corner_points.data;
  const uint64_t cuts[5] = {0, c / 4, c / 2, 3 * c / 4, c};
  for (int q = 0; q < 4; ++q) Add(&streams, corners ? corners + cuts[q] : nullptr, cuts[q + 1] - cuts[q]);

  const int32_t n = streams.count;
  uint64_t values[kMaxStreams];
  Parallel_for(0, n, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) values[i] = Geometry_shape_hash_body(streams, static_cast<int32_t>(i));
  });

  const uint64_t v = Hash_fold(a ^ kHashK1, kGeometryK3) ^ kHashK2;
  const uint64_t u = Hash_fold(c ^ kHashK1, v) ^ kHashK2;
  const uint64_t t = Hash_fold(f ^ kHashK1, u);
  const uint64_t w = g->has_normals ? g->normals.x.count + 1 : 0;
  uint64_t h = Hash_fold(w ^ kHashK1, t ^ kHashK2);
  for (int32_t i = 0; i < n; ++i) h = Geometry_hash_combine(h, values[i]);
  return h;
}

}  // namespace brim
