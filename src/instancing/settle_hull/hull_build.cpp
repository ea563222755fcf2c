// The prototype hull record of the settling solver.
#include "instancing/settle_hull/settle_hull.h"

#include <cstring>

namespace brim {

bool StackSolve_build_prototype_hull(const Geometry* prototype, StackHull* out) {
  if (out) std::memset(out, 0, sizeof(StackHull));
  (void)prototype;
  return false;
}

bool StackHull_fitted_hull(const Geometry* prototype, Geometry* out) {
  (void)prototype;
  (void)out;
  return false;
}

}  // namespace brim
