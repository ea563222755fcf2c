/*
 * Turns a prim's ordered transform ops into 4x4 matrices and chains them up the hierarchy. The
 * world transform walks from the prim to its ancestors and asks for each local transform; that one
 * reads the op order and evaluates the ops by name; an op's type and numbers then select a matrix
 * builder. Matrices act on row vectors, with the translation in elements 12 to 14, so in a product
 * the left factor is applied first. The evaluating functions start from the identity, so a caller
 * gets a usable matrix even when they return 0.
 */
#include <cmath>
#include <cstring>

#include "runtime/math/math.h"
#include "usd/crate_values/crate_values.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

constexpr uint32_t kTokenXformOpOrder = 33;
constexpr char kResetXformStack[] = "!resetXformStack!";
constexpr char kInvert[] = "!invert!";
// "xformOp:", whatever its characters are.
constexpr size_t kOpNamespace = 8;
constexpr double kPi = 3.14159265358979323846;
// An imaginary part this short has no axis: the identity.
constexpr double kQuatNoAxis = 1e-10;

void identity(double m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

bool type_is(const char* type, size_t length, const char* name) {
  return length == std::strlen(name) && std::memcmp(type, name, length) == 0;
}

// The op's matrix from its numbers; false for an unknown type or too few numbers.
bool op_matrix(const char* type, size_t length, const double* c, uint64_t n, double out[16]) {
  identity(out);
  if (type_is(type, length, "translate")) {
    if (n < 3) return false;
    out[12] = c[0];
    out[13] = c[1];
    out[14] = c[2];
    return true;
  }
  if (type_is(type, length, "scale")) {
    if (n < 3) return false;
    out[0] = c[0];
    out[5] = c[1];
    out[10] = c[2];
    return true;
  }
  if (length == 7 && std::memcmp(type, "rotate", 6) == 0 && type[6] >= 'X' && type[6] <= 'Z') {
    if (n < 1) return false;
    BrimUsdMatrix_axis_rotation(type[6] - 'X', c[0], out);
    return true;
  }
  if (length == 9 && std::memcmp(type, "rotate", 6) == 0) {
    // The letters are checked before anything is multiplied, so a rejected type leaves out as the
    // identity.
    for (int k = 6; k < 9; ++k) {
      if (type[k] < 'X' || type[k] > 'Z') return false;
    }
    if (n < 3) return false;
    // The letters give the order, but the angles stay in x, y, z order. For rotateZYX with (10,
    // 20, 30), the turn is 30 degrees about Z first, then 20 about Y, then 10 about X.
    for (int k = 6; k < 9; ++k) {
      const int axis = type[k] - 'X';
      double r[16];
      BrimUsdMatrix_axis_rotation(axis, c[axis], r);
      BrimUsdMatrix_multiply(out, r, out);
    }
    return true;
  }
  if (type_is(type, length, "orient")) {
    if (n < 4) return false;
    BrimUsdMatrix_from_quat(c[0], c[1], c[2], c[3], out);
    return true;
  }
  if (type_is(type, length, "transform")) {
    if (n < 16) return false;
    std::memcpy(out, c, 16 * sizeof(double));
    return true;
  }
  return false;
}

}  // namespace

// Callers in this file pass out as one of the factors too, so the product has to work in place.
void BrimUsdMatrix_multiply(const double a[16], const double b[16], double out[16]) { Mat4d_multiply(out, a, b); }

int BrimUsdMatrix_invert(const double m[16], double out[16]) { return Mat4d_cofactor_inverse(m, out) != 0.0 ? 1 : 0; }

void BrimUsdMatrix_axis_rotation(int axis, double degrees, double out[16]) {
  identity(out);
  const double t = degrees * kPi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  // The two axes after the given one, in cyclic order, span the plane of rotation. Axis 1 gives i
  // = 2 and j = 0, so 90 degrees about Y takes Z to X.
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  out[4 * i + i] = c;
  out[4 * i + j] = s;
  out[4 * j + i] = -s;
  out[4 * j + j] = c;
}

void BrimUsdMatrix_from_quat(double x, double y, double z, double w, double out[16]) {
  identity(out);
  const double e = std::sqrt(x * x + y * y + z * z);
  if (e <= kQuatNoAxis) return;
  // The angle comes from w alone and the imaginary part gives just the axis, so the input need not
  // have unit length. For (0, 0, 2, 0), h is 90 degrees and the axis is Z, which yields a half
  // turn: out[0] and out[5] become -1. The clamp keeps acos within its domain.
  const double h = std::acos(w < -1 ? -1 : w > 1 ? 1 : w);
  const double s = std::sin(h);
  x = x / e * s;
  y = y / e * s;
  z = z / e * s;
  w = std::cos(h);
  const double length = std::sqrt(x * x + y * y + z * z + w * w);
  if (length > 0) {
    x /= length;
    y /= length;
    z /= length;
    w /= length;
  }
  out[0] = 1 - 2 * (y * y + z * z);
  out[1] = 2 * (x * y + z * w);
  out[2] = 2 * (x * z - y * w);
  out[4] = 2 * (x * y - z * w);
  out[5] = 1 - 2 * (x * x + z * z);
  out[6] = 2 * (y * z + x * w);
  out[8] = 2 * (x * z + y * w);
  out[9] = 2 * (y * z - x * w);
  out[10] = 1 - 2 * (x * x + y * y);
}

// Returns 0 when op names no usable transform op and 1 when it does. An op attribute whose value
// is missing or blocked also returns 1, with the identity, so it counts as applied without moving
// anything.
int BrimUsdStage_eval_xform_op(brimusd::Stage* stage, int32_t prim, const char* op, double time, int flags,
                               double out[16]) {
  identity(out);
  if (!op) return 0;
  const size_t invert_length = sizeof kInvert - 1;
  const bool invert = std::strncmp(op, kInvert, invert_length) == 0;
  if (invert) op += invert_length;
  const size_t length = std::strlen(op);
  // The name is only searched for, never added: a text absent from the token table cannot name a
  // property of the prim.
  const uint32_t token = length ? BrimUsdTokens_find(&stage->tables->tokens, op, length) : 0;
  if (token == 0) return 0;
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, token);
  if (!p || !(p->flags & kBrimUsdPropAttribute)) return 0;
  BrimUsdValue v;
  if (!BrimUsdStage_resolve_value(stage, p, time, flags, &v) || (v.flags & kBrimUsdValueFlagBlocked)) return 1;
  double c[16] = {};
  uint64_t n = 0;
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(v.value_type);
  if (v.data && row.components > 0 && row.scalar_kind != kBrimUsdScalarToken && row.scalar_kind != kBrimUsdScalarNone) {
    n = uint64_t(row.components) * v.count;
    // The cap matches the size of c; an array value could bring more numbers than a matrix holds.
    if (n > 16) n = 16;
    for (uint64_t i = 0; i < n; ++i) c[i] = BrimUsdValue_element(row.scalar_kind, v.data, i);
  }
  if (length <= kOpNamespace) return 0;
  const char* type = op + kOpNamespace;
  // The type ends at the next colon, so xformOp:translate:pivot is evaluated as a translate.
  const char* colon = std::strchr(type, ':');
  const size_t type_length = colon ? size_t(colon - type) : std::strlen(type);
  if (!op_matrix(type, type_length, c, n, out)) {
    identity(out);
    return 0;
  }
  if (invert) BrimUsdMatrix_invert(out, out);  // a singular matrix stays as it is
  return 1;
}

// Returns 1 when at least one op was applied. A reset marker followed by no usable op returns 0
// but still sets reset, so callers need to look at both.
int BrimUsdStage_local_transform(brimusd::Stage* stage, int32_t prim, double time, int flags, double out[16],
                                 int* reset) {
  identity(out);
  if (reset) *reset = 0;
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, kTokenXformOpOrder);
  if (!p || !(p->flags & kBrimUsdPropAttribute)) return 0;
  BrimUsdValue order;
  if (!BrimUsdStage_resolve_value(stage, p, time, flags, &order)) return 0;
  if (order.value_type != kBrimUsdTypeToken || !(order.flags & kBrimUsdValueFlagArray) || order.count == 0 ||
      !order.data)
    return 0;
  // The order's tokens may be a view of layer memory: copied out first, since
  // resolving the ops below may interpolate into the same thread's ring.
  std::vector<uint32_t> ops(order.count);
  std::memcpy(ops.data(), order.data, ops.size() * sizeof(uint32_t));
  bool applied = false;
  for (size_t i = 0; i < ops.size(); ++i) {
    const char* text = BrimUsdTokens_text(&stage->tables->tokens, ops[i], nullptr);
    if (std::strcmp(text, kResetXformStack) == 0) {
      // The marker is accepted in first place only. Found later, it voids the whole order:
      // identity, no reset, and 0.
      if (i == 0) {
        if (reset) *reset = 1;
        continue;
      }
      identity(out);
      if (reset) *reset = 0;
      return 0;
    }
    double m[16];
    if (BrimUsdStage_eval_xform_op(stage, prim, text, time, flags, m)) {
      // The new op goes on the left, so the last op in the order acts on a point first. With a
      // translate by (10, 0, 0) followed by a scale of 2, the point (1, 0, 0) is scaled to 2 and
      // then moved to 12.
      BrimUsdMatrix_multiply(m, out, out);
      applied = true;
    }
  }
  return applied ? 1 : 0;
}

void BrimUsdStage_world_transform(brimusd::Stage* stage, int32_t prim, double time, int flags, double out[16]) {
  identity(out);
  for (int32_t p = prim; p != -1;) {
    // Prim 0 ends the walk and contributes no transform of its own, as does a prototype root
    // below.
    if (p < 0 || size_t(p) >= stage->prims.size() || p == 0) break;
    if (stage->prims[p].flags & kBrimUsdPrimPrototypeRoot) break;
    double local[16];
    int reset = 0;
    BrimUsdStage_local_transform(stage, p, time, flags, local, &reset);
    // The return value of the local transform is not needed: on 0 it has left the identity in
    // local. A prim that resets still contributes its own matrix, and only its ancestors are cut
    // off.
    BrimUsdMatrix_multiply(out, local, out);
    if (reset) break;
    p = stage->prims[p].parent;
  }
}

}  // namespace brim
