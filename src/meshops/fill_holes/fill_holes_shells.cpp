// Shells of a filled mesh: the input's faces joined through shared edges,
// each patch joined with the faces around its hole.
#include "meshops/fill_holes/fill_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Groups the faces of a filled mesh into shells with a union-find over the input faces. Faces that
// share an edge are united first, then the faces around each filled hole, because the patch
// bridges them. Patch faces are not in the union-find; they take the shell of one face on their
// hole's rim, the anchor. Shells are numbered by their lowest input face and written as offsets
// plus items, so shell s owns shell_faces from shell_face_offsets[s] up to shell_face_offsets[s +
// 1]; the patch faces are listed once more in a second pair.
struct UnionFind {
  uint32_t* parent;
  uint8_t* rank;

  uint32_t find(uint32_t x) {
    uint32_t root = x;
    while (parent[root] != root) root = parent[root];
    // Second pass: every face on the path now points straight at the root, which keeps later
    // lookups short.
    while (parent[x] != root) {
      const uint32_t next = parent[x];
      parent[x] = root;
      x = next;
    }
    return root;
  }
  void unite(uint32_t a, uint32_t b) {
    a = find(a), b = find(b);
    if (a == b) return;
    if (rank[a] < rank[b]) {
      parent[a] = b;
    } else if (rank[a] > rank[b]) {
      parent[b] = a;
    } else {
      // On a tie the lower face becomes the root and its rank grows. Rank r takes at least 2^r
      // faces, so with 32-bit face numbers a byte is ample.
      const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
      parent[hi] = lo;
      ++rank[lo];
    }
  }
};

void Clear(FillHolesShells* shells) {
  FillHolesShells_free(shells);
  FillHolesShells_init(shells);
}

}  // namespace

void FillHolesShells_init(FillHolesShells* shells) {
  if (!shells) return;
  PodArray_init(AsPod(&shells->shell_face_offsets));
  PodArray_init(AsPod(&shells->shell_faces));
  PodArray_init(AsPod(&shells->shell_patch_face_offsets));
  PodArray_init(AsPod(&shells->shell_patch_faces));
}

void FillHolesShells_free(FillHolesShells* shells) {
  if (!shells) return;
  PodArray_free(AsPod(&shells->shell_face_offsets));
  PodArray_free(AsPod(&shells->shell_faces));
  PodArray_free(AsPod(&shells->shell_patch_face_offsets));
  PodArray_free(AsPod(&shells->shell_patch_faces));
}

int FillHoles_compute_shells(const EdgeTopology* topology, uint64_t input_faces, uint64_t output_faces,
                             const BoundaryLoopList* loops, const HoleFillRecord* records,
                             const IntArray* patch_face_offsets, const IntArray* patch_faces,
                             FillHolesShells* shells) {
  Clear(shells);
  // Without input faces there are no shells, so both offset lists hold a single 0, even if the
  // output has faces.
  if (input_faces == 0) {
    return IntArray_push(&shells->shell_face_offsets, 0) && IntArray_push(&shells->shell_patch_face_offsets, 0) ? 1
                                                                                                               : 0;
  }
  // The topology has to describe the input mesh, not the filled one.
  if (!topology || input_faces != topology->face_count) return 0;
  const uint32_t ne = topology->edge_count;
  const uint32_t* ef_off = reinterpret_cast<const uint32_t*>(topology->edge_face_offsets.data);
  const uint32_t* ef = reinterpret_cast<const uint32_t*>(topology->edge_faces.data);
  const uint32_t nf = static_cast<uint32_t>(input_faces);

  HeapScope scope;
  UnionFind uf{scope.alloc_array<uint32_t>(nf), scope.calloc_array<uint8_t>(nf)};
  int32_t* root_shell = scope.alloc_array<int32_t>(nf);
  int32_t* face_shell = scope.alloc_array<int32_t>(output_faces);
  if (!uf.parent || !uf.rank || !root_shell || !face_shell) return 0;
  for (uint32_t f = 0; f < nf; ++f) uf.parent[f] = f, root_shell[f] = -1;

  for (uint32_t e = 0; e < ne; ++e) {
    const uint32_t a = ef_off[e], b = ef_off[e + 1];
    // An edge with a single face joins nothing. One with three faces unites all three through the
    // first.
    if (b - a < 2 || ef[a] >= nf) continue;
    for (uint32_t k = a + 1; k < b; ++k)
      if (ef[k] < nf) uf.unite(ef[a], ef[k]);
  }
  // The face each filled loop's patch hangs on (-1: none).
  int64_t* anchor = scope.alloc_array<int64_t>(loops->count + 1);
  if (!anchor) return 0;
  for (uint64_t i = 0; i < loops->count; ++i) {
    anchor[i] = -1;
    // records is null when no loop was found, and an open hole joins nothing.
    if (!records || !records[i].filled) continue;
    const BoundaryLoop& loop = loops->items[i];
    for (uint64_t k = 0; k < loop.count; ++k) {
      const uint32_t e = loop.edges[k];
      if (e >= ne || ef_off[e + 1] - ef_off[e] != 1 || ef[ef_off[e]] >= nf) continue;
      const uint32_t f = ef[ef_off[e]];
      if (anchor[i] < 0)
        anchor[i] = f;
      else
        uf.unite(static_cast<uint32_t>(anchor[i]), f);
    }
  }

  int32_t shell_count = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    const uint32_t r = uf.find(f);
    // The first face met in a group gives it the next number, so the numbering does not depend on
    // which face became the root.
    if (root_shell[r] < 0) root_shell[r] = shell_count++;
    face_shell[f] = root_shell[r];
  }
  // Patch faces start without a shell; any that no anchored loop claims stay at -1 and are left
  // out of the lists.
  for (uint64_t f = nf; f < output_faces; ++f) face_shell[f] = -1;
  for (uint64_t i = 0; i < loops->count; ++i) {
    if (anchor[i] < 0) continue;
    // Looked up only now, since the root is final once every union is done.
    const int32_t s = root_shell[uf.find(static_cast<uint32_t>(anchor[i]))];
    for (int32_t k = patch_face_offsets->data[i]; k < patch_face_offsets->data[i + 1]; ++k) {
      const uint32_t f = static_cast<uint32_t>(patch_faces->data[k]);
      if (f < output_faces) face_shell[f] = s;
    }
  }

  // Counting sort into the four arrays; faces go in ascending order.
  const uint64_t ns = static_cast<uint64_t>(shell_count);
  int ok = IntArray_resize_zero(&shells->shell_face_offsets, ns + 1) &&
           IntArray_resize_zero(&shells->shell_patch_face_offsets, ns + 1);
  int32_t* all = shells->shell_face_offsets.data;
  int32_t* fresh = shells->shell_patch_face_offsets.data;
  uint64_t shelled = 0, shelled_new = 0;
  for (uint64_t f = 0; ok && f < output_faces; ++f) {
    if (face_shell[f] < 0) continue;
    // Counts go one slot up so that the running sum turns them into starts: shells of 3 and 2
    // faces give 0, 3, 2 and then 0, 3, 5.
    ++all[face_shell[f] + 1], ++shelled;
    if (f >= nf) ++fresh[face_shell[f] + 1], ++shelled_new;
  }
  for (uint64_t s = 0; ok && s < ns; ++s) all[s + 1] += all[s], fresh[s + 1] += fresh[s];
  ok = ok && PodArray_resize(AsPod(&shells->shell_faces), shelled) &&
       PodArray_resize(AsPod(&shells->shell_patch_faces), shelled_new);
  int32_t* cursor = scope.alloc_array<int32_t>(2 * ns + 1);
  if (!ok || !cursor) {
    Clear(shells);
    return 0;
  }
  // Write positions are copies, because the offsets themselves must survive. The first ns entries
  // serve all faces, the next ns the patch faces.
  for (uint64_t s = 0; s < ns; ++s) cursor[s] = all[s], cursor[ns + s] = fresh[s];
  for (uint64_t f = 0; f < output_faces; ++f) {
    const int32_t s = face_shell[f];
    if (s < 0) continue;
    shells->shell_faces.data[cursor[s]++] = static_cast<int32_t>(f);
    if (f >= nf) shells->shell_patch_faces.data[cursor[ns + s]++] = static_cast<int32_t>(f);
  }
  return 1;
}

}  // namespace brim
