// Bin edges, row-to-bin assignment and per-bin aggregates over strided
// double columns. Header-only; every function is reentrant and allocation is
// limited to one scratch copy of the finite values of a column.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pvx {

// Code given to rows whose value is missing (NaN): they belong to no bin.
constexpr int64_t MISSING_BIN = -1;

// Number of finite values of x; their minimum and maximum go to lo and hi
// (left untouched when there is none).
inline int64_t finite_range(const double* x, int64_t n, int64_t stride, double* lo, double* hi) {
    int64_t count = 0;
    double mn = 0.0, mx = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double v = x[i * stride];
        if (!std::isfinite(v)) continue;
        if (count == 0) {
            mn = mx = v;
        } else {
            if (v < mn) mn = v;
            if (v > mx) mx = v;
        }
        ++count;
    }
    if (count > 0) {
        *lo = mn;
        *hi = mx;
    }
    return count;
}

// Equal-width edges over the finite values: n_bins + 1 edges laid out as an
// evenly spaced grid from the minimum to the maximum (same arithmetic as an
// evenly spaced range with the end point pinned). A constant column gives the
// two edges [v, v]; a column without finite values gives none. Returns the
// number of edges written to out (room for n_bins + 1 is needed).
inline int64_t uniform_edges(const double* x, int64_t n, int64_t stride, int64_t n_bins, double* out) {
    double lo = 0.0, hi = 0.0;
    if (n_bins < 1 || finite_range(x, n, stride, &lo, &hi) == 0) return 0;
    if (!(hi > lo)) {
        out[0] = lo;
        out[1] = hi;
        return 2;
    }
    const double step = (hi - lo) / static_cast<double>(n_bins);
    for (int64_t i = 0; i < n_bins; ++i) out[i] = static_cast<double>(i) * step + lo;
    out[n_bins] = hi;
    return n_bins + 1;
}

namespace detail {

// Puts the elements at the sorted positions [kb, ke) of [first, last) in their
// sorted place (positions relative to base), recursing on the median position
// so that the total work is O(n log k) rather than O(n k).
inline void multi_select(double* base, double* first, double* last, const int64_t* kb, const int64_t* ke) {
    while (kb < ke && first < last) {
        const int64_t* mid = kb + (ke - kb) / 2;
        double* nth = base + *mid;
        std::nth_element(first, nth, last);
        multi_select(base, first, nth, kb, mid);
        first = nth + 1;
        kb = mid + 1;
    }
}

inline double lerp(double a, double b, double t) {
    // interpolate from the nearer end, as the reference linear quantile does
    const double d = b - a;
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

}  // namespace detail

// Linear-interpolation quantiles of the finite values at the probabilities
// q[0..n_q), written to out in the same order. Returns the number of finite
// values used (0: nothing written).
inline int64_t quantiles(const double* x, int64_t n, int64_t stride, const double* q, int64_t n_q, double* out) {
    std::vector<double> buf;
    buf.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double v = x[i * stride];
        if (std::isfinite(v)) buf.push_back(v);
    }
    const int64_t m = static_cast<int64_t>(buf.size());
    if (m == 0 || n_q == 0) return m;
    std::vector<int64_t> prev(static_cast<size_t>(n_q)), next(static_cast<size_t>(n_q));
    std::vector<double> gamma(static_cast<size_t>(n_q));
    std::vector<int64_t> wanted;
    wanted.reserve(static_cast<size_t>(2 * n_q));
    for (int64_t j = 0; j < n_q; ++j) {
        const double vi = static_cast<double>(m - 1) * q[j];
        double fl = std::floor(vi);
        int64_t p = static_cast<int64_t>(fl);
        if (p < 0) { p = 0; fl = 0.0; }
        if (p > m - 1) { p = m - 1; fl = static_cast<double>(m - 1); }
        const int64_t nx = std::min<int64_t>(p + 1, m - 1);
        prev[j] = p;
        next[j] = nx;
        gamma[j] = vi - fl;
        wanted.push_back(p);
        wanted.push_back(nx);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    double* data = buf.data();
    detail::multi_select(data, data, data + m, wanted.data(), wanted.data() + wanted.size());
    for (int64_t j = 0; j < n_q; ++j) out[j] = detail::lerp(data[prev[j]], data[next[j]], gamma[j]);
    return m;
}

// Equal-frequency edges: the quantiles at 0, 1/n_bins, ..., 1 of the finite
// values, with tied edges collapsed (so heavy ties give fewer bins). A single
// distinct edge is written as [v, v]. Returns the number of edges written
// (room for n_bins + 1 is needed; 0 when there is no finite value).
inline int64_t quantile_edges(const double* x, int64_t n, int64_t stride, int64_t n_bins, double* out) {
    if (n_bins < 1) return 0;
    std::vector<double> q(static_cast<size_t>(n_bins + 1));
    const double step = 1.0 / static_cast<double>(n_bins);
    for (int64_t i = 0; i < n_bins; ++i) q[i] = static_cast<double>(i) * step;
    q[n_bins] = 1.0;
    if (quantiles(x, n, stride, q.data(), n_bins + 1, out) == 0) return 0;
    // the quantiles are non-decreasing already; drop exact repeats
    std::sort(out, out + n_bins + 1);
    const int64_t k = static_cast<int64_t>(std::unique(out, out + n_bins + 1) - out);
    if (k == 1) {
        out[1] = out[0];
        return 2;
    }
    return k;
}

// Bin code of each value against the inner edges e[0..n_inner): the number of
// inner edges less than or equal to the value, so an edge belongs to the bin
// it opens and values beyond the outer edges fall into the outer bins. NaN
// gets MISSING_BIN. codes is contiguous.
inline void assign_bins(const double* x, int64_t n, int64_t stride, const double* e, int64_t n_inner,
                        int64_t* codes) {
    if (n_inner <= 16) {
        // short edge lists: a branch-free count beats a binary search
        for (int64_t i = 0; i < n; ++i) {
            const double v = x[i * stride];
            int64_t c = 0;
            for (int64_t j = 0; j < n_inner; ++j) c += (v >= e[j]);
            codes[i] = std::isnan(v) ? MISSING_BIN : c;
        }
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double v = x[i * stride];
        codes[i] = std::isnan(v) ? MISSING_BIN : static_cast<int64_t>(std::upper_bound(e, e + n_inner, v) - e);
    }
}

// Rows per bin; codes outside 0..n_bins-1 (missing rows) are not counted.
inline void bin_counts(const int64_t* codes, int64_t n, int64_t n_bins, int64_t* counts) {
    std::fill(counts, counts + n_bins, int64_t(0));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = codes[i];
        if (c >= 0 && c < n_bins) ++counts[c];
    }
}

// Per-bin weight total, weighted sum and weighted sum of squares of values.
// weights may be null (every row weighs 1). Rows with a code outside
// 0..n_bins-1 or a NaN value are skipped.
inline void bin_aggregate(const int64_t* codes, const double* values, int64_t values_stride, const double* weights,
                          int64_t weights_stride, int64_t n, int64_t n_bins, double* wsum, double* sum,
                          double* sumsq) {
    std::fill(wsum, wsum + n_bins, 0.0);
    std::fill(sum, sum + n_bins, 0.0);
    std::fill(sumsq, sumsq + n_bins, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = codes[i];
        const double v = values[i * values_stride];
        if (c < 0 || c >= n_bins || std::isnan(v)) continue;
        const double w = weights ? weights[i * weights_stride] : 1.0;
        wsum[c] += w;
        sum[c] += w * v;
        sumsq[c] += w * v * v;
    }
}

}  // namespace pvx
