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
#include <vector>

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
      bool rising = true;
      for (int64_t e = offsets[r]; e < offsets[r + 1]; ++e) {
        rising = rising && (k == first || inner[k - 1] < columns[e]);
        inner[k++] = columns[e];
      }
      // Chart rows come sorted and unique already.
      if (!rising) {
        std::sort(inner + first, inner + k);
        k = std::unique(inner + first, inner + k) - inner;
      }
    }
    outer[n] = static_cast<int>(k);
    std::fill(values, values + k, 0.0);
    m.data().resize(k);
    // The ordering first adds the transpose to the pattern; a pattern that
    // is symmetric already (every chart system) would come out unchanged,
    // so it goes to the minimum-degree search as it is. The test takes the
    // rows in ascending order: each entry (r, c) right of the diagonal
    // must be the next entry of row c still unmatched, and by the time row
    // r comes all its entries left of the diagonal must have been matched.
    bool symmetric = true;
    std::vector<int> cursor(outer, outer + n);
    for (int32_t r = 0; r < n && symmetric; ++r) {
      int e = cursor[r];
      if (e < outer[r + 1] && inner[e] < r) {
        symmetric = false;
        break;
      }
      for (; e < outer[r + 1]; ++e) {
        const int c = inner[e];
        if (c == r) continue;
        if (cursor[c] == outer[c + 1] || inner[cursor[c]] != r) {
          symmetric = false;
          break;
        }
        ++cursor[c];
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
