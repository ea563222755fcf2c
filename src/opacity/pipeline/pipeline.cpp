// The pipeline's entry: result reset, option clamps and input checks.
#include "opacity/pipeline/pipeline.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <algorithm>

#include "geometry/topology/edge_topology.h"
#include "opacity/output/output.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Runs the cut from the input checks to the finished mesh. One OpacityCutStretch carries the
// state: the first stretch prepares the source and traces contours, the card stretch cuts the
// cards against them, and the output step builds the mesh. The two stretches return -1 to go on,
// while 0 or more is a final status that ends the run. Cancellation travels through one flag in
// the stretch, polled between steps and handed to the trace and the cards.
uint64_t OpacityCut_mix64(uint64_t x) { return EdgeTopology_fmix64(x); }

double OpacityCut_clock_ms() { return Clock_now_ms(); }

bool OpacityCut_poll_progress(const OpacityCutOptions* options, uint32_t* cancel) {
  // Access is atomic because the trace and the card work hold a pointer to the same flag. Nothing
  // here lowers it, so one true answer from the callback is enough.
  std::atomic_ref<uint32_t> flag(*cancel);
  if (options && options->progress && options->progress(options->progress_context)) flag.exchange(1);
  return flag.load() != 0;
}

OpacityCutOptions OpacityCut_pipeline_options(const OpacityCutOptions* options) {
  OpacityCutOptions o;
  if (options) {
    o = *options;
  } else {
    OpacityCutOptions_init(&o);
  }
  // NaN is tested explicitly here, while the negated comparisons below send it to the lower bound.
  // A threshold of 1.7 becomes 1 and a tolerance of 0.001 becomes 0.01.
  o.threshold = std::isnan(o.threshold) ? 0.0f : o.threshold < 0.0f ? 0.0f : (o.threshold > 1.0f ? 1.0f : o.threshold);
  if (!(o.tolerance >= 0.01f)) o.tolerance = 0.01f;
  if (!(o.margin >= 0.0f)) o.margin = 0.0f;
  if (o.pixel_budget < 1024) o.pixel_budget = 1024;
  if (o.pixel_budget > kOpacityCutMaxPixelBudget) o.pixel_budget = kOpacityCutMaxPixelBudget;
  return o;
}

bool OpacityCut_input_valid(const Geometry* g, const Image* image, int32_t alpha_source) {
  if (!g || !image || !g->has_uvs) return false;
  const uint64_t points = VectorArray_length(&g->positions), corners = g->corner_points.count;
  if (points == 0 || corners == 0 || image->width == 0 || image->height == 0) return false;
  const uint64_t uvs = VectorArray_length(&g->uvs);
  if (uvs != corners && uvs != points) return false;
  // A non-finite UV would reach the tile, grid and key integers through
  // floor(): such a mesh is invalid input.
  for (uint64_t i = 0; i < uvs; ++i)
    if (!std::isfinite(g->uvs.x.data[i]) || !std::isfinite(g->uvs.y.data[i])) return false;
  // Values other than 0, 1 and 2 select alpha. Chosen_plane must choose alike, since only the
  // plane picked here is checked to hold width * height values.
  const FloatArray* plane = alpha_source == 0   ? &image->rgb.x
                            : alpha_source == 1 ? &image->rgb.y
                            : alpha_source == 2 ? &image->rgb.z
                                                : &image->alpha;
  return plane->data && plane->count == uint64_t(image->width) * image->height;
}

namespace {

constexpr uint64_t kSourceSalt = 0x7072657061726521ull;
constexpr uint64_t kContourSalt = 0x6f70616369747963ull;
constexpr double kTileSlack = 0.25;
constexpr int32_t kSmoothingLevel = 2;

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

const float* Chosen_plane(const Image* image, int32_t alpha_source) {
  return alpha_source == 0 ? image->rgb.x.data
         : alpha_source == 1 ? image->rgb.y.data
         : alpha_source == 2 ? image->rgb.z.data
                             : image->alpha.data;
}

}  // namespace

int32_t OpacityCut_first_stretch(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                                 OpacityCutResult* result, OpacityCutStretch* st) {
  if (!result) return 1;
  OpacityCutResult_free(result);
  OpacityCutResult_init(result);
  const OpacityCutOptions o = OpacityCut_pipeline_options(options);
  auto finish = [&](int32_t status) {
    result->status = status;
    return status;
  };
  if (!OpacityCut_input_valid(source, image, o.alpha_source)) return finish(1);
  st->t_start = OpacityCut_clock_ms();
  st->cancel = 0;
  const int64_t W = image->width, H = image->height;
  st->image = OpacityCutImage{Chosen_plane(image, o.alpha_source), W, H, int32_t(o.sampler.wrap_u),
                              int32_t(o.sampler.wrap_v), o.sampler.flip, o.threshold};
  const double t_prep = OpacityCut_clock_ms();
  uint64_t key = 0;
  // Without a geometry hash the key stays 0, which turns off both lookup and store. The image size
  // is mixed in because the source's vertices are in pixels of that image.
  if (o.geometry_hash)
    key = OpacityCut_mix64(OpacityCut_mix64(o.geometry_hash ^ kSourceSalt) ^ (uint64_t(W) << 32) ^ uint64_t(H));
  st->source = Source_make();
  std::shared_ptr<Source> cached = key ? OpacityCutSourceCache_find(key) : nullptr;
  // A hit is trusted only when it was prepared from a mesh of this shape:
  // after a key collision or a stale handle hash its corner slots would
  // index past the mesh.
  if (cached && !Source_matches(*cached, source)) cached.reset();
  if (cached) {
    if (!Source_copy(*cached, source, st->source.get())) return finish(2);
  } else {
    if (!Source_prepare(source, &st->image, st->source.get())) return finish(5);
    if (key && st->source->triangle_count > 0) {
      std::shared_ptr<Source> shared = Source_make();
      // If this copy fails, nothing is cached and the run goes on with its own source.
      if (Source_copy(*st->source, nullptr, shared.get())) OpacityCutSourceCache_put(key, shared);
    }
  }
  result->timings[0] = OpacityCut_clock_ms() - t_prep;
  const Source& src = *st->source;
  if (src.triangle_count == 0) {
    result->timings[6] = OpacityCut_clock_ms() - st->t_start;
    return finish(0);
  }
  if (OpacityCut_poll_progress(&o, &st->cancel)) return finish(3);

  const double t_trace = OpacityCut_clock_ms();
  // List 0 gathers the cards that fit one image tile and share a trace; each other card gets a
  // list and region of its own.
  std::vector<std::vector<OpacityCutTraceTriangle>> lists(1);
  st->card_region.assign(src.card_count, 0);
  st->card_offset_u.assign(src.card_count, 0.0);
  st->card_offset_v.assign(src.card_count, 0.0);
  const double Wd = double(W), Hd = double(H);
  for (uint32_t c = 0; c < src.card_count; ++c) {
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (uint32_t k = src.card_start[c]; k < src.card_start[c + 1]; ++k)
      for (int q = 0; q < 3; ++q) {
        const uint32_t v = src.corner_vertex[3 * size_t(src.card_triangles[k]) + q];
        u0 = std::min(u0, src.vertex_x[v]), u1 = std::max(u1, src.vertex_x[v]);
        v0 = std::min(v0, src.vertex_y[v]), v1 = std::max(v1, src.vertex_y[v]);
      }
    // Takes the tile that holds the centre of the card's box. With W = 1024, a card from u 1030 to
    // 1500 has its centre at 1265, so tu = 1 and the offset 1024 moves it to 6 to 476.
    const double tu = std::floor((u0 + u1) / 2 / Wd), tv = std::floor((v0 + v1) / 2 / Hd);
    const double ou = tu * Wd, ov = tv * Hd;
    const bool inside = u0 >= ou - kTileSlack && u1 <= ou + Wd + kTileSlack && v0 >= ov - kTileSlack &&
                        v1 <= ov + Hd + kTileSlack;
    uint32_t region = 0;
    double offset_u = ou, offset_v = ov;
    // Sharing needs tile 0 or wrap mode 1 on each axis, and a box inside the tile up to a quarter
    // pixel. With W = 1024, a card from 900 to 1100 is centred in tile 0 but ends past 1024.25, so
    // it gets its own region, unshifted.
    if (!((tu == 0 || st->image.wrap_u == 1) && (tv == 0 || st->image.wrap_v == 1) && inside)) {
      region = uint32_t(lists.size());
      lists.emplace_back();
      offset_u = offset_v = 0.0;
    }
    st->card_region[c] = region;
    st->card_offset_u[c] = offset_u;
    st->card_offset_v[c] = offset_v;
    for (uint32_t k = src.card_start[c]; k < src.card_start[c + 1]; ++k) {
      double x[3], y[3];
      for (int q = 0; q < 3; ++q) {
        const uint32_t v = src.corner_vertex[3 * size_t(src.card_triangles[k]) + q];
        // Taking off half a pixel puts pixel centres on whole numbers, so the tile spans -0.5 to W
        // - 0.5 like the whole-tile triangles below. With flip_v, v is mirrored first: H = 512 and
        // dv = 100 give 411.5.
        x[q] = src.vertex_x[v] - offset_u - 0.5;
        const double dv = src.vertex_y[v] - offset_v;
        y[q] = (st->image.flip_v ? Hd - dv : dv) - 0.5;
      }
      lists[region].push_back({x[0], x[1], x[2], y[0], y[1], y[2]});
    }
  }
  const OpacityCutTraceParams params{&st->image, double(o.tolerance), double(o.margin), uint64_t(o.pixel_budget),
                                     kSmoothingLevel, &st->cancel};
  st->regions.assign(lists.size(), nullptr);
  for (size_t j = 0; j < lists.size(); ++j) {
    if (OpacityCut_poll_progress(&o, &st->cancel)) break;
    uint64_t k = 0;
    // Only region 0 is cached, and only if the budget covers the full image. The trace then covers
    // the whole tile instead of this mesh's triangles, so other meshes with the same texture and
    // settings can use it.
    if (j == 0 && o.texture_hash && !lists[0].empty() && uint64_t(o.pixel_budget) >= uint64_t(W) * uint64_t(H)) {
      k = OpacityCut_mix64(o.texture_hash ^ kContourSalt);
      const uint64_t values[] = {uint64_t(W), uint64_t(H), uint64_t(int64_t(o.alpha_source)),
                                 uint64_t(int64_t(o.sampler.flip)), uint64_t(o.sampler.wrap_u),
                                 uint64_t(o.sampler.wrap_v), uint64_t(kSmoothingLevel), uint64_t(o.pixel_budget),
                                 Bits(double(o.threshold)), Bits(double(o.tolerance)), Bits(double(o.margin))};
      for (uint64_t v : values) k = OpacityCut_mix64(k ^ v);
      st->regions[0] = OpacityCutContourCache_find(k);
    }
    if (!st->regions[j]) {
      std::shared_ptr<Contours> contours = Contours_make();
      const double Wm = Wd - 0.5, Hm = Hd - 0.5;
      const std::vector<OpacityCutTraceTriangle> whole = {{-0.5, Wm, Wm, -0.5, -0.5, Hm}, {-0.5, Wm, -0.5, -0.5, Hm, Hm}};
      if (!Contours_trace(k ? whole : lists[j], &params, contours.get())) return finish(4);
      // A cancelled trace may be incomplete, so it is neither stored nor cached. The flag stays
      // raised, and the poll after the loop returns 3.
      if (std::atomic_ref<uint32_t>(st->cancel).load() != 0) break;
      if (k) OpacityCutContourCache_put(k, contours);
      result->cells_marched += contours->cells_marched;
      st->regions[j] = contours;
    }
    result->contour_points += st->regions[j]->x.size();
  }
  result->timings[1] = OpacityCut_clock_ms() - t_trace;
  if (OpacityCut_poll_progress(&o, &st->cancel)) return finish(3);
  return -1;
}

int32_t OpacityCut_card_stretch(OpacityCutStretch* st, const OpacityCutOptions* options, OpacityCutResult* result,
                                std::vector<OpacityCutCardResult>* results) {
  const double t_cards = OpacityCut_clock_ms();
  const OpacityCutOptions o = OpacityCut_pipeline_options(options);
  const Source* src = st->source.get();
  std::vector<OpacityCutGroup> groups(src->card_count);
  // The groups borrow raw contour pointers that st->regions keeps alive, so st must outlive the
  // cutting.
  for (uint32_t j = 0; j < src->card_count; ++j)
    groups[j] = {j, st->regions[st->card_region[j]].get(), st->card_offset_u[j], st->card_offset_v[j]};
  const OpacityCutCardParams params = OpacityCut_card_params(src, &st->image, double(o.tolerance), double(o.margin),
                                                             double(o.min_angle), &st->cancel, o.emit_quads != 0);
  std::vector<uint32_t> representative, list;
  OpacityCut_card_representatives(src, st->card_region, st->card_offset_u, st->card_offset_v, &representative, &list);
  OpacityCut_cut_cards(groups, params, representative, list, results);
  OpacityCut_poll_progress(&o, &st->cancel);
  if (std::atomic_ref<uint32_t>(st->cancel).load() != 0) {
    result->status = 3;
    return 3;
  }
  result->timings[3] = OpacityCut_clock_ms() - t_cards;
  return -1;
}

int32_t OpacityCut_pipeline(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                            OpacityCutResult* result) {
  if (!result) return 1;
  OpacityCutStretch stretch;
  const int32_t status = OpacityCut_first_stretch(source, image, options, result, &stretch);
  if (status >= 0) return status;
  std::vector<OpacityCutCardResult> cards;
  const int32_t card_status = OpacityCut_card_stretch(&stretch, options, result, &cards);
  if (card_status >= 0) return card_status;
  // The stretch still owns the source, which the output step samples.
  const int32_t out = OpacityCut_output(stretch.source.get(), &cards, OpacityCut_pipeline_options(options), result);
  if (out == 0) result->timings[6] = OpacityCut_clock_ms() - stretch.t_start;
  return out;
}

}  // namespace brim
