// The writer that is not built yet fails with its name
// and "not available".
#include "geometry/io_error/io_error.h"
#include "io/import/import.h"

namespace brim {

int ObjectsIO_write_geometry(const Geometry*, const char*, const ObjectsIOWriteOptions*) {
  ObjectsIO_set_error("ObjectsIO_write_geometry: not available");
  return 0;
}

}  // namespace brim
