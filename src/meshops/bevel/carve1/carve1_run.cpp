// The carve pipeline: segments, walks, vids, then the sections (without the
// border rebuild) or the cut followed by the border stage, and the insert
// stage. The first stage that fails ends the run; nothing is undone here.
#include <cstdio>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_cut.h"
#include "meshops/bevel/carve1/carve1_run.h"
#include "meshops/bevel/carve1/carve1_sections.h"
#include "meshops/bevel/carve1/carve1_segments.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Runs the carve stages in a fixed order over one BevelState and its CarveState, stopping at the
// first that returns 0. The stages are called through a table of function pointers that tests can
// replace, and each reads what earlier ones left in the CarveState. Here stop points are assigned
// before the face steps are relabelled; only the assignment can fail.
int32_t vids_stage(BevelState* s, CarveState* c) {
  if (!Carve_assign_stop_points(s, c)) return 0;
  Carve_relabel_face_steps(s, c);
  return 1;
}

// The initialisers are positional and must follow the field order of CarveStages.
constexpr CarveStages kRealStages = {Carve_build_segments, Carve_walk_segments, vids_stage, Carve_build_sections,
                                     CarveCut_run,         CarveBorder_run,     Carve_build_splits};
CarveStages g_stages = kRealStages;

}  // namespace

// Returns the previous table so that a test can put it back; null restores the real stages. The
// table is a plain global without a lock.
CarveStages Carve_set_stages_for_test(const CarveStages* stages) {
  const CarveStages before = g_stages;
  g_stages = stages ? *stages : kRealStages;
  return before;
}

int32_t Carve_run(BevelState* s) {
  CarveState* c = BevelState_carve(s);
  if (!c) return 0;
  const bool profiling = Os_env_is_set("BRIM_BEVEL_PROFILE");
  enum { kSegments, kWalks, kVids, kSections, kCut, kInsert, kGroups };
  double marks[kGroups + 1] = {};
  if (profiling) marks[0] = Clock_wall_ms();
  auto mark = [&](int group) {
    if (profiling) marks[group + 1] = Clock_wall_ms();
  };
  // The table is copied once, so a single run uses one consistent set of stages.
  const CarveStages st = g_stages;
  if (!st.segments(s, c)) return 0;
  mark(kSegments);
  if (!st.walks(s, c)) return 0;
  mark(kWalks);
  if (!st.vids(s, c)) return 0;
  mark(kVids);
  // carve_border selects one of two routes: sections before the cut when it is off, the border
  // stage after the cut when it is on.
  if (!s->carve_border && !st.sections(s, c)) return 0;
  mark(kSections);
  if (!st.cut(s, c)) return 0;
  if (s->carve_border && !st.border(s, c)) return 0;
  // Border time is counted under the cut, and a skipped sections stage shows up as roughly zero.
  mark(kCut);
  if (!st.insert(s, c)) return 0;
  mark(kInsert);
  if (profiling) {
    std::fprintf(stderr,
                 "bevel carve ms: segments=%.3f walks=%.3f vids=%.3f sections=%.3f cut=%.3f insert=%.3f "
                 "(stops=%u moved=%u)\n",
                 marks[1] - marks[0], marks[2] - marks[1], marks[3] - marks[2], marks[4] - marks[3],
                 marks[5] - marks[4], marks[6] - marks[5], c->stop_count, c->moved_count);
  }
  if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
    std::fprintf(stderr, "bevel carve: %u segments, %u stops, %u vertices snapped, %u spans, %u sections\n",
                 c->segment_count, c->stop_count, c->moved_count, c->span_count, c->section_count);
  }
  return 1;
}

}  // namespace brim
