// Renumbering a mesh after clustering: repeated corners drop out, points
// are compacted, and channels, flags and attributes are rebuilt to match.
// All new arrays are made first and swapped in together, so running out of
// memory part-way changes nothing.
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

// One channel's plan and its new values, built before anything installs.
struct ChannelPlan {
  VectorArray* channel;
  uint32_t* flag;
  Layout layout;
  uint32_t disagrees;
  VectorArray next;
  bool replace;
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

// out[i] = src[from[i]] for i below count, through the rebuild's gather.
bool Gather_vectors(const VectorArray* src, const uint32_t* from, uint64_t count, VectorArray* out) {
  RebuildMap map{};
  Rebuild_lend_source(&map, reinterpret_cast<const int32_t*>(from), count);
  return Rebuild_carry_vectors(&map, src, count, out) == 1;
}

// New attribute data of `count` elements, element i copied from old element
// from[i]. Attributes that cannot be rebuilt keep their old data.
// Fills `data` (count elements) from the entry's old elements and installs
// it.
void Gather_attribute(AttributeEntry* a, const uint32_t* from, uint64_t count, char* data) {
  const uint64_t size = Attribute_element_size(a->type, a->components);
  const auto* old = static_cast<const char*>(a->data);
  For_blocks(count, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) std::memcpy(data + i * size, old + uint64_t{from[i]} * size, size);
  });
  if (a->owned == 1) Heap_free(a->data);
  a->data = data;
  a->count = count;
  a->version = Attribute_version_next(a->version);
}

}  // namespace

int Weld_apply_remap(Geometry* g, const uint32_t* remap, uint64_t n, const WeldMeans* means, WeldProfile* profile) {
  using namespace weld;
  if (!g || !remap || n != Geometry_point_count(g)) return 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t k = Geometry_corner_count(g);
  const bool has_faces = faces > 0 && k > 0 && g->face_offsets.data && g->corner_points.data;

  ChannelPlan ch[3] = {
      {&g->normals, &g->has_normals, Layout_of(&g->normals, g->has_normals, n, k), 0, {}, false},
      {&g->uvs, &g->has_uvs, Layout_of(&g->uvs, g->has_uvs, n, k), 0, {}, false},
      {&g->colors, &g->has_colors, Layout_of(&g->colors, g->has_colors, n, k), 0, {}, false},
  };
  for (auto& c : ch) VectorArray_init(&c.next);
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
  IntArray flags = {nullptr, 0, 0};
  VectorArray positions;
  VectorArray_init(&positions);
  auto fail = [&] {
    PodArray_free(AsPod(&fp.offsets));
    PodArray_free(AsPod(&fp.corners));
    for (auto& c : ch) VectorArray_free(&c.next);
    PodArray_free(AsPod(&flags));
    VectorArray_free(&positions);
    return 0;
  };
  if (has_faces) {
    if (!Plan_faces(g, remap, n, &fp)) return fail();
    Weld_profile_stage(profile, "faces");
  }
  const uint64_t new_k = fp.changed ? fp.corner_count : k;

  // Old-to-new point numbers (in ascending order of the representatives)
  // and the representative of every new point.
  const uint64_t blocks = Block_count(n);
  uint32_t* old_to_new = Scratch_array<uint32_t>(kSlotOldToNew, n);
  uint32_t* reps = Scratch_array<uint32_t>(kSlotReps, n);
  uint64_t* counts = Scratch_array<uint64_t>(kSlotBlockCounts, blocks);
  if (!old_to_new || !reps || !counts) return fail();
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

  // Corner channels: per-corner ones follow the kept corners; per-point
  // ones that disagreed go per corner, each corner keeping the value of the
  // point it named before the merge.
  const auto* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  for (auto& p : ch) {
    if (p.layout == Layout::kCorner && fp.changed) {
      if (!Gather_vectors(p.channel, fp.corner_from, new_k, &p.next)) return fail();
      p.replace = true;
    } else if (p.layout == Layout::kPoint && p.disagrees) {
      if (!VectorArray_resize(&p.next, new_k)) return fail();
      For_blocks(new_k, [&](uint64_t, uint64_t lo, uint64_t hi) {
        for (uint64_t c = lo; c < hi; ++c) {
          const uint32_t q = cp[fp.changed ? fp.corner_from[c] : c];
          VectorArray_set(&p.next, c, VectorArray_get(p.channel, q < n ? q : 0));
        }
      });
      p.replace = true;
    }
  }
  if (flags_per_corner && fp.changed) {
    if (!PodArray_resize(AsPod(&flags), new_k)) return fail();
    For_blocks(new_k, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) flags.data[c] = g->corner_flags.data[fp.corner_from[c]];
    });
  }
  Weld_profile_stage(profile, "corner_channels");

  // Points: each new point takes its representative's values, and the
  // representatives move to their cluster means.
  for (auto& p : ch) {
    if (p.layout == Layout::kPoint && !p.disagrees) {
      if (!Gather_vectors(p.channel, reps, kept_points, &p.next)) return fail();
      p.replace = true;
    }
  }
  if (!Gather_vectors(&g->positions, reps, kept_points, &positions)) return fail();
  if (means && means->members) {
    For_blocks(means->count, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t e = lo; e < hi; ++e) {
        if (means->members[e] == 0) continue;
        const uint32_t q = means->point ? means->point[e] : static_cast<uint32_t>(e);
        const float* m = means->xyz + 3 * e;
        VectorArray_set(&positions, old_to_new[q], Vec3{m[0], m[1], m[2]});
      }
    });
  }

  // The attributes' new storage, made before anything is installed.
  AttributeTable* t = &g->attributes;
  auto attribute_source = [&](const AttributeEntry* a, const uint32_t** from, uint64_t* count) {
    if (a->owned != 1 || !a->data || Attribute_element_size(a->type, a->components) == 0) return false;
    if (a->domain == kGeometryDomainPoint && a->count == n && kept_points != n) {
      *from = reps;
      *count = kept_points;
    } else if (fp.changed && a->domain == kGeometryDomainFace && a->count == faces) {
      *from = fp.face_from;
      *count = fp.face_count;
    } else if (fp.changed && (a->domain == kGeometryDomainCorner || a->domain == kGeometryDomainCornerAlt) &&
               a->count == k) {
      *from = fp.corner_from;
      *count = new_k;
    } else {
      return false;
    }
    return true;
  };
  HeapScope attribute_scope;
  char** attribute_data = t->count ? attribute_scope.calloc_array<char*>(t->count) : nullptr;
  if (t->count && !attribute_data) return fail();
  for (uint64_t i = 0; i < t->count; ++i) {
    const AttributeEntry* a = &t->entries[i];
    const uint32_t* from;
    uint64_t count;
    if (!attribute_source(a, &from, &count)) continue;
    const uint64_t size = Attribute_element_size(a->type, a->components);
    attribute_data[i] = attribute_scope.calloc_array<char>(count ? count * size : size);
    if (!attribute_data[i]) return fail();
  }

  // Install: nothing below can fail.
  if (fp.changed) {
    For_blocks(new_k, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        fp.corners.data[c] = static_cast<int32_t>(old_to_new[static_cast<uint32_t>(fp.corners.data[c])]);
      }
    });
  } else {
    // Corners outside every face may still name no point; they stay so.
    int32_t* corners = g->corner_points.data;
    For_blocks(k, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        const uint32_t p = static_cast<uint32_t>(corners[c]);
        if (p < n) corners[c] = static_cast<int32_t>(old_to_new[remap[p]]);
      }
    });
  }
  VectorArray_free(&g->positions);
  g->positions = positions;
  VectorArray_init(&positions);
  for (auto& p : ch) {
    if (p.replace) {
      VectorArray_free(p.channel);
      *p.channel = p.next;
      VectorArray_init(&p.next);
    }
  }
  if (fp.changed) {
    if (flags_per_corner) {
      PodArray_free(AsPod(&g->corner_flags));
      g->corner_flags = flags;
      flags = {nullptr, 0, 0};
      Geometry_flag_publish(&g->corner_flag_summary, 0);
    }
    PodArray_free(AsPod(&g->face_offsets));
    PodArray_free(AsPod(&g->corner_points));
    g->face_offsets = fp.offsets;
    g->corner_points = fp.corners;
    fp.offsets = {nullptr, 0, 0};
    fp.corners = {nullptr, 0, 0};
  }

  for (uint64_t i = 0; i < t->count; ++i) {
    AttributeEntry* a = &t->entries[i];
    const uint32_t* from;
    uint64_t count;
    if (attribute_source(a, &from, &count)) Gather_attribute(a, from, count, attribute_scope.keep(attribute_data[i]));
  }
  if (t->count > 0) Weld_profile_stage(profile, "attributes");

  for (auto& p : ch) {
    if (p.layout == Layout::kMismatched) {
      VectorArray_free(p.channel);
      *p.flag = 0;
    }
  }
  fail();  // frees whatever plan storage is left
  Weld_profile_stage(profile, "vertices");
  return 1;
}

}  // namespace brim
