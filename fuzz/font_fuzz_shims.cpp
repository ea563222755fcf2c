// Stand-ins for the engine's heap and file reader, so the font unit can be
// fuzzed on its own under the C library's allocator (which ASan watches).
#include <cstddef>
#include <cstdlib>

namespace brim {
void* Heap_alloc(size_t size) { return std::malloc(size ? size : 1); }
void Heap_free(void* p) { std::free(p); }
void* Heap_realloc(void* p, size_t size) { return std::realloc(p, size); }
int BrimFileIO_read_file(const char*, char** out, size_t* length) {
  *out = nullptr;
  *length = 0;
  return 0;
}
}  // namespace brim
