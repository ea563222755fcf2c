// Write-out: a selection of darts becomes a PoissonSamples result, and the
// context remembers which dart id each output sample came from.
#include <atomic>

#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

// Gathers the chosen darts into the result arrays in parallel, turning each record into a triangle
// and a normal as the normal mode asks. Workers cannot return an error, so they raise a shared
// flag that is checked once the loop is done. Any failure frees the result, so no partly written
// samples are left. The ids are stored last, after the samples have succeeded, and losing them
// does not fail the call.
constexpr uint64_t kWriteGrain = 8192;

void FailResult(PoissonSamples* result) {
  PoissonSamples_free(result);
}

// Output ids from `source` (the caller's ids or the dart ids); a failure
// only drops the ids.
void WriteOutputIds(PoissonSamplerContext* ctx, const uint32_t* selection, uint64_t count, const uint32_t* source) {
  // A zero count keeps ids of an earlier write from being taken for this one's.
  if (!source) {
    ctx->output_id_count = 0;
    return;
  }
  HeapScope scope;
  uint32_t* temp = nullptr;
  uint32_t* dst;
  // Gathering in place could overwrite an id that is still needed: ids 7, 9 with selection 1, 0
  // would give 9, 9 instead of 9, 7.
  if (source == ctx->output_ids) {
    temp = scope.alloc_array<uint32_t>(count > 0 ? count : 1);
    if (!temp) {
      ctx->output_id_count = 0;
      return;
    }
    dst = temp;
  } else {
    if (!Heap_reserve_doubling(&ctx->output_ids, &ctx->output_ids_capacity, count > 0 ? count : 1)) {
      ctx->output_id_count = 0;
      return;
    }
    dst = ctx->output_ids;
  }
  for (uint64_t i = 0; i < count; ++i) dst[i] = source[selection ? selection[i] : i];
  if (temp) {
    // Grown only after the gather, since growing may move the block that source points to.
    if (!Heap_reserve_doubling(&ctx->output_ids, &ctx->output_ids_capacity, count > 0 ? count : 1)) {
      ctx->output_id_count = 0;
      return;
    }
    std::memcpy(ctx->output_ids, temp, count * sizeof(uint32_t));
  }
  ctx->output_id_count = count;
}

}  // namespace

// A null selection takes darts 0 to count - 1 in order. Only the length of records->x is checked,
// so the other dart arrays, and the ids, must reach as far.
int PoissonSampler_write_output(PoissonSamplerContext* ctx, const uint32_t* selection, uint64_t count,
                                const float* x, const float* y, const float* z, const VectorArray* records,
                                const float* radius_scales, float scale, float default_radius,
                                PoissonSamples* result, int write_radii, int normal_mode, const uint32_t* ids) {
  if (!result) return 0;
  // The count has to fit the 32-bit result->count. Dart arrays may be null when nothing is
  // written.
  if (!ctx || count > 0xFFFFFFFFull ||
      (count > 0 && (!x || !y || !z || !records || !records->x.data || !records->y.data || !records->z.data)) ||
      (normal_mode == kPoissonNormalsMesh && (!ctx->nx || !ctx->ny || !ctx->nz))) {
    FailResult(result);
    return 0;
  }
  if (!VectorArray_resize(&result->positions, count) || !VectorArray_resize(&result->normals, count) ||
      !PodArray_resize(AsPod(&result->triangles), count)) {
    FailResult(result);
    return 0;
  }
  if (write_radii) {
    // The default stays in place when no radius_scales are given.
    if (!FloatArray_fill(&result->radii, count, default_radius)) {
      FailResult(result);
      return 0;
    }
  } else {
    PodArray_free(AsPod(&result->radii));
  }

  // Darts beyond the records, or records naming no triangle of the mesh,
  // fail the write-out instead of reading outside the arrays.
  const uint64_t dart_limit = records ? records->x.count : 0;
  const uint64_t normal_count = ctx->normals.x.count;
  std::atomic<uint32_t> bad{0};
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t d = selection ? selection[i] : i;
      if (d >= dart_limit) {
        bad.store(1, std::memory_order_relaxed);
        // Drops the rest of this block only; other blocks may still run, but the result is freed
        // anyway.
        return;
      }
      result->positions.x.data[i] = x[d];
      result->positions.y.data[i] = y[d];
      result->positions.z.data[i] = z[d];
      const float rx = records->x.data[d], ry = records->y.data[d], rz = records->z.data[d];
      float n[3];
      // Passes the record through raw. The bits of rx serve as the triangle index and also go out
      // as the normal's x, so this mode skips the normalising below, which would destroy them.
      if (normal_mode == kPoissonNormalsRecord) {
        result->triangles.data[i] = static_cast<int32_t>(Poisson_float_bits(rx));
        n[0] = rx;
        n[1] = ry;
        n[2] = rz;
      } else if (normal_mode == kPoissonNormalsMesh) {
        const uint32_t t = Poisson_float_bits(rx);
        if (t >= ctx->triangle_count) {
          bad.store(1, std::memory_order_relaxed);
          return;
        }
        const float b0 = ry, b1 = rz, b2 = 1.0f - b0 - b1;
        // Normals are stored per corner or per vertex. Triangle 5 uses entries 15, 16, 17
        // directly, or the vertex indices found there when vertex_normals is set. The 64-bit
        // product cannot wrap for a large t.
        uint64_t s0 = 3ull * t, s1 = s0 + 1, s2 = s0 + 2;
        if (ctx->vertex_normals) {
          s0 = ctx->triangle_indices[s0];
          s1 = ctx->triangle_indices[s1];
          s2 = ctx->triangle_indices[s2];
        }
        if (s0 >= normal_count || s1 >= normal_count || s2 >= normal_count) {
          bad.store(1, std::memory_order_relaxed);
          return;
        }
        result->triangles.data[i] = static_cast<int32_t>(t);
        n[0] = b1 * ctx->nx[s1] + b0 * ctx->nx[s0] + b2 * ctx->nx[s2];
        n[1] = b1 * ctx->ny[s1] + b0 * ctx->ny[s0] + b2 * ctx->ny[s2];
        n[2] = b1 * ctx->nz[s1] + b0 * ctx->nz[s0] + b2 * ctx->nz[s2];
      } else {
        // Here the record is itself the normal and names no triangle.
        result->triangles.data[i] = -1;
        n[0] = rx;
        n[1] = ry;
        n[2] = rz;
      }
      if (normal_mode != kPoissonNormalsRecord) {
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A vanishing normal is left as it is, to avoid dividing by zero.
        if (len > 1e-12f) {
          n[0] /= len;
          n[1] /= len;
          n[2] /= len;
        }
      }
      result->normals.x.data[i] = n[0];
      result->normals.y.data[i] = n[1];
      result->normals.z.data[i] = n[2];
      // Scales are indexed by dart, radii by output position.
      if (write_radii && radius_scales) result->radii.data[i] = radius_scales[d] * scale;
    }
  };
  Parallel_for(0, count, kWriteGrain, body);
  if (bad.load()) {
    FailResult(result);
    return 0;
  }
  result->count = static_cast<uint32_t>(count);
  // Reached only on success, so a failed write leaves the context's previous ids untouched.
  WriteOutputIds(ctx, selection, count, ids ? ids : ctx->dart_ids);
  return 1;
}

}  // namespace brim
