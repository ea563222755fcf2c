// Dot products on the pool from 256 rows, and the insertion top-k.
#include "ml/search_scoring/search_scoring.h"
#include "ml/vec/vec.h"

namespace brim {

// Ranks matrix rows by their dot product with a query. The nearest-row search fills the model's
// scratch with one score per row, then runs the top-k insertion over that scratch, so the scratch
// carries the data between the two steps.
void SearchML_score(const float* query, const float* matrix, int32_t rows, int32_t dim, float* out) {
  if (!query || !matrix || !out || rows <= 0 || dim <= 0) return;
  // Chunks cover separate row ranges and write only their own out entries, so they need no lock.
  ML_for_rows(static_cast<uint64_t>(rows), rows < kSearchScoreParallelRows, kSearchScoreParallelRows,
              [&](uint32_t, uint64_t lo, uint64_t hi) {
                for (uint64_t r = lo; r < hi; ++r) out[r] = MLVec_dot(matrix + r * static_cast<uint64_t>(dim), query, dim);
              });
}

void SearchML_topk(const float* scores, int32_t count, int32_t k, int32_t* out_ids, float* out_scores) {
  if (!scores || !out_ids || count <= 0 || k <= 0) return;
  const int32_t slots = k < count ? k : count;
  for (int32_t j = 0; j < slots; ++j) {
    out_ids[j] = -1;
    if (out_scores) out_scores[j] = kSearchEmptyScore;
  }
  // An id of -1 reads as the empty score. Without out_scores the score is fetched again through
  // the id, so ranking also works when the caller wants ids alone.
  auto current = [&](int32_t j) {
    return out_ids[j] < 0 ? kSearchEmptyScore : out_scores ? out_scores[j] : scores[out_ids[j]];
  };
  for (int32_t i = 0; i < count; ++i) {
    const float b = scores[i];
    // The slots hold descending values, so a score the last slot does not
    // fall below enters nowhere.
    if (!(current(slots - 1) < b)) continue;
    for (int32_t j = 0; j < slots; ++j) {
      if (!(current(j) < b)) continue;
      // Shifting runs from the last slot down so no entry is overwritten before it is moved; the
      // last one drops out. Scores 2, 5, 3 with two slots give 2, then 5 2, then 5 3.
      for (int32_t t = slots - 1; t > j; --t) {
        out_ids[t] = out_ids[t - 1];
        if (out_scores) out_scores[t] = out_scores[t - 1];
      }
      out_ids[j] = i;
      if (out_scores) out_scores[j] = b;
      break;
    }
  }
}

int32_t SearchML_nearest(SearchMLModel* m, const float* query, int32_t k, int32_t* out_ids, float* out_scores) {
  if (!m || !query || !out_ids || !m->score_scratch || k <= 0 || m->rows <= 0) return 0;
  if (m->row_vectors && m->dim > 0) SearchML_score(query, m->row_vectors, m->rows, m->dim, m->score_scratch);
  SearchML_topk(m->score_scratch, m->rows, k, out_ids, out_scores);
  return k < m->rows ? k : m->rows;
}

}  // namespace brim
