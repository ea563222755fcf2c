// Shared by the dispatcher and the scene merge of the import module.
#pragma once

#include "io/import/import.h"

namespace brim {

// ObjectsIO_asset_to_geometry's three outcomes: 1 merged, 0 no usable
// mesh, -1 out of memory (then `out` is empty and nothing is reported).
enum class AssetMerge { kMerged = 1, kNoMesh = 0, kNoMemory = -1 };
AssetMerge ObjectsIO_merge_asset(const ObjectsIOAsset* asset, Geometry* out);

}  // namespace brim
