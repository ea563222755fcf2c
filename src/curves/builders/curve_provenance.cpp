// Point ids of a result set from where its points came from, and the weld
// that keeps points sharing an id together through an in-place edit.
#include <cstring>

#include "curves/builders/curve_builders.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Ids handed out stay below this value, because the same bit pattern marks a group that has no id
// yet.
constexpr uint64_t kMaxIds = 0xffffffffull;
constexpr uint32_t kFirstCapacity = 64;

// Id of source point k: k itself without ids, its id with them, none past
// the points or the ids.
bool SourceId(const Curves* src, uint32_t k, uint32_t* id) {
  // The first test matters because a record without a source point carries kProvenanceNone in a or
  // b.
  if (k == kProvenanceNone || k >= Curves_point_count(src)) return false;
  if (!Curves_has_point_ids(src)) {
    *id = k;
    return true;
  }
  if (k >= src->point_ids.count) return false;
  *id = static_cast<uint32_t>(src->point_ids.data[k]);
  return true;
}

}  // namespace

void ProvenanceLog_init(ProvenanceLog* log, const Curves* source) {
  if (!log) return;
  std::memset(log, 0, sizeof(*log));
  log->source = source;
  // Activity is decided once, here; pushes made after the source gains or loses ids still follow
  // this value.
  log->active = Curves_has_point_ids(source) ? 1u : 0u;
}

void ProvenanceLog_free(ProvenanceLog* log) {
  if (!log) return;
  Heap_free(log->records);
  log->records = nullptr;
  log->count = log->capacity = 0;
}

// The first push allocates 64 records and each later growth doubles that. On failure the old block
// and count stay valid, but the count then falls short of the result's points, which
// Curves_ids_from_provenance detects.
int ProvenanceLog_push(ProvenanceLog* log, PointProvenance record) {
  if (!log || !log->active) return 1;
  if (log->count == log->capacity) {
    const uint64_t cap = log->capacity ? log->capacity * 2 : kFirstCapacity;
    void* grown = Heap_realloc(log->records, cap * sizeof(PointProvenance));
    if (!grown) return 0;
    log->records = static_cast<PointProvenance*>(grown);
    log->capacity = cap;
  }
  log->records[log->count++] = record;
  return 1;
}

int Curves_ids_from_provenance(const ProvenanceLog* log, Curves* out) {
  if (!log || !out || !log->active || Curves_point_count(out) == 0) return 1;
  const uint64_t n = Curves_point_count(out);
  if (!log->source || log->count != n || n > kMaxIds) return 0;
  uint32_t* groups = nullptr;
  if (log->group_count) {
    groups = static_cast<uint32_t*>(Heap_alloc_array(log->group_count, sizeof(uint32_t)));
    if (!groups) return 0;
    // Filling with 0xff bytes sets every entry to kProvenanceNone, meaning that the group has no
    // id yet.
    std::memset(groups, 0xff, sizeof(uint32_t) * log->group_count);
  }
  Curves_free_caches(out);
  PodArray_free(AsPod(&out->point_ids));
  // Every failure from here on drops the half-written ids, so that no point is left with an id
  // that was never assigned.
  auto fail = [&] {
    Heap_free(groups);
    PodArray_free(AsPod(&out->point_ids));
    out->next_point_id = 0;
    return 0;
  };
  if (!PodArray_resize(AsPod(&out->point_ids), n)) return fail();
  const Curves* src = log->source;
  // Fresh ids start at the source's next id, so they cannot collide with ids copied from source
  // points.
  uint64_t j = src->next_point_id;
  for (uint64_t i = 0; i < n; ++i) {
    const PointProvenance& q = log->records[i];
    uint32_t id = 0, ia = 0, ib = 0;
    bool have = false;
    if (q.kind == 1 || q.kind == 3) {
      have = SourceId(src, q.a, &id);
    } else if (q.kind == 2) {
      const bool ha = SourceId(src, q.a, &ia), hb = SourceId(src, q.b, &ib);
      // At the very ends of a segment the point is the source point itself and takes its id. In
      // between it inherits an id only if both ends share one; a point at t = 0.5 between ids 4
      // and 7 falls through to a fresh id.
      if (q.t <= 1e-7f)
        have = ha, id = ia;
      else if (q.t >= 0.9999999f)
        have = hb, id = ib;
      else if (ha && hb && ia == ib)
        have = true, id = ia;
    }
    if (!have) {
      if (q.group == kProvenanceNone) {
        if (j >= kMaxIds) return fail();
        id = static_cast<uint32_t>(j++);
      } else if (q.group >= log->group_count) {
        // A group number must be below group_count, the length of the groups table.
        return fail();
      } else if (groups[q.group] != kProvenanceNone) {
        id = groups[q.group];
      } else {
        if (j >= kMaxIds) return fail();
        // The first point of a group draws the id and later ones reuse it. With j = 10 and groups
        // 0, 1, 0 the points get 10, 11, 10.
        id = groups[q.group] = static_cast<uint32_t>(j++);
      }
    }
    out->point_ids.data[i] = static_cast<int32_t>(id);
  }
  Heap_free(groups);
  groups = nullptr;
  out->next_point_id = static_cast<uint32_t>(j);
  // Source points that were not carried over leave gaps in the id range, so the ids are compacted
  // once all are written.
  if (!Curves_compact_point_ids(out)) return fail();
  return 1;
}

void PointIdWeld_begin(PointIdWeld* w, Curves* c) {
  if (!w) return;
  std::memset(w, 0, sizeof(*w));
  w->curves = c;
  VectorArray_init(&w->sums);
  if (!c) return;
  Curves_free_caches(c);
  // Without a complete id array the weld stays inactive, and later calls to apply succeed without
  // moving anything.
  if (!Curves_has_point_ids(c) || c->point_ids.count != Curves_point_count(c) || c->next_point_id == 0) return;
  w->counts = static_cast<uint32_t*>(Heap_alloc_array(c->next_point_id, sizeof(uint32_t)));
  if (!w->counts || !VectorArray_zeros(&w->sums, c->next_point_id)) return PointIdWeld_free(w);
  w->active = 1;
  // This first apply closes gaps between points that already share an id, so the edit starts from
  // common positions. If it fails, the weld is released and stays inactive.
  if (!PointIdWeld_apply(w)) PointIdWeld_free(w);
}

// Runs in passes over the points: check the ids, sum positions per id, turn sums into means, write
// the means back. Two points at x = 1 and x = 3 with one id both end at x = 2.
int PointIdWeld_apply(PointIdWeld* w) {
  if (!w || !w->active || !w->curves) return 1;
  Curves* c = w->curves;
  const uint32_t ids = c->next_point_id;
  const uint64_t n = Curves_point_count(c);
  // The sums and counts were sized in begin, so an edit that changes next_point_id or the number
  // of points makes them unusable.
  if (VectorArray_length(&w->sums) != ids || c->point_ids.count != n) return 0;
  const int keeps = Curves_has_point_ids(c);
  auto id_of = [&](uint64_t i) {
    return keeps ? static_cast<uint32_t>(c->point_ids.data[i]) : static_cast<uint32_t>(i);
  };
  // All ids are checked before anything is written, so a bad one leaves the positions as they
  // were. A negative id turns into a huge unsigned value and fails the same test.
  for (uint64_t i = 0; i < n; ++i)
    if (id_of(i) >= ids) return 0;
  std::memset(w->counts, 0, sizeof(uint32_t) * ids);
  float* sx = w->sums.x.data;
  float* sy = w->sums.y.data;
  float* sz = w->sums.z.data;
  std::memset(sx, 0, sizeof(float) * ids);
  std::memset(sy, 0, sizeof(float) * ids);
  std::memset(sz, 0, sizeof(float) * ids);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t id = id_of(i);
    sx[id] += c->positions.x.data[i];
    sy[id] += c->positions.y.data[i];
    sz[id] += c->positions.z.data[i];
    ++w->counts[id];
  }
  for (uint32_t id = 0; id < ids; ++id) {
    // Ids that no point uses have a count of 0 and would divide by zero.
    if (!w->counts[id]) continue;
    const float inv = 1.0f / static_cast<float>(w->counts[id]);
    sx[id] *= inv;
    sy[id] *= inv;
    sz[id] *= inv;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t id = id_of(i);
    c->positions.x.data[i] = sx[id];
    c->positions.y.data[i] = sy[id];
    c->positions.z.data[i] = sz[id];
  }
  Curves_free_caches(c);
  return 1;
}

void PointIdWeld_free(PointIdWeld* w) {
  if (!w) return;
  VectorArray_free(&w->sums);
  Heap_free(w->counts);
  w->counts = nullptr;
  w->active = 0;
}

}  // namespace brim
