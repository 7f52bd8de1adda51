// Measures of two numerical columns: Pearson, Spearman, Kendall's tau-b (its discordant
// pairs counted as inversions by a radix walk) and Chatterjee's xi.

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

inline double pearson_pair(const Column& a, const Column& b, int64_t n,
                           std::vector<int32_t>& rows) {
    if (a.complete && b.complete) {
        if (n < 2 || a.constant || b.constant) return kNaN;
        return dot_corr(a.centred, a.ss, b.centred, b.ss);
    }
    // two masked passes, no copies
    const double* x = a.values;
    const double* y = b.values;
    int64_t m = 0;
    double sx = 0.0, sy = 0.0;
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
    for (int64_t r = 0; r < n; ++r) {
        const double u = x[r], v = y[r];
        if (!present(u) || !present(v)) continue;
        if (m == 0) {
            xmin = xmax = u;
            ymin = ymax = v;
        }
        ++m;
        sx += u;
        sy += v;
        xmin = std::min(xmin, u);
        xmax = std::max(xmax, u);
        ymin = std::min(ymin, v);
        ymax = std::max(ymax, v);
    }
    if (m < 2 || xmin == xmax || ymin == ymax) return kNaN;
    const double fx = scale_of(xmin, xmax), fy = scale_of(ymin, ymax);
    sx = sy = 0.0;
    for (int64_t r = 0; r < n; ++r) {
        const double u = x[r], v = y[r];
        if (!present(u) || !present(v)) continue;
        sx += u / fx;
        sy += v / fy;
    }
    const double mx = sx / m, my = sy / m;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int64_t r = 0; r < n; ++r) {
        const double u = x[r], v = y[r];
        if (!present(u) || !present(v)) continue;
        const double dx = u / fx - mx, dy = v / fy - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    const double c = sxy / (std::sqrt(sxx) * std::sqrt(syy));
    return clamp_to(c, -1.0, 1.0);
}

inline double spearman_pair(const Column& a, const Column& b, int64_t n,
                            std::vector<int32_t>& rows) {
    if (a.complete && b.complete) {
        if (n < 2 || a.constant || b.constant) return kNaN;
        return dot_corr(a.centred_rank, a.ss_rank, b.centred_rank, b.ss_rank);
    }
    common_rows(a, b, n, rows);
    const int64_t m = static_cast<int64_t>(rows.size());
    std::vector<double> x, y;
    average_ranks(a.dense, a.levels, rows.data(), m, x);
    average_ranks(b.dense, b.levels, rows.data(), m, y);
    return pearson_of(x.data(), y.data(), m);
}

// masks[d][j] = 1 when j < d: adding row d to a 16-lane counter table counts an
// element of digit d as "greater" for every smaller digit, without branches
struct NibbleMasks {
    int32_t row[16][16];
    NibbleMasks() {
        for (int d = 0; d < 16; ++d)
            for (int j = 0; j < 16; ++j) row[d][j] = j < d ? 1 : 0;
    }
};

inline const NibbleMasks& nibble_masks() {
    static const NibbleMasks masks;
    return masks;
}

// Strict inversions of a[0, m) (pairs i < j with a[i] > a[j]) by MSD radix on
// 8-bit digits: inversions between different digits are counted while the
// digits stream by, the rest inside each digit's bucket one level down. The
// values are non-negative; a is sorted on return, tmp is scratch of size m.
inline int64_t radix_inversions(int32_t* a, int32_t* tmp, int64_t m, int shift) {
    int64_t inv = 0;
    if (shift < 0) return 0;  // all digits equal: equal values
    if (m < 64) {
        for (int64_t i = 1; i < m; ++i) {
            const int32_t v = a[i];
            int64_t j = i;
            while (j > 0 && a[j - 1] > v) {
                a[j] = a[j - 1];
                --j;
            }
            inv += i - j;
            a[j] = v;
        }
        return inv;
    }
    const NibbleMasks& masks = nibble_masks();
    // seen elements greater than a digit: by high nibble, and by low nibble within one high nibble
    alignas(64) int32_t greater_hi[16] = {0};
    alignas(64) int32_t greater_lo[16][16] = {{0}};
    int64_t count[256] = {0};
    for (int64_t k = 0; k < m; ++k) {
        const int d = (a[k] >> shift) & 255, hi = d >> 4, lo = d & 15;
        inv += greater_hi[hi] + greater_lo[hi][lo];
        const int32_t* mh = masks.row[hi];
        const int32_t* ml = masks.row[lo];
        int32_t* row = greater_lo[hi];
        for (int j = 0; j < 16; ++j) {
            greater_hi[j] += mh[j];
            row[j] += ml[j];
        }
        ++count[d];
    }
    int64_t start[257];
    start[0] = 0;
    for (int d = 0; d < 256; ++d) start[d + 1] = start[d] + count[d];
    int64_t pos[256];
    std::copy(start, start + 256, pos);
    for (int64_t k = 0; k < m; ++k) tmp[pos[(a[k] >> shift) & 255]++] = a[k];
    std::copy(tmp, tmp + m, a);
    for (int d = 0; d < 256; ++d)
        if (count[d] > 1) inv += radix_inversions(a + start[d], tmp + start[d], count[d], shift - 8);
    return inv;
}

// strict inversions of seq, whose values lie in [0, levels); seq is sorted on return
inline int64_t count_inversions(std::vector<int32_t>& seq, std::vector<int32_t>& buf, int32_t levels) {
    int bits = 1;
    while ((int64_t(1) << bits) < static_cast<int64_t>(levels)) ++bits;
    buf.resize(seq.size());
    return radix_inversions(seq.data(), buf.data(), static_cast<int64_t>(seq.size()), ((bits - 1) / 8) * 8);
}

inline double pairs_of(int64_t t) { return 0.5 * static_cast<double>(t) * static_cast<double>(t - 1); }

// Kendall's tau-b: discordant pairs are the inversions of the y levels in (x, y) order
inline double kendall_pair(const Column& a, const Column& b, int64_t n, std::vector<int32_t>& rows,
                           std::vector<int32_t>& seq, std::vector<int32_t>& buf) {
    // tau is symmetric: order by the untied column when there is one
    const bool a_untied = a.levels == a.n_valid, b_untied = b.levels == b.n_valid;
    const Column& x = (!a_untied && b_untied) ? b : a;
    const Column& y = (!a_untied && b_untied) ? a : b;
    const bool x_untied = x.levels == x.n_valid;
    double xtie = 0.0, ntie = 0.0;
    int64_t xdistinct = 0;
    if (x_untied) {
        // x order alone is the (x, y) order
        if (y.complete) {
            seq.resize(x.tie_order.size());
            const int32_t* yd = y.dense.data();
            for (size_t k = 0; k < x.tie_order.size(); ++k) seq[k] = yd[x.tie_order[k]];
        } else {
            seq.clear();
            seq.reserve(x.tie_order.size());
            for (int32_t r : x.tie_order)
                if (y.dense[r] >= 0) seq.push_back(y.dense[r]);
        }
        xdistinct = static_cast<int64_t>(seq.size());
    } else {
        // rows in y order, then a stable counting sort by x level: (x, y) order
        std::vector<int64_t> start(static_cast<size_t>(x.levels) + 1, 0);
        int64_t m = 0;
        for (int32_t r : y.tie_order)
            if (x.dense[r] >= 0) {
                ++start[x.dense[r] + 1];
                ++m;
            }
        for (int32_t l = 0; l < x.levels; ++l) {
            if (start[l + 1] > 0) ++xdistinct;
            xtie += pairs_of(start[l + 1]);
            start[l + 1] += start[l];
        }
        rows.resize(m);
        for (int32_t r : y.tie_order)
            if (x.dense[r] >= 0) rows[start[x.dense[r]]++] = r;
        seq.resize(m);
        for (int64_t k = 0; k < m; ++k) seq[k] = y.dense[rows[k]];
        // joint ties: runs of equal (x, y), y already sorted inside each x run
        int64_t run = 1;
        for (int64_t k = 1; k < m; ++k) {
            if (x.dense[rows[k]] == x.dense[rows[k - 1]] && seq[k] == seq[k - 1]) {
                ++run;
            } else {
                ntie += pairs_of(run);
                run = 1;
            }
        }
        if (m > 0) ntie += pairs_of(run);
    }
    const int64_t m = static_cast<int64_t>(seq.size());
    if (m < 2) return kNaN;
    double ytie;
    int32_t ydistinct;
    if (x.complete && y.complete) {
        ytie = y.tied_pairs;
        ydistinct = y.levels;
    } else {
        std::vector<int64_t> count(static_cast<size_t>(y.levels), 0);
        for (int32_t yl : seq) ++count[yl];
        ytie = 0.0;
        ydistinct = 0;
        for (int64_t c : count) {
            if (c > 0) ++ydistinct;
            ytie += pairs_of(c);
        }
    }
    if (xdistinct < 2 || ydistinct < 2) return kNaN;
    const double dis = static_cast<double>(count_inversions(seq, buf, y.levels));
    const double tot = pairs_of(m);
    const double con_minus_dis = tot - xtie - ytie + ntie - 2.0 * dis;
    double tau = con_minus_dis / std::sqrt(tot - xtie) / std::sqrt(tot - ytie);
    return clamp_to(tau, -1.0, 1.0);
}

// xi(x -> y): how far y is a function of x
inline double xicor_pair(const Column& x, const Column& y, int64_t n) {
    std::vector<int32_t> order;
    order.reserve(x.tie_order.size());
    int32_t xdistinct = x.levels;
    if (y.complete) {
        order = x.tie_order;
    } else {
        for (int32_t r : x.tie_order)
            if (y.dense[r] >= 0) order.push_back(r);
    }
    const int64_t m = static_cast<int64_t>(order.size());
    if (m < 2) return kNaN;
    std::vector<int64_t> cnt(static_cast<size_t>(y.levels) + 1, 0);
    int32_t ydistinct = 0;
    for (int32_t r : order)
        if (cnt[y.dense[r] + 1]++ == 0) ++ydistinct;
    if (!x.complete || !y.complete) {
        std::vector<char> seen(x.levels, 0);
        xdistinct = 0;
        for (int32_t r : order)
            if (!seen[x.dense[r]]) {
                seen[x.dense[r]] = 1;
                ++xdistinct;
            }
    }
    if (xdistinct < 2 || ydistinct < 2) return kNaN;
    // cnt[l + 1] becomes the number of rows with level <= l
    for (int32_t l = 1; l <= y.levels; ++l) cnt[l] += cnt[l - 1];
    double num = 0.0, den = 0.0;
    int64_t prev = 0;
    for (int64_t k = 0; k < m; ++k) {
        const int32_t lev = y.dense[order[k]];
        const int64_t r = cnt[lev + 1];          // #{y <= y_k}
        const int64_t l = m - cnt[lev];          // #{y >= y_k}
        if (k > 0) num += static_cast<double>(std::llabs(r - prev));
        prev = r;
        den += static_cast<double>(l) * static_cast<double>(m - l);
    }
    return 1.0 - static_cast<double>(m) * num / (2.0 * den);
}

}  // namespace corr_detail
}  // namespace pvx
