// Tightening of a wrapped mesh (mode 3) like shrinking cloth, and the
// band stages: band centre lines wrapped and smoothed as closed curves,
// band self contact solved by the curve detangle with every rung moved as
// one rigid piece.
#include <algorithm>
#include <cmath>
#include <limits>

#include "curves/detangle/detangle.h"
#include "curves/shrinkwrap/shrinkwrap.h"
#include "fitting/contact/contact.h"
#include "geometry/normals/normals.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Smooths a wrapped mesh in passes and restores the clearance with a contact step after each one.
// A pass reads the mesh positions and writes to a scratch array, so its parallel bodies all see
// the same state until the copy back. Where bands are found, the two points of a rung move
// together around their midpoint; otherwise each point moves along its normal and towards its rest
// position. Band relaxation uses the distances and normals left by the last contact step, so that
// step has to come first. For the curve wrap and the detangle, rung midpoints become closed
// curves, and the results are carried back to the rungs.
constexpr uint64_t kPointGrain = 128;
constexpr int32_t kTightenPasses = 32;
constexpr uint32_t kListLimit = 128;

Vec3 Get(const VectorArray* v, uint64_t i) { return VectorArray_get(v, i); }
bool Pinned(const ShrinkwrapContact* c, uint32_t p) { return c->pinned && c->pinned[p]; }
// Valid only for work whose bands were initialised with a ShrinkwrapContact as owner, as
// Shrinkwrap_tighten does.
ShrinkwrapContact* Owner(const ShrinkwrapBandWork* w) { return static_cast<ShrinkwrapContact*>(w->bands.owner); }

// Returns -1 for a point without a weight, which callers can tell from a weight of 0. A single
// value holds for all points, while a longer array leaves points past its end unweighted.
float Pin_weight(const FloatArray* w, uint64_t p) {
  if (!w || w->count == 0) return -1.0f;
  if (w->count == 1) return w->data[0];
  return p < w->count ? w->data[p] : -1.0f;
}

uint32_t End(const MeshBands& b, int32_t rung, int e) { return static_cast<uint32_t>(b.rung_points.data[2 * rung + e]); }

Vec3 Rung_midpoint(const VectorArray* x, const MeshBands& b, int32_t rung) {
  return Vec3_scale(Vec3_add(Get(x, End(b, rung, 0)), Get(x, End(b, rung, 1))), 0.5f);
}

// The pin value of a rung's curve point: 1 for a pinned end, else the
// larger weight of its ends (0 without weights).
float Rung_pin(const ShrinkwrapContact* c, const MeshBands& b, int32_t rung) {
  const uint32_t a = End(b, rung, 0), e = End(b, rung, 1);
  if (Pinned(c, a) || Pinned(c, e)) return 1.0f;
  return std::fmax(std::fmax(Pin_weight(c->options->pin_weights, a), Pin_weight(c->options->pin_weights, e)), 0.0f);
}

// One closed curve per band through its rung midpoints in walk order, with
// a pin value per point.
bool Band_curves(const ShrinkwrapContact* c, const MeshBands& b, Curves* curves, FloatArray* pins) {
  VectorArray loop;
  VectorArray_init(&loop);
  // The curves must start empty, since later code takes curve point j to be the rung at walk entry
  // j. The count check at the end guards the same pairing.
  bool ok = curves->offsets.count == 1;
  for (uint64_t k = 0; ok && k + 1 < b.band_offsets.count; ++k) {
    VectorArray_clear(&loop);
    for (int32_t j = b.band_offsets.data[k]; ok && j < b.band_offsets.data[k + 1]; ++j) {
      const int32_t r = b.walk.data[j];
      ok = VectorArray_push(&loop, Rung_midpoint(&c->mesh->positions, b, r)) && FloatArray_push(pins, Rung_pin(c, b, r));
    }
    ok = ok && Curves_add_curve(curves, &loop, 1);
  }
  VectorArray_free(&loop);
  return ok && Curves_point_count(curves) == b.walk.count;
}

// The cumulative lengths of band k's midpoint loop from the first midpoint
// array; returns the loop length.
float Loop_lengths(const ShrinkwrapBandWork* w, uint64_t k, float* len) {
  const MeshBands& b = w->bands;
  const int32_t lo = b.band_offsets.data[k], count = b.band_offsets.data[k + 1] - lo;
  // Writes count + 1 entries, the last one closing the loop. Four midpoints in a square of side 2
  // give 0, 2, 4, 6, 8.
  len[0] = 0;
  for (int32_t j = 0; j < count; ++j) {
    const Vec3 p = Get(&b.midpoints, b.walk.data[lo + j]), q = Get(&b.midpoints, b.walk.data[lo + (j + 1) % count]);
    len[j + 1] = len[j] + Vec3_distance(p, q);
  }
  return len[count];
}

// The fraction of a step d from p that keeps offset + eps before a facing
// target face (1 when none).
float Travel_fraction(const ShrinkwrapContact* c, Vec3 p, Vec3 d) {
  // The step must not be zero, because it is divided by its length; both callers first test that
  // it is longer than two epsilons.
  const float length = Vec3_length(d);
  const Vec3 u = Vec3_scale(d, 1.0f / length);
  const float o[3] = {p.x, p.y, p.z}, dir[3] = {u.x, u.y, u.z};
  const RayHit hit = Bvh_cast_ray(c->target_tree, o, dir, 1, 0, c->epsilon, length + c->offset, 1, 0.0f, 0.0f);
  if (!hit.hit) return 1.0f;
  const float k = Vec3_dot(Vec3_normalized(Vec3{hit.normal[0], hit.normal[1], hit.normal[2]}), u);
  // A face turned along or away from the direction of travel does not limit the step.
  if (!(k < 0)) return 1.0f;
  // A slanted approach needs a longer stop distance to keep the same perpendicular gap. For a hit
  // at 1, a clearance of 0.11 and k = -0.5, the point stops 0.22 short at 0.78, which is 0.65 of a
  // step of 1.2. The floor of 0.01 bounds the stop distance at grazing angles.
  return std::fmax(hit.distance - (c->offset + c->epsilon) / std::fmax(-k, 0.01f), 0.0f) / length;
}

// Moves the rungs of band k towards a smoother loop and then spaces them evenly. Results go to
// scratch, step and the band's own midpoint and length entries, so bands can run in parallel as
// long as they share no rungs.
void Band_relax_body(ShrinkwrapBandWork* w, uint64_t k) {
  ShrinkwrapContact* c = Owner(w);
  MeshBands& b = w->bands;
  const VectorArray* x = &c->mesh->positions;
  const int32_t lo = b.band_offsets.data[k], count = b.band_offsets.data[k + 1] - lo;
  // Each band needs one length more than it has rungs, hence the extra k. If band 0 has 4 rungs,
  // band 1 has lo = 4 and starts at entry 5.
  float* len = b.arc_lengths.data + lo + k;
  const FloatArray* weights = c->options->pin_weights;
  const float eps = c->epsilon, offset = c->offset;
  bool respace = true;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t r = b.walk.data[lo + j];
    VectorArray_set(&b.midpoints, r, Rung_midpoint(x, b, r));
    for (int e = 0; e < 2; ++e)
      if (Pinned(c, End(b, r, e)) || Pin_weight(weights, End(b, r, e)) > 0) respace = false;
  }
  const float L = Loop_lengths(w, k, len);
  const uint32_t first = static_cast<uint32_t>(lo);
  for (int32_t j = 0; j < count; ++j) {
    const int32_t r = b.walk.data[lo + j];
    const Vec3 m = Get(&b.midpoints, r), rest = Rung_midpoint(&c->rest, b, r);
    const Vec3 f = Vec3_add(Get(&b.midpoints, b.walk.data[lo + (j + 1) % count]),
                            Get(&b.midpoints, b.walk.data[lo + (j + count - 1) % count]));
    // Samples a twelfth of the loop to either side, so this part of the smoothing acts over a
    // length that does not depend on the number of rungs.
    const Vec3 g = Vec3_add(Band_sample_closed(w, first, uint32_t(count), len, len[j] + L / 12),
                            Band_sample_closed(w, first, uint32_t(count), len, len[j] - L / 12));
    // The two neighbours at 0.2 and the two samples at 0.3 sum to one, so this is a weighted
    // average minus m and vanishes where the average already equals m.
    const Vec3 smooth = Vec3_sub(Vec3_add(Vec3_scale(f, 0.2f), Vec3_scale(g, 0.3f)), m);
    Vec3 d = Vec3_scale(Vec3_add(Vec3_scale(smooth, 0.65f * w->s1), Vec3_scale(Vec3_sub(rest, m), 0.02f * (1 - w->s1))),
                        w->s2);
    float factor = 1;
    for (int e = 0; e < 2; ++e) {
      const uint32_t p = End(b, r, e);
      // Close to the target, the part of the step that heads inwards is removed and the sliding or
      // outward part is kept.
      if (c->signed_distance.data[p] <= 8 * eps + offset) {
        const Vec3 n = Get(&c->contact_normal, p);
        d = Vec3_sub(d, Vec3_scale(n, std::fmin(Vec3_dot(d, n), 0.0f)));
      }
      const float pw = Pin_weight(weights, p);
      if (Pinned(c, p)) factor = 0;
      else if (pw >= 0) factor = std::fmin(factor, 1 - std::fmin(pw, 1.0f));
    }
    d = Vec3_scale(d, factor);
    const float cap = L / 32;
    if (Vec3_length(d) > cap) d = Vec3_scale(Vec3_normalized(d), cap);
    // Tiny steps skip the ray casts, which also keeps a zero step away from the division in
    // Travel_fraction.
    if (Vec3_length(d) > 2 * eps) {
      // The smaller fraction is applied to both ends, so the rung is not stretched or turned when
      // just one end is blocked.
      const float s = std::fmin(Travel_fraction(c, Get(x, End(b, r, 0)), d), Travel_fraction(c, Get(x, End(b, r, 1)), d));
      d = Vec3_scale(d, std::fmin(s, 1.0f));
    }
    for (int e = 0; e < 2; ++e) {
      const uint32_t p = End(b, r, e);
      VectorArray_set(&w->scratch, p, Vec3_add(Get(x, p), d));
      // Holds the relax step for the convergence test; the shift from respacing below is not
      // included.
      w->step.data[p] = Vec3_length(d);
    }
    VectorArray_set(&b.relaxed_midpoints, r, Vec3_add(m, d));
  }
  if (!respace) return;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t r = b.walk.data[lo + j];
    // Done only after the loop above, which still needs the old midpoints of its neighbours. From
    // here on, lengths and samples follow the relaxed loop.
    VectorArray_set(&b.midpoints, r, Get(&b.relaxed_midpoints, r));
  }
  const float L2 = Loop_lengths(w, k, len);
  for (int32_t j = 0; j < count; ++j) {
    const int32_t r = b.walk.data[lo + j];
    const Vec3 m = Get(&b.midpoints, r);
    // Rung j aims for an equal share of the loop: with length 8 and 4 rungs, rung 1 aims for
    // distance 2 and rung 0 keeps its place.
    const Vec3 at = Band_sample_closed(w, first, uint32_t(count), len, float(j) * L2 / float(count));
    const Vec3 mid = Vec3_add(m, Vec3_scale(Vec3_sub(at, m), w->s1));
    // The ends are rebuilt from the rest shape, which gives the rung back its rest width and
    // direction.
    const Vec3 half = Vec3_scale(Vec3_sub(Get(&c->rest, End(b, r, 1)), Get(&c->rest, End(b, r, 0))), 0.5f);
    VectorArray_set(&w->scratch, End(b, r, 0), Vec3_sub(mid, half));
    VectorArray_set(&w->scratch, End(b, r, 1), Vec3_add(mid, half));
  }
}

void Relax_body(ShrinkwrapBandWork* w, uint64_t p) {
  ShrinkwrapContact* c = Owner(w);
  const VectorArray* x = &c->mesh->positions;
  const Vec3 at = Get(x, p);
  Vec3 sum{0, 0, 0};
  int32_t count = 0;
  // Uses the spread lists when they reach this point and the direct mesh neighbours otherwise.
  const bool lists = w->list_offsets.count > p + 1;
  const int32_t* items = lists ? w->list.data : c->topology->point_neighbors.data;
  const int32_t* offsets = lists ? w->list_offsets.data : c->topology->point_neighbor_offsets.data;
  for (int32_t k = offsets[p]; k < offsets[p + 1]; ++k, ++count) sum = Vec3_add(sum, Vec3_sub(Get(x, items[k]), at));
  // A point without neighbours gets a zero vector instead of a division by zero.
  const Vec3 lambda = count ? Vec3_scale(sum, 1.0f / float(count)) : Vec3{0, 0, 0};
  const Vec3 n = Get(&c->mesh->normals, p);
  const float pw = Pin_weight(c->options->pin_weights, p);
  // The clamp turns the -1 of an unweighted point into 0, so it moves freely.
  const float weight = Pinned(c, uint32_t(p)) ? 0.0f : 1 - std::clamp(pw, 0.0f, 1.0f);
  // Only the part of the neighbour average along the normal is used, so smoothing does not slide
  // points over the surface. The normals must match the current positions, which is why the caller
  // recomputes them at each pass.
  Vec3 d = Vec3_scale(Vec3_add(Vec3_scale(n, Vec3_dot(lambda, n) * 0.65f * w->s1),
                               Vec3_scale(Vec3_sub(Get(&c->rest, p), at), 0.02f * (1 - w->s1))),
                      weight);
  // A step is held to a twentieth of the component's diagonal: a diagonal of 2 allows 0.1.
  const float cap = 0.05f * c->component_diagonal.data[c->component.data[p]];
  float length = Vec3_length(d);
  if (length > cap) {
    d = Vec3_scale(d, cap / length);
    length = cap;
  }
  if (length > 2 * c->epsilon) {
    const float s = Travel_fraction(c, at, d);
    if (s < 1) d = Vec3_scale(d, s), length *= s;
  }
  VectorArray_set(&w->scratch, p, Vec3_add(at, d));
  w->step.data[p] = length;
}

// Publishes a whole pass at once; it must wait until the parallel bodies are done, as they still
// read the positions.
bool Copy_scratch(ShrinkwrapBandWork* w) { return VectorArray_copy(&w->scratch, &Owner(w)->mesh->positions) != 0; }

bool Collapsed(const ShrinkwrapBandWork* w) {
  const ShrinkwrapContact* c = Owner(w);
  const MeshBands& b = w->bands;
  const VectorArray* x = &c->mesh->positions;
  for (uint64_t k = 0; k + 1 < b.band_offsets.count; ++k) {
    const int32_t lo = b.band_offsets.data[k], count = b.band_offsets.data[k + 1] - lo;
    for (int32_t j = 0; j < count; ++j) {
      const int32_t r = b.walk.data[lo + j], s = b.walk.data[lo + (j + 1) % count];
      const Vec3 u = Vec3_add(Get(x, End(b, r, 0)), Get(x, End(b, r, 1)));
      const Vec3 v = Vec3_add(Get(x, End(b, s, 0)), Get(x, End(b, s, 1)));
      // u and v are sums of two ends, twice the midpoints, so the test fires when neighbouring
      // midpoints are closer than two epsilons.
      if (Vec3_distance(u, v) < 4 * c->epsilon) return true;
    }
  }
  return false;
}

void Work_free(ShrinkwrapBandWork* w) {
  MeshBands_free(&w->bands);
  VectorArray_free(&w->scratch);
  PodArray_free(AsPod(&w->step));
  PodArray_free(AsPod(&w->list_offsets));
  PodArray_free(AsPod(&w->list));
}

// The hook's view of the band curves during the detangle.
struct DetangleHook {
  ShrinkwrapContact* c;
  MeshBands* bands;
  // Indexed by walk entry, like the curve points, and not by rung number.
  VectorArray halves, normals;
  int32_t stride, calls;
};

Vec3 Rung_normal(const ShrinkwrapContact* c, const MeshBands& b, int32_t r) {
  return Vec3_normalized(Vec3_add(Get(&c->contact_normal, End(b, r, 0)), Get(&c->contact_normal, End(b, r, 1))));
}

// Carries the curve points to the rungs, runs the contact step on the mesh and writes the
// resulting midpoints back to the curves. Returns the larger of the deepest contact push and the
// farthest any curve point had to move.
float Detangle_hook(void* user, Curves* curves) {
  auto* h = static_cast<DetangleHook*>(user);
  ShrinkwrapContact* c = h->c;
  const MeshBands& b = *h->bands;
  VectorArray* x = &c->mesh->positions;
  const uint64_t n = b.walk.count;
  // With another point count, entry j would no longer stand for the same rung, so nothing is
  // moved.
  if (Curves_point_count(curves) != n) return 0;
  for (uint64_t j = 0; j < n; ++j) {
    const int32_t r = b.walk.data[j];
    const Vec3 p = Get(&curves->positions, j), half = Get(&h->halves, j);
    if (!Pinned(c, End(b, r, 0))) VectorArray_set(x, End(b, r, 0), Vec3_sub(p, half));
    if (!Pinned(c, End(b, r, 1))) VectorArray_set(x, End(b, r, 1), Vec3_add(p, half));
  }
  // With a stride of 3, the first two calls just place the rungs and report 0, and the third also
  // runs the contact step.
  if (h->stride > 1 && ++h->calls % h->stride != 0) return 0;
  float worst = Shrinkwrap_contact_step(c);
  const bool radii = curves->radius.count == n;
  for (uint64_t j = 0; j < n; ++j) {
    const int32_t r = b.walk.data[j];
    const Vec3 a = Get(x, End(b, r, 0)), e = Get(x, End(b, r, 1));
    const Vec3 mid = Vec3_scale(Vec3_add(a, e), 0.5f);
    worst = std::fmax(worst, Vec3_distance(Get(&curves->positions, j), mid));
    VectorArray_set(&curves->positions, j, mid);
    const Vec3 half = Vec3_scale(Vec3_sub(e, a), 0.5f);
    // Read back from the mesh because the rung may have changed, for instance when one end is
    // pinned and only the other was moved.
    VectorArray_set(&h->halves, j, half);
    VectorArray_set(&h->normals, j, Rung_normal(c, b, r));
    if (radii) curves->radius.data[j] = Vec3_length(half) + 0.5f * c->thickness;
  }
  return worst;
}

}  // namespace

// Measures from the mesh positions, not from the stored midpoints, which are out of date once a
// contact step has moved the rungs.
float Shrinkwrap_band_length(const ShrinkwrapBandWork* w) {
  const ShrinkwrapContact* c = Owner(w);
  const MeshBands& b = w->bands;
  float total = 0;
  for (uint64_t k = 0; k + 1 < b.band_offsets.count; ++k) {
    const int32_t lo = b.band_offsets.data[k], count = b.band_offsets.data[k + 1] - lo;
    for (int32_t j = 0; j < count; ++j)
      total += Vec3_distance(Rung_midpoint(&c->mesh->positions, b, b.walk.data[lo + j]),
                             Rung_midpoint(&c->mesh->positions, b, b.walk.data[lo + (j + 1) % count]));
  }
  return total;
}

// Returns the point at distance x along the closed loop, where x may be negative or exceed the
// loop length. lengths must hold count + 1 entries for the current midpoints.
Vec3 Band_sample_closed(const ShrinkwrapBandWork* w, uint32_t first, uint32_t count, const float* lengths, float x) {
  const MeshBands& b = w->bands;
  const float total = lengths[count];
  if (!(total > 0)) return Get(&b.midpoints, b.walk.data[first]);
  x = std::fmod(x, total);
  // fmod keeps the sign of x, so on a loop of length 8 a distance of -1 becomes 7.
  if (x < 0) x += total;
  // The segment [k, k + 1] holding x.
  uint32_t k = uint32_t(std::upper_bound(lengths, lengths + count + 1, x) - lengths);
  // For lengths 0, 2, 4, 6, 8 and x = 5, the search stops at index 3, giving k = 2 and t = 0.5.
  // Rounding can leave x equal to the total; the search then runs past the end and min brings k
  // back to the last segment.
  k = k == 0 ? 0 : std::min(k - 1, count - 1);
  // Coinciding midpoints make a segment of zero length, and the floor keeps the division finite.
  const float t = (x - lengths[k]) / std::fmax(lengths[k + 1] - lengths[k], 1e-20f);
  const Vec3 p = Get(&b.midpoints, b.walk.data[first + k]), q = Get(&b.midpoints, b.walk.data[first + (k + 1) % count]);
  return Vec3_add(p, Vec3_scale(Vec3_sub(q, p), t));
}

// Returns 0 if the curves could not be built, in which case no position has been written and
// Shrinkwrap_tighten goes on to its relaxation passes.
int32_t Shrinkwrap_band_wrap_curves(ShrinkwrapBandWork* w) {
  ShrinkwrapContact* c = Owner(w);
  const MeshBands& b = w->bands;
  Curves curves;
  Curves_init(&curves);
  FloatArray pins{};
  int32_t ok = Band_curves(c, b, &curves, &pins) && FloatArray_zeros(&curves.radius, Curves_point_count(&curves));
  if (ok) {
    CurvesShrinkwrapOptions o{};
    o.mode = kShrinkwrapPlanarWrap;
    o.offset = c->offset;
    o.tighten = 1.0f;  // mode 4 wraps only with a positive strength
    o.weights = &pins;
    Curves_shrinkwrap_target(c->target, &o, &curves, 1, c->target_tree, 0);
    VectorArray* x = &c->mesh->positions;
    for (uint64_t j = 0; j < b.walk.count; ++j) {
      const int32_t r = b.walk.data[j];
      const uint32_t p = End(b, r, 0), q = End(b, r, 1);
      if (Pinned(c, p) || Pinned(c, q)) continue;
      // The half vector is taken before either end is written, so the rung keeps its width and
      // direction and just its midpoint moves.
      const Vec3 half = Vec3_scale(Vec3_sub(Get(x, q), Get(x, p)), 0.5f), mid = Get(&curves.positions, j);
      VectorArray_set(x, p, Vec3_sub(mid, half));
      VectorArray_set(x, q, Vec3_add(mid, half));
    }
  }
  PodArray_free(AsPod(&pins));
  Curves_free(&curves);
  return ok;
}

// Returns 1 on success and 0 when memory ran out. With a positive strength it wraps or relaxes the
// mesh and blends the result with the rest shape; with none it only respaces collapsed bands.
int32_t Shrinkwrap_tighten(ShrinkwrapContact* c) {
  const ShrinkwrapOptions& o = *c->options;
  const uint64_t n = Geometry_point_count(c->mesh);
  const float eps = c->epsilon;
  ShrinkwrapBandWork w{};
  MeshBands_init(&w.bands, c->mesh, c->topology, c);
  VectorArray_init(&w.scratch);
  w.s1 = 1;
  w.s2 = 1;
  VectorArray best, start;
  VectorArray_init(&best);
  VectorArray_init(&start);
  int32_t no_memory = 0;
  bool ok = VectorArray_resize_fill(&w.scratch, n, Vec3{0, 0, 0}) && FloatArray_zeros(&w.step, n) &&
            IntArray_push(&w.list_offsets, 0);
  // A zero result alone means there are no bands and the per-point route is taken; no_memory tells
  // that apart from a failed allocation.
  const bool bands = ok && c->partner.count > 0 && MeshBands_detect(&w.bands, &no_memory);
  ok = ok && !no_memory;
  const uint64_t band_count = bands ? w.bands.band_offsets.count - 1 : 0;
  if (ok && o.tighten > 0) {
    bool wrapped = false;
    float best_length = std::numeric_limits<float>::infinity();
    if (bands) {
      // Fills the distances and normals that band relaxation reads if the curve wrap fails.
      Shrinkwrap_contact_step(c);
      wrapped = Shrinkwrap_band_wrap_curves(&w) != 0;
      if (!wrapped) {
        best_length = Shrinkwrap_band_length(&w);
        ok = VectorArray_copy(&c->mesh->positions, &best) && VectorArray_resize_fill(&start, n, Vec3{0, 0, 0});
      }
    } else {
      for (uint64_t p = 0; p < n && ok; ++p) {
        const float radius = std::fmax(eps, 0.35f * c->component_diagonal.data[c->component.data[p]]);
        // Each call appends the neighbours of p to one shared list, and the list's new length
        // closes the range of p. The lists are built once, from the shape before the first pass.
        ok = Shrinkwrap_geodesic_spread(c, uint32_t(p), 0.0f, radius, &w.list, kListLimit) &&
             IntArray_push(&w.list_offsets, int32_t(w.list.count));
      }
    }
    if (ok && !wrapped) {
      // Lets contact steps skip points and edges by their stored distances. It is cleared again at
      // the end on success and failure alike.
      c->incremental = 1;
      for (int32_t i = 0; i < kTightenPasses && ok; ++i) {
        if (bands) {
          ok = VectorArray_copy(&c->mesh->positions, &start);
          if (!ok) break;
          Parallel_for(0, band_count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
            for (uint64_t k = lo; k < hi; ++k) Band_relax_body(&w, k);
          });
        } else {
          VectorArray normals = MeshOps_vertex_normals(c->mesh);
          const bool fits = VectorArray_length(&normals) == n;
          // The mesh takes over the new array, so the old one is released first.
          VectorArray_free(&c->mesh->normals);
          c->mesh->normals = normals;
          c->mesh->has_normals = fits ? 1u : 0u;
          if (!fits) {
            ok = false;  // normals are only short when memory ran out
            break;
          }
          Parallel_for(0, n, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
            for (uint64_t p = lo; p < hi; ++p) Relax_body(&w, p);
          });
        }
        ok = Copy_scratch(&w);
        if (!ok) break;
        float g = 0;
        for (uint64_t p = 0; p < n; ++p) g = std::fmax(g, w.step.data[p]);
        const float h = Shrinkwrap_contact_step(c);
        if (bands) {
          const float l = Shrinkwrap_band_length(&w);
          // A pass that makes the bands over 5 % longer than the best is undone and the step scale
          // halved. From 1, the fifth such pass brings the scale to 0.03125 and ends the loop.
          // Smaller growth is accepted but not kept as the best.
          if (l > 1.05f * best_length) {
            ok = VectorArray_copy(&start, &c->mesh->positions);
            // Brings the stored distances and normals back in line with the restored positions
            // before the next pass reads them.
            Shrinkwrap_contact_step(c);
            w.s2 *= 0.5f;
            if (w.s2 < 0.0625f) break;
          } else if (l < best_length) {
            ok = VectorArray_copy(&c->mesh->positions, &best);
            best_length = l;
          }
        }
        // Finished once both the largest relax step and the deepest contact push are small; either
        // alone could hide that the two still work against each other.
        if (std::fmax(g, h) <= 8 * eps) break;
      }
      // The last pass need not be the shortest, so the best shape is put back.
      if (bands && ok) ok = VectorArray_copy(&best, &c->mesh->positions);
    }
    // This output receives the tightened shape at full strength, before the blend below.
    if (ok && c->output[1]) ok = VectorArray_copy(&c->mesh->positions, c->output[1]);
    if (ok) {
      const float s = std::clamp(o.tighten, 0.0f, 1.0f);
      for (uint64_t p = 0; p < n; ++p) {
        const Vec3 r = Get(&c->rest, p);
        // A strength of 0.25 goes a quarter of the way from the rest shape to the tightened one.
        // Blending two clear shapes can cut through the target, hence the contact step that
        // follows.
        VectorArray_set(&c->mesh->positions, p, Vec3_add(r, Vec3_scale(Vec3_sub(Get(&c->mesh->positions, p), r), s)));
      }
      Shrinkwrap_contact_step(c);
    }
  } else if (ok && bands && Collapsed(&w)) {
    // Rungs that collapsed onto each other are only respaced.
    w.s2 = 0;
    // The zero scale cancels each relax step, so the rungs move just by respacing and a band with
    // a pinned or weighted end stays as it is.
    Parallel_for(0, band_count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) Band_relax_body(&w, k);
    });
    ok = Copy_scratch(&w);
    if (ok) Shrinkwrap_contact_step(c);
  }
  c->incremental = 0;
  VectorArray_free(&best);
  VectorArray_free(&start);
  Work_free(&w);
  return ok ? 1 : 0;
}

// Returns 1 once the detangle has run, even if some contact remains. On 0, *no_memory separates a
// failed allocation from a mesh without bands; the pointer may be null.
int32_t Shrinkwrap_band_detangle(ShrinkwrapContact* c, int32_t* no_memory) {
  int32_t memory = 0;
  if (no_memory) *no_memory = 0;
  if (c->partner.count == 0) return 0;
  MeshBands bands;
  MeshBands_init(&bands, c->mesh, c->topology, c);
  DetangleHook hook{c, &bands, {}, {}, 1, 0};
  VectorArray_init(&hook.halves);
  VectorArray_init(&hook.normals);
  Curves curves;
  Curves_init(&curves);
  FloatArray pins{};
  int32_t ran = 0;
  if (MeshBands_detect(&bands, &memory)) {
    const uint64_t n = bands.walk.count;
    bool ok = Band_curves(c, bands, &curves, &pins) && FloatArray_zeros(&curves.radius, n) &&
              VectorArray_resize_fill(&hook.halves, n, Vec3{0, 0, 0}) &&
              VectorArray_resize_fill(&hook.normals, n, Vec3{0, 0, 0});
    float largest = 0;
    for (uint64_t j = 0; j < n && ok; ++j) {
      const int32_t r = bands.walk.data[j];
      const Vec3 a = Get(&c->mesh->positions, End(bands, r, 0)), b = Get(&c->mesh->positions, End(bands, r, 1));
      // The hook places the rung ends from these halves on its first call, so they must be filled
      // before the detangle starts.
      VectorArray_set(&hook.halves, j, Vec3_scale(Vec3_sub(b, a), 0.5f));
      VectorArray_set(&hook.normals, j, Rung_normal(c, bands, r));
      // Half the rung's width plus half the thickness: a width of 0.4 and a thickness of 0.02 give
      // 0.21.
      curves.radius.data[j] = 0.5f * Vec3_distance(a, b) + 0.5f * c->thickness;
      largest = std::fmax(largest, curves.radius.data[j]);
    }
    if (ok) {
      const ShrinkwrapOptions& o = *c->options;
      CurvesDetangleOptions d;
      CurvesDetangleOptions_init(&d);
      d.bias = 1;
      d.spread = o.envelope_radius > 0 ? o.envelope_radius : 8 * largest;
      d.falloff_start = std::clamp(o.falloff_start, 0.0f, 0.9f);
      d.reference_directions = &hook.normals;
      d.residual_callback = Detangle_hook;
      d.callback_user = &hook;
      const int32_t iterations = o.iterations > 0 ? o.iterations : 24;
      c->incremental = 1;
      // Contact steps run at every third call during the main solve. The stride returns to 1
      // afterwards, so that each later call reports a real residual and not the 0 of a skipped
      // one.
      hook.stride = 3;
      Curves_detangle(&curves, 0, iterations, 1, 0, &pins, &d, &curves);
      c->incremental = 0;
      hook.stride = 1;
      const float limit = 4 * c->epsilon;
      // This call itself moves the mesh and runs a contact step. If the residual is still above
      // the limit, a short second solve follows.
      if (Detangle_hook(&hook, &curves) > limit) {
        Curves_detangle(&curves, 0, 4, 1, 0, &pins, &d, &curves);
        // The body is empty because the hook in the condition does the work: up to eight more
        // rounds of contact, ending early once the residual is within the limit.
        for (int k = 0; k < 8 && Detangle_hook(&hook, &curves) > limit; ++k) {
        }
      }
      ran = 1;
    } else {
      memory = 1;
    }
  }
  if (no_memory) *no_memory = memory;
  PodArray_free(AsPod(&pins));
  Curves_free(&curves);
  VectorArray_free(&hook.halves);
  VectorArray_free(&hook.normals);
  MeshBands_free(&bands);
  return ran;
}

}  // namespace brim
