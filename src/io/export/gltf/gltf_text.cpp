// The glTF writer's small pieces: JSON strings, uris, file names, the GLB
// length rule, unit normals and the X rotation.
#include <cmath>

#include "io/export/gltf/gltf.h"

namespace brim {

namespace {
// Added to each computed GLB length, including the one stored in the file header, until it is set
// back to 0.
uint64_t g_length_bias = 0;
}  // namespace

// The last dot starts an extension only when it comes after the last separator: "a/scene.gltf"
// gives "a/scene.bin", but "v1.2/scene" gives "v1.2/scene.bin".
std::string ObjectsIO_gltf_buffer_path(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  const bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
  return (has_extension ? path.substr(0, dot) : path) + ".bin";
}

// Returns 0 when the total does not fit GLB's 32-bit length field. The JSON size is rounded up
// here but buffer_bytes is not, so it must already be a multiple of 4: 5 and 8 bytes give 12 + 8 +
// 8 + 8 + 8 = 44.
uint64_t ObjectsIO_glb_total_length(uint64_t json_bytes, uint64_t buffer_bytes) {
  const uint64_t j = (json_bytes + 3) & ~uint64_t{3};
  const uint64_t total = 12 + 8 + j + (buffer_bytes > 0 ? 8 + buffer_bytes : 0) + g_length_bias;
  return total > 4294967295ull ? 0 : total;
}

void ObjectsIO_glb_set_length_bias(uint64_t bias) { g_length_bias = bias; }

void ObjectsIO_gltf_unit_normal(float n[3]) {
  const double len = std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                               static_cast<double>(n[2]) * n[2]);
  if (!std::isfinite(len) || len == 0.0) {
    n[0] = 0.0f, n[1] = 1.0f, n[2] = 0.0f;
    return;
  }
  if (std::fabs(len - 1.0) <= 1e-4) return;  // unit normals keep their bits
  n[0] = static_cast<float>(n[0] / len);
  n[1] = static_cast<float>(n[1] / len);
  n[2] = static_cast<float>(n[2] / len);
}

void Mat4_rotation_x(float angle, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = 0.0f;
  const float c = std::cos(angle), s = std::sin(angle);
  out[0] = 1.0f;
  out[5] = c;
  out[6] = s;
  out[9] = -s;
  out[10] = c;
  out[15] = 1.0f;
}

}  // namespace brim
