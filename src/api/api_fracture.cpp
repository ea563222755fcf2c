// Geometry handles: the fracture into a new mesh.
#include <cmath>
#include <cstddef>

#include "api/api_geometry_frame.h"
#include "cut/fracture/fracture.h"

// Turns the caller's option struct into internal fracture options and runs the fracture into a new
// mesh. Defaults are set first and overwritten only when options are given, with several values
// forced into range on the way. The source mesh is read through its handle, and the result's mesh
// is moved into the one the frame wraps. The asserts here pin the struct's size and field offsets,
// so a change to its layout stops the build.
static_assert(sizeof(FractureApiOptions) == 68, "FractureApiOptions is 68 bytes");
static_assert(offsetof(FractureApiOptions, site_count) == 0 && offsetof(FractureApiOptions, seed) == 4 &&
              offsetof(FractureApiOptions, piece_scale) == 8 && offsetof(FractureApiOptions, size_variation) == 12 &&
              offsetof(FractureApiOptions, caps) == 16 && offsetof(FractureApiOptions, cell_scale_x) == 20 &&
              offsetof(FractureApiOptions, cell_scale_z) == 28 && offsetof(FractureApiOptions, noise_amplitude) == 32 &&
              offsetof(FractureApiOptions, min_piece_fraction) == 36 && offsetof(FractureApiOptions, reserved) == 40 &&
              offsetof(FractureApiOptions, scale_mode) == 44 && offsetof(FractureApiOptions, site_regularity) == 48 &&
              offsetof(FractureApiOptions, axis_x) == 52 && offsetof(FractureApiOptions, axis_z) == 60 &&
              offsetof(FractureApiOptions, axis_stretch) == 64,
              "FractureApiOptions layout");

namespace {
// Limits v to 0..1: -0.2 gives 0, 1.7 gives 1 and 0.4 stays. NaN fails both comparisons and comes
// back as NaN.
float clamp01(float v) {
  if (v < 0.0f) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}
}  // namespace

Geometry* Vevuvez_Geometry_fracture(Geometry* g, const FractureApiOptions* options) {
  if (!g) return nullptr;
  brim::FractureOptions o;
  brim::FractureOptions_init(&o);
  if (options) {
    // Zero sites become 1.
    o.site_count = options->site_count ? options->site_count : 1;
    o.seed = options->seed;
    // Negative scales become 0, and so does NaN, because fmax returns the operand that is a
    // number. There is no upper limit.
    o.piece_scale = std::fmax(0.0f, options->piece_scale);
    o.size_variation = clamp01(options->size_variation);
    o.caps = options->caps != 0;
    o.cell_scale[0] = options->cell_scale_x;
    o.cell_scale[1] = options->cell_scale_y;
    o.cell_scale[2] = options->cell_scale_z;
    o.noise_amplitude = clamp01(options->noise_amplitude);
    o.min_piece_fraction = clamp01(options->min_piece_fraction);
    // Reduced to two values by sign: 0 and 3 both give 1, -1 gives 0.
    o.scale_mode = options->scale_mode >= 0 ? 1 : 0;
    o.site_regularity = clamp01(options->site_regularity);
    o.axis[0] = options->axis_x;
    o.axis[1] = options->axis_y;
    o.axis[2] = options->axis_z;
    o.axis_stretch = clamp01(options->axis_stretch);
  }
  const brim::Geometry* source = brim::Api_mesh(g);
  return brim::Api_geometry_result([&](brim::Geometry* built) {
    brim::FractureResult result;
    brim::Fracture_run(&result, source, &o, nullptr);
    // The mesh has to be moved out before the result is freed. With no mesh in the result, built
    // stays as the frame initialised it and the caller still gets a handle, to an empty mesh.
    if (result.geometry) brim::Geometry_move(built, result.geometry);
    brim::FractureResult_free(&result);
  });
}
