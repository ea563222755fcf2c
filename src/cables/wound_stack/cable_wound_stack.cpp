// The stacking of wound cables per source and the lift application.
#include "cables/wound_stack/cable_wound_stack.h"

#include <cmath>
#include <cstring>

#include "cables/draws/cable_draws.h"
#include "cables/source_queries/cable_source_queries.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Keeps cables wound round a source clear of each other by using what a per-source grid already
// holds as the floor for the next run. Child curves are matched to sources by id and their pinned
// stretches projected into arrays of the context. The stacking body then builds a grid for a
// source, records those children and takes its cables in turn, querying, tightening, smoothing and
// recording their runs. Results collect in the context's `lift`; the apply step adds them to the
// batch points. It must follow all stacking, which measures arc lengths on unmoved points.
constexpr float kPi = 3.14159265358979f, kTwoPi = 6.28318530717958647f;

float wrap_pi(float d) {
  // d into [-pi, pi)
  if (!std::isfinite(d)) return 0.0f;
  // fmod keeps the sign of its first argument, so a negative remainder needs one more turn. For
  // 3.5 the remainder 0.36 gives -2.78; for -3.5 the remainder -0.36 becomes 5.92 and gives 2.78.
  d = std::fmod(d + kPi, kTwoPi);
  if (d < 0.0f) d += kTwoPi;
  return d - kPi;
}

// The children of source a: every stretch's points recorded as capsules,
// chained while they lie near the wound layers.
void record_children(const CableAlongContext* ctx, CableWindGrid* grid, uint32_t a, float D) {
  const uint64_t curves = ctx->curves ? Curves_curve_count(ctx->curves) : 0;
  const float half = 0.5f * ctx->sources->cables[a].length, high = 2.2f * ctx->radius_max;
  for (uint64_t k = 0; k < curves; ++k) {
    // `child_curve` holds the source index plus one, so 0 can mean that the curve hangs on no
    // source.
    if (ctx->child_curve[k] != a + 1) continue;
    bool chain = false;
    float ps = 0, pf = 0, ph = 0;
    for (uint32_t i = ctx->child_first[k]; i < ctx->child_first[k + 1]; ++i) {
      if (ctx->child_start[i]) chain = false;
      const float s = ctx->child_at[i], phi = ctx->child_angle[i], rho = ctx->child_radius_pt[i];
      float h = ctx->child_height[i];
      // Written as a negated comparison so that a NaN height is dropped too. Dropping a point ends
      // the chain, so no capsule bridges the gap it leaves.
      if (!(h <= D)) {
        chain = false;
        continue;
      }
      h = h > 0.0f ? h : 0.0f;
      // A high point still counts when something recorded lies close beneath it. It is dropped
      // when the gap down to the recorded layers is itself at least `high`, so the result depends
      // on the points and curves recorded before it.
      if (h >= high && h - CableWindGrid_lift(grid, s, phi, rho) >= high) {
        chain = false;
        continue;
      }
      // A chain opens with a point capsule rounded at both ends; later pieces round just their
      // end, since the piece before already covers their start. The end angle goes the short way
      // round: from 3.0 to -3.0 it is recorded as 3.28, not as nearly a full turn back. A step of
      // half the source's length or more records nothing, but the chain goes on from the new
      // point.
      if (!chain) {
        (void)CableWindGrid_insert(grid, s, phi, h, s, phi, h, rho, 3);
      } else if (std::fabs(s - ps) < half) {
        (void)CableWindGrid_insert(grid, ps, pf, ph, s, pf + wrap_pi(phi - pf), h, rho, 2);
      }
      chain = true;
      ps = s, pf = phi, ph = h;
    }
  }
}

constexpr uint32_t kMargin = 4;
constexpr uint64_t kInlineChildPoints = 512;
constexpr int64_t kSkipFlags = 2 | 8;

}  // namespace

// Angle, height, radius and start flag point into the block that `child_at` owns, so that block is
// freed once and the other four are merely cleared.
void CableBuilder_free_wound_children(CableAlongContext* ctx) {
  Heap_free(ctx->child_curve), Heap_free(ctx->child_first), Heap_free(ctx->child_count);
  Heap_free(ctx->child_max_radius), Heap_free(ctx->child_at);
  ctx->child_curve = ctx->child_first = ctx->child_count = nullptr;
  ctx->child_max_radius = ctx->child_at = ctx->child_angle = ctx->child_height = ctx->child_radius_pt = nullptr;
  ctx->child_start = nullptr;
}

// Runs once to count and once to fill, and both passes must find the same stretches because the
// counts fix where each curve writes. Filling needs `child_first` complete, the point arrays
// allocated and a non-zero `child_curve` entry, from which one is subtracted.
uint32_t CableBuilder_child_stretches(const CableAlongContext* ctx, uint64_t j, int32_t fill) {
  const Curves* c = ctx->curves;
  const uint32_t b = uint32_t(c->offsets.data[j]), e = uint32_t(c->offsets.data[j + 1]);
  const float* pin = ctx->attr_pin;
  if (!pin) return 0;
  const bool radii = c->radius.count == c->positions.count;
  uint32_t count = 0, at = 0;
  uint32_t q = b;
  while (q < e) {
    if (!(pin[q] >= 0.5f)) {
      ++q;
      continue;
    }
    uint32_t d = q;
    while (d < e && pin[d] >= 0.5f) ++d;
    // The margin is clipped to the curve. With 20 points and pins on 6 to 8 and 11 to 15, the
    // first stretch is 2 to 12; the search resumes at 13, still pinned, and the second stretch
    // reaches back to 9. Points 9 to 12 are then stored twice, so a curve's total can exceed its
    // point count.
    const uint32_t s = q > b + kMargin ? q - kMargin : b, t = d + kMargin < e ? d + kMargin : e;
    if (fill) {
      const uint32_t o = ctx->child_first[j] + at;
      const uint64_t source = ctx->child_curve[j] - 1;
      // Without radii, projected in chunks of copied points whose radii
      // read as 0.
      float x[64], y[64], z[64], rad[64];
      if (radii)
        CableBuilder_sources_project(ctx->sources, source, c->positions.x.data, c->positions.y.data,
                                     c->positions.z.data, c->radius.data, s, t, ctx->child_at + o,
                                     ctx->child_angle + o, ctx->child_height + o);
      for (uint32_t p = s; p < t && !radii; p += 64) {
        const uint32_t len = p + 64 < t ? 64 : t - p;
        for (uint32_t i = 0; i < len; ++i) {
          x[i] = c->positions.x.data[p + i], y[i] = c->positions.y.data[p + i], z[i] = c->positions.z.data[p + i];
          rad[i] = radii ? c->radius.data[p + i] : 0.0f;
        }
        CableBuilder_sources_project(ctx->sources, source, x, y, z, rad, 0, len, ctx->child_at + o + (p - s),
                                     ctx->child_angle + o + (p - s), ctx->child_height + o + (p - s));
      }
      for (uint32_t p = s; p < t; ++p) {
        ctx->child_radius_pt[o + (p - s)] = radii ? c->radius.data[p] : 0.0f;
        // The flag makes `record_children` break its chain here, so two stretches of one curve are
        // not joined by a capsule.
        ctx->child_start[o + (p - s)] = p == s ? 1 : 0;
      }
    }
    at += t - s;
    count += t - s;
    q = t;
  }
  return count;
}

// Curves write to separate ranges of the child arrays, so workers can fill them at once without
// locking.
void CableBuilder_project_children_body(const CableAlongContext* ctx, uint32_t, uint64_t first, uint64_t end) {
  for (uint64_t j = first; j < end; ++j)
    if (ctx->child_curve[j]) (void)CableBuilder_child_stretches(ctx, j, 1);
}

void CableBuilder_collect_wound_children(CableAlongContext* ctx) {
  if (!ctx->curves || !ctx->attr_parent) return;
  const Curves* c = ctx->curves;
  const uint64_t n = Curves_curve_count(c);
  if (n == 0) return;
  const CableSources* src = ctx->sources;
  const uint64_t sources = src->cable_count;
  // A power of two lets `mask` replace a division, and at least twice the source count keeps the
  // table half empty or better, so probing always reaches an empty slot. For 20 sources the
  // capacity is 64.
  uint64_t cap = 16;
  while (cap < 2 * sources) cap *= 2;
  uint32_t* table = static_cast<uint32_t*>(Heap_calloc_array(cap, sizeof(uint32_t)));
  ctx->child_curve = static_cast<uint32_t*>(Heap_calloc_array(n + 1, sizeof(uint32_t)));
  ctx->child_first = static_cast<uint32_t*>(Heap_calloc_array(n + 1, sizeof(uint32_t)));
  ctx->child_count = static_cast<uint32_t*>(Heap_calloc_array(sources + 1, sizeof(uint32_t)));
  ctx->child_max_radius = static_cast<float*>(Heap_calloc_array(sources + 1, sizeof(float)));
  if (!table || !ctx->child_curve || !ctx->child_first || !ctx->child_count || !ctx->child_max_radius) {
    Heap_free(table);
    CableBuilder_free_wound_children(ctx);
    return;
  }
  const uint64_t mask = cap - 1;
  // Sources without own or near cables, or with hardly any length, stay out of the table, so
  // curves hanging on them find no match. Entries are index plus one because 0 marks an empty
  // slot.
  for (uint64_t k = 0; k < sources; ++k) {
    const bool own = ctx->first_plan && ctx->first_plan[k] != ctx->first_plan[k + 1];
    const bool near = ctx->near_first && ctx->near_first[k] != ctx->near_first[k + 1];
    if (!(own || near) || !(src->cables[k].length > 1e-6f)) continue;
    uint64_t slot = CableDraw_sm(src->cables[k].id) & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = uint32_t(k + 1);
  }
  const bool radii = c->radius.count >= c->positions.count;
  for (uint64_t j = 0; j < n; ++j) {
    const int64_t a = c->offsets.data[j], b = c->offsets.data[j + 1];
    if (b - a < 2 || (ctx->attr_flags && (ctx->attr_flags[j] & kSkipFlags)) || ctx->attr_parent[j] == 0) continue;
    const uint64_t id = uint64_t(ctx->attr_parent[j]);
    // Different ids can share a probe chain, hence the id comparison. If two entered sources have
    // the same id, the lower index was inserted first and takes all the curves.
    for (uint64_t slot = CableDraw_sm(id) & mask; table[slot] != 0; slot = (slot + 1) & mask) {
      const uint32_t k = table[slot] - 1;
      if (src->cables[k].id != id) continue;
      ctx->child_curve[j] = k + 1;
      ++ctx->child_count[k];
      // The curve's first point stands for its whole thickness here; the largest such value later
      // raises the lift limit of the source.
      const float r = radii ? c->radius.data[a] : 0.0f;
      if (r > ctx->child_max_radius[k]) ctx->child_max_radius[k] = r;
      break;
    }
  }
  Heap_free(table);
  // Running totals turn the counts into start positions. An unmatched curve gets an empty range,
  // and the extra last entry closes the range of the final curve.
  uint64_t total = 0;
  for (uint64_t j = 0; j < n; ++j) {
    ctx->child_first[j] = uint32_t(total);
    if (ctx->child_curve[j]) total += CableBuilder_child_stretches(ctx, j, 0);
  }
  ctx->child_first[n] = uint32_t(total);
  if (total == 0) return;
  // Seventeen bytes a point are four floats and one flag byte. The floats come first to stay
  // aligned: for 100 points the flags start at byte 1600 of 1700.
  unsigned char* block = static_cast<unsigned char*>(Heap_alloc_array(total, 17));
  if (!block) {
    CableBuilder_free_wound_children(ctx);
    return;
  }
  ctx->child_at = reinterpret_cast<float*>(block);
  ctx->child_angle = ctx->child_at + total;
  ctx->child_height = ctx->child_angle + total;
  ctx->child_radius_pt = ctx->child_height + total;
  ctx->child_start = reinterpret_cast<uint8_t*>(ctx->child_radius_pt + total);
  if (total <= kInlineChildPoints) {
    CableBuilder_project_children_body(ctx, 0, 0, n);
  } else {
    Parallel_for(0, n, 4, [ctx](uint32_t worker, uint64_t lo, uint64_t hi) {
      CableBuilder_project_children_body(ctx, worker, lo, hi);
    });
  }
}

// Unrolls the run into a plane, with the turning between neighbouring lift directions as its
// curvature, then stretches a string over the lifted points. (h, l) is the unit tangent and (-l,
// h) the lift direction in that plane. The chord between directions has no sign, so the profile
// always bends away from the lift side.
void CableBuilder_taut_profile(float* lift, const float* s, const float* dx, const float* dy, const float* dz,
                               uint32_t n, float* scratch, uint32_t* hull) {
  if (n < 3) return;
  float* Qx = scratch;
  float* Qy = scratch + n;
  float* Nx = scratch + 2 * n;
  float* Ny = scratch + 3 * n;
  float h = 1.0f, l = 0.0f, X = 0.0f, Y = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) {
      const float ex = dx[i] - dx[i - 1], ey = dy[i] - dy[i - 1], ez = dz[i] - dz[i - 1];
      const float c = std::sqrt(ex * ex + ey * ey + ez * ez);
      float sh, ch;
      // Half the chord between unit vectors is the sine of half the angle. Near 2 the root could
      // go negative through rounding, so from 1.9 on a half turn is assumed.
      if (c < 1.9f) {
        sh = 0.5f * c;
        ch = std::sqrt(1.0f - sh * sh);
      } else {
        sh = 1.0f, ch = 0.0f;
      }
      // The tangent turns by half the angle, the step is taken along that middle direction, and
      // then the other half follows. For directions 60 degrees apart, (1, 0) becomes (0.87, -0.5)
      // and then (0.5, -0.87).
      const float u = sh * l + ch * h, t = ch * l - sh * h;
      const float v = t * sh + u * ch, w = t * ch - u * sh;
      // One Newton step towards unit length, which keeps rounding from building up along a long
      // run.
      const float k = 1.5f - 0.5f * (v * v + w * w);
      h = k * v, l = k * w;
      const float ds = s[i] - s[i - 1];
      X += u * ds, Y += t * ds;
    }
    Nx[i] = -l, Ny[i] = h;
    Qx[i] = X + lift[i] * Nx[i];
    Qy[i] = Y + lift[i] * Ny[i];
  }
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    while (m >= 2) {
      const uint32_t a = hull[m - 2], b = hull[m - 1];
      const float cross = (Qx[b] - Qx[a]) * (Qy[i] - Qy[a]) - (Qy[b] - Qy[a]) * (Qx[i] - Qx[a]);
      // A positive cross product means that point b lies under the line from a to i, so the string
      // passes over it. Points are taken in run order, not sorted by x; the first and last always
      // stay on the hull.
      if (cross > 0.0f)
        --m;
      else
        break;
    }
    hull[m++] = i;
  }
  for (uint32_t e = 0; e + 1 < m; ++e) {
    const uint32_t A = hull[e], B = hull[e + 1];
    const float bx = Qx[B] - Qx[A], by = Qy[B] - Qy[A];
    for (uint32_t i = A + 1; i < B; ++i) {
      const float den = Nx[i] * by - Ny[i] * bx;
      if (!(std::fabs(den) > 1e-9f)) continue;
      // Base point P_i = Q_i - lift_i N_i; P_i + lam N_i on the line AB.
      const float px = Qx[i] - lift[i] * Nx[i], py = Qy[i] - lift[i] * Ny[i];
      const float lam = ((Qx[A] - px) * by - (Qy[A] - py) * bx) / den;
      // Lifts are raised, never lowered. On a flat profile with lifts 1, 0, 1 the middle point is
      // popped from the hull and its lift becomes 1.
      if (lam > lift[i]) lift[i] = lam;
    }
  }
}

void CableBuilder_stack_cable(const CableAlongContext* ctx, CableWindGrid* grid, uint32_t j, uint32_t a, float D,
                              void* scratch_block) {
  const CablePlan& plan = ctx->plans[j];
  if (!plan.planned) return;
  const CableBatch* batch = ctx->batch;
  const uint32_t p0 = batch->point_offsets[j], m = batch->point_offsets[j + 1] - p0;
  const float r = plan.radius;
  // Scratch: arc lengths, hull scratch (4 per point), hull indices, then
  // three sample arrays of 5 m + 8.
  float* arc = static_cast<float*>(scratch_block);
  float* hull_scratch = arc + m;
  uint32_t* hull = reinterpret_cast<uint32_t*>(hull_scratch + 4 * uint64_t(m));
  float* ss = reinterpret_cast<float*>(hull + m);
  float* sp = ss + 5 * uint64_t(m) + 8;
  float* so = sp + 5 * uint64_t(m) + 8;
  float stiff = ctx->settings->stiffness;
  stiff = !std::isfinite(stiff) ? 8.0f : (stiff < 0.0f ? 0.0f : (stiff > 100.0f ? 100.0f : stiff));
  uint32_t i = 0;
  while (i < m) {
    const uint64_t p = uint64_t(p0) + i;
    // A run is an unbroken stretch wound on this source. Points wound on another source are left
    // to that source's task, so tasks write different entries of `lift`.
    if (!(ctx->point_state[p] == 1 && ctx->wind_source[p] == a)) {
      ++i;
      continue;
    }
    uint32_t e = i;
    while (e < m && ctx->point_state[p0 + e] == 1 && ctx->wind_source[p0 + e] == a) ++e;
    const uint32_t n = e - i;
    const float* ws = ctx->wind_s + p;
    const float* wa = ctx->wind_angle + p;
    float* L = ctx->lift + p;
    uint32_t count = n;
    for (uint32_t q = 0; q < n; ++q) ss[q] = ws[q], sp[q] = wa[q];
    // Splits a segment into pieces of about three mean radii, so that an obstacle between two
    // points is not missed. A length of 10 mean radii gives 3.83 and so 3 parts; the limit of 5
    // bounds the samples to 5 n - 4 before padding, which the scratch arrays rely on.
    auto parts = [&](uint32_t q) {
      const float da = (wa[q + 1] - wa[q]) * grid->layer_radius, ds = ws[q + 1] - ws[q];
      const float k = std::sqrt(da * da + ds * ds) / (3.0f * grid->mean_radius) + 0.5f;
      return !(k > 1.0f) ? 1u : (k > 5.0f ? 5u : uint32_t(std::floor(k)));
    };
    for (uint32_t q = 0; q + 1 < n; ++q) {
      const uint32_t parts_q = parts(q);
      for (uint32_t t = 1; t < parts_q; ++t) {
        const float f = float(t) / float(parts_q);
        ss[count] = ws[q] + (ws[q + 1] - ws[q]) * f;
        sp[count] = wa[q] + (wa[q + 1] - wa[q]) * f;
        ++count;
      }
    }
    while (count % 8) ss[count] = ss[0], sp[count] = sp[0], ++count;
    // The whole run is queried before any of it is recorded, so it is not lifted off itself. The
    // padding samples only fill the last group of eight, and their results are ignored.
    CableWindGrid_lift_x8(grid, ss, sp, count, r, so);
    for (uint32_t q = 0; q < n; ++q) L[q] = so[q];
    // Walks the extra samples in the order they were appended, which works because `parts` gives
    // the same counts again. A sample raises the nearer end of its segment, and one exactly in the
    // middle raises both.
    uint32_t at = n;
    for (uint32_t q = 0; q + 1 < n; ++q) {
      const uint32_t parts_q = parts(q);
      for (uint32_t t = 1; t < parts_q; ++t, ++at) {
        const float f = float(t) / float(parts_q);
        if (f <= 0.5f && so[at] > L[q]) L[q] = so[at];
        if (f >= 0.5f && so[at] > L[q + 1]) L[q + 1] = so[at];
      }
    }
    float top = 0.0f;
    arc[0] = 0.0f;
    for (uint32_t q = 0; q < n; ++q) {
      if (L[q] > D) L[q] = D;
      top = L[q] > top ? L[q] : top;
      if (q > 0) {
        const uint64_t b = p + q;
        const float x = batch->x[b] - batch->x[b - 1], y = batch->y[b] - batch->y[b - 1], z = batch->z[b] - batch->z[b - 1];
        arc[q] = arc[q - 1] + std::sqrt(x * x + y * y + z * z);
      }
    }
    if (n >= 3 && top > 0.0f) {
      // The sample arrays are finished with and serve again here. The floor is the lift before
      // tightening, so smoothing may lower the taut line but not below what clears the layers.
      float* F = ss;    // the floor
      float* prev = sp;  // the previous iteration
      memcpy(F, L, n * sizeof(float));
      CableBuilder_taut_profile(L, arc, ctx->lift_x + p, ctx->lift_y + p, ctx->lift_z + p, n, hull_scratch, hull);
      const float sigma = arc[n - 1] / float(n - 1);
      if (sigma > 0.0f) {
        // Repeated averaging spreads with the square root of the passes, so squaring k keeps the
        // smoothed distance about the same for any point spacing until the limit of 16. At
        // stiffness 8, spacing equal to the radius gives 8 passes, and double that spacing gives
        // 2.
        const float k = stiff * 0.5f * r / sigma;
        const float want = 0.5f * k * k;
        const uint32_t iterations = !(want > 0.0f) ? 0 : (want >= 16.0f ? 16 : uint32_t(std::floor(want)));
        for (uint32_t it = 0; it < iterations; ++it) {
          memcpy(prev, L, n * sizeof(float));
          // The two ends of the run keep their lifts. Reading from `prev` keeps the result
          // independent of the direction of the loop.
          for (uint32_t q = 1; q + 1 < n; ++q) {
            const float v = 0.25f * (prev[q - 1] + prev[q + 1]) + 0.5f * prev[q];
            L[q] = v > F[q] ? v : F[q];
          }
        }
      }
    }
    if (n == 1) {
      (void)CableWindGrid_insert(grid, ws[0], wa[0], L[0], ws[0], wa[0], L[0], r, 3);
    } else {
      // Just the outer ends of the run are rounded; a run of two points is one capsule with both
      // caps. Later runs, including those of the same cable, are lifted over these pieces.
      for (uint32_t q = 0; q + 1 < n; ++q)
        (void)CableWindGrid_insert(grid, ws[q], wa[q], L[q], ws[q + 1], wa[q + 1], L[q + 1], r,
                                   (q == 0 ? 1u : 0u) | (q + 2 == n ? 2u : 0u));
    }
    i = e;
  }
}

void CableBuilder_stack_source_body(const CableAlongContext* ctx, uint32_t, uint64_t first, uint64_t end) {
  for (uint64_t ai = first; ai < end; ++ai) {
    const uint32_t a = uint32_t(ai);
    const CableSource& S = ctx->sources->cables[a];
    const uint32_t own0 = ctx->first_plan[a], own1 = ctx->first_plan[a + 1];
    const uint32_t near0 = ctx->near_first ? ctx->near_first[a] : 0, near1 = ctx->near_first ? ctx->near_first[a + 1] : 0;
    if ((own0 == own1 && near0 == near1) || !(S.length > 1e-6f)) continue;
    const bool children = ctx->child_curve && ctx->child_count[a] > 0;
    const uint32_t* offsets = ctx->batch->point_offsets;
    uint64_t g = 0;
    for (uint32_t j = own0; j < own1; ++j) g = offsets[j + 1] - offsets[j] > g ? offsets[j + 1] - offsets[j] : g;
    for (uint32_t e = near0; e < near1; ++e) {
      const uint32_t j = ctx->near_cables[e];
      g = offsets[j + 1] - offsets[j] > g ? offsets[j + 1] - offsets[j] : g;
    }
    // One cable without children has nothing else to clear, so no grid is built and no lift is
    // written for it here.
    if (g == 0 || (!children && (own1 - own0) + (near1 - near0) == 1)) continue;
    float D = 6.0f * ctx->radius_max;
    if (children) D += 2.0f * ctx->child_max_radius[a];
    void* scratch = Heap_alloc(CableBuilder_stack_scratch_bytes(g));
    CableWindGrid grid;
    memset(&grid, 0, sizeof(grid));
    // On failure this source is passed over and its cables get no lift from this task; the other
    // sources go on.
    if (!scratch || !CableWindGrid_init(&grid, &S, 1.5f * ctx->radius_min, 0.5f * (ctx->radius_min + ctx->radius_max))) {
      Heap_free(scratch);
      continue;
    }
    // Order decides the layers: whatever is recorded first stays low and the rest climbs over it.
    if (children) record_children(ctx, &grid, a, D);
    for (uint32_t j = own0; j < own1; ++j) CableBuilder_stack_cable(ctx, &grid, j, a, D, scratch);
    for (uint32_t e = near0; e < near1; ++e) CableBuilder_stack_cable(ctx, &grid, ctx->near_cables[e], a, D, scratch);
    CableWindGrid_free(&grid);
    Heap_free(scratch);
  }
}

void CableBuilder_apply_lift_body(const CableAlongContext* ctx, uint32_t, uint64_t first, uint64_t end) {
  CableBatch* batch = ctx->batch;
  for (uint64_t c = first; c < end; ++c) {
    const uint64_t p0 = batch->point_offsets[c], m = batch->point_offsets[c + 1] - p0;
    bool any = false;
    for (uint64_t q = 0; q < m && !any; ++q) any = ctx->lift[p0 + q] > 0.0f;
    if (!any) continue;
    // Moves are computed from the lift arrays, not from batch positions, so neighbours that have
    // already moved do not disturb the blend. The additions are not repeatable: a second call
    // would move the points again.
    auto move = [&](uint64_t q, float out[3]) {
      const uint64_t p = p0 + q;
      out[0] = ctx->lift_x[p] * ctx->lift[p], out[1] = ctx->lift_y[p] * ctx->lift[p], out[2] = ctx->lift_z[p] * ctx->lift[p];
    };
    uint64_t q = 0;
    while (q < m) {
      if (ctx->point_state[p0 + q] != 0) {
        float d[3];
        move(q, d);
        batch->x[p0 + q] += d[0], batch->y[p0 + q] += d[1], batch->z[p0 + q] += d[2];
        ++q;
        continue;
      }
      uint64_t k = q;
      while (k < m && ctx->point_state[p0 + k] == 0) ++k;
      float A[3] = {0, 0, 0}, B[3] = {0, 0, 0};
      if (q > 0) move(q - 1, A);
      if (k < m) move(k, B);
      for (uint64_t t = q; t < k; ++t) {
        // Three free points between two wound ones take 1/4, 2/4 and 3/4 of the way from one move
        // to the other. At a cable end the missing neighbour counts as a zero move, so the shift
        // fades out towards the tip.
        const float f = float(t - q + 1) / float(k - q + 1);
        batch->x[p0 + t] += B[0] * f + A[0] * (1.0f - f);
        batch->y[p0 + t] += B[1] * f + A[1] * (1.0f - f);
        batch->z[p0 + t] += B[2] * f + A[2] * (1.0f - f);
      }
      q = k;
    }
  }
}

}  // namespace brim
