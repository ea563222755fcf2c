// Chains of bevelled edges through pass-through vertices: only some chain
// vertices stay as nodes (corners, and nodes spread evenly between them),
// and the band between two staying nodes becomes one span with two long
// rails. Cross-sections of neighbouring nodes that collide lower the scale.
#include "meshops/bevel/carve1/carve1_chains.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Walks each chain of active bevelled edges into an array of nodes, thins the nodes out and
// records a span between each pair of neighbours that stay. Carve_build_chains drives the passes
// in order: clash removal, even spacing, scale limits, then removal of straight stretches. Nodes
// are linked by array index and dropped by clearing active, while the array keeps the full chain
// order that span building needs later. The carve state's scale is shared by all chains and only
// goes down during a build; once it is below 1, no more spans are added. Chain ends carry
// kNoAngle, which exceeds every real turn.
constexpr double kNoAngle = 1e30;
constexpr double kSharpTurn = 0.436;     // both nodes this sharp: narrow the bevel instead of dropping one
constexpr double kWindowTurn = 0.61;     // a turn this sharp ends an even-spacing window
// Radians, about half a degree.
constexpr double kStraightTurn = 0.0087;
// Cosine between two unit normals, about a quarter of a degree apart.
constexpr double kSameSide = 0.99999;
// Most list entries one spacing step may advance, which bounds the search.
constexpr uint32_t kWindowReach = 24;
// Longest spacing step that drops nodes, in multiples of the chain's spacing.
constexpr double kWindowStretch = 4.0;
constexpr double kScaleFloor = 0.02;
constexpr double kClosedLoopScale = 0.5;

// p must be one of the record's two ends; for any other point the result is point_a.
uint32_t other_point(const BevelState* s, uint32_t record, uint32_t p) {
  const BevelEdgeRecord& r = s->bevel_edges[record];
  return r.point_a == p ? r.point_b : r.point_a;
}

// The cross-section of a node: n + 1 resolved points.
void section_of(const BevelState* s, const CarveChainNode& node, Vec3d* out) {
  const uint32_t n = s->segments;
  const BevelEdgeRecord& r = s->bevel_edges[node.edge];
  const uint32_t end = r.point_a == node.point ? 0 : 1;
  // Each record has two rows of n + 1 points, the one at point_a first. With 4 segments, record 3
  // at point_b starts at (2 * 3 + 1) * 5 = 35.
  const uint32_t* row = s->edge_profile_points + (uint64_t{2} * node.edge + end) * (n + 1);
  for (uint32_t j = 0; j <= n; ++j) {
    // Rows follow the record's own direction. Reading them backwards when the chain enters from
    // point_b keeps index j on the same side of the chain for all nodes, so sections can be
    // compared point by point.
    const uint32_t step = r.point_a == node.edge_from ? j : n - j;
    out[j] = Bevel_point_position(s, Bevel_resolve(s, row[step]));
  }
}

// The node keeps its own prev and next; only its neighbours are joined past it.
void unlink(CarveChainNode* nodes, uint32_t i) {
  CarveChainNode& x = nodes[i];
  x.active = 0;
  if (x.prev != kBevelNone) nodes[x.prev].next = x.next;
  if (x.next != kBevelNone) nodes[x.next].prev = x.prev;
}

double segment_distance(Vec3d p, Vec3d a, Vec3d b) {
  const Vec3d d = Vec3d_sub(b, a);
  const double len2 = Vec3d_length_sq(d);
  // A segment of zero length falls back to the distance to a, and clamping keeps the closest point
  // between the two ends.
  double t = len2 > 0 ? Vec3d_dot(Vec3d_sub(p, a), d) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(d, t))));
}

}  // namespace

// The first active bevel at the vertex other than record, in slot order, or -1 when there is none.
int32_t Carve_other_chain_edge(const BevelState* s, uint32_t vertex, uint32_t record) {
  const BevelVertex& vx = s->vertices[vertex];
  for (uint32_t k = 0; k < vx.ne; ++k) {
    const uint32_t m = s->edge_bevel[s->slot_edge[vx.first_slot + k]];
    if (m != kBevelNone && m != record && BevelState_active(s, m)) return static_cast<int32_t>(m);
  }
  return -1;
}

int32_t Carve_is_pinned_point(const BevelState* s, uint32_t point) {
  const uint32_t* edges = nullptr;
  uint32_t n = 0;
  // A point whose edges cannot be read counts as pinned, so the node is kept.
  if (!EdgeTopology_vertex_edges(s->topology, point, &edges, &n)) return 1;
  for (uint32_t i = 0; i < n; ++i) {
    // An unbevelled crease ending here fixes the point, as the band's rail must still meet it.
    if (s->edge_bevel[edges[i]] == kBevelNone && BevelEdge_is_crease(s, edges[i])) return 1;
  }
  return 0;
}

// Gives the face normals on the two sides of the node's edge, ordered by the chain's direction so
// that a and b mean the same sides at every node. Returns 0 when the edge is not at the vertex or
// has a face on one side only.
int32_t Carve_side_normals(const BevelState* s, const CarveChainNode* node, Vec3d* a, Vec3d* b) {
  const uint32_t v = s->point_vertex[node->point];
  if (v == kBevelNone) return 0;
  const BevelVertex& vx = s->vertices[v];
  const uint32_t edge = s->bevel_edges[node->edge].edge;
  uint32_t j = kBevelNone;
  for (uint32_t k = 0; k < vx.ne; ++k) {
    if (s->slot_edge[vx.first_slot + k] == edge) {
      j = k;
      break;
    }
  }
  if (j == kBevelNone) return 0;
  const bool has_after = j < vx.face_count;
  // In an open fan the first edge has no face before it, and the last has none after it.
  const bool has_before = !(vx.open && j == 0);
  if (!has_after || !has_before) return 0;
  const Vec3d after = s->slot_normal[vx.first_slot + j];
  // The face before edge 0 of a closed fan sits in the last slot: with 4 edges, (0 + 3) % 4 = 3.
  const Vec3d before = s->slot_normal[vx.first_slot + (j + vx.ne - 1) % vx.ne];
  const uint32_t pa = s->bevel_edges[node->edge].point_a;
  // Faces are ordered around the vertex, so the same two faces swap places when seen from the
  // other end of the edge. The second swap then turns the pair from the record's direction to the
  // chain's.
  Vec3d x = pa == vx.point ? after : before, y = pa == vx.point ? before : after;
  if (pa != node->edge_from) std::swap(x, y);
  *a = x, *b = y;
  return 1;
}

// Returns 1 when the two sections stay apart and 0 when they touch or cross. For a crossing, scale
// receives the factor that would pull them apart, and otherwise it is 1.
int32_t Carve_sections_clash(const BevelState* s, const CarveChainNode* a, const CarveChainNode* b, double* scale) {
  *scale = 1.0;
  const Vec3d pa = Bevel_point_position(s, a->point), pb = Bevel_point_position(s, b->point);
  const double h = Vec3d_length(Vec3d_sub(pb, pa));
  // Nodes at the same place have no axis to measure along, so they count as clashing with the
  // scale left at 1.
  if (!(h > 1e-300)) return 0;
  const Vec3d u = Vec3d_scale(Vec3d_sub(pb, pa), 1.0 / h);
  Vec3d sa[kBevelMaxSegments + 1], sb[kBevelMaxSegments + 1];
  section_of(s, *a, sa);
  section_of(s, *b, sb);
  bool apart = true;
  for (uint32_t j = 0; j <= s->segments; ++j) {
    // d is how far b's section point shifts along the axis compared with a's, so d + h is the gap
    // left between them. With h 1 and d -1.2 the gap is -0.2, and the scale becomes 0.9 / 1.2 =
    // 0.75, at which the shift would be -0.9 and a gap of 0.1 remains.
    const double d = Vec3d_dot(u, Vec3d_sub(Vec3d_sub(sb[j], pb), Vec3d_sub(sa[j], pa)));
    if (0.002 * h >= d + h) {
      apart = false;
      if (d < 0) *scale = std::min(*scale, 0.9 * h / -d);
    }
  }
  return apart ? 1 : 0;
}

int32_t Carve_add_span(CarveState* c, uint32_t start_edge, uint32_t start_from, uint32_t end_edge, uint32_t end_from,
                       uint32_t start_point, uint32_t end_point) {
  const uint64_t need = uint64_t{c->span_count} + 1;
  uint32_t** arrays[6] = {&c->span_start_edge, &c->span_start_from, &c->span_end_edge,
                          &c->span_end_from,   &c->span_start_point, &c->span_end_point};
  uint32_t capacity = c->span_capacity;
  // The six arrays share one capacity. Each grows from a copy of the old value, and the shared
  // value changes only after all have succeeded, so it never claims room that some array lacks.
  for (uint32_t** a : arrays) {
    uint32_t cap = c->span_capacity;
    if (!Carve_grow(*a, cap, need)) return 0;
    capacity = cap;
  }
  c->span_capacity = capacity;
  const uint32_t i = c->span_count++;
  c->span_start_edge[i] = start_edge;
  c->span_start_from[i] = start_from;
  c->span_end_edge[i] = end_edge;
  c->span_end_from[i] = end_from;
  c->span_start_point[i] = start_point;
  c->span_end_point[i] = end_point;
  if (c->edge_span) c->edge_span[start_edge] = static_cast<int32_t>(i);
  return 1;
}

// Chooses which nodes stay so that steps between them come close to d. The node list is split into
// windows at sharp or pinned nodes, and a shortest-path search from each window's start to its end
// picks the cheapest set of steps. Returns 0 only when memory runs out.
int32_t Carve_even_chain(const BevelState* s, CarveChainNode* nodes, uint32_t count, int32_t closed, double d) {
  const double tol = 0.1 * s->min_width;
  uint32_t start = kBevelNone;
  for (uint32_t i = 0; i < count; ++i) {
    if (!nodes[i].active) continue;
    // An open chain starts at its end without a predecessor, a closed one at its sharpest node, as
    // the start always stays.
    if (closed ? (start == kBevelNone || nodes[i].angle > nodes[start].angle) : nodes[i].prev == kBevelNone) {
      start = i;
      if (!closed) break;
    }
  }
  if (start == kBevelNone) return 1;
  uint32_t* list = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (uint64_t{count} + 2)));
  double* cost = static_cast<double*>(Heap_alloc(sizeof(double) * (uint64_t{count} + 2)));
  uint32_t* pred = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (uint64_t{count} + 2)));
  uint8_t* stays = static_cast<uint8_t*>(Heap_calloc(uint64_t{count} + 2, 1));
  auto finish = [&](int32_t r) {
    Heap_free(list);
    Heap_free(cost);
    Heap_free(pred);
    Heap_free(stays);
    return r;
  };
  if (!list || !cost || !pred || !stays) return finish(0);
  uint32_t len = 0;
  for (uint32_t at = start; at != kBevelNone && len <= count;) {
    list[len++] = at;
    at = nodes[at].next;
    if (at == start) break;
  }
  // Repeating the start at the end turns the loop into a path between two copies of the same node,
  // and the rest can treat it like an open chain.
  if (closed) list[len++] = start;
  if (len < 3) return finish(1);
  auto point_of = [&](uint32_t entry) { return Bevel_point_position(s, nodes[list[entry]].point); };
  stays[0] = 1;
  for (uint32_t p = 0; p + 1 < len;) {
    uint32_t e = p + 1;
    // The window's last entry always stays, so sharp turns and pinned points are never dropped
    // here.
    while (e + 1 < len && !(nodes[list[e]].angle >= kWindowTurn || Carve_is_pinned_point(s, nodes[list[e]].point))) {
      ++e;
    }
    cost[p] = 0;
    for (uint32_t k = p + 1; k <= e; ++k) {
      cost[k] = 1e300;
      pred[k] = k - 1;
      for (uint32_t i = k; i-- > p;) {
        if (k - i > kWindowReach) break;
        const double B = Vec3d_length(Vec3d_sub(point_of(k), point_of(i)));
        // A step to the direct neighbour skips no node and is not checked, so every entry can be
        // reached and the walk back through pred always arrives at p.
        if (i < k - 1) {
          // Leaves the loop instead of trying starts further back, once a step is too long or has
          // no length.
          if (B > kWindowStretch * d || !(B > 0)) break;
          bool skip = false;
          for (uint32_t q = i + 1; q < k && !skip; ++q) {
            // Every skipped node must lie within tol of the straight step, or the band would leave
            // the chain's shape.
            if (segment_distance(point_of(q), point_of(i), point_of(k)) > tol) skip = true;
          }
          double unused = 1;
          // A clash rules out this start only; one further back may still be clear.
          if (skip || !Carve_sections_clash(s, &nodes[list[i]], &nodes[list[k]], &unused)) continue;
        }
        if (!(cost[i] < 1e299)) continue;
        // A long step is judged as if divided into equal parts: B of 2.6 d rounds to 3 parts of
        // 0.87 d and costs nothing for its length. B of 0.3 d is one part with shortness 0.5 and
        // costs 0.25.
        const double steps = std::max(1.0, std::floor(B / d + 0.5));
        const double r = B / steps / d;
        const double shortness = r < 0.6 ? (0.6 - r) / 0.6 : 0.0;
        const double length = r > 1.5 ? (r - 1.5) / 1.5 : 0.0;
        // Each skipped node adds 0.01, so nodes go only where that avoids steps that are too
        // short.
        const double candidate = (length * length + shortness * shortness) * steps + cost[i] + 0.01 * (k - i - 1);
        // On equal cost the nearer start wins, as i counts down from k - 1.
        if (candidate < cost[k]) cost[k] = candidate, pred[k] = i;
      }
    }
    // Marks the chosen path from the window's end; p itself was marked as entry 0 or as the
    // previous window's end.
    for (uint32_t k = e; k != p; k = pred[k]) stays[k] = 1;
    p = e;
  }
  if (Os_env_is_set("BRIM_BEVEL_EVEN_DEBUG")) {
    std::fprintf(stderr, "even chain: %u nodes delta %.4f tol %.4g:", len, d, tol);
    const uint32_t shown = closed ? len - 1 : len;
    for (uint32_t k = 0; k < shown; ++k) {
      const double a = nodes[list[k]].angle;
      const double next = k + 1 < len ? Vec3d_length(Vec3d_sub(point_of(k + 1), point_of(k))) : 0.0;
      std::fprintf(stderr, " %s%.0f/%.3f", stays[k] ? "K" : "-", a >= 1e29 ? -1.0 : a * 57.2958, next);
    }
    std::fprintf(stderr, "\n");
  }
  // A closed list ends with the start again, which must not be linked twice.
  const uint32_t entries = closed ? len - 1 : len;
  uint32_t first = kBevelNone, last = kBevelNone;
  for (uint32_t k = 0; k < entries; ++k) {
    CarveChainNode& x = nodes[list[k]];
    if (!stays[k]) {
      // The links of dropped nodes are left stale, so only active nodes may be followed from here
      // on.
      x.active = 0;
      continue;
    }
    x.prev = last;
    x.next = kBevelNone;
    if (last != kBevelNone) nodes[last].next = list[k];
    if (first == kBevelNone) first = list[k];
    last = list[k];
  }
  if (closed && first != kBevelNone) {
    nodes[last].next = first;
    nodes[first].prev = last;
  }
  return finish(1);
}

int32_t Carve_build_chains(BevelState* s) {
  CarveState* c = BevelState_carve(s);
  if (!c) return 0;
  c->scale = 1.0;
  const uint32_t R = s->bevel_edge_count;
  Heap_free(c->edge_span);
  // Per record: -1 for no span, a span's index at its starting edge, and -2 for an edge inside a
  // span begun earlier.
  c->edge_span = static_cast<int32_t*>(Heap_alloc(sizeof(int32_t) * (R ? R : 1)));
  uint8_t* visited = static_cast<uint8_t*>(Heap_calloc(R ? R : 1, 1));
  CarveChainNode* nodes = static_cast<CarveChainNode*>(Heap_alloc(sizeof(CarveChainNode) * (uint64_t{R} + 2)));
  auto finish = [&](int32_t r) {
    Heap_free(visited);
    Heap_free(nodes);
    return r;
  };
  if (!c->edge_span || !visited || !nodes) return finish(0);
  for (uint32_t r = 0; r < R; ++r) c->edge_span[r] = -1;
  auto pass_through = [&](uint32_t p) {
    // A chain runs on only through vertices with the in-line fill; any other vertex ends it.
    const uint32_t v = s->point_vertex[p];
    return v != kBevelNone && s->vertices[v].fill == kBevelFillInLine ? v : kBevelNone;
  };
  for (uint32_t r = 0; r < R; ++r) {
    if (!BevelState_active(s, r) || visited[r]) continue;
    // Back to the chain's start, or round a loop.
    uint32_t point = s->bevel_edges[r].point_a, record = r;
    int32_t closed = 0;
    // Walks back from the record's point_a. Meeting record r again means the chain is a loop, and
    // the step limit ends any walk that never gets back to it.
    for (uint32_t steps = 0;; ++steps) {
      const uint32_t v = pass_through(point);
      if (v == kBevelNone) break;
      const int32_t e = Carve_other_chain_edge(s, v, record);
      if (e < 0) break;
      if (static_cast<uint32_t>(e) == r) {
        closed = 1;
        break;
      }
      if (steps >= R) break;
      record = static_cast<uint32_t>(e);
      point = other_point(s, record, point);
    }
    // Forward, node by node.
    uint32_t count = 0;
    // In a loop of records A-B, B-C, C-A begun at the first, the walk back ends at B with record
    // B-C, and the forward walk gives the nodes B, C, A.
    const uint32_t start = point;
    uint32_t p = point, w = record;
    for (;;) {
      nodes[count++] = CarveChainNode{p, w, p, kBevelNone, kBevelNone, kNoAngle, 1};
      visited[w] = 1;
      const uint32_t q = other_point(s, w, p);
      if (closed && q == start) break;
      const uint32_t v = pass_through(q);
      const int32_t e = v == kBevelNone ? -1 : Carve_other_chain_edge(s, v, w);
      if (e >= 0 && !visited[e] && count < R + 1) {
        p = q;
        w = static_cast<uint32_t>(e);
        continue;
      }
      // An open chain has one node more than edges, so the end node reuses the last edge. It is
      // the only node whose edge_from is not its own point.
      nodes[count++] = CarveChainNode{q, w, p, kBevelNone, kBevelNone, kNoAngle, 1};
      break;
    }
    // Links and turning angles.
    for (uint32_t i = 0; i < count; ++i) {
      CarveChainNode& x = nodes[i];
      x.prev = i > 0 ? i - 1 : (closed ? count - 1 : kBevelNone);
      x.next = i + 1 < count ? i + 1 : (closed ? 0 : kBevelNone);
      const bool interior = closed || (i > 0 && i + 1 < count && pass_through(x.point) != kBevelNone);
      if (interior && x.prev != kBevelNone && x.next != kBevelNone) {
        const Vec3d here = Bevel_point_position(s, x.point);
        const Vec3d in = Bevel_normalize(Vec3d_sub(here, Bevel_point_position(s, nodes[x.prev].point)));
        const Vec3d out = Bevel_normalize(Vec3d_sub(Bevel_point_position(s, nodes[x.next].point), here));
        // Rounding can push the dot product slightly past 1, where acos gives no number. A
        // straight node gets 0.
        x.angle = std::acos(std::clamp(Vec3d_dot(in, out), -1.0, 1.0));
      }
    }
    // Clash removal.
    for (bool dropped = true, ended = false; dropped && !ended;) {
      // Passes repeat until one drops nothing, because each removal creates a new pair of
      // neighbours that may clash in turn.
      dropped = false;
      for (uint32_t i = 0; i < count && !ended; ++i) {
        CarveChainNode& x = nodes[i];
        if (!x.active || x.next == kBevelNone || x.next == i) continue;
        const uint32_t j = x.next;
        double separate = 1.0;
        if (Carve_sections_clash(s, &x, &nodes[j], &separate)) continue;
        if (x.angle >= kSharpTurn && nodes[j].angle >= kSharpTurn) {
          // Two sharp nodes both stay and the bevel is narrowed instead. This also covers two
          // chain ends, whose angle is kNoAngle.
          c->scale = std::min(c->scale, separate);
          continue;
        }
        // The flatter node goes, or the later one on a tie. A chain end is never the flatter one,
        // so ends survive.
        unlink(nodes, x.angle < nodes[j].angle ? i : j);
        dropped = true;
        if (closed) {
          uint32_t active = 0;
          for (uint32_t k = 0; k < count; ++k) active += nodes[k].active;
          if (active < 3) {
            // Fewer than three nodes cannot form a ring, so the loop gives up on thinning and asks
            // for a smaller bevel.
            c->scale = std::min(c->scale, kClosedLoopScale);
            ended = true;
          }
        }
      }
    }
    // Spacing: the upper median of the node distances.
    double d = 0;
    if (count >= 3) {
      // The gaps are taken over all nodes of the chain, dropped ones included, and a closed chain
      // has one more for the edge back to the start.
      const uint32_t gaps = closed ? count : count - 1;
      double* dist = static_cast<double*>(Heap_alloc(sizeof(double) * gaps));
      if (!dist) return finish(0);
      for (uint32_t k = 0; k < gaps; ++k) {
        dist[k] = Vec3d_length(
            Vec3d_sub(Bevel_point_position(s, nodes[(k + 1) % count].point), Bevel_point_position(s, nodes[k].point)));
      }
      std::sort(dist, dist + gaps);
      // With 4 gaps this is the third smallest, so a few very short or long edges do not set the
      // spacing.
      d = dist[gaps / 2];
      Heap_free(dist);
    }
    if (d > 0 && !Carve_even_chain(s, nodes, count, closed, d)) return finish(0);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t v = s->point_vertex[nodes[k].point];
      if (nodes[k].active && v != kBevelNone && s->vertices[v].need_scale < 1.0f) {
        // Only staying nodes limit the scale. A need of 0.005 is raised to the floor of 0.02.
        c->scale = std::min(c->scale, std::max<double>(s->vertices[v].need_scale, kScaleFloor));
      }
    }
    // With a reduced scale this chain gets no spans, but the chains after it are still walked,
    // since they may lower the scale further.
    if (c->scale < 1.0) continue;
    // Straight, coplanar stretches keep only what the spacing needs.
    uint32_t active = 0;
    for (uint32_t k = 0; k < count; ++k) active += nodes[k].active;
    for (uint32_t i = 0; i < count; ++i) {
      CarveChainNode& x = nodes[i];
      if (!x.active || x.angle > kStraightTurn || x.prev == kBevelNone || x.next == kBevelNone) continue;
      // Keeps at least three nodes in a loop.
      if (closed && active < 4) break;
      Vec3d a0, a1, b0, b1, c0, c1;
      // The neighbours come from the full chain, not from the links, so the faces compared are
      // those directly before and after the node.
      const uint32_t before = (i + count - 1) % count, after = (i + 1) % count;
      if (!Carve_side_normals(s, &x, &a0, &a1) || !Carve_side_normals(s, &nodes[before], &b0, &b1) ||
          !Carve_side_normals(s, &nodes[after], &c0, &c1)) {
        continue;
      }
      // Both sides must be flat across both neighbours; a bend on one side alone keeps the node.
      if (Vec3d_dot(a0, b0) >= kSameSide && Vec3d_dot(a1, b1) >= kSameSide && Vec3d_dot(a0, c0) >= kSameSide &&
          Vec3d_dot(a1, c1) >= kSameSide) {
        unlink(nodes, i);
        --active;
      }
    }
    // Spans between consecutive staying nodes.
    const uint32_t first_span = c->span_count;
    for (uint32_t i = 0; i < count; ++i) {
      const CarveChainNode& x = nodes[i];
      if (!x.active || x.next == kBevelNone) continue;
      const uint32_t m = x.next;
      const bool last_of_open = !closed && m == count - 1;
      // A span's last edge is the one arriving at m. With 6 open nodes of which 0, 3 and 5 stay,
      // the first span ends with node 2's edge and the second with node 5's own, which is already
      // the arriving edge.
      const CarveChainNode& end = last_of_open ? nodes[m] : nodes[(m + count - 1) % count];
      if (!Carve_add_span(c, x.edge, x.edge_from, end.edge, end.edge_from, x.point, nodes[m].point)) return finish(0);
      // In that example the edges of nodes 1 and 2 are marked as inside the first span, and the
      // edge of node 4 as inside the second.
      for (uint32_t k = (i + 1) % count; k != m; k = (k + 1) % count) c->edge_span[nodes[k].edge] = -2;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t v = s->point_vertex[nodes[k].point];
      if (nodes[k].active || v == kBevelNone) continue;
      // The span runs straight past a dropped node, so its vertex gets no fill of its own.
      s->vertices[v].fill = kBevelFillNone;
      s->vertices[v].span_inner = 1;
    }
    if (!Carve_grow(c->span_spacing, c->span_spacing_capacity, uint64_t{c->span_count} + 1)) return finish(0);
    // All spans of one chain share its spacing, which is 0 for a chain of two nodes.
    for (uint32_t k = first_span; k < c->span_count; ++k) c->span_spacing[k] = d;
  }
  return finish(1);
}

}  // namespace brim
