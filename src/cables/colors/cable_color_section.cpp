// The color line: a blend value per point from the cable, its layer or
// bundle, its length, its pins or its thickness, turned into a colour with
// a seeded hue shift and brightness, or written into one channel alone.
#include <cmath>
#include <cstring>

#include "cables/colors/cable_colors.h"
#include "cables/draws/cable_draws.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Gives each point of the chosen curves a blend value and writes it as a colour or into one
// channel. CableColor_run_section first makes sure the attributes and the colour array exist, then
// takes the radius range for the thickness mode, and last loops over the curves in parallel.
// Inside the loop a curve gets its group value, hue shift and brightness from the seed and ids,
// and fills only its own stretch of the shared running-length array before its points read it. The
// radius range must be complete before the loop starts.
static_assert(sizeof(ColorSectionSettings) == 52, "the color line's record");

namespace {

constexpr uint64_t kGroupSalt = 0x7E28F24FB8C2592Bull;
constexpr uint64_t kGroupTag = 0x910A2DEC89025CC1ull;
// This salt and tag equal those in cable_vertex_colors.cpp, so one seed and id give the same
// brightness draw in both passes; changing one copy alone breaks that match.
constexpr uint64_t kBrightSalt = 0x69FCAF5953E045D0ull;
constexpr uint64_t kBrightTag = 0x975835DE1C9756CEull;
constexpr uint64_t kHueTag = 0x1D0B14E4DB018FEDull;
constexpr int64_t kLayerGroupOffset = 5066564;

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
float finite01(float v) { return std::isfinite(v) ? clamp01(v) : 0.0f; }
int32_t clamp_int(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// With 0 only base curves pass, marked by flag or by layer 0; with 1 only the highest layer; other
// values let every curve through.
bool selected_by_on(int32_t on, int64_t layer, int64_t flags, int64_t top) {
  if (on == 0) return (flags & kCableFlagBase) || layer == 0;
  if (on == 1) return layer == top;
  return true;
}

float seg_length(const Curves* c, uint64_t a, uint64_t b) {
  const double dx = double(c->positions.x.data[b]) - c->positions.x.data[a];
  const double dy = double(c->positions.y.data[b]) - c->positions.y.data[a];
  const double dz = double(c->positions.z.data[b]) - c->positions.z.data[a];
  return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

}  // namespace

// Goes to a hue in sixths of a turn and back, keeping the largest and smallest component. Example:
// (0.85, 0.2, 0.15) turned by 0.618 has h = 0.071, so hp = 3.78, sector 3, and gives about (0.15,
// 0.30, 0.85).
Vec3 Color_rotate_hue(Vec3 c, float x) {
  const float mx = std::fmax(c.x, std::fmax(c.y, c.z));
  const float mn = std::fmin(c.x, std::fmin(c.y, c.z));
  const float range = mx - mn;
  if (!(range > 1e-6f)) return c;
  float h;
  if (c.x == mx)
    h = (c.y - c.z) / range + (c.y < c.z ? 6.0f : 0.0f);
  else if (c.y == mx)
    h = (c.z - c.x) / range + 2.0f;
  else
    h = (c.x - c.y) / range + 4.0f;
  float turn = h / 6.0f + x;
  // Subtracting the floor also wraps negative shifts: -0.2 becomes 0.8.
  turn -= std::floor(turn);
  float hp = 6.0f * turn;
  if (hp >= 6.0f) hp = 0.0f;  // a turn just below 1 rounds up
  const int i = int(hp);
  const float f = hp - float(i);
  const float s = range / mx;
  const float p = (1.0f - s) * mx, q = (1.0f - f * s) * mx, t = (1.0f - (1.0f - f) * s) * mx;
  switch (i) {
    case 0: return {mx, t, p};
    case 1: return {q, mx, p};
    case 2: return {p, mx, t};
    case 3: return {p, q, mx};
    case 4: return {t, p, mx};
    default: return {mx, p, q};
  }
}

int CableColor_run_section(Curves* strands, const ColorSectionSettings* st) {
  if (!strands || !st) return 0;
  const uint64_t curves = Curves_curve_count(strands);
  const uint64_t points = Curves_point_count(strands);
  if (curves == 0 || points == 0) return 1;
  CableAttrView v{};
  if (!CableBuilder_cable_attrs_ensure(strands) || !CableBuilder_cable_attrs_get(strands, &v)) return 0;
  // An array that already has the right size is kept, so curves the settings leave out keep their
  // colours.
  if (strands->colors.count != points && !VectorArray_resize_fill(&strands->colors, points, Vec3{1.0f, 1.0f, 1.0f}))
    return 0;
  const int32_t by = clamp_int(st->by, 0, 6);
  const int32_t channel = clamp_int(st->channel, 0, 3);
  const int32_t on = clamp_int(st->on, 0, 2);
  const float hue = finite01(st->hue), vary = finite01(st->vary);
  const int64_t top = int64_t(CableBuilder_max_layer(strands));
  const uint64_t seed = uint64_t(uint32_t(st->seed));
  const int32_t* off = strands->offsets.data;
  const bool per_point_radius = strands->radius.count == points;

  const auto coloured = [&](uint64_t k) {
    return off[k + 1] > off[k] && selected_by_on(on, v.layer[k], v.flags[k], top) &&
           (!(v.flags[k] & kCableFlagNoLayer) || st->fittings);
  };
  // These start values make rmin < rmax false when no curve is counted or all radii are equal,
  // which leaves thick at 0 and avoids a division by zero. Radii 0.01, 0.02 and 0.03 map to 0, 0.5
  // and 1.
  float rmin = 3e38f, rmax = 0.0f;
  if (by == 5 && per_point_radius)
    for (uint64_t k = 0; k < curves; ++k) {
      if (!coloured(k) || (v.flags[k] & kCableFlagNoLayer)) continue;
      const float r = strands->radius.data[off[k]];
      rmin = r < rmin ? r : rmin;
      rmax = r > rmax ? r : rmax;
    }

  // Running length per point, for the modes that follow the curve.
  HeapScope scratch;
  float* arc = nullptr;
  if (by == 3 || by == 4) {
    arc = scratch.alloc_array<float>(points);
    if (!arc) return 0;
  }
  float* col[3] = {strands->colors.x.data, strands->colors.y.data, strands->colors.z.data};
  const float* pin = v.pin;
  Parallel_for(0, curves, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      if (!coloured(k)) continue;
      const int64_t flags = v.flags[k];
      // A fitting with a parent draws under the parent's id, so it matches its carrier.
      const int64_t own = ((flags & kCableFlagNoLayer) && v.parent[k] != 0) ? v.parent[k] : v.id[k];
      int64_t q = own;
      // The offset moves layer keys away from small cable ids: layer 3 draws under 5066567, not
      // under the key of cable 3.
      if (by == 1) q = v.layer[k] + kLayerGroupOffset;
      if (by == 2) q = (v.parent[k] != 0 && !(flags & kCableFlagNoLayer)) ? v.parent[k] : own;
      const uint64_t s = SplitMix64_mix(CableDraw_key(seed, uint64_t(q)) + kGroupSalt);
      const float gv = CableDraw_U(s, kGroupTag);
      // Keyed by the cable even in the layer and bundle modes, so cables that share a colour can
      // still differ in brightness. A draw of 0.75 with vary 0.5 gives 0.25 x 0.5 x 1.2 + 1 =
      // 1.15; vary 0 gives exactly 1.
      const float e =
          (CableDraw_U(SplitMix64_mix(CableDraw_key(seed, uint64_t(own)) - kBrightSalt), kBrightTag) - 0.5f) * vary *
              1.2f +
          1.0f;
      const uint64_t b = uint64_t(off[k]), end = uint64_t(off[k + 1]);
      if (arc) {
        // Summed in double so that rounding does not build up over many short segments.
        double run = 0.0;
        arc[b] = 0.0f;
        for (uint64_t p = b + 1; p < end; ++p) {
          run += seg_length(strands, p - 1, p);
          arc[p] = float(run);
        }
      }
      const float total = arc ? arc[end - 1] : 0.0f;
      float thick = 0.0f;
      if (by == 5 && per_point_radius && rmin < rmax) thick = (strands->radius.data[b] - rmin) / (rmax - rmin);
      const float hue_shift = (by <= 2 && hue > 0.0f) ? (CableDraw_U(s, kHueTag) - 0.5f) * hue : 0.0f;
      // The nearest pin at or before each point is carried forward; the
      // next one is found by a scan that resumes where it last stopped.
      int64_t prev_pin = -1;
      uint64_t next_pin = b;
      for (uint64_t p = b; p < end; ++p) {
        float g = 0.0f;
        switch (by) {
          case 0:
          case 1:
          case 2: g = gv; break;
          case 3: g = total > 0.0f ? arc[p] / total : 0.0f; break;
          case 4: {
            // A pinned point leaves the switch with g still 0.
            const bool pinned = pin && pin[p] >= 0.5f;
            if (pinned) {
              prev_pin = int64_t(p);
              break;
            }
            if (next_pin <= p) {
              next_pin = p + 1;
              while (next_pin < end && !(pin && pin[next_pin] >= 0.5f)) ++next_pin;
            }
            const bool has_prev = prev_pin >= 0, has_next = next_pin < end;
            const float l1 = arc[p] - (has_prev ? arc[prev_pin] : arc[b]);
            const float l2 = (has_next ? arc[next_pin] : arc[end - 1]) - arc[p];
            // Between two pins g rises from 0 to 1 halfway: with pins at lengths 0 and 4, a point
            // at 1 gets 2 x 1 / 4 = 0.5. With one pin it grows toward the free end, and without
            // pins it is 1. Coincident points would divide by zero, hence the test of sum.
            const float sum = l1 + l2;
            if (!has_prev && !has_next)
              g = 1.0f;
            else if (!(sum > 0.0f))
              g = 0.0f;
            else if (has_prev && has_next)
              g = clamp01(2.0f * (l1 < l2 ? l1 : l2) / sum);
            else
              g = clamp01((has_prev ? l1 : l2) / sum);
            break;
          }
          case 5: g = thick; break;
          default: g = 0.0f; break;
        }
        // Only the whole colour takes the hue shift and brightness; a single channel receives the
        // bare blend value and the other two stay as they were.
        if (channel == 0) {
          Vec3 c{st->color_a[0] + (st->color_b[0] - st->color_a[0]) * g,
                 st->color_a[1] + (st->color_b[1] - st->color_a[1]) * g,
                 st->color_a[2] + (st->color_b[2] - st->color_a[2]) * g};
          if (by <= 2 && hue > 0.0f) c = Color_rotate_hue(c, hue_shift);
          col[0][p] = c.x * e, col[1][p] = c.y * e, col[2][p] = c.z * e;
        } else {
          col[channel - 1][p] = g;
        }
      }
    }
  });
  return 1;
}

void ColorSectionSettings_init(ColorSectionSettings* s) {
  if (!s) return;
  memset(s, 0, sizeof(*s));
  s->seed = 1;
  s->on = 2;
  s->by = 0;
  const float a[3] = {0.85f, 0.2f, 0.15f}, b[3] = {0.15f, 0.4f, 0.85f};
  memcpy(s->color_a, a, sizeof(a));
  memcpy(s->color_b, b, sizeof(b));
  s->hue = 1.0f;
  s->vary = 0.0f;
  s->channel = 0;
  s->fittings = 1;
}

}  // namespace brim
