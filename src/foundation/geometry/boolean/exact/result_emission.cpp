// Emission: the labelled arrangement becomes the result mesh of one
// boolean. Triangles whose two sides differ in the combined inside test are
// kept facing out of the result, source faces that survive uncut come back
// whole, corners joined across paired edges share a point, and every face
// and corner records where it came from for the attribute stage.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

namespace {

constexpr int32_t kStageEmit = 3;
constexpr uint64_t kSelectGrain = 4096;
constexpr uint64_t kWholeGrain = 8192;
constexpr uint64_t kFaceTestGrain = 8192;
constexpr uint64_t kMarkGrain = 4096;
constexpr uint64_t kOffsetGrain = 16384;
constexpr uint64_t kBuildGrain = 2048;
constexpr uint64_t kCoordGrain = 16384;
constexpr uint64_t kOutCornerGrain = 16384;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Output ids are unsigned 32-bit.
constexpr uint64_t kIdLimit = uint64_t{1} << 32;
constexpr double kCandidateAgrees = 1048576.0;  // 2^20
constexpr double kCandidateBase = 65536.0;
constexpr int32_t kCandidateOperandCap = 65535;
constexpr char kSmallFaceMessage[] = "output face below min_face_area";

bool inside(double w, bool open) { return (open ? w : std::fabs(w)) > 0.5; }

bool combine(int32_t op, bool acc, bool x, bool reverse) {
  switch (op) {
    case 0: return acc || x;
    case 1: return reverse ? (x && !acc) : (acc && !x);
    case 2: return acc && x;
    default: return acc;
  }
}

// m * 2^e close to the integer v (its top three limbs).
void split_bigint(const BigInt48& v, double& m, int& e) {
  if (v.count == 0) {
    m = 0.0;
    e = 0;
    return;
  }
  const int top = v.count - 1, low = std::max(0, top - 2);
  double acc = 0.0;
  for (int i = top; i >= low; --i) acc = acc * 0x1p64 + static_cast<double>(v.limbs[i]);
  m = v.sign < 0 ? -acc : acc;
  e = 64 * low;
}

}  // namespace

// A point's coordinates in scaled units. An uncertified approximation (the
// stand-in of a crossing the filter could not place) is replaced by the
// exact homogeneous quotient X / W per axis.
void point_position(const PointStore& st, const PointRecord& p, double out[3]) {
  if (std::isfinite(p.err)) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    return;
  }
  ExactPoint ep;
  st.exact_coordinates(p, ep);
  double mw;
  int ew;
  split_bigint(ep.v[3], mw, ew);
  for (int k = 0; k < 3; ++k) {
    double mk;
    int ek;
    split_bigint(ep.v[k], mk, ek);
    out[k] = mw == 0.0 ? 0.0 : std::ldexp(mk / mw, ek - ew - kCoordinateShift);
  }
}

namespace {

// Which output triangles the selection keeps, and how each one faces.
struct KeptTriangles {
  HeapVector<int8_t> orientation;  // per output triangle: 0 dropped, else -1 turned / +1 as it lies
  HeapVector<uint32_t> candidate;  // per kept triangle: the coverage entry it takes its source from
};

// Source faces that survive uncut: each unsplit prepared triangle's relation
// to the kept output triangle standing on it.
struct WholeCover {
  HeapVector<int8_t> relation;  // per prepared triangle: 0 not kept whole, else +1 / -1 kept with / against it
  HeapVector<int32_t> cover;    // per prepared triangle: that output triangle, or -1
};

// The output faces, whole faces operand by operand, then the pieces.
struct OutputFaces {
  HeapVector<OutputFace> faces;
  HeapVector<int32_t> face_of;   // per output triangle: its face, or -1 when dropped
  HeapVector<uint64_t> offsets;  // per face: its first corner, and the corner count last
};

// Every output corner's oriented corner id and origin, and every face's origin.
struct CornerRecords {
  HeapVector<uint32_t> cid;
  HeapVector<CornerOrigin> origins;
  HeapVector<FaceOrigin> face_origins;
};

// One point per class of corners joined across paired edges.
struct CornerPoints {
  HeapVector<uint32_t> corner_point;  // per output corner: its point
  HeapVector<uint32_t> first_corner;  // per point: the first corner that names it
};

[[gnu::always_inline]] inline bool foreign_cover(const PointStore& st, const int32_t* tri_operand, uint32_t t,
                                                 int32_t operand) {
  for (uint32_t j = st.coverage_offsets[t]; j < st.coverage_offsets[t + 1]; ++j)
    if (tri_operand[st.coverage_triangles[j]] != operand) return true;
  return false;
}

// Select and orient: a triangle is kept when the combined inside test differs
// across it, facing out of the inside side; its source is the covering
// prepared triangle that agrees with that facing, from the lowest operand.
KeptTriangles emit_select(const Adapter& ad, const Selection& sel, uint64_t T) {
  const PointStore& st = ad.arrangement;
  const uint32_t N = static_cast<uint32_t>(ad.operand_count);
  const uint32_t L = std::max<uint32_t>(N, 1);
  const int32_t* tri_operand = ad.mesh.triangle_operand.data();
  KeptTriangles kept{HeapVector<int8_t>(T, 0), HeapVector<uint32_t>(T, 0)};
  HeapVector<int8_t>& orientation = kept.orientation;
  HeapVector<uint32_t>& candidate = kept.candidate;
  parallel_range(T, kSelectGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      bool front = false, back = false;
      for (uint32_t i = 0; i < N; ++i) {
        const double wf = ad.windings[t * L + i];
        const double wb = wf + ad.winding_steps[t * L + i];
        const bool open = sel.open_flags && sel.open_flags[i] == 1;
        const bool f = inside(wf, open), b = inside(wb, open);
        if (i == 0) {
          front = f;
          back = b;
        } else {
          const int32_t op = i < sel.ops.size() ? sel.ops[i] : -1;
          front = combine(op, front, f, sel.reverse_difference);
          back = combine(op, back, b, sel.reverse_difference);
        }
      }
      if (front == back) continue;
      const int8_t o = front ? -1 : 1;
      orientation[t] = o;
      uint32_t best = st.coverage_offsets[t];
      double best_score = -1.0;
      for (uint32_t j = st.coverage_offsets[t]; j < st.coverage_offsets[t + 1]; ++j) {
        const double score = (st.coverage_signs[j] * o > 0 ? kCandidateAgrees : 0.0) + kCandidateBase -
                             std::min(tri_operand[st.coverage_triangles[j]], kCandidateOperandCap);
        if (score > best_score) {
          best_score = score;
          best = j;
        }
      }
      candidate[t] = best;
    }
  });
  return kept;
}

// Unsplit prepared triangles kept whole, with their relation to the source.
WholeCover emit_whole_cover(const Adapter& ad, const KeptTriangles& kept, uint64_t T) {
  const PointStore& st = ad.arrangement;
  const uint64_t PT = ad.prepared_triangles.size();
  WholeCover whole{HeapVector<int8_t>(PT, 0), HeapVector<int32_t>(PT, -1)};
  parallel_range(T, kWholeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      if (kept.orientation[t] == 0 || st.coverage_offsets[t] == st.coverage_offsets[t + 1]) continue;
      const uint32_t j = kept.candidate[t], p = st.coverage_triangles[j];
      if (st.split_flags[p]) continue;
      whole.relation[p] = static_cast<int8_t>(kept.orientation[t] * st.coverage_signs[j]);
      whole.cover[p] = static_cast<int32_t>(t);
    }
  });
  return whole;
}

// Whole faces operand by operand: a source face all of whose prepared
// triangles are kept whole with one relation.
HeapVector<OutputFace> emit_whole_faces(const Adapter& ad, const HeapVector<int8_t>& relation) {
  HeapVector<OutputFace> faces;
  for (uint32_t j = 0; j < ad.operands.size(); ++j) {
    const OperandRecord& op = ad.operands[j];
    if (op.face_triangles.empty()) continue;
    const uint64_t nf = op.face_triangles.size() - 1;
    HeapVector<int8_t> face_orient(nf, 0);
    parallel_range(nf, kFaceTestGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        const int32_t b = op.face_triangles[f], e = op.face_triangles[f + 1];
        if (e <= b) continue;
        const int8_t r = relation[static_cast<size_t>(b)];
        bool same = r != 0;
        for (int32_t p = b + 1; p < e && same; ++p) same = relation[static_cast<size_t>(p)] == r;
        if (same) face_orient[f] = r;
      }
    });
    for (uint64_t f = 0; f < nf; ++f)
      if (face_orient[f] != 0) faces.push_back({static_cast<int32_t>(j), static_cast<uint32_t>(f), face_orient[f]});
  }
  return faces;
}

// Each kept output triangle's face: the whole face covering it, else a new
// face of its own appended after the whole ones.
HeapVector<int32_t> emit_face_of(const Adapter& ad, const HeapVector<int8_t>& orientation,
                                 const HeapVector<int32_t>& cover, HeapVector<OutputFace>& faces, uint64_t T) {
  const uint64_t whole = faces.size();
  HeapVector<int32_t> face_of(T, -1);
  parallel_range(whole, kMarkGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      const OperandRecord& op = ad.operands[static_cast<uint32_t>(faces[a].operand)];
      for (int32_t p = op.face_triangles[faces[a].index]; p < op.face_triangles[faces[a].index + 1]; ++p)
        face_of[static_cast<uint32_t>(cover[static_cast<size_t>(p)])] = static_cast<int32_t>(a);
    }
  });
  for (uint64_t t = 0; t < T; ++t)
    if (orientation[t] != 0 && face_of[t] < 0) {
      face_of[t] = static_cast<int32_t>(faces.size());
      faces.push_back({-1, static_cast<uint32_t>(t), 0});
    }
  return face_of;
}

// Corner offsets of the output faces: a whole face keeps its source's corner
// count, a piece has three.
HeapVector<uint64_t> emit_offsets(const Adapter& ad, const HeapVector<OutputFace>& faces) {
  const uint64_t F = faces.size();
  HeapVector<uint64_t> offsets(F + 1, 0);
  parallel_range(F, kOffsetGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      const OutputFace& of = faces[a];
      if (of.operand < 0) {
        offsets[a + 1] = 3;
      } else {
        const brim::Geometry* g = ad.operands[static_cast<uint32_t>(of.operand)].geometry;
        offsets[a + 1] = static_cast<uint64_t>(g->face_offsets.data[of.index + 1] - g->face_offsets.data[of.index]);
      }
    }
  });
  for (uint64_t a = 0; a < F; ++a) offsets[a + 1] += offsets[a];
  return offsets;
}

// The faces in output order with each kept triangle's face and the corner
// offsets.
OutputFaces emit_faces(const Adapter& ad, const KeptTriangles& kept, const WholeCover& whole, uint64_t T) {
  OutputFaces out;
  out.faces = emit_whole_faces(ad, whole.relation);
  out.face_of = emit_face_of(ad, kept.orientation, whole.cover, out.faces, T);
  out.offsets = emit_offsets(ad, out.faces);
  return out;
}

// The three corners of piece face `a` (output triangle t), each weighted in
// the covering prepared triangle's projection onto its dominant plane. This
// and the whole-face corners run once per output face, so forced inline.
[[gnu::always_inline]] inline void piece_corners(const Adapter& ad, const KeptTriangles& kept, uint32_t t, uint64_t a,
                                                 uint64_t first, CornerRecords& out) {
  const PointStore& st = ad.arrangement;
  const HeapVector<int8_t>& orientation = kept.orientation;
  const uint32_t j = kept.candidate[t], p = st.coverage_triangles[j];
  const PreparedTriangle& pt = ad.prepared_triangles[p];
  const int32_t q = pt.operand;
  uint32_t pts[3];
  for (int k = 0; k < 3; ++k) {
    if (pt.source_face < 0) {
      pts[k] = ad.mesh.triangles[3 * static_cast<size_t>(p) + k];
    } else {
      const OperandRecord& op = ad.operands[static_cast<uint32_t>(q)];
      pts[k] = op.point_map[static_cast<uint32_t>(op.geometry->corner_points.data[pt.corner[k]])];
    }
  }
  const double* P[3] = {&ad.mesh.points[3 * static_cast<size_t>(pts[0])],
                        &ad.mesh.points[3 * static_cast<size_t>(pts[1])],
                        &ad.mesh.points[3 * static_cast<size_t>(pts[2])]};
  const double e1[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
  const double e2[3] = {P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const int d = std::fabs(n[2]) > std::max(std::fabs(n[0]), std::fabs(n[1])) ? 2
                : std::fabs(n[1]) > std::fabs(n[0])                            ? 1
                                                                                : 0;
  const int u = (d + 2) % 3, v = (d + 1) % 3;
  const uint8_t reversed = orientation[t] * st.coverage_signs[j] < 0 ? 1 : 0;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t c = 3 * t + k;
    out.cid[first + k] = c;
    const uint32_t m = ad.oriented_point(c, orientation);
    CornerOrigin& o = out.origins[first + k];
    o.operand = static_cast<uint32_t>(q);
    for (int s = 0; s < 3; ++s) o.corners[s] = pt.source_face < 0 ? kNone : static_cast<uint32_t>(pt.corner[s]);
    o.reversed = reversed;
    o.weights[0] = o.weights[1] = o.weights[2] = 0.0f;
    int at = -1;
    for (int s = 0; s < 3; ++s)
      if (pts[s] == m) at = s;
    if (at >= 0) {
      o.weights[at] = 1.0f;
      continue;
    }
    double mp[3];
    point_position(st, st.points[m], mp);
    const double area = (P[1][u] - P[0][u]) * (P[2][v] - P[0][v]) - (P[1][v] - P[0][v]) * (P[2][u] - P[0][u]);
    if (area == 0.0) {
      o.weights[0] = 1.0f;
      continue;
    }
    const double a0 = (P[1][u] - mp[u]) * (P[2][v] - mp[v]) - (P[1][v] - mp[v]) * (P[2][u] - mp[u]);
    const double a1 = (mp[u] - P[0][u]) * (P[2][v] - P[0][v]) - (mp[v] - P[0][v]) * (P[2][u] - P[0][u]);
    o.weights[0] = static_cast<float>(a0 / area);
    o.weights[1] = static_cast<float>(a1 / area);
    o.weights[2] = 1.0f - o.weights[0] - o.weights[1];
  }
  out.face_origins[a] = {q, pt.source_face,
                         kFacePiece | (q == 0 ? kFaceFirstOperand : kFaceLaterOperand) |
                             (foreign_cover(st, ad.mesh.triangle_operand.data(), t, q) ? kFaceCoplanar : 0u)};
}

// The corners of whole face `a` in its source's order (reversed when it
// faces the other way), each found as the oriented corner of a covering
// output triangle that starts the same side; `failed` when one is missing.
[[gnu::always_inline]] inline void whole_face_corners(const Adapter& ad, const HeapVector<int8_t>& orientation,
                                                      const HeapVector<int32_t>& cover, const OutputFace& of,
                                                      uint64_t a, uint64_t first, CornerRecords& out,
                                                      std::atomic<bool>& failed) {
  const uint32_t j = static_cast<uint32_t>(of.operand);
  const OperandRecord& op = ad.operands[j];
  const brim::Geometry* g = op.geometry;
  const uint32_t f = of.index;
  const uint32_t b = static_cast<uint32_t>(g->face_offsets.data[f]);
  const uint32_t n = static_cast<uint32_t>(g->face_offsets.data[f + 1]) - b;
  const int32_t p0 = op.face_triangles[f], p1 = op.face_triangles[f + 1];
  bool coplanar = false;
  for (int32_t p = p0; p < p1 && !coplanar; ++p)
    coplanar = foreign_cover(ad.arrangement, ad.mesh.triangle_operand.data(),
                             static_cast<uint32_t>(cover[static_cast<size_t>(p)]), of.operand);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t sc = of.orientation > 0 ? b + k : b + (n - k) % n;
    const uint32_t follow = of.orientation > 0 ? b + (k + 1) % n : b + (2 * n - k - 1) % n;
    const uint32_t h = op.point_map[static_cast<uint32_t>(g->corner_points.data[sc])];
    const uint32_t l = op.point_map[static_cast<uint32_t>(g->corner_points.data[follow])];
    uint32_t c = kNone;
    for (int32_t p = p0; p < p1 && c == kNone; ++p) {
      const uint32_t t = static_cast<uint32_t>(cover[static_cast<size_t>(p)]);
      const uint32_t o[3] = {ad.oriented_point(3 * t, orientation), ad.oriented_point(3 * t + 1, orientation),
                             ad.oriented_point(3 * t + 2, orientation)};
      for (uint32_t m = 0; m < 3; ++m)
        if (o[m] == h && o[(m + 1) % 3] == l) {
          c = 3 * t + m;
          break;
        }
    }
    if (c == kNone) {
      failed.store(true, std::memory_order_relaxed);
      c = 3 * static_cast<uint32_t>(cover[static_cast<size_t>(p0)]);
    }
    out.cid[first + k] = c;
    out.origins[first + k] = {j, {sc, sc, sc}, {1.0f, 0.0f, 0.0f}, static_cast<uint8_t>(of.orientation < 0 ? 1 : 0)};
  }
  out.face_origins[a] = {of.operand, static_cast<int32_t>(f),
                         kFaceWhole | (j == 0 ? kFaceFirstOperand : kFaceLaterOperand) |
                             (of.orientation < 0 ? kFaceReversed : 0u) | (coplanar ? kFaceCoplanar : 0u)};
}

// Every face's corners and origins; false when a whole face's corner has no
// covering output corner.
bool emit_corners(const Adapter& ad, const KeptTriangles& kept, const HeapVector<int32_t>& cover,
                  const HeapVector<OutputFace>& faces, const HeapVector<uint64_t>& offsets, CornerRecords& out) {
  std::atomic<bool> failed{false};
  parallel_range(faces.size(), kBuildGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      const OutputFace& of = faces[a];
      if (of.operand < 0)
        piece_corners(ad, kept, of.index, a, offsets[a], out);
      else
        whole_face_corners(ad, kept.orientation, cover, of, a, offsets[a], out, failed);
    }
  });
  return !failed.load();
}

// Points: one per class of corners joined across paired edges, numbered in
// corner order.
CornerPoints emit_points(HeapVector<uint32_t>& parent, const HeapVector<uint32_t>& cid) {
  const uint64_t K = cid.size();
  for (uint64_t i = 0; i < parent.size(); ++i) parent[i] = find_root(parent, static_cast<uint32_t>(i));
  HeapVector<uint32_t> point_of_root(parent.size(), kNone);
  CornerPoints pts{HeapVector<uint32_t>(K), {}};
  for (uint64_t i = 0; i < K; ++i) {
    const uint32_t r = parent[cid[i]];
    if (point_of_root[r] == kNone) {
      point_of_root[r] = static_cast<uint32_t>(pts.first_corner.size());
      pts.first_corner.push_back(static_cast<uint32_t>(i));
    }
    pts.corner_point[i] = point_of_root[r];
  }
  return pts;
}

// Each point's position from its first corner, back in the input's units.
bool emit_positions(const Adapter& ad, const HeapVector<int8_t>& orientation, const HeapVector<uint32_t>& cid,
                    const HeapVector<uint32_t>& first_corner, brim::Geometry& out) {
  const PointStore& st = ad.arrangement;
  const uint64_t P = first_corner.size();
  if (!brim::VectorArray_resize(&out.positions, P)) return false;
  parallel_range(P, kCoordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      double xyz[3];
      point_position(st, st.points[ad.oriented_point(cid[first_corner[k]], orientation)], xyz);
      out.positions.x.data[k] = static_cast<float>(xyz[0] * ad.inverse_scale);
      out.positions.y.data[k] = static_cast<float>(xyz[1] * ad.inverse_scale);
      out.positions.z.data[k] = static_cast<float>(xyz[2] * ad.inverse_scale);
    }
  });
  return true;
}

// The corners' points and the faces' corner offsets into the result mesh.
bool emit_topology(const HeapVector<uint32_t>& corner_point, const HeapVector<uint64_t>& offsets, brim::Geometry& out) {
  const uint64_t K = corner_point.size(), F = offsets.size() - 1;
  if (!brim::PodArray_set_count(brim::AsPod(&out.corner_points), K)) return false;
  if (!brim::PodArray_set_count(brim::AsPod(&out.face_offsets), F + 1)) return false;
  for (uint64_t i = 0; i < K; ++i) out.corner_points.data[i] = static_cast<int32_t>(corner_point[i]);
  for (uint64_t a = 0; a <= F; ++a) out.face_offsets.data[a] = static_cast<int32_t>(offsets[a]);
  return true;
}

// Each face's operand, source face and flags, for face_provenance.
bool emit_provenance(const HeapVector<FaceOrigin>& face_origins, brim::BooleanResult* result) {
  const uint64_t F = face_origins.size();
  if (!brim::PodArray_set_count(brim::AsPod(&result->face_operand), F) ||
      !brim::PodArray_set_count(brim::AsPod(&result->face_source), F) ||
      !brim::PodArray_set_count(brim::AsPod(&result->face_flags), F))
    return false;
  for (uint64_t a = 0; a < F; ++a) {
    result->face_operand.data[a] = face_origins[a].operand;
    result->face_source.data[a] = face_origins[a].source;
    result->face_flags.data[a] = static_cast<int32_t>(face_origins[a].flags);
  }
  return true;
}

// Each oriented corner id's output corner, kNone where dropped.
HeapVector<uint32_t> emit_out_corner(const HeapVector<uint32_t>& cid, uint64_t T) {
  HeapVector<uint32_t> out_corner(3 * T, kNone);
  parallel_range(cid.size(), kOutCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) out_corner[cid[i]] = static_cast<uint32_t>(i);
  });
  return out_corner;
}

// Edge diagnostics over the unpaired sides, in key order: a lone side with
// no opposite is open, three or more sides are non-manifold.
void emit_edge_diagnostics(const HeapVector<uint32_t>& unpaired_edges, const HeapVector<uint32_t>& out_corner,
                           const HeapVector<uint64_t>& offsets, const HeapVector<uint32_t>& corner_point,
                           const HeapVector<uint32_t>& opposite, const HeapVector<uint32_t>& cid,
                           brim::BooleanResult* result) {
  HeapVector<std::pair<uint64_t, uint32_t>> records;
  records.reserve(unpaired_edges.size());
  for (const uint32_t e : unpaired_edges) {
    const uint32_t i = out_corner[e];
    if (i == kNone) continue;
    const uint64_t face = static_cast<uint64_t>(std::upper_bound(offsets.begin(), offsets.end(), uint64_t{i}) -
                                                offsets.begin()) - 1;
    const uint32_t next = i + 1 == offsets[face + 1] ? static_cast<uint32_t>(offsets[face]) : i + 1;
    const uint64_t a = corner_point[i], b = corner_point[next];
    records.push_back({(std::min(a, b) << 32) | std::max(a, b), i});
  }
  std::sort(records.begin(), records.end());
  for (size_t r = 0; r < records.size();) {
    size_t e = r + 1;
    while (e < records.size() && records[e].first == records[r].first) ++e;
    if (e - r == 1 && opposite[cid[records[r].second]] == kNone) ++result->open_edge_count;
    if (e - r >= 3) ++result->nonmanifold_edge_count;
    r = e;
  }
}

// The min_face_area refusal: the result emptied, with status 4 and its message.
void refuse_small_faces(brim::BooleanResult* result) {
  brim::Boolean_result_free(result);
  brim::Boolean_result_init(result);
  result->status = 4;
  result->message = kSmallFaceMessage;
}

}  // namespace

int32_t Adapter::emit(Selection sel, brim::BooleanResult* result) {
  LapList emit_laps;
  StageTimer timer(&emit_laps);
  sel.open_flags = operand_open.empty() ? nullptr : operand_open.data();
  const uint64_t T = arrangement.out_triangles.size() / 3;
  if (3 * T >= kIdLimit) return -1;
  KeptTriangles kept = emit_select(*this, sel, T);
  timer.lap("select");

  *stage_tag_slot() = kStageEmit;
  HeapVector<uint32_t> parent, opposite;
  const uint64_t nonmanifold = pair_edges(kept.orientation, parent, opposite);
  timer.lap("pair");

  WholeCover whole = emit_whole_cover(*this, kept, T);
  brim::Boolean_result_free(result);
  brim::Boolean_result_init(result);

  OutputFaces output = emit_faces(*this, kept, whole, T);
  const uint64_t F = output.faces.size(), K = output.offsets[F];
  if (K >= kIdLimit) return -1;
  CornerRecords corners;
  reserve_large(corners.cid, K);
  corners.cid.resize(K);
  reserve_large(corners.origins, K);
  corners.origins.resize(K);
  corners.face_origins.resize(F);
  if (!emit_corners(*this, kept, whole.cover, output.faces, output.offsets, corners)) return -1;
  release(whole.relation);
  release(whole.cover);
  release(output.faces);
  release(kept.candidate);

  CornerPoints points = emit_points(parent, corners.cid);
  release(parent);
  if (points.first_corner.size() >= kIdLimit) return -1;
  if (!emit_positions(*this, kept.orientation, corners.cid, points.first_corner, result->geometry)) return -1;
  timer.lap("faces");
  if (!emit_topology(points.corner_point, output.offsets, result->geometry)) return -1;

  if (!carry_attributes(result, corners.origins, corners.face_origins, points.first_corner)) return -1;
  timer.lap("attributes");
  if (!mark_sharp_corners(result, kept.orientation, corners.origins, corners.face_origins, corners.cid, opposite,
                          output.face_of))
    return -1;
  timer.lap("sharpness");
  if (options.face_provenance && !emit_provenance(corners.face_origins, result)) return -1;
  result->status = 0;
  // The origins have done their work; the normals' arrays take their place.
  release(corners.origins);
  release(corners.face_origins);
  release(points.first_corner);
  release(kept.orientation);
  release(output.face_of);

  const HeapVector<uint32_t> out_corner = emit_out_corner(corners.cid, T);
  if (options.recompute_normals && K > 0 && !env_flag("GBX_NO_NORMALS"))
    if (!compute_corner_normals(result, corners.cid, opposite, out_corner)) return -1;
  timer.lap("normals");
  emit_edge_diagnostics(unpaired_edges, out_corner, output.offsets, points.corner_point, opposite, corners.cid, result);
  if (options.min_face_area > 0.0f && count_small_faces(&result->geometry) != 0) {
    refuse_small_faces(result);
    return 1;
  }
  timer.lap("diag");
  if (profile) print_profile(emit_laps, F, nonmanifold);
  return 1;
}

}  // namespace gbx
