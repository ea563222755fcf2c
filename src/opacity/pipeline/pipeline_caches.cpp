// The prepared-mesh and contour caches of the opacity cut: one mutex each,
// held only for the scan and the list update.
#include <vector>

#include "opacity/pipeline/pipeline.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// A single entry may take a quarter of the total at most, so one that passes this limit fits once
// enough others are gone.
constexpr uint64_t kSourceEntryMax = uint64_t{128} << 20;
constexpr uint64_t kSourceBytesMax = uint64_t{512} << 20;
constexpr size_t kSourceEntriesMax = 256;
constexpr size_t kContourEntriesMax = 24;

struct SourceEntry {
  // size keeps the figure that was added to the cache's byte total, so eviction subtracts exactly
  // the same amount.
  uint64_t key, last_use, size;
  std::shared_ptr<Source> source;
};
struct ContourEntry {
  uint64_t key, last_use;
  std::shared_ptr<Contours> contours;
};

// Zero memory is a valid mutex; the lists are reached through these
// function-local statics, never destroyed (the caches live for the process).
struct SourceCache {
  OsMutex lock;
  uint64_t tick = 0, bytes = 0;
  std::vector<SourceEntry> entries;
};
struct ContourCache {
  OsMutex lock;
  uint64_t tick = 0;
  std::vector<ContourEntry> entries;
};

SourceCache& Sources() {
  static SourceCache* cache = new SourceCache();
  return *cache;
}
ContourCache& Contour_lists() {
  static ContourCache* cache = new ContourCache();
  return *cache;
}

// Counts the elements in the lists, not their reserved capacity: 10 four-byte values, 4 doubles
// and 2 sliver bytes give 40 + 32 + 2 = 74.
uint64_t Source_bytes(const Source& s) {
  const uint64_t u32 = s.corner_vertex.size() + s.corner_edge.size() + s.edge_low.size() + s.edge_high.size() +
                       s.edge_first.size() + s.edge_second.size() + s.triangle_card.size() + s.card_start.size() +
                       s.card_triangles.size() + s.triangles.corners.count + s.triangles.faces.count;
  const uint64_t f64 = s.vertex_x.size() + s.vertex_y.size() + s.triangle_area.size();
  return 4 * u32 + 8 * f64 + s.triangle_sliver.size();
}

template <class Entry>
size_t Oldest(const std::vector<Entry>& entries) {
  // An empty list also gives 0, so callers must make sure there is an entry before erasing at the
  // result. Ticks rise under the lock, so no two entries tie.
  size_t best = 0;
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].last_use < entries[best].last_use) best = i;
  return best;
}

}  // namespace

std::shared_ptr<Source> OpacityCutSourceCache_find(uint64_t key) {
  SourceCache& c = Sources();
  OsLockGuard guard(&c.lock);
  for (SourceEntry& e : c.entries)
    if (e.key == key) {
      e.last_use = ++c.tick;
      // The caller gets its own share of the Source, which stays alive if the entry is evicted
      // later.
      return e.source;
    }
  return {};
}

void OpacityCutSourceCache_put(uint64_t key, const std::shared_ptr<Source>& source) {
  // Measured before the lock is taken, which keeps the critical section short. source must not be
  // null.
  const uint64_t size = Source_bytes(*source);
  if (size > kSourceEntryMax) return;
  SourceCache& c = Sources();
  OsLockGuard guard(&c.lock);
  // A key already present keeps its first Source, and its last_use is left as it was.
  for (const SourceEntry& e : c.entries)
    if (e.key == key) return;
  // Evicts the least recently used entries until both limits hold; the emptiness test comes first
  // because Oldest needs an entry.
  while (!c.entries.empty() && (c.bytes + size > kSourceBytesMax || c.entries.size() >= kSourceEntriesMax)) {
    const size_t old = Oldest(c.entries);
    c.bytes -= c.entries[old].size;
    c.entries.erase(c.entries.begin() + std::ptrdiff_t(old));
  }
  c.entries.push_back({key, ++c.tick, size, source});
  c.bytes += size;
}

std::shared_ptr<Contours> OpacityCutContourCache_find(uint64_t key) {
  ContourCache& c = Contour_lists();
  OsLockGuard guard(&c.lock);
  for (ContourEntry& e : c.entries)
    if (e.key == key) {
      e.last_use = ++c.tick;
      return e.contours;
    }
  return {};
}

void OpacityCutContourCache_put(uint64_t key, const std::shared_ptr<Contours>& contours) {
  ContourCache& c = Contour_lists();
  OsLockGuard guard(&c.lock);
  // Unlike the source cache, a repeated key takes the new contours and counts as used.
  for (ContourEntry& e : c.entries)
    if (e.key == key) {
      e.contours = contours;
      e.last_use = ++c.tick;
      return;
    }
  // One eviction is enough, since a call adds at most one entry.
  if (c.entries.size() >= kContourEntriesMax) c.entries.erase(c.entries.begin() + std::ptrdiff_t(Oldest(c.entries)));
  c.entries.push_back({key, ++c.tick, contours});
}

uint64_t OpacityCutSourceCache_entries() {
  SourceCache& c = Sources();
  OsLockGuard guard(&c.lock);
  return c.entries.size();
}

uint64_t OpacityCutContourCache_entries() {
  ContourCache& c = Contour_lists();
  OsLockGuard guard(&c.lock);
  return c.entries.size();
}

}  // namespace brim
