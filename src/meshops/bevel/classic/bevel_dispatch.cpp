// The dispatcher: probe, forced carve v2, repair, carve v1 attempts steered
// by the driver's answers, one carve v2 fallback on a copy, and finally the
// uncarved bevel (of the repaired mesh when not carving too).
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr int kMaxCarveAttempts = 16;

const BevelDispatchHooks kRealHooks = {Bevel_run, BevelCarve2_run, BevelRepair_degenerate, BevelExport_carve_failure};
BevelDispatchHooks g_hooks = kRealHooks;

void debug_line(const char* text) {
  if (Os_env_is_set("BRIM_BEVEL_DEBUG")) std::fputs(text, stderr);
}

// What one call owns: the copy for the carve v2 fallback, the repaired
// selection and the crease marks.
struct DispatchScratch {
  Geometry copy;
  bool copy_held = false;
  IntArray repaired_edges;
  FloatArray repaired_weights;
  uint8_t* crease_marks = nullptr;
  DispatchScratch() {
    Geometry_init(&copy);
    PodArray_init(AsPod(&repaired_edges));
    PodArray_init(AsPod(&repaired_weights));
  }
  // An empty record owns its face offsets too, so the copy is always freed.
  ~DispatchScratch() {
    Geometry_free(&copy);
    PodArray_free(AsPod(&repaired_edges));
    PodArray_free(AsPod(&repaired_weights));
    Heap_free(crease_marks);
  }
};

}  // namespace

BevelDispatchHooks BevelDispatch_set_hooks_for_test(const BevelDispatchHooks* hooks) {
  const BevelDispatchHooks before = g_hooks;
  g_hooks = hooks ? *hooks : kRealHooks;
  return before;
}

void Bevel_apply_profile(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                         const Vector2Array* profile, BevelOutput* output) {
  if (output) {
    output->new_faces.count = 0;
    output->new_face_corners.count = 0;
  }
  if (!geometry || !edges || !options) return;
  DispatchScratch scratch;
  const IntArray* selection = edges;
  BevelOptions repaired_options = *options;
  const BevelOptions* attempt_options = options;

  // Slivers and near-zero edges hand the uncarved bevel a face corner
  // between two nearly parallel bevelled edges, whose offsets meet far out:
  // the clamp then shrinks the whole bevel to nothing and what is left
  // folds. Both paths bevel the repaired mesh.
  auto repair = [&] {
    if (g_hooks.repair(geometry, edges, options, &scratch.repaired_edges, &scratch.repaired_weights)) {
      selection = &scratch.repaired_edges;
      if (options->edge_weights) repaired_options.edge_weights = &scratch.repaired_weights;
      attempt_options = &repaired_options;
    }
  };

  if (options->carve) {
    const bool forced = Os_env_is_set("BRIM_BEVEL_CARVE2_FORCE");
    if (!forced && !Os_env_is_set("BRIM_BEVEL_CARVE_ALWAYS")) {
      if (g_hooks.run(geometry, edges, options, profile, output, kBevelModeProbe, 1.0, nullptr, nullptr) !=
          kBevelNeedsCarving) {
        return;
      }
    }
    if (!Os_env_is_set("BRIM_BEVEL_CARVE_V1")) {
      // A forced run that failed used up this call's one carve v2 attempt.
      if (forced) {
        if (g_hooks.carve2(geometry, edges, options, profile, output)) return;
      } else if (Geometry_copy(geometry, &scratch.copy)) {
        scratch.copy_held = true;
      }
    }

    repair();
    if (EdgeTopology* t = Geometry_edge_topology(geometry)) {
      scratch.crease_marks = static_cast<uint8_t*>(Heap_calloc(t->edge_count ? t->edge_count : 1, 1));
    }

    int32_t mode = Os_env_is_set("BRIM_BEVEL_CARVE_NO_BORDER") ? kBevelModeCarve : kBevelModeCarveBorder;
    double scale = 1.0;
    for (int attempt = 0; attempt < kMaxCarveAttempts; ++attempt) {
      double factor = 1.0;
      const int32_t r = g_hooks.run(geometry, selection, attempt_options, profile, output, mode, scale, &factor,
                                    scratch.crease_marks);
      if (r == kBevelFinished) return;
      if (r == kBevelCreasesMarked) {
        debug_line("bevel carve: small creases would narrow the bevel; carving through them\n");
        continue;
      }
      if (scratch.copy_held) {
        scratch.copy_held = false;
        if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
          std::fprintf(stderr, "bevel carve: first carve stopped (%d); carving with v2\n", r);
        }
        if (g_hooks.carve2(&scratch.copy, edges, options, profile, output)) {
          Geometry_move(geometry, &scratch.copy);
          return;
        }
        // The copy is not needed again: hand its memory back now.
        Geometry_free(&scratch.copy);
        Geometry_init(&scratch.copy);
      }
      if (r == kBevelNarrower && factor < 1.0 && options->clamp) {
        if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
          std::fprintf(stderr, "bevel carve: narrower bevel needed, scale %.4g -> %.4g\n", scale, scale * factor);
        }
        scale *= factor;
        continue;
      }
      if (r == kBevelBorderFailed && mode == kBevelModeCarveBorder) {
        debug_line("bevel carve: retrying without the border rebuild\n");
        mode = kBevelModeCarve;
        continue;
      }
      break;
    }
    debug_line("bevel carve: falling back to the uncarved bevel\n");
    g_hooks.export_failure(geometry, selection, attempt_options);
  } else {
    repair();
  }
  g_hooks.run(geometry, selection, attempt_options, profile, output, kBevelModeUncarved, 1.0, nullptr, nullptr);
}

void Bevel_apply(Geometry* geometry, const IntArray* edges, const BevelOptions* options, BevelOutput* output) {
  Bevel_apply_profile(geometry, edges, options, nullptr, output);
}

}  // namespace brim
