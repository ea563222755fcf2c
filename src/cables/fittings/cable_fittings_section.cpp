// The fittings line's defaults and driver: seeded placement along the
// guides or at their ends, band sizing round the guide's children, the
// per-type shapes, emission on the top layer, then the frames' sources and
// the optional colours.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/batch/cable_batch.h"
#include "cables/draws/cable_draws.h"
#include "cables/fittings/cable_fittings.h"
#include "cables/route/cable_route.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr float kTwoPi = 6.28318530718f;
constexpr float kPi = 3.14159265359f;
// Larger than any fitting index, since at most 60000 fittings are made, so n + kGlassIdOffset
// never equals another fitting's n on the same guide and a bulb's glass never feeds a socket's
// number into the id hash.
constexpr uint64_t kGlassIdOffset = 0x100000;

// Infinities land on the nearer bound. Callers that want another value for a non-finite setting
// test std::isfinite first; `chance` doesn't, so a NaN chance becomes 0.
float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }  // NaN gives lo
uint64_t mix(uint64_t x) { return SplitMix64_mix(x); }
float Vdraw(uint64_t x) { return CableDraw_unit(mix(x)); }
Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

// These counts size the batch before any shape is built, so each must equal the number of points
// its shape writes in run_section. Frames win over the type, because a frame is three points
// whatever it marks.
uint32_t points_of(int32_t type, bool frames) {
  if (frames) return 3;
  switch (type) {
    case 0: return 16;
    case 1: return 5;
    case 2: return 7;
    case 3: return 16;
    case 4: return 2;  // the socket; the glass is a second curve of 9
    default: return 6;
  }
}

// Ties the sources to scope, so each early return of run_section releases them.
struct Guides {
  CableSources s{};
  ~Guides() { CableBuilder_sources_free(&s); }
};

// Owns the fitting list and the batch. Both are freed in the destructor, so keep it a single
// object handed round by reference: a copy would free the same memory twice.
struct Work {
  CableFitting* fittings = nullptr;
  uint64_t count = 0, capacity = 0;
  CableBatch batch{};
  ~Work() {
    Heap_free(fittings);
    CableBuilder_batch_free(&batch);
  }
  // Room grows 0, 64, 192, 448 and so on. The new block goes into `grown` first, so a failed
  // growth doesn't overwrite the pointer that the destructor frees.
  bool push(const CableFitting& f) {
    if (count == capacity) {
      const uint64_t room = 2 * count + 64;
      void* grown = Heap_realloc(fittings, sizeof(CableFitting) * room);
      if (!grown) return false;
      fittings = static_cast<CableFitting*>(grown);
      capacity = room;
    }
    fittings[count++] = f;
    return true;
  }
};

// Band radius and centre from the guide and its children near the band's
// plane.
void size_band(const Curves* strands, const CableAttrView& view, const CableSources& guides,
               const std::vector<std::pair<int64_t, uint32_t>>& children, CableFitting* f) {
  const CableSource& g = guides.cables[f->guide];
  CableSample smp;
  CableBuilder_sources_sample(&guides, f->guide, f->arc, &smp);
  const Vec3 P = V(smp.position), T = V(smp.tangent);
  // A hidden guide contributes neither its centre nor its thickness, so the band then fits the
  // children alone.
  const bool guide_counts = (g.flags & static_cast<uint64_t>(kCableFlagHidden)) == 0;
  const float L = g.length;
  // Furthest a child's point may lie from the band's plane, measured along the tangent, and still
  // count: 0.55 for a guide of length 2. Children that end well short of the band are left out
  // this way.
  const float reach = 0.25f * L + 0.05f;
  const float* X = strands->positions.x.data;
  const float* Y = strands->positions.y.data;
  const float* Z = strands->positions.z.data;
  // Needs `children` sorted by parent. The comparison looks at the parent id alone, so the 0 in
  // the key has no effect.
  auto range = std::equal_range(children.begin(), children.end(), std::make_pair(static_cast<int64_t>(g.id), 0u),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  // The used point of each child (index, or -1).
  std::vector<int64_t> used;
  Vec3 sum = guide_counts ? P : Vec3{0, 0, 0};
  uint64_t averaged = guide_counts ? 1 : 0;
  for (auto it = range.first; it != range.second; ++it) {
    const uint32_t c = it->second;
    const int64_t first = strands->offsets.data[c], end = strands->offsets.data[c + 1];
    const int64_t n = end - first;
    if (n < 2) {
      used.push_back(-1);
      continue;
    }
    // The same relative position on the child; far-off or undefined ratios
    // clamp to the child's ends.
    float at = L > 0.0f ? static_cast<float>(n - 1) * f->arc / L : 0.0f;
    // With 11 points on the child, L = 2 and arc = 0.5, `at` is 10 * 0.5 / 2 = 2.5. The search
    // below then starts from k = 2 and covers points 0 to 5, as k - 3 is cut at 0.
    at = clampf(at, 0.0f, static_cast<float>(n - 1));
    const int64_t k = static_cast<int64_t>(at);
    int64_t best = -1;
    // Starting from infinity with a strict test means a NaN distance is never chosen; if all are
    // NaN, `best` stays -1 and the child is skipped.
    float best_d = INFINITY;
    for (int64_t i = std::max<int64_t>(0, k - 3); i <= std::min<int64_t>(n - 1, k + 3); ++i) {
      const int64_t p = first + i;
      const float d = std::fabs(Vec3_dot(Vec3_sub(Vec3{X[p], Y[p], Z[p]}, P), T));
      if (d < best_d) best_d = d, best = p;
    }
    if (best >= 0 && best_d <= reach) {
      sum = Vec3_add(sum, Vec3{X[best], Y[best], Z[best]});
      ++averaged;
      used.push_back(best);
    } else {
      used.push_back(-1);
    }
  }
  f->centre_known = averaged > 0 ? 1 : 0;
  // With a hidden guide and no usable child nothing was averaged, so M falls back to the guide's
  // own point instead of dividing by zero.
  const Vec3 M = averaged ? Vec3_scale(sum, 1.0f / static_cast<float>(averaged)) : P;
  // Distance from M with the part along the tangent removed, so a child point slightly before or
  // behind the plane doesn't inflate the band.
  auto in_plane = [&](Vec3 p) {
    const Vec3 d = Vec3_sub(p, M);
    return Vec3_length(Vec3_sub(d, Vec3_scale(T, Vec3_dot(d, T))));
  };
  // The radius is the largest of in-plane distance plus strand radius, not an average: a strand
  // 0.03 from the middle with radius 0.005 needs 0.035. Points beyond the radius array count as
  // radius 0.
  float radius = guide_counts ? in_plane(P) + smp.radius : 0.0f;
  for (int64_t p : used) {
    if (p < 0) continue;
    const float r = static_cast<uint64_t>(p) < strands->radius.count ? strands->radius.data[p] : 0.0f;
    radius = std::max(radius, in_plane(Vec3{X[p], Y[p], Z[p]}) + r);
  }
  // The averaged points may sit off the plane, so M is slid along T back into the plane through P.
  // The ring, drawn in N and B, then stays level with its arc position.
  const Vec3 centre = Vec3_sub(M, Vec3_scale(T, Vec3_dot(Vec3_sub(M, P), T)));
  f->centre[0] = centre.x, f->centre[1] = centre.y, f->centre[2] = centre.z;
  // Zero means nothing gave a size; the guide's sampled radius stands in so the ring doesn't
  // collapse.
  f->band_radius = radius == 0.0f ? smp.radius : radius;
  (void)view;
}

void put(CableBatch* b, uint64_t p, Vec3 v, float r) {
  b->x[p] = v.x, b->y[p] = v.y, b->z[p] = v.z;
  b->radius[p] = r;
}

// Writes 16 points from `first`. Dividing by 16 rather than 15 keeps the last point from repeating
// the first, so the caller has to mark the curve closed. At k = 4 the angle is a quarter turn and
// the point lies along B.
void ring(CableBatch* b, uint64_t first, Vec3 centre, Vec3 N, Vec3 B, float ring_radius, float a) {
  for (int k = 0; k < 16; ++k) {
    const float t = kTwoPi * static_cast<float>(k) / 16.0f;
    put(b, first + k, Vec3_add(centre, Vec3_add(Vec3_scale(N, ring_radius * std::cos(t)), Vec3_scale(B, ring_radius * std::sin(t)))), a);
  }
}

// Lifts a whole fitting by the most any point sinks below the ground.
void lift_whole(const CableScene* scene, CableBatch* b, uint64_t first, uint32_t n) {
  // One shift is applied to all points, so the shape is kept. With the ground at 0, a point of
  // radius 0.1 at height 0.04 asks for 0.06, and the largest such demand wins.
  if (!scene || !scene->ground_on) return;
  const Vec3 up = V(scene->up);
  float most = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float h = Vec3_dot(Vec3{b->x[first + i], b->y[first + i], b->z[first + i]}, up);
    // `most` stands first in std::max, so a NaN height leaves it unchanged.
    most = std::max(most, scene->ground_height + b->radius[first + i] - h);
  }
  if (!(most > 0.0f)) return;
  for (uint32_t i = 0; i < n; ++i) {
    b->x[first + i] += most * up.x;
    b->y[first + i] += most * up.y;
    b->z[first + i] += most * up.z;
  }
}

}  // namespace

void CableFittings_settings_init(FittingsSectionSettings* s) {
  if (!s) return;
  *s = FittingsSectionSettings{};
  s->seed = 1;
  s->on = 1;
  s->type = 1;
  s->where = 0;
  s->spacing = 0.5f;
  s->spacing_random = 0.2f;
  s->size = 1.0f;
  s->length = 3.0f;
  s->chance = 1.0f;
  s->slot = 1;
  s->second_slot = 2;
  s->color[0] = 0.14f, s->color[1] = 0.32f, s->color[2] = 0.07f;
  s->color_random = 0.4f;
  s->size_random = 0.3f;
}

void FittingsSectionSettings_init(FittingsSectionSettings* settings) { CableFittings_settings_init(settings); }

// Works in phases: gather guides, choose positions, size bands, fill a batch in parallel, emit it,
// then write sources and colours on the new curves. No picked guide or no surviving candidate
// counts as success and returns 1. A 0 from the last two phases comes after emission, and nothing
// here takes the emitted curves back.
int CableFittings_run_section(Curves* strands, const FittingsSectionSettings* st, const CableScene* scene) {
  if (!strands || !st || !CableBuilder_cable_attrs_ensure(strands)) return 0;
  const float upa[3] = {scene ? scene->up[0] : 0.0f, scene ? scene->up[1] : 1.0f, scene ? scene->up[2] : 0.0f};
  const Vec3 up = V(upa);
  Guides guides;
  if (!CableBuilder_sources_build(strands, st->on, upa, &guides.s)) return 0;
  if (guides.s.cable_count == 0) return 1;
  const float size = std::isfinite(st->size) ? clampf(st->size, 0.05f, 50.0f) : 1.0f;
  const float spacing = std::isfinite(st->spacing) ? clampf(st->spacing, 0.001f, 100000.0f) : 0.5f;
  const float chance = clampf(st->chance, 0.0f, 1.0f);
  const float jitter = clampf(st->spacing_random, 0.0f, 1.0f);
  // Going through 32 bits keeps a negative seed from sign-extending: -1 becomes 4294967295.
  const uint64_t seed = static_cast<uint32_t>(st->seed);
  const bool frames = st->source_count > 0;
  const int32_t type = st->type < 0 ? 0 : (st->type > 5 ? 5 : st->type);

  Work work;
  for (uint64_t j = 0; j < guides.s.cable_count && work.count < kCableFittingsMax; ++j) {
    const CableSource& g = guides.s.cables[j];
    const float L = g.length;
    uint64_t candidates = 0;
    if (st->where == 0) {
      // Clamped in float: a long guide at a fine spacing asks for more than
      // any integer holds.
      const float q = L / spacing;
      // The fraction is dropped: L = 3.2 at spacing 0.5 gives 6.4, so 6 candidates, and a guide
      // shorter than one spacing gets none. A NaN ratio fails the first test and gives 0.
      candidates = q > 0.0f ? static_cast<uint64_t>(q < 4096.0f ? q : 4096.0f) : 0;
    } else if (!g.closed) {
      candidates = st->where == 1 ? 2 : 1;
    }
    // The remaining budget is applied before placement, and the arcs divide by the reduced count,
    // so a cut-down guide is still filled from end to end.
    candidates = std::min<uint64_t>(candidates, kCableFittingsMax - work.count);
    const uint64_t stream = CableDraw_key(seed, g.id);
    const uint64_t c = mix(stream + 0x39B9A00614529B51ull);
    for (uint64_t k = 0; k < candidates; ++k) {
      // Each candidate has its own key, and chance and jitter draw from it at different offsets.
      // Changing the chance therefore removes or adds fittings along a guide without moving the
      // others.
      const uint64_t d = CableDraw_key(c, k);
      if (!(Vdraw(d + 0x22F275E2B25874CEull) < chance)) continue;
      CableFitting f{};
      f.guide = static_cast<uint32_t>(j);
      if (st->where == 0) {
        // The guide is split into equal cells with one fitting in each, at the middle when jitter
        // is 0. For L = 3.2 and 6 candidates the first sits at 0.5 * 3.2 / 6 = 0.267. Full jitter
        // moves it by up to half a cell, so neighbours keep their order.
        f.arc = (static_cast<float>(k) + 0.5f + (Vdraw(d - 0x06248B64E74D8D9Full) - 0.5f) * jitter) * L /
                static_cast<float>(candidates);
      } else if (st->where == 2 || (st->where == 1 && k == 0)) {
        f.arc = 0.0f, f.marker = 1;
      } else {
        // Reached by the second candidate when `where` is 1, and by `where` values other than 0, 1
        // and 2.
        f.arc = L, f.marker = 2;
      }
      if (!work.push(f)) return 0;
    }
  }
  if (work.count == 0) return 1;

  CableAttrView view{};
  if (!CableBuilder_cable_attrs_get(strands, &view)) return 0;
  // Bands are sized for frames too, since the frame builder is given the fitting.
  if (type == 0) {
    std::vector<std::pair<int64_t, uint32_t>> children;
    const uint64_t curves = Curves_curve_count(strands);
    // Curves flagged kCableFlagNoLayer are left out. Fittings carry that flag themselves, so ones
    // placed earlier don't widen a new band.
    for (uint64_t i = 0; i < curves; ++i)
      if (!(view.flags[i] & kCableFlagNoLayer)) children.emplace_back(view.parent[i], static_cast<uint32_t>(i));
    std::sort(children.begin(), children.end());
    Parallel_for(0, work.count, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) size_band(strands, view, guides.s, children, &work.fittings[i]);
    });
  }

  const bool bulbs = type == 4 && !frames;
  // A bulb takes two neighbouring curves: fitting n has its socket at 2n and its glass at 2n + 1.
  // The counts below and the indices in `build` must agree on this.
  const uint64_t curves_out = work.count * (bulbs ? 2 : 1);
  std::vector<uint32_t> counts(curves_out);
  for (uint64_t i = 0; i < work.count; ++i) {
    if (bulbs) {
      counts[2 * i] = 2;
      counts[2 * i + 1] = 9;
    } else {
      counts[i] = points_of(type, frames);
    }
  }
  CableBatch* b = &work.batch;
  if (!CableBuilder_batch_alloc(b, curves_out, counts.data())) return 0;
  const uint64_t slot2 = static_cast<uint64_t>(std::min(st->second_slot, 63));
  // Every fitting writes only its own batch slots; the scene is read-only.
  auto build = [&](uint64_t n) {
    CableFitting* f = &work.fittings[n];
    const CableSource& g = guides.s.cables[f->guide];
    const uint64_t stream = CableDraw_key(seed, g.id);
    CableSample smp;
    CableBuilder_sources_sample(&guides.s, f->guide, f->arc, &smp);
    const Vec3 P = V(smp.position), T = V(smp.tangent), N = V(smp.normal), B = V(smp.binormal);
    const float R = smp.radius;
    const uint64_t cable = bulbs ? 2 * n : n;
    const uint64_t first = b->point_offsets[cable];
    // n is the place in the whole fitting list, not along the guide, so dropping an earlier
    // fitting changes the ids of those after it. Bulb and leaf draws use n in the same way.
    b->id[cable] = CableRoute_seed_mix(seed, g.id, n);
    b->parent[cable] = g.id;
    b->flags[cable] = static_cast<uint64_t>(kCableFlagRigid | kCableFlagNoLayer);
    b->style[cable] = static_cast<uint64_t>(st->style);
    b->slot[cable] = static_cast<uint64_t>(st->slot);
    b->flat[cable] = 1.0f;
    if (frames) {
      b->flags[cable] |= static_cast<uint64_t>(kCableFlagHidden | kCableFlagSourceFitting);
      const CableFittingFrame fr = CableFittings_build_frame(st, scene, f, &smp, stream, n, size);
      for (int k = 0; k < 3; ++k) put(b, first + k, fr.points[k], fr.radius);
      return;
    }
    switch (type) {
      case 0:
      case 3: {
        // Ring thickness follows the cable but is bounded before `size` scales it. A band of
        // radius 0.05 gets 0.004, while one of 0.2 would get 0.016 and is held to 0.006.
        const float a = type == 0 ? clampf(0.08f * f->band_radius, 0.002f, 0.006f) * size
                                  : clampf(0.35f * R, 0.003f, 0.03f) * size;
        // Only 0.3 of the thickness is added, so the ring's inner part sinks into the surface and
        // no gap shows.
        const float ring_radius = (type == 0 ? f->band_radius : R) + 0.3f * a;
        const Vec3 centre = type == 0 && f->centre_known ? V(f->centre) : P;
        ring(b, first, centre, N, B, ring_radius, a);
        b->closed[cable] = 1;
        b->flat[cable] = 0.3f;
        break;
      }
      case 1: {
        // Half the coupling's length, in cable radii: length 3 on a radius of 0.01 gives 0.03, so
        // the part spans 0.06.
        const float t = std::max(st->length, 0.2f) * R;
        for (int k = 0; k < 5; ++k) {
          const float q = static_cast<float>(k) / 4.0f;
          // At an end the full span is laid inward, from 0 to 2t or from L - 2t to L; elsewhere it
          // is centred on the fitting. Sampling the guide at each arc makes the part bend with the
          // cable.
          const float arc = f->marker == 1 ? 2.0f * t * q
                            : f->marker == 2 ? g.length - (1.0f - q) * 2.0f * t
                                             : f->arc - t + 2.0f * t * q;
          CableSample s2;
          CableBuilder_sources_sample(&guides.s, f->guide, arc, &s2);
          put(b, first + k, V(s2.position), (0.35f * size + 1.0f) * s2.radius);
        }
        lift_whole(scene, b, first, 5);
        break;
      }
      case 2: {
        // Points out of the cable: the tangent runs from start to end, so it is turned round at
        // the start.
        const Vec3 D = f->marker == 1 ? Vec3_scale(T, -1.0f) : T;
        const float v = 2.0f * R * std::max(st->length, 0.5f);
        const float rho = (0.9f * size + 1.0f) * R;
        // Offsets along D, negative ones lying back over the cable. Pairs only 0.02R or 0.04R
        // apart change radius almost at once, which makes the steps of the plug.
        const float s[7] = {-0.6f * v, -0.18f * v, -0.18f * v + 0.02f * R, 0.32f * v, 0.32f * v + 0.02f * R,
                            0.55f * v, 0.55f * v + 0.04f * R};
        const float r[7] = {1.12f * R, 1.45f * R, rho, rho, 0.72f * rho, 0.72f * rho, 0.5f * rho};
        for (int k = 0; k < 7; ++k) put(b, first + k, Vec3_add(P, Vec3_scale(D, s[k])), r[k]);
        lift_whole(scene, b, first, 7);
        break;
      }
      case 4: {
        const float a0 = 4.5f * R * size, a1 = 3.0f * R * size, a2 = 1.7f * R * size;
        const uint64_t o = mix(stream + n * kCableDrawIndexK + 0x4F8512E7B1947FFBull);
        const float side = CableDraw_U(o, 0x910A2DEC89025CC1ull) < 0.5f ? -1.0f : 1.0f;
        // The reach ends at the glass's centre, 0.85 a0 past the socket, and the clearance is its
        // radius a0, so the test covers the sphere about to be drawn.
        const Vec3 D = CableFittings_hang_direction(scene, P, Vec3_scale(up, -1.0f), T, 0.5f * R + a1 + 0.85f * a0,
                                                    a0, side);
        const Vec3 socket_end = Vec3_add(P, Vec3_scale(D, 0.5f * R + a1));
        put(b, first, Vec3_add(P, Vec3_scale(D, 0.5f * R)), a2);
        put(b, first + 1, socket_end, a2);
        const uint64_t glass = cable + 1;
        const uint64_t gfirst = b->point_offsets[glass];
        for (int k = 0; k < 9; ++k) {
          // Half a turn traces a sphere of radius a0: the points run from 0.15 a0 inside the
          // socket's end to 1.85 a0 beyond it, widest at k = 4. The radius floor of 0.02 a0 keeps
          // the two poles from having zero width.
          const float t = kPi * static_cast<float>(k) / 8.0f;
          put(b, gfirst + k, Vec3_add(socket_end, Vec3_scale(D, (1.0f - std::cos(t)) * a0 - 0.15f * a0)),
              std::max(std::sin(t) * a0, 0.02f * a0));
        }
        b->id[glass] = CableRoute_seed_mix(seed, g.id, n + kGlassIdOffset);
        b->parent[glass] = g.id;
        // Copied after the socket's flags are set, so both halves are treated alike.
        b->flags[glass] = b->flags[cable];
        b->style[glass] = 0;
        b->slot[glass] = slot2;
        b->flat[glass] = 1.0f;
        break;
      }
      default: {
        const uint64_t o = mix(stream + n * kCableDrawIndexK - 0x0F4FC054AE18DAB9ull);
        const float phi = kTwoPi * CableDraw_U(o, 0x910A2DEC89025CC1ull);
        // A direction square to the cable at a random angle. The leaf leaves that way, tipped
        // downward and a little along the cable, and Q itself is used if the sum can't be
        // normalised.
        const Vec3 Q = Vec3_add(Vec3_scale(N, std::cos(phi)), Vec3_scale(B, std::sin(phi)));
        const Vec3 E = Vec3_normalize_or_fallback(
            Vec3_add(Vec3_sub(Vec3_scale(Q, 0.8f), Vec3_scale(up, 0.55f)),
                     Vec3_scale(T, CableDraw_U(o, 0x1D0B14E4DB018FEDull) - 0.5f)),
            Q);
        // Between 0.048 and 0.112 at size 1.
        const float t = (CableDraw_U(o, 0x975835DE1C9756CEull) * 0.8f + 0.6f) * 0.08f * size;
        // Starts inside the cable, at 0.6 of its radius, so the stalk joins without a gap.
        const Vec3 base = Vec3_add(P, Vec3_scale(Q, 0.6f * R));
        const float a[6] = {0.0f, 0.14f, 0.38f, 0.62f, 0.86f, 1.0f};
        const float w[6] = {0.05f, 0.08f, 0.82f, 1.0f, 0.55f, 0.04f};
        // The sag grows with the square of the distance along the leaf, so the base stays straight
        // while the tip drops 0.35t. The widest point has radius 0.3t.
        for (int k = 0; k < 6; ++k)
          put(b, first + k,
              Vec3_sub(Vec3_add(base, Vec3_scale(E, a[k] * t)), Vec3_scale(up, a[k] * a[k] * 0.35f * t)),
              0.3f * t * w[k]);
        b->flat[cable] = 0.07f;
        // Unlike the plug and coupling, a leaf isn't lifted as one piece: its points are handed
        // over for clearing and its shape may change.
        CableFittings_keep_clear(scene, 0.03f * t, b->x + first, b->y + first, b->z + first, 6);
        break;
      }
    }
  };
  Parallel_for(0, work.count, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t n = lo; n < hi; ++n) build(n);
  });
  // The curves from `before` up to `after` are taken as the emitted ones by both loops below.
  const uint64_t before = Curves_curve_count(strands);
  if (!CableBuilder_batch_emit(b, strands, CableBuilder_max_layer(strands))) return 0;
  const uint64_t after = Curves_curve_count(strands);

  if (frames) {
    AttributeEntry* source = Curves_get_or_add_attribute(strands, "cable_source", kAttributeInt64, kCurvesDomainCurve);
    // Fetched again because emission has added curves since `view` was read.
    CableAttrView v2{};
    if (!source || source->count < after || !CableBuilder_cable_attrs_get(strands, &v2)) return 0;
    int64_t* out = static_cast<int64_t*>(source->data);
    for (uint64_t i = before; i < after; ++i) {
      if (!(v2.flags[i] & kCableFlagSourceFitting)) continue;
      // The pick hangs on the curve's id, not its position, so it doesn't depend on the order of
      // emission. The remainder is defined because `frames` requires a source count above 0.
      const uint64_t pick = mix(CableDraw_key(seed, static_cast<uint64_t>(v2.id[i])) + 0x149263F252B9EF8Eull);
      out[i] = st->sources[pick % st->source_count];
    }
  }
  if (st->set_color) {
    const uint64_t points = Curves_point_count(strands);
    // A colour array that doesn't match the point count is resized with white as the fill, before
    // the new curves are tinted.
    if (strands->colors.count != points && !VectorArray_resize_fill(&strands->colors, points, Vec3{1, 1, 1})) return 0;
    const float vary = std::isfinite(st->color_random) ? clampf(st->color_random, 0.0f, 1.0f) : 0.0f;
    for (uint64_t i = before; i < after; ++i) {
      const uint64_t m = i - before;
      // One brightness factor per curve, within 0.6 * `vary` of 1: the default 0.4 gives 0.76 to
      // 1.24. It is keyed by the curve's place among the new ones, so a bulb's socket and glass
      // get separate factors.
      const float k = (Vdraw(CableDraw_key(seed, m) - 0x03BF3664FB44DF47ull) - 0.5f) * vary * 1.2f + 1.0f;
      for (int64_t p = strands->offsets.data[i]; p < strands->offsets.data[i + 1]; ++p) {
        strands->colors.x.data[p] = st->color[0] * k;
        strands->colors.y.data[p] = st->color[1] * k;
        strands->colors.z.data[p] = st->color[2] * k;
      }
    }
  }
  return 1;
}

}  // namespace brim
