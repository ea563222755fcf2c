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

// What one call owns: the copy for the carve v2 fallback, the mesh as it
// was before a repair, the repaired selection and the crease marks.
struct DispatchScratch {
  Geometry copy;
  bool copy_held = false;
  Geometry original;
  bool original_held = false;
  IntArray repaired_edges;
  FloatArray repaired_weights;
  uint8_t* crease_marks = nullptr;
  DispatchScratch() {
    Geometry_init(&copy);
    Geometry_init(&original);
    PodArray_init(AsPod(&repaired_edges));
    PodArray_init(AsPod(&repaired_weights));
  }
  // An empty record owns its face offsets too, so the copy is always freed.
  ~DispatchScratch() {
    Geometry_free(&copy);
    Geometry_free(&original);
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

int32_t Bevel_apply_profile(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                            const Vector2Array* profile, BevelOutput* output) {
  if (output) {
    output->new_faces.count = 0;
    output->new_face_corners.count = 0;
  }
  if (!geometry || !edges || !options) return 1;
  // The driver gives up when memory runs short and leaves the mesh as it
  // was (it commits nothing after a refusal), but its answer does not tell
  // that from an input it refuses, and the fallbacks below would go on to
  // another result: the watch tells, and the call stops at the first
  // refusal, looked for after each step.
  HeapRefusalWatch watch;
  DispatchScratch scratch;
  const IntArray* selection = edges;
  BevelOptions repaired_options = *options;
  const BevelOptions* attempt_options = options;

  auto short_of_memory = [&] {
    if (scratch.original_held) {
      Geometry_move(geometry, &scratch.original);
      scratch.original_held = false;
    }
    if (output) {
      output->new_faces.count = 0;
      output->new_face_corners.count = 0;
    }
    return 0;
  };

  // Slivers and near-zero edges hand the uncarved bevel a face corner
  // between two nearly parallel bevelled edges, whose offsets meet far out:
  // the clamp then shrinks the whole bevel to nothing and what is left
  // folds. Both paths bevel the repaired mesh; the repair hands back the
  // caller's mesh, kept for a call that runs short after it.
  auto repair = [&] {
    if (g_hooks.repair(geometry, edges, options, &scratch.repaired_edges, &scratch.repaired_weights,
                       &scratch.original)) {
      scratch.original_held = true;
      selection = &scratch.repaired_edges;
      if (options->edge_weights) repaired_options.edge_weights = &scratch.repaired_weights;
      attempt_options = &repaired_options;
    }
    return !watch.refused();
  };

  if (watch.refused()) return short_of_memory();
  if (options->carve) {
    const bool forced = Os_env_is_set("BRIM_BEVEL_CARVE2_FORCE");
    if (!forced && !Os_env_is_set("BRIM_BEVEL_CARVE_ALWAYS")) {
      const int32_t r =
          g_hooks.run(geometry, edges, options, profile, output, kBevelModeProbe, 1.0, nullptr, nullptr);
      if (watch.refused()) return short_of_memory();
      if (r != kBevelNeedsCarving) return 1;
    }
    if (!Os_env_is_set("BRIM_BEVEL_CARVE_V1")) {
      // A forced run that failed used up this call's one carve v2 attempt.
      if (forced) {
        // Carve v2 replaces the mesh only when it finished; a refusal it
        // went on past still leaves its whole result.
        if (g_hooks.carve2(geometry, edges, options, profile, output)) return 1;
      } else if (Geometry_copy(geometry, &scratch.copy)) {
        scratch.copy_held = true;
      }
      if (watch.refused()) return short_of_memory();
    }

    if (!repair()) return short_of_memory();
    if (EdgeTopology* t = Geometry_edge_topology(geometry)) {
      scratch.crease_marks = static_cast<uint8_t*>(Heap_calloc(t->edge_count ? t->edge_count : 1, 1));
    }
    if (watch.refused()) return short_of_memory();

    int32_t mode = Os_env_is_set("BRIM_BEVEL_CARVE_NO_BORDER") ? kBevelModeCarve : kBevelModeCarveBorder;
    double scale = 1.0;
    for (int attempt = 0; attempt < kMaxCarveAttempts; ++attempt) {
      double factor = 1.0;
      const int32_t r = g_hooks.run(geometry, selection, attempt_options, profile, output, mode, scale, &factor,
                                    scratch.crease_marks);
      if (watch.refused()) return short_of_memory();
      if (r == kBevelFinished) return 1;
      if (r == kBevelCreasesMarked) {
        debug_line("bevel carve: small creases would narrow the bevel; carving through them\n");
        continue;
      }
      if (scratch.copy_held) {
        scratch.copy_held = false;
        if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
          std::fprintf(stderr, "bevel carve: first carve stopped (%d); carving with v2\n", r);
        }
        const int32_t done = g_hooks.carve2(&scratch.copy, edges, options, profile, output);
        if (watch.refused()) return short_of_memory();
        if (done) {
          Geometry_move(geometry, &scratch.copy);
          return 1;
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
  } else if (!repair()) {
    return short_of_memory();
  }
  if (watch.refused()) return short_of_memory();
  g_hooks.run(geometry, selection, attempt_options, profile, output, kBevelModeUncarved, 1.0, nullptr, nullptr);
  return watch.refused() ? short_of_memory() : 1;
}

int32_t Bevel_apply(Geometry* geometry, const IntArray* edges, const BevelOptions* options, BevelOutput* output) {
  return Bevel_apply_profile(geometry, edges, options, nullptr, output);
}

}  // namespace brim
