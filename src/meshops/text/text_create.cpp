// Text meshes: the process-wide glyph cache and the assembly of a string's
// glyphs into one mesh.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "geometry/normals/normals.h"
#include "meshops/text/text.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint32_t kSlots = 1024;

struct GlyphSlot {
  int32_t key[5];  // font hash, glyph, flatness key, depth key, style hash
  int32_t used;
  Geometry mesh;
};

// Lives for the process; every access holds the lock, and meshes are
// copied in and out, never shared.
struct GlyphCache {
  OsMutex lock;
  GlyphSlot slots[kSlots];
};

GlyphCache& Cache() {
  static GlyphCache* cache = [] {
    auto* c = new GlyphCache{};
    for (GlyphSlot& s : c->slots) Geometry_init(&s.mesh);
    return c;
  }();
  return *cache;
}

uint32_t Home(const int32_t key[5]) {
  uint32_t h = (static_cast<uint32_t>(key[0]) ^ 0x811C9DC5u) * 16777619u;
  for (int i = 1; i < 5; ++i) h = (h ^ static_cast<uint32_t>(key[i])) * 16777619u;
  return (h & 0xFFFFu) % kSlots;
}

bool Same(const int32_t a[5], const int32_t b[5]) {
  for (int i = 0; i < 5; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

uint32_t TextBevelStyle_hash(const TextBevelStyle* style) {
  if (!style) return 0;
  uint32_t words[5];
  std::memcpy(&words[0], &style->size, 4);
  std::memcpy(&words[1], &style->segments, 4);
  std::memcpy(&words[2], &style->profile, 4);
  std::memcpy(&words[3], &style->front, 4);
  std::memcpy(&words[4], &style->back, 4);
  uint32_t h = 0x811C9DC5u;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFFu)) * 16777619u;
  }
  return h;
}

int Text_glyph_mesh_cached(FontList* fonts, int32_t font, int32_t glyph, float depth, float flatness,
                           int32_t flatness_key, int32_t depth_key, const TextBevelStyle* style,
                           uint32_t style_hash, Geometry* out) {
  Geometry_init(out);
  const FontEntry* entry = Font_list_get(fonts, static_cast<uint64_t>(font));
  if (!entry) return 0;
  const int32_t key[5] = {static_cast<int32_t>(Font_hash(entry)), glyph, flatness_key, depth_key,
                          static_cast<int32_t>(style ? style_hash : 0u)};
  const uint32_t home = Home(key);
  GlyphCache& cache = Cache();
  {
    OsLockGuard guard(&cache.lock);
    for (uint32_t p = 0; p < kSlots; ++p) {
      GlyphSlot& s = cache.slots[(home + p) % kSlots];
      if (!s.used) break;
      if (Same(s.key, key)) return Geometry_copy(&s.mesh, out);
    }
  }
  GlyphContours contours{};
  if (!Font_glyph_contours(entry, glyph, flatness, &contours)) return 0;
  Geometry_free(out);  // the build starts its own mesh
  const int built = Text_glyph_mesh_build(&contours, depth, out);
  Font_free_contours(&contours);
  if (!built) return 0;
  if (style && depth > 1e-6f &&
      !Text_bevel_glyph(out, style->size, style->segments, style->profile, style->front, style->back)) {
    Geometry_free(out);
    Geometry_init(out);
    return 0;
  }
  // Glyphs share no points with each other, so a point's smooth normal
  // depends on its own glyph alone, and a uniform scale and a move do not
  // turn it: it is worked out once here and kept with the mesh. Bevelled
  // text gets split normals over the whole mesh instead.
  if (!style && Geometry_point_count(out) > 0) MeshOps_set_normals(out, 0, 0.0f, 0);
  OsLockGuard guard(&cache.lock);
  GlyphSlot* slot = &cache.slots[home];
  for (uint32_t p = 0; p < kSlots; ++p) {
    GlyphSlot& s = cache.slots[(home + p) % kSlots];
    if (!s.used || Same(s.key, key)) {
      slot = &s;
      break;
    }
  }
  Geometry_free(&slot->mesh);
  Geometry_init(&slot->mesh);
  slot->used = 0;
  if (Geometry_copy(out, &slot->mesh)) {
    for (int i = 0; i < 5; ++i) slot->key[i] = key[i];
    slot->used = 1;
  }
  return 1;
}

Geometry* Text_create(Geometry* out, const char* text, FontList* fonts, const TextOptions* options) {
  Geometry_init(out);
  if (!text || !fonts || fonts->count == 0) return out;
  const TextOptions o = options ? *options : Text_defaults();
  TextLayout layout{};
  if (!Text_layout(text, fonts, &o, &layout)) {
    Text_layout_free(&layout);
    return out;
  }
  const float flatness = o.flatness > 0 ? o.flatness : 0.4f;
  const bool bevelled = o.bevel_size > 0 && o.depth > 0 && o.bevel_sides >= 0 && o.bevel_sides <= 2 &&
                        layout.scale > 0;
  TextBevelStyle style{};
  if (bevelled) {
    float profile = o.bevel_profile;
    profile = !(profile == profile) ? 0.5f : (profile < 0.0f ? 0.0f : (profile > 1.0f ? 1.0f : profile));
    style.size = o.bevel_size / layout.scale;
    style.segments = o.bevel_segments < 1 ? 1 : (o.bevel_segments > 64 ? 64 : o.bevel_segments);
    style.profile = profile;
    style.front = o.bevel_sides == 0 || o.bevel_sides == 2;
    style.back = o.bevel_sides == 1 || o.bevel_sides == 2;
  }
  const uint32_t style_hash = bevelled ? TextBevelStyle_hash(&style) : 0;
  // Each distinct glyph is fetched from the cache once per call (a
  // paragraph repeats most of its letters); placements then point at it.
  std::vector<Geometry> glyphs;
  std::vector<uint32_t> use(layout.count);
  std::unordered_map<uint64_t, uint32_t> seen;
  seen.reserve(layout.count);
  for (uint64_t i = 0; i < layout.count; ++i) {
    const GlyphPlacement& p = layout.glyphs[i];
    const uint64_t key = uint64_t{static_cast<uint32_t>(p.font)} << 32 | static_cast<uint32_t>(p.glyph);
    const auto [at, fresh] = seen.emplace(key, static_cast<uint32_t>(glyphs.size()));
    use[i] = at->second;
    if (!fresh) continue;
    glyphs.emplace_back();
    if (!Text_glyph_mesh_cached(fonts, p.font, p.glyph, layout.depth, flatness, layout.flatness_key,
                                layout.depth_key, bevelled ? &style : nullptr, style_hash, &glyphs.back()))
      Geometry_init(&glyphs.back());
  }
  // Glyph meshes hold only points, faces and normals, so they are written
  // into `out` sized once, rather than appended one by one.
  uint64_t points = 0, faces = 0, corners = 0;
  for (uint64_t i = 0; i < layout.count; ++i) {
    const Geometry& g = glyphs[use[i]];
    if (Geometry_face_count(&g) == 0) continue;
    points += g.positions.count;
    faces += g.face_offsets.count - 1;
    corners += g.corner_points.count;
  }
  // Every glyph normally brings its normals from the cache; one that does
  // not (a failed store) sends the whole mesh through the normals pass.
  bool glyph_normals = !bevelled;
  for (const Geometry& g : glyphs)
    if (Geometry_face_count(&g) > 0 && !(g.has_normals && VectorArray_length(&g.normals) == g.positions.count))
      glyph_normals = false;
  // Each glyph is small, but a long enough text would pass the 32-bit
  // corner and offset values: such a text gives the empty mesh.
  const bool indexable = points <= kGeometryIndexMax && faces <= kGeometryIndexMax && corners <= kGeometryIndexMax;
  if (faces > 0 && indexable && VectorArray_resize(&out->positions, points) &&
      PodArray_resize(AsPod(&out->face_offsets), faces + 1) && PodArray_resize(AsPod(&out->corner_points), corners) &&
      (!glyph_normals || VectorArray_resize(&out->normals, points))) {
    uint64_t pt = 0, fc = 0, cr = 0;
    out->face_offsets.data[0] = 0;
    float* ox = out->positions.x.data;
    float* oy = out->positions.y.data;
    float* oz = out->positions.z.data;
    const float scale = layout.scale;
    for (uint64_t i = 0; i < layout.count; ++i) {
      const Geometry& g = glyphs[use[i]];
      if (Geometry_face_count(&g) == 0) continue;
      const GlyphPlacement& p = layout.glyphs[i];
      const uint64_t n = g.positions.count;
      const float* gx = g.positions.x.data;
      const float* gy = g.positions.y.data;
      const float* gz = g.positions.z.data;
      for (uint64_t k = 0; k < n; ++k) {
        ox[pt + k] = gx[k] * scale + p.x;
        oy[pt + k] = gy[k] * scale + p.y;
        oz[pt + k] = gz[k] * scale;
      }
      if (glyph_normals) {
        std::memcpy(out->normals.x.data + pt, g.normals.x.data, n * sizeof(float));
        std::memcpy(out->normals.y.data + pt, g.normals.y.data, n * sizeof(float));
        std::memcpy(out->normals.z.data + pt, g.normals.z.data, n * sizeof(float));
      }
      const int32_t* gc = g.corner_points.data;
      int32_t* oc = out->corner_points.data + cr;
      for (uint64_t c = 0; c < g.corner_points.count; ++c) oc[c] = gc[c] + static_cast<int32_t>(pt);
      const int32_t* gf = g.face_offsets.data;
      int32_t* of = out->face_offsets.data + fc;
      for (uint64_t f = 1; f < g.face_offsets.count; ++f) of[f] = gf[f] + static_cast<int32_t>(cr);
      pt += n;
      fc += g.face_offsets.count - 1;
      cr += g.corner_points.count;
    }
  } else {
    Geometry_free(out);
    Geometry_init(out);
  }
  for (Geometry& g : glyphs) Geometry_free(&g);
  Text_layout_free(&layout);
  if (Geometry_point_count(out) > 0) {
    if (bevelled) {
      MeshOps_set_normals(out, 2, 40.0f, 0);
    } else if (glyph_normals) {
      Geometry_clear_corner_flags(out);
      out->has_normals = 1;
    } else {
      MeshOps_set_normals(out, 0, 0.0f, 0);
    }
  }
  return out;
}

}  // namespace brim
