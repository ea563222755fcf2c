// JPEG, PNG and WebP files through the system's imaging component: the
// codec's native scaling, its planar Y/Cb/Cr transform or a Fant scaler for
// reduced decodes, then a converter to RGBA8 or RGBA16.
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/syscodec/syscodec.h"
#include "platform/wic/wic.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Releases every object and balances the initialisation on every path.
struct WicScope {
  // Set only when this call's CoInitializeEx succeeded, since each success needs one
  // CoUninitialize.
  bool owns_com = false;
  BrimPathChar* wide_path = nullptr;
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapScaler* scaler = nullptr;
  IWICFormatConverter* converter = nullptr;
  IWICBitmapSourceTransform* transform = nullptr;
  IWICPlanarBitmapSourceTransform* planar = nullptr;
  // The interfaces must go before CoUninitialize, which may unload the component that implements
  // them.
  ~WicScope() {
    if (planar) planar->Release();
    if (transform) transform->Release();
    if (converter) converter->Release();
    if (scaler) scaler->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    if (factory) factory->Release();
    Heap_free(wide_path);
    if (owns_com) CoUninitialize();
  }
};

// The codec's own scaled decode into RGBA8; false to try the next way.
bool Wic_decode_transform(WicScope& s, uint32_t* tw, uint32_t* th, uint8_t** out) {
  // The interface is stored in the scope, so the early returns below need no release of their own.
  if (FAILED(s.frame->QueryInterface(IID_IWICBitmapSourceTransform, reinterpret_cast<void**>(&s.transform))) ||
      !s.transform)
    return false;
  BOOL supported = 0;
  if (FAILED(s.transform->DoesSupportTransform(WICBitmapTransformRotate0, &supported)) || !supported) return false;
  // Works on copies: a failed attempt must leave the caller's target as it was, because the planar
  // path and the scaler still need it.
  UINT w = *tw, h = *th;
  // The codec replaces the wanted size with one it can produce, and that size is what the caller
  // finally gets.
  if (FAILED(s.transform->GetClosestSize(&w, &h)) || w == 0 || h == 0) return false;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
  if (FAILED(s.transform->GetClosestPixelFormat(&format))) format = GUID_WICPixelFormat32bppRGBA;
  // A frame whose closest format is not one of these four 8-bit colour layouts is left to the
  // later ways.
  if (format != GUID_WICPixelFormat32bppRGBA && format != GUID_WICPixelFormat24bppBGR &&
      format != GUID_WICPixelFormat24bppRGB && format != GUID_WICPixelFormat32bppBGRA)
    return false;
  const uint64_t bytes = uint64_t{w} * h * 4;
  if (uint64_t{w} * h > kImageDecodePixelBudget) return false;
  auto* px = static_cast<uint8_t*>(Image_malloc(bytes));
  if (!px) return false;
  WICPixelFormatGUID rgba = GUID_WICPixelFormat32bppRGBA;
  if (FAILED(s.transform->CopyPixels(nullptr, w, h, &rgba, WICBitmapTransformRotate0, w * 4,
                                     static_cast<UINT>(bytes), px))) {
    // The pixel buffer does not belong to the scope, so this failure has to free it here.
    Image_free_pixels(px);
    return false;
  }
  *tw = w;
  *th = h;
  *out = px;
  return true;
}

// The colour sums can leave the byte range on both sides, and a plain cast would wrap them.
inline uint8_t Clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The codec's reduced Y, Cb and Cr planes, converted in 8-bit fixed point.
bool Wic_decode_planar(WicScope& s, uint32_t* tw, uint32_t* th, uint8_t** out) {
  if (FAILED(s.frame->QueryInterface(IID_IWICPlanarBitmapSourceTransform, reinterpret_cast<void**>(&s.planar))) ||
      !s.planar)
    return false;
  const WICPixelFormatGUID formats[3] = {GUID_WICPixelFormat8bppY, GUID_WICPixelFormat8bppCb,
                                         GUID_WICPixelFormat8bppCr};
  WICBitmapPlaneDescription desc[3] = {};
  UINT w = *tw, h = *th;
  BOOL supported = 0;
  // On success this has rewritten w and h and filled in each plane's own size; the chroma planes
  // may be smaller than the Y plane.
  if (FAILED(s.planar->DoesSupportTransform(&w, &h, WICBitmapTransformRotate0, WICPlanarOptionsDefault, formats, desc,
                                            3, &supported)) ||
      !supported || w == 0 || h == 0 || uint64_t{w} * h > kImageDecodePixelBudget)
    return false;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  // Declared before the first allocation, so each return below frees whatever planes exist by
  // then.
  struct PlaneScope {
    uint8_t** p;
    ~PlaneScope() {
      for (int i = 0; i < 3; ++i) Heap_free(p[i]);
    }
  } plane_scope{planes};
  WICBitmapPlane plane[3];
  for (int i = 0; i < 3; ++i) {
    if (desc[i].Width == 0 || desc[i].Height == 0) return false;
    // One byte per sample and no row padding, so the width also serves as the stride passed to the
    // codec.
    const uint64_t size = uint64_t{desc[i].Width} * desc[i].Height;
    if (size > kImageDecodePixelBudget) return false;
    planes[i] = static_cast<uint8_t*>(Heap_alloc(size));
    if (!planes[i]) return false;
    plane[i] = {formats[i], planes[i], desc[i].Width, static_cast<UINT>(size)};
  }
  if (FAILED(s.planar->CopyPixels(nullptr, w, h, WICBitmapTransformRotate0, WICPlanarOptionsDefault, plane, 3)))
    return false;
  // Allocated last: nothing after this point can fail, so no path has to free it.
  auto* px = static_cast<uint8_t*>(Image_malloc(uint64_t{w} * h * 4));
  if (!px) return false;
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      int v[3];
      for (int i = 0; i < 3; ++i) {
        // Picks the nearest lower sample, without blending. With w at 100 and a chroma plane 50
        // wide, columns 98 and 99 both read sample 49; x < w keeps the index inside the plane.
        const uint64_t px_x = x * desc[i].Width / w, px_y = y * desc[i].Height / h;
        v[i] = planes[i][px_y * desc[i].Width + px_x];
      }
      const int Y = v[0], cb = v[1], cr = v[2];
      uint8_t* d = px + (y * w + x) * 4;
      // 359 / 256 is about 1.402, the usual JPEG red factor. With Y 200 and cr 255 the added part
      // is 45593 >> 8 = 178, and 378 clamps to 255.
      d[0] = Clamp_byte(Y + (((cr - 128) * 359) >> 8));
      // 34688 is 128 * (88 + 183), which takes the 128 offset off both chroma terms at once, so
      // neutral chroma leaves Y unchanged.
      d[1] = Clamp_byte(Y - ((cb * 88 + cr * 183 - 34688) >> 8));
      // With cb 0 the term is -227, so any Y below 227 gives 0 blue.
      d[2] = Clamp_byte(Y + (((cb - 128) * 454) >> 8));
      d[3] = 255;
    }
  *tw = w;
  *th = h;
  *out = px;
  return true;
}

}  // namespace

int Wic_decode_file(const char* path, int32_t flip, uint32_t largest, void** pixels, uint32_t* width,
                    uint32_t* height, int32_t sixteen_bit) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !pixels || !width || !height || !Wic_path_supported(path)) return 0;
  // Declared before COM is initialised, so every later return cleans up through its destructor.
  WicScope s;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE means the thread was already initialised in this mode, and it still counts as a
  // success to balance. RPC_E_CHANGED_MODE means the thread uses the other threading model: COM
  // works, but there is nothing to undo.
  if (init == S_OK || init == S_FALSE) {
    s.owns_com = true;
  } else if (init != RPC_E_CHANGED_MODE) {
    return 0;
  }
  s.wide_path = BrimPath_to_wide(path);
  if (!s.wide_path) return 0;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&s.factory))) ||
      !s.factory)
    return 0;
  // Only frame 0 is decoded, so an animated file gives its first picture.
  if (FAILED(s.factory->CreateDecoderFromFilename(s.wide_path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &s.decoder)) ||
      FAILED(s.decoder->GetFrame(0, &s.frame)))
    return 0;
  UINT fw = 0, fh = 0;
  if (FAILED(s.frame->GetSize(&fw, &fh)) || fw == 0 || fh == 0) return 0;
  // A borrowed pointer with no reference of its own; the scope keeps the frame or scaler alive
  // until the copy is done.
  IWICBitmapSource* source = s.frame;
  uint32_t tw = fw, th = fh;
  // Sixteen-bit requests skip this block, so largest has no effect on them.
  if (!sixteen_bit && Image_reduction_target(fw, fh, largest, false, &tw, &th)) {
    uint8_t* px = nullptr;
    // The order matters: the planar path runs only if the first fails, and each changes tw and th
    // only on success. If both fail, the scaler still gets the original target.
    if (Wic_decode_transform(s, &tw, &th, &px) || Wic_decode_planar(s, &tw, &th, &px)) {
      if (flip) Pixels_flip_rows_u8(px, tw, th, 4, false);
      *pixels = px;
      *width = tw;
      *height = th;
      return 1;
    }
    if (FAILED(s.factory->CreateBitmapScaler(&s.scaler)) ||
        FAILED(s.scaler->Initialize(s.frame, tw, th, WICBitmapInterpolationModeFant)))
      return 0;
    source = s.scaler;
  }
  // The converter pulls pixels from the frame or scaler on demand, so the real decoding happens in
  // its CopyPixels call.
  if (FAILED(s.factory->CreateFormatConverter(&s.converter)) ||
      FAILED(s.converter->Initialize(source, sixteen_bit ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppRGBA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    return 0;
  UINT w = 0, h = 0;
  if (FAILED(s.converter->GetSize(&w, &h)) || w == 0 || h == 0) return 0;
  const uint64_t pixel_bytes = sixteen_bit ? 8 : 4;
  // pixel_bytes is 64-bit, so the product is not cut to 32 bits before the limit below tests it. A
  // 4000x3000 picture takes 96,000,000 bytes at sixteen bits and 48,000,000 at eight.
  const uint64_t bytes = pixel_bytes * w * h;
  // The component copies at most 4 GiB in one call; the library's decode
  // limit is tighter still.
  if (bytes > 0xFFFFFFFFull || uint64_t{w} * h > kImageDecodePixelBudget) return 0;
  auto* px = static_cast<uint8_t*>(Image_malloc(bytes));
  if (!px) return 0;
  if (FAILED(s.converter->CopyPixels(nullptr, static_cast<UINT>(pixel_bytes * w), static_cast<UINT>(bytes), px))) {
    Image_free_pixels(px);
    return 0;
  }
  // Rows are swapped as bytes, so the pixel size has to be 8 for sixteen-bit output to move whole
  // rows.
  if (flip) Pixels_flip_rows_u8(px, w, h, static_cast<uint32_t>(pixel_bytes), false);
  *pixels = px;
  *width = w;
  *height = h;
  return 1;
}

}  // namespace brim
