// First stage of the tube build: which curves become tubes and what each
// needs of the later stages.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/tubes/cable_tubes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Bits of the cable_flags attribute. The third also drops a curve entirely when its cable_ring is
// 1 or more.
constexpr int64_t kFlagHidden = 2, kFlagRigid = 8, kFlagNoCaps = 32;
constexpr uint64_t kSeedSalt = 0x5eed;
// The two tags keep the texture offset and the phase as separate draws from one seed.
constexpr uint64_t kVOffsetTag = 0xd0b1b125e467daafull;
constexpr uint64_t kPhaseTag = 0x8e64bfa85c308c9aull;
constexpr float kDefaultRadius = 0.01f;
constexpr float kPi = 3.14159265358979f;
constexpr uint64_t kPreparePointsParallel = 4096;  // points below which the cables stay on this thread
constexpr float kRibStepsMax = 6000.0f;

// Returns null if the attribute is missing, has another type, is too short or has no data, so
// callers may index it by curve and need only a null test.
template <class T>
const T* curve_attr(const Curves* c, const char* name, uint32_t type, uint64_t curves) {
  const AttributeEntry* e = Curves_find_attribute(c, name, kCurvesDomainCurve);
  if (!e || e->type != type || e->count < curves || !e->data) return nullptr;
  return static_cast<const T*>(e->data);
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// Fills the plan's settings, then builds one CableTube per usable curve. Having nothing to build
// is a success with an empty list; 0 means a null argument or an exception.
int CableWrap_tube_prepare(const Curves* c, const CableTubeOptions* opt, CableTubePlan* plan) {
  if (!c || !opt || !plan) return 0;
  try {
    plan->tubes.clear();
    const uint64_t curves = Curves_curve_count(c), points = c->positions.count;
    // NaN would pass through the clamp, so it is replaced first.
    plan->radius_scale = std::clamp(finite_or(opt->radius_scale, 1.0f), 1e-4f, 1e4f);
    // The two limits may come in either order; the result satisfies 3 <= lo <= hi <= 96.
    int32_t lo = std::min(opt->sides_min, opt->sides_max), hi = std::max(opt->sides_min, opt->sides_max);
    lo = std::clamp(lo, 3, 96);
    hi = std::clamp(hi, lo, 96);
    plan->sides_low = uint32_t(lo);
    plan->sides_high = uint32_t(hi);
    int32_t g = std::min(opt->divisions_min, opt->divisions_max), f = std::max(opt->divisions_min, opt->divisions_max);
    g = std::max(g, 6);
    // The low limit wins over the cap of 180: 200 and 300 both become 200.
    f = std::max(std::min(f, 180), g);
    plan->divisions_low = uint32_t(g);
    plan->divisions_high = uint32_t(f);
    plan->detail = plan->inverse_detail = 1.0f;
    // A budget below 1 or past the limit means the largest budget.
    plan->budget = (opt->face_budget >= 1 && opt->face_budget < int32_t(kCableTubeBudgetMax))
                       ? uint32_t(opt->face_budget)
                       : kCableTubeBudgetMax;
    // Radii and colours are used only with exactly one entry per point, so later code can index
    // them like positions.
    plan->has_radius = c->radius.count == points ? 1 : 0;
    plan->has_colour = (opt->write_colours && c->colors.count == points) ? 1 : 0;
    // Stands until the bounds are known, and remains if they give no usable diagonal.
    plan->min_span = FLT_MAX;
    if (curves == 0 || points < 2) return 1;

    const int64_t* flags = curve_attr<int64_t>(c, "cable_flags", kAttributeInt64, curves);
    const int64_t* style = curve_attr<int64_t>(c, "cable_style", kAttributeInt64, curves);
    const int64_t* slot = curve_attr<int64_t>(c, "cable_slot", kAttributeInt64, curves);
    const int64_t* id = curve_attr<int64_t>(c, "cable_id", kAttributeInt64, curves);
    const float* flat = curve_attr<float>(c, "cable_flat", kAttributeFloat, curves);
    const int64_t* ring = curve_attr<int64_t>(c, "cable_ring", kAttributeInt64, curves);
    const float* px = c->positions.x.data;
    const float* py = c->positions.y.data;
    const float* pz = c->positions.z.data;
    const float* radius = plan->has_radius ? c->radius.data : nullptr;

    std::vector<uint32_t> chosen;
    for (uint64_t i = 0; i < curves; ++i) {
      // Offsets hold one entry more than there are curves; neighbouring entries bound a curve's
      // points.
      const int32_t a = c->offsets.data[i], b = c->offsets.data[i + 1];
      if (b - a < 2) continue;
      if (flags && (flags[i] & kFlagHidden)) continue;
      if (flags && ring && ring[i] >= 1 && (flags[i] & kFlagNoCaps)) continue;
      // One non-finite coordinate or radius rejects the whole curve, which keeps NaN out of the
      // lengths and bounds below.
      bool finite = true;
      for (int32_t k = a; finite && k < b; ++k)
        finite = std::isfinite(px[k]) && std::isfinite(py[k]) && std::isfinite(pz[k]) &&
                 (!radius || std::isfinite(radius[k]));
      if (finite) chosen.push_back(uint32_t(i));
    }
    if (chosen.empty()) return 1;
    std::vector<CableTube>& tubes = plan->tubes;
    tubes.assign(chosen.size(), CableTube{});
    // Six floats per cable, minimum then maximum, let the parallel tasks record bounds without
    // sharing; they are merged afterwards.
    std::vector<float> bounds(chosen.size() * 6);
    const float s = plan->radius_scale;
    auto prepare = [&](uint32_t, uint64_t begin, uint64_t end) {
      for (uint64_t t = begin; t < end; ++t) {
        CableTube& tube = tubes[t];
        const uint32_t i = chosen[t];
        const int32_t a = c->offsets.data[i], b = c->offsets.data[i + 1];
        const int64_t fl = flags ? flags[i] : 0;
        tube.curve = i;
        tube.first_point = uint32_t(a);
        tube.point_count = uint32_t(b - a);
        // Two points cannot form a loop, so such a curve is treated as open.
        tube.closed = (i < c->closed.count && c->closed.data[i] && tube.point_count > 2) ? 1 : 0;
        tube.style = style ? int32_t(uint32_t(uint64_t(style[i]))) : 0;
        tube.rigid = (fl & kFlagRigid) ? 1 : 0;
        tube.material_slot = slot ? slot[i] : 0;
        // A missing, non-positive or NaN value becomes 1, the round section.
        tube.flat = (flat && flat[i] > 0.0f) ? std::clamp(flat[i], 0.02f, 50.0f) : 1.0f;
        tube.caps = (tube.closed || (fl & kFlagNoCaps)) ? 0u : uint32_t(opt->caps);
        // Summed in double so that many short segments do not lose length to rounding.
        double length = 0;
        float largest = 0;
        float* box = &bounds[t * 6];
        box[0] = box[1] = box[2] = FLT_MAX;
        box[3] = box[4] = box[5] = -FLT_MAX;
        for (int32_t k = a; k < b; ++k) {
          if (k > a) length += std::sqrt(double(px[k] - px[k - 1]) * (px[k] - px[k - 1]) +
                                         double(py[k] - py[k - 1]) * (py[k] - py[k - 1]) +
                                         double(pz[k] - pz[k - 1]) * (pz[k] - pz[k - 1]));
          largest = std::max(largest, s * (radius ? radius[k] : kDefaultRadius));
          const float p[3] = {px[k], py[k], pz[k]};
          for (int d = 0; d < 3; ++d) {
            box[d] = std::min(box[d], p[d]);
            box[3 + d] = std::max(box[3 + d], p[d]);
          }
        }
        tube.length = float(length);
        // A rigid cable takes its largest point radius, another cable that of its first point. The
        // lower bound keeps the divisions by radius below finite.
        tube.radius = std::max(tube.rigid ? largest : s * (radius ? radius[a] : kDefaultRadius), 1e-6f);
        tube.size = largest * 0.5f * (1.0f + tube.flat);
        // In mode 1, v repeats once per uv_length. Otherwise it follows the circumference, so the
        // texture keeps its proportions: uv_around 1, radius 0.01 and flat 1 give about 15.9 per
        // unit length.
        tube.v_scale = opt->uv_mode == 1
                           ? 1.0f / std::max(opt->uv_length, 1e-4f)
                           : std::max(opt->uv_around, 0.001f) / ((1.0f + tube.flat) * kPi * tube.radius);
        tube.u_span = opt->uv_around;
        tube.cap_uv_scale = 0;
        // With a cable_id the draws stay the same when curves are reordered; without one they
        // depend on the curve's index.
        const uint64_t seed = id ? uint64_t(id[i]) : CableDraw_sm(CableDraw_sm(CableDraw_sm(i) ^ kSeedSalt));
        tube.v_offset = CableDraw_U(seed, kVOffsetTag) * std::clamp(opt->uv_random, 0.0f, 1.0f);
        tube.phase = CableDraw_U(seed, kPhaseTag) * 2.0f * kPi;
        // A random phase is left only to open, non-rigid cables whose flat is exactly 1, the value
        // that the fallback above assigns.
        if (tube.rigid || tube.closed || tube.flat != 1.0f) tube.phase = 0;
        if (opt->rib_depth > 0 && tube.style >= 1 && tube.style <= 3) {
          // Four steps per rib spacing, which is given in radii: spacing 0.5 and radius 0.01 give
          // 0.00125.
          float step = std::max(opt->rib_spacing, 0.05f) * tube.radius * 0.25f;
          // Caps the rings ribs may ask for: a length of 10 at that step would need 8000, so the
          // step grows to 10 / 6000.
          if (tube.length / step > kRibStepsMax) step = tube.length / kRibStepsMax;
          tube.rib_step = step;
          tube.ribbed = 1;
        }
      }
    };
    // Longest cables first once the points are worth the pool.
    std::vector<uint64_t> costs(chosen.size());
    // The weights are point counts, since the work per cable is a walk over its points.
    for (size_t t = 0; t < chosen.size(); ++t)
      costs[t] = uint64_t(c->offsets.data[chosen[t] + 1] - c->offsets.data[chosen[t]]);
    ParallelItemOptions items{costs.data(), nullptr, 1, kPreparePointsParallel, 0};
    using Body = decltype(prepare);
    Parallel_for_each_weighted(
        tubes.size(), &items,
        [](void* ctx, uint32_t w, uint64_t lo, uint64_t hi) { (*static_cast<Body*>(ctx))(w, lo, hi); }, &prepare);

    float box[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t t = 0; t < tubes.size(); ++t)
      for (int d = 0; d < 3; ++d) {
        box[d] = std::min(box[d], bounds[t * 6 + d]);
        box[3 + d] = std::max(box[3 + d], bounds[t * 6 + 3 + d]);
      }
    const double diagonal = std::sqrt(double(box[3] - box[0]) * (box[3] - box[0]) +
                                      double(box[4] - box[1]) * (box[4] - box[1]) +
                                      double(box[5] - box[2]) * (box[5] - box[2]));
    // Ties the smallest span to the size of the scene: a diagonal of 5 gives 0.01.
    plan->min_span = (diagonal > 0 && std::isfinite(diagonal)) ? float(0.002 * diagonal) : FLT_MAX;

    // Levels: thinner cables get fewer sides and coarser bends.
    float reference = 0;
    // Rigid cables do not set the reference, so one thick rigid part does not make the others look
    // thin; if there are no others, the rigid ones are used.
    for (const CableTube& t : tubes)
      if (!t.rigid) reference = std::max(reference, t.size);
    if (reference == 0)
      for (const CableTube& t : tubes) reference = std::max(reference, t.size);
    const float sides_ratio = std::clamp(finite_or(opt->sides_ratio, 1.0f), 0.0f, 1.0f);
    const float divisions_ratio = std::clamp(finite_or(opt->divisions_ratio, 0.5f), 0.0f, 1.0f);
    for (CableTube& t : tubes) {
      // The clamp matters for rigid cables, which can be larger than the reference.
      const float u = reference > 0 ? std::clamp(t.size / reference, 0.0f, 1.0f) : 1.0f;
      // The added 0.5 rounds the later cast. With limits 5 and 24, ratio 1 and half the reference
      // size, this is 24 - 9.5 + 0.5 = 15 sides.
      const float want = float(hi) - float(hi - lo) * (1.0f - u) * sides_ratio + 0.5f;
      t.desired_sides = uint32_t(std::clamp(want, float(lo), float(hi)));
      const float divisions = float(f) - (1.0f - u) * divisions_ratio * float(f - g);
      // Turns divisions per full circle into degrees per ring: limits 12 and 24 with ratio 0.5
      // give the thinnest cables 18 divisions, or 20 degrees.
      t.ring_angle = std::clamp(360.0f / std::max(divisions, 1.0f), 2.0f, 60.0f);
    }
    // One texture scale for the non-rigid cables: the widest spans uv_around, and one half as wide
    // spans half of that. Rigid cables keep the values set earlier.
    if (opt->uv_uniform) {
      const float around = std::max(opt->uv_around, 0.001f);
      float widest = 0;
      for (const CableTube& t : tubes)
        if (!t.rigid) widest = std::max(widest, (1.0f + t.flat) * kPi * t.radius);
      if (widest > 0)
        for (CableTube& t : tubes) {
          if (t.rigid) continue;
          const float e = around / widest;
          t.u_span = e * kPi * t.radius * (1.0f + t.flat);
          t.cap_uv_scale = e;
          // In mode 1, v keeps its fixed repeat length.
          if (opt->uv_mode != 1) t.v_scale = e;
        }
    }
    // Ribs cost faces: the thinnest cables lose theirs first.
    double rib_faces = 0;
    for (const CableTube& t : tubes)
      if (t.ribbed)
        rib_faces += (double(t.length) / t.rib_step + t.point_count) * std::max(t.desired_sides, plan->sides_low);
    if (rib_faces > plan->budget / 2.0) {
      std::vector<uint32_t> order;
      for (uint32_t t = 0; t < tubes.size(); ++t)
        if (tubes[t].ribbed) order.push_back(t);
      std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        // Equal radii fall back to the index, which makes the order total and the choice of cables
        // repeatable.
        return tubes[x].radius != tubes[y].radius ? tubes[x].radius < tubes[y].radius : x < y;
      });
      for (uint32_t t : order) {
        if (rib_faces <= plan->budget / 2.0) break;
        CableTube& tube = tubes[t];
        // Must be the same estimate as in the sum above, or the running total would drift.
        rib_faces -= (double(tube.length) / tube.rib_step + tube.point_count) *
                     std::max(tube.desired_sides, plan->sides_low);
        // The step is cleared too, because the capacity below tests rib_step rather than ribbed.
        // This has to happen before capacities are set.
        tube.ribbed = 0;
        tube.rib_step = 0;
      }
    }
    // An upper limit for the counting stage, trimmed once the real counts are known. Ten points
    // without ribs give 74; with length 1 and rib step 0.25 it is 4 + 10 + 74 = 88.
    for (CableTube& t : tubes)
      t.ring_capacity = (t.rib_step > 0 ? uint32_t(t.length / t.rib_step) + t.point_count : 0) + 7 * t.point_count + 4;
    std::vector<float> radii;
    for (const CableTube& t : tubes)
      if (!t.rigid) radii.push_back(t.radius);
    std::sort(radii.begin(), radii.end());
    // For an even number of cables this is the upper of the two middle radii.
    const float median = radii.empty() ? 0.0f : radii[radii.size() / 2];
    for (CableTube& t : tubes) {
      t.budget_weight = 1.0f;
      // Cables thicker than the median are weighted down by the square of the ratio: twice the
      // median radius gives 0.25. Thinner and rigid cables keep 1.
      if (!t.rigid && median > 0 && median < t.radius) t.budget_weight = (median / t.radius) * (median / t.radius);
    }
    return 1;
  } catch (...) {  // out of memory
    // Clearing the list keeps half-prepared tubes from reaching the later stages.
    plan->tubes.clear();
    return 0;
  }
}

}  // namespace brim
