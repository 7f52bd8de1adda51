// A node's per-bin sums for the simplified criterion (the fourth layer of Grower): the
// node's rows cut into shares fixed by their count (and, where shares alone leave threads
// idle, into feature blocks), each share swept into its own sums (sweeps.hpp), and the
// shares added in order, so that the sums do not depend on the threads; a caller's work per
// feature follows each feature's sums in the same task.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "glmtree/bin_edges.hpp"
#include "glmtree/sweeps.hpp"
#include "glmtree/vectors.hpp"

namespace pvx {
namespace glmtree_detail {

// Adds to a node's sums tot (H a bin: w, w z, w z^2, w r, w z r, count) of the bins [b0, b1)
// those of ns shares (share s's bin b at part + (s nb + b) W, see sweep_rows), share by
// share: W = 2 adds w r and w z r; W = 8 all six and, where extra (2 a bin) is not null,
// w r2 and w z r2 there. first: the sums start at zero, with W = 2 those of fixed (4 a bin:
// w, w z, w z^2, count) in place.
template <int W>
PVX_GLMTREE_CLONES
static void add_shares(double* __restrict tot, double* __restrict extra, const double* __restrict part,
                       const double* __restrict fixed, int64_t ns, int64_t nb, int64_t b0, int64_t b1, bool first) {
#if defined(__GNUC__)
    auto at2 = [](const double* a) {
        V2 v;
        std::memcpy(&v, a, sizeof v);
        return v;
    };
    auto at4 = [](const double* a) {
        V4 v;
        std::memcpy(&v, a, sizeof v);
        return v;
    };
    const V2 zero2 = {0.0, 0.0};
#endif
    for (int64_t b = b0; b < b1; ++b) {
        double* q = tot + b * H;
        if (W == 2) {
            if (first) {
                q[0] = fixed[b * 4];
                q[1] = fixed[b * 4 + 1];
                q[2] = fixed[b * 4 + 2];
                q[3] = q[4] = 0.0;
                q[5] = fixed[b * 4 + 3];
            }
            for (int64_t s = 0; s < ns; ++s) {
                const double* a = part + (s * nb + b) * 2;
                q[3] += a[0];
                q[4] += a[1];
            }
            continue;
        }
#if defined(__GNUC__)
        V4 lo = first ? V4{0.0, 0.0, 0.0, 0.0} : at4(q);
        V2 hi = first ? zero2 : at2(q + 4);
        V2 ex = (extra == nullptr || first) ? zero2 : at2(extra + b * 2);
        for (int64_t s = 0; s < ns; ++s) {
            const double* a = part + (s * nb + b) * W;
            lo += at4(a);
            hi += at2(a + 4);
            if (extra != nullptr) ex += at2(a + 6);
        }
        std::memcpy(q, &lo, sizeof lo);
        std::memcpy(q + 4, &hi, sizeof hi);
        if (extra != nullptr) std::memcpy(extra + b * 2, &ex, sizeof ex);
#else
        if (first) {
            std::fill(q, q + H, 0.0);
            if (extra != nullptr) extra[b * 2] = extra[b * 2 + 1] = 0.0;
        }
        for (int64_t s = 0; s < ns; ++s) {
            const double* a = part + (s * nb + b) * W;
            for (int64_t u = 0; u < H; ++u) q[u] += a[u];
            if (extra != nullptr) {
                extra[b * 2] += a[H];
                extra[b * 2 + 1] += a[H + 1];
            }
        }
#endif
    }
}

class NodeHistogram : public EdgeSelection {
public:
    using EdgeSelection::EdgeSelection;

protected:
    // Shares of a histogram of m rows, and the blocks of features each share is cut into:
    // features are split too when shares alone leave threads idle.
    static int64_t hist_shares(int64_t m) { return std::max<int64_t>(1, std::min<int64_t>(HIST_SHARES, m / HIST_ROWS)); }
    int64_t feature_blocks(int64_t shares) const {
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        return threads <= 1 ? 1 : std::min<int64_t>(p_, (threads + shares - 1) / shares);
    }

    // Blocks of features a sweep of m rows in `shares` shares is cut into: where the shares
    // alone leave threads idle, feature_blocks; where they fill the last round of tasks
    // poorly (16 shares on 12 threads: the second round a third busy), the root's sweep
    // takes the fewest blocks near the least time, if that gains a tenth. Time in a
    // feature's bin updates per row of a share: a task's per-row part costs about two more,
    // and the residual pass that a cut takes about two for every share a thread holds. Only
    // the root's rows run in order, read by every block as a stream; a node's scattered rows
    // cost each block far more. Within the residual pass's memory bound.
    int64_t sweep_blocks(int64_t m, int64_t shares) const {
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        const int64_t least = feature_blocks(shares);
        if (threads <= 1 || least > 1 || m != n_ || 3 * m > n_ * p_ / 4) return least;
        auto time = [&](int64_t b) {
            const int64_t rounds = (shares * b + threads - 1) / threads;
            const double pass = b > 1 ? 2.0 * static_cast<double>(shares) / static_cast<double>(threads) : 0.0;
            return static_cast<double>(rounds * (2 + (p_ + b - 1) / b)) + pass;
        };
        const int64_t most = std::min<int64_t>(p_, 8);
        double low = time(1);
        for (int64_t b = 2; b <= most; ++b) low = std::min(low, time(b));
        if (time(1) <= 1.1 * low) return 1;
        int64_t b = 2;
        while (time(b) > 1.03 * low) ++b;
        return b;
    }

    // Whether a node of m rows keeps its standardised rows for its sweep: only where the
    // sweep reads them (a sweep cut into feature blocks reads X) and within a quarter of
    // X's size, so that peak memory stays bounded.
    bool keeps_rows(int64_t m) const {
        return feature_blocks(hist_shares(m)) == 1 && m * padded_stride(d_ + 1) <= n_ * p_ / 4;
    }

    // Per-bin sums (H per bin, bins laid out as GlmBins) of the node's rows,
    // with r the residuals of the node's model beta (empty: r = y), taken in the same sweep.
    // With `fixed` (the sums w, w z, w z^2, count of these rows, 4 per bin)
    // only w r and w z r are swept. With beta2 (and no `fixed`) the same sweep
    // adds w r2 and w z r2 for the residuals r2 of that model, left in extra (2 per
    // bin). Rows go in shares fixed by the row count, summed in share order, so the
    // threads change nothing. With `then`, then(j, sums) follows the sums of feature j in
    // the same task, once they are complete (and extra's for j): what the caller does
    // feature by feature takes no run of its own.
    using PerFeature = std::function<void(int64_t, const GlmSums&)>;
    GlmSums histogram(const GlmRows& rows, const std::vector<double>& beta, const GlmSums* fixed,
                      const std::vector<double>* beta2 = nullptr, GlmSums* extra = nullptr,
                      const Update* update = nullptr, const Packed* packed = nullptr,
                      const PerFeature* then = nullptr) const {
        const GlmBins& B = *bins_;
        const int64_t nb = B.offset[p_];
        const int64_t m = static_cast<int64_t>(rows.size());
        const int64_t shares = hist_shares(m);
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        const int64_t blocks = sweep_blocks(m, shares);
        const int64_t W = fixed != nullptr ? 2 : HS;
        // the shares' sums go to scratch kept from node to node (and, in a cache, from fit to
        // fit), added to the total in share order; one thread sweeps a share at a time, so
        // that the share's sums stay in its cache
        const int64_t wave = threads > 1 ? shares : 1;
        const size_t part_size = static_cast<size_t>(wave * nb * W);
        GlmSums& scratch = shared_ != nullptr ? shared_->hist_scratch : hist_part_;
        if (scratch.size() < part_size) scratch.resize(part_size);
        double* part = scratch.data();
        const double* mean = mean_.data();
        const double* inv = inv_scale_.data();
        const int64_t* off = B.offset.data();
        // set feature by feature where the first wave's sums are added
        GlmSums tot(static_cast<size_t>(nb * H));
        const bool two = fixed == nullptr && beta2 != nullptr && extra != nullptr;
        if (two) extra->resize(static_cast<size_t>(nb * 2));
        const double* b = beta.empty() ? nullptr : beta.data();
        const double* b2 = (fixed == nullptr && beta2 != nullptr) ? beta2->data() : nullptr;
        // cut into feature blocks, every block would take each row's residuals again and
        // gather its weight: they are taken once, in a pass of their own
        const bool by_block = blocks > 1;
        double *wv = nullptr, *wr = nullptr, *wr2 = nullptr;
        if (by_block) {
            // w r, then w r2 and w where the sums take them
            const size_t need = static_cast<size_t>((1 + (b2 != nullptr ? 1 : 0) + (W == HS ? 1 : 0)) * m);
            // left unfilled: the pass writes every entry the blocks read
            wr = row_scratch().take(need);
            double* next = wr + m;
            if (b2 != nullptr) {
                wr2 = next;
                next += m;
            }
            if (W == HS) wv = next;
            tasks((m + RESIDUAL_ROWS - 1) / RESIDUAL_ROWS, [&](int64_t ch) {
                const int64_t lo = ch * RESIDUAL_ROWS, hi = std::min(m, lo + RESIDUAL_ROWS);
                std::vector<double> zbuf(static_cast<size_t>(p_));
                residual_rows(X_, y_, w_, rows.data(), lo, hi, p_, mean, inv, b, b2, wv, wr, wr2, zbuf.data(),
                              update);
            });
        }
        for (int64_t s0 = 0; s0 < shares; s0 += wave) {
            const int64_t ns = std::min(wave, shares - s0);
            tasks(ns * blocks, [&](int64_t task) {
                const int64_t slot = task / blocks, sh = s0 + slot, fb = task % blocks;
                const int64_t j0 = p_ * fb / blocks, j1 = p_ * (fb + 1) / blocks;
                const int64_t lo = m * sh / shares, hi = m * (sh + 1) / shares;
                double* acc = part + slot * nb * W;
                std::fill(acc + off[j0] * W, acc + off[j1] * W, 0.0);
                if (by_block) {
                    auto sweep = [&](const auto* code) {
                        if (W == 2)
                            sweep_block<2>(X_, wv, code, rows.data(), lo, hi, p_, mean, inv, wr, nullptr, off, j0, j1,
                                           acc);
                        else
                            sweep_block<HS>(X_, wv, code, rows.data(), lo, hi, p_, mean, inv, wr, wr2, off, j0, j1,
                                            acc);
                    };
                    if (!B.code8.empty())
                        sweep(B.code8.data());
                    else
                        sweep(B.code16.data());
                    return;
                }
                std::vector<double> zbuf(static_cast<size_t>(p_));
                auto sweep = [&](const auto* code) {
                    const double* pv = packed != nullptr ? packed->v : nullptr;
                    const int64_t ps = packed != nullptr ? packed->stride : 0;
                    if (W == 2)
                        sweep_rows<2>(X_, y_, w_, code, rows.data(), lo, hi, p_, mean, inv, b, nullptr, off, j0, j1,
                                      acc, zbuf.data(), update, pv, ps);
                    else
                        sweep_rows<HS>(X_, y_, w_, code, rows.data(), lo, hi, p_, mean, inv, b, b2, off, j0, j1,
                                       acc, zbuf.data(), update, pv, ps);
                };
                if (!B.code8.empty())
                    sweep(B.code8.data());
                else
                    sweep(B.code16.data());
            });
            auto reduce = [&](int64_t j) {
                if (fixed != nullptr)
                    add_shares<2>(tot.data(), nullptr, part, fixed->data(), ns, nb, off[j], off[j + 1], s0 == 0);
                else
                    add_shares<HS>(tot.data(), two ? extra->data() : nullptr, part, nullptr, ns, nb, off[j],
                                   off[j + 1], s0 == 0);
            };
            const bool last = s0 + wave >= shares;
            if (last && then != nullptr) {
                tasks(p_, [&](int64_t j) {
                    reduce(j);
                    (*then)(j, tot);
                });
            } else if (threads <= 1 || ns * nb * W < (int64_t(1) << 12)) {
                // on one thread, or a reduction too small to be worth a run on the workers
                for (int64_t q = 0; q < p_; ++q) reduce(q);
            } else {
                tasks(p_, reduce);
            }
        }
        return tot;
    }
};

}  // namespace glmtree_detail
}  // namespace pvx
