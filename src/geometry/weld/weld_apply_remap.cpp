// Renumbering a mesh after clustering: repeated corners drop out, points
// are compacted, and channels, flags and attributes are rebuilt to match.
// The new mesh is made in a rebuild record whose commit swaps it in, so
// running out of memory part-way changes nothing.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/rebuild/rebuild.h"
#include "geometry/weld/weld.h"
#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

using weld::Block_count;
using weld::For_blocks;

constexpr uint32_t kNoPoint = 0xFFFFFFFFu;

enum class Layout { kAbsent, kPoint, kCorner, kMismatched };

Layout Layout_of(const VectorArray* channel, uint32_t flag, uint64_t n, uint64_t k) {
  if (!flag) return Layout::kAbsent;
  const uint64_t len = VectorArray_length(channel);
  if (k > 0 && len == k) return Layout::kCorner;
  if (len == n) return Layout::kPoint;
  return Layout::kMismatched;
}

bool Uv_disagrees(const VectorArray* v, uint64_t a, uint64_t b) {
  const Vec3 p = VectorArray_get(v, a);
  const Vec3 q = VectorArray_get(v, b);
  return std::fabs(p.x - q.x) > 1e-6f || std::fabs(p.y - q.y) > 1e-6f || std::fabs(p.z - q.z) > 1e-6f;
}

// Only direction matters: parallel normals of different length agree. A
// NaN comparison counts as agreement.
bool Normal_disagrees(const VectorArray* v, uint64_t a, uint64_t b) {
  const Vec3 p = VectorArray_get(v, a);
  const Vec3 q = VectorArray_get(v, b);
  const float dot = p.x * q.x + p.y * q.y + p.z * q.z;
  const float lp = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  const float lq = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  return dot < lp * lq * (1.0f - 1e-6f);
}

// One channel's layout, and whether its merged points disagree.
struct ChannelPlan {
  const VectorArray* channel;
  Layout layout;
  uint32_t disagrees;
};

// The new faces, when some face lost corners.
struct FacePlan {
  bool changed;
  IntArray offsets;
  IntArray corners;       // representatives, then new point indices
  uint32_t* corner_from;  // new corner -> old corner (weld scratch)
  uint32_t* face_from;    // new face -> old face (weld scratch)
  uint64_t face_count;
  uint64_t corner_count;
};

struct FaceWalk {
  const uint32_t* off;
  const uint32_t* cp;
  const uint32_t* remap;
  uint64_t n;
  uint64_t k;
};

// The corners face f keeps: points out of range drop, a corner repeating
// the previous kept one drops, and so does a last one repeating the first.
// With `out`, writes the kept representatives and their old corners (exactly
// the returned count). *changed tells whether the count differs from before.
uint64_t Walk_face(const FaceWalk& w, uint64_t f, int32_t* out, uint32_t* from, bool* changed) {
  const uint64_t s = w.off[f];
  const uint64_t t = w.off[f + 1];
  // A face whose corner range is not inside the corner list keeps nothing.
  const bool sane = s <= t && t <= w.k;
  uint64_t kept = 0;
  uint32_t first = kNoPoint;
  uint32_t prev = kNoPoint;
  for (uint64_t c = s; sane && c < t; ++c) {
    if (w.cp[c] >= w.n) continue;
    const uint32_t r = w.remap[w.cp[c]];
    if (kept > 0 && r == prev) continue;
    if (kept == 0) first = r;
    prev = r;
    ++kept;
  }
  if (kept > 1 && prev == first) --kept;
  *changed = kept != (sane ? t - s : UINT64_MAX);
  if (out && kept >= 3) {
    uint64_t written = 0;
    prev = kNoPoint;
    for (uint64_t c = s; written < kept; ++c) {
      if (w.cp[c] >= w.n) continue;
      const uint32_t r = w.remap[w.cp[c]];
      if (written > 0 && r == prev) continue;
      prev = r;
      out[written] = static_cast<int32_t>(r);
      from[written] = static_cast<uint32_t>(c);
      ++written;
    }
  }
  return kept;
}

// Per block: kept faces, kept corners, whether any face changed. Then, when
// something changed, the new faces. False on allocation failure.
bool Plan_faces(const Geometry* g, const uint32_t* remap, uint64_t n, FacePlan* f) {
  using namespace weld;
  const uint64_t faces = Geometry_face_count(g);
  const FaceWalk w{reinterpret_cast<const uint32_t*>(g->face_offsets.data),
                   reinterpret_cast<const uint32_t*>(g->corner_points.data), remap, n, Geometry_corner_count(g)};
  const uint64_t blocks = Block_count(faces);
  uint64_t* counts = Scratch_array<uint64_t>(kSlotBlockCounts, 2 * blocks);
  if (!counts) return false;
  const uint64_t serial_below = w.k < kSerialBelow ? UINT64_MAX : 0;
  uint32_t changed = 0;
  For_blocks(
      faces,
      [&](uint64_t b, uint64_t lo, uint64_t hi) {
        uint64_t kf = 0, kc = 0;
        bool any = false;
        for (uint64_t face = lo; face < hi; ++face) {
          bool ch = false;
          const uint64_t kept = Walk_face(w, face, nullptr, nullptr, &ch);
          any |= ch;
          if (kept < 3) continue;
          ++kf;
          kc += kept;
        }
        counts[2 * b] = kf;
        counts[2 * b + 1] = kc;
        if (any) __atomic_store_n(&changed, 1u, __ATOMIC_RELAXED);
      },
      serial_below);
  if (!changed) return true;
  f->changed = true;
  uint64_t kept_faces = 0, kept_corners = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t kf = counts[2 * b], kc = counts[2 * b + 1];
    counts[2 * b] = kept_faces;
    counts[2 * b + 1] = kept_corners;
    kept_faces += kf;
    kept_corners += kc;
  }
  if (!PodArray_resize(AsPod(&f->offsets), kept_faces + 1) || !PodArray_resize(AsPod(&f->corners), kept_corners)) {
    return false;
  }
  f->corner_from = Scratch_array<uint32_t>(kSlotCornerFrom, kept_corners);
  f->face_from = Scratch_array<uint32_t>(kSlotFaceFrom, kept_faces);
  if (!f->corner_from || !f->face_from) return false;
  f->offsets.data[0] = 0;
  For_blocks(
      faces,
      [&](uint64_t b, uint64_t lo, uint64_t hi) {
        uint64_t at_face = counts[2 * b];
        uint64_t at_corner = counts[2 * b + 1];
        for (uint64_t face = lo; face < hi; ++face) {
          bool ch = false;
          const uint64_t kept = Walk_face(w, face, f->corners.data + at_corner, f->corner_from + at_corner, &ch);
          if (kept < 3) continue;
          at_corner += kept;
          f->face_from[at_face] = static_cast<uint32_t>(face);
          f->offsets.data[++at_face] = static_cast<int32_t>(static_cast<uint32_t>(at_corner));
        }
      },
      serial_below);
  f->face_count = kept_faces;
  f->corner_count = kept_corners;
  return true;
}

}  // namespace

int Weld_apply_remap(Geometry* g, const uint32_t* remap, uint64_t n, const WeldMeans* means, WeldProfile* profile) {
  using namespace weld;
  if (!g || !remap || n != Geometry_point_count(g)) return 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t k = Geometry_corner_count(g);
  const bool has_faces = faces > 0 && k > 0 && g->face_offsets.data && g->corner_points.data;

  ChannelPlan ch[3] = {
      {&g->normals, Layout_of(&g->normals, g->has_normals, n, k), 0},
      {&g->uvs, Layout_of(&g->uvs, g->has_uvs, n, k), 0},
      {&g->colors, Layout_of(&g->colors, g->has_colors, n, k), 0},
  };
  const bool flags_per_corner = k > 0 && g->corner_flags.count == k;

  // Agree: a per-point channel whose merged points differ must go per corner.
  bool per_point = false;
  for (const auto& c : ch) per_point |= c.layout == Layout::kPoint;
  if (has_faces && per_point) {
    For_blocks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (int c = 0; c < 3; ++c) {
        if (ch[c].layout != Layout::kPoint) continue;
        for (uint64_t i = lo; i < hi; ++i) {
          if (remap[i] == i) continue;
          if (__atomic_load_n(&ch[c].disagrees, __ATOMIC_RELAXED)) break;
          const bool d =
              c == 0 ? Normal_disagrees(ch[c].channel, i, remap[i]) : Uv_disagrees(ch[c].channel, i, remap[i]);
          if (d) __atomic_store_n(&ch[c].disagrees, 1u, __ATOMIC_RELAXED);
        }
      }
    });
    Weld_profile_stage(profile, "agree");
  }

  FacePlan fp = {};
  auto release = [&] {
    PodArray_free(AsPod(&fp.offsets));
    PodArray_free(AsPod(&fp.corners));
  };
  if (has_faces) {
    if (!Plan_faces(g, remap, n, &fp)) {
      release();
      return 0;
    }
    Weld_profile_stage(profile, "faces");
  }
  const uint64_t new_k = fp.changed ? fp.corner_count : k;
  const uint64_t new_faces = fp.changed ? fp.face_count : faces;

  // Old-to-new point numbers (in ascending order of the representatives)
  // and the representative of every new point.
  const uint64_t blocks = Block_count(n);
  uint32_t* old_to_new = Scratch_array<uint32_t>(kSlotOldToNew, n);
  uint32_t* reps = Scratch_array<uint32_t>(kSlotReps, n);
  uint64_t* counts = Scratch_array<uint64_t>(kSlotBlockCounts, blocks);
  if (!old_to_new || !reps || !counts) {
    release();
    return 0;
  }
  For_blocks(n, [&](uint64_t b, uint64_t lo, uint64_t hi) {
    uint64_t c = 0;
    for (uint64_t i = lo; i < hi; ++i) c += remap[i] == i;
    counts[b] = c;
  });
  uint64_t kept_points = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t c = counts[b];
    counts[b] = kept_points;
    kept_points += c;
  }
  For_blocks(n, [&](uint64_t b, uint64_t lo, uint64_t hi) {
    uint64_t at = counts[b];
    for (uint64_t i = lo; i < hi; ++i) {
      if (remap[i] == i) {
        old_to_new[i] = static_cast<uint32_t>(at);
        reps[at++] = static_cast<uint32_t>(i);
      } else {
        old_to_new[i] = kNoPoint;
      }
    }
  });

  // The new mesh in a rebuild record: points come from their
  // representatives, kept faces and corners from their old ones. What the
  // weld leaves alone (a domain that did not change, entries that do not
  // fit their domain or borrow their data, edges) keeps its values.
  Rebuild b;
  b.point.rule = kept_points != n ? RebuildRule::kGather : RebuildRule::kKeep;
  b.face.rule = b.corner.rule = fp.changed ? RebuildRule::kGather : RebuildRule::kKeep;
  b.edge_rule = RebuildRule::kKeep;
  b.other_rule = RebuildRule::kKeep;
  b.keep_unfit = 1;
  b.flags_rule = flags_per_corner && fp.changed ? RebuildChannelRule::kCarry : RebuildChannelRule::kKeep;
  // The face plan's arrays are the new ones; the begin finds them sized.
  if (fp.changed) {
    std::swap(b.face_offsets, fp.offsets);
    std::swap(b.corner_points, fp.corners);
  } else if (!PodArray_copy(AsPod(&g->face_offsets), AsPod(&b.face_offsets)) ||
             !PodArray_copy(AsPod(&g->corner_points), AsPod(&b.corner_points))) {
    release();
    return 0;
  }
  release();
  if (!Rebuild_begin(&b, g, kept_points, new_faces, new_k)) return 0;
  if (b.point.rule == RebuildRule::kGather) Rebuild_lend_source(&b.point, reinterpret_cast<const int32_t*>(reps), kept_points);
  if (fp.changed) {
    Rebuild_lend_source(&b.face, reinterpret_cast<const int32_t*>(fp.face_from), new_faces);
    Rebuild_lend_source(&b.corner, reinterpret_cast<const int32_t*>(fp.corner_from), new_k);
  }

  // Channels: per-corner ones follow the kept corners; per-point ones that
  // disagreed go per corner, each corner keeping the value of the point it
  // named before the merge; the others follow the representatives.
  const auto* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  RebuildChannel* out[3] = {&b.normals, &b.uvs, &b.colors};
  HeapScope scope;
  int32_t* corner_point = nullptr;
  for (int c = 0; c < 3; ++c) {
    const ChannelPlan& p = ch[c];
    RebuildChannel* o = out[c];
    o->rule = RebuildChannelRule::kKeep;
    if (p.layout == Layout::kMismatched) {
      o->rule = RebuildChannelRule::kDrop;
    } else if (p.layout == Layout::kCorner && fp.changed) {
      o->rule = RebuildChannelRule::kSupplied, o->layout = RebuildLayout::kPerCorner;
      if (!Rebuild_carry_vectors(&b.corner, p.channel, new_k, &o->values)) return 0;
    } else if (p.layout == Layout::kPoint && p.disagrees) {
      if (!corner_point) {
        corner_point = scope.alloc_array<int32_t>(new_k ? new_k : 1);
        if (!corner_point) return 0;
        For_blocks(new_k, [&](uint64_t, uint64_t lo, uint64_t hi) {
          for (uint64_t c2 = lo; c2 < hi; ++c2) {
            const uint32_t q = cp[fp.changed ? fp.corner_from[c2] : c2];
            corner_point[c2] = static_cast<int32_t>(q < n ? q : 0);
          }
        });
      }
      RebuildMap by_point{};
      Rebuild_lend_source(&by_point, corner_point, new_k);
      o->rule = RebuildChannelRule::kSupplied, o->layout = RebuildLayout::kPerCorner;
      if (!Rebuild_carry_vectors(&by_point, p.channel, new_k, &o->values)) return 0;
    } else if (p.layout == Layout::kPoint && b.point.rule == RebuildRule::kGather) {
      o->rule = RebuildChannelRule::kSupplied, o->layout = RebuildLayout::kPerPoint;
      if (!Rebuild_carry_vectors(&b.point, p.channel, kept_points, &o->values)) return 0;
    }
  }
  Weld_profile_stage(profile, "corner_channels");

  // Positions: each new point takes its representative's, and the
  // representatives move to their cluster means.
  RebuildMap by_rep{};
  Rebuild_lend_source(&by_rep, reinterpret_cast<const int32_t*>(reps), kept_points);
  if (!Rebuild_carry_vectors(&by_rep, &g->positions, kept_points, &b.positions)) return 0;
  if (means && means->members) {
    For_blocks(means->count, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t e = lo; e < hi; ++e) {
        if (means->members[e] == 0) continue;
        const uint32_t q = means->point ? means->point[e] : static_cast<uint32_t>(e);
        const float* m = means->xyz + 3 * e;
        VectorArray_set(&b.positions, old_to_new[q], Vec3{m[0], m[1], m[2]});
      }
    });
  }
  // Corners name their representatives' new numbers; corners outside
  // every face may still name no point, and stay so.
  int32_t* corners = b.corner_points.data;
  For_blocks(new_k, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = static_cast<uint32_t>(corners[c]);
      if (fp.changed)
        corners[c] = static_cast<int32_t>(old_to_new[p]);
      else if (p < n)
        corners[c] = static_cast<int32_t>(old_to_new[remap[p]]);
    }
  });

  const bool attributes = g->attributes.count > 0;
  // A point cloud without face offsets keeps none (the record holds one).
  const bool no_offsets = g->face_offsets.count == 0;
  if (!Rebuild_commit(&b, g)) return 0;
  if (no_offsets) PodArray_truncate(AsPod(&g->face_offsets), 0);
  if (attributes) Weld_profile_stage(profile, "attributes");
  Weld_profile_stage(profile, "vertices");
  return 1;
}

}  // namespace brim
