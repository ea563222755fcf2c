// Cutting a partition domain into boxes and writing the result boxes.
#include <cmath>

#include "instancing/partition_fill/partition_fill.h"
#include "instancing/partition_place/partition_place.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Fills a mesh's domain with boxes by repeated cutting and turns the surviving boxes into
// instances. A summed table answers how many filled cells a box holds; a heap of box indices
// yields the best score, and the cut box is closed while its non-empty children join the array.
// Scores, axes and offsets follow from box keys, which descend from the seed, so a run can be
// repeated exactly. Open boxes that pass the fill rule are written into a fresh record, which
// replaces the caller's only after the last step that can fail.
constexpr uint64_t kFirstCapacity = 1024;
constexpr uint64_t kRootSalt = 0xa0761d6478bd642full;
constexpr uint64_t kAxisSalt = 0xe7037ed1a0b428dbull;
constexpr uint64_t kCutSalt = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t kScoreSalt = 0xd1b54a32d192ed03ull;
constexpr uint64_t kInlineWrites = 4096;
constexpr uint64_t kWriteGrain = 1024;
// The largest entry count whose size in bytes, at four bytes each, still fits in 64 bits.
constexpr uint64_t kMostTableEntries = (uint64_t{1} << 62) - 1;

uint64_t Volume(const PartitionBox& b) {
  return static_cast<uint64_t>(b.x1 - b.x0) * static_cast<uint64_t>(b.y1 - b.y0) * static_cast<uint64_t>(b.z1 - b.z0);
}

// Filled cells below (x, y, z) on every axis, or the volume in a solid domain.
struct CellCounter {
  // The table has one more entry than cells on each axis, and its zero border lets boxes that
  // touch the grid's lower sides need no special case.
  const uint32_t* table;  // null in a solid domain
  uint64_t sx, sy;        // strides of y and z
  uint32_t at(int32_t x, int32_t y, int32_t z) const { return table[z * sy + y * sx + x]; }
  uint32_t count(const PartitionBox& b) const {
    if (!table) {
      const uint64_t v = Volume(b);
      return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    }
    // Inclusion and exclusion over the eight corners. Intermediate results may wrap, which
    // unsigned arithmetic undoes by the end.
    return at(b.x1, b.y1, b.z1) - at(b.x0, b.y1, b.z1) - at(b.x1, b.y0, b.z1) - at(b.x1, b.y1, b.z0) +
           at(b.x0, b.y0, b.z1) + at(b.x0, b.y1, b.z0) + at(b.x1, b.y0, b.z0) - at(b.x0, b.y0, b.z0);
  }
};

// Both halves of a cut must keep at least m cells, so some axis needs 2 * m. A planar domain is
// one cell deep and is not cut in z.
bool Cuttable(const PartitionBox& b, const PartitionDomain& d, int32_t m) {
  return b.x1 - b.x0 >= 2 * m || b.y1 - b.y0 >= 2 * m || (!d.planar && b.z1 - b.z0 >= 2 * m);
}

// Owns all that a fill allocates, so an early return needs no cleanup. Once the fresh record is
// handed to the caller, `moved` must be set, or the destructor would free arrays the caller now
// holds.
struct FillScope {
  PartitionDomain domain{};
  PartitionBoxes boxes{};
  PartitionHeap heap{};
  Instancing fresh;
  bool moved = false;
  HeapScope scratch;
  FillScope() { Instancing_init(&fresh); }
  ~FillScope() {
    PartitionDomain_free(&domain);
    Heap_free(boxes.data);
    Heap_free(heap.data);
    if (!moved) Instancing_free(&fresh);
  }
  FillScope(const FillScope&) = delete;
  FillScope& operator=(const FillScope&) = delete;
};

}  // namespace

int PartitionBoxes_reserve(PartitionBoxes* boxes, uint64_t capacity) {
  return Heap_reserve_doubling(&boxes->data, &boxes->capacity, capacity, kFirstCapacity);
}

// Moves parents with lower scores down into a hole and drops the index where the hole stops.
// Indices are stored because growing the box array can move the boxes. A box's score must not
// change while it is queued, or the heap order breaks.
int PartitionHeap_push(PartitionHeap* heap, const PartitionBoxes* boxes, uint32_t index) {
  if (!Heap_reserve_doubling(&heap->data, &heap->capacity, heap->count + 1, kFirstCapacity)) return 0;
  uint64_t i = heap->count++;
  const float score = boxes->data[index].score;
  while (i > 0) {
    const uint64_t parent = (i - 1) / 2;
    if (!(boxes->data[heap->data[parent]].score < score)) break;
    heap->data[i] = heap->data[parent];
    i = parent;
  }
  heap->data[i] = index;
  return 1;
}

int PartitionHeap_pop(PartitionHeap* heap, const PartitionBoxes* boxes, uint32_t* index) {
  if (heap->count == 0) return 0;
  *index = heap->data[0];
  // The last entry takes the place of the root and sinks: the better child moves up into the hole
  // until neither child beats it. Equal scores stop the descent.
  const uint32_t moved = heap->data[--heap->count];
  const uint64_t n = heap->count;
  if (n == 0) return 1;
  const float score = boxes->data[moved].score;
  uint64_t i = 0;
  for (;;) {
    const uint64_t left = 2 * i + 1;
    if (left >= n) break;
    uint64_t child = left;
    if (left + 1 < n && boxes->data[heap->data[left + 1]].score > boxes->data[heap->data[left]].score) child = left + 1;
    if (score >= boxes->data[heap->data[child]].score) break;
    heap->data[i] = heap->data[child];
    i = child;
  }
  heap->data[i] = moved;
  return 1;
}

bool PartitionBox_accepts(uint32_t count, uint64_t volume, int32_t rule) {
  if (count == 0 || volume == 0) return false;
  if (rule == 0) return count == volume;
  if (rule == 2) return true;
  // Widened before doubling, so a large count cannot wrap. Of 6 cells 3 are enough; of 5 cells 2
  // are not.
  return 2 * static_cast<uint64_t>(count) >= volume;
}

// Draws an axis with a chance proportional to its extent times its weight, leaving out axes too
// short to cut. With extents 12, 4 and 3, unit weights, min_size 2 and no aspect preference, the
// shares are 12, 4 and 0; a draw of 0.8 gives 12.8, which passes x and lands in y.
int32_t PartitionBox_choose_axis(const PartitionBox& b, const PartitionDomain& d, const PartitionFillOptions& o,
                                 int32_t min_size, uint64_t key) {
  const int axes = d.planar ? 2 : 3;
  const uint32_t e[3] = {static_cast<uint32_t>(b.x1 - b.x0), static_cast<uint32_t>(b.y1 - b.y0),
                         static_cast<uint32_t>(b.z1 - b.z0)};
  const float weight[3] = {o.axis_weight_x, o.axis_weight_y, o.axis_weight_z};
  uint32_t longest = e[0], shortest = e[0];
  for (int k = 1; k < axes; ++k) {
    longest = std::max(longest, e[k]);
    shortest = std::min(shortest, e[k]);
  }
  float w[3] = {0, 0, 0};
  float sum = 0.0f;
  for (int k = 0; k < axes; ++k) {
    if (e[k] < 2 * static_cast<uint32_t>(min_size)) continue;
    // The floor keeps an axis of zero or negative weight possible, so a box that can be cut only
    // there still gets cut.
    w[k] = static_cast<float>(e[k]) * std::fmax(0.001f, weight[k]);
    // The ratio also counts axes too short to cut. In the planar form z takes no part, as its
    // single cell would make nearly every box look long.
    if (o.aspect_limit > 1.0f && e[k] == longest && shortest > 0 &&
        static_cast<float>(longest) / static_cast<float>(shortest) > o.aspect_limit)
      w[k] *= 4.0f;
    sum += w[k];
  }
  if (!(sum > 0.0f)) return -1;
  float r = SplitMix_unit(key) * sum;
  for (int k = 0; k < axes; ++k) {
    if (w[k] > r) return k;
    r -= w[k];
  }
  return axes - 1;
}

// The score is the volume scaled by jitter, bias and fill, so large boxes tend to be cut first.
float PartitionBox_score(const PartitionBox& b, const PartitionDomain& d, const PartitionFillOptions& o) {
  const float v = static_cast<float>(b.x1 - b.x0) * static_cast<float>(b.y1 - b.y0) * static_cast<float>(b.z1 - b.z0);
  const float fill = static_cast<float>(b.count) / v;
  // Box centre mapped to -1..1 across the grid: cells 0..4 of 10 give 0.4 - 1 = -0.6.
  const float cx = static_cast<float>(b.x0 + b.x1) / static_cast<float>(d.nx) - 1.0f;
  const float cy = static_cast<float>(b.y0 + b.y1) / static_cast<float>(d.ny) - 1.0f;
  const float cz = d.planar ? 0.0f : static_cast<float>(b.z0 + b.z1) / static_cast<float>(d.nz) - 1.0f;
  Vec3 dir{o.bias_x, o.bias_y, o.bias_z};
  // The bias is a world direction, so the planar form projects it onto the grid's own axes.
  if (d.planar) dir = Vec3{Vec3_dot(dir, d.axis0), Vec3_dot(dir, d.axis1), 0.0f};
  const float len2 = Vec3_length_sq(dir);
  float along = 0.0f;
  if (len2 > 1e-20f && len2 >= 1e-12f) {
    dir = Vec3_scale(dir, 1.0f / std::sqrt(len2));
    // The centre vector is at most sqrt(3) long, so this factor holds `along` within -1..1, and a
    // bias strength within -1..1 cannot make its term negative.
    along = (cx * dir.x + cy * dir.y + cz * dir.z) * 0.57735026f;
  }
  const float r = SplitMix_unit(b.key ^ kScoreSalt);
  float factor = ((2.0f * r - 1.0f) * o.score_jitter * 0.75f + 1.0f) * (along * o.bias_strength + 1.0f);
  // Partly filled boxes rank higher, so cutting separates filled from empty cells sooner.
  if (fill < 0.99999f) factor *= 1.5f;
  return std::fmax(0.05f, factor) * v;
}

int Instancing_partition_fill(const Geometry* g, const ObjectPair* objects, uint64_t object_count,
                              const PartitionFillOptions* options, Instancing* result) {
  if (!g || !result || VectorArray_length(&g->positions) <= 2 || Geometry_face_count(g) == 0) return 0;
  const PartitionFillOptions o = PartitionFillOptions_clamped(options);
  FillScope s;
  if (!PartitionDomain_build(g, &o, &s.domain)) return 0;
  const PartitionDomain& d = s.domain;
  CellCounter counter{nullptr, 0, 0};
  if (!d.solid) {
    const uint64_t ax = uint64_t{d.nx} + 1, ay = uint64_t{d.ny} + 1, az = uint64_t{d.nz} + 1;
    // Checked by division, because the product itself could overflow.
    if (ax * ay > kMostTableEntries / az) return 0;
    uint32_t* table = s.scratch.calloc_array<uint32_t>(ax * ay * az);
    if (!table) return 0;
    counter = CellCounter{table, ax, ax * ay};
    for (uint64_t z = 1; z < az; ++z)
      for (uint64_t y = 1; y < ay; ++y) {
        // `run` sums the current row of cells; the neighbours in y and z add the rows before it,
        // less the part both contain.
        uint32_t run = 0;
        for (uint64_t x = 1; x < ax; ++x) {
          run += d.cells[((z - 1) * d.ny + (y - 1)) * d.nx + (x - 1)];
          table[z * ax * ay + y * ax + x] =
              table[z * ax * ay + (y - 1) * ax + x] + table[(z - 1) * ax * ay + y * ax + x] -
              table[(z - 1) * ax * ay + (y - 1) * ax + x] + run;
        }
      }
  }
  if (!PartitionBoxes_reserve(&s.boxes, kFirstCapacity)) return 0;
  PartitionBox root{0, 0, 0, static_cast<int32_t>(d.nx), static_cast<int32_t>(d.ny), static_cast<int32_t>(d.nz), 0,
                    0, 0.0f, 1};
  root.count = counter.count(root);
  if (root.count == 0) return 0;
  root.key = Partition_step((static_cast<uint64_t>(static_cast<uint32_t>(o.seed)) << 32) ^ kRootSalt);
  root.score = PartitionBox_score(root, d, o);
  s.boxes.data[s.boxes.count++] = root;
  // `accepted` is kept equal to the number of open boxes that pass the fill rule, which is what
  // the result will hold.
  uint64_t accepted = PartitionBox_accepts(root.count, Volume(root), o.fill_rule) ? 1 : 0;
  const int32_t m = o.min_size;
  if (Cuttable(root, d, m) && !PartitionHeap_push(&s.heap, &s.boxes, 0)) return 0;
  while (accepted < o.target_count) {
    uint32_t index;
    if (!PartitionHeap_pop(&s.heap, &s.boxes, &index)) break;
    if (!s.boxes.data[index].open) continue;
    // A copy, since reserving room for the children may move the array.
    const PartitionBox box = s.boxes.data[index];
    const int32_t axis = PartitionBox_choose_axis(box, d, o, m, box.key ^ kAxisSalt);
    // A box that cannot be cut stays open and can still become an instance.
    if (axis < 0) continue;
    const int32_t lo[3] = {box.x0, box.y0, box.z0}, hi[3] = {box.x1, box.y1, box.z1};
    const int32_t e = hi[axis] - lo[axis];
    const float u = SplitMix_unit(box.key ^ kCutSalt);
    // The cut lies around the middle, and jitter spreads it over the range that leaves m cells on
    // both sides. With e = 10, m = 2, jitter 1 and u = 0.75 it is 1.5 + 5 = 6.5, rounded to 7, so
    // the children get 7 and 3 cells.
    const float raw = static_cast<float>(e - 2 * m) * 0.5f * o.split_jitter * (2.0f * u - 1.0f) +
                      static_cast<float>(e) * 0.5f;
    int32_t offset = static_cast<int32_t>(std::round(raw));
    if (offset < m) offset = m;
    if (offset > e - m) offset = e - m;
    // The parent leaves the result. Counts and volumes of the children add up to the parent's, so
    // two accepted children imply an accepted parent, and a cut raises the total by at most one.
    if (box.count != 0 && Volume(box) != 0 && PartitionBox_accepts(box.count, Volume(box), o.fill_rule) &&
        accepted > 0)
      --accepted;
    s.boxes.data[index].open = 0;
    if (!PartitionBoxes_reserve(&s.boxes, s.boxes.count + 2)) return 0;
    int dropped = 0;
    for (uint32_t c = 0; c < 2; ++c) {
      PartitionBox child = box;
      child.open = 1;
      int32_t* start = axis == 0 ? &child.x0 : axis == 1 ? &child.y0 : &child.z0;
      int32_t* end = axis == 0 ? &child.x1 : axis == 1 ? &child.y1 : &child.z1;
      if (c == 0)
        *end = lo[axis] + offset;
      else
        *start = lo[axis] + offset;
      child.count = counter.count(child);
      // An empty child is not stored, so cutting also trims empty space away.
      if (child.count == 0) {
        ++dropped;
        continue;
      }
      const uint64_t axis_bits = static_cast<uint64_t>(static_cast<int64_t>(axis + 1));
      // Axis, offset and parent key make the child's key, and c tells the two siblings apart.
      child.key = Partition_step((((axis_bits << 48) ^ static_cast<uint64_t>(static_cast<uint32_t>(offset))) << 8) ^
                                 box.key ^ c);
      child.score = PartitionBox_score(child, d, o);
      const uint32_t child_index = static_cast<uint32_t>(s.boxes.count);
      s.boxes.data[s.boxes.count++] = child;
      if (PartitionBox_accepts(child.count, Volume(child), o.fill_rule)) ++accepted;
      if (Cuttable(child, d, m) && !PartitionHeap_push(&s.heap, &s.boxes, child_index)) return 0;
    }
    if (dropped == 2) break;
  }
  uint64_t result_count = 0;
  for (uint64_t i = 0; i < s.boxes.count; ++i) {
    const PartitionBox& b = s.boxes.data[i];
    result_count += b.open && PartitionBox_accepts(b.count, Volume(b), o.fill_rule);
  }
  if (result_count == 0) return 0;
  uint32_t* list = s.scratch.alloc_array<uint32_t>(result_count);
  if (!list) return 0;
  // The same test as in the counting pass, or the list would overrun its size. Array order is
  // creation order, which keeps the instances in a repeatable order.
  for (uint64_t i = 0, n = 0; i < s.boxes.count; ++i) {
    const PartitionBox& b = s.boxes.data[i];
    if (b.open && PartitionBox_accepts(b.count, Volume(b), o.fill_rule)) list[n++] = static_cast<uint32_t>(i);
  }
  if (!Instancing_resize(&s.fresh, result_count) || !Points_ensure_placement_ids(&s.fresh.points)) return 0;
  const PartitionWriter writer{&s.fresh, &d, s.boxes.data, list, PartitionFrame_euler(d), o};
  // Each index writes only its own instance, so the ranges can run at once.
  Parallel_for_from(kInlineWrites, 0, result_count, kWriteGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { Instancing_partition_write(writer, lo, hi); });
  if (objects && object_count > 0 &&
      !Instancing_assign_objects(&s.fresh, objects, object_count, static_cast<uint32_t>(o.seed)))
    return 0;
  // The old contents are freed here, so `result` must be an initialised record.
  Instancing_free(result);
  *result = s.fresh;
  s.moved = true;
  return 1;
}

}  // namespace brim
