// nanoflann's view of a point set held as three coordinate arrays, for the
// benches whose peer is a nanoflann tree over the same points.
#pragma once

#include <nanoflann.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_nanoflann {

struct Columns {
  const std::vector<float>* x;
  const std::vector<float>* y;
  const std::vector<float>* z;
  size_t kdtree_get_point_count() const { return x->size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return d == 0 ? (*x)[i] : (d == 1 ? (*y)[i] : (*z)[i]); }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Columns>, Columns, 3, uint32_t>;

}  // namespace bench_nanoflann
