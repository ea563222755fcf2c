// Poke: each selected face becomes rings of quads closing in on an apex
// raised from its centroid along its normal, the ring heights optionally
// shaped by a profile.
#include <cmath>

#include "geometry/normals/normals.h"
#include "meshops/curve_lookup/curve_lookup.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Builds the poked mesh in a separate record and touches the given one at the commit. Exact point,
// face and corner counts are planned first, then old points and unlisted faces are copied, and
// each taken face appends its rings, apex, quads and closing triangles. The source maps filled
// along the way drive the channel gather, after which per-point UVs and colours are blended in the
// same order as the points were written. Returns before the commit leave the mesh unchanged.
void Offset_poke_faces_profile(Geometry* g, const IntArray* faces, float depth, int32_t segments,
                               const Vector2Array* profile) {
  if (!g || !faces || faces->count == 0) return;
  const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
  if (F == 0 || P == 0) return;
  uint32_t u = static_cast<uint32_t>(segments);
  if (u == 0) u = 1;
  if (u > 256) u = 256;
  float s[257];
  for (uint32_t k = 0; k <= u; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(u);
    const float v = MeshOps_curve_lookup(profile, t);
    // A sample that is not finite falls back to the straight ramp, so one bad profile value cannot
    // put NaN into the positions.
    s[k] = std::isfinite(v) ? v : t;
  }
  s[0] = 0.0f;

  Rebuild b;
  HeapScope scope;
  IntArray taken;
  IntArray& poked = b.lists[0].items;
  if (!Offset_take_faces(g, faces, &scope, &taken) || taken.count == 0) return;
  const uint64_t m = taken.count;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  // Offsets are stored signed but read as unsigned, which keeps values above 2^31 from turning
  // into huge 64-bit numbers.
  auto fs = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f])}; };
  auto fe = [&](uint64_t f) { return uint64_t{static_cast<uint32_t>(off[f + 1])}; };
  uint64_t NP = P, NF = F, NK = K;
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken.data[i]), n = fe(f) - fs(f);
    // For a quad (n = 4) and u = 3 this adds 4·2 + 1 = 9 points, 12 - 1 = 11 faces, and 8 quads
    // plus 4 triangles less the old face, 32 + 12 - 4 = 40 corners.
    NP += n * (u - 1) + 1;
    NF += u * n - 1;
    NK += n * (4 * (u - 1) + 3) - n;
  }
  if (NP > 0xFFFFFFFFull || NF > 0xFFFFFFFFull || NK > 0xFFFFFFFFull) return;

  if (!Offset_rebuild_begin(&b, g, NP, NF, NK)) return;
  const bool flags_on = Offset_flags_on(b);
  // F - m faces are kept as they are, so the rest of NF is the number of faces the poke writes.
  if (!PodArray_resize(AsPod(&poked), NF - (F - m))) return;
  uint8_t* is_taken = scope.calloc_array<uint8_t>(F);
  if (!is_taken) return;
  for (uint64_t i = 0; i < m; ++i) is_taken[taken.data[i]] = 1;

  // Points: old ones, then per taken face its rings and apex.
  for (uint32_t p = 0; p < P; ++p) {
    VectorArray_set(&b.positions, p, VectorArray_get(&g->positions, p));
    b.point.source.data[p] = static_cast<int32_t>(p);
  }
  // Face and corner records, then point-channel values once the maps exist.
  const int32_t* flags = g->corner_flags.data;
  uint64_t wp = P, wl = 0;
  OffsetFaceWriter writer{&b, flags_on};
  // g's flags are read just when the rebuild writes flags; otherwise the array need not have one
  // entry per corner.
  auto flag_of = [&](uint64_t k) { return flags_on ? flags[k] : 0; };
  writer.keep_untaken(g, is_taken);
  const float inv_u = 1.0f / static_cast<float>(u);
  for (uint64_t i = 0; i < m; ++i) {
    const uint64_t f = static_cast<uint32_t>(taken.data[i]), s0 = fs(f), n = fe(f) - s0;
    const uint64_t base = wp;
    Vec3 c{0, 0, 0};
    for (uint64_t j = 0; j < n; ++j) c = c + VectorArray_get(&g->positions, cp[s0 + j]);
    // The centre is the plain average of the corners, not weighted by area.
    c = c * (1.0f / static_cast<float>(n));
    // A face without a usable normal gives zero here, so its rings and apex stay at the unraised
    // positions.
    const Vec3 N = Offset_face_normal(g, s0, s0 + n);
    for (uint32_t r = 1; r < u; ++r) {
      const float fr = static_cast<float>(r) * inv_u;
      for (uint64_t j = 0; j < n; ++j) {
        const uint32_t p = cp[s0 + j];
        const Vec3 pj = VectorArray_get(&g->positions, p);
        // Inward travel is linear in r and the profile shapes the height alone. With u = 4, ring 1
        // lies a quarter of the way to c and is raised by depth·s[1].
        VectorArray_set(&b.positions, wp, pj + (c - pj) * fr + N * (depth * s[r]));
        b.point.source.data[wp++] = static_cast<int32_t>(p);
      }
    }
    const uint64_t apex = wp;
    VectorArray_set(&b.positions, wp, c + N * (depth * s[u]));
    // The apex derives from no single point; it names the first corner's, and blend later replaces
    // its per-point UV and colour with the mean.
    b.point.source.data[wp++] = cp[s0];
    // Ring 0 is the old outline and adds no points. With n = 4 and base = 100, ring(2, 3) is 100 +
    // 4 + 3 = 107, which relies on the write order above.
    auto ring = [&](uint32_t r, uint64_t j) -> uint32_t {
      return r == 0 ? static_cast<uint32_t>(cp[s0 + j]) : static_cast<uint32_t>(base + (r - 1) * n + j);
    };
    // With u = 1 this loop does nothing and the face becomes a plain fan from its outline to the
    // apex.
    for (uint32_t r = 0; r + 1 < u; ++r) {
      for (uint64_t j = 0; j < n; ++j) {
        const uint64_t jn = (j + 1) % n, cj = s0 + j, cjn = s0 + jn;
        poked.data[wl++] = static_cast<int32_t>(writer.open_face(f));
        // Starting along the outline from j to jn keeps the old face's winding, so neighbouring
        // faces still match.
        writer.put(ring(r, j), cj, flag_of(cj));
        writer.put(ring(r, jn), cjn, flag_of(cjn));
        writer.put(ring(r + 1, jn), cjn, flag_of(cjn));
        writer.put(ring(r + 1, j), cj, flag_of(cj));
      }
    }
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t jn = (j + 1) % n, cj = s0 + j, cjn = s0 + jn;
      poked.data[wl++] = static_cast<int32_t>(writer.open_face(f));
      writer.put(ring(u - 1, j), cj, flag_of(cj));
      writer.put(ring(u - 1, jn), cjn, flag_of(cjn));
      writer.put(static_cast<uint32_t>(apex), cj, flag_of(cj));
    }
  }
  writer.close();
  // The planned counts sized the arrays, so any disagreement with what was written ends the
  // operation before the commit.
  if (writer.faces != NF || writer.corners != NK || wp != NP || wl != poked.count) return;
  if (!Rebuild_carry_channels(&b, g)) return;

  // Per-point UVs and colours of the new points slide towards the face's
  // mean as the positions do; the gather above gave them the corner's value.
  auto blend = [&](RebuildChannel* channel, const VectorArray* old) {
    if (channel->rule != RebuildChannelRule::kSupplied || channel->layout != RebuildLayout::kPerPoint) return;
    VectorArray* ch = &channel->values;
    // Must follow the point loop exactly: old points first, then per taken face its rings from the
    // outside in, then the apex.
    uint64_t w = P;
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t f = static_cast<uint32_t>(taken.data[i]), s0 = fs(f), n = fe(f) - s0;
      Vec3 mean{0, 0, 0};
      for (uint64_t j = 0; j < n; ++j) mean = mean + VectorArray_get(old, cp[s0 + j]);
      mean = mean * (1.0f / static_cast<float>(n));
      for (uint32_t r = 1; r < u; ++r) {
        const float fr = static_cast<float>(r) * inv_u;
        for (uint64_t j = 0; j < n; ++j) {
          const Vec3 v = VectorArray_get(old, cp[s0 + j]);
          // Values read from the old channel, not from ch. For corner values 0, 0, 1, 1 and u = 2
          // the mean is 0.5, and the ring point of a corner with 1 gets 0.75.
          VectorArray_set(ch, w++, v + (mean - v) * fr);
        }
      }
      VectorArray_set(ch, w++, mean);
    }
  };
  blend(&b.uvs, &g->uvs);
  blend(&b.colors, &g->colors);

  // The normals come with the commit, so a failure leaves the mesh alone.
  if (!Offset_record_normals(&b)) return;
  // From here on g holds the new faces, which is what the indices in poked refer to; off and cp
  // were taken from the old arrays and are not used again.
  if (!Offset_commit(&b, g)) return;
  static const char* const keys[] = {"poked_faces"};
  static const char* const labels[] = {"Poked Faces"};
  Offset_name_lists(&b, keys, labels, 1);
  Rebuild_publish(&b, g);
}

}  // namespace brim
