// Cropping by a plane: every curve is walked segment by segment, pieces
// grow while their points are inside and end where a segment leaves the
// kept half-space, with the crossing point interpolated on both sides.
#include <cmath>

#include "curves/edit/curve_edit.h"

namespace brim {

namespace {

// Points within this distance outside the plane still count as inside.
constexpr float kCropInsideSlack = 1e-7f;

// The piece being built: where it began in the output and in the log.
struct CurvePieceBuilder {
  Curves* out;
  const Curves* src;
  ProvenanceLog* log;
  uint64_t start_points;
  uint64_t start_records;
  uint64_t count;
};

void CurvePieceBuilder_begin(CurvePieceBuilder* b) {
  b->start_points = Curves_point_count(b->out);
  b->start_records = b->log->count;
  b->count = 0;
}

void CurvePieceBuilder_add_point(CurvePieceBuilder* b, uint64_t i) {
  Curves_push_point_at(b->out, b->src, i, VectorArray_get(&b->src->positions, i));
  ProvenanceLog_push(b->log, PointProvenance{1, static_cast<uint32_t>(i), kProvenanceNone, kProvenanceNone, 0.0f});
  ++b->count;
}

void CurvePieceBuilder_add_cut(CurvePieceBuilder* b, uint64_t w, uint64_t u, float t) {
  Curves_push_sample(b->out, Curves_sample_between(b->src, w, u, t));
  ProvenanceLog_push(b->log,
                     PointProvenance{2, static_cast<uint32_t>(w), static_cast<uint32_t>(u), kProvenanceNone, t});
  ++b->count;
}

// A piece of two points or more becomes a curve; a shorter one is taken
// back out of the output and the log.
void CurvePieceBuilder_finish(CurvePieceBuilder* b, int closed) {
  Curves* o = b->out;
  if (b->count >= 2) {
    IntArray_push(&o->offsets, static_cast<int32_t>(Curves_point_count(o)));
    IntArray_push(&o->closed, closed ? 1 : 0);
  } else if (b->count) {
    VectorArray_truncate(&o->positions, b->start_points);
    PodArray_truncate(AsPod(&o->radius), b->start_points);
    PodArray_truncate(AsPod(&o->roll), b->start_points);
    VectorArray_truncate(&o->normals, b->start_points);
    VectorArray_truncate(&o->colors, b->start_points);
    if (b->log->count > b->start_records) b->log->count = b->start_records;
  }
  CurvePieceBuilder_begin(b);
}

}  // namespace

void Curves_crop(const Curves* source, Vec3 point, Vec3 normal, int keep_positive, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_curve_count(source) == 0 || Curves_point_count(source) == 0) return;
  Vec3 nrm = Vec3_normalize(normal);
  if (Vec3_length_sq(nrm) <= kCurvesLengthEpsilon) nrm = Vec3{0.0f, 1.0f, 0.0f};
  const float sigma = keep_positive ? 1.0f : -1.0f;
  const VectorArray* pos = &source->positions;
  auto side = [&](uint64_t i) { return sigma * Vec3_dot(Vec3_sub(VectorArray_get(pos, i), point), nrm); };

  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  CurvePieceBuilder b{out, source, &log, 0, 0, 0};
  CurvePieceBuilder_begin(&b);
  const uint64_t k = Curves_curve_count(source);
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    if (!Curves_point_range(source, i, &f, &e) || e - f < 2) continue;
    const uint64_t n = e - f;
    const int closed = Curves_is_closed(source, i);
    const uint64_t segments = closed ? n : n - 1;
    bool cut = false;
    for (uint64_t s = 0; s < segments; ++s) {
      const uint64_t w = f + s, u = f + (s + 1) % n;
      const float dw = side(w), du = side(u);
      const bool w_in = dw >= -kCropInsideSlack, u_in = du >= -kCropInsideSlack;
      const float denom = dw - du;
      const float t = std::fabs(denom) <= kCurvesLengthEpsilon ? 0.0f : std::fmin(std::fmax(dw / denom, 0.0f), 1.0f);
      if (w_in) {
        if (b.count == 0) CurvePieceBuilder_add_point(&b, w);
        if (!u_in) {
          CurvePieceBuilder_add_cut(&b, w, u, t);
          CurvePieceBuilder_finish(&b, 0);
          cut = true;
        } else if (!(closed && s + 1 == segments && !cut)) {
          CurvePieceBuilder_add_point(&b, u);
        }
      } else if (u_in) {
        CurvePieceBuilder_add_cut(&b, w, u, t);
        cut = true;
        CurvePieceBuilder_add_point(&b, u);
      }
    }
    CurvePieceBuilder_finish(&b, closed && !cut);
  }
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

}  // namespace brim
