// Source snapshots: selection by layer and flags, one block of point
// arrays filled per cable (in parallel for large snapshots), Hermite
// sampling between stored tangents, bisection on the running lengths.
#include "cables/sources/cable_sources.h"

#include <cmath>
#include <cstring>

#include "cables/frames/cable_frames.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "cables/attributes/cable_attributes.h"

namespace brim {

namespace {

// Copies the selected cables of a curve set into flat arrays and answers distance queries on the
// copy. The build picks the cables and gives each a range of points, then fills positions, radii,
// lengths and frames range by range, and last sums the lengths into starts. Locating turns a
// distance over all cables into a cable and a local distance, which sampling turns into a point,
// frame and radius. Both only read the snapshot, so they may run side by side between the build's
// return and the free.
constexpr uint64_t kParallelPoints = 4096;
constexpr float kDefaultRadius = 0.01f;
constexpr float kRadiusMin = 1e-6f, kRadiusMax = 10000.0f;
constexpr int64_t kFlagBase = 1, kFlagFitting = 8;
constexpr uint64_t kDerivedIdStream = 17;
constexpr uint32_t kPointArrays = 11;

// Returns null when the attribute is absent, of another type, shorter than the curve count or
// without data. The build then falls back to layer 0, flags 0 or a derived id.
const int64_t* curve_ints(const Curves* c, const char* name, uint64_t curves) {
  const AttributeEntry* e = AttributeTable_find(&c->attributes, name, kCurvesDomainCurve);
  return (e && e->type == kAttributeInt64 && e->count >= curves && e->data) ? static_cast<const int64_t*>(e->data)
                                                                           : nullptr;
}

// A non-finite radius becomes 0.01 before the clamp, so the result always lies from 1e-6 to 10000.
float clamp_radius(float r) {
  if (!std::isfinite(r)) r = kDefaultRadius;
  return r > kRadiusMin ? (r < kRadiusMax ? r : kRadiusMax) : kRadiusMin;
}

// Writes only the cable's own record and its own range of the arrays, which lets cables be filled
// in parallel. Needs curve, first, count and closed set beforehand.
void fill_cable(const Curves* c, CableSources* s, CableSource* k, const float up[3]) {
  const bool radii = c->radius.count == c->positions.count;
  const uint32_t a = uint32_t(c->offsets.data[k->curve]);
  // Summed in double so that rounding doesn't pile up over many short segments; s keeps each
  // partial sum as a float.
  double length = 0, prev[3] = {0, 0, 0};
  float largest = 0;
  for (uint32_t i = 0; i < k->count; ++i) {
    const uint32_t p = a + i, q = k->first + i;
    s->x[q] = c->positions.x.data[p], s->y[q] = c->positions.y.data[p], s->z[q] = c->positions.z.data[p];
    s->radius[q] = clamp_radius(radii ? c->radius.data[p] : kDefaultRadius);
    largest = std::fmax(largest, s->radius[q]);
    if (i > 0) {
      const double dx = s->x[q] - prev[0], dy = s->y[q] - prev[1], dz = s->z[q] - prev[2];
      length += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    s->s[q] = float(length);
    prev[0] = s->x[q], prev[1] = s->y[q], prev[2] = s->z[q];
  }
  // The closing segment counts in length but has no entry in s: a closed triangle with sides 3, 4
  // and 5 stores 0, 3, 7 and a length of 12.
  if (k->closed) {
    const uint32_t f = k->first;
    const double dx = s->x[f] - prev[0], dy = s->y[f] - prev[1], dz = s->z[f] - prev[2];
    length += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  k->length = std::isfinite(float(length)) ? float(length) : 0.0f;
  k->max_radius = largest;
  const uint32_t f = k->first;
  CableBuilder_polyline_frames(s->x + f, s->y + f, s->z + f, k->count, int(k->closed), up, s->tx + f, s->ty + f,
                               s->tz + f, s->nx + f, s->ny + f, s->nz + f);
}

struct V {
  double x, y, z;
};

V at(const float* x, const float* y, const float* z, uint32_t i) { return {x[i], y[i], z[i]}; }

}  // namespace

int CableBuilder_sources_build(const Curves* c, int32_t mode, const float up_in[3], CableSources* s) {
  if (!s) return 0;
  memset(s, 0, sizeof(*s));
  const uint64_t curves = c ? Curves_curve_count(c) : 0;
  if (curves == 0) return 1;
  const float up[3] = {up_in ? up_in[0] : 0.0f, up_in ? up_in[1] : 1.0f, up_in ? up_in[2] : 0.0f};
  const int64_t* layer = curve_ints(c, "cable_layer", curves);
  const int64_t* flags = curve_ints(c, "cable_flags", curves);
  const int64_t* ids = curve_ints(c, "cable_id", curves);
  int64_t top = 0;
  // Fittings don't raise the top layer. The search starts at 0, so negative layers alone leave it
  // there.
  if (layer)
    for (uint64_t j = 0; j < curves; ++j)
      if (!(flags && (flags[j] & kFlagFitting)) && layer[j] > top) top = layer[j];
  s->cables = static_cast<CableSource*>(Heap_calloc(curves, sizeof(CableSource)));
  if (!s->cables) return 0;
  uint64_t points = 0, n = 0;
  for (uint64_t j = 0; j < curves; ++j) {
    const int64_t a = c->offsets.data[j], b = c->offsets.data[j + 1];
    const int64_t fl = flags ? flags[j] : 0, ly = layer ? layer[j] : 0;
    if (b - a < 2 || (fl & kFlagFitting)) continue;
    if (mode != 2) {
      // Without a layer attribute every cable is on layer 0, which is then also the top, so modes
      // 0 and 1 both keep them all.
      if (mode == 1 ? ly != top : !((fl & kFlagBase) || ly == 0)) continue;
    }
    CableSource& k = s->cables[n++];
    k.curve = uint32_t(j);
    k.first = uint32_t(points);
    k.count = uint32_t(b - a);
    k.closed = (j < c->closed.count && c->closed.data[j]) ? 1 : 0;
    k.id = ids ? uint64_t(ids[j]) : CableBuilder_cable_id_hash(kDerivedIdStream, j);
    k.flags = uint64_t(fl);
    points += k.count;
  }
  if (n == 0) return 1;
  // Holds the 11 point arrays one after another, then starts: two cables of 3 and 5 points need 11
  // × 8 + 3 = 91 floats, with starts at offset 88.
  float* block = static_cast<float*>(Heap_calloc(kPointArrays * points + n + 1, sizeof(float)));
  if (!block) {
    CableBuilder_sources_free(s);
    return 0;
  }
  float** arrays[kPointArrays] = {&s->x, &s->y, &s->z, &s->radius, &s->s, &s->tx, &s->ty, &s->tz, &s->nx, &s->ny, &s->nz};
  for (uint32_t a = 0; a < kPointArrays; ++a) *arrays[a] = block + a * points;
  s->starts = block + kPointArrays * points;
  s->block = block;
  s->cable_count = n;
  s->point_count = points;
  if (points >= kParallelPoints) {
    Parallel_for(0, n, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) fill_cable(c, s, &s->cables[k], up);
    });
  } else {
    for (uint64_t k = 0; k < n; ++k) fill_cable(c, s, &s->cables[k], up);
  }
  // Reads the lengths that fill_cable sets, so it must follow the fills. No length is negative, so
  // starts never falls and can be bisected.
  s->starts[0] = 0;
  for (uint64_t k = 0; k < n; ++k) s->starts[k + 1] = s->starts[k] + s->cables[k].length;
  s->total_length = s->starts[n];
  return 1;
}

// A distance on a joint belongs to the later cable: with lengths 2 and 3, starts is 0, 2, 5, so 2
// gives cable 1 at 0, while 5 or more gives cable 1 at 3. Negative and NaN distances count as 0,
// and an empty snapshot gives cable 0 at 0.
void CableBuilder_sources_locate(const CableSources* s, float distance, uint64_t* out_cable, float* out_local) {
  uint64_t k = 0;
  float local = 0;
  if (s && s->cable_count > 0) {
    float d = distance > 0.0f ? distance : 0.0f;
    if (d > s->total_length) d = s->total_length;
    if (s->cable_count >= 2) {
      uint64_t lo = 0, hi = s->cable_count - 1;  // last k with starts[k] <= d
      while (lo < hi) {
        const uint64_t mid = (lo + hi + 1) / 2;
        if (s->starts[mid] <= d)
          lo = mid;
        else
          hi = mid - 1;
      }
      k = lo;
    }
    local = d - s->starts[k];
    if (!(local > 0.0f)) local = 0.0f;
    if (local > s->cables[k].length) local = s->cables[k].length;
  }
  if (out_cable) *out_cable = k;
  if (out_local) *out_local = local;
}

// Finds the segment by bisection and evaluates a cubic Hermite curve between its end points,
// shaped by their stored tangents. The curve parameter is the fraction of the segment's chord
// covered. A null snapshot or an index past the last cable leaves the sample zeroed.
void CableBuilder_sources_sample(const CableSources* s, uint64_t cable, float distance, CableSample* out) {
  if (!out) return;
  memset(out, 0, sizeof(*out));
  if (!s || cable >= s->cable_count) return;
  const CableSource& k = s->cables[cable];
  const uint32_t m = k.count, f0 = k.first;
  const double L = k.length;
  double c = distance;
  if (k.closed && L > 0) {
    c = std::fmod(c, L);
    // fmod keeps the sign, so with L = 10 a distance of -3 becomes 7 here. Adding L to a tiny
    // negative can round to L itself, which the next line turns into 0.
    if (c < 0) c += L;
    if (c >= L) c = 0;
  } else {
    c = c > 0 ? (c < L ? c : L) : 0;
  }
  const float* sv = s->s + f0;
  uint32_t i = 0;
  if (m >= 3) {
    uint32_t lo = 0, hi = m - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi + 1) / 2;
      if (sv[mid] <= c)
        lo = mid;
      else
        hi = mid - 1;
    }
    i = lo;
  }
  const bool closing = k.closed && c >= sv[m - 1];
  if (closing) i = m - 1;
  // At the end of an open cable the bisection lands on the last point, which starts no segment.
  // Stepping back one gives the last segment with a = 1.
  if (!closing && i > m - 2) i = m - 2;
  const uint32_t j = closing ? 0 : i + 1;
  const double seg_start = sv[i];
  const double f = closing ? L - sv[m - 1] : double(sv[j]) - sv[i];
  double a = f > 1e-12 ? (c - seg_start) / f : 0.0;
  a = a < 0 ? 0 : (a > 1 ? 1 : a);
  auto seg_len = [&](uint32_t from) {  // segment starting at point `from`
    if (from == m - 1) return L - sv[m - 1];
    return double(sv[from + 1]) - sv[from];
  };
  double l = f, r = f;
  const bool loop = k.closed && m >= 3;
  // The tangent lengths l and r are the segment's own length, capped at three times the
  // neighbour's: a segment of 10 after one of 1 starts with 3 instead of 10, which limits
  // overshoot beside short segments.
  if (i > 0 || loop) l = std::fmin(f, 3 * seg_len(i > 0 ? i - 1 : m - 1));
  const bool has_next = closing ? true : (j + 1 < m || loop);
  if (has_next) {
    const uint32_t next = closing ? 0 : j;  // the segment starting at the end point
    if (!(next == m - 1 && !k.closed)) r = std::fmin(f, 3 * seg_len(next));
  }
  const V P0 = at(s->x + f0, s->y + f0, s->z + f0, i), P1 = at(s->x + f0, s->y + f0, s->z + f0, j);
  const V T0 = at(s->tx + f0, s->ty + f0, s->tz + f0, i), T1 = at(s->tx + f0, s->ty + f0, s->tz + f0, j);
  const V N0 = at(s->nx + f0, s->ny + f0, s->nz + f0, i), N1 = at(s->nx + f0, s->ny + f0, s->nz + f0, j);
  const double a2 = a * a, a3 = a2 * a;
  const double h00 = 2 * a3 - 3 * a2 + 1, h10 = a3 - 2 * a2 + a, h01 = 3 * a2 - 2 * a3, h11 = a3 - a2;
  const V pos{h00 * P0.x + h10 * l * T0.x + h01 * P1.x + h11 * r * T1.x,
              h00 * P0.y + h10 * l * T0.y + h01 * P1.y + h11 * r * T1.y,
              h00 * P0.z + h10 * l * T0.z + h01 * P1.z + h11 * r * T1.z};
  V t = T0;
  auto norm2 = [](V v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
  if (f > 1e-12) {
    const double d00 = 6 * a2 - 6 * a, d10 = 3 * a2 - 4 * a + 1, d01 = 6 * a - 6 * a2, d11 = 3 * a2 - 2 * a;
    const V d{d00 * P0.x + d10 * l * T0.x + d01 * P1.x + d11 * r * T1.x,
              d00 * P0.y + d10 * l * T0.y + d01 * P1.y + d11 * r * T1.y,
              d00 * P0.z + d10 * l * T0.z + d01 * P1.z + d11 * r * T1.z};
    const double q = norm2(d);
    if (q > 1e-20) t = {d.x / std::sqrt(q), d.y / std::sqrt(q), d.z / std::sqrt(q)};
  } else {
    const V b{(1 - a) * T0.x + a * T1.x, (1 - a) * T0.y + a * T1.y, (1 - a) * T0.z + a * T1.z};
    const double q = norm2(b);
    if (q > 1e-20) t = {b.x / std::sqrt(q), b.y / std::sqrt(q), b.z / std::sqrt(q)};
  }
  V n{(1 - a) * N0.x + a * N1.x, (1 - a) * N0.y + a * N1.y, (1 - a) * N0.z + a * N1.z};
  const double along = n.x * t.x + n.y * t.y + n.z * t.z;
  // Removes the part along the tangent so that the frame stays perpendicular; t must be final by
  // now.
  n = {n.x - along * t.x, n.y - along * t.y, n.z - along * t.z};
  if (norm2(n) >= 1e-8) {
    const double q = std::sqrt(norm2(n));
    n = {n.x / q, n.y / q, n.z / q};
  } else {
    // Blended normals can cancel out or run along t. The axis is chosen so that it isn't nearly
    // parallel to t, since their cross product would then vanish.
    const V h = std::fabs(t.x) < 0.7 ? V{1, 0, 0} : V{0, 1, 0};
    V x{t.y * h.z - t.z * h.y, t.z * h.x - t.x * h.z, t.x * h.y - t.y * h.x};
    const double q = std::sqrt(norm2(x));
    n = {x.x / q, x.y / q, x.z / q};
  }
  const V b{t.y * n.z - t.z * n.y, t.z * n.x - t.x * n.z, t.x * n.y - t.y * n.x};
  const float r0 = s->radius[f0 + i], r1 = s->radius[f0 + j];
  out->position[0] = float(pos.x), out->position[1] = float(pos.y), out->position[2] = float(pos.z);
  out->tangent[0] = float(t.x), out->tangent[1] = float(t.y), out->tangent[2] = float(t.z);
  out->normal[0] = float(n.x), out->normal[1] = float(n.y), out->normal[2] = float(n.z);
  out->binormal[0] = float(b.x), out->binormal[1] = float(b.y), out->binormal[2] = float(b.z);
  out->radius = float((1 - a) * r0 + a * r1);
}

// The point arrays and starts lie inside block, so these two frees release all that the snapshot
// owns.
void CableBuilder_sources_free(CableSources* s) {
  if (!s) return;
  Heap_free(s->cables);
  Heap_free(s->block);
  memset(s, 0, sizeof(*s));
}

}  // namespace brim
