// The run's vertex-colour pass: the stack line's vc_ keys, and colours by
// layer, by cable (the color line's per-cable mode) or by the sway measure.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cables/colors/cable_colors.h"
#include "cables/draws/cable_draws.h"
#include "cables/sway/cable_sway.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Reads the settings of the final colouring and applies the mode they name. Reading starts from
// the defaults and overwrites just the keys that are present, so the defaults must come first.
// CableVertexColors_apply then hands over to the layer pass here, to the color line or to the sway
// code. The layer pass builds the layer table, gives the base mesh its colour, and looks up each
// fitting's carrier in a sorted record list before it colours the curves.
constexpr int32_t kSeedMax = 1000000;
constexpr uint64_t kLayerSalt = 0x1F641F7F68672FD5ull;
constexpr uint64_t kLayerTag = 0x910A2DEC89025CC1ull;
constexpr uint64_t kBrightSalt = 0x69FCAF5953E045D0ull;
constexpr uint64_t kBrightTag = 0x975835DE1C9756CEull;

const float kColourA[3] = {0.85f, 0.2f, 0.15f};
const float kColourB[3] = {0.15f, 0.4f, 0.85f};

const float* key(const CableSectionValues* stack, const char* name) { return CableRun_stack_value(stack, name); }

// The run seed plus a key clamped to 0 .. 1000000; a negative key adds
// nothing. Added modulo 2^32.
int32_t seed_of(int32_t run, const float* v) {
  // A missing key or a NaN fails the test and adds 0 as well.
  const uint32_t add = (v && v[0] >= 0.0f) ? uint32_t(CableRun_clamped_int(v[0], 0, kSeedMax)) : 0u;
  const uint32_t sum = uint32_t(run) + add;
  // The sum wraps as unsigned and its bits are copied back, which avoids signed overflow:
  // 2147483647 plus 1 becomes -2147483648.
  int32_t out;
  memcpy(&out, &sum, sizeof(out));
  return out;
}

// Like the other readers, leaves *out untouched when the key is missing, so it must already hold
// the default.
void read_int(const CableSectionValues* s, const char* name, int32_t lo, int32_t hi, int32_t* out) {
  if (const float* v = key(s, name)) *out = CableRun_clamped_int(v[0], lo, hi);
}
void read_flag(const CableSectionValues* s, const char* name, int32_t* out) {
  if (const float* v = key(s, name)) *out = v[0] != 0.0f ? 1 : 0;
}
void read_float(const CableSectionValues* s, const char* name, float* out) {
  if (const float* v = key(s, name)) *out = v[0];
}
// Copies three floats, so the key's value must hold at least three.
void read_colour(const CableSectionValues* s, const char* name, float out[3]) {
  if (const float* v = key(s, name)) memcpy(out, v, 3 * sizeof(float));
}

Vec3 lerp(const float a[3], const float b[3], float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

uint64_t seed64(int32_t seed) { return uint64_t(uint32_t(seed)); }

}  // namespace

void CableVertexColors_settings_init(CableVertexColorSettings* s) {
  if (!s) return;
  memset(s, 0, sizeof(*s));
  s->mode = 1;
  CableLayerColorSettings& l = s->layer;
  l.golden = 1, l.random = 0;
  memcpy(l.a, kColourA, sizeof(l.a));
  memcpy(l.b, kColourB, sizeof(l.b));
  l.vary = 0.0f, l.channel = 0, l.base = 1, l.fittings = 1, l.seed = 1;
  // The init calls for the cable and sway parts must precede the assignments to their fields, or
  // they could overwrite them.
  ColorSectionSettings_init(&s->cable);
  s->cable.on = 2, s->cable.by = 0;
  CableSway_options_init(&s->sway);
  s->sway.seed = 1;
  s->sway.out_r = 1, s->sway.out_g = 7, s->sway.out_b = 8;
  s->sway.on = 2;
}

void CableVertexColors_read_settings(const CableSectionValues* stack, const CableRunArgs* args,
                                     CableVertexColorSettings* s) {
  if (!s) return;
  CableVertexColors_settings_init(s);
  const int32_t run = args ? args->seed : 0;
  s->seed = run;
  // Without a stack the layer, cable and sway seeds keep their default of 1; with one, each
  // becomes the run seed plus its own key.
  if (!stack) return;
  read_int(stack, "vc_mode", 0, 4, &s->mode);
  CableLayerColorSettings& l = s->layer;
  if (const float* v = key(stack, "vc_layer_colors")) {
    // 0 picks the golden steps and 2 the random blend; -1, 1 and 3 clear both switches, which
    // selects the gradient.
    const int32_t m = CableRun_clamped_int(v[0], -1, 3);
    l.golden = m == 0 ? 1 : 0;
    l.random = m == 2 ? 1 : 0;
  }
  read_colour(stack, "vc_layer_a", l.a);
  read_colour(stack, "vc_layer_b", l.b);
  read_float(stack, "vc_layer_vary", &l.vary);
  read_int(stack, "vc_layer_channel", 0, 3, &l.channel);
  // The layer switches are unsigned while read_flag writes a signed int, so they pass through this
  // local, which carries the default in.
  int32_t flag = int32_t(l.base);
  read_flag(stack, "vc_layer_base", &flag);
  l.base = uint32_t(flag);
  flag = int32_t(l.fittings);
  read_flag(stack, "vc_layer_fittings", &flag);
  l.fittings = uint32_t(flag);
  l.seed = seed_of(run, key(stack, "vc_layer_seed"));

  ColorSectionSettings& c = s->cable;
  c.seed = seed_of(run, key(stack, "vc_cable_seed"));
  c.on = 2, c.by = 0;
  read_colour(stack, "vc_cable_a", c.color_a);
  read_colour(stack, "vc_cable_b", c.color_b);
  read_float(stack, "vc_cable_hue", &c.hue);
  read_float(stack, "vc_cable_vary", &c.vary);
  read_int(stack, "vc_cable_channel", 0, 3, &c.channel);
  read_flag(stack, "vc_cable_fittings", &c.fittings);

  CableSwayOptions& w = s->sway;
  w.seed = seed_of(run, key(stack, "vc_sway_seed"));
  read_flag(stack, "vc_sway_rest_ground", &w.rest_ground);
  read_flag(stack, "vc_sway_rest_meshes", &w.rest_meshes);
  read_flag(stack, "vc_sway_rest_cables", &w.rest_cables);
  read_flag(stack, "vc_sway_fittings", &w.fittings);
  read_float(stack, "vc_sway_contact", &w.contact);
  read_float(stack, "vc_sway_min_rest", &w.min_rest);
  read_float(stack, "vc_sway_full_length", &w.full_length);
  read_float(stack, "vc_sway_reach", &w.reach);
  read_float(stack, "vc_sway_falloff", &w.falloff);
  read_float(stack, "vc_sway_stiffness", &w.stiffness);
  read_float(stack, "vc_sway_vary", &w.vary);
  read_int(stack, "vc_sway_measure", 0, 1, &w.measure);
  read_int(stack, "vc_sway_out_r", 0, 8, &w.out_r);
  read_int(stack, "vc_sway_out_g", 0, 8, &w.out_g);
  read_int(stack, "vc_sway_out_b", 0, 8, &w.out_b);
  w.on = 2;
}

int CableVertexColors_enabled(const CableVertexColorSettings* s) { return (!s || s->mode != 0) ? 1 : 0; }

// n must be at least 1. Without random the values run from 1/n up to 1, so four layers give 0.25,
// 0.5, 0.75 and 1, also when the colours use golden steps.
float CableColors_layer_value(const CableLayerColorSettings* l, uint32_t i, uint32_t n) {
  if (l->random) return CableDraw_U(SplitMix64_mix(CableDraw_key(seed64(l->seed), i) - kLayerSalt), kLayerTag);
  return float(i + 1) / float(n);
}

// Random wins over golden when both are set. Golden steps turn only colour a, and b is not used:
// index 2 gives 1.236, so a turn of 0.236.
Vec3 CableColors_layer_colour(const CableLayerColorSettings* l, uint32_t i, uint32_t n) {
  if (l->random) return lerp(l->a, l->b, CableColors_layer_value(l, i, n));
  if (l->golden) {
    float f = float(i) * 0.618034f;
    f -= std::floor(f);
    return Color_rotate_hue(Vec3{l->a[0], l->a[1], l->a[2]}, f);
  }
  // A single layer takes colour a, which also avoids dividing by n - 1 = 0.
  return lerp(l->a, l->b, n < 2 ? 0.0f : float(i) / float(n - 1));
}

void CableColors_layer_output(const CableLayerColorSettings* l, int32_t channel, uint32_t i, uint32_t n,
                              float colour[3]) {
  if (channel >= 1 && channel <= 3) {
    colour[channel - 1] = CableColors_layer_value(l, i, n);
    return;
  }
  const Vec3 c = CableColors_layer_colour(l, i, n);
  colour[0] = c.x, colour[1] = c.y, colour[2] = c.z;
}

int CableColors_apply_layer_colors(Curves* strands, const CableLayerColorSettings* l, float* base) {
  if (!l) return 0;
  const int32_t channel = l->channel < 0 ? 0 : (l->channel > 3 ? 3 : l->channel);
  const uint64_t curves = strands ? Curves_curve_count(strands) : 0;
  const uint64_t points = strands ? Curves_point_count(strands) : 0;
  // Without curves the base mesh still gets its colour, as layer 0 of 1.
  if (!curves || !points) {
    if (base && l->base) CableColors_layer_output(l, channel, 0, 1, base);
    return 1;
  }
  CableAttrView v{};
  if (!CableBuilder_cable_attrs_ensure(strands) || !CableBuilder_cable_attrs_get(strands, &v)) return 0;
  if (strands->colors.count != points && !VectorArray_resize_fill(&strands->colors, points, Vec3{1.0f, 1.0f, 1.0f}))
    return 0;
  float vary = std::isfinite(l->vary) ? l->vary : 0.0f;
  vary = vary < 0.0f ? 0.0f : (vary > 1.0f ? 1.0f : vary);
  CableLayerTable table;
  // A base mesh counts as base even when no curve is one, so it takes index 0 and the cable layers
  // move up by one, provided l->base is set.
  CableLayerTable_build(&v, curves, l->base, base ? 1 : 0, &table);
  if (table.total == 0) return 1;
  if (base && table.base_offset == 1) CableColors_layer_output(l, channel, 0, table.total, base);

  HeapScope scratch;
  CableKeyIndexPair* pairs = nullptr;
  uint64_t pair_count = 0;
  if (l->fittings) {
    // Each curve adds at most two records, its own id and its bundle parent's, so twice the curve
    // count is enough.
    pairs = scratch.alloc_array<CableKeyIndexPair>(2 * curves);
    if (!pairs) return 0;
    for (uint64_t k = 0; k < curves; ++k) {
      const int64_t f = v.flags[k];
      if (f & (kCableFlagNoLayer | kCableFlagSourceFitting)) continue;
      pairs[pair_count++] = {v.id[k], uint32_t(k)};
      // Lets a fitting whose parent is a bundle id find one of that bundle's cables.
      if ((f & kCableFlagBundle) && v.parent[k] != 0) pairs[pair_count++] = {v.parent[k], uint32_t(k)};
    }
    // The binary search below depends on this order.
    qsort(pairs, pair_count, sizeof(CableKeyIndexPair), CableKeyIndexPair_compare);
  }
  const int32_t* off = strands->offsets.data;
  float* col[3] = {strands->colors.x.data, strands->colors.y.data, strands->colors.z.data};
  const uint64_t seed = seed64(l->seed);
  for (uint64_t k = 0; k < curves; ++k) {
    const int64_t f = v.flags[k];
    if (off[k + 1] <= off[k] || (f & kCableFlagSourceFitting)) continue;
    const bool fitting = (f & kCableFlagNoLayer) != 0;
    if (fitting && !l->fittings) continue;
    // A fitting uses its carrier's id for the brightness draw, so both are equally bright.
    const int64_t w = (fitting && v.parent[k] != 0) ? v.parent[k] : v.id[k];
    int64_t layer = v.layer[k], flags = f;
    if (fitting && v.parent[k] != 0) {
      // Value 0 is the smallest unsigned one, so the search lands on the first record with this
      // key.
      const CableKeyIndexPair probe{v.parent[k], 0};
      const CableKeyIndexPair* at = std::lower_bound(
          pairs, pairs + pair_count, probe,
          [](const CableKeyIndexPair& a, const CableKeyIndexPair& b) { return CableKeyIndexPair_compare(&a, &b) < 0; });
      const CableKeyIndexPair* pick = nullptr;
      // Takes the first carrier that is not hidden; if all are hidden, the first record serves,
      // and with no record the fitting keeps its own layer and flags.
      for (const CableKeyIndexPair* e = at; e < pairs + pair_count && e->key == v.parent[k]; ++e)
        if (!(v.flags[e->value] & kCableFlagHidden)) {
          pick = e;
          break;
        }
      if (!pick && at < pairs + pair_count && at->key == v.parent[k]) pick = at;
      // The flags come along with the layer so that a fitting on a base curve is indexed as base.
      if (pick) layer = v.layer[pick->value], flags = v.flags[pick->value];
    }
    const uint32_t index = CableLayerTable_index(&table, layer, flags);
    // Curves without an index, such as base curves while base does not count, keep the colours
    // they have.
    if (index == 0xffffffffu) continue;
    const float t = CableColors_layer_value(l, index, table.total);
    const Vec3 c = CableColors_layer_colour(l, index, table.total);
    // A factor around 1: a draw of 0.25 with vary 1 gives -0.25 x 1.2 + 1 = 0.7. It scales whole
    // colours only, not a single channel.
    const float d =
        (CableDraw_U(SplitMix64_mix(CableDraw_key(seed, uint64_t(w)) - kBrightSalt), kBrightTag) - 0.5f) * vary * 1.2f +
        1.0f;
    for (int32_t p = off[k]; p < off[k + 1]; ++p) {
      if (channel == 0)
        col[0][p] = c.x * d, col[1][p] = c.y * d, col[2][p] = c.z * d;
      else
        col[channel - 1][p] = t;
    }
  }
  return 1;
}

int CableVertexColors_apply(Curves* strands, const CableVertexColorSettings* s, const CableScene* scene,
                            float* base) {
  if (!s) return 0;
  const bool has_strands = strands != nullptr;
  switch (s->mode) {
    case 2: return CableColors_apply_layer_colors(strands, &s->layer, base);
    case 3: {
      if (!has_strands) return 1;
      // The settings are const, so a copy is changed; it forces all curves and the per-cable mode
      // whatever the caller stored. The sway case does the same with its on field.
      ColorSectionSettings cable = s->cable;
      cable.on = 2, cable.by = 0;
      return CableColor_run_section(strands, &cable);
    }
    case 4: {
      CableSwayOptions sway = s->sway;
      sway.on = 2;
      if (base) {
        // base is both the source and the target of the call, so the old colour is copied first.
        // This comes before the strands check because the base mesh is coloured even without
        // strands.
        const float in[3] = {base[0], base[1], base[2]};
        CableSway_base_color(base, strands, &sway, in);
      }
      if (!has_strands) return 1;
      return CableSway_run_section(strands, &sway, scene);
    }
    default: return 1;
  }
}

}  // namespace brim
