// Growth steps, the branch queue and the parallel growth of branches.
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "ivygrow.h"

namespace ivygrow {
namespace {

constexpr float kRandomLift = 0.2f;     // random directions lean upward
constexpr float kGravityPower = 0.7f;   // gravity grows with the free length
constexpr float kShortestStep = 0.001f; // a step shorter than this ends the strand

inline void normalize_if_nonzero(Vec3f& v) {
  const float n2 = v.squaredNorm();
  if (n2 > 0.0f) v /= std::sqrt(n2);
}

}  // namespace

// Whether the next growRoot of r reaches the scene queries.
bool IvyData::step_is_due(const Root& r) const {
  if (std::atomic_ref<uint32_t>(const_cast<uint32_t&>(node_count)).load(std::memory_order_relaxed) > max_nodes)
    return false;
  if (!(r.state & kGrowing) || r.lengths.empty()) return false;
  return !(r.lengths.back() > scale * max_length_factor);
}

// Appends to all six node lists or to none, so the last element of each describes the same node.
void IvyData::growRoot(Root& r) {
  // The comparison is strict: with max_nodes 10, a step that finds a count of 10 still runs and
  // makes it 11.
  if (std::atomic_ref<uint32_t>(node_count).load(std::memory_order_relaxed) > max_nodes) return;
  if (!(r.state & kGrowing)) return;
  const float free_len = r.free_lengths.back();
  const float len = r.lengths.back();
  const float free_limit = scale * max_free_factor;
  if (free_len > free_limit) r.state &= static_cast<uint8_t>(~kGrowing);  // this step still runs
  if (len > scale * max_length_factor) {
    r.state &= static_cast<uint8_t>(~kGrowing);
    return;
  }
  const Vec3f p = r.positions.back();
  const Vec3f d = r.directions.back();
  // Separate statements fix the order of the draws; as arguments of one call their order would be
  // unspecified and the strand could differ between compilers.
  const float rx = Xoroshiro::signed_draw(r.growth_rng);
  const float ry = Xoroshiro::signed_draw(r.growth_rng);
  const float rz = Xoroshiro::signed_draw(r.growth_rng);
  Vec3f rnd(rx, ry, rz + kRandomLift);
  normalize_if_nonzero(rnd);
  const Vec3f a = adhesion(p);

  // Zero right after a slide and 1 at the limit; a quarter of the limit gives 0.25^0.7, about
  // 0.38.
  const float g = std::pow(free_len / free_limit, kGravityPower);
  const float s = scale * step_factor;
  const float w = random_weight + direction_weight + adhesion_weight;
  const Vec3f gravity(0.0f, 0.0f, -s * gravity_weight * g);
  const Vec3f target =
      p + s * (direction_weight / w * d + random_weight / w * rnd + adhesion_weight / w * a) + gravity;
  const Collision hit = computeCollision(p, target);
  const Vec3f q = hit.position;
  const float e = (q - p).norm();
  if (e < kShortestStep) {
    r.state &= static_cast<uint8_t>(~kGrowing);
    return;
  }
  // The sag is taken out before the move becomes a heading, so gravity shifts nodes but
  // direction_inertia does not carry it into later steps.
  Vec3f u = q - p - gravity;
  normalize_if_nonzero(u);
  Vec3f dir = direction_inertia * d + (1.0f - direction_inertia) * u;
  normalize_if_nonzero(dir);
  const bool slid = (hit.hit_flags & kHitSlid) != 0;
  r.positions.push_back(q);
  r.directions.push_back(dir);
  r.adhesions.push_back(a);
  r.lengths.push_back(len + e);
  r.free_lengths.push_back(slid ? 0.0f : free_len + e);
  r.contacts.push_back(slid ? 1 : 0);
  std::atomic_ref<uint32_t>(node_count).fetch_add(1, std::memory_order_relaxed);
}

void IvyData::grow(unsigned int steps) {
  const size_t existing = roots.size();
  for (size_t i = 0; i < existing; ++i) {
    // A missing scene throws here, on the caller's thread, at the first
    // step that queries it.
    for (unsigned int k = 0; k < steps; ++k) growRoot(roots[i]);
    branch_queue.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(steps));
  }
  std::vector<BranchData> made;
  while (!branch_queue.empty()) {
    const auto [strand, left] = branch_queue.back();
    branch_queue.pop_back();
    made.clear();
    const int status = branch(strand, left, made);
    // Strands are appended only after branch has returned, since it holds a reference into roots
    // that push_back could invalidate. Going in index order keeps strand numbers independent of
    // thread timing.
    for (BranchData& b : made) {
      roots.push_back(std::move(b.root));
      branch_queue.emplace_back(static_cast<int32_t>(roots.size() - 1), b.steps_left);
    }
    if (status == -1) break;
  }
}

int IvyData::branch(int i, int steps, std::vector<BranchData>& out) {
  if (steps <= 0 || i < 0 || static_cast<size_t>(i) >= roots.size()) return 0;
  const int spread = branch_max_spacing - branch_min_spacing;
  // The spacing is shared by all strands, so unusable values end the whole queue, not just this
  // strand.
  if (spread < 0 || branch_min_spacing <= 0) return -1;
  Root& parent = roots[static_cast<size_t>(i)];
  const int level = parent.state & kLevelMask;
  const int nodes = static_cast<int>(parent.positions.size());
  // Strands at max_level still branch: with max_level 0 a seeded strand gets branches of level 1,
  // and those get none.
  if (nodes <= 1 || level > max_level) return 0;

  struct Point {
    int node;
    Vec3f position;
    float free_length;
  };
  std::vector<Point> points;
  auto gap = [&] {
    return static_cast<int>(static_cast<float>(spread) * Xoroshiro::uniform(parent.branch_rng));
  };
  int m = branch_min_spacing + gap();
  int extra = 0;
  // A point is never the tip, and it leaves its branch at least one step. With both spacings 2 and
  // branch_spacing_step 1 the points are nodes 2, 5 and 9: the gap widens by one each time.
  while (m < nodes - 1 && m < steps) {
    points.push_back({m, parent.positions[static_cast<uint64_t>(m)], parent.free_lengths[static_cast<uint64_t>(m)]});
    extra += branch_spacing_step;
    m += branch_min_spacing + gap() + extra;
  }
  if (!scene && !points.empty()) {
    // Nothing may throw inside the team: settle it before. A fresh branch
    // queries the scene in its first step unless the budget is spent or its
    // length limit is negative.
    const Root probe = addRoot(i, points[0].node, static_cast<unsigned char>(level + 1), points[0].position,
                               points[0].free_length);
    // The probe is thrown away, and addRoot touches neither roots nor the parent's streams, so
    // this check does not change what grows.
    if (step_is_due(probe)) require_scene();
  }
  out.resize(points.size());

  std::atomic<bool> stop{false};
  const int count = static_cast<int>(points.size());
  const unsigned char child_level = static_cast<unsigned char>(level + 1);
#pragma omp parallel for schedule(static)
  // Each branch draws from streams keyed by parent and node and writes its own element of out, so
  // the result does not depend on the team size until the node budget runs out.
  for (int j = 0; j < count; ++j) {
    if (stop.load(std::memory_order_relaxed)) continue;
    const Point& pt = points[static_cast<size_t>(j)];
    BranchData& b = out[static_cast<size_t>(j)];
    b.root = addRoot(i, pt.node, child_level, pt.position, pt.free_length);
    // The node number counts as steps already spent: with 10 steps, a branch at node 4 gets 6.
    b.steps_left = steps - pt.node;
    for (int k = 0; k < steps - pt.node; ++k) {
      growRoot(b.root);
      if (std::atomic_ref<uint32_t>(node_count).load(std::memory_order_relaxed) > max_nodes) {
        stop.exchange(true);
        break;
      }
    }
  }
  return stop.load() ? -1 : 0;
}

}  // namespace ivygrow
