// Measures with a categorical column: the symmetric uncertainty coefficient of two
// categorical columns and the correlation ratio of a numerical column grouped by a
// categorical one.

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

#include "columns.hpp"

namespace pvx {
namespace corr_detail {

// Natural-log entropy of counts that sum to m: {2, 2} with m = 4 gives ln 2, about 0.693. Empty
// levels are skipped, since 0 * log(0) would be NaN.
inline double entropy_of(const std::vector<int64_t>& count, double m) {
    double h = 0.0;
    for (int64_t c : count)
        if (c > 0) {
            const double p = static_cast<double>(c) / m;
            h -= p * std::log(p);
        }
    return h;
}

// Counts only the rows both columns share, and overwrites rows with them. A column with fewer than
// two levels there gives NaN; past those checks both entropies are positive, so the final division
// is defined.
inline double theil_pair(const Column& a, const Column& b, int64_t n, std::vector<int32_t>& rows) {
    common_rows(a, b, n, rows);
    const int64_t m = static_cast<int64_t>(rows.size());
    if (m < 2) return kNaN;
    std::vector<int64_t> ca, cb;
    if (distinct_levels(a.dense, a.levels, rows, ca) < 2) return kNaN;
    if (distinct_levels(b.dense, b.levels, rows, cb) < 2) return kNaN;
    const double dm = static_cast<double>(m);
    const double ha = entropy_of(ca, dm), hb = entropy_of(cb, dm);
    double hab = 0.0;
    const int64_t cells = static_cast<int64_t>(a.levels) * static_cast<int64_t>(b.levels);
    // The table costs 8 bytes a cell, so at most 32 MiB here; beyond that, sorted keys keep memory
    // tied to the rows instead of the product of the levels.
    if (cells <= (int64_t(1) << 22)) {
        std::vector<int64_t> joint(cells, 0);
        // b's code is below b.levels, so each pair has its own cell: with b.levels = 3, (2, 1)
        // goes to 7.
        for (int32_t r : rows) ++joint[static_cast<int64_t>(a.dense[r]) * b.levels + b.dense[r]];
        hab = entropy_of(joint, dm);
    } else {
        std::vector<int64_t> keys(m);
        for (int64_t k = 0; k < m; ++k)
            keys[k] = static_cast<int64_t>(a.dense[rows[k]]) * b.levels + b.dense[rows[k]];
        std::sort(keys.begin(), keys.end());
        int64_t run = 1;
        // k runs to m so that the last run is closed too; k < m is tested first, which keeps
        // keys[m] unread.
        for (int64_t k = 1; k <= m; ++k) {
            if (k < m && keys[k] == keys[k - 1]) {
                ++run;
            } else {
                const double p = static_cast<double>(run) / dm;
                hab -= p * std::log(p);
                run = 1;
            }
        }
    }
    double u = 2.0 * (ha + hb - hab) / (ha + hb);
    return clamp_to(u, 0.0, 1.0);
}

// correlation ratio of the numerical column `num` grouped by the categorical column `cat`
inline double eta_pair(const Column& num, const Column& cat, int64_t n, std::vector<int32_t>& rows) {
    common_rows(num, cat, n, rows);
    const int64_t m = static_cast<int64_t>(rows.size());
    if (m < 2) return kNaN;
    std::vector<int64_t> cc;
    if (distinct_levels(cat.dense, cat.levels, rows, cc) < 2) return kNaN;
    double s = 0.0, lo = num.values[rows[0]], hi = lo;
    for (int32_t r : rows) {
        const double v = num.values[r];
        s += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo == hi) return kNaN;
    // Scaling keeps the squares in range and cancels in between / total.
    const double f = scale_of(lo, hi);
    s = 0.0;
    for (int32_t r : rows) s += num.values[r] / f;
    const double mean = s / static_cast<double>(m);
    std::vector<double> gs(cat.levels, 0.0);
    double total = 0.0;
    for (int32_t r : rows) {
        const double d = num.values[r] / f - mean;
        gs[cat.dense[r]] += d;
        total += d * d;
    }
    double between = 0.0;
    // Values 0, 2, 2, 4 in groups 0, 0, 1, 1 scale to deviations -0.5, 0, 0, 0.5: between is 0.25,
    // total 0.5, the result sqrt(0.5). Levels without a shared row would divide by zero.
    for (int32_t l = 0; l < cat.levels; ++l)
        if (cc[l] > 0) between += gs[l] * gs[l] / static_cast<double>(cc[l]);
    double ratio = clamp_to(between / total, 0.0, 1.0);
    return std::sqrt(ratio);
}

}  // namespace corr_detail
}  // namespace pvx
