// Column profiles for the data summary: per numeric column the missing and
// infinite counts, distinct values, moments and quartiles from one sort; and
// the number of repeated rows of a table. Header-only and reentrant.
//
// Every column is one task and its sums run in sorted order, and the repeated
// rows are counted per fixed hash part, so no result depends on the threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pvx_binning.hpp"
#include "pvx_parallel.hpp"

namespace pvx {

// Slots of one column's profile (numeric_profiles writes PROFILE_SLOTS doubles per column).
enum ProfileSlot : int64_t {
    PROFILE_MISSING = 0,
    PROFILE_NEG_INF,
    PROFILE_POS_INF,
    PROFILE_UNIQUE,
    PROFILE_MEAN,
    PROFILE_STD,
    PROFILE_MIN,
    PROFILE_Q25,
    PROFILE_Q50,
    PROFILE_Q75,
    PROFILE_MAX,
    PROFILE_SLOTS
};

namespace detail {

inline int thread_slot() {
#if defined(_OPENMP)
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Order-preserving map of a double's bits onto unsigned integers (-0 just below +0).
inline uint64_t order_key(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) ? ~u : (u | (uint64_t(1) << 63));
}

inline double from_order_key(uint64_t u) {
    u = (u >> 63) ? (u & ~(uint64_t(1) << 63)) : ~u;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// LSD radix sort of keys[0..n) in 11-bit digits; tmp holds n keys. Digits that
// every key shares are skipped. The sorted keys end in keys.
inline void radix_sort(uint64_t* keys, uint64_t* tmp, int64_t n) {
    constexpr int BITS = 8, PASSES = 8, BUCKETS = 1 << BITS;
    std::vector<int64_t> hist(size_t(PASSES) * BUCKETS, 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t k = keys[i];
        for (int p = 0; p < PASSES; ++p) ++hist[size_t(p) * BUCKETS + ((k >> (p * BITS)) & (BUCKETS - 1))];
    }
    uint64_t* src = keys;
    uint64_t* dst = tmp;
    for (int p = 0; p < PASSES; ++p) {
        int64_t* h = &hist[size_t(p) * BUCKETS];
        const uint64_t first = (src[0] >> (p * BITS)) & (BUCKETS - 1);
        if (h[first] == n) continue;  // one digit value for every key
        int64_t at = 0;
        for (int b = 0; b < BUCKETS; ++b) {
            const int64_t c = h[b];
            h[b] = at;
            at += c;
        }
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t k = src[i];
            dst[h[(k >> (p * BITS)) & (BUCKETS - 1)]++] = k;
        }
        std::swap(src, dst);
    }
    if (src != keys) std::memcpy(keys, src, size_t(n) * sizeof(uint64_t));
}

// Multiplication by 2**e, split in two factors so that neither leaves the double range.
struct Pow2 {
    double a, b;
    explicit Pow2(int e) : a(std::ldexp(1.0, e / 2)), b(std::ldexp(1.0, e - e / 2)) {}
    double operator()(double x) const { return x * a * b; }
};

// Add v to (sum, comp) by Neumaier's compensated summation.
inline void add_compensated(double& sum, double& comp, double v) {
    const double t = sum + v;
    comp += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
    sum = t;
}

// Compensated sum of f(i) for i in [0, n), in four interleaved lanes (a fixed
// order) so that the additions overlap; exact to a rounding or two even where
// large terms cancel and leave the small ones.
template <class F>
double compensated_sum(int64_t n, const F& f) {
    double s[4] = {0.0, 0.0, 0.0, 0.0}, c[4] = {0.0, 0.0, 0.0, 0.0};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) add_compensated(s[l], c[l], f(i + l));
    for (; i < n; ++i) add_compensated(s[0], c[0], f(i));
    double sum = 0.0, comp = 0.0;
    for (int l = 0; l < 4; ++l) {
        add_compensated(sum, comp, s[l]);
        add_compensated(sum, comp, c[l]);
    }
    return sum + comp;
}

// The sorted values, read through their order keys.
struct SortedValues {
    const uint64_t* keys;
    double operator[](int64_t i) const { return from_order_key(keys[i]); }
};

// Linear quantile q of the sorted finite values s[0..f), as the reference percentile does.
inline double sorted_quantile(SortedValues s, int64_t f, double q) {
    const double g = q * double(f - 1);
    int64_t j = static_cast<int64_t>(std::floor(g));
    if (j < 0) j = 0;
    if (j > f - 1) j = f - 1;
    const int64_t k = j + 1 < f ? j + 1 : f - 1;
    return lerp(s[j], s[k], g - double(j));
}

// Mean and standard deviation (ddof 1) of the sorted finite values s[0..f).
// The values are scaled by a power of two that brings the largest magnitude
// near 1, so that neither sum overflows nor do tiny values lose their digits;
// the deviations take the corrected two-pass form over compensated sums.
inline void scaled_moments(SortedValues s, int64_t f, double* mean, double* std_dev) {
    const double top = std::fmax(std::fabs(s[0]), std::fabs(s[f - 1]));
    if (top == 0.0) {
        *mean = 0.0;
        *std_dev = f > 1 ? 0.0 : NAN;
        return;
    }
    int e = 0;
    std::frexp(top, &e);
    const Pow2 down(-e), up(e);
    const double m = compensated_sum(f, [&](int64_t i) { return down(s[i]); }) / double(f);
    const double ss = compensated_sum(f, [&](int64_t i) {
        const double d = down(s[i]) - m;
        return d * d;
    });
    const double resid = compensated_sum(f, [&](int64_t i) { return down(s[i]) - m; });
    double var = ss - resid * resid / double(f);
    if (var < 0.0) var = 0.0;
    *mean = up(m);
    *std_dev = f > 1 ? up(std::sqrt(var / double(f - 1))) : NAN;
}

// Profile of the values x[rows[i]] (rows null: x[0..n)) into out[0..PROFILE_SLOTS).
// keys and tmp hold n values each.
inline void profile_column(const double* x, const int64_t* rows, int64_t n, uint64_t* keys, uint64_t* tmp,
                           double* out) {
    int64_t m = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double v = x[rows ? rows[i] : i];
        if (!std::isnan(v)) keys[m++] = order_key(v);
    }
    for (int64_t s = 0; s < PROFILE_SLOTS; ++s) out[s] = NAN;
    out[PROFILE_MISSING] = double(n - m);
    out[PROFILE_NEG_INF] = 0.0;
    out[PROFILE_POS_INF] = 0.0;
    out[PROFILE_UNIQUE] = 0.0;
    if (m == 0) return;
    radix_sort(keys, tmp, m);
    const SortedValues s{keys};
    int64_t unique = 1;
    for (int64_t i = 1; i < m; ++i) unique += (s[i] != s[i - 1]);
    int64_t a = 0, b = m;
    while (a < m && s[a] == -INFINITY) ++a;
    while (b > a && s[b - 1] == INFINITY) --b;
    out[PROFILE_NEG_INF] = double(a);
    out[PROFILE_POS_INF] = double(m - b);
    out[PROFILE_UNIQUE] = double(unique);
    const int64_t f = b - a;
    if (f == 0) return;
    const SortedValues fin{keys + a};
    out[PROFILE_MIN] = fin[0];
    out[PROFILE_MAX] = fin[f - 1];
    out[PROFILE_Q25] = sorted_quantile(fin, f, 0.25);
    out[PROFILE_Q50] = sorted_quantile(fin, f, 0.5);
    out[PROFILE_Q75] = sorted_quantile(fin, f, 0.75);
    scaled_moments(fin, f, &out[PROFILE_MEAN], &out[PROFILE_STD]);
}

// Equality key of one cell: NaN equals NaN and -0 equals +0 in double columns.
inline uint64_t cell_key(const void* col, int kind, int64_t r) {
    if (kind == 1) return static_cast<uint64_t>(static_cast<const int64_t*>(col)[r]);
    const double v = static_cast<const double*>(col)[r];
    if (std::isnan(v)) return 0x7ff8000000000000ULL;
    if (v == 0.0) return 0;
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline uint64_t mix(uint64_t h, uint64_t k) {
    h ^= k + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 29);
}

}  // namespace detail

// Profiles of n_cols double columns (cols[c] each n_rows long) over the rows
// rows[0..n) (rows null: all n rows), PROFILE_SLOTS slots per column in out.
// NaN is missing; infinite values count apart and are left out of the moments
// and quartiles; "unique" counts the distinct present values.
inline void numeric_profiles(const double* const* cols, int64_t n_cols, const int64_t* rows, int64_t n, double* out,
                             int64_t n_threads) {
    const int threads = clamp_threads(n_threads, n_cols);
    std::vector<std::unique_ptr<uint64_t[]>> keys(threads), tmp(threads);
    for (int t = 0; t < threads; ++t) {
        keys[t].reset(new uint64_t[size_t(n > 0 ? n : 1)]);
        tmp[t].reset(new uint64_t[size_t(n > 0 ? n : 1)]);
    }
    for_each_task(
        n_cols, threads, [n](int64_t) { return n; },
        [&](int64_t c) {
            const int t = detail::thread_slot();
            detail::profile_column(cols[c], rows, n, keys[t].get(), tmp[t].get(), out + c * PROFILE_SLOTS);
        });
}

// Rows among rows[0..n) (rows null: 0..n-1) whose cells in every column equal
// those of an earlier row. kinds[c] is 0 for a double column, 1 for int64 values
// or codes.
inline int64_t duplicate_rows(const void* const* cols, const int* kinds, int64_t n_cols, const int64_t* rows,
                              int64_t n, int64_t n_threads) {
    if (n < 2 || n_cols == 0) return 0;
    std::vector<uint64_t> hash(static_cast<size_t>(n), 0x12345678ULL);
    const int shares = row_shares(n_threads, n);
    for_row_shares(n, shares, [&](int64_t, int64_t r0, int64_t r1) {
        for (int64_t c = 0; c < n_cols; ++c)
            for (int64_t i = r0; i < r1; ++i)
                hash[i] = detail::mix(hash[i], detail::cell_key(cols[c], kinds[c], rows ? rows[i] : i));
    });
    // rows grouped by a fixed number of hash parts; each part is counted on its own
    constexpr int PART_BITS = 6, PARTS = 1 << PART_BITS;
    std::vector<int64_t> start(PARTS + 1, 0);
    for (int64_t i = 0; i < n; ++i) ++start[(hash[i] >> (64 - PART_BITS)) + 1];
    for (int p = 0; p < PARTS; ++p) start[p + 1] += start[p];
    std::vector<int64_t> order(static_cast<size_t>(n));
    {
        std::vector<int64_t> at(start.begin(), start.end() - 1);
        for (int64_t i = 0; i < n; ++i) order[at[hash[i] >> (64 - PART_BITS)]++] = i;
    }
    std::vector<int64_t> found(PARTS, 0);
    auto same = [&](int64_t i, int64_t j) {
        const int64_t ri = rows ? rows[i] : i, rj = rows ? rows[j] : j;
        for (int64_t c = 0; c < n_cols; ++c)
            if (detail::cell_key(cols[c], kinds[c], ri) != detail::cell_key(cols[c], kinds[c], rj)) return false;
        return true;
    };
    for_each_task(
        PARTS, n_threads, [&](int64_t p) { return start[p + 1] - start[p]; },
        [&](int64_t p) {
            const int64_t size = start[p + 1] - start[p];
            if (size < 2) return;
            int64_t cap = 1;
            while (cap < 2 * size) cap <<= 1;
            std::vector<int64_t> table(size_t(cap), -1);
            int64_t dups = 0;
            for (int64_t k = start[p]; k < start[p + 1]; ++k) {
                const int64_t i = order[k];
                int64_t slot = static_cast<int64_t>(hash[i] & uint64_t(cap - 1));
                while (true) {
                    const int64_t j = table[slot];
                    if (j < 0) {
                        table[slot] = i;
                        break;
                    }
                    if (hash[j] == hash[i] && same(i, j)) {
                        ++dups;
                        break;
                    }
                    slot = (slot + 1) & (cap - 1);
                }
            }
            found[p] = dups;
        });
    int64_t total = 0;
    for (int p = 0; p < PARTS; ++p) total += found[p];
    return total;
}

}  // namespace pvx
