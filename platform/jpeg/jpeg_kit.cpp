// The JPEG kit over libjpeg-turbo. libjpeg reports errors by calling an exit
// routine, which here jumps back to the call; nothing with a destructor
// lives in those frames.
#include "platform/jpeg/jpeg_kit.h"

#if BRIM_HAVE_LIBJPEG
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#endif

namespace brim {

#if BRIM_HAVE_LIBJPEG
namespace {

constexpr int kJpegKitMaxSide = 65535;
constexpr int kJpegKitQuality[3] = {50, 80, 95};
constexpr size_t kJpegKitChunk = 4096;

// mgr must stay the first member: libjpeg only knows the jpeg_error_mgr pointer, and
// Kit_error_exit casts it back to reach the jump buffer.
struct KitError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control goes to the setjmp of the running
// encode or decode, which cleans up there.
void Kit_error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<KitError*>(cinfo->err)->jump, 1); }
void Kit_output_message(j_common_ptr) {}

// Collects compressed bytes and passes them to the caller's write in chunks. As in KitError, mgr
// comes first so that cinfo->dest casts back to the whole struct.
struct KitDestination {
  jpeg_destination_mgr mgr;
  JpegKitWrite write;
  void* context;
  JOCTET buffer[kJpegKitChunk];
};

void Dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<KitDestination*>(cinfo->dest);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = kJpegKitChunk;
}
boolean Dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<KitDestination*>(cinfo->dest);
  // libjpeg calls this when the buffer is full and expects all of it to be written, whatever
  // free_in_buffer says. 10000 bytes of output thus go out as 4096, 4096 and, from Dest_term,
  // 1808.
  d->write(d->context, d->buffer, static_cast<int>(kJpegKitChunk));
  Dest_init(cinfo);
  return TRUE;
}
void Dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<KitDestination*>(cinfo->dest);
  const size_t used = kJpegKitChunk - d->mgr.free_in_buffer;
  if (used) d->write(d->context, d->buffer, static_cast<int>(used));
}

struct DecoderState {
  int width, height, components;
  unsigned char* image;
  uint64_t max_pixels;
};
// The one decode result of the process, shared by the decode, the accessors and the release
// without a lock, so callers must not overlap them.
DecoderState g_decoder;

}  // namespace

int JpegKit_available() { return 1; }

// Returns 1 on success and 0 on bad arguments, lack of memory or a libjpeg error. Output is
// streamed, so write may already have received part of an image when 0 comes back.
int JpegKit_encode(JpegKitWrite write, void* context, int level, int width, int height, int components,
                   const unsigned char* pixels) {
  if (!write || !pixels || level < 1 || level > 3 || (components != 3 && components != 4)) return 0;
  if (width <= 0 || height <= 0 || width > kJpegKitMaxSide || height > kJpegKitMaxSide) return 0;
  jpeg_compress_struct cinfo;
  KitError err;
  KitDestination* dest = static_cast<KitDestination*>(std::malloc(sizeof(KitDestination)));
  if (!dest) return 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = Kit_error_exit;
  err.mgr.output_message = Kit_output_message;
  // A libjpeg error lands here a second time with a nonzero value. dest is set before setjmp and
  // not changed after it, so its value is still defined after the jump.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(dest);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  dest->mgr.init_destination = Dest_init;
  dest->mgr.empty_output_buffer = Dest_empty;
  dest->mgr.term_destination = Dest_term;
  dest->write = write;
  dest->context = context;
  cinfo.dest = &dest->mgr;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  // With four components the last byte of each pixel is skipped, so alpha is not stored. The
  // colour space must be set before jpeg_set_defaults, which derives the JPEG's own from it.
  cinfo.in_color_space = components == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Levels 1, 2 and 3 select quality 50, 80 and 95. This follows jpeg_set_defaults, which would
  // otherwise reset the tables; TRUE keeps them within baseline limits.
  jpeg_set_quality(&cinfo, kJpegKitQuality[level - 1], TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    // Factors of 1 for each component keep colour at full resolution; the defaults would halve it
    // in both directions.
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which drives the loop. The row offset is
    // computed in size_t, since the largest image (65535 x 65535 x 4) exceeds 32 bits.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(dest);
  return 1;
}

// Must run before the first decode: until then the limit is 0 and any image with a valid header is
// refused with 4.
void JpegKit_decoder_init(uint64_t max_pixels) {
  g_decoder = DecoderState{};
  g_decoder.max_pixels = max_pixels;
}

// Returns 0 on success, 1 for missing input, 2 for a libjpeg error, 3 when memory runs out and 4
// when the image exceeds the pixel limit. The pixels stay in g_decoder until
// JpegKit_decoder_release.
int JpegKit_decode(const void* data, int size) {
  if (!data || size <= 0) return 1;
  jpeg_decompress_struct cinfo;
  KitError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = Kit_error_exit;
  err.mgr.output_message = Kit_output_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    // The image pointer lives in g_decoder rather than in a local, so its value after the jump is
    // reliable and a half-filled image can be freed.
    std::free(g_decoder.image);
    g_decoder.image = nullptr;
    return 2;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const bool grey = cinfo.num_components == 1;
  // Grey images keep one byte per pixel and others are asked for as RGB. A source libjpeg cannot
  // convert, such as CMYK, ends in the error path with 2.
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Checked on the header alone, before the pixel buffer is allocated; the 64-bit product cannot
  // wrap.
  if (uint64_t{cinfo.image_width} * cinfo.image_height > g_decoder.max_pixels) {
    jpeg_destroy_decompress(&cinfo);
    return 4;
  }
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
  g_decoder.image = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
  if (!g_decoder.image) {
    jpeg_destroy_decompress(&cinfo);
    return 3;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = g_decoder.image + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  g_decoder.width = static_cast<int>(cinfo.output_width);
  g_decoder.height = static_cast<int>(cinfo.output_height);
  g_decoder.components = cinfo.output_components;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

int JpegKit_width() { return g_decoder.width; }
int JpegKit_height() { return g_decoder.height; }
int JpegKit_components() { return g_decoder.components; }
unsigned char* JpegKit_image() { return g_decoder.image; }
// Frees the pixels, so pointers from JpegKit_image end here, and zeroes the sizes. The pixel limit
// is kept, so decoding can go on without another init.
void JpegKit_decoder_release() {
  std::free(g_decoder.image);
  const uint64_t max_pixels = g_decoder.max_pixels;
  g_decoder = DecoderState{};
  g_decoder.max_pixels = max_pixels;
}

#else

int JpegKit_available() { return 0; }
int JpegKit_encode(JpegKitWrite, void*, int, int, int, int, const unsigned char*) { return 0; }
void JpegKit_decoder_init(uint64_t) {}
// Without libjpeg each decode answers 1, the same code as for missing input; JpegKit_available
// tells the two cases apart.
int JpegKit_decode(const void*, int) { return 1; }
int JpegKit_width() { return 0; }
int JpegKit_height() { return 0; }
int JpegKit_components() { return 0; }
unsigned char* JpegKit_image() { return nullptr; }
void JpegKit_decoder_release() {}

#endif

}  // namespace brim
