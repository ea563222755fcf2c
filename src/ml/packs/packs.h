// Weight files ("BRMMLW01", a little-endian uint32 count, then the float32
// values) and the packs that hold a loaded file. Every function answers 0 for
// success and 1 for failure, with no message.
#pragma once

#include <cstdint>

#include "ml/runner/ml_records.h"

namespace brim {

int32_t ML_weights_save(const char* path, const float* values, int32_t count);
// Reads into the caller's buffer of `capacity` values.
int32_t ML_weights_load(const char* path, float* buffer, int32_t capacity, int32_t* count_out);
// A new pack in *pack_out (null on failure). The count is checked against
// the file's size before anything is allocated.
int32_t ML_pack_load(VevuvezMLPack** pack_out, const char* path);
int32_t ML_pack_count(const VevuvezMLPack* pack);
float* ML_pack_data(const VevuvezMLPack* pack);
void ML_pack_free(VevuvezMLPack* pack);

}  // namespace brim
