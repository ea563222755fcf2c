// Instance sets for the collision tests and a greedy reference written from
// the overlap rule alone: every pair is tested directly (sets are first
// ordered along x so that only pairs within the largest reach are looked
// at), then instances are decided in index order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "runtime/arrays/arrays.h"

namespace brim::test {

struct Shape {
  float diameter = 0;
  Vec3 extents{0, 0, 0};
  bool box = false;
};

struct Placements {
  std::vector<Vec3> p, s;
};

inline void Load(Instancing* inst, const Placements& pl) {
  Instancing_resize(inst, pl.p.size());
  for (uint64_t i = 0; i < pl.p.size(); ++i) {
    VectorArray_set(&inst->points.positions, i, pl.p[i]);
    VectorArray_set(&inst->points.scales, i, pl.s[i]);
  }
}

inline float Mean_abs(Vec3 s) { return (std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z)) * 0.33333334f; }

// The overlap table: spheres of diameter d times the mean absolute scale,
// or boxes of the extents times the absolute scale per axis; touching
// overlaps.
inline bool Overlaps(const Placements& pl, const Shape& sh, size_t i, size_t j) {
  const Vec3 a = pl.p[i], b = pl.p[j];
  const float d[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
  if (sh.box) {
    const float si[3] = {pl.s[i].x, pl.s[i].y, pl.s[i].z}, sj[3] = {pl.s[j].x, pl.s[j].y, pl.s[j].z};
    const float e[3] = {sh.extents.x, sh.extents.y, sh.extents.z};
    for (int k = 0; k < 3; ++k) {
      const float w = (std::fabs(si[k]) + std::fabs(sj[k])) * 0.5f * e[k];
      if (!(-w <= d[k] && d[k] <= w)) return false;
    }
    return true;
  }
  const float r = (Mean_abs(pl.s[i]) + Mean_abs(pl.s[j])) * 0.5f * sh.diameter;
  return r * r >= d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Every overlapping pair as lists of the partners of each instance. A pair
// can only overlap when its x distance is at most the mean of the two
// reaches (diameter times mean scale, or x extent times x scale), so the
// instances are grouped by the power of two of their reach and each pair of
// groups is scanned along x within the larger reaches of both.
inline std::vector<std::vector<uint32_t>> Partners(const Placements& pl, const Shape& sh) {
  const size_t n = pl.p.size();
  std::vector<float> reach(n);
  std::map<int, std::vector<uint32_t>> groups;
  for (size_t i = 0; i < n; ++i) {
    reach[i] = sh.box ? std::fabs(pl.s[i].x) * sh.extents.x : Mean_abs(pl.s[i]) * sh.diameter;
    groups[reach[i] > 0 ? std::ilogb(reach[i]) : -1000].push_back(static_cast<uint32_t>(i));
  }
  std::vector<float> top;
  std::vector<std::vector<uint32_t>*> lists;
  for (auto& [k, v] : groups) {
    std::sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) { return pl.p[a].x < pl.p[b].x; });
    float m = 0;
    for (uint32_t i : v) m = std::max(m, reach[i]);
    top.push_back(m);
    lists.push_back(&v);
  }
  std::vector<std::vector<uint32_t>> out(n);
  auto test_pair = [&](uint32_t i, uint32_t j) {
    if (Overlaps(pl, sh, i, j)) {
      out[i].push_back(j);
      out[j].push_back(i);
    }
  };
  for (size_t a = 0; a < lists.size(); ++a)
    for (size_t b = a; b < lists.size(); ++b) {
      const float r = (top[a] + top[b]) * 0.5f * 1.001f + 1e-6f;
      const std::vector<uint32_t>& A = *lists[a];
      const std::vector<uint32_t>& B = *lists[b];
      for (size_t u = 0; u < A.size(); ++u) {
        const float x = pl.p[A[u]].x;
        size_t v = a == b ? u + 1
                          : static_cast<size_t>(std::lower_bound(B.begin(), B.end(), x - r,
                                                                 [&](uint32_t k, float t) { return pl.p[k].x < t; }) -
                                                B.begin());
        for (; v < B.size() && pl.p[B[v]].x <= x + r; ++v) test_pair(A[u], B[v]);
      }
    }
  return out;
}

// The greedy rule over a partner list: candidates in index order collide
// when a partner is an earlier kept candidate or any non-candidate.
inline std::vector<int32_t> Greedy(const std::vector<std::vector<uint32_t>>& partners,
                                   const std::vector<bool>& candidate) {
  const size_t n = partners.size();
  std::vector<bool> kept(n, false);
  std::vector<int32_t> colliding;
  for (size_t i = 0; i < n; ++i) {
    if (!candidate[i]) continue;
    bool hit = false;
    for (uint32_t j : partners[i]) hit = hit || !candidate[j] || (j < i && kept[j]);
    if (hit)
      colliding.push_back(static_cast<int32_t>(i));
    else
      kept[i] = true;
  }
  return colliding;
}

inline std::vector<int32_t> Reference(const Placements& pl, const Shape& sh) {
  return Greedy(Partners(pl, sh), std::vector<bool>(pl.p.size(), true));
}

// n instances uniform in a cube of the given side, scales per axis uniform
// in [lo, hi] (or log-normal with sigma when sigma > 0).
inline Placements Random_set(size_t n, float side, float lo, float hi, uint32_t seed, float sigma = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, side), su(lo, hi);
  std::lognormal_distribution<float> ln(0.0f, sigma > 0 ? sigma : 1.0f);
  Placements pl;
  for (size_t i = 0; i < n; ++i) {
    pl.p.push_back({u(rng), u(rng), u(rng)});
    if (sigma > 0) {
      const float m = ln(rng);
      pl.s.push_back({m, m, m});
    } else {
      pl.s.push_back({su(rng), su(rng), su(rng)});
    }
  }
  return pl;
}

inline std::vector<int32_t> List(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

}  // namespace brim::test
