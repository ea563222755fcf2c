// Stand-ins for the normal-map convention stages until their own files
// arrive: every texture reads as undecided.
#include "materialx/bake/bake_context.h"

namespace brim_mtlx {

int32_t MtlxBake_normal_convention(MtlxBakeContext*, int32_t) { return 0; }

bool MtlxBake_normal_reference(MtlxBakeContext*, int32_t, const TextureRef&) { return false; }

bool MtlxBake_flip_decision(MtlxBakeContext* ctx, int32_t, int32_t) { return ctx->options.normal_mode != 2; }

}  // namespace brim_mtlx
