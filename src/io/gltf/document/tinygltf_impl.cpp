// The glTF library's implementation, compiled into the engine under its
// hidden visibility so that the engine's calls never bind to another copy
// of the library loaded in the same process. Images are never decoded, so
// neither image codec is compiled in.
#if defined(BRIM_TINYGLTF_IMPLEMENTATION) && BRIM_TINYGLTF_IMPLEMENTATION
#define TINYGLTF_IMPLEMENTATION
#include "io/gltf/document/document.h"
#endif
