// The binary record walk: every record's end, property list and array is
// checked against the bytes present before it is read. Arrays stay in
// place when raw; compressed ones are inflated now when small and left for
// the task list when large.
#include <zlib.h>

#include <cstring>

#ifndef BRIM_HAVE_LIBDEFLATE
#define BRIM_HAVE_LIBDEFLATE 0
#endif
#if BRIM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/fbx/fbx_kit_internal.h"

namespace brim::fbxkit {
namespace {

constexpr char kMagic[] = "Kaydara FBX Binary  ";  // 20 bytes, then NUL, 0x1a, 0x00
constexpr uint64_t kHeaderSize = 27;
constexpr uint64_t kEndianByte = 22;

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

uint32_t ElementSize(char type) {
  switch (type) {
    case 'f': case 'i': return 4;
    case 'd': case 'l': return 8;
    case 'b': case 'c': return 1;
    default: return 0;
  }
}

struct Walker {
  const uint8_t* data;
  uint64_t size;
  bool wide;  // 64-bit record headers (7500 and later)
  Document* doc;
  LoadState* state;

  uint64_t header_size() const { return wide ? 25 : 13; }

  uint64_t word(uint64_t at) const { return wide ? Load<uint64_t>(data + at) : Load<uint32_t>(data + at); }

  void property(uint64_t& at, uint64_t end, Element& e) {
    if (at >= end) Fail(2, "property past its record");
    const char type = char(data[at++]);
    Value v;
    auto need = [&](uint64_t n) {
      if (n > end - at) Fail(2, "property past its record");
    };
    switch (type) {
      case 'Y': need(2); v.type = 'I'; v.i = Load<int16_t>(data + at); at += 2; break;
      case 'C': need(1); v.type = 'I'; v.i = data[at] != 0; at += 1; break;
      case 'I': need(4); v.type = 'I'; v.i = Load<int32_t>(data + at); at += 4; break;
      case 'L': need(8); v.type = 'I'; v.i = Load<int64_t>(data + at); at += 8; break;
      case 'F': need(4); v.type = 'F'; v.d = Load<float>(data + at); at += 4; break;
      case 'D': need(8); v.type = 'F'; v.d = Load<double>(data + at); at += 8; break;
      case 'S':
      case 'R': {
        need(4);
        const uint32_t n = Load<uint32_t>(data + at);
        at += 4;
        need(n);
        v.type = 'S';
        v.s = std::string_view(reinterpret_cast<const char*>(data + at), n);
        at += n;
        break;
      }
      case 'f': case 'd': case 'l': case 'i': case 'b': case 'c': {
        need(12);
        const uint64_t count = Load<uint32_t>(data + at);
        const uint32_t encoding = Load<uint32_t>(data + at + 4);
        const uint64_t stored = Load<uint32_t>(data + at + 8);
        at += 12;
        need(stored);
        const uint64_t bytes = count * ElementSize(type);
        auto a = std::make_unique<Array>();
        a->type = type == 'c' ? 'b' : type;  // 'c' is another byte array
        a->count = count;
        if (encoding == 0) {
          if (stored != bytes) Fail(2, "array length does not match its element count");
          a->data = data + at;
        } else if (encoding == 1) {
          if (bytes > stored * kMaxInflateRatio) Fail(2, "compressed array claims too many elements");
          a->pending = 1;
          a->src = data + at;
          a->src_size = stored;
          if (stored < kTaskBytes) DecodeArrayNow(a.get());
        } else {
          Fail(2, "unknown array encoding");
        }
        at += stored;
        v.type = 'A';
        v.array = uint32_t(doc->arrays.size());
        doc->arrays.push_back(std::move(a));
        break;
      }
      default: Fail(2, "unknown property type");
    }
    e.values.push_back(v);
  }

  // Reads the record at `at` (known to hold a whole header) into a new
  // element under `parent`; returns false at a null record.
  bool record(uint64_t& at, uint64_t limit, uint32_t parent, uint32_t depth) {
    const uint64_t hs = header_size();
    if (hs > limit - at) Fail(2, "record header past the end of the file");
    const uint64_t end = word(at);
    const uint64_t props = word(at + (wide ? 8 : 4));
    const uint64_t prop_len = word(at + (wide ? 16 : 8));
    const uint8_t name_len = data[at + hs - 1];
    if (end == 0 && props == 0 && prop_len == 0 && name_len == 0) {
      at += hs;
      return false;
    }
    if (depth >= kMaxDepth) Fail(2, "records nested too deep");
    if (end > limit || end < at + hs) Fail(2, "record end past the end of the file");
    uint64_t p = at + hs;
    if (name_len > end - p) Fail(2, "record name past its end");
    const std::string_view name(reinterpret_cast<const char*>(data + p), name_len);
    p += name_len;
    if (prop_len > end - p) Fail(2, "property list past its record");
    if (props > prop_len) Fail(2, "more properties than property bytes");
    const uint32_t index = uint32_t(doc->elements.size());
    doc->elements.emplace_back();
    doc->elements[index].name = name;
    doc->elements[parent].children.push_back(index);
    const uint64_t props_end = p + prop_len;
    {
      Element e;
      e.values.reserve(props);
      for (uint64_t k = 0; k < props; ++k) property(p, props_end, e);
      doc->elements[index].values = std::move(e.values);
    }
    p = props_end;
    while (p < end) {
      if (!record(p, end, index, depth + 1)) break;
    }
    state->report(end);
    at = end;
    return true;
  }
};

}  // namespace

bool LooksBinary(const uint8_t* data, uint64_t size) {
  // The name alone decides, so that a cut header still reads as binary.
  return size >= 18 && std::memcmp(data, kMagic, 18) == 0;
}

void ParseBinary(const uint8_t* data, uint64_t size, Document* doc, LoadState* state) {
  if (size < kHeaderSize) Fail(2, "truncated header");
  // The byte after the magic's 0x1a marks big-endian numbers, which no
  // record of ours is read as.
  if (data[kEndianByte] == 1) Fail(2, "unsupported big-endian FBX file");
  doc->version = Load<uint32_t>(data + 23);
  doc->ascii = false;
  if (doc->version < kMinVersion) Fail(2, "unsupported FBX version " + std::to_string(doc->version));
  Walker w{data, size, doc->version >= 7500, doc, state};
  doc->elements.emplace_back();
  uint64_t at = kHeaderSize;
  while (at < size) {
    // What follows the last top-level record is the footer.
    if (w.header_size() > size - at) break;
    if (!w.record(at, size, 0, 0)) break;
  }
}

void DecodeArrayNow(Array* a) {
  RunArrayTask(a);
  if (a->failed) Fail(2, a->failure);
}

namespace {

#if BRIM_HAVE_LIBDEFLATE
// Inflates exactly `bytes` bytes in one call (libdeflate decodes a whole
// stream into a buffer of known size, well ahead of zlib's stream loop);
// anything short, long or corrupt fails.
bool Inflate(const uint8_t* src, uint64_t src_size, uint8_t* dst, uint64_t bytes) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) throw std::bad_alloc();
  size_t produced = 0;
  const libdeflate_result r = libdeflate_zlib_decompress(d, src, size_t(src_size), dst, size_t(bytes), &produced);
  libdeflate_free_decompressor(d);
  return r == LIBDEFLATE_SUCCESS && produced == bytes;
}
#else
// Inflates exactly `bytes` bytes; anything short, long or corrupt fails.
bool Inflate(const uint8_t* src, uint64_t src_size, uint8_t* dst, uint64_t bytes) {
  constexpr uint64_t kStep = uint64_t{1} << 30;
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  if (inflateInit(&z) != Z_OK) return false;
  uint64_t in_left = src_size, out_left = bytes;
  z.next_in = const_cast<Bytef*>(src);
  z.next_out = dst;
  uint8_t extra = 0;
  bool spare = false;  // output is full: one scratch byte tells an end from more data
  bool ok = false;
  for (;;) {
    if (z.avail_in == 0 && in_left > 0) {
      const uint64_t n = in_left < kStep ? in_left : kStep;
      z.avail_in = uInt(n);
      in_left -= n;
    }
    if (z.avail_out == 0) {
      if (out_left > 0) {
        const uint64_t n = out_left < kStep ? out_left : kStep;
        z.avail_out = uInt(n);
        out_left -= n;
      } else if (!spare) {
        spare = true;
        z.next_out = &extra;
        z.avail_out = 1;
      } else {
        break;  // wrote past the expected length
      }
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ok = out_left == 0 && z.avail_out == 0 && !spare;
      if (spare) ok = z.avail_out == 1 && out_left == 0;
      break;
    }
    if (rc != Z_OK) break;
    if (z.avail_in == 0 && in_left == 0 && z.avail_out != 0) break;  // input ran out first
  }
  inflateEnd(&z);
  return ok;
}
#endif

}  // namespace

void RunArrayTask(Array* a) {
  if (a->pending == 0) return;
  try {
    if (a->pending == 1) {
      const uint64_t bytes = a->count * ElementSize(a->type);
      a->owned.reset(new uint8_t[bytes ? bytes : 1]);
      if (!Inflate(a->src, a->src_size, a->owned.get(), bytes)) {
        a->failed = true;
        a->failure = "corrupt compressed array";
        a->owned.reset();
      } else {
        a->data = a->owned.get();
      }
    } else {
      ParseAsciiArray(a);
    }
  } catch (const std::bad_alloc&) {
    a->failed = true;
    a->failure = "out of memory";
  }
  a->pending = 0;
}

}  // namespace brim::fbxkit
