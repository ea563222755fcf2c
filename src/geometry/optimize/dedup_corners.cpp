// Corners into vertices: the engine choice, the vertex key, and the serial
// engine (a hash table numbering vertices by first use).
#include <cstring>

#include "geometry/optimize/optimize_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Marks a free slot in the table. Key_hash moves a real hash with this value down by one, so a
// used slot can never look free.
constexpr uint64_t kEmptyHash = ~uint64_t{0};

// Keys compare floats by their bits: 0.0 and -0.0 are different, while a NaN equals another with
// the same bits.
inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

uint64_t Key_hash(const VertexKey& k) {
  uint64_t h = 0x243f6a8885a308d3ull;
  for (uint32_t v : k.v) h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h == kEmptyHash ? kEmptyHash - 1 : h;
}

// The serial engine's table: open addressing at a load of at most one half.
struct KeyTable {
  // This array alone tells whether a slot is in use; keys and numbers have meaning only where the
  // hash is not kEmptyHash.
  uint64_t* hashes = nullptr;
  VertexKey* keys = nullptr;
  uint32_t* numbers = nullptr;
  uint64_t mask = 0;
};

// Probes slot after slot until it meets the key or a free slot. A new key takes the next number
// and its vertex is written at once, so vertices come out in order of first use. The search ends
// because the table always has free slots.
uint32_t Find_or_add(const DedupContext& c, KeyTable& t, uint64_t* counter, uint64_t corner) {
  const VertexKey key = Dedup_key(c, corner);
  const uint64_t h = Key_hash(key);
  uint64_t slot = h & t.mask;
  while (t.hashes[slot] != kEmptyHash) {
    // Different keys can share a hash, so the whole key is compared before a number is reused.
    if (t.hashes[slot] == h && t.keys[slot] == key) return t.numbers[slot];
    slot = (slot + 1) & t.mask;
  }
  const uint32_t number = static_cast<uint32_t>((*counter)++);
  t.hashes[slot] = h;
  t.keys[slot] = key;
  t.numbers[slot] = number;
  Dedup_emit(c, number, corner);
  return number;
}

// Faces in order, vertices numbered by first use: a triangulated face is
// looked up triangle by triangle, a fanned one corner by corner. With no
// table every corner is its own vertex (the single-face case).
int Serial_engine(const DedupContext& c, KeyTable* table, uint64_t* vertices) {
  const Geometry* g = c.g;
  FaceWork work;
  HeapScope scope;
  uint32_t stack_map[64];
  uint32_t* map = stack_map;
  uint64_t map_size = 64;
  uint64_t counter = 0, written = 0;
  uint32_t* out = reinterpret_cast<uint32_t*>(c.out->indices.data);
  for (uint64_t f = 0; f < c.faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n < 3) continue;
    if (!work.run(g, s, n)) return -1;
    // The map goes from a corner's position in the face to its vertex number. It only grows, and
    // faces of up to 64 corners need no allocation.
    if (n > map_size) {
      if (!(map = scope.alloc_array<uint32_t>(n))) return -1;
      map_size = n;
    }
    auto lookup = [&](uint32_t l) {
      if (table) return Find_or_add(c, *table, &counter, s + l);
      const uint32_t number = static_cast<uint32_t>(counter++);
      Dedup_emit(c, number, s + l);
      return number;
    };
    // A corner may occur in several triangles, and a repeated lookup gives the same number only if
    // there is a table. Without one, each corner must be visited exactly once.
    if (work.fanned() || !table) {
      for (uint32_t l = 0; l < n; ++l) map[l] = lookup(l);
    } else {
      const uint32_t* order = work.order();
      // A quad makes six lookups for its four corners here; the two repeats find the entries
      // already added.
      for (uint32_t i = 0; i < 3 * (n - 2); ++i) map[order[i]] = lookup(order[i]);
    }
    const uint32_t* wound = work.wound();
    for (uint32_t i = 0; i < 3 * (n - 2); ++i) out[written++] = map[wound[i]];
  }
  *vertices = counter;
  return 1;
}

// h is the number of corners in faces with at least three corners, an upper bound for the keys.
// The size is the smallest power of two that holds 2 * h + 1 slots, so the mask can replace a
// modulo: h = 6 needs 13, takes 16 and gives mask 15.
int Run_serial(const DedupContext& c, uint64_t h, uint64_t* vertices) {
  uint64_t size = 2;
  while (size < 2 * h + 1) size <<= 1;
  HeapScope scope;
  KeyTable t;
  t.hashes = scope.alloc_array<uint64_t>(size);
  t.keys = scope.alloc_array<VertexKey>(size);
  t.numbers = scope.alloc_array<uint32_t>(size);
  if (!t.hashes || !t.keys || !t.numbers) return -1;
  for (uint64_t i = 0; i < size; ++i) t.hashes[i] = kEmptyHash;
  t.mask = size - 1;
  return Serial_engine(c, &t, vertices);
}

// A missing array gives a null pointer, which is how the key and emit code recognise an absent
// attribute.
const float* Component(const VectorArray* a, int k) {
  if (!a) return nullptr;
  return k == 0 ? a->x.data : (k == 1 ? a->y.data : a->z.data);
}

}  // namespace

// Field 0 is the point, 1 to 3 the normal, 4 to 6 the uv and 7 to 9 the colour. Absent attributes
// stay zero and so never split a vertex. With the point in the key, two points at the same place
// are not merged.
VertexKey Dedup_key(const DedupContext& c, uint64_t corner) {
  VertexKey k{};
  const uint32_t p = c.corner_points[corner];
  k.v[0] = p;
  if (c.cn[0]) {
    for (int i = 0; i < 3; ++i) k.v[1 + i] = Bits(c.cn[i][corner]);
  } else if (c.pn[0]) {
    for (int i = 0; i < 3; ++i) k.v[1 + i] = Bits(c.pn[i][p]);
  }
  if (c.uv[0]) {
    const uint64_t at = c.uv_per_corner ? corner : p;
    for (int i = 0; i < 3; ++i) k.v[4 + i] = Bits(c.uv[i][at]);
  }
  if (c.col[0]) {
    const uint64_t at = c.col_per_corner ? corner : p;
    for (int i = 0; i < 3; ++i) k.v[7 + i] = Bits(c.col[i][at]);
  }
  return k;
}

// Picks its sources by the same rules as Dedup_key, so any corner with the same key would write
// the same vertex. The output arrays must already have room for the index. Without normals a zero
// normal is stored.
void Dedup_emit(const DedupContext& c, uint64_t vertex, uint64_t corner) {
  const uint32_t p = c.corner_points[corner];
  OptimizedMesh* o = c.out;
  VectorArray_set(&o->positions, vertex, VectorArray_get(&c.g->positions, p));
  Vec3 n{0.0f, 0.0f, 0.0f};
  if (c.cn[0]) {
    n = {c.cn[0][corner], c.cn[1][corner], c.cn[2][corner]};
  } else if (c.pn[0]) {
    n = {c.pn[0][p], c.pn[1][p], c.pn[2][p]};
  }
  VectorArray_set(&o->normals, vertex, n);
  if (c.uv[0]) {
    const uint64_t at = c.uv_per_corner ? corner : p;
    VectorArray_set(&o->uvs, vertex, Vec3{c.uv[0][at], c.uv[1][at], c.uv[2][at]});
  }
  if (c.col[0]) {
    const uint64_t at = c.col_per_corner ? corner : p;
    VectorArray_set(&o->colors, vertex, Vec3{c.col[0][at], c.col[1][at], c.col[2][at]});
  }
}

// Fills starts, which needs c.faces + 1 entries, with the first index position of each face and
// the total at the end. A quad, a triangle and a two-corner face count 6, 3 and 0, giving 0, 6, 9
// and the total 9. Returns false when the total exceeds 0x7fffffff.
bool Dedup_face_starts(const DedupContext& c, uint64_t* starts) {
  Parallel_for_from(kMeshOpsSerialBelow, 0, c.faces, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(c.g, f, &s);
      starts[f] = n >= 3 ? 3ull * (n - 2) : 0;
    }
  });
  starts[c.faces] = Parallel_exclusive_scan(starts, c.faces, 0);
  return starts[c.faces] <= 0x7fffffffull;
}

int MeshOps_dedup_corners(const Geometry* g, const DedupSources& sources, const VertexCorners* lists,
                          DedupEngine engine, OptimizedMesh* out, DedupEngine* used) {
  if (!out) return 0;
  OptimizedMesh_free(out);
  if (!g || !g->corner_points.data || !Optimize_corners_valid(g)) return 0;
  DedupContext c{};
  c.g = g;
  c.corner_points = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  c.points = Geometry_point_count(g);
  c.corners = g->corner_points.count;
  c.faces = Geometry_face_count(g);
  c.out = out;
  if (c.points == 0) return 0;
  // An array of the wrong length is treated as absent rather than as an error.
  auto usable = [&](const VectorArray* a, uint64_t n) { return a && VectorArray_length(a) == n && a->x.data; };
  const VectorArray* pn = usable(sources.point_normals, c.points) ? sources.point_normals : nullptr;
  const VectorArray* cn = usable(sources.corner_normals, c.corners) ? sources.corner_normals : nullptr;
  const VectorArray* uv = usable(sources.uvs, sources.uvs_per_corner ? c.corners : c.points) ? sources.uvs : nullptr;
  const VectorArray* col =
      usable(sources.colors, sources.colors_per_corner ? c.corners : c.points) ? sources.colors : nullptr;
  for (int k = 0; k < 3; ++k) {
    c.pn[k] = Component(pn, k);
    c.cn[k] = Component(cn, k);
    c.uv[k] = Component(uv, k);
    c.col[k] = Component(col, k);
  }
  c.uv_per_corner = sources.uvs_per_corner;
  c.col_per_corner = sources.colors_per_corner;

  // Room for the worst case, every corner of a real face its own vertex.
  uint64_t h = 0, entries = 0;
  // A face of n corners adds n possible vertices and n - 2 triangles: a pentagon adds 5 and 9
  // indices. Smaller faces are skipped here just as in the engines, so the index count is exact.
  for (uint64_t f = 0; f < c.faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n < 3) continue;
    h += n;
    entries += 3ull * (n - 2);
  }
  bool ok = entries <= 0x7fffffffull && VectorArray_resize(&out->positions, h) &&
            VectorArray_resize(&out->normals, h) && PodArray_resize(AsPod(&out->indices), entries);
  if (ok && uv) ok = VectorArray_resize(&out->uvs, h) == 1;
  if (ok && col) ok = VectorArray_resize(&out->colors, h) == 1;
  if (!ok) {
    OptimizedMesh_free(out);
    return 0;
  }
  c.face_corners = h;
  out->has_uvs = uv ? 1 : 0;
  out->has_colors = col ? 1 : 0;

  uint64_t vertices = 0;
  int done = 0;
  DedupEngine ran = DedupEngine::kSerial;
  const bool forced = engine != DedupEngine::kAuto;
  const bool triangle_normals = cn && !uv && !col && c.corners == 3 * c.faces;
  // A single face goes without a table unless the caller named an engine.
  if (!forced && c.faces < 2) {
    done = Serial_engine(c, nullptr, &vertices);
  } else {
    // An engine returns 1 when done, 0 when it declines the mesh and -1 on failure. Only 0 lets
    // the next one try, so even a named engine can fall back to the serial one, and used reports
    // which one ran.
    if (engine == DedupEngine::kFast || (!forced && triangle_normals)) {
      done = Dedup_fast(c, lists, forced, &vertices);
      if (done) ran = DedupEngine::kFast;
    }
    if (done == 0 && engine != DedupEngine::kSerial) {
      // The fast engine takes no lists from outside; the parallel one takes
      // the mixed-normal lists, except in the triangle-normal case.
      done = Dedup_parallel(c, triangle_normals && !forced ? nullptr : lists, forced, &vertices);
      if (done) ran = DedupEngine::kParallel;
    }
    if (done == 0) {
      done = Run_serial(c, h, &vertices);
      ran = DedupEngine::kSerial;
    }
  }
  if (done != 1) {
    OptimizedMesh_free(out);
    return 0;
  }
  // The vertex arrays were sized for the worst case and are cut to the number really made.
  VectorArray_truncate(&out->positions, vertices);
  VectorArray_truncate(&out->normals, vertices);
  if (uv) VectorArray_truncate(&out->uvs, vertices);
  if (col) VectorArray_truncate(&out->colors, vertices);
  // Works on the finished indices, with corner normals preferred as in the keys. The result of the
  // fast engine is left as it is.
  if (ran != DedupEngine::kFast) {
    const VectorArray* normals = cn ? cn : pn;
    if (normals) MeshOps_flip_inverted_islands(g, normals, cn ? 1 : 0, &out->indices);
  }
  if (used) *used = ran;
  return 1;
}

}  // namespace brim
