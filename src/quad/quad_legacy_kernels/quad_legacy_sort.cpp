// The remesher's six sort orders. A plain `<` with a NaN key is no strict
// weak order (std::sort may then run past the range), so NaN keys are
// moved behind the finite ones first; the finite keys then keep their
// order, and the two stable orders their ties.
#include <algorithm>
#include <cmath>

#include "quad/quad_legacy_kernels/quad_legacy_kernels.h"

namespace brim {

void QuadField_sort_collapse_stable(QuadFieldCollapseEntry* e, size_t n) {
  QuadFieldCollapseEntry* end =
      std::stable_partition(e, e + n, [](const QuadFieldCollapseEntry& x) { return !std::isnan(x.error); });
  std::stable_sort(e, end, [](const QuadFieldCollapseEntry& a, const QuadFieldCollapseEntry& b) {
    return a.error < b.error;
  });
}

void QuadField_sort_downsample_stable(QuadScoredEdge* e, size_t n) {
  QuadScoredEdge* end = std::stable_partition(e, e + n, [](const QuadScoredEdge& x) { return !std::isnan(x.score); });
  std::stable_sort(e, end, [](const QuadScoredEdge& a, const QuadScoredEdge& b) { return a.score > b.score; });
}

void QuadField_sort_links_by_id(QuadFieldLink* links, size_t n) {
  std::sort(links, links + n, [](const QuadFieldLink& a, const QuadFieldLink& b) { return a.id < b.id; });
}

void QuadField_sort_records_a(QuadFieldExtractRecordA* r, size_t n) {
  QuadFieldExtractRecordA* end =
      std::partition(r, r + n, [](const QuadFieldExtractRecordA& x) { return !std::isnan(x.key); });
  std::sort(r, end, [](const QuadFieldExtractRecordA& a, const QuadFieldExtractRecordA& b) { return a.key < b.key; });
}

void QuadField_sort_records_b(QuadFieldExtractRecordB* r, size_t n) {
  QuadFieldExtractRecordB* end =
      std::partition(r, r + n, [](const QuadFieldExtractRecordB& x) { return !std::isnan(x.key); });
  std::sort(r, end, [](const QuadFieldExtractRecordB& a, const QuadFieldExtractRecordB& b) { return a.key < b.key; });
}

void QuadField_sort_links_by_angle(QuadGraphLink* links, size_t n, const float* positions,
                                   const QuadFieldVec3& center, const QuadFieldVec3& normal) {
  QuadFieldVec3 s, t;
  QuadField_coordinate_frame(normal, &s, &t);
  auto theta = [&](const QuadGraphLink& l) {
    const float* p = positions + 3 * static_cast<size_t>(l.id);
    const QuadFieldVec3 d = QuadFieldVec3{{p[0], p[1], p[2]}} - center;
    return std::atan2(QuadFieldVec3_dot(t, d), QuadFieldVec3_dot(s, d));
  };
  QuadGraphLink* end = std::partition(links, links + n, [&](const QuadGraphLink& l) { return !std::isnan(theta(l)); });
  std::sort(links, end, [&](const QuadGraphLink& a, const QuadGraphLink& b) { return theta(a) > theta(b); });
}

}  // namespace brim
