// Faces around vertices, faces around faces and vertices around vertices:
// placed by counting, no hash table.
#include <algorithm>
#include <vector>

#include "corner_walk.h"
#include "meshindex.h"

namespace meshindex {
namespace {

// Builds neighbour tables as three arrays: a count per element, the offset where its run starts,
// and the runs packed one after another. Counts come first, running sums turn them into offsets,
// and the items are placed or appended in the same element order. The face-to-face table is
// derived from the vertex-to-face table by merging the runs around each corner. Mesh vertices and
// UV coordinates share one routine for vertex neighbours, which differs only in the corner lists
// it is given.
void running_sums(const PodVector<int>& counts, PodVector<int>& offsets) {
  offsets.resize(counts.size());
  int sum = 0;
  for (uint64_t i = 0; i < counts.size(); ++i) {
    // Stored before adding, so counts 2, 0, 3 give offsets 0, 2, 2. The total of 5 is not kept.
    offsets[i] = sum;
    sum += counts[i];
  }
}

// Every face edge's two ends written into each other's runs (two slots per
// corner), each run sorted and deduplicated in parallel, then compacted.
IMVertVertAdjacency vertex_neighbours(const PodVector<int>& sizes, const PodVector<int>& cs,
                                      uint64_t vertex_count) {
  IMVertVertAdjacency t;
  t.counts.resize(vertex_count, 0);
  // For now this holds corners per vertex, which sizes the scratch runs; the number of distinct
  // neighbours replaces it below.
  for (uint64_t k = 0; k < cs.size(); ++k) ++t.counts[static_cast<uint32_t>(cs[k])];
  std::vector<int64_t> start(vertex_count + 1);
  int64_t slots = 0;
  for (uint64_t v = 0; v < vertex_count; ++v) {
    start[v] = slots;
    // Each corner ends two edges of its face, so a vertex used by three corners receives six
    // entries.
    slots += 2 * static_cast<int64_t>(t.counts[v]);
  }
  start[vertex_count] = slots;
  std::vector<int> scratch(static_cast<size_t>(slots), -1);
  // Write positions that move on as runs fill; start must stay unchanged because it still bounds
  // the runs later.
  std::vector<int64_t> next(start.begin(), start.end() - 1);
  walk_face_edges(sizes.data(), sizes.size(), cs.data(), [&](int a, int b, int) {
    scratch[static_cast<size_t>(next[static_cast<uint32_t>(a)]++)] = b;
    scratch[static_cast<size_t>(next[static_cast<uint32_t>(b)]++)] = a;
  });
  const int64_t n = static_cast<int64_t>(vertex_count);
#pragma omp parallel for schedule(static)
  // Each vertex touches only its own run and its own count, so the threads share no element they
  // write.
  for (int64_t v = 0; v < n; ++v) {
    int* first = scratch.data() + start[v];
    int* last = scratch.data() + start[v + 1];
    std::sort(first, last);
    // unique drops only adjacent repeats, hence the sort. A run 4, 2, 4, 7 becomes 2, 4, 7 and the
    // count 3.
    int* kept = std::unique(first, last);
    std::fill(kept, last, -1);
    t.counts[static_cast<uint64_t>(v)] = static_cast<int>(kept - first);
  }
  running_sums(t.counts, t.offsets);
  uint64_t total = 0;
  for (uint64_t v = 0; v < vertex_count; ++v) total += static_cast<uint64_t>(t.counts[v]);
  t.items.resize(total);
  // Walks the vertices in the order used for the offsets, so each run lands exactly where its
  // offset says.
  uint64_t at = 0;
  for (uint64_t v = 0; v < vertex_count; ++v)
    for (int i = 0; i < t.counts[v]; ++i) t.items[at++] = scratch[static_cast<size_t>(start[v] + i)];
  return t;
}

}  // namespace

IMVertFaceAdjacency IndexMesh<float>::make_vf_table() const {
  IMVertFaceAdjacency t;
  const PodVector<int>& sizes = face_sizes.get();
  const PodVector<int>& cs = corners.get();
  t.counts.resize(positions.size(), 0);
  for (uint64_t k = 0; k < cs.size(); ++k) ++t.counts[static_cast<uint32_t>(cs[k])];
  running_sums(t.counts, t.offsets);
  t.items.resize(cs.size());
  std::vector<int> next(t.offsets.begin(), t.offsets.end());
  uint64_t k = 0;
  // Faces are visited in rising order, so each run is sorted by face. A face that names a vertex
  // twice appears twice in its run.
  for (uint64_t f = 0; f < sizes.size(); ++f)
    for (int c = 0; c < sizes[f]; ++c, ++k) t.items[static_cast<uint64_t>(next[static_cast<uint32_t>(cs[k])]++)] = static_cast<int>(f);
  return t;
}

IMFaceFaceAdjacency IndexMesh<float>::face_face_table() const {
  const IMVertFaceAdjacency vf = make_vf_table();
  const PodVector<int>& sizes = face_sizes.get();
  const PodVector<int>& cs = corners.get();
  IMFaceFaceAdjacency t;
  t.counts.reserve(sizes.size());
  t.items.reserve(4 * cs.size());
  std::vector<int> around;
  uint64_t k = 0;
  for (uint64_t f = 0; f < sizes.size(); ++f) {
    around.clear();
    for (int c = 0; c < sizes[f]; ++c, ++k) {
      const uint32_t v = static_cast<uint32_t>(cs[k]);
      const int* run = vf.items.data() + vf.offsets[v];
      // Sharing a single vertex is enough to be a neighbour. A face across a shared edge is
      // collected twice, once per end, and the duplicates go below.
      around.insert(around.end(), run, run + vf.counts[v]);
    }
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    int listed = 0;
    // The face is in the run of each of its own corners, so it has to be left out here.
    for (int g : around)
      if (g != static_cast<int>(f)) {
        t.items.push_back(g);
        ++listed;
      }
    // Pushed for faces without corners too, which keeps one count per face.
    t.counts.push_back(listed);
  }
  running_sums(t.counts, t.offsets);
  return t;
}

IMVertVertAdjacency IndexMesh<float>::make_vv_table() const {
  return vertex_neighbours(face_sizes.get(), corners.get(), positions.size());
}

IMVertVertAdjacency IndexMesh<float>::make_vv_table_uv() const {
  if (!uvs) return {};
  // Indexed by UV coordinate, not by vertex: a vertex split along a seam has separate neighbour
  // lists.
  return vertex_neighbours(uvs->uv_face_sizes.get(), uvs->uv_corners.get(), uvs->uv_coords.size());
}

}  // namespace meshindex
