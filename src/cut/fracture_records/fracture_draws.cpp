// Seeded draws, shell seeds, lattice indices and generation stamps.
#include <cmath>
#include <cstring>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

namespace {
constexpr double kLatticeLimit = 4611686018427387904.0;  // 2^62
}

// The top 23 bits become the mantissa of a float in [1, 2), and subtracting 1 gives [0, 1) in
// steps of 2^-23. z = 2^63 gives 1.5 - 1 = 0.5.
float Fracture_unit_from_bits(uint64_t z) {
  const uint32_t bits = static_cast<uint32_t>(z >> 41) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

uint64_t Fracture_draw_bounded(uint64_t* state, uint64_t n) {
  if (n == 0) return 0;
  // Low halves below this are redrawn, which leaves every result equally likely. For n = 3 it is
  // 1, so only a low half of 0 is rejected.
  const uint64_t threshold = (0 - n) % n;  // (2^64 - n) mod n
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(Fracture_draw(state)) * n;
    if (static_cast<uint64_t>(m) >= threshold) return static_cast<uint64_t>(m >> 64);
  }
}

uint64_t Fracture_shell_seed(uint64_t seed, uint32_t shell_count, uint32_t shell) {
  if (shell_count == 1) return seed;
  return SplitMix64_at(seed, uint64_t{shell} + 1);
}

// Clamping comes before the cast because converting NaN or an out-of-range double to int64_t is
// undefined.
int64_t Fracture_lattice_index(double v) {
  if (std::isnan(v)) return 0;
  if (v > kLatticeLimit) v = kLatticeLimit;
  if (v < -kLatticeLimit) v = -kLatticeLimit;
  return static_cast<int64_t>(v);
}

void FractureStamp_bump(uint32_t* stamps, uint64_t count, uint32_t* current) {
  // Old marks could match again after a wrap, so they are cleared and counting restarts at 1; 0
  // stays the unmarked value.
  if (*current == 0xFFFFFFFFu) {
    if (stamps && count) std::memset(stamps, 0, count * sizeof *stamps);
    *current = 1;
    return;
  }
  ++*current;
}

}  // namespace brim
