// The tube mesh itself: a frame per ring, elliptical ring vertices with
// ribs and twist, quads between rings and flat or rounded end caps, each
// cable writing its own fixed block of points, faces and corners.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "cables/frames/cable_frames.h"
#include "cables/tubes/cable_tube_vec.h"
#include "cables/tubes/cable_tubes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

using cable_tube::cross;
using cable_tube::kTiny;
using cable_tube::len;
using cable_tube::unit_or;
using cable_tube::V3;

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
// The depth is cut to this, so a rib never takes the radius below a tenth.
constexpr float kRibDepthMax = 0.9f;
constexpr float kSlopeMax = 40.0f;
constexpr uint32_t kPieceVertices = 1024;       // ring vertices per piece of output
constexpr uint64_t kFrameRingsParallel = 2048;  // rings below which frames stay on this thread
constexpr char kSlotAttribute[] = "material_slot";

struct Out {
  // fill_piece takes an Out by value: the mesh pointers are shared, but each piece moves its own
  // face and corner counters.
  Geometry* g;
  int64_t* slots;
  bool colour;
  void point(uint32_t i, V3 p, V3 n, float u, float v, const float* c) {
    g->positions.x.data[i] = p.x, g->positions.y.data[i] = p.y, g->positions.z.data[i] = p.z;
    g->normals.x.data[i] = n.x, g->normals.y.data[i] = n.y, g->normals.z.data[i] = n.z;
    g->uvs.x.data[i] = u, g->uvs.y.data[i] = v, g->uvs.z.data[i] = 0;
    if (colour) g->colors.x.data[i] = c[0], g->colors.y.data[i] = c[1], g->colors.z.data[i] = c[2];
  }
  uint32_t face = 0, corner = 0;
  int64_t slot = 0;
  void poly(std::initializer_list<uint32_t> ids) {
    // Writes where this face starts, not where it ends, so the entry after the last face is left
    // for CableWrap_mesh_tubes to close.
    g->face_offsets.data[face] = int32_t(corner);
    slots[face++] = slot;
    for (uint32_t id : ids) g->corner_points.data[corner++] = int32_t(id);
  }
};

constexpr uint32_t kLanes = 8;
std::atomic<int32_t> g_wide_rings{1};

// What a ring's vertices share: centre, frame, radii, rib factor, the
// normal's tilt along the tangent and the V coordinate.
struct RingFrame {
  V3 o, T, N, b;
  float r, h, f, tilt, v;
};

// The ring's n + 1 vertices eight at a time, lane by lane the same
// operations as the per-vertex rule; the tail lanes are computed on the
// zero padding and not stored.
void write_ring_wide(const RingFrame& q, const float* cs, const float* sn, const float* us, uint32_t n,
                     uint32_t first, const float* colour, Out& out) {
  Geometry* g = out.g;
  for (uint32_t j0 = 0; j0 <= n; j0 += kLanes) {
    float px[kLanes], py[kLanes], pz[kLanes], nx[kLanes], ny[kLanes], nz[kLanes];
    for (uint32_t l = 0; l < kLanes; ++l) {
      const float c = cs[j0 + l], s = sn[j0 + l];
      const float s1 = c * q.h * q.f, s2 = s * q.r * q.f;
      px[l] = (q.o.x + q.N.x * s1) + q.b.x * s2;
      py[l] = (q.o.y + q.N.y * s1) + q.b.y * s2;
      pz[l] = (q.o.z + q.N.z * s1) + q.b.z * s2;
      // The radii swap places for the normal. With r = 2 and h = 1 at 45 degrees the point is
      // (0.71, 1.41) and the normal direction (1.41, 0.71), square to the ellipse there.
      const float m1 = c * q.r, m2 = s * q.h;
      float bx = q.N.x * m1 + q.b.x * m2, by = q.N.y * m1 + q.b.y * m2, bz = q.N.z * m1 + q.b.z * m2;
      const float bl = std::sqrt(bx * bx + by * by + bz * bz);
      const bool bok = bl >= kTiny;
      // A zero length gives infinity here; the selection below then takes N and drops the result.
      // Both ways are computed so that the lanes need no branch.
      const float bi = 1.0f / bl;
      bx = bok ? bx * bi : q.N.x, by = bok ? by * bi : q.N.y, bz = bok ? bz * bi : q.N.z;
      float vx = bx - q.T.x * q.tilt, vy = by - q.T.y * q.tilt, vz = bz - q.T.z * q.tilt;
      const float vl = std::sqrt(vx * vx + vy * vy + vz * vz);
      const bool vok = vl >= kTiny;
      const float vi = 1.0f / vl;
      nx[l] = vok ? vx * vi : bx, ny[l] = vok ? vy * vi : by, nz[l] = vok ? vz * vi : bz;
    }
    // Lanes past n must not be stored, as those indices lie beyond this ring: n = 8 has 9
    // vertices, so the second round stores one.
    const uint32_t lanes = std::min(kLanes, n + 1 - j0);
    for (uint32_t l = 0; l < lanes; ++l) {
      const uint32_t i = first + j0 + l;
      g->positions.x.data[i] = px[l], g->positions.y.data[i] = py[l], g->positions.z.data[i] = pz[l];
      g->normals.x.data[i] = nx[l], g->normals.y.data[i] = ny[l], g->normals.z.data[i] = nz[l];
      g->uvs.x.data[i] = us[j0 + l], g->uvs.y.data[i] = q.v, g->uvs.z.data[i] = 0;
      if (out.colour) g->colors.x.data[i] = colour[0], g->colors.y.data[i] = colour[1], g->colors.z.data[i] = colour[2];
    }
  }
}

// Per-ring tangents and normals of every tube, in the ring arrays' layout.
struct RingFrames {
  std::vector<float> tx, ty, tz, nx, ny, nz;
};

void cable_frames(const CableTubeRings* rings, const CableTube* t, RingFrames* fr) {
  const uint32_t R = t->ring_count, r0 = t->first_ring;
  // A closed cable's last ring repeats its first. The frames are computed for the m distinct
  // rings, and the first is copied to the end so both meet exactly.
  const uint32_t m = t->closed ? R - 1 : R;
  float up[3] = {0, 1, 0};
  if (t->closed) {
    V3 mean{0, 0, 0};
    for (uint32_t k = 0; k < m; ++k) mean = mean + V3{rings->x[r0 + k], rings->y[r0 + k], rings->z[r0 + k]};
    mean = mean * (1.0f / float(m));
    V3 d = unit_or(V3{rings->x[r0], rings->y[r0], rings->z[r0]} - mean, V3{0, 1, 0});
    up[0] = d.x, up[1] = d.y, up[2] = d.z;
  }
  CableBuilder_polyline_frames(&rings->x[r0], &rings->y[r0], &rings->z[r0], m, t->closed ? 1 : 0, up, &fr->tx[r0],
                               &fr->ty[r0], &fr->tz[r0], &fr->nx[r0], &fr->ny[r0], &fr->nz[r0]);
  if (t->closed) {
    const uint32_t e = r0 + R - 1;
    fr->tx[e] = fr->tx[r0], fr->ty[e] = fr->ty[r0], fr->tz[e] = fr->tz[r0];
    fr->nx[e] = fr->nx[r0], fr->ny[e] = fr->ny[r0], fr->nz[e] = fr->nz[r0];
  }
}

// One piece of a tube's output: the vertices of rings k0 .. k1 - 1, the
// quads that end at those rings and, in the piece that holds the last
// ring, both caps. Every piece writes at offsets that follow from the
// cable's ranges alone, so pieces of one cable may run on any worker.
struct TubePiece {
  uint32_t tube, k0, k1;
};

void fill_piece(const CableTubeOptions* opt, const CableTubeRings* rings, const RingFrames* fr, const CableTube* t,
                uint32_t k0, uint32_t k1, Out out) {
  const uint32_t n = t->sides, R = t->ring_count;
  const bool ribbed = t->ribbed != 0;
  const float depth = (ribbed && opt->rib_depth >= 0) ? std::min(opt->rib_depth, kRibDepthMax) : 0.0f;
  const float period = 4.0f * t->rib_step;
  const uint32_t r0 = t->first_ring;
  // Side tables padded with zeros to whole lanes of the wide writer.
  const uint32_t padded = (n + 1 + kLanes - 1) / kLanes * kLanes;
  // n = 8 needs 9 entries and gets 16; n = 7 needs and gets 8. write_ring_wide reads whole lanes,
  // so shorter tables would be overrun.
  std::vector<float> cs(padded, 0.0f), sn(padded, 0.0f), us(padded, 0.0f), alpha(n + 1);
  // In style 2 the rib factor changes from vertex to vertex, while RingFrame carries one for the
  // ring, so that case stays with the loop per vertex.
  const bool wide = g_wide_rings.load(std::memory_order_relaxed) && !(depth > 0 && t->style == 2);
  for (uint32_t j = 0; j <= n; ++j) {
    // j = n closes the ring on the place of j = 0 but with its own u, so the texture need not run
    // backwards across the last quad.
    alpha[j] = kTwoPi * float(j) / float(n);
    cs[j] = std::cos(alpha[j] + t->phase);
    sn[j] = std::sin(alpha[j] + t->phase);
    us[j] = float(j) * t->u_span / float(n);
  }
  const float* no_colour = nullptr;
  float ring_colour[3] = {1, 1, 1};
  auto colour_of = [&](uint32_t k) -> const float* {
    if (!out.colour) return no_colour;
    ring_colour[0] = rings->r[r0 + k], ring_colour[1] = rings->g[r0 + k], ring_colour[2] = rings->b[r0 + k];
    return ring_colour;
  };
  auto frame_at = [&](uint32_t e, V3* T, V3* N) {
    *T = V3{fr->tx[e], fr->ty[e], fr->tz[e]};
    *N = V3{fr->nx[e], fr->ny[e], fr->nz[e]};
  };
  uint32_t p = t->first_out_point + k0 * (n + 1);
  for (uint32_t k = k0; k < k1; ++k) {
    const uint32_t e = r0 + k;
    const V3 o{rings->x[e], rings->y[e], rings->z[e]};
    V3 T, N;
    frame_at(e, &T, &N);
    const V3 b = cross(T, N);
    const float r = rings->radius[e], h = r * t->flat, a = rings->arc[e];
    // The slope of the radius is taken between both neighbours, and on one side at the first and
    // last ring. A radius going from 0.010 to 0.012 over 0.004 gives 0.5; rings lying practically
    // on one another give 0.
    const uint32_t lo = k > 0 ? e - 1 : e, hi = k + 1 < R ? e + 1 : e;
    const float da = rings->arc[hi] - rings->arc[lo];
    const float X = da > 1e-7f ? std::clamp((rings->radius[hi] - rings->radius[lo]) / da, -kSlopeMax, kSlopeMax) : 0;
    float f = 1, fs = 0;
    if (depth > 0 && t->style != 2) f = CableWrap_rib_profile(t->style, depth, period, a, 0, &fs);
    const float* c = colour_of(k);
    if (wide) {
      // f * X + r * fs is the slope of the product of radius and rib factor along the cable.
      // Taking that much of T away leans the normal back where the surface widens.
      const RingFrame frame{o, T, N, b, r, h, f, f * X + r * fs, a * t->v_scale + t->v_offset};
      write_ring_wide(frame, cs.data(), sn.data(), us.data(), n, p, c, out);
      p += n + 1;
      continue;
    }
    for (uint32_t j = 0; j <= n; ++j) {
      if (depth > 0 && t->style == 2) f = CableWrap_rib_profile(2, depth, period, a, alpha[j], &fs);
      const V3 pos = o + N * (cs[j] * h * f) + b * (sn[j] * r * f);
      const V3 base = unit_or(N * (cs[j] * r) + b * (sn[j] * h), N);
      const V3 normal = unit_or(base - T * (f * X + r * fs), base);
      out.point(p++, pos, normal, us[j], a * t->v_scale + t->v_offset, c);
    }
  }
  // The quads of ring k reach back to ring k - 1, so ring 0 has none. A piece from ring 3 with n =
  // 8 starts 16 faces and 64 corners in.
  const uint32_t g0 = std::max(k0, 1u);
  out.face = t->first_out_face + (g0 - 1) * n;
  out.corner = t->first_out_corner + 4 * (g0 - 1) * n;
  out.slot = t->material_slot;
  const uint32_t first = t->first_out_point;
  auto v = [&](uint32_t k, uint32_t j) { return first + k * (n + 1) + j; };
  for (uint32_t k = g0; k < k1; ++k)
    for (uint32_t j = 0; j < n; ++j) out.poly({v(k - 1, j), v(k - 1, j + 1), v(k, j + 1), v(k, j)});
  // Both caps follow the last ring's points and quads in the cable's block, and only in this piece
  // do p, out.face and out.corner stand there now.
  if (!t->caps || k1 != R) return;
  for (int end = 0; end < 2; ++end) {
    const uint32_t k = end ? R - 1 : 0, e = r0 + k;
    const V3 o{rings->x[e], rings->y[e], rings->z[e]};
    V3 T, N;
    frame_at(e, &T, &N);
    const V3 b = cross(T, N), A = end ? T : T * -1.0f;
    const float r = rings->radius[e], h = r * t->flat, a = rings->arc[e];
    float fs = 0;
    const float fc = (depth > 0 && t->style != 2) ? CableWrap_rib_profile(t->style, depth, period, a, 0, &fs) : 1.0f;
    const float vbase = a * t->v_scale + t->v_offset;
    const float* c = colour_of(k);
    const float kuv = t->cap_uv_scale;
    if (t->caps == 1) {
      // The rim is written again instead of shared with the tube, because a flat cap needs A as
      // its normal. The cap takes n + 2 points and n triangles.
      const uint32_t rim = p;
      for (uint32_t j = 0; j <= n; ++j) {
        const V3 pos = o + N * (cs[j] * h * fc) + b * (sn[j] * r * fc);
        // With a positive scale the cap's texture follows its real size; otherwise the rim lies
        // 0.5 from the centre (0.5, 0.5) and just fills the unit square.
        out.point(p++, pos, A, 0.5f + cs[j] * (kuv > 0 ? kuv * h * fc : 0.5f),
                  0.5f + sn[j] * (kuv > 0 ? kuv * r * fc : 0.5f), c);
      }
      const uint32_t centre = p;
      out.point(p++, o, A, 0.5f, 0.5f, c);
      for (uint32_t j = 0; j < n; ++j) {
        // A is reversed at the start, so the order of the corners is too; the same holds for the
        // rounded cap.
        if (end)
          out.poly({centre, rim + j, rim + j + 1});
        else
          out.poly({centre, rim + j + 1, rim + j});
      }
    } else {
      uint32_t ring_start[2];
      // Steps of 30 and 60 degrees on the way to the apex at 90. At 30 degrees the ring shrinks to
      // 0.87 of the rim and moves out by 0.5 * h * fc. With n = 8 the cap has 19 points, 16 quads
      // and 8 triangles.
      const float betas[2] = {kPi / 6.0f, kPi / 3.0f};
      for (int q = 0; q < 2; ++q) {
        const float beta = betas[q];
        // v goes on by the arc length r * beta, backwards at the start cap, so it continues the
        // tube's own v without a jump.
        const float vb = vbase + (end ? 1.0f : -1.0f) * r * beta * t->v_scale;
        ring_start[q] = p;
        for (uint32_t j = 0; j <= n; ++j) {
          const V3 radial = N * (cs[j] * h * fc) + b * (sn[j] * r * fc);
          const V3 pos = o + radial * std::cos(beta) + A * (std::sin(beta) * h * fc);
          const V3 normal = unit_or(unit_or(radial, N) * std::cos(beta) + A * std::sin(beta), A);
          out.point(p++, pos, normal, us[j], vb, c);
        }
      }
      const uint32_t apex = p;
      out.point(p++, o + A * (h * fc), A, t->u_span * 0.5f,
                vbase + (end ? 1.0f : -1.0f) * r * 0.5f * kPi * t->v_scale, c);
      const uint32_t tube_ring = v(k, 0);
      // The first strip begins at the tube's own ring and shares its points, unlike the flat cap,
      // so the shading has no hard edge at the join.
      const uint32_t inner[2] = {tube_ring, ring_start[0]}, outer[2] = {ring_start[0], ring_start[1]};
      for (int q = 0; q < 2; ++q)
        for (uint32_t j = 0; j < n; ++j) {
          const uint32_t I = inner[q], O = outer[q];
          if (end)
            out.poly({I + j, I + j + 1, O + j + 1, O + j});
          else
            out.poly({I + j, O + j, O + j + 1, I + j + 1});
        }
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t O = ring_start[1];
        if (end)
          out.poly({O + j, O + j + 1, apex});
        else
          out.poly({O + j + 1, O + j, apex});
      }
    }
  }
}

}  // namespace

// Any value but 0 turns it on, and the old setting comes back for a later restore.
int32_t CableWrap_set_wide_rings(int32_t on) { return g_wide_rings.exchange(on ? 1 : 0); }

// Returns the factor on the radius, from 1 - d to 1, and in slope its derivative by x. With d =
// 0.2 and L = 0.02, style 1 gives 1 at x = 0, 0.9 at 0.005 and 0.8 at 0.01. slope is written in
// every case and must not be null.
float CableWrap_rib_profile(int32_t style, float d, float L, float x, float psi, float* slope) {
  *slope = 0;
  if (L <= 0 || d <= 0) return 1;
  const float phi = x * kTwoPi / L;
  switch (style) {
    case 1:
    case 2: {
      // Taking the angle off the phase shifts the wave round the ring, so the ribs wind along the
      // cable as a helix, one turn per L.
      const float q = style == 2 ? phi - psi : phi;
      *slope = -d * 0.5f * std::sin(q) * kTwoPi / L;
      return 1 - d * (0.5f - 0.5f * std::cos(q));
    }
    case 3: {
      // Narrow grooves between round ridges: 1 - d at x = 0, 1 at L / 2.
      const float e = std::sin(phi * 0.5f), g = std::sqrt(std::fabs(e));
      // The slope grows without limit towards the bottom of the groove, where g reaches 0, so
      // close to it the value stays 0.
      if (std::fabs(e) > 0.02f) *slope = std::cos(phi * 0.5f) * (0.5f * d / g) * (e > 0 ? 1.0f : -1.0f) * 0.5f * kTwoPi / L;
      return 1 - (1 - g) * d;
    }
    default:
      return 1;
  }
}

int CableWrap_mesh_tubes(const Curves* curves, const CableTubeOptions* options, Geometry* mesh,
                         CableTubeStats* stats) {
  const double t0 = Clock_wall_ms();
  CableTubeStats local{};
  CableTubeStats* st = stats ? stats : &local;
  *st = CableTubeStats{};
  if (!mesh) return 0;
  // The mesh is emptied before any test of the curves, so old content is gone even when there is
  // nothing to build, which counts as success.
  Geometry_free(mesh);
  Geometry_init(mesh);
  CableTubeOptions defaults;
  CableWrap_tube_options_init(&defaults);
  const CableTubeOptions* opt = options ? options : &defaults;
  auto fail = [&]() {
    Geometry_free(mesh);
    Geometry_init(mesh);
    st->milliseconds = Clock_wall_ms() - t0;
    return 0;
  };
  if (!curves || Curves_curve_count(curves) == 0 || curves->positions.count < 2) return 1;
  try {
    CableTubePlan plan;
    if (!CableWrap_tube_prepare(curves, opt, &plan)) return fail();
    if (plan.tubes.empty()) {
      st->milliseconds = Clock_wall_ms() - t0;
      return 1;
    }
    CableTubeRings rings;
    CableTubeTotals totals;
    if (!CableWrap_tube_place(curves, &plan, &rings, &totals)) return fail();
    if (totals.points == 0) {
      st->milliseconds = Clock_wall_ms() - t0;
      return 1;
    }
    if (totals.points > kGeometryIndexMax || totals.corners > kGeometryIndexMax) return fail();
    if (totals.faces > kCableTubeBudgetMax) {
      // fail() clears the mesh but not the stats, so the counts stored after it tell the caller
      // how large the refused mesh would have been.
      fail();
      st->tubes = uint32_t(plan.tubes.size());
      st->rings = uint32_t(std::min<uint64_t>(totals.rings, UINT32_MAX));
      st->faces = uint32_t(std::min<uint64_t>(totals.faces, UINT32_MAX));
      return 0;
    }
    AttributeEntry* slots = AttributeTable_add_uninitialized(&mesh->attributes, kSlotAttribute, kAttributeInt64,
                                                             kGeometryDomainFace, totals.faces, 1);
    bool ok = slots && VectorArray_resize(&mesh->positions, totals.points) &&
              VectorArray_resize(&mesh->normals, totals.points) && VectorArray_resize(&mesh->uvs, totals.points) &&
              PodArray_resize(AsPod(&mesh->face_offsets), totals.faces + 1, sizeof(int32_t)) &&
              PodArray_resize(AsPod(&mesh->corner_points), totals.corners, sizeof(int32_t));
    if (ok && plan.has_colour) ok = VectorArray_resize(&mesh->colors, totals.points);
    if (!ok) return fail();
    // Every entry is written below, by the piece that owns it: the arrays
    // are left unset here rather than cleared on this thread.
    Out out{mesh, static_cast<int64_t*>(slots->data), plan.has_colour != 0};
    // Frames first, a cable at a time (each frame follows from the one
    // before); then the output in pieces of about a thousand vertices, so a
    // single long cable still spreads over the pool.
    const std::vector<CableTube>& tubes = plan.tubes;
    RingFrames frames;
    for (auto* a : {&frames.tx, &frames.ty, &frames.tz, &frames.nx, &frames.ny, &frames.nz}) a->resize(rings.x.size());
    std::vector<uint32_t> meshed;
    std::vector<TubePiece> pieces;
    for (uint32_t i = 0; i < tubes.size(); ++i) {
      const CableTube& t = tubes[i];
      // Since the arrays start unset, a tube skipped here must have no share in the totals.
      if (t.ring_count < 2 || t.out_points == 0) continue;
      meshed.push_back(i);
      const uint32_t step = std::max(1u, kPieceVertices / (t.sides + 1));
      for (uint32_t k0 = 0; k0 < t.ring_count; k0 += step)
        pieces.push_back(TubePiece{i, k0, std::min(t.ring_count, k0 + step)});
    }
    std::vector<uint64_t> frame_costs(meshed.size());
    for (size_t i = 0; i < meshed.size(); ++i) frame_costs[i] = tubes[meshed[i]].ring_count;
    ParallelItemOptions items{frame_costs.data(), nullptr, 1, kFrameRingsParallel, 0};
    auto frame_body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) cable_frames(&rings, &tubes[meshed[i]], &frames);
    };
    using FrameBody = decltype(frame_body);
    // The captureless lambda turns into the plain function pointer the call takes; frame_body
    // itself travels as the context and is cast back inside.
    Parallel_for_each_weighted(
        meshed.size(), &items,
        [](void* ctx, uint32_t w, uint64_t lo, uint64_t hi) { (*static_cast<FrameBody*>(ctx))(w, lo, hi); },
        &frame_body);
    // Starts once all frames are done, because each piece reads the frames of its rings.
    Parallel_for(0, pieces.size(), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const TubePiece& q = pieces[i];
        fill_piece(opt, &rings, &frames, &tubes[q.tube], q.k0, q.k1, out);
      }
    });
    mesh->face_offsets.data[totals.faces] = int32_t(totals.corners);
    mesh->has_normals = 1;
    mesh->has_uvs = 1;
    mesh->has_colors = plan.has_colour ? 1 : 0;
    st->tubes = uint32_t(plan.tubes.size());
    st->rings = uint32_t(totals.rings);
    st->points = uint32_t(totals.points);
    st->faces = uint32_t(totals.faces);
    st->milliseconds = Clock_wall_ms() - t0;
    return 1;
  } catch (...) {
    // An allocation that throws ends like any other failure, with an empty mesh and return value
    // 0.
    return fail();
  }
}

}  // namespace brim
