// The records of the .blend reader, declared once for every module of the
// layer: the opened file with its block list, struct catalogue and address
// index, the byte window every reader goes through, the resolved member
// descriptor, and the byte-order loads all of them share. Functions live in
// the modules: container (open, inflate, header, block scan), sdna
// (catalogue and member lookup), views (index, windows, value readers),
// paths, libraries, dna (import context) and lists.
//
// The import context and the scene records that the native importer fills
// are in blend_scene.h beside this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"

namespace brim_blend {

// The four code bytes of a block as stored, compared as one raw word.
constexpr uint32_t Blend_code(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kBlendCodeENDB = Blend_code('E', 'N', 'D', 'B');
constexpr uint32_t kBlendCodeDNA1 = Blend_code('D', 'N', 'A', '1');
constexpr uint32_t kBlendCodeDATA = Blend_code('D', 'A', 'T', 'A');
constexpr uint32_t kBlendCodeGLOB = Blend_code('G', 'L', 'O', 'B');
constexpr uint32_t kBlendCodeREND = Blend_code('R', 'E', 'N', 'D');
constexpr uint32_t kBlendCodeUSER = Blend_code('U', 'S', 'E', 'R');
constexpr uint32_t kBlendCodeTEST = Blend_code('T', 'E', 'S', 'T');
constexpr uint32_t kBlendCodeID = Blend_code('I', 'D', 0, 0);
constexpr uint32_t kBlendCodeLI = Blend_code('L', 'I', 0, 0);

constexpr uint32_t kBlendNoBlock = 0xFFFFFFFFu;

// ------------------------------------------------------------ byte order

inline uint16_t Blend_load_u16(const uint8_t* p, bool big_endian) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return big_endian ? __builtin_bswap16(v) : v;
}
inline uint32_t Blend_load_u32(const uint8_t* p, bool big_endian) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return big_endian ? __builtin_bswap32(v) : v;
}
inline uint64_t Blend_load_u64(const uint8_t* p, bool big_endian) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return big_endian ? __builtin_bswap64(v) : v;
}

// ------------------------------------------------------------ options

// How a file is opened. Made by BlendReadOptions_init; the caller may change
// any field afterwards.
struct BlendReadOptions {
  uint32_t parallel;             // the pool may decode zstd frames and pre-touch pages
  uint32_t allow_mapping;        // uncompressed bytes may be read in place from the mapping
  uint64_t max_inflated_bytes;   // largest inflated size taken from a compressed file
};

// ------------------------------------------------------------ struct catalogue

// Value kinds of struct members.
enum DnaKind : uint8_t {
  kDnaNone = 0,
  kDnaInt8 = 1,
  kDnaUInt8 = 2,
  kDnaInt16 = 3,
  kDnaUInt16 = 4,
  kDnaInt32 = 5,
  kDnaUInt32 = 6,
  kDnaInt64 = 7,
  kDnaUInt64 = 8,
  kDnaFloat = 9,
  kDnaDouble = 10,
  kDnaPointer = 11,
  kDnaFunction = 12,
  kDnaStruct = 13,
  kDnaOther = 14,
};

struct DnaStruct {
  int16_t type;        // type index
  int32_t size;        // type length of that type
  int32_t first_field; // index of its first member in BlendFile::dna_fields
  int32_t field_count;
};

// One member of a struct. Sizes and offsets are kept wide so that a crafted
// catalogue cannot wrap them; lookups refuse what does not fit 31 bits.
struct DnaField {
  int16_t type;
  int16_t name;
  int64_t offset;
  int64_t total_size;
  int64_t element_size;
  int64_t count;
  uint8_t kind;
  uint8_t pointer_depth;
  std::string_view bare_name;  // into the NAME table
};

// A resolved member: where the value lies in structs of one file. offset -1
// means missing, and every reader then gives its default.
struct DnaFieldRef {
  int32_t offset = -1;
  int32_t total_size = 0;
  int32_t element_size = 0;
  int32_t count = 0;
  int16_t type = -1;  // struct index for embedded structs, else the type index
  uint8_t kind = 0;
  uint8_t pointer_depth = 0;
};

// ------------------------------------------------------------ the file

struct BlendBlock {
  uint32_t code;
  int32_t sdna;
  uint64_t old_address;
  uint64_t length;
  uint64_t count;
  const uint8_t* data;
  uint32_t owner;  // the ID block this one belongs to (itself for an ID block)
};

// (old address, block index), the entries of the address lists.
struct BlendAddress {
  uint64_t address;
  uint32_t block;
};

// One .blend file in memory, read-only after a successful open and then safe
// to read from any number of threads. Text views of the catalogue point into
// `data`, so they live exactly as long as the file.
struct BlendFile {
  std::string path;
  std::string directory;

  double read_ms = 0, inflate_ms = 0, scan_ms = 0, sdna_ms = 0, index_ms = 0;
  uint64_t file_bytes = 0;
  uint64_t data_bytes = 0;
  uint32_t zstd_frames = 0;
  uint32_t compression = 0;  // 0 none, 1 gzip, 2 zstd
  uint32_t mapped = 0;

  // Bytes that are not read in place, from BlendBytes_alloc (owned_vm 1)
  // or malloc (0), so that a failed allocation is a value and not an
  // exception.
  uint8_t* owned = nullptr;
  uint64_t owned_size = 0;
  uint32_t owned_vm = 0;
  brim::BrimFileMap map{};  // kept while mapped == 1

  const uint8_t* data = nullptr;
  uint64_t data_size = 0;

  int32_t version = 0;
  int32_t pointer_size = 0;
  int32_t format_version = 0;
  int32_t header_size = 0;
  uint8_t big_endian = 0;

  std::vector<BlendBlock> blocks;

  // Struct catalogue.
  std::vector<std::string_view> dna_names;
  std::vector<std::string_view> dna_types;
  std::vector<uint16_t> dna_type_lengths;
  std::vector<int32_t> dna_type_struct;
  std::vector<DnaStruct> dna_structs;
  std::vector<DnaField> dna_fields;
  std::unordered_map<std::string_view, int32_t> dna_struct_by_name;

  // Address index.
  std::vector<uint32_t> group_begin;
  std::vector<uint32_t> group_end;
  std::vector<BlendAddress> group_addresses;  // block order, each group's range sorted
  std::vector<BlendAddress> id_addresses;
  std::vector<BlendAddress> all_addresses;

  // Element width (1, 2 or 4) of each block whose data the array readers
  // lent out in place, one entry per block while the log is on; empty (off)
  // unless whoever reads it sizes it before an import.
  mutable std::vector<uint8_t> access_log;
  mutable std::mutex access_mutex;

  // ID name index, built on the first name lookup.
  std::atomic<uint32_t> id_index_state{0};
  std::unordered_map<std::string_view, uint32_t> id_by_name;

  BlendFile() = default;
  BlendFile(const BlendFile&) = delete;
  BlendFile& operator=(const BlendFile&) = delete;
};

// A read-only byte window into one block of a file. Never owns its bytes.
struct View {
  const BlendFile* file = nullptr;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint32_t block = kBlendNoBlock;

  bool valid() const { return file != nullptr && data != nullptr; }
};

}  // namespace brim_blend
