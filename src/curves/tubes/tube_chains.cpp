// Which curves are swept together: the degree of every point id, the two
// open ends recorded per id, and the walk that strings joined curves into
// chains and decides what each chain end gets (nothing, a cap or a knuckle).
#include <cmath>

#include "curves/tubes/tube_mesh_internal.h"

namespace brim {

namespace {

// Turns a curve set into runs of point indices, one run per swept chain. Curves_point_degrees
// counts the segments meeting at each point id, and TubeMesh_build_chains takes that table to
// decide where curves join. It measures every curve, records open ends in two slots per id, then
// walks back to a chain's start and forward again while writing points. Both walks ask Walker for
// the next curve. Without a degree table or slots, each usable curve becomes a chain of its own.
constexpr uint32_t kSlotMany = 0xFFFFFFFFu;  // second slot: three ends or more
// A closed curve whose last point lies this close to its first repeats it.
constexpr float kRepeatAbs = 1e-6f;
constexpr float kRepeatRel = 1e-4f;

float Distance(const VectorArray& p, uint64_t i, uint64_t j) {
  const float dx = p.x.data[i] - p.x.data[j], dy = p.y.data[i] - p.y.data[j], dz = p.z.data[i] - p.z.data[j];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One curve as the walk sees it. used is 0 when the curve sweeps nothing, and done is then set
// from the outset; otherwise done is set once a chain takes the curve.
struct CurveEnd {
  uint64_t first;
  uint64_t used;
  uint32_t start_node;
  uint32_t end_node;
  uint8_t closed;
  uint8_t done;
};

struct Walker {
  const CurveEnd* ends;
  const uint32_t* slots;  // two per node, or null
  const int32_t* degree;
  uint64_t node_count;
  uint64_t curve_count;

  // The other end at a node that joins exactly two, coded 2k+1 / 2k+2; 0
  // when the node does not join or does not hold `code`.
  uint32_t Other(uint32_t node, uint32_t code) const {
    if (!slots || node >= node_count) return 0;
    const uint32_t s0 = slots[2 * node], s1 = slots[2 * node + 1];
    // Two recorded ends are not enough. A curve passing through the id, or closing on it, adds
    // degree without recording an end, so two ends that meet on a third curve's middle point see
    // degree 4 and stay apart.
    if (s0 == 0 || s1 == 0 || s1 == kSlotMany || degree[node] != 2) return 0;
    if (s0 == code) return s1;
    if (s1 == code) return s0;
    return 0;
  }
};

// Code of curve k's start or end.
uint32_t Code(uint64_t k, bool end) { return static_cast<uint32_t>(2 * k + (end ? 2 : 1)); }

}  // namespace

// A null degree with a count of 0 is the answer for each refusal. All offsets and ids are checked
// before the table is allocated, because the counting loop indexes with them unchecked. The result
// is released with TubeDegrees_free.
TubeDegrees Curves_point_degrees(const Curves* c) {
  TubeDegrees d{nullptr, 0};
  const uint64_t points = Curves_point_count(c);
  if (!c || c->point_ids.count != points || points == 0 || points > 0xFFFFFFFFull || c->next_point_id == 0)
    return d;
  const uint64_t curves = Curves_curve_count(c);
  const int32_t* off = c->offsets.data;
  uint64_t segments = 0;
  if (off[0] < 0) return d;
  for (uint64_t k = 0; k < curves; ++k) {
    if (off[k + 1] < off[k] || static_cast<uint64_t>(off[k + 1]) > points) return d;
    const uint64_t p = static_cast<uint64_t>(off[k + 1] - off[k]);
    // An open curve of 4 points has 3 segments, a closed one 4.
    if (p >= 2) segments += p - 1 + (Curves_is_closed(c, k) ? 1 : 0);
  }
  if (segments > 0xFFFFFFFFull) return d;
  const uint32_t* ids = reinterpret_cast<const uint32_t*>(c->point_ids.data);
  for (uint64_t i = 0; i < points; ++i)
    if (ids[i] >= c->next_point_id) return d;
  d.node_count = c->next_point_id;
  d.degree = static_cast<int32_t*>(Heap_calloc_array(d.node_count, sizeof(int32_t)));
  if (!d.degree) {
    d.node_count = 0;
    return d;
  }
  for (uint64_t k = 0; k < curves; ++k) {
    const uint64_t first = static_cast<uint64_t>(off[k]), end = static_cast<uint64_t>(off[k + 1]);
    if (end - first < 2) continue;
    const int closed = Curves_is_closed(c, k) ? 1 : 0;
    // The closing segment touches both ends, so on a closed curve they count 2 like inner points.
    // An open curve with ids 5, 6, 7 adds 1, 2, 1.
    d.degree[ids[first]] += 1 + closed;
    for (uint64_t i = first + 1; i + 1 < end; ++i) d.degree[ids[i]] += 2;
    d.degree[ids[end - 1]] += 1 + closed;
  }
  return d;
}

void TubeDegrees_free(TubeDegrees* d) {
  Heap_free(d->degree);
  d->degree = nullptr;
  d->node_count = 0;
}

// Returns the number of chains, and 0 when scratch memory fails. chain_points needs room for the
// usable points of all curves and chains for one entry per curve, since nothing here checks their
// size.
uint64_t TubeMesh_build_chains(const Curves* c, const TubeDegrees* degrees, int caps, uint32_t* chain_points,
                               uint64_t* total_rings, TubeChain* chains) {
  *total_rings = 0;
  const uint64_t curves = Curves_curve_count(c);
  const uint64_t points = Curves_point_count(c);
  const bool table = degrees && degrees->degree;
  HeapScope scope;
  CurveEnd* ends = scope.alloc_array<CurveEnd>(curves);
  if (!ends) return 0;
  const VectorArray& pos = c->positions;
  const uint32_t* ids = reinterpret_cast<const uint32_t*>(c->point_ids.data);
  const uint64_t id_count = c->point_ids.count;
  auto id_of = [&](uint64_t point) { return point < id_count ? ids[point] : kTubeNoNode; };

  for (uint64_t k = 0; k < curves; ++k) {
    CurveEnd& e = ends[k];
    const int64_t lo = c->offsets.data[k], hi = c->offsets.data[k + 1];
    // A range outside the points sweeps nothing rather than reading past them.
    int64_t p = hi - lo;
    if (p < 0 || lo < 0 || static_cast<uint64_t>(hi) > points) p = 0;
    e.first = static_cast<uint64_t>(lo < 0 ? 0 : lo);
    bool closed = Curves_is_closed(c, k) && p >= 3;
    if (closed && p >= 4) {
      const uint64_t f = e.first, l = e.first + static_cast<uint64_t>(p) - 1;
      // The tolerance follows the longer of the two segments at the seam: a span of 0.5 allows
      // 5e-5, and below a span of 0.01 the absolute 1e-6 takes over.
      const float span = std::fmax(Distance(pos, l - 1, l), Distance(pos, f, f + 1));
      if (Distance(pos, f, l) <= std::fmax(kRepeatAbs, kRepeatRel * span)) --p;
      closed = p >= 3;
    }
    e.used = p >= 2 ? static_cast<uint64_t>(p) : 0;
    e.done = p < 2;
    e.closed = closed;
    e.start_node = e.end_node = 0;
    if (table && e.used) {
      e.start_node = id_of(e.first);
      e.end_node = id_of(e.first + e.used - 1);
    }
  }

  // Zero marks an empty slot, which works because codes start at 1. If this allocation fails, no
  // curves are joined.
  uint32_t* slots = table ? scope.calloc_array<uint32_t>(2 * degrees->node_count) : nullptr;
  if (slots) {
    auto record = [&](uint32_t node, uint32_t code) {
      if (node >= degrees->node_count) return;
      uint32_t* s = slots + 2 * uint64_t{node};
      if (s[0] == 0) s[0] = code;
      else if (s[1] == 0) s[1] = code;
      else s[1] = kSlotMany;
    };
    for (uint64_t k = 0; k < curves; ++k) {
      // Closed curves have no free end to offer; they show at a node through its degree alone.
      if (!ends[k].used || ends[k].closed) continue;
      record(ends[k].start_node, Code(k, false));
      record(ends[k].end_node, Code(k, true));
    }
  }
  const Walker walk{ends, slots, table ? degrees->degree : nullptr, table ? degrees->node_count : 0, curves};

  uint64_t count = 0, ring = 0;
  for (uint64_t i = 0; i < curves; ++i) {
    if (ends[i].done) continue;
    bool loop = false;
    uint64_t start = i;
    bool forward = true;
    if (!ends[i].closed) {
      uint64_t cur = i;
      for (uint64_t step = 0; step < curves; ++step) {
        // Walks against the chain's direction: the node where cur begins, seen in its current
        // direction, is the one to look behind.
        const uint32_t back = forward ? ends[cur].start_node : ends[cur].end_node;
        const uint32_t other = walk.Other(back, Code(cur, !forward));
        if (!other) break;
        cur = (other - 1) / 2;
        // Code 6 means curve 2 at its end, as (6 - 1) / 2 = 2 and 6 is even.
        forward = (other % 2) == 0;  // arrived at its end: it runs forward into the chain
        // Back at curve i, so the chain is a ring with no natural start. An open curve whose two
        // ends share an id gets here on the first step.
        if (cur == i) {
          loop = true;
          forward = true;
          break;
        }
      }
      start = cur;
      if (loop) start = i;
    }

    const uint64_t chain_first = ring;
    uint64_t cur = start;
    for (uint64_t step = 0; step < curves; ++step) {
      CurveEnd& e = ends[cur];
      e.done = 1;
      // A joined curve's first point is the joint the previous curve already wrote, so runs 0 1 2
      // and 3 4 5 meeting at 2 and 3 become 0 1 2 4 5.
      const uint64_t skip = cur == start ? 0 : 1;
      for (uint64_t j = skip; j < e.used; ++j)
        chain_points[ring++] = static_cast<uint32_t>(forward ? e.first + j : e.first + e.used - 1 - j);
      if (e.closed) break;
      const uint32_t front = forward ? e.end_node : e.start_node;
      const uint32_t other = walk.Other(front, Code(cur, forward));
      if (!other) break;
      const uint64_t next = (other - 1) / 2;
      if (ends[next].done) {
        if (next == start) loop = true;
        break;
      }
      cur = next;
      forward = (other % 2) == 1;  // entered at its start
    }

    bool closed = ends[start].closed;
    if (loop) {
      // A loop of joined curves ends on the id it began with, so the repeated ring goes. Three
      // two-point curves around a triangle write 0 1 3 5 and keep 0 1 3; two curves between the
      // same two ids keep 2 rings and stay open.
      if (!ends[start].closed && ring - chain_first > 1) --ring;
      closed = ring - chain_first >= 3;
    }
    // Rewinding ring lets the next chain overwrite these points.
    if (ring - chain_first < 2) {
      ring = chain_first;
      continue;
    }
    TubeChain& ch = chains[count++];
    ch = TubeChain{};
    ch.ring_start = chain_first;
    ch.ring_count = ring - chain_first;
    ch.closed = closed ? 1 : 0;
    ch.start_node = ch.end_node = kTubeNoNode;
    int start_kind = 1, end_kind = 1;
    if (table) {
      ch.start_node = id_of(chain_points[chain_first]);
      ch.end_node = id_of(chain_points[ring - 1]);
      // Counts the curve ends recorded at the node, with 3 standing for three or more. Without
      // slots, or with an id outside the table, the end counts as a plain one.
      auto kind = [&](uint32_t node) {
        if (!slots || node >= degrees->node_count) return 1;
        const uint32_t* s = slots + 2 * uint64_t{node};
        if (s[0] == 0) return 0;
        if (s[1] == 0) return 1;
        return s[1] == kSlotMany ? 3 : 2;
      };
      start_kind = kind(ch.start_node);
      end_kind = kind(ch.end_node);
    }
    const bool open = !ch.closed;
    ch.start_knuckle = open && start_kind >= 3;
    ch.end_knuckle = open && end_kind >= 3;
    // A knuckle excludes a cap. Two ends that met but could not join are still below 3, so each
    // gets a cap when caps are asked for.
    ch.start_cap = caps && open && start_kind < 3;
    ch.end_cap = caps && open && end_kind < 3;
  }
  *total_rings = ring;
  return count;
}

}  // namespace brim
