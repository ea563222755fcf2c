// Exports of the tensor kernels: point sets ([batch][count][3]) and gathers; int32 index outputs.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/points/points.h"
#include "ml/vec/vec.h"

extern "C" {

// Selects points, finds their neighbours, and gathers and reduces features by index. The calls can
// be chained: fps picks centres, knn or ball_query lists neighbours, group_gather collects their
// features and group_max reduces each group. The backward pass runs the other way and needs the
// index arrays saved from the forward pass.
void DuradazAD_knn(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, int32_t k, int32_t* indices, float* distances) {
  brim::ML_require_cpu();
  brim::ML_knn(queries, points, batch, m, n, k, indices, distances);
}

// Each query has a fixed number of index slots, samples, however many points lie within the
// radius.
void DuradazAD_ball_query(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, float radius, int32_t samples, int32_t* indices) {
  brim::ML_require_cpu();
  brim::ML_ball_query(queries, points, batch, m, n, radius, samples, indices);
}

// Here n comes before m, the reverse of knn: n points go in and m indices come out for each batch
// entry.
void DuradazAD_fps(const float* points, int32_t batch, int32_t n, int32_t m, int32_t* indices) {
  brim::ML_require_cpu();
  brim::ML_fps(points, batch, n, m, indices);
}

// The output needs batch * g * per_group * channels floats: 2, 4, 8 and 16 make 1024.
void DuradazAD_group_gather(const float* features, int32_t batch, int32_t n, int32_t channels, const int32_t* groups_idx, int32_t g, int32_t per_group, float* out) {
  brim::ML_require_cpu();
  brim::ML_group_gather(features, batch, n, channels, groups_idx, g, per_group, out);
}

// A point can belong to several groups, so its gradient is the sum over all its uses. n comes last
// here and gives the size of dfeatures.
void DuradazAD_group_gather_bwd(const float* dout, int32_t batch, int32_t channels, const int32_t* groups_idx, int32_t g, int32_t per_group, float* dfeatures, int32_t n) {
  brim::ML_require_cpu();
  brim::ML_group_gather_bwd(dout, batch, channels, groups_idx, g, per_group, dfeatures, n);
}

// Keep argmax for the gradient call, which has no x to find the winners again.
void DuradazAD_group_max(const float* x, int32_t batch, int32_t g, int32_t per_group, int32_t channels, float* out, int32_t* argmax) {
  brim::ML_require_cpu();
  brim::ML_group_max(x, batch, g, per_group, channels, out, argmax);
}

void DuradazAD_group_max_bwd(const float* dout, const int32_t* argmax, int32_t batch, int32_t g, int32_t per_group, int32_t channels, float* dx) {
  brim::ML_require_cpu();
  brim::ML_group_max_bwd(dout, argmax, batch, g, per_group, channels, dx);
}

// src_rows is the row count of src, and indices refer to rows below it.
void DuradazAD_gather_rows(const float* src, int32_t cols, const int32_t* indices, int32_t count, float* out, int32_t src_rows) {
  brim::ML_require_cpu();
  brim::ML_gather_rows(src, cols, indices, count, out, src_rows);
}

void DuradazAD_gather_rows_bwd(const float* dout, int32_t cols, const int32_t* indices, int32_t count, float* dsrc, int32_t src_rows) {
  brim::ML_require_cpu();
  brim::ML_gather_rows_bwd(dout, cols, indices, count, dsrc, src_rows);
}

// Gives one value per row: {1, 2} and {3, 4} give 11.
void DuradazAD_dot_rows(const float* a, const float* b, int32_t rows, int32_t cols, float* out) {
  brim::ML_require_cpu();
  brim::ML_dot_rows(a, b, rows, cols, out);
}

}  // extern "C"
