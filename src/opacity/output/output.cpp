// Output assembly: whole polygons, card faces, shared edge points, the
// carry of channels and attributes through a rebuild record, statistics.
#include "opacity/output/output.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "geometry/rebuild/rebuild.h"
#include "opacity/pipeline/pipeline.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Builds the output mesh from the card results. Assembly decides which source triangles survive
// untouched, copies them as whole polygons or single triangles, then appends the faces the cards
// made, recording a sample for each output point and corner. Channels and attributes are carried
// through those same sample lists, so they share the numbering of the geometry. Counting and bulk
// writing run on the pool into ranges fixed by prefix sums, while points are numbered on one
// thread because each number depends on the ones before it.
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint64_t kEdgeMapSlack = 1024;
constexpr uint64_t kInlineSamples = 8192;
constexpr uint64_t kSampleGrain = 4096;
constexpr uint32_t kBuckets = 64;
constexpr uint64_t kPolygonGrain = 4096;
constexpr double kQualityScale = 6.928203;

std::atomic<uint64_t> g_index_limit{kGeometryIndexMax};

template <class Body>
void Pool(uint64_t n, uint64_t grain, Body&& body) {
  // The chunks share this state, and a failure is raised again only after the loop has returned,
  // on the calling thread.
  brim_parallel::LoopState state;
  Parallel_for(0, n, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    brim_parallel::run_chunk_unpolled(state, [&] { body(lo, hi); });
  });
  state.rethrow_if_failed();
}

int32_t Slot(const Source* s, int32_t triangle, int k) { return s->triangles.corners.data[3 * size_t(triangle) + k]; }

// Corner slot a kind-0 record stands on.
int Record_corner(const OpacityCutVertexRecord& r) { return r.b > 0.5f ? 1 : (r.c > 0.5f ? 2 : 0); }

// The samples as weighted runs: an element is a run of one, a blended
// sample its triangle's three slots (as points when to_points), no triangle
// an empty run.
bool Fill_runs(const Source* s, const OpacityCutList<OpacityCutSample>& samples, bool to_points, RebuildMap* map) {
  const Geometry* g = s->geometry;
  const uint64_t n = samples.size();
  // This pass only counts the run lengths and looks for blended samples. One element, one blended
  // sample and one empty sample need 1 + 3 + 0 = 4 entries and take the weighted path.
  uint64_t entries = 0;
  bool blended = false;
  for (const OpacityCutSample& q : samples) {
    entries += q.element >= 0 ? 1 : (q.triangle >= 0 ? 3 : 0);
    blended = blended || (q.element < 0 && q.triangle >= 0);
  }
  if (!blended) {
    // Only copies (runs of one of weight 1) and zeros: the same values by
    // a plain gather.
    map->rule = RebuildRule::kGather;
    if (!PodArray_resize(AsPod(&map->source), n)) return false;
    int32_t* src = map->source.data;
    Parallel_for_from(kInlineSamples, 0, n, kSampleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) src[i] = samples[i].element;
    });
    return true;
  }
  map->rule = RebuildRule::kWeighted;
  map->largest_weight = 1;
  if (!Rebuild_reserve_weights(map, n, entries)) return false;
  int32_t* off = map->weight_offsets.data;
  // Each offset depends on the one before, so this loop is serial; once the offsets are fixed, the
  // fill below can write the runs in any order. Run lengths 1, 3, 0 give offsets 0, 1, 4, 4.
  uint64_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    off[i] = int32_t(at);
    at += samples[i].element >= 0 ? 1 : (samples[i].triangle >= 0 ? 3 : 0);
  }
  off[n] = int32_t(at);
  int32_t* src = map->weight_sources.data;
  float* w = map->weights.data;
  Parallel_for_from(kInlineSamples, 0, n, kSampleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const OpacityCutSample& q = samples[i];
      const uint64_t o = uint32_t(off[i]);
      if (q.element >= 0) {
        src[o] = q.element, w[o] = 1.0f;
      } else if (q.triangle >= 0) {
        // Samples store two weights and the third is the remainder to 1, so whoever writes a
        // sample must give the weights of corner slots 0 and 1, in that order.
        const float wt[3] = {q.w0, q.w1, 1.0f - q.w0 - q.w1};
        for (int k = 0; k < 3; ++k) {
          const int32_t slot = Slot(s, q.triangle, k);
          src[o + k] = to_points ? g->corner_points.data[slot] : slot;
          w[o + k] = wt[k];
        }
      }
    }
  });
  return true;
}

}  // namespace

uint64_t OpacityCut_set_index_limit(uint64_t limit) { return g_index_limit.exchange(limit); }

// Finds or creates the point by a key mixed from the edge and t in steps of 2^-32, so cards that
// reach an edge at the same rounded parameter share a point; t = 0.5 enters the key as 2147483648.
// The first caller's triangle and weights stay on the sample, and later callers only get its
// index.
uint32_t OpacityCut_edge_point(OpacityCutEdgePointMap* m, OpacityCutList<OpacityCutSample>* points, uint32_t edge,
                               double t, int32_t triangle, float w0, float w1) {
  uint64_t key = OpacityCut_mix64(uint64_t(std::llround(t * 4294967296.0)) ^ (uint64_t(edge) << 32));
  if (key == ~uint64_t(0)) key = 0;
  const uint32_t known = OpacityCutIndexMap_find(&m->map, key);
  if (known != kNone) return known;
  // Grows before the insert, so the table stays at most half full and probing keeps meeting unused
  // slots. Passing the old slot count to reset makes the table four times as large: 16 slots ask
  // for 34 and get 64. Entries are inserted anew because their start slots depend on the mask.
  if (m->map.keys.size() < 2 * m->created + 2) {
    OpacityCutIndexMap bigger;
    OpacityCutIndexMap_reset(&bigger, m->map.keys.size());
    for (size_t i = 0; i < m->map.keys.size(); ++i)
      if (m->map.used[i]) OpacityCutIndexMap_insert(&bigger, m->map.keys[i], m->map.values[i]);
    m->map = std::move(bigger);
  }
  const uint32_t index = uint32_t(points->size());
  points->push_back({-1, triangle, w0, w1});
  OpacityCutIndexMap_insert(&m->map, key, index);
  ++m->created;
  return index;
}

bool OpacityCut_assemble(const Source* s, std::vector<OpacityCutCardResult>* cards, OpacityCutOutput* out,
                         OpacityCutResult* result) {
  const Geometry* g = s->geometry;
  const uint64_t points = Geometry_point_count(g), polygons = Geometry_face_count(g);
  const uint32_t T = s->triangle_count;
  const int32_t* tri_face = s->triangles.faces.data;
  std::vector<OpacityCutCardResult>& C = *cards;
  // 1. Where each triangle sits in its card; the sums.
  OpacityCutList<int32_t> point_map(points);
  // tri_pos stays unset for triangles no card lists, so kept must test tri_card before reading it.
  OpacityCutList<uint32_t> tri_card(T), tri_pos(T);
  Pool(points, kPolygonGrain * 4, [&](uint64_t lo, uint64_t hi) { std::fill(&point_map[lo], &point_map[lo] + (hi - lo), -1); });
  Pool(T, kPolygonGrain * 4, [&](uint64_t lo, uint64_t hi) { std::fill(&tri_card[lo], &tri_card[lo] + (hi - lo), kNone); });
  uint64_t cut = 0, anomalies = 0, records = 0, corners = 0, faces = 0, edge_points = 0;
  for (uint32_t a = 0; a < C.size(); ++a) {
    const OpacityCutCardResult& r = C[a];
    for (uint32_t i = 0; i < r.card_triangles.size(); ++i) tri_card[r.card_triangles[i]] = a, tri_pos[r.card_triangles[i]] = i;
    cut += r.cut_count, anomalies += r.anomaly_count, records += r.vertex_records.size();
    corners += r.face_corners.size(), faces += r.face_sizes.size(), edge_points += r.edge_point_edges.size();
  }
  result->cut_triangles = cut;
  result->anomalies = anomalies;
  // Reservations are capped near the index limit, since larger outputs are refused further down.
  out->points.reserve(std::min<uint64_t>(points + records, g_index_limit.load() + 1));
  out->corner_samples.reserve(std::min<uint64_t>(g->corner_points.count + corners, g_index_limit.load() + 1));
  out->corner_points.reserve(std::min<uint64_t>(g->corner_points.count + corners, g_index_limit.load() + 1));
  out->face_offsets.reserve(std::min<uint64_t>(polygons + faces, g_index_limit.load()) + 1);
  out->face_sources.reserve(std::min<uint64_t>(polygons + faces, g_index_limit.load()));
  out->new_face.reserve(std::min<uint64_t>(polygons + faces, g_index_limit.load()));
  out->face_offsets.assign(1, 0);
  // A source triangle is copied only if a card lists it with class 1 and cut flag 0. Both the
  // counting and the writing pass ask this, so the card results must not change between them.
  auto kept = [&](uint32_t t) {
    if (tri_card[t] == kNone) return false;
    const OpacityCutCardResult& r = C[tri_card[t]];
    return r.triangle_class[tri_pos[t]] == 1 && r.cut_flag[tri_pos[t]] == 0;
  };
  // Numbers a source point on first use and appends its sample at once, so it must run on one
  // thread. Points that no kept corner or used record names never get a number and drop out of the
  // output.
  auto point_of = [&](uint32_t p) {
    if (point_map[p] < 0) {
      point_map[p] = int32_t(out->points.size());
      out->points.push_back({int32_t(p), 0, 0.0f, 0.0f});
    }
    return uint32_t(point_map[p]);
  };
  auto add_corner = [&](uint32_t slot) {
    out->corner_points.push_back(point_of(uint32_t(g->corner_points.data[slot])));
    out->corner_samples.push_back({int32_t(slot), 0, 0.0f, 0.0f});
  };
  auto end_face = [&](uint32_t polygon) {
    out->face_offsets.push_back(uint32_t(out->corner_points.size()));
    out->face_sources.push_back(polygon);
    out->new_face.push_back(0);
  };
  auto emit_kept_triangle = [&](uint32_t t) {
    for (int k = 0; k < 3; ++k) add_corner(uint32_t(Slot(s, int32_t(t), k)));
    end_face(uint32_t(tri_face[t]));
  };
  // 2. Whole polygons, else their kept triangles.
  bool grouped = true;
  // first and count describe a polygon's triangles only if these stand in one unbroken run, which
  // the next loop checks.
  OpacityCutList<uint32_t> first(polygons + 1), count(polygons);
  Pool(polygons, kPolygonGrain * 4, [&](uint64_t lo, uint64_t hi) {
    std::fill(&first[lo], &first[lo] + (hi - lo), kNone);
    std::fill(&count[lo], &count[lo] + (hi - lo), 0u);
  });
  // Triangles of polygons 0 0 1 1 pass. The order 0 0 1 0 fails at the last one, because polygon 0
  // was seen before but the previous triangle belongs to polygon 1. A negative polygon index
  // becomes a large unsigned number and fails the range test.
  for (uint32_t t = 0; t < T && grouped; ++t) {
    const uint64_t f = uint64_t(uint32_t(tri_face[t]));
    if (f >= polygons) grouped = false;
    else if (first[f] == kNone) first[f] = t;
    else if (tri_face[t - 1] != tri_face[t]) grouped = false;
    if (grouped) ++count[f];
  }
  if (grouped) {
    // Per polygon, on the pool: whole or not, and its output corners and
    // faces; prefix sums place them. Points are numbered by first use in
    // one pass on this thread, then the pool writes the corners and faces.
    OpacityCutList<uint8_t> whole(polygons);
    OpacityCutList<uint64_t> corner_at(polygons + 1), face_at(polygons + 1);
    corner_at[0] = face_at[0] = 0;
    const int32_t* off = g->face_offsets.data;
    Pool(polygons, kPolygonGrain, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        whole[f] = 0, corner_at[f + 1] = 0, face_at[f + 1] = 0;
        if (first[f] == kNone) continue;
        uint32_t k = 0;
        for (uint32_t t = first[f]; t < first[f] + count[f]; ++t) k += kept(t);
        // A quad of two triangles gives 4 corners and 1 face when both are kept, 3 corners and 1
        // face when one is, and nothing when neither is.
        whole[f] = k == count[f];
        corner_at[f + 1] = whole[f] ? uint64_t(off[f + 1] - off[f]) : 3 * uint64_t(k);
        face_at[f + 1] = whole[f] ? 1 : k;
      }
    });
    for (uint64_t f = 0; f < polygons; ++f) {
      // Turns sizes into start positions, with the total last: corner sizes 4, 3, 4 become 0, 4,
      // 7, 11.
      corner_at[f + 1] += corner_at[f], face_at[f + 1] += face_at[f];
      out->kept_faces += whole[f];
    }
    const uint64_t corners_out = corner_at[polygons], faces_out = face_at[polygons];
    const uint64_t limit = g_index_limit.load();
    // Checked while the counts are still 64-bit, before the lists are resized and positions are
    // narrowed to 32 bits.
    if (corners_out > limit || faces_out > limit) return false;
    // Every source point can be used at most once: number into a list of
    // that many and cut it back.
    const size_t base = out->points.size();
    out->points.resize(base + points);
    OpacityCutSample* pts = out->points.data();
    int32_t* pm = point_map.data();
    const int32_t* cp = g->corner_points.data;
    size_t np = base;
    for (uint64_t f = 0; f < polygons; ++f) {
      // A polygon without output corners must not number its points, or the output would hold
      // points that no face uses.
      if (corner_at[f + 1] == corner_at[f]) continue;
      if (whole[f]) {
        for (int32_t c = off[f]; c < off[f + 1]; ++c) {
          const int32_t p = cp[c];
          if (pm[p] < 0) pm[p] = int32_t(np), pts[np++] = {p, 0, 0.0f, 0.0f};
        }
        continue;
      }
      // point_of appends to the list, so the list is cut to the np entries in use and grown back
      // afterwards. Either step may move the storage, hence the fresh pts pointer.
      out->points.resize(np);
      for (uint32_t t = first[f]; t < first[f] + count[f]; ++t)
        if (kept(t))
          for (int k = 0; k < 3; ++k) point_of(uint32_t(cp[Slot(s, int32_t(t), k)]));
      np = out->points.size();
      out->points.resize(base + points);
      pts = out->points.data();
    }
    out->points.resize(np);
    out->corner_points.resize(corners_out);
    out->corner_samples.resize(corners_out);
    out->face_offsets.resize(faces_out + 1);
    out->face_sources.resize(faces_out);
    out->new_face.assign(faces_out, 0);
    // Each polygon writes only between its own prefix sums, and point_map is only read. The
    // corners visited must be those the numbering pass visited, since put looks up their points
    // without testing for -1.
    Pool(polygons, kPolygonGrain, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        uint64_t c = corner_at[f], face = face_at[f];
        auto put = [&](uint32_t slot) {
          out->corner_points[c] = uint32_t(point_map[uint32_t(g->corner_points.data[slot])]);
          out->corner_samples[c++] = {int32_t(slot), 0, 0.0f, 0.0f};
        };
        auto close = [&](uint32_t polygon) {
          // The end of one face is the start of the next; entry 0 was set by the earlier assign
          // and survives the resize.
          out->face_offsets[face + 1] = uint32_t(c);
          out->face_sources[face++] = polygon;
        };
        if (whole[f]) {
          for (int32_t k = off[f]; k < off[f + 1]; ++k) put(uint32_t(k));
          close(uint32_t(f));
        } else if (first[f] != kNone) {
          for (uint32_t t = first[f]; t < first[f] + count[f]; ++t) {
            if (!kept(t)) continue;
            for (int k = 0; k < 3; ++k) put(uint32_t(Slot(s, int32_t(t), k)));
            close(uint32_t(tri_face[t]));
          }
        }
      }
    });
  } else {
    // Without unbroken runs a polygon cannot be judged as a unit, so each kept triangle becomes a
    // face of its own and kept_faces does not grow.
    for (uint32_t t = 0; t < T; ++t)
      if (kept(t)) emit_kept_triangle(t);
  }
  const uint64_t copied_faces = out->face_sources.size(), copied_corners = out->corner_points.size();
  // 3. Per-card offsets; the records faces name.
  std::vector<uint64_t> rec_start(C.size() + 1, 0), face_start(C.size() + 1, 0), corner_start(C.size() + 1, 0);
  for (size_t a = 0; a < C.size(); ++a) {
    rec_start[a + 1] = rec_start[a] + C[a].vertex_records.size();
    face_start[a + 1] = face_start[a] + C[a].face_sizes.size();
    corner_start[a + 1] = corner_start[a] + C[a].face_corners.size();
  }
  // One state per record of all cards: -1 is named by no face, -2 is named but not placed yet, and
  // 0 or more is the output point. Records left at -1 make no point.
  std::vector<int32_t> placed(records, -1);
  Pool(C.size(), 4, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a)
      for (uint32_t v : C[a].face_corners)
        if (v < C[a].vertex_records.size()) placed[rec_start[a] + v] = -2;
  });
  // 4. Place the used records.
  OpacityCutEdgePointMap edge_map;
  OpacityCutIndexMap_reset(&edge_map.map, edge_points + kEdgeMapSlack);
  // Runs on one thread in card order, because a placement may append a point and must see the edge
  // points earlier cards made.
  for (size_t a = 0; a < C.size(); ++a) {
    const OpacityCutCardResult& r = C[a];
    for (size_t q = 0; q < r.vertex_records.size(); ++q) {
      int32_t& slot = placed[rec_start[a] + q];
      if (slot != -2) continue;
      const OpacityCutVertexRecord& v = r.vertex_records[q];
      if (v.kind == 0 && v.source_triangle >= 0) {
        // Going through point_map joins the card's faces to the copied polygons that use the same
        // source point.
        slot = int32_t(point_of(uint32_t(g->corner_points.data[Slot(s, v.source_triangle, Record_corner(v))])));
      } else if (v.kind == 1 && v.index < r.edge_point_edges.size()) {
        // b and c weigh corner slots 1 and 2, so slot 0 gets the rest: b = 0.2 and c = 0.3 give w0
        // = 0.5 and w1 = 0.2, and Fill_runs gets 0.3 back for slot 2.
        slot = int32_t(OpacityCut_edge_point(&edge_map, &out->points, r.edge_point_edges[v.index],
                                             r.edge_point_parameters[v.index], v.source_triangle,
                                             1.0f - v.b - v.c, v.b));
      } else {
        slot = int32_t(out->points.size());
        out->points.push_back({-1, v.source_triangle, 1.0f - v.b - v.c, v.b});
      }
    }
  }
  // 5. Sizes, checked against the index limit in 64 bits.
  const uint64_t total_faces = copied_faces + faces, total_corners = copied_corners + corners;
  const uint64_t limit = g_index_limit.load();
  if (out->points.size() > limit || total_faces > limit || total_corners > limit) return false;
  out->corner_points.resize(total_corners);
  out->corner_samples.resize(total_corners);
  out->face_offsets.resize(total_faces + 1);
  out->face_sources.resize(total_faces);
  // Only the entries added here become 1; the copied faces already hold 0.
  out->new_face.resize(total_faces, 1);
  // 6. The cards' faces.
  Pool(C.size(), 2, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      const OpacityCutCardResult& r = C[a];
      uint64_t c = copied_corners + corner_start[a];
      uint64_t f = copied_faces + face_start[a];
      size_t at = 0;
      for (size_t j = 0; j < r.face_sizes.size(); ++j, ++f) {
        for (uint8_t m = 0; m < r.face_sizes[j]; ++m, ++at, ++c) {
          const uint32_t q = r.face_corners[at];
          // The corner sample comes from the record's own triangle even when the point is shared,
          // so faces that meet at one point can keep different corner values there, as at a UV
          // seam.
          const OpacityCutVertexRecord& v = r.vertex_records[q];
          out->corner_points[c] = uint32_t(placed[rec_start[a] + q]);
          if (v.kind == 0 && v.source_triangle >= 0)
            out->corner_samples[c] = {Slot(s, v.source_triangle, Record_corner(v)), 0, 0.0f, 0.0f};
          else
            out->corner_samples[c] = {-1, v.source_triangle, 1.0f - v.b - v.c, v.b};
        }
        out->face_offsets[f + 1] = uint32_t(c);
        // face_source names a triangle; the output stores its polygon, which is also where the new
        // face takes its face attributes from.
        out->face_sources[f] = uint32_t(tri_face[r.face_source[j]]);
      }
    }
  });
  // 7. The card results are spent.
  Pool(C.size(), 4, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) OpacityCutCardResult_init(&C[a]);
  });
  return true;
}

bool OpacityCut_transfer_channel(const Source* s, const VectorArray* channel,
                                 const OpacityCutList<OpacityCutSample>& samples, bool per_corner, bool normalise,
                                 VectorArray* out) {
  Rebuild b;
  if (!Fill_runs(s, samples, !per_corner, &b.point)) return false;
  const uint64_t n = samples.size();
  if (!Rebuild_carry_vectors(&b.point, channel, n, out)) return false;
  if (normalise)
    Parallel_for_from(kInlineSamples, 0, n, kSampleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const float x = out->x.data[i], y = out->y.data[i], z = out->z.data[i];
        const float l2 = x * x + y * y + z * z;
        // The negated test also skips NaN, so such vectors and very short ones stay as blended
        // instead of being divided by a useless length. (3, 4, 0) has squared length 25 and
        // becomes (0.6, 0.8, 0).
        if (!(l2 > 1e-40f)) continue;
        const float len = std::sqrt(l2);
        out->x.data[i] = x / len, out->y.data[i] = y / len, out->z.data[i] = z / len;
      }
    });
  return true;
}

bool OpacityCut_transfer_attributes(const Source* s, const OpacityCutOutput& out, Geometry* mesh,
                                    uint64_t* skipped) {
  const Geometry* g = s->geometry;
  const AttributeTable& table = g->attributes;
  // The view passed to the carry points into this vector, so it must stay alive and unchanged
  // until the carry returns.
  std::vector<AttributeEntry> carried;
  for (uint64_t i = 0; i < table.count; ++i) {
    const AttributeEntry& e = table.entries[i];
    if (e.name_hash == 0) continue;
    const bool ours = e.domain == kGeometryDomainPoint || e.domain == kGeometryDomainFace ||
                      e.domain == kGeometryDomainCorner || e.domain == kGeometryDomainCornerAlt;
    if (!ours) {
      ++*skipped;
      continue;
    }
    carried.push_back(e);
  }
  if (carried.empty()) return true;
  Rebuild b;
  b.old_points = Geometry_point_count(g), b.old_faces = Geometry_face_count(g), b.old_corners = g->corner_points.count;
  b.new_points = out.points.size(), b.new_faces = out.face_sources.size(), b.new_corners = out.corner_samples.size();
  b.strict_lengths = 1;
  b.edge_rule = RebuildRule::kEmpty;
  b.other_rule = RebuildRule::kEmpty;
  if (!Fill_runs(s, out.points, true, &b.point) || !Fill_runs(s, out.corner_samples, false, &b.corner)) return false;
  b.face.rule = RebuildRule::kGather;
  if (!PodArray_resize(AsPod(&b.face.source), b.new_faces)) return false;
  for (uint64_t f = 0; f < b.new_faces; ++f) b.face.source.data[f] = int32_t(out.face_sources[f]);
  const AttributeTable view{carried.data(), carried.size(), carried.size(), table.version};
  return Rebuild_carry_attributes(&b, &view, 0, &mesh->attributes) != 0;
}

OpacityCutFaceStats OpacityCut_face_stats(const Geometry* mesh, const std::vector<uint8_t>& new_face, bool quality) {
  struct Bucket {
    uint64_t triangles = 0, quads = 0;
    float min_quality = 1.0f;
  };
  Bucket buckets[kBuckets];
  const uint64_t F = Geometry_face_count(mesh);
  const int32_t* off = mesh->face_offsets.data;
  const int32_t* cp = mesh->corner_points.data;
  Pool(kBuckets, 1, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      Bucket& b = buckets[a];
      // The ranges meet without gaps and each fills its own bucket, so no locking is needed. With
      // 100 faces, bucket 0 takes face 0 and bucket 1 takes faces 1 and 2.
      for (uint64_t f = a * F / kBuckets; f < (a + 1) * F / kBuckets; ++f) {
        const int32_t n = off[f + 1] - off[f];
        if (n == 4) ++b.quads;
        if (n != 3) continue;
        ++b.triangles;
        // Copied triangles are counted but not measured; if nothing is measured, the minimum stays
        // 1.
        if (!quality || f >= new_face.size() || new_face[f] != 1) continue;
        const Vec3 p0 = VectorArray_get(&mesh->positions, uint64_t(cp[off[f]]));
        const Vec3 p1 = VectorArray_get(&mesh->positions, uint64_t(cp[off[f] + 1]));
        const Vec3 p2 = VectorArray_get(&mesh->positions, uint64_t(cp[off[f] + 2]));
        auto d2 = [](Vec3 a, Vec3 c) {
          const double x = double(c.x) - a.x, y = double(c.y) - a.y, z = double(c.z) - a.z;
          return x * x + y * y + z * z;
        };
        const double S = d2(p0, p2) + d2(p0, p1) + d2(p1, p2);
        float q = 0.0f;
        // The length of the cross product is twice the area, and dividing by the summed squared
        // sides removes the size. Side 1 equilateral: 0.5 * 6.928203 * 0.8660 / 3 = 1. Sides 3, 4,
        // 5: 0.5 * 6.928203 * 12 / 50 = 0.83. A triangle shrunk to a point keeps 0 and avoids a
        // division by zero.
        if (S > 1e-30) {
          const double ax = double(p2.x) - p0.x, ay = double(p2.y) - p0.y, az = double(p2.z) - p0.z;
          const double bx = double(p1.x) - p0.x, by = double(p1.y) - p0.y, bz = double(p1.z) - p0.z;
          const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
          q = float(0.5 * kQualityScale * std::sqrt(cx * cx + cy * cy + cz * cz) / S);
        }
        b.min_quality = std::min(b.min_quality, q);
      }
    }
  });
  OpacityCutFaceStats st;
  for (const Bucket& b : buckets) {
    st.triangles += b.triangles, st.quads += b.quads;
    st.min_quality = std::min(st.min_quality, b.min_quality);
  }
  return st;
}

int32_t OpacityCut_output(const Source* s, std::vector<OpacityCutCardResult>* cards, const OpacityCutOptions& o,
                          OpacityCutResult* result) {
  const double t_out = OpacityCut_clock_ms();
  const Geometry* g = s->geometry;
  Geometry& mesh = result->mesh;
  // Failures go through here, so the caller gets an initialised empty mesh with status 2 and never
  // a half-filled one.
  auto fail = [&]() {
    Geometry_free(&mesh);
    Geometry_init(&mesh);
    result->status = 2;
    return 2;
  };
  OpacityCutOutput out;
  if (!OpacityCut_assemble(s, cards, &out, result)) return fail();
  Geometry_free(&mesh);
  Geometry_init(&mesh);
  const uint64_t C = out.corner_samples.size(), F = out.face_sources.size();
  if (!OpacityCut_transfer_channel(s, &g->positions, out.points, false, false, &mesh.positions)) return fail();
  const uint64_t corners = g->corner_points.count, points = Geometry_point_count(g);
  // The corner count is tested first, so a channel whose length equals both counts is read as per
  // corner. A length that matches neither gives -1, and the channel is left out without failing
  // the run.
  auto layout = [&](const VectorArray& ch) {
    const uint64_t n = VectorArray_length(&ch);
    return n == corners ? 1 : (n == points ? 0 : -1);
  };
  auto channel = [&](const VectorArray& from, bool normalise, VectorArray* to, uint32_t* flag) {
    const int l = layout(from);
    if (l < 0) return true;
    if (!OpacityCut_transfer_channel(s, &from, l == 1 ? out.corner_samples : out.points, l == 1, normalise, to))
      return false;
    *flag = 1;
    return true;
  };
  if (!channel(g->uvs, false, &mesh.uvs, &mesh.has_uvs)) return fail();
  if (o.normals && g->has_normals && !channel(g->normals, true, &mesh.normals, &mesh.has_normals)) return fail();
  if (o.colours && g->has_colors && !channel(g->colors, false, &mesh.colors, &mesh.has_colors)) return fail();
  if (!PodArray_resize(AsPod(&mesh.corner_points), C) || !PodArray_resize(AsPod(&mesh.face_offsets), F + 1))
    return fail();
  // An empty output has no corners to copy, but its offset list still holds the leading 0, so the
  // offsets are copied in either case.
  if (C) Parallel_memcpy(mesh.corner_points.data, out.corner_points.data(), C * sizeof(int32_t));
  Parallel_memcpy(mesh.face_offsets.data, out.face_offsets.data(), (F + 1) * sizeof(int32_t));
  if (o.attributes && !OpacityCut_transfer_attributes(s, out, &mesh, &result->skipped_attributes)) return fail();
  result->timings[4] = OpacityCut_clock_ms() - t_out;
  // Quality is measured only when quads are not emitted; otherwise min_quality reports 1. The
  // output timing is taken before this, so it leaves the statistics out.
  const OpacityCutFaceStats st = OpacityCut_face_stats(&mesh, out.new_face, o.emit_quads == 0);
  result->triangles = st.triangles;
  result->quads = st.quads;
  result->min_quality = st.min_quality;
  result->kept_faces = out.kept_faces;
  result->status = 0;
  return 0;
}

}  // namespace brim
