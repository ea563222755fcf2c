// Graph extraction: classification of level-0 links by lattice shift,
// collapse of same-point pairs through the lock-bit disjoint sets,
// compaction, relinking, removal of stray vertices, weighted cluster
// averages, snap and diagonal clean-up, and the angular order of the links.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "quad/quad_legacy_extract/quad_legacy_extract.h"

namespace brim {

namespace {

// Turns the level-0 position field into a compact graph with one vertex per merged lattice point.
// Each mesh link is queued for a merge, kept as a graph link or ignored; the merges then run
// through a disjoint-set structure, and the surviving roots are renumbered, averaged and cleaned
// up. The stages share one QuadGraphExtraction record and must run in order, because link ids stay
// level-0 vertex indices, possibly of absorbed vertices, until relinking rewrites them. After
// that, lists, positions, normals and the fixed set use compact ids, and clean-up empties lists
// instead of renumbering.
constexpr uint64_t kGrain = 1024;

float Distance(const QuadFieldMatrixf& O, uint32_t a, uint32_t b) {
  return std::sqrt(QuadFieldVec3_squared_norm(QuadField_col(O, a) - QuadField_col(O, b)));
}

bool Contains(const std::vector<QuadGraphLink>& list, uint32_t id) {
  return std::any_of(list.begin(), list.end(), [&](const QuadGraphLink& l) { return l.id == id; });
}
void RemoveAll(std::vector<QuadGraphLink>& list, uint32_t id) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const QuadGraphLink& l) { return l.id == id; }), list.end());
}
// Iterating the std::set leaves the list sorted by id and free of duplicates.
void Assign(std::vector<QuadGraphLink>& list, const std::set<uint32_t>& ids) {
  std::vector<QuadGraphLink> fresh;
  fresh.reserve(ids.size());
  for (uint32_t id : ids) fresh.push_back({id, 0});
  list.swap(fresh);
}
// Swapping with an empty temporary gives the storage back, which clear() would keep.
void Release(std::vector<QuadGraphLink>& list) { std::vector<QuadGraphLink>().swap(list); }

// Spins until x's root is locked; returns that root.
uint32_t LockRoot(brim_boolean::UnionFind& sets, uint32_t x) {
  uint32_t root = x;
  // The wait ends only when the holder unlocks, so a thread must not call this for a set it
  // already holds.
  while (!sets.try_lock(x, &root)) {
  }
  return root;
}

// The distance of k from the line j-l by Heron's formula, when j-l is the
// longest side; NaN otherwise or for a negative radicand.
float SnapHeight(const QuadFieldMatrixf& O, uint32_t k, uint32_t j, uint32_t l) {
  const float a = Distance(O, k, j), b = Distance(O, j, l), c = Distance(O, k, l);
  // The side must be strictly the longest, so coincident points (b = 0) leave here before the
  // division. NaN fails every `<` test, which keeps such triples out of the snap candidates.
  if (!(b > std::max(c, a))) return std::nanf("");
  // For a = 3, b = 5, c = 4, s is 6, the radicand is 36 and the height is 2 * 6 / 5 = 2.4.
  const float s = (a + b + c) / 2.0f;
  return 2.0f * std::sqrt((s - b) * s * (s - a) * (s - c)) / b;
}

// A path k-j-l through the link lists, with the height of k over j-l at collection time; the
// height later serves to detect that one of the three points has moved.
struct SnapCandidate {
  uint32_t l, j, k;
  float h;
};

}  // namespace

void QuadGraphExtraction_init(QuadGraphExtraction& x, const QuadFieldHierarchy& h, int rotational, int positional) {
  const uint32_t n = h.vertex_count(0);
  // Only the pointer is kept, so the hierarchy must outlive the record.
  x.h = &h;
  x.sets = brim_boolean::UnionFind(n);
  x.orientation = rotational == 2   ? &QuadField_compat_orientation_2
                  : rotational == 4 ? &QuadField_compat_orientation_4
                                    : &QuadField_compat_orientation_6;
  x.position_index = positional == 4 ? &QuadField_position_index_4 : &QuadField_position_index_3;
  x.positional = positional;
  x.scale = h.scale;
  x.inv_scale = 1.0f / h.scale;
  x.entries.clear();
  x.entries.reserve(static_cast<size_t>(2.5 * n));
  x.next_entry = 0;
  x.lists.assign(n, {});
  // A count holds the merges a cluster has absorbed, so a cluster of m vertices ends with m - 1
  // and an untouched vertex with 0.
  x.counts.assign(n, 0);
}

// Sorts each link by how far apart its two ends lie on the integer lattice: no shift queues a
// merge, one step makes a graph link, and anything further is ignored.
void QuadField_classify_range(QuadGraphExtraction& x, const quad_parallel::blocked_range& r) {
  const QuadFieldHierarchy& h = *x.h;
  const QuadFieldMatrixf &V = h.V[0], &N = h.N[0], &Q = h.Q[0], &O = h.O[0];
  const QuadFieldAdjacency& g = h.graphs[0];
  for (uint32_t i = r.begin(); i < r.end(); ++i) {
    // The lock guards lists[i], which workers on other vertices may also append to. No sets are
    // joined in this stage, so each vertex is its own root and the nested lock below goes from the
    // lower index to the higher, which rules out a circular wait.
    const uint32_t held = LockRoot(x.sets, i);
    for (const QuadFieldLink* link = g.rows[i]; link != g.rows[i + 1]; ++link) {
      const uint32_t a = link->id;
      // The row of the lower endpoint handles the pair and writes both directions, so the mirrored
      // link must be skipped or the pair would be recorded twice.
      if (a < i) continue;
      const QuadFieldVecPair q =
          x.orientation(QuadField_col(Q, i), QuadField_col(N, i), QuadField_col(Q, a), QuadField_col(N, a));
      float error = 0.0f;
      const QuadFieldCellPair s =
          x.position_index(QuadField_col(V, i), QuadField_col(N, i), q.first, QuadField_col(O, i), QuadField_col(V, a),
                           QuadField_col(N, a), q.second, QuadField_col(O, a), x.scale, x.inv_scale, &error);
      // Widening to 64 bits keeps the difference of extreme lattice indices from overflowing.
      const int64_t dx = std::llabs(int64_t{s.first.u} - s.second.u);
      const int64_t dy = std::llabs(int64_t{s.first.v} - s.second.v);
      if (std::max(dx, dy) > 1) continue;
      // Cells (3, 2) and (4, 3) give dx = dy = 1, a diagonal of the square lattice, which is no
      // edge there. For the other lattice the same shift is kept as a link.
      if (dx == 1 && dy == 1 && x.positional == 4) continue;
      if (dx + dy == 0) {
        std::lock_guard<std::mutex> hold(x.entry_lock);
        x.entries.push_back({i, a, error});
        continue;
      }
      const uint32_t other = LockRoot(x.sets, a);
      x.lists[i].push_back({a, 0});
      x.lists[a].push_back({i, 0});
      x.sets.unlock(other);
    }
    x.sets.unlock(held);
  }
}

// The range only sets how many entries are taken; which ones comes from the shared counter, so
// entries are consumed in array order. Each entry locks both roots, then merges the two clusters
// or leaves them apart.
void QuadField_collapse_range(QuadGraphExtraction& x, const quad_parallel::blocked_range& r) {
  brim_boolean::UnionFind& sets = x.sets;
  std::set<uint32_t> merged;
  for (uint32_t step = r.begin(); step < r.end(); ++step) {
    const QuadFieldCollapseEntry e = x.entries[x.next_entry.fetch_add(1)];
    uint32_t l0 = std::min(e.i, e.j), l1 = std::max(e.i, e.j);
    bool dropped = false;
    for (;;) {
      uint32_t r0 = l0;
      if (!sets.try_lock(l0, &r0)) {
        // A failed attempt reports the root it saw, so the pair is put back in ascending order and
        // tried again; taking the lower root first keeps two workers from each holding what the
        // other needs.
        l0 = std::min(r0, l1);
        l1 = std::max(r0, l1);
        continue;
      }
      l0 = r0;
      uint32_t r1 = l1;
      if (!sets.try_lock(l1, &r1)) {
        // The first lock is dropped before any retry, so no thread waits while holding one.
        sets.unlock(l0);
        // Both ends already lead to the same root, so earlier merges have done this entry's work.
        if (l0 == r1) {
          dropped = true;
          break;
        }
        const uint32_t a = std::min(l0, r1), b = std::max(l0, r1);
        l0 = a;
        l1 = b;
        continue;
      }
      l1 = r1;
      break;
    }
    if (dropped) continue;
    bool linked = false;
    // Clusters joined by a graph link are one lattice step apart and must stay separate. Links are
    // stored in both directions, so searching one list is enough; find() is needed because a link
    // may still name an absorbed vertex.
    for (const QuadGraphLink& link : x.lists[l0]) {
      if (sets.find(link.id) == l1) {
        linked = true;
        break;
      }
    }
    if (linked) {
      sets.unlock(l0);
      sets.unlock(l1);
      continue;
    }
    merged.clear();
    // The union is taken over current roots, so several links into one cluster become one. The
    // check above guarantees that neither l0 nor l1 can appear in it.
    for (const QuadGraphLink& link : x.lists[l0]) merged.insert(sets.find(link.id));
    for (const QuadGraphLink& link : x.lists[l1]) merged.insert(sets.find(link.id));
    const uint32_t rank0 = brim_boolean::UnionFind::rank_of(sets.word(l0));
    const uint32_t rank1 = brim_boolean::UnionFind::rank_of(sets.word(l1));
    const uint32_t target = rank1 > rank0 ? l1 : l0;  // equal ranks: the smaller index, l0
    const uint32_t loser = target == l0 ? l1 : l0;
    Release(x.lists[l0]);
    // The loser's list has to end up empty, since compaction recognises live clusters by a
    // non-empty list.
    Release(x.lists[l1]);
    Assign(x.lists[target], merged);
    x.counts[target] = static_cast<uint16_t>(x.counts[l1] + x.counts[l0] + 1);
    sets.link_and_unlock(loser, target);
  }
}

// Runs after compaction: the index v is already compact while the link ids inside are still
// level-0 indices. Each goes to its root and then through the map, and links to roots without an
// entry are dropped.
void QuadField_relink_range(QuadGraphLists& lists, const std::map<uint32_t, uint32_t>& ids,
                            brim_boolean::UnionFind& sets, const quad_parallel::blocked_range& r) {
  std::set<uint32_t> fresh;
  for (uint32_t v = r.begin(); v < r.end(); ++v) {
    fresh.clear();
    for (const QuadGraphLink& link : lists[v]) {
      const auto it = ids.find(sets.find(link.id));
      if (it != ids.end()) fresh.insert(it->second);
    }
    Assign(lists[v], fresh);
  }
}

// Adds each vertex's field point and normal to its cluster's column. The column sums are not
// locked, so ranges running at the same time could collide on a cluster; the caller passes one
// range over all vertices.
void QuadField_cluster_sum_range(QuadGraphExtraction& x, const std::map<uint32_t, uint32_t>& ids,
                                 const QuadClusterSums& out, const quad_parallel::blocked_range& r) {
  const QuadFieldHierarchy& h = *x.h;
  const QuadFieldMatrixf &V = h.V[0], &N = h.N[0], &O = h.O[0];
  const QuadFieldVectorf* weights = h.position_weights.empty() ? nullptr : &h.position_weights[0];
  if (weights && weights->size() == 0) weights = nullptr;
  for (uint32_t i = r.begin(); i < r.end(); ++i) {
    const auto it = ids.find(x.sets.find(i));
    if (it == ids.end()) continue;
    const uint32_t k = it->second;
    const float d2 = QuadFieldVec3_squared_norm(QuadField_col(O, i) - QuadField_col(V, i));
    // The weight is exp(-9 d^2 / scale^2), so field points far from their vertex count little:
    // about 0.37 at a third of the scale and 0.0001 at the full scale. Past roughly 3.4 scales it
    // underflows to 0 in float.
    const float w = std::exp(((-d2 * x.inv_scale) * x.inv_scale) * 9.0f);
    // One member with a non-zero position weight is enough to mark the whole cluster as fixed.
    if (weights && !((*weights)(i) == 0.0f)) {
      std::lock_guard<std::mutex> hold(*out.lock);
      out.fixed->insert(k);
    }
    for (int j = 0; j < 3; ++j) {
      (*out.O)(j, k) += w * O(j, i);
      (*out.N)(j, k) += w * N(j, i);
    }
    (*out.W)[k] += w;
  }
}

// Collects all thin triples first, then applies them from the smallest height up. Each edit can
// invalidate later candidates or create new ones, so candidates are rechecked before use and the
// caller repeats the pass until it returns false.
bool QuadField_snap_pass(QuadGraphLists& lists, QuadFieldMatrixf& O, QuadFieldMatrixf& N, std::set<uint32_t>& fixed,
                         float scale) {
  const float limit = 0.3f * scale;
  const uint32_t n = static_cast<uint32_t>(lists.size());
  std::vector<SnapCandidate> candidates;
  for (uint32_t k = 0; k < n; ++k) {
    for (const QuadGraphLink& jl : lists[k]) {
      const uint32_t j = jl.id;
      for (const QuadGraphLink& ll : lists[j]) {
        const uint32_t l = ll.id;
        if (l == k) continue;
        const float h = SnapHeight(O, k, j, l);
        if (h < limit) candidates.push_back({l, j, k, h});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SnapCandidate& a, const SnapCandidate& b) { return a.h < b.h; });
  bool changed = false;
  for (const SnapCandidate& c : candidates) {
    const uint32_t l = c.l, j = c.j, k = c.k;
    // An earlier edit may have removed one of the two links. A fully linked triangle is also
    // collected through both j and l, and the second copy fails here once the first has cut j-l.
    if (!Contains(lists[k], j) || !Contains(lists[j], l)) continue;
    // Exact equality is intended: the same positions give the same float, so a difference means
    // that a point has moved and the ranking is stale.
    if (!(SnapHeight(O, k, j, l) == c.h)) continue;
    const bool k_in_l = Contains(lists[l], k);
    const float to_j = Distance(O, k, j), to_l = Distance(O, k, l);
    // Here k is closer than the limit to an end of the side, so that end is merged into k, with j
    // preferred when both qualify. The vertex t keeps its index but loses its links.
    if (to_j < limit || to_l < limit) {
      const uint32_t t = to_j < limit ? j : l;
      QuadField_set_col(O, k, (QuadField_col(O, k) + QuadField_col(O, t)) * 0.5f);
      QuadField_set_col(N, k, (QuadField_col(N, k) + QuadField_col(N, t)) * 0.5f);
      std::set<uint32_t> joined;
      for (const QuadGraphLink& link : lists[t]) {
        if (link.id != k) joined.insert(link.id);
      }
      for (const QuadGraphLink& link : lists[k]) joined.insert(link.id);
      for (const QuadGraphLink& link : lists[t]) {
        if (link.id == k) continue;
        // Neighbours of t must point back to k, or the lists would no longer be symmetric.
        for (QuadGraphLink& back : lists[link.id]) {
          if (back.id == t) back.id = k;
        }
      }
      joined.erase(k);
      joined.erase(t);
      Release(lists[t]);
      Release(lists[k]);
      if (fixed.erase(t)) fixed.insert(k);
      Assign(lists[k], joined);
    } else {
      // Otherwise k is inserted into the side j-l. With scale 1, j = (0, 0), l = (1, 0) and k =
      // (0.5, 0.2), the height 0.2 is under 0.3 while both ends are 0.54 away, so k moves to (0.5,
      // 0) and j-l becomes j-k-l.
      QuadField_set_col(O, k, (QuadField_col(O, j) + QuadField_col(O, l)) * 0.5f);
      QuadFieldVec3 m = QuadField_col(N, j) + QuadField_col(N, l);
      const float sq = QuadFieldVec3_squared_norm(m);
      if (sq > 0.0f) {
        const float len = std::sqrt(sq);
        m = {{m[0] / len, m[1] / len, m[2] / len}};
      }
      QuadField_set_col(N, k, m);
      // A point set between two fixed vertices becomes fixed too; one fixed end is not enough.
      if (fixed.count(j) && fixed.count(l)) fixed.insert(k);
      RemoveAll(lists[j], l);
      RemoveAll(lists[l], j);
      if (!k_in_l) {
        lists[k].push_back({l, 0});
        lists[l].push_back({k, 0});
      }
    }
    changed = true;
  }
  return changed;
}

// Removes links that have exactly two common neighbours, as the diagonal of a split quad does,
// starting with those whose length best fits a diagonal.
bool QuadField_diagonal_pass(QuadGraphLists& lists, const QuadFieldMatrixf& O) {
  struct Diagonal {
    float score;
    uint32_t k, g;
  };
  std::vector<Diagonal> candidates;
  const uint32_t n = static_cast<uint32_t>(lists.size());
  for (uint32_t k = 0; k < n; ++k) {
    for (const QuadGraphLink& gl : lists[k]) {
      const uint32_t g = gl.id;
      int shared = 0;
      float sum = 0.0f;
      for (const QuadGraphLink& pl : lists[k]) {
        const uint32_t p = pl.id;
        if (p == g || !Contains(lists[g], p)) continue;
        ++shared;
        sum += Distance(O, p, g) + Distance(O, p, k);
      }
      if (shared != 2) continue;
      const float d = Distance(O, k, g);
      // The mean of the four surrounding sides times sqrt(2) is the diagonal a square would have.
      // In a unit grid split into triangles a true diagonal scores 0, while an inner side scores
      // |1 - 1.71| / 1 = 0.71 and comes later.
      const float e = sum * 0.25f * std::sqrt(2.0f);
      candidates.push_back({std::fabs(d - e) / std::min(e, d), k, g});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Diagonal& a, const Diagonal& b) { return a.score < b.score; });
  bool changed = false;
  for (const Diagonal& c : candidates) {
    // Removing a diagonal takes a common neighbour away from each side of its quad, so the count
    // is taken again and those sides survive.
    int shared = 0;
    for (const QuadGraphLink& pl : lists[c.k]) shared += Contains(lists[c.g], pl.id) ? 1 : 0;
    if (shared != 2) continue;
    RemoveAll(lists[c.k], c.g);
    RemoveAll(lists[c.g], c.k);
    changed = true;
  }
  return changed;
}

void QuadField_order_neighbours_range(QuadGraphLists& lists, const QuadFieldMatrixf& O, const QuadFieldMatrixf& N,
                                      const quad_parallel::blocked_range& r) {
  for (uint32_t a = r.begin(); a < r.end(); ++a) {
    QuadField_sort_links_by_angle(lists[a].data(), lists[a].size(), O.data(), QuadField_col(O, a), QuadField_col(N, a));
  }
}

void QuadField_extract_graph(const QuadFieldHierarchy& h, int rotational, int positional,
                             const std::set<uint32_t>& creases, QuadGraphLists& graph, QuadFieldMatrixf& O,
                             QuadFieldMatrixf& N, std::set<uint32_t>& fixed) {
  // The entry order and every clean-up order are part of the result, so
  // the whole extraction walks its items serially whatever the width.
  quad_parallel::WidthScope serial(1);
  QuadGraphExtraction x;
  QuadGraphExtraction_init(x, h, rotational, positional);
  const uint32_t n = h.vertex_count(0);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, n, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadField_classify_range(x, r); });
  // Must precede the collapse, which consumes entries in array order and where an early merge can
  // block a later one.
  QuadField_sort_collapse_stable(x.entries.data(), x.entries.size());
  QuadField_collapse_range(x, quad_parallel::blocked_range(0, static_cast<uint32_t>(x.entries.size())));

  // Compaction: roots with links, ascending.
  std::map<uint32_t, uint32_t> ids;
  graph.clear();
  std::vector<uint16_t> counts;
  uint64_t count_sum = 0;
  for (uint32_t v = 0; v < n; ++v) {
    // Absorbed vertices had their lists released, so a non-empty list marks a root; clusters
    // without any link are left out as well.
    if (x.lists[v].empty()) continue;
    ids.emplace(v, static_cast<uint32_t>(graph.size()));
    graph.push_back(std::move(x.lists[v]));
    counts.push_back(x.counts[v]);
    count_sum += x.counts[v];
  }
  QuadGraphLists().swap(x.lists);
  const uint32_t K = static_cast<uint32_t>(graph.size());
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, K, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_relink_range(graph, ids, x.sets, r);
  });

  // Stray vertices: clusters of at most a tenth of the mean count.
  const float mean = K ? static_cast<float>(count_sum) / static_cast<float>(K) : 0.0f;
  for (uint32_t v = 0; v < K; ++v) {
    // With a mean of 20 the limit is 2, so clusters of up to three vertices are cut off. They keep
    // their compact id, and only their links go, in both directions.
    if (static_cast<float>(counts[v]) > mean / 10.0f) continue;
    for (const QuadGraphLink& link : graph[v]) {
      if (link.id != v) RemoveAll(graph[link.id], v);
    }
    Release(graph[v]);
  }

  // Weighted cluster averages.
  O.setZero(3, K);
  N.setZero(3, K);
  std::vector<float> W(K, 0.0f);
  fixed.clear();
  for (uint32_t v : creases) {
    const auto it = ids.find(x.sets.find(v));
    if (it != ids.end()) fixed.insert(it->second);
  }
  std::mutex fixed_lock;
  QuadField_cluster_sum_range(x, ids, {&O, &N, &W, &fixed, &fixed_lock}, quad_parallel::blocked_range(0, n));
  bool underflow = false;
  for (uint32_t a = 0; a < K; ++a) {
    // The sum is 0 only when each weight is 0, so this column of O and N still holds zeros and the
    // fallback below can add to it directly.
    if (W[a] == 0.0f) {
      underflow = true;
      continue;
    }
    for (int j = 0; j < 3; ++j) O(j, a) /= W[a];
    const float sq = QuadFieldVec3_squared_norm(QuadField_col(N, a));
    if (sq > 0.0f) {
      const float len = std::sqrt(sq);
      for (int j = 0; j < 3; ++j) N(j, a) /= len;
    }
  }
  // A cluster whose every weight underflowed takes its members' plain mean
  // field point and normal sum, not the origin.
  if (underflow) {
    const QuadFieldMatrixf &fO = h.O[0], &fN = h.N[0];
    std::vector<uint32_t> members(K, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const auto it = ids.find(x.sets.find(i));
      // W is left untouched by the fallback, so it still tells which clusters need it.
      if (it == ids.end() || W[it->second] != 0.0f) continue;
      const uint32_t a = it->second;
      ++members[a];
      for (int j = 0; j < 3; ++j) {
        O(j, a) += fO(j, i);
        N(j, a) += fN(j, i);
      }
    }
    for (uint32_t a = 0; a < K; ++a) {
      if (W[a] != 0.0f || members[a] == 0) continue;
      for (int j = 0; j < 3; ++j) O(j, a) /= static_cast<float>(members[a]);
      const float sq = QuadFieldVec3_squared_norm(QuadField_col(N, a));
      if (sq > 0.0f) {
        const float len = std::sqrt(sq);
        for (int j = 0; j < 3; ++j) N(j, a) /= len;
      }
    }
  }

  // Clean-up until a whole cycle changes nothing.
  for (;;) {
    bool cycle = false;
    while (QuadField_snap_pass(graph, O, N, fixed, h.scale)) cycle = true;
    // A removed diagonal can change which triples exist, so snapping is tried again; the loop ends
    // only when neither pass changes anything.
    if (QuadField_diagonal_pass(graph, O)) cycle = true;
    if (!cycle) break;
  }
  // Has to come last, because clean-up moves points and rebuilds lists in id order, either of
  // which would spoil an angular order.
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, K, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_order_neighbours_range(graph, O, N, r);
  });
}

}  // namespace brim
