// Which points replace each face corner at a bevelled vertex, and the clamp
// that keeps the two replacements on one face edge from passing each other.
#include <cmath>

#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

constexpr double kSlideSlack = 1e-12;
constexpr double kClampShare = 0.98;
constexpr double kClampSlack = 1.000000001;
constexpr uint32_t kClampPasses = 24;

bool bevelled(const BevelState* s, uint32_t edge) { return s->edge_bevel[edge] != kBevelNone; }

bool aliased(const BevelState* s, uint32_t a, uint32_t b) {
  return s->slot_alias[a] == static_cast<int32_t>(b) || s->slot_alias[b] == static_cast<int32_t>(a);
}

// How far slot r's point slides along d (0 without an offset).
double slide(const BevelState* s, uint32_t r, Vec3d d) {
  return s->slot_offset_kind[r] != kBevelOffsetNone ? Vec3d_dot(s->slot_offset[r], d) : 0.0;
}

// The largest scale of offset o at one end of an edge, other being the
// offset at the far end and along the edge vector's projection onto o: the
// new point may go 98 % of the way to the plane across o through the far
// end's new point. 1 when o does not advance on it.
double ahead_share(Vec3d o, Vec3d other, double along) {
  const double closing = Vec3d_length_sq(o) - Vec3d_dot(o, other);
  if (!(along > 0.0) || !(closing > 0.0)) return 1.0;
  return std::fmin(1.0, kClampShare * along / closing);
}

Vec3d position(const BevelState* s, uint32_t p) {
  const VectorArray& v = s->geometry->positions;
  return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
}

}  // namespace

uint32_t BevelSlot_entries(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t* out) {
  const uint32_t base = vx->first_slot, p = base + a, nf = vx->face_count, ne = vx->ne;
  if (s->slot_profile_kind[p] != 0) {
    out[0] = p | kBevelEntryProfile;
    return 1;
  }
  if (s->slot_offset_kind[p] == kBevelOffsetCoplanar) {
    out[0] = p;
    return 1;
  }
  const uint8_t k = s->slot_offset_kind[p];
  uint32_t n = 0;
  const uint32_t next = base + (a + 1) % ne;
  if (nf != 0 && !bevelled(s, s->slot_edge[next]) && (!vx->open || a + 1 < nf)) {
    const uint32_t q = base + (a + 1) % nf;
    const Vec3d d = s->slot_dir[next];
    const double f = k == kBevelOffsetOwn ? Vec3d_dot(s->slot_offset[p], d) : 0.0;
    if (slide(s, q, d) > f + kSlideSlack && !aliased(s, p, q)) out[n++] = q;
  }
  out[n++] = k != kBevelOffsetNone ? p : kBevelEntryVertex;
  if (nf != 0 && !bevelled(s, s->slot_edge[p]) && !(vx->open && a == 0)) {
    const uint32_t r = base + (a + nf - 1) % nf;
    const Vec3d d = s->slot_dir[p];
    const double f = k == kBevelOffsetNext ? Vec3d_dot(s->slot_offset[p], d) : 0.0;
    // The complement of the neighbour's own test across this edge: when the
    // two points differ exactly one of the two faces takes the other's
    // point, or the faces would leave a sliver hole beside the edge. Two
    // slots without offsets both stand for the vertex.
    const bool same = k == kBevelOffsetNone && s->slot_offset_kind[r] == kBevelOffsetNone;
    if (!same && !(f > slide(s, r, d) + kSlideSlack) && !aliased(s, p, r)) out[n++] = r;
  }
  return n;
}

Vec3d BevelClamp_corner_offset(const BevelState* s, uint32_t corner, int32_t side) {
  const uint32_t vi = s->point_vertex[s->corner_points[corner]];
  if (vi == kBevelNone) return Vec3d{0, 0, 0};
  const BevelVertex* vx = &s->vertices[vi];
  uint32_t a = kBevelNone;
  for (uint32_t j = 0; j < vx->face_count; ++j) {
    if (s->slot_corner[vx->first_slot + j] == static_cast<int32_t>(corner)) {
      a = j;
      break;
    }
  }
  if (a == kBevelNone) return Vec3d{0, 0, 0};
  uint32_t entries[3];
  const uint32_t n = BevelSlot_entries(s, vx, a, entries);
  const uint32_t e = side ? entries[n - 1] : entries[0];
  if (e == kBevelEntryVertex) return Vec3d{0, 0, 0};
  if (!(e & kBevelEntryProfile)) return s->slot_offset[e];
  const uint32_t p = e & ~kBevelEntryProfile;
  const bool legs = s->slot_profile_kind[p] == kBevelCornerLegs;
  const double count = legs ? 2.0 * s->segments : s->segments;
  const double t = (side ? s->slot_step_lo[p] : s->slot_step_hi[p]) / count;
  const Vec3d A = s->slot_offset[p], K = s->slot_control[p], B = s->slot_end_b[p];
  if (!legs) return Vec3d_add(A, Vec3d_scale(Vec3d_sub(B, A), t));
  if (t <= 0.5) return Vec3d_add(A, Vec3d_scale(Vec3d_sub(K, A), 2.0 * t));
  return Vec3d_add(K, Vec3d_scale(Vec3d_sub(B, K), 2.0 * t - 1.0));
}

void Bevel_clamp(BevelState* s) {
  for (uint32_t i = 0; i < s->vertex_count; ++i) s->vertices[i].clamp_scale = 1.0f;
  if (s->clamp == 0) return;
  const bool per_vertex = s->clamp == 2;
  const uint32_t passes = per_vertex ? kClampPasses : 1;
  double smallest = 1.0;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (uint32_t f = 0; f < s->mesh_face_count; ++f) {
      const uint32_t begin = s->face_offsets[f], end = s->face_offsets[f + 1];
      for (uint32_t k = begin; k < end; ++k) {
        const uint32_t k2 = k + 1 < end ? k + 1 : begin;
        const uint32_t pp = s->corner_points[k], qq = s->corner_points[k2];
        const uint32_t vp = s->point_vertex[pp], vq = s->point_vertex[qq];
        if (vp == kBevelNone && vq == kBevelNone) continue;
        const Vec3d pq = Vec3d_sub(position(s, qq), position(s, pp));
        const double len2 = Vec3d_length_sq(pq);
        if (len2 <= kVec3dZeroLength) continue;
        const Vec3d op = BevelClamp_corner_offset(s, k, 1), oq = BevelClamp_corner_offset(s, k2, 0);
        const double g = Vec3d_dot(pq, op);
        const double h = -Vec3d_dot(pq, oq);
        // Across an unbevelled edge of a triangle, each new point must also
        // stay short of the other end's new point along its own offset, not
        // only along the edge: an offset that leaves the edge (the shared
        // point of a coplanar run, a perpendicular one) would otherwise carry
        // the triangle's bevelled side past its far corner and turn the
        // triangle over.
        const bool across = end - begin == 3 && !bevelled(s, s->corner_edges[k]);
        const double fp = across ? ahead_share(op, oq, g) : 1.0, fq = across ? ahead_share(oq, op, h) : 1.0;
        const double limit = kClampShare * len2;
        if (!per_vertex) {
          if (g + h > 0.0) smallest = std::fmin(smallest, limit / (g + h));
          smallest = std::fmin(smallest, std::fmin(fp, fq));
          continue;
        }
        const double o = vp == kBevelNone ? 1.0 : s->vertices[vp].clamp_scale;
        const double t = vq == kBevelNone ? 1.0 : s->vertices[vq].clamp_scale;
        const double u = (h > 0.0 ? t * h : 0.0) + (g > 0.0 ? o * g : 0.0);
        if (limit * kClampSlack < u) {
          const double r = limit / u;
          if (g > 0.0 && vp != kBevelNone) s->vertices[vp].clamp_scale = static_cast<float>(r * o);
          if (h > 0.0 && vq != kBevelNone) s->vertices[vq].clamp_scale = static_cast<float>(r * t);
          changed = true;
        }
        if (vp != kBevelNone && s->vertices[vp].clamp_scale > static_cast<float>(fp)) {
          s->vertices[vp].clamp_scale = static_cast<float>(fp);
          changed = true;
        }
        if (vq != kBevelNone && s->vertices[vq].clamp_scale > static_cast<float>(fq)) {
          s->vertices[vq].clamp_scale = static_cast<float>(fq);
          changed = true;
        }
      }
    }
    if (per_vertex && !changed) break;
  }
  if (!per_vertex && smallest < 1.0) {
    for (uint32_t i = 0; i < s->vertex_count; ++i) s->vertices[i].clamp_scale = static_cast<float>(smallest);
  }
}

}  // namespace brim
