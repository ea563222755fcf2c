// Field hierarchy levels: life cycle, reference tangents, level 0 from
// the carrier, coarsening by matched pairs and the greedy colouring.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quad/quad_carrier/quad_carrier.h"
#include "runtime/math/array3.h"

namespace brim {

// Builds the levels of a field hierarchy, from the full carrier down to ever fewer vertices. The
// finest level takes its positions, normals, areas and sorted neighbour rows from the carrier; a
// coarser one merges matched pairs of neighbours of the level before and reports where each vertex
// went. Orientation targets and constraints are not filled when building from the carrier, so they
// must be set before coarsening to be carried on. Colouring works on the neighbour rows of one
// level and has to be run for each level that needs it, since coarsening leaves the colour arrays
// empty.
void QuadFieldLevel_init(QuadFieldLevel* level) { *level = QuadFieldLevel{}; }

void QuadFieldLevel_move(QuadFieldLevel* destination, QuadFieldLevel* source) {
  *destination = std::move(*source);
  *source = QuadFieldLevel{};
}

void QuadFieldLevel_destroy(QuadFieldLevel* level) { *level = QuadFieldLevel{}; }

// Crosses v with the axis of its smallest absolute component, which keeps the two well away from
// parallel. For v = (0, 0, 1) that axis is y and the result is (-1, 0, 0). A zero vector falls
// back to (0, 0, 1).
void QuadField_reference_tangent(const float v[3], float out[3]) {
  const float ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
  float e[3] = {0.0f, 0.0f, 0.0f};
  if (ay > ax) e[ax < az ? 0 : 2] = 1.0f;
  else e[ay < az ? 1 : 2] = 1.0f;
  const float c[3] = {v[1] * e[2] - v[2] * e[1], v[2] * e[0] - v[0] * e[2], v[0] * e[1] - v[1] * e[0]};
  const float l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (l > 1e-20f) {
    out[0] = c[0] / l;
    out[1] = c[1] / l;
    out[2] = c[2] / l;
  } else {
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = 1.0f;
  }
}

void QuadFieldLevel_build(QuadFieldLevel* level, const QuadCarrier* carrier) {
  QuadFieldLevel_init(level);
  const uint32_t n = static_cast<uint32_t>(carrier->positions.size() / 3);
  const uint32_t nt = QuadCarrier_triangle_count(carrier);
  level->vertex_count = n;
  level->positions = carrier->positions;
  QuadCarrier_vertex_normals(carrier, &level->normals);
  level->areas.assign(n, 0.0f);
  const float* p = carrier->positions.data();
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t* v = &carrier->corners[3 * t];
    const float* p0 = p + 3 * v[0];
    const float* p1 = p + 3 * v[1];
    const float* p2 = p + 3 * v[2];
    const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // The cross product's length is twice the triangle's area, so a sixth of it is one corner's
    // third. Legs of 3 and 4 at a right angle give 12 / 6 = 2 per vertex, out of an area of 6.
    const float a = static_cast<float>(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / 6.0);
    for (uint32_t k = 0; k < 3; ++k) level->areas[v[k]] += a;
  }
  level->tangents.resize(3ull * n);
  for (uint32_t i = 0; i < n; ++i) QuadField_reference_tangent(&level->normals[3 * i], &level->tangents[3 * i]);

  // Candidate rows: each half-edge lists both ends in each other's row.
  std::vector<uint32_t> rows(static_cast<size_t>(n) + 1, 0);
  const uint32_t nc = 3 * nt;
  for (uint32_t k = 0; k < nc; ++k) {
    ++rows[carrier->corners[k] + 1];
    ++rows[carrier->corners[QuadCarrier_next_corner(k)] + 1];
  }
  for (uint32_t v = 0; v < n; ++v) rows[v + 1] += rows[v];
  // An edge shared by two triangles is entered by both of its half-edges, so rows hold duplicates
  // until they are sorted and made unique.
  std::vector<uint32_t> cols(2ull * nc), cursor(rows.begin(), rows.end() - 1), kept(n, 0);
  for (uint32_t k = 0; k < nc; ++k) {
    const uint32_t a = carrier->corners[k], b = carrier->corners[QuadCarrier_next_corner(k)];
    cols[cursor[a]++] = b;
    cols[cursor[b]++] = a;
  }
  QuadRowsContext sort_ctx{cols.data(), rows.data(), kept.data()};
  QuadField_launch(n, kQuadRowsInline, kQuadRowsInline, [&](uint32_t, uint64_t lo, uint64_t hi) {
    QuadField_sort_unique_rows_range(&sort_ctx, lo, hi);
  });
  level->adjacency_offsets.assign(static_cast<size_t>(n) + 1, 0);
  // The packed offsets come from the kept counts, so this must stand between the cleaning pass and
  // the copy.
  for (uint32_t v = 0; v < n; ++v) level->adjacency_offsets[v + 1] = level->adjacency_offsets[v] + kept[v];
  level->adjacency_columns.resize(level->adjacency_offsets[n]);
  QuadCopyContext copy_ctx{cols.data(), rows.data(), kept.data(), level};
  QuadField_launch(n, kQuadRowsInline, kQuadRowsInline, [&](uint32_t, uint64_t lo, uint64_t hi) {
    QuadField_copy_range(&copy_ctx, lo, hi);
  });
  level->adjacency_weights.assign(level->adjacency_columns.size(), 1.0f);
}

namespace {

constexpr uint32_t kScoreBuckets = 2048;
// Coarsening is refused if more than this share of the vertices would remain: of 1000 vertices,
// 900 are accepted and 930 are not.
constexpr double kKeepRatio = 0.92;

struct Candidate {
  float score;
  uint32_t lower, upper;
};

}  // namespace

bool QuadFieldLevel_coarsen(const QuadFieldLevel* fine, QuadFieldLevel* coarse, std::vector<uint32_t>* map) {
  const uint32_t nf = fine->vertex_count;
  const auto& off = fine->adjacency_offsets;
  const auto& col = fine->adjacency_columns;
  std::vector<Candidate> cand;
  for (uint32_t i = 0; i < nf; ++i) {
    for (uint32_t e = off[i]; e < off[i + 1]; ++e) {
      const uint32_t j = col[e];
      // Rows list an edge from both ends; taking it only from the lower vertex gives one candidate
      // per edge.
      if (!(i < j)) continue;
      const float ai = fine->areas[i], aj = fine->areas[j];
      // Similar areas and aligned normals score highest: equal unit normals with areas 2 and 4
      // score 0.5. The tiny floor avoids dividing by zero when both areas are zero.
      const float r = std::min(ai, aj) / std::max(1e-30f, std::max(ai, aj));
      cand.push_back({Array3f_dot(&fine->normals[3 * i], &fine->normals[3 * j]) * r, i, j});
    }
  }
  // Stable counting sort into score buckets, best first.
  std::vector<uint32_t> hist(kScoreBuckets + 1, 0);
  auto bucket_of = [](float s) {
    const float c = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
    // Score 1 lands in bucket 0 and -1 in bucket 2047; 0.5 gives 0.25 * 2047 = 511.75, so bucket
    // 511.
    const int b = static_cast<int>((1.0f - c) * 0.5f * (kScoreBuckets - 1));
    return static_cast<uint32_t>(b < 0 ? 0 : (b > static_cast<int>(kScoreBuckets - 1) ? kScoreBuckets - 1 : b));
  };
  for (const Candidate& c : cand) ++hist[bucket_of(c.score) + 1];
  for (uint32_t b = 0; b < kScoreBuckets; ++b) hist[b + 1] += hist[b];
  std::vector<uint32_t> order(cand.size());
  // After the running sum, hist[b] is the next free place of bucket b, so candidates with equal
  // buckets keep their row order and the matching is repeatable.
  for (uint32_t i = 0; i < cand.size(); ++i) order[hist[bucket_of(cand[i].score)]++] = i;

  map->assign(nf, kCoarseNone);
  std::vector<std::pair<uint32_t, uint32_t>> members;
  for (uint32_t i : order) {
    const Candidate& c = cand[i];
    // Greedy matching: a vertex joins the best-placed candidate whose two ends are both still
    // free.
    if ((*map)[c.lower] != kCoarseNone || (*map)[c.upper] != kCoarseNone) continue;
    (*map)[c.lower] = (*map)[c.upper] = static_cast<uint32_t>(members.size());
    members.emplace_back(c.lower, c.upper);
  }
  // Vertices left over become coarse vertices of their own, numbered after the pairs, with
  // kCoarseNone as second member.
  for (uint32_t v = 0; v < nf; ++v) {
    if ((*map)[v] != kCoarseNone) continue;
    (*map)[v] = static_cast<uint32_t>(members.size());
    members.emplace_back(v, kCoarseNone);
  }
  const uint32_t n = static_cast<uint32_t>(members.size());
  // On refusal the coarse level is untouched, but the map has already been overwritten.
  if (static_cast<double>(n) > kKeepRatio * static_cast<double>(nf)) return false;

  QuadFieldLevel_init(coarse);
  coarse->vertex_count = n;
  coarse->positions.assign(3ull * n, 0.0f);
  coarse->normals.assign(3ull * n, 0.0f);
  coarse->tangents.assign(3ull * n, 0.0f);
  coarse->areas.assign(n, 0.0f);
  for (uint32_t c = 0; c < n; ++c) {
    const auto [a, b] = members[c];
    float* p = &coarse->positions[3 * c];
    float* nn = &coarse->normals[3 * c];
    if (b == kCoarseNone) {
      for (int k = 0; k < 3; ++k) {
        p[k] = fine->positions[3 * a + k];
        nn[k] = fine->normals[3 * a + k];
      }
      coarse->areas[c] = fine->areas[a];
    } else {
      const float aa = fine->areas[a], ab = fine->areas[b];
      float wa = 0.5f, wb = 0.5f, div = 1.0f;
      // Members are weighted by area; if both areas are zero, the plain midpoint is used instead
      // of dividing by zero.
      if (aa + ab > 0.0f) {
        wa = aa;
        wb = ab;
        div = aa + ab;
      }
      for (int k = 0; k < 3; ++k) {
        p[k] = (wa * fine->positions[3 * a + k] + wb * fine->positions[3 * b + k]) / div;
        nn[k] = wa * fine->normals[3 * a + k] + wb * fine->normals[3 * b + k];
      }
      const float l = std::sqrt(Array3f_dot(nn, nn));
      if (l > 1e-20f) {
        for (int k = 0; k < 3; ++k) nn[k] /= l;
      } else {
        // Opposed normals can cancel out; the first member's normal then stands in.
        for (int k = 0; k < 3; ++k) nn[k] = fine->normals[3 * a + k];
      }
      coarse->areas[c] = aa + ab;
    }
    QuadField_reference_tangent(nn, &coarse->tangents[3 * c]);
  }

  // Coarse rows: both members' neighbours outside the pair, merged.
  coarse->adjacency_offsets.assign(static_cast<size_t>(n) + 1, 0);
  std::vector<std::pair<uint32_t, float>> row;
  const bool weighted = fine->adjacency_weights.size() == col.size();
  for (uint32_t c = 0; c < n; ++c) {
    row.clear();
    for (uint32_t m : {members[c].first, members[c].second}) {
      if (m == kCoarseNone) continue;
      for (uint32_t e = off[m]; e < off[m + 1]; ++e) {
        const uint32_t w = (*map)[col[e]];
        // Neighbours that map to this same coarse vertex are dropped, so the edge inside the pair
        // does not become a self-link.
        if (w != c) row.emplace_back(w, weighted ? fine->adjacency_weights[e] : 1.0f);
      }
    }
    // Sorting brings links to the same coarse neighbour together, and their weights add up:
    // weights 1 and 2 become one entry of 3. Stability fixes the order of the float sum.
    std::stable_sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t i = 0; i < row.size();) {
      size_t j = i;
      float sum = 0.0f;
      while (j < row.size() && row[j].first == row[i].first) sum += row[j++].second;
      coarse->adjacency_columns.push_back(row[i].first);
      coarse->adjacency_weights.push_back(sum);
      i = j;
    }
    coarse->adjacency_offsets[c + 1] = static_cast<uint32_t>(coarse->adjacency_columns.size());
  }

  // 4-fold average of the members' orientation targets.
  coarse->target_directions.assign(3ull * n, 0.0f);
  coarse->target_weights.assign(n, 0.0f);
  coarse->constraint_kinds.assign(n, 0);
  coarse->constraint_points.assign(3ull * n, 0.0f);
  coarse->constraint_directions.assign(3ull * n, 0.0f);
  // Targets and constraints are read only when their arrays match the vertex count; otherwise the
  // coarse ones stay zero.
  const bool targets = fine->target_weights.size() == nf && fine->target_directions.size() == 3ull * nf;
  const bool constraints = fine->constraint_kinds.size() == nf && fine->constraint_points.size() == 3ull * nf &&
                           fine->constraint_directions.size() == 3ull * nf;
  for (uint32_t c = 0; c < n; ++c) {
    const float* nn = &coarse->normals[3 * c];
    const float* t = &coarse->tangents[3 * c];
    const float bt[3] = {nn[1] * t[2] - nn[2] * t[1], nn[2] * t[0] - nn[0] * t[2], nn[0] * t[1] - nn[1] * t[0]};
    double x = 0.0, y = 0.0, wsum = 0.0;
    for (uint32_t m : {members[c].first, members[c].second}) {
      if (m == kCoarseNone) continue;
      if (targets && fine->target_weights[m] > 0.0f) {
        const float* q = &fine->target_directions[3 * m];
        const double ang = std::atan2(static_cast<double>(Array3f_dot(bt, q)), static_cast<double>(Array3f_dot(t, q)));
        const double wc = fine->target_weights[m];
        // Multiplying the angle by four makes directions a quarter turn apart equal: 10 and 100
        // degrees both become 40, so they reinforce each other.
        x += wc * std::cos(4.0 * ang);
        y += wc * std::sin(4.0 * ang);
        wsum += wc;
      }
      // The higher kind wins, and its point and direction are taken over unblended; on a tie the
      // first member's stay.
      if (constraints && fine->constraint_kinds[m] > coarse->constraint_kinds[c]) {
        coarse->constraint_kinds[c] = fine->constraint_kinds[m];
        for (int k = 0; k < 3; ++k) {
          coarse->constraint_points[3 * c + k] = fine->constraint_points[3 * m + k];
          coarse->constraint_directions[3 * c + k] = fine->constraint_directions[3 * m + k];
        }
      }
    }
    const double len = std::sqrt(x * x + y * y);
    // Two equal weights 45 degrees apart end up opposed after the factor of four and cancel, so no
    // target is set.
    if (wsum > 0.0 && len > 1e-4 * wsum) {
      const double phi = std::atan2(y, x) / 4.0;
      for (int k = 0; k < 3; ++k)
        coarse->target_directions[3 * c + k] = static_cast<float>(std::cos(phi) * t[k] + std::sin(phi) * bt[k]);
      // The length doubles as a measure of agreement: two weights of 1 give 2 when aligned and
      // about 1.41 when 22.5 degrees apart.
      coarse->target_weights[c] = static_cast<float>(len);
    }
  }
  return true;
}

// Gives each vertex, in index order, the lowest colour that no already coloured neighbour holds;
// neighbours coloured 0, 1 and 3 leave 2. With symmetric rows no two neighbours share a colour.
void QuadFieldLevel_color(QuadFieldLevel* level) {
  const uint32_t n = level->vertex_count;
  // 32-bit colours: a vertex may need more than 255 classes, and a class
  // held in a byte would then be wrong for it.
  std::vector<uint32_t> color(n, kCoarseNone);
  std::vector<uint32_t> counts, high;
  for (uint32_t v = 0; v < n; ++v) {
    uint64_t mask = 0;
    high.clear();
    for (uint32_t e = level->adjacency_offsets[v]; e < level->adjacency_offsets[v + 1]; ++e) {
      const uint32_t c = color[level->adjacency_columns[e]];
      if (c == kCoarseNone) continue;
      // Colours below 64 fit in the bit mask; higher ones are listed and matter only once all 64
      // bits are taken.
      if (c < 64) mask |= 1ull << c;
      else high.push_back(c);
    }
    uint32_t pick;
    if (mask != ~0ull) {
      pick = 0;
      while (mask & (1ull << pick)) ++pick;
    } else {
      std::sort(high.begin(), high.end());
      pick = 64;
      while (std::binary_search(high.begin(), high.end(), pick)) ++pick;
    }
    color[v] = pick;
    if (counts.size() <= pick) counts.resize(pick + 1, 0);
    ++counts[pick];
  }
  level->color_offsets.assign(counts.size() + 1, 0);
  for (size_t c = 0; c < counts.size(); ++c) level->color_offsets[c + 1] = level->color_offsets[c] + counts[c];
  level->color_order.assign(n, 0);
  std::vector<uint32_t> cursor(level->color_offsets.begin(), level->color_offsets.end() - 1);
  // Colour c fills color_order from color_offsets[c] up to color_offsets[c + 1], with its vertices
  // in ascending order.
  for (uint32_t v = 0; v < n; ++v) level->color_order[cursor[color[v]]++] = v;
}

}  // namespace brim
