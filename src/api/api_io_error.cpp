// Export of the model-IO error line.
#include "api/shapeforge.h"
#include "geometry/io_error/io_error.h"

extern "C" const char* Vevuvez_Geometry_last_io_error(void) { return brim::ObjectsIO_last_error(); }
