// Six content hashes of separate aspects of a Geometry: all at once, or
// only the aspects asked for.
#include "geometry/hash/geometry_hash_internal.h"

namespace brim {

namespace {

// Normals of the selective and one-pass routines: per-corner and derived
// inputs are told apart by these markers.
constexpr uint64_t kCornerNormalsMark = 0xc2b2ae3d27d4e845ull;
// Differs from the corner mark so that derived normals and stored corner normals start from
// different folds.
constexpr uint64_t kDerivedNormalsMark = 0xc2b2ae3d27d4e846ull;

// Fixed results for a null mesh, one per aspect, shared by both routines below.
constexpr GeometryContentHashes kNullHashes{0x8c5a580da49300acull, 0xca626d5fa1bc8dd9ull, 0x6a7ea1aa46191eull,
                                            0x5e7283f3b76f6257ull, 0x947a94c5b078ef89ull, 0xd382b817bd0278c2ull};

// Where an aspect's normals come from, which decides the arrays that Normals_value folds in.
enum class NormalForm { kPerPoint, kPerCorner, kDerived, kNoPoint };

// Only the x count is compared, and points are tried before corners. A single quad with 4 points,
// 4 corners and 4 normals is therefore per point. With 3 normals on that quad neither count
// matches, so the form is derived even though has_normals is set.
NormalForm Normal_form(const Geometry* g) {
  const uint64_t a = Geometry_point_count(g);
  const uint64_t c = Geometry_corner_count(g);
  const uint64_t n = g->normals.x.count;
  if (g->has_normals && a > 0 && n == a) return NormalForm::kPerPoint;
  if (g->has_normals && c > 0 && n == c) return NormalForm::kPerCorner;
  return a > 0 ? NormalForm::kDerived : NormalForm::kNoPoint;
}

// Any non-zero flag folds as 1, so the hash follows whether a channel is enabled and not the
// number stored in the flag.
inline uint64_t Flag_value(uint32_t flag) { return Hash_fold((flag ? 1 : 0) ^ kHashK1, kGeometryK3); }

// The values an aspect is folded from; positions, normals, uvs and colours
// are hashes of whole vector arrays.
struct AspectInputs {
  // Point count and corner count. Fields that a caller does not need stay 0 from the {}
  // initialiser, so each value function may only be used once its own inputs are filled.
  uint64_t a, c;
  uint64_t offsets, corners, flags;
  uint64_t positions, normals, uvs, colors;
};

// Each fold seeds the next, so offsets, corners and flags are told apart by their position in the
// chain. Reordering the steps changes every topology value, and the derived normals and whole
// values have chains of their own to consider.
uint64_t Topology_value(const AspectInputs& in) {
  const uint64_t t0 = Hash_fold(in.offsets ^ kHashK1, kGeometryK3) ^ kHashK2;
  const uint64_t t1 = Hash_fold(in.corners ^ kHashK1, t0) ^ kHashK2;
  const uint64_t t2 = Hash_fold(in.flags ^ kHashK1, t1) ^ (in.a + in.c);
  return Hash_fold(t2, kHashK1);
}

// Kept apart from Points_value because derived normals start from this same term.
uint64_t Points_fold(const AspectInputs& in) { return in.positions ^ kHashK1; }

uint64_t Points_value(const AspectInputs& in) {
  return Hash_fold(Hash_fold(Points_fold(in), kGeometryK3) ^ in.a, kHashK1);
}

// The has_normals flag is folded before the form is chosen. A mesh whose flag is set but whose
// count fits nothing thus takes a different path from one with the flag off, though both are
// derived.
uint64_t Normals_value(const Geometry* g, const AspectInputs& in) {
  const uint64_t n0 = Flag_value(g->has_normals) ^ kHashK2;
  uint64_t n1;
  switch (Normal_form(g)) {
    case NormalForm::kPerPoint:
      n1 = Hash_fold(in.normals ^ kHashK1, n0);
      break;
    case NormalForm::kPerCorner:
      n1 = Hash_fold(in.normals ^ kHashK1, Hash_fold(kCornerNormalsMark, n0) ^ kHashK2);
      break;
    case NormalForm::kDerived: {
      // Derived normals follow the points and faces they come from.
      uint64_t x = Hash_fold(Points_fold(in), Hash_fold(kDerivedNormalsMark, n0) ^ kHashK2) ^ kHashK2;
      x = Hash_fold(in.corners ^ kHashK1, x) ^ kHashK2;
      x = Hash_fold(in.offsets ^ kHashK1, x) ^ kHashK2;
      n1 = Hash_fold(in.flags ^ kHashK1, x);
      break;
    }
    // Reached only without points, where the point count folded here is 0.
    default:
      n1 = Hash_fold(in.a ^ kHashK1, n0);
      break;
  }
  return Hash_fold(n1 ^ in.a, kHashK1);
}

// A disabled channel ignores both its array and vec, so leftover data behind a cleared flag does
// not alter the result. The element count mixed in last is the corner count when there are
// corners, else the point count: 4 points with 6 corners mix in 6.
uint64_t Channel_value(uint32_t flag, const VectorArray& channel, uint64_t vec, const AspectInputs& in) {
  uint64_t u0 = Flag_value(flag);
  if (flag) {
    const uint64_t n = channel.x.count;
    u0 = Hash_fold(vec ^ kHashK1, Hash_fold(n ^ kHashK1, u0 ^ kHashK2) ^ kHashK2);
  }
  return Hash_fold(u0 ^ (in.c > 0 ? in.c : in.a), kHashK1);
}

// H of a 4-byte array from its byte hash: Hash_fold(n ^ bytes, kHashK1).
inline uint64_t Array_value(uint64_t n, uint64_t bytes_hash) { return Hash_fold(n ^ bytes_hash, kHashK1); }

// The one-pass routine's vector value: the three component values and the
// count folded in order.
uint64_t Vector_value(uint64_t x, uint64_t y, uint64_t z, uint64_t n) {
  // The count goes into the seed first, then x, y and z in turn, so swapping two components
  // changes the value.
  uint64_t h = Geometry_hash_combine(kGeometryHashSeed ^ n, x);
  h = Geometry_hash_combine(h, y);
  h = Geometry_hash_combine(h, z);
  return Hash_fold(h, kHashK1);
}

}  // namespace

// Works in two stages: it hashes only the arrays that the requested aspects read, then folds them.
// A new aspect, or a new input to an old one, must also be added to the need tests, or it would be
// folded from 0.
void Geometry_content_hashes_select(const Geometry* g, GeometryContentHashes* out, uint32_t flags) {
  if (!out) return;
  if (!g) {
    if (flags & kGeometryHashTopology) out->topology = kNullHashes.topology;
    if (flags & kGeometryHashPoints) out->points = kNullHashes.points;
    if (flags & kGeometryHashNormals) out->normals = kNullHashes.normals;
    if (flags & kGeometryHashUvs) out->uvs = kNullHashes.uvs;
    if (flags & kGeometryHashColors) out->colors = kNullHashes.colors;
    if (flags & kGeometryHashWhole) out->whole = kNullHashes.whole;
    return;
  }
  AspectInputs in{};
  in.a = Geometry_point_count(g);
  in.c = Geometry_corner_count(g);
  // Normals ask for both faces and points because the derived form reads them. This is decided
  // from the flags alone, so the arrays are hashed for stored normals too.
  const bool need_faces = flags & (kGeometryHashTopology | kGeometryHashWhole | kGeometryHashNormals);
  const bool need_points = flags & (kGeometryHashPoints | kGeometryHashNormals);
  if (need_faces) {
    in.offsets = PodArray_hash(AsPod(&g->face_offsets));
    in.corners = PodArray_hash(AsPod(&g->corner_points));
    // When the flags do not match the corners, their count stands in for their content: 3 flags on
    // 6 corners contribute the number 3.
    in.flags = Geometry_flags_take_part(g) ? PodArray_hash(AsPod(&g->corner_flags)) : g->corner_flags.count;
  }
  if (need_points) in.positions = VectorArray_hash(&g->positions);
  if ((flags & kGeometryHashNormals) && (Normal_form(g) == NormalForm::kPerPoint ||
                                         Normal_form(g) == NormalForm::kPerCorner)) {
    in.normals = VectorArray_hash(&g->normals);
  }
  if ((flags & kGeometryHashUvs) && g->has_uvs) in.uvs = VectorArray_hash(&g->uvs);
  if ((flags & kGeometryHashColors) && g->has_colors) in.colors = VectorArray_hash(&g->colors);

  if (flags & kGeometryHashTopology) out->topology = Topology_value(in);
  if (flags & kGeometryHashPoints) out->points = Points_value(in);
  if (flags & kGeometryHashNormals) out->normals = Normals_value(g, in);
  if (flags & kGeometryHashUvs) out->uvs = Channel_value(g->has_uvs, g->uvs, in.uvs, in);
  if (flags & kGeometryHashColors) out->colors = Channel_value(g->has_colors, g->colors, in.colors, in);
  if (flags & kGeometryHashWhole) out->whole = Topology_value(in);
}

// Runs in three steps: queue the arrays, hash them together, then read the results back by the
// queue positions noted on the way. The value functions are shared with the selective form.
void Geometry_content_hashes(const Geometry* g, GeometryContentHashes* out) {
  if (!out) return;
  if (!g) {
    *out = kNullHashes;
    return;
  }
  // At most fifteen arrays, all hashed in one Hash_bytes_many call: offsets,
  // corner points and flags, then each channel's x, y, z.
  const void* ptrs[15];
  uint64_t counts[15];
  uint64_t lens[15];
  uint64_t seeds[15];
  uint64_t hashes[15];
  int n = 0;
  // Queues one array of 4-byte elements. A null pointer is queued with length 0 and still takes a
  // place, so the positions of later arrays do not shift.
  auto add = [&](const void* data, uint64_t count) {
    ptrs[n] = data;
    counts[n] = data ? count : 0;
    lens[n] = counts[n] * 4;
    seeds[n] = kGeometryHashSeed;
    ++n;
  };
  auto add_vector = [&](const VectorArray& v) {
    add(v.x.data, v.x.count);
    add(v.y.data, v.y.count);
    add(v.z.data, v.z.count);
  };
  const bool with_flags = Geometry_flags_take_part(g);
  const NormalForm normal_form = Normal_form(g);
  const bool with_normals = normal_form == NormalForm::kPerPoint || normal_form == NormalForm::kPerCorner;
  add(g->face_offsets.data, g->face_offsets.count);
  add(g->corner_points.data, g->corner_points.count);
  // Positions depend on what was queued before. Offsets are at 0 and corners at 1; with flags at
  // 2, the point positions start at 3 and normals at 6, without them at 2 and 5.
  const int flags_at = with_flags ? n : -1;
  if (with_flags) add(g->corner_flags.data, g->corner_flags.count);
  const int positions_at = n;
  add_vector(g->positions);
  const int normals_at = n;
  if (with_normals) add_vector(g->normals);
  const int uvs_at = n;
  if (g->has_uvs) add_vector(g->uvs);
  const int colors_at = n;
  if (g->has_colors) add_vector(g->colors);
  Hash_bytes_many(ptrs, lens, seeds, static_cast<uint64_t>(n), hashes);

  // Reads counts and hashes by reference, so it is valid only after Hash_bytes_many has filled
  // them.
  auto array_value = [&](int i) { return Array_value(counts[i], hashes[i]); };
  auto vector_value = [&](int i) {
    // The x count stands for the whole vector; y and z enter through their own array values.
    return Vector_value(array_value(i), array_value(i + 1), array_value(i + 2), counts[i]);
  };
  AspectInputs in{};
  in.a = Geometry_point_count(g);
  in.c = Geometry_corner_count(g);
  in.offsets = array_value(0);
  in.corners = array_value(1);
  in.flags = flags_at >= 0 ? array_value(flags_at) : g->corner_flags.count;
  in.positions = vector_value(positions_at);
  if (with_normals) in.normals = vector_value(normals_at);
  if (g->has_uvs) in.uvs = vector_value(uvs_at);
  if (g->has_colors) in.colors = vector_value(colors_at);

  out->topology = Topology_value(in);
  out->points = Points_value(in);
  out->normals = Normals_value(g, in);
  out->uvs = Channel_value(g->has_uvs, g->uvs, in.uvs, in);
  out->colors = Channel_value(g->has_colors, g->colors, in.colors, in);
  // Folded in even when has_colors is off, so a change of material slots shows in the colours
  // value of an uncoloured mesh.
  if (const AttributeEntry* slot = Geometry_find_attribute(g, "material_slot", kGeometryDomainFace)) {
    out->colors = Geometry_hash_combine(out->colors, Attribute_hash(slot));
  }
  out->whole = out->topology;
}

}  // namespace brim
