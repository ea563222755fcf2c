// Radius elimination: with weights every sample carries its own radius, and
// the grid only kept neighbouring cells r apart. Walking from the largest
// radius down, each surviving sample whose radius exceeds r removes every
// sample strictly inside it; a k-d tree answers the radius queries.
#include <algorithm>
#include <cstring>
#include <execution>
#include <numeric>
#include <vector>

#include "noisepoints_internal.h"

namespace noisepoints {

namespace {

constexpr uint32_t kLeafSize = 32;
constexpr uint32_t kMinSide = 16;

// 8 bytes: a split value or a sample number, then the axis (3 = leaf) in
// the low two bits and the right child's offset or the leaf's size - 1
// above them.
struct Node {
  union {
    float split;
    uint32_t sample;
  };
  uint32_t bits;
};
static_assert(sizeof(Node) == 8);

struct Coords {
  const float* c[3];
};

uint32_t make_leaf(Node* nodes, uint32_t at, const uint32_t* idx, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    nodes[at + i].sample = idx[i];
    nodes[at + i].bits = i == 0 ? (((count - 1) << 2) | 3u) : 0xFFFFFFFFu;
  }
  return at + count;
}

// Builds the subtree over idx[0..count) from node `at`; returns the next
// free node. Splits at the mean of the axis with the largest spread.
uint32_t build(Node* nodes, uint32_t at, const Coords& xyz, uint32_t* idx, uint32_t count) {
  if (count <= kLeafSize) return make_leaf(nodes, at, idx, count);
  float mean[3], dev[3];
  for (int a = 0; a < 3; ++a) {
    float s = 0.0f;
    for (uint32_t i = 0; i < count; ++i) s += xyz.c[a][idx[i]];
    mean[a] = s / static_cast<float>(count);
    float d = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
      const float v = xyz.c[a][idx[i]] - mean[a];
      d += v * v;
    }
    dev[a] = d;
  }
  const int axis = (dev[0] >= dev[1] && dev[0] >= dev[2]) ? 0 : (dev[1] >= dev[2] ? 1 : 2);
  const float split = mean[axis];
  const float* c = xyz.c[axis];
  const uint32_t left = static_cast<uint32_t>(
      std::partition(idx, idx + count, [&](uint32_t s) { return c[s] < split; }) - idx);
  if (left <= kMinSide || left >= count - kMinSide) return make_leaf(nodes, at, idx, count);
  const uint32_t right_at = build(nodes, at + 1, xyz, idx, left);
  nodes[at].split = split;
  nodes[at].bits = ((right_at - at - 1) << 2) | static_cast<uint32_t>(axis);
  return build(nodes, right_at, xyz, idx + left, count - left);
}

void remove_within(const Node* nodes, uint32_t at, const Coords& xyz, const float P[3], float r2,
                   uint8_t* removed) {
  for (;;) {
    const Node& node = nodes[at];
    const uint32_t axis = node.bits & 3u;
    if (axis == 3) {
      const uint32_t count = (node.bits >> 2) + 1;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t q = nodes[at + i].sample;
        if (removed[q]) continue;
        const float dx = P[0] - xyz.c[0][q], dy = P[1] - xyz.c[1][q], dz = P[2] - xyz.c[2][q];
        if (r2 > dx * dx + dy * dy + dz * dz) removed[q] = 1;
      }
      return;
    }
    const float d = P[axis] - node.split;
    const uint32_t left = at + 1, right = at + 1 + (node.bits >> 2);
    const uint32_t near = d > 0.0f ? right : left, far = d > 0.0f ? left : right;
    remove_within(nodes, near, xyz, P, r2, removed);
    if (!(r2 >= d * d)) return;
    at = far;
  }
}

}  // namespace

void radius_eliminate(FinalSamples& out, float r) {
  const uint64_t m64 = out.positions.size();
  if (m64 == 0) return;
  const uint32_t m = static_cast<uint32_t>(m64);
  const float* radius = out.radii.data();

  // Largest radius first; equal radii by sample number, so which of two
  // close samples survives never depends on the sort.
  std::vector<uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  const auto by_radius = [radius](uint32_t a, uint32_t b) {
    return radius[a] > radius[b] || (radius[a] == radius[b] && a < b);
  };
  if (m <= 32)
    std::sort(order.begin(), order.end(), by_radius);
  else
    std::sort(std::execution::par, order.begin(), order.end(), by_radius);

  std::vector<float> coords(3 * static_cast<size_t>(m));
  float* cx = coords.data();
  float* cy = cx + m;
  float* cz = cy + m;
  const Vec3f* pos = out.positions.data();
  const int64_t blocks = m / 4;
#pragma omp parallel for if (blocks > 1365)
  for (int64_t b = 0; b < blocks; ++b) {
    for (int64_t i = 4 * b; i < 4 * b + 4; ++i) {
      cx[i] = pos[i][0];
      cy[i] = pos[i][1];
      cz[i] = pos[i][2];
    }
  }
  for (uint32_t i = static_cast<uint32_t>(4 * blocks); i < m; ++i) {
    cx[i] = pos[i][0];
    cy[i] = pos[i][1];
    cz[i] = pos[i][2];
  }
  const Coords xyz{{cx, cy, cz}};

  std::vector<Node> nodes(2 * static_cast<size_t>(m));
  std::vector<uint32_t> idx(m);
  std::iota(idx.begin(), idx.end(), 0u);
  build(nodes.data(), 0, xyz, idx.data(), m);

  std::vector<uint8_t> removed(m, 0);
  Vec3fVector positions, normals;
  FloatVector radii;
  const uint64_t expect = static_cast<uint64_t>(static_cast<double>(m) / 1.618);
  positions.reserve(expect);
  normals.reserve(expect);
  radii.reserve(expect);
  for (const uint32_t p : order) {
    if (removed[p]) continue;
    const float o = radius[p];
    const float P[3] = {cx[p], cy[p], cz[p]};
    if (o > r) remove_within(nodes.data(), 0, xyz, P, o * o, removed.data());
    positions.push_back(Vec3f(P[0], P[1], P[2]));
    normals.push_back(out.normals[p]);
    radii.push_back(o);
  }
  out.positions = std::move(positions);
  out.normals = std::move(normals);
  out.radii = std::move(radii);
}

}  // namespace noisepoints
