// The wrap line's driver: the stages in their order and the statistics
// lines.
#include <cstdio>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_plan/cable_wrap_plan.h"

namespace brim {

int CableWrap_run_section(Curves* curves, const CableWrapOptions* options, const CableScene* scene) {
  CableWrapRun run;
  const int reached = CableWrap_run_prepare(&run, curves, options, scene);
  if (reached != kCableWrapRunReady) {
    CableWrap_run_free(&run);
    return reached == kCableWrapRunDone ? 1 : 0;
  }
  // Solving, holding, clearing, cinching, verifying and the commit are not
  // in place yet: they make no strands and take no time.
  if (run.stats) {
    const double p = run.planned, d = run.densified, s = run.sagged;
    fprintf(stderr, "CABLE_WRAP_VERIFY %.2f ms, %zu of %zu shells dropped\n", 0.0, size_t(0), size_t(0));
    fprintf(stderr,
            "CABLE_WRAP_STAGES plan %.2f (grid %.2f gather %.2f track %.2f sites %zu) densify %.2f sag %.2f wraps %.2f "
            "hold %.2f clear %.2f (grid %.2f, keep apart %.2f, cinch %.2f) commit %.2f ms; wraps %zu points %zu\n",
            p - run.t0, run.g1 - run.g0, 0.0, 0.0, size_t(run.sites), d - p, s - d, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
            size_t(run.jobs.count), size_t(Curves_point_count(curves)));
  }
  CableWrap_run_free(&run);
  return 1;
}

}  // namespace brim
