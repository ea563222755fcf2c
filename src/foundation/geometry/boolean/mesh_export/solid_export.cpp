// Export of a solid as the indexed mesh the constructor reads: triangles
// grouped into runs by source, one output vertex per (position, property
// row) pair in use, merge pairs tying the vertices of one position.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {

// An output vertex already made for some position: the property row it carries and its index in
// the output. Each position keeps its own list of these.
struct SeenPair {
  int prop_vertex;
  uint64_t output;
};

// m = s * inverse-transpose(A) * m, unit length; (0, 0, 0) when it has none.
void fix_normal(double* m, const RunInfo& run, bool transform) {
  double v[3] = {m[0], m[1], m[2]};
  if (transform) {
    const double* t = run.transform;
    // The first nine values fill the matrix as three columns; the other three of the twelve play
    // no part in a normal.
    const linalg::double3x3 a{{{t[0], t[1], t[2]}, {t[3], t[4], t[5]}, {t[6], t[7], t[8]}}};
    const linalg::double3x3 inv = linalg::inverse3(a);
    const double s = run.reversed ? -1.0 : 1.0;
    // (A^-1)^T m: component i is column i of A^-1 dotted with m.
    for (int i = 0; i < 3; ++i) {
      const linalg::double3& c = inv.col[i];
      v[i] = s * (c.x * m[0] + c.y * m[1] + c.z * m[2]);
    }
  }
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double x = v[0] / len;
  // A zero vector divides 0 by 0, and a NaN in any component makes len NaN; both show up in x and
  // end as the zero normal.
  if (!std::isfinite(x)) {
    m[0] = m[1] = m[2] = 0.0;
    return;
  }
  m[0] = x;
  m[1] = v[1] / len;
  m[2] = v[2] / len;
}

}  // namespace

// Gives 0, the first property column, only when every run carries normals. A single run without
// them, or no runs at all, gives -1, and to_mesh then leaves the property rows as they are.
int32_t Solid::Impl::export_normal_index() const {
  if (provenance.runs.empty()) return -1;
  for (const auto& entry : provenance.runs)
    if (!entry.second.has_normals) return -1;
  return 0;
}

SolidMesh Solid::Impl::get_mesh() const {
  SolidMesh out;
  to_mesh(out, *this, export_normal_index());
  return out;
}

void Solid::Impl::to_mesh(SolidMesh& out, const Impl& s, int32_t normal_index) {
  out = SolidMesh{};
  const uint64_t width = static_cast<uint64_t>(s.prop_count);
  out.stride = width + 3;
  out.tolerance = s.tolerance;
  // A solid that is itself a source keeps its triangle order, gets no run transforms and has its
  // normals copied unchanged.
  const bool is_source = s.provenance.source_id >= 0;
  const bool fix_normals = !is_source && normal_index >= 0;
  const uint64_t T = s.halfedges.size() / 3;
  const int* start = s.halfedges.start_vertex.data();
  const int* pv = s.halfedges.prop_vertex.data();
  const TriSource* src = s.provenance.tri_sources.data();

  out.triangles.resize(3 * T);
  out.face_ids.resize(T);
  out.tangents.reserve(4 * s.tangents.size());
  for (const auto& t : s.tangents) out.tangents.insert(out.tangents.end(), t.begin(), t.end());

  std::vector<uint64_t> order(T);
  std::iota(order.begin(), order.end(), uint64_t{0});
  if (!is_source) {
    // Brings the triangles of one source, and within it of one mesh, together so that each run is
    // contiguous. Stability keeps the stored order inside a run.
    std::stable_sort(order.begin(), order.end(), [src](uint64_t a, uint64_t b) {
      if (src[a].source_id != src[b].source_id) return src[a].source_id < src[b].source_id;
      return static_cast<int32_t>(src[a].mesh_id) < static_cast<int32_t>(src[b].mesh_id);
    });
  }

  // A working copy: entries are erased as their triangles turn up, so what remains at the end are
  // the runs that have no triangles.
  std::map<MeshId, RunInfo> left = s.provenance.runs;
  std::vector<RunInfo> runs;
  auto append_run = [&](uint64_t at, const RunInfo& r) {
    // Offsets count corners, not triangles, hence the factor 3; the property pass below divides it
    // out again.
    out.run_offsets.push_back(3 * at);
    out.run_source_ids.push_back(static_cast<uint32_t>(r.source_id));
    out.run_flags.push_back(static_cast<uint8_t>((r.has_normals ? 2 : 0) + (r.reversed ? 1 : 0)));
    if (!is_source) out.run_transforms.insert(out.run_transforms.end(), r.transform, r.transform + 12);
    runs.push_back(r);
  };
  for (uint64_t i = 0; i < T; ++i) {
    const uint64_t t = order[i];
    out.face_ids[i] = static_cast<uint64_t>(static_cast<int64_t>(src[t].face_id >= 0 ? src[t].face_id : src[t].patch_id));
    // Corners hold position indices for now. They are final when there are no properties;
    // otherwise the last loop replaces them with output vertices.
    for (uint64_t k = 0; k < 3; ++k) out.triangles[3 * i + k] = static_cast<uint64_t>(static_cast<int64_t>(start[3 * t + k]));
    if (i == 0 || src[t].mesh_id != src[order[i - 1]].mesh_id) {
      const auto found = left.find(src[t].mesh_id);
      if (found != left.end()) {
        append_run(i, found->second);
        left.erase(found);
      } else {
        append_run(i, RunInfo{});
      }
    }
  }
  // Runs without triangles are still listed, as empty ranges at the end, so their source ids and
  // flags are not lost.
  for (const auto& entry : left) append_run(T, entry.second);
  // The closing offset lets run d be read as [run_offsets[d], run_offsets[d + 1]), including the
  // last one.
  out.run_offsets.push_back(3 * T);

  if (width == 0) {
    out.vertex_data.reserve(3 * s.positions.size());
    for (const linalg::double3& p : s.positions) out.vertex_data.insert(out.vertex_data.end(), {p.x, p.y, p.z});
    return;
  }

  const uint64_t P = s.props.size() / width;
  std::vector<int64_t> first(s.positions.size(), -1);
  std::vector<std::vector<SeenPair>> seen(s.positions.size());
  out.vertex_data.reserve(P * out.stride);
  for (uint64_t d = 0; d < runs.size(); ++d) {
    const uint64_t lo = out.run_offsets[d] / 3, hi = out.run_offsets[d + 1] / 3;
    // Runs flagged as having normals skip the matrix; fix_normal then only rescales them to unit
    // length.
    const bool transform = !is_source && !(out.run_flags[d] & 2);
    for (uint64_t i = lo; i < hi; ++i) {
      for (uint64_t k = 0; k < 3; ++k) {
        const int p = pv[3 * order[i] + k];
        // The corner must be read before it is overwritten: v is the position index left by the
        // first pass.
        const uint64_t v = out.triangles[3 * i + k];
        std::vector<SeenPair>& pairs = seen[v];
        const auto hit = std::find_if(pairs.begin(), pairs.end(), [p](const SeenPair& e) { return e.prop_vertex == p; });
        if (hit != pairs.end()) {
          out.triangles[3 * i + k] = hit->output;
          continue;
        }
        const uint64_t n = out.vertex_data.size() / out.stride;
        out.triangles[3 * i + k] = n;
        pairs.push_back({p, n});
        const linalg::double3 pos = s.positions[v];
        out.vertex_data.insert(out.vertex_data.end(), {pos.x, pos.y, pos.z});
        const double* row = s.props.data() + static_cast<uint64_t>(p) * width;
        out.vertex_data.insert(out.vertex_data.end(), row, row + width);
        // Works on the output copy, so the solid's own rows stay untouched, and only when the pair
        // is first emitted; the run that first uses a pair decides its normal. The pointer is
        // taken after the inserts because they may reallocate.
        if (fix_normals) fix_normal(out.vertex_data.data() + n * out.stride + 3 + normal_index, runs[d], transform);
        // The first output vertex of a position is the target for all later ones. If position 5 is
        // emitted as vertex 11 and then, with another row, as 14, the pair 14 to 11 is recorded.
        if (first[v] == -1) {
          first[v] = static_cast<int64_t>(n);
        } else {
          out.merge_from.push_back(n);
          out.merge_to.push_back(static_cast<uint64_t>(first[v]));
        }
      }
    }
  }
}

}  // namespace brim_boolean
