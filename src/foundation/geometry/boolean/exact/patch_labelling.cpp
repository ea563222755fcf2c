// Inside/outside labelling: output triangles joined into patches across the
// edges where exactly two sides meet with matching winding steps, then one
// axis-parallel ray per patch through the folded input triangles, with
// every decision taken by the exact predicates. Rays that graze an edge, a
// vertex or a foreign coplanar triangle are retried from another point,
// axis or direction.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "foundation/geometry/boolean/exact/gbx_label.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

namespace {

constexpr int32_t kStageLabel = 2;
constexpr uint32_t kMaxCandidates = 8;
constexpr uint32_t kWeightRows = 5;
constexpr uint64_t kPatchGrain = 4;
constexpr uint64_t kSerialPatches = 4;
constexpr double kExplicitBonus = 1e30;
constexpr double kRayBoxWiden = 1.001;
constexpr double kRayBoxFloor = 1e-300;
constexpr double kRayFar = 1e300;
constexpr double kFourPi = 12.566370614359172;

// Positive weights keep each query point strictly inside its triangle. The first row gives the
// centroid; the unequal rows move the point elsewhere, so a ray that hit an edge or vertex has a
// fresh chance. Row {1, 2, 4} gives (P + 2Q + 4R) / 7.
constexpr uint32_t kQueryWeights[kWeightRows][3] = {{1, 1, 1}, {1, 2, 4}, {4, 1, 2}, {2, 4, 1}, {3, 5, 11}};

inline double coord(const PointRecord& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// The query point (a P + b Q + c R) / (a + b + c) of three stored points,
// with its error bound.
PointRecord derived_point(const PointStore& st, const uint32_t* v, const uint32_t* w) {
  // The refs keep the definition of the point, three vertex indices followed by three integer
  // weights, while x, y, z and err hold only its rounded position. Both must describe the same
  // point, because the ray box uses the rounded form and the orientation tests receive the whole
  // record.
  PointRecord q{};
  q.kind = kDerived;
  for (int k = 0; k < 3; ++k) {
    q.refs[k] = v[k];
    q.refs[3 + k] = w[k];
  }
  const double sum = static_cast<double>(w[0] + w[1] + w[2]);
  double out[3], err = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    Approx acc{0.0, 0.0};
    // The weights enter with zero error and their sum is a small integer, at most 19, that a
    // double holds exactly, so the bound grows only from the stored coordinates and the rounding.
    for (int k = 0; k < 3; ++k) {
      const PointRecord& p = st.points[v[k]];
      const Approx term = approx_mul({static_cast<double>(w[k]), 0.0}, {coord(p, axis), p.err});
      acc = k == 0 ? term : approx_add(acc, term);
    }
    const Approx r = approx_div_exact(acc, sum);
    out[axis] = r.v;
    // One bound serves all three axes, so it has to be the largest of them.
    err = std::max(err, r.e);
  }
  q.x = out[0];
  q.y = out[1];
  q.z = out[2];
  q.err = err;
  return q;
}

bool covers(const PointStore& st, uint32_t seed, uint32_t input_triangle) {
  for (uint32_t k = st.coverage_offsets[seed]; k < st.coverage_offsets[seed + 1]; ++k)
    if (st.coverage_triangles[k] == input_triangle) return true;
  return false;
}

// A fold one of whose members lies under the seed: the seed's own surface.
bool fold_covers_seed(const PointStore& st, uint32_t fold, uint32_t seed) {
  for (uint32_t m = st.fold_offsets[fold]; m < st.fold_offsets[fold + 1]; ++m)
    if (covers(st, seed, st.fold_members[m])) return true;
  return false;
}

// Boxes are stored as three minima followed by three maxima. The comparisons are strict, so boxes
// that merely touch still overlap and a flat triangle box is not lost.
bool boxes_overlap(const double* a, const double* b) {
  for (int k = 0; k < 3; ++k)
    if (a[k] > b[3 + k] || b[k] > a[3 + k]) return false;
  return true;
}

}  // namespace

// Shared state for the workers of one labelling run; it owns none of the arrays. Steps and parity
// are only read here, and each triangle belongs to exactly one patch, so workers on different
// patches write different rows of windings. The counters are the only members that several workers
// update, hence the atomics.
struct PatchLabeler {
  const PreparedMesh* mesh;
  const PointStore* store;
  const uint8_t* operand_open;
  uint32_t layers;  // L
  const HeapVector<uint32_t>* patch_offsets;
  const HeapVector<uint32_t>* patch_triangles;
  const HeapVector<int32_t>* winding_steps;
  const HeapVector<uint8_t>* parity;
  HeapVector<double>* windings;
  std::atomic<uint64_t> rays{0}, retries{0}, failed{0};

  // One ray and its running result. The ray runs along the axis missing from axis_q and axis_r,
  // towards dir, which is 1 or -1. Once degenerate is set, acc may be partial and must be
  // discarded.
  struct Hit {
    int axis_q, axis_r;
    int dir;
    const PointRecord* query;
    uint32_t seed;
    HeapVector<int64_t>* acc;
    bool degenerate;
  };

  void label(uint32_t worker, uint64_t first, uint64_t end);
  void cast_ray(const double* ray_box, Hit& hit) const;
  void hit_test(uint32_t fold, Hit& hit) const;
};

void PatchLabeler::hit_test(uint32_t fold, Hit& hit) const {
  const PointStore& st = *store;
  const PointRecord& a = st.points[st.folded_triangles[3 * fold]];
  const PointRecord& b = st.points[st.folded_triangles[3 * fold + 1]];
  const PointRecord& c = st.points[st.folded_triangles[3 * fold + 2]];
  const int Q = hit.axis_q, R = hit.axis_r;
  // Projecting along the ray turns the crossing test into point in triangle: the query is inside
  // when no edge orientation opposes m. The comparisons with -m, and the sums further down, use
  // these signs as -1, 0 or 1.
  const int32_t m = orient2d_explicit(coord(a, Q), coord(a, R), coord(b, Q), coord(b, R), coord(c, Q), coord(c, R));
  const PointRecord& q = *hit.query;
  const int32_t o1 = st.orient2d(q, a, b, Q, R), o2 = st.orient2d(q, b, c, Q, R), o3 = st.orient2d(q, c, a, Q, R);
  // The triangle is edge-on to the ray. It can meet the ray only if the query projects onto the
  // same line, which makes all three orientations zero; otherwise it is a plain miss.
  if (m == 0) {
    if (o1 == 0 && o2 == 0 && o3 == 0) hit.degenerate = true;
    return;
  }
  if (o1 == -m || o2 == -m || o3 == -m) return;
  const bool on_boundary = o1 == 0 || o2 == 0 || o3 == 0;
  // The side of the plane is settled before the boundary case, so a triangle behind the origin
  // never spoils the ray, even when its edge or vertex lines up with it.
  const int32_t B = st.orient3d_plane(a, b, c, q);
  // The query lies on this triangle itself. That is expected for the seed's own surface, which is
  // left out of the count and accounted for later through the seed's winding step; on any other
  // fold the count would be ambiguous.
  if (B == 0) {
    if (!fold_covers_seed(st, fold, hit.seed)) hit.degenerate = true;
    return;
  }
  if (B * hit.dir * m > 0) return;
  if (on_boundary) {
    hit.degenerate = true;
    return;
  }
  // A proper crossing adds the signed multiplicity of each member to its operand. Leaving a closed
  // outward-facing surface gives dir * m = 1 and so +1, entering it gives -1; a ray starting
  // outside and passing through sums to 0, one starting inside to 1.
  for (uint32_t k = st.fold_offsets[fold]; k < st.fold_offsets[fold + 1]; ++k) {
    const int32_t op = mesh->triangle_operand[st.fold_members[k]];
    (*hit.acc)[static_cast<uint32_t>(op)] += st.fold_signs[k] * hit.dir * m;
  }
}

void PatchLabeler::cast_ray(const double* ray_box, Hit& hit) const {
  const PointStore& st = *store;
  const BoxTree& tree = st.box_tree;
  // With no nodes there is nothing to cross, and the zeroed counts stand as the result.
  if (tree.nodes.empty()) return;
  uint32_t stack[128];
  HeapVector<uint32_t> spill;  // deeper than any balanced tree gets; kept for safety
  int top = 0;
  stack[top++] = 0;
  while (top > 0 || !spill.empty()) {
    uint32_t n;
    if (!spill.empty()) {
      n = spill.back();
      spill.pop_back();
    } else {
      n = stack[--top];
    }
    const BoxNode& node = tree.nodes[n];
    if (!boxes_overlap(node.box, ray_box)) continue;
    // A count of zero marks an inner node whose two children sit next to each other; otherwise the
    // node is a leaf and first_or_left indexes into order.
    if (node.count == 0) {
      for (uint32_t child : {node.first_or_left, node.first_or_left + 1}) {
        if (top < 128)
          stack[top++] = child;
        else
          spill.push_back(child);
      }
      continue;
    }
    for (uint32_t k = 0; k < node.count && !hit.degenerate; ++k) {
      const uint32_t fold = tree.order[node.first_or_left + k];
      if (boxes_overlap(&st.triangle_boxes[6 * static_cast<size_t>(fold)], ray_box)) hit_test(fold, hit);
    }
  }
}

void PatchLabeler::label(uint32_t /*worker*/, uint64_t first, uint64_t end) {
  *stage_tag_slot() = kStageLabel;
  const PointStore& st = *store;
  const HeapVector<int32_t>& steps = *winding_steps;
  const uint32_t L = layers;
  HeapVector<int64_t> acc(L);
  HeapVector<double> front(L);
  for (uint64_t patch = first; patch < end; ++patch) {
    const uint32_t t0 = (*patch_offsets)[patch], t1 = (*patch_offsets)[patch + 1];
    // The largest triangles, those on explicit points first.
    std::pair<double, uint32_t> cand[kMaxCandidates];
    uint32_t count = 0;
    for (uint32_t k = t0; k < t1; ++k) {
      const uint32_t t = (*patch_triangles)[k];
      const PointRecord& p0 = st.points[st.out_triangles[3 * t]];
      const PointRecord& p1 = st.points[st.out_triangles[3 * t + 1]];
      const PointRecord& p2 = st.points[st.out_triangles[3 * t + 2]];
      const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
      const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
      const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      // The score is twice the triangle's area plus 1e30 for each corner below explicit_count.
      // Three such corners score about 3e30 and beat two at about 2e30 for any area of ordinary
      // size.
      double score = std::sqrt(cx * cx + cy * cy + cz * cz);
      for (int j = 0; j < 3; ++j)
        if (st.out_triangles[3 * t + j] < st.explicit_count) score += kExplicitBonus;
      if (count < kMaxCandidates) {
        cand[count++] = {score, t};
        continue;
      }
      // The table is full, so the new triangle replaces the lowest score only if it beats it. This
      // keeps the best eight without sorting the whole patch.
      uint32_t low = 0;
      for (uint32_t j = 1; j < count; ++j)
        if (cand[j].first < cand[low].first) low = j;
      if (score > cand[low].first) cand[low] = {score, t};
    }
    std::stable_sort(cand, cand + count, [](const auto& x, const auto& y) { return x.first > y.first; });

    bool labelled = false;
    // Every candidate is tried with one weight row before the next row is used. With 8 candidates,
    // m = 0 to 7 are the centroids and m = 8 returns to the first candidate with weights {1, 2,
    // 4}.
    for (uint32_t m = 0; count > 0 && m < kWeightRows * count && !labelled; ++m) {
      const uint32_t seed = cand[m % count].second;
      const uint32_t* v = &st.out_triangles[3 * seed];
      const PointRecord query = derived_point(st, v, kQueryWeights[m / count]);
      const int ax = st.out_axis[seed];
      for (int step = 0; step < 3 && !labelled; ++step) {
        const int P = (ax + step) % 3, Q = (P + 1) % 3, R = (P + 2) % 3;
        // P, Q and R are in cyclic order, so S is the sign of the seed normal's component along P.
        // Zero means the ray would run inside the seed's plane, and the axis is skipped.
        const int32_t S = st.orient2d(st.points[v[0]], st.points[v[1]], st.points[v[2]], Q, R);
        if (S == 0) continue;
        for (const int dir : {1, -1}) {
          rays.fetch_add(1, std::memory_order_relaxed);
          std::fill(acc.begin(), acc.end(), 0);
          Hit hit{Q, R, dir, &query, seed, &acc, false};
          // The box is widened by the error bound because the query coordinates are rounded;
          // without that, the tree could cull a triangle that the true ray meets.
          const double widen = query.err * kRayBoxWiden + kRayBoxFloor;
          double box[6] = {query.x - widen, query.y - widen, query.z - widen,
                           query.x + widen, query.y + widen, query.z + widen};
          if (dir > 0)
            box[3 + P] = kRayFar;
          else
            box[P] = -kRayFar;
          cast_ray(box, hit);
          if (hit.degenerate) {
            retries.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          // front is the winding on the side the seed's normal points to, and the step s is back
          // minus front. A ray leaving along the normal reads front directly; one leaving
          // backwards reads the back. On a closed outward surface with s = 1 the backward ray
          // counts 1, giving 1 - 1 = 0. The solid-angle sum without the seed's surface lies midway
          // between the sides, for example 0.5, hence minus s / 2.
          for (uint32_t j = 0; j < L; ++j) {
            const int32_t s = steps[static_cast<size_t>(seed) * L + j];
            if (operand_open && operand_open[j])
              front[j] = generalized_winding(*mesh, st, j, query, seed) - s / 2.0;
            else if (dir * S > 0)
              front[j] = static_cast<double>(acc[j]);
            else
              front[j] = static_cast<double>(acc[j] - s);
          }
          if (label_debug_enabled())
            std::fprintf(stderr, "patch %zu size=%u f=%u axis=%d dir=%d sf=%d q=(%.4f %.4f %.4f) w=[%d %d] d=[%d %d]\n",
                         static_cast<size_t>(patch), t1 - t0, seed, P, dir, S, query.x, query.y, query.z,
                         static_cast<int>(acc[0]), L > 1 ? static_cast<int>(acc[1]) : 0,
                         steps[static_cast<size_t>(seed) * L], L > 1 ? steps[static_cast<size_t>(seed) * L + 1] : 0);
          const uint8_t seed_parity = (*parity)[seed];
          for (uint32_t k = t0; k < t1; ++k) {
            const uint32_t t = (*patch_triangles)[k];
            // A triangle facing the other way from the seed has the seed's back as its front, so
            // it takes front + step. The seed's step serves the whole patch because triangles were
            // joined only where their steps agree up to that flip.
            for (uint32_t j = 0; j < L; ++j)
              (*windings)[static_cast<size_t>(t) * L + j] =
                  (*parity)[t] == seed_parity ? front[j] : front[j] + steps[static_cast<size_t>(seed) * L + j];
          }
          labelled = true;
          break;
        }
      }
    }
    // After all points, axes and directions fail, the patch keeps the zeros that windings was
    // filled with, and label_patches returns false.
    if (!labelled) failed.fetch_add(1, std::memory_order_relaxed);
  }
}

// Sums the signed solid angles that the operand's triangles subtend at q and divides by the full
// sphere, so open surfaces yield fractions. It works in plain doubles from the rounded query
// position and visits every fold, unlike the ray cast.
double generalized_winding(const PreparedMesh& mesh, const PointStore& st, uint32_t operand, const PointRecord& q,
                           uint32_t seed) {
  const uint64_t folds = st.folded_triangles.size() / 3;
  double sum = 0.0;
  for (uint64_t f = 0; f < folds; ++f) {
    int32_t d = 0;
    for (uint32_t k = st.fold_offsets[f]; k < st.fold_offsets[f + 1]; ++k)
      if (static_cast<uint32_t>(mesh.triangle_operand[st.fold_members[k]]) == operand) d += st.fold_signs[k];
    // Folds whose members cancel for this operand add nothing. The seed's own surface is skipped
    // because its solid angle jumps between the two sides at a point lying on it; the caller
    // corrects with half a step.
    if (d == 0 || fold_covers_seed(st, static_cast<uint32_t>(f), seed)) continue;
    double P[3][3];
    for (int c = 0; c < 3; ++c) {
      const PointRecord& p = st.points[st.folded_triangles[3 * f + c]];
      P[c][0] = p.x - q.x;
      P[c][1] = p.y - q.y;
      P[c][2] = p.z - q.z;
    }
    const double *A = P[0], *B = P[1], *C = P[2];
    const double bxc[3] = {B[1] * C[2] - B[2] * C[1], B[2] * C[0] - B[0] * C[2], B[0] * C[1] - B[1] * C[0]};
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const double la = std::sqrt(dot(A, A)), lb = std::sqrt(dot(B, B)), lc = std::sqrt(dot(C, C));
    const double angle =
        2.0 * std::atan2(dot(A, bxc), la * lb * lc + dot(A, B) * lc + dot(A, C) * lb + dot(B, C) * la);
    sum += d * angle;
  }
  return sum / kFourPi;
}

bool label_patches(const PreparedMesh& mesh, const PointStore& st, const uint8_t* operand_open, uint32_t operand_count,
                   HeapVector<double>& windings, HeapVector<int32_t>& winding_steps, LabelStats* stats) {
  LabelStats local;
  LabelStats& s = stats ? *stats : local;
  const double start = brim::Clock_now_ms();
  s.patches = s.rays = s.retries = s.failed = 0;
  s.ms = 0;
  s.laps.laps.clear();

  // At least one layer is kept, so the rows have a width even with no operands.
  const uint32_t L = std::max<uint32_t>(operand_count, 1);
  const uint64_t T = st.out_triangles.size() / 3;
  windings.assign(T * L, 0.0);
  winding_steps.assign(T * L, 0);
  for (uint64_t t = 0; t < T; ++t)
    for (uint32_t k = st.coverage_offsets[t]; k < st.coverage_offsets[t + 1]; ++k)
      winding_steps[t * L + static_cast<uint32_t>(mesh.triangle_operand[st.coverage_triangles[k]])] +=
          st.coverage_signs[k];

  // Union-find with parity: parity 1 means the triangle faces the other way
  // from its root.
  HeapVector<uint32_t> parent(T);
  HeapVector<uint8_t> parity(T, 0);
  for (uint64_t t = 0; t < T; ++t) parent[t] = static_cast<uint32_t>(t);
  auto find = [&](uint32_t x, uint8_t& p) {
    uint32_t root = x;
    uint8_t acc = 0;
    while (parent[root] != root) {
      acc ^= parity[root];
      root = parent[root];
    }
    // Compress: every visited node points at the root with its own parity.
    uint8_t rest = acc;
    // rest starts as the parity from x to the root and drops each node's own link on the way up.
    // For x to y to root with links 1 and 1, x gets 0 and y gets 1.
    while (parent[x] != x) {
      const uint32_t next = parent[x];
      const uint8_t own = parity[x];
      parent[x] = root;
      parity[x] = rest;
      rest ^= own;
      x = next;
    }
    p = acc;
    return root;
  };
  const uint64_t G = st.group_offsets.empty() ? 0 : st.group_offsets.size() - 1;
  for (uint64_t g = 0; g < G; ++g) {
    if (st.group_offsets[g + 1] - st.group_offsets[g] != 2) continue;
    const uint32_t h1 = st.group_corners[st.group_offsets[g]], h2 = st.group_corners[st.group_offsets[g] + 1];
    const uint32_t S = h1 / 3, U = h2 / 3;
    // A corner stands for the edge from it to the next corner of its triangle. Comparing the two
    // vertex indices tells which way each triangle runs along the shared edge.
    const bool dS = st.out_triangles[h1] < st.out_triangles[3 * S + (h1 % 3 + 1) % 3];
    const bool dU = st.out_triangles[h2] < st.out_triangles[3 * U + (h2 % 3 + 1) % 3];
    // Neighbours running along the edge in the same direction face opposite ways, so their steps
    // must be negatives of each other; otherwise they must be equal. This must hold for every
    // operand, or the edge separates two patches.
    const bool same = dS == dU;
    bool joins = true;
    for (uint32_t j = 0; j < L && joins; ++j) {
      const int32_t a = winding_steps[static_cast<size_t>(S) * L + j], b = winding_steps[static_cast<size_t>(U) * L + j];
      joins = same ? a == -b : a == b;
    }
    if (!joins) continue;
    uint8_t pS, pU;
    const uint32_t rS = find(S, pS), rU = find(U, pU);
    if (rS == rU) continue;
    // The link is the parity between the two roots that gives S and U the required relation. With
    // pS = 1, pU = 0 and same true it is 0, so U stays at 0 against S at 1.
    const uint8_t link = static_cast<uint8_t>(pS ^ pU ^ (same ? 1 : 0));
    // The smaller index always becomes the root, so a patch's root is its lowest triangle,
    // whatever order the edges are joined in.
    if (rS < rU) {
      parent[rU] = rS;
      parity[rU] = link;
    } else {
      parent[rS] = rU;
      parity[rS] = link;
    }
  }
  // Every parity must be relative to the final root before labelling starts, since label compares
  // parities directly without walking the links.
  HeapVector<uint32_t> root(T);
  for (uint64_t t = 0; t < T; ++t) {
    uint8_t p;
    root[t] = find(static_cast<uint32_t>(t), p);
    parity[t] = p;
  }
  // Patches by increasing root, their triangles by increasing index.
  HeapVector<uint32_t> patch_of(T, 0xFFFFFFFFu);
  HeapVector<uint32_t> offsets{0};
  for (uint64_t t = 0; t < T; ++t)
    if (root[t] == t) {
      patch_of[t] = static_cast<uint32_t>(offsets.size() - 1);
      offsets.push_back(0);
    }
  // Counts go one slot ahead, so the running sum turns them into start offsets: patch sizes 2 and
  // 3 give 0, 2, 5.
  for (uint64_t t = 0; t < T; ++t) ++offsets[patch_of[root[t]] + 1];
  for (size_t k = 1; k < offsets.size(); ++k) offsets[k] += offsets[k - 1];
  HeapVector<uint32_t> triangles(T);
  {
    HeapVector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (uint64_t t = 0; t < T; ++t) triangles[fill[patch_of[root[t]]]++] = static_cast<uint32_t>(t);
  }
  const uint64_t patches = offsets.size() - 1;
  s.patches = patches;

  PatchLabeler labeler;
  labeler.mesh = &mesh;
  labeler.store = &st;
  labeler.operand_open = operand_open;
  labeler.layers = L;
  labeler.patch_offsets = &offsets;
  labeler.patch_triangles = &triangles;
  labeler.winding_steps = &winding_steps;
  labeler.parity = &parity;
  labeler.windings = &windings;
  if (patches <= kSerialPatches)
    labeler.label(0, 0, patches);
  else
    parallel_range(patches, kPatchGrain, [&](uint32_t worker, uint64_t lo, uint64_t hi) { labeler.label(worker, lo, hi); });

  // The totals are read after the labelling call, and a single failed patch makes the whole result
  // false.
  s.rays = labeler.rays.load();
  s.retries = labeler.retries.load();
  s.failed = labeler.failed.load();
  s.ms = brim::Clock_now_ms() - start;
  return s.failed == 0;
}

}  // namespace gbx
