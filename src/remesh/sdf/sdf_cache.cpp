// The SDF remesher's process-wide caches: acceleration records kept for the
// last two source meshes used, each holding the field most recently built
// on it. One lock guards the slots, the reference counts and the fields;
// a borrowed record's arrays are never written, so readers need no lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

// Lets a caller reuse an acceleration record and a field instead of building them again. A lookup
// compares a mesh and its build options with the slots and, on a match, fills the caller's record
// with a shallow copy whose cache_entry names the entry it borrows from. A store moves a finished
// record's arrays into a new entry and leaves that record a borrower. The field calls reach their
// entry through the same cache_entry, so a record without one neither finds nor stores a field.
// Entries are unlisted under the lock and freed after it, once the last reference is gone.
struct SdfCacheEntry {
  SdfAccel accel;  // owning; its cache_entry is null
  uint32_t leaf_size;
  uint32_t bin_count;
  float weight_a;
  float weight_b;
  uint32_t builder;
  SdfField field;
  SdfOptions field_key;
  IntArray corners;       // the mesh's corners and offsets, empty for a
  IntArray face_offsets;  // mesh of triangles only
  // One for the slot that lists the entry and one per borrowing record, so an entry pushed out of
  // its slot lives on until its last borrower releases it.
  int32_t ref_count;
  // Fixed when the entry is stored; the arrays of a field attached later are not part of it.
  uint64_t retained_bytes;
};

namespace {

constexpr uint64_t kEntryLimit = 402653184;    // 384 MiB
// Less than two entries of the largest size: 384 + 384 = 768 MiB, so a big entry can push the
// other one out.
constexpr uint64_t kTotalLimit = 536870912;    // 512 MiB
constexpr uint64_t kFieldLimit = 67108864;     // 64 MiB
constexpr uint64_t kPackedNodeBytes = sizeof(SdfPackedNode);

// Zero memory is an unlocked lock and two empty slots; nothing here needs
// a destructor, so exit order does not matter.
OsMutex g_lock;
SdfCacheEntry* g_slots[2];
bool g_exit_registered;

FloatArray* Winding_array(SdfAccel* a, int k) {
  FloatArray* arrays[8] = {&a->centre_x, &a->centre_y, &a->centre_z, &a->normal_x,
                           &a->normal_y, &a->normal_z, &a->area,     &a->radius};
  return arrays[k];
}

// Visits arrays of four-byte elements only; SdfAccelCache_store relies on that when it multiplies
// the summed capacities by four.
template <typename Fn>
void For_each_record_array(SdfAccel* a, Fn fn) {
  fn(AsPod(&a->points.x));
  fn(AsPod(&a->points.y));
  fn(AsPod(&a->points.z));
  fn(AsPod(&a->corners));
  for (int k = 0; k < 8; ++k) fn(AsPod(Winding_array(a, k)));
}

// Re-points a plain copy of `from` at `to`'s own arrays.
void Rebind(SdfAccel* to, const SdfAccel* from) {
  Bvh_rebind_sources(&to->bvh, from, to, sizeof(SdfAccel));
  to->query.context = to;
}

// Reads the count without the lock. That holds because callers pass null or an entry whose count
// reached zero under the lock: no slot lists it then, so no lookup can raise the count again.
void Release(SdfCacheEntry* e) {
  if (e && e->ref_count == 0) SdfCacheEntry_free(e);
}

// Zero equals negative zero here, and a NaN option equals nothing, so a key holding one misses.
bool Ordered_equal(float a, float b) { return a == b; }

bool Key_equal(const SdfOptions& a, const SdfOptions& b) {
  return Ordered_equal(a.voxel_size, b.voxel_size) && Ordered_equal(a.detail, b.detail) &&
         a.min_resolution == b.min_resolution && a.max_resolution == b.max_resolution &&
         a.band_voxels == b.band_voxels && Ordered_equal(a.winding_far_factor, b.winding_far_factor) &&
         Ordered_equal(a.inside_threshold, b.inside_threshold) && a.max_bricks == b.max_bricks &&
         a.cache_tag == b.cache_tag;
}

bool All_triangles(const Geometry* g) {
  return Geometry_face_count(g) * 3 == g->corner_points.count;
}

// Compares contents, not addresses, so an equal copy of a mesh hits and a mesh edited in place
// misses. The counts go first as the cheap test and as the bound for the memcmp calls. Positions
// compare by bytes: 0 and -0 differ.
bool Matches(const SdfCacheEntry* e, const Geometry* g, const BvhBuildOptions* o) {
  if (o->leaf_size != e->leaf_size || o->builder != e->builder) return false;
  const VectorArray& p = e->accel.points;
  if (g->positions.x.count != p.x.count || g->positions.y.count != p.y.count || g->positions.z.count != p.z.count)
    return false;
  const bool offsets = e->face_offsets.count != 0;
  // For a mesh with other faces the entry keeps the mesh's own corner list, since accel.corners
  // holds three corners per primitive and could not be compared with it.
  const IntArray& stored = offsets ? e->corners : e->accel.corners;
  if (g->corner_points.count != stored.count) return false;
  if (offsets) {
    if (g->face_offsets.count != e->face_offsets.count ||
        std::memcmp(g->face_offsets.data, e->face_offsets.data, e->face_offsets.count * sizeof(int32_t)) != 0)
      return false;
  } else if (!All_triangles(g)) {
    return false;
  }
  const uint64_t n = p.x.count;
  return (n == 0 || (std::memcmp(g->positions.x.data, p.x.data, n * sizeof(float)) == 0 &&
                     std::memcmp(g->positions.y.data, p.y.data, n * sizeof(float)) == 0 &&
                     std::memcmp(g->positions.z.data, p.z.data, n * sizeof(float)) == 0)) &&
         (stored.count == 0 || std::memcmp(g->corner_points.data, stored.data, stored.count * sizeof(int32_t)) == 0);
}

// Drops the cache's reference; the caller frees a zero-count entry after
// the lock.
SdfCacheEntry* Unlist(SdfCacheEntry* e) {
  // The caller holds the lock and must overwrite the slot itself; a null result means that there
  // was no entry or that borrowers remain.
  if (!e) return nullptr;
  --e->ref_count;
  return e->ref_count == 0 ? e : nullptr;
}

}  // namespace

void SdfCacheEntry_free(SdfCacheEntry* e) {
  if (!e) return;
  SdfField_free(&e->field);
  PodArray_free(AsPod(&e->corners));
  PodArray_free(AsPod(&e->face_offsets));
  SdfAccel_free(&e->accel);
  Heap_free(e);
}

int SdfAccelCache_find(SdfAccel* record, const Geometry* g, const BvhBuildOptions* o) {
  OsLockGuard hold(&g_lock);
  for (int s = 0; s < 2; ++s) {
    SdfCacheEntry* e = g_slots[s];
    if (!e || !Matches(e, g, o)) continue;
    // Counted before the lock is let go, so a store that displaces this entry a moment later
    // cannot free it under the borrower.
    ++e->ref_count;
    std::memcpy(static_cast<void*>(record), &e->accel, sizeof(SdfAccel));
    Rebind(record, &e->accel);
    record->cache_entry = e;
    // A hit in the second slot moves to the front, which keeps slot 0 the most recently used and
    // slot 1 the first to lose its place.
    if (s == 1) {
      g_slots[1] = g_slots[0];
      g_slots[0] = e;
    }
    return 1;
  }
  return 0;
}

void SdfAccelCache_store(SdfAccel* record, const BvhBuildOptions* o, const Geometry* g, int profile) {
  // A record that already borrows does not own its arrays; storing it would give them a second
  // owner.
  if (!record || record->cache_entry) return;
  For_each_record_array(record, [](PodArray* a) { PodArray_shrink_to_fit(a); });
  Bvh_shrink_to_fit(&record->bvh);
  uint64_t record_bytes = 0;
  For_each_record_array(record, [&](PodArray* a) { record_bytes += a->capacity; });
  uint64_t retained = 4 * record_bytes + sizeof(SdfCacheEntry) + Bvh_retained_bytes(&record->bvh);
  if (record->packed) retained += kPackedNodeBytes * Bvh_node_count(&record->bvh);
  if (profile)
    std::fprintf(stderr, "sdf_profile   retained acceleration %.1f MiB\n",
                 static_cast<double>(retained) / 1048576.0);
  const bool triangles = All_triangles(g);
  if (!triangles) retained += 4 * (g->face_offsets.count + g->corner_points.count);
  // Up to the memcpy below, every return leaves the record the owner of its arrays with a null
  // cache_entry, so a refused store only costs the reuse.
  if (retained > kEntryLimit) return;
  auto* e = static_cast<SdfCacheEntry*>(Heap_calloc(1, sizeof(SdfCacheEntry)));
  if (!e) return;
  if (!triangles && (!PodArray_copy(AsPod(&g->corner_points), AsPod(&e->corners)) ||
                     !PodArray_copy(AsPod(&g->face_offsets), AsPod(&e->face_offsets)))) {
    PodArray_free(AsPod(&e->corners));
    PodArray_free(AsPod(&e->face_offsets));
    Heap_free(e);
    return;
  }
  std::memcpy(static_cast<void*>(&e->accel), record, sizeof(SdfAccel));
  Rebind(&e->accel, record);
  e->accel.cache_entry = nullptr;
  e->leaf_size = o->leaf_size;
  e->bin_count = o->bin_count;
  e->weight_a = o->traversal_cost;
  e->weight_b = o->primitive_cost;
  e->builder = o->builder;
  SdfField_init(&e->field);
  SdfOptions_init(&e->field_key);
  // One reference for the slot and one for the caller's record, which from here on borrows the
  // arrays it used to own.
  e->ref_count = 2;
  e->retained_bytes = retained;
  record->cache_entry = e;

  SdfCacheEntry* dropped[2] = {nullptr, nullptr};
  {
    OsLockGuard hold(&g_lock);
    if (!g_exit_registered) {
      std::atexit(SdfCache_release_at_exit);
      g_exit_registered = true;
    }
    SdfCacheEntry* old0 = g_slots[0];
    SdfCacheEntry* old1 = g_slots[1];
    g_slots[0] = e;
    g_slots[1] = nullptr;
    uint64_t total = retained;
    // The newer of the old entries is tried first. With a new entry of 300 MiB, an old one of 200
    // fits (500 of 512) and takes slot 1, so the other old one goes whatever its size. Had it been
    // 300, it would be dropped and an old1 of 100 could stay.
    if (old0 && total + old0->retained_bytes <= kTotalLimit) {
      g_slots[1] = old0;
      total += old0->retained_bytes;
    } else {
      dropped[0] = Unlist(old0);
    }
    if (old1) {
      if (g_slots[1] || total + old1->retained_bytes > kTotalLimit)
        dropped[1] = Unlist(old1);
      else
        g_slots[1] = old1;
    }
  }
  // Freed outside the lock, so that large frees do not hold up other threads.
  Release(dropped[0]);
  Release(dropped[1]);
}

void SdfAccel_release_entry(SdfCacheEntry* e) {
  SdfCacheEntry* last = nullptr;
  {
    OsLockGuard hold(&g_lock);
    --e->ref_count;
    if (e->ref_count == 0) last = e;
  }
  Release(last);
}

int SdfFieldCache_find(const SdfAccel* accel, const SdfOptions* o, SdfField* field) {
  SdfCacheEntry* e = accel ? accel->cache_entry : nullptr;
  if (!e || Os_env_is_set("BRIM_SDF_NO_FIELD_CACHE")) return 0;
  // The copy is made under the lock because a store on the same entry may swap the field out and
  // free it.
  OsLockGuard hold(&g_lock);
  const SdfField& f = e->field;
  if (f.slot_count == 0 || !f.bricks_x || !f.bricks_y || !f.bricks_z || !Key_equal(e->field_key, *o)) return 0;
  return SdfField_copy(&f, field);
}

void SdfFieldCache_store(const SdfAccel* accel, const SdfOptions* o, const SdfField* field) {
  SdfCacheEntry* e = accel ? accel->cache_entry : nullptr;
  if (!e || !field || Os_env_is_set("BRIM_SDF_NO_FIELD_CACHE")) return;
  const uint64_t bytes =
      4 * (field->samples.count + field->brick_inside.count + field->brick_slot.count) + sizeof(SdfField);
  if (bytes > kFieldLimit) return;
  SdfField copy;
  SdfField_init(&copy);
  if (!SdfField_copy(field, &copy)) return;
  // The first test used counts, but the copy may have reserved more. The sum is a multiple of
  // four, so this lets exactly kFieldLimit through and refuses the next step up.
  if (4 * (copy.samples.capacity + copy.brick_inside.capacity + copy.brick_slot.capacity) >= kFieldLimit + 4) {
    SdfField_free(&copy);
    return;
  }
  // The old field is swapped out under the lock and freed after it; field and key change together,
  // so no reader sees one without the other.
  SdfField previous;
  {
    OsLockGuard hold(&g_lock);
    previous = e->field;
    e->field = copy;
    e->field_key = *o;
  }
  SdfField_free(&previous);
}

// Drops only the slots' references; an entry still borrowed at exit stays valid and is freed by
// its last SdfAccel_release_entry.
void SdfCache_release_at_exit() {
  SdfCacheEntry* dropped[2];
  {
    OsLockGuard hold(&g_lock);
    dropped[0] = Unlist(g_slots[0]);
    dropped[1] = Unlist(g_slots[1]);
    g_slots[0] = g_slots[1] = nullptr;
  }
  Release(dropped[0]);
  Release(dropped[1]);
}

uint32_t SdfCache_entry_count() {
  OsLockGuard hold(&g_lock);
  return (g_slots[0] ? 1u : 0u) + (g_slots[1] ? 1u : 0u);
}

}  // namespace brim
