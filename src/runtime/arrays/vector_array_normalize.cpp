// Normalisation of VectorArrays: in place with the caller's threshold and
// fallback, or into a new array with the export's fixed ones.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

namespace {

// Both functions hand the three component arrays to RunLanes with a NormalizeBlock<3> that holds
// the threshold and the fallback vector. The in-place form passes the same pointers as input and
// output. The copying form first sizes its result, then runs with kThreshold and the fallback (0,
// 1, 0).
constexpr uint64_t kParallelMin = 65536;
constexpr uint64_t kGrain = 4096;
constexpr float kThreshold = 1e-20f;

}  // namespace

void VectorArray_normalize(VectorArray* a, float threshold, Vec3 fallback) {
  if (!a) return;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == 0 || n == UINT64_MAX) return;
  const vec_internal::NormalizeBlock<3> block{threshold, {fallback.x, fallback.y, fallback.z}};
  const float* const in[] = {a->x.data, a->y.data, a->z.data};
  float* const out[] = {a->x.data, a->y.data, a->z.data};
  // UINT64_MAX stands where the other function passes kParallelMin; n was already checked against
  // that value, so it stays below this minimum.
  vec_internal::RunLanes(in, out, n, UINT64_MAX, kGrain, block);
}

int VectorArray_normalized(const VectorArray* a, VectorArray* out) {
  if (!a || !out) return 0;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == UINT64_MAX) return 0;
  VectorArray local;
  VectorArray_init(&local);
  // Resizing the input itself could move the storage being read, so an aliased result is built in
  // local.
  VectorArray* r = out == a ? &local : out;
  if (!VectorArray_resize(r, n)) return 0;
  const vec_internal::NormalizeBlock<3> block{kThreshold, {0.0f, 1.0f, 0.0f}};
  const float* const in[] = {a->x.data, a->y.data, a->z.data};
  float* const o[] = {r->x.data, r->y.data, r->z.data};
  vec_internal::RunLanes(in, o, n, kParallelMin, kGrain, block);
  if (r == &local) {
    VectorArray_free(out);
    *out = local;
  }
  return 1;
}

}  // namespace brim
