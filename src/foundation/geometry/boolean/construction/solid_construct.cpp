// Construction of a solid from an indexed mesh: validation of the record,
// the merge map, runs and provenance, halfedges, then the finishing stages
// that leave either a valid solid or the empty solid with a status.
#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;

constexpr uint64_t kSerialFiniteScan = 100000;  // values
constexpr uint64_t kMinVertices = 4, kMinTriangles = 4;

bool all_finite(const double* v, uint64_t n) {
  auto fold = [v](IndexRange r, bool ok) {
    for (uint64_t i = r.begin; ok && i < r.end; ++i) ok = std::isfinite(v[i]);
    return ok;
  };
  if (n <= kSerialFiniteScan) return fold(IndexRange{0, n, 1}, true);
  return brim_parallel::reduce(IndexRange{0, n, 1}, true, fold, [](bool a, bool b) { return a && b; });
}

// Run offsets as the runs read them: the caller's, completed with the end
// 3T where it is left out, one more entry than there are runs. Offsets
// that start elsewhere than 0, go down, end elsewhere than 3T or do not
// match the run count would hand triangles no source or a source past the
// end; they give false.
bool run_offsets_of(const SolidMesh& m, uint64_t runs, uint64_t corners, std::vector<uint64_t>& offsets) {
  offsets = m.run_offsets;
  if (offsets.empty()) offsets = {0, corners};
  else if (offsets.size() == m.run_source_ids.size() || offsets.size() == 1) offsets.push_back(corners);
  if (offsets.size() != runs + 1 || offsets.front() != 0 || offsets.back() != corners) return false;
  return std::is_sorted(offsets.begin(), offsets.end());
}

}  // namespace

std::shared_ptr<Solid::Impl> Solid::Impl::make_shared(const SolidMesh& mesh) {
  return std::make_shared<Solid::Impl>(mesh, nullptr);
}

namespace {

// The steps of the constructor on s in its initial state; the status the
// build ends with (the solid is emptied by the caller when it is not 0).
int32_t build_solid(Solid::Impl& s, const SolidMesh& m, ExecutionContext::Impl* ctx) {
  auto cancelled = [ctx] { return ctx && ctx->cancel.load(std::memory_order_relaxed) != 0; };
  if (cancelled()) return kSolidCancelled;

  // A zero stride leaves the vertex count undefined; it is a bad stride.
  if (m.stride == 0) return kSolidStrideTooSmall;
  const uint64_t V = m.vertex_data.size() / m.stride, T = m.triangles.size() / 3;
  if (V == 0) {
    return T != 0 ? kSolidNotClosed : kSolidOk;
  }
  if (V < kMinVertices || T < kMinTriangles) return kSolidNotClosed;
  if (m.stride < 3) return kSolidStrideTooSmall;
  if (m.merge_from.size() != m.merge_to.size()) return kSolidMergeLengthMismatch;
  const uint64_t n_ids = m.run_source_ids.size();
  if (!m.run_transforms.empty() && m.run_transforms.size() != 12 * n_ids)
    return kSolidTransformLengthMismatch;
  if (n_ids && !m.run_offsets.empty() && m.run_offsets.size() != n_ids && m.run_offsets.size() != n_ids + 1)
    return kSolidRunOffsetsLengthMismatch;
  if (!m.face_ids.empty() && m.face_ids.size() != T) return kSolidFaceIdsLengthMismatch;
  if (!all_finite(m.vertex_data.data(), m.vertex_data.size())) return kSolidNonFinite;
  if (!all_finite(m.run_transforms.data(), m.run_transforms.size()) ||
      !all_finite(m.tangents.data(), m.tangents.size()))
    return kSolidNonFiniteRunData;

  // One lookup per corner; chains of pairs are not followed.
  Vec<int> map;
  if (!m.merge_from.empty()) {
    map = Vec<int>(V);
    for (uint64_t i = 0; i < V; ++i) map[i] = static_cast<int>(i);
    for (uint64_t k = 0; k < m.merge_from.size(); ++k) {
      const uint32_t f = static_cast<uint32_t>(m.merge_from[k]), t = static_cast<uint32_t>(m.merge_to[k]);
      if (f >= V || t >= V) return kSolidMergeIndexOutOfRange;
      map[f] = static_cast<int>(t);
    }
  }

  s.prop_count = static_cast<int32_t>(m.stride - 3);
  s.tolerance = m.tolerance;
  const uint64_t width = static_cast<uint64_t>(s.prop_count);
  s.positions = Vec<linalg::double3>(V);
  s.props = Vec<double>(width * V);
  for (uint64_t k = 0; k < V; ++k) {
    const double* v = m.vertex_data.data() + k * m.stride;
    s.positions[k] = {v[0], v[1], v[2]};
    std::copy(v + 3, v + m.stride, s.props.data() + k * width);
  }
  s.tangents = Vec<std::array<double, 4>>(m.tangents.size() / 4);
  for (uint64_t k = 0; k < s.tangents.size(); ++k)
    for (int c = 0; c < 4; ++c) s.tangents[k][static_cast<uint64_t>(c)] = m.tangents[4 * k + static_cast<uint64_t>(c)];

  const uint64_t runs = std::max<uint64_t>(1, n_ids);
  std::vector<uint64_t> offsets;
  if (!run_offsets_of(m, runs, 3 * T, offsets)) return kSolidRunOffsetsLengthMismatch;
  const MeshId first = Solid::Impl::reserve_ids(static_cast<uint32_t>(runs));
  Vec<TriSource> input_sources(T);
  for (uint64_t j = 0; j < runs; ++j) {
    const MeshId id = first + static_cast<MeshId>(j);
    RunInfo info;
    info.source_id = static_cast<int32_t>(n_ids ? m.run_source_ids[j] : first);
    const uint8_t flags = j < m.run_flags.size() ? m.run_flags[j] : 0;
    info.reversed = (flags & 1) && !m.run_transforms.empty();
    info.has_normals = (flags & 2) && s.prop_count >= 3;
    if (!m.run_transforms.empty()) std::copy_n(m.run_transforms.data() + 12 * j, 12, info.transform);
    for (uint64_t t = offsets[j] / 3; t < offsets[j + 1] / 3; ++t)
      input_sources[t] = {id, info.source_id, m.face_ids.empty() ? -1 : static_cast<int32_t>(m.face_ids[t]),
                          static_cast<int32_t>(t)};
    s.provenance.runs[id] = info;
  }

  // Triangles a merge makes degenerate are dropped here.
  const bool split_props = s.prop_count > 0 && !map.empty();
  Vec<int> prop_triples, position_triples;
  s.provenance.tri_sources.reserve(T);
  for (uint64_t t = 0; t < T; ++t) {
    uint32_t p[3];
    int v[3];
    for (int i = 0; i < 3; ++i) {
      p[i] = static_cast<uint32_t>(m.triangles[3 * t + static_cast<uint64_t>(i)]);
      if (p[i] >= V) return kSolidIndexOutOfRange;
      v[i] = map.empty() ? static_cast<int>(p[i]) : map[p[i]];
    }
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) continue;
    for (int i = 0; i < 3; ++i) {
      if (split_props) {
        prop_triples.push_back(static_cast<int>(p[i]));
        position_triples.push_back(v[i]);
      } else {
        prop_triples.push_back(v[i]);
      }
    }
    s.provenance.tri_sources.push_back(input_sources[t]);
  }
  input_sources = Vec<TriSource>();
  map = Vec<int>();

  s.build_halfedges({prop_triples.data(), prop_triples.size()}, {position_triples.data(), position_triples.size()});
  prop_triples = Vec<int>();
  position_triples = Vec<int>();
  if (!s.check_halfedges()) return kSolidNotClosed;

  // A set cancel byte stops the build between stages; progress counts the
  // stages begun, and once more at the end.
  auto stage = [&] {
    if (cancelled()) return false;
    if (ctx) ctx->progress.fetch_add(1);
    return true;
  };
  if (!stage()) return kSolidCancelled;
  s.update_bounds();
  s.set_epsilon(-1);
  s.finish_edit();
  if (!stage()) return kSolidCancelled;
  s.compact_properties();
  if (!stage()) return kSolidCancelled;
  s.build_triangle_records();
  if (!stage()) return kSolidCancelled;
  s.clean_topology(0);
  if (!stage()) return kSolidCancelled;
  s.mark_unused_vertices();
  if (!stage()) return kSolidCancelled;
  s.compact(ctx);
  if (!stage()) return kSolidCancelled;

  if (!s.positions_finite()) return kSolidNonFinite;
  s.provenance.source_id = -1;
  return kSolidOk;
}

}  // namespace

Solid::Impl::Impl(const SolidMesh& mesh, ExecutionContext::Impl* ctx) {
  const int32_t code = build_solid(*this, mesh, ctx);
  if (code != kSolidOk) make_empty(code);
}

}  // namespace brim_boolean
