// Placing wrap candidates: dimensions and position from the seed, the
// cables the wrap takes in, rings and held neighbours, and the step count.
#include <algorithm>
#include <cmath>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

constexpr uint64_t kDrawStep = 0xD6E8FEB86659FD93ull;
constexpr uint64_t kSizeSalt = 0x975835DE1C9756CEull;
constexpr uint64_t kWidthSalt = 0x1D0B14E4DB018FEDull;
constexpr uint64_t kGapSalt = 0x6E73E372E2338ACAull;
constexpr uint64_t kPositionSalt = 0x63033B0CA389C35Aull;
constexpr uint64_t kPartialSalt = 0xBD64A5D9ADEFE000ull;
constexpr uint64_t kSubsetSalt = 0x63CBE1E459320DD7ull;
// End candidates sit this far inside the cover.
constexpr float kEndInset = 0.002f;
// Smallest |cos| between the host and a gathered or held neighbour.
constexpr float kParallel = 0.6f;
// Stricter than for gathered cables, about 32 degrees against 53. A gathered cable beyond its
// limit is left out, but a held one rejects the whole band.
constexpr float kHeldParallel = 0.85f;
// Slightly negative, so that a point on a hull edge still counts as inside after rounding.
constexpr float kHullTolerance = -1e-7f;

// Each purpose has its own salt, so its draw does not depend on how many other draws were made
// before it.
float draw(uint64_t seed, uint64_t salt) { return CableWrap_unit(CableWrap_mix(CableWrap_mix(seed ^ salt))); }
float draw_at(uint64_t base, uint64_t j) { return CableWrap_unit(CableWrap_mix(base + j * kDrawStep)); }

// Reads the pin of the point that begins the segment, even when the segment's other end is nearer.
bool pinned_before(const CableWrapCurves* v, uint32_t curve, float arc) {
  uint32_t segment = 0;
  float p[3];
  CableWrap_curve_point(v, curve, arc, p, nullptr, &segment);
  return v->attrs.pin[segment] >= 0.5f;
}

// The site's point across T from `from`: its offset minus its part along T.
float across(const float* p, const float* from, const float* T) {
  const float d[3] = {p[0] - from[0], p[1] - from[1], p[2] - from[2]};
  const float l = Array3f_dot(d, T);
  const float e[3] = {d[0] - l * T[0], d[1] - l * T[1], d[2] - l * T[2]};
  return std::sqrt(Array3f_dot(e, e));
}

// Gift wrapping over the first n points (u, v); returns the hull size.
uint32_t hull(const float* u, const float* w, uint32_t n, uint32_t* out) {
  // The point with the smallest u is certain to lie on the hull, which makes it a valid place to
  // start.
  uint32_t start = 0;
  for (uint32_t i = 1; i < n; ++i)
    if (u[i] < u[start]) start = i;
  uint32_t count = 0, c = start;
  do {
    out[count++] = c;
    uint32_t cand = (c + 1) % n;
    for (uint32_t j = 0; j < n; ++j)
      if ((w[j] - w[c]) * (u[cand] - u[c]) - (u[j] - u[c]) * (w[cand] - w[c]) < 0.0f) cand = j;
    c = cand;
  } while (c != start && count < n);
  // The hull runs counter-clockwise in (u, w), which the inside test in choose_partial relies on.
  // The bound on count keeps out from overflowing when coinciding points prevent a return to the
  // start.
  return count;
}

// Keeps the cables nearest the host, then adds back those that lie within their outline or are
// held. Needs at least three sites, which the caller checks.
void choose_partial(const CableWrapPlaceContext* x, CableWrapCandidate* k, const float* P0, const float* T) {
  const CableWrapCurves* v = x->view;
  const CableWrapOptions* o = x->options;
  CableWrapSite* sites = k->sites;
  uint32_t n = k->site_count;
  // Sorting starts at index 1 because site 0 must remain the host. A stable sort keeps equal
  // distances in the order they were gathered.
  std::stable_sort(sites + 1, sites + n,
                   [](const CableWrapSite& a, const CableWrapSite& b) { return a.path_distance < b.path_distance; });
  // With 8 sites and a draw of 0.5, floor(0.5 * 6 * 0.999) = 2, so the subset is 4. The factor
  // keeps even a draw of 1 below the full bundle, at 7 of 8.
  const float f = std::floor(draw(k->seed, kSubsetSalt) * float(n - 2) * 0.999f);
  uint32_t subset = uint32_t(f) + 2;
  if (o->cables_min > 0 && subset < uint32_t(o->cables_min)) subset = uint32_t(o->cables_min);
  // The minimum cable count can raise the subset to the whole bundle, and then nothing is left
  // out.
  if (subset >= n) return;
  // The helper axis is X, or Y when T runs mostly along X, so that the cross product below does
  // not vanish.
  const float a[3] = {std::fabs(T[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(T[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
  float e1[3] = {T[1] * a[2] - T[2] * a[1], T[2] * a[0] - T[0] * a[2], T[0] * a[1] - T[1] * a[0]};
  const float l = std::sqrt(Array3f_dot(e1, e1));
  if (l > 0.0f) e1[0] /= l, e1[1] /= l, e1[2] /= l;
  const float e2[3] = {T[1] * e1[2] - T[2] * e1[1], T[2] * e1[0] - T[0] * e1[2], T[0] * e1[1] - T[1] * e1[0]};
  float u[kCableWrapMaxSites], w[kCableWrapMaxSites];
  for (uint32_t i = 0; i < n; ++i) {
    float p[3];
    CableWrap_curve_point(v, sites[i].curve, sites[i].arc, p, nullptr, nullptr);
    const float d[3] = {p[0] - P0[0], p[1] - P0[1], p[2] - P0[2]};
    u[i] = Array3f_dot(d, e1);
    w[i] = Array3f_dot(d, e2);
  }
  uint32_t h[kCableWrapMaxSites];
  const uint32_t hn = hull(u, w, subset, h);
  uint32_t kept = subset;
  for (uint32_t i = subset; i < n; ++i) {
    // Fewer than three hull points enclose no area, so only held cables can be added back in that
    // case.
    bool inside = hn >= 3;
    for (uint32_t e = 0; e < hn && inside; ++e) {
      const uint32_t ia = h[e], ib = h[(e + 1) % hn];
      inside = (u[ib] - u[ia]) * (w[i] - w[ia]) - (w[ib] - w[ia]) * (u[i] - u[ia]) >= kHullTolerance;
    }
    const uint32_t c = sites[i].curve;
    const bool held = v->selection[c] == kCableWrapFixedHost || (!v->child[c] && pinned_before(v, c, sites[i].arc));
    if (inside || held) {
      // The coordinates move with their sites to keep the arrays in step. Swaps touch only indices
      // from subset upwards, so the hull's indices stay valid.
      std::swap(sites[kept], sites[i]);
      std::swap(u[kept], u[i]);
      std::swap(w[kept], w[i]);
      ++kept;
    }
  }
  k->site_count = kept;
}

bool is_site(const CableWrapCandidate* k, uint32_t curve) {
  for (uint32_t i = 0; i < k->site_count; ++i)
    if (k->sites[i].curve == curve) return true;
  return false;
}

CableWrapSite make_site(uint32_t curve, float arc, float sign, float radius, float path, float gap) {
  CableWrapSite s{};
  s.curve = curve;
  s.arc = arc;
  s.sign = sign;
  s.radius = radius;
  s.path_distance = path;
  // Cables that already overlap have a negative gap, which is stored as no clearance.
  s.clearance = gap > 0.0f ? gap : 0.0f;
  return s;
}

void gather(const CableWrapPlaceContext* x, CableWrapScratch* s, CableWrapCandidate* k, const float* P0,
            const float* T) {
  const CableWrapCurves* v = x->view;
  const CableWrapOptions* o = x->options;
  // The smaller of the option and the array size, since sites are written without a further bound
  // check.
  const uint32_t most = uint32_t(o->cables_max) < kCableWrapMaxSites ? uint32_t(o->cables_max) : kCableWrapMaxSites;
  const float wide = std::fmax(0.5f, 10.0f * v->largest_selected_radius);
  // The loop's bound grows as sites are added, so each gathered cable is searched around in turn
  // and the bundle spreads from neighbour to neighbour. Gather mode 2 instead makes one wide
  // search around the host point.
  for (uint32_t l = 0; l < k->site_count; ++l) {
    if (o->gather == 2 && l > 0) break;
    float p[3];
    float limit;
    if (o->gather == 2) {
      p[0] = P0[0], p[1] = P0[1], p[2] = P0[2];
      CableWrapGrid_query(x->grid, v, x->point_curve, s, p, wide, 0.0f);
      limit = wide;
    } else {
      CableWrap_curve_point(v, k->sites[l].curve, k->sites[l].arc, p, nullptr, nullptr);
      CableWrapGrid_query(x->grid, v, x->point_curve, s, p, k->sites[l].radius + o->reach, -1.0f);
      limit = o->reach;
    }
    const float from[3] = {p[0] - P0[0], p[1] - P0[1], p[2] - P0[2]};
    const float path0 = std::sqrt(Array3f_dot(from, from));
    const float radius_l = k->sites[l].radius;
    for (uint32_t f = 0; f < s->found_count; ++f) {
      if (k->site_count >= most) break;
      const uint32_t U = s->found[f];
      if (is_site(k, U)) continue;
      const float dist = s->near_distance[U];
      const float gap = dist - radius_l - v->largest_radius[U];
      if (gap > limit) continue;
      const float c = Array3f_dot(T, s->near_direction + 3 * uint64_t(U));
      if (std::fabs(c) < kParallel) continue;
      // The path adds this hop to the site's straight distance from the host point. The sign is -1
      // for a cable that runs against the host.
      k->sites[k->site_count++] =
          make_site(U, s->near_arc[U], c < 0.0f ? -1.0f : 1.0f, v->largest_radius[U], path0 + dist, gap);
    }
  }
}

// Whether the band may go on past the rings: sets the in-ring flag when its
// host point is in a ring but no enclosed neighbour is.
bool pass_rings(const CableWrapPlaceContext* x, CableWrapScratch* s, CableWrapCandidate* k, const float* P0,
                const float* T) {
  const CableWrapRings* r = x->rings;
  const CableWrapCurves* v = x->view;
  for (uint32_t i = 0; i < r->count; ++i) {
    const float* c = r->centre + 3 * uint64_t(i);
    const float* n = r->axis + 3 * uint64_t(i);
    const float d[3] = {P0[0] - c[0], P0[1] - c[1], P0[2] - c[2]};
    const float e = Array3f_dot(d, n);
    // Cheap tests against the ring's width and radius come first, so the exact containment test
    // runs only for rings close to the host point.
    if (std::fabs(e) > r->half_width[i]) continue;
    const float q[3] = {d[0] - e * n[0], d[1] - e * n[1], d[2] - e * n[2]};
    if (std::sqrt(Array3f_dot(q, q)) > r->radius[i]) continue;
    if (!CableWrapRings_contains(r, v->curves, P0)) continue;
    CableWrapGrid_query(x->grid, v, x->point_curve, s, P0, r->radius[i], v->largest_selected_radius);
    for (uint32_t f = 0; f < s->found_count; ++f) {
      const uint32_t V = s->found[f];
      // Only cables that could have been hosts and are not yet in the wrap can block the band.
      if (v->selection[V] == kCableWrapNotHost || is_site(k, V)) continue;
      float p[3];
      CableWrap_curve_point(v, V, s->near_arc[V], p, nullptr, nullptr);
      const float o[3] = {p[0] - P0[0], p[1] - P0[1], p[2] - P0[2]};
      if (std::fabs(Array3f_dot(o, T)) <= k->half_length + v->largest_radius[V] &&
          CableWrapRings_contains(r, v->curves, p))
        return false;
    }
    // The flag also stops the partial bundle later on. The first ring that contains the host point
    // decides, and later rings are not examined.
    k->in_ring = 1;
    return true;
  }
  return true;
}

// Held neighbours join a band; false when one cannot.
bool take_held(const CableWrapPlaceContext* x, CableWrapScratch* s, CableWrapCandidate* k, const float* P0,
               const float* T) {
  const CableWrapCurves* v = x->view;
  const float host_r = k->sites[0].radius, reach = x->options->reach;
  CableWrapGrid_query(x->grid, v, x->point_curve, s, P0, host_r + reach + 0.01f, -1.0f);
  for (uint32_t f = 0; f < s->found_count; ++f) {
    const uint32_t V = s->found[f];
    if (v->selection[V] != kCableWrapFixedHost || is_site(k, V)) continue;
    const float dist = s->near_distance[V];
    const float gap = dist - host_r - v->largest_radius[V];
    // The limit is the larger of the reach and the host's radius, so a thick host takes in held
    // cables farther away than the reach.
    if (gap > std::fmax(reach, host_r)) continue;
    const float c = Array3f_dot(T, s->near_direction + 3 * uint64_t(V));
    // Returning false gives up the whole band, because a held neighbour this close cannot simply
    // be left out.
    if (std::fabs(c) < kHeldParallel || k->site_count >= kCableWrapMaxSites) return false;
    k->sites[k->site_count++] = make_site(V, s->near_arc[V], c < 0.0f ? -1.0f : 1.0f, v->largest_radius[V], dist, gap);
  }
  return true;
}

void band_centre(const CableWrapPlaceContext* x, CableWrapCandidate* k, const float* P0, const float* T) {
  const CableWrapCurves* v = x->view;
  const uint32_t n = k->site_count;
  float pts[kCableWrapMaxSites][3];
  float dr = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    CableWrap_curve_point(v, k->sites[i].curve, k->sites[i].arc, pts[i], nullptr, nullptr);
    // Held cables do not count here, so that one thick held cable does not widen the limit through
    // this term.
    if (v->selection[k->sites[i].curve] != kCableWrapFixedHost) dr = std::fmax(dr, k->sites[i].radius);
  }
  float centre[3] = {P0[0], P0[1], P0[2]};
  float rho = k->sites[0].radius;
  // The band is centred on the thickest held cable if that is thicker than the host, otherwise on
  // the host point.
  for (uint32_t i = 0; i < n; ++i)
    if (v->selection[k->sites[i].curve] == kCableWrapFixedHost && k->sites[i].radius > rho) {
      centre[0] = pts[i][0], centre[1] = pts[i][1], centre[2] = pts[i][2];
      rho = k->sites[i].radius;
    }
  // Example: a loose radius of 0.01, a reach of 0.02 and a centre radius of 0.03 give 2 * (0.02 +
  // 0.02) + 0.03 = 0.11. Loose cables extending farther than that are dropped.
  const float limit = 2.0f * (2.0f * dr + x->options->reach) + rho;
  uint32_t kept = 0;
  float enclosing = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float off = across(pts[i], centre, T);
    const bool stays = i == 0 || v->selection[k->sites[i].curve] == kCableWrapFixedHost || off + k->sites[i].radius <= limit;
    if (!stays) continue;
    enclosing = std::fmax(enclosing, off + k->sites[i].radius);
    // Compacts in place. kept never passes i, so no site is overwritten before it has been read,
    // and the host stays at index 0.
    k->sites[kept++] = k->sites[i];
  }
  k->site_count = kept;
  for (int a = 0; a < 3; ++a) k->centre[a] = centre[a];
  k->radius = enclosing;
}

}  // namespace

// Each early return leaves placed at 0, which is how a candidate is rejected. Only the candidate
// and the scratch are written, so ranges can run side by side as long as each has its own scratch.
void CableWrap_place_candidate(const CableWrapPlaceContext* x, CableWrapScratch* s, CableWrapCandidate* k) {
  const CableWrapCurves* v = x->view;
  const CableWrapOptions* o = x->options;
  const bool sleeve = x->sleeve != 0;
  const float size = draw(k->seed, kSizeSalt);
  // 1. Dimensions.
  if (sleeve) {
    k->band_count = 1;
    k->length = o->whole ? o->length_max : size * (o->length_max - o->length_min) + o->length_min;
  } else {
    const int32_t span = o->bands_max - o->bands_min + 1;
    // With 2 to 4 bands and a draw of 0.5, floor(0.5 * 3 * 0.999) = 1 gives 3 bands. The factor
    // keeps a draw of 1 from going past the maximum.
    int32_t count = o->bands_min + int32_t(std::floor(size * float(span) * 0.999f));
    count = std::clamp(count, 1, int32_t(kCableWrapMaxBands));
    const uint64_t B = CableWrap_mix(k->seed ^ kWidthSalt), G = CableWrap_mix(k->seed ^ kGapSalt);
    const float wr = o->width_max - o->width_min;
    // Averaging two draws pulls the first band's width towards the middle of its range.
    float total = (draw_at(B, 1) + draw_at(B, 2)) / 2.0f * wr + o->width_min;
    k->band_width[0] = total;
    k->band_gap[0] = 0.0f;
    for (int32_t j = 1; j < count; ++j) {
      k->band_width[j] = draw_at(B, uint64_t(j)) * wr + o->width_min;
      // Gaps vary between 0.4 and 1.6 times the option for draws from 0 to 1.
      k->band_gap[j] = (draw_at(G, uint64_t(j)) * 1.2f + 0.4f) * o->band_gap;
      total += k->band_width[j] + k->band_gap[j];
    }
    k->band_count = count;
    k->length = total;
  }
  // 2. Position.
  const float h = sleeve ? 0.0f : k->length / 2.0f;
  const float cover = k->cover_end - k->cover_start;
  float position;
  // Slots split the cover evenly and the draw shifts the wrap within its slot. Index 1 of 4 over a
  // cover of 2, with a centred draw, lands at 1.5 * 2 / 4 = 0.75 past the start.
  if (k->index < k->slots)
    position = ((draw(k->seed, kPositionSalt) - 0.5f) * o->spacing_random + float(k->index) + 0.5f) * cover /
                   float(k->slots) +
               k->cover_start;
  else if (k->index == k->slots)
    position = k->cover_start + h + kEndInset;
  else
    position = k->cover_end - h - kEndInset;
  if (!sleeve) {
    // Must precede the clamp: a band longer than the cover would put the low bound above the high
    // one, which std::clamp does not allow.
    if (k->length > cover) return;
    position = std::clamp(position, k->cover_start + k->length / 2.0f, k->cover_end - k->length / 2.0f);
  }
  // 3. The host site.
  k->half_length = k->length / 2.0f;
  k->position = position;
  float P0[3], T[3];
  CableWrap_curve_point(v, k->host, position, P0, T, nullptr);
  // Site 0 is the host from here on. The later steps rely on it for the centre, the radius and the
  // starting arc.
  k->sites[0] = make_site(k->host, position, 1.0f, v->largest_radius[k->host], 0.0f, 0.0f);
  k->site_count = 1;
  // 4. Gathering.
  if (o->gather != 1) gather(x, s, k, P0, T);
  // Noted before cables are dropped or held ones join, so the claim test sees the bundle as it was
  // gathered.
  k->touched_count = k->site_count - 1;
  for (uint32_t i = 1; i < k->site_count; ++i) {
    k->touched_curve[i - 1] = k->sites[i].curve;
    k->touched_arc[i - 1] = k->sites[i].arc;
  }
  // 5. Rings.
  if (!sleeve && x->rings && !pass_rings(x, s, k, P0, T)) return;
  // 6. A partial bundle.
  if (o->gather == 0 && k->site_count > 2 && !k->in_ring && draw(k->seed, kPartialSalt) < o->partial)
    choose_partial(x, k, P0, T);
  // 7. Held neighbours.
  if (!sleeve && !take_held(x, s, k, P0, T)) return;
  // 8. Centre and enclosing radius.
  for (int a = 0; a < 3; ++a) k->axis[a] = T[a];
  if (!sleeve && k->site_count > 1) {
    band_centre(x, k, P0, T);
  } else {
    // A sleeve, or a band around one cable, is centred on the host point and needs no search for
    // an enclosing circle.
    for (int a = 0; a < 3; ++a) k->centre[a] = P0[a];
    k->radius = k->sites[0].radius;
  }
  // 9. Decision and steps.
  const uint32_t n = k->site_count;
  if (n < uint32_t(o->cables_min)) return;
  bool free_site = false;
  for (uint32_t i = 0; i < n && !free_site; ++i) free_site = v->selection[k->sites[i].curve] == kCableWrapHost;
  // A band around a single held cable is refused, but a bundle made only of held cables may still
  // be wrapped.
  if (!free_site && !sleeve && n <= 1) return;
  if (!sleeve) {
    // Clamped as a float first: the length is at most a few hundred metres.
    const float rows = std::clamp(std::ceil(k->length / 0.008f) + 1.0f, 5.0f, 33.0f);
    // Integer halving gives the same number of steps on both sides of the centre. A length of 0.05
    // gives 8 rows, 3 steps and a pitch of 0.05 / 6. The clamp limits the steps to 2..16.
    k->steps = (uint32_t(rows) - 1) / 2;
    k->pitch = k->length / float(2 * k->steps);
  } else {
    float e = 0.0f;
    for (uint32_t i = 0; i < n; ++i) e = std::fmax(e, k->sites[i].path_distance + k->sites[i].radius);
    // Thicker bundles get coarser steps. An extent of 0.05 with a reach of 0.05 gives a pitch of
    // 0.06, and a half length of 0.5 then needs ceil(8.33) = 9 steps.
    k->pitch = std::clamp(0.6f * (e + o->reach), 0.01f, 0.25f);
    const float steps = std::clamp(std::ceil(k->half_length / k->pitch), 1.0f, 1023.0f);
    k->steps = uint32_t(steps);
  }
  // Set last, once the sites, centre, pitch and steps that accepting reads are all filled in.
  k->placed = 1;
}

void CableWrap_place_candidates_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi) {
  (void)worker;
  CableWrapPlaceContext* x = static_cast<CableWrapPlaceContext*>(context);
  // The scratch holds results by curve index, so it is sized for all curves and made once for the
  // range rather than for each candidate.
  CableWrapScratch s;
  if (!CableWrap_scratch_init(&s, x->view->curve_count)) {
    // Several ranges may fail at the same time, so the flag is stored atomically. The candidates
    // of a failed range are left as they were.
    __atomic_store_n(&x->failed, 1u, __ATOMIC_RELAXED);
    return;
  }
  for (uint64_t i = lo; i < hi; ++i) CableWrap_place_candidate(x, &s, &x->candidates[i]);
  CableWrap_scratch_free(&s);
}

}  // namespace brim
