// The carve v2 stage table.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// The stages of the run after the clean-up, reached through one table so
// that tests can script them. Counts follow the stage's own convention.
struct Carve2Stages {
  int32_t (*select_edges)(Carve2State*, const Geometry*, const IntArray*, const uint32_t* weld_map);
  uint32_t (*merge_micro_edges)(Carve2State*);
  int32_t (*revalidate_selection)(Carve2State*);
  uint32_t (*extend_revealed_creases)(Carve2State*);
  uint32_t (*drop_seam_seeds)(Carve2State*);  // seeds dropped
  int32_t (*drop_failed_edges)(Carve2State*);
  int32_t (*build_chains)(Carve2State*);
  int32_t (*build_sheets)(Carve2State*);
  int32_t (*build_field)(Carve2State*);
  uint32_t (*clamp_offsets)(Carve2State*);
  int32_t (*edge_frames)(Carve2State*, void* frames, uint32_t* sheet_ids);
  int32_t (*cut_rows)(Carve2State*, void* frames, uint32_t* sheet_ids);
  int32_t (*displace)(Carve2State*, void* frames, uint32_t* sheet_ids);
  int32_t (*cut_pass)(Carve2State*);
  uint32_t (*keep_open_eaten)(Carve2State*);
  int32_t (*strips)(Carve2State*);
  uint32_t (*weld_new_points)(Carve2State*, uint32_t from);
  uint32_t (*collect_failed_edges)(Carve2State*);
  uint32_t (*check_repeated_half_edges)(Carve2State*);
  uint32_t (*flip_caps)(Carve2State*);
  uint32_t (*collapse_needles)(Carve2State*);
  uint32_t (*split_concave)(Carve2State*);
  int32_t (*validate)(Carve2State*);
  void (*check)(Carve2State*, const char* label, int32_t count_eaten);
  size_t frame_record_size;  // bytes of one frame record pair
};
// The stages in force: the carving stages, or a table a test swapped in.
Carve2Stages Carve2_stages();
// Swaps the table (null puts the real one back); returns the one before.
Carve2Stages Carve2_set_stages_for_test(const Carve2Stages* stages);

}  // namespace brim
