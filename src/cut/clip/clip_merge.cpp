// Concatenation of the participants' clip buffers in input order.
#include <algorithm>
#include <cstring>

#include "cut/clip/cut_clip.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// memcpy that accepts the null arrays of an empty buffer.
inline void Copy(void* to, const void* from, size_t bytes) {
  // memcpy may not be given null pointers even for zero bytes, hence the test on the size.
  if (bytes) std::memcpy(to, from, bytes);
}
}  // namespace

// Joins the chunks in the order of their first input triangle, so the output order does not depend
// on which participant clipped which chunk. Returns 0 when a buffer has failed or memory runs out,
// leaving out empty.
int PlanarCut_merge_clips(ClipBuffer* buffers, uint32_t count, uint64_t point_count, int point_normals,
                          int corner_normals, int keys, ClipBuffer* out) {
  // Overwrites out without freeing it, so out must own no arrays on entry.
  ClipBuffer_init(out);
  uint64_t tris = 0, pts = 0, chunks = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (buffers[i].failed) return 0;
    tris += buffers[i].triangle_count;
    pts += buffers[i].new_point_count;
    chunks += buffers[i].chunk_count;
  }
  if (tris == 0) return 1;
  HeapScope scope;
  ClipChunk* all = scope.alloc_array<ClipChunk>(chunks);
  if (!all) return 0;
  uint64_t c = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Copy(all + c, buffers[i].chunks, buffers[i].chunk_count * sizeof(ClipChunk));
    c += buffers[i].chunk_count;
  }
  std::sort(all, all + chunks,
            [](const ClipChunk& a, const ClipChunk& b) { return a.first_triangle < b.first_triangle; });
  // Room for the whole result is taken at once; the copies below do not check capacity.
  if (!ClipBuffer_reserve(out, tris, pts ? pts : 1, point_normals, corner_normals, keys)) {
    ClipBuffer_free(out);
    return 0;
  }
  for (uint64_t k = 0; k < chunks; ++k) {
    const ClipChunk& ch = all[k];
    const ClipBuffer& src = buffers[ch.participant];
    const int32_t* from = src.triangles + 3 * ch.first_output;
    int32_t* to = out->triangles + 3 * out->triangle_count;
    // New point indices count from the start of the participant's buffer and must move to where
    // this chunk's points land. If they began at 10 there and out already holds 25, shift is 15
    // and point_count + 12 becomes point_count + 27. Indices below point_count name input points
    // and stay.
    const int64_t shift = static_cast<int64_t>(out->new_point_count) - static_cast<int64_t>(ch.first_new_point);
    for (uint64_t r = 0; r < 3 * ch.output_count; ++r) {
      const int32_t v = from[r];
      to[r] = static_cast<uint64_t>(static_cast<uint32_t>(v)) >= point_count ? static_cast<int32_t>(v + shift) : v;
    }
    if (keys) Copy(out->keys + out->triangle_count, src.keys + ch.first_output, ch.output_count * 8);
    if (corner_normals) {
      Copy(out->corner_normals + 9 * out->triangle_count, src.corner_normals + 9 * ch.first_output,
                  ch.output_count * 9 * sizeof(float));
    }
    Copy(out->new_positions + 3 * out->new_point_count, src.new_positions + 3 * ch.first_new_point,
                ch.new_point_count * 3 * sizeof(float));
    Copy(out->new_tags + out->new_point_count, src.new_tags + ch.first_new_point,
                ch.new_point_count * sizeof(CutPointTag));
    if (point_normals) {
      Copy(out->new_normals + 3 * out->new_point_count, src.new_normals + 3 * ch.first_new_point,
                  ch.new_point_count * 3 * sizeof(float));
    }
    // The counts are the write offsets of all copies above, so they advance only after the chunk
    // is complete.
    out->triangle_count += ch.output_count;
    out->new_point_count += ch.new_point_count;
  }
  return 1;
}

}  // namespace brim
