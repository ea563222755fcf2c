// Hole filling, odd holes made even by strip splits, and doublet removal.
#include <algorithm>

#include "quad/quad_repair/quad_repair.h"

namespace brim {
namespace {

// Closes holes in a quad mesh by adding quads whose outer sides run against the boundary loop and
// so pair with its open half-edges. Quads can only tile a loop of even length, so an odd hole
// first has a strip of quads split from it to another odd hole or to the input's border, which
// adds one vertex at each end. The steps share the loops and sorted half-edges that
// QuadRepair_build_loops leaves in QuadRepair, and these go stale once the quads change.
// QuadRepair_fix_odd_holes therefore rebuilds them on every pass, while QuadRepair_fill_holes
// expects to find them built.
constexpr uint32_t kMinHole = 4;
constexpr uint32_t kMaxHole = 64;
constexpr uint32_t kOddPasses = 64;
constexpr uint32_t kDoubletPasses = 4;
constexpr size_t kSettleSlack = 256;

uint64_t HalfedgeKey(uint32_t from, uint32_t to) { return (static_cast<uint64_t>(from) << 32) | to; }
uint64_t EdgeKey(uint32_t a, uint32_t b) { return a < b ? HalfedgeKey(a, b) : HalfedgeKey(b, a); }

void AddQuad(QuadRepair* r, uint32_t a, uint32_t b, uint32_t c, uint32_t d) { r->quads->insert(r->quads->end(), {a, b, c, d}); }

float Distance2(const QuadRepair* r, uint32_t a, uint32_t b) {
  const float* p = r->positions->data();
  const float dx = p[3ull * a] - p[3ull * b], dy = p[3ull * a + 1] - p[3ull * b + 1], dz = p[3ull * a + 2] - p[3ull * b + 2];
  return dx * dx + dy * dy + dz * dz;
}

// Sorts a copy, because the order of s is the order around the hole and the caller still needs it.
bool Distinct(const std::vector<uint32_t>& s) {
  std::vector<uint32_t> sorted(s);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Mean position and summed normal of the vertices, appended as a new vertex.
uint32_t AddMean(QuadRepair* r, const uint32_t* v, size_t n, uint8_t kind, uint8_t boundary) {
  float p[3] = {0, 0, 0}, nn[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      p[k] += (*r->positions)[3ull * v[i] + k];
      nn[k] += (*r->normals)[3ull * v[i] + k];
    }
  }
  // The normal stays a sum, since QuadRepair_add_vertex scales it to unit length. n must be above
  // zero here.
  for (float& x : p) x /= static_cast<float>(n);
  return QuadRepair_add_vertex(r, p, nn, kind, boundary);
}

struct EdgeVertex {
  uint64_t key;
  uint32_t vertex;
};

uint32_t Midpoint(QuadRepair* r, std::vector<EdgeVertex>* made, uint32_t a, uint32_t b) {
  // Neighbouring quads of a strip run their shared side in opposite directions, so the key ignores
  // direction. Both quads then get the same midpoint; two separate vertices there would leave a
  // crack.
  const uint64_t key = EdgeKey(a, b);
  for (const EdgeVertex& e : *made) {
    if (e.key == key) return e.vertex;
  }
  const uint32_t ends[2] = {a, b};
  const uint8_t kind = (*r->kinds)[a] && (*r->kinds)[b] ? 1 : 0;
  // A split border side stays on the input's border, while a side with one inner end gives an
  // inner midpoint.
  const uint8_t boundary = (*r->boundary)[a] && (*r->boundary)[b] ? 1 : 0;
  const uint32_t m = AddMean(r, ends, 2, kind, boundary);
  made->push_back({key, m});
  return m;
}

// The loop the boundary half-edge belongs to other than a, or -1.
int64_t OtherLoop(const QuadRepair* r, uint64_t key, uint32_t a) {
  // The table is sorted by key and then by loop, so the entries of one key form a single run
  // starting here.
  auto it = std::lower_bound(r->loop_halfedges.begin(), r->loop_halfedges.end(), key,
                             [](const QuadRepairLoopHalfedge& h, uint64_t k) { return h.key < k; });
  for (; it != r->loop_halfedges.end() && it->key == key; ++it) {
    if (it->loop != a) return it->loop;
  }
  return -1;
}

}  // namespace

// Needs an even count. Every second vertex is joined to a new centre c, so six vertices give (c,
// s0, s1, s2), (c, s2, s3, s4) and (c, s4, s5, s0). Adding to r->filled is left to the caller.
uint32_t QuadRepair_fill_fan(QuadRepair* r, const std::vector<uint32_t>& s) {
  const size_t n = s.size();
  const uint32_t c = AddMean(r, s.data(), n, 0, 0);
  uint32_t added = 0;
  for (size_t k = 0; 2 * k < n; ++k) {
    AddQuad(r, c, s[2 * k], s[(2 * k + 1) % n], s[(2 * k + 2) % n]);
    ++added;
  }
  return added;
}

uint32_t QuadRepair_fill_loop(QuadRepair* r, const std::vector<uint32_t>& s) {
  if (s.size() == 4) {
    AddQuad(r, s[0], s[1], s[2], s[3]);
    return 1;
  }
  // Six vertices can be cut into two quads along one of three opposite pairs, which spares the
  // centre vertex. The shortest usable pair wins, and the fan is used when there is none.
  if (s.size() == 6) {
    int best = -1;
    float best_d = 0.0f;
    for (int f = 0; f < 3; ++f) {
      const uint32_t a = s[f], b = s[f + 3];
      // If a quad side already joins the pair, the two new quads would bring that edge to three
      // quads or more.
      if (QuadRepair_find_halfedge(r, HalfedgeKey(a, b)) >= 0 || QuadRepair_find_halfedge(r, HalfedgeKey(b, a)) >= 0)
        continue;
      const float d = Distance2(r, a, b);
      // Written as a negation so that a NaN distance is refused along with an infinite one.
      if (!(d < 3.4e38f)) continue;
      if (best < 0 || d < best_d) {
        best = f;
        best_d = d;
      }
    }
    if (best >= 0) {
      const auto at = [&](int i) { return s[(best + i) % 6]; };
      // With best = 1 the quads are (s1, s2, s3, s4) and (s4, s5, s0, s1), which run the cut
      // between s1 and s4 in opposite directions.
      AddQuad(r, at(0), at(1), at(2), at(3));
      AddQuad(r, at(3), at(4), at(5), at(0));
      return 2;
    }
  }
  return QuadRepair_fill_fan(r, s);
}

uint32_t QuadRepair_fill_holes(QuadRepair* r) {
  uint32_t added = 0;
  const size_t loops = r->loops.size();
  for (size_t i = 0; i < loops; ++i) {
    const QuadRepairLoop& loop = r->loops[i];
    const size_t n = loop.vertices.size();
    if (!loop.closed || loop.on_input_boundary || n % 2 != 0 || n < kMinHole || n > kMaxHole) continue;
    // The loop follows the half-edges of the existing quads, so it is reversed to give the new
    // quads the matching orientation.
    std::vector<uint32_t> s(loop.vertices.rbegin(), loop.vertices.rend());
    if (Distinct(s)) {
      added += QuadRepair_fill_loop(r, s);
      continue;
    }
    const auto occurrences = [&s](uint32_t v) { return std::count(s.begin(), s.end(), v); };
    int chosen = -1;
    long best = -1;
    // Some vertex occurs more than once. Two spokes to the same vertex would double an edge, so
    // both ways of taking every second vertex as spokes are tried for one without repeats.
    for (int p = 0; p < 2; ++p) {
      std::vector<uint32_t> even;
      for (size_t k = p; k < n; k += 2) even.push_back(s[k]);
      bool valid = Distinct(even);
      // The last step wraps round to the start: with n = 6 and p = 0 it checks s[4], s[5] and
      // s[0].
      for (size_t k = p + 2; valid && k - 2 < n; k += 2) {
        const uint32_t a = s[k - 2], b = s[(k - 1) % n], c = s[k % n];
        if (a == b || b == c || a == c) valid = false;
      }
      if (!valid) continue;
      long score = 0;
      // Counts the positions between spokes that hold a repeated vertex. On a tie p = 0 stays,
      // since only a higher score replaces it.
      for (size_t k = 1 - p; k < n; k += 2) score += occurrences(s[k]) > 1 ? 1 : 0;
      if (score > best) {
        best = score;
        chosen = p;
      }
    }
    if (chosen < 0) continue;
    // QuadRepair_fill_fan puts its spokes on even positions, so the odd choice is shifted down by
    // one.
    if (chosen == 1) std::rotate(s.begin(), s.begin() + 1, s.end());
    added += QuadRepair_fill_fan(r, s);
  }
  r->filled += added;
  return added;
}

// Searches breadth first across quad sides, starting from the quads around loop a. entry holds the
// side by which a quad was reached, or -1 while it is unvisited, and a quad that is its own parent
// is a start. On failure the strip is left empty.
bool QuadRepair_find_strip(const QuadRepair* r, uint32_t a, std::vector<QuadStripElement>* strip) {
  strip->clear();
  const uint32_t* q = r->quads->data();
  const uint32_t n = static_cast<uint32_t>(r->quads->size() / 4);
  std::vector<int32_t> entry(n, -1);
  std::vector<uint32_t> parent(n, 0), queue;
  for (uint64_t key : r->loops[a].keys) {
    const int64_t g = QuadRepair_find_halfedge(r, key);
    if (g < 0) continue;
    const uint32_t m = static_cast<uint32_t>(g / 4);
    if (entry[m] >= 0) continue;
    entry[m] = static_cast<int32_t>(g % 4);
    parent[m] = m;
    queue.push_back(m);
  }
  bool have_target = false, settled = false;
  uint32_t target_quad = 0, target_side = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    const uint32_t m = queue[i];
    for (uint32_t j = 0; j < 4; ++j) {
      if (static_cast<int32_t>(j) == entry[m]) continue;
      const uint32_t t = q[4ull * m + j], u = q[4ull * m + (j + 1) % 4];
      const int64_t in = QuadRepair_find_halfedge(r, HalfedgeKey(u, t));
      if (in >= 0) {
        const uint32_t o = static_cast<uint32_t>(in / 4);
        if (entry[o] < 0) {
          entry[o] = static_cast<int32_t>(in % 4);
          parent[o] = m;
          queue.push_back(o);
        }
        continue;
      }
      const int64_t f = OtherLoop(r, HalfedgeKey(t, u), a);
      if (f < 0 || !r->loops[f].closed) continue;
      const QuadRepairLoop& loop = r->loops[f];
      // The input's border is only a fallback. The search goes on for another odd hole, because
      // one strip between two odd holes makes both even.
      if (loop.on_input_boundary && !have_target) {
        have_target = true;
        target_quad = m;
        target_side = j;
        break;
      }
      // Even holes are no goal: the extra vertex would make them odd.
      if (!loop.on_input_boundary && loop.vertices.size() % 2 == 1) {
        have_target = settled = true;
        target_quad = m;
        target_side = j;
        break;
      }
    }
    // With a fallback found, the search stops past half the queue plus 256, so at 1000 queued
    // quads it stops at index 757. Queues of up to 512 quads are searched to the end.
    if (settled || (have_target && i > queue.size() / 2 + kSettleSlack)) break;
  }
  if (!have_target) return false;
  std::vector<uint32_t> path;
  for (uint32_t m = target_quad;; m = parent[m]) {
    path.push_back(m);
    if (parent[m] == m) break;
  }
  std::reverse(path.begin(), path.end());
  for (size_t k = 0; k < path.size(); ++k) {
    const uint32_t m = path[k];
    uint32_t exit = target_side;
    if (k + 1 < path.size()) {
      const uint32_t nq = path[k + 1], e = static_cast<uint32_t>(entry[nq]);
      const uint32_t va = q[4ull * nq + e], vb = q[4ull * nq + (e + 1) % 4];
      for (uint32_t s = 0; s < 4; ++s) {
        // The next quad runs the shared side from va to vb, so this quad holds it from vb to va.
        if (q[4ull * m + s] == vb && q[4ull * m + (s + 1) % 4] == va) exit = s;
      }
    }
    strip->push_back({4 * m + static_cast<uint32_t>(entry[m]), exit});
  }
  return true;
}

// Cuts every quad of the strip between the midpoints of its entry and exit sides. One piece takes
// the old slot and the others go to the end of the list, so the quad indices in later elements
// still hold.
void QuadRepair_split_strip(QuadRepair* r, const std::vector<QuadStripElement>& strip) {
  std::vector<EdgeVertex> made;
  for (const QuadStripElement& el : strip) {
    const uint32_t quad = el.entry_corner / 4, e = el.entry_corner % 4, x = el.exit_side;
    uint32_t v[4];
    // Copied first, because set overwrites the slot while the appended pieces still need the old
    // corners.
    for (uint32_t k = 0; k < 4; ++k) v[k] = (*r->quads)[4ull * quad + k];
    const auto at = [&v](uint32_t i) { return v[i % 4]; };
    const uint32_t me = Midpoint(r, &made, at(e), at(e + 1));
    const uint32_t mx = Midpoint(r, &made, at(x), at(x + 1));
    uint32_t* Q = &(*r->quads)[4ull * quad];
    const auto set = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
      Q = &(*r->quads)[4ull * quad];
      Q[0] = a;
      Q[1] = b;
      Q[2] = c;
      Q[3] = d;
    };
    // Entry and exit are opposite: e = 1 and x = 3 give (v1, me, mx, v0) and (me, v2, v3, mx).
    if ((x + 4 - e) % 4 == 2) {
      set(at(e), me, mx, at(e + 3));
      AddQuad(r, me, at(e + 1), at(e + 2), mx);
      continue;
    }
    // Entry and exit meet at a corner, where a single cut would leave a triangle, so three quads
    // share a new centre. For e = 0 and x = 1 they are (v0, me, mc, v3), (me, v1, mx, mc) and (mc,
    // mx, v2, v3).
    const uint32_t mc = AddMean(r, v, 4, 0, 0);
    if ((x + 4 - e) % 4 == 1) {
      set(at(e), me, mc, at(e + 3));
      AddQuad(r, me, at(e + 1), mx, mc);
      AddQuad(r, mc, mx, at(e + 2), at(e + 3));
    } else {
      set(at(e + 3), mx, mc, at(e + 2));
      AddQuad(r, mx, at(e), me, mc);
      AddQuad(r, mc, me, at(e + 1), at(e + 2));
    }
  }
}

void QuadRepair_fix_odd_holes(QuadRepair* r) {
  std::vector<uint64_t> tried;
  std::vector<QuadStripElement> strip;
  for (uint32_t pass = 0; pass < kOddPasses; ++pass) {
    QuadRepair_build_loops(r);
    if (r->loops.empty()) return;
    int64_t pick = -1;
    for (size_t i = 0; i < r->loops.size() && pick < 0; ++i) {
      const QuadRepairLoop& l = r->loops[i];
      // A loop is recognised by its first key, since its index can change with each rebuild.
      if (l.closed && !l.on_input_boundary && l.vertices.size() % 2 == 1 &&
          std::find(tried.begin(), tried.end(), l.keys[0]) == tried.end())
        pick = static_cast<int64_t>(i);
    }
    if (pick < 0) return;
    if (QuadRepair_find_strip(r, static_cast<uint32_t>(pick), &strip)) {
      QuadRepair_split_strip(r, strip);
      ++r->strips;
    } else {
      // Without this the same hole would be picked again on every pass, and the holes after it
      // would not be reached.
      tried.push_back(r->loops[pick].keys[0]);
    }
  }
}

// Merges two quads that share both edges of an inner vertex: (9, 1, 2, 3) and (9, 3, 4, 1) become
// (1, 2, 3, 4). Vertex 9 stays in the vertex arrays without a quad. Corners move, so loops and
// half-edges built earlier no longer fit.
uint32_t QuadBuilder_remove_doublets(QuadRepair* r) {
  uint32_t total = 0;
  for (uint32_t pass = 0; pass < kDoubletPasses; ++pass) {
    std::vector<uint32_t>& quads = *r->quads;
    const uint32_t vertices = static_cast<uint32_t>(r->positions->size() / 3);
    const uint32_t corners = static_cast<uint32_t>(quads.size());
    std::vector<uint32_t> count(vertices, 0), first(vertices, 0), second(vertices, 0);
    for (uint32_t c = 0; c < corners; ++c) {
      const uint32_t v = quads[c];
      if (v >= vertices) continue;
      if (count[v] == 0) first[v] = c;
      else if (count[v] == 1) second[v] = c;
      ++count[v];
    }
    // Steps around the quad that holds corner o: o = 6 and step = 3 give corner 5.
    const auto at = [&quads](uint32_t o, uint32_t step) { return quads[o - o % 4 + (o + step) % 4]; };
    std::vector<uint8_t> used(corners / 4, 0);
    std::vector<uint32_t> merged;
    uint32_t pairs = 0;
    for (uint32_t v = 0; v < vertices; ++v) {
      if (count[v] != 2 || (*r->boundary)[v]) continue;
      const uint32_t o = first[v], t = second[v];
      // A quad joins at most one merge per pass. Each merge also takes one use from a and b, which
      // can create a doublet for the next pass.
      if (o / 4 == t / 4 || used[o / 4] || used[t / 4]) continue;
      const uint32_t a = at(o, 1), u = at(o, 2), b = at(o, 3), w = at(t, 2);
      // The first quad reads (v, a, u, b), so the second must read (v, b, w, a) to share both
      // edges with matching orientation.
      if (at(t, 3) != a || at(t, 1) != b || u == w || u == a || u == b || w == a || w == b) continue;
      used[o / 4] = used[t / 4] = 1;
      merged.insert(merged.end(), {a, u, b, w});
      ++pairs;
    }
    if (pairs == 0) break;
    std::vector<uint32_t> rebuilt;
    rebuilt.reserve(quads.size());
    for (uint32_t q = 0; q < corners / 4; ++q) {
      if (!used[q]) rebuilt.insert(rebuilt.end(), quads.begin() + 4 * q, quads.begin() + 4 * q + 4);
    }
    rebuilt.insert(rebuilt.end(), merged.begin(), merged.end());
    quads.swap(rebuilt);
    total += pairs;
  }
  return total;
}

}  // namespace brim
