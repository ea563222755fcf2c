// Defaults of the bake options.
#include "materialx/bake_options/bake_options.h"

namespace brim {

void Mtlx_bake_options_init(MtlxBakeOptions* options) {
  if (!options) return;
  *options = MtlxBakeOptions{};
  // Value-initialisation has already zeroed every field, so just the nonzero defaults follow;
  // view_direction keeps 0 in x and y.
  options->max_size = kMtlxBakeMaxSize;
  options->default_size = kMtlxBakeDefaultSize;
  options->bake = 1;
  options->allow_references = 1;
  options->view_direction[2] = -1.0f;
  options->unit_scale = 1.0f;
}

}  // namespace brim
