// Strand curve sets built in code for the section tests: base cables from
// point lists with their attributes, and the section records read from a
// script line through the dispatcher's own conversions.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/script/cable_script.h"
#include "geometry/curves/curves.h"

namespace brim::test {

using CablePoints = std::vector<std::array<float, 3>>;

struct CableStrands {
  Curves c;
  CableStrands() { Curves_init(&c); }
  ~CableStrands() { Curves_free(&c); }
  CableStrands(const CableStrands&) = delete;
  CableStrands& operator=(const CableStrands&) = delete;
  void add(const CablePoints& points, bool closed = false) {
    VectorArray v;
    VectorArray_init(&v);
    for (const auto& p : points) EXPECT_TRUE(VectorArray_push(&v, Vec3{p[0], p[1], p[2]}));
    EXPECT_EQ(Curves_add_curve(&c, &v, closed ? 1 : 0), 1);
    VectorArray_free(&v);
  }
  // Every curve so far becomes a base cable of `radius` (ends of open ones
  // pinned).
  void prepare(float radius) { ASSERT_EQ(CableBuilder_prepare_base_curves(&c, radius, 0.0f, 0, 0, 0, 0), 1); }
  CableAttrView view() {
    CableAttrView v{};
    EXPECT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
    return v;
  }
  uint64_t curves() const { return Curves_curve_count(&c); }
  uint64_t first(uint64_t i) const { return uint64_t(c.offsets.data[i]); }
  uint64_t count(uint64_t i) const { return uint64_t(c.offsets.data[i + 1] - c.offsets.data[i]); }
  std::array<float, 3> point(uint64_t k) const {
    return {c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]};
  }
};

// n + 1 evenly spaced points from a to b.
inline CablePoints CableLine(std::array<float, 3> a, std::array<float, 3> b, int n) {
  CablePoints out;
  for (int i = 0; i <= n; ++i) {
    const float t = float(i) / float(n);
    out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
  }
  return out;
}

// The settings record of one script line, as the dispatcher fills it (run
// seed 0, radius scale 1).
template <class Record>
Record CableSectionRecord(const std::string& line) {
  CableSectionValues v;
  CableSectionValues_init(&v, -1);
  CableScript_parse(
      line.c_str(), nullptr, 0,
      [](const CableSectionValues* values, int, void* ctx) {
        *static_cast<CableSectionValues*>(ctx) = *values;
        return 0;
      },
      &v);
  Record r{};
  CableRunArgs args{0, 0, 0, 0};
  EXPECT_EQ(CableDispatch_fill(&v, 1.0f, &args, &r), 1) << line;
  return r;
}

}  // namespace brim::test
