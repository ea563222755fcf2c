// A stand-in for other copies of the libraries the engine compiles in (the
// glTF document library, simdjson, meshoptimizer) in the same process, as a
// host's other modules may ship their own: the names the engine would call,
// with answers of their own that never load, parse or reorder anything.
// Loaded first into the global scope, it takes every call that is bound by
// name through that scope, and counts it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#include <meshoptimizer.h>
#include <simdjson.h>
#include <tiny_gltf.h>

namespace {

uint64_t g_calls = 0;

bool Refuse(std::string* err) {
  ++g_calls;
  if (err) *err = "the stand-in copy of the glTF library answered";
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int brim_gltf_stand_in_loaded() { return 1; }
// Calls the stand-in has answered so far.
extern "C" __attribute__((visibility("default"))) uint64_t brim_stand_in_calls() { return g_calls; }

namespace tinygltf {

bool TinyGLTF::LoadASCIIFromString(Model*, std::string* err, std::string*, const char*, unsigned int,
                                   const std::string&, unsigned int) {
  return Refuse(err);
}
bool TinyGLTF::LoadASCIIFromFile(Model*, std::string* err, std::string*, const std::string&, unsigned int) {
  return Refuse(err);
}
bool TinyGLTF::LoadBinaryFromMemory(Model*, std::string* err, std::string*, const unsigned char*, unsigned int,
                                    const std::string&, unsigned int) {
  return Refuse(err);
}
bool TinyGLTF::LoadBinaryFromFile(Model*, std::string* err, std::string*, const std::string&, unsigned int) {
  return Refuse(err);
}
void TinyGLTF::SetFsCallbacks(FsCallbacks) { ++g_calls; }
void TinyGLTF::SetImageLoader(LoadImageDataFunction, void*) { ++g_calls; }
bool FileExists(const std::string&, void*) {
  ++g_calls;
  return false;
}
std::string ExpandFilePath(const std::string& path, void*) {
  ++g_calls;
  return path;
}
bool ReadWholeFile(std::vector<unsigned char>*, std::string* err, const std::string&, void*) { return Refuse(err); }
bool WriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  return Refuse(err);
}

}  // namespace tinygltf

// simdjson's two out-of-line names the fast reader reaches: the active
// implementation, here one that parses nothing, and the message table.
namespace simdjson {
namespace {

class StandInImplementation final : public implementation {
 public:
  StandInImplementation() : implementation("stand_in", "the stand-in copy of simdjson", 0) {}
  error_code create_dom_parser_implementation(size_t, size_t,
                                              std::unique_ptr<internal::dom_parser_implementation>&) const noexcept
      override {
    ++g_calls;
    return UNSUPPORTED_ARCHITECTURE;
  }
  error_code minify(const uint8_t*, size_t, uint8_t*, size_t&) const noexcept override {
    ++g_calls;
    return UNSUPPORTED_ARCHITECTURE;
  }
  bool validate_utf8(const char*, size_t) const noexcept override {
    ++g_calls;
    return false;
  }
};

}  // namespace

internal::atomic_ptr<const implementation>& get_active_implementation() {
  ++g_calls;
  static const StandInImplementation stand_in;
  static internal::atomic_ptr<const implementation> active{&stand_in};
  return active;
}

namespace internal {

// One entry per code, every one with the stand-in's own message.
#define M(code) {code, "the stand-in copy of simdjson answered"}
const error_code_info error_codes[] = {
    M(SUCCESS), M(CAPACITY), M(MEMALLOC), M(TAPE_ERROR), M(DEPTH_ERROR), M(STRING_ERROR), M(T_ATOM_ERROR),
    M(F_ATOM_ERROR), M(N_ATOM_ERROR), M(NUMBER_ERROR), M(UTF8_ERROR), M(UNINITIALIZED), M(EMPTY), M(UNESCAPED_CHARS),
    M(UNCLOSED_STRING), M(UNSUPPORTED_ARCHITECTURE), M(INCORRECT_TYPE), M(NUMBER_OUT_OF_RANGE),
    M(INDEX_OUT_OF_BOUNDS), M(NO_SUCH_FIELD), M(IO_ERROR), M(INVALID_JSON_POINTER), M(INVALID_URI_FRAGMENT),
    M(UNEXPECTED_ERROR), M(PARSER_IN_USE), M(OUT_OF_ORDER_ITERATION), M(INSUFFICIENT_PADDING),
    M(INCOMPLETE_ARRAY_OR_OBJECT), M(SCALAR_DOCUMENT_AS_VALUE), M(OUT_OF_BOUNDS), M(TRAILING_CONTENT),
};
#undef M
static_assert(sizeof error_codes / sizeof error_codes[0] == NUM_ERROR_CODES);

}  // namespace internal
}  // namespace simdjson

// The ten meshoptimizer names the engine calls: reorders that do nothing and
// decoders that fail.
void meshopt_optimizeVertexCache(unsigned int*, const unsigned int*, size_t, size_t) { ++g_calls; }
size_t meshopt_optimizeVertexFetchRemap(unsigned int*, const unsigned int*, size_t, size_t) {
  ++g_calls;
  return 0;
}
void meshopt_remapIndexBuffer(unsigned int*, const unsigned int*, size_t, const unsigned int*) { ++g_calls; }
void meshopt_remapVertexBuffer(void*, const void*, size_t, size_t, const unsigned int*) { ++g_calls; }
int meshopt_decodeVertexBuffer(void*, size_t, size_t, const unsigned char*, size_t) {
  ++g_calls;
  return -1;
}
int meshopt_decodeIndexBuffer(void*, size_t, size_t, const unsigned char*, size_t) {
  ++g_calls;
  return -1;
}
int meshopt_decodeIndexSequence(void*, size_t, size_t, const unsigned char*, size_t) {
  ++g_calls;
  return -1;
}
void meshopt_decodeFilterOct(void*, size_t, size_t) { ++g_calls; }
void meshopt_decodeFilterQuat(void*, size_t, size_t) { ++g_calls; }
void meshopt_decodeFilterExp(void*, size_t, size_t) { ++g_calls; }
