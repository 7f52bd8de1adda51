// A node's split search (the seventh layer of Grower). The simplified criterion fits a
// line in the split feature on each side to the residuals of the node's model, from the
// node's per-bin sums: every feature screened at a coarse grid, the best searched again at
// the fine one. The full criterion refits both sides' ridge models per candidate, four sides
// at a time in vector lanes, screening on a sample of a large node's rows. Either split
// must gain more than rounding noise and the least decrease asked for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "glmtree/cache_reuse.hpp"
#include "glmtree/stats.hpp"

namespace pvx {
namespace glmtree_detail {

struct Candidate {
    double gain = -std::numeric_limits<double>::infinity();
    double threshold = 0.0;
    int64_t feature = -1;
    int64_t bin = -1;  // of the binned search: rows of the feature's bins up to this one go left
};

class SplitSearch : public CachedSums {
public:
    using CachedSums::CachedSums;

protected:
    bool admissible(int64_t count_l, double sw_l, int64_t count_r, double sw_r) const {
        return count_l >= cfg_.min_samples_leaf && count_r >= cfg_.min_samples_leaf && sw_l > 0.0 && sw_r > 0.0;
    }

    // Best candidate of each listed feature among its thresholds t (full criterion), from
    // its per-bin sums: every feature's left sides are summed bin by bin, then both sides
    // of all candidates are refitted on the threads, and each feature keeps its first best.
    std::vector<Candidate> search_full(const std::vector<int64_t>& feats, const std::vector<std::vector<Stats>>& bins,
                                       const std::vector<std::vector<double>>& t, const Stats& node,
                                       double J_node) const {
        const int64_t nf = static_cast<int64_t>(feats.size());
        std::vector<int64_t> off(static_cast<size_t>(nf + 1), 0);
        for (int64_t f = 0; f < nf; ++f) off[f + 1] = off[f] + static_cast<int64_t>(t[f].size());
        std::vector<Stats> left(static_cast<size_t>(off[nf]));
        std::vector<double> gain(static_cast<size_t>(off[nf]), -std::numeric_limits<double>::infinity());
        tasks(nf, [&](int64_t f) {
            Stats run(d_);
            for (int64_t k = 0; k < off[f + 1] - off[f]; ++k) {
                run.add(bins[f][k]);
                left[off[f] + k] = run;
            }
        });
        constexpr int64_t PER_TASK = 8;  // candidates: two solves each
        tasks((off[nf] + PER_TASK - 1) / PER_TASK, [&](int64_t task) {
            const int64_t c0 = task * PER_TASK, c1 = std::min(off[nf], (task + 1) * PER_TASK);
            std::vector<Stats> right(static_cast<size_t>(c1 - c0), Stats(d_));
            std::vector<int64_t> kept;
            for (int64_t c = c0; c < c1; ++c) {
                right[c - c0].diff(node, left[c]);
                const Stats &l = left[c], &rt = right[c - c0];
                if (admissible(l.count, l.sw(), rt.count, rt.sw())) kept.push_back(c);
            }
            // both sides of every kept candidate, the lanes of a batch filled up with the last
            std::vector<const Stats*> sides;
            for (int64_t c : kept) {
                sides.push_back(&left[c]);
                sides.push_back(&right[c - c0]);
            }
            std::vector<double> J(sides.size() + RIDGE_LANES);
#if defined(__GNUC__)
            std::vector<double> work(static_cast<size_t>(RIDGE_LANES * (2 * d_ * d_ + 2 * d_)));
            for (size_t b = 0; b < sides.size(); b += RIDGE_LANES) {
                const Stats* batch[RIDGE_LANES];
                for (int l = 0; l < RIDGE_LANES; ++l) batch[l] = sides[std::min(b + l, sides.size() - 1)];
                ridge_objectives(batch, cfg_.reg_lambda, J.data() + b, work.data());
            }
#else
            std::vector<double> beta(static_cast<size_t>(d_)), scratch(static_cast<size_t>(2 * d_ * d_));
            for (size_t b = 0; b < sides.size(); ++b) J[b] = ridge_fit(*sides[b], cfg_.reg_lambda, beta.data(), scratch.data());
#endif
            for (size_t q = 0; q < kept.size(); ++q) gain[kept[q]] = J_node - J[2 * q] - J[2 * q + 1];
        });
        std::vector<Candidate> out(static_cast<size_t>(nf));
        for (int64_t f = 0; f < nf; ++f)
            for (int64_t k = 0; k < off[f + 1] - off[f]; ++k)
                if (gain[off[f] + k] > out[f].gain) {
                    out[f].gain = gain[off[f] + k];
                    out[f].threshold = t[f][k];
                    out[f].feature = feats[f];
                }
        return out;
    }

    // Best split of feature j from its bins' sums (tot: the node's histogram)
    // with the simplified criterion, at the node's values of ranks
    // k m / (grid + 1), k = 1..grid (found on the cumulative counts), or at
    // the feature's custom points.
    Candidate best_in_bins(int64_t j, const GlmSums& tot, int64_t grid) const {
        Candidate best;
        const GlmBins& B = *bins_;
        const int64_t b0 = B.offset[j], nbj = B.offset[j + 1] - b0;
        const double* h = tot.data() + b0 * H;
        const double* edge = B.edge.data() + b0;
        Small all;
        for (int64_t b = 0; b < nbj; ++b) {
            const double* q = h + b * H;
            all.sw += q[0]; all.sz += q[1]; all.szz += q[2]; all.sr += q[3]; all.szr += q[4];
            all.count += static_cast<int64_t>(q[5]);
        }
        std::vector<int64_t> cand;
        if (B.custom[j]) {
            for (int64_t b = 0; b + 1 < nbj; ++b) cand.push_back(b);
        } else {
            const int64_t m = all.count;
            int64_t b = 0;
            int64_t cum = nbj > 0 ? static_cast<int64_t>(h[5]) : 0;
            for (int64_t k = 1; k <= grid && m > 0; ++k) {
                int64_t r = static_cast<int64_t>((static_cast<long double>(k) * m) / (grid + 1));
                r = std::min(r, m - 1);
                while (cum <= r && b + 1 < nbj) cum += static_cast<int64_t>(h[(++b) * H + 5]);
                if (cand.empty() || cand.back() != b) cand.push_back(b);
            }
        }
        if (cand.empty()) return best;
        Small left;
        size_t next = 0;
        for (int64_t b = 0; b <= cand.back(); ++b) {
            const double* q = h + b * H;
            left.sw += q[0]; left.sz += q[1]; left.szz += q[2]; left.sr += q[3]; left.szr += q[4];
            left.count += static_cast<int64_t>(q[5]);
            if (b != cand[next]) continue;
            ++next;
            Small right;
            right.sw = all.sw - left.sw; right.sz = all.sz - left.sz; right.szz = all.szz - left.szz;
            right.sr = all.sr - left.sr; right.szr = all.szr - left.szr; right.count = all.count - left.count;
            if (!admissible(left.count, left.sw, right.count, right.sw)) continue;
            // the sides' sums of w r^2 add up to the node's, so the gain is what the two lines explain
            const double gain = -small_fit(left, cfg_.reg_lambda) - small_fit(right, cfg_.reg_lambda);
            if (gain > best.gain) {
                best.gain = gain;
                best.threshold = edge[b];
                best.feature = j;
                best.bin = b;
            }
        }
        return best;
    }

    // The per-bin sums of a node known before its search: all of them, or
    // only those without the response (from the parent's minus the sibling's).
    struct NodeHist {
        GlmSums tot, fixed;
        GlmSums ytot;  // the root's sums with y in place of the residuals
        // the screening of every feature (or the search, without screening) once taken with
        // the sums, and the node's best split once the fine search is done too
        std::vector<Candidate> first;
        bool searched;
        Candidate best;
        // the node's model and objective where the parent fitted them for the sweep
        std::vector<double> beta;
        double J;
        NodeHist() : searched(false), J(0.0) {}
    };

    bool screens() const { return std::max<int64_t>(1, cfg_.n_feature_search) < p_; }
    int64_t first_grid() const { return screens() ? cfg_.n_screen_grid : cfg_.n_split_grid; }

    // The fine search of nodes whose screening is done, all in one run: the best features
    // of each (the first best kept where gains tie) searched again on the fine grid.
    void fine_search(NodeHist* const* hs, size_t count) const {
        const int64_t n_keep = std::min<int64_t>(p_, std::max<int64_t>(1, cfg_.n_feature_search));
        std::vector<std::pair<size_t, int64_t>> jobs;  // (node, feature), each node's features in order
        for (size_t q = 0; q < count; ++q) {
            NodeHist& h = *hs[q];
            if (!screens()) continue;
            std::vector<int64_t> kept(static_cast<size_t>(p_));
            for (int64_t j = 0; j < p_; ++j) kept[j] = j;
            std::stable_sort(kept.begin(), kept.end(),
                             [&](int64_t a, int64_t b) { return h.first[a].gain > h.first[b].gain; });
            kept.resize(static_cast<size_t>(n_keep));
            std::sort(kept.begin(), kept.end());
            for (int64_t j : kept) jobs.emplace_back(q, j);
        }
        std::vector<Candidate> fine(jobs.size());
        if (!jobs.empty())
            tasks(static_cast<int64_t>(jobs.size()), [&](int64_t t) {
                fine[t] = best_in_bins(jobs[t].second, hs[jobs[t].first]->tot, cfg_.n_split_grid);
            });
        for (size_t q = 0; q < count; ++q) {
            NodeHist& h = *hs[q];
            Candidate best;
            if (screens()) {
                for (size_t t = 0; t < jobs.size(); ++t)
                    if (jobs[t].first == q && fine[t].feature >= 0 && fine[t].gain > best.gain) best = fine[t];
            } else {
                for (const Candidate& c : h.first)
                    if (c.feature >= 0 && c.gain > best.gain) best = c;
            }
            h.best = best;
            h.searched = true;
        }
    }

    static void fixed_part_of(const GlmSums& tot, GlmSums& f, int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) {
            f[b * 4] = tot[b * H];
            f[b * 4 + 1] = tot[b * H + 1];
            f[b * 4 + 2] = tot[b * H + 2];
            f[b * 4 + 3] = tot[b * H + 5];
        }
    }

    // The simplified search: one histogram of the node's rows serves the
    // screening of every feature and the fine search of the best ones. On
    // return h.fixed holds the node's sums without the response.
    Candidate find_split_binned(const GlmRows& rows, const std::vector<double>& beta, bool root,
                                NodeHist& h) const {
        if (h.searched) return h.best;
        if (h.first.empty()) {
            // the root's sums with y stay: the larger child of its split takes its own from them
            const bool from_ytot = !h.ytot.empty();
            const bool sweep = !from_ytot && h.tot.empty();
            if (sweep && h.fixed.empty() && root && cache_ != nullptr && !cache_->root_fixed.empty())
                h.fixed = cache_->root_fixed;
            // with no sums without the response (h.fixed) the sweep takes them all
            const bool new_fixed = h.fixed.empty();
            // the root's sums without the response are the cache's from the second tree on
            const GlmSums* known =
                new_fixed && root && cache_ != nullptr && !cache_->root_fixed.empty() ? &cache_->root_fixed : nullptr;
            if (new_fixed) h.fixed.resize(static_cast<size_t>(bins_->offset[p_] * 4));
            if (from_ytot) h.tot.resize(h.ytot.size());
            h.first.resize(static_cast<size_t>(p_));
            // a feature at a time: its bins' sums, then its search
            const PerFeature per_feature = [&](int64_t j, const GlmSums& tot) {
                if (from_ytot) residual_bins_of(j, h.ytot, beta, h.tot);
                if (known != nullptr)
                    std::copy(known->begin() + bins_->offset[j] * 4, known->begin() + bins_->offset[j + 1] * 4,
                              h.fixed.begin() + bins_->offset[j] * 4);
                else if (new_fixed)
                    fixed_part_of(tot, h.fixed, bins_->offset[j], bins_->offset[j + 1]);
                h.first[j] = best_in_bins(j, tot, first_grid());
            };
            if (sweep)
                h.tot = histogram(rows, beta, new_fixed ? nullptr : &h.fixed, nullptr, nullptr, nullptr, nullptr,
                                  &per_feature);
            else
                tasks(p_, [&](int64_t j) { per_feature(j, h.tot); });
            if (new_fixed && root && cache_ != nullptr && known == nullptr) cache_->root_fixed = h.fixed;
        }
        NodeHist* one = &h;
        fine_search(&one, 1);
        return h.best;
    }

    // Best split of each listed feature at the grid size given.
    std::vector<Candidate> evaluate(const GlmRows& rows, const std::vector<int64_t>& feats, int64_t grid,
                                    const Stats& node, double J_node, int level, QuantileMemo* memo = nullptr) const {
        const auto t = candidates(rows, feats, grid, level, memo);
        std::vector<Candidate> out(feats.size());
        // features in groups whose per-bin sums fit the budget in every share: many wide
        // features are summed a group at a time, each group still over all the shares
        const size_t budget = FULL_GROUP_BYTES;
        const size_t cell = static_cast<size_t>((d_ + 1) * padded_stride(d_ + 1)) * sizeof(double);
        for (size_t g0 = 0; g0 < feats.size();) {
            size_t g1 = g0 + 1, bytes = t[g0].size() * cell;
            while (g1 < feats.size() && bytes + t[g1].size() * cell <= budget) bytes += t[g1++].size() * cell;
            const std::vector<int64_t> gf(feats.begin() + g0, feats.begin() + g1);
            const std::vector<std::vector<double>> gt(t.begin() + g0, t.begin() + g1);
            const auto found = search_full(gf, node_bins(rows, gf, gt, grid, level), gt, node, J_node);
            std::copy(found.begin(), found.end(), out.begin() + g0);
            g0 = g1;
        }
        return out;
    }

    // The full criterion: screening on a sample of a large node's rows, then
    // the fine search of the best features, each refitting both sides.
    Candidate find_split_full(const GlmRows& rows, const Stats& node, double J_node, bool root) const {
        std::vector<int64_t> kept(static_cast<size_t>(p_));
        for (int64_t j = 0; j < p_; ++j) kept[j] = j;
        const int64_t n_keep = std::min<int64_t>(p_, std::max<int64_t>(1, cfg_.n_feature_search));
        QuantileMemo memo;
        if (n_keep < p_) {
            // features are ranked on an evenly spaced sample of a large node's rows
            const int64_t m = static_cast<int64_t>(rows.size());
            std::vector<Candidate> screen;
            if (m <= SCREEN_SAMPLE) {
                screen = evaluate(rows, kept, cfg_.n_screen_grid, node, J_node, root ? 0 : -1, &memo);
            } else {
                GlmRows sample(static_cast<size_t>(SCREEN_SAMPLE));
                for (int64_t k = 0; k < SCREEN_SAMPLE; ++k) sample[k] = rows[(k * m) / SCREEN_SAMPLE];
                const Stats sample_stats = node_stats(sample);
                std::vector<double> b(static_cast<size_t>(d_)), scratch(static_cast<size_t>(2 * d_ * d_));
                const double J_sample = ridge_fit(sample_stats, cfg_.reg_lambda, b.data(), scratch.data());
                screen = evaluate(sample, kept, cfg_.n_screen_grid, sample_stats, J_sample, root ? 1 : -1, &memo);
            }
            std::stable_sort(kept.begin(), kept.end(),
                             [&](int64_t a, int64_t b) { return screen[a].gain > screen[b].gain; });
            kept.resize(static_cast<size_t>(n_keep));
            std::sort(kept.begin(), kept.end());
        }
        Candidate best;
        for (const Candidate& c : evaluate(rows, kept, cfg_.n_split_grid, node, J_node, root ? 0 : -1, &memo)) {
            if (c.feature >= 0 && c.gain > best.gain) best = c;
        }
        return best;
    }

    // Screening of every feature, then the fine search of the best ones.
    Candidate find_split(const GlmRows& rows, const Stats& node, const std::vector<double>& beta,
                         double J_node, bool root, NodeHist& hist) const {
        Candidate best = cfg_.simplified ? find_split_binned(rows, beta, root, hist)
                                         : find_split_full(rows, node, J_node, root);
        // the gain must exceed rounding noise and the requested least decrease
        const double noise = 1e-12 * std::max(std::fabs(node.yy()), std::numeric_limits<double>::min());
        if (best.feature < 0 || !(best.gain > noise) ||
            !(best.gain / total_weight_ >= cfg_.min_impurity_decrease)) {
            best.feature = -1;
        }
        return best;
    }
};

}  // namespace glmtree_detail
}  // namespace pvx
