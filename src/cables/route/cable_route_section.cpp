// The route line's defaults and driver: per target a path, a row of
// conduits of seeded radii centred on it, laid into one batch.
#include <cmath>

#include "cables/attributes/cable_attributes.h"
#include "cables/batch/cable_batch.h"
#include "cables/draws/cable_draws.h"
#include "cables/route/cable_route.h"
#include "runtime/heap/heap.h"

namespace brim {

static_assert(sizeof(RouteSectionSettings) == 56, "RouteSectionSettings holds 14 fields of 32 bits");

namespace {

constexpr uint64_t kRadiusTag = 0x910A2DEC89025CC1ull;

float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }  // NaN gives lo

// Owns the scratch arrays of one run, so every early return releases them. The last three arrays
// hold S entries per target, with conduit k of target j at j * S + k.
struct RouteWork {
  CableRoutePath* paths = nullptr;
  uint32_t* counts = nullptr;
  float* offsets = nullptr;
  float* radii = nullptr;
  uint64_t targets = 0;
  ~RouteWork() {
    if (paths)
      for (uint64_t j = 0; j < targets; ++j) CableRoute_path_free(&paths[j]);
    Heap_free(paths);
    Heap_free(counts);
    Heap_free(offsets);
    Heap_free(radii);
  }
};

// Largest distance of any conduit from the row's centre line, 0 for an empty row. Both passes of
// the driver derive it from the same offsets, so they pass equal values to the fillet.
float row_half_width(const float* offsets, uint32_t n) {
  float p = 0.0f;
  for (uint32_t k = 0; k < n; ++k) p = std::fabs(offsets[k]) > p ? std::fabs(offsets[k]) : p;
  return p;
}

}  // namespace

void CableRoute_settings_init(RouteSectionSettings* s) {
  if (!s) return;
  *s = RouteSectionSettings{};
  s->seed = 1;
  s->on = 0;
  s->count = 4;
  s->radius_range_min = 0.02f;
  s->radius_range_max = 0.02f;
  s->spacing = 1.4f;
  s->bend_radius = 0.12f;
  s->snap = 1;
  s->snap_grid = 0.0f;
  s->offset = 0.0f;
  s->side = 0.0f;
  s->keep_target = 0;
  s->style = 0;
  s->slot = 0;
}

void RouteSectionSettings_init(RouteSectionSettings* settings) { CableRoute_settings_init(settings); }

// Works in two passes: the first shapes the paths and counts each conduit's points, the second
// writes points into a batch sized from those counts. Returns 1 when there is nothing to lay and 0
// on failure.
int CableRoute_run_section(Curves* strands, const RouteSectionSettings* settings, const CableScene* scene) {
  if (!strands || !settings || !CableBuilder_cable_attrs_ensure(strands)) return 0;
  const uint32_t S = settings->count <= 0 ? 0u : (settings->count > 128 ? 128u : static_cast<uint32_t>(settings->count));
  if (S == 0) return 1;
  const float up[3] = {scene ? scene->up[0] : 0.0f, scene ? scene->up[1] : 1.0f, scene ? scene->up[2] : 0.0f};
  CableSources targets{};
  if (!CableBuilder_sources_build(strands, settings->on, up, &targets)) return 0;
  struct SourcesGuard {
    CableSources* s;
    ~SourcesGuard() { CableBuilder_sources_free(s); }
  } guard{&targets};
  const uint64_t T = targets.cable_count;
  if (T == 0) return 1;

  // A NaN minimum falls back to 0.02 and a NaN maximum to the minimum. The maximum is then raised
  // to the minimum if it is lower, so the span of the draw is never negative: 0.05 and 0.01 give
  // 0.05 for both.
  float rmin = std::isnan(settings->radius_range_min) ? 0.02f : clampf(settings->radius_range_min, 1e-5f, 100.0f);
  float rmax = std::isnan(settings->radius_range_max) ? rmin : settings->radius_range_max;
  rmax = rmax < rmin ? rmin : (rmax > 100.0f ? 100.0f : rmax);
  const float bend = std::isnan(settings->bend_radius) ? 0.1f : clampf(settings->bend_radius, 0.0f, 10000.0f);
  // At 1 or more, neighbours' centres lie at least the sum of their radii apart. NaN reads as 1.
  const float sigma = clampf(settings->spacing, 1.0f, 50.0f);

  RouteWork work;
  work.paths = static_cast<CableRoutePath*>(Heap_calloc(T, sizeof(CableRoutePath)));
  // Stays 0 when the path array is missing, so the destructor's loop matches what was allocated.
  work.targets = work.paths ? T : 0;
  work.counts = static_cast<uint32_t*>(Heap_calloc(T * S, sizeof(uint32_t)));
  work.offsets = static_cast<float*>(Heap_calloc(T * S, sizeof(float)));
  work.radii = static_cast<float*>(Heap_calloc(T * S, sizeof(float)));
  if (!work.paths || !work.counts || !work.offsets || !work.radii) return 0;

  for (uint64_t j = 0; j < T; ++j) {
    CableRoutePath* path = &work.paths[j];
    if (!CableRoute_shape_path(&targets, j, settings, up, path)) return 0;
    // The counts were allocated zeroed, so a target without a usable path keeps S empty slots and
    // the slot numbering stays regular.
    if (path->count < 2) continue;
    // Keyed by the target's id and not by its index j, so its radii do not depend on its place in
    // the list.
    const uint64_t stream = CableDraw_key(settings->seed, targets.cables[j].id);
    float* radii = work.radii + j * S;
    float* offsets = work.offsets + j * S;
    float width = 0.0f;
    for (uint32_t k = 0; k < S; ++k) {
      radii[k] = rmin + CableDraw_U(CableDraw_seq(stream, k), kRadiusTag) * (rmax - rmin);
      width += 2.0f * radii[k] * sigma;
    }
    float before = 0.0f;
    for (uint32_t k = 0; k < S; ++k) {
      // Each conduit takes a lane of 2 * radius * sigma and sits in its middle. Four radii of 0.02
      // at spacing 1.4 give lanes of 0.056 and a width of 0.224, so the offsets are -0.084,
      // -0.028, 0.028 and 0.084.
      offsets[k] = -0.5f * width + before + radii[k] * sigma;
      before += 2.0f * radii[k] * sigma;
    }
    const float P = row_half_width(offsets, S);
    for (uint32_t k = 0; k < S; ++k) {
      // With null outputs this call is used only for its count. A conduit above the limit gets
      // count 0 and is left out whole, not cut short.
      const uint32_t c = CableRoute_offset_fillet(path, offsets[k], settings->offset, P, bend, nullptr, nullptr, nullptr);
      work.counts[j * S + k] = c > kCableRouteConduitMax ? 0 : c;
    }
  }

  CableBatch batch{};
  if (!CableBuilder_batch_alloc(&batch, T * S, work.counts)) return 0;
  struct BatchGuard {
    CableBatch* b;
    ~BatchGuard() { CableBuilder_batch_free(b); }
  } batch_guard{&batch};
  for (uint64_t j = 0; j < T; ++j) {
    const CableRoutePath* path = &work.paths[j];
    if (path->count < 2) continue;
    const float* offsets = work.offsets + j * S;
    const float P = row_half_width(offsets, S);
    for (uint32_t k = 0; k < S; ++k) {
      const uint64_t slot = j * S + k;
      if (!work.counts[slot]) continue;
      const uint32_t first = batch.point_offsets[slot];
      // The arguments must match those of the counting call, because the room at first was
      // reserved from that count.
      const uint32_t n = CableRoute_offset_fillet(path, offsets[k], settings->offset, P, bend, batch.x + first,
                                                  batch.y + first, batch.z + first);
      (void)n;
      const float r = work.radii[slot];
      for (uint32_t i = 0; i < work.counts[slot]; ++i) {
        batch.radius[first + i] = r;
        batch.pin[first + i] = 1.0f;
      }
      batch.id[slot] = CableRoute_seed_mix(settings->seed, targets.cables[j].id, k);
      batch.parent[slot] = targets.cables[j].id;
      batch.flags[slot] = static_cast<uint64_t>(kCableFlagRigid);
      batch.style[slot] = static_cast<uint64_t>(settings->style);
      batch.slot[slot] = static_cast<uint64_t>(settings->slot);
      batch.flat[slot] = 1.0f;
    }
  }
  CableAttrView view{};
  // Source curves are flagged hidden, not removed, and stay visible if the attributes cannot be
  // fetched.
  if (!settings->keep_target && CableBuilder_cable_attrs_get(strands, &view))
    for (uint64_t j = 0; j < T; ++j) view.flags[targets.cables[j].curve] |= kCableFlagHidden;
  return CableBuilder_batch_emit(&batch, strands, CableBuilder_max_layer(strands) + 1ull);
}

}  // namespace brim
