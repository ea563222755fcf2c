// Fuzz target of the .blend container: header, block scan, struct
// catalogue and address index over the raw bytes, then every lookup and
// reader the importer leans on, over every block.
#include <cstdint>
#include <string>

#include "blend/container/container.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"

using namespace brim_blend;

// Parses the input as a container and, if that succeeds, drives the lookups and readers with
// indices, fields and pointers taken from the file itself. Results are summed into sink so that
// the calls count as used. A rejected input is a normal outcome and goes straight to the release
// at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BlendFile file;
  BlendFile_init(&file);
  file.data = data;
  file.data_size = size;
  std::string error;
  if (BlendFile_parse(&file, &error)) {
    const int32_t id = BlendFile_struct_index(&file, "ID");
    const DnaFieldRef name = BlendFile_field(&file, id, "name");
    uint64_t sink = 0;
    // The caps of 4096 blocks, 64 fields and 2 elements bound the work per input.
    for (uint32_t b = 0; b < file.blocks.size() && b < 4096; ++b) {
      const View v = BlendFile_block_view(&file, b);
      const int32_t s = BlendFile_block_struct(&file, b);
      sink += BlendFile_read_string(&file, v, name).size();
      if (s >= 0) {
        const DnaStruct& st = file.dna_structs[s];
        for (int32_t m = 0; m < st.field_count && m < 64; ++m) {
          const DnaField& f = file.dna_fields[st.first_field + m];
          const DnaFieldRef ref = BlendFile_field(&file, s, f.bare_name);
          // Index 1 lies past the end of a single-element field, so the readers' range handling
          // runs too.
          for (uint64_t i = 0; i < 2; ++i) {
            sink += static_cast<uint64_t>(BlendFile_read_int(&file, v, ref, i, 0));
            // Compared with 0 instead of cast, because converting a NaN or out-of-range float to
            // an integer is undefined.
            sink += static_cast<uint64_t>(BlendFile_read_float(&file, v, ref, i, 0) != 0);
            const uint64_t p = BlendFile_read_pointer(&file, v, ref, i);
            const View r = BlendFile_resolve(&file, v, p);
            sink += r.size + BlendView_text(r).size() + BlendFile_field_view(&file, v, ref, i).size;
          }
          sink += BlendFile_read_string(&file, v, ref).size();
        }
      }
      sink += BlendFile_pointer_element(&file, v, 1) + BlendFile_pointer_at(&file, v, 3);
      uint8_t copy[64];
      // 4 x 16 = 64 bytes, exactly the size of copy.
      sink += BlendFile_copy_array(&file, v, 0, copy, 4, 16) ? 1 : 0;
    }
    if (!file.blocks.empty()) {
      const View first = BlendFile_block_view(&file, 0);
      sink += BlendFile_find_id(&file, std::string_view(reinterpret_cast<const char*>(first.data),
                                                        first.size < 8 ? first.size : 8));
    }
    volatile uint64_t keep = sink;
    (void)keep;
  }
  // The bytes belong to the fuzzer: nothing is owned or mapped.
  file.data = nullptr;
  file.data_size = 0;
  BlendFile_release(&file);
  return 0;
}
