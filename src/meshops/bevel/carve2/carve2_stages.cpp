// The table of carving stages the run calls after the clean-up; both the
// rows path and the strips path are built end to end.
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_clamp.h"
#include "meshops/bevel/carve2/carve2_cut.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_displace.h"
#include "meshops/bevel/carve2/carve2_field.h"
#include "meshops/bevel/carve2/carve2_finish.h"
#include "meshops/bevel/carve2/carve2_micro.h"
#include "meshops/bevel/carve2/carve2_rows.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "meshops/bevel/carve2/carve2_stages.h"
#include "meshops/bevel/carve2/carve2_strips.h"
#include "meshops/bevel/carve2/carve2_weld.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {


int32_t Displace(Carve2State* s, void* frames, uint32_t* sheet_ids) {
  double* undisplaced = nullptr;
  if (!Carve2_displace(s, static_cast<const double*>(frames), reinterpret_cast<const int32_t*>(sheet_ids), &undisplaced))
    return 0;
  Heap_free(s->undisplaced_positions);
  s->undisplaced_positions = undisplaced;
  return 1;
}

int32_t EdgeFrames(Carve2State* s, void* frames, uint32_t* sheet_ids) {
  return Carve2_edge_frames(s, static_cast<double*>(frames), reinterpret_cast<int32_t*>(sheet_ids));
}
int32_t CutRows(Carve2State* s, void*, uint32_t*) { return Carve2_cut_rows(s); }

constexpr Carve2Stages kBuilt = {Carve2_select_edges,
                                 Carve2_merge_micro_edges,
                                 Carve2_revalidate_selection,
                                 Carve2_extend_revealed_creases,
                                 Carve2_drop_seam_seeds,
                                 Carve2_drop_failed_edges,
                                 Carve2_build_chains,
                                 Carve2_build_sheets,
                                 Carve2_build_field,
                                 Carve2_clamp_offsets,
                                 EdgeFrames,
                                 CutRows,
                                 Displace,
                                 Carve2_cut_pass,
                                 Carve2_keep_open_eaten,
                                 Carve2_strips,
                                 Carve2_weld_new_points,
                                 Carve2_collect_failed_edges,
                                 Carve2_check_repeated_half_edges,
                                 Carve2_flip_caps,
                                 Carve2_collapse_needles,
                                 Carve2_split_concave,
                                 Carve2_validate,
                                 Carve2_check,
                                 2 * kCarve2FrameDoubles * sizeof(double)};

Carve2Stages g_stages = kBuilt;

}  // namespace

Carve2Stages Carve2_stages() { return g_stages; }

Carve2Stages Carve2_set_stages_for_test(const Carve2Stages* stages) {
  const Carve2Stages before = g_stages;
  g_stages = stages ? *stages : kBuilt;
  return before;
}

}  // namespace brim
