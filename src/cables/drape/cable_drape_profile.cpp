// The profile drape: the cable's length laid over the upper convex hull of
// the supports above it, with catenaries hanging from the hull's ends to
// anchors far enough away.
#include <cmath>

#include "cables/drape/cable_drape.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/spans/cable_spans.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

// An end hangs freely only if its level distance to the nearest raised support is more than this
// many radii: over 0.4 for a radius of 0.05.
constexpr float kHangRadii = 8.0f;

bool has(float support) { return support > kCableNoHeight; }

}  // namespace

// Treats the cable as a curve in a plane of level distance and height. It builds the target shape
// from an optional start catenary, the hull and an optional end catenary, then spreads the points
// over it in proportion to their arc length.
int32_t CableBuilder_drape_profile(const float* h, const float* support, const float* s, const float* sh, uint32_t n,
                                   float radius, const float up_in[3], float* out_h, float* out_sh, uint32_t* hull,
                                   uint8_t* out_contact) {
  if (n < 3) return 0;
  // K and Lk are the first and last inner points with any support, a and b the first and last
  // whose support is above the cable.
  int64_t K = -1, Lk = -1, a = -1, b = -1;
  for (uint32_t i = 1; i + 1 < n; ++i) {
    if (!has(support[i])) continue;
    if (K < 0) K = i;
    Lk = i;
    if (support[i] > h[i]) {
      if (a < 0) a = i;
      b = i;
    }
  }
  // Returns before any output is written, so the caller's arrays keep their values.
  if (a < 0 || !(s[n - 1] > 1e-9f)) return 0;
  // Requiring a to equal K means no support lies between the anchor and the hull, where a hanging
  // stretch could sink into it.
  const bool hang_start = a == K && sh[a] - sh[0] > kHangRadii * radius;
  const bool hang_end = b == Lk && sh[n - 1] - sh[b] > kHangRadii * radius;

  uint32_t count = 0;
  for (int64_t k = a; k <= b; ++k) {
    if (!has(support[k])) continue;
    while (count >= 2) {
      const uint32_t l = hull[count - 1], p = hull[count - 2];
      // A cross product of zero or more puts l on or below the line from p to k, so l is dropped.
      // Supports of height 1, 0.5 and 1 at level 0, 1 and 2 give 1, and the middle one goes. The
      // first entry is never popped, so the hull runs from a to b.
      const float cross = (sh[l] - sh[p]) * (support[k] - support[p]) - (support[l] - support[p]) * (sh[k] - sh[p]);
      if (cross < 0.0f) break;
      --count;
    }
    hull[count++] = uint32_t(k);
  }
  float H = 0.0f;
  for (uint32_t i = 1; i < count; ++i)
    H += std::hypot(sh[hull[i]] - sh[hull[i - 1]], support[hull[i]] - support[hull[i - 1]]);
  const uint32_t first_hull = hull[0], last_hull = hull[count - 1];

  const float ca = std::hypot(sh[first_hull] - sh[0], support[first_hull] - h[0]);
  const float cb = std::hypot(sh[n - 1] - sh[last_hull], h[n - 1] - support[last_hull]);
  const float reserve_a = hang_start ? ca : s[a];
  const float reserve_b = hang_end ? cb : s[n - 1] - s[b];
  // The length left once the hull and the shortest ends are covered: 10 - 4 - 2 - 3 leaves 1 to
  // sag. A cable that is too short gives 0, and the hanging ends then ask for just their straight
  // distance.
  float spare = s[n - 1] - H - reserve_a - reserve_b;
  spare = spare > 0.0f ? spare : 0.0f;
  float share_a = 0.0f, share_b = 0.0f;
  if (hang_start && hang_end) {
    const float da = sh[a] - sh[0], db = sh[n - 1] - sh[b];
    // Both ends share the spare length by level distance: 1 and 3 give the start a quarter.
    const float fa = da + db > 1e-6f ? da / (da + db) : 0.5f;
    share_a = spare * fa;
    share_b = spare - share_a;
  } else if (hang_start) {
    share_a = spare;
  } else if (hang_end) {
    share_b = spare;
  }
  const Vec3 up{up_in[0], up_in[1], up_in[2]};
  // The reference axis changes when up leans towards x, so the cross product cannot vanish. Any
  // level direction will do for U, as the results are read back along U and up.
  const Vec3 ref = std::fabs(up.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 U = Vec3_normalize(Vec3_cross(up, ref));
  auto plane = [&](float along, float height, float out[3]) {
    const Vec3 p = Vec3_add(Vec3_scale(U, along), Vec3_scale(up, height));
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
  };
  CableSpan span_a{}, span_b{};
  float u = 0.0f, v = 0.0f;
  if (hang_start) {
    float p0[3], p1[3];
    plane(0.0f, h[0], p0);
    plane(sh[first_hull] - sh[0], support[first_hull], p1);
    CableSpan_init(&span_a, p0, p1, ca + share_a, up_in);
    u = span_a.length;
  }
  if (hang_end) {
    float p0[3], p1[3];
    plane(0.0f, support[last_hull], p0);
    plane(sh[n - 1] - sh[last_hull], h[n - 1], p1);
    CableSpan_init(&span_b, p0, p1, cb + share_b, up_in);
    v = span_b.length;
  }

  for (uint32_t i = 0; i < n; ++i) out_h[i] = h[i], out_sh[i] = sh[i], out_contact[i] = 0;
  // An end that does not hang is pinned to its support, and the points beyond it keep their old
  // heights.
  if (!hang_start) out_h[a] = support[a], out_contact[a] = 1;
  if (!hang_end) out_h[b] = support[b], out_contact[b] = 1;
  const uint32_t first = hang_start ? 0 : uint32_t(a);
  const uint32_t last = hang_end ? n - 1 : uint32_t(b);
  const float arc = s[last] - s[first];
  // The cable's arc between first and last is stretched or shrunk onto this length: with an arc of
  // 10 and a total of 12, the point at 5 lands at 6.
  const float total = u + H + v;
  // Walks the hull polyline to arc length t.
  auto on_hull = [&](float t, float* pos, float* height) {
    for (uint32_t i = 1; i < count; ++i) {
      const float x0 = sh[hull[i - 1]], y0 = support[hull[i - 1]];
      const float x1 = sh[hull[i]], y1 = support[hull[i]];
      const float len = std::hypot(x1 - x0, y1 - y0);
      // The last hull segment takes whatever is left, so rounding cannot run past the end. A hull
      // of one point skips the loop and gives that point.
      if (t <= len || i + 1 == count) {
        float f = len > 0.0f ? t / len : 0.0f;
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        *pos = x0 + (x1 - x0) * f;
        *height = y0 + (y1 - y0) * f;
        return;
      }
      t -= len;
    }
    *pos = sh[hull[0]];
    *height = support[hull[0]];
  };
  int64_t nearest_a = -1, nearest_b = -1;
  float best_a = 0.0f, best_b = 0.0f;
  for (uint32_t j = first + 1; j < last; ++j) {
    const float q = arc > 1e-9f ? (s[j] - s[first]) / arc * total : 0.0f;
    float pt[3];
    if (q < u) {
      CableSpan_point(&span_a, q, pt);
      out_sh[j] = Vec3_dot(U, Vec3{pt[0], pt[1], pt[2]}) + sh[0];
      out_h[j] = Vec3_dot(up, Vec3{pt[0], pt[1], pt[2]});
    } else if (q > u + H) {
      CableSpan_point(&span_b, q - u - H, pt);
      out_sh[j] = Vec3_dot(U, Vec3{pt[0], pt[1], pt[2]}) + sh[last_hull];
      out_h[j] = Vec3_dot(up, Vec3{pt[0], pt[1], pt[2]});
    } else {
      on_hull(q - u, &out_sh[j], &out_h[j]);
      out_contact[j] = 1;
    }
    const float da = std::fabs(q - u), db = std::fabs(q - (u + H));
    // Finds the points closest to where the hull begins and ends. They are then moved exactly onto
    // those corners, which the even spacing would otherwise cut.
    if (nearest_a < 0 || da < best_a) nearest_a = j, best_a = da;
    if (nearest_b < 0 || db <= best_b) nearest_b = j, best_b = db;
  }
  if (hang_start && nearest_a >= 0) {
    out_sh[nearest_a] = sh[first_hull];
    out_h[nearest_a] = support[first_hull];
    out_contact[nearest_a] = 1;
  }
  if (hang_end && nearest_b >= 0) {
    out_sh[nearest_b] = sh[last_hull];
    out_h[nearest_b] = support[last_hull];
    out_contact[nearest_b] = 1;
  }
  uint32_t w = 0;
  for (uint32_t j = 1; j + 1 < n; ++j) {
    while (w + 2 < n && out_sh[j] > sh[w + 1]) ++w;
    // Only segments with a support at both ends can be interpolated, as kCableNoHeight is not a
    // real height. The first and last segments are left out because the anchors have none.
    if (!has(support[w]) || !has(support[w + 1]) || w < 1 || w + 2 >= n) continue;
    const float len = sh[w + 1] - sh[w];
    float line;
    if (len < 1e-9f) {
      line = support[w] > support[w + 1] ? support[w] : support[w + 1];
    } else {
      float f = (out_sh[j] - sh[w]) / len;
      f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
      line = support[w] + (support[w + 1] - support[w]) * f;
    }
    // Lifts points that sank below the line between neighbouring supports. A quarter of the way
    // from 1 to 2 that line is at 1.25.
    if (line > out_h[j]) out_h[j] = line, out_contact[j] = 1;
  }
  return 1;
}

}  // namespace brim
