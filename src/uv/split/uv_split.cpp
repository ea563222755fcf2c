// The split passes over failed and oversized charts.
#include "uv/split/uv_split.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/cascade/uv_cascade.h"
#include "uv/graph/uv_graph.h"

namespace brim {

namespace {

// Splits charts by giving their faces new labels and appending the matching segments to the
// segmenter. UvSplit_failed_charts drives the repair: UvSplit_chart tries several pieces, then
// two, then one segment per face, and large charts may do so in parallel through
// UvSplit_chart_task, whose results are merged afterwards. UvSplit_limbs is a separate entry that
// sweeps the extremity field from UvSplit_sample_seeds. The segment count at the start of a split
// tells new segments from old ones, and undoing an attempt means restoring that count and the
// labels. The per-face hops array is scratch whose meaning changes from step to step, so its
// contents must not be relied on across calls.
constexpr double kPi = 3.141592653589793;
constexpr uint32_t kSingleFaceRound = 24;
// Charts of 16 faces or fewer skip both seeded splits and become single faces at once.
constexpr uint32_t kMinSplitFaces = 17;
// Stays below kMaxSeeds, so the piece count asked for is not cut down by the sampler's own limit.
constexpr uint32_t kMaxPieces = 12;
constexpr uint32_t kFacesPerPiece = 20000;
constexpr uint32_t kMaxSeeds = 16;
constexpr uint32_t kMinLimbFaces = 64;
constexpr uint32_t kMaxRegions = 32;
constexpr uint32_t kIdwParallelFrom = 8192;
constexpr uint64_t kIdwGrain = 2048;

// The growth settings of a split: path length alone, across feature edges
// but not seams; the old ones come back on scope exit.
struct SplitGrowth {
  UvSegmenter* s;
  double angle_weight, reference_weight;
  int32_t angle_limit_on, crossable_class;
  // The initialisers copy the old settings before the body overwrites them, so the object has to
  // exist for as long as the changed settings are wanted.
  SplitGrowth(UvSegmenter* seg, double chart_area)
      : s(seg),
        angle_weight(seg->angle_weight),
        reference_weight(seg->reference_weight),
        angle_limit_on(seg->angle_limit_on),
        crossable_class(seg->crossable_class) {
    s->angle_weight = 0, s->angle_limit_on = 0, s->reference_weight = chart_area, s->crossable_class = 1;
  }
  ~SplitGrowth() {
    s->angle_weight = angle_weight, s->reference_weight = reference_weight;
    s->angle_limit_on = angle_limit_on, s->crossable_class = crossable_class;
  }
};

double Chart_area(const UvMesh* m, const uint32_t* faces, uint32_t count) {
  double a = 0;
  for (uint32_t i = 0; i < count; ++i) a += m->face_area[faces[i]];
  return a;
}

// Across corner c within the chart: a twin, not a seam or border, the
// twin's face in the chart.
bool Crosses(const UvSegmenter* s, uint32_t c, uint32_t chart) {
  // The twin is tested first because it is then used as an index. The edge class is read on corner
  // c's own side.
  const UvMesh* m = s->mesh;
  const uint32_t t = m->twin[c];
  return t != kUvNone && s->edge_class[c] != kUvEdgeSeam && m->face_chart[m->corner_face[t]] == chart;
}

// Each face becomes the centre of its own segment, weighted with its area. Labels are written as
// it goes, so a failure midway leaves the earlier faces already relabelled.
int Single_faces(UvSegmenter* s, const uint32_t* faces, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t k = UvSegmenter_add_segment(s, faces[i], s->mesh->face_area[faces[i]]);
    if (k < 0) return 0;
    s->mesh->face_chart[faces[i]] = static_cast<uint32_t>(k);
  }
  return 1;
}

}  // namespace

// Negative values count as 0 on both paths. Without scratch an insertion sort runs, quadratic in
// count, whose strict comparison leaves equal values in index order. With scratch a radix sort
// runs on keys narrowed to float, so doubles that round to the same float tie there.
void UvSplit_order_by_value(const double* values, uint32_t* order, uint32_t* scratch, uint32_t count) {
  if (count == 0) return;
  if (!scratch) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t j = i;
      const double v = Uv_fmax(values[i], 0.0);
      while (j > 0 && Uv_fmax(values[order[j - 1]], 0.0) < v) order[j] = order[j - 1], --j;
      order[j] = i;
    }
    return;
  }
  uint32_t* keys = scratch;
  uint32_t* tmp = scratch + count;
  // The bits of a non-negative float, read as an integer, grow with its value, so the complement
  // turns an ascending sort into a descending one. 2.0 is 0x40000000 and gives 0xBFFFFFFF, 1.0 is
  // 0x3F800000 and gives 0xC07FFFFF, so 2.0 comes first. A sign bit would break this, hence the
  // clamp to 0.
  const auto key = [values](uint32_t i) {
    const float f = static_cast<float>(Uv_fmax(values[i], 0.0));
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return ~bits;
  };
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  for (uint32_t i = 0; i < count; ++i) keys[i] = key(i);
  // Four byte passes, lowest byte first. Each keeps the order of equal digits, which preserves the
  // work of the earlier passes and the index order of equal keys.
  for (int pass = 0; pass < 4; ++pass) {
    // A digit d is counted in slot d + 1, so after the running sum slot d holds the first output
    // place of digit d; that is why there are 257 slots.
    uint32_t hist[257] = {0};
    const int shift = 8 * pass;
    for (uint32_t i = 0; i < count; ++i) ++hist[((keys[order[i]] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) hist[b + 1] += hist[b];
    for (uint32_t i = 0; i < count; ++i) tmp[hist[(keys[order[i]] >> shift) & 0xFF]++] = order[i];
    std::memcpy(order, tmp, sizeof(uint32_t) * count);
  }
}

// Shrinks the chart to a graph with one node per coarse cluster, picks seeds by repeated
// shortest-path searches and, if asked, spreads the mean distance to the seeds back over the
// faces. It needs the cluster_first entries of the chart's clusters to be kUvNone on entry and
// overwrites hops for the listed faces.
uint32_t UvSplit_sample_seeds(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t wanted,
                              uint32_t* seed_faces, double* field) {
  UvMesh* m = s->mesh;
  if (count == 0 || !s->cluster || !s->cluster_first || !s->coarse_normals) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  HeapScope scope;
  uint32_t* node_of = scope.alloc_array<uint32_t>(count);
  uint32_t* clusters = scope.alloc_array<uint32_t>(count);
  if (!node_of || !clusters) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t k = s->cluster[faces[i]];
    // Nodes are numbered in order of first appearance: faces in clusters 7, 7, 3, 7 get nodes 0,
    // 0, 1, 0, and clusters becomes 7, 3.
    if (s->cluster_first[k] == kUvNone) s->cluster_first[k] = n, clusters[n++] = k;
    node_of[i] = s->cluster_first[k];
  }
  // Puts the touched cluster_first entries back to kUvNone on every return from here on, failures
  // included, since the next call depends on it. It is declared after scope and so destroyed
  // before it, while the clusters array still exists. It goes over the n used clusters, not the
  // whole table.
  struct Reset {
    UvSegmenter* s;
    const uint32_t* clusters;
    uint32_t* n;
    ~Reset() {
      for (uint32_t i = 0; i < *n; ++i) s->cluster_first[clusters[i]] = kUvNone;
    }
  } reset{s, clusters, &n};
  double* pos = scope.calloc_array<double>(3 * uint64_t(n));
  double* area = scope.calloc_array<double>(n);
  uint32_t* rep = scope.alloc_array<uint32_t>(n);
  double* rep_d = scope.alloc_array<double>(n);
  if (!pos || !area || !rep || !rep_d) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i], k = node_of[i];
    const double a = m->face_area[f];
    area[k] += a;
    for (int j = 0; j < 3; ++j) pos[3 * k + j] += a * m->face_centroid[3 * f + j];
  }
  // A node whose faces all have zero area keeps the origin as its position, which avoids a
  // division by zero.
  for (uint32_t k = 0; k < n; ++k) {
    if (area[k] > 0)
      for (int j = 0; j < 3; ++j) pos[3 * k + j] /= area[k];
    rep[k] = kUvNone, rep_d[k] = DBL_MAX;
  }
  // The node's representative is the face whose centroid lies nearest the node's mean position,
  // the earlier listed face winning a tie. It supplies the node's normal and is what a seed node
  // reports as its face.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i], k = node_of[i];
    double d = 0;
    for (int j = 0; j < 3; ++j) d += (m->face_centroid[3 * f + j] - pos[3 * k + j]) * (m->face_centroid[3 * f + j] - pos[3 * k + j]);
    if (d < rep_d[k]) rep_d[k] = d, rep[k] = f;
  }
  // Node pairs joined by an interior chart edge, each once. The hop array
  // maps a face to its list position meanwhile.
  for (uint32_t i = 0; i < count; ++i) s->hops[faces[i]] = i;
  uint64_t np = 0, cap = 0;
  // This buffer grows outside the scope, so each early return up to the point where the edges are
  // filled in has to free it.
  uint64_t* pair = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc);
      if (!Crosses(s, c, chart)) continue;
      const uint32_t a = node_of[i], b = node_of[s->hops[m->corner_face[m->twin[c]]]];
      if (a == b) continue;
      if (!Heap_reserve_doubling(&pair, &cap, np + 1, 64)) {
        Heap_free(pair);
        return 0;
      }
      // The smaller node goes in the high half, so an edge met from either side gives the same
      // key: nodes 5 and 2 become 2 in the high half and 5 in the low half both times. Duplicates
      // then sit side by side after sorting and unique drops them.
      pair[np++] = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
    }
  }
  // Both halves are node numbers below n: two counting passes, the low half
  // then the high half, sort the pairs as a comparison sort would.
  {
    uint64_t* sorted = scope.alloc_array<uint64_t>(np + 1);
    uint32_t* bucket = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
    if (!sorted || !bucket) {
      Heap_free(pair);
      return 0;
    }
    const auto pass = [&](const uint64_t* from, uint64_t* to, int shift) {
      std::memset(bucket, 0, sizeof(uint32_t) * (uint64_t(n) + 1));
      for (uint64_t e = 0; e < np; ++e) ++bucket[((from[e] >> shift) & 0xFFFFFFFFu) + 1];
      for (uint32_t k = 0; k < n; ++k) bucket[k + 1] += bucket[k];
      for (uint64_t e = 0; e < np; ++e) to[bucket[(from[e] >> shift) & 0xFFFFFFFFu]++] = from[e];
    };
    // The low half has to go first, because the stable second pass keeps its order within equal
    // high halves. Two passes also bring the result back into pair.
    pass(pair, sorted, 0);
    pass(sorted, pair, 32);
  }
  np = static_cast<uint64_t>(std::unique(pair, pair + np) - pair);
  uint32_t* offsets = scope.calloc_array<uint32_t>(uint64_t(n) + 1);
  GraphEdge* edges = scope.alloc_array<GraphEdge>(2 * np + 1);
  if (!offsets || !edges) {
    Heap_free(pair);
    return 0;
  }
  // Counts each node's edges one slot up, so that after the running sum node k's row spans
  // offsets[k] to offsets[k + 1]. Each pair counts for both its nodes, which is why edges holds 2
  // * np entries.
  for (uint64_t e = 0; e < np; ++e) ++offsets[(pair[e] >> 32) + 1], ++offsets[(pair[e] & 0xFFFFFFFFu) + 1];
  for (uint32_t k = 0; k < n; ++k) offsets[k + 1] += offsets[k];
  uint32_t* fill = scope.alloc_array<uint32_t>(n);
  if (!fill) {
    Heap_free(pair);
    return 0;
  }
  // A separate write cursor per row, so that offsets itself stays intact for the searches.
  std::memcpy(fill, offsets, sizeof(uint32_t) * n);
  for (uint64_t e = 0; e < np; ++e) {
    const uint32_t i = static_cast<uint32_t>(pair[e] >> 32), j = static_cast<uint32_t>(pair[e] & 0xFFFFFFFFu);
    const double* pi = pos + 3 * i;
    const double* pj = pos + 3 * j;
    const double* ni = s->coarse_normals + 3 * uint64_t(rep[i]);
    const double* nj = s->coarse_normals + 3 * uint64_t(rep[j]);
    double d[3], dn = 0, nn = 0;
    for (int k = 0; k < 3; ++k) d[k] = pj[k] - pi[k], dn += (nj[k] - ni[k]) * d[k], nn += ni[k] * nj[k];
    // Distance made longer by bending. With unit normals at right angles, nn is 0: a unit step
    // where the normals spread apart along d costs 1 + 2 = 3, any other costs 1 + 40 = 41. Equal
    // normals cost the plain distance. Paths through concave folds thus become long, which pushes
    // seeds to either side of them.
    const double w =
        std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * (1 + Uv_fmax(0.0, 1 - nn) * (dn > 0 ? 2 : 40));
    edges[fill[i]++] = GraphEdge{i, j, w};
    edges[fill[j]++] = GraphEdge{j, i, w};
  }
  Heap_free(pair);
  // Rows sorted by neighbour keep the search independent of edge order.
  for (uint32_t k = 0; k < n; ++k)
    std::sort(edges + offsets[k], edges + offsets[k + 1], [](const GraphEdge& a, const GraphEdge& b) { return a.to < b.to; });

  double* dist = scope.alloc_array<double>(n);
  uint32_t* heap = scope.alloc_array<uint32_t>(n);
  uint32_t* hpos = scope.alloc_array<uint32_t>(n);
  uint32_t* seeds = scope.alloc_array<uint32_t>(kMaxSeeds);
  if (!dist || !heap || !hpos || !seeds) return 0;
  // The reached node with the greatest distance, the lowest number winning ties. DBL_MAX marks a
  // node that was not reached, and such nodes are passed over.
  const auto farthest = [&]() {
    uint32_t best = kUvNone;
    for (uint32_t k = 0; k < n; ++k)
      if (dist[k] != DBL_MAX && (best == kUvNone || dist[k] > dist[best])) best = k;
    return best;
  };
  for (uint32_t k = 0; k < n; ++k) dist[k] = DBL_MAX;
  // This first search from node 0 serves only to find an outlying node as the first seed; its
  // distances are thrown away before the sampling starts.
  Graph_shortest_paths(offsets, edges, dist, heap, hpos, n, 0);
  uint32_t next = farthest();
  for (uint32_t k = 0; k < n; ++k) dist[k] = DBL_MAX;
  uint32_t found = 0;
  const uint32_t limit = std::min(wanted, kMaxSeeds);
  // Distances carry over from one seed to the next without a reset, so the maximum is the node
  // farthest from the seeds chosen so far. Sampling stops early once that maximum is 0, when no
  // distinct place is left. Parts of the chart not connected to node 0 get no seed.
  while (found < limit && next != kUvNone) {
    seeds[found++] = next;
    Graph_shortest_paths(offsets, edges, dist, heap, hpos, n, next);
    next = farthest();
    if (next != kUvNone && !(dist[next] > 0)) next = kUvNone;
  }
  if (seed_faces)
    for (uint32_t i = 0; i < found; ++i) seed_faces[i] = rep[seeds[i]];
  // A node's value is its mean distance to the seeds: 0, 4 and 8 from three seeds give 4. This
  // needs one full search per seed, as dist keeps only the combined result. A seed that cannot
  // reach the node adds nothing to the sum but still counts in the divisor.
  if (field && found > 0) {
    double* rows = scope.alloc_array<double>(uint64_t(n) * found);
    uint32_t* heaps = scope.alloc_array<uint32_t>(uint64_t(n) * found);
    uint32_t* hposs = scope.alloc_array<uint32_t>(uint64_t(n) * found);
    double* value = scope.calloc_array<double>(n);
    if (!rows || !heaps || !hposs || !value) return 0;
    GraphPathsRange pr{offsets, edges, n, seeds, rows, heaps, hposs};
    // Each seed has its own n entries in the buffers, so the searches can run side by side. Small
    // charts run the same range body on the calling thread.
    if (count >= 4096 && n >= 128 && found >= 4 && uint64_t(n) * found <= (uint64_t(1) << 21)) {
      Parallel_tasks(found, Graph_shortest_paths_range, &pr);
    } else {
      Graph_shortest_paths_range(&pr, 0, 0, found);
    }
    for (uint32_t k = 0; k < n; ++k) {
      double sum = 0;
      for (uint32_t i = 0; i < found; ++i) {
        const double d = rows[uint64_t(i) * n + k];
        if (d != DBL_MAX) sum += d;
      }
      value[k] = sum / found;
    }
    // The list positions kept in hops were needed only to build the pairs, so the array can now
    // hold node numbers instead.
    uint32_t* face_node = s->hops;  // per face: its node, for the listed faces
    for (uint32_t i = 0; i < count; ++i) face_node[faces[i]] = node_of[i];
    GraphIdwRange ir{m, offsets, edges, pos, value, faces, face_node, field};
    if (count >= kIdwParallelFrom) {
      Parallel_for(0, count, kIdwGrain, Graph_idw_range, &ir);
    } else {
      Graph_idw_range(&ir, 0, 0, count);
    }
  }
  return found;
}

// Finds two far-apart faces with two breadth-first sweeps and grows a segment from each. A return
// of 0 can leave an extra segment or changed labels behind, which UvSplit_chart undoes.
int UvSplit_in_two(UvSegmenter* s, const uint32_t* faces, uint32_t count) {
  UvMesh* m = s->mesh;
  if (count < 2) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  uint32_t* queue = m->face_link;
  // Returns the last face taken from the queue. Faces leave the queue in order of hop count, so
  // that one is as far from start as any reached face. The hops entry doubles as the visited mark
  // and is therefore cleared first for the whole chart.
  const auto sweep = [&](uint32_t start) {
    for (uint32_t i = 0; i < count; ++i) s->hops[faces[i]] = kUvNone;
    uint32_t head = 0, tail = 0, last = start;
    queue[tail++] = start, s->hops[start] = 0;
    while (head < tail) {
      const uint32_t f = queue[head++];
      last = f;
      for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc);
        if (!Crosses(s, c, chart)) continue;
        const uint32_t g = m->corner_face[m->twin[c]];
        if (s->hops[g] != kUvNone) continue;
        s->hops[g] = s->hops[f] + 1, queue[tail++] = g;
      }
    }
    return last;
  };
  const uint32_t a = sweep(faces[0]);
  const uint32_t b = sweep(a);
  // Equal ends mean that no edge can be crossed from the start face, so there is nothing to grow
  // between.
  if (a == b) return 0;
  const double area = Chart_area(m, faces, count);
  const uint32_t first = s->segment_count;
  if (UvSegmenter_add_segment(s, a, 0.5 * area) < 0 || UvSegmenter_add_segment(s, b, 0.5 * area) < 0) return 0;
  SplitGrowth growth(s, area);
  if (!UvSegmenter_segment(s, faces, count, first, 3)) return 0;
  // Growth alone is not success: at least two new segments must remain, otherwise the chart has
  // not been divided.
  return s->segment_count - first > 1;
}

// Grows segments from sampled seeds, straightens their borders and refits them. As with
// UvSplit_in_two, a return of 0 may leave partial results for UvSplit_chart to undo.
int UvSplit_many(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t pieces) {
  if (pieces <= 1 || !s->cluster) return 0;
  uint32_t seeds[kMaxSeeds];
  const UvProfileStamp t0 = UvProfile_stamp();
  const uint32_t found = UvSplit_sample_seeds(s, faces, count, pieces, seeds, nullptr);
  UvProfile_nested(26, "    many.samples", t0);
  if (found < 2) return 0;
  const double area = Chart_area(s->mesh, faces, count);
  const uint32_t first = s->segment_count;
  // The area is shared among the seeds found, which may be fewer than the pieces asked for.
  for (uint32_t i = 0; i < found; ++i)
    if (UvSegmenter_add_segment(s, seeds[i], area / found) < 0) return 0;
  // Lives until the function returns, so straightening and refitting also run under the split's
  // growth settings.
  SplitGrowth growth(s, area);
  const UvProfileStamp t1 = UvProfile_stamp();
  int ok = UvSegmenter_segment(s, faces, count, first, 2);
  UvProfile_nested(27, "    many.segment", t1);
  if (!ok) return 0;
  const UvProfileStamp t3 = UvProfile_stamp();
  // Runs before the refit, so that the segments are refitted to the straightened borders.
  ok = UvSplit_straighten(s, faces, count, first);
  UvProfile_nested(28, "    many.straighten", t3);
  if (!ok) return 0;
  const UvProfileStamp t2 = UvProfile_stamp();
  ok = UvSegmenter_refit(s, faces, count, first);
  UvProfile_nested(29, "    many.refit", t2);
  return ok && s->segment_count - first > 1;
}

int UvSplit_chart(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t round, uint32_t* uf,
                  uint32_t* map) {
  UvMesh* m = s->mesh;
  if (count >= kMinSplitFaces && round < kSingleFaceRound) {
    HeapScope scope;
    uint32_t* labels = scope.alloc_array<uint32_t>(count);
    if (!labels) return 0;
    // The attempts below overwrite the chart's labels, and they need the original ones to
    // recognise its faces, so a copy is kept for restore.
    for (uint32_t i = 0; i < count; ++i) labels[i] = m->face_chart[faces[i]];
    const uint32_t segments = s->segment_count;
    const auto restore = [&] {
      for (uint32_t i = 0; i < count; ++i) m->face_chart[faces[i]] = labels[i];
      s->segment_count = segments;
    };
    const UvProfileStamp t0 = UvProfile_stamp();
    UvChart_weld_uv_vertices(m, faces, count, uf);
    double G = 0;
    UvChart_measure(m, faces, count, uf, map, nullptr, nullptr, &G);
    // The larger of the demands by curvature and by size wins. With 50000 faces and G = 4 pi they
    // are 1.33 and 2.5, rounded up to 3 pieces. A max_chart_faces of 10000 raises that to 5, and 0
    // leaves the term out. The result is capped at 12, and below 3 the chart goes straight to the
    // split in two.
    double want = Uv_fmax(G / (3 * kPi), double(count) / kFacesPerPiece);
    if (m->max_chart_faces) want = Uv_fmax(want, double(count) / m->max_chart_faces);
    const uint32_t pieces = static_cast<uint32_t>(Uv_fmin(std::ceil(want), kMaxPieces));
    UvProfile_nested(24, "  split.curvature", t0);
    if (pieces >= 3) {
      const UvProfileStamp t1 = UvProfile_stamp();
      const int ok = UvSplit_many(s, faces, count, pieces);
      UvProfile_nested(25, "  split.many", t1);
      if (ok) return 1;
    }
    restore();
    if (UvSplit_in_two(s, faces, count)) return 1;
    // Drops the segments of the failed attempt, so the single faces are numbered from the original
    // count.
    restore();
  }
  return Single_faces(s, faces, count);
}

namespace {

constexpr uint32_t kBatchFromFaces = 512;
constexpr uint32_t kParallelBatchFaces = 8192;
constexpr uint64_t kBatchBytes = uint64_t(1) << 28;
constexpr uint64_t kMaxTasks = 4;

// One chart of the parallel batch and what its split made.
struct BatchTask {
  UvSegmenter* shared;
  const uint32_t* faces;
  uint32_t count;
  uint32_t round;
  // Every task of a batch gets the same two arrays, so a split may write only the entries that
  // belong to its own chart.
  uint32_t* union_find;
  uint32_t* index_map;
  uint32_t* local;  // per chart face: new label minus the count at the start
  UvSplitResult result;
};

struct BatchContext {
  BatchTask* tasks;
};

}  // namespace

// Works on shallow copies of the mesh and segmenter whose conflicting arrays are replaced by
// private ones. The shared labels and segments are only read here; UvSplit_failed_charts merges
// the results later on one thread.
void UvSplit_chart_task(void* context, uint32_t, uint64_t first, uint64_t end) {
  BatchContext* b = static_cast<BatchContext*>(context);
  for (uint64_t i = first; i < end; ++i) {
    BatchTask& t = b->tasks[i];
    t.result = UvSplitResult{};
    const UvSegmenter* s = t.shared;
    const UvMesh* m = s->mesh;
    // Private labels, link queue, segments, cluster table and bucket queue;
    // the other per-face arrays are written only at this chart's faces.
    UvMesh pm = *m;
    UvSegmenter ps = *s;
    const uint32_t start = s->segment_count;
    // Covers the whole mesh because the crossing test also looks up labels of neighbours outside
    // the chart. The link array below is indexed by queue position, so it needs room for the
    // chart's faces only.
    pm.face_chart = static_cast<uint32_t*>(Heap_alloc_array(m->face_count, sizeof(uint32_t)));
    pm.face_link = static_cast<uint32_t*>(Heap_alloc_array(uint64_t(t.count) + 1, sizeof(uint32_t)));
    ps.segments = static_cast<UvSegment*>(Heap_alloc_array(uint64_t(start) + 1, sizeof(UvSegment)));
    ps.segment_capacity = uint64_t(start) + 1;
    ps.cluster_first =
        s->cluster_first ? static_cast<uint32_t*>(Heap_alloc_array(uint64_t(s->cluster_count) + 1, sizeof(uint32_t)))
                         : nullptr;
    ps.entries = nullptr, ps.entry_count = 0, ps.entry_capacity = 0;
    ps.mesh = &pm;
    const bool ready = pm.face_chart && pm.face_link && ps.segments && (ps.cluster_first || !s->cluster_first);
    if (ready) {
      std::memcpy(pm.face_chart, m->face_chart, sizeof(uint32_t) * m->face_count);
      std::memcpy(ps.segments, s->segments, sizeof(UvSegment) * start);
      // The sampler reads kUvNone as a cluster not seen yet, so this fill depends on kUvNone
      // having all bits set.
      if (ps.cluster_first) std::memset(ps.cluster_first, 0xFF, sizeof(uint32_t) * s->cluster_count);
      if (UvSplit_chart(&ps, t.faces, t.count, t.round, t.union_find, t.index_map)) {
        const uint32_t made = ps.segment_count - start;
        // Labels are stored relative to the private start, as the final numbers depend on the
        // charts merged earlier. With start 10, labels 10 and 12 become 0 and 2.
        for (uint32_t k = 0; k < t.count; ++k) t.local[k] = pm.face_chart[t.faces[k]] - start;
        std::memmove(ps.segments, ps.segments + start, sizeof(UvSegment) * made);
        t.result = UvSplitResult{ps.segments, made, 1};
        // The records now belong to the result, so the cleanup below must not free them. If the
        // split failed, the result keeps success 0 and no records.
        ps.segments = nullptr;
      }
    }
    Heap_free(pm.face_chart), Heap_free(pm.face_link), Heap_free(ps.segments), Heap_free(ps.cluster_first);
    Heap_free(ps.entries);
  }
}

// On entry a face's label must equal its chart's index in offsets, as the seam reset relies on it.
// Charts that are not batched are split directly on the shared segmenter, after the parallel batch
// has finished.
int UvSplit_failed_charts(UvSegmenter* s, const uint32_t* offsets, const uint32_t* list, uint8_t* status,
                          uint32_t chart_count, uint32_t failed_count, uint32_t round, uint32_t* uf, uint32_t* map) {
  (void)failed_count;
  UvMesh* m = s->mesh;
  const int32_t* off = m->geometry->face_offsets.data;
  HeapScope scope;
  uint32_t* batch = scope.alloc_array<uint32_t>(uint64_t(chart_count) + 1);
  if (!batch) return 0;
  uint32_t batched = 0;
  uint64_t batch_faces = 0;
  for (uint32_t k = 0; k < chart_count; ++k) {
    if (status[k] != 2) continue;
    const uint32_t n = offsets[k + 1] - offsets[k];
    if (n < 2) return 0;
    if (n >= kBatchFromFaces && round < kSingleFaceRound) batch[batched++] = k, batch_faces += n;
    // The failed unfold's cuts inside the chart are undone.
    for (uint32_t i = offsets[k]; i < offsets[k + 1]; ++i) {
      for (int32_t cc = off[list[i]]; cc < off[list[i] + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
        // Only smooth edges with both faces in this chart are cleared; flags on edges of other
        // classes and on the chart's outer border stay.
        if (s->edge_class[c] == kUvEdgeSmooth && t != kUvNone && m->face_chart[m->corner_face[t]] == k) m->seam[c] = 0;
      }
    }
  }
  // The batch of large charts runs on private copies of about 16 bytes per
  // corner and 32 per face each, at most 256 MiB in all.
  const uint64_t task_limit =
      std::min<uint64_t>(kMaxTasks, kBatchBytes / (16 * (uint64_t(m->corner_count) + 2 * uint64_t(m->face_count))));
  BatchTask* tasks = nullptr;
  uint32_t* locals = nullptr;
  uint8_t* in_batch = nullptr;
  // Going parallel takes at least two large charts, enough faces in total and memory for two
  // copies. A mesh of 3 million corners and 1 million faces needs 80 million bytes per task, so
  // three fit; at twice that size one fits and the charts run in turn.
  if (batched >= 2 && batch_faces >= kParallelBatchFaces && task_limit >= 2 && !Parallel_is_serial()) {
    tasks = scope.calloc_array<BatchTask>(batched);
    locals = scope.alloc_array<uint32_t>(batch_faces);
    in_batch = scope.calloc_array<uint8_t>(chart_count);
    if (!tasks || !locals || !in_batch) return 0;
    uint64_t at = 0;
    for (uint32_t i = 0; i < batched; ++i) {
      const uint32_t k = batch[i], n = offsets[k + 1] - offsets[k];
      // Each task writes its labels to its own stretch of locals, which together add up to
      // batch_faces.
      tasks[i] = BatchTask{s, list + offsets[k], n, round, uf, map, locals + at, UvSplitResult{}};
      at += n;
      in_batch[k] = 1;
    }
    BatchContext context{tasks};
    ParallelItemOptions items{};
    items.max_threads = static_cast<uint32_t>(task_limit);
    Parallel_for_each_weighted(batched, &items, UvSplit_chart_task, &context);
  }
  int ok = 1;
  // Merges in chart order, whatever order the tasks finished in, so the segment numbers do not
  // depend on thread timing. The batch list ascends too, so i only has to move forward.
  for (uint32_t k = 0, i = 0; ok && k < chart_count; ++k) {
    if (status[k] != 2) continue;
    if (!in_batch || !in_batch[k]) {
      ok = UvSplit_chart(s, list + offsets[k], offsets[k + 1] - offsets[k], round, uf, map);
      continue;
    }
    while (batch[i] != k) ++i;
    BatchTask& t = tasks[i];
    ok = t.result.success;
    const uint32_t base = s->segment_count;
    for (uint32_t j = 0; ok && j < t.result.count; ++j) {
      const UvSegment& g = t.result.segments[j];
      // The call makes room and gives out the next number; the record it made is then replaced by
      // the complete one from the task.
      const int64_t at = UvSegmenter_add_segment(s, g.centre, g.weight);
      if (at < 0) {
        ok = 0;
        break;
      }
      s->segments[at] = g;
    }
    // Turns relative labels into final ones: with 25 segments before this chart, local label 2
    // becomes 27.
    for (uint32_t j = 0; ok && j < t.count; ++j) m->face_chart[t.faces[j]] = base + t.local[j];
  }
  // Comes before the failure return, because the records of all tasks are owned here whether or
  // not the merge succeeded.
  if (tasks)
    for (uint32_t i = 0; i < batched; ++i) Heap_free(tasks[i].result.segments);
  if (!ok) return 0;
  // Waits until every split is done, since a border can lie between two charts that were both
  // split and needs the final labels on both sides. Both corners of an edge are flagged, so a
  // neighbour in an untouched chart sees the seam as well.
  for (uint32_t k = 0; k < chart_count; ++k) {
    if (status[k] != 2) continue;
    status[k] = 0;
    for (uint32_t i = offsets[k]; i < offsets[k + 1]; ++i) {
      for (int32_t cc = off[list[i]]; cc < off[list[i] + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
        if (t != kUvNone && m->face_chart[m->corner_face[t]] != m->face_chart[list[i]]) m->seam[c] = 1, m->seam[t] = 1;
      }
    }
  }
  return 1;
}

// Visits faces from the highest field value down, growing regions from the extremities inward and
// joining them where they meet. A region that looks like a limb at such a meeting is cut off
// instead of joined. x is the least share of the chart's area a limb may have.
uint32_t UvSplit_limbs(UvSegmenter* s, const uint32_t* faces, uint32_t count, double x) {
  UvMesh* m = s->mesh;
  if (count < kMinLimbFaces || !s->cluster) return 0;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  HeapScope scope;
  double* field = scope.alloc_array<double>(count);
  if (!field) return 0;
  const UvProfileStamp t0 = UvProfile_stamp();
  const uint32_t seeds = UvSplit_sample_seeds(s, faces, count, kMaxSeeds, nullptr, field);
  UvProfile_nested(30, "  limb.samples+field", t0);
  if (seeds < 2) return 0;
  const UvProfileStamp t1 = UvProfile_stamp();
  const double A = Chart_area(m, faces, count);
  uint32_t* order = scope.alloc_array<uint32_t>(count);
  uint32_t* scratch = scope.alloc_array<uint32_t>(2 * uint64_t(count));
  // The sweep visits faces in field order, far apart in memory. Regions
  // are numbered by their face's place in that order, so a face's region
  // and its neighbours' (of a like field value) lie close together; each
  // face's neighbours and edge lengths are laid out first in chart order.
  struct Region {
    uint32_t parent;
    // 0 for a plain region, 1 for one that holds a face where a limb was cut, 2 for a cut limb,
    // which no longer grows or joins.
    uint8_t status;
    // Total area, highest field value, and the length of edges leading to chart faces the sweep
    // has not yet taken in.
    double area, max, open;
  };
  struct Side {
    uint32_t step;  // the neighbour's place in the sweep, kUvNone outside the chart
    // Left unset when step is kUvNone, so step has to be tested first.
    double length;
  };
  struct Step {
    uint32_t side_begin, side_end;
    double area, field;
  };
  Region* region = scope.alloc_array<Region>(count);
  uint32_t* side_start = scope.alloc_array<uint32_t>(uint64_t(count) + 1);
  uint32_t* rank = scope.alloc_array<uint32_t>(count);
  Step* steps = scope.alloc_array<Step>(count);
  uint32_t* segment_of = scope.alloc_array<uint32_t>(count);
  // scratch is not tested because the ordering accepts null and falls back to its slower sort.
  if (!order || !region || !side_start || !rank || !steps || !segment_of) return 0;
  UvSplit_order_by_value(field, order, scratch, count);
  // The sampler left node numbers in hops, so the local indices must be written after it has run.
  for (uint32_t i = 0; i < count; ++i) s->hops[faces[i]] = i;  // face -> local index
  uint64_t corners = 0;
  for (uint32_t i = 0; i < count; ++i) {
    side_start[i] = static_cast<uint32_t>(corners);
    corners += static_cast<uint64_t>(off[faces[i] + 1] - off[faces[i]]);
  }
  side_start[count] = static_cast<uint32_t>(corners);
  Side* sides = scope.alloc_array<Side>(corners);
  if (!sides) return 0;
  for (uint32_t step = 0; step < count; ++step) {
    const uint32_t f = order[step];
    rank[f] = step;
    steps[step] = Step{side_start[f], side_start[f + 1], m->face_area[faces[f]], field[f]};
  }
  for (uint32_t i = 0; i < count; ++i) {
    Side* out = sides + side_start[i];
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc, ++out) {
      const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
      // Unlike the crossing test of the other splits, this one lets the sweep pass over seam-class
      // edges; only a missing twin or another chart stops it.
      if (t == kUvNone || m->face_chart[m->corner_face[t]] != chart) {
        out->step = kUvNone;
        continue;
      }
      out->step = rank[s->hops[m->corner_face[t]]];
      out->length = UvMesh_edge_length(m, c);
    }
  }
  // Finds a region's root, shortening the path on the way. A join makes the current face the
  // parent, so the root is the face that joined the region last.
  const auto find = [region](uint32_t r) {
    while (region[r].parent != r) region[r].parent = region[region[r].parent].parent, r = region[r].parent;
    return r;
  };
  constexpr uint32_t kAhead = 8;
  uint32_t limbs = 0;
  for (uint32_t f = 0; f < count; ++f) {  // f: the face's place in the sweep
    if (f + kAhead < count) __builtin_prefetch(sides + steps[f + kAhead].side_begin);
    const Step& sf = steps[f];
    Region& rf = region[f];
    rf.parent = f, rf.area = sf.area, rf.max = sf.field, rf.open = 0, rf.status = 0;
    uint32_t touch[kMaxRegions];
    double shared[kMaxRegions];
    uint32_t nt = 0;
    for (uint32_t e = sf.side_begin; e < sf.side_end; ++e) {
      const uint32_t g = sides[e].step;
      if (g == kUvNone) continue;
      const double len = sides[e].length;
      // Places below f have been visited and belong to some region; places above f are still open
      // border.
      if (g > f) {  // not visited yet
        rf.open += len;
        continue;
      }
      const uint32_t r = find(g);
      // Skipping cut limbs here is what keeps them from being joined again by later faces.
      if (r == f || region[r].status == 2) continue;
      // Adds up the border length per distinct region, as several sides of a face may touch the
      // same one. Regions beyond kMaxRegions are ignored at this face.
      uint32_t k = 0;
      while (k < nt && touch[k] != r) ++k;
      if (k == nt) {
        if (nt == kMaxRegions) continue;
        touch[nt] = r, shared[nt] = 0, ++nt;
      }
      shared[k] += len;
    }
    bool cut[kMaxRegions] = {false};
    if (nt >= 2) {
      for (uint32_t k = 0; k < nt; ++k) {
        const Region& rr = region[touch[k]];
        // A limb must not contain an earlier cut and must hold between x and a third of the
        // chart's area.
        if (rr.status != 0 || rr.area < x * A || rr.area > A / 3) continue;
        // The limb must be long and its opening narrow. With area 100 the field has to fall by at
        // least 9 from the tip to this face, and the open border may be at most about 31.6 long.
        if (rr.max - sf.field < 0.9 * std::sqrt(rr.area) || rr.area < 0.1 * rr.open * rr.open) continue;
        for (uint32_t j = 0; j < nt; ++j) {
          if (j == k) continue;
          // Something substantial must lie on the other side: a region with an earlier cut, or one
          // of enough area. For a limb of area 100 and x * A = 10 that means at least 25, so a
          // small bump does not trigger a cut.
          if (region[touch[j]].status == 1 || region[touch[j]].area >= Uv_fmax(x * A, rr.area / 4)) {
            cut[k] = true;
            break;
          }
        }
      }
    }
    bool any_cut = false;
    // Marks are set only after every region at this face has been judged, so two limbs that meet
    // here can both be cut without one decision affecting the other.
    for (uint32_t k = 0; k < nt; ++k) {
      if (cut[k]) {
        region[touch[k]].status = 2, ++limbs, any_cut = true;
      }
    }
    if (any_cut) rf.status = 1;
    for (uint32_t k = 0; k < nt; ++k) {
      if (cut[k]) continue;
      Region& rr = region[touch[k]];
      rr.parent = f;
      rf.area += rr.area;
      rf.max = Uv_fmax(rf.max, rr.max);
      // The shared edges are now inside the region. An open border of 5 that shares 1 with a face
      // having 2 of its own open gives 2 + 5 - 1 = 6.
      rf.open += rr.open - shared[k];
      if (rr.status == 1) rf.status = 1;
    }
  }
  UvProfile_nested(31, "  limb.sweep", t1);
  // No label or segment has been changed up to here, so the chart is still whole.
  if (limbs == 0) return 0;
  const uint32_t first = s->segment_count;
  for (uint32_t i = 0; i < count; ++i) segment_of[i] = kUvNone;
  // Makes one segment per remaining region, cut limbs included, with the first listed face of the
  // region as its centre. Labels are written in a second loop, once all segments exist.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = find(rank[i]);
    if (segment_of[r] == kUvNone) {
      const int64_t k = UvSegmenter_add_segment(s, faces[i], A);
      if (k < 0) return 0;
      segment_of[r] = static_cast<uint32_t>(k);
    }
  }
  for (uint32_t i = 0; i < count; ++i) m->face_chart[faces[i]] = segment_of[find(rank[i])];
  if (!UvSegmenter_refit(s, faces, count, first)) return 0;
  return limbs;
}

}  // namespace brim
