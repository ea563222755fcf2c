// Pieces laid end to end along the curves of a curve set.
#include <cmath>

#include "curves/arc_length/arc_length.h"
#include "curves/frames/curve_frames.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/line_arrays/line_arrays.h"
#include "instancing/transforms/instancing_transforms.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr float kSpanEmpty = 1e-6f;
// Lets a last piece that fits exactly survive the rounding in the summed steps.
constexpr float kSpanSlack = 0.0001f;
// Keeps the pieces from vanishing or mirroring when the gaps alone use up the span.
constexpr float kMinStretch = 0.001f;
constexpr uint64_t kMaxPiecesPerSpan = 100000;
constexpr uint64_t kFirstPlacements = 64;
// A squared length: normalized directions have length 1, so this singles out the zero vector of a
// doubled point.
constexpr float kDirectionFloor = 1e-12f;
constexpr float kRadToDegrees = 57.295776f;

struct SegmentPiece {
  uint32_t object;
  float length;
  float offset;  // from the piece's start edge to its origin along local x
};

struct SegmentPlacement {
  Vec3 position, rotation, scale, normal;
  uint32_t object;
};

// Owns its buffer and frees it when Instancing_segment_array returns, on failure as well. Adding
// can move the buffer, so no pointer into data may be held across an add.
struct SegmentPlacements {
  SegmentPlacement* data = nullptr;
  uint64_t count = 0, capacity = 0;
  ~SegmentPlacements() { Heap_free(data); }
};

// One curve being filled, with what every placement reads.
struct SegmentRun {
  Curves* curves;
  uint64_t curve;
  float length;
  const SegmentArrayOptions* options;
  float scale;
  Vec3 up;
  SegmentPlacements* out;
};

// Adds one piece whose start edge lies at arc length d. run.length must be above 0, as it is a
// divisor. Returns 0 only when the buffer cannot grow.
int SegmentPlacements_add(const SegmentRun& run, const SegmentPiece& piece, float d, float stretch) {
  // Turns the start edge into the place of the origin. Example: a box from x = -0.5 to 1.5 has
  // offset -0.5, so with its edge at 3 the origin sits at 3.5. The result is clamped to the
  // curve's ends.
  float at = d - stretch * piece.offset;
  at = at < 0.0f ? 0.0f : at > run.length ? run.length : at;
  CurvePointSample sample;
  Curves_sample_at(run.curves, run.curve, at, &sample);
  const CurveFrame f = Curves_frame_at(run.curves, run.curve, at / run.length, run.up, 1);
  const Vec3 t{f.tangent[0], f.tangent[1], f.tangent[2]}, n{f.normal[0], f.normal[1], f.normal[2]},
      s{f.binormal[0], f.binormal[1], f.binormal[2]};
  SegmentPlacements& p = *run.out;
  if (!Heap_reserve_doubling(&p.data, &p.capacity, p.count + 1, kFirstPlacements)) return 0;
  // Stretch acts on local x alone, the axis along the curve; height and depth keep the plain
  // scale.
  p.data[p.count++] = {Vec3{sample.position[0], sample.position[1], sample.position[2]},
                       run.options->orient ? Frame_euler_degrees(t, n, s) : Vec3{0, 0, 0},
                       Vec3{run.scale * stretch, run.scale, run.scale}, n, piece.object};
  return 1;
}

// Fills the span from a to b, taking pieces from the fill list in turn. The counter belongs to the
// caller and runs on over spans and curves, so the pattern continues instead of starting anew. A
// span too short to fill is a success with nothing placed.
int SegmentPlacements_fill(const SegmentRun& run, const SegmentPiece* fill, uint64_t fill_count, uint64_t* counter,
                           float a, float b) {
  const float g = b - a;
  if (!(g > kSpanEmpty)) return 1;
  float sum = 0.0f;
  for (uint64_t k = 0; k < fill_count; ++k) sum += fill[k].length;
  // The fits below plan with this mean length, so with pieces of mixed length the span is met on
  // average, not exactly.
  const float avg = sum / float(fill_count);
  if (!(avg > kSpanEmpty)) return 1;
  float gap = run.options->gap, stretch = 1.0f;
  const float o = g / (gap + avg);
  uint64_t limit = 0;  // 0: as many as fit
  switch (run.options->fit) {
    case 1: {
      // Rounds to the nearest whole count, then stretches. Example: span 10, mean 3, gap 0.5 gives
      // 10 / 3.5 = 2.86, so 3 pieces stretched by (10 - 1.5) / 9 = 0.944.
      const float r = std::fmax(1.0f, std::round(o));
      limit = uint64_t(r);
      stretch = std::fmax((g - r * gap) / (r * avg), kMinStretch);
      break;
    }
    case 2:
      if (run.options->count < 1) return 1;
      limit = uint64_t(run.options->count);
      // The caller's gap is replaced. Span 10 with 4 pieces of 2 gives a gap of 0.5; with pieces
      // of 3 it is -0.5 and they overlap.
      gap = (g - float(limit) * avg) / float(limit);
      break;
    case 3: {
      // Rounds down and shares out what is left: span 10 and mean 3 with no gap give 3 pieces,
      // then a gap of 1/3 after each.
      const float r = std::fmax(1.0f, std::floor(o));
      limit = uint64_t(r);
      gap = (g - r * avg) / r;
      break;
    }
    default:
      break;
  }
  for (uint64_t placed = 0; placed < kMaxPiecesPerSpan; ++placed) {
    const SegmentPiece& x = fill[*counter % fill_count];
    const float step = stretch * x.length;
    // With a limit the count decides and b is not checked. Without one, the first piece that does
    // not fit ends the span, even if a shorter one follows in the list; it is then first in line
    // for the next span.
    if (limit ? placed >= limit : a + step > b + kSpanSlack) break;
    // Neither the piece nor the gap would move a forward.
    if (step <= kSpanEmpty && gap <= kSpanEmpty) break;
    if (!SegmentPlacements_add(run, x, a, stretch)) return 0;
    ++*counter;
    // A gap that eats the whole piece would stack the rest of the span on
    // this spot.
    if (!(step + gap > kSpanEmpty)) break;
    a += step + gap;
  }
  return 1;
}

// Arc lengths of the interior points of one curve that turn at least
// `degrees`.
int Curve_corner_distances(const VectorArray* p, uint64_t first, uint64_t count, const float* cl, float degrees,
                           float* out, uint64_t* n) {
  *n = 0;
  // A curve of two points has no interior point, and an angle that is not above 0 turns corners
  // off.
  if (count <= 2 || !(degrees > 0.0f)) return 1;
  for (uint64_t k = 1; k + 1 < count; ++k) {
    const Vec3 d1 = Vec3_normalize(Vec3_sub(VectorArray_get(p, first + k), VectorArray_get(p, first + k - 1)));
    const Vec3 d2 = Vec3_normalize(Vec3_sub(VectorArray_get(p, first + k + 1), VectorArray_get(p, first + k)));
    // A side of zero length has no direction to measure a turn from, so its points are not taken
    // as corners.
    if (!(Vec3_length_sq(d1) > kDirectionFloor && Vec3_length_sq(d2) > kDirectionFloor)) continue;
    const float turn = std::acos(Math_clamp(Vec3_dot(d1, d2), -1.0f, 1.0f)) * kRadToDegrees;
    if (turn >= degrees) out[(*n)++] = cl[k];
  }
  return 1;
}

}  // namespace

// Builds everything in a work set and touches out only after the last step that can fail. For each
// curve the start and end pieces go down first, then corners and fill from front to back, so
// output order is not strictly order along the curve.
int Instancing_segment_array(Curves* curves, const ObjectPair* objects, uint64_t object_count,
                             const ObjectPair* start_piece, const ObjectPair* end_piece,
                             const ObjectPair* corner_piece, const SegmentArrayOptions* options, Instancing* out) {
  if (!curves || !objects || object_count == 0 || !options || !out) return 0;
  const uint64_t point_count = VectorArray_length(&curves->positions);
  const uint64_t curve_count = Curves_curve_count(curves);
  if (point_count < 2 || curve_count == 0) return 0;
  const SegmentArrayOptions& o = *options;
  const float scale = o.scale > 0.0f ? o.scale : 1.0f;

  HeapScope scope;
  const uint64_t table_count = object_count + (start_piece ? 1 : 0) + (end_piece ? 1 : 0) + (corner_piece ? 1 : 0);
  auto* pairs = scope.alloc_array<ObjectPair>(table_count);
  auto* boxes = scope.alloc_array<Bounds>(table_count);
  auto* fill = scope.alloc_array<SegmentPiece>(object_count);
  auto* cl = scope.alloc_array<float>(point_count);
  auto* corners = scope.alloc_array<float>(point_count);
  if (!pairs || !boxes || !fill || !cl || !corners) return 0;
  for (uint64_t k = 0; k < object_count; ++k) pairs[k] = objects[k];
  // -1 marks a piece that was not given; otherwise the value is its row in the object table.
  int64_t start = -1, end = -1, corner = -1;
  uint64_t next = object_count;
  if (start_piece) pairs[start = int64_t(next++)] = *start_piece;
  if (end_piece) pairs[end = int64_t(next++)] = *end_piece;
  if (corner_piece) pairs[corner = int64_t(next++)] = *corner_piece;

  InstancingWork work;
  Instancing& w = work.set;
  // The bounds are read through the object table, so the table has to be set first.
  if (!Instancing_set_object_table(&w, pairs, table_count) || !Instancing_object_bounds_table(&w, boxes)) return 0;

  // A given piece_length is taken as it is, without scale, and centres the piece on its origin.
  // Otherwise the box decides: x from -0.2 to 1.0 at scale 2 gives length 2.4 and offset -0.4.
  auto measure = [&](int64_t x) {
    if (o.piece_length > 0.0f) return SegmentPiece{uint32_t(x), o.piece_length, -o.piece_length / 2.0f};
    const float lo = x >= 0 ? boxes[x].min.x : -0.5f, hi = x >= 0 ? boxes[x].max.x : 0.5f;
    return SegmentPiece{uint32_t(x), std::fmax(0.0f, (hi - lo) * scale), lo * scale};
  };
  for (uint64_t k = 0; k < object_count; ++k) fill[k] = measure(int64_t(k));

  SegmentPlacements placed;
  uint64_t counter = 0;
  for (uint64_t c = 0; c < curve_count; ++c) {
    const int64_t first = curves->offsets.data[c], last = curves->offsets.data[c + 1];
    // Skips curves with offsets outside the points or with fewer than two points, without failing
    // the whole call.
    if (first < 0 || last > int64_t(point_count) || last - first < 2) continue;
    const uint64_t count = uint64_t(last - first);
    // cl is reused for each curve and counts from that curve's first point, so cl[k] is the arc
    // length at its point k.
    cl[0] = 0.0f;
    for (uint64_t k = 1; k < count; ++k)
      cl[k] = cl[k - 1] + Vec3_distance(VectorArray_get(&curves->positions, uint64_t(first) + k),
                                        VectorArray_get(&curves->positions, uint64_t(first) + k - 1));
    const float L = cl[count - 1];
    if (!(L > kSpanEmpty)) continue;
    const SegmentRun run{curves, c, L, &o, scale, Vec3{o.up[0], o.up[1], o.up[2]}, &placed};
    uint64_t corner_count = 0;
    if (corner >= 0)
      Curve_corner_distances(&curves->positions, uint64_t(first), count, cl, o.corner_angle, corners, &corner_count);
    // F and V bound the part of the curve still to be filled. Example: length 10, start and end
    // pieces of 1 and a gap of 0.5 leave 1.5 to 8.5.
    float F = 0.0f, V = L;
    if (start >= 0) {
      const SegmentPiece s = measure(start);
      if (!SegmentPlacements_add(run, s, 0.0f, 1.0f)) return 0;
      F = s.length + o.gap;
    }
    if (end >= 0) {
      const SegmentPiece e = measure(end);
      if (!SegmentPlacements_add(run, e, L - e.length, 1.0f)) return 0;
      // Never below F, so on a short curve the remaining span is empty rather than negative.
      V = std::fmax(F, L - e.length - o.gap);
    }
    if (corner >= 0) {
      const SegmentPiece k = measure(corner);
      const float h = k.length * 0.5f;
      for (uint64_t q = 0; q < corner_count; ++q) {
        const float at = corners[q];
        // A corner piece that would run into what is already placed, or past V, is left out, and
        // the fill simply runs through that corner.
        if (F > at - h || at + h > V) continue;
        // The corner piece is centred on its point. With F = 0, a corner at 5 and length 1, the
        // fill covers 0 to 4.5, the piece 4.5 to 5.5, and F moves to 5.5 plus the gap.
        if (!SegmentPlacements_fill(run, fill, object_count, &counter, F, at - h)) return 0;
        if (!SegmentPlacements_add(run, k, at - h, 1.0f)) return 0;
        F = at + h + o.gap;
      }
    }
    // The stretch after the last corner, or the whole free span when there was none.
    if (!SegmentPlacements_fill(run, fill, object_count, &counter, F, V)) return 0;
  }
  if (placed.count == 0 || !Instancing_resize(&w, placed.count)) return 0;
  PointsRecord& p = w.points;
  for (uint64_t k = 0; k < placed.count; ++k) {
    const SegmentPlacement& s = placed.data[k];
    VectorArray_set(&p.positions, k, s.position);
    VectorArray_set(&p.rotations, k, s.rotation);
    VectorArray_set(&p.scales, k, s.scale);
    VectorArray_set(&p.normals, k, s.normal);
    BitArray_set(&p.enabled, k, 1);
    w.source_index.data[k] = int32_t(s.object);
  }
  // The plain assignment below makes out refer to the work set's arrays, so they are marked as
  // handed over first. The old contents of out are freed before they are overwritten.
  work.kept = true;
  Instancing_free(out);
  *out = w;
  return 1;
}

}  // namespace brim
