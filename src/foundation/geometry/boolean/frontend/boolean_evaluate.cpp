// The front end proper: cancellation, operand checks, the kernel choice and
// the two kernel paths with their shortcuts and status mapping.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/frontend/frontend.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Results store only the pointer to a message, so these texts need static storage.
constexpr char kCancelled[] = "operation cancelled";
constexpr char kInvalid[] = "invalid boolean operand or operation";
constexpr char kOpenOperand[] = "open operand and repair_open_inputs is disabled";
constexpr char kNotSolid[] = "input is not a repairable solid or oriented open cutter";
constexpr char kExactFailed[] = "exact boolean failed";
constexpr char kSolidFailed[] = "solid boolean failed";

std::once_flag g_kernel_once;
// Written only inside the call_once: 0 for the exact kernel, 1 for the solid one.
int32_t g_kernel = -1;

void exact_path(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                const BooleanOptions& o) {
  if (Boolean_exact_shortcuts(result, a, b, operation, &o) > 0) {
    result->status = 0;
    return;
  }
  // A shortcut that gave up may already have copied an operand into the result, so the kernel
  // starts from a fresh one.
  Boolean_result_free(result);
  Boolean_result_init(result);
  const Geometry* operands[2] = {a, b};
  const int32_t operations[2] = {0, operation};
  const int32_t r = gbx::exact_boolean(operands, operations, 2, 0, &o, result);
  // Tested before r, so that a run stopped by cancellation reports 6 and not a kernel failure. A
  // positive r leaves the result as the kernel filled it.
  if (Parallel_is_cancelled())
    Boolean_set_error(result, 6, kCancelled);
  else if (r == 0)
    Boolean_set_error(result, 1, kOpenOperand);
  else if (r < 0)
    Boolean_set_error(result, 5, kExactFailed);
}

void solid_failure(BooleanResult* result) {
  // Status and message are read out first because Boolean_set_error resets the record. A status
  // the solid code has set is kept; 0 becomes 5.
  const int32_t status = result->status != 0 ? result->status : 5;
  const char* message = result->message ? result->message : kSolidFailed;
  Boolean_set_error(result, status, message);
}

void solid_path(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                const BooleanOptions& o) {
  const int32_t s = Boolean_solid_shortcuts(result, a, b, operation, &o);
  if (s > 0) {
    result->status = 0;
    return;
  }
  // Unlike on the exact path, a failed shortcut ends the operation instead of falling back to the
  // kernel.
  if (s < 0) return solid_failure(result);
  // Only a difference with repair enabled may use an open b as a cutter. A return of 0 falls
  // through to the general run.
  if (operation == 1 && o.repair_open_inputs && !Boolean_operand_closed(b, o.cache_b)) {
    const int32_t c = SolidBool_difference_open_cutter(result, a, b, &o);
    if (c > 0) return SolidBool_finish_normals(result, &o);
    if (c < 0) return solid_failure(result);
  }
  const int32_t r = SolidBool_run(result, a, b, operation, &o);
  if (Parallel_is_cancelled()) return Boolean_set_error(result, 6, kCancelled);
  if (r > 0) return SolidBool_finish_normals(result, &o);
  if (r == 0) return Boolean_set_error(result, 1, kNotSolid);
  solid_failure(result);
}

}  // namespace

// The record must already be initialised, since it is freed first.
void Boolean_set_error(BooleanResult* result, int32_t status, const char* message) {
  Boolean_result_free(result);
  Boolean_result_init(result);
  result->status = status;
  result->message = message;
}

int32_t Boolean_kernel_from_env() {
  // One reading per process, safe when several first calls race.
  std::call_once(g_kernel_once, [] {
    const char* v = Os_getenv("BRIM_GEOM_BOOL_KERNEL");
    g_kernel = v && (std::strcmp(v, "solid") == 0 || std::strcmp(v, "manifold") == 0) ? 1 : 0;
  });
  return g_kernel;
}

BooleanResult* Boolean_evaluate(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                                const BooleanOptions* options) {
  // A private copy, so the swap below leaves the caller's options untouched.
  BooleanOptions o;
  if (options)
    o = *options;
  else
    Boolean_options_init(&o);
  // Comes before every exit, because the error path frees the record.
  Boolean_result_init(result);
  if (Parallel_is_cancelled()) {
    Boolean_set_error(result, 6, kCancelled);
    return result;
  }
  // Each cache describes one operand and must move with it. The flag is cleared so that code
  // receiving these options does not see a swap still pending.
  if (o.swap_operands) {
    std::swap(a, b);
    std::swap(o.cache_a, o.cache_b);
    o.swap_operands = 0;
  }
  // The unsigned cast catches negative values as well: -1 becomes 4294967295, which is above 2.
  if (static_cast<uint32_t>(operation) > 2 || !Boolean_valid_operand(a) || !Boolean_valid_operand(b)) {
    Boolean_set_error(result, 1, kInvalid);
    return result;
  }
  if (Boolean_kernel_from_env())
    solid_path(result, a, b, operation, o);
  else
    exact_path(result, a, b, operation, o);
  return result;
}

Geometry* Boolean_run(Geometry* out_geometry, const Geometry* a, const Geometry* b, int32_t operation,
                      const BooleanOptions* options) {
  BooleanResult r;
  Boolean_evaluate(&r, a, b, operation, options);
  // A move, not a copy of the record: caches may point into its arrays.
  Geometry_init(out_geometry);
  Geometry_move(out_geometry, &r.geometry);
  // Releases what the result holds besides the mesh, such as the provenance arrays.
  Boolean_result_free(&r);
  return out_geometry;
}

}  // namespace brim
