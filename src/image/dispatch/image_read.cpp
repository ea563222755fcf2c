// Reading files into an Image, or only their opacity, by extension.
#include <cstring>
#include <initializer_list>

#include "image/dds/dds.h"
#include "image/dispatch/dispatch.h"
#include "image/exr/exr.h"
#include "image/png/png.h"
#include "image/psd/psd.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Room for the dot, up to 14 more characters and the terminator.
constexpr size_t kExtensionBytes = 16;
constexpr size_t kExrMessageBytes = 512;
}  // namespace

// Only `text` is folded, so a capital in lower_name could never match. The loop stops at the first
// difference, and the shorter text's terminator is one: "pn" against "png" fails on the third
// character without reading past either end.
bool Image_ext_equals(const char* text, const char* lower_name) {
  if (!text || !lower_name) return false;
  for (;; ++text, ++lower_name) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *lower_name) return false;
    if (c == '\0') return true;
  }
}

namespace {
// The extension without its dot, or null when the path has none. A path
// ending in a dot gives the empty text; one too long for the buffer cannot
// name a codec and gives the empty text too.
const char* Image_path_extension(const char* path, char (&buffer)[kExtensionBytes]) {
  // The result points into the caller's buffer, which must outlive it. Null and empty text differ
  // for the callers: Image_write reports a missing extension for null and an unsupported one for
  // empty text.
  const size_t n = BrimPath_extension_lower(path, buffer, sizeof buffer);
  if (n == 0) return nullptr;
  if (n >= sizeof buffer) return "";
  return buffer + 1;
}
}  // namespace

int Image_read_file_with(const char* path, Image* image, ImageMemoryReader decode, const char* open_message) {
  char* data = nullptr;
  size_t size = 0;
  if (!path || !image || !BrimFileIO_read_file(path, &data, &size)) {
    Image_free(image);
    Image_set_error(open_message);
    return 0;
  }
  // The file's bytes are released as soon as the decoder returns, so it must not leave the image
  // pointing into them.
  const int ok = decode(reinterpret_cast<const uint8_t*>(data), size, image);
  Heap_free(data);
  return ok;
}

int Image_read(const char* path, Image* out) {
  if (!path || !out) {
    Image_set_error("Image_read: null pointer");
    return 0;
  }
  Image_init(out);
  char buffer[kExtensionBytes];
  const char* ext = Image_path_extension(path, buffer);
  if (ext) {
    // A listed extension returns its codec's result at once, which keeps that codec's own error
    // message for the caller.
    if (Image_ext_equals(ext, "png")) return Image_read_png(path, out);
    if (Image_ext_equals(ext, "jpg") || Image_ext_equals(ext, "jpeg")) return Image_read_jpg(path, out);
    if (Image_ext_equals(ext, "hdr") || Image_ext_equals(ext, "rgbe")) return Image_read_hdr(path, out);
    if (Image_ext_equals(ext, "exr")) {
      // The EXR reader reports through a text buffer, so its message is passed on by hand. The
      // buffer starts zeroed and is therefore valid text even if nothing is written to it.
      char message[kExrMessageBytes] = {0};
      const int ok = Image_read_exr(path, out, message, sizeof message);
      if (!ok) Image_set_error(message);
      return ok;
    }
    if (Image_ext_equals(ext, "psd")) return Image_read_psd(path, out);
    if (Image_ext_equals(ext, "ico")) return Image_read_ico(path, out);
    if (Image_ext_equals(ext, "dds")) return Image_read_dds(path, out);
    if (Image_ext_equals(ext, "tga")) return Image_read_tga(path, out);
  }
  using Reader = int (*)(const char*, Image*);
  for (Reader read : {Reader{Image_read_png}, Reader{Image_read_jpg}, Reader{Image_read_hdr}, Reader{Image_read_ico}}) {
    if (read(path, out)) return 1;
    // Whatever a failed codec left behind is released before the next one gets the same image.
    Image_free(out);
  }
  // Replaces the message of the last codec tried, which would say little about a file of unknown
  // kind.
  Image_set_error("Image_read: unsupported or failed image format");
  return 0;
}

namespace {
// The alpha of an RGBA PNG without its colour; 0 with no message when the
// file is anything else (the caller names the layout), -1 when the message
// is set already.
int Read_png_alpha(const uint8_t* bytes, uint64_t size, FloatArray* plane, uint32_t* width, uint32_t* height,
                   uint32_t* bits) {
  // The destructor releases all three buffers on every return below, early ones included.
  struct Buffers {
    ImageByteBuffer idat{}, inflated{}, rows{};
    ~Buffers() {
      ImageByteBuffer_free(&idat);
      ImageByteBuffer_free(&inflated);
      ImageByteBuffer_free(&rows);
    }
  } buf;
  PngHeader hd;
  if (Png_collect_chunks(bytes, size, &hd, &buf.idat) != kPngChunksOk) return 0;
  const uint32_t w = hd.width, h = hd.height, depth = hd.bit_depth, color = hd.color_type, interlace = hd.interlace;
  // Colour type 6 is RGBA in PNG. Interlaced files are turned away because the code below expects
  // one plain run of full-width rows.
  if (w == 0 || h == 0 || buf.idat.size == 0 || color != 6 || (depth != 8 && depth != 16) || interlace != 0)
    return 0;
  // Checked before anything is sized from the header's width and height. The -1 keeps the caller
  // from replacing the message.
  if (!Image_check_decode_budget(w, h, "Image_read_alpha_plane")) return -1;
  const uint64_t sample = depth / 8;
  const uint64_t row_bytes = uint64_t{w} * 4 * sample;
  // Every PNG row is preceded by one filter byte. For 3 by 2 pixels at 16 bits a row is 3 * 4 * 2
  // = 24 bytes, so 2 * 25 = 50 bytes are inflated and 48 remain once unfiltered.
  if (!Png_inflate(buf.idat.data, buf.idat.size, uint64_t{h} * (row_bytes + 1), &buf.inflated)) return 0;
  if (!ImageByteBuffer_reserve(&buf.rows, uint64_t{h} * row_bytes)) return 0;
  if (!Png_unfilter(buf.rows.data, buf.inflated.data, w, h, depth, 4)) return 0;
  const uint64_t n = uint64_t{w} * h;
  if (!FloatArray_resize_fill(plane, n, 0.0f)) return 0;
  const uint8_t* rows = buf.rows.data;
  if (depth == 8) {
    for (uint64_t i = 0; i < n; ++i) plane->data[i] = static_cast<float>(rows[4 * i + 3]) * kImageU8Scale;
  } else {
    // PNG stores 16-bit samples high byte first, and alpha is the last of four, at bytes 6 and 7
    // of each 8-byte pixel: 0x12 then 0x34 gives 0x1234.
    for (uint64_t i = 0; i < n; ++i)
      plane->data[i] = static_cast<float>((uint32_t{rows[8 * i + 6]} << 8) | rows[8 * i + 7]) * kImageU16Scale;
  }
  *width = w;
  *height = h;
  *bits = depth;
  return 1;
}
}  // namespace

int Image_read_alpha_plane(const char* path, FloatArray* plane, uint32_t* width, uint32_t* height, uint32_t* channels,
                           uint32_t* bits) {
  if (!path || !plane || !width || !height || !channels || !bits) {
    Image_set_error("Image_read_alpha_plane: null pointer");
    return 0;
  }
  PodArray_init(AsPod(plane));
  *width = *height = *channels = *bits = 0;
  char buffer[kExtensionBytes];
  const char* ext = Image_path_extension(path, buffer);
  if (ext && Image_ext_equals(ext, "png")) {
    char* data = nullptr;
    size_t size = 0;
    if (!BrimFileIO_read_file(path, &data, &size)) {
      Image_set_error("Image_read_alpha_plane: failed to open PNG");
      return 0;
    }
    const int got = Read_png_alpha(reinterpret_cast<const uint8_t*>(data), size, plane, width, height, bits);
    Heap_free(data);
    if (got == 1) {
      *channels = 4;
      return 1;
    }
    // The helper can fail after its early steps, so the plane and sizes are cleared again. A PNG
    // that fails here is not retried through Image_read.
    PodArray_free(AsPod(plane));
    *width = *height = *bits = 0;
    if (got == 0) Image_set_error("Image_read_alpha_plane: unsupported PNG alpha layout");
    return 0;
  }
  Image tmp;
  if (!Image_read(path, &tmp)) return 0;
  *plane = tmp.alpha;
  // The caller's plane now owns the alpha memory. Emptying the temporary's array keeps Image_free
  // below from releasing it as well.
  tmp.alpha = FloatArray{};
  *width = tmp.width;
  *height = tmp.height;
  *channels = tmp.channels;
  *bits = tmp.bits;
  Image_free(&tmp);
  return 1;
}

int Image_write(const Image* image, const char* path, uint32_t bits, int32_t quality) {
  char buffer[kExtensionBytes];
  // A null path is reported in the same way as one without an extension.
  const char* ext = path ? Image_path_extension(path, buffer) : nullptr;
  if (!ext) {
    Image_set_error("Image_write: path has no extension");
    return 0;
  }
  if (Image_ext_equals(ext, "png")) return Image_write_png(image, path, bits);
  if (Image_ext_equals(ext, "jpg") || Image_ext_equals(ext, "jpeg")) {
    // Only a request for exactly 16 is refused; any other value of `bits` is ignored for JPEG.
    if (bits == 16) {
      Image_set_error("Image_write: JPG does not support 16-bit output in this API");
      return 0;
    }
    return Image_write_jpg(image, path, quality);
  }
  if (Image_ext_equals(ext, "hdr") || Image_ext_equals(ext, "rgbe")) return Image_write_hdr(image, path);
  if (Image_ext_equals(ext, "ico")) return Image_write_ico(image, path);
  if (Image_ext_equals(ext, "tga")) {
    if (bits == 16) {
      Image_set_error("Image_write: TGA stores 8 bits per channel");
      return 0;
    }
    return Image_write_tga(image, path);
  }
  if (Image_ext_equals(ext, "psd")) return Image_write_psd(image, path, bits);
  // EXR gets at least 16 bits when 8 are asked for; other values pass through unchanged.
  if (Image_ext_equals(ext, "exr")) return Image_write_exr(image, path, bits == 8 ? 16 : bits);
  // DDS ends up here too: it can be read but has no writer in this list.
  Image_set_error("Image_write: unsupported extension (use .png/.jpg/.jpeg/.tga/.hdr/.ico/.psd/.exr)");
  return 0;
}

}  // namespace brim
