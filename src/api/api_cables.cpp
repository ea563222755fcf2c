// The cable builder's exports: its handle, the three input setters, the run,
// the readers of the last run's result and the built-in presets.
#include <cmath>
#include <cstdlib>

#include "api/api_curves_frame.h"
#include "api/api_geometry_frame.h"
#include "cables/builder/cable_builder.h"
#include "cables/presets/cable_presets.h"
#include "cables/run/cable_run.h"

namespace {

// Wraps the engine's cable builder for C callers. The setters pass the base curves, meshes and
// space to the builder's core, the run evaluates a script against them and keeps output and a
// success flag in the builder, and the mesh and strands readers make new handles from that output.
// Inputs therefore have to be set before the run, and results read after it. The preset exports
// need no builder.
brim::CableBuilder* Builder(::CableBuilder* h) { return reinterpret_cast<brim::CableBuilder*>(h); }
const brim::CableBuilder* Builder(const ::CableBuilder* h) { return reinterpret_cast<const brim::CableBuilder*>(h); }

const brim::Geometry* Mesh(const ::Geometry* h) { return brim::Api_mesh(h); }

// v normalised in place; `fallback` when its length is not above 1e-12 or
// not finite.
void normalise_or(double v[3], const double fallback[3]) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The length is taken before the loop, so overwriting v does not disturb it: (0, 3, 4) has
  // length 5 and becomes (0, 0.6, 0.8).
  for (int i = 0; i < 3; ++i) v[i] = (len > 1e-12 && std::isfinite(len)) ? v[i] / len : fallback[i];
}

// The builder-space height of a ground `height` above the caller's origin
// along the caller's up: the mapped point's component along the mapped up.
float builder_ground_height(const brim::CableBuilder* b, float height) {
  static const double kUp[3] = {0, 1, 0};
  const float* m = b->core->matrix;
  double u[3] = {b->up[0], b->up[1], b->up[2]};
  normalise_or(u, kUp);
  const float q[3] = {float(u[0] * height), float(u[1] * height), float(u[2] * height)};
  float p[3];
  brim::CableBuilder_map_point(b->core, q, p);
  double n[3];
  // Up is a direction, so only the three axis columns of the column-major matrix apply and the
  // translation is left out; the point q goes through the full mapping instead.
  for (int r = 0; r < 3; ++r) n[r] = double(m[r]) * u[0] + double(m[4 + r]) * u[1] + double(m[8 + r]) * u[2];
  normalise_or(n, kUp);
  // With a matrix that only doubles sizes, up along y and a height of 3, p is (0, 6, 0), n is (0,
  // 1, 0) and the result is 6.
  return float(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
}

}  // namespace

CableBuilder* Vevuvez_CableBuilder_create(void) {
  return reinterpret_cast<::CableBuilder*>(brim::CableBuilder_create());
}

void Vevuvez_release_cable_builder(CableBuilder* builder) { brim::CableBuilder_release(Builder(builder)); }

int32_t Vevuvez_CableBuilder_set_base(CableBuilder* builder, const Curves* base) {
  brim::CableBuilder* b = Builder(builder);
  if (!b) return 0;
  // A null base is passed on as null and still answers 1.
  brim::CableBuilder_set_base(b->core, base ? brim::Api_curves(base) : nullptr);
  return 1;
}

int32_t Vevuvez_CableBuilder_set_meshes(CableBuilder* builder, const Geometry* const* run_meshes, int32_t run_count,
                                        const Geometry* const* other_meshes, int32_t other_count) {
  brim::CableBuilder* b = Builder(builder);
  if (!b || run_count < 0 || other_count < 0) return 0;
  // Widened before adding, so two large int32 counts cannot overflow the sum.
  const uint64_t total = uint64_t(run_count) + uint64_t(other_count);
  // One block holds both lists, the run meshes first and the others from run_count on. At least
  // one element is requested, because calloc may return null for a size of zero and that would
  // read as a failure.
  auto* list = static_cast<const brim::Geometry**>(calloc(total ? total : 1, sizeof(const brim::Geometry*)));
  if (!list) return 0;
  // A null table is not refused: its entries become null and its count is still passed on.
  for (int32_t i = 0; i < run_count; ++i) list[i] = run_meshes ? Mesh(run_meshes[i]) : nullptr;
  for (int32_t i = 0; i < other_count; ++i) list[run_count + i] = other_meshes ? Mesh(other_meshes[i]) : nullptr;
  const int ok = brim::CableBuilder_set_meshes(b->core, list, run_count, list + run_count, other_count);
  free(list);
  return ok ? 1 : 0;
}

int32_t Vevuvez_CableBuilder_set_space(CableBuilder* builder, const float* matrix, float up_x, float up_y,
                                       float up_z) {
  brim::CableBuilder* b = Builder(builder);
  if (!b) return 0;
  // Without a matrix the identity is used: i % 5 is 0 at 0, 5, 10 and 15, the diagonal.
  for (int i = 0; i < 16; ++i) b->matrix[i] = matrix ? matrix[i] : ((i % 5 == 0) ? 1.0f : 0.0f);
  // Up is stored as given, not normalised; builder_ground_height normalises its own copy and falls
  // back to the y axis for a zero vector.
  b->up[0] = up_x, b->up[1] = up_y, b->up[2] = up_z;
  brim::CableBuilder_set_space(b->core, b->matrix, b->up);
  return 1;
}

int32_t Vevuvez_CableBuilder_run(CableBuilder* builder, const char* script, int32_t ground_mode, float ground_height,
                                 float lift, int32_t seed) {
  brim::CableBuilder* b = Builder(builder);
  if (!b) return 0;
  // A negative ground_mode keeps these defaults of mode -1 and height 0, while any positive mode
  // becomes 1, the one mode that uses the caller's height.
  brim::CableRunArgs args{-1, 0.0f, lift, seed};
  if (ground_mode == 0) {
    args.ground_mode = 0;
  } else if (ground_mode > 0) {
    args.ground_mode = 1;
    // Converted at the time of the run with the current up and core matrix, so a later set_space
    // does not affect this run.
    args.ground_height = builder_ground_height(b, ground_height);
  }
  int ok = 0;
  try {
    ok = brim::CableBuilder_run(b->core, script ? script : "", &args, &b->output);
  } catch (...) {
    ok = 0;
  }
  // Overwritten by each run, so a failed one makes the mesh and strands readers answer null even
  // after an earlier success.
  b->has_result = ok ? 1 : 0;
  return b->has_result;
}

Geometry* Vevuvez_CableBuilder_mesh(const CableBuilder* builder, int32_t slot) {
  const brim::CableBuilder* b = Builder(builder);
  if (!b || !b->has_result) return nullptr;
  brim::Geometry built;
  // Initialised before the try, so that the failure path can free it whether the engine returned 0
  // or threw.
  brim::Geometry_init(&built);
  int ok = 0;
  try {
    ok = brim::CableBuilder_mesh_by_slot(&b->output.tube, slot, &built);
  } catch (...) {
    ok = 0;
  }
  if (!ok) {
    brim::Geometry_free(&built);
    return nullptr;
  }
  return brim::Api_handle(brim::CApi_wrap_geometry(&built));
}

int32_t Vevuvez_CableBuilder_stats(const CableBuilder* builder, double* out, int32_t count) {
  return brim::CableBuilder_stats(Builder(builder), out, count);
}

const char* Vevuvez_CableBuilder_log(const CableBuilder* builder) {
  const brim::CableBuilder* b = Builder(builder);
  // Not tied to has_result, so the log can be read after a failed run as well; a null builder
  // gives an empty string, not null.
  return b ? b->output.log : "";
}

Curves* Vevuvez_CableBuilder_strands(const CableBuilder* builder) {
  const brim::CableBuilder* b = Builder(builder);
  if (!b || !b->has_result) return nullptr;
  // The strands are copied, so the new handle does not depend on the builder's stored output.
  return brim::Api_curves_make([&](brim::Curves* out) { return brim::Curves_copy(&b->output.strands, out); });
}

int32_t Vevuvez_Cables_preset_count(void) { return brim::kCablePresetCount; }

const char* Vevuvez_Cables_preset_key(int32_t index) {
  const brim::CablePreset* p = brim::CablePreset_at(index);
  // Null when no preset is found for the index; otherwise the text belongs to the preset and is
  // not the caller's to free. The three readers below work alike.
  return p ? p->key : nullptr;
}

const char* Vevuvez_Cables_preset_label(int32_t index) {
  const brim::CablePreset* p = brim::CablePreset_at(index);
  return p ? p->label : nullptr;
}

const char* Vevuvez_Cables_preset_description(int32_t index) {
  const brim::CablePreset* p = brim::CablePreset_at(index);
  return p ? p->description : nullptr;
}

const char* Vevuvez_Cables_preset_script(int32_t index) {
  const brim::CablePreset* p = brim::CablePreset_at(index);
  return p ? p->script : nullptr;
}
