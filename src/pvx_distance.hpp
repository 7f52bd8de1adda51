// Two-sample distances over sorted samples and gridded density estimates.
// Header-only and reentrant; the inputs are contiguous double arrays that the
// caller has already cleared of non-finite values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pvx {

// Kolmogorov-Smirnov statistic sup_t |F_a(t) - F_b(t)| of two ascending
// samples. Ties inside and across the samples are stepped over together, so
// the empirical distribution functions are compared only where both are
// right-continuous. NaN when either sample is empty.
inline double ks_sorted(const double* a, int64_t na, const double* b, int64_t nb) {
    if (na <= 0 || nb <= 0) return std::nan("");
    const double fa = 1.0 / static_cast<double>(na);
    const double fb = 1.0 / static_cast<double>(nb);
    int64_t i = 0, j = 0;
    double best = 0.0;
    // One value a step, the smaller side's (both where they are equal), without branches on
    // which side moves: that is a coin toss. The gap counts only where the union's next value
    // is larger, past every copy of a tied value.
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x = a[0], y = b[0];
    while (i < na && j < nb) {
        const double v = x < y ? x : y;
        i += x <= y ? 1 : 0;
        j += y <= x ? 1 : 0;
        x = i < na ? a[i] : inf;
        y = j < nb ? b[j] : inf;
        const double d = std::fabs(static_cast<double>(i) * fa - static_cast<double>(j) * fb);
        best = (x > v && y > v && d > best) ? d : best;
    }
    // The sample used up ended on a value the other may hold more copies of: past them (only
    // the other sample's index moves) the gap at that value counts. From there the used-up
    // sample's distribution function stays at its end, and the gap can only shrink.
    const double end = i == na ? a[na - 1] : b[nb - 1];
    while (i < na && a[i] == end) ++i;
    while (j < nb && b[j] == end) ++j;
    return std::max(best, std::fabs(static_cast<double>(i) * fa - static_cast<double>(j) * fb));
}

// First Wasserstein distance (integral of |F_a - F_b|) of two ascending
// samples, by one merge walk over the distinct values of their union. NaN
// when either sample is empty.
inline double wasserstein1_sorted(const double* a, int64_t na, const double* b, int64_t nb) {
    if (na <= 0 || nb <= 0) return std::nan("");
    const double fa = 1.0 / static_cast<double>(na);
    const double fb = 1.0 / static_cast<double>(nb);
    // Values near the ends of the double range have differences beyond it: they are
    // taken at half their size (exact), and the total doubled back at the end.
    const double lo = std::min(a[0], b[0]);
    const double hi = std::max(a[na - 1], b[nb - 1]);
    const double scale = std::isfinite(hi - lo) ? 1.0 : 0.5;
    int64_t i = 0, j = 0;
    double total = 0.0;
    double prev = lo * scale;
    double gap = 0.0;  // |F_a - F_b| on [prev, next value)
    while (i < na || j < nb) {
        double v;
        if (i >= na) v = b[j];
        else if (j >= nb) v = a[i];
        else v = std::min(a[i], b[j]);
        // no gap adds nothing, also over a step no double can hold
        if (gap > 0.0) total += gap * (v * scale - prev);
        while (i < na && a[i] == v) ++i;
        while (j < nb && b[j] == v) ++j;
        gap = std::fabs(static_cast<double>(i) * fa - static_cast<double>(j) * fb);
        prev = v * scale;
    }
    return total / scale;
}

// Population stability index of two count vectors over the same bins:
// sum (p - q) ln(p / q) with the shares p, q floored at eps so that empty bins
// stay finite. NaN when either total is zero.
inline double psi_counts(const int64_t* ca, const int64_t* cb, int64_t n_bins, double eps) {
    int64_t ta = 0, tb = 0;
    for (int64_t k = 0; k < n_bins; ++k) {
        ta += ca[k];
        tb += cb[k];
    }
    if (ta <= 0 || tb <= 0) return std::nan("");
    double psi = 0.0;
    for (int64_t k = 0; k < n_bins; ++k) {
        const double p = std::max(static_cast<double>(ca[k]) / static_cast<double>(ta), eps);
        const double q = std::max(static_cast<double>(cb[k]) / static_cast<double>(tb), eps);
        psi += (p - q) * std::log(p / q);
    }
    return psi;
}

// Gaussian kernel density of x on the grid lo + k * step, k = 0..n_grid-1,
// with bandwidth bw. The values are first spread linearly onto the grid (each
// value splits its weight between its two neighbouring grid points), then the
// grid weights are convolved with the kernel cut at 5 bandwidths: O(n + G*w)
// instead of O(n * G). Values outside the grid go to its end points. out holds
// a density (integrates to about 1 over the grid).
inline void density_grid(const double* x, int64_t n, double lo, double step, int64_t n_grid, double bw,
                         double* out) {
    std::fill(out, out + n_grid, 0.0);
    if (n <= 0 || n_grid <= 0 || !(step > 0.0) || !(bw > 0.0)) return;
    std::vector<double> w(static_cast<size_t>(n_grid), 0.0);
    const double last = static_cast<double>(n_grid - 1);
    // The two grid points of the last value's cell are kept in registers while values fall
    // in that cell, as they do in runs where x is sorted: the additions through memory would
    // wait on each other. Every point still takes its additions in the order of x.
    int64_t cell = -1;  // the cell held in a and b (w[cell], w[cell + 1]), -1 none
    double a = 0.0, b = 0.0;
    const auto put_back = [&] {
        if (cell < 0) return;
        w[static_cast<size_t>(cell)] = a;
        w[static_cast<size_t>(cell + 1)] = b;
        cell = -1;
    };
    for (int64_t i = 0; i < n; ++i) {
        double pos = (x[i] - lo) / step;
        if (pos <= 0.0 || pos >= last) {
            put_back();
            w[pos <= 0.0 ? 0 : static_cast<size_t>(n_grid - 1)] += 1.0;
            continue;
        }
        const int64_t k = static_cast<int64_t>(pos);
        const double frac = pos - static_cast<double>(k);
        if (k != cell) {
            put_back();
            cell = k;
            a = w[static_cast<size_t>(k)];
            b = w[static_cast<size_t>(k + 1)];
        }
        a += 1.0 - frac;
        b += frac;
    }
    put_back();
    const double h = bw / step;  // bandwidth in grid steps
    if (!std::isfinite(h)) return;
    const int64_t reach = std::min<int64_t>(n_grid - 1, static_cast<int64_t>(std::ceil(5.0 * h)));
    std::vector<double> kern(static_cast<size_t>(reach + 1));
    for (int64_t d = 0; d <= reach; ++d) {
        const double u = static_cast<double>(d) / h;
        kern[static_cast<size_t>(d)] = std::exp(-0.5 * u * u);
    }
    const double norm = 1.0 / (static_cast<double>(n) * bw * std::sqrt(2.0 * M_PI));
    for (int64_t k = 0; k < n_grid; ++k) {
        const double wk = w[static_cast<size_t>(k)];
        if (wk == 0.0) continue;
        const int64_t from = std::max<int64_t>(0, k - reach);
        const int64_t to = std::min<int64_t>(n_grid - 1, k + reach);
        for (int64_t m = from; m <= to; ++m) {
            out[m] += wk * kern[static_cast<size_t>(m > k ? m - k : k - m)];
        }
    }
    for (int64_t k = 0; k < n_grid; ++k) out[k] *= norm;
}

}  // namespace pvx
