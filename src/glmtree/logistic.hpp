// The per-row arithmetic of the boosters' passes after a fit: bounded e^x and log x (the
// same bits on every processor, on a double or four rows of a vector), the logistic
// booster's scores, probabilities, hessians, next responses and weights, its log loss, and
// a tree's clipped value of rows whose leaves are known or routed.
#pragma once

#include <cstdint>
#include <cstring>

#include "glmtree/common.hpp"
#include "glmtree/memory.hpp"
#include "glmtree/vectors.hpp"

namespace pvx {
namespace glmtree_detail {

// The logistic booster's per-row arithmetic on a double or, four rows at once, on a GCC
// vector (the same operations in the same order: each row gets the same bits either way).
inline uint64_t float_bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline double bits_float(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
template <class T>
inline T splat(double v) {
    return T{} + v;
}
template <>
inline double splat<double>(double v) {
    return v;
}
#if defined(__GNUC__)
typedef uint64_t U4 __attribute__((vector_size(32)));
inline U4 float_bits(V4 x) { return reinterpret_cast<U4&>(x); }
inline V4 bits_float(U4 b) { return reinterpret_cast<V4&>(b); }
#endif

// sum c[k] x^k over k < N by Horner's rule, from the highest power down.
template <class T, int N>
inline T horner(T x, const double (&c)[N]) {
    T q = splat<T>(c[N - 1]);
    for (int k = N - 2; k >= 0; --k) q = q * x + c[k];
    return q;
}

// e^x for |x| <= 8 (NaN stays NaN): x = n ln 2 + r, |r| <= ln 2 / 2, e^r by its Taylor
// polynomial of degree 13 (truncated below a hundredth of an ulp), times 2^n put into the
// exponent bits; within 1.2 ulps of e^x, and the same on every processor (this build
// fuses no multiply-adds).
template <class T>
inline T exp_bounded(T x) {
    const double shifter = 0x1.8p52;  // adding it rounds to an integer, kept in the low bits
    T kd = x * 1.4426950408889634 + shifter;
    const auto ki = float_bits(kd);
    kd -= shifter;
    // ln 2 in two parts, the first exact times any integer of 12 bits
    const T r = (x - kd * 6.93147180369123816490e-01) - kd * 1.90821492927058770002e-10;
    static constexpr double c[] = {1.0,           1.0,           0.5,
                                   1.0 / 6.0,     1.0 / 24.0,    1.0 / 120.0,
                                   1.0 / 720.0,   1.0 / 5040.0,  1.0 / 40320.0,
                                   1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0,
                                   1.0 / 479001600.0, 1.0 / 6227020800.0};
    return horner(r, c) * bits_float((ki - 0x4338000000000000ULL + 1023) << 52);
}

// The natural logarithm of a positive normal x (NaN stays NaN): x = 2^k m with m in
// [sqrt(1/2), sqrt(2)), log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, by its
// series to s^23 (truncated below a hundredth of an ulp); within 2 ulps, the same on every
// processor.
template <class T>
inline T log_normal(T x) {
    const double shifter = 0x1.8p52;
    const auto bits = float_bits(x);
    // the exponent as a double: its integer put into the shifter's low bits
    T k = bits_float((bits >> 52) + (0x4338000000000000ULL - 1023)) - shifter;
    T m = bits_float((bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
    const auto big = m > 1.4142135623730951;
    m = big ? m * 0.5 : m;
    k = big ? k + 1.0 : k;
    const T s = (m - 1.0) / (m + 1.0), s2 = s * s;
    static constexpr double c[] = {1.0 / 3.0,  1.0 / 5.0,  1.0 / 7.0,  1.0 / 9.0,  1.0 / 11.0, 1.0 / 13.0,
                                   1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0, 1.0 / 23.0};
    const T q = horner(s2, c);
    const T r = k * 6.93147180369123816490e-01 + (2.0 * s + (2.0 * s * s2 * q + k * 1.90821492927058770002e-10));
    return x != x ? x : r;
}

// A row's log likelihood y log p + (1 - y) log(1 - p) at p clipped to [1e-7, 1 - 1e-7].
template <class T>
inline T log_likelihood(T y, T p) {
    p = p < 1e-7 ? splat<T>(1e-7) : p;
    p = p > 1.0 - 1e-7 ? splat<T>(1.0 - 1e-7) : p;
    return y * log_normal<T>(p) + (1.0 - y) * log_normal<T>(1.0 - p);
}

// w ll (w null: ll) of n rows into t, ll their log likelihoods.
PVX_GLMTREE_CLONES
static void log_likelihood_terms(const double* __restrict y, const double* __restrict p, const double* __restrict w,
                                 int64_t n, double* __restrict t) {
    int64_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        const V4 wv = w != nullptr ? load4(w + i) : splat<V4>(1.0);
        store4(t + i, wv * log_likelihood<V4>(load4(y + i), load4(p + i)));
    }
#endif
    for (; i < n; ++i) t[i] = (w != nullptr ? w[i] : 1.0) * log_likelihood<double>(y[i], p[i]);
}

// The sums of t and of w (w null: the count) over n rows, each in four lanes by row mod 4
// (a lane in row order) added at the end as (0 + 1) + (2 + 3).
static void lane_sums(const double* __restrict t, const double* __restrict w, int64_t n, double* out) {
    double a[4] = {0.0, 0.0, 0.0, 0.0}, b[4] = {0.0, 0.0, 0.0, 0.0};
    int64_t i = 0;
#if defined(__GNUC__)
    V4 va = splat<V4>(0.0), vb = splat<V4>(0.0);
    for (; i + 4 <= n; i += 4) {
        va += load4(t + i);
        vb += w != nullptr ? load4(w + i) : splat<V4>(1.0);
    }
    for (int l = 0; l < 4; ++l) {
        a[l] = va[l];
        b[l] = vb[l];
    }
#endif
    for (; i < n; ++i) {
        a[i & 3] += t[i];
        b[i & 3] += w != nullptr ? w[i] : 1.0;
    }
    out[0] = (a[0] + a[1]) + (a[2] + a[3]);
    out[1] = (b[0] + b[1]) + (b[2] + b[3]);
}

// Sums of w ll and w (w null: of ll and the count) over n rows, ll their log likelihoods.
static void log_likelihood_sums(const double* y, const double* p, const double* w, int64_t n, double* out) {
    GlmSums t(static_cast<size_t>(n));
    log_likelihood_terms(y, p, w, n, t.data());
    lane_sums(t.data(), w, n, out);
}

// The probability of a score clipped to [-8, 8] (NaN stays NaN, as NumPy's clip keeps it).
template <class T>
inline T logit_prob(T r) {
    r = r < -8.0 ? splat<T>(-8.0) : r;
    r = r > 8.0 ? splat<T>(8.0) : r;
    return 1.0 / (1.0 + exp_bounded<T>(-r));
}

// The next fit's working response of a row of probability q and label y.
template <class T>
inline T logit_response(T q, T y) {
    // one division: 1 / q for a non-zero label, else -1 / (1 - q)
    const auto up = y != 0.0;
    T v = (up ? splat<T>(1.0) : splat<T>(-1.0)) / (up ? q : 1.0 - q);
    v = v < -8.0 ? splat<T>(-8.0) : v;
    return v > 8.0 ? splat<T>(8.0) : v;
}

// A logistic booster's update of n rows from the tree's predictions f (clipped before, see
// GlmTreeCache::Logit): raw += rate f, then the probabilities and, with hess, the
// hessians q (1 - q) sw and the next responses z.
PVX_GLMTREE_CLONES
static void logit_rows(const double* __restrict f, const double* __restrict label, const double* __restrict sw,
                       int64_t n, double rate, double* __restrict raw, double* __restrict prob,
                       double* __restrict hess, double* __restrict z) {
    int64_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        const V4 r = load4(raw + i) + rate * load4(f + i);
        store4(raw + i, r);
        const V4 q = logit_prob<V4>(r);
        store4(prob + i, q);
        if (hess == nullptr) continue;
        store4(hess + i, q * (1.0 - q) * load4(sw + i));
        store4(z + i, logit_response<V4>(q, load4(label + i)));
    }
#endif
    for (; i < n; ++i) {
        const double r = raw[i] + rate * f[i];
        raw[i] = r;
        const double q = logit_prob<double>(r);
        prob[i] = q;
        if (hess == nullptr) continue;
        hess[i] = q * (1.0 - q) * sw[i];
        z[i] = logit_response<double>(q, label[i]);
    }
}

// The weights h / total, at least floor (NaN stays NaN).
PVX_GLMTREE_CLONES
static void logit_weights(const double* __restrict h, int64_t n, double total, double floor, double* __restrict w) {
    for (int64_t i = 0; i < n; ++i) {
        const double v = h[i] / total;
        w[i] = v < floor ? floor : v;
    }
}

// A tree's prediction clipped to [lo, hi] with clip, NaN staying NaN as NumPy's clip keeps it.
inline double clipped(double f, bool clip, double lo, double hi) {
    if (!clip) return f;
    f = f < lo ? lo : f;
    return f > hi ? hi : f;
}

// Into f[i - lo], for the rows [lo, hi) of X whose leaves are known (leaf), the clipped
// value of their leaf's model (see node_value), fetching the rows of X before `end` a few
// rows ahead.
PVX_GLMTREE_CLONES
static void leaf_values(const double* __restrict X, const int64_t* __restrict leaf, int64_t lo, int64_t hi,
                        int64_t end, int64_t p, const double* __restrict coef, const double* __restrict icpt,
                        bool clip, double clip_lo, double clip_hi, double* __restrict f) {
    constexpr int64_t AHEAD = 8;
    for (int64_t i = lo; i < hi; ++i) {
        if (i + AHEAD < end) {
            const char* xa = reinterpret_cast<const char*>(X + (i + AHEAD) * p);
            for (int64_t b = 0; b < p * 8; b += 64) __builtin_prefetch(xa + b);
        }
        const int64_t node = leaf[i];
        f[i - lo] = clipped(node_value(X + i * p, coef + node * p, icpt[node], p), clip, clip_lo, clip_hi);
    }
}

// The same for rows routed through a grown tree's node arrays.
PVX_GLMTREE_CLONES
static void routed_values(const double* __restrict X, int64_t lo, int64_t hi, int64_t p, const int64_t* left,
                          const int64_t* right, const int64_t* feature, const double* threshold,
                          const double* __restrict coef, const double* __restrict icpt, bool clip, double clip_lo,
                          double clip_hi, double* __restrict f) {
    for (int64_t i = lo; i < hi; ++i) {
        const double* x = X + i * p;
        const int64_t node = route(x, left, right, feature, threshold);
        f[i - lo] = clipped(node_value(x, coef + node * p, icpt[node], p), clip, clip_lo, clip_hi);
    }
}

}  // namespace glmtree_detail
}  // namespace pvx
