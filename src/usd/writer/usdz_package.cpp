// The usdz package: a zip archive of stored members whose data all start on
// multiples of 64. The whole archive is sized before anything is created,
// so one mapping of its final size takes every byte: layers fill their own
// slots, files and in-memory images are copied in 4 MiB pieces on the pool,
// and the CRC of each member is joined from the CRCs of its pieces.
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_usdz.h"

namespace brim_usdw {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersion = 20;
// A fixed date, together with a zero time, keeps the headers independent of when the package is
// written.
constexpr uint16_t kDate = 0x0021;  // 1 January 1980
constexpr uint16_t kAlignId = 0x1986;
constexpr uint64_t kLocalFixed = 34;  // 30 bytes of header and the extra field's 4
constexpr uint64_t kCentralFixed = 46;
constexpr uint64_t kEndBytes = 22;
constexpr double kMiB = 1048576.0;

// Zip fields are little-endian: 0x0021 is written as 21 00. Higher bits are dropped silently, so
// callers must have checked the range, as the layout step does for names and member counts.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// Takes 64 bits but keeps the low 32. The archive limit checked in the layout step makes sizes and
// offsets fit.
void Put32(std::vector<uint8_t>* out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(std::vector<uint8_t>* out, const std::string& name) { out->insert(out->end(), name.begin(), name.end()); }

// Mapped sources, released on every way out.
struct Sources {
  std::vector<brim::BrimFileMap> maps;
  ~Sources() {
    for (brim::BrimFileMap& m : maps) brim::BrimFileIO_unmap(&m);
  }
};

}  // namespace

// Zero bytes needed so that the data after the header starts on a multiple of 64. At offset 0 with
// a name of 10 bytes the header takes 44, so the padding is 20. The outer modulo turns 64 into 0
// when the header already ends on the boundary, as with a name of 30 bytes.
uint32_t BrimUsdZip_padding(uint64_t offset, uint64_t name_length) {
  return static_cast<uint32_t>((64 - (offset + kLocalFixed + name_length) % 64) % 64);
}

// The offset must be the one the layout used, or the padding and the header's length would no
// longer match data_offset. The CRC is written as it stands, so it has to be final.
std::vector<uint8_t> BrimUsdZip_local_header(const BrimUsdZipEntry& e, uint64_t offset, uint32_t* padding) {
  const uint32_t p = BrimUsdZip_padding(offset, e.name.size());
  if (padding) *padding = p;
  std::vector<uint8_t> h;
  h.reserve(kLocalFixed + e.name.size() + p);
  Put32(&h, kLocalSignature);
  Put16(&h, kVersion);
  Put16(&h, 0);  // flags
  Put16(&h, 0);  // stored
  Put16(&h, 0);  // time
  Put16(&h, kDate);
  Put32(&h, e.crc);
  Put32(&h, e.size);
  Put32(&h, e.size);
  Put16(&h, static_cast<uint32_t>(e.name.size()));
  // The extra field is its own 4 bytes of id and length plus the padding, and it is present even
  // when the padding is 0.
  Put16(&h, 4 + p);
  PutName(&h, e.name);
  Put16(&h, kAlignId);
  Put16(&h, p);
  h.insert(h.end(), p, 0);
  return h;
}

// Gives the members their offsets in order. With two 10-byte names and a first member of 100
// bytes, the first has its data at 64, the second has its header at 164 and, after 44 bytes and 48
// of padding, its data at 256.
bool BrimUsdZip_layout(std::vector<BrimUsdZipEntry>* entries, BrimUsdZipLayout* layout) {
  if (entries->size() > kBrimUsdZipMaxMembers) {
    BrimUsdWriter_set_error("BrimUsdWriter: USDZ package has more than 65535 members");
    return false;
  }
  uint64_t o = 0;
  uint64_t central = 0;
  bool too_big = false;
  for (BrimUsdZipEntry& e : *entries) {
    if (e.name.size() > kBrimUsdZipMaxName) {
      BrimUsdWriter_set_error("BrimUsdWriter: USDZ member name too long: %s", e.name.c_str());
      return false;
    }
    e.header_offset = o;
    e.data_offset = o + kLocalFixed + e.name.size() + BrimUsdZip_padding(o, e.name.size());
    // Past the limit the sums could wrap on sizes near 2^64; stop adding.
    if (e.size > kBrimUsdZipMaxArchive || e.data_offset > kBrimUsdZipMaxArchive) too_big = true;
    if (too_big) break;
    o = e.data_offset + e.size;
    central += kCentralFixed + e.name.size();
  }
  layout->central_offset = o;
  layout->central_size = central;
  layout->archive_size = o + central + kEndBytes;
  if (too_big || layout->archive_size > kBrimUsdZipMaxArchive) {
    BrimUsdWriter_set_error("BrimUsdWriter: USDZ package exceeds 4 GiB (zip64 not supported)");
    return false;
  }
  return true;
}

void BrimUsdZip_crc32_range(BrimUsdZipCrcPiece* pieces, uint64_t first, uint64_t end) {
  // The cast to zlib's 32-bit length holds because pieces are cut to at most 4 MiB.
  for (uint64_t i = first; i < end; ++i)
    pieces[i].crc = static_cast<uint32_t>(crc32(0, pieces[i].data, static_cast<uInt>(pieces[i].length)));
}

void BrimUsdZip_copy_range(BrimUsdZipCopyPiece* pieces, uint64_t first, uint64_t end) {
  for (uint64_t i = first; i < end; ++i) std::memcpy(pieces[i].destination, pieces[i].source, pieces[i].length);
}

// Returns 1 on success and 0 on failure. The steps depend on their order: sizes, layout, data,
// CRCs, local headers, then the central directory that repeats the CRCs.
int32_t BrimUsdWriter_write_usdz(const char* path, const std::vector<BrimUsdPackageItem>& items, bool serial,
                                 uint64_t* bytes) {
  const bool profile = BrimUsdWriter_profile_enabled();
  const double t0 = profile ? brim::Clock_now_ms() : 0;
  std::vector<BrimUsdZipEntry> entries(items.size());
  Sources sources;
  for (size_t i = 0; i < items.size(); ++i) {
    const BrimUsdPackageItem& item = items[i];
    BrimUsdZipEntry& e = entries[i];
    e.name = item.name;
    // A layer is taken first, then bytes in memory, and the source path only when neither is
    // given.
    if (item.layer) {
      e.layer = item.layer;
      e.size = item.layer->crate ? item.layer->crate->size() : item.layer->pieces.total;
    } else if (item.bytes) {
      e.data = item.bytes->data();
      e.size = item.bytes->size();
    } else {
      brim::BrimFileMap& m = sources.maps.emplace_back();
      // Initialising before the mapping attempt gives the destructor a defined map to release even
      // when the attempt fails.
      brim::BrimFileIO_map_init(&m);
      if (!brim::BrimFileIO_map_readonly(item.source.c_str(), &m)) {
        BrimUsdWriter_set_error("BrimUsdWriter: cannot read %s for the package", item.source.c_str());
        return 0;
      }
      e.data = reinterpret_cast<const uint8_t*>(m.data);
      e.size = m.size;
    }
  }
  BrimUsdZipLayout layout;
  if (!BrimUsdZip_layout(&entries, &layout)) return 0;

  BrimUsdOutputFile file;
  if (!BrimUsdOutputFile_open(&file, path, layout.archive_size)) return 0;
  uint8_t* out = file.destination;
  const double t1 = profile ? brim::Clock_now_ms() : 0;

  std::vector<BrimUsdZipCopyPiece> copies;
  for (const BrimUsdZipEntry& e : entries) {
    if (e.layer) {
      BrimUsdWriter_fill_output(out + e.data_offset, *e.layer, serial);
      continue;
    }
    // A member of 10 MiB becomes pieces of 4, 4 and 2 MiB, and an empty member adds none.
    for (uint64_t at = 0; at < e.size; at += kBrimUsdZipPieceBytes) {
      const uint64_t n = e.size - at < kBrimUsdZipPieceBytes ? e.size - at : kBrimUsdZipPieceBytes;
      copies.push_back({e.data + at, out + e.data_offset + at, n});
    }
  }
  BrimUsdWriter_parallel_range(copies.size(), 1, serial, copies.data(), [](void* c, uint64_t first, uint64_t end) {
    BrimUsdZip_copy_range(static_cast<BrimUsdZipCopyPiece*>(c), first, end);
  });
  const double t2 = profile ? brim::Clock_now_ms() : 0;

  std::vector<BrimUsdZipCrcPiece> pieces;
  // The CRCs are read from the output, so layers need no path of their own here. That is why the
  // filling and copying must be complete first.
  for (const BrimUsdZipEntry& e : entries) {
    for (uint64_t at = 0; at < e.size; at += kBrimUsdZipPieceBytes) {
      const uint64_t n = e.size - at < kBrimUsdZipPieceBytes ? e.size - at : kBrimUsdZipPieceBytes;
      pieces.push_back({out + e.data_offset + at, n, 0});
    }
  }
  BrimUsdWriter_parallel_range(pieces.size(), 1, serial, pieces.data(), [](void* c, uint64_t first, uint64_t end) {
    BrimUsdZip_crc32_range(static_cast<BrimUsdZipCrcPiece*>(c), first, end);
  });
  size_t next = 0;
  for (BrimUsdZipEntry& e : entries) {
    uLong crc = 0;
    // This loop must cut the members exactly as the one above does, because next walks the pieces
    // in step with it. An empty member uses no piece and keeps a CRC of 0.
    for (uint64_t at = 0; at < e.size; at += kBrimUsdZipPieceBytes, ++next)
      crc = crc32_combine(crc, pieces[next].crc, static_cast<z_off_t>(pieces[next].length));
    e.crc = static_cast<uint32_t>(crc);
    const std::vector<uint8_t> header = BrimUsdZip_local_header(e, e.header_offset, nullptr);
    // The header includes its padding and so ends exactly where the member's data begins.
    std::memcpy(out + e.header_offset, header.data(), header.size());
  }
  std::vector<uint8_t> tail;
  tail.reserve(layout.central_size + kEndBytes);
  for (const BrimUsdZipEntry& e : entries) {
    Put32(&tail, kCentralSignature);
    Put16(&tail, kVersion);  // made by
    Put16(&tail, kVersion);  // needed
    Put16(&tail, 0);
    Put16(&tail, 0);
    Put16(&tail, 0);
    Put16(&tail, kDate);
    Put32(&tail, e.crc);
    Put32(&tail, e.size);
    Put32(&tail, e.size);
    Put16(&tail, static_cast<uint32_t>(e.name.size()));
    // The padding field belongs to the local headers alone. A record here is 46 bytes plus the
    // name, which is what the layout counted.
    Put16(&tail, 0);  // extra
    Put16(&tail, 0);  // comment
    Put16(&tail, 0);  // disk
    Put16(&tail, 0);  // internal attributes
    Put32(&tail, 0);  // external attributes
    Put32(&tail, e.header_offset);
    PutName(&tail, e.name);
  }
  Put32(&tail, kEndSignature);
  Put16(&tail, 0);
  Put16(&tail, 0);
  // The same count goes in for this disk and for the whole archive. It fits 16 bits because the
  // layout refuses more than 65535 members.
  Put16(&tail, static_cast<uint32_t>(entries.size()));
  Put16(&tail, static_cast<uint32_t>(entries.size()));
  Put32(&tail, layout.central_size);
  Put32(&tail, layout.central_offset);
  Put16(&tail, 0);
  // The records and the 22-byte end record fill the file from central_offset to its last byte.
  std::memcpy(out + layout.central_offset, tail.data(), tail.size());
  const double t3 = profile ? brim::Clock_now_ms() : 0;

  if (!BrimUsdOutputFile_close(&file)) return 0;
  if (profile) {
    const double t4 = brim::Clock_now_ms();
    std::fprintf(stderr,
                 "[brimusd usdz] %s: %.1f MB, %zu entries: map %.1f ms, fill+copy %.1f ms, crc+headers %.1f ms, "
                 "close %.1f ms\n",
                 path, static_cast<double>(layout.archive_size) / kMiB, entries.size(), t1 - t0, t2 - t1, t3 - t2,
                 t4 - t3);
  }
  // The size is added to the caller's total, not stored over it, and only after the file has
  // closed successfully.
  if (bytes) *bytes += layout.archive_size;
  return 1;
}

}  // namespace brim_usdw
