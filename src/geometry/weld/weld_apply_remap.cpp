// Renumbering a mesh after clustering: repeated corners drop out, points
// are compacted, and channels, flags and attributes are rebuilt to match.
// All new arrays are made first and swapped in together, so running out of
// memory part-way changes nothing.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/weld/weld.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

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
  bool disagrees;
  VectorArray next;
  bool replace;
};

// The new faces, when some face lost corners.
struct FacePlan {
  bool changed;
  IntArray offsets;
  IntArray corners;       // representatives, then new point indices
  uint32_t* corner_from;  // new corner -> old corner
  uint32_t* face_from;    // new face -> old face
  uint64_t face_count;
  uint64_t corner_count;
};

void Free_plan(FacePlan* f, ChannelPlan* ch, int channels, IntArray* flags, VectorArray* positions) {
  PodArray_free(AsPod(&f->offsets));
  PodArray_free(AsPod(&f->corners));
  Heap_free(f->corner_from);
  Heap_free(f->face_from);
  for (int i = 0; i < channels; ++i) VectorArray_free(&ch[i].next);
  PodArray_free(AsPod(flags));
  VectorArray_free(positions);
}

// Walks every face's corners through the remap. Returns false on allocation
// failure.
bool Plan_faces(const Geometry* g, const uint32_t* remap, uint64_t n, FacePlan* f) {
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t k = Geometry_corner_count(g);
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  // First pass: counts only, to learn whether anything changes.
  uint64_t kept_faces = 0;
  uint64_t kept_corners = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t face = 0; face < faces; ++face) {
      const uint64_t s = off[face];
      const uint64_t t = off[face + 1];
      // A face whose corner range is not inside the corner list keeps nothing.
      const bool sane = s <= t && t <= k;
      uint64_t kept = 0;
      uint32_t first = kNoPoint;
      uint32_t prev = kNoPoint;
      const uint64_t base = f->corners.count;
      for (uint64_t c = s; sane && c < t; ++c) {
        if (cp[c] >= n) continue;
        const uint32_t r = remap[cp[c]];
        if (kept > 0 && r == prev) continue;
        if (kept == 0) first = r;
        prev = r;
        if (pass == 1) {
          f->corners.data[base + kept] = static_cast<int32_t>(r);
          f->corner_from[base + kept] = static_cast<uint32_t>(c);
        }
        ++kept;
      }
      if (kept > 1 && prev == first) --kept;
      const uint64_t old = sane ? t - s : UINT64_MAX;
      if (kept != old) f->changed = true;
      if (kept < 3) continue;
      if (pass == 0) {
        ++kept_faces;
        kept_corners += kept;
      } else {
        f->face_from[f->face_count++] = static_cast<uint32_t>(face);
        f->corners.count = base + kept;
        f->offsets.data[f->face_count] = static_cast<int32_t>(static_cast<uint32_t>(f->corners.count));
      }
    }
    if (pass == 0) {
      if (!f->changed) return true;
      // A face is written before it is judged, so up to 3 corners of a
      // dropped face land past the kept total.
      if (!PodArray_resize(AsPod(&f->offsets), kept_faces + 1) ||
          !PodArray_reserve(AsPod(&f->corners), kept_corners + 4)) {
        return false;
      }
      f->corner_from = static_cast<uint32_t*>(Heap_alloc((kept_corners + 4) * sizeof(uint32_t)));
      f->face_from = static_cast<uint32_t*>(Heap_alloc((kept_faces + 1) * sizeof(uint32_t)));
      if (!f->corner_from || !f->face_from) return false;
      f->offsets.data[0] = 0;
      f->corners.count = 0;
    }
  }
  f->corner_count = f->corners.count;
  return true;
}

bool Gather_vectors(const VectorArray* src, const uint32_t* from, uint64_t count, VectorArray* out) {
  if (!VectorArray_resize(out, count)) return false;
  for (uint64_t i = 0; i < count; ++i) VectorArray_set(out, i, VectorArray_get(src, from[i]));
  return true;
}

// Each new point takes its representative's values.
bool Compact_vectors(const VectorArray* src, const uint32_t* reps, uint64_t count, VectorArray* out) {
  return Gather_vectors(src, reps, count, out);
}

void Replace_attribute_data(AttributeEntry* a, void* data, uint64_t count) {
  if (a->owned == 1) Heap_free(a->data);
  a->data = data;
  a->count = count;
  a->version = Attribute_version_next(a->version);
}

// New attribute data of `count` elements, element i copied from old element
// from[i]. Attributes that cannot be rebuilt keep their old data.
void Gather_attribute(AttributeEntry* a, const uint32_t* from, uint64_t count) {
  const uint64_t size = Attribute_element_size(a->type, a->components);
  if (size == 0) return;
  auto* data = static_cast<char*>(Heap_calloc(count ? count : 1, size));
  if (!data) return;
  const auto* old = static_cast<const char*>(a->data);
  for (uint64_t i = 0; i < count; ++i) std::memcpy(data + i * size, old + uint64_t{from[i]} * size, size);
  Replace_attribute_data(a, data, count);
}

}  // namespace

int Weld_apply_remap(Geometry* g, const uint32_t* remap, uint64_t n) {
  if (!g || !remap || n != Geometry_point_count(g)) return 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t k = Geometry_corner_count(g);
  const bool has_faces = faces > 0 && k > 0 && g->face_offsets.data && g->corner_points.data;

  ChannelPlan ch[3] = {
      {&g->normals, &g->has_normals, Layout_of(&g->normals, g->has_normals, n, k), false, {}, false},
      {&g->uvs, &g->has_uvs, Layout_of(&g->uvs, g->has_uvs, n, k), false, {}, false},
      {&g->colors, &g->has_colors, Layout_of(&g->colors, g->has_colors, n, k), false, {}, false},
  };
  for (auto& c : ch) VectorArray_init(&c.next);
  const bool flags_per_corner = k > 0 && g->corner_flags.count == k;

  // Agree: a per-point channel whose merged points differ must go per corner.
  if (has_faces) {
    for (uint64_t i = 0; i < n; ++i) {
      if (remap[i] == i) continue;
      for (int c = 0; c < 3; ++c) {
        if (ch[c].layout != Layout::kPoint || ch[c].disagrees) continue;
        ch[c].disagrees = c == 0 ? Normal_disagrees(ch[c].channel, i, remap[i])
                                 : Uv_disagrees(ch[c].channel, i, remap[i]);
      }
    }
  }

  FacePlan fp = {};
  IntArray flags = {nullptr, 0, 0};
  VectorArray positions;
  VectorArray_init(&positions);
  if (has_faces && !Plan_faces(g, remap, n, &fp)) {
    Free_plan(&fp, ch, 3, &flags, &positions);
    return 0;
  }
  const uint64_t new_k = fp.changed ? fp.corner_count : k;

  // Old-to-new point numbers and the representative of every new point.
  auto* old_to_new = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  auto* reps = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  auto* corner_point = static_cast<uint32_t*>(Heap_alloc((new_k ? new_k : 1) * sizeof(uint32_t)));
  bool ok = old_to_new && reps && corner_point;
  uint64_t kept_points = 0;
  if (ok) {
    for (uint64_t i = 0; i < n; ++i) {
      if (remap[i] == i) {
        old_to_new[i] = static_cast<uint32_t>(kept_points);
        reps[kept_points++] = static_cast<uint32_t>(i);
      } else {
        old_to_new[i] = kNoPoint;
      }
    }
    // The old point each new corner referenced, for channels going per corner.
    const auto* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    for (uint64_t c = 0; c < new_k; ++c) {
      const uint32_t p = cp[fp.changed ? fp.corner_from[c] : c];
      corner_point[c] = p < n ? p : 0;
    }
  }

  for (int c = 0; ok && c < 3; ++c) {
    ChannelPlan& p = ch[c];
    if (p.layout == Layout::kCorner && fp.changed) {
      ok = Gather_vectors(p.channel, fp.corner_from, new_k, &p.next);
      p.replace = true;
    } else if (p.layout == Layout::kPoint && p.disagrees) {
      ok = Gather_vectors(p.channel, corner_point, new_k, &p.next);
      p.replace = true;
    } else if (p.layout == Layout::kPoint && kept_points != n) {
      ok = Compact_vectors(p.channel, reps, kept_points, &p.next);
      p.replace = true;
    }
  }
  if (ok && flags_per_corner && fp.changed) {
    ok = PodArray_resize(AsPod(&flags), new_k);
    for (uint64_t c = 0; ok && c < new_k; ++c) flags.data[c] = g->corner_flags.data[fp.corner_from[c]];
  }
  if (ok) ok = Compact_vectors(&g->positions, reps, kept_points, &positions);
  if (!ok) {
    Heap_free(old_to_new);
    Heap_free(reps);
    Heap_free(corner_point);
    Free_plan(&fp, ch, 3, &flags, &positions);
    return 0;
  }

  // Install: nothing below can fail.
  if (fp.changed) {
    for (uint64_t c = 0; c < new_k; ++c) {
      fp.corners.data[c] = static_cast<int32_t>(old_to_new[static_cast<uint32_t>(fp.corners.data[c])]);
    }
  } else {
    // Corners outside every face may still name no point; they stay so.
    int32_t* cp = g->corner_points.data;
    for (uint64_t c = 0; c < k; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      if (p < n) cp[c] = static_cast<int32_t>(old_to_new[remap[p]]);
    }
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

  AttributeTable* t = &g->attributes;
  for (uint64_t i = 0; i < t->count; ++i) {
    AttributeEntry* a = &t->entries[i];
    if (a->owned != 1 || !a->data) continue;
    if (a->domain == kGeometryDomainPoint && a->count == n && kept_points != n) {
      Gather_attribute(a, reps, kept_points);
    } else if (fp.changed && a->domain == kGeometryDomainFace && a->count == faces) {
      Gather_attribute(a, fp.face_from, fp.face_count);
    } else if (fp.changed && (a->domain == kGeometryDomainCorner || a->domain == kGeometryDomainCornerAlt) &&
               a->count == k) {
      Gather_attribute(a, fp.corner_from, new_k);
    }
  }

  for (auto& p : ch) {
    if (p.layout == Layout::kMismatched) {
      VectorArray_free(p.channel);
      *p.flag = 0;
    }
  }
  Heap_free(old_to_new);
  Heap_free(reps);
  Heap_free(corner_point);
  Free_plan(&fp, ch, 3, &flags, &positions);
  return 1;
}

}  // namespace brim
