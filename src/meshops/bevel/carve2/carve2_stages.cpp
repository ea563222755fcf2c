// The table of carving stages the run calls after the clean-up. The
// selection, micro merge, chains, sheets, field, clamp, frames and rows are
// built; the cut pass and what follows it are stand-ins that fail, so a run
// ends before the commit with the caller's mesh untouched.
#include "meshops/bevel/carve2/carve2.h"

namespace brim {

namespace {

uint32_t None(Carve2State*) { return 0; }
int32_t Fails(Carve2State*) { return 0; }
int32_t FailsWith(Carve2State*, void*, uint32_t*) { return 0; }
uint32_t NoneFrom(Carve2State*, uint32_t) { return 0; }
void NoCheck(Carve2State*, const char*, int32_t) {}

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
                                 FailsWith,
                                 Fails,
                                 Carve2_keep_open_eaten,
                                 Fails,
                                 NoneFrom,
                                 Carve2_collect_failed_edges,
                                 Carve2_check_repeated_half_edges,
                                 None,
                                 None,
                                 None,
                                 Fails,
                                 NoCheck,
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
