// The result of a solid boolean from its core record: inclusion counts of
// vertices and crossings, result vertex numbering, face sizing, the
// halfedges of every result face, their triangulation, properties and
// sources, then clean-up and compaction.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "foundation/geometry/boolean/boolean_result/result_steps.h"
#include "foundation/geometry/boolean/face_triangulation/face_triangulation.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;
using result_detail::EdgePos;

// Builds the solid for a union, difference or intersection from precomputed windings and
// crossings. Each operand vertex and crossing gets a signed count of copies, and running sums of
// these number the result vertices. The edge steps then lay out and fill the halfedges per face,
// which are triangulated, given properties and sources, and cleaned up. The steps depend on their
// order, each reading what earlier ones left, while large arrays are released as soon as their
// last reader is done. A cancelled run returns an empty solid with the cancelled status.
constexpr int kRunTicks = 11;               // progress of one whole run
constexpr uint64_t kSerialCopy = 10000;     // items per vertex run

// Has to agree with the function of the same name in the edge steps, since vertices are numbered
// by this one and slots counted by that one.
int Magnitude(int c) { return c == INT_MIN ? 0 : std::abs(c); }

// Adds the shortfall of the eleven ticks on every exit of a run that was
// not cancelled.
class Progress {
 public:
  explicit Progress(ExecutionContext::Impl* exec) : exec_(exec) {}
  ~Progress() {
    // Early returns, such as for an empty operand, thus still bring progress to the full eleven,
    // whereas a cancelled run stays short. A run to the end makes exactly eleven ticks, so adding
    // or removing a step means changing kRunTicks too.
    if (exec_ && !cancelled() && ticks_ < kRunTicks) exec_->progress.fetch_add(kRunTicks - ticks_);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  bool cancelled() const { return exec_ && exec_->cancel.load(std::memory_order_relaxed) != 0; }
  // One tick; false when the run must stop as cancelled.
  bool tick() {
    // The step just finished is counted before cancellation is looked at.
    if (exec_) exec_->progress.fetch_add(1);
    ++ticks_;
    return !cancelled();
  }

 private:
  ExecutionContext::Impl* exec_;
  int ticks_ = 0;
};

Solid::Impl Empty(int32_t status) {
  Solid::Impl s;
  s.status = status;
  return s;
}

// out[0] = start, out[i + 1] = |out[i]| + |in[i]|; returns the total.
int Magnitude_prefix_sum(const Vec<int>& in, Vec<int>& out, int start) {
  out = Vec<int>(in.size());
  // Counts 2, -1, 0, 3 from start 5 give 5, 7, 8, 8 and the total 11. An item with count 0 shares
  // the number of the next one, so a number is only valid together with a nonzero count.
  int64_t at = start;
  for (uint64_t i = 0; i < in.size(); ++i) {
    out[i] = static_cast<int>(at);
    at = std::llabs(at) + Magnitude(in[i]);
  }
  return static_cast<int>(at);
}

// Above serial_max the body runs concurrently for different i, so it may write only to places that
// belong to its own i.
template <class F>
void For_each(uint64_t n, uint64_t serial_max, F&& body) {
  if (n <= serial_max) {
    for (uint64_t i = 0; i < n; ++i) body(i);
    return;
  }
  brim_parallel::for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) body(i);
  });
}

// The ranges of different items do not overlap, as first comes from the running sum over the same
// counts, and this allows the parallel writes.
void Copy_kept_vertices(Vec<linalg::double3>& out, const Vec<int>& counts, const Vec<int>& first,
                        const linalg::double3* positions) {
  For_each(counts.size(), kSerialCopy, [&](uint64_t i) {
    const int m = Magnitude(counts[i]);
    for (int k = 0; k < m; ++k) out[static_cast<uint64_t>(first[i] + k)] = positions[i];
  });
}

}  // namespace

// The code treats op 0 as union, 1 as difference and 2 as intersection.
Solid::Impl SolidBooleanCore::result(int op_in) const {
  const uint8_t op = static_cast<uint8_t>(op_in);
  Progress progress(exec);
  const Solid::Impl& A = *a;
  const Solid::Impl& B = *b;
  // When both operands have failed, the status of A is the one reported.
  if (A.status != kSolidOk) return Empty(A.status);
  if (B.status != kSolidOk) return Empty(B.status);
  const bool a_empty = A.halfedges.size() < 3, b_empty = B.halfedges.size() < 3;
  // With A empty only a union has anything left, namely B. With B empty, all but the intersection
  // leave A unchanged.
  if (a_empty) return (b_empty || op != 0) ? Empty(kSolidOk) : Solid::Impl(B);
  if (b_empty) return op == 2 ? Empty(kSolidOk) : Solid::Impl(A);
  if (!progress.tick()) return Empty(kSolidCancelled);
  if (!valid) return Empty(kSolidTooLarge);

  // Inclusion counts: how many copies of each item the result keeps, the
  // sign giving the orientation of the geometry that keeps it.
  const int c3 = op == 2 ? 1 : -1, c1 = op == 2 ? 0 : 1, c2 = op == 0 ? 1 : 0;
  const bool difference = op == 1;
  Vec<int> inc_a(A.vertex_count()), inc_b(B.vertex_count()), inc_x1(crossings_ab.size()), inc_x2(crossings_ba.size());
  // For union and difference, winding 0 gives 1 and winding 1 gives 0, which keeps the part of A
  // outside B; for intersection it is the other way round.
  For_each(inc_a.size(), 100000, [&](uint64_t i) { inc_a[i] = c1 + c3 * winding_a[i]; });
  // In a difference, winding 1 gives -1: the vertex of B is kept once, with reversed orientation.
  For_each(inc_b.size(), 100000, [&](uint64_t i) { inc_b[i] = c2 + c3 * winding_b[i]; });
  For_each(inc_x1.size(), 100000, [&](uint64_t i) { inc_x1[i] = c3 * crossings_ab.signs[i]; });
  For_each(inc_x2.size(), 100000, [&](uint64_t i) { inc_x2[i] = c3 * crossings_ba.signs[i]; });

  Vec<int> first_a, first_b, first_x1, first_x2;
  // Each sum continues from the last total, giving the order A's vertices, B's vertices, then the
  // crossings of either pass. From first_new_vertex on, all vertices are crossings.
  int total = Magnitude_prefix_sum(inc_a, first_a, 0);
  total = Magnitude_prefix_sum(inc_b, first_b, total);
  const int first_new_vertex = total;
  total = Magnitude_prefix_sum(inc_x1, first_x1, total);
  total = Magnitude_prefix_sum(inc_x2, first_x2, total);
  if (total == 0) return Empty(kSolidOk);

  Solid::Impl out;
  out.epsilon = std::max(A.epsilon, B.epsilon);
  out.tolerance = std::max(A.tolerance, B.tolerance);
  out.positions = Vec<linalg::double3>(static_cast<uint64_t>(total));
  Copy_kept_vertices(out.positions, inc_a, first_a, A.positions.data());
  Copy_kept_vertices(out.positions, inc_b, first_b, B.positions.data());
  Copy_kept_vertices(out.positions, inc_x1, first_x1, crossings_ab.points.data());
  Copy_kept_vertices(out.positions, inc_x2, first_x2, crossings_ba.points.data());
  if (!progress.tick()) return Empty(kSolidCancelled);

  result_detail::EdgeMaps maps;
  result_detail::add_new_edge_verts(maps.edges_a, maps.face_pairs, crossings_ab.pairs, inc_x1, first_x1, A.halfedges,
                                    true, 0, exec);
  // Ids of this pass start after those of the first, because both fill the same face_pairs lists.
  result_detail::add_new_edge_verts(maps.edges_b, maps.face_pairs, crossings_ba.pairs, inc_x2, first_x2, B.halfedges,
                                    false, static_cast<int32_t>(crossings_ab.size()), exec);
  if (!progress.tick()) return Empty(kSolidCancelled);
  first_x1 = Vec<int>();
  first_x2 = Vec<int>();

  // Operand holds references, so the counts and first vertices of A and B have to stay alive until
  // the uncut edges are written.
  const result_detail::Operand oa{A, inc_a, first_a, 0, 0};
  const result_detail::Operand ob{B, inc_b, first_b, 1, static_cast<int>(A.triangle_count())};
  result_detail::FaceLayout layout =
      result_detail::size_result_faces(out, oa, ob, inc_x1, inc_x2, crossings_ab.pairs, crossings_ba.pairs, difference, exec);
  if (!progress.tick()) return Empty(kSolidCancelled);
  inc_x1 = Vec<int>();
  inc_x2 = Vec<int>();
  // Crossing data that does not add up would write past a face's slots.
  if (!result_detail::slots_add_up(layout, maps, oa, ob)) return Empty(kSolidInconsistentCrossings);

  const uint64_t slots = static_cast<uint64_t>(layout.face_starts.back());
  Vec<HalfedgeRecord> records(slots);
  Vec<TriSource> sources(slots);
  Vec<int> cursors(layout.face_starts.size() - 1);
  // The cursors are a separate copy because they advance with each halfedge written, while the
  // triangulation still needs the original starts.
  brim_parallel::copy(cursors.size() <= kSerialCopy ? brim_parallel::ExecutionPolicy::Serial
                                                    : brim_parallel::ExecutionPolicy::Parallel,
                      layout.face_starts.begin(), layout.face_starts.begin() + cursors.size(), cursors.data());
  Vec<uint8_t> whole_a, whole_b;
  // Every halfedge begins as uncut; add_cut_edges clears the ones it handles.
  whole_a.resize(A.halfedges.size(), 1);
  whole_b.resize(B.halfedges.size(), 1);
  // These are raw pointers, so none of the four arrays may be resized while the edge steps run.
  result_detail::Slots w{records.data(), sources.data(), cursors.data(), out.positions.data()};
  result_detail::add_cut_edges(w, whole_a, maps.edges_a, oa, layout.face_map, exec);
  result_detail::add_cut_edges(w, whole_b, maps.edges_b, ob, layout.face_map, exec);
  maps.edges_a.clear();
  maps.edges_b.clear();
  if (!progress.tick()) return Empty(kSolidCancelled);
  result_detail::add_crossing_edges(w, maps.face_pairs, layout.face_map, static_cast<int>(A.triangle_count()), exec);
  maps.face_pairs.clear();
  if (!progress.tick()) return Empty(kSolidCancelled);
  result_detail::add_uncut_edges(w, whole_a, oa, layout.face_map, exec);
  result_detail::add_uncut_edges(w, whole_b, ob, layout.face_map, exec);
  if (!progress.tick()) return Empty(kSolidCancelled);
  whole_a = Vec<uint8_t>();
  whole_b = Vec<uint8_t>();
  cursors = Vec<int>();
  layout.face_map = Vec<int>();

  triangulate_faces(out, layout.face_starts, records.data(), sources, false, exec);
  layout.face_starts = Vec<int>();
  records = Vec<HalfedgeRecord>();
  sources = Vec<TriSource>();
  out.per_triangle_pass(exec);
  if (!progress.tick()) return Empty(kSolidCancelled);

  // Must come before map_triangle_sources, which overwrites the operand number and triangle index
  // that the interpolation looks up.
  result_detail::interpolate_properties(out, A, B, difference, exec);
  if (!progress.tick()) return Empty(kSolidCancelled);
  result_detail::map_triangle_sources(out, A, B, difference, exec);
  if (!progress.tick()) return Empty(kSolidCancelled);

  // Takes the boundary between vertices copied from the operands and those made by crossings.
  out.simplify_topology(first_new_vertex);
  out.mark_unused_vertices();
  out.update_bounds();
  out.compact(exec);
  out.reassign_mesh_ids();
  if (!progress.tick()) return Empty(kSolidCancelled);
  return out;
}

}  // namespace brim_boolean
