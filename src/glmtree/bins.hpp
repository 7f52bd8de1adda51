// The bins of a boosting run: every feature cut once into bins whose edges are values of X
// (or its custom points), each row's bin of each feature in one or two bytes. Here are the
// bins themselves, the bucketed lookup of a value's bin, the order-preserving keys and the
// radix selection that picks the edges from a long column, the binning of a column among
// a node's thresholds (full criterion), and a column's least and greatest value. The
// edges of a fit are chosen in bin_edges.hpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "glmtree/memory.hpp"
#include "glmtree/vectors.hpp"

namespace pvx {

// Every feature cut once into bins whose upper edges are values of X (or its
// custom points, then +inf): a row is in bin b of feature j when
// edge[b - 1] < x <= edge[b]. With at most `max_bins` distinct values per
// feature every value has its own bin, so node quantiles and sums are exact.
struct GlmBins {
    std::vector<double> edge;      // per feature, from offset[j]
    std::vector<int64_t> offset;   // p + 1 entries
    // n x p, row-major: one byte per value where every feature has at most 256 bins
    // (the row's bins then take a third of a cache line), else two; written in full by the
    // threads that fill them, not zeroed beforehand
    std::vector<uint8_t, UnsetAllocator<uint8_t>> code8;
    std::vector<uint16_t, UnsetAllocator<uint16_t>> code16;
    int64_t p = 0;
    int64_t bin(int64_t i, int64_t j) const {
        return code8.empty() ? code16[static_cast<size_t>(i * p + j)] : code8[static_cast<size_t>(i * p + j)];
    }
    std::vector<char> custom;      // 1: the feature's edges are its custom points
    int64_t max_bins = 0;
};

namespace glmtree_detail {

// Bin of a value among sorted thresholds t (the number of thresholds below
// it) in about one comparison: a uniform bucket of [t_0, t_K-1] gives the
// count of thresholds in lower buckets, which are all below the value (the
// bucket map is monotone); only thresholds of its own bucket are compared.
struct BinLookup {
    const double* t = nullptr;
    int64_t K = 0, n_buckets = 1;
    double lo = 0.0, scale = 0.0;
    std::vector<int64_t> start;
    BinLookup() = default;
    explicit BinLookup(const std::vector<double>& th) : t(th.data()), K(static_cast<int64_t>(th.size())) {
        if (K == 0) return;
        n_buckets = 4 * K;
        lo = th.front();
        const double span = th.back() - th.front();
        const double sc = span > 0.0 ? static_cast<double>(n_buckets) / span : 0.0;
        scale = std::isfinite(sc) ? sc : 0.0;
        start.assign(static_cast<size_t>(n_buckets), 0);
        int64_t k = 0;
        for (int64_t b = 0; b < n_buckets; ++b) {
            while (k < K && bucket(th[k]) < b) ++k;
            start[b] = k;
        }
    }
    inline int64_t bucket(double x) const {
        const double u = (x - lo) * scale;
        if (!(u > 0.0)) return 0;
        return u < static_cast<double>(n_buckets - 1) ? static_cast<int64_t>(u) : n_buckets - 1;
    }
    inline int64_t bin(double x) const {
        if (K == 0) return 0;
        int64_t k = start[bucket(x)];
        // the first comparison decides most values: keep it free of branches
        k += static_cast<int64_t>(k < K) & static_cast<int64_t>(t[std::min(k, K - 1)] < x);
        while (k < K && t[k] < x) ++k;
        return k;
    }
};

// A finite value's order-preserving 64-bit key (negative values: every bit flipped; others:
// the sign bit set), and back: keys order as the values, -0 before +0.
inline uint64_t order_key(double v) {
    uint64_t k;
    std::memcpy(&k, &v, 8);
    return (k >> 63) ? ~k : (k | (uint64_t(1) << 63));
}
inline double key_value(uint64_t k) {
    k = (k >> 63) ? (k & ~(uint64_t(1) << 63)) : ~k;
    double v;
    std::memcpy(&v, &k, 8);
    return v;
}

constexpr int KEY_BITS = 11;                    // bits of a key's digit in a radix selection
constexpr int64_t KEY_DIGITS = int64_t(1) << KEY_BITS;
constexpr int64_t SELECT_SORTED = 48;           // keys sorted outright rather than split by a digit

// The digit of key k below bit `top` (the KEY_BITS bits under it, fewer at the key's end).
inline int64_t key_digit(uint64_t k, int top) {
    const int low = std::max(0, top - KEY_BITS);
    return static_cast<int64_t>((k >> low) & ((uint64_t(1) << (top - low)) - 1));
}

// The keys at the ascending ranks rank[0 .. n_ranks) (each in [0, n)) of the n keys a, into
// out: the keys a sort would leave there, whatever the order of a. A most-significant-digit
// radix selection below bit `top` (the digits above it equal in all of a) that descends only
// into the digits holding a wanted rank; a and s (n keys of scratch) are left permuted.
inline void radix_select(uint64_t* a, uint64_t* s, int64_t n, int top, const int64_t* rank, int64_t n_ranks,
                         uint64_t* out) {
    if (n_ranks == 0) return;
    if (top <= 0 || n <= SELECT_SORTED) {
        // top 0: every digit of every key is the same
        if (top > 0) std::sort(a, a + n);
        for (int64_t r = 0; r < n_ranks; ++r) out[r] = a[top > 0 ? rank[r] : 0];
        return;
    }
    std::vector<int64_t> start(static_cast<size_t>(KEY_DIGITS + 1), 0);
    for (int64_t i = 0; i < n; ++i) ++start[key_digit(a[i], top) + 1];
    const int next = std::max(0, top - KEY_BITS);
    if (start[key_digit(a[0], top) + 1] == n) {
        radix_select(a, s, n, next, rank, n_ranks, out);
        return;
    }
    for (int64_t d = 0; d < KEY_DIGITS; ++d) start[d + 1] += start[d];
    {
        std::vector<int64_t> at(start.begin(), start.end() - 1);
        for (int64_t i = 0; i < n; ++i) s[at[key_digit(a[i], top)]++] = a[i];
    }
    // the ranks are ascending: those of one digit follow each other
    std::vector<int64_t> local;
    for (int64_t r = 0; r < n_ranks;) {
        const int64_t d = std::upper_bound(start.begin(), start.end(), rank[r]) - start.begin() - 1;
        const int64_t lo = start[d], hi = start[d + 1];
        int64_t e = r;
        local.clear();
        while (e < n_ranks && rank[e] < hi) local.push_back(rank[e++] - lo);
        radix_select(s + lo, a + lo, hi - lo, next, local.data(), e - r, out + r);
        r = e;
    }
}

// Bin of a value among K sorted thresholds: the number of thresholds below
// it. Rows of bin k go left for every candidate k' >= k.
inline int64_t bin_of(double x, const double* t, int64_t K) {
    if (K <= 64) {
        int64_t b = 0;
        for (int64_t k = 0; k < K; ++k) b += (t[k] < x);
        return b;
    }
    return static_cast<int64_t>(std::lower_bound(t, t + K, x) - t);
}

// Bin of each of n values among K sorted thresholds, as bin_of gives
// it (the number of thresholds below the value), a threshold at a time over
// all values where K is small.
PVX_GLMTREE_CLONES
static void bin_column(const double* __restrict x, int64_t n, const double* __restrict t, int64_t K,
                       int32_t* __restrict code) {
    if (K <= 64) {
        for (int64_t r = 0; r < n; ++r) code[r] = 0;
        for (int64_t k = 0; k < K; ++k) {
            const double tk = t[k];
            for (int64_t r = 0; r < n; ++r) code[r] += (tk < x[r]);
        }
        return;
    }
    for (int64_t r = 0; r < n; ++r) code[r] = static_cast<int32_t>(std::lower_bound(t, t + K, x[r]) - t);
}

// Per column of the row-major n x p matrix X (n > 0): its least and greatest value into lo and
// hi, and into zero the sum of its values times zero, NaN where a value is NaN or infinite;
// one pass over X.
PVX_GLMTREE_CLONES
static void column_range_rows(const double* __restrict X, int64_t n, int64_t p, double* __restrict lo,
                              double* __restrict hi, double* __restrict zero) {
    for (int64_t j = 0; j < p; ++j) {
        lo[j] = X[j];
        hi[j] = X[j];
        zero[j] = 0.0;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double* x = X + i * p;
        for (int64_t j = 0; j < p; ++j) {
            const double v = x[j];
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
            zero[j] += v * 0.0;
        }
    }
}

}  // namespace glmtree_detail
}  // namespace pvx
