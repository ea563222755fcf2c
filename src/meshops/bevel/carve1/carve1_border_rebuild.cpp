// The border stage's last step: the cut's piece lists rewritten per input
// face, the pieces of zipped regions replaced by the zip's faces and the
// carve line's added points inserted into the pieces that stay.
#include <algorithm>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_rebuild.h"
#include "runtime/heap/heap.h"

namespace brim {

// Builds fresh piece and corner tables from the old ones and swaps them into the carve record.
// Checks and allocations come first, so each failing exit leaves the old lists as they were. One
// pass over the input faces in index order then copies the pieces that stay, with their
// insertions, followed by the new faces made from that input face, which keeps each face's pieces
// in one contiguous run. Afterwards the piece indexes held in the border record still follow the
// old numbering.
int32_t CarveBorder_rebuild(BevelState* s, CarveState* c, CarveBorder* b) {
  const uint32_t faces = b->out_face_count;
  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t src = b->out_face_sources[f];
    // The pass below takes new faces only while it stands on their touched source face. One with
    // an untouched source would never be taken and would hold back all those sorted after it.
    if (src >= s->mesh_face_count || c->face_first_piece[src] == kBevelNone) {
      c->message = "border: zipper on an untouched face";
      return 0;
    }
  }
  // A piece outside the border list stays, as does one whose region was not zipped; without a
  // piece_border table all of them stay.
  auto stays = [&](uint32_t piece) {
    const uint32_t bp = b->piece_border ? b->piece_border[piece] : kBevelNone;
    return bp == kBevelNone || !b->region_zip[b->border_region[bp]];
  };
  uint64_t kept_pieces = 0, kept_corners = 0;
  for (uint32_t p = 0; p < c->piece_count; ++p) {
    if (stays(p)) ++kept_pieces, kept_corners += c->piece_corner_count[p];
  }
  const uint64_t piece_total = kept_pieces + faces;
  // An upper bound: insertions aimed at zipped pieces are counted here but not written.
  const uint64_t corner_total = kept_corners + b->insertion_count + b->out_corner_count;
  if (piece_total > UINT32_MAX || corner_total > UINT32_MAX) return 0;

  uint32_t* order = static_cast<uint32_t*>(Heap_alloc_array(faces ? faces : 1, sizeof(uint32_t)));
  uint32_t* start = static_cast<uint32_t*>(Heap_alloc_array(faces ? faces : 1, sizeof(uint32_t)));
  const uint64_t np = piece_total ? piece_total : 1;
  uint32_t* first = static_cast<uint32_t*>(Heap_alloc_array(np, sizeof(uint32_t)));
  uint32_t* count = static_cast<uint32_t*>(Heap_alloc_array(np, sizeof(uint32_t)));
  uint8_t* label = static_cast<uint8_t*>(Heap_alloc_array(np, 1));
  uint32_t* face_of = static_cast<uint32_t*>(Heap_alloc_array(np, sizeof(uint32_t)));
  CarveCorner* corners =
      static_cast<CarveCorner*>(Heap_alloc_array(corner_total ? corner_total : 1, sizeof(CarveCorner)));
  if (!order || !start || !first || !count || !label || !face_of || !corners) {
    void* blocks[] = {order, start, first, count, label, face_of, corners};
    for (void* p : blocks) Heap_free(p);
    return 0;
  }
  // The corners lie in out_corners in the order the faces were emitted, so sizes 4, 3, 4 give
  // starts 0, 4, 7 whatever the sorting below does.
  for (uint32_t f = 0, at = 0; f < faces; ++f) {
    order[f] = f;
    start[f] = at;
    at += b->out_face_sizes[f];
  }
  // Sources 7, 3, 7 give the order 1, 0, 2; the index as second key keeps faces of one source in
  // emission order.
  std::sort(order, order + faces, [&](uint32_t x, uint32_t y) {
    if (b->out_face_sources[x] != b->out_face_sources[y]) return b->out_face_sources[x] < b->out_face_sources[y];
    return x < y;
  });

  uint32_t pieces = 0, written = 0, next_out = 0;
  for (uint32_t f = 0; f < s->mesh_face_count; ++f) {
    const uint32_t old_first = c->face_first_piece[f];
    if (old_first == kBevelNone) continue;
    const uint32_t face_start = pieces;
    for (uint32_t p = old_first; p < old_first + c->face_piece_count[f]; ++p) {
      if (!stays(p)) continue;
      first[pieces] = written;
      label[pieces] = c->piece_label[p];
      face_of[pieces] = f;
      // This piece's insertions: sorted by piece, corner, t.
      uint32_t lo = 0, hi = b->insertion_count;
      // Finds the first insertion whose piece is not below p; if it belongs to another piece, p is
      // copied unchanged.
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (b->insertions[mid].piece < p) lo = mid + 1;
        else hi = mid;
      }
      const CarveCorner* pc = c->piece_corners + c->piece_first_corner[p];
      for (uint32_t j = 0; j < c->piece_corner_count[p]; ++j) {
        corners[written++] = pc[j];
        // Several points after one corner follow in rising t: corners A, B with X and Y inserted
        // after A become A, X, Y, B.
        for (; lo < b->insertion_count && b->insertions[lo].piece == p && b->insertions[lo].corner == j; ++lo) {
          corners[written++] = CarveCorner{b->insertions[lo].point, f, s->face_offsets[f], 0.0f, 2};
        }
        // Insertions after a corner the piece does not have are skipped.
        while (lo < b->insertion_count && b->insertions[lo].piece == p && b->insertions[lo].corner < j) ++lo;
      }
      count[pieces] = written - first[pieces];
      ++pieces;
    }
    for (; next_out < faces && b->out_face_sources[order[next_out]] == f; ++next_out) {
      const uint32_t o = order[next_out];
      first[pieces] = written;
      count[pieces] = b->out_face_sizes[o];
      label[pieces] = 1;
      face_of[pieces] = f;
      for (uint32_t k = 0; k < b->out_face_sizes[o]; ++k) corners[written++] = b->out_corners[start[o] + k];
      ++pieces;
    }
    // Overwritten only now that the face's old run has been read. A face that lost all its pieces
    // gets count 0 but an index other than kBevelNone, so it still reads as touched.
    c->face_first_piece[f] = face_start;
    c->face_piece_count[f] = pieces - face_start;
  }
  Heap_free(order);
  Heap_free(start);
  Heap_free(c->piece_first_corner);
  Heap_free(c->piece_corner_count);
  Heap_free(c->piece_label);
  Heap_free(c->piece_face);
  Heap_free(c->piece_corners);
  c->piece_first_corner = first;
  c->piece_corner_count = count;
  c->piece_label = label;
  c->piece_face = face_of;
  c->piece_corners = corners;
  // The capacities are set to the used sizes, which can be less than the blocks hold.
  c->piece_count = c->piece_capacity = pieces;
  c->piece_corner_total = c->piece_corner_capacity = written;
  return 1;
}

}  // namespace brim
