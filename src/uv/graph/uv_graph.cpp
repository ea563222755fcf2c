// Dijkstra with an indexed binary heap and inverse-distance interpolation.
#include "uv/graph/uv_graph.h"

#include <cfloat>

namespace brim {

namespace {

// a sorts before b: smaller distance, then lower node.
inline bool Before(const double* d, uint32_t a, uint32_t b) { return d[a] < d[b] || (d[a] == d[b] && a < b); }

// Carries a hole from slot i towards the root and writes node once, where it stops. i is the old
// size for an insertion or pos[node] after its distance fell; pos follows each move, so later
// calls find the right slot.
void Sift_up(uint32_t* heap, uint32_t* pos, const double* d, uint32_t i, uint32_t node) {
  while (i > 0) {
    const uint32_t parent = (i - 1) / 2;
    if (!Before(d, node, heap[parent])) break;
    heap[i] = heap[parent], pos[heap[i]] = i;
    i = parent;
  }
  heap[i] = node, pos[node] = i;
}

// Refills the root after a removal. node is the entry from the slot just cut off, so it lies
// outside size and cannot be overwritten before it is placed.
void Sift_down(uint32_t* heap, uint32_t* pos, const double* d, uint32_t size, uint32_t node) {
  uint32_t i = 0;
  for (;;) {
    const uint32_t l = 2 * i + 1;
    if (l >= size) break;
    uint32_t child = l;
    if (l + 1 < size && Before(d, heap[l + 1], heap[l])) child = l + 1;
    if (!Before(d, heap[child], node)) break;
    heap[i] = heap[child], pos[heap[i]] = i;
    i = child;
  }
  heap[i] = node, pos[node] = i;
}

}  // namespace

void Graph_shortest_paths(const uint32_t* offsets, const GraphEdge* edges, double* d, uint32_t* heap, uint32_t* pos,
                          uint32_t node_count, uint32_t source) {
  for (uint32_t i = 0; i < node_count; ++i) pos[i] = kUvNone;
  d[source] = 0;
  uint32_t size = 1;
  heap[0] = source, pos[source] = 0;
  while (size > 0) {
    const uint32_t t = heap[0];
    // The node is settled. With non-negative weights no later path is strictly shorter, so it does
    // not re-enter the heap in this run.
    pos[t] = kUvNone;
    if (--size > 0) Sift_down(heap, pos, d, size, heap[size]);
    for (uint32_t e = offsets[t]; e < offsets[t + 1]; ++e) {
      const uint32_t m = edges[e].to;
      const double nd = edges[e].weight + d[t];
      // Ties keep the old distance. Distances left by earlier sources also stop the search
      // wherever they are already as near.
      if (!(d[m] > nd)) continue;
      d[m] = nd;
      if (pos[m] == kUvNone) {
        Sift_up(heap, pos, d, size++, m);
      } else {
        Sift_up(heap, pos, d, pos[m], m);
      }
    }
  }
}

void Graph_shortest_paths_range(void* context, uint32_t, uint64_t first, uint64_t end) {
  const GraphPathsRange* r = static_cast<const GraphPathsRange*>(context);
  const uint64_t n = r->node_count;
  for (uint64_t i = first; i < end; ++i) {
    double* d = r->distances + i * n;
    // Graph_shortest_paths resets pos but not the distances. Nodes the source cannot reach keep
    // DBL_MAX.
    for (uint64_t k = 0; k < n; ++k) d[k] = DBL_MAX;
    Graph_shortest_paths(r->offsets, r->edges, d, r->heaps + i * n, r->positions + i * n, r->node_count,
                         r->sources[i]);
  }
}

void Graph_idw_range(void* context, uint32_t, uint64_t first, uint64_t end) {
  const GraphIdwRange* r = static_cast<const GraphIdwRange*>(context);
  for (uint64_t i = first; i < end; ++i) {
    const uint32_t f = r->faces[i], k = r->face_node[f];
    const double* c = r->mesh->face_centroid + 3 * f;
    const auto weight = [&](uint32_t node) {
      const double* p = r->centres + 3 * node;
      const double dx = c[0] - p[0], dy = c[1] - p[1], dz = c[2] - p[2];
      // The small term keeps the weight finite when the centroid lies on a centre: the weight is
      // then 1e30 and that node dominates the mean.
      return 1.0 / (dx * dx + dy * dy + dz * dz + 1e-30);
    };
    // The face's own node starts the sums, so a node without edges simply yields its own value.
    double w = weight(k), sum = w * r->values[k], total = w;
    for (uint32_t e = r->offsets[k]; e < r->offsets[k + 1]; ++e) {
      const uint32_t m = r->edges[e].to;
      w = weight(m);
      sum += w * r->values[m], total += w;
    }
    r->out[i] = sum / total;
  }
}

}  // namespace brim
