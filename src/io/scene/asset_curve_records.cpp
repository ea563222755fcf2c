// Appending a source curve record to the scene record.
#include <cstring>

#include "io/scene/scene.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

char* Copy_text(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(Heap_alloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

int ObjectsIO_asset_add_curve_record(ObjectsIOAsset* asset, const ObjectsIOAssetCurve* record) {
  if (!asset || !record) return 0;
  // The caller's record may be an entry of this array, which may move.
  const ObjectsIOAssetCurve given = *record;
  const uint64_t n = asset->curve_record_count;
  if (n + 1 > SIZE_MAX / sizeof(ObjectsIOAssetCurve)) return 0;
  void* grown = Heap_realloc(asset->curve_records, (n + 1) * sizeof(ObjectsIOAssetCurve));
  if (!grown) return 0;
  asset->curve_records = static_cast<ObjectsIOAssetCurve*>(grown);

  ObjectsIOAssetCurve& entry = asset->curve_records[n];
  entry = given;
  entry.name = Copy_text(given.name ? given.name : "Curve");
  entry.path = given.path ? Copy_text(given.path) : nullptr;
  if (entry.name && (entry.path || !given.path)) {
    asset->curve_record_count = n + 1;
    return 1;
  }
  // The grown array keeps its room; the slot beyond the count is not owned.
  Heap_free(entry.name);
  Heap_free(entry.path);
  entry.name = nullptr;
  entry.path = nullptr;
  return 0;
}

}  // namespace brim
