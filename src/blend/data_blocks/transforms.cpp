/*
 * Builds 4 x 4 float matrices from quaternions, Euler angles and axis-angle pairs, reads stored
 * ones, and names modifier types. Euler angles become three single-axis matrices multiplied in the
 * order asked for, while an axis and angle go through a quaternion. Matrices act on column
 * vectors, so the rightmost factor of a product applies first. Degenerate input falls back to the
 * identity.
 */
#include <cmath>
#include <cstring>

#include "blend/data_blocks/data_blocks.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

// A positive quarter turn takes y to z: column 1 becomes (0, 0, 1).
void rotation_x(float out[16], float a) {
  Matrix4_identity(out);
  const float c = std::cos(a), s = std::sin(a);
  out[5] = c;
  out[6] = s;
  out[9] = -s;
  out[10] = c;
}

// The sines sit the other way round than in the x and z versions, so that a positive quarter turn
// takes z to x.
void rotation_y(float out[16], float a) {
  Matrix4_identity(out);
  const float c = std::cos(a), s = std::sin(a);
  out[0] = c;
  out[2] = -s;
  out[8] = s;
  out[10] = c;
}

void rotation_z(float out[16], float a) {
  Matrix4_identity(out);
  const float c = std::cos(a), s = std::sin(a);
  out[0] = c;
  out[1] = s;
  out[4] = -s;
  out[5] = c;
}

void product3(float out[16], const float a[16], const float b[16], const float c[16]) {
  float ab[16];
  Blend_mat4_mul(ab, a, b);
  Blend_mat4_mul(out, ab, c);
}

}  // namespace

void Matrix4_identity(float out[16]) {
  // Indices 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void Blend_mat4_mul(float out[16], const float a[16], const float b[16]) {
  // Sums go to a local first, because with out equal to a or b a direct write would change inputs
  // that later sums still read.
  float r[16];
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      // Row of a times column of b. For translations of 1 and 2 along x, element 12 is 1 * 2 + 1 *
      // 1 = 3.
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      r[col * 4 + row] = sum;
    }
  std::memcpy(out, r, sizeof(r));
}

void Blend_mat4_from_quat(float out[16], const float q[4]) {
  Matrix4_identity(out);
  const double len = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
  // Written as a negation so that a NaN length also returns the identity; len < 1e-12 would let it
  // through.
  if (!(len >= 1e-12)) return;
  // For q = (1, 0, 0, 1), w and z are about 0.707, so out[0] is 0 and out[1] is 1: a quarter turn
  // about z.
  const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
  out[0] = float(1 - 2 * (y * y + z * z));
  out[1] = float(2 * (x * y + w * z));
  out[2] = float(2 * (x * z - w * y));
  out[4] = float(2 * (x * y - w * z));
  out[5] = float(1 - 2 * (x * x + z * z));
  out[6] = float(2 * (y * z + w * x));
  out[8] = float(2 * (x * z + w * y));
  out[9] = float(2 * (y * z - w * x));
  out[10] = float(1 - 2 * (x * x + y * y));
}

void Euler_to_matrix(float out[16], const float angles[3], int32_t order) {
  float rx[16], ry[16], rz[16];
  rotation_x(rx, angles[0]);
  rotation_y(ry, angles[1]);
  rotation_z(rz, angles[2]);
  // Factors stand in reverse of the mode's name: XYZ multiplies rz, ry, rx, so x turns first.
  switch (order) {
    case 2: product3(out, ry, rz, rx); break;  // XZY
    case 3: product3(out, rz, rx, ry); break;  // YXZ
    case 4: product3(out, rx, rz, ry); break;  // YZX
    case 5: product3(out, ry, rx, rz); break;  // ZXY
    case 6: product3(out, rx, ry, rz); break;  // ZYX
    default: product3(out, rz, ry, rx); break; // XYZ
  }
}

void AxisAngle_to_matrix(float out[16], const float axis[3], float angle) {
  const double len = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] + double(axis[2]) * axis[2]);
  if (!(len >= 1e-12)) {
    Matrix4_identity(out);
    return;
  }
  // Half the angle goes into the quaternion, and dividing by len makes the axis unit length. Axis
  // (0, 0, 2) with a half turn gives s = 0.5 and q of about (0, 0, 0, 1).
  const double s = std::sin(angle * 0.5) / len;
  const float q[4] = {float(std::cos(angle * 0.5)), float(axis[0] * s), float(axis[1] * s), float(axis[2] * s)};
  Blend_mat4_from_quat(out, q);
}

void BlendImport_read_matrix(float out[16], const BlendFile* file, const View& view, const DnaFieldRef& field) {
  // The identity written here also supplies the fallback for each element read below.
  Matrix4_identity(out);
  if (field.offset < 0 || field.count < 16) return;
  for (int k = 0; k < 16; ++k)
    out[k] = static_cast<float>(BlendFile_read_float(file, view, field, static_cast<uint64_t>(k), out[k]));
}

const char* Blend_modifier_type_name(uint32_t type) {
  // Indexed by type number, so entries must keep their positions: 5 is Mirror and 12 is Array, as
  // BlendImport_modifier expects.
  static const char* const kNames[61] = {
      nullptr,           "Subdivision Surface", "Lattice",          "Curve",           "Build",
      "Mirror",          "Decimate",            "Wave",             "Armature",        "Hook",
      "Soft Body",       "Boolean",             "Array",            "Edge Split",      "Displace",
      "UV Project",      "Smooth",              "Cast",             "Mesh Deform",     "Particle System",
      "Particle Instance", "Explode",           "Cloth",            "Collision",       "Bevel",
      "Shrinkwrap",      nullptr,               "Mask",             "Simple Deform",   "Multiresolution",
      "Surface",         nullptr,               nullptr,            "Solidify",        "Screw",
      "Warp",            "Vertex Weight",       "Vertex Weight",    "Vertex Weight",   "Ocean",
      "Dynamic Paint",   "Remesh",              "Skin",             "Laplacian Smooth", "Triangulate",
      "UV Warp",         "Mesh Cache",          "Laplacian Deform", "Wireframe",       "Data Transfer",
      "Normal Edit",     "Corrective Smooth",   "Mesh Sequence Cache", "Surface Deform", "Weighted Normal",
      "Weld",            "Fluid",               "Geometry Nodes",   nullptr,           nullptr,
      "Volume to Mesh"};
  // The range test must come first, and its 60 has to follow the table's size.
  if (type > 60 || !kNames[type]) return "Modifier";
  return kNames[type];
}

}  // namespace brim_blend
