// Patch matrices: one row per output position, each row the input values
// under the kernel in weight order ([c][kd][ky][kx]), zeros in the padding;
// and the way back, adding a patch-matrix gradient into an input gradient.
#include "ml/conv/conv_shape.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Fills the patch rows of output positions (od, oy, *) for oy in [oy0, oy1).
void FillRows(const MLConvShape& s, const float* x, float* patch, int64_t od, int64_t oy0, int64_t oy1) {
  // Expands one batch item into a matrix with P rows (output positions) and L columns (taps), and
  // folds a gradient of that form back onto the input. MLConv_im2col splits the work by output
  // position, since each position owns its row. MLConv_col2im is its transpose and splits by input
  // channel, since neighbouring positions add into the same input values. Both treat windows that
  // lie wholly inside the input as straight runs and check bounds only at the edges.
  const int64_t L = s.taps();
  const int64_t iz0 = od * s.stride - s.padD;
  for (int64_t oy = oy0; oy < oy1; ++oy) {
    const int64_t iy0 = oy * s.stride - s.pad;
    for (int64_t ox = 0; ox < s.Wo; ++ox) {
      const int64_t ix0 = ox * s.stride - s.pad;
      float* row = patch + ((od * s.Ho + oy) * s.Wo + ox) * L;
      // With W = 5, a kernel width of 3, stride 1 and padding 1, ox = 0 starts at -1 and ox = 4
      // would end at 6, so only ox = 1 to 3 are inside along that axis.
      const bool inside = iz0 >= 0 && iz0 + s.KD <= s.D && iy0 >= 0 && iy0 + s.KH <= s.H && ix0 >= 0 &&
                          ix0 + s.KW <= s.W;
      for (int64_t c = 0; c < s.Cin; ++c) {
        for (int64_t kd = 0; kd < s.KD; ++kd) {
          const int64_t iz = iz0 + kd;
          for (int64_t ky = 0; ky < s.KH; ++ky) {
            const int64_t iy = iy0 + ky;
            float* dst = row + ((c * s.KD + kd) * s.KH + ky) * s.KW;
            // May point outside the input when iz or iy is out of range, so it is used only once
            // inside or row_in holds.
            const int64_t base = ((c * s.D + iz) * s.H + iy) * s.W;
            if (inside) {
              MLVec_copy(dst, x + base + ix0, s.KW);
              continue;
            }
            const bool row_in = iz >= 0 && iz < s.D && iy >= 0 && iy < s.H;
            for (int64_t kx = 0; kx < s.KW; ++kx) {
              const int64_t ix = ix0 + kx;
              // The zeros have to be written out, because the caller reuses the buffer for every
              // batch item and old values would remain.
              dst[kx] = (row_in && ix >= 0 && ix < s.W) ? x[base + ix] : 0.0f;
            }
          }
        }
      }
    }
  }
}

}  // namespace

void MLConv_im2col(const MLConvShape& s, const float* x, float* patch) {
  const uint64_t work = static_cast<uint64_t>(s.out_vol()) * static_cast<uint64_t>(s.taps());
  if (s.is3d) {
    // Depth slices share out the work.
    ML_for_rows(s.Do, s.Do < 2 || work < 16384, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t od = lo; od < hi; ++od) FillRows(s, x, patch, static_cast<int64_t>(od), 0, s.Ho);
    });
    return;
  }
  // A 2D shape has a single depth slice, so output rows are shared out instead. Each body fills
  // only the patch rows of its own range.
  ML_for_rows(s.Ho, s.Ho < 2 || work < 16384, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    FillRows(s, x, patch, 0, static_cast<int64_t>(lo), static_cast<int64_t>(hi));
  });
}

// Adds into dx and never clears it, so the caller must zero it first, as MLConv_backward does.
void MLConv_col2im(const MLConvShape& s, const float* pgrad, float* dx) {
  const int64_t L = s.taps();
  const uint64_t work = static_cast<uint64_t>(s.out_vol()) * static_cast<uint64_t>(L);
  // Each input channel's plane belongs to one body.
  ML_for_rows(s.Cin, s.Cin < 2 || work < 16384, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t cu = lo; cu < hi; ++cu) {
      const int64_t c = static_cast<int64_t>(cu);
      float* plane = dx + c * s.in_vol();
      for (int64_t od = 0; od < s.Do; ++od) {
        const int64_t iz0 = od * s.stride - s.padD;
        for (int64_t oy = 0; oy < s.Ho; ++oy) {
          const int64_t iy0 = oy * s.stride - s.pad;
          for (int64_t ox = 0; ox < s.Wo; ++ox) {
            const int64_t ix0 = ox * s.stride - s.pad;
            const float* row = pgrad + ((od * s.Ho + oy) * s.Wo + ox) * L;
            const bool inside = iz0 >= 0 && iz0 + s.KD <= s.D && iy0 >= 0 && iy0 + s.KH <= s.H && ix0 >= 0 &&
                                ix0 + s.KW <= s.W;
            for (int64_t kd = 0; kd < s.KD; ++kd) {
              const int64_t iz = iz0 + kd;
              for (int64_t ky = 0; ky < s.KH; ++ky) {
                const int64_t iy = iy0 + ky;
                const float* src = row + ((c * s.KD + kd) * s.KH + ky) * s.KW;
                if (inside) {
                  // Added, not copied, because windows overlap: with kernel width 3, stride 1 and
                  // padding 1, input column 2 collects from output columns 1, 2 and 3.
                  MLVec_add_to(plane + (iz * s.H + iy) * s.W + ix0, src, s.KW);
                  continue;
                }
                // Taps over the padding read a constant zero, so their gradient has no input to go
                // to and is dropped.
                if (iz < 0 || iz >= s.D || iy < 0 || iy >= s.H) continue;
                float* dst = plane + (iz * s.H + iy) * s.W;
                for (int64_t kx = 0; kx < s.KW; ++kx) {
                  const int64_t ix = ix0 + kx;
                  if (ix >= 0 && ix < s.W) dst[ix] = dst[ix] + src[kx];
                }
              }
            }
          }
        }
      }
    }
  });
}

}  // namespace brim
