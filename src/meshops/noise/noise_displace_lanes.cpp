// The displacement eight points at a time, for the kinds whose basis has a
// lane form. Every step repeats the one-point reference's arithmetic in the
// same order, and the tables and memos hold exactly the hashed lattice
// values, so each lane lands on the reference's bits.
#include <cmath>

#include "meshops/noise/noise_internal.h"

namespace brim {

namespace {

// Eight points side by side: lane i of x, y and z together make point i.
struct Lanes {
  __m256 x, y, z;
};

inline __m256 Set(float v) { return _mm256_set1_ps(v); }
inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
// Clears the sign bit and compares with infinity. The ordered comparison is false for NaN, so a
// lane is all ones only for a finite value.
inline __m256 Finite(__m256 v) {
  return _mm256_cmp_ps(_mm256_andnot_ps(Set(-0.0f), v), Set(INFINITY), _CMP_LT_OQ);
}

// With fewer than eight points left, a full load could read past the end of the array, so the tail
// goes through the partial helper.
inline __m256 LoadN(const float* p, uint32_t n) {
  return n == 8 ? _mm256_loadu_ps(p) : _mm256_castsi256_ps(Noise_load_lanes(p, n));
}
inline void StoreN(float* p, __m256 v, uint32_t n) {
  if (n == 8)
    _mm256_storeu_ps(p, v);
  else
    Noise_store_lanes(p, _mm256_castps_si256(v), n);
}

// The order matters: scale, then drop, then warp. As the warp is added last, a dropped axis can
// take a non-zero coordinate again: 0 with warp 0.5 and noise 0.4 becomes 0.2.
Lanes Domain8(const NoiseDisplaceSettings& s, __m256 x, __m256 y, __m256 z) {
  Lanes q{Mul(x, Set(s.inverse_scale[0])), Mul(y, Set(s.inverse_scale[1])), Mul(z, Set(s.inverse_scale[2]))};
  if (s.drop_axis == 1) q.z = _mm256_setzero_ps();
  if (s.drop_axis == 2) q.y = _mm256_setzero_ps();
  if (s.drop_axis == 3) q.x = _mm256_setzero_ps();
  if (s.warp_on) {
    // All three warp channels sample the unwarped q; it is replaced only once they are all known.
    const __m256 wx = Noise_fractal8(2, s.warp_seed[0], s.octaves, s.frequency, q.x, q.y, q.z);
    const __m256 wy = Noise_fractal8(1, s.warp_seed[1], s.octaves, s.frequency, q.x, q.y, q.z);
    const __m256 wz = Noise_fractal8(0, s.warp_seed[2], s.octaves, s.frequency, q.x, q.y, q.z);
    const __m256 w = Set(s.warp);
    q = Lanes{Add(q.x, Mul(w, wx)), Add(q.y, Mul(w, wy)), Add(q.z, Mul(w, wz))};
  }
  return q;
}

// Shaping needs tanh and is off in most calls; lane by lane through the
// reference keeps it exact.
__m256 Shape8(const NoiseDisplaceSettings& s, __m256 v) {
  if (!s.shaping_on) return v;
  alignas(32) float l[8];
  _mm256_store_ps(l, v);
  for (float& e : l) e = Noise_shape(s, e);
  return _mm256_load_ps(l);
}

// Noise_channel in lanes: the fractal sum of channel j, octave k through
// slot 3k + j when the call has slots.
__m256 Channel8(NoiseDisplaceSettings& s, int j, Lanes q) {
  const uint32_t seed = s.seed + kNoiseChannelSeed[j];
  float f = s.frequency, amplitude = 1.0f;
  __m256 sum = _mm256_setzero_ps(), weights = _mm256_setzero_ps();
  // A lane drops out at its first octave with a non-finite coordinate and stays out. It keeps the
  // sum and weight gathered so far while the other lanes go on.
  __m256 alive = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int32_t k = 0; k < s.octaves; ++k) {
    // Bounds the work for huge octave counts. Starting from frequency 1, f overflows after 128
    // doublings; with frequency 0 the halved amplitude reaches zero instead.
    if (amplitude == 0.0f || !std::isfinite(f)) break;
    const __m256 fv = Set(f);
    const __m256 sx = Mul(q.x, fv), sy = Mul(q.y, fv), sz = Mul(q.z, fv);
    alive = _mm256_and_ps(alive, _mm256_and_ps(Finite(sx), _mm256_and_ps(Finite(sy), Finite(sz))));
    if (_mm256_movemask_ps(alive) == 0) break;
    // Octave 2 of channel 1 uses slot 7. Octaves past the slots pass null and are hashed directly.
    NoiseLatticeSlot* slot = s.lattice && k < kNoiseSlotOctaves ? &s.lattice[3 * k + j] : nullptr;
    const uint32_t octave_seed = seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
    const __m256 a = Set(amplitude);
    const __m256 b = Noise_basis8_slot(s.kind, octave_seed, sx, sy, sz, slot);
    sum = _mm256_blendv_ps(sum, Add(sum, Mul(a, b)), alive);
    weights = _mm256_blendv_ps(weights, Add(weights, a), alive);
    f *= 2.0f;
    amplitude *= 0.5f;
  }
  // Divides by the summed octave amplitudes: noise 0.6 and 0.2 over two octaves give (0.6 + 0.1) /
  // 1.5, about 0.467. A lane without a single finite octave would be 0 / 0; the mask turns it into
  // 0, so that point stays put.
  const __m256 some = _mm256_cmp_ps(weights, Set(1e-20f), _CMP_GT_OQ);
  const __m256 v = _mm256_and_ps(_mm256_div_ps(sum, weights), some);
  // Amplitude goes in before shaping, so the limit applies to the scaled displacement. The point's
  // weight is applied later, in Displace8.
  return Shape8(s, Mul(Set(s.amplitude), v));
}

// Moves the lanes of P; W the weights, SZ the sizes (when used), N the
// normals (when along normals).
Lanes Displace8(NoiseDisplaceSettings& s, Lanes p, __m256 w, __m256 size, const Lanes* n) {
  Lanes q = Domain8(s, p.x, p.y, p.z);
  if (s.sizes) {
    // Operand order matters: max returns its second operand when either is NaN, so a NaN size
    // becomes 1e-6, as do zero and negative sizes.
    const __m256 m = _mm256_max_ps(size, Set(1e-6f));
    q = Lanes{_mm256_div_ps(q.x, m), _mm256_div_ps(q.y, m), _mm256_div_ps(q.z, m)};
  }
  // Adding zero is not idle: it turns -0.0 into +0.0, as the one-point arithmetic does, and the
  // results have to match it bit for bit.
  const __m256 zero = _mm256_setzero_ps();
  if (n) {
    const __m256 v = Mul(w, Channel8(s, 0, Lanes{Add(q.x, zero), Add(q.y, zero), Add(q.z, zero)}));
    return Lanes{Add(p.x, Mul(v, n->x)), Add(p.y, Mul(v, n->y)), Add(p.z, Mul(v, n->z))};
  }
  // Each channel is shifted along its own axis and has its own seed offset, which keeps the three
  // from repeating one another. All of them sample the point as it was before the move.
  const __m256 cx = Channel8(s, 0, Lanes{Add(q.x, Set(kNoiseChannelShift[0])), Add(q.y, zero), Add(q.z, zero)});
  const __m256 cy = Channel8(s, 1, Lanes{Add(q.x, zero), Add(q.y, Set(kNoiseChannelShift[1])), Add(q.z, zero)});
  const __m256 cz = Channel8(s, 2, Lanes{Add(q.x, zero), Add(q.y, zero), Add(q.z, Set(kNoiseChannelShift[2]))});
  return Lanes{Add(p.x, Mul(w, cx)), Add(p.y, Mul(w, cy)), Add(p.z, Mul(w, cz))};
}

inline bool UsesNormals(const NoiseDisplaceSettings& s) {
  return s.along_normals && s.normals[0] && s.normals[1] && s.normals[2];
}

}  // namespace

// Handles the n points from first on, with n from 1 to 8. All inputs are loaded before the first
// store, and for a short block only n lanes are written back.
void Noise_displace_block8(NoiseDisplaceSettings& s, uint64_t first, uint32_t n) {
  float* px = s.positions[0] + first;
  float* py = s.positions[1] + first;
  float* pz = s.positions[2] + first;
  const Lanes p{LoadN(px, n), LoadN(py, n), LoadN(pz, n)};
  const __m256 w = s.weights ? LoadN(s.weights + first, n) : Set(1.0f);
  const __m256 size = s.sizes ? LoadN(s.sizes + first, n) : Set(1.0f);
  Lanes normals;
  const bool along = UsesNormals(s);
  if (along)
    normals = Lanes{LoadN(s.normals[0] + first, n), LoadN(s.normals[1] + first, n), LoadN(s.normals[2] + first, n)};
  // The null pointer selects the three-channel path; normals is left uninitialised in that case
  // and is not read.
  const Lanes r = Displace8(s, p, w, size, along ? &normals : nullptr);
  StoreN(px, r.x, n);
  StoreN(py, r.y, n);
  StoreN(pz, r.z, n);
}

void Noise_displace_gather8(NoiseDisplaceSettings& s, const uint32_t index[8]) {
  alignas(32) float l[9][8];  // x y z, weight, size, normal x y z, spare
  const bool along = UsesNormals(s);
  // All eight points are read before any is written. A repeated index therefore starts from the
  // original position in every lane and is not displaced twice.
  for (int i = 0; i < 8; ++i) {
    const uint32_t at = index[i];
    l[0][i] = s.positions[0][at];
    l[1][i] = s.positions[1][at];
    l[2][i] = s.positions[2][at];
    l[3][i] = s.weights ? s.weights[at] : 1.0f;
    l[4][i] = s.sizes ? s.sizes[at] : 1.0f;
    l[5][i] = along ? s.normals[0][at] : 0.0f;
    l[6][i] = along ? s.normals[1][at] : 0.0f;
    l[7][i] = along ? s.normals[2][at] : 0.0f;
  }
  const Lanes normals{_mm256_load_ps(l[5]), _mm256_load_ps(l[6]), _mm256_load_ps(l[7])};
  const Lanes r = Displace8(s, Lanes{_mm256_load_ps(l[0]), _mm256_load_ps(l[1]), _mm256_load_ps(l[2])},
                            _mm256_load_ps(l[3]), _mm256_load_ps(l[4]), along ? &normals : nullptr);
  _mm256_store_ps(l[0], r.x);
  _mm256_store_ps(l[1], r.y);
  _mm256_store_ps(l[2], r.z);
  // Lane order, x first: a repeated index writes the same value again.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 8; ++i) s.positions[c][index[i]] = l[c][i];
}

// Chooses the source of the lattice values: no slot means hashing, an empty table means the cell
// memo for kinds 0, 2 and 3 and hashing for the rest, and a filled table means a lookup.
__m256 Noise_basis8_slot(int32_t kind, uint32_t seed, __m256 x, __m256 y, __m256 z, NoiseLatticeSlot* slot) {
  if (!slot) return Noise_basis8(kind, seed, x, y, z);
  if (slot->values.count == 0) {
    if (kind == 0 || kind == 2 || kind == 3) return Noise_cell_memo8(kind, seed, x, y, z, slot);
    return Noise_basis8(kind, seed, x, y, z);
  }
  return Noise_lattice_lookup8(*slot, x, y, z);
}

// Keeps the eight corner values of the last cell, so neighbouring points in that cell skip the
// hashing. It writes to the slot, so the slot must belong to one worker. memo_state is 0 when
// empty, 1 when filled and -1 when given up.
__m256 Noise_cell_memo8(int32_t kind, uint32_t seed, __m256 x, __m256 y, __m256 z, NoiseLatticeSlot* slot) {
  if (slot->memo_state < 0) return Noise_basis8(kind, seed, x, y, z);
  __m256 px = x, py = y, pz = z;
  // Kind 3 finds its cell in skewed coordinates: (1, 2, 3) has a skew of about 2 and lands near
  // (3, 4, 5). The fallbacks still pass the unskewed point to Noise_basis8.
  if (kind == 3) {
    const __m256 skew = Mul(Add(Add(x, y), z), Set(0.3333333f));
    px = Add(x, skew);
    py = Add(y, skew);
    pz = Add(z, skew);
  }
  const uint32_t folded = seed ^ kNoiseKindSeedXor[kind];
  const NoiseCell8 cell = Noise_cell8(px, py, pz);
  // A permutation with all-zero indices copies lane 0 everywhere, so the comparison below asks
  // whether all eight points share the first one's cell.
  const __m256i i0 = _mm256_permutevar8x32_epi32(cell.i, _mm256_setzero_si256());
  const __m256i j0 = _mm256_permutevar8x32_epi32(cell.j, _mm256_setzero_si256());
  const __m256i k0 = _mm256_permutevar8x32_epi32(cell.k, _mm256_setzero_si256());
  const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(cell.i, i0),
                                        _mm256_and_si256(_mm256_cmpeq_epi32(cell.j, j0), _mm256_cmpeq_epi32(cell.k, k0)));
  if (_mm256_movemask_epi8(same) != -1) {
    // Eight mixed blocks in a row switch the memo off for the rest of this slot's life, which
    // saves the cell test; a block within one cell resets the count.
    if (++slot->memo_misses >= 8) slot->memo_state = -1;
    return Noise_basis8(kind, seed, x, y, z);
  }
  slot->memo_misses = 0;
  const int32_t ci = _mm256_cvtsi256_si32(cell.i), cj = _mm256_cvtsi256_si32(cell.j),
                ck = _mm256_cvtsi256_si32(cell.k);
  // The folded seed is part of the key, since the same cell under another seed has other corner
  // values.
  if (!(slot->memo_state == 1 && slot->memo_seed == folded && slot->memo_cell[0] == ci && slot->memo_cell[1] == cj &&
        slot->memo_cell[2] == ck)) {
    // The eight corners hashed in one go, lane c holding corner c.
    const __m256i dx = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
    const __m256i dy = _mm256_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1);
    const __m256i dz = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i h = Noise_lattice_hash8(_mm256_add_epi32(i0, dx), _mm256_add_epi32(j0, dy), _mm256_add_epi32(k0, dz));
    const __m256i g = Noise_mix8(_mm256_xor_si256(h, _mm256_set1_epi32(static_cast<int32_t>(folded))));
    alignas(32) uint32_t corners[8];
    if (kind == 0) {
      // Maps the unit value u to 2u - 1, so 0.75 becomes 0.5. The float's bits are stored
      // unchanged in the integer memo.
      const __m256 v = _mm256_sub_ps(Mul(Set(2.0f), Noise_unit8(g)), Set(1.0f));
      _mm256_store_si256(reinterpret_cast<__m256i*>(corners), _mm256_castps_si256(v));
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(corners), g);
      // Reduces each hash to a gradient number from 0 to 11, for example 29 to 5. The unsigned
      // type keeps the remainder from going negative.
      for (uint32_t& c : corners) c %= 12u;
    }
    for (int c = 0; c < 8; ++c) slot->memo_values[c] = corners[c];
    slot->memo_cell[0] = ci;
    slot->memo_cell[1] = cj;
    slot->memo_cell[2] = ck;
    slot->memo_seed = folded;
    slot->memo_state = 1;
  }
  if (kind == 0) {
    __m256 c[8];
    // One corner value serves all eight lanes because the points share the cell. The bits are
    // reinterpreted as float here, not converted, to undo the store above.
    for (int n = 0; n < 8; ++n) c[n] = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int32_t>(slot->memo_values[n])));
    return Noise_value_corners8(c, cell);
  }
  __m256i g[8];
  // For the gradient kinds the memo holds whole numbers, so they are spread over the lanes as
  // integers.
  for (int n = 0; n < 8; ++n) g[n] = _mm256_set1_epi32(static_cast<int32_t>(slot->memo_values[n]));
  return Noise_gradient_corners8(g, cell);
}

}  // namespace brim
