// The scene: triangles sorted into a bounding-box hierarchy split at the
// median centroid of the longest axis, four triangles or fewer per leaf.
// Both modes test a triangle with the same arithmetic and break distance
// ties toward the lower triangle index, so their answers agree exactly.
#include <algorithm>
#include <cmath>
#include <limits>

#include "raycastlib.h"

namespace raycastlib {
namespace {

// Answers closest-point and ray queries over a triangle set, either by testing every triangle or
// by walking a tree of boxes. The constructor stores each triangle as a corner and two edges, then
// for the tree mode splits index ranges until they are small and reorders the triangles to match
// the leaves. Queries visit the nearer child first and skip boxes beyond the best answer so far.
// Both modes share one triangle test and one comparison per query, and ids always refer to the
// caller's numbering.
constexpr uint32_t kLeafSize = 4;
constexpr int kMaxDepth = 64;  // a median split of 2^32 triangles needs 31
// Boxes are pruned only when clearly beyond the best answer, so rounding in
// the box test never hides a triangle the brute-force mode would pick.
constexpr float kPruneSlack = 1.0001f;
// Scaling alone leaves no slack once the best answer is 0; this constant keeps a tiny margin
// there.
constexpr float kPruneFloor = 1e-12f;
constexpr float kBoxPad = 1e-6f;

// Strictly greater, so a box at the same distance as the best answer is still opened: it may hold
// a lower-numbered triangle that wins the tie.
inline bool beyond(float box, float best) { return box > best * kPruneSlack + kPruneFloor; }

using Triangle = AccelScene::Triangle;
using Node = AccelScene::Node;

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Closest point of a triangle to p by the Voronoi regions of its corners
// and edges; returns the squared distance.
float closest_on_triangle(const Triangle& t, const float* p, float* out) {
  const float* e1 = t.e1;
  const float* e2 = t.e2;
  const float ap[3] = {p[0] - t.a[0], p[1] - t.a[1], p[2] - t.a[2]};
  auto at = [&](float v, float w) {
    for (int i = 0; i < 3; ++i) out[i] = t.a[i] + v * e1[i] + w * e2[i];
  };
  // Projections of p, seen from the first corner, onto the two edges. Both at or below zero means
  // that corner is closest, and the other regions need not be worked out.
  const float d1 = dot3(e1, ap), d2 = dot3(e2, ap);
  if (d1 <= 0 && d2 <= 0) {
    at(0, 0);
  } else {
    const float bp[3] = {ap[0] - e1[0], ap[1] - e1[1], ap[2] - e1[2]};
    const float d3 = dot3(e1, bp), d4 = dot3(e2, bp);
    const float cp[3] = {ap[0] - e2[0], ap[1] - e2[1], ap[2] - e2[2]};
    const float d5 = dot3(e1, cp), d6 = dot3(e2, cp);
    // These three are the unnormalised barycentric weights of p's projection; one at or below zero
    // puts p on the outer side of the edge opposite that corner.
    const float vc = d1 * d4 - d3 * d2;
    const float vb = d5 * d2 - d1 * d6;
    const float va = d3 * d6 - d5 * d4;
    if (d3 >= 0 && d4 <= d3) {
      at(1, 0);
    } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
      at(d1 / (d1 - d3), 0);
    } else if (d6 >= 0 && d5 <= d6) {
      at(0, 1);
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
      at(0, d2 / (d2 - d6));
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
      // Edge between the second and third corners. With corners (0,0,0), (1,0,0), (0,1,0) and p =
      // (1,1,0), d4 - d3 and d5 - d6 are both 1, so w is 0.5 and the point is (0.5, 0.5, 0).
      const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
      at(1 - w, w);
    } else {
      const float denom = 1.0f / (va + vb + vc);
      at(vb * denom, vc * denom);
    }
  }
  const float d[3] = {out[0] - p[0], out[1] - p[1], out[2] - p[2]};
  return dot3(d, d);
}

// Two-sided ray test; the hit parameter in [0, tmax], or a negative value.
float ray_triangle(const Triangle& t, const float* o, const float* dir, float tmax) {
  const float* e1 = t.e1;
  const float* e2 = t.e2;
  const float pv[3] = {dir[1] * e2[2] - dir[2] * e2[1], dir[2] * e2[0] - dir[0] * e2[2],
                       dir[0] * e2[1] - dir[1] * e2[0]};
  // The Möller-Trumbore test. For corners (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25, 0.25, 1)
  // along (0,0,-1), det is 1, u and v are 0.25 and s is 1.
  const float det = dot3(e1, pv);
  // Zero for a ray parallel to the plane or a triangle without area. The sign is not tested, so
  // both faces can be hit.
  if (det == 0.0f) return -1.0f;
  const float inv = 1.0f / det;
  const float tv[3] = {o[0] - t.a[0], o[1] - t.a[1], o[2] - t.a[2]};
  const float u = dot3(tv, pv) * inv;
  if (u < 0.0f || u > 1.0f) return -1.0f;
  const float qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2], tv[0] * e1[1] - tv[1] * e1[0]};
  const float v = dot3(dir, qv) * inv;
  if (v < 0.0f || u + v > 1.0f) return -1.0f;
  const float s = dot3(e2, qv) * inv;
  return (s >= 0.0f && s <= tmax) ? s : -1.0f;
}

float box_distance2(const Node& n, const float* p) {
  float d2 = 0;
  for (int i = 0; i < 3; ++i) {
    // At most one of the two differences is positive, and neither is inside the slab. For a box
    // from 0 to 1 on each axis and p = (3, 0.5, -1) the sum is 4 + 0 + 1 = 5.
    const float d = std::max({n.lo[i] - p[i], 0.0f, p[i] - n.hi[i]});
    d2 += d * d;
  }
  return d2;
}

// Entry parameter of the ray into the box, or infinity when it misses
// within [0, tmax].
float box_entry(const Node& n, const float* o, const float* inv, const bool* flat, float tmax) {
  float t0 = 0.0f, t1 = tmax;
  for (int i = 0; i < 3; ++i) {
    // A ray that does not move along this axis is either within the slab for its whole length or
    // misses the box. Dividing by the zero component could give NaN instead.
    if (flat[i]) {
      if (o[i] < n.lo[i] || o[i] > n.hi[i]) return std::numeric_limits<float>::infinity();
      continue;
    }
    float a = (n.lo[i] - o[i]) * inv[i], b = (n.hi[i] - o[i]) * inv[i];
    // A negative direction component meets the high side first, so the two crossings are put in
    // order.
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1 ? t0 : std::numeric_limits<float>::infinity();
}

inline bool better(float d, int32_t id, float best, int32_t best_id) {
  // With no hit yet, a distance exactly at the limit is accepted. After that, equal distances go
  // to the lower id: triangles 3 and 7 touched at a shared edge give 3, in whatever order they are
  // tested.
  return d < best || (d == best && (best_id < 0 || id < best_id));
}

// The side follows the corner order, not the query point or the ray. A triangle without area keeps
// a zero normal, as the division is skipped.
void normal_of(const Triangle& t, float* n) {
  n[0] = t.e1[1] * t.e2[2] - t.e1[2] * t.e2[1];
  n[1] = t.e1[2] * t.e2[0] - t.e1[0] * t.e2[2];
  n[2] = t.e1[0] * t.e2[1] - t.e1[1] * t.e2[0];
  const float len = std::sqrt(dot3(n, n));
  if (len > 0)
    for (int i = 0; i < 3; ++i) n[i] /= len;
}

// The answer for "none found": id -1, infinite distance, and position and normal zero.
PosNormal nothing() {
  PosNormal r{};
  r.id = -1;
  r.distance = std::numeric_limits<float>::infinity();
  return r;
}

}  // namespace

AccelScene::AccelScene(const float* xyz, uint64_t vertex_count, const uint32_t* triangles,
                       uint64_t triangle_count, Mode mode)
    : mode_(mode) {
  (void)vertex_count;
  tris_.resize(triangle_count);
  std::vector<float> centre(3 * triangle_count);
  for (uint64_t t = 0; t < triangle_count; ++t) {
    const float* a = xyz + 3 * static_cast<uint64_t>(triangles[3 * t]);
    const float* b = xyz + 3 * static_cast<uint64_t>(triangles[3 * t + 1]);
    const float* c = xyz + 3 * static_cast<uint64_t>(triangles[3 * t + 2]);
    Triangle& tr = tris_[t];
    for (int i = 0; i < 3; ++i) {
      tr.a[i] = a[i];
      tr.e1[i] = b[i] - a[i];
      tr.e2[i] = c[i] - a[i];
      centre[3 * t + i] = (a[i] + b[i] + c[i]) / 3.0f;
    }
    tr.id = static_cast<int32_t>(t);
  }
  // Brute force needs no nodes and keeps the triangles in input order.
  if (mode_ == Mode::kBruteForce || triangle_count == 0) return;

  std::vector<uint32_t> order(triangle_count);
  for (uint64_t t = 0; t < triangle_count; ++t) order[t] = static_cast<uint32_t>(t);
  // A starting size, not a bound: ten triangles split into 5 and 5, then 2 and 3 each, which makes
  // 7 nodes where 6 were reserved.
  nodes_.reserve(2 * (triangle_count / kLeafSize + 1));
  nodes_.push_back({});
  struct Range {
    uint32_t node, begin, end;
  };
  std::vector<Range> todo{{0, 0, static_cast<uint32_t>(triangle_count)}};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    float lo[3], hi[3], clo[3], chi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = clo[i] = std::numeric_limits<float>::infinity();
      hi[i] = chi[i] = -std::numeric_limits<float>::infinity();
    }
    for (uint32_t k = r.begin; k < r.end; ++k) {
      const Triangle& t = tris_[order[k]];
      for (int i = 0; i < 3; ++i) {
        // The corners are rebuilt from the stored edges, as the queries do, so the box bounds the
        // triangle that is really tested rather than the unrounded input.
        const float b = t.a[i] + t.e1[i], c = t.a[i] + t.e2[i];
        lo[i] = std::min({lo[i], t.a[i], b, c});
        hi[i] = std::max({hi[i], t.a[i], b, c});
        clo[i] = std::min(clo[i], centre[3 * order[k] + i]);
        chi[i] = std::max(chi[i], centre[3 * order[k] + i]);
      }
    }
    Node& n = nodes_[r.node];
    for (int i = 0; i < 3; ++i) {
      // A hair wider than the corners, against rounding in the slab test.
      const float pad = kBoxPad * (hi[i] - lo[i] + std::fabs(lo[i]) + std::fabs(hi[i]));
      n.lo[i] = lo[i] - pad;
      n.hi[i] = hi[i] + pad;
    }
    if (r.end - r.begin <= kLeafSize) {
      n.first = r.begin;
      n.count = r.end - r.begin;
      continue;
    }
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (chi[i] - clo[i] > chi[axis] - clo[axis]) axis = i;
    // Splitting by position rather than by coordinate leaves neither half empty, even when all
    // centroids coincide. Five triangles become 2 and 3.
    const uint32_t mid = r.begin + (r.end - r.begin) / 2;
    std::nth_element(order.begin() + r.begin, order.begin() + mid, order.begin() + r.end,
                     [&](uint32_t x, uint32_t y) {
                       const float cx = centre[3 * x + axis], cy = centre[3 * y + axis];
                       // Equal centroids are ordered by index, so the set on each side of the
                       // split is fully determined.
                       return cx < cy || (cx == cy && x < y);
                     });
    const uint32_t left = static_cast<uint32_t>(nodes_.size());
    // Written before the two push_back calls, which can move the node array and leave n dangling.
    n.first = left;
    n.count = 0;
    // The children sit side by side, so first alone locates both: left at first, right at first +
    // 1.
    nodes_.push_back({});
    nodes_.push_back({});
    todo.push_back({left + 1, mid, r.end});
    todo.push_back({left, r.begin, mid});
  }
  std::vector<Triangle> sorted(triangle_count);
  // Leaf ranges refer to positions in order; after this copy they index tris_ directly, while each
  // id still holds the input index.
  for (uint64_t k = 0; k < triangle_count; ++k) sorted[k] = tris_[order[k]];
  tris_.swap(sorted);
}

// Finds the nearest surface point within max_distance, that distance included. The scratch vector
// is overwritten by the tree walk, so calls running at the same time each need their own.
PosNormal AccelScene::getClosestPoint(const std::array<float, 3>& point, float max_distance, bool flag,
                                      brim::small::PodVector<uint32_t>& scratch) const {
  (void)flag;
  PosNormal best = nothing();
  // Written as a negation so that NaN is refused along with negative limits.
  if (!(max_distance >= 0.0f)) return best;
  const float* p = point.data();
  // Distances are compared squared throughout; the root is taken once, for the final answer.
  float best2 = max_distance * max_distance;
  float q[3];
  const Triangle* found = nullptr;
  auto test = [&](const Triangle& t) {
    const float d2 = closest_on_triangle(t, p, q);
    if (better(d2, t.id, best2, best.id)) {
      best2 = d2;
      best.id = t.id;
      found = &t;
      for (int i = 0; i < 3; ++i) best.position[i] = q[i];
    }
  };
  if (mode_ == Mode::kBruteForce) {
    for (const Triangle& t : tris_) test(t);
  } else if (!nodes_.empty()) {
    // The stack of nodes still to visit lives in the caller's scratch.
    scratch.clear();
    scratch.reserve(kMaxDepth);
    scratch.push_back(0);
    while (!scratch.empty()) {
      const Node& n = nodes_[scratch.back()];
      scratch.resize(scratch.size() - 1);
      // Tested again after the pop, because best2 may have shrunk since this node was pushed.
      if (beyond(box_distance2(n, p), best2)) continue;
      if (n.count) {
        for (uint32_t k = n.first; k < n.first + n.count; ++k) test(tris_[k]);
        continue;
      }
      const float dl = box_distance2(nodes_[n.first], p);
      const float dr = box_distance2(nodes_[n.first + 1], p);
      // The nearer child on top, visited first.
      const uint32_t near = dl <= dr ? n.first : n.first + 1;
      const uint32_t far = dl <= dr ? n.first + 1 : n.first;
      // The larger of the two distances belongs to the far child, the smaller to the near one.
      if (!beyond(std::max(dl, dr), best2)) scratch.push_back(far);
      if (!beyond(std::min(dl, dr), best2)) scratch.push_back(near);
    }
  }
  if (found) {
    best.distance = std::sqrt(best2);
    normal_of(*found, best.normal);
  }
  return best;
}

// Finds the first triangle along the ray. The limit and the reported distance are ray parameters,
// so they are lengths only when direction has unit length.
PosNormal AccelScene::getClosestIntersection(const std::array<float, 3>& origin,
                                             const std::array<float, 3>& direction, float max_distance,
                                             bool flag, const brim::small::PodVector<uint32_t>& scratch) const {
  (void)flag;
  (void)scratch;
  PosNormal best = nothing();
  if (!(max_distance >= 0.0f)) return best;
  const float* o = origin.data();
  const float* dir = direction.data();
  float best_t = max_distance;
  const Triangle* hit = nullptr;
  auto test = [&](const Triangle& t) {
    const float s = ray_triangle(t, o, dir, max_distance);
    if (s >= 0.0f && better(s, t.id, best_t, best.id)) {
      best_t = s;
      best.id = t.id;
      hit = &t;
    }
  };
  if (mode_ == Mode::kBruteForce) {
    for (const Triangle& t : tris_) test(t);
  } else if (!nodes_.empty()) {
    float inv[3];
    bool flat[3];
    for (int i = 0; i < 3; ++i) {
      flat[i] = dir[i] == 0.0f;
      // The 0 is a filler: box_entry does not read inv on an axis marked flat.
      inv[i] = flat[i] ? 0.0f : 1.0f / dir[i];
    }
    // Each step pops one node and pushes at most two, so the stack grows by no more than one per
    // level, and halving the ranges keeps the tree far shallower than this array.
    uint32_t stack[kMaxDepth];
    int top = 0;
    stack[top++] = 0;
    while (top) {
      const Node& n = nodes_[stack[--top]];
      // A missed box has an infinite entry and is skipped once best_t is finite. With an infinite
      // limit and no hit yet it is still opened, which costs time but does not change the answer.
      if (beyond(box_entry(n, o, inv, flat, max_distance), best_t)) continue;
      if (n.count) {
        for (uint32_t k = n.first; k < n.first + n.count; ++k) test(tris_[k]);
        continue;
      }
      const float tl = box_entry(nodes_[n.first], o, inv, flat, max_distance);
      const float tr = box_entry(nodes_[n.first + 1], o, inv, flat, max_distance);
      const uint32_t near = tl <= tr ? n.first : n.first + 1;
      const uint32_t far = tl <= tr ? n.first + 1 : n.first;
      if (!beyond(std::max(tl, tr), best_t)) stack[top++] = far;
      if (!beyond(std::min(tl, tr), best_t)) stack[top++] = near;
    }
  }
  if (hit) {
    best.distance = best_t;
    for (int i = 0; i < 3; ++i) best.position[i] = o[i] + best_t * dir[i];
    normal_of(*hit, best.normal);
  }
  return best;
}

}  // namespace raycastlib
