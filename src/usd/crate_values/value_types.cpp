/*
 * Holds the constant table that describes how values of each type are laid out, and the lookup
 * that hands out its rows. A row's position is its type id, so the rows must stay in the order of
 * the value-type enum. The decoder derives layouts from them: Matrix3d has 72 bytes and 9
 * components, so each scalar takes 8 bytes. An element size of 0 marks types that cannot be stored
 * as arrays.
 */
#include "usd/crate_values/crate_values.h"

namespace brim {

namespace {

// name, scalar kind, components, element bytes, sized, compressible, linear algebra
constexpr BrimUsdCrateValueType kTypes[kBrimUsdCrateValueTypeCount] = {
    {"Invalid", 0, 0, 0, 0, 0, 0},
    {"Bool", 1, 1, 1, 1, 0, 0},
    {"UChar", 2, 1, 1, 1, 0, 0},
    {"Int", 3, 1, 4, 1, 1, 0},
    {"UInt", 4, 1, 4, 1, 1, 0},
    {"Int64", 5, 1, 8, 1, 1, 0},
    {"UInt64", 6, 1, 8, 1, 1, 0},
    {"Half", 7, 1, 2, 1, 1, 0},
    {"Float", 8, 1, 4, 1, 1, 0},
    {"Double", 9, 1, 8, 1, 1, 0},
    {"String", 10, 1, 4, 1, 0, 0},
    {"Token", 10, 1, 4, 1, 0, 0},
    {"AssetPath", 10, 1, 4, 1, 0, 0},
    {"Matrix2d", 9, 4, 32, 1, 0, 1},
    {"Matrix3d", 9, 9, 72, 1, 0, 1},
    {"Matrix4d", 9, 16, 128, 1, 0, 1},
    {"Quatd", 9, 4, 32, 1, 0, 0},
    {"Quatf", 8, 4, 16, 1, 0, 0},
    {"Quath", 7, 4, 8, 1, 0, 0},
    {"Vec2d", 9, 2, 16, 1, 0, 1},
    {"Vec2f", 8, 2, 8, 1, 0, 1},
    {"Vec2h", 7, 2, 4, 1, 0, 0},
    {"Vec2i", 3, 2, 8, 1, 0, 1},
    {"Vec3d", 9, 3, 24, 1, 0, 1},
    {"Vec3f", 8, 3, 12, 1, 0, 1},
    {"Vec3h", 7, 3, 6, 1, 0, 1},
    {"Vec3i", 3, 3, 12, 1, 0, 1},
    {"Vec4d", 9, 4, 32, 1, 0, 1},
    {"Vec4f", 8, 4, 16, 1, 0, 1},
    {"Vec4h", 7, 4, 8, 1, 0, 1},
    {"Vec4i", 3, 4, 16, 1, 0, 1},
    {"Dictionary", 0, 0, 0, 0, 0, 0},
    {"TokenListOp", 0, 0, 0, 0, 0, 0},
    {"StringListOp", 0, 0, 0, 0, 0, 0},
    {"PathListOp", 0, 0, 0, 0, 0, 0},
    {"ReferenceListOp", 0, 0, 0, 0, 0, 0},
    {"IntListOp", 0, 0, 0, 0, 0, 0},
    {"Int64ListOp", 0, 0, 0, 0, 0, 0},
    {"UIntListOp", 0, 0, 0, 0, 0, 0},
    {"UInt64ListOp", 0, 0, 0, 0, 0, 0},
    {"PathVector", 0, 0, 0, 0, 0, 0},
    {"TokenVector", 0, 0, 0, 0, 0, 0},
    {"Specifier", 0, 0, 0, 0, 0, 0},
    {"Permission", 0, 0, 0, 0, 0, 0},
    {"Variability", 0, 0, 0, 0, 0, 0},
    {"VariantSelectionMap", 0, 0, 0, 0, 0, 0},
    {"TimeSamples", 0, 0, 0, 0, 0, 0},
    {"Payload", 0, 0, 0, 0, 0, 0},
    {"DoubleVector", 0, 0, 0, 0, 0, 0},
    {"LayerOffsetVector", 0, 0, 0, 0, 0, 0},
    {"StringVector", 0, 0, 0, 0, 0, 0},
    {"ValueBlock", 0, 0, 0, 0, 0, 0},
    {"Value", 0, 0, 0, 0, 0, 0},
    {"UnregisteredValue", 0, 0, 0, 0, 0, 0},
    {"UnregisteredValueListOp", 0, 0, 0, 0, 0, 0},
    {"PayloadListOp", 0, 0, 0, 0, 0, 0},
    {"TimeCode", 9, 1, 8, 1, 0, 0},
    {"PathExpression", 10, 1, 4, 1, 0, 0},
    {"Relocates", 0, 0, 0, 0, 0, 0},
    {"Spline", 0, 0, 0, 0, 0, 0},
    {"AnimationBlock", 0, 0, 0, 0, 0, 0},
};

}  // namespace

// The type field of a representation is 8 bits wide, so a file can present ids from 61 to 255,
// which would index past the table. Id 200 gets row 0 instead, whose element size of 0 makes
// decode reject an array of that type. The reference points to static storage and stays valid.
const BrimUsdCrateValueType& BrimUsdCrate_value_type(uint32_t id) {
  return kTypes[id < kBrimUsdCrateValueTypeCount ? id : 0];
}

}  // namespace brim
