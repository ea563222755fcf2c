// Face extraction: loops traced in the angularly ordered graph, cut into
// quads or fans, small holes closed, every face split into pure quads,
// optional plane-fit smoothing and a breadth-first renumbering.
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "quad/quad_legacy_extract/quad_legacy_extract.h"

namespace brim {

namespace {

// Marks an absent index throughout: no reverse link, no opposite edge, no midpoint yet, a loop
// corner that was cut off, or a vertex not yet renumbered.
constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

// The negated comparison also catches NaN, so a zero or NaN vector comes back unchanged instead of
// being divided by its length.
QuadFieldVec3 NormalizedIfNonZero(const QuadFieldVec3& v) {
  const float sq = QuadFieldVec3_squared_norm(v);
  if (!(sq > 0.0f)) return v;
  const float len = std::sqrt(sq);
  return {{v[0] / len, v[1] / len, v[2] / len}};
}

// Returns an index whose column is still uninitialised; the caller must fill both the point and
// the normal. The two matrices grow together so that one index is valid in both. With 5 columns in
// use, the sixth vertex enlarges them to 10.
uint32_t AppendVertex(QuadFillHoleContext& c) {
  const uint32_t v = c.vertex_count++;
  if (c.vertex_count > c.O.cols()) {
    const Eigen::Index cap = std::max<Eigen::Index>(1, 2 * c.O.cols());
    c.O.conservativeResize(3, cap);
    c.N.conservativeResize(3, cap);
  }
  return v;
}

// Growing may move the storage of F, so callers take the index first and only then access the
// column.
uint32_t AppendFace(QuadFillHoleContext& c) {
  const uint32_t f = c.face_count++;
  if (c.face_count > c.F.cols()) c.F.conservativeResize(c.F.rows(), std::max<Eigen::Index>(1, 2 * c.F.cols()));
  return f;
}

// |corner angle - ideal| in degrees at b between the directions to a and c.
float CornerScore(const QuadFieldMatrixf& O, uint32_t a, uint32_t b, uint32_t c, float ideal) {
  const QuadFieldVec3 u = NormalizedIfNonZero(QuadField_col(O, a) - QuadField_col(O, b));
  const QuadFieldVec3 w = NormalizedIfNonZero(QuadField_col(O, c) - QuadField_col(O, b));
  // Rounding can push the dot product of two unit vectors just outside [-1, 1], where acos gives
  // NaN. The search in fill_hole copes with that, since a NaN score never compares as smaller.
  const float angle = std::acos(QuadFieldVec3_dot(u, w));
  const float degrees = static_cast<float>(static_cast<double>(angle * 180.0f) / M_PI);
  return std::fabs(degrees - ideal);
}

}  // namespace

// The state is a vertex and one of its outgoing links. Since the lists are ordered by angle,
// taking the neighbour of the reverse link at each arrival keeps the walk on the border of a
// single face. Links are marked only after the loop has closed, so a failed walk leaves the graph
// as it was and later lengths can try the same links.
bool QuadField_trace_face(QuadGraphLists& graph, uint32_t start, uint32_t slot, uint32_t length,
                          std::vector<QuadTraceEntry>& loop) {
  loop.clear();
  // With any length allowed, a walk through duplicate links can cycle
  // without coming back to its start; a repeated state ends it.
  std::set<uint64_t> seen;
  uint32_t cur = start;
  for (;;) {
    if (graph[cur][slot].flags & kQuadLinkUsed) break;
    // Reached when the allowed number of links is used up and the walk is not back at its start.
    // For length 4, the fourth link has to arrive at the start.
    if (length != 0 && loop.size() == length) break;
    if (length == 0 && !seen.insert(uint64_t{cur} << 32 | slot).second) break;
    loop.push_back({cur, slot});
    const uint32_t next = graph[cur][slot].id;
    const std::vector<QuadGraphLink>& list = graph[next];
    uint32_t back = kNone;
    for (uint32_t k = 0; k < list.size(); ++k) {
      if (list[k].id == cur) {
        back = k;
        break;
      }
    }
    // With a single link at the next vertex, the only way on would be straight back along the edge
    // just walked.
    if (back == kNone || list.size() == 1) break;
    cur = next;
    // The index wraps around: in a list of 4, a reverse link at position 3 continues with position
    // 0.
    slot = static_cast<uint32_t>((back + 1) % list.size());
    if (cur == start) {
      if (length != 0 && loop.size() != length) break;
      for (const QuadTraceEntry& e : loop) graph[e.vertex][e.slot].flags |= kQuadLinkUsed;
      return true;
    }
  }
  loop.clear();
  return false;
}

// With degree 4, a loop of 6 loses one quad and leaves 4 corners, which become the second quad; a
// loop of 7 loses one quad and leaves 5, which become a fan. Only the fan's faces are returned, as
// they need their own treatment in the pure-quad split. The loop is consumed along the way.
std::vector<uint32_t> fill_hole(QuadFillHoleContext& c, std::vector<QuadTraceEntry>& loop) {
  std::vector<uint32_t> result;
  const int d = c.degree;
  if (loop.size() < 3) return result;
  if (d < 3 || c.F.rows() < d) throw std::runtime_error("Internal error in fill_hole");
  const uint32_t du = static_cast<uint32_t>(d);
  while (loop.size() != du) {
    const uint32_t n = static_cast<uint32_t>(loop.size());
    if (n <= du + 1 && d != 3) {
      if (d != 4) throw std::runtime_error("Internal error in fill_hole");
      QuadFieldVec3 p{{0, 0, 0}}, s{{0, 0, 0}};
      for (const QuadTraceEntry& e : loop) {
        p = p + QuadField_col(c.O, e.vertex);
        s = s + QuadField_col(c.N, e.vertex);
      }
      const uint32_t centre = AppendVertex(c);
      const float count = static_cast<float>(n);
      QuadField_set_col(c.O, centre, {{p[0] / count, p[1] / count, p[2] / count}});
      QuadField_set_col(c.N, centre, NormalizedIfNonZero(s));
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t f = AppendFace(c);
        // The repeated centre in rows 2 and 3 is how the later split recognises a fan triangle,
        // and row 3 is where it reads the centre back.
        c.F.col(f) << loop[j].vertex, loop[(j + 1) % n].vertex, centre, centre;
        result.push_back(f);
      }
      return result;
    }
    const float ideal = d == 4 ? 90.0f : 60.0f;
    // Tries each corner as the start of the cut and keeps the one whose face has the smallest
    // summed deviation from the ideal angle. The strict comparison lets the earliest start win a
    // tie.
    float best = std::numeric_limits<float>::infinity();
    uint32_t start = kNone;
    for (uint32_t i = 0; i < n; ++i) {
      float score = 0.0f;
      for (uint32_t k = 0; k < du; ++k) {
        score += CornerScore(c.O, loop[(i + k) % n].vertex, loop[(i + k + 1) % n].vertex, loop[(i + k + 2) % n].vertex,
                             ideal);
      }
      if (score < best) {
        best = score;
        start = i;
      }
    }
    // Every start scored NaN (degenerate corners): cut at the first one.
    if (start == kNone) start = 0;
    const uint32_t f = AppendFace(c);
    for (uint32_t k = 0; k < du; ++k) c.F(k, f) = loop[(start + k) % n].vertex;
    // Only the corners between the first and last of the new face go. Those two stay and form the
    // edge along which the remaining loop touches it: cutting corners 0 to 3 from a loop of 6
    // leaves 0, 3, 4 and 5.
    for (uint32_t k = 1; k + 1 < du; ++k) loop[(start + k) % n].vertex = kNone;
    loop.erase(std::remove_if(loop.begin(), loop.end(), [](const QuadTraceEntry& e) { return e.vertex == kNone; }),
               loop.end());
    if (loop.size() < 3) return result;
  }
  const uint32_t f = AppendFace(c);
  for (uint32_t k = 0; k < du; ++k) c.F(k, f) = loop[k].vertex;
  return result;
}

void QuadField_trace_faces(QuadGraphLists& graph, uint32_t count, QuadFillHoleContext& c,
                           std::vector<std::vector<uint32_t>>& groups) {
  std::vector<QuadTraceEntry> loop;
  // Short loops are traced first over the whole graph, and their links are then used, so a longer
  // walk cannot claim them. Changing this order changes which faces result.
  for (uint32_t length = 3; length <= 8; ++length) {
    for (uint32_t v = 0; v < count; ++v) {
      for (uint32_t j = 0; j < graph[v].size(); ++j) {
        if (!QuadField_trace_face(graph, v, j, length, loop)) continue;
        std::vector<uint32_t> fan = fill_hole(c, loop);
        if (!fan.empty()) groups.push_back(std::move(fan));
      }
    }
  }
}

// An edge with a face on one side only has one used and one unused direction. Both get the flag,
// because a later walk along the unused side needs the used link to find its place in the
// neighbour's list.
void QuadField_mark_hole_borders(QuadGraphLists& graph, uint32_t count) {
  for (uint32_t v = 0; v < count; ++v) {
    for (QuadGraphLink& l : graph[v]) {
      if (l.flags & kQuadLinkUsed) continue;
      for (QuadGraphLink& back : graph[l.id]) {
        if (back.id != v) continue;
        if (back.flags & kQuadLinkUsed) {
          l.flags |= kQuadLinkBorder;
          back.flags |= kQuadLinkBorder;
        }
        break;
      }
    }
  }
}

void QuadField_prune_to_hole_borders(QuadGraphLists& graph, uint32_t count) {
  for (uint32_t v = 0; v < count; ++v) {
    std::vector<QuadGraphLink>& list = graph[v];
    // The order of the surviving links is kept, so stepping to the next slot still follows the
    // angle. At a vertex touched by one hole, two links remain: arriving by one continues with the
    // other.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const QuadGraphLink& l) { return !(l.flags & kQuadLinkBorder); }),
               list.end());
  }
}

void QuadField_fill_holes(QuadGraphLists& graph, uint32_t count, QuadFillHoleContext& c,
                          std::vector<std::vector<uint32_t>>& groups) {
  std::vector<QuadTraceEntry> loop;
  for (uint32_t v = 0; v < count; ++v) {
    for (uint32_t j = 0; j < graph[v].size(); ++j) {
      if (!QuadField_trace_face(graph, v, j, 0, loop)) continue;
      // The trace has already marked these links as used, so the other links of the same long loop
      // fail at once instead of walking it again. A loop of 6 is still filled, with two quads.
      if (loop.size() >= 7) continue;  // left open
      std::vector<uint32_t> fan = fill_hole(c, loop);
      if (!fan.empty()) groups.push_back(std::move(fan));
    }
  }
}

// Needs the fans' face indices from the tracing and filling steps. Faces are rewritten in place or
// appended but never moved, so those indices stay valid.
void QuadField_split_pure_quads(QuadFillHoleContext& c, const std::vector<std::vector<uint32_t>>& groups,
                                std::set<uint32_t>& creases) {
  // The matrices may hold spare columns from doubling; the edge tables must see live faces and
  // vertices only.
  c.F.conservativeResize(4, c.face_count);
  c.O.conservativeResize(3, c.vertex_count);
  c.N.conservativeResize(3, c.vertex_count);
  QuadFieldVectoru first_edge, opposite;
  QuadFieldVectorb is_boundary, is_non_manifold;
  QuadField_build_dedge(c.F, c.O, first_edge, opposite, is_boundary, is_non_manifold);
  std::vector<uint32_t> midpoint(4 * size_t{c.face_count}, kNone);
  // Edge e is 4 * face + corner, the numbering that the opposite table uses. The side visited
  // second finds the midpoint stored by the first, so neighbouring faces share one vertex; an edge
  // without an opposite gets its own. The midpoint is a crease vertex only if both ends are.
  auto midpoint_of = [&](uint32_t e, uint32_t a, uint32_t b) {
    const uint32_t o = opposite(e);
    if (o != kNone && midpoint[o] != kNone) return midpoint[o];
    const uint32_t m = AppendVertex(c);
    QuadField_set_col(c.O, m, (QuadField_col(c.O, a) + QuadField_col(c.O, b)) * 0.5f);
    QuadField_set_col(c.N, m, NormalizedIfNonZero(QuadField_col(c.N, a) + QuadField_col(c.N, b)));
    if (creases.count(a) && creases.count(b)) creases.insert(m);
    midpoint[e] = m;
    return m;
  };

  // Fixed before the loop, because AppendFace raises the count and the appended quads must not be
  // split again.
  const uint32_t faces = c.face_count;
  for (uint32_t f = 0; f < faces; ++f) {
    // The corners are copied out because face f is overwritten by its own first quad while the
    // others still need them.
    uint32_t corner[4];
    for (int k = 0; k < 4; ++k) corner[k] = c.F(k, f);
    if (corner[2] == corner[3]) continue;
    const uint32_t z = AppendVertex(c);
    const QuadFieldVec3 p = QuadField_col(c.O, corner[0]) + QuadField_col(c.O, corner[1]) +
                            QuadField_col(c.O, corner[2]) + QuadField_col(c.O, corner[3]);
    QuadField_set_col(c.O, z, {{p[0] / 4.0f, p[1] / 4.0f, p[2] / 4.0f}});
    QuadField_set_col(c.N, z,
                      NormalizedIfNonZero(QuadField_col(c.N, corner[0]) + QuadField_col(c.N, corner[1]) +
                                          QuadField_col(c.N, corner[2]) + QuadField_col(c.N, corner[3])));
    if (creases.count(corner[0]) && creases.count(corner[1]) && creases.count(corner[2]) && creases.count(corner[3])) {
      creases.insert(z);
    }
    uint32_t mid[4];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t a = corner[k], b = corner[(k + 1) % 4];
      mid[k] = a == b ? kNone : midpoint_of(4 * f + k, a, b);
    }
    bool first = true;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t next = (k + 1) % 4;
      if (corner[k] == corner[next] || mid[k] == kNone || mid[next] == kNone) continue;
      const uint32_t target = first ? f : AppendFace(c);
      first = false;
      // A face (0, 1, 2, 3) with midpoints m0 to m3 becomes (m0, 1, m1, z), (m1, 2, m2, z), (m2,
      // 3, m3, z) and (m3, 0, m0, z). The first reuses column f and three are appended.
      c.F.col(target) << mid[k], corner[next], mid[next], z;
    }
  }

  for (const std::vector<uint32_t>& group : groups) {
    const uint32_t n = static_cast<uint32_t>(group.size());
    const uint32_t z = c.F(3, group[0]);
    // Lists the fan's rim as corner, midpoint, corner, midpoint. It is completed before any face
    // is rewritten, since each quad also needs the midpoint of the next triangle.
    std::vector<uint32_t> L;
    L.reserve(2 * size_t{n});
    for (uint32_t g : group) {
      const uint32_t a = c.F(0, g), b = c.F(1, g);
      L.push_back(a);
      L.push_back(midpoint_of(4 * g, a, b));
    }
    for (uint32_t i = 0; i < n; ++i) {
      // Each triangle column becomes one quad, so the face count does not change here. For n = 3,
      // the last quad takes entries 5, 0 and 1: the last midpoint, the first corner and the first
      // midpoint.
      c.F.col(group[i]) << L[2 * i + 1], L[(2 * i + 2) % (2 * n)], L[(2 * i + 3) % (2 * n)], z;
    }
  }
}

void QuadField_face_adjacency_range(const QuadFieldMatrixu& F, std::vector<std::set<uint32_t>>& neighbours,
                                    std::mutex* locks, const quad_parallel::blocked_range& r) {
  for (uint32_t f = r.begin(); f < r.end(); ++f) {
    if (F(2, f) == F(3, f)) throw std::runtime_error("Internal error in extraction");
    for (int k = 0; k < 4; ++k) {
      const uint32_t a = F(k, f), b = F((k + 1) % 4, f);
      if (a == b) continue;
      const uint32_t hi = std::max(a, b), lo = std::min(a, b);
      // Two threads may handle the same pair of vertices from different faces. Taking the higher
      // index first everywhere rules out a deadlock, and the a == b test above keeps a thread from
      // locking one mutex twice.
      std::lock_guard<std::mutex> first(locks[hi]);
      std::lock_guard<std::mutex> second(locks[lo]);
      neighbours[hi].insert(lo);
      neighbours[lo].insert(hi);
    }
  }
}

// Reads the old matrices and writes only column i of the new ones, so ranges can run in parallel
// without locks. The neighbour sets iterate in ascending order, which keeps the floating-point
// sums the same at any width.
void QuadField_smooth_range(const std::set<uint32_t>& creases, const std::vector<std::set<uint32_t>>& neighbours,
                            const QuadFieldMatrixf& O, const QuadFieldMatrixf& N, QuadFieldMatrixf& O2,
                            QuadFieldMatrixf& N2, const quad_parallel::blocked_range& r) {
  for (uint32_t i = r.begin(); i < r.end(); ++i) {
    const std::set<uint32_t>& near = neighbours[i];
    if (near.empty() || creases.count(i)) {
      // Unchanged vertices still have to be copied, because the caller swaps the new matrices in
      // as a whole.
      O2.col(i) = O.col(i);
      N2.col(i) = N.col(i);
      continue;
    }
    QuadFieldVec3 sum{{0, 0, 0}}, normals{{0, 0, 0}};
    for (uint32_t j : near) {
      sum = sum + QuadField_col(O, j);
      normals = normals + QuadField_col(N, j);
    }
    const float count = static_cast<float>(near.size());
    const QuadFieldVec3 c{{sum[0] / count, sum[1] / count, sum[2] / count}};
    const QuadFieldVec3 s = QuadField_col(N, i) + normals;
    Eigen::Matrix3f M = Eigen::Matrix3f::Zero();
    for (uint32_t j : near) {
      const QuadFieldVec3 d = QuadField_col(O, j) - c;
      const Eigen::Vector3f v(d[0], d[1], d[2]);
      M += v * v.transpose();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3f> svd(M, Eigen::ComputeFullU);
    // Singular values come in descending order, so the last column is the direction in which the
    // neighbours spread least. Neighbours at (1,0,0), (-1,0,0), (0,1,0) and (0,-1,0) give the
    // matrix diag(2, 2, 0) and so the z axis, up to its sign.
    const Eigen::Vector3f u = svd.matrixU().col(2);
    const QuadFieldVec3 n = NormalizedIfNonZero({{u(0), u(1), u(2)}});
    // The decomposition leaves the sign open, so the normal is turned towards the sum of the old
    // normals of the vertex and its neighbours.
    const float sign = std::copysign(1.0f, QuadFieldVec3_dot(n, s));
    QuadField_set_col(O2, i, c);
    QuadField_set_col(N2, i, n * sign);
  }
}

// Vertices get their numbers in the order in which the visited faces first use them, so the
// corners of the first face become 0, 1, 2 and 3 if they differ. The size checks come before any
// write, and the inputs are replaced only by the swaps at the end.
void reorder_mesh(QuadFieldMatrixu& F, const std::vector<QuadFieldMatrixf*>& vertex_matrices,
                  const std::vector<QuadFieldMatrixf*>& face_matrices) {
  const uint32_t d = static_cast<uint32_t>(F.rows());
  const uint32_t faces = static_cast<uint32_t>(F.cols());
  const Eigen::Index vertices = vertex_matrices.empty() ? 0 : vertex_matrices[0]->cols();
  for (const QuadFieldMatrixf* m : vertex_matrices) {
    if (m->cols() != vertices) throw std::runtime_error("reorder_mesh: inconsistent input!");
  }
  for (const QuadFieldMatrixf* m : face_matrices) {
    if (m->cols() != faces) throw std::runtime_error("reorder_mesh: inconsistent input!");
  }
  QuadFieldMatrixf positions = vertex_matrices.empty() ? QuadFieldMatrixf(3, 0) : *vertex_matrices[0];
  QuadFieldVectoru first_edge, opposite;
  QuadFieldVectorb is_boundary, is_non_manifold;
  QuadField_build_dedge(F, positions, first_edge, opposite, is_boundary, is_non_manifold);

  QuadFieldMatrixu newF(d, faces);
  std::vector<QuadFieldMatrixf> newV, newFM;
  for (const QuadFieldMatrixf* m : vertex_matrices) newV.emplace_back(m->rows(), m->cols());
  for (const QuadFieldMatrixf* m : face_matrices) newFM.emplace_back(m->rows(), m->cols());
  std::vector<uint32_t> new_id(static_cast<size_t>(vertices), kNone);
  std::vector<uint8_t> visited(faces, 0);
  uint32_t next_unvisited = 0, vertex_count = 0, face_count = 0;
  std::deque<uint32_t> queue;
  while (face_count < faces) {
    // An empty queue means that a connected component is finished. As fewer faces have been
    // emitted than exist, an unvisited one must remain, so the scan stops in range; it never moves
    // back, which keeps its total cost linear.
    if (queue.empty()) {
      while (visited[next_unvisited]) ++next_unvisited;
      visited[next_unvisited] = 1;
      queue.push_back(next_unvisited);
    }
    while (!queue.empty()) {
      const uint32_t g = queue.front();
      queue.pop_front();
      for (size_t m = 0; m < newFM.size(); ++m) newFM[m].col(face_count) = face_matrices[m]->col(g);
      for (uint32_t i = 0; i < d; ++i) {
        const uint32_t x = F(i, g);
        if (new_id[x] == kNone) {
          new_id[x] = vertex_count;
          for (size_t m = 0; m < newV.size(); ++m) newV[m].col(vertex_count) = vertex_matrices[m]->col(x);
          ++vertex_count;
        }
        newF(i, face_count) = new_id[x];
        const uint32_t o = opposite(g * d + i);
        if (o == kNone) continue;
        // An edge index divided by the degree gives its face: with degree 4, edge 14 belongs to
        // face 3. A face is marked when queued, not when taken out, so it cannot be queued twice.
        const uint32_t h = o / d;
        if (!visited[h]) {
          visited[h] = 1;
          queue.push_back(h);
        }
      }
      ++face_count;
    }
  }
  F.swap(newF);
  for (size_t m = 0; m < newV.size(); ++m) {
    // Vertices that no face uses never got a number, and cutting the columns here drops them.
    newV[m].conservativeResize(newV[m].rows(), vertex_count);
    vertex_matrices[m]->swap(newV[m]);
  }
  for (size_t m = 0; m < newFM.size(); ++m) {
    newFM[m].conservativeResize(newFM[m].rows(), face_count);
    face_matrices[m]->swap(newFM[m]);
  }
}

void QuadField_extract_faces(QuadGraphLists& graph, QuadFieldMatrixf& O, QuadFieldMatrixf& N, QuadFieldMatrixu& F,
                             std::set<uint32_t>& creases, uint32_t smoothing_iterations) {
  // Taken from the graph, not from the vertex count, because centres and midpoints added later
  // have no link lists.
  const uint32_t count = static_cast<uint32_t>(graph.size());
  uint32_t face_count = 0, vertex_count = static_cast<uint32_t>(O.cols());
  F.resize(4, std::max<uint32_t>(1, vertex_count));
  // The context holds references, so the growth and the counts made by the steps below appear
  // directly in F, O, N and the two local counters.
  QuadFillHoleContext c{4, face_count, F, O, N, vertex_count};
  std::vector<std::vector<uint32_t>> groups;
  QuadField_trace_faces(graph, count, c, groups);
  QuadField_mark_hole_borders(graph, count);
  QuadField_prune_to_hole_borders(graph, count);
  QuadField_fill_holes(graph, count, c, groups);
  QuadField_split_pure_quads(c, groups, creases);
  F.conservativeResize(4, face_count);
  O.conservativeResize(3, vertex_count);
  N.conservativeResize(3, vertex_count);

  if (smoothing_iterations >= 1) {
    // The connectivity stays the same during smoothing, so one set of neighbours serves all
    // iterations.
    std::vector<std::set<uint32_t>> neighbours(vertex_count);
    std::unique_ptr<std::mutex[]> locks(new std::mutex[vertex_count]);
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, face_count, kGrain),
                                [&](const quad_parallel::blocked_range& r) {
                                  QuadField_face_adjacency_range(F, neighbours, locks.get(), r);
                                });
    for (uint32_t it = 0; it < smoothing_iterations; ++it) {
      QuadFieldMatrixf O2(3, vertex_count), N2(3, vertex_count);
      quad_parallel::parallel_for(quad_parallel::blocked_range(0, vertex_count, kGrain),
                                  [&](const quad_parallel::blocked_range& r) {
                                    QuadField_smooth_range(creases, neighbours, O, N, O2, N2, r);
                                  });
      O.swap(O2);
      N.swap(N2);
    }
  }

  // The crease set is carried as a one-row matrix so that reorder_mesh permutes it together with
  // the points and normals. Afterwards the set is rebuilt from the row in the new numbering, and
  // dropped vertices disappear from it.
  QuadFieldMatrixf flags = QuadFieldMatrixf::Zero(1, vertex_count);
  for (uint32_t v : creases) {
    if (v < vertex_count) flags(0, v) = 1.0f;
  }
  reorder_mesh(F, {&O, &N, &flags}, {});
  creases.clear();
  for (Eigen::Index v = 0; v < flags.cols(); ++v) {
    if (flags(0, v) != 0.0f) creases.insert(static_cast<uint32_t>(v));
  }
}

}  // namespace brim
