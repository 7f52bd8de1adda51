// The columns of an association matrix as its measures read them: the present rows, the
// dense codes and levels of each column, centred values and ranks, and the helpers the
// pairs share (Pearson on given rows, the rows two columns share, distinct levels on them).

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace pvx {
namespace corr_detail {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Column {
    const double* values = nullptr;
    bool categorical = false;
    bool complete = true;        // no missing cell
    int64_t n_valid = 0;
    bool constant = true;        // at most one distinct value among the valid cells
    // dense codes: rank of the value among the distinct values (numerical) or
    // the category code (categorical); -1 for a missing cell
    std::vector<int32_t> dense;
    int32_t levels = 0;
    // numerical, complete columns only: centred values and their sum of squares
    std::vector<double> centred;
    double ss = 0.0;
    // Spearman, complete columns only: centred average ranks
    std::vector<double> centred_rank;
    double ss_rank = 0.0;
    // Kendall and xi: valid rows ordered by value (ties in random order)
    std::vector<int32_t> tie_order;
    // Kendall, complete columns only: number of tied pairs
    double tied_pairs = 0.0;
};

inline bool present(double v) { return std::isfinite(v); }

// clamp to [lo, hi]; NaN stays NaN
inline double clamp_to(double v, double lo, double hi) {
    if (std::isnan(v)) return v;
    return v < lo ? lo : (v > hi ? hi : v);
}

// a divisor that brings the values into [-1, 1], so that products of
// deviations neither overflow (1e155) nor underflow (1e-200)
inline double scale_of(double lo, double hi) {
    const double s = std::max(std::fabs(lo), std::fabs(hi));
    return s > 0.0 ? s : 1.0;
}

inline void build_dense_numerical(Column& col, int64_t n, bool need_order, std::mt19937_64* rng) {
    std::vector<int32_t> idx;
    idx.reserve(col.n_valid);
    for (int64_t r = 0; r < n; ++r)
        if (present(col.values[r])) idx.push_back(static_cast<int32_t>(r));
    if (need_order && rng != nullptr) {
        // shuffle first so that the stable sort leaves ties in random order
        std::shuffle(idx.begin(), idx.end(), *rng);
    }
    const double* v = col.values;
    std::stable_sort(idx.begin(), idx.end(), [v](int32_t a, int32_t b) { return v[a] < v[b]; });
    col.dense.assign(n, -1);
    int32_t level = -1;
    double last = 0.0;
    for (size_t k = 0; k < idx.size(); ++k) {
        double cur = v[idx[k]];
        if (k == 0 || cur != last) {
            ++level;
            last = cur;
        }
        col.dense[idx[k]] = level;
    }
    col.levels = level + 1;
    if (need_order) col.tie_order = std::move(idx);
}

inline void build_codes_categorical(Column& col, int64_t n) {
    col.dense.assign(n, -1);
    double top = -1.0;
    for (int64_t r = 0; r < n; ++r) {
        const double v = col.values[r];
        if (!present(v)) continue;
        if (v < 0) throw std::invalid_argument("category codes must not be negative");
        if (v != std::floor(v)) throw std::invalid_argument("category codes must be whole numbers");
        if (v >= 2147483647.0) throw std::invalid_argument("category codes must be below 2**31 - 1");
        if (v > top) top = v;
    }
    if (top < static_cast<double>(n)) {
        for (int64_t r = 0; r < n; ++r)
            if (present(col.values[r])) col.dense[r] = static_cast<int32_t>(col.values[r]);
        col.levels = static_cast<int32_t>(top) + 1;
        return;
    }
    // sparse codes: number the distinct codes 0, 1, ... (the measures ignore code values)
    std::vector<double> distinct;
    distinct.reserve(col.n_valid);
    for (int64_t r = 0; r < n; ++r)
        if (present(col.values[r])) distinct.push_back(col.values[r]);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (int64_t r = 0; r < n; ++r) {
        const double v = col.values[r];
        if (!present(v)) continue;
        col.dense[r] = static_cast<int32_t>(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
    }
    col.levels = static_cast<int32_t>(distinct.size());
}

inline void centre(const double* v, int64_t n, std::vector<double>& out, double& ss) {
    double lo = n > 0 ? v[0] : 0.0, hi = lo;
    for (int64_t r = 0; r < n; ++r) {
        lo = std::min(lo, v[r]);
        hi = std::max(hi, v[r]);
    }
    const double scale = scale_of(lo, hi);
    double s = 0.0;
    for (int64_t r = 0; r < n; ++r) s += v[r] / scale;
    const double mean = s / static_cast<double>(n);
    out.resize(n);
    ss = 0.0;
    for (int64_t r = 0; r < n; ++r) {
        double d = v[r] / scale - mean;
        out[r] = d;
        ss += d * d;
    }
}

// average ranks (1-based) from dense codes over the given rows
inline void average_ranks(const std::vector<int32_t>& dense, int32_t levels, const int32_t* rows,
                          int64_t m, std::vector<double>& out) {
    std::vector<int64_t> count(static_cast<size_t>(levels) + 1, 0);
    for (int64_t k = 0; k < m; ++k) ++count[dense[rows[k]]];
    std::vector<double> avg(levels);
    int64_t start = 0;
    for (int32_t l = 0; l < levels; ++l) {
        avg[l] = static_cast<double>(start) + (static_cast<double>(count[l]) + 1.0) / 2.0;
        start += count[l];
    }
    out.resize(m);
    for (int64_t k = 0; k < m; ++k) out[k] = avg[dense[rows[k]]];
}

inline double pearson_of(const double* x, const double* y, int64_t m) {
    if (m < 2) return kNaN;
    double sx = 0.0, sy = 0.0;
    double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
    for (int64_t k = 0; k < m; ++k) {
        sx += x[k];
        sy += y[k];
        xmin = std::min(xmin, x[k]);
        xmax = std::max(xmax, x[k]);
        ymin = std::min(ymin, y[k]);
        ymax = std::max(ymax, y[k]);
    }
    if (xmin == xmax || ymin == ymax) return kNaN;
    const double fx = scale_of(xmin, xmax), fy = scale_of(ymin, ymax);
    sx = sy = 0.0;
    for (int64_t k = 0; k < m; ++k) {
        sx += x[k] / fx;
        sy += y[k] / fy;
    }
    const double mx = sx / m, my = sy / m;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int64_t k = 0; k < m; ++k) {
        const double dx = x[k] / fx - mx, dy = y[k] / fy - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    double r = sxy / (std::sqrt(sxx) * std::sqrt(syy));
    return clamp_to(r, -1.0, 1.0);
}

inline double dot_corr(const std::vector<double>& a, double ssa, const std::vector<double>& b,
                       double ssb) {
    const double* pa = a.data();
    const double* pb = b.data();
    const size_t n = a.size();
    double s = 0.0;
    for (size_t k = 0; k < n; ++k) s += pa[k] * pb[k];
    double r = s / (std::sqrt(ssa) * std::sqrt(ssb));
    return clamp_to(r, -1.0, 1.0);
}

// rows where both columns are present; all rows when both are complete
inline void common_rows(const Column& a, const Column& b, int64_t n, std::vector<int32_t>& rows) {
    rows.clear();
    rows.reserve(std::min(a.n_valid, b.n_valid));
    if (a.complete && b.complete) {
        rows.resize(n);
        std::iota(rows.begin(), rows.end(), 0);
        return;
    }
    const int32_t* da = a.dense.empty() ? nullptr : a.dense.data();
    const int32_t* db = b.dense.empty() ? nullptr : b.dense.data();
    for (int64_t r = 0; r < n; ++r) {
        bool ok_a = da ? da[r] >= 0 : present(a.values[r]);
        bool ok_b = db ? db[r] >= 0 : present(b.values[r]);
        if (ok_a && ok_b) rows.push_back(static_cast<int32_t>(r));
    }
}

inline int32_t distinct_levels(const std::vector<int32_t>& dense, int32_t levels,
                               const std::vector<int32_t>& rows, std::vector<int64_t>& count) {
    count.assign(levels, 0);
    int32_t distinct = 0;
    for (int32_t r : rows) {
        if (count[dense[r]]++ == 0) ++distinct;
    }
    return distinct;
}

}  // namespace corr_detail
}  // namespace pvx
