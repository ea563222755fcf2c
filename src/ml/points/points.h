// Point-cloud building blocks over batches of 3D points (squared distances
// throughout): k nearest neighbours, ball queries, farthest-point sampling,
// grouping by index tables with max pooling, row gathering and row dot
// products. Ties go to the lower index; an index outside its table's range
// selects nothing (a zero row forward, skipped backward).
#pragma once

#include <cstdint>

namespace brim {

// Rows of min(max(k, 1), n) indices (and squared distances), nearest first.
void ML_knn(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, int32_t k,
            int32_t* indices, float* distances);
// Rows of min(n, samples) indices within radius (inclusive), padded with the
// first found, or zeros when none.
void ML_ball_query(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, float radius,
                   int32_t samples, int32_t* indices);
// min(n, m) indices per batch item, starting at point 0.
void ML_fps(const float* points, int32_t batch, int32_t n, int32_t m, int32_t* indices);
void ML_group_gather(const float* features, int32_t batch, int32_t n, int32_t channels, const int32_t* groups_idx,
                     int32_t g, int32_t per_group, float* out);
// Accumulates into dfeatures (not cleared).
void ML_group_gather_bwd(const float* dout, int32_t batch, int32_t channels, const int32_t* groups_idx, int32_t g,
                         int32_t per_group, float* dfeatures, int32_t n);
void ML_group_max(const float* x, int32_t batch, int32_t g, int32_t per_group, int32_t channels, float* out,
                  int32_t* argmax);
void ML_group_max_bwd(const float* dout, const int32_t* argmax, int32_t batch, int32_t g, int32_t per_group,
                      int32_t channels, float* dx);
void ML_gather_rows(const float* src, int32_t cols, const int32_t* indices, int32_t count, float* out,
                    int32_t src_rows);
// Accumulates into dsrc (not cleared).
void ML_gather_rows_bwd(const float* dout, int32_t cols, const int32_t* indices, int32_t count, float* dsrc,
                        int32_t src_rows);
void ML_dot_rows(const float* a, const float* b, int32_t rows, int32_t cols, float* out);

}  // namespace brim
