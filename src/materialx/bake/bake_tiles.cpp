// The bake's UDIM tiles: the file of an input at a tile, and the tile list
// gathered from the tiled inputs that the slots read.
#include <set>

#include "materialx/bake/bake_sampling.h"
#include "materialx/udim/udim.h"

namespace brim_mtlx {

// The substituted name is used only when the substitution reports success; otherwise control falls
// through to the path as written, so a caller gets a name in either case.
std::string MtlxBake_input_path(const MtlxImageInput& input, int32_t tile) {
  if (tile > 0) {
    char buffer[kMtlxBakePathCapacity];
    if (brim::Mtlx_udim_substitute(input.path.c_str(), tile, buffer, sizeof(buffer))) return buffer;
  }
  return input.path;
}

bool MtlxBake_plan_tile_list(const ProgramBuilder* b, const int32_t* slot_values, int32_t slot_count,
                             std::vector<int32_t>* tiles) {
  tiles->clear();
  std::vector<int32_t> images;
  if (b && slot_values) {
    // One visited array serves all slots, so marks left by one slot's walk carry over to the next.
    std::vector<uint8_t> visited(b->instrs.size(), 0);
    for (int32_t s = 0; s < slot_count; ++s) {
      const int32_t v = slot_values[s];
      if (v < 0 || static_cast<size_t>(v) >= b->instrs.size() || b->instrs[v].op == OP_CONST) continue;
      Program_collect_images(b, v, &visited, &images);
    }
  }
  // The two sets drop repeats and sort: inputs with tiles 1002, 1001 and 1011, 1002 give 1001,
  // 1002, 1011.
  std::set<int32_t> images_sorted(images.begin(), images.end());
  std::set<int32_t> ids;
  for (const int32_t i : images_sorted) {
    if (i < 0 || static_cast<size_t>(i) >= b->images.size() || !b->images[i].tiled) continue;
    int32_t found[kMtlxBakeTilesPerInput];
    const int32_t n = brim::Mtlx_udim_list_tiles(b->images[i].path.c_str(), found, kMtlxBakeTilesPerInput);
    // The count is clamped so the loop stays inside found; zero or less adds nothing.
    for (int32_t k = 0; k < std::min(n, kMtlxBakeTilesPerInput); ++k) ids.insert(found[k]);
  }
  tiles->assign(ids.begin(), ids.end());
  if (tiles->empty()) {
    // Tile 0 makes MtlxBake_input_path return the path unchanged.
    tiles->push_back(0);
    return false;
  }
  return true;
}

}  // namespace brim_mtlx
