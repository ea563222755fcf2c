// Dot products of a query with every row of a matrix, top-k by insertion,
// and both together against a search model's rows.
#pragma once

#include <cstdint>

#include "ml/search_model/search_model.h"

namespace brim {

// Rows from which the dot products go to the pool, and its grain.
constexpr int32_t kSearchScoreParallelRows = 256;

// Value of an empty top-k slot; scores at or below it never enter.
constexpr float kSearchEmptyScore = -1e30f;

// out[i] = matrix row i . query; nothing for a NULL pointer or a size <= 0.
void SearchML_score(const float* query, const float* matrix, int32_t rows, int32_t dim, float* out);
// The min(k, count) best indices in descending score order; only a strictly
// greater score displaces, so ties keep index order and NaN never enters.
void SearchML_topk(const float* scores, int32_t count, int32_t k, int32_t* out_ids, float* out_scores);
// Scores every row into the model's scratch (calls on one model must not
// overlap) and returns min(k, R) after the top-k step; 0 on bad arguments.
int32_t SearchML_nearest(SearchMLModel* model, const float* query, int32_t k, int32_t* out_ids, float* out_scores);

}  // namespace brim
