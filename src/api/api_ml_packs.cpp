// Exports of the tensor kernels: weight files ("BRMMLW01"): 0 success, 1 failure.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/packs/packs.h"
#include "ml/vec/vec.h"

extern "C" {

int32_t DuradazAD_weights_save(const char* path, const float* values, int32_t count) {
  brim::ML_require_cpu();
  return brim::ML_weights_save(path, values, count);
}

int32_t DuradazAD_pack_save(const char* path, const float* values, int32_t count) {
  brim::ML_require_cpu();
  return brim::ML_weights_save(path, values, count);
}

int32_t DuradazAD_weights_load(const char* path, float* buffer, int32_t capacity, int32_t* count_out) {
  brim::ML_require_cpu();
  return brim::ML_weights_load(path, buffer, capacity, count_out);
}

int32_t DuradazAD_pack_load(VevuvezMLPack** pack_out, const char* path) {
  brim::ML_require_cpu();
  return brim::ML_pack_load(pack_out, path);
}

int32_t DuradazAD_pack_count(const VevuvezMLPack* pack) {
  brim::ML_require_cpu();
  return brim::ML_pack_count(pack);
}

float* DuradazAD_pack_data(const VevuvezMLPack* pack) {
  brim::ML_require_cpu();
  return brim::ML_pack_data(pack);
}

void DuradazAD_pack_free(VevuvezMLPack* pack) {
  brim::ML_require_cpu();
  brim::ML_pack_free(pack);
}

}  // extern "C"
