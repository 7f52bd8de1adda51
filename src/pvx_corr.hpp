// Pairwise association measures between the columns of a table.
//
// Columns arrive as one C-contiguous (p x n) block of doubles: row c of the
// block is column c of the table. A numerical column holds its values; a
// categorical column holds integer codes 0, 1, ... stored as doubles. NaN and
// +-inf mark a missing cell. Every pair is computed over the rows where both
// cells are present.
//
// Measures: numerical/numerical by `method` (Pearson, Spearman, Kendall's
// tau-b, Chatterjee's xi), categorical/categorical by the symmetric
// uncertainty coefficient, numerical/categorical by the correlation ratio.
// A pair with fewer than two usable rows, or where either side is constant on
// those rows, gives NaN.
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

#include "pvx_parallel.hpp"

namespace pvx {

enum CorrMethod : int { CORR_PEARSON = 0, CORR_SPEARMAN = 1, CORR_KENDALL = 2, CORR_XICOR = 3 };
enum ColumnKind : int { KIND_NUMERICAL = 0, KIND_CATEGORICAL = 1 };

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

inline double entropy_of(const std::vector<int64_t>& count, double m) {
    double h = 0.0;
    for (int64_t c : count)
        if (c > 0) {
            const double p = static_cast<double>(c) / m;
            h -= p * std::log(p);
        }
    return h;
}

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
    if (cells <= (int64_t(1) << 22)) {
        std::vector<int64_t> joint(cells, 0);
        for (int32_t r : rows) ++joint[static_cast<int64_t>(a.dense[r]) * b.levels + b.dense[r]];
        hab = entropy_of(joint, dm);
    } else {
        std::vector<int64_t> keys(m);
        for (int64_t k = 0; k < m; ++k)
            keys[k] = static_cast<int64_t>(a.dense[rows[k]]) * b.levels + b.dense[rows[k]];
        std::sort(keys.begin(), keys.end());
        int64_t run = 1;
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
    for (int32_t l = 0; l < cat.levels; ++l)
        if (cc[l] > 0) between += gs[l] * gs[l] / static_cast<double>(cc[l]);
    double ratio = clamp_to(between / total, 0.0, 1.0);
    return std::sqrt(ratio);
}

}  // namespace corr_detail

// Fill the p x p row-major `out` with the association of every pair of columns,
// on `n_threads` threads (the result does not depend on their number).
// For xi, out[i * p + j] = xi(x = column i, y = column j); every other measure
// is symmetric. The diagonal is 1 for a column with at least two distinct
// present values and NaN otherwise.
inline void association_matrix(const double* cols, int64_t p, int64_t n, const int* kinds,
                               int method, double* out, int64_t n_threads = 1) {
    using namespace corr_detail;
    if (method < CORR_PEARSON || method > CORR_XICOR) throw std::invalid_argument("unknown correlation method");
    if (n > static_cast<int64_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("too many rows for the correlation kernel");
    std::vector<Column> col(p);
    const int prep_threads = clamp_threads(n_threads, p);
    StopFlag stop;
    FirstFailure failure;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(prep_threads)
#endif
    for (int64_t c = 0; c < p; ++c) {
        if (stop.tick(n)) continue;
        try {
            Column& k = col[c];
            k.values = cols + c * n;
            k.categorical = kinds[c] == KIND_CATEGORICAL;
            k.n_valid = 0;
            double lo = 0.0, hi = 0.0;
            for (int64_t r = 0; r < n; ++r) {
                const double v = k.values[r];
                if (!present(v)) continue;
                if (k.n_valid == 0) lo = hi = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                ++k.n_valid;
            }
            k.complete = k.n_valid == n;
            k.constant = k.n_valid < 2 || lo == hi;
            if (k.categorical) {
                build_codes_categorical(k, n);
            } else if (method != CORR_PEARSON) {
                // one generator per column: the tie order does not depend on the threads
                std::mt19937_64 rng(static_cast<uint64_t>(c));
                build_dense_numerical(k, n, method == CORR_XICOR || method == CORR_KENDALL, &rng);
            }
        } catch (...) {
            failure.record();
        }
    }
    failure.rethrow();
    stop.throw_if_stopped();
    // numerical columns paired with each other by method need extra views
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(prep_threads)
#endif
    for (int64_t c = 0; c < p; ++c) {
        Column& k = col[c];
        if (k.categorical || !k.complete || n < 2) continue;
        if (method == CORR_PEARSON) {
            centre(k.values, n, k.centred, k.ss);
        } else if (method == CORR_SPEARMAN) {
            std::vector<int32_t> all(n);
            std::iota(all.begin(), all.end(), 0);
            std::vector<double> ranks;
            average_ranks(k.dense, k.levels, all.data(), n, ranks);
            centre(ranks.data(), n, k.centred_rank, k.ss_rank);
        }
    }
    for (int64_t c = 0; c < p; ++c) {
        Column& k = col[c];
        if (method == CORR_KENDALL && !k.categorical && k.complete) {
            std::vector<int64_t> count(static_cast<size_t>(k.levels), 0);
            for (int32_t l : k.dense) ++count[l];
            for (int64_t t : count) k.tied_pairs += corr_detail::pairs_of(t);
        }
    }
    if (stop.poll()) throw Interrupted();
    const int threads = clamp_threads(n_threads, p);
    // one row i of the matrix per task: cells (i, j > i) and their mirrors are its own
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads)
#endif
    {
        std::vector<int32_t> rows, seq, buf;
#if defined(_OPENMP)
#pragma omp for schedule(dynamic, 1)
#endif
        for (int64_t i = 0; i < p; ++i) {
          try {
            out[i * p + i] = col[i].constant ? kNaN : 1.0;
            for (int64_t j = i + 1; j < p; ++j) {
                if (stop.tick(n)) break;
                const Column& a = col[i];
                const Column& b = col[j];
                double v_ij, v_ji;
                if (a.categorical && b.categorical) {
                    v_ij = v_ji = theil_pair(a, b, n, rows);
                } else if (a.categorical) {
                    v_ij = v_ji = eta_pair(b, a, n, rows);
                } else if (b.categorical) {
                    v_ij = v_ji = eta_pair(a, b, n, rows);
                } else if (method == CORR_PEARSON) {
                    v_ij = v_ji = pearson_pair(a, b, n, rows);
                } else if (method == CORR_SPEARMAN) {
                    v_ij = v_ji = spearman_pair(a, b, n, rows);
                } else if (method == CORR_KENDALL) {
                    v_ij = v_ji = kendall_pair(a, b, n, rows, seq, buf);
                } else {
                    v_ij = xicor_pair(a, b, n);
                    v_ji = xicor_pair(b, a, n);
                }
                out[i * p + j] = v_ij;
                out[j * p + i] = v_ji;
            }
          } catch (...) {
            failure.record();
          }
        }
    }
    failure.rethrow();
    stop.throw_if_stopped();
}

}  // namespace pvx
