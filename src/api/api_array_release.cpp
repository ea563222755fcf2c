// The native and release exports shared by every array family.
#include "api/api_array_frame.h"
#include "api/shapeforge.h"

extern "C" {

// The native exports hand back the very pointer they are given, so the result owns nothing and
// lives only as long as the handle.
void* Vevuvez_FloatArray_native(FloatArray* a) { return a; }
void* Vevuvez_IntArray_native(IntArray* a) { return a; }
void* Vevuvez_BitArray_native(BitArray* a) { return a; }
void* Vevuvez_VectorArray_native(VectorArray* a) { return a; }
void* Vevuvez_Vector2Array_native(Vector2Array* a) { return a; }
void* Vevuvez_Vector4Array_native(Vector4Array* a) { return a; }

// Api_release gives the element storage back first and frees the record after it, so a pointer got
// from the native export is dead from here on too.
void Vevuvez_release_float_array(FloatArray* a) { brim::Api_release(brim::Api_float(a)); }
void Vevuvez_release_int_array(IntArray* a) { brim::Api_release(brim::Api_int(a)); }
void Vevuvez_release_bit_array(BitArray* a) { brim::Api_release(brim::Api_bits(a)); }
void Vevuvez_release_vector_array(VectorArray* a) { brim::Api_release(brim::Api_vec3(a)); }
void Vevuvez_release_vector2_array(Vector2Array* a) { brim::Api_release(brim::Api_vec2(a)); }
void Vevuvez_release_vector4_array(Vector4Array* a) { brim::Api_release(brim::Api_vec4(a)); }

}  // extern "C"
