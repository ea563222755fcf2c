"""The tensor kernels through ctypes, checked against float64 numpy."""
import ctypes
import os
import tempfile
import unittest

import numpy as np

from sf_ctypes import F32, I32, load

P = ctypes.c_void_p
U32 = ctypes.c_uint32


class MLOp(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "code", "input", "input2", "output", "weight_offset", "bias_offset",
        "N", "C", "Cout", "H", "W", "KH", "KW", "stride", "pad")]


SIG = {
    "DuradazAD_gemm": (None, [P, I32, I32, P, I32, P]),
    "DuradazAD_gemm_nt": (None, [P, I32, I32, P, I32, P]),
    "DuradazAD_gemm_tn": (None, [P, I32, I32, P, I32, P]),
    "DuradazAD_gemv": (None, [P, I32, I32, P, P]),
    "DuradazAD_addmm": (None, [P, P, P, I32, I32, I32, P]),
    "DuradazAD_conv2d": (None, [P, P, P] + [I32] * 9 + [P]),
    "DuradazAD_max_pool2d": (None, [P] + [I32] * 8 + [P]),
    "DuradazAD_softmax": (None, [P, I32, I32]),
    "DuradazAD_sdpa_ex": (None, [P, P, P, I32, I32, I32, I32, P, I32, P]),
    "DuradazAD_layer_norm": (None, [P, I32, I32, P, P, F32]),
    "DuradazAD_rms_norm": (None, [P, I32, I32, P, F32]),
    "DuradazAD_group_norm": (None, [P, I32, I32, I32, I32, P, P, F32]),
    "DuradazAD_l2_normalize": (None, [P, I32, I32]),
    "DuradazAD_log_softmax": (None, [P, I32, I32]),
    "DuradazAD_cross_entropy": (F32, [P, P, I32, I32]),
    "DuradazAD_cross_entropy_bwd": (None, [P, P, I32, I32, P]),
    "DuradazAD_mse": (F32, [P, P, I32]),
    "DuradazAD_l1": (F32, [P, P, I32]),
    "DuradazAD_chamfer": (F32, [P, P, I32, I32, I32]),
    "DuradazAD_adam_step": (None, [P, P, P, P, I32, F32, F32, F32, F32, I32]),
    "DuradazAD_weights_save": (I32, [ctypes.c_char_p, P, I32]),
    "DuradazAD_pack_load": (I32, [ctypes.POINTER(P), ctypes.c_char_p]),
    "DuradazAD_pack_count": (I32, [P]),
    "DuradazAD_pack_data": (ctypes.POINTER(ctypes.c_float), [P]),
    "DuradazAD_pack_free": (None, [P]),
    "DuradazAD_run": (I32, [ctypes.POINTER(MLOp), I32, ctypes.POINTER(P), I32, P, I32]),
}

LIB = load(SIG)
RNG = np.random.default_rng(1234)


def f32(*shape, lo=-1.0, hi=1.0):
    return RNG.uniform(lo, hi, size=shape).astype(np.float32)


def ptr(a):
    return None if a is None else a.ctypes.data_as(P)


def conv_ref(x, w, b, stride, pad):
    n, cin, h, wd = x.shape
    cout, _, kh, kw = w.shape
    xp = np.pad(x.astype(np.float64), ((0, 0), (0, 0), (pad, pad), (pad, pad)))
    ho, wo = (h + 2 * pad - kh) // stride + 1, (wd + 2 * pad - kw) // stride + 1
    y = np.zeros((n, cout, ho, wo))
    for ky in range(kh):
        for kx in range(kw):
            patch = xp[:, :, ky:ky + stride * (ho - 1) + 1:stride, kx:kx + stride * (wo - 1) + 1:stride]
            y += np.einsum("nchw,oc->nohw", patch, w[:, :, ky, kx].astype(np.float64))
    if b is not None:
        y += b[None, :, None, None]
    return y


def maxpool_ref(x, k, stride, pad):
    n, c, h, w = x.shape
    xp = np.pad(x.astype(np.float64), ((0, 0), (0, 0), (pad, pad), (pad, pad)), constant_values=-np.inf)
    ho, wo = (h + 2 * pad - k) // stride + 1, (w + 2 * pad - k) // stride + 1
    y = np.full((n, c, ho, wo), -np.inf)
    for ky in range(k):
        for kx in range(k):
            y = np.maximum(y, xp[:, :, ky:ky + stride * (ho - 1) + 1:stride, kx:kx + stride * (wo - 1) + 1:stride])
    return y


def silu(x):
    return x / (1.0 + np.exp(-x))


class Products(unittest.TestCase):
    def test_products_and_gemv(self):
        for m, k, n in [(9, 11, 13), (64, 32, 32), (130, 70, 90)]:
            a, b = f32(m, k), f32(k, n)
            c = np.zeros((m, n), np.float32)
            LIB.DuradazAD_gemm(ptr(a), m, k, ptr(b), n, ptr(c))
            np.testing.assert_allclose(c, a.astype(np.float64) @ b, atol=1e-5)
            bt = np.ascontiguousarray(b.T)
            LIB.DuradazAD_gemm_nt(ptr(a), m, k, ptr(bt), n, ptr(c))
            np.testing.assert_allclose(c, a.astype(np.float64) @ b, atol=1e-5)
            at = np.ascontiguousarray(a.T)
            LIB.DuradazAD_gemm_tn(ptr(at), m, k, ptr(b), n, ptr(c))
            np.testing.assert_allclose(c, a.astype(np.float64) @ b, atol=1e-5)
            bias = f32(n)
            LIB.DuradazAD_addmm(ptr(a), ptr(b), ptr(bias), m, k, n, ptr(c))
            np.testing.assert_allclose(c, a.astype(np.float64) @ b + bias, atol=1e-5)
            x, y = f32(k), np.zeros(m, np.float32)
            LIB.DuradazAD_gemv(ptr(a), m, k, ptr(x), ptr(y))
            np.testing.assert_allclose(y, a.astype(np.float64) @ x, atol=1e-5)


class Convolution(unittest.TestCase):
    def test_one_by_one_and_patch_paths_match_numpy(self):
        for (n, cin, cout, h, w, k, stride, pad) in [(2, 5, 7, 6, 9, 1, 1, 0), (2, 3, 4, 9, 8, 3, 2, 1),
                                                     (1, 4, 6, 12, 10, 3, 1, 1), (1, 2, 3, 5, 5, 3, 0, 1)]:
            x, wt, b = f32(n, cin, h, w), f32(cout, cin, k, k), f32(cout)
            s = max(stride, 1)
            ref = conv_ref(x, wt, b, s, pad)
            y = np.zeros(ref.shape, np.float32)
            LIB.DuradazAD_conv2d(ptr(x), ptr(wt), ptr(b), n, cin, cout, h, w, k, k, stride, pad, ptr(y))
            np.testing.assert_allclose(y, ref, atol=1e-5)

    def test_one_by_one_is_the_plain_product(self):
        # A 1x1 kernel with stride 1 and pad 0 is the plain product w . x_n.
        x, wt = f32(2, 6, 4, 5), f32(3, 6, 1, 1)
        y = np.zeros((2, 3, 4, 5), np.float32)
        LIB.DuradazAD_conv2d(ptr(x), ptr(wt), None, 2, 6, 3, 4, 5, 1, 1, 1, 0, ptr(y))
        ref = np.einsum("oc,nchw->nohw", wt[:, :, 0, 0].astype(np.float64), x)
        np.testing.assert_allclose(y, ref, atol=1e-5)


class Pooling(unittest.TestCase):
    def test_max_pool_matches_numpy(self):
        for k, stride, pad in [(2, 2, 0), (3, 1, 1), (3, 2, 1)]:
            x = f32(2, 3, 9, 7)
            ref = maxpool_ref(x, k, stride, pad)
            y = np.zeros(ref.shape, np.float32)
            LIB.DuradazAD_max_pool2d(ptr(x), 2, 3, 9, 7, k, k, stride, pad, ptr(y))
            np.testing.assert_array_equal(y, ref.astype(np.float32))


class Sequences(unittest.TestCase):
    def test_softmax_rows(self):
        x = f32(7, 19, lo=-5, hi=5)
        ref = np.exp(x.astype(np.float64) - x.max(1, keepdims=True))
        ref /= ref.sum(1, keepdims=True)
        LIB.DuradazAD_softmax(ptr(x), 7, 19)
        np.testing.assert_allclose(x, ref, atol=1e-6)

    def test_attention_with_mask_and_causal_flag(self):
        for (b, tq, tk, d) in [(2, 5, 8, 6), (3, 20, 17, 16), (1, 4, 4, 3)]:
            q, k, v = f32(b, tq, d), f32(b, tk, d), f32(b, tk, d)
            mask = f32(tq, tk)
            mask[0, :] = -1e9  # the first query sees no key: zero row
            for causal in (0, 1):
                o = np.zeros((b, tq, d), np.float32)
                LIB.DuradazAD_sdpa_ex(ptr(q), ptr(k), ptr(v), b, tq, tk, d, ptr(mask), causal, ptr(o))
                s = np.einsum("bid,bjd->bij", q.astype(np.float64), k) / np.sqrt(d)
                if causal:
                    s = np.where(np.arange(tk)[None, :] > np.arange(tq)[:, None], -1e9, s)
                s = s + mask
                excluded = s.max(-1, keepdims=True) <= -5e8
                p = np.exp(s - s.max(-1, keepdims=True))
                p /= p.sum(-1, keepdims=True)
                p = np.where(excluded, 0.0, p)
                np.testing.assert_allclose(o, p @ v, atol=1e-5)


class Norms(unittest.TestCase):
    def test_layer_rms_group_and_l2(self):
        x, g, be = f32(6, 10), f32(10), f32(10)
        xd = x.astype(np.float64)
        mu, var = xd.mean(1, keepdims=True), xd.var(1, keepdims=True)
        ref = (xd - mu) / np.sqrt(var + 1e-5) * g + be
        y = x.copy()
        LIB.DuradazAD_layer_norm(ptr(y), 6, 10, ptr(g), ptr(be), F32(1e-5))
        np.testing.assert_allclose(y, ref, atol=1e-5)
        y = x.copy()
        LIB.DuradazAD_rms_norm(ptr(y), 6, 10, ptr(g), F32(1e-5))
        np.testing.assert_allclose(y, xd / np.sqrt((xd ** 2).mean(1, keepdims=True) + 1e-5) * g, atol=1e-5)
        y = x.copy()
        LIB.DuradazAD_l2_normalize(ptr(y), 6, 10)
        np.testing.assert_allclose(y, xd / np.linalg.norm(xd, axis=1, keepdims=True), atol=1e-6)
        fm, gg, gb = f32(2, 6, 7), f32(6), f32(6)
        grouped = fm.astype(np.float64).reshape(2, 3, 14)
        norm = ((grouped - grouped.mean(-1, keepdims=True)) / np.sqrt(grouped.var(-1, keepdims=True) + 1e-5))
        ref = norm.reshape(2, 6, 7) * gg[None, :, None] + gb[None, :, None]
        LIB.DuradazAD_group_norm(ptr(fm), 2, 6, 7, 3, ptr(gg), ptr(gb), F32(1e-5))
        np.testing.assert_allclose(fm, ref, atol=1e-5)


class Losses(unittest.TestCase):
    def test_log_softmax_cross_entropy_and_errors(self):
        x = f32(5, 11, lo=-3, hi=3)
        t = np.array([3, -1, 10, 0, 11], np.int32)  # two ignored rows still count
        xd = x.astype(np.float64)
        lse = np.log(np.exp(xd - xd.max(1, keepdims=True)).sum(1)) + xd.max(1)
        valid = (t >= 0) & (t < 11)
        ce = sum(lse[i] - xd[i, t[i]] for i in range(5) if valid[i]) / 5
        self.assertAlmostEqual(LIB.DuradazAD_cross_entropy(ptr(x), ptr(t), 5, 11), ce, places=5)
        d = np.zeros_like(x)
        LIB.DuradazAD_cross_entropy_bwd(ptr(x), ptr(t), 5, 11, ptr(d))
        soft = np.exp(xd - lse[:, None])
        for i in range(5):
            if valid[i]:
                soft[i, t[i]] -= 1
        np.testing.assert_allclose(d, soft / 5, atol=1e-6)
        y = x.copy()
        LIB.DuradazAD_log_softmax(ptr(y), 5, 11)
        np.testing.assert_allclose(y, xd - lse[:, None], atol=1e-5)
        a, b = f32(23), f32(23)
        self.assertAlmostEqual(LIB.DuradazAD_mse(ptr(a), ptr(b), 23), float(((a - b).astype(np.float64) ** 2).mean()), places=6)
        self.assertAlmostEqual(LIB.DuradazAD_l1(ptr(a), ptr(b), 23), float(np.abs(a - b).astype(np.float64).mean()), places=6)

    def test_chamfer(self):
        a, b = f32(2, 9, 3), f32(2, 6, 3)
        d = ((a[:, :, None, :].astype(np.float64) - b[:, None, :, :]) ** 2).sum(-1)
        ref = (d.min(2).mean(1) + d.min(1).mean(1)).mean()
        self.assertAlmostEqual(LIB.DuradazAD_chamfer(ptr(a), ptr(b), 2, 9, 6), ref, places=5)


class Optimiser(unittest.TestCase):
    def test_adam_over_steps(self):
        n = 37
        p, g = f32(n), f32(n)
        m, v = np.zeros(n, np.float32), np.zeros(n, np.float32)
        pd, md, vd = p.astype(np.float64), np.zeros(n), np.zeros(n)
        for step in range(1, 6):
            LIB.DuradazAD_adam_step(ptr(p), ptr(g), ptr(m), ptr(v), n, F32(0.01), F32(0.9), F32(0.999), F32(1e-8), step)
            md = 0.9 * md + 0.1 * g
            vd = 0.999 * vd + 0.001 * g.astype(np.float64) ** 2
            pd -= 0.01 / (1 - 0.9 ** step) * md / (np.sqrt(vd / (1 - 0.999 ** step)) + 1e-8)
        np.testing.assert_allclose(p, pd, atol=2e-5)


class SmallNetwork(unittest.TestCase):
    """A small CNN saved as a weight file, loaded as a pack and run."""

    def test_saved_loaded_and_run_equals_numpy(self):
        n, c, h, w, c1 = 2, 3, 12, 10, 8
        w1, b1 = f32(c1, c, 3, 3), f32(c1)
        w2, b2 = f32(c1, c1, 1, 1), f32(c1)
        flat = np.concatenate([w1.ravel(), b1, w2.ravel(), b2]).astype(np.float32)
        off_b1, off_w2 = w1.size, w1.size + c1
        off_b2 = off_w2 + w2.size
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "net.bin").encode()
            self.assertEqual(LIB.DuradazAD_weights_save(path, ptr(flat), flat.size), 0)
            with open(path, "rb") as fh:
                self.assertEqual(fh.read(12), b"BRMMLW01" + flat.size.to_bytes(4, "little"))
            pack = P()
            self.assertEqual(LIB.DuradazAD_pack_load(ctypes.byref(pack), path), 0)
        try:
            self.assertEqual(LIB.DuradazAD_pack_count(pack), flat.size)
            weights = LIB.DuradazAD_pack_data(pack)
            x = f32(n, c, h, w)
            bufs = [x] + [np.zeros(n * 2 * c1 * h * w * 4, np.float32) for _ in range(6)]
            ho, wo = h // 2, w // 2

            def op(code, i, o, cc, hh, ww, **kw):
                r = MLOp(code=code, input=i, output=o, N=n, C=cc, H=hh, W=ww, bias_offset=-1)
                for key, val in kw.items():
                    setattr(r, key, val)
                return r
            ops = [
                op(1, 0, 1, c, h, w, Cout=c1, KH=3, KW=3, stride=1, pad=1, weight_offset=0, bias_offset=off_b1),
                op(2, 1, 1, c1, h, w),
                op(6, 1, 2, c1, h, w, KH=2, KW=2, stride=2),
                op(1, 2, 3, c1, ho, wo, Cout=c1, KH=1, KW=1, stride=1, weight_offset=off_w2, bias_offset=off_b2),
                op(3, 3, 4, c1, ho, wo),
                op(5, 2, 5, c1, ho, wo, input2=4),
                op(7, 2, 6, c1, ho, wo, input2=5, Cout=c1),
            ]
            arr = (MLOp * len(ops))(*ops)
            ptrs = (P * len(bufs))(*[ptr(b) for b in bufs])
            status = LIB.DuradazAD_run(arr, len(ops), ptrs, len(bufs), ctypes.cast(weights, P), flat.size)
            self.assertEqual(status, 0)
            t1 = silu(conv_ref(x, w1, b1, 1, 1))
            t2 = maxpool_ref(t1, 2, 2, 0)
            t4 = np.maximum(conv_ref(t2, w2, b2, 1, 0), 0.0)
            t5 = t2 + t4
            ref = np.concatenate([t2, t5], axis=1)
            got = bufs[6][:ref.size].reshape(ref.shape)
            np.testing.assert_allclose(got, ref, atol=1e-5)
        finally:
            LIB.DuradazAD_pack_free(pack)


if __name__ == "__main__":
    unittest.main()
