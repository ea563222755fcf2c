// Lane forms shared by the evaluator's files; not part of the contract.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace brim_mtlx {

// Mtlx_noise_gradient of eight points, bit for bit the scalar result.
__m256 Mtlx_noise_gradient8(__m256 x, __m256 y, __m256 z, int32_t channel);

}  // namespace brim_mtlx
