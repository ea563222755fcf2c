// Invalid quads, small islands and the boundary loops of the quad list.
#include <algorithm>
#include <cmath>

#include "quad/quad_repair/quad_repair.h"

namespace brim {
namespace {

// Removes unusable quads and finds the open edges that hole filling works on. A half-edge key
// holds the start vertex in its high half and the end vertex in its low half, so swapping the
// halves gives the key a neighbouring quad would have. A corner number is four times the quad
// index plus the side. Dropping quads renumbers the corners, so QuadRepair_build_loops has to run
// after it, and QuadRepair_find_halfedge answers only for the quads of the latest build.
constexpr uint32_t kInvalidPasses = 4;
constexpr uint32_t kMaxTurns = 64;
constexpr size_t kMaxLoopLength = 1048576;

struct KeyQuad {
  uint64_t key;
  uint32_t quad;
};

// Ties go by quad index, so the earlier quads lead a run of equal keys and are the ones kept.
bool KeyQuadLess(const KeyQuad& a, const KeyQuad& b) { return a.key != b.key ? a.key < b.key : a.quad < b.quad; }

uint64_t HalfedgeKey(uint32_t from, uint32_t to) { return (static_cast<uint64_t>(from) << 32) | to; }
uint64_t EdgeKey(uint32_t a, uint32_t b) { return a < b ? HalfedgeKey(a, b) : HalfedgeKey(b, a); }
uint64_t Reverse(uint64_t key) { return (key << 32) | (key >> 32); }

// Keeps the quads whose flag is 0, in order; returns how many went.
uint32_t Compact(std::vector<uint32_t>* quads, const std::vector<uint8_t>& drop) {
  size_t out = 0;
  uint32_t gone = 0;
  for (size_t q = 0; q < drop.size(); ++q) {
    if (drop[q]) {
      ++gone;
      continue;
    }
    // out never passes q, so no quad is overwritten before it is read. With flags 0, 1, 0 quad 2
    // moves to slot 1 and the result is 1.
    for (int k = 0; k < 4; ++k) (*quads)[4 * out + k] = (*quads)[4 * q + k];
    ++out;
  }
  quads->resize(4 * out);
  return gone;
}

// Returns the root of a's set and points entries on the way at their grandparents, which shortens
// later lookups.
uint32_t FindHalving(std::vector<uint32_t>* parent, uint32_t a) {
  while ((*parent)[a] != a) {
    (*parent)[a] = (*parent)[(*parent)[a]];
    a = (*parent)[a];
  }
  return a;
}

}  // namespace

void QuadRepair_drop_invalid(QuadRepair* r) {
  for (uint32_t pass = 0; pass < kInvalidPasses; ++pass) {
    const uint32_t* q = r->quads->data();
    const uint32_t n = static_cast<uint32_t>(r->quads->size() / 4);
    std::vector<uint8_t> marked(n, 0);
    std::vector<KeyQuad> directed, undirected;
    directed.reserve(4ull * n);
    undirected.reserve(4ull * n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t* v = q + 4ull * i;
      // A quad with a repeated vertex adds no sides to the lists, so it cannot cause a neighbour
      // to be dropped.
      if (v[0] == v[1] || v[0] == v[2] || v[0] == v[3] || v[1] == v[2] || v[1] == v[3] || v[2] == v[3]) {
        marked[i] = 1;
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        directed.push_back({HalfedgeKey(v[k], v[(k + 1) % 4]), i});
        undirected.push_back({EdgeKey(v[k], v[(k + 1) % 4]), i});
      }
    }
    std::sort(directed.begin(), directed.end(), KeyQuadLess);
    std::sort(undirected.begin(), undirected.end(), KeyQuadLess);
    for (size_t i = 1; i < directed.size(); ++i) {
      // Only one quad may run an edge in a given direction, since a half-edge lookup returns a
      // single corner. The quad with the lowest index stays.
      if (directed[i].key == directed[i - 1].key) marked[std::max(directed[i].quad, directed[i - 1].quad)] = 1;
    }
    for (size_t i = 0; i < undirected.size();) {
      size_t j = i + 1;
      while (j < undirected.size() && undirected[j].key == undirected[i].key) ++j;
      // An edge keeps at most two quads: if quads 2, 5 and 9 share it, 9 is marked.
      for (size_t k = i + 2; k < j; ++k) marked[undirected[k].quad] = 1;
      i = j;
    }
    if (std::find(marked.begin(), marked.end(), 1) == marked.end()) return;
    r->dropped += Compact(r->quads, marked);
  }
}

void QuadRepair_drop_small_components(QuadRepair* r, uint32_t minimum) {
  const uint32_t n = static_cast<uint32_t>(r->quads->size() / 4);
  // Small lists are left whole: with a minimum of 10, nothing is dropped below 40 quads.
  if (static_cast<uint64_t>(n) < 4ull * minimum) return;
  const uint32_t* q = r->quads->data();
  std::vector<KeyQuad> sides;
  sides.reserve(4ull * n);
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 4; ++k) sides.push_back({EdgeKey(q[4ull * i + k], q[4ull * i + (k + 1) % 4]), i});
  }
  std::sort(sides.begin(), sides.end(), KeyQuadLess);
  std::vector<uint32_t> parent(n);
  for (uint32_t i = 0; i < n; ++i) parent[i] = i;
  for (size_t i = 1; i < sides.size(); ++i) {
    // Quads are joined through shared edges only, so parts that touch at a single vertex count as
    // separate.
    if (sides[i].key != sides[i - 1].key) continue;
    const uint32_t a = FindHalving(&parent, sides[i].quad), b = FindHalving(&parent, sides[i - 1].quad);
    // The smaller index becomes the root, so links lead only to lower indices and cannot form a
    // cycle.
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
  }
  std::vector<uint32_t> size(n, 0);
  for (uint32_t i = 0; i < n; ++i) ++size[FindHalving(&parent, i)];
  std::vector<uint8_t> drop(n, 0);
  // A part of exactly the minimum size is kept.
  for (uint32_t i = 0; i < n; ++i) drop[i] = size[FindHalving(&parent, i)] < minimum ? 1 : 0;
  r->dropped += Compact(r->quads, drop);
}

// Gives the lowest corner when a key repeats, or -1 when there is none. The 64-bit result leaves
// room for -1 beside every 32-bit corner.
int64_t QuadRepair_find_halfedge(const QuadRepair* r, uint64_t key) {
  auto it = std::lower_bound(r->halfedges.begin(), r->halfedges.end(), key,
                             [](const QuadRepairHalfedge& h, uint64_t k) { return h.key < k; });
  return it != r->halfedges.end() && it->key == key ? static_cast<int64_t>(it->corner) : -1;
}

void QuadRepair_build_loops(QuadRepair* r) {
  const uint32_t* q = r->quads->data();
  const uint32_t corners = static_cast<uint32_t>(r->quads->size());
  r->halfedges.clear();
  r->halfedges.reserve(corners);
  for (uint32_t c = 0; c < corners; ++c) {
    // Wraps within the quad, so corner 7 is followed by corner 4.
    const uint32_t next = c - c % 4 + (c + 1) % 4;
    r->halfedges.push_back({HalfedgeKey(q[c], q[next]), c});
  }
  // Has to come before the search for open edges, which looks up each reversed key by bisection.
  std::sort(r->halfedges.begin(), r->halfedges.end(), [](const QuadRepairHalfedge& a, const QuadRepairHalfedge& b) {
    return a.key != b.key ? a.key < b.key : a.corner < b.corner;
  });
  std::vector<uint64_t> open;
  for (const QuadRepairHalfedge& h : r->halfedges) {
    if (QuadRepair_find_halfedge(r, Reverse(h.key)) < 0) open.push_back(h.key);
  }
  std::sort(open.begin(), open.end());
  std::vector<uint8_t> visited(open.size(), 0);
  r->loops.clear();
  r->loop_halfedges.clear();
  const auto open_index = [&open](uint64_t key) -> int64_t {
    auto it = std::lower_bound(open.begin(), open.end(), key);
    return it != open.end() && *it == key ? it - open.begin() : -1;
  };
  for (size_t j = 0; j < open.size(); ++j) {
    if (visited[j]) continue;
    QuadRepairLoop loop;
    size_t cur = j;
    for (;;) {
      visited[cur] = 1;
      const uint64_t key = open[cur];
      loop.vertices.push_back(static_cast<uint32_t>(key >> 32));
      loop.keys.push_back(key);
      const uint32_t w = static_cast<uint32_t>(key);
      int64_t b = QuadRepair_find_halfedge(r, key);
      if (b < 0) {
        loop.closed = false;
        break;
      }
      uint32_t p = 0;
      bool found_side = false;
      // Turns around w from quad to quad until a side leaving w has no neighbour; that side
      // continues the loop. Where several holes touch at w, this keeps the walk on its own group
      // of quads.
      for (uint32_t turn = 0; turn <= kMaxTurns; ++turn) {
        const uint32_t c = static_cast<uint32_t>(b);
        // The edge runs from corner c to w at c + 1, so c + 2 holds the vertex that follows w in
        // this quad.
        p = q[c - c % 4 + (c + 2) % 4];
        const int64_t in = QuadRepair_find_halfedge(r, HalfedgeKey(p, w));
        if (in < 0) {
          found_side = true;
          break;
        }
        // Bounds the turn around w; a vertex that shows no open side by then leaves the loop
        // unclosed.
        if (turn == kMaxTurns) break;
        b = in;
      }
      if (!found_side) {
        loop.closed = false;
        break;
      }
      const int64_t next = open_index(HalfedgeKey(w, p));
      // Coming back to the starting edge is what completes a loop. Reaching an edge that is absent
      // or already visited marks it as not closed.
      if (next == static_cast<int64_t>(j)) break;
      if (next >= 0 && !visited[next]) {
        if (loop.keys.size() >= kMaxLoopLength) break;
        cur = static_cast<size_t>(next);
        continue;
      }
      loop.closed = false;
      break;
    }
    // A single vertex without the boundary flag is enough to make the loop a hole rather than part
    // of the input's border.
    loop.on_input_boundary = true;
    for (uint32_t v : loop.vertices) {
      if (!(*r->boundary)[v]) loop.on_input_boundary = false;
    }
    const uint32_t index = static_cast<uint32_t>(r->loops.size());
    // The keys are read before the loop is moved into the list, which may leave them empty.
    for (uint64_t key : loop.keys) r->loop_halfedges.push_back({key, index});
    r->loops.push_back(std::move(loop));
  }
  std::sort(r->loop_halfedges.begin(), r->loop_halfedges.end(),
            [](const QuadRepairLoopHalfedge& a, const QuadRepairLoopHalfedge& b) {
              return a.key != b.key ? a.key < b.key : a.loop < b.loop;
            });
}

uint32_t QuadRepair_add_vertex(QuadRepair* r, const float position[3], const float normal[3], uint8_t kind,
                               uint8_t boundary) {
  // The index is taken before the four arrays grow together, one entry per vertex. Growth can move
  // their storage, so pointers into them must be fetched again after a call.
  const uint32_t index = static_cast<uint32_t>(r->positions->size() / 3);
  r->positions->insert(r->positions->end(), {position[0], position[1], position[2]});
  const float l = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  // A normal that is close to zero or NaN fails this test and becomes (0, 0, 1), which avoids
  // dividing by its length.
  if (l > 1e-20f) r->normals->insert(r->normals->end(), {normal[0] / l, normal[1] / l, normal[2] / l});
  else r->normals->insert(r->normals->end(), {0.0f, 0.0f, 1.0f});
  r->kinds->push_back(kind);
  r->boundary->push_back(boundary);
  return index;
}

}  // namespace brim
