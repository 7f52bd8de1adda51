// Drift of many numerical columns at once: the distance of each column
// between two samples, and the density curves drawn for it, the columns
// shared among threads. Each column is worked out by one thread exactly as the
// one-column functions do it, so the results do not depend on the threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// Distance of each of n_cols numerical columns between the finite samples
// x[c] (nx[c] values) and y[c] (ny[c] values): PSI over n_bins equal-width
// (pooled range) or equal-frequency (reference sample) bins, shares floored at
// eps; or the first Wasserstein distance or the Kolmogorov-Smirnov statistic.
// For WD1 and KS the ascending copies of the samples are written to xs[c] and
// ys[c] (room for nx[c] and ny[c] values); for PSI these may be null.
// A column with an empty sample scores NaN.
inline void drift_scores(const double* const* x, const int64_t* nx, const double* const* y, const int64_t* ny,
                         int64_t n_cols, int metric, bool psi_quantile, int64_t n_bins, double eps,
                         double* const* xs, double* const* ys, double* scores, int64_t n_threads) {
    auto cost = [&](int64_t c) { return nx[c] + ny[c] + 1; };
    for_each_task(n_cols, n_threads, cost, [&](int64_t c) {
        if (metric != DRIFT_PSI) {
            // sorted even when the other sample is empty: the caller reads both copies
            std::copy(x[c], x[c] + nx[c], xs[c]);
            std::copy(y[c], y[c] + ny[c], ys[c]);
            std::sort(xs[c], xs[c] + nx[c]);
            std::sort(ys[c], ys[c] + ny[c]);
        }
        if (nx[c] <= 0 || ny[c] <= 0) {
            scores[c] = std::nan("");
        } else if (metric == DRIFT_PSI) {
            scores[c] = detail::psi_of(x[c], nx[c], y[c], ny[c], psi_quantile, n_bins, eps);
        } else {
            scores[c] = metric == DRIFT_KS ? ks_sorted(xs[c], nx[c], ys[c], ny[c])
                                           : wasserstein1_sorted(xs[c], nx[c], ys[c], ny[c]);
        }
    });
}

// Gaussian kernel density of each of n_curves samples v[k] (n[k] values) on
// the grid lo[k] + i * step[k], i = 0..n_grid-1, bandwidth bw[k], into row k
// of out (n_curves x n_grid): `density_grid` curve by curve, curves shared
// among threads.
inline void density_curves(const double* const* v, const int64_t* n, int64_t n_curves, const double* lo,
                           const double* step, const double* bw, int64_t n_grid, double* out,
                           int64_t n_threads) {
    for_each_task(n_curves, n_threads, [&](int64_t k) { return n[k] + 1; },
                  [&](int64_t k) { density_grid(v[k], n[k], lo[k], step[k], n_grid, bw[k], out + k * n_grid); });
}

}  // namespace pvx
