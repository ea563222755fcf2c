// Colouring, downsampling and the level stack.
#include <algorithm>
#include <cmath>
#include <utility>

#include "quad/quad_legacy_hierarchy/quad_legacy_hierarchy.h"

namespace brim {

namespace {

// Builds the stack of ever coarser graphs above level 0 and splits each level into colour classes.
// One coarsening step scores all links, greedily pairs vertices in sorted order, merges each pair,
// carries the rest over, and builds the coarse adjacency in a counting and a filling pass. The
// steps share a QuadDownsampleContext whose pointers are filled in as the arrays come into being,
// so their order is fixed. The parallel steps write only to slots belonging to their own index,
// and the carry-over step runs as one serial range.
constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

// Only allocates: row pointers and links are left unset, and the caller must fill all n + 1 row
// pointers, the last one marking the end of the links.
QuadFieldAdjacency EmptyGraph(uint32_t n, uint64_t links) {
  QuadFieldAdjacency g;
  g.vertex_count = n;
  g.rows.reset(new QuadFieldLink*[static_cast<size_t>(n) + 1]);
  g.links.reset(new QuadFieldLink[links]);
  return g;
}

// {coarse id, weight} of every link of coarse vertex k's fine vertices,
// sorted by id.
void GatherRow(const QuadDownsampleContext& c, uint32_t k, std::vector<QuadFieldLink>& out) {
  out.clear();
  for (int side = 0; side < 2; ++side) {
    const uint32_t fine = (*c.coarse_to_fine)(side, k);
    if (fine == kNone) continue;
    for (const QuadFieldLink* l = c.graph->rows[fine]; l != c.graph->rows[fine + 1]; ++l) {
      // The raw row may still hold links back to k, from the link between its two fine vertices,
      // and repeated ids. Sorting makes equal ids adjacent, which the counting and filling passes
      // rely on.
      out.push_back({(*c.fine_to_coarse)[l->id], l->weight, 0});
    }
  }
  QuadField_sort_links_by_id(out.data(), out.size());
}

}  // namespace

// ------------------------------------------------------------ colouring

void QuadField_color_graph(const QuadFieldAdjacency& graph, uint32_t n, std::vector<std::vector<uint32_t>>& phases) {
  // Greedy colouring: each vertex takes the lowest colour that no neighbour has yet, whichever
  // side the link is stored on.
  phases.clear();
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  QuadFieldPcg32 rng;
  // The generator starts from its default state on each call, so the shuffle depends on n alone.
  // For n = 0 or 1 the loop does not run.
  for (uint32_t p = n ? n - 1 : 0; p >= 1; --p) std::swap(order[p], order[QuadFieldPcg32_bounded(&rng, p + 1)]);
  // Reverse links: sources in ascending order, links in row order.
  std::vector<uint32_t> offsets(static_cast<size_t>(n) + 1, 0);
  for (uint32_t v = 0; v < n; ++v) {
    // Counting into slot id + 1 lets the running sum below turn counts into start offsets: two
    // links into vertex 0 and one into vertex 1 give 0, 2, 1 and then 0, 2, 3.
    for (const QuadFieldLink* l = graph.rows[v]; l != graph.rows[v + 1]; ++l) ++offsets[l->id + 1];
  }
  for (uint32_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1), sources(offsets[n]);
  for (uint32_t v = 0; v < n; ++v) {
    for (const QuadFieldLink* l = graph.rows[v]; l != graph.rows[v + 1]; ++l) sources[cursor[l->id]++] = v;
  }
  std::vector<int32_t> colour(n, -1);
  std::vector<uint8_t> possible;
  std::vector<uint32_t> members;
  for (uint32_t v : order) {
    std::fill(possible.begin(), possible.end(), 1);
    for (const QuadFieldLink* l = graph.rows[v]; l != graph.rows[v + 1]; ++l) {
      // Uncoloured neighbours hold -1 and forbid nothing, and so does a self link, since v has no
      // colour yet at this point.
      if (colour[l->id] >= 0) possible[colour[l->id]] = 0;
    }
    // The incoming links matter when a link is stored in one row only; without them two adjacent
    // vertices could share a phase and be updated at the same time.
    for (uint32_t k = offsets[v]; k < offsets[v + 1]; ++k) {
      if (colour[sources[k]] >= 0) possible[colour[sources[k]]] = 0;
    }
    int32_t pick = -1;
    for (size_t c = 0; c < possible.size(); ++c) {
      if (possible[c]) {
        pick = static_cast<int32_t>(c);
        break;
      }
    }
    // All existing colours are taken, or there are none yet, so a new one is opened. The size of
    // the mask is the number of colours so far.
    if (pick < 0) {
      pick = static_cast<int32_t>(possible.size());
      possible.push_back(1);
      members.push_back(0);
    }
    colour[v] = pick;
    ++members[pick];
  }
  phases.resize(members.size());
  for (size_t c = 0; c < members.size(); ++c) phases[c].reserve(members[c]);
  // Walking by index, not in shuffled order, is what makes each class ascending.
  for (uint32_t v = 0; v < n; ++v) phases[colour[v]].push_back(v);
}

// ------------------------------------------------------------ downsampling

void QuadHierarchy_score_edges_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& vertices) {
  const QuadFieldAdjacency& G = *c.graph;
  const QuadFieldLink* base = G.rows[0];
  for (uint32_t i = vertices.begin(); i < vertices.end(); ++i) {
    for (const QuadFieldLink* l = G.rows[i]; l != G.rows[i + 1]; ++l) {
      const uint32_t j = l->id;
      const float ai = (*c.A)[i], aj = (*c.A)[j];
      const float r = ai > aj ? ai / aj : aj / ai;
      // The offset from the first link is the slot, so the rows must lie in one contiguous block;
      // each link owns its slot and ranges can run side by side.
      c.entries[l - base] = {i, j, QuadFieldVec3_dot(QuadField_col(*c.N, i), QuadField_col(*c.N, j)) * r};
    }
  }
}

// Expects the chosen pairs packed at the front of the entries. A vertex occurs in at most one
// pair, so no two pairs write the same fine_to_coarse element.
void QuadHierarchy_merge_pairs_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& pairs) {
  for (uint32_t k = pairs.begin(); k < pairs.end(); ++k) {
    const uint32_t a = c.entries[k].i, b = c.entries[k].j;
    const float wa = (*c.A)[a], wb = (*c.A)[b], w = wa + wb;
    const QuadFieldVec3 Va = QuadField_col(*c.V, a), Vb = QuadField_col(*c.V, b);
    QuadFieldVec3 p;
    // The A-weighted mean: values 1 and 3 at x = 0 and x = 4 give x = 3. With almost no total
    // weight the division would be unstable, so the midpoint is used.
    if (w > kQuadFieldTinyLength) {
      const QuadFieldVec3 s = wa * Va + wb * Vb;
      p = {{s[0] / w, s[1] / w, s[2] / w}};
    } else {
      p = (Va + Vb) * 0.5f;
    }
    QuadField_set_col(*c.coarse_V, k, p);
    const QuadFieldVec3 m = wa * QuadField_col(*c.N, a) + wb * QuadField_col(*c.N, b);
    // Opposing normals can cancel out; a fixed unit vector then stands in, so the coarse normal
    // always has a usable length.
    const float len = std::sqrt(QuadFieldVec3_squared_norm(m));
    QuadField_set_col(
        *c.coarse_N, k,
        len > kQuadFieldTinyLength ? QuadFieldVec3{{m[0] / len, m[1] / len, m[2] / len}} : QuadFieldVec3{{1, 0, 0}});
    (*c.coarse_A)[k] = w;
    (*c.coarse_to_fine)(0, k) = a;
    (*c.coarse_to_fine)(1, k) = b;
    (*c.fine_to_coarse)[a] = k;
    (*c.fine_to_coarse)[b] = k;
  }
}

void QuadHierarchy_copy_unmatched_range(QuadDownsampleContext& c, const std::vector<uint32_t>& marked,
                                        uint32_t pair_count, const quad_parallel::blocked_range& vertices) {
  // The next free column is a running counter, so the vertices must be covered by a single call; a
  // second range would start again at pair_count and overwrite the first.
  uint32_t k = pair_count;
  for (uint32_t v = vertices.begin(); v < vertices.end(); ++v) {
    // One bit per vertex, 32 to a word: vertex 37 is bit 5 of word 1.
    if (marked[v >> 5] & (1u << (v & 31))) continue;
    QuadField_set_col(*c.coarse_V, k, QuadField_col(*c.V, v));
    QuadField_set_col(*c.coarse_N, k, QuadField_col(*c.N, v));
    (*c.coarse_A)[k] = (*c.A)[v];
    (*c.coarse_to_fine)(0, k) = v;
    (*c.coarse_to_fine)(1, k) = kNone;
    (*c.fine_to_coarse)[v] = k;
    ++k;
  }
}

// Counts the distinct neighbours of each coarse vertex, leaving out itself. The result goes to
// slot k + 1 so that the caller's running sum yields row starts. Sorted ids 1, 1, 2, 5 for k = 2
// count as 2.
void QuadHierarchy_count_rows_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& coarse) {
  std::vector<QuadFieldLink> row;
  for (uint32_t k = coarse.begin(); k < coarse.end(); ++k) {
    GatherRow(c, k, row);
    uint32_t count = 0, last = kNone;
    for (const QuadFieldLink& l : row) {
      if (l.id != k && l.id != last) ++count;
      if (l.id != k) last = l.id;
    }
    c.counts[k + 1] = count;
  }
}

// Must skip and merge exactly as the counting pass does, since each row has room for just that
// many links.
void QuadHierarchy_fill_rows_range(QuadDownsampleContext& c, const quad_parallel::blocked_range& coarse) {
  std::vector<QuadFieldLink> row;
  for (uint32_t k = coarse.begin(); k < coarse.end(); ++k) {
    GatherRow(c, k, row);
    QuadFieldLink* out = c.coarse_graph->rows[k];
    QuadFieldLink* first = out;
    for (const QuadFieldLink& l : row) {
      if (l.id == k) continue;
      // The test against first keeps the look back from reaching into the previous row.
      if (out != first && out[-1].id == l.id) {
        out[-1].weight += l.weight;
      } else {
        *out++ = {l.id, l.weight, 0};
      }
    }
  }
}

QuadFieldAdjacency QuadHierarchy_downsample(const QuadFieldAdjacency& G, const QuadFieldMatrixf& V,
                                            const QuadFieldMatrixf& N, const QuadFieldVectorf& A,
                                            QuadFieldMatrixf& coarse_V, QuadFieldMatrixf& coarse_N,
                                            QuadFieldVectorf& coarse_A, QuadFieldMatrixu& coarse_to_fine,
                                            QuadFieldVectoru& fine_to_coarse) {
  const uint32_t n = G.vertex_count;
  std::vector<QuadScoredEdge> entries(G.link_count());
  QuadDownsampleContext c{&G, &V, &N, &A, entries.data(), &coarse_V, &coarse_N, &coarse_A, &coarse_to_fine,
                          &fine_to_coarse, nullptr, nullptr};
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, n, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadHierarchy_score_edges_range(c, r); });
  QuadField_sort_downsample_stable(entries.data(), entries.size());
  std::vector<uint32_t> marked((static_cast<size_t>(n) + 31) / 32, 0);
  auto is_marked = [&](uint32_t v) { return (marked[v >> 5] >> (v & 31)) & 1u; };
  uint32_t pairs = 0;
  // Greedy matching: an entry is taken if both ends are still free. The mirrored copy of a taken
  // link finds them marked and is skipped.
  for (const QuadScoredEdge& e : entries) {
    // A self link (from a face with a repeated corner) pairs nothing.
    if (e.i == e.j || is_marked(e.i) || is_marked(e.j)) continue;
    marked[e.i >> 5] |= 1u << (e.i & 31);
    marked[e.j >> 5] |= 1u << (e.j & 31);
    // Packing in place is sound because pairs never exceeds the index being read, so no unread
    // entry is overwritten.
    entries[pairs++] = e;
  }
  // Each pair saves one vertex: 10 vertices with 4 pairs give 6, with pairs in columns 0 to 3 and
  // carried-over vertices in 4 and 5.
  const uint32_t coarse_n = n - pairs;
  coarse_V.resize(3, coarse_n);
  coarse_N.resize(3, coarse_n);
  coarse_A.resize(coarse_n);
  coarse_to_fine.resize(2, coarse_n);
  fine_to_coarse.resize(n);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, pairs, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadHierarchy_merge_pairs_range(c, r); });
  QuadHierarchy_copy_unmatched_range(c, marked, pairs, quad_parallel::blocked_range(0, n));
  // Rows can be counted only now, because gathering them reads fine_to_coarse for every neighbour
  // and the last entries were set by the copy step.
  std::vector<uint32_t> counts(static_cast<size_t>(coarse_n) + 1, 0);
  c.counts = counts.data();
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, coarse_n, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadHierarchy_count_rows_range(c, r); });
  counts[0] = 0;
  for (uint32_t k = 0; k < coarse_n; ++k) counts[k + 1] += counts[k];
  QuadFieldAdjacency coarse = EmptyGraph(coarse_n, counts[coarse_n]);
  // The bound includes coarse_n, since the end of the last row is read from the pointer after it.
  for (uint32_t k = 0; k <= coarse_n; ++k) coarse.rows[k] = coarse.links.get() + counts[k];
  c.coarse_graph = &coarse;
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, coarse_n, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadHierarchy_fill_rows_range(c, r); });
  return coarse;
}

// ------------------------------------------------------------ the stack

QuadFieldHierarchy QuadFieldHierarchy_init() {
  QuadFieldHierarchy h;
  const size_t L = kQuadFieldMaxLevels;
  // With the room reserved, appending a level does not reallocate these outer vectors, so
  // references to existing levels stay valid. The maps need one entry fewer, as they sit between
  // levels.
  h.phases.reserve(L);
  h.graphs.reserve(L);
  h.V.reserve(L);
  h.N.reserve(L);
  h.A.reserve(L);
  h.fine_to_coarse.reserve(L - 1);
  h.coarse_to_fine.reserve(L - 1);
  h.O.reserve(L);
  h.Q.reserve(L);
  h.orientation_targets.reserve(L);
  h.position_targets.reserve(L);
  h.orientation_weights.reserve(L);
  h.position_weights.reserve(L);
  return h;
}

// Assigning an empty record releases all arrays, along with the capacity set aside by the init
// function.
void QuadFieldHierarchy_free(QuadFieldHierarchy& h) { h = QuadFieldHierarchy(); }

// Needs graph, V, N and A of level 0 in place. O and Q are not touched, while the constraint
// arrays get one empty entry per level.
void QuadFieldHierarchy_build(QuadFieldHierarchy& h) {
  h.phases.resize(1);
  QuadField_color_graph(h.graphs[0], h.graphs[0].vertex_count, h.phases[0]);
  auto append_constraints = [&] {
    h.orientation_targets.emplace_back();
    h.position_targets.emplace_back();
    h.orientation_weights.emplace_back();
    h.position_weights.emplace_back();
  };
  append_constraints();
  // At most 25 steps, which with level 0 makes 26 levels.
  for (uint32_t i = 0; i + 1 < kQuadFieldMaxLevels; ++i) {
    QuadFieldMatrixf V, N;
    QuadFieldVectorf A;
    QuadFieldMatrixu up;
    QuadFieldVectoru down;
    QuadFieldAdjacency g = QuadHierarchy_downsample(h.graphs[i], h.V[i], h.N[i], h.A[i], V, N, A, up, down);
    std::vector<std::vector<uint32_t>> phases;
    QuadField_color_graph(g, g.vertex_count, phases);
    const uint32_t n = g.vertex_count;
    // The results are moved in only after both calls are done, as the downsampling reads level i
    // by reference from these same vectors.
    h.phases.push_back(std::move(phases));
    h.graphs.push_back(std::move(g));
    h.V.push_back(std::move(V));
    h.N.push_back(std::move(N));
    h.A.push_back(std::move(A));
    h.coarse_to_fine.push_back(std::move(up));
    h.fine_to_coarse.push_back(std::move(down));
    append_constraints();
    // Tested after the append, so even a one-vertex level 0 gets a second level. A graph that has
    // no links left to pair keeps its vertex count and is carried on up to the level limit.
    if (n == 1) break;
  }
}

// Runs after the build, which creates the per-level entries indexed here. Only the weights are
// given values; the targets are merely sized, so they mean nothing until a caller sets them with a
// weight.
void QuadFieldHierarchy_clear_constraints(QuadFieldHierarchy& h) {
  for (uint32_t l = 0; l < h.levels(); ++l) {
    const Eigen::Index n = h.V[l].cols();
    h.orientation_targets[l].resize(3, n);
    h.position_targets[l].resize(3, n);
    h.orientation_weights[l].setZero(n);
    h.position_weights[l].setZero(n);
  }
}

}  // namespace brim
