// Bin edges, row-to-bin assignment and per-bin aggregates over double
// columns and tables (any strides). Header-only and reentrant; no function
// keeps state between calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pvx_parallel.hpp"

namespace pvx {

// Code given to rows whose value is missing (NaN): they belong to no bin.
constexpr int64_t MISSING_BIN = -1;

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
    if (t == 0.0) return a;  // exact, even where b - a overflows
    const double d = b - a;
    if (!std::isfinite(d)) return a * (1.0 - t) + b * t;  // ends near +-1e308
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

}  // namespace detail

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


// ------------------------------------------------------------------ tables
//
// The table variants below read a two-dimensional table of doubles in place,
// with any row and column strides (counted in elements), and handle the
// columns listed in cols. They sweep the table row by row, so a row-major
// table is read sequentially once per sweep whatever the number of columns.

// Minimum, maximum and number of finite values of each listed column.
inline void table_finite_range(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                               int64_t n_cols, double* lo, double* hi, int64_t* count, int64_t n_threads = 1) {
    for (int64_t c = 0; c < n_cols; ++c) {
        lo[c] = 0.0;
        hi[c] = 0.0;
        count[c] = 0;
    }
    // each share of the rows keeps its own range; min, max and counts merge exactly
    const int shares = row_shares(n_threads, n);
    std::vector<double> plo(static_cast<size_t>(shares * n_cols), 0.0), phi(plo.size(), 0.0);
    std::vector<int64_t> pcount(plo.size(), 0);
    for_row_shares(n, shares, [&](int64_t k, int64_t r0, int64_t r1) {
        double* l = plo.data() + k * n_cols;
        double* h = phi.data() + k * n_cols;
        int64_t* m = pcount.data() + k * n_cols;
        for (int64_t i = r0; i < r1; ++i) {
            const double* row = X + i * rs;
            for (int64_t c = 0; c < n_cols; ++c) {
                const double v = row[cols[c] * cs];
                if (!std::isfinite(v)) continue;
                if (m[c] == 0) {
                    l[c] = h[c] = v;
                } else {
                    if (v < l[c]) l[c] = v;
                    if (v > h[c]) h[c] = v;
                }
                ++m[c];
            }
        }
    });
    for (int64_t k = 0; k < shares; ++k) {
        for (int64_t c = 0; c < n_cols; ++c) {
            const int64_t m = pcount[k * n_cols + c];
            if (m == 0) continue;
            if (count[c] == 0) {
                lo[c] = plo[k * n_cols + c];
                hi[c] = phi[k * n_cols + c];
            } else {
                lo[c] = std::min(lo[c], plo[k * n_cols + c]);
                hi[c] = std::max(hi[c], phi[k * n_cols + c]);
            }
            count[c] += m;
        }
    }
}

// Equal-width edges of each listed column into out (n_bins + 1 per column);
// n_out[c] receives the number of edges of column c (see uniform_edges).
inline void table_uniform_edges(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                                int64_t n_cols, int64_t n_bins, double* out, int64_t* n_out, int64_t n_threads = 1) {
    std::vector<double> lo(n_cols), hi(n_cols);
    std::vector<int64_t> count(n_cols);
    table_finite_range(X, n, rs, cs, cols, n_cols, lo.data(), hi.data(), count.data(), n_threads);
    for (int64_t c = 0; c < n_cols; ++c) {
        double* o = out + c * (n_bins + 1);
        if (n_bins < 1 || count[c] == 0) {
            n_out[c] = 0;
        } else if (!(hi[c] > lo[c])) {
            o[0] = lo[c];
            o[1] = hi[c];
            n_out[c] = 2;
        } else {
            const double step = (hi[c] - lo[c]) / static_cast<double>(n_bins);
            if (std::isfinite(step)) {
                for (int64_t i = 0; i < n_bins; ++i) o[i] = static_cast<double>(i) * step + lo[c];
            } else {
                // the width overflows (a range near +-1e308): weigh the two ends instead
                for (int64_t i = 0; i < n_bins; ++i) {
                    const double t = static_cast<double>(i) / static_cast<double>(n_bins);
                    o[i] = lo[c] * (1.0 - t) + hi[c] * t;
                }
            }
            o[n_bins] = hi[c];
            n_out[c] = n_bins + 1;
        }
    }
}

namespace detail {

// Bucket of a finite value in [lo, hi] among n_buckets equal-width buckets.
// Monotone in v (each rounded step is), so bucket order is value order.
inline int64_t bucket_of(double v, double lo, double scale, int64_t n_buckets) {
    const int64_t b = static_cast<int64_t>((v - lo) * scale);
    return b < n_buckets ? b : n_buckets - 1;
}

}  // namespace detail

// Equal-frequency edges of each listed column into out (n_bins + 1 per
// column), with n_out as for quantile_edges. The order statistics that the
// linear-interpolation quantiles need are found by bucketing each column's
// range, counting per bucket, and selecting only inside the few buckets that
// hold a wanted rank: three sweeps over the table instead of a full selection.
inline void table_quantile_edges(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                                 int64_t n_cols, int64_t n_bins, double* out, int64_t* n_out,
                                 int64_t n_threads = 1) {
    const int threads = clamp_threads(n_threads, n_cols);
    if (n_cols == 0) return;
    if (n_bins < 1) {
        for (int64_t c = 0; c < n_cols; ++c) n_out[c] = 0;
        return;
    }
    std::vector<double> lo(n_cols), hi(n_cols), scale(n_cols);
    std::vector<int64_t> count(n_cols);
    table_finite_range(X, n, rs, cs, cols, n_cols, lo.data(), hi.data(), count.data(), threads);

    const int64_t nb = std::min<int64_t>(4096, std::max<int64_t>(16, n / 64));
    for (int64_t c = 0; c < n_cols; ++c) {
        // a range too wide or too narrow for a finite scale puts everything in one bucket
        const double sc = hi[c] > lo[c] ? static_cast<double>(nb) / (hi[c] - lo[c]) : 0.0;
        scale[c] = std::isfinite(sc) ? sc : 0.0;
    }

    // sweep 2: values per bucket, per share of the rows (at most 64 MB of counters)
    const int64_t cells = n_cols * nb;
    const int shares = clamp_threads(row_shares(n_threads, n), std::max<int64_t>(1, (int64_t(8) << 20) / cells));
    std::vector<int64_t> share_hist(static_cast<size_t>(shares * cells), 0);
    for_row_shares(n, shares, [&](int64_t k, int64_t r0, int64_t r1) {
        int64_t* h = share_hist.data() + k * cells;
        for (int64_t i = r0; i < r1; ++i) {
            const double* row = X + i * rs;
            for (int64_t c = 0; c < n_cols; ++c) {
                const double v = row[cols[c] * cs];
                if (std::isfinite(v)) ++h[c * nb + detail::bucket_of(v, lo[c], scale[c], nb)];
            }
        }
    });
    std::vector<int64_t> hist(static_cast<size_t>(cells), 0);
    for (int64_t k = 0; k < shares; ++k)
        for (int64_t b = 0; b < cells; ++b) hist[b] += share_hist[k * cells + b];

    // wanted ranks per column, and the buckets that hold them
    const int64_t n_q = n_bins + 1;
    std::vector<double> q(n_q);
    const double qstep = 1.0 / static_cast<double>(n_bins);
    for (int64_t i = 0; i < n_bins; ++i) q[i] = static_cast<double>(i) * qstep;
    q[n_bins] = 1.0;
    std::vector<int64_t> prev(n_cols * n_q), next(n_cols * n_q);
    std::vector<double> gamma(n_cols * n_q);
    std::vector<int64_t> slot(static_cast<size_t>(n_cols * nb), -1);  // bucket -> gathered segment
    std::vector<std::vector<int64_t>> seg_bucket(n_cols), seg_start(n_cols), seg_first_rank(n_cols);
    std::vector<std::vector<double>> gathered(n_cols);
    // write position of each share in each segment: the shares fill a segment in row order
    std::vector<std::vector<int64_t>> cursor(static_cast<size_t>(shares * n_cols));
    for (int64_t c = 0; c < n_cols; ++c) {
        const int64_t m = count[c];
        if (m == 0) continue;
        std::vector<int64_t> first_rank(nb + 1, 0);  // rank of the first value of each bucket
        for (int64_t b = 0; b < nb; ++b) first_rank[b + 1] = first_rank[b] + hist[c * nb + b];
        std::vector<int64_t> ranks;
        for (int64_t j = 0; j < n_q; ++j) {
            const double vi = static_cast<double>(m - 1) * q[j];
            double fl = std::floor(vi);
            int64_t p = static_cast<int64_t>(fl);
            if (p < 0) { p = 0; fl = 0.0; }
            if (p > m - 1) { p = m - 1; fl = static_cast<double>(m - 1); }
            prev[c * n_q + j] = p;
            next[c * n_q + j] = std::min<int64_t>(p + 1, m - 1);
            gamma[c * n_q + j] = vi - fl;
            ranks.push_back(p);
            ranks.push_back(next[c * n_q + j]);
        }
        int64_t total = 0;
        for (int64_t r : ranks) {
            const int64_t b = static_cast<int64_t>(
                std::upper_bound(first_rank.begin(), first_rank.end(), r) - first_rank.begin()) - 1;
            if (slot[c * nb + b] >= 0) continue;
            slot[c * nb + b] = static_cast<int64_t>(seg_bucket[c].size());
            seg_bucket[c].push_back(b);
            seg_start[c].push_back(total);
            seg_first_rank[c].push_back(first_rank[b]);
            total += hist[c * nb + b];
        }
        seg_start[c].push_back(total);
        gathered[c].resize(static_cast<size_t>(total));
        const size_t n_seg = seg_bucket[c].size();
        std::vector<int64_t> at(seg_start[c].begin(), seg_start[c].end() - 1);
        for (int64_t k = 0; k < shares; ++k) {
            cursor[k * n_cols + c] = at;
            for (size_t g = 0; g < n_seg; ++g) at[g] += share_hist[k * cells + c * nb + seg_bucket[c][g]];
        }
    }

    // sweep 3: gather the values of the wanted buckets
    for_row_shares(n, shares, [&](int64_t k, int64_t r0, int64_t r1) {
        for (int64_t i = r0; i < r1; ++i) {
            const double* row = X + i * rs;
            for (int64_t c = 0; c < n_cols; ++c) {
                const double v = row[cols[c] * cs];
                if (!std::isfinite(v)) continue;
                const int64_t g = slot[c * nb + detail::bucket_of(v, lo[c], scale[c], nb)];
                if (g >= 0) gathered[c][cursor[k * n_cols + c][g]++] = v;
            }
        }
    });

    // select inside each gathered bucket, then interpolate
    FirstFailure failure;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
#endif
    for (int64_t c = 0; c < n_cols; ++c) {
      try {
        double* o = out + c * n_q;
        if (count[c] == 0) {
            n_out[c] = 0;
            continue;
        }
        double* data = gathered[c].data();
        // positions (within the gathered buffer) of every wanted rank
        std::vector<int64_t> pos_prev(n_q), pos_next(n_q);
        std::vector<std::vector<int64_t>> local(seg_bucket[c].size());
        auto locate = [&](int64_t rank) -> int64_t {
            // the segment whose bucket holds the rank: the last with first rank <= rank
            int64_t best = -1;
            for (size_t s = 0; s < seg_bucket[c].size(); ++s) {
                const int64_t size = seg_start[c][s + 1] - seg_start[c][s];
                if (seg_first_rank[c][s] <= rank && rank < seg_first_rank[c][s] + size) best = static_cast<int64_t>(s);
            }
            const int64_t p = seg_start[c][best] + (rank - seg_first_rank[c][best]);
            local[best].push_back(p);
            return p;
        };
        for (int64_t j = 0; j < n_q; ++j) {
            pos_prev[j] = locate(prev[c * n_q + j]);
            pos_next[j] = locate(next[c * n_q + j]);
        }
        for (size_t s = 0; s < local.size(); ++s) {
            std::vector<int64_t>& w = local[s];
            std::sort(w.begin(), w.end());
            w.erase(std::unique(w.begin(), w.end()), w.end());
            detail::multi_select(data, data + seg_start[c][s], data + seg_start[c][s + 1], w.data(),
                                 w.data() + w.size());
        }
        for (int64_t j = 0; j < n_q; ++j) o[j] = detail::lerp(data[pos_prev[j]], data[pos_next[j]], gamma[c * n_q + j]);
        std::sort(o, o + n_q);
        const int64_t k = static_cast<int64_t>(std::unique(o, o + n_q) - o);
        if (k == 1) {
            o[1] = o[0];
            n_out[c] = 2;
        } else {
            n_out[c] = k;
        }
      } catch (...) {
        failure.record();
      }
    }
    failure.rethrow();
}

// Bin codes of every listed column at once: codes is row-major n x n_cols,
// and column c uses the inner edges edges[offsets[c] .. offsets[c + 1]).
// Rows go in blocks that stay in cache while each column is coded in turn,
// so the inner loop sees one fixed edge list.
inline void table_assign_bins(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                              int64_t n_cols, const double* edges, const int64_t* offsets, int64_t* codes,
                              int64_t n_threads = 1) {
    constexpr int64_t BLOCK = 256;
    const int64_t n_blocks = (n + BLOCK - 1) / BLOCK;
    const int threads = clamp_threads(n_threads, n_blocks);
#if defined(_OPENMP)
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
    for (int64_t b = 0; b < n_blocks; ++b) {
        const int64_t i0 = b * BLOCK;
        const int64_t i1 = std::min<int64_t>(n, i0 + BLOCK);
        for (int64_t c = 0; c < n_cols; ++c) {
            const double* x = X + cols[c] * cs;
            const double* e = edges + offsets[c];
            const int64_t k = offsets[c + 1] - offsets[c];
            int64_t* out = codes + c;
            if (k <= 16) {
                for (int64_t i = i0; i < i1; ++i) {
                    const double v = x[i * rs];
                    int64_t code = 0;
                    for (int64_t j = 0; j < k; ++j) code += (v >= e[j]);
                    out[i * n_cols] = std::isnan(v) ? MISSING_BIN : code;
                }
            } else {
                for (int64_t i = i0; i < i1; ++i) {
                    const double v = x[i * rs];
                    out[i * n_cols] = std::isnan(v) ? MISSING_BIN
                                                    : static_cast<int64_t>(std::upper_bound(e, e + k, v) - e);
                }
            }
        }
    }
}

}  // namespace pvx
