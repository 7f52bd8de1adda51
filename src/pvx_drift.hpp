// Drift of many numerical columns at once: the distance of each column
// between two samples, and the density curves drawn for it, the columns
// shared among threads. Each column is worked out by one thread exactly as the
// one-column functions do it, so the results do not depend on the threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "pvx_binning.hpp"
#include "pvx_distance.hpp"
#include "pvx_parallel.hpp"

namespace pvx {

enum DriftMetric : int { DRIFT_PSI = 0, DRIFT_WD1 = 1, DRIFT_KS = 2 };

namespace detail {

// Inner edges of the equal-width PSI bins over [lo, hi]: edge k is
// lo + k * (hi - lo) / n_bins, as an evenly spaced range computes it. A range
// too wide for its width to be a double (about +-1e308) takes the weighted
// ends instead, so that every edge stays finite.
inline void psi_uniform_inner(double lo, double hi, int64_t n_bins, std::vector<double>& inner) {
    inner.clear();
    if (!(hi > lo) || n_bins < 2) return;
    const double step = (hi - lo) / static_cast<double>(n_bins);
    for (int64_t k = 1; k < n_bins; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(n_bins);
        inner.push_back(std::isfinite(step) ? static_cast<double>(k) * step + lo : lo * (1.0 - t) + hi * t);
    }
}

inline void psi_counts_of(const double* v, int64_t n, const std::vector<double>& inner, std::vector<int64_t>& codes,
                          std::vector<int64_t>& counts) {
    const int64_t n_inner = static_cast<int64_t>(inner.size());
    codes.resize(static_cast<size_t>(n));
    counts.assign(static_cast<size_t>(n_inner + 1), 0);
    assign_bins(v, n, 1, n_inner ? inner.data() : nullptr, n_inner, codes.data());
    bin_counts(codes.data(), n, n_inner + 1, counts.data());
}

// PSI of two finite samples (neither empty).
inline double psi_of(const double* x, int64_t nx, const double* y, int64_t ny, bool quantile, int64_t n_bins,
                     double eps) {
    std::vector<double> inner;
    if (quantile) {
        // equal-frequency edges of the reference sample, ties collapsed
        std::vector<double> edges(static_cast<size_t>(n_bins + 1));
        int64_t col = 0, n_out = 0;
        table_quantile_edges(x, nx, 1, 0, &col, 1, n_bins, edges.data(), &n_out, 1);
        if (n_out > 2) inner.assign(edges.begin() + 1, edges.begin() + (n_out - 1));
    } else {
        const double lo = std::min(*std::min_element(x, x + nx), *std::min_element(y, y + ny));
        const double hi = std::max(*std::max_element(x, x + nx), *std::max_element(y, y + ny));
        psi_uniform_inner(lo, hi, n_bins, inner);
    }
    std::vector<int64_t> codes, ca, cb;
    psi_counts_of(x, nx, inner, codes, ca);
    psi_counts_of(y, ny, inner, codes, cb);
    return psi_counts(ca.data(), cb.data(), static_cast<int64_t>(ca.size()), eps);
}

}  // namespace detail

namespace detail {

// Sum of a[i] mapped by f in the pairwise order of NumPy's float reductions,
// so that the moments below equal NumPy's to the last bit.
template <class F>
inline double pairwise_sum(const double* a, int64_t n, F f) {
    if (n < 8) {
        double r = 0.0;
        for (int64_t i = 0; i < n; ++i) r += f(a[i]);
        return r;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = f(a[j]);
        int64_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += f(a[i + j]);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += f(a[i]);
        return res;
    }
    int64_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2, f) + pairwise_sum(a + n2, n - n2, f);
}

// Standard deviation with ddof 1, as NumPy's std computes it.
inline double sample_std(const double* a, int64_t n) {
    const double mean = pairwise_sum(a, n, [](double v) { return v; }) / static_cast<double>(n);
    const double ss = pairwise_sum(a, n, [mean](double v) {
        const double d = v - mean;
        return d * d;
    });
    return std::sqrt(ss / static_cast<double>(n - 1));
}

// Linear-interpolated quantile q of the ascending values s[0..n-1], as NumPy's
// default quantile interpolates.
inline double sorted_quantile(const double* s, int64_t n, double q) {
    const double at = static_cast<double>(n - 1) * q;
    const double below = std::floor(at);
    const double t = at - below;
    const int64_t i = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(below), 0), n - 1);
    const int64_t j = std::min<int64_t>(i + 1, n - 1);
    const double a = s[i], b = s[j], diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Ascending order of v[0..n) by insertion, for the few values of a bucket.
inline void insertion_sort(double* v, int64_t n) {
    for (int64_t i = 1; i < n; ++i) {
        const double t = v[i];
        int64_t j = i;
        for (; j > 0 && v[j - 1] > t; --j) v[j] = v[j - 1];
        v[j] = t;
    }
}

// Ascending order of n finite doubles: each value goes to one of about n/4
// equal-width buckets of its range (an order-keeping map), and the buckets are
// sorted alike in turn, small ones by insertion. `scratch` holds n values and
// `bucket` n entries (grown where it is shorter); a value's bucket is worked out
// once, for its count and its move.
inline void sort_finite(double* v, int64_t n, double* scratch, std::vector<uint32_t>& bucket, int depth = 0) {
    if (n <= 32) {
        insertion_sort(v, n);
        return;
    }
    const auto range = std::minmax_element(v, v + n);
    const double lo = *range.first, hi = *range.second;
    if (!(hi > lo)) return;
    const int64_t n_buckets = n / 4;
    const double scale = static_cast<double>(n_buckets) / (hi - lo);
    // skewed or extreme: no gain in more buckets; past 2^32 values the counts would not fit
    if (depth >= 4 || !std::isfinite(scale) || !(scale > 0) || n > int64_t(UINT32_MAX)) {
        std::sort(v, v + n);
        return;
    }
    if (static_cast<int64_t>(bucket.size()) < n) bucket.resize(static_cast<size_t>(n));
    const uint32_t top = static_cast<uint32_t>(n_buckets - 1);
    std::vector<uint32_t> start(static_cast<size_t>(n_buckets + 1), 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t b = std::min<uint32_t>(top, static_cast<uint32_t>(static_cast<int64_t>((v[i] - lo) * scale)));
        bucket[static_cast<size_t>(i)] = b;
        ++start[b + 1];
    }
    for (int64_t k = 0; k < n_buckets; ++k) start[static_cast<size_t>(k + 1)] += start[static_cast<size_t>(k)];
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (int64_t i = 0; i < n; ++i) scratch[at[bucket[static_cast<size_t>(i)]]++] = v[i];
    std::vector<uint32_t> inner;  // the bucket numbers of each large bucket in turn
    for (int64_t k = 0; k < n_buckets; ++k) {
        const int64_t from = start[static_cast<size_t>(k)], size = start[static_cast<size_t>(k + 1)] - from;
        if (size <= 32)
            insertion_sort(scratch + from, size);
        else
            sort_finite(scratch + from, size, v + from, inner, depth + 1);
    }
    std::copy(scratch, scratch + n, v);
}

// Silverman's bandwidth, robust to heavy tails: 0.9 min(sd, IQR / 1.349) n^-0.2;
// 0 for fewer than two values. A spread that overflows a double falls back to
// the quartiles alone.
inline double silverman_bandwidth(int64_t n, double sd, double q25, double q75) {
    if (n < 2) return 0.0;
    double spread = q75 > q25 ? std::min(sd, (q75 - q25) / 1.349) : sd;
    if (!std::isfinite(spread) && q75 > q25) spread = (q75 - q25) / 1.349;
    return 0.9 * spread * std::pow(static_cast<double>(n), -0.2);
}

// Quartiles of a strided subsample of at most about `sub` values of v, for a
// bandwidth where no sorted copy exists.
inline void subsample_quartiles(const double* v, int64_t n, int64_t sub, std::vector<double>& tmp, double* q25,
                                double* q75) {
    const int64_t every = std::max<int64_t>(1, n / sub);
    tmp.clear();
    for (int64_t i = 0; i < n; i += every) tmp.push_back(v[i]);
    std::sort(tmp.begin(), tmp.end());
    *q25 = sorted_quantile(tmp.data(), static_cast<int64_t>(tmp.size()), 0.25);
    *q75 = sorted_quantile(tmp.data(), static_cast<int64_t>(tmp.size()), 0.75);
}

struct DriftBuffers {
    std::vector<double> x, y, sub, scratch;
    std::vector<uint32_t> bucket;
};

inline int64_t gather_finite(const double* v, int64_t n, int64_t stride, std::vector<double>& out) {
    out.resize(static_cast<size_t>(n));
    int64_t m = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = v[i * stride];
        if (std::isfinite(t)) out[static_cast<size_t>(m++)] = t;
    }
    return m;
}

}  // namespace detail

// Drift of each of n_cols numerical columns between two samples, with the
// density curves drawn for it. Column c of the first sample holds nx[c] values
// x[c][i * sx[c]], of the second ny[c] values y[c][i * sy[c]]; only the finite
// ones take part. The distance: PSI over n_bins equal-width (pooled range) or
// equal-frequency (first sample) bins, shares floored at eps; or the first
// Wasserstein distance or the Kolmogorov-Smirnov statistic; NaN when a sample
// has no finite value. The curves: Gaussian kernel densities (Silverman's
// bandwidth, quartiles from the sorted sample, or from a subsample of about
// `bw_subsample` values for PSI) on one grid of n_grid points over the pooled
// range padded by three bandwidths, written to grid[2c] (start) and
// grid[2c + 1] (step), and curves[(2c) n_grid ...] (first sample) and
// curves[(2c + 1) n_grid ...] (second). Columns are shared among threads; each
// is worked out by one thread in its own buffers.
inline void drift_columns(const double* const* x, const int64_t* nx, const int64_t* sx, const double* const* y,
                          const int64_t* ny, const int64_t* sy, int64_t n_cols, int metric, bool psi_quantile,
                          int64_t n_bins, double eps, int64_t bw_subsample, int64_t n_grid, double* scores,
                          double* grid, double* curves, int64_t n_threads) {
    const int threads = clamp_threads(n_threads, n_cols);
    std::vector<detail::DriftBuffers> buffers(static_cast<size_t>(threads));
    for_each_task(n_cols, threads, [&](int64_t c) { return nx[c] + ny[c] + 1; }, [&](int64_t c) {
#if defined(_OPENMP)
        detail::DriftBuffers& buf = buffers[static_cast<size_t>(omp_get_thread_num())];
#else
        detail::DriftBuffers& buf = buffers[0];
#endif
        const int64_t mx = detail::gather_finite(x[c], nx[c], sx[c], buf.x);
        const int64_t my = detail::gather_finite(y[c], ny[c], sy[c], buf.y);
        double* xv = buf.x.data();
        double* yv = buf.y.data();
        // the moments before sorting: the order of NumPy's sums over the sample as given
        const double sdx = mx >= 2 ? detail::sample_std(xv, mx) : 0.0;
        const double sdy = my >= 2 ? detail::sample_std(yv, my) : 0.0;
        double qx[2] = {0.0, 0.0}, qy[2] = {0.0, 0.0};
        if (metric == DRIFT_PSI) {
            scores[c] = mx > 0 && my > 0 ? detail::psi_of(xv, mx, yv, my, psi_quantile, n_bins, eps) : std::nan("");
            if (mx >= 2) detail::subsample_quartiles(xv, mx, bw_subsample, buf.sub, qx, qx + 1);
            if (my >= 2) detail::subsample_quartiles(yv, my, bw_subsample, buf.sub, qy, qy + 1);
        } else {
            buf.scratch.resize(static_cast<size_t>(std::max(mx, my)));
            detail::sort_finite(xv, mx, buf.scratch.data(), buf.bucket);
            detail::sort_finite(yv, my, buf.scratch.data(), buf.bucket);
            if (mx <= 0 || my <= 0) scores[c] = std::nan("");
            else scores[c] = metric == DRIFT_KS ? ks_sorted(xv, mx, yv, my) : wasserstein1_sorted(xv, mx, yv, my);
            if (mx >= 2) {
                qx[0] = xv[static_cast<int64_t>(0.25 * static_cast<double>(mx - 1))];
                qx[1] = xv[static_cast<int64_t>(0.75 * static_cast<double>(mx - 1))];
            }
            if (my >= 2) {
                qy[0] = yv[static_cast<int64_t>(0.25 * static_cast<double>(my - 1))];
                qy[1] = yv[static_cast<int64_t>(0.75 * static_cast<double>(my - 1))];
            }
        }
        double lo = 0.0, hi = 1.0;
        if (mx > 0 || my > 0) {
            lo = std::numeric_limits<double>::infinity();
            hi = -lo;
            // the sorted samples' ends are their extremes
            const bool sorted = metric != DRIFT_PSI;
            if (mx > 0) {
                lo = std::min(lo, sorted ? xv[0] : *std::min_element(xv, xv + mx));
                hi = std::max(hi, sorted ? xv[mx - 1] : *std::max_element(xv, xv + mx));
            }
            if (my > 0) {
                lo = std::min(lo, sorted ? yv[0] : *std::min_element(yv, yv + my));
                hi = std::max(hi, sorted ? yv[my - 1] : *std::max_element(yv, yv + my));
            }
        }
        double bw[2] = {detail::silverman_bandwidth(mx, sdx, qx[0], qx[1]),
                        detail::silverman_bandwidth(my, sdy, qy[0], qy[1])};
        const double span = hi - lo;
        double floor = span > 0 ? span / 100.0 : std::max(std::fabs(lo), 1.0) * 1e-2;
        if (!std::isfinite(floor)) floor = hi / 100.0 - lo / 100.0;  // a range wider than a double
        for (double& b : bw)
            if (!(b > 0) || !std::isfinite(b)) b = floor;
        const double pad = 3.0 * std::max(bw[0], bw[1]);
        const double big = std::numeric_limits<double>::max();
        const double start = std::max(lo - pad, -big), end = std::min(hi + pad, big);
        double step = (end - start) / static_cast<double>(n_grid - 1);
        if (!std::isfinite(step)) step = end / static_cast<double>(n_grid - 1) - start / static_cast<double>(n_grid - 1);
        grid[2 * c] = start;
        grid[2 * c + 1] = step;
        density_grid(xv, mx, start, step, n_grid, bw[0], curves + 2 * c * n_grid);
        density_grid(yv, my, start, step, n_grid, bw[1], curves + (2 * c + 1) * n_grid);
    });
}

}  // namespace pvx
