// Gathering rows by index (plain and grouped), max pooling over groups and
// row dot products. The scatters of the backward passes run in index order
// on the caller's thread, so their sums repeat exactly.
#include <cstring>

#include "ml/points/points.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {
// One comparison checks both ends: as unsigned, -1 becomes 4294967295 and fails against any limit.
// The limit itself must not be negative, which the callers' argument checks ensure.
inline bool InRange(int32_t i, int32_t limit) { return static_cast<uint32_t>(i) < static_cast<uint32_t>(limit); }
}  // namespace

// Copies one feature row per slot, with the g groups of a sample laid out one after another.
// Indices count within their own sample, from 0 to n - 1, and a slot with an index outside that
// range is filled with zeros.
void ML_group_gather(const float* features, int32_t batch, int32_t n, int32_t channels, const int32_t* groups_idx,
                     int32_t g, int32_t per_group, float* out) {
  if (!features || !groups_idx || !out || batch <= 0 || n <= 0 || channels <= 0 || g <= 0 || per_group <= 0) return;
  const int64_t slots = static_cast<int64_t>(g) * per_group;
  for (int64_t t = 0; t < batch; ++t) {
    const float* fb = features + t * n * channels;
    for (int64_t s = 0; s < slots; ++s) {
      const int32_t i = groups_idx[t * slots + s];
      float* dst = out + (t * slots + s) * channels;
      if (InRange(i, n)) MLVec_copy(dst, fb + static_cast<int64_t>(i) * channels, channels);
      else std::memset(dst, 0, static_cast<size_t>(channels) * sizeof(float));
    }
  }
}

// Adds each slot's gradient to the row it was read from. dfeatures is not cleared here, so the
// caller decides what it starts from.
void ML_group_gather_bwd(const float* dout, int32_t batch, int32_t channels, const int32_t* groups_idx, int32_t g,
                         int32_t per_group, float* dfeatures, int32_t n) {
  if (!dout || !groups_idx || !dfeatures || batch <= 0 || channels <= 0 || g <= 0 || per_group <= 0 || n <= 0)
    return;
  const int64_t slots = static_cast<int64_t>(g) * per_group;
  for (int64_t t = 0; t < batch; ++t) {
    float* fb = dfeatures + t * n * channels;
    for (int64_t s = 0; s < slots; ++s) {
      const int32_t i = groups_idx[t * slots + s];
      // A row gathered by several slots receives the sum of their gradients. Slots with an index
      // out of range are skipped, as their zeros did not come from any feature.
      if (InRange(i, n)) MLVec_axpy(fb + static_cast<int64_t>(i) * channels, dout + (t * slots + s) * channels, 1.0f,
                                    channels);
    }
  }
}

// Takes the maximum of each channel separately, so the channels of one output row may come from
// different elements of the group. argmax is optional here but required by the backward pass.
void ML_group_max(const float* x, int32_t batch, int32_t g, int32_t per_group, int32_t channels, float* out,
                  int32_t* argmax) {
  if (!x || !out || batch <= 0 || g <= 0 || per_group <= 0 || channels <= 0) return;
  const int64_t groups = static_cast<int64_t>(batch) * g;
  for (int64_t q = 0; q < groups; ++q) {
    const float* gx = x + q * per_group * channels;
    for (int64_t c = 0; c < channels; ++c) {
      float best = gx[c];
      int32_t at = 0;
      for (int32_t e = 1; e < per_group; ++e) {
        const float v = gx[static_cast<int64_t>(e) * channels + c];
        // The strict comparison keeps the first of equal values: 2, 5, 5 gives position 1. The
        // position is relative to the group, not to the whole array.
        if (v > best) best = v, at = e;
      }
      out[q * channels + c] = best;
      if (argmax) argmax[q * channels + c] = at;
    }
  }
}

void ML_group_max_bwd(const float* dout, const int32_t* argmax, int32_t batch, int32_t g, int32_t per_group,
                      int32_t channels, float* dx) {
  if (!dout || !argmax || !dx || batch <= 0 || g <= 0 || per_group <= 0 || channels <= 0) return;
  const int64_t groups = static_cast<int64_t>(batch) * g;
  // Elements that did not win have zero gradient, so the buffer is cleared before the winners are
  // filled in.
  std::memset(dx, 0, static_cast<size_t>(groups * per_group * channels) * sizeof(float));
  for (int64_t q = 0; q < groups; ++q)
    for (int64_t c = 0; c < channels; ++c) {
      const int32_t at = argmax[q * channels + c];
      if (!InRange(at, per_group)) continue;
      // Rebuilds the position from the group number and the element within it: with per_group 4,
      // group 2 and at 3 give row 11 of dx, then channel c.
      float* d = dx + (q * per_group + at) * channels + c;
      *d = *d + dout[q * channels + c];
    }
}

void ML_gather_rows(const float* src, int32_t cols, const int32_t* indices, int32_t count, float* out,
                    int32_t src_rows) {
  if (!src || !indices || !out || cols <= 0 || count <= 0 || src_rows <= 0) return;
  const bool direct = count < 2 || static_cast<int64_t>(count) * cols < 16384;
  // Each output row is written by one r only, so the ranges can't collide even when indices
  // repeat.
  ML_for_rows(count, direct, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const int32_t i = indices[r];
      float* dst = out + static_cast<int64_t>(r) * cols;
      if (InRange(i, src_rows)) MLVec_copy(dst, src + static_cast<int64_t>(i) * cols, cols);
      else std::memset(dst, 0, static_cast<size_t>(cols) * sizeof(float));
    }
  });
}

// Repeated indices add into the same row of dsrc, which is why this loop is not split like the
// forward one. dsrc keeps its earlier contents and the gradients are added to them.
void ML_gather_rows_bwd(const float* dout, int32_t cols, const int32_t* indices, int32_t count, float* dsrc,
                        int32_t src_rows) {
  if (!dout || !indices || !dsrc || cols <= 0 || count <= 0 || src_rows <= 0) return;
  for (int64_t r = 0; r < count; ++r) {
    const int32_t i = indices[r];
    if (InRange(i, src_rows)) MLVec_axpy(dsrc + static_cast<int64_t>(i) * cols, dout + r * cols, 1.0f, cols);
  }
}

void ML_dot_rows(const float* a, const float* b, int32_t rows, int32_t cols, float* out) {
  if (!a || !b || !out || rows <= 0 || cols <= 0) return;
  // The flag depends on the row count alone here; cols plays no part.
  ML_for_rows(rows, rows < 256, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const int64_t off = static_cast<int64_t>(r) * cols;
      out[r] = MLVec_dot(a + off, b + off, cols);
    }
  });
}

}  // namespace brim
