/*
 * Inflates zstd and gzip input into one contiguous buffer, with a caller-given limit on the
 * result. For zstd a table of the frames is built first, which fixes each frame's place in the
 * output, so that the frames can be decoded in parallel; if a frame does not state its size, the
 * input is streamed through a growing buffer instead. Gzip headers are parsed by hand and the
 * members appended one after another. Growing buffers come from malloc, while a table decode may
 * use OS pages, so the flag handed out with the bytes decides how they are freed.
 */
#include <zlib.h>
#if BRIM_HAVE_ZSTD
#include <zstd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "blend/container/container.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {
namespace {

[[maybe_unused]] constexpr uint32_t kZstdMagic = 0xFD2FB528u;
// Zstd reserves this inclusive range of sixteen magics for frames that carry no compressed data.
constexpr uint32_t kSkippableFirst = 0x184D2A50u;
constexpr uint32_t kSkippableLast = 0x184D2A5Fu;
constexpr uint64_t kStreamMinimum = 0x100000;
constexpr uint64_t kGzipMinimum = 18;
// zlib counts its input and output room in a uInt, so 64-bit lengths are clamped to this before
// the cast.
constexpr uint64_t kZlibMaxChunk = 0x7FFFFFFF;

// Returns false so that a caller can store the text and leave in one statement; a null error drops
// the text.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

uint32_t le32(const uint8_t* p) { return Blend_load_u32(p, false); }

}  // namespace

uint8_t* BlendBytes_alloc(uint64_t n, uint32_t* vm) {
  *vm = 0;
  // One byte is asked for even when n is 0, so that null can only mean failure.
  if (n == 0) n = 1;
  if (n > SIZE_MAX / 2) return nullptr;
  if (n >= kBlendLargeBuffer) {
    void* p = brim::Os_vm_reserve(static_cast<size_t>(n));
    if (!p) return nullptr;
    if (!brim::Os_vm_commit(p, static_cast<size_t>(n))) {
      // A failed commit must give the reservation back; *vm is still 0 here, as it is set only
      // once both steps have worked.
      brim::Os_vm_release(p, static_cast<size_t>(n));
      return nullptr;
    }
    brim::Os_vm_prefer_large_pages(p, static_cast<size_t>(n));
    *vm = 1;
    return static_cast<uint8_t*>(p);
  }
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
}

// n must be the count given to BlendBytes_alloc, since releasing OS pages needs their size; 0
// becomes 1 here as it did there.
void BlendBytes_free(uint8_t* bytes, uint64_t n, uint32_t vm) {
  if (!bytes) return;
  if (vm)
    brim::Os_vm_release(bytes, static_cast<size_t>(n == 0 ? 1 : n));
  else
    std::free(bytes);
}

BlendBuffer::~BlendBuffer() { std::free(data); }

bool BlendBuffer::resize(uint64_t n) {
  if (n == size) return true;
  if (n > SIZE_MAX) return false;
  // realloc leaves the old block alone when it fails, so data and size change only after the
  // check. Bytes gained by growing are uninitialised.
  void* grown = std::realloc(data, n == 0 ? 1 : static_cast<size_t>(n));
  if (!grown) return false;
  data = static_cast<uint8_t*>(grown);
  size = n;
  return true;
}

// The size is reset too, so a caller that needs it must read it first. The block is then freed
// with std::free, and the destructor finds null.
uint8_t* BlendBuffer::release() {
  uint8_t* out = data;
  data = nullptr;
  size = 0;
  return out;
}

#if BRIM_HAVE_ZSTD

bool BlendInflate_zstd_frames(const uint8_t* bytes, uint64_t size, uint64_t limit, std::vector<BlendZstdFrame>* frames,
                              uint64_t* total_out, std::string* error) {
  frames->clear();
  uint64_t total = 0;
  uint64_t pos = 0;
  // Without the first test size - 8 would wrap for tiny inputs. A tail of fewer than 8 bytes is
  // ignored.
  while (size >= 8 && pos <= size - 8) {
    const uint32_t magic = le32(bytes + pos);
    if (magic >= kSkippableFirst && magic <= kSkippableLast) {
      // A skippable frame is a 4-byte magic, a 4-byte length and that many bytes: a length of 9
      // moves pos on by 17. One that runs past the end stops the walk, and the frames found so far
      // stand.
      const uint64_t skip = le32(bytes + pos + 4);
      if (skip > size - pos - 8) break;
      pos += 8 + skip;
      continue;
    }
    if (magic != kZstdMagic) return fail(error, "zstd: bad frame magic");
    // This finds the frame's end from its block headers without decompressing, which keeps the
    // table pass cheap.
    const size_t compressed = ZSTD_findFrameCompressedSize(bytes + pos, static_cast<size_t>(size - pos));
    if (ZSTD_isError(compressed)) return fail(error, std::string("zstd: ") + ZSTD_getErrorName(compressed));
    const unsigned long long content = ZSTD_getFrameContentSize(bytes + pos, static_cast<size_t>(size - pos));
    if (content == ZSTD_CONTENTSIZE_ERROR) return fail(error, "zstd: corrupt frame header");
    if (content == ZSTD_CONTENTSIZE_UNKNOWN) return fail(error, kBlendZstdUnknownSize);
    // Claimed sizes are checked as they add up, so that no sum can wrap.
    if (content > limit || total > limit - content) return fail(error, "zstd: inflated size exceeds limit");
    // The running total is the frame's output offset: contents of 100 and 50 bytes go to offsets 0
    // and 100.
    frames->push_back({pos, compressed, total, content});
    total += content;
    pos += compressed;
  }
  if (frames->empty()) return fail(error, "zstd: no frames");
  *total_out = total;
  return true;
}

bool BlendInflate_zstd_stream(const uint8_t* bytes, uint64_t size, uint64_t limit, BlendBuffer* output,
                              std::string* error) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return fail(error, "zstd: out of memory");
  // The first guess is four times the input, at least 1 MiB and at most the limit: 100 KiB of
  // input starts with 1 MiB. The multiplication saturates instead of wrapping.
  uint64_t want = size > UINT64_MAX / 4 ? UINT64_MAX : size * 4;
  want = std::max(want, kStreamMinimum);
  if (!output->resize(std::min(want, std::max<uint64_t>(limit, 1)))) {
    ZSTD_freeDCtx(ctx);
    return fail(error, "zstd: out of memory");
  }
  uint64_t produced = 0;
  ZSTD_inBuffer in{bytes, static_cast<size_t>(size), 0};
  while (true) {
    if (produced == output->size) {
      if (output->size >= limit) {
        ZSTD_freeDCtx(ctx);
        return fail(error, "zstd: inflated size exceeds limit");
      }
      // Doubling stops at the limit: with a limit of 10 MiB, 4 MiB grows to 8 and then to 10.
      const uint64_t grown = output->size > limit / 2 ? limit : std::min(output->size * 2, limit);
      if (!output->resize(grown)) {
        ZSTD_freeDCtx(ctx);
        return fail(error, "zstd: out of memory");
      }
    }
    ZSTD_outBuffer out{output->data + produced, static_cast<size_t>(output->size - produced), 0};
    const size_t ret = ZSTD_decompressStream(ctx, &out, &in);
    if (ZSTD_isError(ret)) {
      ZSTD_freeDCtx(ctx);
      return fail(error, std::string("zstd: ") + ZSTD_getErrorName(ret));
    }
    produced += out.pos;
    // Spare output room after all input is taken means the decoder holds nothing back. If the
    // output was filled exactly, data may still be pending, so the loop goes round again with a
    // larger buffer.
    if (in.pos == in.size && out.pos < out.size) {
      ZSTD_freeDCtx(ctx);
      output->resize(produced);
      return true;
    }
  }
}

bool BlendInflate_zstd(const uint8_t* bytes, uint64_t size, const BlendReadOptions& options, uint8_t** target,
                       uint64_t* target_size, uint32_t* target_vm, uint32_t* frame_count, std::string* error) {
  *target = nullptr;
  *target_size = 0;
  *target_vm = 0;
  std::vector<BlendZstdFrame> frames;
  uint64_t total = 0;
  // Kept apart from the caller's error, because the unknown-size text is a signal to stream and
  // not a message to show.
  std::string table_error;
  if (!BlendInflate_zstd_frames(bytes, size, options.max_inflated_bytes, &frames, &total, &table_error)) {
    if (table_error != kBlendZstdUnknownSize) return fail(error, table_error);
    // This buffer is from malloc, which matches the *target_vm of 0 set above.
    BlendBuffer streamed;
    if (!BlendInflate_zstd_stream(bytes, size, options.max_inflated_bytes, &streamed, error)) return false;
    *target_size = streamed.size;
    *target = streamed.release();
    return true;
  }
  if (total > options.max_inflated_bytes) return fail(error, "zstd: inflated size exceeds limit");
  *frame_count = static_cast<uint32_t>(frames.size());
  uint32_t vm = 0;
  uint8_t* out = BlendBytes_alloc(total, &vm);
  if (!out) return fail(error, "zstd: out of memory");

  // Shared by all workers: once one frame fails, the others stop before their next frame.
  std::atomic<uint32_t> failed{0};
  auto decode = [&](uint32_t, uint64_t lo, uint64_t hi) {
    // A zstd context cannot be used by two threads at once, so each range of frames creates its
    // own.
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) {
      failed.exchange(1);
      return;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      if (failed.load(std::memory_order_relaxed)) break;
      // The frames' output ranges do not overlap, so workers write into the one buffer without a
      // lock.
      const BlendZstdFrame& f = frames[i];
      const size_t got = ZSTD_decompressDCtx(ctx, out + f.target_offset, static_cast<size_t>(f.content_size),
                                             bytes + f.source_offset, static_cast<size_t>(f.compressed_size));
      // A frame that decodes to fewer bytes than its header states would leave a gap of
      // uninitialised bytes, so it counts as failed.
      if (ZSTD_isError(got) || got != f.content_size) failed.exchange(1);
    }
    ZSTD_freeDCtx(ctx);
  };
  if (options.parallel && frames.size() >= 2)
    brim::Parallel_for(0, frames.size(), 1, decode);
  else
    decode(0, 0, frames.size());
  if (failed.load()) {
    BlendBytes_free(out, total, vm);
    return fail(error, "zstd: frame decode failed (corrupt or truncated file)");
  }
  *target = out;
  *target_size = total;
  *target_vm = vm;
  return true;
}

#else  // a build without the zstd library refuses zstd files

bool BlendInflate_zstd_frames(const uint8_t*, uint64_t, uint64_t, std::vector<BlendZstdFrame>* frames, uint64_t*,
                              std::string* error) {
  frames->clear();
  return fail(error, "zstd: not supported by this build");
}

bool BlendInflate_zstd_stream(const uint8_t*, uint64_t, uint64_t, BlendBuffer*, std::string* error) {
  return fail(error, "zstd: not supported by this build");
}

// The outputs are cleared even here, so that passing them to BlendBytes_free does nothing.
bool BlendInflate_zstd(const uint8_t*, uint64_t, const BlendReadOptions&, uint8_t** target, uint64_t* target_size,
                       uint32_t* target_vm, uint32_t*, std::string* error) {
  *target = nullptr;
  *target_size = 0;
  *target_vm = 0;
  return fail(error, "zstd: not supported by this build");
}

#endif

bool BlendInflate_gzip(const uint8_t* bytes, uint64_t size, uint64_t limit, BlendBuffer* output, std::string* error) {
  output->resize(0);
  uint64_t produced = 0;
  uint64_t pos = 0;
  while (size >= kGzipMinimum && pos <= size - kGzipMinimum) {
    // Other bytes after a member, such as padding, end the loop and keep what was inflated. At the
    // very start they lead to the "no data" failure.
    if (bytes[pos] != 0x1F || bytes[pos + 1] != 0x8B) break;
    if (bytes[pos + 2] != 8) return fail(error, "gzip: unsupported method");
    const uint8_t flags = bytes[pos + 3];
    uint64_t start = pos + 10;
    // Flag 4 marks an extra field with a 2-byte little-endian length after the 10 fixed bytes: a
    // length of 6 puts start at pos + 18.
    if (flags & 4) {
      if (pos + 12 > size) return fail(error, "gzip: truncated header");
      start = pos + 12 + (bytes[pos + 10] | (uint64_t{bytes[pos + 11]} << 8));
    }
    // Bits 8 and 16 mark a file name and a comment, each ending in a zero byte. They are stored in
    // this order, after the extra field.
    for (uint8_t bit : {uint8_t{8}, uint8_t{16}}) {
      if (!(flags & bit)) continue;
      while (start < size && bytes[start] != 0) ++start;
      if (start < size) ++start;
    }
    // A 2-byte header checksum is stepped over unverified. The skips above may carry start past
    // the end, which the next test catches.
    if (flags & 2) start += 2;
    if (start >= size) return fail(error, "gzip: truncated header");

    // The last 4 bytes of a gzip file hold the last member's inflated length modulo 2^32. It only
    // sizes the buffer, so a wrong value costs some regrowth and not correctness.
    uint64_t hint = le32(bytes + size - 4);
    if (hint == 0) hint = 4 * (size - start);
    // The 64 spare bytes let a stream with a right hint reach its end before the buffer is full: a
    // hint of 1000 asks for 1064.
    uint64_t want = produced + hint + 64;
    if (want < produced) want = UINT64_MAX;
    if (!output->resize(std::max(produced, std::min(limit, want)))) return fail(error, "gzip: out of memory");

    z_stream z{};
    // Negative window bits select raw deflate, as the gzip header has been parsed already and the
    // trailer is skipped below.
    if (inflateInit2(&z, -15) != Z_OK) return fail(error, "gzip: inflate init failed");
    const uint64_t avail = std::min<uint64_t>(size - start, kZlibMaxChunk);
    z.next_in = const_cast<Bytef*>(bytes + start);
    z.avail_in = static_cast<uInt>(avail);
    bool done = false;
    while (!done) {
      if (produced == output->size) {
        if (output->size >= limit) {
          inflateEnd(&z);
          return fail(error, "gzip: inflated size exceeds limit");
        }
        uint64_t grown = output->size > (limit - 0x10000) / 2 ? limit : output->size * 2 + 0x10000;
        grown = std::min(grown, limit);
        if (!output->resize(grown)) {
          inflateEnd(&z);
          return fail(error, "gzip: out of memory");
        }
      }
      z.next_out = output->data + produced;
      z.avail_out = static_cast<uInt>(std::min<uint64_t>(output->size - produced, kZlibMaxChunk));
      const uInt before = z.avail_out;
      // Z_OK means progress, and Z_BUF_ERROR with input left means the output room ran out; both
      // go round again, where a full buffer is grown. Z_BUF_ERROR with no input left means the
      // stream was cut short.
      const int ret = inflate(&z, Z_SYNC_FLUSH);
      produced += before - z.avail_out;
      if (ret == Z_STREAM_END) {
        done = true;
      } else if (ret == Z_OK) {
      } else if (ret == Z_BUF_ERROR && z.avail_in > 0) {
      } else if (ret == Z_BUF_ERROR) {
        inflateEnd(&z);
        return fail(error, "gzip: truncated stream");
      } else {
        inflateEnd(&z);
        return fail(error, "gzip: corrupt deflate stream");
      }
    }
    // zlib may leave input unread after the stream's end. With start 10, 500 bytes offered and 8
    // unread, deflate ends at 502, and the next member is looked for at 510, past the 8-byte
    // trailer.
    const uint64_t deflate_end = start + (avail - z.avail_in);
    inflateEnd(&z);
    output->resize(produced);
    pos = deflate_end + 8;
  }
  // Members that inflate to nothing are refused in the same way as input without a gzip header.
  if (produced == 0) return fail(error, "gzip: no data");
  return true;
}

}  // namespace brim_blend
