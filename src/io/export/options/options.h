// The write options of model export, the root transform they give (unit,
// scale, rotation and up-axis turn) and the passes that apply it. Below the
// conversion and the writers, which all read them.
#pragma once

#include <cstdint>

#include "io/import/import.h"

namespace brim {

// Every field is 32 bits wide; the caller owns the record and a null
// pointer anywhere in export means the defaults.
struct ObjectsIOWriteOptions {
  uint32_t format;             // ModelFormat code; 0 = from the path
  uint32_t unit;               // 0 m, 1 cm, 2 mm, 3 inch; others act as 0
  float scale;                 // multiplies the unit factor
  uint32_t angles_in_radians;  // 0: rotation in degrees
  float rotation[3];           // Euler angles about x, y, z
  uint32_t z_up;               // 1: +Y of the mesh becomes +Z
  uint32_t triangulation;      // method handed to MeshTriangles_build
  uint32_t triangulate;        // non-zero: the conversion triangulates
  uint32_t write_normals;
  uint32_t write_uvs;
  uint32_t write_colors;
  uint32_t invert_v_flip;   // inverts the per-format V rule
  uint32_t texture_mode;    // 2: glTF refers to textures instead of embedding
  uint32_t max_influences;  // above 0: keep at most min(value, 8) per vertex
};

// Format 0, unit 0, scale 1, degrees, no rotation, no turn, triangulation
// 2, triangulate 0, normals, uvs and colours on, invert 0, texture mode 0,
// max influences 0. Null is ignored.
void ObjectsIO_write_options_init(ObjectsIOWriteOptions* options);

// The single-precision constants of the root transform.
inline constexpr float kObjectsIODegreesToRadians = 0.017453292f;
inline constexpr float kObjectsIOHalfPi = 1.5707964f;

// T (R S): scale s = unit factor x scale (1 when not above 0, NaN kept),
// then the Euler rotation Ry Rx Rz, then the +90 degree turn about X for
// z_up 1. No translation. Writes 16 column-major floats into out_matrix
// and s into out_scale when that is not null; returns out_matrix.
float* ObjectsIO_root_transform(float out_matrix[16], const ObjectsIOWriteOptions* options, float* out_scale);

// Points first..end-1 of three planes, in place, as affine points (no
// division by w).
void ObjectsIO_transform_points(float* x, float* y, float* z, uint64_t first, uint64_t end, const float matrix[16]);

// Whether texture V is written as 1 - v for a format under these options.
uint32_t ObjectsIO_flip_v_for_format(uint32_t format, const ObjectsIOWriteOptions* options);

}  // namespace brim
