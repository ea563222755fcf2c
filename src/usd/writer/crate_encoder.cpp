/*
 * Turns a layer into the bytes of a binary crate file in two stages. Building makes the tables,
 * compresses the chosen integer arrays, gives every blob its file offset and only then patches the
 * references between them and encodes the six sections. Writing then fills a caller's buffer of
 * exactly the announced size, copying blobs and slices of pool arrays in parallel. Pool arrays
 * that are not compressed are read from the layer during the write, so the layer must live until
 * it is done. Failures while building surface as std::bad_alloc.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/parallel/parallel.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/writer/writer_crate.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"

namespace brim_usdw {

using namespace brim;

namespace {

// Size of the header at the start of the file. It is a multiple of 8, so the first blob follows it
// without a gap.
constexpr uint64_t kBootstrap = 88;
constexpr uint64_t kMaxCrateFile = uint64_t(1) << 48;
// An 8-byte section count plus six entries of 32 bytes: 8 + 6 * 32 = 200. It must change together
// with kSectionCount or TocEntry.
constexpr uint64_t kTocBytes = 200;
constexpr uint64_t kSectionCount = 6;
constexpr uint64_t kPoolJobBytes = 1048576;
// The parts of a value rep that survive relocation: the array bit 63, the compressed bit 61 and
// the type byte in bits 48 to 55. Bit 62, which marks an inlined value, and the low 48 bits are
// dropped.
constexpr uint64_t kRepKeep = (1ULL << 63) | (1ULL << 61) | (0xffULL << 48);

// Rounds up to a multiple of 8: 98 becomes 104, and 104 stays.
uint64_t round8(uint64_t x) { return (x + 7) & ~uint64_t(7); }

// Appends the raw bytes of v without padding, so the width of T is part of the file format;
// callers cast to uint64_t where 8 bytes are needed.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

// Copied into the file as it lies in memory: 16 + 8 + 8 bytes with no padding. Start is an offset
// from the beginning of the file.
struct TocEntry {
  char name[16];
  uint64_t start;
  uint64_t size;
};

// One unit of parallel writing: a whole blob, or a slice of a pool array.
struct WriteJob {
  uint32_t blob;
  uint64_t first, last;  // element range of a pool array
  uint64_t next_start;   // first job of a blob: where the next blob starts; else 0
};

// Built once, then only read: write is const and can run with its own choice of serial or
// parallel.
class CrateEnc final : public CrateEncoder {
 public:
  CrateTables tables;
  std::vector<uint8_t> sections;
  TocEntry toc[kSectionCount] = {};
  uint64_t section_start = kBootstrap;
  uint64_t toc_offset = 0;
  uint64_t total = 0;
  bool profile = false;
  // Time stamps around the three build phases: tables, integer compression, and layout with
  // sections.
  double clock[4] = {};

  void build();
  uint64_t size() const override { return total; }
  void write(uint8_t* destination, bool serial) const override;

 private:
  void compress_arrays();
  void begin_section(size_t k, const char* name, uint64_t at);
  void append_ints(const std::vector<int32_t>& values);
  // Narrows other integer types to int32 and passes them on. A vector of int32_t picks the plain
  // overload, so this does not call itself.
  template <class T>
  void append_ints(const std::vector<T>& values) {
    std::vector<int32_t> v(values.begin(), values.end());
    append_ints(v);
  }
};

// Records where section k starts. The position is relative to the section bytes, so section_start
// must be final by now; the size is filled in once the content is appended.
void CrateEnc::begin_section(size_t k, const char* name, uint64_t at) {
  std::snprintf(toc[k].name, sizeof toc[k].name, "%s", name);
  toc[k].start = section_start + at;
}

// u64 byte count, then the shared codec's coding and framing of the values.
void CrateEnc::append_ints(const std::vector<int32_t>& values) {
  // The packed length is known only after coding, so the work goes through a buffer of the largest
  // possible size and only the used part is appended.
  std::vector<uint8_t> buffer(BrimUsdCrate_compressed_ints32_bound(values.size()));
  const uint64_t n = BrimUsdCrate_compress_ints32(values.data(), values.size(), buffer.data(), buffer.size(), nullptr);
  if (n == 0) throw std::bad_alloc();
  put(sections, n);
  sections.insert(sections.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
}

// Packs each blob marked for compression and replaces its file size. This has to come before
// offsets are assigned, since they add up those sizes.
void CrateEnc::compress_arrays() {
  std::vector<uint32_t> list;
  for (uint32_t b = 0; b < tables.blobs.size(); ++b)
    if (tables.blobs[b].compress) list.push_back(b);
  const Layer& layer = *tables.layer;
  // Longest arrays first, equal ones in blob order. The order does not affect the file, as each
  // entry changes only its own blob.
  std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) {
    return layer.arrays[size_t(tables.blobs[a].pool_array)].count >
           layer.arrays[size_t(tables.blobs[b].pool_array)].count;
  });
  struct Context {
    CrateEnc* enc;
    const std::vector<uint32_t>* list;
    // Atomic because several workers may set it; it is read once the parallel run is over.
    std::atomic<bool> failed;
  } ctx{this, &list, {false}};
  BrimUsdWriter_parallel_range(list.size(), 1, tables.serial, &ctx, [](void* c, uint64_t first, uint64_t end) {
    auto* k = static_cast<Context*>(c);
    for (uint64_t i = first; i < end; ++i) {
      CrateBlob& blob = k->enc->tables.blobs[(*k->list)[i]];
      const ArraySource& a = k->enc->tables.layer->arrays[size_t(blob.pool_array)];
      // This may run on a pool worker: running out of memory is handed to
      // the calling thread, never thrown out of the worker.
      std::vector<int32_t> copy;
      const int32_t* ints = static_cast<const int32_t*>(a.pointers[0]);
      // Integers packed back to back are coded straight from the pool; with another stride they
      // are gathered into a contiguous copy first.
      if (a.strides[0] != 4) {
        try {
          copy.resize(a.count);
        } catch (const std::bad_alloc&) {
          k->failed = true;
          continue;
        }
        BrimUsdWriter_copy_array_range(a, 0, a.count, copy.data());
        ints = copy.data();
      }
      if (!BrimUsdCrate_compress_int_array(ints, a.count, k->enc->tables.serial, &blob.compressed)) {
        k->failed = true;
        continue;
      }
      // From here on the blob takes up its compressed length in the file, not the raw one.
      blob.file_size = blob.compressed.size();
    }
  });
  if (ctx.failed) throw std::bad_alloc();
}

// The order is fixed: sizes before offsets, offsets before reps, reps before the sections that
// hold them.
void CrateEnc::build() {
  clock[0] = Clock_now_ms();
  tables.build();
  clock[1] = Clock_now_ms();
  compress_arrays();
  clock[2] = Clock_now_ms();

  uint64_t at = kBootstrap;
  // Every blob starts on a multiple of 8. A 10-byte blob at 88 ends at 98, so the next one starts
  // at 104.
  for (CrateBlob& b : tables.blobs) {
    at = round8(at);
    b.file_offset = at;
    at += b.file_size;
  }
  section_start = round8(at);
  // Offsets live in 48 bits of a rep: a file past 2^48 bytes cannot be
  // written, and is reported like any other layer too big to encode.
  if (section_start > kMaxCrateFile) throw std::bad_alloc();

  // Puts the target's file offset in the low 48 bits and keeps the type and flags. The size check
  // above ensures that the offset fits.
  auto relocate = [&](uint64_t rep, uint32_t target) {
    return (rep & kRepKeep) | (tables.blobs[target].file_offset & 0xffffffffffffULL);
  };
  // Some blobs hold reps that point to other blobs. They can be patched only now that every offset
  // is known; memcpy is used because a position need not be aligned.
  for (CrateBlob& b : tables.blobs) {
    for (const auto& [position, target] : b.fixups) {
      uint64_t rep;
      std::memcpy(&rep, b.bytes.data() + position, 8);
      rep = relocate(rep, target);
      std::memcpy(b.bytes.data() + position, &rep, 8);
    }
  }
  std::vector<uint64_t> reps = tables.field_reps;
  // A negative blob index marks a field whose rep refers to no blob, so it is kept as it is.
  for (size_t f = 0; f < reps.size(); ++f)
    if (tables.field_blobs[f] >= 0) reps[f] = relocate(reps[f], uint32_t(tables.field_blobs[f]));

  sections.clear();
  // TOKENS
  begin_section(0, "TOKENS", sections.size());
  {
    // Tokens are stored end to end, each closed by a zero byte: "a" and "bc" give 5 bytes.
    std::vector<uint8_t> text;
    for (const std::string& t : tables.tokens) {
      text.insert(text.end(), t.begin(), t.end());
      text.push_back(0);
    }
    std::vector<uint8_t> packed(BrimUsdCrate_lz4_bound(text.size()));
    const uint64_t n = BrimUsdCrate_lz4_compress(text.data(), text.size(), packed.data(), packed.size());
    if (n == 0) throw std::bad_alloc();
    // A reader needs the token count, the unpacked size and the packed size in this order before
    // the data.
    put(sections, uint64_t(tables.tokens.size()));
    put(sections, uint64_t(text.size()));
    put(sections, n);
    sections.insert(sections.end(), packed.begin(), packed.begin() + std::ptrdiff_t(n));
  }
  toc[0].size = section_start + sections.size() - toc[0].start;
  // STRINGS
  begin_section(1, "STRINGS", sections.size());
  put(sections, uint64_t(tables.strings.size()));
  // Each string is written as a bare 4-byte number, without compression.
  for (uint32_t s : tables.strings) put(sections, s);
  toc[1].size = section_start + sections.size() - toc[1].start;
  // FIELDS
  begin_section(2, "FIELDS", sections.size());
  {
    put(sections, uint64_t(reps.size()));
    // Field names and values go in separate runs: first all token indices as coded integers, then
    // all reps as one LZ4 block led by its packed size.
    append_ints(tables.field_tokens);
    const uint64_t raw = reps.size() * 8;
    std::vector<uint8_t> packed(BrimUsdCrate_lz4_bound(raw));
    const uint64_t n = BrimUsdCrate_lz4_compress(reinterpret_cast<const uint8_t*>(reps.data()), raw, packed.data(),
                                                 packed.size());
    if (n == 0) throw std::bad_alloc();
    put(sections, n);
    sections.insert(sections.end(), packed.begin(), packed.begin() + std::ptrdiff_t(n));
  }
  toc[2].size = section_start + sections.size() - toc[2].start;
  // FIELDSETS
  begin_section(3, "FIELDSETS", sections.size());
  put(sections, uint64_t(tables.fieldsets.size()));
  append_ints(tables.fieldsets);
  toc[3].size = section_start + sections.size() - toc[3].start;
  // PATHS
  begin_section(4, "PATHS", sections.size());
  {
    // Three parallel integer lists describe the path tree. The number of paths and the length of
    // the lists are written separately ahead of them.
    const CrateEncodedPaths enc = tables.encode_paths();
    put(sections, uint64_t(tables.path_entries.size()));
    put(sections, uint64_t(enc.paths.size()));
    append_ints(enc.paths);
    append_ints(enc.tokens);
    append_ints(enc.jumps);
  }
  toc[4].size = section_start + sections.size() - toc[4].start;
  // SPECS
  begin_section(5, "SPECS", sections.size());
  put(sections, uint64_t(tables.spec_paths.size()));
  // Three columns rather than records: entry i of each list belongs to spec i.
  append_ints(tables.spec_paths);
  append_ints(tables.spec_fieldsets);
  append_ints(tables.spec_types);
  toc[5].size = section_start + sections.size() - toc[5].start;

  // The table of contents follows the last section directly, so the total is known before any byte
  // is written.
  toc_offset = section_start + sections.size();
  total = toc_offset + kTocBytes;
  // Checked again because the sections and the table come on top of the blobs measured earlier.
  if (total > kMaxCrateFile) throw std::bad_alloc();
  clock[3] = Clock_now_ms();
}

// The destination must have room for size() bytes. It may hold old data, since header, gaps and
// padding are cleared here.
void CrateEnc::write(uint8_t* destination, bool serial) const {
  const double start = profile ? Clock_now_ms() : 0;
  std::memset(destination, 0, kBootstrap);
  std::memcpy(destination, "PXR-USDC", 8);
  // Bytes 8 to 10 hold the version as major, minor, patch; with the rest zeroed this reads 0.8.0.
  destination[9] = 8;
  std::memcpy(destination + 16, &toc_offset, 8);

  std::vector<WriteJob> jobs;
  for (uint32_t b = 0; b < tables.blobs.size(); ++b) {
    const CrateBlob& blob = tables.blobs[b];
    const uint64_t next = b + 1 < tables.blobs.size() ? tables.blobs[b + 1].file_offset : section_start;
    // Blobs with ready bytes, built or compressed, are written whole by one job; only raw pool
    // arrays are cut into slices.
    if (blob.pool_array < 0 || !blob.compressed.empty()) {
      jobs.push_back({b, 0, 0, next});
      continue;
    }
    const ArraySource& a = tables.layer->arrays[size_t(blob.pool_array)];
    // Slices of about 1 MiB in whole elements: 12-byte elements give 87381 per job. The inner max
    // avoids dividing by 0, the outer one keeps the loop moving for elements larger than a slice.
    const uint64_t per_job = std::max<uint64_t>(1, kPoolJobBytes / std::max<uint8_t>(1, a.element_size));
    for (uint64_t first = 0; first < a.count; first += per_job)
      jobs.push_back({b, first, std::min(a.count, first + per_job), first == 0 ? next : 0});
  }
  const uint64_t first_blob = tables.blobs.empty() ? section_start : tables.blobs[0].file_offset;
  std::memset(destination + kBootstrap, 0, first_blob - kBootstrap);

  struct Context {
    const CrateEnc* enc;
    const std::vector<WriteJob>* jobs;
    uint8_t* destination;
  } ctx{this, &jobs, destination};
  // Jobs touch separate byte ranges, so they need no lock and their order does not matter.
  BrimUsdWriter_parallel_range(jobs.size(), 4, serial, &ctx, [](void* c, uint64_t first, uint64_t end) {
    const auto* k = static_cast<const Context*>(c);
    for (uint64_t j = first; j < end; ++j) {
      const WriteJob& job = (*k->jobs)[j];
      const CrateBlob& blob = k->enc->tables.blobs[job.blob];
      uint8_t* at = k->destination + blob.file_offset;
      // Clears the gap up to the next blob. Only the first job of a blob carries next_start, so
      // each gap is cleared once.
      if (job.next_start) {
        const uint64_t blob_end = blob.file_offset + blob.file_size;
        std::memset(k->destination + blob_end, 0, job.next_start - blob_end);
      }
      if (blob.pool_array < 0) {
        if (!blob.bytes.empty()) std::memcpy(at, blob.bytes.data(), blob.bytes.size());
      } else if (!blob.compressed.empty()) {
        std::memcpy(at, blob.compressed.data(), blob.compressed.size());
      } else {
        const ArraySource& a = k->enc->tables.layer->arrays[size_t(blob.pool_array)];
        // A raw array is led by its 8-byte element count, written by the first slice only.
        if (job.first == 0) std::memcpy(at, &a.count, 8);
        // The slice's place follows from its first element: with 12-byte elements, a slice from
        // 87381 starts 8 + 1048572 bytes into the blob.
        BrimUsdWriter_copy_array_range(a, job.first, job.last, at + 8 + job.first * a.element_size);
      }
    }
  });

  if (!sections.empty()) std::memcpy(destination + section_start, sections.data(), sections.size());
  const uint64_t count = kSectionCount;
  std::memcpy(destination + toc_offset, &count, 8);
  // The entries hold absolute offsets already and are copied as they are, right after the count.
  std::memcpy(destination + toc_offset + 8, toc, sizeof toc);
  if (profile) {
    std::fprintf(stderr,
                 "[brimusd crate] tables %.1f ms (%zu specs, %zu fields, %zu blobs), int compress %.1f ms, "
                 "layout+sections %.1f ms, fill %.1f ms (%.1f MB)\n",
                 clock[1] - clock[0], tables.spec_paths.size(), tables.field_reps.size(), tables.blobs.size(),
                 clock[2] - clock[1], clock[3] - clock[2], Clock_now_ms() - start, double(total) / 1048576.0);
  }
}

}  // namespace

// Every setting must be in place before build, which reads them. The encoder keeps a pointer to
// the layer, not a copy, so the layer has to outlive it.
std::unique_ptr<CrateEncoder> BrimUsdWriter_make_crate_encoder(const Layer& layer, bool integer_compression,
                                                               bool serial) {
  auto enc = std::make_unique<CrateEnc>();
  enc->tables.layer = &layer;
  enc->tables.compress_ints = integer_compression ? 1 : 0;
  enc->tables.serial = serial ? 1 : 0;
  enc->profile = BrimUsdWriter_profile_enabled();
  enc->build();
  return enc;
}

// Returns true whenever it returns; a failed build throws before out->crate is assigned.
bool BrimUsdWriter_encode_crate(const Layer& layer, bool integer_compression, bool serial, LayerOutput* out) {
  out->crate = BrimUsdWriter_make_crate_encoder(layer, integer_compression, serial);
  return true;
}

}  // namespace brim_usdw
