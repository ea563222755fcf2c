// Geometry_hash: one stream per array plus the attribute table, folded in
// stream order.
#include "geometry/hash/geometry_hash_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Stream numbers: 0-2 positions, 3 face offsets, 4 corner points, 5 corner
// flags, 6-8 normals, 9-11 uvs, 12-14 colours, 15 the attribute table.
constexpr int32_t kAttributeStream = 15;
// Room for the six fixed streams, three each for normals, uvs and colours, and the attribute
// table: 6 + 9 + 1 = 16.
constexpr int32_t kMaxStreams = 16;

// The quotient by 3 picks the group and the remainder the component. Stream 10 gives group 3 and
// remainder 1, the uvs' y; group 1 holds three separate arrays instead.
const PodArray* Stream_array(const Geometry* g, int32_t s) {
  const VectorArray* channel = nullptr;
  switch (s / 3) {
    case 0:
      channel = &g->positions;
      break;
    case 1:
      return AsPod(s == 3 ? &g->face_offsets : s == 4 ? &g->corner_points : &g->corner_flags);
    case 2:
      channel = &g->normals;
      break;
    case 3:
      channel = &g->uvs;
      break;
    case 4:
      channel = &g->colors;
      break;
    default:
      return nullptr;
  }
  const FloatArray* c = s % 3 == 0 ? &channel->x : s % 3 == 1 ? &channel->y : &channel->z;
  return AsPod(c);
}

uint64_t Geometry_hash_stream_body(const Geometry* g, int32_t s) {
  // Must come before the array lookup, which has no array for stream 15.
  if (s == kAttributeStream) return AttributeTable_hash(&g->attributes);
  const PodArray* a = Stream_array(g, s);
  return a ? PodArray_hash(a) : 0;
}

}  // namespace

// Lists the streams in use, hashes them in parallel, then folds the values serially.
uint64_t Geometry_hash(const Geometry* g) {
  if (!g) return kGeometryHashSeed;
  int32_t streams[kMaxStreams];
  int32_t n = 0;
  for (int32_t s = 0; s <= 5; ++s) streams[n++] = s;
  if (g->has_normals) {
    for (int32_t s = 6; s <= 8; ++s) streams[n++] = s;
  }
  if (g->has_uvs) {
    for (int32_t s = 9; s <= 11; ++s) streams[n++] = s;
  }
  if (g->has_colors) {
    for (int32_t s = 12; s <= 14; ++s) streams[n++] = s;
  }
  streams[n++] = kAttributeStream;

  // One stream per task.
  uint64_t values[kMaxStreams];
  // Each task writes only its own entries of values, so the order in which tasks finish cannot
  // affect the hash.
  Parallel_for(0, n, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) values[i] = Geometry_hash_stream_body(g, streams[i]);
  });
  uint64_t h = kGeometryHashSeed;
  for (int32_t i = 0; i < n; ++i) h = Geometry_hash_combine(h, values[i]);
  h ^= Geometry_corner_count(g) + Geometry_point_count(g);
  return Hash_fold(h, kHashK1);
}

}  // namespace brim
