// How a fit fills and reuses the boosting cache (the sixth layer of Grower, see cache.hpp):
// the candidate thresholds and full-criterion bin sums of the root and its screening sample,
// the cross sums of the root bins and the root's sums from them, the response a deferred
// tree leaves for the next fit, and the logistic booster's pass after the fit, which moves
// the scores and writes the next fit's weights, response, standardisation and root sums.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "glmtree/full_sums.hpp"
#include "glmtree/logistic.hpp"
#include "glmtree/sweeps.hpp"

namespace pvx {
namespace glmtree_detail {

class CachedSums : public FullSums {
public:
    using FullSums::FullSums;

protected:
    // Candidate thresholds as `compute_candidates` gives them; level 0 (the
    // root's rows) and 1 (the root's screening sample) are kept in the cache.
    std::vector<std::vector<double>> candidates(const GlmRows& rows, const std::vector<int64_t>& feats,
                                                int64_t grid, int level, QuantileMemo* memo = nullptr) const {
        if (cache_ == nullptr || level < 0) return compute_candidates(rows, feats, grid, memo);
        const auto key = std::make_pair(level, grid);
        auto it = cache_->candidates.find(key);
        if (it == cache_->candidates.end()) {
            std::vector<int64_t> all(static_cast<size_t>(p_));
            for (int64_t j = 0; j < p_; ++j) all[j] = j;
            it = cache_->candidates.emplace(key, compute_candidates(rows, all, grid)).first;
        }
        std::vector<std::vector<double>> out(feats.size());
        for (size_t f = 0; f < feats.size(); ++f) out[f] = it->second[static_cast<size_t>(feats[f])];
        return out;
    }

    // Per-bin sums of a group of features at a node (see full_bins): at the root and its
    // screening sample (level 0 and 1) with a cache, the sums without the response are
    // kept for later trees, which then take only the sums with y.
    std::vector<std::vector<Stats>> node_bins(const GlmRows& rows, const std::vector<int64_t>& feats,
                                              const std::vector<std::vector<double>>& t, int64_t grid,
                                              int level) const {
        if (cache_ == nullptr || level < 0) return full_bins(rows, feats, t);
        const int64_t e = d_ + 1, nf = static_cast<int64_t>(feats.size());
        auto& kept = cache_->full_fixed[std::make_pair(level, grid)];
        if (kept.empty()) kept.resize(static_cast<size_t>(p_));
        std::vector<int64_t> known, unknown;
        for (int64_t f = 0; f < nf; ++f) (kept[feats[f]].gram.empty() ? unknown : known).push_back(f);
        std::vector<std::vector<Stats>> out(static_cast<size_t>(nf));
        // the features and thresholds of the listed positions
        auto pick = [&](const std::vector<int64_t>& at, std::vector<int64_t>& fs, std::vector<std::vector<double>>& ts) {
            for (int64_t f : at) {
                fs.push_back(feats[f]);
                ts.push_back(t[f]);
            }
        };
        if (!unknown.empty()) {
            std::vector<int64_t> uf;
            std::vector<std::vector<double>> ut;
            pick(unknown, uf, ut);
            auto sums = full_bins(rows, uf, ut);
            for (size_t u = 0; u < unknown.size(); ++u) {
                const int64_t j = uf[u];
                const size_t K = ut[u].size();
                const size_t bytes = K * static_cast<size_t>(e * e) * sizeof(double) + K * sizeof(int64_t);
                if (cache_->full_fixed_bytes + bytes <= FULL_FIXED_BYTES && K > 0) {
                    GlmTreeCache::FullBins& fb = kept[j];
                    fb.gram.assign(K * static_cast<size_t>(e * e), 0.0);
                    fb.count.assign(K, 0);
                    for (size_t b = 0; b < K; ++b) {
                        const Stats& st = sums[u][b];
                        for (int64_t x = 0; x < d_; ++x)
                            for (int64_t y = x; y < d_; ++y) fb.gram[b * e * e + x * e + y] = st.G[x * e + y];
                        fb.count[b] = st.count;
                    }
                    cache_->full_fixed_bytes += bytes;
                }
                out[unknown[u]] = std::move(sums[u]);
            }
        }
        if (!known.empty()) {
            std::vector<int64_t> kf;
            std::vector<std::vector<double>> kt;
            pick(known, kf, kt);
            const auto ysum = full_bins_y(rows, kf, kt);
            for (size_t k = 0; k < known.size(); ++k) {
                const GlmTreeCache::FullBins& fb = kept[kf[k]];
                const size_t K = kt[k].size();
                std::vector<Stats>& bins = out[known[k]];
                bins.assign(K, Stats(d_));
                for (size_t b = 0; b < K; ++b) {
                    Stats& st = bins[b];
                    std::copy(fb.gram.begin() + b * e * e, fb.gram.begin() + (b + 1) * e * e, st.G.begin());
                    for (int64_t a = 0; a < e; ++a) st.G[a * e + d_] = ysum[k][b * e + a];
                    st.count = fb.count[b];
                }
            }
        }
        return out;
    }

    // The cache's cross sums of the root bins (see GlmTreeCache::root_cross),
    // one feature per task over the rows in order; skipped when too large.
    void make_root_cross(const GlmRows& rows) const {
        const GlmBins& B = *bins_;
        const int64_t nb = B.offset[p_];
        if (static_cast<size_t>(nb) * 2 * d_ * sizeof(double) > ROOT_CROSS_BYTES) return;
        // each block sets its own bins (the threads fault in their pages, not the caller)
        GlmSums cross(static_cast<size_t>(nb * 2 * d_));
        // features in blocks, so that a row is standardised once per block; every bin is
        // summed over the rows in order by one task whatever the blocks
        // as few rounds of the threads as blocks of at most 8 features take, every thread busy
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        const int64_t rounds = (p_ + 8 * threads - 1) / (8 * threads);
        const int64_t blocks = std::min<int64_t>(p_, rounds * threads);
        tasks(blocks, [&](int64_t fb) {
            const int64_t j0 = p_ * fb / blocks, j1 = p_ * (fb + 1) / blocks;
            const int64_t m = static_cast<int64_t>(rows.size());
            std::fill(cross.begin() + B.offset[j0] * 2 * d_, cross.begin() + B.offset[j1] * 2 * d_, 0.0);
            if (!B.code8.empty())
                cross_rows(X_, w_, B.code8.data(), rows.data(), m, p_, mean_.data(), inv_scale_.data(),
                           B.offset.data(), j0, j1, cross.data());
            else
                cross_rows(X_, w_, B.code16.data(), rows.data(), m, p_, mean_.data(), inv_scale_.data(),
                           B.offset.data(), j0, j1, cross.data());
        });
        cache_->root_cross = std::move(cross);
    }

    // The root's statistics from the cached U'WU, its per-bin sums with y
    // (ytot: w y and w y z in the residual columns) and its sum of w y^2.
    Stats root_from_bins(const GlmSums& ytot, double yy) const {
        const GlmBins& B = *bins_;
        Stats root(d_);
        root.G = cache_->root_gram;
        const int64_t e = d_ + 1;
        for (int64_t a = 0; a < d_; ++a) root.G[a * e + d_] = 0.0;
        for (int64_t b = B.offset[0]; b < B.offset[1]; ++b) root.G[d_] += ytot[b * H + 3];
        for (int64_t j = 0; j < p_; ++j)
            for (int64_t b = B.offset[j]; b < B.offset[j + 1]; ++b) root.G[(j + 1) * e + d_] += ytot[b * H + 4];
        root.G[d_ * e + d_] = yy;
        root.count = n_;
        return root;
    }

    // The root's residual sums per bin for its model beta from its sums with y:
    // sum w r = sum w y - beta' sum w u, sum w r z = sum w y z - beta' sum w z u.
    // (for the bins of feature j; tot: every bin's sums, these bins' written here)
    void residual_bins_of(int64_t j, const GlmSums& ytot, const std::vector<double>& beta, GlmSums& tot) const {
        const int64_t b0 = bins_->offset[j], b1 = bins_->offset[j + 1];
        const double* cross = cache_->root_cross.data();
        std::copy(ytot.begin() + b0 * H, ytot.begin() + b1 * H, tot.begin() + b0 * H);
        for (int64_t b = b0; b < b1; ++b) {
            const double* D = cross + b * 2 * d_;
            const double* C = D + d_;
            double fd = 0.0, fc = 0.0;
            for (int64_t q = 0; q < d_; ++q) {
                fd += beta[q] * D[q];
                fc += beta[q] * C[q];
            }
            tot[b * H + 3] -= fd;
            tot[b * H + 4] -= fc;
        }
    }

    // With `updating`, the response updated by the pending tree becomes this fit's, and
    // the caller's; the response is checked finite, and its range noted, in the same pass,
    // which returns the sum of w y^2 over the rows (chunk by chunk, in order).
    double take_response(bool updating) {
        const double* from = updating ? cache_->response.data() : y_;
        const int64_t n_chunks = chunks(n_);
        std::vector<double> low(static_cast<size_t>(n_chunks)), high(static_cast<size_t>(n_chunks));
        std::vector<double> part(static_cast<size_t>(n_chunks));
        std::atomic<bool> finite{true};
        tasks(n_chunks, [&](int64_t ch) {
            const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
            if (updating) std::memcpy(y_out_ + lo, from + lo, static_cast<size_t>(hi - lo) * sizeof(double));
            bool ok = true;
            double a = std::numeric_limits<double>::infinity(), b = -a, acc = 0.0;
            for (int64_t i = lo; i < hi; ++i) {
                ok &= std::isfinite(from[i]);
                a = std::min(a, from[i]);
                b = std::max(b, from[i]);
                acc += w_[i] * from[i] * from[i];
            }
            low[ch] = a;
            high[ch] = b;
            part[ch] = acc;
            if (!ok) finite.store(false);
        });
        if (updating) {
            y_ = y_out_;
            cache_->pending = false;
        }
        if (!finite.load()) throw std::invalid_argument("Input X or y contains NaN or infinity.");
        if (n_chunks > 0) {
            out_.response_low = *std::min_element(low.begin(), low.end());
            out_.response_high = *std::max_element(high.begin(), high.end());
        }
        double yy = 0.0;
        for (double v : part) yy += v;
        return yy;
    }

    // A logistic booster's pass over the rows after growing (see GlmTreeCache::Logit),
    // in chunks of rows fixed by the row count: what it sums does not depend on the threads.
    void logit_pass() {
        GlmTreeCache::Logit& L = *logit_;
        L.range_ready = false;  // until every row's next response is written
        const int64_t n_chunks = chunks(n_);
        std::vector<Stats> part(static_cast<size_t>(n_chunks), Stats(d_));
        std::vector<double> centre(static_cast<size_t>(n_chunks * p_), 0.0);
        std::vector<double> hsum(static_cast<size_t>(n_chunks), 0.0);
        std::vector<double> hmin(static_cast<size_t>(n_chunks), 0.0);
        std::vector<double> zlow(static_cast<size_t>(n_chunks), 0.0), zhigh(static_cast<size_t>(n_chunks), 0.0);
        std::vector<char> good(static_cast<size_t>(n_chunks), 0);
        const double* coef = out_.coef.data();
        const double* icpt = out_.intercept.data();
        // the validation rows' tasks come last, spread on their own: every thread has the rows'
        // chunks it has in the other runs over all rows, and the lighter validation tasks after them
        const int64_t val_chunks = L.val_X != nullptr ? (L.val_n + VAL_ROWS - 1) / VAL_ROWS : 0;
        const bool scored = val_chunks > 0 && L.val_label != nullptr;
        L.val_loss = std::numeric_limits<double>::quiet_NaN();
        if (scored) L.val_terms.resize(static_cast<size_t>(L.val_n));
        tasks(n_chunks + val_chunks, [&](int64_t ch) {
            double f[CHUNK];
            if (ch >= n_chunks) {
                const int64_t lo = (ch - n_chunks) * VAL_ROWS, hi = std::min(L.val_n, lo + VAL_ROWS);
                routed_values(L.val_X, lo, hi, p_, out_.children_left.data(), out_.children_right.data(),
                              out_.feature.data(), out_.threshold.data(), coef, icpt, L.clip, L.lo, L.hi, f);
                logit_rows(f, nullptr, nullptr, hi - lo, L.rate, L.val_raw + lo, L.val_prob + lo, nullptr, nullptr);
                if (scored) {
                    const double* w = L.val_sw != nullptr ? L.val_sw + lo : nullptr;
                    log_likelihood_terms(L.val_label + lo, L.val_prob + lo, w, hi - lo, L.val_terms.data() + lo);
                }
                return;
            }
            const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
            // in blocks of rows, each summed into the next fit's column sums while in cache
            double* m = centre.data() + ch * p_;
            double sw = 0.0;
            for (int64_t b0 = lo; b0 < hi; b0 += LOGIT_BLOCK) {
                const int64_t b1 = std::min(hi, b0 + LOGIT_BLOCK);
                leaf_values(X_, leaf_of_.data(), b0, b1, hi, p_, coef, icpt, L.clip, L.lo, L.hi, f + (b0 - lo));
                logit_rows(f + (b0 - lo), L.label + b0, L.sw + b0, b1 - b0, L.rate, L.raw + b0, L.prob + b0,
                           L.hess + b0, L.z + b0);
                column_sums(X_, L.hess, b0, b1, p_, m, sw);
            }
            // four partial sums: one chain of additions would set the pace
            double hs[4] = {0.0, 0.0, 0.0, 0.0}, hm = std::numeric_limits<double>::infinity();
            double zl = std::numeric_limits<double>::infinity(), zh = -zl;
            int64_t i = lo;
            for (; i + 4 <= hi; i += 4)
                for (int k = 0; k < 4; ++k) {
                    const double h = L.hess[i + k], v = L.z[i + k];
                    hs[k] += h;
                    hm = h < hm ? h : hm;
                    zl = v < zl ? v : zl;
                    zh = v > zh ? v : zh;
                }
            for (; i < hi; ++i) {
                const double h = L.hess[i], v = L.z[i];
                hs[0] += h;
                hm = h < hm ? h : hm;
                zl = v < zl ? v : zl;
                zh = v > zh ? v : zh;
            }
            hsum[ch] = (hs[0] + hs[1]) + (hs[2] + hs[3]);
            hmin[ch] = hm;
            zlow[ch] = zl;
            zhigh[ch] = zh;
            // the chunk's rows are in cache: the next fit's sums, in hessian weights
            part[ch].count = hi - lo;
            good[ch] = centred_gram(X_, L.hess, L.z, lo, hi, p_, m, sw, part[ch].G.data());
        }, n_chunks);
        double total = 0.0, least = std::numeric_limits<double>::infinity();
        L.z_lo = std::numeric_limits<double>::infinity();
        L.z_hi = -L.z_lo;
        for (int64_t ch = 0; ch < n_chunks; ++ch) {
            total += hsum[ch];
            least = std::min(least, hmin[ch]);
            L.z_lo = std::min(L.z_lo, zlow[ch]);
            L.z_hi = std::max(L.z_hi, zhigh[ch]);
        }
        L.range_ready = true;
        const double floor = 2 * std::numeric_limits<double>::epsilon();
        bool exact = std::isfinite(total) && total > 0.0 && !(least / total < floor);
        for (char g : good) exact = exact && g;
        // else the next fit standardises its own weights (and refuses a value not finite);
        // the chunks' merge and the validation loss, serial, run beside the weights' chunks
        // (first on their threads; the chunks spread as in the other runs over all rows)
        const int64_t merge = exact ? 1 : 0, serial = merge + (scored ? 1 : 0);
        tasks(n_chunks + serial, [&](int64_t t) {
            if (t < merge) {
                Stats root = merge_standardised(part, centre, 1.0 / total, L.mean, L.scale, L.inv_scale);
                L.root_gram = std::move(root.G);
                L.root_count = root.count;
                return;
            }
            if (t < serial) {
                double sums[2];
                lane_sums(L.val_terms.data(), L.val_sw, L.val_n, sums);
                L.val_loss = -sums[0] / sums[1];
                return;
            }
            const int64_t lo = (t - serial) * CHUNK, hi = std::min(n_, lo + CHUNK);
            logit_weights(L.hess + lo, hi - lo, total, floor, L.w + lo);
        }, serial);
        L.root_ready = exact;
        L.leaf = std::move(leaf_of_);
    }
};

}  // namespace glmtree_detail
}  // namespace pvx
