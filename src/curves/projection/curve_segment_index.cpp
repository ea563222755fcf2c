// The segment tree of a projection, flattened into 32-byte nodes, and the
// nearest-segment walk over it.
#include <cmath>
#include <cstring>
#include <limits>

#include "curves/projection/curve_projection.h"
#include "curves/projection/curve_segment_test.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Depth-first pending nodes, for the flattening and for the walk.
constexpr uint32_t kStackDepth = 96;
// Keeps the largest possible segment index at 0xfffffffd, below kCurveSegmentNone, so an index can
// never be mistaken for "none".
constexpr uint32_t kMaxSegments = 0xfffffffeu;
constexpr int32_t kSegmentTreePreset = 3;
// Relative margin for pruning; CurveSegmentIndex_closest scales it by the size of the coordinates
// involved.
constexpr float kBoundWidening = 1e-6f;

// Sums the squared gap on each axis, 0 where q lies between the faces. For the unit box and q =
// (2, 0.5, -2) that is 1 + 0 + 4 = 5.
float BoxDistance2(const CurveSegmentNode& n, const float q[3]) {
  float d = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float g = q[k] < n.min[k] ? n.min[k] - q[k] : (q[k] > n.max[k] ? q[k] - n.max[k] : 0.0f);
    d += g * g;
  }
  return d;
}

// The starting k is above every real index, so a real segment also wins a tie against the empty
// state.
struct Best {
  float d2 = std::numeric_limits<float>::infinity();
  float u = 0.0f;
  uint32_t k = kCurveSegmentNone;
};

// Replaces best when segment k is nearer, or as near with a lower index.
bool TestSegment(const CurveSegmentIndex* x, uint32_t k, const float q[3], Best* best) {
  const uint32_t a = static_cast<uint32_t>(x->starts[k]);
  const uint32_t b = static_cast<uint32_t>(x->ends[k]);
  float u;
  const float d = CurveSegment_distance2(q, x->x[a], x->y[a], x->z[a], x->x[b], x->y[b], x->z[b], &u);
  // The index decides ties, so the result does not depend on the order of the walk, and testing
  // the hint again in its leaf changes nothing.
  if (d < best->d2 || (d == best->d2 && k < best->k)) {
    best->d2 = d;
    best->u = u;
    best->k = k;
    return true;
  }
  return false;
}

}  // namespace

// Collects the usable segments in curve and segment order, hands them to the tree and flattens it.
// x is overwritten without being freed, so it must not hold an earlier index. The positions are
// borrowed: c has to stay alive and unchanged while x is in use.
int CurveSegmentIndex_build(CurveSegmentIndex* x, const Curves* c) {
  if (!x) return 0;
  // Zeroing comes before any return, so a caller can pass x to CurveSegmentIndex_free whatever the
  // outcome.
  std::memset(static_cast<void*>(x), 0, sizeof(*x));
  Bvh_init(&x->tree);
  const uint64_t points = Curves_point_count(c);
  const uint64_t k = Curves_curve_count(c);
  if (points == 0 || k == 0) return 1;
  const float* px = c->positions.x.data;
  const float* py = c->positions.y.data;
  const float* pz = c->positions.z.data;
  IntArray starts{}, ends{}, ids{};
  auto release = [&] {
    PodArray_free(AsPod(&starts));
    PodArray_free(AsPod(&ends));
    PodArray_free(AsPod(&ids));
  };
  float largest = 0.0f;
  uint64_t candidates = 0;
  for (uint64_t j = 0; j < k; ++j) {
    const uint64_t first = static_cast<uint32_t>(c->offsets.data[j]);
    const uint64_t end = static_cast<uint32_t>(c->offsets.data[j + 1]);
    // Curves with fewer than two points, or with offsets running past the positions, contribute
    // nothing.
    if (end <= first || end - first < 2 || end > points) continue;
    const uint64_t e = end - first;
    const uint64_t l = Curves_is_closed(c, j) ? e : e - 1;
    // Counted before short segments are dropped, so the limit holds for the kept ones too.
    candidates += l;
    if (candidates > kMaxSegments) {
      release();
      return 0;
    }
    for (uint64_t i = 0; i < l; ++i) {
      const uint64_t a = first + i, b = first + (i + 1) % e;
      const float dx = px[b] - px[a], dy = py[b] - py[a], dz = pz[b] - pz[a];
      const float l2 = dx * dx + dy * dy + dz * dz;
      // The negated test rejects NaN as well as short segments, and the finite test rejects
      // lengths that overflow. Kept segments are numbered in the order they are pushed, so the
      // lowest index is also the first in Scan's order.
      if (!(l2 > kCurveSegmentEpsilon) || !std::isfinite(l2)) continue;
      if (!IntArray_push(&starts, static_cast<int32_t>(a)) || !IntArray_push(&ends, static_cast<int32_t>(b)) ||
          !IntArray_push(&ids, static_cast<int32_t>(j))) {
        release();
        return 0;
      }
      const float m = std::fmax(
          std::fmax(std::fmax(std::fabs(px[a]), std::fabs(py[a])), std::fmax(std::fabs(pz[a]), std::fabs(px[b]))),
          std::fmax(std::fabs(py[b]), std::fabs(pz[b])));
      // The largest magnitude among the kept end points; it sets the rounding margin of each later
      // query.
      largest = std::fmax(largest, m);
    }
  }
  const uint64_t kept = starts.count;
  if (kept == 0) {
    release();
    return 1;
  }
  BvhBuildOptions options;
  BvhBuildOptions_preset(&options, kSegmentTreePreset);
  // The tree takes the three arrays over (no padding radii).
  Bvh_build_segments(&x->tree, c, &starts, &ends, nullptr, &ids, &options);
  // The build call's success is judged by its result: there must be nodes, and one order entry and
  // one start for each kept segment.
  if (x->tree.node_count == 0 || x->tree.order.count != kept || x->tree.segment_start.count != kept) {
    Bvh_free(&x->tree);
    return 0;
  }
  x->x = px;
  x->y = py;
  x->z = pz;
  x->starts = x->tree.segment_start.data;
  x->ends = x->tree.segment_end.data;
  x->curves = x->tree.segment_curve.data;
  x->order = x->tree.order.data;
  x->segment_count = static_cast<uint32_t>(kept);
  x->max_coordinate = largest;
  // The result is ignored on purpose of the fallback: without nodes, CurveSegmentIndex_closest
  // tests every segment and still answers correctly.
  CurveSegmentIndex_flatten(x);
  return 1;
}

// Writes the nodes depth first with an explicit stack. Old nodes are released first, so it can be
// called again on the same index; on failure x keeps no nodes.
int CurveSegmentIndex_flatten(CurveSegmentIndex* x) {
  if (!x) return 0;
  Heap_free(x->nodes);
  x->nodes = nullptr;
  x->node_count = 0;
  const Bvh& t = x->tree;
  if (t.node_count == 0) return 0;
  auto* nodes = static_cast<CurveSegmentNode*>(Heap_alloc_array(t.node_count, sizeof(CurveSegmentNode)));
  if (!nodes) return 0;
  struct Pending {
    uint32_t node;
    uint32_t parent;  // emitted entry whose link names this node, or none
  };
  Pending stack[kStackDepth];
  uint32_t top = 0, emitted = 0;
  stack[top++] = Pending{0, kCurveSegmentNone};
  auto fail = [&] {
    Heap_free(nodes);
    return 0;
  };
  while (top) {
    // The entry is read but not popped, because an inner node reuses its slot for the second
    // child.
    const Pending p = stack[top - 1];
    // More nodes than the tree claims would mean links that revisit a node; stopping here keeps
    // the writes inside the array.
    if (emitted >= t.node_count) return fail();
    const uint32_t at = emitted++;
    CurveSegmentNode& out = nodes[at];
    out.min[0] = t.node_min_x.data[p.node];
    out.min[1] = t.node_min_y.data[p.node];
    out.min[2] = t.node_min_z.data[p.node];
    out.max[0] = t.node_max_x.data[p.node];
    out.max[1] = t.node_max_y.data[p.node];
    out.max[2] = t.node_max_z.data[p.node];
    // A second child's place is known only once the whole first subtree is out, so the parent's
    // link is filled in now.
    if (p.parent != kCurveSegmentNone) nodes[p.parent].link = at;
    const uint32_t first = static_cast<uint32_t>(t.node_first.data[p.node]);
    if (first & kBvhLeafBit) {
      const uint32_t count = static_cast<uint32_t>(t.node_second.data[p.node]);
      // A count of 0 marks an inner node in the flat form, so an empty leaf cannot be represented.
      if (count == 0) return fail();
      out.link = first & ~kBvhLeafBit;
      out.count = count;
      --top;
    } else {
      out.link = 0;
      out.count = 0;
      // The second child waits in this slot while the first goes on top and is emitted next, at at
      // + 1. A root with two leaves becomes 0, 1, 2 with the root's link set to 2.
      stack[top - 1] = Pending{static_cast<uint32_t>(t.node_second.data[p.node]), at};
      if (top >= kStackDepth) return fail();
      stack[top++] = Pending{first, kCurveSegmentNone};
    }
  }
  x->nodes = nodes;
  x->node_count = emitted;
  return 1;
}

void CurveSegmentIndex_free(CurveSegmentIndex* x) {
  if (!x) return;
  Heap_free(x->nodes);
  Bvh_free(&x->tree);
  std::memset(static_cast<void*>(x), 0, sizeof(*x));
}

// Walks the tree nearer child first and skips boxes farther than the best segment so far. A null
// or empty index, or a query that is not finite, returns kCurveSegmentNone with an infinite
// distance.
CurveSegmentHit CurveSegmentIndex_closest(const CurveSegmentIndex* x, const float q[3], uint32_t hint) {
  Best best;
  auto result = [&] { return CurveSegmentHit{best.d2, best.u, best.k}; };
  if (!x || x->segment_count == 0 || !std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2]))
    return result();
  if (!x->nodes) {
    for (uint32_t k = 0; k < x->segment_count; ++k) TestSegment(x, k, q, &best);
    return result();
  }
  // Box and segment distances round differently, and by more for larger coordinates. For q = (1,
  // 2, 3) and a largest coordinate of 4, eps is 10 * 1e-6 = 1e-5.
  const float eps = (std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]) + x->max_coordinate) * kBoundWidening;
  auto widen = [&] {
    // The margin is added to the distance, not its square: d2 = 4 with eps = 1e-5 gives about
    // 4.00004. Without it, rounding could prune a box holding the nearest segment or an equal one
    // with a lower index.
    const float r = std::sqrt(best.d2) + eps;
    return r * r;
  };
  float bound = std::numeric_limits<float>::infinity();
  // The range check also turns away kCurveSegmentNone. A good hint gives a finite bound before the
  // first box is tested.
  if (hint < x->segment_count && TestSegment(x, hint, q, &best)) bound = widen();
  if (!std::isfinite(BoxDistance2(x->nodes[0], q))) return result();

  struct Pending {
    uint32_t node;
    float d2;
  };
  Pending stack[kStackDepth];
  uint32_t top = 0;
  uint32_t node = 0;
  for (;;) {
    const CurveSegmentNode& n = x->nodes[node];
    bool descend = false;
    if (n.count == 0) {
      const uint32_t c1 = node + 1, c2 = n.link;
      const float d1 = BoxDistance2(x->nodes[c1], q), d2 = BoxDistance2(x->nodes[c2], q);
      const bool first_near = d2 >= d1;
      const uint32_t near = first_near ? c1 : c2, far = first_near ? c2 : c1;
      const float dn = first_near ? d1 : d2, df = first_near ? d2 : d1;
      // Equality still counts, since a box exactly at the bound may hold a tie with a lower index.
      // If the near child fails the test below, the far one has failed here too.
      if (bound >= df) {
        if (top == kStackDepth) {
          // Deeper than the flattening allows; cannot happen for a tree it
          // accepted, but answer exactly all the same.
          for (uint32_t k = 0; k < x->segment_count; ++k) TestSegment(x, k, q, &best);
          return result();
        }
        stack[top++] = Pending{far, df};
      }
      if (bound >= dn) {
        node = near;
        descend = true;
      }
    } else {
      bool replaced = false;
      // Leaf slots go through order to reach the segment index, which is what ties and the
      // returned hit are based on.
      for (uint32_t s = 0; s < n.count; ++s)
        replaced |= TestSegment(x, static_cast<uint32_t>(x->order[n.link + s]), q, &best);
      if (replaced) bound = widen();
    }
    if (descend) continue;
    bool next = false;
    while (top) {
      const Pending p = stack[--top];
      // The bound may have shrunk since this node was pushed, so its stored distance is checked
      // again.
      if (p.d2 > bound) continue;
      node = p.node;
      next = true;
      break;
    }
    if (!next) break;
  }
  return result();
}

}  // namespace brim
