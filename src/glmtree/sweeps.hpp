// The row sweeps of a node: one pass over a node's rows adds every row's terms to the bins
// of every feature (the simplified criterion's per-bin sums), with the residuals of the
// node's model (or of two models) taken in the same pass; the same cut into feature blocks
// after a pass of its own for the residuals; the cross sums of the root bins kept in a
// boosting cache; and the sums with the response alone of a node whose U'WU is known.
// Each has a second, AVX2 build (see vectors.hpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "glmtree/common.hpp"
#include "glmtree/vectors.hpp"

namespace pvx {
namespace glmtree_detail {

// The update a sweep applies to the response of the rows it reads: y - rate * (the
// pending tree's prediction of the row), noted in `out` where out is not null.
struct Update {
    const int64_t* leaf = nullptr;
    const double* coef = nullptr;
    const double* intercept = nullptr;
    double rate = 0.0;
    double* out = nullptr;
};

// b_0 + sum_j b_{j+1} z_j over p features, in four partial sums (one chain of p
// dependent additions would set the pace).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline double linear_model(const double* __restrict b, const double* __restrict z, int64_t p) {
    double f0 = b[0], f1 = 0.0, f2 = 0.0, f3 = 0.0;
    int64_t j = 0;
    for (; j + 4 <= p; j += 4) {
        f0 += b[j + 1] * z[j];
        f1 += b[j + 2] * z[j + 1];
        f2 += b[j + 3] * z[j + 2];
        f3 += b[j + 4] * z[j + 3];
    }
    for (; j < p; ++j) f0 += b[j + 1] * z[j];
    return (f0 + f1) + (f2 + f3);
}

#if defined(__GNUC__)
// a[0..4) += lo and a[4..) += hi (two or four entries): a bin's sums in two vector additions
template <class Hi>
PVX_GLMTREE_INLINE void add_to_line(double* __restrict a, V4 lo, Hi hi) {
    V4 s0;
    Hi s1;
    std::memcpy(&s0, a, sizeof s0);
    std::memcpy(&s1, a + 4, sizeof s1);
    s0 += lo;
    s1 += hi;
    std::memcpy(a, &s0, sizeof s0);
    std::memcpy(a + 4, &s1, sizeof s1);
}
#endif

// One row's share of its bin's sums a (see sweep_rows): W = 2: w r, w z r; else w, w z,
// w z^2, w r, w z r, count and, with `two` (W = 8), w r2, w z r2.
template <int W>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline void add_to_bin(double* __restrict a, double wi, double z, double wr, double wr2, bool two) {
    if (W == 2) {
        a[0] += wr;
        a[1] += wr * z;
        return;
    }
    const double wz = wi * z;
#if defined(__GNUC__)
    // two vector additions: (w, w z, w z^2, w r) and (w z r, count[, w r2, w z r2])
    const V4 add4 = {wi, wz, wz * z, wr};
    if (W == 8 && two) {
        const V4 add4b = {wr * z, 1.0, wr2, wr2 * z};
        add_to_line(a, add4, add4b);
    } else {
        const V2 add2 = {wr * z, 1.0};
        add_to_line(a, add4, add2);
    }
#else
    a[0] += wi;
    a[1] += wz;
    a[2] += wz * z;
    a[3] += wr;
    a[4] += wr * z;
    a[5] += 1.0;
    if (W == 8 && two) {
        a[6] += wr2;
        a[7] += wr2 * z;
    }
#endif
}

// z = (x - mean) inv of one row into zr (p entries), and the models b and b2 at it
// (b null: f = 0; b2 null: f2 untouched), each in four partial sums by j mod 4 added as
// (s0 + s1) + (s2 + s3), the tail's terms in s0: computed in registers while z is,
// rather than from zr read back. FROM_Z: x is the row's z already (zr, mean, inv unused).
template <bool FROM_Z = false>
PVX_GLMTREE_INLINE void standardise_model(const double* __restrict x, const double* __restrict mean,
                                          const double* __restrict inv, int64_t p, double* __restrict zr,
                                          const double* __restrict b, const double* __restrict b2, double& f,
                                          double& f2) {
#if defined(__GNUC__)
    auto at = [](const double* q) {
        V4 v;
        std::memcpy(&v, q, sizeof v);
        return v;
    };
    V4 s = {b != nullptr ? b[0] : 0.0, 0.0, 0.0, 0.0};
    V4 s2 = {b2 != nullptr ? b2[0] : 0.0, 0.0, 0.0, 0.0};
    int64_t j = 0;
    for (; j + 4 <= p; j += 4) {
        V4 z;
        if (FROM_Z) {
            z = at(x + j);
        } else {
            z = (at(x + j) - at(mean + j)) * at(inv + j);
            std::memcpy(zr + j, &z, sizeof z);
        }
        if (b != nullptr) s += at(b + j + 1) * z;
        if (b2 != nullptr) s2 += at(b2 + j + 1) * z;
    }
    double t0 = s[0], u0 = s2[0];
    for (; j < p; ++j) {
        const double zj = FROM_Z ? x[j] : (x[j] - mean[j]) * inv[j];
        if (!FROM_Z) zr[j] = zj;
        if (b != nullptr) t0 += b[j + 1] * zj;
        if (b2 != nullptr) u0 += b2[j + 1] * zj;
    }
    if (b != nullptr) f = (t0 + s[1]) + (s[2] + s[3]);
    if (b2 != nullptr) f2 = (u0 + s2[1]) + (s2[2] + s2[3]);
#else
    if (!FROM_Z)
        for (int64_t j = 0; j < p; ++j) zr[j] = (x[j] - mean[j]) * inv[j];
    const double* z = FROM_Z ? x : zr;
    if (b != nullptr) f = linear_model(b, z, p);
    if (b2 != nullptr) f2 = linear_model(b2, z, p);
#endif
}

#if defined(__GNUC__)
// The W = 2 terms (w r, w r z) of features j..j+3 into their bins, w r z their lanes of wz.
template <class Code>
PVX_GLMTREE_INLINE void add_four_pairs(double* const* __restrict first, const Code* __restrict c, int64_t j, double wr,
                                       V4 wz) {
    // the four bins are distinct (one a feature): all read before any is written
    double* a[4];
    V2 s[4];
    for (int q = 0; q < 4; ++q) {
        a[q] = first[j + q] + static_cast<int64_t>(c[j + q]) * 2;
        std::memcpy(&s[q], a[q], sizeof(V2));
    }
    for (int q = 0; q < 4; ++q) {
        const V2 t = {wr, wz[q]};
        s[q] += t;
        std::memcpy(a[q], &s[q], sizeof(V2));
    }
}
#endif

// The W = 8 terms of features j..j+3 into their bins, each product its lane of a vector
// (w z, w z^2, w r z and w r2 z as add_to_bin takes them), the vectors turned
// into one per bin.
template <class Code>
PVX_GLMTREE_INLINE void add_four_rows(double* const* __restrict first, const Code* __restrict c, int64_t j, V4 wi,
                                      V4 wz, V4 wzz, V4 wr, V4 wrz, bool two, V4 wr2, V4 wr2z) {
    typedef long long I4 __attribute__((vector_size(32)));
    const I4 lo_even = {0, 4, 2, 6}, lo_odd = {1, 5, 3, 7};
    // (w, w z, w z^2, w r) of feature q: lanes q of the four vectors
    const V4 t0 = __builtin_shuffle(wi, wz, lo_even), t1 = __builtin_shuffle(wi, wz, lo_odd);
    const V4 t2 = __builtin_shuffle(wzz, wr, lo_even), t3 = __builtin_shuffle(wzz, wr, lo_odd);
    const I4 low = {0, 1, 4, 5}, high = {2, 3, 6, 7};
    const V4 lo[4] = {__builtin_shuffle(t0, t2, low), __builtin_shuffle(t1, t3, low),
                      __builtin_shuffle(t0, t2, high), __builtin_shuffle(t1, t3, high)};
    const V4 one = {1.0, 1.0, 1.0, 1.0};
    const V4 u0 = __builtin_shuffle(wrz, one, lo_even), u1 = __builtin_shuffle(wrz, one, lo_odd);
    double* a[4];
    for (int q = 0; q < 4; ++q) a[q] = first[j + q] + static_cast<int64_t>(c[j + q]) * 8;
    if (two) {
        const V4 v0 = __builtin_shuffle(wr2, wr2z, lo_even), v1 = __builtin_shuffle(wr2, wr2z, lo_odd);
        const V4 hi[4] = {__builtin_shuffle(u0, v0, low), __builtin_shuffle(u1, v1, low),
                          __builtin_shuffle(u0, v0, high), __builtin_shuffle(u1, v1, high)};
        for (int q = 0; q < 4; ++q) add_to_line(a[q], lo[q], hi[q]);
    } else {
        const V2 hi[4] = {{u0[0], u0[1]}, {u1[0], u1[1]}, {u0[2], u0[3]}, {u1[2], u1[3]}};
        for (int q = 0; q < 4; ++q) add_to_line(a[q], lo[q], hi[q]);
    }
}

// One row's terms into the bins of features [j0, j1) (codes c, z the row's standardised
// values), each feature's by add_to_bin's operations; W = 2 four features at a time, their
// w r z in one product. FROM_X: z is the row of X, standardised here by mean and inv.
template <int W, bool FROM_X = false, class Code>
PVX_GLMTREE_INLINE void add_row_to_bins(double* const* __restrict first, const Code* __restrict c, int64_t j0,
                                        int64_t j1, const double* __restrict z, double wi, double wr, double wr2,
                                        bool two, const double* __restrict mean = nullptr,
                                        const double* __restrict inv = nullptr) {
    int64_t j = j0;
#if defined(__GNUC__)
    auto z_at = [&](int64_t q) {
        V4 z4;
        std::memcpy(&z4, z + q, sizeof z4);
        if (FROM_X) {
            V4 m4, i4;
            std::memcpy(&m4, mean + q, sizeof m4);
            std::memcpy(&i4, inv + q, sizeof i4);
            z4 = (z4 - m4) * i4;
        }
        return z4;
    };
    if constexpr (W == 2) {
        const V4 wr4 = {wr, wr, wr, wr};
        for (; j + 4 <= j1; j += 4) add_four_pairs(first, c, j, wr, wr4 * z_at(j));
    } else {
        const V4 wi4 = {wi, wi, wi, wi}, wr4 = {wr, wr, wr, wr}, wr24 = {wr2, wr2, wr2, wr2};
        for (; j + 4 <= j1; j += 4) {
            const V4 z4 = z_at(j);
            const V4 wz = wi4 * z4;
            add_four_rows(first, c, j, wi4, wz, wz * z4, wr4, wr4 * z4, two, wr24, wr24 * z4);
        }
    }
#endif
    // a bin's address straight from its code: a separate pass widening the codes cost more
    for (; j < j1; ++j)
        add_to_bin<W>(first[j] + static_cast<int64_t>(c[j]) * W, wi, FROM_X ? (z[j] - mean[j]) * inv[j] : z[j], wr,
                      wr2, two);
}

// Each feature's first bin among the sums acc (W a bin) for features [j0, j1), in `small`
// where j1 fits it, else in big: a bin's address is then one addition from its code.
template <int W>
inline double* const* first_bins(double* acc, const int64_t* off, int64_t j0, int64_t j1, double** small,
                                 int64_t n_small, std::vector<double*>& big) {
    double** first = small;
    if (j1 > n_small) {
        big.resize(static_cast<size_t>(j1));
        first = big.data();
    }
    for (int64_t j = j0; j < j1; ++j) first[j] = acc + off[j] * W;
    return first;
}

// Adds to the per-bin sums acc (W per bin: W = 8 for w, w z, w z^2, w r,
// w z r, count and, with beta2, w r2, w z r2; W = 2 for w r, w z r) of features [j0, j1) the
// listed rows rows[lo..hi), with r = y - (beta_0 + sum_j beta_j z_j) and z the
// standardised x (beta null: r = y), r2 the same for beta2; code: each row's bins
// (row-major), off: first bin of each feature; zr: scratch of p entries.
// packed (or null): the rows standardised, row k's z at packed + k * stride + 1 and its y
// after them, read in place of X and y.
template <int W, class Code>
PVX_GLMTREE_CLONES
static void sweep_rows(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                       const Code* __restrict code, const int64_t* __restrict rows, int64_t lo, int64_t hi,
                       int64_t p, const double* __restrict mean, const double* __restrict inv,
                       const double* __restrict beta, const double* __restrict beta2, const int64_t* __restrict off,
                       int64_t j0, int64_t j1, double* __restrict acc, double* __restrict zr,
                       const Update* update = nullptr, const double* __restrict packed = nullptr,
                       int64_t stride = 0) {
    constexpr int64_t AHEAD = 16;  // rows of a node are scattered over X: fetch a few rows ahead
    double* small[64];
    std::vector<double*> big;
    double* const* first = first_bins<W>(acc, off, j0, j1, small, 64, big);
    // rows in order (the root's) are streamed by the hardware: a sweep of two sums a bin
    // takes no fetch of its own (the wider sweep was no faster without it)
    const bool in_order = W == 2 && hi > lo && rows[hi - 1] - rows[lo] == hi - 1 - lo;
    const bool no_model = beta == nullptr && beta2 == nullptr && packed == nullptr;
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t i = rows[k];
        if (!in_order && k + AHEAD < hi) {
            const int64_t ia = rows[k + AHEAD];
            if (packed == nullptr)
                fetch_row(X, y, w, p, ia);
            else
                __builtin_prefetch(w + ia);
            __builtin_prefetch(code + ia * p);
        }
        const Code* c = code + i * p;
        const double* x = X + i * p;
        double yi, f = 0.0, f2 = 0.0;
        const double* z_row = zr;
        if (packed != nullptr) {
            z_row = packed + k * stride + 1;
            yi = z_row[p];
            standardise_model<true>(z_row, mean, inv, p, nullptr, beta, (W == 8) ? beta2 : nullptr, f, f2);
        } else {
            yi = y[i];
            // without a model r = y is known before z, which then goes to the bins from the registers
            if (!no_model) standardise_model(x, mean, inv, p, zr, beta, (W == 8) ? beta2 : nullptr, f, f2);
        }
        if (update != nullptr) {
            const int64_t node = update->leaf[i];
            yi = yi - update->rate * node_value(x, update->coef + node * p, update->intercept[node], p);
            if (update->out != nullptr) update->out[i] = yi;
        }
        const double wi = w[i], wr = wi * (yi - f);
        const double wr2 = (W == 8 && beta2 != nullptr) ? wi * (yi - f2) : 0.0;
        if (no_model)
            add_row_to_bins<W, true>(first, c, j0, j1, x, wi, wr, wr2, false, mean, inv);
        else
            add_row_to_bins<W>(first, c, j0, j1, z_row, wi, wr, wr2, beta2 != nullptr);
    }
}

// The per-row part of sweep_rows, for a sweep cut into feature blocks: rows[lo..hi)'s
// w r (and w r2 with beta2) into wr[k] (wr2[k]), by the same steps, so that the blocks'
// sums below equal the one-block sweep's, with w into wv[k] (wv null: not kept), so that
// the blocks read it in node order. The update is applied and noted once here.
PVX_GLMTREE_CLONES
static void residual_rows(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                          const int64_t* __restrict rows, int64_t lo, int64_t hi, int64_t p,
                          const double* __restrict mean, const double* __restrict inv,
                          const double* __restrict beta, const double* __restrict beta2, double* __restrict wv,
                          double* __restrict wr, double* __restrict wr2, double* __restrict zr,
                          const Update* update = nullptr) {
    constexpr int64_t AHEAD = 16;
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < hi) {
            fetch_row(X, y, w, p, rows[k + AHEAD]);
        }
        double yi = y[i], f = 0.0, f2 = 0.0;
        const double* x = X + i * p;
        if (beta != nullptr || beta2 != nullptr) standardise_model(x, mean, inv, p, zr, beta, beta2, f, f2);
        if (update != nullptr) {
            const int64_t node = update->leaf[i];
            yi = yi - update->rate * node_value(x, update->coef + node * p, update->intercept[node], p);
            if (update->out != nullptr) update->out[i] = yi;
        }
        const double wi = w[i];
        if (wv != nullptr) wv[k] = wi;
        wr[k] = wi * (yi - f);
        if (beta2 != nullptr) wr2[k] = wi * (yi - f2);
    }
}

// sweep_rows for features [j0, j1) with the rows' w (for W = 8) and w r (w r2) given
// (residual_rows): a block gathers only its own features of X and their codes.
template <int W, class Code>
PVX_GLMTREE_CLONES
static void sweep_block(const double* __restrict X, const double* __restrict wv, const Code* __restrict code,
                        const int64_t* __restrict rows, int64_t lo, int64_t hi, int64_t p,
                        const double* __restrict mean, const double* __restrict inv,
                        const double* __restrict wrs, const double* __restrict wr2s,
                        const int64_t* __restrict off, int64_t j0, int64_t j1, double* __restrict acc) {
    constexpr int64_t AHEAD = 16;
    double* small[64];
    std::vector<double*> big;
    double* const* first = first_bins<W>(acc, off, j0, j1, small, 64, big);
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < hi) {
            // a block's values can straddle two lines
            const int64_t ia = rows[k + AHEAD];
            const double* xa = X + ia * p;
            __builtin_prefetch(xa + j0);
            __builtin_prefetch(xa + j1 - 1);
            __builtin_prefetch(code + ia * p + j0);
        }
        const Code* c = code + i * p;
        const double* x = X + i * p;
        const double wi = W == 8 ? wv[k] : 0.0, wr = wrs[k];
        const double wr2 = (W == 8 && wr2s != nullptr) ? wr2s[k] : 0.0;
        int64_t j = j0;
#if defined(__GNUC__)
        if constexpr (W == 2) {
            const V4 wr4 = {wr, wr, wr, wr};
            for (; j + 4 <= j1; j += 4) {
                V4 x4, m4, i4;
                std::memcpy(&x4, x + j, sizeof x4);
                std::memcpy(&m4, mean + j, sizeof m4);
                std::memcpy(&i4, inv + j, sizeof i4);
                add_four_pairs(first, c, j, wr, wr4 * ((x4 - m4) * i4));
            }
        } else {
            const V4 wi4 = {wi, wi, wi, wi}, wr4 = {wr, wr, wr, wr}, wr24 = {wr2, wr2, wr2, wr2};
            for (; j + 4 <= j1; j += 4) {
                V4 x4, m4, i4;
                std::memcpy(&x4, x + j, sizeof x4);
                std::memcpy(&m4, mean + j, sizeof m4);
                std::memcpy(&i4, inv + j, sizeof i4);
                const V4 z4 = (x4 - m4) * i4, wz = wi4 * z4;
                add_four_rows(first, c, j, wi4, wz, wz * z4, wr4, wr4 * z4, wr2s != nullptr, wr24, wr24 * z4);
            }
        }
#endif
        for (; j < j1; ++j)
            add_to_bin<W>(first[j] + static_cast<int64_t>(c[j]) * W, wi, (x[j] - mean[j]) * inv[j], wr, wr2,
                          wr2s != nullptr);
    }
}

// Adds to the cross sums (2 d a bin, d = p + 1: sum w u, then sum w z_j u, u = (1, z)) of
// the bins of features [j0, j1) the listed rows (see GlmTreeCache::root_cross).
template <class Code>
PVX_GLMTREE_CLONES
static void cross_rows(const double* __restrict X, const double* __restrict w, const Code* __restrict code,
                       const int64_t* __restrict rows, int64_t m, int64_t p, const double* __restrict mean,
                       const double* __restrict inv, const int64_t* __restrict off, int64_t j0, int64_t j1,
                       double* __restrict cross) {
    const int64_t d = p + 1;
    std::vector<double> ub(static_cast<size_t>(d)), wub(static_cast<size_t>(d));
    double* __restrict u = ub.data();
    double* __restrict wu = wub.data();
    constexpr int64_t AHEAD = 4;
    for (int64_t k = 0; k < m; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < m) {
            const int64_t ia = rows[k + AHEAD];
            __builtin_prefetch(X + ia * p);
            __builtin_prefetch(X + ia * p + p - 1);
            __builtin_prefetch(code + ia * p + j0);
        }
        const double* x = X + i * p;
        u[0] = 1.0;
        for (int64_t j = 0; j < p; ++j) u[j + 1] = (x[j] - mean[j]) * inv[j];
        const double wi = w[i];
        // w u once a row: every feature's bin adds the same
        for (int64_t q = 0; q < d; ++q) wu[q] = wi * u[q];
        for (int64_t j = j0; j < j1; ++j) {
            const double wz = wi * u[j + 1];
            double* __restrict a = cross + (off[j] + static_cast<int64_t>(code[i * p + j])) * 2 * d;
            for (int64_t q = 0; q < d; ++q) {
                a[q] += wu[q];
                a[d + q] += wz * u[q];
            }
        }
    }
}

// Adds to G (upper triangle, e x e with e = p + 2, for the rows v = (1, standardised
// x, y)) only the entries that involve y: its last column, U'Wy and y'Wy.
PVX_GLMTREE_CLONES
static void gram_rows_y(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                        const int64_t* __restrict rows, int64_t n, int64_t p, const double* __restrict mean,
                        const double* __restrict inv_scale, double* __restrict G) {
    const int64_t e = p + 2, d = p + 1;
    constexpr int64_t AHEAD = 16;  // a node's rows are scattered over X: fetch a few rows ahead
    std::vector<double> acc_(static_cast<size_t>(e), 0.0);
    double* __restrict acc = acc_.data();
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < n) {
            fetch_row(X, y, w, p, rows[k + AHEAD]);
        }
        const double* x = X + i * p;
        const double wy = w[i] * y[i];
        acc[0] += wy;
        for (int64_t j = 0; j < p; ++j) acc[j + 1] += wy * ((x[j] - mean[j]) * inv_scale[j]);
        acc[d] += wy * y[i];
    }
    for (int64_t a = 0; a < e; ++a) G[a * e + d] += acc[a];
}

}  // namespace glmtree_detail
}  // namespace pvx
