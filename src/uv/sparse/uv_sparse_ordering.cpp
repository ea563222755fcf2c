// The fill-reducing column order of the analysis: Eigen's approximate
// minimum degree on the reduced pattern. The only file that sees Eigen.
// Eigen's own headers warn under our flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#pragma GCC diagnostic pop
#include <algorithm>
#include <new>

#include "uv/sparse/uv_sparse_internal.h"

namespace brim {

int Sparse_amd_order(int32_t n, const int64_t* offsets, const int32_t* columns, int32_t* order) {
  try {
    // Rows become the matrix's columns; the ordering symmetrises the
    // pattern itself, and sums of sparse matrices want sorted, unique
    // inner indices.
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> m(n, n);
    m.resizeNonZeros(static_cast<Eigen::Index>(offsets[n]));
    int* outer = m.outerIndexPtr();
    int* inner = m.innerIndexPtr();
    double* values = m.valuePtr();
    int64_t k = 0;
    for (int32_t r = 0; r < n; ++r) {
      outer[r] = static_cast<int>(k);
      const int64_t first = k;
      for (int64_t e = offsets[r]; e < offsets[r + 1]; ++e) inner[k++] = columns[e];
      std::sort(inner + first, inner + k);
      k = std::unique(inner + first, inner + k) - inner;
    }
    outer[n] = static_cast<int>(k);
    std::fill(values, values + k, 0.0);
    m.data().resize(k);
    // The ordering first adds the transpose to the pattern; a pattern that
    // is symmetric already (every chart system) would come out unchanged,
    // so it goes to the minimum-degree search as it is.
    bool symmetric = true;
    for (int32_t r = 0; r < n && symmetric; ++r) {
      for (int e = outer[r]; e < outer[r + 1]; ++e) {
        const int c = inner[e];
        const int* row = inner + outer[c];
        const int* end = inner + outer[c + 1];
        const int* at = std::lower_bound(row, end, r);
        if (at == end || *at != r) {
          symmetric = false;
          break;
        }
      }
    }
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> perm;
    if (symmetric) {
      Eigen::internal::minimum_degree_ordering(m, perm);
    } else {
      Eigen::AMDOrdering<int> amd;
      amd(m, perm);
    }
    const int* idx = perm.indices().data();
    for (int32_t p = 0; p < n; ++p) order[p] = idx[p];
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace brim
