/*
 * Turns a curve block into one flat record: a point count and a cyclic flag per curve, with the
 * points and radii of all curves laid end to end. The block's code picks the path. Hair takes its
 * points from stored attributes, while legacy splines are sampled one by one, each appended only
 * if it gives at least two points. Bevel and extrude must be in the record before the splines are
 * walked, because the radii are worked out from them. The finished record joins the scene and its
 * index is cached, so a block is converted once.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blend/curves/curves.h"
#include "blend/data_blocks/data_blocks.h"
#include "blend/lists/lists.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

constexpr uint32_t kCodeCV = Blend_code('C', 'V', 0, 0);

// The upper clamp keeps the cast from wrapping; 0 and 1 both give 1, and 12 stays 12.
int32_t raised(int64_t r) { return r < 2 ? 1 : static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX)); }

// Samples a spline of type t with n points at resolution r would give.
uint64_t bezier_sample_count(int64_t n, bool closed, int32_t r) {
  // Three points at resolution 12 give 36 samples closed and 25 open. n must be at least 1, or the
  // unsigned segment count wraps. For a single open point the result is 2, one more than is really
  // produced.
  const uint64_t segments = static_cast<uint64_t>(closed ? n : n - 1);
  return segments * static_cast<uint64_t>(r) + (closed ? 0 : 1) + (n == 1 ? 1 : 0);
}

// Per-point radius from the spline radius, as the record keeps it.
float point_radius(const BlendCurves& c, float radius) {
  // With a bevel of 0.1 a point radius of 2 becomes 0.2. Without a bevel the point's own radius is
  // ignored and the extrude, never below 0, is used.
  return c.bevel_radius > 0 ? radius * c.bevel_radius : std::max(c.extrude, 0.0f);
}

// radii must hold at least one entry per point. Nothing marks where a curve starts in the flat
// arrays; a reader finds it by adding up the earlier point_counts, so all four arrays must grow
// together.
void append_spline(BlendCurves* c, const std::vector<float>& pts, const std::vector<float>& radii, bool closed) {
  const size_t n = pts.size() / 3;
  if (n < 2) return;
  c->point_counts.push_back(static_cast<int32_t>(n));
  c->cyclic.push_back(closed ? 1 : 0);
  c->points.insert(c->points.end(), pts.begin(), pts.end());
  for (size_t i = 0; i < n; ++i) c->radii.push_back(point_radius(*c, radii[i]));
}

// Any early return leaves the record without curves; the caller still keeps it. Positions are
// required, while a missing radius attribute is replaced by a constant.
void read_hair(BlendImporter* importer, const View& view, const DnaLayout& L, BlendCurves* c) {
  const BlendFile* f = view.file;
  const View g = BlendFile_field_view(f, view, L.field(DnaF::Curves_geometry), 0);
  if (!g.valid()) return;
  const int64_t P = BlendFile_read_int(f, g, L.field(DnaF::CurvesGeometry_point_num), 0, 0);
  const int64_t N = BlendFile_read_int(f, g, L.field(DnaF::CurvesGeometry_curve_num), 0, 0);
  std::vector<BlendAttribute> A;
  // Attributes may sit in the attribute storage or in custom data layers, so both are gathered
  // into one list before the lookup by name.
  BlendImport_attribute_storage(importer, f, L, g, L.field(DnaF::CurvesGeometry_attribute_storage), &A);
  BlendImport_customdata_layers(importer, f, L, g, L.field(DnaF::CurvesGeometry_point_data), 0, &A);
  // Counts must fit in int32_t, because offsets are read and point counts stored in that type.
  if (P <= 0 || P >= (int64_t{1} << 31) || N <= 0 || N >= (int64_t{1} << 31)) return;
  DnaWords offsets;
  const View ov = BlendFile_deref(f, g, L.field(DnaF::CurvesGeometry_curve_offsets), 0);
  // N curves need N + 1 offsets, as curve i runs from offset i up to offset i + 1: 0, 3, 7 means
  // points 0 to 2 and points 3 to 6.
  if (!BlendImport_read_words(importer, f, ov, static_cast<uint64_t>(N) + 1, 1, &offsets)) return;
  DnaWords positions, radii;
  if (const BlendAttribute* p = BlendImport_find_attribute(A, "position", 0))
    BlendImport_read_words(importer, f, p->data, static_cast<uint64_t>(P), 3, &positions);
  if (const BlendAttribute* r = BlendImport_find_attribute(A, "radius", 0))
    BlendImport_read_words(importer, f, r->data, static_cast<uint64_t>(P), 1, &radii);
  if (positions.count != static_cast<uint64_t>(P) * 3) return;
  const bool have_radii = radii.count == static_cast<uint64_t>(P);
  // The words are raw 32-bit patterns; copying the bytes reads them as floats without breaking the
  // aliasing rules.
  auto as_float = [](uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  };
  for (int64_t i = 0; i < N; ++i) {
    const int64_t o = static_cast<int32_t>(offsets.data[i]), t = static_cast<int32_t>(offsets.data[i + 1]);
    // A bad range drops this curve only. Words above INT32_MAX turn negative in the cast and are
    // caught here too. Empty ranges pass and are kept with a count of 0, unlike in append_spline.
    if (o < 0 || o > t || t > P) continue;
    c->point_counts.push_back(static_cast<int32_t>(t - o));
    c->cyclic.push_back(0);
    for (int64_t k = o; k < t; ++k) {
      for (int64_t a = 0; a < 3; ++a) c->points.push_back(as_float(positions.data[k * 3 + a]));
      // Hair radii are stored as they are, without the bevel rule of point_radius.
      c->radii.push_back(have_radii ? as_float(radii.data[k]) : 0.01f);
    }
  }
}

}  // namespace

void Bezier_sample(const float p0[3], const float p1[3], const float p2[3], const float p3[3], int32_t resolution,
                   bool include_end, std::vector<float>* out) {
  const int32_t r = resolution < 2 ? 1 : resolution;
  // Without the end, the shared knot comes only from the next segment's first sample, so joined
  // segments do not repeat it. At r = 4 the parameters are 0, 0.25, 0.5 and 0.75, plus 1 with the
  // end.
  const int32_t count = r + (include_end ? 1 : 0);
  for (int32_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(r);
    const float s = 1.0f - t;
    // Cubic Bernstein weights, which sum to 1: at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    // At t = 1 only b3 is left, so the end lands on p3.
    const float b0 = s * s * s, b1 = 3.0f * s * s * t, b2 = 3.0f * s * t * t, b3 = t * t * t;
    for (int a = 0; a < 3; ++a) out->push_back(b0 * p0[a] + b1 * p1[a] + b2 * p2[a] + b3 * p3[a]);
  }
}

// Must follow the same k, m and s as Blend_nurbs_sample, since callers use it to refuse a spline
// before anything is sampled. Four points of order 4 at resolution 12 give 12 * 3 + 1 = 37 open
// and 12 * 4 = 48 cyclic.
uint64_t Blend_nurbs_sample_count(int64_t n, int32_t order, bool cyclic, int32_t resolution) {
  if (n < 2) return n == 1 ? 1 : 0;
  const int64_t k = std::max<int64_t>(2, std::min<int64_t>(order, n));
  const int64_t m = cyclic ? n + k - 1 : n;
  const uint64_t r = static_cast<uint64_t>(std::max<int32_t>(resolution, 0));
  const uint64_t s = std::max<uint64_t>(1, r * static_cast<uint64_t>(cyclic ? n : m - 1));
  return cyclic ? s : s + 1;
}

void Blend_nurbs_sample(const float* control, int64_t n, int32_t order, bool cyclic, bool endpoint,
                        int32_t resolution, std::vector<float>* out) {
  if (n < 2) {
    if (n == 1) out->insert(out->end(), control, control + 3);
    return;
  }
  const int64_t k = std::max<int64_t>(2, std::min<int64_t>(order, n));
  // A cyclic spline is treated as an open one with its first k - 1 points repeated at the end;
  // point() wraps the index, so nothing is copied.
  const int64_t m = cyclic ? n + k - 1 : n;
  auto point = [&](int64_t j) { return control + 4 * (j % n); };
  std::vector<float> knots(static_cast<size_t>(m + k));
  // Clamped knots repeat k times at each end, which makes the curve start and end at its outer
  // control points: n = 5 and k = 3 give 0 0 0 1 2 3 3 3. Otherwise the knots are evenly spaced.
  for (int64_t i = 0; i < m + k; ++i)
    knots[static_cast<size_t>(i)] = (!cyclic && endpoint) ? static_cast<float>(std::max<int64_t>(0, std::min(i, m) - k + 1))
                                                         : static_cast<float>(i);
  // Only between these two knots do k basis functions overlap at each parameter, so sampling is
  // confined to that range.
  const float t0 = knots[static_cast<size_t>(k - 1)], t1 = knots[static_cast<size_t>(m)];
  const uint64_t r = static_cast<uint64_t>(std::max<int32_t>(resolution, 0));
  const uint64_t s = std::max<uint64_t>(1, r * static_cast<uint64_t>(cyclic ? n : m - 1));
  // For a cyclic spline the sample at s would be the start again.
  const uint64_t last = cyclic ? s - 1 : s;
  // Only the k basis values of the span holding t are non-zero; they are
  // raised order by order in a window of k + 1 (the last one stays zero).
  std::vector<float> w(static_cast<size_t>(k + 1));
  // t only grows, so the span moves forward from sample to sample and is never searched for
  // afresh.
  int64_t span = k - 1;
  for (uint64_t i = 0; i <= last; ++i) {
    float t = t0 + static_cast<float>(i) * (t1 - t0) / static_cast<float>(s);
    // Spans exclude their upper knot, so the last sample would fall outside the final one; it is
    // moved back by a millionth of the range, for example from 3 to 2.999997.
    if (!cyclic && i == s) t = t1 - (t1 - t0) * 1e-6f;
    while (span < m - 1 && knots[static_cast<size_t>(span + 1)] <= t) ++span;
    if (!(knots[static_cast<size_t>(span)] <= t && t < knots[static_cast<size_t>(span + 1)])) continue;
    const int64_t base = span - k + 1;  // knot index of w[0]
    std::fill(w.begin(), w.end(), 0.0f);
    // At order 1 only the function of the span holding t is 1, and it sits in slot k - 1.
    w[static_cast<size_t>(k - 1)] = 1.0f;
    for (int64_t d = 2; d <= k; ++d) {
      // Going upwards lets the window be updated in place: slot q needs the old values of q and q
      // + 1, and q + 1 is not overwritten yet. For k = 2 on even knots, t = 2.25 ends with weights
      // 0.75 and 0.25.
      for (int64_t q = 0; q < k; ++q) {
        const int64_t j = base + q;
        const float kj = knots[static_cast<size_t>(j)], kjd1 = knots[static_cast<size_t>(j + d - 1)];
        const float kjd = knots[static_cast<size_t>(j + d)], kj1 = knots[static_cast<size_t>(j + 1)];
        float v = 0;
        // Repeated knots make these widths zero; such a term counts as 0 instead of dividing by
        // zero.
        if (kjd1 - kj > 0) v += (t - kj) / (kjd1 - kj) * w[static_cast<size_t>(q)];
        if (kjd - kj1 > 0) v += (kjd - t) / (kjd - kj1) * w[static_cast<size_t>(q + 1)];
        w[static_cast<size_t>(q)] = v;
      }
    }
    float total = 0, x = 0, y = 0, z = 0;
    for (int64_t q = 0; q < k; ++q) {
      const float* p = point(base + q);
      // Each control point counts by its basis value times its own weight, and dividing by the
      // total below makes the result a weighted mean.
      const float u = w[static_cast<size_t>(q)] * p[3];
      total += u;
      x += u * p[0];
      y += u * p[1];
      z += u * p[2];
    }
    if (std::fabs(total) < 1e-12f) continue;
    out->push_back(x / total);
    out->push_back(y / total);
    out->push_back(z / total);
  }
}

bool BlendImport_nurb(BlendNurbContext* context, const View& nurb) {
  const BlendFile* f = context->file;
  const DnaLayout& L = *context->layout;
  BlendCurves* c = context->record;
  const int32_t type = static_cast<int32_t>(BlendFile_read_int(f, nurb, L.field(DnaF::Nurb_type), 0, 0));
  // The cap bounds the arrays below, whatever count the file gives.
  const int64_t n = std::min(BlendFile_read_int(f, nurb, L.field(DnaF::Nurb_pntsu), 0, 0), kBlendMaxSplinePoints);
  const int32_t r = raised(BlendFile_read_int(f, nurb, L.field(DnaF::Nurb_resolu), 0, context->resolution));
  // Bit 1 closes the spline; bit 2, used only for NURBS, clamps the knots at the ends.
  const int64_t flag = BlendFile_read_int(f, nurb, L.field(DnaF::Nurb_flagu), 0, 0);
  const bool closed = (flag & 1) != 0;
  if (n <= 0) return true;
  // Set by the first spline that has points, even if that spline is dropped further on.
  if (c->first_type == -1) c->first_type = type;
  std::vector<float> pts, radii;
  if (type == 1) {
    // Checked before any allocation: 1048576 points at resolution 64 would ask for about 67
    // million samples.
    if (bezier_sample_count(n, closed, r) > kBlendMaxSplineSamples) return true;
    const View bz = BlendFile_deref(f, nurb, L.field(DnaF::Nurb_bezt), 0);
    const uint32_t size = BlendFile_struct_size(f, L.struct_index(DnaS::BezTriple));
    // Elements are stepped by the struct size the file declares, and the block must hold all n of
    // them.
    if (!bz.valid() || size == 0 || bz.size < static_cast<uint64_t>(n) * size) return true;
    std::vector<float> vec(static_cast<size_t>(n) * 9), rad(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
      const View e = BlendView_element(bz, size, static_cast<uint64_t>(j));
      for (uint64_t a = 0; a < 9; ++a)
        vec[static_cast<size_t>(j) * 9 + a] = static_cast<float>(BlendFile_read_float(f, e, L.field(DnaF::BezTriple_vec), a, 0));
      rad[static_cast<size_t>(j)] = static_cast<float>(BlendFile_read_float(f, e, L.field(DnaF::BezTriple_radius), 0, 1));
    }
    // vec holds left handle, knot, right handle.
    auto knot = [&](int64_t j) { return &vec[static_cast<size_t>(j) * 9 + 3]; };
    const int64_t segments = closed ? n : n - 1;
    for (int64_t j = 0; j < segments; ++j) {
      // On a closed spline the last segment wraps round to point 0.
      const int64_t next = (j + 1) % n;
      const size_t before = pts.size() / 3;
      // A segment runs from this knot by its right handle and the next point's left handle to the
      // next knot. Only the last segment of an open spline adds its end point.
      Bezier_sample(knot(j), &vec[static_cast<size_t>(j) * 9 + 6], &vec[static_cast<size_t>(next) * 9], knot(next), r,
                    !closed && j == segments - 1, &pts);
      // One radius is added for each sample just made, blended linearly between the two knots:
      // radii 1 and 2 at resolution 4 give 1.25 at q = 1.
      for (size_t q = 0; before + q < pts.size() / 3; ++q) {
        const float u = std::min(static_cast<float>(q) / static_cast<float>(r), 1.0f);
        radii.push_back((1 - u) * rad[static_cast<size_t>(j)] + u * rad[static_cast<size_t>(next)]);
      }
    }
    // A single open point has no segment, so it yields just its knot and append_spline then drops
    // it.
    if (n == 1) {
      pts.insert(pts.end(), knot(0), knot(0) + 3);
      radii.push_back(rad[0]);
    }
  } else {
    // Types other than 1 and 4 are taken as polylines, whose control points are used unsampled.
    const bool nurbs = type == 4;
    const int32_t order = static_cast<int32_t>(BlendFile_read_int(f, nurb, L.field(DnaF::Nurb_orderu), 0, 4));
    const uint64_t want = nurbs ? Blend_nurbs_sample_count(n, order, closed, r) : static_cast<uint64_t>(n);
    if (want > kBlendMaxSplineSamples) return true;
    const View bp = BlendFile_deref(f, nurb, L.field(DnaF::Nurb_bp), 0);
    const uint32_t size = BlendFile_struct_size(f, L.struct_index(DnaS::BPoint));
    if (!bp.valid() || size == 0 || bp.size < static_cast<uint64_t>(n) * size) return true;
    std::vector<float> cp(static_cast<size_t>(n) * 4), rad(static_cast<size_t>(n));
    // The weight falls back to 1, because with weights of 0 the sums would vanish and the spline
    // would give no samples.
    static constexpr double kVecDefault[4] = {0, 0, 0, 1};
    for (int64_t j = 0; j < n; ++j) {
      const View e = BlendView_element(bp, size, static_cast<uint64_t>(j));
      for (uint64_t a = 0; a < 4; ++a)
        cp[static_cast<size_t>(j) * 4 + a] =
            static_cast<float>(BlendFile_read_float(f, e, L.field(DnaF::BPoint_vec), a, kVecDefault[a]));
      rad[static_cast<size_t>(j)] = static_cast<float>(BlendFile_read_float(f, e, L.field(DnaF::BPoint_radius), 0, 1));
    }
    if (nurbs) {
      Blend_nurbs_sample(cp.data(), n, order, closed, (flag & 2) != 0, r, &pts);
      double sum = 0;
      for (float v : rad) sum += v;
      // All samples share the mean of the point radii, so 1, 2 and 3 give 2. The count comes from
      // pts, as the sampler may have skipped parameters.
      radii.assign(pts.size() / 3, static_cast<float>(sum / static_cast<double>(n)));
    } else {
      for (int64_t j = 0; j < n; ++j) pts.insert(pts.end(), &cp[static_cast<size_t>(j) * 4], &cp[static_cast<size_t>(j) * 4] + 3);
      radii = rad;
    }
  }
  append_spline(c, pts, radii, closed);
  return true;
}

// Also gives -1 when the importer has no scene. A record that ends up without curves is still
// added and cached, so its block is not read again.
int32_t BlendImporter_curves(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->curves, view, &index)) return index;
  const BlendFile* f = view.file;
  const DnaLayout& L = BlendImporter_layout(importer, f);
  BlendCurves c;
  c.name = BlendImporter_id_name(importer, view);
  if (view.block < f->blocks.size() && f->blocks[view.block].code == kCodeCV) {
    c.is_hair = 1;
    read_hair(importer, view, L, &c);
    c.material_slots = BlendImport_material_array(importer, view, L.field(DnaF::Curves_mat),
                                                  BlendFile_read_int(f, view, L.field(DnaF::Curves_totcol), 0, 0));
  } else {
    // These fields come before the spline walk: the resolution is the fallback for splines without
    // their own, and point_radius reads the extrude and bevel.
    c.resolution = raised(BlendFile_read_int(f, view, L.field(DnaF::Curve_resolu), 0, importer->options.curve_resolution));
    c.extrude = static_cast<float>(BlendFile_read_float(f, view, L.field(DnaF::Curve_extrude), 0, 0));
    c.bevel_radius = static_cast<float>(BlendFile_read_float(f, view, L.field(DnaF::Curve_bevel_radius), 0, 0));
    c.bevel_resolution = static_cast<int32_t>(BlendFile_read_int(f, view, L.field(DnaF::Curve_bevresol), 0, 4));
    // The context only points at the local record and at the layout, so it must not outlive this
    // call.
    BlendNurbContext context{f, &L, c.resolution, &c};
    BlendImporter_curve_nurbs(importer, view, L.field(DnaF::Curve_nurb),
                              [&](const View& nurb) { return BlendImport_nurb(&context, nurb); });
    c.material_slots = BlendImport_material_array(importer, view, L.field(DnaF::Curve_mat),
                                                  BlendFile_read_int(f, view, L.field(DnaF::Curve_totcol), 0, 0));
  }
  // Taken before the push, the size is the index the new record will have.
  index = static_cast<int32_t>(importer->scene->curves.size());
  importer->scene->curves.push_back(std::move(c));
  BlendImporter_cache_insert(&importer->curves, view, index);
  return index;
}

}  // namespace brim_blend
