// The apply stage turns each segment's end corrections into point moves,
// curve by curve (plainly, smoothed along the curve, or spread over an arc
// length), and the frontier stage picks the segments the next pass queries.
#include <cstring>

#include "curves/detangle/detangle_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kFrontierFrom = 512;
// Entries of the scanned list per chunk of a pooled frontier build.
constexpr uint64_t kFrontierChunk = 512;

struct CurveView {
  uint64_t first_point;
  uint32_t n;     // points the segments use
  uint32_t a, b;  // segments [a, b)
  bool closed;
};

CurveView View(const DetangleApplyJob* job, uint32_t curve) {
  const DetangleSegments* s = job->segments;
  CurveView v{};
  uint64_t f = 0, e = 0;
  Curves_point_range(job->working, curve, &f, &e);
  v.first_point = f;
  v.n = static_cast<uint32_t>(e > f ? e - f : 0);
  v.a = s->curve_first_segment[curve];
  v.b = s->curve_first_segment[curve + 1];
  v.closed = s->closed[curve] != 0;
  // A closed curve without its repeated closing point has as many points as
  // segments.
  if (v.closed && v.b > v.a) v.n = v.b - v.a;
  return v;
}

Vec3 Delta(const float* const d[3], uint32_t j) { return Vec3{d[0][j], d[1][j], d[2][j]}; }

void Move(Curves* c, uint64_t p, Vec3 v) {
  c->positions.x.data[p] += v.x;
  c->positions.y.data[p] += v.y;
  c->positions.z.data[p] += v.z;
}

Vec3 Correction(const DetangleApplyJob* job, const CurveView& v, uint32_t i) {
  Vec3 in{0, 0, 0}, out{0, 0, 0};
  bool has_in = false;
  if (i > 0) {
    in = Delta(job->delta1, v.a + i - 1);
    has_in = true;
  } else if (v.closed && v.b > v.a) {
    in = Delta(job->delta1, v.b - 1);
    has_in = true;
  }
  const bool has_out = (i + 1 < v.n || v.closed) && v.a + i < v.b;
  if (has_out) out = Delta(job->delta0, v.a + i);
  if (job->falloff_start < 0.0f) return Vec3_add(in, out);
  if (!has_in) return out;
  return has_out && Vec3_length_sq(out) > Vec3_length_sq(in) ? out : in;
}

Vec3 Gathered(const DetangleApplyJob* job, uint64_t p) { return Vec3{job->tx[p], job->ty[p], job->tz[p]}; }

}  // namespace

Vec3 Detangle_point_correction(const DetangleApplyJob* job, uint32_t curve, uint32_t i) {
  return Correction(job, View(job, curve), i);
}

void Detangle_spread_walk(const DetangleApplyJob* job, uint32_t curve, uint32_t start, int32_t step, Vec3* acc) {
  const CurveView v = View(job, curve);
  const float L = job->spread, F = job->falloff_start;
  const DetangleSegment* segs = job->segments->segments;
  uint32_t j = start;
  float sum = 0.0f;
  for (uint32_t steps = 0; steps < v.n; ++steps) {
    uint32_t next, seg;
    if (step < 0) {
      if (j > 0) {
        next = j - 1;
        seg = v.a + j - 1;
      } else if (v.closed && v.n >= 2) {
        next = v.n - 1;
        seg = v.b - 1;
      } else {
        return;
      }
    } else {
      if (j + 1 < v.n) {
        next = j + 1;
        seg = v.a + j;
      } else if (v.closed && v.n >= 2) {
        next = 0;
        seg = v.b - 1;
      } else {
        return;
      }
    }
    sum += segs[seg].length;
    if (sum >= L || next == start) return;
    const float o = sum / L;
    float weight;
    if (F < 0.0f) {
      weight = 1.0f - o * o * (3.0f - 2.0f * o);
    } else {
      float tau = (o - F) / (1.0f - F);
      tau = tau < 0.0f ? 0.0f : (tau > 1.0f ? 1.0f : tau);
      weight = 1.0f - tau * tau * tau * (tau * (6.0f * tau - 15.0f) + 10.0f);
    }
    const Vec3 c = Vec3_scale(Gathered(job, v.first_point + next), weight);
    if (F < 0.0f)
      *acc = Vec3_add(*acc, c);
    else if (Vec3_length_sq(c) > Vec3_length_sq(*acc))
      *acc = c;
    j = next;
  }
}

void Detangle_apply_spread(const DetangleApplyJob* job, uint32_t curve) {
  const CurveView v = View(job, curve);
  if (v.n == 0) return;
  const uint64_t f = v.first_point;
  for (uint32_t i = 0; i < v.n; ++i) job->tx[f + i] = job->ty[f + i] = job->tz[f + i] = 0.0f;
  if (job->falloff_start >= 0.0f) {
    for (uint32_t i = 0; i < v.n; ++i) {
      const Vec3 c = Correction(job, v, i);
      job->tx[f + i] = c.x;
      job->ty[f + i] = c.y;
      job->tz[f + i] = c.z;
    }
  } else {
    for (uint32_t j = v.a; j < v.b; ++j) {
      if (job->marks && !job->marks[j]) continue;
      const DetangleSegment& g = job->segments->segments[j];
      job->tx[g.p0] += job->delta0[0][j];
      job->ty[g.p0] += job->delta0[1][j];
      job->tz[g.p0] += job->delta0[2][j];
      job->tx[g.p1] += job->delta1[0][j];
      job->ty[g.p1] += job->delta1[1][j];
      job->tz[g.p1] += job->delta1[2][j];
    }
  }
  for (uint32_t i = 0; i < v.n; ++i) {
    const float w = job->mobility[f + i];
    if (!(w > 0.0f)) continue;
    Vec3 acc = Gathered(job, f + i);
    Detangle_spread_walk(job, curve, i, -1, &acc);
    Detangle_spread_walk(job, curve, i, +1, &acc);
    Move(job->working, f + i, Vec3_scale(acc, w));
  }
}

void Detangle_apply_pass(const DetangleApplyJob* job, uint32_t, uint64_t first, uint64_t end) {
  for (uint64_t k = first; k < end; ++k) {
    const uint32_t curve = job->curves ? job->curves[k] : static_cast<uint32_t>(k);
    if (job->spread > 0.0f) {
      Detangle_apply_spread(job, curve);
      continue;
    }
    const CurveView v = View(job, curve);
    if (job->smoothing > 0.0f) {
      if (v.n == 0) continue;
      // Every correction is read before the curve's first point moves; the
      // spread buffers are absent here, so the values are recomputed from
      // the per-segment corrections, which this stage never writes.
      Vec3 prev = v.closed && v.n > 1 ? Correction(job, v, v.n - 1) : Correction(job, v, 0);
      Vec3 cur = Correction(job, v, 0);
      const Vec3 c0 = cur;
      for (uint32_t i = 0; i < v.n; ++i) {
        const Vec3 next = i + 1 < v.n ? Correction(job, v, i + 1) : (v.closed && v.n > 1 ? c0 : cur);
        const Vec3 blend =
            Vec3_add(cur, Vec3_scale(Vec3_sub(Vec3_add(prev, next), Vec3_scale(cur, 2.0f)), job->smoothing));
        Move(job->working, v.first_point + i, Vec3_scale(blend, job->mobility[v.first_point + i]));
        prev = cur;
        cur = next;
      }
      continue;
    }
    for (uint32_t j = v.a; j < v.b; ++j) {
      if (job->marks && !job->marks[j]) continue;
      const DetangleSegment& g = job->segments->segments[j];
      Move(job->working, g.p0, Delta(job->delta0, j));
      Move(job->working, g.p1, Delta(job->delta1, j));
    }
  }
}

int Detangle_frontier_wanted(uint64_t segment_count) {
  if (Os_env_is_set("BRIM_CURVES_DETANGLE_DISABLE_FRONTIER")) return 0;
  return segment_count >= kFrontierFrom ? 1 : 0;
}

uint64_t DetangleFrontier_chunks(uint64_t segment_count) { return segment_count / kFrontierChunk + 1; }

namespace {

// The pooled build. The scanned list is cut into chunks of entries; a run of
// one curve's entries belongs to the chunk it starts in, even when it goes
// on past the chunk's end. A first loop clears the chunk's marks and counts
// its runs' touched entries and the segments they add; after the serial
// prefix over the chunks a second loop writes each touched run's curve, in
// run order, at its chunk's output start. Every run is a whole curve, as the
// serial scan would add it.
void FrontierBuildPooled(DetangleFrontier* fr, const DetangleSegments* s, const uint8_t* touched, int32_t full_pass) {
  const uint64_t n = s->segment_count;
  const uint64_t scanned = full_pass ? n : fr->current_count;
  const uint32_t* list = full_pass ? nullptr : fr->current;
  const uint64_t chunks = (scanned + kFrontierChunk - 1) / kFrontierChunk;
  auto entry = [list](uint64_t i) { return list ? list[i] : static_cast<uint32_t>(i); };
  auto curve_of = [s, &entry](uint64_t i) { return s->segments[entry(i)].curve; };
  // Runs that start in [lo, hi): fn(first entry, end entry, curve).
  auto runs = [&](uint64_t lo, uint64_t hi, auto&& fn) {
    uint64_t i = lo;
    while (i < hi && i > 0 && curve_of(i) == curve_of(i - 1)) ++i;
    while (i < hi) {
      const uint32_t curve = curve_of(i);
      uint64_t e = i + 1;
      while (e < scanned && curve_of(e) == curve) ++e;
      fn(i, e, curve);
      i = e;
    }
  };
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t c0, uint64_t c1) {
    for (uint64_t c = c0; c < c1; ++c) {
      const uint64_t lo = c * kFrontierChunk, hi = lo + kFrontierChunk < scanned ? lo + kFrontierChunk : scanned;
      for (uint64_t i = lo; i < hi; ++i) fr->marks[entry(i)] = 0;
      uint64_t hits = 0, out = 0;
      runs(lo, hi, [&](uint64_t a, uint64_t e, uint32_t curve) {
        uint64_t t = 0;
        for (uint64_t i = a; i < e; ++i) t += touched[entry(i)] != 0;
        hits += t;
        if (t) out += s->curve_first_segment[curve + 1] - s->curve_first_segment[curve];
      });
      fr->chunk_hits[c] = hits;
      fr->chunk_out[c] = out;
    }
  });
  uint64_t hits = 0, total = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    hits += fr->chunk_hits[c];
    const uint64_t out = fr->chunk_out[c];
    fr->chunk_out[c] = total;
    total += out;
  }
  fr->next_count = 0;
  if (!(full_pass && 10 * hits > 9 * n)) {
    Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t c0, uint64_t c1) {
      for (uint64_t c = c0; c < c1; ++c) {
        const uint64_t lo = c * kFrontierChunk, hi = lo + kFrontierChunk < scanned ? lo + kFrontierChunk : scanned;
        uint64_t at = fr->chunk_out[c];
        runs(lo, hi, [&](uint64_t a, uint64_t e, uint32_t curve) {
          bool any = false;
          for (uint64_t i = a; i < e && !any; ++i) any = touched[entry(i)] != 0;
          if (!any) return;
          for (uint32_t k = s->curve_first_segment[curve]; k < s->curve_first_segment[curve + 1]; ++k) {
            fr->marks[k] = 1;
            fr->next[at++] = k;
          }
        });
      }
    });
    fr->next_count = total;
  } else {
    fr->enabled = 0;
  }
  uint32_t* t = fr->current;
  fr->current = fr->next;
  fr->next = t;
  fr->current_count = fr->next_count;
  fr->next_count = 0;
}

}  // namespace

void Detangle_frontier_build(DetangleFrontier* fr, const DetangleSegments* s, const uint8_t* touched,
                             int32_t full_pass, int32_t parallel) {
  const uint64_t n = s->segment_count;
  if (parallel && fr->chunk_hits && fr->chunk_out) {
    FrontierBuildPooled(fr, s, touched, full_pass);
    return;
  }
  if (full_pass) {
    std::memset(fr->marks, 0, n);
  } else {
    for (uint64_t i = 0; i < fr->current_count; ++i) fr->marks[fr->current[i]] = 0;
  }
  fr->next_count = 0;
  uint64_t hits = 0;
  const uint64_t scanned = full_pass ? n : fr->current_count;
  for (uint64_t i = 0; i < scanned; ++i) {
    const uint32_t j = full_pass ? static_cast<uint32_t>(i) : fr->current[i];
    if (!touched[j]) continue;
    ++hits;
    const DetangleSegment& g = s->segments[j];
    const uint32_t a = s->curve_first_segment[g.curve], b = s->curve_first_segment[g.curve + 1];
    // The whole curve: the next pass's shape stage moves every point of an
    // active curve, so every one of its segments must be queried again.
    if (fr->marks[a]) continue;
    const uint32_t lo = a, hi = b;
    for (uint32_t k = lo; k < hi; ++k) {
      if (fr->marks[k]) continue;
      fr->marks[k] = 1;
      fr->next[fr->next_count++] = k;
    }
  }
  if (full_pass && 10 * hits > 9 * n) {
    fr->enabled = 0;
    fr->next_count = 0;
    std::memset(fr->marks, 0, n);
  }
  uint32_t* t = fr->current;
  fr->current = fr->next;
  fr->next = t;
  fr->current_count = fr->next_count;
  fr->next_count = 0;
}

}  // namespace brim
