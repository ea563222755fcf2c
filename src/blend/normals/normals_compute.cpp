// Shading normals of an imported mesh. Stages (faces, grouping, fans or
// points) run as parallel loops on large meshes; each body writes only its
// own faces', corners' or points' values and corner lists are sorted, so the
// result never depends on the schedule.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "blend/normals/normals.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {
namespace {

// Relaxed atomics are enough here: the totals only feed timing reports, and no other data is
// published through them.
std::atomic<uint64_t> g_counters[kBlendNormalsCounters];
std::atomic<int32_t> g_direct_fans{0};

struct V3 {
  float x, y, z;
};
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 Mul(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline bool Is_zero(V3 a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }
// Unit vector, or zero when the length is 1e-30 or less.
inline V3 Unit(V3 a) {
  const float len = std::sqrt(Dot(a, a));
  if (len > 1e-30f) return Mul(a, 1.0f / len);
  return {0.0f, 0.0f, 0.0f};
}

// Growable array that keeps its memory for later meshes; growing drops
// the contents.
template <class T>
struct Grow {
  std::vector<T> v;
  // Returns room for n elements with no defined contents, since a large enough array still holds
  // values from an earlier mesh. Callers must write each element before reading it. The old block
  // is released before the new one is allocated, so the two never exist together.
  T* take(uint64_t n) {
    if (v.size() < n) {
      std::vector<T>().swap(v);
      v.resize(n);
    }
    return v.data();
  }
};

// Work arrays reused from mesh to mesh. in_use marks them as taken, so that a second computation
// entered on the same thread does not overwrite the first one's data.
struct BlendMeshNormals_scratch {
  Grow<uint32_t> corner_face, point_offsets, point_corners, prev_corner, point_cursor, next_vert, prev_vert;
  Grow<V3> face_normals, edge_dirs;
  Grow<float> corner_angles;
  bool in_use = false;
};

// One corner at the point being processed. out is the index of the entry the fan continues with
// and in the one it came from, both counted within the point's own entries, with -1 for no link.
struct FanEntry {
  uint32_t corner, face, next_vert, prev_vert;
  int32_t out, in;
  bool visited;
};

// Per-thread work space of the fan stage: entries above the stack size, the
// fan order and the distinct neighbour vertices.
struct FanScratch {
  std::vector<FanEntry> entries;
  std::vector<uint32_t> order;
  std::vector<uint32_t> seen;
};

// The frame in which a fan's custom pairs are decoded. dir_end and corner_end are exclusive ends
// in the batch arrays; a space begins where the one before it ended, so spaces must be resolved in
// the order they were queued.
struct Space {
  V3 n, ref, other;
  bool closed;
  int16_t first_p, first_q;
  uint32_t dir_end, corner_end;
  // Filled by the compute phase.
  V3 frame_ref, orth, first_normal;
  float ref_angle, beta_ref;
};

}  // namespace

// Spaces queued by the fan stage of one thread, resolved together.
struct BlendNormalSpaceBatch {
  // A fan entry adds at most two directions and one corner, so 4096 slots hold the directions of
  // any fan of up to 2048 entries.
  static constexpr uint32_t kSpaces = 256, kSlots = 4096;
  Space spaces[kSpaces];
  V3 dirs[kSlots];
  float dots[kSlots];
  uint32_t corners[kSlots];
  uint32_t space_count = 0, dir_count = 0, corner_count = 0;
};

namespace {

struct Ctx {
  const BlendMesh* mesh;
  uint32_t V, E, F, K;
  const float* pos;
  const uint32_t* offsets;
  const uint32_t* corner_verts;
  const uint32_t* corner_edges;  // null when not usable
  const uint8_t* sharp_faces;    // null when absent
  const uint8_t* sharp_edges;    // null when not used
  const float* custom;
  uint64_t custom_count;  // triples
  int32_t custom_domain;
  const int16_t* pairs;  // null when not used
  // Set when the path needs neighbours, edge directions and corner angles. When it is false those
  // scratch pointers stay null and must not be touched.
  bool full;
  // Cosine below which two faces are not smoothed together. A cosine never falls under -1, so -2
  // switches the test off.
  float threshold;
  // Scratch arrays.
  uint32_t *corner_face, *point_offsets, *point_corners, *prev_corner, *point_cursor, *next_vert, *prev_vert;
  V3* face_normals;
  V3* edge_dirs;
  float* corner_angles;
  float* out;
};

inline V3 Pos(const Ctx& c, uint32_t v) { return {c.pos[3 * v], c.pos[3 * v + 1], c.pos[3 * v + 2]}; }
inline void Put(float* out, uint64_t i, V3 v) {
  out[3 * i] = v.x;
  out[3 * i + 1] = v.y;
  out[3 * i + 2] = v.z;
}

// Computes unit face normals and, when full is set, the per-corner neighbour data. The normal sums
// a term for each polygon edge (Newell's method), so it also works for faces that are not flat.
// The unit square (0,0), (1,0), (1,1), (0,1) at z = 0 sums to (0, 0, 2), which becomes +z.
void BlendMeshNormals_faces(Ctx& c, uint64_t first, uint64_t end) {
  for (uint64_t f = first; f < end; ++f) {
    const uint32_t b = c.offsets[f], e = c.offsets[f + 1];
    V3 sum{0, 0, 0};
    for (uint32_t k = b; k < e; ++k) {
      const uint32_t n = k + 1 == e ? b : k + 1;
      const V3 pk = Pos(c, c.corner_verts[k]), pn = Pos(c, c.corner_verts[n]);
      sum.x += (pk.y - pn.y) * (pk.z + pn.z);
      sum.y += (pk.z - pn.z) * (pk.x + pn.x);
      sum.z += (pk.x - pn.x) * (pk.y + pn.y);
      c.corner_face[k] = static_cast<uint32_t>(f);
      if (c.full) {
        const uint32_t p = k == b ? e - 1 : k - 1;
        c.prev_corner[k] = p;
        c.next_vert[k] = c.corner_verts[n];
        c.prev_vert[k] = c.corner_verts[p];
        c.edge_dirs[k] = Unit(Sub(pn, pk));
      }
    }
    V3 fn = Unit(sum);
    // A face without area still gets a usable direction, so later sums and fallbacks need no
    // special case for it.
    if (Is_zero(fn)) fn = {0.0f, 0.0f, 1.0f};
    c.face_normals[f] = fn;
    if (c.full) {
      // Needs its own loop because the first corner reads the edge direction of the last. The
      // incoming edge points at the corner, hence the minus sign: two edges running straight on
      // give -1, an angle of pi, and a square corner gives 0, an angle of pi / 2.
      for (uint32_t k = b; k < e; ++k) c.corner_angles[k] = -Dot(c.edge_dirs[c.prev_corner[k]], c.edge_dirs[k]);
    }
  }
  // Up to here corner_angles holds cosines. The corners of a run of faces are contiguous, so one
  // call turns the whole chunk into angles.
  if (c.full && end > first) Fast_acos_array(c.corner_angles + c.offsets[first], c.offsets[end] - c.offsets[first]);
}

// Picks the stored vector by domain: 0 looks it up by point, 2 by face, and other values by
// corner. An element past the end of the list, or a vector of no length, falls back to the face
// normal.
void BlendMeshNormals_custom(Ctx& c, uint64_t first, uint64_t end) {
  for (uint64_t k = first; k < end; ++k) {
    const V3 fn = c.face_normals[c.corner_face[k]];
    const uint64_t el = c.custom_domain == 0 ? c.corner_verts[k] : (c.custom_domain == 2 ? c.corner_face[k] : k);
    V3 n = fn;
    if (el < c.custom_count) {
      n = Unit({c.custom[3 * el], c.custom[3 * el + 1], c.custom[3 * el + 2]});
      if (Is_zero(n)) n = fn;
    }
    Put(c.out, k, n);
  }
}

void BlendMeshNormals_flat(Ctx& c, uint64_t first, uint64_t end) {
  for (uint64_t k = first; k < end; ++k) Put(c.out, k, c.face_normals[c.corner_face[k]]);
}

// Weights each face normal by the angle the face spans at the point, so splitting a face into
// triangles does not give it more influence. A point with no corners, or whose normals cancel,
// gets +z.
void BlendMeshNormals_points(Ctx& c, uint64_t first, uint64_t end) {
  for (uint64_t v = first; v < end; ++v) {
    V3 sum{0, 0, 0};
    for (uint32_t i = c.point_offsets[v]; i < c.point_offsets[v + 1]; ++i) {
      const uint32_t k = c.point_corners[i];
      sum = Add(sum, Mul(c.face_normals[c.corner_face[k]], c.corner_angles[k]));
    }
    V3 n = Unit(sum);
    if (Is_zero(n)) n = {0.0f, 0.0f, 1.0f};
    Put(c.out, v, n);
  }
}

// Angle of a custom pair factor between 0 and 2 pi around its reference.
inline float Decode_angle(int16_t value, float reference) {
  // Positive values cover 0 up to the reference and negative ones the rest of the turn. With a
  // reference of 1.0, 32767 gives 1.0 and 16384 about 0.5, while -16384 gives about 3.64 and
  // -32767 comes back to 1.0.
  const float f = static_cast<float>(value) / 32767.0f;
  if (f >= 0.0f) return f * reference;
  return (kBlendTwoPi - reference) * f + kBlendTwoPi;
}

// Tilts n by alpha towards a direction in its tangent plane, which beta turns from ref towards
// orth. p = 0 makes alpha zero, so the result is n whatever q holds. If the sum has no length, n
// is returned.
V3 Decode(V3 n, V3 ref, V3 orth, float ref_angle, float beta_ref, int16_t p, int16_t q) {
  const float alpha = Decode_angle(p, ref_angle);
  const float beta = Decode_angle(q, beta_ref);
  float sa, ca, sb, cb;
  Fast_sincos(alpha, &sa, &ca);
  Fast_sincos(beta, &sb, &cb);
  const V3 r = Add(Mul(n, ca), Mul(Add(Mul(ref, cb), Mul(orth, sb)), sa));
  const V3 u = Unit(r);
  return Is_zero(u) ? n : u;
}

// Frame and beta reference of a space from its averaged reference angle.
void Space_frame(Space& s) {
  // Removing the part along n puts the reference in the tangent plane, and the cross product then
  // completes a right-handed frame.
  s.frame_ref = Unit(Sub(s.ref, Mul(s.n, Dot(s.ref, s.n))));
  s.orth = Cross(s.n, s.frame_ref);
  if (s.closed) {
    s.beta_ref = kBlendTwoPi;
  } else {
    const V3 o = Unit(Sub(s.other, Mul(s.n, Dot(s.other, s.n))));
    float beta = Fast_atan2(Dot(o, s.orth), Dot(o, s.frame_ref));
    // The arc tangent is negative for half of the turn, while the decoding needs an angle above 0
    // and up to 2 pi: -pi / 2 becomes 3 pi / 2. A result near zero becomes a full turn rather than
    // an empty range.
    if (beta <= 1e-6f) beta += kBlendTwoPi;
    s.beta_ref = beta;
  }
}

// Directions from the fan's point to its distinct neighbour vertices, in
// walk order: each entry's next vertex, then its previous vertex.
template <class Emit>
void Fan_directions(const Ctx& c, const FanEntry* e, const uint32_t* order, uint32_t count, std::vector<uint32_t>& seen,
                    Emit&& emit) {
  // Neighbouring faces share an edge and so name the same vertex twice; counting it once keeps the
  // average angle from favouring inner edges. The search is linear over the vertices seen in this
  // fan.
  seen.clear();
  auto once = [&](uint32_t v) {
    for (uint32_t s : seen)
      if (s == v) return false;
    seen.push_back(v);
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const FanEntry& en = e[order[i]];
    if (once(en.next_vert)) emit(c.edge_dirs[en.corner]);
    // The previous corner's edge runs towards the fan's point, so it is negated to point outwards.
    if (once(en.prev_vert)) emit(Mul(c.edge_dirs[c.prev_corner[en.corner]], -1.0f));
  }
}

// Resolves the queued spaces in two phases: first the reference angle, frame and first decoded
// normal of each, then the normals of their corners. It must run with the context of the mesh that
// queued them, because pairs and out are read from c.
void BlendNormalSpaceBatch_flush(BlendNormalSpaceBatch& b, Ctx& c) {
  if (b.space_count == 0) return;
  const uint64_t t0 = BlendMeshNormals_now_us();
  uint32_t d = 0;
  for (uint32_t s = 0; s < b.space_count; ++s)
    for (; d < b.spaces[s].dir_end; ++d) b.dots[d] = Dot(b.spaces[s].n, b.dirs[d]);
  // The cosines of all spaces are converted together, in place, so from here on dots holds angles.
  Fast_acos_array(b.dots, b.dir_count);
  d = 0;
  for (uint32_t s = 0; s < b.space_count; ++s) {
    Space& sp = b.spaces[s];
    const uint32_t start = d;
    float sum = 0.0f;
    for (; d < sp.dir_end; ++d) sum += b.dots[d];
    const uint32_t count = d - start;
    // The average angle between the fan normal and its edges. A single direction is divided by 1.
    sp.ref_angle = sum / (count >= 2 ? static_cast<float>(count) : 1.0f);
    Space_frame(sp);
    sp.first_normal = Decode(sp.n, sp.frame_ref, sp.orth, sp.ref_angle, sp.beta_ref, sp.first_p, sp.first_q);
  }
  const uint64_t t1 = BlendMeshNormals_now_us();
  uint32_t k = 0;
  for (uint32_t s = 0; s < b.space_count; ++s) {
    const Space& sp = b.spaces[s];
    for (; k < sp.corner_end; ++k) {
      const uint32_t corner = b.corners[k];
      const int16_t p = c.pairs[2 * corner], q = c.pairs[2 * corner + 1];
      // A zero pair means no custom normal, and the corner keeps the fan normal that was stored
      // when the space was queued.
      if (p == 0 && q == 0) continue;
      // Corners that carry the same pair as the first non-zero one reuse its result instead of
      // decoding it again.
      const V3 n = (p == sp.first_p && q == sp.first_q)
                       ? sp.first_normal
                       : Decode(sp.n, sp.frame_ref, sp.orth, sp.ref_angle, sp.beta_ref, p, q);
      Put(c.out, corner, n);
    }
  }
  const uint64_t t2 = BlendMeshNormals_now_us();
  g_counters[5].fetch_add(t1 - t0, std::memory_order_relaxed);
  g_counters[6].fetch_add(t2 - t1, std::memory_order_relaxed);
  b.space_count = b.dir_count = b.corner_count = 0;
}

// Owns a thread's batch through a pointer, so a thread that never meets custom pairs does not pay
// for the large arrays.
struct BatchSlot {
  BlendNormalSpaceBatch* batch = nullptr;
  ~BatchSlot() { delete batch; }
};

// One fan: its normal, or its decoded custom normals.
void BlendMeshNormals_fan(Ctx& c, const FanEntry* e, const uint32_t* order, uint32_t count, bool closed, FanScratch& fs,
         BlendNormalSpaceBatch* batch) {
  V3 n{0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const FanEntry& en = e[order[i]];
    // A flat face is never linked to others, so it is alone in its fan, and weight 1 yields its
    // face normal whatever its corner angle.
    const float w = (c.sharp_faces && c.sharp_faces[en.face]) ? 1.0f : c.corner_angles[en.corner];
    n = Add(n, Mul(c.face_normals[en.face], w));
  }
  n = Unit(n);
  // The weighted normals cancel out, so there is no axis to decode around. Each corner takes its
  // own face normal and custom pairs are skipped for this fan.
  if (Is_zero(n)) {
    for (uint32_t i = 0; i < count; ++i) Put(c.out, e[order[i]].corner, c.face_normals[e[order[i]].face]);
    return;
  }
  // Written before any decoding, because corners with a zero pair are skipped later and rely on
  // this value.
  for (uint32_t i = 0; i < count; ++i) Put(c.out, e[order[i]].corner, n);
  if (!c.pairs) return;
  int32_t first_nonzero = -1;
  for (uint32_t i = 0; i < count && first_nonzero < 0; ++i) {
    const uint32_t k = e[order[i]].corner;
    if (c.pairs[2 * k] != 0 || c.pairs[2 * k + 1] != 0) first_nonzero = static_cast<int32_t>(i);
  }
  if (first_nonzero < 0) return;

  const V3 a = Pos(c, c.mesh->corner_verts.data[e[order[0]].corner]);
  Space sp{};
  sp.n = n;
  sp.closed = closed;
  if (closed) {
    // A ring has no natural end, so the corner with the smallest index supplies the reference
    // edge, which makes the choice independent of where the walk began.
    uint32_t smallest = 0;
    for (uint32_t i = 1; i < count; ++i)
      if (e[order[i]].corner < e[order[smallest]].corner) smallest = i;
    sp.ref = Sub(Pos(c, e[order[smallest]].next_vert), a);
    sp.other = {0, 0, 0};
  } else {
    // An open fan is bounded by two edges: the last entry's next edge is the reference and the
    // first entry's previous edge closes the range.
    sp.ref = Sub(Pos(c, e[order[count - 1]].next_vert), a);
    sp.other = Sub(Pos(c, e[order[0]].prev_vert), a);
  }
  const uint32_t fk = e[order[first_nonzero]].corner;
  sp.first_p = c.pairs[2 * fk];
  sp.first_q = c.pairs[2 * fk + 1];

  // 2048 entries can yield 4096 directions and just fill an empty batch; 2049 could need 4098, so
  // larger fans are decoded at once. The same path serves calls without a batch.
  if (count > 2048 || !batch) {
    float sum = 0.0f;
    uint32_t distinct = 0;
    Fan_directions(c, e, order, count, fs.seen, [&](V3 dir) {
      sum += Fast_acos(Dot(n, dir));
      ++distinct;
    });
    sp.ref_angle = sum / (distinct >= 2 ? static_cast<float>(distinct) : 1.0f);
    Space_frame(sp);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t k = e[order[i]].corner;
      const int16_t p = c.pairs[2 * k], q = c.pairs[2 * k + 1];
      if (p == 0 && q == 0) continue;
      Put(c.out, k, Decode(sp.n, sp.frame_ref, sp.orth, sp.ref_angle, sp.beta_ref, p, q));
    }
    return;
  }
  BlendNormalSpaceBatch& b = *batch;
  // Checked against the upper bound of two directions per entry before anything is added, so the
  // data of one space is never split by a flush.
  if (b.space_count == BlendNormalSpaceBatch::kSpaces || b.dir_count + 2 * count > BlendNormalSpaceBatch::kSlots ||
      b.corner_count + count > BlendNormalSpaceBatch::kSlots)
    BlendNormalSpaceBatch_flush(b, c);
  Fan_directions(c, e, order, count, fs.seen, [&](V3 dir) { b.dirs[b.dir_count++] = dir; });
  for (uint32_t i = 0; i < count; ++i) b.corners[b.corner_count++] = e[order[i]].corner;
  sp.dir_end = b.dir_count;
  sp.corner_end = b.corner_count;
  b.spaces[b.space_count++] = sp;
}

// Splits the corners around each point into fans, in two steps: link each corner to the one across
// its next edge unless something breaks shading there, then follow the links. Four quads around an
// inner point form one ring; a single sharp edge among them turns it into one open chain of four.
void BlendMeshNormals_fans(Ctx& c, uint64_t first, uint64_t end) {
  FanScratch& fs = *brim::OsThreadObject<FanScratch>::get();
  BlendNormalSpaceBatch* batch = nullptr;
  if (c.pairs && g_direct_fans.load(std::memory_order_relaxed) == 0) {
    BatchSlot& slot = *brim::OsThreadObject<BatchSlot>::get();
    if (!slot.batch) slot.batch = new BlendNormalSpaceBatch();
    batch = slot.batch;
    // Fan bodies never wait on other loops, so one thread runs one of them
    // at a time, and the batch is empty between chunks.
  }
  FanEntry stack_entries[32];
  uint32_t stack_order[32];
  for (uint64_t v = first; v < end; ++v) {
    const uint32_t lo = c.point_offsets[v], count = c.point_offsets[v + 1] - lo;
    if (count == 0) continue;
    FanEntry* e = stack_entries;
    uint32_t* order = stack_order;
    // Up to 32 corners fit on the stack. Larger points use the thread's vectors, which only grow.
    if (count > 32) {
      if (fs.entries.size() < count) fs.entries.resize(count);
      if (fs.order.size() < count) fs.order.resize(count);
      e = fs.entries.data();
      order = fs.order.data();
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t k = c.point_corners[lo + i];
      e[i] = {k, c.corner_face[k], c.next_vert[k], c.prev_vert[k], -1, -1, false};
    }
    const uint32_t a = static_cast<uint32_t>(v);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t o = e[i].next_vert;
      // An edge that leads back to the same point separates nothing, so it gives no link.
      if (o == a) continue;
      uint32_t matches = 0;
      int32_t t = -1;
      // Counts how often o is a neighbour among the point's corners. The entry's own next edge is
      // one match, so a total of 2 means exactly one other use; a border edge gives 1 and an edge
      // shared by three faces 3, and both end the fan. The other face may use o as previous
      // vertex, or as next vertex when it is wound the other way.
      for (uint32_t j = 0; j < count; ++j) {
        const bool prev_is_o = e[j].prev_vert == o, next_is_o = e[j].next_vert == o;
        matches += prev_is_o;
        matches += next_is_o;
        if (prev_is_o || (next_is_o && j != i)) t = static_cast<int32_t>(j);
      }
      if (matches != 2 || t < 0 || static_cast<uint32_t>(t) == i) continue;
      if (c.sharp_faces && (c.sharp_faces[e[i].face] || c.sharp_faces[e[t].face])) continue;
      if (c.sharp_edges) {
        const uint32_t edge = c.corner_edges[e[i].corner];
        // Corners whose edge index is out of range are treated as not sharp, which also keeps the
        // lookup inside the array.
        if (edge < c.E && c.sharp_edges[edge]) continue;
      }
      // With a 30 degree limit the threshold is about 0.866; faces 45 degrees apart have a dot
      // product of about 0.707, so the link is refused.
      if (c.threshold > -2.0f && Dot(c.face_normals[e[i].face], c.face_normals[e[t].face]) < c.threshold) continue;
      // An entry accepts one incoming link at most, so the links form separate chains and rings
      // and no corner lands in two fans.
      if (e[t].in >= 0) continue;
      e[i].out = t;
      e[t].in = static_cast<int32_t>(i);
    }
    // The first pass starts only at entries nothing leads into, which walks the open chains. What
    // is left unvisited lies on rings, so the second pass may start anywhere and reports its fans
    // as closed.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t s = 0; s < count; ++s) {
        if (e[s].visited || (pass == 0 && e[s].in >= 0)) continue;
        uint32_t n = 0;
        for (int32_t j = static_cast<int32_t>(s); j >= 0 && !e[j].visited; j = e[j].out) {
          e[j].visited = true;
          order[n++] = static_cast<uint32_t>(j);
        }
        BlendMeshNormals_fan(c, e, order, n, pass == 1, fs, batch);
      }
    }
  }
  // Queued corners still hold the plain fan normal until the flush, and the batch must be empty
  // before this thread handles another chunk or mesh.
  if (batch) BlendNormalSpaceBatch_flush(*batch, c);
}

// Runs body over [0, n): in chunks of `grain` on the pool when parallel and
// n exceeds `from`, else as one call.
template <class Body>
void Stage(bool parallel, uint64_t n, uint64_t from, uint64_t grain, Body&& body) {
  if (n == 0) return;
  if (parallel && n > from)
    brim::Parallel_for(0, n, grain, [&](uint32_t, uint64_t lo, uint64_t hi) { body(lo, hi); });
  else
    body(0, n);
}

// Lends the thread's scratch arrays for one computation. If an outer call on the same thread
// already holds them, a private set is allocated and deleted again at the end.
struct ScratchGuard {
  BlendMeshNormals_scratch* s;
  BlendMeshNormals_scratch* own = nullptr;
  ScratchGuard() {
    BlendMeshNormals_scratch* t = brim::OsThreadObject<BlendMeshNormals_scratch>::get();
    if (t->in_use) {
      own = new BlendMeshNormals_scratch();
      s = own;
    } else {
      s = t;
    }
    s->in_use = true;
  }
  ~ScratchGuard() {
    s->in_use = false;
    delete own;
  }
};

}  // namespace

uint64_t BlendMeshNormals_now_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void BlendMeshNormals_read_counters(uint64_t out[kBlendNormalsCounters]) {
  for (int i = 0; i < kBlendNormalsCounters; ++i) out[i] = g_counters[i].load(std::memory_order_relaxed);
}

void BlendMeshNormals_take_counters(uint64_t out[kBlendNormalsCounters]) {
  // One exchange reads and clears, so time added by another thread is counted either in this
  // result or in the next, and never lost between a load and a store.
  for (int i = 0; i < kBlendNormalsCounters; ++i) out[i] = g_counters[i].exchange(0);
}

void BlendMeshNormals_reset_counters() {
  for (auto& c : g_counters) c.store(0, std::memory_order_relaxed);
}

int32_t BlendMeshNormals_set_direct_fans(int32_t flag) { return g_direct_fans.exchange(flag ? 1 : 0); }

// Face normals come first for every mesh, then one of four paths: stored vectors, flat shading,
// fans per corner, or one normal per point. Free custom vectors take precedence over legacy pairs.
void BlendMeshNormals_compute(const BlendMesh& mesh, std::vector<float>* normals, int32_t* domain,
                              bool use_custom_normals) {
  if (!normals) return;
  if (domain) *domain = kBlendNormalsCorner;
  const uint32_t V = mesh.vertex_count, E = mesh.edge_count, F = mesh.face_count, K = mesh.corner_count;
  // The zeros and the corner domain are set before the checks, so each early return below leaves a
  // result of defined size.
  normals->assign(uint64_t{K} * 3, 0.0f);
  if (!mesh.ok || F == 0 || K == 0) return;
  if (mesh.positions.count < uint64_t{V} * 3 || mesh.face_offsets.count < uint64_t{F} + 1 ||
      mesh.corner_verts.count < K)
    return;
  // Below 65536 corners the loops run serially. A caller whose worker index is 0 or more goes
  // parallel only from 262144 corners.
  const bool parallel = K >= 65536 && (brim::Parallel_worker_index() < 0 || K >= 262144);
  const int32_t version = mesh.file ? mesh.file->version : 0;
  // For version 400 and below with auto smooth off, sharp edges and legacy pairs are ignored. A
  // mesh without a file counts as version 0 and follows the same rule.
  const bool legacy_plain = version <= 400 && !mesh.auto_smooth;

  Ctx c{};
  c.mesh = &mesh;
  c.V = V;
  c.E = E;
  c.F = F;
  c.K = K;
  c.pos = reinterpret_cast<const float*>(mesh.positions.data);
  c.offsets = mesh.face_offsets.data;
  c.corner_verts = mesh.corner_verts.data;
  const bool custom = use_custom_normals && mesh.custom_normals.count >= 3 && mesh.custom_normals_domain >= 0;
  const bool pairs = !custom && use_custom_normals && mesh.legacy_normals.count >= uint64_t{K} * 2 && !legacy_plain;
  bool any_sharp_face = false, all_sharp_faces = false;
  if (mesh.sharp_faces.count >= F) {
    uint32_t set = 0;
    for (uint32_t f = 0; f < F; ++f) set += mesh.sharp_faces.data[f] != 0;
    any_sharp_face = set > 0;
    all_sharp_faces = set == F;
  }
  bool sharp_edges = false;
  if (!legacy_plain) {
    for (uint64_t i = 0; i < mesh.sharp_edges.count && !sharp_edges; ++i) sharp_edges = mesh.sharp_edges.data[i] != 0;
  }
  c.sharp_faces = any_sharp_face ? mesh.sharp_faces.data : nullptr;
  // Sharp edges are reached through the corner-to-edge list, so they count only when both lists
  // are long enough.
  if (sharp_edges && mesh.corner_edges.count >= K && mesh.sharp_edges.count >= E) {
    c.corner_edges = mesh.corner_edges.data;
    c.sharp_edges = mesh.sharp_edges.data;
  }
  c.custom = reinterpret_cast<const float*>(mesh.custom_normals.data);
  c.custom_count = mesh.custom_normals.count / 3;
  c.custom_domain = mesh.custom_normals_domain;
  c.pairs = pairs ? reinterpret_cast<const int16_t*>(mesh.legacy_normals.data) : nullptr;

  ScratchGuard guard;
  BlendMeshNormals_scratch& s = *guard.s;
  // The stored-vector and flat paths read nothing but face normals, so neighbour data, angles and
  // grouping are skipped for them.
  c.full = !(custom || (all_sharp_faces && !pairs));
  c.corner_face = s.corner_face.take(K);
  c.face_normals = s.face_normals.take(F);
  if (c.full) {
    c.point_offsets = s.point_offsets.take(uint64_t{V} + 1);
    c.point_corners = s.point_corners.take(K);
    c.prev_corner = s.prev_corner.take(K);
    c.point_cursor = s.point_cursor.take(V);
    c.next_vert = s.next_vert.take(K);
    c.prev_vert = s.prev_vert.take(K);
    c.edge_dirs = s.edge_dirs.take(K);
    c.corner_angles = s.corner_angles.take(K);
  }
  c.out = normals->data();

  const uint64_t t0 = BlendMeshNormals_now_us();
  Stage(parallel, F, 4096, 4096, [&](uint64_t lo, uint64_t hi) { BlendMeshNormals_faces(c, lo, hi); });
  const uint64_t t1 = BlendMeshNormals_now_us();

  if (custom) {
    Stage(parallel, K, 16384, 16384, [&](uint64_t lo, uint64_t hi) { BlendMeshNormals_custom(c, lo, hi); });
    g_counters[0].fetch_add(t1 - t0, std::memory_order_relaxed);
    g_counters[4].fetch_add(BlendMeshNormals_now_us() - t1, std::memory_order_relaxed);
    return;
  }
  if (all_sharp_faces && !pairs) {
    Stage(parallel, K, 16384, 16384, [&](uint64_t lo, uint64_t hi) { BlendMeshNormals_flat(c, lo, hi); });
    g_counters[0].fetch_add(t1 - t0, std::memory_order_relaxed);
    g_counters[4].fetch_add(BlendMeshNormals_now_us() - t1, std::memory_order_relaxed);
    return;
  }

  // Corners grouped by point.
  g_counters[0].fetch_add(t1 - t0, std::memory_order_relaxed);
  uint32_t* off = c.point_offsets;
  if (!parallel) {
    std::memset(off, 0, (uint64_t{V} + 1) * sizeof(uint32_t));
    // Counting sort that uses the offsets as write positions. For corners at points 1, 0, 1 the
    // counts become offsets 0, 1, 3; placing the corners moves them to 1, 3, 3, and the shift
    // below restores 0, 1, 3.
    for (uint32_t k = 0; k < K; ++k) ++off[c.corner_verts[k] + 1];
    for (uint32_t v = 0; v < V; ++v) off[v + 1] += off[v];
    for (uint32_t k = 0; k < K; ++k) c.point_corners[off[c.corner_verts[k]]++] = k;
    for (uint32_t v = V; v > 0; --v) off[v] = off[v - 1];
    off[0] = 0;
  } else {
    // Threads claim slots through separate atomic cursors, so the offsets stay intact and need no
    // shifting back.
    auto* cursor = reinterpret_cast<std::atomic<uint32_t>*>(c.point_cursor);
    Stage(true, V, 32768, 32768, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) cursor[v].store(0, std::memory_order_relaxed);
    });
    Stage(true, K, 32768, 32768, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) cursor[c.corner_verts[k]].fetch_add(1, std::memory_order_relaxed);
    });
    off[0] = 0;
    for (uint32_t v = 0; v < V; ++v) off[v + 1] = off[v] + cursor[v].load(std::memory_order_relaxed);
    Stage(true, V, 32768, 32768, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) cursor[v].store(off[v], std::memory_order_relaxed);
    });
    Stage(true, K, 32768, 32768, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k)
        c.point_corners[cursor[c.corner_verts[k]].fetch_add(1, std::memory_order_relaxed)] = static_cast<uint32_t>(k);
    });
    // The order in which threads claim slots varies from run to run. Sorting restores the
    // ascending order of the serial branch, on which the float sums and the fan walks depend.
    Stage(true, V, 16384, 16384, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) std::sort(c.point_corners + off[v], c.point_corners + off[v + 1]);
    });
  }
  const uint64_t t2 = BlendMeshNormals_now_us();
  g_counters[1].fetch_add(t2 - t1, std::memory_order_relaxed);

  const bool auto_smooth = mesh.auto_smooth != 0 && version <= 400;
  // Fans are needed only when something can break shading or pairs must be decoded; otherwise each
  // point has a single normal.
  if (any_sharp_face || c.sharp_edges || auto_smooth || pairs) {
    // Pairs are decoded in fans split by sharp marks alone, so the angle limit is switched off for
    // them.
    c.threshold = (auto_smooth && !pairs) ? std::cos(mesh.auto_smooth_angle) : -2.0f;
    Stage(parallel, V, 2048, 2048, [&](uint64_t lo, uint64_t hi) { BlendMeshNormals_fans(c, lo, hi); });
    const uint64_t t3 = BlendMeshNormals_now_us();
    g_counters[2].fetch_add(t3 - t2, std::memory_order_relaxed);
    g_counters[3].fetch_add(BlendMeshNormals_now_us() - t3, std::memory_order_relaxed);
    return;
  }
  // The result has a different length from the per-corner list, so it is built apart and swapped
  // in, and only then is the domain changed to points.
  std::vector<float> points(uint64_t{V} * 3);
  c.out = points.data();
  Stage(parallel, V, 4096, 4096, [&](uint64_t lo, uint64_t hi) { BlendMeshNormals_points(c, lo, hi); });
  normals->swap(points);
  if (domain) *domain = kBlendNormalsPoint;
  g_counters[4].fetch_add(BlendMeshNormals_now_us() - t2, std::memory_order_relaxed);
}

}  // namespace brim_blend
