// Feature kinds, tangents and rows of the carrier, crease chains, and the
// thin strips between parallel creases: released when too narrow, else
// held open by a forced lattice step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Classifies carrier vertices by their flagged edges and then deals with creases that run close
// together. Feature neighbour rows come first, since kinds, tangents and the flood fill that
// groups crease vertices into chains are all read from them. Neighbouring vertices of different
// chains are then tested for facing each other across a thin strip: too narrow a strip costs one
// chain its feature status, a wider one is stored as a crossing pair. The crossing step pass later
// looks those pairs up among the lattice edges and writes a unit step into their translations.
constexpr float kTinyLength = 1e-20f;
constexpr float kCornerTurnDeg = 35.0f;
constexpr float kStripReach = 0.9f;
constexpr float kParallel = 0.9f;
constexpr float kAlongCrease = 0.5f;
constexpr float kStripRelease = 0.15f;

// Direction between two points, or zero when they nearly coincide, so no division by a vanishing
// length occurs.
void Unit(const float* from, const float* to, float* out) {
  float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const float len = std::sqrt(Array3f_dot(d, d));
  for (int k = 0; k < 3; ++k) out[k] = len > kTinyLength ? d[k] / len : 0.0f;
}

float Distance(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Array3f_dot(d, d));
}

}  // namespace

void QuadLattice_analyse_features(QuadCarrier* carrier, const QuadFieldLevel* level0, float h,
                                  QuadFeatureAnalysis* out) {
  const uint32_t n = static_cast<uint32_t>(carrier->positions.size() / 3);
  const uint32_t corners = static_cast<uint32_t>(carrier->corners.size());
  const float* p = carrier->positions.data();
  // Selects one corner per edge, the open one or the lower of a twin pair, so that a shared edge
  // enters the rows once.
  const auto is_feature = [&](uint32_t c) {
    const int32_t t = carrier->twins[c];
    return carrier->corner_flags[c] != 0 && (t < 0 || static_cast<uint32_t>(t) >= c);
  };
  out->row_offsets.assign(n + 1, 0);
  for (uint32_t c = 0; c < corners; ++c)
    if (is_feature(c)) {
      ++out->row_offsets[carrier->corners[c] + 1];
      ++out->row_offsets[carrier->corners[QuadCarrier_next_corner(c)] + 1];
    }
  // Counts were stored one slot up, so the running sum turns them into row starts: counts 2, 0, 1
  // become offsets 0, 2, 2, 3.
  for (uint32_t v = 0; v < n; ++v) out->row_offsets[v + 1] += out->row_offsets[v];
  out->row_entries.assign(out->row_offsets[n], 0);
  // Write cursors start as a copy of the row starts, leaving the offsets themselves intact.
  std::vector<uint32_t> fill(out->row_offsets.begin(), out->row_offsets.end() - 1);
  for (uint32_t c = 0; c < corners; ++c)
    if (is_feature(c)) {
      const uint32_t a = carrier->corners[c], b = carrier->corners[QuadCarrier_next_corner(c)];
      out->row_entries[fill[a]++] = b;
      out->row_entries[fill[b]++] = a;
    }

  out->kinds.assign(n, 0);
  out->tangents.assign(3 * static_cast<size_t>(n), 0.0f);
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t k = out->row_offsets[v + 1] - out->row_offsets[v];
    if (k == 0) continue;
    float d1[3];
    Unit(&p[3 * v], &p[3 * out->row_entries[out->row_offsets[v]]], d1);
    float* t = &out->tangents[3 * v];
    // Only a vertex with exactly two feature neighbours can be a crease. A chain end or a junction
    // becomes a corner and takes the direction to its first neighbour as its tangent.
    if (k != 2) {
      out->kinds[v] = 2;
      for (int i = 0; i < 3; ++i) t[i] = d1[i];
      continue;
    }
    float d2[3];
    Unit(&p[3 * v], &p[3 * out->row_entries[out->row_offsets[v] + 1]], d2);
    // Rounding can push the dot product just past 1 in magnitude, where acos would return NaN.
    const float c = std::clamp(Array3f_dot(d1, d2), -1.0f, 1.0f);
    // On a straight crease the two directions are opposite, so c = -1 and the turn is 0. A
    // right-angle bend has c = 0 and a turn of 90 degrees, which makes it a corner.
    const float turn = 180.0f - std::acos(c) * 180.0f / 3.14159265358979f;
    out->kinds[v] = carrier->vertex_flags[v] >= 2 || turn > kCornerTurnDeg ? 2 : 1;
    const float zero[3] = {0, 0, 0};
    // Both directions point away from the vertex, so their difference, not their sum, runs along
    // the crease.
    const float diff[3] = {d1[0] - d2[0], d1[1] - d2[1], d1[2] - d2[2]};
    Unit(zero, diff, t);
  }

  std::vector<int32_t> chain(n, -1);
  std::vector<float> chain_length;
  std::vector<uint32_t> stack;
  for (uint32_t v = 0; v < n; ++v) {
    if (out->kinds[v] != 1 || chain[v] >= 0) continue;
    const int32_t id = static_cast<int32_t>(chain_length.size());
    chain_length.push_back(0.0f);
    chain[v] = id;
    stack.assign(1, v);
    while (!stack.empty()) {
      const uint32_t u = stack.back();
      stack.pop_back();
      for (uint32_t r = out->row_offsets[u]; r < out->row_offsets[u + 1]; ++r) {
        const uint32_t w = out->row_entries[r];
        // An edge between two crease vertices is met from both ends and adds half its length each
        // time. The fill does not pass through corners, so an edge ending at one adds only its
        // half from the crease side.
        chain_length[id] += 0.5f * Distance(&p[3 * w], &p[3 * u]);
        if (out->kinds[w] == 1 && chain[w] < 0) {
          chain[w] = id;
          stack.push_back(w);
        }
      }
    }
  }

  std::vector<int32_t> released;
  out->crossing_pairs.clear();
  for (uint32_t c = 0; c < n; ++c) {
    if (out->kinds[c] != 1) continue;
    const float* tc = &out->tangents[3 * c];
    for (uint32_t k = level0->adjacency_offsets[c]; k < level0->adjacency_offsets[c + 1]; ++k) {
      const uint32_t d = level0->adjacency_columns[k];
      // Taking d > c visits each pair once and stores the smaller id first, the order in which the
      // lattice edge keys are built.
      if (d <= c || out->kinds[d] != 1 || chain[d] == chain[c]) continue;
      const uint32_t* rb = out->row_entries.data() + out->row_offsets[c];
      const uint32_t* re = out->row_entries.data() + out->row_offsets[c + 1];
      if (std::find(rb, re, d) != re) continue;
      const float e[3] = {p[3 * d] - p[3 * c], p[3 * d + 1] - p[3 * c + 1], p[3 * d + 2] - p[3 * c + 2]};
      const float dist = std::sqrt(Array3f_dot(e, e));
      // Written as a negated test so that a NaN distance is rejected along with a zero one.
      if (!(dist > 0 && dist <= kStripReach * h)) continue;
      if (std::fabs(Array3f_dot(tc, &out->tangents[3 * d])) < kParallel) continue;
      const float along = Array3f_dot(e, tc);
      // Drops pairs that lie more along the crease than across it, that is, less than 60 degrees
      // from the tangent.
      if (std::fabs(along) > kAlongCrease * dist) continue;
      const float across[3] = {e[0] - along * tc[0], e[1] - along * tc[1], e[2] - along * tc[2]};
      // Width is measured perpendicular to the crease. With h = 1, a pair 0.4 across and 0.1 along
      // is about 0.41 apart, passes both distance tests and has width 0.4, so it is kept as a
      // crossing pair; at 0.1 across and 0.05 along its chains would be released.
      if (std::sqrt(Array3f_dot(across, across)) < kStripRelease * h) {
        released.push_back(chain[c]);
        released.push_back(chain[d]);
      } else {
        out->crossing_pairs.push_back(c);
        out->crossing_pairs.push_back(d);
      }
    }
  }
  out->released_pairs = static_cast<uint32_t>(released.size() / 2);
  if (released.empty()) return;
  std::vector<uint8_t> marked(chain_length.size(), 0);
  for (size_t r = 0; r < released.size(); r += 2) {
    const int32_t A = released[r], B = released[r + 1];
    // A pair is settled once either of its chains is marked, so one strip does not lose both
    // sides. Otherwise the shorter chain goes, and on equal lengths the chain of the smaller
    // vertex id.
    if (marked[A] || marked[B]) continue;
    marked[chain_length[B] >= chain_length[A] ? A : B] = 1;
  }
  const auto in_marked = [&](uint32_t v) { return chain[v] >= 0 && marked[chain[v]]; };
  for (uint32_t c = 0; c < corners; ++c) {
    // Open boundary corners keep their flags. Each half of a twin pair is cleared on its own
    // visit.
    if (carrier->corner_flags[c] == 0 || carrier->twins[c] < 0) continue;
    const uint32_t a = carrier->corners[c], b = carrier->corners[QuadCarrier_next_corner(c)];
    if (!in_marked(a) && !in_marked(b)) continue;
    if (out->kinds[a] == 2 && out->kinds[b] == 2) continue;
    carrier->corner_flags[c] = 0;
  }
  for (uint32_t v = 0; v < n; ++v)
    if (in_marked(v)) {
      out->kinds[v] = 0;
      for (int i = 0; i < 3; ++i) out->tangents[3 * v + i] = 0.0f;
    }
  size_t kept = 0;
  for (size_t r = 0; r < out->crossing_pairs.size(); r += 2) {
    const uint32_t c = out->crossing_pairs[r], d = out->crossing_pairs[r + 1];
    // Pairs that touched a released chain are now regular at one end and drop out. The write index
    // never passes the read index, so compacting in place is sound.
    if (out->kinds[c] == 1 && out->kinds[d] == 1) {
      out->crossing_pairs[kept++] = c;
      out->crossing_pairs[kept++] = d;
    }
  }
  out->crossing_pairs.resize(kept);
}

void QuadLattice_crossing_steps(const QuadFeatureAnalysis* analysis, const QuadFieldLevel* level0,
                                QuadLattice* lattice) {
  if (analysis->crossing_pairs.empty()) return;
  struct Entry {
    uint64_t key;
    uint32_t edge;
  };
  const uint32_t edges = QuadLattice_edge_count(lattice);
  std::vector<Entry> table(edges);
  for (uint32_t e = 0; e < edges; ++e)
    table[e] = {(static_cast<uint64_t>(lattice->edge_endpoints[2 * e]) << 32) | lattice->edge_endpoints[2 * e + 1], e};
  // Ties are broken by edge index, so when several edges join the same two vertices the lookup
  // picks the lowest one.
  std::sort(table.begin(), table.end(),
            [](const Entry& x, const Entry& y) { return x.key != y.key ? x.key < y.key : x.edge < y.edge; });
  const QuadFieldLevel& L = *level0;
  for (size_t r = 0; r < analysis->crossing_pairs.size(); r += 2) {
    const uint64_t key = (static_cast<uint64_t>(analysis->crossing_pairs[r]) << 32) | analysis->crossing_pairs[r + 1];
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const Entry& x, uint64_t k) { return x.key < k; });
    // A pair without a lattice edge of its own is skipped.
    if (it == table.end() || it->key != key) continue;
    const uint32_t e = it->edge;
    const uint32_t a = lattice->edge_endpoints[2 * e], b = lattice->edge_endpoints[2 * e + 1];
    const float* q = &L.orientations[3 * a];
    const float* nn = &L.normals[3 * a];
    const float* f = &analysis->tangents[3 * a];
    const float t2[3] = {nn[1] * q[2] - nn[2] * q[1], nn[2] * q[0] - nn[0] * q[2], nn[0] * q[1] - nn[1] * q[0]};
    // The axis less aligned with the crease tangent is the one that crosses the strip; q is the
    // first axis and t2, the normal cross q, the second.
    const bool use_x = std::fabs(Array3f_dot(f, q)) < std::fabs(Array3f_dot(f, t2));
    const float* axis = use_x ? q : t2;
    const float d[3] = {L.positions[3 * b] - L.positions[3 * a], L.positions[3 * b + 1] - L.positions[3 * a + 1],
                        L.positions[3 * b + 2] - L.positions[3 * a + 2]};
    // The step points from the first endpoint towards the second, matching the direction in which
    // the translation is stored.
    const int32_t s = Array3f_dot(d, axis) >= 0 ? 1 : -1;
    const uint64_t t = lattice->edge_translations[e];
    // Only the crossing component is replaced: (0, 3) with the first axis and s = -1 becomes (-1,
    // 3).
    lattice->edge_translations[e] =
        use_x ? QuadLattice_pack(s, QuadLattice_v(t)) : QuadLattice_pack(QuadLattice_u(t), s);
  }
}

}  // namespace brim
