// Mesh emission: ring points with normals and colours, cap centres, tube
// quads and cap fans with their UVs and sharp flags, and the face offsets
// of all chain faces. Every write position follows from the chain layout.
#include <cstring>

#include "curves/tubes/tube_mesh_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Fills the mesh arrays from finished chains and ring frames. Each body takes a range of rings,
// segments or faces, finds the chain holding its first index and steps on from there, so ranges
// can be split anywhere. Ring axes, v values and joint flags must be ready before the bodies that
// read them. Caps are written by whichever range reaches a chain's last ring or last segment.
// TubeMesh_prefault writes zeros into the same arrays, so it has to run before any of them is
// filled.
constexpr uint64_t kPrefaultChunk = uint64_t{1} << 18;
constexpr uint64_t kPage = 4096;

// The flag belongs to the edge from this corner to the next corner of its face, which is why
// callers give each corner of a quad a different one.
void Put_corner(const TubeMeshContext& c, uint64_t corner, uint64_t point, float u, float v, int32_t flag) {
  c.corners[corner] = static_cast<int32_t>(point);
  c.u[corner] = u;
  c.v[corner] = v;
  c.w[corner] = 0.0f;
  c.flags[corner] = flag;
}

// Centres sit right behind the chain's ring vertices, start before end; a lone end cap takes the
// first place. Emit_cap_fans counts its centres in the same order, so the two must change
// together.
void Emit_cap_centres(const TubeMeshContext& c, const TubeChain& ch, uint64_t chain_index) {
  uint64_t vertex = ch.first_vertex + ch.ring_count * c.profile.n;
  const float* caps = c.cap_normals + 6 * chain_index;
  auto centre = [&](uint32_t point, const float* normal) {
    const Curves* cv = c.curves;
    c.px[vertex] = cv->positions.x.data[point];
    c.py[vertex] = cv->positions.y.data[point];
    c.pz[vertex] = cv->positions.z.data[point];
    c.nx[vertex] = normal[0];
    c.ny[vertex] = normal[1];
    c.nz[vertex] = normal[2];
    if (c.cr) {
      c.cr[vertex] = cv->colors.x.data[point];
      c.cg[vertex] = cv->colors.y.data[point];
      c.cb[vertex] = cv->colors.z.data[point];
    }
    ++vertex;
  };
  if (ch.start_cap) centre(c.chain_points[ch.ring_start], caps);
  if (ch.end_cap) centre(c.chain_points[ch.ring_start + ch.ring_count - 1], caps + 3);
}

void Emit_cap_fans(const TubeMeshContext& c, const TubeChain& ch) {
  const TubeProfile& p = c.profile;
  const uint32_t n = p.n;
  // Fans follow the chain's quads. With n = m = 8 and 5 segments, the quads take 160 corners, the
  // start fan 24 more, and the end fan begins at 184.
  uint64_t corner = ch.first_corner + 4ull * p.m * ch.segment_count;
  uint64_t centre = ch.first_vertex + ch.ring_count * n;
  const uint64_t ring0 = ch.first_vertex, last = ch.first_vertex + (ch.ring_count - 1) * n;
  // The start fan takes each profile step in profile order and faces back
  // along the chain; the end fan takes it reversed and faces forward.
  auto fan = [&](uint64_t ring, bool in_order) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t j1 = (j + 1) % n;
      const uint32_t first = in_order ? j : j1, second = in_order ? j1 : j;
      Put_corner(c, corner++, centre, 0.5f, 0.5f, 0);
      // R and S lie on the unit circle, so halving and shifting maps the rim into the 0 to 1 UV
      // square. This corner's edge runs along the rim and takes rim_flag; the two spokes take 0.
      Put_corner(c, corner++, ring + first, 0.5f + 0.5f * p.R[first], 0.5f + 0.5f * p.S[first], c.rim_flag);
      Put_corner(c, corner++, ring + second, 0.5f + 0.5f * p.R[second], 0.5f + 0.5f * p.S[second], 0);
    }
    ++centre;
  };
  if (ch.start_cap) fan(ring0, true);
  if (ch.end_cap) fan(last, false);
}

}  // namespace

// Finds the last chain whose chosen field is at or below index, by halving. The field must not
// decrease along the chains: with firsts 0, 5, 9, index 7 gives chain 1. A count of 0 also returns
// 0, so callers need at least one chain.
uint64_t TubeMesh_find_chain(const TubeChain* chains, uint64_t count, uint64_t index, uint64_t TubeChain::* first) {
  uint64_t lo = 0, hi = count;
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (chains[mid].*first <= index) lo = mid;
    else hi = mid;
  }
  return lo;
}

void TubeMesh_rings_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const TubeMeshContext& c = *static_cast<const TubeMeshContext*>(ctx);
  const TubeProfile& p = c.profile;
  const uint32_t n = p.n;
  const Curves* cv = c.curves;
  uint64_t k = TubeMesh_find_chain(c.chains, c.chain_count, lo, &TubeChain::first_ring);
  for (uint64_t g = lo; g < hi; ++g) {
    while (g >= c.chains[k].first_ring + c.chains[k].ring_count) ++k;
    const TubeChain& ch = c.chains[k];
    const uint64_t local = g - ch.first_ring;
    // The global ring index is used on chain_points directly, while the cap code goes through
    // ring_start, so both numberings have to agree.
    const uint32_t point = c.chain_points[g];
    const TubeRing& r = c.rings[g];
    const float ox = cv->positions.x.data[point], oy = cv->positions.y.data[point], oz = cv->positions.z.data[point];
    const uint64_t base = ch.first_vertex + local * n;
    // The restrict pointers promise the compiler that the six output arrays do not overlap.
    float* __restrict X = c.px + base;
    float* __restrict Y = c.py + base;
    float* __restrict Z = c.pz + base;
    float* __restrict NX = c.nx + base;
    float* __restrict NY = c.ny + base;
    float* __restrict NZ = c.nz + base;
    for (uint32_t i = 0; i < n; ++i) {
      const float x = p.px[i], y = p.py[i];
      // Positions use A and Bv, which carry radius and miter shear; normals use the unscaled Ar
      // and Br, so neither bends them.
      X[i] = ox + x * r.A[0] + y * r.Bv[0];
      Y[i] = oy + x * r.A[1] + y * r.Bv[1];
      Z[i] = oz + x * r.A[2] + y * r.Bv[2];
      const float a = p.nx[i], b = p.ny[i];
      NX[i] = a * r.Ar[0] + b * r.Br[0];
      NY[i] = a * r.Ar[1] + b * r.Br[1];
      NZ[i] = a * r.Ar[2] + b * r.Br[2];
    }
    if (c.cr) {
      const float cr = cv->colors.x.data[point], cg = cv->colors.y.data[point], cb = cv->colors.z.data[point];
      for (uint32_t i = 0; i < n; ++i) {
        c.cr[base + i] = cr;
        c.cg[base + i] = cg;
        c.cb[base + i] = cb;
      }
    }
    // Tied to the last ring, so the centres are written once per chain however the rings are
    // split.
    if (local + 1 == ch.ring_count && (ch.start_cap || ch.end_cap)) Emit_cap_centres(c, ch, k);
  }
}

// Each index is one row of m quads between ring f and the ring after it.
void TubeMesh_rows_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const TubeMeshContext& c = *static_cast<const TubeMeshContext*>(ctx);
  const TubeProfile& p = c.profile;
  const uint32_t n = p.n, m = p.m;
  uint64_t k = TubeMesh_find_chain(c.chains, c.chain_count, lo, &TubeChain::first_segment);
  for (uint64_t g = lo; g < hi; ++g) {
    while (g >= c.chains[k].first_segment + c.chains[k].segment_count) ++k;
    const TubeChain& ch = c.chains[k];
    const uint64_t f = g - ch.first_segment;
    const bool closing = ch.closed && f + 1 == ch.ring_count;
    const bool last = f + 1 == ch.segment_count;
    // A closed chain's last row leads back to ring 0: with 4 rings, row 3 joins ring 3 to ring 0.
    const uint64_t a = f, b = closing ? 0 : f + 1;
    const float va = c.rings[ch.first_ring + a].v;
    // Ring 0 stores v = 0, so the closing row would run backwards without the fixed 1.
    const float vb = last ? 1.0f : c.rings[ch.first_ring + b].v;
    // At a capped end the rim flag replaces the joint's own flag.
    const int32_t flag_b = last && ch.end_cap ? c.rim_flag : c.joint_sharp[ch.first_ring + b];
    const int32_t flag_a = f == 0 && ch.start_cap ? c.rim_flag : c.joint_sharp[ch.first_ring + a];
    const uint64_t ra = ch.first_vertex + a * n, rb = ch.first_vertex + b * n;
    uint64_t corner = ch.first_corner + 4 * (uint64_t{m} * f);
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t i1 = (i + 1) % n;
      Put_corner(c, corner++, ra + i, p.u[i], va, p.sharp[i]);
      Put_corner(c, corner++, rb + i, p.u[i], vb, flag_b);
      // u is read at i + 1, not i1, because it has an extra entry of 1 at n. With n = 8 the last
      // quad runs from 0.875 to 1 instead of back to 0.
      Put_corner(c, corner++, rb + i1, p.u[i + 1], vb, p.sharp[i1]);
      Put_corner(c, corner++, ra + i1, p.u[i + 1], va, flag_a);
    }
    if (last && (ch.start_cap || ch.end_cap)) Emit_cap_fans(c, ch);
  }
}

void TubeMesh_face_offsets_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const TubeMeshContext& c = *static_cast<const TubeMeshContext*>(ctx);
  const uint64_t m = c.profile.m;
  uint64_t k = TubeMesh_find_chain(c.chains, c.chain_count, lo, &TubeChain::first_face);
  for (uint64_t g = lo; g < hi; ++g) {
    // The range may include one index past the last face; that entry closes the table with the
    // corner total.
    if (g == c.face_count) {
      c.face_offsets[g] = static_cast<int32_t>(c.corner_count);
      continue;
    }
    while (k + 1 < c.chain_count && g >= c.chains[k + 1].first_face) ++k;
    const TubeChain& ch = c.chains[k];
    const uint64_t x = g - ch.first_face, quads = m * ch.segment_count;
    // Quads take 4 corners and the fan triangles behind them 3. With m = 8 and 5 segments there
    // are 40 quads, so face 42 of the chain starts 160 + 6 corners in.
    const uint64_t at = x < quads ? ch.first_corner + 4 * x : ch.first_corner + 4 * quads + 3 * (x - quads);
    c.face_offsets[g] = static_cast<int32_t>(at);
  }
}

// Writes one byte per 4096-byte step so that memory is paged in ahead of the filling, across
// several threads when there is enough of it. It reads the last chain and therefore needs at least
// one.
void TubeMesh_prefault(const TubeMeshContext& c) {
  struct Block {
    char* data;
    uint64_t bytes;
  };
  // The add calls below can fill all 16 places; another array needs a larger table here and in
  // firsts.
  Block blocks[16];
  int count = 0;
  auto add = [&](void* data, uint64_t bytes) {
    if (data && bytes) blocks[count++] = Block{static_cast<char*>(data), bytes};
  };
  add(c.rings, c.ring_count * sizeof(TubeRing));
  const TubeChain& tail = c.chains[c.chain_count - 1];
  const uint64_t mesh_points = tail.first_vertex + tail.ring_count * c.profile.n + tail.start_cap + tail.end_cap;
  for (float* a : {c.px, c.py, c.pz, c.nx, c.ny, c.nz}) add(a, mesh_points * sizeof(float));
  for (float* a : {c.u, c.v, c.w}) add(a, c.corner_count * sizeof(float));
  add(c.corners, c.corner_count * sizeof(int32_t));
  add(c.flags, c.corner_count * sizeof(int32_t));
  add(c.face_offsets, (c.face_count + 1) * sizeof(int32_t));
  for (float* a : {c.cr, c.cg, c.cb}) add(a, mesh_points * sizeof(float));

  uint64_t firsts[17];
  firsts[0] = 0;
  // Running totals give all blocks one chunk numbering, rounded up per block: 600000 bytes take 3
  // chunks of 262144.
  for (int b = 0; b < count; ++b) firsts[b + 1] = firsts[b] + (blocks[b].bytes + kPrefaultChunk - 1) / kPrefaultChunk;
  const uint64_t chunks = firsts[count];
  auto touch = [&](uint32_t, uint64_t lo, uint64_t hi) {
    int b = 0;
    for (uint64_t k = lo; k < hi; ++k) {
      while (k >= firsts[b + 1]) ++b;
      const uint64_t from = (k - firsts[b]) * kPrefaultChunk;
      // The last chunk of a block is cut at the block's end.
      const uint64_t to = from + kPrefaultChunk < blocks[b].bytes ? from + kPrefaultChunk : blocks[b].bytes;
      for (uint64_t at = from; at < to; at += kPage) blocks[b].data[at] = 0;
    }
  };
  // Up to three chunks are touched on the calling thread.
  if (chunks > 3) Parallel_for(0, chunks, 1, touch);
  else touch(0, 0, chunks);
}

}  // namespace brim
