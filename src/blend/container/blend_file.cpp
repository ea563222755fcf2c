/*
 * Opens a .blend file from disk and turns its bytes into a block list, SDNA tables and an index
 * held in one BlendFile. BlendFile_open maps the file, inflates zstd or gzip data if needed, and
 * sets data and data_size; BlendFile_parse then runs header, block scan, SDNA and index in that
 * order, since each stage uses results of the one before. Blocks point into the file's bytes
 * instead of copying them, so they are usable only until BlendFile_release. A failed open may
 * leave a buffer or mapping attached, which BlendFile_release also frees.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "blend/container/container.h"
#include "blend/paths/paths.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {
namespace {

// Mapped files from this size are pre-touched on the pool before parsing.
constexpr uint64_t kPretouchFrom = 0x2000000;
constexpr uint64_t kPageBytes = 4096;
// Counted in pages, not bytes: 2048 pages of 4096 bytes make 8 MiB per grain.
constexpr uint64_t kPretouchGrain = 2048;
// Limits only the up-front reservation; a file with more blocks still grows the list.
constexpr size_t kBlockReserveCap = 16777216;
constexpr size_t kCwdBytes = 4096;

// Returns false so that callers can report and leave in one statement. A null error pointer drops
// the text.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Does no checking of its own, so callers test the bytes with is_digit or all_digits first.
// Leading zeros are harmless: "0500" gives 500.
int32_t digits(const uint8_t* p, int n) {
  int32_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

bool all_digits(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (!is_digit(p[i])) return false;
  return true;
}

// Codes whose blocks belong to the ID block before them.
bool keeps_owner(uint32_t code) {
  return code == kBlendCodeDATA || code == kBlendCodeDNA1 || code == kBlendCodeREND || code == kBlendCodeGLOB ||
         code == kBlendCodeTEST || code == kBlendCodeUSER;
}

}  // namespace

// A reported size of 0 counts as unknown and yields the ceiling itself; otherwise the smaller of
// the two applies.
uint64_t BlendReadOptions_default_limit() {
  const uint64_t physical = brim::Os_physical_memory_bytes();
  return physical == 0 ? kBlendInflateCeiling : std::min(physical, kBlendInflateCeiling);
}

void BlendReadOptions_init(BlendReadOptions* options) {
  options->parallel = 1;
  options->allow_mapping = 1;
  options->max_inflated_bytes = BlendReadOptions_default_limit();
}

// Goes through the release path, so the object must already be constructed, with map and owned
// either empty or really owned.
void BlendFile_init(BlendFile* file) { BlendFile_release(file); }

// Frees storage first, while its size and owned_vm are still known, then resets the fields. A
// second call finds nothing left to free.
void BlendFile_release(BlendFile* file) {
  if (file->map.data || file->map.size) brim::BrimFileIO_unmap(&file->map);
  BlendBytes_free(file->owned, file->owned_size, file->owned_vm);
  file->owned = nullptr;
  file->owned_size = 0;
  file->owned_vm = 0;
  file->map = brim::BrimFileMap{};
  file->data = nullptr;
  file->data_size = 0;
  file->path.clear();
  file->directory.clear();
  file->read_ms = file->inflate_ms = file->scan_ms = file->sdna_ms = file->index_ms = 0;
  file->file_bytes = file->data_bytes = 0;
  file->zstd_frames = file->compression = file->mapped = 0;
  file->version = file->pointer_size = file->format_version = file->header_size = 0;
  file->big_endian = 0;
  file->blocks = {};
  file->access_log = {};
  file->dna_names = {};
  file->dna_types = {};
  file->dna_type_lengths = {};
  file->dna_type_struct = {};
  file->dna_structs = {};
  file->dna_fields = {};
  file->dna_struct_by_name = {};
  file->group_begin = {};
  file->group_end = {};
  file->group_addresses = {};
  file->id_addresses = {};
  file->all_addresses = {};
  file->id_by_name = {};
  file->id_index_state.store(0);
}

// Accepts two layouts. "BLENDER-v300" is the 12-byte one: 8-byte pointers, little endian, version
// 300. "BLENDER17-01v0500" states its own size, 17, then pointer size, format 1, endian marker and
// a four-digit version, 500.
bool BlendFile_read_header(BlendFile* file, std::string* error) {
  const uint8_t* d = file->data;
  if (file->data_size < 12 || std::memcmp(d, "BLENDER", 7) != 0) return fail(error, "blend: not a .blend file");
  if (is_digit(d[7]) && is_digit(d[8])) {
    const int32_t header_size = digits(d + 7, 2);
    // The last version digit sits at offset 16, so at least 17 bytes must exist before the fields
    // below are read.
    if (header_size < 17 || static_cast<uint64_t>(header_size) > file->data_size)
      return fail(error, "blend: bad header size");
    if (!all_digits(d + 10, 2)) return fail(error, "blend: bad header format");
    const int32_t format = digits(d + 10, 2);
    if (format != 1) return fail(error, "blend: unsupported file format version " + std::to_string(format));
    file->header_size = header_size;
    file->format_version = format;
    file->pointer_size = d[9] == '_' ? 4 : 8;
    if (d[12] != 'v' && d[12] != 'V') return fail(error, "blend: bad endian marker");
    file->big_endian = d[12] == 'V';
    if (!all_digits(d + 13, 4)) return fail(error, "blend: bad version");
    file->version = digits(d + 13, 4);
    return true;
  }
  file->header_size = 12;
  file->format_version = 0;
  if (d[7] == '_')
    file->pointer_size = 4;
  else if (d[7] == '-')
    file->pointer_size = 8;
  else
    return fail(error, "blend: bad pointer-size marker");
  if (d[8] != 'v' && d[8] != 'V') return fail(error, "blend: bad endian marker");
  file->big_endian = d[8] == 'V';
  if (!all_digits(d + 9, 3)) return fail(error, "blend: bad version");
  file->version = digits(d + 9, 3);
  return true;
}

bool BlendFile_scan_blocks(BlendFile* file, std::string* error) {
  const bool big = file->big_endian != 0;
  // Block head sizes: 32 is two 4-byte and three 8-byte fields, 24 is four 4-byte fields and one
  // 8-byte address, and 20 is five 4-byte fields.
  const uint64_t head = file->format_version == 1 ? 32 : (file->pointer_size == 8 ? 24 : 20);
  file->blocks.clear();
  file->blocks.reserve(std::min<uint64_t>(file->data_size / 64 + 16, kBlockReserveCap));
  uint64_t pos = static_cast<uint64_t>(file->header_size);
  uint32_t owner = 0;
  const uint8_t* d = file->data;
  // The first test keeps the unsigned subtraction from wrapping. A tail shorter than one head ends
  // the scan without an error.
  while (pos <= file->data_size && file->data_size - pos >= head) {
    const uint8_t* h = d + pos;
    BlendBlock b{};
    // Copied without a byte swap even in big-endian files, because the code is compared as four
    // raw bytes.
    std::memcpy(&b.code, h, 4);
    int64_t length = 0;
    if (file->format_version == 1) {
      b.sdna = static_cast<int32_t>(Blend_load_u32(h + 4, big));
      b.old_address = Blend_load_u64(h + 8, big);
      length = static_cast<int64_t>(Blend_load_u64(h + 16, big));
      const int64_t count = static_cast<int64_t>(Blend_load_u64(h + 24, big));
      if (length < 0 || count < 0) return fail(error, "blend: negative block length");
      b.count = static_cast<uint64_t>(count);
    } else {
      // Passing through int32_t keeps the sign, so 0xFFFFFFFF becomes -1 and is rejected below
      // instead of reading as a 4 GiB block.
      length = static_cast<int32_t>(Blend_load_u32(h + 4, big));
      if (file->pointer_size == 8) {
        b.old_address = Blend_load_u64(h + 8, big);
        b.sdna = static_cast<int32_t>(Blend_load_u32(h + 16, big));
        b.count = Blend_load_u32(h + 20, big);
      } else {
        b.old_address = Blend_load_u32(h + 8, big);
        b.sdna = static_cast<int32_t>(Blend_load_u32(h + 12, big));
        b.count = Blend_load_u32(h + 16, big);
      }
      if (length < 0) return fail(error, "blend: negative block length");
    }
    b.length = static_cast<uint64_t>(length);
    const uint64_t body = pos + head;
    // Compared as a remainder, so that lengths near 2^63 end the scan
    // instead of wrapping the position.
    if (b.code == kBlendCodeENDB || b.length > file->data_size - body) break;
    const uint32_t index = static_cast<uint32_t>(file->blocks.size());
    // Blocks of codes ID, DATA, DATA, ID, where ID is any code outside keeps_owner, get owners 0,
    // 0, 0, 3. Blocks ahead of the first such code also get 0.
    if (!keeps_owner(b.code)) owner = index;
    b.owner = owner;
    b.data = d + body;
    file->blocks.push_back(b);
    pos = body + b.length;
  }
  if (file->blocks.empty()) return fail(error, "blend: no blocks");
  return true;
}

bool BlendFile_parse(BlendFile* file, std::string* error) {
  if (!BlendFile_read_header(file, error)) return false;
  double t = brim::Clock_now_ms();
  if (!BlendFile_scan_blocks(file, error)) return false;
  file->scan_ms = brim::Clock_now_ms() - t;
  const BlendBlock* dna = nullptr;
  // Searches from the back, so the last DNA1 block wins if there are several. A scan cut short by
  // a truncated block usually ends up without one and fails here.
  for (size_t i = file->blocks.size(); i-- > 0;) {
    if (file->blocks[i].code == kBlendCodeDNA1) {
      dna = &file->blocks[i];
      break;
    }
  }
  if (!dna) return fail(error, "blend: no DNA1 block (truncated file?)");
  t = brim::Clock_now_ms();
  if (!BlendFile_parse_sdna(file, *dna, error)) return false;
  file->sdna_ms = brim::Clock_now_ms() - t;
  t = brim::Clock_now_ms();
  BlendFile_build_index(file);
  file->index_ms = brim::Clock_now_ms() - t;
  return true;
}

// Expects a freshly initialised or released file: mapped, owned_vm and compression are set only on
// some paths and otherwise keep their former values.
bool BlendFile_open(BlendFile* file, const char* path, const BlendReadOptions& options, std::string* error) {
  if (!path || !path[0]) return fail(error, "blend: empty path");
  file->path = path;
  if (!brim::BrimPath_is_absolute(path)) {
    char cwd[kCwdBytes];
    // The leading "//" is Blender's notation for a path relative to a base directory. If the
    // current directory is unavailable, the path stays as given.
    if (brim::BrimPath_current_directory(cwd, sizeof(cwd))) file->path = BlendPath_resolve(cwd, std::string("//") + path);
  }
  file->directory = BlendPath_directory(file->path);

  double t = brim::Clock_now_ms();
  brim::BrimFileMap map{};
  if (!brim::BrimFileIO_map_readonly(path, &map)) {
    return fail(error, std::string("blend: cannot read '") + path + "': " + brim::BrimFileIO_last_error());
  }
  file->file_bytes = map.size;
  file->read_ms = brim::Clock_now_ms() - t;
  // The signature tests below read up to four bytes.
  if (map.size < 4) {
    brim::BrimFileIO_unmap(&map);
    return fail(error, "blend: file too small");
  }

  t = brim::Clock_now_ms();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map.data);
  if (bytes[0] == 0x28 && bytes[1] == 0xB5 && bytes[2] == 0x2F && bytes[3] == 0xFD) {
    file->compression = 2;
    const bool ok = BlendInflate_zstd(bytes, map.size, options, &file->owned, &file->owned_size, &file->owned_vm,
                                      &file->zstd_frames, error);
    // Unmapped before the result is checked, so that success and failure both give the mapping
    // back.
    brim::BrimFileIO_unmap(&map);
    if (!ok) return false;
  } else if (bytes[0] == 0x1F && bytes[1] == 0x8B) {
    file->compression = 1;
    BlendBuffer inflated;
    const bool ok = BlendInflate_gzip(bytes, map.size, options.max_inflated_bytes, &inflated, error);
    brim::BrimFileIO_unmap(&map);
    if (!ok) return false;
    // The growing buffer was shrunk to its contents: it becomes the file's.
    file->owned_size = inflated.size;
    file->owned = inflated.release();
  } else if (options.allow_mapping && map.mapped) {
    // Ownership of the mapping passes to the file here, so this branch must not unmap it.
    file->map = map;
    file->mapped = 1;
    if (options.parallel && map.size >= kPretouchFrom) {
      std::atomic<uint64_t> sum{0};
      // Rounds up so that a partial last page is touched too: 4097 bytes give 2 pages, and the
      // last read is at offset 4096, still inside the file.
      const uint64_t pages = (map.size + kPageBytes - 1) / kPageBytes;
      brim::Parallel_for(0, pages, kPretouchGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
        uint64_t local = 0;
        for (uint64_t p = lo; p < hi; ++p) local += bytes[p * kPageBytes];
        sum.fetch_add(local, std::memory_order_relaxed);
      });
    }
  } else {
    file->owned = BlendBytes_alloc(map.size, &file->owned_vm);
    if (file->owned) {
      std::memcpy(file->owned, bytes, static_cast<size_t>(map.size));
      file->owned_size = map.size;
    }
    brim::BrimFileIO_unmap(&map);
  }
  if (file->mapped) {
    file->data = reinterpret_cast<const uint8_t*>(file->map.data);
    file->data_size = file->map.size;
  } else {
    file->data = file->owned;
    // A failed allocation gives size 0, which the header check rejects before it reads any byte.
    file->data_size = file->owned ? file->owned_size : 0;
  }
  file->inflate_ms = brim::Clock_now_ms() - t;
  file->data_bytes = file->data_size;
  return BlendFile_parse(file, error);
}

}  // namespace brim_blend
