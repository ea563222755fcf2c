// The glTF library's implementation, for builds that cannot link the
// system's shared library (the Windows cross build). Images are never
// decoded, so neither image codec is compiled in.
#if defined(BRIM_TINYGLTF_IMPLEMENTATION) && BRIM_TINYGLTF_IMPLEMENTATION
#define TINYGLTF_IMPLEMENTATION
#include "io/gltf/document/document.h"
#endif
