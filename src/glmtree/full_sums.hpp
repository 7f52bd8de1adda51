// The full criterion's per-bin sums (the fifth layer of Grower): a node's candidate
// thresholds at quantiles of its values (of an evenly spaced sample in large nodes, ranked
// within the run's bins), then per feature the U'WU, U'Wy and y'Wy of the rows of every bin
// among those thresholds, in shares of rows fixed by their count and groups of features
// that fill the threads; or only the sums with the response, where the rest is known.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "pvx_binning.hpp"
#include "glmtree/gram.hpp"
#include "glmtree/histogram.hpp"
#include "glmtree/stats.hpp"

namespace pvx {
namespace glmtree_detail {

class FullSums : public NodeHistogram {
public:
    using NodeHistogram::NodeHistogram;

protected:
    // A node's quantile sample kept from its screening to its fine search, which rank
    // the values of the same sampled rows: every feature's bin codes of the sampled
    // rows and how many of them lie below each bin.
    struct QuantileMemo {
        std::vector<int64_t> sample;  // the sampled rows
        std::vector<uint16_t> code;   // p columns of sample.size() bin codes
        std::vector<int32_t> start;   // per bin of every feature (laid out as GlmBins): sampled rows in lower bins
        std::vector<char> have;       // per feature: its codes and counts are taken
    };

    // Sorted distinct candidate thresholds of every feature on the node: the
    // given custom points, or the values at ranks k*m/(grid+1), k = 1..grid,
    // of the node's m values (of an evenly spaced sample of QUANTILE_SAMPLE
    // rows when the node has more). The run's bins order the sampled values
    // coarsely: their counts per bin tell which bin holds each rank, and only
    // the values of those bins are gathered and ordered. A memo of the same
    // sampled rows keeps the codes and counts from the screening to the fine search.
    std::vector<std::vector<double>> compute_candidates(const GlmRows& rows,
                                                        const std::vector<int64_t>& feats, int64_t grid,
                                                        QuantileMemo* memo = nullptr) const {
        std::vector<std::vector<double>> out(feats.size());
        const int64_t rows_m = static_cast<int64_t>(rows.size());
        const int64_t m = std::min(rows_m, QUANTILE_SAMPLE);
        std::vector<int64_t> ranks;
        for (int64_t k = 1; k <= grid && m > 0; ++k) {
            int64_t r = static_cast<int64_t>((static_cast<long double>(k) * m) / (grid + 1));
            r = std::min(r, m - 1);
            if (ranks.empty() || ranks.back() != r) ranks.push_back(r);
        }
        const int64_t nf = static_cast<int64_t>(feats.size());
        const GlmBins& B = *bins_;
        const int64_t* off = B.offset.data();
        std::vector<int64_t> sample(static_cast<size_t>(ranks.empty() ? 0 : m));
        for (int64_t k = 0; k < static_cast<int64_t>(sample.size()); ++k)
            sample[k] = rows[m == rows_m ? k : (k * rows_m) / m];
        QuantileMemo own;
        QuantileMemo& mem = memo != nullptr ? *memo : own;
        if (!ranks.empty() && (mem.sample != sample || mem.have.empty())) {
            mem.sample = sample;
            mem.code.assign(static_cast<size_t>(m * p_), 0);
            mem.start.assign(static_cast<size_t>(off[p_]), 0);
            mem.have.assign(static_cast<size_t>(p_), 0);
        }
        auto custom = [&](int64_t j) {
            return custom_offsets_ != nullptr && custom_offsets_[j + 1] > custom_offsets_[j];
        };
        // the sampled rows' bin codes, one column per feature, gathered in one sweep
        std::vector<int64_t> missing;
        for (int64_t f = 0; f < nf; ++f)
            if (!ranks.empty() && !custom(feats[f]) && !mem.have[feats[f]]) missing.push_back(feats[f]);
        if (!missing.empty()) {
            uint16_t* code = mem.code.data();
            tasks(chunks(m), [&](int64_t ch) {
                const int64_t lo = ch * CHUNK, hi = std::min(m, lo + CHUNK);
                for (int64_t k = lo; k < hi; ++k)
                    for (int64_t j : missing) code[j * m + k] = static_cast<uint16_t>(B.bin(sample[k], j));
            });
        }
        tasks(nf, [&](int64_t f) {
            const int64_t j = feats[f];
            std::vector<double>& t = out[f];
            if (custom(j)) {
                t.assign(custom_values_ + custom_offsets_[j], custom_values_ + custom_offsets_[j + 1]);
            } else if (!ranks.empty()) {
                const uint16_t* code = mem.code.data() + j * m;
                const int64_t nbj = off[j + 1] - off[j];
                int32_t* start = mem.start.data() + off[j];
                if (!mem.have[j]) {
                    std::vector<int32_t> count(static_cast<size_t>(nbj), 0);
                    for (int64_t k = 0; k < m; ++k) ++count[code[k]];
                    for (int64_t b = 0, below = 0; b < nbj; ++b) {
                        start[b] = static_cast<int32_t>(below);
                        below += count[b];
                    }
                    mem.have[j] = 1;
                }
                // the bin of every rank: the last whose lower rows are at most the rank (not empty)
                std::vector<int64_t> at(ranks.size());
                for (size_t q = 0; q < ranks.size(); ++q)
                    at[q] = (std::upper_bound(start, start + nbj, static_cast<int32_t>(ranks[q])) - start) - 1;
                // those bins' values, each bin's in its own segment
                std::vector<int32_t> slot(static_cast<size_t>(nbj), -1);
                std::vector<int64_t> seg{0};
                for (size_t q = 0; q < at.size(); ++q) {
                    if (slot[at[q]] >= 0) continue;
                    slot[at[q]] = static_cast<int32_t>(seg.size() - 1);
                    const int64_t end = at[q] + 1 < nbj ? start[at[q] + 1] : m;
                    seg.push_back(seg.back() + end - start[at[q]]);
                }
                std::vector<double> buf(static_cast<size_t>(seg.back()));
                std::vector<int64_t> fill(seg.begin(), seg.end() - 1);
                for (int64_t k = 0; k < m; ++k) {
                    const int32_t s = slot[code[k]];
                    if (s >= 0) buf[fill[s]++] = value(sample[k], j);
                }
                // every bin's ranks put in place within its segment
                for (size_t q = 0; q < at.size();) {
                    const int64_t b = at[q];
                    size_t q1 = q + 1;
                    while (q1 < at.size() && at[q1] == b) ++q1;
                    double* base = buf.data() + seg[slot[b]];
                    std::vector<int64_t> local(ranks.begin() + q, ranks.begin() + q1);
                    for (int64_t& r : local) r -= start[b];
                    detail::multi_select(base, base, buf.data() + seg[slot[b] + 1], local.data(),
                                         local.data() + local.size());
                    for (int64_t r : local) t.push_back(base[r]);
                    q = q1;
                }
            }
            std::sort(t.begin(), t.end());
            t.erase(std::unique(t.begin(), t.end()), t.end());
        });
        return out;
    }

    // Per-bin sums of the full criterion: out[f][b] = V'WV of the rows whose
    // value of feature feats[f] lies in bin b < K of its thresholds t[f] (see
    // bin_of). A block of rows is standardised once for a group of features,
    // sorted by each feature's bin and summed bin by bin in register tiles. The
    // rows are cut in shares fixed by their count, summed apart and added in
    // order, so the result does not depend on the number of threads; the
    // features are cut in groups by the thread count, which changes no sum.
    std::vector<std::vector<Stats>> full_bins(const GlmRows& rows, const std::vector<int64_t>& feats,
                                              const std::vector<std::vector<double>>& t) const {
        const int64_t nf = static_cast<int64_t>(feats.size()), e = d_ + 1;
        const int64_t E = padded_stride(e), cell = e * E;
        std::vector<std::vector<Stats>> out(static_cast<size_t>(nf));
        for (int64_t f = 0; f < nf; ++f) out[f].assign(t[f].size(), Stats(d_));
        full_sweep(rows, feats, t, cell, [&](FullBlock& sc, const double* V, const double* Vw, int64_t n,
                                             int64_t f, double* accf, int64_t* cntf) {
            const int64_t K = static_cast<int64_t>(t[f].size());
            // a counting sort of the block's rows by bin, keeping their order within a bin
            int32_t *code = sc.code.data(), *order = sc.order.data(), *start = sc.start.data();
            std::fill(start, start + K + 2, 0);
            for (int64_t r = 0; r < n; ++r) ++start[code[r] + 1];
            for (int64_t q = 0; q <= K; ++q) start[q + 1] += start[q];
            for (int64_t r = 0; r < n; ++r) order[start[code[r]]++] = static_cast<int32_t>(r);
            // start[q] is now the end of bin q
            for (int64_t q = 0, from = 0; q < K; from = start[q], ++q) {
                const int64_t cnt = start[q] - from;
                if (cnt == 0) continue;
                gram_tiled(V, Vw, order + from, cnt, e, E, accf + q * cell);
                cntf[q] += cnt;
            }
        }, [&](int64_t f, const double* g, const int64_t* cnt) {
            for (size_t q = 0; q < t[f].size(); ++q) {
                Stats& st = out[f][q];
                for (int64_t x = 0; x < e; ++x)
                    for (int64_t y = x; y < e; ++y) st.G[x * e + y] = g[q * cell + x * E + y];
                st.count = cnt[q];
            }
        });
        return out;
    }

    // Rows per standardised block of the full criterion's sums (in L2 with its
    // codes), most shares of a node's rows summed apart, and the memory a share's
    // per-bin sums of the features summed together may take at most.
    static constexpr int64_t FULL_CHUNK = 1024;
    static constexpr int64_t FULL_SHARES = 4;
    static constexpr size_t FULL_GROUP_BYTES = size_t(4) << 20;
    // a task's sums, kept from node to node
    struct FullScratch {
        std::vector<double> acc;
        std::vector<int64_t> cnt;
    };
    mutable std::vector<FullScratch> full_scratch_;
    // a thread's block of rows (memory by the threads, not by the tasks)
    struct FullBlock {
        LineSums V, Vw;
        std::vector<double> xcol;
        std::vector<int32_t> code, order, start;
    };
    static FullBlock& thread_block() {
        static thread_local FullBlock block;
        return block;
    }

    // The sweep behind full_bins and full_bins_y: per share of the rows and group of
    // features, every block's rows standardised into V (stride E, zero padded) and
    // weighted (Vw = w v) in the thread's block, each feature's bin codes in its code; bin(block,
    // V, Vw, n, f, acc, cnt) adds the block to feature f's sums (`width` doubles and
    // a count a bin). Then, per feature, total(f, sums, counts) receives the shares'
    // sums added in order.
    template <class Bin, class Total>
    void full_sweep(const GlmRows& rows, const std::vector<int64_t>& feats,
                    const std::vector<std::vector<double>>& t, int64_t width, Bin&& bin, Total&& total) const {
        const int64_t m = static_cast<int64_t>(rows.size()), nf = static_cast<int64_t>(feats.size());
        const int64_t e = d_ + 1, E = padded_stride(e);
        std::vector<int64_t> off(static_cast<size_t>(nf + 1), 0);
        int64_t k_max = 0;
        for (int64_t f = 0; f < nf; ++f) {
            off[f + 1] = off[f] + static_cast<int64_t>(t[f].size()) + 1;  // a bin past the last threshold too
            k_max = std::max<int64_t>(k_max, static_cast<int64_t>(t[f].size()));
        }
        if (m == 0 || nf == 0 || off[nf] == nf) {
            for (int64_t f = 0; f < nf; ++f) {
                std::vector<double> g(t[f].size() * static_cast<size_t>(width), 0.0);
                std::vector<int64_t> c(t[f].size(), 0);
                total(f, g.data(), c.data());
            }
            return;
        }
        const int64_t n_chunks = (m + FULL_CHUNK - 1) / FULL_CHUNK;
        const int64_t shares = std::min<int64_t>(n_chunks, FULL_SHARES);
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        // groups of features, so that the shares' tasks fill the threads: the fewest rounds of
        // tasks times a task's work (its rows standardised, about two features' sums, and
        // the sums of its largest group)
        int64_t groups = 1;
        double least = std::numeric_limits<double>::infinity();
        for (int64_t g = 1; g <= std::min(nf, threads); ++g) {
            const double work = static_cast<double>((shares * g + threads - 1) / threads) *
                                static_cast<double>(2 + (nf + g - 1) / g);
            if (work < least) {
                least = work;
                groups = g;
            }
        }
        std::vector<int64_t> gf(static_cast<size_t>(groups + 1));
        for (int64_t g = 0; g <= groups; ++g) gf[g] = nf * g / groups;
        const int64_t n_tasks = shares * groups;
        if (static_cast<int64_t>(full_scratch_.size()) < n_tasks) full_scratch_.resize(static_cast<size_t>(n_tasks));
        tasks(n_tasks, [&](int64_t task) {
            const int64_t s = task / groups, g = task % groups, f0 = gf[g], f1 = gf[g + 1];
            FullScratch& out = full_scratch_[task];
            out.acc.assign(static_cast<size_t>((off[f1] - off[f0]) * width), 0.0);
            out.cnt.assign(static_cast<size_t>(off[f1] - off[f0]), 0);
            FullBlock& sc = thread_block();
            // the padding past e stays zero: rows write their e entries only
            if (sc.V.size() != static_cast<size_t>(FULL_CHUNK * E)) {
                sc.V.assign(static_cast<size_t>(FULL_CHUNK * E), 0.0);
                sc.Vw.assign(static_cast<size_t>(FULL_CHUNK * E), 0.0);
            }
            sc.xcol.resize(static_cast<size_t>((f1 - f0) * FULL_CHUNK));
            sc.code.resize(static_cast<size_t>(FULL_CHUNK));
            sc.order.resize(static_cast<size_t>(FULL_CHUNK));
            sc.start.resize(static_cast<size_t>(k_max + 2));
            double *V = sc.V.data(), *Vw = sc.Vw.data(), *xcol = sc.xcol.data();
            // a share's rows (even shares, so that equal tasks end together) in blocks
            const int64_t r0 = m * s / shares, r1 = m * (s + 1) / shares;
            for (int64_t lo = r0; lo < r1; lo += FULL_CHUNK) {
                const int64_t n = std::min(r1, lo + FULL_CHUNK) - lo;
                // with the group's columns of the block, while its row is in cache
                standardise_rows(X_, y_, w_, rows.data() + lo, n, p_, mean_.data(), inv_scale_.data(), E, V, Vw,
                                 feats.data() + f0, f1 - f0, FULL_CHUNK, xcol);
                for (int64_t f = f0; f < f1; ++f) {
                    const int64_t K = static_cast<int64_t>(t[f].size());
                    if (K == 0) continue;
                    bin_column(xcol + (f - f0) * FULL_CHUNK, n, t[f].data(), K, sc.code.data());
                    bin(sc, V, Vw, n, f, out.acc.data() + (off[f] - off[f0]) * width, out.cnt.data() + off[f] - off[f0]);
                }
            }
        });
        // per feature, its shares in order
        tasks(nf, [&](int64_t f) {
            int64_t g = 0;
            while (gf[g + 1] <= f) ++g;
            const int64_t K = static_cast<int64_t>(t[f].size());
            std::vector<double> sum(static_cast<size_t>(K * width), 0.0);
            std::vector<int64_t> cnt(static_cast<size_t>(K), 0);
            for (int64_t s = 0; s < shares; ++s) {
                const FullScratch& sc = full_scratch_[s * groups + g];
                const double* a = sc.acc.data() + (off[f] - off[gf[g]]) * width;
                const int64_t* c = sc.cnt.data() + off[f] - off[gf[g]];
                for (int64_t q = 0; q < K * width; ++q) sum[q] += a[q];
                for (int64_t q = 0; q < K; ++q) cnt[q] += c[q];
            }
            total(f, sum.data(), cnt.data());
        });
    }

    // Only the per-bin sums with the response of full_bins (per feature, K bins of
    // e entries: sum w u y for u = (1, z), then sum w y^2), in the same shares:
    // what a node whose sums without the response are known still needs.
    std::vector<std::vector<double>> full_bins_y(const GlmRows& rows, const std::vector<int64_t>& feats,
                                                 const std::vector<std::vector<double>>& t) const {
        const int64_t nf = static_cast<int64_t>(feats.size()), e = d_ + 1, E = padded_stride(e);
        std::vector<std::vector<double>> out(static_cast<size_t>(nf));
        full_sweep(rows, feats, t, E, [&](FullBlock& sc, const double* V, const double* Vw, int64_t n, int64_t,
                                          double* accf, int64_t*) {
            const int32_t* code = sc.code.data();
            // the products full_bins takes with y (v_d): (w v_a) y
            for (int64_t r = 0; r < n; ++r) {
                const double* vw = Vw + r * E;
                const double yi = V[r * E + d_];
                double* acc = accf + code[r] * E;
                for (int64_t a = 0; a < E; ++a) acc[a] += vw[a] * yi;
            }
        }, [&](int64_t f, const double* g, const int64_t*) {
            out[f].assign(t[f].size() * static_cast<size_t>(e), 0.0);
            for (size_t q = 0; q < t[f].size(); ++q)
                for (int64_t a = 0; a < e; ++a) out[f][q * e + a] = g[q * E + a];
        });
        return out;
    }
};

}  // namespace glmtree_detail
}  // namespace pvx
