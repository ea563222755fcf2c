// Readers that are not built yet: each fails with its name
// and "not available", keeping the reader contract (the output stays
// empty).
#include "geometry/io_error/io_error.h"
#include "io/import/import.h"

namespace brim {

int ObjectsIO_read_usd_asset_ex(const char*, const ObjectsIOReadOptions*, ObjectsIOAsset*) {
  ObjectsIO_set_error("ObjectsIO_read_usd_asset_ex: not available");
  return 0;
}

}  // namespace brim
