// Neighbour-average smoothing over point rings, Jacobi style: every step
// reads one buffer and writes the other, the thread's face scratch serving
// as the second.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Moves points towards the average of their ring neighbours over several steps. The driver checks
// its input, then gives each step a job that names the buffer to read and the buffer to write, and
// ranges of that job can run in parallel because a step does not write what it reads. The buffers
// trade roles after a step, so a point that stays put must still be right in both. The rings are
// borrowed from the edge topology, which has to outlive their use.
struct SmoothJob {
  const VertexRings* rings;
  const float* ix;
  const float* iy;
  const float* iz;
  float* ox;
  float* oy;
  float* oz;
  const uint8_t* mask;
  const float* weights;
  const uint32_t* subset;
  float factor;
  uint64_t n;
  uint32_t mode;
};

// The range lo to hi - 1 counts points, or entries of subset when there is one. A new position
// depends on the input buffer alone, so the split into ranges does not change the result.
void SmoothStep(const SmoothJob& j, uint64_t lo, uint64_t hi) {
  const uint32_t* off = j.rings->offsets;
  const uint32_t* list = j.rings->list;
  for (uint64_t item = lo; item < hi; ++item) {
    const uint64_t p = j.subset ? j.subset[item] : item;
    if (p >= j.n) continue;
    const float px = j.ix[p], py = j.iy[p], pz = j.iz[p];
    float s = j.factor;
    bool moves = true;
    if (j.weights) {
      const float w = j.weights[p];
      if (w > 1e-8f)
        s = w * j.factor;
      else
        moves = false;
    }
    // Mode 1 pins masked points; mode 0 moves only masked ones.
    if (j.mode == 1 ? (j.mask && j.mask[p]) : !(j.mask && j.mask[p])) moves = false;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    uint32_t count = 0;
    if (moves) {
      for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
        const uint32_t q = list[k];
        // Mode 0 also leaves unmasked neighbours out of the average. The mask is read without a
        // null test here because the driver refuses mode 0 without a mask.
        if (q >= j.n || (j.mode == 0 && !j.mask[q])) continue;
        sx += j.ix[q];
        sy += j.iy[q];
        sz += j.iz[q];
        ++count;
      }
    }
    // A point that does not move is still written, or the output would keep a value from an older
    // step or from earlier scratch use.
    if (count == 0) {
      j.ox[p] = px;
      j.oy[p] = py;
      j.oz[p] = pz;
      continue;
    }
    const float inv = 1.0f / static_cast<float>(count);
    // With px 1, neighbours at 3 and 5 and s 0.5, the average is 4 and the point lands on 2.5.
    j.ox[p] = px + (sx * inv - px) * s;
    j.oy[p] = py + (sy * inv - py) * s;
    j.oz[p] = pz + (sz * inv - pz) * s;
  }
}

}  // namespace

VertexRings MeshOps_topology_rings(EdgeTopology* t) {
  VertexRings r{nullptr, nullptr, 0};
  if (!t || !EdgeTopology_vertex_neighbors(t)) return r;
  // The last point's ring ends at offsets[point_count], hence one entry more than there are
  // points.
  if (t->point_neighbor_offsets.count < uint64_t{t->point_count} + 1) return r;
  r.offsets = reinterpret_cast<const uint32_t*>(t->point_neighbor_offsets.data);
  r.list = reinterpret_cast<const uint32_t*>(t->point_neighbors.data);
  r.point_count = t->point_count;
  // An empty neighbour list may have no storage; give it a harmless one.
  static const uint32_t kNone = 0;
  if (!r.list) r.list = &kNone;
  return r;
}

void MeshOps_copy3_body(const Copy3& c, uint32_t, uint64_t lo, uint64_t hi) {
  if (hi <= lo) return;
  const size_t bytes = (hi - lo) * sizeof(float);
  float* d[3] = {c.dx, c.dy, c.dz};
  const float* s[3] = {c.sx, c.sy, c.sz};
  for (int k = 0; k < 3; ++k) {
    if (d[k] == s[k]) continue;
    // Only the part from lo to hi is compared, since that is all this call touches; memcpy
    // requires that the two parts do not overlap.
    const bool apart = d[k] + hi <= s[k] + lo || s[k] + hi <= d[k] + lo;
    if (apart)
      std::memcpy(d[k] + lo, s[k] + lo, bytes);
    else
      std::memmove(d[k] + lo, s[k] + lo, bytes);
  }
}

void MeshOps_copy3(const Copy3& c, uint64_t n) {
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192,
                    [&c](uint32_t w, uint64_t lo, uint64_t hi) { MeshOps_copy3_body(c, w, lo, hi); });
}

void MeshOps_smooth_iterate(const VertexRings* rings, float* x, float* y, float* z, uint64_t n, int32_t iterations,
                            float factor, const uint8_t* mask, uint32_t mode, const float* weights,
                            const uint32_t* subset, uint64_t subset_count) {
  if (!rings || !x || !y || !z || !rings->offsets || !rings->list || n == 0 || n != rings->point_count ||
      iterations <= 0 || (subset && subset_count == 0))
    return;
  if (mode == 0 && !mask) return;  // nothing is marked, so nothing moves
  if (!MeshOps_face_normal_scratch(n)) return;
  float** scratch = MeshOps_thread_scratch()->face_floats;
  // A step skips points outside the subset, so the scratch copy has to
  // start with their values too.
  if (subset) MeshOps_copy3({scratch[0], scratch[1], scratch[2], x, y, z}, n);
  float* src[3] = {x, y, z};
  float* dst[3] = {scratch[0], scratch[1], scratch[2]};
  const uint64_t items = subset ? subset_count : n;
  for (int32_t it = 0; it < iterations; ++it) {
    const SmoothJob job{rings, src[0], src[1], src[2], dst[0], dst[1], dst[2], mask,
                        weights, subset, factor, n, mode};
    Parallel_for_from(kMeshOpsSerialBelow, 0, items, 1024,
                      [&job](uint32_t, uint64_t lo, uint64_t hi) { SmoothStep(job, lo, hi); });
    // Three steps run x to scratch, scratch to x, x to scratch; the last swap then leaves src on
    // the scratch, which the test below detects.
    for (int k = 0; k < 3; ++k) {
      float* t = src[k];
      src[k] = dst[k];
      dst[k] = t;
    }
  }
  // After an odd count the result sits in the scratch.
  if (src[0] != x) MeshOps_copy3({x, y, z, src[0], src[1], src[2]}, n);
}

}  // namespace brim
