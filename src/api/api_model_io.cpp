// Model load and save: the exports check their arguments and hand over to
// model import and model export.
#include "api/api_geometry_frame.h"
#include "geometry/io_error/io_error.h"
#include "io/export/entry/entry.h"
#include "io/import/import.h"

Geometry* Vevuvez_Geometry_load(const char* path) {
  // A refusal's message is about this call, not the one before it.
  if (!path || !path[0]) {
    brim::ObjectsIO_set_error("Vevuvez_Geometry_load: no path");
    return nullptr;
  }
  brim::ObjectsIOReadOptions options;
  brim::ObjectsIOReadOptions_init(&options);
  brim::Geometry mesh;
  brim::Geometry_init(&mesh);
  int ok = 0;
  try {
    ok = brim::ObjectsIO_read(path, &options, &mesh);
  } catch (...) {
    ok = 0;
  }
  if (!ok) {
    brim::Geometry_free(&mesh);
    return nullptr;
  }
  return brim::Api_handle(brim::CApi_wrap_geometry(&mesh));
}

int32_t Vevuvez_Geometry_save(Geometry* g, const char* path, int32_t format) {
  // A refusal's message is about this call, not the one before it.
  if (!g) {
    brim::ObjectsIO_set_error("Vevuvez_Geometry_save: no mesh (NULL handle)");
    return 0;
  }
  if (!path || !path[0]) {
    brim::ObjectsIO_set_error("Vevuvez_Geometry_save: no path");
    return 0;
  }
  brim::ObjectsIOWriteOptions options;
  brim::ObjectsIO_write_options_init(&options);
  options.format = brim::ObjectsIO_save_format(format);
  try {
    return brim::ObjectsIO_write_geometry(brim::Api_mesh(g), path, &options);
  } catch (...) {
    return 0;
  }
}
